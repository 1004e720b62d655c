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

// A statement from a bank the program does not know: its account is named "Compte 1" at import.
const YEAR = String(new Date().getFullYear());
const STATEMENT = readFileSync(resolve(__dirname, '../fixtures/releve_bnp_janvier_2026.ofx'), 'utf8')
  .replaceAll('2026', YEAR)
  .replace(/<BANKID>\d+/, '<BANKID>99999')
  .replace(/^.*<(ORG|FID)>.*\n/gm, '');

test.beforeAll(async ({ browser }) => {
  ({ info: server, stop } = await startCorvanel());
  page = await browser.newPage();
  await page.goto(server.url);
  await createFirstCompany(page, 'SCI Le Verger');
});

test.afterAll(async () => {
  await page?.close();
  await stop?.();
});

test('an account named "Compte 1" at import is renamed from the bank screen and its tab follows', async () => {
  await page.getByRole('link', { name: 'Banque' }).click();
  await page.getByLabel('Relevé bancaire à importer').setInputFiles({ name: 'releve.ofx', mimeType: 'application/x-ofx', buffer: Buffer.from(STATEMENT, 'utf8') });
  const naming = page.getByRole('dialog', { name: 'Nommer votre compte bancaire' });
  await expect(naming.getByLabel('Libellé du compte')).toHaveValue('');
  await naming.getByRole('button', { name: 'Créer le compte' }).click();
  const tabs = page.getByRole('group', { name: 'Compte bancaire' });
  await expect(tabs.getByRole('button', { name: /^Compte 1/ })).toHaveAttribute('aria-pressed', 'true');

  await page.getByRole('button', { name: 'Renommer le compte…' }).click();
  const dialog = page.getByRole('dialog', { name: 'Renommer le compte bancaire' });
  const field = dialog.getByLabel('Nom du compte');
  await expect(field).toHaveValue('Compte 1');
  // A blank name is refused with its reason; the account keeps its name.
  await field.fill('   ');
  await field.press('Enter');
  await expect(page.getByText('Le nom du compte ne peut pas être vide.')).toBeVisible();
  await page.screenshot({ path: `${shots}/banque-renommer-compte-refus.png`, animations: 'disabled' });
  const refusal = page.getByRole('alertdialog');
  if (await refusal.count()) await refusal.getByRole('button', { name: 'Fermer' }).click();

  await field.fill('Compte courant Crédit Mutuel');
  await page.screenshot({ path: `${shots}/banque-renommer-compte.png`, animations: 'disabled' });
  await field.press('Enter');
  await expect(dialog).toHaveCount(0);
  await expect(tabs.getByRole('button', { name: /^Compte courant Crédit Mutuel/ })).toHaveAttribute('aria-pressed', 'true');
  await expect(tabs.getByRole('button', { name: /^Compte 1/ })).toHaveCount(0);
  await page.screenshot({ path: `${shots}/banque-compte-renomme.png`, animations: 'disabled' });

  // The name holds after a reload, and the chart's bank account carries it.
  await page.reload();
  await expect(page.getByRole('group', { name: 'Compte bancaire' }).getByRole('button', { name: /^Compte courant Crédit Mutuel/ })).toBeVisible();
  const chart = await page.request.get(`${server.origin}/api/companies/${encodeURIComponent(await activeCompany())}/chart`);
  expect(JSON.stringify(await chart.json())).toContain('Banque - Compte courant Crédit Mutuel');
});

async function activeCompany(): Promise<string> {
  const r = await page.request.get(`${server.origin}/api/workspace`);
  return (await r.json()).activeSessionId;
}
