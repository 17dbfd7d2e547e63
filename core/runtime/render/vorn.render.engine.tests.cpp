// "render.engine": what the engine module's own render assets give a started project: the
// vertex formats of its render setup row and which of them feed which, the fallback, mesh and
// vector bases built and ready, the fallback chosen for bases still building, and the default
// material. It needs the renderer of a project (tools/render_suite.sh runs it on the render
// test project, on the null device and on OpenGL); without one every case is skipped.

#include <cstring>
#include <string>

#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/vorn.test.h"

VORN_TEST_SUITE("render.engine");

namespace {

using namespace vorn;
using namespace vorn::render;

constexpr const char* kNoProject = "no renderer: the suite runs on a project (tools/render_suite.sh)";

// The renderer of the started project, or null after a skip line.
Renderer* engine_renderer(const char* what) {
  Renderer* r = current();
  if (!r) VORN_SKIP(kSuite, what, kNoProject);
  return r;
}

void formats_case() {
  Renderer* r = engine_renderer("the engine's vertex formats");
  if (!r) return;
  const char* const names[] = {"vorn.fallback4",
                               "vorn: vertex_format/solid",
                               "vorn: vertex_format/textured",
                               "vorn: vertex_format/sprite",
                               "vorn: vertex_format/vector",
                               "vorn: vertex_format/font",
                               "vorn.mesh",
                               "vorn.imgui",
                               "vorn: vertex_format/line"};
  for (const char* name : names)
    EXPECT(std::string(name) + " is defined", vn::hash::has(r->_vertex_formats, core::hash_32(name, strlen(name))));

  // A missing name reads as the all-zero format.
  auto format = [](const char* name) { return name ? get_vertex_format(core::hash_32(name, strlen(name))) : VertexFormat{}; };
  struct Row {
    const char *reader, *source;
    bool fed;
  } rows[] = {
      {"vorn.fallback4", "vorn: vertex_format/solid", true},
      {"vorn.fallback4", "vorn: vertex_format/sprite", true},
      {"vorn.fallback4", "vorn: vertex_format/font", true},
      {"vorn.fallback4", "vorn.mesh", true},
      {"vorn.fallback4", "vorn: vertex_format/vector", true},
      {"vorn.fallback4", "vorn: vertex_format/textured", true},
      {"vorn.fallback4", "vorn.imgui", false},
      {"vorn.fallback4", "vorn: vertex_format/line", true},
      {"vorn: vertex_format/sprite", "vorn.mesh", true},
      {"vorn: vertex_format/textured", "vorn.mesh", true},
      {"vorn: vertex_format/font", "vorn.mesh", false},
      {"vorn: vertex_format/vector", "vorn: vertex_format/solid", true},
      {"vorn.mesh", "vorn: vertex_format/sprite", false},
      {"vorn.fallback4", nullptr, false},
      {nullptr, "vorn.mesh", false},
  };
  for (const Row& row : rows)
    EXPECT(std::string(row.reader ? row.reader : "an empty format") + (row.fed ? " reads " : " does not read ") +
               (row.source ? row.source : "an empty format"),
           vertex_format_feeds(format(row.reader), format(row.source)) == row.fed);
}

void bases_case() {
  Renderer* r = engine_renderer("the engine's bases");
  if (!r) return;
  const MaterialBasis fallback = get_basis(kFallbackBasis);
  const char* const names[] = {"vorn: material_basis/fallback.float4",
                               "vorn: material_basis/fallback.float4.override.depth",
                               "vorn: material_basis/fallback.float4.override.shadow",
                               "vorn: material_basis/mesh_solid", "vorn: material_basis/vector",
                               "vorn: material_basis/line"};
  for (const char* name : names) {
    const MaterialBasis b = get_basis(core::hash_32(name, strlen(name)));
    EXPECT(std::string(name) + " is defined and ready", b && basis_ready(b));
  }
  const BasisData* data = basis_data(fallback);
  EXPECT("the fallback reads vorn.fallback4", data && data->vertex_format == core::id32("vorn.fallback4"));

  for (const char* name : {"vorn: material_basis/mesh_solid", "vorn: material_basis/vector", "vorn: material_basis/test"}) {
    const MaterialBasis b = get_basis(core::hash_32(name, strlen(name)));
    EXPECT(std::string(name) + " falls back to the fallback basis", b && basis_fallback_for(r, b) == fallback);
  }
  EXPECT("no basis has no fallback", basis_fallback_for(r, 0) == 0);

  const Material m = get_default_material();
  const MaterialData* md = material::data(m);
  EXPECT("the default material is a live material of the fallback basis", fallback && md && md->basis == fallback);
}

}  // namespace

void _vorn_test_register_render_engine() {
  vorn::test::register_test("render.engine", "vertex formats and what feeds what", formats_case);
  vorn::test::register_test("render.engine", "bases, fallbacks and the default material", bases_case);
}

VORN_TEST_REGISTRAR(_vorn_test_register_render_engine);
