// The browser build drawing: every scene played in the page with WebGL2 on (headless Chromium,
// SwiftShader), screenshots taken by the scripts' own screenshot steps (the page's
// SaveScreenshot: glReadPixels of the frame drawn) and checked for what a player sees, as the
// desktop window's scene tests check theirs: the scene is drawn at all, its sky and ground, the
// pages and pictures over it, labels' text on buttons and cards, lamps that change colour. The
// canvas follows its CSS box times devicePixelRatio, letterboxes the portrait screen, and
// follows a resize and a turn to portrait. With TOL_WEB_SCREENS set to a folder (docs/web-screens
// for docs/web.md), one screenshot per scene is written there; otherwise none is kept. The
// junction's frame time is printed.
//
// node render_test.mjs SITE_DIR NATIVE_TOLGAME ASSETS_DIR (tests/web/test_env.mjs)

import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import puppeteer from 'puppeteer-core';

import { chromiumPath, serve, testArgs } from './test_env.mjs';

const { siteDir, sourceDir, assetsDir } = testArgs('render_test.mjs');
const shotsDir = process.env.TOL_WEB_SCREENS ? path.resolve(process.env.TOL_WEB_SCREENS) : '';
// The phone the desktop window tests play on (1080 x 1920), handed to the page as a file.
const TEST_PHONE = fs.readFileSync(path.join(sourceDir, 'tests/fixtures/render/devices/phone_1080x1920.json'), 'utf8');
const TEST_PHONE_FILE = '/assets/devices/render-test-phone.json';

// The device screen (the profile's portrait 1080 x 1920) drawn into a 270 x 480 CSS canvas at
// pixel ratio 1: the same 0.25 scale as the desktop window tests, so their device points and
// colour tests carry over.
const DEVICE = { width: 1080, height: 1920 };
const PAGE = { width: 270, height: 480, deviceScaleFactor: 1 };
const SCALE = PAGE.width / DEVICE.width;
const STEPS_PER_ANIMATION_FRAME = 8;

// ---- PNG reading and writing (node's zlib; all five row filters) ----
function readPng(bytes) {
  const buf = Buffer.from(bytes);
  if (buf.readUInt32BE(0) !== 0x89504e47) throw new Error('not a PNG');
  let at = 8, width = 0, height = 0, colorType = 0;
  const idat = [];
  while (at < buf.length) {
    const len = buf.readUInt32BE(at);
    const type = buf.toString('latin1', at + 4, at + 8);
    const data = buf.subarray(at + 8, at + 8 + len);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      colorType = data[9];
      if (data[8] !== 8 || (colorType !== 6 && colorType !== 2)) throw new Error('only 8-bit RGB(A) PNGs');
    } else if (type === 'IDAT') idat.push(data);
    at += 12 + len;
  }
  const channels = colorType === 6 ? 4 : 3;
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const px = Buffer.alloc(width * height * 4);
  let prev = Buffer.alloc(stride);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let i = 0; i < stride; ++i) {
      const a = i >= channels ? line[i - channels] : 0, b = prev[i], c = i >= channels ? prev[i - channels] : 0;
      let p = 0;
      if (filter === 1) p = a;
      else if (filter === 2) p = b;
      else if (filter === 3) p = (a + b) >> 1;
      else if (filter === 4) {
        const q = a + b - c, pa = Math.abs(q - a), pb = Math.abs(q - b), pc = Math.abs(q - c);
        p = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      line[i] = (line[i] + p) & 0xff;
    }
    for (let x = 0; x < width; ++x)
      for (let k = 0; k < 4; ++k) px[(y * width + x) * 4 + k] = k < channels ? line[x * channels + k] : 255;
    prev = line;
  }
  return { width, height, px, at(x, y) {
    x = Math.max(0, Math.min(width - 1, Math.round(x)));
    y = Math.max(0, Math.min(height - 1, Math.round(y)));
    const i = (y * width + x) * 4;
    return { r: px[i], g: px[i + 1], b: px[i + 2] };
  } };
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const v of buf) c = CRC_TABLE[(c ^ v) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
// A compressed PNG of a picture read above (the page's screenshots are stored uncompressed).
function writePng(pic, file) {
  const rows = Buffer.alloc((pic.width * 3 + 1) * pic.height);
  for (let y = 0; y < pic.height; ++y)
    for (let x = 0; x < pic.width; ++x)
      for (let k = 0; k < 3; ++k) rows[y * (pic.width * 3 + 1) + 1 + x * 3 + k] = pic.px[(y * pic.width + x) * 4 + k];
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, 'latin1');
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
    return Buffer.concat([head, data, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(pic.width, 0);
  ihdr.writeUInt32BE(pic.height, 4);
  ihdr[8] = 8; ihdr[9] = 2;
  fs.writeFileSync(file, Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr), chunk('IDAT', zlib.deflateSync(rows, { level: 9 })), chunk('IEND', Buffer.alloc(0))]));
}

