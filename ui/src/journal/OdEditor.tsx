// Typing, checking, reversing and deleting one OD.
import { useEffect, useId, useMemo, useRef, useState } from 'react';
import { ApiError } from '../api';
import { formatDate } from '../format';
import { ConfirmDialog, PromptDialog } from '../ui/ActionDialogs';
import type { AccountIndex } from '../chart/accounts';
import {
  CONFIRM_OUTSIDE_YEAR,
  createOd,
  deleteOd,
  reverseOd,
  setOdValidation,
  updateOd,
  type Od,
  type OdFields,
} from './api';
import { useJournalAction, useJournalRefusals } from './ClosedYear';
import { draftLines, linesPayload, LinesGrid, type DraftLine } from './LinesGrid';
import { OdBadges } from './odDisplay';

interface Draft {
  date: string;
  label: string;
  pieceRef: string;
  journal: string;
  lines: DraftLine[];
}

function draftOf(od: Od): Draft {
  return {
    date: formatDate(od.date ?? ''),
    label: od.label ?? '',
    pieceRef: od.pieceRef ?? '',
    journal: od.journal || 'OD',
    lines: draftLines(od.lines ?? []),
  };
}

function fieldsOf(d: Draft): OdFields {
  return { date: d.date.trim(), label: d.label, pieceRef: d.pieceRef, journal: d.journal.trim(), lines: linesPayload(d.lines) };
}

interface Props {
  companyId: string;
  od: Od;
  isNew: boolean;
  index: AccountIndex | null;
  /** After a save: the list is read again and shows `id`. */
  onSaved: (id: string) => Promise<void>;
  /** After any other change, so the list shows it. */
  refresh: () => Promise<void>;
  onOpen: (id: string) => void;
  onClose: () => void;
  onHistory: (od: Od) => void;
  onDirtyChange: (dirty: boolean) => void;
}

