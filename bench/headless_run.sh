#!/usr/bin/env bash
# A headless `vorn run` of the sample project for 120 ticks: the process's CPU time beside its
# wall time. Without a display SDL's offscreen driver presents nowhere, so vsync cannot pace
# the loop and the frame time paces it instead: the CPU time should stay a small part of the
# wall time. Runs once with the offscreen driver (no display, as a newcomer meets it) and once
# with the dummy video driver (the null device).
# Usage: bench/headless_run.sh [path/to/vorn] [ticks]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
vorn="$(realpath "${1:-$root/build/vorn}")"
ticks="${2:-120}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
project="$work/hello"
cp -r "$root/samples/hello" "$project"
rm -rf "$project/.vorn" "$project/vorn.project/logs"
printf 'path = "%s"\n' "$(dirname "$vorn")" >"$project/vorn.project/vorn.vn"
export MESA_SHADER_CACHE_DISABLE=true XDG_DATA_HOME="$work/data"
for driver in offscreen dummy; do
  times="$( { cd "$project" && env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=$driver SDL_AUDIODRIVER=dummy \
    /usr/bin/time -f '%e %U %S' "$vorn" run --quit_after "$ticks" --no-log-file >/dev/null 2>"$work/err"; } ; tail -n1 "$work/err")"
  read -r wall user sys <<<"$times"
  echo "$driver: $ticks ticks, wall ${wall} s, cpu $(echo "$user + $sys" | bc) s"
done
