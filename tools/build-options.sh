# The build options the README's two commands share, sourced by tools/test.sh and tools/run.sh
# after tools/setup.sh (which installs the compiler cache): both configure build/ alike, so
# whichever runs second rebuilds nothing the first built.
#
# Precompiled headers only without a compiler cache (none installed, or CCACHE_DISABLE set): a
# header image differs on every build, so the cache would miss on every source.
vorn_pch=OFF
if ! command -v ccache >/dev/null || [ -n "${CCACHE_DISABLE:-}" ]; then vorn_pch=ON; fi
# Every build of the test command: sources in batches, the compiler's collector given room, lld.
vorn_fast=(-DVORN_UNITY=ON "-DVORN_PCH=$vorn_pch" -DVORN_OPTIMIZE_HOT=ON -DVORN_COMPILER_HEAP=ON -DVORN_LLD=ON)
# The normal build in build/: a user's optimised build, without debug information, at -O2
# (-O3 costs a fifth more compile time), with the benchmarks for the test command's smoke run
# (tools/bench.sh measures them in a folder of its own). The fuzz harnesses' seeds run in the
# ASan + UBSan build only, which shows every fault a seed shows here and more.
vorn_normal=(-DCMAKE_BUILD_TYPE=Release -DVORN_BUILD_BENCH=ON -DVORN_FUZZ_SEEDS=OFF
  "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" "${vorn_fast[@]}")