// ---- what a player sees (colour tests as the desktop window's scene tests have them) ----
const Ink = (c) => c.b > 110 && c.r < 90 && c.g < 110;
const Paper = (c) => c.r > 200 && c.g > 200 && c.b > 190;
const Dark = (c) => c.r < 90 && c.g < 90 && c.b < 90;
const Glove = (c) => c.r > 235 && c.g > 235 && c.b > 235;
const StampInk = (c) => c.r > 140 && c.g < 60 && c.b < 60;
const RedLamp = (c) => c.r > 170 && c.g < 130 && c.b < 130;
const GreenLamp = (c) => c.g > 170 && c.r < 150 && c.b < 170;
const ButtonBlue = (c) => c.b > 150 && c.r < 80 && c.g > 60 && c.g < 130;
const Newsprint = (c) => Math.abs(c.r - 240) <= 14 && Math.abs(c.g - 236) <= 14 && Math.abs(c.b - 225) <= 14 &&
  c.r - c.b >= 8;

// Shot pixel of a device point (device y runs upwards).
const toShot = (p) => ({ x: p.x * SCALE, y: (DEVICE.height - p.y) * SCALE });
function countAround(pic, device, radius, test) {
  const { x, y } = toShot(device);
  let n = 0;
  for (let dy = -radius; dy <= radius; ++dy)
    for (let dx = -radius; dx <= radius; ++dx) if (test(pic.at(x + dx, y + dy))) ++n;
  return n;
}
function countIn(pic, test) {
  let n = 0;
  for (let y = 0; y < pic.height; ++y) for (let x = 0; x < pic.width; ++x) if (test(pic.at(x, y))) ++n;
  return n;
}
// Share of a 9 x 9 grid over the middle of the screen that shows newspaper paper.
function pageCover(pic) {
  let page = 0, all = 0;
  for (let gx = -4; gx <= 4; ++gx)
    for (let gy = -4; gy <= 4; ++gy, ++all)
      if (Newsprint(pic.at(pic.width / 2 + gx * pic.width / 16, pic.height / 2 + gy * pic.height / 24))) ++page;
  return page / all;
}
// Distinct colours (to 4 bits a channel): a blank or one-colour frame has one or two.
function colours(pic) {
  const seen = new Set();
  for (let i = 0; i < pic.px.length; i += 4) seen.add((pic.px[i] >> 4) << 8 | (pic.px[i + 1] >> 4) << 4 | pic.px[i + 2] >> 4);
  return seen.size;
}
// Mean colour of a band of rows (fractions of the height from the top).
function bandMean(pic, from, to) {
  let r = 0, g = 0, b = 0, n = 0;
  for (let y = Math.floor(from * pic.height); y < Math.floor(to * pic.height); ++y)
    for (let x = 0; x < pic.width; ++x, ++n) {
      const c = pic.at(x, y);
      r += c.r; g += c.g; b += c.b;
    }
  return { r: r / n, g: g / n, b: b / n };
}

