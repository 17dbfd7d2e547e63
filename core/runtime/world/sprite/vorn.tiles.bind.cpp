// Script bindings of "vorn: system/tiles.modifier": the class Tiles (the tilemap of an
// entity: grid, sources, visuals, asset, commit) and the class Tile (tiles by handle or by
// cell and depth: fields, tags and named values). Every method is static and checks the
// entity in slot 1 first; tiles cross as handles tagged tile. A refused engine operation (its
// precondition text) becomes the fiber's error. One table of rows, added to the world binder.

#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>

#include <spdlog/spdlog.h>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/world/sprite/vorn.tiles.h"
#include "core/runtime/world/vorn.world.bind.h"

namespace vorn::world::bind {

namespace {

namespace tl = tiles;
using core::Tag;

constexpr const char* kTilesModule = "vorn: system/tiles.modifier";

// --- argument reads ------------------------------------------------------------------------------

bool tl_entity(WrenVM* vm, Entity* out) { return check_entity_arg(vm, 1, "entity", out); }

// The entity and, when it carries none, the row's message.
bool tl_with_tiles(WrenVM* vm, Entity* out, const char* message) {
  if (!tl_entity(vm, out)) return false;
  if (tl::has(*out)) return true;
  fail(vm, "%s", message);
  return false;
}

// The entity and the tile of slot 2 (0 for a non-number or 0; another tag is refused).
bool tl_tile(WrenVM* vm, Entity* e, u32* tile) {
  return tl_entity(vm, e) && slot_handle(vm, 2, Tag::tile, "invalid tile", tile);
}

// A cell number: truncated, its low 32 bits kept (non-finite numbers read as 0).
bool tl_cell(WrenVM* vm, int slot, const char* role, i32* out) {
  double v = 0;
  if (!script::read_number(vm, slot, role, &v)) return false;
  *out = std::isfinite(v) ? (i32)(u32)(u64)(i64)std::fmod(std::trunc(v), 4294967296.0) : 0;
  return true;
}

bool tl_float(WrenVM* vm, int slot, const char* role, f32* out) { return script::read_float(vm, slot, role, out); }

// An id from a string slot's text, interned.
bool tl_id(WrenVM* vm, int slot, const char* role, ID32* out) { return read_name(vm, slot, role, out); }

// The engine's refusal, if any, as the fiber's error; true when there was none.
bool tl_done(WrenVM* vm) {
  if (const char* f = tl::take_failure()) {
    script::abort_fiber(vm, f);
    return false;
  }
  return true;
}

void tl_vec(WrenVM* vm, const float* c, int n) {
  if (tl_done(vm)) script::write_vector(vm, c, n);
}

// Collects tiles through the operation, then appends them, tagged, to the list of `slot`,
// which becomes the result.
template <typename Fn>
void tl_list_into(WrenVM* vm, int slot, Fn fn) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_LIST) {
    fail(vm, "expected a list to fill");
    return;
  }
  vn::ArenaAllocator<4096> arena(vn::scratch_allocator());
  vn::Array<u32> found(&arena, 4);
  fn(found);
  if (!tl_done(vm)) return;
  wrenEnsureSlots(vm, slot + 2);
  for (u32 t : found) {
    wrenSetSlotDouble(vm, slot + 1, (double)core::tag(t, Tag::tile));
    wrenInsertInList(vm, slot, -1, slot + 1);
  }
  WrenHandle* list = wrenGetSlotHandle(vm, slot);
  wrenSetSlotHandle(vm, 0, list);
  wrenReleaseHandle(vm, list);
}

// --- Tiles ---------------------------------------------------------------------------------------

// (entity, x, y): create(_,_,_) and set_grid_size(_,_,_).
template <void (*Fn)(Entity, glm::vec2)>
void vorn_world_Tiles_grid(WrenVM* vm) {
  Entity e = 0;
  f32 x = 0, y = 0;
  if (!tl_entity(vm, &e) || !tl_float(vm, 2, "x", &x) || !tl_float(vm, 3, "y", &y)) return;
  Fn(e, {x, y});
  tl_done(vm);
}

