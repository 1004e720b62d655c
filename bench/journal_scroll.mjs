// The Journal screen of a company with many bank lines, scrolled in the browser from top to bottom the way a
// user does it, while the page records its frames: the gaps between animation frames and the long tasks.
// A stall is a frame gap over 100 ms.
//
//   cd e2e && node ../bench/journal_scroll.mjs [BINARY] [LINES]
//
// BINARY is a Release server with the real UI embedded (/tmp/corvanel-scroll-bin by default), LINES the bank
// lines of the company (100 000 by default). The company is the demonstration one, its year of bank lines
// repeated until the statement holds LINES, every entry checked so that the journal holds them all; it reaches
// the server as a JSON backup import on a fresh data folder. CORVANEL_CHROMIUM names the browser (Debian's
// chromium by default). CORVANEL_SCROLL_PROFILE=file.cpuprofile writes the page's CPU profile of the scroll.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
// The e2e folder's Playwright: the bench adds no dependency of its own.
const { chromium } = createRequire(resolve(here, '../e2e/package.json'))('@playwright/test');

const bin = process.argv[2] ?? '/tmp/corvanel-scroll-bin';
const lineCount = Math.max(100, Number(process.argv[3] ?? 100_000) || 100_000);
const profileFile = process.env.CORVANEL_SCROLL_PROFILE;
const COMPANY = 'sess_scroll_bench';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const fmt = (ms) => `${ms.toFixed(1)} ms`;

// `corvanel serve` on its data folder; the first line it prints says where it listens.
async function startServer(dataDir) {
  const child = spawn(bin, ['--data', dataDir, '--json', 'serve'], { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d.toString()));
  const line = await new Promise((ok, fail) => {
    let out = '';
    const timer = setTimeout(() => fail(new Error(`corvanel serve did not start: ${stderr}`)), 30_000);
    child.stdout.on('data', (d) => {
      out += d.toString();
      const nl = out.indexOf('\n');
      if (nl >= 0) {
        clearTimeout(timer);
        ok(out.slice(0, nl));
      }
    });
    child.on('exit', (code) => fail(new Error(`corvanel serve exited (${code}): ${stderr}`)));
  });
  const url = new URL(JSON.parse(line).url);
  const stop = async () => {
    if (child.exitCode !== null) return;
    const exited = new Promise((r) => child.once('exit', r));
    child.kill('SIGTERM');
    await exited;
  };
  return { url: url.href, origin: url.origin, token: url.searchParams.get('token') ?? '', stop };
}

