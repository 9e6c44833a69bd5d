// The browser build's device profile comes from the browser (platform/device/host_device_web.cpp):
// headless Chromium emulating a phone (user agent, platform, language, screen and pixel ratio,
// time zone, through the DevTools protocol), and the runtime's device answers what that phone
// is; device=default plays the built-in phone and device=devices/NAME.json a packaged profile.
//
// node device_test.mjs SITE_DIR NATIVE_TOLGAME ASSETS_DIR (tests/web/test_env.mjs; only the site is used)

import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

import { chromiumPath, serve, testArgs } from './test_env.mjs';

const { siteDir } = testArgs('device_test.mjs');

const ANDROID_UA = 'Mozilla/5.0 (Linux; Android 14; K) AppleWebKit/537.36 (KHTML, like Gecko) ' +
  'Chrome/126.0.0.0 Mobile Safari/537.36';
const IPHONE_UA = 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 ' +
  '(KHTML, like Gecko) Version/17.5 Mobile/15E148 Safari/604.1';

const CASES = [
  { name: 'an Android phone', query: {},
    emulate: { userAgent: ANDROID_UA, platform: 'Linux armv8l', language: 'de-CH', zone: 'Europe/Zurich',
      width: 412, height: 915, ratio: 2.625, mobile: true },
    expect: { platform: 'Android', platformName: 'Android', operatingSystem: 'Android OS 14',
      model: 'Chrome 126 on Android', systemLanguage: 'German', screenWidth: 1082, screenHeight: 2402,
      pixelRatio: 2.625, timeZone: 'Europe/Zurich' } },
  { name: 'an iPhone held sideways', query: {},
    emulate: { userAgent: IPHONE_UA, platform: 'iPhone', language: 'zh-TW', zone: 'Asia/Taipei',
      width: 844, height: 390, ratio: 3, mobile: true },
    expect: { platform: 'iOS', platformName: 'IPhonePlayer', operatingSystem: 'iOS 17.5',
      model: 'Safari 17 on iOS', systemLanguage: 'ChineseTraditional', screenWidth: 2532, screenHeight: 1170,
      pixelRatio: 3, timeZone: 'Asia/Taipei' } },
  { name: 'the built-in phone (device=default)', query: { device: 'default' },
    emulate: { userAgent: IPHONE_UA, platform: 'iPhone', language: 'fr-FR', zone: 'Europe/Paris',
      width: 390, height: 844, ratio: 3, mobile: true },
    expect: { platform: 'Android', model: 'Tolmar Phone 7', systemLanguage: 'English', screenWidth: 1080,
      screenHeight: 2340, timeZone: 'UTC' } },
  { name: 'a packaged profile (device=devices/ios_phone.json)', query: { device: 'devices/ios_phone.json' },
    emulate: null,
    expect: { platform: 'iOS', model: 'iPhone14,2', screenWidth: 1170, screenHeight: 2532, pixelRatio: 3 } },
];

async function deviceOf(browser, port, c) {
  const context = await browser.createBrowserContext();
  try {
    const page = await context.newPage();
    if (c.emulate) {
      const e = c.emulate;
      const cdp = await page.createCDPSession();
      await cdp.send('Network.setUserAgentOverride', { userAgent: e.userAgent, acceptLanguage: e.language,
        platform: e.platform });
      await cdp.send('Emulation.setDeviceMetricsOverride', { width: e.width, height: e.height,
        deviceScaleFactor: e.ratio, mobile: e.mobile, screenWidth: e.width, screenHeight: e.height });
      await cdp.send('Emulation.setTimezoneOverride', { timezoneId: e.zone });
    }
    const query = new URLSearchParams({ frames: '100000', ...c.query });
    await page.goto(`http://127.0.0.1:${port}/index.html?${query}`);
    // Asked every 50 ms; before the module is up its exports throw.
    const deadline = Date.now() + 60000;
    for (;;) {
      const device = await page.evaluate(() => {
        try {
          return JSON.parse(Module.UTF8ToString(Module._tol_web_device()));
        } catch (e) {
          return null;
        }
      });
      if (device) return device;
      if (Date.now() > deadline) throw new Error('the runtime did not start within 60 s');
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  } finally {
    await context.close();
  }
}

const server = await serve(siteDir);
const port = server.address().port;
const args = ['--headless=new', '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--disable-gpu-sandbox',
  '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run',
  '--disable-quic'];
if (process.getuid?.() === 0) args.push('--no-sandbox');  // Chromium refuses to start as root without it
const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tolgame-device-chromium-'));
const browser = await puppeteer.launch({ executablePath: chromiumPath(), headless: true, args, userDataDir });
let passed = 0;
let failed = 0;
try {
  for (const c of CASES) {
    try {
      const device = await deviceOf(browser, port, c);
      const problems = Object.entries(c.expect).filter(([k, v]) => device[k] !== v)
        .map(([k, v]) => `${k}: ${JSON.stringify(device[k])}, not ${JSON.stringify(v)}`);
      if (problems.length) throw new Error(problems.join('; '));
      ++passed;
      console.log(`ok   device ${c.name}: ${device.model}, ${device.operatingSystem}, ${device.screenWidth}x${device.screenHeight}`);
    } catch (e) {
      ++failed;
      console.log(`FAIL device ${c.name}: ${e.message}`);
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
