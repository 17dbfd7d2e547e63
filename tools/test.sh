#!/usr/bin/env bash
# Installs what is missing, builds, and runs every self-test suite through CTest:
# once in the normal build (a Release build without debug information, as a user's optimised
# build is, which also runs every suite in one process with `vorn --run-tests`) and once under
# AddressSanitizer + UndefinedBehaviorSanitizer; then the suites that start threads under
# ThreadSanitizer. Prints the time of each phase as it ends.
#
# Every build compiles the engine's sources in batches (VORN_UNITY; suite sources stay on their
# own); the sanitizer builds with line-table debug information only (VORN_LINE_TABLES), and
# ThreadSanitizer's at -O1.
# Without a compiler cache (none installed, or CCACHE_DISABLE set) they also precompile the
# common headers (VORN_PCH); with one they do not, since a precompiled header image differs on
# every build and the cache would miss on every source. The normal build also builds the
# benchmarks, which run once each as a smoke run after its tests (tools/bench.sh measures).
#
# Each sanitizer build runs in the background at the lowest priority while the pass before it
# tests (the ASan + UBSan build beside the normal tests and the smoke run, the ThreadSanitizer
# build beside the ASan + UBSan tests): it takes the cycles the tests leave idle and waits
# otherwise. Its log is build/<folder>.log; a failed build prints its end and stops the run.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs="$(nproc)"
lines=(-DVORN_LINE_TABLES=ON)
# The sanitizer builds compile with clang: a batch of the ASan + UBSan build takes about two
# thirds of GCC's time and half its memory. The normal build stays on GCC, the user's compiler.
clang=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)

# Each phase prints its wall time and the busy time of the cores the run may use (user, system
# and interrupt time from /proc/stat, background builds and anything else on those cores
# included): on a machine of its own the second is the phase's CPU cost.
cores=()
for range in $(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status | tr ',' ' '); do
  cores+=($(seq "${range%-*}" "${range#*-}"))
done
ticks="$(getconf CLK_TCK)"
cores_busy() {
  awk -v list="${cores[*]}" -v hz="$ticks" 'BEGIN { n = split(list, c, " "); for (i = 1; i <= n; i++) want["cpu" c[i]] = 1 }
    ($1 in want) { busy += $2 + $3 + $4 + $7 + $8 + $9 } END { printf "%d", busy / hz }' /proc/stat
}
phase_start=$SECONDS
phase_busy=$(cores_busy)
phase() {
  local busy; busy=$(cores_busy)
  echo "test.sh: $1 took $((SECONDS - phase_start)) s (total $SECONDS s; ${#cores[@]} cores busy $((busy - phase_busy)) s)"
  phase_start=$SECONDS
  phase_busy=$busy
}

