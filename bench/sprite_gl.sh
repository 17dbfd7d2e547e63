#!/usr/bin/env bash
# The sprite frame on OpenGL: bench/sprite_gl (N moving 32 x 32 sprites, a text line) under a
# private Xvfb on Mesa's llvmpipe with two raster threads, vsync and multisampling off, every
# process pinned to the same cores; the game logs its mean frame time over 120 ticks after 30
# of warm-up. Rounds run interleaved over the sprite counts (and over a baseline executable,
# when given, in the same turns); each figure is the median of the rounds with its spread
# (lowest to highest). When `love` is on PATH (tools/bench-packages.txt) the same scene written
# for it runs in the same turns as a peer: the same sprites, motion, window, text size, frame
# counts, vsync and multisampling off, and its frame loop without the stock 1 ms sleep.
# Each run also gives its start (launch to the end of the first frame with the sprites, the
# game's second tick), its quit (the game's quit call to the process's end) and its peak
# resident set (GNU time, tools/bench-packages.txt); lines are stamped as they arrive.
# Usage: bench/sprite_gl.sh [path/to/vorn] [rounds] [path/to/baseline/vorn]
# Environment: SPRITE_GL_COUNTS ("1000 10000", spaces or commas), SPRITE_GL_CORES ("2,3"), SPRITE_GL_FRAMES (120);
# SPRITE_GL_DEVICE=vulkan runs vorn on Mesa's CPU Vulkan device (lavapipe) instead;
# SPRITE_GL_SIZE (32) is the sprites' size in points.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
vorn="$(realpath "${1:-$root/build/vorn}")"
rounds="${2:-3}"
baseline="${3:+$(realpath "$3")}"
counts="${SPRITE_GL_COUNTS:-1000 10000}"
counts="${counts//,/ }"
cores="${SPRITE_GL_CORES:-2,3}"
frames="${SPRITE_GL_FRAMES:-120}"
device="${SPRITE_GL_DEVICE:-opengl}"
size="${SPRITE_GL_SIZE:-32}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data" MESA_SHADER_CACHE_DISABLE=true
export LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe LP_NUM_THREADS=2 SDL_AUDIODRIVER=dummy
mkdir -p "$XDG_DATA_HOME"
if [ "$device" = vulkan ] && [ -z "${VK_ICD_FILENAMES:-}" ]; then
  VK_ICD_FILENAMES="$(ls /usr/share/vulkan/icd.d/lvp_icd.*.json 2>/dev/null | head -n 1)"
  [ -n "$VK_ICD_FILENAMES" ] || { echo "sprite_gl: no lavapipe ICD file"; exit 1; }
  export VK_ICD_FILENAMES
fi

# A copy of the project per executable, pointed at that executable's folder.
project_for() {
  local exe="$1" dir="$work/project_$2"
  if [ ! -d "$dir" ]; then
    cp -r "$root/bench/sprite_gl" "$dir"
    rm -rf "$dir/.vorn" "$dir/vorn.project/logs"
    printf 'path = "%s"\n' "$(dirname "$exe")" >"$dir/vorn.project/vorn.vn"
    [ "$device" = opengl ] ||
      sed -i "s/^  render = { /  render = { device = \"$device\" /" "$dir/vorn.project/engine.script.settings.vn"
  fi
  echo "$dir"
}

# The frame time in ms of one run of executable $1 (tag $2) with $3 sprites, or "fail".
# tools/../stamped.sh COMMAND...: the command with every output line stamped by its arrival
# (seconds since the epoch), after a "launch" line stamped just before it starts; with GNU time
# the last line is the peak resident set in KiB ("rss_kb K").
cat >"$work/stamped.sh" <<'SH'
rss=()
[ -x /usr/bin/time ] && rss=(/usr/bin/time -f "rss_kb %M")
bash -c 'echo launch; exec "$@"' stamped "${rss[@]}" "$@" 2>&1 |
  while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done
SH

# The run's figures from its stamped log: "frame start quit rss" (ms, s, s, MiB; "-" for one
# not found), or "fail".
figures() {
  local log="$1" tag="$2" n="$3"
  awk -v tag="$tag" -v n="$n" '
    $2 == "launch" && !launch { launch = $1 }
    index($0, tag " / n " n " / first_frame") && !first { first = $1 }
    index($0, tag " / n " n " / frame_ms ") && !quit { quit = $1; frame = $NF }
    $2 == "rss_kb" { rss = $3 }
    END { if (frame == "") { print "fail"; exit }
      printf "%s %s %s %s\n", frame, first ? sprintf("%.3f", first - launch) : "-", \
        quit ? sprintf("%.3f", $1 - quit) : "-", rss ? sprintf("%.0f", rss / 1024) : "-" }' "$log"
}

vorn_frame() {
  local dir log
  dir="$(project_for "$1" "$2")"
  log="$work/run.log"
  (cd "$dir" && taskset -c "$cores" bash "$root/tools/xvfb_run.sh" env SDL_VIDEODRIVER=x11 \
    bash "$work/stamped.sh" "$1" run --n "$3" --size "$size" --frames "$frames" \
    --no-log-file) >"$log" 2>&1 || true
  local out
  out="$(figures "$log" sprite_gl "$3")"
  [ "$out" != fail ] || tail -n 20 "$log" >&2
  echo "$out"
}

