import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Placement, ReadStatement } from './api';
import { TargetDialog } from './ImportDialogs';
import { dayText, duplicateMessage, placedNotice } from './texts';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const read = (suggestion: ReadStatement['suggestion']): ReadStatement => ({
  pendingId: 'ofx_1',
  fileName: 'releve.ofx',
  count: 3,
  header: 'Fichier : BNP Paribas · n° 0001 · période 2026-01-01 → 2026-01-31 · 3 transactions',
  statement: { bankCode: '30004', bankName: 'BNP Paribas', accountNumber: '0001', periodStart: '20260101', periodEnd: '20260131' },
  accounts: [
    { id: 'bank_a', name: 'Compte courant', compte: '512001', bankName: 'BNP Paribas', accountNumber: '0001', txCount: 12 },
    { id: 'bank_b', name: 'Livret', compte: '512002', bankName: 'LCL', accountNumber: '', txCount: 0 },
  ],
  suggestion,
  fiscalYear: { start: '20260101', end: '20261231' },
  duplicate: null,
  denomination: 'SCI Test',
  firstAccount: null,
  statementAccounts: [],
});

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

const dialog = () => document.querySelector<HTMLElement>('[role="dialog"]')!;
const importButton = () => [...dialog().querySelectorAll('button')].find((b) => b.textContent === 'Importer')!;
const radio = (text: string) =>
  [...dialog().querySelectorAll<HTMLLabelElement>('label.choice-card')].find((l) => l.textContent?.includes(text))!.querySelector('input')!;

describe('target dialog', () => {
  const preview = { header: '', summary: '2 nouvelles transactions (+ 1 déjà présente ignorée — fusion dédupliquée par FITID)', horsPeriodeText: '' };

  it('chooses an exact match in advance and shows the live summary', async () => {
    const fetch = vi.fn(async () => new Response(JSON.stringify({ ok: true, ...preview }), { status: 200 }));
    vi.stubGlobal('fetch', fetch);
    const onImport = vi.fn();
    await act(async () => root.render(<TargetDialog companyId="sess_1" read={read({ accountId: 'bank_a', exact: true })} busy={false} onImport={onImport} onCancel={() => {}} />));
    expect(radio('Compte courant').checked).toBe(true);
    expect(dialog().textContent).toContain('Match exact');
    expect(dialog().textContent).toContain('BNP Paribas · n° 0001 · 12 tx existantes');
    expect(dialog().textContent).toContain('À importer : ' + preview.summary);
    const [, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(JSON.parse(String(init.body))).toEqual({ pendingId: 'ofx_1', accountId: 'bank_a', strategy: 'add', limit: false });
    expect(importButton().disabled).toBe(false);
    await act(async () => importButton().click());
    expect(onImport).toHaveBeenCalledWith({ accountId: 'bank_a', label: 'BNP Paribas', strategy: 'add', limit: false });
  });

  it('only points at a same-bank account, and waits for a choice', async () => {
    const fetch = vi.fn(async () => new Response(JSON.stringify({ ok: true, ...preview, summary: '3 transactions dans un nouveau compte' }), { status: 200 }));
    vi.stubGlobal('fetch', fetch);
    await act(async () => root.render(<TargetDialog companyId="sess_1" read={read({ accountId: 'bank_a', exact: false })} busy={false} onImport={() => {}} onCancel={() => {}} />));
    expect(dialog().textContent).toContain('Même banque');
    expect(radio('Compte courant').checked).toBe(false);
    expect(dialog().textContent).toContain("À importer : Choisissez d'abord à quel compte rattacher ce fichier (ou « Nouveau compte »).");
    expect(importButton().disabled).toBe(true);
    expect(dialog().textContent).not.toContain('Stratégie');
    expect(fetch).not.toHaveBeenCalled();

    await act(async () => radio('+ Nouveau compte').click());
    expect(importButton().disabled).toBe(false);
    expect(dialog().querySelector<HTMLInputElement>('input[placeholder="Libellé (ex : Crédit Agricole pro)"]')!.value).toBe('BNP Paribas');
    expect(dialog().textContent).toContain('À importer : 3 transactions dans un nouveau compte');
    // A new account has no strategy to choose.
    expect(dialog().textContent).not.toContain('Stratégie');
  });

  it('lists the lines of the file not read and the warnings about it', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response(JSON.stringify({ ok: true, ...preview }), { status: 200 })));
    const lecture = {
      blocs: 4,
      lues: 2,
      nonLues: [
        { ligne: 12, fitid: 'F2', date: '20250230', montant: '-5', libelle: 'CB', motif: 'date impossible « 20250230 »' },
        { ligne: 18, fitid: '', date: '20250105', montant: 'NaN', libelle: '', motif: 'montant illisible « NaN »' },
      ],
      avertissements: [{ code: 'FICHIER_TRONQUE', message: "Le fichier s'arrête avant la fin du relevé.", lignes: [] }],
    };
    await act(async () =>
      root.render(<TargetDialog companyId="sess_1" read={{ ...read(null), lecture }} busy={false} onImport={() => {}} onCancel={() => {}} />),
    );
    const note = dialog().querySelector<HTMLElement>('[aria-label="Lecture du fichier"]')!;
    expect(note.textContent).toContain("Le fichier s'arrête avant la fin du relevé.");
    expect(note.textContent).toContain('2 opérations du fichier non lues, donc non importées :');
    expect([...note.querySelectorAll('li')].map((li) => li.textContent)).toEqual([
      'Ligne 12 : date impossible « 20250230 » (référence bancaire F2)',
      'Ligne 18 : montant illisible « NaN »',
    ]);
    // A file read whole says nothing.
    await act(async () =>
      root.render(
        <TargetDialog companyId="sess_1" read={{ ...read(null), lecture: { ...lecture, nonLues: [], avertissements: [] } }} busy={false} onImport={() => {}} onCancel={() => {}} />,
      ),
    );
    expect(dialog().querySelector('[aria-label="Lecture du fichier"]')).toBeNull();
  });
});

