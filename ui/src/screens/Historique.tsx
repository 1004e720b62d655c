import { Fragment, useDeferredValue, useMemo, useState } from 'react';
import { useAppData } from '../app/AppData';
import { useScreenTitle } from '../app/screenTitle';
import { useApiGet } from '../app/useApiGet';
import { logPath, verifyLog, type LogAnswer, type LogCheck, type LogEntry, type Projection } from '../books/api';
import { AmountCell, AmountHeads, Pending } from '../books/common';
import { formatParisDateTime, logTypeText, plural } from '../books/display';
import { foldText } from '../chart/search';
import { formatDate, formatMoney } from '../format';
import { useAction } from '../ui/ActionDialogs';
import { SearchBox } from '../ui/SearchBox';
import '../books/books.css';

const PAGE = 200;

const capitalise = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

/** A logged entry as the user knows it: the server's description, else what the log kept of it (a deleted
 * entry), never its key. */
function entryText(e: LogEntry): string {
  if (e.libelle) return capitalise(e.libelle);
  const p = e.apres ?? e.avant;
  const kind = e.cle.startsWith('OD ') ? "L'OD" : e.cle.startsWith('banque ') ? 'La ligne' : null;
  if (!kind) return e.cle;
  let out = kind;
  if (p?.date) out += ` du ${formatDate(p.date)}`;
  if (p?.label) out += ` « ${p.label} »`;
  if (Array.isArray(p?.lignes)) out += ` (${formatMoney(p.lignes.reduce((sum, [, debit]) => sum + (Number(debit) || 0), 0))})`;
  return out;
}

function createdTexts(e: LogEntry): string[] {
  return (e.cles ?? []).map((c, i) => capitalise(e.libelles?.[i] || c.replace(/^(banque|OD) /, '')));
}

function searchText(e: LogEntry): string {
  const parts = [formatParisDateTime(e.at), logTypeText(e.type), entryText(e), e.auteur, e.motif ?? '', e.annulation ?? '', ...createdTexts(e)];
  for (const p of [e.avant, e.apres]) if (p && typeof p.label === 'string') parts.push(p.label);
  return foldText(parts.join(' '));
}