function apiOf(server) {
  const headers = { Authorization: `Bearer ${server.token}`, Origin: server.origin };
  const call = async (method, path, body) => {
    const init = { method, headers: { ...headers } };
    if (body instanceof FormData) init.body = body;
    else if (body !== undefined) {
      init.headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(body);
    }
    const res = await fetch(`${server.origin}/api${path}`, init);
    const text = await res.text();
    if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${text.slice(0, 300)}`);
    return text;
  };
  return { call, json: async (method, path, body) => JSON.parse(await call(method, path, body)) };
}

// The demonstration company's year repeated until its statement holds `lines` bank lines: each copy keeps its
// date under a new FITID that still sorts after it, and its entry, checked on the line's date.
function bigCompany(backup, demoId, lines) {
  const s = structuredClone(backup.sessions[demoId]);
  const account = s.bankAccounts[0];
  const demoTx = account.parsed.transactions;
  const copies = Math.ceil(lines / demoTx.length);
  const transactions = [];
  const entries = {};
  for (const tx of demoTx) {
    const entry = s.ecritures[`${account.id}::${tx.fitid}`];
    for (let c = 0; c < copies && transactions.length < lines; c++) {
      const fitid = tx.fitid + String(c).padStart(5, '0');
      transactions.push({ ...tx, fitid });
      if (entry) entries[`${account.id}::${fitid}`] = { ...entry, validated: tx.date };
    }
  }
  account.parsed.transactions = transactions;
  s.ecritures = entries;
  s.id = COMPANY;
  if (s.societe && typeof s.societe === 'object') s.societe.denomination = 'SCI Défilement';
  const out = { ...backup, activeSessionId: COMPANY, sessions: { [COMPANY]: s } };
  if (out._meta?.regimes?.[demoId]) out._meta = { ...out._meta, regimes: { [COMPANY]: out._meta.regimes[demoId] } };
  return { text: JSON.stringify(out), entries: Object.keys(entries).length };
}

async function buildCompany(server) {
  const api = apiOf(server);
  const t0 = performance.now();
  const { id: demoId } = await api.json('POST', '/demo', {});
  const backup = await api.json('GET', `/export.json?company=${encodeURIComponent(demoId)}`);
  const big = bigCompany(backup, demoId, lineCount);
  const form = new FormData();
  form.append('fichier', new Blob([big.text], { type: 'application/json' }), 'defilement.json');
  const held = await api.json('POST', '/import/json', form);
  await api.json('POST', '/import/json', { pendingId: held.pendingId, mode: 'ajout' });
  await api.json('POST', `/companies/${demoId}/delete`, { confirmation: 'SUPPRIMER' });
  await api.json('PUT', '/companies/active', { id: COMPANY });
  console.log(`company of ${lineCount} bank lines and ${big.entries} checked entries (${(big.text.length / 1e6).toFixed(1)} MB of backup) imported in ${((performance.now() - t0) / 1000).toFixed(1)} s`);
  // What one page of the screen costs the server, asked alone: the screen asks for one per 200 entries passed.
  const pageTimes = [];
  for (const offset of [0, Math.floor(big.entries / 2), Math.max(0, big.entries - 200)]) {
    const t = performance.now();
    await api.call('GET', `/companies/${COMPANY}/journal?offset=${offset}&limit=200`);
    pageTimes.push(performance.now() - t);
  }
  console.log(`one journal page of 200 entries answered in ${pageTimes.map((ms) => ms.toFixed(0)).join(', ')} ms (start, middle, end)`);
  return big.entries;
}

// Recording in the page: every animation frame's gap while `recording`, the long tasks, and the highest entry
// number rendered so far.
const recorder = () => {
  const r = (window.__scroll = { recording: false, gaps: [], longTasks: [], maxEntry: 0, firstEntryAt: null, clickAt: null });
  let prev = null;
  const tick = (t) => {
    if (r.recording && prev !== null) r.gaps.push(t - prev);
    prev = t;
    const rendered = document.querySelectorAll('tbody.journal-book__entry');
    if (rendered.length > 0) {
      if (r.firstEntryAt === null && r.clickAt !== null) r.firstEntryAt = t;
      const head = rendered[rendered.length - 1].querySelector('.journal-book__head td.mono');
      const n = Number(/(\d+)\s*$/.exec(head?.textContent ?? '')?.[1] ?? 0);
      if (n > r.maxEntry) r.maxEntry = n;
    }
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  try {
    new PerformanceObserver((list) => {
      if (!r.recording) return;
      for (const e of list.getEntries()) r.longTasks.push(e.duration);
    }).observe({ type: 'longtask', buffered: false });
  } catch {
    r.longTasks = null;
  }
  document.addEventListener('click', () => {
    if (r.clickAt === null) r.clickAt = performance.now();
  }, true);
};

const quantile = (sorted, q) => (sorted.length ? sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil(q * sorted.length) - 1))] : 0);

function summary(name, gaps, longTasks) {
  const s = [...gaps].sort((a, b) => a - b);
  const over = (ms) => s.filter((g) => g > ms).length;
  const lt = longTasks ?? [];
  return {
    name,
    frames: s.length,
    median: quantile(s, 0.5),
    p95: quantile(s, 0.95),
    max: s.length ? s[s.length - 1] : 0,
    over50: over(50),
    over100: over(100),
    longTasks: lt.length,
    longTaskMs: lt.reduce((a, b) => a + b, 0),
  };
}

async function main() {
  const dataDir = mkdtempSync(join(tmpdir(), 'corvanel-scroll-'));
  const server = await startServer(dataDir);
  const browser = await chromium.launch({
    executablePath: process.env.CORVANEL_CHROMIUM ?? '/usr/bin/chromium',
    // The scrollbar is part of the measure: it is dragged.
    ignoreDefaultArgs: ['--hide-scrollbars'],
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  try {
    const total = await buildCompany(server);
    const page = await browser.newPage({ viewport: { width: 1440, height: 900 }, locale: 'fr-FR', timezoneId: 'Europe/Paris' });
    await page.addInitScript(recorder);

    let t = performance.now();
    await page.goto(server.url);
    const journalLink = page.getByRole('link', { name: 'Journal', exact: true });
    await journalLink.waitFor({ timeout: 300_000 });
    console.log(`application shown in ${fmt(performance.now() - t)}`);

    await journalLink.click();
    await page.waitForFunction(() => window.__scroll.firstEntryAt !== null, null, { timeout: 300_000 });
    const firstPaint = await page.evaluate(() => window.__scroll.firstEntryAt - window.__scroll.clickAt);
    const status = page.locator('.journal-book .card-toolbar [role="status"]');
    await page.waitForFunction(() => /\d/.test(document.querySelector('.journal-book .card-toolbar [role="status"]')?.textContent ?? ''));
    const shownTotal = Number((await status.innerText()).replace(/\D/g, ''));

    const scroller = page.locator('.journal-book__scroll');
    const box = await scroller.boundingBox();
    const geometry = await scroller.evaluate((el) => ({ bar: el.offsetWidth - el.clientWidth, height: el.scrollHeight, view: el.clientHeight }));
    console.log(`journal: first entries painted ${fmt(firstPaint)} after the click; ${shownTotal} entries, ${geometry.height} px tall`);

    const cdp = await page.context().newCDPSession(page);
    if (profileFile) {
      await cdp.send('Profiler.enable');
      await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
      await cdp.send('Profiler.start');
    }
    const phases = [];
    // The pages of the journal the screen asks the server for, and the answers still awaited.
    let asked = 0;
    let answered = 0;
    const isPage = (r) => /\/api\/companies\/[^/]+\/journal\?/.test(r.url());
    page.on('request', (r) => isPage(r) && asked++);
    page.on('requestfinished', (r) => isPage(r) && answered++);
    page.on('requestfailed', (r) => isPage(r) && answered++);
    const phase = async (name, run) => {
      await page.evaluate(() => {
        window.__scroll.gaps = [];
        window.__scroll.longTasks = window.__scroll.longTasks && [];
        window.__scroll.recording = true;
      });
      const started = performance.now();
      const askedBefore = asked;
      await run();
      // The last frames of the phase, and any long task still to be reported.
      await sleep(300);
      const got = await page.evaluate(() => {
        window.__scroll.recording = false;
        return { gaps: window.__scroll.gaps, longTasks: window.__scroll.longTasks };
      });
      console.log(`  ${name}: ${asked - askedBefore} journal pages asked, ${asked - answered} still awaited`);
      phases.push({ ...summary(name, got.gaps, got.longTasks), seconds: (performance.now() - started) / 1000, gaps: got.gaps, lt: got.longTasks });
    };
    const where = () =>
      scroller.evaluate((el) => {
        const heads = [...el.querySelectorAll('tbody.journal-book__entry .journal-book__head td.mono')].map((td) => td.textContent);
        return `scrollTop ${el.scrollTop} of ${el.scrollHeight - el.clientHeight}, entries ${heads[0]}…${heads[heads.length - 1]}`;
      });
    // How long entry n takes to be rendered, or null after two minutes (said with where the view is).
    const waitEntry = async (n, what) => {
      const t = performance.now();
      try {
        await page.waitForFunction(
          (want) => [...document.querySelectorAll('tbody.journal-book__entry .journal-book__head td.mono')].some((td) => td.textContent?.endsWith(want)),
          String(n).padStart(6, '0'),
          { timeout: 120_000 },
        );
      } catch {
        console.log(`  ${what}: entry ${n} still not rendered after 120 s (${await where()})`);
        return null;
      }
      const ms = performance.now() - t;
      console.log(`  ${what}: entry ${n} rendered after ${fmt(ms)}`);
      return ms;
    };

    const cx = box.x + box.width / 2;
    const cy = box.y + box.height / 2;
    // Mouse wheel: notches of 100 px, about one a frame, as a fast wheel gives them.
    await phase('wheel, top of the journal (400 notches)', async () => {
      await page.mouse.move(cx, cy);
      for (let i = 0; i < 400; i++) {
        await page.mouse.wheel(0, 100);
        await sleep(16);
      }
    });

    // The scrollbar's thumb dragged from where it is to the bottom of its track, in 300 moves.
    await phase('scrollbar drag to the bottom (300 moves)', async () => {
      const thumb = await scroller.evaluate((el) => {
        const r = el.getBoundingClientRect();
        const arrow = el.offsetWidth - el.clientWidth; // the arrow buttons are as tall as the bar is wide
        const track = el.clientHeight - 2 * arrow;
        const size = Math.max(arrow * 2, (track * el.clientHeight) / el.scrollHeight);
        const y = r.top + el.clientTop + arrow + (el.scrollTop / (el.scrollHeight - el.clientHeight)) * (track - size) + size / 2;
        return { x: r.left + el.clientLeft + el.clientWidth + arrow / 2, y, bottom: r.top + el.clientTop + el.clientHeight };
      });
      await page.mouse.move(thumb.x, thumb.y);
      await page.mouse.down();
      const moves = 300;
      for (let i = 1; i <= moves; i++) {
        await page.mouse.move(thumb.x, thumb.y + ((thumb.bottom + 20 - thumb.y) * i) / moves);
        await sleep(16);
      }
      await page.mouse.up();
      await waitEntry(total, 'after the drag');
    });

    await phase('Home then End keys', async () => {
      await scroller.focus();
      await page.keyboard.press('Home');
      await waitEntry(1, 'after Home');
      await sleep(500);
      await page.keyboard.press('End');
      await waitEntry(total, 'after End');
    });

    await phase('wheel, end of the journal (400 notches up)', async () => {
      await page.mouse.move(cx, cy);
      for (let i = 0; i < 400; i++) {
        await page.mouse.wheel(0, -100);
        await sleep(16);
      }
    });

    if (profileFile) {
      const { profile } = await cdp.send('Profiler.stop');
      writeFileSync(profileFile, JSON.stringify(profile));
      console.log(`CPU profile written to ${profileFile}`);
    }

    const reached = await page.evaluate(() => window.__scroll.maxEntry);
    const all = summary(
      'all',
      phases.flatMap((p) => p.gaps),
      phases.some((p) => p.lt === null) ? null : phases.flatMap((p) => p.lt),
    );
    console.log(`entries reached: ${reached} of ${shownTotal} (${total} checked entries in the books), ${geometry.view} px in view, scrollbar ${geometry.bar} px`);
    console.log('| phase | s | frames | median | p95 | max | > 50 ms | > 100 ms (stalls) | long tasks (ms) |');
    console.log('|---|---|---|---|---|---|---|---|---|');
    for (const p of [...phases, { ...all, seconds: phases.reduce((a, b) => a + b.seconds, 0) }]) {
      const lt = p.longTasks === undefined ? '' : `${p.longTasks} (${p.longTaskMs.toFixed(0)})`;
      console.log(`| ${p.name} | ${p.seconds.toFixed(1)} | ${p.frames} | ${p.median.toFixed(1)} | ${p.p95.toFixed(1)} | ${p.max.toFixed(1)} | ${p.over50} | ${p.over100} | ${lt} |`);
    }
    console.log(`first paint ${fmt(firstPaint)}; ${all.frames} frames, median ${fmt(all.median)}, p95 ${fmt(all.p95)}, max ${fmt(all.max)}; ${all.over50} over 50 ms, ${all.over100} stalls over 100 ms; long tasks ${all.longTaskMs.toFixed(0)} ms in all`);
  } finally {
    await browser.close();
    await server.stop();
    rmSync(dataDir, { recursive: true, force: true });
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
