// Suite "script.draw": `Draw` from scripts over the draw module on a recording renderer, with
// the engine's module files; what was drawn is read back from the context's streams. A test
// module returns the stroke record the style reader fills.

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include <glm/gtc/matrix_transform.hpp>

#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/render/vorn.draw.internal.h"
#include "core/runtime/render/vorn.draw.testing.h"
#include "core/runtime/render/vorn.render.font.testing.h"
#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/script/vorn.script.bindings.tests.h"
#include "core/runtime/script/vorn.script.draw.h"
#include "core/runtime/script/vorn.script.project.tests.h"
#include "core/runtime/script/vorn.script.render.h"
#include "core/runtime/shapes/vorn.bvh.h"
#include "core/runtime/shapes/vorn.shape2d.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/vorn.camera.h"
#include "core/runtime/world/vorn.world.tests.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("script.draw");

namespace {

using vorn::core::Tag;
using vorn::test::LogCapture;
namespace sd = vorn::script::draw;

// style(list): the record's fields in the list's order, flags as 0 or 1.
void readers_style(WrenVM* vm) {
  vorn::draw::PathStyle s;
  if (!sd::read_path_style(vm, 1, &s)) return;
  const float v[31] = {s.color.r, s.color.g, s.color.b, s.color.a, s.thickness, s.feather, (f32)s.cap, (f32)s.join,
                       s.miter_limit, s.dash_size, s.dash_spacing, s.dash_offset, s.dash_reset ? 1.0f : 0.0f,
                       s.dash_modifier, (f32)s.dash_space, (f32)s.dash_snap, (f32)s.dash_type, s.normal.x, s.normal.y,
                       s.normal.z, s.twist, (f32)s.thickness_space, (f32)s.texture, s.tile_world_size, s.tile_v,
                       s.texture_offset, s.texture_rotated ? 1.0f : 0.0f, s.tile_count, s.texture_phase,
                       s.texture_debug_solid ? 1.0f : 0.0f, s.style_flag10 ? 1.0f : 0.0f};
  vorn::script::render::write_float_list(vm, v, 31);
}
const vorn::script::CoreBinding kReaders[] = {{"test: draw readers", "Readers", "style(_)", readers_style}};

std::string tagged(u32 handle, Tag tag) { return std::to_string((unsigned long long)vorn::core::tag(handle, tag)); }

// The draw fixture (its context is CTX), the blocks store and a VM holding "vorn: blocks" and
// "vorn: draw" from the module files.
struct DrawScript {
  vorn::test::blocks_fixture::Scope blocks;
  vorn::draw::test::DrawFixture fx;
  std::optional<vorn::script::bindings_testing::ModuleVM> vm;
  DrawScript() {
    vorn::script::add_core_bindings(kReaders, 1);
    vm.emplace(std::initializer_list<const char*>{"vorn: blocks", "vorn: draw"},
               "import \"vorn: draw\" for Draw, LineStyle, Path, PrimitiveStyle\nimport \"vorn: blocks\" for Block\n"
               "import \"test: draw readers\" for Readers\n"
               "var SET = " + tagged(fx.set, Tag::render_set) + "\nvar CTX = " + tagged(fx.ctx, Tag::context) +
                   "\nvar S = LineStyle.new().list\nvar B = \"test: basis/draw\"\n");
    vm->ok = vm->ok && vm->interpret("test: draw readers", "class Readers {\n  foreign static style(list)\n}\n");
  }
  ~DrawScript() {
    vorn::script::release_script_functions(vm->vm);
    vm.reset();
  }
  std::string eval(const std::string& lines) {
    fx.clear();
    return vm->eval(lines);
  }
};

// Every line and solid stream of the drawing in progress, value for value.
std::vector<std::vector<f32>> draw_streams(const vorn::draw::test::DrawFixture& fx) {
  std::vector<std::vector<f32>> out;
  const vorn::draw::internal::ContextData& d = fx.data();
  for (const vn::Array<f32>& s : d.line_streams) out.emplace_back(s.items, s.items + s.count);
  for (const vn::Array<f32>* s : {&d.solid_pos, &d.solid_color}) out.emplace_back(s->items, s->items + s->count);
  out.emplace_back(d.line_indices.items, d.line_indices.items + d.line_indices.count);
  return out;
}

struct Case {
  const char* what;
  std::string lines;
  std::string expect;
};

void run_cases(DrawScript& t, const Case* cases, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const std::string got = t.eval(cases[i].lines);
    EXPECT(std::string(cases[i].what) + " (got " + got + ")", got == cases[i].expect);
  }
}

void contexts() {
  DrawScript t;
  if (!t.vm->ok) return VORN_SKIP("script.draw", "contexts", "the draw module did not compile");
  const Case cases[] = {
      {"create given a material", "Draw.create(" + tagged(1, Tag::mat) + ")", "<error: invalid render set>"},
      {"create given null", "Draw.create(null)", "<error: expected a RenderSet to create a Draw context!>"},
      {"create(_,_,_,_) given null", "Draw.create(null, B, B, B)", "<error: expected a RenderSet to create a Draw context!>"},
      {"create(_,_,_,_) given a solid basis that is not a string",
       "var e = Fiber.new { Draw.create(SET, 3, B, B) }.try()\n\"%(e)\".contains(\"solid basis\")", "true"},
      {"valid of null is false", "Draw.valid(null)", "false"},
      {"valid of 0", "Draw.valid(0)", "<error: invalid context>"},
      {"valid of a render set", "Draw.valid(SET)", "<error: invalid context>"},
      {"a made context is live, then dead",
       "var c = Draw.create(SET, B, B, B)\nvar v = Draw.valid(c)\nDraw.destroy(c)\n[v, Draw.valid(c)]", "[true, false]"},
      {"commit on a destroyed context names its handle",
       "var c = Draw.create(SET, B, B, B)\nDraw.destroy(c)\nvar e = Fiber.new { Draw.commit(c) }.try()\n"
       "e == \"vorn / draw / invalid draw context `%(c % 4294967296)`. Was it deleted?\"",
       "true"},
      {"commit of a string", "Draw.commit(\"x\")", "<error: vorn / draw / invalid draw context: must be a number handle!>"},
      {"commit of another tag", "Draw.commit(SET)", "<error: invalid context>"},
      {"a dead context draws nothing and answers nothing",
       "var c = Draw.create(SET, B, B, B)\nDraw.destroy(c)\n[Draw.get_geometry(c), Draw.rect_(c, 0, 0, 0, 1, 1, 0, S)]",
       "[Draw, Draw]"},  // slot 0 keeps the receiver
      {"a live context's geometry", "Draw.get_geometry(CTX) != 0", "true"},
  };
  run_cases(t, cases, sizeof(cases) / sizeof(cases[0]));
}

void styles() {
  DrawScript t;
  if (!t.vm->ok) return VORN_SKIP("script.draw", "styles", "the draw module did not compile");
  const std::string seq = "var L = (0...31).toList\n";
  const Case cases[] = {
      {"every element lands in its field", seq + "L[26] = true\nReaders.style(L)",
       "[0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 1, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 1, 27, 28, 1, 1]"},
      {"LineStyle flattens to the record's defaults", "Readers.style(LineStyle.new().list)",
       "[1, 1, 1, 1, 1, 0, 0, 0, 8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0]"},
      {"element 12 of 0 leaves dash_reset false", seq + "L[12] = 0\nReaders.style(L)[12]", "0"},
      {"element 12 of any other number sets it", seq + "L[12] = -0.5\nReaders.style(L)[12]", "1"},
      {"a false element is false", seq + "L[12] = false\nL[29] = false\nReaders.style(L)[12] + Readers.style(L)[29]", "0"},
      {"a true element is true", seq + "L[12] = true\nReaders.style(L)[12]", "1"},
      {"a tagged and a plain image give the same texture",
       seq + "L[22] = " + tagged(5, Tag::image) + "\nvar a = Readers.style(L)[22]\nL[22] = 5\n[a, Readers.style(L)[22]]", "[5, 5]"},
      {"int fields truncate toward zero", seq + "L[6] = -2.7\nL[21] = 1e12\nReaders.style(L)[6..6]", "[-2]"},
      {"30 numbers fail", "Readers.style((0...30).toList)", "<error: a style must be a list of 31 numbers>"},
      {"a style that is no list", "Readers.style(3)", "<error: a style must be a list of 31 numbers>"},
      {"a string element fails", seq + "L[30] = \"x\"\nReaders.style(L)", "<error: a style must be a list of 31 numbers>"},
      {"a 30-number style fails a draw", "Draw.rect_(CTX, 0, 0, 0, 1, 1, 0, (0...30).toList)",
       "<error: a style must be a list of 31 numbers>"},
  };
  run_cases(t, cases, sizeof(cases) / sizeof(cases[0]));
}

