#!/usr/bin/env bash
# The walkthrough: plays the whole game with assets/scripts/walkthrough.input.json from scene 0
# of assets/scenes/scene_list.json and a fresh data folder, then checks the run against the scene
# list and the outcome presenter's rules. It is a CTest entry of `make test` and the headless
# part of `make run`.
#
#   scripts/walkthrough.sh [--tolgame PATH] [--data-dir DIR] [--print] [--ends-in N] [-- TOLGAME_OPTIONS...]
#   scripts/walkthrough.sh --check-trace FILE [--ends-in N]   (the checks only, on an earlier trace)
#
# --tolgame     the runner (default build/release/apps/tolgame/tolgame)
# --data-dir    the data folder; it must be missing or empty, and it keeps the preference store
#               and the trace (trace.jsonl) afterwards. Default: a temporary folder, removed at
#               the end.
# --print       the trace also on standard output, line by line as the game plays
# --ends-in N   the scene the walkthrough stops in (default 0: every scene won from 0 until the
#               presenter comes back to 0; N > 0: the scenes from 0 up to N won, the run ends in N)
# --script FILE another walkthrough script (default assets/scripts/walkthrough.input.json)
# after --      further tolgame options (--realtime, the GM options, ...); the driver itself sets
#               --scenes, --scene, --input, --data-dir, --seed 1, --trace and --dump-prefs.
#
# What is checked (each failure is named on standard error, exit 1):
# - tolgame exits 0 and the trace ends with its `quit` line;
# - the first scene is 0, and every `scene` line's name is the file name of that number in the
#   scene list;
# - every stay in a scene but the last either ends in one outcome (one `level` line: the presenter
#   takes the first raise of a level and ignores the rest) and the next scene is the one the
#   presenter picks: after a success in
#   scene i the scene i + 1 while i is at most 2 (one scene loaded) and the list has it, else
#   scene 0; after a failure the same scene again (the replay); or it has no outcome and ends by
#   a key step of the script during it that loads the next scene (the cursor helper's keys 1 to
#   5 load scenes 0 to 4);
# - the run won every scene from 0 on until the presenter came back to scene 0 (or up to the
#   --ends-in scene) and every other scene it played, failed and replayed at least once on the
#   way, and ends in scene 0 (that scene) with no outcome there yet;
# - the `prefs` line has no "LastLevel": only the level sequencer's own buttons store it, and the
#   walkthrough wins every level through the presenter, so a second launch starts at level 1;
#   and, for a run that ends in scene 0, no "ReachedScene" either (the runner keeps no entry
#   for scene 0), so a second launch starts in scene 0.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
TOLGAME="$ROOT/build/release/apps/tolgame/tolgame"
DATA_DIR=""
PRINT=0
ENDS_IN=0
CHECK_TRACE=""
SCRIPT="$ROOT/assets/scripts/walkthrough.input.json"
EXTRA=()
while [ $# -gt 0 ]; do
  case "$1" in
    --tolgame) TOLGAME="${2:?--tolgame needs a path}"; shift 2 ;;
    --data-dir) DATA_DIR="${2:?--data-dir needs a folder}"; shift 2 ;;
    --print) PRINT=1; shift ;;
    --ends-in) ENDS_IN="${2:?--ends-in needs a scene number}"; shift 2 ;;
    --check-trace) CHECK_TRACE="${2:?--check-trace needs a file}"; shift 2 ;;
    --script) SCRIPT="${2:?--script needs a file}"; shift 2 ;;
    --) shift; EXTRA=("$@"); break ;;
    *) echo "walkthrough: unknown option $1 (see the head of $0)" >&2; exit 2 ;;
  esac
done
command -v jq >/dev/null || { echo "walkthrough: jq is missing (scripts/setup.sh installs it)" >&2; exit 2; }
[[ "$ENDS_IN" =~ ^[0-9]+$ ]] || { echo "walkthrough: --ends-in $ENDS_IN is not a scene number" >&2; exit 2; }
SCENES="$ROOT/assets/scenes/scene_list.json"

# play: runs the walkthrough into $DATA_DIR (fresh) and sets TRACE to its trace.
play() {
  [ -x "$TOLGAME" ] || { echo "walkthrough: no runner at $TOLGAME" >&2; exit 2; }
  if [ -z "$DATA_DIR" ]; then
    DATA_DIR="$(mktemp -d "${TMPDIR:-/tmp}/walkthrough.XXXXXX")"
    trap 'rm -rf "$DATA_DIR"' EXIT
  elif [ -e "$DATA_DIR" ] && [ -n "$(ls -A "$DATA_DIR")" ]; then
    echo "walkthrough: $DATA_DIR is not empty; the walkthrough starts from a fresh data folder" >&2
    exit 2
  fi
  mkdir -p "$DATA_DIR"
  TRACE="$DATA_DIR/trace.jsonl"
  # A fixed seed: the random choices of the traffic scenes repeat, so the script's timing holds.
  local run=("$TOLGAME" --headless --scenes "$SCENES" --scene 0 --input "$SCRIPT" --data-dir "$DATA_DIR"
             --seed 1 --dump-prefs "${EXTRA[@]}")
  local status=0
  if [ "$PRINT" = 1 ]; then
    "${run[@]}" --trace - | tee "$TRACE" || status=$?
  else
    "${run[@]}" --trace "$TRACE" || status=$?
  fi
  if [ "$status" != 0 ]; then
    echo "walkthrough: tolgame exited $status" >&2
    exit 1
  fi
}

