// The lines of a bank line's entry, typed one by one (an entry of more than two lines).
import { useId, useState } from 'react';
import { formatDate, formatMoney } from '../format';
import { DialogButtons } from '../ui/ActionDialogs';
import { Dialog } from '../ui/Dialog';
import type { AccountIndex } from '../chart/accounts';
import { setBankEntry, type BankLine, type EntryLine } from './api';
import { useJournalAction } from './ClosedYear';
import { draftLines, linesPayload, LinesGrid, type DraftLine } from './LinesGrid';

// A line without an entry starts from the bank side of the statement amount and an empty counterpart.
function startingLines(line: BankLine): EntryLine[] {
  if (line.entry && line.entry.lines.length > 0) return line.entry.lines;
  const abs = Math.abs(line.amount);
  const bank = line.bankCompte || '512000';
  return line.amount >= 0
    ? [
        { account: bank, debit: abs, credit: 0 },
        { account: '', debit: 0, credit: abs },
      ]
    : [
        { account: '', debit: abs, credit: 0 },
        { account: bank, debit: 0, credit: abs },
      ];
}

interface Props {
  companyId: string;
  line: BankLine;
  index: AccountIndex | null;
  onClose: () => void;
}

export function BankEntryDialog({ companyId, line, index, onClose }: Props) {
  const id = useId();
  const [label, setLabel] = useState(line.entry?.label || line.name);
  const [lines, setLines] = useState<DraftLine[]>(() => draftLines(startingLines(line)));
  const [busy, run] = useJournalAction();

  const save = async () => {
    if (await run(() => setBankEntry(companyId, line.key, { label, lines: linesPayload(lines) }))) onClose();
  };

  return (
    <Dialog
      title={`Écriture de la ligne du ${formatDate(line.date)}`}
      size="wide"
      describe={false}
      onClose={onClose}
      actions={<DialogButtons onCancel={onClose} label="Enregistrer" busy={busy} onClick={() => void save()} />}
    >
      <p className="bank-entry__statement">
        <span className="bank-entry__name">{line.name}</span>
        {line.memo && <span className="muted"> · {line.memo}</span>}
        <span className={line.amount >= 0 ? 'num bank-row__amount--in' : 'num bank-row__amount--out'}>
          {' '}
          {formatMoney(line.amount)}
        </span>
      </p>
      <div className="field bank-entry__label">
        <label htmlFor={`${id}-label`} className="field__label">
          Libellé de l'écriture
        </label>
        <input id={`${id}-label`} className="input" value={label} onChange={(e) => setLabel(e.target.value)} autoComplete="off" />
      </div>
      <LinesGrid lines={lines} onChange={setLines} index={index} label="Lignes de l'écriture" />
    </Dialog>
  );
}
