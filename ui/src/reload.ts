// After a new version is deployed, the old page asks for chunks that no longer exist: reload once to pick
// up the new build instead of leaving a broken screen.
import { isShell } from './shell';

const LAST_RELOAD_KEY = 'corvanel:rechargement';
export const RELOAD_DELAY_MS = 1500;
export const RELOAD_MIN_INTERVAL_MS = 60_000;

const CHUNK_ERROR =
  /Failed to fetch dynamically imported module|error loading dynamically imported module|Importing a module script failed|Unable to preload CSS|Loading (CSS )?chunk \S+ failed|'text\/html' is not a valid JavaScript MIME type/i;

export function isChunkLoadError(reason: unknown): boolean {
  const message = reason instanceof Error ? reason.message : typeof reason === 'string' ? reason : '';
  return CHUNK_ERROR.test(message);
}

export function reloadAllowed(now: number, lastReload: string | null): boolean {
  const last = Number(lastReload);
  return !lastReload || !Number.isFinite(last) || now - last >= RELOAD_MIN_INTERVAL_MS || now < last;
}

let pending = false;

/** Schedules the reload if none happened in the last minute; never inside the desktop shell. */
export function reloadForNewVersion(): void {
  if (pending || isShell()) return;
  let last: string | null = null;
  try {
    last = sessionStorage.getItem(LAST_RELOAD_KEY);
  } catch {
    // Storage can be blocked; reloading without the guard could loop, so give up.
    return;
  }
  if (!reloadAllowed(Date.now(), last)) return;
  pending = true;
  window.setTimeout(() => {
    try {
      sessionStorage.setItem(LAST_RELOAD_KEY, String(Date.now()));
      window.location.reload();
    } catch {
      pending = false;
    }
  }, RELOAD_DELAY_MS);
}

export function installChunkReload(): void {
  window.addEventListener('vite:preloadError', () => reloadForNewVersion());
  window.addEventListener('unhandledrejection', (e) => {
    if (isChunkLoadError(e.reason)) reloadForNewVersion();
  });
}
