#!/usr/bin/env bash
# The main job of `make run`: validate the assets, start a local tracker, then, with a display,
# play the game in a window from the remembered level; without one, play the walkthrough script
# headless and print the trace; either way with the GM library talking to that tracker. $1 is
# the release build folder.
set -euo pipefail
BUILD="${1:?usage: scripts/run.sh BUILD_DIR}"
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
TOLGAME="$BUILD/apps/tolgame/tolgame"
cd "$ROOT"

# ---- The local tracker --------------------------------------------------------------------------
# start_local_tracker makes what is missing under $BUILD (never in the repository): the development
# certificate ($BUILD/dev-certs/dev), a random secret key for game 1001 ($BUILD/local-tracker/
# secret, mode 600) and a tracker configuration holding it (server/tracker.example.json with that
# key); then it starts tolgm-tracker on 127.0.0.1:8443 (its log: $BUILD/local-tracker/tracker.log,
# its data: tracker.db there) and waits until it listens. It sets GM_ARGS, the tolgame options
# that point the GM library at it. stop_local_tracker stops the tracker it started (also on exit).
TRACKER="$BUILD/server/tolgm-tracker"
TRACKER_DIR="$BUILD/local-tracker"
TRACKER_LISTEN="127.0.0.1:8443"
TRACKER_PID=""
GM_ARGS=()

start_local_tracker() {
  local certs="$BUILD/dev-certs/dev"
  bash scripts/dev-cert.sh "$certs" >/dev/null
  mkdir -p "$TRACKER_DIR"
  local secret_file="$TRACKER_DIR/secret"
  if [ ! -s "$secret_file" ]; then
    (umask 077 && head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$secret_file")
  fi
  local secret
  secret="$(cat "$secret_file")"
  (umask 077 && sed "s/\"secretKey\": *\"[^\"]*\"/\"secretKey\": \"$secret\"/" server/tracker.example.json \
    >"$TRACKER_DIR/tracker.json")
  "$TRACKER" --listen "$TRACKER_LISTEN" --cert "$certs/server.crt" --key "$certs/server.key" \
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
  GM_ARGS=(--tracker-url "https://$TRACKER_LISTEN/tracker" --ca-file "$certs/ca.crt" --gm-secret-file "$secret_file")
}

stop_local_tracker() {
  if [ -n "$TRACKER_PID" ] && kill -0 "$TRACKER_PID" 2>/dev/null; then
    kill "$TRACKER_PID" 2>/dev/null || true
    wait "$TRACKER_PID" 2>/dev/null || true
  fi
  TRACKER_PID=""
}
# -------------------------------------------------------------------------------------------------

"$TOLGAME" --check
start_local_tracker
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  # A display: the game in its window from the remembered level (the preference store under
  # the build folder keeps it from one `make run` to the next), until the window is closed. The
  # trace goes to a file beside it.
  echo "run: playing in a window (F1: overlay, Escape: quit); trace: $BUILD/play-data/trace.jsonl"
  "$TOLGAME" --window --scenes assets/scenes/scene_list.json \
    --data-dir "$BUILD/play-data" "${GM_ARGS[@]}" --trace "$BUILD/play-data/trace.jsonl"
else
  # No display: the walkthrough (scripts/walkthrough.sh) headless, paced to the wall clock so
  # the game plays at its own speed while the handshake runs, from a fresh preference store,
  # printing the trace and then what the walkthrough checked.
  rm -rf "$BUILD/run-data"
  bash scripts/walkthrough.sh --tolgame "$TOLGAME" --data-dir "$BUILD/run-data" --print \
    -- --realtime "${GM_ARGS[@]}"
fi
stop_local_tracker
echo "run: the tracker's log is $TRACKER_DIR/tracker.log; what it stored: $TRACKER dump --db $TRACKER_DIR/tracker.db"
