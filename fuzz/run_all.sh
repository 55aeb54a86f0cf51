#!/usr/bin/env bash
# Runs every libFuzzer program of a fuzz build, a few at a time, each until it
# has made RUNS executions or spent SECONDS seconds, starting from its
# checked-in corpus (new inputs go to BUILD/corpus/NAME, findings to
# BUILD/findings/NAME). Prints one line per target from libFuzzer's last
# report: executions, coverage (cov), features (ft) and the outcome.
#
# Usage: fuzz/run_all.sh BUILD_DIR [RUNS] [SECONDS] [PARALLEL] [TARGET...]
set -euo pipefail

build=$1
runs=${2:-10000000}
seconds=${3:-1800}
parallel=${4:-5}
shift $(( $# < 4 ? $# : 4 ))
src=$(cd "$(dirname "$0")" && pwd)

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$build"/fuzz/*_fuzz; do targets+=("$(basename "$f" _fuzz)"); done
fi
mkdir -p "$build/logs" "$build/corpus" "$build/findings"

runOne() {
  local name=$1
  mkdir -p "$build/corpus/$name" "$build/findings/$name"
  if "$build/fuzz/${name}_fuzz" -runs="$runs" -max_total_time="$seconds" -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$build/findings/$name/" \
       "$build/corpus/$name" "$src/corpus/$name" >"$build/logs/$name.log" 2>&1; then
    echo "$name ok"
  else
    echo "$name FINDING (see $build/logs/$name.log)"
  fi
}
export -f runOne
export build runs seconds src

printf '%s\n' "${targets[@]}" | xargs -P "$parallel" -I{} bash -c 'runOne {}'

status=0
printf '%-16s %12s %8s %8s %s\n' target executions cov ft outcome
for name in "${targets[@]}"; do
  log="$build/logs/$name.log"
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
  last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  cov=$(grep -o 'cov: [0-9]*' <<<"$last" | grep -o '[0-9]*' || true)
  ft=$(grep -o 'ft: [0-9]*' <<<"$last" | grep -o '[0-9]*' || true)
  outcome=ok
  if ls "$build/findings/$name"/* >/dev/null 2>&1 || grep -q 'ERROR: libFuzzer\|==ERROR\|SUMMARY: ' "$log"; then
    outcome=FINDING
    status=1
  fi
  printf '%-16s %12s %8s %8s %s\n' "$name" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$outcome"
done
exit $status
