#!/usr/bin/env bash
# The tiles fixture game headless on the null device (SDL's dummy video driver): a copy of
# samples/tiles builds its 20 x 20 tilemap and loads its tiles asset (through the asset build's
# row compilers), moves a tile each tick for ten ticks and logs the tile count each tick; it
# must exit 0 with every line in place, allocation tracking on and nothing left in the
# renderer's allocator.
# Usage: tools/tiles_game.sh path/to/vorn
set -uo pipefail
vorn="$(realpath "${1:?path to vorn}")"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -r "$root/samples/tiles" "$work/tiles"
rm -rf "$work/tiles/.vorn" "$work/tiles/vorn.project/logs"
printf 'path = "%s"\n' "$(dirname "$vorn")" >"$work/tiles/vorn.project/vorn.vn"
(cd "$work/tiles" && VORN_MEMORY_TRACK=1 SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy "$vorn" run --quit_after 10) >"$work/out.txt" 2>&1
status=$?
cat "$work/out.txt"
fail() {
  echo "tiles_game: $*"
  exit 1
}
[ "$status" -eq 0 ] || fail "exit status $status"
grep -q "using the null device" "$work/out.txt" || fail "not on the null device"
grep -qx "tiles / ready / 401 tiles" "$work/out.txt" || fail "no ready line with 401 tiles"
grep -qxF "tiles / asset / 3 tiles, grid [16, 16]" "$work/out.txt" || fail "the tiles asset did not load"
[ "$(grep -c "^tiles / tick [0-9]* / 401 tiles / walker at " "$work/out.txt")" -eq 10 ] || fail "not ten tick lines"
grep -qx "tiles / tick 10 / 401 tiles / walker at 10" "$work/out.txt" || fail "the tile did not walk"
grep -qF 'vorn / memory / leaks in `render`' "$work/out.txt" && fail "the renderer's allocator leaked"
echo "tiles_game: ok"
