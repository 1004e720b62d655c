// A searchable account field: type a number or words of the label, pick with the arrows and Enter (or Tab).
import { forwardRef, useCallback, useId, useImperativeHandle, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode, type RefObject } from 'react';
import { createPortal } from 'react-dom';
import { accountText, type AccountIndex } from './accounts';
import { foldText } from './search';

export interface PickerSpecial {
  value: string;
  label: string;
}

interface Props {
  index: AccountIndex | null;
  value: string;
  onChange: (value: string) => void;
  /** Accessible name of the field and of its list. */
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
  /** Classes of the input (input--small…). */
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

/** Matches shown for a typed query; what lies beyond asks for a longer one. */
const LIMIT = 200;
const PAGE = 10;
const FREE_ACCOUNT = /^[0-9][0-9A-Za-z]{1,15}$/;

interface Choices {
  options: Option[];
  /** Matches left out of the list. */
  more: number;
}

/** With nothing typed (query null) the whole list is offered, so it can open on the current account. */
function choicesFor(
  index: AccountIndex | null,
  query: string | null,
  specials: readonly PickerSpecial[] | undefined,
  exclude: ((num: string) => boolean) | undefined,
  allowFree: boolean,
): Choices {
  const q = (query ?? '').trim();
  const folded = foldText(q);
  const options: Option[] = [];
  for (const s of specials ?? []) {
    if (!q || foldText(s.label).includes(folded)) options.push({ value: s.value, text: s.label, special: true });
  }
  const found = index ? index.search(q) : [];
  const accounts = exclude ? found.filter((a) => !exclude(a.num)) : found;
  const kept = query === null ? accounts : accounts.slice(0, LIMIT);
  for (const a of kept) options.push({ value: a.num, text: a.lib, num: a.num });
  if (allowFree && FREE_ACCOUNT.test(q) && !index?.byNum.has(q) && !exclude?.(q)) {
    options.push({ value: q, text: 'compte hors plan', num: q, free: true });
  }
  return { options, more: accounts.length - kept.length };
}

export const AccountPicker = forwardRef<AccountPickerHandle, Props>(function AccountPicker(
  { index, value, onChange, label, display, placeholder = 'Numéro ou libellé…', exclude, specials, allowFree = false, disabled, readOnly, className, id },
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

  const { options, more } = useMemo<Choices>(
    () => (open ? choicesFor(index, query, specials, exclude, allowFree) : { options: [], more: 0 }),
    [open, query, index, specials, exclude, allowFree],
  );
  const current = Math.min(active, options.length - 1);

  const openList = () => {
    if (readOnly || disabled || open) return;
    const opening = choicesFor(index, null, specials, exclude, allowFree).options;
    setOpen(true);
    setQuery(null);
    setActive(Math.max(0, opening.findIndex((o) => !o.special && o.value === value)));
  };

  const close = useCallback(() => {
    setOpen(false);
    setQuery(null);
  }, []);

  const commit = (o: Option | undefined) => {
    close();
    if (o && (o.special || o.value !== value)) onChange(o.value);
  };

  const move = (step: number) => setActive(Math.min(Math.max(current + step, 0), Math.max(options.length - 1, 0)));

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (readOnly) return;
    switch (e.key) {
      case 'ArrowDown':
      case 'ArrowUp':
        e.preventDefault();
        if (!open) openList();
        else move(e.key === 'ArrowDown' ? 1 : -1);
        return;
      case 'PageDown':
      case 'PageUp':
        if (!open) return;
        e.preventDefault();
        move(e.key === 'PageDown' ? PAGE : -PAGE);
        return;
      case 'Enter':
        if (open) {
          e.preventDefault();
          e.stopPropagation();
          commit(options[current]);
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
        if (open && query !== null && query.trim() !== '') commit(options[current]);
        else close();
        return;
    }
  };

  const activeOption = open ? options[current] : undefined;
  const inputClass = ['input', 'account-picker__input', className, display && query === null ? 'account-picker__input--special' : '']
    .filter(Boolean)
    .join(' ');

  return (
    <span className="account-picker">
      <input
        ref={input}
        id={id}
        className={inputClass}
        role="combobox"
        aria-label={label}
        aria-expanded={open}
        aria-controls={listId}
        aria-autocomplete="list"
        aria-activedescendant={activeOption ? `${optionId}-${current}` : undefined}
        value={query ?? shown}
        placeholder={placeholder}
        title={query === null && shown ? shown : undefined}
        disabled={disabled}
        readOnly={readOnly}
        autoComplete="off"
        spellCheck={false}
        onFocus={(e) => e.currentTarget.select()}
        onClick={openList}
        onChange={(e) => {
          setQuery(e.target.value);
          setOpen(true);
          setActive(0);
        }}
        onKeyDown={onKeyDown}
        onBlur={close}
      />
      {!readOnly && !disabled && (
        <svg className="account-picker__chevron" viewBox="0 0 12 12" aria-hidden="true">
          <path d="M3 4.5l3 3 3-3" />
        </svg>
      )}
      {open && (
        <PickerList anchor={input} id={listId} label={label}>
          {options.length === 0 ? (
            <li className="account-picker__note" role="presentation">
              Aucun compte ne correspond.
            </li>
          ) : (
            options.map((o, i) => (
              <li
                key={`${o.special ? 's' : 'a'}${o.value}`}
                id={`${optionId}-${i}`}
                role="option"
                aria-selected={i === current}
                className={`account-picker__option${o.special ? ' account-picker__option--special' : ''}${o.value === value && !o.special ? ' account-picker__option--current' : ''}`}
                onMouseDown={(e) => e.preventDefault()}
                onMouseMove={() => i !== current && setActive(i)}
                onClick={() => commit(o)}
              >
                {o.num !== undefined && <span className="account-picker__num mono">{o.num}</span>}
                <span className={o.free ? 'account-picker__lib muted' : 'account-picker__lib'}>{o.text}</span>
              </li>
            ))
          )}
          {more > 0 && (
            <li className="account-picker__note" role="presentation">
              … {more} autres : précisez la recherche.
            </li>
          )}
        </PickerList>
      )}
    </span>
  );
});

/** The list floats over the page (outside scrolling tables) under its field, or above it near the bottom. */
function PickerList({ anchor, id, label, children }: { anchor: RefObject<HTMLInputElement | null>; id: string; label: string; children: ReactNode }) {
  const list = useRef<HTMLUListElement>(null);
  const [pos, setPos] = useState<{ left: number; top: number; width: number; maxHeight: number; above: boolean } | null>(null);

  useLayoutEffect(() => {
    const place = () => {
      const r = anchor.current?.getBoundingClientRect();
      if (!r) return;
      const below = window.innerHeight - r.bottom - 8;
      const above = r.top - 8;
      const up = below < 200 && above > below;
      const width = Math.max(r.width, 340);
      setPos({
        left: Math.max(8, Math.min(r.left, window.innerWidth - width - 8)),
        top: up ? r.top - 2 : r.bottom + 2,
        width,
        maxHeight: Math.min(320, up ? above : below),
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
      aria-label={label}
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
