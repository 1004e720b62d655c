import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { expect, test } from '@playwright/test';
import { startCorvanel } from './server';

const shots = resolve(__dirname, '../screenshots');
mkdirSync(shots, { recursive: true });

test('books that cannot be read open on the problem dialog, keep their copy, and start again', async ({ page }) => {
  const dir = mkdtempSync(join(tmpdir(), 'corvanel-e2e-'));
  // A first start creates the device store; its stored state is then replaced by a text that is not JSON.
  const first = await startCorvanel(dir);
  await first.stop({ keepData: true });
  execFileSync('sqlite3', [join(dir, 'corvanel.db'), "INSERT OR REPLACE INTO kv(key, value) VALUES ('corvanel:state', '{')"]);

  const { info, stop } = await startCorvanel(dir);
  try {
    await page.goto(info.url);
    const dialog = page.getByRole('dialog', { name: "Un problème est survenu à l'ouverture" });
    await expect(dialog).toBeVisible();
    await expect(dialog).toContainText('Le fichier de sauvegarde local était corrompu (JSON invalide).');
    await expect(dialog).toContainText('clé : corvanel:state:corrupt-');
    await page.screenshot({ path: `${shots}/opening-problem.png`, animations: 'disabled' });

    const download = page.waitForEvent('download');
    await dialog.getByRole('button', { name: 'Télécharger la copie conservée' }).click();
    expect((await download).suggestedFilename()).toMatch(/^corvanel-copie-conservee-corvanel_state_corrupt-\d+\.json$/);

    await dialog.getByRole('button', { name: 'Repartir à zéro' }).click();
    await expect(dialog).toBeHidden();
    await expect(page.getByRole('heading', { name: 'Bienvenue dans corvanel' })).toBeVisible();
  } finally {
    await stop();
  }
});
