#!/usr/bin/env bash
# Builds the sprite reader fuzzer with clang (libFuzzer + AddressSanitizer) and runs it.
# Usage: tools/fuzz/run-aseprite-fuzz.sh [seconds=60] [extra libFuzzer flags...]
# Not part of the default build. Crashes land in build-fuzz/aseprite-crashes/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
seconds="${1:-60}"
shift || true
out="$root/build-fuzz"
mkdir -p "$out/aseprite-corpus" "$out/aseprite-crashes"
cxx="${CXX_FUZZ:-clang++}"
flags=(-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -fno-omit-frame-pointer -DSPDLOG_FMT_EXTERNAL -I"$root" -I"$root/core")
sources=(
  "$root/tools/fuzz/aseprite_fuzz.cpp"
  "$root/core/runtime/assets/aseprite/vorn.assets.aseprite.cpp"
  "$root/core/runtime/core/vn/str.cpp"
  "$root/core/runtime/core/vn/memory.cpp"
  "$root/core/runtime/core/vn/assert.cpp"
  "$root/core/runtime/core/vorn.callstack.cpp"
  "$root/core/runtime/strings/vorn.strings.intern.cpp"
)
if [ ! -x "$out/aseprite_fuzz" ] || [ -n "$(find "${sources[@]}" -newer "$out/aseprite_fuzz" 2>/dev/null | head -1)" ]; then
  "$cxx" "${flags[@]}" "${sources[@]}" -o "$out/aseprite_fuzz" \
    $(pkg-config --libs spdlog fmt libdw zlib) -lpthread -ldl
fi
# The seed corpus is read-only input; new finds go to the build folder's corpus.
"$out/aseprite_fuzz" "$out/aseprite-corpus" "$root/tools/fuzz/aseprite-corpus" \
  -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=4096 \
  -artifact_prefix="$out/aseprite-crashes/" -print_final_stats=1 "$@"
