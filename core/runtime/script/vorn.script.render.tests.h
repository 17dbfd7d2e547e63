#pragma once

// Fixtures of the render binding suites: a test module of the shared readers, and a VM holding
// "vorn: blocks" and "vorn: render" from the engine's module files over a renderer on the
// recording device (optionally with the geometry fixture's bases and materials).

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/assets/images/vorn.image.cubemapfilter.h"

#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.geometry.testing.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/script/vorn.script.io.tests.h"
#include "core/runtime/script/vorn.script.render.h"
#include "core/runtime/blocks/vorn.blocks.tests.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace vorn::script::render::testing {

namespace vr = vorn::render;
namespace sr = vorn::script::render;
using vorn::test::LogCapture;

// --- readers through a test module ---------------------------------------------------------------

inline void readers_mat4(WrenVM* vm) {
  vr::float4x4 m;
  if (sr::read_mat4(vm, 1, &m)) sr::write_float_list(vm, &m.m[0][0], 16);
}
inline void readers_material(WrenVM* vm) {
  u32 h = 0;
  if (sr::read_optional_tagged(vm, 1, vorn::core::Tag::mat, "invalid material (null)", "invalid material", &h))
    wrenSetSlotDouble(vm, 0, h);
}
inline void readers_geometry(WrenVM* vm) {
  u32 h = 0;
  if (sr::read_tagged(vm, 1, vorn::core::Tag::geo, "invalid geometry", &h)) wrenSetSlotDouble(vm, 0, h);
}
inline void readers_transform(WrenVM* vm) {
  vr::float4x4 m;
  if (sr::read_transform(vm, 1, 2, 3, &m)) sr::write_float_list(vm, &m.m[0][0], 16);
}
// instanced(kind, count, value): the packed words as numbers.
inline void readers_instanced(WrenVM* vm) {
  vr::instancing::SchemaField field;
  field.kind = (vr::instancing::FieldKind)(int)wrenGetSlotDouble(vm, 1);
  field.count = (i32)wrenGetSlotDouble(vm, 2);
  u8 bytes[1024];
  if (!sr::read_instanced_value(vm, 3, field, bytes)) return;
  u32 n = sr::packed_size(field) / 4;
  wrenEnsureSlots(vm, 5);
  wrenSetSlotNewList(vm, 0);
  for (u32 i = 0; i < n; ++i) {
    u32 w;
    memcpy(&w, bytes + 4 * i, 4);
    bool is_float = field.kind <= vr::instancing::FieldKind::mat4;
    float f;
    memcpy(&f, &w, 4);
    wrenSetSlotDouble(vm, 4, is_float ? (double)f : (double)w);
    wrenInsertInList(vm, 0, -1, 4);
  }
}

inline const vorn::script::CoreBinding kReaders[] = {
    {"test: render readers", "Readers", "mat4(_)", readers_mat4},
    {"test: render readers", "Readers", "material(_)", readers_material},
    {"test: render readers", "Readers", "geometry(_)", readers_geometry},
    {"test: render readers", "Readers", "transform(_,_,_)", readers_transform},
    {"test: render readers", "Readers", "instanced(_,_,_)", readers_instanced},
};
inline constexpr const char* kReadersModule =
    "class Readers {\n"
    "  foreign static mat4(x)\n  foreign static material(x)\n  foreign static geometry(x)\n"
    "  foreign static transform(p, r, s)\n  foreign static instanced(kind, count, value)\n}\n";

inline constexpr const char* kImports =
    "import \"vorn: render\" for Render, Image, ImageDesc, RenderLayerDesc, LayerUpdateDesc, PassLayerDesc, "
    "RenderCapability, RayHit, Geometry, Material, MaterialInputBlock, MaterialBasisDesc, Instances, InputBuffer, "
    "PrimitiveType, BufferUsage, MaterialInputType, MaterialQueryInput, MaterialQuery\n"
    "import \"vorn: bytes\" for Floats, Bytes, Uint16, Uint32\n"
    "import \"vorn: blocks\" for Block\n"
    "import \"test: render readers\" for Readers\n";