void flat() {
  DrawScript t;
  if (!t.vm->ok) return VORN_SKIP("script.draw", "flat shapes and paths", "the draw module did not compile");
  const Case cases[] = {
      {"a closed 2-point path", "Draw.path_(CTX, [[0, 0], [1, 1]], S, true)",
       "<error: a closed path requires a minimum of 3 points (a triangle)>"},
      {"a 1-point path", "Draw.path_(CTX, [[0, 0]], S, false)", "<error: a path requires a minimum of 2 points>"},
      {"a point of one number", "Draw.path_(CTX, [[0, 0], [1]], S, false)", "<error: points must be a list of [x, y] lists>"},
      {"points that are no list", "Draw.path_(CTX, 4, S, false)", "<error: points must be a list of [x, y] lists>"},
      {"a coordinate that is no number", "Draw.path_(CTX, [[0, 0], [1, \"y\"]], S, false)",
       "<error: points must be a list of [x, y] lists>"},
      {"an amount that is no number", "Draw.path_rounded_(CTX, [[0, 0], [1, 0], [1, 1]], [1, \"a\"], 0, false, 4, S)",
       "<error: amounts must be a list of numbers>"},
      {"a short colour", "Draw.quad(CTX, 0, 0, 0, 1, 1, 0, [1, 1])",
       "<error: float4 arguments require at least 4 elements (x,y,z,w)>"},
      {"an image given null as material", "Draw.image(CTX, 0, 0, 0, 1, 1, 0, [0, 0, 1, 1], [1, 1, 1, 1], null)",
       "<error: invalid material (null)>"},
      {"a text font that is not loaded", "Draw.text(CTX, 0, 0, 0, 100, 20, \"hi\", 16, \"fonts/none\", [1, 1, 1, 1], 0, 3)",
       "<error: invalid font!>"},
      {"a text font of 0", "Draw.text(CTX, 0, 0, 0, 100, 20, \"hi\", 16, 0, [1, 1, 1, 1], 0, 3)", "<error: invalid font!>"},
  };
  run_cases(t, cases, sizeof(cases) / sizeof(cases[0]));
  // A font that names none (0, a name not loaded, a number no font has) is refused and adds no
  // text to the context.
  for (const char* font : {"0", "\"fonts/none\"", "12345"}) {
    const std::string got =
        t.eval("Draw.text(CTX, 0, 0, 0, 100, 20, \"hi\", 16, " + std::string(font) + ", [1, 1, 1, 1], 0, 3)");
    EXPECT(std::string("a text refused for its font ") + font + " adds no text to the context (got " + got + ")",
           got == "<error: invalid font!>" && t.fx.data().texts.count == 0);
  }

  // An open 2-point path draws one segment at z 0; a refused one draws nothing.
  t.eval("Draw.path_(CTX, [[0, 0], [1, 1]], S, true)");
  EXPECT("a refused path draws nothing", t.fx.solid_verts() == 0);
  t.eval("Draw.path_(CTX, [[0, 0], [1, 1]], S, false)");
  bool flat_z = t.fx.solid_verts() > 0;
  for (u64 v = 0; v < t.fx.solid_verts(); ++v) flat_z = flat_z && t.fx.solid(t.fx.data().solid_pos, v).z == 0.0f;
  EXPECT("an open 2-point path draws at z 0", flat_z);
  t.fx.clear();
  vorn::draw::PathStyle style;
  vn::Array<glm::vec3> pts(vn::default_allocator(), 2);
  vn::array::push(pts, glm::vec3(0.0f)), vn::array::push(pts, glm::vec3(1.0f, 1.0f, 0.0f));
  vorn::draw::path(t.fx.ctx, pts, style, false, nullptr, nullptr);
  const u64 direct = t.fx.solid_verts();
  t.eval("Draw.path_(CTX, [[0, 0], [1, 1]], S, false)");
  EXPECT("the path is the draw module's path", t.fx.solid_verts() == direct);

  // The rect draws the same as the draw module given the same record.
  t.fx.clear();
  vorn::draw::rect(t.fx.ctx, 1, 2, 0, 3, 4, 30, style, nullptr, nullptr);
  const u64 rect = t.fx.solid_verts();
  t.eval("Draw.rect(CTX, 1, 2, 0, 3, 4, 30, LineStyle.new())");
  EXPECT("Draw.rect draws the draw module's rect", rect > 0 && t.fx.solid_verts() == rect);

  // Texts travel with their byte length: nothing past it is read, NUL or not.
  t.fx.clear();
  const char bytes[] = {'a', 'b', 'c', 'd', 'e'};
  const u32 text = vorn::draw::text(t.fx.ctx, {0, 0, 100, 20}, 0, bytes, 16, 0, glm::vec4(1.0f), 0, 3, 0, -1, 0, 0, 0,
                                    true, 3);
  i32 length = 0;
  const char* held = text ? vorn::render::text::get_text_buffer(text, &length) : nullptr;
  EXPECT("a text reaches the text object with its length (got " + std::to_string(length) + ")",
         held && length == 3 && memcmp(held, "abc", 4) == 0);

  // A font given as a string: one deprecation line a call.
  const i32 lines = vorn::test::count_problem_lines("fonts are now an asset type", [&] {
    t.eval("Draw.text(CTX, 0, 0, 0, 100, 20, \"hi\", 16, \"fonts/none\", [1, 1, 1, 1], 0, 3)");
  });
  EXPECT("a font given as a string logs the deprecation line once", lines == 1);
}

// A text drawn from a script with a loaded font: its markup is read (the text object holds the
// plain text), every glyph is shown, and nothing else of the text object is set.
void texts() {
  vorn::assets::testing::ScopedRegistry registry;
  DrawScript t;
  if (!t.vm->ok) return VORN_SKIP("script.draw", "a script's text", "the draw module did not compile");
  namespace rt = vorn::render::test;
  const std::vector<u8>& bytes = rt::lato_ascii();
  if (bytes.empty() || rt::face_file(rt::kLatoFile).empty())
    return VORN_SKIP("script.draw", "a script's text", "the Lato face (fonts-lato) or the font compiler is missing");
  const vorn::ID32 id = vorn::core::id32("test: font/script draw");
  rt::load_face(id, rt::face_file(rt::kLatoFile));
  const vorn::render::Font font = rt::load_font(id, bytes);
  if (!font) return VORN_SKIP("script.draw", "a script's text", "the test font did not load");
  const std::string got = t.eval("Draw.text(CTX, 2, 3, 0, 200, 40, \"**bold** and `code`\", 16, " + std::to_string(font) +
                                 ", [1, 1, 1, 1], 0, 3) % 4294967296");
  const u32 text = (u32)strtoul(got.c_str(), nullptr, 10);  // 0 for an error or no number
  namespace tx = vorn::render::text;
  EXPECT("Draw.text answers a live text in the font (got " + got + ")", text && tx::valid(text) && tx::get_font(text) == font);
  if (!text || !tx::valid(text)) return;
  i32 length = 0;
  const char* held = tx::get_text_buffer(text, &length);
  const std::string plain = held ? std::string(held, (size_t)length) : "";
  EXPECT("the text's markup is read: it holds the plain text (got \"" + plain + "\")",
         tx::get_enable_markup(text) && plain == "bold and code");
  // Read as a plugin or Render.text_get_max_visible reads them: a plain text's values.
  EXPECT("every glyph of the text is shown (max visible " + std::to_string(tx::get_max_visible(text)) + ")",
         tx::get_max_visible(text) == -1);
  EXPECT("the text takes no wrap, interaction state or text style (wrap " + std::to_string(tx::get_wrap(text)) +
             ", interact " + std::to_string(tx::get_interact(text)) + ", style " + std::to_string(tx::get_style(text)) + ")",
         tx::get_wrap(text) == 0 && tx::get_interact(text) == 0 && tx::get_style(text) == 0);
}

