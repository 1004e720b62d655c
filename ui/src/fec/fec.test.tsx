import { act, type ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DialogProvider } from '../ui/Dialog';
import type { FecImported, FecPreview } from './api';
import { FecExportDialog } from './FecExport';
import { FecImportDialog } from './FecImport';
import { FecLots } from './FecLots';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const noneUnread = { nb: 0, titre: '', lignes: [], nbEcritures: 0, ecritures: [] };
const someUnread = {
  nb: 1,
  titre: '1 ligne du fichier non lue, donc non importée, et 1 écriture incomplète écartée :',
  lignes: ['Ligne 4 : date invalide « 20250230 ».'],
  nbEcritures: 1,
  ecritures: ['OD n°2 du 28/02/2025 : Écriture incomplète : ligne 4 non lue'],
};

const preview = (p: Partial<FecPreview> = {}): FecPreview => ({
  pendingId: 'fec_1',
  title: 'Import FEC — 123456789FEC20251231.txt',
  subtitle: '3 écritures · 7 lignes · période 01/01/2025 → 31/12/2025',
  summary: ["3 écritures de l'exercice, 7 lignes", '2 opérations bancaires · 1 OD (achat/vente/divers)'],
  journaux: 'Journaux : BQ (2) · OD (1)',
  rejets: ['1 écriture déséquilibrée ignorée (Σdébit ≠ Σcrédit) :', 'OD n°7 (écart 10,00)'],
  nonLues: noneUnread,
  collision: 'Ce fichier a déjà été importé. Confirmer remplacera le lot existant (aucun doublon).',
  alerts: [
    { text: '⚠ Hors exercice · 7 lignes (01/01/2025 → 31/12/2025)' },
    { text: '⚠ AN non lus · ouverture dérivée de 2024', detail: "L'exercice 2024 existe : … Importez ce FEC dans 2024." },
    { text: '⚠ AN déjà présents · 1 compte', lines: ['512001 Banque · 1 000,00 → 2 000,00'] },
  ],
  balance: {
    nbComptes: 2,
    classes: [
      { classe: '5', label: 'Financiers', comptes: [{ account: '512001', lib: 'Banque', debit: 1234.5, credit: 0, solde: 1234.5 }], debit: 1234.5, credit: 0, solde: 1234.5 },
      { classe: '7', label: 'Produits', comptes: [{ account: '752000', lib: 'Loyers', debit: 0, credit: 1234.5, solde: -1234.5 }], debit: 0, credit: 1234.5, solde: -1234.5 },
    ],
    debit: 1234.5,
    credit: 1234.5,
    solde: 0,
  },
  doubleOpening: false,
  fecImportId: 'abc',
  refusal: null,
  ...p,
});

const imported: FecImported = {
  undoLabel: 'Import FEC « f.txt » — 3 écriture(s), 2 op. bancaire(s)',
  selectedAccountId: 'fec_bank_512001',
  fecImportId: 'abc',
  nbEcritures: 3,
  nbOpsBancaires: 2,
  nbOds: 1,
  nbAnComptes: 0,
  nbRejets: 0,
  nonLues: noneUnread,
};

const json = (body: object, status = 200) => new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });

let container: HTMLDivElement;
let root: Root;

beforeEach(() => {
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  vi.unstubAllGlobals();
});

const render = (node: ReactNode) => act(async () => root.render(<DialogProvider>{node}</DialogProvider>));
const dialogNamed = (title: string) =>
  [...document.querySelectorAll<HTMLElement>('[role="dialog"], [role="alertdialog"]')].find((d) => d.querySelector('h2')?.textContent === title) ?? null;
const button = (root: HTMLElement, text: string) => [...root.querySelectorAll('button')].find((b) => b.textContent === text) ?? null;
const click = (b: HTMLElement | null) => act(async () => b!.click());
const calls = (fetch: ReturnType<typeof vi.fn>) => fetch.mock.calls.map(([url, init]) => `${(init as RequestInit | undefined)?.method ?? 'GET'} ${String(url)}`);

