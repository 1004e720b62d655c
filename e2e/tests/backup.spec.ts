import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import { request, type Page } from '@playwright/test';
import { expect, startCorvanel, test, type Corvanel } from './server';

const shots = resolve(__dirname, '../screenshots');
mkdirSync(shots, { recursive: true });

let server: Corvanel;
let stop: () => Promise<void>;

test.beforeAll(async () => {
  ({ info: server, stop } = await startCorvanel());
});

test.afterAll(async () => {
  await stop?.();
});

const DEMO = 'SCI Les Tilleuls (démonstration)';

async function go(page: Page, hash: string) {
  await page.goto(`${server.origin}/${hash}`);
}

// What must survive the round trip: the bank lines and the balance totals.
async function measure(page: Page) {
  await go(page, '#/banque');
  const tab = (label: string) =>
    page.getByRole('group', { name: 'État' }).getByRole('button', { name: new RegExp(`^${label}`) }).locator('.state-tabs__count');
  await expect(tab('Toutes')).not.toHaveText('…');
  const bankLines = Number((await tab('Toutes').textContent())!.replace(/\D/g, ''));
  const booked = await tab('Contrôlées').textContent();
  await go(page, '#/balance');
  const debit = page.locator('dt', { hasText: 'Total débit' }).locator('xpath=following-sibling::dd[1]');
  const credit = page.locator('dt', { hasText: 'Total crédit' }).locator('xpath=following-sibling::dd[1]');
  await expect(debit).toBeVisible();
  return { bankLines, booked, debit: await debit.textContent(), credit: await credit.textContent() };
}

test('a company exported to JSON, deleted, then imported comes back whole', async ({ page }) => {
  // A second company, so that deleting the first leaves the company screen reachable.
  const api = await request.newContext({ baseURL: server.origin, extraHTTPHeaders: { Authorization: `Bearer ${server.token}` } });
  expect((await api.post('/api/companies', { data: { denomination: 'SCI Témoin' } })).ok()).toBe(true);
  await api.dispose();

  await page.goto(server.url);
  await page.getByRole('button', { name: 'Ouvrir la société de démonstration' }).click();
  await expect(page.getByRole('heading', { name: DEMO })).toBeVisible();
  // Booked bank lines and no backup yet: the home screen says so.
  const reminder = page.getByRole('status').filter({ hasText: 'aucune sauvegarde enregistrée' });
  await expect(reminder).toContainText('Vous avez des écritures contrôlées mais aucune sauvegarde enregistrée. Exportez une sauvegarde JSON pour vous protéger si cet ordinateur ou son dossier de données venait à être perdu.');
  await page.screenshot({ path: resolve(shots, 'backup-reminder.png') });

  const before = await measure(page);
  expect(before.bankLines).toBeGreaterThan(0);

  // Export the active company, every fiscal year.
  await go(page, '#/societe');
  await page.getByRole('button', { name: 'Exporter en JSON…' }).click();
  const exportDialog = page.getByRole('dialog', { name: 'Exporter en JSON' });
  await expect(exportDialog).toContainText("Réimporter un export d'une seule société l'ajoute, ou remplace cette même société si elle est déjà là ; il n'écrase toutes les sociétés qu'avec « Remplacer toutes les sociétés » (avertissement à l'import).");
  await expect(exportDialog.getByRole('radio', { name: 'Société active' })).toBeChecked();
  await page.screenshot({ path: resolve(shots, 'backup-export.png') });
  const downloading = page.waitForEvent('download');
  await exportDialog.getByRole('button', { name: 'Télécharger' }).click();
  const download = await downloading;
  expect(download.suggestedFilename()).toMatch(/^corvanel-sci-les-tilleuls-d-monstration-\d{4}-\d{2}-\d{2}\.json$/);
  const file = resolve(test.info().outputDir, download.suggestedFilename());
  await download.saveAs(file);
  await expect(exportDialog).toBeHidden();

  // Delete it from the danger zone.
  await page.getByRole('button', { name: 'Supprimer la société…' }).click();
  const confirm = page.getByRole('alertdialog', { name: `Supprimer « ${DEMO} » ?` });
  await confirm.getByLabel(/Pour confirmer/).fill('SUPPRIMER');
  await confirm.getByRole('button', { name: 'Supprimer', exact: true }).click();
  // The other company is the active one now; the screen may name it in its title and on the home card at once.
  await expect(page.getByRole('heading', { name: 'SCI Témoin' }).first()).toBeVisible();

  // Import the file back: it is shown first, then added.
  await go(page, '#/societe');
  await page.getByRole('button', { name: 'Importer un fichier JSON…' }).click();
  const importDialog = page.getByRole('dialog', { name: 'Importer un fichier JSON' });
  await importDialog.getByLabel('Fichier JSON de sauvegarde').setInputFiles(file);
  await expect(importDialog).toContainText('Ce fichier contient 1 société');
  const company = importDialog.getByRole('listitem').filter({ hasText: DEMO });
  await expect(company).toContainText('Nouvelle');
  await expect(company).toContainText(`${before.bankLines} lignes bancaires`);
  await page.screenshot({ path: resolve(shots, 'backup-import.png') });
  await importDialog.getByRole('button', { name: 'Importer', exact: true }).click();
  await expect(importDialog).toBeHidden();

  // Whole again, and active.
  await expect(page.getByRole('heading', { name: DEMO })).toBeVisible();
  expect(await measure(page)).toEqual(before);
  await page.screenshot({ path: resolve(shots, 'backup-balance-after-import.png') });

  // A second import of the same file meets the company it brought back.
  await go(page, '#/societe');
  await page.getByRole('button', { name: 'Importer un fichier JSON…' }).click();
  await importDialog.getByLabel('Fichier JSON de sauvegarde').setInputFiles(file);
  await expect(importDialog.getByRole('listitem').filter({ hasText: DEMO })).toContainText('Déjà présente ici');
  await expect(importDialog.getByRole('button', { name: 'Importer', exact: true })).toBeDisabled();
  await importDialog.getByRole('button', { name: 'Remplacer toutes les sociétés…' }).click();
  const replace = page.getByRole('alertdialog', { name: 'Remplacer toutes les sociétés ?' });
  await expect(replace).toContainText('Ce backup contient 1 société. Toutes les données actuelles seront ÉCRASÉES. Cette action est irréversible.');
  await expect(replace.getByRole('button', { name: 'Importer le backup' })).toBeDisabled();
  await page.screenshot({ path: resolve(shots, 'backup-replace-confirm.png') });
  await replace.getByRole('button', { name: 'Annuler' }).click();
});
