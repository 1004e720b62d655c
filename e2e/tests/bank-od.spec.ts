import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Locator, Page } from '@playwright/test';
import { expect, startCorvanel, test, type Corvanel, type StopCorvanel } from './server';

const shots = resolve(__dirname, '../screenshots');
mkdirSync(shots, { recursive: true });

// The steps build on one another, on a server of their own with the demonstration company.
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

const bankRows = () => page.locator('tr.bank-row');
const rowOf = (name: string) => bankRows().filter({ hasText: name });
const stateTab = (label: string) => page.getByRole('group', { name: 'État' }).getByRole('button', { name: new RegExp(`^${label}`) });

async function pick(picker: Locator, typed: string, option: RegExp) {
  await picker.click();
  await picker.fill(typed);
  await page.getByRole('listbox').getByRole('option', { name: option }).click();
}

test('bank lines: December waits to be checked; a counterpart is changed, lines are checked one and several at a time', async () => {
  await page.getByRole('link', { name: 'Banque' }).click();
  await expect(page.getByRole('heading', { level: 1 })).toHaveText('Banque');
  await expect(stateTab('À traiter')).toHaveAttribute('aria-pressed', 'true');
  await expect(stateTab('À traiter')).toContainText('5');
  await expect(bankRows()).toHaveCount(5);
  for (const date of await bankRows().locator('td:nth-child(2)').allTextContents()) expect(date).toMatch(/^\d\d\/12\/2025$/);
  await expect(bankRows().first().getByText('À traiter', { exact: true })).toBeVisible();
  // The loan instalment is split over several lines and offers the automatic split.
  const loan = rowOf('ECH PRET');
  await expect(loan.getByRole('combobox')).toHaveValue('⋮ Multi-lignes');
  await page.screenshot({ path: `${shots}/bank-od-banque.png`, animations: 'disabled' });
  await loan.getByRole('combobox').click();
  const specials = page.getByRole('listbox').getByRole('option');
  await expect(specials.nth(0)).toHaveText('⋮ Multi-lignes');
  await expect(specials.nth(1)).toHaveText('↯ Split prêt auto');
  await specials.nth(0).click();
  const lines = page.getByRole('dialog', { name: 'Écriture de la ligne du 10/12/2025' });
  await expect(lines.getByRole('combobox', { name: /^Compte, ligne/ })).toHaveCount(4);
  await expect(lines.getByRole('combobox', { name: 'Compte, ligne 2' })).toHaveValue(/^164100/);
  await expect(lines.getByRole('status')).toHaveText('Écart 0,00 · équilibrée');
  await page.screenshot({ path: `${shots}/bank-od-multi-lignes.png`, animations: 'disabled' });
  await lines.getByRole('button', { name: 'Annuler' }).click();
  await expect(lines).toHaveCount(0);

  // A new counterpart for the account-keeping fees.
  const fees = rowOf('FRAIS TENUE DE COMPTE');
  const picker = fees.getByRole('combobox');
  await expect(picker).toHaveValue(/^627/);
  await picker.click();
  await picker.fill('6228');
  const options = page.getByRole('listbox').getByRole('option');
  await expect(options.first()).toContainText('Honoraires divers');
  // Neither the default bank account nor the line's own bank is offered as its counterpart.
  await picker.fill('512');
  await expect(page.getByRole('listbox')).toHaveText('Aucun compte ne correspond.');
  await picker.fill('6228');
  await page.screenshot({ path: `${shots}/bank-od-picker.png`, animations: 'disabled' });
  await page.keyboard.press('Enter');
  await expect(picker).toHaveValue('6228 Honoraires divers');

  await fees.getByRole('button', { name: /^Marquer contrôlée/ }).click();
  await expect(rowOf('FRAIS TENUE DE COMPTE')).toHaveCount(0);
  // The focus goes on to the line that took its place.
  await expect(rowOf('DGFIP CFE').getByRole('button', { name: /^Marquer contrôlée/ })).toBeFocused();
  await expect(stateTab('À traiter')).toContainText('4');
  await expect(stateTab('Contrôlées')).toContainText('56');

  // Two more, checked together.
  await rowOf('M. DUPONT').getByRole('checkbox').check();
  await rowOf('CABINET KINE').getByRole('checkbox').check();
  await expect(page.getByRole('region', { name: 'Sélection' })).toContainText('2 lignes sélectionnées');
  await page.getByRole('button', { name: 'Contrôler la sélection' }).click();
  const report = page.getByRole('dialog', { name: 'Contrôle de la sélection' });
  await expect(report).toContainText('2 écritures contrôlées.');
  await page.screenshot({ path: `${shots}/bank-od-rapport.png`, animations: 'disabled' });
  await report.getByRole('button', { name: 'Fermer' }).click();
  await expect(bankRows()).toHaveCount(2);
  await expect(stateTab('Contrôlées')).toContainText('58');

});

