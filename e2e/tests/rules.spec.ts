import { mkdirSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Locator, Page } from '@playwright/test';
import { createFirstCompany, expect, startCorvanel, test, type Corvanel, type StopCorvanel } from './server';

const shots = resolve(__dirname, '../screenshots');
mkdirSync(shots, { recursive: true });

// The steps build on one another, on a server of their own where a new company is created.
test.describe.configure({ mode: 'serial' });

let server: Corvanel;
let stop: StopCorvanel;
let page: Page;

// Four direct debits of the same bakery (each with its own reference) that no built-in rule knows, and an
// electricity bill; moved into the current year so that they fall in the new company's active year.
const YEAR = String(new Date().getFullYear());
const STATEMENT = readFileSync(resolve(__dirname, '../fixtures/releve_boulangerie_fevrier_2026.ofx'), 'utf8').replaceAll('2026', YEAR);
const statementFile = { name: 'releve_boulangerie_fevrier.ofx', mimeType: 'application/x-ofx', buffer: Buffer.from(STATEMENT, 'utf8') };
const BAKERY = 'PRLV SEPA BOULANGERIE MARTIN';
const KEY = 'SEPA BOULANGERIE MARTIN';

test.beforeAll(async ({ browser }) => {
  ({ info: server, stop } = await startCorvanel());
  page = await browser.newPage();
  await page.goto(server.url);
  await createFirstCompany(page, 'SCI Les Charmes');
});

test.afterAll(async () => {
  await page?.close();
  await stop?.();
});

// The content scrolls inside the frame, so the window is made as tall as the screen for the whole of it.
async function shot(name: string) {
  const size = page.viewportSize()!;
  const height = await page.evaluate(() => {
    const main = document.querySelector('main')!;
    return main.getBoundingClientRect().top + main.scrollHeight;
  });
  await page.setViewportSize({ width: size.width, height: Math.max(size.height, Math.ceil(height)) });
  await page.screenshot({ path: `${shots}/rules-${name}.png`, animations: 'disabled', fullPage: true });
  await page.setViewportSize(size);
}
const bankRows = () => page.locator('tr.bank-row');
const rowOf = (name: string) => bankRows().filter({ hasText: name });
const bakery = (date: string) => rowOf(BAKERY).filter({ hasText: `${date}/${YEAR}` });

async function pick(picker: Locator, typed: string, option: RegExp) {
  await picker.click();
  await picker.fill(typed);
  await page.getByRole('listbox').getByRole('option', { name: option }).click();
}

