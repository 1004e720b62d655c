// Calls of the statement routes: a file read and held on the server, the target dialog's live summary, the
// placement (which may first ask about FEC lines or validated entries), the OFX export.
import { del, post, postForm, saveExport, type RequestOptions } from '../api';
import type { BankAccount } from '../journal/api';

const enc = encodeURIComponent;
const statements = (c: string) => `/api/companies/${enc(c)}/statements`;

/** The files a statement is picked from. */
export const STATEMENT_ACCEPT = '.ofx,.OFX,.txt,.csv,.fec';

export interface AccountChoice {
  id: string;
  /** The bank display name. */
  name: string;
  compte: string;
  bankName: string;
  accountNumber: string;
  txCount: number;
}

export interface DuplicateHit {
  sessionId: string;
  societe: string;
  accountLabel: string;
  overlap: number;
  incoming: number;
}

export interface FirstAccountPrompt {
  compte: string;
  bankName: string;
  unknownBank: boolean;
  accountNumber: string;
  count: number;
  prefill: string;
  placeholder: string;
  /** The whole message, its three bullets included. */
  message: string;
}

/** A transaction block of the file that did not become a line. */
export interface UnreadLine {
  /** Line of the file where the block opens. */
  ligne: number;
  fitid: string;
  date: string;
  montant: string;
  libelle: string;
  /** Why, in French ("date impossible « 20250230 »"). */
  motif: string;
}

/** How the file was read: the lines not read and what the user must know (cut file, lines without FITID, bank status). */
export interface FileReport {
  blocs: number;
  lues: number;
  nonLues: UnreadLine[];
  avertissements: { code: string; message: string; lignes: number[] }[];
}

export interface ReadStatement {
  pendingId: string;
  fileName: string;
  count: number;
  /** "Fichier : {bank} · n° {account} · période {period} · {count} transaction{s}" */
  header: string;
  statement: { bankCode: string; bankName: string; accountNumber: string; periodStart: string; periodEnd: string };
  accounts: AccountChoice[];
  suggestion: { accountId: string; exact: boolean } | null;
  /** The active fiscal year, YYYYMMDD, when it has both dates. */
  fiscalYear: { start: string; end: string } | null;
  duplicate: DuplicateHit | null;
  denomination: string;
  /** Set when the company has no bank account yet. */
  firstAccount: FirstAccountPrompt | null;
  /** The ACCTIDs of a file holding several statements; empty for one. */
  statementAccounts: string[];
  lecture?: FileReport;
}

export type Strategy = 'add' | 'replace';
export type OverlapChoice = 'remplacer' | 'garder-fec' | 'tout-garder';

export interface Target {
  /** Empty: a new account. */
  accountId: string;
  strategy: Strategy;
  limit: boolean;
}

export interface TargetPreview {
  total: number;
  horsPeriode: number;
  nouvelles: number;
  dejaPresentes: number;
  ecrituresSupprimees: number;
  valideesSupprimees: number;
  header: string;
  /** The text after "À importer :". */
  summary: string;
  horsPeriodeText: string;
  replaceWarning: string;
}

/** Imported lines that fall in no fiscal year, and the year that would hold the first of them. */
export interface OutsideYears {
  count: number;
  du: string;
  au: string;
  message: string;
  exercice: { fiscalYearStart: string; fiscalYearEnd: string; label: string } | null;
}

export interface Placement {
  accountId: string;
  accountLabel: string;
  created: boolean;
  added: number;
  skipped: number;
  shifted: number;
  dropped: number;
  closedYearTitle: string;
  closedYearLines: string[];
  horsExercice?: OutsideYears | null;
  selectedAccountId: string;
  /** User rules whose pattern was cut by the work limit while the lines were categorised. */
  ruleIssues?: { ruleId: string; pattern: string; message: string }[];
  /** Lines of the file not read, and the reading's report. */
  unread?: number;
  lecture?: FileReport | null;
}

export interface OverlapQuestion {
  count: number;
  accountLabel: string;
  message: string;
}

export type ConfirmAnswer =
  | { outcome: 'placed'; result: Placement }
  | { outcome: 'overlap'; overlap: OverlapQuestion }
  | { outcome: 'confirm-removal'; removal: { validated: number; entries: number; message: string } };

export interface Confirmation extends Target {
  pendingId: string;
  /** A new account's label. */
  label?: string;
  firstAccount?: boolean;
  overlap?: OverlapChoice;
  removalConfirmed?: boolean;
}

export function readStatement(c: string, file: File, opts?: RequestOptions) {
  const form = new FormData();
  form.append('fichier', file, file.name);
  return postForm<ReadStatement>(statements(c), form, opts);
}

export const previewTarget = (c: string, pendingId: string, t: Target, opts?: RequestOptions) =>
  post<TargetPreview>(`${statements(c)}/preview`, { pendingId, ...t }, opts);

export const confirmImport = (c: string, body: Confirmation) => post<ConfirmAnswer>(`${statements(c)}/confirm`, body);

/** Forgets the file held on the server; nothing to report when it already expired. */
export const dropPending = (c: string, pendingId: string) => del(`${statements(c)}/${enc(pendingId)}`).catch(() => undefined);

export function exportOfxPath(c: string, accountId: string): string {
  return `${statements(c)}/export.ofx${accountId ? `?account=${enc(accountId)}` : ''}`;
}

/** Saves the OFX export (null when the user cancelled); a refusal ("Export OFX impossible") is thrown as an ApiError. */
export const saveOfxExport = (c: string, accountId: string) => saveExport(exportOfxPath(c, accountId), 'Export OFX impossible', 'releve.ofx');

/** A bank account of the bank screen, named as everywhere else (bank display name). */
export type NamedBankAccount = BankAccount & { name: string };

/** Renames a bank account (the name its tab shows). */
export const renameBankAccount = (c: string, accountId: string, name: string) =>
  post(`/api/companies/${enc(c)}/bank-accounts/${enc(accountId)}/rename`, { name });
