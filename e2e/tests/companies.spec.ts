import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Page } from '@playwright/test';
import { expect, startCorvanel, test, type Corvanel } from './server';

const shots = resolve(__dirname, '../screenshots');
mkdirSync(shots, { recursive: true });

// The tests of this file build on one another, on a server of their own that starts empty.
test.describe.configure({ mode: 'serial' });

let server: Corvanel;
let stop: () => Promise<void>;

test.beforeAll(async () => {
  ({ info: server, stop } = await startCorvanel());
});

test.afterAll(async () => {
  await stop?.();
});

const COMPANIES = [
  {
    name: 'SCI Horizon',
    regime: "SCI à l'IS",
    description: "Société civile immobilière à l'impôt sur les sociétés.",
    modes: false,
  },
  {
    name: 'Atelier Brume',
    regime: "Société commerciale à l'IS (SAS/SARL)",
    description: 'Activité commerciale/freelance à l',
    modes: false,
    forme: 'SARL',
  },
  {
    name: 'Studio Vauban',
    regime: 'LMNP au réel (BIC)',
    description: 'Loueur meublé non professionnel, personne physique.',
    modes: true,
  },
  {
    name: 'SCI Les Acacias',
    regime: "SCI à l'IR (revenus fonciers)",
    description: 'Société civile immobilière translucide (art. 8 CGI).',
    modes: false,
  },
  {
    name: 'Appartement Rivoli',
    regime: 'Location nue en direct (revenus fonciers)',
    description: 'Personne physique propriétaire en direct, hors société.',
    modes: true,
  },
];

async function open(page: Page, hash = '') {
  await page.goto(server.url);
  await expect(page.getByRole('navigation', { name: 'Navigation principale' })).toBeVisible();
  if (hash) await page.goto(`${server.origin}/${hash}`);
}

const companySwitcher = (page: Page) => page.getByLabel('Société', { exact: true });

async function chooseCompany(page: Page, name: string) {
  const switched = page.waitForResponse((r) => r.url().endsWith('/api/companies/active') && r.request().method() === 'PUT');
  await companySwitcher(page).selectOption({ label: name });
  expect((await switched).ok()).toBe(true);
  await expect(companySwitcher(page).locator('option:checked')).toHaveText(name);
}

