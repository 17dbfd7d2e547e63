#!/usr/bin/env bash
# Installs what is missing, builds, and runs every self-test suite through CTest:
# once in the normal build and once under AddressSanitizer + UndefinedBehaviorSanitizer;
# then the suites that start threads under ThreadSanitizer. Prints the time of each phase
# as it ends.
#
# The sanitizer builds compile the engine's sources in batches (VORN_UNITY) with line-table
# debug information only, and ThreadSanitizer's at -O1. The benchmarks are not built here
# (tools/bench.sh builds and runs them).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs="$(nproc)"

phase_start=$SECONDS
phase() {
  echo "test.sh: $1 took $((SECONDS - phase_start)) s (total $SECONDS s)"
  phase_start=$SECONDS
}

bash tools/setup.sh
phase "setup"

bash tools/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_BUILD_BENCH=OFF
bash tools/check_packages.sh build
phase "normal build and package check"
ctest --test-dir build --output-on-failure -j "$jobs"
phase "normal tests"

bash tools/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DVORN_SANITIZE=address,undefined -DVORN_BUILD_BENCH=OFF \
  -DVORN_UNITY=ON -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1
phase "ASan + UBSan build"
# tools/lsan.supp silences what system libraries keep for the life of the process.
ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$root/tools/lsan.supp" UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"
phase "ASan + UBSan tests"

# ThreadSanitizer: the suites that start threads (workers, the audio and stream feeders,
# resolvers, child processes, watchers, the collector's sweep, the HTTP client and server, the
# log sink, light queries, view metrics and BVH builds on task workers, the shader compiler's target
# threads). tools/tsan.supp silences reports inside uninstrumented system libraries. The regex
# tolerates a missing suite, and --no-tests=error fails the run when it matches none.
bash tools/build.sh build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_SANITIZE=thread -DVORN_BUILD_BENCH=OFF \
  -DVORN_UNITY=ON "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
phase "ThreadSanitizer build"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tools/tsan.supp" \
  ctest --test-dir build-tsan --output-on-failure --no-tests=error -j "$jobs" \
  -R '^(thread|tasks|memory|script\.gc|script\.tasks|script\.inspect|profiler|audio|audio\.mixer|net|process|stream|script\.proc|script\.io|script\.http|script\.debugger|input|boot|noise|log|runtime|light|render\.view|render\.submit|render\.tick|zede\.driver|bvh)$'
phase "ThreadSanitizer tests"
