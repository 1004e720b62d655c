// Answers and calls of the buildings routes: buildings with their components, their schedule, their works
// and furniture, and their disposal. The server computes every figure; the screen shows them.
import { del, post, put } from '../api';

const enc = encodeURIComponent;
const company = (id: string) => `/api/companies/${enc(id)}`;
const building = (c: string, id: string) => `${company(c)}/buildings/${enc(id)}`;
const yearQuery = (year: string | null) => (year ? `?year=${enc(year)}` : '');

export interface Component {
  id: string;
  label: string;
  /** Share of the depreciable building base, 0..1. */
  quotePart: number;
  /** Useful life in whole years. */
  duree: number;
  [key: string]: unknown;
}

/** A building as stored. */
export interface Building {
  id: string;
  label?: string;
  typologie?: string;
  adresse?: string;
  prix?: number;
  frais?: number;
  acquisitionDate?: string;
  quotePartTerrain?: number;
  composants?: Component[];
  compte?: string;
  /** `jours360` for 30/360; anything else is the monthly rule. */
  prorataTemporis?: string;
  crlAssujetti?: boolean;
  dateCession?: string | null;
  cessionMode?: string;
  prixCession?: number;
  fraisCession?: number;
  /** Absent: every furniture item of the building goes with it. */
  cessionMobiliersInclus?: string[];
  [key: string]: unknown;
}

export interface ScheduleSummary {
  valBrute: number;
  valBruteInitiale?: number;
  terrainValue?: number;
  baseAmortissable: number;
  baseAmortissableBati?: number;
  /** First-year fraction of the building, 0..1. */
  prorata: number;
  dotationCurrent: number;
  cumulCurrent: number;
  vncCurrent: number;
}

export interface BuildingRow {
  bien: Building;
  statut: 'actif' | 'cede';
  summary: ScheduleSummary;
  error?: string;
}

export type ItemKind = 'travaux' | 'mobilier';

/** A works or furniture item as stored. */
export interface AssetItem {
  id: string;
  bienId: string;
  label?: string;
  montant?: number;
  duree?: number;
  dateMiseEnService?: string;
  compteImmo?: string;
  remplaceComposantId?: string;
  [key: string]: unknown;
}

export interface Typology {
  id: string;
  label: string;
  /** Land share proposed for the type, 0..1. */
  land: number;
  components: { id: string; label: string; quotePart: number; duree: number }[];
}

export interface FiscalWindow {
  id: string;
  start: string;
  end: string;
}

export interface BuildingsAnswer {
  buildings: BuildingRow[];
  travauxItems: AssetItem[];
  mobilierItems: AssetItem[];
  typologies: Typology[];
  /** False when the tax mode does not depreciate buildings (property income). */
  amortissable: boolean;
  impot: 'is' | 'ir_bic' | 'ir_foncier' | string;
  year: FiscalWindow | null;
}

export interface ScheduleRow {
  annee: number;
  /** Period bounds, on a fiscal-year mesh only. */
  debut?: string;
  fin?: string;
  dotation: number;
  cumul: number;
  vnc: number;
  byItem?: Record<string, number>;
  valBrute?: number;
  cumulSorti?: number;
  isCessionYear?: boolean;
  sortieComposant?: boolean;
  exerciceDemande?: boolean;
}

export interface ScheduleItem {
  id: string;
  label: string;
  kind: 'composant' | 'travaux' | 'mobilier';
  base: number;
  duree: number;
  startDate: string;
  annualAmort: number;
  endDate?: string;
}

/** A bound left null is open. */
export interface ReferenceRange {
  dureeMin?: number | null;
  dureeMax?: number | null;
  quotePartMin?: number | null;
  quotePartMax?: number | null;
}

export interface ComponentConformity {
  id: string;
  label: string;
  conforme: boolean;
  duree?: number;
  quotePart?: number;
  dureeOk?: boolean;
  quotePartOk?: boolean;
  fourchette?: ReferenceRange;
}

export interface Conformity {
  conforme: boolean;
  /** null for a type outside the reference table (deemed conforming). */
  categorie: string | null;
  categorieLabel?: string | null;
  composants: ComponentConformity[];
  /** Years: the depreciable base over a full year's charge; null when there is none. */
  dureeMoyennePonderee?: number | null;
}

export interface ScheduleAnswer {
  schedule: ScheduleRow[];
  items: ScheduleItem[];
  summary: ScheduleSummary;
  error?: string;
  conformite?: Conformity;
}

export interface NewBuilding {
  label: string;
  typologie: string;
  adresse?: string;
  prix: number;
  frais?: number;
  acquisitionDate: string;
  quotePartTerrain?: number;
  prorataTemporis?: string;
}

