// "Importer un fichier JSON": the file is read by the server and shown before anything changes; the
// companies are then added (those already here replaced only when asked), or replace every company after
// the word REMPLACER is typed.
import { useState } from 'react';
import { formatDate } from '../format';
import { Dialog, useDialogs } from '../ui/Dialog';
import { DialogButtons, TypedConfirmDialog, useAction } from '../ui/ActionDialogs';
import { FilePickButton, useFileDrop } from '../ui/FileDrop';
import { REPLACE_WORD, applyBackup, readBackup, type ImportResult, type ReadBackup } from './api';
import './backup.css';

interface Props {
  onClose: () => void;
  /** Runs after the books changed, with what the import did. */
  onImported: (result: ImportResult) => Promise<void> | void;
}

const count = (n: number, one: string, many: string) => `${n.toLocaleString('fr-FR')} ${n > 1 ? many : one}`;

export function ImportDialog({ onClose, onImported }: Props) {
  const dialogs = useDialogs();
  const [read, setRead] = useState<ReadBackup | null>(null);
  const [replaceExisting, setReplaceExisting] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [busy, run] = useAction();

  const take = (file: File) =>
    void run(async () => {
      setRead(null);
      setReplaceExisting(false);
      setRead(await readBackup(file));
    });
  const drop = useFileDrop((files) => take(files[0]));

  const preview = read?.preview ?? null;
  const existing = preview?.companies.filter((c) => c.exists && c.valid) ?? [];
  const whole = preview?.kind === 'sessions';

  const finish = async (result: ImportResult) => {
    onClose();
    await onImported(result);
  };

  const add = () =>
    void run(async () => {
      if (!read) return;
      await finish(await applyBackup(read.pendingId, 'ajout', { replaceExisting }));
    });

  const picker = (
    <FilePickButton accept=".json,application/json" inputLabel="Fichier JSON de sauvegarde" onFile={take} className="btn btn--secondary" disabled={busy}>
      {read ? 'Choisir un autre fichier…' : 'Choisir un fichier…'}
    </FilePickButton>
  );

  return (
    <>
      <Dialog
        title="Importer un fichier JSON"
        size="wide"
        describe={false}
        onClose={onClose}
        actions={
          preview && whole ? (
            <>
              <button type="button" className="btn btn--danger-outline backup-actions__replace" onClick={() => setConfirming(true)} disabled={busy}>
                Remplacer toutes les sociétés…
              </button>
              <DialogButtons onCancel={onClose} label="Importer" busyLabel="Import…" busy={busy} disabled={existing.length > 0 && !replaceExisting} onClick={add} />
            </>
          ) : preview ? (
            <>
              <button type="button" className="btn btn--secondary" onClick={onClose}>
                Annuler
              </button>
              <button type="button" className="btn btn--danger" onClick={() => setConfirming(true)} disabled={busy}>
                Remplacer les données…
              </button>
            </>
          ) : undefined
        }
      >
        {!preview ? (
          <div className={drop.over ? 'backup-drop backup-drop--over' : 'backup-drop'} {...drop.handlers}>
            <p>Déposez ici un fichier de sauvegarde corvanel (.json), ou choisissez-le.</p>
            {picker}
            {busy && (
              <p className="hint" role="status">
                Lecture du fichier…
              </p>
            )}
          </div>
        ) : (
          <>
            <div className="backup-file">
              <p>
                <strong className="mono">{read!.fileName}</strong>
                {preview.exportedAt && <span className="muted"> · exporté le {formatDate(preview.exportedAt.slice(0, 10))}</span>}
              </p>
              {picker}
            </div>
            {whole ? (
              <p>Ce fichier contient {count(preview.companies.length, 'société', 'sociétés')} :</p>
            ) : (
              <p>Ce fichier contient les données d'une seule société, sans son identité : il peut remplacer celles de la société active.</p>
            )}
            <ul className="backup-companies" aria-label="Sociétés du fichier">
              {preview.companies.map((c) => (
                <li key={c.id} className="backup-company">
                  <span className="backup-company__name">{c.denomination || '(sans nom)'}</span>
                  <span className="muted">
                    {c.regimeLabel} · {count(c.bankAccounts, 'compte bancaire', 'comptes bancaires')} · {count(c.bankLines, 'ligne bancaire', 'lignes bancaires')}
                  </span>
                  {!c.valid ? (
                    <span className="badge badge--danger">Illisible, ignorée</span>
                  ) : whole && c.exists ? (
                    <span className="badge badge--warning">Déjà présente ici</span>
                  ) : whole ? (
                    <span className="badge badge--success">Nouvelle</span>
                  ) : null}
                  {c.originalId && <span className="hint">Identifiant « {c.originalId} » inutilisable ici : elle reçoit « {c.id} ».</span>}
                </li>
              ))}
            </ul>
            {whole && existing.length > 0 && (
              <label className="backup-replace">
                <input type="checkbox" checked={replaceExisting} onChange={(e) => setReplaceExisting(e.target.checked)} />
                <span>
                  Remplacer {existing.length > 1 ? 'les sociétés déjà présentes' : 'la société déjà présente'} par{' '}
                  {existing.length > 1 ? 'celles' : 'celle'} du fichier
                </span>
              </label>
            )}
            {whole && <p className="hint">Les autres sociétés de cet ordinateur restent telles quelles, sauf avec « Remplacer toutes les sociétés ».</p>}
          </>
        )}
      </Dialog>
      {confirming && read && preview && (
        <TypedConfirmDialog
          title={preview.replaceTitle}
          confirmLabel={whole ? 'Importer le backup' : 'Importer'}
          busyLabel="Import…"
          word={REPLACE_WORD}
          onClose={() => setConfirming(false)}
          onConfirm={async () => {
            const result = await applyBackup(read.pendingId, whole ? 'remplacement' : 'societe-active', { confirmation: REPLACE_WORD });
            // The typed confirmation closes itself; this dialog goes with it.
            window.setTimeout(() => void finish(result).catch((err: unknown) => dialogs.showRefusal(err)), 0);
          }}
        >
          <p>{preview.replaceText}</p>
        </TypedConfirmDialog>
      )}
    </>
  );
}
