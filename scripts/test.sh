#!/usr/bin/env bash
# make test: the format check, the Debug build (ASan + UBSan), every CTest test, each fuzz target
# for 20 s, then the browser build and every browser test against the Debug build's runner.
#   scripts/test.sh [--jobs N]   (default: the number of cores)
# The fuzz build and the browser build compile while CTest runs, at the lowest CPU priority:
# many tests wait on sockets, child processes and disks, and the builds take the cores they
# leave idle without slowing them. Each phase's wall time is printed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
if [ "${1:-}" = "--jobs" ]; then jobs=$2; fi
debug=build/debug
fuzz=build/fuzz
web=build/web
logs=build/test-logs
mkdir -p "$logs"

timings=()
started=$(date +%s)
phase_start=$started
phase_end() {
  local now
  now=$(date +%s)
  timings+=("$(printf '%-28s %4d s' "$1" $((now - phase_start)))")
  phase_start=$now
}
report() {
  [ ${#timings[@]} -eq 0 ] && return
  echo "test: phases (wall time)"
  printf '  %s\n' "${timings[@]}"
  echo "test: $(($(date +%s) - started)) s in all, $jobs jobs"
}
trap report EXIT

bash scripts/format.sh --check
phase_end "format check"

cmake -S . -B "$debug" -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$debug" -j "$jobs"
phase_end "Debug build"

# The builds CTest does not need, in the background.
builds() {
  cmake -S . -B "$fuzz" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" -DTOL_FUZZ=ON >/dev/null
  cmake --build "$fuzz" -j "$jobs" --target fuzzers
  echo "test: fuzz build done after $(($(date +%s) - phase_start)) s"
  NODE_PATH=/usr/share/nodejs cmake --preset web >/dev/null
  NODE_PATH=/usr/share/nodejs cmake --build --preset web -j "$jobs"
  echo "test: web build done after $(($(date +%s) - phase_start)) s"
}
builds_status=0
(
  renice -n 19 -p $BASHPID >/dev/null
  builds
) >"$logs/builds.log" 2>&1 &
builds_pid=$!

# CTest starts the tests it knows to be slow first (their seconds from its last run): on a fresh
# build folder it knows none, so the slowest would start last and run alone at the end. It
# starts from tests/ctest_costs.txt (name, runs, seconds on a 2-core machine) instead.
costs="$debug/Testing/Temporary/CTestCostData.txt"
if [ ! -s "$costs" ]; then
  mkdir -p "$(dirname "$costs")"
  cp tests/ctest_costs.txt "$costs"
fi
ctest_status=0
(cd "$debug" && ctest --output-on-failure -j "$jobs" --timeout 300) || ctest_status=$?
phase_end "CTest (builds beside it)"
wait "$builds_pid" || builds_status=$?
phase_end "rest of the fuzz/web builds"
grep '^test: ' "$logs/builds.log" || true
failed=()
[ $ctest_status -eq 0 ] || failed+=("CTest")
if [ $builds_status -ne 0 ]; then
  tail -n 60 "$logs/builds.log"
  echo "test: the fuzz or the browser build failed (whole log: $logs/builds.log)" >&2
  exit 1
fi

# A failed phase does not stop the later ones: one run shows every failure.
bash scripts/fuzz.sh --seconds 20 --jobs "$jobs" "$fuzz" || failed+=("fuzz targets")
phase_end "fuzz targets, 20 s each"

bash scripts/web_test.sh --jobs "$jobs" "$web/site" "$debug" || failed+=("browser tests")
phase_end "browser tests"

if [ ${#failed[@]} -ne 0 ]; then
  echo "test: FAILED: ${failed[*]}" >&2
  exit 1
fi
