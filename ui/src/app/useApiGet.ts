import { useEffect, useState } from 'react';
import { ApiError, get } from '../api';

export interface ApiGet<T> {
  data: T | null;
  error: ApiError | null;
}

/**
 * Reads `path` (nothing while null) and again whenever `version` changes. The last answer stays shown
 * during a reload of the same path; another path starts blank so one company never shows another's data.
 */
export function useApiGet<T>(path: string | null, version: number): ApiGet<T> {
  const [state, setState] = useState<{ path: string | null; data: T | null; error: ApiError | null }>({
    path,
    data: null,
    error: null,
  });

  useEffect(() => {
    if (!path) return;
    const ctrl = new AbortController();
    get<T>(path, { signal: ctrl.signal }).then(
      (data) => setState({ path, data, error: null }),
      (err: unknown) => {
        if (ctrl.signal.aborted) return;
        const error = err instanceof ApiError ? err : new ApiError(0, 'ERREUR', String(err));
        setState((s) => ({ path, data: s.path === path ? s.data : null, error }));
      },
    );
    return () => ctrl.abort();
  }, [path, version]);

  if (state.path !== path) return { data: null, error: null };
  return { data: state.data, error: state.error };
}
