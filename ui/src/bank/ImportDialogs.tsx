// The dialogs of a statement import: another company holds it, the first account's name, where the file
// goes, the FEC lines it meets, validated entries an overwrite removes, lines of a closed year.
import { useEffect, useId, useState } from 'react';
import { DialogButtons, DialogField } from '../ui/ActionDialogs';
import { Dialog } from '../ui/Dialog';
import { previewTarget, type FileReport, type OverlapChoice, type Placement, type ReadStatement, type Strategy, type TargetPreview } from './api';
import { CHOOSE_TARGET_FIRST, dayText, duplicateMessage, severalStatementsText, unreadLineText, unreadTitle } from './texts';

export function DuplicateDialog({ read, onContinue, onCancel }: { read: ReadStatement; onContinue: () => void; onCancel: () => void }) {
  return (
    <Dialog
      title="Relevé déjà présent dans une autre société"
      tone="danger"
      onClose={onCancel}
      actions={
        <>
          <button type="button" className="btn btn--secondary" onClick={onCancel} data-autofocus>
            Annuler
          </button>
          <button type="button" className="btn btn--primary" onClick={onContinue}>
            Importer quand même ici
          </button>
        </>
      }
    >
      <p className="dialog__message">{duplicateMessage(read.duplicate!, read.denomination)}</p>
    </Dialog>
  );
}

function SeveralStatements({ accounts }: { accounts: string[] }) {
  if (accounts.length < 2) return null;
  return (
    <div className="notice notice--warning import-several" role="note">
      <p>{severalStatementsText(accounts)}</p>
    </div>
  );
}

/** The lines of the file not read, each with its line and reason, and the warnings about the file. */
export function FileReportNotice({ report }: { report: FileReport | null | undefined }) {
  if (!report || (report.nonLues.length === 0 && report.avertissements.length === 0)) return null;
  return (
    <div className="notice notice--warning import-report" role="note" aria-label="Lecture du fichier">
      {report.avertissements.map((w) => (
        <p key={w.code + w.message}>{w.message}</p>
      ))}
      {report.nonLues.length > 0 && (
        <>
          <p className="import-report__title">{unreadTitle(report.nonLues.length)} :</p>
          <ul className="import-report__lines">
            {/* A file written on one line gives every block the same line number. */}
            {report.nonLues.map((u, i) => (
              <li key={i}>{unreadLineText(u)}</li>
            ))}
          </ul>
        </>
      )}
    </div>
  );
}

interface FirstAccountProps {
  read: ReadStatement;
  busy: boolean;
  onCreate: (label: string) => void;
  onCancel: () => void;
}

export function FirstAccountDialog({ read, busy, onCreate, onCancel }: FirstAccountProps) {
  const prompt = read.firstAccount!;
  const [label, setLabel] = useState(prompt.prefill);
  return (
    <Dialog
      title="Nommer votre compte bancaire"
      onClose={onCancel}
      onSubmit={() => onCreate(label)}
      actions={<DialogButtons onCancel={onCancel} label="Créer le compte" busyLabel="Création…" busy={busy} />}
    >
      <SeveralStatements accounts={read.statementAccounts} />
      <FileReportNotice report={read.lecture} />
      <p className="dialog__message import-first__message">{prompt.message}</p>
      <DialogField label="Libellé du compte" value={label} onChange={setLabel} placeholder={prompt.placeholder} maxLength={120} />
    </Dialog>
  );
}

const NEW = '__nouveau__';

interface TargetProps {
  companyId: string;
  read: ReadStatement;
  busy: boolean;
  onImport: (choice: { accountId: string; label: string; strategy: Strategy; limit: boolean }) => void;
  onCancel: () => void;
}

