// The page played by touch, mouse and keyboard, as a player would: headless Chromium emulates a
// phone (touch screen, pixel ratio 2.625, the screen letterboxed, upright or on its side) or a
// desktop window (mouse, wide bars left and right), and the DevTools protocol puts real touch,
// mouse and key events on the page's canvas. Each case is a list of inputs in device pixels
// (origin bottom left) at given frames. The page is held before each input's frame (hold=N,
// window.tol.holdAt) while that frame's events go onto the canvas, so every event lands in the
// frame meant. Checked: after each frame the page's pointer stands where the test's own inverse
// of the canvas mapping says the CSS point it touched lies (pixel ratio and letterbox included,
// within 0.01 device pixel); and the same inputs, at those device pixels, played as an input
// script by the native headless runner tell the same story (scenes, level outcomes, progress
// steps and log lines at the same frames; GM events in the same order). So: the ticket drawn
// and won by touch, the junction's buttons tapped, the ID card's number typed on the keypad by
// taps, the same by mouse, a second finger ignored, a stroke cancelled by the browser, the
// roadworks' ticket stamped and the bulldozer sent by touch (every scene played by touch), and
// a digit key's jump to its scene.
//
// node touch_test.mjs SITE_DIR NATIVE_TOLGAME ASSETS_DIR [CASE_FILTER]

import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';
import { chromiumPath, serve } from './test_env.mjs';

const [siteDir, nativeRunner, assetsDir, filter] = process.argv.slice(2);
if (!siteDir || !nativeRunner || !assetsDir) {
  console.error('usage: node touch_test.mjs SITE_DIR NATIVE_TOLGAME ASSETS_DIR [CASE_FILTER]');
  process.exit(2);
}

const SEED = '1';
const STEPS_PER_ANIMATION_FRAME = 30;  // frames between holds run 30 to an animation frame

// The device screen the positions are on (the default device profile's).
const SCREEN = [1080, 2340];
// Where things are on the 1080 x 2340 screen (device pixels, origin bottom left), as the native
// runner resolves the names of the scenes' input scripts (assets/scripts/*.input.json) at the
// frames used below.
const AT = {
  precinct: { Damga: [540, 1160.86], TicketLineStart: [266, 1477.54], TicketLineMiddle: [830.61, 1232.8],
    TicketLineEnd: [314.88, 870.85], PenaltyButton: [540, 260] },
  checkpoint: { PunishButton: [300, 260], WriteTicketButton: [540, 740], KeyDelete: [760, 330],
    // The keypad: row of 1 2 3, of 7, and 0.
    Key0: [540, 330], Key1: [320, 780], Key2: [540, 780], Key3: [760, 780], Key7: [320, 480] },
  junction: { MoveForwardButton: [540, 300], TurnLeftButton: [190, 300], TurnRightButton: [890, 300] },
  roadworks: { Damga: [403.97, 1217.61], StampTarget: [583.88, 933.07] },
  buildingSite: { MoveForwardButton: [540, 300] },
};
// The card number the ID card shows with seed 1 (read from the checkpoint-punish script's trace).
const CARD_NUMBER = '217371';

// Inputs: {frame, kind: 'down'|'move'|'up', at: [x, y], finger} or {frame, kind: 'key', key}.
// A press lands in `frame`; a click releases in the next; a drag moves once per frame and
// releases with its last move, as the runner's click and drag steps do.
function click(frame, at) {
  return [{ frame, kind: 'down', at }, { frame: frame + 1, kind: 'up', at }];
}
function drag(frame, from, to, frames) {
  const out = [{ frame, kind: 'down', at: from }];
  for (let k = 1; k <= frames; ++k) {
    const t = k / frames;
    const at = k === frames ? to : [from[0] + (to[0] - from[0]) * t, from[1] + (to[1] - from[1]) * t];
    out.push({ frame: frame + k, kind: 'move', at });
    if (k === frames) out.push({ frame: frame + k, kind: 'up', at });
  }
  return out;
}
// Keys tapped one after another: press, release in the next frame, the next press after that.
function tapKeys(frame, positions) {
  return positions.flatMap((at, i) => click(frame + 2 * i, at));
}

