#!/usr/bin/env bash
# The browser tests: every tests/web/*_test.mjs (web_test.mjs among them: each scene's input
# script played in the page and in the native headless runner, traces compared), each in its
# own headless Chromium (the system's), up to JOBS of them at a time.
# Usage: scripts/web_test.sh [--jobs N] [--only NAME,...] SITE_DIR NATIVE_BUILD_DIR [FILTER]
#   --only NAME,...   only these tests (gm, render: tests/web/gm_test.mjs, render_test.mjs)
#   SITE_DIR          the browser build's site (build/web/site)
#   NATIVE_BUILD_DIR  a native build holding apps/tolgame/tolgame and server/tolgm-tracker
#                     (make test: the Debug build)
#   FILTER            passed on to every test (web_test.mjs: plays only the scripts whose name
#                     holds it; gm, touch: only the cases whose name holds it)
# TOL_WEB_SCREENS=DIR has render_test.mjs write one screenshot per scene into DIR
# (docs/web-screens for docs/web.md); unset, none is kept.
# Each test is run as `node TEST.mjs SITE_DIR NATIVE_TOLGAME ASSETS_DIR [FILTER]` from a copy of
# tests/web/ beside the site (with the pinned npm packages), with TOL_SOURCE_DIR, TOL_WEB_SITE,
# TOL_NATIVE_TOLGAME and TOL_NATIVE_BUILD in its environment; it passes by exiting 0. Its
# output is printed when it ends, whole. Exit 1 when any test failed.
set -euo pipefail
jobs=$(nproc)
only=
while [ $# -gt 0 ]; do
  case "$1" in
    --jobs) jobs=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    *) break ;;
  esac
done
if [ $# -lt 2 ]; then
  sed -n '5,13p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
fi
if [ -n "${TOL_WEB_SCREENS:-}" ]; then
  mkdir -p "$TOL_WEB_SCREENS"
  TOL_WEB_SCREENS=$(cd "$TOL_WEB_SCREENS" && pwd)
  export TOL_WEB_SCREENS
fi
root=$(cd "$(dirname "$0")/.." && pwd)
site=$(cd "$1" && pwd)
native=$(cd "$2" && pwd)
filter=${3:-}
tolgame="$native/apps/tolgame/tolgame"
if [ ! -x "$tolgame" ]; then
  echo "web-test: no native runner at $tolgame" >&2
  exit 2
fi

# The tests and their npm packages (puppeteer-core only: it downloads no browser) live beside
# the build, so that the tests' own imports resolve there.
node_dir=$(dirname "$site")/web-test
mkdir -p "$node_dir"
(cd "$root/tests/web" && tar --exclude=node_modules -cf - .) | (cd "$node_dir" && tar -xf -)
if [ ! -d "$node_dir/node_modules/puppeteer-core" ] ||
  ! cmp -s "$root/tests/web/package-lock.json" "$node_dir/node_modules/.package-lock.json.copy"; then
  (cd "$node_dir" && npm ci --silent --no-audit --no-fund)
  cp "$root/tests/web/package-lock.json" "$node_dir/node_modules/.package-lock.json.copy"
fi

mapfile -t tests < <(cd "$root/tests/web" && ls -- *_test.mjs | sort)
if [ -n "$only" ]; then
  wanted=()
  IFS=, read -ra names <<<"$only"
  for n in "${names[@]}"; do
    if [ ! -e "$root/tests/web/${n}_test.mjs" ]; then
      echo "web-test: no tests/web/${n}_test.mjs" >&2
      exit 2
    fi
    wanted+=("${n}_test.mjs")
  done
  tests=("${wanted[@]}")
fi
if [ ${#tests[@]} -eq 0 ]; then
  echo "web-test: no tests/web/*_test.mjs" >&2
  exit 1
fi
logs=$(mktemp -d "${TMPDIR:-/tmp}/tolgame-web-test-logs.XXXXXX")
trap 'rm -rf "$logs"' EXIT

export TOL_SOURCE_DIR="$root" TOL_WEB_SITE="$site" TOL_NATIVE_TOLGAME="$tolgame" TOL_NATIVE_BUILD="$native"
# One test: its output into its log, then the whole log and a status line at once.
run_one() {
  local name=$1 log="$logs/$1.log" start status=0
  start=$(date +%s)
  (cd "$node_dir" && node "$name" "$site" "$tolgame" "$root/assets" $filter) >"$log" 2>&1 || status=$?
  local seconds=$(($(date +%s) - start))
  {
    echo "== $name"
    cat "$log"
    if [ $status -eq 0 ]; then echo "web-test: $name passed (${seconds} s)"; else echo "web-test: $name FAILED, exit $status (${seconds} s)"; fi
  } | flock "$logs" cat
  [ $status -eq 0 ] && touch "$logs/$name.passed"
  return 0
}

start=$(date +%s)
running=0
for t in "${tests[@]}"; do
  run_one "$t" &
  running=$((running + 1))
  if [ $running -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

failed=()
for t in "${tests[@]}"; do [ -e "$logs/$t.passed" ] || failed+=("$t"); done
echo "web-test: $((${#tests[@]} - ${#failed[@]})) of ${#tests[@]} browser tests passed in $(($(date +%s) - start)) s"
if [ ${#failed[@]} -ne 0 ]; then
  echo "web-test: failed: ${failed[*]}" >&2
  exit 1
fi
