import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import { request, type Page } from '@playwright/test';
import { withFakeShell } from './fake-shell';
import { expect, test, type Corvanel } from './server';

const shots = resolve(__dirname, '../screenshots');
mkdirSync(shots, { recursive: true });

// What the site publishes beside the page; the test answers it, counting the requests.
async function publish(page: Page, file: object) {
  const seen: string[] = [];
  await page.route('**/version.json*', async (route) => {
    seen.push(route.request().url());
    await route.fulfill({ json: file, headers: { 'Cache-Control': 'no-store' } });
  });
  return seen;
}

// A fresh start for the check: neither a recent check nor a version put off.
async function forgetChecks(server: Corvanel) {
  const api = await request.newContext({ baseURL: server.origin, extraHTTPHeaders: { Authorization: `Bearer ${server.token}` } });
  for (const key of ['corvanel_upd_lastcheck', 'corvanel_upd_dismissed'])
    expect((await api.put(`/api/settings/${key}`, { data: { value: null } })).ok()).toBe(true);
  await api.dispose();
}

async function settings(server: Corvanel): Promise<Record<string, string>> {
  const api = await request.newContext({ baseURL: server.origin, extraHTTPHeaders: { Authorization: `Bearer ${server.token}` } });
  const body = (await (await api.get('/api/settings')).json()) as { settings: Record<string, string> };
  await api.dispose();
  return body.settings;
}

const badge = (page: Page, version: string) => page.getByRole('button', { name: `Version ${version} dispo` });

test('a newer version is offered once; "Plus tard" puts it off for good', async ({ page, corvanel }) => {
  await forgetChecks(corvanel);
  const seen = await publish(page, { version: '1.43.0', notes: 'Rapprochement bancaire plus rapide.\n<b>Exports</b> renommés.' });
  await page.goto(corvanel.url);
  await expect(badge(page, '1.43.0')).toBeVisible();
  expect(seen).toHaveLength(1);
  expect(new URL(seen[0]).searchParams.get('t')).toMatch(/^\d+$/);
  await page.screenshot({ path: resolve(shots, 'update-badge.png') });

  await badge(page, '1.43.0').click();
  const panel = page.getByRole('dialog', { name: 'corvanel 1.43.0' });
  await expect(panel).toBeVisible();
  await expect(panel.getByText('installée : v1.42.0')).toBeVisible();
  // The notes are text: their markup is shown, never run.
  await expect(panel.getByText('<b>Exports</b> renommés.', { exact: false })).toBeVisible();
  await expect(panel.locator('b')).toHaveCount(0);
  await expect(panel.getByText('Version majeure', { exact: false })).toHaveCount(0);
  await expect(panel.getByRole('button', { name: 'Recharger' })).toBeEnabled();
  await expect(panel.getByRole('button', { name: 'Installer' })).toHaveCount(0);
  await page.screenshot({ path: resolve(shots, 'update-panel.png') });

  await panel.getByRole('button', { name: 'Plus tard' }).click();
  await expect(badge(page, '1.43.0')).toHaveCount(0);
  await expect.poll(async () => (await settings(corvanel)).corvanel_upd_dismissed).toBe('1.43.0');
  expect(Number((await settings(corvanel)).corvanel_upd_lastcheck)).toBeGreaterThan(0);

  // Within 6 hours of that check the page does not ask again.
  await page.reload();
  await expect(page.getByRole('navigation')).toBeVisible();
  await page.waitForTimeout(1000); // time for a check that should not happen
  expect(seen).toHaveLength(1);

  // Past the pace it asks, and the version put off stays hidden.
  const api = await request.newContext({ baseURL: corvanel.origin, extraHTTPHeaders: { Authorization: `Bearer ${corvanel.token}` } });
  await api.put('/api/settings/corvanel_upd_lastcheck', { data: { value: String(Date.now() - 7 * 3600 * 1000) } });
  await api.dispose();
  await page.reload();
  await expect.poll(() => seen.length).toBe(2);
  await expect(page.getByRole('navigation')).toBeVisible();
  await expect(badge(page, '1.43.0')).toHaveCount(0);
});

