// Shadow cascades from scripts: the Camera rows fit_cascades_, apply_cascade_ and
// fit_cascade_depth_, and the moves between a cascade block instance and the cascade records.
// Settings are plain fields; results are parallel array fields, one element per cascade
// (the engine's layout is modules/vorn/assets/system/camera/cascade.block.vn).

#include "core/runtime/world/vorn.camera.cascade.bind.h"

#include <algorithm>
#include <cmath>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/world/vorn.camera.h"
#include "core/runtime/world/vorn.world.bind.h"

namespace vorn::world::camera_bind {

namespace {

i32 field_of(const CascadeBlock& b, const char* name) { return blocks::get_field_index(b.block, core::id32(name)); }

bool read_number(const CascadeBlock& b, const char* name, i32 element, f64* out) {
  i32 f = field_of(b, name);
  return f >= 0 && blocks::scalar_number(blocks::field_value_at(b.block, b.instance, f, element), out);
}
void read_f32(const CascadeBlock& b, const char* name, f32* out) {
  f64 v = 0.0;
  if (read_number(b, name, -1, &v)) *out = (f32)v;
}

bool read_vec3(const CascadeBlock& b, const char* name, i32 element, glm::vec3* out) {
  i32 f = field_of(b, name);
  if (f < 0) return false;
  blocks::BlockFieldValue v = blocks::field_value_at(b.block, b.instance, f, element);
  if (v.type != blocks::BlockFieldType::float3 && v.type != blocks::BlockFieldType::f32vec3) return false;
  *out = v.as.f32vec3;
  return true;
}

// The result fields, in record order.
enum : u8 { kVec3, kNumber };
struct ResultField {
  const char* name;
  u8 kind;
};
constexpr ResultField kResults[] = {{"target", kVec3},   {"eye", kVec3},        {"up", kVec3},        {"light_dir", kVec3},
                                    {"radius", kNumber}, {"split_near", kNumber}, {"split_far", kNumber}, {"depth_near", kNumber},
                                    {"depth_far", kNumber}, {"texel_world", kNumber}};

glm::vec3* vec3_member(render::CascadeSlice& s, int i) {
  glm::vec3* members[] = {&s.center, &s.eye, &s.up, &s.dir};
  return members[i];
}
f32* number_member(render::CascadeSlice& s, int i) {
  f32* members[] = {&s.radius, &s.split_near, &s.split_far, &s.depth_near, &s.depth_far, &s.texel_world};
  return members[i - 4];
}

void write_number(const CascadeBlock& b, i32 f, i32 element, f64 value) {
  blocks::BlockFieldValue v = blocks::zero_value(blocks::field_type(b.block, f));
  switch (v.type) {
    case blocks::BlockFieldType::number:
    case blocks::BlockFieldType::float64: v.as.float64 = value; break;
    case blocks::BlockFieldType::float32: v.as.float32 = (f32)value; break;
    default: return;
  }
  blocks::field_set_value(b.block, b.instance, f, element, v);
}

}  // namespace

CascadeBlock cascade_block(blocks::BlockStruct block, blocks::BlockInstance instance) {
  return {block, instance, blocks::valid_block(block) && blocks::valid_instance(block, instance)};
}

render::CascadeDesc read_cascade_settings(const CascadeBlock& b) {
  render::CascadeDesc d;
  d.count = 4;
  d.near = 0.1f;
  d.far = 100.0f;
  d.lambda = 0.5f;
  d.resolution = 2048.0f;
  d.radius_quantum = 16.0f;
  d.stabilise = 1;
  d.overlap = 0.0f;
  d.split = (u8)render::CascadeSplit::blended;
  if (!b.live) return d;
  f64 count = 0.0;
  if (read_number(b, "count", -1, &count) && std::isfinite(count)) d.count = (i32)std::clamp(count, -1e9, 1e9);
  read_f32(b, "near", &d.near);
  read_f32(b, "far", &d.far);
  read_f32(b, "lambda", &d.lambda);
  read_f32(b, "resolution", &d.resolution);
  read_f32(b, "radius_quantum", &d.radius_quantum);
  if (i32 f = field_of(b, "stabilise"); f >= 0) {
    blocks::BlockFieldValue v = blocks::field_value(b.block, b.instance, f);
    if (v.type == blocks::BlockFieldType::boolean) d.stabilise = v.as.boolean ? 1 : 0;
  }
  read_f32(b, "overlap", &d.overlap);
  if (i32 f = field_of(b, "split"); f >= 0) {
    ID32 id = blocks::field_value(b.block, b.instance, f).as.id_32;
    d.split = id == core::id32("uniform")       ? (u8)render::CascadeSplit::uniform
              : id == core::id32("logarithmic") ? (u8)render::CascadeSplit::logarithmic
              : id == core::id32("manual")      ? (u8)render::CascadeSplit::manual
                                                : (u8)render::CascadeSplit::blended;
  }
  if (i32 f = field_of(b, "manual"); f >= 0 && blocks::field_is_array(b.block, f)) {
    i32 n = std::min(blocks::field_array_count(b.block, b.instance, f), render::kCascadesMax);
    for (i32 i = 0; i < n; ++i) {
      f64 v = 0.0;
      if (blocks::scalar_number(blocks::field_value_at(b.block, b.instance, f, i), &v)) d.manual_splits[i] = (f32)v;
    }
  }
  return d;
}

void write_cascades(const CascadeBlock& b, const render::CascadeSlice* cascades, i32 count) {
  if (!b.live) return;
  for (int k = 0; k < 10; ++k) {
    i32 f = field_of(b, kResults[k].name);
    if (f < 0 || !blocks::field_is_array(b.block, f)) continue;
    blocks::field_array_resize(b.block, b.instance, f, count);
    for (i32 i = 0; i < count; ++i) {
      render::CascadeSlice s = cascades[i];
      if (kResults[k].kind == kVec3)
        blocks::field_set<glm::vec3>(b.block, b.instance, f, i, *vec3_member(s, k));
      else
        write_number(b, f, i, *number_member(s, k));
    }
  }
}

render::CascadeSlice read_cascade(const CascadeBlock& b, i32 index) {
  render::CascadeSlice s;
  s.up = glm::vec3(0.0f, 1.0f, 0.0f);
  s.dir = glm::vec3(0.0f, -1.0f, 0.0f);
  if (index < 0 || !b.live) return s;
  i32 target = field_of(b, "target");
  if (target < 0 || !blocks::field_is_array(b.block, target) || index >= blocks::field_array_count(b.block, b.instance, target)) return s;
  for (int k = 0; k < 10; ++k) {
    i32 f = field_of(b, kResults[k].name);
    if (f < 0 || !blocks::field_is_array(b.block, f) || index >= blocks::field_array_count(b.block, b.instance, f)) continue;
    if (kResults[k].kind == kVec3) {
      read_vec3(b, kResults[k].name, index, vec3_member(s, k));
    } else {
      f64 v = 0.0;
      if (read_number(b, kResults[k].name, index, &v)) *number_member(s, k) = (f32)v;
    }
  }
  render::cascade_slice_update_matrices(s);
  return s;
}

void write_cascade_depth(const CascadeBlock& b, i32 index, const render::CascadeSlice& s) {
  if (!b.live || index < 0) return;
  for (const char* name : {"depth_near", "depth_far"}) {
    i32 f = field_of(b, name);
    if (f < 0 || !blocks::field_is_array(b.block, f) || index >= blocks::field_array_count(b.block, b.instance, f)) continue;
    write_number(b, f, index, name[6] == 'n' ? s.depth_near : s.depth_far);
  }
}

namespace {

bool cc_block(WrenVM* vm, int slot, CascadeBlock* out) {
  u32 block = 0, instance = 0;
  if (!script::read_handle(vm, slot, "block", &block) || !script::read_handle(vm, slot + 1, "instance", &instance)) return false;
  *out = cascade_block(block, instance);
  return true;
}

bool cc_index(WrenVM* vm, int slot, i32* out) {
  double v = 0.0;
  if (!script::read_number(vm, slot, "index", &v)) return false;
  *out = std::isfinite(v) ? (i32)std::clamp(v, -1e9, 1e9) : -1;
  return true;
}

bool cc_point(WrenVM* vm, int slot, glm::vec3* out) {
  script::float3 p{};
  if (!script::read_float3(vm, slot, &p)) return false;
  *out = glm::vec3(p.x, p.y, p.z);
  return true;
}

}  // namespace

void cam_fit_cascades(WrenVM* vm) {
  Entity e = 0;
  CascadeBlock b;
  if (!bind::check_entity_arg(vm, 1, "entity", &e) || !cc_block(vm, 2, &b)) return;
  i32 fitted = 0;
  if (b.live) {
    glm::vec3 direction(0.0f, -1.0f, 0.0f);
    read_vec3(b, "direction", -1, &direction);
    vn::Array<render::CascadeSlice> slices(vn::default_allocator(), render::kCascadesMax);
    fitted = camera::fit_cascades(e, direction, read_cascade_settings(b), slices);
    if (fitted > 0) write_cascades(b, slices.items, fitted);
  }
  wrenSetSlotDouble(vm, 0, fitted);
}

void cam_apply_cascade(WrenVM* vm) {
  Entity e = 0;
  CascadeBlock b;
  i32 index = 0;
  if (!bind::check_entity_arg(vm, 1, "entity", &e) || !cc_block(vm, 2, &b) || !cc_index(vm, 4, &index)) return;
  camera::apply_cascade(e, read_cascade(b, index));
}

void cam_fit_cascade_depth(WrenVM* vm) {
  CascadeBlock b;
  i32 index = 0;
  glm::vec3 lo, hi;
  if (!cc_block(vm, 1, &b) || !cc_index(vm, 3, &index) || !cc_point(vm, 4, &lo) || !cc_point(vm, 5, &hi)) return;
  render::CascadeSlice s = read_cascade(b, index);
  render::fit_cascade_depth(s, lo, hi);
  write_cascade_depth(b, index, s);
}

}  // namespace vorn::world::camera_bind
