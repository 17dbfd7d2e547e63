// Tilemap geometry: one non-indexed triangle list per source material, six vertices a tile in
// three float4 streams (position, colour, uv). `commit` applies the pending lists in one pass
// (removals fill their slot with the last one, changed tiles are rewritten, added tiles
// appended), then sends whole streams of the touched geometries or only the changed ranges,
// and refreshes the bounds. A tile whose source moves to another geometry moves its slot
// there; one that stops resolving loses its slot. Stream sizes are checked in 64 bits against
// the device's 32-bit byte counts before they grow.

#include <climits>
#include <cmath>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/vorn.render.backend.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.instances.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/geometry/vorn.geometry.draw.h"
#include "core/runtime/world/sprite/vorn.tiles.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/vorn.world.render.h"

namespace vorn::world::tiles {

namespace {

// The quad rect input of the sprite basis (left, bottom, right, top).
constexpr ID32 kQuadRectInput = core::id32("sprite.rect");

render::backend::Device* device() {
  render::Renderer* r = render::current();
  return r ? r->device : nullptr;
}

render::Geometry geometry_of(Tilemap& m, const TileVerts* v) {
  for (auto& entry : m.geometry_to_verts)
    if (entry.value == v) return (render::Geometry)entry.key;
  return 0;
}

void shrink(vn::Array<f32>& a, i32 by) {
  VORN_ASSERT((i64)a.count - by >= 0);
  a.count = (i64)a.count >= by ? a.count - (u64)by : 0;
}

// Takes the tile's slot out of its TileVerts: the last slot moves into it (and is appended
// to `changed`), the streams shrink, the geometry's vertex count follows. The tile's location
// is dropped.
void detach(Tilemap& m, u32 d, TileLoc to) {
  vn::hash::remove(m.tile_locs, d);
  TileVerts* v = to.owner;
  if (!v || v->tiles.count == 0 || to.tile_idx < 0) return;
  const u32 last = vn::array::back(v->tiles);
  if (last != d) {
    TileLoc* from = vn::hash::get_ptr(m.tile_locs, last);
    VORN_ASSERT(from && from->valid && "last_loc.valid");
    VORN_ASSERT(from && from->tile_idx >= 0 && "last_loc.tile_idx >= 0");
    if (from && from->valid) {
      verts_move(*v, *from, to);
      v->tiles.items[to.tile_idx] = v->tiles.items[from->tile_idx];
      *from = to;
    }
  }
  vn::array::pop(v->tiles);
  shrink(v->pos, to.pos.y);
  shrink(v->col, to.col.y);
  shrink(v->uvs, to.uvs.y);
  const render::Geometry geo = geometry_of(m, v);
  VORN_ASSERT(geo != 0 && "geo != 0");
  if (geo) render::geometry::set_vert_count(geo, v->pos.count / 4);
  if (last != d) vn::array::push(m.changed, last);
}

void erase_all(vn::Array<u32>& a, u32 value) {
  u64 w = 0;
  for (u64 r = 0; r < a.count; ++r)
    if (a.items[r] != value) a.items[w++] = a.items[r];
  a.count = w;
}

void leave_stack(vn::Array<u32>* stack, u32 t) {
  VORN_ASSERT(stack && "stack");
  if (!stack) return;
  const i64 i = vn::array::index_of(*stack, t);
  VORN_ASSERT(i >= 0 && "index_in_stack != -1");
  if (i >= 0) vn::array::remove_swap(*stack, (u64)i);
}

void touch(vn::Array<u32>& touched, render::Geometry geo) {
  if (geo) vn::array::push_unique(touched, (u32)geo);
}

// Room for one more tile in the streams: the byte count of each stream must stay within
// the device's i32 range.
bool has_room(const TileVerts& v, u32 n) {
  const u64 floats = (u64)v.pos.count + 4ull * n;
  return floats * 4ull <= (u64)INT32_MAX;
}

}  // namespace

namespace {

// What a tile draws with, found once: its visual, source, geometry and vertex record.
struct Resolved {
  const TileVisual* visual = nullptr;
  TileSource source;
  render::Geometry geometry = 0;
  TileVerts* verts = nullptr;
  explicit operator bool() const { return source.id != 0; }
};

Resolved resolve(Tilemap& m, const TileData& t) {
  Resolved r;
  r.visual = vn::hash::get(m.visuals, t.visual, (TileVisual*)nullptr);
  if (!r.visual || r.visual->id == 0) return r;
  r.source = vn::hash::get(m.sources, r.visual->source, TileSource{});
  if (!r.source.id) return r;
  r.geometry = vn::hash::get(m.source_to_geometry, r.source.id, (render::Geometry)0);
  r.verts = vn::hash::get(m.source_to_verts, r.source.id, (TileVerts*)nullptr);
  return r;
}

// The six vertices of the tile into its location of `v`, which must lie inside the streams.
void write_quad(const Tilemap& m, const TileData& t, const TileVisual& vis, TileVerts& v, const TileLoc& loc) {
  if ((u64)loc.pos.x + (u64)loc.pos.y > v.pos.count || (u64)loc.col.x + (u64)loc.col.y > v.col.count ||
      (u64)loc.uvs.x + (u64)loc.uvs.y > v.uvs.count)
    return;
  const glm::vec2 g = m.grid_size;
  const f32 px = (f32)t.x * g.x + t.offset.x, py = (f32)t.y * g.y + t.offset.y;
  const glm::vec2 vs = visual_size(vis);
  const f32 w = t.size.x == kFollowVisual ? vs.x : t.size.x;
  const f32 h = t.size.y == kFollowVisual ? vs.y : t.size.y;
  const f32 x0 = px + 0.5f * g.x - 0.5f * w, y0 = py + 0.5f * g.y - 0.5f * h;
  glm::vec4 uv{0, 0, 0, 0};
  if (const runtime::EventValue* u = vis.props.get(kPropUv); u && u->kind == kFloat4 && u->size == 16 && u->data)
    memcpy(&uv, u->data, sizeof uv);
  if (t.flip_x & 1) std::swap(uv.x, uv.z);
  if (t.flip_y & 1) std::swap(uv.y, uv.w);

  vn::ArenaAllocator<1024> arena(vn::scratch_allocator());
  vn::Array<f32> pos(&arena, 4), uvs(&arena, 4), col(&arena, 4);
  vn::array::set_capacity(pos, 24);
  vn::array::set_capacity(uvs, 24);
  vn::array::set_capacity(col, 24);
  geometry::rect_vertices(x0, y0, t.depth, 1.0f, t.angle, w, h, pos);
  geometry::quad_uvs(uv, uvs);
  geometry::quad_colors(t.color, col);
  memcpy(v.pos.items + loc.pos.x, pos.items, (u64)std::min<i64>(loc.pos.y, (i64)pos.count) * sizeof(f32));
  memcpy(v.uvs.items + loc.uvs.x, uvs.items, (u64)std::min<i64>(loc.uvs.y, (i64)uvs.count) * sizeof(f32));
  memcpy(v.col.items + loc.col.x, col.items, (u64)std::min<i64>(loc.col.y, (i64)col.count) * sizeof(f32));
}

// A new slot at the end of the resolved record, written.
void add_slot(Tilemap& m, const TileData& t, const Resolved& r) {
  TileVerts* v = r.verts ? r.verts : geometry_get_vert_data(m, r.source.id);
  const i32 n = (i32)r.source.verts_per_tile;
  TileLoc loc;
  loc.valid = true;
  loc.tile_idx = (i32)v->tiles.count;
  loc.pos = {(i32)v->pos.count, 4 * n};
  loc.col = {(i32)v->col.count, 4 * n};
  loc.uvs = {(i32)v->uvs.count, 4 * n};
  loc.owner = v;
  vn::hash::set(m.tile_locs, t.id, loc);
  vn::array::push(v->tiles, t.id);
  vn::array::resize(v->pos, v->pos.count + 4 * (u64)n);
  vn::array::resize(v->col, v->col.count + 4 * (u64)n);
  vn::array::resize(v->uvs, v->uvs.count + 4 * (u64)n);
  for (i32 i = 0; i < 4 * n; ++i) v->col.items[loc.col.x + i] = 1.0f;
  if (r.geometry) write_quad(m, t, *r.visual, *v, loc);
}

}  // namespace

u32 tile_source(Tilemap& m, const TileData& t) { return resolve(m, t).source.id; }

TileVerts* geometry_get_vert_data(Tilemap& m, u32 source) {
  TileVerts* v = vn::hash::get(m.source_to_verts, source, (TileVerts*)nullptr);
  if (!v) {
    v = VN_NEW_TAG(m.allocator, "define_source", TileVerts, m.allocator);
    vn::hash::set(m.source_to_verts, source, v);
  }
  return v;
}

render::Geometry source_geometry(Tilemap& m, u32 source) {
  return vn::hash::get(m.source_to_geometry, source, (render::Geometry)0);
}

void verts_move(TileVerts& v, const TileLoc& from, const TileLoc& to) {
  VORN_ASSERT(from.valid && to.valid && "from.valid && to.valid");
  if (!from.valid || !to.valid) return;
  memmove(v.pos.items + to.pos.x, v.pos.items + from.pos.x, (u64)from.pos.y * sizeof(f32));
  memmove(v.col.items + to.col.x, v.col.items + from.col.x, (u64)from.col.y * sizeof(f32));
  memmove(v.uvs.items + to.uvs.x, v.uvs.items + from.uvs.x, (u64)from.uvs.y * sizeof(f32));
}

void tile_write_verts(Tilemap& m, const TileData& t) {
  const Resolved r = resolve(m, t);
  if (!r || !r.geometry) return;
  const TileLoc loc = vn::hash::get(m.tile_locs, t.id, TileLoc{});
  if (!loc.valid || !r.verts || loc.owner != r.verts) return;
  write_quad(m, t, *r.visual, *r.verts, loc);
}

void tile_add_verts(Tilemap& m, const TileData& t) {
  const Resolved r = resolve(m, t);
  if (r) add_slot(m, t, r);
}

void geometry_replace_verts(render::Geometry geo, TileVerts& v) {
  const u32 vb[3] = {render::geometry::get_vertex_buffer(geo, 0), render::geometry::get_vertex_buffer(geo, 1),
                     render::geometry::get_vertex_buffer(geo, 2)};
  render::backend::Device* d = device();
  // The null device hands out no buffers: only the count is kept.
  if (d && vb[0] && vb[1] && vb[2]) {
    const i32 bytes = (i32)(4 * v.pos.count);
    const vn::Array<f32>* streams[3] = {&v.pos, &v.col, &v.uvs};
    for (i32 i = 0; i < 3; ++i) {
      ProfileZone zone("vb replace");
      d->vertex_buffer_replace(vb[i], (const char*)streams[i]->items, bytes);
    }
  }
  render::geometry::set_vert_count(geo, v.pos.count / 4);
}

void geometry_update_tile_verts(render::Geometry geo, TileVerts& v, const TileLoc& loc) {
  render::backend::Device* d = device();
  if (!d) return;
  const vn::Array<f32>* streams[3] = {&v.pos, &v.col, &v.uvs};
  const TileRange ranges[3] = {loc.pos, loc.col, loc.uvs};
  for (i32 i = 0; i < 3; ++i) {
    const u32 vb = render::geometry::get_vertex_buffer(geo, i);
    if (!vb) return;
    d->vertex_buffer_update(vb, (const char*)streams[i]->items, ranges[i].y * 4, ranges[i].x * 4, ranges[i].x * 4);
  }
}

void upload_source(Tilemap& m, u32 source) {
  const render::Geometry geo = source_geometry(m, source);
  if (geo) geometry_replace_verts(geo, *geometry_get_vert_data(m, source));
}

void upload_tile(Tilemap& m, u32 tile) {
  if (!parray<TileData>::valid(m.tiles, tile)) return;
  const TileData& t = m.tiles[tile];
  const u32 source = tile_source(m, t);
  const render::Geometry geo = source ? source_geometry(m, source) : 0;
  const TileLoc loc = vn::hash::get(m.tile_locs, tile, TileLoc{});
  if (geo && loc.valid && loc.owner) geometry_update_tile_verts(geo, *loc.owner, loc);
}

void update_bounds(Tilemap& m) {
  for (auto& entry : m.geometry_to_verts) {
    const render::Geometry geo = (render::Geometry)entry.key;
    const TileVerts& v = *entry.value;
    const u64 n = render::geometry::get_vert_count(geo);
    VORN_ASSERT(v.pos.count >= n * 4 && "vn::array::size(verts->pos) >= vert_count * 4");
    if (n == 0 || v.pos.count < n * 4) continue;
    // Four lanes (x, y, z, w) at once; w is left out at the end.
    f32 lo4[4] = {INFINITY, INFINITY, INFINITY, INFINITY}, hi4[4] = {-INFINITY, -INFINITY, -INFINITY, -INFINITY};
    const f32* p = v.pos.items;
    for (u64 i = 0; i < n; ++i, p += 4)
      for (i32 k = 0; k < 4; ++k) {
        lo4[k] = p[k] < lo4[k] ? p[k] : lo4[k];
        hi4[k] = p[k] > hi4[k] ? p[k] : hi4[k];
      }
    const glm::vec3 lo(lo4[0], lo4[1], lo4[2]), hi(hi4[0], hi4[1], hi4[2]);
    const glm::vec3 half = glm::abs(hi - lo) * 0.5f;
    render::geometry::set_aabb(geo, lo + half, half);
    const glm::vec4 rect(lo.x, lo.y, hi.x, hi.y);
    render::geometry::input_set(geo, kQuadRectInput, &rect, (i32)sizeof rect, true);
  }
}

void commit(Entity e) {
  Tilemap* mp = map_of(e, "commit");
  if (!mp) return;
  Tilemap& m = *mp;
  vn::ArenaAllocator<512> arena(vn::scratch_allocator());
  vn::Array<u32> touched(&arena, 4);
  bool whole = m.added.count > 0;

  // Removals: every listed tile leaves its slot, `changed`, `added`, its stacks and the pool.
  for (u32 d : m.removed) {
    if (!parray<TileData>::valid(m.tiles, d)) continue;
    const TileLoc loc = vn::hash::get(m.tile_locs, d, TileLoc{});
    if (loc.valid) detach(m, d, loc);
    erase_all(m.changed, d);
    erase_all(m.added, d);
    vn::hash::remove(m.tile_locs, d);
    const TileData& t = m.tiles[d];
    leave_stack(map_get_tiles_at(m, t.x, t.y, false), d);
    leave_stack(map_get_tiles_at_depth(m, t.depth, false), d);
    parray<TileData>::remove(m.tiles, d, nullptr);
  }

  // Tiles still to add get their slots below, in the order they were made.
  vn::Hash<u8> adding(&arena);
  for (u32 a : m.added) vn::hash::set(adding, (u64)a, (u8)1);
  const u64 n = m.changed.count;
  for (u64 i = 0; i < n; ++i) {
    const u32 c = m.changed.items[i];
    if (!parray<TileData>::valid(m.tiles, c)) continue;
    const TileData& t = m.tiles[c];
    const Resolved r = resolve(m, t);
    const TileLoc loc = vn::hash::get(m.tile_locs, c, TileLoc{});
    if (!r) {
      spdlog::error("vorn / world / tiles / skipping changed tile with an unresolved source\n");
      if (loc.valid) {
        touch(touched, geometry_of(m, loc.owner));
        detach(m, c, loc);
        whole = true;
      }
      continue;
    }
    TileVerts* v = r.verts ? r.verts : geometry_get_vert_data(m, r.source.id);
    if (loc.valid && loc.owner != v) {
      touch(touched, geometry_of(m, loc.owner));
      detach(m, c, loc);
      if (has_room(*v, kVertsPerTile)) add_slot(m, t, r);
      whole = true;
    } else if (loc.valid && r.geometry) {
      write_quad(m, t, *r.visual, *v, loc);
    } else if (!loc.valid && !vn::hash::has(adding, (u64)c) && has_room(*v, kVertsPerTile)) {
      // Left out at an earlier commit (its visual did not resolve): drawn again.
      add_slot(m, t, r);
      whole = true;
    }
    touch(touched, r.geometry);
  }

  bool refused = false;
  if (m.added.count > 0) {
    // Room for every added tile at once, per vertex record (within the byte cap).
    vn::hash::reserve(m.tile_locs, m.added.count);
    vn::Hash<u64> wanted(&arena);
    for (u32 a : m.added) {
      const TileVerts* v = parray<TileData>::valid(m.tiles, a) ? resolve(m, m.tiles[a]).verts : nullptr;
      if (v) vn::hash::set(wanted, (u64)v, vn::hash::get(wanted, (u64)v, (u64)0) + 1);
    }
    for (auto& entry : wanted) {
      TileVerts& v = *(TileVerts*)entry.key;
      const u64 floats = v.pos.count + 4ull * kVertsPerTile * entry.value;
      if (floats * 4ull > (u64)INT32_MAX) continue;
      vn::array::set_capacity(v.tiles, v.tiles.count + entry.value);
      for (vn::Array<f32>* stream : {&v.pos, &v.col, &v.uvs}) vn::array::set_capacity(*stream, floats);
    }
  }
  for (u32 a : m.added) {
    if (!parray<TileData>::valid(m.tiles, a)) continue;
    const TileData& t = m.tiles[a];
    const Resolved r = resolve(m, t);
    if (!r) {
      spdlog::error("vorn / world / tiles / skipping added tile with an unresolved source\n");
      continue;
    }
    if (vn::hash::get(m.tile_locs, a, TileLoc{}).valid) continue;
    if (!has_room(r.verts ? *r.verts : *geometry_get_vert_data(m, r.source.id), kVertsPerTile)) {
      if (!refused) spdlog::error("vorn / world / tiles / commit: a geometry would pass 2^31 bytes, tiles left out\n");
      refused = true;
      continue;
    }
    add_slot(m, t, r);
    touch(touched, r.geometry);
  }

  if (whole) {
    for (u32 g : touched)
      if (TileVerts* v = vn::hash::get(m.geometry_to_verts, g, (TileVerts*)nullptr)) geometry_replace_verts(g, *v);
  } else {
    // Ranges of the first n changed tiles (repeats included); the buffers of the last geometry
    // seen are kept for the next tile.
    render::backend::Device* d = device();
    const TileVerts* owner = nullptr;
    u32 vb[3] = {0, 0, 0};
    for (u64 i = 0; d && i < n && i < m.changed.count; ++i) {
      const TileLoc loc = vn::hash::get(m.tile_locs, m.changed.items[i], TileLoc{});
      if (!loc.valid || !loc.owner) continue;
      if (loc.owner != owner) {
        owner = loc.owner;
        const render::Geometry geo = geometry_of(m, owner);
        for (i32 slot = 0; slot < 3; ++slot) vb[slot] = geo ? render::geometry::get_vertex_buffer(geo, slot) : 0;
      }
      if (!vb[0] || !vb[1] || !vb[2]) continue;
      const vn::Array<f32>* streams[3] = {&owner->pos, &owner->col, &owner->uvs};
      const TileRange ranges[3] = {loc.pos, loc.col, loc.uvs};
      for (i32 k = 0; k < 3; ++k)
        d->vertex_buffer_update(vb[k], (const char*)streams[k]->items, ranges[k].y * 4, ranges[k].x * 4,
                                ranges[k].x * 4);
    }
  }
  vn::array::clear(m.added);
  vn::array::clear(m.removed);
  vn::array::clear(m.changed);
  update_bounds(m);
}

// --- geometry records ----------------------------------------------------------------------------

render::Geometry make_geometry(render::Material material) {
  if (!render::current() || !render::material::valid(material)) return 0;
  const render::Geometry geo = render::geometry::create(render::PrimitiveType::triangles, material, 0);
  if (!geo) return 0;
  render::geometry::set_flags(geo, 1);
  for (i32 slot = 0; slot < 3; ++slot) {
    render::VertexBuffer vb = 0;
    render::create_empty_vertex_buffer(&vb);
    if (vb) render::geometry::set_vertex_buffer(geo, slot, vb, render::BufferKind::vertex);
  }
  return geo;
}

void release_geometry(WorldData& w, Entity e, render::Geometry geo) {
  if (!geo || !render::current() || !render::geometry::valid(geo)) return;
  if (w._render_set) render_set_remove(w._handle, geo, e);
  u32 vb[3];
  for (i32 slot = 0; slot < 3; ++slot) vb[slot] = render::geometry::get_vertex_buffer(geo, slot);
  render::geometry::destroy(geo);
  for (u32 b : vb)
    if (b) render::destroy_vertex_buffer(b);
}

}  // namespace vorn::world::tiles
