#!/usr/bin/env bash
# The browser build's figures (bench/web/web_bench.mjs): junction frame cost page ÷ native,
# transfer size, navigation to the first frame. `make bench` runs it after the native benchmarks.
# Usage: scripts/web_bench.sh SITE_DIR RELEASE_DIR [web_bench.mjs options, e.g. --rounds 9]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
site=$(cd "$1" && pwd)
release=$(cd "$2" && pwd)
shift 2
native="$release/bench/web/tools/tolgame_frame_times"
if [ ! -x "$native" ]; then
  echo "web-bench: no $native (build the Release target tolgame_frame_times)" >&2
  exit 2
fi
# puppeteer-core (pinned in tests/web/package-lock.json) beside the build, as for the tests.
node_dir=$(dirname "$site")/web-bench
mkdir -p "$node_dir"
cp "$root/tests/web/package.json" "$root/tests/web/package-lock.json" "$root/bench/web/web_bench.mjs" "$node_dir/"
if [ ! -d "$node_dir/node_modules/puppeteer-core" ] ||
  ! cmp -s "$root/tests/web/package-lock.json" "$node_dir/node_modules/.package-lock.json.copy"; then
  (cd "$node_dir" && npm ci --silent --no-audit --no-fund)
  cp "$root/tests/web/package-lock.json" "$node_dir/node_modules/.package-lock.json.copy"
fi
node "$node_dir/web_bench.mjs" "$site" "$native" "$root/assets" "$@"
