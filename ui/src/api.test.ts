import { afterEach, describe, expect, it, vi } from 'vitest';
import { ApiError, get, onAccessDenied, postForm, put } from './api';

function answer(status: number, body: string) {
  return vi.fn(async () => new Response(body, { status, headers: { 'Content-Type': 'application/json' } }));
}

afterEach(() => vi.unstubAllGlobals());

async function failure(p: Promise<unknown>): Promise<ApiError> {
  const err = await p.then(() => null, (e: unknown) => e);
  expect(err).toBeInstanceOf(ApiError);
  return err as ApiError;
}

describe('api client', () => {
  it('returns the answer and sends changes as JSON with the session cookie', async () => {
    const fetch = answer(200, '{"ok":true}');
    vi.stubGlobal('fetch', fetch);
    await put('/api/settings/corvanel%3Atheme', { value: null });
    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe('/api/settings/corvanel%3Atheme');
    expect(init.credentials).toBe('same-origin');
    expect((init.headers as Record<string, string>)['Content-Type']).toBe('application/json');
    expect(init.body).toBe('{"value":null}');
  });

  it('uploads a file as a multipart form, leaving the boundary to the browser', async () => {
    const fetch = answer(200, '{"ok":true,"id":"od_1"}');
    vi.stubGlobal('fetch', fetch);
    const form = new FormData();
    form.append('fichier', new File(['<x/>'], 'facture.xml'));
    expect(await postForm<{ id: string }>('/api/companies/c/ods/facturx', form)).toMatchObject({ id: 'od_1' });
    const [, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(init.method).toBe('POST');
    expect(init.body).toBe(form);
    expect(init.credentials).toBe('same-origin');
    expect((init.headers as Record<string, string>)['Content-Type']).toBeUndefined();
  });

  it('turns a refusal into an ApiError with its details', async () => {
    vi.stubGlobal('fetch', answer(422, '{"ok":false,"code":"REGLAGE_INCONNU","message":"Ce réglage n\'existe pas.","entries":["a"],"title":"Réglage"}'));
    const err = await failure(put('/api/settings/x', { value: '1' }));
    expect(err).toMatchObject({ status: 422, code: 'REGLAGE_INCONNU', message: "Ce réglage n'existe pas.", entries: ['a'], title: 'Réglage' });
  });

  it('refuses ok:false even with a 200 status', async () => {
    vi.stubGlobal('fetch', answer(200, '{"ok":false,"code":"X","message":"Non."}'));
    expect((await failure(get('/api/app'))).code).toBe('X');
  });

  it('reports a body that is not JSON', async () => {
    vi.stubGlobal('fetch', answer(502, '<html>Bad gateway</html>'));
    const err = await failure(get('/api/app'));
    expect(err.message).toBe('Réponse illisible du serveur.');
    expect(err.status).toBe(502);
  });

  it('reports a server that does not answer', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => Promise.reject(new TypeError('Failed to fetch'))));
    expect((await failure(get('/api/app'))).message).toBe('Le serveur de corvanel ne répond pas.');
  });

  it('tells the page when access is denied', async () => {
    vi.stubGlobal('fetch', answer(401, '{"ok":false,"code":"ACCES_REFUSE","message":"Accès refusé : …","entries":[]}'));
    const seen: string[] = [];
    const stop = onAccessDenied((e) => seen.push(e.code));
    await failure(get('/api/workspace'));
    stop();
    expect(seen).toEqual(['ACCES_REFUSE']);
  });
});
