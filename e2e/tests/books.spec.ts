import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Page } from '@playwright/test';
import { expect, startCorvanel, test, type Corvanel } from './server';

const shots = resolve(__dirname, '../screenshots');
mkdirSync(shots, { recursive: true });

// One server for the file; each test continues where the previous one left the books.
test.describe.configure({ mode: 'serial' });

let server: Corvanel;
let stop: () => Promise<void>;

test.beforeAll(async () => {
  ({ info: server, stop } = await startCorvanel());
});

test.afterAll(async () => {
  await stop?.();
});

const DEMO = 'SCI Les Tilleuls (démonstration)';

async function open(page: Page, screen: string) {
  await page.goto(server.url);
  await expect(page.getByRole('navigation', { name: 'Navigation principale' })).toBeVisible();
  await page.getByRole('link', { name: screen, exact: true }).click();
}

const title = (page: Page) => page.getByRole('heading', { level: 1 });
const yearSwitcher = (page: Page) => page.getByLabel('Exercice', { exact: true });
const main = (page: Page) => page.getByRole('main');
// A tenant's two rents and one payment as checked manual entries, so that 411 has lines to letter.
async function addTenantEntries(page: Page) {
  const ws = await (await page.request.get(`${server.origin}/api/workspace`)).json();
  const od = (date: string, label: string, debit: string, credit: string) => ({
    date,
    label,
    pieceRef: '',
    journal: 'OD',
    lines: [
      { account: debit, debit: 950, credit: 0 },
      { account: credit, debit: 0, credit: 950 },
    ],
  });
  for (const body of [
    od('2025-03-01', 'Loyer mars — M. Durand', '411', '752000'),
    od('2025-03-06', 'Règlement loyer mars — M. Durand', '512001', '411'),
    od('2025-04-01', 'Loyer avril — M. Durand', '411', '752000'),
  ]) {
    const base = `${server.origin}/api/companies/${ws.activeSessionId}/ods`;
    const headers = { Origin: server.origin };
    const r = await page.request.post(base, { data: body, headers });
    expect(r.ok(), await r.text()).toBe(true);
    // Only checked entries reach the books.
    const v = await page.request.post(`${base}/${(await r.json()).id}/validation`, { data: { validated: true }, headers });
    expect(v.ok(), await v.text()).toBe(true);
  }
}

const shot = (page: Page, name: string) => page.screenshot({ path: `${shots}/${name}.png`, animations: 'disabled' });

