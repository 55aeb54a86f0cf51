#!/usr/bin/env bash
# Load on the dashboard's HTTP server, measured with wrk:
#   1. GET /healthz and GET /api/servers (bearer token, 100 simulated servers)
#      at 64 connections, first alone, then with 500 live streams open on
#      /api/stream;
#   2. nginx serving the same /api/servers bytes as a static file, at the same
#      wrk settings, as the ceiling of this machine, and beside it GET /app.js,
#      a body of similar size already in memory, as the HTTP layer's own rate;
#   3. GET /healthz, then GET /api/servers, while 20 sign-ins (each a
#      deliberately slow password check) are kept in flight.
#
#   bench/web_load.sh [BUILD_DIR]      (default build/B2-release)
#
# Builds tidewatch and tidewatch-fakeark in Release in BUILD_DIR, installs wrk
# and nginx from Debian when missing (benchmark tools only, not build
# dependencies), and keeps everything it writes under BUILD_DIR/web-load.
# nginx runs in the foreground on a free port with its own configuration
# there; the machine's own nginx is never touched. Environment: SECONDS_EACH (wrk
# run length, default 10), WRK_THREADS (default 4), CONNECTIONS (default 64),
# STREAMS (default 500), SIGNINS (default 20), NGINX_WORKERS (default auto).
# The figures are printed at the end; wrk's full output is kept beside them.

set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "$root" && mkdir -p "${1:-build/B2-release}" && cd "${1:-build/B2-release}" && pwd)
work="$build/web-load"
seconds=${SECONDS_EACH:-10}
threads=${WRK_THREADS:-4}
connections=${CONNECTIONS:-64}
stream_count=${STREAMS:-500}
signins=${SIGNINS:-20}
nginx_workers=${NGINX_WORKERS:-auto}
client="$root/bench/web_load_client.py"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target tidewatch tidewatch-fakeark -j 4

if ! command -v wrk >/dev/null || ! command -v nginx >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y wrk nginx-light >/dev/null 2>&1 ||
    { apt-get update >/dev/null && apt-get install -y wrk nginx-light >/dev/null; }
fi

rm -rf "$work"
mkdir -p "$work"
# shellcheck source=../scripts/background.sh
source "$root/scripts/background.sh"

# 100 simulated servers on ports the operating system chooses; the first
# line of the simulator's output gives them.
fleet_out="$work/fakeark.out"
fleet_log="$work/fakeark.log"
"$build/tidewatch-fakeark" -count 100 -rcon-port 0 -query-port 0 -players 5 -lively \
  >"$fleet_out" 2>"$fleet_log" &
pids+=("$!")
if ! read_fakeark_ports "$fleet_out" 20 "$!"; then
  echo "web_load: the simulated servers did not start; see $fleet_log" >&2
  exit 1
fi

port=$(free_port)
addr="127.0.0.1:$port"
config="$work/tidewatch.json"
{
  printf '{\n  "listen": "%s",\n  "data_dir": "%s",\n  "poll_seconds": 5,\n  "servers": [\n' \
    "$addr" "$work/data"
  for i in $(seq 1 100); do
    sep=","
    [[ $i == 100 ]] && sep=""
    printf '    {"id": "s%03d", "name": "Load %d", "host": "127.0.0.1", "rcon_port": %d, ' \
      "$i" "$i" "${fakeark_rcon[i - 1]}"
    printf '"password": "secret", "query_port": %d}%s\n' "${fakeark_query[i - 1]}" "$sep"
  done
  printf '  ]\n}\n'
} >"$config"
chmod 600 "$config"

password=$(head -c 12 /dev/urandom | base64 | tr '+/' '-_')
TIDEWATCH_PASSWORD="$password" "$build/tidewatch" user -config "$config" bench admin >/dev/null
token=$("$build/tidewatch" token -config "$config" bench-load viewer 2>/dev/null)

"$build/tidewatch" serve -config "$config" >"$work/serve.log" 2>&1 &
serve_pid=$!
pids+=("$serve_pid")
if ! wait_for_port "$port" "$serve_pid"; then
  echo "web_load: tidewatch serve did not start; see $work/serve.log" >&2
  exit 1