void vorn_world_Tiles_create_asset(WrenVM* vm) {
  Entity e = 0;
  if (!tl_entity(vm, &e)) return;
  u32 asset = 0;
  if (wrenGetSlotType(vm, 2) == WREN_TYPE_STRING) {
    spdlog::warn(
        "{} vorn / assets / tiles are now an asset type. use `import \"vorn: asset\" for Asset` with "
        "`Asset.tiles(id)` to retrieve one\n",
        script::current_line(vm));
    script::print_stack(vm);
    const char* text = wrenGetSlotString(vm, 2);
    const ID32 id = core::hash_32(text, strlen(text));
    asset = assets::initialized() ? assets::get_handle(tl::kTilesAsset, id) : 0;
  } else {
    double v = 0;
    if (!script::read_number(vm, 2, "asset", &v)) return;
    asset = std::isfinite(v) ? (u32)(u64)(i64)std::fmod(std::trunc(v), 4294967296.0) : 0;
  }
  // With the identity loader the runtime handle is the asset id.
  tl::create_from_asset(e, asset);
  tl_done(vm);
}

void vorn_world_Tiles_destroy(WrenVM* vm) {
  Entity e = 0;
  if (tl_entity(vm, &e)) tl::destroy(e);
}

void vorn_world_Tiles_has(WrenVM* vm) {
  Entity e = 0;
  if (tl_entity(vm, &e)) wrenSetSlotBool(vm, 0, tl::has(e));
}

void vorn_world_Tiles_commit(WrenVM* vm) {
  Entity e = 0;
  if (!tl_entity(vm, &e)) return;
  tl::commit(e);
  tl_done(vm);
}

void vorn_world_Tiles_clear(WrenVM* vm) {
  Entity e = 0;
  if (!tl_entity(vm, &e)) return;
  tl::clear(e);
  tl_done(vm);
}

void vorn_world_Tiles_define_source(WrenVM* vm) {
  Entity e = 0;
  ID32 source = 0;
  if (!tl_entity(vm, &e) || !tl_id(vm, 2, "source", &source)) return;
  if (wrenGetSlotType(vm, 3) == WREN_TYPE_NULL) {
    fail(vm, "invalid material (null)");
    return;
  }
  u32 material = 0;
  if (!slot_handle(vm, 3, Tag::mat, "invalid material", &material)) return;
  tl::define_source(e, source, material);
  tl_done(vm);
}

void vorn_world_Tiles_undefine_source(WrenVM* vm) {
  Entity e = 0;
  ID32 source = 0;
  if (!tl_entity(vm, &e) || !tl_id(vm, 2, "source", &source)) return;
  tl::undefine_source(e, source);
  tl_done(vm);
}

// The map's entries with string keys, by kind: strings, numbers, bools and lists of 2 to 4
// numbers; anything else is left out.
void tl_read_props(WrenVM* vm, int slot, runtime::EventData& out) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_MAP) return;
  const int keys = slot + 1, k = slot + 2, v = slot + 3, item = slot + 4;
  wrenEnsureSlots(vm, slot + 5);
  wrenSetSlotNewList(vm, keys);
  wrenGetMapKeys(vm, slot, keys);
  for (int i = 0, n = wrenGetListCount(vm, keys); i < n; ++i) {
    wrenGetListElement(vm, keys, i, k);
    if (wrenGetSlotType(vm, k) != WREN_TYPE_STRING) continue;
    int length = 0;
    const char* name = wrenGetSlotBytes(vm, k, &length);
    const ID32 key = core::hash_32(name, (u64)length);
    wrenGetMapValue(vm, slot, k, v);
    switch (wrenGetSlotType(vm, v)) {
      case WREN_TYPE_STRING: {
        int bytes = 0;
        const char* text = wrenGetSlotBytes(vm, v, &bytes);
        out.set(key, tl::kString, text, (u32)bytes);
        break;
      }
      case WREN_TYPE_NUM: out.set_number(key, wrenGetSlotDouble(vm, v)); break;
      case WREN_TYPE_BOOL: {
        const u8 b = wrenGetSlotBool(vm, v) ? 1 : 0;
        out.set(key, tl::kBool, &b, 1);
        break;
      }
      case WREN_TYPE_LIST: {
        const int count = wrenGetListCount(vm, v);
        if (count < 2 || count > 4) break;
        f32 c[4] = {0, 0, 0, 0};
        bool numbers = true;
        for (int j = 0; j < count && numbers; ++j) {
          wrenGetListElement(vm, v, j, item);
          numbers = wrenGetSlotType(vm, item) == WREN_TYPE_NUM;
          if (numbers) c[j] = (f32)wrenGetSlotDouble(vm, item);
        }
        if (numbers) out.set(key, (u8)(tl::kFloat2 + (count - 2)), c, (u32)(4 * count));
        break;
      }
      default: break;
    }
  }
}

