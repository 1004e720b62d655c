// What the frame knows about the server and the books, shared with every screen.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { ApiError, get, type AppInfo, type CapabilityMap, type CompanySummary, type Exercise, type Workspace } from '../api';
import { activateCompany, setActiveYear } from '../companies/api';
import { useStateEvents } from '../events';
import { useDialogs } from '../ui/Dialog';

export type FiscalYear = Exercise;

export interface AppData {
  app: AppInfo | null;
  workspace: Workspace | null;
  loading: boolean;
  /** Why the last load failed, until a load succeeds. */
  error: ApiError | null;
  /** The active company; null when there is none. */
  companyId: string | null;
  company: CompanySummary | null;
  /** Makes another company active on the server; a refusal is shown, not thrown. */
  setCompanyId(id: string): Promise<void>;
  fiscalYears: FiscalYear[];
  fiscalYearId: string | null;
  setFiscalYearId(id: string): Promise<void>;
  /** Effective switches of the active company. */
  capabilities: CapabilityMap;
  /** Last state version seen; screens reload their data when it changes. */
  stateVersion: number;
  /** Loads the workspace again; resolves once what the server holds now is shown. */
  reload(): Promise<void>;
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

const NO_CAPABILITIES: CapabilityMap = {};

export function AppDataProvider({ children }: { children: ReactNode }) {
  const dialogs = useDialogs();
  const [app, setApp] = useState<AppInfo | null>(null);
  const [workspace, setWorkspace] = useState<Workspace | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<ApiError | null>(null);
  const [stateVersion, setStateVersion] = useState(0);
  const known = useRef(-1);
  const generation = useRef(0);
  const latestLoad = useRef<Promise<void>>(Promise.resolve());

  const load = useCallback((withApp: boolean) => {
    const mine = ++generation.current;
    const run = async () => {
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
    };
    const p = run();
    latestLoad.current = p;
    return p;
  }, []);

  // Waits for the newest load, including one started while waiting.
  const settled = useCallback(async () => {
    let p: Promise<void>;
    do {
      p = latestLoad.current;
      await p;
    } while (p !== latestLoad.current);
  }, []);

  useEffect(() => {
    void load(true);
  }, [load]);

  useStateEvents((version) => {
    // The stream announces the current version on every (re)connection; only a change is worth a reload.
    if (version !== known.current) void load(app === null);
  });

  const reload = useCallback(async () => {
    void load(true);
    await settled();
  }, [load, settled]);

  const companies = workspace?.companies ?? [];
  const companyId =
    (workspace && companies.some((c) => c.id === workspace.activeSessionId) && workspace.activeSessionId) || companies[0]?.id || null;
  const company = companies.find((c) => c.id === companyId) ?? null;

  const setCompanyId = useCallback(
    async (id: string) => {
      try {
        await activateCompany(id);
        void load(false);
        await settled();
      } catch (err) {
        await dialogs.showRefusal(err);
      }
    },
    [dialogs, load, settled],
  );

  const setFiscalYearId = useCallback(
    async (id: string) => {
      if (!companyId) return;
      try {
        await setActiveYear(companyId, id);
        void load(false);
        await settled();
      } catch (err) {
        await dialogs.showRefusal(err);
      }
    },
    [dialogs, load, settled, companyId],
  );

  const value = useMemo<AppData>(
    () => ({
      app,
      workspace,
      loading,
      error,
      companyId,
      company,
      setCompanyId,
      fiscalYears: workspace?.exercises ?? [],
      fiscalYearId: workspace?.activeExerciseId ?? null,
      setFiscalYearId,
      capabilities: workspace?.capabilities ?? NO_CAPABILITIES,
      stateVersion,
      reload,
    }),
    [app, workspace, loading, error, companyId, company, setCompanyId, setFiscalYearId, stateVersion, reload],
  );

  return <AppDataContext.Provider value={value}>{children}</AppDataContext.Provider>;
}
