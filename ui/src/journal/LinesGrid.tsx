// The typing grid of an entry's lines: account, line label, debit, credit, optional auxiliary account.
import { useEffect, useId, useRef, useState, type KeyboardEvent } from 'react';
import { AmountHeads } from '../books/common';
import { AccountPicker, type AccountPickerHandle } from '../chart/AccountPicker';
import type { AccountIndex } from '../chart/accounts';
import { centsText, editableAmount, typedTotals, useAmountReadings, type Reading } from './amounts';
import { formatAmount } from '../format';
import type { EntryLine } from './api';

export interface DraftLine {
  uid: string;
  account: string;
  label: string;
  debit: string;
  credit: string;
  compAuxNum: string;
  compAuxLib: string;
  /** Stored members the grid does not show (lettering, links), sent back as they were. */
  rest: Record<string, unknown>;
}

let uidSeq = 0;
const nextUid = () => `l${++uidSeq}`;

export function blankLine(): DraftLine {
  return { uid: nextUid(), account: '', label: '', debit: '', credit: '', compAuxNum: '', compAuxLib: '', rest: {} };
}

export function draftLines(lines: readonly EntryLine[]): DraftLine[] {
  return lines.map((l) => {
    const { account, label, debit, credit, compAuxNum, compAuxLib, ...rest } = l;
    return {
      uid: nextUid(),
      account: typeof account === 'string' ? account : String(account ?? ''),
      label: typeof label === 'string' ? label : '',
      debit: editableAmount(debit),
      credit: editableAmount(credit),
      compAuxNum: typeof compAuxNum === 'string' ? compAuxNum : '',
      compAuxLib: typeof compAuxLib === 'string' ? compAuxLib : '',
      rest,
    };
  });
}

const isBlank = (l: DraftLine) =>
  !l.account.trim() && !l.label.trim() && !l.debit.trim() && !l.credit.trim() && !l.compAuxNum.trim() && !l.compAuxLib.trim();

/** The lines to send: amounts as typed (the server reads "1 234,56"), wholly blank lines left out. */
export function linesPayload(lines: readonly DraftLine[]): EntryLine[] {
  return lines
    .filter((l) => !isBlank(l))
    .map((l) => {
      const out: EntryLine = { ...l.rest, account: l.account.trim(), debit: l.debit.trim(), credit: l.credit.trim() };
      if (l.label.trim()) out.label = l.label;
      if (l.compAuxNum.trim()) out.compAuxNum = l.compAuxNum.trim();
      if (l.compAuxLib.trim()) out.compAuxLib = l.compAuxLib.trim();
      return out;
    });
}

interface Props {
  lines: DraftLine[];
  onChange: (lines: DraftLine[]) => void;
  index: AccountIndex | null;
  readOnly?: boolean;
  /** Accessible name of the grid. */
  label: string;
}

