// IO statics: image probing, decoding, resizing, encoding and saving.

#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/assets/images/vorn.image.cubemapfilter.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/core/vorn.rect_pack.h"
#include "core/runtime/io/vorn.io.image.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/script/vorn.script.io.h"

namespace vorn::script::io {

namespace {

void vorn_io_IO_image_info(WrenVM* vm) {
  int n = 0;
  const char* bytes = slot_bytes(vm, 1, &n);
  i32 w = 0, h = 0, c = 0;
  if (!bytes || !vorn::io::image_info(bytes, n, &w, &h, &c)) {
    wrenSetSlotNull(vm, 0);
    return;
  }
  double values[3] = {(double)w, (double)h, (double)c};
  write_number_list(vm, values, 3);
}

void vorn_io_IO_image_load(WrenVM* vm) {
  int n = 0;
  const char* bytes = slot_bytes(vm, 1, &n);
  i32 wanted = slot_i32(vm, 2);
  u64 size = 0;
  void* pixels = bytes ? vorn::io::image_load(bytes, n, wanted, nullptr, nullptr, nullptr, nullptr, &size) : nullptr;
  wrenSetSlotBytes(vm, 0, pixels ? (const char*)pixels : "", pixels ? size : 0);
  free(pixels);
}

void vorn_io_IO_image_resize(WrenVM* vm) {
  int n = 0;
  const char* bytes = slot_bytes(vm, 1, &n);
  i64 from_w = slot_i64(vm, 2), from_h = slot_i64(vm, 3), to_w = slot_i64(vm, 4), to_h = slot_i64(vm, 5);
  i64 components = slot_i64(vm, 6);
  const i64 kMax = 1 << 16;
  if (components < 1 || components > 4 || from_w <= 0 || from_h <= 0 || to_w <= 0 || to_h <= 0 || from_w > kMax ||
      from_h > kMax || to_w > kMax || to_h > kMax) {
    abort_fiber(vm, "image_resize needs positive dimensions and 1 to 4 components");
    return;
  }
  if (!bytes || (u64)n < (u64)(from_w * from_h * components)) {
    abort_fiber(vm, "image_resize was given fewer bytes than the source size needs");
    return;
  }
  if ((u64)(to_w * to_h) > vorn::io::kImageMaxPixels || (u64)(from_w * from_h) > vorn::io::kImageMaxPixels) {
    abort_fiber(vm, "image_resize failed");
    return;
  }
  u64 size = (u64)(to_w * to_h * components);
  vn::Allocator* scratch = vn::scratch_allocator();
  u8* out = (u8*)VN_ALLOC(scratch, size, 16);
  bool ok = vorn::io::image_resize_u8((const u8*)bytes, (i32)from_w, (i32)from_h, out, (i32)to_w, (i32)to_h,
                                      (i32)components);
  if (ok)
    wrenSetSlotBytes(vm, 0, (const char*)out, size);
  else
    abort_fiber(vm, "image_resize failed");
  scratch->deallocate(out);
}

// Pixel bytes of slot 1 when at least the size the arguments describe; null otherwise.
const char* pixels_arg(WrenVM* vm, i64 width, i64 height, i64 depth, i64 components, i64 element) {
  int n = 0;
  const char* bytes = slot_bytes(vm, 1, &n);
  if (!bytes || width <= 0 || height <= 0 || depth <= 0 || components < 1 || components > 4) return nullptr;
  if (width > (1 << 16) || height > (1 << 16) || depth > (1 << 16)) return nullptr;
  u64 need = (u64)width * (u64)height * (u64)depth * (u64)components * (u64)element;
  return (u64)n >= need ? bytes : nullptr;
}

void vorn_io_IO_image_save(WrenVM* vm) {
  const char* path = slot_text(vm, 2);
  i64 w = slot_i64(vm, 3), h = slot_i64(vm, 4), c = slot_i64(vm, 5);
  bool hdr = slot_bool(vm, 6);
  const char* pixels = pixels_arg(vm, w, h, 1, c, hdr ? 4 : 1);
  wrenSetSlotBool(vm, 0, path && pixels && vorn::io::image_save(path, pixels, (i32)w, (i32)h, (i32)c, hdr));
}

void vorn_io_IO_image_save_ktx(WrenVM* vm) {
  const char* path = slot_text(vm, 2);
  i64 w = slot_i64(vm, 3), h = slot_i64(vm, 4), d = slot_i64(vm, 5), c = slot_i64(vm, 6);
  bool is_float = slot_bool(vm, 7);
  const char* pixels = pixels_arg(vm, w, h, d, c, is_float ? 4 : 1);
  wrenSetSlotBool(vm, 0, path && pixels &&
                             vorn::io::image_save_ktx(path, pixels, (i32)w, (i32)h, (i32)d, (i32)c, is_float));
}

void vorn_io_IO_image_encode(WrenVM* vm) {
  i64 w = slot_i64(vm, 2), h = slot_i64(vm, 3), c = slot_i64(vm, 4);
  if (c < 1 || c > 4 || w <= 0 || h <= 0 || w > (1 << 16) || h > (1 << 16)) {
    abort_fiber(vm, "image_encode needs positive dimensions and 1 to 4 components");
    return;
  }
  const char* format = slot_text(vm, 5);
  u32 id = format ? core::id32(format) : 0;
  bool is_float = id == vorn::io::kImageHdr || id == vorn::io::kImageExr;
  if (!format || (id != vorn::io::kImagePng && id != vorn::io::kImageKtx && !is_float)) {
    abort_fiber(vm, "image_encode wants a format of `png`, `hdr`, `exr` or `ktx`");
    return;
  }
  const char* pixels = pixels_arg(vm, w, h, 1, c, is_float ? 4 : 1);
  if (!pixels) {
    abort_fiber(vm, "image_encode was given fewer bytes than the image size needs");
    return;
  }
  u64 size = 0;
  void* file = vorn::io::image_encode(id, pixels, (i32)w, (i32)h, (i32)c,
                                      is_float ? vorn::io::kPixelFloat32 : vorn::io::kPixelUnorm8, &size);
  if (file)
    wrenSetSlotBytes(vm, 0, (const char*)file, size);
  else
    wrenSetSlotNull(vm, 0);
  free(file);
}

void vorn_io_IO_image_failure_reason(WrenVM* vm) {
  const char* reason = vorn::io::image_failure_reason();
  if (reason)
    wrenSetSlotString(vm, 0, reason);
  else
    wrenSetSlotNull(vm, 0);
}

const char* kPackShape = "pack_rects needs lists of [x, y, width, height, rotated, name]";

// A script number as f32: past the f32 range it becomes an infinity, NaN stays NaN.
f32 pack_f32(double d) {
  if (d > 3.4028234663852886e38) return INFINITY;
  if (d < -3.4028234663852886e38) return -INFINITY;
  return (f32)d;
}

void vorn_io_IO_pack_rects(WrenVM* vm) {
  wrenEnsureSlots(vm, 8);
  if (wrenGetSlotType(vm, 1) != WREN_TYPE_LIST) {
    abort_fiber(vm, kPackShape);
    return;
  }
  const int count = wrenGetListCount(vm, 1);
  if ((u64)count > vorn::kPackRectsMax) {
    abort_fiber(vm, "pack_rects takes at most 65536 rectangles");
    return;
  }
  // Names point into the script's strings, which the list keeps alive until the write-back.
  vn::Array<vorn::PackRect> items(vn::scratch_or_default());
  vn::Array<u32> from(vn::scratch_or_default());  // input position of each final entry
  vn::array::resize(items, (u64)count);
  for (int i = 0; i < count; ++i) {
    wrenGetListElement(vm, 1, i, 5);
    if (wrenGetSlotType(vm, 5) != WREN_TYPE_LIST || wrenGetListCount(vm, 5) < 6) {
      abort_fiber(vm, kPackShape);
      return;
    }
    vorn::PackRect r{};
    f32* values[4] = {&r.x, &r.y, &r.w, &r.h};
    for (int k = 0; k < 4; ++k) {
      wrenGetListElement(vm, 5, k, 6);
      if (wrenGetSlotType(vm, 6) != WREN_TYPE_NUM) {
        abort_fiber(vm, kPackShape);
        return;
      }
      *values[k] = pack_f32(wrenGetSlotDouble(vm, 6));
    }
    wrenGetListElement(vm, 5, 4, 6);
    r.rotated = wrenGetSlotType(vm, 6) == WREN_TYPE_BOOL && wrenGetSlotBool(vm, 6);
    wrenGetListElement(vm, 5, 5, 6);
    if (wrenGetSlotType(vm, 6) == WREN_TYPE_STRING)
      r.name = wrenGetSlotString(vm, 6);
    else if (wrenGetSlotType(vm, 6) != WREN_TYPE_NULL) {
      abort_fiber(vm, kPackShape);
      return;
    }
    items.items[i] = r;
  }
  if (wrenGetSlotType(vm, 2) != WREN_TYPE_LIST) {
    abort_fiber(vm, "float2 expected a list as input");
    return;
  }
  if (wrenGetListCount(vm, 2) < 2) {
    abort_fiber(vm, "float2 arguments require at least 2 elements (x,y)");
    return;
  }
  // A side past i32 holds nothing: the bin is taken as empty.
  auto side = [](i64 v) { return v < 0 || v > INT32_MAX ? 0 : (i32)v; };
  wrenGetListElement(vm, 2, 0, 6);
  const i32 bin_w = side(slot_i64(vm, 6));
  wrenGetListElement(vm, 2, 1, 6);
  const i32 bin_h = side(slot_i64(vm, 6));
  double pad_value = wrenGetSlotType(vm, 3) == WREN_TYPE_NUM ? std::trunc(wrenGetSlotDouble(vm, 3)) : 0.0;
  if (!(pad_value >= -16777216.0 && pad_value <= 16777216.0)) {
    abort_fiber(vm, "pack_rects needs a pad from -16777216 to 16777216");
    return;
  }
  const i32 pad = (i32)pad_value;
  const bool allow_rotation = slot_bool(vm, 4);

  vorn::RectPacker::Size extent;
  vn::array::resize(from, (u64)count);
  const i32 placed = vorn::pack_rects(items, {bin_w, bin_h}, pad, allow_rotation, extent, from.items);

  // The entries move with their items (keeping their own names and any extra values); the
  // placed ones get the placement, the rest keep what they came with.
  wrenSetSlotNewList(vm, 7);
  for (int i = 0; i < count; ++i) {
    wrenGetListElement(vm, 1, (int)from.items[i], 5);
    wrenInsertInList(vm, 7, -1, 5);
  }
  for (int i = 0; i < count; ++i) {
    wrenGetListElement(vm, 7, i, 5);
    wrenSetListElement(vm, 1, i, 5);
    if (i >= placed) continue;
    const vorn::PackRect& r = items.items[i];
    const double values[4] = {r.x, r.y, r.w, r.h};
    for (int k = 0; k < 4; ++k) {
      wrenSetSlotDouble(vm, 6, values[k]);
      wrenSetListElement(vm, 5, k, 6);
    }
    wrenSetSlotBool(vm, 6, r.rotated);
    wrenSetListElement(vm, 5, 4, 6);
  }
  double result[3] = {(double)extent.width, (double)extent.height, (double)placed};
  write_number_list(vm, result, 3);
}

// Decoded pixels as RGBA floats: 8-bit colour is taken to linear light with gamma 2.2
// (alpha stays linear), one channel is grey, other missing channels are 0 and a missing
// alpha 1. Null when the bytes do not decode.
float* decode_rgba_float(const char* bytes, int n, u32* width, u32* height) {
  i32 w = 0, h = 0, c = 0;
  u32 type = 0;
  u64 size = 0;
  void* pixels = vorn::io::image_decode(bytes, n, &w, &h, &c, &type, &size);
  if (!pixels) return nullptr;
  u64 count = (u64)w * (u64)h;
  float* out = (w > 0 && h > 0 && c >= 1 && c <= 4) ? (float*)malloc(count * 16) : nullptr;
  float* channels = out ? (float*)malloc(count * (u64)c * 4) : nullptr;
  if (!out || !channels) {
    free(out);
    free(channels);
    free(pixels);
    return nullptr;
  }
  vorn::io::pixels_to_float(pixels, type, count * (u64)c, channels);
  bool ldr = type == vorn::io::kPixelUnorm8;
  for (u64 i = 0; i < count; ++i)
    for (i32 k = 0; k < 4; ++k) {
      const bool grey = c == 1 && k < 3;
      float v = grey ? channels[i] : k < c ? channels[i * (u64)c + (u64)k] : (k == 3 ? 1.0f : 0.0f);
      if (ldr && k < 3 && (k < c || grey)) v = std::pow(v, 2.2f);
      out[4 * i + (u64)k] = v;
    }
  free(channels);
  free(pixels);
  *width = (u32)w;
  *height = (u32)h;
  return out;
}

// Nine spherical-harmonic coefficients of r, g and b (27 numbers) of an environment image in
// layout `shape` (0 detects it), or null when it does not decode or convert.
void vorn_io_IO_image_sh_coeffs(WrenVM* vm) {
  wrenEnsureSlots(vm, 3);
  if (wrenGetSlotType(vm, 1) != WREN_TYPE_STRING) {
    abort_fiber(vm, "image_sh_coeffs needs the bytes of an image file");
    return;
  }
  double shape = wrenGetSlotType(vm, 2) == WREN_TYPE_NUM ? wrenGetSlotDouble(vm, 2) : -1.0;
  if (!(shape >= 0.0 && shape <= 8.0) || shape != std::floor(shape)) {
    abort_fiber(vm, "image_sh_coeffs needs a whole layout code from 0 to 8");
    return;
  }
  int n = 0;
  const char* bytes = wrenGetSlotBytes(vm, 1, &n);
  u32 w = 0, h = 0;
  float* pixels = decode_rgba_float(bytes, n, &w, &h);
  float result[75];
  bool ok = false;
  if (pixels) {
    vn::ArenaAllocator<4096> arena(vn::scratch_allocator());
    ok = vorn::image::sh_from_image(pixels, w, h, (u8)shape, result, &arena);
    free(pixels);
  }
  if (!ok) {
    wrenSetSlotNull(vm, 0);
    return;
  }
  double values[27];
  for (int i = 0; i < 27; ++i) values[i] = result[i];
  write_number_list(vm, values, 27);
}

constexpr Entry kEntries[] = {
    {"pack_rects(_,_,_,_)", vorn_io_IO_pack_rects},
    {"image_info(_)", vorn_io_IO_image_info},
    {"image_load(_,_)", vorn_io_IO_image_load},
    {"image_resize(_,_,_,_,_,_)", vorn_io_IO_image_resize},
    {"image_save(_,_,_,_,_,_)", vorn_io_IO_image_save},
    {"image_save_ktx(_,_,_,_,_,_,_)", vorn_io_IO_image_save_ktx},
    {"image_encode(_,_,_,_,_)", vorn_io_IO_image_encode},
    {"image_failure_reason()", vorn_io_IO_image_failure_reason},
    {"image_sh_coeffs(_,_)", vorn_io_IO_image_sh_coeffs},
};

}  // namespace

const Entry* image_entries(u32* count) {
  *count = sizeof(kEntries) / sizeof(kEntries[0]);
  return kEntries;
}

}  // namespace vorn::script::io
