import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, expect, it } from 'vitest';
import { AccountPicker, type PickerSpecial } from './AccountPicker';
import { buildAccountIndex } from './accounts';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const index = buildAccountIndex([
  { num: '401', lib: 'Fournisseurs' },
  { num: '512000', lib: 'Banque - Compte courant' },
  { num: '6226', lib: "Honoraires (frais d'acquisition)" },
  { num: '6228', lib: 'Honoraires divers' },
  { num: '62280', lib: 'Honoraires juridiques' },
]);

let container: HTMLDivElement;
let root: Root;
let chosen: string[];
let outerKeys: string[];

function render(value: string, specials?: PickerSpecial[]) {
  act(() =>
    root.render(
      <div onKeyDown={(e) => outerKeys.push(e.key)}>
        <AccountPicker
          index={index}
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
const options = () => [...document.querySelectorAll('[role="option"]')].map((o) => o.textContent);

function type(value: string) {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input(), value);
  input().dispatchEvent(new Event('input', { bubbles: true }));
}

const press = (key: string) =>
  act(() => void input().dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true })));

it('shows the current account and puts the exact number first', () => {
  render('401');
  expect(input().value).toBe('401 Fournisseurs');
  act(() => {
    input().focus();
    type('6228');
  });
  expect(options()).toEqual(['6228Honoraires divers', '62280Honoraires juridiques']);
  press('Enter');
  expect(chosen).toEqual(['6228']);
  expect(document.querySelector('[role="listbox"]')).toBeNull();
});

it('never offers an excluded account', () => {
  render('');
  act(() => {
    input().focus();
    type('512');
  });
  expect(options()).toEqual([]);
  expect(document.querySelector('[role="listbox"]')?.textContent).toBe('Aucun compte ne correspond.');
});

it('takes the highlighted account on Tab, and Escape stays inside the field', () => {
  render('401');
  act(() => {
    input().focus();
    type('honoraires');
  });
  press('ArrowDown');
  press('Escape');
  expect(chosen).toEqual([]);
  expect(outerKeys).not.toContain('Escape');
  expect(input().value).toBe('401 Fournisseurs');

  act(() => type('honoraires'));
  press('ArrowDown');
  press('Tab');
  expect(chosen).toEqual(['6228']);
});

it('lists the special choices first, even over the current one', () => {
  render('6226', [{ value: '__SPLIT_LOAN__', label: '↯ Split prêt auto' }]);
  act(() => {
    input().focus();
    type('');
  });
  expect(options()[0]).toBe('↯ Split prêt auto');
  press('Enter');
  expect(chosen).toEqual(['__SPLIT_LOAN__']);
});
