import { useCallback, useState } from 'react';
import { ApiError, entryText } from '../api';
import { useAppData } from '../app/AppData';
import { useScreenTitle } from '../app/screenTitle';
import { Pending, withTitle } from '../books/common';
import { plural } from '../books/display';
import { formatAmount, formatDate } from '../format';
import { useReloadable } from '../journal/useReloadable';
import { ConfirmDialog } from '../ui/ActionDialogs';
import { Dialog, useDialogs } from '../ui/Dialog';
import { buildingsPath, deleteBuilding, schedulePath, type BuildingRow, type BuildingsAnswer, type ScheduleAnswer, type Typology } from '../assets/api';
import { BuildingEditor } from '../assets/BuildingEditor';
import { centsSum, itemsOf } from '../assets/display';
import { DisposalDialog } from '../assets/DisposalDialog';
import { FindingsPanel } from '../assets/FindingsPanel';
import { ItemsCard, type KindedItem } from '../assets/ItemsCard';
import { NewBuildingDialog } from '../assets/NewBuildingDialog';
import { AcquisitionWizard } from '../assets/AcquisitionWizard';
import { ScheduleTable } from '../assets/ScheduleTable';
import '../books/books.css';
import '../assets/assets.css';

const DELETE_REFUSED = 'Suppression impossible';

/**
 * A building of a closed year, or of a year before the one shown, leaves the books by a sale or a scrapping:
 * its deletion refusal offers the disposal form.
 */
export function offersDisposal(err: unknown): err is ApiError {
  if (!(err instanceof ApiError) || !err.title) return false;
  return /^Exercice \d{4} clôturé/.test(err.title) || /^Un bien de l'exercice \d{4} se cède/.test(err.title) || /^Ligne de l'exercice \d{4} — sortie par cession/.test(err.title);
}

/** The building named in the address (#/immobilisations?id=…), so that a link or a reload opens it. */
function buildingInAddress(): string | null {
  const hash = window.location.hash;
  const q = hash.indexOf('?');
  return q < 0 ? null : new URLSearchParams(hash.slice(q + 1)).get('id');
}

function showInAddress(id: string | null) {
  const next = id ? `#/immobilisations?id=${encodeURIComponent(id)}` : '#/immobilisations';
  if (window.location.hash !== next) history.replaceState(history.state, '', next);
}

export default function Immobilisations() {
  const { companyId } = useAppData();
  if (!companyId) return null;
  return <AssetsScreen key={companyId} companyId={companyId} />;
}

