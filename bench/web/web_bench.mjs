// The browser build's figures, measured in one run (scripts/web_bench.sh, `make bench`):
//  1. junction frame cost: the page (headless Chromium, fixed step, each frame timed inside the
//     page by the runner's FrameTimingWindow) ÷ the native runner with a window that draws
//     nothing (bench/web/frame_times_main.cpp, the same timing), rounds interleaved;
//  2. transfer size: what a first visit downloads (index.html, tolgame.js, .wasm, .data), gzip -9;
//  3. navigation to the first presented frame in headless Chromium, the HTTP cache off (a first
//     visit every round), from the page's own clock (performance.now() counts from navigation).
// Medians of the rounds; each figure with its goal.
//
// node web_bench.mjs SITE_DIR NATIVE_FRAME_TIMES ASSETS_DIR [--rounds N] [--frames N]

import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import puppeteer from 'puppeteer-core';

const positional = [];
// The junction played by its winning script (cars queue, go and cross): 2100 frames at 1/60 s,
// all of them in the junction (the script leaves it at 39 s).
const options = { rounds: 5, frames: 2100, scene: 3, skip: 300, script: 'junction-win.input.json' };
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; ++i) {
  if (argv[i] === '--rounds') options.rounds = Number(argv[++i]);
  else if (argv[i] === '--frames') options.frames = Number(argv[++i]);
  else positional.push(argv[i]);
}
const [siteDir, nativeFrameTimes, assetsDir] = positional;
if (!siteDir || !nativeFrameTimes || !assetsDir || !(options.rounds > 0) || !(options.frames > options.skip)) {
  console.error('usage: node web_bench.mjs SITE_DIR NATIVE_FRAME_TIMES ASSETS_DIR [--rounds N] [--frames N>300]');
  process.exit(2);
}
const GOAL_FRAME_RATIO = 1.5;
const GOAL_TRANSFER_MB = 4;
const GOAL_FIRST_FRAME_S = 2;
const STEPS_PER_ANIMATION_FRAME = 30;
const SEED = '1';

const median = (values) => {
  const s = [...values].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const mean = (values) => values.reduce((a, b) => a + b, 0) / values.length;
const range = (values) => `[${Math.min(...values).toFixed(3)}–${Math.max(...values).toFixed(3)}]`;

// The frames of one run: the mean of the warm frames (after the first `skip`, which hold the
// scene load and the browser's compiler tiers) and of all of them.
function summary(frames) {
  if (frames.length <= options.skip) throw new Error(`only ${frames.length} frames timed`);
  return { warm: mean(frames.slice(options.skip)), all: mean(frames), count: frames.length };
}

function runNative() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tolgame-web-bench-'));
  const file = path.join(dir, 'frames.txt');
  const run = spawnSync(nativeFrameTimes, [file, '--scenes', path.join(assetsDir, 'scenes/scene_list.json'),
    '--scene', String(options.scene), '--input', path.join(assetsDir, 'scripts', options.script),
    '--frames', String(options.frames), '--seed', SEED,
    '--data-dir', path.join(dir, 'data')], { encoding: 'utf8', maxBuffer: 1 << 28 });
  try {
    if (run.status !== 0) throw new Error(`native run: exit ${run.status}\n${run.stderr}`);
    return summary(fs.readFileSync(file, 'utf8').split('\n').filter((l) => l !== '').map(Number));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

const MIME = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm',
  '.data': 'application/octet-stream', '.json': 'application/json' };
function serve(siteRoot) {
  const dir = path.resolve(siteRoot);
  const server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '') || 'index.html';
    const file = path.join(dir, name);
    if (!file.startsWith(dir + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': MIME[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

async function runPage(browser, port) {
  const page = await browser.newPage();
  await page.setCacheEnabled(false);
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.evaluateOnNewDocument(() => { window.tolBench = { frames: [], firstPresentMs: null }; });
  // Headless (draw=0) on the built-in phone, as the native side runs: the same simulation.
  const query = new URLSearchParams({ scene: String(options.scene), input: `scripts/${options.script}`,
    frames: String(options.frames), seed: SEED,
    steps: String(STEPS_PER_ANIMATION_FRAME), draw: '0', device: 'default' });
  await page.goto(`http://127.0.0.1:${port}/index.html?${query}`);
  await page.waitForFunction('window.tol && window.tol.exitCode !== null', { timeout: 600000, polling: 100 })
    .catch((e) => { throw new Error(`the page did not finish (${e.message}) ${errors.join('; ')}`); });
  const result = await page.evaluate(() => ({ bench: window.tolBench, exitCode: window.tol.exitCode,
    messages: window.tol.messages }));
  await page.close();
  if (result.exitCode !== 0) throw new Error(`page: exit ${result.exitCode}\n${result.messages.join('\n')}`);
  if (result.bench.firstPresentMs === null) throw new Error('page: no frame was presented');
  return { ...summary(result.bench.frames), firstFrameMs: result.bench.firstPresentMs };
}

function transferSizes() {
  const rows = [];
  for (const name of ['index.html', 'tolgame.js', 'tolgame.wasm', 'tolgame.data']) {
    const data = fs.readFileSync(path.join(siteDir, name));
    rows.push({ name, raw: data.length, gzip: zlib.gzipSync(data, { level: 9 }).length });
  }
  return rows;
}

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      if (fs.existsSync(candidate)) return candidate;
    }
  }
  throw new Error('no chromium on PATH (set CHROMIUM=/path/to/chromium)');
}

