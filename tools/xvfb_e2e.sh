#!/usr/bin/env bash
# End-to-end run under Xvfb: a copy of samples/hello opens its 960x640 window with the project's
# title, runs frames, takes keyboard and mouse input, shows its clear colour at the window's
# centre (read back with xwd) and exits 0 when asked to close; once through the development
# runtime (`vorn run`) and once through the release runtime (`vorn run --release`).
# Usage: tools/xvfb_e2e.sh path/to/vorn [opengl|vulkan]
# With "vulkan" the copy's render device is Vulkan (Mesa's CPU device unless VK_ICD_FILENAMES
# names another) with the validation layers on, and a validation error or warning line fails.
set -uo pipefail
vorn="$(realpath "${1:?path to vorn}")"
device="${2:-opengl}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
command -v xvfb-run >/dev/null || { echo "xvfb-run missing: skipped"; exit 0; }
command -v xdotool >/dev/null || { echo "xdotool missing: skipped"; exit 0; }
for tool in xwd xwdtopnm pnmtoplainpnm; do
  command -v "$tool" >/dev/null || { echo "$tool missing (tools/debian-packages.txt): skipped"; exit 0; }
done
# The GL driver and D-Bus libraries keep allocations past exit; leaks of our own are the
# suites' business, so a sanitizer build checks memory errors only here.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
# The run leaves the user's home as it found it: no shader cache, preferences in a temporary folder.
export MESA_SHADER_CACHE_DISABLE=true SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
data_home="$(mktemp -d)"
export XDG_DATA_HOME="$data_home"
inner="$(mktemp)"
# A copy of the sample whose vorn.vn points at this executable's folder (the engine's modules).
project="$(mktemp -d)/hello"
cp -r "$root/samples/hello" "$project"
rm -rf "$project/.vorn" "$project/vorn.project/logs"
printf 'path = "%s"\n' "$(dirname "$vorn")" >"$project/vorn.project/vorn.vn"
if [ "$device" = vulkan ]; then
  if [ -z "${VK_ICD_FILENAMES:-}" ]; then
    VK_ICD_FILENAMES="$(ls /usr/share/vulkan/icd.d/lvp_icd.*.json 2>/dev/null | head -n 1)"
    export VK_ICD_FILENAMES
  fi
  sed -i 's/^engine = {$/engine = {\n  render = { device = "vulkan" vulkan = { validation = true } }/' \
    "$project/vorn.project/engine.script.settings.vn"
fi
export VORN_E2E_DEVICE="$device"
cat >"$inner" <<'INNER'
set -u
vorn="$1"; project="$2"; log="$3"; shift 3
(cd "$project" && exec "$vorn" run "$@") >"$log" 2>&1 &
pid=$!
# Waits for a state, bounded only against a real hang: a first start compiles the engine
# module's fonts, which takes minutes under the sanitizers on a loaded machine.
steps=$((300 * 20))
wid=""
for _ in $(seq 1 "$steps"); do
  wid="$(xdotool search --name "^hello v0\\.1 \\| $VORN_E2E_DEVICE\$" 2>/dev/null | head -n1)"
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
# The pixel at the window's centre as "r g b" (0 to 255), from a screenshot of the screen in
# plain-text pixels. The screen, not the window: a window of a 32-bit visual reads back with
# its channels shifted.
centre() {
  xwd -silent -root 2>/dev/null | xwdtopnm 2>/dev/null | pnmtoplainpnm 2>/dev/null |
    awk -v x=$((X + WIDTH / 2)) -v y=$((Y + HEIGHT / 2)) '
    { sub(/#.*/, "") }
    { for (i = 1; i <= NF; i++) {
        n++
        if (n == 2) w = $i; else if (n == 3) h = $i
        else if (n == 4) { max = $i; at = 5 + 3 * (y * w + x) }
        else if (n > 4 && n >= at && n < at + 3) {
          px = px (n > at ? " " : "") int($i * 255 / max + 0.5)
          if (n == at + 2) { print px; exit }
        }
      } }'
}
# The sample clears to (0.2, 0.4, 0.8): 51 102 204 in an 8-bit window, give or take rounding.
# Until its first frame reaches the screen the window shows the black screen behind it: the
# check waits for a pixel that is not black, then that pixel must be the clear colour.
pixel=""
for _ in $(seq 1 "$steps"); do
  pixel="$(centre)"
  [ -n "$pixel" ] && [ "$pixel" != "0 0 0" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
read -r r g b <<<"${pixel:-x x x}"
near() { [ $(($1 - $2)) -ge -2 ] && [ $(($1 - $2)) -le 2 ]; }
if [[ "$r $g $b" =~ ^[0-9]+\ [0-9]+\ [0-9]+$ ]] && near "$r" 51 && near "$g" 102 && near "$b" 204; then
  echo "centre pixel $pixel: the sample's clear colour"
else
  pixel="wrong: ${pixel:-none}"
fi
# SIGTERM becomes the quit event: the window closes and the loop quits with 0.
kill -TERM "$pid"
wait "$pid"
code=$?
case "$pixel" in wrong:*) echo "centre pixel ${pixel#wrong: }, not the clear colour 51 102 204"; exit 12 ;; esac
exit $code
INNER
failed=0
for mode in development release; do
  log="$(mktemp)"
  args=()
  [ "$mode" = release ] && args=(--release)
  echo "--- $mode runtime"
  xvfb-run -a -s "-screen 0 1280x1024x24" bash "$inner" "$vorn" "$project" "$log" "${args[@]}"
  code=$?
  out="$(cat "$log")"
  echo "$out"
  rm -f "$log"
  if [ $code -ne 0 ]; then echo "FAIL ($mode): exit code $code"; failed=1; continue; fi
  grep -q "hello / ready" <<<"$out" || { echo "FAIL ($mode): the game never got ready"; failed=1; continue; }
  grep -Eq "hello / destroy after [1-9][0-9]* ticks" <<<"$out" || { echo "FAIL ($mode): no frames ran"; failed=1; continue; }
  if [ "$device" = vulkan ] && grep -E "\[(ERROR|WARNING): Validation\]" <<<"$out"; then
    echo "FAIL ($mode): a validation line"
    failed=1
    continue
  fi
  if [ "$mode" = release ]; then
    grep -q "vorn / runtime / boot / game ready took" <<<"$out" || { echo "FAIL: not the release runtime"; failed=1; continue; }
  fi
done
rm -f "$inner"
rm -rf "$(dirname "$project")" "$data_home"
[ $failed -eq 0 ] || exit 1
echo "ok"
