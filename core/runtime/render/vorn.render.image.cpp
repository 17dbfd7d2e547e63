#include "core/runtime/render/vorn.render.image.h"

#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vn/parray.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.readers.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::render::image {

namespace {

struct ImageRecord {
  ID32 id;
  u32 width;
  u32 height;
  PixelFormat format;
  u64 revision;
};

parray<ImageRecord>* g_images = nullptr;

parray<ImageRecord>& images() {
  if (!g_images) g_images = VN_NEW(vn::default_allocator(), parray<ImageRecord>, vn::default_allocator());
  return *g_images;
}

u32 bytes_per_pixel(PixelFormat format) { return (u32)pixel_format_bytes((u32)format); }

const char* name_of(ID32 id) { return strings::initialized() ? strings::get(id) : "<unknown>"; }

}  // namespace

void create(Image& out, const ImageDesc& desc_in) {
  out = 0;
  Renderer* r = current();
  if (!r) return;
  ImageDesc desc = desc_in;
  if (desc.layers == 0) {
    spdlog::warn("vorn / render / image / create image with invalid array length of 0! display {} size {}x{} \n",
                 name_of(desc.id), desc.width, desc.height);
    desc.layers = 1;
  }
  r->device->create_image(&out, desc);
  vn::array::push(r->_images, out);
}

void get_size(Image image, i32* width, i32* height) {
  Renderer* r = current();
  if (!r) {
    if (width) *width = 0;
    if (height) *height = 0;
    return;
  }
  r->device->image_get_size(image, width, height);
}

char* get_bytes(Image image, i32* bytes, u32 face) {
  Renderer* r = current();
  if (!r) {
    if (bytes) *bytes = 0;
    return nullptr;
  }
  return r->device->image_get_bytes(image, bytes, (i32)face);
}

bool create_from_data(Image& out, const void* pixels, u64 byte_count, u32 width, u32 height, PixelFormat format,
                      ID32 id) {
  out = 0;
  if (current()) {
    ImageDesc desc;
    desc.id = id;
    desc.type = (u32)ImageType::image2D;
    desc.format = (u32)format;
    desc.width = width;
    desc.height = height;
    desc.usage = 0;
    create(out, desc);
    if (pixels && out) replace(out, 0, 0, width, height, 0, 0, pixels, byte_count);
    return out != 0;
  }
  u32 bpp = bytes_per_pixel(format);
  if (width == 0 || height == 0 || bpp == 0) {
    spdlog::error("vorn / render / image / create / '{}' has no size or format, skipping\n", name_of(id));
    return false;
  }
  u32 handle = parray<ImageRecord>::add(images(), ImageRecord{id, width, height, format, 0});
  if (handle == 0) return false;
  out = handle;
  if (pixels) replace(out, 0, 0, width, height, 0, 0, pixels, byte_count);
  return true;
}

bool replace(Image image, u32 x, u32 y, u32 width, u32 height, u32 level, u32 slice, const void* data, u64 byte_count) {
  Renderer* r = current();
  if (!valid(image)) {
    spdlog::error("vorn / render / image / replace / {:#x} is not a live image, skipping\n", image);
    return false;
  }
  ImageDesc desc;
  if (r) {
    desc = r->device->image_get_desc(image);
  } else {
    // The CPU table holds 2D images of one level.
    const ImageRecord& rec = parray<ImageRecord>::get(images(), image);
    desc.id = rec.id;
    desc.format = (u32)rec.format;
    desc.width = rec.width;
    desc.height = rec.height;
  }
  if (!data || byte_count == 0 || width == 0 || height == 0) {
    spdlog::warn("vorn / render / image / replace / '{}' skipped, {} bytes of {} for a {}x{} copy\n", name_of(desc.id),
                 byte_count, data ? "data" : "null", width, height);
    return false;
  }
  // Every device takes signed 32-bit values: one above INT32_MAX reads as negative and is refused
  // here, with the level, slice and region against the image, before any device sees the copy.
  const i32 bytes = byte_count > 0x7fffffffu ? 0x7fffffff : (i32)byte_count;
  if (!backend::image_replace_check(desc, backend::image_mip_count(desc), backend::image_level_slices(desc, (i32)level),
                                    (i32)x, (i32)y, (i32)width, (i32)height, (i32)level, (i32)slice, data, bytes))
    return false;
  if (r) {
    r->device->image_replace(image, (i32)x, (i32)y, (i32)width, (i32)height, (i32)level, (i32)slice, data, bytes);
    return true;
  }
  parray<ImageRecord>::get(images(), image).revision += 1;
  return true;
}

