import { memo, useCallback, useEffect, useId, useMemo, useRef, useState } from 'react';
import { useAppData } from '../app/AppData';
import { ApiError } from '../api';
import { formatAmount, formatDate, formatNumber } from '../format';
import { foldText } from '../chart/search';
import { useAccountIndex, type AccountIndex } from '../chart/accounts';
import {
  bankAccountsPath,
  CHECKED_ENTRY_REFUSAL,
  bankLogKey,
  chooseCounterpart,
  deleteBankEntry,
  getAllBankLines,
  regenerateEntry,
  removeStatementLine,
  setBankValidation,
  SPLIT_LOAN,
  type BankLine,
  type BankLineQuery,
  type BankLineState,
  type ValidationReport,
} from '../journal/api';
import { AccountPicker, type PickerSpecial } from '../chart/AccountPicker';
import { BankEntryDialog } from '../journal/BankEntryDialog';
import { ClosedYearProvider, useJournalAction, useJournalRefusals } from '../journal/ClosedYear';
import { HistoryPanel } from '../journal/HistoryPanel';
import { RowMenu } from '../journal/RowMenu';
import { useDebounced } from '../journal/useDebounced';
import { usePagedLines } from '../journal/usePagedLines';
import { useReloadable } from '../journal/useReloadable';
import { ConfirmDialog } from '../ui/ActionDialogs';
import { Dialog } from '../ui/Dialog';
import { Loading } from '../ui/Loading';
import { SearchBox } from '../ui/SearchBox';
import type { NamedBankAccount, Placement } from '../bank/api';
import { EmptyBankDrop, PickStatementButton, StatementDrop } from '../bank/DropZone';
import { ArbitrageBadge, ArbitrageQuestionDialog } from '../bank/ArbitrageQuestion';
import { ExportOfxButton } from '../bank/ExportOfxButton';
import { StatementImport } from '../bank/StatementImport';
import { SyncPanel, type SyncAnswer } from '../bank/SyncPanel';
import { AccountSettings } from '../bank/AccountSettings';
import { placedNotice } from '../bank/texts';
import { FileReportNotice } from '../bank/ImportDialogs';
import { OutsideYearsNotice } from '../bank/OutsideYears';
import { FecLots } from '../fec/FecLots';
import { PickFecButton, useFecImport } from '../fec/useFecImport';
import type { RuleProposal } from '../rules/api';
import { RuleProposalToast } from '../rules/RuleProposalToast';
import { NOTARY_ACQUISITION, NotaryAcquisitionDialog } from '../bank/NotaryAcquisitionDialog';
import '../journal/journal.css';
import '../bank/bank.css';

const STATE_TABS: { value: BankLineState | ''; label: string }[] = [
  { value: 'pre-remplie', label: 'À traiter' },
  { value: 'comptabilisee', label: 'Contrôlées' },
  { value: 'brute', label: 'Sans écriture' },
  { value: '', label: 'Toutes' },
];

const STATE_BADGE: Record<BankLineState, { label: string; tone: string }> = {
  'pre-remplie': { label: 'À traiter', tone: 'badge--warning' },
  comptabilisee: { label: 'Contrôlée', tone: 'badge--success' },
  brute: { label: 'Brute', tone: '' },
};

const ROW_HEIGHT = 40;
const OVERSCAN = 10;
const MULTI = '__MULTI__';
const ALL_YEARS = 'all';

const isCashOrBank = (account: string) => account.startsWith('512') || account.startsWith('530');

/** The counterpart shown for a line: the first line of its entry that is neither bank nor cash. */
function counterpartOf(line: BankLine): string {
  return line.entry?.lines.find((l) => !isCashOrBank(String(l.account ?? '')))?.account ?? '';
}

const LOAN_WORDS = /\b(echeances?|prets?)\b/;
const looksLikeLoan = (line: BankLine) => LOAN_WORDS.test(foldText(`${line.name} ${line.memo}`));

