// A FEC from reading to its books: the server reads and plans it, the dialog shows what it would write (and
// what looks wrong), and the import goes through as one undoable change. The takeover mode only shows what
// last year's closing would give as openings.
import { useEffect, useId, useRef, useState } from 'react';
import { AmountCell, AmountHeads, SoldeCell } from '../books/common';
import { formatAmount } from '../format';
import { ConfirmDialog, useAction } from '../ui/ActionDialogs';
import { Dialog, useDialogs } from '../ui/Dialog';
import { confirmFec, dropFec, readFec, type FecBalance, type FecImported, type FecPreview } from './api';
import { FecUnreadLines } from './FecUnread';
import { FecTakeoverView } from './FecTakeover';
import './fec.css';

type Mode = 'transcription' | 'reprise';

interface Props {
  companyId: string;
  file: File;
  /** What the import did, or null when the file was refused or the user gave up. */
  onFinished: (result: FecImported | null) => void;
}

export function FecImport({ companyId, file, onFinished }: Props) {
  const dialogs = useDialogs();
  const [preview, setPreview] = useState<FecPreview | null>(null);
  const finished = useRef(onFinished);
  finished.current = onFinished;

  useEffect(() => {
    const ctl = new AbortController();
    readFec(companyId, file, { signal: ctl.signal })
      .then(setPreview)
      .catch((err: unknown) => {
        if (ctl.signal.aborted) return;
        finished.current(null);
        void dialogs.showRefusal(err);
      });
    return () => ctl.abort();
  }, [companyId, file, dialogs]);

  if (!preview) {
    return (
      <div className="import-progress" role="status" aria-live="polite">
        <progress className="import-progress__bar" aria-label="Lecture du FEC" />
        <span>
          Lecture de « <strong>{file.name}</strong> »…
        </span>
      </div>
    );
  }
  return (
    <FecImportDialog
      companyId={companyId}
      file={file}
      preview={preview}
      onCancel={() => {
        void dropFec(companyId, preview.pendingId);
        onFinished(null);
      }}
      onImported={onFinished}
    />
  );
}

interface DialogProps {
  companyId: string;
  file: File;
  preview: FecPreview;
  onCancel: () => void;
  onImported: (result: FecImported) => void;
}

export function FecImportDialog({ companyId, file, preview, onCancel, onImported }: DialogProps) {
  const name = useId();
  const [mode, setMode] = useState<Mode>('transcription');
  const [busy, run] = useAction();
  // The question about opening amounts added a second time, as the server words it.
  const [asking, setAsking] = useState<string | null>(null);
  // Once the takeover is applied there is nothing left to cancel.
  const [takenOver, setTakenOver] = useState(false);

  const send = (confirmDoubleOpening: boolean) =>
    run(async () => {
      const answer = await confirmFec(companyId, preview.pendingId, confirmDoubleOpening);
      if (answer.outcome === 'confirm-double-opening') setAsking(answer.message);
      else onImported(answer.result);
    });

  const importNow = () => {
    if (preview.doubleOpening) setAsking('AN additionnés — confirmer ?');
    else void send(false);
  };

  const refused = preview.refusal !== null;
  const actions = (
    <>
      <button type="button" className="btn btn--secondary" onClick={onCancel}>
        {takenOver ? 'Fermer' : 'Annuler'}
      </button>
      {mode === 'transcription' && (
        <button
          type="button"
          className={preview.doubleOpening ? 'btn btn--danger' : 'btn btn--primary'}
          onClick={importNow}
          disabled={refused}
          aria-busy={busy}
          title={preview.refusal?.title}
        >
          {preview.doubleOpening ? '⚠ Importer · AN doublés' : 'Importer les écritures'}
        </button>
      )}
    </>
  );

  return (
    <>
      <Dialog title={preview.title} onClose={onCancel} size="wide" describe={false} actions={actions}>
        <p className="fec-import__subtitle">{preview.subtitle}</p>
        <fieldset className="fec-import__modes">
          <legend className="field__label">Mode d'import</legend>
          <div className="choice-grid choice-grid--two">
            <label className="choice-card">
              <input type="radio" className="choice-card__input" name={name} checked={mode === 'transcription'} onChange={() => setMode('transcription')} />
              <span className="choice-card__title">Transcription complète des écritures</span>
              <span className="choice-card__text">
                Toutes les écritures deviennent des opérations comptables : banque, OD, ouverture. Le FEC arrive déjà comptabilisé.
              </span>
            </label>
            <label className="choice-card">
              <input type="radio" className="choice-card__input" name={name} checked={mode === 'reprise'} onChange={() => setMode('reprise')} />
              <span className="choice-card__title">Reprise de bilan (N-1)</span>
              <span className="choice-card__text">
                Ne reprend que les soldes d'ouverture (bilan, stubs immo/prêts). Ouvrez l'outil dédié dans l'onglet Bilan.
              </span>
            </label>
          </div>
        </fieldset>

        {mode === 'transcription' ? <Transcription preview={preview} /> : <FecTakeoverView companyId={companyId} file={file} onApplied={() => setTakenOver(true)} />}
      </Dialog>
      {asking !== null && (
        <ConfirmDialog
          title={asking}
          confirmLabel="Importer quand même"
          busyLabel="Import…"
          onClose={() => setAsking(null)}
          onConfirm={async () => {
            const answer = await confirmFec(companyId, preview.pendingId, true);
            if (answer.outcome === 'imported') onImported(answer.result);
          }}
        >
          <p>
            Les à-nouveaux du fichier s'ajoutent aux soldes d'ouverture déjà saisis : les comptes listés sous « AN déjà présents » seront
            doublés.
          </p>
        </ConfirmDialog>
      )}
    </>
  );
}

