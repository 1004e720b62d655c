// Amounts as typed in the grids. The books read them (one reader, the server's): the running totals shown
// while typing are what a save would store, in whole cents so that sums of typed decimals do not drift.
import { useEffect, useState } from 'react';
import { post } from '../api';
import { formatAmount } from '../format';
import { useDebounced } from './useDebounced';

/** The books' reading of a typed amount: its value, or why it is refused. */
export type Reading = { value: number } | { message: string };

export async function readAmounts(texts: readonly string[]): Promise<Reading[]> {
  return (await post<{ amounts: Reading[] }>('/api/amounts/read', { texts })).amounts;
}

// Readings do not depend on the company or the books: once read, a text keeps its reading.
const readings = new Map<string, Reading>();

/** The reading of each text once the server has answered; undefined while it is being read. */
export function useAmountReadings(texts: readonly string[]): (text: string) => Reading | undefined {
  const [, setAnswered] = useState(0);
  const missing = [...new Set(texts.map((t) => t.trim()))].filter((t) => !readings.has(t));
  const settled = useDebounced(missing.join('\u0000'), 200);
  useEffect(() => {
    const ask = settled ? settled.split('\u0000').filter((t) => !readings.has(t)) : [];
    if (ask.length === 0) return;
    let live = true;
    readAmounts(ask)
      .then((got) => {
        ask.forEach((t, i) => readings.set(t, got[i]));
        if (live) setAnswered((n) => n + 1);
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [settled]);
  return (text) => readings.get(text.trim());
}

export interface TypedTotals {
  debit: number;
  credit: number;
  /** Some amount is still being read: the totals are not known yet. */
  pending: boolean;
  /** The books refuse some amount: the first refusal, as a save would say it. */
  refusal: string | null;
}

/** Totals in cents; a negative amount counts on the other side, as the server stores it. */
export function typedTotals(
  lines: readonly { debit: string; credit: string }[],
  read: (text: string) => Reading | undefined,
): TypedTotals {
  const t: TypedTotals = { debit: 0, credit: 0, pending: false, refusal: null };
  for (const l of lines) {
    for (const [typed, side] of [
      [l.debit, 'debit'],
      [l.credit, 'credit'],
    ] as const) {
      const r = read(typed);
      if (!r) {
        t.pending = true;
        continue;
      }
      if ('message' in r) {
        t.refusal ??= r.message;
        continue;
      }
      const v = Math.round(r.value * 100);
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
