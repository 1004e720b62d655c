// Dialogs that ask before acting: a confirmation, a typed confirmation word, a single text value; and the
// pieces every asking dialog is made of (its footer, a text field).
import { useCallback, useId, useRef, useState, type InputHTMLAttributes, type ReactNode } from 'react';
import { Dialog, useDialogs } from './Dialog';

export type RunAction = (action: () => Promise<unknown>) => Promise<boolean>;

/**
 * Runs one server action at a time: a second click while it runs is ignored, a refusal is shown in the
 * refusal dialog. Resolves true when the action went through.
 */
export function useAction(): [busy: boolean, run: RunAction] {
  return useActionShowing(useDialogs().showRefusal);
}

/** useAction with another way of showing refusals (the journal screens take over closed-year ones). */
export function useActionShowing(showRefusal: (err: unknown) => Promise<void>): [busy: boolean, run: RunAction] {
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
        await showRefusal(err);
        return false;
      } finally {
        running.current = false;
        setBusy(false);
      }
    },
    [showRefusal],
  );
  return [busy, run];
}

interface ButtonsProps {
  onCancel: () => void;
  label: string;
  busyLabel?: string;
  busy: boolean;
  disabled?: boolean;
  tone?: 'primary' | 'danger';
  /** The action takes the focus when the dialog opens. */
  autoFocus?: boolean;
  /** Without it the action submits the dialog's form (Enter does too). */
  onClick?: () => void;
}

/** The footer of a dialog that asks: "Annuler", then the action. */
export function DialogButtons({ onCancel, label, busyLabel, busy, disabled, tone = 'primary', autoFocus, onClick }: ButtonsProps) {
  return (
    <>
      <button type="button" className="btn btn--secondary" onClick={onCancel}>
        Annuler
      </button>
      <button
        type={onClick ? 'button' : 'submit'}
        className={tone === 'danger' ? 'btn btn--danger' : 'btn btn--primary'}
        disabled={disabled}
        aria-busy={busy}
        onClick={onClick}
        data-autofocus={autoFocus || undefined}
      >
        {busy ? (busyLabel ?? label) : label}
      </button>
    </>
  );
}

interface FieldProps extends Omit<InputHTMLAttributes<HTMLInputElement>, 'id' | 'value' | 'onChange'> {
  label: ReactNode;
  value: string;
  onChange: (value: string) => void;
}

/** The text field a dialog asks for; it takes the focus when the dialog opens. */
export function DialogField({ label, value, onChange, className = 'input', ...rest }: FieldProps) {
  const id = useId();
  return (
    <div className="field dialog__field">
      <label htmlFor={id} className="field__label">
        {label}
      </label>
      <input id={id} className={className} value={value} onChange={(e) => onChange(e.target.value)} autoComplete="off" data-autofocus {...rest} />
    </div>
  );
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
        <DialogButtons
          onCancel={onClose}
          label={confirmLabel}
          busyLabel={busyLabel}
          busy={busy}
          tone={tone === 'danger' ? 'danger' : 'primary'}
          autoFocus
        />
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
      actions={<DialogButtons onCancel={onClose} label={confirmLabel} busyLabel={busyLabel} busy={busy} disabled={!matches} tone="danger" />}
    >
      {children}
      <DialogField
        label={
          <>
            Pour confirmer, tapez <strong className="mono">{word}</strong>
          </>
        }
        className="input mono"
        value={typed}
        onChange={setTyped}
        spellCheck={false}
      />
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
  const submit = async () => {
    if (await run(() => onSubmit(value))) onClose();
  };
  return (
    <Dialog
      title={title}
      onClose={onClose}
      onSubmit={() => void submit()}
      actions={<DialogButtons onCancel={onClose} label={submitLabel} busy={busy} />}
    >
      {children}
      <DialogField label={label} value={value} onChange={setValue} onFocus={(e) => e.currentTarget.select()} />
    </Dialog>
  );
}
