// Answers and calls of the books routes: fiscal years, modification log, undo, balance, general ledger.
import { del, get, post, put } from '../api';

const enc = encodeURIComponent;
const company = (id: string) => `/api/companies/${enc(id)}`;

export type YearStatus = 'ouvert' | 'cloture' | 'declare';

export interface YearRow {
  id: string;
  label: string;
  fiscalYearStart: string;
  fiscalYearEnd: string;
  status: YearStatus;
  /** The end year's key when closed, else "". */
  closedKey: string;
  earliest: boolean;
  /** "Durée : 12 mois", with the server's warnings. */
  duration: string;
  /** Why it cannot be deleted (declared, closed, the last year), or null. */
  deleteRefusal?: string | null;
}

export interface YearsAnswer {
  years: YearRow[];
  activeExerciseId: string | null;
}

export interface DurationAnswer {
  months: number;
  text: string;
  validWindow: boolean;
  windowError: string;
}

export const yearsPath = (c: string) => `${company(c)}/years`;
export const durationPath = (c: string, start: string, end: string, earliest: boolean) =>
  `${company(c)}/years/duration?start=${enc(start)}&end=${enc(end)}${earliest ? '&earliest=1' : ''}`;
// Bodies are always objects: the server refuses a POST without one.
export const createNextYear = (c: string) => post(yearsPath(c), {});
export const createYear = (c: string, fiscalYearStart: string, fiscalYearEnd: string) =>
  post(yearsPath(c), { fiscalYearStart, fiscalYearEnd });
export const editYear = (c: string, year: string, fields: { label: string; fiscalYearStart: string; fiscalYearEnd: string }) =>
  put(`${yearsPath(c)}/${enc(year)}`, fields);
export const deleteYear = (c: string, year: string) => del(`${yearsPath(c)}/${enc(year)}`);
export const reopenYear = (c: string, closedKey: string, motif: string) => post(`${yearsPath(c)}/${enc(closedKey)}/reopen`, { motif });

/** What the log keeps of an entry: its date, label, state and lines [account, debit, credit]. */
export interface Projection {
  date?: string;
  label?: string;
  validee?: boolean;
  lignes?: [string, number, number][];
  [key: string]: unknown;
}

export type LogType = 'creation' | 'modification' | 'suppression' | 'reouverture';

export interface LogEntry {
  id: string;
  at: string;
  cle: string;
  type: LogType | string;
  cles?: string[];
  /** The entry as the user knows it ("la ligne du 15/03/2025 « EDF » (-84,20 €)"), while it exists. */
  libelle?: string;
  /** Same for each of `cles`, "" for one since deleted. */
  libelles?: string[];
  avant: Projection | null;
  apres: Projection | null;
  motif?: string;
  annulation?: string;
  auteur: string;
}

export interface LogAnswer {
  count: number;
  entries: LogEntry[];
}

export interface LogCheck {
  ok: boolean;
  alterees: string[];
  orphelines: string[];
  desenchainees: string[];
  tronque?: boolean;
  manquantes?: number;
  titre: string;
  detail: string;
}

export const logPath = (c: string) => `${company(c)}/log`;
export const verifyLog = (c: string) => get<{ check: LogCheck }>(`${company(c)}/log/verify`);

export interface UndoState {
  label: string | null;
  count: number;
  tooltip: string;
}

export const undoState = () => get<UndoState>('/api/undo');
export const undoLast = () => post<{ label: string; message: string }>('/api/undo', {});

export interface BalanceLine {
  account: string;
  lib: string;
  debit: number;
  credit: number;
  solde: number;
  count: number;
  sources: string[];
  classe: string;
}

export interface Balance {
  lines: BalanceLine[];
  totalDebit: number;
  totalCredit: number;
  balanced: boolean;
  countsBySource: Record<string, number>;
  exerciseId: string;
  /** The end's year. */
  year: number;
  start: string;
  end: string;
}

export interface ClassTotal {
  classe: string;
  debit: number;
  credit: number;
  solde: number;
}

export interface BalanceAnswer {
  balance: Balance;
  classes: Record<string, string>;
  /** Subtotals per class, computed by the server. */
  classTotals: ClassTotal[];
  /** Total debit minus total credit, rounded by the server. */
  ecart: number;
}

export interface LedgerLine {
  date: string;
  journal: string;
  ref: string;
  label: string;
  debit: number;
  credit: number;
  soldeCumule: number;
  lettre: string;
}

export interface AccountLedger {
  account: string;
  lib: string;
  lines: LedgerLine[];
  totalDebit: number;
  totalCredit: number;
  solde: number;
  lettrable: boolean;
  /** Indexes into `lines` of the entries left unlettered. */
  nonLettrees: number[];
  soldeNonLettre: number;
}

export interface LedgerAnswer {
  accounts: { num: string; lib: string }[];
  ledger: AccountLedger;
}

export const balancePath = (c: string) => `${company(c)}/balance`;
export const ledgerPath = (c: string, account: string) => `${company(c)}/ledger${account ? `?account=${enc(account)}` : ''}`;
export const exportPath = (c: string, file: 'journal.csv' | 'balance.csv', year?: string) =>
  `${company(c)}/exports/${file}${year ? `?year=${enc(year)}` : ''}`;

export type JournalCode = 'BQ' | 'OD';

export interface JournalLine {
  account: string;
  lib: string;
  debit: number;
  credit: number;
}

export interface JournalEntry {
  /** YYYY-MM-DD */
  date: string;
  journalCode: JournalCode;
  journal: string;
  /** BQ000001, OD000001… as in journal.csv. */
  number: string;
  label: string;
  /** The bank line's key, or the OD's id. */
  key: string;
  lines: JournalLine[];
  debit: number;
  credit: number;
}

export interface JournalAnswer {
  total: number;
  offset: number;
  entries: JournalEntry[];
  window: { id: string; start: string; end: string };
}

export interface JournalQuery {
  /** Fiscal year id; "" for the active one. */
  year: string;
  journal: JournalCode | '';
  q: string;
}

export function journalPath(c: string, query: JournalQuery, offset: number, limit: number): string {
  const p = new URLSearchParams();
  if (query.year) p.set('year', query.year);
  if (query.journal) p.set('journal', query.journal);
  if (query.q.trim()) p.set('q', query.q.trim());
  p.set('offset', String(offset));
  p.set('limit', String(limit));
  return `${company(c)}/journal?${p.toString()}`;
}

export const getJournal = (c: string, query: JournalQuery, offset: number, limit: number, signal?: AbortSignal) =>
  get<JournalAnswer>(journalPath(c, query, offset, limit), { signal });
