#!/usr/bin/env bash
# The serving half of `make web`: one tolgm-tracker that serves the browser build under /play/
# and the tracker and its dashboard beside it, on every address of this machine (so a phone on
# the same network reaches it), over HTTPS with the local development certificate. Prints the
# addresses to open and runs until Ctrl-C (or, not started from a terminal, until it is stopped).
# It also writes gm-config.js into SITE_DIR: the local game's GM key for the page (below).
#
#   scripts/web_serve.sh SITE_DIR RELEASE_DIR
#
# SITE_DIR is the built site (build/web/site); RELEASE_DIR holds the Release tolgm-tracker. What
# it makes lives under RELEASE_DIR, shared with `make run`: the development CA
# (dev-certs/dev/ca.crt, the one file a phone has to trust), a server certificate for this
# machine's names and addresses (dev-certs/dev/web.crt), and local-tracker/ (secret key, dashboard
# token, configuration, database; see scripts/run.sh). WEB_PORT=N listens on port N (default 8443;
# 0: any free port).
set -euo pipefail
SITE="$(cd "${1:?usage: scripts/web_serve.sh SITE_DIR RELEASE_DIR}" && pwd)"
BUILD="$(cd "${2:?usage: scripts/web_serve.sh SITE_DIR RELEASE_DIR}" && pwd)"
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
PORT="${WEB_PORT:-8443}"
TRACKER="$BUILD/server/tolgm-tracker"
TRACKER_DIR="$BUILD/local-tracker"
CERTS="$BUILD/dev-certs/dev"
TOKEN_FILE="$TRACKER_DIR/dashboard-token"
[ -x "$TRACKER" ] || { echo "web: no tracker at $TRACKER (make web builds it)" >&2; exit 2; }
[ -s "$SITE/index.html" ] || { echo "web: no site in $SITE (make web builds it)" >&2; exit 2; }
command -v jq >/dev/null || { echo "web: jq is missing (scripts/setup.sh installs it)" >&2; exit 2; }

# This machine's IPv4 addresses other than loopback, and its name: what a phone may be given.
addresses=()
for a in $(hostname -I 2>/dev/null || true); do
  case "$a" in *:*|127.*) ;; *) addresses+=("$a") ;; esac
done
host="$(hostname 2>/dev/null || true)"
sans="DNS:localhost,IP:127.0.0.1"
[ -n "$host" ] && [ "$host" != localhost ] && sans="$sans,DNS:$host,DNS:$host.local"
for a in "${addresses[@]+"${addresses[@]}"}"; do sans="$sans,IP:$a"; done
# The same CA as `make run`; the certificate is made again when the addresses change.
bash scripts/dev-cert.sh "$CERTS" web "$sans" >/dev/null

random_hex() {  # $1 bytes of randomness as hexadecimal digits
  head -c "$1" /dev/urandom | od -An -tx1 | tr -d ' \n'
}
mkdir -p "$TRACKER_DIR"
secret_file="$TRACKER_DIR/secret"
[ -s "$secret_file" ] || (umask 077 && random_hex 24 >"$secret_file")
[ -s "$TOKEN_FILE" ] || (umask 077 && random_hex 16 >"$TOKEN_FILE")
(umask 077 && jq --rawfile secret "$secret_file" --rawfile token "$TOKEN_FILE" \
  '.games[0].secretKey = ($secret | rtrimstr("\n")) | .dashboard = {adminToken: ($token | rtrimstr("\n"))}' server/tracker.example.json \
  >"$TRACKER_DIR/tracker.json")

# The game's GM key, for the page this tracker serves: gm-config.js in the site (under build/,
# out of git; never printed), which the page loads when no embedding page set window.tolGmSecret.
# A key handed to a browser is public, as it is inside an installed app: the tracker's checks
# (request ids, record keys, field validation) never rest on it being secret. The service
# worker lists the file (so the game started offline has it): the site's list is made again
# when the file changes.
gm_config="$SITE/gm-config.js"
wanted="window.tolGmSecret = window.tolGmSecret || '$(tr -d '\n' <"$secret_file")';"
if [ "$(cat "$gm_config" 2>/dev/null)" != "$wanted" ] || ! grep -q '"gm-config.js"' "$SITE/sw.js" 2>/dev/null; then
  (umask 077 && printf '%s\n' "$wanted" >"$gm_config")
  cmake -DSOURCE="$ROOT/apps/tolgame/web" -DSITE="$SITE" -DRSVG=rsvg-convert -DOPENSSL=openssl \
    -P "$ROOT/apps/tolgame/web/site.cmake" >/dev/null
fi

log="$TRACKER_DIR/web-tracker.log"
"$TRACKER" --listen "0.0.0.0:$PORT" --cert "$CERTS/web.crt" --key "$CERTS/web.key" \
  --config "$TRACKER_DIR/tracker.json" --db "$TRACKER_DIR/tracker.db" --play-dir "$SITE" >"$log" 2>&1 &
pid=$!
stop() {
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
}
trap stop EXIT
trap 'echo; echo "web: stopping the tracker"; exit 0' INT TERM
waited=0
until grep -q "listening on" "$log" 2>/dev/null; do
  if ! kill -0 "$pid" 2>/dev/null || [ "$waited" -ge 100 ]; then
    echo "web: tolgm-tracker did not start on port $PORT (is the port taken? WEB_PORT=N for another):" >&2
    cat "$log" >&2
    exit 1
  fi
  sleep 0.1
  waited=$((waited + 1))
done

# The port it took (WEB_PORT=0: any free one).
PORT="$(sed -n 's/.*listening on [^ ]*:\([0-9][0-9]*\).*/\1/p' "$log" | head -n 1)"
echo "web: the game is served by one tolgm-tracker (log: $log); open"
echo "       https://localhost:$PORT/play/           on this machine"
for a in "${addresses[@]+"${addresses[@]}"}"; do
  echo "       https://$a:$PORT/play/    on a phone on the same network"
done
[ -n "$host" ] && echo "       https://$host.local:$PORT/play/    where the network resolves .local names"
echo "web: the certificate is the local development one: trust $CERTS/ca.crt on the phone (needed to"
echo "     install the game and play it offline), or accept the browser's warning once (plays online);"
echo "     see docs/web.md. Dashboard: https://localhost:$PORT/dashboard, token $(cat "$TOKEN_FILE")"
if [ -t 0 ]; then
  echo "web: Ctrl-C stops it"
fi
wait "$pid"
