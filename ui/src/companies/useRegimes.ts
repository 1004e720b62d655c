import { useCallback, useEffect, useState } from 'react';
import { ApiError } from '../api';
import { loadRegimes, type RegimeCatalogue } from './api';

export function useRegimes(): { catalogue: RegimeCatalogue | null; error: ApiError | null; retry: () => void } {
  const [catalogue, setCatalogue] = useState<RegimeCatalogue | null>(null);
  const [error, setError] = useState<ApiError | null>(null);
  const [attempt, setAttempt] = useState(0);

  useEffect(() => {
    let live = true;
    loadRegimes().then(
      (c) => live && (setCatalogue(c), setError(null)),
      (err: unknown) => live && setError(err instanceof ApiError ? err : new ApiError(0, 'ERREUR', String(err))),
    );
    return () => {
      live = false;
    };
  }, [attempt]);

  const retry = useCallback(() => setAttempt((n) => n + 1), []);
  return { catalogue, error, retry };
}
