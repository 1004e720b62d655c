// Client for the local server's JSON API. Every answer is {ok: true, …} or {ok: false, code, message, entries}.
import { SHELL_COMMANDS, shellBridge, shellErrorText } from './shell';

/** One line of detail attached to a refusal; its shape depends on the service. */
export type ApiEntry = string | { message?: string; libelle?: string; [key: string]: unknown };

export class ApiError extends Error {
  readonly status: number;
  readonly code: string;
  readonly entries: ApiEntry[];
  readonly title?: string;

  constructor(status: number, code: string, message: string, entries: ApiEntry[] = [], title?: string) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
    this.code = code;
    this.entries = entries;
    this.title = title;
  }
}

export const UNREACHABLE = 'SERVEUR_INJOIGNABLE';
export const UNREADABLE = 'REPONSE_ILLISIBLE';
export const ACCESS_DENIED = 'ACCES_REFUSE';

export function isAccessDenied(err: unknown): boolean {
  return err instanceof ApiError && err.status === 401 && err.code === ACCESS_DENIED;
}

export function entryText(entry: ApiEntry): string {
  if (typeof entry === 'string') return entry;
  if (typeof entry.message === 'string') return entry.message;
  if (typeof entry.libelle === 'string') return entry.libelle;
  return JSON.stringify(entry);
}

// A missing or stale session cookie can hit any request; the page root shows one card for all of them.
type AccessDeniedListener = (err: ApiError) => void;
const accessDeniedListeners = new Set<AccessDeniedListener>();
let deniedAlready: ApiError | null = null;

/** A denial that happened before anyone listened (the page's first requests). */
export function accessDeniedSoFar(): ApiError | null {
  return deniedAlready;
}

export function onAccessDenied(listener: AccessDeniedListener): () => void {
  accessDeniedListeners.add(listener);
  return () => accessDeniedListeners.delete(listener);
}

export interface RequestOptions {
  signal?: AbortSignal;
}

async function request<T>(method: string, path: string, body: unknown, opts: RequestOptions = {}): Promise<T> {
  const headers: Record<string, string> = { Accept: 'application/json' };
  // The server only accepts changes announced as JSON.
  if (method !== 'GET') headers['Content-Type'] = 'application/json';
  return send<T>(path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) }, opts);
}

async function send<T>(path: string, init: RequestInit, opts: RequestOptions): Promise<T> {
  let res: Response;
  try {
    res = await fetch(path, { ...init, credentials: 'same-origin', signal: opts.signal });
  } catch (err) {
    if (opts.signal?.aborted) throw err;
    throw new ApiError(0, UNREACHABLE, 'Le serveur de corvanel ne répond pas.');
  }
  let data: unknown;
  try {
    data = await res.json();
  } catch (err) {
    if (opts.signal?.aborted) throw err;
    throw new ApiError(res.status, UNREADABLE, 'Réponse illisible du serveur.');
  }
  if (typeof data !== 'object' || data === null) {
    throw new ApiError(res.status, UNREADABLE, 'Réponse illisible du serveur.');
  }
  const obj = data as Record<string, unknown>;
  if (!res.ok || obj.ok !== true) {
    const err = new ApiError(
      res.status,
      typeof obj.code === 'string' ? obj.code : 'ERREUR',
      typeof obj.message === 'string' && obj.message !== '' ? obj.message : `Le serveur a refusé la demande (${res.status}).`,
      Array.isArray(obj.entries) ? (obj.entries as ApiEntry[]) : [],
      typeof obj.title === 'string' ? obj.title : undefined,
    );
    if (isAccessDenied(err)) {
      deniedAlready = err;
      accessDeniedListeners.forEach((l) => l(err));
    }
    throw err;
  }
  return data as T;
}

export const get = <T>(path: string, opts?: RequestOptions) => request<T>('GET', path, undefined, opts);
export const put = <T>(path: string, body?: unknown, opts?: RequestOptions) => request<T>('PUT', path, body, opts);
export const post = <T>(path: string, body?: unknown, opts?: RequestOptions) => request<T>('POST', path, body, opts);
export const del = <T>(path: string, opts?: RequestOptions) => request<T>('DELETE', path, undefined, opts);
/** A file upload: the browser writes the multipart boundary itself, so no Content-Type is set here. */
export const postForm = <T>(path: string, form: FormData, opts: RequestOptions = {}) =>
  send<T>(path, { method: 'POST', headers: { Accept: 'application/json' }, body: form }, opts);

// Shapes of the answers used by the frame.
export interface AppInfo {
  ok: true;
  product: string;
  version: string;
  bundleId: string;
  dataDir: string;
  stateVersion: number;
}

export interface CompanySummary {
  id: string;
  denomination: string;
  regimeId: string;
  regimeLabel: string;
  formeJuridique: string;
}

