#!/usr/bin/env bash
# Runs the renderer's self-test suite "render" one of three ways and fails on anything that
# would let a missing renderer, device or asset pass as silence, and on a SKIP whose reason the
# mode does not accept (accepted_skips below):
#   tools/render_suite.sh none path/to/vorn            no project: no renderer, every case is
#                                                       listed and reports nothing but the imgui
#                                                       case's input group
#   tools/render_suite.sh null path/to/vorn PROJECT    SDL's dummy video driver (the null device):
#                                                       the cases that hold there, one run each
#   tools/render_suite.sh gl path/to/vorn PROJECT      Mesa's OpenGL under Xvfb: every case
#   tools/render_suite.sh vulkan path/to/vorn PROJECT  Mesa's CPU Vulkan device under Xvfb, validation
#                                                       on: every case of "render", "render.sprite"
#                                                       and the gl run's sprite, line, draw and
#                                                       instancing suites, no validation line
# The null and gl runs also run "render.engine" (the engine module's formats and bases), whose
# start must log no error line, and the suite "pack" (block records in images, the atlas packer);
# the null run also "world.mesh" (its auto grid drawing) and "world.mesh.lod" (mesh levels of
# detail on the test basis, with workers) and
# "script.sprite" (the Sprite class on a sprite-basis material) and "plugin.sprite" (the plugin
# sprite table on the same) and the image draws of the plugin UI table ("plugin.tables", case
# "world_ui images: ...", on the UI's pooled materials) and "ui-palette" (the engine's palettes, UI styles and theme) and
# the debug panel host's case "host input and fonts" and the performance overlay's "overlay drawn" and the image inspector's suite
# "debugvis.inspect" (previews and windows on the inspect bases) and the UI panel's case
# "ui: masks on the renderer" of "debugvis.world" (a mask page through the preview) (the
# overlay's geometry leaves the overlay set in the frame the console closes); both runs also the sprite
# modifier's cases "modifier.sprite_*" of the "world" suite (they skip for the null device);
# the gl run also "render.draw.line" (a draw context's line drawn with the line basis),
# "render.sprite" (a quad drawn with the sprite basis), "vfx.render" (the particle renderers),
# "world.sprite" (the sprite system on real buffers), "instancing" (its "gpu" case) and
# "draw" (a draw context's commits read back; the null run checks that its cases skip for the
# device) and "plugin.draw.gl" (a plugin's quad through the draw table, read back) and
# "script.render.window" (the window and display queries against SDL's answers for the window)
# and the "debug views" case of "world.ui.draw" (the UI overlay beside the pointer in the window).
set -uo pipefail
mode="${1:?none, null, gl or vulkan}"
vorn="$(realpath "${2:?path to vorn}")"
project="${3:-}"
xvfb_run="$(dirname "$(realpath "${BASH_SOURCE[0]}")")/xvfb_run.sh"
work="$(mktemp -d)"
out="$work/out.txt"
trap 'rm -rf "$work"' EXIT
# The user's preferences (the Vulkan pipeline cache among them) go under the temporary folder.
export XDG_DATA_HOME="$work/data"
mkdir -p "$XDG_DATA_HOME"

fail() {
  echo "render_suite: $*"
  exit 1
}

# A missing tests library, basis or material, or a built-in shader library the renderer's
# constant rings cannot find, must never pass as silence.
no_asset_lines() {
  if grep -E "not loaded, skipping|tests library not found|failed to find library requested|not found in tests.fx" "$out"; then
    fail "an asset the suite needs is missing"
  fi
}

# The engine's own assets build and load without an error line.
no_error_lines() {
  if grep -iE "error" "$out"; then
    fail "an error line"
  fi
}

# The skip reasons each mode accepts, one a line: a check the device of that mode cannot carry
# out reports SKIP with one of these reasons, and any other SKIP fails the run. Cases that
# need a new reason add a row here.
# "vfx.render" / "without a renderer" runs in the suites' run without a project.
declare -A accepted_skips=(
  [null]="device is none
a renderer is running (the case needs a run without a project)"
  [gl]="device does not support async_render_state
a renderer is running (the case needs a run without a project)
the fixture basis links on the null device only"
  [vulkan]="the idle build finished before the submit
the device releases a destroyed image after the frame: it is still valid here
the fixture basis links on the null device only"
)

