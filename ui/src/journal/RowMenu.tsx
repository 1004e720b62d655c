// The "⋮" menu of a row: arrow keys, Home and End move, Enter picks, Escape or a click elsewhere closes and
// gives the focus back to the button; Tab closes and goes on from the button.
import { useEffect, useId, useLayoutEffect, useRef, useState, type KeyboardEvent, type RefObject } from 'react';
import { createPortal } from 'react-dom';

export interface MenuItem {
  label: string;
  onSelect: () => void;
  danger?: boolean;
  disabled?: boolean;
  /** Why it is disabled, or what it does. */
  title?: string;
}

export function RowMenu({ label, items }: { label: string; items: readonly MenuItem[] }) {
  // Which item takes the focus when the menu opens.
  const [open, setOpen] = useState<false | 'first' | 'last'>(false);
  const button = useRef<HTMLButtonElement>(null);
  const menuId = useId();

  return (
    <>
      <button
        ref={button}
        type="button"
        className="btn btn--icon btn--icon-small row-menu__button"
        aria-haspopup="menu"
        aria-expanded={open !== false}
        aria-controls={open ? menuId : undefined}
        title={label}
        onClick={() => setOpen((o) => (o ? false : 'first'))}
        onKeyDown={(e) => {
          if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
            e.preventDefault();
            setOpen(e.key === 'ArrowDown' ? 'first' : 'last');
          }
        }}
      >
        <svg viewBox="0 0 20 20" aria-hidden="true">
          <circle cx="10" cy="4.5" r="1.3" />
          <circle cx="10" cy="10" r="1.3" />
          <circle cx="10" cy="15.5" r="1.3" />
        </svg>
        <span className="visually-hidden">{label}</span>
      </button>
      {open && <Menu id={menuId} anchor={button} items={items} start={open} onClose={() => setOpen(false)} />}
    </>
  );
}

function Menu({
  id,
  anchor,
  items,
  start,
  onClose,
}: {
  id: string;
  anchor: RefObject<HTMLButtonElement | null>;
  items: readonly MenuItem[];
  start: 'first' | 'last';
  onClose: () => void;
}) {
  const menu = useRef<HTMLUListElement>(null);
  const [pos, setPos] = useState<{ top: number; right: number } | null>(null);

  useLayoutEffect(() => {
    const r = anchor.current!.getBoundingClientRect();
    const height = items.length * 30 + 10;
    const up = window.innerHeight - r.bottom < height + 8;
    setPos({ top: up ? r.top - height - 2 : r.bottom + 2, right: window.innerWidth - r.right });
  }, [anchor, items.length]);

  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  // A hidden element takes no focus: the first item is focused once the menu is placed.
  const placed = pos !== null;
  useEffect(() => {
    if (!placed) return;
    const entries = menu.current?.querySelectorAll<HTMLElement>('[role="menuitem"]:not([disabled])');
    entries?.[start === 'first' ? 0 : entries.length - 1]?.focus();
  }, [placed, start]);

  useEffect(() => {
    const close = () => closeRef.current();
    const outside = (e: MouseEvent) => {
      if (!menu.current?.contains(e.target as Node) && !anchor.current?.contains(e.target as Node)) close();
    };
    const away = (e: Event) => {
      if (!menu.current?.contains(e.target as Node)) close();
    };
    document.addEventListener('mousedown', outside);
    window.addEventListener('scroll', away, true);
    window.addEventListener('resize', close);
    return () => {
      document.removeEventListener('mousedown', outside);
      window.removeEventListener('scroll', away, true);
      window.removeEventListener('resize', close);
    };
  }, [anchor]);

  const onKeyDown = (e: KeyboardEvent) => {
    const entries = [...(menu.current?.querySelectorAll<HTMLElement>('[role="menuitem"]:not([disabled])') ?? [])];
    const i = entries.indexOf(document.activeElement as HTMLElement);
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      const n = entries.length;
      entries[i < 0 ? (e.key === 'ArrowDown' ? 0 : n - 1) : (i + (e.key === 'ArrowDown' ? 1 : n - 1)) % n]?.focus();
    } else if (e.key === 'Home' || e.key === 'End') {
      e.preventDefault();
      entries[e.key === 'Home' ? 0 : entries.length - 1]?.focus();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      onClose();
      anchor.current?.focus();
    } else if (e.key === 'Tab') {
      // The menu lives at the end of the page: from the button, Tab goes on to what follows it in the row.
      anchor.current?.focus();
      onClose();
    }
  };

  return createPortal(
    <ul ref={menu} id={id} role="menu" className="row-menu" style={pos ?? { visibility: 'hidden' }} onKeyDown={onKeyDown}>
      {items.map((item) => (
        <li key={item.label} role="none">
          <button
            type="button"
            role="menuitem"
            className={item.danger ? 'row-menu__item row-menu__item--danger' : 'row-menu__item'}
            disabled={item.disabled}
            title={item.title}
            onClick={() => {
              onClose();
              anchor.current?.focus();
              item.onSelect();
            }}
          >
            {item.label}
          </button>
        </li>
      ))}
    </ul>,
    document.body,
  );
}
