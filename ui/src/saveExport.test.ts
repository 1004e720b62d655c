import { afterEach, describe, expect, it, vi } from 'vitest';
import { ApiError, onFileSaved, saveExport } from './api';

const PATH = '/api/export.json?company=all';

const theFile = () =>
  new Response('{"sessions":[]}', {
    status: 200,
    headers: { 'Content-Type': 'application/json', 'Content-Disposition': 'attachment; filename="corvanel-2026-03-01.json"' },
  });

/** A desktop program that answers each command from `answers` and records what it was asked. */
function fakeShell(answers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const calls: [string, unknown][] = [];
  window.__CORVANEL_SHELL__ = {
    invoke: async (cmd, args) => {
      calls.push([cmd, args]);
      const answer = answers[cmd];
      if (!answer) throw new Error(`commande inattendue : ${cmd}`);
      return answer((args ?? {}) as Record<string, unknown>);
    },
  };
  return calls;
}

async function failure(p: Promise<unknown>): Promise<ApiError> {
  const err = await p.then(() => null, (e: unknown) => e);
  expect(err).toBeInstanceOf(ApiError);
  return err as ApiError;
}

afterEach(() => {
  delete window.__CORVANEL_SHELL__;
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('saving an export inside the desktop program', () => {
  it("offers the server's file name, then lets the program write the file at the chosen place", async () => {
    const fetch = vi.fn(async (_url: string) => theFile());
    vi.stubGlobal('fetch', fetch);
    const calls = fakeShell({
      choisir_fichier: () => '/home/moi/Documents/sauvegarde.json',
      allow_export_file: () => null,
      ecrire_fichier: () => null,
    });
    const saved: string[] = [];
    const stop = onFileSaved((p) => saved.push(p));
    expect(await saveExport(PATH, 'Export impossible', 'corvanel.json')).toBe('/home/moi/Documents/sauvegarde.json');
    stop();
    expect(calls).toEqual([
      ['choisir_fichier', { nom: 'corvanel-2026-03-01.json' }],
      ['allow_export_file', { path: '/home/moi/Documents/sauvegarde.json' }],
      ['ecrire_fichier', { chemin: '/home/moi/Documents/sauvegarde.json', url: PATH }],
    ]);
    expect(saved).toEqual(['/home/moi/Documents/sauvegarde.json']);
    // The page's look is marked as such, so a cancelled dialog is never counted as a backup.
    expect(fetch.mock.calls.map(([url]) => url)).toEqual([`${PATH}&essai=1`]);
  });

  it('does nothing more when the save dialog is cancelled', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => theFile()));
    const calls = fakeShell({ choisir_fichier: () => null });
    const saved: string[] = [];
    const stop = onFileSaved((p) => saved.push(p));
    expect(await saveExport(PATH, 'Export impossible', 'corvanel.json')).toBeNull();
    stop();
    expect(calls.map(([cmd]) => cmd)).toEqual(['choisir_fichier']);
    expect(saved).toEqual([]);
  });

  it("shows the server's refusal before any dialog opens", async () => {
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => new Response('{"ok":false,"code":"OUVERTURE_DESEQUILIBREE","message":"L\'ouverture ne s\'équilibre pas."}', { status: 422 })),
    );
    const calls = fakeShell({});
    const err = await failure(saveExport(PATH, 'Export FEC impossible', 'FEC.txt'));
    expect(err).toMatchObject({ code: 'OUVERTURE_DESEQUILIBREE', message: "L'ouverture ne s'équilibre pas.", title: 'Export FEC impossible' });
    expect(calls).toEqual([]);
  });

  const failures: [string, Record<string, () => unknown>, string][] = [
    ['the grant', { allow_export_file: () => Promise.reject(new Error('Chemin non autorisé : /etc/passwd')) }, 'Chemin non autorisé : /etc/passwd'],
    ['the write', { allow_export_file: () => null, ecrire_fichier: () => Promise.reject(new Error('Disque plein.')) }, 'Disque plein.'],
  ];
  it.each(failures)("reports the program's own words when %s fails, and no confirmation", async (_step, answers, text) => {
    vi.stubGlobal('fetch', vi.fn(async () => theFile()));
    fakeShell({ choisir_fichier: () => '/tmp/x.json', ...answers });
    const saved: string[] = [];
    const stop = onFileSaved((p) => saved.push(p));
    const err = await failure(saveExport(PATH, 'Export impossible', 'corvanel.json'));
    stop();
    expect(err).toMatchObject({ message: text, title: 'Export impossible' });
    expect(saved).toEqual([]);
  });
});

describe('saving an export in a browser', () => {
  it('hands the file to the browser under the name the server gave', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => theFile()));
    vi.spyOn(URL, 'createObjectURL').mockReturnValue('blob:x');
    const clicked: string[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push(this.download);
    });
    expect(await saveExport(PATH, 'Export impossible', 'corvanel.json')).toBe('corvanel-2026-03-01.json');
    expect(clicked).toEqual(['corvanel-2026-03-01.json']);
  });
});
