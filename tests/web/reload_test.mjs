// The browser build keeps its data across reloads (the page's IndexedDB mirror of /data,
// apps/tolgame/web/tol_data.js), in headless Chromium with one profile on one origin:
//  - mid-game: the walkthrough played into a later level, the game held between two frames and
//    the page reloaded: the runner continues at the reached level, and the store holds the same
//    keys with the same values as before the reload;
//  - during heavy writes: rounds of hundreds of writes per animation frame while copies are in
//    flight, the page reloaded at a different moment each round: every write the page had
//    reported stored is there after the reload (the ones not yet reported may or may not be);
//  - a second tab: it plays from a copy of the saved game and writes nothing back.
//
// node reload_test.mjs SITE_DIR NATIVE_TOLGAME ASSETS_DIR (tests/web/test_env.mjs; only the site is used)

import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

import { chromiumPath, serve, testArgs } from './test_env.mjs';

const { siteDir } = testArgs('reload_test.mjs');

// In every page: the scene numbers of the trace so far, and the store's entries (null before
// the runner has a runtime).
function pageHelpers() {
  window.testScenes = () => (window.tol ? window.tol.trace : []).map((l) => JSON.parse(l))
    .filter((l) => l.type === 'scene').map((l) => l.number);
  window.testEntries = () => {
    try {
      return JSON.parse(Module.UTF8ToString(Module._tol_web_store_entries()));
    } catch (e) {
      return null;  // the runtime is not up yet
    }
  };
  // (Not ccall: it waits for the runner's pending animation frame.)
  window.testSetInt = (key, value) => {
    const size = Module.lengthBytesUTF8(key) + 1;
    const text = Module._malloc(size);
    Module.stringToUTF8(key, text, size);
    const ok = Module._tol_web_store_set_int(text, value);
    Module._free(text);
    return ok;
  };
}

// Holds the game between two frames (the runner waits for an animation frame that never
// comes), so nothing writes while the test looks.
async function holdGame(page) {
  await page.evaluate(() => { window.requestAnimationFrame = () => 0; });
}

// Waits until every write so far is in a committed copy.
async function waitStored(page) {
  await page.waitForFunction(() => window.tol.store.persistent && !window.tol.store.inFlight &&
    window.tol.store.stored >= window.tol.store.written, { timeout: 60000, polling: 50 });
}

// Every load plays the built-in phone, the device the scripts are written for.
async function load(page, port, query) {
  await page.goto(`http://127.0.0.1:${port}/index.html?${new URLSearchParams({ device: 'default', ...query })}`);
  await page.waitForFunction(() => window.tol && window.tol.store && (window.tol.store.persistent ||
    window.tol.store.problem), { timeout: 60000, polling: 50 });
  const store = await page.evaluate(() => ({ ...window.tol.store }));
  if (!store.persistent) throw new Error(`the page keeps no data: ${store.problem}`);
  return store;
}

// `closeWrites`: keys the page's close may add (its quit path writes them in the pagehide's own
// turn, and the page copies them there: they are kept).
function sameEntries(before, after, closeWrites = /^$/) {
  const problems = [];
  for (const key of new Set([...Object.keys(before), ...Object.keys(after)])) {
    if (!(key in after)) problems.push(`${key}: gone after the reload`);
    else if (!(key in before) && !closeWrites.test(key))
      problems.push(`${key}: new after the reload (${JSON.stringify(after[key])})`);
    else if (JSON.stringify(before[key]) !== JSON.stringify(after[key]))
      problems.push(`${key}: ${JSON.stringify(before[key])} before, ${JSON.stringify(after[key])} after`);
  }
  return problems;
}

async function midGame(page, port) {
  // A player's page: no scene given, so the runner continues where the store says.
  await load(page, port, { input: 'scripts/walkthrough.input.json', trace: 'console', steps: '30' });
  await page.waitForFunction('window.testScenes().includes(3)', { timeout: 120000, polling: 50 });
  await holdGame(page);
  await waitStored(page);
  const before = await page.evaluate('window.testEntries()');
  if (before.ReachedScene !== 'junction') throw new Error(`reached ${before.ReachedScene}, not junction, before the reload`);
  // The same page again, without the script: the game is left mid-level.
  const store = await load(page, port, { trace: 'console', steps: '30' });
  await page.waitForFunction('window.testScenes().length >= 2', { timeout: 60000, polling: 20 });
  await holdGame(page);
  const scenes = await page.evaluate('window.testScenes()');
  const after = await page.evaluate('window.testEntries()');
  // The reload's pagehide is the quit path: the GM library stores the level in progress.
  const problems = sameEntries(before, after, /^gmNonFinalizedPlayerProgress$/);
  if (scenes[scenes.length - 1] !== 3) problems.push(`the reloaded page continued in scene ${scenes.join(',')}, not 3`);
  if (problems.length) throw new Error(problems.join('; '));
  return `${Object.keys(after).length} keys alike, continued in scene 3 (${store.loadedFiles} files loaded)`;
}

