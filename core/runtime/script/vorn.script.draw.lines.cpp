// "vorn: draw", the 3D half of `Draw`: world-space lines, path blocks (one block row a point),
// camera frusta, BVH views and the shaded primitives with their facing transform and style
// block.

#include <cmath>
#include <cstdio>

#include <glm/gtc/matrix_transform.hpp>

#include "core/runtime/script/vorn.script.draw.h"
#include "core/runtime/script/vorn.script.render.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/world/vorn.camera.h"
#include "core/runtime/world/vorn.world.bind.h"

namespace vorn::script::draw {

namespace vd = vorn::draw;
namespace vb = vorn::blocks;
using core::Tag;

namespace {

const char* class_of(WrenType type) {
  switch (type) {
    case WREN_TYPE_BOOL: return "Bool";
    case WREN_TYPE_NUM: return "Num";
    case WREN_TYPE_FOREIGN: return "Foreign";
    case WREN_TYPE_LIST: return "List";
    case WREN_TYPE_MAP: return "Map";
    case WREN_TYPE_NULL: return "Null";
    case WREN_TYPE_STRING: return "String";
    default: return "Object";
  }
}

// --- 3D lines --------------------------------------------------------------------------------

void vorn_draw_Draw_path3D(WrenVM* vm) {
  vd::Context c = 0;
  if (!read_context(vm, &c)) return;
  const WrenType type = wrenGetSlotType(vm, 2);
  if (type != WREN_TYPE_LIST) {
    char message[4096];
    snprintf(message, sizeof message, "path must be a List of Vec, found \"%s\" instead", class_of(type));
    return abort_fiber(vm, message);
  }
  vn::Array<glm::vec3> points(vn::default_allocator(), 16);
  vd::PathStyle style;
  if (!read_points(vm, 2, 3, points) || !read_path_style(vm, 3, &style)) return;
  Args a{vm};
  const bool closed = a.flag(4);
  if (a.ok && check_path_count(vm, points.count, closed)) vd::path3D(c, points, style, closed);
}

void vorn_draw_Draw_line3D(WrenVM* vm) {
  vd::Context c = 0;
  glm::vec3 from, to;
  vd::PathStyle style;
  if (read_context(vm, &c) && read_vec3(vm, 2, &from) && read_vec3(vm, 3, &to) && read_path_style(vm, 4, &style))
    vd::line3D(c, from, to, style);
}

void vorn_draw_Draw_plus3D(WrenVM* vm) {
  vd::Context c = 0;
  glm::vec3 centre;
  if (!read_context(vm, &c) || !read_vec3(vm, 2, &centre)) return;
  Args a{vm};
  const f32 size = a.num(3);
  vd::PathStyle style;
  if (a.ok && read_path_style(vm, 4, &style)) vd::plus3D(c, centre, size, style);
}

// centre, radius, start, end, and a count (slots 2 to 6); then the style in 7.
template <void (*Draw)(vd::Context, glm::vec3, glm::vec2, f32, f32, i32, const vd::PathStyle&)>
void arc_family(WrenVM* vm) {
  vd::Context c = 0;
  glm::vec3 centre;
  glm::vec2 radii;
  if (!read_context(vm, &c) || !read_vec3(vm, 2, &centre) || !read_vec2(vm, 3, &radii)) return;
  Args a{vm};
  const f32 start = a.num(4), end = a.num(5);
  const i32 count = render::saturate_i32((f64)a.num(6));  // as a float first: 2.9 draws 2
  vd::PathStyle style;
  if (a.ok && read_path_style(vm, 7, &style)) Draw(c, centre, radii, start, end, count, style);
}
void vorn_draw_Draw_ring3D(WrenVM* vm) { arc_family<vd::ring3D>(vm); }
void vorn_draw_Draw_sphere3D_slice(WrenVM* vm) { arc_family<vd::sphere3D_slice>(vm); }

void vorn_draw_Draw_frustum(WrenVM* vm) {
  vd::Context c = 0;
  if (!read_context(vm, &c)) return;
  if (wrenGetSlotType(vm, 2) != WREN_TYPE_LIST || wrenGetListCount(vm, 2) != 8)
    return abort_fiber(vm, "need 8 corner points to draw a frustum (8 vec3s in a list)");
  vn::Array<glm::vec3> points(vn::default_allocator(), 8);
  vd::PathStyle style;
  if (!read_points(vm, 2, 3, points) || !read_path_style(vm, 3, &style)) return;
  Args a{vm};
  const bool near_face = a.flag(4);
  if (!a.ok) return;
  glm::vec3 corners[8];
  for (int i = 0; i < 8; ++i) corners[i] = points[i];
  vd::frustum(c, corners, style, near_face);
}

void vorn_draw_Draw_camera(WrenVM* vm) {
  vd::Context c = 0;
  if (!read_context(vm, &c)) return;
  world::bind::Entity e = 0;
  world::bind::World w = 0;
  vd::PathStyle style;
  if (!world::bind::check_entity_arg(vm, 2, "entity", &e, &w) || !read_path_style(vm, 3, &style)) return;
  vn::Array<glm::vec3> points(vn::default_allocator(), 8);
  world::camera::get_frustum(e, points);
  if (points.count < 8) return;  // no camera on the entity: nothing to draw
  glm::vec3 corners[8];
  for (int i = 0; i < 8; ++i) corners[i] = points[i];
  vd::frustum(c, corners, style, e != world::camera::get_default(w));
}

// --- path blocks -----------------------------------------------------------------------------

// The block field of each point and style value, hashed once.
struct PathFields {
  ID32 point = core::id32("point"), normal = core::id32("normal"), twist = core::id32("twist"),
       radius = core::id32("radius"), color = core::id32("color"), thickness = core::id32("thickness"),
       feather = core::id32("feather"), miter_limit = core::id32("miter_limit"), cap = core::id32("cap"),
       join = core::id32("join"), dash_length = core::id32("dash_length"), dash_spacing = core::id32("dash_spacing"),
       dash_offset = core::id32("dash_offset"), dash_extra = core::id32("dash_extra"),
       dash_reset = core::id32("dash_reset"), dash_space = core::id32("dash_space"),
       dash_snap = core::id32("dash_snap"), dash_kind = core::id32("dash_kind"),
       thickness_space = core::id32("thickness_space"), texture = core::id32("texture"),
       texture_scale = core::id32("texture_scale"), texture_tiles = core::id32("texture_tiles"),
       texture_v = core::id32("texture_v"), texture_offset = core::id32("texture_offset"),
       texture_phase = core::id32("texture_phase"), texture_flag_a = core::id32("texture_flag_a"),
       texture_flag_b = core::id32("texture_flag_b"), texture_flag_c = core::id32("texture_flag_c");
};

// One row's fields: each present field replaces the value it names.
struct Row {
  vb::BlockStruct block;
  vb::BlockInstance instance;
  bool number(ID32 name, f32* out) const {
    const i32 f = vb::get_field_index(block, name);
    if (f < 0) return false;
    *out = (f32)vb::field_get<f64>(block, instance, f);
    return true;
  }
  void f32_at(ID32 name, f32& out) const { number(name, &out); }
  void i32_at(ID32 name, i32& out) const {
    const i32 f = vb::get_field_index(block, name);
    if (f >= 0) out = render::saturate_i32(vb::field_get<f64>(block, instance, f));
  }
  void bool_at(ID32 name, bool& out) const {
    const i32 f = vb::get_field_index(block, name);
    if (f >= 0) out = vb::field_get<bool>(block, instance, f);
  }
  void vec3_at(ID32 name, glm::vec3& out) const {
    const i32 f = vb::get_field_index(block, name);
    if (f >= 0) out = vb::field_get<glm::vec3>(block, instance, f);
  }
  void vec4_at(ID32 name, glm::vec4& out) const {
    const i32 f = vb::get_field_index(block, name);
    if (f >= 0) out = vb::field_get<glm::vec4>(block, instance, f);
  }
};

void read_path_row(const Row& r, const PathFields& k, vd::DetailedPoint& p, f32& radius) {
  vd::PathStyle& s = p.style;
  r.vec3_at(k.point, p.point);
  r.vec3_at(k.normal, p.normal);
  r.f32_at(k.twist, p.twist);
  r.f32_at(k.radius, radius);
  r.vec4_at(k.color, s.color);
  r.f32_at(k.thickness, s.thickness);
  r.f32_at(k.feather, s.feather);
  r.f32_at(k.miter_limit, s.miter_limit);
  r.i32_at(k.cap, s.cap);
  r.i32_at(k.join, s.join);
  r.f32_at(k.dash_length, s.dash_size);
  r.f32_at(k.dash_spacing, s.dash_spacing);
  r.f32_at(k.dash_offset, s.dash_offset);
  r.f32_at(k.dash_extra, s.dash_modifier);
  r.bool_at(k.dash_reset, s.dash_reset);
  r.i32_at(k.dash_space, s.dash_space);
  r.i32_at(k.dash_snap, s.dash_snap);
  r.i32_at(k.dash_kind, s.dash_type);
  r.i32_at(k.thickness_space, s.thickness_space);
  const i32 tex = vb::get_field_index(r.block, k.texture);
  if (tex >= 0) {
    const f64 v = vb::field_get<f64>(r.block, r.instance, tex);
    s.texture = std::isfinite(v) && std::fabs(v) < 9.2e18 ? (u32)(u64)(i64)v : 0u;
  }
  r.f32_at(k.texture_scale, s.tile_world_size);
  r.f32_at(k.texture_tiles, s.tile_count);
  r.f32_at(k.texture_v, s.tile_v);
  r.f32_at(k.texture_offset, s.texture_offset);
  r.f32_at(k.texture_phase, s.texture_phase);
  r.bool_at(k.texture_flag_a, s.texture_rotated);
  r.bool_at(k.texture_flag_b, s.texture_debug_solid);
  r.bool_at(k.texture_flag_c, s.style_flag10);
}

// Slot 2's path block into points and radii: the point count, or -1 after aborting the fiber.
int read_path_block(WrenVM* vm, bool closed, vn::Array<vd::DetailedPoint>& points, vn::Array<f32>& radii) {
  static const PathFields kFields;
  const vb::BlockStruct block(render::low_bits(vm, 2));
  if (!block.id || !vb::valid_block(block)) {
    abort_fiber(vm, "path: path block is invalid (did you forget Path.new?)");
    return -1;
  }
  const i32 n = vb::instance_count(block);
  if (!check_path_count(vm, n < 0 ? 0 : (u64)n, closed)) return -1;
  for (i32 i = 0; i < n; ++i) {
    vd::DetailedPoint p;
    f32 radius = 0.0f;
    const vb::BlockInstance instance = vb::get_instance_at(block, i);
    if (vb::valid_instance(block, instance)) read_path_row(Row{block, instance}, kFields, p, radius);
    vn::array::push(points, p);
    vn::array::push(radii, radius);
  }
  return n;
}

void vorn_draw_Draw_path3D_detailed(WrenVM* vm) {
  vd::Context c = 0;
  if (!read_context(vm, &c)) return;
  Args a{vm};
  const bool closed = a.flag(3);
  vn::Array<vd::DetailedPoint> points(vn::default_allocator(), 16);
  vn::Array<f32> radii(vn::default_allocator(), 16);
  if (a.ok && read_path_block(vm, closed, points, radii) >= 0) vd::path3D_detailed(c, points, closed);
}

void vorn_draw_Draw_path3D_shaped(WrenVM* vm) {
  vd::Context c = 0;
  if (!read_context(vm, &c)) return;
  Args a{vm};
  const bool closed = a.flag(3);
  const i32 mode = a.count(4), segments = a.count(5);
  vn::Array<vd::DetailedPoint> points(vn::default_allocator(), 16);
  vn::Array<f32> radii(vn::default_allocator(), 16);
  if (!a.ok || read_path_block(vm, closed, points, radii) < 0) return;
  if (mode == 2)
    vd::path3D_shaped_smooth(c, points, radii, closed, segments);
  else
    vd::path3D_shaped_rounded(c, points, radii, closed, segments);
}

// --- debug views -----------------------------------------------------------------------------

void vorn_draw_Draw_renderset_bvh(WrenVM* vm) {
  vd::Context c = 0;
  u32 set = 0;
  if (read_context(vm, &c) && render::read_tagged(vm, 2, Tag::render_set, "invalid render set", &set))
    vd::renderset_bvh(c, set, -1, false);
}

void vorn_draw_Draw_bvh(WrenVM* vm) {
  vd::Context c = 0;
  if (!read_context(vm, &c)) return;
  Args a{vm};
  const u32 bvh = render::low_bits(vm, 2);
  const i32 depth = a.count(3);
  const bool leaves = a.flag(4);
  if (a.ok) vd::bvh(c, bvh, depth, leaves);
}

void vorn_draw_Draw_primitive_cache_count(WrenVM* vm) { wrenSetSlotDouble(vm, 0, vd::primitive_cache_count()); }

// --- shaded primitives -----------------------------------------------------------------------

// Position (slot 2), facing [x, y, z, roll degrees] (slot 3) and scale (slot 4): T x R x S.
bool read_facing_transform(WrenVM* vm, glm::mat4* out) {
  glm::vec3 position, scale;
  if (!read_vec3(vm, 2, &position)) return false;
  if (wrenGetSlotType(vm, 3) != WREN_TYPE_LIST) {
    abort_fiber(vm, "facing expected a list as input");
    return false;
  }
  constexpr const char* kCount = "facing requires 3 or 4 elements (x, y, z, optional roll degrees)";
  const int n = wrenGetListCount(vm, 3), scratch = wrenGetSlotCount(vm);
  if (n < 3) {
    abort_fiber(vm, kCount);
    return false;
  }
  wrenEnsureSlots(vm, scratch + 1);
  glm::vec4 facing{0.0f};
  for (int i = 0; i < (n < 4 ? n : 4); ++i) {
    wrenGetListElement(vm, 3, i, scratch);
    if (wrenGetSlotType(vm, scratch) != WREN_TYPE_NUM) {
      abort_fiber(vm, kCount);
      return false;
    }
    facing[i] = (f32)wrenGetSlotDouble(vm, scratch);
  }
  if (!read_vec3(vm, 4, &scale)) return false;
  *out = glm::translate(glm::mat4(1.0f), position) * vd::facing_rotation(facing) * glm::scale(glm::mat4(1.0f), scale);
  return true;
}

struct ShapeFields {
  ID32 color = core::id32("color"), ambient = core::id32("ambient"),
       hemisphere_weight = core::id32("hemisphere_weight"), light_weight = core::id32("light_weight"),
       light_dir = core::id32("light_dir"), wireframe = core::id32("wireframe"),
       wire_thickness = core::id32("wire_thickness");
};

// Row 0 of the style block in `slot` over the defaults; 0 or null is the defaults. Anything
// else that is not a block with a row and a style field aborts the fiber.
bool read_primitive_style(WrenVM* vm, int slot, vd::ShapeStyle* out) {
  static const ShapeFields k;
  constexpr const char* kMessage = "style: style block is invalid (did you forget PrimitiveStyle.new?)";
  *out = vd::ShapeStyle{};
  const WrenType type = wrenGetSlotType(vm, slot);
  if (type == WREN_TYPE_NULL) return true;
  if (type != WREN_TYPE_NUM) {
    abort_fiber(vm, kMessage);
    return false;
  }
  const vb::BlockStruct block(render::low_bits(vm, slot));
  if (!block.id && wrenGetSlotDouble(vm, slot) == 0.0) return true;
  const vb::BlockInstance instance = block.id && vb::valid_block(block) && vb::instance_count(block) > 0 ? vb::get_instance_at(block, 0) : 0;
  bool styled = false;
  if (instance && vb::valid_instance(block, instance))
    for (ID32 f : {k.color, k.ambient, k.hemisphere_weight, k.light_weight, k.light_dir, k.wireframe, k.wire_thickness})
      styled = styled || vb::get_field_index(block, f) >= 0;
  if (!styled) {
    abort_fiber(vm, kMessage);
    return false;
  }
  vd::ShapeStyle& s = *out;
  const Row r{block, instance};
  r.vec4_at(k.color, s.color);
  r.f32_at(k.ambient, s.ambient);
  r.f32_at(k.hemisphere_weight, s.hemi_weight);
  r.f32_at(k.light_weight, s.key_weight);
  r.vec3_at(k.light_dir, s.key_dir);
  r.bool_at(k.wireframe, s.wireframe);
  r.f32_at(k.wire_thickness, s.wire_thickness);
  return true;
}

// The context, the matrix and a style block in `style_slot`; the sizes come from `a`.
struct Shaded {
  vd::Context c = 0;
  glm::mat4 world{1.0f};
  bool ok = false;
  Shaded(WrenVM* vm) { ok = read_context(vm, &c) && read_facing_transform(vm, &world); }
};

void vorn_draw_Draw_box(WrenVM* vm) {
  Shaded p(vm);
  Args a{vm, p.ok};
  const f32 w = a.num(5), h = a.num(6), d = a.num(7);
  vd::ShapeStyle style;
  if (a.ok && read_primitive_style(vm, 8, &style)) vd::box(p.c, p.world, w, h, d, style);
}
void vorn_draw_Draw_sphere(WrenVM* vm) {
  Shaded p(vm);
  Args a{vm, p.ok};
  const f32 r = a.num(5);
  const i32 segments = a.count(6), rings = a.count(7);
  vd::ShapeStyle style;
  if (a.ok && read_primitive_style(vm, 8, &style)) vd::sphere(p.c, p.world, r, segments, rings, style);
}
void vorn_draw_Draw_plane(WrenVM* vm) {
  Shaded p(vm);
  Args a{vm, p.ok};
  const f32 w = a.num(5), d = a.num(6);
  const i32 s1 = a.count(7), s2 = a.count(8);
  vd::ShapeStyle style;
  if (a.ok && read_primitive_style(vm, 9, &style)) vd::plane(p.c, p.world, w, d, s1, s2, style);
}
void vorn_draw_Draw_cylinder(WrenVM* vm) {
  Shaded p(vm);
  Args a{vm, p.ok};
  const f32 r = a.num(5), h = a.num(6);
  const i32 segments = a.count(7);
  vd::ShapeStyle style;
  if (a.ok && read_primitive_style(vm, 8, &style)) vd::cylinder(p.c, p.world, r, h, segments, style);
}
void vorn_draw_Draw_cone(WrenVM* vm) {
  Shaded p(vm);
  Args a{vm, p.ok};
  const f32 r = a.num(5), h = a.num(6);
  const i32 segments = a.count(7);
  const i32 placement = a.count(9);
  vd::ShapeStyle style;
  if (a.ok && read_primitive_style(vm, 8, &style)) vd::cone(p.c, p.world, r, h, segments, style, placement);
}
void vorn_draw_Draw_disk(WrenVM* vm) {
  Shaded p(vm);
  Args a{vm, p.ok};
  const f32 r = a.num(5);
  const i32 segments = a.count(6);
  vd::ShapeStyle style;
  if (a.ok && read_primitive_style(vm, 7, &style)) vd::disk(p.c, p.world, r, segments, style);
}
void vorn_draw_Draw_torus(WrenVM* vm) {
  Shaded p(vm);
  Args a{vm, p.ok};
  const f32 r = a.num(5), tube = a.num(6);
  const i32 d1 = a.count(7), d2 = a.count(8);
  vd::ShapeStyle style;
  if (a.ok && read_primitive_style(vm, 9, &style)) vd::torus(p.c, p.world, r, tube, d1, d2, style);
}
void vorn_draw_Draw_tube(WrenVM* vm) {
  Shaded p(vm);
  Args a{vm, p.ok};
  const f32 r = a.num(5), inner = a.num(6), h = a.num(7);
  const i32 segments = a.count(8);
  vd::ShapeStyle style;
  if (a.ok && read_primitive_style(vm, 9, &style)) vd::tube(p.c, p.world, r, inner, h, segments, style);
}
void vorn_draw_Draw_icosphere(WrenVM* vm) {
  Shaded p(vm);
  Args a{vm, p.ok};
  const f32 r = a.num(5);
  const i32 subdivisions = a.count(6);
  vd::ShapeStyle style;
  if (a.ok && read_primitive_style(vm, 7, &style)) vd::icosphere(p.c, p.world, r, subdivisions, style);
}
void vorn_draw_Draw_capsule(WrenVM* vm) {
  Shaded p(vm);
  Args a{vm, p.ok};
  const f32 r = a.num(5), h = a.num(6);
  const i32 d1 = a.count(7), d2 = a.count(8);
  vd::ShapeStyle style;
  if (a.ok && read_primitive_style(vm, 9, &style)) vd::capsule(p.c, p.world, r, h, d1, d2, style);
}
void vorn_draw_Draw_arrow(WrenVM* vm) {
  Shaded p(vm);
  Args a{vm, p.ok};
  const f32 length = a.num(5), shaft = a.num(6), head = a.num(7), head_length = a.num(8);
  const i32 segments = a.count(9);
  vd::ShapeStyle style;
  if (a.ok && read_primitive_style(vm, 10, &style)) vd::arrow(p.c, p.world, length, shaft, head, head_length, segments, style);
}
void vorn_draw_Draw_hemisphere(WrenVM* vm) {
  Shaded p(vm);
  Args a{vm, p.ok};
  const f32 r = a.num(5);
  const i32 d1 = a.count(6), d2 = a.count(7);
  vd::ShapeStyle style;
  if (a.ok && read_primitive_style(vm, 8, &style)) vd::hemisphere(p.c, p.world, r, d1, d2, style);
}
void vorn_draw_Draw_prism(WrenVM* vm) {
  Shaded p(vm);
  Args a{vm, p.ok};
  const f32 r = a.num(5), h = a.num(6);
  const i32 sides = a.count(7);
  vd::ShapeStyle style;
  if (a.ok && read_primitive_style(vm, 8, &style)) vd::prism(p.c, p.world, r, h, sides, style);
}

constexpr Entry kLines[] = {
    {"path3D_(_,_,_,_)", vorn_draw_Draw_path3D},
    {"path3D_detailed_(_,_,_)", vorn_draw_Draw_path3D_detailed},
    {"path3D_shaped_(_,_,_,_,_)", vorn_draw_Draw_path3D_shaped},
    {"line3D_(_,_,_,_)", vorn_draw_Draw_line3D},
    {"camera_(_,_,_)", vorn_draw_Draw_camera},
    {"frustum_(_,_,_,_)", vorn_draw_Draw_frustum},
    {"plus3D_(_,_,_,_)", vorn_draw_Draw_plus3D},
    {"ring3D_(_,_,_,_,_,_,_)", vorn_draw_Draw_ring3D},
    {"sphere3D_slice_(_,_,_,_,_,_,_)", vorn_draw_Draw_sphere3D_slice},
    {"renderset_bvh(_,_)", vorn_draw_Draw_renderset_bvh},
    {"bvh_(_,_,_,_)", vorn_draw_Draw_bvh},
    {"primitive_cache_count()", vorn_draw_Draw_primitive_cache_count},
    {"box_(_,_,_,_,_,_,_,_)", vorn_draw_Draw_box},
    {"sphere_(_,_,_,_,_,_,_,_)", vorn_draw_Draw_sphere},
    {"plane_(_,_,_,_,_,_,_,_,_)", vorn_draw_Draw_plane},
    {"cylinder_(_,_,_,_,_,_,_,_)", vorn_draw_Draw_cylinder},
    {"cone_(_,_,_,_,_,_,_,_,_)", vorn_draw_Draw_cone},
    {"disk_(_,_,_,_,_,_,_)", vorn_draw_Draw_disk},
    {"torus_(_,_,_,_,_,_,_,_,_)", vorn_draw_Draw_torus},
    {"tube_(_,_,_,_,_,_,_,_,_)", vorn_draw_Draw_tube},
    {"icosphere_(_,_,_,_,_,_,_)", vorn_draw_Draw_icosphere},
    {"capsule_(_,_,_,_,_,_,_,_,_)", vorn_draw_Draw_capsule},
    {"arrow_(_,_,_,_,_,_,_,_,_,_)", vorn_draw_Draw_arrow},
    {"hemisphere_(_,_,_,_,_,_,_,_)", vorn_draw_Draw_hemisphere},
    {"prism_(_,_,_,_,_,_,_,_)", vorn_draw_Draw_prism},
};

}  // namespace

Table lines_entries() { return {kLines, sizeof(kLines) / sizeof(kLines[0])}; }

}  // namespace vorn::script::draw
