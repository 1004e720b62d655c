import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Page } from '@playwright/test';
import { expect, startCorvanel, test, type Corvanel, type StopCorvanel } from './server';

const shots = resolve(__dirname, '../screenshots');
mkdirSync(shots, { recursive: true });

// The bank screen walked with the keyboard alone, on the demonstration company.
test.describe.configure({ mode: 'serial' });

let server: Corvanel;
let stop: StopCorvanel;
let page: Page;

test.beforeAll(async ({ browser }) => {
  ({ info: server, stop } = await startCorvanel());
  // A short window: far fewer rows are drawn than the year holds.
  page = await browser.newPage({ viewport: { width: 1440, height: 520 } });
  await page.goto(server.url);
  await page.getByRole('button', { name: 'Ouvrir la société de démonstration' }).first().click();
  await expect(page.getByRole('heading', { name: 'SCI Les Tilleuls (démonstration)' })).toBeVisible();
  await page.getByRole('link', { name: 'Banque' }).click();
  await expect(page.getByRole('heading', { level: 1 })).toHaveText('Banque');
});

test.afterAll(async () => {
  await page?.close();
  await stop?.();
});

const bankRows = () => page.locator('tr.bank-row');
const count = (label: string) => stateTab(label).locator('.state-tabs__count');
const stateTab = (label: string) => page.getByRole('group', { name: 'État' }).getByRole('button', { name: new RegExp(`^${label}`) });

test('the row menu is used from the keyboard: arrows, Home and End move, Enter picks, Escape and Tab close', async () => {
  await expect(bankRows()).toHaveCount(5);
  const button = bankRows().first().getByRole('button', { name: /^Autres actions, ligne du / });
  await button.focus();
  await page.keyboard.press('Enter');
  const menu = page.getByRole('menu');
  await expect(menu).toBeVisible();
  await expect(button).toHaveAttribute('aria-expanded', 'true');
  const items = (await menu.getByRole('menuitem').allTextContents()).filter((t) => t);
  const enabled = await menu.locator('[role="menuitem"]:not([disabled])').allTextContents();
  expect(items).toContain('Historique');
  // The focus is in the menu, on its first item.
  await expect(menu.getByRole('menuitem', { name: enabled[0] })).toBeFocused();
  await page.keyboard.press('ArrowDown');
  await expect(menu.getByRole('menuitem', { name: enabled[1] })).toBeFocused();
  await page.keyboard.press('End');
  await expect(menu.getByRole('menuitem', { name: enabled[enabled.length - 1] })).toBeFocused();
  await page.keyboard.press('ArrowDown');
  await expect(menu.getByRole('menuitem', { name: enabled[0] })).toBeFocused();
  await page.keyboard.press('ArrowUp');
  await expect(menu.getByRole('menuitem', { name: enabled[enabled.length - 1] })).toBeFocused();
  await page.keyboard.press('Home');
  await expect(menu.getByRole('menuitem', { name: enabled[0] })).toBeFocused();
  await page.screenshot({ path: `${shots}/bank-keyboard-menu.png`, animations: 'disabled' });

  // Escape closes and gives the focus back to the button.
  await page.keyboard.press('Escape');
  await expect(menu).toHaveCount(0);
  await expect(button).toBeFocused();
  await expect(button).toHaveAttribute('aria-expanded', 'false');

  // Tab closes and goes on from the button, not out of the page.
  await page.keyboard.press('ArrowDown');
  await expect(menu).toBeVisible();
  await page.keyboard.press('Tab');
  await expect(menu).toHaveCount(0);
  expect(await page.evaluate(() => document.activeElement !== document.body && !!document.activeElement?.closest('main'))).toBe(true);
  await button.focus();

  // ArrowUp opens on the last item; Enter picks it and the focus comes back to the button.
  await page.keyboard.press('ArrowUp');
  await expect(menu.getByRole('menuitem', { name: 'Historique' })).toBeFocused();
  await page.keyboard.press('Enter');
  await expect(menu).toHaveCount(0);
  await expect(page.locator('aside.side-panel')).toBeVisible();
});

test('the header checkbox selects every line of the filter, not only the rows drawn, and the bulk action acts on all of them', async () => {
  await page.keyboard.press('Escape');
  await stateTab('Contrôlées').focus();
  await page.keyboard.press('Enter');
  await expect(stateTab('Contrôlées')).toHaveAttribute('aria-pressed', 'true');
  await expect(count('Contrôlées')).toHaveText(/^\d+$/);
  await expect(bankRows().first()).toBeVisible();
  const checked = Number(await count('Contrôlées').textContent());
  const pending = Number(await count('À traiter').textContent());
  const drawn = await bankRows().count();
  expect(drawn).toBeLessThan(checked);

  const all = page.getByRole('checkbox', { name: `Sélectionner les ${checked} lignes du filtre` });
  await all.focus();
  await page.keyboard.press('Space');
  const bar = page.getByRole('region', { name: 'Sélection' });
  await expect(bar).toContainText(`${checked} lignes sélectionnées : toutes les lignes du filtre`);
  await expect(all).toBeChecked();
  await page.screenshot({ path: `${shots}/bank-keyboard-select-all.png`, animations: 'disabled' });

  // One line left out: the header says the selection is partial, the bar counts one less.
  await bankRows().first().getByRole('checkbox').focus();
  await page.keyboard.press('Space');
  await expect(bar).toContainText(`${checked - 1} lignes sélectionnées`);
  await expect(bar).not.toContainText('toutes les lignes du filtre');
  expect(await all.evaluate((el) => (el as HTMLInputElement).indeterminate)).toBe(true);
  await all.focus();
  await page.keyboard.press('Space');
  await expect(bar).toContainText(`${checked} lignes sélectionnées`);

  await bar.getByRole('button', { name: 'Retirer le contrôle' }).focus();
  await page.keyboard.press('Enter');
  const report = page.getByRole('dialog', { name: 'Retrait du contrôle' });
  await expect(report).toContainText(`${checked} écritures remises à traiter.`);
  await page.keyboard.press('Escape');
  await expect(count('À traiter')).toHaveText(String(pending + checked));
  await expect(count('Contrôlées')).toHaveText('0');
});
