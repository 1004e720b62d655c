// Choosing an account by typing its number or words of its label; arrows, Enter and Escape as in any list.
import { useEffect, useId, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { accountFilter, type Searchable } from '../chart/search';

const MAX_SHOWN = 200;

interface Props {
  label: string;
  accounts: readonly Searchable[];
  value: string;
  onChange: (num: string) => void;
}

const display = (a: Searchable | undefined, fallback: string) => (a ? `${a.num} — ${a.lib}` : fallback);

export function AccountPicker({ label, accounts, value, onChange }: Props) {
  const id = useId();
  const listId = `${id}-liste`;
  const current = accounts.find((a) => a.num === value);
  const [text, setText] = useState(display(current, value));
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLUListElement>(null);

  const filter = useMemo(() => accountFilter(accounts), [accounts]);
  // While closed the field shows the chosen account; once typing starts, what is typed filters the list.
  const [typed, setTyped] = useState(false);
  const matches = useMemo(() => (typed ? filter(text) : accounts), [typed, filter, text, accounts]);
  const shown = matches.slice(0, MAX_SHOWN);

  useEffect(() => {
    if (!open) setText(display(current, value));
  }, [current, value, open]);

  useEffect(() => {
    if (!open) return;
    list.current?.querySelector<HTMLElement>(`[data-index="${active}"]`)?.scrollIntoView({ block: 'nearest' });
  }, [active, open]);

  const openList = () => {
    setOpen(true);
    setTyped(false);
    const i = accounts.findIndex((a) => a.num === value);
    setActive(Math.max(0, i));
  };

  const close = () => {
    setOpen(false);
    setTyped(false);
    setText(display(current, value));
  };

  const choose = (a: Searchable | undefined) => {
    if (!a) return;
    setOpen(false);
    setTyped(false);
    setText(display(a, a.num));
    if (a.num !== value) onChange(a.num);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    switch (e.key) {
      case 'ArrowDown':
      case 'ArrowUp': {
        e.preventDefault();
        if (!open) return openList();
        const step = e.key === 'ArrowDown' ? 1 : -1;
        setActive((i) => Math.min(Math.max(i + step, 0), Math.max(shown.length - 1, 0)));
        return;
      }
      case 'PageDown':
      case 'PageUp':
        if (!open) return;
        e.preventDefault();
        setActive((i) => Math.min(Math.max(i + (e.key === 'PageDown' ? 10 : -10), 0), Math.max(shown.length - 1, 0)));
        return;
      case 'Enter':
        if (!open) return;
        e.preventDefault();
        choose(shown[active]);
        return;
      case 'Escape':
        if (!open) return;
        e.preventDefault();
        e.stopPropagation();
        close();
        return;
    }
  };

  return (
    <div className="picker">
      <label htmlFor={id} className="picker__label">
        {label}
      </label>
      <div className="picker__box">
        <input
          ref={input}
          id={id}
          className="input picker__input"
          role="combobox"
          aria-expanded={open}
          aria-controls={listId}
          aria-autocomplete="list"
          aria-activedescendant={open && shown[active] ? `${id}-o${active}` : undefined}
          value={text}
          placeholder="Numéro ou libellé…"
          autoComplete="off"
          spellCheck={false}
          onFocus={(e) => e.currentTarget.select()}
          onClick={() => !open && openList()}
          onChange={(e) => {
            setText(e.target.value);
            setTyped(true);
            setOpen(true);
            setActive(0);
          }}
          onKeyDown={onKeyDown}
          onBlur={close}
        />
        <svg className="picker__chevron" viewBox="0 0 12 12" aria-hidden="true">
          <path d="M3 4.5l3 3 3-3" />
        </svg>
        {open && (
          <ul ref={list} id={listId} role="listbox" className="picker__list" aria-label={label}>
            {shown.map((a, i) => (
              <li
                key={a.num}
                id={`${id}-o${i}`}
                data-index={i}
                role="option"
                aria-selected={i === active}
                className={a.num === value ? 'picker__option picker__option--current' : 'picker__option'}
                onMouseDown={(e) => e.preventDefault()}
                onMouseMove={() => i !== active && setActive(i)}
                onClick={() => choose(a)}
              >
                <span className="mono picker__num">{a.num}</span>
                <span className="picker__lib">{a.lib}</span>
              </li>
            ))}
            {shown.length === 0 && <li className="picker__none muted">Aucun compte ne correspond.</li>}
            {matches.length > MAX_SHOWN && (
              <li className="picker__none muted">… {matches.length - MAX_SHOWN} autres : précisez la recherche.</li>
            )}
          </ul>
        )}
      </div>
    </div>
  );
}