export function TargetDialog({ companyId, read, busy, onImport, onCancel }: TargetProps) {
  const name = useId();
  const suggestion = read.suggestion;
  // Only an exact match is chosen in advance; a bank-only match is pointed at, not chosen.
  const [target, setTarget] = useState(suggestion?.exact ? suggestion.accountId : '');
  const [label, setLabel] = useState(read.statement.bankName);
  const [strategy, setStrategy] = useState<Strategy>('add');
  const [limit, setLimit] = useState(false);
  const [preview, setPreview] = useState<TargetPreview | null>(null);
  const [previewError, setPreviewError] = useState('');
  const isNew = target === NEW;
  const accountId = isNew ? '' : target;

  useEffect(() => {
    if (!target) return;
    const ctl = new AbortController();
    setPreviewError('');
    previewTarget(companyId, read.pendingId, { accountId, strategy: isNew ? 'add' : strategy, limit }, { signal: ctl.signal })
      .then(setPreview)
      .catch((err: unknown) => {
        if (!ctl.signal.aborted) {
          setPreview(null);
          setPreviewError(err instanceof Error ? err.message : String(err));
        }
      });
    return () => ctl.abort();
  }, [companyId, read.pendingId, target, accountId, isNew, strategy, limit]);

  const submit = () => {
    if (target) onImport({ accountId, label, strategy: isNew ? 'add' : strategy, limit });
  };

  return (
    <Dialog
      title="Import OFX — où brancher ce fichier ?"
      size="wide"
      describe={false}
      onClose={onCancel}
      onSubmit={submit}
      actions={<DialogButtons onCancel={onCancel} label="Importer" busyLabel="Import…" busy={busy} disabled={!target || busy} />}
    >
      <p className="import-target__header">{read.header}</p>
      <SeveralStatements accounts={read.statementAccounts} />
      <FileReportNotice report={read.lecture} />

      <fieldset className="choice-group import-target__group">
        <legend className="field__label">Compte cible</legend>
        <div className="import-target__accounts">
          {read.accounts.map((a) => {
            const suggested = suggestion?.accountId === a.id;
            return (
              <label key={a.id} className="choice-card import-target__account">
                <input
                  type="radio"
                  className="choice-card__input"
                  name={name}
                  value={a.id}
                  checked={target === a.id}
                  onChange={() => setTarget(a.id)}
                />
                <span className="choice-card__title import-target__title">
                  <span className="import-target__name">{a.name}</span>
                  <span className="mono import-target__compte">{a.compte}</span>
                  {suggested && (
                    <span className={suggestion.exact ? 'badge badge--success' : 'badge badge--accent'}>{suggestion.exact ? 'Match exact' : 'Même banque'}</span>
                  )}
                </span>
                <span className="choice-card__text">
                  {a.bankName || '—'} · n° {a.accountNumber || '—'} · {a.txCount} tx existantes
                </span>
              </label>
            );
          })}
          <label className="choice-card import-target__account">
            <input type="radio" className="choice-card__input" name={name} value={NEW} checked={isNew} onChange={() => setTarget(NEW)} />
            <span className="choice-card__title">+ Nouveau compte</span>
          </label>
        </div>
        {isNew && (
          <div className="import-target__new">
            <label className="visually-hidden" htmlFor={`${name}-label`}>
              Libellé du nouveau compte
            </label>
            <input
              id={`${name}-label`}
              className="input"
              value={label}
              onChange={(e) => setLabel(e.target.value)}
              placeholder="Libellé (ex : Crédit Agricole pro)"
              maxLength={120}
              autoComplete="off"
            />
          </div>
        )}
      </fieldset>

      {target && !isNew && (
        <fieldset className="choice-group import-target__group">
          <legend className="field__label">Stratégie</legend>
          <div className="choice-grid choice-grid--two">
            <label className="choice-card">
              <input type="radio" className="choice-card__input" name={`${name}-strategie`} checked={strategy === 'add'} onChange={() => setStrategy('add')} />
              <span className="choice-card__title">
                Ajouter sans doublons <span className="import-target__aside">(recommandé)</span>
              </span>
              <span className="choice-card__text">Préserve les écritures existantes. Les tx du fichier déjà présentes (même FITID) sont ignorées.</span>
            </label>
            <label className="choice-card">
              <input
                type="radio"
                className="choice-card__input"
                name={`${name}-strategie`}
                checked={strategy === 'replace'}
                onChange={() => setStrategy('replace')}
              />
              <span className="choice-card__title">
                Écraser tout <span className="import-target__aside import-target__aside--danger">· destructif</span>
              </span>
              <span className="choice-card__text">
                ⚠ Remplace les transactions du compte par celles du fichier. Les écritures comptables des tx supprimées sont perdues.
              </span>
            </label>
          </div>
        </fieldset>
      )}

      {read.fiscalYear && (
        <div className="import-target__limit">
          <label className="import-target__check">
            <input type="checkbox" checked={limit} onChange={(e) => setLimit(e.target.checked)} />
            <span>
              Limiter aux transactions de l'exercice actif{' '}
              <span className="muted">
                ({dayText(read.fiscalYear.start)} → {dayText(read.fiscalYear.end)})
              </span>
            </span>
          </label>
          {limit && target && preview?.horsPeriodeText && <p className="import-target__outside">{preview.horsPeriodeText}</p>}
        </div>
      )}

      <div className="import-target__summary" role="status">
        <strong>À importer :</strong>{' '}
        {!target ? CHOOSE_TARGET_FIRST : previewError ? <span className="dialog__warning">{previewError}</span> : (preview?.summary ?? '…')}
      </div>
      {target && !isNew && strategy === 'replace' && preview?.replaceWarning && <p className="dialog__warning import-target__removal">{preview.replaceWarning}</p>}
    </Dialog>
  );
}

