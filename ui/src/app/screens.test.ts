import { describe, expect, it } from 'vitest';
import { parseHash } from './route';
import { SCREENS, navigationGroups, type ScreenDef } from './screens';

describe('screen registry', () => {
  it('has unique ids usable in an address', () => {
    const ids = SCREENS.map((s) => s.id);
    expect(new Set(ids).size).toBe(ids.length);
    for (const id of ids) expect(id).toMatch(/^[a-z0-9]+(-[a-z0-9]+)*$/);
  });

  it('lists groups in their fixed order, whatever the registration order', () => {
    const s = (id: string, group: ScreenDef['group']): ScreenDef => ({ id, title: id, group, component: () => null });
    const groups = navigationGroups([s('reglages', 'Appareil'), s('journal', 'Livres'), s('banque', 'Banque et imports'), s('balance', 'Livres')]);
    expect(groups.map((g) => g.group)).toEqual(['Livres', 'Banque et imports', 'Appareil']);
    expect(groups[0].screens.map((x) => x.id)).toEqual(['journal', 'balance']);
  });

  it('hides a gated screen only when the company has its switch off', () => {
    const screens: ScreenDef[] = [
      { id: 'journal', title: 'Journal', group: 'Livres', component: () => null },
      { id: 'tva', title: 'TVA', group: 'États et fiscalité', component: () => null, capability: 'tva' },
    ];
    const ids = (caps?: Record<string, boolean>) => navigationGroups(screens, caps).flatMap((g) => g.screens.map((s) => s.id));
    expect(ids({ tva: false, immo: true })).toEqual(['journal']);
    expect(ids({ tva: true })).toEqual(['journal', 'tva']);
    // No company yet, or a switch the server does not name: nothing is hidden.
    expect(ids({})).toEqual(['journal', 'tva']);
    expect(ids(undefined)).toEqual(['journal', 'tva']);
  });
});

describe('parseHash', () => {
  it.each([
    ['', 'accueil', []],
    ['#/', 'accueil', []],
    ['#/a-propos', 'a-propos', []],
    ['#a-propos', 'a-propos', []],
    ['#/inconnu', 'accueil', []],
    ['#/a-propos/x%20y/2', 'a-propos', ['x y', '2']],
    ['#/a-propos?x=1', 'a-propos', []],
  ])('%s → %s', (hash, id, rest) => {
    expect(parseHash(hash)).toEqual({ screenId: id, rest });
  });
});
