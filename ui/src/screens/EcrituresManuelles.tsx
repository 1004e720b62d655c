import { useCallback, useEffect, useId, useRef, useState } from 'react';
import { useAppData } from '../app/AppData';
import { useScreenTitle } from '../app/screenTitle';
import { formatAmount, formatDate, formatNumber } from '../format';
import { useAccountIndex } from '../journal/accounts';
import { storedTotals } from '../journal/amounts';
import { newOdTemplate, odHref, odLogKey, odsPath, type Od, type OdFilter, type OdsAnswer } from '../journal/api';
import { ClosedYearProvider, useJournalAction } from '../journal/ClosedYear';
import { HistoryPanel } from '../journal/HistoryPanel';
import { OdBadges } from '../journal/odDisplay';
import { OdEditor } from '../journal/OdEditor';
import { useDebounced } from '../journal/useDebounced';
import { useReloadable } from '../journal/useReloadable';
import { ConfirmDialog } from '../ui/ActionDialogs';
import { Loading } from '../ui/Loading';
import '../journal/journal.css';

const FILTERS: { value: OdFilter; label: string }[] = [
  { value: 'all', label: 'Toutes' },
  { value: 'brouillons', label: 'Brouillons' },
  { value: 'controlees', label: 'Contrôlées' },
  { value: 'exercice', label: "Dans l'exercice courant" },
];

/** The OD named in the address (#/od?id=…), used to open a correction from another screen. */
function odIdInAddress(): string | null {
  const hash = window.location.hash;
  const q = hash.indexOf('?');
  return q < 0 ? null : new URLSearchParams(hash.slice(q + 1)).get('id');
}

function showInAddress(id: string | null) {
  const next = id ? odHref(id) : '#/od';
  if (window.location.hash !== next) history.replaceState(history.state, '', next);
}

export default function EcrituresManuelles() {
  const { companyId } = useAppData();
  if (!companyId) return null;
  return (
    <ClosedYearProvider key={companyId} companyId={companyId}>
      <OdScreen companyId={companyId} />
    </ClosedYearProvider>
  );
}

interface Selection {
  /** null while a new OD is typed and not saved yet. */
  id: string | null;
  template: Od | null;
  /** The editor stays the same across the first save of a new OD. */
  instance: number;
}

let instances = 0;

function OdScreen({ companyId }: { companyId: string }) {
  const { stateVersion } = useAppData();
  const index = useAccountIndex(companyId, stateVersion);
  const searchId = useId();
  const [filter, setFilter] = useState<OdFilter>('all');
  const [search, setSearch] = useState('');
  const q = useDebounced(search, 200);
  const [selection, setSelection] = useState<Selection | null>(() => {
    const id = odIdInAddress();
    return id ? { id, template: null, instance: ++instances } : null;
  });
  const [history, setHistoryOd] = useState<Od | null>(null);
  const dirty = useRef(false);
  const [discarding, setDiscarding] = useState<(() => void) | null>(null);
  const [busy, run] = useJournalAction();

  const list = useReloadable<OdsAnswer>(odsPath(companyId, filter, q), stateVersion);
  // The open OD is found among all ODs, so a filter never hides it.
  const filtered = filter !== 'all' || q.trim() !== '';
  const all = useReloadable<OdsAnswer>(filtered && selection ? odsPath(companyId, 'all', '') : null, stateVersion);
  const source = filtered ? all : list;

  const count = list.data?.ods.length;
  useScreenTitle(count !== undefined ? `Écritures manuelles · ${formatNumber(count)} OD` : null);

  // Leaving typed changes asks first.
  const guardDirty = useCallback((then: () => void) => {
    if (dirty.current) setDiscarding(() => then);
    else then();
  }, []);

  const open = useCallback((id: string) => {
    dirty.current = false;
    setSelection({ id, template: null, instance: ++instances });
    showInAddress(id);
  }, []);

  const close = useCallback(() => {
    dirty.current = false;
    setSelection(null);
    showInAddress(null);
  }, []);

  // A correction prepared on another screen (or a link) names its OD in the address.
  useEffect(() => {
    const onHash = () => {
      const id = odIdInAddress();
      if (!id) return;
      dirty.current = false;
      setSelection((s) => (s?.id === id ? s : { id, template: null, instance: ++instances }));
    };
    window.addEventListener('hashchange', onHash);
    return () => window.removeEventListener('hashchange', onHash);
  }, []);

  const startNew = () =>
    guardDirty(() =>
      void run(async () => {
        const { od } = await newOdTemplate(companyId);
        dirty.current = false;
        setSelection({ id: null, template: od, instance: ++instances });
        showInAddress(null);
      }),
    );

  const refresh = useCallback(async () => {
    await Promise.all([list.refresh(), all.refresh()]);
  }, [list, all]);

  const onSaved = useCallback(
    async (id: string) => {
      await refresh();
      setSelection((s) => (s ? { ...s, id, template: null } : s));
      showInAddress(id);
    },
    [refresh],
  );

  const selectedOd = selection ? (selection.template ?? source.data?.ods.find((o) => o.id === selection.id) ?? null) : null;

  return (
    <div className={history ? 'journal-screen journal-screen--with-panel' : 'journal-screen'}>
      {selection &&
        (selectedOd ? (
          <OdEditor
            key={selection.instance}
            companyId={companyId}
            od={selectedOd}
            isNew={selection.id === null}
            index={index}
            onSaved={onSaved}
            refresh={refresh}
            onOpen={open}
            onClose={() => guardDirty(close)}
            onHistory={setHistoryOd}
            onDirtyChange={(d) => (dirty.current = d)}
          />
        ) : source.data || source.error ? (
          <div className="notice notice--error" role="alert">
            <p>{source.error ? source.error.message : "Cette OD n'existe pas (ou plus) dans cette société."}</p>
            <button type="button" className="btn btn--secondary btn--small" onClick={close}>
              Fermer
            </button>
          </div>
        ) : (
          <Loading />
        ))}

      <section className="card card--flush" aria-label="Liste des OD">
        <div className="journal-toolbar">
          <div className="segmented" role="radiogroup" aria-label="Filtre">
            {FILTERS.map((f) => (
              <label key={f.value} className="segmented__option">
                <input type="radio" name="od-filtre" value={f.value} checked={filter === f.value} onChange={() => setFilter(f.value)} />
                <span>{f.label}</span>
              </label>
            ))}
          </div>
          <label htmlFor={searchId} className="visually-hidden">
            Rechercher dans les libellés et les pièces
          </label>
          <div className="journal-search">
            <svg className="journal-search__icon" viewBox="0 0 20 20" aria-hidden="true">
              <circle cx="9" cy="9" r="5.5" />
              <path d="M13 13l4 4" />
            </svg>
            <input
              id={searchId}
              type="search"
              className="input journal-search__input"
              placeholder="Libellé ou pièce…"
              value={search}
              onChange={(e) => setSearch(e.target.value)}
              autoComplete="off"
            />
          </div>
          <span className="journal-toolbar__spacer" />
          <button type="button" className="btn btn--primary" onClick={startNew} aria-busy={busy}>
            Nouvelle OD
          </button>
        </div>
        <OdList answer={list.data} error={list.error?.message ?? null} openId={selection?.id ?? null} onOpen={(id) => guardDirty(() => open(id))} />
      </section>

      {history && (
        <HistoryPanel
          companyId={companyId}
          cle={odLogKey(history.id)}
          subject={`OD du ${formatDate(history.date)} — ${history.label || 'sans libellé'}`}
          onClose={() => setHistoryOd(null)}
        />
      )}

      {discarding && (
        <ConfirmDialog
          title="Abandonner les modifications ?"
          confirmLabel="Abandonner"
          onClose={() => setDiscarding(null)}
          onConfirm={async () => {
            dirty.current = false;
            discarding();
          }}
        >
          <p>L'OD ouverte a des modifications qui ne sont pas enregistrées.</p>
        </ConfirmDialog>
      )}
    </div>
  );
}

