import { useEffect, useId, useState } from 'react';
import { useAppData } from '../app/AppData';
import { useApiGet } from '../app/useApiGet';
import { withTitle } from '../books/common';
import { isoFromFrenchDate } from '../companies/identity';
import { formatDate, formatMoney } from '../format';
import { bankAccountsPath, type BankAccount } from '../journal/api';
import { useAction } from '../ui/ActionDialogs';
import { Dialog } from '../ui/Dialog';
import { cancelDisposal, previewDisposal, recordDisposal, type AssetItem, type Building, type DisposalFigures, type DisposalRequest } from './api';
import { amountText, readMoney } from './display';
import { DateField, SelectField, TextField } from './fields';

const REFUSED = 'Cession impossible';
export const cancelRefusedTitle = (bien: Building) => `La cession de « ${bien.label ?? ''} » ne s'annule pas d'un trait`;

type Mode = DisposalRequest['cessionMode'];

interface Props {
  companyId: string;
  bien: Building;
  /** The building's furniture, offered to go with it. */
  furniture: readonly AssetItem[];
  onDone: (entryLabel: string | null) => Promise<void>;
  onClose: () => void;
}

type Preview = { state: 'idle'; message: string } | { state: 'pending' } | { state: 'figures'; figures: DisposalFigures } | { state: 'refused'; message: string };

