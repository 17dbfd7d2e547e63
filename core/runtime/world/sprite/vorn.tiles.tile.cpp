// Tile operations: create, find, list and destroy tiles, move them between cells and depths,
// edit their fields, tags and named values. Edits only queue handles for the next commit.
// Lookups by cell and depth skip tiles waiting in `removed`; handle 0 is refused.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/world/sprite/vorn.tiles.h"
#include "core/runtime/world/vorn.world.internal.h"

namespace vorn::world::tiles {

namespace {

constexpr const char* kBadTile = "parray::valid(*this, i)";
constexpr const char* kBadVisual = "tile has invalid visual!";

// Removes one entry, the last moving into its place; false when absent.
bool remove_swap_value(vn::Array<u32>& a, u32 value) {
  const i64 i = vn::array::index_of(a, value);
  if (i < 0) return false;
  vn::array::remove_swap(a, (u64)i);
  return true;
}

// The first tile of the cell's stack at this depth (float equality) that is not removed.
u32 tile_in_cell(Tilemap& m, i32 x, i32 y, f32 depth) {
  vn::Array<u32>* stack = map_get_tiles_at(m, x, y, false);
  if (!stack) return 0;
  for (u32 t : *stack)
    if (parray<TileData>::valid(m.tiles, t) && m.tiles[t].depth == depth && !tile_removed(m, t)) return t;
  return 0;
}

void sort_tiles(Tilemap& m, vn::Array<u32>& out) {
  auto key = [&](u32 t) {
    const TileData& d = parray<TileData>::valid(m.tiles, t) ? m.tiles[t] : m.tiles[0];
    return std::pair<i32, i32>(d.y, d.x);
  };
  std::sort(out.begin(), out.end(), [&](u32 a, u32 b) { return key(a) < key(b); });
}

void append_live(Tilemap& m, const vn::Array<u32>* from, vn::Array<u32>& out) {
  if (from)
    for (u32 t : *from)
      if (!tile_removed(m, t)) vn::array::push(out, t);
}

void append_set(Tilemap& m, TileSet* set, vn::Array<u32>& out) {
  if (set)
    for (auto& entry : *set) vn::array::push_unique(out, entry.value);
  sort_tiles(m, out);
}

void release_meta(Tilemap& m, u32 t) {
  if (vn::Array<ID32>* tags = tile_get_tags(m, t, false)) {
    for (ID32 g : *tags)
      if (TileSet* s = map_get_tiles_for_tag(m, g, false)) vn::hash::remove(*s, t);
    vn::hash::remove(m.tile_tags, t);
    VN_DELETE(m.allocator, tags);
  }
  if (runtime::EventData* values = tile_get_values(m, t, false)) {
    vn::hash::remove(m.tile_values, t);
    VN_DELETE(m.allocator, values);
  }
  if (TileSet* s = map_get_tiles_for_visual(m, m.tiles[t].visual, false)) vn::hash::remove(*s, t);
}

// The entity's tilemap and the tile's record, or nulls after the failure line.
struct Target {
  Tilemap* map = nullptr;
  TileData* tile = nullptr;
  explicit operator bool() const { return tile != nullptr; }
};

Target target(Entity e, u32 tile, const char* op) {
  Target t;
  t.map = map_of(e, op);
  if (t.map) t.tile = tile_of(*t.map, tile, op);
  return t;
}

// Writes through a setter and marks the tile changed.
template <typename Fn>
void edit(Entity e, u32 tile, const char* op, Fn fn) {
  Target t = target(e, tile, op);
  if (!t) return;
  fn(*t.tile);
  vn::array::push(t.map->changed, tile);
}

template <typename R, typename Fn>
R read(Entity e, u32 tile, const char* op, R def, Fn fn) {
  Target t = target(e, tile, op);
  return t ? fn(*t.tile) : def;
}

const TileVisual* visual_of(Tilemap& m, const TileData& t) {
  return vn::hash::get(m.visuals, t.visual, (TileVisual*)nullptr);
}

// The stored component: FLT_MAX when it equals the visual's.
f32 size_component(f32 requested, f32 visual) { return requested == visual ? kFollowVisual : requested; }

void move_cell(Tilemap& m, TileData& t, i16 x, i16 y) {
  vn::Array<u32>* prev = map_get_tiles_at(m, t.x, t.y, false);
  VORN_ASSERT(prev && "prev_stack");
  const bool found = prev && remove_swap_value(*prev, t.id);
  VORN_ASSERT(found && "index_in_stack != -1");
  (void)found;
  vn::array::push(*map_get_tiles_at(m, x, y, true), t.id);
  t.x = x;
  t.y = y;
  vn::array::push(m.changed, t.id);
}

runtime::EventData* values_for_set(Entity e, u32 tile, const char* op) {
  Target t = target(e, tile, op);
  return t ? tile_get_values(*t.map, tile, true) : nullptr;
}

const runtime::EventValue* value_of(Entity e, u32 tile, ID32 key, const char* op, u8 kind) {
  Target t = target(e, tile, op);
  if (!t) return nullptr;
  runtime::EventData* values = tile_get_values(*t.map, tile, false);
  const runtime::EventValue* v = values ? values->get(key) : nullptr;
  return v && v->kind == kind && v->data ? v : nullptr;
}

template <typename V>
V value_vec(Entity e, u32 tile, ID32 key, const char* op, u8 kind, V def) {
  const runtime::EventValue* v = value_of(e, tile, key, op, kind);
  if (!v || v->size != sizeof(V)) return def;
  V out;
  memcpy(&out, v->data, sizeof out);
  return out;
}

}  // namespace

bool tile_removed(const Tilemap& m, u32 tile) { return vn::array::index_of(m.removed, tile) >= 0; }

TileData* tile_of(Tilemap& m, u32 tile, const char* op) {
  if (!parray<TileData>::valid(m.tiles, tile)) {
    fail(op, kBadTile);
    return nullptr;
  }
  return &m.tiles[tile];
}

glm::vec2 visual_size(const TileVisual& v) {
  const runtime::EventValue* s = v.props.get(kPropSize);
  glm::vec2 out{0, 0};
  if (s && s->kind == kFloat2 && s->size == sizeof out && s->data) memcpy(&out, s->data, sizeof out);
  return out;
}

// --- create, find, destroy -----------------------------------------------------------------------

u32 tile_create(Entity e, i32 x, i32 y, f32 depth, u32 visual) {
  Tilemap* m = map_of(e, "tile_create");
  if (!m) return 0;
  vn::Array<u32>* stack = map_get_tiles_at(*m, x, y, true);
  if (const u32 t = tile_in_cell(*m, x, y, depth)) {
    tile_set_visual(e, t, visual);
    return t;
  }
  vn::Array<u32>* depth_stack = map_get_tiles_at_depth(*m, depth, true);
  TileData d;
  d.x = (i16)x;
  d.y = (i16)y;
  d.depth = depth;
  d.visual = visual;
  const u32 h = parray<TileData>::add(m->tiles, d);
  if (!h) {
    fail("tile_create", kBadTile);
    return 0;
  }
  m->tiles[h].id = h;
  vn::array::push(*stack, h);
  vn::array::push(*depth_stack, h);
  vn::array::push(m->added, h);
  TileSet* set = map_get_tiles_for_visual(*m, visual, true);
  vn::hash::set(*set, h, h);
  return h;
}

void tile_destroy(Entity e, u32 tile) {
  Target t = target(e, tile, "tile_destroy");
  if (!t || tile_removed(*t.map, tile)) return;
  vn::array::push(t.map->removed, tile);
  release_meta(*t.map, tile);
}

void tile_destroy_at(Entity e, i32 x, i32 y, f32 depth) {
  Tilemap* m = map_of(e, "tile_destroy_at");
  if (!m) return;
  if (const u32 t = tile_in_cell(*m, x, y, depth)) tile_destroy(e, t);
}

u32 tile_get_at(Entity e, i32 x, i32 y, f32 depth) {
  Tilemap* m = map_of(e, "tile_get_at");
  return m ? tile_in_cell(*m, x, y, depth) : 0;
}

bool tile_exists_at(Entity e, i32 x, i32 y, f32 depth) { return tile_get_at(e, x, y, depth) != 0; }

void tile_get_all_at(Entity e, i32 x, i32 y, vn::Array<u32>& out) {
  Tilemap* m = map_of(e, "tile_get_all_at");
  if (!m) return;
  append_live(*m, map_get_tiles_at(*m, x, y, false), out);
  sort_tiles(*m, out);
}

void tile_get_all_at_depth(Entity e, f32 depth, vn::Array<u32>& out) {
  Tilemap* m = map_of(e, "tile_get_all_at_depth");
  if (!m) return;
  append_live(*m, map_get_tiles_at_depth(*m, depth, false), out);
  sort_tiles(*m, out);
}

void tile_get_all(Entity e, vn::Array<u32>& out) {
  Tilemap* m = map_of(e, "tile_get_all");
  if (!m) return;
  for (u64 d = 1; d < m->tiles._items.count; ++d) {
    const u32 t = m->tiles.handle_at((u32)d);
    if (!tile_removed(*m, t)) vn::array::push(out, t);
  }
  sort_tiles(*m, out);
}

void tile_get_all_with_visual(Entity e, u32 visual, vn::Array<u32>& out) {
  Tilemap* m = map_of(e, "tile_get_all_with_visual");
  if (m) append_set(*m, map_get_tiles_for_visual(*m, visual, false), out);
}

void tile_get_all_with_tag(Entity e, ID32 tag, vn::Array<u32>& out) {
  Tilemap* m = map_of(e, "tile_get_all_with_tag");
  if (m) append_set(*m, map_get_tiles_for_tag(*m, tag, false), out);
}

// --- moves ---------------------------------------------------------------------------------------

void tile_set_visual(Entity e, u32 tile, u32 visual) {
  Target t = target(e, tile, "tile_set_visual");
  if (!t) return;
  if (TileSet* old = map_get_tiles_for_visual(*t.map, t.tile->visual, false)) vn::hash::remove(*old, tile);
  vn::hash::set(*map_get_tiles_for_visual(*t.map, visual, true), tile, tile);
  t.tile->visual = visual;
  vn::array::push(t.map->changed, tile);
}

void tile_set_coord(Entity e, u32 tile, u32 packed) {
  Target t = target(e, tile, "tile_set_coord");
  if (t) move_cell(*t.map, *t.tile, (i16)(u16)(packed & 0xffffu), (i16)(u16)(packed >> 16));
}

void tile_set_coord_x(Entity e, u32 tile, i16 x) {
  Target t = target(e, tile, "tile_set_coord_x");
  if (t) move_cell(*t.map, *t.tile, x, t.tile->y);
}

void tile_set_coord_y(Entity e, u32 tile, i16 y) {
  Target t = target(e, tile, "tile_set_coord_y");
  if (t) move_cell(*t.map, *t.tile, t.tile->x, y);
}

void tile_set_depth(Entity e, u32 tile, f32 depth) {
  Target t = target(e, tile, "tile_set_depth");
  if (!t) return;
  vn::Array<u32>* prev = map_get_tiles_at_depth(*t.map, t.tile->depth, false);
  VORN_ASSERT(prev && "prev_depth_stack");
  const bool found = prev && remove_swap_value(*prev, tile);
  VORN_ASSERT(found && "index_in_stack != -1");
  (void)found;
  vn::array::push_unique(*map_get_tiles_at_depth(*t.map, depth, true), tile);
  t.tile->depth = depth;
  vn::array::push(t.map->changed, tile);
}

// --- tags ----------------------------------------------------------------------------------------

void tile_add_tag(Entity e, u32 tile, ID32 tag) {
  Target t = target(e, tile, "tile_add_tag");
  if (!t) return;
  vn::array::push_unique(*tile_get_tags(*t.map, tile, true), tag);
  vn::hash::set(*map_get_tiles_for_tag(*t.map, tag, true), tile, tile);
}

void tile_remove_tag(Entity e, u32 tile, ID32 tag) {
  Target t = target(e, tile, "tile_remove_tag");
  if (!t) return;
  if (TileSet* s = map_get_tiles_for_tag(*t.map, tag, false)) vn::hash::remove(*s, tile);
  if (vn::Array<ID32>* tags = tile_get_tags(*t.map, tile, false)) remove_swap_value(*tags, tag);
}

bool tile_has_tag(Entity e, u32 tile, ID32 tag) {
  Target t = target(e, tile, "tile_has_tag");
  vn::Array<ID32>* tags = t ? tile_get_tags(*t.map, tile, false) : nullptr;
  return tags && vn::array::index_of(*tags, tag) >= 0;
}

void tile_copy_tags(Entity e, u32 tile, vn::Array<ID32>& out) {
  Target t = target(e, tile, "tile_copy_tags");
  if (vn::Array<ID32>* tags = t ? tile_get_tags(*t.map, tile, false) : nullptr)
    for (ID32 g : *tags) vn::array::push_unique(out, g);
}

void tile_clear_tags(Entity e, u32 tile) {
  Target t = target(e, tile, "tile_clear_tags");
  vn::Array<ID32>* tags = t ? tile_get_tags(*t.map, tile, false) : nullptr;
  if (!tags) return;
  for (ID32 g : *tags)
    if (TileSet* s = map_get_tiles_for_tag(*t.map, g, false)) vn::hash::remove(*s, tile);
  vn::array::clear(*tags);
}

// --- fields --------------------------------------------------------------------------------------

void tile_set_offset(Entity e, u32 tile, glm::vec2 v) {
  edit(e, tile, "tile_set_offset", [&](TileData& d) { d.offset = v; });
}
void tile_set_offset_x(Entity e, u32 tile, f32 v) {
  edit(e, tile, "tile_set_offset_x", [&](TileData& d) { d.offset.x = v; });
}
void tile_set_offset_y(Entity e, u32 tile, f32 v) {
  edit(e, tile, "tile_set_offset_y", [&](TileData& d) { d.offset.y = v; });
}
f32 tile_get_offset_x(Entity e, u32 tile) {
  return read(e, tile, "tile_get_offset_x", 0.0f, [](const TileData& d) { return d.offset.x; });
}
f32 tile_get_offset_y(Entity e, u32 tile) {
  return read(e, tile, "tile_get_offset_y", 0.0f, [](const TileData& d) { return d.offset.y; });
}

void tile_reset_size(Entity e, u32 tile) {
  edit(e, tile, "tile_reset_size", [](TileData& d) { d.size = {kFollowVisual, kFollowVisual}; });
}

namespace {
// Sets the chosen components against the visual's size; refused for an undefined visual.
void set_size_parts(Entity e, u32 tile, const char* op, glm::vec2 v, bool x, bool y) {
  Target t = target(e, tile, op);
  if (!t) return;
  const TileVisual* vis = visual_of(*t.map, *t.tile);
  if (!vis) {
    fail(op, kBadVisual);
    return;
  }
  const glm::vec2 s = visual_size(*vis);
  if (x) t.tile->size.x = size_component(v.x, s.x);
  if (y) t.tile->size.y = size_component(v.y, s.y);
  vn::array::push(t.map->changed, tile);
}

f32 get_size_part(Entity e, u32 tile, const char* op, bool x) {
  Target t = target(e, tile, op);
  if (!t) return 0;
  const TileVisual* vis = visual_of(*t.map, *t.tile);
  if (!vis) {
    fail(op, kBadVisual);
    return 0;
  }
  const f32 stored = x ? t.tile->size.x : t.tile->size.y;
  return stored != kFollowVisual ? stored : (x ? visual_size(*vis).x : visual_size(*vis).y);
}
}  // namespace

void tile_set_size(Entity e, u32 tile, glm::vec2 v) { set_size_parts(e, tile, "tile_set_size", v, true, true); }
void tile_set_size_x(Entity e, u32 tile, f32 v) { set_size_parts(e, tile, "tile_set_size_x", {v, 0}, true, false); }
void tile_set_size_y(Entity e, u32 tile, f32 v) { set_size_parts(e, tile, "tile_set_size_y", {0, v}, false, true); }
f32 tile_get_size_x(Entity e, u32 tile) { return get_size_part(e, tile, "tile_get_size_x", true); }
f32 tile_get_size_y(Entity e, u32 tile) { return get_size_part(e, tile, "tile_get_size_y", false); }

void tile_set_flip(Entity e, u32 tile, bool x, bool y) {
  edit(e, tile, "tile_set_flip", [&](TileData& d) {
    d.flip_x = x ? 1 : 0;
    d.flip_y = y ? 1 : 0;
  });
}
void tile_set_flip_x(Entity e, u32 tile, bool x) {
  edit(e, tile, "tile_set_flip_x", [&](TileData& d) { d.flip_x = x ? 1 : 0; });
}
void tile_set_flip_y(Entity e, u32 tile, bool y) {
  edit(e, tile, "tile_set_flip_y", [&](TileData& d) { d.flip_y = y ? 1 : 0; });
}
bool tile_get_flip_x(Entity e, u32 tile) {
  return read(e, tile, "tile_get_flip_x", false, [](const TileData& d) { return (d.flip_x & 1) != 0; });
}
bool tile_get_flip_y(Entity e, u32 tile) {
  return read(e, tile, "tile_get_flip_y", false, [](const TileData& d) { return (d.flip_y & 1) != 0; });
}
void tile_set_angle(Entity e, u32 tile, f32 a) {
  edit(e, tile, "tile_set_angle", [&](TileData& d) { d.angle = a; });
}
f32 tile_get_angle(Entity e, u32 tile) {
  return read(e, tile, "tile_get_angle", 0.0f, [](const TileData& d) { return d.angle; });
}
void tile_set_color(Entity e, u32 tile, glm::vec4 c) {
  edit(e, tile, "tile_set_color", [&](TileData& d) { d.color = c; });
}
glm::vec4 tile_get_color(Entity e, u32 tile) {
  return read(e, tile, "tile_get_color", glm::vec4(0), [](const TileData& d) { return d.color; });
}
i16 tile_get_coord_x(Entity e, u32 tile) {
  return read(e, tile, "tile_get_coord_x", (i16)0, [](const TileData& d) { return d.x; });
}
i16 tile_get_coord_y(Entity e, u32 tile) {
  return read(e, tile, "tile_get_coord_y", (i16)0, [](const TileData& d) { return d.y; });
}
f32 tile_get_depth(Entity e, u32 tile) {
  return read(e, tile, "tile_get_depth", 0.0f, [](const TileData& d) { return d.depth; });
}
u32 tile_get_visual(Entity e, u32 tile) {
  return read(e, tile, "tile_get_visual", 0u, [](const TileData& d) { return d.visual; });
}

// --- values --------------------------------------------------------------------------------------

void tile_set_value_bool(Entity e, u32 tile, ID32 key, bool value) {
  const u8 b = value ? 1 : 0;
  if (runtime::EventData* v = values_for_set(e, tile, "tile_set_value_bool")) v->set(key, kBool, &b, 1);
}
void tile_set_value_number(Entity e, u32 tile, ID32 key, f64 value) {
  if (runtime::EventData* v = values_for_set(e, tile, "tile_set_value_number")) v->set(key, kNumber, &value, 8);
}
void tile_set_value_string(Entity e, u32 tile, ID32 key, const char* bytes, u32 length) {
  if (runtime::EventData* v = values_for_set(e, tile, "tile_set_value_string")) v->set(key, kString, bytes, length);
}
void tile_set_value_float2(Entity e, u32 tile, ID32 key, glm::vec2 value) {
  if (runtime::EventData* v = values_for_set(e, tile, "tile_set_value_float2")) v->set(key, kFloat2, &value, 8);
}
void tile_set_value_float3(Entity e, u32 tile, ID32 key, glm::vec3 value) {
  if (runtime::EventData* v = values_for_set(e, tile, "tile_set_value_float3")) v->set(key, kFloat3, &value, 12);
}
void tile_set_value_float4(Entity e, u32 tile, ID32 key, glm::vec4 value) {
  if (runtime::EventData* v = values_for_set(e, tile, "tile_set_value_float4")) v->set(key, kFloat4, &value, 16);
}
void tile_set_value_u64(Entity e, u32 tile, ID32 key, u64 value) {
  if (runtime::EventData* v = values_for_set(e, tile, "tile_set_value_u64")) v->set(key, kU64, &value, 8);
}

bool tile_get_value_bool(Entity e, u32 tile, ID32 key, bool def) {
  if (const runtime::EventValue* v = value_of(e, tile, key, "tile_get_value_bool", kBool))
    return *(const u8*)v->data != 0;
  const f64 n = tile_get_value_type(e, tile, key) == kNumber ? tile_get_value_number(e, tile, key, 0.0) : NAN;
  if (std::isnan(n)) return def;
  return std::trunc(n) != 0.0;
}
f64 tile_get_value_number(Entity e, u32 tile, ID32 key, f64 def) {
  return value_vec<f64>(e, tile, key, "tile_get_value_number", kNumber, def);
}
const char* tile_get_value_string(Entity e, u32 tile, ID32 key, const char* def, u32* length) {
  const runtime::EventValue* v = value_of(e, tile, key, "tile_get_value_string", kString);
  if (length) *length = v ? v->size : 0;
  return v ? (const char*)v->data : def;
}
glm::vec2 tile_get_value_float2(Entity e, u32 tile, ID32 key, glm::vec2 def) {
  return value_vec(e, tile, key, "tile_get_value_float2", kFloat2, def);
}
glm::vec3 tile_get_value_float3(Entity e, u32 tile, ID32 key, glm::vec3 def) {
  return value_vec(e, tile, key, "tile_get_value_float3", kFloat3, def);
}
glm::vec4 tile_get_value_float4(Entity e, u32 tile, ID32 key, glm::vec4 def) {
  return value_vec(e, tile, key, "tile_get_value_float4", kFloat4, def);
}
u64 tile_get_value_u64(Entity e, u32 tile, ID32 key, u64 def) {
  return value_vec<u64>(e, tile, key, "tile_get_value_u64", kU64, def);
}
u8 tile_get_value_type(Entity e, u32 tile, ID32 key) {
  Target t = target(e, tile, "tile_get_value_type");
  runtime::EventData* values = t ? tile_get_values(*t.map, tile, false) : nullptr;
  const runtime::EventValue* v = values ? values->get(key) : nullptr;
  return v ? v->kind : 0;
}

}  // namespace vorn::world::tiles
