// The company identity as the form edits it (every value a string) and back to what the server takes.
import { formatDate } from '../format';
import type { Societe } from './api';

export const IDENTITY_FIELDS = [
  'formeJuridique',
  'regimeFiscal',
  'siren',
  'siret',
  'tvaIntra',
  'apeCode',
  'rcs',
  'adresse',
  'dateCreation',
  'dateCloture',
  'capital',
  'gerants',
] as const;
export type IdentityField = (typeof IDENTITY_FIELDS)[number];
export type IdentityValues = Record<IdentityField, string>;

export function identityValues(s: Societe): IdentityValues {
  const str = (v: unknown) => (typeof v === 'string' ? v : v == null ? '' : String(v));
  const out = {} as IdentityValues;
  for (const k of IDENTITY_FIELDS) out[k] = str(s[k]);
  out.dateCreation = formatDate(out.dateCreation);
  out.capital = typeof s.capital === 'number' ? String(s.capital).replace('.', ',') : str(s.capital);
  out.gerants = Array.isArray(s.gerants) ? s.gerants.filter((g): g is string => typeof g === 'string').join(', ') : '';
  return out;
}

/** "12/03/2019" (or already "2019-03-12") → "2019-03-12"; "" stays ""; null when no such day exists. */
export function isoFromFrenchDate(text: string): string | null {
  const t = text.trim();
  if (t === '') return '';
  const fr = /^(\d{1,2})[/.-](\d{1,2})[/.-](\d{4})$/.exec(t);
  const iso = /^(\d{4})-(\d{2})-(\d{2})$/.exec(t);
  if (!fr && !iso) return null;
  const [y, mo, d] = fr ? [fr[3], fr[2], fr[1]] : [iso![1], iso![2], iso![3]];
  const date = new Date(Date.UTC(Number(y), Number(mo) - 1, Number(d)));
  if (date.getUTCFullYear() !== Number(y) || date.getUTCMonth() !== Number(mo) - 1 || date.getUTCDate() !== Number(d)) return null;
  return `${y}-${mo.padStart(2, '0')}-${d.padStart(2, '0')}`;
}

/** What the server is sent for one field; null when the value cannot be sent as typed. */
export function identityPayload(key: IdentityField, value: string): unknown {
  if (key === 'gerants') return value.split(',').map((g) => g.trim()).filter(Boolean);
  if (key === 'capital') return value.trim() === '' ? 0 : value.trim(); // the server reads French numbers
  if (key === 'dateCreation') return isoFromFrenchDate(value);
  return value;
}
