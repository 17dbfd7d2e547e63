#!/usr/bin/env bash
# End-to-end run under Xvfb: `vorn run` in a copy of samples/hello opens its 960x640 window
# with the project's title, runs frames, takes keyboard and mouse input, and exits 0 when asked
# to close.
# Usage: tools/xvfb_e2e.sh path/to/vorn
set -uo pipefail
vorn="$(realpath "${1:?path to vorn}")"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
command -v xvfb-run >/dev/null || { echo "xvfb-run missing: skipped"; exit 0; }
command -v xdotool >/dev/null || { echo "xdotool missing: skipped"; exit 0; }
# The GL driver and D-Bus libraries keep allocations past exit; leaks of our own are the
# suites' business, so a sanitizer build checks memory errors only here.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
# The run leaves the user's home as it found it: no shader cache, preferences in a temporary folder.
export MESA_SHADER_CACHE_DISABLE=true SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
data_home="$(mktemp -d)"
export XDG_DATA_HOME="$data_home"
log="$(mktemp)"
inner="$(mktemp)"
# A copy of the sample whose vorn.vn points at this executable's folder (the engine's modules).
project="$(mktemp -d)/hello"
cp -r "$root/samples/hello" "$project"
rm -rf "$project/.vorn" "$project/vorn.project/logs"
printf 'path = "%s"\n' "$(dirname "$vorn")" >"$project/vorn.project/vorn.vn"
cat >"$inner" <<'INNER'
set -u
vorn="$1"; project="$2"; log="$3"
(cd "$project" && exec "$vorn" run) >"$log" 2>&1 &
pid=$!
# Waits for a state, bounded only against a real hang: a first start compiles the engine
# module's fonts, which takes minutes under the sanitizers on a loaded machine.
steps=$((300 * 20))
wid=""
for _ in $(seq 1 "$steps"); do
  wid="$(xdotool search --name '^hello v0\.1 \| opengl$' 2>/dev/null | head -n1)"
  [ -n "$wid" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
[ -n "$wid" ] || { echo "no window"; kill "$pid"; wait "$pid"; exit 10; }
for _ in $(seq 1 "$steps"); do
  grep -q "to ready" "$log" && break
  sleep 0.05
done
eval "$(xdotool getwindowgeometry --shell "$wid")"
echo "window ${WIDTH}x${HEIGHT}"
[ "$WIDTH" = 960 ] && [ "$HEIGHT" = 640 ] || { echo "wrong size"; kill "$pid"; wait "$pid"; exit 11; }
xdotool mousemove --window "$wid" 100 100 click 1 key --window "$wid" a
for _ in $(seq 1 "$steps"); do
  grep -q "hello / first tick" "$log" && break
  sleep 0.05
done
# SIGTERM becomes the quit event: the window closes and the loop quits with 0.
kill -TERM "$pid"
wait "$pid"
exit $?
INNER
xvfb-run -a -s "-screen 0 1280x1024x24" bash "$inner" "$vorn" "$project" "$log"
code=$?
out="$(cat "$log")"
echo "$out"
rm -f "$inner" "$log"
rm -rf "$(dirname "$project")" "$data_home"
if [ $code -ne 0 ]; then echo "FAIL: exit code $code"; exit 1; fi
grep -q "hello / ready" <<<"$out" || { echo "FAIL: the game never got ready"; exit 1; }
grep -Eq "hello / destroy after [1-9][0-9]* ticks" <<<"$out" || { echo "FAIL: no frames ran"; exit 1; }
echo "ok"