# Fails on a SKIP line whose reason (the text after "[file line N]  ") the mode does not accept.
skips_accepted() {
  local reason
  while IFS= read -r reason; do
    [ -n "$reason" ] && grep -qxF -- "$reason" <<<"${accepted_skips[$mode]}" ||
      fail "a check was skipped: ${reason:-(no reason)}"
  done < <(grep " / SKIP " "$out" | sed -E 's/.* \/ SKIP .*\[[^]]* line [0-9]+\]( +|$)//')
}

# One run: a zero exit, no FAIL line, no SKIP the mode does not accept, at least one check and
# nothing left in the renderer's allocator at shutdown.
checked_run() {
  local status=$1
  cat "$out"
  [ "$status" -eq 0 ] || fail "exit status $status"
  grep -qF 'vorn / memory / leaks in `render`' "$out" && fail "the renderer's allocator leaked"
  grep -q " / FAIL " "$out" && fail "a check failed"
  skips_accepted
  grep -qE "\(0 total\)" "$out" && fail "no check ran"
  no_asset_lines
}

# The project runs from a copy in the temporary folder (its asset build and logs land there),
# finding the engine's modules beside the executable.
if [ -n "$project" ]; then
  cp -r "$(realpath "$project")" "$work/project" || fail "cannot copy $project"
  rm -rf "$work/project/.vorn" "$work/project/vorn.project/logs"
  printf 'path = "%s"\n' "$(dirname "$vorn")" >"$work/project/vorn.project/vorn.vn"
  project="$work/project"
fi

