#!/usr/bin/env bash
# A correct sign-in during a flood of wrong ones: runs `tidewatch serve`
# (trust_proxy on, one admin user with a real password hash) and
# bench/sign_in_flood.py against it, which prints how long each correct
# sign-in took from a fresh address while 40 other addresses keep the
# password checks busy.
#
#   bench/sign_in_flood.sh [BUILD_DIR]      (default build/B2-release)
#
# Builds tidewatch in Release in BUILD_DIR and keeps what it writes under
# BUILD_DIR/sign-in-flood. Environment: ADDRESSES (default 40), PER_ADDRESS
# (default 5), PROBES (default 5), AT_ONCE (sign-ins in flight per flooding
# address, default 5).

set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "$root" && mkdir -p "${1:-build/B2-release}" && cd "${1:-build/B2-release}" && pwd)
work="$build/sign-in-flood"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target tidewatch -j 4

rm -rf "$work"
mkdir -p "$work"
# shellcheck source=../scripts/background.sh
source "$root/scripts/background.sh"

port=""
for attempt in $(seq 1 50); do
  p=$((28500 + RANDOM % 4000))
  if ! port_taken "$p"; then port=$p; break; fi
done
if [[ -z $port ]]; then
  echo "sign_in_flood: no free port" >&2
  exit 1
fi
addr="127.0.0.1:$port"
config="$work/tidewatch.json"
printf '{\n  "listen": "%s",\n  "data_dir": "%s",\n  "trust_proxy": true\n}\n' \
  "$addr" "$work/data" >"$config"
chmod 600 "$config"
password=$(head -c 12 /dev/urandom | base64 | tr '+/' '-_')
TIDEWATCH_PASSWORD="$password" "$build/tidewatch" user -config "$config" bench admin >/dev/null

"$build/tidewatch" serve -config "$config" >"$work/serve.log" 2>&1 &
serve_pid=$!
pids+=("$serve_pid")
if ! wait_for_port "$port" "$serve_pid"; then
  echo "sign_in_flood: tidewatch serve did not start; see $work/serve.log" >&2
  exit 1
fi
echo "sign_in_flood: $(nproc) cores"
python3 "$root/bench/sign_in_flood.py" "$addr" bench "$password" "${ADDRESSES:-40}" \
  "${PER_ADDRESS:-5}" "${PROBES:-5}" "${AT_ONCE:-5}" | tee "$work/summary.txt"
