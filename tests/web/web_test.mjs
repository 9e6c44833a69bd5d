// The browser build against the native headless runner: each scene's input script is played by
// `tolgame` and by the page in headless Chromium (the system's browser, driven through the
// DevTools protocol), and the two traces must tell the same story: the same scenes in the same
// order, the same level outcomes and progress steps at the same frames, the same snapshots and
// log lines at the same frames (numbers within a tolerance, since the math library differs),
// and the same GM events and HTTP endpoints in the same order (their frames follow wall-clock
// network failures, so only their order is compared).
//
// node web_test.mjs SITE_DIR NATIVE_TOLGAME ASSETS_DIR [SCRIPT_FILTER]

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';
import { chromiumPath, serve } from './test_env.mjs';

const [siteDir, nativeRunner, assetsDir, filter] = process.argv.slice(2);
if (!siteDir || !nativeRunner || !assetsDir) {
  console.error('usage: node web_test.mjs SITE_DIR NATIVE_TOLGAME ASSETS_DIR [SCRIPT_FILTER]');
  process.exit(2);
}

// Each scene's scripts, with the scene it starts in (as the native game-script tests play them).
const CASES = [
  { scene: 0, script: 'precinct.input.json' },
  { scene: 1, script: 'roadworks.input.json' },
  { scene: 2, script: 'checkpoint-punish.input.json' },
  { scene: 2, script: 'checkpoint-let-go.input.json' },
  { scene: 3, script: 'junction-win.input.json' },
  { scene: 3, script: 'junction-crash.input.json' },
  { scene: 3, script: 'junction-late-crash.input.json' },
  { scene: 4, script: 'building-site-win.input.json' },
  { scene: 4, script: 'building-site-hit.input.json' },
  { scene: 0, script: 'walkthrough.input.json' },
].filter((c) => !filter || c.script.includes(filter));

// Numbers (positions, angles, state values, already rounded to 4 decimals by the trace) may
// differ by this much between the two math libraries.
const ABSOLUTE_TOLERANCE = 1e-3;
const RELATIVE_TOLERANCE = 1e-6;
const SEED = '1';
const STEPS_PER_ANIMATION_FRAME = 30;  // the page steps 30 fixed frames per animation frame
const ORDER_ONLY = new Set(['gm', 'http']);

function close(a, b) {
  return Math.abs(a - b) <= ABSOLUTE_TOLERANCE + RELATIVE_TOLERANCE * Math.max(Math.abs(a), Math.abs(b));
}

// The first difference between two JSON values, as a path and both values; null when alike.
function difference(a, b, where = '') {
  if (typeof a === 'number' && typeof b === 'number') return close(a, b) ? null : `${where}: ${a} vs ${b}`;
  if (Array.isArray(a) && Array.isArray(b)) {
    if (a.length !== b.length) return `${where}: ${a.length} vs ${b.length} items`;
    for (let i = 0; i < a.length; ++i) {
      const d = difference(a[i], b[i], `${where}[${i}]`);
      if (d) return d;
    }
    return null;
  }
  if (a && b && typeof a === 'object' && typeof b === 'object') {
    const keys = new Set([...Object.keys(a), ...Object.keys(b)]);
    for (const k of keys) {
      const d = difference(a[k], b[k], `${where}.${k}`);
      if (d) return d;
    }
    return null;
  }
  return a === b ? null : `${where}: ${JSON.stringify(a)} vs ${JSON.stringify(b)}`;
}

// What of a trace line is compared: wall-clock milliseconds never; frame and time only for
// lines whose moment the simulation alone decides.
function comparable(line) {
  const copy = { ...line };
  delete copy.milliseconds;
  if (ORDER_ONLY.has(line.type)) {
    delete copy.frame;
    delete copy.time;
  }
  return copy;
}

function parseTrace(text) {
  return text.split('\n').filter((l) => l.trim() !== '').map((l) => JSON.parse(l));
}

// The page has no GM secret key, so the native run has none either; it plays the built-in phone
// (device=default), as the native run does, not the browser's profile.
function nativeEnvironment() {
  const env = { ...process.env };
  delete env.TOLGM_SECRET_KEY;
  return env;
}

