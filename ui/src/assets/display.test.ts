import { describe, expect, it } from 'vitest';
import type { ScheduleRow, ScheduleSummary } from './api';
import { conformityNotice, fractionOf, outOfRangeText, percentText, prorataText, readNumber, requestedRowIndex, shareSumComplete, weightedDuration } from './display';

const row = (annee: number, dotation: number, extra: Partial<ScheduleRow> = {}): ScheduleRow => ({ annee, dotation, cumul: 0, vnc: 0, ...extra });
const summary = (patch: Partial<ScheduleSummary>): ScheduleSummary => ({
  valBrute: 0,
  baseAmortissable: 0,
  prorata: 1,
  dotationCurrent: 0,
  cumulCurrent: 0,
  vncCurrent: 0,
  ...patch,
});

describe('typed shares and years', () => {
  it.each([
    ['60', 60],
    [' 12,5 ', 12.5],
    ['1\u202f000', 1000],
    ['', 0],
    ['.5', 0.5],
    ['12,5,1', null],
    ['douze', null],
    ['1e3', null],
  ])('%j reads as %j', (text, value) => {
    expect(readNumber(text)).toBe(value);
  });

  it('shows a fraction as its percent and back without floating noise', () => {
    expect(percentText(0.15)).toBe('15');
    expect(percentText(0.125)).toBe('12,5');
    expect(percentText(undefined)).toBe('');
    expect(fractionOf(15)).toBe(0.15);
    expect(fractionOf(12.5)).toBe(0.125);
  });

  it('counts a share sum as complete within a thousandth', () => {
    expect(shareSumComplete(1.0009)).toBe(true);
    expect(shareSumComplete(0.9991)).toBe(true);
    expect(shareSumComplete(1.0011)).toBe(false);
    expect(shareSumComplete(0.95)).toBe(false);
  });
});

describe('figures above the components', () => {
  it('shows the weighted duration the books computed, none when they have none', () => {
    expect(weightedDuration({ conforme: true, categorie: 'logements', composants: [], dureeMoyennePonderee: 40 })).toBe(40);
    expect(weightedDuration({ conforme: true, categorie: 'logements', composants: [], dureeMoyennePonderee: null })).toBeNull();
    expect(weightedDuration(undefined)).toBeNull();
  });

  it('shows the first-year prorata only when it is not a whole year', () => {
    expect(prorataText(summary({ prorata: 198 / 360 }))).toBe('55,00 %');
    expect(prorataText(summary({ prorata: 1 }))).toBeNull();
  });
});

describe('row of the fiscal year shown', () => {
  it('takes the flagged row, else the calendar row of the end year', () => {
    expect(requestedRowIndex([row(2025, 1), row(2025, 2, { exerciceDemande: true })], '2025-12-31')).toBe(1);
    expect(requestedRowIndex([row(2024, 1), row(2025, 2)], '2025-12-31')).toBe(1);
    expect(requestedRowIndex([row(2024, 1)], '2025-12-31')).toBe(-1);
  });
});

describe('conformity notice', () => {
  it('is green naming the category, or amber listing what is out of range', () => {
    expect(conformityNotice({ conforme: true, categorie: 'bureaux', categorieLabel: 'Bureaux', composants: [] })).toEqual({
      tone: 'ok',
      title: "Décomposition conforme aux fourchettes de l'administration fiscale — Bureaux.",
      lines: [],
    });
    const warn = conformityNotice({
      conforme: false,
      categorie: 'logements',
      categorieLabel: 'Logements / immeubles d\'habitation',
      composants: [
        { id: 'c_igt', label: 'IGT', conforme: false, duree: 12, dureeOk: false, quotePart: 0.15, quotePartOk: false, fourchette: { dureeMin: 15, dureeMax: 30, quotePartMin: 0.2, quotePartMax: 0.3 } },
        { id: 'c_agencements', label: 'Agencements', conforme: true },
      ],
    });
    expect(warn?.tone).toBe('warn');
    expect(warn?.lines).toEqual(['IGT : durée 12 ans (fourchette 15 ans à 30 ans), quote-part 15,00 % (fourchette 20 % à 30 %)']);
    expect(conformityNotice({ conforme: true, categorie: null, composants: [] })?.tone).toBe('ok');
  });

  it('names a component alone when the server gives no reason', () => {
    expect(outOfRangeText({ id: 'c_x', label: 'Toiture', conforme: false })).toBe('Toiture');
    expect(outOfRangeText({ id: 'c_x', label: 'Toiture', conforme: false, duree: 12, dureeOk: false, fourchette: { dureeMax: 10 } })).toBe(
      'Toiture : durée 12 ans (fourchette ≤ 10 ans)',
    );
  });
});
