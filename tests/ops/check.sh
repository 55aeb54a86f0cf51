#!/usr/bin/env bash
# The operations checks: the Debian package made from a built tree, its
# systemd unit, and Tidewatch as Prometheus sees it.
#
#   tests/ops/check.sh BUILD_DIR
#
# 1. packaging/build-deb.sh makes the .deb from BUILD_DIR; lintian finds no
#    error in it (warnings are listed).
# 2. systemd-analyze verifies the unit and rates its exposure, which must be
#    at most kMaxExposure.
# 3. The package is unpacked into a scratch root with dpkg -x; that program
#    prints its version and serves on loopback against a simulated server
#    (BUILD_DIR's tidewatch-fakeark) until a terminate signal.
# 4. promtool checks the served /metrics and docs/prometheus/alerts.yml.
# 5. A real Prometheus on loopback scrapes /metrics with a viewer token read
#    from its credentials_file; `up` and tidewatch_build_info are read back
#    through its HTTP API.
# Every wait is bounded; the whole takes seconds.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "$1" && pwd)
max_exposure=3.0
wait_seconds=30

# shellcheck source=../../scripts/background.sh
source "$root/scripts/background.sh"

work="$build/ops"
rm -rf "$work"
mkdir -p "$work"

step() { echo "== ops: $*"; }

# A port on 127.0.0.1 that nothing listens on now.
free_port() {
  local p
  while :; do
    p=$((20000 + (RANDOM % 10000) * 2))
    port_taken "$p" || { echo "$p"; return; }
  done
}
fail() { echo "ops: $*" >&2; exit 1; }

# Polls `command...` every 0.2 s until it succeeds or wait_seconds pass.
eventually() {
  local tries=$((wait_seconds * 5))
  for _ in $(seq 1 "$tries"); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.2
  done
  return 1
}

step "package"
deb=$(bash "$root/packaging/build-deb.sh" "$build" "$work")
echo "$deb"

step "lintian"
lintian_status=0
lintian --tag-display-limit 0 --fail-on error "$deb" >"$work/lintian.txt" 2>&1 || lintian_status=$?
grep -v '^running with root privileges' "$work/lintian.txt" || true
[[ $lintian_status -eq 0 ]] || fail "lintian found errors in the package"

step "systemd-analyze verify"
dpkg -x "$deb" "$work/root"
unit="$work/root/lib/systemd/system/tidewatch.service"
# verify wants the program the unit starts and the manual page it names: the
# copy checked points at the scratch root's program, and man looks there.
mkdir -p "$work/verify"
sed "s|^ExecStart=/usr/bin/tidewatch |ExecStart=$work/root/usr/bin/tidewatch |" "$unit" \
  >"$work/verify/tidewatch.service"
grep -q "^ExecStart=$work/root/usr/bin/tidewatch serve" "$work/verify/tidewatch.service" ||
  fail "the unit does not start /usr/bin/tidewatch serve"
if ! MANPATH="$work/root/usr/share/man" SYSTEMD_LOG_LEVEL=notice \
     systemd-analyze verify "$work/verify/tidewatch.service" >"$work/verify.txt" 2>&1 ||
   grep -q . "$work/verify.txt"; then
  cat "$work/verify.txt"
  fail "systemd-analyze verify complained about the unit"
fi

step "systemd-analyze security"
systemd-analyze security --offline=yes --no-pager "$unit" >"$work/security.txt" 2>&1 || true
exposure=$(sed -n 's/.*Overall exposure level for tidewatch.service: \([0-9.]*\).*/\1/p' \
  "$work/security.txt")
[[ -n $exposure ]] || { cat "$work/security.txt"; fail "no exposure level"; }
echo "exposure $exposure (at most $max_exposure)"
awk -v e="$exposure" -v m="$max_exposure" 'BEGIN { exit !(e <= m) }' ||
  { cat "$work/security.txt"; fail "the unit's exposure $exposure is above $max_exposure"; }

step "the packaged program"
bin="$work/root/usr/bin/tidewatch"
want=$("$build/tidewatch" version)
got=$("$bin" version)
[[ $got == "$want" ]] || fail "the packaged program says '$got', the tree's '$want'"

rcon=$(free_port)
query=$((rcon + 1))
"$build/tidewatch-fakeark" -rcon-port "$rcon" -query-port "$query" -name "Ops" \
  >"$work/fakeark.log" 2>&1 &
