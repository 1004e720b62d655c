import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DialogProvider } from '../ui/Dialog';
import type { ReadBackup } from './api';
import { ExportDialog } from './ExportDialog';
import { ImportDialog } from './ImportDialog';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;

beforeEach(() => {
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
  URL.createObjectURL = vi.fn(() => 'blob:x');
  URL.revokeObjectURL = vi.fn();
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  vi.unstubAllGlobals();
});

const dialogs = () => [...document.querySelectorAll<HTMLElement>('[role="dialog"], [role="alertdialog"]')];
const top = () => dialogs()[dialogs().length - 1];
const button = (text: string) => [...top().querySelectorAll('button')].find((b) => b.textContent?.trim() === text)!;
const radio = (text: string) =>
  [...top().querySelectorAll<HTMLLabelElement>('label.choice-card')].find((l) => l.textContent?.includes(text))!.querySelector('input')!;
const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });

function type(input: HTMLInputElement, value: string) {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, value);
  input.dispatchEvent(new Event('input', { bubbles: true }));
}

describe('export dialog', () => {
  it('narrows the choices for every company and asks the server for the chosen file', async () => {
    const fetch = vi.fn(async () => new Response('{}', { status: 200, headers: { 'Content-Disposition': 'attachment; filename="corvanel-sauvegarde-complete-2026-01-01.json"' } }));
    vi.stubGlobal('fetch', fetch);
    const onClose = vi.fn();
    await act(async () =>
      root.render(
        <DialogProvider>
          <ExportDialog companyId="sess_a" denomination="SCI Test" yearLabel="Exercice 2025" companyCount={2} onClose={onClose} />
        </DialogProvider>,
      ),
    );
    expect(top().textContent).toContain(
      "Réimporter un export d'une seule société l'ajoute, ou remplace cette même société si elle est déjà là ; il n'écrase toutes les sociétés qu'avec « Remplacer toutes les sociétés » (avertissement à l'import).",
    );
    act(() => radio('Exercice sélectionné').click());
    act(() => radio('Toutes les sociétés').click());
    expect(radio('Exercice sélectionné').disabled).toBe(true);
    expect(radio('Analyse IA').disabled).toBe(true);
    expect(radio('Tous les exercices').checked).toBe(true);
    expect(top().textContent).toContain('2 sociétés · sauvegarde complète');
    expect(top().textContent).toContain('Le mode « Analyse IA » nécessite de cibler une seule société.');
    await act(async () => button('Télécharger').click());
    expect((fetch.mock.calls[0] as unknown as [string])[0]).toBe('/api/export.json?company=all');
    expect(onClose).toHaveBeenCalled();
  });

  it('shows a refusal and stays open', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => json({ ok: false, code: 'AUCUNE_SOCIETE', message: 'Aucune société à exporter.', title: 'Export impossible' }, 422)));
    const onClose = vi.fn();
    await act(async () =>
      root.render(
        <DialogProvider>
          <ExportDialog companyId="sess_a" denomination="SCI Test" yearLabel={null} companyCount={1} onClose={onClose} />
        </DialogProvider>,
      ),
    );
    expect(radio('Exercice sélectionné').disabled).toBe(true);
    act(() => radio('Analyse IA').click());
    await act(async () => button('Télécharger').click());
    expect(document.body.textContent).toContain('Aucune société à exporter.');
    expect(onClose).not.toHaveBeenCalled();
  });
});

const read = (exists: boolean): ReadBackup => ({
  pendingId: 'json_1',
  fileName: 'corvanel-sci-test-2026-01-01.json',
  preview: {
    kind: 'sessions',
    exportedAt: '2026-01-01T10:00:00.000Z',
    companies: [
      { id: 'sess_a', originalId: null, denomination: 'SCI Test', regimeLabel: 'SCI à l\'IS', bankLines: 48, bankAccounts: 1, exists, valid: true },
      { id: 'sess_imp_0123', originalId: 'ma société', denomination: 'SAS Autre', regimeLabel: 'SAS', bankLines: 0, bankAccounts: 0, exists: false, valid: true },
    ],
    activeSessionId: 'sess_a',
    replaceTitle: 'Remplacer toutes les sociétés ?',
    replaceText: 'Ce backup contient 2 sociétés. Toutes les données actuelles seront ÉCRASÉES. Cette action est irréversible.',
  },
});

async function openWithFile(answer: ReadBackup, fetch: ReturnType<typeof vi.fn>, onImported = vi.fn()) {
  fetch.mockImplementationOnce(async () => json({ ok: true, ...answer }));
  vi.stubGlobal('fetch', fetch);
  await act(async () =>
    root.render(
      <DialogProvider>
        <ImportDialog onClose={() => {}} onImported={onImported} />
      </DialogProvider>,
    ),
  );
  const input = top().querySelector<HTMLInputElement>('input[type="file"]')!;
  Object.defineProperty(input, 'files', { value: [new File(['{}'], 'x.json')], configurable: true });
  await act(async () => input.dispatchEvent(new Event('change', { bubbles: true })));
  return onImported;
}

describe('import dialog', () => {
  it('shows the file before anything changes and adds only once a clash is settled', async () => {
    const fetch = vi.fn();
    const onImported = await openWithFile(read(true), fetch);
    expect(top().textContent).toContain('Ce fichier contient 2 sociétés');
    expect(top().textContent).toContain('48 lignes bancaires');
    expect(top().textContent).toContain('Déjà présente ici');
    expect(top().textContent).toContain('Identifiant « ma société » inutilisable ici');
    expect(button('Importer').disabled).toBe(true);
    act(() => top().querySelector<HTMLInputElement>('input[type="checkbox"]')!.click());
    fetch.mockImplementationOnce(async () => json({ ok: true, imported: ['sess_a'], replaced: ['sess_a'], removed: [], activeSessionId: 'sess_a', label: '' }));
    await act(async () => button('Importer').click());
    expect(JSON.parse((fetch.mock.calls[1] as [string, RequestInit])[1].body as string)).toEqual({ pendingId: 'json_1', mode: 'ajout', replaceExisting: true });
    expect(onImported).toHaveBeenCalled();
  });

  it('replaces every company only after REMPLACER is typed', async () => {
    const fetch = vi.fn();
    const onImported = await openWithFile(read(false), fetch);
    act(() => button('Remplacer toutes les sociétés…').click());
    expect(top().textContent).toContain('Toutes les données actuelles seront ÉCRASÉES.');
    expect(button('Importer le backup').disabled).toBe(true);
    act(() => type(top().querySelector<HTMLInputElement>('input.mono')!, 'REMPLACER'));
    fetch.mockImplementationOnce(async () => json({ ok: true, imported: ['sess_a'], replaced: [], removed: ['sess_b'], activeSessionId: 'sess_a', label: '' }));
    await act(async () => button('Importer le backup').click());
    await act(async () => new Promise((r) => setTimeout(r, 0)));
    expect(JSON.parse((fetch.mock.calls[1] as [string, RequestInit])[1].body as string)).toEqual({ pendingId: 'json_1', mode: 'remplacement', confirmation: 'REMPLACER' });
    expect(onImported).toHaveBeenCalled();
  });
});
