// The shape modifier: records read from the block, the rebuild that draws a record's shape into
// its draw context, and the hooks.

#include "core/runtime/world/vorn.world.shape.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>
#include <spdlog/spdlog.h>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/vorn.draw.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/geometry/vorn.geometry.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/vorn.world.transform.system.h"

namespace vorn::world::shape {

namespace {

const char kBlockText[] =
    "block = {\n"
    "  fields = [\n"
    "    { name = \"kind\" type = \"id32\" default = \"rect\" }\n"
    "    { name = \"solid\" type = \"boolean\" default = true }\n"
    "    { name = \"outline\" type = \"boolean\" default = false }\n"
    "    { name = \"fill_color\" type = \"color\" default = [1 1 1 1] }\n"
    "    { name = \"outline_color\" type = \"color\" default = [0 0 0 1] }\n"
    "    { name = \"outline_thickness\" type = \"number\" default = 0.02 }\n"
    "    { name = \"outline_cap\" type = \"id32\" default = \"none\" }\n"
    "    { name = \"outline_join\" type = \"id32\" default = \"bevel\" }\n"
    "    { name = \"outline_miter_limit\" type = \"number\" default = 8 }\n"
    "    { name = \"outline_position\" type = \"id32\" default = \"center\" }\n"
    "    { name = \"outline_z_offset\" type = \"number\" default = 0.001 }\n"
    "    { name = \"z_offset\" type = \"number\" default = 0 }\n"
    "    { name = \"size\" type = \"float2\" default = [1 1] }\n"
    "    { name = \"origin\" type = \"float2\" default = [0.5 0.5] }\n"
    "    { name = \"angle\" type = \"number\" default = 0 }\n"
    "    { name = \"corner_radius\" type = \"float4\" default = [0.1 0.1 0.1 0.1] }\n"
    "    { name = \"corner_smoothness\" type = \"float4\" default = [4 4 4 4] }\n"
    "    { name = \"start_angle\" type = \"number\" default = 0 }\n"
    "    { name = \"end_angle\" type = \"number\" default = 360 }\n"
    "    { name = \"smoothness\" type = \"number\" default = 24 }\n"
    "    { name = \"sides\" type = \"number\" default = 6 }\n"
    "    { name = \"line_from\" type = \"float2\" default = [-0.5 0] }\n"
    "    { name = \"line_to\" type = \"float2\" default = [0.5 0] }\n"
    "    { name = \"tri_a\" type = \"float2\" default = [-0.5 -0.3] }\n"
    "    { name = \"tri_b\" type = \"float2\" default = [0.5 -0.3] }\n"
    "    { name = \"tri_c\" type = \"float2\" default = [0 0.5] }\n"
    "    { name = \"polygon\" type = \"uint32\" default = 0 }\n"
    "    { name = \"shape\" type = \"uint32\" default = 0 }\n"
    "    { name = \"debug\" type = \"id32\" default = \"none\" }\n"
    "    { name = \"triangle_colors\" type = \"[color]\" }\n"
    "  ]\n"
    "}\n";

const char kPolygonBlockText[] =
    "block = {\n"
    "  fields = [\n"
    "    { name = \"points\" type = \"[float2]\" }\n"
    "  ]\n"
    "}\n";

constexpr ID32 kFieldTriangleColors = core::id32("triangle_colors");
constexpr ID32 kOutside = core::id32("outside");
constexpr ID32 kInside = core::id32("inside");

// The block's row as typed reads with the record's values as defaults.
struct Row {
  blocks::BlockStruct data;
  blocks::BlockInstance instance;
  blocks::BlockFieldValue value(const char* name) const {
    i32 f = blocks::valid_block(data) ? blocks::get_field_index(data, core::hash_32(name, (u32)strlen(name))) : -1;
    return f < 0 ? blocks::BlockFieldValue() : blocks::field_value(data, instance, f);
  }
  ID32 id(const char* name, ID32 def) const {
    blocks::BlockFieldValue v = value(name);
    return v.type == blocks::BlockFieldType::id32 ? v.as.id_32 : def;
  }
  u8 flag(const char* name, u8 def) const {
    blocks::BlockFieldValue v = value(name);
    return v.type == blocks::BlockFieldType::boolean ? (v.as.boolean ? 1 : 0) : def;
  }
  f64 number(const char* name, f64 def) const {
    f64 out = def;
    return blocks::scalar_number(value(name), &out) ? out : def;
  }
  glm::vec2 vec2(const char* name, glm::vec2 def) const {
    blocks::BlockFieldValue v = value(name);
    using T = blocks::BlockFieldType;
    return v.type == T::f32vec2 || v.type == T::float2 ? v.as.f32vec2 : def;
  }
  glm::vec4 vec4(const char* name, glm::vec4 def) const {
    blocks::BlockFieldValue v = value(name);
    using T = blocks::BlockFieldType;
    return v.type == T::f32vec4 || v.type == T::float4 || v.type == T::color ? v.as.f32vec4 : def;
  }
};

i32 to_int(f64 v) {
  if (!std::isfinite(v)) return 0;
  v = std::trunc(v);
  return v > 2147483647.0 ? 2147483647 : v < -2147483648.0 ? (-2147483647 - 1) : (i32)v;
}

i32 cap_code(ID32 cap) {
  switch (cap) {
    case core::id32("round"): return 1;
    case core::id32("square"): return 2;
    case core::id32("triangle"): return 3;
    case core::id32("arrow"): return 4;
    case core::id32("arrow_in"): return 5;
    default: return 0;
  }
}

i32 join_code(ID32 join) {
  if (join == core::id32("round")) return 1;
  if (join == core::id32("miter")) return 2;
  return 0;
}

void read_row(ShapeData& s, const Row& r) {
  const ShapeData d = default_record();
  s.kind = r.id("kind", d.kind);
  s.solid = r.flag("solid", d.solid);
  s.outline = r.flag("outline", d.outline);
  s.fill_color = r.vec4("fill_color", d.fill_color);
  s.outline_color = r.vec4("outline_color", d.outline_color);
  s.outline_thickness = (f32)r.number("outline_thickness", d.outline_thickness);
  s.cap = cap_code(r.id("outline_cap", 0));
  s.join = join_code(r.id("outline_join", 0));
  s.miter_limit = (f32)r.number("outline_miter_limit", d.miter_limit);
  s.outline_position = r.id("outline_position", d.outline_position);
  s.outline_z_offset = (f32)r.number("outline_z_offset", d.outline_z_offset);
  s.z_offset = (f32)r.number("z_offset", d.z_offset);
  s.size = r.vec2("size", d.size);
  s.origin = r.vec2("origin", d.origin);
  s.angle = (f32)r.number("angle", d.angle);
  s.corner_radius = r.vec4("corner_radius", d.corner_radius);
  s.corner_smoothness = r.vec4("corner_smoothness", d.corner_smoothness);
  s.start_angle = (f32)r.number("start_angle", d.start_angle);
  s.end_angle = (f32)r.number("end_angle", d.end_angle);
  s.smoothness = to_int(r.number("smoothness", d.smoothness));
  s.sides = to_int(r.number("sides", d.sides));
  s.line_from = r.vec2("line_from", d.line_from);
  s.line_to = r.vec2("line_to", d.line_to);
  s.tri_a = r.vec2("tri_a", d.tri_a);
  s.tri_b = r.vec2("tri_b", d.tri_b);
  s.tri_c = r.vec2("tri_c", d.tri_c);
  f64 polygon = r.number("polygon", 0), shape = r.number("shape", 0);
  s.polygon = polygon > 0 && polygon <= 4294967295.0 ? (u32)polygon : 0;
  s.shape = shape > 0 && shape <= 4294967295.0 ? (u32)shape : 0;
  s.debug = r.id("debug", d.debug);
}

WorldShapes* storage(WorldData& w) {
  if (!w._shapes) w._shapes = VN_NEW_TAG(w._allocator, "create", WorldShapes, w._allocator);
  return w._shapes;
}

ShapeData* find(WorldData& w, Entity e) {
  return w._shapes ? keyed_find(w._shapes->by_entity, w._shapes->records, e) : nullptr;
}

ShapeData* find(Entity e) {
  WorldData* w = entity_world_data(e);
  return w ? find(*w, e) : nullptr;
}

// The polygon asset's points, refused (with one line) when fewer than 3 or not finite.
bool polygon_points(u32 handle, vn::Array<glm::vec2>& out) {
  blocks::BlockStruct block = assets::get_block(kPolygonAssetType);
  if (!blocks::valid_block(block)) return false;
  blocks::BlockInstance row = blocks::get_instance(block, handle);
  i32 f = blocks::valid_instance(block, row) ? blocks::get_field_index(block, core::id32("points")) : -1;
  if (f < 0 || !blocks::field_is_array(block, f)) return false;
  i32 n = blocks::field_array_count(block, row, f);
  for (i32 i = 0; i < n; ++i) {
    glm::vec2 p = blocks::field_value_at(block, row, f, i).as.f32vec2;
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
      spdlog::warn("shape: polygon `{}` has a point that is not finite, nothing drawn\n", handle);
      return false;
    }
    vn::array::push(out, p);
  }
  if (n < 3) {
    spdlog::warn("shape: polygon `{}` has {} points, at least 3 are needed, nothing drawn\n", handle, n);
    return false;
  }
  return true;
}

void triangle_colors(Entity e, vn::Array<glm::vec4>& out) {
  ModifierView v = modifier::get_view(kModifier, e);
  i32 f = v.valid ? blocks::get_field_index(v.data, kFieldTriangleColors) : -1;
  if (f < 0 || !blocks::field_is_array(v.data, f)) return;
  i32 n = blocks::field_array_count(v.data, v.instance, f);
  for (i32 i = 0; i < n; ++i) vn::array::push(out, blocks::field_value_at(v.data, v.instance, f, i).as.f32vec4);
}

void draw_record(Entity e, const ShapeData& s) {
  const draw::Context ctx = s.context;
  draw::clear(ctx);
  draw::PathStyle style;
  style.color = s.outline_color;
  style.thickness = s.outline_thickness;
  style.cap = s.cap;
  style.join = s.join;
  style.miter_limit = s.miter_limit;
  const f32 z = s.z_offset, oz = s.z_offset - s.outline_z_offset;
  const f32 edge = s.outline_position == kOutside ? s.outline_thickness / 2.0f
                   : s.outline_position == kInside ? -s.outline_thickness / 2.0f
                                                   : 0.0f;
  const f32 w = s.size.x, h = s.size.y;
  const f32 ow = w + 2.0f * edge, oh = h + 2.0f * edge;
  switch (s.kind) {
    case core::id32("rect"):
      if (s.solid) draw::quad(ctx, -w / 2, -h / 2, z, w, h, s.angle, s.fill_color, nullptr, nullptr);
      if (s.outline) draw::rect(ctx, -ow / 2, -oh / 2, oz, ow, oh, s.angle, style, nullptr, nullptr);
      break;
    case core::id32("rect_detailed"):
      if (s.solid)
        draw::quad_detailed(ctx, -w / 2, -h / 2, z, w, h, s.angle, s.corner_radius, s.corner_smoothness, s.fill_color,
                            nullptr, nullptr);
      if (s.outline) {
        glm::vec4 radii = glm::max(s.corner_radius + glm::vec4(edge), glm::vec4(0.0f));
        draw::rect_detailed(ctx, -ow / 2, -oh / 2, oz, ow, oh, s.angle, radii, s.corner_smoothness, style, nullptr, nullptr);
      }
      break;
    case core::id32("circle"): {
      const i32 segments = std::max(s.smoothness, 3);
      if (s.solid)
        draw::circle(ctx, {0, 0, z}, {w / 2, h / 2}, s.start_angle, s.end_angle, segments, s.fill_color, nullptr, nullptr);
      if (s.outline)
        draw::ring(ctx, {0, 0, oz}, {w / 2 + edge, h / 2 + edge}, s.start_angle, s.end_angle, segments, style, nullptr,
                   nullptr);
      break;
    }
    case core::id32("ngon"): {
      const i32 sides = std::max(s.sides, 3);
      if (s.solid) draw::ngon_solid(ctx, {0, 0, z}, {w / 2, h / 2}, sides, s.angle, s.fill_color, nullptr, nullptr);
      if (s.outline) draw::ngon(ctx, {0, 0, oz}, {w / 2 + edge, h / 2 + edge}, sides, s.angle, style, nullptr, nullptr);
      break;
    }
    case core::id32("line"):
      if (s.outline) draw::line(ctx, {s.line_from, oz}, {s.line_to, oz}, style, nullptr, nullptr);
      break;
    case core::id32("triangle"):
      if (s.solid) draw::triangle3D_solid(ctx, {s.tri_a, z}, {s.tri_b, z}, {s.tri_c, z}, s.fill_color);
      if (s.outline) {
        // A closed 2D path ends where it starts.
        vn::Array<glm::vec3> corners(vn::default_allocator());
        for (glm::vec2 p : {s.tri_a, s.tri_b, s.tri_c, s.tri_a}) vn::array::push(corners, glm::vec3(p, oz));
        draw::path(ctx, corners, style, true, nullptr, nullptr);
      }
      break;
    case core::id32("polygon"): {
      vn::Array<glm::vec2> points(vn::default_allocator());
      if (!s.polygon || !polygon_points(s.polygon, points)) break;
      if (s.solid) {
        vn::Array<u32> indices(vn::default_allocator());
        geometry::triangulate(points.items, (i32)points.count, indices);
        for (u64 i = 0; i + 2 < indices.count; i += 3)
          draw::triangle3D_solid(ctx, {points[indices[i]], z}, {points[indices[i + 1]], z}, {points[indices[i + 2]], z},
                                 s.fill_color);
      }
      if (s.outline) {
        vn::Array<glm::vec3> outline(vn::default_allocator());
        for (glm::vec2 p : points) vn::array::push(outline, glm::vec3(p, oz));
        draw::path3D(ctx, outline, style, true);
      }
      break;
    }
    case core::id32("shape2D"): {
      if (!s.shape) break;
      if (s.debug == kDebugTriangles) {
        vn::Array<glm::vec4> colors(vn::default_allocator());
        triangle_colors(e, colors);
        draw::shape2D_colors(ctx, s.shape, s.size, z, colors);
      } else if (s.debug == kDebugTriangleEdges) {
        draw::shape2D_triangles(ctx, s.shape, s.size, z, style);
      } else if (s.solid) {
        draw::shape2D_solid(ctx, s.shape, s.size, z, s.fill_color);
      }
      if (s.outline) draw::shape2D_outline(ctx, s.shape, s.size, oz, style);
      break;
    }
    default: break;
  }
  draw::commit(ctx);
}

void place(Entity e) {
  if (transform::has(e)) set_world(e, transform::get_world_matrix(e));
}

}  // namespace

