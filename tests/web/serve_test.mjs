// `make web`'s server (scripts/web_serve.sh) as a phone meets it: the script run on a copy of the
// site and a build folder of its own (WEB_PORT=0), Chromium opening the page it prints with no
// GM key of its own, playing scene 0 and going to the background; the session must then show on
// the dashboard's API (with the admin token the script made), and the game's key must appear in
// neither the script's output nor the tracker's log.
//
// node serve_test.mjs SITE_DIR NATIVE_TOLGAME ASSETS_DIR (tests/web/test_env.mjs; the tracker is
// TOL_NATIVE_BUILD's server/tolgm-tracker)

import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

import { chromiumPath, nativeTracker, testArgs } from './test_env.mjs';

const { siteDir, sourceDir: sourceRoot, nativeBuild } = testArgs('serve_test.mjs');
const trackerExe = nativeTracker(nativeBuild);
const GAME_ID = 1001;  // server/tracker.example.json's game, which scene 0's GM controller names
const WAIT_LIMIT_MS = 60000;

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tolgame-serve-'));
const site = path.join(work, 'site');
fs.cpSync(siteDir, site, { recursive: true, filter: (f) => path.basename(f) !== 'gm-config.js' });
const release = path.join(work, 'release');
fs.mkdirSync(path.join(release, 'server'), { recursive: true });
fs.symlinkSync(path.resolve(trackerExe), path.join(release, 'server', 'tolgm-tracker'));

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

// GET on the dashboard's API with the admin token, trusting the script's CA only.
function api(port, route, token, ca) {
  return new Promise((resolve, reject) => {
    https.get(`https://localhost:${port}${route}`, { ca, headers: { Authorization: `Bearer ${token}` } }, (res) => {
      let text = '';
      res.on('data', (c) => { text += c; });
      res.on('end', () => (res.statusCode === 200 ? resolve(JSON.parse(text)) : reject(new Error(`${route}: ${res.statusCode} ${text}`))));
    }).on('error', reject);
  });
}

let output = '';
const server = spawn('bash', [path.join(sourceRoot, 'scripts/web_serve.sh'), site, release],
  { env: { ...process.env, WEB_PORT: '0' }, stdio: ['ignore', 'pipe', 'pipe'] });
server.stdout.on('data', (c) => { output += c; });
server.stderr.on('data', (c) => { output += c; });
const exited = new Promise((resolve) => server.on('exit', resolve));

let browser = null;
let status = 1;
try {
  const port = Number(await waitFor('the script\'s addresses', () => {
    if (server.exitCode !== null) throw new Error(`web_serve.sh ended (${server.exitCode}):\n${output}`);
    return (/https:\/\/localhost:(\d+)\/play\//.exec(output) || [])[1];
  }));
  const certs = path.join(release, 'dev-certs', 'dev');
  const spki = crypto.createHash('sha256')
    .update(crypto.createPublicKey(fs.readFileSync(path.join(certs, 'web.crt'))).export({ type: 'spki', format: 'der' }))
    .digest('base64');
  const token = fs.readFileSync(path.join(release, 'local-tracker', 'dashboard-token'), 'utf8').trim();
  const secret = fs.readFileSync(path.join(release, 'local-tracker', 'secret'), 'utf8').trim();
  const ca = fs.readFileSync(path.join(certs, 'ca.crt'));

  const args = ['--headless=new', '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--disable-gpu-sandbox',
    '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run',
    '--disable-quic', `--ignore-certificate-errors-spki-list=${spki}`];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  browser = await puppeteer.launch({ executablePath: chromiumPath(), headless: true, args,
    userDataDir: fs.mkdtempSync(path.join(work, 'chromium-')) });
  const page = await browser.newPage();
  const trace = [];
  page.on('console', (m) => {
    const text = m.text();
    if (text.startsWith('{')) try { trace.push(JSON.parse(text)); } catch { /* not a trace line */ }
  });
  await page.evaluateOnNewDocument(() => {
    Object.defineProperty(document, 'visibilityState', { configurable: true,
      get: () => (window.tolTestHidden ? 'hidden' : 'visible') });
  });
  const configs = [];
  page.on('response', (r) => { if (r.url().endsWith('/gm-config.js')) configs.push(r.status()); });
  await page.goto(`https://localhost:${port}/play/index.html?scene=0&steps=30&trace=console`);
  const gm = (event) => trace.filter((l) => l.type === 'gm' && l.event === event);
  await waitFor('the GM handshake', () => gm('status').some((l) => l.status === 'Initialized'));
  const time = () => page.evaluate(() => (window.Module.tolPage ? window.Module.tolPage.time : 0));
  const until = (await time()) + 8;
  await waitFor('8 s played', async () => (await time()) >= until);
  await page.evaluate(() => { window.tolTestHidden = true; document.dispatchEvent(new Event('visibilitychange')); });
  const queued = await waitFor('the pause\'s record', () => gm('sessionRecord').length > 0 && gm('sessionRecord'));
  const lengths = await waitFor('the session on the dashboard', async () => {
    const answer = await api(port, `/api/session-lengths?game=${GAME_ID}`, token, ca);
    const rows = Array.isArray(answer) ? answer : answer.buckets || answer.rows || [];
    const sessions = rows.reduce((sum, r) => sum + (r.sessions ?? r.count ?? 0), 0);
    return sessions > 0 ? { answer, sessions } : null;
  });
  // The key came from the script's gm-config.js, which the service worker lists for offline starts.
  if (configs.length === 0 || configs.some((s) => s !== 200 && s !== 304)) throw new Error(`gm-config.js answered ${configs}`);
  if (!fs.readFileSync(path.join(site, 'sw.js'), 'utf8').includes('"gm-config.js"'))
    throw new Error('the service worker does not list gm-config.js');
  const players = await api(port, `/api/players-per-day?game=${GAME_ID}`, token, ca);
  const log = fs.readFileSync(path.join(release, 'local-tracker', 'web-tracker.log'), 'utf8');
  if (output.includes(secret) || log.includes(secret)) throw new Error('the game\'s key was printed or logged');
  console.log(`ok   serve: ${queued.length} record(s) of ${queued.reduce((s, l) => s + l.seconds, 0)} s; dashboard: ` +
    `${lengths.sessions} session(s) ${JSON.stringify(lengths.answer).slice(0, 120)}; players ${JSON.stringify(players).slice(0, 120)}`);
  status = 0;
} catch (e) {
  console.log(`FAIL serve: ${e.message}\n${output}`);
} finally {
  if (browser) await browser.close();
  server.kill('SIGTERM');
  await exited;
  fs.rmSync(work, { recursive: true, force: true });
}
console.log(`serve: ${status === 0 ? 1 : 0} passed, ${status === 0 ? 0 : 1} failed`);
process.exit(status);