export interface BuildingFields {
  label: string;
  typologie: string;
  adresse: string;
  prix: number;
  frais: number;
  acquisitionDate: string;
  quotePartTerrain: number;
  prorataTemporis: string;
  /** A component without id is new. */
  composants: (Omit<Component, 'id'> & { id?: string })[];
  compte?: string;
  crlAssujetti: boolean;
}

export interface ItemFields {
  label: string;
  montant: number;
  duree: number;
  dateMiseEnService: string;
  compteImmo?: string;
  /** Works only; empty when the works replace nothing. */
  remplaceComposantId?: string;
}

export interface DisposalRequest {
  dateCession: string;
  cessionMode: 'vente' | 'rebut';
  prixCession: number;
  fraisCession: number;
  /** Left out when every furniture item of the building goes with it. */
  cessionMobiliersInclus?: string[];
  bankAccountId?: string;
}

export interface DisposalFigures {
  ok: boolean;
  reason?: string;
  totalValBruteCedee?: number;
  totalCumul?: number;
  totalDotationExercice?: number;
  totalVnc?: number;
  pvBrute?: number;
  isPlusValue?: boolean;
  [key: string]: unknown;
}

export const MONTHLY = 'mensuel';
export const DAYS_360 = 'jours360';

export const buildingsPath = (c: string, year: string | null) => `${company(c)}/buildings${yearQuery(year)}`;
export const schedulePath = (c: string, id: string, year: string | null) => `${building(c, id)}/schedule${yearQuery(year)}`;

export const createBuilding = (c: string, body: NewBuilding) => post<{ bien: Building }>(`${company(c)}/buildings`, body);
export const updateBuilding = (c: string, id: string, body: BuildingFields) => put<{ bien: Building }>(building(c, id), body);
export const deleteBuilding = (c: string, id: string, year: string | null) => del(`${building(c, id)}${yearQuery(year)}`);

export const previewDisposal = (c: string, id: string, body: DisposalRequest, signal?: AbortSignal) =>
  post<{ figures: DisposalFigures }>(`${building(c, id)}/disposal/preview`, body, { signal });
export const recordDisposal = (c: string, id: string, body: DisposalRequest) =>
  post<{ figures: DisposalFigures; entry?: { id?: string; label?: string } }>(`${building(c, id)}/disposal`, body);
export const cancelDisposal = (c: string, id: string) => del(`${building(c, id)}/disposal`);

export const createItem = (c: string, bienId: string, kind: ItemKind, body: ItemFields) =>
  post<{ item: AssetItem }>(`${building(c, bienId)}/items`, { kind, ...body });
export const updateItem = (c: string, id: string, body: ItemFields) => put<{ item: AssetItem }>(`${company(c)}/items/${enc(id)}`, body);
export const deleteItem = (c: string, id: string, year: string | null) => del(`${company(c)}/items/${enc(id)}${yearQuery(year)}`);

// Paying an item and putting it in service; the buildings' findings of a year.

export interface ItemStatus {
  state: 'done' | 'partial' | 'todo';
  paid: number;
  expected: number;
  /** The badge: "✓ Comptabilisé", "⚠ Partiel · …", "○ Non comptabilisé". */
  text: string;
}

export interface BankPayment {
  key: string;
  montant: number;
  /** Shown only: the line as the statement has it. */
  date?: string;
  name?: string;
  amount?: number;
}
export interface ManualPayment {
  date: string;
  compte: string;
  montant: number;
}
export interface LoanPayment {
  date: string;
  montant: number;
  pretId?: string;
  pretLabel?: string;
}

export interface PaymentsAnswer {
  item: AssetItem;
  kind: ItemKind;
  status: ItemStatus;
  bank: BankPayment[];
  manual: ManualPayment[];
  loans: LoanPayment[];
  reclass: { id: string; date: string; montant: number } | null;
  sourceAccounts: string[];
}

export interface PaymentsRequest {
  bank: { key: string; montant: number }[];
  manual: ManualPayment[];
  loans: LoanPayment[];
}

export interface Finding {
  severite: 'critique' | 'warning' | 'info';
  code: string;
  titre: string;
  detail: string;
  suggestion: string;
}

const itemPayments = (c: string, id: string) => `${company(c)}/items/${enc(id)}/payments`;
export const paymentsPath = itemPayments;
export const savePayments = (c: string, id: string, body: PaymentsRequest) => put<PaymentsAnswer>(itemPayments(c, id), body);
export const findingsPath = (c: string, year: string | null) => `${company(c)}/buildings/findings${yearQuery(year)}`;

/** Each works and furniture item's status, by item id (merged into the list's answer). */
export interface BuildingsAnswer {
  itemStatus?: Record<string, ItemStatus>;
}
