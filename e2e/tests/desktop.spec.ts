import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import { clearShellCalls, setAnswer, shellCalls, withFakeShell } from './fake-shell';
import { expect, startCorvanel, test, type Corvanel, type StopCorvanel } from './server';

const shots = resolve(__dirname, '../screenshots');
mkdirSync(shots, { recursive: true });

const SAVED = '/home/alice/Sauvegardes/corvanel.json';

// A server of its own: these tests open the demonstration, which the shared one must not see afterwards.
let corvanel: Corvanel;
let stop: StopCorvanel | undefined;
test.beforeAll(async () => {
  ({ info: corvanel, stop } = await startCorvanel());
});
test.afterAll(async () => {
  await stop?.();
});

test('inside the desktop program an export goes where the save dialog says, or nowhere when it is cancelled', async ({ page }) => {
  await withFakeShell(page, { choisir_fichier: SAVED });
  await page.goto(corvanel.url);
  await page.getByRole('button', { name: 'Ouvrir la société de démonstration' }).click();
  await expect(page.getByRole('heading', { name: 'SCI Les Tilleuls (démonstration)' })).toBeVisible();
  // Through the navigation, as a user goes there: loading the address again raced the page's own move to
  // Accueil once the demonstration opened, and sometimes landed there.
  await page.getByRole('link', { name: 'Société', exact: true }).click();
  await expect(page.getByRole('heading', { level: 1 })).toHaveText('Société · SCI Les Tilleuls (démonstration)');
  await clearShellCalls(page);

  await page.getByRole('button', { name: 'Exporter en JSON…' }).click();
  const dialog = page.getByRole('dialog', { name: 'Exporter en JSON' });
  await dialog.getByRole('button', { name: 'Télécharger' }).click();
  await expect(page.getByText(`Fichier enregistré : ${SAVED}`)).toBeVisible();
  await expect(dialog).toHaveCount(0);
  await page.screenshot({ path: resolve(shots, 'desktop-export-enregistre.png') });
  const calls = await shellCalls(page);
  expect(calls.map(([cmd]) => cmd)).toEqual(['choisir_fichier', 'allow_export_file', 'ecrire_fichier']);
  // The dialog suggests the server's own file name; the program fetches the same address itself.
  expect(String(calls[0][1]?.nom)).toMatch(/\.json$/);
  expect(calls[0][1]?.nom).not.toBe('corvanel.json');
  expect(calls[1][1]).toEqual({ path: SAVED });
  expect(calls[2][1]).toMatchObject({ chemin: SAVED });
  expect(String(calls[2][1]?.url)).toMatch(/^\/api\/export\.json\?company=/);

  // Cancelled: the export dialog stays, nothing is written nor confirmed.
  await clearShellCalls(page);
  await setAnswer(page, 'choisir_fichier', null);
  await page.getByRole('button', { name: 'Exporter en JSON…' }).click();
  await dialog.getByRole('button', { name: 'Télécharger' }).click();
  await expect.poll(async () => (await shellCalls(page)).map(([cmd]) => cmd)).toEqual(['choisir_fichier']);
  await expect(dialog).toBeVisible();
  await expect(page.getByText('Fichier enregistré', { exact: false })).toHaveCount(0);

  // A file the program could not write is said, under the export's title.
  await dialog.getByRole('button', { name: 'Annuler' }).click();
  await setAnswer(page, 'choisir_fichier', SAVED);
  await setAnswer(page, 'ecrire_fichier', `!Écriture impossible : ${SAVED}`);
  await page.getByRole('button', { name: 'Exporter en JSON…' }).click();
  await dialog.getByRole('button', { name: 'Télécharger' }).click();
  const refusal = page.getByRole('alertdialog', { name: 'Export impossible' });
  await expect(refusal).toContainText(`Écriture impossible : ${SAVED}`);
});

test('inside the desktop program À propos moves the books to another folder and starts again', async ({ page }) => {
  const FOLDER = '/home/alice/Compta 2026';
  await withFakeShell(page, { choisir_dossier: FOLDER });
  await page.goto(corvanel.url);
  await page.goto(`${corvanel.origin}/#/a-propos`);
  await expect(page.getByLabel('Dossier de données')).toHaveValue(corvanel.dataDir);
  await page.screenshot({ path: resolve(shots, 'desktop-a-propos.png') });
  await clearShellCalls(page);

  const reloaded = page.waitForEvent('load');
  await page.getByRole('button', { name: 'Changer de dossier…' }).click();
  await reloaded;
  expect(await shellCalls(page)).toEqual([
    ['choisir_dossier', null],
    ['allow_justif_dir', { path: FOLDER }],
    ['ouvrir_dossier', { chemin: FOLDER }],
  ]);
  await expect(page.getByLabel('Dossier de données')).toBeVisible();
});