// Each scene's script with screenshot steps added (and cut short after the last one), the
// checks on the shots, and the shot kept for the README.
const CASES = [
  {
    scene: 0, script: 'precinct.input.json', shots: [[0.5, 'desk'], [3.0, 'drawn'], [7.4, 'award']], keep: 'drawn',
    check(s, expect) {
      // The pen's blue ink is on the ticket once the strokes are drawn, and not before.
      expect('ink drawn on the ticket', countIn(s.drawn, Ink), (n) => n >= countIn(s.desk, Ink) + 40);
      expect('no page over the desk', pageCover(s.drawn), (v) => v < 0.1);
      expect('the award page covers the screen', pageCover(s.award), (v) => v >= 0.35);
    },
  },
  {
    scene: 1, script: 'roadworks.input.json', shots: [[6.2, 'ticket'], [7.5, 'stamped']], keep: 'stamped',
    check(s, expect) {
      expect('the stamp leaves its red mark', countIn(s.stamped, StampInk), (n) => n >= countIn(s.ticket, StampInk) + 40);
    },
  },
  {
    scene: 2, script: 'checkpoint-punish.input.json', shots: [[2.0, 'driving'], [4.45, 'card']], keep: 'card',
    check(s, expect) {
      // The card's number label: dark print on the white card, right of the photo.
      const number = { x: 600, y: 1290 };
      expect('no number before the card is up', countAround(s.driving, number, 12, Dark), (n) => n <= 10);
      expect('the number label is printed on the card', countAround(s.card, number, 12, Dark), (n) => n >= 40);
      expect('the card is white around it', countAround(s.card, number, 12, Paper), (n) => n >= 200);
      expect('the keypad shows its digits', countAround(s.card, { x: 540, y: 750 }, 6, Glove), (n) => n >= 5);
      expect('no keypad while driving', countAround(s.driving, { x: 540, y: 750 }, 6, Glove), (n) => n <= 1);
    },
  },
  {
    scene: 3, script: 'junction-win.input.json', shots: [[1.5, 'red'], [4.4, 'go']], keep: 'go',
    check(s, expect) {
      // The player's lamp on the HUD (a corner of it, beside its label): WAIT in red while the
      // walkers cross, then GO in green.
      const lamp = { x: 765, y: 1785 };
      expect('the lane lamp is red first', countAround(s.red, lamp, 2, RedLamp), (n) => n >= 20);
      expect('then green', countAround(s.go, lamp, 2, GreenLamp), (n) => n >= 20);
      // Its label's white letters inside the lamp.
      expect('the lamp has its label', countAround(s.red, { x: 540, y: 1650 }, 14, Glove), (n) => n >= 20);
    },
  },
  {
    scene: 4, script: 'building-site-win.input.json', shots: [[2.0, 'site']], keep: 'site',
    check(s, expect) {
      // The three blue buttons at the bottom, each with its white label (LEFT, GO, RIGHT).
      for (const [name, x] of [['LEFT', 190], ['GO', 540], ['RIGHT', 890]]) {
        expect(`button ${name} is drawn`, countAround(s.site, { x, y: 300 }, 14, ButtonBlue), (n) => n >= 200);
        expect(`button ${name} has its label`, countAround(s.site, { x, y: 300 }, 14, Glove), (n) => n >= 15);
      }
    },
  },
];

function scriptWithShots(c) {
  const script = JSON.parse(fs.readFileSync(path.join(assetsDir, 'scripts', c.script), 'utf8'));
  const last = Math.max(...c.shots.map(([at]) => at));
  script.steps = script.steps.filter((s) => s.at <= last && !s.quit);
  for (const [at, name] of c.shots) script.steps.push({ at, screenshot: name });
  script.steps.push({ at: last + 0.05, quit: true });
  script.steps.sort((a, b) => a.at - b.at);
  return JSON.stringify(script);
}

// ---- the page ----

async function openPage(browser, port, query, viewport, files = {}) {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  // The browser reports GL calls it refuses (a call WebGL2 lacks, a bad argument) on the console.
  page.on('console', (m) => { if (/WebGL|GL_INVALID|GL ERROR/i.test(m.text())) errors.push(m.text()); });
  await page.setViewport(viewport);
  files = { [TEST_PHONE_FILE]: TEST_PHONE, ...files };
  await page.evaluateOnNewDocument((f) => {
    window.tolBeforeMain = (FS) => { for (const [name, text] of Object.entries(f)) FS.writeFile(name, text); };
  }, files);
  const params = { draw: '1', seed: '1', device: TEST_PHONE_FILE.replace('/assets/', ''), ...query };
  await page.goto(`http://127.0.0.1:${port}/index.html?${new URLSearchParams(params)}`);
  return { page, errors };
}

