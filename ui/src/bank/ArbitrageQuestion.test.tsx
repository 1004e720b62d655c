import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { BankLine } from '../journal/api';
import { DialogProvider } from '../ui/Dialog';
import { ArbitrageQuestionDialog, pendingQuestion, thresholdText } from './ArbitrageQuestion';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });

const question = (nature: 'travaux' | 'mobilier') => ({
  nature,
  montant: nature === 'travaux' ? 1800 : 720,
  base: nature === 'travaux' ? 1800 : 600,
  seuil: nature === 'travaux' ? 600 : 500,
  seuilLegal: nature === 'travaux' ? null : 500,
  question: nature === 'travaux' ? 'Entretien ou immobilisation ?' : 'Charge ou immobilisation ?',
  notice: nature === 'travaux' ? 'Le montant ne décide de rien ici — il décide seulement que la question vous est posée.' : 'La tolérance des 500 € HT…',
  fondement: nature === 'travaux' ? 'BOI-BIC-CHG-20-20-20' : 'BOI-BIC-CHG-20-30-10',
  compteImpute: '615000',
  options: [
    { id: 'entretien', label: nature === 'travaux' ? 'Entretien (charge)' : 'Charge directe' },
    { id: 'immobilisation', label: 'Immobilisation' },
    { id: 'ventiler', label: 'Les deux (ventiler)' },
  ],
});

const line = (nature: 'travaux' | 'mobilier' | null): BankLine => ({
  key: 'ba1::T1',
  date: '20260123',
  name: 'CB LEROY MERLIN',
  memo: '',
  bankAccountId: 'ba1',
  bankCompte: '512000',
  amount: -1800,
  state: 'pre-remplie',
  entry: {
    label: 'Matériaux / entretien',
    lines: [
      { account: '615000', debit: 1800, credit: 0 },
      { account: '512000', debit: 0, credit: 1800 },
    ],
    validated: null,
    ...(nature ? { meta: { arbitrageNature: question(nature) } } : {}),
  } as BankLine['entry'],
});

let calls: { method: string; path: string; body: unknown }[];
let container: HTMLDivElement;
let root: Root;

beforeEach(() => {
  calls = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (path: string, init?: RequestInit) => {
      const method = init?.method ?? 'GET';
      calls.push({ method, path, body: init?.body ? JSON.parse(String(init.body)) : undefined });
      if (path === '/api/companies/c1/bank-lines/arbitrage') return json({ ok: true });
      if (path.startsWith('/api/companies/c1/buildings')) return json({ ok: true, buildings: [], travauxItems: [], mobilierItems: [], typologies: [] });
      return json({ ok: false, code: 'INCONNU', message: path }, 404);
    }),
  );
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  vi.unstubAllGlobals();
});

const buttonNamed = (name: string) => [...document.querySelectorAll('button')].find((b) => b.textContent === name)!;

describe('the maintenance-or-asset question', () => {
  it('is pending only while the line carries it, and states its threshold by nature', () => {
    expect(pendingQuestion(line(null))).toBeNull();
    expect(thresholdText(question('travaux') as never)).toBe("au-delà du seuil d'attention de 600,00\u00a0€");
    expect(thresholdText(question('mobilier') as never)).toBe('au-delà de la tolérance de 500,00\u00a0€ HT');
  });

  it('answers "entretien" and closes; "immobilisation" goes on to capitalising the line', async () => {
    const onClose = vi.fn();
    await act(async () =>
      root.render(
        <DialogProvider>
          <ArbitrageQuestionDialog companyId="c1" yearId={null} line={line('travaux')} onClose={onClose} onSplit={() => {}} />
        </DialogProvider>,
      ),
    );
    expect(document.body.textContent).toContain('Entretien ou immobilisation ?');
    expect(document.body.textContent).toContain('Le montant ne décide de rien ici');
    await act(async () => buttonNamed('Entretien (charge)').click());
    expect(calls).toContainEqual({ method: 'POST', path: '/api/companies/c1/bank-lines/arbitrage', body: { key: 'ba1::T1', reponse: 'entretien' } });
    expect(onClose).toHaveBeenCalled();

    await act(async () =>
      root.render(
        <DialogProvider>
          <ArbitrageQuestionDialog companyId="c1" yearId={null} line={line('mobilier')} onClose={() => {}} onSplit={() => {}} />
        </DialogProvider>,
      ),
    );
    expect(buttonNamed('Charge directe')).toBeTruthy();
    await act(async () => buttonNamed('Immobilisation').click());
    expect(calls.at(-2)?.body).toEqual({ key: 'ba1::T1', reponse: 'immobilisation' });
    expect(document.body.textContent).toContain('Capitaliser la ligne');
    expect((document.querySelector('select') as HTMLSelectElement).value).toBe('mobilier');
  });
});
