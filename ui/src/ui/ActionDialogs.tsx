// Dialogs that ask before acting: a confirmation, a typed confirmation word, a single text value.
import { useCallback, useId, useRef, useState, type ReactNode } from 'react';
import { Dialog, useDialogs } from './Dialog';

/**
 * Runs one server action at a time: a second click while it runs is ignored, a refusal is shown in the
 * refusal dialog. Resolves true when the action went through.
 */
export function useAction(): [busy: boolean, run: (action: () => Promise<unknown>) => Promise<boolean>] {
  const dialogs = useDialogs();
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  const run = useCallback(
    async (action: () => Promise<unknown>) => {
      if (running.current) return false;
      running.current = true;
      setBusy(true);
      try {
        await action();
        return true;
      } catch (err) {
        await dialogs.showRefusal(err);
        return false;
      } finally {
        running.current = false;
        setBusy(false);
      }
    },
    [dialogs],
  );
  return [busy, run];
}

interface ConfirmProps {
  title: string;
  children: ReactNode;
  confirmLabel: string;
  busyLabel?: string;
  tone?: 'neutral' | 'danger';
  /** The dialog closes itself once this resolves; a refusal keeps it open unless told otherwise. */
  onConfirm: () => Promise<unknown>;
  onClose: () => void;
  /** False when asking again cannot help (the server said why it will not). */
  keepOpenOnRefusal?: boolean;
}

export function ConfirmDialog({
  title,
  children,
  confirmLabel,
  busyLabel,
  tone = 'danger',
  onConfirm,
  onClose,
  keepOpenOnRefusal = true,
}: ConfirmProps) {
  const dialogs = useDialogs();
  const [busy, run] = useAction();
  const confirm = async () => {
    if (keepOpenOnRefusal) {
      if (await run(onConfirm)) onClose();
      return;
    }
    let failure: unknown = null;
    await run(() => onConfirm().catch((err: unknown) => void (failure = err)));
    onClose();
    // The refusal comes once this dialog is gone and the focus is back where it was.
    if (failure !== null) window.setTimeout(() => void dialogs.showRefusal(failure), 0);
  };
  return (
    <Dialog
      title={title}
      tone={tone}
      onClose={onClose}
      onSubmit={() => void confirm()}
      actions={
        <>
          <button type="button" className="btn btn--secondary" onClick={onClose}>
            Annuler
          </button>
          <button type="submit" className={tone === 'danger' ? 'btn btn--danger' : 'btn btn--primary'} aria-busy={busy} data-autofocus>
            {busy ? (busyLabel ?? confirmLabel) : confirmLabel}
          </button>
        </>
      }
    >
      {children}
    </Dialog>
  );
}

interface TypedConfirmProps extends Omit<ConfirmProps, 'tone' | 'keepOpenOnRefusal'> {
  /** The word to type in full before the action is possible. */
  word: string;
}

/** For what cannot be undone: the button stays disabled until the word is typed exactly. */
export function TypedConfirmDialog({ title, children, confirmLabel, busyLabel, word, onConfirm, onClose }: TypedConfirmProps) {
  const [busy, run] = useAction();
  const [typed, setTyped] = useState('');
  const field = useId();
  const matches = typed === word;
  const confirm = async () => {
    if (matches && (await run(onConfirm))) onClose();
  };
  return (
    <Dialog
      title={title}
      tone="danger"
      onClose={onClose}
      onSubmit={() => void confirm()}
      actions={
        <>
          <button type="button" className="btn btn--secondary" onClick={onClose}>
            Annuler
          </button>
          <button type="submit" className="btn btn--danger" disabled={!matches} aria-busy={busy}>
            {busy ? (busyLabel ?? confirmLabel) : confirmLabel}
          </button>
        </>
      }
    >
      {children}
      <div className="field dialog__field">
        <label htmlFor={field} className="field__label">
          Pour confirmer, tapez <strong className="mono">{word}</strong>
        </label>
        <input
          id={field}
          className="input mono"
          value={typed}
          onChange={(e) => setTyped(e.target.value)}
          autoComplete="off"
          spellCheck={false}
          data-autofocus
        />
      </div>
    </Dialog>
  );
}

interface PromptProps {
  title: string;
  label: string;
  initial: string;
  submitLabel: string;
  children?: ReactNode;
  onSubmit: (value: string) => Promise<unknown>;
  onClose: () => void;
}

export function PromptDialog({ title, label, initial, submitLabel, children, onSubmit, onClose }: PromptProps) {
  const [busy, run] = useAction();
  const [value, setValue] = useState(initial);
  const field = useId();
  const submit = async () => {
    if (await run(() => onSubmit(value))) onClose();
  };
  return (
    <Dialog
      title={title}
      onClose={onClose}
      onSubmit={() => void submit()}
      actions={
        <>
          <button type="button" className="btn btn--secondary" onClick={onClose}>
            Annuler
          </button>
          <button type="submit" className="btn btn--primary" aria-busy={busy}>
            {submitLabel}
          </button>
        </>
      }
    >
      {children}
      <div className="field dialog__field">
        <label htmlFor={field} className="field__label">
          {label}
        </label>
        <input
          id={field}
          className="input"
          value={value}
          onChange={(e) => setValue(e.target.value)}
          onFocus={(e) => e.currentTarget.select()}
          autoComplete="off"
          data-autofocus
        />
      </div>
    </Dialog>
  );
}
