import { mkdirSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Page } from '@playwright/test';
import { expect, startCorvanel, test, type Corvanel, type StopCorvanel } from './server';

const shots = resolve(__dirname, '../screenshots');
mkdirSync(shots, { recursive: true });
const fixtures = resolve(__dirname, '../../tests/import/fixtures');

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

const shot = (name: string) => page.screenshot({ path: `${shots}/${name}.png`, animations: 'disabled' });
const entries = () => page.locator('tbody.journal-book__entry');
const entry = (number: string) => entries().filter({ has: page.locator('tr.journal-book__head', { hasText: number }) });
const count = () => page.locator('.journal-book .card-toolbar [role="status"]');
// The number of the entry seen just under the table's heading.
const topEntry = () =>
  page.locator('.journal-book__scroll').evaluate((el) => {
    const r = el.getBoundingClientRect();
    const seen = document.elementFromPoint(r.left + 150, r.top + 40)?.closest('tbody');
    return Number(/BQ(\d+)/.exec(seen?.querySelector('.journal-book__head')?.textContent ?? '')?.[1] ?? NaN);
  });

test('the journal numbers the checked entries and filters them by journal', async () => {
  await page.getByRole('link', { name: 'Journal', exact: true }).click();
  await expect(page.getByRole('heading', { level: 1 })).toHaveText('Journal · Exercice 2025');
  const first = entry('BQ000001');
  await expect(first.locator('tr.journal-book__head td').first()).toHaveText(/^\d\d\/\d\d\/2025$/);
  await expect(first.locator('tr.journal-book__head')).toContainText('Banque');
  await expect(first.locator('tr.journal-book__line')).not.toHaveCount(0);
  await expect(first.locator('tr.journal-book__total')).toContainText('Total BQ000001');
  const exportLink = page.getByRole('link', { name: 'Exporter journal.csv' });
  await expect(exportLink).toHaveAttribute('href', /^\/api\/companies\/[^/]+\/exports\/journal\.csv(\?|$)/);
  await shot('journal');

  // Only what is in view is rendered; the end of the journal is reached by scrolling.
  const total = Number((await count().innerText()).replace(/\D/g, ''));
  expect(total).toBeGreaterThan(20);
  expect(await entries().count()).toBeLessThan(total);
  await page.locator('.journal-book__scroll').evaluate((el) => (el.scrollTop = el.scrollHeight));
  await expect(entry(`BQ${String(total).padStart(6, '0')}`)).toBeVisible();

  // A checked OD, typed through the API.
  const ws = await (await page.request.get(`${server.origin}/api/workspace`)).json();
  const base = `${server.origin}/api/companies/${ws.activeSessionId}/ods`;
  const headers = { Origin: server.origin };
  const created = await page.request.post(base, {
    headers,
    data: {
      date: '2025-06-30',
      label: 'Honoraires du syndic — juin',
      pieceRef: 'S-2025-06',
      journal: 'OD',
      lines: [
        { account: '6226', debit: 480, credit: 0 },
        { account: '401', debit: 0, credit: 480 },
      ],
    },
  });
  expect(created.ok(), await created.text()).toBe(true);
  const odId = (await created.json()).id as string;
  const checked = await page.request.post(`${base}/${odId}/validation`, { headers, data: { validated: true } });
  expect(checked.ok(), await checked.text()).toBe(true);

  await page.getByRole('radiogroup', { name: 'Journal affiché' }).getByText('Opérations Diverses', { exact: true }).click();
  await expect(count()).toHaveText('1 écriture');
  const od = entry('OD000001');
  await expect(od.locator('tr.journal-book__head')).toContainText('30/06/2025');
  await expect(od.locator('tr.journal-book__head')).toContainText('Honoraires du syndic — juin');
  await expect(od.locator('tr.journal-book__line')).toHaveCount(2);
  await expect(od.locator('tr.journal-book__total')).toContainText('480,00');
  await expect(entries()).toHaveCount(1);
  await shot('journal-od');

  // The search runs on the server: by account among others.
  await page.getByRole('radiogroup', { name: 'Journal affiché' }).getByText('Tous', { exact: true }).click();
  // (The bank entries of the syndic read as their bank lines, "FONCIA SYNDIC…": the OD's own words find it alone.)
  await page.getByLabel('Rechercher une écriture').fill('du syndic');
  await expect(count()).toHaveText('1 écriture');
  await expect(entries()).toHaveCount(1);

  // The OD's number opens it.
  await od.getByRole('link', { name: 'OD000001' }).click();
  await expect(page).toHaveURL(new RegExp(`#/od\\?id=${odId}$`));
  await expect(page.getByRole('region', { name: 'OD du 30/06/2025' })).toBeVisible();
});

