import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DialogProvider } from '../ui/Dialog';
import type { RuleProposal } from './api';
import { CREATED_MS, PROPOSAL_MS, RuleProposalToast } from './RuleProposalToast';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });

const PROPOSAL: RuleProposal = {
  key: 'SEPA BOULANGERIE MARTIN',
  lineKey: 'bank_1|F2',
  account: '606400',
  accountLabel: 'Fournitures',
  count: 2,
  title: 'Créer une règle automatique pour « SEPA BOULANGERIE MARTIN » ?',
  message: '2 autres opérations de cette contrepartie seront catégorisées en 606400 — Fournitures.',
};

let accepted: unknown[];
let container: HTMLDivElement;
let root: Root;
const closed = vi.fn();

beforeEach(async () => {
  vi.useFakeTimers();
  accepted = [];
  closed.mockReset();
  vi.stubGlobal(
    'fetch',
    vi.fn(async (path: string, init?: RequestInit) => {
      if (path === '/api/companies/c1/rules/from-line') {
        accepted.push(JSON.parse(String(init?.body)));
        return json({ ok: true, ruleId: 'r_1', updated: ['bank_1|F1', 'bank_1|F3', 'bank_1|F4'] });
      }
      return json({ ok: false, code: 'INCONNU', message: path }, 404);
    }),
  );
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
  await act(async () =>
    root.render(
      <DialogProvider>
        <RuleProposalToast companyId="c1" proposal={PROPOSAL} onClose={closed} />
      </DialogProvider>,
    ),
  );
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const toast = () => container.querySelector('[role="status"]')!;
const button = (name: string) => [...toast().querySelectorAll('button')].find((b) => b.textContent === name)!;
const wait = (ms: number) => act(() => void vi.advanceTimersByTime(ms));

describe('rule proposal toast', () => {
  it('goes away by itself after 12 seconds, but not while the pointer or the focus is on it', async () => {
    expect(toast().textContent).toContain(PROPOSAL.title);
    expect(toast().textContent).toContain(PROPOSAL.message);
    await wait(PROPOSAL_MS - 100);
    act(() => void toast().dispatchEvent(new MouseEvent('mouseover', { bubbles: true, relatedTarget: document.body })));
    await wait(60_000);
    expect(closed).not.toHaveBeenCalled();
    act(() => void toast().dispatchEvent(new MouseEvent('mouseout', { bubbles: true, relatedTarget: document.body })));
    act(() => button('Plus tard').focus());
    await wait(60_000);
    expect(closed).not.toHaveBeenCalled();
    act(() => button('Plus tard').blur());
    await wait(PROPOSAL_MS - 100);
    expect(closed).not.toHaveBeenCalled();
    await wait(100);
    expect(closed).toHaveBeenCalledTimes(1);
  });

  it('creates the rule for the line and account chosen, then says how many lines followed', async () => {
    await act(async () => button('Créer la règle').click());
    expect(accepted).toEqual([{ key: 'bank_1|F2', account: '606400' }]);
    expect(toast().textContent).toBe('Règle créée : 3 opérations catégorisées.');
    expect(closed).not.toHaveBeenCalled();
    await wait(CREATED_MS);
    expect(closed).toHaveBeenCalledTimes(1);
  });

  it('"Plus tard" closes it without asking the server', () => {
    act(() => button('Plus tard').click());
    expect(closed).toHaveBeenCalledTimes(1);
    expect(accepted).toEqual([]);
  });
});
