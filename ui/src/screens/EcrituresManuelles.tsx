import { useCallback, useEffect, useRef, useState } from 'react';
import { ApiError } from '../api';
import { useAppData } from '../app/AppData';
import { useScreenTitle } from '../app/screenTitle';
import { formatAmount, formatDate, formatNumber } from '../format';
import { useAccountIndex } from '../chart/accounts';
import { storedTotals } from '../journal/amounts';
import { AmountHeads, withTitle } from '../books/common';
import { importInvoice, INVOICE_FILE, newOdTemplate, odHref, odLogKey, odsPath, type ImportedInvoice, type Od, type OdFilter, type OdsAnswer } from '../journal/api';
import { ClosedYearProvider, useJournalAction } from '../journal/ClosedYear';
import { HistoryPanel } from '../journal/HistoryPanel';
import { OdBadges } from '../journal/odDisplay';
import { OdEditor } from '../journal/OdEditor';
import { useDebounced } from '../journal/useDebounced';
import { useReloadable } from '../journal/useReloadable';
import { ConfirmDialog } from '../ui/ActionDialogs';
import { Loading } from '../ui/Loading';
import { FilePickButton, useFileDrop } from '../ui/FileDrop';
import { SearchBox } from '../ui/SearchBox';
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

const IMPORT_REFUSED = "Import de la facture impossible";

/** What to do next with the draft an invoice became: its expense account is left to the user. */
function importedNotice(invoice: ImportedInvoice): string {
  const what = invoice.creditNote ? `Avoir ${invoice.number} importé` : `Facture ${invoice.number} importée`;
  return `${what} : complétez le compte de charge, puis contrôlez.`;
}


function OdScreen({ companyId }: { companyId: string }) {
  const { stateVersion } = useAppData();
  const index = useAccountIndex(companyId, stateVersion);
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
  const [importing, runImport] = useJournalAction();
  // Shown while the imported OD stays open.
  const [imported, setImported] = useState<{ id: string; text: string } | null>(null);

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

  const importFile = (file: File) =>
    guardDirty(
      () =>
        void runImport(async () => {
          if (!INVOICE_FILE.test(file.name)) {
            throw new ApiError(0, 'FICHIER_NON_FACTURE', `« ${file.name} » n'est pas une facture électronique : choisissez un fichier XML ou PDF Factur-X.`, [], IMPORT_REFUSED);
          }
          try {
            const { id, invoice } = await importInvoice(companyId, file);
            await refresh();
            open(id);
            setImported({ id, text: importedNotice(invoice) });
          } catch (err) {
            throw withTitle(err, IMPORT_REFUSED);
          }
        }),
    );

  const drop = useFileDrop((files) => {
    if (files.length > 1) {
      void runImport(async () => {
        throw new ApiError(0, 'UNE_FACTURE', 'Déposez une seule facture à la fois.', [], IMPORT_REFUSED);
      });
    } else importFile(files[0]);
  });

  const selectedOd = selection ? (selection.template ?? source.data?.ods.find((o) => o.id === selection.id) ?? null) : null;

  return (
    <div className={history ? 'journal-screen journal-screen--with-panel' : 'journal-screen'}>
      {imported && imported.id === selection?.id && (
        <div className="notice notice--info od-imported" role="status">
          <p>{imported.text}</p>
          <button type="button" className="btn btn--icon btn--icon-small" onClick={() => setImported(null)} title="Masquer">
            <svg viewBox="0 0 20 20" aria-hidden="true">
              <path d="M5 5l10 10M15 5L5 15" />
            </svg>
            <span className="visually-hidden">Masquer le message</span>
          </button>
        </div>
      )}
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

      <section
        className={drop.over ? 'card card--flush od-drop od-drop--over' : 'card card--flush od-drop'}
        aria-label="Liste des OD"
        aria-busy={importing}
        {...drop.handlers}
      >
        <div className="card-toolbar">
          <div className="segmented" role="radiogroup" aria-label="Filtre">
            {FILTERS.map((f) => (
              <label key={f.value} className="segmented__option">
                <input type="radio" name="od-filtre" value={f.value} checked={filter === f.value} onChange={() => setFilter(f.value)} />
                <span>{f.label}</span>
              </label>
            ))}
          </div>
          <SearchBox label="Rechercher dans les libellés et les pièces" placeholder="Libellé ou pièce…" value={search} onChange={setSearch} />
          <span className="card-toolbar__spacer" />
          <FilePickButton
            accept=".xml,.pdf,application/xml,text/xml,application/pdf"
            inputLabel="Facture électronique à importer"
            onFile={importFile}
            beforeOpen={(openChooser) => guardDirty(openChooser)}
            disabled={importing}
            className="btn btn--secondary"
            title="XML ou PDF Factur-X. Vous pouvez aussi déposer le fichier sur la liste des OD."
          >
            {importing ? 'Import en cours…' : 'Importer une facture électronique…'}
          </FilePickButton>
          <button type="button" className="btn btn--primary" onClick={startNew} aria-busy={busy}>
            Nouvelle OD
          </button>
        </div>
        {drop.over && (
          <div className="od-drop__hint" aria-hidden="true">
            Déposez la facture (XML ou PDF Factur-X) : elle devient une OD en brouillon.
          </div>
        )}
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
      <p className="notice notice--error list-empty">Les OD n'ont pas pu être chargées. {error}</p>
    ) : (
      <div className="list-empty">
        <Loading />
      </div>
    );
  }
  if (answer.ods.length === 0) {
    return <p className="list-empty muted">Aucune OD ne correspond.</p>;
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
            <AmountHeads />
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
