#!/usr/bin/env bash
# Builds the VN parser fuzzer with clang (libFuzzer + AddressSanitizer) and runs it.
# Usage: tools/fuzz/run-vn-fuzz.sh [seconds=60] [extra libFuzzer flags...]
# Not part of the default build. Crashes land in build-fuzz/vn-crashes/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
seconds="${1:-60}"
shift || true
out="$root/build-fuzz"
mkdir -p "$out/vn-corpus" "$out/vn-crashes"
cxx="${CXX_FUZZ:-clang++}"
flags=(-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -fno-omit-frame-pointer -DSPDLOG_FMT_EXTERNAL -I"$root" -I"$root/core")
sources=(
  "$root/tools/fuzz/vn_fuzz.cpp"
  "$root/core/runtime/vn/vorn.vn.cpp"
  "$root/core/runtime/core/vn/str.cpp"
  "$root/core/runtime/core/vn/memory.cpp"
  "$root/core/runtime/core/vn/assert.cpp"
  "$root/core/runtime/core/vorn.callstack.cpp"
  "$root/core/runtime/strings/vorn.strings.intern.cpp"
)
"$cxx" "${flags[@]}" "${sources[@]}" -o "$out/vn_fuzz" \
  $(pkg-config --libs spdlog fmt libdw) -lpthread -ldl
# The seed corpus is read-only input; new finds go to the build folder's corpus.
"$out/vn_fuzz" "$out/vn-corpus" "$root/tools/fuzz/vn-corpus" \
  -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=4096 \
  -artifact_prefix="$out/vn-crashes/" -print_final_stats=1 "$@"
