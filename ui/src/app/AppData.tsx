// What the frame knows about the server and the books, shared with every screen.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { ApiError, get, type AppInfo, type Workspace } from '../api';
import { useStateEvents } from '../events';

export interface FiscalYear {
  id: string;
  label: string;
}

export interface AppData {
  app: AppInfo | null;
  workspace: Workspace | null;
  loading: boolean;
  /** Why the last load failed, until a load succeeds. */
  error: ApiError | null;
  companyId: string | null;
  setCompanyId(id: string): void;
  fiscalYears: FiscalYear[];
  fiscalYearId: string | null;
  setFiscalYearId(id: string): void;
  /** Last state version seen; screens reload their data when it changes. */
  stateVersion: number;
  reload(): void;
}

const AppDataContext = createContext<AppData | null>(null);

export function useAppData(): AppData {
  const ctx = useContext(AppDataContext);
  if (!ctx) throw new Error('useAppData() hors de <AppDataProvider>');
  return ctx;
}

function toApiError(err: unknown): ApiError {
  return err instanceof ApiError ? err : new ApiError(0, 'ERREUR', err instanceof Error ? err.message : String(err));
}

export function AppDataProvider({ children }: { children: ReactNode }) {
  const [app, setApp] = useState<AppInfo | null>(null);
  const [workspace, setWorkspace] = useState<Workspace | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<ApiError | null>(null);
  const [chosenCompany, setChosenCompany] = useState<string | null>(null);
  const [fiscalYearId, setFiscalYearId] = useState<string | null>(null);
  const [stateVersion, setStateVersion] = useState(0);
  const known = useRef(-1);
  const generation = useRef(0);

  const load = useCallback(async (withApp: boolean) => {
    const mine = ++generation.current;
    setLoading(true);
    try {
      const [a, w] = await Promise.all([withApp ? get<AppInfo>('/api/app') : Promise.resolve(null), get<Workspace>('/api/workspace')]);
      if (mine !== generation.current) return; // a newer load is under way
      if (a) setApp(a);
      setWorkspace(w);
      known.current = w.stateVersion;
      setStateVersion(w.stateVersion);
      setError(null);
    } catch (err) {
      if (mine === generation.current) setError(toApiError(err));
    } finally {
      if (mine === generation.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    void load(true);
  }, [load]);

  useStateEvents((version) => {
    // The stream announces the current version on every (re)connection; only a change is worth a reload.
    if (version !== known.current) void load(app === null);
  });

  const reload = useCallback(() => void load(true), [load]);

  const companies = workspace?.companies ?? [];
  const companyId =
    (chosenCompany && companies.some((c) => c.id === chosenCompany) && chosenCompany) ||
    (workspace && companies.some((c) => c.id === workspace.activeSessionId) && workspace.activeSessionId) ||
    companies[0]?.id ||
    null;

  const value = useMemo<AppData>(
    () => ({
      app,
      workspace,
      loading,
      error,
      companyId,
      setCompanyId: setChosenCompany,
      fiscalYears: [],
      fiscalYearId,
      setFiscalYearId,
      stateVersion,
      reload,
    }),
    [app, workspace, loading, error, companyId, fiscalYearId, stateVersion, reload],
  );

  return <AppDataContext.Provider value={value}>{children}</AppDataContext.Provider>;
}