// The native run, in a child process of its own, so that it runs while the page plays.
function playNative(c) {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tolgame-web-test-'));
  const child = spawn(nativeRunner, ['--headless', '--scenes', path.join(assetsDir, 'scenes/scene_list.json'),
    '--scene', String(c.scene), '--input', path.join(assetsDir, 'scripts', c.script), '--trace', '-', '--seed', SEED,
    '--data-dir', dataDir], { env: nativeEnvironment(), stdio: ['ignore', 'pipe', 'pipe'] });
  const out = [];
  const err = [];
  child.stdout.on('data', (d) => out.push(d));
  child.stderr.on('data', (d) => err.push(d));
  return new Promise((resolve, reject) => {
    child.on('error', reject);
    child.on('close', (status) => {
      fs.rmSync(dataDir, { recursive: true, force: true });
      if (status !== 0) reject(new Error(`native ${c.script}: exit ${status}\n${Buffer.concat(err)}`));
      else resolve(parseTrace(Buffer.concat(out).toString('utf8')));
    });
  });
}

async function playWeb(browser, port, c) {
  // A browser context of its own per script: the page keeps its data folder across loads, and
  // each native run starts from an empty one.
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  const query = new URLSearchParams({ draw: '0', scene: String(c.scene), input: `scripts/${c.script}`, trace: 'console',
    seed: SEED, steps: String(STEPS_PER_ANIMATION_FRAME), device: 'default' });
  await page.goto(`http://127.0.0.1:${port}/index.html?${query}`);
  await page.waitForFunction('window.tol && (window.tol.exitCode !== null)', { timeout: 600000, polling: 200 })
    .catch((e) => { throw new Error(`${c.script}: the page did not finish (${e.message}) ${errors.join('; ')}`); });
  const result = await page.evaluate(() => ({ trace: window.tol.trace, messages: window.tol.messages,
    exitCode: window.tol.exitCode }));
  await context.close();
  if (result.exitCode !== 0)
    throw new Error(`web ${c.script}: exit ${result.exitCode}\n${result.messages.join('\n')} ${errors.join('; ')}`);
  return parseTrace(result.trace.join('\n'));
}

// Compares the two traces; returns the problems found (empty: alike).
function compare(nativeLines, webLines) {
  const problems = [];
  const types = new Set([...nativeLines, ...webLines].map((l) => l.type));
  for (const type of types) {
    const n = nativeLines.filter((l) => l.type === type).map(comparable);
    const w = webLines.filter((l) => l.type === type).map(comparable);
    if (n.length !== w.length) {
      problems.push(`${type}: ${n.length} native lines, ${w.length} web lines`);
      continue;
    }
    for (let i = 0; i < n.length; ++i) {
      const d = difference(n[i], w[i]);
      if (d) {
        problems.push(`${type} line ${i} (frame ${nativeLines.filter((l) => l.type === type)[i].frame}) ${d}`);
        break;
      }
    }
  }
  return problems;
}

const server = await serve(siteDir);
const port = server.address().port;
const args = ['--headless=new', '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--disable-gpu-sandbox',
  '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run',
  '--disable-quic'];
if (process.getuid?.() === 0) args.push('--no-sandbox');  // Chromium refuses to start as root without it
const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tolgame-web-chromium-'));
const browser = await puppeteer.launch({ executablePath: chromiumPath(), headless: true, args, userDataDir });
let passed = 0;
let failed = 0;
try {
  for (const c of CASES) {
    const started = Date.now();
    try {
      const native = playNative(c);
      native.catch(() => {});  // awaited below; a failure before then is not unhandled
      const webLines = await playWeb(browser, port, c);
      const nativeLines = await native;
      const problems = compare(nativeLines, webLines);
      const seconds = ((Date.now() - started) / 1000).toFixed(1);
      if (problems.length === 0) {
        ++passed;
        console.log(`ok   scene ${c.scene} ${c.script}: ${webLines.length} trace lines alike (${seconds} s)`);
      } else {
        ++failed;
        console.log(`FAIL scene ${c.scene} ${c.script}:\n  ${problems.join('\n  ')}`);
      }
    } catch (e) {
      ++failed;
      console.log(`FAIL scene ${c.scene} ${c.script}: ${e.message}`);
    }
  }
} finally {
  await browser.close();
  server.closeAllConnections();
  server.close();
  fs.rmSync(userDataDir, { recursive: true, force: true });
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 && passed > 0 ? 0 : 1);
