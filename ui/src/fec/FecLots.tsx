// The FEC imports of the company, one lot each: removing one takes away its bank lines and its entries
// (an undoable change, refused in a closed year).
import { useState } from 'react';
import { useReloadable } from '../journal/useReloadable';
import { ConfirmDialog } from '../ui/ActionDialogs';
import { fecLotsPath, removeFecLot, type FecLot } from './api';
import './fec.css';

const REMOVE_HINT = 'Retire les opérations bancaires et les OD issues de cet import FEC. Réversible (annulable).';

export function FecLots({ companyId, stateVersion }: { companyId: string; stateVersion: number }) {
  const { data, refresh } = useReloadable<{ lots: FecLot[] }>(fecLotsPath(companyId), stateVersion);
  const [asking, setAsking] = useState<FecLot | null>(null);
  const lots = data?.lots ?? [];
  if (lots.length === 0) return null;
  return (
    <section className="card fec-lots" aria-label="Imports FEC">
      <h2 className="fec-lots__title">Imports FEC</h2>
      <ul className="fec-lots__list">
        {lots.map((lot) => (
          <li key={lot.fecImportId} className="fec-lots__lot">
            <span>{lot.label}</span>
            <button type="button" className="btn btn--secondary btn--small" title={REMOVE_HINT} onClick={() => setAsking(lot)}>
              Supprimer le lot
            </button>
          </li>
        ))}
      </ul>
      {asking && (
        <ConfirmDialog
          title="Supprimer le lot ?"
          confirmLabel="Supprimer le lot"
          busyLabel="Suppression…"
          keepOpenOnRefusal={false}
          onClose={() => setAsking(null)}
          onConfirm={async () => {
            await removeFecLot(companyId, asking.fecImportId);
            await refresh();
          }}
        >
          <p>
            « {asking.label} » : ses opérations bancaires et ses OD sont retirées des livres. Réversible (annulable).
          </p>
        </ConfirmDialog>
      )}
    </section>
  );
}
