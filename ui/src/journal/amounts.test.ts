import { describe, expect, it } from 'vitest';
import { editableAmount, typedTotals, type Reading } from './amounts';

// Readings as the server answers them.
const answered: Record<string, Reading> = {
  '': { value: 0 },
  '0,1': { value: 0.1 },
  '0,2': { value: 0.2 },
  '-0,3': { value: -0.3 },
  '1,200.00': { value: 1200 },
  '200,555': { message: 'Montant au-delà du centime : « 200,555 ».' },
};
const read = (t: string) => answered[t.trim()];

describe('typedTotals', () => {
  it('sums the readings in cents and moves a negative amount to the other side', () => {
    const t = typedTotals(
      [
        { debit: '0,1', credit: '' },
        { debit: '0,2', credit: '' },
        { debit: '-0,3', credit: '' },
      ],
      read,
    );
    expect(t).toEqual({ debit: 30, credit: 30, pending: false, refusal: null });
    expect(typedTotals([{ debit: '1,200.00', credit: '' }], read).debit).toBe(120000);
  });

  it('says which amount the books refuse, and waits for a reading not yet answered', () => {
    expect(typedTotals([{ debit: '200,555', credit: '5' }], read)).toMatchObject({
      refusal: 'Montant au-delà du centime : « 200,555 ».',
      pending: true,
    });
  });
});

it('shows a stored zero as a blank cell and keeps typed text', () => {
  expect(editableAmount(0)).toBe('');
  expect(editableAmount(960)).toBe('960,00');
  expect(editableAmount('1 2')).toBe('1 2');
});