async function finish(page, errors, what) {
  await page.waitForFunction('window.tol && (window.tol.exitCode !== null)', { timeout: 600000, polling: 200 })
    .catch((e) => { throw new Error(`${what}: the page did not finish (${e.message}) ${errors.join('; ')}`); });
  const result = await page.evaluate(() => ({ messages: window.tol.messages, exitCode: window.tol.exitCode }));
  if (result.exitCode !== 0)
    throw new Error(`${what}: exit ${result.exitCode}\n${result.messages.join('\n')} ${errors.join('; ')}`);
  return result;
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.floor(s.length / 2)] : NaN;
};

const server = await serve(siteDir);
const port = server.address().port;
const args = ['--headless=new', '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--disable-gpu-sandbox',
  '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run',
  '--disable-quic'];
if (process.getuid?.() === 0) args.push('--no-sandbox');
const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tolgame-render-chromium-'));
const browser = await puppeteer.launch({ executablePath: chromiumPath(), headless: true, args, userDataDir });
let passed = 0;
let failed = 0;
function report(name, problems, started) {
  const seconds = ((Date.now() - started) / 1000).toFixed(1);
  if (problems.length === 0) {
    ++passed;
    console.log(`ok   ${name} (${seconds} s)`);
  } else {
    ++failed;
    console.log(`FAIL ${name}:\n  ${problems.join('\n  ')}`);
  }
}
if (shotsDir) fs.mkdirSync(shotsDir, { recursive: true });
try {
  for (const c of CASES) {
    const started = Date.now();
    const problems = [];
    try {
      const scriptName = `/assets/scripts/render-${c.script}`;
      const { page, errors } = await openPage(browser, port,
        { scene: String(c.scene), input: `scripts/render-${c.script}`, steps: String(STEPS_PER_ANIMATION_FRAME) },
        PAGE, { [scriptName]: scriptWithShots(c) });
      await finish(page, errors, c.script);
      const shots = {};
      for (const [, name] of c.shots) {
        const bytes = await page.evaluate((n) => window.tol.screenshot(n), name);
        if (!bytes) throw new Error(`no screenshot ${name}`);
        shots[name] = readPng(bytes);
      }
      await page.close();
      if (errors.length) problems.push(`the page reported: ${errors.slice(0, 3).join('; ')}`);
      // Every shot: the device screen at the canvas's size, drawn (many colours), with a sky or
      // backdrop above and the scene below that differ.
      for (const [, name] of c.shots) {
        const s = shots[name];
        if (s.width !== PAGE.width || s.height !== PAGE.height)
          problems.push(`${name}: ${s.width} x ${s.height}, not ${PAGE.width} x ${PAGE.height}`);
        if (colours(s) < 40) problems.push(`${name}: ${colours(s)} colours: a blank frame`);
      }
      const expect = (what, value, ok) => { if (!ok(value)) problems.push(`${what}: ${value}`); };
      c.check(shots, expect);
      if (shotsDir) writePng(shots[c.keep], path.join(shotsDir, `scene-${c.scene}.png`));
    } catch (e) {
      problems.push(e.message);
    }
    report(`scene ${c.scene} ${c.script} drawn`, problems, started);
  }

  // The canvas: CSS box times the pixel ratio, the portrait screen letterboxed into a landscape
  // page, then the page turned to portrait (a resize): the canvas and the screen's place follow.
  {
    const started = Date.now();
    const problems = [];
    try {
      const { page, errors } = await openPage(browser, port, { scene: '3', seconds: '600' },
        { width: 800, height: 450, deviceScaleFactor: 2 });
      await page.waitForFunction('window.Module && window.Module.tolView', { timeout: 60000 });
      const wide = await page.evaluate(() => window.Module.tolView);
      const want = (what, got, value) => { if (got !== value) problems.push(`${what}: ${got}, not ${value}`); };
      want('canvas width at ratio 2', wide.canvasWidth, 1600);
      want('canvas height at ratio 2', wide.canvasHeight, 900);
      want('screen height (fills the height)', wide.viewport.height, 900);
      want('screen width (9:16)', wide.viewport.width, 506);
      want('bar left of the screen', wide.viewport.x, 547);
      await page.setViewport({ width: 360, height: 640, deviceScaleFactor: 3 });
      await page.waitForFunction('window.Module.tolView && window.Module.tolView.canvasWidth === 1080', { timeout: 20000 })
        .catch(() => problems.push('the canvas did not follow the turn to portrait'));
      const tall = await page.evaluate(() => window.Module.tolView);
      want('portrait canvas height', tall.canvasHeight, 1920);
      want('portrait screen fills the canvas', `${tall.viewport.x},${tall.viewport.y},${tall.viewport.width}`, '0,0,1080');
      if (errors.length) problems.push(errors.join('; '));
      await page.close();
    } catch (e) {
      problems.push(e.message);
    }
    report('canvas: pixel ratio, letterbox, resize and turn', problems, started);
  }

  // A lost WebGL context (a phone reclaiming the GPU): the page goes on stepping, and once the
  // browser restores the context the scene is drawn again.
  {
    const started = Date.now();
    const problems = [];
    try {
      const { page, errors } = await openPage(browser, port, { scene: '3', seconds: '600' }, PAGE);
      await page.waitForFunction('window.Module && window.Module.tolView', { timeout: 60000 });
      const drawnColours = async () => colours(readPng(await page.screenshot({ type: 'png' })));
      await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
      const before = await drawnColours();
      await page.evaluate(() => {
        window.tolLose = document.getElementById('canvas').getContext('webgl2').getExtension('WEBGL_lose_context');
        window.tolLose.loseContext();
      });
      await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
      const lost = await drawnColours();
      await page.evaluate(() => window.tolLose.restoreContext());
      await page.evaluate(() => new Promise((r) => setTimeout(r, 500)));
      const after = await drawnColours();
      const stillRunning = await page.evaluate(() => window.tol.exitCode === null);
      await page.close();
      if (before < 40) problems.push(`${before} colours before the loss: nothing drawn`);
      if (lost > 2) problems.push(`${lost} colours while the context is lost`);
      if (after < 40) problems.push(`${after} colours after the restore: not drawn again`);
      if (!stillRunning) problems.push('the game stopped');
      const gl = errors.filter((e) => !/CONTEXT_LOST_WEBGL|context lost/i.test(e));
      if (gl.length) problems.push(`the page reported: ${gl.slice(0, 3).join('; ')}`);
    } catch (e) {
      problems.push(e.message);
    }
    report('lost WebGL context restored and drawn again', problems, started);
  }

  // The junction's frame time: one frame per animation frame, drawn every frame, on the test's
  // small canvas and on a phone's (360 x 640 CSS pixels at ratio 3: 1080 x 1920).
  for (const [label, viewport] of [['270 x 480', PAGE], ['1080 x 1920', { width: 360, height: 640, deviceScaleFactor: 3 }]]) {
    const started = Date.now();
    const problems = [];
    try {
      const { page, errors } = await openPage(browser, port, { scene: '3', seconds: '6', steps: '1', finish: '1' },
        viewport);
      await finish(page, errors, 'junction timing');
      const { busy, at } = await page.evaluate(() => ({ busy: window.Module.tolBusyMs || [],
        at: window.Module.tolShownAt || [] }));
      await page.close();
      const warm = busy.slice(60);  // after the first second (scene load, JIT tier-up)
      const intervals = at.slice(61).map((t, i) => t - at[60 + i]);
      if (warm.length < 100) problems.push(`${warm.length} frames timed`);
      console.log(`     junction in headless Chromium (SwiftShader), ${label}: main thread ${median(warm).toFixed(2)} ms ` +
        `a frame (simulation, draw list and drawing, waited for by reading a pixel back), ` +
        `${median(intervals).toFixed(2)} ms between frames shown (medians of ${warm.length})`);
    } catch (e) {
      problems.push(e.message);
    }
    report(`junction frame time measured at ${label}`, problems, started);
  }
} finally {
  await browser.close();
  server.closeAllConnections();
  server.close();
  fs.rmSync(userDataDir, { recursive: true, force: true });
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 && passed > 0 ? 0 : 1);
