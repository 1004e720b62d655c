import { mkdirSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Page } from '@playwright/test';
import { expect, startCorvanel, test, type Corvanel, type StopCorvanel } from './server';

const shots = resolve(__dirname, '../screenshots');
mkdirSync(shots, { recursive: true });

// A new company chooses its first year; a statement of an earlier year offers to create that one.
test.describe.configure({ mode: 'serial' });

let server: Corvanel;
let stop: StopCorvanel;
let page: Page;

// Twelve January 2026 movements: before the first year chosen below (01/07/2026 → 30/06/2027).
const STATEMENT = readFileSync(resolve(__dirname, '../fixtures/releve_bnp_janvier_2026.ofx'), 'utf8');

test.beforeAll(async ({ browser }) => {
  ({ info: server, stop } = await startCorvanel());
  page = await browser.newPage();
  await page.goto(server.url);
});

test.afterAll(async () => {
  await page?.close();
  await stop?.();
});

const shot = (name: string) => page.screenshot({ path: `${shots}/${name}.png`, animations: 'disabled' });

test('the creation form asks for a name and the first fiscal year', async () => {
  const form = page.getByRole('form', { name: 'Créer une société' });
  const year = new Date().getFullYear();
  await expect(form.getByLabel("Date d'ouverture")).toHaveValue(`01/01/${year}`);
  await expect(form.getByLabel('Date de clôture')).toHaveValue(`31/12/${year}`);

  // No name: the form says so and creates nothing.
  const name = form.getByLabel('Dénomination');
  await name.focus();
  await page.keyboard.press('Enter');
  await expect(form.getByRole('alert')).toHaveText('Indiquez la dénomination de la société.');
  await expect(name).toHaveAttribute('aria-invalid', 'true');
  await shot('societe-creation-nom-vide');

  await name.fill('SCI du Lac');
  await form.getByLabel("Date d'ouverture").fill('01/07/2026');
  await form.getByLabel('Date de clôture').fill('31/06/2027');
  await page.keyboard.press('Enter');
  await expect(form.getByRole('alert')).toHaveText('Date illisible : tapez-la sous la forme JJ/MM/AAAA.');
  await form.getByLabel('Date de clôture').fill('30/06/2027');
  await shot('societe-creation-exercice');
  await page.keyboard.press('Enter');
  await expect(page.getByRole('heading', { level: 1 })).toHaveText('Société · SCI du Lac');

  // The only year is the one chosen.
  await page.getByRole('link', { name: 'Exercices', exact: true }).click();
  await expect(page.getByRole('heading', { level: 1 })).toHaveText('Exercices · 1 exercice');
  const row = page.getByRole('main').getByRole('row', { name: /Exercice 2027/ });
  await expect(row).toContainText('01/07/2026');
  await expect(row).toContainText('30/06/2027');
});

test('a statement outside every year says where its lines are and creates their year', async () => {
  await page.getByRole('link', { name: 'Banque' }).click();
  await page.getByLabel('Relevé bancaire à importer').setInputFiles({
    name: 'releve_bnp_janvier.ofx',
    mimeType: 'application/x-ofx',
    buffer: Buffer.from(STATEMENT, 'utf8'),
  });
  const naming = page.getByRole('dialog', { name: 'Nommer votre compte bancaire' });
  await naming.getByLabel('Libellé du compte').fill('BNP');
  await naming.getByRole('button', { name: 'Créer le compte' }).click();

  const notice = page.locator('.bank__imported');
  await expect(notice).toContainText('12 opérations importées dans le nouveau compte « BNP ».');
  await expect(notice).toContainText(
    "12 opérations importées, du 02/01/2026 au 30/01/2026, n'appartiennent à aucun exercice : elles n'apparaîtront qu'une fois leur exercice créé.",
  );
  await expect(page.locator('tr.bank-row')).toHaveCount(0);
  const create = notice.getByRole('button', { name: "Créer l'exercice du 01/07/2025 au 30/06/2026" });
  await shot('banque-hors-exercice');
  await create.focus();
  await page.keyboard.press('Enter');
  await expect(notice).toContainText('« Exercice 2026 » créé et choisi : ses opérations s\'affichent ci-dessous.');
  await expect(page.locator('tr.bank-row')).toHaveCount(12);
  await shot('banque-exercice-cree');
});

test('the dialog of a second company refuses an empty name too', async () => {
  await page.getByRole('button', { name: 'Nouvelle société…' }).click();
  const dialog = page.getByRole('dialog', { name: 'Nouvelle société' });
  await expect(dialog.getByLabel('Dénomination')).toBeFocused();
  await page.keyboard.press('Enter');
  await expect(dialog.getByRole('alert')).toHaveText('Indiquez la dénomination de la société.');
  await shot('societe-dialogue-nom-vide');
  await page.keyboard.press('Escape');
  await expect(dialog).toHaveCount(0);
  await expect(page.getByLabel('Société', { exact: true }).locator('option')).toHaveText(['SCI du Lac']);
});
