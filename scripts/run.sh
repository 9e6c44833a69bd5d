#!/usr/bin/env bash
# The main job of `make run`: validate the assets, start a local tracker, then, with a display,
# play the game in a window where the player left it; without one, play the walkthrough script
# headless and print the trace; either way with the GM library talking to that tracker. When
# the game has ended, the tracker stays up for its dashboard until Ctrl-C (when run from a
# terminal; otherwise it stops with the game).
#
#   scripts/run.sh BUILD_DIR [TOLGAME_OPTIONS...]
#
# BUILD_DIR is the Release build folder; further options go to the window run's tolgame (`make
# run RUN_ARGS=--start-over` passes them). The script may be started from any folder.
set -euo pipefail
BUILD="${1:?usage: scripts/run.sh BUILD_DIR [TOLGAME_OPTIONS...]}"
BUILD_ARG="$1"
shift
PLAY_ARGS=("$@")
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
# BUILD_DIR is taken from where the script was started; everything else from the repository root.
BUILD="$(cd "$BUILD" && pwd)" || { echo "run: no build folder $BUILD_ARG" >&2; exit 2; }
cd "$ROOT"
TOLGAME="$BUILD/apps/tolgame/tolgame"

# ---- The local tracker --------------------------------------------------------------------------
# start_local_tracker makes what is missing under $BUILD (never in the repository): the development
# certificate ($BUILD/dev-certs/dev), a random secret key for game 1001 ($BUILD/local-tracker/
# secret, mode 600), a random dashboard token ($BUILD/local-tracker/dashboard-token, mode 600) and
# a tracker configuration holding both (server/tracker.example.json with that key and token, mode
# 600); then it starts tolgm-tracker on 127.0.0.1:8443 (its log: $BUILD/local-tracker/tracker.log,
# its data: tracker.db there) and waits until it listens. It sets GM_ARGS, the tolgame options
# that point the GM library at it. stop_local_tracker stops the tracker it started (also on exit).
TRACKER="$BUILD/server/tolgm-tracker"
TRACKER_DIR="$BUILD/local-tracker"
TRACKER_LISTEN="127.0.0.1:8443"
TOKEN_FILE="$TRACKER_DIR/dashboard-token"
CERTS="$BUILD/dev-certs/dev"
TRACKER_PID=""
GM_ARGS=()

random_hex() {  # $1 bytes of randomness as hexadecimal digits
  head -c "$1" /dev/urandom | od -An -tx1 | tr -d ' \n'
}

start_local_tracker() {
  bash scripts/dev-cert.sh "$CERTS" >/dev/null
  mkdir -p "$TRACKER_DIR"
  local secret_file="$TRACKER_DIR/secret"
  [ -s "$secret_file" ] || (umask 077 && random_hex 24 >"$secret_file")
  [ -s "$TOKEN_FILE" ] || (umask 077 && random_hex 16 >"$TOKEN_FILE")
  (umask 077 && jq --rawfile secret "$secret_file" --rawfile token "$TOKEN_FILE" \
    '.games[0].secretKey = ($secret | rtrimstr("\n")) | .dashboard = {adminToken: ($token | rtrimstr("\n"))}' server/tracker.example.json \
    >"$TRACKER_DIR/tracker.json")
  "$TRACKER" --listen "$TRACKER_LISTEN" --cert "$CERTS/server.crt" --key "$CERTS/server.key" \
    --config "$TRACKER_DIR/tracker.json" --db "$TRACKER_DIR/tracker.db" >"$TRACKER_DIR/tracker.log" 2>&1 &
  TRACKER_PID=$!
  trap stop_local_tracker EXIT
  local waited=0
  until grep -q "listening on" "$TRACKER_DIR/tracker.log" 2>/dev/null; do
    if ! kill -0 "$TRACKER_PID" 2>/dev/null || [ "$waited" -ge 100 ]; then
      echo "run: tolgm-tracker did not start on $TRACKER_LISTEN (is the port taken?):" >&2
      cat "$TRACKER_DIR/tracker.log" >&2
      exit 1
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
  GM_ARGS=(--tracker-url "https://$TRACKER_LISTEN/tracker" --ca-file "$CERTS/ca.crt" --gm-secret-file "$secret_file")
}

stop_local_tracker() {
  if [ -n "$TRACKER_PID" ] && kill -0 "$TRACKER_PID" 2>/dev/null; then
    kill "$TRACKER_PID" 2>/dev/null || true
    wait "$TRACKER_PID" 2>/dev/null || true
  fi
  TRACKER_PID=""
}

# The dashboard's address and token (a local development token), and what the browser trusts.
print_dashboard() {
  echo "run: dashboard https://$TRACKER_LISTEN/dashboard, token $(cat "$TOKEN_FILE") (kept in $TOKEN_FILE);" \
    "the browser must trust $CERTS/ca.crt or accept the certificate once"
}
# -------------------------------------------------------------------------------------------------

command -v jq >/dev/null || { echo "run: jq is missing (scripts/setup.sh installs it)" >&2; exit 2; }
"$TOLGAME" --check
start_local_tracker
print_dashboard
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  # A display: the game in its window where the player left it (the preference store under the
  # build folder keeps the reached scene from one `make run` to the next; key N in the game or
  # --start-over begins again), until the window is closed. The trace goes to a file beside it.
  echo "run: playing in a window (N: start over, F1: overlay, Escape: quit); trace: $BUILD/play-data/trace.jsonl"
  "$TOLGAME" --window --scenes assets/scenes/scene_list.json --data-dir "$BUILD/play-data" "${GM_ARGS[@]}" \
    --trace "$BUILD/play-data/trace.jsonl" ${PLAY_ARGS[@]+"${PLAY_ARGS[@]}"}
else
  # No display: the walkthrough (scripts/walkthrough.sh) headless, paced to the wall clock so
  # the game plays at its own speed while the handshake runs, from a fresh preference store,
  # printing the trace and then what the walkthrough checked.
  rm -rf "$BUILD/run-data"
  bash scripts/walkthrough.sh --tolgame "$TOLGAME" --data-dir "$BUILD/run-data" --print \
    -- --realtime "${GM_ARGS[@]}"
fi
echo "run: the tracker's log is $TRACKER_DIR/tracker.log; what it stored: $TRACKER dump --db $TRACKER_DIR/tracker.db"
if [ -t 0 ] && [ -t 1 ]; then
  # From a terminal the tracker stays up, so the dashboard shows what was just played.
  print_dashboard
  echo "run: the game has ended; the tracker keeps running for the dashboard until Ctrl-C"
  trap 'echo; echo "run: stopping the tracker"; stop_local_tracker; exit 0' INT TERM
  wait "$TRACKER_PID" || true
fi
stop_local_tracker
