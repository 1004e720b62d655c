import { mkdirSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Locator, Page } from '@playwright/test';
import { expect, startCorvanel, test, type Corvanel, type StopCorvanel } from './server';

const shots = resolve(__dirname, '../screenshots');
mkdirSync(shots, { recursive: true });

// The demonstration's books go out as a FEC and come back into a new company: transcribed, then read for
// the balance-sheet takeover, then taken away again.
test.describe.configure({ mode: 'serial' });

let server: Corvanel;
let stop: StopCorvanel;
let page: Page;
let fecName = '';
let fecText = '';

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

const shot = (name: string) => page.screenshot({ path: `${shots}/fec-${name}.png`, animations: 'disabled' });
const bankRows = () => page.locator('tr.bank-row');

/** Drops a file on a region the way a file manager does. */
async function drop(target: Locator, name: string, content: string) {
  const dataTransfer = await page.evaluateHandle(
    ([n, text]) => {
      const dt = new DataTransfer();
      dt.items.add(new File([text], n, { type: 'text/plain' }));
      return dt;
    },
    [name, content],
  );
  await target.dispatchEvent('dragenter', { dataTransfer });
  await target.dispatchEvent('drop', { dataTransfer });
}

test('the 2025 FEC of the demonstration is exported from the journal', async () => {
  // Only checked entries go into a FEC: every entry of the demonstration is checked first.
  const ws = await (await page.request.get(`${server.origin}/api/workspace`)).json();
  const checked = await page.request.post(`${server.origin}/api/companies/${ws.activeSessionId}/entries/validate`, {
    data: {},
    headers: { Origin: server.origin },
  });
  expect(checked.ok(), await checked.text()).toBe(true);

  await page.getByRole('link', { name: 'Journal' }).click();
  await page.getByRole('button', { name: 'Exporter le FEC…' }).click();
  const dialog = page.getByRole('dialog', { name: 'Exporter le FEC' });
  await expect(dialog).toContainText("FEC provisoire : l'exercice n'est pas déclaré.");
  await expect(dialog.getByRole('radio', { name: 'UTF-8' })).toBeChecked();
  await dialog.getByLabel('Exercice').selectOption({ label: 'Exercice 2025' });
  await shot('export');

  const downloading = page.waitForEvent('download');
  await dialog.getByRole('button', { name: 'Exporter' }).click();
  const download = await downloading;
  fecName = download.suggestedFilename();
  expect(fecName).toMatch(/^(\d{9}|X{9})FEC20251231_PROVISOIRE\.txt$/);
  const file = resolve(test.info().outputDir, fecName);
  await download.saveAs(file);
  fecText = readFileSync(file, 'utf8');
  expect(fecText.split(/\r?\n/)[0]).toMatch(/^JournalCode\|JournalLib\|EcritureNum\|EcritureDate\|CompteNum\|/);
  await expect(dialog).toBeHidden();
});