test('the balance of the demonstration leads to the general ledger', async ({ page }) => {
  await page.goto(server.url);
  await page.getByRole('button', { name: 'Ouvrir la société de démonstration' }).click();
  await expect(page.getByRole('heading', { name: DEMO })).toBeVisible();
  await addTenantEntries(page);

  await page.getByRole('link', { name: 'Balance', exact: true }).click();
  await expect(title(page)).toHaveText('Balance · Exercice 2025');
  await expect(page.getByText('✓ équilibrée')).toBeVisible();
  const debit = page.locator('.figure', { hasText: 'Total débit' }).locator('dd');
  await expect(debit).not.toHaveText(/^0,00/);
  await expect(page.locator('.figure', { hasText: 'Total crédit' }).locator('dd')).toHaveText(await debit.innerText());
  await expect(page.locator('.books-head__sources')).toContainText(/Lignes : \d+ banque · \d+ OD amortissements · \d+ OD manuelles/);
  await expect(page.getByRole('link', { name: 'Exporter balance.csv' })).toHaveAttribute('download', 'balance.csv');
  await shot(page, 'books-balance');

  // The export is a plain link: the cookie goes with it.
  const download = page.waitForEvent('download');
  await page.getByRole('link', { name: 'Exporter balance.csv' }).click();
  expect((await download).suggestedFilename()).toBe('balance.csv');

  await page.getByText('6 Charges', { exact: true }).click();
  const rows = page.locator('tr[data-account]');
  await expect(rows.first()).toBeVisible();
  for (const account of await rows.evaluateAll((trs) => trs.map((tr) => tr.getAttribute('data-account') ?? ''))) {
    expect(account).toMatch(/^6/);
  }
  await expect(page.getByText(/^Total classe 6 — Charges/)).toBeVisible();
  await shot(page, 'books-balance-classe-6');

  await page.getByRole('link', { name: '616000', exact: true }).click();
  await expect(page).toHaveURL(/#\/grand-livre\?account=616000$/);
  await expect(title(page)).toHaveText(/^Grand livre · 616000 /);
  await expect(page.getByRole('combobox', { name: 'Compte' })).toHaveValue(/^616000 \p{L}/u);
  await expect(page.locator('tr.gl-row').first()).toBeVisible();
  await shot(page, 'books-grand-livre');

  // The tenant's account, chosen by typing, with its lettering.
  const picker = page.getByRole('combobox', { name: 'Compte' });
  await picker.fill('411');
  await expect(page.getByRole('listbox', { name: 'Compte' }).getByRole('option')).toHaveText(['411Clients (locataires)']);
  await picker.press('Enter');
  await expect(title(page)).toHaveText('Grand livre · 411 Clients (locataires)');
  await expect(page).toHaveURL(/account=411$/);
  await expect(page.locator('.lettre')).toHaveText(['A', 'A']);
  await expect(page.locator('.figure', { hasText: 'Lettrage' })).toContainText('Non lettré : 1 ligne, solde 950,00');
  await shot(page, 'books-grand-livre-tiers');
});

test('a following year is created, renamed, the renaming undone, then deleted', async ({ page }) => {
  await open(page, 'Exercices');
  await expect(title(page)).toHaveText('Exercices · 1 exercice');
  await expect(main(page).getByRole('row', { name: /Exercice 2025/ })).toContainText('Actif');

  await main(page).getByRole('button', { name: 'Nouvel exercice (suite)' }).click();
  await expect(yearSwitcher(page).locator('option:checked')).toHaveText('Exercice 2026');
  const row2026 = main(page).getByRole('row', { name: /Exercice 2026/ });
  await expect(row2026).toContainText('01/01/2026');
  await expect(row2026).toContainText('31/12/2026');
  await expect(row2026).toContainText('Actif');
  await shot(page, 'books-exercices');

  await main(page).getByRole('button', { name: "Modifier dates / nom de l'exercice actif" }).click();
  const edit = page.getByRole('dialog', { name: "Modifier l'exercice « Exercice 2026 »" });
  await expect(edit.getByLabel("Date d'ouverture")).toHaveValue('01/01/2026');
  await expect(edit.getByText('Durée : 12 mois')).toBeVisible();
  // Dates the wrong way round: the server's reason shows and saving waits.
  await edit.getByLabel('Date de clôture').fill('31/12/2025');
  await expect(edit.getByText('La date de clôture doit être postérieure')).toBeVisible();
  await expect(edit.getByRole('button', { name: 'Enregistrer' })).toBeDisabled();
  await shot(page, 'books-exercice-dates');
  await edit.getByLabel('Date de clôture').fill('31/12/2026');
  await expect(edit.getByText('Durée : 12 mois')).toBeVisible();
  await edit.getByLabel('Nom').fill('Exercice 2026 (prévisionnel)');
  await edit.getByRole('button', { name: 'Enregistrer' }).click();
  await expect(edit).toHaveCount(0);
  await expect(yearSwitcher(page).locator('option:checked')).toHaveText('Exercice 2026 (prévisionnel)');

  const undo = page.getByRole('banner').getByRole('button', { name: 'Annuler' });
  await expect(undo).toHaveAttribute('title', /^Annuler : Modification de l'exercice Exercice 2026/);
  await undo.click();
  await expect(page.getByRole('status').filter({ hasText: "Annulé : Modification de l'exercice Exercice 2026" })).toBeVisible();
  await expect(yearSwitcher(page).locator('option:checked')).toHaveText('Exercice 2026');
  await expect(row2026).toBeVisible();
  await shot(page, 'books-annulation');

  await main(page).getByRole('button', { name: "Supprimer l'exercice actif" }).click();
  const confirm = page.getByRole('alertdialog', { name: "Supprimer l'exercice « Exercice 2026 » ?" });
  await expect(confirm).toContainText('Irréversible.');
  await confirm.getByRole('button', { name: 'Supprimer' }).click();
  await expect(confirm).toHaveCount(0);
  await expect(yearSwitcher(page).locator('option')).toHaveCount(1);
  await expect(yearSwitcher(page).locator('option:checked')).toHaveText('Exercice 2025');
  await expect(title(page)).toHaveText('Exercices · 1 exercice');

  // The last year cannot go: said at once, with no confirmation first.
  await main(page).getByRole('button', { name: "Supprimer l'exercice actif" }).click();
  const refused = page.getByRole('alertdialog', { name: 'Suppression impossible' });
  await expect(refused).toContainText('Impossible de supprimer le dernier exercice.');
  await expect(page.getByRole('alertdialog', { name: /^Supprimer l'exercice/ })).toHaveCount(0);
  await shot(page, 'books-dernier-exercice');
  await refused.getByRole('button', { name: 'Fermer' }).click();
  await expect(title(page)).toHaveText('Exercices · 1 exercice');
});

test('the modification log checks out intact', async ({ page }) => {
  await open(page, 'Historique');
  await expect(title(page)).toHaveText(/^Historique · /);
  await main(page).getByRole('button', { name: "Vérifier l'historique" }).click();
  await expect(page.getByText('Historique intègre')).toBeVisible();
  await expect(page.locator('.log-check--ok')).toBeVisible();

  // The April rent is found by its label, at its creation and at its validation; the validation opens on its
  // before and after. Entries are named by date, label and amount, never by key.
  await main(page).getByLabel("Filtrer l'historique").fill('loyer avril');
  const all = main(page).locator('tr.log-table__row');
  await expect(all).toHaveCount(2);
  await expect(all).not.toContainText(['::', '::']);
  const rows = all.filter({ has: page.locator('.badge', { hasText: 'Modification' }) });
  await expect(rows).toHaveCount(1);
  await expect(rows).toContainText("L'OD du 01/04/2025 « Loyer avril — M. Durand » (950,00\u00a0€)");
  await rows.getByRole('button', { name: /^Avant \/ après/ }).click();
  const detail = main(page).locator('tr.log-table__detail');
  await expect(detail.locator('.log-compare__side').first()).toContainText('Brouillon');
  await expect(detail.locator('.log-compare__side').last()).toContainText('Validée');
  await expect(detail.locator('.log-compare__side').last()).toContainText('752000');
  await shot(page, 'books-historique');
});
