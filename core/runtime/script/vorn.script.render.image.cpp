// The script class `Image`: GPU images created and redefined from a description object,
// uploads, read-back into Bytes, encoding to image files, decoding outside bytes into new or
// existing images, the fallback images, named resources and the spherical-harmonics
// coefficients of a cube map. Images travel tagged; 0 means none. Every read-back buffer is
// freed on every path.

#include <cstdlib>
#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/assets/images/vorn.image.cubemapfilter.h"
#include "core/runtime/io/vorn.io.image.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/script/vorn.script.render.h"
#include "core/runtime/profiler/vorn.profiler.h"

namespace vorn::script::render {

namespace vr = vorn::render;
using vr::PixelFormat;

// Channels and component type of a pixel format, as files are encoded and decoded.
struct PixelLayout {
  i32 channels;
  u32 type;  // vorn::io::kPixelUnorm8, kPixelFloat16 or kPixelFloat32
};

PixelLayout pixel_format_channels(PixelFormat format) {
  switch (format) {
    case PixelFormat::rgba8Unorm:
    case PixelFormat::rgba8Unorm_srgb: return {4, vorn::io::kPixelUnorm8};
    case PixelFormat::rgba32Float: return {4, vorn::io::kPixelFloat32};
    case PixelFormat::r8Unorm: return {1, vorn::io::kPixelUnorm8};
    case PixelFormat::rg8Unorm: return {2, vorn::io::kPixelUnorm8};
    case PixelFormat::r16Float: return {1, vorn::io::kPixelFloat16};
    case PixelFormat::rg16Float: return {2, vorn::io::kPixelFloat16};
    case PixelFormat::r32Float: return {1, vorn::io::kPixelFloat32};
    case PixelFormat::rg32Float: return {2, vorn::io::kPixelFloat32};
    default: return {4, vorn::io::kPixelFloat16};
  }
}

PixelFormat pixel_format_from_channels(i32 channels, u32 type) {
  if (type == vorn::io::kPixelFloat32)
    return channels == 4 ? PixelFormat::rgba32Float : channels == 2 ? PixelFormat::rg32Float : PixelFormat::r32Float;
  if (type == vorn::io::kPixelFloat16)
    return channels == 4 ? PixelFormat::rgba16Float : channels == 2 ? PixelFormat::rg16Float : PixelFormat::r16Float;
  return channels == 4 ? PixelFormat::rgba8Unorm : channels == 2 ? PixelFormat::rg8Unorm : PixelFormat::r8Unorm;
}

namespace images {
namespace {

constexpr const char* kInvalidImage = "invalid image";

u32 element_bytes(u32 type) { return type == vorn::io::kPixelFloat32 ? 4 : type == vorn::io::kPixelFloat16 ? 2 : 1; }

bool read_image(WrenVM* vm, int slot, vr::Image* out) {
  return read_optional_tagged(vm, slot, Tag::image, nullptr, kInvalidImage, out);
}

// Description fields 0 to 8 (and usage at 9 when `with_usage`).
bool read_desc(WrenVM* vm, int slot, bool with_usage, vr::ImageDesc& d) {
  Fields f(vm, slot);
  if (!f.require(with_usage ? 10 : 9, "an image description")) return false;
  d = vr::ImageDesc{};
  ID32 id = f.name(0);
  if (id) d.id = id;
  u32* fields[] = {&d.type, &d.format, &d.width, &d.height, &d.depth, &d.levels, &d.layers, &d.samples};
  for (int i = 0; i < 8; ++i) *fields[i] = (u32)f.int32(1 + i);
  d.usage = with_usage ? f.bits32(9) : 0;
  d.file_flags = 0;
  return true;
}

// Decoded outside bytes; null with one log line when they do not decode.
struct Decoded {
  void* pixels = nullptr;
  i32 width = 0, height = 0, channels = 0;
  u32 type = vorn::io::kPixelFloat16;
  u64 bytes = 0;
  ~Decoded() { free(pixels); }
};
// A PNG stored with two channels (grey and alpha).
bool two_channel_png(const char* data, int length) {
  static const u8 kPngMagic[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  i32 w = 0, h = 0, c = 0;
  return length >= 8 && memcmp(data, kPngMagic, 8) == 0 && vorn::io::image_info(data, length, &w, &h, &c) && c == 2;
}

// With `keep_two_channels`, a two-channel PNG keeps its two channels (the decoder gives four).
bool decode(WrenVM* vm, int slot, const char* method, Decoded& out, bool keep_two_channels = false) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_STRING) return false;
  int length = 0;
  const char* data = wrenGetSlotBytes(vm, slot, &length);
  if (length <= 0) return false;
  if (keep_two_channels && two_channel_png(data, length)) {
    bool is_float = false;
    out.pixels = vorn::io::image_load(data, length, 2, &out.width, &out.height, &out.channels, &is_float, &out.bytes);
    out.type = vorn::io::kPixelUnorm8;
  } else {
    out.pixels = vorn::io::image_decode(data, length, &out.width, &out.height, &out.channels, &out.type, &out.bytes);
  }
  if (!out.pixels || out.width <= 0 || out.height <= 0 || out.channels < 1 || out.channels > 4) {
    spdlog::warn("vorn / render / image / {} / {} bytes do not decode as an image, nothing was made\n", method, length);
    return false;
  }
  return true;
}

// --- creation and lifetime ---------------------------------------------------------------------

void vorn_render_Image_create_(WrenVM* vm) {
  vr::ImageDesc d;
  if (!read_desc(vm, 1, true, d)) return;
  vr::Image image = 0;
  vr::image::create(image, d);
  write_handle(vm, Tag::image, image);
}

void vorn_render_Image_destroy(WrenVM* vm) {
  vr::Image image;
  if (read_image(vm, 1, &image) && image && vr::image::valid(image)) vr::image::destroy(image);
}

void vorn_render_Image_valid(WrenVM* vm) {
  vr::Image image;
  if (read_image(vm, 1, &image)) wrenSetSlotBool(vm, 0, image && vr::image::valid(image));
}

void vorn_render_Image_white(WrenVM* vm) { write_handle(vm, Tag::image, vr::image::white()); }
void vorn_render_Image_zero(WrenVM* vm) { write_handle(vm, Tag::image, vr::image::zero()); }

void vorn_render_Image_generate_mipmaps(WrenVM* vm) {
  vr::Image image;
  if (read_image(vm, 1, &image) && image && vr::image::valid(image)) vr::image::generate_mipmaps(image);
}

void vorn_render_Image_redefine_(WrenVM* vm) {
  vr::Image image;
  vr::ImageDesc d;
  if (!read_image(vm, 1, &image) || !read_desc(vm, 2, false, d)) return;
  if (image && vr::image::valid(image)) vr::image::redefine(image, d);
}

void vorn_render_Image_update(WrenVM* vm) {
  vr::Image image;
  i32 v[6];
  const char* roles[] = {"level", "slice", "x", "y", "width", "height"};
  if (!read_image(vm, 1, &image)) return;
  for (int i = 0; i < 6; ++i) {
    if (!read_int32(vm, 2 + i, roles[i], &v[i])) return;
    if (v[i] < 0) return abort_fiber(vm, "Image.update: level, slice, x, y, width and height must not be negative");
  }
  BytesData* bytes = read_bytes(vm, 8, "data");
  if (!bytes || !image || !vr::image::valid(image)) return;
  profiler::push("vorn::script::render::vorn_render_Image_update");
  // The byte count is the container's; replace refuses a region it does not fill or that
  // leaves the image.
  vr::image::replace(image, (u32)v[2], (u32)v[3], (u32)v[4], (u32)v[5], (u32)v[0], (u32)v[1], bytes->data, bytes->length);
  profiler::pop();
}

// --- descriptions ------------------------------------------------------------------------------

template <u32 vr::ImageDesc::*Field>
void desc_field(WrenVM* vm) {
  vr::Image image;
  if (read_image(vm, 1, &image)) wrenSetSlotDouble(vm, 0, (double)(vr::image::get_desc(image).*Field));
}

// --- read-back, files and resources ------------------------------------------------------------

// Whether the device's read-back answers every slice of the image (arrays and 3D images).
bool reads_every_slice(const vr::ImageDesc& d) {
  return d.type == (u32)vr::ImageType::image1DArray || d.type == (u32)vr::ImageType::image2DArray ||
         d.type == (u32)vr::ImageType::imageCubeArray || d.type == (u32)vr::ImageType::image3D;
}

void vorn_render_Image_get_bytes(WrenVM* vm) {
  vr::Image image;
  if (!read_image(vm, 1, &image)) return;
  BytesData* bytes = read_bytes(vm, 2, "bytes");
  if (!bytes || !image || !vr::image::valid(image)) return;
  i32 n = 0;
  char* data = vr::image::get_bytes(image, &n, 0);
  if (!data) return;
  vr::ImageDesc d = vr::image::get_desc(image);
  u64 slice_bytes = vr::pixel_format_data_size(d.format, (i32)d.width, (i32)d.height);
  if (reads_every_slice(d) && slice_bytes > 0 && (u64)n > slice_bytes) n = (i32)slice_bytes;  // slice 0 only
  vn::Allocator* a = script::allocator() ? script::allocator() : vn::default_allocator();
  u8* copy = (u8*)VN_ALLOC_TAG(a, n > 0 ? (u64)n : 1, 8, "vorn_render_Image_get_bytes");
  if (copy) {
    if (n > 0) memcpy(copy, data, (size_t)n);
    if (bytes->data) bytes->allocator->deallocate(bytes->data);
    bytes->data = copy;
    bytes->length = n > 0 ? (u64)n : 0;
    bytes->allocator = a;
  }
  free(data);
}

void vorn_render_Image_encode(WrenVM* vm) {
  vr::Image image;
  i32 slice = 0;
  const char* kind = nullptr;
  int kind_length = 0;
  if (!read_image(vm, 1, &image) || !read_int32(vm, 2, "slice", &slice) ||
      !read_string(vm, 3, "file kind", &kind, &kind_length))
    return;
  wrenSetSlotNull(vm, 0);
  if (!image || slice < 0 || !vr::image::valid(image)) return;
  vr::ImageDesc d = vr::image::get_desc(image);
  PixelLayout layout = pixel_format_channels((PixelFormat)d.format);
  i32 n = 0;
  char* pixels = vr::image::get_bytes(image, &n, (u32)slice);
  if (!pixels) return;
  u64 needed = (u64)d.width * d.height * (u64)layout.channels * element_bytes(layout.type);
  // Arrays and 3D images come back whole: the slice is found in them.
  u64 from = reads_every_slice(d) ? needed * (u64)slice : 0;
  u64 size = 0;
  void* file = (u64)n >= from + needed && needed > 0
                   ? vorn::io::image_encode(core::hash_32(kind, (u64)kind_length), pixels + from, (i32)d.width,
                                            (i32)d.height, layout.channels, layout.type, &size)
                   : nullptr;
  free(pixels);
  if (!file) return;
  wrenSetSlotBytes(vm, 0, (const char*)file, (size_t)size);
  free(file);
}

void vorn_render_Image_from_data(WrenVM* vm) {
  wrenSetSlotNull(vm, 0);
  Decoded px;
  if (!decode(vm, 1, "from_data", px, true)) return;
  vr::ImageDesc d;
  d.id = core::id32("Image");
  d.type = (u32)vr::ImageType::image2D;
  d.format = (u32)pixel_format_from_channels(px.channels, px.type);
  d.width = (u32)px.width;
  d.height = (u32)px.height;
  d.usage = 1;
  vr::Image image = 0;
  vr::image::create(image, d);
  if (!image) return;
  vr::image::replace(image, 0, 0, d.width, d.height, 0, 0, px.pixels, px.bytes);
  write_handle(vm, Tag::image, image);
}

void vorn_render_Image_from_data_into(WrenVM* vm) {
  vr::Image image;
  i32 x = 0, y = 0;
  if (!read_image(vm, 1, &image) || !read_int32(vm, 3, "x", &x) || !read_int32(vm, 4, "y", &y)) return;
  wrenSetSlotBool(vm, 0, false);
  if (!image || x < 0 || y < 0 || !vr::image::valid(image)) return;
  Decoded px;
  if (!decode(vm, 2, "from_data_into", px)) return;
  vr::image::replace(image, (u32)x, (u32)y, (u32)px.width, (u32)px.height, 0, 0, px.pixels, px.bytes);
  wrenSetSlotBool(vm, 0, true);
}

// Slices 0 to 5 of level 0 as rgba32Float, widened from rgba16Float; false when a face is short.
bool read_faces(vr::Image image, u32 n, bool half, vn::Array<u8>& out) {
  u64 texels = (u64)n * n;
  u64 face_bytes = texels * 16;
  vn::array::resize(out, face_bytes * 6);
  if (out.count != face_bytes * 6) return false;
  for (u32 face = 0; face < 6; ++face) {
    i32 size = 0;
    char* bytes = vr::image::get_bytes(image, &size, face);
    bool ok = bytes && (u64)size >= texels * (half ? 8 : 16);
    if (ok && half) {
      float* dst = (float*)(out.items + face * face_bytes);
      const u16* src = (const u16*)bytes;
      for (u64 i = 0; i < texels * 4; ++i) dst[i] = vorn::io::half_to_float(src[i]);
    } else if (ok) {
      memcpy(out.items + face * face_bytes, bytes, face_bytes);
    }
    free(bytes);
    if (!ok) return false;
  }
  return true;
}

void vorn_render_Image_sh_coeffs(WrenVM* vm) {
  vr::Image image;
  if (!read_image(vm, 1, &image)) return;
  wrenSetSlotNull(vm, 0);
  if (!image || !vr::image::valid(image)) return;
  vr::ImageDesc d = vr::image::get_desc(image);
  bool half = d.format == (u32)PixelFormat::rgba16Float;
  if (d.type != (u32)vr::ImageType::imageCube || (!half && d.format != (u32)PixelFormat::rgba32Float) || d.width == 0 ||
      d.width > 4096)
    return;
  vn::Array<u8> faces(vn::default_allocator());
  if (!read_faces(image, d.width, half, faces)) return;
  u64 face_bytes = (u64)d.width * d.width * 16;
  u32 offsets[6];
  for (u32 i = 0; i < 6; ++i) offsets[i] = (u32)(i * face_bytes);
  if (face_bytes * 6 > 0xffffffffull) return;
  vorn::image::ShCoefficients sh{};
  vorn::image::sh_project(sh, faces.items, d.width, offsets, vn::default_allocator());
  wrenEnsureSlots(vm, 2);
  wrenSetSlotNewList(vm, 0);
  for (int i = 0; i < 27; ++i) {
    wrenSetSlotDouble(vm, 1, (double)sh.c[i / 3][i % 3]);
    wrenInsertInList(vm, 0, -1, 1);
  }
}

const Entry kEntries[] = {
    {"create_(_)", vorn_render_Image_create_},
    {"destroy(_)", vorn_render_Image_destroy},
    {"valid(_)", vorn_render_Image_valid},
    {"white()", vorn_render_Image_white},
    {"zero()", vorn_render_Image_zero},
    {"sh_coeffs(_)", vorn_render_Image_sh_coeffs},
    {"generate_mipmaps(_)", vorn_render_Image_generate_mipmaps},
    {"redefine_(_,_)", vorn_render_Image_redefine_},
    {"update(_,_,_,_,_,_,_,_)", vorn_render_Image_update},
    {"get_type(_)", desc_field<&vr::ImageDesc::type>},
    {"get_pixel_format(_)", desc_field<&vr::ImageDesc::format>},
    {"get_mipmap_levels(_)", desc_field<&vr::ImageDesc::levels>},
    {"get_array_length(_)", desc_field<&vr::ImageDesc::layers>},
    {"get_width(_)", desc_field<&vr::ImageDesc::width>},
    {"get_height(_)", desc_field<&vr::ImageDesc::height>},
    {"get_depth(_)", desc_field<&vr::ImageDesc::depth>},
    {"get_sample_count(_)", desc_field<&vr::ImageDesc::samples>},
    {"get_bytes(_,_)", vorn_render_Image_get_bytes},
    {"encode(_,_,_)", vorn_render_Image_encode},
    {"from_data(_)", vorn_render_Image_from_data},
    {"from_data_into(_,_,_,_)", vorn_render_Image_from_data_into},
    {"get_resource(_)", vorn_render_Image_get_resource},
};

}  // namespace
}  // namespace images

void vorn_render_Image_get_resource(WrenVM* vm) {
  ID32 name;
  if (!hash_name(vm, 1, "resource name", &name)) return;
  u32 image = 0;
  vr::get_resource(image, name);
  write_handle(vm, Tag::image, image);
}

Table image_entries() { return {images::kEntries, sizeof(images::kEntries) / sizeof(images::kEntries[0])}; }

}  // namespace vorn::script::render
