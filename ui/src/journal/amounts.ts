// Amounts as typed in the grids. The server reads what is sent; this only drives the running totals shown
// while typing, in whole cents so that sums of typed decimals do not drift.
import { formatAmount } from '../format';

/** Cents of a typed amount ("1 234,56", "1.234,56", "-3.5", "12,50 €"); blank is 0, unreadable is null. */
export function typedCents(typed: string): number | null {
  let t = typed.replace(/[\s\u00a0\u202f]/g, '').replace(/€$/, '').replace(/^−/, '-');
  if (t === '') return 0;
  if (t.includes(',')) t = t.replace(/\./g, '').replace(',', '.');
  if (!/^[-+]?(\d+(\.\d*)?|\.\d+)$/.test(t)) return null;
  return Math.round(Number(t) * 100);
}

export interface TypedTotals {
  debit: number;
  credit: number;
  /** Some amount could not be read: the totals leave it out. */
  unreadable: boolean;
}

/** Totals in cents; a negative amount counts on the other side, as the server stores it. */
export function typedTotals(lines: readonly { debit: string; credit: string }[]): TypedTotals {
  const t: TypedTotals = { debit: 0, credit: 0, unreadable: false };
  for (const l of lines) {
    const d = typedCents(l.debit);
    const c = typedCents(l.credit);
    if (d === null || c === null) t.unreadable = true;
    for (const [v, side] of [
      [d ?? 0, 'debit'],
      [c ?? 0, 'credit'],
    ] as const) {
      if (v >= 0) t[side] += v;
      else t[side === 'debit' ? 'credit' : 'debit'] -= v;
    }
  }
  return t;
}

export const centsText = (cents: number) => formatAmount(cents / 100);

/** A stored amount as the grid shows it for editing: blank for zero. */
export function editableAmount(value: unknown): string {
  if (typeof value === 'number') return value === 0 ? '' : formatAmount(value);
  if (typeof value === 'string') return value;
  return '';
}

/** Sum of stored line amounts, for the list columns (cents, then euros). */
export function storedTotals(lines: readonly { debit: unknown; credit: unknown }[]): { debit: number; credit: number } {
  let d = 0;
  let c = 0;
  for (const l of lines) {
    d += typeof l.debit === 'number' ? Math.round(l.debit * 100) : 0;
    c += typeof l.credit === 'number' ? Math.round(l.credit * 100) : 0;
  }
  return { debit: d / 100, credit: c / 100 };
}
