import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { AccountPicker } from './AccountPicker';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const ACCOUNTS = [
  { num: '401000', lib: 'Fournisseurs' },
  { num: '411000', lib: 'Clients' },
  { num: '512000', lib: 'Banque' },
  { num: '616000', lib: "Primes d'assurance" },
  { num: '6226', lib: 'Honoraires' },
];

let container: HTMLDivElement;
let root: Root;
let chosen: string[];

beforeEach(() => {
  chosen = [];
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
  act(() => root.render(<AccountPicker label="Compte" accounts={ACCOUNTS} value="512000" onChange={(n) => chosen.push(n)} />));
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
});

const input = () => container.querySelector('input')!;
const press = (key: string) => act(() => void input().dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true })));
function type(value: string) {
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input(), value);
    input().dispatchEvent(new Event('input', { bubbles: true }));
  });
}
const options = () => [...container.querySelectorAll('[role="option"]')].map((o) => o.textContent);

describe('account picker', () => {
  it('filters by label words without accents and chooses with the keyboard', () => {
    expect(input().value).toBe('512000 — Banque');
    type('assurance');
    expect(options()).toEqual(["616000Primes d'assurance"]);
    press('Enter');
    expect(chosen).toEqual(['616000']);
    expect(container.querySelector('[role="listbox"]')).toBeNull();
  });

  it('opens on the current account, moves with the arrows, and Escape gives the field back', () => {
    press('ArrowDown');
    expect(input().getAttribute('aria-expanded')).toBe('true');
    expect(container.querySelector('[aria-selected="true"]')?.textContent).toBe('512000Banque');
    press('ArrowDown');
    expect(container.querySelector('[aria-selected="true"]')?.textContent).toBe("616000Primes d'assurance");
    type('41');
    expect(options()).toEqual(['411000Clients']);
    press('Escape');
    expect(chosen).toEqual([]);
    expect(input().value).toBe('512000 — Banque');
  });
});
