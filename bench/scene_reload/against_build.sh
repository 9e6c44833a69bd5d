#!/usr/bin/env bash
# Scene load time of two builds side by side: runs each build's bench_scene_reload in turn,
# ROUNDS times (default 5), on the same core when CORE is set, and prints the medians of the
# 20k-object load per object and the ratio old / new (goal >= 2).
#   bench/scene_reload/against_build.sh OLD_BUILD_DIR NEW_BUILD_DIR [ROUNDS]
set -euo pipefail
OLD="${1:?usage: against_build.sh OLD_BUILD_DIR NEW_BUILD_DIR [ROUNDS]}"
NEW="${2:?usage: against_build.sh OLD_BUILD_DIR NEW_BUILD_DIR [ROUNDS]}"
ROUNDS="${3:-5}"
BENCH=bench/scene_reload/bench_scene_reload
run() { if [ -n "${CORE:-}" ]; then taskset -c "$CORE" "$1/$BENCH"; else "$1/$BENCH"; fi; }
load20k() { sed -n 's/.*20k load \([0-9.]*\),.*/\1/p'; }
old=() new=()
for _ in $(seq "$ROUNDS"); do
  old+=("$(run "$OLD" | load20k)")
  new+=("$(run "$NEW" | load20k)")
done
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
mo="$(median "${old[@]}")" mn="$(median "${new[@]}")"
echo "20k-object load per object (us, medians of $ROUNDS alternate runs): old $mo, new $mn"
awk -v o="$mo" -v n="$mn" 'BEGIN {printf "old / new: %.2f (goal >= 2)\n", o / n}'
