import { describe, expect, it } from 'vitest';
import type { ScreenDef } from '../app/screens';
import type { CompanyDetail } from './api';
import { closingDayNote, offeredModules, offeredPlugins } from './offered';

const screen = (id: string): ScreenDef => ({ id, title: id, group: 'Livres', component: () => null });
const plugin = (key: string) => ({ key, label: key, enabled: false, setByUser: false });
const mod = (name: string) => ({ name, label: name, description: '', warning: '', value: null, regimeDefault: false, effective: false });

function company(familleProduits: string, tva: boolean): CompanyDetail {
  return {
    regime: { familleProduits },
    capabilities: { tva },
    modules: [mod('gestionLocative'), mod('tva')],
    plugins: ['pspVentilation', 'margeTva', 'ca3Import', 'stockSync', 'erpQualif'].map(plugin),
  } as unknown as CompanyDetail;
}

describe('options offered on the company screen', () => {
  it('offers nothing whose screen does not exist', () => {
    const sci = company('bailleur', true);
    expect(offeredModules(sci, [screen('societe')])).toEqual([]);
    expect(offeredPlugins(company('commercial', true), [screen('societe')])).toEqual([]);
  });

  it('offers a module once its screen exists', () => {
    expect(offeredModules(company('bailleur', false), [screen('locatif')]).map((m) => m.name)).toEqual(['gestionLocative']);
  });

  it("offers only the extensions of the company's kind of business", () => {
    const all = ['ventilation-psp', 'tva-marge', 'tva', 'stocks', 'erp'].map(screen);
    const keys = (c: CompanyDetail) => offeredPlugins(c, all).map((p) => p.key);
    expect(keys(company('bailleur', false))).toEqual([]);
    expect(keys(company('bailleur', true))).toEqual(['ca3Import']);
    expect(keys(company('commercial', true))).toEqual(['pspVentilation', 'margeTva', 'ca3Import', 'stockSync', 'erpQualif']);
  });
});

describe('closing day of the company', () => {
  const year = { id: 'y', label: '2026', fiscalYearStart: '2026-01-01', fiscalYearEnd: '2026-12-31' };
  it.each([
    ['31/12', null],
    ['31/12 ', null],
    ['3/1', "L'exercice « 2026 » garde ses dates : il se clôt toujours le 31/12/2026, et l'exercice suivant commencera le lendemain pour 12 mois. Pour le clore au 03/01, modifiez ses dates sur l'écran Exercices."],
    ['30/06', "L'exercice « 2026 » garde ses dates : il se clôt toujours le 31/12/2026, et l'exercice suivant commencera le lendemain pour 12 mois. Pour le clore au 30/06, modifiez ses dates sur l'écran Exercices."],
    ['30/0', null],
    ['31/02', null],
    ['', null],
  ])('%s', (typed, note) => expect(closingDayNote(typed, year)).toBe(note));
  it('says nothing without a year', () => expect(closingDayNote('30/06', undefined)).toBeNull());
});
