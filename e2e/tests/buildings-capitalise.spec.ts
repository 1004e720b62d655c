import { mkdirSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Page } from '@playwright/test';
import { createFirstCompany, expect, startCorvanel, test, type Corvanel, type StopCorvanel } from './server';

const shots = resolve(__dirname, '../screenshots');
mkdirSync(shots, { recursive: true });

test.describe.configure({ mode: 'serial' });

let server: Corvanel;
let stop: StopCorvanel;
let page: Page;

// The January statement in the current year, its DIY-store payment raised to 1 800 € so that the works
// question is asked.
const YEAR = String(new Date().getFullYear());
const STATEMENT = readFileSync(resolve(__dirname, '../fixtures/releve_bnp_janvier_2026.ofx'), 'utf8')
  .replaceAll('2026', YEAR)
  .replace('<TRNAMT>-96.00', '<TRNAMT>-1800.00');
const statementFile = { name: 'releve_bnp_janvier.ofx', mimeType: 'application/x-ofx', buffer: Buffer.from(STATEMENT, 'utf8') };

test.beforeAll(async ({ browser }) => {
  ({ info: server, stop } = await startCorvanel());
  page = await browser.newPage();
  await page.goto(server.url);
  await createFirstCompany(page, 'SCI Les Ormes');
});

test.afterAll(async () => {
  await page?.close();
  await stop?.();
});

const shot = (name: string) => page.screenshot({ path: `${shots}/${name}.png`, animations: 'disabled', fullPage: true });
const rowOf = (name: string) => page.locator('tr.bank-row').filter({ hasText: name });

test('a works payment asks its question on the bank screen, and answered "immobilisation" becomes works of the building', async () => {
  await page.getByRole('link', { name: 'Immobilisations', exact: true }).click();
  await page.getByRole('button', { name: 'Nouveau bien' }).click();
  const created = page.getByRole('dialog');
  await created.getByLabel('Nom du bien').fill('8 rue des Ormes');
  await created.getByLabel('Type').selectOption({ label: 'Maison individuelle (résidentiel)' });
  await created.getByLabel("Prix d'acquisition (net vendeur)").fill('200 000');
  await created.getByLabel("Date de l'acte").fill(`${YEAR}-01-05`);
  await created.getByRole('button', { name: 'Créer le bien' }).click();
  await expect(created).toBeHidden();

  await page.getByRole('link', { name: 'Banque' }).click();
  await page.getByLabel('Relevé bancaire à importer').setInputFiles(statementFile);
  const naming = page.getByRole('dialog', { name: 'Nommer votre compte bancaire' });
  await naming.getByRole('button', { name: 'Créer le compte' }).click();
  await expect(naming).toHaveCount(0);

  // The line is pending: its question shows beside its state.
  const row = rowOf('CB LEROY MERLIN');
  const question = row.getByRole('button', { name: 'Entretien ou immobilisation ?' });
  await expect(question).toBeVisible();
  await shot('capitalise-banque-question');
  await question.click();
  const asked = page.getByRole('dialog', { name: 'Entretien ou immobilisation ?' });
  await expect(asked).toContainText("au-delà du seuil d'attention de 600,00");
  await expect(asked).toContainText('Le montant ne décide de rien ici — il décide seulement que la question vous est posée.');
  await expect(asked.getByRole('button', { name: 'Entretien (charge)' })).toBeVisible();
  await expect(asked.getByRole('button', { name: 'Les deux (ventiler)' })).toBeVisible();
  await shot('capitalise-question');
  await asked.getByRole('button', { name: 'Immobilisation', exact: true }).click();

  // The same place goes on with the capitalisation of the line.
  const form = page.getByRole('dialog', { name: 'Capitaliser la ligne' });
  await expect(form).toContainText('1 800,00');
  await expect(form.getByLabel('Bien')).toHaveValue(/.+/);
  await form.getByLabel('Libellé').fill("Peinture cage d'escalier");
  await form.getByLabel('Mise en service').fill(`01/02/${YEAR}`);
  await form.getByLabel("Durée d'amortissement").fill('8');
  await shot('capitalise-dialogue');
  await form.getByRole('button', { name: 'Capitaliser' }).click();
  await expect(form).toBeHidden();

  // Answered and moved to works in progress.
  await expect(row.getByRole('button', { name: 'Entretien ou immobilisation ?' })).toHaveCount(0);
  await expect(row.getByRole('combobox')).toHaveValue(/^235/);

  // The works are on the building, in its schedule from February: the building's 5 156,67 a year plus
  // 1 800 / 8 x 11/12 = 206,25.
  await page.getByRole('link', { name: 'Immobilisations', exact: true }).click();
  if (!(await page.getByRole('region', { name: 'Fiche du bien' }).isVisible()))
    await page.getByRole('region', { name: 'Biens' }).getByText('8 rue des Ormes').click();
  const works = page.getByRole('region', { name: 'Travaux et mobilier' });
  await expect(works).toContainText("Peinture cage d'escalier");
  await expect(works).toContainText('1 800,00');
  await expect(page.getByRole('region', { name: "Tableau d'amortissement" })).toContainText('5 362,92');
  await shot('capitalise-immobilisations');

  // The works list offers the year's other lines; the capitalised one is no longer among them.
  await works.getByRole('button', { name: 'Capitaliser une ligne du journal…' }).click();
  const picker = page.getByRole('dialog', { name: 'Capitaliser une ligne du journal' });
  await expect(picker.getByRole('table')).toBeVisible();
  await expect(picker).not.toContainText('1 800,00');
  await shot('capitalise-choix-ligne');
  await picker.getByRole('button', { name: 'Fermer' }).click();
  await expect(picker).toBeHidden();
});
