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

// Twelve January movements at BNP Paribas, moved into the current year so that they fall in the new
// company's active fiscal year.
const YEAR = String(new Date().getFullYear());
const STATEMENT = readFileSync(resolve(__dirname, '../fixtures/releve_bnp_janvier_2026.ofx'), 'utf8').replaceAll('2026', YEAR);
const statementFile = { name: 'releve_bnp_janvier.ofx', mimeType: 'application/x-ofx', buffer: Buffer.from(STATEMENT, 'utf8') };

test.beforeAll(async ({ browser }) => {
  ({ info: server, stop } = await startCorvanel());
  page = await browser.newPage();
  await page.goto(server.url);
  await createFirstCompany(page, 'SCI Les Érables');
});

test.afterAll(async () => {
  await page?.close();
  await stop?.();
});

const shot = (name: string) => page.screenshot({ path: `${shots}/${name}.png`, animations: 'disabled' });
const bankRows = () => page.locator('tr.bank-row');
const rowOf = (name: string) => bankRows().filter({ hasText: name });
const imported = () => page.locator('.bank__imported > div > p');

/** Drops a file on a region the way a file manager does. */
async function drop(target: Locator, name: string, content: string) {
  const dataTransfer = await page.evaluateHandle(
    ([n, text]) => {
      const dt = new DataTransfer();
      dt.items.add(new File([text], n, { type: 'application/octet-stream' }));
      return dt;
    },
    [name, content],
  );
  await target.dispatchEvent('dragenter', { dataTransfer });
  await target.dispatchEvent('drop', { dataTransfer });
}

async function pick(picker: Locator, typed: string, option: RegExp) {
  await picker.click();
  await picker.fill(typed);
  await page.getByRole('listbox').getByRole('option', { name: option }).click();
}

test('a statement dropped on the empty bank screen creates the named account with its lines', async () => {
  await page.getByRole('link', { name: 'Banque' }).click();
  const zone = page.getByRole('region', { name: "Dépôt d'un relevé bancaire" });
  await expect(zone.getByRole('heading', { name: 'Déposez ici votre premier relevé bancaire' })).toBeVisible();
  await expect(page.getByLabel('Relevé bancaire à importer')).toHaveAttribute('accept', '.ofx,.OFX,.txt,.csv,.fec');
  await shot('releve-banque-vide');

  // Something that is not a statement is refused with its own title.
  await drop(zone, 'notes.txt', 'Liste de courses');
  const refusal = page.getByRole('alertdialog', { name: 'Format non reconnu' });
  await expect(refusal).toContainText("Ce fichier n'est ni un relevé OFX ni un FEC lisible.");
  await expect(refusal).toContainText('Format OFX invalide.');
  await shot('releve-format-non-reconnu');
  await refusal.getByRole('button', { name: 'Fermer' }).click();

  await drop(zone, statementFile.name, STATEMENT);
  const naming = page.getByRole('dialog', { name: 'Nommer votre compte bancaire' });
  await expect(naming).toContainText('Choisissez un nom clair pour votre premier compte bancaire (ex : "BNP Compte courant", "Crédit Agricole pro")');
  await expect(naming).toContainText(/• Compte PCG attribué : 512\d{3}/);
  await expect(naming).toContainText('• Banque détectée : BNP Paribas (n° 00012345678)');
  await expect(naming).toContainText('• 12 transactions à importer');
  const label = naming.getByLabel('Libellé du compte');
  await expect(label).toHaveValue('BNP Paribas');
  await label.fill('BNP Compte courant');
  await shot('releve-premier-compte');
  await naming.getByRole('button', { name: 'Créer le compte' }).click();
  await expect(naming).toHaveCount(0);

  await expect(imported()).toHaveText('12 opérations importées dans le nouveau compte « BNP Compte courant ».');
  const tab = page.getByRole('group', { name: 'Compte bancaire' }).getByRole('button', { name: /^BNP Compte courant/ });
  await expect(tab).toHaveAttribute('aria-pressed', 'true');
  await expect(page.getByRole('group', { name: 'État' }).getByRole('button', { name: /^Toutes/ })).toHaveAttribute('aria-pressed', 'true');
  await expect(bankRows()).toHaveCount(12);
  await expect(rowOf('VIR SEPA CABINET KINÉ')).toContainText('LOYER 01/' + YEAR + ' LOCAL & CAVE');
  await expect(rowOf('PRLV SEPA EDF')).toContainText('ÉLECTRICITÉ PARTIES COMMUNES');
  await shot('releve-importe');
});