// Each flat shape from a script against the draw module's own call with the same distinct
// arguments: every line and solid stream the same, value for value.
void shapes_match() {
  DrawScript t;
  if (!t.vm->ok) return VORN_SKIP("script.draw", "every flat shape matches the draw module", "the draw module did not compile");
  namespace vd = vorn::draw;
  using Arr3 = vn::Array<glm::vec3>;
  using ArrF = vn::Array<f32>;
  auto points = [] {
    Arr3 p(vn::default_allocator(), 4);
    for (glm::vec3 v : {glm::vec3(0, 0, 0.5f), glm::vec3(4, 0, 0.5f), glm::vec3(5, 3, 0.5f), glm::vec3(1, 2, 0.5f)})
      vn::array::push(p, v);
    return p;
  };
  auto amounts = [] {
    ArrF a(vn::default_allocator(), 4);
    for (f32 v : {0.5f, 1.0f, 0.25f}) vn::array::push(a, v);
    return a;
  };
  const glm::vec4 colour(0.9f, 0.6f, 0.3f, 0.8f);
  vd::PathStyle style;  // LineStyle.new() flattens to the record's defaults
  const std::string pts = "[[0, 0, 0.5], [4, 0, 0.5], [5, 3, 0.5], [1, 2, 0.5]]", col = "[0.9, 0.6, 0.3, 0.8]";
  struct Shape {
    const char* what;
    std::string call;
    std::function<void(vd::Context)> direct;
  };
  const Shape shapes[] = {
      {"rect_detailed", "Draw.rect_detailed(CTX, 1, 2, 0.5, 6, 3, 20, [0.5, 1, 0.25, 0.75], [2, 3, 4, 5], LineStyle.new())",
       [&](vd::Context c) { vd::rect_detailed(c, 1, 2, 0.5f, 6, 3, 20, {0.5f, 1, 0.25f, 0.75f}, {2, 3, 4, 5}, style, nullptr, nullptr); }},
      {"quad_detailed", "Draw.quad_detailed(CTX, 1, 2, 0.5, 6, 3, 20, [0.5, 1, 0.25, 0.75], [2, 3, 4, 5], " + col + ")",
       [&](vd::Context c) { vd::quad_detailed(c, 1, 2, 0.5f, 6, 3, 20, {0.5f, 1, 0.25f, 0.75f}, {2, 3, 4, 5}, colour, nullptr, nullptr); }},
      {"quad", "Draw.quad(CTX, 1, 2, 0.5, 6, 3, 20, " + col + ")",
       [&](vd::Context c) { vd::quad(c, 1, 2, 0.5f, 6, 3, 20, colour, nullptr, nullptr); }},
      {"ngon", "Draw.ngon(CTX, 1, 2, 0.5, 3, 2, 5, 15, LineStyle.new())",
       [&](vd::Context c) { vd::ngon(c, {1, 2, 0.5f}, {3, 2}, 5, 15, style, nullptr, nullptr); }},
      {"ngon_solid", "Draw.ngon_solid(CTX, 1, 2, 0.5, 3, 2, 5, 15, " + col + ")",
       [&](vd::Context c) { vd::ngon_solid(c, {1, 2, 0.5f}, {3, 2}, 5, 15, colour, nullptr, nullptr); }},
      {"ring", "Draw.ring(CTX, 1, 2, 0.5, 3, 2, 10, 200, 7, LineStyle.new())",
       [&](vd::Context c) { vd::ring(c, {1, 2, 0.5f}, {3, 2}, 10, 200, 7, style, nullptr, nullptr); }},
      {"circle", "Draw.circle(CTX, 1, 2, 0.5, 3, 2, 10, 200, 7, " + col + ")",
       [&](vd::Context c) { vd::circle(c, {1, 2, 0.5f}, {3, 2}, 10, 200, 7, colour, nullptr, nullptr); }},
      {"line", "Draw.line(CTX, 1, 2, 5, 3, 0.5, LineStyle.new())",
       [&](vd::Context c) { vd::line(c, {1, 2, 0.5f}, {5, 3, 0.5f}, style, nullptr, nullptr); }},
      {"plus", "Draw.plus(CTX, [1, 2, 0.5], 3, LineStyle.new())",
       [&](vd::Context c) {
         vd::line(c, {-2, 2, 0.5f}, {4, 2, 0.5f}, style, nullptr, nullptr);
         vd::line(c, {1, -1, 0.5f}, {1, 5, 0.5f}, style, nullptr, nullptr);
       }},
      {"path_rounded", "Draw.path_rounded(CTX, " + pts + ", [0.5, 1, 0.25], 0.75, true, 3, LineStyle.new())",
       [&](vd::Context c) { vd::path_rounded(c, points(), amounts(), 0.75f, true, 3, style); }},
      {"path_smooth", "Draw.path_smooth(CTX, " + pts + ", [0.5, 1, 0.25], 0.75, false, 3, LineStyle.new())",
       [&](vd::Context c) { vd::path_smooth(c, points(), amounts(), 0.75f, false, 3, style); }},
      {"poly_rounded_solid", "Draw.poly_rounded_solid(CTX, " + pts + ", [0.5, 1, 0.25], 0.75, 3, " + col + ")",
       [&](vd::Context c) { vd::poly_rounded_solid(c, points(), amounts(), 0.75f, 3, colour); }},
      {"poly_smooth_solid", "Draw.poly_smooth_solid(CTX, " + pts + ", [0.5, 1, 0.25], 0.75, 3, " + col + ")",
       [&](vd::Context c) { vd::poly_smooth_solid(c, points(), amounts(), 0.75f, 3, colour); }},
  };
  auto streams = [&] { return draw_streams(t.fx); };
  for (const Shape& s : shapes) {
    t.fx.clear();
    s.direct(t.fx.ctx);
    auto want = streams();
    bool drew = t.fx.line_verts() + t.fx.solid_verts() > 0;
    std::string got = t.eval(s.call + "\n\"ok\"");
    EXPECT(std::string(s.what) + " runs (got " + got + ")", got == "ok");
    EXPECT(std::string(s.what) + " draws what the draw module draws", drew && streams() == want);
  }
  const Case refused[] = {
      {"a radius list that is no list", "Draw.rect_detailed_(CTX, 1, 2, 0, 6, 3, 0, 4, [2, 3, 4, 5], S)",
       "<error: float4 expected a list as input>"},
      {"ngon sides that are no number", "Draw.ngon_solid(CTX, 1, 2, 0, 3, 2, \"five\", 0, " + col + ")",
       "<error: count must be a number.>"},
      {"a plus centre of one number", "Draw.plus_(CTX, [1], 3, S)",
       "<error: float3 arguments require at least 2 elements (x,y,?z)>"},
      {"a solid polygon colour of two numbers", "Draw.poly_smooth_solid_(CTX, " + pts + ", [], 0.5, 3, [1, 1])",
       "<error: float4 arguments require at least 4 elements (x,y,z,w)>"},
  };
  run_cases(t, refused, sizeof(refused) / sizeof(refused[0]));
  std::string one = t.eval("Draw.path_smooth(CTX, [[0, 0]], [], 0.5, false, 3, LineStyle.new())\n\"ok\"");
  EXPECT("a smooth path of one point draws nothing (got " + one + ")", one == "ok" && t.fx.line_verts() == 0);
}

// Every argument of the flat shapes given a function: the call aborts and draws nothing.
void shape_arguments() {
  DrawScript t;
  if (!t.vm->ok) return VORN_SKIP("script.draw", "every shape argument is checked", "the draw module did not compile");
  const std::string c = "[1, 1, 1, 1]", pts = "[[0, 0], [4, 0], [5, 3]]";
  const vorn::test::ArgumentSweep calls[] = {
      {"Draw.rect_", {"CTX", "1", "2", "0", "6", "3", "20", "S"}},
      {"Draw.rect_detailed_", {"CTX", "1", "2", "0", "6", "3", "20", "[1, 1, 1, 1]", "[2, 2, 2, 2]", "S"}},
      {"Draw.quad_detailed", {"CTX", "1", "2", "0", "6", "3", "20", "[1, 1, 1, 1]", "[2, 2, 2, 2]", c}},
      {"Draw.quad", {"CTX", "1", "2", "0", "6", "3", "20", c}},
      {"Draw.ngon_", {"CTX", "1", "2", "0", "3", "2", "5", "15", "S"}},
      {"Draw.ngon_solid", {"CTX", "1", "2", "0", "3", "2", "5", "15", c}},
      {"Draw.ring_", {"CTX", "1", "2", "0", "3", "2", "10", "200", "7", "S"}},
      {"Draw.circle", {"CTX", "1", "2", "0", "3", "2", "10", "200", "7", c}},
      {"Draw.line_", {"CTX", "1", "2", "5", "3", "0", "S"}},
      {"Draw.path_", {"CTX", pts, "S", "false"}},
      {"Draw.path_rounded_", {"CTX", pts, "[1]", "0.5", "true", "3", "S"}},
      {"Draw.path_smooth_", {"CTX", pts, "[1]", "0.5", "false", "3", "S"}},
      {"Draw.poly_rounded_solid_", {"CTX", pts, "[1]", "0.5", "3", c}},
      {"Draw.poly_smooth_solid_", {"CTX", pts, "[1]", "0.5", "3", c}},
      {"Draw.plus_", {"CTX", "[1, 2, 0]", "3", "S"}},
  };
  for (const vorn::test::ArgumentSweep& s : calls) {
    std::string good = t.eval(vorn::test::sweep_call(s) + "\n\"ok\"");
    EXPECT(vorn::test::sweep_call(s) + " draws (got " + good + ")",
           good == "ok" && t.fx.line_verts() + t.fx.solid_verts() > 0);
    for (const std::string& call : vorn::test::one_bad_argument(s, "Fn.new { 0 }")) {
      std::string got = t.eval(call + "\n\"ok\"");
      EXPECT(call + " aborts and draws nothing (got " + got + ")",
             got.rfind("<error:", 0) == 0 && t.fx.line_verts() + t.fx.solid_verts() == 0);
    }
  }
}