const sizes = transferSizes();
const server = await serve(siteDir);
const args = ['--headless=new', '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--disable-gpu-sandbox',
  '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run',
  '--disable-quic'];
if (process.getuid?.() === 0) args.push('--no-sandbox');
const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tolgame-web-bench-chromium-'));
const browser = await puppeteer.launch({ executablePath: chromiumPath(), headless: true, args, userDataDir });
const native = [];
const web = [];
try {
  for (let round = 0; round < options.rounds; ++round) {
    native.push(runNative());
    web.push(await runPage(browser, server.address().port));
    const n = native.at(-1), w = web.at(-1);
    console.log(`round ${round + 1}: frame native ${n.warm.toFixed(4)} ms, page ${w.warm.toFixed(4)} ms ` +
      `(warm, ${w.count} frames), ratio ${(w.warm / n.warm).toFixed(3)}; first frame ${w.firstFrameMs.toFixed(0)} ms`);
  }
} finally {
  await browser.close();
  server.closeAllConnections();
  server.close();
  fs.rmSync(userDataDir, { recursive: true, force: true });
}

const ratios = web.map((w, i) => w.warm / native[i].warm);
const coldRatios = web.map((w, i) => w.all / native[i].all);
const firstFrames = web.map((w) => w.firstFrameMs / 1000);
const transfer = sizes.reduce((a, r) => a + r.gzip, 0) / 1e6;
console.log(`scene ${options.scene} with ${options.script}, ${options.frames} frames a run, warm = after frame ${options.skip}, ` +
  `${options.rounds} rounds`);
for (const r of sizes) console.log(`  ${r.name}: ${(r.raw / 1e6).toFixed(3)} MB, gzip ${(r.gzip / 1e6).toFixed(3)} MB`);
console.log(`frame native ${median(native.map((n) => n.warm)).toFixed(4)} ms, page ` +
  `${median(web.map((w) => w.warm)).toFixed(4)} ms (medians, warm)`);
console.log(`ratio page/native, all frames (cold start included): ${median(coldRatios).toFixed(3)} ${range(coldRatios)}`);
const verdict = (ok) => (ok ? 'met' : 'NOT met');
console.log(`ratio junction frame page/native (warm): ${median(ratios).toFixed(3)} ${range(ratios)} ` +
  `(goal <= ${GOAL_FRAME_RATIO}: ${verdict(median(ratios) <= GOAL_FRAME_RATIO)})`);
console.log(`transfer gzip (html + js + wasm + data): ${transfer.toFixed(3)} MB ` +
  `(goal <= ${GOAL_TRANSFER_MB} MB: ${verdict(transfer <= GOAL_TRANSFER_MB)})`);
console.log(`navigation to first frame: ${median(firstFrames).toFixed(3)} s ${range(firstFrames)} ` +
  `(goal <= ${GOAL_FIRST_FRAME_S} s: ${verdict(median(firstFrames) <= GOAL_FIRST_FRAME_S)})`);
