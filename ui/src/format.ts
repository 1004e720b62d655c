// French display of numbers and dates. Display only: the server computes every amount.

const NNBSP = '\u202f'; // thousands separator
const NBSP = '\u00a0'; // before the currency sign

function group(digits: string): string {
  return digits.replace(/\B(?=(\d{3})+(?!\d))/g, NNBSP);
}

export function formatNumber(x: number, decimals = 0): string {
  if (!Number.isFinite(x)) return '—';
  const d = Math.max(0, Math.min(10, Math.trunc(decimals)));
  const factor = 10 ** d;
  let rounded = Math.round(x * factor) / factor;
  if (rounded === 0) rounded = 0; // no "-0,00"
  const [int, frac] = Math.abs(rounded).toFixed(d).split('.');
  return (rounded < 0 ? '-' : '') + group(int) + (frac ? ',' + frac : '');
}

/** 1234.56 → "1 234,56" */
export function formatAmount(x: number): string {
  return formatNumber(x, 2);
}

/** 1234.56 → "1 234,56 €" */
export function formatMoney(x: number): string {
  return formatAmount(x) + NBSP + '€';
}

/** "2025-03-05" or "20250305" → "05/03/2025"; anything else is returned unchanged. */
export function formatDate(iso: string): string {
  const m = /^(\d{4})-?(\d{2})-?(\d{2})$/.exec(iso);
  if (!m || (iso.length === 10) !== iso.includes('-')) return iso;
  const [, y, mo, d] = m;
  const year = Number(y);
  const month = Number(mo);
  const day = Number(d);
  if (month < 1 || month > 12 || day < 1) return iso;
  const daysInMonth = new Date(Date.UTC(year, month, 0)).getUTCDate();
  if (day > daysInMonth) return iso;
  return `${d}/${mo}/${y}`;
}