describe('FEC import dialog', () => {
  const file = new File(['x'], 'f.txt');

  it('shows the summary, rejected entries, collision, alerts and the file balance', async () => {
    await render(<FecImportDialog companyId="s1" file={file} preview={preview()} onCancel={() => {}} onImported={() => {}} />);
    const d = dialogNamed('Import FEC — 123456789FEC20251231.txt')!;
    const text = d.textContent!;
    for (const line of [
      '3 écritures · 7 lignes · période 01/01/2025 → 31/12/2025',
      'Transcription complète des écritures',
      '2 opérations bancaires · 1 OD (achat/vente/divers)',
      'Journaux : BQ (2) · OD (1)',
      'OD n°7 (écart 10,00)',
      'Ce fichier a déjà été importé.',
      '⚠ Hors exercice · 7 lignes (01/01/2025 → 31/12/2025)',
      'Importez ce FEC dans 2024.',
      '512001 Banque · 1 000,00 → 2 000,00',
    ])
      expect(text).toContain(line);
    expect(d.querySelector('summary')!.textContent).toBe(' Balance du FEC · 2 comptes');
    const rows = [...d.querySelectorAll('.fec-balance__table tr')].map((r) => [...r.children].map((c) => c.textContent));
    expect(rows).toContainEqual(['512001', 'Banque', '1\u202f234,50', '', '1\u202f234,50']);
    expect(rows).toContainEqual(['Total général', '1\u202f234,50', '1\u202f234,50', '0,00']);
    expect(d.querySelector('.fec-balance__table .amount--credit')!.textContent).toBe('-1\u202f234,50');
    expect(button(d, 'Importer les écritures')!.disabled).toBe(false);
  });

  it('lists the lines of the file not read, with their number and reason', async () => {
    await render(<FecImportDialog companyId="s1" file={file} preview={preview()} onCancel={() => {}} onImported={() => {}} />);
    expect(document.querySelector('[aria-label="Lignes non lues"]')).toBeNull();
    await render(<FecImportDialog companyId="s1" file={file} preview={preview({ nonLues: someUnread })} onCancel={() => {}} onImported={() => {}} />);
    const list = dialogNamed('Import FEC — 123456789FEC20251231.txt')!.querySelector('[aria-label="Lignes non lues"]')!;
    expect(list.querySelector('strong')!.textContent).toBe('⚠ 1 ligne du fichier non lue, donc non importée, et 1 écriture incomplète écartée :');
    expect([...list.querySelectorAll('li')].map((l) => l.textContent)).toEqual([
      'Ligne 4 : date invalide « 20250230 ».',
      'OD n°2 du 28/02/2025 : Écriture incomplète : ligne 4 non lue',
    ]);
  });

  it('keeps a refused import from being sent and says why', async () => {
    const refusal = { code: 'EXERCICE_CLOTURE', title: 'Exercice 2025 clôturé', message: 'Rouvrez-le pour importer un FEC.' };
    await render(<FecImportDialog companyId="s1" file={file} preview={preview({ refusal })} onCancel={() => {}} onImported={() => {}} />);
    const d = dialogNamed('Import FEC — 123456789FEC20251231.txt')!;
    expect(d.querySelector('[role="alert"]')!.textContent).toBe('Exercice 2025 clôturéRouvrez-le pour importer un FEC.');
    expect(button(d, 'Importer les écritures')!.disabled).toBe(true);
  });

  it('asks before adding opening amounts a second time, then confirms them', async () => {
    const fetch = vi.fn(async () => json({ ok: true, outcome: 'imported', result: imported }));
    vi.stubGlobal('fetch', fetch);
    const onImported = vi.fn();
    await render(<FecImportDialog companyId="s1" file={file} preview={preview({ doubleOpening: true })} onCancel={() => {}} onImported={onImported} />);
    const d = dialogNamed('Import FEC — 123456789FEC20251231.txt')!;
    expect(button(d, 'Importer les écritures')).toBeNull();
    await click(button(d, '⚠ Importer · AN doublés'));
    const question = dialogNamed('AN additionnés — confirmer ?')!;
    expect(question).not.toBeNull();
    expect(fetch).not.toHaveBeenCalled();

    await click(button(question, 'Importer quand même'));
    expect(calls(fetch)).toEqual(['POST /api/companies/s1/fec/confirm']);
    expect(JSON.parse(String((fetch.mock.calls[0] as unknown as [string, RequestInit])[1].body))).toEqual({ pendingId: 'fec_1', confirmDoubleOpening: true });
    expect(onImported).toHaveBeenCalledWith(imported);
  });

  it('asks too when the server finds the doubled openings itself', async () => {
    const fetch = vi
      .fn()
      .mockResolvedValueOnce(json({ ok: true, outcome: 'confirm-double-opening', message: 'AN additionnés — confirmer ?' }))
      .mockResolvedValueOnce(json({ ok: true, outcome: 'imported', result: imported }));
    vi.stubGlobal('fetch', fetch);
    const onImported = vi.fn();
    await render(<FecImportDialog companyId="s1" file={file} preview={preview()} onCancel={() => {}} onImported={onImported} />);
    await click(button(dialogNamed('Import FEC — 123456789FEC20251231.txt')!, 'Importer les écritures'));
    expect(onImported).not.toHaveBeenCalled();
    await click(button(dialogNamed('AN additionnés — confirmer ?')!, 'Importer quand même'));
    expect(onImported).toHaveBeenCalledWith(imported);
  });
});

