import { describe, expect, it } from 'vitest';
import { editableAmount, typedCents, typedTotals } from './amounts';

describe('typedCents', () => {
  it('reads the ways an amount is typed in French', () => {
    expect(typedCents('1 234,56')).toBe(123456);
    expect(typedCents('1\u202f234,56')).toBe(123456);
    expect(typedCents('1.234,56')).toBe(123456);
    expect(typedCents('-3.5')).toBe(-350);
    expect(typedCents('−3,5')).toBe(-350);
    expect(typedCents('12,50 €')).toBe(1250);
    expect(typedCents('0,1')).toBe(10);
  });

  it('reads blank as zero and refuses words', () => {
    expect(typedCents('  ')).toBe(0);
    expect(typedCents('douze')).toBeNull();
    expect(typedCents('1,2,3')).toBeNull();
  });
});

describe('typedTotals', () => {
  it('sums in cents and moves a negative amount to the other side', () => {
    const t = typedTotals([
      { debit: '0,1', credit: '' },
      { debit: '0,2', credit: '' },
      { debit: '-0,3', credit: '' },
    ]);
    expect(t).toEqual({ debit: 30, credit: 30, unreadable: false });
  });

  it('flags an unreadable amount', () => {
    expect(typedTotals([{ debit: 'x', credit: '5' }]).unreadable).toBe(true);
  });
});

it('shows a stored zero as a blank cell and keeps typed text', () => {
  expect(editableAmount(0)).toBe('');
  expect(editableAmount(960)).toBe('960,00');
  expect(editableAmount('1 2')).toBe('1 2');
});