const signedAmount = (x: number) => (x > 0 ? '+' : '') + formatAmount(x).replace('-', '−');

export default function Banque() {
  const { companyId } = useAppData();
  if (!companyId) return null;
  return (
    <ClosedYearProvider key={companyId} companyId={companyId}>
      <BankScreen companyId={companyId} />
    </ClosedYearProvider>
  );
}

type Asking =
  | { kind: 'lines'; line: BankLine }
  | { kind: 'notary'; line: BankLine }
  | { kind: 'delete'; line: BankLine }
  | { kind: 'remove'; line: BankLine }
  | { kind: 'arbitrage'; line: BankLine }
  | { kind: 'report'; report: ValidationReport; validated: boolean; names: Map<string, BankLine> };

/** What a row may ask of the screen; one stable object so rows re-render only for their own line. */
interface RowActions {
  choose(line: BankLine, value: string): void;
  toggle(line: BankLine, rowIndex: number): void;
  regenerate(line: BankLine): void;
  /** A change asked of a checked line: refused, and why. */
  locked(line: BankLine): void;
  ask(a: Asking): void;
  history(line: BankLine): void;
  select(line: BankLine, on: boolean): void;
}

function BankScreen({ companyId }: { companyId: string }) {
  const { stateVersion, fiscalYears, fiscalYearId } = useAppData();
  const { data: accountsAnswer, error: accountsError } = useReloadable<{ accounts: NamedBankAccount[] }>(bankAccountsPath(companyId), stateVersion);
  const index = useAccountIndex(companyId, stateVersion);
  const yearId = useId();

  const [account, setAccount] = useState('');
  const [state, setState] = useState<BankLineState | ''>('pre-remplie');
  const [search, setSearch] = useState('');
  const q = useDebounced(search, 250);
  // null follows the active year of the top bar.
  const [year, setYear] = useState<string | null>(null);
  const query = useMemo<BankLineQuery>(() => ({ account, state, q, year: year ?? '' }), [account, state, q, year]);

  // The window of rows in view.
  const scroller = useRef<HTMLDivElement | null>(null);
  const [view, setView] = useState({ top: 0, height: 600 });
  const observer = useRef<ResizeObserver | null>(null);
  // The table appears once the bank accounts are known; it is measured from then on.
  const attachScroller = useCallback((el: HTMLDivElement | null) => {
    observer.current?.disconnect();
    scroller.current = el;
    if (!el) return;
    const measure = () => setView({ top: el.scrollTop, height: el.clientHeight });
    measure();
    observer.current = new ResizeObserver(measure);
    observer.current.observe(el);
  }, []);
  const first = Math.max(0, Math.floor(view.top / ROW_HEIGHT) - OVERSCAN);
  const lastWanted = Math.ceil((view.top + view.height) / ROW_HEIGHT) + OVERSCAN;
  const paged = usePagedLines(companyId, query, stateVersion, first, lastWanted);
  const total = paged.total ?? 0;
  const last = Math.min(total - 1, lastWanted);

  const frame = useRef(0);
  const onScroll = () => {
    cancelAnimationFrame(frame.current);
    frame.current = requestAnimationFrame(() => {
      const el = scroller.current;
      if (el) setView({ top: el.scrollTop, height: el.clientHeight });
    });
  };

  // Another query starts at the top, with nothing selected.
  const [selected, setSelected] = useState<ReadonlyMap<string, BankLine>>(new Map());
  const queryKey = JSON.stringify(query);
  // "Select all" reads every line of the query; an answer for an older query is dropped.
  const selectingAll = useRef<AbortController | null>(null);
  useEffect(() => {
    selectingAll.current?.abort();
    setSelected(new Map());
    if (scroller.current) scroller.current.scrollTop = 0;
    setView((v) => ({ ...v, top: 0 }));
  }, [queryKey]);

  const [busy, run] = useJournalAction();
  const { guard, showRefusal } = useJournalRefusals();
  const [pendingKey, setPendingKey] = useState<string | null>(null);
  const [asking, setAsking] = useState<Asking | null>(null);
  const [historyOf, setHistoryOf] = useState<BankLine | null>(null);
  // The offer of a rule after an account chosen by hand; a newer offer replaces it.
  const [proposal, setProposal] = useState<{ n: number; proposal: RuleProposal } | null>(null);

  // A statement file being imported (one at a time), and what the last import did.
  const [importing, setImporting] = useState<{ file: File; n: number } | null>(null);
  const [imported, setImported] = useState<Placement | null>(null);
  const importCount = useRef(0);
  const startImport = useCallback((file: File) => {
    setImported(null);
    setImporting((cur) => cur ?? { file, n: ++importCount.current });
  }, []);
  const onImported = useCallback((p: Placement | null) => {
    setImporting(null);
    if (!p) return;
    // The account and its new lines, whatever their state: they arrive without a proposed entry.
    setAccount(p.selectedAccountId || p.accountId);
    setState('');
    setImported(p);
  }, []);
  // A FEC shows its lines wherever they fall: its years are rarely the one on screen.
  const fec = useFecImport(companyId, (r) => {
    setImported(null);
    setAccount(r.selectedAccountId);
    setState('');
    setYear(ALL_YEARS);
  });
  const importFlow = (
    <>
      {importing && <StatementImport key={importing.n} companyId={companyId} file={importing.file} onFinished={onImported} onFec={fec.start} />}
      {fec.flow}
      {fec.notice}
    </>
  );
  const fecLots = <FecLots companyId={companyId} stateVersion={stateVersion} />;
  const onSynced = useCallback((a: SyncAnswer) => {
    if (!a.changed || !a.selectedAccountId) return;
    setAccount(a.selectedAccountId);
    setState('');
  }, []);

  const act = useCallback(
    async (key: string, action: () => Promise<unknown>) => {
      setPendingKey(key);
      await run(action);
      setPendingKey(null);
    },
    [run],
  );

  // A checked line leaves the "À traiter" list with the button that had the focus: the focus goes on to
  // the line that takes its place, so the keyboard can go through the list.
  const refocus = useRef<{ key: string; row: number } | null>(null);
  useEffect(() => {
    const want = refocus.current;
    const table = scroller.current;
    if (!want || !table) return;
    if (table.querySelector(`tr[data-key="${CSS.escape(want.key)}"]`)) return;
    refocus.current = null;
    if (document.activeElement && document.activeElement !== document.body) return;
    const rows = table.querySelectorAll<HTMLElement>('tr.bank-row[data-key]');
    const next = [...rows].find((r) => Number(r.getAttribute('aria-rowindex')) >= want.row) ?? rows[rows.length - 1];
    (next?.querySelector<HTMLElement>('.bank-row__check:not(:disabled)') ?? next?.querySelector<HTMLElement>('input[role="combobox"]'))?.focus();
  });

  const actions = useMemo<RowActions>(
    () => ({
      choose(line, value) {
        if (value === MULTI) setAsking({ kind: 'lines', line });
        else if (value === NOTARY_ACQUISITION) setAsking({ kind: 'notary', line });
        else
          void act(line.key, async () => {
            const { ruleProposal } = await chooseCounterpart(companyId, line.key, value);
            if (ruleProposal) setProposal((p) => ({ n: (p?.n ?? 0) + 1, proposal: ruleProposal }));
          });
      },
      toggle(line, row) {
        refocus.current = { key: line.key, row };
        void act(line.key, () => setBankValidation(companyId, [line.key], line.state !== 'comptabilisee'));
      },
      regenerate(line) {
        void act(line.key, () => regenerateEntry(companyId, line.key));
      },
      locked() {
        const { code, title, message } = CHECKED_ENTRY_REFUSAL;
        void showRefusal(new ApiError(422, code, message, [], title));
      },
      ask: setAsking,
      history: setHistoryOf,
      select(line, on) {
        setSelected((s) => {
          const next = new Map(s);
          if (on) next.set(line.key, line);
          else next.delete(line.key);
          return next;
        });
      },
    }),
    [act, companyId, showRefusal],
  );

  const selectAll = (on: boolean) => {
    selectingAll.current?.abort();
    if (!on) {
      setSelected(new Map());
      return;
    }
    const ctrl = new AbortController();
    selectingAll.current = ctrl;
    void run(async () => {
      try {
        const lines = await getAllBankLines(companyId, query, ctrl.signal);
        if (!ctrl.signal.aborted) setSelected(new Map(lines.map((l) => [l.key, l])));
      } catch (err) {
        // Left for another query or unticked: nothing to report.
        if (!ctrl.signal.aborted) throw err;
      }
    });
  };

  const validateSelection = (validated: boolean) => {
    const keys = [...selected.keys()];
    const names = new Map(selected);
    void run(async () => {
      const answer = await setBankValidation(companyId, keys, validated);
      setSelected(new Map());
      setAsking({ kind: 'report', report: answer.report ?? { validated: keys, refused: [] }, validated, names });
    });
  };

  const accounts = accountsAnswer?.accounts;
  if (!accounts) {
    return accountsError ? (
      <div className="notice notice--error" role="alert">
        <p>
          <strong>Les comptes bancaires n'ont pas pu être chargés.</strong> {accountsError.message}
        </p>
      </div>
    ) : (
      <Loading />
    );
  }
  if (accounts.length === 0) {
    return (
      <StatementDrop onFile={startImport} busy={importing !== null} label="Dépôt d'un relevé bancaire" className="statement-drop--empty">
        {importFlow}
        <EmptyBankDrop onFile={startImport} busy={importing !== null} />
        <p className="fec-empty">
          Vos écritures viennent d'un autre logiciel ? <PickFecButton onFile={fec.start} disabled={fec.busy} className="btn btn--secondary btn--small" />
        </p>
        {fecLots}
        <SyncPanel companyId={companyId} onSynced={onSynced} />
      </StatementDrop>
    );
  }

  const counts = paged.counts;
  const allCount = counts ? counts.brute + counts['pre-remplie'] + counts.comptabilisee : null;
  // The selection never leaves the query (it is emptied when the query changes).
  const allSelected = total > 0 && selected.size >= total;
  const yearValue = year ?? fiscalYearId ?? '';

  return (
    <StatementDrop
      onFile={startImport}
      busy={importing !== null}
      label="Banque"
      className={historyOf ? 'journal-screen journal-screen--with-panel bank' : 'journal-screen bank'}
    >
      {importFlow}
      {imported && (
        <div className="notice notice--info bank__imported" role="status">
          {/* Named as the tabs name it, once the new account is loaded. */}
          <div>
            <p>{placedNotice(imported, accounts.find((a) => a.id === imported.accountId)?.name ?? imported.accountLabel)}</p>
            {imported.horsExercice && <OutsideYearsNotice companyId={companyId} hors={imported.horsExercice} onCreated={() => setYear(null)} />}
            <FileReportNotice report={imported.lecture} />
          </div>
          <button type="button" className="btn btn--icon btn--icon-small" onClick={() => setImported(null)} title="Masquer">
            <svg viewBox="0 0 20 20" aria-hidden="true">
              <path d="M5 5l10 10M15 5L5 15" />
            </svg>
            <span className="visually-hidden">Masquer le message</span>
          </button>
        </div>
      )}
      <div className="bank__head">
        <div className="tabs bank__tabs" role="group" aria-label="Compte bancaire">
          <button type="button" className="tabs__tab" aria-pressed={account === ''} onClick={() => setAccount('')}>
            Tous les comptes
          </button>
          {accounts.map((a) => (
            <button
              key={a.id}
              type="button"
              className="tabs__tab"
              aria-pressed={account === a.id}
              onClick={() => setAccount(a.id)}
              title={[a.bankName, a.accountNumber].filter(Boolean).join(' · ')}
            >
              {a.name || a.label || a.compte}
              <span className="tabs__meta mono">{a.compte}</span>
            </button>
          ))}
        </div>
        <div className="bank__head-actions">
          <PickStatementButton onFile={startImport} disabled={importing !== null} className="btn btn--secondary">
            {importing ? 'Import en cours…' : 'Importer un relevé…'}
          </PickStatementButton>
          <PickFecButton onFile={fec.start} disabled={fec.busy} className="btn btn--secondary" />
          <ExportOfxButton companyId={companyId} accountId={account} />
          <AccountSettings companyId={companyId} account={accounts.find((a) => a.id === account) ?? (accounts.length === 1 ? accounts[0] : undefined)} />
          <a className="btn btn--secondary" href="#/regles" title="Règles de catégorisation">
            Paramètres
          </a>
        </div>
      </div>

      {fecLots}
      <section className="card card--flush bank__card" aria-label="Lignes du relevé">
        <div className="card-toolbar">
          <div className="state-tabs" role="group" aria-label="État">
            {STATE_TABS.map((t) => {
              const n = counts ? (t.value === '' ? allCount : counts[t.value]) : null;
              return (
                <button key={t.label} type="button" className="state-tabs__tab" aria-pressed={state === t.value} onClick={() => setState(t.value)}>
                  {t.label}
                  <span className="state-tabs__count num">{n === null ? '…' : formatNumber(n ?? 0)}</span>
                </button>
              );
            })}
          </div>
          <span className="card-toolbar__spacer" />
          <SearchBox label="Rechercher une ligne" placeholder="Libellé, mémo…" value={search} onChange={setSearch} />
          <label htmlFor={yearId} className="visually-hidden">
            Exercice affiché
          </label>
          <select id={yearId} className="select bank__year" value={yearValue} onChange={(e) => setYear(e.target.value)}>
            {fiscalYears.map((y) => (
              <option key={y.id} value={y.id}>
                {y.label}
              </option>
            ))}
            <option value={ALL_YEARS}>Tous les exercices</option>
          </select>
        </div>

        {selected.size > 0 && (
          <div className="bulk-bar" role="region" aria-label="Sélection">
            <span>
              <strong className="num">{formatNumber(selected.size)}</strong> {selected.size > 1 ? 'lignes sélectionnées' : 'ligne sélectionnée'}
              {allSelected && selected.size > 1 && ' : toutes les lignes du filtre'}
            </span>
            <button type="button" className="btn btn--primary btn--small" onClick={() => validateSelection(true)} aria-busy={busy}>
              Contrôler la sélection
            </button>
            <button type="button" className="btn btn--secondary btn--small" onClick={() => validateSelection(false)} disabled={busy}>
              Retirer le contrôle
            </button>
            <button type="button" className="btn btn--link btn--small" onClick={() => setSelected(new Map())}>
              Tout désélectionner
            </button>
          </div>
        )}

        <div ref={attachScroller} className="bank__scroll" onScroll={onScroll}>
          <table className="table bank-table" aria-rowcount={total + 1}>
            <colgroup>
              <col className="bank-table__check" />
              <col className="bank-table__date" />
              <col />
              <col className="bank-table__amount" />
              <col className="bank-table__account" />
              <col className="bank-table__state" />
              <col className="bank-table__actions" />
            </colgroup>
            <thead>
              <tr aria-rowindex={1}>
                <th scope="col">
                  <input
                    type="checkbox"
                    aria-label={total > 1 ? `Sélectionner les ${formatNumber(total)} lignes du filtre` : 'Sélectionner la ligne du filtre'}
                    title={total > 1 ? `Sélectionner les ${formatNumber(total)} lignes du filtre` : undefined}
                    checked={allSelected}
                    ref={(el) => {
                      if (el) el.indeterminate = selected.size > 0 && !allSelected;
                    }}
                    disabled={total === 0}
                    onChange={(e) => selectAll(e.target.checked)}
                  />
                </th>
                <th scope="col">Date</th>
                <th scope="col">Libellé bancaire</th>
                <th scope="col" className="num">
                  Montant
                </th>
                <th scope="col">Compte de contrepartie</th>
                <th scope="col">État</th>
                <th scope="col">
                  <span className="visually-hidden">Actions</span>
                </th>
              </tr>
            </thead>
            <tbody>
              {first > 0 && total > 0 && <Spacer height={first * ROW_HEIGHT} />}
              {total > 0 &&
                Array.from({ length: Math.max(0, last - first + 1) }, (_, k) => {
                  const i = first + k;
                  const line = paged.lineAt(i);
                  return line ? (
                    <BankRow
                      key={line.key}
                      rowIndex={i + 2}
                      line={line}
                      index={index}
                      selected={selected.has(line.key)}
                      pending={pendingKey === line.key}
                      actions={actions}
                    />
                  ) : (
                    <tr key={`attente-${i}`} className="bank-row bank-row--waiting" aria-rowindex={i + 2}>
                      <td colSpan={7}>
                        <span className="bank-row__skeleton" />
                      </td>
                    </tr>
                  );
                })}
              {last < total - 1 && <Spacer height={(total - 1 - last) * ROW_HEIGHT} />}
            </tbody>
          </table>
          {paged.total === 0 && <EmptyLines state={state} filtered={q.trim() !== ''} onShowAll={() => setState('')} />}
          {paged.total === null && !paged.error && <Loading />}
          {paged.error && (
            <div className="notice notice--error bank__error" role="alert">
              <p>
                <strong>Les lignes n'ont pas pu être chargées.</strong> {paged.error.message}
              </p>
              <button type="button" className="btn btn--secondary btn--small" onClick={paged.retry}>
                Réessayer
              </button>
            </div>
          )}
        </div>
        <div className="bank__footer hint" role="status">
          {paged.total !== null && `${formatNumber(total)} ${total > 1 ? 'lignes' : 'ligne'}`}
        </div>
      </section>

      {/* Under the lines, which keep the height of the window; mounted always, so that opening the screen
          runs the automatic synchronisation. */}
      <SyncPanel companyId={companyId} onSynced={onSynced} />

      {historyOf && (
        <HistoryPanel
          companyId={companyId}
          cle={bankLogKey(historyOf.key)}
          subject={`Ligne du ${formatDate(historyOf.date)} — ${historyOf.name}`}
          onClose={() => setHistoryOf(null)}
        />
      )}

      {asking?.kind === 'notary' && <NotaryAcquisitionDialog companyId={companyId} line={asking.line} onClose={() => setAsking(null)} />}
      {asking?.kind === 'lines' && <BankEntryDialog companyId={companyId} line={asking.line} index={index} onClose={() => setAsking(null)} />}
      {asking?.kind === 'delete' && (
        <ConfirmDialog
          title="Supprimer l'écriture ?"
          confirmLabel="Supprimer l'écriture"
          busyLabel="Suppression…"
          keepOpenOnRefusal={false}
          onClose={() => setAsking(null)}
          onConfirm={guard(() => deleteBankEntry(companyId, asking.line.key))}
        >
          <p>
            L'écriture de la ligne du {formatDate(asking.line.date)} « {asking.line.name} » est supprimée ; la ligne reste au relevé,
            sans écriture.
          </p>
        </ConfirmDialog>
      )}
      {asking?.kind === 'remove' && (
        <ConfirmDialog
          title="Retirer la ligne du relevé ?"
          confirmLabel="Retirer la ligne"
          busyLabel="Retrait…"
          keepOpenOnRefusal={false}
          onClose={() => setAsking(null)}
          onConfirm={guard(() => removeStatementLine(companyId, asking.line.key))}
        >
          <p>
            Réservé aux artefacts d'import (ligne en double, ligne fantôme) : la ligne du {formatDate(asking.line.date)} «{' '}
            {asking.line.name} » quitte le relevé et son écriture est supprimée.
          </p>
        </ConfirmDialog>
      )}
      {asking?.kind === 'report' && <ReportDialog {...asking} onClose={() => setAsking(null)} />}
      {asking?.kind === 'arbitrage' && (
        <ArbitrageQuestionDialog companyId={companyId} yearId={fiscalYearId} line={asking.line} onClose={() => setAsking(null)} onSplit={() => setAsking({ kind: 'lines', line: asking.line })} />
      )}
      {proposal && <RuleProposalToast key={proposal.n} companyId={companyId} proposal={proposal.proposal} onClose={() => setProposal(null)} />}
    </StatementDrop>
  );
}