export default function Historique() {
  const { companyId, company, stateVersion } = useAppData();
  const { data, error } = useApiGet<LogAnswer>(companyId ? logPath(companyId) : null, stateVersion);
  useScreenTitle(data ? `Historique · ${plural(data.count, 'entrée', 'entrées')}` : null);
  const [query, setQuery] = useState('');
  const deferred = useDeferredValue(query);
  const [limit, setLimit] = useState(PAGE);
  const [open, setOpen] = useState<Set<string>>(() => new Set());
  const [check, setCheck] = useState<{ companyId: string; check: LogCheck } | null>(null);
  const [checking, run] = useAction();

  const indexed = useMemo(() => (data?.entries ?? []).map((e) => ({ e, text: searchText(e) })), [data]);
  const shown = useMemo(() => {
    const words = foldText(deferred).split(/\s+/).filter(Boolean);
    return words.length === 0 ? indexed : indexed.filter(({ text }) => words.every((w) => text.includes(w)));
  }, [indexed, deferred]);

  if (!companyId) return null;
  if (!data) return <Pending error={error} failed="L'historique n'a pas pu être chargé." />;

  const toggle = (id: string) =>
    setOpen((s) => {
      const next = new Set(s);
      if (!next.delete(id)) next.add(id);
      return next;
    });
  const verification = check?.companyId === companyId ? check.check : null;

  return (
    <div className="books">
      <p className="hint books__lead">
        Les écritures créées, les modifications et suppressions d'écritures validées et les réouvertures d'exercice de{' '}
        {company?.denomination ?? 'la société'}, les plus récentes en haut. Les entrées sont chaînées : une retouche après coup se voit à la
        vérification.
      </p>
      <div className="books-toolbar">
        <SearchBox
          label="Filtrer l'historique"
          placeholder="Filtrer : écriture, auteur, motif…"
          value={query}
          onChange={(v) => {
            setQuery(v);
            setLimit(PAGE);
          }}
          spellCheck={false}
        />
        <span className="hint" role="status">
          {deferred.trim() ? `${plural(shown.length, 'entrée', 'entrées')} sur ${data.entries.length}` : ''}
        </span>
        <button
          type="button"
          className="btn btn--secondary books-toolbar__end"
          aria-busy={checking}
          onClick={() => void run(async () => setCheck({ companyId, check: (await verifyLog(companyId)).check }))}
        >
          <svg className="btn__icon" viewBox="0 0 20 20" aria-hidden="true">
            <path d="M10 2.5l6 2.5v4.5c0 4-2.7 6.6-6 8-3.3-1.4-6-4-6-8V5z" />
            <path d="M7.3 10l2 2 3.6-4" />
          </svg>
          {checking ? 'Vérification…' : "Vérifier l'historique"}
        </button>
      </div>

      {verification && <CheckResult check={verification} />}

      {data.entries.length === 0 ? (
        <div className="card empty-state books__empty">
          <h2 className="empty-state__title">Aucune modification inscrite</h2>
          <p className="empty-state__text">Les écritures validées et les réouvertures d'exercice s'inscriront ici.</p>
        </div>
      ) : (
        <section className="card card--flush" aria-label="Modifications">
          <table className="table table--dense log-table">
            <thead>
              <tr>
                <th scope="col" className="table__narrow">
                  <span className="visually-hidden">Détail</span>
                </th>
                <th scope="col">Date</th>
                <th scope="col">Type</th>
                <th scope="col">Élément</th>
                <th scope="col">Auteur</th>
                <th scope="col">Précisions</th>
              </tr>
            </thead>
            <tbody>
              {shown.slice(0, limit).map(({ e }) => (
                <LogRow key={e.id} entry={e} open={open.has(e.id)} onToggle={toggle} />
              ))}
            </tbody>
          </table>
          {shown.length === 0 && <p className="books__empty-line muted">Aucune entrée ne correspond à « {deferred.trim()} ».</p>}
          {shown.length > limit && (
            <div className="books__more">
              <button type="button" className="btn btn--secondary btn--small" onClick={() => setLimit((l) => l + PAGE)}>
                Afficher {Math.min(PAGE, shown.length - limit)} de plus
              </button>
              <span className="hint">
                {limit} sur {shown.length}
              </span>
            </div>
          )}
        </section>
      )}
    </div>
  );
}

function CheckResult({ check }: { check: LogCheck }) {
  const lists: [string, string[]][] = [
    ['Modifiées après coup', check.alterees],
    ['Dont la précédente a disparu', check.orphelines],
    ['Sans empreinte', check.desenchainees],
  ];
  return (
    <div className={check.ok ? 'log-check log-check--ok' : 'log-check log-check--bad'} role={check.ok ? 'status' : 'alert'}>
      <p className="log-check__title">
        <svg viewBox="0 0 16 16" aria-hidden="true">
          {check.ok ? <path d="M3.5 8.5l3 3 6-7" /> : <path d="M8 3.5v5.5M8 11.8v.2" />}
        </svg>
        {check.titre}
      </p>
      <p className="log-check__detail">{check.detail}</p>
      {!check.ok && (
        <dl className="log-check__lists">
          {lists
            .filter(([, ids]) => ids.length > 0)
            .map(([title, ids]) => (
              <Fragment key={title}>
                <dt>{title}</dt>
                <dd>
                  {ids.map((id) => (
                    <code key={id}>{id}</code>
                  ))}
                </dd>
              </Fragment>
            ))}
          {check.tronque && (
            <>
              <dt>Journal raccourci</dt>
              <dd>{plural(check.manquantes ?? 0, 'entrée manquante', 'entrées manquantes')} à la fin</dd>
            </>
          )}
        </dl>
      )}
    </div>
  );
}

const CLES_SHOWN = 3;

function What({ entry }: { entry: LogEntry }) {
  if (entry.type === 'creation' && entry.cles && entry.cles.length > 0) {
    const more = entry.cles.length - CLES_SHOWN;
    return (
      <>
        <span className="log-table__count">{plural(entry.cles.length, 'écriture', 'écritures')} :</span>{' '}
        <span>{createdTexts(entry).slice(0, CLES_SHOWN).join(' · ')}</span>
        {more > 0 && <span className="muted"> … et {more} autre{more > 1 ? 's' : ''}</span>}
      </>
    );
  }
  return <span className="log-table__label">{entryText(entry)}</span>;
}

