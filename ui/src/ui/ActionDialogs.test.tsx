import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { ApiError } from '../api';
import { TypedConfirmDialog } from './ActionDialogs';
import { DialogProvider } from './Dialog';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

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
});

function type(input: HTMLInputElement, value: string) {
  // React tracks the value itself; go through the native setter so the change is seen.
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, value);
  input.dispatchEvent(new Event('input', { bubbles: true }));
}

describe('typed confirmation', () => {
  it('acts only on the exact word, and a refusal over it takes then gives back the focus', async () => {
    let calls = 0;
    let closed = false;
    const refusal = new ApiError(409, 'DERNIERE_SOCIETE', 'Vous ne pouvez pas supprimer la dernière société.', [], 'Impossible de supprimer');
    act(() =>
      root.render(
        <DialogProvider>
          <TypedConfirmDialog
            title="Supprimer « SCI Test » ?"
            confirmLabel="Supprimer"
            word="SUPPRIMER"
            onClose={() => (closed = true)}
            onConfirm={async () => {
              calls++;
              throw refusal;
            }}
          >
            <p>Conséquence.</p>
          </TypedConfirmDialog>
        </DialogProvider>,
      ),
    );
    const panel = document.querySelector<HTMLElement>('[role="alertdialog"]')!;
    const input = panel.querySelector('input')!;
    const button = [...panel.querySelectorAll('button')].find((b) => b.textContent === 'Supprimer')!;
    expect(document.activeElement).toBe(input);

    for (const wrong of ['supprimer', 'SUPPRIME', ' SUPPRIMER']) {
      act(() => type(input, wrong));
      expect(button.disabled).toBe(true);
    }
    act(() => panel.querySelector('form')!.requestSubmit());
    expect(calls).toBe(0);

    act(() => type(input, 'SUPPRIMER'));
    expect(button.disabled).toBe(false);
    button.focus();
    await act(async () => button.click());
    expect(calls).toBe(1);

    const dialogs = document.querySelectorAll<HTMLElement>('[role="alertdialog"]');
    expect(dialogs).toHaveLength(2);
    const top = dialogs[1];
    expect(top.textContent).toContain('Impossible de supprimer');
    const close = top.querySelector('button')!;
    expect(document.activeElement).toBe(close);
    // Focus leaving the refusal is brought back to it, not to the dialog underneath.
    act(() => input.focus());
    expect(document.activeElement).toBe(close);

    await act(async () => close.click());
    expect(document.querySelectorAll('[role="alertdialog"]')).toHaveLength(1);
    expect(closed).toBe(false);
    expect(document.activeElement).toBe(button);
  });
});
