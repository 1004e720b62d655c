import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DialogProvider } from '../ui/Dialog';
import { UndoButton } from './UndoButton';

vi.mock('../app/AppData', () => ({ useAppData: () => ({ reload: async () => {} }) }));
vi.mock('../events', () => ({ useStateEvents: () => {} }));

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const LABEL = "Modification de l'exercice Exercice 2026";
let posts = 0;
let refuse = false;

const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });

let container: HTMLDivElement;
let root: Root;

beforeEach(async () => {
  posts = 0;
  refuse = false;
  vi.stubGlobal(
    'fetch',
    vi.fn(async (_path: string, init?: RequestInit) => {
      if (init?.method === 'POST') {
        posts++;
        return refuse
          ? json({ ok: false, code: 'ANNULATION_CLOTURE', message: 'Rouvrez d’abord l’exercice.', entries: [], title: 'Annulation impossible' }, 409)
          : json({ ok: true, label: LABEL, message: `Annulé : ${LABEL}` });
      }
      return json({ ok: true, label: LABEL, count: 2, tooltip: `Annuler : ${LABEL} (2 étapes dans l'historique)` });
    }),
  );
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
  await act(async () =>
    root.render(
      <DialogProvider>
        <input id="champ" />
        <UndoButton />
      </DialogProvider>,
    ),
  );
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  vi.unstubAllGlobals();
});

const button = () => [...document.querySelectorAll('button')].find((b) => b.textContent?.includes('Annuler'))!;
const ctrlZ = (target: Element) =>
  act(async () => {
    target.dispatchEvent(new KeyboardEvent('keydown', { key: 'z', ctrlKey: true, bubbles: true, cancelable: true }));
  });

describe('undo button', () => {
  it("carries the server's tooltip and undoes on Ctrl+Z outside text fields only", async () => {
    expect(button().disabled).toBe(false);
    expect(button().title).toContain(`Annuler : ${LABEL} (2 étapes dans l'historique)`);

    const field = document.getElementById('champ')!;
    field.focus();
    await ctrlZ(field);
    expect(posts).toBe(0);

    await ctrlZ(document.body);
    expect(posts).toBe(1);
    expect(document.querySelector('.toast')?.textContent).toBe(`Annulé : ${LABEL}`);
  });

  it('shows a refusal in the refusal dialog', async () => {
    refuse = true;
    await act(async () => button().click());
    const dialog = document.querySelector('[role="alertdialog"]')!;
    expect(dialog.querySelector('h2')?.textContent).toBe('Annulation impossible');
    expect(document.querySelector('.toast')).toBeNull();
  });
});
