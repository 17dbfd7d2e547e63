#!/usr/bin/env bash
# Builds the render data file fuzzer with clang (libFuzzer + AddressSanitizer) and runs it.
# Usage: tools/fuzz/run-render-data-fuzz.sh [seconds=60] [extra libFuzzer flags...]
# Not part of the default build. Crashes land in build-fuzz/render-data-crashes/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
seconds="${1:-60}"
shift || true
out="$root/build-fuzz"
mkdir -p "$out/render-data-corpus" "$out/render-data-crashes"
cxx="${CXX_FUZZ:-clang++}"
flags=(-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -fno-omit-frame-pointer -I"$root" -I"$root/core")
sources=(
  "$root/tools/fuzz/render_data_fuzz.cpp"
  "$root/core/runtime/render/vorn.render.data.cpp"
)
"$cxx" "${flags[@]}" "${sources[@]}" -o "$out/render_data_fuzz" $(pkg-config --libs fmt)
# The seed corpus is read-only input; new finds go to the build folder's corpus.
"$out/render_data_fuzz" "$out/render-data-corpus" "$root/tools/fuzz/render-data-corpus" \
  -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=4096 \
  -artifact_prefix="$out/render-data-crashes/" -print_final_stats=1 "$@"
