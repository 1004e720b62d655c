import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DialogProvider } from '../ui/Dialog';
import Regles from '../screens/Regles';
import type { RulesView, RuleTest } from './api';

vi.mock('../app/AppData', () => ({ useAppData: () => ({ companyId: 'c1', stateVersion: 1 }) }));

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });

const VIEW: RulesView = {
  user: [
    { id: 'r_edf', pattern: 'edf', flags: 'i', account: '606100', accountLabel: 'Électricité', label: 'EDF siège', condition: '—' },
    { id: 'r_pret', pattern: 'ech pret', flags: 'i', account: '__SPLIT_LOAN__', accountLabel: '', label: '', sens: 'debit', condition: 'Immeuble A · Lot 3' },
    { id: 'r_lent', pattern: '(a+)+b', flags: 'i', account: '622600', accountLabel: 'Honoraires', label: 'Lent', condition: '—', issue: 'Motif trop coûteux : simplifiez-le.' },
  ],
  packs: [
    {
      id: 'socle',
      title: 'Socle commun',
      subtitle: 'Valables quel que soit le régime',
      rules: [
        { id: 's-energie', pattern: '\\bedf\\b|engie', account: '606100', accountLabel: 'Électricité', label: 'Énergie', condition: '' },
        { id: 's-banque', pattern: 'frais bancaires', account: '627', accountLabel: 'Services bancaires', label: 'Frais bancaires', condition: 'sorties seules', sens: 'debit' },
      ],
    },
    {
      id: 'immobilier',
      title: 'Immobilier',
      subtitle: '',
      rules: [{ id: 'b-loyer', pattern: 'loyer', account: '706', accountLabel: 'Loyers', label: 'Loyer perçu', condition: 'entrées seules', sens: 'credit' }],
    },
  ],
  learned: { rows: [], header: '' },
  biens: [],
  issues: [],
};

// "VIR EDF LOYER" going out: the company's rule wins, the built-in energy rule comes after it, the rent
// rule only takes money coming in.
const TEST: RuleTest = {
  rules: [
    { group: 'user', id: 'r_edf', label: 'EDF siège', account: '606100', matched: true, blocked: false, winner: true },
    { group: 'user', id: 'r_pret', label: 'Échéance', account: '__SPLIT_LOAN__', matched: false, blocked: false, winner: false },
    { group: 'socle', id: 's-energie', label: 'Énergie', account: '606100', matched: true, blocked: false, winner: false },
    { group: 'socle', id: 's-banque', label: 'Frais bancaires', account: '627', matched: false, blocked: false, winner: false },
    { group: 'immobilier', id: 'b-loyer', label: 'Loyer perçu', account: '706', matched: true, blocked: true, winner: false },
  ],
  winner: 0,
  verdict: '✓ Appliquée : EDF siège → 606100 (règle perso)',
  others: 'Aussi en correspondance, sans effet : Énergie · Loyer perçu (mauvais sens)',
};

let view: RulesView;
let tests: { text: string; direction: string }[];
let posted: unknown[];
let addAnswer: () => Response;
let container: HTMLDivElement;
let root: Root;

async function mount() {
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
  await act(async () =>
    root.render(
      <DialogProvider>
        <Regles />
      </DialogProvider>,
    ),
  );
}

function unmount() {
  act(() => root.unmount());
  container.remove();
}

beforeEach(async () => {
  view = VIEW;
  tests = [];
  posted = [];
  addAnswer = () => json({ ok: true, ruleId: 'r_new', recategorised: { ran: true, updated: [], accountsAdded: [], issues: [] } });
  vi.stubGlobal(
    'fetch',
    vi.fn(async (path: string, init?: RequestInit) => {
      const body = init?.body ? JSON.parse(String(init.body)) : undefined;
      if (path === '/api/companies/c1/rules' && init?.method === 'POST') {
        posted.push(body);
        return addAnswer();
      }
      if (path === '/api/companies/c1/rules/test') {
        tests.push(body);
        return json({ ok: true, ...TEST });
      }
      if (path === '/api/companies/c1/rules') return json({ ok: true, ...view });
      if (path === '/api/companies/c1/chart') return json({ ok: true, accounts: [{ num: '606100', lib: 'Électricité' }] });
      return json({ ok: false, code: 'INCONNU', message: path }, 404);
    }),
  );
  await mount();
});

afterEach(() => {
  unmount();
  vi.unstubAllGlobals();
});

function type(input: HTMLInputElement, value: string) {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, value);
  input.dispatchEvent(new Event('input', { bubbles: true }));
}

function choose(select: HTMLSelectElement, value: string) {
  Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value')!.set!.call(select, value);
  select.dispatchEvent(new Event('change', { bubbles: true }));
}

const tester = () => container.querySelector<HTMLInputElement>('input[placeholder^="ex : VIR EDF"]')!;
const pause = () => act(() => new Promise((r) => setTimeout(r, 300)));
const button = (name: string) => [...document.querySelectorAll('button')].find((b) => b.textContent === name || b.getAttribute('aria-label') === name)!;
/** Each rule row: its status, the status title, the pattern. */
const rows = () =>
  [...container.querySelectorAll('table tbody tr')].map((tr) => {
    const status = tr.querySelector('td')!;
    return [status.textContent, status.getAttribute('title'), tr.querySelector('code')!.textContent];
  });

