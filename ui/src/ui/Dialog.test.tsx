import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { ApiError } from '../api';
import { DialogProvider, useDialogs, type Dialogs } from './Dialog';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;
let dialogs: Dialogs;

function Capture() {
  dialogs = useDialogs();
  return <button id="opener">Valider</button>;
}

beforeEach(() => {
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
  act(() =>
    root.render(
      <DialogProvider>
        <Capture />
      </DialogProvider>,
    ),
  );
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
});

const press = (key: string) =>
  act(() => {
    document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
  });

describe('refusal dialog', () => {
  it('shows the refusal, closes on Escape and gives focus back', async () => {
    const opener = document.getElementById('opener')!;
    opener.focus();
    let closed = false;
    act(() => {
      void dialogs
        .showRefusal(new ApiError(422, 'ECRITURE_DESEQUILIBREE', "L'écriture n'est pas équilibrée.", ['Débit 100,00', { message: 'Crédit 90,00' }]))
        .then(() => (closed = true));
    });

    const dialog = document.querySelector<HTMLElement>('[role="alertdialog"]')!;
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(dialog.textContent).toContain('Action refusée');
    expect(dialog.textContent).toContain("L'écriture n'est pas équilibrée.");
    expect([...dialog.querySelectorAll('li')].map((li) => li.textContent)).toEqual(['Débit 100,00', 'Crédit 90,00']);
    expect(container.querySelector('.dialog-host')!.hasAttribute('inert')).toBe(true);
    expect(document.activeElement?.textContent).toBe('Fermer');

    press('Escape');
    await act(async () => {});
    expect(document.querySelector('[role="alertdialog"]')).toBeNull();
    expect(container.querySelector('.dialog-host')!.hasAttribute('inert')).toBe(false);
    expect(document.activeElement).toBe(opener);
    expect(closed).toBe(true);
  });

  it('shows queued messages one after the other', async () => {
    act(() => {
      void dialogs.showMessage('Premier', 'Un');
      void dialogs.showMessage('Second', 'Deux');
    });
    expect(document.querySelectorAll('[role="dialog"]')).toHaveLength(1);
    expect(document.querySelector('[role="dialog"]')!.textContent).toContain('Premier');
    act(() => document.querySelector<HTMLButtonElement>('.dialog button')!.click());
    expect(document.querySelector('[role="dialog"]')!.textContent).toContain('Second');
    act(() => document.querySelector<HTMLButtonElement>('.dialog button')!.click());
    expect(document.querySelector('[role="dialog"]')).toBeNull();
  });
});
