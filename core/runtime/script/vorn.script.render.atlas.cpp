// `Atlas` of "vorn: render": atlases made by scripts, their named rects and the region a
// sprite draws, answered as one row of a per-frame "vorn: render/atlas_region.block" block
// (fields the type lacks are skipped). Atlases travel tagged atlas; 0 is none, and calls on 0
// or a dead atlas give the zero answer and change nothing.

#include "core/runtime/render/vorn.render.atlas.h"
#include "core/runtime/script/vorn.script.draw.h"
#include "core/runtime/script/vorn.script.render.h"
#include "core/runtime/script/vorn.script.rows.h"

namespace vorn::script::render {

namespace vr = vorn::render;
namespace va = vorn::render::atlas;
namespace bs = vorn::blocks;

namespace atlases {
namespace {

constexpr ID32 kRegionType = core::id32("vorn: render/atlas_region.block");

// Slot 1's atlas: null and other tags abort; 0 passes as none.
bool read_atlas(WrenVM* vm, vr::Atlas* out) {
  return read_optional_tagged(vm, 1, Tag::atlas, "invalid atlas (null)", "invalid atlas", out);
}

// Slot 1's atlas and slot 2's rect name (hashed: rect names are interned when added).
bool read_rect(WrenVM* vm, vr::Atlas* atlas, ID32* name) {
  return read_atlas(vm, atlas) && hash_name(vm, 2, "rect name", name);
}

void write_vec(WrenVM* vm, const glm::vec4& v) { write_float_list(vm, &v.x, 4); }

void vorn_render_Atlas_create(WrenVM* vm) {
  glm::vec2 size;
  u32 material = 0;
  if (draw::read_vec2(vm, 1, &size) && read_optional_material(vm, 2, &material))
    write_handle(vm, Tag::atlas, va::create(size, material));
}

void vorn_render_Atlas_valid(WrenVM* vm) {
  vr::Atlas a;
  if (read_atlas(vm, &a)) wrenSetSlotBool(vm, 0, va::valid(a));
}

void vorn_render_Atlas_destroy(WrenVM* vm) {
  vr::Atlas a;
  if (read_atlas(vm, &a) && va::valid(a)) va::destroy(a);
}

void vorn_render_Atlas_get_size(WrenVM* vm) {
  vr::Atlas a;
  if (!read_atlas(vm, &a)) return;
  glm::vec2 size = va::get_size(a);
  write_float_list(vm, &size.x, 2);
}

void vorn_render_Atlas_get_material(WrenVM* vm) {
  vr::Atlas a;
  if (read_atlas(vm, &a)) write_handle(vm, Tag::mat, va::get_material(a));
}

void vorn_render_Atlas_get_image(WrenVM* vm) {
  vr::Atlas a;
  if (read_atlas(vm, &a)) write_handle(vm, Tag::image, va::get_image(a));
}

// A name the atlas holds already is refused by the render core with its log line.
void vorn_render_Atlas_rect_add(WrenVM* vm) {
  vr::Atlas a;
  ID32 name;
  glm::vec4 frame, rect;
  bool rotated = false;
  if (!read_atlas(vm, &a) || !read_name(vm, 2, "rect name", &name) || !draw::read_vec4(vm, 3, &frame) ||
      !draw::read_vec4(vm, 4, &rect) || !read_bool(vm, 5, "rotated", &rotated))
    return;
  va::rect_add(a, name, frame, rect, rotated);
}

// rect_remove, rect_exists, rect_get_rotated: false for a name no rect has.
template <bool (*Get)(vr::Atlas, ID32)>
void rect_flag(WrenVM* vm) {
  vr::Atlas a;
  ID32 name;
  if (read_rect(vm, &a, &name)) wrenSetSlotBool(vm, 0, Get(a, name));
}

// rect_get_frame, rect_get_rect: four numbers, zeros for a name no rect has.
template <glm::vec4 (*Get)(vr::Atlas, ID32)>
void rect_vec(WrenVM* vm) {
  vr::Atlas a;
  ID32 name;
  if (read_rect(vm, &a, &name)) write_vec(vm, Get(a, name));
}

// (pivot x, pivot y, has pivot, 0); zeros for a name no rect has.
void vorn_render_Atlas_rect_get_pivot(WrenVM* vm) {
  vr::Atlas a;
  ID32 name;
  if (read_rect(vm, &a, &name)) write_vec(vm, va::rect_exists(a, name) ? va::rect_get_pivot(a, name) : glm::vec4(0));
}

void vorn_render_Atlas_rect_count(WrenVM* vm) {
  vr::Atlas a;
  if (read_atlas(vm, &a)) wrenSetSlotDouble(vm, 0, (double)va::rect_count(a));
}

// The rect's name at a table position; null outside 0 to count - 1 (the core checks the index
// before it reads) or for a name without text.
void vorn_render_Atlas_rect_id_at(WrenVM* vm) {
  vr::Atlas a;
  double index = 0;
  if (!read_atlas(vm, &a) || !read_number(vm, 2, "index", &index)) return;
  write_id_text(vm, va::rect_id_at(a, saturate_i32(index)));
}

void write_region(bs::BlockStruct b, bs::BlockInstance x, const vr::AtlasRegion& r) {
  using T = bs::BlockFieldType;
  const struct {
    const char* name;
    u8 value;
  } flags[] = {{"valid", r.found}, {"rotated", r.rotated}, {"has_pivot", r.has_pivot}};
  for (const auto& f : flags)
    if (i32 at = row_field(b, f.name, T::boolean, T::boolean); at >= 0) bs::field_set<bool>(b, x, at, -1, f.value != 0);
  if (i32 at = row_field(b, "uv", T::float4, T::f32vec4); at >= 0) bs::field_set<glm::vec4>(b, x, at, -1, r.uv);
  const struct {
    const char* name;
    glm::vec2 value;
  } pairs[] = {{"bounds", r.bounds}, {"offset", r.offset}, {"size", r.size}, {"pivot", r.pivot}};
  for (const auto& p : pairs)
    if (i32 at = row_field(b, p.name, T::float2, T::f32vec2); at >= 0) bs::field_set<glm::vec2>(b, x, at, -1, p.value);
}

// A block of one region row; 0 when the row type is not defined. A mode other than "trimmed"
// (null included) is full.
void vorn_render_Atlas_rect_get_region_(WrenVM* vm) {
  vr::Atlas a;
  ID32 name, mode = 0;
  if (!read_rect(vm, &a, &name)) return;
  if (wrenGetSlotType(vm, 3) != WREN_TYPE_NULL && !hash_name(vm, 3, "region mode", &mode)) return;
  vr::AtlasRegion region = va::rect_get_region(a, name, va::region_is_trimmed(mode));
  bs::BlockStruct b = frame_block(kRegionType);
  bs::BlockInstance x = b ? bs::add(b) : bs::BlockInstance(0);
  if (b && x && bs::valid_instance(b, x)) write_region(b, x, region);
  wrenSetSlotDouble(vm, 0, (double)b.id);
}

const Entry kEntries[] = {
    {"create(_,_)", vorn_render_Atlas_create},
    {"valid(_)", vorn_render_Atlas_valid},
    {"destroy(_)", vorn_render_Atlas_destroy},
    {"get_size(_)", vorn_render_Atlas_get_size},
    {"get_material(_)", vorn_render_Atlas_get_material},
    {"get_image(_)", vorn_render_Atlas_get_image},
    {"rect_add(_,_,_,_,_)", vorn_render_Atlas_rect_add},
    {"rect_remove(_,_)", rect_flag<va::rect_remove>},
    {"rect_exists(_,_)", rect_flag<va::rect_exists>},
    {"rect_get_frame(_,_)", rect_vec<va::rect_get_frame>},
    {"rect_get_rect(_,_)", rect_vec<va::rect_get_rect>},
    {"rect_get_rotated(_,_)", rect_flag<va::rect_get_rotated>},
    {"rect_get_pivot(_,_)", vorn_render_Atlas_rect_get_pivot},
    {"rect_count(_)", vorn_render_Atlas_rect_count},
    {"rect_id_at(_,_)", vorn_render_Atlas_rect_id_at},
    {"rect_get_region_(_,_,_)", vorn_render_Atlas_rect_get_region_},
};

}  // namespace
}  // namespace atlases

Table atlas_entries() { return {atlases::kEntries, sizeof(atlases::kEntries) / sizeof(atlases::kEntries[0])}; }

}  // namespace vorn::script::render
