// The GM library in the browser build against the real tolgm-tracker on loopback: the tracker
// serves the page itself under /play/ over HTTPS (same origin, so no CORS), and the page's GM
// library talks to it through fetch. Each case starts a tracker of its own (fresh database) and
// a fresh browser profile, plays scene 0 in the page, and checks the tracker's database:
//   session     the handshake, remote settings and session reports arrive; the database holds
//               exactly the seconds the page counted, which are the seconds played;
//   background  hidden/visible twice (emulated visibility), then the tab closes (the quit
//               path: the seconds since the last report are stored): nothing lost, nothing
//               doubled;
//   navigate-away  a real navigation away: the close's seconds reach the tracker;
//   offline     DevTools network emulation offline for a while, then online: every record
//               queued meanwhile arrives, once;
//   stall/reset the tracker stalls (beyond the upload's time-out, which aborts the fetch), then
//               resets, then answers 500 on the session upload route: the page keeps its frame rate (no
//               animation-frame gap near the stall's length) and the data drains later, once;
//   cors        the page served by one tracker, GM posting to another: refused by the browser
//               unless that tracker lists the page's origin.
// Chromium trusts the tracker's certificate only: --ignore-certificate-errors-spki-list names
// the test certificate's public key, so every other certificate is still verified.
//
// node gm_test.mjs SITE_DIR NATIVE_TOLGAME ASSETS_DIR [CASE_FILTER] (tests/web/test_env.mjs; the
// tracker is TOL_NATIVE_BUILD's server/tolgm-tracker)

import { spawn, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

import { chromiumPath, nativeTracker, testArgs } from './test_env.mjs';

// FILTER: only the cases whose name holds it.
const { siteDir, filter, sourceDir: sourceRoot, nativeBuild } = testArgs('gm_test.mjs');
const trackerExe = nativeTracker(nativeBuild);

// server/tracker.example.json's game, which scene 0's GM controller names.
const SECRET = 'tol-dev-secret-5c1e8a73';
const STEPS_PER_ANIMATION_FRAME = 30;  // half a second of game time per animation frame
const DT = 1 / 60;
const WAIT_LIMIT_MS = 60000;
// The GM library's time-out of a session upload, and a stall that outlasts it. An
// animation-frame gap this long while a request stalls means a blocked frame.
const SESSION_TIMEOUT_MS = 10000;
const STALL_MS = 12000;
const LONGEST_FRAME_GAP_MS = 1000;

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tolgame-gm-web-'));

function run(command, args, options = {}) {
  const result = spawnSync(command, args, { encoding: 'utf8', maxBuffer: 1 << 28, ...options });
  if (result.status !== 0) throw new Error(`${command} ${args.join(' ')}: exit ${result.status}\n${result.stderr}`);
  return result.stdout;
}

// The test's own certificate (scripts/dev-cert.sh) and the base64 SHA-256 of its public key.
const certDir = path.join(work, 'certs');
run('bash', [path.join(sourceRoot, 'scripts/dev-cert.sh'), certDir]);
const certFile = path.join(certDir, 'server.crt');
const keyFile = path.join(certDir, 'server.key');
const caFile = path.join(certDir, 'ca.crt');
const spki = crypto.createHash('sha256')
  .update(crypto.createPublicKey(fs.readFileSync(certFile)).export({ type: 'spki', format: 'der' }))
  .digest('base64');

function startTracker(name, extraArgs = ['--play-dir', siteDir]) {
  const db = path.join(work, `${name}.db`);
  const child = spawn(trackerExe, ['--listen', '127.0.0.1:0', '--cert', certFile, '--key', keyFile, '--config',
    path.join(sourceRoot, 'server/tracker.example.json'), '--db', db, '--quiet', ...extraArgs],
  { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error(`tracker did not get ready: ${text}`)), 20000);
    child.on('exit', (code) => reject(new Error(`tracker exited (${code}): ${text}`)));
    child.stdout.on('data', (chunk) => {
      text += chunk;
      const m = /listening on .*:(\d+)/.exec(text);
      if (!m) return;
      clearTimeout(timer);
      child.stdout.removeAllListeners('data');
      child.stdout.resume();
      const port = Number(m[1]);
      resolve({
        port,
        origin: `https://127.0.0.1:${port}`,
        dump: () => JSON.parse(run(trackerExe, ['dump', '--db', db])),
        // Rows of the tracker's database (read beside the running tracker).
        sql: (query) => JSON.parse(run('sqlite3', ['-json', db, query]) || '[]'),
        stop: () => new Promise((done) => {
          child.removeAllListeners('exit');
          child.on('exit', done);
          child.kill('SIGTERM');
        }),
      });
    });
  });
}

