// Where each entry of a long journal stands, in pixels. Every row has the same height, so an entry read
// from the server has an exact height (its heading, its lines, its total); one not read yet counts the
// average of those read, until it arrives.

export interface Entry {
  lines: readonly unknown[];
}

/** Rows of an entry: its heading, one per line, its total. */
export const rowsOf = (e: Entry) => e.lines.length + 2;

const DEFAULT_ROWS = 4;

export interface EntryLayout {
  /** Height of the whole list. */
  height: number;
  /** Top of entry `i` (the list's height for i = count). */
  topOf(i: number): number;
  /** The entry under pixel `y`, within 0..count-1 (0 for an empty list). */
  entryAt(y: number): number;
  /** Height counted for an entry not read yet. */
  estimate: number;
}

export function entryLayout(count: number, pages: ReadonlyMap<number, readonly Entry[]>, pageSize: number, rowHeight: number): EntryLayout {
  let readEntries = 0;
  let readRows = 0;
  for (const items of pages.values()) {
    readEntries += items.length;
    for (const e of items) readRows += rowsOf(e);
  }
  const estimate = (readEntries > 0 ? readRows / readEntries : DEFAULT_ROWS) * rowHeight;

  const pageCount = Math.ceil(count / pageSize);
  const sizeOf = (p: number) => Math.min(pageSize, count - p * pageSize);
  // Tops of the entries of each page read so far, relative to the page; the last one is after its last entry.
  const inner = new Map<number, number[]>();
  for (const [p, items] of pages) {
    if (p >= pageCount) continue;
    const tops = [0];
    for (const e of items.slice(0, sizeOf(p))) tops.push(tops[tops.length - 1] + rowsOf(e) * rowHeight);
    inner.set(p, tops);
  }
  const within = (p: number, k: number) => {
    const tops = inner.get(p);
    if (!tops) return k * estimate;
    const read = tops.length - 1;
    return k <= read ? tops[k] : tops[read] + (k - read) * estimate;
  };
  const pageTops = [0];
  for (let p = 0; p < pageCount; p++) pageTops.push(pageTops[p] + within(p, sizeOf(p)));
  const height = pageTops[pageCount];

  const topOf = (i: number) => {
    if (i >= count) return height;
    const p = Math.floor(Math.max(0, i) / pageSize);
    return pageTops[p] + within(p, Math.max(0, i) - p * pageSize);
  };

  const entryAt = (y: number) => {
    if (count === 0) return 0;
    // The last page whose top is at or above y.
    let lo = 0;
    let hi = pageCount - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (pageTops[mid] <= y) lo = mid;
      else hi = mid - 1;
    }
    const p = lo;
    const size = sizeOf(p);
    const rel = y - pageTops[p];
    const tops = inner.get(p);
    let k: number;
    if (tops && rel < tops[tops.length - 1]) {
      let a = 0;
      let b = tops.length - 2;
      while (a < b) {
        const mid = (a + b + 1) >> 1;
        if (tops[mid] <= rel) a = mid;
        else b = mid - 1;
      }
      k = a;
    } else {
      const read = tops ? tops.length - 1 : 0;
      const from = tops ? tops[read] : 0;
      // The small margin keeps an entry's own top, computed by multiplication, inside that entry.
      k = read + Math.floor((rel - from) / estimate + 1e-9);
    }
    return p * pageSize + Math.min(Math.max(k, 0), size - 1);
  };

  return { height, topOf, entryAt, estimate };
}
