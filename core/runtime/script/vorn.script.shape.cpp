// "vorn: shape2D" (`Shape2D`, `Ray2D`) and "vorn: sat2D" (`SAT2D`): the 2D shape and ray stores
// and their separating-axis tests from scripts. Shapes and rays cross as handles tagged shape2D
// and ray2D; handle 0 and dead handles go to the stores, which answer their empty record.
// Every list is checked before it is read.

#include <cstring>

#include "core/runtime/core/vorn.id.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/script/vorn.script.render.h"
#include "core/runtime/shapes/vorn.sat2d.h"
#include "core/runtime/shapes/vorn.shape2d.h"

namespace vorn::script::shape2D {

namespace s2 = vorn::shape2d;
using core::Tag;
using render::number_bits;
using render::read_tagged;

constexpr const char* kInvalidShape = "invalid shape";
constexpr const char* kInvalidRay = "invalid ray";

// A shape or ray argument: the number 0 is handle 0, anything else must carry the tag.
bool read_handle(WrenVM* vm, int slot, Tag tag, const char* message, u32* out) {
  u64 bits = 0;
  if (wrenGetSlotType(vm, slot) == WREN_TYPE_NUM && number_bits(vm, slot, &bits) && bits == 0) {
    *out = 0;
    return true;
  }
  return read_tagged(vm, slot, tag, message, out);
}
bool read_shape(WrenVM* vm, int slot, u32* out) { return read_handle(vm, slot, Tag::shape2D, kInvalidShape, out); }
bool read_ray(WrenVM* vm, int slot, u32* out) { return read_handle(vm, slot, Tag::ray2D, kInvalidRay, out); }

bool read_vec2(WrenVM* vm, int slot, glm::vec2* out) {
  float2 v;
  if (!read_float2(vm, slot, &v)) return false;
  *out = {v.x, v.y};
  return true;
}

// A number argument as float32; a slot that holds no number aborts with the VM's message.
f32 number_at(WrenVM* vm, int slot) { return (f32)wrenGetSlotDouble(vm, slot); }
i32 count_at(WrenVM* vm, int slot) { return render::saturate_i32(wrenGetSlotDouble(vm, slot)); }

// A list of any length, else "expected a list!".
bool need_list(WrenVM* vm, int slot) { return render::need_items(vm, slot, 0); }

// Slot 2's list of handles with `tag`, every element tagged (0 included in the refusal).
bool read_handle_list(WrenVM* vm, Tag tag, const char* message, vn::Array<u32>& out) {
  if (!need_list(vm, 2)) return false;
  const int n = wrenGetListCount(vm, 2), scratch = 3;
  wrenEnsureSlots(vm, scratch + 1);
  for (int i = 0; i < n; ++i) {
    wrenGetListElement(vm, 2, i, scratch);
    u32 h = 0;
    if (!read_tagged(vm, scratch, tag, message, &h)) return false;
    vn::array::push(out, h);
  }
  return true;
}

void write_handle(WrenVM* vm, int slot, u32 handle, Tag tag) { wrenSetSlotDouble(vm, slot, (double)core::tag(handle, tag)); }

// Appends numbers, handles and pairs to the list in `list`, through `scratch`.
struct ListWriter {
  WrenVM* vm;
  int list, scratch;
  void number(double v) {
    wrenSetSlotDouble(vm, scratch, v);
    wrenInsertInList(vm, list, -1, scratch);
  }
  void handle(u32 h, Tag tag) {
    write_handle(vm, scratch, h, tag);
    wrenInsertInList(vm, list, -1, scratch);
  }
  void boolean(bool v) {
    wrenSetSlotBool(vm, scratch, v);
    wrenInsertInList(vm, list, -1, scratch);
  }
  void pair(glm::vec2 v) { number(v.x), number(v.y); }
  // [x, y] as an inner list, made in scratch + 1.
  void inner_pair(glm::vec2 v) {
    wrenSetSlotNewList(vm, scratch + 1);
    ListWriter inner{vm, scratch + 1, scratch + 2};
    inner.pair(v);
    wrenInsertInList(vm, list, -1, scratch + 1);
  }
};

void write_pair(WrenVM* vm, glm::vec2 v) {
  const float c[2] = {v.x, v.y};
  write_vector(vm, c, 2);
}

// --- Shape2D -----------------------------------------------------------------------------------

struct Transform {
  glm::vec2 pos, scale;
  f32 angle;
};
bool read_transform(WrenVM* vm, Transform* t) {
  if (!read_vec2(vm, 1, &t->pos)) return false;
  t->angle = number_at(vm, 2);
  return read_vec2(vm, 3, &t->scale);
}

void vorn_shape2D_Shape2D_create_poly(WrenVM* vm) {
  Transform t;
  if (!read_transform(vm, &t) || !need_list(vm, 4)) return;
  const int n = wrenGetListCount(vm, 4);
  if (n > s2::kMaxShape2DVertices) return abort_fiber(vm, "Shape2D poly has a limit of kMaxShape2DVertices");
  if (n < 3) return abort_fiber(vm, "Shape2D poly requires at least 3 vertices!");
  glm::vec2 verts[s2::kMaxShape2DVertices];
  wrenEnsureSlots(vm, 6);
  for (int i = 0; i < n; ++i) {
    wrenGetListElement(vm, 4, i, 5);
    if (!read_vec2(vm, 5, &verts[i])) return;
  }
  write_handle(vm, 0, s2::create_poly(t.pos, t.angle, t.scale, verts, n), Tag::shape2D);
}

void vorn_shape2D_Shape2D_create_ngon(WrenVM* vm) {
  Transform t;
  if (!read_transform(vm, &t)) return;
  write_handle(vm, 0, s2::create_ngon(t.pos, t.angle, t.scale, count_at(vm, 4), number_at(vm, 5)), Tag::shape2D);
}

void vorn_shape2D_Shape2D_create_rect(WrenVM* vm) {
  Transform t;
  glm::vec2 size;
  if (!read_transform(vm, &t) || !read_vec2(vm, 4, &size)) return;
  const bool centred = wrenGetSlotType(vm, 5) == WREN_TYPE_BOOL ? wrenGetSlotBool(vm, 5) : false;
  write_handle(vm, 0, s2::create_rect(t.pos, t.angle, t.scale, size, centred), Tag::shape2D);
}

void vorn_shape2D_Shape2D_create_circle(WrenVM* vm) {
  Transform t;
  if (!read_transform(vm, &t)) return;
  write_handle(vm, 0, s2::create_circle(t.pos, t.angle, t.scale, number_at(vm, 4)), Tag::shape2D);
}

void vorn_shape2D_Shape2D_destroy(WrenVM* vm) {
  u32 s = 0;
  if (read_shape(vm, 1, &s)) s2::destroy(s);
}

template <void (*Set)(u32, glm::vec2)>
void shape_set_vec2(WrenVM* vm) {
  u32 s = 0;
  glm::vec2 v;
  if (read_shape(vm, 1, &s) && read_vec2(vm, 2, &v)) Set(s, v);
}

void vorn_shape2D_Shape2D_set_rotation(WrenVM* vm) {
  u32 s = 0;
  if (read_shape(vm, 1, &s)) s2::set_rotation(s, number_at(vm, 2));
}

void vorn_shape2D_Shape2D_get_type(WrenVM* vm) {
  u32 s = 0;
  if (read_shape(vm, 1, &s)) wrenSetSlotDouble(vm, 0, (double)s2::get_type(s));
}

template <glm::vec2 (*Get)(u32)>
void shape_get_vec2(WrenVM* vm) {
  u32 s = 0;
  if (read_shape(vm, 1, &s)) write_pair(vm, Get(s));
}

void vorn_shape2D_Shape2D_get_bounds(WrenVM* vm) {
  u32 s = 0;
  if (!read_shape(vm, 1, &s)) return;
  if (wrenGetSlotType(vm, 2) != WREN_TYPE_LIST || wrenGetListCount(vm, 2) < 2) return abort_fiber(vm, "expected a float2");
  const glm::vec2 b = s2::get_bounds(s);
  wrenEnsureSlots(vm, 4);
  wrenSetSlotDouble(vm, 3, (double)b.x);
  wrenSetListElement(vm, 2, 0, 3);
  wrenSetSlotDouble(vm, 3, (double)b.y);
  wrenSetListElement(vm, 2, 1, 3);
  WrenHandle* list = wrenGetSlotHandle(vm, 2);
  wrenSetSlotHandle(vm, 0, list);
  wrenReleaseHandle(vm, list);
}

void vorn_shape2D_Shape2D_get_rotation(WrenVM* vm) {
  u32 s = 0;
  if (read_shape(vm, 1, &s)) wrenSetSlotDouble(vm, 0, (double)s2::get_rotation(s));
}

void vorn_shape2D_Shape2D_get_verts(WrenVM* vm) {
  u32 s = 0;
  if (!read_shape(vm, 1, &s)) return;
  vn::Array<glm::vec2> verts(vn::default_allocator(), s2::kMaxShape2DVertices);
  s2::get_verts(s, verts);
  float2 points[s2::kMaxShape2DVertices];
  u64 n = verts.count < (u64)s2::kMaxShape2DVertices ? verts.count : (u64)s2::kMaxShape2DVertices;
  for (u64 i = 0; i < n; ++i) points[i] = {verts.items[i].x, verts.items[i].y};
  write_point_list(vm, points, n);
}

void vorn_shape2D_Shape2D_get_radius(WrenVM* vm) {
  u32 s = 0;
  if (read_shape(vm, 1, &s)) wrenSetSlotDouble(vm, 0, (double)s2::get_radius(s));
}

// --- Ray2D -------------------------------------------------------------------------------------

// Kinds are bytes; any value but 0, 1 and 2 never hits.
s2::Ray2DType kind_at(WrenVM* vm, int slot) { return (s2::Ray2DType)(u8)count_at(vm, slot); }

void vorn_shape2D_Ray2D_create(WrenVM* vm) {
  glm::vec2 a, b;
  if (read_vec2(vm, 1, &a) && read_vec2(vm, 2, &b)) write_handle(vm, 0, s2::ray_create(a, b, kind_at(vm, 3)), Tag::ray2D);
}

void vorn_shape2D_Ray2D_set(WrenVM* vm) {
  u32 r = 0;
  glm::vec2 a, b;
  if (read_ray(vm, 1, &r) && read_vec2(vm, 2, &a) && read_vec2(vm, 3, &b)) s2::ray_set(r, a, b, kind_at(vm, 4));
}

template <void (*Set)(u32, glm::vec2)>
void ray_set_vec2(WrenVM* vm) {
  u32 r = 0;
  glm::vec2 v;
  if (read_ray(vm, 1, &r) && read_vec2(vm, 2, &v)) Set(r, v);
}

void vorn_shape2D_Ray2D_set_type(WrenVM* vm) {
  u32 r = 0;
  if (read_ray(vm, 1, &r)) s2::ray_set_type(r, kind_at(vm, 2));
}

template <glm::vec2 (*Get)(u32)>
void ray_get_vec2(WrenVM* vm) {
  u32 r = 0;
  if (read_ray(vm, 1, &r)) write_pair(vm, Get(r));
}

void vorn_shape2D_Ray2D_get_type(WrenVM* vm) {
  u32 r = 0;
  if (read_ray(vm, 1, &r)) wrenSetSlotDouble(vm, 0, (double)s2::ray_get_type(r));
}

struct Entry {
  const char* signature;
  WrenForeignMethodFn fn;
};

constexpr Entry kShape2D[] = {
    {"create_poly(_,_,_,_)", vorn_shape2D_Shape2D_create_poly},
    {"create_ngon(_,_,_,_,_)", vorn_shape2D_Shape2D_create_ngon},
    {"create_rect(_,_,_,_,_)", vorn_shape2D_Shape2D_create_rect},
    {"create_circle(_,_,_,_)", vorn_shape2D_Shape2D_create_circle},
    {"destroy(_)", vorn_shape2D_Shape2D_destroy},
    {"set_pos(_,_)", shape_set_vec2<s2::set_pos>},
    {"set_rotation(_,_)", vorn_shape2D_Shape2D_set_rotation},
    {"set_scale(_,_)", shape_set_vec2<s2::set_scale>},
    {"get_type(_)", vorn_shape2D_Shape2D_get_type},
    {"get_pos(_)", shape_get_vec2<s2::get_pos>},
    {"get_bounds(_,_)", vorn_shape2D_Shape2D_get_bounds},
    {"get_rotation(_)", vorn_shape2D_Shape2D_get_rotation},
    {"get_scale(_)", shape_get_vec2<s2::get_scale>},
    {"get_verts(_)", vorn_shape2D_Shape2D_get_verts},
    {"get_radius(_)", vorn_shape2D_Shape2D_get_radius},
};

constexpr Entry kRay2D[] = {
    {"create(_,_,_)", vorn_shape2D_Ray2D_create},
    {"set(_,_,_,_)", vorn_shape2D_Ray2D_set},
    {"set_start(_,_)", ray_set_vec2<s2::ray_set_start>},
    {"set_end(_,_)", ray_set_vec2<s2::ray_set_end>},
    {"set_type(_,_)", vorn_shape2D_Ray2D_set_type},
    {"get_start(_)", ray_get_vec2<s2::ray_get_start>},
    {"get_end(_)", ray_get_vec2<s2::ray_get_end>},
    {"get_type(_)", vorn_shape2D_Ray2D_get_type},
};

}  // namespace vorn::script::shape2D

