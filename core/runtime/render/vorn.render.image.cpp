#include "core/runtime/render/vorn.render.image.h"

#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/parray.h"
#include "core/runtime/render/vorn.render.h"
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

char* get_bytes(Image image, i32* bytes, u32 level) {
  Renderer* r = current();
  if (!r) {
    if (bytes) *bytes = 0;
    return nullptr;
  }
  return r->device->image_get_bytes(image, bytes, (i32)level);
}

bool create_from_data(Image& out, const void* pixels, u64 byte_count, u32 width, u32 height, PixelFormat format,
                      ID32 id) {
  out = 0;
  if (Renderer* r = current()) {
    ImageDesc desc;
    desc.id = id;
    desc.type = (u32)ImageType::image2D;
    desc.format = (u32)format;
    desc.width = width;
    desc.height = height;
    desc.usage = 0;
    create(out, desc);
    if (pixels)
      r->device->image_replace(out, 0, 0, (i32)width, (i32)height, 0, 0, pixels,
                               byte_count > 0x7fffffffu ? 0x7fffffff : (i32)byte_count);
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

void replace(Image image, u32 x, u32 y, u32 width, u32 height, u32 level, u32 slice, const void* data, u64 byte_count) {
  if (Renderer* r = current()) {
    r->device->image_replace(image, (i32)x, (i32)y, (i32)width, (i32)height, (i32)level, (i32)slice, data,
                             byte_count > 0x7fffffffu ? 0x7fffffff : (i32)byte_count);
    return;
  }
  if (!valid(image) || !data) return;
  ImageRecord& r = parray<ImageRecord>::get(images(), image);
  u64 needs = (u64)width * height * bytes_per_pixel(r.format);
  if (byte_count < needs) {
    spdlog::error("vorn / render / image / replace / '{}' has {} bytes for a {}x{} copy that needs {}, skipping\n",
                  name_of(r.id), byte_count, width, height, needs);
    return;
  }
  if (level != 0 || slice != 0 || (u64)x + width > r.width || (u64)y + height > r.height) {
    spdlog::error("vorn / render / image / replace / '{}' region {},{} {}x{} is outside the {}x{} image, skipping\n",
                  name_of(r.id), x, y, width, height, r.width, r.height);
    return;
  }
  r.revision += 1;
}

void destroy(Image image) {
  if (Renderer* r = current()) {
    i64 at = vn::array::index_of(r->_images, image);
    if (at >= 0) vn::array::remove_ordered(r->_images, (u64)at);
    r->device->destroy_image(image);
    return;
  }
  if (!valid(image)) return;
  parray<ImageRecord>::remove(images(), image, nullptr);
}

bool valid(Image image) {
  if (Renderer* r = current()) return r->device->valid_image(image);
  return g_images && image != 0 && parray<ImageRecord>::valid(*g_images, image);
}

u64 revision(Image image) { return valid(image) ? parray<ImageRecord>::get(images(), image).revision : 0; }

u32 count() {
  if (Renderer* r = current()) return (u32)r->_images.count;
  return g_images ? (u32)parray<ImageRecord>::size(*g_images) : 0;
}

}  // namespace vorn::render::image
