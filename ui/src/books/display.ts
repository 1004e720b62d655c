// Display helpers of the books screens. Nothing here decides an amount: it arranges what the server sent.
import { formatNumber } from '../format';
import type { ClassTotal, BalanceLine, LogType } from './api';

export const plural = (n: number, one: string, many: string) => `${formatNumber(n)} ${n > 1 ? many : one}`;

const parisParts = new Intl.DateTimeFormat('fr-FR', {
  timeZone: 'Europe/Paris',
  year: 'numeric',
  month: '2-digit',
  day: '2-digit',
  hour: '2-digit',
  minute: '2-digit',
  hourCycle: 'h23',
});

/** An ISO instant → "DD/MM/YYYY HH:MM" in Paris time, whatever the machine's zone; unreadable stays as is. */
export function formatParisDateTime(at: string): string {
  const t = Date.parse(at);
  if (Number.isNaN(t)) return at;
  const p = Object.fromEntries(parisParts.formatToParts(new Date(t)).map((x) => [x.type, x.value]));
  return `${p.day}/${p.month}/${p.year} ${p.hour}:${p.minute}`;
}

const LOG_TYPES: Record<LogType, string> = {
  creation: 'Création',
  modification: 'Modification',
  suppression: 'Suppression',
  reouverture: 'Réouverture',
};

export function logTypeText(type: string): string {
  return LOG_TYPES[type as LogType] ?? type;
}

export interface ClassGroup {
  classe: string;
  lines: BalanceLine[];
  debit: number;
  credit: number;
  solde: number;
}

/** The balance lines grouped by class, in the server's order, each group with the server's subtotals. */
export function groupByClass(lines: readonly BalanceLine[], totals: readonly ClassTotal[]): ClassGroup[] {
  const groups: ClassGroup[] = [];
  for (const l of lines) {
    let g = groups[groups.length - 1];
    if (!g || g.classe !== l.classe) {
      const t = totals.find((x) => x.classe === l.classe);
      g = { classe: l.classe, lines: [], debit: t?.debit ?? 0, credit: t?.credit ?? 0, solde: t?.solde ?? 0 };
      groups.push(g);
    }
    g.lines.push(l);
  }
  return groups;
}

/** The query part of the address hash: "#/grand-livre?account=616000" → account=616000. */
export function hashQuery(hash: string): URLSearchParams {
  const i = hash.indexOf('?');
  return new URLSearchParams(i < 0 ? '' : hash.slice(i + 1));
}

/** The general ledger opened on one account. */
export const ledgerHref = (account: string) => `#/grand-livre?account=${encodeURIComponent(account)}`;
