import { describe, expect, it } from 'vitest';
import type { BalanceLine } from './api';
import { formatParisDateTime, groupByClass, hashQuery } from './display';
import { rowWindow } from './windowedRows';

describe('formatParisDateTime', () => {
  it('shows Paris time whatever the machine zone, summer and winter', () => {
    expect(formatParisDateTime('2025-07-14T21:30:00.000Z')).toBe('14/07/2025 23:30');
    expect(formatParisDateTime('2025-12-31T23:15:00Z')).toBe('01/01/2026 00:15');
    expect(formatParisDateTime('2025-03-30T00:59:00Z')).toBe('30/03/2025 01:59');
    expect(formatParisDateTime('2025-03-30T01:00:00Z')).toBe('30/03/2025 03:00');
  });

  it('leaves what it cannot read as it is', () => {
    expect(formatParisDateTime('hier')).toBe('hier');
  });
});

const line = (account: string, debit: number, credit: number): BalanceLine => ({
  account,
  lib: account,
  debit,
  credit,
  solde: Math.round((debit - credit) * 100) / 100,
  count: 1,
  sources: ['od'],
  classe: account[0],
});

describe('groupByClass', () => {
  it('keeps the server order and takes each class subtotal from the server', () => {
    const totals = [
      { classe: '4', debit: 0.3, credit: 0.1, solde: 0.2 },
      { classe: '5', debit: 10, credit: 0, solde: 10 },
      { classe: '6', debit: 0.8, credit: 0, solde: 0.8 },
    ];
    const groups = groupByClass([line('401000', 0, 0.1), line('411000', 0.2, 0), line('445660', 0.1, 0), line('512000', 10, 0), line('606000', 0.7, 0), line('616000', 0.1, 0)], totals);
    expect(groups.map((g) => [g.classe, g.lines.map((l) => l.account)])).toEqual([
      ['4', ['401000', '411000', '445660']],
      ['5', ['512000']],
      ['6', ['606000', '616000']],
    ]);
    expect(groups[0].debit).toBe(0.3);
    expect(groups[2].solde).toBe(0.8);
  });
});

describe('hashQuery', () => {
  it('reads the account after the screen id', () => {
    expect(hashQuery('#/grand-livre?account=616000').get('account')).toBe('616000');
    expect(hashQuery('#/grand-livre').get('account')).toBeNull();
  });
});

describe('rowWindow', () => {
  it('covers the view with a margin and accounts for every row not rendered', () => {
    const w = rowWindow(5000, 27, 27 * 1000, 540, 10);
    expect(w.start).toBe(990);
    expect(w.end).toBe(1030);
    expect(w.before + (w.end - w.start) * 27 + w.after).toBe(5000 * 27);
  });

  it('stays inside the list at both ends and when it is short', () => {
    expect(rowWindow(3, 27, 0, 800)).toEqual({ start: 0, end: 3, before: 0, after: 0 });
    const bottom = rowWindow(100, 27, 1e6, 540);
    expect(bottom.end).toBe(100);
    expect(bottom.start).toBeLessThanOrEqual(80);
    expect(bottom.after).toBe(0);
    expect(rowWindow(0, 27, 0, 800)).toEqual({ start: 0, end: 0, before: 0, after: 0 });
  });
});
