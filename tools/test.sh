#!/usr/bin/env bash
# Installs what is missing, builds, and runs every self-test suite through CTest:
# once in the normal build and once under AddressSanitizer + UndefinedBehaviorSanitizer;
# then the suites that start threads under ThreadSanitizer.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash tools/setup.sh
jobs="$(nproc)"

bash tools/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
bash tools/check_packages.sh build
ctest --test-dir build --output-on-failure -j "$jobs"

bash tools/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DVORN_SANITIZE=address,undefined -DVORN_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

# ThreadSanitizer: the suites that start threads (workers, the audio and stream feeders,
# resolvers, child processes, watchers). script.http and log wait for their reports (inside
# the packaged HTTP library; a lock order in the log sink) to be dealt with. The regex
# tolerates a missing suite, and --no-tests=error fails the run when it matches none.
bash tools/build.sh build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_SANITIZE=thread -DVORN_BUILD_BENCH=OFF
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build-tsan --output-on-failure --no-tests=error -j "$jobs" \
  -R '^(thread|tasks|memory|script\.gc|script\.tasks|profiler|audio|audio\.mixer|net|process|stream|script\.proc|script\.io|script\.debugger|input|boot|noise)$'
