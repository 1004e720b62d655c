// Answers and calls of the journal routes: bank lines, ODs, corrections, modification log.
import { del, get, post, postForm, put } from '../api';
import type { RuleProposal } from '../rules/api';

const enc = encodeURIComponent;
const company = (id: string) => `/api/companies/${enc(id)}`;

export interface EntryLine {
  account: string;
  /** Numbers once stored; typed text ("1 234,56") when sent. */
  debit: number | string;
  credit: number | string;
  label?: string;
  compAuxNum?: string;
  compAuxLib?: string;
  [key: string]: unknown;
}

export interface BankAccount {
  id: string;
  label: string;
  compte: string;
  bankName: string;
  accountNumber: string;
  isPrimary: boolean;
  lineCount: number;
}

export type BankLineState = 'brute' | 'pre-remplie' | 'comptabilisee';

export interface BankEntry {
  label: string;
  lines: EntryLine[];
  validated: unknown;
}

export interface BankLine {
  key: string;
  /** YYYYMMDD */
  date: string;
  name: string;
  memo: string;
  bankAccountId: string;
  bankCompte: string;
  amount: number;
  state: BankLineState;
  entry: BankEntry | null;
}

export interface BankLinesAnswer {
  total: number;
  offset: number;
  counts: Record<BankLineState, number>;
  lines: BankLine[];
}

export interface BankLineQuery {
  account: string;
  state: BankLineState | '';
  q: string;
  /** Fiscal year id, "all", or "" for the active one. */
  year: string;
}

export const bankAccountsPath = (c: string) => `${company(c)}/bank-accounts`;

export function bankLinesPath(c: string, query: BankLineQuery, offset: number, limit: number): string {
  const p = new URLSearchParams();
  if (query.account) p.set('account', query.account);
  if (query.state) p.set('state', query.state);
  if (query.q.trim()) p.set('q', query.q.trim());
  if (query.year) p.set('year', query.year);
  p.set('offset', String(offset));
  p.set('limit', String(limit));
  return `${company(c)}/bank-lines?${p.toString()}`;
}

export const getBankLines = (c: string, query: BankLineQuery, offset: number, limit: number, signal?: AbortSignal) =>
  get<BankLinesAnswer>(bankLinesPath(c, query, offset, limit), { signal });

/** Every line of a query, not only the rows drawn: what "select all" acts on. */
export async function getAllBankLines(c: string, query: BankLineQuery, signal?: AbortSignal): Promise<BankLine[]> {
  const out: BankLine[] = [];
  for (;;) {
    const a = await getBankLines(c, query, out.length, 2000, signal);
    out.push(...a.lines);
    if (a.lines.length === 0 || out.length >= a.total) return out;
  }
}

export const SPLIT_LOAN = '__SPLIT_LOAN__';

/** A choice made by hand may come back with the offer of a rule for the same counterpart. */
export const chooseCounterpart = (c: string, key: string, account: string) =>
  post<{ ruleProposal?: RuleProposal }>(`${company(c)}/bank-lines/account`, { key, account });
export const setBankEntry = (c: string, key: string, entry: { label: string; lines: EntryLine[] }) =>
  post(`${company(c)}/bank-lines/entry`, { key, entry });

export interface ValidationReport {
  validated: string[];
  refused: { key: string; code: string; title?: string; message: string; libelle?: string }[];
}

/**
 * A checked bank line is locked as a checked OD is: the screen does not offer to change its account or
 * lines and answers as the server does (same code, title and message).
 */
export const CHECKED_ENTRY_REFUSAL = {
  code: 'ECRITURE_CONTROLEE',
  title: 'Écriture contrôlée',
  message: 'Cette écriture est contrôlée : retirez le contrôle pour la modifier.',
} as const;

/** One key answers ok or a refusal; several answer a report. */
export const setBankValidation = (c: string, keys: string[], validated: boolean) =>
  post<{ report?: ValidationReport }>(`${company(c)}/bank-lines/validation`, { keys, validated });
