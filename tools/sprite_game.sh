#!/usr/bin/env bash
# The sprite frames fixture game headless on the null device (SDL's dummy video driver): a copy
# of samples/sprite_frames gives an entity a sprite and plays a grid frames clip on it (4 x 2
# cells), logging the sprite's uv each tick for 20 ticks; it must exit 0 with allocation
# tracking on, every uv a cell of the grid, the clip past its first frame, nothing left in
# the renderer's allocator and no material warning.
# Usage: tools/sprite_game.sh path/to/vorn
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/fixture_game.sh"
fixture_run sprite_frames "${1:?path to vorn}" 20
fixture_name=sprite_game
[ "$status" -eq 0 ] || fail "exit status $status"
grep -q "using the null device" "$out" || fail "not on the null device"
grep -qx "sprite_frames / ready / playing true" "$out" || fail "the clip did not start"
uvs="$(grep "^sprite_frames / tick [0-9]* / uv " "$out" | sed -E 's/.* \/ uv //')"
[ "$(grep -c . <<<"$uvs")" -eq 20 ] || fail "not twenty tick lines"
# Every uv is one cell of the 4 x 2 grid: [col / 4, row / 2, (col + 1) / 4, (row + 1) / 2].
cells="[0, 0, 0.25, 0.5] [0.25, 0, 0.5, 0.5] [0.5, 0, 0.75, 0.5] [0.75, 0, 1, 0.5] [0, 0.5, 0.25, 1] [0.25, 0.5, 0.5, 1] [0.5, 0.5, 0.75, 1] [0.75, 0.5, 1, 1]"
while IFS= read -r uv; do
  grep -qF -- "$uv" <<<"$cells" || fail "uv $uv is no cell of the grid"
done <<<"$uvs"
[ "$(sort -u <<<"$uvs" | grep -c .)" -ge 2 ] || fail "the clip never left its first frame"
# World time moves 0.05 s a tick: tick 5 (0.25 s) shows frame 3 and tick 15 (0.75 s) frame 8.
grep -qxF "sprite_frames / tick 5 / uv [0.5, 0, 0.75, 0.5]" "$out" || fail "tick 5 is not frame 3"
grep -qxF "sprite_frames / tick 15 / uv [0.75, 0.5, 1, 1]" "$out" || fail "tick 15 is not frame 8"
grep -qx "sprite_frames / destroy after 20 ticks" "$out" || fail "no destroy line"
grep -qF 'vorn / memory / leaks in `render`' "$out" && fail "the renderer's allocator leaked"
fixture_quiet_materials
echo "sprite_game: ok"