// POSTs a form to the tracker's loopback admin route, trusting the test CA only.
function admin(tracker, route, fields) {
  const body = new URLSearchParams(fields).toString();
  return new Promise((resolve, reject) => {
    const req = https.request(`${tracker.origin}${route}`, {
      method: 'POST', ca: fs.readFileSync(caFile),
      headers: { 'Content-Type': 'application/x-www-form-urlencoded', 'Content-Length': Buffer.byteLength(body) },
    }, (res) => {
      let text = '';
      res.on('data', (c) => { text += c; });
      res.on('end', () => (res.statusCode === 200 ? resolve(text) : reject(new Error(`${route}: ${res.statusCode} ${text}`))));
    });
    req.on('error', reject);
    req.end(body);
  });
}

async function launchBrowser() {
  const args = ['--headless=new', '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--disable-gpu-sandbox',
    '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run',
    '--disable-quic', `--ignore-certificate-errors-spki-list=${spki}`,
    // A tab that navigates away is gone (pagehide not persisted), as when it closes.
    '--disable-features=BackForwardCache'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const userDataDir = fs.mkdtempSync(path.join(work, 'chromium-'));
  return puppeteer.launch({ executablePath: chromiumPath(), headless: true, args, userDataDir });
}

function sleep(ms) { return new Promise((r) => setTimeout(r, ms)); }

async function waitFor(what, predicate) {
  const deadline = Date.now() + WAIT_LIMIT_MS;
  for (;;) {
    const value = await predicate();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// One page playing scene 0: its trace lines (from the console, so they survive the page's end)
// and its animation-frame gaps.
async function openGame(browser, tracker, pageServer = tracker, handshake = true, prepare = null) {
  const page = await browser.newPage();
  if (prepare) await prepare(page);
  const game = { page, trace: [], errors: [], uploads: [] };
  page.on('request', (r) => { if (r.url().endsWith('/updateSessionData')) game.uploads.push(r.postData() || ''); });
  page.on('console', (m) => {
    const text = m.text();
    if (text.startsWith('{')) {
      try { game.trace.push(JSON.parse(text)); } catch { /* not a trace line */ }
    }
  });
  page.on('pageerror', (e) => game.errors.push(String(e)));
  await page.evaluateOnNewDocument((secret) => {
    window.tolGmSecret = secret;
    // Emulated visibility: the test sets window.tolTestHidden and dispatches visibilitychange.
    Object.defineProperty(document, 'visibilityState', { configurable: true,
      get: () => (window.tolTestHidden ? 'hidden' : 'visible') });
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => !!window.tolTestHidden });
    // Animation-frame gaps, for the frame-rate check.
    window.tolFrames = { last: 0, longest: 0 };
    const tick = (t) => {
      if (window.tolFrames.last) window.tolFrames.longest = Math.max(window.tolFrames.longest, t - window.tolFrames.last);
      window.tolFrames.last = t;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  }, SECRET);
  // The page's own origin is its tracker by default; another one is named.
  const query = new URLSearchParams({ scene: '0', trace: 'console', seed: '1', steps: String(STEPS_PER_ANIMATION_FRAME) });
  if (pageServer !== tracker) query.set('tracker-url', `${tracker.origin}/tracker`);
  await page.goto(`${pageServer.origin}/play/index.html?${query}`);
  if (!handshake) return game;
  await waitForHandshake(game);
  return game;
}

async function waitForHandshake(game, from = 0) {
  const { page } = game;
  // The handshake's answer (remote settings) and the controller's start (the session stopwatch).
  const since = { trace: game.trace.slice(from) };
  await waitFor('the GM handshake', () => {
    since.trace = game.trace.slice(from);
    return gmLines(since, 'status').some((l) => l.status === 'Initialized') && gmLines(since, 'Initialized').length > 0;
  })
    .catch(async (e) => {
      const messages = await page.evaluate(() => window.tol.messages).catch(() => []);
      throw new Error(`${e.message}\n  trace: ${game.trace.slice(-8).map((l) => JSON.stringify(l)).join('\n  ')}` +
        `\n  messages: ${messages.join('\n  ')} ${game.errors.join('; ')}`);
    });
}

// The trace lines of a page's later load, from index `from` on.
const view = (game, from) => ({ page: game.page, errors: game.errors, get trace() { return game.trace.slice(from); } });
// The preference store's entries in the page (key -> value).
async function storeEntries(game) {
  return waitFor('the store\'s entries', () => game.page.evaluate(() => {
    try {
      return JSON.parse(Module.UTF8ToString(Module._tol_web_store_entries()));
    } catch (e) {
      return null;  // the runtime is not up yet
    }
  }));
}

const uploadFailures = (game) =>
  game.trace.filter((l) => l.type === 'http' && l.endpoint === '/tracker/updateSessionData' && l.status !== 200);
const gmLines = (game, event) => game.trace.filter((l) => l.type === 'gm' && l.event === event);
// The page's game clock (unscaled seconds), as its lifecycle reports it at each animation frame.
const gameTime = (game) => game.page.evaluate(() => (window.Module.tolPage ? window.Module.tolPage.time : 0));
async function playSeconds(game, seconds) {
  const until = (await gameTime(game)) + seconds;
  await waitFor(`game time ${until}`, async () => (await gameTime(game)) >= until);
}
const pageEvents = (game) => game.page.evaluate(() => window.Module.tolPage.events);
async function setHidden(game, hidden) {
  await game.page.evaluate((h) => {
    window.tolTestHidden = h;
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
}
async function longestFrameGap(game) {
  return game.page.evaluate(() => window.tolFrames.longest);
}
async function resetFrameGap(game) {
  await game.page.evaluate(() => { window.tolFrames.longest = 0; window.tolFrames.last = 0; });
}

// The one player of the tracker's database (null before the handshake stored it).
function player(tracker) {
  const players = tracker.dump().per_player || [];
  if (players.length > 1) throw new Error(`${players.length} players in the database, expected one`);
  return players[0] || null;
}

// Waits until every record the page queued is in the database, then checks exactly once:
// each key once, the same seconds as the page's records, the seconds the page counted.
async function expectDrained(game, tracker, label) {
  const queued = gmLines(game, 'sessionRecord');
  if (queued.length === 0) throw new Error(`${label}: the page queued no session record`);
  const keys = new Set(queued.map((l) => l.key));
  if (keys.size !== queued.length) throw new Error(`${label}: the page made a record key twice`);
  const stored = await waitFor(`${label}: ${queued.length} records in the database`, () => {
    const p = player(tracker);
    return p && p.sessions.length >= queued.length ? p : null;
  });
  const storedKeys = stored.sessions.map((s) => s.key);
  if (new Set(storedKeys).size !== storedKeys.length) throw new Error(`${label}: a record stored twice`);
  if (storedKeys.length !== queued.length || !queued.every((l) => storedKeys.includes(l.key)))
    throw new Error(`${label}: stored keys ${storedKeys} vs queued ${[...keys]}`);
  const queuedSeconds = queued.reduce((sum, l) => sum + l.seconds, 0);
  if (stored.session_seconds !== queuedSeconds)
    throw new Error(`${label}: ${stored.session_seconds} seconds stored, the page queued ${queuedSeconds}`);
  return stored;
}

// Foreground seconds played: game time between the stopwatch's start (the GM controller's
// initialization) and each pause, resumed at each return, up to `end`.
function secondsPlayed(game, end) {
  let played = 0;
  let since = gmLines(game, 'Initialized')[0].time;
  for (const l of game.trace) {
    if (l.type !== 'gm' || l.event !== 'PauseStateChanged') continue;
    if (l.paused && since !== null) { played += l.time - since; since = null; }
    if (!l.paused && since === null) since = l.time;
  }
  if (since !== null) played += end - since;
  return played;
}

// Sends the page to the background until the tracker holds every second the page counted:
// seconds counted while an upload is still running wait in the store for the next report, so
// the page comes back for a moment and goes again until none wait. Returns the player's row
// and the game time of the last pause.
async function backgroundUntilDrained(game, tracker, label) {
  for (let round = 0; ; ++round) {
    await setHidden(game, true);
    const stored = await expectDrained(game, tracker, label);
    const counted = gmLines(game, 'sessionSeconds').reduce((sum, l) => sum + l.added, 0);
    if (stored.session_seconds === counted) return { stored, end: gmLines(game, 'PauseStateChanged').at(-1).time };
    if (round === 3) throw new Error(`${label}: ${counted - stored.session_seconds} s still held after ${round} rounds`);
    await setHidden(game, false);
    await playSeconds(game, 2);
  }
}

function expectSecondsPlayed(game, stored, end, label) {
  const played = secondsPlayed(game, end);
  const reports = gmLines(game, 'sessionSeconds').length;
  const counted = gmLines(game, 'sessionSeconds').reduce((sum, l) => sum + l.added, 0);
  // Each report rounds its stopwatch to whole seconds.
  if (Math.abs(counted - played) > (0.5 + DT) * reports + 1e-6)
    throw new Error(`${label}: the page counted ${counted} s for ${played.toFixed(2)} s played (${reports} reports)`);
  if (stored.session_seconds !== counted)
    throw new Error(`${label}: ${stored.session_seconds} s in the database, the page counted ${counted} s`);
}

const CASES = [
  {
    name: 'session',
    async play(browser, tracker) {
      const game = await openGame(browser, tracker);
      const handshake = player(tracker);
      if (!handshake || !handshake.device_id) throw new Error('the handshake stored no player');
      if (!/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/.test(handshake.device_id))
        throw new Error(`device id ${handshake.device_id} is not the page's install id`);
      await playSeconds(game, 70);  // two interval reports
      const { stored, end } = await backgroundUntilDrained(game, tracker, 'session');
      expectSecondsPlayed(game, stored, end, 'session');
      await game.page.close();
      return `${stored.session_seconds} s in ${stored.sessions.length} records`;
    },
  },
  {
    name: 'background',
    async play(browser, tracker) {
      const game = await openGame(browser, tracker);
      for (let round = 0; round < 2; ++round) {
        await playSeconds(game, 12);
        await setHidden(game, true);
        const pausedAt = await gameTime(game);
        await sleep(300);
        if ((await gameTime(game)) !== pausedAt) throw new Error('frames stepped while the page was hidden');
        await setHidden(game, false);
      }
      await playSeconds(game, 7);
      // The tab closes: the page's own pagehide (not persisted) takes the quit path within the
      // event: the pause (its seconds reported), the quit hooks, the store saved, the run's end.
      // (The event is dispatched in the page so that its console still reaches the test.)
      await game.page.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pagehide', { persisted: false })));
      await waitFor('the quit path', () => game.trace.some((l) => l.type === 'quit'));
      const exitCode = await game.page.evaluate(() => window.tol.exitCode);
      if (exitCode !== 0) throw new Error(`the run ended with ${exitCode}`);
      const order = game.trace.filter((l) => l.type === 'gm' && /State|Quit/.test(l.event)).slice(-3)
        .map((l) => l.event + (l.paused !== undefined ? `=${l.paused}` : l.focused !== undefined ? `=${l.focused}` : ''));
      if (order.join(' ') !== 'FocusStateChanged=false PauseStateChanged=true ApplicationQuit')
        throw new Error(`the close delivered ${order.join(' ')}`);
      const pauses = gmLines(game, 'PauseStateChanged').filter((l) => l.paused);
      if (pauses.length !== 3) throw new Error(`${pauses.length} pauses, expected 3 (two rounds and the close)`);
      // The close's seconds were stored (reported, or kept for the next report) before the quit.
      const closeAt = game.trace.indexOf(gmLines(game, 'FocusStateChanged').filter((l) => !l.focused).at(-1));
      const quitAt = game.trace.findIndex((l) => l.type === 'gm' && l.event === 'ApplicationQuit');
      if (!game.trace.slice(closeAt, quitAt).some((l) => l.type === 'gm' && l.event === 'sessionSeconds'))
        throw new Error('the close stored no seconds before the quit');
      // Every second played was counted once...
      const counted = gmLines(game, 'sessionSeconds').reduce((sum, l) => sum + l.added, 0);
      expectSecondsPlayed(game, { session_seconds: counted }, pauses[2].time, 'background');
      // ...and the tracker holds every record the page queued, the close's included (its
      // upload outlives the run), each once.
      const stored = await expectDrained(game, tracker, 'background');
      await game.page.close();
      return `${counted} s counted, ${stored.session_seconds} s in ${stored.sessions.length} records`;
    },
  },
  {
    // Hidden and shown, then the page reloaded (same profile, so the data folder's mirror in
    // IndexedDB stays) while the pause's upload waits for its answer: the reload loses the
    // answer and the write that takes the records off the queue, so the next load sends them
    // again under the same request id and the tracker, which has them, stores nothing twice.
    name: 'reload',
    async play(browser, tracker) {
      const game = await openGame(browser, tracker);
      await playSeconds(game, 10);
      await setHidden(game, true);
      await setHidden(game, false);
      await playSeconds(game, 10);
      const before = await storeEntries(game);
      // The next upload's answer comes 4 s late: the page is gone by then.
      await admin(tracker, '/admin/fault', { endpoint: '/updateSessionData', delayMs: '4000', count: '1' });
      const recordsBefore = gmLines(game, 'sessionRecord').length;
      const uploadsBefore = game.uploads.length;
      await setHidden(game, true);
      await waitFor('the pause\'s record', () => gmLines(game, 'sessionRecord').length > recordsBefore);
      // The upload as the browser sends it (its form names the request id).
      const uploadsSeen = () => game.uploads.map((u) => new URLSearchParams(u).get('requestId'));
      const sentBefore = await waitFor('the pause\'s upload', () => game.uploads.length > uploadsBefore && uploadsSeen());
      const requestId = sentBefore.at(-1);
      const sent = await storeEntries(game);
      if (sent.gmSessionUploadRequestId !== requestId)
        throw new Error(`the upload went as ${requestId}, the store keeps ${sent.gmSessionUploadRequestId}`);
      const first = game.trace.length;
      const firstEnd = gmLines(game, 'PauseStateChanged').at(-1).time;
      const firstPlayed = secondsPlayed(game, firstEnd);
      await game.page.reload();
      await waitForHandshake(game, first);
      const again = view(game, first + game.trace.slice(first).findIndex((l) => l.type === 'gm' && l.event === 'Initialized'));
      const after = await storeEntries(game);
      for (const key of ['webInstallId', 'gmDeviceId'])
        if (!before[key] || after[key] !== before[key]) throw new Error(`${key} was ${before[key]}, after the reload ${after[key]}`);
      await playSeconds(again, 12);
      await setHidden(again, true);
      await setHidden(again, false);
      await playSeconds(again, 5);
      await game.page.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pagehide', { persisted: false })));
      await waitFor('the quit path', () => again.trace.some((l) => l.type === 'quit'));
      const stored = await expectDrained(game, tracker, 'reload');
      // Every second played in either load, once (each report rounds).
      const counted = gmLines(game, 'sessionSeconds').reduce((sum, l) => sum + l.added, 0);
      const played = firstPlayed + secondsPlayed(again, gmLines(again, 'PauseStateChanged').at(-1).time);
      const reports = gmLines(game, 'sessionSeconds').length;
      if (Math.abs(counted - played) > (0.5 + DT) * reports + 1e-6)
        throw new Error(`reload: counted ${counted} s for ${played.toFixed(2)} s played (${reports} reports)`);
      if (stored.session_seconds !== counted)
        throw new Error(`reload: ${stored.session_seconds} s in the database, the page counted ${counted} s`);
      // After the reload the page sent the same upload again (the records still queued)...
      const resent = uploadsSeen().slice(sentBefore.length).filter((id) => id === requestId).length;
      if (resent < 1) throw new Error(`the upload ${requestId} was not sent again after the reload: ${uploadsSeen()}`);
      // ...and the tracker had it twice: the held copy (its fault) and the copy after the reload.
      // (The held copy is logged when its 4 s are over.)
      const withId = () => tracker.sql("SELECT fault, fields_json FROM exchanges WHERE endpoint LIKE '%updateSessionData'")
        .filter((r) => JSON.parse(r.fields_json || '[]').some(([name, value]) => name === 'requestId' && value === requestId));
      const exchanges = await waitFor(`request id ${requestId} twice at the tracker`,
        () => { const rows = withId(); return rows.some((r) => r.fault) && rows.some((r) => !r.fault) ? rows : null; })
        .catch((e) => { throw new Error(`${e.message}: ${JSON.stringify(withId().map((r) => r.fault))}`); });
      // Stored once all the same.
      const again2 = await expectDrained(game, tracker, 'reload (after the held copy)');
      if (again2.session_seconds !== stored.session_seconds) throw new Error('the held copy stored its seconds again');
      return `${stored.session_seconds} s in ${stored.sessions.length} records over two loads; ` +
        `upload ${requestId} held over the reload, sent again under its id, ${exchanges.length} times at the tracker`;
    },
  },
  {
    // The device fields of the handshake come from the browser's profile: an emulated Android
    // phone (German) reaches the tracker's database as the browser on Android, not as the
    // built-in profile's phone.
    name: 'device',
    async play(browser, tracker) {
      const userAgent = 'Mozilla/5.0 (Linux; Android 14; K) AppleWebKit/537.36 (KHTML, like Gecko) ' +
        'Chrome/126.0.0.0 Mobile Safari/537.36';
      const game = await openGame(browser, tracker, tracker, true, async (page) => {
        const cdp = await page.createCDPSession();
        await cdp.send('Network.setUserAgentOverride', { userAgent, acceptLanguage: 'de-CH', platform: 'Linux armv8l' });
        await cdp.send('Emulation.setDeviceMetricsOverride', { width: 412, height: 915, deviceScaleFactor: 2.625,
          mobile: true, screenWidth: 412, screenHeight: 915 });
      });
      const device = await game.page.evaluate(() => JSON.parse(Module.UTF8ToString(Module._tol_web_device())));
      const [install] = tracker.sql('SELECT platform, lang, device_model, device_os FROM installs');
      const expected = { device_model: 'Chrome 126 on Android', device_os: 'Android OS 14', lang: 'German' };
      for (const [field, value] of Object.entries(expected))
        if (!install || install[field] !== value)
          throw new Error(`the tracker stored ${JSON.stringify(install)}, expected ${field} ${value} (the page's device: ${JSON.stringify(device)})`);
      await game.page.close();
      return `stored ${install.device_model}, ${install.device_os}, ${install.lang}, platform ${install.platform}`;
    },
  },
  {
    // The copy of the pause's writes starts in the hide's own turn even while another copy is
    // in flight (a page may get no later turn): a store write starts a copy, the page is hidden
    // while it runs, and at the next task a copy holding the pause's writes has been started.
    name: 'hide-copy',
    async play(browser, tracker) {
      const game = await openGame(browser, tracker);
      await playSeconds(game, 5);
      const seen = await game.page.evaluate(() => new Promise((resolve) => {
        const s = window.tol.store;
        const key = 'testBeforeHide';
        const size = Module.lengthBytesUTF8(key) + 1;
        const text = Module._malloc(size);
        Module.stringToUTF8(key, text, size);
        Module._tol_web_store_set_int(text, 1);
        Module._free(text);
        // The write's copy starts in a microtask queued before this one.
        queueMicrotask(() => {
          const before = { inFlight: s.inFlight, written: s.written };
          window.tolTestHidden = true;
          document.dispatchEvent(new Event('visibilitychange'));
          setTimeout(() => resolve({ before, written: s.written, taken: s.taken }), 0);
        });
      }));
      if (!seen.before.inFlight) throw new Error('no copy was in flight when the page was hidden');
      if (!(seen.written > seen.before.written)) throw new Error('the pause wrote nothing to the store');
      if (seen.taken !== seen.written)
        throw new Error(`after the hide's turn the copies started hold ${seen.taken} of ${seen.written} writes`);
      await game.page.close();
      return `a copy in flight; the pause's ${seen.written - seen.before.written} write(s) copied in the hide's turn`;
    },
  },
  {
    // A real navigation away (visibilitychange and pagehide from the browser itself): the
    // page's console is gone by then, so only the tracker tells that the close's seconds left.
    name: 'navigate-away',
    async play(browser, tracker) {
      const game = await openGame(browser, tracker);
      await playSeconds(game, 8);
      const playedBefore = secondsPlayed(game, await gameTime(game));
      await game.page.goto('about:blank');
      const stored = await waitFor('the close\'s record', () => {
        const p = player(tracker);
        return p && p.sessions.length > 0 ? p : null;
      });
      if (stored.sessions.length !== 1) throw new Error(`${stored.sessions.length} records for one session`);
      // At least what was played when the test asked; the page kept stepping until it went.
      if (stored.session_seconds < Math.floor(playedBefore) || stored.session_seconds > playedBefore + 60)
        throw new Error(`${stored.session_seconds} s stored for about ${playedBefore.toFixed(1)} s played`);
      await game.page.close();
      return `${stored.session_seconds} s in one record after ${playedBefore.toFixed(1)} s seen played`;
    },
  },
  {
    name: 'offline',
    async play(browser, tracker) {
      const game = await openGame(browser, tracker);
      await playSeconds(game, 5);
      await game.page.setOfflineMode(true);
      await playSeconds(game, 65);  // interval reports queue up while offline
      const queuedOffline = gmLines(game, 'sessionRecord').length;
      const before = player(tracker).sessions.length;
      if (before >= queuedOffline) throw new Error('nothing was held back while offline');
      await game.page.setOfflineMode(false);
      const events = await pageEvents(game);
      if (!events.includes('offline') || !events.includes('online'))
        throw new Error(`the page saw ${events}, not offline and online`);
      await playSeconds(game, 5);
      const { stored, end } = await backgroundUntilDrained(game, tracker, 'offline');
      expectSecondsPlayed(game, stored, end, 'offline');
      await game.page.close();
      return `${queuedOffline - before} records held offline; ${stored.session_seconds} s in ${stored.sessions.length} records`;
    },
  },
  {
    name: 'stall',
    async play(browser, tracker) {
      const game = await openGame(browser, tracker);
      await playSeconds(game, 3);
      const gaps = [];
      // A reset on a reused connection may be retried by the browser itself, once: two resets
      // make sure the page sees one.
      const faults = [{ delayMs: String(STALL_MS), count: '1', expect: 0 }, { reset: '1', count: '2', expect: 0 },
        { status: '500', count: '1', expect: 500 }];
      for (const { expect, ...fault } of faults) {
        await admin(tracker, '/admin/fault', { endpoint: '/updateSessionData', ...fault });
        await resetFrameGap(game);
        const failedBefore = uploadFailures(game).length;
        await playSeconds(game, 35);  // an interval upload meets the fault
        // The stall outlasts the upload's time-out: the page's fetch is aborted at it.
        const failure = await waitFor(`the upload failed by ${JSON.stringify(fault)}`,
          () => uploadFailures(game)[failedBefore]);
        if (failure.status !== expect) throw new Error(`${JSON.stringify(fault)} ended with status ${failure.status}`);
        if (expect === 500 && !(failure.answerBytes > 0)) throw new Error('the 500 answer came without its body');
        if (fault.delayMs && (failure.milliseconds < 0.95 * SESSION_TIMEOUT_MS ||
            failure.milliseconds > SESSION_TIMEOUT_MS + 1500))
          throw new Error(`the stalled upload ended after ${failure.milliseconds} ms, not at its time-out`);
        const gap = await longestFrameGap(game);
        gaps.push(Math.round(gap));
        if (gap > LONGEST_FRAME_GAP_MS) throw new Error(`an animation frame waited ${gap} ms during ${JSON.stringify(fault)}`);
      }
      await playSeconds(game, 5);
      const { stored, end } = await backgroundUntilDrained(game, tracker, 'stall');
      expectSecondsPlayed(game, stored, end, 'stall');
      await game.page.close();
      return `longest frame gaps ${gaps.join(', ')} ms; ${stored.session_seconds} s in ${stored.sessions.length} records`;
    },
  },
  {
    // The page served by one tracker, the GM library talking to another: only a tracker that
    // lists the page's origin lets the browser hand the page its answers.
    name: 'cors',
    async play(browser, tracker) {
      const refusing = await startTracker('cors-refusing', []);
      try {
        const refused = await openGame(browser, refusing, tracker, false);
        await playSeconds(refused, 5);
        const initialize = refused.trace.filter((l) => l.type === 'http' && l.endpoint === '/tracker/initialize');
        if (initialize.length === 0 || initialize.some((l) => l.status !== 0))
          throw new Error(`another origin's answers reached the page: ${JSON.stringify(initialize)}`);
        const handshake = gmLines(refused, 'status').map((l) => l.status);
        if (handshake.includes('Initialized')) throw new Error(`the handshake went ${handshake} without its answer`);
        // As natively with the tracker out of reach: the failed handshake hands the controller
        // the settings it has (a stored copy, or none on a first launch), so the controller is
        // ready (its Initialized, the session stopwatch's start) while the library is not, and
        // the handshake is retried.
        const order = refused.trace.filter((l) => l.type === 'gm' && (l.event === 'status' || l.event === 'Initialized'))
          .map((l) => (l.event === 'status' ? l.status : 'controller Initialized'));
        const failedAt = order.indexOf('Failed');
        if (failedAt < 0 || order.indexOf('controller Initialized') < failedAt)
          throw new Error(`the refused handshake went ${order.join(', ')}`);
        console.log(`     refused: ${order.join(', ')}`);
        await refused.page.close();
      } finally {
        await refusing.stop();
      }
      const allowing = await startTracker('cors-allowing', ['--cors-origin', tracker.origin]);
      try {
        const game = await openGame(browser, allowing, tracker);
        await playSeconds(game, 5);
        await setHidden(game, true);
        const stored = await expectDrained(game, allowing, 'cors');
        await game.page.close();
        return `refused without the origin listed; with it ${stored.session_seconds} s in ${stored.sessions.length} records`;
      } finally {
        await allowing.stop();
      }
    },
  },
].filter((c) => !filter || c.name.includes(filter));

let passed = 0;
let failed = 0;
const browser = await launchBrowser();
try {
  for (const c of CASES) {
    const started = Date.now();
    const tracker = await startTracker(c.name);
    try {
      const detail = await c.play(browser, tracker);
      ++passed;
      console.log(`ok   gm ${c.name}: ${detail} (${((Date.now() - started) / 1000).toFixed(1)} s)`);
    } catch (e) {
      ++failed;
      console.log(`FAIL gm ${c.name}: ${e.message}`);
    } finally {
      await tracker.stop();
    }
  }
} finally {
  await browser.close();
  fs.rmSync(work, { recursive: true, force: true });
}
console.log(`gm: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 && passed > 0 ? 0 : 1);