describe('FEC lots', () => {
  it('removes a lot only once confirmed', async () => {
    const lot = { fecImportId: '1f2e', nbOpsBancaires: 2, nbOds: 1, label: 'Import FEC — 2 opérations bancaires, 1 OD' };
    let lots = [lot];
    const fetch = vi.fn(async (_url: string, init?: RequestInit) => {
      if (init?.method === 'DELETE') lots = [];
      return json({ ok: true, lots });
    });
    vi.stubGlobal('fetch', fetch);
    await render(<FecLots companyId="s1" stateVersion={1} />);
    expect(container.textContent).toContain('Import FEC — 2 opérations bancaires, 1 OD');
    const remove = button(container, 'Supprimer le lot')!;
    expect(remove.title).toBe('Retire les opérations bancaires et les OD issues de cet import FEC. Réversible (annulable).');

    await click(remove);
    const question = dialogNamed('Supprimer le lot ?')!;
    expect(calls(fetch)).toEqual(['GET /api/companies/s1/fec/lots']);
    await click(button(question, 'Supprimer le lot'));
    expect(calls(fetch).slice(1)).toEqual(['DELETE /api/companies/s1/fec/lots/1f2e', 'GET /api/companies/s1/fec/lots']);
    expect(dialogNamed('Supprimer le lot ?')).toBeNull();
    expect(container.textContent).toBe('');
  });
});

describe('FEC export', () => {
  it('asks about an unbalanced opening, then exports without it', async () => {
    const fetch = vi
      .fn()
      .mockResolvedValueOnce(
        json({ ok: false, code: 'OUVERTURE_DESEQUILIBREE', title: 'Ouverture déséquilibrée', message: "Les soldes d'ouverture ne s'équilibrent pas (écart 10,00 €)" }, 422),
      )
      .mockResolvedValueOnce(new Response('EcritureDate', { status: 200, headers: { 'Content-Disposition': 'attachment; filename="XXXXXXXXXFEC20251231_PROVISOIRE.txt"' } }));
    vi.stubGlobal('fetch', fetch);
    const createObjectURL = vi.fn(() => 'blob:fec');
    vi.stubGlobal(
      'URL',
      class extends URL {
        static createObjectURL = createObjectURL;
        static revokeObjectURL = () => {};
      },
    );
    const onClose = vi.fn();
    const years = [
      { id: 'ex_2025', label: '2025', fiscalYearStart: '2025-01-01', fiscalYearEnd: '2025-12-31' },
      { id: 'ex_2026', label: '2026', fiscalYearStart: '2026-01-01', fiscalYearEnd: '2026-12-31' },
    ];
    await render(<FecExportDialog companyId="s1" years={years} initialYear="ex_2026" onClose={onClose} />);
    const d = dialogNamed('Exporter le FEC')!;
    expect(d.textContent).toContain("FEC provisoire : l'exercice n'est pas déclaré.");
    const year = d.querySelector('select')!;
    expect(year.value).toBe('ex_2026');
    await act(async () => {
      year.value = 'ex_2025';
      year.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await act(async () => [...d.querySelectorAll<HTMLInputElement>('input[type="radio"]')][1].click());

    await click(button(d, 'Exporter'));
    const question = dialogNamed('Ouverture déséquilibrée')!;
    expect(question.textContent).toContain('écart 10,00 €');
    expect(createObjectURL).not.toHaveBeenCalled();

    await click(button(question, "Exporter sans l'ouverture"));
    expect(fetch.mock.calls.map(([url]) => String(url))).toEqual([
      '/api/companies/s1/exports/fec?year=ex_2025&encoding=iso-8859-15',
      '/api/companies/s1/exports/fec?year=ex_2025&encoding=iso-8859-15&sansOuverture=1',
    ]);
    expect(createObjectURL).toHaveBeenCalledTimes(1);
    expect(onClose).toHaveBeenCalled();
  });
});