const P = AT.precinct;
const DRAW_AND_WIN = [
  ...drag(60, P.Damga, P.TicketLineStart, 24),
  ...drag(96, P.TicketLineStart, P.TicketLineMiddle, 30),
  ...drag(138, P.TicketLineMiddle, P.TicketLineEnd, 30),
  ...click(192, P.PenaltyButton),
];
const C = AT.checkpoint;
const KEYPAD_ENTRY = [
  ...click(150, C.PunishButton),
  // Three zeros, a delete, four zeros: a wrong entry, shown, then cleared.
  ...click(270, C.Key0), ...click(273, C.Key0), ...click(276, C.Key0), ...click(279, C.KeyDelete),
  ...click(282, C.Key0), ...click(285, C.Key0), ...click(288, C.Key0), ...click(294, C.Key0),
  ...tapKeys(348, [...CARD_NUMBER].map((d) => C[`Key${d}`])),
  ...click(390, C.WriteTicketButton),
];
const J = AT.junction;
const JUNCTION_BUTTONS = [...click(270, J.MoveForwardButton), ...click(1080, J.TurnLeftButton),
  ...click(1890, J.TurnRightButton)];
// The first stroke is cancelled halfway (the browser took the touch over): the pointer is let
// go there, and the next strokes and the tap still draw and win.
const CANCELLED_STROKE = [
  ...drag(60, P.Damga, P.TicketLineStart, 24).filter((i) => i.frame <= 72),
  { frame: 72, kind: 'cancel', at: drag(60, P.Damga, P.TicketLineStart, 24).find((i) => i.frame === 72).at },
  ...DRAW_AND_WIN.filter((i) => i.frame >= 96),
];
const STAMPED = drag(378, AT.roadworks.Damga, AT.roadworks.StampTarget, 24);
const BULLDOZER_SENT = click(1140, AT.buildingSite.MoveForwardButton);
// A second finger comes down while the first is drawing and stays down until after the penalty
// button was tapped: ignored throughout (the first finger's later strokes and tap still drive
// the pointer), so the level goes exactly as without it.
// It spreads away from the first as in a pinch, which must not zoom the page either.
const SECOND_FINGER = [{ frame: 70, kind: 'down', at: P.PenaltyButton, finger: 1, native: false },
  ...[1, 2, 3, 4, 5, 6].map((k) => ({ frame: 70 + k, kind: 'move', at: [540 + 60 * k, 260], finger: 1, native: false })),
  { frame: 200, kind: 'up', at: [900, 260], finger: 1, native: false }];

// A phone held upright (a Pixel-like 412 x 915 CSS pixels at ratio 2.625: the screen is
// letterboxed by 29 drawable pixels above and below), the same phone on its side, and a desktop
// browser window (wide bars left and right).
const PHONE = { width: 412, height: 915, deviceScaleFactor: 2.625, isMobile: true, hasTouch: true };
const PHONE_LANDSCAPE = { width: 915, height: 412, deviceScaleFactor: 2.625, isMobile: true, hasTouch: true,
  isLandscape: true };
const DESKTOP = { width: 1280, height: 720, deviceScaleFactor: 1, isMobile: false, hasTouch: false };

