import { describe, expect, it } from 'vitest';
import { entryLayout, rowsOf } from './entryLayout';

const entry = (lines: number) => ({ lines: Array.from({ length: lines }) });

describe('entry layout', () => {
  // 1 000 entries by pages of 200; only the second page is read, entries of 2, 3 and 4 lines.
  const page1 = Array.from({ length: 200 }, (_, k) => entry(2 + (k % 3)));
  const layout = entryLayout(1000, new Map([[1, page1]]), 200, 10);
  const readRows = page1.reduce((n, e) => n + rowsOf(e), 0);

  it('measures the entries read exactly and counts the average for the others', () => {
    expect(layout.estimate).toBeCloseTo((readRows / 200) * 10);
    expect(layout.topOf(200)).toBeCloseTo(200 * layout.estimate);
    expect(layout.topOf(201) - layout.topOf(200)).toBe(40);
    expect(layout.topOf(202) - layout.topOf(201)).toBe(50);
    expect(layout.topOf(400) - layout.topOf(200)).toBe(readRows * 10);
    expect(layout.height).toBeCloseTo(readRows * 10 + 800 * layout.estimate);
  });

  it('finds the entry under any pixel, read or not', () => {
    for (let i = 0; i < 1000; i++) {
      expect(layout.entryAt(layout.topOf(i))).toBe(i);
      expect(layout.entryAt(layout.topOf(i + 1) - 0.5)).toBe(i);
    }
    expect(layout.entryAt(-20)).toBe(0);
    expect(layout.entryAt(layout.height + 500)).toBe(999);
  });

  it('stands empty without entries', () => {
    const empty = entryLayout(0, new Map(), 200, 10);
    expect(empty.height).toBe(0);
    expect(empty.entryAt(100)).toBe(0);
  });
});