function AssetsScreen({ companyId }: { companyId: string }) {
  const { stateVersion, fiscalYearId, fiscalYears } = useAppData();
  const dialogs = useDialogs();
  const list = useReloadable<BuildingsAnswer>(buildingsPath(companyId, fiscalYearId), stateVersion);
  const [selectedId, select] = useState<string | null>(buildingInAddress);
  const setSelectedId = useCallback((id: string | null) => {
    select(id);
    showInAddress(id);
  }, []);
  const schedule = useReloadable<ScheduleAnswer>(selectedId ? schedulePath(companyId, selectedId, fiscalYearId) : null, stateVersion);
  // The editor starts again from the stored building after its own save only, never under the user's typing.
  const [revision, setRevision] = useState(0);
  const [dialog, setDialog] = useState<'new' | 'acquisition' | 'disposal' | 'delete' | null>(null);
  const [refusal, setRefusal] = useState<ApiError | null>(null);
  const [notice, setNotice] = useState<string | null>(null);

  const data = list.data;
  useScreenTitle(data ? `Immobilisations · ${plural(data.buildings.length, 'bien', 'biens')}` : null);

  const refresh = useCallback(async () => {
    await Promise.all([list.refresh(), schedule.refresh()]);
  }, [list, schedule]);

  const showDeletionRefusal = useCallback(
    (err: unknown) => {
      if (offersDisposal(err)) setRefusal(err);
      else void dialogs.showRefusal(withTitle(err, DELETE_REFUSED));
    },
    [dialogs],
  );

  if (!data) return <Pending error={list.error} failed="Les immobilisations n'ont pas pu être chargées." />;

  const row = data.buildings.find((b) => b.bien.id === selectedId) ?? null;
  const bien = row?.bien ?? null;
  const yearLabel = fiscalYears.find((y) => y.id === data.year?.id)?.label ?? (data.year ? `Exercice ${data.year.end.slice(0, 4)}` : "l'exercice");
  const items: KindedItem[] = bien
    ? [
        ...itemsOf(data.travauxItems, bien.id).map((item) => ({ kind: 'travaux' as const, item })),
        ...itemsOf(data.mobilierItems, bien.id).map((item) => ({ kind: 'mobilier' as const, item })),
      ]
    : [];

  return (
    <div className="books assets">
      <div className="books-toolbar">
        <button type="button" className="btn btn--primary" onClick={() => setDialog('new')}>
          <svg className="btn__icon" viewBox="0 0 20 20" aria-hidden="true">
            <path d="M10 4.5v11M4.5 10h11" />
          </svg>
          Nouveau bien
        </button>
        <button type="button" className="btn btn--secondary" onClick={() => setDialog('acquisition')}>
          Acquisition…
        </button>
        {data.year && (
          <span className="muted books-toolbar__end">
            {yearLabel} · du <span className="num">{formatDate(data.year.start)}</span> au <span className="num">{formatDate(data.year.end)}</span>
          </span>
        )}
      </div>

      {notice && (
        <div className="notice notice--info" role="status">
          <p>{notice}</p>
          <button type="button" className="btn btn--secondary btn--small" onClick={() => setNotice(null)}>
            Masquer
          </button>
        </div>
      )}

      {!data.amortissable && (
        <p className="notice notice--info">
          Régime des revenus fonciers : les immeubles ne s'amortissent pas. Les tableaux restent indicatifs, aucune dotation n'est comptabilisée.
        </p>
      )}

      <FindingsPanel companyId={companyId} yearId={fiscalYearId} />
      <BuildingList answer={data} yearLabel={yearLabel} selectedId={selectedId} onOpen={(id) => setSelectedId(id === selectedId ? null : id)} />

      {bien && row && (
        <>
          <div className="books-toolbar assets-selected">
            <h2 className="assets-selected__title">{bien.label || 'Bien sans nom'}</h2>
            {row.statut === 'cede' && <span className="badge badge--warning">Cédé</span>}
            <span className="books-toolbar__end" />
            <button type="button" className="btn btn--secondary" onClick={() => setDialog('disposal')}>
              {row.statut === 'cede' ? 'Cession du bien…' : 'Céder ou mettre au rebut…'}
            </button>
            <button type="button" className="btn btn--danger-outline" onClick={() => setDialog('delete')}>
              Supprimer le bien
            </button>
          </div>
          <BuildingEditor
            key={`${bien.id}:${revision}`}
            companyId={companyId}
            bien={bien}
            typologies={data.typologies}
            schedule={schedule.data}
            onSaved={async () => {
              await refresh();
              setRevision((r) => r + 1);
            }}
          />
          {schedule.data ? (
            <ScheduleTable schedule={schedule.data} yearEnd={data.year?.end} amortissable={data.amortissable} />
          ) : (
            <Pending error={schedule.error} failed="Le tableau d'amortissement n'a pas pu être chargé." />
          )}
          <ItemsCard companyId={companyId} bien={bien} items={items} yearId={fiscalYearId} onChanged={refresh} onDeleteRefused={showDeletionRefusal} statuses={data.itemStatus} />
        </>
      )}

      {dialog === 'new' && (
        <NewBuildingDialog
          companyId={companyId}
          typologies={data.typologies}
          onClose={() => setDialog(null)}
          onCreated={async (created) => {
            await list.refresh();
            setSelectedId(created.id);
          }}
        />
      )}
      {dialog === 'acquisition' && (
        <AcquisitionWizard
          companyId={companyId}
          typologies={data.typologies}
          buildings={data.buildings.map((r) => r.bien)}
          initialId={selectedId}
          onClose={() => setDialog(null)}
          onDone={async (plan) => {
            await refresh();
            if (plan.bienId) setSelectedId(plan.bienId);
            setNotice(`Acquisition comptabilisée : ${plan.ods.length + plan.bankEntries.length} écriture(s).`);
          }}
        />
      )}
      {dialog === 'disposal' && bien && (
        <DisposalDialog
          companyId={companyId}
          bien={bien}
          furniture={itemsOf(data.mobilierItems, bien.id)}
          onClose={() => setDialog(null)}
          onDone={async (entryLabel) => {
            await refresh();
            setNotice(entryLabel ? `OD de cession générée : ${entryLabel}.` : `La cession de « ${bien.label ?? ''} » est annulée.`);
          }}
        />
      )}
      {dialog === 'delete' && bien && (
        <ConfirmDialog
          title={`Supprimer « ${bien.label ?? ''} » ?`}
          confirmLabel="Supprimer"
          busyLabel="Suppression…"
          keepOpenOnRefusal={false}
          onClose={() => setDialog(null)}
          onConfirm={async () => {
            try {
              await deleteBuilding(companyId, bien.id, fiscalYearId);
            } catch (err) {
              window.setTimeout(() => showDeletionRefusal(err), 0);
              return;
            }
            setSelectedId(null);
            await list.refresh();
          }}
        >
          <p>Le bien est supprimé avec ses travaux et son mobilier. Un bien qui a des écritures ne se supprime pas : il se cède.</p>
        </ConfirmDialog>
      )}
      {refusal && (
        <Dialog
          title={refusal.title ?? DELETE_REFUSED}
          tone="danger"
          onClose={() => setRefusal(null)}
          actions={
            <>
              <button type="button" className="btn btn--secondary" onClick={() => setRefusal(null)}>
                Fermer
              </button>
              {bien && (
                <button
                  type="button"
                  className="btn btn--primary"
                  data-autofocus
                  onClick={() => {
                    setRefusal(null);
                    setDialog('disposal');
                  }}
                >
                  Ouvrir la sortie du bien
                </button>
              )}
            </>
          }
        >
          <p className="dialog__message">{refusal.message}</p>
          {refusal.entries.length > 0 && (
            <ul className="dialog__entries">
              {refusal.entries.map((e, i) => (
                <li key={i}>{entryText(e)}</li>
              ))}
            </ul>
          )}
        </Dialog>
      )}
    </div>
  );
}

