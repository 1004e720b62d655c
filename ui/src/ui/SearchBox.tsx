// The search field above a list: a magnifier, a label read out but not shown, no autocompletion.
import { useId } from 'react';

interface Props {
  /** Accessible name, e.g. "Rechercher une ligne". */
  label: string;
  value: string;
  onChange: (value: string) => void;
  placeholder?: string;
  /** Off for numbers and codes, which a spell checker only underlines. */
  spellCheck?: boolean;
  className?: string;
}

export function SearchBox({ label, value, onChange, placeholder, spellCheck, className }: Props) {
  const id = useId();
  return (
    <div className={className ? `search-box ${className}` : 'search-box'}>
      <label htmlFor={id} className="visually-hidden">
        {label}
      </label>
      <svg className="search-box__icon" viewBox="0 0 20 20" aria-hidden="true">
        <circle cx="9" cy="9" r="5.5" />
        <path d="M13 13l4 4" />
      </svg>
      <input
        id={id}
        type="search"
        className="input search-box__input"
        placeholder={placeholder}
        value={value}
        onChange={(e) => onChange(e.target.value)}
        autoComplete="off"
        spellCheck={spellCheck}
      />
    </div>
  );
}
