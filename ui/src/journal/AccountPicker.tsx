// A searchable account field: type a number or words of the label, pick with the arrows and Enter (or Tab).
import { forwardRef, useCallback, useEffect, useId, useImperativeHandle, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode, type RefObject } from 'react';
import { createPortal } from 'react-dom';
import { accountText, type AccountIndex } from './accounts';

export interface PickerSpecial {
  value: string;
  label: string;
}

interface Props {
  index: AccountIndex | null;
  value: string;
  onChange: (value: string) => void;
  /** Accessible name. */
  label: string;
  /** Shown instead of the account while the list is closed (e.g. an entry of several lines). */
  display?: string;
  placeholder?: string;
  exclude?: (num: string) => boolean;
  /** Choices that are not accounts, listed first. */
  specials?: readonly PickerSpecial[];
  /** Accept a number missing from the chart. */
  allowFree?: boolean;
  disabled?: boolean;
  readOnly?: boolean;
  className?: string;
  id?: string;
}

export interface AccountPickerHandle {
  focus(): void;
}

interface Option {
  value: string;
  text: string;
  num?: string;
  special?: boolean;
  free?: boolean;
}

const LIMIT = 60;
const FREE_ACCOUNT = /^[0-9][0-9A-Za-z]{1,15}$/;

export const AccountPicker = forwardRef<AccountPickerHandle, Props>(function AccountPicker(
  { index, value, onChange, label, display, placeholder = '— Compte —', exclude, specials, allowFree, disabled, readOnly, className, id },
  ref,
) {
  const input = useRef<HTMLInputElement>(null);
  const listId = useId();
  const optionId = useId();
  // null while the field shows the current value rather than what is being typed.
  const [query, setQuery] = useState<string | null>(null);
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(0);

  useImperativeHandle(ref, () => ({ focus: () => input.current?.focus() }), []);

  const shown = display ?? accountText(index, value);

  const options = useMemo<Option[]>(() => {
    if (!open) return [];
    const q = (query ?? '').trim();
    const out: Option[] = [];
    const folded = q.toLowerCase();
    for (const s of specials ?? []) {
      if (!q || s.label.toLowerCase().includes(folded)) out.push({ value: s.value, text: s.label, special: true });
    }
    const found = index ? index.search(q, LIMIT + 10) : [];
    for (const a of found) {
      if (exclude?.(a.num)) continue;
      if (out.length >= LIMIT) break;
      out.push({ value: a.num, text: a.lib, num: a.num });
    }
    if (allowFree && FREE_ACCOUNT.test(q) && !index?.byNum.has(q) && !exclude?.(q)) {
      out.push({ value: q, text: 'compte hors plan', num: q, free: true });
    }
    return out;
  }, [open, query, index, specials, exclude, allowFree]);

  useEffect(() => {
    if (active >= options.length) setActive(0);
  }, [options.length, active]);

  const close = useCallback(() => {
    setOpen(false);
    setQuery(null);
  }, []);

  const commit = (o: Option | undefined) => {
    close();
    if (o && (o.special || o.value !== value)) onChange(o.value);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (readOnly) return;
    switch (e.key) {
      case 'ArrowDown':
      case 'ArrowUp': {
        e.preventDefault();
        if (!open) {
          setOpen(true);
          setActive(0);
          return;
        }
        const n = options.length;
        if (n > 0) setActive((a) => (a + (e.key === 'ArrowDown' ? 1 : n - 1)) % n);
        return;
      }
      case 'Enter':
        if (open) {
          e.preventDefault();
          e.stopPropagation();
          commit(options[active]);
        }
        return;
      case 'Escape':
        if (open || query !== null) {
          e.preventDefault();
          e.stopPropagation();
          close();
        }
        return;
      case 'Tab':
        // Typing "6226" then Tab takes the account, the way a typing grid works.
        if (open && query !== null && query.trim() !== '') commit(options[active]);
        else close();
        return;
    }
  };

  const activeOption = open ? options[active] : undefined;

  return (
    <>
      <input
        ref={input}
        id={id}
        className={`input account-picker${className ? ' ' + className : ''}${display && query === null ? ' account-picker--special' : ''}`}
        role="combobox"
        aria-label={label}
        aria-expanded={open}
        aria-controls={listId}
        aria-autocomplete="list"
        aria-activedescendant={activeOption ? `${optionId}-${active}` : undefined}
        value={query ?? shown}
        placeholder={placeholder}
        title={query === null && shown ? shown : undefined}
        disabled={disabled}
        readOnly={readOnly}
        autoComplete="off"
        spellCheck={false}
        onFocus={(e) => e.currentTarget.select()}
        onClick={() => {
          if (!readOnly && !disabled && !open) setOpen(true);
        }}
        onChange={(e) => {
          setQuery(e.target.value);
          setOpen(true);
          setActive(0);
        }}
        onKeyDown={onKeyDown}
        onBlur={close}
      />
      {open && (
        <PickerList anchor={input} id={listId}>
          {options.length === 0 ? (
            <li className="account-picker__empty" role="presentation">
              Aucun compte ne correspond.
            </li>
          ) : (
            options.map((o, i) => (
              <li
                key={`${o.special ? 's' : 'a'}${o.value}`}
                id={`${optionId}-${i}`}
                role="option"
                aria-selected={i === active}
                className={`account-picker__option${o.special ? ' account-picker__option--special' : ''}${o.value === value && !o.special ? ' account-picker__option--current' : ''}`}
                onMouseDown={(e) => e.preventDefault()}
                onMouseEnter={() => setActive(i)}
                onClick={() => commit(o)}
              >
                {o.num !== undefined && <span className="account-picker__num mono">{o.num}</span>}
                <span className={o.free ? 'account-picker__lib muted' : 'account-picker__lib'}>{o.text}</span>
              </li>
            ))
          )}
          {options.length >= LIMIT && (
            <li className="account-picker__more" role="presentation">
              Tapez la suite du numéro ou du libellé pour affiner.
            </li>
          )}
        </PickerList>
      )}
    </>
  );
});

