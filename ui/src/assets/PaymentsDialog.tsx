import { useEffect, useState } from 'react';
import { useAppData } from '../app/AppData';
import { useApiGet } from '../app/useApiGet';
import { isoFromFrenchDate } from '../companies/identity';
import { formatDate, formatMoney } from '../format';
import { getAllBankLines, type BankLine } from '../journal/api';
import { useAction } from '../ui/ActionDialogs';
import { Dialog } from '../ui/Dialog';
import { paymentsPath, savePayments, type AssetItem, type ItemKind, type PaymentsAnswer } from './api';
import { amountText, readMoney } from './display';
import { DateField, SelectField, TextField } from './fields';

const REFUSED = 'Comptabilisation impossible';
const SOURCE_LABEL: Record<string, string> = {
  '4551': '4551 · Apport en compte courant d’associé',
  '401': '401 · Fournisseur',
  '512000': '512000 · Banque',
  '530': '530 · Caisse',
  '164100': '164100 · Emprunt',
  '467': '467 · Autres débiteurs ou créditeurs',
};

interface ManualRow {
  date: string;
  compte: string;
  montant: string;
}
interface LoanRow {
  date: string;
  montant: string;
  pretLabel: string;
}

interface Props {
  companyId: string;
  kind: ItemKind;
  item: AssetItem;
  yearId: string | null;
  onSaved: () => Promise<void>;
  onClose: () => void;
}

