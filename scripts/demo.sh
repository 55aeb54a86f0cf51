#!/usr/bin/env bash
# A simulated fleet behind the dashboard: three simulated ARK servers on
# 127.0.0.1 with players who come and go and chat, a demo configuration and
# data directory under build/demo, an admin user with a fresh password, and
# `tidewatch serve` against all of it. Ctrl-C stops everything it started.
#
# Run through `make demo`, which builds first. DEMO_PORT picks the first
# dashboard port to try (default 8480); the next free one is taken. DEMO_BIN
# names another build directory's programs (default build/default).

set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin="${DEMO_BIN:-$root/build/default}"
demo="$root/build/demo"
config="$demo/tidewatch.json"

for program in tidewatch tidewatch-fakeark; do
  if [[ ! -x "$bin/$program" ]]; then
    echo "demo: $bin/$program is missing; run 'make demo'" >&2
    exit 1
  fi
done

pids=()

# Stops what this script started, the dashboard first so that it lets go of
# the game servers in order, and waits for each.
cleanup() {
  trap - INT TERM EXIT
  local pid
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid=${pids[i]}
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
}
trap 'cleanup; exit 130' INT
trap 'cleanup; exit 143' TERM
trap cleanup EXIT

# True when something accepts TCP connections on 127.0.0.1:$1.
port_taken() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# Waits up to $2 seconds for the file $1 to contain the text $3 while the
# process $4 lives. True once it does.
wait_for_text() {
  local file=$1 seconds=$2 text=$3 pid=$4
  for ((tick = 0; tick < seconds * 10; tick++)); do
    if grep -qF -- "$text" "$file" 2>/dev/null; then return 0; fi
    if ! kill -0 "$pid" 2>/dev/null; then return 1; fi
    sleep 0.1
  done
  return 1
}

rm -rf "$demo"
mkdir -p "$demo"

# Three simulated servers, each on an RCON port and the query port after it,
# chosen at random until a pair is free.
names=("The Island" "Ragnarok" "Scorched Earth")
maps=("TheIsland" "Ragnarok" "ScorchedEarth_P")
ids=("island" "ragnarok" "scorched")
rcon_ports=()
query_ports=()
for i in 0 1 2; do
  started=no
  for attempt in $(seq 1 20); do
    rcon=$((20000 + (RANDOM % 20000) * 2))
    query=$((rcon + 1))
    if port_taken "$rcon"; then continue; fi
    log="$demo/fakeark-${ids[i]}.log"
    "$bin/tidewatch-fakeark" -rcon-port "$rcon" -query-port "$query" -name "${names[i]}" \
      -map "${maps[i]}" -lively >"$log" 2>&1 &
    pid=$!
    if wait_for_text "$log" 10 "server 1 rcon=" "$pid"; then
      pids+=("$pid")
      rcon_ports+=("$rcon")
      query_ports+=("$query")
      started=yes
      break
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  if [[ $started != yes ]]; then
    echo "demo: could not start the simulated server ${names[i]}; see $log" >&2
    exit 1
  fi
done

port=${DEMO_PORT:-8480}
while port_taken "$port"; do port=$((port + 1)); done
listen="127.0.0.1:$port"

cat >"$config" <<EOF
{
  "listen": "$listen",
  "data_dir": "$demo/data",
  "poll_seconds": 2,
  "servers": [
    {"id": "${ids[0]}", "name": "${names[0]}", "host": "127.0.0.1", "rcon_port": ${rcon_ports[0]}, "password": "secret", "query_port": ${query_ports[0]}},
    {"id": "${ids[1]}", "name": "${names[1]}", "host": "127.0.0.1", "rcon_port": ${rcon_ports[1]}, "password": "secret", "query_port": ${query_ports[1]}},
    {"id": "${ids[2]}", "name": "${names[2]}", "host": "127.0.0.1", "rcon_port": ${rcon_ports[2]}, "password": "secret", "query_port": ${query_ports[2]}}
  ],
  "jobs": [
    {"id": "5a7e0001", "name": "Hourly save", "enabled": true, "servers": [], "action": "save", "every": "1h"}
  ],
  "macros": [
    {"name": "Save and announce", "commands": ["SaveWorld", "ServerChat The world has been saved."], "role": "moderator"}
  ],
  "welcome": {"enabled": true, "message": "Welcome to {server}, {name}! {players} online."},
  "chat_filter": {"enabled": true, "words": ["lag"], "action": "warn", "strikes": 3, "ban_minutes": 60}
}
EOF
chmod 600 "$config"

password=$(head -c 12 /dev/urandom | base64 | tr '+/' '-_')
TIDEWATCH_PASSWORD="$password" "$bin/tidewatch" user -config "$config" admin admin >/dev/null

"$bin/tidewatch" serve -config "$config" &
serve_pid=$!
pids+=("$serve_pid")
for ((tick = 0; tick < 300; tick++)); do
  if port_taken "$port"; then break; fi
  if ! kill -0 "$serve_pid" 2>/dev/null; then
    echo "demo: tidewatch serve did not start" >&2
    exit 1
  fi
  sleep 0.1
done
if ! port_taken "$port"; then
  echo "demo: the dashboard does not answer on $listen" >&2
  exit 1
fi

cat <<EOF

  Tidewatch demo is running.

    dashboard  http://$listen
    user       admin
    password   $password

  Three simulated servers: ${names[0]}, ${names[1]} and ${names[2]}.
  Try: curl -s -c $demo/cookies -H 'X-Tidewatch: 1' -d '{"username":"admin","password":"$password"}' http://$listen/api/login
       curl -s -b $demo/cookies http://$listen/api/servers

  Press Ctrl-C to stop.

EOF

status=0
wait "$serve_pid" || status=$?
exit "$status"
