import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from '../api';
import { DialogProvider } from '../ui/Dialog';
import { ClosedYearProvider, useJournalRefusals, type JournalRefusals } from './ClosedYear';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;
let refusals: JournalRefusals;

function Capture() {
  refusals = useJournalRefusals();
  return null;
}

beforeEach(() => {
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
  act(() =>
    root.render(
      <DialogProvider>
        <ClosedYearProvider companyId="sess_1">
          <Capture />
        </ClosedYearProvider>
      </DialogProvider>,
    ),
  );
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  vi.unstubAllGlobals();
  window.location.hash = '';
});

const closed = (code: string) =>
  new ApiError(422, code, "Cette écriture appartient à un exercice clôturé : elle ne se modifie plus.", ['bank_1::F1'], 'Exercice 2025 clôturé');
const dialog = () => document.querySelector<HTMLElement>('[role="alertdialog"]');
const button = (label: string) => [...(dialog()?.querySelectorAll('button') ?? [])].find((b) => b.textContent === label);

describe('closed-year refusal', () => {
  it('prepares the correction of the refused entry and opens it', async () => {
    const fetch = vi.fn(async () => new Response('{"ok":true,"odId":"corr_bank_1__F1_x","reused":false}', { status: 200 }));
    vi.stubGlobal('fetch', fetch);
    let shown!: Promise<void>;
    act(() => void (shown = refusals.showRefusal(closed('EXERCICE_CLOS_CORRIGEABLE'))));
    expect(dialog()?.textContent).toContain('Exercice 2025 clôturé');
    // The key is what the correction needs, not something to show.
    expect(dialog()?.textContent).not.toContain('bank_1::F1');

    await act(async () => button("Corriger dans l'exercice ouvert")!.click());
    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe('/api/companies/sess_1/corrections');
    expect(JSON.parse(String(init.body))).toEqual({ key: 'bank_1::F1' });
    expect(window.location.hash).toBe('#/od?id=corr_bank_1__F1_x');
    expect(dialog()).toBeNull();
    await shown;
  });

  it('offers no correction when the server cannot prepare one', () => {
    act(() => void refusals.showRefusal(closed('EXERCICE_CLOS')));
    expect(button("Corriger dans l'exercice ouvert")).toBeUndefined();
    act(() => button('Fermer')!.click());
    expect(dialog()).toBeNull();
  });

  it('lets a confirmation dialog close on a closed-year refusal and shows it after', async () => {
    vi.useFakeTimers();
    try {
      const action = refusals.guard(async () => {
        throw closed('EXERCICE_CLOS');
      });
      await act(async () => expect(await action()).toBeUndefined());
      expect(dialog()).toBeNull();
      act(() => void vi.runAllTimers());
      expect(dialog()?.textContent).toContain('Exercice 2025 clôturé');
      // Any other refusal stays with the asking dialog.
      const other = refusals.guard(async () => {
        throw new ApiError(422, 'ECRITURE_VIDE', 'Non.');
      });
      await expect(other()).rejects.toThrow('Non.');
    } finally {
      vi.useRealTimers();
    }
  });
});