test('an account chosen by hand offers a rule for the counterpart; accepting it categorises the untouched lines', async () => {
  await page.getByRole('link', { name: 'Banque' }).click();
  await page.getByLabel('Relevé bancaire à importer').setInputFiles(statementFile);
  const naming = page.getByRole('dialog', { name: 'Nommer votre compte bancaire' });
  await naming.getByLabel('Libellé du compte').fill('Compte courant');
  await naming.getByRole('button', { name: 'Créer le compte' }).click();
  await expect(bankRows()).toHaveCount(5);
  await expect(rowOf(BAKERY)).toHaveCount(4);

  // The first debit gets an entry of three lines, typed by hand.
  await bakery('03/02').getByRole('button', { name: /^Autres actions/ }).click();
  await page.getByRole('menuitem', { name: 'Modifier les lignes…' }).click();
  const entry = page.getByRole('dialog', { name: `Écriture de la ligne du 03/02/${YEAR}` });
  await pick(entry.getByRole('combobox', { name: 'Compte, ligne 1' }), '6257', /^6257/);
  await entry.getByLabel('Débit, ligne 1').fill('10,00');
  await entry.getByRole('button', { name: 'Ajouter une ligne' }).click();
  await pick(entry.getByRole('combobox', { name: 'Compte, ligne 3' }), '606300', /^606300/);
  await entry.getByLabel('Débit, ligne 3').fill('8,40');
  await expect(entry.getByRole('status')).toHaveText('Écart 0,00 · équilibrée');
  await entry.getByRole('button', { name: 'Enregistrer' }).click();
  await expect(entry).toHaveCount(0);
  await expect(bakery('03/02').getByRole('combobox')).toHaveValue('⋮ Multi-lignes');

  // The second gets its account by hand: the screen offers a rule for the bakery.
  await pick(bakery('10/02').getByRole('combobox'), '6257', /^6257 Réceptions/);
  const toast = page.getByRole('status').filter({ hasText: 'Créer une règle automatique' });
  await expect(toast).toContainText(`Créer une règle automatique pour « ${KEY} » ?`);
  await expect(toast.getByRole('button', { name: 'Plus tard' })).toBeVisible();
  // The undo names the line by its date and words, never by its key.
  const undo = page.getByRole('banner').getByRole('button', { name: 'Annuler' });
  await expect(undo).toHaveAttribute('title', new RegExp(`^Annuler : Compte 6257 pour la ligne du 10/02/${YEAR} « [^»]*BOULANGERIE[^»]* » \\(-`));
  await expect(undo).not.toHaveAttribute('title', /::/);
  await shot('proposition');
  await toast.getByRole('button', { name: 'Créer la règle' }).click();
  await expect(page.getByRole('status').filter({ hasText: 'Règle créée' })).toHaveText(/^Règle créée : \d+ opérations? catégorisées?\.$/);

  // The untouched debits follow the rule; the one typed by hand keeps its three lines.
  for (const date of ['17/02', '24/02']) await expect(bakery(date).getByRole('combobox')).toHaveValue(/^6257 Réceptions/);
  await expect(bakery('10/02').getByRole('combobox')).toHaveValue(/^6257 Réceptions/);
  await expect(bakery('03/02').getByRole('combobox')).toHaveValue('⋮ Multi-lignes');
  await bakery('03/02').getByRole('button', { name: /^Autres actions/ }).click();
  await page.getByRole('menuitem', { name: 'Modifier les lignes…' }).click();
  await expect(entry.getByRole('combobox', { name: /^Compte, ligne/ })).toHaveCount(3);
  await expect(entry.getByLabel('Débit, ligne 3')).toHaveValue('8,40');
  await entry.getByRole('button', { name: 'Annuler' }).click();
  await shot('banque-apres');
});

test('the rule is listed in "Mes règles" and the tester applies it', async () => {
  await page.getByRole('link', { name: 'Paramètres' }).click();
  await expect(page.getByRole('heading', { level: 1 })).toHaveText('Règles de catégorisation');
  const mine = page.getByRole('region', { name: /^Mes règles/ });
  await expect(mine.getByRole('heading')).toHaveText('Mes règles — appliquées en premier · 1');
  const rule = mine.locator('tbody tr');
  await expect(rule).toHaveCount(1);
  await expect(rule.locator('code')).toHaveText(KEY);
  await expect(rule).toContainText('6257 — Réceptions');

  await page.getByRole('textbox', { name: 'Tester un libellé de transaction' }).fill('PRLV SEPA BOULANGERIE MARTIN 008456');
  const result = page.locator('.rules-tester__result');
  await expect(result.locator('p').first()).toHaveText(/^✓ Appliquée : .+ → 6257 \(règle perso\)$/);
  await expect(rule.locator('td').first()).toHaveText('✓');
  await expect(rule.locator('td').first()).toHaveAttribute('title', 'Règle appliquée sur le libellé testé');
  // The tax office's holding account says it comes last.
  await expect(page.getByRole('region', { name: /^Socle commun/ }).locator('tr', { hasText: 'Impôts (à préciser)' })).toContainText(
    "si aucune autre règle intégrée ne s'applique",
  );
  await shot('ecran');

  // A rule without pattern nor account is refused with its own title.
  await page.getByRole('button', { name: 'Ajouter la règle' }).click();
  const refusal = page.getByRole('alertdialog', { name: 'Règle incomplète' });
  await expect(refusal).toContainText('Pattern et compte requis.');
  await shot('refus');
  await refusal.getByRole('button', { name: 'Fermer' }).click();

});

