import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DialogProvider } from '../ui/Dialog';
import type { BankLine } from '../journal/api';
import { NotaryAcquisitionDialog } from './NotaryAcquisitionDialog';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });

const LINE: BankLine = {
  key: 'ba1::N1',
  date: '20250310',
  name: 'VIR NOTAIRE',
  memo: '',
  bankAccountId: 'ba1',
  bankCompte: '512000',
  amount: -100000,
  state: 'brute',
  entry: null,
};

let calls: { method: string; path: string; body: unknown }[];
let container: HTMLDivElement;
let root: Root;
let closed: boolean;

beforeEach(async () => {
  calls = [];
  closed = false;
  vi.stubGlobal(
    'fetch',
    vi.fn(async (path: string, init?: RequestInit) => {
      const method = init?.method ?? 'GET';
      const body = init?.body ? JSON.parse(String(init.body)) : undefined;
      if (path === '/api/amounts/read')
        return json({ ok: true, amounts: (body.texts as string[]).map((t) => ({ value: Number(t.replace(/\s/g, '').replace(',', '.')) })) });
      calls.push({ method, path, body });
      if (path === '/api/companies/c1/buildings')
        return json({ ok: true, buildings: [], travauxItems: [], mobilierItems: [], typologies: [{ id: 'appartement', label: 'Appartement', land: 0.15, components: [] }] });
      if (path === '/api/companies/c1/bank-lines/notary-acquisition/defaults') return json({ ok: true, capitaliser: false });
      if (path === '/api/companies/c1/bank-lines/notary-acquisition') return json({ ok: true, entry: { label: 'Acquisition notariale Studio', lines: [] } });
      return json({ ok: false, code: 'INCONNU', message: path }, 404);
    }),
  );
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
  await act(async () =>
    root.render(
      <DialogProvider>
        <NotaryAcquisitionDialog companyId="c1" line={LINE} onClose={() => (closed = true)} />
      </DialogProvider>,
    ),
  );
  await act(() => new Promise((r) => setTimeout(r, 20)));
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  vi.unstubAllGlobals();
});

function type(label: string, value: string) {
  const l = [...document.querySelectorAll('label')].find((x) => x.textContent === label)!;
  const input = document.getElementById(l.htmlFor) as HTMLInputElement;
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, value);
  input.dispatchEvent(new Event('input', { bubbles: true }));
}

describe('NotaryAcquisitionDialog', () => {
  it('starts on the company default for the costs and sends the new building with the amounts read', async () => {
    const box = document.querySelector<HTMLInputElement>('input[type="checkbox"]')!;
    expect(box.checked).toBe(false);
    act(() => {
      type('Nom du bien', ' Studio ');
      type('Prix du bien (net vendeur)', '90 000');
      type('Émoluments du notaire', '7 000');
      type("Droits d'enregistrement", '2 000');
      type('Débours', '999,50');
    });
    const submit = [...document.querySelectorAll('button')].find((b) => b.textContent === 'Comptabiliser')!;
    await act(async () => submit.click());
    await act(() => new Promise((r) => setTimeout(r, 20)));
    const sent = calls.find((c) => c.method === 'POST');
    expect(sent?.body).toEqual({
      bankLineKey: 'ba1::N1',
      label: 'Studio',
      typologie: 'appartement',
      quotePartTerrain: 0.15,
      prix: 90000,
      emoluments: 7000,
      droitsEnregistrement: 2000,
      debours: 999.5,
      capitaliser: false,
    });
    expect(closed).toBe(true);
  });
});
