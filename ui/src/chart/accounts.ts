// The chart of accounts as the pickers use it: loaded once per company and state, searched as typed.
import { useMemo } from 'react';
import { useApiGet } from '../app/useApiGet';
import { accountFilter, foldText } from './search';
import { chartPath } from '../companies/api';

export interface AccountOption {
  num: string;
  lib: string;
}

export interface AccountIndex {
  byNum: ReadonlyMap<string, AccountOption>;
  /** Every match of a query: the exact number first, then numbers starting with it, then labels. */
  search(query: string): readonly AccountOption[];
}

export function buildAccountIndex(accounts: readonly AccountOption[]): AccountIndex {
  const filter = accountFilter(accounts);
  const byNum = new Map(accounts.map((a) => [a.num, a]));
  return {
    byNum,
    search(query) {
      const q = query.trim();
      const found = filter(q);
      if (!q) return found;
      const word = foldText(q).split(/\s+/)[0] ?? '';
      const rank = (a: AccountOption) => (a.num === q ? 0 : a.num.startsWith(word) ? 1 : 2);
      // A stable sort keeps the chart's order inside each rank.
      return [...found].sort((a, b) => rank(a) - rank(b));
    },
  };
}

/** The company's chart, rebuilt only when its accounts really change (not on every state version). */
export function useAccountIndex(companyId: string | null, stateVersion: number): AccountIndex | null {
  const { data } = useApiGet<{ accounts: AccountOption[] }>(companyId ? chartPath(companyId) : null, stateVersion);
  const accounts = data?.accounts;
  const signature = accounts ? accounts.map((a) => `${a.num}\u0001${a.lib}`).join('\u0002') : null;
  // The signature stands for the accounts: a reload with the same chart keeps the index (and memoised rows).
  return useMemo(() => (accounts ? buildAccountIndex(accounts) : null), [signature]);
}

export function accountText(index: AccountIndex | null, num: string): string {
  if (!num) return '';
  const a = index?.byNum.get(num);
  return a ? `${a.num} ${a.lib}` : num;
}
