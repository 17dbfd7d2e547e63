#!/usr/bin/env bash
# Starts a project on a copy of the engine module whose built-in shader library file is cut in
# half: tools/engine_library_cut.sh path/to/vorn PROJECT
# The start must go on to the game's ready step with one line refusing the library, and none of
# the engine's bases that draw with it may be defined.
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
echo "engine_library_cut: ok"