const CASES = [
  { name: 'ticket drawn by touch and won', scene: 0, frames: 400, viewport: PHONE, via: 'touch', inputs: DRAW_AND_WIN,
    expect: [{ type: 'level', event: 'success', scene: 0 }] },
  { name: 'ticket drawn by mouse and won', scene: 0, frames: 400, viewport: DESKTOP, via: 'mouse',
    inputs: DRAW_AND_WIN, expect: [{ type: 'level', event: 'success', scene: 0 }] },
  { name: 'second finger ignored while drawing', scene: 0, frames: 400, viewport: PHONE_LANDSCAPE, via: 'touch',
    inputs: [...DRAW_AND_WIN, ...SECOND_FINGER], expect: [{ type: 'level', event: 'success', scene: 0 }] },
  // The phone turned on its side between the first stroke and the second: the canvas changes
  // shape and the strokes after it still land where they should.
  { name: 'ticket drawn across a turn of the phone', scene: 0, frames: 400, viewport: PHONE, via: 'touch',
    inputs: [...DRAW_AND_WIN, { frame: 90, kind: 'turn', viewport: PHONE_LANDSCAPE }],
    expect: [{ type: 'level', event: 'success', scene: 0 }] },
  { name: 'stroke cancelled by the browser', scene: 0, frames: 400, viewport: PHONE, via: 'touch',
    inputs: CANCELLED_STROKE, expect: [{ type: 'level', event: 'success', scene: 0 }] },
  { name: 'keypad entry typed by taps', scene: 2, frames: 700, viewport: PHONE, via: 'touch', inputs: KEYPAD_ENTRY,
    expect: [{ type: 'level', event: 'success', scene: 2 }] },
  { name: 'keypad entry typed by mouse clicks', scene: 2, frames: 700, viewport: DESKTOP, via: 'mouse',
    inputs: KEYPAD_ENTRY, expect: [{ type: 'level', event: 'success', scene: 2 }] },
  { name: 'junction buttons tapped', scene: 3, frames: 2150, viewport: PHONE, via: 'touch', inputs: JUNCTION_BUTTONS,
    expect: [{ type: 'level', event: 'success', scene: 3 }] },
  { name: 'junction buttons clicked by mouse', scene: 3, frames: 2150, viewport: DESKTOP, via: 'mouse',
    inputs: JUNCTION_BUTTONS, expect: [{ type: 'level', event: 'success', scene: 3 }] },
  // The other two scenes by touch, so every scene is played by touch once.
  { name: 'ticket stamped by touch', scene: 1, frames: 560, viewport: PHONE, via: 'touch', inputs: STAMPED,
    expect: [{ type: 'level', event: 'success', scene: 1 }] },
  { name: 'bulldozer sent by a tap', scene: 4, frames: 1560, viewport: PHONE, via: 'touch', inputs: BULLDOZER_SENT,
    expect: [{ type: 'level', event: 'success', scene: 4 }] },
  // The game's scene keys (1 = the first scene): 3 jumps from the precinct to the checkpoint.
  { name: 'digit key jumps to its scene', scene: 0, frames: 60, viewport: DESKTOP, via: 'mouse',
    inputs: [{ frame: 30, kind: 'key', key: '3' }], expect: [{ type: 'scene', number: 2, name: 'checkpoint' }] },
].filter((c) => !filter || c.name.includes(filter));

// ---- device pixels and the canvas: the inverse of the page's mapping, and the mapping ----
// `m` is window.tol.input as the page publishes it (CSS size, drawing buffer, screen, viewport).
function deviceToCss(m, [x, y]) {
  const v = m.viewport;
  const px = v.x + x * v.width / m.screenWidth;
  const py = v.y + y * v.height / m.screenHeight;
  return [px * m.cssWidth / m.drawableWidth, (m.drawableHeight - py) * m.cssHeight / m.drawableHeight];
}
function cssToDevice(m, [cx, cy]) {
  const v = m.viewport;
  const px = cx * m.drawableWidth / m.cssWidth;
  const py = m.drawableHeight - cy * m.drawableHeight / m.cssHeight;
  return [(px - v.x) * m.screenWidth / v.width, (py - v.y) * m.screenHeight / v.height];
}

// Device pixels by which the page's pointer may miss the point meant (float against double).
const POSITION_TOLERANCE = 1e-2;