function Spacer({ height }: { height: number }) {
  return (
    <tr aria-hidden="true" className="bank-spacer">
      <td colSpan={7} style={{ height }} />
    </tr>
  );
}

function EmptyLines({ state, filtered, onShowAll }: { state: BankLineState | ''; filtered: boolean; onShowAll: () => void }) {
  const text = filtered
    ? 'Aucune ligne ne correspond à la recherche.'
    : state === 'pre-remplie'
      ? 'Aucune ligne à traiter : tout est contrôlé ou sans écriture.'
      : state === 'comptabilisee'
        ? 'Aucune ligne contrôlée.'
        : state === 'brute'
          ? 'Aucune ligne sans écriture.'
          : 'Aucune ligne de relevé sur cette période.';
  return (
    <div className="list-empty">
      <p>{text}</p>
      {state !== '' && (
        <button type="button" className="btn btn--link" onClick={onShowAll}>
          Voir toutes les lignes
        </button>
      )}
    </div>
  );
}

interface RowProps {
  rowIndex: number;
  line: BankLine;
  index: AccountIndex | null;
  selected: boolean;
  pending: boolean;
  actions: RowActions;
}

const BankRow = memo(function BankRow({ rowIndex, line, index, selected, pending, actions }: RowProps) {
  const multi = (line.entry?.lines.length ?? 0) > 2;
  const specials = useMemo<PickerSpecial[]>(() => {
    const out: PickerSpecial[] = [];
    if (multi) out.push({ value: MULTI, label: '⋮ Multi-lignes' });
    if (looksLikeLoan(line)) out.push({ value: SPLIT_LOAN, label: '↯ Split prêt auto' });
    if (line.amount < 0) out.push({ value: NOTARY_ACQUISITION, label: '🏠 Acquisition notariale (comptabilisation détaillée)' });
    return out;
  }, [multi, line]);
  const exclude = useCallback((num: string) => num === '512000' || num === line.bankCompte, [line.bankCompte]);
  const validated = line.state === 'comptabilisee';
  const badge = STATE_BADGE[line.state];
  const date = formatDate(line.date);
  const what = `${date} ${line.name}`;

  return (
    <tr className={selected ? 'bank-row bank-row--selected' : 'bank-row'} aria-rowindex={rowIndex} aria-selected={selected} data-key={line.key}>
      <td>
        <input type="checkbox" aria-label={`Sélectionner la ligne du ${what}`} checked={selected} onChange={(e) => actions.select(line, e.target.checked)} />
      </td>
      <td className="num">{date}</td>
      <td className="bank-row__label" title={line.memo ? `${line.name}\n${line.memo}` : line.name}>
        <span className="bank-row__name">{line.name}</span>
        {line.memo && <span className="bank-row__memo">{line.memo}</span>}
        <ArbitrageBadge line={line} onOpen={() => actions.ask({ kind: 'arbitrage', line })} />
      </td>
      <td className={line.amount >= 0 ? 'num bank-row__amount bank-row__amount--in' : 'num bank-row__amount bank-row__amount--out'}>
        {signedAmount(line.amount)}
      </td>
      <td
        // A checked line shows its account without offering to change it; a click or Enter says why.
        onClick={validated ? () => actions.locked(line) : undefined}
        onKeyDown={validated ? (e) => e.key === 'Enter' && actions.locked(line) : undefined}
        title={validated ? CHECKED_ENTRY_REFUSAL.message : undefined}
      >
        <AccountPicker
          index={index}
          value={counterpartOf(line)}
          display={multi ? '⋮ Multi-lignes' : undefined}
          onChange={(v) => actions.choose(line, v)}
          label={`Compte de contrepartie, ligne du ${what}`}
          exclude={exclude}
          specials={specials}
          readOnly={validated}
          className="input--small"
        />
      </td>
      <td>
        <span className={`badge ${badge.tone}`}>{badge.label}</span>
      </td>
      <td className="bank-row__actions">
        <button
          type="button"
          className={validated ? 'btn btn--link btn--small bank-row__check' : 'btn btn--secondary btn--small bank-row__check'}
          onClick={() => actions.toggle(line, rowIndex)}
          disabled={line.state === 'brute'}
          aria-busy={pending}
          title={line.state === 'brute' ? "Choisissez d'abord un compte" : undefined}
          aria-label={`${validated ? 'Retirer le contrôle' : 'Marquer contrôlée'}, ligne du ${what}`}
        >
          {validated ? 'Retirer le contrôle' : 'Marquer contrôlée'}
        </button>
        <RowMenu
          label={`Autres actions, ligne du ${what}`}
          items={[
            { label: 'Modifier les lignes…', onSelect: () => (validated ? actions.locked(line) : actions.ask({ kind: 'lines', line })) },
            {
              label: 'Régénérer',
              onSelect: () => (validated ? actions.locked(line) : actions.regenerate(line)),
              disabled: !line.entry,
              title: validated ? CHECKED_ENTRY_REFUSAL.message : "Reconstruit l'écriture simple depuis la contrepartie",
            },
            { label: "Supprimer l'écriture", onSelect: () => actions.ask({ kind: 'delete', line }), disabled: !line.entry, danger: true },
            { label: 'Retirer la ligne du relevé', onSelect: () => actions.ask({ kind: 'remove', line }), danger: true },
            { label: 'Historique', onSelect: () => actions.history(line) },
          ]}
        />
      </td>
    </tr>
  );
});