/** The list floats over the page (outside scrolling tables) under its field, or above it near the bottom. */
function PickerList({ anchor, id, children }: { anchor: RefObject<HTMLInputElement | null>; id: string; children: ReactNode }) {
  const list = useRef<HTMLUListElement>(null);
  const [pos, setPos] = useState<{ left: number; top: number; width: number; maxHeight: number; above: boolean } | null>(null);

  useLayoutEffect(() => {
    const place = () => {
      const r = anchor.current?.getBoundingClientRect();
      if (!r) return;
      const below = window.innerHeight - r.bottom - 8;
      const above = r.top - 8;
      const up = below < 200 && above > below;
      setPos({
        left: Math.min(r.left, window.innerWidth - Math.max(r.width, 340) - 8),
        top: up ? r.top - 2 : r.bottom + 2,
        width: Math.max(r.width, 340),
        maxHeight: Math.min(300, up ? above : below),
        above: up,
      });
    };
    place();
    window.addEventListener('resize', place);
    window.addEventListener('scroll', place, true);
    return () => {
      window.removeEventListener('resize', place);
      window.removeEventListener('scroll', place, true);
    };
  }, [anchor]);

  useLayoutEffect(() => {
    list.current?.querySelector('[aria-selected="true"]')?.scrollIntoView({ block: 'nearest' });
  });

  return createPortal(
    <ul
      ref={list}
      id={id}
      role="listbox"
      className="account-picker__list"
      style={
        pos
          ? {
              left: pos.left,
              width: pos.width,
              maxHeight: pos.maxHeight,
              ...(pos.above ? { bottom: window.innerHeight - pos.top } : { top: pos.top }),
            }
          : { visibility: 'hidden' }
      }
    >
      {children}
    </ul>,
    document.body,
  );
}
