#!/usr/bin/env bash
# The tracker as it is deployed when one machine is not enough, on this machine: one PostgreSQL,
# N tolgm-tracker processes storing into it, and nginx in front as the load balancer.
#
#   scripts/scale-out.sh [-n N] [--tracker PATH] [--dir DIR] [--port PORT] [--config FILE]
#
#   -n N            trackers (default 2)
#   --tracker PATH  the tolgm-tracker program (default build/release/server/tolgm-tracker, else
#                   build/debug's)
#   --dir DIR       where the database, certificates, logs and nginx's files go (default a new
#                   folder under /tmp; it is removed at the end unless given)
#   --port PORT     the balancer's port on 127.0.0.1 (default 0: a free one)
#   --config FILE   the trackers' games (default server/tracker.example.json)
#
# TLS ends at nginx: clients verify the balancer's certificate, and nginx chooses a tracker per
# request over connections it keeps open to them (HTTPS again, the trackers' certificate verified
# against the same CA), so a client's one kept-alive connection spreads over every tracker and a
# tracker that dies loses only the requests it was serving: nginx sends later ones to the others.
# Passing TLS through (nginx's stream module) would tie each client connection to one tracker
# for its whole life and leave nginx blind to requests. See docs/tracker-scale-out.md.
#
# When everything answers it prints, one per line:
#   postgresql URI
#   tracker I https://127.0.0.1:PORT/tracker PID
#   balancer https://127.0.0.1:PORT/tracker PID
#   ca FILE
#   ready
# then runs until SIGINT or SIGTERM, and stops everything it started (also when one of them died).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"

count=2
tracker=""
dir=""
port=0
config="$ROOT/server/tracker.example.json"
while [ $# -gt 0 ]; do
  case "$1" in
    -n) count="$2"; shift 2 ;;
    --tracker) tracker="$2"; shift 2 ;;
    --dir) dir="$2"; shift 2 ;;
    --port) port="$2"; shift 2 ;;
    --config) config="$2"; shift 2 ;;
    -h|--help) sed -n '2,29p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "scale-out: unknown argument $1" >&2; exit 2 ;;
  esac
done
case "$count" in ''|*[!0-9]*|0) echo "scale-out: -n needs a number of trackers from 1" >&2; exit 2 ;; esac
if [ -z "$tracker" ]; then
  for candidate in "$ROOT/build/release/server/tolgm-tracker" "$ROOT/build/debug/server/tolgm-tracker"; do
    if [ -x "$candidate" ]; then tracker="$candidate"; break; fi
  done
fi
[ -x "$tracker" ] || { echo "scale-out: no tolgm-tracker built (make build-release, or --tracker PATH)" >&2; exit 2; }
command -v nginx >/dev/null || { echo "scale-out: nginx is missing (scripts/setup.sh installs it)" >&2; exit 2; }

# PostgreSQL's server programs: pg_config's folder, else the newest Debian one.
pgbin="$(pg_config --bindir 2>/dev/null || true)"
if [ ! -x "$pgbin/initdb" ]; then
  pgbin="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1 || true)"
fi
[ -x "$pgbin/initdb" ] || { echo "scale-out: PostgreSQL's server is missing (scripts/setup.sh installs it)" >&2; exit 2; }

keep_dir=1
if [ -z "$dir" ]; then
  dir="$(mktemp -d /tmp/tolgm-scale-out.XXXXXX)"
  keep_dir=0
fi
mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"
chmod 755 "$dir"
# PostgreSQL refuses to run as root: then it runs as "nobody", owning its own folder.
as_db_user=()
if [ "$(id -u)" = 0 ]; then as_db_user=(runuser -u nobody --); fi

pids=()
pg_started=0
stop_all() {
  trap - EXIT INT TERM
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ "$pg_started" = 1 ]; then
    "${as_db_user[@]}" "$pgbin/pg_ctl" -D "$dir/pg" -m fast -w stop >/dev/null 2>&1 || true
  fi
  if [ "$keep_dir" = 0 ]; then rm -rf "$dir"; fi
}
trap stop_all EXIT
trap 'exit 0' INT TERM

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# ---- The database: durable settings, on a port of its own -----------------------------------------
cd "$dir"
mkdir -p "$dir/pg-log"
if [ "${#as_db_user[@]}" -gt 0 ]; then chown nobody "$dir/pg-log"; fi
if [ ! -f "$dir/pg/PG_VERSION" ]; then
  mkdir -p "$dir/pg"
  if [ "${#as_db_user[@]}" -gt 0 ]; then chown nobody "$dir/pg"; fi
  "${as_db_user[@]}" "$pgbin/initdb" -D "$dir/pg" -U tracker -A trust -E UTF8 --locale=C >"$dir/initdb.log" 2>&1 ||
    { cat "$dir/initdb.log" >&2; exit 1; }
fi
pg_port="$(free_port)"
"${as_db_user[@]}" "$pgbin/pg_ctl" -D "$dir/pg" -l "$dir/pg-log/postgresql.log" -w -t 60 \
  -o "-p $pg_port -c listen_addresses=127.0.0.1 -k $dir/pg -c max_connections=$((count * 12 + 20))" start \
  >/dev/null 2>&1 || { cat "$dir/pg-log/postgresql.log" >&2; exit 1; }
