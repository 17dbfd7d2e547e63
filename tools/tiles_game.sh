#!/usr/bin/env bash
# The tiles fixture game headless on the null device (SDL's dummy video driver): a copy of
# samples/tiles builds its 20 x 20 tilemap and loads its tiles asset (through the asset build's
# row compilers), moves a tile each tick for ten ticks and logs the tile count each tick; it
# must exit 0 with every line in place, allocation tracking on and nothing left in the
# renderer's allocator.
# Usage: tools/tiles_game.sh path/to/vorn
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/fixture_game.sh"
fixture_run tiles "${1:?path to vorn}" 10
fixture_name=tiles_game
[ "$status" -eq 0 ] || fail "exit status $status"
grep -q "using the null device" "$out" || fail "not on the null device"
grep -qx "tiles / ready / 401 tiles" "$out" || fail "no ready line with 401 tiles"
grep -qxF "tiles / asset / 3 tiles, grid [16, 16]" "$out" || fail "the tiles asset did not load"
[ "$(grep -c "^tiles / tick [0-9]* / 401 tiles / walker at " "$out")" -eq 10 ] || fail "not ten tick lines"
grep -qx "tiles / tick 10 / 401 tiles / walker at 10" "$out" || fail "the tile did not walk"
grep -qF 'vorn / memory / leaks in `render`' "$out" && fail "the renderer's allocator leaked"
echo "tiles_game: ok"