test('a major version says to export a backup first; below the migration step it says to reinstall', async ({ page, corvanel }) => {
  await forgetChecks(corvanel);
  await publish(page, { version: '2.0.0', type: 'major', min_from: '1.50.0', notes: "Nouvel état comptable." });
  await page.goto(corvanel.url);
  await badge(page, '2.0.0').click();
  const panel = page.getByRole('dialog', { name: 'corvanel 2.0.0' });
  await expect(panel.getByText("Version majeure : le format de l'état comptable change. Exporte une sauvegarde avant.")).toBeVisible();
  await expect(
    panel.getByText('Ta version est antérieure au dernier palier de migration : réinstalle corvanel depuis le site plutôt que de mettre à jour.'),
  ).toBeVisible();
  await page.screenshot({ path: resolve(shots, 'update-majeure.png') });
});

test('"Recharger" loads the page again for the new version, and the address comes back clean', async ({ page, corvanel }) => {
  await forgetChecks(corvanel);
  await publish(page, { version: '1.42.1' });
  await page.goto(corvanel.url);
  await expect(page).toHaveURL(`${corvanel.origin}/#/accueil`);
  await badge(page, '1.42.1').click();
  const reloaded = page.waitForRequest((r) => r.isNavigationRequest() && new URL(r.url()).searchParams.get('v') === '1.42.1');
  await page.getByRole('button', { name: 'Recharger' }).click();
  await reloaded;
  await expect(page.getByRole('navigation')).toBeVisible();
  await expect(page).toHaveURL(`${corvanel.origin}/#/accueil`);
});

test('inside the desktop program: the program checks, "Installer" follows its progress, a failure offers "Réessayer"', async ({ page, corvanel }) => {
  await withFakeShell(page, {});
  // The program's answers: this test server has no update endpoint of its own.
  const versionFiles: string[] = [];
  await page.route('**/version.json*', async (route) => {
    versionFiles.push(route.request().url());
    await route.fulfill({ json: { version: '9.0.0' } });
  });
  await page.route('**/api/update', (route) =>
    route.fulfill({
      json: { ok: true, courante: '1.42.0', controle: true, disponible: true, version: '1.43.0', notes: 'Lettrage automatique.', majeure: false, installable: true, reportee: false },
    }),
  );
  let installs = 0;
  await page.route('**/api/update/install', (route) => {
    installs++;
    return route.fulfill({ json: { ok: true, etat: 'verification' } });
  });
  let progress: object = { etat: 'verification', recu: 0, total: 0, pourcent: 0 };
  await page.route('**/api/update/progress', (route) => route.fulfill({ json: { ok: true, ...progress } }));

  await page.goto(corvanel.url);
  await badge(page, '1.43.0').click();
  expect(versionFiles).toEqual([]);
  const panel = page.getByRole('dialog', { name: 'corvanel 1.43.0' });
  await expect(panel.getByText('Lettrage automatique.')).toBeVisible();
  await expect(panel.getByRole('button', { name: 'Recharger' })).toHaveCount(0);

  await panel.getByRole('button', { name: 'Installer' }).click();
  await expect(panel.getByRole('button', { name: 'Installation…' })).toBeDisabled();
  await expect(panel.getByRole('button', { name: 'Plus tard' })).toBeDisabled();
  progress = { etat: 'telechargement', recu: 4200, total: 10000, pourcent: 42 };
  await expect(panel.getByRole('button', { name: '42 %' })).toBeVisible();
  await page.screenshot({ path: resolve(shots, 'update-installation.png') });

  progress = { etat: 'erreur', message: "Mise à jour refusée : Cette version ne figure pas au journal d'empreintes." };
  await expect(panel.getByRole('alert')).toHaveText("Mise à jour refusée : Cette version ne figure pas au journal d'empreintes.");
  await page.screenshot({ path: resolve(shots, 'update-echec.png') });

  progress = { etat: 'termine', recu: 10000, total: 10000, pourcent: 100, message: 'Mise à jour installée. corvanel redémarre…' };
  await panel.getByRole('button', { name: 'Réessayer' }).click();
  await expect(panel.getByText('Mise à jour installée. corvanel redémarre…')).toBeVisible();
  expect(installs).toBe(2);
});
