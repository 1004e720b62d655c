import { describe, expect, it } from 'vitest';
import { formatAmount, formatDate, formatMoney, formatNumber } from './format';

const N = '\u202f';

describe('formatAmount', () => {
  it.each([
    [0, '0,00'],
    [-0, '0,00'],
    [-0.004, '0,00'],
    [1234.56, `1${N}234,56`],
    [-1234.56, `-1${N}234,56`],
    [1234567.891, `1${N}234${N}567,89`],
    [999.999, `1${N}000,00`],
    [0.1 + 0.2, '0,30'],
    [100, '100,00'],
    [-5, '-5,00'],
    [12345678901.5, `12${N}345${N}678${N}901,50`],
  ])('%s → %s', (x, expected) => {
    expect(formatAmount(x)).toBe(expected);
  });
});

describe('formatMoney', () => {
  it('puts a no-break space before the euro sign', () => {
    expect(formatMoney(-1500)).toBe(`-1${N}500,00\u00a0€`);
  });
});

describe('formatNumber', () => {
  it.each([
    [1234.5678, 0, `1${N}235`],
    [1234.5678, 3, `1${N}234,568`],
    [-0.4, 0, '0'],
    [Number.NaN, 2, '—'],
  ])('%s with %s decimals → %s', (x, d, expected) => {
    expect(formatNumber(x, d)).toBe(expected);
  });
});

describe('formatDate', () => {
  it.each([
    ['2025-03-05', '05/03/2025'],
    ['20250305', '05/03/2025'],
    ['2024-02-29', '29/02/2024'],
    ['2025-02-29', '2025-02-29'],
    ['2025-13-01', '2025-13-01'],
    ['2025-0305', '2025-0305'],
    ['05/03/2025', '05/03/2025'],
    ['', ''],
    ['2025-03-05T10:00:00', '2025-03-05T10:00:00'],
  ])('%s → %s', (input, expected) => {
    expect(formatDate(input)).toBe(expected);
  });
});
