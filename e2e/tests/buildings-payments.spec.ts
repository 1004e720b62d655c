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

test('works are paid in two steps, put in service, and their badge follows', async () => {
  await page.getByRole('link', { name: 'Immobilisations', exact: true }).click();
  await page.getByRole('button', { name: 'Nouveau bien' }).click();
  const create = page.getByRole('dialog');
  await create.getByLabel('Nom du bien').fill('8 allée des Saules');
  await create.getByLabel('Type').selectOption({ label: 'Appartement (résidentiel en copropriété)' });
  await create.getByLabel("Prix d'acquisition (net vendeur)").fill('150 000');
  await create.getByLabel("Date de l'acte").fill('2025-02-01');
  await create.getByRole('button', { name: 'Créer le bien' }).click();
  await expect(create).toBeHidden();
  const list = page.getByRole('region', { name: 'Biens' });
  if (!(await page.getByRole('region', { name: 'Fiche du bien' }).isVisible())) await list.getByText('8 allée des Saules').click();

  // Works of 12 000 put in service on 1 September.
  const works = page.getByRole('region', { name: 'Travaux et mobilier' });
  await works.getByRole('button', { name: 'Ajouter des travaux' }).click();
  const add = page.getByRole('dialog');
  await add.getByLabel('Libellé').fill('Cuisine');
  await add.getByLabel('Montant').fill('12 000');
  await add.getByLabel('Mise en service').fill('01/09/2025');
  await add.getByRole('button', { name: 'Enregistrer' }).click();
  await expect(add).toBeHidden();
  await expect(works).toContainText('○ Non comptabilisé');

  // A first manual payment from the partner's account: partly booked.
  await works.getByRole('button', { name: 'Comptabiliser Cuisine' }).click();
  const pay = page.getByRole('dialog');
  await expect(pay).toContainText('Montant attendu');
  await pay.getByRole('button', { name: 'Ajouter un paiement manuel' }).click();
  await pay.getByLabel('Date').fill('15/05/2025');
  await pay.getByLabel('Montant').fill('8 000');
  await shot('buildings-payments-dialog');
  await pay.getByRole('button', { name: 'Enregistrer' }).click();
  await expect(pay).toBeHidden();
  await expect(works).toContainText('⚠ Partiel');

  // Then the loan funds for the rest: the works are booked, and the dialog reads back both payments.
  await works.getByRole('button', { name: 'Comptabiliser Cuisine' }).click();
  const again = page.getByRole('dialog');
  await expect(again.getByLabel('Montant')).toHaveValue(/8\s000,00/);
  await again.getByRole('button', { name: 'Ajouter des fonds d’emprunt' }).click();
  await again.getByLabel('Date').nth(1).fill('20/06/2025');
  await again.getByLabel('Prêt').fill('Prêt travaux');
  await again.getByLabel('Montant').nth(1).fill('4 000');
  await again.getByRole('button', { name: 'Enregistrer' }).click();
  await expect(again).toBeHidden();
  await expect(works).toContainText('✓ Comptabilisé');
  await shot('buildings-payments');
  const panel = page.getByRole('region', { name: 'Constats sur les immobilisations' });
  if (await panel.isVisible()) await panel.screenshot({ path: `${shots}/buildings-findings.png`, animations: 'disabled' });

  // The ODs: the payments and the move to the asset account at the start date.
  await page.getByRole('link', { name: 'Écritures manuelles', exact: true }).click();
  await expect(page.getByText('Mise en service travaux « Cuisine »').first()).toBeVisible();
  await expect(page.getByText('Affectation prêt « Prêt travaux » → travaux « Cuisine »').first()).toBeVisible();
});
