// How the buildings screen reads what is typed and shows what the server computed.
import { ApiError } from '../api';
import { formatDate, formatNumber } from '../format';
import { readAmounts } from '../journal/amounts';
import type { AssetItem, Component, ComponentConformity, Conformity, ReferenceRange, ScheduleRow, ScheduleSummary } from './api';

/**
 * A share in percent or a number of years as typed ("12,5", "40"): its value, null when unreadable, 0 when
 * blank. Amounts are not read here but by the books' reader (readMoney).
 */
export function readNumber(text: string): number | null {
  const t = text.replace(/[\s\u00a0\u202f]/g, '').replace(',', '.');
  if (t === '') return 0;
  if (!/^-?(\d+(\.\d*)?|\.\d+)$/.test(t)) return null;
  const v = Number(t);
  return Number.isFinite(v) ? v : null;
}

/** A fraction shown as the percent typed for it: 0.6 → "60", 0.125 → "12,5". */
export function percentText(fraction: number | undefined): string {
  if (typeof fraction !== 'number' || !Number.isFinite(fraction)) return '';
  return String(Math.round(fraction * 1e6) / 1e4).replace('.', ',');
}

/** A percent typed, as the fraction stored (floating noise of the division removed). */
export const fractionOf = (percent: number) => Math.round(percent * 1e4) / 1e6;

/** A stored number as typed for editing: blank when absent. */
export function numberText(value: number | undefined): string {
  return typeof value === 'number' && Number.isFinite(value) ? String(value).replace('.', ',') : '';
}

/** A stored amount as typed for editing: "1 234,56", blank when absent or zero. */
export function amountText(value: number | undefined): string {
  return typeof value === 'number' && Number.isFinite(value) && value !== 0 ? formatNumber(value, 2) : '';
}

/**
 * The amounts typed in a form read by the books' reader, in the same order; blank is 0. A text it refuses
 * is thrown as a refusal titled `title`, naming the field.
 */
export async function readMoney(fields: readonly (readonly [label: string, text: string])[], title: string): Promise<number[]> {
  const asked = fields.filter(([, t]) => t.trim() !== '');
  const readings = asked.length > 0 ? await readAmounts(asked.map(([, t]) => t)) : [];
  const values: number[] = [];
  let i = 0;
  for (const [label, text] of fields) {
    if (text.trim() === '') {
      values.push(0);
      continue;
    }
    const r = readings[i++];
    if ('message' in r) throw new ApiError(0, 'MONTANT_ILLISIBLE', `${label} : ${r.message}`, [], title);
    values.push(r.value);
  }
  return values;
}

/** Sum of the components' shares, 0..1 for a full decomposition. */
export const shareSum = (components: readonly Pick<Component, 'quotePart'>[]) =>
  components.reduce((s, c) => s + (Number.isFinite(c.quotePart) ? c.quotePart : 0), 0);

export const shareSumComplete = (sum: number) => Math.abs(sum - 1) < 0.001;

/** The weighted duration the books computed, in years; null when there is none. */
export function weightedDuration(c: Conformity | undefined): number | null {
  const d = c?.dureeMoyennePonderee;
  return typeof d === 'number' && Number.isFinite(d) && d > 0 ? d : null;
}

/** "58,33 %" when the first year is not a whole year; null otherwise. */
export function prorataText(summary: ScheduleSummary | undefined): string | null {
  if (!summary || !Number.isFinite(summary.prorata) || summary.prorata >= 1) return null;
  return `${formatNumber(summary.prorata * 100, 2)} %`;
}

/** The year of a row, or its period on a fiscal-year mesh. */
export function periodLabel(row: ScheduleRow): string {
  return row.debut && row.fin ? `${formatDate(row.debut)} – ${formatDate(row.fin)}` : String(row.annee);
}

/** The row of the requested fiscal year: the one flagged, else the row of its end year. */
export function requestedRowIndex(rows: readonly ScheduleRow[], yearEnd: string | undefined): number {
  const flagged = rows.findIndex((r) => r.exerciceDemande);
  if (flagged >= 0) return flagged;
  const year = yearEnd ? Number(yearEnd.slice(0, 4)) : NaN;
  return rows.findIndex((r) => r.annee === year && !r.debut);
}

function bounds(min: number | null | undefined, max: number | null | undefined, unit: (v: number) => string): string {
  const has = (v: number | null | undefined): v is number => typeof v === 'number' && Number.isFinite(v);
  if (has(min) && has(max)) return `${unit(min)} à ${unit(max)}`;
  if (has(min)) return `≥ ${unit(min)}`;
  if (has(max)) return `≤ ${unit(max)}`;
  return 'sans borne';
}

const years = (v: number) => `${formatNumber(v)} ans`;
const pct = (v: number) => `${formatNumber(v * 100)} %`;

/** Why one component is out of range: "durée 40 ans (fourchette ≥ 50 ans)", or just its name. */
export function outOfRangeText(c: ComponentConformity): string {
  const r: ReferenceRange = c.fourchette ?? {};
  const why: string[] = [];
  if (c.dureeOk === false && typeof c.duree === 'number') why.push(`durée ${years(c.duree)} (fourchette ${bounds(r.dureeMin, r.dureeMax, years)})`);
  if (c.quotePartOk === false && typeof c.quotePart === 'number')
    why.push(`quote-part ${formatNumber(c.quotePart * 100, 2)} % (fourchette ${bounds(r.quotePartMin, r.quotePartMax, pct)})`);
  return why.length > 0 ? `${c.label} : ${why.join(', ')}` : c.label;
}

export interface ConformityNotice {
  tone: 'ok' | 'warn';
  title: string;
  lines: string[];
}

/** The notice under the components; it informs, it never blocks. */
export function conformityNotice(c: Conformity | undefined): ConformityNotice | null {
  if (!c) return null;
  const name = c.categorieLabel || c.categorie || '';
  if (c.categorie === null) {
    return { tone: 'ok', title: "Type hors du tableau de référence de l'administration fiscale : décomposition réputée conforme.", lines: [] };
  }
  if (c.conforme) {
    return { tone: 'ok', title: `Décomposition conforme aux fourchettes de l'administration fiscale — ${name}.`, lines: [] };
  }
  return {
    tone: 'warn',
    title: `Hors des fourchettes de l'administration fiscale — ${name} :`,
    lines: c.composants.filter((x) => !x.conforme).map(outOfRangeText),
  };
}

export const itemsOf = (items: readonly AssetItem[], bienId: string) => items.filter((i) => i.bienId === bienId);

/** Sum in cents, so that the totals of a column do not drift. */
export const centsSum = (values: readonly number[]) => values.reduce((s, v) => s + Math.round((Number.isFinite(v) ? v : 0) * 100), 0) / 100;
