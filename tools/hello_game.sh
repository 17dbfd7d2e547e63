#!/usr/bin/env bash
# The sample game headless on the null device (SDL's dummy video driver): a copy of
# samples/hello, its logo sprite and its text line, runs 10 ticks with allocation tracking on;
# it must exit 0 after its ready and destroy lines and print no warning of a material that
# its geometry cannot feed (the sprite's and the text's buffers are attached after their
# materials, and the null device makes none).
# Usage: tools/hello_game.sh path/to/vorn
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/fixture_game.sh"
fixture_run hello "${1:?path to vorn}" 10
fixture_name=hello_game
[ "$status" -eq 0 ] || fail "exit status $status"
grep -q "using the null device" "$out" || fail "not on the null device"
grep -q "^hello / ready" "$out" || fail "no ready line"
grep -q "^hello / destroy after 10 ticks" "$out" || fail "no destroy line"
fixture_quiet_materials
echo "hello_game: ok"