void vorn_world_Tiles_define_visual(WrenVM* vm) {
  Entity e = 0;
  ID32 source = 0, visual = 0;
  if (!tl_entity(vm, &e) || !tl_id(vm, 2, "source", &source) || !tl_id(vm, 3, "visual", &visual)) return;
  runtime::EventData props(vn::scratch_allocator());
  tl_read_props(vm, 4, props);
  tl::define_visual(e, source, visual, props);
  tl_done(vm);
}

void vorn_world_Tiles_undefine_visual(WrenVM* vm) {
  Entity e = 0;
  ID32 source = 0, visual = 0;
  if (!tl_entity(vm, &e) || !tl_id(vm, 2, "source", &source) || !tl_id(vm, 3, "visual", &visual)) return;
  tl::undefine_visual(e, source, visual);
  tl_done(vm);
}

template <bool (*Fn)(Entity, u32)>
void vorn_world_Tiles_has_id(WrenVM* vm) {
  Entity e = 0;
  ID32 id = 0;
  if (!tl_entity(vm, &e) || !tl_id(vm, 2, "id", &id)) return;
  const bool r = Fn(e, id);
  if (tl_done(vm)) wrenSetSlotBool(vm, 0, r);
}

void vorn_world_Tiles_get_grid_size(WrenVM* vm) {
  Entity e = 0;
  if (!tl_entity(vm, &e)) return;
  const glm::vec2 g = tl::get_grid_size(e);
  const float c[2] = {g.x, g.y};
  tl_vec(vm, c, 2);
}

template <void (*Fn)(Entity, u32)>
void vorn_world_Tiles_asset(WrenVM* vm) {
  Entity e = 0;
  ID32 asset = 0;
  if (!tl_entity(vm, &e) || !tl_id(vm, 2, "asset", &asset)) return;
  Fn(e, asset);
  tl_done(vm);
}

void vorn_world_Tiles_get_asset_id(WrenVM* vm) {
  Entity e = 0;
  if (!tl_entity(vm, &e)) return;
  const u32 a = tl::get_asset_id(e);
  if (!tl_done(vm)) return;
  if (a)
    wrenSetSlotDouble(vm, 0, (double)a);
  else
    wrenSetSlotNull(vm, 0);
}

// --- Tile: create, find, destroy -----------------------------------------------------------------

constexpr const char* kNeedCreate =
    "entity doesn't have a Tiles modifier attached! A Tiles modifier is required to create a tile";
constexpr const char* kNeedDestroy =
    "entity doesn't have a Tiles modifier attached! A Tiles modifier is required to destroy a tile";

bool tl_cell_depth(WrenVM* vm, i32* x, i32* y, f32* depth) {
  return tl_cell(vm, 2, "x", x) && tl_cell(vm, 3, "y", y) && tl_float(vm, 4, "depth", depth);
}

void vorn_world_Tile_create(WrenVM* vm) {
  Entity e = 0;
  i32 x = 0, y = 0;
  f32 depth = 0;
  ID32 visual = 0;
  if (!tl_with_tiles(vm, &e, kNeedCreate) || !tl_cell_depth(vm, &x, &y, &depth) || !tl_id(vm, 5, "visual", &visual))
    return;
  const u32 t = tl::tile_create(e, x, y, depth, visual);
  if (tl_done(vm)) write_tagged(vm, 0, t, Tag::tile);
}

void vorn_world_Tile_destroy(WrenVM* vm) {
  Entity e = 0;
  u32 t = 0;
  if (!tl_with_tiles(vm, &e, kNeedDestroy) || !slot_handle(vm, 2, Tag::tile, "invalid tile", &t)) return;
  tl::tile_destroy(e, t);
  tl_done(vm);
}

