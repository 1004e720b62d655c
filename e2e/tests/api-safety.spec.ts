import http from 'node:http';
import { expect, test } from './server';

type Reply = { status: number; body: any; headers: http.IncomingHttpHeaders };

// Raw requests: browsers and fetch will not let a test forge Host or Origin.
function request(port: number, method: string, path: string, headers: Record<string, string>, body?: string): Promise<Reply> {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path, headers }, (res) => {
      let data = '';
      res.on('data', (c) => (data += c));
      res.on('end', () => {
        let parsed: any = data;
        try {
          parsed = JSON.parse(data);
        } catch {}
        resolve({ status: res.statusCode ?? 0, body: parsed, headers: res.headers });
      });
    });
    req.on('error', reject);
    if (body) req.write(body);
    req.end();
  });
}

test('the API refuses callers without the token, foreign hosts and foreign origins', async ({ corvanel }) => {
  const host = `127.0.0.1:${corvanel.port}`;
  const noToken = await request(corvanel.port, 'GET', '/api/app', { Host: host });
  expect(noToken.status).toBe(401);
  expect(noToken.body).toMatchObject({ ok: false, code: 'ACCES_REFUSE' });

  const launch = await request(corvanel.port, 'GET', `/launch?token=${corvanel.token}`, { Host: host });
  expect(launch.status).toBe(303);
  const cookie = String(launch.headers['set-cookie']?.[0] ?? '').split(';')[0];
  expect(cookie).toMatch(/^corvanel_\d+=/);

  const withCookie = await request(corvanel.port, 'GET', '/api/app', { Host: host, Cookie: cookie });
  expect(withCookie.status).toBe(200);
  expect(withCookie.body.version).toBe('1.42.0');

  // DNS rebinding: a foreign name that resolves to 127.0.0.1 still carries its own Host.
  const rebound = await request(corvanel.port, 'GET', '/api/app', { Host: `evil.example:${corvanel.port}`, Cookie: cookie });
  expect(rebound.status).toBe(403);

  const payload = JSON.stringify({ value: '1' });
  const json = { 'Content-Type': 'application/json', Host: host, Cookie: cookie };
  const foreign = await request(corvanel.port, 'PUT', '/api/settings/corvanel:vueBureau', { ...json, Origin: 'https://evil.example' }, payload);
  expect(foreign.status).toBe(403);
  expect(foreign.body).toMatchObject({ ok: false, code: 'ORIGINE_REFUSEE' });

  const settingsAfter = await request(corvanel.port, 'GET', '/api/settings', { Host: host, Cookie: cookie });
  expect(settingsAfter.body.settings['corvanel:vueBureau']).toBeUndefined();

  const own = await request(corvanel.port, 'PUT', '/api/settings/corvanel:vueBureau', { ...json, Origin: corvanel.origin }, payload);
  expect(own.status).toBe(200);
});

test('a web page on another origin cannot read the books through the browser', async ({ page, corvanel }) => {
  await page.goto(corvanel.url);
  await expect(page.getByRole('navigation')).toBeVisible();
  // Another site (a data: page stands for it) fetching with the user's cookies gets nothing readable.
  const other = await page.context().newPage();
  await other.goto('data:text/html,<title>autre site</title>');
  const outcome = await other.evaluate(async (origin) => {
    try {
      const r = await fetch(`${origin}/api/app`, { credentials: 'include' });
      return `lu ${r.status}`;
    } catch {
      return 'bloqué';
    }
  }, corvanel.origin);
  expect(outcome).toBe('bloqué');
});
