#!/usr/bin/env bash
# Builds a shader compiler fuzzer with clang (libFuzzer + AddressSanitizer) and runs it.
# Usage: tools/fuzz/run-zede-fuzz.sh [--build] [back-ends|cli] [seconds=60] [extra libFuzzer flags...]
# (--build: build the program only, run nothing)
# Without "back-ends" the front end (parse, link, typing, checks) runs on any bytes; with it,
# sources that parse are compiled for the glsl, fx, msl, hlsl and wgsl targets (seeds in
# tools/fuzz/zede-backend-corpus); "cli" reads the input as the arguments of `vorn --zede`. Not part of the default build. The grammar tables are
# generated first with the tree's own generator. Crashes land in build-fuzz/zede[-backend]-crashes/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
bash "$root/tools/setup.sh" "$root/tools/fuzz/debian-packages.txt"
build_only=
if [ "${1:-}" = --build ]; then
  build_only=1
  shift
fi
name=zede
if [ "${1:-}" = back-ends ]; then
  name=zede-backend
  shift
elif [ "${1:-}" = cli ]; then
  # The command line of `vorn --zede`, linked with the whole compiler as the back ends are.
  name=zede-cli
  shift
fi
seconds="${1:-60}"
shift || true
out="${FUZZ_OUT:-$root/build-fuzz}"
mkdir -p "$out/$name-corpus" "$out/$name-crashes" "$out/logs"
cxx="${CXX_FUZZ:-clang++}"
cc="${CC_FUZZ:-clang}"
gen_sources=("$root"/tools/grammargen/*.cpp "$root"/tools/grammargen/grammars/*.cpp)
gen_sources=($(printf '%s\n' "${gen_sources[@]}" | grep -v '\.tests\.cpp$'))
"$cxx" -std=c++20 -O1 -I"$root" "${gen_sources[@]}" -o "$out/zede_grammargen"
"$out/zede_grammargen" --language zede "$out/zede_language.c"
flags=(${FUZZ_OPT:--g -O1} -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
"$cc" "${flags[@]}" -c "$out/zede_language.c" -o "$out/zede_language.o"
front=("$root/shader_compiler/front/emslc.tree.cpp" "$root/shader_compiler/front/emslc.parse.cpp"
  "$root/shader_compiler/front/emslc.link.cpp" "$root/shader_compiler/front/emslc.builtins.cpp"
  "$root/shader_compiler/sema/emslc.types.cpp" "$root/shader_compiler/sema/emslc.infer.cpp"
  "$root/shader_compiler/sema/emslc.uses.cpp" "$root/shader_compiler/sema/emslc.metas.cpp"
  "$root/shader_compiler/sema/emslc.check.cpp" "$root/shader_compiler/sema/emslc.validate.cpp")
if [ "$name" = zede ]; then
  "$cxx" -std=c++20 "${flags[@]}" -I"$root" "$root/tools/fuzz/zede_fuzz.cpp" "${front[@]}" \
    "$out/zede_language.o" -o "$out/zede_fuzz" $(pkg-config --libs tree-sitter)
else
  # The whole compiler but its tests; glslang is built without RTTI, so no vptr check on the
  # files that use its classes.
  all=($(ls "$root"/shader_compiler/*/*.cpp | grep -v '\.tests\.cpp$'))
  objects=()
  mkdir -p "$out/zede-backend-obj"
  for s in "${all[@]}"; do
    o="$out/zede-backend-obj/$(basename "${s%.cpp}").o"
    extra=()
    case "$s" in *glsl.compile.cpp|*hlsl.compile.cpp) extra=(-fno-sanitize=vptr) ;; esac
    if [ ! -f "$o" ] || [ "$s" -nt "$o" ]; then
      "$cxx" -std=c++20 "${flags[@]/-fsanitize=fuzzer,/-fsanitize=fuzzer-no-link,}" "${extra[@]}" -I"$root" -c "$s" -o "$o" &
      while [ "$(jobs -rp | wc -l)" -ge "${FUZZ_JOBS:-4}" ]; do wait -n; done
    fi
    objects+=("$o")
  done
  wait
  "$cxx" -std=c++20 "${flags[@]}" -I"$root" "$root/tools/fuzz/${name//-/_}_fuzz.cpp" "${objects[@]}" \
    "$out/zede_language.o" -o "$out/${name//-/_}_fuzz" $(pkg-config --libs tree-sitter) \
    -Wl,--start-group -lglslang -lSPIRV -lglslang-default-resource-limits -lMachineIndependent -lOSDependent -lOGLCompiler -lHLSL \
    -lGenericCodeGen -Wl,--end-group \
    -lSPIRV-Tools-opt -lSPIRV-Tools -lpthread
fi
[ -n "$build_only" ] && exit 0
# The seed corpus is read-only input; new finds go to the build folder's corpus.
"$out/${name//-/_}_fuzz" "$out/$name-corpus" "$root/tools/fuzz/$name-corpus" \
  -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=4096 \
  -artifact_prefix="$out/$name-crashes/" -print_final_stats=1 "$@" 2>&1 | tee "$out/logs/$name.log"