function ReportDialog({ report, validated, names, onClose }: { report: ValidationReport; validated: boolean; names: Map<string, BankLine>; onClose: () => void }) {
  const n = report.validated.length;
  const describe = (r: ValidationReport['refused'][number]) => {
    const l = names.get(r.key);
    if (l) return `${formatDate(l.date)} · ${l.name}`;
    return r.libelle ? r.libelle.charAt(0).toUpperCase() + r.libelle.slice(1) : r.key;
  };
  return (
    <Dialog title={validated ? 'Contrôle de la sélection' : 'Retrait du contrôle'} onClose={onClose}>
      <p className="dialog__message">
        <strong className="num">{formatNumber(n)}</strong>{' '}
        {validated ? (n > 1 ? 'écritures contrôlées.' : 'écriture contrôlée.') : n > 1 ? 'écritures remises à traiter.' : 'écriture remise à traiter.'}
      </p>
      {report.refused.length > 0 && (
        <>
          <p className="report__refused-title">
            {formatNumber(report.refused.length)} {report.refused.length > 1 ? 'refusées' : 'refusée'} :
          </p>
          <ul className="dialog__entries">
            {report.refused.map((r) => (
              <li key={r.key}>
                <strong>{describe(r)}</strong> — {r.message}
              </li>
            ))}
          </ul>
        </>
      )}
    </Dialog>
  );
}