test('a new company takes the file in through "Importer un FEC…"', async () => {
  await page.getByRole('button', { name: 'Nouvelle société…' }).click();
  const form = page.getByRole('dialog', { name: 'Nouvelle société' });
  await form.getByLabel('Dénomination').fill('SCI Reprise');
  await form.getByRole('button', { name: 'Créer la société' }).click();
  await expect(page.getByRole('heading', { level: 1 })).toHaveText('Société · SCI Reprise');
  await page.getByRole('link', { name: 'Banque' }).click();
  await expect(page.getByRole('heading', { name: 'Déposez ici votre premier relevé bancaire' })).toBeVisible();

  await expect(page.getByLabel('FEC à importer')).toHaveAttribute('accept', '.txt,.csv,.fec');
  await shot('banque-vide');
  await page.getByLabel('FEC à importer').setInputFiles({ name: fecName, mimeType: 'text/plain', buffer: Buffer.from(fecText, 'utf8') });
  const dialog = page.getByRole('dialog', { name: `Import FEC — ${fecName}` });
  await expect(dialog).toContainText('61 écritures · 152 lignes · période 01/01/2025 → 29/12/2025');
  await expect(dialog.getByRole('radio', { name: /^Transcription complète des écritures/ })).toBeChecked();
  for (const line of [
    "60 écritures de l'exercice, 144 lignes",
    '60 opérations bancaires · 0 OD (achat/vente/divers)',
    "8 comptes d'ouverture (à-nouveaux)",
    '60 opérations bancaires sur Banque - Compte courant (512001), déjà qualifiées · compte bancaire créé',
    'Journaux : BQ (60) · AN (1)',
    // The new company's year is the current one.
    '⚠ Hors exercice · 152 lignes (01/01/2025 → 29/12/2025)',
  ])
    await expect(dialog).toContainText(line);
  await expect(dialog.getByRole('row', { name: /^Total général/ })).toBeHidden();
  await dialog.locator('summary').click();
  await expect(dialog.locator('summary')).toHaveText(/^ ?Balance du FEC · 17 comptes$/);
  await expect(dialog.getByRole('row', { name: /^512001/ })).toHaveText('512001Banque - Compte courant43 050,0020 768,7022 281,30');
  await expect(dialog.getByRole('row', { name: /^Total général/ })).toHaveText('Total général303 818,70303 818,700,00');
  await shot('import');

  await dialog.getByRole('button', { name: 'Importer les écritures' }).click();
  await expect(dialog).toHaveCount(0);
  await expect(page.locator('.bank__imported p')).toHaveText(new RegExp(`^Import FEC « ${fecName.replace('.', '\\.')} » — \\d+ écriture\\(s\\), \\d+ op\\. bancaire\\(s\\)$`));
  await expect(bankRows().first()).toBeVisible();
  const lots = page.getByRole('region', { name: 'Imports FEC' });
  await expect(lots).toContainText('Import FEC — 60 opérations bancaires, 0 OD');
  await expect(page.getByRole('group', { name: 'Compte bancaire' }).getByRole('button', { name: /^Banque - Compte courant/ })).toHaveAttribute('aria-pressed', 'true');
  await expect(page.locator('.bank__footer')).toHaveText('60 lignes');
  await expect(lots.getByRole('button', { name: 'Supprimer le lot' })).toHaveAttribute(
    'title',
    'Retire les opérations bancaires et les OD issues de cet import FEC. Réversible (annulable).',
  );
  await shot('banque');
});

