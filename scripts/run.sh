#!/usr/bin/env bash
# The main job of `make run`: validate the assets, then play the game's first scene headless
# with its input script (draw on the ticket, press the penalty, on to scene 1) and print the trace. $1 is the release build folder.
set -euo pipefail
BUILD="${1:?usage: scripts/run.sh BUILD_DIR}"
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
TOLGAME="$BUILD/apps/tolgame/tolgame"
cd "$ROOT"

"$TOLGAME" --check
# The run keeps its preference store under the build folder, not in the user's data folder.
"$TOLGAME" --headless --scenes assets/scenes/scene_list.json \
  --input assets/scripts/precinct.input.json \
  --data-dir "$BUILD/run-data" --trace -
