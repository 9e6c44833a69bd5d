#!/usr/bin/env bash
# The walkthrough: plays the whole game headless from a fresh data folder with
# assets/scripts/walkthrough.input.json (scene 0 to the junction and back to scene 0, then key 5
# to the building site and back; every level won, one failure replayed on the way) and checks the
# trace against the scene list: the scenes load in list order, the failed level is replayed and
# then won, the junction's and the building site's successes lead back to scene 0, and "LastLevel" is still absent from the preference store: only the sequencer's own
# replay and next-level buttons write it, and no level of the list ends through them, so the
# next launch builds scene 0's first level template.
# Usage: scripts/walkthrough.sh TOLGAME [ASSETS_DIR]; exit 0 when everything matches.
set -euo pipefail
TOLGAME="${1:?usage: scripts/walkthrough.sh TOLGAME [ASSETS_DIR]}"
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
ASSETS="${2:-$ROOT/assets}"
LIST="$ASSETS/scenes/scene_list.json"
SCRIPT="$ASSETS/scripts/walkthrough.input.json"
DATA="$(mktemp -d "${TMPDIR:-/tmp}/tolgame-walkthrough.XXXXXX")"
trap 'rm -rf "$DATA"' EXIT
TRACE="$DATA/trace.jsonl"

fail() {
  echo "walkthrough: $*" >&2
  echo "walkthrough: the trace was:" >&2
  grep -E '"type":"(scene|level|quit|prefs)"|"kind":"(error|exception)"' "$TRACE" >&2 || true
  exit 1
}

# A fixed seed and frame step: the run and its trace repeat exactly.
"$TOLGAME" --headless --scenes "$LIST" --input "$SCRIPT" --data-dir "$DATA" --seed 1 --dt 0.016666666666666666 \
  --trace "$TRACE" --dump-prefs || fail "tolgame exited with status $?"

# The scene files of the list, in order, as the names the trace gives them (file names without
# ".scene.json").
mapfile -t NAMES < <(grep -o '[^"/]*\.scene\.json' "$LIST" | sed 's/\.scene\.json$//')
[ "${#NAMES[@]}" -ge 5 ] || fail "the scene list $LIST names fewer than 5 scenes"

# Every loaded scene carries the name of its number in the list.
while read -r number name; do
  [ "${NAMES[$number]:-}" = "$name" ] || fail "scene $number loaded as \"$name\", the list says \"${NAMES[$number]:-nothing}\""
done < <(grep '"type":"scene"' "$TRACE" | sed -E 's/.*"number":([0-9]+),"name":"([^"]*)".*/\1 \2/')

# The story: scene loads and level outcomes in order (a repeated outcome line of one level counts once).
story="$(grep -E '"type":"(scene|level)"' "$TRACE" |
  sed -E -e 's/.*"type":"scene","number":([0-9]+).*/scene \1/' -e 's/.*"type":"level","event":"([a-z]+)","scene":([0-9]+).*/\1 \2/' |
  uniq | tr '\n' ',' | sed 's/,$//')"
expected="scene 0,success 0,scene 1,success 1,scene 2,failed 2,scene 2,success 2,scene 3,success 3,scene 0,scene 4,success 4,scene 0"
[ "$story" = "$expected" ] || fail "the story was \"$story\", expected \"$expected\""

grep -q '"type":"quit"' "$TRACE" || fail "the run did not end with its quit step"
prefs="$(grep '"type":"prefs"' "$TRACE")" || fail "no prefs line (--dump-prefs)"
if grep -q '"LastLevel"' <<<"$prefs"; then
  fail "LastLevel was stored ($(grep -o '"LastLevel":[^,}]*' <<<"$prefs")), expected it absent"
fi
echo "walkthrough: $story; LastLevel absent (scene 0 starts at its first level)"
