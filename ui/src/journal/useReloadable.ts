import { useCallback, useEffect, useRef, useState } from 'react';
import { ApiError, get } from '../api';

export interface Reloadable<T> {
  data: T | null;
  error: ApiError | null;
  /** Reads again now; resolves once the new answer is shown. */
  refresh(): Promise<void>;
}

/**
 * Like useApiGet (reads again on each state version, another path starts blank), plus a refresh that an
 * action can wait for, so what it just wrote is on screen before it moves on.
 */
export function useReloadable<T>(path: string | null, version: number): Reloadable<T> {
  const [state, setState] = useState<{ path: string | null; data: T | null; error: ApiError | null }>({ path, data: null, error: null });
  const seq = useRef(0);
  const latest = useRef<Promise<void> | null>(null);

  const load = useCallback((p: string, signal?: AbortSignal) => {
    const mine = ++seq.current;
    const reading = (async () => {
      try {
        const data = await get<T>(p, { signal });
        if (mine === seq.current) setState({ path: p, data, error: null });
      } catch (err) {
        if (signal?.aborted || mine !== seq.current) return;
        const error = err instanceof ApiError ? err : new ApiError(0, 'ERREUR', String(err));
        setState((s) => ({ path: p, data: s.path === p ? s.data : null, error }));
      }
    })();
    latest.current = reading;
    return reading;
  }, []);

  useEffect(() => {
    if (!path) return;
    const ctrl = new AbortController();
    void load(path, ctrl.signal);
    return () => ctrl.abort();
  }, [path, version, load]);

  // A read started meanwhile (a change announced by the server) drops this one's answer: wait for it too,
  // or the caller would go on with the old answer still on screen.
  const refresh = useCallback(async () => {
    if (!path) return;
    let reading = load(path);
    await reading;
    while (latest.current && latest.current !== reading) {
      reading = latest.current;
      await reading;
    }
  }, [path, load]);

  if (state.path !== path) return { data: null, error: null, refresh };
  return { data: state.data, error: state.error, refresh };
}
