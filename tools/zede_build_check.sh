#!/usr/bin/env bash
# Checks the build step that compiles the engine's shader libraries (tools/zede_build.cmake):
# tools/zede_build_check.sh path/to/vorn
# A good source compiles to the same bytes twice, and so do the render test project's "tests"
# library and tests.fx; a syntax error, a warning and an unresolved import each fail the step with
# their report and leave no library behind, in the engine's sources as in tests.zede.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
vorn="$(realpath "${1:?path to vorn}")"
shaders="$root/core/runtime/render/shaders"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail() {
  echo "zede_build_check: $*"
  exit 1
}

modules="${VORN_WGSL_CHECK:-$root/build/wgsl-check}/node_modules"

# step SOURCE OUTPUT [TARGETS] [VALIDATOR]: runs the build step, its report in $work/log.txt;
# returns its status.
step() {
  cmake -DVORN="$vorn" -DSOURCE="$1" -DOUTPUT="$2" -DTARGETS="${3:-glsl.450,glsl.450.vulkan}" \
    -DIMPORTS="vorn=$shaders" -DWGSL_CHECK="${4:-$modules}" -P "$root/tools/zede_build.cmake" >"$work/log.txt" 2>&1
}

step "$shaders/builtin.zede" "$work/a.emsl" || { cat "$work/log.txt"; fail "the engine's library does not compile"; }
step "$shaders/builtin.zede" "$work/b.emsl" || fail "the second compile failed"
cmp -s "$work/a.emsl" "$work/b.emsl" || fail "two compiles of one source differ"
tests="$root/samples/render_tests/shaders/tests.zede"
step "$tests" "$work/tests.emsl" || { cat "$work/log.txt"; fail "tests.zede does not compile"; }
step "$shaders/tests.fx.zede" "$work/tests.fx.emsl" fx || { cat "$work/log.txt"; fail "tests.fx.zede does not compile"; }

# With "wgsl" every WGSL text goes through the validator; a function the target has no form of is
# named once with its need.
step "$shaders/builtin.zede" "$work/w.emsl" glsl.450,wgsl || { cat "$work/log.txt"; fail "the library does not pass for wgsl"; }
step "$tests" "$work/tw.emsl" glsl.450,wgsl || { cat "$work/log.txt"; fail "tests.zede does not pass for wgsl"; }
# An image array read through a computed index has no WGSL form (elements read by literals do).
printf 'input A { image2D layers[2], int pick }\nstage fragment f(input { A a }) {\n  stage.color[0] = texture(input.a.layers[input.a.pick], float2(0.5, 0.5));\n}\n' \
  >"$work/computed_index.zede"
step "$work/computed_index.zede" "$work/ci.emsl" glsl.450,wgsl || { cat "$work/log.txt"; fail "a computed image-array index does not compile"; }
[ "$(grep -cF 'target `wgsl` has no form of `f`: it needs `image_arrays`' "$work/log.txt")" = 1 ] ||
  { cat "$work/log.txt"; fail "the computed image-array index is not listed once as having no wgsl form"; }
# GLSL and HLSL take a constant division by zero; the WGSL validator refuses it, and so does the step.
printf 'stage fragment f() {\n  int x = 1 / 0;\n  stage.color[0] = float4(float(x));\n}\n' >"$work/wgsl_refused.zede"
cp "$work/a.emsl" "$work/out.emsl"
if step "$work/wgsl_refused.zede" "$work/out.emsl" glsl.450,hlsl.sm66,wgsl; then fail "a text the WGSL validator refuses passed"; fi
grep -qF "zede_build: $work/wgsl_refused.zede: target \`wgsl\`, function \`f\`: " "$work/log.txt" &&
  grep -qF "integer division by zero" "$work/log.txt" || { cat "$work/log.txt"; fail "the refusal is not named"; }
[ -e "$work/out.emsl" ] && fail "a refused WGSL text left a library behind"
if step "$shaders/builtin.zede" "$work/out.emsl" wgsl "$work/no-packages"; then fail "wgsl passed without its validator"; fi
grep -qF "the WGSL validator cannot run" "$work/log.txt" || { cat "$work/log.txt"; fail "no reason without the validator"; }

# Each broken source: the line its report must hold.
printf 'import "vorn: draw"\nimport "vorn: common"\nstage fragment f() { stage.color[0] = float4(1.0) }\n' \
  >"$work/syntax.zede"
printf 'import "vorn: draw"\nimport "vorn: common"\nstage vertex v(input { View view, Draw draw }) {\n  stage.pos = input.draw.mvp * float4(1.0);\n}\n' \
  >"$work/warning.zede"
printf 'import "vorn: draw"\nimport "vorn: common"\nimport "vorn: missing"\n' >"$work/import.zede"
{ cat "$tests"; printf 'stage fragment broken() { stage.color[0] = float4(1.0) }\n'; } >"$work/tests_syntax.zede"
{ cat "$tests"; printf 'void lint() { float lerp = 1.0; }\n'; } >"$work/tests_warning.zede"
broken_line=$(($(wc -l <"$tests") + 1))
cases=(
  "syntax.zede|[$work/syntax.zede line 3:"
  "warning.zede|zede: warning: stage \`v\` reads \`draw.mvp\`"
  "import.zede|import: cannot open '$shaders/missing.zede' (import \"vorn: missing\")"
  "tests_syntax.zede|[$work/tests_syntax.zede line $broken_line:"
  "tests_warning.zede|variable 'lerp' is a backend-specific built-in name"
)
for entry in "${cases[@]}"; do
  source="${entry%%|*}"
  line="${entry#*|}"
  cp "$work/a.emsl" "$work/out.emsl"
  if step "$work/$source" "$work/out.emsl"; then
    fail "$source passed the build step"
  fi
  grep -qF -- "$line" "$work/log.txt" || { cat "$work/log.txt"; fail "$source: no line \"$line\""; }
  [ -e "$work/out.emsl" ] && fail "$source left a library behind"
done
echo "zede_build_check: ok"
