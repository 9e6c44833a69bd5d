#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzzing build (fuzz/) for a set time, seeded from the test
# fixtures, after replaying the inputs that once crashed it (tests/fixtures/fuzz/<target>/).
#   scripts/fuzz.sh [--seconds S] [--jobs N] [BUILD_DIR]   (defaults: 300 s, 1 job, build/fuzz)
# Each target keeps its growing corpus in BUILD_DIR/corpus/<target>/ and writes what it finds to
# BUILD_DIR/artifacts/<target>/ (crash-*, leak-*, timeout-*, oom-*). Prints one line per target
# (executions, corpus size, crashes) and a total; exit 1 when a target found anything.
set -euo pipefail
seconds=300
jobs=1
build=build/fuzz
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    -h|--help) sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) build="$1"; shift ;;
  esac
done
case "$seconds" in ''|*[!0-9]*) echo "fuzz.sh: --seconds takes a whole number" >&2; exit 2 ;; esac
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "$build" && pwd)"

# Target name, then its seed folders (relative to the source tree).
targets=(
  "fuzz_gm_json tests/fixtures/json_answers tests/fixtures/gm fuzz/seeds/record_json"
  "fuzz_form fuzz/seeds/form"
  "fuzz_tracker_request fuzz/seeds/tracker_request"
  "fuzz_input_script assets/scripts tests/fixtures/level/outcomes.input.json tests/fixtures/level/late_presenter.input.json"
  "fuzz_record_json fuzz/seeds/record_json tests/fixtures/json_answers"
  "fuzz_scene assets/scenes assets/samples tests/fixtures/serial tests/fixtures/level/scenes tests/fixtures/ticketing/scenes tests/fixtures/runner"
  "fuzz_asset assets/settings assets/animators assets/materials tests/fixtures/serial/engine tests/fixtures/serial/assets/settings tests/fixtures/serial/broken/settings"
)

run_one() {
  local name="$1"; shift
  local exe="$build/fuzz/$name" log="$build/fuzz-logs/$name.log"
  local corpus="$build/corpus/$name" artifacts="$build/artifacts/$name"
  mkdir -p "$corpus" "$artifacts" "$build/fuzz-logs"
  : >"$log"
  local seeds=() s
  for s in "$@"; do [ -e "$root/$s" ] && seeds+=("$root/$s"); done
  # Inputs that once crashed the target: each must now run clean.
  local found="$root/tests/fixtures/fuzz/${name#fuzz_}"
  if [ -d "$found" ] && [ -n "$(ls -A "$found")" ]; then
    "$exe" -runs=1 "$found"/* >>"$log" 2>&1 || { echo "REGRESSION $name" >>"$log"; return 0; }
  fi
  # Seed folders may hold files as well as folders: plain files go in through a folder of links.
  local seeddir="$build/seeds/$name"
  rm -rf "$seeddir"; mkdir -p "$seeddir"
  local i=0 f
  for s in "${seeds[@]}"; do
    if [ -f "$s" ]; then ln -s "$s" "$seeddir/$((i++))-$(basename "$s")"; fi
  done
  local dirs=()
  for s in "${seeds[@]}"; do [ -d "$s" ] && dirs+=("$s"); done
  ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}" "$exe" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" "$seeddir" "${dirs[@]}" >>"$log" 2>&1 || true
}
export -f run_one
export build root seconds

for t in "${targets[@]}"; do
  [ -x "$build/fuzz/${t%% *}" ] || { echo "fuzz.sh: $build/fuzz/${t%% *} is missing (make fuzz builds it)" >&2; exit 2; }
done
echo "fuzz: ${#targets[@]} targets, ${seconds} s each, ${jobs} at a time"
before="$(find "$build/artifacts" -type f 2>/dev/null | sort || true)"
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one {}'

status=0
total=0
crashes_total=0
for t in "${targets[@]}"; do
  name="${t%% *}"
  log="$build/fuzz-logs/$name.log"
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  execs="${execs:-0}"
  corpus="$(find "$build/corpus/$name" -type f | wc -l)"
  crashes="$(comm -13 <(printf '%s\n' "$before") <(find "$build/artifacts/$name" -type f | sort) | grep -c . || true)"
  note=""
  if grep -q '^REGRESSION' "$log"; then note=" (an input of tests/fixtures/fuzz crashes again)"; crashes=$((crashes + 1)); fi
  if [ "$crashes" -gt 0 ] || ! grep -q '^stat::number_of_executed_units' "$log"; then
    status=1
    [ -z "$note" ] && note=" (see $log)"
  fi
  printf '%-22s %12s executions  %6s corpus inputs  %s crashes%s\n' "$name" "$execs" "$corpus" "$crashes" "$note"
  total=$((total + execs))
  crashes_total=$((crashes_total + crashes))
done
echo "fuzz total: $total executions, $crashes_total crashes"
exit $status