// ---- traces ----
const ABSOLUTE_TOLERANCE = 1e-3;
const RELATIVE_TOLERANCE = 1e-6;
const ORDER_ONLY = new Set(['gm', 'http']);
function close(a, b) {
  return Math.abs(a - b) <= ABSOLUTE_TOLERANCE + RELATIVE_TOLERANCE * Math.max(Math.abs(a), Math.abs(b));
}
function difference(a, b, where = '') {
  if (typeof a === 'number' && typeof b === 'number') return close(a, b) ? null : `${where}: ${a} vs ${b}`;
  if (a && b && typeof a === 'object' && typeof b === 'object') {
    for (const k of new Set([...Object.keys(a), ...Object.keys(b)])) {
      const d = difference(a[k], b[k], `${where}.${k}`);
      if (d) return d;
    }
    return null;
  }
  return a === b ? null : `${where}: ${JSON.stringify(a)} vs ${JSON.stringify(b)}`;
}
function comparable(line) {
  const copy = { ...line };
  delete copy.milliseconds;
  if (ORDER_ONLY.has(line.type)) {
    delete copy.frame;
    delete copy.time;
  }
  return copy;
}
function compare(nativeLines, webLines) {
  const problems = [];
  for (const type of new Set([...nativeLines, ...webLines].map((l) => l.type))) {
    const n = nativeLines.filter((l) => l.type === type).map(comparable);
    const w = webLines.filter((l) => l.type === type).map(comparable);
    if (n.length !== w.length) {
      problems.push(`${type}: ${n.length} native lines, ${w.length} page lines`);
      continue;
    }
    for (let i = 0; i < n.length; ++i) {
      const d = difference(n[i], w[i]);
      if (d) {
        problems.push(`${type} line ${i} (native frame ${n[i].frame}) ${d}`);
        break;
      }
    }
  }
  return problems;
}
function parseTrace(text) {
  return text.split('\n').filter((l) => l.trim() !== '').map((l) => JSON.parse(l));
}
function matches(line, want) {
  return Object.entries(want).every(([k, v]) => line[k] === v);
}

// The same inputs for the native runner: pointer and key steps at the frames' times, at the
// device pixels the page mapped them to.
function playNative(c, deviceInputs) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tolgame-touch-test-'));
  const steps = deviceInputs.filter((i) => i.native !== false && i.kind !== 'turn').map((i) => {
    const at = Number((i.frame / 60).toFixed(9));
    if (i.kind === 'key') return { at, key: i.key };
    // A cancelled touch ends the stroke where it stood, as a lift there would.
    return { at, pointer: i.kind === 'cancel' ? 'up' : i.kind, x: i.device[0], y: i.device[1] };
  });
  const script = path.join(dir, 'touch.input.json');
  fs.writeFileSync(script, JSON.stringify({ steps }));
  const env = { ...process.env };
  delete env.TOLGM_SECRET_KEY;  // the page has none either
  const run = spawnSync(nativeRunner, ['--headless', '--scenes', path.join(assetsDir, 'scenes/scene_list.json'),
    '--scene', String(c.scene), '--input', script, '--frames', String(c.frames), '--trace', '-', '--seed', SEED,
    '--data-dir', path.join(dir, 'data')], { encoding: 'utf8', maxBuffer: 1 << 30, env });
  fs.rmSync(dir, { recursive: true, force: true });
  if (run.status !== 0) throw new Error(`native: exit ${run.status}\n${run.stderr}`);
  return parseTrace(run.stdout);
}

// ---- the page ----

