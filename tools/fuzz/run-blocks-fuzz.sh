#!/usr/bin/env bash
# Builds the blocks forms fuzzer with clang (libFuzzer + AddressSanitizer) and runs one target.
# Usage: tools/fuzz/run-blocks-fuzz.sh binary|text [seconds=60] [extra libFuzzer flags...]
#   binary: parse and parse_onto over the bytes; text: create_from_vn_text over the text.
# Not part of the default build. Crashes land in build-fuzz/blocks-<target>-crashes/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
target="${1:-binary}"
seconds="${2:-60}"
shift 2 || shift || true
out="$root/build-fuzz"
corpus="$out/blocks-$target-corpus"
mkdir -p "$corpus" "$out/blocks-$target-crashes"
cxx="${CXX_FUZZ:-clang++}"
flags=(-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -fno-omit-frame-pointer -DSPDLOG_FMT_EXTERNAL -DVORN_SOURCE_ROOT="\"$root\"" -I"$root" -I"$root/core")
sources=("$root/tools/fuzz/blocks_fuzz.cpp"
  $(ls "$root"/core/runtime/vorn.blocks*.cpp "$root"/core/runtime/shapes/*.cpp "$root"/core/runtime/core/vn/*.cpp | grep -v '\.tests\.cpp$')
  "$root/core/runtime/vn/vorn.vn.cpp"
  "$root/core/runtime/core/vorn.callstack.cpp"
  "$root/core/runtime/core/vorn.id.cpp"
  "$root/core/runtime/core/vorn.color.cpp"
  "$root/core/runtime/core/vorn.color_atlas.cpp"
  "$root/core/runtime/io/vorn.random.cpp"
  "$root/core/runtime/strings/vorn.strings.cpp"
  "$root/core/runtime/strings/vorn.strings.intern.cpp"
)
if [ ! -x "$out/blocks_fuzz" ] || [ -n "$(find "${sources[@]}" -newer "$out/blocks_fuzz" 2>/dev/null | head -1)" ]; then
  "$cxx" "${flags[@]}" "${sources[@]}" -o "$out/blocks_fuzz" $(pkg-config --libs spdlog fmt libdw) -lpthread -ldl
fi
# Seeds: the blocks text fixtures for the text target; the binary target starts from the
# fixture blobs in the seed folder.
seeds="$root/tools/fuzz/blocks-$target-corpus"
VORN_BLOCKS_FUZZ="$target" "$out/blocks_fuzz" "$corpus" "$seeds" \
  -max_total_time="$seconds" -max_len=8192 -timeout=60 -rss_limit_mb=4096 \
  -artifact_prefix="$out/blocks-$target-crashes/" -print_final_stats=1 "$@"
