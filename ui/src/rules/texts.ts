// Words of the rules screen and of the rule proposal, kept apart so the tests read the same ones.
import { formatNumber } from '../format';
import type { RuleTest, Sens, TestedRule } from './api';

export const SPLIT_LOAN = '__SPLIT_LOAN__';
export const SPLIT_LOAN_TEXT = 'Split prêt (capital / intérêts / assurance)';

export function accountCell(account: string, accountLabel: string): string {
  if (account === SPLIT_LOAN) return SPLIT_LOAN_TEXT;
  return accountLabel ? `${account} — ${accountLabel}` : account;
}

export const SENS_CONDITION: Record<Sens, string> = { debit: 'sorties seules', credit: 'entrées seules' };

/** The condition of a rule of the company: its direction, then the property and unit it tags. */
export function userCondition(sens: Sens | undefined, condition: string): string {
  const parts = [sens ? SENS_CONDITION[sens] : '', condition === '—' ? '' : condition].filter(Boolean);
  return parts.length ? parts.join(' · ') : '—';
}

export type Status = '✓' | '⊘' | '·';

export const STATUS_TITLE: Record<Status, string> = {
  '✓': 'Règle appliquée sur le libellé testé',
  '⊘': 'Matche le libellé mais pas le sens du mouvement',
  '·': 'Matche, mais une autre règle passe avant',
};

export const groupKey = (group: string, id: string) => `${group}\u0001${id}`;

/** Status of each matching rule for the tested text; rules that do not match are absent. */
export function statusesOf(test: RuleTest | null): Map<string, Status> {
  const out = new Map<string, Status>();
  for (const r of test?.rules ?? []) {
    if (!r.matched) continue;
    out.set(groupKey(r.group, r.id), statusOf(r));
  }
  return out;
}

function statusOf(r: TestedRule): Status {
  if (r.winner) return '✓';
  // A rule of the company shows only ✓ or ·: the title still says why it does not apply.
  if (r.blocked) return r.group === 'user' ? '·' : '⊘';
  return '·';
}

/** The title of a user rule's "·": blocked by the direction or beaten by an earlier rule. */
export function userStatusTitle(test: RuleTest | null, id: string): string | undefined {
  const r = test?.rules.find((x) => x.group === 'user' && x.id === id);
  if (!r?.matched) return undefined;
  if (r.winner) return STATUS_TITLE['✓'];
  return r.blocked ? STATUS_TITLE['⊘'] : STATUS_TITLE['·'];
}

const count = (n: number, one: string, many: string) => `${formatNumber(n)} ${n > 1 ? many : one}`;

/** What a change of rules did to the lines nobody booked; nothing when it touched none. */
export function recategorisedText(n: number): string {
  return n > 0 ? `${count(n, 'opération recatégorisée', 'opérations recatégorisées')}.` : '';
}

export function ruleCreatedText(n: number): string {
  return `Règle créée : ${count(n, 'opération catégorisée', 'opérations catégorisées')}.`;
}