// Drives one page: holds it before each input's frame, puts the frame's events on the canvas
// and waits until the page heard them, then lets it run to its end. Returns the page's trace
// and the inputs with the device pixels the page's mapping made of them.
async function playPage(browser, port, c) {
  // A browser context of its own per case: the page keeps its data folder across loads.
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.setViewport(c.viewport);
  const cdp = await page.createCDPSession();
  const frames = [...new Set(c.inputs.map((i) => i.frame))].sort((a, b) => a - b);
  const query = new URLSearchParams({ scene: String(c.scene), trace: 'console', seed: SEED,
    steps: String(STEPS_PER_ANIMATION_FRAME), frames: String(c.frames), hold: String(frames[0]), device: 'default' });
  await page.goto(`http://127.0.0.1:${port}/index.html?${query}`);
  // Counts the events the canvas and the window hear, so a frame is let go only once its
  // events have reached the page's handlers.
  await page.evaluate(() => {
    window.touchTestHeard = 0;
    for (const type of ['touchstart', 'touchmove', 'touchend', 'touchcancel', 'mousedown', 'mousemove', 'mouseup', 'keydown'])
      window.addEventListener(type, () => { window.touchTestHeard += 1; }, { capture: true, passive: true });
  });
  const fingers = new Map();  // id -> [cssX, cssY] of the fingers down
  let mouseHeld = false;
  const played = [];
  const waitOptions = { timeout: 60000, polling: 5 };
  const misplaced = [];
  let turnedTo = null;  // the viewport the phone was just turned to
  // The page's last pointer position against the device pixel the last pointer input of the
  // frame before was meant to reach.
  const checkPointer = (mapping, before) => {
    const last = played.filter((i) => i.frame === before && i.kind !== 'key' && i.native !== false).at(-1);
    if (!last) return;
    const [x, y] = mapping.pointer || [NaN, NaN];
    if (!(Math.abs(x - last.device[0]) <= POSITION_TOLERANCE && Math.abs(y - last.device[1]) <= POSITION_TOLERANCE))
      misplaced.push(`frame ${before}: the page put the pointer at ${mapping.pointer}, not at ${last.device}`);
  };
  for (const frame of frames) {
    const held = await page.waitForFunction((f) => {
      const i = window.tol.input;
      return i && i.held && i.frame === f ? i : null;
    }, waitOptions, frame).catch((e) => { throw new Error(`not held before frame ${frame}: ${e.message} ${errors}`); });
    const mapping = await held.jsonValue();
    if (mapping.screenWidth !== SCREEN[0] || mapping.screenHeight !== SCREEN[1])
      throw new Error(`the page's screen is ${mapping.screenWidth} x ${mapping.screenHeight}, not the ` +
        `${SCREEN[0]} x ${SCREEN[1]} the positions below were taken on`);
    if (frame !== frames[0]) checkPointer(mapping, frames[frames.indexOf(frame) - 1]);
    if (turnedTo && (mapping.cssWidth !== turnedTo.width || mapping.cssHeight !== turnedTo.height))
      misplaced.push(`frame ${frame}: the page maps a ${mapping.cssWidth} x ${mapping.cssHeight} canvas after the turn`);
    turnedTo = null;
    let sent = 0;
    for (const input of c.inputs.filter((i) => i.frame === frame)) {
      if (input.kind === 'turn') {
        // Takes effect from the next frame's pump, which reads the canvas's new size.
        await page.setViewport(input.viewport);
        turnedTo = input.viewport;
        continue;
      }
      if (input.kind === 'key') {
        await page.keyboard.press(input.key);
        played.push(input);
        sent += 1;
        continue;
      }
      // The page hears whole CSS pixels (html5.h truncates) and takes the pixel's centre: a
      // touch is put at that centre (x.5: float error either way stays in the pixel), a mouse
      // event on the pixel. The native side gets the device pixel the page's mapping makes of
      // the centre.
      const pixel = deviceToCss(mapping, input.at).map((v) => Math.floor(v));
      played.push({ ...input, device: cssToDevice(mapping, pixel.map((v) => v + 0.5)) });
      if (c.via === 'touch') {
        // The protocol's touch events: a start adds the points not yet down, a move moves the
        // points listed, an end lifts the points listed.
        const id = input.finger || 0;
        const point = (fid, [x, y]) => ({ x: x + 0.5, y: y + 0.5, id: fid, radiusX: 1, radiusY: 1, force: 1 });
        let touchPoints;
        if (input.kind === 'up') {
          touchPoints = [point(id, pixel)];
          fingers.delete(id);
        } else if (input.kind === 'cancel') {
          touchPoints = [];  // every finger: the browser took the touches over
          fingers.clear();
        } else {
          fingers.set(id, pixel);
          touchPoints = [...fingers].map(([fid, at]) => point(fid, at));
        }
        const type = { down: 'touchStart', move: 'touchMove', up: 'touchEnd', cancel: 'touchCancel' }[input.kind];
        await cdp.send('Input.dispatchTouchEvent', { type, touchPoints });
      } else {
        const css = pixel;
        const type = { down: 'mousePressed', move: 'mouseMoved', up: 'mouseReleased' }[input.kind];
        if (input.kind === 'down') mouseHeld = true;
        if (input.kind === 'up') mouseHeld = false;
        await cdp.send('Input.dispatchMouseEvent', { type, x: css[0], y: css[1], button: 'left',
          buttons: mouseHeld ? 1 : 0, clickCount: input.kind === 'move' ? 0 : 1 });
      }
      sent += 1;
    }
    // Once the page heard them, the hold moves on to the next input's frame (none after the
    // last: the run goes on to its end).
    const next = frames[frames.indexOf(frame) + 1];
    await page.waitForFunction((n, nextFrame) => {
      if (window.touchTestHeard < n) return false;
      window.touchTestHeard = 0;
      window.tol.holdAt = nextFrame;
      return true;
    }, waitOptions, sent, next);
  }
  await page.waitForFunction('window.tol.exitCode !== null', { timeout: 600000, polling: 100 })
    .catch((e) => { throw new Error(`the page did not finish (${e.message}) ${errors.join('; ')}`); });
  const result = await page.evaluate(() => ({ trace: window.tol.trace, messages: window.tol.messages,
    exitCode: window.tol.exitCode, input: window.tol.input,
    view: [window.scrollX, window.scrollY, window.visualViewport ? window.visualViewport.scale : 1] }));
  // Touches are the game's: the page neither scrolled nor zoomed under the strokes.
  if (result.view.join() !== '0,0,1') misplaced.push(`the page scrolled or zoomed: ${result.view}`);
  await context.close();
  if (result.exitCode !== 0) throw new Error(`page: exit ${result.exitCode}\n${result.messages.join('\n')} ${errors}`);
  checkPointer(result.input, frames.at(-1));
  return { lines: parseTrace(result.trace.join('\n')), played, misplaced };
}