void vorn_world_Tile_destroy_at(WrenVM* vm) {
  Entity e = 0;
  i32 x = 0, y = 0;
  f32 depth = 0;
  if (!tl_with_tiles(vm, &e, kNeedDestroy) || !tl_cell_depth(vm, &x, &y, &depth)) return;
  tl::tile_destroy_at(e, x, y, depth);
  tl_done(vm);
}

void vorn_world_Tile_get_at(WrenVM* vm) {
  Entity e = 0;
  i32 x = 0, y = 0;
  f32 depth = 0;
  if (!tl_entity(vm, &e) || !tl_cell_depth(vm, &x, &y, &depth)) return;
  const u32 t = tl::tile_get_at(e, x, y, depth);
  if (!tl_done(vm)) return;
  if (t)
    write_tagged(vm, 0, t, Tag::tile);
  else
    wrenSetSlotNull(vm, 0);
}

void vorn_world_Tile_exists_at(WrenVM* vm) {
  Entity e = 0;
  i32 x = 0, y = 0;
  f32 depth = 0;
  if (!tl_entity(vm, &e) || !tl_cell_depth(vm, &x, &y, &depth)) return;
  const bool r = tl::tile_exists_at(e, x, y, depth);
  if (tl_done(vm)) wrenSetSlotBool(vm, 0, r);
}

void vorn_world_Tile_get_all_at(WrenVM* vm) {
  Entity e = 0;
  i32 x = 0, y = 0;
  if (!tl_entity(vm, &e) || !tl_cell(vm, 2, "x", &x) || !tl_cell(vm, 3, "y", &y)) return;
  tl_list_into(vm, 4, [&](vn::Array<u32>& out) { tl::tile_get_all_at(e, x, y, out); });
}

void vorn_world_Tile_get_all(WrenVM* vm) {
  Entity e = 0;
  if (tl_entity(vm, &e)) tl_list_into(vm, 2, [&](vn::Array<u32>& out) { tl::tile_get_all(e, out); });
}

void vorn_world_Tile_get_all_at_depth(WrenVM* vm) {
  Entity e = 0;
  f32 depth = 0;
  if (!tl_entity(vm, &e) || !tl_float(vm, 2, "depth", &depth)) return;
  tl_list_into(vm, 3, [&](vn::Array<u32>& out) { tl::tile_get_all_at_depth(e, depth, out); });
}

template <void (*Fn)(Entity, ID32, vn::Array<u32>&)>
void vorn_world_Tile_get_all_with(WrenVM* vm) {
  Entity e = 0;
  ID32 id = 0;
  if (!tl_entity(vm, &e) || !tl_id(vm, 2, "id", &id)) return;
  tl_list_into(vm, 3, [&](vn::Array<u32>& out) { Fn(e, id, out); });
}

void tl_with_visual(Entity e, ID32 v, vn::Array<u32>& out) { tl::tile_get_all_with_visual(e, v, out); }
void tl_with_tag(Entity e, ID32 t, vn::Array<u32>& out) { tl::tile_get_all_with_tag(e, t, out); }

// --- Tile: tags and values -----------------------------------------------------------------------

template <void (*Fn)(Entity, u32, ID32)>
void vorn_world_Tile_tag(WrenVM* vm) {
  Entity e = 0;
  u32 t = 0;
  ID32 tag = 0;
  if (!tl_tile(vm, &e, &t) || !tl_id(vm, 3, "tag", &tag)) return;
  Fn(e, t, tag);
  tl_done(vm);
}

void vorn_world_Tile_has_tag(WrenVM* vm) {
  Entity e = 0;
  u32 t = 0;
  ID32 tag = 0;
  if (!tl_tile(vm, &e, &t) || !tl_id(vm, 3, "tag", &tag)) return;
  const bool r = tl::tile_has_tag(e, t, tag);
  if (tl_done(vm)) wrenSetSlotBool(vm, 0, r);
}

