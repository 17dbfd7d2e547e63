#pragma once

// Fixtures shared by the geometry, vertex-bundle and instance suites: a shader library whose
// "Tint" block is instanced at material rate, whose "Placement" block is instanced at draw rate
// (its "world" is each instance's world matrix) and whose "Surface" block is not, the draw map
// input "InstanceMap", a vertex format with "pos" in
// slot 0 and "normal" in slot 1, and a renderer on the recording device with two bases (one
// with an instancing schema, one without) and a material of each.

#include <cstring>
#include <vector>

#include "core/runtime/render/vorn.render.basis.testing.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.material.h"

namespace vorn::render::test {

inline ID32 geo_id(const char* text) {
  return strings::initialized() ? strings::add(text) : core::hash_32(text, strlen(text));
}

inline const ID32 kGeoLib = core::id32("test: shader/geo");
inline const ID32 kGeoFormat = core::id32("test: vertex/geo");

constexpr const char* kGeoModule =
    "#instanced #material input Tint { float4 tint, float glow }\n"
    "#instanced #draw input Placement { mat4 world }\n"
    "#material input Surface { float4 base }\n"
    "#draw input InstanceMap { uint rows }\n";

inline std::vector<uint8_t> geo_library_bytes() {
  // The instanced block is a storage buffer, as an ".instanced" variant reads it.
  std::vector<emslc::FunctionInput> inst = {basis_input("tint", "Tint", 0, {{"tint", "float4"}, {"glow", "float"}}, {}, 2),
                                            basis_input("placement", "Placement", 2, {{"world", "mat4"}}, {}, 2),
                                            basis_input("surface", "Surface", 1, {{"base", "float4"}}),
                                            basis_input("instance_map", "InstanceMap", 3, {{"rows", "uint"}}, {}, 2)};
  std::vector<emslc::FunctionInput> plain = {basis_input("surface", "Surface", 0, {{"base", "float4"}})};
  auto vs = emslc::testing::glsl_function("geo_vs", "void main() {}", inst);
  auto fs = emslc::testing::glsl_function("geo_fs", "void main() {}", inst);
  auto pvs = emslc::testing::glsl_function("geo_plain_vs", "void main() {}", plain);
  auto pfs = emslc::testing::glsl_function("geo_plain_fs", "void main() {}", plain);
  emslc::NodePtr module = emslc::testing::module_of(kGeoModule);
  return emslc::write_library(*module, {emslc::TargetResult{"glsl.450", {vs, fs, pvs, pfs}, {}}});
}

// "pos" float3 in slot 0 (stride 12) and "normal" float3 in slot 1 (stride 12).
inline VertexFormat geo_format() {
  VertexFormat f{};
  f.attributes[0] = {geo_id("pos"), vertex_attribute_format_from_id(core::id32("float3")), 0, 0, 0};
  f.attributes[1] = {geo_id("normal"), vertex_attribute_format_from_id(core::id32("float3")), 0, 1, 0};
  f.strides[0] = 12;
  f.strides[1] = 12;
  return f;
}

inline float4x4 geo_identity() {
  float4x4 m{};
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
  return m;
}

inline float4x4 geo_translation(float x, float y, float z) {
  float4x4 m = geo_identity();
  m.m[3][0] = x;
  m.m[3][1] = y;
  m.m[3][2] = z;
  return m;
}

// The unit square in the plane z = 0 as two triangles of four-float vertices (96 bytes), the
// vertex buffer of the render-set and cull quads.
inline constexpr f32 kUnitQuad[24] = {0, 1, 0, 1, 0, 0, 0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 0, 0, 0, 1, 1, 0, 0, 1};

inline bool geo_same_matrix(const float4x4& a, const float4x4& b) { return memcmp(&a, &b, sizeof a) == 0; }

// A basis description over two of the fixture library's functions, gathered by `layer`.
inline backend::RenderStateDesc geo_basis_desc(ID32 format, const char* vs, const char* fs, ID32 layer) {
  backend::RenderStateDesc d;
  d.vertex_format = format;
  d.vertex = {kGeoLib, geo_id(vs)};
  d.fragment = {kGeoLib, geo_id(fs)};
  d.layers[0] = layer;
  d.layer_count = 1;
  return d;
}

struct GeoFixture {
  RecordingRenderer f{false};
  MaterialBasis inst_basis = 0, plain_basis = 0;
  Material inst = 0, plain = 0;
  ID32 layer_main = 0;

  GeoFixture() {
    intern_basis_names();
    for (const char* s : {"test: shader/geo", "test: vertex/geo", "geo_vs", "geo_fs", "geo_plain_vs", "geo_plain_fs",
                          "tint", "glow", "base", "world", "placement", "Tint", "Placement", "Surface", "InstanceMap", "instance_map", "pos", "normal", "test: basis/geo_inst",
                          "test: basis/geo_plain", "test: layer/main"})
      geo_id(s);
    std::vector<uint8_t> bytes = geo_library_bytes();
    define_zede_library(kGeoLib, bytes.data(), (i32)bytes.size());
    define_vertex_format(kGeoFormat, geo_format());
    layer_main = geo_id("test: layer/main");
    inst_basis =
        define_basis_from(geo_id("test: basis/geo_inst"), geo_basis_desc(kGeoFormat, "geo_vs", "geo_fs", layer_main));
    plain_basis = define_basis_from(geo_id("test: basis/geo_plain"),
                                    geo_basis_desc(kGeoFormat, "geo_plain_vs", "geo_plain_fs", layer_main));
    create_material_from_basis(inst, *f.r, inst_basis);
    create_material_from_basis(plain, *f.r, plain_basis);
  }

  // A device vertex buffer of `verts` float3 vertices.
  VertexBuffer vertex_buffer(int verts) {
    std::vector<float> data((size_t)verts * 3, 1.0f);
    VertexBuffer b = 0;
    f.device.create_vertex_buffer(&b, data.data(), (i32)(data.size() * sizeof(float)));
    return b;
  }
};

// A material of the fixture's plain functions whose basis reads "pos" as four floats from
// slot 0 (stride 16), the layout of the render-set quads; the caller destroys it.
inline Material pos4_material(GeoFixture& fx) {
  VertexFormat f{};
  f.attributes[0] = {geo_id("pos"), vertex_attribute_format_from_id(core::id32("float4")), 0, 0, 0};
  f.strides[0] = 16;
  const ID32 format = geo_id("test: vertex/pos4");
  define_vertex_format(format, f);
  Material m = 0;
  const backend::RenderStateDesc d = geo_basis_desc(format, "geo_plain_vs", "geo_plain_fs", fx.layer_main);
  create_material_from_basis(m, *fx.f.r, define_basis_from(geo_id("test: basis/pos4"), d));
  return m;
}

}  // namespace vorn::render::test
