import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Page } from '@playwright/test';
import { createFirstCompany, expect, startCorvanel, test, type Corvanel, type StopCorvanel } from './server';

const shots = resolve(__dirname, '../screenshots');
mkdirSync(shots, { recursive: true });

test.describe.configure({ mode: 'serial' });

let server: Corvanel;
let stop: StopCorvanel;
let page: Page;

const YEAR = String(new Date().getFullYear());

// One debit to the notary: the whole purchase, 90 000 of price and 9 999,50 of costs (0,50 short).
const STATEMENT = `OFXHEADER:100
DATA:OFXSGML
VERSION:102
SECURITY:NONE
ENCODING:UTF-8
CHARSET:NONE
COMPRESSION:NONE
OLDFILEUID:NONE
NEWFILEUID:NONE

<OFX>
<BANKMSGSRSV1>
<STMTTRNRS>
<TRNUID>1
<STATUS>
<CODE>0
<SEVERITY>INFO
</STATUS>
<STMTRS>
<CURDEF>EUR
<BANKACCTFROM>
<BANKID>99999
<BRANCHID>00821
<ACCTID>00077777777
<ACCTTYPE>CHECKING
</BANKACCTFROM>
<BANKTRANLIST>
<DTSTART>${YEAR}0301
<DTEND>${YEAR}0331
<STMTTRN>
<TRNTYPE>DEBIT
<DTPOSTED>${YEAR}0310
<TRNAMT>-100000.00
<FITID>NOT${YEAR}01
<NAME>VIR NOTAIRE DURAND
<MEMO>ACTE VENTE APPARTEMENT
</STMTTRN>
</BANKTRANLIST>
<LEDGERBAL>
<BALAMT>-100000.00
<DTASOF>${YEAR}0331
</LEDGERBAL>
</STMTRS>
</STMTTRNRS>
</BANKMSGSRSV1>
</OFX>
`;

test.beforeAll(async ({ browser }) => {
  ({ info: server, stop } = await startCorvanel());
  page = await browser.newPage();
  await page.goto(server.url);
  await createFirstCompany(page, 'SCI Les Acquisitions');
});

test.afterAll(async () => {
  await page?.close();
  await stop?.();
});

const shot = (name: string) => page.screenshot({ path: `${shots}/${name}.png`, animations: 'disabled', fullPage: true });

test('a debit to the notary is booked as the purchase of a new building from the bank screen', async () => {
  await page.getByRole('link', { name: 'Banque' }).click();
  await page.getByLabel('Relevé bancaire à importer').setInputFiles({ name: 'releve.ofx', mimeType: 'application/x-ofx', buffer: Buffer.from(STATEMENT, 'utf8') });
  const naming = page.getByRole('dialog', { name: 'Nommer votre compte bancaire' });
  await naming.getByRole('button', { name: 'Créer le compte' }).click();
  await page.getByRole('group', { name: 'État' }).getByRole('button', { name: /^Toutes/ }).click();
  const row = page.locator('tr.bank-row').filter({ hasText: 'VIR NOTAIRE DURAND' });
  await expect(row).toHaveCount(1);
  await row.getByRole('combobox').click();
  await row.getByRole('combobox').fill('notari');
  await page.getByRole('listbox').getByRole('option', { name: /Acquisition notariale/ }).click();

  const dialog = page.getByRole('dialog', { name: 'Acquisition notariale' });
  await dialog.getByLabel('Nom du bien').fill('Appartement Gare');
  await dialog.getByLabel('Prix du bien (net vendeur)').fill('90 000');
  await dialog.getByLabel('Émoluments du notaire').fill('7 000');
  await dialog.getByLabel("Droits d'enregistrement").fill('2 000');
  await dialog.getByLabel('Débours').fill('999,50');
  await expect(dialog.getByRole('checkbox')).toBeChecked();
  await shot('buildings-acquisition-notary');
  await dialog.getByRole('button', { name: 'Comptabiliser' }).click();
  await expect(dialog).toBeHidden();
  await expect(row).toContainText('À traiter');

  // The building carries the price and the capitalised costs with the half euro: 100 000 in all.
  await page.getByRole('link', { name: 'Immobilisations', exact: true }).click();
  const list = page.getByRole('region', { name: 'Biens' });
  await expect(list).toContainText('Appartement Gare');
  await expect(list).toContainText('100 000,00');
});

