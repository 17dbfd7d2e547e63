// "vorn: draw", the flat half of `Draw`: the binder, contexts, the style list, 2D shapes, paths,
// text and images. Contexts cross as handles tagged context; a dead context draws nothing.

#include "core/runtime/script/vorn.script.draw.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include <spdlog/spdlog.h>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/render/vorn.render.font.h"
#include "core/runtime/script/vorn.script.render.h"

namespace vorn::script::draw {

namespace vd = vorn::draw;
using core::Tag;
using render::read_tagged;
using render::saturate_i32;

constexpr int kStyleCount = 31;
inline const ID32 kFontAssetType = core::id32("vorn: type/font.asset");

// --- readers ---------------------------------------------------------------------------------

f32 Args::num(int slot) {
  f32 v = 0.0f;
  if (ok && !read_float(vm, slot, "argument", &v)) ok = false;
  return ok ? v : 0.0f;
}
i32 Args::count(int slot) {
  double v = 0.0;
  if (ok && !read_number(vm, slot, "count", &v)) ok = false;
  return ok ? saturate_i32(v) : 0;
}
bool Args::flag(int slot) {
  bool v = false;
  if (ok && !read_bool(vm, slot, "flag", &v)) ok = false;
  return ok && v;
}

bool read_context(WrenVM* vm, vd::Context* out) {
  return read_tagged(vm, 1, Tag::context, "invalid context", out) && vd::valid(*out);
}

bool read_vec2(WrenVM* vm, int slot, glm::vec2* out) {
  float2 v;
  if (!read_float2(vm, slot, &v)) return false;
  *out = {v.x, v.y};
  return true;
}
bool read_vec3(WrenVM* vm, int slot, glm::vec3* out) {
  float3 v;
  if (!read_float3(vm, slot, &v)) return false;
  *out = {v.x, v.y, v.z};
  return true;
}
bool read_vec4(WrenVM* vm, int slot, glm::vec4* out) {
  float4 v;
  if (!read_float4(vm, slot, &v)) return false;
  *out = {v.x, v.y, v.z, v.w};
  return true;
}

bool read_font_arg(WrenVM* vm, int slot, u32* out) {
  u32 font = 0;
  if (wrenGetSlotType(vm, slot) == WREN_TYPE_STRING) {
    int length = 0;
    const char* id = wrenGetSlotBytes(vm, slot, &length);
    spdlog::warn("{} vorn / assets / fonts are now an asset type. use `import \"vorn: asset\" for Asset` with "
                 "`Asset.font(id)` to retrieve one\n",
                 current_line(vm));
    print_stack(vm);
    font = assets::get_handle(kFontAssetType, core::hash_32(id, (u64)length));
  } else {
    font = render::low_bits(vm, slot);
  }
  if (!font || !vorn::render::font::valid(font)) {
    abort_fiber(vm, "invalid font!");
    return false;
  }
  *out = font;
  return true;
}

namespace {

// A list of `count` elements or more in `slot`, or the fiber aborted with `message`.
bool need_list(WrenVM* vm, int slot, int count, const char* message) {
  if (wrenGetSlotType(vm, slot) == WREN_TYPE_LIST && wrenGetListCount(vm, slot) >= count) return true;
  abort_fiber(vm, message);
  return false;
}

}  // namespace

bool read_path_style(WrenVM* vm, int slot, vd::PathStyle* out) {
  constexpr const char* kMessage = "a style must be a list of 31 numbers";
  double v[kStyleCount];
  WrenType types[kStyleCount];
  bool truth[kStyleCount];
  // One read of the whole list: the style is read per draw call.
  if (wrenGetListNumbers(vm, slot, 0, kStyleCount, v, types) != kStyleCount) {
    abort_fiber(vm, kMessage);
    return false;
  }
  for (int i = 0; i < kStyleCount; ++i) {
    if (types[i] != WREN_TYPE_NUM && types[i] != WREN_TYPE_BOOL) {  // a bool reads by its kind: false is false
      abort_fiber(vm, kMessage);
      return false;
    }
    truth[i] = v[i] != 0.0;
  }
  u64 bits22 = 0;
  if (types[22] == WREN_TYPE_NUM) render::value_bits(v[22], &bits22);
  vd::PathStyle& s = *out;
  auto f = [&](int i) { return (f32)v[i]; };
  auto n = [&](int i) { return saturate_i32(v[i]); };
  s.color = {f(0), f(1), f(2), f(3)};
  s.thickness = f(4);
  s.feather = f(5);
  s.cap = n(6);
  s.join = n(7);
  s.miter_limit = f(8);
  s.dash_size = f(9);
  s.dash_spacing = f(10);
  s.dash_offset = f(11);
  s.dash_reset = truth[12];
  s.dash_modifier = f(13);
  s.dash_space = n(14);
  s.dash_snap = n(15);
  s.dash_type = n(16);
  s.normal = {f(17), f(18), f(19)};
  s.twist = f(20);
  s.thickness_space = n(21);
  s.texture = (u32)bits22;  // a tagged image handle gives the same image as the plain one
  s.tile_world_size = f(23);
  s.tile_v = f(24);
  s.texture_offset = f(25);
  s.texture_rotated = truth[26];
  s.tile_count = f(27);
  s.texture_phase = f(28);
  s.texture_debug_solid = truth[29];
  s.style_flag10 = truth[30];
  return true;
}

bool read_points(WrenVM* vm, int slot, int minimum, vn::Array<glm::vec3>& out) {
  const char* message = minimum == 2 ? "points must be a list of [x, y] lists" : "points must be a list of [x, y, z] lists";
  if (!need_list(vm, slot, 0, message)) return false;
  const int n = wrenGetListCount(vm, slot), inner = wrenGetSlotCount(vm);
  wrenEnsureSlots(vm, inner + 2);
  for (int i = 0; i < n; ++i) {
    wrenGetListElement(vm, slot, i, inner);
    if (!need_list(vm, inner, minimum, message)) return false;
    const int used = std::min(wrenGetListCount(vm, inner), 3);
    glm::vec3 p{0.0f};
    for (int k = 0; k < used; ++k) {
      wrenGetListElement(vm, inner, k, inner + 1);
      if (wrenGetSlotType(vm, inner + 1) != WREN_TYPE_NUM) {
        abort_fiber(vm, message);
        return false;
      }
      p[k] = (f32)wrenGetSlotDouble(vm, inner + 1);
    }
    vn::array::push(out, p);
  }
  return true;
}

bool check_path_count(WrenVM* vm, u64 count, bool closed) {
  if (count < 2) {
    abort_fiber(vm, "a path requires a minimum of 2 points");
    return false;
  }
  if (count == 2 && closed) {
    abort_fiber(vm, "a closed path requires a minimum of 3 points (a triangle)");
    return false;
  }
  return true;
}

namespace {

// A list of numbers, one float each.
bool read_amounts(WrenVM* vm, int slot, vn::Array<f32>& out) {
  constexpr const char* kMessage = "amounts must be a list of numbers";
  if (!need_list(vm, slot, 0, kMessage)) return false;
  const int n = wrenGetListCount(vm, slot), scratch = wrenGetSlotCount(vm);
  wrenEnsureSlots(vm, scratch + 1);
  for (int i = 0; i < n; ++i) {
    wrenGetListElement(vm, slot, i, scratch);
    if (wrenGetSlotType(vm, scratch) != WREN_TYPE_NUM) {
      abort_fiber(vm, kMessage);
      return false;
    }
    vn::array::push(out, (f32)wrenGetSlotDouble(vm, scratch));
  }
  return true;
}

// --- context lifecycle -----------------------------------------------------------------------

bool read_set_for_create(WrenVM* vm, u32* set) {
  if (wrenGetSlotType(vm, 1) != WREN_TYPE_NUM) {
    abort_fiber(vm, "expected a RenderSet to create a Draw context!");
    return false;
  }
  return read_tagged(vm, 1, Tag::render_set, "invalid render set", set);
}

void vorn_draw_Draw_create(WrenVM* vm) {
  u32 set = 0;
  if (read_set_for_create(vm, &set)) render::write_handle(vm, Tag::context, vd::create(set));
}

void vorn_draw_Draw_create_4(WrenVM* vm) {
  u32 set = 0;
  ID32 solid = 0, font = 0, line = 0;
  if (!read_set_for_create(vm, &set) || !render::read_name(vm, 2, "solid basis", &solid) ||
      !render::read_name(vm, 3, "font basis", &font) || !render::read_name(vm, 4, "line basis", &line))
    return;
  render::write_handle(vm, Tag::context, vd::create_custom(set, solid, font, line));
}

void vorn_draw_Draw_destroy(WrenVM* vm) {
  vd::Context c = 0;
  if (read_context(vm, &c)) vd::destroy(c);
}

void vorn_draw_Draw_valid(WrenVM* vm) {
  if (wrenGetSlotType(vm, 1) != WREN_TYPE_NUM) return wrenSetSlotBool(vm, 0, false);
  vd::Context c = 0;
  if (!read_tagged(vm, 1, Tag::context, "invalid context", &c)) return;
  wrenSetSlotBool(vm, 0, vd::valid(c));
}

void vorn_draw_Draw_clear(WrenVM* vm) {
  vd::Context c = 0;
  if (read_context(vm, &c)) vd::clear(c);
}

void vorn_draw_Draw_commit(WrenVM* vm) {
  if (wrenGetSlotType(vm, 1) != WREN_TYPE_NUM)
    return abort_fiber(vm, "vorn / draw / invalid draw context: must be a number handle!");
  vd::Context c = 0;
  if (!read_tagged(vm, 1, Tag::context, "invalid context", &c)) return;
  if (!vd::valid(c)) {
    char message[4096];
    snprintf(message, sizeof message, "vorn / draw / invalid draw context `%u`. Was it deleted?", c);
    return abort_fiber(vm, message);
  }
  vd::commit(c);
}

void vorn_draw_Draw_get_geometry(WrenVM* vm) {
  vd::Context c = 0;
  if (read_context(vm, &c)) render::write_handle(vm, Tag::geo, vd::get_geometry(c));
}

// --- flat shapes -----------------------------------------------------------------------------

// x, y, z, width, height, angle from slot 2.
struct Box {
  f32 x, y, z, w, h, angle;
};
Box read_box(Args& a) { return {a.num(2), a.num(3), a.num(4), a.num(5), a.num(6), a.num(7)}; }

// The last argument of a shape: a style list for outlines, a colour for filled shapes.
bool read_last(WrenVM* vm, int slot, vd::PathStyle* out) { return read_path_style(vm, slot, out); }
bool read_last(WrenVM* vm, int slot, glm::vec4* out) { return read_vec4(vm, slot, out); }

template <typename Style, void (*Draw)(vd::Context, f32, f32, f32, f32, f32, f32, Style, void*, vd::VertexCallback)>
void box_shape(WrenVM* vm) {
  vd::Context c = 0;
  if (!read_context(vm, &c)) return;
  Args a{vm};
  const Box b = read_box(a);
  std::decay_t<Style> style;
  if (a.ok && read_last(vm, 8, &style)) Draw(c, b.x, b.y, b.z, b.w, b.h, b.angle, style, nullptr, nullptr);
}

template <typename Style,
          void (*Draw)(vd::Context, f32, f32, f32, f32, f32, f32, glm::vec4, glm::vec4, Style, void*, vd::VertexCallback)>
void rounded_box_shape(WrenVM* vm) {
  vd::Context c = 0;
  if (!read_context(vm, &c)) return;
  Args a{vm};
  const Box b = read_box(a);
  glm::vec4 radii, segments;
  std::decay_t<Style> style;
  if (a.ok && read_vec4(vm, 8, &radii) && read_vec4(vm, 9, &segments) && read_last(vm, 10, &style))
    Draw(c, b.x, b.y, b.z, b.w, b.h, b.angle, radii, segments, style, nullptr, nullptr);
}

void vorn_draw_Draw_rect(WrenVM* vm) { box_shape<const vd::PathStyle&, vd::rect>(vm); }
void vorn_draw_Draw_quad(WrenVM* vm) { box_shape<glm::vec4, vd::quad>(vm); }
void vorn_draw_Draw_rect_detailed(WrenVM* vm) { rounded_box_shape<const vd::PathStyle&, vd::rect_detailed>(vm); }
void vorn_draw_Draw_quad_detailed(WrenVM* vm) { rounded_box_shape<glm::vec4, vd::quad_detailed>(vm); }

// x, y, z, radius x, radius y from slot 2.
struct Disc {
  glm::vec3 centre;
  glm::vec2 radii;
};
Disc read_disc(Args& a) { return {{a.num(2), a.num(3), a.num(4)}, {a.num(5), a.num(6)}}; }

template <typename Style, void (*Draw)(vd::Context, glm::vec3, glm::vec2, i32, f32, Style, void*, vd::VertexCallback)>
void polygon_shape(WrenVM* vm) {
  vd::Context c = 0;
  if (!read_context(vm, &c)) return;
  Args a{vm};
  const Disc d = read_disc(a);
  const i32 sides = a.count(7);
  const f32 angle = a.num(8);
  std::decay_t<Style> style;
  if (a.ok && read_last(vm, 9, &style)) Draw(c, d.centre, d.radii, sides, angle, style, nullptr, nullptr);
}

template <typename Style, void (*Draw)(vd::Context, glm::vec3, glm::vec2, f32, f32, i32, Style, void*, vd::VertexCallback)>
void arc_shape(WrenVM* vm) {
  vd::Context c = 0;
  if (!read_context(vm, &c)) return;
  Args a{vm};
  const Disc d = read_disc(a);
  const f32 start = a.num(7), end = a.num(8);
  const i32 segments = a.count(9);
  std::decay_t<Style> style;
  if (a.ok && read_last(vm, 10, &style)) Draw(c, d.centre, d.radii, start, end, segments, style, nullptr, nullptr);
}

void vorn_draw_Draw_ngon(WrenVM* vm) { polygon_shape<const vd::PathStyle&, vd::ngon>(vm); }
void vorn_draw_Draw_ngon_solid(WrenVM* vm) { polygon_shape<glm::vec4, vd::ngon_solid>(vm); }
void vorn_draw_Draw_ring(WrenVM* vm) { arc_shape<const vd::PathStyle&, vd::ring>(vm); }
void vorn_draw_Draw_circle(WrenVM* vm) { arc_shape<glm::vec4, vd::circle>(vm); }

void vorn_draw_Draw_line(WrenVM* vm) {
  vd::Context c = 0;
  if (!read_context(vm, &c)) return;
  Args a{vm};
  const f32 x1 = a.num(2), y1 = a.num(3), x2 = a.num(4), y2 = a.num(5), z = a.num(6);
  vd::PathStyle style;
  if (a.ok && read_path_style(vm, 7, &style)) vd::line(c, {x1, y1, z}, {x2, y2, z}, style, nullptr, nullptr);
}

void vorn_draw_Draw_plus(WrenVM* vm) {
  vd::Context c = 0;
  float3 p;
  if (!read_context(vm, &c) || !read_float3(vm, 2, &p)) return;
  Args a{vm};
  const f32 s = a.num(3);
  vd::PathStyle style;
  if (!a.ok || !read_path_style(vm, 4, &style)) return;
  vd::line(c, {p.x - s, p.y, p.z}, {p.x + s, p.y, p.z}, style, nullptr, nullptr);
  vd::line(c, {p.x, p.y - s, p.z}, {p.x, p.y + s, p.z}, style, nullptr, nullptr);
}

// --- paths -----------------------------------------------------------------------------------

void vorn_draw_Draw_path(WrenVM* vm) {
  vd::Context c = 0;
  if (!read_context(vm, &c)) return;
  vn::Array<glm::vec3> points(vn::default_allocator(), 16);
  vd::PathStyle style;
  if (!read_points(vm, 2, 2, points) || !read_path_style(vm, 3, &style)) return;
  Args a{vm};
  const bool closed = a.flag(4);
  if (a.ok && check_path_count(vm, points.count, closed)) vd::path(c, points, style, closed, nullptr, nullptr);
}

// Points, amounts and default amount of the rounded and smooth families (slots 2 to 4).
struct Amounts {
  vn::Array<glm::vec3> points{vn::default_allocator(), 16};
  vn::Array<f32> amounts{vn::default_allocator(), 16};
  f32 fallback = 0.0f;
};
bool read_amount_lists(WrenVM* vm, Args& a, Amounts& out) {
  if (!read_points(vm, 2, 2, out.points) || !read_amounts(vm, 3, out.amounts)) return false;
  out.fallback = a.num(4);
  return a.ok;
}

template <void (*Draw)(vd::Context, const vn::Array<glm::vec3>&, const vn::Array<f32>&, f32, bool, i32,
                       const vd::PathStyle&)>
void path_family(WrenVM* vm) {
  vd::Context c = 0;
  if (!read_context(vm, &c)) return;
  Args a{vm};
  Amounts m;
  if (!read_amount_lists(vm, a, m)) return;
  const bool closed = a.flag(5);
  const i32 segments = a.count(6);
  vd::PathStyle style;
  if (a.ok && read_path_style(vm, 7, &style)) Draw(c, m.points, m.amounts, m.fallback, closed, segments, style);
}

template <void (*Draw)(vd::Context, const vn::Array<glm::vec3>&, const vn::Array<f32>&, f32, i32, glm::vec4)>
void solid_family(WrenVM* vm) {
  vd::Context c = 0;
  if (!read_context(vm, &c)) return;
  Args a{vm};
  Amounts m;
  if (!read_amount_lists(vm, a, m)) return;
  const i32 segments = a.count(5);
  glm::vec4 color;
  if (a.ok && read_vec4(vm, 6, &color)) Draw(c, m.points, m.amounts, m.fallback, segments, color);
}

void vorn_draw_Draw_path_rounded(WrenVM* vm) { path_family<vd::path_rounded>(vm); }
void vorn_draw_Draw_path_smooth(WrenVM* vm) { path_family<vd::path_smooth>(vm); }
void vorn_draw_Draw_poly_rounded_solid(WrenVM* vm) { solid_family<vd::poly_rounded_solid>(vm); }
void vorn_draw_Draw_poly_smooth_solid(WrenVM* vm) { solid_family<vd::poly_smooth_solid>(vm); }

// --- text and images -------------------------------------------------------------------------

void vorn_draw_Draw_text(WrenVM* vm) {
  vd::Context c = 0;
  if (!read_context(vm, &c)) return;
  Args a{vm};
  const f32 x = a.num(2), y = a.num(3), z = a.num(4), w = a.num(5), h = a.num(6);
  if (!a.ok) return;
  const char* string = nullptr;
  int length = 0;
  if (!read_string(vm, 7, "text", &string, &length)) return;
  const f32 size = a.num(8);
  u32 font = 0;
  glm::vec4 color;
  if (!a.ok || !read_font_arg(vm, 9, &font) || !read_vec4(vm, 10, &color)) return;
  const i32 align = a.count(11), vertical = a.count(12);
  if (!a.ok) return;
  const u32 t = vd::text(c, {x, y, w, h}, z, string, size, font, color, (u32)align, (u32)vertical, 0, -1, 0, 0, 0, true,
                         (i64)length);
  render::write_handle(vm, Tag::text, t);
}

void vorn_draw_Draw_image(WrenVM* vm) {
  vd::Context c = 0;
  if (!read_context(vm, &c)) return;
  Args a{vm};
  const Box b = read_box(a);
  glm::vec4 uv, color;
  u32 material = 0;
  if (a.ok && read_vec4(vm, 8, &uv) && read_vec4(vm, 9, &color) && render::read_optional_material(vm, 10, &material))
    vd::image(c, b.x, b.y, b.z, b.w, b.h, b.angle, color, uv, material, nullptr, nullptr);
}

// --- binder ----------------------------------------------------------------------------------

constexpr Entry kFlat[] = {
    {"create(_)", vorn_draw_Draw_create},
    {"create(_,_,_,_)", vorn_draw_Draw_create_4},
    {"destroy(_)", vorn_draw_Draw_destroy},
    {"valid(_)", vorn_draw_Draw_valid},
    {"clear(_)", vorn_draw_Draw_clear},
    {"commit(_)", vorn_draw_Draw_commit},
    {"get_geometry(_)", vorn_draw_Draw_get_geometry},
    {"rect_(_,_,_,_,_,_,_,_)", vorn_draw_Draw_rect},
    {"rect_detailed_(_,_,_,_,_,_,_,_,_,_)", vorn_draw_Draw_rect_detailed},
    {"quad_detailed(_,_,_,_,_,_,_,_,_,_)", vorn_draw_Draw_quad_detailed},
    {"quad(_,_,_,_,_,_,_,_)", vorn_draw_Draw_quad},
    {"ngon_(_,_,_,_,_,_,_,_,_)", vorn_draw_Draw_ngon},
    {"ngon_solid(_,_,_,_,_,_,_,_,_)", vorn_draw_Draw_ngon_solid},
    {"ring_(_,_,_,_,_,_,_,_,_,_)", vorn_draw_Draw_ring},
    {"circle(_,_,_,_,_,_,_,_,_,_)", vorn_draw_Draw_circle},
    {"line_(_,_,_,_,_,_,_)", vorn_draw_Draw_line},
    {"path_(_,_,_,_)", vorn_draw_Draw_path},
    {"path_rounded_(_,_,_,_,_,_,_)", vorn_draw_Draw_path_rounded},
    {"path_smooth_(_,_,_,_,_,_,_)", vorn_draw_Draw_path_smooth},
    {"poly_rounded_solid_(_,_,_,_,_,_)", vorn_draw_Draw_poly_rounded_solid},
    {"poly_smooth_solid_(_,_,_,_,_,_)", vorn_draw_Draw_poly_smooth_solid},
    {"text(_,_,_,_,_,_,_,_,_,_,_,_)", vorn_draw_Draw_text},
    {"image(_,_,_,_,_,_,_,_,_,_)", vorn_draw_Draw_image},
    {"plus_(_,_,_,_)", vorn_draw_Draw_plus},
};

WrenForeignMethodFn find(Table t, const char* signature) {
  for (u32 i = 0; i < t.count; ++i)
    if (strcmp(t.rows[i].signature, signature) == 0) return t.rows[i].fn;
  return nullptr;
}

}  // namespace

WrenForeignMethodFn bind_method(WrenVM*, const char* module, const char*, bool, const char* signature) {
  if (!module || !signature || strcmp(module, "vorn: draw") != 0) return nullptr;
  if (WrenForeignMethodFn fn = find({kFlat, sizeof(kFlat) / sizeof(kFlat[0])}, signature)) return fn;
  return find(lines_entries(), signature);
}

namespace {
struct Installer {
  Installer() { set_method_binder(Binder::draw, bind_method); }
};
const Installer g_installer;
}  // namespace

}  // namespace vorn::script::draw