fi
# Two poll rounds, so that /api/servers carries every server's status.
sleep 12
auth="Authorization: Bearer $token"
curl -sf -H "$auth" "http://$addr/api/servers" >"$work/servers.json"
online=$(grep -o '"online":true' "$work/servers.json" | wc -l || true)
echo "web_load: /api/servers is $(wc -c <"$work/servers.json") bytes, $online servers online"

# nginx with the same bytes as a static file.
nginx_port=$(free_port)
mkdir -p "$work/nginx/html/api" "$work/nginx/logs" "$work/nginx/tmp"
cp "$work/servers.json" "$work/nginx/html/api/servers"
cat >"$work/nginx/nginx.conf" <<EOF
daemon off;
worker_processes $nginx_workers;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/tmp/body;
  proxy_temp_path $work/nginx/tmp/proxy;
  fastcgi_temp_path $work/nginx/tmp/fastcgi;
  uwsgi_temp_path $work/nginx/tmp/uwsgi;
  scgi_temp_path $work/nginx/tmp/scgi;
  sendfile on;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/nginx/html;
    default_type application/json;
  }
}
EOF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/logs/error.log" &
nginx_pid=$!
pids+=("$nginx_pid")
if ! wait_for_port "$nginx_port" "$nginx_pid"; then
  echo "web_load: nginx did not start; see $work/nginx/logs/error.log" >&2
  exit 1
fi

summary="$work/summary.txt"
: >"$summary"

# Runs wrk as $1 (a label, also the output's file name) against URL $2 with
# the bearer token, and adds requests/s, p99 and the load average to the
# summary.
measure() {
  local label=$1 url=$2 out="$work/wrk-$1.txt" load
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  wrk -t"$threads" -c"$connections" -d"${seconds}s" --latency -H "$auth" "$url" >"$out"
  local rps p99 errors
  rps=$(awk '/^Requests\/sec:/ {print $2}' "$out")
  p99=$(awk '$1 == "99%" {print $2}' "$out")
  errors=$(grep -E 'Non-2xx|Socket errors' "$out" | tr -s ' ' | tr '\n' ';' || true)
  printf '%-34s %12s req/s   p99 %9s   load %s %s\n' "$label" "$rps" "$p99" "$load" \
    "$errors" | tee -a "$summary"
}

echo "web_load: wrk -t$threads -c$connections -d${seconds}s on $(nproc) cores"
measure nginx-static "http://127.0.0.1:$nginx_port/api/servers"
measure healthz "http://$addr/healthz"
measure api-servers "http://$addr/api/servers"
# A body of about the same size that is ready before the request (the
# dashboard's script, kept in memory): what the HTTP layer itself manages.
measure app-js-prepared "http://$addr/app.js"

# The same with the live streams open.
streams_log="$work/streams.log"
python3 "$client" streams "$addr" "$token" "$stream_count" $((seconds * 2 + 30)) \
  >"$streams_log" 2>&1 &
streams_pid=$!
pids+=("$streams_pid")
if ! wait_for_text "$streams_log" 90 "streams open" "$streams_pid"; then
  echo "web_load: the stream client did not open its streams; see $streams_log" >&2
  exit 1
fi
echo "web_load: $(head -1 "$streams_log")" | tee -a "$summary"
measure "healthz+${stream_count}streams" "http://$addr/healthz"
measure "api-servers+${stream_count}streams" "http://$addr/api/servers"
kill -TERM "$streams_pid" 2>/dev/null || true
wait "$streams_pid" 2>/dev/null || true
echo "web_load: $(tail -1 "$streams_log")" | tee -a "$summary"

# /healthz while sign-ins are kept in flight; the sign-ins start first and
# last longer than the wrk run.
signins_log="$work/signins.log"
python3 "$client" logins "$addr" bench "$password" "$signins" $((seconds * 2 + 4)) \
  >"$signins_log" 2>&1 &
signins_pid=$!
sleep 2
measure "healthz+${signins}signins" "http://$addr/healthz"
# Sign-ins share the worker pool with every API request.
measure "api-servers+${signins}signins" "http://$addr/api/servers"
wait "$signins_pid" || true
echo "web_load: $(cat "$signins_log")" | tee -a "$summary"

echo
echo "web_load: summary ($summary)"
cat "$summary"