export const regenerateEntry = (c: string, key: string) => post(`${company(c)}/bank-lines/regenerate`, { key });
export const deleteBankEntry = (c: string, key: string) => post(`${company(c)}/bank-lines/delete-entry`, { key });
export const removeStatementLine = (c: string, key: string) => post(`${company(c)}/bank-lines/remove`, { key });

export interface Od {
  id: string;
  /** YYYY-MM-DD */
  date: string;
  label: string;
  pieceRef: string;
  journal: string;
  lines: EntryLine[];
  validated: unknown;
  source?: string;
  meta?: Record<string, unknown>;
  /** Written by a module: only that module changes it. */
  module?: boolean;
  [key: string]: unknown;
}

export type OdFilter = 'all' | 'brouillons' | 'controlees' | 'exercice';

export interface OdsAnswer {
  ods: Od[];
  totalDebit: number;
  totalCredit: number;
}

export interface OdFields {
  date: string;
  label: string;
  pieceRef: string;
  journal: string;
  lines: EntryLine[];
}

export function odsPath(c: string, filter: OdFilter, q: string): string {
  const p = new URLSearchParams({ filter });
  if (q.trim()) p.set('q', q.trim());
  return `${company(c)}/ods?${p.toString()}`;
}

export const newOdTemplate = (c: string) => get<{ od: Od }>(`${company(c)}/ods/new`);
export const createOd = (c: string, fields: OdFields) => post<{ id: string }>(`${company(c)}/ods`, fields);
export const updateOd = (c: string, id: string, fields: OdFields) => put(`${company(c)}/ods/${enc(id)}`, fields);
export const deleteOd = (c: string, id: string) => del(`${company(c)}/ods/${enc(id)}`);
export const setOdValidation = (c: string, id: string, validated: boolean, confirmed = false) =>
  post(`${company(c)}/ods/${enc(id)}/validation`, confirmed ? { validated, confirmed } : { validated });
export const reverseOd = (c: string, id: string, date: string) => post<{ id: string }>(`${company(c)}/ods/${enc(id)}/reverse`, { date });

/** What the server read of an imported electronic invoice (the OD holds the rest). */
export interface ImportedInvoice {
  number: string;
  creditNote: boolean;
  sellerName: string;
  total: number;
  [key: string]: unknown;
}

/** The files an electronic invoice comes in: Factur-X XML, or a PDF carrying it. */
export const INVOICE_FILE = /\.(xml|pdf)$/i;

/** Sends a Factur-X invoice; the server writes a draft OD from it. */
export function importInvoice(c: string, file: File) {
  const form = new FormData();
  form.append('fichier', file, file.name);
  return postForm<{ id: string; invoice: ImportedInvoice }>(`${company(c)}/ods/facturx`, form);
}

export const CONFIRM_OUTSIDE_YEAR = 'CONFIRMATION_HORS_EXERCICE';

export const prepareCorrection = (c: string, key: string) => post<{ odId: string; reused: boolean }>(`${company(c)}/corrections`, { key });

/** What the log keeps of an entry: date, label, state and lines [account, debit, credit]. */
export interface LogProjection {
  date?: string;
  label?: string;
  validee?: boolean;
  lignes?: [string, number, number][];
  [key: string]: unknown;
}

export interface LogEntry {
  id: string;
  at: string;
  cle: string;
  type: string;
  avant: LogProjection | null;
  apres: LogProjection | null;
  motif?: string;
  annulation?: unknown;
  auteur: string;
}

export const logPath = (c: string, cle: string) => `${company(c)}/log?cle=${enc(cle)}`;
export const bankLogKey = (key: string) => `banque ${key}`;
export const odLogKey = (id: string) => `OD ${id}`;

/** The address that opens one OD on the OD screen. */
export const odHref = (id: string) => `#/od?id=${enc(id)}`;