test('lines of the statement are given an account and checked', async () => {
  // The rules proposed an account for the lines they know: the electricity bill is checked as proposed.
  const proposed = rowOf('PRLV SEPA EDF');
  await expect(proposed.getByRole('combobox')).toHaveValue(/^606100/);
  await expect(proposed.getByText('À traiter', { exact: true })).toBeVisible();
  await proposed.getByRole('button', { name: /^Marquer contrôlée/ }).click();
  await expect(proposed.getByText('Contrôlée', { exact: true })).toBeVisible();
  await shot('releve-propositions');

  // Each line is given its account by hand (whatever the rules proposed), then checked.
  for (const [name, account, option] of [
    ['FRAIS TENUE DE COMPTE', '627', /^627000 Services bancaires/],
    ['VIR SEPA M. DUPONT LOYER', '752', /^752000 Revenus des immeubles/],
  ] as const) {
    const row = rowOf(name);
    await pick(row.getByRole('combobox'), account, option);
    await expect(row.getByRole('combobox')).toHaveValue(option);
    await expect(row.getByText('À traiter', { exact: true })).toBeVisible();
    // The choice is saved before the line can be checked.
    const check = row.getByRole('button', { name: /^Marquer contrôlée/ });
    await expect(check).toHaveAttribute('aria-busy', 'false');
    await check.click();
    await expect(row.getByText('Contrôlée', { exact: true })).toBeVisible();
  }
});

