// The maintenance-or-asset question a categorisation rule attached to a bank line: the line stays pending
// until it is answered. "Immobilisation" goes on to capitalising the line in the same place.
import { useState } from 'react';
import { answerArbitrage, type ArbitrageQuestion as Question, type ArbitrageReponse, type ItemKind } from '../assets/api';
import { CapitaliseDialog } from '../assets/CapitaliseDialog';
import { formatDate, formatMoney } from '../format';
import type { BankLine } from '../journal/api';
import { useAction } from '../ui/ActionDialogs';
import { Dialog } from '../ui/Dialog';

/** The question a line carries, when it is still pending. */
export function pendingQuestion(line: BankLine): Question | null {
  const meta = (line.entry as { meta?: { arbitrageNature?: Question } } | null)?.meta;
  const q = meta?.arbitrageNature;
  return q && typeof q === 'object' && typeof q.question === 'string' ? q : null;
}

const DEFAULT_LABELS: Record<ArbitrageReponse, Record<'travaux' | 'mobilier', string>> = {
  entretien: { travaux: 'Entretien (charge)', mobilier: 'Charge directe' },
  immobilisation: { travaux: 'Immobilisation', mobilier: 'Immobilisation' },
  ventiler: { travaux: 'Les deux (ventiler)', mobilier: 'Les deux (ventiler)' },
};

/** What the threshold means for this nature. */
export function thresholdText(q: Question): string {
  const seuil = formatMoney(q.seuil);
  return q.nature === 'mobilier' ? `au-delà de la tolérance de ${seuil} HT` : `au-delà du seuil d'attention de ${seuil}`;
}

/** The badge in the line's row: the question, pending. */
export function ArbitrageBadge({ line, onOpen }: { line: BankLine; onOpen: () => void }) {
  const q = pendingQuestion(line);
  if (!q) return null;
  return (
    <button type="button" className="badge badge--warning bank-row__arbitrage" onClick={onOpen} title={thresholdText(q)}>
      {q.question}
    </button>
  );
}

interface Props {
  companyId: string;
  yearId: string | null;
  line: BankLine;
  onClose: () => void;
  /** "Les deux (ventiler)": the line's entry is split next. */
  onSplit: () => void;
}

export function ArbitrageQuestionDialog({ companyId, yearId, line, onClose, onSplit }: Props) {
  const q = pendingQuestion(line);
  // The nature answered "immobilisation": the line is capitalised next, whatever the line now carries.
  const [capitalising, setCapitalising] = useState<ItemKind | null>(null);
  const [busy, run] = useAction();
  if (capitalising) {
    // The line capitalised is the entry's debit that is not the bank.
    const lines = line.entry?.lines ?? [];
    const index = lines.findIndex((l) => l.account !== line.bankCompte && Number(l.debit) > 0);
    return (
      <CapitaliseDialog
        companyId={companyId}
        yearId={yearId}
        kind={capitalising}
        line={{ key: line.key, lineIndex: index, label: line.entry?.label || line.name, montant: Math.abs(line.amount), date: line.date }}
        onClose={onClose}
      />
    );
  }
  if (!q) return null;
  const options = (['entretien', 'immobilisation', 'ventiler'] as const).map((id) => ({
    id,
    label: q.options?.find((o) => o.id === id)?.label ?? DEFAULT_LABELS[id][q.nature === 'mobilier' ? 'mobilier' : 'travaux'],
  }));

  const answer = async (reponse: ArbitrageReponse) => {
    const ok = await run(() => answerArbitrage(companyId, line.key, reponse));
    if (!ok) return;
    if (reponse === 'immobilisation') setCapitalising(q.nature);
    else if (reponse === 'ventiler') onSplit();
    else onClose();
  };

  return (
    <Dialog
      title={q.question}
      describe={false}
      size="wide"
      onClose={onClose}
      actions={
        <>
          <button type="button" className="btn btn--secondary" onClick={onClose}>
            Plus tard
          </button>
          {options.map((o) => (
            <button key={o.id} type="button" className={o.id === 'immobilisation' ? 'btn btn--primary' : 'btn btn--secondary'} aria-busy={busy} disabled={busy} onClick={() => void answer(o.id)}>
              {o.label}
            </button>
          ))}
        </>
      }
    >
      <p>
        Ligne du {formatDate(line.date)} « {line.name} » : <strong className="num">{formatMoney(q.montant)}</strong>
        {q.nature === 'mobilier' && <> soit {formatMoney(q.base)} HT</>}, {thresholdText(q)}.
      </p>
      <p className="notice notice--info">{q.notice}</p>
      <p className="hint">
        Fondement : {q.fondement}. Tant que vous n'avez pas tranché, la ligne reste imputée en {q.compteImpute}.
      </p>
    </Dialog>
  );
}
