#!/usr/bin/env bash
# The physics drop fixture game headless on the null device (SDL's dummy video driver): a copy
# of samples/physics_drop drops a 2D box and a 3D ball on static ground, each body and collider
# a modifier row the game writes, listens to both bodies' contacts and casts a 2D ray down
# through the box each tick, for 90 ticks of 1/60 s; it must exit 0 with allocation tracking
# on, both first contacts logged against their ground, the ray on the falling box and then on
# the box at rest, and nothing left in the renderer's allocator.
# Usage: tools/physics_game.sh path/to/vorn
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/fixture_game.sh"
fixture_run physics_drop "${1:?path to vorn}" 90
fixture_name=physics_game
[ "$status" -eq 0 ] || fail "exit status $status"
grep -q "using the null device" "$out" || fail "not on the null device"
grep -qx "physics_drop / ready" "$out" || fail "no ready line"
[ "$(grep -c "^physics_drop / tick [0-9]* / ray hit " "$out")" -eq 90 ] || fail "not ninety ray lines"
[ "$(grep -c "^physics_drop / tick [0-9]* / 2D contact [a-z]* with ground2D$" "$out")" -eq 1 ] || fail "no one first 2D contact with the ground"
[ "$(grep -c "^physics_drop / tick [0-9]* / 3D contact begin with ground3D$" "$out")" -eq 1 ] || fail "no one first 3D contact with the ground"
# The box starts 3 up (its top 6.5 below the ray's origin) and comes to rest on the ground's top
# at 0.5 (its top 8.5 below); the library's skin and rest leave a few hundredths either way.
distances="$(sed -nE 's/^physics_drop \/ tick [0-9]+ \/ ray hit box2D at ([0-9.]+)$/\1/p' "$out")"
[ -n "$distances" ] || fail "the ray never hit the box"
awk 'NR == 1 && ($1 < 6.45 || $1 > 6.55) { exit 1 }' <<<"$distances" || fail "the first hit is not the box at its start"
awk '{ last = $1 } END { exit !(last > 8.4 && last < 8.55) }' <<<"$distances" || fail "the box did not come to rest on the ground"
grep -qx "physics_drop / destroy after 90 ticks" "$out" || fail "no destroy line"
grep -qF 'vorn / memory / leaks in `render`' "$out" && fail "the renderer's allocator leaked"
echo "physics_game: ok"
