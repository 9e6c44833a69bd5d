#!/usr/bin/env bash
# make web-test: plays every scene's input script in the browser build (headless Chromium, the
# system's) and in the native headless runner, and compares the traces (tests/web/web_test.mjs);
# then plays GM sessions in the page against the release tolgm-tracker (tests/web/gm_test.mjs).
# Usage: scripts/web_test.sh SITE_DIR RELEASE_DIR [SCRIPT_FILTER]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
site=$(cd "$1" && pwd)
release=$(cd "$2" && pwd)
filter=${3:-}
# The test's npm packages (puppeteer-core only: it downloads no browser) live beside the build.
node_dir=$(dirname "$site")/web-test
mkdir -p "$node_dir"
cp "$root/tests/web/package.json" "$root/tests/web/package-lock.json" "$root/tests/web/web_test.mjs" "$root/tests/web/gm_test.mjs" "$node_dir/"
if [ ! -d "$node_dir/node_modules/puppeteer-core" ] || ! cmp -s "$root/tests/web/package-lock.json" "$node_dir/node_modules/.package-lock.json.copy"; then
  (cd "$node_dir" && npm ci --silent --no-audit --no-fund)
  cp "$root/tests/web/package-lock.json" "$node_dir/node_modules/.package-lock.json.copy"
fi
start=$(date +%s)
status=0
node "$node_dir/web_test.mjs" "$site" "$release/apps/tolgame/tolgame" "$root/assets" $filter || status=1
node "$node_dir/gm_test.mjs" "$site" "$release/server/tolgm-tracker" "$root" || status=1
echo "web-test: $(( $(date +%s) - start )) s"
exit $status
