// Answers and calls of the buildings routes: buildings with their components, their schedule, their works
// and furniture, and their disposal. The server computes every figure; the screen shows them.
import { del, get, post, put } from '../api';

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

// ---------------------------------------------------------------------------------------------------------
// A journal line capitalised into a works or furniture item; the maintenance-or-asset question answered.

/** A debit line of the year on class 6, 21x or 235 not yet tied to an item. */
export interface CapitalisableLine {
  /** A bank line's {account}::{fitid}, or an OD's id. */
  key: string;
  lineIndex: number;
  origine: 'banque' | 'od';
  /** YYYY-MM-DD */
  date: string;
  label: string;
  account: string;
  montant: number;
  controlee: boolean;
  /** The nature of the question the line still carries. */
  arbitrage?: ItemKind;
}

export interface CapitaliseRequest {
  key: string;
  lineIndex: number;
  kind: ItemKind;
  bienId: string;
  label: string;
  dateMiseEnService: string;
  duree?: number;
  lotId?: string;
  remplaceComposantId?: string;
}

export interface CapitaliseAnswer {
  itemId: string;
  item: AssetItem;
  reclassOdId: string;
  exitOdId: string;
}

export type ArbitrageReponse = 'entretien' | 'immobilisation' | 'ventiler';

/** The question a categorisation rule attached to a bank line (`meta.arbitrageNature`). */
export interface ArbitrageQuestion {
  nature: ItemKind;
  montant: number;
  base: number;
  seuil: number;
  seuilLegal: number | null;
  question: string;
  critere?: string;
  notice: string;
  fondement: string;
  compteImpute: string;
  options: { id: ArbitrageReponse; label: string }[];
  ruleId?: string;
}

export const capitalisableLinesPath = (c: string, year: string | null) => `${company(c)}/buildings/capitalisable-lines${yearQuery(year)}`;
export const getCapitalisableLines = (c: string, year: string | null) => get<{ lines: CapitalisableLine[] }>(capitalisableLinesPath(c, year));
export const capitaliseLine = (c: string, body: CapitaliseRequest) => post<CapitaliseAnswer>(`${company(c)}/buildings/capitalise`, body);
export const getBuildings = (c: string, year: string | null) => get<BuildingsAnswer>(buildingsPath(c, year));
export const answerArbitrage = (c: string, key: string, reponse: ArbitrageReponse) =>
  post<Record<string, never>>(`${company(c)}/bank-lines/arbitrage`, { key, reponse });
// ----- acquisition: the wizard and the notarial quick path -----

export type SourceType = 'cca' | 'cca-existante' | 'virement' | 'emprunt' | 'remboursement';

/** One line of a source's breakdown: `+` to pay (debit), `-` to deduct (credit). */
export interface BreakdownLine {
  compte: string;
  montant: number | string;
  signe: '+' | '-';
}

export interface FinancingSource {
  type: SourceType;
  associeName?: string;
  odId?: string;
  bankLineKey?: string;
  montant?: number | string;
  date?: string;
  label?: string;
  linkedPretId?: string;
  /** "Solder par prix bien": the rest goes onto land and building. */
  solder?: boolean;
  ventilation: BreakdownLine[];
}

export interface AcquisitionRequest {
  bienId?: string;
  label?: string;
  typologie?: string;
  prix?: number | string;
  dateActe?: string;
  quotePartTerrain?: number;
  sources: FinancingSource[];
}

export interface PlannedEntry {
  id?: string;
  key?: string;
  date?: string;
  label: string;
  lines: { account: string; debit: number; credit: number }[];
  meta?: { type?: string };
}

export interface AcquisitionPlan {
  /** Every check passed: the entries can be written. */
  controlesPasses: boolean;
  blocking: { code: string; titre: string; message: string } | null;
  bien: Building;
  isNew: boolean;
  totalSources: number;
  totalVentile: number;
  prixCapitalise: number;
  solde238Anterieur: number;
  reclass238: number;
  sources: { montant: number; ventilation: { compte: string; montant: number; signe: '+' | '-' }[] }[];
  ods: PlannedEntry[];
  bankEntries: PlannedEntry[];
  removed: string[];
  untagged: string[];
  bienId?: string;
}

/** An OD crediting 4551 a source may relink. */
export interface PartnerOd {
  id: string;
  date: string;
  label: string;
  montant: number;
  associeName: string;
  linkedBienId: string;
}

export interface AcquisitionContext {
  /** The wizard's input rebuilt from the building's earlier wizard entries. */
  earlier: AcquisitionRequest | null;
  ccaOds: PartnerOd[];
}

export const acquisitionContext = (c: string, bienId: string | null) =>
  get<AcquisitionContext>(`${company(c)}/buildings/acquisition/context${bienId ? `?bienId=${enc(bienId)}` : ''}`);
export const previewAcquisition = (c: string, body: AcquisitionRequest) =>
  post<AcquisitionPlan>(`${company(c)}/buildings/acquisition/preview`, body);
export const recordAcquisition = (c: string, body: AcquisitionRequest) => post<AcquisitionPlan>(`${company(c)}/buildings/acquisition`, body);

export interface NotaryRequest {
  bankLineKey: string;
  bienId?: string;
  label?: string;
  typologie?: string;
  quotePartTerrain?: number;
  prix: number;
  emoluments: number;
  droitsEnregistrement: number;
  debours: number;
  capitaliser: boolean;
}

export interface NotaryPlan {
  bien: Building;
  isNew: boolean;
  montant: number;
  total: number;
  ecart: number;
  capitaliser: boolean;
  entry: PlannedEntry;
  bienId?: string;
}

export const notaryDefaults = (c: string) => get<{ capitaliser: boolean }>(`${company(c)}/bank-lines/notary-acquisition/defaults`);
export const previewNotaryAcquisition = (c: string, body: NotaryRequest) =>
  post<NotaryPlan>(`${company(c)}/bank-lines/notary-acquisition/preview`, body);
export const recordNotaryAcquisition = (c: string, body: NotaryRequest) => post<NotaryPlan>(`${company(c)}/bank-lines/notary-acquisition`, body);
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