void lines3D() {
  DrawScript t;
  if (!t.vm->ok) return VORN_SKIP("script.draw", "3D lines and path blocks", "the draw module did not compile");
  std::string corners7 = "[[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0], [0, 0, 1], [1, 0, 1], [1, 1, 1]]";
  std::string corners8 = corners7.substr(0, corners7.size() - 1) + ", [0, 1, 1]]";
  const Case cases[] = {
      {"a frustum of 7 corners", "Draw.frustum_(CTX, " + corners7 + ", S, true)",
       "<error: need 8 corner points to draw a frustum (8 vec3s in a list)>"},
      {"a frustum corner of two numbers", "Draw.frustum_(CTX, " + corners7.substr(0, corners7.size() - 1) + ", [0, 1]], S, true)",
       "<error: points must be a list of [x, y, z] lists>"},
      {"path3D given a map", "Draw.path3D_(CTX, {}, S, false)", "<error: path must be a List of Vec, found \"Map\" instead>"},
      {"path3D given a bool", "Draw.path3D_(CTX, true, S, false)", "<error: path must be a List of Vec, found \"Bool\" instead>"},
      {"path3D given a number", "Draw.path3D_(CTX, 3, S, false)", "<error: path must be a List of Vec, found \"Num\" instead>"},
      {"path3D given a string", "Draw.path3D_(CTX, \"p\", S, false)", "<error: path must be a List of Vec, found \"String\" instead>"},
      {"path3D given null", "Draw.path3D_(CTX, null, S, false)", "<error: path must be a List of Vec, found \"Null\" instead>"},
      {"path3D given a foreign object", "import \"vorn: bytes\" for Floats\nDraw.path3D_(CTX, Floats.new(3), S, false)",
       "<error: path must be a List of Vec, found \"Foreign\" instead>"},
      {"path3D given a function", "Draw.path3D_(CTX, Fn.new { 1 }, S, false)",
       "<error: path must be a List of Vec, found \"Object\" instead>"},
      {"path3D with a closed flag of a number", "Draw.path3D_(CTX, [[0, 0, 0], [1, 1, 1], [0, 1, 0]], S, 1)", "<error: flag must be a bool.>"},
      {"line3D from a number", "Draw.line3D_(CTX, 1, [1, 1, 1], S)", "<error: float3 expected a list as input>"},
      {"line3D to a list of one number", "Draw.line3D_(CTX, [0, 0, 0], [1], S)",
       "<error: float3 arguments require at least 2 elements (x,y,?z)>"},
      {"line3D of a style that is no style", "Draw.line3D_(CTX, [0, 0, 0], [1, 1, 1], 4)", "<error: a style must be a list of 31 numbers>"},
      {"plus3D of a size that is text", "Draw.plus3D_(CTX, [0, 0, 0], \"2\", S)", "<error: argument must be a number.>"},
      {"plus3D at a number", "Draw.plus3D_(CTX, 0, 2, S)", "<error: float3 expected a list as input>"},
      {"ring3D of radii that are a number", "Draw.ring3D_(CTX, [0, 0, 0], 1, 0, 180, 8, S)", "<error: float2 expected a list as input>"},
      {"ring3D of a start that is text", "Draw.ring3D_(CTX, [0, 0, 0], [1, 2], \"0\", 180, 8, S)", "<error: argument must be a number.>"},
      {"ring3D of an end that is null", "Draw.ring3D_(CTX, [0, 0, 0], [1, 2], 0, null, 8, S)", "<error: argument must be a number.>"},
      {"ring3D of a count that is a list", "Draw.ring3D_(CTX, [0, 0, 0], [1, 2], 0, 180, [8], S)", "<error: argument must be a number.>"},
      {"sphere3D_slice at a string", "Draw.sphere3D_slice_(CTX, \"c\", [1, 2], 0, 180, 8, S)", "<error: float3 expected a list as input>"},
      {"frustum with a near flag of text", "Draw.frustum_(CTX, " + corners8 + ", S, \"yes\")", "<error: flag must be a bool.>"},
      {"a closed 2-point 3D path", "Draw.path3D_(CTX, [[0, 0, 0], [1, 1, 1]], S, true)",
       "<error: a closed path requires a minimum of 3 points (a triangle)>"},
      {"a 3D point of two numbers", "Draw.path3D_(CTX, [[0, 0, 0], [1, 1]], S, false)",
       "<error: points must be a list of [x, y, z] lists>"},
      {"a path block of 0", "Draw.path3D_detailed_(CTX, 0, false)", "<error: path: path block is invalid (did you forget Path.new?)>"},
      {"a destroyed path block", "var p = Path.new()\np.destroy()\nDraw.path3D_detailed_(CTX, p.block, false)",
       "<error: path: path block is invalid (did you forget Path.new?)>"},
      {"a closed path block of two rows", "var p = Path.new()\np.add([0, 0, 0])\np.add([1, 0, 0])\nDraw.path3D_detailed(CTX, p, true)",
       "<error: a closed path requires a minimum of 3 points (a triangle)>"},
      {"a facing of two numbers", "Draw.box_(CTX, [0, 0, 0], [0, 1], [1, 1, 1], 1, 1, 1, 0)",
       "<error: facing requires 3 or 4 elements (x, y, z, optional roll degrees)>"},
      {"a facing that is no list", "Draw.box_(CTX, [0, 0, 0], 1, [1, 1, 1], 1, 1, 1, 0)", "<error: facing expected a list as input>"},
      {"the cache count takes no context", "Draw.primitive_cache_count() >= 0", "true"},
      {"a BVH view of another tag", "Draw.renderset_bvh(CTX, CTX)", "<error: invalid render set>"},
  };
  run_cases(t, cases, sizeof(cases) / sizeof(cases[0]));

  // The near face only when asked.
  t.eval("Draw.frustum_(CTX, " + corners8 + ", S, false)");
  const u64 far_only = t.fx.line_verts();
  t.eval("Draw.frustum_(CTX, " + corners8 + ", S, true)");
  EXPECT("a frustum draws its near face only when asked", far_only > 0 && t.fx.line_verts() > far_only);

  // Segments are read as a float and truncated: 2.9 draws 2.
  auto ring = [&](const char* segments) {
    t.eval(std::string("Draw.ring3D_(CTX, [0, 0, 0], [1, 1], 0, 180, ") + segments + ", S)");
    return t.fx.line_verts();
  };
  const u64 two = ring("2"), more = ring("2.9"), three = ring("3");
  EXPECT("ring3D with 2.9 segments draws 2", two > 0 && more == two && three != two);

  // A block type with only a point field: a white line of thickness 1 through its rows.
  const std::string got =
      t.eval("Block.define(\"test: draw/point_only\", \"block = { fields = [ { name = \\\"point\\\" type = \\\"f32vec3\\\" } ] }\")\n"
             "var b = Block.create(\"test: draw/point_only\")\n"
             "for (p in [[0, 0, 0], [1, 0, 0], [1, 1, 0]]) Block.field_set(b, Block.add(b, 0), Block.field_index(b, \"point\"), p)\n"
             "Draw.path3D_detailed_(CTX, b, false)\n"
             "Block.destroy(b)");
  bool white = t.fx.line_verts() > 0, thin = white, on_path = white;
  for (u64 v = 0; v < t.fx.line_verts(); ++v) {
    white = white && t.fx.line(3, v) == glm::vec4(1.0f);
    thin = thin && t.fx.line(1, v).w == 1.0f;
    const glm::vec4 p = t.fx.line(0, v);
    on_path = on_path && p.z == 0.0f && p.x >= 0.0f && p.x <= 1.0f && p.y >= 0.0f && p.y <= 1.0f;
  }
  EXPECT("a point-only path block draws a white line (got " + got + ")", white);
  EXPECT("a point-only path block draws thickness 1", thin);
  EXPECT("a point-only path block runs through its rows", on_path);

  // Path.new rows carry their style; the shaped forms draw more points than the corners.
  const std::string path = "var p = Path.new()\np.add([0, 0, 0], {\"color\": [1, 0, 0, 1], \"thickness\": 3, \"radius\": 0.4})\n"
                           "p.add([2, 0, 0], {\"color\": [1, 0, 0, 1], \"thickness\": 3, \"radius\": 0.4})\n"
                           "p.add([2, 2, 0], {\"color\": [1, 0, 0, 1], \"thickness\": 3, \"radius\": 0.4})\n";
  t.eval(path + "Draw.path3D_detailed(CTX, p, false)\np.destroy()");
  const u64 detailed = t.fx.line_verts();
  bool red = detailed > 0;
  for (u64 v = 0; v < detailed; ++v) red = red && t.fx.line(3, v) == glm::vec4(1, 0, 0, 1) && t.fx.line(1, v).w == 3.0f;
  EXPECT("a Path's rows carry their colour and thickness", red);
  t.eval(path + "Draw.path3D_shaped(CTX, p, false, 2, 0)\np.destroy()");
  EXPECT("path3D_shaped mode 2 samples the spans", t.fx.line_verts() > detailed);
  t.eval(path + "Draw.path3D_shaped(CTX, p, false, 1, 4)\np.destroy()");
  EXPECT("path3D_shaped mode 1 rounds the corner", t.fx.line_verts() > detailed);
}

