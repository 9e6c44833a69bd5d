// The browser build installable and playable offline (apps/tolgame/web/sw.js.in, tol_offline.js,
// manifest.webmanifest), against the real tolgm-tracker serving the site under /play/ over HTTPS
// (a development certificate Chromium is told to trust by its key), in headless Chromium:
//  - the manifest and its icons as a browser installs them, and Chromium's own installability check;
//  - first visit online (the service worker installs and keeps every file of the build), then the
//    tracker stopped: the page loads again and plays the precinct's script to its end;
//  - a new build served (the tracker started again on the same address with a changed page and
//    the worker that lists it): the next load hands over to the new worker, the one after runs
//    the new build, and the old build's cache is gone.
//
// node offline_test.mjs SITE_DIR NATIVE_TOLGAME ASSETS_DIR (tests/web/test_env.mjs; the tracker is
// TOL_NATIVE_BUILD's server/tolgm-tracker)

import { execFileSync, spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

import { chromiumPath, nativeTracker, testArgs } from './test_env.mjs';

const { siteDir, sourceDir: root, nativeBuild } = testArgs('offline_test.mjs');
const trackerBinary = nativeTracker(nativeBuild);

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tolgame-offline-'));
const certs = path.join(work, 'certs');
execFileSync('bash', [path.join(root, 'scripts/dev-cert.sh'), certs], { stdio: 'ignore' });
// Chromium trusts the server's key (no CA store to change): the SHA-256 of its public key.
const spki = crypto.createHash('sha256').update(crypto.createPublicKey(fs.readFileSync(path.join(certs, 'server.key')))
  .export({ type: 'spki', format: 'der' })).digest('base64');

// A copy of the site, so the test can serve a "new build" of it.
const site = path.join(work, 'site');
fs.cpSync(siteDir, site, { recursive: true });

// Starts the tracker serving `site`; resolves with the process and its port.
function startTracker(listen) {
  return new Promise((resolve, reject) => {
    const child = spawn(trackerBinary, ['--listen', listen, '--cert', path.join(certs, 'server.crt'),
      '--key', path.join(certs, 'server.key'), '--config', path.join(root, 'server/tracker.example.json'),
      '--db', path.join(work, 'tracker.db'), '--play-dir', site, '--quiet'], { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = /listening on [^\s:]+:(\d+)/.exec(out);
      if (m) resolve({ child, port: Number(m[1]) });
    });
    child.stderr.on('data', (d) => { err += d; });
    child.on('exit', (code) => reject(new Error(`tolgm-tracker exited (${code}) before listening: ${err}`)));
  });
}
function stopTracker(tracker) {
  return new Promise((resolve) => {
    if (tracker.child.exitCode !== null) return resolve();
    tracker.child.removeAllListeners('exit');
    tracker.child.on('exit', () => resolve());
    tracker.child.kill('SIGTERM');
  });
}

// A new build: index.html changed, and sw.js listing its new hash under a new version.
function makeNewBuild() {
  const index = path.join(site, 'index.html');
  fs.appendFileSync(index, '\n<!-- build 2 -->\n');
  const digest = crypto.createHash('sha256').update(fs.readFileSync(index)).digest('base64');
  const sw = path.join(site, 'sw.js');
  let text = fs.readFileSync(sw, 'utf8');
  text = text.replace(/("name": "index\.html", "integrity": ")[^"]*"/, `$1sha256-${digest}"`);
  text = text.replace(/const VERSION = '[^']*'/, "const VERSION = 'second-build'");
  fs.writeFileSync(sw, text);
}

const QUERY = new URLSearchParams({ device: 'default', scene: '0', input: 'scripts/precinct.input.json',
  trace: 'console', steps: '30' });

async function playPrecinct(page, url) {
  await page.goto(url);
  await page.waitForFunction('window.tol && window.tol.exitCode !== null', { timeout: 120000, polling: 100 });
  const result = await page.evaluate(() => ({ exitCode: window.tol.exitCode, trace: window.tol.trace,
    messages: window.tol.messages }));
  const lines = result.trace.map((l) => JSON.parse(l));
  if (result.exitCode !== 0) throw new Error(`exit ${result.exitCode}: ${result.messages.join(' | ')}`);
  if (!lines.some((l) => l.type === 'scene' && l.number === 0)) throw new Error('no precinct scene in the trace');
  if (!lines.some((l) => l.type === 'level')) throw new Error('no level outcome in the trace');
  return lines.length;
}

const siteCaches = (page) => page.evaluate(async () => (await caches.keys()).filter((k) => k.startsWith('tolgame-site-')));

let tracker = await startTracker('127.0.0.1:0');
const port = tracker.port;
const base = `https://127.0.0.1:${port}/play/`;
const args = ['--headless=new', '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--disable-gpu-sandbox',
  '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run',
  '--disable-quic', `--ignore-certificate-errors-spki-list=${spki}`];
if (process.getuid?.() === 0) args.push('--no-sandbox');  // Chromium refuses to start as root without it
const userDataDir = path.join(work, 'chromium');
const browser = await puppeteer.launch({ executablePath: chromiumPath(), headless: true, args, userDataDir });
let passed = 0;
let failed = 0;
async function check(name, run) {
  const started = Date.now();
  try {
    const what = await run();
    ++passed;
    console.log(`ok   offline ${name}: ${what} (${((Date.now() - started) / 1000).toFixed(1)} s)`);
  } catch (e) {
    ++failed;
    console.log(`FAIL offline ${name}: ${e.message}`);
  }
}
try {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));

  await check('manifest', async () => {
    await page.goto(`${base}?${QUERY}`);
    const manifest = await page.evaluate(async () => {
      const link = document.querySelector('link[rel=manifest]');
      const response = await fetch(link.href);
      return { type: response.headers.get('content-type'), body: await response.json(), href: link.href };
    });
    const m = manifest.body;
    const problems = [];
    if (manifest.type !== 'application/manifest+json') problems.push(`served as ${manifest.type}`);
    if (m.display !== 'standalone') problems.push(`display ${m.display}`);
    if (m.orientation !== 'portrait') problems.push(`orientation ${m.orientation}`);
    const start = new URL(m.start_url, manifest.href);
    if (!start.pathname.startsWith('/play/')) problems.push(`start_url ${start.pathname} is not under /play/`);
    if (!m.name) problems.push('no name');
    for (const size of ['192x192', '512x512']) {
      const icon = m.icons.find((i) => i.sizes === size && i.type === 'image/png');
      if (!icon) { problems.push(`no ${size} icon`); continue; }
      const got = await page.evaluate(async (src) => {
        const blob = await (await fetch(src)).blob();
        const bitmap = await createImageBitmap(blob);
        return `${bitmap.width}x${bitmap.height}`;
      }, new URL(icon.src, manifest.href).href);
      if (got !== size) problems.push(`${icon.src} is ${got}, not ${size}`);
    }
    if (!m.icons.some((i) => i.purpose === 'maskable')) problems.push('no maskable icon');
    if (problems.length) throw new Error(problems.join('; '));
    return `${m.name}, ${m.display}, ${m.orientation}, start ${start.pathname}, ${m.icons.length} icons`;
  });

  await check('first visit, then the tracker stopped', async () => {
    await page.goto(`${base}?${QUERY}`);
    await page.waitForFunction('window.tol && window.tol.offline && (window.tol.offline.problem || window.tol.offline.version)',
      { timeout: 60000, polling: 50 });
    const offline = await page.evaluate(() => ({ ...window.tol.offline }));
    if (offline.problem) throw new Error(offline.problem);
    const cached = await page.evaluate(async (name) => (await (await caches.open(name)).keys()).length,
      `tolgame-site-${offline.version}`);
    const files = fs.readdirSync(site).filter((n) => n !== 'sw.js' && !/\.(gz|br)$/.test(n)).length;
    if (cached !== files) throw new Error(`${cached} files cached, the build has ${files}`);
    // What Chromium itself says about installing the page (manifest, icons, worker, secure).
    const cdp = await page.createCDPSession();
    const { installabilityErrors } = await cdp.send('Page.getInstallabilityErrors');
    await cdp.detach();
    if (installabilityErrors.length) throw new Error(`not installable: ${JSON.stringify(installabilityErrors)}`);
    await stopTracker(tracker);
    const lines = await playPrecinct(page, `${base}?${QUERY}`);
    if (errors.length) throw new Error(errors.join('; '));
    return `installable, ${cached} files cached by worker ${offline.version}; with the tracker stopped the ` +
      `precinct played (${lines} trace lines)`;
  });

  await check('a new build replaces the old one', async () => {
    const before = await siteCaches(page);
    makeNewBuild();
    tracker = await startTracker(`127.0.0.1:${port}`);
    // This load still runs the old build; its worker finds the new one, which takes over once
    // the page has everything it runs.
    await page.goto(`${base}?${QUERY}`);
    await page.waitForFunction(async () => (await caches.keys()).includes('tolgame-site-second-build') &&
      (await navigator.serviceWorker.getRegistration()).active?.scriptURL && !(await navigator.serviceWorker.getRegistration()).waiting &&
      (await caches.keys()).filter((k) => k.startsWith('tolgame-site-')).length === 1, { timeout: 60000, polling: 100 });
    const after = await siteCaches(page);
    await stopTracker(tracker);
    // Offline again: the new build, from the new cache.
    await page.goto(`${base}?${QUERY}`);
    const html = await page.content();
    if (!html.includes('build 2')) throw new Error('the load after the update did not run the new build');
    const lines = await playPrecinct(page, `${base}?${QUERY}`);
    return `caches ${before.join(',')} → ${after.join(',')}; the new build played offline (${lines} trace lines)`;
  });
} finally {
  await browser.close();
  await stopTracker(tracker);
  fs.rmSync(work, { recursive: true, force: true });
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 && passed > 0 ? 0 : 1);
