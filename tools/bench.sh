#!/usr/bin/env bash
# Builds the benchmark program (build/vorn_bench, in the normal build folder) and runs it;
# arguments go to Google Benchmark, e.g. tools/bench.sh --benchmark_filter=VN
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash tools/setup.sh
bash tools/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_BUILD_BENCH=ON
exec build/vorn_bench "$@"