// One round: a writer of `perFrame` keys per animation frame, reloaded after `afterMs`.
async function heavyRound(page, port, round, perFrame, afterMs) {
  await load(page, port, { trace: 'console', steps: '1' });
  await page.waitForFunction('window.testEntries() !== null', { timeout: 60000, polling: 20 });
  await page.evaluate((round, perFrame) => {
    window.writes = [];
    let i = 0;
    const write = () => {
      for (let n = 0; n < perFrame; ++n, ++i) {
        window.testSetInt(`heavy.${i}`, round * 1000000 + i);
        window.writes.push(window.tol.store.written);
      }
      setTimeout(write, 0);
    };
    write();
  }, round, perFrame);
  await new Promise((resolve) => setTimeout(resolve, afterMs));
  // A slow machine may not have stored a copy yet: the round means a reload once some writes
  // are stored and others are not, so it waits for the first (the writer goes on meanwhile).
  await page.waitForFunction(() => window.writes.length > 0 && window.writes[0] <= window.tol.store.stored,
    { timeout: 60000, polling: 10 });
  // In one task: which writes are reported stored, then the reload; the writer goes on until
  // the page is gone.
  const seen = await page.evaluate(() => {
    const stored = window.tol.store.stored;
    let acknowledged = 0;
    while (acknowledged < window.writes.length && window.writes[acknowledged] <= stored) ++acknowledged;
    const result = { acknowledged, made: window.writes.length, copies: window.tol.store.copies };
    location.reload();
    return result;
  });
  await page.waitForNavigation({ timeout: 60000 });
  await page.waitForFunction(() => window.tol && window.tol.store && (window.tol.store.persistent ||
    window.tol.store.problem), { timeout: 60000, polling: 50 });
  const problem = await page.evaluate(() => window.tol.store.problem);
  if (problem) throw new Error(`after the reload: ${problem}`);
  await page.waitForFunction('window.testEntries() !== null', { timeout: 60000, polling: 20 });
  await holdGame(page);
  const after = await page.evaluate('window.testEntries()');
  const lost = [];
  let kept = 0;
  for (let i = 0; i < seen.made; ++i) {
    const value = after[`heavy.${i}`];
    if (value === round * 1000000 + i) ++kept;
    else if (i < seen.acknowledged) lost.push(`heavy.${i}: ${JSON.stringify(value)}`);
  }
  if (lost.length) throw new Error(`${lost.length} acknowledged writes lost: ${lost.slice(0, 5).join(', ')}`);
  if (seen.acknowledged === 0) throw new Error('no write was reported stored before the reload');
  return `${seen.made} writes made, ${seen.acknowledged} reported stored by ${seen.copies} copies, ${kept} there after the reload`;
}

// One tab at a time keeps the data: a second tab of the same profile plays from a copy of it and
// writes nothing back, and the first goes on keeping its writes.
async function secondTab(page, port) {
  await load(page, port, { trace: 'console', steps: '1' });
  await page.waitForFunction('window.testEntries() !== null', { timeout: 60000, polling: 20 });
  await page.evaluate(() => window.testSetInt('tabs.first', 1));
  await waitStored(page);
  const second = await page.browser().newPage();
  try {
    await second.evaluateOnNewDocument(pageHelpers);
    await second.goto(`http://127.0.0.1:${port}/index.html?${new URLSearchParams({ device: 'default', trace: 'console', steps: '1' })}`);
    await second.waitForFunction('window.tol && window.tol.store && window.tol.store.problem && window.testEntries() !== null',
      { timeout: 60000, polling: 50 });
    const seen = await second.evaluate(() => ({ store: { ...window.tol.store }, entries: window.testEntries(),
      wrote: window.testSetInt('tabs.second', 2) }));
    if (seen.store.persistent || !/another tab/.test(seen.store.problem))
      throw new Error(`the second tab: persistent ${seen.store.persistent}, "${seen.store.problem}"`);
    if (seen.entries['tabs.first'] !== 1) throw new Error('the second tab did not start from the saved game');
  } finally {
    await second.close();
  }
  await page.evaluate(() => window.testSetInt('tabs.first', 3));
  await waitStored(page);
  await load(page, port, { trace: 'console', steps: '1' });
  await page.waitForFunction('window.testEntries() !== null', { timeout: 60000, polling: 20 });
  await holdGame(page);
  const after = await page.evaluate('window.testEntries()');
  if (after['tabs.first'] !== 3 || 'tabs.second' in after)
    throw new Error(`after the reload: tabs.first ${after['tabs.first']}, tabs.second ${after['tabs.second']}`);
  return 'the second tab played from a copy and wrote nothing back; the first kept its writes';
}

const server = await serve(siteDir);
const port = server.address().port;
const args = ['--headless=new', '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--disable-gpu-sandbox',
  '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run',
  '--disable-quic'];
if (process.getuid?.() === 0) args.push('--no-sandbox');  // Chromium refuses to start as root without it
const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tolgame-reload-chromium-'));
const browser = await puppeteer.launch({ executablePath: chromiumPath(), headless: true, args, userDataDir });
const cases = [
  ['mid-game', (page) => midGame(page, port)],
  // Reloads at different moments of the copies: early, and later with more in the store.
  ['heavy writes, reload after 150 ms', (page) => heavyRound(page, port, 1, 200, 150)],
  ['heavy writes, reload after 700 ms', (page) => heavyRound(page, port, 2, 200, 700)],
  ['heavy writes, reload after 1500 ms', (page) => heavyRound(page, port, 3, 500, 1500)],
  ['a second tab', (page) => secondTab(page, port)],
];
let passed = 0;
let failed = 0;
try {
  const page = await browser.newPage();
  await page.evaluateOnNewDocument(pageHelpers);
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  for (const [name, run] of cases) {
    const started = Date.now();
    try {
      const what = await run(page);
      if (errors.length) throw new Error(`page errors: ${errors.join('; ')}`);
      ++passed;
      console.log(`ok   reload ${name}: ${what} (${((Date.now() - started) / 1000).toFixed(1)} s)`);
    } catch (e) {
      ++failed;
      errors.length = 0;
      console.log(`FAIL reload ${name}: ${e.message}`);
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
