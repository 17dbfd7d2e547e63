// The tilemap records: the failure report, the per-world storage, creating, releasing and
// destroying tilemaps (geometries, buffers and owned materials with them), the lazy indexes,
// and the operations on a whole tilemap (grid size, clear, sources, visuals, world matrix).

#include "core/runtime/world/sprite/vorn.tiles.h"

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/vorn.world.render.h"

namespace vorn::world::tiles {

namespace {
const char* g_failure = nullptr;

template <typename V>
void free_all(vn::Allocator* a, vn::Hash<V*>& h) {
  for (auto& entry : h)
    if (entry.value) VN_DELETE(a, entry.value);
  vn::hash::clear(h);
}
}  // namespace

const char* take_failure() {
  const char* f = g_failure;
  g_failure = nullptr;
  return f;
}

bool fail(const char* op, const char* text) {
  spdlog::error("vorn / world / tiles / {}: {}\n", op, text);
  g_failure = text;
  return false;
}

u64 depth_key(f32 depth) { return core::hash_64(&depth, sizeof depth); }

Tilemap::Tilemap(vn::Allocator* a)
    : allocator(a),
      tiles(a),
      changed(a, 4),
      removed(a, 4),
      added(a, 4),
      visuals(a),
      sources(a),
      source_to_verts(a),
      source_to_geometry(a),
      geometry_to_verts(a),
      tile_locs(a),
      tiles_for_tag(a),
      tiles_for_visual(a),
      tile_tags(a),
      tile_values(a),
      cell_stacks(a),
      depth_stacks(a),
      owned_materials(a, 4) {}

// --- storage -------------------------------------------------------------------------------------

TilesWorld* storage(WorldData& w) {
  if (!w._tiles) w._tiles = VN_NEW_TAG(w._allocator, "tiles", TilesWorld, w._allocator);
  return w._tiles;
}

bool has(Entity e) {
  if (!entity::valid(e)) return false;
  WorldData* w = entity_world_data(e);
  return w && has(*w, e);
}

bool has(WorldData& w, Entity e) { return w._tiles && vn::hash::get(w._tiles->attached, (u64)e, (Entity)0) != 0; }

u32 map_get_handle(Entity e) {
  WorldData* w = entity_world_data(e);
  return w && w->_tiles ? vn::hash::get(w->_tiles->entity_to_map, (u64)e, 0u) : 0;
}

Tilemap* find(Entity e) {
  if (!has(e)) return nullptr;
  WorldData* w = entity_world_data(e);
  const u32 h = vn::hash::get(w->_tiles->entity_to_map, (u64)e, 0u);
  return parray<Tilemap*>::valid(w->_tiles->maps, h) ? w->_tiles->maps[h] : nullptr;
}

Tilemap* map_of(Entity e, const char* op) {
  Tilemap* m = find(e);
  if (!m) fail(op, "has(entity)");
  return m;
}

Tilemap* create_tilemap(WorldData& w, Entity e, glm::vec2 grid) {
  TilesWorld& s = *storage(w);
  Tilemap* m = VN_NEW_TAG(w._allocator, "create_tilemap", Tilemap, w._allocator);
  m->grid_size = grid;
  m->entity = e;
  m->handle = parray<Tilemap*>::add(s.maps, m);
  vn::hash::set(s.entity_to_map, (u64)e, m->handle);
  vn::hash::set(s.attached, (u64)e, e);
  return m;
}

bool attach_empty(Entity e, glm::vec2 grid) {
  WorldData* w = entity_world_data(e);
  if (!w) return fail("attach_empty", "has(entity)");
  if (has(e)) return fail("attach_empty", "only one tilemap can be attached to an entity");
  create_tilemap(*w, e, grid);
  return true;
}

void map_release(WorldData& w, Entity e) {
  TilesWorld* s = w._tiles;
  if (!s) return;
  const u32 h = vn::hash::get(s->entity_to_map, (u64)e, 0u);
  if (!h) return;
  vn::hash::remove(s->entity_to_map, (u64)e);
  if (!parray<Tilemap*>::valid(s->maps, h)) return;
  Tilemap* m = s->maps[h];
  parray<Tilemap*>::remove(s->maps, h, nullptr);
  if (m) map_destroy(w, *m);
}

void map_destroy(WorldData& w, Tilemap& m) {
  vn::Allocator* a = m.allocator;
  free_all(a, m.tile_tags);
  free_all(a, m.tiles_for_tag);
  free_all(a, m.tile_values);
  free_all(a, m.tiles_for_visual);
  free_all(a, m.cell_stacks);
  free_all(a, m.depth_stacks);
  free_all(a, m.visuals);
  // Every geometry once (shared ones included), with its buffers and its TileVerts, then any
  // TileVerts no geometry held.
  vn::Hash<u8> freed(vn::scratch_allocator());
  for (auto& entry : m.geometry_to_verts) {
    release_geometry(w, m.entity, (render::Geometry)entry.key);
    if (entry.value && !vn::hash::has(freed, (u64)entry.value)) {
      vn::hash::set(freed, (u64)entry.value, (u8)1);
      VN_DELETE(a, entry.value);
    }
  }
  for (auto& entry : m.source_to_verts)
    if (entry.value && !vn::hash::has(freed, (u64)entry.value)) {
      vn::hash::set(freed, (u64)entry.value, (u8)1);
      VN_DELETE(a, entry.value);
    }
  for (render::Material mat : m.owned_materials)
    if (render::material::valid(mat)) render::material::destroy(mat);
  VN_DELETE(w._allocator, &m);
}

void destroy(Entity e) {
  WorldData* w = entity_world_data(e);
  if (!w || !w->_tiles) return;
  map_release(*w, e);
  vn::hash::remove(w->_tiles->attached, (u64)e);
}

void forget_entity(WorldData& w, Entity e) {
  if (!w._tiles) return;
  map_release(w, e);
  vn::hash::remove(w._tiles->attached, (u64)e);
}

void destroy_world(WorldData& w) {
  TilesWorld* s = w._tiles;
  if (!s) return;
  if (s->listener && blocks::initialized() && blocks::valid_block(s->listened))
    blocks::unlisten(s->listened, s->listener);
  for (Tilemap* m : s->maps) {
    VORN_ASSERT(m != nullptr && "map != nullptr");
    if (m) map_destroy(w, *m);
  }
  VN_DELETE(w._allocator, s);
  w._tiles = nullptr;
}

// --- lazy indexes --------------------------------------------------------------------------------

namespace {
template <typename V, typename... Args>
V* lazy(vn::Allocator* a, vn::Hash<V*>& h, u64 key, bool create, const char* tag, Args... args) {
  V* v = vn::hash::get(h, key, (V*)nullptr);
  if (!v && create) {
    v = VN_NEW_TAG(a, tag, V, args...);
    vn::hash::set(h, key, v);
  }
  return v;
}
}  // namespace

vn::Array<u32>* map_get_tiles_at(Tilemap& m, i32 x, i32 y, bool create) {
  return lazy(m.allocator, m.cell_stacks, cell_key(x, y), create, "map_get_tiles_at", m.allocator, 4u);
}
vn::Array<u32>* map_get_tiles_at_depth(Tilemap& m, f32 depth, bool create) {
  return lazy(m.allocator, m.depth_stacks, depth_key(depth), create, "map_get_tiles_at_depth", m.allocator, 4u);
}
TileSet* map_get_tiles_for_visual(Tilemap& m, u32 visual, bool create) {
  return lazy(m.allocator, m.tiles_for_visual, visual, create, "map_get_tiles_for_visual", m.allocator);
}
TileSet* map_get_tiles_for_tag(Tilemap& m, ID32 tag, bool create) {
  return lazy(m.allocator, m.tiles_for_tag, tag, create, "map_get_tiles_for_tag", m.allocator);
}
vn::Array<ID32>* tile_get_tags(Tilemap& m, u32 tile, bool create) {
  return lazy(m.allocator, m.tile_tags, tile, create, "tile_get_tags", m.allocator, 4u);
}
runtime::EventData* tile_get_values(Tilemap& m, u32 tile, bool create) {
  return lazy(m.allocator, m.tile_values, tile, create, "tile_get_values", m.allocator);
}

// --- tilemap operations --------------------------------------------------------------------------

void create_with_grid(Entity e, glm::vec2 grid) {
  modifier_create(kModifier, e);
  set_grid_size(e, grid);
}

void set_asset_id(Entity e, u32 asset) {
  if (Tilemap* m = map_of(e, "set_asset_id")) m->asset = asset;
}

u32 get_asset_id(Entity e) {
  Tilemap* m = map_of(e, "get_asset_id");
  return m ? m->asset : 0;
}

void set_grid_size(Entity e, glm::vec2 grid) {
  Tilemap* m = find(e);
  if (!m) {
    fail("set_grid_size", "no tilemap attached to entity");
    return;
  }
  m->grid_size = grid;
  for (const TileData& t : m->tiles) tile_write_verts(*m, t);
  for (auto& entry : m->sources) upload_source(*m, (u32)entry.key);
}

glm::vec2 get_grid_size(Entity e) {
  Tilemap* m = find(e);
  if (!m) {
    fail("get_grid_size", "no tilemap attached to entity");
    return {0, 0};
  }
  return m->grid_size;
}

void clear(Entity e) {
  WorldData* w = entity_world_data(e);
  if (!w || !has(e)) {
    fail("clear", "no tilemap attached to entity");
    return;
  }
  map_release(*w, e);
  create_tilemap(*w, e, kDefaultGrid);
}

bool has_source(Entity e, u32 source) {
  Tilemap* m = map_of(e, "has_source");
  if (!m) return false;
  if (source == 0) return fail("has_source", "source_id != 0");
  return vn::hash::has(m->sources, source);
}

bool has_visual(Entity e, u32 visual) {
  Tilemap* m = map_of(e, "has_visual");
  return m && vn::hash::has(m->visuals, visual);
}

void define_source(Entity e, u32 source, render::Material material) {
  Tilemap* m = map_of(e, "define_source");
  if (!m) return;
  if (source == 0) {
    fail("define_source", "source_id != 0");
    return;
  }
  if (material == 0) {
    fail("define_source", "material != 0");
    return;
  }
  if (vn::hash::has(m->sources, source)) {
    fail("define_source", "!vn::hash::has(map.sources, source.id)");
    return;
  }
  WorldData* w = entity_world_data(e);
  render::Geometry geo = 0;
  TileVerts* verts = nullptr;
  for (auto& entry : m->sources) {
    if (entry.value.material != material) continue;
    geo = vn::hash::get(m->source_to_geometry, entry.key, (render::Geometry)0);
    verts = vn::hash::get(m->source_to_verts, entry.key, (TileVerts*)nullptr);
    if (geo && verts) break;
  }
  if (!geo || !verts) {
    geo = make_geometry(material);
    if (!geo) {
      fail("define_source", "geo != 0");
      return;
    }
    if (w->_render_set) render_set_add(w->_handle, geo, e);
    // A TileVerts made earlier for this id (geometry_get_vert_data) is taken over.
    verts = vn::hash::get(m->source_to_verts, source, (TileVerts*)nullptr);
    if (!verts) verts = VN_NEW_TAG(m->allocator, "define_source", TileVerts, m->allocator);
    vn::hash::set(m->geometry_to_verts, geo, verts);
  }
  vn::hash::set(m->source_to_geometry, source, geo);
  vn::hash::set(m->source_to_verts, source, verts);
  vn::hash::set(m->sources, source, TileSource{source, material, kVertsPerTile});
}

void undefine_source(Entity e, u32 source) {
  Tilemap* m = map_of(e, "undefine_source");
  if (!m) return;
  if (source == 0) {
    fail("undefine_source", "source_id != 0");
    return;
  }
  if (!vn::hash::has(m->sources, source)) {
    fail("undefine_source", "vn::hash::has(map.sources, source_id)");
    return;
  }
  const render::Geometry geo = vn::hash::get(m->source_to_geometry, source, (render::Geometry)0);
  TileVerts* verts = vn::hash::get(m->source_to_verts, source, (TileVerts*)nullptr);
  vn::hash::remove(m->source_to_geometry, source);
  vn::hash::remove(m->source_to_verts, source);
  vn::hash::remove(m->sources, source);
  bool shared = false;
  for (auto& entry : m->source_to_geometry) shared = shared || (geo && entry.value == geo);
  if (shared || !geo) return;
  // The last source of its geometry: the geometry leaves the render set and goes, with its
  // buffers and vertices; its tiles have no vertices any more.
  if (verts) {
    for (u32 t : verts->tiles) vn::hash::remove(m->tile_locs, t);
    VN_DELETE(m->allocator, verts);
  }
  vn::hash::remove(m->geometry_to_verts, geo);
  if (WorldData* w = entity_world_data(e)) release_geometry(*w, e, geo);
}

void define_visual(Entity e, u32 source, u32 visual, const runtime::EventData& props) {
  Tilemap* m = map_of(e, "define_visual");
  if (!m) return;
  if (vn::hash::has(m->visuals, visual)) {
    fail("define_visual", "!vn::hash::has(map.visuals, vis->id)");
    return;
  }
  TileVisual* v = VN_NEW_TAG(m->allocator, "define_visual", TileVisual, visual, source, m->allocator);
  for (const auto& entry : props.values)
    v->props.set(entry.value.key, entry.value.kind, entry.value.data, entry.value.size);
  vn::hash::set(m->visuals, visual, v);
  // Tiles of this id left out while it was undefined are drawn again at the next commit.
  if (TileSet* set = map_get_tiles_for_visual(*m, visual, false))
    for (auto& entry : *set)
      if (!vn::hash::get(m->tile_locs, entry.value, TileLoc{}).valid)
        vn::array::push(m->changed, entry.value);
}

void undefine_visual(Entity e, u32, u32 visual) {
  Tilemap* m = map_of(e, "undefine_visual");
  if (!m) return;
  TileVisual* v = vn::hash::get(m->visuals, visual, (TileVisual*)nullptr);
  if (!v) {
    fail("undefine_visual", "vn::hash::has(map.visuals, visual_id)");
    return;
  }
  VN_DELETE(m->allocator, v);
  vn::hash::remove(m->visuals, visual);
  // Its drawn tiles no longer resolve: the next commit takes them out of their geometries.
  if (TileSet* set = map_get_tiles_for_visual(*m, visual, false))
    for (auto& entry : *set)
      if (vn::hash::get(m->tile_locs, entry.value, TileLoc{}).valid) vn::array::push(m->changed, entry.value);
}

void set_world_matrix(Entity e, const render::float4x4& matrix) {
  Tilemap* m = find(e);
  if (!m) return;
  for (auto& entry : m->geometry_to_verts) render::geometry::set_world((render::Geometry)entry.key, matrix);
}

}  // namespace vorn::world::tiles
