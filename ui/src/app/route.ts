// The current screen lives in the address hash (#/id/…) so a reload keeps it and Back works.
import { useEffect, useSyncExternalStore } from 'react';
import { HOME_SCREEN, findScreen } from './screens';

export interface Route {
  screenId: string;
  /** Path segments after the screen id, for screens that show one item (#/id/a/b). */
  rest: string[];
}

export function parseHash(hash: string): Route {
  const path = hash.replace(/^#\/?/, '').split('?')[0];
  const segments = path
    .split('/')
    .filter(Boolean)
    .map((s) => {
      try {
        return decodeURIComponent(s);
      } catch {
        return s;
      }
    });
  const [first, ...rest] = segments;
  if (!first || !findScreen(first)) return { screenId: HOME_SCREEN, rest: [] };
  return { screenId: first, rest };
}

export function screenHref(id: string, ...rest: string[]): string {
  return '#/' + [id, ...rest].map(encodeURIComponent).join('/');
}

function subscribe(listener: () => void) {
  window.addEventListener('hashchange', listener);
  return () => window.removeEventListener('hashchange', listener);
}

export function useRoute(): Route {
  const hash = useSyncExternalStore(subscribe, () => window.location.hash, () => '');
  const route = parseHash(hash);
  const canonical = screenHref(route.screenId, ...route.rest);
  useEffect(() => {
    // An unknown or empty address becomes the home screen without adding a history entry. The address is read
    // again here: it may have moved on since this render, and a newer navigation must not be undone.
    const now = window.location.hash;
    const parsed = parseHash(now);
    const wanted = screenHref(parsed.screenId, ...parsed.rest);
    if (now !== wanted && !now.startsWith(wanted + '?')) {
      history.replaceState(history.state, '', wanted);
    }
  }, [hash, canonical]);
  return route;
}
