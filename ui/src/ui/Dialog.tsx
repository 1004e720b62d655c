import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useId,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type FormEvent,
  type KeyboardEvent,
  type ReactNode,
} from 'react';
import { createPortal } from 'react-dom';
import { ApiError, UNREACHABLE, entryText, isAccessDenied } from '../api';

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

function focusables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => !el.closest('[inert]'));
}

interface DialogProps {
  title: string;
  onClose: () => void;
  children: ReactNode;
  /** Buttons of the footer; a single "Fermer" when omitted. */
  actions?: ReactNode;
  tone?: 'neutral' | 'danger';
  size?: 'normal' | 'wide';
  /** Makes body and footer one form, so Enter submits it. */
  onSubmit?: () => void;
  /** Read the whole body out as the description; off for long forms. */
  describe?: boolean;
  /** Give focus back to the element that had it on opening (the provider does it itself). */
  returnFocus?: boolean;
}

// Open dialogs, oldest first: only the top one holds on to the focus (a refusal can open over a form).
const openPanels: HTMLElement[] = [];

/** A modal window: focus stays inside, Escape closes it. */
export function Dialog({
  title,
  onClose,
  children,
  actions,
  tone = 'neutral',
  size = 'normal',
  onSubmit,
  describe = true,
  returnFocus = true,
}: DialogProps) {
  const panel = useRef<HTMLDivElement>(null);
  const titleId = useId();
  const bodyId = useId();
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;

  useLayoutEffect(() => {
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const el = panel.current!;
    openPanels.push(el);
    const preferred = el.querySelector<HTMLElement>('[data-autofocus]') ?? focusables(el)[0] ?? el;
    preferred.focus();
    // Focus that escapes (a click outside, a stray script) is brought back.
    const keepInside = (e: FocusEvent) => {
      if (openPanels[openPanels.length - 1] !== el) return;
      if (e.target instanceof Node && !el.contains(e.target)) (focusables(el)[0] ?? el).focus();
    };
    document.addEventListener('focusin', keepInside);
    return () => {
      document.removeEventListener('focusin', keepInside);
      openPanels.splice(openPanels.indexOf(el), 1);
      if (returnFocus && opener?.isConnected) queueMicrotask(() => opener.focus());
    };
  }, [returnFocus]);

  const submit = (e: FormEvent) => {
    e.preventDefault();
    onSubmit?.();
  };

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key === 'Escape') {
      e.stopPropagation();
      e.preventDefault();
      onCloseRef.current();
      return;
    }
    if (e.key !== 'Tab') return;
    const items = focusables(panel.current!);
    if (items.length === 0) {
      e.preventDefault();
      return;
    }
    const first = items[0];
    const last = items[items.length - 1];
    const active = document.activeElement;
    if (e.shiftKey && (active === first || active === panel.current)) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && active === last) {
      e.preventDefault();
      first.focus();
    }
  };

  const content = (
    <>
      <div id={bodyId} className="dialog__body">
        {children}
      </div>
      <div className="dialog__actions">
        {actions ?? (
          <button type="button" className="btn btn--primary" onClick={() => onCloseRef.current()}>
            Fermer
          </button>
        )}
      </div>
    </>
  );

  return createPortal(
    <div className="dialog-backdrop">
      <div
        ref={panel}
        className={`dialog dialog--${tone}${size === 'wide' ? ' dialog--wide' : ''}`}
        role={tone === 'danger' ? 'alertdialog' : 'dialog'}
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={describe ? bodyId : undefined}
        tabIndex={-1}
        onKeyDown={onKeyDown}
      >
        <h2 id={titleId} className="dialog__title">
          {title}
        </h2>
        {onSubmit ? (
          <form onSubmit={submit} noValidate>
            {content}
          </form>
        ) : (
          content
        )}
      </div>
    </div>,
    document.body,
  );
}

interface Pending {
  id: number;
  title: string;
  message: string;
  entries: string[];
  tone: 'neutral' | 'danger';
  done: () => void;
}

export interface Dialogs {
  /** Shows why the server (or the page) refused; resolves once the user closed it. */
  showRefusal(err: unknown): Promise<void>;
  showMessage(title: string, message: string): Promise<void>;
}

const DialogContext = createContext<Dialogs | null>(null);

export function useDialogs(): Dialogs {
  const ctx = useContext(DialogContext);
  if (!ctx) throw new Error('useDialogs() hors de <DialogProvider>');
  return ctx;
}

function describeRefusal(err: unknown): Omit<Pending, 'id' | 'done'> {
  if (err instanceof ApiError) {
    const title = err.title ?? (err.code === UNREACHABLE ? 'Serveur injoignable' : 'Action refusée');
    return { title, message: err.message, entries: err.entries.map(entryText), tone: 'danger' };
  }
  const message = err instanceof Error ? err.message : String(err);
  return { title: 'Erreur inattendue', message, entries: [], tone: 'danger' };
}

/** One dialog at a time; the others wait their turn. The page behind is inert while one is open. */
export function DialogProvider({ children }: { children: ReactNode }) {
  // The ref is the truth; the state only makes React render it.
  const pending = useRef<Pending[]>([]);
  const [queue, setQueue] = useState<Pending[]>([]);
  const nextId = useRef(1);
  const opener = useRef<HTMLElement | null>(null);

  const enqueue = useCallback((d: Omit<Pending, 'id' | 'done'>) => {
    return new Promise<void>((resolve) => {
      if (pending.current.length === 0) {
        opener.current = document.activeElement instanceof HTMLElement ? document.activeElement : null;
      }
      pending.current = [...pending.current, { ...d, id: nextId.current++, done: resolve }];
      setQueue(pending.current);
    });
  }, []);

  const dialogs = useMemo<Dialogs>(
    () => ({
      showRefusal(err) {
        // Cancelled requests are not failures; a denied access has its own full-page card.
        if ((err instanceof DOMException && err.name === 'AbortError') || isAccessDenied(err)) return Promise.resolve();
        return enqueue(describeRefusal(err));
      },
      showMessage(title, message) {
        return enqueue({ title, message, entries: [], tone: 'neutral' });
      },
    }),
    [enqueue],
  );

  const current = queue[0];

  useEffect(() => {
    // Runs after the page lost its inert attribute, so the opener can take focus again.
    if (current || !opener.current) return;
    const el = opener.current;
    opener.current = null;
    if (el.isConnected) el.focus();
  }, [current]);

  const close = useCallback(() => {
    const [first, ...rest] = pending.current;
    if (!first) return;
    pending.current = rest;
    setQueue(rest);
    first.done();
  }, []);

  return (
    <DialogContext.Provider value={dialogs}>
      <div className="dialog-host" inert={current ? true : undefined}>
        {children}
      </div>
      {current && (
        <Dialog key={current.id} title={current.title} tone={current.tone} onClose={close} returnFocus={false}>
          <p className="dialog__message">{current.message}</p>
          {current.entries.length > 0 && (
            <ul className="dialog__entries">
              {current.entries.map((e, i) => (
                <li key={i}>{e}</li>
              ))}
            </ul>
          )}
        </Dialog>
      )}
    </DialogContext.Provider>
  );
}