test('the same file dropped on the bank screen opens the FEC import, here for the takeover', async () => {
  await drop(page.getByRole('region', { name: 'Banque' }), fecName, fecText);
  const dialog = page.getByRole('dialog', { name: `Import FEC — ${fecName}` });
  // The lines are already in the bank and the openings would be added a second time.
  await expect(dialog).toContainText('⚠ 60 op. déjà en banque');
  await expect(dialog).toContainText('⚠ AN déjà présents · 8 comptes');
  await expect(dialog).toContainText('101000 Capital social · -1 000,00 € → -2 000,00 €');
  await expect(dialog.getByRole('button', { name: '⚠ Importer · AN doublés' })).toBeVisible();
  await shot('reimport');
  await dialog.getByRole('radio', { name: /^Reprise de bilan \(N-1\)/ }).check();
  await expect(dialog.getByRole('button', { name: '⚠ Importer · AN doublés' })).toHaveCount(0);
  await dialog.getByRole('button', { name: 'Voir la reprise de bilan' }).click();
  const proposal = dialog.getByRole('region', { name: 'Reprise de bilan proposée' });
  await expect(proposal).toContainText(/\d+ écritures analysées · période/);
  await expect(proposal).toContainText('Capital détecté1 000,00');
  await expect(proposal).toContainText("Bénéfice de l'exercice15 628,88");
  await expect(proposal).toContainText('Banque22 281,30');
  await expect(proposal).toContainText(/Biens\d+ biens?/);
  await expect(proposal).toContainText(/Prêts\d+ prêts?/);
  // The file ends on 29 December: the year after it is the company's 2026, already there.
  const parts = dialog.getByRole('group', { name: 'Postes à reprendre' });
  await expect(parts.getByRole('checkbox')).toHaveCount(7);
  for (const box of await parts.getByRole('checkbox').all()) await expect(box).toBeChecked();
  await expect(parts.getByRole('checkbox', { name: /^Exercice suivant rendu actif : Exercice 2026 \(01\/01\/2026 → 31\/12\/2026\)$/ })).toBeChecked();
  // The accounts announced are the accounts the apply opens.
  const openingPart = await parts.locator('label', { hasText: "Bilan d'ouverture et soldes détaillés" }).innerText();
  const announced = /\((\d+) comptes\)/.exec(openingPart)?.[1];
  expect(announced).toBeTruthy();
  await shot('reprise');

  await dialog.getByRole('button', { name: 'Appliquer la reprise' }).click();
  const confirm = page.getByRole('dialog', { name: 'Appliquer la reprise ?' });
  await expect(confirm).toContainText(`Les postes cochés de « ${fecName} » sont écrits dans la société`);
  await confirm.getByRole('button', { name: 'Appliquer la reprise' }).click();
  await expect(confirm).toHaveCount(0);
  const result = dialog.getByRole('status');
  await expect(result).toContainText(/^✓ Reprise FEC appliquée \(61 écritures analysées\) : exercice « Exercice 2026 » rendu actif \(01\/01\/2026 → 31\/12\/2026\) · bilan d'ouverture repris \(\d+ comptes détaillés\)/);
  await expect(result).toContainText(`bilan d'ouverture repris (${announced} comptes détaillés)`);
  await expect(dialog.getByRole('button', { name: 'Appliquer la reprise' })).toHaveCount(0);
  await shot('reprise-appliquee');
  await dialog.getByRole('button', { name: 'Fermer' }).click();
  await expect(dialog).toHaveCount(0);

  // The closing balances of 2025 open 2026: the bank account opens on its closing balance.
  await page.getByRole('link', { name: 'Balance', exact: true }).click();
  await expect(page.getByRole('heading', { level: 1 })).toHaveText('Balance · Exercice 2026');
  await expect(page.locator('tr[data-account="512001"]')).toContainText('22 281,30');
  await expect(page.getByText('✓ équilibrée')).toBeVisible();
  await shot('reprise-balance');

  // One undo takes the whole takeover back, under the name of the file.
  const undo = await page.request.get(`${server.origin}/api/undo`);
  expect(JSON.stringify(await undo.json())).toContain(`Import FEC « ${fecName} » : 61 écritures`);
  await page.getByRole('link', { name: 'Banque' }).click();
});

test('the lot is removed after its confirmation', async () => {
  const lots = page.getByRole('region', { name: 'Imports FEC' });
  await lots.getByRole('button', { name: 'Supprimer le lot' }).click();
  const confirm = page.getByRole('alertdialog', { name: 'Supprimer le lot ?' });
  await shot('supprimer-lot');
  await confirm.getByRole('button', { name: 'Supprimer le lot' }).click();
  await expect(confirm).toHaveCount(0);
  await expect(lots).toHaveCount(0);
  await expect(bankRows()).toHaveCount(0);
  await shot('lot-supprime');
});

test('a FEC with lines that cannot be read lists them, before and after the import', async () => {
  const name = 'lignes-illisibles.txt';
  const text = readFileSync(resolve(__dirname, '../../tests/import/fixtures/fec/impossible_date_and_unreadable_amount.txt'), 'utf8');
  await page.getByLabel('FEC à importer').setInputFiles({ name, mimeType: 'text/plain', buffer: Buffer.from(text, 'utf8') });
  const dialog = page.getByRole('dialog', { name: `Import FEC — ${name}` });
  const unread = dialog.getByRole('group', { name: 'Lignes non lues' });
  await expect(unread).toContainText('⚠ 3 lignes du fichier non lues, donc non importées, et 2 écritures incomplètes écartées :');
  await expect(unread.getByRole('listitem')).toHaveText([
    'Ligne 4 : date invalide « 20250230 ».',
    'Ligne 7 : montant Credit illisible « 1 200,00- ».',
    'Ligne 8 ignorée : 12 colonnes seulement.',
    'OD n°2 du 28/02/2025 : Écriture incomplète : ligne 4 non lue',
    'BQ n°3 du 10/03/2025 : Écriture incomplète : ligne 7 non lue',
  ]);
  await expect(dialog).toContainText("1 écriture de l'exercice, 2 lignes");
  await unread.scrollIntoViewIfNeeded();
  await shot('lignes-non-lues');

  await dialog.getByRole('button', { name: 'Importer les écritures' }).click();
  await expect(dialog).toHaveCount(0);
  const notice = page.locator('.bank__imported');
  await expect(notice.locator('p').first()).toHaveText(`Import FEC « ${name} » — 1 écriture(s), 0 op. bancaire(s)`);
  await expect(notice.getByRole('group', { name: 'Lignes non lues' }).getByRole('listitem').first()).toHaveText('Ligne 4 : date invalide « 20250230 ».');
  await shot('lignes-non-lues-import');

  // Only the whole entry is in the books: one OD, nothing of 30 February, no amount read as 0,00.
  await expect(page.getByRole('region', { name: 'Imports FEC' })).toContainText('Import FEC — 0 opération bancaire, 1 OD');
});
