#!/usr/bin/env bash
# Runs samples/mesh_lod headless on the null device for 100 ticks: 500 meshes drawn through
# Mesh.lod_for every tick. Fails unless it exits 0, logs its level histograms (500 meshes each,
# more than one level in use), keeps only the last answered set live and logs no error line.
# Usage: tools/mesh_lod_fixture.sh path/to/vorn
set -uo pipefail
vorn="$(realpath "${1:?path to vorn}")"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() {
  echo "mesh_lod_fixture: $*"
  exit 1
}
cp -r "$root/samples/mesh_lod" "$work/project" || fail "cannot copy the sample"
rm -rf "$work/project/.vorn" "$work/project/vorn.project/logs"
printf 'path = "%s"\n' "$(dirname "$vorn")" >"$work/project/vorn.project/vorn.vn"
(cd "$work/project" && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy "$vorn" run --quit_after 100) >"$work/out.txt" 2>&1
status=$?
cat "$work/out.txt"
[ "$status" -eq 0 ] || fail "exit status $status"
grep -qF "mesh_lod / ready" "$work/out.txt" || fail "the game never got ready"
[ "$(grep -c "^mesh_lod / tick .* levels " "$work/out.txt")" -eq 4 ] || fail "not four histograms"
while IFS= read -r line; do
  counts="$(sed -E 's/.*levels \[(.*)\]/\1/' <<<"$line" | tr -d ' ')"
  IFS=, read -r a b c d <<<"$counts"
  [ $((a + b + c + d)) -eq 500 ] || fail "a histogram does not count 500 meshes: $line"
  used=0
  for n in $a $b $c $d; do [ "$n" -gt 0 ] && used=$((used + 1)); done
  [ "$used" -ge 2 ] || fail "a histogram uses one level: $line"
done < <(grep "^mesh_lod / tick .* levels " "$work/out.txt")
grep -qxF "mesh_lod / live answered sets 1 of 100" "$work/out.txt" || fail "answered sets stayed live"
if grep -E "\[Error\]|vorn / .*error" "$work/out.txt"; then fail "an error line"; fi
echo "mesh_lod_fixture: ok"
