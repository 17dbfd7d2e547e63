// "vorn: noise" and "vorn: video": script access to the noise service (descriptions held in
// block rows, read afresh on every call) and to video playback into engine images.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/runtime/core/vn/allocator.h"
#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/io/vorn.noise.h"
#include "core/runtime/io/vorn.video.h"
#include "core/runtime/render/vorn.render.image.h"
#include "core/runtime/script/vorn.script.core.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::script {

namespace {

// --- Noise ---------------------------------------------------------------------------------------

// Slots 1 and 2: the block and instance of the description.
bool nsm_read_row(WrenVM* vm, vorn::blocks::BlockStruct* block, vorn::blocks::BlockInstance* instance) {
  u32 b = 0, i = 0;
  if (!read_handle(vm, 1, "block", &b) || !read_handle(vm, 2, "instance", &i)) return false;
  *block = b;
  *instance = i;
  return true;
}

// Coordinates from `first` on, as 32-bit floats.
bool nsm_read_coords(WrenVM* vm, int first, int count, f32* out) {
  static const char* const kNoiseAxisRoles[] = {"x", "y", "z"};
  for (int k = 0; k < count; ++k) {
    double v = 0;
    if (!read_number(vm, first + k, kNoiseAxisRoles[k], &v)) return false;
    out[k] = (f32)v;
  }
  return true;
}

void vorn_noise_get2D(WrenVM* vm) {
  vorn::blocks::BlockStruct b;
  vorn::blocks::BlockInstance i;
  f32 c[2];
  if (!nsm_read_row(vm, &b, &i) || !nsm_read_coords(vm, 3, 2, c)) return;
  wrenSetSlotDouble(vm, 0, noise::get2D(noise::settings_from(b, i), c[0], c[1]));
}

void vorn_noise_get3D(WrenVM* vm) {
  vorn::blocks::BlockStruct b;
  vorn::blocks::BlockInstance i;
  f32 c[3];
  if (!nsm_read_row(vm, &b, &i) || !nsm_read_coords(vm, 3, 3, c)) return;
  wrenSetSlotDouble(vm, 0, noise::get3D(noise::settings_from(b, i), c[0], c[1], c[2]));
}

void vorn_noise_warp2D(WrenVM* vm) {
  vorn::blocks::BlockStruct b;
  vorn::blocks::BlockInstance i;
  f32 c[2];
  if (!nsm_read_row(vm, &b, &i) || !nsm_read_coords(vm, 3, 2, c)) return;
  noise::domain_warp2D(noise::settings_from(b, i), c[0], c[1]);
  const double out[2] = {c[0], c[1]};
  write_number_list(vm, out, 2);
}

void vorn_noise_warp3D(WrenVM* vm) {
  vorn::blocks::BlockStruct b;
  vorn::blocks::BlockInstance i;
  f32 c[3];
  if (!nsm_read_row(vm, &b, &i) || !nsm_read_coords(vm, 3, 3, c)) return;
  noise::domain_warp3D(noise::settings_from(b, i), c[0], c[1], c[2]);
  const double out[3] = {c[0], c[1], c[2]};
  write_number_list(vm, out, 3);
}

void vorn_noise_query(WrenVM* vm) {
  vorn::blocks::BlockStruct b;
  vorn::blocks::BlockInstance i;
  if (nsm_read_row(vm, &b, &i)) wrenSetSlotDouble(vm, 0, noise::query(b, i));
}

void vorn_noise_to_image(WrenVM* vm) {
  vorn::blocks::BlockStruct b;
  vorn::blocks::BlockInstance i;
  u32 image = 0;
  if (!nsm_read_row(vm, &b, &i) || !read_handle(vm, 3, "image", &image)) return;
  vn::Array<u8> bytes(vn::scratch_allocator());
  i32 width = 0, height = 0, depth = 0, format = 0;
  i32 count = noise::to_bytes(b, i, bytes, width, height, depth, format);
  bool rendered = width > 0 && height > 0 && count > 0 && bytes.count > 0;
  if (rendered) {
    i32 layers = std::max(depth, 1);
    u64 layer_bytes = bytes.count / (u64)layers;
    for (i32 layer = 0; layer < layers; ++layer)
      render::image::replace(image, 0, 0, (u32)width, (u32)height, 0, (u32)layer, bytes.items + layer * layer_bytes,
                             layer_bytes);
  }
  wrenSetSlotBool(vm, 0, rendered);
}

void vorn_noise_to_bytes(WrenVM* vm) {
  vorn::blocks::BlockStruct b;
  vorn::blocks::BlockInstance i;
  if (!nsm_read_row(vm, &b, &i)) return;
  BytesData* target = read_bytes(vm, 3, "bytes");
  if (!target) return;
  vn::Array<u8> bytes(vn::scratch_allocator());
  i32 width = 0, height = 0, depth = 0, format = 0;
  noise::to_bytes(b, i, bytes, width, height, depth, format);
  // The old buffer goes either way; a new one holds a copy of the encoded bytes.
  u8* copy = nullptr;
  if (bytes.count) {
    copy = (u8*)VN_ALLOC_TAG(target->allocator, bytes.count, 8, "Noise.to_bytes_");
    if (!copy) {
      abort_fiber(vm, "Noise.to_bytes_: allocation failed.");
      return;
    }
    memcpy(copy, bytes.items, bytes.count);
  }
  if (target->data) target->allocator->deallocate(target->data);
  target->data = copy;
  target->length = copy ? bytes.count : 0;
  const double out[4] = {(double)width, (double)height, (double)depth, format == noise::kFormatRGBA8 ? 4.0 : 1.0};
  write_number_list(vm, out, 4);
}

// --- Video ---------------------------------------------------------------------------------------

void vorn_video_create(WrenVM* vm) {
  const char* text = nullptr;
  int length = 0;
  if (!read_string(vm, 1, "asset", &text, &length)) return;
  wrenSetSlotDouble(vm, 0, video::create(strings::add(text, (u32)length)));
}

void vorn_video_get_image(WrenVM* vm) {
  u32 v = 0;
  if (read_handle(vm, 1, "video", &v)) wrenSetSlotDouble(vm, 0, (double)core::tag(video::get_image(v), core::Tag::image));
}

void vorn_video_tick(WrenVM* vm) {
  u32 v = 0;
  double seconds = 0;
  if (!read_handle(vm, 1, "video", &v) || !read_number(vm, 2, "seconds", &seconds)) return;
  if (!std::isfinite(seconds)) {
    abort_fiber(vm, "Video.tick: seconds must be a finite number.");
    return;
  }
  video::tick(v, seconds);
}

void vorn_video_playing(WrenVM* vm) {
  u32 v = 0;
  if (read_handle(vm, 1, "video", &v)) wrenSetSlotBool(vm, 0, video::playing(v));
}

#define NZ(sig, fn) {"vorn: noise", "Noise", sig, fn}
#define VD(sig, fn) {"vorn: video", "Video", sig, fn}
const CoreBinding kMediaBindings[] = {
    NZ("get2D_(_,_,_,_)", vorn_noise_get2D),
    NZ("get3D_(_,_,_,_,_)", vorn_noise_get3D),
    NZ("domain_warp2D_(_,_,_,_)", vorn_noise_warp2D),
    NZ("domain_warp3D_(_,_,_,_,_)", vorn_noise_warp3D),
    NZ("query_(_,_)", vorn_noise_query),
    NZ("to_image_(_,_,_)", vorn_noise_to_image),
    NZ("to_bytes_(_,_,_)", vorn_noise_to_bytes),
    VD("create(_)", vorn_video_create),
    VD("get_image(_)", vorn_video_get_image),
    VD("tick(_,_)", vorn_video_tick),
    VD("playing(_)", vorn_video_playing),
};
#undef NZ
#undef VD

}  // namespace

namespace core_classes {
Table media_table() { return {kMediaBindings, (u32)(sizeof(kMediaBindings) / sizeof(kMediaBindings[0]))}; }
}  // namespace core_classes

}  // namespace vorn::script
