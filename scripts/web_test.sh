#!/usr/bin/env bash
# make web-test: plays every scene's input script in the browser build (headless Chromium, the
# system's) and in the native headless runner, and compares the traces (tests/web/web_test.mjs);
# then plays levels by touch, mouse and keys on the page (tests/web/touch_test.mjs), every scene
# drawn with WebGL2, its screenshots checked (tests/web/render_test.mjs), and the page's own tests,
# GM sessions in the page against the Release tolgm-tracker (tests/web/gm_test.mjs) among them.
# Usage: scripts/web_test.sh SITE_DIR RELEASE_DIR [SCRIPT_FILTER] ("reload", "device", "offline",
# "gm", "touch", "render": that test alone)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
site=$(cd "$1" && pwd)
release=$(cd "$2" && pwd)
filter=${3:-}
# The test's npm packages (puppeteer-core only: it downloads no browser) live beside the build.
node_dir=$(dirname "$site")/web-test
mkdir -p "$node_dir"
cp "$root/tests/web/package.json" "$root/tests/web/package-lock.json" "$root/tests/web/"*.mjs "$node_dir/"
if [ ! -d "$node_dir/node_modules/puppeteer-core" ] || ! cmp -s "$root/tests/web/package-lock.json" "$node_dir/node_modules/.package-lock.json.copy"; then
  (cd "$node_dir" && npm ci --silent --no-audit --no-fund)
  cp "$root/tests/web/package-lock.json" "$node_dir/node_modules/.package-lock.json.copy"
fi
start=$(date +%s)
status=0
# The page's own tests: the data folder across reloads, the device profile from the browser,
# installable and offline, GM sessions (against the Release tolgm-tracker serving the site), and
# `make web`'s own server (scripts/web_serve.sh) showing a session on its dashboard.
PAGE_TESTS=(reload device offline gm serve)
OTHER_TESTS=(touch render)
if [ -z "$filter" ] || ! [[ " ${PAGE_TESTS[*]} ${OTHER_TESTS[*]} " == *" $filter "* ]]; then
  node "$node_dir/web_test.mjs" "$site" "$release/apps/tolgame/tolgame" "$root/assets" $filter || status=1
fi
# Touch, mouse and keys put on the page's canvas, against the same inputs in the native runner.
if [ -z "$filter" ] || [ "$filter" = touch ]; then
  node "$node_dir/touch_test.mjs" "$site" "$release/apps/tolgame/tolgame" "$root/assets" || status=1
fi
# Drawing: every scene's screenshots checked, one per scene kept in docs/web-screens.
if [ -z "$filter" ] || [ "$filter" = render ]; then
  node "$node_dir/render_test.mjs" "$site" "$root" "$root/docs/web-screens" || status=1
fi
for t in "${PAGE_TESTS[@]}"; do
  if [ -z "$filter" ] || [ "$filter" = "$t" ]; then
    node "$node_dir/${t}_test.mjs" "$site" "$release/server/tolgm-tracker" "$root" || status=1
  fi
done
echo "web-test: $(( $(date +%s) - start )) s"
exit $status
