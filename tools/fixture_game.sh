# Sourced by the fixture-game checks: `fixture_run SAMPLE VORN TICKS` runs a copy of
# samples/SAMPLE headless on the null device (SDL's dummy video and audio drivers) with
# allocation tracking on for TICKS ticks, prints its output and leaves it in "$out" with the
# exit status in "$status"; `fail MESSAGE` ends the check; `fixture_quiet_materials` fails on a
# material warning of a geometry. The copy's vorn.vn points at the
# executable's folder (the engine's modules); the temporary folder goes at exit.
fixture_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
fixture_work="$(mktemp -d)"
trap 'rm -rf "$fixture_work"' EXIT
fixture_name=""
fixture_run() {
  fixture_name="$1"
  local vorn ticks="$3"
  vorn="$(realpath "$2")"
  cp -r "$fixture_root/samples/$1" "$fixture_work/game"
  rm -rf "$fixture_work/game/.vorn" "$fixture_work/game/vorn.project/logs"
  printf 'path = "%s"\n' "$(dirname "$vorn")" >"$fixture_work/game/vorn.project/vorn.vn"
  (cd "$fixture_work/game" && VORN_MEMORY_TRACK=1 SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy "$vorn" run --quit_after "$ticks") \
    >"$fixture_work/out.txt" 2>&1
  status=$?
  out="$fixture_work/out.txt"
  cat "$out"
}
fail() {
  echo "${fixture_name}: $*"
  exit 1
}
# A plain game's sprites and texts warn of no material their geometry cannot feed.
fixture_quiet_materials() {
  if grep -E "incompatible material|has no buffer, left unbound" "$out"; then
    fail "a material warning"
  fi
}
