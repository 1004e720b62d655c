import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import { request, type Page } from '@playwright/test';
import { clearShellCalls, shellCalls, shellCommands, withFakeShell } from './fake-shell';
import { expect, test, type Corvanel } from './server';

const shots = resolve(__dirname, '../screenshots');
mkdirSync(shots, { recursive: true });

const FOLDER = '/home/alice/Comptabilité SCI';
const NO_FOLDER = 'Aucun dossier choisi : corvanel ne saurait pas où ranger votre comptabilité.';

async function openLoginWindow(page: Page, server: Corvanel) {
  await page.setViewportSize({ width: 460, height: 700 });
  await page.goto(server.url);
  await clearShellCalls(page);
  await page.goto(`${server.origin}/?w=auth`);
  await expect(page.getByRole('heading', { name: 'corvanel' })).toBeVisible();
}

async function settings(server: Corvanel): Promise<Record<string, string>> {
  const api = await request.newContext({ baseURL: server.origin, extraHTTPHeaders: { Authorization: `Bearer ${server.token}` } });
  const body = (await (await api.get('/api/settings')).json()) as { settings: Record<string, string> };
  await api.dispose();
  return body.settings;
}

test('without an account: the folder is chosen, granted, opened, then the main window takes over', async ({ page, corvanel }) => {
  await withFakeShell(page, { dossier_actuel: null, choisir_dossier: FOLDER });
  await openLoginWindow(page, corvanel);

  // Account mode first on a fresh device; this build has no cloud.
  await page.getByLabel('Adresse e-mail').fill('alice@example.fr');
  await page.getByLabel('Mot de passe').fill('secret');
  await page.getByRole('button', { name: 'Se connecter' }).click();
  await expect(page.getByRole('alert')).toHaveText('Ce build ne contient pas la configuration cloud.');

  // The header is where the window is moved from.
  await page.locator('[data-drag-region]').hover();
  await page.mouse.down();
  await page.mouse.up();
  expect(await shellCommands(page)).toContain('deplacer_fenetre');

  await page.getByRole('button', { name: 'Sans compte' }).click();
  await expect(page.getByText('ce dossier est ta sauvegarde.', { exact: false })).toBeVisible();
  await page.getByRole('button', { name: 'Ouvrir' }).click();
  await expect(page.getByRole('alert')).toHaveText(NO_FOLDER);
  await page.screenshot({ path: resolve(shots, 'login-sans-dossier.png') });
  expect(await shellCommands(page)).not.toContain('ouvrir_dossier');

  await page.getByRole('button', { name: 'Choisir mon dossier' }).click();
  await expect(page.getByText('Dossier choisi')).toBeVisible();
  await expect(page.getByText(FOLDER)).toBeVisible();
  await expect(page.getByText(NO_FOLDER)).toHaveCount(0);
  await page.screenshot({ path: resolve(shots, 'login-dossier-choisi.png') });

  const before = (await shellCalls(page)).length;
  await page.getByRole('button', { name: 'Ouvrir' }).click();
  await expect.poll(async () => (await shellCalls(page)).slice(before)).toEqual([
    ['allow_justif_dir', { path: FOLDER }],
    ['ouvrir_dossier', { chemin: FOLDER }],
    ['auth_done', null],
  ]);
  expect((await settings(corvanel))['corvanel:sansCompte']).toBe('1');
});

test('a folder already in use reopens at once; a refusal of the program shows in the card', async ({ page, corvanel }) => {
  // The device already works without an account (stored by the test above, or here).
  const api = await request.newContext({ baseURL: corvanel.origin, extraHTTPHeaders: { Authorization: `Bearer ${corvanel.token}` } });
  expect((await api.put('/api/settings/corvanel%3AsansCompte', { data: { value: '1' } })).ok()).toBe(true);
  await api.dispose();

  await withFakeShell(page, { dossier_actuel: FOLDER, ouvrir_dossier: `!Dossier illisible : ${FOLDER}` });
  await openLoginWindow(page, corvanel);
  await expect(page.getByText('Dossier choisi')).toBeVisible();
  await expect(page.getByText(FOLDER)).toBeVisible();

  await page.getByRole('button', { name: 'Ouvrir' }).click();
  await expect(page.getByRole('alert')).toHaveText(`Dossier illisible : ${FOLDER}`);
  await page.screenshot({ path: resolve(shots, 'login-refus.png') });
  expect(await shellCommands(page)).toEqual(['dossier_actuel', 'allow_justif_dir', 'ouvrir_dossier']);
});