const OVERLAP_CHOICES: { value: OverlapChoice; title: string; aside?: string }[] = [
  { value: 'remplacer', title: 'Remplacer la ligne FEC par la ligne OFX', aside: '— en conservant la qualification du cabinet (recommandé)' },
  { value: 'garder-fec', title: 'Garder la ligne FEC, ignorer la ligne OFX entrante' },
  { value: 'tout-garder', title: 'Tout garder', aside: '— crée un doublon assumé' },
];

interface OverlapProps {
  message: string;
  busy: boolean;
  onChoose: (choice: OverlapChoice) => void;
  onCancel: () => void;
}

export function OverlapDialog({ message, busy, onChoose, onCancel }: OverlapProps) {
  return (
    <Dialog
      title="Recouvrement avec des opérations FEC"
      size="wide"
      onClose={onCancel}
      actions={
        <button type="button" className="btn btn--secondary" onClick={onCancel}>
          Annuler l'import
        </button>
      }
    >
      <p className="dialog__message">{message}</p>
      <div className="import-choices">
        {OVERLAP_CHOICES.map((c, i) => (
          <button
            key={c.value}
            type="button"
            className="import-choice"
            onClick={() => onChoose(c.value)}
            disabled={busy}
            data-autofocus={i === 0 || undefined}
          >
            <span className="import-choice__title">{c.title}</span>
            {c.aside && <span className="import-choice__aside">{c.aside}</span>}
          </button>
        ))}
      </div>
    </Dialog>
  );
}

interface RemovalProps {
  message: string;
  busy: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}

/** Before "Écraser tout" takes validated entries away. */
export function RemovalDialog({ message, busy, onConfirm, onCancel }: RemovalProps) {
  return (
    <Dialog
      title="Écraser les transactions du compte ?"
      tone="danger"
      onClose={onCancel}
      onSubmit={onConfirm}
      actions={<DialogButtons onCancel={onCancel} label="Écraser tout" busyLabel="Import…" busy={busy} tone="danger" />}
    >
      <p className="dialog__message">{message}</p>
      <p>L'import pourra être défait avec le bouton « Annuler » de la barre du haut.</p>
    </Dialog>
  );
}

export function ClosedYearDialog({ placement, onClose }: { placement: Placement; onClose: () => void }) {
  return (
    <Dialog title={placement.closedYearTitle || 'Exercice clôturé'} onClose={onClose}>
      {placement.closedYearLines.map((line) => (
        <p key={line} className="dialog__message">
          {line}
        </p>
      ))}
    </Dialog>
  );
}
