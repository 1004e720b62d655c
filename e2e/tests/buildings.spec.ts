import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Page } from '@playwright/test';
import { expect, startCorvanel, test, type Corvanel, type StopCorvanel } from './server';

const shots = resolve(__dirname, '../screenshots');
mkdirSync(shots, { recursive: true });

test.describe.configure({ mode: 'serial' });

let server: Corvanel;
let stop: StopCorvanel;
let page: Page;

test.beforeAll(async ({ browser }) => {
  ({ info: server, stop } = await startCorvanel());
  page = await browser.newPage();
  await page.goto(server.url);
  await page.getByRole('button', { name: 'Ouvrir la société de démonstration' }).first().click();
  await expect(page.getByRole('heading', { name: 'SCI Les Tilleuls (démonstration)' })).toBeVisible();
});

test.afterAll(async () => {
  await page?.close();
  await stop?.();
});

const shot = (name: string) => page.screenshot({ path: `${shots}/${name}.png`, animations: 'disabled', fullPage: true });

test('a building made from its type template is depreciated in the balance, then sold', async () => {
  await page.getByRole('link', { name: 'Immobilisations', exact: true }).click();
  await page.getByRole('button', { name: 'Nouveau bien' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByLabel('Nom du bien').fill('12 rue des Lilas');
  await dialog.getByLabel('Type').selectOption({ label: 'Maison individuelle (résidentiel)' });
  await expect(dialog.getByLabel('Quote-part terrain')).toHaveValue(/30/);
  await dialog.getByLabel("Prix d'acquisition (net vendeur)").fill('200 000');
  await dialog.getByLabel("Frais d'acquisition capitalisés").fill('15 000');
  await dialog.getByLabel("Date de l'acte").fill('2025-06-13');
  await dialog.getByRole('button', { name: 'Créer le bien' }).click();
  await expect(dialog).toBeHidden();

  // The list, then the building with its template components and its schedule: 7/12 of a year in 2025.
  const list = page.getByRole('region', { name: 'Biens' });
  await expect(list).toContainText('12 rue des Lilas');
  await expect(list).toContainText('215 000,00');
  if (!(await page.getByRole('region', { name: 'Fiche du bien' }).isVisible())) await list.getByText('12 rue des Lilas').click();
  const card = page.getByRole('region', { name: 'Fiche du bien' });
  await expect(card).toContainText('Gros œuvre / Structure');
  await expect(card).toContainText('Prorata 1ère année');
  const schedule = page.getByRole('region', { name: "Tableau d'amortissement" });
  await expect(schedule).toContainText('2025');
  await expect(schedule).toContainText('3 233,67');
  await shot('buildings');
  await schedule.screenshot({ path: `${shots}/buildings-schedule.png`, animations: 'disabled' });

  // The year's charge is in the trial balance without being stored.
  await page.getByRole('link', { name: 'Balance', exact: true }).click();
  const d6811 = page.getByRole('row').filter({ hasText: /^\s*6811/ });
  await expect(d6811).toContainText('3 233,67');
  // 2813 holds the demonstration's earlier depreciation as well.
  await expect(page.getByRole('row').filter({ hasText: /^\s*2813/ })).toContainText('30 833,67');
  await shot('buildings-balance');

  // The sale: its figures first, then the entry.
  await page.getByRole('link', { name: 'Immobilisations', exact: true }).click();
  if (!(await page.getByRole('region', { name: 'Fiche du bien' }).isVisible()))
    await page.getByRole('region', { name: 'Biens' }).getByText('12 rue des Lilas').click();
  await page.getByRole('button', { name: 'Céder ou mettre au rebut…' }).click();
  const sale = page.getByRole('dialog');
  await sale.getByLabel('Date de cession').fill('2025-12-15');
  await sale.getByLabel('Prix de cession').fill('250 000');
  await sale.getByLabel('Frais de cession').fill('5 000');
  const figures = sale.getByLabel('Chiffres de la cession');
  await expect(figures).toContainText('Plus-value');
  await shot('buildings-disposal');
  await sale.getByRole('button', { name: "Générer l'OD de cession" }).click();
  await expect(sale).toBeHidden();
  await expect(page.getByRole('region', { name: 'Biens' })).toContainText('Cédé');
  await shot('buildings-sold');

  // The disposal entry is in the ODs, checked.
  await page.getByRole('link', { name: 'Écritures manuelles', exact: true }).click();
  await expect(page.getByText(/Cession 12 rue des Lilas/).first()).toBeVisible();
});
