// Refusals of the journal screens. A change that touches a closed year gets its own dialog, which can
// prepare the correction in the open year and open it; every other refusal goes to the usual dialog.
import { createContext, useCallback, useContext, useMemo, useRef, useState, type ReactNode } from 'react';
import { ApiError, entryText } from '../api';
import { useActionShowing, type RunAction } from '../ui/ActionDialogs';
import { Dialog, useDialogs } from '../ui/Dialog';
import { odHref, prepareCorrection } from './api';

export const CLOSED_YEAR = 'EXERCICE_CLOS';
export const CLOSED_YEAR_CORRECTABLE = 'EXERCICE_CLOS_CORRIGEABLE';

export function isClosedYearRefusal(err: unknown): err is ApiError {
  return err instanceof ApiError && (err.code === CLOSED_YEAR || err.code === CLOSED_YEAR_CORRECTABLE);
}

export interface JournalRefusals {
  /** Shows any refusal; resolves once it is closed. */
  showRefusal(err: unknown): Promise<void>;
  /**
   * For actions run inside the shared confirmation and prompt dialogs: a closed-year refusal is taken
   * over here (the asking dialog closes as if done), any other is thrown on to that dialog.
   */
  guard<A extends unknown[]>(action: (...args: A) => Promise<unknown>): (...args: A) => Promise<unknown>;
}

const Context = createContext<JournalRefusals | null>(null);

export function useJournalRefusals(): JournalRefusals {
  const ctx = useContext(Context);
  if (!ctx) throw new Error('useJournalRefusals() hors de <ClosedYearProvider>');
  return ctx;
}

interface Shown {
  err: ApiError;
  done: () => void;
}

export function ClosedYearProvider({ companyId, children }: { companyId: string; children: ReactNode }) {
  const dialogs = useDialogs();
  const [shown, setShown] = useState<Shown | null>(null);
  const [busy, setBusy] = useState(false);
  const waiting = useRef<Shown[]>([]);

  const current = useRef<Shown | null>(null);

  const showClosedYear = useCallback(
    (err: ApiError) =>
      new Promise<void>((resolve) => {
        const item = { err, done: resolve };
        if (current.current) {
          waiting.current.push(item);
          return;
        }
        current.current = item;
        setShown(item);
      }),
    [],
  );

  const value = useMemo<JournalRefusals>(
    () => ({
      showRefusal(err) {
        return isClosedYearRefusal(err) ? showClosedYear(err) : dialogs.showRefusal(err);
      },
      guard(action) {
        return async (...args) => {
          try {
            return await action(...args);
          } catch (err) {
            if (!isClosedYearRefusal(err)) throw err;
            // Once the asking dialog has gone, so focus returns to the page first.
            window.setTimeout(() => void showClosedYear(err), 0);
            return undefined;
          }
        };
      },
    }),
    [dialogs, showClosedYear],
  );

  const close = () => {
    const cur = current.current;
    current.current = waiting.current.shift() ?? null;
    setShown(current.current);
    cur?.done();
  };

  const correct = async (key: string) => {
    setBusy(true);
    try {
      const { odId } = await prepareCorrection(companyId, key);
      close();
      window.location.hash = odHref(odId);
    } catch (err) {
      close();
      window.setTimeout(() => void dialogs.showRefusal(err), 0);
    } finally {
      setBusy(false);
    }
  };

  const err = shown?.err;
  const key = err && err.entries.length > 0 ? entryText(err.entries[0]) : '';
  const correctable = err?.code === CLOSED_YEAR_CORRECTABLE && key !== '';

  return (
    <Context.Provider value={value}>
      {children}
      {err && (
        <Dialog
          title={err.title ?? 'Exercice clôturé'}
          tone="danger"
          onClose={close}
          actions={
            correctable ? (
              <>
                <button type="button" className="btn btn--secondary" onClick={close}>
                  Fermer
                </button>
                <button type="button" className="btn btn--primary" aria-busy={busy} onClick={() => void correct(key)} data-autofocus>
                  Corriger dans l'exercice ouvert
                </button>
              </>
            ) : undefined
          }
        >
          <p className="dialog__message">{err.message}</p>
          {correctable && (
            <p className="hint closed-year__hint">
              Le bouton prépare l'OD de correction dans l'exercice ouvert et l'ouvre pour que vous la complétiez.
            </p>
          )}
        </Dialog>
      )}
    </Context.Provider>
  );
}

/** useAction with the journal's refusals: one action at a time, the refusal shown, true when it went through. */
export function useJournalAction(): [busy: boolean, run: RunAction] {
  return useActionShowing(useJournalRefusals().showRefusal);
}
