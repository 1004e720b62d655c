import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DialogProvider } from '../ui/Dialog';
import { reportLines, SyncPanel, type SyncAnswer } from './SyncPanel';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });

const ANSWER: SyncAnswer = {
  providers: ['qonto', 'mollie'],
  report: {
    totalNouveaux: 2,
    totalDoublons: 1,
    comptes: [{ label: 'Qonto', nouveaux: 2, total: 3, cree: true }],
    ignoresAutreSociete: [{ societe: 'SCI Voisine', accountLabel: 'BNP', overlap: 12, incoming: 12 }],
  },
  changed: true,
  undoLabel: 'Synchronisation Qonto (2 opérations)',
  selectedAccountId: 'bank_1',
  erreurs: [{ provider: 'mollie', nom: 'Mollie', message: 'Mollie indisponible' }],
};

let configured = true;
let syncAnswer: () => Response;
let container: HTMLDivElement;
let root: Root;
const synced = vi.fn();

async function mount() {
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
  await act(async () =>
    root.render(
      <DialogProvider>
        <SyncPanel companyId="sess_1" onSynced={synced} />
      </DialogProvider>,
    ),
  );
}

beforeEach(() => {
  configured = true;
  syncAnswer = () => json({ ok: true, ...ANSWER });
  synced.mockReset();
  vi.stubGlobal(
    'fetch',
    vi.fn(async (path: string, init?: RequestInit) => {
      if (init?.method === 'POST' && path === '/api/companies/sess_1/sync') return syncAnswer();
      if (path === '/api/companies/sess_1/connections')
        return json(
          configured
            ? {
                ok: true,
                configured: true,
                connections: [
                  { provider: 'qonto', nom: 'Qonto', lastSyncAt: null, ibanMasked: 'FR76 •••• 0001', portee: 'prive', eligible: true },
                  { provider: 'stripe', nom: 'Stripe', lastSyncAt: null, ibanMasked: '', portee: 'prive', eligible: false },
                ],
                autoSync: [],
              }
            : { ok: true, configured: false, message: "Aucun serveur de synchronisation n'est configuré.", connections: [], autoSync: [] },
        );
      return json({ ok: false, code: 'INCONNU', message: path }, 404);
    }),
  );
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  vi.unstubAllGlobals();
});

const button = () => [...container.querySelectorAll('button')].find((b) => /Synchronis/.test(b.textContent ?? ''))!;

describe('sync panel', () => {
  it('lists the connectors, synchronises and shows the report with the provider errors', async () => {
    await mount();
    const items = [...container.querySelectorAll('li')].map((li) => li.textContent);
    expect(items).toEqual(['Qonto (FR76 •••• 0001) — jamais synchronisé', 'Stripe — jamais synchronisé · affichage seulement']);

    await act(async () => button().click());
    const report = container.querySelector('[role="status"]')!.textContent!;
    expect(report).toContain('2 nouvelles opérations importées.');
    expect(report).toContain('1 opération déjà présente, ignorée.');
    expect(report).toContain('« Qonto » : 2 nouvelles sur 3 · compte bancaire créé.');
    expect(report).toContain('12 des 12 opérations sont déjà dans « SCI Voisine » (compte « BNP »)');
    expect(report).toContain('Mollie : Mollie indisponible');
    expect(synced).toHaveBeenCalledWith(expect.objectContaining({ selectedAccountId: 'bank_1' }));
  });

  it('says when no backend is configured and keeps the button off', async () => {
    configured = false;
    await mount();
    expect(container.textContent).toContain("Aucun serveur de synchronisation n'est configuré.");
    expect(button().disabled).toBe(true);
  });

  it('shows a refusal of the access rules in the refusal dialog', async () => {
    syncAnswer = () => json({ ok: false, code: 'DROIT_REFUSE', message: 'Droit refusé', entries: [] }, 403);
    await mount();
    await act(async () => button().click());
    const dialog = document.querySelector('[role="alertdialog"]')!;
    expect(dialog.textContent).toContain('Droit refusé');
    expect(container.querySelector('[role="status"]')).toBeNull();
    expect(synced).not.toHaveBeenCalled();
  });

  it('words an empty synchronisation', () => {
    expect(reportLines({ totalNouveaux: 0, totalDoublons: 0, comptes: [{ label: 'Qonto', nouveaux: 0, total: 5, cree: false }], ignoresAutreSociete: [] })).toEqual([
      'Aucune nouvelle opération.',
      '« Qonto » : rien de nouveau.',
    ]);
  });

  it('names the lines of a connector kept out of the books', () => {
    const nonLues = [
      { provider: 'qonto', fitid: 'Q9', date: '20250230', motif: 'date impossible « 20250230 »' },
      { provider: 'qonto', fitid: '', date: '20250110', motif: 'montant hors limites' },
    ];
    expect(reportLines({ totalNouveaux: 1, totalDoublons: 0, comptes: [], ignoresAutreSociete: [], nonLues })).toEqual([
      '1 nouvelle opération importée.',
      'Opération Q9 non importée : date impossible « 20250230 ».',
      'Opération sans identifiant non importée : montant hors limites.',
    ]);
  });
});
