// Bank lines read page by page as the table scrolls.
import type { ApiError } from '../api';
import { usePaged } from '../app/usePaged';
import { getBankLines, type BankLine, type BankLineQuery, type BankLinesAnswer } from './api';

export { PAGE_SIZE } from '../app/usePaged';

export interface PagedLines {
  /** null until the first page of this query has arrived. */
  total: number | null;
  counts: BankLinesAnswer['counts'] | null;
  lineAt(index: number): BankLine | undefined;
  error: ApiError | null;
  retry(): void;
}

export function usePagedLines(companyId: string, query: BankLineQuery, version: number, first: number, last: number): PagedLines {
  const paged = usePaged(JSON.stringify([companyId, query]), version, first, last, (offset, limit, signal) =>
    getBankLines(companyId, query, offset, limit, signal).then((a) => ({ total: a.total, items: a.lines, extra: a.counts })),
  );
  return { total: paged.total, counts: paged.extra, lineAt: paged.itemAt, error: paged.error, retry: paged.retry };
}
