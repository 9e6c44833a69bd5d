// The browser tests' one calling convention (scripts/web_test.sh runs every tests/web/*_test.mjs
// so): node NAME_test.mjs SITE_DIR NATIVE_TOLGAME ASSETS_DIR [FILTER], with TOL_SOURCE_DIR,
// TOL_WEB_SITE, TOL_NATIVE_TOLGAME and TOL_NATIVE_BUILD in the environment. A test run by hand
// with the arguments alone finds the source tree above ASSETS_DIR and the native build three
// folders above NATIVE_TOLGAME (BUILD/apps/tolgame/tolgame).
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

export function testArgs(name) {
  const [siteDir, nativeTolgame, assetsDir, filter] = process.argv.slice(2);
  if (!siteDir || !nativeTolgame || !assetsDir) {
    console.error(`usage: node ${name} SITE_DIR NATIVE_TOLGAME ASSETS_DIR [FILTER]`);
    process.exit(2);
  }
  const sourceDir = process.env.TOL_SOURCE_DIR || path.dirname(path.resolve(assetsDir));
  const nativeBuild = process.env.TOL_NATIVE_BUILD || path.resolve(nativeTolgame, '..', '..', '..');
  return { siteDir, nativeTolgame, assetsDir, filter, sourceDir, nativeBuild };
}

// The native build's tolgm-tracker (make test: the Debug build's); exits 2 when it is missing.
export function nativeTracker(nativeBuild) {
  const tracker = path.join(nativeBuild, 'server', 'tolgm-tracker');
  if (!fs.existsSync(tracker)) {
    console.error(`no tolgm-tracker at ${tracker} (build the native build's tolgm-tracker target)`);
    process.exit(2);
  }
  return tracker;
}

// The system's Chromium (CHROMIUM= for another).
export function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      if (fs.existsSync(candidate)) return candidate;
    }
  }
  throw new Error('no chromium on PATH (set CHROMIUM=/path/to/chromium)');
}

// A static server of the site on 127.0.0.1, port 0 (the tests' own; the tracker serves /play/).
const MIME = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm',
  '.data': 'application/octet-stream' };
export function serve(siteRoot) {
  const dir = path.resolve(siteRoot);
  const server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '') || 'index.html';
    const file = path.join(dir, name);
    if (!file.startsWith(dir + path.sep) || !fs.existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': MIME[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}
