// `Geometry` of "vorn: render": creation, vertex and index buffers, counts, indirect draws,
// per-geometry input buffers, world and local transforms, bounds and box tests, scissor,
// material and stencil, flags and instance groups, render-layer lists and instanced input
// overrides. Everything forwards to the render core's geometry store, which ignores a geometry
// that is gone (its getters then answer 0, zeros or an empty list).

#include <cmath>
#include <cstring>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.instances.h"
#include "core/runtime/render/vorn.render.instancing.h"
#include "core/runtime/render/vorn.render.internal.h"
#include "core/runtime/script/vorn.script.render.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::script::render {

namespace vr = vorn::render;

namespace geometries {
namespace {

constexpr const char* kInvalidGeometry = "invalid geometry";

bool read_geo(WrenVM* vm, int slot, vr::Geometry* out) { return read_tagged(vm, slot, Tag::geo, kInvalidGeometry, out); }
bool read_count(WrenVM* vm, int slot, u64* out) {
  number_bits(vm, slot, out);
  return true;
}
void set_number(WrenVM* vm, double value) { wrenSetSlotDouble(vm, 0, value); }

void vorn_render_Geometry_create_5(WrenVM* vm) {
  vr::Material material = 0;
  vr::IndexBuffer index = 0;
  if (!read_optional_material(vm, 2, &material) ||
      !read_tagged(vm, 5, Tag::ib, "invalid index buffer", &index))
    return;
  u64 verts = 0, indices = 0;
  read_count(vm, 3, &verts);
  read_count(vm, 4, &indices);
  // 32-bit indices when the buffer holds four bytes for each of the indices, else 16-bit.
  vr::Renderer* r = vr::current();
  i32 bytes = r && r->device ? r->device->index_buffer_get_size(index) : 0;
  u32 index_type = indices > 0 && (u64)bytes >= indices * 4 ? 2u : 1u;
  write_handle(vm, Tag::geo,
               vr::geometry::create_indexed((vr::PrimitiveType)low_bits(vm, 1), material, verts, index_type, index));
}

void vorn_render_Geometry_create_3(WrenVM* vm) {
  vr::Material material = 0;
  if (!read_optional_material(vm, 2, &material)) return;
  u64 verts = 0;
  read_count(vm, 3, &verts);
  write_handle(vm, Tag::geo, vr::geometry::create((vr::PrimitiveType)low_bits(vm, 1), material, verts));
}

void vorn_render_Geometry_destroy(WrenVM* vm) {
  vr::Geometry g;
  if (read_geo(vm, 1, &g)) vr::geometry::destroy(g);
}

// No error for any value: only a live geometry with the geo tag answers true.
void vorn_render_Geometry_valid(WrenVM* vm) {
  u64 bits = 0;
  bool ok = number_bits(vm, 1, &bits) && bits != 0 && (u8)(bits >> 32) == (u8)Tag::geo &&
            vr::geometry::valid((u32)bits);
  wrenSetSlotBool(vm, 0, ok);
}

void vorn_render_Geometry_set_vertex_buffer(WrenVM* vm) {
  vr::Geometry g;
  u32 buffer = 0;
  if (!read_geo(vm, 1, &g) || !read_tagged(vm, 3, Tag::vb, "invalid vertex buffer", &buffer)) return;
  vr::geometry::set_vertex_buffer(g, saturate_i32(wrenGetSlotType(vm, 2) == WREN_TYPE_NUM ? wrenGetSlotDouble(vm, 2) : 0),
                                  buffer, vr::BufferKind::vertex);
}

void vorn_render_Geometry_get_vertex_buffer(WrenVM* vm) {
  vr::Geometry g;
  if (!read_geo(vm, 1, &g)) return;
  i32 slot = saturate_i32(wrenGetSlotType(vm, 2) == WREN_TYPE_NUM ? wrenGetSlotDouble(vm, 2) : -1);
  write_handle(vm, Tag::vb, vr::geometry::get_vertex_buffer(g, slot));
}

void vorn_render_Geometry_get_index_buffer(WrenVM* vm) {
  vr::Geometry g;
  if (read_geo(vm, 1, &g)) write_handle(vm, Tag::ib, vr::geometry::get_index_buffer(g));
}

// Counts: get(geometry) and set(geometry, n).
void count_get(WrenVM* vm, u64 (*get)(vr::Geometry)) {
  vr::Geometry g;
  if (read_geo(vm, 1, &g)) set_number(vm, (double)get(g));
}
void count_set(WrenVM* vm, void (*set)(vr::Geometry, u64)) {
  vr::Geometry g;
  u64 n = 0;
  if (read_geo(vm, 1, &g) && read_count(vm, 2, &n)) set(g, n);
}
void vorn_render_Geometry_get_vert_count(WrenVM* vm) { count_get(vm, vr::geometry::get_vert_count); }
void vorn_render_Geometry_set_vert_count(WrenVM* vm) { count_set(vm, vr::geometry::set_vert_count); }
void vorn_render_Geometry_get_instance_count(WrenVM* vm) { count_get(vm, vr::geometry::get_instance_count); }
void vorn_render_Geometry_set_instance_count(WrenVM* vm) { count_set(vm, vr::geometry::set_instance_count); }

u64 bits_at(WrenVM* vm, int slot) {
  u64 v = 0;
  number_bits(vm, slot, &v);
  return v;
}

void vorn_render_Geometry_set_indirect(WrenVM* vm) {
  vr::Geometry g;
  u32 buffer = 0;
  if (!read_geo(vm, 1, &g) || !vr::geometry::valid(g) || !read_input_buffer(vm, 2, &buffer)) return;
  vr::geometry::set_indirect(g, buffer, bits_at(vm, 3), bits_at(vm, 4), bits_at(vm, 5));
}

void vorn_render_Geometry_set_indirect_count(WrenVM* vm) {
  vr::Geometry g;
  u32 buffer = 0, counts = 0;
  if (!read_geo(vm, 1, &g) || !vr::geometry::valid(g) || !read_input_buffer(vm, 2, &buffer) ||
      !read_input_buffer(vm, 4, &counts))
    return;
  vr::geometry::set_indirect_count(g, buffer, bits_at(vm, 3), counts, bits_at(vm, 5), bits_at(vm, 6), bits_at(vm, 7));
}

void vorn_render_Geometry_clear_indirect(WrenVM* vm) {
  vr::Geometry g;
  if (read_geo(vm, 1, &g)) vr::geometry::clear_indirect(g);
}

// first to last (a negative last: from first to the end, count 0).
void vorn_render_Geometry_set_input_buffer_(WrenVM* vm) {
  vr::Geometry g;
  if (!read_geo(vm, 1, &g) || wrenGetSlotType(vm, 2) == WREN_TYPE_NULL) return;
  ID32 name = 0;
  if (!read_name(vm, 2, "input name", &name)) return;
  u32 buffer = 0;
  if (!read_input_buffer(vm, 3, &buffer)) return;
  u32 first = low_bits(vm, 4);
  double last = wrenGetSlotType(vm, 5) == WREN_TYPE_NUM ? std::trunc(wrenGetSlotDouble(vm, 5)) : -1.0;
  u32 count = last < 0 ? 0u : (u32)(low_bits(vm, 5) - first + 1);
  vr::geometry::set_input_buffer(g, name, buffer, first, count);
}

void vorn_render_Geometry_clear_input_buffer(WrenVM* vm) {
  vr::Geometry g;
  if (!read_geo(vm, 1, &g) || wrenGetSlotType(vm, 2) == WREN_TYPE_NULL) return;
  ID32 name = 0;
  if (read_name(vm, 2, "input name", &name)) vr::geometry::clear_input_buffer(g, name);
}

void vorn_render_Geometry_set_world_matrix(WrenVM* vm) {
  vr::Geometry g;
  vr::float4x4 m;
  if (read_geo(vm, 1, &g) && read_mat4(vm, 2, &m)) vr::geometry::set_world(g, m);
}

void vorn_render_Geometry_set_world(WrenVM* vm) {
  vr::Geometry g;
  vr::float4x4 m;
  if (read_geo(vm, 1, &g) && read_transform(vm, 2, 3, 4, &m)) vr::geometry::set_world(g, m);
}

void vorn_render_Geometry_set_local(WrenVM* vm) {
  vr::Geometry g;
  vr::float4x4 m;
  if (read_geo(vm, 1, &g) && read_transform(vm, 2, 3, 4, &m)) vr::geometry::set_local(g, m);
}

float number_at(WrenVM* vm, int slot) {
  return wrenGetSlotType(vm, slot) == WREN_TYPE_NUM ? (float)wrenGetSlotDouble(vm, slot) : 0.0f;
}

void vorn_render_Geometry_set_aabb(WrenVM* vm) {
  vr::Geometry g;
  if (!read_geo(vm, 1, &g)) return;
  vr::geometry::set_aabb(g, glm::vec3(number_at(vm, 2), number_at(vm, 3), number_at(vm, 4)),
                         glm::vec3(number_at(vm, 5), number_at(vm, 6), number_at(vm, 7)));
}

void vorn_render_Geometry_get_aabb(WrenVM* vm) {
  vr::Geometry g;
  if (!read_geo(vm, 1, &g)) return;
  vr::Bounds b = vr::geometry::get_aabb(g);
  float values[6] = {b.center[0], b.center[1], b.center[2], b.radius[0], b.radius[1], b.radius[2]};
  write_float_list(vm, values, 6);
}

void vorn_render_Geometry_get_world_obb(WrenVM* vm) {
  vr::Geometry g;
  if (!read_geo(vm, 1, &g)) return;
  vn::Array<glm::vec3> corners(vn::scratch_allocator());
  if (vr::geometry::valid(g)) vr::geometry::get_world_obb(g, corners);
  write_float_list(vm, corners.count ? &corners.items[0].x : nullptr, (int)corners.count * 3);
}

void vorn_render_Geometry_obb_intersect_ray(WrenVM* vm) {
  vr::Geometry g;
  if (!read_geo(vm, 1, &g)) return;
  f32 distance = 0;
  glm::vec3 origin(number_at(vm, 2), number_at(vm, 3), number_at(vm, 4));
  glm::vec3 direction(number_at(vm, 5), number_at(vm, 6), number_at(vm, 7));
  if (vr::geometry::valid(g) && vr::geometry::obb_intersect_ray(g, origin, direction, distance))
    set_number(vm, distance);
  else
    wrenSetSlotNull(vm, 0);
}

void vorn_render_Geometry_set_scissor(WrenVM* vm) {
  vr::Geometry g;
  script::float4 v;
  if (read_geo(vm, 1, &g) && read_float4(vm, 2, &v)) vr::geometry::set_scissor(g, glm::vec4(v.x, v.y, v.z, v.w));
}

void vorn_render_Geometry_get_scissor(WrenVM* vm) {
  vr::Geometry g;
  if (!read_geo(vm, 1, &g)) return;
  glm::vec4 s = vr::geometry::get_scissor(g);
  float values[4] = {s.x, s.y, s.z, s.w};
  write_float_list(vm, values, 4);
}

void vorn_render_Geometry_set_material(WrenVM* vm) {
  vr::Geometry g;
  vr::Material m = 0;
  if (read_geo(vm, 1, &g) && read_optional_material(vm, 2, &m) && vr::geometry::valid(g))
    vr::geometry_set_material(g, m, false);
}

void vorn_render_Geometry_get_material(WrenVM* vm) {
  vr::Geometry g;
  if (read_geo(vm, 1, &g)) write_handle(vm, Tag::mat, vr::geometry::get_material(g));
}

void vorn_render_Geometry_compatibility_error(WrenVM* vm) {
  vr::Geometry g;
  vr::Material m = 0;
  if (!read_geo(vm, 1, &g) || !read_optional_material(vm, 2, &m)) return;
  const char* error = vr::geometry::compatibility_error(g, m);
  if (error)
    wrenSetSlotString(vm, 0, error);
  else
    wrenSetSlotNull(vm, 0);
}

void vorn_render_Geometry_set_stencil_references(WrenVM* vm) {
  vr::Geometry g;
  if (read_geo(vm, 1, &g)) vr::geometry::set_stencil_references(g, low_bits(vm, 2), low_bits(vm, 3));
}

void vorn_render_Geometry_set_flags(WrenVM* vm) {
  vr::Geometry g;
  if (read_geo(vm, 1, &g)) vr::geometry::set_flags(g, low_bits(vm, 2));
}

void vorn_render_Geometry_get_flags(WrenVM* vm) {
  vr::Geometry g;
  if (read_geo(vm, 1, &g)) set_number(vm, (double)vr::geometry::get_flags(g));
}

void vorn_render_Geometry_set_instance_group(WrenVM* vm) {
  vr::Geometry g;
  ID32 group = 0;
  if (read_geo(vm, 1, &g) && read_name(vm, 2, "instance group", &group)) vr::geometry::set_instance_group(g, group);
}

void vorn_render_Geometry_get_instance_group(WrenVM* vm) {
  vr::Geometry g;
  if (!read_geo(vm, 1, &g)) return;
  const char* text = vorn::strings::get(vr::geometry::get_instance_group(g));
  wrenSetSlotString(vm, 0, text ? text : "<unknown>");
}

using LayerFn = void (*)(vr::Geometry, ID32);
void layer_call(WrenVM* vm, LayerFn fn) {
  vr::Geometry g;
  ID32 layer = 0;
  if (read_geo(vm, 1, &g) && hash_name(vm, 2, "layer", &layer)) fn(g, layer);
}
void vorn_render_Geometry_layer_include_add(WrenVM* vm) { layer_call(vm, vr::geometry::layer_include_add); }
void vorn_render_Geometry_layer_include_remove(WrenVM* vm) { layer_call(vm, vr::geometry::layer_include_remove); }
void vorn_render_Geometry_layer_exclude_add(WrenVM* vm) { layer_call(vm, vr::geometry::layer_exclude_add); }
void vorn_render_Geometry_layer_exclude_remove(WrenVM* vm) { layer_call(vm, vr::geometry::layer_exclude_remove); }

void vorn_render_Geometry_input_set(WrenVM* vm) {
  vr::Geometry g;
  ID32 name = 0;
  if (!read_geo(vm, 1, &g) || !read_name(vm, 2, "input name", &name)) return;
  vr::instancing::FieldAt at = vr::instancing::geometry_find_field(vr::current(), g, name);
  if (!at) {
    // The render core logs the name it could not find.
    vr::geometry::input_set(g, name, nullptr, 0, false);
    return;
  }
  InstancedValue value(*at.field);
  if (read_instanced_value(vm, 3, *at.field, value.bytes))
    vr::geometry::input_set(g, name, value.bytes, (i32)value.size, false);
}

void vorn_render_Geometry_input_clear(WrenVM* vm) {
  vr::Geometry g;
  ID32 name = 0;
  if (read_geo(vm, 1, &g) && read_name(vm, 2, "input name", &name)) vr::geometry::input_clear(g, name);
}

void vorn_render_Geometry_input_overridden(WrenVM* vm) {
  vr::Geometry g;
  ID32 name = 0;
  if (read_geo(vm, 1, &g) && read_name(vm, 2, "input name", &name))
    wrenSetSlotBool(vm, 0, vr::geometry::valid(g) && vr::geometry::input_overridden(g, name));
}

const Entry kEntries[] = {
    {"create(_,_,_,_,_)", vorn_render_Geometry_create_5},
    {"create(_,_,_)", vorn_render_Geometry_create_3},
    {"destroy(_)", vorn_render_Geometry_destroy},
    {"valid(_)", vorn_render_Geometry_valid},
    {"set_vertex_buffer(_,_,_)", vorn_render_Geometry_set_vertex_buffer},
    {"get_vertex_buffer(_,_)", vorn_render_Geometry_get_vertex_buffer},
    {"get_index_buffer(_)", vorn_render_Geometry_get_index_buffer},
    {"get_vert_count(_)", vorn_render_Geometry_get_vert_count},
    {"set_vert_count(_,_)", vorn_render_Geometry_set_vert_count},
    {"get_instance_count(_)", vorn_render_Geometry_get_instance_count},
    {"set_instance_count(_,_)", vorn_render_Geometry_set_instance_count},
    {"set_indirect(_,_,_,_,_)", vorn_render_Geometry_set_indirect},
    {"set_indirect_count(_,_,_,_,_,_,_)", vorn_render_Geometry_set_indirect_count},
    {"clear_indirect(_)", vorn_render_Geometry_clear_indirect},
    {"set_input_buffer_(_,_,_,_,_)", vorn_render_Geometry_set_input_buffer_},
    {"clear_input_buffer(_,_)", vorn_render_Geometry_clear_input_buffer},
    {"set_world_matrix(_,_)", vorn_render_Geometry_set_world_matrix},
    {"set_world(_,_,_,_)", vorn_render_Geometry_set_world},
    {"set_local(_,_,_,_)", vorn_render_Geometry_set_local},
    {"set_aabb(_,_,_,_,_,_,_)", vorn_render_Geometry_set_aabb},
    {"get_aabb(_)", vorn_render_Geometry_get_aabb},
    {"get_world_obb(_)", vorn_render_Geometry_get_world_obb},
    {"obb_intersect_ray(_,_,_,_,_,_,_)", vorn_render_Geometry_obb_intersect_ray},
    {"set_scissor(_,_)", vorn_render_Geometry_set_scissor},
    {"get_scissor(_)", vorn_render_Geometry_get_scissor},
    {"set_material(_,_)", vorn_render_Geometry_set_material},
    {"get_material(_)", vorn_render_Geometry_get_material},
    {"compatibility_error(_,_)", vorn_render_Geometry_compatibility_error},
    {"set_stencil_references(_,_,_)", vorn_render_Geometry_set_stencil_references},
    {"set_flags(_,_)", vorn_render_Geometry_set_flags},
    {"get_flags(_)", vorn_render_Geometry_get_flags},
    {"set_instance_group(_,_)", vorn_render_Geometry_set_instance_group},
    {"get_instance_group(_)", vorn_render_Geometry_get_instance_group},
    {"layer_include_add(_,_)", vorn_render_Geometry_layer_include_add},
    {"layer_include_remove(_,_)", vorn_render_Geometry_layer_include_remove},
    {"layer_exclude_add(_,_)", vorn_render_Geometry_layer_exclude_add},
    {"layer_exclude_remove(_,_)", vorn_render_Geometry_layer_exclude_remove},
    {"input_set(_,_,_)", vorn_render_Geometry_input_set},
    {"input_clear(_,_)", vorn_render_Geometry_input_clear},
    {"input_overridden(_,_)", vorn_render_Geometry_input_overridden},
};

}  // namespace
}  // namespace geometries

Table geometry_entries() {
  return {geometries::kEntries, sizeof(geometries::kEntries) / sizeof(geometries::kEntries[0])};
}

}  // namespace vorn::script::render
