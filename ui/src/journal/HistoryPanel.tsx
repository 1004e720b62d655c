// The modification log of one entry, in a panel beside the screen.
import { useEffect, useRef, type KeyboardEvent } from 'react';
import { useAppData } from '../app/AppData';
import { useApiGet } from '../app/useApiGet';
import { formatAmount, formatDate } from '../format';
import { Loading } from '../ui/Loading';
import { logPath, type LogEntry, type LogProjection } from './api';

const TYPE_LABEL: Record<string, string> = {
  creation: 'Création',
  modification: 'Modification',
  suppression: 'Suppression',
  reouverture: 'Réouverture',
};

const stamp = new Intl.DateTimeFormat('fr-FR', { dateStyle: 'short', timeStyle: 'medium', timeZone: 'Europe/Paris' });

function when(at: string): string {
  const d = new Date(at);
  return Number.isNaN(d.getTime()) ? at : stamp.format(d);
}

interface Props {
  companyId: string;
  /** Log key: "banque {key}" or "OD {id}". */
  cle: string;
  /** What the entries are about, under the panel's title. */
  subject: string;
  onClose: () => void;
}

export function HistoryPanel({ companyId, cle, subject, onClose }: Props) {
  const { stateVersion } = useAppData();
  const { data, error } = useApiGet<{ count: number; entries: LogEntry[] }>(logPath(companyId, cle), stateVersion);
  const panel = useRef<HTMLElement>(null);

  useEffect(() => {
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    panel.current?.focus();
    return () => {
      if (opener?.isConnected) opener.focus();
    };
  }, [cle]);

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'Escape') {
      e.stopPropagation();
      onClose();
    }
  };

  return (
    <aside ref={panel} className="side-panel" aria-labelledby="historique-titre" tabIndex={-1} onKeyDown={onKeyDown}>
      <header className="side-panel__head">
        <div>
          <h2 id="historique-titre" className="side-panel__title">
            Historique
          </h2>
          <p className="side-panel__subject">{subject}</p>
        </div>
        <button type="button" className="btn btn--icon" onClick={onClose}>
          <svg viewBox="0 0 20 20" aria-hidden="true">
            <path d="M5 5l10 10M15 5L5 15" />
          </svg>
          <span className="visually-hidden">Fermer l'historique</span>
        </button>
      </header>
      <div className="side-panel__body">
        {!data ? (
          error ? (
            <p className="notice notice--error">{error.message}</p>
          ) : (
            <Loading />
          )
        ) : data.entries.length === 0 ? (
          <p className="muted">Aucune modification enregistrée pour cette écriture.</p>
        ) : (
          <ol className="history">
            {data.entries.map((e) => (
              <li key={e.id} className="history__item">
                <div className="history__head">
                  <span className={`badge${e.type === 'suppression' ? ' badge--danger' : e.type === 'creation' ? ' badge--accent' : ''}`}>
                    {TYPE_LABEL[e.type] ?? e.type}
                  </span>
                  <time className="num history__when" dateTime={e.at}>
                    {when(e.at)}
                  </time>
                </div>
                <p className="history__author">{e.auteur}</p>
                {e.motif && <p className="history__motif">Motif : {e.motif}</p>}
                {e.apres ? (
                  <ProjectionView p={e.apres} before={e.avant} />
                ) : e.avant ? (
                  <ProjectionView p={e.avant} removed />
                ) : (
                  e.type === 'creation' && <p className="history__projection muted">Écriture créée.</p>
                )}
              </li>
            ))}
          </ol>
        )}
      </div>
    </aside>
  );
}

function ProjectionView({ p, before, removed }: { p: LogProjection; before?: LogProjection | null; removed?: boolean }) {
  const changed = (k: 'date' | 'label' | 'validee') => before != null && before[k] !== p[k];
  return (
    <div className={removed ? 'history__projection history__projection--removed' : 'history__projection'}>
      <p>
        {p.date && <span className={changed('date') ? 'num history__changed' : 'num'}>{formatDate(p.date)}</span>}
        {p.label !== undefined && <span className={changed('label') ? 'history__changed' : undefined}> {p.label || '(sans libellé)'}</span>}
        {p.validee !== undefined && (
          <span className={changed('validee') ? 'history__changed history__state' : 'history__state'}>
            {p.validee ? ' · contrôlée' : ' · non contrôlée'}
          </span>
        )}
      </p>
      {p.lignes && p.lignes.length > 0 && (
        <table className="history__lines">
          <tbody>
            {p.lignes.map(([account, debit, credit], i) => (
              <tr key={i}>
                <td className="mono">{account || '—'}</td>
                <td className="num">{debit ? formatAmount(debit) : ''}</td>
                <td className="num">{credit ? formatAmount(credit) : ''}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}