const server = await serve(siteDir);
const port = server.address().port;
const args = ['--headless=new', '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--disable-gpu-sandbox',
  '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run',
  '--disable-quic'];
if (process.getuid?.() === 0) args.push('--no-sandbox');  // Chromium refuses to start as root without it
const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tolgame-touch-chromium-'));
const browser = await puppeteer.launch({ executablePath: chromiumPath(), headless: true, args, userDataDir });
let passed = 0;
let failed = 0;
try {
  for (const c of CASES) {
    const started = Date.now();
    try {
      const { lines: webLines, played, misplaced } = await playPage(browser, port, c);
      const nativeLines = playNative(c, played);
      const problems = [...misplaced, ...compare(nativeLines, webLines)];
      for (const want of c.expect)
        if (!webLines.some((l) => matches(l, want))) problems.push(`no ${JSON.stringify(want)} line in the page's trace`);
      const seconds = ((Date.now() - started) / 1000).toFixed(1);
      if (problems.length === 0) {
        ++passed;
        console.log(`ok   ${c.name}: ${played.length} inputs, ${webLines.length} trace lines alike (${seconds} s)`);
      } else {
        ++failed;
        console.log(`FAIL ${c.name}:\n  ${problems.join('\n  ')}`);
      }
    } catch (e) {
      ++failed;
      console.log(`FAIL ${c.name}: ${e.message}`);
    }
  }
} finally {
  await browser.close();
  server.closeAllConnections();
  server.close();
  fs.rmSync(userDataDir, { recursive: true, force: true });
}
console.log(`touch: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 && passed > 0 ? 0 : 1);