function Transcription({ preview }: { preview: FecPreview }) {
  const [first, ...examples] = preview.rejets;
  return (
    <div className="fec-import__preview">
      {preview.refusal && (
        <div className="notice notice--error" role="alert">
          <p>
            <strong>{preview.refusal.title}</strong>
            <br />
            <span className="fec-import__lines">{preview.refusal.message}</span>
          </p>
        </div>
      )}
      <ul className="fec-import__summary">
        {preview.summary.map((line, i) => (
          <li key={i}>{line}</li>
        ))}
      </ul>
      {preview.journaux && <p className="fec-import__journals">{preview.journaux}</p>}
      {first && (
        <div className="fec-import__rejects">
          <p>{first}</p>
          <ul>
            {examples.map((line, i) => (
              <li key={i} className="mono">
                {line}
              </li>
            ))}
          </ul>
        </div>
      )}
      <FecUnreadLines unread={preview.nonLues} />
      {preview.collision && <p className="notice notice--info fec-import__collision">{preview.collision}</p>}
      {preview.alerts.length > 0 && (
        <ul className="fec-import__alerts" aria-label="Alertes">
          {preview.alerts.map((a, i) => (
            <li key={i} className="fec-alert">
              <strong className="fec-alert__text">{a.text}</strong>
              {a.detail && <p className="fec-alert__detail">{a.detail}</p>}
              {a.lines && a.lines.length > 0 && (
                <ul className="fec-alert__lines">
                  {a.lines.map((l, k) => (
                    <li key={k}>{l}</li>
                  ))}
                </ul>
              )}
            </li>
          ))}
        </ul>
      )}
      <BalanceTable balance={preview.balance} />
    </div>
  );
}

function BalanceTable({ balance }: { balance: FecBalance }) {
  const n = balance.nbComptes;
  return (
    <details className="fec-balance">
      <summary>{` Balance du FEC · ${n} compte${n > 1 ? 's' : ''}`}</summary>
      <div className="fec-balance__scroll">
        <table className="table table--dense fec-balance__table">
          <thead>
            <tr>
              <th scope="col">Compte</th>
              <th scope="col">Intitulé</th>
              <AmountHeads solde="Solde" />
            </tr>
          </thead>
          {balance.classes.map((c) => (
            <tbody key={c.classe}>
              <tr className="fec-balance__class">
                <th scope="rowgroup" colSpan={5}>
                  Classe {c.classe} — {c.label}
                </th>
              </tr>
              {c.comptes.map((a) => (
                <tr key={a.account}>
                  <td className="mono">{a.account}</td>
                  <td className="fec-balance__lib">{a.lib}</td>
                  <AmountCell value={a.debit} />
                  <AmountCell value={a.credit} />
                  <SoldeCell value={a.solde} />
                </tr>
              ))}
              <tr className="fec-balance__subtotal">
                <td colSpan={2}>Total classe {c.classe}</td>
                <td className="num">{formatAmount(c.debit)}</td>
                <td className="num">{formatAmount(c.credit)}</td>
                <SoldeCell value={c.solde} />
              </tr>
            </tbody>
          ))}
          <tfoot>
            <tr>
              <td colSpan={2}>Total général</td>
              <td className="num">{formatAmount(balance.debit)}</td>
              <td className="num">{formatAmount(balance.credit)}</td>
              <SoldeCell value={balance.solde} />
            </tr>
          </tfoot>
        </table>
      </div>
    </details>
  );
}
