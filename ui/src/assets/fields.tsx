// The fields of the buildings forms: labelled text, amount, percent and date inputs, a select.
import { useId, type ReactNode } from 'react';
import { isoFromFrenchDate } from '../companies/identity';

interface TextProps {
  label: ReactNode;
  value: string;
  onChange: (value: string) => void;
  className?: string;
  /** Shown under the field. */
  hint?: ReactNode;
  invalid?: boolean;
  inputMode?: 'text' | 'decimal' | 'numeric';
  placeholder?: string;
  disabled?: boolean;
  autoFocus?: boolean;
  suffix?: string;
}

export function TextField({ label, value, onChange, className, hint, invalid, inputMode, placeholder, disabled, autoFocus, suffix }: TextProps) {
  const id = useId();
  return (
    <div className={className ? `field ${className}` : 'field'}>
      <label htmlFor={id} className="field__label">
        {label}
      </label>
      <span className={suffix ? 'assets-input assets-input--suffix' : 'assets-input'}>
        <input
          id={id}
          className={inputMode === 'decimal' ? 'input num' : 'input'}
          value={value}
          onChange={(e) => onChange(e.target.value)}
          autoComplete="off"
          inputMode={inputMode}
          placeholder={placeholder}
          disabled={disabled}
          aria-invalid={invalid || undefined}
          data-autofocus={autoFocus || undefined}
        />
        {suffix && <span className="assets-input__suffix">{suffix}</span>}
      </span>
      {hint && <span className="hint">{hint}</span>}
    </div>
  );
}

/** A date typed JJ/MM/AAAA; says so when it cannot be read. */
export function DateField({ label, value, onChange, className, autoFocus }: Omit<TextProps, 'hint' | 'invalid' | 'inputMode' | 'placeholder'>) {
  const unreadable = isoFromFrenchDate(value) === null;
  return (
    <TextField
      label={label}
      value={value}
      onChange={onChange}
      className={className}
      autoFocus={autoFocus}
      inputMode="numeric"
      placeholder="JJ/MM/AAAA"
      invalid={unreadable}
      hint={unreadable ? <span className="text-danger">Date illisible : tapez-la sous la forme JJ/MM/AAAA.</span> : undefined}
    />
  );
}

interface SelectProps {
  label: ReactNode;
  value: string;
  onChange: (value: string) => void;
  options: readonly (readonly [value: string, label: string])[];
  className?: string;
  disabled?: boolean;
}

export function SelectField({ label, value, onChange, options, className, disabled }: SelectProps) {
  const id = useId();
  return (
    <div className={className ? `field ${className}` : 'field'}>
      <label htmlFor={id} className="field__label">
        {label}
      </label>
      <select id={id} className="select" value={value} onChange={(e) => onChange(e.target.value)} disabled={disabled}>
        {options.map(([v, l]) => (
          <option key={v} value={v}>
            {l}
          </option>
        ))}
      </select>
    </div>
  );
}

/** Monthly or 30/360 first-year proration. */
export function ProrataChoice({ value, onChange, name }: { value: string; onChange: (value: string) => void; name: string }) {
  return (
    <div className="field">
      <span className="field__label">Prorata de la 1ère année</span>
      <div className="segmented" role="radiogroup" aria-label="Prorata de la 1ère année">
        {(
          [
            ['mensuel', 'Mensuel'],
            ['jours360', '30/360'],
          ] as const
        ).map(([v, l]) => (
          <label key={v} className="segmented__option">
            <input type="radio" name={name} value={v} checked={value === v} onChange={() => onChange(v)} />
            <span>{l}</span>
          </label>
        ))}
      </div>
    </div>
  );
}
