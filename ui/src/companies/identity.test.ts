import { describe, expect, it } from 'vitest';
import { identityPayload, identityValues, isoFromFrenchDate } from './identity';

describe('identity form values', () => {
  it('shows the stored identity in French', () => {
    const v = identityValues({ dateCreation: '2019-03-12', capital: 1500.5, gerants: ['Claire Martin', 'Paul Roux'], siren: '851274381' });
    expect(v.dateCreation).toBe('12/03/2019');
    expect(v.capital).toBe('1500,5');
    expect(v.gerants).toBe('Claire Martin, Paul Roux');
    expect(v.siren).toBe('851274381');
    expect(v.rcs).toBe('');
  });

  it('sends the managers as a list and the creation date as ISO', () => {
    expect(identityPayload('gerants', ' Claire Martin,, Paul Roux ,')).toEqual(['Claire Martin', 'Paul Roux']);
    expect(identityPayload('dateCreation', '1/3/2019')).toBe('2019-03-01');
    expect(identityPayload('dateCreation', '')).toBe('');
  });

  it('refuses days that do not exist', () => {
    expect(isoFromFrenchDate('29/02/2024')).toBe('2024-02-29');
    expect(isoFromFrenchDate('29/02/2023')).toBeNull();
    expect(isoFromFrenchDate('31/04/2024')).toBeNull();
    expect(isoFromFrenchDate('12/2019')).toBeNull();
  });
});