/** Sale or scrapping of a building, with the server's figures before anything is written. */
export function DisposalDialog({ companyId, bien, furniture, onDone, onClose }: Props) {
  const name = useId();
  const { stateVersion } = useAppData();
  const accounts = useApiGet<{ accounts: BankAccount[] }>(bankAccountsPath(companyId), stateVersion).data?.accounts ?? [];
  const [date, setDate] = useState(bien.dateCession ? formatDate(bien.dateCession) : '');
  const [mode, setMode] = useState<Mode>(bien.cessionMode === 'rebut' ? 'rebut' : 'vente');
  const [prix, setPrix] = useState(amountText(bien.prixCession));
  const [frais, setFrais] = useState(amountText(bien.fraisCession));
  const [included, setIncluded] = useState<Set<string>>(
    () => new Set(Array.isArray(bien.cessionMobiliersInclus) ? bien.cessionMobiliersInclus : furniture.map((f) => f.id)),
  );
  const [bank, setBank] = useState('');
  const [preview, setPreview] = useState<Preview>({ state: 'idle', message: 'Saisissez la date de cession.' });
  const [busy, run] = useAction();
  const [cancelling, runCancel] = useAction();

  const iso = isoFromFrenchDate(date);
  const scrapped = mode === 'rebut';
  const bankId = bank || accounts.find((a) => a.isPrimary)?.id || '';

  // The request as typed; amounts are read by the books' reader.
  const request = async (): Promise<DisposalRequest> => {
    const [p, f] = scrapped
      ? [0, 0]
      : await readMoney(
          [
            ['Prix de cession', prix],
            ['Frais de cession', frais],
          ],
          REFUSED,
        );
    const all = furniture.every((m) => included.has(m.id));
    return {
      dateCession: iso ?? '',
      cessionMode: mode,
      prixCession: p,
      fraisCession: f,
      ...(all ? {} : { cessionMobiliersInclus: furniture.filter((m) => included.has(m.id)).map((m) => m.id) }),
    };
  };

  const includedKey = [...included].sort().join(',');
  useEffect(() => {
    if (iso === null || iso === '') {
      setPreview({ state: 'idle', message: iso === null ? 'Date illisible : tapez-la sous la forme JJ/MM/AAAA.' : 'Saisissez la date de cession.' });
      return;
    }
    const ctrl = new AbortController();
    const t = window.setTimeout(() => {
      setPreview({ state: 'pending' });
      request()
        .then((body) => previewDisposal(companyId, bien.id, body, ctrl.signal))
        .then(
          ({ figures }) =>
            setPreview(figures.ok === false ? { state: 'refused', message: figures.reason ?? 'Cession impossible à calculer.' } : { state: 'figures', figures }),
          (err: unknown) => {
            if (!ctrl.signal.aborted) setPreview({ state: 'refused', message: err instanceof Error ? err.message : String(err) });
          },
        );
    }, 250);
    return () => {
      window.clearTimeout(t);
      ctrl.abort();
    };
    // request() reads exactly these.
  }, [companyId, bien.id, iso, mode, prix, frais, includedKey]);

  const generate = async () => {
    if (preview.state !== 'figures') return;
    const ok = await run(async () => {
      const body = await request();
      const answer = await recordDisposal(companyId, bien.id, scrapped || !bankId ? body : { ...body, bankAccountId: bankId });
      await onDone(answer.entry?.label ?? null);
    });
    if (ok) onClose();
  };

  const cancel = async () => {
    const ok = await runCancel(async () => {
      try {
        await cancelDisposal(companyId, bien.id);
      } catch (err) {
        throw withTitle(err, cancelRefusedTitle(bien));
      }
      await onDone(null);
    });
    if (ok) onClose();
  };

  const toggle = (id: string, on: boolean) =>
    setIncluded((s) => {
      const next = new Set(s);
      if (on) next.add(id);
      else next.delete(id);
      return next;
    });

  return (
    <Dialog
      title={`Sortie du bien « ${bien.label ?? ''} »`}
      size="wide"
      describe={false}
      onClose={onClose}
      onSubmit={() => void generate()}
      actions={
        <>
          {bien.dateCession && (
            <button type="button" className="btn btn--danger-outline assets-dialog__left" onClick={() => void cancel()} aria-busy={cancelling}>
              Annuler la cession
            </button>
          )}
          <button type="button" className="btn btn--secondary" onClick={onClose}>
            Fermer
          </button>
          <button type="submit" className="btn btn--primary" disabled={preview.state !== 'figures'} aria-busy={busy}>
            {busy ? 'Génération…' : "Générer l'OD de cession"}
          </button>
        </>
      }
    >
      <div className="form-grid assets-form">
        <DateField label="Date de cession" value={date} onChange={setDate} autoFocus />
        <div className="field">
          <span className="field__label">Mode de sortie</span>
          <div className="segmented" role="radiogroup" aria-label="Mode de sortie">
            {(
              [
                ['vente', 'Vente'],
                ['rebut', 'Mise au rebut'],
              ] as const
            ).map(([v, l]) => (
              <label key={v} className="segmented__option">
                <input type="radio" name={`${name}-mode`} value={v} checked={mode === v} onChange={() => setMode(v)} />
                <span>{l}</span>
              </label>
            ))}
          </div>
        </div>
        <TextField label="Prix de cession" value={scrapped ? '' : prix} onChange={setPrix} inputMode="decimal" suffix="€" disabled={scrapped} />
        <TextField label="Frais de cession" value={scrapped ? '' : frais} onChange={setFrais} inputMode="decimal" suffix="€" disabled={scrapped} />
        {!scrapped && accounts.length > 0 && (
          <SelectField
            label="Compte bancaire encaissant"
            value={bankId}
            onChange={setBank}
            className="form-grid__wide"
            options={accounts.map((a) => [a.id, `${a.label} (${a.compte})`] as const)}
          />
        )}
        {furniture.length > 0 && (
          <fieldset className="form-grid__wide assets-furniture">
            <legend className="field__label">Mobilier cédé avec le bien</legend>
            {furniture.map((m) => (
              <label key={m.id} className="assets-check">
                <input type="checkbox" checked={included.has(m.id)} onChange={(e) => toggle(m.id, e.target.checked)} />
                <span>{m.label || 'Mobilier'}</span>
              </label>
            ))}
          </fieldset>
        )}
      </div>
      <DisposalPreview preview={preview} />
    </Dialog>
  );
}

function DisposalPreview({ preview }: { preview: Preview }) {
  if (preview.state === 'pending') return <p className="muted assets-preview">Calcul…</p>;
  if (preview.state === 'idle') return <p className="muted assets-preview">{preview.message}</p>;
  if (preview.state === 'refused') {
    return (
      <p className="notice notice--error assets-preview" role="alert">
        {preview.message}
      </p>
    );
  }
  const f = preview.figures;
  const gain = f.pvBrute ?? 0;
  const plus = f.isPlusValue ?? gain >= 0;
  const figure = (label: string, value: number | undefined, cls = '') => (
    <div className={`figure ${cls}`}>
      <dt>{label}</dt>
      <dd className="num">{formatMoney(value ?? 0)}</dd>
    </div>
  );
  return (
    <dl className="figures assets-preview" aria-label="Chiffres de la cession">
      {figure('Valeur brute cédée', f.totalValBruteCedee)}
      {figure('Amortissements cumulés', f.totalCumul)}
      {figure("Dotation de l'exercice", f.totalDotationExercice)}
      {figure('VNC', f.totalVnc)}
      {figure(plus ? 'Plus-value' : 'Moins-value', Math.abs(gain), plus ? 'figure--ok' : 'figure--warn')}
    </dl>
  );
}
