#!/usr/bin/env bash
# Pictures of the game for the docs, made by the runner's own screenshot step: each scene is
# played in a window with its script, with screenshot steps added at the moments listed below,
# and the PNGs land in docs/screenshots/ (or $2). Without a display it runs under xvfb-run
# (Mesa's software renderer). $1 is a build folder holding apps/tolgame/tolgame.
#   scripts/screenshots.sh build/release [OUT_DIR] [SHOT_LIST]
# SHOT_LIST lines: "scene script seconds name" (default: the list below).
set -euo pipefail
BUILD="${1:?usage: scripts/screenshots.sh BUILD_DIR [OUT_DIR] [SHOT_LIST]}"
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
OUT="${2:-$ROOT/docs/screenshots}"
TOLGAME="$(cd "$BUILD" && pwd)/apps/tolgame/tolgame"
cd "$ROOT"

DEFAULT_SHOTS="
0 precinct.input.json 3.0 precinct
1 roadworks.input.json 0.8 roadworks
2 checkpoint-punish.input.json 4.45 checkpoint
3 junction-win.input.json 4.4 junction
4 building-site-win.input.json 18.9 building_site
"
SHOTS="$DEFAULT_SHOTS"
[ -n "${3:-}" ] && SHOTS="$(cat "$3")"

if [ -z "${DISPLAY:-}" ] && [ "${TOL_SCREENSHOTS_IN_XVFB:-}" != 1 ]; then
  TOL_SCREENSHOTS_IN_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$OUT"
while read -r scene script at name; do
  [ -z "$scene" ] && continue
  # The game's script with one screenshot step more (the runner orders steps by time).
  sed "0,/\"steps\": *\[/s//\"steps\": [{\"at\": $at, \"screenshot\": \"$name\"},/" "assets/scripts/$script" \
    >"$WORK/$name.input.json"
  "$TOLGAME" --window --fixed-step --window-scale 0.4 --seed 1 \
    --scenes assets/scenes/scene_list.json --scene "$scene" --input "$WORK/$name.input.json" \
    --data-dir "$WORK/data-$name" --screenshot-dir "$OUT" >/dev/null 2>"$WORK/$name.log" ||
    { cat "$WORK/$name.log" >&2; exit 1; }
  echo "screenshots: $OUT/$name.png (scene $scene at ${at}s of $script)"
done <<<"$SHOTS"