// The blocks store, a renderer on the recording device and a VM holding "vorn: blocks" and
// "vorn: render" compiled from the engine's module files.
struct RenderScript {
  vorn::test::blocks_fixture::Scope blocks;
  std::optional<vr::test::GeoFixture> geo;  // with materials to make geometries of
  std::optional<vr::test::RecordingRenderer> own;
  vr::test::RecordingRenderer& renderer;
  vorn::script::io::testing::ScriptVM script;
  bool module_ok = false;
  int cases = 0;
  std::string imports = kImports;  // the import lines every eval starts with
  explicit RenderScript(bool with_geometry = false) : renderer(with_geometry ? geo.emplace().f : own.emplace()) {
    vorn::script::add_core_bindings(kReaders, sizeof(kReaders) / sizeof(kReaders[0]));
    std::string block_source = vorn::test::blocks_fixture::read_source("modules/vorn/assets/blocks.wren");
    std::string render_source = vorn::test::blocks_fixture::read_source("modules/vorn/assets/render.wren");
    module_ok = !render_source.empty() && script.interpret("vorn: blocks", block_source) &&
                script.interpret("vorn: render", render_source) && script.interpret("test: render readers", kReadersModule);
  }
  ~RenderScript() { vorn::script::release_script_functions(script.vm); }
  // The text of the last line's value after the lines before it ran in a fiber.
  std::string eval(const std::string& lines) {
    std::string module = "render_case_" + std::to_string(cases++);
    if (!script.interpret(module, imports + vorn::script::io::testing::eval_source(lines))) return "<compile error>";
    return script.text_of(module, "R");
  }
  // A number the last line gives.
  double number(const std::string& lines) {
    std::string text = eval(lines);
    return strtod(text.c_str(), nullptr);
  }
};

struct Case {
  std::string lines;
  std::string expect;
};

inline void check_cases(const char* suite, RenderScript& t, const std::string& setup, const Case* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    std::string got = t.eval(setup + cases[i].lines);
    VORN_CHECK(suite, cases[i].lines + " -> " + cases[i].expect + " (got " + got + ")",
               got == cases[i].expect);
  }
}

inline std::string tagged(u32 handle, vorn::core::Tag tag) { return std::to_string((u64)vorn::core::tag(handle, tag)); }

// The whole numbers of a printed list such as "[12, 7, 3]", in order.
inline std::vector<u64> list_numbers(const std::string& text) {
  std::vector<u64> out;
  for (const char* c = text.c_str(); *c; ++c)
    if (*c == '[' || *c == ' ') out.push_back(strtoull(c + 1, nullptr, 10));
  return out;
}

// One colour for each face of the cube checks, each face its own.
inline constexpr float kCubeFaceColors[6][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {0, 1, 1}, {1, 0.5f, 0.25f}};

// Whether `got`, the 27 comma-joined coefficients a script read from a cube of `n` x `n` faces
// filled with `colors` (alpha 1), is what sh_project gives for those faces.
inline bool sh_matches_faces(const std::string& got, const float (&colors)[6][3], u32 n) {
  std::vector<double> sh;
  for (size_t at = 0; at < got.size();) {
    size_t comma = got.find(',', at);
    sh.push_back(strtod(got.substr(at, comma - at).c_str(), nullptr));
    at = comma == std::string::npos ? got.size() : comma + 1;
  }
  const u32 texels = n * n;
  std::vector<float> faces(6 * texels * 4);
  u32 offsets[6];
  for (u32 f = 0; f < 6; ++f) {
    offsets[f] = f * texels * 16;
    for (u32 p = 0; p < texels; ++p) {
      for (int c = 0; c < 3; ++c) faces[(size_t)(f * texels + p) * 4 + c] = colors[f][c];
      faces[(size_t)(f * texels + p) * 4 + 3] = 1.0f;
    }
  }
  vorn::image::ShCoefficients expected{};
  vorn::image::sh_project(expected, (const u8*)faces.data(), n, offsets, vn::default_allocator());
  bool close = sh.size() == 27;
  for (size_t i = 0; close && i < 27; ++i) close = std::fabs(sh[i] - expected.c[i / 3][i % 3]) <= 1e-4;
  return close;
}

// Lines of a test game's `ready`: a path `_path` of one layer "main" clearing "target", a view
// `_view` of the whole screen and an empty set `_set`.
inline constexpr const char* kGameScreen = R"GAME(    _path = Render.create_path()
    var layer = RenderLayerDesc.new("main")
    layer.color(0, "target")
    layer.clear(0, 0, 0, 0, 1)
    Render.path_add_render_layer(_path, "main", layer)
    var identity = Floats.new(16)
    identity.set([1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1])
    _view = Render.create_render_view("screen", [0, 0, 1, 1], identity, identity, 0.1, 100, null)
    _set = Render.create_set()
)GAME";

}  // namespace vorn::script::render::testing
