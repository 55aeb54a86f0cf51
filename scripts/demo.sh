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

# shellcheck source=background.sh
source "$root/scripts/background.sh"

rm -rf "$demo"
mkdir -p "$demo"

# Three simulated servers, each on an RCON port that the operating system
# chooses; the first line of each one's output gives it. The first two are
# ARK: Survival Evolved servers with a query port chosen the same way; the
# third is an ARK: Survival Ascended server, which has no query port and
# writes the game's log in its installation folder under build/demo.
names=("The Island" "Ragnarok" "Scorched Earth")
maps=("TheIsland" "Ragnarok" "ScorchedEarth_WP")
ids=("island" "ragnarok" "scorched")
games=("ase" "ase" "asa")
asa_dir="$demo/asa-${ids[2]}"
mkdir -p "$asa_dir"
rcon_ports=()
query_ports=()
for i in 0 1 2; do
  out="$demo/fakeark-${ids[i]}.out"
  log="$demo/fakeark-${ids[i]}.log"
  if [[ ${games[i]} == asa ]]; then
    game_options=(-game asa -install-dir "$asa_dir")
  else
    game_options=(-query-port 0)
  fi
  "$bin/tidewatch-fakeark" -rcon-port 0 "${game_options[@]}" -name "${names[i]}" \
    -map "${maps[i]}" -lively >"$out" 2>"$log" &
  pid=$!
  pids+=("$pid")
  if ! read_fakeark_ports "$out" 10 "$pid"; then
    echo "demo: could not start the simulated server ${names[i]}; see $log" >&2
    exit 1
  fi
  rcon_ports+=("${fakeark_rcon[0]}")
  query_ports+=("${fakeark_query[0]:-}")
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
    {"id": "${ids[2]}", "name": "${names[2]}", "host": "127.0.0.1", "rcon_port": ${rcon_ports[2]}, "password": "secret", "game": "asa", "install_dir": "$asa_dir"}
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
if ! wait_for_port "$port" "$serve_pid"; then
  if ! kill -0 "$serve_pid" 2>/dev/null; then
    echo "demo: tidewatch serve did not start" >&2
  else
    echo "demo: the dashboard does not answer on $listen" >&2
  fi
  exit 1
fi

cat <<EOF

  Tidewatch demo is running.

    dashboard  http://$listen
    user       admin
    password   $password

  Three simulated servers: ${names[0]} and ${names[1]} (ARK: Survival Evolved)
  and ${names[2]} (ARK: Survival Ascended, its log in $asa_dir).
  Try: curl -s -c $demo/cookies -H 'X-Tidewatch: 1' -d '{"username":"admin","password":"$password"}' http://$listen/api/login
       curl -s -b $demo/cookies http://$listen/api/servers

  Press Ctrl-C to stop.

EOF

status=0
wait "$serve_pid" || status=$?
exit "$status"
