// Bank lines read page by page as the table scrolls: never the whole statement at once.
import { useEffect, useRef, useState } from 'react';
import { ApiError } from '../api';
import { getBankLines, type BankLine, type BankLineQuery, type BankLinesAnswer } from './api';

export const PAGE_SIZE = 200;

interface Loaded {
  queryKey: string;
  /** Query and state version the pages were read for. */
  generation: string;
  total: number;
  counts: BankLinesAnswer['counts'];
  pages: ReadonlyMap<number, BankLine[]>;
}

export interface PagedLines {
  /** null until the first page of this query has arrived. */
  total: number | null;
  counts: BankLinesAnswer['counts'] | null;
  lineAt(index: number): BankLine | undefined;
  error: ApiError | null;
  retry(): void;
}

/**
 * Keeps the pages that cover rows `first`..`last`. After a change of the books the visible pages are read
 * again together and swapped in at once, so the table never shows half old, half new rows.
 */
export function usePagedLines(companyId: string, query: BankLineQuery, version: number, first: number, last: number): PagedLines {
  const queryKey = JSON.stringify([companyId, query]);
  const generation = `${queryKey}#${version}`;
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [error, setError] = useState<ApiError | null>(null);
  const [attempt, setAttempt] = useState(0);
  const inFlight = useRef(new Set<string>());
  const current = useRef<{ generation: string; ctrl: AbortController } | null>(null);

  const firstPage = Math.floor(Math.max(0, first) / PAGE_SIZE);
  const lastPage = Math.floor(Math.max(0, last) / PAGE_SIZE);

  useEffect(() => () => current.current?.ctrl.abort(), []);

  useEffect(() => {
    if (current.current?.generation !== generation) {
      current.current?.ctrl.abort();
      current.current = { generation, ctrl: new AbortController() };
      inFlight.current.clear();
    }
    const { signal } = current.current.ctrl;
    const same = loaded?.generation === generation;
    const knownTotal = loaded && loaded.queryKey === queryKey ? loaded.total : null;
    const pages: number[] = [];
    for (let p = firstPage; p <= lastPage; p++) {
      if (knownTotal !== null && p > 0 && p * PAGE_SIZE >= knownTotal) break;
      if (!(same && loaded.pages.has(p))) pages.push(p);
    }
    if (pages.length === 0) return;

    const fail = (tag: string) => (err: unknown) => {
      if (signal.aborted) return;
      inFlight.current.delete(tag);
      setError(err instanceof ApiError ? err : new ApiError(0, 'ERREUR', String(err)));
    };
    const read = (p: number) => getBankLines(companyId, query, p * PAGE_SIZE, PAGE_SIZE, signal);

    if (!same) {
      if (inFlight.current.has('all')) return;
      inFlight.current.add('all');
      Promise.all(pages.map((p) => read(p).then((a) => [p, a] as const))).then((answers) => {
        if (signal.aborted) return;
        inFlight.current.delete('all');
        const last = answers[answers.length - 1][1];
        setLoaded({ queryKey, generation, total: last.total, counts: last.counts, pages: new Map(answers.map(([p, a]) => [p, a.lines])) });
        setError(null);
      }, fail('all'));
      return;
    }
    for (const p of pages) {
      const tag = String(p);
      if (inFlight.current.has(tag)) continue;
      inFlight.current.add(tag);
      read(p).then((a) => {
        if (signal.aborted) return;
        inFlight.current.delete(tag);
        setLoaded((l) =>
          l && l.generation === generation ? { ...l, total: a.total, counts: a.counts, pages: new Map(l.pages).set(p, a.lines) } : l,
        );
      }, fail(tag));
    }
    // companyId and query are part of the generation.
  }, [generation, firstPage, lastPage, loaded, attempt]);

  const shown = loaded && loaded.queryKey === queryKey ? loaded : null;
  return {
    total: shown?.total ?? null,
    counts: shown?.counts ?? null,
    lineAt: (i) => shown?.pages.get(Math.floor(i / PAGE_SIZE))?.[i % PAGE_SIZE],
    error,
    retry: () => {
      setError(null);
      setAttempt((n) => n + 1);
    },
  };
}
