import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DialogProvider } from '../ui/Dialog';
import type { FecTakeover } from './api';
import { FecTakeoverView } from './FecTakeover';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const reload = vi.fn(async () => {});
vi.mock('../app/AppData', () => ({ useAppData: () => ({ reload }) }));

const proposal: FecTakeover = {
  pendingId: 'reprise_1',
  nbLignes: 20,
  nbEcritures: 12,
  dateMin: '2024-01-01',
  dateMax: '2024-12-31',
  resultat: -11000,
  capital: 1000,
  bilanOuverture: { soldeBanqueOuverture: 20000, notes: 'Reprise FEC du 2024-12-31' },
  biens: [{}],
  immobilisationsLiees: [],
  prets: [{}],
  titres: [],
  associes: [{ account: '455110', name: 'Jean Martin', solde: 15000 }],
  soldesComptesOuverture: { '512000': 20000, '110': -20000 },
  // The building, its depreciation and the loan are opened too.
  nbComptesOuverture: 5,
  exerciceCible: { id: null, label: 'Exercice 2025', start: '2025-01-01', end: '2025-12-31', cree: true },
  nonMappes: [],
};

const json = (body: object, status = 200) => new Response(JSON.stringify({ ok: true, ...body }), { status, headers: { 'Content-Type': 'application/json' } });

let container: HTMLDivElement;
let root: Root;

beforeEach(() => {
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
  reload.mockClear();
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  vi.unstubAllGlobals();
});

const buttonNamed = (text: string) => [...document.querySelectorAll('button')].find((b) => b.textContent === text) ?? null;
const click = (b: Element | null) => act(async () => (b as HTMLElement).click());

describe('FEC takeover tool', () => {
  it('applies the parts left checked, shows what was done and reloads the books', async () => {
    const fetch = vi.fn(async (url: string) =>
      url.endsWith('/takeover/apply')
        ? json({ undoLabel: 'Import FEC « f.txt » : 12 écritures', message: '✓ Reprise FEC appliquée (12 écritures analysées) : 1 prêt ajouté.', report: {} })
        : json(proposal),
    );
    vi.stubGlobal('fetch', fetch);
    const file = new File(['x'], 'f.txt');
    await act(async () =>
      root.render(
        <DialogProvider>
          <FecTakeoverView companyId="s1" file={file} />
        </DialogProvider>,
      ),
    );
    await click(buttonNamed('Voir la reprise de bilan'));

    const boxes = [...container.querySelectorAll<HTMLInputElement>('input[type="checkbox"]')];
    expect(boxes.map((b) => [b.parentElement!.textContent, b.checked])).toEqual([
      ["Bilan d'ouverture et soldes détaillés (5 comptes)", true],
      ['Exercice suivant créé et rendu actif (01/01/2025 → 31/12/2025)', true],
      ['Biens (1)', true],
      ['Agencements et mobilier (0)', true],
      ['Prêts (1)', true],
      ['Titres (0)', true],
      ["Comptes courants d'associés (1)", true],
    ]);
    await click(boxes[6]);
    await click(buttonNamed('Appliquer la reprise'));
    const confirm = document.querySelector('[role="dialog"]')!;
    expect(confirm.textContent).toContain('Les postes cochés de « f.txt » sont écrits dans la société');
    await click([...confirm.querySelectorAll('button')].find((b) => b.textContent === 'Appliquer la reprise')!);

    const [, init] = fetch.mock.calls.find(([url]) => String(url).endsWith('/takeover/apply'))! as unknown as [string, RequestInit];
    expect(JSON.parse(String(init.body))).toEqual({
      pendingId: 'reprise_1',
      parties: { ouverture: true, exercice: true, biens: true, immobilisations: true, prets: true, titres: true, associes: false },
    });
    expect(container.querySelector('[role="status"]')!.textContent).toBe('✓ Reprise FEC appliquée (12 écritures analysées) : 1 prêt ajouté.');
    expect(reload).toHaveBeenCalledOnce();
    expect(buttonNamed('Appliquer la reprise')).toBeNull();
  });
});