describe('import texts', () => {
  it('writes the duplicate warning, with a fallback for an unnamed company', () => {
    const hit = { sessionId: 's2', societe: 'SCI Autre', accountLabel: 'BNP', overlap: 12, incoming: 14 };
    expect(duplicateMessage(hit, '')).toBe(
      '12 des 14 opérations de ce fichier sont déjà importées dans « SCI Autre » (compte « BNP »).\n\n' +
        "Vous êtes actuellement sur « la société active ». Si ce relevé appartient à l'autre société, annulez et rebasculez dessus avant d'importer — sinon vous créez un doublon à nettoyer.",
    );
  });

  const placement = (p: Partial<Placement>): Placement => ({
    accountId: 'bank_a',
    accountLabel: 'BNP',
    created: false,
    added: 0,
    skipped: 0,
    shifted: 0,
    dropped: 0,
    closedYearTitle: '',
    closedYearLines: [],
    selectedAccountId: 'bank_a',
    ...p,
  });

  it.each([
    [{ added: 3, created: true }, '3 opérations importées dans le nouveau compte « BNP ».'],
    [{ added: 1, skipped: 2 }, '1 opération ajoutée à « BNP » (2 déjà présentes ignorées).'],
    [{ added: 0, skipped: 5 }, 'Aucune nouvelle opération : les 5 opérations du fichier sont déjà dans « BNP ».'],
    [{ added: 0, skipped: 1 }, "Aucune nouvelle opération : l'opération du fichier est déjà dans « BNP »."],
    [
      { added: 2, ruleIssues: [{ ruleId: 'r_1', pattern: '(a+)+$', message: 'Motif trop coûteux' }] },
      '2 opérations ajoutées à « BNP ». Règle trop coûteuse, ignorée sur certains libellés : « (a+)+$ » — à corriger dans Règles de catégorisation.',
    ],
    [{ added: 2, unread: 1 }, '2 opérations ajoutées à « BNP ». 1 opération du fichier non lue, donc non importée : voir la liste ci-dessous.'],
    [{ added: 0, skipped: 1, unread: 3 }, "Aucune nouvelle opération : l'opération du fichier est déjà dans « BNP ». 3 opérations du fichier non lues, donc non importées : voir la liste ci-dessous."],
  ])('tells what an import did (%o)', (p, text) => {
    expect(placedNotice(placement(p), 'BNP')).toBe(text);
  });

  it('writes days as the screens do', () => {
    expect(dayText('20260131')).toBe('31/01/2026');
    expect(dayText('2026-01-31')).toBe('31/01/2026');
    expect(dayText('')).toBe('');
  });
});