write_love_peer() {
  mkdir -p "$work/love"
  cp "$root/modules/vorn/assets/image/logo.sprite.png" "$work/love/logo.png"
  cat >"$work/love/conf.lua" <<'LUA'
function love.conf(t)
  t.window.width = 1280
  t.window.height = 720
  t.window.vsync = 0
  t.window.msaa = 0
end
LUA
  cat >"$work/love/main.lua" <<'LUA'
local n, size, warmup, frames = 1000, 32, 30, 120
local sprites, image, ticks, measured, fps = {}, nil, 0, 0, 0
local seed = 7
local function random()
  seed = (seed * 1103515245 + 12345) % 2147483648
  return seed / 2147483648
end
function love.load(args)
  for i = 1, #args do
    if args[i] == "--n" then n = tonumber(args[i + 1]) end
    if args[i] == "--frames" then frames = tonumber(args[i + 1]) end
    if args[i] == "--size" then size = tonumber(args[i + 1]) end
  end
  image = love.graphics.newImage("logo.png")
  -- The fps line at vorn's text size.
  love.graphics.setNewFont(24)
  for i = 1, n do
    sprites[i] = { x = random() * 1280, y = random() * 720, vx = random() * 400 - 200, vy = random() * 400 - 200 }
  end
end
function love.update(delta)
  ticks = ticks + 1
  if ticks == 2 then
    print(string.format("love / n %d / first_frame", n))
    io.stdout:flush()
  end
  if ticks > warmup then
    measured = measured + delta
    if ticks - warmup == frames then
      print(string.format("love / n %d / frame_ms %f", n, measured * 1000 / frames))
      io.stdout:flush()
      love.event.quit()
    end
  end
  if delta > 0 then fps = math.floor(1 / delta + 0.5) end
  local dt, h = math.min(delta, 0.05), size / 2
  for i = 1, n do
    local s = sprites[i]
    local x, y, vy = s.x + s.vx * dt, s.y + s.vy * dt, s.vy - 480 * dt
    if x < h or x > 1280 - h then
      s.vx = -s.vx
      x = math.max(h, math.min(1280 - h, x))
    end
    if y < h then
      vy, y = -vy, h
    elseif y > 720 - h then
      vy, y = 0, 720 - h
    end
    s.x, s.y, s.vy = x, y, vy
  end
end
function love.draw()
  local sx, sy = size / image:getWidth(), size / image:getHeight()
  for i = 1, n do
    local s = sprites[i]
    love.graphics.draw(image, s.x, 720 - s.y, 0, sx, sy, image:getWidth() / 2, image:getHeight() / 2)
  end
  love.graphics.print("sprites " .. n .. "   fps " .. fps, 16, 16)
end
-- The stock frame loop without its 1 ms sleep a frame: vorn's measured frame has no pacing
-- sleep either (frame_time_goal, background_sleep).
function love.run()
  love.load(love.arg.parseGameArguments(arg), arg)
  love.timer.step()
  return function()
    love.event.pump()
    for name, a, b, c, d, e, f in love.event.poll() do
      if name == "quit" then return a or 0 end
      love.handlers[name](a, b, c, d, e, f)
    end
    love.update(love.timer.step())
    love.graphics.origin()
    love.graphics.clear(love.graphics.getBackgroundColor())
    love.draw()
    love.graphics.present()
  end
end
LUA
}

love_frame() {
  local log="$work/love.log"
  (cd "$work/love" && taskset -c "$cores" bash "$root/tools/xvfb_run.sh" \
    bash "$work/stamped.sh" love . --n "$1" --size "$size" --frames "$frames") \
    >"$log" 2>&1 || true
  figures "$log" love "$1"
}

have_love=0
if command -v love >/dev/null; then
  have_love=1
  write_love_peer
fi

# Median and spread of the numbers on stdin, one a line, in the format $1 ("%.1f") and unit $2.
summary() {
  sort -g | awk -v f="$1" -v u="$2" '{ v[NR] = $1 } END { if (NR == 0) { print "no runs"; exit }
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf f " " u " (" f " to " f ", %d runs)", m, v[1], v[NR], NR }'
}

for round in $(seq 1 "$rounds"); do
  for n in $counts; do
    echo "vorn $n $(vorn_frame "$vorn" new "$n")" >>"$work/results"
    [ -z "$baseline" ] || echo "baseline $n $(vorn_frame "$baseline" base "$n")" >>"$work/results"
    [ "$have_love" = 0 ] || echo "love $n $(love_frame "$n")" >>"$work/results"
  done
done
# Each result line: who, N, frame ms, start s, quit s, peak MiB.
for n in $counts; do
  for who in vorn baseline love; do
    grep -q "^$who $n " "$work/results" || continue
    failed="$(grep -c "^$who $n fail" "$work/results" || true)"
    ok="$(grep "^$who $n " "$work/results" | grep -v ' fail$' || true)"
    line="$(awk '{ print $3 }' <<<"$ok" | summary %.1f ms)"
    for col in "4 start %.2f s" "5 quit %.2f s" "6 peak %.0f MiB"; do
      set -- $col
      values="$(awk -v c="$1" '$c != "-" { print $c }' <<<"$ok")"
      [ -z "$values" ] || line="$line, $2 $(summary "$3" "$4" <<<"$values")"
    done
    echo "N = $n  $who: $line${failed:+$([ "$failed" -gt 0 ] && echo ", $failed failed")}"
  done
done
[ "$have_love" = 1 ] || echo "(love is not installed: no peer figure)"
