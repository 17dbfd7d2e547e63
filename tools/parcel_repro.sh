# Release parcels are reproducible: `tools/parcel_repro.sh VORN [PROJECT ...]` (projects as
# paths below the repository, samples/hello when none is given) lays out two fresh clones under
# one temporary folder, each with the project's tracked files (what `git clone` gives) and a
# build folder holding the engine's module as the build makes it (VORN's folder's modules,
# without the meta files and compile-times files runs leave there), which the project's own
# vorn.project/vorn.vn ("../../build") finds, runs `vorn build` in both
# projects headless and compares the two parcels byte for byte. The clones sit at different
# paths, so neither an absolute path nor a fresh UUID may reach a parcel. Everything is
# written below the temporary folder, which goes at exit.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
vorn="$(realpath "$1")"
shift
projects=("$@")
[ ${#projects[@]} -gt 0 ] || projects=(samples/hello)
modules="$(dirname "$vorn")/modules"
[ -d "$modules" ] || { echo "FAIL: no engine modules at $modules"; exit 1; }
git -C "$root" rev-parse --git-dir >/dev/null 2>&1 || { echo "SKIP: $root is not a git checkout, no clone to lay out"; exit 0; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# clone NAME: the tracked files of every project and the module copy under $work/NAME.
clone() {
  local at="$work/$1"
  mkdir -p "$at/build"
  (cd "$root" && git ls-files -z -- "${projects[@]}" | while IFS= read -r -d '' f; do
    [ -f "$f" ] && mkdir -p "$at/$(dirname "$f")" && cp "$f" "$at/$f"
  done)
  cp -r "$modules" "$at/build/modules"
  find "$at/build/modules" \( -name '*.meta.vn' -o -path '*/.vorn/*.vn' \) -delete
}

status=0
clone one
clone two
for project in "${projects[@]}"; do
  parcels=()
  for name in one two; do
    dir="$work/$name/$project"
    [ -f "$dir/project.vorn" ] || { echo "FAIL: $project has no tracked project.vorn"; exit 1; }
    (cd "$dir" && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy MESA_SHADER_CACHE_DISABLE=true \
      XDG_DATA_HOME="$work/$name/data" "$vorn" build) >"$work/$name.log" 2>&1
    code=$?
    if [ $code -ne 0 ] || [ ! -f "$dir/parcels/assets.parcel" ]; then
      cat "$work/$name.log"
      echo "FAIL: $project: \`vorn build\` in clone $name ended with $code"
      exit 1
    fi
    parcels+=("$dir/parcels/assets.parcel")
  done
  if cmp -s "${parcels[0]}" "${parcels[1]}"; then
    echo "ok: $project: two clones build the same parcel ($(stat -c %s "${parcels[0]}") bytes)"
  else
    echo "FAIL: $project: the clones' parcels differ: $(cmp "${parcels[0]}" "${parcels[1]}" 2>&1 | head -1)"
    cmp -l "${parcels[0]}" "${parcels[1]}" | wc -l | sed 's/^/  bytes that differ: /'
    status=1
  fi
done
exit $status