# A build started in the background (background_build NAME DIR cmake-options...) and waited for
# (finish_build NAME DIR): the wait prints how long the build ran in all.
declare -A build_pid build_start
background_build() {
  local name="$1" dir="$2"; shift 2
  echo "test.sh: $name started in the background (build/$dir.log)"
  build_start[$dir]=$SECONDS
  # Its own process group, so that a stop takes its compilers too. A new session is also a
  # scheduling group of its own where the kernel groups sessions (autogroup), and a nice value
  # counts only inside its group: the group itself is given the lowest priority as well.
  # Its log ends with the CPU time it used.
  setsid bash -c 'echo 19 >/proc/self/autogroup 2>/dev/null; TIMEFORMAT="build CPU: %0U s user, %0S s system"
    time nice -n 19 bash tools/build.sh "$@"' build \
    "$dir" "$@" >"build/$dir.log" 2>&1 &
  build_pid[$dir]=$!
}
finish_build() {
  local name="$1" dir="$2"
  if ! wait "${build_pid[$dir]}"; then
    tail -n 60 "build/$dir.log"
    echo "test.sh: the $name failed (build/$dir.log)"
    exit 1
  fi
  unset "build_pid[$dir]"
  echo "test.sh: the $name ran $((SECONDS - build_start[$dir])) s in all ($(sed -n 's/^build CPU: //p' "build/$dir.log" | tail -n 1))"
}
# The room the run has: free space where the builds and the tests' temporary folders go, the
# memory the kernel can still give, and the tasks (processes and threads) it may still start.
# Printed at the start and again when a step fails: a full disk, memory or task limit on a
# shared machine fails cases everywhere at once (docs/ci.md).
room() {
  local tasks="" limit
  for limit in /sys/fs/cgroup/pids.max /sys/fs/cgroup/pids/pids.max; do
    if [ -r "$limit" ]; then
      tasks=", tasks $(cat "${limit%.max}.current" 2>/dev/null || echo "?") of $(cat "$limit")"
      break
    fi
  done
  echo "test.sh: room $1: $(df -Ph "$root" | awk 'NR == 2 { print $4 }') free below the sources," \
    "$(df -Ph "${TMPDIR:-/tmp}" | awk 'NR == 2 { print $4 }') below ${TMPDIR:-/tmp}," \
    "$(awk '/^MemAvailable:/ { printf "%d MB", $2 / 1024 }' /proc/meminfo) of memory available," \
    "$(find /proc -maxdepth 3 -path "/proc/[0-9]*/task/[0-9]*" 2>/dev/null | wc -l) threads running$tasks, user task limit $(ulimit -u)"
}
room "at the start"
# The first failed checks and sanitizer reports of a log, once each: a run's end is what a
# shortened log of it keeps, and CTest prints a failing job's output where that job ended.
failed_checks() {
  grep -a -h -E -e "^  [^ ]+ / FAIL  " -e "ERROR: AddressSanitizer|runtime error:|WARNING: ThreadSanitizer" \
    -e "^vorn / test / .* (while running|between cases)" "$@" 2>/dev/null | awk '!seen[$0]++' | head -n 10 || true
}
# ctest DIR ARGS...: a failure ends with the first failed checks of its jobs.
run_ctest() {
  local dir="$1"; shift
  ctest --test-dir "$dir" --output-on-failure "$@" && return 0
  local status=$?
  echo "test.sh: the first failed checks of $dir's jobs:"
  failed_checks "$dir/Testing/Temporary/LastTest.log"
  return "$status"
}
# A failing step stops the background build with the run.
trap 'status=$?; [ "$status" -eq 0 ] || room "at the failure"; for p in "${build_pid[@]}"; do kill -- "-$p" 2>/dev/null || true; done' EXIT

bash tools/setup.sh
phase "setup"
# After setup: whether a compiler cache is there decides the options (shared with tools/run.sh).
source tools/build-options.sh
fast=("${vorn_fast[@]}")

bash tools/build.sh build "${vorn_normal[@]}"
bash tools/check_packages.sh build
phase "normal build and package check"
echo "test.sh: ASan + UBSan build with $(clang --version | head -n 1)"
background_build "ASan + UBSan build" build-asan "${clang[@]}" -DCMAKE_BUILD_TYPE=Debug -DVORN_SANITIZE=address,undefined \
  -DVORN_BUILD_BENCH=OFF "${fast[@]}" "${lines[@]}"
# Every suite in one process, beside the CTest jobs: cases must pass after each other and
# without debug information (checks that need line tables skip). The log stays in the build
# folder. Suites run in an order drawn from a new seed each time (docs/ci.md says how to run
# a failing order again).
seed=$(od -An -N8 -tu8 /dev/urandom | tr -d ' ')
echo "test.sh: vorn --run-tests --shuffle=$seed (build/run-tests.log)"
./build/vorn --run-tests --shuffle="$seed" >build/run-tests.log 2>&1 &
one_process=$!
ctest_status=0
run_ctest build -j "$jobs" || ctest_status=$?
if ! wait "$one_process"; then
  checks="$(failed_checks build/run-tests.log)"
  if [ -n "$checks" ]; then echo "$checks"; else tail -n 40 build/run-tests.log; fi
  echo "test.sh: vorn --run-tests --shuffle=$seed failed (build/run-tests.log)"
  exit 1
fi
[ "$ctest_status" -eq 0 ] || exit "$ctest_status"
phase "normal tests"
# Every benchmark once, one iteration each, as a smoke run: one that errors or reports no items
# or bytes processed fails it (vorn_bench --smoke, bench/main.bench.cpp). The device benchmarks
# run on a private Xvfb display and Mesa's CPU Vulkan device. The log stays in the build folder.
echo "test.sh: benchmark smoke run (build/bench-smoke.log)"
lavapipe=(/usr/share/vulkan/icd.d/lvp_icd.*.json)
if ! SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy VK_ICD_FILENAMES="${lavapipe[0]}" \
  bash tools/xvfb_run.sh ./build/vorn_bench --smoke --benchmark_min_time=0 >build/bench-smoke.log 2>&1; then
  grep -a "^vorn_bench --smoke: " build/bench-smoke.log || tail -n 40 build/bench-smoke.log
  echo "test.sh: the benchmark smoke run failed (build/bench-smoke.log)"
  exit 1