pids+=("$!")
wait_for_text "$work/fakeark.log" "$wait_seconds" "server 1 rcon=" "$!" ||
  fail "the simulated server did not start"

port=$(free_port)
config="$work/tidewatch.json"
cat >"$config" <<JSON
{
  "listen": "127.0.0.1:$port",
  "data_dir": "$work/data",
  "poll_seconds": 1,
  "servers": [{"id": "ops", "host": "127.0.0.1", "rcon_port": $rcon, "password": "secret",
               "query_port": $query}]
}
JSON
chmod 600 "$config"
token=$("$bin" token -config "$config" prometheus viewer 2>/dev/null)
printf '%s' "$token" >"$work/token"
"$bin" serve -config "$config" 2>"$work/serve.log" &
serve_pid=$!
pids+=("$serve_pid")
wait_for_port "$port" "$serve_pid" || { cat "$work/serve.log"; fail "serve did not start"; }
[[ $(curl -fsS "http://127.0.0.1:$port/healthz") == ok ]] || fail "/healthz does not answer ok"

step "promtool check metrics"
scrape() { curl -fsS -H "Authorization: Bearer $token" "http://127.0.0.1:$port/metrics"; }
eventually bash -c "curl -fsS -H 'Authorization: Bearer $token' http://127.0.0.1:$port/metrics |
  grep -q '^tidewatch_polls_total{server=\"ops\",result=\"ok\"}'" ||
  fail "no answered poll shows in /metrics"
scrape >"$work/metrics.txt"
# The millisecond gauge is kept under its old name for the dashboards and
# rules that use it; tidewatch_rcon_rtt_seconds is the same in base units.
# promtool's note about its name is the one complaint allowed.
promtool check metrics <"$work/metrics.txt" >"$work/promtool.txt" 2>&1 || true
if grep -v -e '^tidewatch_rcon_rtt_ms metric names should not contain abbreviated units$' \
     -e '^$' "$work/promtool.txt" | grep -q .; then
  cat "$work/promtool.txt"
  fail "promtool check metrics complained"
fi
cat "$work/promtool.txt"

step "promtool check rules"
promtool check rules "$root/docs/prometheus/alerts.yml"

step "a real Prometheus scrape"
prom_port=$(free_port)
cat >"$work/prometheus.yml" <<YAML
global:
  scrape_interval: 1s
  evaluation_interval: 1s
rule_files:
  - $root/docs/prometheus/alerts.yml
scrape_configs:
  - job_name: tidewatch
    scrape_interval: 1s
    scrape_timeout: 1s
    authorization:
      type: Bearer
      credentials_file: $work/token
    static_configs:
      - targets: ['127.0.0.1:$port']
YAML
prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/prometheus" \
  --web.listen-address="127.0.0.1:$prom_port" >"$work/prometheus.log" 2>&1 &
prom_pid=$!
pids+=("$prom_pid")
query() {
  curl -fsS --max-time 2 "http://127.0.0.1:$prom_port/api/v1/query" --data-urlencode "query=$1"
}
has_value() { query "$1" | grep -q "\"value\":\[[0-9.]*,\"$2\"\]"; }
eventually has_value 'up{job="tidewatch"}' 1 ||
  { tail -20 "$work/prometheus.log"; query 'up' || true; fail "Prometheus never saw up == 1"; }
eventually has_value 'tidewatch_server_up{server="ops"}' 1 ||
  fail "Prometheus has no tidewatch_server_up for the simulated server"
query 'tidewatch_build_info' | grep -q "\"version\":\"${want#tidewatch }\"" ||
  fail "Prometheus has no tidewatch_build_info with the version"
echo "up 1, tidewatch_server_up{server=\"ops\"} 1, tidewatch_build_info ${want#tidewatch }"

step "an orderly stop"
kill -TERM "$serve_pid"
status=0
timeout "$wait_seconds" tail --pid="$serve_pid" -f /dev/null || fail "serve did not stop"
wait "$serve_pid" || status=$?
[[ $status -eq 0 ]] || { cat "$work/serve.log"; fail "serve ended with $status"; }
tail -n 1 "$work/serve.log" | grep -q ' info stopped$' || fail "serve did not log its stop"
echo "ops checks passed"
