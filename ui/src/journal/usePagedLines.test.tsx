import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import type { BankLineQuery } from './api';
import { PAGE_SIZE, usePagedLines, type PagedLines } from './usePagedLines';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const TOTAL = 100_000;
const query: BankLineQuery = { account: '', state: '', q: '', year: '' };

let container: HTMLDivElement;
let root: Root;
let paged: PagedLines;
let requests: { offset: number; limit: number; version: number }[];
let pending: (() => void)[];
let serverVersion: number;

function Harness({ version, first, last }: { version: number; first: number; last: number }) {
  paged = usePagedLines('sess_1', query, version, first, last);
  return null;
}

const render = (version: number, first: number, last: number) => act(() => root.render(<Harness version={version} first={first} last={last} />));

// Answers wait until released, so the test sees what is shown in between.
async function release() {
  await act(async () => {
    const now = pending;
    pending = [];
    now.forEach((r) => r());
    await new Promise((r) => setTimeout(r, 0));
  });
}

beforeEach(() => {
  container = document.createElement('div');
  root = createRoot(container);
  requests = [];
  pending = [];
  serverVersion = 1;
  vi.stubGlobal(
    'fetch',
    vi.fn((url: string) => {
      const p = new URL(url, 'http://x').searchParams;
      const offset = Number(p.get('offset'));
      const limit = Number(p.get('limit'));
      const version = serverVersion;
      requests.push({ offset, limit, version });
      const lines = Array.from({ length: Math.min(limit, TOTAL - offset) }, (_, i) => ({ key: `v${version}-${offset + i}` }));
      const body = JSON.stringify({ ok: true, total: TOTAL, offset, counts: { brute: 0, 'pre-remplie': TOTAL, comptabilisee: 0 }, lines });
      return new Promise<Response>((resolve) => pending.push(() => resolve(new Response(body, { status: 200 }))));
    }),
  );
});

afterEach(() => {
  act(() => root.unmount());
  vi.unstubAllGlobals();
});

it('reads only the pages in view, and a change of the books swaps them all at once', async () => {
  render(1, 0, 40);
  expect(requests).toEqual([{ offset: 0, limit: PAGE_SIZE, version: 1 }]);
  await release();
  expect(paged.total).toBe(TOTAL);
  expect(paged.lineAt(40)?.key).toBe('v1-40');

  // Scrolling deep reads the two pages around the window, not what lies between.
  render(1, 50_190, 50_230);
  expect(requests.slice(1).map((r) => r.offset)).toEqual([50_000, 50_200]);
  await release();
  expect(paged.lineAt(50_199)?.key).toBe('v1-50199');
  expect(paged.lineAt(50_200)?.key).toBe('v1-50200');

  // The books change: the old lines stay shown until both pages of the new state have arrived.
  serverVersion = 2;
  render(2, 50_190, 50_230);
  expect(requests.slice(3).map((r) => r.offset)).toEqual([50_000, 50_200]);
  expect(paged.lineAt(50_199)?.key).toBe('v1-50199');
  await release();
  expect(paged.lineAt(50_199)?.key).toBe('v2-50199');
  expect(paged.lineAt(50_200)?.key).toBe('v2-50200');
  // Pages read before the change are dropped, not shown stale.
  expect(paged.lineAt(0)).toBeUndefined();
});
