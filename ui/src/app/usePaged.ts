// A long list read page by page as it scrolls: never the whole list at once.
import { useEffect, useRef, useState } from 'react';
import { ApiError } from '../api';

export const PAGE_SIZE = 200;

export interface PageAnswer<T, X> {
  total: number;
  items: T[];
  /** What a page answers besides its items (counts, period…), kept from the latest one. */
  extra: X;
}

export type ReadPage<T, X> = (offset: number, limit: number, signal: AbortSignal) => Promise<PageAnswer<T, X>>;

interface Loaded<T, X> {
  queryKey: string;
  /** Query and state version the pages were read for. */
  generation: string;
  total: number;
  extra: X;
  pages: ReadonlyMap<number, T[]>;
}

export interface Paged<T, X> {
  /** null until the first page of this query has arrived. */
  total: number | null;
  extra: X | null;
  /** The pages read so far, by number (items pageSize×n onwards). */
  pages: ReadonlyMap<number, T[]>;
  itemAt(index: number): T | undefined;
  error: ApiError | null;
  retry(): void;
}

const NO_PAGES: ReadonlyMap<number, never[]> = new Map();

/**
 * Keeps the pages that cover items `first`..`last` of the list `queryKey` names (`read` must depend on
 * nothing else). After a change of the books the visible pages are read again together and swapped in at
 * once, so the list never shows half old, half new items.
 */
export function usePaged<T, X>(queryKey: string, version: number, first: number, last: number, read: ReadPage<T, X>): Paged<T, X> {
  const generation = `${queryKey}#${version}`;
  const [loaded, setLoaded] = useState<Loaded<T, X> | null>(null);
  const [error, setError] = useState<ApiError | null>(null);
  const [attempt, setAttempt] = useState(0);
  const inFlight = useRef(new Set<string>());
  const current = useRef<{ generation: string; ctrl: AbortController } | null>(null);
  const reader = useRef(read);
  reader.current = read;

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
    const readPage = (p: number) => reader.current(p * PAGE_SIZE, PAGE_SIZE, signal);

    if (!same) {
      if (inFlight.current.has('all')) return;
      inFlight.current.add('all');
      Promise.all(pages.map((p) => readPage(p).then((a) => [p, a] as const))).then((answers) => {
        if (signal.aborted) return;
        inFlight.current.delete('all');
        const last = answers[answers.length - 1][1];
        setLoaded({ queryKey, generation, total: last.total, extra: last.extra, pages: new Map(answers.map(([p, a]) => [p, a.items])) });
        setError(null);
      }, fail('all'));
      return;
    }
    for (const p of pages) {
      const tag = String(p);
      if (inFlight.current.has(tag)) continue;
      inFlight.current.add(tag);
      readPage(p).then((a) => {
        if (signal.aborted) return;
        inFlight.current.delete(tag);
        setLoaded((l) =>
          l && l.generation === generation ? { ...l, total: a.total, extra: a.extra, pages: new Map(l.pages).set(p, a.items) } : l,
        );
      }, fail(tag));
    }
    // The query is part of the generation.
  }, [generation, firstPage, lastPage, loaded, attempt]);

  const shown = loaded && loaded.queryKey === queryKey ? loaded : null;
  return {
    total: shown?.total ?? null,
    extra: shown?.extra ?? null,
    pages: shown?.pages ?? NO_PAGES,
    itemAt: (i) => shown?.pages.get(Math.floor(i / PAGE_SIZE))?.[i % PAGE_SIZE],
    error,
    retry: () => {
      setError(null);
      setAttempt((n) => n + 1);
    },
  };
}