/** Booking what paid an item (bank lines, manual payments, loan funds) and putting it in service. */
export function PaymentsDialog({ companyId, kind, item, yearId, onSaved, onClose }: Props) {
  const { stateVersion } = useAppData();
  const current = useApiGet<PaymentsAnswer>(paymentsPath(companyId, item.id), stateVersion);
  const [lines, setLines] = useState<BankLine[] | null>(null);
  // Bank line key → the part typed for this item; a line absent is not chosen.
  const [parts, setParts] = useState<Record<string, string>>({});
  const [manual, setManual] = useState<ManualRow[]>([]);
  const [loans, setLoans] = useState<LoanRow[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [busy, run] = useAction();
  const name = item.label || (kind === 'travaux' ? 'Travaux' : 'Mobilier');

  useEffect(() => {
    const ctl = new AbortController();
    getAllBankLines(companyId, { account: '', state: '', q: '', year: yearId ?? '' }, ctl.signal)
      .then(setLines)
      .catch(() => setLines([]));
    return () => ctl.abort();
  }, [companyId, yearId]);

  const data = current.data;
  useEffect(() => {
    if (!data || loaded) return;
    setParts(Object.fromEntries(data.bank.map((b) => [b.key, amountText(b.montant)])));
    setManual(data.manual.map((m) => ({ date: formatDate(m.date), compte: m.compte, montant: amountText(m.montant) })));
    setLoans(data.loans.map((l) => ({ date: formatDate(l.date), montant: amountText(l.montant), pretLabel: l.pretLabel ?? '' })));
    setLoaded(true);
  }, [data, loaded]);

  // Money out not yet fully booked, and the lines this item already holds.
  const candidates = (lines ?? []).filter((l) => l.amount < 0 && (l.state !== 'comptabilisee' || l.key in parts));
  const accounts = data?.sourceAccounts ?? Object.keys(SOURCE_LABEL);
  const datesValid = [...manual, ...loans].every((r) => isoFromFrenchDate(r.date) !== null);

  const submit = async () => {
    if (!datesValid) return;
    const ok = await run(async () => {
      const keys = Object.keys(parts);
      const amounts = await readMoney(
        [
          ...keys.map((k) => ['Part de la ligne bancaire', parts[k]] as const),
          ...manual.map((m) => ['Paiement manuel', m.montant] as const),
          ...loans.map((l) => ['Fonds d’emprunt', l.montant] as const),
        ],
        REFUSED,
      );
      let i = 0;
      await savePayments(companyId, item.id, {
        bank: keys.map((key) => ({ key, montant: amounts[i++] })),
        manual: manual.map((m) => ({ date: isoFromFrenchDate(m.date) ?? '', compte: m.compte, montant: amounts[i++] })),
        loans: loans.map((l) => ({ date: isoFromFrenchDate(l.date) ?? '', montant: amounts[i++], pretLabel: l.pretLabel.trim() })),
      });
      await onSaved();
    });
    if (ok) onClose();
  };

  const toggle = (l: BankLine) =>
    setParts((p) => {
      const next = { ...p };
      if (l.key in next) delete next[l.key];
      else next[l.key] = amountText(Math.abs(l.amount));
      return next;
    });

  return (
    <Dialog
      title={`Comptabiliser « ${name} »`}
      size="wide"
      describe={false}
      onClose={onClose}
      onSubmit={() => void submit()}
      actions={
        <>
          <button type="button" className="btn btn--secondary" onClick={onClose}>
            Annuler
          </button>
          <button type="submit" className="btn btn--primary" disabled={busy || !loaded || !datesValid}>
            {busy ? 'Enregistrement…' : 'Enregistrer'}
          </button>
        </>
      }
    >
      {data && (
        <p className="assets-payments__status">
          <span className={`assets-badge assets-badge--${data.status.state}`}>{data.status.text}</span> Montant attendu :{' '}
          {formatMoney(data.status.expected)}
          {item.dateMiseEnService ? (
            <> · mise en service le {formatDate(item.dateMiseEnService)} (virement de 235 vers le compte d’immobilisation)</>
          ) : (
            <> · sans date de mise en service, les paiements restent en 235 (immobilisation en cours)</>
          )}
        </p>
      )}

      <h3 className="assets-payments__title">Lignes bancaires</h3>
      {lines === null ? (
        <p className="muted">Chargement des lignes bancaires…</p>
      ) : candidates.length === 0 ? (
        <p className="muted">Aucune ligne bancaire à affecter sur l’exercice.</p>
      ) : (
        <table className="table table--dense assets-payments__bank">
          <thead>
            <tr>
              <th scope="col" className="table__narrow">
                <span className="visually-hidden">Choisir</span>
              </th>
              <th scope="col">Date</th>
              <th scope="col">Libellé</th>
              <th scope="col" className="num">
                Montant
              </th>
              <th scope="col" className="num">
                Part pour cette immobilisation
              </th>
            </tr>
          </thead>
          <tbody>
            {candidates.map((l) => (
              <tr key={l.key}>
                <td className="table__narrow">
                  <input type="checkbox" checked={l.key in parts} onChange={() => toggle(l)} aria-label={`Choisir ${l.name || l.memo}`} />
                </td>
                <td className="date">{formatDate(l.date)}</td>
                <td>{l.name || l.memo}</td>
                <td className="num">{formatMoney(l.amount)}</td>
                <td className="num">
                  {l.key in parts && (
                    <input
                      className="input num assets-payments__part"
                      inputMode="decimal"
                      value={parts[l.key]}
                      aria-label={`Part de ${l.name || l.memo}`}
                      onChange={(e) => setParts((p) => ({ ...p, [l.key]: e.target.value }))}
                    />
                  )}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}

      <h3 className="assets-payments__title">Paiements manuels</h3>
      {manual.map((m, i) => (
        <div className="form-grid assets-payments__row" key={`m${i}`}>
          <DateField label="Date" value={m.date} onChange={(v) => setManual((rows) => rows.map((r, j) => (j === i ? { ...r, date: v } : r)))} />
          <SelectField
            label="Payé par"
            value={m.compte}
            onChange={(v) => setManual((rows) => rows.map((r, j) => (j === i ? { ...r, compte: v } : r)))}
            options={accounts.map((a) => [a, SOURCE_LABEL[a] ?? a] as const)}
          />
          <TextField label="Montant" value={m.montant} inputMode="decimal" suffix="€" onChange={(v) => setManual((rows) => rows.map((r, j) => (j === i ? { ...r, montant: v } : r)))} />
          <button type="button" className="btn btn--danger-outline btn--small" onClick={() => setManual((rows) => rows.filter((_, j) => j !== i))}>
            Retirer
          </button>
        </div>
      ))}
      <button type="button" className="btn btn--secondary btn--small" onClick={() => setManual((rows) => [...rows, { date: '', compte: accounts[0] ?? '4551', montant: '' }])}>
        Ajouter un paiement manuel
      </button>

      <h3 className="assets-payments__title">Fonds d’emprunt versés à l’entreprise</h3>
      {loans.map((l, i) => (
        <div className="form-grid assets-payments__row" key={`l${i}`}>
          <DateField label="Date" value={l.date} onChange={(v) => setLoans((rows) => rows.map((r, j) => (j === i ? { ...r, date: v } : r)))} />
          <TextField label="Prêt" value={l.pretLabel} placeholder="Emprunt" onChange={(v) => setLoans((rows) => rows.map((r, j) => (j === i ? { ...r, pretLabel: v } : r)))} />
          <TextField label="Montant" value={l.montant} inputMode="decimal" suffix="€" onChange={(v) => setLoans((rows) => rows.map((r, j) => (j === i ? { ...r, montant: v } : r)))} />
          <button type="button" className="btn btn--danger-outline btn--small" onClick={() => setLoans((rows) => rows.filter((_, j) => j !== i))}>
            Retirer
          </button>
        </div>
      ))}
      <button type="button" className="btn btn--secondary btn--small" onClick={() => setLoans((rows) => [...rows, { date: '', montant: '', pretLabel: '' }])}>
        Ajouter des fonds d’emprunt
      </button>
    </Dialog>
  );
}
