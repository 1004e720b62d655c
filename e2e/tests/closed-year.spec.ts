import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import type { Page } from '@playwright/test';
import { expect, startCorvanel, test, type Corvanel, type StopCorvanel } from './server';

const shots = resolve(__dirname, '../screenshots');
mkdirSync(shots, { recursive: true });

interface Year {
  id: string;
  fiscalYearStart: string;
  fiscalYearEnd: string;
}

const frDate = (iso: string) => iso.split('-').reverse().join('/');
const sqlText = (s: string) => `'${s.replace(/'/g, "''")}'`;

// A closing is not in the interface yet: the year is locked in the stored books, the way a closing leaves them.
function lockYear(dataDir: string, companyId: string, key: string, year: Year) {
  const closed = JSON.stringify({
    closedAt: `${Number(key) + 1}-01-15T09:00:00.000Z`,
    fiscalYearStart: year.fiscalYearStart,
    fiscalYearEnd: year.fiscalYearEnd,
    exerciceId: year.id,
  });
  // Each company has its own row in the device store.
  const row = sqlText(`corvanel:societe:${companyId}`);
  const path = `$.closedExercises.${JSON.stringify(key)}`;
  const sql = `UPDATE kv SET value = json_set(value, ${sqlText(path)}, json(${sqlText(closed)})) WHERE key = ${row};`;
  execFileSync('sqlite3', [join(dataDir, 'corvanel.db'), sql]);
  const check = `SELECT json_extract(value, ${sqlText(path + '.exerciceId')}) FROM kv WHERE key = ${row};`;
  expect(execFileSync('sqlite3', [join(dataDir, 'corvanel.db'), check]).toString().trim()).toBe(year.id);
}

async function api(page: Page, server: Corvanel, method: 'GET' | 'POST', path: string, data?: unknown) {
  const res = await page.request.fetch(`${server.origin}/api${path}`, {
    method,
    data: method === 'POST' ? (data ?? {}) : undefined,
    headers: method === 'POST' ? { Origin: server.origin } : {},
  });
  expect(res.ok(), await res.text()).toBe(true);
  return res.json();
}

let stop: StopCorvanel | undefined;

test.afterAll(async () => {
  await stop?.();
});

test('an OD of a closed year is corrected by an OD in the next open year', async ({ page }) => {
  test.setTimeout(120_000);
  let server: Corvanel;
  ({ info: server, stop } = await startCorvanel());
  const dataDir = server.dataDir;

  await page.goto(server.url);
  await expect(page.getByRole('navigation', { name: 'Navigation principale' })).toBeVisible();
  const { id } = await api(page, server, 'POST', '/companies', { denomination: 'SCI Clôture' });
  const [first] = (await api(page, server, 'GET', `/companies/${id}/years`)).years as Year[];
  await api(page, server, 'POST', `/companies/${id}/years`);
  const years = (await api(page, server, 'GET', `/companies/${id}/years`)).years as Year[];
  expect(years).toHaveLength(2);
  const key = first.fiscalYearEnd.slice(0, 4);
  const next = years[1];

  // A company without a bank account has no statement to show yet.
  await page.getByRole('link', { name: 'Banque' }).click();
  await expect(page.getByRole('heading', { name: 'Déposez ici votre premier relevé bancaire' })).toBeVisible();

  // An OD typed at the end of the first year, while it is still open.
  await page.getByRole('link', { name: 'Écritures manuelles' }).click();
  await page.getByRole('button', { name: 'Nouvelle OD' }).click();
  const editor = page.getByRole('region', { name: 'Nouvelle OD' });
  await editor.getByLabel('Date').fill(frDate(first.fiscalYearEnd));
  await editor.getByLabel('Libellé', { exact: true }).fill('Provision honoraires');
  await editor.getByRole('combobox', { name: 'Compte, ligne 1' }).fill('6228');
  await page.keyboard.press('Tab');
  await editor.getByLabel('Débit, ligne 1').fill('500');
  await editor.getByRole('combobox', { name: 'Compte, ligne 2' }).fill('401');
  await page.keyboard.press('Tab');
  await editor.getByLabel('Crédit, ligne 2').fill('500');
  await editor.getByRole('button', { name: 'Enregistrer' }).click();
  await expect(page).toHaveURL(/#\/od\?id=od_/);
  const odId = new URL(page.url()).hash.split('id=')[1];

  await stop!({ keepData: true });
  lockYear(dataDir, id, key, first);
  ({ info: server, stop } = await startCorvanel(dataDir));

  await page.goto(server.url);
  await expect(page.getByRole('navigation', { name: 'Navigation principale' })).toBeVisible();
  await page.goto(`${server.origin}/#/od?id=${odId}`);
  const od = page.getByRole('region', { name: `OD du ${frDate(first.fiscalYearEnd)}` });
  await od.getByLabel('Libellé', { exact: true }).fill('Provision honoraires (révisée)');
  await od.getByRole('button', { name: 'Enregistrer' }).click();

  const refusal = page.getByRole('alertdialog', { name: `Exercice ${key} clôturé` });
  await expect(refusal).toContainText(
    "Modification : cette OD appartient à un exercice clôturé. Sa correction se passe dans l'exercice ouvert, liée à elle.",
  );
  await page.screenshot({ path: `${shots}/closed-year-refus.png`, animations: 'disabled' });
  await refusal.getByRole('button', { name: "Corriger dans l'exercice ouvert" }).click();

  await expect(page).toHaveURL(/#\/od\?id=corr_/);
  const correction = page.getByRole('region', { name: `OD du ${frDate(next.fiscalYearStart)}` });
  await expect(correction.getByLabel('Libellé', { exact: true })).toHaveValue(
    `Correction de « Provision honoraires » du ${frDate(first.fiscalYearEnd)}`,
  );
  await expect(correction.getByText('Correction', { exact: true })).toBeVisible();
  // The lines of the closed OD come back reversed, ready to be completed.
  await expect(correction.getByRole('combobox', { name: 'Compte, ligne 1' })).toHaveValue(/^6228/);
  await expect(correction.getByLabel('Crédit, ligne 1')).toHaveValue('500,00');
  await page.screenshot({ path: `${shots}/closed-year-correction.png`, animations: 'disabled' });

  // The closed OD itself is unchanged.
  const list = page.getByRole('region', { name: 'Liste des OD' });
  await expect(list.getByRole('button', { name: 'Provision honoraires', exact: true })).toBeVisible();

  // The undo and the history name the ODs by date, label and amount, never by their ids.
  const closedOd = `l'OD du ${frDate(first.fiscalYearEnd)} « Provision honoraires » (500,00\u00a0€)`;
  await expect(page.getByRole('button', { name: /^Annuler/ }).first()).toHaveAttribute(
    'title',
    new RegExp(`^Annuler : Correction dans l'exercice ouvert de ${closedOd.replace(/[()]/g, '\\$&')}`),
  );
  await page.getByRole('link', { name: 'Historique' }).click();
  const log = page.getByRole('region', { name: 'Modifications' });
  await expect(log).toContainText(`L'OD du ${frDate(next.fiscalYearStart)} « Correction de « Provision honoraires » du ${frDate(first.fiscalYearEnd)} »`);
  await expect(log).toContainText(`L'OD du ${frDate(first.fiscalYearEnd)} « Provision honoraires » (500,00\u00a0€)`);
  await expect(log).not.toContainText('corr_');
  await expect(log).not.toContainText(odId);
  await page.screenshot({ path: `${shots}/closed-year-historique.png`, animations: 'disabled' });
});