interface ListProps {
  answer: OdsAnswer | null;
  error: string | null;
  openId: string | null;
  onOpen: (id: string) => void;
}

function OdList({ answer, error, openId, onOpen }: ListProps) {
  if (!answer) {
    return error ? (
      <p className="notice notice--error journal-empty">Les OD n'ont pas pu être chargées. {error}</p>
    ) : (
      <div className="journal-empty">
        <Loading />
      </div>
    );
  }
  if (answer.ods.length === 0) {
    return <p className="journal-empty muted">Aucune OD ne correspond.</p>;
  }
  return (
    <div className="table-scroll od-list__scroll">
      <table className="table table--dense od-list">
        <thead>
          <tr>
            <th scope="col" className="od-list__date">
              Date
            </th>
            <th scope="col">Libellé</th>
            <th scope="col">Pièce</th>
            <th scope="col">Journal</th>
            <th scope="col" className="num">
              Débit
            </th>
            <th scope="col" className="num">
              Crédit
            </th>
            <th scope="col">État</th>
          </tr>
        </thead>
        <tbody>
          {answer.ods.map((od) => {
            const t = storedTotals(od.lines ?? []);
            return (
              <tr key={od.id} aria-current={od.id === openId ? 'true' : undefined} onClick={() => onOpen(od.id)} className="od-list__row">
                <td className="num">{formatDate(od.date)}</td>
                <td className="od-list__label">
                  <button
                    type="button"
                    className="od-list__open"
                    onClick={(e) => {
                      e.stopPropagation();
                      onOpen(od.id);
                    }}
                  >
                    {od.label || <span className="muted">(sans libellé)</span>}
                  </button>
                </td>
                <td>{od.pieceRef}</td>
                <td className="mono">{od.journal}</td>
                <td className="num">{formatAmount(t.debit)}</td>
                <td className="num">{formatAmount(t.credit)}</td>
                <td className="od-list__badges">
                  <OdBadges od={od} />
                </td>
              </tr>
            );
          })}
        </tbody>
        <tfoot>
          <tr>
            <td colSpan={4}>
              Total · {formatNumber(answer.ods.length)} OD
            </td>
            <td className="num">{formatAmount(answer.totalDebit)}</td>
            <td className="num">{formatAmount(answer.totalCredit)}</td>
            <td />
          </tr>
        </tfoot>
      </table>
    </div>
  );
}