void vorn_world_Tile_get_tags(WrenVM* vm) {
  Entity e = 0;
  u32 t = 0;
  if (!tl_tile(vm, &e, &t)) return;
  vn::Array<ID32> tags(vn::scratch_allocator(), 4);
  tl::tile_copy_tags(e, t, tags);
  if (!tl_done(vm)) return;
  vn::Array<double> numbers(vn::scratch_allocator(), 8);
  for (ID32 g : tags) vn::array::push(numbers, (double)g);
  script::write_number_list(vm, numbers.items, numbers.count);
}

void vorn_world_Tile_clear_tags(WrenVM* vm) {
  Entity e = 0;
  u32 t = 0;
  if (!tl_tile(vm, &e, &t)) return;
  tl::tile_clear_tags(e, t);
  tl_done(vm);
}

void vorn_world_Tile_set(WrenVM* vm) {
  Entity e = 0;
  u32 t = 0;
  ID32 name = 0;
  if (!tl_tile(vm, &e, &t) || !tl_id(vm, 3, "name", &name)) return;
  switch (wrenGetSlotType(vm, 4)) {
    case WREN_TYPE_BOOL: tl::tile_set_value_bool(e, t, name, wrenGetSlotBool(vm, 4)); break;
    case WREN_TYPE_NUM: tl::tile_set_value_number(e, t, name, wrenGetSlotDouble(vm, 4)); break;
    case WREN_TYPE_STRING: {
      int length = 0;
      const char* bytes = wrenGetSlotBytes(vm, 4, &length);
      tl::tile_set_value_string(e, t, name, bytes, (u32)length);
      break;
    }
    case WREN_TYPE_LIST: {
      static const char* const kMessages[3] = {"set float2 expects a list of numbers e.g [0,0]",
                                               "set float3 expects a list of numbers e.g [0,0,0]",
                                               "set float4 expects a list of numbers e.g [0,0,0,0]"};
      const int count = wrenGetListCount(vm, 4);
      if (count < 2 || count > 4) {
        fail(vm, "set only accepts float2, float3 or float4");
        return;
      }
      wrenEnsureSlots(vm, 6);
      f32 c[4] = {0, 0, 0, 0};
      for (int j = 0; j < count; ++j) {
        wrenGetListElement(vm, 4, j, 5);
        if (wrenGetSlotType(vm, 5) != WREN_TYPE_NUM) {
          fail(vm, "%s", kMessages[count - 2]);
          return;
        }
        c[j] = (f32)wrenGetSlotDouble(vm, 5);
      }
      if (count == 2) tl::tile_set_value_float2(e, t, name, {c[0], c[1]});
      if (count == 3) tl::tile_set_value_float3(e, t, name, {c[0], c[1], c[2]});
      if (count == 4) tl::tile_set_value_float4(e, t, name, {c[0], c[1], c[2], c[3]});
      break;
    }
    default:
      fail(vm,
           "set expects a Num, Bool, String or a list of numbers as float2 ([0,0]), float3 ([0,0,0]) or float4 "
           "([0,0,0,0])");
      return;
  }
  tl_done(vm);
}

void vorn_world_Tile_get(WrenVM* vm) {
  Entity e = 0;
  u32 t = 0;
  ID32 name = 0;
  if (!tl_tile(vm, &e, &t) || !tl_id(vm, 3, "name", &name)) return;
  const u8 kind = tl::tile_get_value_type(e, t, name);
  if (!tl_done(vm)) return;
  switch (kind) {
    case tl::kBool: {
      bool def = false;
      if (script::read_bool(vm, 4, "default", &def)) wrenSetSlotBool(vm, 0, tl::tile_get_value_bool(e, t, name, def));
      return;
    }
    case tl::kNumber: {
      double def = 0;
      if (script::read_number(vm, 4, "default", &def))
        wrenSetSlotDouble(vm, 0, tl::tile_get_value_number(e, t, name, def));
      return;
    }
    case tl::kString: {
      const char* def = nullptr;
      if (!script::read_string(vm, 4, "default", &def)) return;
      u32 length = 0;
      const char* s = tl::tile_get_value_string(e, t, name, def, &length);
      wrenSetSlotBytes(vm, 0, s, length);
      return;
    }
    case tl::kFloat2: {
      script::float2 def;
      if (!script::read_float2(vm, 4, &def)) return;
      const glm::vec2 v = tl::tile_get_value_float2(e, t, name, {def.x, def.y});
      const float c[2] = {v.x, v.y};
      script::write_vector(vm, c, 2);
      return;
    }
    case tl::kFloat3: {
      script::float3 def;
      if (!script::read_float3(vm, 4, &def)) return;
      const glm::vec3 v = tl::tile_get_value_float3(e, t, name, {def.x, def.y, def.z});
      const float c[3] = {v.x, v.y, v.z};
      script::write_vector(vm, c, 3);
      return;
    }
    case tl::kFloat4: {
      script::float4 def;
      if (!script::read_float4(vm, 4, &def)) return;
      const glm::vec4 v = tl::tile_get_value_float4(e, t, name, {def.x, def.y, def.z, def.w});
      const float c[4] = {v.x, v.y, v.z, v.w};
      script::write_vector(vm, c, 4);
      return;
    }
    default: {
      WrenHandle* def = wrenGetSlotHandle(vm, 4);
      wrenSetSlotHandle(vm, 0, def);
      wrenReleaseHandle(vm, def);
      return;
    }
  }
}

