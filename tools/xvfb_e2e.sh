#!/usr/bin/env bash
# End-to-end run under Xvfb: a copy of samples/hello opens its 960x640 window with the project's
# title, runs frames, takes keyboard and mouse input, shows its clear colour, the logo at the
# window's centre and its text line in the top-left corner (screenshots read back with xwd), the
# performance overlay in the top-right corner, the debug console opened and closed by alt+grave
# (development runtime only), moves
# the logo right while the right arrow is held, and exits 0 when Escape is pressed; once through
# the development runtime (`vorn run`) and once through the release runtime (`vorn run --release`)
# on the release parcel the build wrote for its own copy of the sample.
# Usage: tools/xvfb_e2e.sh path/to/vorn [opengl|vulkan|dx12]
# With "vulkan" the copy's render device is Vulkan (Mesa's CPU device unless VK_ICD_FILENAMES
# names another) with the validation layers on, and a validation error or warning line fails.
# With "dx12" it is Direct3D 12: on a machine whose only Vulkan device is a CPU one the
# bring-up finds no adapter (its line is checked) and the game runs its frames on the null
# device, so the screenshots are not taken; the window, input, frames and exit code are.
set -uo pipefail
vorn="$(realpath "${1:?path to vorn}")"
device="${2:-opengl}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
xvfb_run="$root/tools/xvfb_run.sh"
command -v Xvfb >/dev/null || { echo "Xvfb missing: skipped"; exit 0; }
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
# The release runtime loads the sample's release parcel, which the build writes with
# `vorn build` (CMake target vorn_hello_release_parcel) into its own copy of the sample.
parcel="$(dirname "$vorn")/samples/hello/parcels/assets.parcel"
[ -f "$parcel" ] || { echo "FAIL: no release parcel at $parcel (build the target vorn_hello_release_parcel)"; exit 1; }
rm -rf "$project/parcels"
mkdir -p "$project/parcels"
cp "$parcel" "$project/parcels/"
if [ "$device" = vulkan ] || [ "$device" = dx12 ]; then
  if [ -z "${VK_ICD_FILENAMES:-}" ]; then
    VK_ICD_FILENAMES="$(ls /usr/share/vulkan/icd.d/lvp_icd.*.json 2>/dev/null | head -n 1)"
    export VK_ICD_FILENAMES
  fi
fi
if [ "$device" = vulkan ]; then
  sed -i 's/^engine = {$/engine = {\n  render = { device = "vulkan" vulkan = { validation = true } }/' \
    "$project/vorn.project/engine.script.settings.vn"
fi
if [ "$device" = dx12 ]; then
  sed -i 's/^engine = {$/engine = {\n  render = { device = "dx12" }/' "$project/vorn.project/engine.script.settings.vn"
