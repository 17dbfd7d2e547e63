#!/usr/bin/env bash
# Runs self-test suites under Xvfb with SDL's X11 video driver, so that they get a real
# OpenGL context (Mesa's software OpenGL): tools/xvfb_suite.sh path/to/vorn FILTER
# The self-tests otherwise pick SDL's dummy driver. The GL driver and D-Bus libraries keep
# allocations past exit (from modules unloaded by then, so no suppression can name them):
# a sanitizer build checks memory errors only here, and the suites' headless runs check leaks.
set -uo pipefail
vorn="$(realpath "${1:?path to vorn}")"
filter="${2:?suite filter}"
xvfb_run="$(dirname "$(realpath "${BASH_SOURCE[0]}")")/xvfb_run.sh"
command -v Xvfb >/dev/null || { echo "Xvfb missing"; exit 1; }
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
exec bash "$xvfb_run" env SDL_VIDEODRIVER=x11 "$vorn" --run-tests="$filter"
