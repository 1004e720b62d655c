// "Annuler" in the top bar: the server's last undoable change, Ctrl+Z / Cmd+Z, and a short toast.
import { useCallback, useEffect, useRef, useState } from 'react';
import { ApiError } from '../api';
import { useAppData } from '../app/AppData';
import { useStateEvents } from '../events';
import { useDialogs } from '../ui/Dialog';
import { undoLast, undoState, type UndoState } from './api';
import './books.css';

const TOAST_MS = 2500;

/** Where Ctrl+Z belongs to the field (its own text undo), not to the books. */
export function isTextField(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable) return true;
  if (target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement) return true;
  if (target instanceof HTMLInputElement) return !['checkbox', 'radio', 'button', 'submit', 'reset', 'range', 'color', 'file'].includes(target.type);
  return false;
}

export function UndoButton({ compact = false }: { compact?: boolean }) {
  const { reload } = useAppData();
  const dialogs = useDialogs();
  const [state, setState] = useState<UndoState | null>(null);
  const [busy, setBusy] = useState(false);
  const [toast, setToast] = useState<{ id: number; text: string } | null>(null);
  const running = useRef(false);
  const generation = useRef(0);

  const refresh = useCallback(() => {
    const mine = ++generation.current;
    undoState().then(
      (s) => mine === generation.current && setState(s),
      () => {}, // the frame already tells when the server is unreachable
    );
  }, []);

  useEffect(refresh, [refresh]);
  useStateEvents(refresh);

  const canUndo = state !== null && state.count > 0 && state.label !== null;

  const undo = useCallback(async () => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    try {
      const r = await undoLast();
      setToast({ id: Date.now(), text: r.message || `Annulé : ${r.label}` });
      await reload();
    } catch (err) {
      const shown = err instanceof ApiError && !err.title ? new ApiError(err.status, err.code, err.message, err.entries, 'Annulation impossible') : err;
      await dialogs.showRefusal(shown);
    } finally {
      running.current = false;
      setBusy(false);
      refresh();
    }
  }, [dialogs, reload, refresh]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || e.shiftKey || e.altKey || !(e.ctrlKey || e.metaKey) || e.key.toLowerCase() !== 'z') return;
      if (isTextField(e.target) || document.querySelector('[aria-modal="true"]')) return;
      e.preventDefault();
      if (canUndo) void undo();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [canUndo, undo]);

  useEffect(() => {
    if (!toast) return;
    const t = window.setTimeout(() => setToast(null), TOAST_MS);
    return () => window.clearTimeout(t);
  }, [toast]);

  const isMac = typeof navigator !== 'undefined' && /Mac|iPhone|iPad/.test(navigator.platform);
  const tooltip = state?.tooltip ?? 'Aucune action à annuler';
  return (
    <>
      <button
        type="button"
        className={compact ? 'btn btn--icon undo-btn' : 'btn btn--secondary btn--small undo-btn'}
        onClick={() => void undo()}
        disabled={!canUndo}
        aria-busy={busy}
        title={`${tooltip} (${isMac ? '⌘Z' : 'Ctrl+Z'})`}
        aria-keyshortcuts={isMac ? 'Meta+Z' : 'Control+Z'}
      >
        <svg viewBox="0 0 20 20" aria-hidden="true">
          <path d="M7.5 5L4 8.5 7.5 12" />
          <path d="M4.5 8.5h7a4 4 0 010 8H9" />
        </svg>
        <span className={compact ? 'visually-hidden' : undefined}>Annuler</span>
      </button>
      <div className="toast-region" role="status" aria-live="polite">
        {toast && (
          <div key={toast.id} className="toast">
            <svg viewBox="0 0 16 16" aria-hidden="true">
              <path d="M3.5 8.5l3 3 6-7" />
            </svg>
            {toast.text}
          </div>
        )}
      </div>
    </>
  );
}
