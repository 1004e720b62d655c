import { useEffect, useState } from 'react';
import { get } from '../api';
import { formatAmount, formatDate } from '../format';
import type { BankLine } from '../journal/api';
import { DialogButtons, useAction } from '../ui/ActionDialogs';
import { Dialog } from '../ui/Dialog';
import { buildingsPath, notaryDefaults, recordNotaryAcquisition, type BuildingsAnswer } from '../assets/api';
import { fractionOf, percentText, readMoney, readNumber } from '../assets/display';
import { SelectField, TextField } from '../assets/fields';
import '../assets/assets.css';

const REFUSED = 'Acquisition notariale impossible';
/** The account picker's choice that opens this dialog. */
export const NOTARY_ACQUISITION = '__ACQUISITION_NOTAIRE__';
const NEW = '__nouveau__';

interface Props {
  companyId: string;
  line: BankLine;
  onClose: () => void;
  onDone?: (label: string) => void;
}

/**
 * A debit to the notary booked as the whole purchase: price and costs, the costs capitalised or expensed.
 * The server checks the total against the debit and writes the line's entry, not yet checked.
 */
export function NotaryAcquisitionDialog({ companyId, line, onClose, onDone }: Props) {
  const [answer, setAnswer] = useState<BuildingsAnswer | null>(null);
  const [bienId, setBienId] = useState(NEW);
  const [label, setLabel] = useState('');
  const [typologie, setTypologie] = useState('appartement');
  const [land, setLand] = useState('15');
  const [prix, setPrix] = useState('');
  const [fees, setFees] = useState('');
  const [duties, setDuties] = useState('');
  const [disbursements, setDisbursements] = useState('');
  const [capitalise, setCapitalise] = useState(true);
  const [busy, run] = useAction();

  useEffect(() => {
    let live = true;
    void get<BuildingsAnswer>(buildingsPath(companyId, null)).then((a) => live && setAnswer(a));
    void notaryDefaults(companyId).then((d) => live && setCapitalise(d.capitaliser));
    return () => {
      live = false;
    };
  }, [companyId]);

  const typologies = answer?.typologies ?? [];
  const chooseType = (id: string) => {
    setTypologie(id);
    const t = typologies.find((x) => x.id === id);
    if (t) setLand(percentText(t.land));
  };
  const landValue = readNumber(land);
  const isNew = bienId === NEW;
  const valid = (isNew ? label.trim() !== '' && landValue !== null && landValue >= 0 && landValue <= 100 : true) && prix.trim() !== '';

  const submit = async () => {
    if (!valid) return;
    const ok = await run(async () => {
      const [p, f, d, b] = await readMoney(
        [
          ['Prix du bien', prix],
          ['Émoluments du notaire', fees],
          ["Droits d'enregistrement", duties],
          ['Débours', disbursements],
        ],
        REFUSED,
      );
      const done = await recordNotaryAcquisition(companyId, {
        bankLineKey: line.key,
        ...(isNew ? { label: label.trim(), typologie, quotePartTerrain: fractionOf(landValue!) } : { bienId }),
        prix: p,
        emoluments: f,
        droitsEnregistrement: d,
        debours: b,
        capitaliser: capitalise,
      });
      onDone?.(done.entry.label);
    });
    if (ok) onClose();
  };

  return (
    <Dialog
      title="Acquisition notariale"
      size="wide"
      describe={false}
      onClose={onClose}
      onSubmit={() => void submit()}
      actions={<DialogButtons onCancel={onClose} label="Comptabiliser" busyLabel="Comptabilisation…" busy={busy} disabled={!valid} />}
    >
      <p className="dialog__message">
        Virement du {formatDate(line.date)} « {line.name} » : <strong className="num">{formatAmount(Math.abs(line.amount))}</strong>. Le total saisi doit
        correspondre au virement ; un écart jusqu'à 0,50 € va aux frais d'acquisition.
      </p>
      <div className="form-grid assets-form">
        <SelectField
          label="Bien"
          value={bienId}
          onChange={setBienId}
          className="form-grid__wide"
          options={[[NEW, 'Nouveau bien'] as const, ...(answer?.buildings ?? []).map((r) => [r.bien.id, r.bien.label || r.bien.id] as const)]}
        />
        {isNew && (
          <>
            <TextField label="Nom du bien" value={label} onChange={setLabel} autoFocus />
            <SelectField label="Type" value={typologie} onChange={chooseType} options={typologies.map((t) => [t.id, t.label] as const)} />
            <TextField
              label="Quote-part terrain"
              value={land}
              onChange={setLand}
              inputMode="decimal"
              suffix="%"
              invalid={landValue === null || landValue < 0 || landValue > 100}
            />
          </>
        )}
        <TextField label="Prix du bien (net vendeur)" value={prix} onChange={setPrix} inputMode="decimal" suffix="€" />
        <TextField label="Émoluments du notaire" value={fees} onChange={setFees} inputMode="decimal" suffix="€" hint="6226" />
        <TextField label="Droits d'enregistrement" value={duties} onChange={setDuties} inputMode="decimal" suffix="€" hint="6354" />
        <TextField label="Débours" value={disbursements} onChange={setDisbursements} inputMode="decimal" suffix="€" hint="6228" />
        <label className="checkbox form-grid__wide">
          <input type="checkbox" checked={capitalise} onChange={(e) => setCapitalise(e.target.checked)} />
          <span>Immobiliser les frais (conseillé pour une société à l'IS) ; sinon, ils vont en charges de l'exercice.</span>
        </label>
      </div>
    </Dialog>
  );
}
