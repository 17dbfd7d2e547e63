// `Material` and `MaterialInputBlock` of "vorn: render": bases defined from a flat description
// list, materials of a basis, their inputs written from script values, instanced field values,
// and shared input blocks. The description list is read with its length: a list shorter than
// its header and sections call for, or header counts above what a basis holds, abort the fiber
// before anything is defined.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.instances.h"
#include "core/runtime/render/vorn.render.instancing.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/script/vorn.script.render.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"

namespace vorn::script::render {

namespace vr = vorn::render;
using vr::MaterialInputType;

namespace materials {
namespace {

constexpr const char* kInvalidBlock = "invalid material input block";

const char* text_or_empty(ID32 id) {
  const char* text = vorn::strings::get(id);
  return text ? text : "";
}

// --- list values into input elements -------------------------------------------------------

struct Shape {
  int components;  // 0: a matrix, -1: an image
  enum Kind { boolean, integer, unsigned_int, real, other } kind;
};
Shape shape_of(MaterialInputType type) {
  switch (type) {
    case MaterialInputType::bool1: return {1, Shape::boolean};
    case MaterialInputType::bool2: return {2, Shape::boolean};
    case MaterialInputType::bool4: return {4, Shape::boolean};
    case MaterialInputType::int1: return {1, Shape::integer};
    case MaterialInputType::int2: return {2, Shape::integer};
    case MaterialInputType::int4: return {4, Shape::integer};
    case MaterialInputType::uint1: return {1, Shape::unsigned_int};
    case MaterialInputType::uint2: return {2, Shape::unsigned_int};
    case MaterialInputType::uint4: return {4, Shape::unsigned_int};
    case MaterialInputType::float1: return {1, Shape::real};
    case MaterialInputType::float2: return {2, Shape::real};
    case MaterialInputType::float4: return {4, Shape::real};
    case MaterialInputType::mat4: return {0, Shape::real};
    case MaterialInputType::image: return {-1, Shape::other};
    default: return {0, Shape::other};
  }
}

// One scalar of the slot into a 4-byte word.
void put_word(WrenVM* vm, int slot, Shape::Kind kind, u8* at) {
  u32 word = 0;
  switch (kind) {
    case Shape::boolean: word = wrenGetSlotType(vm, slot) == WREN_TYPE_BOOL && wrenGetSlotBool(vm, slot) ? 1u : 0u; break;
    case Shape::integer:
      word = (u32)saturate_i32(wrenGetSlotType(vm, slot) == WREN_TYPE_NUM ? wrenGetSlotDouble(vm, slot) : 0.0);
      break;
    case Shape::unsigned_int: word = low_bits(vm, slot); break;
    case Shape::real: {
      float f = wrenGetSlotType(vm, slot) == WREN_TYPE_NUM ? (float)wrenGetSlotDouble(vm, slot) : 0.0f;
      memcpy(&word, &f, 4);
      break;
    }
    default: break;
  }
  memcpy(at, &word, 4);
}

// The list in `slot` into the input's elements; `out` holds the current values (an image keeps
// its sampler state and third word). Nothing is written to the input here.
bool read_input_values(WrenVM* vm, int slot, const vr::MaterialInput& input, u8* out) {
  u32 n = vr::material_input_elements(input);
  int given = wrenGetSlotType(vm, slot) == WREN_TYPE_LIST ? wrenGetListCount(vm, slot) : -1;
  if (given < (int)n) {
    spdlog::error("material input `{}` is expecting at least {} values, but got {} instead?\n", text_or_empty(input.name),
                  n, given < 0 ? 0 : given);
    abort_fiber(vm, "set input value mismatch");
    return false;
  }
  Shape s = shape_of(input.type);
  int base = wrenGetSlotCount(vm);
  wrenEnsureSlots(vm, base + 2);
  for (u32 i = 0; i < n; ++i) {
    u8* at = out + (u64)i * input.element_size;
    wrenGetListElement(vm, slot, (int)i, base);
    if (s.components == 1) {
      put_word(vm, base, s.kind, at);
    } else if (s.components > 1) {
      if (!need_items(vm, base, s.components)) return false;
      for (int c = 0; c < s.components; ++c) {
        wrenGetListElement(vm, base, c, base + 1);
        put_word(vm, base + 1, s.kind, at + 4 * c);
      }
    } else if (s.components == 0 && s.kind == Shape::real) {
      vr::float4x4 m;
      if (!read_mat4(vm, base, &m)) return false;
      memcpy(at, m.m, 64);
    } else if (s.components == -1) {
      u32 image = low_bits(vm, base);
      memcpy(at, &image, 4);
    }
  }
  return true;
}

// The list in slot 3 converted over a copy of the input's current values.
bool converted_values(WrenVM* vm, const vr::MaterialInput& in, std::vector<u8>& out) {
  out.assign(in.values, in.values + (u64)in.element_size * vr::material_input_elements(in));
  return read_input_values(vm, 3, in, out.data());
}

// --- basis description list ----------------------------------------------------------------

// Elements of the list read by position; reading past the end aborts the fiber once and makes
// every later read answer nothing.
struct ListReader {
  WrenVM* vm;
  int list;
  int scratch;
  int length;
  int at = 0;
  bool failed = false;
  ListReader(WrenVM* vm_in, int list_in) : vm(vm_in), list(list_in) {
    scratch = wrenGetSlotCount(vm);
    wrenEnsureSlots(vm, scratch + 1);
    length = wrenGetListCount(vm, list);
  }
  bool next() {
    if (failed) return false;
    if (at >= length) {
      char message[128];
      snprintf(message, sizeof(message), "the basis description ends at element %d, more are needed", length);
      abort_fiber(vm, message);
      failed = true;
      return false;
    }
    wrenGetListElement(vm, list, at++, scratch);
    return true;
  }
  double number() { return next() && wrenGetSlotType(vm, scratch) == WREN_TYPE_NUM ? wrenGetSlotDouble(vm, scratch) : 0.0; }
  bool boolean() { return next() && wrenGetSlotType(vm, scratch) == WREN_TYPE_BOOL && wrenGetSlotBool(vm, scratch); }
  i32 int32() { return saturate_i32(number()); }
  u32 bits32() { return next() ? low_bits(vm, scratch) : 0u; }
  float real() { return (float)number(); }
  // The text of a String element; "" for anything else.
  std::string text() {
    if (!next() || wrenGetSlotType(vm, scratch) != WREN_TYPE_STRING) return std::string();
    int n = 0;
    const char* t = wrenGetSlotBytes(vm, scratch, &n);
    return std::string(t, (size_t)n);
  }
  ID32 id() {
    std::string t = text();
    return failed ? 0 : vorn::strings::add(t.c_str(), (u32)t.size());
  }
  ID32 hash() {
    std::string t = text();
    return core::hash_32(t.c_str(), t.size());
  }
  // Set only when the string is not empty.
  void id_if_text(ID32& field) {
    std::string t = text();
    if (!t.empty()) field = vorn::strings::add(t.c_str(), (u32)t.size());
  }
};

void read_face(ListReader& r, vr::backend::StencilFace& f) {
  f.failure_stencil = (u32)r.int32();
  f.failure_depth = (u32)r.int32();
  f.pass_depth_stencil = (u32)r.int32();
  f.stencil_compare = (u32)r.int32();
  f.mask_read = r.bits32();
  f.mask_write = r.bits32();
  f.reference = r.bits32();
}

// One default value of an input into `at`.
void read_default(ListReader& r, MaterialInputType type, u8* at) {
  Shape s = shape_of(type);
  if (s.components > 0) {
    for (int c = 0; c < s.components; ++c) {
      u32 word = 0;
      switch (s.kind) {
        case Shape::boolean: word = r.boolean() ? 1u : 0u; break;
        case Shape::integer: word = (u32)r.int32(); break;
        case Shape::unsigned_int: word = r.bits32(); break;
        default: {
          float f = r.real();
          memcpy(&word, &f, 4);
        }
      }
      memcpy(at + 4 * c, &word, 4);
    }
  } else if (s.components == 0) {
    if (!r.next()) return;
    vn::Array<float>* items =
        wrenGetSlotType(r.vm, r.scratch) == WREN_TYPE_FOREIGN ? read_floats(r.vm, r.scratch, "mat4 default") : nullptr;
    if (!items) {
      r.failed = true;  // read_floats aborted the fiber, or the element is no Floats
      if (wrenGetSlotType(r.vm, r.scratch) != WREN_TYPE_FOREIGN) abort_fiber(r.vm, "a mat4 default must be a Floats");
      return;
    }
    u64 n = items->count < 16 ? items->count : 16;
    memcpy(at, items->items, n * 4);
  } else {
    u32 words[3];
    i32 third = r.int32();
    words[0] = r.next() ? low_bits(r.vm, r.scratch) : 0u;
    ID32 sampler = r.id();
    words[1] = r.failed ? 0u : vr::get_sampler_state(sampler);
    words[2] = (u32)third;
    memcpy(at, words, 12);
  }
}

struct Capacity {
  u32 given;
  u32 most;
  const char* what;
};

void vorn_render_Material_define_(WrenVM* vm) {
  ID32 name = 0;
  if (!read_name(vm, 1, "basis name", &name)) return;
  if (wrenGetSlotType(vm, 2) != WREN_TYPE_LIST) {
    abort_fiber(vm, "the basis description must be a list");
    return;
  }
  static thread_local vr::backend::RenderStateDesc d;
  vr::backend::reset_state_desc(d);
  d.id = name;
  ListReader r(vm, 2);
  d.vertex_format = r.id();
  r.id_if_text(d.vertex.library);
  r.id_if_text(d.vertex.function);
  r.id_if_text(d.fragment.library);
  r.id_if_text(d.fragment.function);
  r.id_if_text(d.geometry.library);
  r.id_if_text(d.geometry.function);
  vr::backend::DepthStencilDesc& ds = d.depth_stencil;
  ds.bias_enabled = r.boolean() ? 1u : 0u;
  ds.bias_value = r.real();
  ds.bias_slope_scale = r.real();
  ds.depth_test = r.boolean() ? 1u : 0u;
  ds.depth_write = r.boolean() ? 1u : 0u;
  ds.depth_compare = (u32)r.int32();
  ds.stencil_test = r.boolean() ? 1u : 0u;
  read_face(r, ds.stencil_backface);
  read_face(r, ds.stencil_frontface);
  for (float& c : d.blend_color) c = r.real();
  d.cull = (u32)r.int32();
  d.winding = (u32)r.int32();
  d.instanced = r.boolean() ? 1u : 0u;
  i32 counts[5];
  for (i32& c : counts) c = r.int32();
  i32 primitives = r.int32();
  for (vr::backend::ColorTarget& t : d.targets) {
    t.write_mask = (u32)r.int32();
    t.blending = r.boolean() ? 1u : 0u;
    t.op_alpha = (u32)r.int32();
    t.op_rgb = (u32)r.int32();
    t.src_alpha = (u32)r.int32();
    t.src_rgb = (u32)r.int32();
    t.dest_alpha = (u32)r.int32();
    t.dest_rgb = (u32)r.int32();
  }
  if (r.failed) return;
  const Capacity limits[5] = {{(u32)counts[0], vr::backend::kBasisLayers, "layers"},
                              {(u32)counts[1], vr::kMaterialInputs, "inputs"},
                              {(u32)counts[2], vr::backend::kBasisBlocks, "blocks"},
                              {(u32)counts[3], vr::backend::kBasisReplaces, "replace pairs"},
                              {(u32)counts[4], vr::backend::kBasisPassUsages, "pass usages"}};
  for (const Capacity& c : limits) {
    if (c.given > c.most) {  // a negative count is far above every limit
      char message[128];
      snprintf(message, sizeof(message), "a basis holds at most %u %s, the description asks for %d", c.most, c.what,
               (i32)c.given);
      abort_fiber(vm, message);
      return;
    }
  }
  d.layer_count = (u32)counts[0];
  d.input_count = (u32)counts[1];
  d.block_count = (u32)counts[2];
  d.replace_count = (u32)counts[3];
  d.pass_usage_count = (u32)counts[4];
  d.primitive_count = primitives < 0 ? 0u : primitives > 3 ? 3u : (u32)primitives;

  for (u32 i = 0; i < d.layer_count; ++i) d.layers[i] = r.hash();
  // Defaults live here until the render core has copied them.
  std::vector<std::vector<u8>> defaults;
  defaults.reserve(d.input_count);
  for (u32 i = 0; i < d.input_count && !r.failed; ++i) {
    vr::MaterialInput& in = d.inputs[i];
    in.name = r.id();
    in.type = (MaterialInputType)(u32)r.int32();
    in.count = r.int32();
    if (in.type < MaterialInputType::bool1 || in.type > MaterialInputType::image) {
      in.type = MaterialInputType::invalid;
      continue;
    }
    in.element_size = (u32)vr::material_input_type_size(in.type);
    u32 n = in.count > 1 ? (u32)in.count : 1u;
    defaults.emplace_back((size_t)n * in.element_size, 0);
    in.values = defaults.back().data();
    for (u32 e = 0; e < n && !r.failed; ++e) read_default(r, in.type, in.values + (u64)e * in.element_size);
  }
  for (u32 i = 0; i < d.block_count; ++i) d.blocks[i] = vr::get_material_input_block(r.hash());
  for (u32 i = 0; i < d.replace_count; ++i) {
    d.replace[i].tag = r.id();
    d.replace[i].basis = r.id();
  }
  for (u32 i = 0; i < d.pass_usage_count; ++i) d.pass_usage[i] = r.id();
  for (u32 i = 0; i < d.primitive_count; ++i) d.primitives[i] = (u32)r.int32();
  if (r.failed) return;
  vr::define_basis_from(name, d);
}

void vorn_render_Material_undefine(WrenVM* vm) {
  ID32 name = 0;
  if (hash_name(vm, 1, "basis name", &name) && vr::get_basis(name)) vr::undefine_basis(name);
}

void vorn_render_Material_create(WrenVM* vm) {
  const char* text = nullptr;
  int length = 0;
  if (!read_string(vm, 1, "basis name", &text, &length)) return;
  ID32 name = core::hash_32(text, (u64)length);
  if (!vr::get_basis(name)) {
    char message[4096];
    snprintf(message, sizeof(message), "cannot find material basis with id `%.*s`", length, text);
    abort_fiber(vm, message);
    return;
  }
  vr::Material m = 0;
  vr::material::create(m, name, 0);
  write_handle(vm, Tag::mat, m);
}

bool read_mat(WrenVM* vm, int slot, vr::Material* out) { return read_optional_material(vm, slot, out); }

void vorn_render_Material_destroy(WrenVM* vm) {
  vr::Material m = 0;
  if (read_mat(vm, 1, &m) && m && vr::material::valid(m)) vr::material::destroy(m);
}

void vorn_render_Material_valid(WrenVM* vm) {
  vr::Material m = 0;
  if (read_mat(vm, 1, &m)) wrenSetSlotBool(vm, 0, m && vr::material::valid(m));
}

void vorn_render_Material_clone(WrenVM* vm) {
  vr::Material m = 0;
  if (!read_mat(vm, 1, &m)) return;
  if (!m || !vr::material::valid(m)) {
    abort_fiber(vm, "invalid material passed to clone");
    return;
  }
  vr::Material copy = 0;
  vr::material_clone(copy, m);
  vr::MaterialData* from = vr::material::data(m);
  if (copy && from) vr::material::set_stencil_references(copy, from->stencil_back, from->stencil_front);
  write_handle(vm, Tag::mat, copy);
}

void vorn_render_Material_get_source_id(WrenVM* vm) {
  vr::Material m = 0;
  if (read_mat(vm, 1, &m)) wrenSetSlotDouble(vm, 0, vr::material::valid(m) ? (double)vr::material::get_source_id(m) : 0.0);
}

void vorn_render_Material_set_source_id(WrenVM* vm) {
  vr::Material m = 0;
  ID32 id = 0;
  if (read_mat(vm, 1, &m) && read_name(vm, 2, "source", &id) && vr::material::valid(m))
    vr::material::set_source_id(m, id);
}

void vorn_render_Material_set_stencil_references(WrenVM* vm) {
  vr::Material m = 0;
  u32 back = 0, front = 0;
  if (read_mat(vm, 1, &m) && read_handle(vm, 2, "back reference", &back) && read_handle(vm, 3, "front reference", &front) &&
      vr::material::valid(m))
    vr::material::set_stencil_references(m, back, front);
}

void vorn_render_Material_get_input_list(WrenVM* vm) {
  vr::Material m = 0;
  if (!read_mat(vm, 1, &m)) return;
  vn::Array<ID32> names(vn::scratch_allocator());
  if (vr::material::valid(m)) vr::material::get_input_list(m, names);
  wrenEnsureSlots(vm, 2);
  wrenSetSlotNewList(vm, 0);
  for (ID32 id : names) {
    wrenSetSlotString(vm, 1, text_or_empty(id));
    wrenInsertInList(vm, 0, -1, 1);
  }
}

// The material and the input named in slot 2; null input when either is missing.
bool read_input(WrenVM* vm, vr::Material* m, ID32* name, vr::MaterialInput** input) {
  *input = nullptr;
  if (!read_mat(vm, 1, m) || !read_name(vm, 2, "input name", name)) return false;
  *input = vr::material::valid(*m) ? vr::material::find_input(*m, *name) : nullptr;
  return true;
}

void vorn_render_Material_get_input_type(WrenVM* vm) {
  vr::Material m = 0;
  ID32 name = 0;
  vr::MaterialInput* in = nullptr;
  if (!read_input(vm, &m, &name, &in)) return;
  if (!in) return abort_fiber(vm, "input not found in material");
  wrenSetSlotDouble(vm, 0, (double)(u32)in->type);
}

// has_input and is_input_array of both classes, after their reader ran.
void answer_has(WrenVM* vm, bool read, const vr::MaterialInput* in) {
  if (read) wrenSetSlotBool(vm, 0, in != nullptr);
}
void answer_is_array(WrenVM* vm, bool read, const vr::MaterialInput* in, const char* missing) {
  if (!read) return;
  if (!in) return abort_fiber(vm, missing);
  wrenSetSlotBool(vm, 0, in->count != 0);
}

void vorn_render_Material_has_input(WrenVM* vm) {
  vr::Material m = 0;
  ID32 name = 0;
  vr::MaterialInput* in = nullptr;
  bool read = read_input(vm, &m, &name, &in);
  answer_has(vm, read, in);
}

void vorn_render_Material_is_input_array(WrenVM* vm) {
  vr::Material m = 0;
  ID32 name = 0;
  vr::MaterialInput* in = nullptr;
  bool read = read_input(vm, &m, &name, &in);
  answer_is_array(vm, read, in, "input not found in material");
}

void vorn_render_Material_get_input_count(WrenVM* vm) {
  vr::Material m = 0;
  ID32 name = 0;
  vr::MaterialInput* in = nullptr;
  if (read_input(vm, &m, &name, &in)) wrenSetSlotDouble(vm, 0, in ? (double)in->count : 0.0);
}

void vorn_render_Material_get_input_image(WrenVM* vm) {
  vr::Material m = 0;
  ID32 name = 0;
  vr::MaterialInput* in = nullptr;
  if (!read_input(vm, &m, &name, &in)) return;
  vr::Image image = in && in->type == MaterialInputType::image ? vr::material::get_input_image(m, name) : 0;
  write_handle(vm, Tag::image, image);
}

void vorn_render_Material_set_input_(WrenVM* vm) {
  vr::Material m = 0;
  ID32 name = 0;
  vr::MaterialInput* in = nullptr;
  if (!read_input(vm, &m, &name, &in)) return;
  if (!in) {
    if (vr::material::valid(m) && vr::instancing::material_find_field(vr::current(), m, name))
      spdlog::error("vorn / render / material / set_input `{}` is an instanced field, use Material.input_set instead\n",
                    text_or_empty(name));
    return;
  }
  std::vector<u8> values;
  if (!converted_values(vm, *in, values)) return;
  if (in->type == MaterialInputType::image) {
    // Through the image setter, which re-resolves the material's image bindings.
    std::vector<vr::Image> images(vr::material_input_elements(*in));
    for (size_t i = 0; i < images.size(); ++i) memcpy(&images[i], values.data() + i * in->element_size, 4);
    if (in->count > 1)
      vr::material::set_input_images(m, name, images.data(), (i32)images.size());
    else
      vr::material::set_input_image(m, name, images[0]);
    return;
  }
  vr::material_input_write(*in, values.data());
  vr::material::mark_overridden(m, name);
}

void vorn_render_Material_has_instanced_input(WrenVM* vm) {
  vr::Material m = 0;
  ID32 name = 0;
  if (read_mat(vm, 1, &m) && read_name(vm, 2, "input name", &name))
    wrenSetSlotBool(vm, 0, vr::material::valid(m) && (bool)vr::instancing::material_find_field(vr::current(), m, name));
}

void vorn_render_Material_input_set(WrenVM* vm) {
  vr::Material m = 0;
  ID32 name = 0;
  if (!read_mat(vm, 1, &m) || !read_name(vm, 2, "input name", &name)) return;
  vr::instancing::FieldAt at = vr::instancing::material_find_field(vr::current(), m, name);
  if (!at) {
    vr::material::instanced_input_set(m, name, nullptr, 0, false);  // logs why
    return;
  }
  InstancedValue value(*at.field);
  if (read_instanced_value(vm, 3, *at.field, value.bytes))
    vr::material::instanced_input_set(m, name, value.bytes, (i32)value.size, false);
}

void vorn_render_Material_input_clear(WrenVM* vm) {
  vr::Material m = 0;
  ID32 name = 0;
  if (read_mat(vm, 1, &m) && read_name(vm, 2, "input name", &name)) vr::material::instanced_input_clear(m, name);
}

void vorn_render_Material_input_overridden(WrenVM* vm) {
  vr::Material m = 0;
  ID32 name = 0;
  if (read_mat(vm, 1, &m) && read_name(vm, 2, "input name", &name))
    wrenSetSlotBool(vm, 0, vr::material::instanced_input_overridden(m, name));
}


// --- query-input records -------------------------------------------------------------------

namespace bs = vorn::blocks;

// The kind name of an input as a query-input record names it ("<kind>_array" for arrays; a
// mat4 is always four vec4 columns per matrix).
std::string kind_name(const vr::MaterialInput& in) {
  const char* kind = "number";
  switch (in.type) {
    case MaterialInputType::bool1: kind = "toggle"; break;
    case MaterialInputType::bool2: kind = "bool2"; break;
    case MaterialInputType::bool4: kind = "bool4"; break;
    case MaterialInputType::int2:
    case MaterialInputType::uint2:
    case MaterialInputType::float2: kind = "vec2"; break;
    case MaterialInputType::int4:
    case MaterialInputType::uint4:
    case MaterialInputType::float4: {
      const char* text = text_or_empty(in.name);
      size_t n = strlen(text);
      kind = n > 4 && strcmp(text + n - 5, "color") == 0 ? "color" : "vec4";
      break;
    }
    case MaterialInputType::mat4: return "vec4_array";
    case MaterialInputType::image: kind = "image"; break;
    default: break;
  }
  return in.count != 0 ? std::string(kind) + "_array" : std::string(kind);
}

// Writes the value only when it differs from the stored one.
void put_changed(bs::BlockStruct b, bs::BlockInstance i, i32 field, i32 element, const bs::BlockFieldValue& v) {
  bs::BlockFieldValue have = element < 0 ? bs::field_value(b, i, field) : bs::field_value_at(b, i, field, element);
  // Alias types ("color", "number") store as their row type: the bytes tell.
  if (have.type != bs::BlockFieldType::invalid && memcmp(have.as.bytes, v.as.bytes, sizeof(v.as.bytes)) == 0) return;
  bs::field_set_value(b, i, field, element, v);
}

// Element e of an input as the block value its kind stores; mat4 column c.
bs::BlockFieldValue value_of(const vr::MaterialInput& in, u32 e, int column) {
  bs::BlockFieldValue v;
  const u8* at = in.values + (u64)e * in.element_size;
  u32 w[16] = {};
  memcpy(w, at, in.element_size < sizeof(w) ? in.element_size : sizeof(w));
  auto component = [&](int c) -> float {
    switch (shape_of(in.type).kind) {
      case Shape::integer: return (float)(i32)w[c];
      case Shape::unsigned_int: return (float)w[c];
      default: {
        float f;
        memcpy(&f, &w[c], 4);
        return f;
      }
    }
  };
  switch (in.type) {
    case MaterialInputType::bool1:
      v.type = bs::BlockFieldType::boolean;
      v.as.boolean = w[0] ? 1u : 0u;
      break;
    case MaterialInputType::bool2:
      v.type = bs::BlockFieldType::uint16;
      v.as.uint16 = (u16)((w[0] ? 1u : 0u) | ((w[1] ? 1u : 0u) << 8));
      break;
    case MaterialInputType::bool4:
      v.type = bs::BlockFieldType::uint32;
      v.as.uint32 = (w[0] ? 1u : 0u) | ((w[1] ? 1u : 0u) << 8) | ((w[2] ? 1u : 0u) << 16) | ((w[3] ? 1u : 0u) << 24);
      break;
    case MaterialInputType::int1: v.type = bs::BlockFieldType::float64; v.as.float64 = (double)(i32)w[0]; break;
    case MaterialInputType::uint1: v.type = bs::BlockFieldType::float64; v.as.float64 = (double)w[0]; break;
    case MaterialInputType::float1: v.type = bs::BlockFieldType::float64; v.as.float64 = (double)component(0); break;
    case MaterialInputType::int2:
    case MaterialInputType::uint2:
    case MaterialInputType::float2:
      v.type = bs::BlockFieldType::f32vec2;
      v.as.f32vec2 = glm::vec2(component(0), component(1));
      break;
    case MaterialInputType::mat4: {
      v.type = bs::BlockFieldType::f32vec4;
      float f[4];
      memcpy(f, w + 4 * column, 16);
      v.as.f32vec4 = glm::vec4(f[0], f[1], f[2], f[3]);
      break;
    }
    case MaterialInputType::image: {
      v.type = bs::BlockFieldType::asset;
      v.as.asset.asset = vorn::assets::initialized() && w[0]
                             ? vorn::assets::get_id_from_handle(core::id32("vorn: type/image.asset"), w[0])
                             : 0;
      v.as.asset.word = w[0];
      v.as.asset.wide = w[0] ? core::tag(w[0], Tag::image) : 0;
      break;
    }
    default:
      v.type = bs::BlockFieldType::f32vec4;
      v.as.f32vec4 = glm::vec4(component(0), component(1), component(2), component(3));
  }
  return v;
}

// The input's kind and values into the instance; false when the instance lacks a kind field.
bool write_input_row(bs::BlockStruct b, bs::BlockInstance i, const vr::MaterialInput& in) {
  std::string kind = kind_name(in);
  i32 kind_field = bs::get_field_index(b, core::hash_32("kind", 4));
  if (kind_field >= 0) {
    bs::BlockFieldValue k;
    k.type = bs::field_type(b, kind_field);
    k.as.id_32 = vorn::strings::add(kind.c_str(), (u32)kind.size());
    put_changed(b, i, kind_field, -1, k);
  }
  i32 field = bs::get_field_index(b, core::hash_32(kind.c_str(), kind.size()));
  if (field < 0) return true;
  u32 n = vr::material_input_elements(in);
  int columns = in.type == MaterialInputType::mat4 ? 4 : 1;
  if (!bs::field_is_array(b, field)) {
    put_changed(b, i, field, -1, value_of(in, 0, 0));
    return true;
  }
  i32 want = (i32)(n * (u32)columns);
  if (bs::field_array_count(b, i, field) != want) bs::field_array_resize(b, i, field, want);
  for (u32 e = 0; e < n; ++e)
    for (int c = 0; c < columns; ++c) put_changed(b, i, field, (i32)(e * columns + c), value_of(in, e, c));
  return true;
}

void vorn_render_Material_query_input_(WrenVM* vm) {
  vr::Material m = 0;
  ID32 name = 0;
  vr::MaterialInput* in = nullptr;
  u32 block = 0, instance = 0;
  if (!read_input(vm, &m, &name, &in) || !read_handle(vm, 3, "block", &block) || !read_handle(vm, 4, "instance", &instance))
    return;
  wrenSetSlotBool(vm, 0, false);
  if (!in || !in->values || in->type < MaterialInputType::bool1 || in->type > MaterialInputType::image) return;
  if (!bs::valid_block(block) || !bs::valid_instance(block, instance)) return;
  wrenSetSlotBool(vm, 0, write_input_row(block, instance, *in));
}

// The asset id of a live material's basis: the id the basis is defined under (a basis row's
// asset id, or the name a script defined it by); 0 for a material that is not live.
ID32 basis_id_of(vr::Material m) {
  const vr::BasisData* b = vr::material::valid(m) ? vr::basis_data(vr::material::basis_of(m)) : nullptr;
  return b ? b->name : 0;
}

void vorn_render_Material_get_basis_id(WrenVM* vm) {
  vr::Material m = 0;
  if (!read_mat(vm, 1, &m)) return;
  ID32 id = basis_id_of(m);
  wrenSetSlotString(vm, 0, id ? text_or_empty(id) : "");
}


// --- material query records ------------------------------------------------------------------

// The value field of a query row: named by the input's type ("bool" ... "image"; "<name>_array"
// for arrays).
std::string row_kind(const vr::MaterialInput& in) {
  static const char* const kNames[] = {"float", "bool",  "bool2",  "bool4", "int",    "int2",  "int4", "uint",
                                       "uint2", "uint4", "float", "float2", "float4", "mat4", "image"};
  u32 t = (u32)in.type;
  const char* name = t <= 14 ? kNames[t] : "float";
  return in.count != 0 ? std::string(name) + "_array" : std::string(name);
}

bs::BlockFieldValue number_value(double d) {
  bs::BlockFieldValue v;
  v.type = bs::BlockFieldType::float64;
  v.as.float64 = d;
  return v;
}

bs::BlockFieldValue id_value(bs::BlockStruct b, i32 field, ID32 id) {
  bs::BlockFieldValue v;
  v.type = bs::field_type(b, field);
  v.as.id_32 = id;
  return v;
}

// One row: name, kind, count and the values (a mat4 as 16 numbers per matrix).
void write_query_row(bs::BlockStruct b, bs::BlockInstance i, const vr::MaterialInput& in) {
  std::string kind = row_kind(in);
  i32 f = bs::get_field_index(b, core::hash_32("name", 4));
  if (f >= 0) put_changed(b, i, f, -1, id_value(b, f, in.name));
  f = bs::get_field_index(b, core::hash_32("kind", 4));
  if (f >= 0) put_changed(b, i, f, -1, id_value(b, f, vorn::strings::add(kind.c_str(), (u32)kind.size())));
  f = bs::get_field_index(b, core::hash_32("count", 5));
  if (f >= 0) put_changed(b, i, f, -1, number_value((double)in.count));
  i32 field = bs::get_field_index(b, core::hash_32(kind.c_str(), kind.size()));
  if (field < 0) return;
  u32 n = vr::material_input_elements(in);
  bool matrix = in.type == MaterialInputType::mat4;
  if (!bs::field_is_array(b, field)) {
    put_changed(b, i, field, -1, matrix ? number_value(0) : value_of(in, 0, 0));
    return;
  }
  i32 want = (i32)(n * (matrix ? 16u : 1u));
  if (bs::field_array_count(b, i, field) != want) bs::field_array_resize(b, i, field, want);
  for (u32 e = 0; e < n; ++e) {
    if (!matrix) {
      put_changed(b, i, field, (i32)e, value_of(in, e, 0));
      continue;
    }
    float m[16];
    memcpy(m, in.values + (u64)e * in.element_size, 64);
    for (int k = 0; k < 16; ++k) put_changed(b, i, field, (i32)(e * 16 + k), number_value(m[k]));
  }
}

// The element's row object: the child block and its first instance.
bool element_row(bs::BlockStruct b, bs::BlockInstance i, i32 field, i32 e, bs::BlockStruct* row, bs::BlockInstance* at) {
  bs::BlockFieldValue v = bs::field_value_at(b, i, field, e);
  *row = v.type == bs::BlockFieldType::object ? v.as.object : bs::BlockStruct(0);
  *at = bs::valid_block(*row) ? bs::get_instance_at(*row, 0) : 0;
  return bs::valid_instance(*row, *at);
}

void fill_query(bs::BlockStruct b, bs::BlockInstance i, vr::Material m) {
  i32 basis_field = bs::get_field_index(b, core::hash_32("basis", 5));
  if (basis_field >= 0) {
    ID32 id = basis_id_of(m);
    bs::BlockFieldValue have = bs::field_value(b, i, basis_field);
    if (have.as.asset.asset != id) {
      bs::BlockFieldValue v;
      v.type = bs::BlockFieldType::asset;
      v.as.asset.asset = id;
      bs::field_set_value(b, i, basis_field, -1, v);
    }
  }
  i32 inputs = bs::get_field_index(b, core::hash_32("inputs", 6));
  if (inputs < 0 || !bs::field_is_array(b, inputs)) return;
  vr::MaterialData* data = vr::material::data(m);
  std::vector<const vr::MaterialInput*> typed;
  for (const vr::MaterialInput& in : data->inputs)
    if (in.type != MaterialInputType::invalid && in.values) typed.push_back(&in);
  i32 c = (i32)typed.size();
  bool keep = bs::field_array_count(b, i, inputs) == c;
  for (i32 e = 0; keep && e < c; ++e) {
    bs::BlockStruct row;
    bs::BlockInstance at;
    keep = element_row(b, i, inputs, e, &row, &at);
    i32 name = keep ? bs::get_field_index(row, core::hash_32("name", 4)) : -1;
    keep = keep && name >= 0 && bs::field_value(row, at, name).as.id_32 == typed[(size_t)e]->name;
  }
  if (!keep) {
    bs::field_array_clear(b, i, inputs);
    for (i32 e = 0; e < c; ++e) bs::field_array_add(b, i, inputs);
  }
  for (i32 e = 0; e < c; ++e) {
    bs::BlockStruct row;
    bs::BlockInstance at;
    if (!element_row(b, i, inputs, e, &row, &at)) {
      spdlog::warn("vorn / render / material / query / `{}` has no row object in the material block input array, "
                   "stopping\n",
                   text_or_empty(typed[(size_t)e]->name));
      return;
    }
    write_query_row(row, at, *typed[(size_t)e]);
  }
}

void vorn_render_Material_query_(WrenVM* vm) {
  vr::Material m = 0;
  u32 block = 0, instance = 0;
  if (!read_mat(vm, 1, &m) || !read_handle(vm, 2, "block", &block) || !read_handle(vm, 3, "instance", &instance)) return;
  if (vr::material::valid(m) && bs::valid_block(block) && bs::valid_instance(block, instance))
    fill_query(block, instance, m);
}

constexpr ID32 kQueryType = core::id32("vorn: render/material_query.block");

void vorn_render_Material_query(WrenVM* vm) {
  vr::Material m = 0;
  if (!read_mat(vm, 1, &m)) return;
  wrenSetSlotNull(vm, 0);
  if (!vr::material::valid(m)) return;
  bs::BlockStruct block = bs::create_frame_block(kQueryType);
  if (!bs::valid_block(block)) return;
  bs::BlockInstance instance = bs::add(block);
  if (!bs::valid_instance(block, instance)) return;
  fill_query(block, instance, m);
  wrenSetSlotDouble(vm, 0, (double)block.id);
}

// --- MaterialInputBlock -------------------------------------------------------------------

void vorn_render_MaterialInputBlock_create(WrenVM* vm) {
  ID32 id = 0;
  double count = 0;
  for (int slot = 1; slot <= 3; ++slot)
    if (!read_name(vm, slot, "name", &id)) return;
  if (!read_number(vm, 4, "count", &count)) return;
  wrenSetSlotNull(vm, 0);
}

void vorn_render_MaterialInputBlock_get_defined(WrenVM* vm) {
  ID32 name = 0;
  if (!read_name(vm, 1, "block name", &name)) return;
  vr::MaterialInputBlock block = vr::get_material_input_block(name);
  if (block)
    write_handle(vm, Tag::mat_block, block);
  else
    wrenSetSlotNull(vm, 0);
}

bool read_block_input(WrenVM* vm, vr::MaterialInputBlock* block, ID32* name, vr::MaterialInput** input) {
  *input = nullptr;
  if (!read_tagged(vm, 1, Tag::mat_block, kInvalidBlock, block) || !read_name(vm, 2, "input name", name)) return false;
  *input = vr::material_input_block_find_input(*block, *name);
  return true;
}

void vorn_render_MaterialInputBlock_has_input(WrenVM* vm) {
  vr::MaterialInputBlock b = 0;
  ID32 name = 0;
  vr::MaterialInput* in = nullptr;
  bool read = read_block_input(vm, &b, &name, &in);
  answer_has(vm, read, in);
}

void vorn_render_MaterialInputBlock_is_input_array(WrenVM* vm) {
  vr::MaterialInputBlock b = 0;
  ID32 name = 0;
  vr::MaterialInput* in = nullptr;
  bool read = read_block_input(vm, &b, &name, &in);
  answer_is_array(vm, read, in, "input not found in material block");
}

void vorn_render_MaterialInputBlock_set_(WrenVM* vm) {
  vr::MaterialInputBlock b = 0;
  ID32 name = 0;
  vr::MaterialInput* in = nullptr;
  if (!read_block_input(vm, &b, &name, &in)) return;
  if (!in) {
    spdlog::error("vorn / render / material input block / set failed to find input named `{}`\n", text_or_empty(name));
    return;
  }
  std::vector<u8> values;
  if (!converted_values(vm, *in, values)) return;
  vr::material_input_write(*in, values.data());
  const vr::MaterialInputBlockData* data = vr::material_input_block(b);
  if (data && data->buffer) vr::input_buffer_set(data->buffer, in->field ? in->field : in->name, in->values, 0);
}

// Element 0 of the named field of the block's buffer from the first bytes of a container. The
// field is named by its own name (a block input's) or its full one.
void push_bytes(WrenVM* vm, const u8* bytes, u64 length, vr::MaterialInputBlock b, ID32 name) {
  const vr::MaterialInputBlockData* data = vr::material_input_block(b);
  if (!data || !data->buffer) return;
  i32 need = vr::input_buffer_field_size(data->buffer, name);
  if (need <= 0 || (u64)need > length) return;
  (void)vm;
  vr::input_buffer_set(data->buffer, name, bytes, 0);
}

void vorn_render_MaterialInputBlock_set_floats(WrenVM* vm) {
  vr::MaterialInputBlock b = 0;
  ID32 name = 0;
  if (!read_tagged(vm, 1, Tag::mat_block, kInvalidBlock, &b) || !hash_name(vm, 2, "input name", &name)) return;
  if (wrenGetSlotType(vm, 3) != WREN_TYPE_FOREIGN) return;
  vn::Array<float>* items = read_floats(vm, 3, "values");
  if (items) push_bytes(vm, (const u8*)items->items, items->count * 4, b, name);
}

void vorn_render_MaterialInputBlock_set_bytes(WrenVM* vm) {
  vr::MaterialInputBlock b = 0;
  ID32 name = 0;
  if (!read_tagged(vm, 1, Tag::mat_block, kInvalidBlock, &b) || !hash_name(vm, 2, "input name", &name)) return;
  if (wrenGetSlotType(vm, 3) != WREN_TYPE_FOREIGN) return;
  BytesData* bytes = read_bytes(vm, 3, "values");
  if (bytes) push_bytes(vm, bytes->data, bytes->length, b, name);
}

const Entry kMaterial[] = {
    {"define_(_,_)", vorn_render_Material_define_},
    {"undefine(_)", vorn_render_Material_undefine},
    {"create(_)", vorn_render_Material_create},
    {"destroy(_)", vorn_render_Material_destroy},
    {"valid(_)", vorn_render_Material_valid},
    {"clone(_)", vorn_render_Material_clone},
    {"get_source_id(_)", vorn_render_Material_get_source_id},
    {"set_source_id(_,_)", vorn_render_Material_set_source_id},
    {"set_stencil_references(_,_,_)", vorn_render_Material_set_stencil_references},
    {"get_input_list(_)", vorn_render_Material_get_input_list},
    {"get_input_type(_,_)", vorn_render_Material_get_input_type},
    {"has_input(_,_)", vorn_render_Material_has_input},
    {"is_input_array(_,_)", vorn_render_Material_is_input_array},
    {"get_input_count(_,_)", vorn_render_Material_get_input_count},
    {"get_input_image(_,_)", vorn_render_Material_get_input_image},
    {"set_input_(_,_,_)", vorn_render_Material_set_input_},
    {"has_instanced_input(_,_)", vorn_render_Material_has_instanced_input},
    {"input_set(_,_,_)", vorn_render_Material_input_set},
    {"input_clear(_,_)", vorn_render_Material_input_clear},
    {"input_overridden(_,_)", vorn_render_Material_input_overridden},
    {"query_input_(_,_,_,_)", vorn_render_Material_query_input_},
    {"get_basis_id(_)", vorn_render_Material_get_basis_id},
    {"query(_)", vorn_render_Material_query},
    {"query_(_,_,_)", vorn_render_Material_query_},
};

const Entry kBlock[] = {
    {"create(_,_,_,_)", vorn_render_MaterialInputBlock_create},
    {"get_defined(_)", vorn_render_MaterialInputBlock_get_defined},
    {"has_input(_,_)", vorn_render_MaterialInputBlock_has_input},
    {"is_input_array(_,_)", vorn_render_MaterialInputBlock_is_input_array},
    {"set_(_,_,_)", vorn_render_MaterialInputBlock_set_},
    {"set_floats(_,_,_)", vorn_render_MaterialInputBlock_set_floats},
    {"set_bytes(_,_,_)", vorn_render_MaterialInputBlock_set_bytes},
};

}  // namespace
}  // namespace materials

Table material_entries() { return {materials::kMaterial, sizeof(materials::kMaterial) / sizeof(materials::kMaterial[0])}; }
Table material_block_entries() { return {materials::kBlock, sizeof(materials::kBlock) / sizeof(materials::kBlock[0])}; }

}  // namespace vorn::script::render
