#!/usr/bin/env bash
# Runs self-test suites under Xvfb with SDL's X11 video driver, so that they get a real
# OpenGL context (Mesa's software OpenGL): tools/xvfb_suite.sh path/to/vorn FILTER
# The self-tests otherwise pick SDL's dummy driver. The GL driver and D-Bus libraries keep
# allocations past exit (from modules unloaded by then, so no suppression can name them):
# a sanitizer build checks memory errors only here, and the suites' headless runs check leaks.
set -uo pipefail
vorn="$(realpath "${1:?path to vorn}")"
filter="${2:?suite filter}"
command -v xvfb-run >/dev/null || { echo "xvfb-run missing"; exit 1; }
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
exec xvfb-run -a -s "-screen 0 1280x1024x24" env SDL_VIDEODRIVER=x11 "$vorn" --run-tests="$filter"
