import { memo, useEffect, useId, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useAppData } from '../app/AppData';
import { useScreenTitle } from '../app/screenTitle';
import { PAGE_SIZE, usePaged } from '../app/usePaged';
import { exportPath, getJournal, type JournalAnswer, type JournalCode, type JournalEntry, type JournalQuery } from '../books/api';
import { AmountCell, AmountHeads, DownloadIcon } from '../books/common';
import { plural } from '../books/display';
import { entryLayout, type EntryLayout } from '../books/entryLayout';
import { FecExportButton } from '../fec/FecExport';
import { formatAmount, formatDate } from '../format';
import { odHref } from '../journal/api';
import { useDebounced } from '../journal/useDebounced';
import { Loading } from '../ui/Loading';
import { SearchBox } from '../ui/SearchBox';
import '../books/books.css';

/** Every row of the table has this height; the layout of 100 000 entries counts on it. */
const ROW_HEIGHT = 24;
/** Entries rendered beyond the visible part, in pixels each side. */
const OVERSCAN = 480;
const COLUMNS = 7;

const FILTERS: { value: JournalCode | ''; label: string }[] = [
  { value: '', label: 'Tous' },
  { value: 'BQ', label: 'Banque' },
  { value: 'OD', label: 'Opérations Diverses' },
];

type Period = JournalAnswer['window'];

export default function Journal() {
  const { companyId } = useAppData();
  if (!companyId) return null;
  return <JournalScreen key={companyId} companyId={companyId} />;
}

function JournalScreen({ companyId }: { companyId: string }) {
  const { stateVersion, fiscalYearId, fiscalYears } = useAppData();
  const filterName = useId();
  const [journal, setJournal] = useState<JournalCode | ''>('');
  const [search, setSearch] = useState('');
  const q = useDebounced(search, 250);
  const query = useMemo<JournalQuery>(() => ({ year: fiscalYearId ?? '', journal, q }), [fiscalYearId, journal, q]);
  const queryKey = JSON.stringify([companyId, query]);

  // The entries asked for lag one render behind the scroll: they come from the layout of what is read.
  const [wanted, setWanted] = useState({ first: 0, last: 0 });
  const paged = usePaged(queryKey, stateVersion, wanted.first, wanted.last, (offset, limit, signal) =>
    getJournal(companyId, query, offset, limit, signal).then((a) => ({ total: a.total, items: a.entries, extra: a.window })),
  );
  const total = paged.total ?? 0;
  const layout = useMemo(() => entryLayout(total, paged.pages, PAGE_SIZE, ROW_HEIGHT), [total, paged.pages]);

  const scroller = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: 600 });
  const first = layout.entryAt(view.top - OVERSCAN);
  const last = total === 0 ? -1 : layout.entryAt(view.top + view.height + OVERSCAN);
  useEffect(() => {
    const next = { first, last: Math.max(last, first) };
    setWanted((w) => (w.first === next.first && w.last === next.last ? w : next));
  }, [first, last]);

  // The entry at the top of the view, and how far into it: it stays in place when the entries read
  // change the heights above it.
  const layoutNow = useRef<EntryLayout>(layout);
  layoutNow.current = layout;
  const anchor = useRef({ entry: 0, offset: 0 });
  const remember = (top: number) => {
    const entry = layoutNow.current.entryAt(top);
    anchor.current = { entry, offset: top - layoutNow.current.topOf(entry) };
  };

  useLayoutEffect(() => {
    anchor.current = { entry: 0, offset: 0 };
    if (scroller.current) scroller.current.scrollTop = 0;
    setView((v) => ({ ...v, top: 0 }));
  }, [queryKey]);

  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const top = layout.topOf(anchor.current.entry) + anchor.current.offset;
    if (Math.abs(el.scrollTop - top) < 1) return;
    el.scrollTop = top;
    setView({ top: el.scrollTop, height: el.clientHeight });
  }, [layout]);

  useEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const measure = () => setView({ top: el.scrollTop, height: el.clientHeight });
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const frame = useRef(0);
  useEffect(() => () => cancelAnimationFrame(frame.current), []);
  const onScroll = () => {
    const el = scroller.current;
    if (!el) return;
    remember(el.scrollTop);
    cancelAnimationFrame(frame.current);
    frame.current = requestAnimationFrame(() => setView({ top: el.scrollTop, height: el.clientHeight }));
  };

  // The period stays shown while another query loads.
  const [period, setPeriod] = useState<Period | null>(null);
  useEffect(() => {
    if (paged.extra) setPeriod(paged.extra);
  }, [paged.extra]);
  const yearLabel = period ? (fiscalYears.find((y) => y.id === period.id)?.label ?? null) : null;
  useScreenTitle(yearLabel ? `Journal · ${yearLabel}` : null);

  const body: ReactNode[] = [];
  for (let i = first; i <= last; ) {
    const entry = paged.itemAt(i);
    if (entry) {
      body.push(<EntryRows key={entry.number} entry={entry} />);
      i++;
      continue;
    }
    // Entries still on their way: one block of their counted height.
    let j = i;
    while (j <= last && !paged.itemAt(j)) j++;
    body.push(<Gap key={`attente-${i}`} height={layout.topOf(j) - layout.topOf(i)} waiting />);
    i = j;
  }

  const filtered = q.trim() !== '' || journal !== '';

  return (
    <div className="books journal-book">
      <div className="books-head">
        <p className="books-head__period">
          {period && (
            <>
              Du <span className="num">{formatDate(period.start)}</span> au <span className="num">{formatDate(period.end)}</span>
            </>
          )}
        </p>
        <div className="books-head__exports">
          <a className="btn btn--secondary btn--small" href={exportPath(companyId, 'journal.csv', period?.id)} download="journal.csv">
            <DownloadIcon />
            Exporter journal.csv
          </a>
          <FecExportButton companyId={companyId} />
        </div>
      </div>

      <section className="card card--flush" aria-label="Écritures du journal">
        <div className="card-toolbar">
          <div className="segmented" role="radiogroup" aria-label="Journal affiché">
            {FILTERS.map((f) => (
              <label key={f.label} className="segmented__option">
                <input type="radio" name={filterName} checked={journal === f.value} onChange={() => setJournal(f.value)} />
                <span>{f.label}</span>
              </label>
            ))}
          </div>
          <SearchBox label="Rechercher une écriture" placeholder="N°, libellé ou compte…" value={search} onChange={setSearch} spellCheck={false} />
          <span className="card-toolbar__spacer" />
          <span className="hint" role="status">
            {paged.total !== null && plural(total, 'écriture', 'écritures')}
          </span>
        </div>

        <div ref={scroller} className="journal-book__scroll" onScroll={onScroll} tabIndex={0} aria-label="Écritures, défilables">
          <table className="table journal-book__table">
            <colgroup>
              <col className="journal-book__col-date" />
              <col className="journal-book__col-number" />
              <col className="journal-book__col-journal" />
              <col className="journal-book__col-account" />
              <col />
              <col className="journal-book__col-amount" />
              <col className="journal-book__col-amount" />
            </colgroup>
            <thead>
              <tr>
                <th scope="col">Date</th>
                <th scope="col">N°</th>
                <th scope="col">Journal</th>
                <th scope="col">Compte</th>
                <th scope="col">Libellé</th>
                <AmountHeads />
              </tr>
            </thead>
            {total > 0 && <Gap height={layout.topOf(first)} />}
            {body}
            {total > 0 && <Gap height={layout.height - layout.topOf(last + 1)} />}
          </table>
          {paged.total === 0 && (
            <p className="list-empty">
              {filtered
                ? 'Aucune écriture ne correspond.'
                : 'Aucune écriture contrôlée sur cet exercice : le journal reprend les écritures de banque et les OD une fois contrôlées.'}
            </p>
          )}
          {paged.total === null && !paged.error && <Loading />}
          {paged.error && (
            <div className="notice notice--error journal-book__error" role="alert">
              <p>
                <strong>Le journal n'a pas pu être chargé.</strong> {paged.error.message}
              </p>
              <button type="button" className="btn btn--secondary btn--small" onClick={paged.retry}>
                Réessayer
              </button>
            </div>
          )}
        </div>
      </section>
    </div>
  );
}

