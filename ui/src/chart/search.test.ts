import { describe, expect, it } from 'vitest';
import { accountFilter } from './search';

const accounts = [
  { num: '401', lib: 'Fournisseurs' },
  { num: '44571', lib: 'TVA collectée' },
  { num: '4456', lib: 'État — CRL à payer' },
  { num: '6226', lib: 'Honoraires' },
  { num: '2131', lib: 'Bâtiments' },
  { num: '615000', lib: "Main d'œuvre et entretien" },
];
const find = accountFilter(accounts);
const nums = (q: string) => find(q).map((a) => a.num);

describe('account search', () => {
  it('matches a number by its start, not anywhere inside', () => {
    expect(nums('4457')).toEqual(['44571']);
    expect(nums('445')).toEqual(['44571', '4456']);
    expect(nums('571')).toEqual([]);
  });

  it('ignores accents, case and ligatures in labels', () => {
    expect(nums('collectee')).toEqual(['44571']);
    expect(nums('ETAT')).toEqual(['4456']);
    expect(nums('batiment')).toEqual(['2131']);
    expect(nums('oeuvre')).toEqual(['615000']);
  });

  it('needs every word, in any order, number or label', () => {
    expect(nums('payer crl')).toEqual(['4456']);
    expect(nums('44 crl')).toEqual(['4456']);
    expect(nums('44 honoraires')).toEqual([]);
  });

  it('gives the whole list back for a blank query', () => {
    expect(find('   ')).toBe(accounts);
  });
});
