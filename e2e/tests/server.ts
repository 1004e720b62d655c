import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { expect as baseExpect, test as base, type Page } from '@playwright/test';

export type Corvanel = {
  url: string; // the launch address, with its token
  origin: string;
  port: number;
  token: string;
  dataDir: string;
};

const bin = process.env.CORVANEL_BIN ?? resolve(__dirname, '../../build/debug/corvanel');

export type StopCorvanel = (opts?: { keepData?: boolean }) => Promise<void>;

// Starts `corvanel serve` and reads the address it prints: on a fresh data directory, or on `dataDir` to
// restart over books left by an earlier run (each start prints a new address and token). `stop` removes
// the directory unless asked to keep it for a restart.
export async function startCorvanel(dataDir = mkdtempSync(join(tmpdir(), 'corvanel-e2e-'))): Promise<{ info: Corvanel; stop: StopCorvanel }> {
  const child: ChildProcess = spawn(bin, ['--data', dataDir, '--json', 'serve'], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' },
  });
  let stderr = '';
  child.stderr?.on('data', (d) => (stderr += d.toString()));
  const line = await new Promise<string>((resolveLine, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`corvanel serve did not start: ${stderr}`)), 30_000);
    child.stdout?.on('data', (d) => {
      out += d.toString();
      const nl = out.indexOf('\n');
      if (nl >= 0) {
        clearTimeout(timer);
        resolveLine(out.slice(0, nl));
      }
    });
    child.on('exit', (code) => reject(new Error(`corvanel serve exited (${code}): ${stderr}`)));
  });
  const started = JSON.parse(line) as { url: string; port: number; dataDir: string };
  const url = new URL(started.url);
  const info: Corvanel = {
    url: started.url,
    origin: url.origin,
    port: started.port,
    token: url.searchParams.get('token') ?? '',
    dataDir,
  };
  const stop: StopCorvanel = async ({ keepData = false } = {}) => {
    if (child.exitCode === null) {
      const exited = new Promise((r) => child.once('exit', r));
      child.kill('SIGTERM');
      await exited;
    }
    if (!keepData) rmSync(dataDir, { recursive: true, force: true });
  };
  return { info, stop };
}

// One server per test file: a file's tests share it (they may build on one another), and the next file starts
// on a fresh one even when the same worker runs it.
let current: { file: string; info: Corvanel; stop: StopCorvanel } | null = null;

export const test = base.extend<{ corvanel: Corvanel }, { lastServerStopped: void }>({
  lastServerStopped: [
    async ({}, use) => {
      await use();
      await current?.stop();
      current = null;
    },
    { scope: 'worker', auto: true },
  ],
  corvanel: async ({}, use, testInfo) => {
    if (current?.file !== testInfo.file) {
      await current?.stop();
      current = null;
      const { info, stop } = await startCorvanel();
      current = { file: testInfo.file, info, stop };
    }
    await use(current.info);
  },
});

export { expect } from '@playwright/test';

// The first-run form, as a new user fills it: the company's name, then "Créer la société"; its screen opens.
export async function createFirstCompany(page: Page, name: string): Promise<void> {
  const form = page.getByRole('form', { name: 'Créer une société' });
  await form.getByLabel('Dénomination').fill(name);
  await form.getByRole('button', { name: 'Créer la société' }).click();
  await baseExpect(page.getByRole('heading', { level: 1 })).toHaveText(`Société · ${name}`);
}
