#!/usr/bin/env bash
# Runs the Direct3D 12 suites ("render.dx12*") on Mesa's CPU Vulkan device with the Vulkan
# validation layers under vkd3d, their synchronisation checks on (a hazard between commands of
# one list: a missing barrier), and fails on any validation error line but those vkd3d itself
# or a case's own purpose makes (allowed_ids below, each with its reason), on a FAIL, on a SKIP
# but the window case's (it needs a display), or when no allowed line shows the layers ran.
#   tools/dx12_layers.sh path/to/vorn
set -uo pipefail
vorn="$(realpath "${1:?path to vorn}")"
work="$(mktemp -d)"
out="$work/out.txt"
trap 'rm -rf "$work"' EXIT

fail() {
  echo "dx12_layers: $*"
  exit 1
}

# The lines the suites make on purpose or that vkd3d makes itself, by message id:
# - UNASSIGNED-CoreValidation-DrawState-InvalidRenderpass, VUID-VkImageMemoryBarrier-oldLayout-01197:
#   vkd3d keys its render pass's depth layout by the pipeline's depth writes (read-only when the
#   state writes no depth) while a depth target in the depth-write state is in the attachment
#   layout, so a pass drawn without depth writes begins in, and leaves, the other layout.
# - UNASSIGNED-CoreValidation-DrawState-InvalidImageLayout: an image resting in the common state
#   is read by a pixel stage through implicit promotion; vkd3d keeps it in the general layout and
#   writes its view for the read-only layout.
# - VUID-VkImageCreateInfo-samples-02258: the cases make 2-sample images (the fewest that
#   multisample), which the CPU device lacks; vkd3d creates them without checking.
# - UNASSIGNED-CoreValidation-Shader-InputNotProduced: a case draws a state without vertex
#   streams over the fixture vertex stage, which reads a position nothing supplies.
allowed_ids="UNASSIGNED-CoreValidation-DrawState-InvalidRenderpass
VUID-VkImageMemoryBarrier-oldLayout-01197
UNASSIGNED-CoreValidation-DrawState-InvalidImageLayout
VUID-VkImageCreateInfo-samples-02258
UNASSIGNED-CoreValidation-Shader-InputNotProduced"

layer=/usr/share/vulkan/explicit_layer.d/VkLayer_khronos_validation.json
[ -f "$layer" ] || fail "no validation layer manifest ($layer)"
if [ -z "${VK_ICD_FILENAMES:-}" ]; then
  VK_ICD_FILENAMES="$(ls /usr/share/vulkan/icd.d/lvp_icd.*.json 2>/dev/null | head -n 1)"
  [ -n "$VK_ICD_FILENAMES" ] || fail "no lavapipe ICD file"
fi
# The layers keep allocations past exit.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
(cd "$work" && env VK_ICD_FILENAMES="$VK_ICD_FILENAMES" VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation \
  VK_LAYER_ENABLES=VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT SDL_VIDEODRIVER=dummy VKD3D_DEBUG=none XDG_DATA_HOME="$work/data" "$vorn" --run-tests='render.dx12*') >"$out" 2>&1
status=$?
cat "$out"
[ "$status" -eq 0 ] || fail "exit status $status"
grep -q " / FAIL " "$out" && fail "a check failed"
grep -qE "\(0 total\)" "$out" && fail "no check ran"
for suite in render.dx12 render.dx12.image render.dx12.input render.dx12.program render.dx12.commands \
  render.dx12.draw; do
  grep -q -- "---- $suite / " "$out" || fail "no case of $suite ran"
done
grep " / SKIP " "$out" | grep -vq "no X display (the case runs under Xvfb)\$" && fail "a check was skipped"
ids="$(grep -oE "Validation Error: \[ [^ ]+ \]" "$out" | sed -E 's/.*\[ ([^ ]+) \]/\1/')"
[ -n "$ids" ] || fail "no validation line at all: the layers did not run"
others="$(grep -vxF -- "$allowed_ids" <<<"$ids" | sort | uniq -c)"
[ -z "$others" ] || fail "validation errors:
$others"
echo "dx12_layers: ok"