// Each 3D line call, path block and shaded primitive from a script against the draw module's own
// call with the same distinct arguments: every stream the same, value for value.
void lines3D_match() {
  DrawScript t;
  if (!t.vm->ok) return VORN_SKIP("script.draw", "every 3D call matches the draw module", "the draw module did not compile");
  namespace vd = vorn::draw;
  const vd::PathStyle style;
  const glm::vec3 corners[8] = {{-1, -1, 1}, {1, -1.5f, 1}, {1.5f, 1, 1.25f}, {-1, 1, 1},
                                {-3, -3, 4}, {3.5f, -3, 4}, {3, 3, 4.5f}, {-3, 2.5f, 4}};
  std::string corner_list = "[";
  for (const glm::vec3& c : corners)
    corner_list += std::string(corner_list.size() > 1 ? ", " : "") + "[" + std::to_string(c.x) + ", " +
                   std::to_string(c.y) + ", " + std::to_string(c.z) + "]";
  corner_list += "]";
  auto points3 = [] {
    vn::Array<glm::vec3> p(vn::default_allocator(), 4);
    for (glm::vec3 v : {glm::vec3(0, 0, 0.5f), glm::vec3(4, 0, 1), glm::vec3(5, 3, 2), glm::vec3(1, 2, 3)})
      vn::array::push(p, v);
    return p;
  };
  // Three path rows, each field of each row its own value (the reader's defaults are not the
  // block's: thickness, miter_limit, dash_spacing, texture_scale and texture_v are 1, 8, 1, 1, 1).
  struct RowValues {
    glm::vec3 point, normal;
    f32 twist, radius;
    glm::vec4 color;
    f32 thickness, feather, miter;
    i32 cap, join;
    f32 dash_length, dash_spacing, dash_offset, dash_extra;
    bool dash_reset;
    i32 dash_space, dash_snap, dash_kind, thickness_space;
    u32 texture;
    f32 scale, tiles, v, offset, phase;
    bool a, b, c;
  };
  const RowValues rows[3] = {
      {{0, 0, 0}, {0, 0, 1}, 15, 0.25f, {1, 0.5f, 0.25f, 1}, 2, 0.5f, 4, 1, 2, 2, 0.5f, 0.25f, 0.125f, true, 1, 1, 2, 1,
       9, 2, 3, 0.5f, 0.25f, 0.375f, true, false, true},
      {{3, 0, 1}, {0, 1, 0}, 30, 0.5f, {0.25f, 1, 0.5f, 0.75f}, 3, 0.25f, 2, 2, 1, 1.5f, 0.75f, 0.5f, 0.25f, false, 2,
       2, 1, 2, 9, 1.5f, 2, 0.25f, 0.5f, 0.125f, false, true, false},
      {{3, 3, 2}, {1, 0, 0}, 45, 0.75f, {0.5f, 0.25f, 1, 0.5f}, 4, 0.75f, 3, 1, 1, 1, 0.25f, 0.75f, 0.375f, true, 0, 1,
       3, 1, 9, 0.5f, 4, 0.75f, 0.125f, 0.25f, true, true, true},
  };
  auto v3 = [](glm::vec3 v) {
    return "[" + std::to_string(v.x) + ", " + std::to_string(v.y) + ", " + std::to_string(v.z) + "]";
  };
  auto num = [](f64 v) { return std::to_string(v); };
  auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
  std::string path = "var p = Path.new()\n";
  vn::Array<vd::DetailedPoint> detailed(vn::default_allocator(), 3);
  vn::Array<f32> radii(vn::default_allocator(), 3);
  for (const RowValues& r : rows) {
    path += "p.add(" + v3(r.point) + ", {\"normal\": " + v3(r.normal) + ", \"twist\": " + num(r.twist) +
            ", \"radius\": " + num(r.radius) + ", \"color\": [" + num(r.color.r) + ", " + num(r.color.g) + ", " +
            num(r.color.b) + ", " + num(r.color.a) + "], \"thickness\": " + num(r.thickness) +
            ", \"feather\": " + num(r.feather) + ", \"miter_limit\": " + num(r.miter) + ", \"cap\": " + num(r.cap) +
            ", \"join\": " + num(r.join) + ", \"dash_length\": " + num(r.dash_length) +
            ", \"dash_spacing\": " + num(r.dash_spacing) + ", \"dash_offset\": " + num(r.dash_offset) +
            ", \"dash_extra\": " + num(r.dash_extra) + ", \"dash_reset\": " + flag(r.dash_reset) +
            ", \"dash_space\": " + num(r.dash_space) + ", \"dash_snap\": " + num(r.dash_snap) +
            ", \"dash_kind\": " + num(r.dash_kind) + ", \"thickness_space\": " + num(r.thickness_space) +
            ", \"texture\": " + num(r.texture) + ", \"texture_scale\": " + num(r.scale) +
            ", \"texture_tiles\": " + num(r.tiles) + ", \"texture_v\": " + num(r.v) +
            ", \"texture_offset\": " + num(r.offset) + ", \"texture_phase\": " + num(r.phase) +
            ", \"texture_flag_a\": " + flag(r.a) + ", \"texture_flag_b\": " + flag(r.b) +
            ", \"texture_flag_c\": " + flag(r.c) + "})\n";
    vd::DetailedPoint d;
    d.point = r.point, d.normal = r.normal, d.twist = r.twist;
    vd::PathStyle& st = d.style;
    st.color = r.color, st.thickness = r.thickness, st.feather = r.feather, st.miter_limit = r.miter;
    st.cap = r.cap, st.join = r.join, st.dash_size = r.dash_length, st.dash_spacing = r.dash_spacing;
    st.dash_offset = r.dash_offset, st.dash_modifier = r.dash_extra, st.dash_reset = r.dash_reset;
    st.dash_space = r.dash_space, st.dash_snap = r.dash_snap, st.dash_type = r.dash_kind;
    st.thickness_space = r.thickness_space, st.texture = r.texture, st.tile_world_size = r.scale;
    st.tile_count = r.tiles, st.tile_v = r.v, st.texture_offset = r.offset, st.texture_phase = r.phase;
    st.texture_rotated = r.a, st.texture_debug_solid = r.b, st.style_flag10 = r.c;
    vn::array::push(detailed, d);
    vn::array::push(radii, r.radius);
  }
  // A shading block of distinct values, and the transform of a facing with a roll.
  vd::ShapeStyle shading;
  shading.color = {0.25f, 0.5f, 0.75f, 0.5f}, shading.ambient = 0.125f, shading.hemi_weight = 0.375f;
  shading.key_weight = 0.625f, shading.key_dir = {0.5f, -1, 0.25f}, shading.wire_thickness = 0.05f;
  vd::ShapeStyle wired = shading;
  wired.wireframe = true;
  const std::string shading_block =
      "var s = PrimitiveStyle.new([0.25, 0.5, 0.75, 0.5])\ns.set(\"ambient\", 0.125)\ns.set(\"hemisphere_weight\", 0.375)\n"
      "s.set(\"light_weight\", 0.625)\ns.set(\"light_dir\", [0.5, -1, 0.25])\ns.set(\"wire_thickness\", 0.05)\n";
  const glm::mat4 world = glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3)) *
                          vd::facing_rotation(glm::vec4(0.25f, 0.5f, 1, 30)) * glm::scale(glm::mat4(1.0f), glm::vec3(2, 0.5f, 1.5f));
  const std::string placed = "[1, 2, 3], [0.25, 0.5, 1, 30], [2, 0.5, 1.5]";
  struct Call {
    const char* what;
    std::string call;
    std::function<void(vd::Context)> direct;
  };
  const Call calls[] = {
      {"line3D", "Draw.line3D(CTX, [1, 2, 3], [4, 6, 5], LineStyle.new())",
       [&](vd::Context c) { vd::line3D(c, {1, 2, 3}, {4, 6, 5}, style); }},
      {"plus3D", "Draw.plus3D(CTX, [1, 2, 3], 2.5, LineStyle.new())", [&](vd::Context c) { vd::plus3D(c, {1, 2, 3}, 2.5f, style); }},
      {"ring3D", "Draw.ring3D(CTX, [1, 2, 3], [3, 2], 10, 200, 7, LineStyle.new())",
       [&](vd::Context c) { vd::ring3D(c, {1, 2, 3}, {3, 2}, 10, 200, 7, style); }},
      {"sphere3D_slice", "Draw.sphere3D_slice(CTX, [1, 2, 3], [3, 2], 20, 150, 5, LineStyle.new())",
       [&](vd::Context c) { vd::sphere3D_slice(c, {1, 2, 3}, {3, 2}, 20, 150, 5, style); }},
      {"path3D", "Draw.path3D(CTX, [[0, 0, 0.5], [4, 0, 1], [5, 3, 2], [1, 2, 3]], LineStyle.new(), true)",
       [&](vd::Context c) { vd::path3D(c, points3(), style, true); }},
      {"frustum", "Draw.frustum(CTX, " + corner_list + ", LineStyle.new(), true)",
       [&](vd::Context c) { vd::frustum(c, corners, style, true); }},
      {"frustum without its near face", "Draw.frustum(CTX, " + corner_list + ", LineStyle.new(), false)",
       [&](vd::Context c) { vd::frustum(c, corners, style, false); }},
      {"path3D_detailed", path + "Draw.path3D_detailed(CTX, p, false)\np.destroy()",
       [&](vd::Context c) { vd::path3D_detailed(c, detailed, false); }},
      {"path3D_shaped mode 2", path + "Draw.path3D_shaped(CTX, p, true, 2, 3)\np.destroy()",
       [&](vd::Context c) { vd::path3D_shaped_smooth(c, detailed, radii, true, 3); }},
      {"path3D_shaped mode 1", path + "Draw.path3D_shaped(CTX, p, false, 1, 4)\np.destroy()",
       [&](vd::Context c) { vd::path3D_shaped_rounded(c, detailed, radii, false, 4); }},
      {"box", shading_block + "Draw.box(CTX, " + placed + ", 1, 2, 3, s)\ns.destroy()",
       [&](vd::Context c) { vd::box(c, world, 1, 2, 3, shading); }},
      {"a wireframe box", shading_block + "s.set(\"wireframe\", true)\nDraw.box(CTX, " + placed + ", 1, 2, 3, s)\ns.destroy()",
       [&](vd::Context c) { vd::box(c, world, 1, 2, 3, wired); }},
  };
  for (const Call& c : calls) {
    t.fx.clear();
    c.direct(t.fx.ctx);
    const auto want = draw_streams(t.fx);
    const bool drew = t.fx.line_verts() + t.fx.solid_verts() > 0;
    const std::string got = t.eval(c.call + "\n\"ok\"");
    EXPECT(std::string(c.what) + " runs (got " + got + ")", got == "ok");
    EXPECT(std::string(c.what) + " draws what the draw module draws", drew && draw_streams(t.fx) == want);
  }
  {
    DrawScript u;
    u.eval(path + "Draw.path3D_detailed(CTX, p, false)\np.destroy()");
    EXPECT("a textured Path row makes the line atlas", vd::get_line_atlas(u.fx.ctx) != 0);
  }

  // A field at index 0 of its block is read like any other: a texture before the point, a
  // wireframe flag before the colour.
  {
    DrawScript u;
    const std::string got = u.eval(
        "Block.define(\"test: draw/texture_first\", \"block = { fields = [ { name = \\\"texture\\\" type = \\\"number\\\" } "
        "{ name = \\\"point\\\" type = \\\"f32vec3\\\" } ] }\")\n"
        "var b = Block.create(\"test: draw/texture_first\")\n"
        "for (p in [[0, 0, 0], [1, 0, 0], [1, 1, 0]]) {\n  var r = Block.add(b, 0)\n"
        "  Block.field_set(b, r, Block.field_index(b, \"point\"), p)\n  Block.field_set(b, r, Block.field_index(b, \"texture\"), 9)\n}\n"
        "Draw.path3D_detailed_(CTX, b, false)\nBlock.destroy(b)\n\"ok\"");
    EXPECT("a texture in field 0 makes the line atlas (got " + got + ")", got == "ok" && vd::get_line_atlas(u.fx.ctx) != 0);
  }
  t.fx.clear();
  vd::ShapeStyle wire_only;
  wire_only.wireframe = true;
  vd::box(t.fx.ctx, glm::mat4(1.0f), 1, 1, 1, wire_only);
  const auto wire_want = draw_streams(t.fx);
  const std::string wire_got = t.eval(
      "Block.define(\"test: draw/wire_first\", \"block = { fields = [ { name = \\\"wireframe\\\" type = \\\"boolean\\\" } "
      "{ name = \\\"color\\\" type = \\\"color\\\" default = [1 1 1 1] } ] }\")\n"
      "var w = Block.create(\"test: draw/wire_first\")\nBlock.field_set(w, Block.add(w, 0), 0, true)\n"
      "Draw.box_(CTX, [0, 0, 0], [0, 1, 0], [1, 1, 1], 1, 1, 1, w)\nBlock.destroy(w)\n\"ok\"");
  EXPECT("a wireframe flag in field 0 draws the box's edges (got " + wire_got + ")",
         wire_got == "ok" && t.fx.line_verts() > 0 && draw_streams(t.fx) == wire_want);

  // Any one argument of a 3D line call of the wrong kind aborts and draws nothing.
  const vorn::test::ArgumentSweep sweeps[] = {
      {"Draw.line3D_", {"CTX", "[1, 2, 3]", "[4, 6, 5]", "S"}},
      {"Draw.plus3D_", {"CTX", "[1, 2, 3]", "2.5", "S"}},
      {"Draw.ring3D_", {"CTX", "[1, 2, 3]", "[3, 2]", "10", "200", "7", "S"}},
      {"Draw.sphere3D_slice_", {"CTX", "[1, 2, 3]", "[3, 2]", "20", "150", "5", "S"}},
      {"Draw.path3D_", {"CTX", "[[0, 0, 0], [4, 0, 1], [5, 3, 2]]", "S", "true"}},
      {"Draw.frustum_", {"CTX", corner_list, "S", "true"}},
  };
  for (const vorn::test::ArgumentSweep& s : sweeps) {
    const std::string good = t.eval(vorn::test::sweep_call(s) + "\n\"ok\"");
    EXPECT(vorn::test::sweep_call(s) + " draws (got " + good + ")", good == "ok" && t.fx.line_verts() > 0);
    for (const std::string& call : vorn::test::one_bad_argument(s, "Fn.new { 0 }")) {
      const std::string got = t.eval(call + "\n\"ok\"");
      EXPECT(call + " aborts and draws nothing (got " + got + ")", got.rfind("<error:", 0) == 0 && t.fx.line_verts() == 0);
    }
  }
}