pg_started=1
db="postgresql://tracker@127.0.0.1:$pg_port/postgres"
echo "postgresql $db"

# ---- The certificate: one CA; the balancer and the trackers are all 127.0.0.1 here ---------------
bash "$ROOT/scripts/dev-cert.sh" "$dir/certs" >/dev/null
cert="$dir/certs/server.crt"
key="$dir/certs/server.key"
ca="$dir/certs/ca.crt"

# ---- The trackers: each on a free port, all on the one database ---------------------------------
tracker_ports=()
for i in $(seq 1 "$count"); do
  log="$dir/tracker-$i.log"
  # Every request reaches a tracker from the balancer's address: trusted as a proxy, its
  # X-Forwarded-For names the client the tracker throttles and logs, and its connections (which
  # carry many clients) count only against the tracker's total, not its per-address cap.
  "$tracker" --listen 127.0.0.1:0 --cert "$cert" --key "$key" --config "$config" --db "$db" --quiet \
    --trusted-proxy 127.0.0.1 >"$dir/tracker-$i.out" 2>"$log" &
  pids+=($!)
  waited=0
  until grep -q "^listening on " "$dir/tracker-$i.out" 2>/dev/null; do
    if ! kill -0 "${pids[-1]}" 2>/dev/null || [ "$waited" -ge 300 ]; then
      echo "scale-out: tracker $i did not start:" >&2
      cat "$log" >&2
      exit 1
    fi
    sleep 0.05
    waited=$((waited + 1))
  done
  tracker_port="$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$dir/tracker-$i.out")"
  tracker_ports+=("$tracker_port")
  echo "tracker $i https://127.0.0.1:$tracker_port/tracker ${pids[-1]}"
done

# ---- The balancer ------------------------------------------------------------------------------
[ "$port" != 0 ] || port="$(free_port)"
ng="$dir/nginx"
mkdir -p "$ng"
{
  echo "worker_processes 2;"
  echo "daemon off;"
  echo "pid $ng/nginx.pid;"
  echo "error_log $ng/error.log;"
  echo "events { worker_connections 4096; }"
  echo "http {"
  echo "  access_log off;"
  echo "  client_body_temp_path $ng/body; proxy_temp_path $ng/proxy; fastcgi_temp_path $ng/fcgi;"
  echo "  uwsgi_temp_path $ng/uwsgi; scgi_temp_path $ng/scgi;"
  echo "  upstream trackers {"
  # A tracker that refuses or drops a connection is left out for 2 s, then tried again.
  for p in "${tracker_ports[@]}"; do echo "    server 127.0.0.1:$p max_fails=1 fail_timeout=2s;"; done
  echo "    keepalive 64;"
  echo "  }"
  echo "  server {"
  echo "    listen 127.0.0.1:$port ssl;"
  echo "    ssl_certificate $cert;"
  echo "    ssl_certificate_key $key;"
  echo "    ssl_protocols TLSv1.2 TLSv1.3;"
  echo "    keepalive_requests 100000;"
  echo "    client_max_body_size 1m;"
  echo "    location / {"
  echo "      proxy_pass https://trackers;"
  echo "      proxy_http_version 1.1;"
  echo "      proxy_set_header Connection \"\";"
  echo "      proxy_set_header Host \$host;"
  # nginx is the edge here: it replaces whatever X-Forwarded-For a client sent with the address
  # it sees. Behind a further balancer, send \$proxy_add_x_forwarded_for and trust both.
  echo "      proxy_set_header X-Forwarded-For \$remote_addr;"
  echo "      proxy_ssl_verify on;"
  echo "      proxy_ssl_trusted_certificate $ca;"
  echo "      proxy_ssl_name localhost;"
  echo "      proxy_ssl_server_name on;"
  echo "      proxy_ssl_session_reuse on;"
  # A request that reached no tracker goes to the next one; a POST that was sent is not sent
  # again (nginx's default), the client's retry and the database's unique keys take care of it.
  echo "      proxy_next_upstream error timeout;"
  echo "      proxy_connect_timeout 2s;"
  echo "    }"
  echo "  }"
  echo "}"
} >"$ng/nginx.conf"
nginx -p "$ng" -c "$ng/nginx.conf" -e "$ng/error.log" &
pids+=($!)
balancer_pid=$!

# Ready when a request through the balancer reaches a tracker whose database answers (/healthz 200).
waited=0
while :; do
  code="$(curl -s -o /dev/null -w '%{http_code}' --cacert "$ca" "https://127.0.0.1:$port/healthz" || true)"
  if [ "$code" = 200 ]; then break; fi
  if ! kill -0 "$balancer_pid" 2>/dev/null || [ "$waited" -ge 200 ]; then
    echo "scale-out: the balancer did not come up:" >&2
    cat "$ng/error.log" >&2
    exit 1
  fi
  sleep 0.05
  waited=$((waited + 1))
done
echo "balancer https://127.0.0.1:$port/tracker $balancer_pid"
echo "ca $ca"
echo "ready"

# Runs until stopped; a tracker that dies is left dead (the balancer serves from the others).
wait "$balancer_pid" || true
