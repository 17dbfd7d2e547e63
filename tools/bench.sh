#!/usr/bin/env bash
# Builds the benchmark program (build-bench/vorn_bench, a folder of its own so that build/ keeps
# the README commands' configuration) and runs it;
# arguments go to Google Benchmark, e.g. tools/bench.sh --benchmark_filter=VN
# VORN_BENCH_PEERS=1 also installs the optional comparison libraries of tools/bench-packages.txt
# (large; without them their comparison rows are not built). Its folder looks for the peers again
# at every configure, so one installed since the last run is built in.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash tools/setup.sh
if [ "${VORN_BENCH_PEERS:-0}" = 1 ]; then bash tools/setup.sh tools/bench-packages.txt; fi
bash tools/build.sh build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_BUILD_BENCH=ON -DVORN_BENCH_PEERS_RESCAN=ON
exec build-bench/vorn_bench "$@"
