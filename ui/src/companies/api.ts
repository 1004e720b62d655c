// Answers and calls of the company routes.
import { get, post, put, del, type CapabilityMap, type Exercise } from '../api';

export interface RegimeSummary {
  id: string;
  label: string;
  description: string;
  formesJuridiques: string[];
  defautFormeJuridique: string;
  impot: string;
  /** "micro" and/or "reel", in the order offered; the first is the default. */
  modesImposition: string[];
}

export interface ModuleOption {
  name: string;
  label: string;
  description: string;
  warning: string;
}

export interface RegimeCatalogue {
  regimes: RegimeSummary[];
  legalForms: string[];
  regimesFiscaux: string[];
  moduleOptions: ModuleOption[];
}

export interface Societe {
  denomination?: string;
  formeJuridique?: string;
  regimeFiscal?: string;
  modeImposition?: string;
  siren?: string;
  siret?: string;
  tvaIntra?: string;
  apeCode?: string;
  rcs?: string;
  adresse?: string;
  dateCreation?: string;
  dateCloture?: string;
  capital?: number | string;
  gerants?: unknown[];
  [key: string]: unknown;
}

export interface RegimeDetail {
  id: string;
  label: string;
  description: string;
  impot: string;
  liasse: string[];
  modesImposition?: string[];
  capabilities: CapabilityMap;
  /** "bailleur" (a landlord) or "commercial" (a company that sells). */
  familleProduits?: string;
}

export interface CompanyModule extends ModuleOption {
  /** The company's own choice; null follows the regime. */
  value: boolean | null;
  regimeDefault: boolean;
  effective: boolean;
}

export interface CompanyPlugin {
  key: string;
  label: string;
  enabled: boolean;
  setByUser: boolean;
}

export interface CompanyDetail {
  id: string;
  denomination: string;
  regimeId: string;
  regimeLabel: string;
  formeJuridique: string;
  societe: Societe;
  regime: RegimeDetail;
  capabilities: CapabilityMap;
  modules: CompanyModule[];
  plugins: CompanyPlugin[];
  exercises: Exercise[];
  activeExerciseId: string | null;
  chartCount: number;
  /** Why it cannot be deleted (the last company), or null. */
  deleteRefusal?: string | null;
}

export interface ChartAccount {
  num: string;
  lib: string;
  side: string;
  family: string;
  system: boolean;
  used: boolean;
  /** Why it cannot leave the chart (something refers to it), or null. */
  removeRefusal?: string | null;
}

export interface NewCompanyInput {
  denomination: string;
  regimeId: string;
  modeImposition?: string;
  identity?: Record<string, string>;
  /** The first fiscal year (YYYY-MM-DD). */
  fiscalYearStart?: string;
  fiscalYearEnd?: string;
}

const enc = encodeURIComponent;

// The catalogue is fixed in the executable: one fetch per page is enough, a failed one is retried.
let catalogue: Promise<RegimeCatalogue> | null = null;
export function loadRegimes(): Promise<RegimeCatalogue> {
  if (!catalogue) {
    catalogue = get<RegimeCatalogue & { ok: true }>('/api/regimes');
    catalogue.catch(() => (catalogue = null));
  }
  return catalogue;
}

// Bodies are always objects: the server refuses a POST without one.
export const createCompany = (input: NewCompanyInput) => post<{ id: string }>('/api/companies', input);
export const openDemo = () => post<{ id: string }>('/api/demo', {});
export const activateCompany = (id: string) => put('/api/companies/active', { id });
export const companyPath = (id: string) => `/api/companies/${enc(id)}`;
export const chartPath = (id: string) => `/api/companies/${enc(id)}/chart`;
export const setActiveYear = (company: string, year: string) => put(`${companyPath(company)}/active-year`, { id: year });
export const updateIdentity = (company: string, fields: Record<string, unknown>) => put(`${companyPath(company)}/identity`, fields);
export const renameCompany = (company: string, denomination: string) => post(`${companyPath(company)}/rename`, { denomination });
export const resetCompany = (company: string, confirmation: string) => post(`${companyPath(company)}/reset`, { confirmation });
export const deleteCompany = (company: string, confirmation: string) => post(`${companyPath(company)}/delete`, { confirmation });
export const setModule = (company: string, name: string, value: boolean | null) =>
  put(`${companyPath(company)}/modules/${enc(name)}`, { value });
export const setPlugin = (company: string, key: string, enabled: boolean) =>
  put(`${companyPath(company)}/plugins/${enc(key)}`, { enabled });
export const addAccount = (company: string, num: string, lib: string) => post(chartPath(company), { num, lib });
export const renameAccount = (company: string, num: string, lib: string) => put(`${chartPath(company)}/${enc(num)}`, { lib });
export const removeAccount = (company: string, num: string) => del(`${chartPath(company)}/${enc(num)}`);

export const CONFIRMATION_WORD = 'SUPPRIMER';

const MODE_TEXT: Record<string, { label: string; description: string }> = {
  reel: { label: 'Réel', description: 'Recettes − charges réelles. Liasse fiscale complète.' },
  micro: {
    label: 'Micro',
    description: 'Recettes − abattement forfaitaire. La comptabilité reste tenue : elle sert de comparateur.',
  },
};

export function modeText(mode: string): { label: string; description: string } {
  return MODE_TEXT[mode] ?? { label: mode, description: '' };
}
