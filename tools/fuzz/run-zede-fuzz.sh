#!/usr/bin/env bash
# Builds a shader compiler fuzzer with clang (libFuzzer + AddressSanitizer) and runs it.
# Usage: tools/fuzz/run-zede-fuzz.sh [--build] [back-ends|cli] [seconds=60] [extra libFuzzer flags...]
# (--build: build the program only, run nothing)
# Without "back-ends" the front end (parse, link, typing, checks) runs on any bytes; with it,
# sources that parse are compiled for the glsl, fx, msl, hlsl and wgsl targets (seeds in
# tools/fuzz/zede-backend-corpus); "cli" reads the input as the arguments of `vorn --zede`. Not part of the default build. The grammar tables are
# generated first with the tree's own generator. As run-fuzz.sh's targets: what a run finds goes to
# build-fuzz/corpus/<name>, crashes to build-fuzz/crashes/<name>/, its output to logs/<name>.log;
# FUZZ_NO_BUILD=1 runs the program built before without building it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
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
mkdir -p "$out/corpus/$name" "$out/crashes/$name" "$out/logs"
# The build, up to the run (FUZZ_NO_BUILD=1 skips it).
if [ -z "${FUZZ_NO_BUILD:-}" ]; then
bash "$root/tools/setup.sh" "$root/tools/fuzz/debian-packages.txt"
cxx="${CXX_FUZZ:-clang++}"
cc="${CC_FUZZ:-clang}"
# Built once per folder and again only when a source is newer: the grammar generator, the
# tables it writes and every compiler object, shared by the three programs (the front end's
# sources are a part of the whole compiler's), so a link check of all three compiles each once.
stale() { # stale OUTPUT INPUT...: OUTPUT is missing or older than an input
  local o="$1" i; shift
  [ -f "$o" ] || return 0
  for i in "$@"; do [ "$i" -nt "$o" ] && return 0; done
  return 1
}
gen_sources=("$root"/tools/grammargen/*.cpp "$root"/tools/grammargen/grammars/*.cpp)
gen_sources=($(printf '%s\n' "${gen_sources[@]}" | grep -v '\.tests\.cpp$'))
if stale "$out/zede_grammargen" "${gen_sources[@]}" "$root"/tools/grammargen/*.h "$root"/tools/grammargen/grammars/*.h; then
  "$cxx" -std=c++20 -O1 -I"$root" "${gen_sources[@]}" -o "$out/zede_grammargen"
fi
stale "$out/zede_language.c" "$out/zede_grammargen" && "$out/zede_grammargen" --language zede "$out/zede_language.c"
# Objects with libFuzzer's coverage and the sanitizers; with FUZZ_LINK_ONLY=1 (run-fuzz.sh) none.
if [ -n "${FUZZ_LINK_ONLY:-}" ]; then
  cflags=(${FUZZ_OPT:--g -O1} -fno-omit-frame-pointer)
  lflags=("${cflags[@]}" -fsanitize=fuzzer)
else
  cflags=(${FUZZ_OPT:--g -O1} -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  lflags=("${cflags[@]/-fsanitize=fuzzer-no-link,/-fsanitize=fuzzer,}")
fi
# The objects' folder keeps the flags it was built with: other flags start it afresh.
obj="$out/zede-backend-obj"
if [ "$(cat "$obj/flags" 2>/dev/null)" != "${cflags[*]}" ]; then
  rm -rf "$obj"
  mkdir -p "$obj"
  echo "${cflags[*]}" >"$obj/flags"
fi
stale "$obj/zede_language.o" "$out/zede_language.c" && "$cc" "${cflags[@]}" -c "$out/zede_language.c" -o "$obj/zede_language.o"
front=("$root/shader_compiler/front/emslc.tree.cpp" "$root/shader_compiler/front/emslc.parse.cpp"
  "$root/shader_compiler/front/emslc.link.cpp" "$root/shader_compiler/front/emslc.builtins.cpp"
  "$root/shader_compiler/sema/emslc.types.cpp" "$root/shader_compiler/sema/emslc.infer.cpp"
  "$root/shader_compiler/sema/emslc.uses.cpp" "$root/shader_compiler/sema/emslc.metas.cpp"
  "$root/shader_compiler/sema/emslc.check.cpp" "$root/shader_compiler/sema/emslc.bounds.cpp"
  "$root/shader_compiler/sema/emslc.validate.cpp")
# The front end alone, or the whole compiler but its tests; glslang is built without RTTI, so no
# vptr check on the files that use its classes. An object is compiled again when its source or a
# header it read is newer (the compiler's dependency file lists them).
# The engine's threads come too: a parse or compile without stack enough runs on one of its own.
if [ "$name" = zede ]; then
  sources=("${front[@]}" "$root/core/runtime/core/vorn.thread.cpp")
else
  sources=($(ls "$root"/shader_compiler/*/*.cpp | grep -v '\.tests\.cpp$') "$root/core/runtime/core/vorn.thread.cpp")
fi
objects=()
failed="$obj/failed"
rm -f "$failed"
for s in "${sources[@]}"; do
  o="$obj/$(basename "${s%.cpp}").o"
  extra=()
  case "$s" in *glsl.compile.cpp|*hlsl.compile.cpp) extra=(-fno-sanitize=vptr) ;; esac
  if stale "$o" "$s" $( [ -f "$o.d" ] && sed -e 's/^[^:]*://' -e 's/\\$//' "$o.d"); then
    # A failed compile leaves no object behind and marks the build failed.
    { "$cxx" -std=c++20 "${cflags[@]}" "${extra[@]}" -I"$root" \
        -MMD -MF "$o.d" -c "$s" -o "$o" || { rm -f "$o"; touch "$failed"; }; } &
    while [ "$(jobs -rp | wc -l)" -ge "${FUZZ_JOBS:-4}" ]; do wait -n || true; done
  fi
  objects+=("$o")
done
wait
[ ! -f "$failed" ] || { echo "run-zede-fuzz: a compiler source failed to compile" >&2; exit 1; }
libs=($(pkg-config --libs tree-sitter))
if [ "$name" != zede ]; then
  libs+=(-Wl,--start-group -lglslang -lSPIRV -lglslang-default-resource-limits -lMachineIndependent -lOSDependent
    -lOGLCompiler -lHLSL -lGenericCodeGen -Wl,--end-group -lSPIRV-Tools-opt -lSPIRV-Tools -lpthread)
fi
"$cxx" -std=c++20 "${lflags[@]}" -I"$root" "$root/tools/fuzz/${name//-/_}_fuzz.cpp" "${objects[@]}" \
  "$obj/zede_language.o" -o "$out/${name//-/_}_fuzz" "${libs[@]}"
fi
[ -n "$build_only" ] && exit 0
# The seed corpus is read-only input; new finds go to the build folder's corpus.
"$out/${name//-/_}_fuzz" "$out/corpus/$name" "$root/tools/fuzz/$name-corpus" \
  -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=4096 \
  -artifact_prefix="$out/crashes/$name/" -print_final_stats=1 "$@" 2>&1 | tee "$out/logs/$name.log"