test('a built-in rule taken back is added, moved first, changed and removed', async () => {
  const mine = page.getByRole('region', { name: /^Mes règles/ });
  const rules = mine.locator('tbody tr');
  await page.getByRole('button', { name: 'Reprendre la règle « Loyer perçu »' }).click();
  const form = page.getByRole('form', { name: 'Ajouter une règle' });
  await expect(form.getByLabel('Motif')).toHaveValue('loyer');
  await expect(form.getByRole('combobox', { name: 'Compte de la règle' })).toHaveValue(/^706/);
  await form.getByLabel('Sens').selectOption({ label: 'Entrées seules' });
  await form.getByRole('button', { name: 'Ajouter la règle' }).click();
  await expect(rules).toHaveCount(2);
  await expect(rules.nth(1).locator('code')).toHaveText('loyer');
  await expect(rules.nth(1)).toContainText('entrées seules');
  await expect(form.getByLabel('Motif')).toHaveValue('');

  // Applied first once moved up: the tester shows it when money comes in.
  await rules.nth(1).getByRole('button', { name: /^Monter la règle/ }).click();
  await expect(rules.nth(0).locator('code')).toHaveText('loyer');
  await page.getByRole('textbox', { name: 'Tester un libellé de transaction' }).fill('VIR SEPA M. DUPONT LOYER');
  await page.getByRole('radiogroup', { name: 'Sens du mouvement' }).getByText('Entrée').click();
  await expect(page.locator('.rules-tester__result p').first()).toHaveText(/^✓ Appliquée : .+ → 706 \(règle perso\)$/);
  await expect(rules.nth(0).locator('td').first()).toHaveText('✓');

  await rules.nth(0).getByRole('button', { name: /^Modifier la règle/ }).click();
  const editing = page.getByRole('form', { name: /^Modifier la règle/ });
  await editing.getByLabel('Libellé (facultatif)').fill('Loyers encaissés');
  await shot('modification');
  await editing.getByRole('button', { name: 'Enregistrer la règle' }).click();
  await expect(rules.nth(0)).toContainText('Loyers encaissés');
  await expect(page.getByRole('form', { name: 'Ajouter une règle' })).toBeVisible();

  await mine.getByRole('button', { name: 'Supprimer la règle « Loyers encaissés »' }).click();
  const confirm = page.getByRole('alertdialog', { name: 'Supprimer la règle « Loyers encaissés » ?' });
  await confirm.getByRole('button', { name: 'Supprimer la règle' }).click();
  await expect(rules).toHaveCount(1);
  await expect(mine.getByRole('heading')).toHaveText('Mes règles — appliquées en premier · 1');

  await page.getByRole('link', { name: '← Banque' }).click();
  await expect(page.getByRole('heading', { level: 1 })).toHaveText('Banque');
});

// Two direct debits of the tax office: one says which tax, the other only its notice.
const TAXES = `OFXHEADER:100
DATA:OFXSGML
VERSION:102
SECURITY:NONE
ENCODING:UTF-8
CHARSET:NONE
COMPRESSION:NONE
OLDFILEUID:NONE
NEWFILEUID:NONE

<OFX>
<SIGNONMSGSRSV1><SONRS><STATUS><CODE>0<SEVERITY>INFO</STATUS><DTSERVER>${YEAR}0401120000<LANGUAGE>FRA</SONRS></SIGNONMSGSRSV1>
<BANKMSGSRSV1><STMTTRNRS><TRNUID>2<STATUS><CODE>0<SEVERITY>INFO</STATUS>
<STMTRS><CURDEF>EUR
<BANKACCTFROM><BANKID>30004<BRANCHID>00821<ACCTID>00098765432<ACCTTYPE>CHECKING</BANKACCTFROM>
<BANKTRANLIST><DTSTART>${YEAR}0301<DTEND>${YEAR}0331
<STMTTRN><TRNTYPE>DEBIT<DTPOSTED>${YEAR}0316<TRNAMT>-1100.00<FITID>${YEAR}031601<NAME>PRLV TAXE FONCIERE DGFIP<MEMO>AVIS ${YEAR} LOT A</STMTTRN>
<STMTTRN><TRNTYPE>DEBIT<DTPOSTED>${YEAR}0317<TRNAMT>-640.00<FITID>${YEAR}031701<NAME>PRLV SEPA DGFIP 0412587<MEMO>AVIS ${YEAR} REF 69383</STMTTRN>
</BANKTRANLIST>
<LEDGERBAL><BALAMT>1000.00<DTASOF>${YEAR}0331</LEDGERBAL>
</STMTRS></STMTTRNRS></BANKMSGSRSV1>
</OFX>
`;