/** Room for the entries not rendered (or not read yet). */
function Gap({ height, waiting = false }: { height: number; waiting?: boolean }) {
  if (height <= 0) return null;
  return (
    <tbody aria-hidden="true" className={waiting ? 'journal-book__gap journal-book__gap--waiting' : 'journal-book__gap'}>
      <tr>
        <td colSpan={COLUMNS} style={{ height }} />
      </tr>
    </tbody>
  );
}

const EntryRows = memo(function EntryRows({ entry: e }: { entry: JournalEntry }) {
  return (
    <tbody className="journal-book__entry">
      <tr className="journal-book__head">
        <td className="date">{formatDate(e.date)}</td>
        <td className="mono">
          {e.journalCode === 'OD' ? (
            <a href={odHref(e.key)} title="Ouvrir l'OD">
              {e.number}
            </a>
          ) : (
            e.number
          )}
        </td>
        <td>{e.journal}</td>
        <td colSpan={2} title={e.label}>
          {e.label || <span className="muted">(sans libellé)</span>}
        </td>
        <td />
        <td />
      </tr>
      {e.lines.map((l, k) => (
        <tr key={k} className="journal-book__line">
          <td colSpan={3} />
          <td className="mono journal-book__account">{l.account}</td>
          <td title={l.lib}>{l.lib}</td>
          <AmountCell value={l.debit} />
          <AmountCell value={l.credit} />
        </tr>
      ))}
      <tr className="journal-book__total">
        <td colSpan={5}>Total {e.number}</td>
        <td className="num">{formatAmount(e.debit)}</td>
        <td className="num">{formatAmount(e.credit)}</td>
      </tr>
    </tbody>
  );
});