export function LinesGrid({ lines, onChange, index, readOnly = false, label }: Props) {
  const [showAux, setShowAux] = useState(() => lines.some((l) => l.compAuxNum || l.compAuxLib));
  const pickers = useRef(new Map<string, AccountPickerHandle>());
  const [focusUid, setFocusUid] = useState<string | null>(null);

  useEffect(() => {
    if (!focusUid) return;
    pickers.current.get(focusUid)?.focus();
    setFocusUid(null);
  }, [focusUid]);

  const read = useAmountReadings(lines.flatMap((l) => [l.debit, l.credit]));
  const totals = typedTotals(lines, read);
  const gap = totals.debit - totals.credit;

  const update = (uid: string, patch: Partial<DraftLine>) => onChange(lines.map((l) => (l.uid === uid ? { ...l, ...patch } : l)));

  const addLine = () => {
    const line = blankLine();
    onChange([...lines, line]);
    setFocusUid(line.uid);
  };

  const removeLine = (uid: string) => {
    const i = lines.findIndex((l) => l.uid === uid);
    const next = lines.filter((l) => l.uid !== uid);
    onChange(next);
    const neighbour = next[Math.min(i, next.length - 1)];
    if (neighbour) setFocusUid(neighbour.uid);
  };

  // Enter in an amount of the last line opens a new line; elsewhere it goes down to the next line.
  const onAmountKey = (e: KeyboardEvent<HTMLInputElement>, i: number) => {
    if (e.key !== 'Enter' || e.shiftKey || e.ctrlKey || e.metaKey || e.altKey) return;
    e.preventDefault();
    if (i === lines.length - 1) addLine();
    else setFocusUid(lines[i + 1].uid);
  };

  return (
    <div className="lines-grid">
      <table className="table table--dense lines-grid__table" aria-label={label}>
        <colgroup>
          <col className="lines-grid__col-n" />
          <col className="lines-grid__col-account" />
          <col />
          {showAux && <col className="lines-grid__col-aux" />}
          {showAux && <col className="lines-grid__col-aux-lib" />}
          <col className="lines-grid__col-amount" />
          <col className="lines-grid__col-amount" />
          {!readOnly && <col className="lines-grid__col-remove" />}
        </colgroup>
        <thead>
          <tr>
            <th scope="col" className="num">
              <span className="visually-hidden">Ligne</span>
            </th>
            <th scope="col">Compte</th>
            <th scope="col">Libellé de ligne</th>
            {showAux && <th scope="col">N° auxiliaire</th>}
            {showAux && <th scope="col">Nom auxiliaire</th>}
            <AmountHeads />
            {!readOnly && (
              <th scope="col">
                <span className="visually-hidden">Retirer</span>
              </th>
            )}
          </tr>
        </thead>
        <tbody>
          {lines.map((l, i) => (
            <tr key={l.uid}>
              <td className="num muted lines-grid__n">{i + 1}</td>
              <td>
                <AccountPicker
                  ref={(h) => {
                    if (h) pickers.current.set(l.uid, h);
                    else pickers.current.delete(l.uid);
                  }}
                  index={index}
                  value={l.account}
                  onChange={(v) => update(l.uid, { account: v })}
                  label={`Compte, ligne ${i + 1}`}
                  allowFree
                  readOnly={readOnly}
                  className="input--small"
                />
              </td>
              <td>
                <input
                  className="input input--small lines-grid__input"
                  aria-label={`Libellé de ligne, ligne ${i + 1}`}
                  value={l.label}
                  onChange={(e) => update(l.uid, { label: e.target.value })}
                  readOnly={readOnly}
                  autoComplete="off"
                />
              </td>
              {showAux && (
                <td>
                  <input
                    className="input input--small mono lines-grid__input"
                    aria-label={`N° de compte auxiliaire, ligne ${i + 1}`}
                    value={l.compAuxNum}
                    onChange={(e) => update(l.uid, { compAuxNum: e.target.value })}
                    readOnly={readOnly}
                    autoComplete="off"
                  />
                </td>
              )}
              {showAux && (
                <td>
                  <input
                    className="input input--small lines-grid__input"
                    aria-label={`Nom du compte auxiliaire, ligne ${i + 1}`}
                    value={l.compAuxLib}
                    onChange={(e) => update(l.uid, { compAuxLib: e.target.value })}
                    readOnly={readOnly}
                    autoComplete="off"
                  />
                </td>
              )}
              <td>
                <AmountInput
                  label={`Débit, ligne ${i + 1}`}
                  value={l.debit}
                  reading={read(l.debit)}
                  onChange={(v) => update(l.uid, { debit: v })}
                  onKeyDown={(e) => onAmountKey(e, i)}
                  readOnly={readOnly}
                />
              </td>
              <td>
                <AmountInput
                  label={`Crédit, ligne ${i + 1}`}
                  value={l.credit}
                  reading={read(l.credit)}
                  onChange={(v) => update(l.uid, { credit: v })}
                  onKeyDown={(e) => onAmountKey(e, i)}
                  readOnly={readOnly}
                />
              </td>
              {!readOnly && (
                <td>
                  <button
                    type="button"
                    className="btn btn--icon btn--icon-small"
                    onClick={() => removeLine(l.uid)}
                    disabled={lines.length <= 1}
                    title="Retirer la ligne"
                  >
                    <svg viewBox="0 0 20 20" aria-hidden="true">
                      <path d="M5.5 5.5l9 9M14.5 5.5l-9 9" />
                    </svg>
                    <span className="visually-hidden">Retirer la ligne {i + 1}</span>
                  </button>
                </td>
              )}
            </tr>
          ))}
        </tbody>
        <tfoot>
          <tr>
            <td />
            <td colSpan={showAux ? 4 : 2}>
              {!readOnly && (
                <button type="button" className="btn btn--secondary btn--small" onClick={addLine}>
                  Ajouter une ligne
                </button>
              )}
            </td>
            <td className="num" aria-label="Total débit">
              {centsText(totals.debit)}
            </td>
            <td className="num" aria-label="Total crédit">
              {centsText(totals.credit)}
            </td>
            {!readOnly && <td />}
          </tr>
        </tfoot>
      </table>
      <div className="lines-grid__footer">
        <button type="button" className="lines-grid__aux-toggle" aria-expanded={showAux} onClick={() => setShowAux((v) => !v)}>
          <svg viewBox="0 0 12 12" aria-hidden="true">
            <path d="M4.5 2.5l3.5 3.5-3.5 3.5" />
          </svg>
          Comptes auxiliaires
        </button>
        <p className={gap === 0 && !totals.refusal && !totals.pending ? 'lines-grid__gap lines-grid__gap--ok' : 'lines-grid__gap lines-grid__gap--off'} role="status">
          {totals.refusal ? (
            totals.refusal
          ) : totals.pending ? (
            'Lecture des montants…'
          ) : (
            <>
              Écart <span className="num lines-grid__gap-value">{centsText(Math.abs(gap))}</span>
              <span className="lines-grid__gap-note">
                {gap === 0 ? ' · équilibrée' : gap > 0 ? ' · excédent au débit' : ' · excédent au crédit'}
              </span>
            </>
          )}
        </p>
      </div>
    </div>
  );
}

interface AmountProps {
  label: string;
  value: string;
  onChange: (v: string) => void;
  onKeyDown?: (e: KeyboardEvent<HTMLInputElement>) => void;
  readOnly?: boolean;
  /** The books' reading of the text, shown under it when it is not already written that way. */
  reading?: Reading;
}

/** An amount typed as text: the server reads it; the field aligns it like a figure and shows that reading. */
export function AmountInput({ label, value, onChange, onKeyDown, readOnly, reading }: AmountProps) {
  const refused = reading && 'message' in reading ? reading.message : null;
  const shown = reading && 'value' in reading && value.trim() ? formatAmount(reading.value) : null;
  // A refusal is said in full under the grid; the field only shows that it is the one.
  const note = !refused && shown && shown !== value.trim() ? `lu : ${shown}` : null;
  const noteId = useId();
  return (
    <>
    <input
      className="input input--small amount-input"
      inputMode="decimal"
      aria-label={label}
      value={value}
      onChange={(e) => onChange(e.target.value)}
      onKeyDown={onKeyDown}
      onFocus={(e) => e.currentTarget.select()}
      readOnly={readOnly}
      autoComplete="off"
      spellCheck={false}
      aria-invalid={refused ? true : undefined}
      title={refused ?? undefined}
      aria-describedby={note ? noteId : undefined}
    />
    {note && (
      <span id={noteId} className="amount-input__note">
        {note}
      </span>
    )}
    </>
  );
}
