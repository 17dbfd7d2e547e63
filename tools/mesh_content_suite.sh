#!/usr/bin/env bash
# Runs the suite "mesh_content" case "mesh_content" in a copy of the sample project on the null
# device, where the default asset database holds the engine module's mesh fixtures (written by
# the build into <build>/modules/vorn/<version>/assets). Fails unless every step ran and passed
# with the one skip the case makes itself; then runs it again on a copy of the engine module
# without one fixture, whose step must skip with "fixture not in asset DB", not fail. Both runs
# track allocations: the assets allocator must hold nothing at exit.
# Usage: tools/mesh_content_suite.sh path/to/vorn
set -uo pipefail
vorn="$(realpath "${1:?path to vorn}")"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(dirname "$vorn")"
work="$(mktemp -d)"
out="$work/out.txt"
trap 'rm -rf "$work"' EXIT
fail() {
  echo "mesh_content_suite: $*"
  exit 1
}
# One run of the case with the engine module found under $1; its output in $out.
run_case() {
  rm -rf "$work/project"
  cp -r "$root/samples/hello" "$work/project" || fail "cannot copy the sample"
  rm -rf "$work/project/.vorn" "$work/project/vorn.project/logs"
  printf 'path = "%s"\n' "$1" >"$work/project/vorn.project/vorn.vn"
  : >"$work/project/vorn.memory.track"
  (cd "$work/project" && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy "$vorn" run "$work/project" \
    --run-tests=mesh_content-mesh_content) >"$out" 2>&1
  local status=$?
  cat "$out"
  [ "$status" -eq 0 ] || fail "exit status $status"
  grep -q " mesh_content / FAIL " "$out" && fail "a check failed"
  grep -qE "summary: [0-9]+ passed, 0 failed" "$out" || fail "the case did not reach its summary"
  grep -qF "vorn / memory / tracking from process start" "$out" || fail "allocation tracking was off"
  grep -qF 'vorn / memory / leaks in `assets`' "$out" && fail "the assets allocator leaked"
}
# The skip lines' descriptions and reasons, one a line.
skips() { grep " mesh_content / SKIP " "$out" | sed -E 's/.* \/ SKIP  (.*)  \[[^]]* line [0-9]+\]  (.*)/\1 | \2/'; }

labels=(single_quad skinned_simple with_clips two_mats textured_quad embedded_texture with_morph multi_skin)
run_case "$build"
[ "$(skips)" = "textured_quad [fbx]: material_bindings + double_sided | Blender FBX export drops texture connections for non-trivial materials" ] ||
  fail "skips other than the textured_quad [fbx] bindings: $(skips)"
grep -qxF "  mesh_content / PASS  def change: restoring the def moves it back" "$out" || fail "the layout change did not run"
for name in "${labels[@]}"; do
  for kind in fbx gltf; do
    grep -qxF "  mesh_content / PASS  $name [$kind]: valid handle" "$out" || fail "no step for $name [$kind]"
  done
done

# The same with one fixture missing from the engine module.
version="$(basename "$(ls -d "$build"/modules/vorn/*/ | head -1)")"
mkdir -p "$work/engine/modules/vorn" || fail "cannot make the engine copy"
cp -r "$build/modules/vorn/$version" "$work/engine/modules/vorn/" || fail "cannot copy the engine module"
rm -f "$work/engine/modules/vorn/$version/assets/mesh_content/fixtures/with_morph.gltf"*
run_case "$work/engine"
skips | grep -qxF "with_morph [gltf] | fixture not in asset DB" || fail "the missing fixture did not skip: $(skips)"
[ "$(skips | wc -l)" -eq 2 ] || fail "other steps skipped: $(skips)"
grep -qxF "  mesh_content / PASS  with_morph [fbx]: valid handle" "$out" || fail "the steps around the missing fixture did not run"
echo "mesh_content_suite: ok"