const TYPE_TONE: Record<string, string> = {
  creation: 'badge--success',
  modification: 'badge--accent',
  suppression: 'badge--danger',
  reouverture: 'badge--warning',
};

function LogRow({ entry: e, open, onToggle }: { entry: LogEntry; open: boolean; onToggle: (id: string) => void }) {
  const expandable = e.avant !== null || e.apres !== null || (e.cles?.length ?? 0) > CLES_SHOWN;
  const detailId = `log-${e.id}`;
  return (
    <>
      <tr className={open ? 'log-table__row log-table__row--open' : 'log-table__row'}>
        <td className="table__narrow">
          {expandable && (
            <button
              type="button"
              className="btn btn--icon btn--icon-small log-table__toggle"
              aria-expanded={open}
              aria-controls={open ? detailId : undefined}
              onClick={() => onToggle(e.id)}
            >
              <svg viewBox="0 0 20 20" aria-hidden="true">
                <path d="M7.5 5l5 5-5 5" />
              </svg>
              <span className="visually-hidden">Avant / après : {entryText(e)}</span>
            </button>
          )}
        </td>
        <td className="date">{formatParisDateTime(e.at)}</td>
        <td>
          <span className={`badge ${TYPE_TONE[e.type] ?? ''}`}>{logTypeText(e.type)}</span>
        </td>
        <td className="log-table__what">
          <What entry={e} />
        </td>
        <td className="log-table__author">{e.auteur}</td>
        <td className="log-table__notes">
          {e.motif && (
            <span>
              <span className="muted">Motif : </span>
              {e.motif}
            </span>
          )}
          {e.annulation && <span className="log-table__undo">Annulation de « {e.annulation} »</span>}
        </td>
      </tr>
      {open && (
        <tr className="log-table__detail">
          <td />
          <td colSpan={5} id={detailId}>
            {e.type === 'creation' && e.cles && e.cles.length > 0 && e.avant === null && e.apres === null ? (
              <ul className="log-table__keys">
                {createdTexts(e).map((t, i) => (
                  <li key={i}>{t}</li>
                ))}
              </ul>
            ) : (
              <div className="log-compare">
                <ProjectionView title="Avant" p={e.avant} />
                <ProjectionView title="Après" p={e.apres} />
              </div>
            )}
          </td>
        </tr>
      )}
    </>
  );
}

const FIELD_NAMES: Record<string, string> = {
  closedAt: 'Clôturé le',
  fiscalYearStart: 'Ouverture',
  fiscalYearEnd: 'Clôture',
};

function fieldValue(v: unknown): string {
  if (v === null || v === undefined || v === '') return '—';
  if (typeof v === 'boolean') return v ? 'oui' : 'non';
  if (typeof v === 'string') return /^\d{4}-\d{2}-\d{2}T/.test(v) ? formatParisDateTime(v) : formatDate(v);
  return typeof v === 'object' ? JSON.stringify(v) : String(v);
}

function ProjectionView({ title, p }: { title: string; p: Projection | null }) {
  return (
    <div className="log-compare__side">
      <h3 className="log-compare__title">{title}</h3>
      {p === null ? (
        <p className="muted">—</p>
      ) : Array.isArray(p.lignes) ? (
        <>
          <p className="log-compare__head">
            {p.date && <span className="num">{formatDate(p.date)}</span>}
            <span>{p.label || <span className="muted">sans libellé</span>}</span>
            <span className={p.validee ? 'badge badge--success' : 'badge'}>{p.validee ? 'Validée' : 'Brouillon'}</span>
          </p>
          <table className="table log-compare__lines">
            <thead>
              <tr>
                <th scope="col">Compte</th>
                <AmountHeads />
              </tr>
            </thead>
            <tbody>
              {p.lignes.map(([account, debit, credit], i) => (
                <tr key={i}>
                  <td className="mono">{account}</td>
                  <AmountCell value={debit} />
                  <AmountCell value={credit} />
                </tr>
              ))}
            </tbody>
          </table>
        </>
      ) : (
        <dl className="facts log-compare__facts">
          {Object.entries(p).map(([k, v]) => (
            <Fragment key={k}>
              <dt>{FIELD_NAMES[k] ?? k}</dt>
              <dd className="date">{fieldValue(v)}</dd>
            </Fragment>
          ))}
        </dl>
      )}
    </div>
  );
}
