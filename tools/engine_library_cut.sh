#!/usr/bin/env bash
# Starts a project on a copy of the engine module whose built-in shader library file is cut in
# half: tools/engine_library_cut.sh path/to/vorn PROJECT
# The start must go on to the game's ready step with one line refusing the library, and none of
# the engine's bases that draw with it may be defined. Then the render test project's "tests"
# library cut in half must give the reader's one line and the suite's "tests library not found"
# with no check made, on which tools/render_suite.sh fails the render job; and an engine module
# without tests.fx.emsl must start with no error line.
set -uo pipefail
vorn="$(realpath "${1:?path to vorn}")"
project="$(realpath "${2:?path to the project}")"
work="$(mktemp -d)"
out="$work/out.txt"
trap 'rm -rf "$work"' EXIT

fail() {
  echo "engine_library_cut: $*"
  exit 1
}

mkdir -p "$work/engine/modules"
cp -r "$(dirname "$vorn")/modules/vorn" "$work/engine/modules/" || fail "no engine module beside $vorn"
library="$(find "$work/engine/modules/vorn" -path "*/assets/shader/builtin.emsl" | head -n 1)"
[ -n "$library" ] || fail "no builtin.emsl in the engine module"
size="$(stat -c %s "$library")"
truncate -s $((size / 2)) "$library"

cp -r "$project" "$work/project" || fail "cannot copy $project"
rm -rf "$work/project/.vorn" "$work/project/vorn.project/logs"
printf 'path = "%s"\n' "$work/engine" >"$work/project/vorn.project/vorn.vn"

# A small suite that needs no renderer: the run starts the project, reaches ready, runs it and ends.
SDL_VIDEODRIVER=dummy "$vorn" run "$work/project" --run-tests=runtime.args >"$out" 2>&1
status=$?
cat "$out"
[ "$status" -eq 0 ] || fail "exit status $status"
grep -q "render_tests / ready" "$out" || fail "the project did not reach ready"
refused="$(grep -c "library \`vorn: shader/builtin\` refused" "$out")"
[ "$refused" -eq 1 ] || fail "$refused lines refuse the library, not one"
# A refused definition changes nothing: each basis that draws with the library stays undefined.
for basis in fallback.float4 fallback.float4.override.depth fallback.float4.override.shadow mesh_solid vector; do
  grep -q "failed to find vertex library \`vorn: shader/builtin\` for \`vorn: material_basis/$basis\`" "$out" ||
    fail "the basis $basis was not refused"
done

# The project's "tests" library cut in half.
cp -r "$project" "$work/cut_tests" || fail "cannot copy $project"
tests_library="$work/cut_tests/tests.emsl"
[ -f "$tests_library" ] || fail "no tests.emsl in $project"
truncate -s $(($(stat -c %s "$tests_library") / 2)) "$tests_library"
rm -rf "$work/cut_tests/.vorn"
printf 'path = "%s"\n' "$(dirname "$vorn")" >"$work/cut_tests/vorn.project/vorn.vn"
SDL_VIDEODRIVER=dummy "$vorn" run "$work/cut_tests" --run-tests=render-compute >"$out" 2>&1
refused="$(grep -c "library \`tests\` refused" "$out")"
[ "$refused" -eq 1 ] || { cat "$out"; fail "$refused lines refuse the cut tests library, not one"; }
# The line tools/render_suite.sh fails a render job on, and no check made.
grep -q "tests library not found" "$out" || { cat "$out"; fail "no \"tests library not found\" line"; }
grep -qE "\(0 total\)" "$out" || { cat "$out"; fail "the compute case checked something without its library"; }

# An engine module without tests.fx.emsl: the start is otherwise untouched.
fx_library="$(find "$work/engine/modules/vorn" -path "*/assets/shader/tests.fx.emsl" | head -n 1)"
[ -n "$fx_library" ] || fail "no tests.fx.emsl in the engine module"
rm -f "$fx_library"
cp -r "$(dirname "$vorn")/modules/vorn/"*/assets/shader/builtin.emsl "$library"
SDL_VIDEODRIVER=dummy "$vorn" run "$work/project" --run-tests=runtime.args >"$out" 2>&1
status=$?
[ "$status" -eq 0 ] || { cat "$out"; fail "without tests.fx: exit status $status"; }
grep -q "render_tests / ready" "$out" || { cat "$out"; fail "without tests.fx: the project did not reach ready"; }
if grep -iE "error|tests\.fx" "$out"; then fail "without tests.fx: a line beyond the missing library"; fi
echo "engine_library_cut: ok"
