// "Exporter le FEC…": the file of a fiscal year's checked entries, in the encoding asked. Until the year is
// declared the file is provisional. An opening that does not balance is left out only when the user agrees.
import { useId, useState } from 'react';
import { ApiError } from '../api';
import { useAppData, type FiscalYear } from '../app/AppData';
import { ConfirmDialog, DialogButtons, useAction } from '../ui/ActionDialogs';
import { Dialog } from '../ui/Dialog';
import { saveFecExport, UNBALANCED_OPENING, type FecEncoding } from './api';
import './fec.css';

export function FecExportButton({ companyId }: { companyId: string }) {
  const { fiscalYears, fiscalYearId } = useAppData();
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" className="btn btn--secondary btn--small" onClick={() => setOpen(true)}>
        Exporter le FEC…
      </button>
      {open && <FecExportDialog companyId={companyId} years={fiscalYears} initialYear={fiscalYearId ?? fiscalYears[0]?.id ?? ''} onClose={() => setOpen(false)} />}
    </>
  );
}

interface Props {
  companyId: string;
  years: FiscalYear[];
  initialYear: string;
  onClose: () => void;
}

export function FecExportDialog({ companyId, years, initialYear, onClose }: Props) {
  const id = useId();
  const [year, setYear] = useState(initialYear);
  const [encoding, setEncoding] = useState<FecEncoding>('utf-8');
  const [busy, run] = useAction();
  // The server's words about the unbalanced opening, while the user decides.
  const [unbalanced, setUnbalanced] = useState<string | null>(null);

  const download = async (withoutOpening: boolean) => {
    if ((await saveFecExport(companyId, year, encoding, withoutOpening)) === null) return;
    onClose();
  };

  const exportNow = () =>
    void run(async () => {
      try {
        await download(false);
      } catch (err) {
        if (err instanceof ApiError && err.code === UNBALANCED_OPENING) setUnbalanced(err.message);
        else throw err;
      }
    });

  return (
    <>
      <Dialog
        title="Exporter le FEC"
        onClose={onClose}
        onSubmit={exportNow}
        actions={<DialogButtons onCancel={onClose} label="Exporter" busyLabel="Export…" busy={busy} disabled={!year} />}
      >
        <div className="field dialog__field">
          <label htmlFor={`${id}-year`} className="field__label">
            Exercice
          </label>
          <select id={`${id}-year`} className="select" value={year} onChange={(e) => setYear(e.target.value)} data-autofocus>
            {years.map((y) => (
              <option key={y.id} value={y.id}>
                {y.label}
              </option>
            ))}
          </select>
        </div>
        <fieldset className="field dialog__field fec-export__encoding">
          <legend className="field__label">Encodage</legend>
          <div className="fec-export__options">
            {(
              [
                ['utf-8', 'UTF-8'],
                ['iso-8859-15', 'ISO 8859-15'],
              ] as const
            ).map(([value, label]) => (
              <label key={value} className="fec-export__option">
                <input type="radio" name={`${id}-encoding`} checked={encoding === value} onChange={() => setEncoding(value)} />
                {label}
              </label>
            ))}
          </div>
        </fieldset>
        <p className="fec-export__warning">
          <strong>FEC provisoire : l'exercice n'est pas déclaré.</strong> Seules les écritures contrôlées y figurent ; le nom du fichier porte la
          mention _PROVISOIRE.
        </p>
      </Dialog>
      {unbalanced !== null && (
        <ConfirmDialog
          title="Ouverture déséquilibrée"
          tone="neutral"
          confirmLabel="Exporter sans l'ouverture"
          busyLabel="Export…"
          onClose={() => setUnbalanced(null)}
          onConfirm={() => download(true)}
        >
          <p>{unbalanced}</p>
        </ConfirmDialog>
      )}
    </>
  );
}