fi
phase "benchmark smoke run"
finish_build "ASan + UBSan build" build-asan
phase "ASan + UBSan build, after the smoke run"

# ThreadSanitizer: the suites that start threads (workers, the audio and stream feeders,
# resolvers, child processes, watchers, the collector's sweep, the HTTP client and server, the
# log sink, light queries, view metrics, frustum culls, BVH builds and large render sets' owner lists on task workers, the shader compiler's target
# threads, the mesh LOD passes on task workers, the image, font and shader batches of Assets on task workers, the Vulkan device's submissions and command replay from the render-submit thread and its render-state builds on
# workers, a build's folders swapped for links by another thread). tools/tsan.supp silences reports inside uninstrumented system libraries. The build
# compiles only these suites' sources (VORN_TEST_SUITES_ONLY); the regex tolerates a missing
# suite, and --no-tests=error fails the run when it matches none.
tsan_suites='^(thread|tasks|memory|memory\.capture|script\.gc|script\.tasks|script\.net|script\.inspect|profiler|audio|audio\.mixer|script\.audio|net|process|stream|script\.proc|script\.io|script\.http|script\.debugger|input|boot|noise|log|runtime|light|camera\.bind|render\.view|render\.cull|render\.sets|render\.submit|render\.tick|render\.vk|render\.vk\.program|render\.dx12\.program|render\.vk\.commands|render\.vk\.draw|debugvis\.console|debugvis\.render|zede\.driver|zede\.hlsl\.compile|zede\.wgsl|bvh|world\.volume|physics\.jobs|script\.mesh|script\.assets\.compile|assets\.build)$'
# The fuzz harnesses' seed runs are the other two passes' (docs/fuzz.md).
echo "test.sh: ThreadSanitizer build with $(clang --version | head -n 1)"
background_build "ThreadSanitizer build" build-tsan "${clang[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_SANITIZE=thread \
  -DVORN_BUILD_BENCH=OFF -DVORN_FUZZ_SEEDS=OFF "${fast[@]}" "${lines[@]}" "-DVORN_TEST_SUITES_ONLY=$tsan_suites" \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
# tools/lsan.supp silences what system libraries keep for the life of the process.
# clang's unoptimised, instrumented frames are several times GCC's (docs/ci.md): the nesting-limited
# readers find their own stack, other deep recursions are not measured on 8 MB there.
ulimit -s 65536 2>/dev/null || echo "test.sh: the stack limit stays at $(ulimit -s) KB"
ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$root/tools/lsan.supp" UBSAN_OPTIONS=print_stacktrace=1 \
  run_ctest build-asan -j "$jobs"
phase "ASan + UBSan tests"
# Every libFuzzer program built and linked with clang (docs/fuzz.md): the seed runs above link
# the harnesses with the whole engine, so only this finds a program whose own source list misses
# a source. Compiled without instrumentation, which changes no symbol a program needs.
echo "test.sh: libFuzzer programs (build-fuzz-link/link.log)"
mkdir -p build-fuzz-link
if ! FUZZ_JOBS="$jobs" FUZZ_OPT="-O0 -g0" FUZZ_LINK_ONLY=1 FUZZ_OUT="$root/build-fuzz-link" bash tools/fuzz/run-fuzz.sh --build-all \
  >build-fuzz-link/link.log 2>&1; then
  grep -a -B2 -A8 -e "FAILED:" -e "error:" build-fuzz-link/link.log | head -n 60 || tail -n 40 build-fuzz-link/link.log
  echo "test.sh: a libFuzzer program failed to build (build-fuzz-link/link.log)"
  exit 1
fi
phase "libFuzzer programs"
finish_build "ThreadSanitizer build" build-tsan
phase "ThreadSanitizer build, after the ASan + UBSan tests"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tools/tsan.supp" \
  run_ctest build-tsan --no-tests=error -j "$jobs" -R "$tsan_suites"
phase "ThreadSanitizer tests"
# The README's other command (tools/run.sh) configures and builds build/ as this one did: after
# everything above it must find nothing to do, or whichever of the two runs second rebuilds.
if ! again="$(VORN_BUILD_EXPLAIN=1 bash tools/build.sh build "${vorn_normal[@]}" 2>&1)" ||
   ! grep -q "^ninja: no work to do" <<<"$again"; then
  grep -a -v -e "VerifyGlobs" -e "verify_globs" <<<"$again" | head -n 40
  echo "test.sh: a second configure and build of build/ did work (tools/run.sh would rebuild it)"
  exit 1
fi
phase "second configure and build of build/, nothing to do"
