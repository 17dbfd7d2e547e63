#pragma once

// Fixtures shared by the material-input and basis suites: a shader library written by the
// library writer (blocks with "#default" metas, a vertex function, a fragment function with an
// ".instanced" variant and a compute function), a "VORNMATb" byte builder, and a vertex format.

#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "shader_compiler/driver/emslc.library.testing.h"

namespace vorn::render::test {

inline const char* kBasisLibName = "test: shader/basis";
inline const ID32 kBasisLib = core::id32("test: shader/basis");
inline const ID32 kBasisFormat = core::id32("test: vertex/pos_uv");

// Surface: three uniforms with defaults (one that does not fit) and an image. Extra repeats
// "tint". Lighting is view rate. Shared is the block a "VORNMATb" file backs.
constexpr const char* kBasisModule =
    "#material input Surface { #default=[1, 0.5, 0.25, 1] float4 tint, #default=0.5 float rough, "
    "#default=oops float4 bad, image2D albedo }\n"
    "#material input Extra { float4 tint, #default=[3, 4] int2 gain }\n"
    "#view input Lighting { float4 sun }\n"
    "#material input Shared { #default=2 float4 wind, float strength }\n"
    "#draw input Draw { float4 color }\n"
    "#global input Frame { float time }\n"
    "#material input Out { float4 value }\n";

inline emslc::FunctionInput basis_input(const char* name, const char* type, int binding,
                                        std::vector<std::pair<const char*, const char*>> uniforms,
                                        std::vector<std::pair<const char*, const char*>> images = {}, int is_buffer = 1) {
  emslc::FunctionInput in;
  in.name = name;
  in.type = type;
  in.binding = binding;
  in.is_buffer = is_buffer;
  for (auto& [n, t] : uniforms) in.resources[emslc::ResourceKind::Uniform].push_back({n, t, name, name, n, 0, 0, 0, -1});
  for (auto& [n, t] : images)
    in.resources[emslc::ResourceKind::ImageAndSampler].push_back({n, t, name, name, n, 1, 0, 0, -1});
  return in;
}

inline emslc::FunctionInput surface_input() {
  return basis_input("surface", "Surface", 0, {{"tint", "float4"}, {"rough", "float"}, {"bad", "float4"}},
                     {{"albedo", "image2D"}});
}

// The fragment functions' inputs.
inline std::vector<emslc::FunctionInput> basis_fragment_inputs() {
  return {surface_input(), basis_input("extra", "Extra", 1, {{"tint", "float4"}, {"gain", "int2"}}),
          basis_input("frame", "Frame", 2, {{"time", "float"}}),
          basis_input("shared", "Shared", 3, {{"wind", "float4"}, {"strength", "float"}})};
}

// The library's bytes; `fragment_inputs` replaces the fragment functions' inputs when given.
inline std::vector<uint8_t> basis_library_bytes(const std::vector<emslc::FunctionInput>* fragment_inputs = nullptr) {
  std::vector<emslc::FunctionInput> vs_in = {surface_input(), basis_input("draw", "Draw", 4, {{"color", "float4"}}),
                                             basis_input("lighting", "Lighting", 5, {{"sun", "float4"}})};
  std::vector<emslc::FunctionInput> fs_in = fragment_inputs ? *fragment_inputs : basis_fragment_inputs();
  std::vector<emslc::FunctionInput> cs_in = {basis_input("frame", "Frame", 0, {{"time", "float"}}),
                                             basis_input("out", "Out", 1, {{"value", "float4"}}, {}, 2),
                                             basis_input("shared", "Shared", 2, {{"wind", "float4"}})};
  auto vs = emslc::testing::glsl_function("vs", "void main() {}", vs_in);
  auto fs = emslc::testing::glsl_function("fs", "void main() {}", fs_in);
  auto fsi = emslc::testing::glsl_function("fs.instanced", "void main() { }", fs_in);
  auto plain = emslc::testing::glsl_function("plain_fs", "void main() {}", fs_in);
  auto cs = emslc::testing::glsl_function("cs", "void main() {}", cs_in);
  emslc::NodePtr module = emslc::testing::module_of(kBasisModule);
  return emslc::write_library(*module, {emslc::TargetResult{"glsl.450", {vs, fs, fsi, plain, cs}, {}}});
}

inline void intern_basis_names() {
  if (!strings::initialized()) return;
  for (const char* s : {kBasisLibName, "test: vertex/pos_uv", "vs", "fs", "fs.instanced", "plain_fs", "cs", "glsl.450",
                        "surface", "extra", "lighting", "shared", "frame", "draw", "out", "tint", "rough", "bad",
                        "albedo", "gain", "sun", "wind", "strength", "time", "value", "Shared", "Surface", "Out"})
    strings::add(s);
}

inline bool define_library_bytes(ID32 id, const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> copy(bytes);
  return define_zede_library(id, copy.data(), (i32)copy.size());
}

// A position (float3) and uv (float2) layout in buffer 0, stride 20.
inline VertexFormat pos_uv_format() {
  VertexFormat f{};
  f.attributes[0] = {core::id32("position"), vertex_attribute_format_from_id(core::id32("float3")), 0, 0, 0};
  f.attributes[1] = {core::id32("uv"), vertex_attribute_format_from_id(core::id32("float2")), 12, 0, 0};
  f.strides[0] = 20;
  return f;
}

// Loads the library and the vertex format into the current renderer.
inline void load_basis_fixture() {
  intern_basis_names();
  define_library_bytes(kBasisLib, basis_library_bytes());
  define_vertex_format(kBasisFormat, pos_uv_format());
}

inline backend::RenderStateDesc basis_desc(const char* vs = "vs", const char* fs = "fs") {
  backend::RenderStateDesc d;
  d.vertex_format = kBasisFormat;
  d.vertex = {kBasisLib, core::hash_32(vs, strlen(vs))};
  d.fragment = {kBasisLib, core::hash_32(fs, strlen(fs))};
  return d;
}

// "VORNMATb" bytes built field by field.
struct MatBytes {
  std::vector<uint8_t> b;
  MatBytes& raw(const void* p, size_t n) {
    b.insert(b.end(), (const uint8_t*)p, (const uint8_t*)p + n);
    return *this;
  }
  MatBytes& u(uint32_t v) { return raw(&v, 4); }
  MatBytes& f(float v) { return raw(&v, 4); }
  MatBytes& text(const char* s) {
    u((uint32_t)strlen(s));
    raw(s, strlen(s));
    b.resize(b.size() + (4 - strlen(s) % 4) % 4, 0);
    return *this;
  }
  MatBytes& header(const char* type, const char* library, const char* input, int32_t count) {
    raw("VORNMATb", 8);
    return text(type).text(library).text(input).u((uint32_t)count);
  }
  MatBytes& input(const char* name, MaterialInputType type, int32_t count) {
    return u(core::hash_32(name, strlen(name))).u((uint32_t)type).u((uint32_t)count);
  }
};

// A block file for "Shared": wind (float4) and strength (float).
inline std::vector<uint8_t> shared_block_bytes(float wind_x = 7.0f, float strength = 0.25f) {
  MatBytes m;
  m.header("Shared", kBasisLibName, "shared", 2);
  m.input("wind", MaterialInputType::float4, 0).f(wind_x).f(8).f(9).f(10);
  m.input("strength", MaterialInputType::float1, 1).f(strength);
  return m.b;
}

}  // namespace vorn::render::test
