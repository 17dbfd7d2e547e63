// "render.engine": what the engine module's own render assets give a started project: the
// vertex formats of its render setup row and which of them feed which, the fallback, mesh,
// vector and debug-UI bases built and ready, the fallback chosen for bases still building, the
// default material, the fx library of the VFX self-tests loaded, and the engine's text data (the
// dark palette, the gradient curve, the default style, the effect presets and definitions). It needs the renderer of a project (tools/render_suite.sh runs it on the render
// test project, on the null device and on OpenGL); without one every case is skipped.

#include <cstring>
#include <string>

#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.library.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/core/vorn.palette.h"
#include "core/runtime/shapes/vorn.curve.h"
#include "core/runtime/test/vorn.test.h"

namespace { namespace VORN_UNIT {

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

  // A world's sprites and texts draw through a path whose layer is named "default".
  for (const char* name : {"vorn: material_basis/sprite", "vorn: material_basis/font"}) {
    const BasisData* b = basis_data(get_basis(core::hash_32(name, strlen(name))));
    bool named = false;
    if (b)
      for (ID32 l : b->layers) named = named || l == core::id32("default");
    EXPECT(std::string(name) + " draws on the layers named \"default\"", named);
  }

  const Material m = get_default_material();
  const MaterialData* md = material::data(m);
  EXPECT("the default material is a live material of the fallback basis", fallback && md && md->basis == fallback);
}

// The debug UI's five bases: "vorn.imgui" vertices, the image input "image", blended by alpha for display and unblended for read-backs.
void debug_ui_bases_case() {
  if (!engine_renderer("the debug UI's bases")) return;
  constexpr u32 kSourceAlpha = 4, kOneMinusSourceAlpha = 5;
  struct Row {
    const char* name;
    bool blended;
  } rows[] = {
      {"vorn: material_basis/imgui", true},
      {"vorn: material_basis/imgui_inspect", true},
      {"vorn: material_basis/imgui_inspect_array", true},
      {"vorn: material_basis/imgui_inspect_read", false},
      {"vorn: material_basis/imgui_inspect_read_array", false},
  };
  for (const Row& row : rows) {
    const std::string d = row.name;
    const MaterialBasis b = get_basis(core::hash_32(row.name, strlen(row.name)));
    const BasisData* data = basis_data(b);
    EXPECT(d + " is defined and ready", b && basis_ready(b) && data);
    if (!data) continue;
    EXPECT(d + " reads vorn.imgui", data->vertex_format == core::id32("vorn.imgui"));
    const backend::ColorTarget& t = data->targets[0];
    const bool alpha_blend = t.blending && t.src_rgb == kSourceAlpha && t.dest_rgb == kOneMinusSourceAlpha &&
                             t.dest_alpha == kOneMinusSourceAlpha;
    EXPECT(d + (row.blended ? " blends by alpha" : " does not blend"), row.blended ? alpha_blend : !t.blending);
    bool image = false, transform = row.name == std::string("vorn: material_basis/imgui");
    for (const MaterialInput& in : data->inputs) {
      image = image || (in.name == core::id32("image") && in.type == MaterialInputType::image);
      transform = transform || (in.name == core::id32("color_transform") && in.type == MaterialInputType::mat4);
    }
    EXPECT(d + " has the image input `image`", image);
    EXPECT(d + " has the view settings", transform);
  }
}

// tests.fx, an fx library of the engine module, is loaded under its fixed id.
void fx_tests_library_case() {
  if (!engine_renderer("the fx library tests.fx")) return;
  const ZEDELibrary* lib = zede_library(core::id32("vorn: shader/tests.fx"));
  const ZEDEBackend* fx = lib ? vn::hash::get(lib->backends, core::id32("fx"), (ZEDEBackend*)nullptr) : nullptr;
  EXPECT("vorn: shader/tests.fx is loaded with a section fx", fx != nullptr);
  bool functions = fx != nullptr;
  for (const char* name : {"test_add", "test_oklab_mix", "test_loop_carried", "test_register_reuse"}) {
    const ZEDEFunction* f = fx ? vn::hash::get(fx->functions, core::hash_32(name, strlen(name)), (ZEDEFunction*)nullptr) : nullptr;
    functions = functions && f && f->code && f->code_size > 0;
  }
  EXPECT("its functions hold their programs", functions);
}

// The engine module's palette, curve, style, presets and effect definition, loaded at start.
void text_data_case() {
  Renderer* r = engine_renderer("the engine's text data");
  if (!r) return;
  const ID32 dark = core::id32("vorn: palette/ui-dark");
  glm::vec4 text0(0), base0(0), slot(0);
  const bool slots = palette::get_color(dark, core::id32("text0"), &text0) &&
                     palette::get_color(dark, core::id32("base0"), &base0) &&
                     palette::get_color(dark, core::id32("border1"), &slot) &&
                     palette::get_color(dark, core::id32("surface1"), &slot);
  EXPECT("vorn: palette/ui-dark holds border1, text0, base0 and surface1", slots);
  EXPECT("its text0 and base0 differ", text0 != base0);
  const curve::Curve gradient{assets::get_handle(curve::kCurveAssetType, core::id32("vorn: curve/gradient"))};
  const i32 stops = curve::stop_count(gradient);
  EXPECT("vorn: curve/gradient has stops and clamps past its ends",
         stops > 1 && curve::evaluate_color(gradient, 2.0) == curve::get_stop(gradient, stops - 1).value &&
             curve::evaluate_color(gradient, -1.0) == curve::get_stop(gradient, 0).value);
  const TextStyle* style =
      text::style_record(assets::get_handle(kTextStyleAssetType, core::id32("vorn: style/default")));
  EXPECT("vorn: style/default draws code backgrounds in surface1",
         style && style->colors[kColorCodeBackground].color_id == core::id32("surface1"));
  EXPECT("the presets vorn.gradient and vorn.shine are loaded",
         vn::hash::has(r->_text_effects, core::id32("vorn.gradient")) &&
             vn::hash::has(r->_text_effects, core::id32("vorn.shine")));
  EXPECT("the effect definition of rainbow is loaded", vn::hash::has(r->_text_effect_defs, core::id32("rainbow")));
}

}  // namespace

void _vorn_test_register_render_engine() {
  vorn::test::register_test("render.engine", "vertex formats and what feeds what", formats_case);
  vorn::test::register_test("render.engine", "bases, fallbacks and the default material", bases_case);
  vorn::test::register_test("render.engine", "the debug UI's bases", debug_ui_bases_case);
  vorn::test::register_test("render.engine", "the fx library tests.fx", fx_tests_library_case);
  vorn::test::register_test("render.engine", "the engine's text data", text_data_case);
}

VORN_TEST_REGISTRAR(_vorn_test_register_render_engine);

}}  // namespace VORN_UNIT
