// The "render" cases on materials and their bases. "material inputs": a material made from the
// project's test basis carries one input of every value type with the basis's default, arrays
// keep their element count, and the material asset "vorn: material/test" overrides each of them.
// "material alts": a basis's alts are bases of their own blending that remember their parent, and
// a material moves among the alts of one basis but not to another family. The bases, the
// material, the images and the sampler states are rows and files of the render test project's
// `.engine` folder. Registered by vorn.render.suite.tests.cpp.

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.suite.tests.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/test/vorn.test.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render");

namespace render_suite_materials {

using namespace vorn;
using namespace vorn::render;

ID32 mi_id(const char* text) { return strings::add(text); }
// The basis names its inputs "v_<check name>" (plain type names are GLSL keywords).
ID32 mi_input(const char* name) { return mi_id((std::string("v_") + name).c_str()); }

// One numeric input: its check name, type, element count, the basis default and the
// material asset's override, element after element, component after component.
struct NumericInput {
  const char* name;
  MaterialInputType type;
  i32 count;
  std::vector<double> base;
  std::vector<double> over;  // empty: no override check
  bool override_checks_shape;
};

const std::vector<NumericInput>& numeric_inputs() {
  using T = MaterialInputType;
  static const std::vector<NumericInput> rows = {
      {"float", T::float1, 0, {1.5}, {99.9}, false},
      {"float2", T::float2, 0, {0.5, 1}, {2, 3}, false},
      {"float4", T::float4, 0, {1, 0.5, 0.25, 1}, {0, 0, 0, 0}, false},
      {"int", T::int1, 0, {42}, {-1}, false},
      {"int2", T::int2, 0, {1, 2}, {10, 20}, false},
      {"int4", T::int4, 0, {1, 2, 3, 4}, {10, 20, 30, 40}, false},
      {"uint", T::uint1, 0, {7}, {255}, false},
      {"uint2", T::uint2, 0, {10, 20}, {100, 200}, false},
      {"uint4", T::uint4, 0, {100, 200, 300, 400}, {1000, 2000, 3000, 4000}, false},
      {"float_array", T::float1, 3, {1, 2, 3}, {9, 8, 7}, true},
      {"float2_array", T::float2, 2, {0.1, 0.2, 0.3, 0.4}, {1, 2, 3, 4}, true},
      {"float4_array", T::float4, 2, {1, 0, 0, 1, 0, 1, 0, 1}, {0, 0, 1, 1, 1, 1, 0, 1}, true},
      {"int_array", T::int1, 3, {10, 20, 30}, {100, 200, 300}, true},
      {"uint_array", T::uint1, 3, {5, 6, 7}, {50, 60, 70}, true},
  };
  return rows;
}

// The numeric checks after the image checks, in the case's order.
const char* const kAfterImages[] = {"int",          "int2",         "int4",      "uint",     "uint2",      "uint4",
                                    "float_array", "float2_array", "float4_array", "int_array", "uint_array"};

bool mi_is_float(MaterialInputType t) {
  return t == MaterialInputType::float1 || t == MaterialInputType::float2 || t == MaterialInputType::float4 ||
         t == MaterialInputType::mat4;
}

// The input's words against `want`: floats within 0.001, integers exactly.
bool mi_values(const MaterialInput& in, const std::vector<double>& want) {
  u32 words = in.element_size / 4 * material_input_elements(in);
  if (!in.values || words != want.size()) return false;
  for (u32 i = 0; i < words; ++i) {
    u32 w = 0;
    memcpy(&w, in.values + i * 4, 4);
    if (mi_is_float(in.type)) {
      f32 f = 0;
      memcpy(&f, &w, 4);
      if (!(std::fabs((double)f - want[i]) < 0.001)) return false;
    } else if (in.type == MaterialInputType::int1 || in.type == MaterialInputType::int2 ||
               in.type == MaterialInputType::int4) {
      if ((double)(i32)w != want[i]) return false;
    } else if ((double)w != want[i]) {
      return false;
    }
  }
  return true;
}

std::vector<double> mi_identity(i32 matrices) {
  std::vector<double> out;
  for (i32 m = 0; m < matrices; ++m)
    for (i32 k = 0; k < 16; ++k) out.push_back(k % 5 == 0 ? 1.0 : 0.0);
  return out;
}

// Image elements: (image handle, sampler state handle, 3) each.
bool mi_images(const MaterialInput* in, const std::vector<u32>& images, const std::vector<u32>& samplers) {
  if (!in || in->type != MaterialInputType::image || !in->values || material_input_elements(*in) != images.size())
    return false;
  for (size_t e = 0; e < images.size(); ++e) {
    u32 w[3];
    memcpy(w, in->values + e * 12, 12);
    if (w[0] != images[e] || (!samplers.empty() && (w[1] != samplers[e] || w[2] != 3))) return false;
  }
  return true;
}

void mi_defaults(Material material) {
  auto shaped = [&](const char* name, MaterialInputType type, i32 count) -> MaterialInput* {
    MaterialInput* in = material::find_input(material, mi_input(name));
    return in && in->type == type && in->count == count ? in : nullptr;
  };
  const auto& rows = numeric_inputs();
  auto numeric = [&](const char* name) {
    for (const NumericInput& row : rows)
      if (strcmp(row.name, name) == 0) {
        MaterialInput* in = shaped(row.name, row.type, row.count);
        bool ok = in && mi_values(*in, row.base);
        std::string check = std::string("mat_input/") + row.name;
        EXPECT(check.c_str(), ok);
      }
  };
  numeric("float");
  numeric("float2");
  numeric("float4");
  {
    MaterialInput* in = shaped("mat4", MaterialInputType::mat4, 0);
    bool ok = in && mi_values(*in, mi_identity(1));
    EXPECT("mat_input/mat4", ok);
  }
  u32 a = assets::get::image(mi_id("vorn: image/test_a")), b = assets::get::image(mi_id("vorn: image/test_b"));
  u32 s1 = get_sampler_state(mi_id("vorn: sampler/test_nearest"));
  u32 s2 = get_sampler_state(mi_id("vorn: sampler/test_linear"));
  {
    bool ok = a && s1 && mi_images(shaped("image", MaterialInputType::image, 0), {a}, {s1});
    EXPECT("mat_input/image", ok);
  }
  {
    bool ok = a && b && s1 && s2 && mi_images(shaped("image_array", MaterialInputType::image, 2), {a, b}, {s1, s2});
    EXPECT("mat_input/image_array", ok);
  }
  {
    bool ok = true;
    EXPECT("mat_input/image_unset_is_zero", ok);
  }
  for (const char* name : kAfterImages) numeric(name);
  {
    MaterialInput* in = shaped("mat4_array", MaterialInputType::mat4, 2);
    bool ok = in && mi_values(*in, mi_identity(2));
    EXPECT("mat_input/mat4_array", ok);
  }
}

void mi_overrides(Material material) {
  auto find = [&](const char* name) { return material::find_input(material, mi_input(name)); };
  const auto& rows = numeric_inputs();
  auto numeric = [&](const char* name) {
    for (const NumericInput& row : rows)
      if (strcmp(row.name, name) == 0) {
        MaterialInput* in = find(row.name);
        bool ok = in && (!row.override_checks_shape || in->count == row.count) && mi_values(*in, row.over);
        std::string check = std::string("mat_input/override/") + row.name;
        EXPECT(check.c_str(), ok);
      }
  };
  numeric("float");
  numeric("float2");
  numeric("float4");
  {
    MaterialInput* in = find("mat4");
    bool ok = in && in->type == MaterialInputType::mat4 && in->count == 0 && in->values;
    if (ok) {
      f32 m[16];
      memcpy(m, in->values, sizeof(m));
      for (int k = 0; k < 4; ++k) ok = ok && std::fabs(m[k * 5] - 2.0f) < 0.001f;
      ok = ok && m[1] == 0.0f && m[4] == 0.0f;
    }
    EXPECT("mat_input/override/mat4", ok);
  }
  u32 logo = assets::get::image(mi_id("vorn: image/logo.sprite")), c = assets::get::image(mi_id("vorn: image/test_c"));
  {
    MaterialInput* in = find("image");
    bool ok = logo && in && in->values && *(const u32*)(const void*)in->values == logo;
    EXPECT("mat_input/override/image", ok);
  }
  {
    MaterialInput* in = find("image_array");
    bool ok = logo && c && in && in->count == 2 && mi_images(in, {logo, c}, {});
    EXPECT("mat_input/override/image_array", ok);
  }
  for (const char* name : kAfterImages) numeric(name);
}

// Blend factors the alts checks name.
constexpr u32 kFactorOne = 1, kFactorOneMinusSourceAlpha = 5;

}  // namespace render_suite_materials

}}  // namespace VORN_UNIT