namespace vorn::script::sat2D {

namespace sat = vorn::sat2d;
using core::Tag;
using shape2D::ListWriter;

void write_collision(ListWriter& w, const sat::CollisionResult2D& c, u32 a, u32 b) {
  w.handle(a, Tag::shape2D);
  w.handle(b, Tag::shape2D);
  const bool hit = c.collided != 0;
  w.number(hit ? c.overlap : 0.0);
  w.pair(hit ? c.separation : glm::vec2(0.0f));
  w.pair(hit ? c.normal : glm::vec2(0.0f));
}

void write_ray_ray(ListWriter& w, const sat::RayRayHit2D& h, u32 a, u32 b) {
  w.handle(a, Tag::ray2D);
  w.handle(b, Tag::ray2D);
  w.number(h.hit ? h.t_a : 0.0);
  w.number(h.hit ? h.t_b : 0.0);
}

void write_ray_shape(ListWriter& w, const sat::RayHit2D& h, u32 ray, u32 shape) {
  w.handle(ray, Tag::ray2D);
  w.handle(shape, Tag::shape2D);
  w.number(h.hit ? h.t_near : 0.0);
  w.number(h.hit ? h.t_far : 0.0);
  w.inner_pair(h.hit ? h.normal_near : glm::vec2(0.0f));
  w.inner_pair(h.hit ? h.normal_far : glm::vec2(0.0f));
}

// A new list in slot 0 with slot 1 as scratch (3 and 4 for inner lists).
ListWriter result(WrenVM* vm, int slots) {
  wrenEnsureSlots(vm, slots);
  wrenSetSlotNewList(vm, 0);
  return ListWriter{vm, 0, slots - 3};
}

void vorn_sat2D_SAT2D_collide_shape(WrenVM* vm) {
  u32 a = 0, b = 0;
  if (!shape2D::read_shape(vm, 1, &a) || !shape2D::read_shape(vm, 2, &b)) return;
  const sat::CollisionResult2D c = sat::collide_shape(a, b);
  ListWriter w = result(vm, 6);
  write_collision(w, c, a, b);
}

void vorn_sat2D_SAT2D_collide_shapes(WrenVM* vm) {
  u32 a = 0;
  vn::Array<u32> shapes(vn::default_allocator(), 8);
  if (!shape2D::read_shape(vm, 1, &a) || !shape2D::read_handle_list(vm, Tag::shape2D, shape2D::kInvalidShape, shapes)) return;
  vn::Array<sat::CollisionResult2D> hits(vn::default_allocator(), 8);
  sat::collide_shapes(a, shapes.items, (i32)shapes.count, hits);
  result(vm, 8);
  for (const sat::CollisionResult2D& c : hits) {
    wrenSetSlotNewList(vm, 1);
    ListWriter w{vm, 1, 2};
    write_collision(w, c, c.shape_a, c.shape_b);
    wrenInsertInList(vm, 0, -1, 1);
  }
}

void vorn_sat2D_SAT2D_contains(WrenVM* vm) {
  u32 s = 0;
  glm::vec2 p;
  if (shape2D::read_shape(vm, 1, &s) && shape2D::read_vec2(vm, 2, &p)) wrenSetSlotBool(vm, 0, sat::contains(s, p));
}

void vorn_sat2D_SAT2D_sweep_shape(WrenVM* vm) {
  u32 a = 0, b = 0;
  glm::vec2 v;
  if (!shape2D::read_shape(vm, 1, &a) || !shape2D::read_shape(vm, 2, &b) || !shape2D::read_vec2(vm, 3, &v)) return;
  const sat::SweepResult2D s = sat::sweep_shape(a, b, v);
  ListWriter w = result(vm, 6);
  const bool hit = s.hit != 0;
  w.boolean(hit);
  w.handle(a, Tag::shape2D);
  w.handle(b, Tag::shape2D);
  w.number(hit ? s.t_enter : -1.0);
  w.number(hit ? s.t_exit : -1.0);
  w.pair(hit ? s.normal_enter : glm::vec2(0.0f));
  w.pair(hit ? s.normal_exit : glm::vec2(0.0f));
}

void vorn_sat2D_SAT2D_raycast_ray(WrenVM* vm) {
  u32 a = 0, b = 0;
  if (!shape2D::read_ray(vm, 1, &a) || !shape2D::read_ray(vm, 2, &b)) return;
  const sat::RayRayHit2D h = sat::raycast_ray(a, b);
  ListWriter w = result(vm, 6);
  write_ray_ray(w, h, a, b);
}

void vorn_sat2D_SAT2D_raycast_rays(WrenVM* vm) {
  u32 a = 0;
  vn::Array<u32> rays(vn::default_allocator(), 8);
  if (!shape2D::read_ray(vm, 1, &a) || !shape2D::read_handle_list(vm, Tag::ray2D, shape2D::kInvalidRay, rays)) return;
  vn::Array<sat::RayRayHit2D> hits(vn::default_allocator(), 8);
  sat::raycast_rays(a, rays.items, (i32)rays.count, hits);
  result(vm, 8);
  for (const sat::RayRayHit2D& h : hits) {
    wrenSetSlotNewList(vm, 1);
    ListWriter w{vm, 1, 2};
    write_ray_ray(w, h, h.ray_a, h.ray_b);
    wrenInsertInList(vm, 0, -1, 1);
  }
}

void vorn_sat2D_SAT2D_raycast_shape(WrenVM* vm) {
  u32 r = 0, s = 0;
  if (!shape2D::read_ray(vm, 1, &r) || !shape2D::read_shape(vm, 2, &s)) return;
  const sat::RayHit2D h = sat::raycast_shape(r, s);
  ListWriter w = result(vm, 8);
  write_ray_shape(w, h, r, s);
}

void vorn_sat2D_SAT2D_raycast_shapes(WrenVM* vm) {
  u32 r = 0;
  vn::Array<u32> shapes(vn::default_allocator(), 8);
  if (!shape2D::read_ray(vm, 1, &r) || !shape2D::read_handle_list(vm, Tag::shape2D, shape2D::kInvalidShape, shapes)) return;
  vn::Array<sat::RayHit2D> hits(vn::default_allocator(), 8);
  sat::raycast_shapes(r, shapes.items, (i32)shapes.count, hits);
  result(vm, 8);
  for (const sat::RayHit2D& h : hits) {
    wrenSetSlotNewList(vm, 1);
    ListWriter w{vm, 1, 2};
    write_ray_shape(w, h, h.ray, h.shape);
    wrenInsertInList(vm, 0, -1, 1);
  }
}

constexpr shape2D::Entry kSAT2D[] = {
    {"collide_shape(_,_)", vorn_sat2D_SAT2D_collide_shape},   {"collide_shapes(_,_)", vorn_sat2D_SAT2D_collide_shapes},
    {"contains(_,_)", vorn_sat2D_SAT2D_contains},             {"sweep_shape(_,_,_)", vorn_sat2D_SAT2D_sweep_shape},
    {"raycast_ray(_,_)", vorn_sat2D_SAT2D_raycast_ray},       {"raycast_rays(_,_)", vorn_sat2D_SAT2D_raycast_rays},
    {"raycast_shape(_,_)", vorn_sat2D_SAT2D_raycast_shape},   {"raycast_shapes(_,_)", vorn_sat2D_SAT2D_raycast_shapes},
};

}  // namespace vorn::script::sat2D

namespace vorn::script::shape2D {

namespace {

template <size_t N>
WrenForeignMethodFn find(const Entry (&table)[N], const char* signature) {
  for (const Entry& e : table)
    if (strcmp(e.signature, signature) == 0) return e.fn;
  return nullptr;
}

}  // namespace

WrenForeignMethodFn bind_method(WrenVM*, const char* module, const char* class_name, bool, const char* signature) {
  if (!module || !class_name || !signature) return nullptr;
  if (strcmp(module, "vorn: shape2D") == 0) {
    if (strcmp(class_name, "Shape2D") == 0) return find(kShape2D, signature);
    if (strcmp(class_name, "Ray2D") == 0) return find(kRay2D, signature);
    return nullptr;
  }
  if (strcmp(module, "vorn: sat2D") == 0 && strcmp(class_name, "SAT2D") == 0) return find(sat2D::kSAT2D, signature);
  return nullptr;
}

namespace {
struct Installer {
  Installer() { set_method_binder(Binder::shape, bind_method); }
};
const Installer g_installer;
}  // namespace

}  // namespace vorn::script::shape2D