void window_size(i32* w, i32* h) { *w = 800, *h = 600; }

// camera_ draws the near face for every camera but the world's default one.
void cameras() {
  DrawScript t;
  if (!t.vm->ok) return VORN_SKIP("script.draw", "camera frusta", "the draw module did not compile");
  namespace cam = vorn::world::camera;
  namespace ts = vorn::world::test_support;
  ts::ScopedUniverse universe;
  const cam::WindowHooks saved = cam::window_hooks();
  cam::set_window_hooks({window_size, nullptr});
  for (const char* s : {cam::kModifierName, "2d", "3d", "render", "cull"}) vorn::strings::add(s);
  cam::define_block();
  const vorn::world::World w = vorn::world::create(vorn::strings::add("draw.camera.test"));
  const vorn::world::Entity first = vorn::world::entity::create_named(w, vorn::strings::add("first"));
  const vorn::world::Entity second = vorn::world::entity::create_named(w, vorn::strings::add("second"));
  cam::create(first);
  cam::create(second);
  for (vorn::world::Entity e : {first, second}) cam::set3D(e, 60.0f, 1.0f, 1.0f, 10.0f, cam::kFromScript);
  EXPECT("the first camera is the world's default", cam::get_default(w) == first);

  auto lines = [&](vorn::world::Entity e) {
    const std::string got = t.eval("Draw.camera_(CTX, " + ts::script_entity(e) + ", S)\n1");
    return got == "1" ? t.fx.line_verts() : 0;
  };
  const u64 default_camera = lines(first), other = lines(second);
  EXPECT("the default camera's frustum draws no near face", default_camera > 0 && other > default_camera);
  t.eval("var c = [[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0], [0, 0, 1], [1, 0, 1], [1, 1, 1], [0, 1, 1]]\n"
         "Draw.frustum_(CTX, c, S, false)");
  EXPECT("it draws as many lines as a frustum without its near face", t.fx.line_verts() == default_camera);
  EXPECT("an entity of another tag fails", t.eval("Draw.camera_(CTX, SET, S)") == "<error: invalid entity>");
  const vorn::world::Entity gone = vorn::world::entity::create(w);
  vorn::world::entity::destroy(gone);
  vorn::world::resolve(w);
  EXPECT("a destroyed entity fails", t.eval("Draw.camera_(CTX, " + ts::script_entity(gone) + ", S)") ==
                                         "<error: invalid or destroyed entity `" + std::to_string(gone) + "` for arg `entity`!>");
  vorn::world::destroy(w);
  vorn::world::process_pending_destroys();
  cam::set_window_hooks(saved);
}

