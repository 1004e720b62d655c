// The update offer: asked once when the application starts. Inside the desktop program its server checks
// the signed manifest (and keeps the 6-hour pace itself); in a browser the page reads version.json beside it.
// A check that fails says nothing.
import { get, post } from '../api';
import { readSettings, SETTINGS, writeSetting } from '../settings';
import { isShell } from '../shell';
import { compareVersions } from './version';

export const RUNNING_VERSION = __CORVANEL_VERSION__;
export const CHECK_INTERVAL_MS = 6 * 60 * 60 * 1000;
/** The address parameter a reload for a new version carries, so that no cache serves the old page. */
export const RELOAD_PARAM = 'v';

export interface Offer {
  version: string;
  /** The running version. */
  current: string;
  notes: string;
  major: boolean;
  /** The running version is older than the last migration step: updating over it is not offered. */
  blocked: boolean;
  inShell: boolean;
  /** Inside the program: whether its server can install this one. */
  installable: boolean;
}

/** What the desktop program's server answers. */
export interface UpdateAnswer {
  ok: true;
  courante?: string;
  controle?: boolean;
  disponible?: boolean;
  version?: string;
  notes?: string;
  majeure?: boolean;
  minFrom?: string;
  bloqueeMigration?: boolean;
  installable?: boolean;
  reportee?: boolean;
  erreur?: string;
}

export type InstallState = 'inactif' | 'verification' | 'telechargement' | 'installation' | 'termine' | 'erreur';

export interface InstallProgress {
  etat: InstallState;
  recu?: number;
  total?: number;
  pourcent?: number;
  message?: string;
}

/** Whether the last completed check (milliseconds, as stored) is old enough for another. */
export function checkDue(lastCheck: string | undefined, now: number): boolean {
  const last = Number(lastCheck);
  if (!lastCheck || !Number.isFinite(last)) return true;
  // A clock put back must not silence the checks until it catches up.
  return now - last >= CHECK_INTERVAL_MS || now < last;
}

const text = (v: unknown) => (typeof v === 'string' ? v : '');

/** version.json as an offer for the running version; null when it offers nothing new or the user put it off. */
export function offerFromVersionFile(data: unknown, current: string, dismissed: string | undefined): Offer | null {
  if (typeof data !== 'object' || data === null) return null;
  const d = data as Record<string, unknown>;
  const version = text(d.version).trim();
  if (!version || compareVersions(version, current) <= 0 || version === dismissed) return null;
  const minFrom = text(d.min_from).trim();
  return {
    version,
    current,
    notes: text(d.notes) || text(d.body),
    major: d.type === 'major',
    blocked: minFrom !== '' && compareVersions(current, minFrom) < 0,
    inShell: false,
    // The page's own server already runs the new version: reloading is the only way to catch up with it.
    installable: true,
  };
}

export function offerFromShellAnswer(a: UpdateAnswer, current: string): Offer | null {
  const version = text(a.version).trim();
  if (!a.disponible || a.reportee || !version) return null;
  const blocked = a.bloqueeMigration === true;
  return {
    version,
    current: text(a.courante) || current,
    notes: text(a.notes),
    major: a.majeure === true,
    blocked,
    inShell: true,
    installable: a.installable ?? !blocked,
  };
}

export async function checkForUpdate(force = false): Promise<Offer | null> {
  try {
    if (isShell()) return offerFromShellAnswer(await get<UpdateAnswer>(force ? '/api/update?force=1' : '/api/update'), RUNNING_VERSION);
    const settings = await readSettings();
    if (!force && !checkDue(settings[SETTINGS.updateLastCheck], Date.now())) return null;
    const res = await fetch(`/version.json?t=${Date.now()}`, { cache: 'no-store' });
    if (!res.ok) return null;
    const data: unknown = await res.json();
    if (typeof data !== 'object' || data === null || typeof (data as { version?: unknown }).version !== 'string') return null;
    await writeSetting(SETTINGS.updateLastCheck, String(Date.now())).catch(() => {});
    return offerFromVersionFile(data, RUNNING_VERSION, settings[SETTINGS.updateDismissed]);
  } catch {
    return null;
  }
}

let atStart: Promise<Offer | null> | null = null;

/** The check of this start of the page (one, however many times the frame mounts). */
export function checkOnceAtStart(): Promise<Offer | null> {
  dropReloadParam();
  atStart ??= checkForUpdate();
  return atStart;
}

/** The reload for a new version left its mark in the address; it has served its purpose. */
export function dropReloadParam(): void {
  const url = new URL(window.location.href);
  if (!url.searchParams.has(RELOAD_PARAM)) return;
  url.searchParams.delete(RELOAD_PARAM);
  history.replaceState(history.state, '', url.pathname + url.search + url.hash);
}

/** "Plus tard": this version is not offered again. */
export async function putOff(offer: Offer): Promise<void> {
  atStart = Promise.resolve(null);
  if (offer.inShell) await post('/api/update/dismiss', { version: offer.version });
  else await writeSetting(SETTINGS.updateDismissed, offer.version);
}

export function reloadForVersion(version: string): void {
  const url = new URL(window.location.href);
  url.searchParams.set(RELOAD_PARAM, version);
  window.location.replace(url.toString());
}

export const startInstall = () => post('/api/update/install');
export const readInstallProgress = () => get<{ ok: true } & InstallProgress>('/api/update/progress');

export const INSTALL_FAILED = 'Installation impossible.';

/**
 * What the install button says while the program installs; `failed` once it stopped on an error, `note` the
 * program's words once it is done (it then starts again by itself).
 */
export function progressView(p: InstallProgress): { text: string; finished: boolean; failed: string | null; note: string } {
  if (p.etat === 'erreur') return { text: 'Réessayer', finished: true, failed: p.message?.trim() || INSTALL_FAILED, note: '' };
  if (p.etat === 'termine') return { text: 'Installation…', finished: true, failed: null, note: p.message?.trim() ?? '' };
  if (p.etat === 'telechargement' && (p.total ?? 0) > 0) {
    const percent = p.pourcent ?? ((p.recu ?? 0) * 100) / (p.total as number);
    return { text: `${Math.min(100, Math.max(0, Math.floor(percent)))} %`, finished: false, failed: null, note: '' };
  }
  return { text: 'Installation…', finished: false, failed: null, note: '' };
}
