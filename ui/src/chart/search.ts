// Finding an account by number or label, the way an accountant types it: number prefix, label words in
// any order, accents and case ignored.

export function foldText(s: string): string {
  return s
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .replace(/œ/g, 'oe')
    .replace(/æ/g, 'ae')
    .replace(/Œ/g, 'OE')
    .replace(/Æ/g, 'AE')
    .toLowerCase();
}

export interface Searchable {
  num: string;
  lib: string;
}

/** Builds a filter for a list once (labels folded once), then applies it per query. */
export function accountFilter<T extends Searchable>(accounts: readonly T[]): (query: string) => readonly T[] {
  const folded = accounts.map((a) => foldText(a.lib));
  return (query) => {
    const words = foldText(query).split(/\s+/).filter(Boolean);
    if (words.length === 0) return accounts;
    return accounts.filter((a, i) => words.every((w) => a.num.startsWith(w) || folded[i].includes(w)));
  };
}
