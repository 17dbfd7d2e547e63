#!/usr/bin/env bash
# The UI controls fixture game headless on the null device (SDL's dummy video driver): a copy
# of samples/ui_controls builds a window holding a button, a label, a list and a text control
# through the control classes, clicks the button by synthetic presses and, after 10 ticks, logs
# the button's routed events and the window's size. It must exit 0.
# Usage: tools/ui_controls_game.sh path/to/vorn
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/fixture_game.sh"
fixture_run ui_controls "${1:?path to vorn}" 12
fixture_name=ui_controls_game
[ "$status" -eq 0 ] || fail "exit status $status"
grep -q "using the null device" "$out" || fail "not on the null device"
grep -qx "ui_controls / ready / children 4 / items 2 / text name" "$out" || fail "the window was not built"
grep -qx "ui_controls / tick 10 / button press release / window 320 x 240" "$out" || fail "no click or a wrong window size after ten ticks"
grep -qx "ui_controls / destroy after 12 ticks" "$out" || fail "no destroy line"
grep -q "missing bind method\|Could not find foreign method" "$out" && fail "an unbound method"
grep -qF 'vorn / memory / leaks in `render`' "$out" && fail "the renderer's allocator leaked"
echo "ui_controls_game: ok"
