// Reading basis asset rows into render-state descriptions, deriving override and alt bases,
// and the basis asset loader.

#include "core/runtime/render/vorn.render.basis.row.h"

#include "core/runtime/render/vorn.render.material.h"

#include <chrono>
#include <cstring>
#include <string>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/vorn.render.internal.h"
#include "core/runtime/render/vorn.render.material_file.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"

namespace vorn::render {

namespace bk = blocks;

namespace rows {

using assets::AssetView;

i32 row_field(const AssetView& v, ID32 key) { return v.valid ? bk::get_field_index(v.block, key) : -1; }

bk::BlockFieldValue row_value(const AssetView& v, ID32 key, i32 element) {
  i32 f = row_field(v, key);
  if (f < 0) return {};
  return element < 0 ? bk::field_value(v.block, v.instance, f) : bk::field_value_at(v.block, v.instance, f, element);
}

i32 row_count(const AssetView& v, ID32 key) {
  i32 f = row_field(v, key);
  return f < 0 || !bk::field_is_array(v.block, f) ? 0 : bk::field_array_count(v.block, v.instance, f);
}

f64 row_number(const bk::BlockFieldValue& value, f64 def) {
  if (value.type == bk::BlockFieldType::boolean) return value.as.boolean ? 1 : 0;
  f64 out = def;
  return bk::scalar_number(value, &out) ? out : def;
}

ID32 row_id_value(const bk::BlockFieldValue& value) {
  switch (value.type) {
    case bk::BlockFieldType::id32:
      return value.as.id_32;
    case bk::BlockFieldType::string:
      return value.as.string;
    case bk::BlockFieldType::option:
      return value.as.option;
    case bk::BlockFieldType::asset:
      return value.as.asset.asset;
    default:
      return 0;
  }
}

bool row_bool(const AssetView& v, ID32 key, bool def) {
  bk::BlockFieldValue value = row_value(v, key);
  return value.type == bk::BlockFieldType::invalid ? def : row_number(value, def ? 1 : 0) != 0;
}
f64 row_num(const AssetView& v, ID32 key, f64 def) { return row_number(row_value(v, key), def); }
ID32 row_id(const AssetView& v, ID32 key, ID32 def) {
  bk::BlockFieldValue value = row_value(v, key);
  return value.type == bk::BlockFieldType::invalid ? def : row_id_value(value);
}
glm::vec3 row_vec3(const AssetView& v, ID32 key, glm::vec3 def) {
  bk::BlockFieldValue value = row_value(v, key);
  if (value.type == bk::BlockFieldType::f32vec3 || value.type == bk::BlockFieldType::float3) return value.as.f32vec3;
  if (value.type == bk::BlockFieldType::f64vec3) return glm::vec3(value.as.f64vec3);
  return def;
}
glm::vec4 row_vec4(const AssetView& v, ID32 key, glm::vec4 def) {
  bk::BlockFieldValue value = row_value(v, key);
  if (value.type == bk::BlockFieldType::f32vec4 || value.type == bk::BlockFieldType::float4 ||
      value.type == bk::BlockFieldType::color)
    return value.as.f32vec4;
  if (value.type == bk::BlockFieldType::f64vec4) return glm::vec4(value.as.f64vec4);
  return def;
}
// A number truncated to an integer, low 32 bits kept.
u32 row_word(const AssetView& v, ID32 key, u32 def) {
  bk::BlockFieldValue value = row_value(v, key);
  if (value.type == bk::BlockFieldType::invalid) return def;
  f64 n = row_number(value, 0);
  return (u32)(u64)(i64)n;
}
bool row_authored(const AssetView& v, const char* key) { return v.modified(key); }

}  // namespace rows

namespace {

using assets::AssetView;
using internal::text_of;
using namespace rows;

// Options.
u32 cull_of(ID32 id) { return id == core::id32("none") ? 0u : (id == core::id32("front") ? 1u : 2u); }
u32 winding_of(ID32 id) { return id == core::id32("cw") ? 0u : 1u; }
u32 primitive_of(ID32 id) { return id == core::id32("point") ? 0u : (id == core::id32("line") ? 1u : 3u); }
u32 stencil_op_of(ID32 id) {
  const char* names[] = {"keep", "zero", "replace", "increment_clamp", "decrement_clamp", "invert", "increment_wrap",
                         "decrement_wrap"};
  for (u32 i = 0; i < 8; ++i)
    if (core::hash_32(names[i], strlen(names[i])) == id) return i;
  return 0;
}
u32 blend_op_of(ID32 id) {
  const char* names[] = {"add", "subtract", "reverse_subtract", "min", "max"};
  for (u32 i = 0; i < 5; ++i)
    if (core::hash_32(names[i], strlen(names[i])) == id) return i;
  return 0;
}
u32 blend_factor_of(ID32 id) {
  const char* names[] = {"zero",
                         "one",
                         "source_color",
                         "one_minus_source_color",
                         "source_alpha",
                         "one_minus_source_alpha",
                         "dest_color",
                         "one_minus_dest_color",
                         "dest_alpha",
                         "one_minus_dest_alpha",
                         "source_alpha_saturated",
                         "blend_color",
                         "one_minus_blend_color",
                         "blend_alpha",
                         "one_minus_blend_alpha"};
  for (u32 i = 0; i < 15; ++i)
    if (core::hash_32(names[i], strlen(names[i])) == id) return i;
  return 1;
}
u32 image_type_of(ID32 id) {
  if (id == core::id32("image1D")) return 1;
  if (id == core::id32("image1DArray")) return 2;
  if (id == core::id32("image2DArray")) return 4;
  if (id == core::id32("imageCube")) return 6;
  if (id == core::id32("image3D")) return 8;
  return 3;
}

constexpr ID32 kKeyEnabled = core::id32("enabled");

// The stencil face keys; `only_authored` applies just the keys the row sets.
void stencil_face(const AssetView& v, backend::StencilFace& f, bool only_authored) {
  if (!v.valid) return;
  auto take = [&](const char* key) { return !only_authored || row_authored(v, key); };
  if (take("failure_stencil")) f.failure_stencil = stencil_op_of(row_id(v, core::id32("failure_stencil"), 0));
  if (take("failure_depth")) f.failure_depth = stencil_op_of(row_id(v, core::id32("failure_depth"), 0));
  if (take("pass_depth_stencil")) f.pass_depth_stencil = stencil_op_of(row_id(v, core::id32("pass_depth_stencil"), 0));
  if (take("compare")) f.stencil_compare = compare_function_from_id(row_id(v, core::id32("compare"), core::id32("always")));
  if (take("mask_read")) f.mask_read = row_word(v, core::id32("mask_read"), 0xffffffffu);
  if (take("mask_write")) f.mask_write = row_word(v, core::id32("mask_write"), 0xffffffffu);
  if (take("reference")) f.reference = row_word(v, core::id32("reference"), 0);
}

void read_blending(const AssetView& v, backend::ColorTarget& t, bool only_authored) {
  if (!v.valid) {
    if (!only_authored) {
      backend::ColorTarget fresh;
      u32 mask = t.write_mask;
      t = fresh;
      t.write_mask = mask;
    }
    return;
  }
  auto take = [&](const char* key) { return !only_authored || row_authored(v, key); };
  if (take("enabled")) t.blending = row_bool(v, kKeyEnabled, false) ? 1 : 0;
  if (take("alpha")) t.op_alpha = blend_op_of(row_id(v, core::id32("alpha"), core::id32("add")));
  if (take("rgb")) t.op_rgb = blend_op_of(row_id(v, core::id32("rgb"), core::id32("add")));
  if (take("alpha_src")) t.src_alpha = blend_factor_of(row_id(v, core::id32("alpha_src"), core::id32("one")));
  if (take("rgb_src")) t.src_rgb = blend_factor_of(row_id(v, core::id32("rgb_src"), core::id32("one")));
  if (take("alpha_dest")) t.dest_alpha = blend_factor_of(row_id(v, core::id32("alpha_dest"), core::id32("zero")));
  if (take("rgb_dest")) t.dest_rgb = blend_factor_of(row_id(v, core::id32("rgb_dest"), core::id32("zero")));
}

// The write mask of a "write" object; a channel it lacks is on. With `only_authored` each
// authored channel sets or clears its bit in `mask`.
u32 write_mask(const AssetView& v, u32 mask, bool only_authored) {
  const char* channels[4] = {"red", "green", "blue", "alpha"};
  const u32 bits[4] = {8, 4, 2, 1};
  if (!only_authored) mask = 15;
  if (!v.valid) return mask;
  for (int i = 0; i < 4; ++i) {
    if (only_authored && !row_authored(v, channels[i])) continue;
    bool on = row_bool(v, core::hash_32(channels[i], strlen(channels[i])), true);
    mask = on ? (mask | bits[i]) : (mask & ~bits[i]);
  }
  return mask;
}

void color_blend_constant(const AssetView& blend, f32 out[4]) {
  bk::BlockFieldValue c = row_value(blend, core::id32("color"));
  if (c.type == bk::BlockFieldType::invalid) {
    for (int i = 0; i < 4; ++i) out[i] = 0;
    return;
  }
  memcpy(out, &c.as.f32vec4, sizeof(f32) * 4);
}

void read_stages(const AssetView& row, backend::RenderStateDesc& d, bool only_authored) {
  AssetView shaders = row.object(core::id32("shaders"), 0);
  backend::StageFunction* out[3] = {&d.vertex, &d.fragment, &d.geometry};
  const char* keys[3] = {"vertex", "fragment", "geometry"};
  for (int i = 0; i < 3; ++i) {
    AssetView s = shaders.object(core::hash_32(keys[i], strlen(keys[i])), 0);
    if (only_authored) {
      if (!s.valid) continue;
      if (row_authored(s, "library")) out[i]->library = row_id(s, core::id32("library"), kBuiltinLibrary);
      if (row_authored(s, "function")) out[i]->function = row_id(s, core::id32("function"), 0);
      continue;
    }
    ID32 library = row_id(s, core::id32("library"), 0);
    out[i]->library = library ? library : kBuiltinLibrary;
    out[i]->function = row_id(s, core::id32("function"), 0);
  }
}

void read_depth(const AssetView& row, backend::DepthStencilDesc& ds, bool only_authored) {
  AssetView v = row.object(core::id32("depth"), 0);
  if (only_authored && !v.valid) return;
  auto take = [&](const char* key) { return !only_authored || row_authored(v, key); };
  if (take("test")) ds.depth_test = row_bool(v, core::id32("test"), false);
  if (take("write")) ds.depth_write = row_bool(v, core::id32("write"), false);
  if (take("compare")) ds.depth_compare = compare_function_from_id(row_id(v, core::id32("compare"), core::id32("always")));
  if (take("bias_enabled")) ds.bias_enabled = row_bool(v, core::id32("bias_enabled"), false);
  if (take("bias_value")) ds.bias_value = (f32)row_num(v, core::id32("bias_value"), 0);
  if (take("bias_slope_scale")) ds.bias_slope_scale = (f32)row_num(v, core::id32("bias_slope_scale"), 0);
}

void read_stencil(const AssetView& row, backend::DepthStencilDesc& ds, bool only_authored) {
  AssetView v = row.object(core::id32("stencil"), 0);
  if (only_authored && !v.valid) return;
  if (!only_authored || row_authored(v, "test")) ds.stencil_test = row_bool(v, core::id32("test"), false);
  AssetView back = v.object(core::id32("back"), 0), front = v.object(core::id32("front"), 0);
  if (!only_authored) {
    ds.stencil_backface = backend::StencilFace{};
    ds.stencil_frontface = backend::StencilFace{};
  }
  stencil_face(back, ds.stencil_backface, only_authored);
  stencil_face(front, ds.stencil_frontface, only_authored);
}

void color_targets(const AssetView& row, backend::RenderStateDesc& d, bool only_authored) {
  i32 list = row_count(row, kBasisKeyColors);
  if (list > 0) {
    for (i32 i = 0; i < list && i < 4; ++i) {
      AssetView t = row.object(kBasisKeyColors, (u32)i);
      AssetView w = t.object(core::id32("write"), 0);
      if (!only_authored || row_authored(t, "write")) d.targets[i].write_mask = write_mask(w, d.targets[i].write_mask, false);
      AssetView b = t.object(core::id32("blending"), 0);
      read_blending(b, d.targets[i], only_authored);
    }
    return;
  }
  AssetView w = row.object(core::id32("write"), 0);
  AssetView b = row.object(core::id32("blending"), 0);
  if (only_authored) {
    if (w.valid)
      for (backend::ColorTarget& t : d.targets) t.write_mask = write_mask(w, t.write_mask, true);
    if (b.valid) {
      for (backend::ColorTarget& t : d.targets) read_blending(b, t, true);
      if (row_authored(b, "color")) color_blend_constant(b, d.blend_color);
    }
    return;
  }
  u32 mask = write_mask(w, 15, false);
  for (backend::ColorTarget& t : d.targets) {
    t = backend::ColorTarget{};
    t.write_mask = mask;
    read_blending(b, t, false);
  }
  color_blend_constant(b, d.blend_color);
}

template <u32 N>
u32 id_list(const AssetView& row, const char* key, ID32 (&out)[N], u32 limit) {
  ID32 k = core::hash_32(key, strlen(key));
  i32 n = row_count(row, k);
  u32 kept = 0;
  for (i32 i = 0; i < n && kept < limit; ++i) out[kept++] = row_id_value(row_value(row, k, i));
  return kept;
}

void block_list(const AssetView& row, ID32 name, backend::RenderStateDesc& d, bool only_authored) {
  ID32 k = core::id32("blocks");
  i32 n = row_count(row, k);
  if (!only_authored) spdlog::debug("vorn / render / basis / `{}` blocks array_count `{}`\n", text_of(name), n);
  u32 count = n < (i32)backend::kBasisBlocks ? (u32)n : backend::kBasisBlocks;
  for (u32 i = 0; i < count; ++i) {
    ID32 block = row_id_value(row_value(row, k, (i32)i));
    if (!only_authored) spdlog::debug("vorn / render / basis / `{}` block[{}] `{}`\n", text_of(name), i, text_of(block));
    MaterialInputBlock handle = get_material_input_block(block);
    if (!handle) {
      spdlog::error("vorn / render / basis / loading basis `{}` with block inputs that weren't valid/found!\n",
                    text_of(name));
      if (!only_authored) d.blocks[i] = 0;
      continue;
    }
    d.blocks[i] = handle;
  }
  d.block_count = count;
}

void replace_list(const AssetView& row, backend::RenderStateDesc& d) {
  ID32 k = core::id32("replace");
  i32 n = row_count(row, k);
  d.replace_count = 0;
  for (i32 i = 0; i < n && d.replace_count < backend::kBasisReplaces; ++i) {
    AssetView e = row.object(k, (u32)i);
    d.replace[d.replace_count++] = {row_id(e, core::id32("tag"), 0), row_id(e, core::id32("basis"), 0)};
  }
}

void read_primitives(const AssetView& row, backend::RenderStateDesc& d) {
  ID32 k = core::id32("primitives");
  i32 n = row_count(row, k);
  if (n <= 0) return;
  d.primitive_count = 0;
  for (i32 i = 0; i < n && d.primitive_count < backend::kBasisPrimitives; ++i)
    d.primitives[d.primitive_count++] = primitive_of(row_id_value(row_value(row, k, i)));
}

const char* input_type_text(MaterialInputType t) {
  const char* names[] = {"unknown", "bool1", "bool2", "bool4", "int1", "int2",  "int4", "uint1",
                         "uint2",   "uint4", "float1", "float2", "float4", "mat4", "image"};
  return (u32)t < 15 ? names[(u32)t] : "unknown";
}

// One input object of a row; false (nothing kept) when its kind is no type or it yields no data.
bool row_input(vn::Allocator* a, ID32 basis, const AssetView& e, MaterialInput& out, bool log) {
  MaterialInputType type = material_input_type_from_name(row_id(e, core::id32("kind"), core::id32("unknown")));
  if (type == MaterialInputType::invalid) return false;
  read_input_elements(a, e, out, type);
  if (!out.name || !out.values) {
    spdlog::warn("vorn / render / basis / loading basis `{}` input `{}` has invalid properties\n", text_of(basis),
                 text_of(row_id(e, core::id32("name"), 0)));
    material_input_free(a, out);
    return false;
  }
  if (!log) return true;
  if (type == MaterialInputType::float1) {
    f32 v;
    memcpy(&v, out.values, 4);
    spdlog::debug("vorn / render / basis /  - float input `{}` = `{}`\n", text_of(out.name), v);
  }
  if (type == MaterialInputType::image) {
    const u32* w = (const u32*)(const void*)out.values;
    spdlog::debug("vorn / render / basis /  - found input `{}` type `{}` elements `{}` sampler `{}`\n", text_of(out.name),
                  "image", out.count, w[1]);
    spdlog::debug("vorn / render / basis /    image handle `{}`\n", w[0]);
  } else {
    spdlog::debug("vorn / render / basis /  - found input `{}` type `{}` elements `{}` element size `{}`\n",
                  text_of(out.name), input_type_text(type), out.count, out.element_size);
  }
  return true;
}

ID32 derived_name(ID32 parent, ID32 key, const char* kind, const char* fallback) {
  const char* p = strings::initialized() ? strings::find(parent) : nullptr;
  const char* k = strings::initialized() ? strings::find(key) : nullptr;
  std::string text = std::string(p ? p : "basis") + "." + kind + "." + (k ? k : fallback);
  return strings::initialized() ? strings::add(text.c_str()) : core::hash_32(text.data(), text.size());
}

void copy_inputs(vn::Allocator* a, backend::RenderStateDesc& d) {
  // A copied description gets copies of its parent's values (each description frees its own).
  for (u32 i = 0; i < d.input_count; ++i) {
    MaterialInput& in = d.inputs[i];
    if (!in.values) continue;
    u64 bytes = (u64)in.element_size * material_input_elements(in);
    u8* copy = (u8*)VN_ALLOC_TAG(a, bytes, 8, "read_input_elements");
    memcpy(copy, in.values, bytes);
    in.values = copy;
  }
}

using RowClock = std::chrono::steady_clock;
f64 row_ms(RowClock::time_point t) { return std::chrono::duration<f64, std::milli>(RowClock::now() - t).count(); }

}  // namespace

void basis_desc_free_inputs(vn::Allocator* a, backend::RenderStateDesc& desc) {
  for (u32 i = 0; i < desc.input_count && i < kMaterialInputs; ++i) material_input_free(a, desc.inputs[i]);
  desc.input_count = 0;
}

void read_input_elements(vn::Allocator* a, const AssetView& row, MaterialInput& out, MaterialInputType type,
                         const AssetView* values) {
  out = MaterialInput{};
  if (!row.valid) return;
  out.name = row_id(row, core::id32("name"), 0);
  if (!out.name) return;
  f64 c = row_num(row, core::id32("count"), 0);
  i32 count = (c >= -2147483648.0 && c < 2147483648.0) ? (i32)c : (i32)0x80000000u;
  out.count = count;
  out.type = type;
  i32 size = material_input_type_size(type);
  if (size <= 0) return;
  out.element_size = (u32)size;
  u32 n = count >= 2 ? (u32)count : 1u;
  u8* data = (u8*)VN_ALLOC_TAG(a, (u64)n * (u64)size, 8, "read_input_elements");
  for (u32 e = 0; e < n; ++e) material_input_type_default(type, data + (u64)e * size);
  const AssetView& src = values ? *values : row;
  static const char* singles[] = {"",     "bool", "bool2", "bool4", "int",   "int2",   "int4", "uint",
                                  "uint2", "uint4", "float", "float2", "float4", "mat4", "image"};
  if (type == MaterialInputType::image) {
    for (u32 e = 0; e < n; ++e) {
      AssetView entry = row.object(core::id32("images"), e);
      AssetView elem = row.object(count == 0 ? core::id32("image") : core::id32("images_list"), count == 0 ? 0 : e);
      ID32 sampler = e == 0 ? row_id(row, core::id32("sampler"), 0) : 0;
      if (!sampler) sampler = row_id(entry, core::id32("sampler"), 0);
      if (!sampler) sampler = row_id(elem, core::id32("sampler_state"), 0);
      if (!sampler) sampler = kDefaultSamplerState;
      u32 image_type = image_type_of(row_id(elem, core::id32("image_type"), core::id32("image2D")));
      spdlog::info("vorn / render / elem / `{}`[{}] sampler `{}`\n", text_of(out.name), e, text_of(sampler));
      ID32 asset = row_id_value(row_value(src, core::id32("asset"), (i32)e));
      if (!asset && values) asset = row_id_value(row_value(src, core::id32("image"), count == 0 ? -1 : (i32)e));
      if (!asset && !values) {
        asset = row_id(entry, core::id32("asset"), 0);
        if (!asset) asset = row_id(elem, core::id32("image"), 0);
      }
      u32 w[3] = {asset ? assets::get::image(asset) : 0u, get_sampler_state(sampler), image_type};
      memcpy(data + (u64)e * 12, w, 12);
    }
  } else {
    const char* single = singles[(u32)type];
    std::string array_key = std::string(single) + "s";
    ID32 key = count == 0 ? core::hash_32(single, strlen(single)) : core::hash_32(array_key.data(), array_key.size());
    bool is_array = count != 0;
    u32 words = (u32)size / 4;
    for (u32 e = 0; e < n; ++e) {
      if (type == MaterialInputType::mat4) {
        if (is_array) break;  // the elements of a mat4 array stay identity matrices
        i32 have = row_count(src, key);
        f32* m = (f32*)(void*)data;
        for (i32 k = 0; k < have && k < 16; ++k) m[k] = (f32)row_number(row_value(src, key, k), 0);
        break;
      }
      bk::BlockFieldValue v = is_array ? row_value(src, key, (i32)e) : row_value(src, key);
      if (v.type == bk::BlockFieldType::invalid) continue;
      f64 comps[4] = {0, 0, 0, 0};
      if (words == 1) {
        comps[0] = row_number(v, 0);
      } else {
        glm::dvec4 x(0);
        switch (v.type) {
          case bk::BlockFieldType::f32vec2:
          case bk::BlockFieldType::float2: x = glm::dvec4(v.as.f32vec2, 0, 0); break;
          case bk::BlockFieldType::f32vec4:
          case bk::BlockFieldType::float4:
          case bk::BlockFieldType::color: x = glm::dvec4(v.as.f32vec4); break;
          case bk::BlockFieldType::bvec2: x = glm::dvec4(v.as.bvec2, 0, 0); break;
          case bk::BlockFieldType::bvec4: x = glm::dvec4(v.as.bvec4); break;
          default: break;
        }
        for (u32 k = 0; k < words; ++k) comps[k] = x[(int)k];
      }
      for (u32 k = 0; k < words; ++k) {
        u32 w = 0;
        f64 x = comps[k];
        switch (type) {
          case MaterialInputType::float1:
          case MaterialInputType::float2:
          case MaterialInputType::float4: {
            f32 f = (f32)x;
            memcpy(&w, &f, 4);
            break;
          }
          case MaterialInputType::bool1:
          case MaterialInputType::bool2:
          case MaterialInputType::bool4:
            w = x != 0 ? 1u : 0u;
            break;
          case MaterialInputType::uint1:
          case MaterialInputType::uint2:
          case MaterialInputType::uint4:
            w = (x >= -9.2e18 && x < 9.2e18) ? (u32)(u64)(i64)x : 0u;
            break;
          default: {
            i32 i = (x >= -2147483648.0 && x < 2147483648.0) ? (i32)x : (i32)0x80000000u;
            memcpy(&w, &i, 4);
          }
        }
        memcpy(data + (u64)e * size + k * 4, &w, 4);
      }
    }
  }
  out.values = data;
}

void read_basis_row(vn::Allocator* a, const AssetView& row, ID32 name, backend::RenderStateDesc& d) {
  backend::reset_state_desc(d);
  d.id = name;
  read_stages(row, d, false);
  // An id of 0 names nothing: the default stands.
  d.vertex_format = row_id(row, core::id32("vertex_format"), 0);
  if (!d.vertex_format) d.vertex_format = kSolidVertexFormat;
  read_depth(row, d.depth_stencil, false);
  read_stencil(row, d.depth_stencil, false);
  color_targets(row, d, false);
  d.cull = cull_of(row_id(row, core::id32("cull"), core::id32("none")));
  d.winding = winding_of(row_id(row, core::id32("winding"), core::id32("ccw")));
  d.instanced = row_bool(row, core::id32("instanced"), true) ? 1 : 0;
  d.layer_count = id_list(row, "layers", d.layers, backend::kBasisLayers);
  block_list(row, name, d, false);
  replace_list(row, d);
  d.pass_usage_count = id_list(row, "pass_usage", d.pass_usage, backend::kBasisPassUsages);
  read_primitives(row, d);
  ID32 k = core::id32("inputs");
  i32 n = row_count(row, k);
  for (i32 i = 0; i < n && d.input_count < kMaterialInputs; ++i)
    if (row_input(a, name, row.object(k, (u32)i), d.inputs[d.input_count], true)) d.input_count += 1;
}

void basis_apply_override(vn::Allocator* a, const AssetView& row, backend::RenderStateDesc& d) {
  if (!row.valid) return;
  read_stages(row, d, true);
  if (row_authored(row, "vertex_format")) d.vertex_format = row_id(row, core::id32("vertex_format"), kSolidVertexFormat);
  read_depth(row, d.depth_stencil, true);
  read_stencil(row, d.depth_stencil, true);
  color_targets(row, d, true);
  if (row_authored(row, "cull")) d.cull = cull_of(row_id(row, core::id32("cull"), core::id32("none")));
  if (row_authored(row, "winding")) d.winding = winding_of(row_id(row, core::id32("winding"), core::id32("ccw")));
  if (row_authored(row, "instanced")) d.instanced = row_bool(row, core::id32("instanced"), true) ? 1 : 0;
  if (row_authored(row, "layers")) d.layer_count = id_list(row, "layers", d.layers, backend::kBasisLayers);
  if (row_authored(row, "blocks")) block_list(row, d.id, d, true);
  if (row_authored(row, "pass_usage")) d.pass_usage_count = id_list(row, "pass_usage", d.pass_usage, backend::kBasisPassUsages);
  if (row_authored(row, "primitives")) read_primitives(row, d);
  if (row_authored(row, "inputs")) {
    ID32 k = core::id32("inputs");
    i32 n = row_count(row, k);
    for (i32 i = 0; i < n; ++i) {
      MaterialInput in;
      if (!row_input(a, d.id, row.object(k, (u32)i), in, false)) continue;
      bool replaced = false;
      for (u32 j = 0; j < d.input_count && !replaced; ++j)
        if (d.inputs[j].name == in.name) {
          material_input_free(a, d.inputs[j]);
          d.inputs[j] = in;
          replaced = true;
        }
      if (replaced) continue;
      if (d.input_count < kMaterialInputs)
        d.inputs[d.input_count++] = in;
      else
        material_input_free(a, in);
    }
  }
  if (row_authored(row, "replace")) replace_list(row, d);
}

void material_input_loader(ID32 type, const vn::Array<ID32>& ids) {
  Renderer* r = current();
  if (!r) return;
  vn::Allocator* a = r->_allocator;
  bk::BlockStruct block = assets::get_block(type);
  for (ID32 asset : ids) {
    AssetView row(block, bk::valid_block(block) ? bk::get_instance(block, asset) : 0);
    ID32 library = row_id(row, core::id32("library"), 0);
    ID32 input_type = row_id(row, core::id32("input_type"), 0);
    ID32 input = row_id(row, core::id32("input"), 0);
    if (!row.valid || !library || !input_type || !input) {
      spdlog::error("vorn / render / material_input / loading `{}` missing required fields (input_type/library/input)\n",
                    text_of(asset));
      continue;
    }
    vn::Array<MaterialInput> inputs(a, 8);
    ID32 k = core::id32("inputs");
    i32 n = row_count(row, k);
    spdlog::debug("vorn / render / block / ASSETVIEW `{}` inputs `{}`\n", text_of(asset), n);
    for (i32 i = 0; i < n && inputs.count < kMaterialInputs; ++i) {
      AssetView e = row.object(k, (u32)i);
      ID32 kind = row_id(e, core::id32("kind"), core::id32("unknown"));
      MaterialInputType t = material_input_type_from_name(kind);
      if (t == MaterialInputType::invalid) {
        spdlog::warn("vorn / render / material_input / loading `{}` input `{}` has invalid type `{}`\n", text_of(asset),
                     text_of(row_id(e, core::id32("name"), 0)), text_of(kind));
        continue;
      }
      MaterialInput in;
      read_input_elements(a, e, in, t);
      if (!in.name || !in.values) {
        material_input_free(a, in);
        continue;
      }
      if (t == MaterialInputType::image) {
        const u32* w = (const u32*)(const void*)in.values;
        spdlog::debug("vorn / render / block / `{}` input `{}` image `{}` sampler `{}`\n", text_of(asset),
                      text_of(in.name), w[0], w[1]);
      }
      vn::array::push(inputs, in);
    }
    if (!internal::material_input_block_store(r, asset, library, input_type, input, inputs)) continue;
    assets::set_handle(type, asset, get_material_input_block(asset));
  }
}

void basis_check_tag_blocks(Renderer* render, ID32 basis) {
  if (!render) return;
  MaterialBasis handle = vn::hash::get(render->_basis_names, basis, 0u);
  if (!parray<BasisData*>::valid(render->_bases, handle)) return;
  BasisData* base = render->_bases[handle];
  for (const backend::ReplacePair& p : base->replace) {
    MaterialBasis rh = vn::hash::get(render->_basis_names, p.basis, 0u);
    if (!parray<BasisData*>::valid(render->_bases, rh) || rh == handle) continue;
    BasisData* repl = render->_bases[rh];
    for (const BasisBinding& b : repl->bindings) {
      if (b.shared) continue;
      bool found = false;
      for (const BasisBinding& own : base->bindings) found = found || own.block_type == b.block_type;
      if (!found)
        spdlog::error(
            "vorn / render / basis / `{}` tag `{}` declares block `{}` which `{}` does not. A material has no buffer "
            "for it, so the pass reads the block defaults rather than the material. An override may only declare "
            "blocks its parent declares\n",
            text_of(p.basis), text_of(p.tag), text_of(b.block_type), text_of(basis));
    }
  }
}

void basis_loader(ID32 type, const vn::Array<ID32>& ids) {
  Renderer* r = current();
  if (!r) return;
  vn::Allocator* a = r->_allocator;
  bk::BlockStruct block = assets::get_block(type);
  for (ID32 asset : ids) {
    RowClock::time_point t0 = RowClock::now();
    AssetView row(block, bk::valid_block(block) ? bk::get_instance(block, asset) : 0);
    // Requirements: an unknown capability or one the device lacks skips the whole asset.
    bool skip = false;
    ID32 k = core::id32("requires");
    for (i32 i = 0, n = row_count(row, k); i < n && !skip; ++i) {
      ID32 cap = row_id_value(row_value(row, k, i));
      if (!cap) continue;
      if (!is_capability(cap)) {
        spdlog::error("vorn / render / basis / `{}` requires `{}`, which is not a capability. see `RenderCapability`\n",
                      text_of(asset), text_of(cap));
        skip = true;
      } else if (!r->device->supports(cap)) {
        spdlog::info("vorn / render / basis / `{}` absent, requires `{}` which this device does not support\n",
                     text_of(asset), text_of(cap));
        skip = true;
      }
    }
    if (skip) continue;

    auto* base = VN_NEW_TAG(a, "basis_loader", backend::RenderStateDesc);
    read_basis_row(a, row, asset, *base);
    vn::Array<backend::RenderStateDesc*> overrides(a, 8), alts(a, 8);
    for (i32 i = 0, n = row_count(row, kBasisKeyOverrides); i < n && base->replace_count < backend::kBasisReplaces; ++i) {
      AssetView o = row.object(kBasisKeyOverrides, (u32)i);
      ID32 tag = row_id(o, core::id32("tag"), 0);
      if (!tag) continue;
      ID32 derived = derived_name(asset, tag, "override", "tag");
      auto* d = VN_NEW_TAG(a, "basis_loader", backend::RenderStateDesc, *base);
      copy_inputs(a, *d);
      d->replace_count = 0;
      d->id = derived;
      basis_apply_override(a, o, *d);
      bool found = false;
      for (u32 j = 0; j < base->replace_count && !found; ++j)
        if (base->replace[j].tag == tag) {
          base->replace[j].basis = derived;
          found = true;
        }
      if (!found) base->replace[base->replace_count++] = {tag, derived};
      spdlog::debug("vorn / render / basis / override `{}` -> derived `{}` inputs {} blocks {}\n", text_of(tag),
                    text_of(derived), d->input_count, d->block_count);
      vn::array::push(overrides, d);
    }
    for (i32 i = 0, n = row_count(row, kBasisKeyAlts); i < n && base->alt_count < backend::kBasisAlts; ++i) {
      AssetView o = row.object(kBasisKeyAlts, (u32)i);
      ID32 alt = row_id(o, core::id32("name"), 0);
      if (!alt) continue;
      ID32 derived = derived_name(asset, alt, "alt", "alt");
      auto* d = VN_NEW_TAG(a, "basis_loader", backend::RenderStateDesc, *base);
      copy_inputs(a, *d);
      d->replace_count = 0;
      d->alt_count = 0;
      d->id = derived;
      d->origin = asset;
      basis_apply_override(a, o, *d);
      base->replace[backend::kBasisReplaces + base->alt_count++] = {alt, derived};
      spdlog::debug("vorn / render / basis / alt `{}` -> derived `{}` inputs {} blocks {}\n", text_of(alt),
                    text_of(derived), d->input_count, d->block_count);
      vn::array::push(alts, d);
    }
    bool async = row_bool(row, core::id32("async"), false);
    RowClock::time_point t1 = RowClock::now();
    define_basis(asset, *base, async);
    f64 define_ms = row_ms(t1);
    for (backend::RenderStateDesc* d : alts) {
      define_basis(d->id, *d, async);
      spdlog::info("vorn / render / basis /   `{}` -> alt `{}`\n", text_of(asset), text_of(d->id));
    }
    f64 overrides_ms = 0;
    for (backend::RenderStateDesc* d : overrides) {
      RowClock::time_point t2 = RowClock::now();
      define_basis(d->id, *d, async);
      f64 ms = row_ms(t2);
      overrides_ms += ms;
      spdlog::info("vorn / render / basis /   `{}` -> `{}` {} passes {} blocks took {:.3f}ms\n", text_of(d->id),
                   text_of(asset), d->pass_usage_count, d->block_count, ms);
    }
    basis_check_tag_blocks(r, asset);
    spdlog::info(
        "vorn / render / basis / loaded basis `{}` took {:.3f}ms, define {:.3f}ms, {} overrides {:.3f}ms, {} passes {} "
        "blocks {} inputs\n",
        text_of(asset), row_ms(t0), define_ms, overrides.count, overrides_ms, base->pass_usage_count,
        base->block_count, base->input_count);
    for (backend::RenderStateDesc* d : alts) {
      basis_desc_free_inputs(a, *d);
      VN_DELETE(a, d);
    }
    for (backend::RenderStateDesc* d : overrides) {
      basis_desc_free_inputs(a, *d);
      VN_DELETE(a, d);
    }
    basis_desc_free_inputs(a, *base);
    VN_DELETE(a, base);
  }
}


// ---------------------------------------------------------------------------
// Material assets

void material_loader(ID32 type, const vn::Array<ID32>& ids) {
  Renderer* r = current();
  if (!r) return;
  vn::Allocator* a = r->_allocator;
  bk::BlockStruct block = assets::get_block(type);
  bk::BlockStruct basis_block = assets::get_block(kBasisAssetType);
  const ID32 kInputs = core::id32("inputs");
  for (ID32 asset : ids) {
    bool reload = assets::is_loaded(type, asset);
    AssetView row(block, bk::valid_block(block) ? bk::get_instance(block, asset) : 0);
    ID32 basis = row_id(row, core::id32("basis"), 0);
    ID32 alt = row_id(row, core::id32("alt"), 0);
    if (!row.valid || !basis || !get_basis(basis)) {
      spdlog::error("vorn / render / material / failed to load material `{}` from basis `{}`, the basis is not found!\n",
                    text_of(asset), text_of(basis));
      continue;
    }
    spdlog::debug("vorn / render / material / loading material `{}` from basis `{}`\n", text_of(asset), text_of(basis));
    Material made = 0;
    material::create(made, basis, alt);
    if (!made) continue;
    spdlog::debug("vorn / render / material / created material `{}` `{}` from basis `{}`\n", made, text_of(asset),
                  text_of(basis));
    if (reload) {
      spdlog::debug("vorn / render / material / reloading `{}` from basis `{}`\n", text_of(asset), text_of(basis));
      material::dump_inputs("basis", made);
    }
    // A reference the row does not author is 511, whatever the row type's default.
    u32 back = row_authored(row, "stencil_back") ? row_word(row, kMaterialKeyStencilBack, 511) : 511;
    u32 front = row_authored(row, "stencil_front") ? row_word(row, kMaterialKeyStencilFront, 511) : 511;
    material::set_stencil_references(made, back, front);
    material::set_source_id(made, asset);

    AssetView basis_row(basis_block, bk::valid_block(basis_block) ? bk::get_instance(basis_block, basis) : 0);
    for (i32 i = 0, n = row_count(row, kInputs); i < n; ++i) {
      AssetView own = row.object(kInputs, (u32)i);
      ID32 name = row_id(own, core::id32("name"), 0);
      if (!name) continue;
      MaterialInput* in = material::find_input(made, name);
      if (!in) {
        spdlog::warn(
            "vorn / render / material / loading material `{}` (basis `{}`) trying to set input `{}` that doesn't exist?\n",
            text_of(asset), text_of(basis), text_of(name));
        continue;
      }
      AssetView declared;
      for (i32 j = 0, m = row_count(basis_row, kInputs); j < m && !declared.valid; ++j) {
        AssetView o = basis_row.object(kInputs, (u32)j);
        if (row_id(o, core::id32("name"), 0) == name) declared = o;
      }
      MaterialInput parsed;
      read_input_elements(a, declared.valid ? declared : own, parsed, in->type, &own);
      // The parse must fit the material's input exactly: its values are copied whole.
      if (parsed.name && parsed.values && parsed.type == in->type &&
          material_input_elements(parsed) == material_input_elements(*in)) {
        spdlog::debug("vorn / render / material /  - setting input `{}` type `{}` elements `{}` element size `{}`\n",
                      text_of(name), (u32)parsed.type, material_input_elements(parsed), parsed.element_size);
        if (parsed.type == MaterialInputType::image)
          spdlog::debug("vorn / render / material / `{}` input `{}` image `{}`\n", text_of(asset), text_of(name),
                        *(const u32*)(const void*)parsed.values);
        material_input_write(*in, parsed.values);
      } else {
        spdlog::warn("vorn / render / material_input / loading `{}` input `{}` has invalid properties\n", text_of(asset),
                     text_of(name));
      }
      material_input_free(a, parsed);
    }

    if (reload) {
      material::dump_inputs("asset", made);
      Material old = assets::get_handle(type, asset);
      if (old != made && material::valid(old)) {
        MaterialData* was = material::data(old);
        for (ID32 name : was->overridden) {
          MaterialInput* from = material::find_input(old, name);
          MaterialInput* to = material::find_input(made, name);
          if (!from || !to || from->element_size != to->element_size || from->count != to->count) continue;
          material_input_write(*to, from->values);
          material::mark_overridden(made, name);
        }
        material::dump_inputs("runtime", made);
        material::swap_records(old, made);
        // The replaced record now sits behind `made`; it is freed once the device is idle.
        material::destroy(made);
      }
    } else {
      assets::set_handle(type, asset, made);
    }
    spdlog::debug("vorn / render / material / done loading material `{}` `{}` from basis `{}`\n", made, text_of(asset),
                  text_of(basis));
  }
}

MaterialBasis load_basis_file(ID32 name, const u8* bytes, u64 length) {
  Renderer* r = current();
  if (!r) return 0;
  vn::Allocator* a = r->_allocator;
  auto* file = VN_NEW_TAG(a, "load_basis_file", BasisFile);
  std::string error;
  MaterialBasis out = 0;
  if (!read_basis_file(a, name, bytes, length, *file, error)) {
    spdlog::error("vorn / render / basis / file `{}` refused: {}\n", text_of(name), error);
  } else {
    backend::RenderStateDesc& d = file->desc;
    for (u32 i = 0; i < d.input_count; ++i)
      if (d.inputs[i].type == MaterialInputType::image && d.inputs[i].values) {
        internal::resolve_file_images(d.inputs[i]);
        spdlog::debug("vorn / render / basis / `{}` input `{}` sampler `{}`\n", text_of(name), text_of(d.inputs[i].name),
                      ((const u32*)(const void*)d.inputs[i].values)[1]);
      }
    spdlog::debug("vorn / render / basis / `{}` block_count `{}`\n", text_of(name), d.block_count);
    for (u32 i = 0; i < d.block_count; ++i) {
      d.blocks[i] = get_material_input_block(file->block_names[i]);
      spdlog::debug("vorn / render / basis /   block `{}` -> live `{}`\n", text_of(file->block_names[i]), d.blocks[i]);
    }
    out = define_basis_from(name, d);
  }
  basis_file_free(a, *file);
  VN_DELETE(a, file);
  return out;
}

}  // namespace vorn::render