case "$mode" in
  none)
    "$vorn" --run-tests=render >"$out" 2>&1
    status=$?
    cat "$out"
    [ "$status" -eq 0 ] || fail "exit status $status"
    grep -q -- "---- render / " "$out" || fail "no case of the suite was listed"
    # Only the imgui case's input group checks without a renderer (it needs none).
    grep -E " render / (PASS|FAIL|SKIP) " "$out" | grep -vqE " render / PASS  imgui/(input|text runs|log highlight)/" &&
      fail "a case checked something without a renderer"
    grep -qE "summary: [0-9]+ passed, 0 failed, 0 skipped" "$out" || fail "the run was not clean"
    ;;
  null)
    [ -n "$project" ] || fail "no project"
    # The dummy video driver: start-up makes the null device. The built-in library's layout
    # holds on any device that loaded it; the compute case needs the project's tests library
    # before it skips for the device; the cull cases skip only what reads vertices back.
    for filter in "render-builtin?constants?layout" "render-depth?stencil" "render-backend?identity" \
      "render-instance?writer" "render-material?arrays" "render-material?batch" "render-material?rebase" "render-material?switch" "render-basis?reload" \
      "render-color?targets" \
      "render-pso?topology" "render-text?layout" "render-text?style?row" "render-frustum?cull" \
      "render-frustum?cull?bvh" "render-bvh?local?transform" "render-geometry?bounds" "render-render?set" "render-compute" "pack" "world.vfx" "vfx" "vfx.render" "world.sprite" "script.sprite" "plugin.sprite" "plugin.tables-world_ui?images:*" "world-modifier.sprite_*" \
      "draw" "render-imgui" "render-imgui?plot?demo" "render-imgui?inspect?window" "render-debug?window" "debugvis.inspect" "render-geometry?buffers" "render-font?face" "render-scissor" "render-layer?gather" "sort" "world.mesh" "world.mesh.lod" \
      "debugvis.console-host?input?and?fonts" "debugvis.console-overlay?drawn" "debugvis.world-ui:?masks?on?the?renderer"; do
      SDL_VIDEODRIVER=dummy "$vorn" run "$project" --run-tests="$filter" >"$out" 2>&1
      checked_run $?
    done
    SDL_VIDEODRIVER=dummy "$vorn" run "$project" --run-tests=render.engine >"$out" 2>&1
    checked_run $?
    no_error_lines
    # UI contexts on the project's renderer: the read-back case skips for the device.
    SDL_VIDEODRIVER=dummy "$vorn" run "$project" --run-tests=world.ui.render >"$out" 2>&1
    checked_run $?
    # The engine's palettes, default text style, UI styles and theme, as the project loaded them.
    SDL_VIDEODRIVER=dummy "$vorn" run "$project" --run-tests=ui-palette >"$out" 2>&1
    checked_run $?
    ;;
  gl)
    [ -n "$project" ] || fail "no project"
    command -v Xvfb >/dev/null || fail "Xvfb missing"
    # The GL driver keeps allocations past exit (see tools/xvfb_suite.sh).
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
    bash "$xvfb_run" env SDL_VIDEODRIVER=x11 "$vorn" run "$project" --run-tests=render \
      >"$out" 2>&1
    checked_run $?
    # The indirect geometry checks draw with the tests library's compute-written streams; the
    # imgui case's draw group finds its orientation with the library's probe.
    # OpenGL builds every basis inline: the queued halves of the basis cases skip, naming why.
    for check in basis_async/queued_define basis_wait/mode2; do
      grep -qE " render / SKIP  $check  .*  device does not support async_render_state\$" "$out" ||
        fail "no skip of $check for async_render_state"
    done
    for check in indirect/geometry_set indirect/geometry_rejects_plain indirect/geometry_clear \
      "imgui/draw/indices past 64k vertices are rebased" "imgui/pool/destroy removes the geometry from the set" \
      "imgui/inspect/a depth array reads back each layer" \
      "imgui/inspect/both read paths give the texels of an rgba32Float target" \
      "imgui/inspect/an rgba32Float target is copied without a draw" \
      "imgui/inspect/both read paths give the texels of an rgba8 target" \
      "imgui/capture/immediate queues join the frame before the main queue" \
      "imgui/inspect window/texels land in their places, red top row, blue bottom row" \
      "debug window/the image detail's preview shows the target's clear colour" \
      "font pages/each strip samples its own element" "font pages/only the first page set: it still draws"; do
      grep -q " render / PASS  $check\$" "$out" || fail "no passed check $check"
    done
    # Instance rows reach the shaders through the groups' storage buffers.
    bash "$xvfb_run" env SDL_VIDEODRIVER=x11 "$vorn" run "$project" --run-tests=instancing \
      >"$out" 2>&1
    checked_run $?
    grep -q " instancing / PASS  gpu/group flush spans read back at their offsets\$" "$out" ||
      fail "no passed check gpu/group flush spans read back at their offsets"
    bash "$xvfb_run" env SDL_VIDEODRIVER=x11 "$vorn" run "$project" --run-tests=pack \
      >"$out" 2>&1
    checked_run $?
    bash "$xvfb_run" env SDL_VIDEODRIVER=x11 "$vorn" run "$project" --run-tests=render.engine \
      >"$out" 2>&1
    checked_run $?
    no_error_lines
    # A quad drawn with the sprite basis and its additive alt, read back.
    bash "$xvfb_run" env SDL_VIDEODRIVER=x11 "$vorn" run "$project" --run-tests=render.sprite \
      >"$out" 2>&1
    checked_run $?
    # Sprite records, layout, own buffers read back, shapes, slices and shared materials.
    bash "$xvfb_run" env SDL_VIDEODRIVER=x11 "$vorn" run "$project" --run-tests=world.sprite \
      >"$out" 2>&1
    checked_run $?
    # The sprite modifier's cases of the "world" suite: sizes, block changes and blends.
    bash "$xvfb_run" env SDL_VIDEODRIVER=x11 "$vorn" run "$project" \
      --run-tests="world-modifier.sprite_*" >"$out" 2>&1
    checked_run $?
    # Particle renderers: sprite instances with the logo image, shapes and paths.
    bash "$xvfb_run" env SDL_VIDEODRIVER=x11 "$vorn" run "$project" --run-tests=vfx.render \
      >"$out" 2>&1
    checked_run $?
    # A draw context's line through the line basis, read back.
    bash "$xvfb_run" env SDL_VIDEODRIVER=x11 "$vorn" run "$project" \
      --run-tests=render.draw.line >"$out" 2>&1
    checked_run $?
    # A draw context's commits ordered by a z-sorted layer, vertices read back.
    bash "$xvfb_run" env SDL_VIDEODRIVER=x11 "$vorn" run "$project" --run-tests=draw \
      >"$out" 2>&1
    checked_run $?
    for check in "order/automatic/shapes, images and text sort by z through the layer" \
      "image_detailed/zero radius draws the same quad as image"; do
      grep -qF " draw / PASS  $check" "$out" || fail "no passed check $check"
    done
    # A plugin's quad through the draw table, its target read back.
    bash "$xvfb_run" env SDL_VIDEODRIVER=x11 "$vorn" run "$project" --run-tests=plugin.draw.gl \
      >"$out" 2>&1
    checked_run $?
    grep -qF " plugin.draw.gl / PASS  red at 2,3" "$out" || fail "no passed check of the plugin's draw"
    # The window and display queries of the script bindings against what SDL reports for the
    # project's window.
    bash "$xvfb_run" env SDL_VIDEODRIVER=x11 "$vorn" run "$project" --run-tests=script.render.window \
      >"$out" 2>&1
    checked_run $?
    grep -qF " script.render.window / PASS  size, pixels, ratio and DPI as SDL reports them" "$out" ||
      fail "no passed check of the window queries"
    # The UI's debug overlay beside the pointer, turned where the window's edges are near.
    bash "$xvfb_run" env SDL_VIDEODRIVER=x11 "$vorn" run "$project" --run-tests="world.ui.draw-debug?views" \
      >"$out" 2>&1
    checked_run $?
    grep -qF " world.ui.draw / PASS  near the right edge it ends at the pointer" "$out" ||
      fail "no passed check of the overlay beside the pointer"
    # A mode-1 UI with a button and a clipped child, its target read back.
    bash "$xvfb_run" env SDL_VIDEODRIVER=x11 "$vorn" run "$project" --run-tests=world.ui.render \
      >"$out" 2>&1
    checked_run $?
    grep -qF " world.ui.render / PASS  the child past its clipping parent is cut away" "$out" ||
      fail "no passed check of the UI clip mask"
    ;;
  vulkan)
    [ -n "$project" ] || fail "no project"
    command -v Xvfb >/dev/null || fail "Xvfb missing"
    # Mesa's CPU device, with the validation layers on; the device setting goes into the copy.
    if [ -z "${VK_ICD_FILENAMES:-}" ]; then
      VK_ICD_FILENAMES="$(ls /usr/share/vulkan/icd.d/lvp_icd.*.json 2>/dev/null | head -n 1)"
      [ -n "$VK_ICD_FILENAMES" ] || fail "no lavapipe ICD file"
      export VK_ICD_FILENAMES
    fi
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
    settings="$project/vorn.project/engine.script.settings.vn"
    grep -q "^engine = {" "$settings" || fail "no engine section in $settings"
    sed -i 's/^engine = {$/engine = {\n  render = { device = "vulkan" vulkan = { validation = true } }/' "$settings"
    # One suite filter on the device; any error or warning of the validation layers fails
    # (their performance notes do not).
    vulkan_suite() {
      bash "$xvfb_run" env SDL_VIDEODRIVER=x11 "$vorn" run "$project" --run-tests="$1" >"$out" 2>&1
      checked_run $?
      if grep -E "\[(ERROR|WARNING): Validation\]" "$out"; then
        fail "a validation line in $1"
      fi
    }
    vulkan_suite render
    grep -qF "vorn / render / vulkan / validation enabled? true" "$out" || fail "the Vulkan device did not start"
    grep -q " render / PASS  indirect/count\$" "$out" || fail "no passed check indirect/count"
    grep -qF " render / PASS  debug window/the image detail's preview shows the target's clear colour" "$out" ||
      fail "no passed check of the debug window's preview"
    # Render states build on workers here: the queued halves of the basis cases run.
    for check in basis_async/queued_define_becomes_ready basis_wait/mode2_waits_for_the_basis_a_geometry_draws_with \
      "font pages/each strip samples its own element" "font pages/only the first page set: it still draws"; do
      grep -q " render / PASS  $check\$" "$out" || fail "no passed check $check"
    done
    # The sprite basis and its alts drawn into an rgba8 target, the effects read back.
    vulkan_suite render.sprite
    grep -qF " render.sprite / PASS  effects/the outline rings the block outside its alpha edge" "$out" ||
      fail "no passed check of the sprite effects"
    # The other render suites of the gl run that pass on this device (docs/vulkan.md lists those
    # that do not yet).
    for filter in world.sprite "world-modifier.sprite_*" render.draw.line draw instancing; do
      vulkan_suite "$filter"
    done
    ;;
  *)
    fail "unknown mode $mode"
    ;;
esac
echo "render_suite: $mode ok"
