// Calls of the FEC routes: a file read and planned on the server (held until confirmed or dropped), the
// import lots, the balance-sheet takeover proposal and the year's FEC file.
import { del, get, post, postForm, saveExport, type RequestOptions } from '../api';

const enc = encodeURIComponent;
const fec = (c: string) => `/api/companies/${enc(c)}/fec`;

/** The files a FEC is picked from. */
export const FEC_ACCEPT = '.txt,.csv,.fec';

export interface FecAlert {
  /** Already begins with "⚠ ". */
  text: string;
  detail?: string;
  lines?: string[];
}

export interface FecBalanceAccount {
  account: string;
  lib: string;
  debit: number;
  credit: number;
  solde: number;
}

export interface FecBalanceClass {
  classe: string;
  label: string;
  comptes: FecBalanceAccount[];
  debit: number;
  credit: number;
  solde: number;
}

export interface FecBalance {
  nbComptes: number;
  classes: FecBalanceClass[];
  debit: number;
  credit: number;
  solde: number;
}

export interface FecRefusal {
  code: string;
  title: string;
  message: string;
}

/** The lines of the file not read (each "Ligne {n} : {raison}") and the entries left out for them. */
export interface FecUnread {
  nb: number;
  /** Empty when every line was read. */
  titre: string;
  lignes: string[];
  nbEcritures: number;
  ecritures: string[];
}

export interface FecPreview {
  pendingId: string;
  title: string;
  subtitle: string;
  summary: string[];
  /** "Journaux : …", or empty. */
  journaux: string;
  rejets: string[];
  nonLues: FecUnread;
  collision: string | null;
  alerts: FecAlert[];
  balance: FecBalance;
  /** Opening amounts would add to the ones already there. */
  doubleOpening: boolean;
  fecImportId: string;
  /** Set when the import cannot go through (a closed year); the preview is still shown. */
  refusal: FecRefusal | null;
}

export interface FecImported {
  undoLabel: string;
  selectedAccountId: string;
  fecImportId: string;
  nbEcritures: number;
  nbOpsBancaires: number;
  nbOds: number;
  nbAnComptes: number;
  /** Entries of the file not imported (unbalanced, or missing a line not read). */
  nbRejets: number;
  nonLues: FecUnread;
}

export type FecConfirmAnswer = { outcome: 'confirm-double-opening'; message: string } | { outcome: 'imported'; result: FecImported };

export interface FecLot {
  fecImportId: string;
  nbOpsBancaires: number;
  nbOds: number;
  label: string;
}

export interface FecTakeover {
  /** The file held on the server until the takeover is applied. */
  pendingId: string;
  nbLignes: number;
  nbEcritures: number;
  dateMin: string;
  dateMax: string;
  resultat: number;
  capital: number;
  bilanOuverture: Record<string, number | string>;
  biens: unknown[];
  immobilisationsLiees: unknown[];
  prets: unknown[];
  titres: unknown[];
  associes: { account: string; name: string; solde: number }[];
  soldesComptesOuverture: Record<string, number>;
  /** The accounts applying opens: the detailed openings plus the accounts the asset, loan and securities records describe. */
  nbComptesOuverture: number;
  /** The year the takeover opens: an existing one (id), or one to create. */
  exerciceCible: { id: string | null; label: string; start: string; end: string; cree: boolean };
  nonMappes: { account: string; lib: string; solde: number }[];
  /** The lines of the file not read: their amounts are in none of the figures above. */
  nonLues?: FecUnread;
}

/** The parts of a takeover; a part set to false is left out. */
export type FecTakeoverPart = 'ouverture' | 'exercice' | 'biens' | 'immobilisations' | 'prets' | 'titres' | 'associes';
export type FecTakeoverParts = Record<FecTakeoverPart, boolean>;

export interface FecTakeoverApplied {
  undoLabel: string;
  /** "✓ Reprise FEC appliquée (…)", then what was done; refused items on lines of their own. */
  message: string;
  report: Record<string, unknown>;
}

export type FecEncoding = 'utf-8' | 'iso-8859-15';

const form = (file: File) => {
  const f = new FormData();
  f.append('fichier', file, file.name);
  return f;
};

export const readFec = (c: string, file: File, opts?: RequestOptions) => postForm<FecPreview>(fec(c), form(file), opts);

export const confirmFec = (c: string, pendingId: string, confirmDoubleOpening = false) =>
  post<FecConfirmAnswer>(`${fec(c)}/confirm`, { pendingId, confirmDoubleOpening });

/** Forgets the file held on the server; nothing to report when it already expired. */
export const dropFec = (c: string, pendingId: string) => del(`${fec(c)}/pending/${enc(pendingId)}`).catch(() => undefined);

export const fecLotsPath = (c: string) => `${fec(c)}/lots`;
export const getFecLots = (c: string) => get<{ lots: FecLot[] }>(fecLotsPath(c));
export const removeFecLot = (c: string, lot: string) => del(`${fec(c)}/lots/${enc(lot)}`);

export const fecTakeover = (c: string, file: File, opts?: RequestOptions) => postForm<FecTakeover>(`${fec(c)}/takeover`, form(file), opts);

export const applyFecTakeover = (c: string, pendingId: string, parties: FecTakeoverParts) =>
  post<FecTakeoverApplied>(`${fec(c)}/takeover/apply`, { pendingId, parties });

export function fecExportPath(c: string, year: string, encoding: FecEncoding, withoutOpening: boolean): string {
  const q = new URLSearchParams({ year, encoding });
  if (withoutOpening) q.set('sansOuverture', '1');
  return `/api/companies/${enc(c)}/exports/fec?${q.toString()}`;
}

/** Saves the year's FEC (null when the user cancelled); a refusal ("Export FEC impossible", or the unbalanced-opening question) is thrown. */
export const saveFecExport = (c: string, year: string, encoding: FecEncoding, withoutOpening = false) =>
  saveExport(fecExportPath(c, year, encoding, withoutOpening), 'Export FEC impossible', 'FEC.txt');

export const UNBALANCED_OPENING = 'OUVERTURE_DESEQUILIBREE';
export const FEC_DETECTED = 'FEC_DETECTE';
