// Sprite geometry: the quad layout of a sprite in its box (fit, origin, pixel snap), its
// positions, uvs and colours, the choice among the world's unit quad, the sprite's own
// buffers and a shape's shared vertices, slice grids (one instance row a cell on the unit
// quad, else six vertices a cell), and the per-world cache of triangulated shapes.

#include <cmath>
#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/render/vorn.render.atlas.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.image.h"
#include "core/runtime/render/vorn.render.instances.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.vertices.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/geometry/vorn.geometry.h"
#include "core/runtime/geometry/vorn.geometry.slice.h"
#include "core/runtime/world/sprite/vorn.sprite.h"
#include "core/runtime/world/vorn.world.internal.h"

namespace vorn::world::sprite {

namespace {

using glm::vec4;

// Replaces a whole buffer's contents.
void replace(render::VertexBuffer buffer, const void* data, u64 bytes) {
  render::Renderer* r = render::current();
  if (!buffer || !r || !r->device || bytes == 0) return;
  ProfileZone zone("vb replace");
  r->device->vertex_buffer_replace(buffer, (const char*)data, (i32)bytes);
}

bool pixel_snap() { return settings::initialized() && settings::get_bool(kSettingPixelSnap, false); }

bool is_shape_vertices(const SpriteWorldData& s, u32 vertices) {
  for (auto& entry : s.shape_cache)
    if (entry.value->vertices == vertices) return true;
  return false;
}

render::float4x4 identity() {
  render::float4x4 m{};
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
  return m;
}


// The six vertices of a quad in the sprite order (top-left, bottom-left, top-right, top-right,
// bottom-left, bottom-right) from a left, top, right and bottom, with z and w.
void quad_order(f32 l, f32 t, f32 r, f32 b, f32 z, f32 w, vec4 out[6]) {
  out[0] = {l, t, z, w};
  out[1] = {l, b, z, w};
  out[2] = {r, t, z, w};
  out[3] = {r, t, z, w};
  out[4] = {l, b, z, w};
  out[5] = {r, b, z, w};
}

// `m` times the matrix that scales the unit square to w by h and moves it to (x, y).
render::float4x4 placed(const render::float4x4& m, f32 x, f32 y, f32 w, f32 h) {
  render::float4x4 out = m;
  for (int i = 0; i < 4; ++i) {
    out.m[0][i] = m.m[0][i] * w;
    out.m[1][i] = m.m[1][i] * h;
    out.m[3][i] = m.m[0][i] * x + m.m[1][i] * y + m.m[3][i];
  }
  return out;
}

}  // namespace

f64 snap(f64 v) {
  const f32 s = (f32)v + (v < 0 ? -0.49999997f : 0.49999997f);
  return (f64)std::trunc(s);
}

bool may_use_quad(const SpriteRecord& r) {
  if (r.shape_mesh) return false;
  return r.draws_shared() || (r.material && render::material::has_input(r.material, input::geometry_mode));
}

QuadLayout layout_quad(const SpriteRecord& r) {
  QuadLayout out;
  const ID32 rect = r.read_id(Field::atlas_image_id);
  const vec4 uv = r.icon_active ? r.icon_uv : r.read_float4(Field::uv);
  render::AtlasSource source;
  source.uv = uv;
  source.bounds = source.size = glm::vec2(0, 0);
  if (!r.icon_active && r.atlas && rect) {
    const render::AtlasRegion region = render::atlas::rect_get_region(
        r.atlas, rect, render::atlas::region_is_trimmed(r.read_id(Field::atlas_region)));
    if (region.found) {
      source = render::atlas::region_source(region);
      source.uv = uv;
      out.rotated = region.rotated;
    }
  } else if (r.image && render::image::valid(r.image)) {
    i32 w = 0, h = 0;
    render::image::get_size(r.image, &w, &h);
    source = render::atlas::image_source(glm::vec2((f32)w, (f32)h), uv);
  }
  const glm::vec2 box = r.read_float2(Field::size);
  out.box = box;
  const render::FittedQuad fit = render::atlas::fit_source(source, box, r.read_id(Field::fit));
  const vec4 content = r.shape_mesh ? fit.placed : fit.clipped;
  const glm::vec2 origin = r.read_float2(Field::origin);
  out.x0 = (f64)content.x - (f64)fit.target.x * origin.x;
  out.y0 = (f64)fit.target.y * (1.0 - origin.y) - (f64)content.y;
  if (pixel_snap()) {
    out.x0 = snap(out.x0);
    out.y0 = snap(out.y0);
  }
  out.w = content.z;
  out.h = content.w;
  out.uv = r.shape_mesh ? uv : fit.uv;
  out.flip_x = r.read_bool(Field::flip_x) ? 1 : 0;
  out.flip_y = r.read_bool(Field::flip_y) ? 1 : 0;
  return out;
}

void ensure_own_buffers(SpriteWorldData& s, SpriteRecord& r) {
  if (!r.vertex_buffers[0])
    for (render::VertexBuffer& b : r.vertex_buffers) render::create_empty_vertex_buffer(&b);
  const u32 cur = render::geometry::get_vertices(r.geometry);
  if (!cur || cur == s.quad_vertices || is_shape_vertices(s, cur))
    render::geometry::set_vertices(r.geometry, render::vertices_create(kVertexFormat), true);
  for (i32 slot = 0; slot < 3; ++slot)
    if (r.vertex_buffers[slot])
      render::geometry::set_vertex_buffer(r.geometry, slot, r.vertex_buffers[slot], render::BufferKind::vertex);
  r.set_input(input::geometry_mode, kModeOwn);
}

void select_vertices(SpriteWorldData& s, SpriteRecord& r) {
  if (!r.geometry) return;
  const u32 cur = render::geometry::get_vertices(r.geometry);
  if (!r.shape_entry || r.slice) {
    if (!may_use_quad(r)) {
      if (!cur || cur == s.quad_vertices || !r.vertex_buffers[0] || is_shape_vertices(s, cur))
        ensure_own_buffers(s, r);
    } else if (cur != s.quad_vertices || !cur) {
      render::geometry::set_vertices(r.geometry, s.quad_vertices, false);
      render::geometry::set_vert_count(r.geometry, 6);
      r.set_input(input::geometry_mode, kModeQuad);
    }
    return;
  }
  if (cur == r.shape_entry->vertices) return;
  render::geometry::set_vertices(r.geometry, r.shape_entry->vertices, false);
  render::geometry::set_vert_count(r.geometry, r.shape_mesh->index_count);
  r.set_input(input::geometry_mode, kModeShape);
}

void update_rect(SpriteRecord& r, const QuadLayout& l) {
  r.laid = 0;
  if (r.slice && may_use_quad(r)) return;
  vec4 rect((f32)l.x0, (f32)(l.y0 - l.h), (f32)(l.x0 + l.w), (f32)l.y0);
  if (l.flip_x) std::swap(rect.x, rect.z);
  if (l.flip_y) std::swap(rect.y, rect.w);
  r.set_input(input::rect, rect);
}

void update_slice(SpriteRecord& r);

void update_quad(SpriteRecord& r, const QuadLayout& l) {
  r.laid = 0;
  if (r.slice) return update_slice(r);
  const f32 x0 = (f32)l.x0, y0 = (f32)l.y0, w = l.w, h = l.h;
  if (r.shape_mesh) {
    const bool fx = l.flip_x != 0, fy = l.flip_y != 0;
    if (r.vertex_buffers[0]) {
      vn::Array<vec4> pos(vn::default_allocator());
      for (i32 i = 0; i < r.shape_mesh->point_count; ++i) {
        glm::vec2 m = r.shape_mesh->points[i] + glm::vec2(0.5f);
        if (fx) m.x = 1 - m.x;
        if (fy) m.y = 1 - m.y;
        vn::array::push(pos, vec4(x0 + w * m.x, y0 - h + h * m.y, 0, 1));
      }
      replace(r.vertex_buffers[0], pos.items, pos.count * sizeof(vec4));
    }
  } else {
    if (r.vertex_buffers[0]) {
      vec4 pos[6];
      quad_order(x0, y0, x0 + w, y0 - h, 0, 1, pos);
      replace(r.vertex_buffers[0], pos, sizeof pos);
    }
    // One quad, also where a slice's cells were drawn before.
    render::geometry::set_vert_count(r.geometry, 6);
  }
  render::Bounds b;
  render::float4x4 local;
  quad_placement(r, l, b, local);
  render::geometry::set_aabb(r.geometry, glm::vec3(b.center[0], b.center[1], b.center[2]),
                             glm::vec3(b.radius[0], b.radius[1], b.radius[2]));
  update_rect(r, l);
  render::geometry::set_local(r.geometry, local);
}

void quad_placement(const SpriteRecord& r, const QuadLayout& l, render::Bounds& bounds, render::float4x4& local) {
  const f32 x0 = (f32)l.x0, y0 = (f32)l.y0, w = l.w, h = l.h;
  const bool unit = (r.shape_entry && !r.slice) || may_use_quad(r);
  bounds = render::Bounds{{x0 + w / 2, y0 - h / 2, 0}, {w / 2, h / 2, 0}};
  local = unit ? placed(identity(), x0, y0 - h, w, h) : identity();
}

void update_uvs(SpriteRecord& r, const QuadLayout& l) {
  if (r.slice) return update_slice(r);
  f32 ua = l.uv.x, va = l.uv.y, ub = l.uv.z, vb = l.uv.w;
  const bool fx = l.flip_x != 0, fy = l.flip_y != 0;
  const bool rotated = l.rotated != 0;
  if (r.shape_mesh) {
    if (r.vertex_buffers[2]) {
      vn::Array<vec4> uvs(vn::default_allocator());
      for (i32 i = 0; i < r.shape_mesh->point_count; ++i) {
        const glm::vec2 m = r.shape_mesh->points[i] + glm::vec2(0.5f);
        vn::array::push(uvs, rotated ? vec4(ua + m.y * (ub - ua), va + m.x * (vb - va), 0, 0)
                                     : vec4(ua + m.x * (ub - ua), va + (1 - m.y) * (vb - va), 0, 0));
      }
      replace(r.vertex_buffers[2], uvs.items, uvs.count * sizeof(vec4));
    }
    r.set_input(input::uv, l.uv);
  } else {
    if (rotated ? fy : fx) std::swap(ua, ub);
    if (rotated ? fx : fy) std::swap(va, vb);
    if (r.vertex_buffers[2]) {
      vec4 plain[6];
      quad_order(ua, va, ub, vb, 0, 0, plain);
      const vec4 turned[6] = {{ub, va, 0, 0}, {ua, va, 0, 0}, {ub, vb, 0, 0},
                              {ub, vb, 0, 0}, {ua, va, 0, 0}, {ua, vb, 0, 0}};
      replace(r.vertex_buffers[2], rotated ? turned : plain, sizeof plain);
    }
    r.set_input(input::uv, vec4(ua, va, ub, vb));
  }
  r.set_input(input::rotated, rotated ? 1u : 0u);
  const glm::uvec2 flips(fx ? 1u : 0u, fy ? 1u : 0u);
  r.set_input(input::flip, flips);
}

void SpriteRecord::write_color() { write_color(read_float4(Field::color)); }

void SpriteRecord::write_color(const vec4& c) {
  if (!slice && vertex_buffers[1]) {
    const i32 n = shape_mesh ? shape_mesh->point_count : 6;
    vn::Array<vec4> colors(vn::default_allocator());
    for (i32 i = 0; i < n; ++i) vn::array::push(colors, c);
    replace(vertex_buffers[1], colors.items, colors.count * sizeof(vec4));
  }
  set_input(input::color, c);
}

void read_slice(ID32 slice, vn::Array<geometry::SliceSegment>& columns, vn::Array<geometry::SliceSegment>& rows,
                f32& scale) {
  if (!geometry::slice_asset(slice, columns, rows, &scale)) return;
  for (vn::Array<geometry::SliceSegment>* list : {&columns, &rows})
    for (geometry::SliceSegment& seg : *list)
      if (!(seg.size >= 0.0f)) seg.size = 0.0f;
  if (!(scale > 0.0f)) scale = 1.0f;
}

// The slice grid. On the world's unit quad each cell is an instance row (its rect, uv rect,
// edges in the box and a world that places the quad on the cell); otherwise the cells are six
// vertices each in the sprite's own buffers. Cells are mirrored inside the box by the flips.
void update_slice(SpriteRecord& r) {
  r.laid = 0;
  const glm::vec2 box = r.read_float2(Field::size), origin = r.read_float2(Field::origin);
  const bool fx = r.read_bool(Field::flip_x), fy = r.read_bool(Field::flip_y);
  const vec4 uv = r.icon_active ? r.icon_uv : r.read_float4(Field::uv), color = r.read_float4(Field::color);
  const ID32 rect = r.read_id(Field::atlas_image_id);
  glm::vec2 source(0), offset(0);
  bool rotated = false;
  if (r.atlas && rect) {
    const render::AtlasRegion region = render::atlas::rect_get_region(
        r.atlas, rect, render::atlas::region_is_trimmed(r.read_id(Field::atlas_region)));
    if (region.found) {
      source = region.size;
      offset = region.offset;
      rotated = region.rotated != 0;
    }
  } else if (r.image && render::image::valid(r.image)) {
    i32 w = 0, h = 0;
    render::image::get_size(r.image, &w, &h);
    source = glm::vec2((f32)w, (f32)h);
  }
  f64 x0 = (f64)offset.x - (f64)box.x * origin.x, y0 = (f64)box.y * (1.0 - origin.y) - (f64)offset.y;
  if (pixel_snap()) {
    x0 = snap(x0);
    y0 = snap(y0);
  }
  vn::Array<geometry::SliceSegment> columns(vn::default_allocator()), rows(vn::default_allocator());
  f32 scale = 1.0f;
  read_slice(r.slice, columns, rows, scale);
  vn::Array<geometry::SliceQuad> cells(vn::default_allocator());
  if (columns.count && rows.count)
    geometry::grid_slice(vec4(0, 0, box.x, box.y), vec4(0, 0, 1, 1), columns.items, (i32)columns.count, rows.items,
                         (i32)rows.count, source, scale, r.read_bool(Field::pixelated) ? 0.0f : 0.5f, cells);
  auto lerp_uv = [&](f32 a, f32 b) {
    return rotated ? glm::vec2(uv.x + b * (uv.z - uv.x), uv.y + a * (uv.w - uv.y))
                   : glm::vec2(uv.x + a * (uv.z - uv.x), uv.y + b * (uv.w - uv.y));
  };
  // A cell's left, top, right and bottom relative to the entity, and its source fractions.
  struct Cell {
    f32 l, t, r, b, u0, v0, u1, v1;
  };
  auto cell_of = [&](const geometry::SliceQuad& c) {
    f32 cx = c.dest.x, cy = c.dest.y;
    if (fx) cx = box.x - cx - c.dest.z;
    if (fy) cy = box.y - cy - c.dest.w;
    Cell out{(f32)x0 + cx, (f32)y0 - cy, 0, 0, c.uv.x, c.uv.y, c.uv.x + c.uv.z, c.uv.y + c.uv.w};
    out.r = out.l + c.dest.z;
    out.b = out.t - c.dest.w;
    if (fx) std::swap(out.u0, out.u1);
    if (fy) std::swap(out.v0, out.v1);
    return out;
  };
  const glm::uvec2 flips(fx ? 1u : 0u, fy ? 1u : 0u);
  if (may_use_quad(r)) {
    const i32 n = (i32)cells.count;
    if (n == 0) {
      render::instances::set_automatic(r.geometry, false);
      render::instances::clear(r.geometry);
    }
    render::instances::reserve(r.geometry, n);
    r.set_input(input::geometry_mode, kModeQuad);
    r.set_input(input::flip, flips);
    r.set_input(input::rotated, rotated ? 1u : 0u);
    r.set_input(input::color, color);
    r.write_all_inputs();
    const render::float4x4 world = render::geometry::get_world(r.geometry);
    auto edge = [](f32 v) { return v < 0.0001f ? 0.0f : v > 0.9999f ? 1.0f : v; };
    for (i32 i = 0; i < n; ++i) {
      const Cell c = cell_of(cells[i]);
      const render::RenderInstance row = render::instances::at(r.geometry, i);
      const vec4 place(c.l, c.b, c.r, c.t);
      // The uv rect as the shader maps it over the unit quad (crosswise for a rotated source).
      const glm::vec2 a = lerp_uv(c.u0, c.v0), d = lerp_uv(c.u1, c.v1);
      const vec4 cell_uv = rotated ? vec4(d.x, a.y, a.x, d.y) : vec4(a.x, a.y, d.x, d.y);
      const vec4 edges = box.x > 0 && box.y > 0
                             ? vec4(edge((c.l - (f32)x0) / box.x), edge(((f32)y0 - c.t) / box.y),
                                    edge((c.r - (f32)x0) / box.x), edge(((f32)y0 - c.b) / box.y))
                             : vec4(0);
      render::instances::input_set(r.geometry, row, input::rect, &place, sizeof place, true);
      render::instances::input_set(r.geometry, row, input::uv, &cell_uv, sizeof cell_uv, true);
      render::instances::input_set(r.geometry, row, input::slice_edges, &edges, sizeof edges, true);
    }
    write_row_worlds(r, world);
    render::geometry::set_vert_count(r.geometry, 6);
  } else {
    // Cell rows of an earlier draw on the unit quad give way to the one automatic row.
    render::instances::set_automatic(r.geometry, true);
    vn::Array<vec4> pos(vn::default_allocator()), uvs(vn::default_allocator()), colors(vn::default_allocator());
    for (const geometry::SliceQuad& sq : cells) {
      const Cell c = cell_of(sq);
      vec4 corners[6];
      quad_order(c.l, c.t, c.r, c.b, 0, 1, corners);
      const glm::vec2 t[6] = {lerp_uv(c.u0, c.v0), lerp_uv(c.u0, c.v1), lerp_uv(c.u1, c.v0),
                              lerp_uv(c.u1, c.v0), lerp_uv(c.u0, c.v1), lerp_uv(c.u1, c.v1)};
      for (i32 i = 0; i < 6; ++i) {
        vn::array::push(pos, corners[i]);
        vn::array::push(uvs, vec4(t[i].x, t[i].y, 0, 0));
        vn::array::push(colors, color);
      }
    }
    replace(r.vertex_buffers[0], pos.items, pos.count * sizeof(vec4));
    replace(r.vertex_buffers[1], colors.items, colors.count * sizeof(vec4));
    replace(r.vertex_buffers[2], uvs.items, uvs.count * sizeof(vec4));
    render::geometry::set_vert_count(r.geometry, pos.count);
    r.set_input(input::uv, uv);
    r.set_input(input::flip, flips);
    r.set_input(input::rotated, rotated ? 1u : 0u);
    r.set_input(input::color, color);
  }
  QuadLayout l;
  l.x0 = x0;
  l.y0 = y0;
  l.w = box.x;
  l.h = box.y;
  l.flip_x = fx ? 1 : 0;
  l.flip_y = fy ? 1 : 0;
  render::geometry::set_aabb(r.geometry, glm::vec3((f32)x0 + box.x / 2, (f32)y0 - box.y / 2, 0),
                             glm::vec3(box.x / 2, box.y / 2, 0));
  const bool unit = may_use_quad(r);
  render::geometry::set_local(r.geometry, unit ? placed(identity(), (f32)x0, (f32)y0 - box.y, box.x, box.y)
                                               : identity());
  update_rect(r, l);
}

void write_row_worlds(SpriteRecord& r, const render::float4x4& world) {
  const i32 rows = render::instances::active(r.geometry);
  for (i32 i = 0; i < rows; ++i) {
    const render::RenderInstance row = render::instances::at(r.geometry, i);
    const u8* at = render::instances::input_value(r.geometry, row, input::rect);
    vec4 place(0, 0, 1, 1);
    if (at) memcpy(&place, at, sizeof place);
    render::instances::set_world(r.geometry, row, placed(world, place.x, place.y, place.z - place.x, place.w - place.y));
  }
}

void update_geometry(WorldData& w, SpriteWorldData& s, SpriteRecord& r) {
  (void)w;
  if (!r.geometry) return;
  select_vertices(s, r);
  if (r.slice) return update_slice(r);
  const QuadLayout l = layout_quad(r);
  update_quad(r, l);
  update_uvs(r, l);
  r.write_color();
  r.laid_size = l.box;
  r.laid = 1;
}

// --- the shape cache -----------------------------------------------------------------------------

void free_shape_entry(SpriteWorldData& s, SpriteShapeEntry* e) {
  if (!e) return;
  if (e->vertices) render::vertices_destroy(e->vertices);
  for (render::VertexBuffer b : e->buffers)
    if (b) render::destroy_vertex_buffer(b);
  if (SpriteShapeMesh* m = e->mesh) {
    if (m->index_buffer) render::destroy_index_buffer(m->index_buffer);
    if (m->points) s.alloc->deallocate(m->points);
    s.alloc->deallocate(m);
  }
  s.alloc->deallocate(e);
}

void build_mesh(WorldData& w, SpriteWorldData& s, SpriteRecord& r) {
  r.shape_mesh = nullptr;
  r.shape_entry = nullptr;
  if (!r.shape) return;
  if (SpriteShapeEntry* cached = vn::hash::get(s.shape_cache, (u64)r.shape, (SpriteShapeEntry*)nullptr)) {
    r.shape_entry = cached;
    r.shape_mesh = cached->mesh;
    return;
  }
  if (vn::hash::has(s.refused_shapes, (u64)r.shape)) return;
  auto refuse = [&](const char* why) {
    vn::hash::set(s.refused_shapes, (u64)r.shape, (u8)1);
    spdlog::warn("vorn / world / sprite / shape `{}` {} in world `{}`, drawn as the quad\n", strings::get(r.shape), why,
                 strings::get(w._id));
  };
  vn::Array<glm::vec2> points(vn::default_allocator());
  vn::Array<u32> starts(vn::default_allocator());
  const i32 paths = geometry::shape2D_paths(r.shape, points, starts);
  if (paths <= 0) return;
  if (points.count > (u64)kMaxShapePoints) return refuse("has more outline points than the cap");
  if (points.count <= 2) return;
  vn::Array<u32> indices(vn::default_allocator());
  geometry::triangulate_holes(points.items, (i32)points.count, starts.items, paths, indices);
  if (indices.count == 0) return refuse("cannot be triangulated");
  const i32 n = (i32)points.count;

  auto* mesh = (SpriteShapeMesh*)VN_ALLOC_TAG(s.alloc, sizeof(SpriteShapeMesh), 8, "build_mesh");
  mesh->point_count = n;
  mesh->points = (glm::vec2*)VN_ALLOC_TAG(s.alloc, sizeof(glm::vec2) * (u64)n, 8, "build_mesh");
  memcpy(mesh->points, points.items, sizeof(glm::vec2) * (u64)n);
  mesh->index_count = (u32)indices.count;
  mesh->index_buffer = 0;
  render::create_index_buffer(&mesh->index_buffer, indices.items, (i32)(indices.count * 4));

  auto* entry = (SpriteShapeEntry*)VN_ALLOC_TAG(s.alloc, sizeof(SpriteShapeEntry), 8, "build_mesh");
  *entry = SpriteShapeEntry{mesh, {0, 0, 0}, 0};
  vn::Array<vec4> pos(vn::default_allocator()), white(vn::default_allocator()),
      uvs(vn::default_allocator());
  for (const glm::vec2& p : points) {
    vn::array::push(pos, vec4(p.x + 0.5f, p.y + 0.5f, 0, 1));
    vn::array::push(white, vec4(1));
    vn::array::push(uvs, vec4(0));
  }
  render::create_vertex_buffer(&entry->buffers[0], pos.items, (i32)(n * sizeof(vec4)));
  render::create_vertex_buffer(&entry->buffers[1], white.items, (i32)(n * sizeof(vec4)));
  render::create_vertex_buffer(&entry->buffers[2], uvs.items, (i32)(n * sizeof(vec4)));
  entry->vertices = render::vertices_create(kVertexFormat);
  for (i32 slot = 0; slot < 3; ++slot)
    render::vertices_set_buffer(entry->vertices, slot, entry->buffers[slot], false, render::BufferKind::vertex);
  render::vertices_set_index_buffer(entry->vertices, mesh->index_buffer, 2, false);
  vn::hash::set(s.shape_cache, (u64)r.shape, entry);
  r.shape_entry = entry;
  r.shape_mesh = mesh;
}

}  // namespace vorn::world::sprite
