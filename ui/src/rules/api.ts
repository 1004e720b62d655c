// Answers and calls of the categorisation-rule routes.
import { del, get, post, put } from '../api';

const enc = encodeURIComponent;
const rules = (c: string) => `/api/companies/${enc(c)}/rules`;

export type Sens = 'debit' | 'credit';

/** A rule of the company ("Mes règles"), in the order it is applied. */
export interface UserRule {
  id: string;
  pattern: string;
  flags: string;
  account: string;
  /** Chart label of the account, or "Split prêt (capital / intérêts / assurance)". */
  accountLabel: string;
  label: string;
  sens?: Sens;
  bienId?: string;
  lotId?: string;
  /** "—", or the property and unit the rule tags ("Immeuble A · Lot 3"). */
  condition: string;
  /** Set when the pattern stopped on the work limit during the last pass: the rule must be fixed. */
  issue?: string;
}

export interface BuiltinRule {
  id: string;
  pattern: string;
  account: string;
  accountLabel: string;
  label: string;
  sens?: Sens;
  exclureMouvements?: string[];
  arbitrage?: 'travaux' | 'mobilier';
  /** "sorties seules", "entrées seules", "hors payout, payout_failure", joined by " · "; "" when none. */
  condition: string;
}

export interface RulePackView {
  id: 'socle' | 'immobilier' | 'commercial';
  title: string;
  subtitle: string;
  rules: BuiltinRule[];
}

export interface LearnedRuleRow {
  id: string;
  motif: string;
  account: string;
  accountLabel: string;
  /** "IA", "Toi", "Minée" or "—". */
  origine: string;
  hitCount: number;
  /** YYYY-MM-DD, or "—". */
  derniere: string;
  greyed: boolean;
}

export interface LearnedRules {
  rows: LearnedRuleRow[];
  /** "{n} jamais appliquée(s) depuis 30 j", or "" when none is greyed. */
  header: string;
}

export interface PropertyChoice {
  id: string;
  label: string;
  lots: { id: string; label: string }[];
}

export interface RuleIssue {
  ruleId: string;
  pattern: string;
  message: string;
}

export interface RulesView {
  user: UserRule[];
  packs: RulePackView[];
  learned: LearnedRules;
  biens: PropertyChoice[];
  /** Patterns cut by the work limit in the last categorisation pass. */
  issues: RuleIssue[];
}

export interface RuleInput {
  /** A regular expression; when empty, the server builds one from `contains`. */
  pattern: string;
  contains?: string;
  account: string;
  label?: string;
  bienId?: string;
  lotId?: string;
  sens?: Sens | '';
}

/** What a change of rules did to the lines nobody booked. */
export interface Recategorised {
  ran: boolean;
  updated: string[];
  accountsAdded: string[];
  issues: RuleIssue[];
}

export interface TestedRule {
  group: 'user' | 'socle' | 'immobilier' | 'commercial';
  id: string;
  label: string;
  account: string;
  matched: boolean;
  blocked: boolean;
  winner: boolean;
  error?: string;
}

export interface RuleTest {
  rules: TestedRule[];
  winner: number | null;
  /** "✓ Appliquée : …" or "Aucune règle ne s'applique → écriture non pré-remplie à l'import OFX." */
  verdict: string;
  /** "Aussi en correspondance, sans effet : …", or "". */
  others: string;
}

/** Offered after the user chose an account by hand for a bank line. */
export interface RuleProposal {
  /** The line's counterpart key, e.g. "SEPA FREE MOBILE". */
  key: string;
  /** The bank line the choice was made on. */
  lineKey: string;
  account: string;
  accountLabel: string;
  /** Other lines of the same counterpart that the rule would categorise. */
  count: number;
  /** "Créer une règle automatique pour « {key} » ?" */
  title: string;
  /** e.g. "2 autres opérations de cette contrepartie seront catégorisées en 6262 — Téléphone / Internet." */
  message: string;
}

/** Read with useReloadable, so the screen follows every change of the books. */
export const rulesPath = rules;
export const getRules = (c: string) => get<RulesView>(rules(c));
export const addRule = (c: string, rule: RuleInput) => post<{ ruleId: string; recategorised: Recategorised }>(rules(c), rule);
export const editRule = (c: string, id: string, rule: RuleInput) =>
  put<{ recategorised: Recategorised }>(`${rules(c)}/${enc(id)}`, rule);
export const removeRule = (c: string, id: string) => del<{ recategorised: Recategorised }>(`${rules(c)}/${enc(id)}`);
export const reorderRules = (c: string, ids: string[]) => post<{ recategorised: Recategorised }>(`${rules(c)}/order`, { ids });
/** The pattern plain words make, as the server will store it. */
export const containsPattern = (c: string, contains: string) => post<{ pattern: string }>(`${rules(c)}/pattern`, { contains });
export const testRules = (c: string, text: string, direction: Sens) => post<RuleTest>(`${rules(c)}/test`, { text, direction });
/** Accepts a proposal: the rule is added and the other lines of the same counterpart follow. */
export const acceptRuleProposal = (c: string, lineKey: string, account: string) =>
  post<{ ruleId: string; updated: string[] }>(`${rules(c)}/from-line`, { key: lineKey, account });
