#include "core/runtime/render/vorn.render.atlas.h"

#include <algorithm>
#include <cmath>

#include <spdlog/spdlog.h>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.internal.h"

namespace vorn::render {

namespace {

AtlasData* atlas_new_record(vn::Allocator* a, const char* tag) {
  auto* d = VN_NEW_TAG(a, tag, AtlasData);
  d->rects = vn::Array<AtlasRect>(a, 4);
  return d;
}

i64 atlas_find_rect(const AtlasData* d, ID32 name) {
  for (u64 i = 0; i < d->rects.count; ++i)
    if (d->rects.items[i].name == name) return (i64)i;
  return -1;
}

const AtlasRect* atlas_rect_of(Atlas handle, ID32 name) {
  AtlasData* d = atlas::data(handle);
  if (!d) return nullptr;
  i64 at = atlas_find_rect(d, name);
  return at < 0 ? nullptr : &d->rects.items[at];
}

}  // namespace

Atlas create_atlas(const u8* bytes, u64 length) {
  Renderer* r = current();
  if (!r) return 0;
  vn::Allocator* a = r->_allocator;
  AtlasFile file;
  file.rects = vn::Array<AtlasRect>(a, 4);
  std::string why;
  if (!read_atlas_file(bytes, length, file, &why)) {
    spdlog::error("vorn / render / atlas / refused an atlas file of {} bytes: {}\n", length, why);
    return 0;
  }
  Image image = assets::initialized() ? assets::get::image(file.image) : 0;
  if (!image) {
    spdlog::error("vorn / render / atlas / the atlas image `{}` is not loaded\n", internal::text_of(file.image));
    return 0;
  }
  AtlasData* d = atlas_new_record(a, "create_atlas");
  d->image = image;
  d->size = glm::vec2(file.size[0], file.size[1]);
  vn::array::append(d->rects, file.rects);
  Atlas handle = parray<AtlasData*>::add(r->_atlases, d);
  if (!handle) VN_DELETE(a, d);
  return handle;
}

namespace atlas {

Atlas create(glm::vec2 size, Material material) {
  Renderer* r = current();
  if (!r) return 0;
  AtlasData* d = atlas_new_record(r->_allocator, "create");
  d->size = size;
  d->material = material;
  Atlas handle = parray<AtlasData*>::add(r->_atlases, d);
  if (!handle) VN_DELETE(r->_allocator, d);
  return handle;
}

void destroy(Atlas handle) {
  Renderer* r = current();
  if (!r || !parray<AtlasData*>::valid(r->_atlases, handle)) {
    spdlog::error("vorn / render / atlas / destroying a dead atlas {}\n", handle);
    return;
  }
  AtlasData* d = r->_atlases[handle];
  parray<AtlasData*>::remove(r->_atlases, handle, nullptr);
  VN_DELETE(r->_allocator, d);
}

bool valid(Atlas handle) {
  Renderer* r = current();
  return r && parray<AtlasData*>::valid(r->_atlases, handle);
}

AtlasData* data(Atlas handle) {
  Renderer* r = current();
  return r && parray<AtlasData*>::valid(r->_atlases, handle) ? r->_atlases[handle] : nullptr;
}

glm::vec2 get_size(Atlas handle) {
  AtlasData* d = data(handle);
  return d ? d->size : glm::vec2(0, 0);
}
Image get_image(Atlas handle) {
  AtlasData* d = data(handle);
  return d ? d->image : 0;
}
Material get_material(Atlas handle) {
  AtlasData* d = data(handle);
  return d ? d->material : 0;
}

void rect_add(Atlas handle, ID32 name, glm::vec4 frame, glm::vec4 rect, bool rotated) {
  AtlasData* d = data(handle);
  if (!d) return;
  if (atlas_find_rect(d, name) >= 0) {
    spdlog::error("vorn / render / atlas / rect `{}` is already in the atlas\n", internal::text_of(name));
    return;
  }
  AtlasRect added{};
  added.name = name;
  for (int i = 0; i < 4; ++i) {
    added.rect[i] = rect[i];
    added.frame[i] = frame[i];
  }
  added.rotated = rotated ? 1 : 0;
  added.has_pivot = 0;
  added.pivot[0] = added.pivot[1] = 0.5f;
  vn::array::push(d->rects, added);
}

bool rect_remove(Atlas handle, ID32 name) {
  AtlasData* d = data(handle);
  if (!d) return false;
  i64 at = atlas_find_rect(d, name);
  if (at < 0) return false;
  vn::array::remove_swap(d->rects, (u64)at);
  return true;
}

bool rect_exists(Atlas handle, ID32 name) { return atlas_rect_of(handle, name) != nullptr; }

glm::vec4 rect_get_frame(Atlas handle, ID32 name) {
  const AtlasRect* r = atlas_rect_of(handle, name);
  return r ? glm::vec4(r->frame[0], r->frame[1], r->frame[2], r->frame[3]) : glm::vec4(0);
}

glm::vec4 rect_get_rect(Atlas handle, ID32 name) {
  const AtlasRect* r = atlas_rect_of(handle, name);
  return r ? glm::vec4(r->rect[0], r->rect[1], r->rect[2], r->rect[3]) : glm::vec4(0);
}

bool rect_get_rotated(Atlas handle, ID32 name) {
  const AtlasRect* r = atlas_rect_of(handle, name);
  return r && r->rotated != 0;
}

glm::vec4 rect_get_pivot(Atlas handle, ID32 name) {
  const AtlasRect* r = atlas_rect_of(handle, name);
  if (!r) return glm::vec4(0.5f, 0.5f, 0, 0);
  return glm::vec4(r->pivot[0], r->pivot[1], r->has_pivot ? 1.0f : 0.0f, 0);
}

i32 rect_count(Atlas handle) {
  AtlasData* d = data(handle);
  return d ? (i32)d->rects.count : 0;
}

ID32 rect_id_at(Atlas handle, i32 index) {
  AtlasData* d = data(handle);
  if (!d || index < 0 || (u64)index >= d->rects.count) return 0;
  return d->rects.items[index].name;
}

AtlasRegion rect_get_region(Atlas handle, ID32 name, i32 mode) {
  AtlasRegion out;
  AtlasData* d = data(handle);
  if (!d) return out;
  i64 at = atlas_find_rect(d, name);
  if (at < 0) return out;
  const AtlasRect& r = d->rects.items[at];
  float x = r.rect[0], y = r.rect[1], w = r.rect[2], h = r.rect[3];
  float fw = r.frame[2], fh = r.frame[3];
  out.found = 1;
  out.rotated = r.rotated ? 1 : 0;
  glm::vec2 content = r.rotated ? glm::vec2(h, w) : glm::vec2(w, h);
  out.size = content;
  glm::vec2 frame_offset(0, 0);
  if (fw <= 0 || fh <= 0) {
    fw = content.x;
    fh = content.y;
  } else {
    frame_offset = glm::vec2(r.frame[0], r.frame[1]);
  }
  float aw = d->size.x, ah = d->size.y;
  if (aw > 0 && ah > 0) out.uv = glm::vec4(x / aw, y / ah, (x + w) / aw, (y + h) / ah);
  bool trimmed = mode == kRegionTrimmed;
  if (trimmed) {
    out.bounds = content;
    out.offset = glm::vec2(0, 0);
  } else {
    out.bounds = glm::vec2(fw, fh);
    out.offset = frame_offset;
  }
  out.has_pivot = r.has_pivot ? 1 : 0;
  if (r.has_pivot) {
    glm::vec2 p(r.pivot[0], r.pivot[1]);
    if (trimmed && content.x > 0 && content.y > 0) {
      p.x = (p.x * fw - frame_offset.x) / content.x;
      p.y = 1.0f - ((1.0f - p.y) * fh - frame_offset.y) / content.y;
    }
    out.pivot = p;
  }
  return out;
}

const char* region_mode_name(i32 mode) { return mode == kRegionTrimmed ? "trimmed" : "full"; }

i32 region_is_trimmed(ID32 mode) { return mode == core::id32("trimmed") ? kRegionTrimmed : kRegionFull; }

AtlasSource region_source(const AtlasRegion& region) {
  AtlasSource s;
  s.rotated = region.rotated;
  s.bounds = region.bounds;
  s.offset = region.offset;
  s.size = region.size;
  s.uv = region.uv;
  return s;
}

AtlasSource image_source(glm::vec2 image_size, glm::vec4 uv) {
  AtlasSource s;
  s.rotated = 0;
  glm::vec2 span(std::fabs(uv.z - uv.x) * image_size.x, std::fabs(uv.w - uv.y) * image_size.y);
  s.bounds = span;
  s.size = span;
  s.offset = glm::vec2(0, 0);
  s.uv = uv;
  return s;
}

FittedQuad fit_source(const AtlasSource& source, glm::vec2 target, ID32 mode) {
  FittedQuad q;
  q.target = target;
  q.uv = source.uv;
  float bw = source.bounds.x, bh = source.bounds.y;
  if (bw <= 0 || bh <= 0) {
    q.visible = (target.x > 0 && target.y > 0) ? 1 : 0;
    q.clipped = q.placed = glm::vec4(0, 0, target.x, target.y);
    return q;
  }
  glm::vec2 s(target.x / bw, target.y / bh);
  glm::vec2 shift(0, 0);
  if (mode == kFitWidth) {
    s = glm::vec2(s.x, s.x);
    q.target.y = bh * s.x;
  } else if (mode == kFitContain) {
    float m = std::min(s.x, s.y);
    s = glm::vec2(m, m);
    shift = (target - source.bounds * s) * 0.5f;
  } else if (mode == kFitCover) {
    float m = std::max(s.x, s.y);
    s = glm::vec2(m, m);
    shift = (target - source.bounds * s) * 0.5f;
  } else if (mode == kFitHeight) {
    s = glm::vec2(s.y, s.y);
    q.target.x = bw * s.y;
  }
  glm::vec2 pos = source.offset * s + shift;
  glm::vec2 dim = source.size * s;
  q.placed = glm::vec4(pos.x, pos.y, dim.x, dim.y);
  float x0 = std::max(pos.x, 0.0f), y0 = std::max(pos.y, 0.0f);
  float x1 = std::min(pos.x + dim.x, q.target.x), y1 = std::min(pos.y + dim.y, q.target.y);
  if (x1 <= x0 || y1 <= y0) {
    q.clipped = glm::vec4(x0, y0, 0, 0);
    return q;
  }
  q.visible = 1;
  q.clipped = glm::vec4(x0, y0, x1 - x0, y1 - y0);
  bool changed = x0 != pos.x || y0 != pos.y || x1 != pos.x + dim.x || y1 != pos.y + dim.y;
  if (dim.x > 0 && dim.y > 0 && changed) {
    glm::vec4 t((x0 - pos.x) / dim.x, (y0 - pos.y) / dim.y, (x1 - pos.x) / dim.x, (y1 - pos.y) / dim.y);
    glm::vec2 uv0(source.uv.x, source.uv.y);
    glm::vec2 du(source.uv.z - source.uv.x, source.uv.w - source.uv.y);
    if (!source.rotated)
      q.uv = glm::vec4(uv0.x + t.x * du.x, uv0.y + t.y * du.y, uv0.x + t.z * du.x, uv0.y + t.w * du.y);
    else
      q.uv = glm::vec4(uv0.x + (1 - t.w) * du.x, uv0.y + t.x * du.y, uv0.x + (1 - t.y) * du.x, uv0.y + t.z * du.y);
  }
  return q;
}

}  // namespace atlas

namespace internal {

void atlases_free(Renderer* render) {
  for (AtlasData*& d : render->_atlases) VN_DELETE(render->_allocator, d);
  while (parray<AtlasData*>::size(render->_atlases) > 0)
    parray<AtlasData*>::remove(render->_atlases, render->_atlases.handle_at(1), nullptr);
}

}  // namespace internal

}  // namespace vorn::render
