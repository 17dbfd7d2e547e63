#!/usr/bin/env bash
# `vorn run` of the sample project to its first tick, headless on the null device (dummy video
# and audio drivers), measured from process start to the game's "hello / first tick" line; the
# window is then closed (SIGTERM). Beside it, as the reference of the same run: `vorn` with no
# arguments (start-up, the usage, shutdown). With a baseline executable (an earlier build, in
# the same folder so that it finds the same engine module) both are measured in turns in one
# run, so that the machine's load falls on both alike. The release boot of the same sample
# (`vorn run --release`, no project tooling read) is measured in the same turns.
# Usage: bench/boot_first_tick.sh [path/to/vorn] [runs] [path/to/baseline/vorn]
# (targets on a quiet machine: first tick under 60 ms, the usage run under 40 ms)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
vorn="$(realpath "${1:-$root/build/vorn}")"
runs="${2:-10}"
baseline="${3:+$(realpath "$3")}"
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
project="$work/hello"
cp -r "$root/samples/hello" "$project"
rm -rf "$project/.vorn" "$project/vorn.project/logs"
printf 'path = "%s"\n' "$(dirname "$vorn")" >"$project/vorn.project/vorn.vn"

ms_since() { echo $(( ($(date +%s%N) - $1) / 1000000 )); }

# Prints the milliseconds from start to the first tick of executable $1 (more arguments after
# `run` from $3 on); the engine's own boot-to-ready figure goes to $work/ready$2 (appended).
first_tick_ms() {
  local exe="$1" tag="${2:-}" start line pid found=""
  shift 2 || shift $#
  start=$(date +%s%N)
  coproc RUN { cd "$project" && exec "$exe" run --no-log-file "$@" 2>&1; }
  pid=$RUN_PID
  while IFS= read -r line <&"${RUN[0]}"; do
    if [[ $line =~ took\ ([0-9.]+)s\ to\ ready ]]; then
      awk -v s="${BASH_REMATCH[1]}" 'BEGIN {printf "%d\n", s * 1000}' >>"$work/ready$tag"
    fi
    if [[ $line == *"hello / first tick"* ]]; then
      found=$(ms_since "$start")
      kill -TERM "$pid"
      break
    fi
  done
  cat <&"${RUN[0]}" >/dev/null || true
  wait "$pid" || true
  [ -n "$found" ] || { echo "no first tick (is the development runtime in this build?)" >&2; exit 1; }
  echo "$found"
}

usage_ms() {
  local start
  start=$(date +%s%N)
  (cd "$work" && "$1" >/dev/null 2>&1) || true
  ms_since "$start"
}

stats() { sort -n | awk '{a[NR]=$1} END {printf "min %d ms  median %d ms  max %d ms", a[1], a[int((NR+1)/2)], a[NR]}'; }

first_tick_ms "$vorn" "" >/dev/null  # warm the file cache
first_tick_ms "$vorn" .release --release >/dev/null
[ -z "$baseline" ] || first_tick_ms "$baseline" .base >/dev/null
rm -f "$work/ready" "$work/ready.base" "$work/ready.release"
ticks=(); release_ticks=(); usages=(); base_ticks=(); base_usages=()
for _ in $(seq 1 "$runs"); do
  ticks+=("$(first_tick_ms "$vorn" "")")
  release_ticks+=("$(first_tick_ms "$vorn" .release --release)")
  usages+=("$(usage_ms "$vorn")")
  if [ -n "$baseline" ]; then
    base_ticks+=("$(first_tick_ms "$baseline" .base)")
    base_usages+=("$(usage_ms "$baseline")")
  fi
done
echo "load: $(uptime)"
echo "vorn run to first tick ($runs runs): $(printf '%s\n' "${ticks[@]}" | stats)  (target < 60 ms)"
echo "  of which the engine's own start-up to ready: $(stats <"$work/ready")"
echo "vorn run --release to first tick, in turns with it: $(printf '%s\n' "${release_ticks[@]}" | stats)"
echo "  of which the engine's own start-up to ready: $(stats <"$work/ready.release")"
echo "reference, vorn usage run ($runs runs): $(printf '%s\n' "${usages[@]}" | stats)  (target < 40 ms)"
if [ -n "$baseline" ]; then
  echo "baseline $baseline, in turns with the above:"
  echo "  vorn run to first tick: $(printf '%s\n' "${base_ticks[@]}" | stats)"
  echo "  of which the engine's own start-up to ready: $(stats <"$work/ready.base")"
  echo "  vorn usage run: $(printf '%s\n' "${base_usages[@]}" | stats)"
fi