fi
export VORN_E2E_DEVICE="$device"
cat >"$inner" <<'INNER'
set -u
vorn="$1"; project="$2"; log="$3"; shift 3
(cd "$project" && exec "$vorn" run "$@") >"$log" 2>&1 &
pid=$!
# Waits for a state, bounded only against a real hang (about 120 s): the engine module's fonts
# come compiled from the build's prebuilt store, so a start takes seconds even under the sanitizers.
steps=$((120 * 20))
wid=""
for _ in $(seq 1 "$steps"); do
  wid="$(xdotool search --name "^hello v0\\.1 \\| $VORN_E2E_DEVICE\$" 2>/dev/null | head -n1)"
  [ -n "$wid" ] && break
  # SDL passed over the X display for a headless driver: the game would run without a window
  # (or has already ended for want of one).
  if grep -qE 'video driver `(offscreen|dummy)`' "$log"; then
    echo "no X display for the game; the display itself: $(xdotool getdisplaygeometry 2>&1)"
    kill "$pid" 2>/dev/null
    wait "$pid"
    exit 14
  fi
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
# Screenshots of the screen (not the window: a window of a 32-bit visual reads back with its
# channels shifted) as plain-text pixels, read by awk: the file's numbers in order are the
# magic, width, height, maximum and then r g b per pixel.
shot() { xwd -silent -root 2>/dev/null | xwdtopnm 2>/dev/null | pnmtoplainpnm 2>/dev/null >"$1"; }
# The pixel at window point (x, y) as "r g b" (0 to 255).
pixel_at() {
  awk -v x=$((X + $2)) -v y=$((Y + $3)) '
    { sub(/#.*/, "") }
    { for (i = 1; i <= NF; i++) {
        n++
        if (n == 2) w = $i; else if (n == 3) h = $i
        else if (n == 4) { max = $i; at = 5 + 3 * (y * w + x) }
        else if (n > 4 && n >= at && n < at + 3) {
          px = px (n > at ? " " : "") int($i * 255 / max + 0.5)
          if (n == at + 2) { print px; exit }
        }
      } }' "$1"
}
# Over the window rectangle (x0, y0)-(x1, y1): how many pixels are near white (the text), and
# the mean x of the pixels that are neither the clear colour nor black (the logo), -1 for none.
region() {
  awk -v ox=$X -v oy=$Y -v x0=$2 -v y0=$3 -v x1=$4 -v y1=$5 '
    function far(a, b) { return a - b > 12 || b - a > 12 }
    { sub(/#.*/, "") }
    { for (i = 1; i <= NF; i++) {
        n++
        if (n == 2) w = $i; else if (n == 4) max = $i
        else if (n > 4) {
          k = (n - 5) % 3; c[k] = int($i * 255 / max + 0.5)
          if (k < 2) continue
          p = (n - 5 - 2) / 3; px = p % w - ox; py = int(p / w) - oy
          if (px < x0 || px >= x1 || py < y0 || py >= y1) continue
          if (c[0] >= 200 && c[1] >= 200 && c[2] >= 200) white++
          if ((far(c[0], 51) || far(c[1], 102) || far(c[2], 204)) && c[0] + c[1] + c[2] > 30) { sum += px; count++ }
        }
      } }
    END { print white + 0, (count ? int(sum / count) : -1) }' "$1"
}
near() { [ $(($1 - $2)) -ge -2 ] && [ $(($1 - $2)) -le 2 ]; }
status=""
# The null device draws nothing: no screenshots.
if [ "$VORN_E2E_DEVICE" != dx12 ]; then
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cx=$((WIDTH / 2)); cy=$((HEIGHT / 2))
# Until its first frame reaches the screen the window shows the black screen behind it: the
# check waits for a window corner in the clear colour (0.2, 0.4, 0.8: 51 102 204 in an 8-bit
# window, give or take rounding), lets a few frames pass, then reads the shot.
status=""
for _ in $(seq 1 "$steps"); do
  shot "$work/first.pnm"
  read -r r g b <<<"$(pixel_at "$work/first.pnm" $((WIDTH - 4)) $((HEIGHT - 4)))"
  [[ "$r $g $b" =~ ^[0-9]+\ [0-9]+\ [0-9]+$ ]] && near "$r" 51 && near "$g" 102 && near "$b" 204 && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
sleep 0.5
shot "$work/first.pnm"
read -r r g b <<<"$(pixel_at "$work/first.pnm" "$cx" "$cy")"
read -r _ logo_x <<<"$(region "$work/first.pnm" 0 $((cy - 8)) "$WIDTH" $((cy + 8)))"
read -r text_white _ <<<"$(region "$work/first.pnm" 0 0 240 48)"
echo "centre pixel $r $g $b, logo band centred at x $logo_x, $text_white text pixels top-left"
clear_centre=false
near "${r:-0}" 51 && near "${g:-0}" 102 && near "${b:-0}" 204 && clear_centre=true
# The logo's pixels at the centre and white text pixels in the top-left corner.
if $clear_centre; then status="the centre shows the clear colour, not the logo"
elif [ "${logo_x:--1}" -lt $((cx - 16)) ] || [ "${logo_x:--1}" -gt $((cx + 16)) ]; then status="the logo is not at the centre"
elif [ "${text_white:-0}" -lt 20 ]; then status="no text pixels in the top-left corner"
fi
# A held right arrow moves the logo right (a fixed speed a second, kept inside the window): the
# key stays down until a shot shows the logo moved, bounded like the waits above: on a loaded
# machine a fixed hold may cover too little game time (or go down and up within one frame).
if [ -z "$status" ]; then
  xdotool keydown --window "$wid" Right
  moved_x=-1
  deadline=$((SECONDS + 120))
  while [ "$SECONDS" -lt "$deadline" ]; do
    sleep 0.1
    shot "$work/moved.pnm"
    read -r _ moved_x <<<"$(region "$work/moved.pnm" 0 $((cy - 8)) "$WIDTH" $((cy + 8)))"
    [ "${moved_x:--1}" -gt $((logo_x + 40)) ] && break
    kill -0 "$pid" 2>/dev/null || break
  done
  xdotool keyup --window "$wid" Right
  echo "after the right arrow the logo band is centred at x $moved_x"
  [ "${moved_x:--1}" -gt $((logo_x + 40)) ] || status="the right arrow did not move the logo right"
fi
# The performance overlay's panel in the top-right corner: 0.1, 0.1, 0.12 at 0.8 over the clear
# colour (31 41 65).
if [ -z "$status" ]; then
  read -r r g b <<<"$(pixel_at "$work/moved.pnm" $((WIDTH - 3)) 11)"
  echo "top-right pixel $r $g $b"
  { near "${r:-0}" 31 && near "${g:-0}" 41 && near "${b:-0}" 65; } || status="the top-right corner does not show the performance overlay"
fi
# The development runtime: alt+grave opens the debug console, whose menu bar (0.109, 0.109,
# 0.156: 28 28 40) covers the window's top row; a second alt+grave closes it again.
if [ -z "$status" ] && [ "${VORN_E2E_CONSOLE:-0}" = 1 ]; then
  for want in "28 28 40" "51 102 204"; do
    # The game reads the chord's state once a frame and switches on the first frame that sees it
    # down after one that saw it up: the keys stay down until a shot shows the switch (a slow
    # build's frame can outlast any fixed press), and a press no frame saw is let go and made
    # again, a few times, bounded.
    read -r wr wg wb <<<"$want"
    for _ in 1 2 3 4 5; do
      xdotool keydown --window "$wid" alt+grave
      switched=""
      for _ in $(seq 1 15); do
        sleep 0.2
        shot "$work/console.pnm"
        read -r r g b <<<"$(pixel_at "$work/console.pnm" "$cx" 0)"
        near "${r:-0}" "$wr" && near "${g:-0}" "$wg" && near "${b:-0}" "$wb" && switched=1 && break
      done
      xdotool keyup --window "$wid" alt+grave
      [ -n "$switched" ] && break
      sleep 0.5
    done
    echo "after alt+grave the top row's middle is $r $g $b (want $want)"
    { near "${r:-0}" "$wr" && near "${g:-0}" "$wg" && near "${b:-0}" "$wb"; } || { status="alt+grave did not switch the console (want $want)"; break; }
  done
fi
fi
# Escape quits the game: the loop ends with 0.
xdotool key --window "$wid" Escape
for _ in $(seq 1 200); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
if kill -0 "$pid" 2>/dev/null; then
  kill -TERM "$pid"
  wait "$pid"
  echo "Escape did not quit"
  exit 13
fi
wait "$pid"
code=$?
[ -n "$status" ] && { echo "$status"; exit 12; }
exit $code
INNER
failed=0
for mode in development release; do
  log="$(mktemp)"
  # The development runtime builds the engine's assets (logo, font, text material); the
  # release runtime loads them from the release parcel.
  args=()
  [ "$mode" = release ] && args=(--release)
  echo "--- $mode runtime"
  console=0
  [ "$mode" = development ] && console=1
  export VORN_E2E_CONSOLE=$console
  bash "$xvfb_run" bash "$inner" "$vorn" "$project" "$log" "${args[@]}"
  code=$?
  # Now and then, with other Xvfb jobs starting beside it, the game's SDL found no X display on
  # a server that accepted other clients (and the game ended for want of a window): that run is
  # shown and made once more.
  if [ $code -eq 14 ]; then
    cat "$log"
    echo "--- $mode runtime, again: the game found no X display"
    bash "$xvfb_run" bash "$inner" "$vorn" "$project" "$log" "${args[@]}"
    code=$?
  fi
  out="$(cat "$log")"
  echo "$out"
  rm -f "$log"
  if [ $code -ne 0 ]; then echo "FAIL ($mode): exit code $code"; failed=1; continue; fi
  grep -q "hello / ready" <<<"$out" || { echo "FAIL ($mode): the game never got ready"; failed=1; continue; }
  grep -Eq "hello / destroy after [1-9][0-9]* ticks" <<<"$out" || { echo "FAIL ($mode): no frames ran"; failed=1; continue; }
  if [ "$device" = dx12 ] && ! grep -q "vorn / render / dx12 / failed to find a D3D12 capable adapter!" <<<"$out"; then
    echo "FAIL ($mode): no adapter line"
    failed=1
    continue
  fi
  if [ "$device" = vulkan ] && grep -E "\[(ERROR|WARNING): Validation\]" <<<"$out"; then
    echo "FAIL ($mode): a validation line"
    failed=1
    continue
  fi
  if [ "$mode" = release ]; then
    grep -q "vorn / runtime / boot / game ready took" <<<"$out" || { echo "FAIL: not the release runtime"; failed=1; continue; }
    grep -q "vorn / runtime / release / loaded parcel \`parcels/assets.parcel\`" <<<"$out" ||
      { echo "FAIL: the release runtime did not load the parcel"; failed=1; continue; }
  fi
done
rm -f "$inner"
rm -rf "$(dirname "$project")" "$data_home"
[ $failed -eq 0 ] || exit 1
echo "ok"