void primitives() {
  DrawScript t;
  if (!t.vm->ok) return VORN_SKIP("script.draw", "shaded primitives", "the draw module did not compile");
  // A box with style 0 is the draw module's box with the default style and the facing [0, 1, 0].
  vorn::draw::box(t.fx.ctx, glm::mat4(1.0f), 1, 2, 3, vorn::draw::ShapeStyle{});
  std::vector<glm::vec4> direct;
  for (u64 v = 0; v < t.fx.solid_verts(); ++v) direct.push_back(t.fx.solid(t.fx.data().solid_color, v));
  t.eval("Draw.box_(CTX, [0, 0, 0], [0, 1, 0], [1, 1, 1], 1, 2, 3, 0)");
  bool same = !direct.empty() && t.fx.solid_verts() == direct.size();
  for (u64 v = 0; same && v < direct.size(); ++v) same = t.fx.solid(t.fx.data().solid_color, v) == direct[v];
  EXPECT("box_ with style 0 draws with the default style", same);
  // A style block replaces the colour.
  t.eval("var s = PrimitiveStyle.new([0, 1, 0, 1])\ns.set(\"ambient\", 1)\ns.set(\"light_weight\", 0)\n"
         "s.set(\"hemisphere_weight\", 0)\nDraw.box(CTX, [0, 0, 0], [0, 1, 0], [1, 1, 1], 1, 1, 1, s)\ns.destroy()");
  bool green = t.fx.solid_verts() > 0;
  for (u64 v = 0; v < t.fx.solid_verts(); ++v) green = green && t.fx.solid(t.fx.data().solid_color, v) == glm::vec4(0, 1, 0, 1);
  EXPECT("a PrimitiveStyle's colour and light weights shade the box", green);
  // A scale of [2, 2] flattens to z 0.
  t.eval("Draw.box_(CTX, [0, 0, 0], [0, 1, 0], [2, 2], 1, 1, 1, 0)");
  bool flat = t.fx.solid_verts() > 0;
  for (u64 v = 0; v < t.fx.solid_verts(); ++v) flat = flat && t.fx.solid(t.fx.data().solid_pos, v).z == 0.0f;
  EXPECT("a scale of [2, 2] flattens the box to z 0", flat);
  // Every shaded primitive draws with good arguments; any one argument but the style (below)
  // of the wrong kind aborts and draws nothing.
  const vorn::test::ArgumentSweep calls[] = {
      {"Draw.box_", {"CTX", "[1, 2, 3]", "[0, 1, 0]", "[1, 1, 1]", "1", "2", "3", "0"}},
      {"Draw.sphere_", {"CTX", "[1, 2, 3]", "[0, 1, 0]", "[1, 1, 1]", "1", "8", "6", "0"}},
      {"Draw.plane_", {"CTX", "[1, 2, 3]", "[0, 1, 0]", "[1, 1, 1]", "2", "3", "2", "2", "0"}},
      {"Draw.cylinder_", {"CTX", "[1, 2, 3]", "[0, 1, 0]", "[1, 1, 1]", "1", "2", "8", "0"}},
      {"Draw.cone_", {"CTX", "[1, 2, 3]", "[0, 1, 0]", "[1, 1, 1]", "1", "2", "8", "0", "1"}},
      {"Draw.disk_", {"CTX", "[1, 2, 3]", "[0, 1, 0]", "[1, 1, 1]", "1", "8", "0"}},
      {"Draw.torus_", {"CTX", "[1, 2, 3]", "[0, 1, 0]", "[1, 1, 1]", "2", "0.5", "8", "6", "0"}},
      {"Draw.tube_", {"CTX", "[1, 2, 3]", "[0, 1, 0]", "[1, 1, 1]", "2", "1", "3", "8", "0"}},
      {"Draw.icosphere_", {"CTX", "[1, 2, 3]", "[0, 1, 0]", "[1, 1, 1]", "1", "1", "0"}},
      {"Draw.capsule_", {"CTX", "[1, 2, 3]", "[0, 1, 0]", "[1, 1, 1]", "1", "3", "8", "4", "0"}},
      {"Draw.arrow_", {"CTX", "[1, 2, 3]", "[0, 1, 0]", "[1, 1, 1]", "3", "0.2", "0.5", "1", "8", "0"}},
      {"Draw.hemisphere_", {"CTX", "[1, 2, 3]", "[0, 1, 0]", "[1, 1, 1]", "1", "8", "4", "0"}},
      {"Draw.prism_", {"CTX", "[1, 2, 3]", "[0, 1, 0]", "[1, 1, 1]", "1", "2", "5", "0"}},
  };
  for (const vorn::test::ArgumentSweep& c : calls) {
    std::string good = t.eval(vorn::test::sweep_call(c) + "\n\"ok\"");
    EXPECT(vorn::test::sweep_call(c) + " draws (got " + good + ")", good == "ok" && t.fx.solid_verts() > 0);
    const size_t style_at = c.method == "Draw.cone_" ? c.args.size() - 2 : c.args.size() - 1;
    for (size_t i = 0; i < c.args.size(); ++i) {
      if (i == style_at) continue;
      std::string call = vorn::test::sweep_call(c, i, "Fn.new { 0 }");
      std::string got = t.eval(call + "\n\"ok\"");
      EXPECT(call + " aborts and draws nothing (got " + got + ")", got.rfind("<error:", 0) == 0 && t.fx.solid_verts() == 0);
    }
  }
  {
    // The style: 0 or null draws with the defaults; anything else that is no style block aborts
    // and draws nothing.
    t.eval("PrimitiveStyle.define_()\n1");
    const vorn::ID32 style_type = vorn::core::id32("vorn: draw/primitive_style");
    const char* kPlain = "block = { fields = [ { name = \"n\" type = \"number\" } ] }";
    vorn::blocks::define(vorn::core::id32("test: draw/no_style"), kPlain, (u32)strlen(kPlain));
    const vorn::blocks::BlockStruct empty = vorn::blocks::create(style_type), plain = vorn::blocks::create(vorn::core::id32("test: draw/no_style"));
    vorn::blocks::add(plain);
    const vorn::blocks::BlockStruct gone = vorn::test::blocks_fixture::gone_block(style_type);
    // A block whose one style field is its first: its green shades (red and blue stay 0).
    const char* kColorOnly = "block = { fields = [ { name = \"color\" type = \"color\" default = [0 1 0 1] } ] }";
    vorn::blocks::define(vorn::core::id32("test: draw/color_only"), kColorOnly, (u32)strlen(kColorOnly));
    const vorn::blocks::BlockStruct green = vorn::blocks::create(vorn::core::id32("test: draw/color_only"));
    vorn::blocks::add(green);
    struct Style {
      const char* what;
      std::string arg;
    };
    const Style defaults[] = {{"style 0", "0"}, {"a null style", "null"}};
    const Style refused[] = {{"a function", "Fn.new { 0 }"},
                             {"a string", "\"style\""},
                             {"a destroyed style block", std::to_string(gone.id)},
                             {"a style block without a row", std::to_string(empty.id)},
                             {"a block without a style field", std::to_string(plain.id)},
                             {"a number whose handle bits are 0", "4294967296"}};
    const std::string kRefusal = "<error: style: style block is invalid (did you forget PrimitiveStyle.new?)>";
    for (const vorn::test::ArgumentSweep& c : calls) {
      const size_t style_at = c.method == "Draw.cone_" ? c.args.size() - 2 : c.args.size() - 1;
      for (const Style& d : defaults) {
        const std::string got = t.eval(vorn::test::sweep_call(c, style_at, d.arg) + "\n\"ok\"");
        EXPECT(c.method + " with " + d.what + " draws with the defaults (got " + got + ")", got == "ok" && t.fx.solid_verts() > 0);
      }
      const std::string tinted = t.eval(vorn::test::sweep_call(c, style_at, std::to_string(green.id)) + "\n\"ok\"");
      bool shaded = tinted == "ok" && t.fx.solid_verts() > 0;
      for (u64 v = 0; shaded && v < t.fx.solid_verts(); ++v) {
        const glm::vec4 at = t.fx.solid(t.fx.data().solid_color, v);
        shaded = at.x == 0.0f && at.z == 0.0f && at.y > 0.0f;
      }
      EXPECT(c.method + " with a block of a colour field alone shades with it (got " + tinted + ")", shaded);
      for (const Style& r : refused) {
        const std::string got = t.eval(vorn::test::sweep_call(c, style_at, r.arg) + "\n\"ok\"");
        EXPECT(c.method + " with " + r.what + " aborts and draws nothing (got " + got + ")",
               got == kRefusal && t.fx.solid_verts() == 0 && t.fx.line_verts() == 0);
      }
    }
    vorn::blocks::destroy(empty);
    vorn::blocks::destroy(plain);
    vorn::blocks::destroy(green);
  }
  EXPECT("a facing element of text aborts",
         t.eval("Draw.box_(CTX, [0, 0, 0], [0, \"up\", 0], [1, 1, 1], 1, 1, 1, 0)") ==
             "<error: facing requires 3 or 4 elements (x, y, z, optional roll degrees)>");
  // A tree of two boxes drawn as lines; its leaves only draw fewer.
  vorn::bvh::Bvh tree = vorn::bvh::create();
  vorn::bvh::add(tree, vorn::float3(0.0f), vorn::float3(1.0f), 1);
  vorn::bvh::add(tree, vorn::float3(4.0f), vorn::float3(5.0f), 2);
  vorn::bvh::sync(tree);
  const std::string tree_text = std::to_string(tree);
  t.eval("Draw.bvh(CTX, " + tree_text + ", -1, false)\n1");
  const u64 all_nodes = t.fx.line_verts();
  t.eval("Draw.bvh(CTX, " + tree_text + ", -1, true)\n1");
  const u64 leaves = t.fx.line_verts();
  EXPECT("a tree draws its boxes, its leaves alone fewer lines", all_nodes > 0 && leaves > 0 && leaves < all_nodes);
  EXPECT("a depth of text aborts and draws nothing",
         t.eval("Draw.bvh(CTX, " + tree_text + ", \"deep\", false)").rfind("<error:", 0) == 0 && t.fx.line_verts() == 0);
  vorn::bvh::destroy(tree);
  // cone_ reads its style from slot 8 and its placement from slot 9.
  EXPECT("cone_ takes style then placement",
         t.eval("Draw.cone_(CTX, [0, 0, 0], [0, 1, 0], [1, 1, 1], 1, 2, 8, 0, 1)\n1") == "1" && t.fx.solid_verts() > 0);
}

