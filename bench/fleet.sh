#!/bin/sh
# Builds the fleet load test in a Release tree and runs it once:
#   bench/fleet.sh [BUILD_DIR] [fleet_bench options, e.g. -count 1000 -seconds 60]
# BUILD_DIR defaults to build/release.
set -e
cd "$(dirname "$0")/.."
dir=${1:-build/release}
[ $# -gt 0 ] && shift
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTW_BENCH=ON >/dev/null
cmake --build "$dir" --target fleet_bench tidewatch-fakeark
exec "$dir/bench/fleet_bench" "$@"