ShapeData default_record() {
  ShapeData s{};
  s.kind = core::id32("rect");
  s.solid = 1;
  s.debug = core::id32("none");
  s.fill_color = glm::vec4(1.0f);
  s.outline_color = glm::vec4(0, 0, 0, 1);
  s.outline_thickness = 0.02f;
  s.miter_limit = 8.0f;
  s.outline_position = core::id32("center");
  s.outline_z_offset = 0.001f;
  s.size = glm::vec2(1.0f);
  s.origin = glm::vec2(0.5f);
  s.corner_radius = glm::vec4(0.1f);
  s.corner_smoothness = glm::vec4(4.0f);
  s.end_angle = 360.0f;
  s.smoothness = 24;
  s.sides = 6;
  s.line_from = {-0.5f, 0.0f};
  s.line_to = {0.5f, 0.0f};
  s.tri_a = {-0.5f, -0.3f};
  s.tri_b = {0.5f, -0.3f};
  s.tri_c = {0.0f, 0.5f};
  return s;
}

void init() {
  define_block_if_missing(kModifierName, kBlockText, sizeof(kBlockText) - 1);
  define_block_if_missing(kPolygonAssetTypeName, kPolygonBlockText, sizeof(kPolygonBlockText) - 1);
  modifier::on_pre(kModifier, on_pre);
  modifier::on_detach(kModifier, on_detach);
  modifier::on_changed(kModifier, on_changed);
  modifier::on_tick(kModifier, on_tick);
}