// "vorn: draw", "vorn: shape2D" and "vorn: sat2D" compile with every foreign method bound.
void bound() {
  LogCapture log;
  const bool own_shapes = !vorn::shape2d::initialized();
  if (own_shapes) vorn::shape2d::init();
  {
    vorn::test::blocks_fixture::Scope blocks;
    vorn::script::bindings_testing::ModuleVM vm({"vorn: blocks", "vorn: draw", "vorn: shape2D", "vorn: sat2D"},
                                                "import \"vorn: draw\" for Draw\nimport \"vorn: sat2D\" for SAT2D\n");
    EXPECT("the three modules compile with every method bound", vm.ok && !log.has("missing bind method"));
    EXPECT("the draw binder answers no other module",
           sd::bind_method(vm.vm, "vorn: drawing", "Draw", true, "clear(_)") == nullptr &&
               sd::bind_method(vm.vm, "vorn: draw", "Other", false, "clear(_)") != nullptr);
  }
  if (own_shapes) vorn::shape2d::shutdown();
}

// A game on the null device draws a rect, a path and a text every tick, commits and clears,
// and tests two shapes for overlap.
void game() {
  using namespace vorn::script::project_testing;
  if (!dev_runtime_runs_projects())
    return VORN_SKIP(kSuite, "a game draws every tick", "the stored development runtime does not run projects yet");
  TempDir t;
  std::string project = copy_sample(t);
  put(project + "/game.wren", R"GAME(import "vorn/io" for IO
import "vorn: render" for Render
import "vorn: draw" for Draw, LineStyle
import "vorn: shape2D" for Shape2D
import "vorn: sat2D" for SAT2D

class Game {
  construct new(handler) {
    var quit_after = handler.flags.value("quit_after", false)
    _quit_after = quit_after == null ? 1 : Num.fromString(quit_after)
    _ticks = 0
  }

  ready() {
    _set = Render.create_set()
    _draw = Draw.create(_set)
    _style = LineStyle.new([1, 0.5, 0, 1], 2)
    _a = Shape2D.create_rect([0, 0], 0, [1, 1], [2, 2], true)
    _b = Shape2D.create_circle([1.5, 0], 0, [1, 1], 1)
    Sys.print("fixture / draw / ready %(Draw.valid(_draw))")
  }

  tick(delta) {
    Draw.rect(_draw, 10, 10, 0, 100, 50, 0, _style)
    Draw.path(_draw, [[0, 0], [50, 20], [100, 0]], _style, false)
    var text = Draw.text(_draw, 10, 80, 0, 200, 40, "tick %(_ticks)", 16, "vorn: font/lato", [1, 1, 1, 1], 0, 3)
    Draw.commit(_draw)
    Draw.clear(_draw)
    var hit = SAT2D.collide_shape(_a, _b)
    _ticks = _ticks + 1
    Sys.print("fixture / draw / tick %(_ticks) text %(text is Num && text != 0) overlap %(hit[2] > 0)")
    if (_ticks >= _quit_after) IO.shutdown()
  }

  destroy() {
    Draw.destroy(_draw)
    Shape2D.destroy(_a)
    Shape2D.destroy(_b)
    Render.destroy_set(_set)
  }
}
)GAME");
  ChildRun r = run_engine(project, {"run", "--quit_after", "3"});
  EXPECT("the game quits by itself with 0 (got " + std::to_string(r.exit_code) + ")", r.exit_code == 0 && !r.timed_out);
  EXPECT("it made a live context", has(r, "fixture / draw / ready true"));
  EXPECT("it drew, committed and tested every tick",
         has(r, "fixture / draw / tick 1 text true overlap true") && has(r, "fixture / draw / tick 3 text true overlap true"));
  EXPECT("no method was missing", !has(r, "missing bind method") && !has(r, "Could not find foreign method"));
  if (r.exit_code != 0 || !has(r, "tick 3")) spdlog::info("{}\n", r.out);
}

void register_script_draw_tests() {
  vorn::test::register_test("script.draw", "contexts", contexts);
  vorn::test::register_test("script.draw", "styles", styles);
  vorn::test::register_test("script.draw", "flat shapes and paths", flat);
  vorn::test::register_test("script.draw", "a script's text", texts);
  vorn::test::register_test("script.draw", "every flat shape matches the draw module", shapes_match);
  vorn::test::register_test("script.draw", "every shape argument is checked", shape_arguments);
  vorn::test::register_test("script.draw", "3D lines and path blocks", lines3D);
  vorn::test::register_test("script.draw", "every 3D call matches the draw module", lines3D_match);
  vorn::test::register_test("script.draw", "camera frusta", cameras);
  vorn::test::register_test("script.draw", "shaded primitives", primitives);
  vorn::test::register_test("script.draw", "modules bind", bound);
  vorn::test::register_test("script.draw", "a game draws every tick", game);
}
VORN_TEST_REGISTRAR(register_script_draw_tests);

}  // namespace

}}  // namespace VORN_UNIT