test('the first run creates a company of each type of accounting', async ({ page }) => {
  test.setTimeout(120_000);
  await open(page);
  await expect(page.getByRole('heading', { name: 'Bienvenue dans corvanel' })).toBeVisible();
  await expect(page.getByText("Une SCI fictive avec une année d'écritures")).toBeVisible();
  await page.screenshot({ path: `${shots}/companies-first-run.png`, fullPage: true, animations: 'disabled' });

  for (const [i, c] of COMPANIES.entries()) {
    // The first company comes from the first-run screen, the others from the switcher's dialog.
    const form = i === 0 ? page.getByRole('form', { name: 'Créer une société' }) : page.getByRole('dialog', { name: 'Nouvelle société' });
    if (i > 0) await page.getByRole('button', { name: 'Nouvelle société…' }).click();
    await form.getByLabel('Dénomination').fill(c.name);
    const radio = form.getByRole('radio', { name: c.regime, exact: true });
    await radio.check();
    await expect(radio).toHaveAccessibleDescription(new RegExp('^' + c.description.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')));
    const modes = form.getByRole('group', { name: "Mode d'imposition" });
    if (c.modes) {
      await expect(modes.getByRole('radio', { name: 'Micro' })).toBeVisible();
      await expect(modes.getByRole('radio', { name: 'Réel' })).toBeVisible();
      await modes.getByRole('radio', { name: 'Réel' }).check();
    } else {
      await expect(modes).toHaveCount(0);
    }
    if (c.forme) await form.getByLabel('Forme juridique').selectOption(c.forme);
    if (i === 2) {
      await form.getByText('Identité (facultatif)').click();
      await form.getByLabel('SIREN').fill('912 345 678');
      await page.screenshot({ path: `${shots}/companies-creation-form.png`, animations: 'disabled' });
    }
    await form.getByRole('button', { name: 'Créer la société' }).click();

    await expect(page).toHaveURL(/#\/societe$/);
    await expect(page.getByRole('heading', { level: 1 })).toHaveText(`Société · ${c.name}`);
    await expect(companySwitcher(page).locator('option:checked')).toHaveText(c.name);
    await expect(page.getByText(c.regime, { exact: true })).toBeVisible();
    if (c.forme) await expect(page.getByLabel('Forme juridique')).toHaveValue(c.forme);
    if (c.modes) await expect(page.getByText("Mode d'imposition")).toBeVisible();
    if (i === 0) {
      // The only company cannot be deleted: said at once, before any confirmation word is asked.
      await page.getByRole('button', { name: 'Supprimer la société…' }).click();
      const refused = page.getByRole('alertdialog', { name: 'Impossible de supprimer' });
      await expect(refused).toContainText("Vous ne pouvez pas supprimer la dernière société. Créez-en une autre d'abord.");
      await expect(page.getByRole('alertdialog', { name: /^Supprimer « / })).toHaveCount(0);
      await page.screenshot({ path: `${shots}/companies-derniere-societe.png`, animations: 'disabled' });
      await refused.getByRole('button', { name: 'Fermer' }).click();
    }
  }
  await expect(companySwitcher(page).locator('option')).toHaveCount(5);
});

test('each company gets the chart of its type of accounting', async ({ page }) => {
  await open(page, '#/plan-comptable');
  const search = page.getByLabel('Rechercher un compte');
  const row = (num: string) => page.locator(`tr[data-num="${num}"]`);

  await chooseCompany(page, 'Atelier Brume');
  await expect(page.getByRole('heading', { level: 1 })).toHaveText(/^Plan comptable · \d+ comptes$/);
  await search.fill('tva collectee');
  await expect(row('44571')).toContainText('TVA collectée');

  await chooseCompany(page, 'SCI Horizon');
  await search.fill('44571');
  await expect(page.getByText('Aucun compte ne correspond à « 44571 »')).toBeVisible();

  await chooseCompany(page, 'Studio Vauban');
  await search.fill('708');
  await expect(row('708')).toBeVisible();
  await search.fill('');
  await expect(page.locator('tbody tr').nth(100)).toBeVisible();
  await page.screenshot({ path: `${shots}/companies-chart.png`, animations: 'disabled' });
});

test('the company screen renames, guards deletion and saves the identity', async ({ page }) => {
  await open(page);
  await chooseCompany(page, 'SCI Les Acacias');
  await page.getByRole('link', { name: 'Société', exact: true }).click();
  await expect(page.getByRole('heading', { level: 1 })).toHaveText('Société · SCI Les Acacias');

  await page.getByRole('button', { name: 'Renommer la société' }).click();
  const rename = page.getByRole('dialog', { name: 'Renommer la société' });
  await rename.getByLabel('Dénomination').fill('SCI Les Grands Acacias');
  await rename.getByRole('button', { name: 'Renommer' }).click();
  await expect(rename).toHaveCount(0);
  await expect(page.getByRole('heading', { level: 1 })).toHaveText('Société · SCI Les Grands Acacias');
  await expect(companySwitcher(page).locator('option:checked')).toHaveText('SCI Les Grands Acacias');

  await page.getByRole('button', { name: 'Supprimer la société…' }).click();
  const confirm = page.getByRole('alertdialog', { name: 'Supprimer « SCI Les Grands Acacias » ?' });
  const remove = confirm.getByRole('button', { name: 'Supprimer', exact: true });
  await expect(remove).toBeDisabled();
  await confirm.getByLabel('Pour confirmer, tapez SUPPRIMER').fill('supprimer');
  await expect(remove).toBeDisabled();
  await confirm.getByLabel('Pour confirmer, tapez SUPPRIMER').fill('SUPPRIMER');
  await expect(remove).toBeEnabled();
  await confirm.getByRole('button', { name: 'Annuler' }).click();
  await expect(confirm).toHaveCount(0);

  await page.getByLabel('SIREN').fill('123456789');
  await page.getByLabel('Gérants').fill('Jeanne Roux, Paul Roux');
  await page.getByLabel('Date de création').fill('12/03/2019');
  await page.getByRole('button', { name: 'Enregistrer' }).click();
  await expect(page.getByText('Identité enregistrée.')).toBeVisible();
  await page.reload();
  await expect(page.getByLabel('SIREN')).toHaveValue('123456789');
  await expect(page.getByLabel('Gérants')).toHaveValue('Jeanne Roux, Paul Roux');
  await expect(page.getByLabel('Date de création')).toHaveValue('12/03/2019');
  await expect(companySwitcher(page).locator('option')).toHaveCount(5);
  await page.screenshot({ path: `${shots}/companies-societe.png`, animations: 'disabled' });
  await page.locator('main').evaluate((el) => el.scrollTo(0, el.scrollHeight));
  await page.screenshot({ path: `${shots}/companies-societe-suite.png`, animations: 'disabled' });
});

test('the company screen offers only what exists for an SCI and says what a new closing day does', async ({ page }) => {
  await open(page);
  await chooseCompany(page, 'SCI Horizon');
  await page.getByRole('link', { name: 'Société', exact: true }).click();
  await expect(page.getByRole('heading', { level: 1 })).toHaveText('Société · SCI Horizon');
  // No screen for leases, VAT or sales yet: nothing promises them, no sales tool for a landlord.
  const main = page.locator('main');
  await expect(main.getByRole('heading', { name: 'Identité' })).toBeVisible();
  await expect(main.getByRole('heading', { name: 'Modules optionnels' })).toHaveCount(0);
  await expect(main.getByRole('heading', { name: 'Extensions' })).toHaveCount(0);
  await expect(main.getByRole('switch')).toHaveCount(0);
  for (const promise of ['onglet TVA', 'e-commerce', 'quittances']) await expect(main.getByText(promise)).toHaveCount(0);

  const closing = page.getByLabel('Date de clôture (JJ/MM)');
  await expect(closing).toHaveValue('31/12');
  await expect(closing).toHaveAccessibleDescription('');
  await closing.fill('30/06');
  await expect(closing).toHaveAccessibleDescription(
    /^L'exercice « .+ » garde ses dates : il se clôt toujours le 31\/12\/\d{4}, et l'exercice suivant commencera le lendemain pour 12 mois\. Pour le clore au 30\/06, modifiez ses dates sur l'écran Exercices\.$/,
  );
  await closing.press('Enter');
  await expect(page.getByText('Identité enregistrée.')).toBeVisible();
  await page.reload();
  await expect(closing).toHaveValue('30/06');
  await expect(page.getByText('garde ses dates : il se clôt toujours le 31/12/')).toBeVisible();
  await page.screenshot({ path: `${shots}/companies-societe-sci.png`, animations: 'disabled' });
});

test('accounts are added, renamed and removed unless used', async ({ page }) => {
  await open(page, '#/plan-comptable');
  await chooseCompany(page, 'SCI Horizon');
  const heading = page.getByRole('heading', { level: 1 });
  await expect(heading).toHaveText(/comptes$/);
  const before = Number((await heading.textContent())!.match(/(\d+) comptes/)![1]);

  await page.getByLabel('N°').fill('471500');
  await page.getByLabel('Libellé', { exact: true }).fill('Compte d’attente travaux');
  await page.getByRole('button', { name: 'Ajouter' }).click();
  const row = page.locator('tr[data-num="471500"]');
  await expect(row).toContainText('Compte d’attente travaux');
  await expect(heading).toHaveText(`Plan comptable · ${before + 1} comptes`);

  await row.getByRole('button', { name: 'Renommer le compte 471500' }).click();
  await row.getByLabel('Libellé du compte 471500').fill('Compte d’attente chantier');
  await row.getByLabel('Libellé du compte 471500').press('Enter');
  await expect(row).toContainText('Compte d’attente chantier');

  await row.getByRole('button', { name: 'Retirer le compte 471500' }).click();
  const confirm = page.getByRole('alertdialog', { name: 'Retirer le compte 471500 du plan comptable ?' });
  await confirm.getByRole('button', { name: 'Retirer' }).click();
  await expect(row).toHaveCount(0);
  await expect(heading).toHaveText(`Plan comptable · ${before} comptes`);
});

test('the demonstration company opens and keeps its used accounts', async ({ page }) => {
  await open(page);
  await page.getByRole('button', { name: 'Ouvrir la société de démonstration' }).click();
  await expect(page.getByRole('heading', { name: 'SCI Les Tilleuls (démonstration)' })).toBeVisible();
  await expect(companySwitcher(page).locator('option:checked')).toHaveText('SCI Les Tilleuls (démonstration)');
  await expect(page.getByLabel('Exercice', { exact: true }).locator('option:checked')).toHaveText('Exercice 2025');
  await expect(page.getByText('du 01/01/2025 au 31/12/2025')).toBeVisible();
  await page.screenshot({ path: `${shots}/companies-demo.png`, fullPage: true, animations: 'disabled' });

  await page.getByRole('link', { name: /Plan comptable/ }).first().click();
  const row = page.locator('tr[data-num="706"]');
  await expect(row).toContainText('Utilisé');
  // A used account is refused at once, with what refers to it; nothing is confirmed first.
  await row.getByRole('button', { name: 'Retirer le compte 706' }).click();
  const refusal = page.getByRole('alertdialog', { name: 'Compte utilisé' });
  await expect(refusal).toContainText(/Le compte 706 est utilisé \(\d+ lignes d'écriture.*\) : il reste au plan comptable/);
  await expect(page.getByRole('alertdialog', { name: 'Retirer le compte 706 du plan comptable ?' })).toHaveCount(0);
  await page.screenshot({ path: `${shots}/companies-refus.png`, animations: 'disabled' });
  await refusal.getByRole('button', { name: 'Fermer' }).click();
  await expect(page.getByRole('alertdialog')).toHaveCount(0);
  await expect(row).toBeVisible();
});