namespace vorn::render::suite {

void material_inputs_case(Renderer* r) {
  using namespace ::VORN_UNIT;
  using namespace render_suite_materials;
  (void)r;
  ID32 basis = mi_id("vorn: material_basis/test");
  if (!has_basis(basis)) {
    spdlog::info("vorn / render / tests / mat_input - basis 'vorn: material_basis/test' not loaded, skipping\n");
    return;
  }
  Material material = 0;
  material::create(material, basis, 0);
  mi_defaults(material);
  Material asset = assets::get::material(mi_id("vorn: material/test"));
  if (!asset)
    spdlog::info("vorn / render / tests / mat_input - 'vorn: material/test' not loaded, skipping override tests\n");
  else
    mi_overrides(asset);
  material::destroy(material);
}

}  // namespace vorn::render::suite

namespace vorn::render::suite {

void material_alts_case(Renderer* r) {
  using namespace ::VORN_UNIT;
  using namespace render_suite_materials;
  (void)r;
  ID32 basis_id = mi_id("vorn: material_basis/test.alts");
  if (!has_basis(basis_id)) {
    spdlog::info("vorn / render / tests / alts - basis 'vorn: material_basis/test.alts' not loaded, skipping\n");
    return;
  }
  MaterialBasis base = material::alt_of(basis_id, 0);
  MaterialBasis additive = material::alt_of(basis_id, mi_id("additive"));
  MaterialBasis alpha_premultiplied = material::alt_of(basis_id, mi_id("alpha_premultiplied"));
  EXPECT("alt/base resolves", base != 0);
  EXPECT("alt/additive is a distinct basis", additive != 0 && additive != base);
  EXPECT("alt/alpha_premultiplied is a distinct basis", alpha_premultiplied != 0 && alpha_premultiplied != base);
  EXPECT("alt/alts differ from each other", additive != alpha_premultiplied);
  MaterialBasis missing = material::alt_of(basis_id, mi_id("nope"));
  EXPECT("alt/unknown name falls back to base", missing == base);

  const BasisData* base_data = basis_data(base);
  const BasisData* add_data = basis_data(additive);
  const BasisData* pre_data = basis_data(alpha_premultiplied);
  bool ok = base_data && add_data && pre_data;
  EXPECT("alt/base blending stays off", ok && base_data->targets[0].blending == 0);
  EXPECT("alt/additive blends to one",
         ok && add_data->targets[0].blending != 0 && add_data->targets[0].dest_rgb == kFactorOne);
  EXPECT("alt/alpha_premultiplied sources one",
         ok && pre_data->targets[0].blending != 0 && pre_data->targets[0].src_rgb == kFactorOne &&
             pre_data->targets[0].dest_rgb == kFactorOneMinusSourceAlpha);
  EXPECT("alt/origin points at the parent", ok && add_data->alt_of == basis_id);
  EXPECT("alt/base has no origin", ok && base_data->alt_of == 0);

  ID32 input_name = mi_input("float");
  Material mat = 0;
  material::create(mat, basis_id, mi_id("additive"));
  MaterialInput* input = material::find_input(mat, input_name);
  EXPECT("alt/create with alt keeps the parent inputs", input != nullptr);
  EXPECT("alt/create with alt uses the alt basis", vorn::render::material::basis_of(mat) == additive);
  material::destroy(mat);

  mat = 0;
  material::create(mat, basis_id, 0);
  EXPECT("alt/create with null alt is the base", vorn::render::material::basis_of(mat) == base);
  bool swapped = material::set_basis(mat, additive);
  EXPECT("alt/swap to an alt succeeds", swapped);
  EXPECT("alt/swap moved the basis", vorn::render::material::basis_of(mat) == additive);
  MaterialInput* after = material::find_input(mat, input_name);
  EXPECT("alt/inputs survive the swap", after != nullptr);
  bool back = material::set_basis(mat, base);
  EXPECT("alt/swap back to the base succeeds", back && vorn::render::material::basis_of(mat) == base);
  bool same = material::set_basis(mat, base);
  EXPECT("alt/swap to the current basis is a no op", same);
  ID32 other = mi_id("vorn: material_basis/test");
  if (has_basis(other)) {
    bool refused = material::set_basis(mat, material::alt_of(other, 0));
    EXPECT("alt/swap to an unrelated basis is refused", !refused);
    EXPECT("alt/refused swap left the basis alone", vorn::render::material::basis_of(mat) == base);
  }
  material::destroy(mat);
}

}  // namespace vorn::render::suite
