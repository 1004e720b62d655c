// The words of the import dialogs that the page puts together itself (the server writes the others).
import type { DuplicateHit, FileReport, Placement } from './api';

/** The plural ending: present when the count exceeds 1. */
export const s = (n: number) => (n > 1 ? 's' : '');

/** YYYYMMDD (or YYYY-MM-DD) as DD/MM/YYYY. */
export function dayText(ymd: string): string {
  const d = ymd.replace(/-/g, '');
  return /^\d{8}$/.test(d) ? `${d.slice(6, 8)}/${d.slice(4, 6)}/${d.slice(0, 4)}` : ymd;
}

export function duplicateMessage(hit: DuplicateHit, denomination: string): string {
  return (
    `${hit.overlap} des ${hit.incoming} opérations de ce fichier sont déjà importées dans « ${hit.societe} » (compte « ${hit.accountLabel} »).` +
    '\n\n' +
    `Vous êtes actuellement sur « ${denomination || 'la société active'} ». Si ce relevé appartient à l'autre société, annulez et rebasculez dessus avant d'importer — sinon vous créez un doublon à nettoyer.`
  );
}

export function severalStatementsText(accounts: string[]): string {
  return (
    `Ce fichier contient ${accounts.length} relevés (comptes ${accounts.join(', ')}). ` +
    'Toutes leurs opérations iront dans le même compte bancaire, avec le solde du premier relevé : importez plutôt un fichier par compte.'
  );
}

export const CHOOSE_TARGET_FIRST = "Choisissez d'abord à quel compte rattacher ce fichier (ou « Nouveau compte »).";

/** What the bank screen says once a file is placed. */
export function placedNotice(p: Placement, name: string): string {
  if (p.added === 0) {
    return (
      (p.skipped > 0
        ? `Aucune nouvelle opération : ${p.skipped > 1 ? `les ${p.skipped} opérations` : "l'opération"} du fichier ${p.skipped > 1 ? 'sont' : 'est'} déjà dans « ${name} ».`
        : `Aucune opération importée dans « ${name} ».`) + unreadNotice(p)
    );
  }
  const skipped = p.skipped > 0 ? ` (${p.skipped} déjà présente${s(p.skipped)} ignorée${s(p.skipped)})` : '';
  return `${p.added} opération${s(p.added)} ${p.created ? 'importée' : 'ajoutée'}${s(p.added)} ${p.created ? 'dans le nouveau compte' : 'à'} « ${name} »${skipped}.${unreadNotice(p)}${ruleIssuesNotice(p)}`;
}

/** "{n} opération{s} du fichier non lue{s}" — the title of the list of lines not read. */
export function unreadTitle(n: number): string {
  return `${n} opération${s(n)} du fichier non lue${s(n)}, donc non importée${s(n)}`;
}

function unreadNotice(p: Placement): string {
  const n = p.unread ?? 0;
  return n > 0 ? ` ${unreadTitle(n)} : voir la liste ci-dessous.` : '';
}

/** "Ligne 12 : date impossible « 20250230 » (référence bancaire X)" */
export function unreadLineText(u: FileReport['nonLues'][number]): string {
  return `Ligne ${u.ligne} : ${u.motif}${u.fitid ? ` (référence bancaire ${u.fitid})` : ''}`;
}

/** A slow pattern never stops an import: the rule is named so the user fixes it. */
function ruleIssuesNotice(p: Placement): string {
  const issues = p.ruleIssues ?? [];
  if (issues.length === 0) return '';
  const patterns = issues.map((i) => `« ${i.pattern} »`).join(', ');
  return ` Règle${s(issues.length)} trop coûteuse${s(issues.length)}, ignorée${s(issues.length)} sur certains libellés : ${patterns} — à corriger dans Règles de catégorisation.`;
}