interface ListProps {
  answer: BuildingsAnswer;
  yearLabel: string;
  selectedId: string | null;
  onOpen: (id: string) => void;
}

const typeLabel = (types: readonly Typology[], id: string | undefined) => types.find((t) => t.id === id)?.label ?? id ?? '';

function BuildingList({ answer, yearLabel, selectedId, onOpen }: ListProps) {
  const rows = answer.buildings;
  if (rows.length === 0) {
    return (
      <section className="card assets-card" aria-label="Biens">
        <p className="muted assets-card__empty">Aucun bien pour l'instant. « Nouveau bien » en crée un, avec les composants de son type.</p>
      </section>
    );
  }
  const total = (pick: (r: BuildingRow) => number) => formatAmount(centsSum(rows.map(pick)));
  return (
    <section className="card card--flush assets-card" aria-label="Biens">
      <div className="table-scroll">
        <table className="table assets-list">
          <thead>
            <tr>
              <th scope="col">Bien</th>
              <th scope="col">Type</th>
              <th scope="col">Acquisition</th>
              <th scope="col" className="num">
                Valeur brute
              </th>
              <th scope="col" className="num">
                VNC · {yearLabel}
              </th>
              <th scope="col" className="num">
                Dotation · {yearLabel}
              </th>
              <th scope="col">Statut</th>
            </tr>
          </thead>
          <tbody>
            {rows.map((r) => {
              const b = r.bien;
              const incomplete = r.statut !== 'cede' && (!(typeof b.prix === 'number' && b.prix > 0) || !b.acquisitionDate);
              return (
                <tr key={b.id} aria-current={b.id === selectedId ? 'true' : undefined} className="assets-list__row" onClick={() => onOpen(b.id)}>
                  <td>
                    <button
                      type="button"
                      className="assets-list__open"
                      onClick={(e) => {
                        e.stopPropagation();
                        onOpen(b.id);
                      }}
                    >
                      {b.label || <span className="muted">(sans nom)</span>}
                    </button>
                  </td>
                  <td>{typeLabel(answer.typologies, b.typologie)}</td>
                  <td className="date">{b.acquisitionDate ? formatDate(b.acquisitionDate) : '—'}</td>
                  <td className="num">{formatAmount(r.summary.valBrute)}</td>
                  <td className="num">{formatAmount(r.summary.vncCurrent)}</td>
                  <td className="num">{formatAmount(r.summary.dotationCurrent)}</td>
                  <td className="assets-list__status">
                    {r.statut === 'cede' && <span className="badge badge--warning">Cédé</span>}
                    {incomplete && (
                      <span className="badge badge--danger" title="Prix ou date d'acquisition manquant">
                        ⚠ Incomplet
                      </span>
                    )}
                    {r.error && (
                      <span className="badge badge--danger" title={r.error}>
                        ⚠ Tableau en erreur
                      </span>
                    )}
                  </td>
                </tr>
              );
            })}
          </tbody>
          <tfoot>
            <tr>
              <td colSpan={3}>Total · {plural(rows.length, 'bien', 'biens')}</td>
              <td className="num">{total((r) => r.summary.valBrute)}</td>
              <td className="num">{total((r) => r.summary.vncCurrent)}</td>
              <td className="num">{total((r) => r.summary.dotationCurrent)}</td>
              <td />
            </tr>
          </tfoot>
        </table>
      </div>
    </section>
  );
}