// --- Tile: fields --------------------------------------------------------------------------------

template <void (*Fn)(Entity, u32, f32)>
void vorn_world_Tile_set1(WrenVM* vm) {
  Entity e = 0;
  u32 t = 0;
  f32 v = 0;
  if (!tl_tile(vm, &e, &t) || !tl_float(vm, 3, "value", &v)) return;
  Fn(e, t, v);
  tl_done(vm);
}

template <void (*Fn)(Entity, u32, glm::vec2)>
void vorn_world_Tile_set2(WrenVM* vm) {
  Entity e = 0;
  u32 t = 0;
  f32 x = 0, y = 0;
  if (!tl_tile(vm, &e, &t) || !tl_float(vm, 3, "x", &x) || !tl_float(vm, 4, "y", &y)) return;
  Fn(e, t, {x, y});
  tl_done(vm);
}

template <typename R, R (*Fn)(Entity, u32)>
void vorn_world_Tile_get1(WrenVM* vm) {
  Entity e = 0;
  u32 t = 0;
  if (!tl_tile(vm, &e, &t)) return;
  const R r = Fn(e, t);
  if (!tl_done(vm)) return;
  if constexpr (std::is_same_v<R, bool>)
    wrenSetSlotBool(vm, 0, r);
  else
    wrenSetSlotDouble(vm, 0, (double)r);
}

template <void (*Fn)(Entity, u32, bool)>
void vorn_world_Tile_set_flag(WrenVM* vm) {
  Entity e = 0;
  u32 t = 0;
  bool v = false;
  if (!tl_tile(vm, &e, &t) || !script::read_bool(vm, 3, "flip", &v)) return;
  Fn(e, t, v);
  tl_done(vm);
}

void vorn_world_Tile_set_flip(WrenVM* vm) {
  Entity e = 0;
  u32 t = 0;
  bool x = false, y = false;
  if (!tl_tile(vm, &e, &t) || !script::read_bool(vm, 3, "flip x", &x) || !script::read_bool(vm, 4, "flip y", &y))
    return;
  tl::tile_set_flip(e, t, x, y);
  tl_done(vm);
}

void vorn_world_Tile_set_coord(WrenVM* vm) {
  Entity e = 0;
  u32 t = 0;
  i32 x = 0, y = 0;
  if (!tl_tile(vm, &e, &t) || !tl_cell(vm, 3, "x", &x) || !tl_cell(vm, 4, "y", &y)) return;
  tl::tile_set_coord(e, t, ((u32)x & 0xffffu) | ((u32)y << 16));
  tl_done(vm);
}

void vorn_world_Tile_reset_size(WrenVM* vm) {
  Entity e = 0;
  u32 t = 0;
  if (!tl_tile(vm, &e, &t)) return;
  tl::tile_reset_size(e, t);
  tl_done(vm);
}

void vorn_world_Tile_set_visual(WrenVM* vm) {
  Entity e = 0;
  u32 t = 0;
  if (!tl_tile(vm, &e, &t)) return;
  if (wrenGetSlotType(vm, 3) != WREN_TYPE_STRING) {
    fail(vm, "invalid visual ID in Tile.set_visual, expected a string for third argument!");
    return;
  }
  ID32 visual = 0;
  if (!tl_id(vm, 3, "visual", &visual)) return;
  tl::tile_set_visual(e, t, visual);
  tl_done(vm);
}

