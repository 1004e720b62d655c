import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { buildAccountIndex } from './accounts';
import { AccountPicker, type PickerSpecial } from './AccountPicker';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;
let chosen: string[];
let outerKeys: string[];

beforeEach(() => {
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
  chosen = [];
  outerKeys = [];
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
});

const input = () => container.querySelector('input')!;
// The list floats in the page body, outside the field's container.
const listbox = () => document.querySelector('[role="listbox"]');
const options = () => [...document.querySelectorAll('[role="option"]')].map((o) => o.textContent);
const highlighted = () => document.querySelector('[role="option"][aria-selected="true"]')?.textContent;

function type(value: string) {
  act(() => {
    input().focus();
    // React tracks the value itself; go through the native setter so the change is seen.
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input(), value);
    input().dispatchEvent(new Event('input', { bubbles: true }));
  });
}

const press = (key: string) =>
  act(() => void input().dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true })));

describe('account picker over the accounts of a ledger', () => {
  const ledgerAccounts = buildAccountIndex([
    { num: '401000', lib: 'Fournisseurs' },
    { num: '411000', lib: 'Clients' },
    { num: '512000', lib: 'Banque' },
    { num: '616000', lib: "Primes d'assurance" },
    { num: '6226', lib: 'Honoraires' },
  ]);

  beforeEach(() => {
    act(() => root.render(<AccountPicker label="Compte" index={ledgerAccounts} value="512000" onChange={(n) => chosen.push(n)} />));
  });

  it('filters by label words without accents and chooses with the keyboard', () => {
    expect(input().value).toBe('512000 Banque');
    type('assurance');
    expect(options()).toEqual(["616000Primes d'assurance"]);
    press('Enter');
    expect(chosen).toEqual(['616000']);
    expect(listbox()).toBeNull();
  });

  it('opens on the current account, moves with the arrows, and Escape gives the field back', () => {
    press('ArrowDown');
    expect(input().getAttribute('aria-expanded')).toBe('true');
    expect(listbox()?.getAttribute('aria-label')).toBe('Compte');
    expect(highlighted()).toBe('512000Banque');
    press('ArrowDown');
    expect(highlighted()).toBe("616000Primes d'assurance");
    type('41');
    expect(options()).toEqual(['411000Clients']);
    press('Escape');
    expect(chosen).toEqual([]);
    expect(input().value).toBe('512000 Banque');
  });
});

describe('account picker in a typing grid', () => {
  const chart = buildAccountIndex([
    { num: '401', lib: 'Fournisseurs' },
    { num: '512000', lib: 'Banque - Compte courant' },
    { num: '6226', lib: "Honoraires (frais d'acquisition)" },
    { num: '6228', lib: 'Honoraires divers' },
    { num: '62280', lib: 'Honoraires juridiques' },
  ]);

  function render(value: string, specials?: PickerSpecial[]) {
    act(() =>
      root.render(
        <div onKeyDown={(e) => outerKeys.push(e.key)}>
          <AccountPicker
            index={chart}
            value={value}
            onChange={(v) => chosen.push(v)}
            label="Compte"
            exclude={(n) => n === '512000'}
            specials={specials}
          />
        </div>,
      ),
    );
  }

  it('shows the current account and puts the exact number first', () => {
    render('401');
    expect(input().value).toBe('401 Fournisseurs');
    type('6228');
    expect(options()).toEqual(['6228Honoraires divers', '62280Honoraires juridiques']);
    press('Enter');
    expect(chosen).toEqual(['6228']);
    expect(listbox()).toBeNull();
  });

  it('never offers an excluded account', () => {
    render('');
    type('512');
    expect(options()).toEqual([]);
    expect(listbox()?.textContent).toBe('Aucun compte ne correspond.');
  });

  it('takes the highlighted account on Tab, and Escape stays inside the field', () => {
    render('401');
    type('honoraires');
    press('ArrowDown');
    press('Escape');
    expect(chosen).toEqual([]);
    expect(outerKeys).not.toContain('Escape');
    expect(input().value).toBe('401 Fournisseurs');

    type('honoraires');
    press('ArrowDown');
    press('Tab');
    expect(chosen).toEqual(['6228']);
  });

  it('lists the special choices first, even over the current one', () => {
    render('6226', [{ value: '__SPLIT_LOAN__', label: '↯ Split prêt auto' }]);
    type('');
    expect(options()[0]).toBe('↯ Split prêt auto');
    press('Enter');
    expect(chosen).toEqual(['__SPLIT_LOAN__']);
  });
});