test('ODs: an OD of three lines is typed, saved, checked and reversed', async () => {
  await page.getByRole('link', { name: 'Écritures manuelles' }).click();
  await page.getByRole('button', { name: 'Nouvelle OD' }).click();
  const editor = page.getByRole('region', { name: 'Nouvelle OD' });
  await editor.getByLabel('Date').fill('30/11/2025');
  await editor.getByLabel('Libellé', { exact: true }).fill('Honoraires juridiques novembre');
  await editor.getByLabel('Pièce').fill('F2025-118');
  await expect(editor.getByLabel('Journal')).toHaveValue('OD');

  const account = (n: number) => editor.getByRole('combobox', { name: `Compte, ligne ${n}` });
  await pick(account(1), '6226', /^6226/);
  await editor.getByLabel('Débit, ligne 1').fill('800,00');
  await pick(account(2), '6228', /^6228/);
  await editor.getByLabel('Débit, ligne 2').fill('160,00');
  // Enter on the last amount opens a third line, with the focus on its account.
  await editor.getByLabel('Crédit, ligne 2').press('Enter');
  await expect(account(3)).toBeFocused();
  await page.keyboard.type('401');
  await page.keyboard.press('Tab');
  await expect(account(3)).toHaveValue('401 Fournisseurs');
  await editor.getByLabel('Crédit, ligne 3').fill('960,00');
  await expect(editor.getByRole('status')).toHaveText('Écart 0,00 · équilibrée');
  await page.screenshot({ path: `${shots}/bank-od-saisie.png`, animations: 'disabled' });

  await page.keyboard.press('Control+s');
  await expect(page).toHaveURL(/#\/od\?id=od_/);
  const saved = page.getByRole('region', { name: 'OD du 30/11/2025' });
  await expect(saved.getByText('Brouillon', { exact: true })).toBeVisible();
  await saved.getByRole('button', { name: 'Contrôler' }).click();
  await expect(saved.getByText('Contrôlée', { exact: true })).toBeVisible();
  await expect(saved.getByLabel('Libellé', { exact: true })).toHaveAttribute('readonly', '');

  await saved.getByRole('button', { name: 'Extourner…' }).click();
  const prompt = page.getByRole('dialog', { name: "Extourner l'OD « Honoraires juridiques novembre »" });
  await expect(prompt.getByLabel("Date de l'extourne")).toHaveValue('30/11/2025');
  await prompt.getByLabel("Date de l'extourne").fill('31/12/2025');
  await prompt.getByRole('button', { name: 'Extourner' }).click();

  const reversal = page.getByRole('region', { name: 'OD du 31/12/2025' });
  await expect(reversal.getByLabel('Libellé', { exact: true })).toHaveValue('Extourne — Honoraires juridiques novembre');
  await expect(reversal.getByText('Extourne', { exact: true })).toBeVisible();
  await expect(reversal.getByRole('combobox', { name: 'Compte, ligne 3' })).toHaveValue('401 Fournisseurs');
  await expect(reversal.getByLabel('Débit, ligne 3')).toHaveValue('960,00');

  await reversal.getByRole('button', { name: 'Historique' }).click();
  const history = page.getByRole('complementary', { name: 'Historique' });
  await expect(history).toContainText('OD du 31/12/2025 — Extourne — Honoraires juridiques novembre');
  await expect(history.locator('.history__item').first()).toContainText('Création');
  await page.screenshot({ path: `${shots}/bank-od-od-historique.png`, animations: 'disabled' });
  await page.keyboard.press('Escape');
  await expect(history).toHaveCount(0);

  const list = page.getByRole('region', { name: 'Liste des OD' });
  const rows = list.locator('tbody tr');
  await expect(rows).toHaveCount(2);
  await expect(rows.nth(0)).toContainText('31/12/2025');
  await expect(rows.nth(0)).toContainText('Extourne — Honoraires juridiques novembre');
  await expect(rows.nth(1)).toContainText('30/11/2025');
  await expect(list.locator('tfoot')).toContainText('1 920,00');
  await page.screenshot({ path: `${shots}/bank-od-ods.png`, animations: 'disabled' });

  // Filters and search run on the server.
  await list.getByText('Brouillons', { exact: true }).click();
  await expect(list.getByRole('radio', { name: 'Brouillons' })).toBeChecked();
  await expect(list.getByText('Aucune OD ne correspond.')).toBeVisible();
  await list.getByText('Toutes', { exact: true }).click();
  await list.getByLabel('Rechercher dans les libellés et les pièces').fill('extourne');
  await expect(rows).toHaveCount(1);
  await list.getByLabel('Rechercher dans les libellés et les pièces').fill('');

  // Checking an OD dated outside the active year asks first; checking saves what was typed.
  await page.getByRole('button', { name: 'Nouvelle OD' }).click();
  const late = page.getByRole('region', { name: 'Nouvelle OD' });
  await late.getByLabel('Date').fill('15/01/2026');
  await late.getByLabel('Libellé', { exact: true }).fill('Frais de janvier');
  await pick(late.getByRole('combobox', { name: 'Compte, ligne 1' }), '6228', /^6228/);
  await late.getByLabel('Débit, ligne 1').fill('45');
  await pick(late.getByRole('combobox', { name: 'Compte, ligne 2' }), '401', /^401/);
  await late.getByLabel('Crédit, ligne 2').fill('45');
  await late.getByRole('button', { name: 'Contrôler' }).click();
  const confirm = page.getByRole('dialog', { name: 'OD hors exercice actif' });
  await expect(confirm).toContainText("en dehors de l'exercice courant");
  await confirm.getByRole('button', { name: 'Contrôler quand même' }).click();
  const lateOd = page.getByRole('region', { name: 'OD du 15/01/2026' });
  await expect(lateOd.getByText('Contrôlée', { exact: true })).toBeVisible();
  await expect(rows).toHaveCount(3);
  await expect(rows.nth(0)).toContainText('Frais de janvier');
});

test('ODs: typed amounts are shown and totalled as the books read them, from the keyboard', async () => {
  const newOd = page.getByRole('button', { name: 'Nouvelle OD' });
  await newOd.focus();
  await page.keyboard.press('Enter');
  const editor = page.getByRole('region', { name: 'Nouvelle OD' });
  const date = editor.getByLabel('Date');
  // The proposed date is selected: typing replaces it.
  await expect(date).toBeFocused();
  await expect(date).not.toHaveValue('');
  await page.keyboard.type('20/12/2025');
  await expect(date).toHaveValue('20/12/2025');
  await page.keyboard.press('Tab');
  await expect(editor.getByLabel('Libellé', { exact: true })).toBeFocused();
  await page.keyboard.type('Honoraires décembre');

  const account = (n: number) => editor.getByRole('combobox', { name: `Compte, ligne ${n}` });
  await account(1).focus();
  await page.keyboard.type('6226');
  await page.keyboard.press('Tab');
  await expect(account(1)).toHaveValue(/^6226/);
  const debit = editor.getByLabel('Débit, ligne 1');
  await debit.focus();
  await page.keyboard.type('1,200.00');
  await account(2).focus();
  await page.keyboard.type('401');
  await page.keyboard.press('Tab');
  const credit = editor.getByLabel('Crédit, ligne 2');
  await credit.focus();
  await page.keyboard.type('1 200');
  // The books read "1,200.00" as 1 200,00 and say so under the field; the gap follows that reading.
  const status = editor.getByRole('status');
  await expect(status).toHaveText('Écart 0,00 · équilibrée');
  await expect(debit).toHaveAccessibleDescription('lu : 1 200,00');
  await expect(editor.getByLabel('Total débit')).toHaveText('1 200,00');

  // A third decimal is not rounded away: the screen says what a save would refuse.
  await page.keyboard.press('Control+a');
  await page.keyboard.type('200,555');
  await expect(status).toHaveText('Montant au-delà du centime : « 200,555 ».');
  await expect(credit).toHaveAttribute('aria-invalid', 'true');
  await page.screenshot({ path: `${shots}/bank-od-montants.png`, animations: 'disabled' });
  await page.keyboard.press('Control+s');
  const refusal = page.getByRole('alertdialog', { name: 'Action refusée' });
  await expect(refusal).toContainText('Montant au-delà du centime : « 200,555 ».');
  await page.keyboard.press('Enter');
  await expect(refusal).toHaveCount(0);
  await expect(page).not.toHaveURL(/#\/od\?id=od_/);

  await credit.focus();
  await page.keyboard.press('Control+a');
  await page.keyboard.type('1200');
  await expect(status).toHaveText('Écart 0,00 · équilibrée');
  await page.keyboard.press('Control+s');
  const saved = page.getByRole('region', { name: 'OD du 20/12/2025' });
  await expect(saved.getByLabel('Débit, ligne 1')).toHaveValue(/^1\s200,00$/);
});

test('the history of a checked bank line names who changed it', async () => {
  await page.getByRole('link', { name: 'Banque' }).click();
  await stateTab('Contrôlées').click();
  await page.getByLabel('Rechercher une ligne').fill('frais tenue');
  const checked = rowOf('FRAIS TENUE DE COMPTE').filter({ hasText: '/12/2025' });
  await expect(checked).toHaveCount(1);
  await expect(checked.getByRole('combobox')).toHaveValue('6228 Honoraires divers');
  await expect(checked.getByText('Contrôlée', { exact: true })).toBeVisible();
  await checked.getByRole('button', { name: /^Autres actions/ }).click();
  await page.getByRole('menuitem', { name: 'Historique' }).click();
  const history = page.getByRole('complementary', { name: 'Historique' });
  await expect(history.locator('.history__item').first()).toContainText('Modification');
  await expect(history).toContainText('local · propriétaire · interface');
  await page.screenshot({ path: `${shots}/bank-od-historique.png`, animations: 'disabled' });
  await history.getByRole('button', { name: "Fermer l'historique" }).click();
  await expect(history).toHaveCount(0);
});

test('a checked bank line keeps its account until its control is withdrawn, then is changed and checked again', async () => {
  await page.getByRole('link', { name: 'Banque' }).click();
  await stateTab('Contrôlées').click();
  await page.getByLabel('Rechercher une ligne').fill('frais tenue');
  const checked = () => rowOf('FRAIS TENUE DE COMPTE').filter({ hasText: '/12/2025' });
  await expect(checked()).toHaveCount(1);
  const picker = checked().getByRole('combobox');
  await expect(picker).toHaveValue('6228 Honoraires divers');
  await expect(picker).toHaveAttribute('readonly', '');

  // Trying to change its account says why it is refused, as the server would.
  await picker.click();
  await expect(page.getByRole('listbox')).toHaveCount(0);
  const refusal = page.getByRole('alertdialog', { name: 'Écriture contrôlée' });
  await expect(refusal).toContainText('Cette écriture est contrôlée : retirez le contrôle pour la modifier.');
  await page.screenshot({ path: `${shots}/bank-od-controlee-refus.png`, animations: 'disabled' });
  await refusal.getByRole('button', { name: 'Fermer' }).click();
  await expect(refusal).toHaveCount(0);
  // Nor are its lines offered for editing.
  await checked().getByRole('button', { name: /^Autres actions/ }).click();
  await page.getByRole('menuitem', { name: 'Modifier les lignes…' }).click();
  await expect(refusal).toContainText('retirez le contrôle pour la modifier');
  await refusal.getByRole('button', { name: 'Fermer' }).click();

  // Unchecked, it changes; checked again, it keeps the new account.
  await checked().getByRole('button', { name: /^Retirer le contrôle/ }).click();
  await expect(checked()).toHaveCount(0);
  await stateTab('À traiter').click();
  const open = rowOf('FRAIS TENUE DE COMPTE').filter({ hasText: '/12/2025' });
  await expect(open).toHaveCount(1);
  await pick(open.getByRole('combobox'), '6226', /^6226/);
  await expect(open.getByRole('combobox')).toHaveValue(/^6226/);
  await open.getByRole('button', { name: /^Marquer contrôlée/ }).click();
  await expect(open).toHaveCount(0);
  await stateTab('Contrôlées').click();
  await expect(checked().getByRole('combobox')).toHaveValue(/^6226/);
  await expect(checked().getByText('Contrôlée', { exact: true })).toBeVisible();
  await page.screenshot({ path: `${shots}/bank-od-controlee-apres.png`, animations: 'disabled' });
});