namespace {

void upload_file_levels(Image image, const ImageDesc& desc, const ImageFileLevel* levels) {
  for (u32 i = 0; i < desc.levels; ++i)
    for (u32 j = 0; j < levels[i].slice_count; ++j)
      replace(image, 0, 0, levels[i].width, levels[i].height, i, j, levels[i].slices[j].data,
              (u64)levels[i].slices[j].bytes);
}

}  // namespace

void load(Image& out, const u8* bytes, i32 length, ID32 id) {
  out = 0;
  Renderer* r = current();
  if (!r) return;
  ImageDesc desc;
  desc.id = id;
  desc.type = 0;
  desc.format = 0;
  desc.usage = 1;
  ImageFileLevel levels[kImageFileLevels];
  bool mipmaps = false;
  vn::Array<u8> buffer(r->_allocator);
  if (!parse_file(bytes, length, id, desc, levels, &mipmaps, buffer)) return;
  create(out, desc);
  if (!out) return;
  upload_file_levels(out, desc, levels);
  if (!mipmaps) return;
  if (desc.levels > 1) {
    spdlog::debug("image / generating mipmaps for {}\n", out);
    r->device->image_generate_mipmaps(out);
  } else {
    spdlog::error(
        "vorn / render / image / '{}' asks for mipmaps at load but carries one level, so no chain is allocated and none "
        "is generated. build the chain with `generate_mips` on the asset\n",
        name_of(id));
  }
}

bool reload(Image image, const u8* bytes, i32 length, ID32 id) {
  Renderer* r = current();
  if (!r) return false;
  ImageDesc desc;
  desc.id = id;
  desc.type = 0;
  desc.format = 0;
  desc.usage = 1;
  ImageFileLevel levels[kImageFileLevels];
  bool mipmaps = false;
  vn::Array<u8> buffer(r->_allocator);
  if (!parse_file(bytes, length, id, desc, levels, &mipmaps, buffer)) return false;
  r->device->image_redefine(image, desc);
  upload_file_levels(image, desc, levels);
  if (mipmaps) {
    spdlog::debug("image / generating mipmaps for {}\n", image);
    r->device->image_generate_mipmaps(image);
  }
  return true;
}

void destroy(Image image) {
  if (Renderer* r = current()) {
    r->device->destroy_image(image);
    i64 at = vn::array::index_of(r->_images, image);
    if (at >= 0) vn::array::remove_swap(r->_images, (u64)at);
    return;
  }
  if (!valid(image)) return;
  parray<ImageRecord>::remove(images(), image, nullptr);
}

bool valid(Image image) {
  if (Renderer* r = current()) return r->device->valid_image(image);
  return g_images && image != 0 && parray<ImageRecord>::valid(*g_images, image);
}

void size(Image image, i32 out[2]) {
  out[0] = out[1] = 0;
  if (Renderer* r = current()) r->device->image_get_size(image, &out[0], &out[1]);
}

ImageDesc get_desc(Image image) {
  Renderer* r = current();
  return r ? r->device->image_get_desc(image) : ImageDesc{};
}

void generate_mipmaps(Image image) {
  if (Renderer* r = current()) r->device->image_generate_mipmaps(image);
}

void redefine(Image image, const ImageDesc& desc) {
  if (Renderer* r = current()) r->device->image_redefine(image, desc);
}

Image white() { return current() ? current()->_white : 0; }
Image zero() { return current() ? current()->_zero : 0; }

u64 revision(Image image) {
  if (current() || !valid(image)) return 0;
  return parray<ImageRecord>::get(images(), image).revision;
}

u32 count() {
  if (Renderer* r = current()) return (u32)r->_images.count;
  return g_images ? (u32)parray<ImageRecord>::size(*g_images) : 0;
}

}  // namespace vorn::render::image

namespace vorn::render {
Image get_gradient_atlas() { return current() ? current()->_gradient_atlas : 0; }
}  // namespace vorn::render