if [ -n "$CHECK_TRACE" ]; then
  [ -f "$CHECK_TRACE" ] || { echo "walkthrough: no trace $CHECK_TRACE" >&2; exit 2; }
  TRACE="$CHECK_TRACE"
else
  play
fi

# One jq program reads the scene list, the script and the trace and prints the story on the first
# line, then one line per problem found.
report="$(jq -rn --slurpfile list "$SCENES" --slurpfile script "$SCRIPT" --argjson stop "$ENDS_IN" '
  ($list[0].scenes | map(sub(".*/"; "") | sub("\\.scene\\.json$"; ""))) as $names
  | ($names | length) as $count
  # The presenter: a success in scene i loads i + 1 while i <= (loaded scenes) + 1, else scene 0.
  | def next($i): if $i <= 2 and $i + 1 < $count then $i + 1 else 0 end;
  # The cursor helper: keys 1 to 5 load scenes 0 to 4; the script key steps that do so.
  ([$script[0].steps[] | select(.key? // "" | test("^(Alpha)?[1-5]$"))
    | {at, scene: ((.key | ltrimstr("Alpha") | tonumber) - 1)}]) as $jumps
  | [inputs] as $lines
  | (reduce $lines[] as $l ([];
      if $l.type == "scene" then . + [{number: $l.number, name: $l.name, time: $l.time, events: []}]
      elif $l.type == "level" and length > 0 then .[length - 1].events += [$l.event]
      else . end)) as $stays
  | ([$lines[] | select(.type == "prefs")] | last) as $prefs
  | ($stays | map("\(.name)(\(.number))" + (if .events == [] then "" else " " + (.events | join("+")) end))
     | "walkthrough: " + join(" -> ")),
    (if $stays == [] then "no scene was loaded" else empty end),
    (if ($stays | length) > 0 and $stays[0].number != 0 then "the first scene is \($stays[0].number), not 0"
     else empty end),
    ($stays[] | select($names[.number] != .name)
     | "scene \(.number) is called \(.name), the scene list says \($names[.number] // "nothing")"),
    (range(0; ($stays | length) - 1) as $k | $stays[$k] as $s | $stays[$k + 1] as $t
     | ([$jumps[] | select(.at >= $s.time and .at <= $t.time)] | last) as $key
     | if $key != null and $s.events == [] then
         (if $t.number != $key.scene then "the key for scene \($key.scene) at \($key.at) s loaded scene \($t.number)"
          else empty end)
       elif ($s.events | length) != 1 then "\($s.name)(\($s.number)) ended with \($s.events | length) outcomes \($s.events)"
       elif $s.events[0] == "success" and $t.number != next($s.number)
       then "after the success in scene \($s.number) came scene \($t.number), not \(next($s.number))"
       elif $s.events[0] == "failed" and $t.number != $s.number
       then "after the failure in scene \($s.number) came scene \($t.number), not the replay"
       else empty end),
    (if ($stays | length) > 0 and ($stays[-1].events | length) > 0
     then "the last scene \($stays[-1].number) has an outcome \($stays[-1].events) the run did not follow"
     else empty end),
    ([0 | recurse(next(.) | select(. != 0))]) as $full
    | (if $stop == 0 then $full else $full[0:($full | index([$stop]) // ($full | length))] end) as $cycle
    | ([$stays[] | select(.events == ["success"]) | .number] | unique) as $won
    | ($cycle - $won) as $unwon
    | (if $unwon != [] then "scenes \($unwon) of the cycle \($cycle) from scene 0 to scene \($stop) were not won" else empty end),
      (([$stays[:-1][] | .number] | unique) - $won) as $lost
      | (if $lost != [] then "scenes \($lost) were played but never won" else empty end),
      (if ($stays | length) > 0 and $stays[-1].number != $stop then "the run ends in scene \($stays[-1].number), not in \($stop)"
       else empty end),
      (if [$stays[] | select(.events == ["failed"])] == [] then "no level was failed and replayed" else empty end),
      (if $prefs == null then "no prefs line (--dump-prefs)"
       elif $prefs.values | has("LastLevel") then "LastLevel is stored as \($prefs.values.LastLevel), expected none"
       elif $stop == 0 and ($prefs.values | has("ReachedScene"))
       then "ReachedScene is stored as \($prefs.values.ReachedScene), expected none after a run that ends in scene 0"
       else empty end),
      (if ($lines | last | .type) != "quit" then "the trace does not end with a quit line" else empty end)
' "$TRACE")"
echo "$(head -n 1 <<<"$report")"
problems="$(tail -n +2 <<<"$report")"
if [ -n "$problems" ]; then
  sed 's/^/walkthrough: FAILED: /' <<<"$problems" >&2
  exit 1
fi
echo "walkthrough: passed"