test('the acquisition wizard books a partner contribution settled on the price', async () => {
  await page.getByRole('button', { name: 'Acquisition…' }).click();
  const wizard = page.getByRole('dialog');
  await wizard.getByLabel('Bien', { exact: true }).selectOption({ label: 'Nouveau bien' });
  await wizard.getByLabel('Nom du bien').fill('Studio Port');
  await wizard.getByLabel('Prix du bien (net vendeur)').fill('50 000');
  await wizard.getByLabel("Date de l'acte").fill(`15/06/${YEAR}`);
  await wizard.getByRole('button', { name: 'Suivant' }).click();

  await wizard.getByRole('button', { name: '+ Apport en compte courant (CCA)' }).click();
  const source = wizard.getByRole('group', { name: 'Source 1' });
  await source.getByLabel('Associé').fill('Jeanne Martin');
  await source.getByLabel('Montant').fill('50 000');
  await source.getByRole('button', { name: 'Solder par prix bien' }).click();
  await expect(source.getByLabel('Compte, ligne 1 de la source 1')).toHaveValue('2115');
  await expect(source.getByLabel('Compte, ligne 2 de la source 1')).toHaveValue('2131');
  await shot('buildings-acquisition-sources');
  await wizard.getByRole('button', { name: 'Contrôler' }).click();
  await expect(wizard.getByRole('status')).toContainText('Contrôles passés');
  await expect(wizard).toContainText('Acquisition « Studio Port » — apport CCA Jeanne Martin');
  await shot('buildings-acquisition-check');
  await wizard.getByRole('button', { name: "Comptabiliser l'acquisition" }).click();
  await expect(wizard).toBeHidden();
  const list = page.getByRole('region', { name: 'Biens' });
  await expect(list).toContainText('Studio Port');
  await expect(list).toContainText('50 000,00');
  await shot('buildings-acquisition-done');

  // Reopened on the building, the wizard shows what it wrote; booking again replaces its entries.
  await page.getByRole('button', { name: 'Acquisition…' }).click();
  const again = page.getByRole('dialog');
  await expect(again.getByLabel('Bien', { exact: true })).toHaveValue(/^bien_/);
  await again.getByRole('button', { name: 'Suivant' }).click();
  await expect(again.getByRole('group', { name: 'Source 1' }).getByLabel('Associé')).toHaveValue('Jeanne Martin');
  await again.getByRole('button', { name: 'Contrôler' }).click();
  await expect(again.getByRole('status')).toContainText('Contrôles passés');
  await again.getByRole('button', { name: "Comptabiliser l'acquisition" }).click();
  await expect(again).toBeHidden();
  await expect(list.getByRole('row').filter({ hasText: 'Studio Port' })).toHaveCount(1);
});

test('the wizard stays open on a blocking check', async () => {
  await page.getByRole('button', { name: 'Acquisition…' }).click();
  const wizard = page.getByRole('dialog');
  await wizard.getByLabel('Bien', { exact: true }).selectOption({ label: 'Nouveau bien' });
  await wizard.getByLabel('Nom du bien').fill('Garage');
  await wizard.getByLabel('Prix du bien (net vendeur)').fill('20 000');
  await wizard.getByRole('button', { name: 'Suivant' }).click();
  await wizard.getByRole('button', { name: 'Contrôler' }).click();
  await expect(wizard.getByRole('alert')).toContainText('Financement manquant');
  await expect(wizard.getByRole('button', { name: "Comptabiliser l'acquisition" })).toBeDisabled();
  await wizard.getByRole('button', { name: 'Annuler' }).click();
});