void release_world(WorldData& w) {
  if (!w._shapes) return;
  for (ShapeData& s : w._shapes->records) draw::destroy(s.context);
  VN_DELETE(w._allocator, w._shapes);
  w._shapes = nullptr;
}

void forget_entity(WorldData& w, Entity e) {
  ShapeData* s = find(w, e);
  if (!s) return;
  if (s->context) draw::destroy(s->context);
  keyed_remove(w._shapes->by_entity, w._shapes->records, e);
}

bool has(Entity e) { return find(e) != nullptr; }

void rebuild(Entity e) {
  ShapeData* s = find(e);
  if (s && s->context) draw_record(e, *s);
}

void set_world(Entity e, const glm::mat4& world) {
  ShapeData* s = find(e);
  if (!s || !s->context) return;
  glm::vec3 offset(s->size.x * (0.5f - s->origin.x), s->size.y * (0.5f - s->origin.y), 0.0f);
  draw::set_world(s->context, world * glm::translate(glm::mat4(1.0f), offset));
}

const ShapeData* record(Entity e) { return find(e); }

u64 record_count(World world) {
  WorldData* w = get_data_live(world);
  return w && w->_shapes ? vn::hash::size(w->_shapes->by_entity) : 0;
}

void on_pre(World world, blocks::BlockStruct data, const EventSets& sets) {
  WorldData* w = get_data(world);
  if (!w) return;
  for (u32 i = 0; i < sets.count(); ++i) {
    ModifierInstViewItem row = sets.item((i32)i);
    const Entity e = (Entity)row.entity;
    ShapeData* s = find(*w, e);
    if (!s) {
      ShapeData fresh = default_record();
      fresh.context = draw::create(w->_render_set);
      WorldShapes* store = storage(*w);
      s = keyed_add(store->by_entity, store->records, e, fresh);
      if (!s) {
        draw::destroy(fresh.context);
        continue;
      }
    }
    read_row(*s, Row{data, row.instance});
    rebuild(e);
    place(e);
  }
}

void on_detach(World world, blocks::BlockStruct, const EventSets& sets) {
  WorldData* w = get_data_live(world);
  if (!w) return;
  for (u32 i = 0; i < sets.count(); ++i) forget_entity(*w, (Entity)sets.item((i32)i).entity);
}

void on_changed(World world, blocks::BlockStruct data, const EventSets& sets) {
  ProfileZone zone("vorn::world::shape::on_changed");
  ModifierInstView view{world, data, sets};
  view.each_changed([data](Entity e, const ModifierChangedItem& item) {
    ShapeData* s = find(e);
    if (!s) return;
    read_row(*s, Row{data, item.row.instance});
    rebuild(e);
  });
}

void on_tick(World, blocks::BlockStruct, const EventSets& sets, double) {
  ProfileZone zone("vorn::world::shape::on_tick");
  for (u32 i = 0; i < sets.count(); ++i) place((Entity)sets.item((i32)i).entity);
}

}  // namespace vorn::world::shape
