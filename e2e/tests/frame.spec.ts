import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import { expect, test } from './server';

const shots = resolve(__dirname, '../screenshots');
mkdirSync(shots, { recursive: true });

test('the launch address opens the application frame', async ({ page, corvanel }) => {
  await page.goto(corvanel.url);
  // The token leaves the address bar once exchanged for the cookie.
  await expect(page).toHaveURL(`${corvanel.origin}/#/accueil`);
  await expect(page.getByRole('navigation', { name: 'Navigation principale' })).toBeVisible();
  await expect(page.getByText('v1.42.0').first()).toBeVisible();
  await expect(page.getByLabel('Société', { exact: true })).toBeVisible();
  await expect(page.getByLabel('Exercice', { exact: true })).toBeVisible();
  // A fresh data directory opens on the first-run panel.
  await expect(page.getByRole('heading', { name: 'Bienvenue dans corvanel' })).toBeVisible();
  await expect(page.getByRole('button', { name: 'Ouvrir la société de démonstration' })).toBeVisible();
  await page.screenshot({ path: `${shots}/frame-accueil.png`, fullPage: true });

  await page.getByRole('link', { name: 'À propos' }).click();
  await expect(page).toHaveURL(/#\/a-propos$/);
  await expect(page.getByLabel('Dossier de données')).toHaveValue(corvanel.dataDir);
  await expect(page.getByText('Sur cet ordinateur', { exact: true })).toBeVisible();
  await expect(page.getByText('À jour', { exact: true })).toBeVisible();
  await page.screenshot({ path: `${shots}/frame-a-propos.png`, fullPage: true });

  // A reload keeps the screen; the cookie keeps the access.
  await page.reload();
  await expect(page.getByLabel('Dossier de données')).toHaveValue(corvanel.dataDir);
  await expect(page.getByText('Sur cet ordinateur', { exact: true })).toBeVisible();
  await expect(page.getByText('À jour', { exact: true })).toBeVisible();
});

test('a page opened without the launch address is refused access', async ({ browser, corvanel }) => {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(`${corvanel.origin}/`);
  await expect(page.getByText('Accès refusé').first()).toBeVisible();
  await page.screenshot({ path: `${shots}/acces-refuse.png` });
  await context.close();
});