describe('rules screen', () => {
  it('lists the rules as the company has them', () => {
    expect(container.querySelector('h2')?.textContent).toBe('Tester un libellé de transaction');
    const cards = [...container.querySelectorAll('.rules-card .card__header')].map((h) => h.textContent);
    expect(cards).toEqual(['Mes règles — appliquées en premier · 3', 'Socle communValables quel que soit le régime', 'Immobilier', 'Règles apprises']);
    const cells = (n: number) => [...container.querySelectorAll('table')[0].querySelectorAll('tbody tr')[n].querySelectorAll('td')].map((td) => td.textContent);
    expect(cells(0).slice(1, 4)).toEqual(['edfEDF siège', '606100 — Électricité', '—']);
    expect(cells(1).slice(1, 4)).toEqual(['ech pret', 'Split prêt (capital / intérêts / assurance)', 'sorties seules · Immeuble A · Lot 3']);
    // A pattern the last pass had to stop is shown in red on its row.
    expect(container.querySelector('.rules__row--issue .rules__issue')?.textContent).toBe('Motif trop coûteux : simplifiez-le.');
    expect(container.textContent).toContain("Aucune règle apprise pour l'instant.");
  });

  it('gives each row the status of the tested text, and none once the text is cleared', async () => {
    expect(rows().every(([s]) => s === '')).toBe(true);
    act(() => type(tester(), 'VIR EDF LOYER'));
    await pause();
    expect(tests).toEqual([{ text: 'VIR EDF LOYER', direction: 'debit' }]);
    expect(rows()).toEqual([
      ['✓', 'Règle appliquée sur le libellé testé', 'edf'],
      ['', null, 'ech pret'],
      ['', null, '(a+)+b'],
      ['·', 'Matche, mais une autre règle passe avant', '\\bedf\\b|engie'],
      ['', null, 'frais bancaires'],
      ['⊘', 'Matche le libellé mais pas le sens du mouvement', 'loyer'],
    ]);
    const result = container.querySelector('.rules-tester__result')!;
    expect([...result.querySelectorAll('p')].map((p) => p.textContent)).toEqual([TEST.verdict, TEST.others]);

    act(() => (container.querySelector('input[type="radio"][value="credit"]') as HTMLInputElement).click());
    await pause();
    expect(tests.at(-1)).toEqual({ text: 'VIR EDF LOYER', direction: 'credit' });

    act(() => type(tester(), ''));
    expect(rows().every(([s]) => s === '')).toBe(true);
    expect(result.textContent).toBe('');
  });

  it.each([
    ['Règle incomplète', 'Pattern et compte requis.'],
    ['Motif invalide', 'Pattern regex invalide : missing )'],
  ])('shows the refusal "%s" in the refusal dialog and keeps what was typed', async (title, message) => {
    addAnswer = () => json({ ok: false, code: 'REGLE_REFUSEE', title, message, entries: [] }, 422);
    const pattern = container.querySelector<HTMLInputElement>('.rules-form__pattern input')!;
    act(() => type(pattern, '(boulangerie'));
    await act(async () => button('Ajouter la règle').click());
    const dialog = document.querySelector('[role="alertdialog"]')!;
    expect(dialog.querySelector('h2')?.textContent).toBe(title);
    expect(dialog.textContent).toContain(message);
    expect(pattern.value).toBe('(boulangerie');
  });

  it('adds a built-in rule taken back, then says how many lines it categorised again', async () => {
    addAnswer = () => json({ ok: true, ruleId: 'r_new', recategorised: { ran: true, updated: ['l1', 'l2'], accountsAdded: [], issues: [] } });
    act(() => button('Reprendre la règle « Loyer perçu »').click());
    await act(async () => button('Ajouter la règle').click());
    expect(posted).toEqual([{ pattern: 'loyer', account: '706', label: '', sens: '' }]);
    expect(container.querySelector('.rules__notice')?.textContent).toContain('2 opérations recatégorisées.');
    expect(container.querySelector<HTMLInputElement>('.rules-form__pattern input')!.value).toBe('');
  });

  it('offers the units of the chosen property only, and sends a unit only with its property', async () => {
    expect(container.querySelectorAll('.rules-form select')).toHaveLength(1);
    unmount();
    view = { ...VIEW, biens: [{ id: 'b1', label: 'Immeuble A', lots: [{ id: 'l3', label: 'Lot 3' }] }] };
    await mount();
    const [, bien, lot] = [...container.querySelectorAll<HTMLSelectElement>('.rules-form select')];
    expect(lot.disabled).toBe(true);
    act(() => choose(bien, 'b1'));
    expect(lot.disabled).toBe(false);
    expect([...lot.options].map((o) => o.text)).toEqual(['Aucun', 'Lot 3']);
    act(() => button('Reprendre la règle « Loyer perçu »').click());
    act(() => choose(bien, 'b1'));
    act(() => choose(lot, 'l3'));
    await act(async () => button('Ajouter la règle').click());
    // A property given up takes its unit with it.
    act(() => button('Reprendre la règle « Loyer perçu »').click());
    act(() => choose(bien, 'b1'));
    act(() => choose(lot, 'l3'));
    act(() => choose(bien, ''));
    await act(async () => button('Ajouter la règle').click());
    expect(posted).toEqual([
      { pattern: 'loyer', account: '706', label: '', sens: '', bienId: 'b1', lotId: 'l3' },
      { pattern: 'loyer', account: '706', label: '', sens: '' },
    ]);
  });
});