test('a taxe foncière paid to the DGFIP is proposed on 635100; a line moved by hand reads as its bank line in the journal', async () => {
  await page.getByLabel('Relevé bancaire à importer').setInputFiles({ name: 'releve_impots.ofx', mimeType: 'application/x-ofx', buffer: Buffer.from(TAXES, 'utf8') });
  await page.getByRole('dialog', { name: 'Import OFX — où brancher ce fichier ?' }).getByRole('button', { name: 'Importer' }).click();
  const tf = rowOf('PRLV TAXE FONCIERE DGFIP');
  const notice = rowOf('PRLV SEPA DGFIP 0412587');
  // The rule for the tax itself, not the tax office's holding account; that one keeps the unknown tax.
  await expect(tf.getByRole('combobox')).toHaveValue(/^635100 Taxe foncière/);
  await expect(notice.getByRole('combobox')).toHaveValue(/^447 /);
  await shot('impots-proposes');

  // The user knows this one is the taxe foncière too.
  await pick(notice.getByRole('combobox'), '635100', /^635100/);
  await expect(notice.getByRole('combobox')).toHaveValue(/^635100 Taxe foncière/);
  for (const row of [tf, notice]) {
    await row.getByRole('button', { name: /^Marquer contrôlée/ }).click();
    await expect(row.getByRole('button', { name: /^Retirer le contrôle/ })).toBeVisible();
  }

  await page.getByRole('link', { name: 'Journal', exact: true }).click();
  await expect(page.getByRole('heading', { level: 1 })).toHaveText(`Journal · Exercice ${YEAR}`);
  const heads = page.locator('tbody.journal-book__entry tr.journal-book__head');
  await expect(heads.filter({ hasText: `PRLV SEPA DGFIP 0412587 AVIS ${YEAR} REF 69383` })).toHaveCount(1);
  // The rule's label says nothing the bank text does not: the bank text alone.
  await expect(heads.filter({ hasText: `PRLV TAXE FONCIERE DGFIP AVIS ${YEAR} LOT A` })).toHaveCount(1);
  await expect(heads.filter({ hasText: 'à préciser' })).toHaveCount(0);
  await page.screenshot({ path: `${shots}/rules-journal-impots.png`, animations: 'disabled' });
});

test('a rule written as plain words shows the pattern it stores and takes the label with or without accents', async () => {
  await page.getByRole('link', { name: 'Règles de catégorisation' }).click();
  await expect(page.getByRole('heading', { level: 1 })).toHaveText('Règles de catégorisation');
  const form = page.getByRole('form', { name: 'Ajouter une règle' });
  const mine = page.getByRole('region', { name: /^Mes règles/ });
  const before = await mine.locator('tbody tr').count();
  await form.getByLabel('Motif : contient').fill('facture électricité');
  await expect(form.getByTestId('motif-construit')).toContainText('f[aàâäáãå][cç]t[uùûüú]r[eéèêë]\\s+[eéèêë]l[eéèêë][cç]tr[iîïíì][cç][iîïíì]t[eéèêë]');
  await pick(form.getByRole('combobox', { name: 'Compte de la règle' }), '6061', /électricité/);
  await shot('mots');
  await form.getByRole('button', { name: 'Ajouter la règle' }).click();
  await expect(mine.locator('tbody tr')).toHaveCount(before + 1);
  await expect(mine.locator('tbody tr').last().locator('code')).toHaveText(/^f\[a/);
  await page.getByRole('textbox', { name: 'Tester un libellé de transaction' }).fill('PRLV FACTURE ELECTRICITE MARS');
  await page.getByRole('radiogroup', { name: 'Sens du mouvement' }).getByText('Sortie').click();
  await expect(page.locator('.rules-tester__result p').first()).toHaveText(/^✓ Appliquée : .+ → 6061\d* \(règle perso\)$/);

  // The regular expression stays one tick away, starting from the pattern the words made.
  await form.getByLabel('Motif : contient').fill('loyer');
  await form.getByLabel('Écrire une expression régulière').check();
  await expect(form.getByLabel('Motif : expression régulière')).toHaveValue('l[oôöóòõ][yÿý][eéèêë]r');
});