export interface Exercise {
  id: string;
  label: string;
  fiscalYearStart: string;
  fiscalYearEnd: string;
}

/** The switches of a company, by name (immo, tva, gestionLocative…). */
export type CapabilityMap = Record<string, boolean>;

export interface Workspace {
  ok: true;
  schemaVersion: number;
  activeSessionId: string;
  companies: CompanySummary[];
  /** Of the active company. */
  exercises: Exercise[];
  activeExerciseId: string | null;
  /** Effective switches of the active company; empty without one. */
  capabilities: CapabilityMap;
  stateVersion: number;
  /** Why the last save failed, in French; empty when it worked. */
  saveError: string;
}

/** The file name the server gives in Content-Disposition. */
export function fileNameOf(disposition: string | null, fallback: string): string {
  const m = /filename="([^"]+)"/.exec(disposition ?? '');
  return m ? m[1] : fallback;
}

// The server's answer to a file request, once it is known to be the file and not a refusal.
async function openFile(path: string, refusedTitle: string): Promise<Response> {
  let res: Response;
  try {
    res = await fetch(path, { credentials: 'same-origin' });
  } catch {
    throw new ApiError(0, UNREACHABLE, 'Le serveur de corvanel ne répond pas.');
  }
  const disposition = res.headers.get('Content-Disposition');
  if (!res.ok || !disposition) {
    let body: Record<string, unknown> = {};
    try {
      body = (await res.json()) as Record<string, unknown>;
    } catch {
      /* the status says enough */
    }
    throw new ApiError(
      res.status,
      typeof body.code === 'string' ? body.code : 'ERREUR',
      typeof body.message === 'string' ? body.message : `Le serveur a refusé la demande (${res.status}).`,
      [],
      typeof body.title === 'string' ? body.title : refusedTitle,
    );
  }
  return res;
}

/**
 * Fetches a file the server writes (an export). A refusal comes back as JSON without a download name and is
 * thrown as an ApiError titled `refusedTitle` unless the server names its own title.
 */
export async function fetchFile(path: string, refusedTitle: string, fallbackName: string): Promise<{ blob: Blob; name: string }> {
  const res = await openFile(path, refusedTitle);
  return { blob: await res.blob(), name: fileNameOf(res.headers.get('Content-Disposition'), fallbackName) };
}

/** Hands a file to the browser as a download. */
export function saveFile(blob: Blob, name: string) {
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  // The download has its own copy once started.
  window.setTimeout(() => URL.revokeObjectURL(url), 10_000);
}

// Told where the desktop program wrote an export, to confirm it.
type FileSavedListener = (path: string) => void;
const fileSavedListeners = new Set<FileSavedListener>();

export function onFileSaved(listener: FileSavedListener): () => void {
  fileSavedListeners.add(listener);
  return () => fileSavedListeners.delete(listener);
}

export const FILE_NOT_SAVED = 'ENREGISTREMENT_IMPOSSIBLE';

/**
 * Saves the file the server writes at `path` (every export button goes through here). In a browser it is a
 * download. In the desktop program the user picks the place in the system's save dialog and the program
 * writes the file there itself. Resolves with the file's name or path, or null when the user cancelled.
 * A refusal of the server, or a file the program could not write, is thrown as an ApiError titled
 * `refusedTitle`.
 */
export async function saveExport(path: string, refusedTitle: string, fallbackName: string): Promise<string | null> {
  const shell = shellBridge();
  if (!shell) {
    const { blob, name } = await fetchFile(path, refusedTitle, fallbackName);
    saveFile(blob, name);
    return name;
  }
  // Asked first for the server's name and its refusals (which may be a question to the user), before any dialog;
  // the program then fetches the file itself, so the body is not read here.
  // `essai=1`: this look is not the save itself (a backup is counted only when the program fetches the file).
  const res = await openFile(`${path}${path.includes('?') ? '&' : '?'}essai=1`, refusedTitle);
  const name = fileNameOf(res.headers.get('Content-Disposition'), fallbackName);
  void res.body?.cancel().catch(() => {});
  const shellStep = async <T>(step: () => Promise<T>): Promise<T> => {
    try {
      return await step();
    } catch (err) {
      throw new ApiError(0, FILE_NOT_SAVED, shellErrorText(err) || "Le fichier n'a pas pu être enregistré.", [], refusedTitle);
    }
  };
  const chosen = await shellStep(() => shell.invoke(SHELL_COMMANDS.chooseFile, { nom: name }));
  if (typeof chosen !== 'string' || chosen === '') return null;
  await shellStep(() => shell.invoke(SHELL_COMMANDS.allowExportFile, { path: chosen }));
  await shellStep(() => shell.invoke(SHELL_COMMANDS.writeFile, { chemin: chosen, url: path }));
  fileSavedListeners.forEach((l) => l(chosen));
  return chosen;
}
