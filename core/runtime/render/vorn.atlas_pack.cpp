#include "core/runtime/render/vorn.atlas_pack.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/assert.h"
#include "core/runtime/core/vn/hash.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.rect_pack.h"
#include "core/runtime/core/vn/parray.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.image.h"

namespace vorn::atlas_pack {

namespace {

using render::Image;
using render::PixelFormat;

constexpr ID32 kImageId = core::id32("vorn.atlas_pack.line_atlas");
const glm::vec4 kNotFitted{-1, -1, -1, -1};

struct PackerRecord {
  vn::Allocator* allocator;
  i32 width, height, pad;
  RectPacker packer;
  render::Atlas atlas = 0;
  Image image = 0;
  u32 format = 0;
  bool format_warned = false;
  vn::Hash<glm::vec4> rects;  // source image handle -> texture rectangle
  PackerRecord(vn::Allocator* a, i32 w, i32 h, i32 p)
      : allocator(a), width(w), height(h), pad(p), packer(w, h, a), rects(a) {}
};

// The module of one renderer: a renderer made while another lives (a test's) has its own.
struct Module {
  render::Renderer* renderer;
  vn::Allocator* allocator;
  parray<PackerRecord*>* packers;
};

std::vector<Module>& modules() {
  static std::vector<Module> all;
  return all;
}

// The module of the current renderer, null when it has none.
Module* module() {
  render::Renderer* r = render::current();
  for (Module& m : modules())
    if (r && m.renderer == r) return &m;
  return nullptr;
}

PackerRecord* record_of(Packer packer) {
  Module* m = module();
  if (!m || packer == 0 || !parray<PackerRecord*>::valid(*m->packers, packer)) return nullptr;
  return (*m->packers)[packer];
}

void free_record(PackerRecord* p) {
  if (p->image) render::image::destroy(p->image);
  if (p->atlas) render::atlas::destroy(p->atlas);
  VN_DELETE(p->allocator, p);
}

// Uploads width x height x 4 zero bytes over the whole atlas image.
void clear_image(PackerRecord* p) {
  u64 bytes = (u64)p->width * (u64)p->height * 4;
  void* zeros = calloc(1, bytes);
  if (!zeros) return;
  render::image::replace(p->image, 0, 0, (u32)p->width, (u32)p->height, 0, 0, zeros, bytes);
  free(zeros);
}

// The four border strips around a source placed at (x + pad, y + pad): its first and last
// rows repeated above and below, its first and last texels repeated left and right. The
// corner squares are left as they are. One strip serves all four; each upload is given its
// whole size, so the device refuses a strip too small for the region.
void write_border(PackerRecord* p, i32 x, i32 y, const u8* texels, i32 w, i32 h) {
  const i32 pad = p->pad;
  const u64 row = (u64)w * 4;
  vn::Array<u8> strip(vn::scratch_allocator());
  vn::array::resize(strip, row * (u64)pad > (u64)pad * h * 4 ? row * (u64)pad : (u64)pad * h * 4);
  u8* s = strip.items;
  const u8* rows[2] = {texels, texels + row * (u64)(h - 1)};
  const i32 ys[2] = {y, y + pad + h};
  for (int k = 0; k < 2; ++k) {
    for (i32 i = 0; i < pad; ++i) memcpy(s + row * (u64)i, rows[k], row);
    render::image::replace(p->image, (u32)(x + pad), (u32)ys[k], (u32)w, (u32)pad, 0, 0, s, strip.count);
  }
  const i32 xs[2] = {x, x + pad + w};
  for (int k = 0; k < 2; ++k) {
    for (i32 r = 0; r < h; ++r) {
      const u8* texel = texels + row * (u64)r + (k == 0 ? 0 : row - 4);
      for (i32 i = 0; i < pad; ++i) memcpy(s + ((u64)r * pad + i) * 4, texel, 4);
    }
    render::image::replace(p->image, (u32)xs[k], (u32)(y + pad), (u32)pad, (u32)h, 0, 0, s, strip.count);
  }
}

}  // namespace

void init(render::Renderer* renderer) {
  if (!renderer) return;
  for (Module& m : modules())
    if (m.renderer == renderer) return;
  vn::Allocator* a = renderer->_allocator;
  modules().push_back(Module{renderer, a, VN_NEW_TAG(a, "init", parray<PackerRecord*>, a)});
}

void shutdown() {
  Module* m = module();
  if (!m) return;
  for (PackerRecord* p : *m->packers) free_record(p);
  VN_DELETE(m->allocator, m->packers);
  modules().erase(modules().begin() + (m - modules().data()));
}

Packer create(i32 width, i32 height, i32 pad) {
  Module* m = module();
  parray<PackerRecord*>* _packers = m ? m->packers : nullptr;
  VORN_ASSERT_MSG(_packers != nullptr, "atlas_pack module not init");
  if (width <= 0 || height <= 0 || pad < 0 || (i64)width * height * 4 > INT32_MAX) {
    spdlog::error("atlas_pack: an atlas of {}x{} texels with a pad of {} cannot be made\n", width, height, pad);
    return 0;
  }
  auto* p = VN_NEW_TAG(m->allocator, "create", PackerRecord, m->allocator, width, height, pad);
  p->atlas = render::atlas::create(glm::vec2((f32)width, (f32)height), 0);
  u64 bytes = (u64)width * (u64)height * 4;
  void* zeros = calloc(1, bytes);
  if (zeros)
    render::image::create_from_data(p->image, zeros, bytes, (u32)width, (u32)height, PixelFormat::rgba8Unorm,
                                    kImageId);
  free(zeros);
  Packer handle = parray<PackerRecord*>::add(*_packers, p);
  if (handle == 0) free_record(p);
  return handle;
}

void destroy(Packer packer) {
  PackerRecord* p = record_of(packer);
  if (!p) return;
  free_record(p);
  parray<PackerRecord*>::remove(*module()->packers, packer, nullptr);
}

bool valid(Packer packer) { return record_of(packer) != nullptr; }

render::Atlas get_atlas(Packer packer) {
  PackerRecord* p = record_of(packer);
  return p ? p->atlas : 0;
}

render::Image get_image(Packer packer) {
  PackerRecord* p = record_of(packer);
  return p ? p->image : 0;
}

i32 get_width(Packer packer) {
  PackerRecord* p = record_of(packer);
  return p ? p->width : 0;
}

i32 get_height(Packer packer) {
  PackerRecord* p = record_of(packer);
  return p ? p->height : 0;
}

glm::vec4 get_rect(Packer packer, Image source) {
  PackerRecord* p = record_of(packer);
  return p ? vn::hash::get(p->rects, (u64)source, glm::vec4(0)) : glm::vec4(0);
}

glm::vec4 pack(Packer packer, Image source) {
  PackerRecord* p = record_of(packer);
  if (!p || source == 0) return glm::vec4(0);
  const glm::vec4* known = vn::hash::get_ptr(p->rects, (u64)source);
  if (known && known->x < 0) return glm::vec4(0);
  if (known && *known != glm::vec4(0)) return *known;

  render::ImageDesc desc = render::image::get_desc(source);
  i32 count = 0;
  char* bytes = render::image::get_bytes(source, &count, 0);
  const i32 w = (i32)desc.width, h = (i32)desc.height;
  // The device's copy is used only when it covers every texel of the source.
  if (!bytes || count <= 0 || w <= 0 || h <= 0 || (i64)count < (i64)w * h * 4) {
    free(bytes);
    spdlog::debug("atlas_pack: source image {} has no readable bytes\n", source);
    return glm::vec4(0);
  }
  if (desc.format != (u32)PixelFormat::rgba8Unorm && desc.format != (u32)PixelFormat::rgba8Unorm_srgb) {
    free(bytes);
    spdlog::info("atlas_pack: source image must be rgba8Unorm or _srgb (got {})\n", desc.format);
    return glm::vec4(0);
  }
  if (p->format == 0) {
    p->format = desc.format;
    render::ImageDesc atlas;
    atlas.id = kImageId;
    atlas.type = (u32)render::ImageType::image2D;
    atlas.format = desc.format;
    atlas.width = (u32)p->width;
    atlas.height = (u32)p->height;
    atlas.depth = atlas.levels = atlas.layers = atlas.samples = 1;
    atlas.usage = atlas.file_flags = 0;
    render::image::redefine(p->image, atlas);
    // New storage starts undefined: the pad corners that no source writes must read 0.
    clear_image(p);
  } else if (p->format != desc.format && !p->format_warned) {
    spdlog::info("atlas_pack: source format {} differs from atlas format {}\n", desc.format, p->format);
    p->format_warned = true;
  }

  const i64 block_w = (i64)w + 2 * (i64)p->pad, block_h = (i64)h + 2 * (i64)p->pad;
  RectPacker::Rect at{};
  if (block_w <= INT32_MAX && block_h <= INT32_MAX)
    at = p->packer.insert((i32)block_w, (i32)block_h, false, RectPacker::best_short_side_fit);
  if (at.width == 0 || at.height == 0) {
    free(bytes);
    vn::hash::set(p->rects, (u64)source, kNotFitted);
    spdlog::info("atlas_pack: pack failed — atlas full ({}x{}, source {}x{}+{}pad)\n", p->width, p->height, w, h,
                 p->pad);
    return glm::vec4(0);
  }

  const i32 pad = p->pad;
  render::image::replace(p->image, (u32)(at.x + pad), (u32)(at.y + pad), (u32)w, (u32)h, 0, 0, bytes,
                         (u64)w * h * 4);
  if (pad > 0) write_border(p, at.x, at.y, (const u8*)bytes, w, h);
  free(bytes);

  const f32 aw = (f32)p->width, ah = (f32)p->height;
  glm::vec4 rect((f32)(at.x + pad) / aw, (f32)(at.y + pad) / ah, (f32)(at.x + pad + w) / aw,
                 (f32)(at.y + pad + h) / ah);
  vn::hash::set(p->rects, (u64)source, rect);
  render::atlas::rect_add(p->atlas, (ID32)source, rect, rect, false);
  return rect;
}

void reset(Packer packer) {
  PackerRecord* p = record_of(packer);
  if (!p) return;
  p->packer.init(p->width, p->height);
  vn::hash::clear(p->rects);
  // The atlas forgets its rects too, so a source packed again is registered at its new place.
  if (render::AtlasData* atlas = render::atlas::data(p->atlas)) vn::array::clear(atlas->rects);
  p->format = 0;
  p->format_warned = false;
  clear_image(p);
}

}  // namespace vorn::atlas_pack
