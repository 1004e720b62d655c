import { describe, expect, it } from 'vitest';
import { chooseRoot, companyFromAddress, dependsOnDesktopView, type RootInput } from './entry';

const base: RootInput = { search: '', width: 1440, inShell: false, desktopViewSetting: null, hasOpener: false };

describe('chooseRoot', () => {
  const cases: [string, Partial<RootInput>, string][] = [
    ['wide browser window', {}, 'main'],
    ['narrow browser window', { width: 820 }, 'mobile'],
    ['just above the threshold', { width: 821 }, 'main'],
    ['narrow, inside the shell', { width: 600, inShell: true }, 'main'],
    ['narrow, desktop view stored', { width: 600, desktopViewSetting: true }, 'main'],
    ['narrow, vue=bureau wins over nothing stored', { width: 600, search: '?vue=bureau' }, 'main'],
    ['narrow, vue=mobile wins over the stored desktop view', { width: 600, search: '?vue=mobile', desktopViewSetting: true }, 'mobile'],
    ['wide, vue=mobile does not force the mobile page', { search: '?vue=mobile' }, 'main'],
    ['narrow, sign-in return', { width: 600, search: '?token_hash=abc&type=signup' }, 'main'],
    ['narrow, sign-in error', { width: 600, search: '?error_description=x' }, 'main'],
    ['narrow, empty login parameter', { width: 600, search: '?login' }, 'main'],
    ['narrow, demo=1', { width: 600, search: '?demo=1' }, 'main'],
    ['narrow, demo=sci', { width: 600, search: '?demo=sci' }, 'main'],
    ['narrow, other demo value', { width: 600, search: '?demo=2' }, 'mobile'],
    ['login window', { search: '?w=auth' }, 'auth'],
    ['login window, narrow', { width: 400, search: '?w=auth' }, 'auth'],
    ['shop return without opener', { search: '?shop=a.example&code=1' }, 'main'],
    ['shop return, narrow popup', { width: 500, hasOpener: true, search: '?shop=a.example&code=1' }, 'shop-return'],
    ['shop return missing the code', { hasOpener: true, search: '?shop=a.example' }, 'main'],
  ];
  it.each(cases)('%s', (_name, over, kind) => {
    expect(chooseRoot({ ...base, ...over }).kind).toBe(kind);
  });

  it('hands the shop authorisation back with the raw query', () => {
    const search = '?code=c%2B1&hmac=ff&shop=a.example&state=s1&timestamp=9';
    expect(chooseRoot({ ...base, search, hasOpener: true })).toEqual({
      kind: 'shop-return',
      message: { type: 'shopify-oauth', shop: 'a.example', code: 'c+1', state: 's1', query: search.slice(1) },
    });
  });
});

describe('dependsOnDesktopView', () => {
  it('waits for the setting only when it can change the page', () => {
    expect(dependsOnDesktopView({ ...base, width: 600 })).toBe(true);
    expect(dependsOnDesktopView({ ...base })).toBe(false);
    expect(dependsOnDesktopView({ ...base, width: 600, search: '?vue=mobile' })).toBe(false);
    expect(dependsOnDesktopView({ ...base, width: 600, inShell: true })).toBe(false);
  });
});

describe('companyFromAddress', () => {
  it.each([
    ['?dossier=sess_lq8x1k2a_4f9z0c', 'sess_lq8x1k2a_4f9z0c'],
    ['?dossier=SESS_ABC', 'SESS_ABC'],
    ['?dossier=sess_ab', null],
    ['?dossier=sess_../../x', null],
    ['?dossier=bank_main', null],
    ['', null],
  ])('%s', (search, expected) => {
    expect(companyFromAddress(new URLSearchParams(search))).toBe(expected);
  });
});
