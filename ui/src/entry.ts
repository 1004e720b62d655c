// Which page the address opens. Pure, so every combination is tested without a browser.

export const MOBILE_MAX_WIDTH = 820;

// Parameters of a sign-in return or link: those pages always open the full application.
const SIGN_IN_PARAMS = ['token_hash', 'access_token', 'error', 'error_code', 'error_description', 'login', 'signup', 'reset'];

export interface RootInput {
  /** The address's query string, as in location.search. */
  search: string;
  width: number;
  inShell: boolean;
  /** Setting "corvanel:vueBureau" is "1"; null while unknown (read as not asked). */
  desktopViewSetting: boolean | null;
  hasOpener: boolean;
}

export type RootChoice =
  | { kind: 'auth' }
  | { kind: 'shop-return'; message: ShopAuthorisation }
  | { kind: 'mobile' }
  | { kind: 'main' };

export interface ShopAuthorisation {
  type: 'shopify-oauth';
  shop: string;
  code: string;
  state: string;
  query: string;
}

/** What the `vue` parameter asks of the stored desktop-view setting. */
export function vueRequest(params: URLSearchParams): 'bureau' | 'mobile' | null {
  const v = params.get('vue');
  return v === 'bureau' || v === 'mobile' ? v : null;
}

export function chooseRoot(input: RootInput): RootChoice {
  const query = input.search.replace(/^\?/, '');
  const params = new URLSearchParams(query);
  if (params.get('w') === 'auth') return { kind: 'auth' };

  // Checked before the width: the authorisation popup is usually narrower than the mobile threshold.
  const shop = params.get('shop');
  const code = params.get('code');
  if (shop && code && input.hasOpener) {
    // The raw query is passed on untouched: the platform signs it as it was sent.
    return {
      kind: 'shop-return',
      message: { type: 'shopify-oauth', shop, code, state: params.get('state') ?? '', query },
    };
  }

  const vue = vueRequest(params);
  const desktopView = vue === 'bureau' ? true : vue === 'mobile' ? false : input.desktopViewSetting === true;
  const signIn = SIGN_IN_PARAMS.some((p) => params.has(p));
  const demo = params.get('demo');
  if (
    !input.inShell &&
    !signIn &&
    demo !== '1' &&
    demo !== 'sci' &&
    !desktopView &&
    input.width <= MOBILE_MAX_WIDTH
  ) {
    return { kind: 'mobile' };
  }
  return { kind: 'main' };
}

/** True when the stored desktop-view setting can change the choice, so it is worth waiting for. */
export function dependsOnDesktopView(input: Omit<RootInput, 'desktopViewSetting'>): boolean {
  return chooseRoot({ ...input, desktopViewSetting: false }).kind !== chooseRoot({ ...input, desktopViewSetting: true }).kind;
}

/** A company id taken from the address (`dossier`): only a well-formed session id is ever used. */
export function companyFromAddress(params: URLSearchParams): string | null {
  const id = params.get('dossier');
  return id && /^sess_[a-z0-9_]{3,60}$/i.test(id) ? id : null;
}
