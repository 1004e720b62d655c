import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { useReloadable, type Reloadable } from './useReloadable';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let shown: Reloadable<{ n: number }>;
let pending: (() => void)[];
let served: number;

function Harness({ version }: { version: number }) {
  shown = useReloadable<{ n: number }>('/api/x', version);
  return null;
}

beforeEach(() => {
  root = createRoot(document.createElement('div'));
  pending = [];
  served = 1;
  vi.stubGlobal(
    'fetch',
    vi.fn(() => {
      const body = JSON.stringify({ ok: true, n: served });
      return new Promise<Response>((resolve) => pending.push(() => resolve(new Response(body, { status: 200 }))));
    }),
  );
});

afterEach(() => {
  act(() => root.unmount());
  vi.unstubAllGlobals();
});

const flush = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));

it('a refresh overtaken by a newer read resolves only once the newer answer is shown', async () => {
  act(() => root.render(<Harness version={1} />));
  pending.shift()!();
  await flush();
  expect(shown.data).toEqual({ ok: true, n: 1 });

  served = 2;
  let done = false;
  const refreshing = shown.refresh().then(() => (done = true));
  // The server announces the change: a second read starts and the refresh's answer is dropped.
  act(() => root.render(<Harness version={2} />));
  pending.shift()!();
  await flush();
  expect(done).toBe(false);
  pending.shift()!();
  await act(() => refreshing);
  expect(done).toBe(true);
  expect(shown.data).toEqual({ ok: true, n: 2 });
});
