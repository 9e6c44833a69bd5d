// The browser tests' one calling convention (scripts/web_test.sh runs every tests/web/*_test.mjs
// so): node NAME_test.mjs SITE_DIR NATIVE_TOLGAME ASSETS_DIR [FILTER], with TOL_SOURCE_DIR,
// TOL_WEB_SITE, TOL_NATIVE_TOLGAME and TOL_NATIVE_BUILD in the environment. A test run by hand
// with the arguments alone finds the source tree above ASSETS_DIR and the native build three
// folders above NATIVE_TOLGAME (BUILD/apps/tolgame/tolgame).
import fs from 'node:fs';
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