test('an electronic invoice becomes a draft OD, opened to be completed', async () => {
  await page.getByRole('link', { name: 'Écritures manuelles' }).click();
  await page.getByLabel('Facture électronique à importer').setInputFiles(resolve(fixtures, 'minimal.xml'));
  await expect(page).toHaveURL(/#\/od\?id=/);
  const editor = page.getByRole('region', { name: 'OD du 14/03/2025' });
  await expect(editor.getByText('Brouillon', { exact: true })).toBeVisible();
  await expect(editor.getByLabel('Libellé', { exact: true })).toHaveValue('Facture F-2025-0042 — Papeterie Martin & Fils');
  await expect(editor.getByLabel('Pièce')).toHaveValue('F-2025-0042');
  // The expense account is the user's to choose.
  await expect(editor.getByRole('combobox', { name: 'Compte, ligne 1' })).toHaveValue('');
  await expect(editor.getByRole('combobox', { name: 'Compte, ligne 3' })).toHaveValue('401 Fournisseurs');
  await expect(page.getByRole('status').filter({ hasText: 'Facture F-2025-0042 importée : complétez le compte de charge, puis contrôlez.' })).toBeVisible();
  await expect(page.getByRole('region', { name: 'Liste des OD' }).locator('tbody tr', { hasText: 'F-2025-0042' })).toHaveCount(1);
  await shot('facture-importee');

  // The server's refusal goes to the refusal dialog.
  await page.getByLabel('Facture électronique à importer').setInputFiles(resolve(fixtures, 'hostile_xxe.xml'));
  const refusal = page.getByRole('alertdialog', { name: 'Import de « hostile_xxe.xml »' });
  await expect(refusal).toContainText('déclare une DTD');
  await refusal.getByRole('button', { name: 'Fermer' }).click();
  await expect(refusal).toHaveCount(0);

  // A credit note dropped on the list of ODs.
  const list = page.getByRole('region', { name: 'Liste des OD' });
  const dataTransfer = await page.evaluateHandle((xml) => {
    const dt = new DataTransfer();
    dt.items.add(new File([xml], 'avoir.xml', { type: 'application/xml' }));
    return dt;
  }, readFileSync(resolve(fixtures, 'credit_note_381.xml'), 'utf8'));
  await list.dispatchEvent('dragenter', { dataTransfer });
  await expect(list.getByText('Déposez la facture (XML ou PDF Factur-X)')).toBeVisible();
  await shot('facture-depot');
  await list.dispatchEvent('drop', { dataTransfer });
  await expect(page.getByRole('region', { name: 'OD du 02/04/2025' })).toBeVisible();
  await expect(page.getByRole('status').filter({ hasText: 'Avoir AV-2025-003 importé : complétez le compte de charge, puis contrôlez.' })).toBeVisible();
  await expect(list.getByText('Déposez la facture (XML ou PDF Factur-X)')).toHaveCount(0);
});

test('the journal stays light with 100 000 entries', async () => {
  // The server's answers are made up here, entries of two to five lines.
  const TOTAL = 100_000;
  const requested: number[] = [];
  await page.route(/\/api\/companies\/[^/]+\/journal\?/, (route) => {
    const url = new URL(route.request().url());
    const offset = Number(url.searchParams.get('offset'));
    const limit = Number(url.searchParams.get('limit'));
    requested.push(offset);
    const made = Array.from({ length: Math.max(0, Math.min(limit, TOTAL - offset)) }, (_, k) => {
      const i = offset + k;
      const lines = Array.from({ length: 2 + (i % 4) }, (_, n) => ({ account: n === 0 ? '512000' : '6226', lib: 'Ligne', debit: n === 0 ? 0 : 10, credit: n === 0 ? 10 * (1 + (i % 4)) : 0 }));
      return { date: '2025-05-01', journalCode: 'BQ', journal: 'Banque', number: `BQ${String(i + 1).padStart(6, '0')}`, label: `Écriture ${i + 1}`, key: `k${i}`, lines, debit: 10, credit: 10 };
    });
    void route.fulfill({ json: { ok: true, total: TOTAL, offset, entries: made, window: { id: 'x', start: '2025-01-01', end: '2025-12-31' } } });
  });
  await page.getByRole('link', { name: 'Journal', exact: true }).click();
  await expect(count()).toHaveText('100 000 écritures');
  await expect(entry('BQ000001')).toBeVisible();

  // Half way down: the entries there are read, the ones before are not.
  const scroller = page.locator('.journal-book__scroll');
  await scroller.evaluate((el) => (el.scrollTop = el.scrollHeight / 2));
  await expect.poll(topEntry).toBeGreaterThan(45_000);
  const middle = await topEntry();
  expect(middle).toBeLessThan(55_000);
  expect(requested.filter((o) => o > 0 && o < 40_000)).toEqual([]);
  expect(await entries().count()).toBeLessThan(40);
  await shot('journal-100000');

  // Scrolling on from there keeps the entries in order, without a jump.
  await scroller.evaluate((el) => (el.scrollTop += 300));
  await expect.poll(topEntry).toBeGreaterThan(middle);
  expect(await topEntry()).toBeLessThan(middle + 5);

  await scroller.evaluate((el) => (el.scrollTop = el.scrollHeight));
  await expect(entry('BQ100000')).toBeVisible();
  await page.unroute(/\/api\/companies\/[^/]+\/journal\?/);
});