test('the same statement again adds nothing, and the export writes the lines of the year', async () => {
  await page.getByLabel('Relevé bancaire à importer').setInputFiles(statementFile);
  const target = page.getByRole('dialog', { name: 'Import OFX — où brancher ce fichier ?' });
  await expect(target).toContainText(`Fichier : BNP Paribas · n° 00012345678 · période ${YEAR}-01-01 → ${YEAR}-01-31 · 12 transactions`);
  const account = target.getByRole('radio', { name: /BNP Compte courant/ });
  await expect(account).toBeChecked();
  await expect(target.getByText('Match exact')).toBeVisible();
  await expect(target).toContainText('12 tx existantes');
  await expect(target.getByRole('status')).toHaveText(
    'À importer : 0 nouvelle transaction (+ 12 déjà présentes ignorées — fusion dédupliquée par FITID)',
  );
  await target.getByLabel(/Limiter aux transactions de l'exercice actif/).check();
  await shot('releve-cible');

  // A new account is a choice too; nothing is imported until "Importer".
  await target.getByRole('radio', { name: '+ Nouveau compte' }).check();
  await expect(target.getByPlaceholder('Libellé (ex : Crédit Agricole pro)')).toHaveValue('BNP Paribas');
  await expect(target.getByRole('status')).toHaveText('À importer : 12 transactions dans un nouveau compte');
  await expect(target.getByText('Stratégie')).toHaveCount(0);
  await shot('releve-cible-nouveau-compte');
  await account.check();
  await target.getByRole('button', { name: 'Importer' }).click();
  await expect(target).toHaveCount(0);
  await expect(imported()).toHaveText('Aucune nouvelle opération : les 12 opérations du fichier sont déjà dans « BNP Compte courant ».');
  await expect(bankRows()).toHaveCount(12);
  await expect(rowOf('FRAIS TENUE DE COMPTE').getByText('Contrôlée', { exact: true })).toBeVisible();

  const download = page.waitForEvent('download');
  await page.getByRole('button', { name: 'Exporter OFX' }).click();
  const file = await download;
  expect(file.suggestedFilename()).toBe(`sci-les-rables-${YEAR}1231.ofx`);
  const text = readFileSync(await file.path(), 'utf8');
  expect(text.startsWith('OFXHEADER:100\r\n')).toBe(true);
  expect(text.match(/<STMTTRN>/g)).toHaveLength(12);
  expect(text).toContain('<NAME>VIR SEPA CABINET KINÉ\r\n');
  expect(text).toContain('<MEMO>LOYER 01/' + YEAR + ' LOCAL &amp; CAVE\r\n');
});

test('a file fusing two statements is pointed out; overwriting checked entries asks first', async () => {
  // The statement without its bank fees (checked above), and a second account's statement in the same file.
  const fitid = STATEMENT.indexOf(`<FITID>${YEAR}011501`);
  const start = STATEMENT.lastIndexOf('<STMTTRN>', fitid);
  const end = STATEMENT.indexOf('</STMTTRN>', fitid) + '</STMTTRN>\r\n'.length;
  const fused = (STATEMENT.slice(0, start) + STATEMENT.slice(end)).replace(
    '</BANKMSGSRSV1>',
    '<STMTTRNRS><STMTRS><BANKACCTFROM><BANKID>30004\r\n<ACCTID>00077777777\r\n</BANKACCTFROM></STMTRS></STMTTRNRS>\r\n</BANKMSGSRSV1>',
  );
  await page.getByLabel('Relevé bancaire à importer').setInputFiles({ ...statementFile, name: 'deux_comptes.ofx', buffer: Buffer.from(fused, 'utf8') });
  const target = page.getByRole('dialog', { name: 'Import OFX — où brancher ce fichier ?' });
  await expect(target.getByRole('note')).toHaveText(
    'Ce fichier contient 2 relevés (comptes 00012345678, 00077777777). Toutes leurs opérations iront dans le même compte bancaire, avec le solde du premier relevé : importez plutôt un fichier par compte.',
  );
  await target.getByRole('radio', { name: /^Écraser tout/ }).check();
  await expect(target.getByRole('status')).toHaveText('À importer : 11 transactions (écrasement complet)');
  await expect(target).toContainText("⚠ 1 écriture validée de ce compte sera supprimée par l'écrasement.");
  await shot('releve-deux-releves-ecrasement');
  await target.getByRole('button', { name: 'Importer' }).click();

  const confirm = page.getByRole('alertdialog', { name: 'Écraser les transactions du compte ?' });
  await expect(confirm).toContainText("⚠ 1 écriture validée de ce compte sera supprimée par l'écrasement.");
  await shot('releve-confirmation-ecrasement');
  await confirm.getByRole('button', { name: 'Annuler' }).click();
  await expect(confirm).toHaveCount(0);
  await expect(bankRows()).toHaveCount(12);
  await expect(rowOf('FRAIS TENUE DE COMPTE').getByText('Contrôlée', { exact: true })).toBeVisible();
});

test('another company sees the statement is already in the first one', async () => {
  await page.getByRole('button', { name: 'Nouvelle société…' }).click();
  const form = page.getByRole('dialog', { name: 'Nouvelle société' });
  await form.getByLabel('Dénomination').fill('SCI Voisine');
  await form.getByRole('button', { name: 'Créer la société' }).click();
  await expect(page.getByRole('heading', { level: 1 })).toHaveText('Société · SCI Voisine');
  await page.getByRole('link', { name: 'Banque' }).click();

  await drop(page.getByRole('region', { name: "Dépôt d'un relevé bancaire" }), statementFile.name, STATEMENT);
  const warning = page.getByRole('alertdialog', { name: 'Relevé déjà présent dans une autre société' });
  await expect(warning).toContainText(
    '12 des 12 opérations de ce fichier sont déjà importées dans « SCI Les Érables » (compte « BNP Compte courant »).',
  );
  await expect(warning).toContainText('Vous êtes actuellement sur « SCI Voisine ».');
  await shot('releve-autre-societe');
  await warning.getByRole('button', { name: 'Annuler' }).click();
  await expect(warning).toHaveCount(0);
  await expect(page.getByRole('heading', { name: 'Déposez ici votre premier relevé bancaire' })).toBeVisible();

  // Nothing to export without a bank line.
  await page.getByRole('link', { name: 'Société' }).click();
  const ws = await (await page.request.get(`${server.origin}/api/workspace`)).json();
  const refused = await page.request.get(`${server.origin}/api/companies/${ws.activeSessionId}/statements/export.ofx`);
  expect(await refused.json()).toMatchObject({ ok: false, title: 'Export OFX impossible', message: 'Aucune transaction bancaire à exporter dans la période d\'exercice.' });
});

test('the questions asked while placing a file: FEC lines met, closed years', async () => {
  // These situations need lines from a FEC or a closed year; the server's answers are made up here.
  await page.getByLabel('Société', { exact: true }).selectOption({ label: 'SCI Les Érables' });
  await page.getByRole('link', { name: 'Banque' }).click();
  await expect(page.getByRole('group', { name: 'Compte bancaire' }).getByRole('button', { name: /^BNP Compte courant/ })).toBeVisible();
  let asked = 0;
  await page.route(/\/statements\/confirm$/, (route) => {
    asked += 1;
    const body = route.request().postDataJSON() as { overlap?: string };
    if (!body.overlap) {
      void route.fulfill({
        json: {
          ok: true,
          outcome: 'overlap',
          overlap: {
            count: 3,
            accountLabel: 'BNP Compte courant',
            message: `3 opérations de ce relevé OFX correspondent à des lignes déjà importées depuis un FEC sur « BNP Compte courant » (même montant, à ±3 jours, 02/01/${YEAR} → 15/01/${YEAR}). Comment procéder ?`,
          },
        },
      });
      return;
    }
    void route.fulfill({
      json: {
        ok: true,
        outcome: 'placed',
        result: {
          accountId: 'x',
          accountLabel: 'BNP Compte courant',
          selectedAccountId: '',
          created: false,
          added: 2,
          skipped: 10,
          shifted: 2,
          dropped: 1,
          closedYearTitle: 'Exercice clôturé',
          closedYearLines: [
            "2 opération(s) d'un exercice clôturé datée(s) au 1er jour de l'exercice ouvert (date réelle conservée).",
            "1 opération(s) d'un exercice clôturé non importée(s) : aucun exercice ouvert ne suit.",
          ],
        },
      },
    });
  });
  await page.getByLabel('Relevé bancaire à importer').setInputFiles(statementFile);
  await page.getByRole('dialog', { name: 'Import OFX — où brancher ce fichier ?' }).getByRole('button', { name: 'Importer' }).click();
  const overlap = page.getByRole('dialog', { name: 'Recouvrement avec des opérations FEC' });
  await expect(overlap.getByRole('button', { name: /^Remplacer la ligne FEC par la ligne OFX/ })).toContainText(
    '— en conservant la qualification du cabinet (recommandé)',
  );
  await expect(overlap.getByRole('button', { name: 'Garder la ligne FEC, ignorer la ligne OFX entrante' })).toBeVisible();
  await expect(overlap.getByRole('button', { name: /^Tout garder/ })).toContainText('— crée un doublon assumé');
  await expect(overlap.getByRole('button', { name: "Annuler l'import" })).toBeVisible();
  await shot('releve-recouvrement-fec');
  await overlap.getByRole('button', { name: 'Garder la ligne FEC, ignorer la ligne OFX entrante' }).click();

  const closed = page.getByRole('dialog', { name: 'Exercice clôturé' });
  await expect(closed).toContainText("2 opération(s) d'un exercice clôturé datée(s) au 1er jour de l'exercice ouvert (date réelle conservée).");
  await expect(closed).toContainText("1 opération(s) d'un exercice clôturé non importée(s) : aucun exercice ouvert ne suit.");
  await shot('releve-exercice-cloture');
  await closed.getByRole('button', { name: 'Fermer' }).click();
  await expect(imported()).toHaveText('2 opérations ajoutées à « BNP Compte courant » (10 déjà présentes ignorées).');
  expect(asked).toBe(2);
  await page.unroute(/\/statements\/confirm$/);
});

test('lines of a statement that cannot be read are listed before and after the import; an error answer creates nothing', async () => {
  // One new movement, one dated 30 February: the second is never booked, and the dialogs say so.
  const block = (fitid: string, day: string, amount: string, name: string) =>
    `<STMTTRN>\r\n<TRNTYPE>DEBIT\r\n<DTPOSTED>${day}\r\n<TRNAMT>${amount}\r\n<FITID>${fitid}\r\n<NAME>${name}\r\n</STMTTRN>\r\n`;
  const end = STATEMENT.indexOf('</BANKTRANLIST>');
  const extra = block(`${YEAR}012801`, `${YEAR}0128`, '-18,90', 'CB QUINCAILLERIE') + block(`${YEAR}023001`, `${YEAR}0230`, '-42,00', 'CB PAPETERIE');
  const withBadLine = STATEMENT.slice(0, end) + extra + STATEMENT.slice(end);
  const badLine = withBadLine.slice(0, withBadLine.indexOf(`<FITID>${YEAR}023001`)).split('\r\n').length - 4;
  await page.getByLabel('Relevé bancaire à importer').setInputFiles({ ...statementFile, name: 'releve_fevrier.ofx', buffer: Buffer.from(withBadLine, 'utf8') });

  const target = page.getByRole('dialog', { name: 'Import OFX — où brancher ce fichier ?' });
  const report = target.getByRole('note', { name: 'Lecture du fichier' });
  await expect(report).toContainText('1 opération du fichier non lue, donc non importée :');
  await expect(report.getByRole('listitem')).toHaveText([`Ligne ${badLine} : date impossible « ${YEAR}0230 » (référence bancaire ${YEAR}023001)`]);
  await expect(target.getByRole('status')).toHaveText('À importer : 1 nouvelle transaction (+ 12 déjà présentes ignorées — fusion dédupliquée par FITID)');
  await shot('releve-ligne-non-lue');
  await target.getByRole('button', { name: 'Importer' }).click();
  await expect(target).toHaveCount(0);

  await expect(imported()).toHaveText(
    '1 opération ajoutée à « BNP Compte courant » (12 déjà présentes ignorées). 1 opération du fichier non lue, donc non importée : voir la liste ci-dessous.',
  );
  await expect(page.locator('.bank__imported').getByRole('listitem')).toHaveText([`Ligne ${badLine} : date impossible « ${YEAR}0230 » (référence bancaire ${YEAR}023001)`]);
  await expect(bankRows()).toHaveCount(13);
  await expect(rowOf('CB QUINCAILLERIE')).toBeVisible();
  await expect(rowOf('CB PAPETERIE')).toHaveCount(0);
  await shot('releve-ligne-non-lue-importe');

  // The bank's refusal of the connection is not a statement: said, and nothing is created.
  const refusalFile = STATEMENT.replace('<CODE>0\r\n<SEVERITY>INFO', '<CODE>15500\r\n<SEVERITY>ERROR\r\n<MESSAGE>Signon invalid').replace(
    /<BANKMSGSRSV1>[\s\S]*<\/BANKMSGSRSV1>/,
    '',
  );
  await page.getByLabel('Relevé bancaire à importer').setInputFiles({ ...statementFile, name: 'erreur.ofx', buffer: Buffer.from(refusalFile, 'utf8') });
  const refused = page.getByRole('alertdialog', { name: 'Relevé refusé par la banque' });
  await expect(refused).toContainText(
    "La banque a répondu par une erreur à la connexion : code 15500, identifiant ou mot de passe refusé (« Signon invalid »). Ce fichier ne contient aucun relevé : rien n'a été importé.",
  );
  await shot('releve-refuse-par-la-banque');
  await refused.getByRole('button', { name: 'Fermer' }).click();
  await expect(page.getByRole('group', { name: 'Compte bancaire' }).getByRole('button')).toHaveCount(2);
  await expect(bankRows()).toHaveCount(13);
});
