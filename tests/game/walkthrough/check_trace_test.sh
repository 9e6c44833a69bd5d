#!/usr/bin/env bash
# The walkthrough's checks (scripts/walkthrough.sh --check-trace) on small written traces: a
# whole cycle passes; each way a run can stray from the scene list or the presenter's rules is
# named. $1 is the source root.
set -uo pipefail
ROOT="${1:?usage: check_trace_test.sh SOURCE_ROOT}"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/walkthrough-check.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT

# A whole walkthrough in the shape tolgame writes it (one line per event, one outcome per stay).
good() {
  cat <<'LINES'
{"frame":1,"time":0.016667,"type":"scene","number":0,"name":"precinct"}
{"frame":362,"time":6.033333,"type":"level","event":"success","scene":0}
{"frame":453,"time":7.55,"type":"scene","number":1,"name":"roadworks"}
{"frame":987,"time":16.45,"type":"level","event":"success","scene":1}
{"frame":1078,"time":17.966667,"type":"scene","number":2,"name":"checkpoint"}
{"frame":1228,"time":20.466667,"type":"level","event":"failed","scene":2}
{"frame":1331,"time":22.183333,"type":"scene","number":2,"name":"checkpoint"}
{"frame":1920,"time":32.0,"type":"level","event":"success","scene":2}
{"frame":2011,"time":33.516667,"type":"scene","number":3,"name":"junction"}
{"frame":2500,"time":41.666667,"type":"level","event":"success","scene":3}
{"frame":2591,"time":43.183333,"type":"scene","number":0,"name":"precinct"}
{"frame":2641,"time":44.016667,"type":"scene","number":4,"name":"building_site"}
{"frame":3000,"time":50.0,"type":"level","event":"success","scene":4}
{"frame":3091,"time":51.516667,"type":"scene","number":0,"name":"precinct"}
{"frame":3100,"time":51.666667,"type":"prefs","values":{"gmIsFirstTime":0}}
{"frame":3100,"time":51.666667,"type":"quit"}
LINES
}
# The script's key 5 of the cursor helper, which loads scene 4 (its other steps play no part).
cat >"$WORK/walkthrough.input.json" <<'STEPS'
{"steps": [{"at": 1.0, "click": "PenaltyButton"}, {"at": 44.0, "key": "Alpha5"}, {"at": 51.6, "quit": true}]}
STEPS

# name | sed program for the good trace | sed program for the script | ends-in | expected line
# ("walkthrough: passed" or the problem named)
CASES=(
  'whole cycle|||0|walkthrough: passed'
  'LastLevel stored|s/"values":{/"values":{"LastLevel":1,/||0|LastLevel is stored as 1, expected none'
  'reached scene stored at the end|s/"values":{/"values":{"ReachedScene":"junction",/||0|ReachedScene is stored as junction, expected none after a run that ends in scene 0'
  'success skips a scene|s/"number":3,"name":"junction"/"number":4,"name":"building_site"/||0|after the success in scene 2 came scene 4, not 3'
  'replay loads another scene|/"frame":1331/s/.*/{"frame":1331,"type":"scene","number":1,"name":"roadworks"}/||0|after the failure in scene 2 came scene 1, not the replay'
  'no failure|/"failed"/d;/"frame":1331/d||0|no level was failed and replayed'
  'wrong scene name|s/"name":"roadworks"/"name":"checkpoint"/||0|scene 1 is called checkpoint, the scene list says roadworks'
  'both outcomes in one stay|/"frame":362/a {"frame":363,"time":6.05,"type":"level","event":"failed","scene":0}||0|precinct(0) ended with 2 outcomes ["success","failed"]'
  'an outcome raised twice|/"frame":362/p||0|precinct(0) ended with 2 outcomes ["success","success"]'
  'stops before the way back|/"frame":2500/,/"frame":3091/d||0|the run ends in scene 3, not in 0'
  'key loads another scene|s/"number":4,"name":"building_site"/"number":3,"name":"junction"/||0|the key for scene 4 at 44 s loaded scene 3'
  'scene left without outcome or key||s/"at": 44.0/"at": 40.0/|0|precinct(0) ended with 0 outcomes []'
  'a keyed scene never won|/"frame":3000/s/success/failed/;/"frame":3091/s/"number":0,"name":"precinct"/"number":4,"name":"building_site"/||0|scenes [4] were played but never won'
  'outcome in the last scene|/"frame":3091/a {"frame":3099,"type":"level","event":"failed","scene":0}||0|the last scene 0 has an outcome ["failed"] the run did not follow'
  'no quit line|/"type":"quit"/d||0|the trace does not end with a quit line'
  'no prefs line|/"type":"prefs"/d||0|no prefs line (--dump-prefs)'
  'starts elsewhere|1,2d||0|the first scene is 1, not 0'
  'ends early as asked|/"frame":2500/,/"frame":3091/d||3|walkthrough: passed'
  'ends early, one scene short|/"frame":1920/,/"frame":3091/d||3|the run ends in scene 2, not in 3'
)

failures=0
for entry in "${CASES[@]}"; do
  IFS='|' read -r name program script_program ends expected <<<"$entry"
  good | sed "$program" >"$WORK/trace.jsonl"
  sed "$script_program" "$WORK/walkthrough.input.json" >"$WORK/script.input.json"
  output="$(bash "$ROOT/scripts/walkthrough.sh" --check-trace "$WORK/trace.jsonl" --script "$WORK/script.input.json" \
    --ends-in "$ends" 2>&1)"
  status=$?
  want_status=1
  [ "$expected" = "walkthrough: passed" ] && want_status=0
  if [ "$status" != "$want_status" ] || ! grep -qF -- "$expected" <<<"$output"; then
    echo "FAIL: $name: exit $status (want $want_status), expected \"$expected\" in:" >&2
    sed 's/^/    /' <<<"$output" >&2
    failures=$((failures + 1))
  else
    echo "ok: $name"
  fi
done
[ "$failures" = 0 ]