export function OdEditor({ companyId, od, isNew, index, onSaved, refresh, onOpen, onClose, onHistory, onDirtyChange }: Props) {
  const id = useId();
  const [draft, setDraft] = useState<Draft>(() => draftOf(od));
  const [dirty, setDirtyState] = useState(false);
  const dirtyRef = useRef(false);
  const [busy, run] = useJournalAction();
  const { guard } = useJournalRefusals();
  const [asking, setAsking] = useState<null | 'reverse' | 'delete' | { title: string; message: string; odId: string }>(null);
  const validated = Boolean(od.validated);
  const readOnly = !isNew && (validated || Boolean(od.module));

  const setDirty = (d: boolean) => {
    dirtyRef.current = d;
    setDirtyState(d);
    onDirtyChange(d);
  };

  // What the server holds replaces the draft when it changes, unless the user is typing over it.
  const signature = useMemo(() => JSON.stringify(od), [od]);
  const shownSignature = useRef(signature);
  useEffect(() => {
    if (signature === shownSignature.current) return;
    shownSignature.current = signature;
    if (!dirtyRef.current) setDraft(draftOf(od));
  }, [signature]);

  const edit = (patch: Partial<Draft>) => {
    setDraft((d) => ({ ...d, ...patch }));
    if (!dirtyRef.current) setDirty(true);
  };

  const save = async (): Promise<string | null> => {
    let savedId = od.id;
    const ok = await run(async () => {
      const fields = fieldsOf(draft);
      if (isNew) savedId = (await createOd(companyId, fields)).id;
      else await updateOd(companyId, od.id, fields);
      setDirty(false);
      await onSaved(savedId);
    });
    return ok ? savedId : null;
  };

  const saveRef = useRef(save);
  saveRef.current = save;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && !e.altKey && e.key.toLowerCase() === 's') {
        e.preventDefault();
        if (!readOnly) void saveRef.current();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [readOnly]);

  const validate = async () => {
    const odId = isNew || dirty ? await save() : od.id;
    if (!odId) return;
    await run(async () => {
      try {
        await setOdValidation(companyId, odId, true);
      } catch (err) {
        if (err instanceof ApiError && err.code === CONFIRM_OUTSIDE_YEAR) {
          setAsking({ title: err.title ?? 'OD hors exercice actif', message: err.message, odId });
          return;
        }
        throw err;
      }
      await refresh();
    });
  };

  const unvalidate = () =>
    run(async () => {
      await setOdValidation(companyId, od.id, false);
      await refresh();
    });

  const title = isNew ? 'Nouvelle OD' : `OD du ${formatDate(od.date)}`;

  return (
    <section className="card od-editor" aria-labelledby={`${id}-titre`}>
      <header className="od-editor__head">
        <h2 id={`${id}-titre`} className="od-editor__title">
          {title}
        </h2>
        {!isNew && <OdBadges od={od} />}
        {dirty && <span className="badge badge--warning">Non enregistrée</span>}
        <span className="od-editor__spacer" />
        {!isNew && (
          <button type="button" className="btn btn--secondary btn--small" onClick={() => onHistory(od)}>
            Historique
          </button>
        )}
        <button type="button" className="btn btn--icon btn--icon-small" onClick={onClose} title="Fermer">
          <svg viewBox="0 0 20 20" aria-hidden="true">
            <path d="M5 5l10 10M15 5L5 15" />
          </svg>
          <span className="visually-hidden">Fermer l'OD</span>
        </button>
      </header>

      {readOnly && (
        <p className="hint od-editor__lock">
          {od.module
            ? 'Écrite par un module de corvanel : elle se modifie depuis ce module.'
            : 'OD contrôlée : retirez le contrôle pour la modifier.'}
        </p>
      )}

      <div className="od-editor__fields">
        <div className="field od-editor__date">
          <label htmlFor={`${id}-date`} className="field__label">
            Date
          </label>
          <input
            id={`${id}-date`}
            className="input num"
            placeholder="JJ/MM/AAAA"
            value={draft.date}
            onChange={(e) => edit({ date: e.target.value })}
            // The pre-filled date of a new OD is a proposal: typing a date replaces it whole.
            onFocus={isNew ? (e) => e.currentTarget.select() : undefined}
            readOnly={readOnly}
            autoComplete="off"
            autoFocus={isNew}
          />
        </div>
        <div className="field od-editor__label">
          <label htmlFor={`${id}-label`} className="field__label">
            Libellé
          </label>
          <input
            id={`${id}-label`}
            className="input"
            value={draft.label}
            onChange={(e) => edit({ label: e.target.value })}
            readOnly={readOnly}
            autoComplete="off"
          />
        </div>
        <div className="field od-editor__piece">
          <label htmlFor={`${id}-piece`} className="field__label">
            Pièce
          </label>
          <input
            id={`${id}-piece`}
            className="input"
            value={draft.pieceRef}
            onChange={(e) => edit({ pieceRef: e.target.value })}
            readOnly={readOnly}
            autoComplete="off"
          />
        </div>
        <div className="field od-editor__journal">
          <label htmlFor={`${id}-journal`} className="field__label">
            Journal
          </label>
          <input
            id={`${id}-journal`}
            className="input mono"
            value={draft.journal}
            onChange={(e) => edit({ journal: e.target.value.toUpperCase() })}
            readOnly={readOnly}
            maxLength={8}
            autoComplete="off"
          />
        </div>
      </div>

      <LinesGrid lines={draft.lines} onChange={(lines) => edit({ lines })} index={index} readOnly={readOnly} label="Lignes de l'OD" />

      <footer className="od-editor__actions">
        {!readOnly && (
          <button type="button" className="btn btn--primary" onClick={() => void save()} aria-busy={busy} title="Ctrl+S">
            Enregistrer
          </button>
        )}
        {!od.module && !validated && (
          <button type="button" className="btn btn--secondary" onClick={() => void validate()} disabled={busy}>
            Contrôler
          </button>
        )}
        {!isNew && !od.module && validated && (
          <button type="button" className="btn btn--secondary" onClick={() => void unvalidate()} disabled={busy}>
            Retirer le contrôle
          </button>
        )}
        <span className="od-editor__spacer" />
        {!isNew && !dirty && (
          <button type="button" className="btn btn--secondary" onClick={() => setAsking('reverse')} disabled={busy}>
            Extourner…
          </button>
        )}
        {!isNew && !od.module && !validated && (
          <button type="button" className="btn btn--danger-outline" onClick={() => setAsking('delete')} disabled={busy}>
            Supprimer
          </button>
        )}
      </footer>
      {!readOnly && <p className="hint od-editor__keys">Entrée sur le dernier montant ajoute une ligne · Ctrl+S enregistre</p>}

      {asking === 'reverse' && (
        <PromptDialog
          title={`Extourner l'OD « ${od.label || 'sans libellé'} »`}
          label="Date de l'extourne"
          initial={formatDate(od.date)}
          submitLabel="Extourner"
          onClose={() => setAsking(null)}
          onSubmit={guard(async (date: string) => {
            const { id: reversal } = await reverseOd(companyId, od.id, date);
            await refresh();
            onOpen(reversal);
          })}
        >
          <p>L'extourne reprend les lignes de l'OD en inversant débit et crédit, à la date choisie.</p>
        </PromptDialog>
      )}
      {asking === 'delete' && (
        <ConfirmDialog
          title={`Supprimer l'OD « ${od.label || 'sans libellé'} » ?`}
          confirmLabel="Supprimer"
          busyLabel="Suppression…"
          keepOpenOnRefusal={false}
          onClose={() => setAsking(null)}
          onConfirm={guard(async () => {
            await deleteOd(companyId, od.id);
            await refresh();
            onClose();
          })}
        >
          <p>Ses lignes quittent le journal.</p>
        </ConfirmDialog>
      )}
      {asking !== null && typeof asking === 'object' && (
        <ConfirmDialog
          title={asking.title}
          confirmLabel="Contrôler quand même"
          busyLabel="Contrôle…"
          tone="neutral"
          onClose={() => setAsking(null)}
          onConfirm={guard(async () => {
            await setOdValidation(companyId, asking.odId, true, true);
            await refresh();
          })}
        >
          <p className="dialog__message">{asking.message}</p>
        </ConfirmDialog>
      )}
    </section>
  );
}
