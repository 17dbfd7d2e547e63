#!/usr/bin/env bash
# The UI types fixture game headless on the null device (SDL's dummy video driver): a copy of
# samples/ui_types builds a UI context whose plain controls take script render and init
# functions, makes one through the control modifier and renders the UI each tick; after 10
# ticks it logs the control count and the render calls. It must exit 0 with two root controls
# (the debug overlay and the counted one), one init and ten renders.
# Usage: tools/ui_game.sh path/to/vorn
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/fixture_game.sh"
fixture_run ui_types "${1:?path to vorn}" 12
fixture_name=ui_game
[ "$status" -eq 0 ] || fail "exit status $status"
grep -q "using the null device" "$out" || fail "not on the null device"
grep -qx "ui_types / ready / controls 2 / inits 1" "$out" || fail "the control was not made with one init"
grep -qx "ui_types / tick 10 / controls 2 / renders 10 / inits 1" "$out" || fail "not ten renders after ten ticks"
grep -qx "ui_types / destroy after 12 ticks" "$out" || fail "no destroy line"
grep -qF 'vorn / memory / leaks in `render`' "$out" && fail "the renderer's allocator leaked"
echo "ui_game: ok"
