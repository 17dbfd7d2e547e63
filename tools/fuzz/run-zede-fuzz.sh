#!/usr/bin/env bash
# Builds the shader front-end fuzzer with clang (libFuzzer + AddressSanitizer) and runs it.
# Usage: tools/fuzz/run-zede-fuzz.sh [seconds=60] [extra libFuzzer flags...]
# Not part of the default build. The grammar tables are generated first with the
# tree's own generator. Crashes land in build-fuzz/zede-crashes/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
bash "$root/tools/setup.sh" "$root/tools/fuzz/debian-packages.txt"
seconds="${1:-60}"
shift || true
out="$root/build-fuzz"
mkdir -p "$out/zede-corpus" "$out/zede-crashes"
cxx="${CXX_FUZZ:-clang++}"
cc="${CC_FUZZ:-clang}"
gen_sources=("$root"/tools/grammargen/*.cpp "$root"/tools/grammargen/grammars/*.cpp)
gen_sources=($(printf '%s\n' "${gen_sources[@]}" | grep -v '\.tests\.cpp$'))
"$cxx" -std=c++20 -O1 -I"$root" "${gen_sources[@]}" -o "$out/zede_grammargen"
"$out/zede_grammargen" --language zede "$out/zede_language.c"
flags=(-g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
"$cc" "${flags[@]}" -c "$out/zede_language.c" -o "$out/zede_language.o"
"$cxx" -std=c++20 "${flags[@]}" -I"$root" \
  "$root/tools/fuzz/zede_fuzz.cpp" \
  "$root/shader_compiler/front/emslc.tree.cpp" \
  "$root/shader_compiler/front/emslc.parse.cpp" \
  "$root/shader_compiler/front/emslc.link.cpp" \
  "$root/shader_compiler/front/emslc.builtins.cpp" \
  "$root/shader_compiler/sema/emslc.types.cpp" \
  "$root/shader_compiler/sema/emslc.infer.cpp" \
  "$root/shader_compiler/sema/emslc.uses.cpp" \
  "$root/shader_compiler/sema/emslc.metas.cpp" \
  "$root/shader_compiler/sema/emslc.check.cpp" \
  "$root/shader_compiler/sema/emslc.validate.cpp" \
  "$out/zede_language.o" -o "$out/zede_fuzz" $(pkg-config --libs tree-sitter)
# The seed corpus is read-only input; new finds go to the build folder's corpus.
"$out/zede_fuzz" "$out/zede-corpus" "$root/tools/fuzz/zede-corpus" \
  -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=4096 \
  -artifact_prefix="$out/zede-crashes/" -print_final_stats=1 "$@"
