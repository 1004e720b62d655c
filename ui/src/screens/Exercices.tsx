import { useEffect, useId, useState } from 'react';
import { ApiError, get } from '../api';
import { useAppData } from '../app/AppData';
import { useScreenTitle } from '../app/screenTitle';
import { useApiGet } from '../app/useApiGet';
import {
  createNextYear,
  deleteYear,
  durationPath,
  editYear,
  reopenYear,
  yearsPath,
  type DurationAnswer,
  type YearRow,
  type YearsAnswer,
} from '../books/api';
import { Pending, withTitle } from '../books/common';
import { plural } from '../books/display';
import { isoFromFrenchDate } from '../companies/identity';
import { formatDate } from '../format';
import { ConfirmDialog, DialogButtons, DialogField, useAction } from '../ui/ActionDialogs';
import { Dialog, useDialogs } from '../ui/Dialog';
import '../books/books.css';


export default function Exercices() {
  const { companyId, stateVersion, reload, setFiscalYearId } = useAppData();
  const { data, error } = useApiGet<YearsAnswer>(companyId ? yearsPath(companyId) : null, stateVersion);
  useScreenTitle(data ? `Exercices · ${plural(data.years.length, 'exercice', 'exercices')}` : null);
  const [creating, runCreate] = useAction();
  const [switching, runSwitch] = useAction();
  const dialogs = useDialogs();
  const [dialog, setDialog] = useState<{ kind: 'edit' | 'delete' | 'reopen'; year: YearRow } | null>(null);

  if (!companyId) return null;
  if (!data) return <Pending error={error} failed="Les exercices n'ont pas pu être chargés." />;

  // The server lists them by start already; sorting again keeps the screen right if that ever changes.
  const years = [...data.years].sort((a, b) => a.fiscalYearStart.localeCompare(b.fiscalYearStart));
  const active = years.find((y) => y.id === data.activeExerciseId) ?? null;
  // The server says beforehand why the year cannot go; only a deletion it would make is confirmed.
  const deleteRefusal = active?.deleteRefusal ?? undefined;

  return (
    <div className="books">
      <div className="books-toolbar">
        <button
          type="button"
          className="btn btn--primary"
          aria-busy={creating}
          onClick={() =>
            void runCreate(async () => {
              await createNextYear(companyId);
              await reload();
            })
          }
        >
          <svg className="btn__icon" viewBox="0 0 20 20" aria-hidden="true">
            <path d="M10 4.5v11M4.5 10h11" />
          </svg>
          Nouvel exercice (suite)
        </button>
        <button type="button" className="btn btn--secondary" disabled={!active} onClick={() => active && setDialog({ kind: 'edit', year: active })}>
          Modifier dates / nom de l'exercice actif
        </button>
        <button
          type="button"
          className="btn btn--danger-outline"
          disabled={!active}
          title={deleteRefusal}
          onClick={() => {
            if (deleteRefusal) void dialogs.showRefusal(new ApiError(409, 'SUPPRESSION_IMPOSSIBLE', deleteRefusal, [], 'Suppression impossible'));
            else if (active) setDialog({ kind: 'delete', year: active });
          }}
        >
          Supprimer l'exercice actif
        </button>
      </div>

      <section className="card card--flush years-card" aria-label="Exercices de la société">
        <table className="table years-table">
          <thead>
            <tr>
              <th scope="col">Exercice</th>
              <th scope="col">Ouverture</th>
              <th scope="col">Clôture</th>
              <th scope="col">Durée</th>
              <th scope="col">Statut</th>
              <th scope="col" className="table__narrow">
                <span className="visually-hidden">Actions</span>
              </th>
            </tr>
          </thead>
          <tbody>
            {years.map((y) => {
              const isActive = y.id === data.activeExerciseId;
              const [months, ...warnings] = y.duration.replace(/^Durée\s*:\s*/, '').split(/\s*⚠\s*/);
              return (
                <tr key={y.id} aria-current={isActive ? 'true' : undefined} data-year={y.id}>
                  <td>
                    <span className="years-table__label">{y.label}</span>
                    {isActive && <span className="badge years-table__active">Actif</span>}
                  </td>
                  <td className="date">{formatDate(y.fiscalYearStart)}</td>
                  <td className="date">{formatDate(y.fiscalYearEnd)}</td>
                  <td>
                    <span className="num">{months}</span>
                    {warnings.map((w) => (
                      <span key={w} className="years-table__warning">
                        ⚠ {w}
                      </span>
                    ))}
                  </td>
                  <td>
                    {y.status === 'cloture' && <span className="badge badge--warning">Clôturé</span>}
                    {y.status === 'declare' && <span className="badge badge--success">Déclaré</span>}
                    {y.status === 'ouvert' && <span className="muted">Ouvert</span>}
                  </td>
                  <td className="table__narrow years-table__actions">
                    {y.status === 'cloture' && (
                      <button type="button" className="btn btn--secondary btn--small" onClick={() => setDialog({ kind: 'reopen', year: y })}>
                        Rouvrir l'exercice {y.closedKey}
                      </button>
                    )}
                    {!isActive && (
                      <button
                        type="button"
                        className="btn btn--secondary btn--small"
                        disabled={switching}
                        onClick={() => void runSwitch(() => setFiscalYearId(y.id))}
                        aria-label={`Rendre actif : ${y.label}`}
                      >
                        Rendre actif
                      </button>
                    )}
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      </section>
      <p className="hint books__note">
        L'exercice actif est celui que montrent la balance, le grand livre et les écritures ; il se choisit aussi dans la barre du haut.
      </p>

      {dialog?.kind === 'edit' && <EditYearDialog companyId={companyId} year={dialog.year} onClose={() => setDialog(null)} />}
      {dialog?.kind === 'delete' && (
        <ConfirmDialog
          title={`Supprimer l'exercice « ${dialog.year.label} » ?`}
          confirmLabel="Supprimer"
          busyLabel="Suppression…"
          keepOpenOnRefusal={false}
          onClose={() => setDialog(null)}
          onConfirm={async () => {
            try {
              await deleteYear(companyId, dialog.year.id);
            } catch (err) {
              throw withTitle(err, 'Suppression impossible');
            }
            await reload();
          }}
        >
          <p>Supprimez définitivement cet exercice et ses données (bilan d'ouverture, acomptes IS, clôture). Irréversible.</p>
        </ConfirmDialog>
      )}
      {dialog?.kind === 'reopen' && <ReopenDialog companyId={companyId} year={dialog.year} onClose={() => setDialog(null)} />}
    </div>
  );
}

type DurationView = { state: 'idle' } | { state: 'unreadable' } | { state: 'answer'; answer: DurationAnswer };

/** The server's duration text for the dates as typed, asked again shortly after each change. */
function useDuration(companyId: string, start: string | null, end: string | null, earliest: boolean): DurationView {
  const [view, setView] = useState<DurationView>({ state: 'idle' });
  useEffect(() => {
    if (start === null || end === null) {
      setView({ state: 'unreadable' });
      return;
    }
    if (start === '' || end === '') {
      setView({ state: 'idle' });
      return;
    }
    const ctrl = new AbortController();
    const t = window.setTimeout(() => {
      get<DurationAnswer>(durationPath(companyId, start, end, earliest), { signal: ctrl.signal }).then(
        (answer) => setView({ state: 'answer', answer }),
        () => {},
      );
    }, 120);
    return () => {
      window.clearTimeout(t);
      ctrl.abort();
    };
  }, [companyId, start, end, earliest]);
  return view;
}

function EditYearDialog({ companyId, year, onClose }: { companyId: string; year: YearRow; onClose: () => void }) {
  const { reload } = useAppData();
  const id = useId();
  const [busy, run] = useAction();
  const [label, setLabel] = useState(year.label);
  const [start, setStart] = useState(formatDate(year.fiscalYearStart));
  const [end, setEnd] = useState(formatDate(year.fiscalYearEnd));
  const startIso = isoFromFrenchDate(start);
  const endIso = isoFromFrenchDate(end);
  const duration = useDuration(companyId, startIso, endIso, year.earliest);
  const datesFixed = year.status !== 'ouvert';
  const valid =
    startIso !== null && endIso !== null && startIso !== '' && endIso !== '' && (duration.state !== 'answer' || duration.answer.validWindow);

  const save = async () => {
    if (!valid) return;
    const ok = await run(() => editYear(companyId, year.id, { label, fiscalYearStart: startIso!, fiscalYearEnd: endIso! }));
    if (ok) {
      await reload();
      onClose();
    }
  };

  const dateField = (key: 'start' | 'end', text: string, value: string, set: (v: string) => void) => {
    const unreadable = isoFromFrenchDate(value) === null;
    return (
      <div className="field">
        <label htmlFor={`${id}-${key}`} className="field__label">
          {text}
        </label>
        <input
          id={`${id}-${key}`}
          className="input mono"
          value={value}
          placeholder="JJ/MM/AAAA"
          inputMode="numeric"
          autoComplete="off"
          readOnly={datesFixed}
          aria-invalid={unreadable || undefined}
          aria-describedby={`${id}-duree`}
          onChange={(e) => set(e.target.value)}
        />
      </div>
    );
  };

  return (
    <Dialog
      title={`Modifier l'exercice « ${year.label} »`}
      onClose={onClose}
      onSubmit={() => void save()}
      actions={<DialogButtons onCancel={onClose} label="Enregistrer" busyLabel="Enregistrement…" busy={busy} disabled={!valid} />}
    >
      <div className="year-form">
        <div className="field year-form__wide">
          <label htmlFor={`${id}-nom`} className="field__label">
            Nom
          </label>
          <input id={`${id}-nom`} className="input" value={label} onChange={(e) => setLabel(e.target.value)} autoComplete="off" data-autofocus />
        </div>
        {dateField('start', year.earliest ? "Date d'immatriculation (= 1ère écriture)" : "Date d'ouverture", start, setStart)}
        {dateField('end', 'Date de clôture', end, setEnd)}
        <p id={`${id}-duree`} className="year-form__wide year-form__duration" role="status">
          {duration.state === 'unreadable' && <span className="text-danger">Date illisible : tapez-la sous la forme JJ/MM/AAAA.</span>}
          {duration.state === 'answer' &&
            (duration.answer.validWindow ? (
              <span className={duration.answer.text.includes('⚠') ? 'text-warning' : undefined}>{duration.answer.text}</span>
            ) : (
              <span className="text-danger">{duration.answer.windowError}</span>
            ))}
        </p>
        {datesFixed && (
          <p className="hint year-form__wide">Les dates d'un exercice clôturé ne se modifient pas ; son nom, si.</p>
        )}
      </div>
    </Dialog>
  );
}

function ReopenDialog({ companyId, year, onClose }: { companyId: string; year: YearRow; onClose: () => void }) {
  const { reload } = useAppData();
  const [motif, setMotif] = useState('');
  const [busy, run] = useAction();
  const submit = async () => {
    if (motif.trim() === '') return;
    const ok = await run(async () => {
      try {
        await reopenYear(companyId, year.closedKey, motif);
      } catch (err) {
        throw withTitle(err, 'Réouverture impossible');
      }
      await reload();
    });
    if (ok) onClose();
  };
  return (
    <Dialog
      title={`Rouvrir l'exercice ${year.closedKey}`}
      onClose={onClose}
      onSubmit={() => void submit()}
      actions={<DialogButtons onCancel={onClose} label="Rouvrir" busy={busy} disabled={motif.trim() === ''} />}
    >
      <p>Un exercice clôturé se rouvre ; seul « Déclaré » est définitif. La réouverture est inscrite à l'historique.</p>
      <DialogField label="Motif" value={motif} onChange={setMotif} required maxLength={500} />
    </Dialog>
  );
}