void vorn_world_Tile_set_color(WrenVM* vm) {
  Entity e = 0;
  if (!tl_entity(vm, &e)) return;
  if (wrenGetSlotType(vm, 3) == WREN_TYPE_NULL) {
    fail(vm, "invalid color passed to tile");
    return;
  }
  u32 t = 0;
  script::float4 c;
  if (!slot_handle(vm, 2, Tag::tile, "invalid tile", &t) || !script::read_float4(vm, 3, &c)) return;
  tl::tile_set_color(e, t, {c.x, c.y, c.z, c.w});
  tl_done(vm);
}

void vorn_world_Tile_get_color(WrenVM* vm) {
  Entity e = 0;
  u32 t = 0;
  if (!tl_tile(vm, &e, &t)) return;
  const glm::vec4 c = tl::tile_get_color(e, t);
  const float v[4] = {c.x, c.y, c.z, c.w};
  tl_vec(vm, v, 4);
}

u32 tl_visual_of(Entity e, u32 t) { return tl::tile_get_visual(e, t); }

#define TILES_ROW(signature, fn) \
  { kTilesModule, "Tiles", signature, fn }
#define TILE_ROW(signature, fn) \
  { kTilesModule, "Tile", signature, fn }

const Binding kTilesRows[] = {
    TILES_ROW("create(_,_,_)", vorn_world_Tiles_grid<tl::create_with_grid>),
    TILES_ROW("create(_,_)", vorn_world_Tiles_create_asset),
    TILES_ROW("destroy(_)", vorn_world_Tiles_destroy),
    TILES_ROW("has(_)", vorn_world_Tiles_has),
    TILES_ROW("commit(_)", vorn_world_Tiles_commit),
    TILES_ROW("clear(_)", vorn_world_Tiles_clear),
    TILES_ROW("define_source(_,_,_)", vorn_world_Tiles_define_source),
    TILES_ROW("undefine_source(_,_)", vorn_world_Tiles_undefine_source),
    TILES_ROW("define_visual(_,_,_,_)", vorn_world_Tiles_define_visual),
    TILES_ROW("undefine_visual(_,_,_)", vorn_world_Tiles_undefine_visual),
    TILES_ROW("has_source(_,_)", vorn_world_Tiles_has_id<tl::has_source>),
    TILES_ROW("has_visual(_,_)", vorn_world_Tiles_has_id<tl::has_visual>),
    TILES_ROW("set_grid_size(_,_,_)", vorn_world_Tiles_grid<tl::set_grid_size>),
    TILES_ROW("get_grid_size(_)", vorn_world_Tiles_get_grid_size),
    TILES_ROW("set_asset(_,_)", vorn_world_Tiles_asset<tl::set_asset>),
    TILES_ROW("set_asset_id(_,_)", vorn_world_Tiles_asset<tl::set_asset_id>),
    TILES_ROW("get_asset_id(_)", vorn_world_Tiles_get_asset_id),

    TILE_ROW("create(_,_,_,_,_)", vorn_world_Tile_create),
    TILE_ROW("destroy(_,_)", vorn_world_Tile_destroy),
    TILE_ROW("destroy_at(_,_,_,_)", vorn_world_Tile_destroy_at),
    TILE_ROW("get_at(_,_,_,_)", vorn_world_Tile_get_at),
    TILE_ROW("exists_at(_,_,_,_)", vorn_world_Tile_exists_at),
    TILE_ROW("get_all_at(_,_,_,_)", vorn_world_Tile_get_all_at),
    TILE_ROW("get_all(_,_)", vorn_world_Tile_get_all),
    TILE_ROW("get_all_at_depth(_,_,_)", vorn_world_Tile_get_all_at_depth),
    TILE_ROW("get_all_with_tag(_,_,_)", vorn_world_Tile_get_all_with<tl_with_tag>),
    TILE_ROW("get_all_with_visual(_,_,_)", vorn_world_Tile_get_all_with<tl_with_visual>),
    TILE_ROW("add_tag(_,_,_)", vorn_world_Tile_tag<tl::tile_add_tag>),
    TILE_ROW("remove_tag(_,_,_)", vorn_world_Tile_tag<tl::tile_remove_tag>),
    TILE_ROW("has_tag(_,_,_)", vorn_world_Tile_has_tag),
    TILE_ROW("get_tags(_,_)", vorn_world_Tile_get_tags),
    TILE_ROW("clear_tags(_,_)", vorn_world_Tile_clear_tags),
    TILE_ROW("set(_,_,_,_)", vorn_world_Tile_set),
    TILE_ROW("get(_,_,_,_)", vorn_world_Tile_get),
    TILE_ROW("set_coord(_,_,_,_)", vorn_world_Tile_set_coord),
    TILE_ROW("get_coord_x(_,_)", (vorn_world_Tile_get1<i16, tl::tile_get_coord_x>)),
    TILE_ROW("get_coord_y(_,_)", (vorn_world_Tile_get1<i16, tl::tile_get_coord_y>)),
    TILE_ROW("set_depth(_,_,_)", vorn_world_Tile_set1<tl::tile_set_depth>),
    TILE_ROW("get_depth(_,_)", (vorn_world_Tile_get1<f32, tl::tile_get_depth>)),
    TILE_ROW("set_offset(_,_,_,_)", vorn_world_Tile_set2<tl::tile_set_offset>),
    TILE_ROW("set_offset_x(_,_,_)", vorn_world_Tile_set1<tl::tile_set_offset_x>),
    TILE_ROW("set_offset_y(_,_,_)", vorn_world_Tile_set1<tl::tile_set_offset_y>),
    TILE_ROW("get_offset_x(_,_)", (vorn_world_Tile_get1<f32, tl::tile_get_offset_x>)),
    TILE_ROW("get_offset_y(_,_)", (vorn_world_Tile_get1<f32, tl::tile_get_offset_y>)),
    TILE_ROW("set_size(_,_,_,_)", vorn_world_Tile_set2<tl::tile_set_size>),
    TILE_ROW("set_size_x(_,_,_)", vorn_world_Tile_set1<tl::tile_set_size_x>),
    TILE_ROW("set_size_y(_,_,_)", vorn_world_Tile_set1<tl::tile_set_size_y>),
    TILE_ROW("get_size_x(_,_)", (vorn_world_Tile_get1<f32, tl::tile_get_size_x>)),
    TILE_ROW("get_size_y(_,_)", (vorn_world_Tile_get1<f32, tl::tile_get_size_y>)),
    TILE_ROW("reset_size(_,_)", vorn_world_Tile_reset_size),
    TILE_ROW("set_flip(_,_,_,_)", vorn_world_Tile_set_flip),
    TILE_ROW("set_flip_x(_,_,_)", vorn_world_Tile_set_flag<tl::tile_set_flip_x>),
    TILE_ROW("set_flip_y(_,_,_)", vorn_world_Tile_set_flag<tl::tile_set_flip_y>),
    TILE_ROW("get_flip_x(_,_)", (vorn_world_Tile_get1<bool, tl::tile_get_flip_x>)),
    TILE_ROW("get_flip_y(_,_)", (vorn_world_Tile_get1<bool, tl::tile_get_flip_y>)),
    TILE_ROW("set_visual(_,_,_)", vorn_world_Tile_set_visual),
    TILE_ROW("get_visual(_,_)", (vorn_world_Tile_get1<u32, tl_visual_of>)),
    TILE_ROW("set_angle(_,_,_)", vorn_world_Tile_set1<tl::tile_set_angle>),
    TILE_ROW("get_angle(_,_)", (vorn_world_Tile_get1<f32, tl::tile_get_angle>)),
    TILE_ROW("set_color(_,_,_)", vorn_world_Tile_set_color),
    TILE_ROW("get_color(_,_)", vorn_world_Tile_get_color),
};

#undef TILES_ROW
#undef TILE_ROW

struct TilesRowsInstaller {
  TilesRowsInstaller() { add_bindings(kTilesRows, sizeof(kTilesRows) / sizeof(kTilesRows[0])); }
};
TilesRowsInstaller g_tiles_rows_installer;

}  // namespace

}  // namespace vorn::world::bind
