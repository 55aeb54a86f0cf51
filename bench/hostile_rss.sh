#!/usr/bin/env bash
# The memory of `tidewatch serve` while one hostile game server sends replies
# as fast as it can (bench/hostile_rcon.py), once per mode:
#
#   bench/hostile_rss.sh [BUILD_DIR] [MODE ...]
#
# BUILD_DIR holds a built tidewatch (default build/default); the modes are
# those of hostile_rcon.py (default: all four). For each mode, serve watches
# the one server with poll_seconds and chat_seconds 1; the server answers
# normally for QUIET seconds (default 10), after which serve's resident size
# is taken as its idle size and its peak is reset; then the server is hostile
# for HOSTILE seconds (default 60). Printed per mode: the idle and peak
# resident size, the peak above idle, the size at the end, and the events
# written with the longest log line. Everything it writes stays under
# BUILD_DIR/hostile-rss.

set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "$root" && cd "${1:-build/default}" && pwd)
[ $# -gt 0 ] && shift
modes=("$@")
[ ${#modes[@]} -gt 0 ] || modes=(endless largest chat lines)
quiet=${QUIET:-10}
hostile=${HOSTILE:-60}
work="$build/hostile-rss"

if [[ ! -x "$build/tidewatch" ]]; then
  echo "hostile_rss: $build/tidewatch is missing; build it first" >&2
  exit 1
fi
# shellcheck source=../scripts/background.sh
source "$root/scripts/background.sh"

# A field of /proc/PID/status in KiB.
status_kib() { awk -v f="$2:" '$1 == f { print $2 }' "/proc/$1/status"; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

rm -rf "$work"
mkdir -p "$work"
printf '%-8s %10s %10s %12s %10s %8s %14s\n' mode idle_MiB peak_MiB above_MiB end_MiB events longest_line
for mode in "${modes[@]}"; do
  dir="$work/$mode"
  mkdir -p "$dir"
  rcon=$(free_port)
  python3 "$root/bench/hostile_rcon.py" "$rcon" "$mode" "$quiet" >"$dir/hostile.log" 2>&1 &
  hostile_pid=$!
  pids+=("$hostile_pid")
  wait_for_text "$dir/hostile.log" 10 "listening" "$hostile_pid"
  port=$(free_port)
  cat >"$dir/tidewatch.json" <<EOF
{
  "listen": "127.0.0.1:$port",
  "data_dir": "$dir/data",
  "poll_seconds": 1,
  "chat_seconds": 1,
  "servers": [
    {"id": "hostile", "name": "Hostile", "host": "127.0.0.1", "rcon_port": $rcon, "password": "secret"}
  ]
}
EOF
  "$build/tidewatch" serve -config "$dir/tidewatch.json" >"$dir/serve.log" 2>&1 &
  serve_pid=$!
  pids+=("$serve_pid")
  wait_for_port "$port" "$serve_pid"
  sleep "$((quiet - 1))"
  idle=$(status_kib "$serve_pid" VmRSS)
  # Forget the peak of the start-up, so that the peak is the hostile phase's.
  echo 5 >"/proc/$serve_pid/clear_refs"
  sleep 1
  end_at=$((SECONDS + hostile))
  while ((SECONDS < end_at)); do sleep 0.2; done
  peak=$(status_kib "$serve_pid" VmHWM)
  last=$(status_kib "$serve_pid" VmRSS)
  kill -TERM "$serve_pid" "$hostile_pid"
  wait "$serve_pid" "$hostile_pid" 2>/dev/null || true
  pids=()
  events=$(wc -l <"$dir/data/events.jsonl")
  longest=$(awk '{ if (length($0) > n) n = length($0) } END { print n + 0 }' "$dir/data/events.jsonl")
  printf '%-8s %10s %10s %12s %10s %8s %14s\n' "$mode" "$(mib "$idle")" "$(mib "$peak")" \
    "$(mib $((peak - idle)))" "$(mib "$last")" "$events" "$longest"
done
