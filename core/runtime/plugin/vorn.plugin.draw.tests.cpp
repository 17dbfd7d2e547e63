// Suite "plugin.tables", the draw and text tables on the recording device: the test plugin
// draws a quad, a rounded rectangle, a frustum and a styled text and reads a text object back;
// the tables' edge cases (one-point paths, corner radii, polygons of 1 or 2 sides, frusta with
// one face, default per-vertex values, character counts, render sets); and refused input
// (point byte counts, element sizes, corner counts, lengths past a text, dead handles).

#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/plugin/vorn.plugin.h"
#include "core/runtime/plugin/vorn.plugin.tables.h"
#include "core/runtime/plugin/vorn.plugin.testing.h"
#include "core/runtime/plugin/vorn.plugin.tests.h"
#include "core/runtime/render/vorn.draw.testing.h"
#include "core/runtime/render/vorn.render.font.testing.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace vorn::plugin::draw_tables_test {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("plugin.tables");

using plugin::testing::Project;
using vorn::test::LogCapture;

// How many log lines name `entry`.
int lines_naming(const LogCapture& log, const char* entry) {
  const std::string all = log.text();
  int n = 0;
  for (size_t at = all.find(entry); at != std::string::npos; at = all.find(entry, at + 1)) ++n;
  return n;
}

template <typename T>
const T* table(u32 id) {
  return (const T*)api_request(id, 0);
}

// The draw fixture (recording device) with the test font when the face file is there.
struct DrawScene {
  assets::testing::ScopedRegistry registry;
  draw::test::DrawFixture fx;
  ScopedHost host;
  Project project;
  const vnDrawTable* d = table<vnDrawTable>(VN_DRAW_ID);
  const vnRenderTextTable* t = table<vnRenderTextTable>(VN_RENDER_TEXT_ID);
  render::Font font = 0;
  void load_font() {
    static const std::vector<u8> bytes = render::test::compile_font(render::test::kLatoFile, {{0x20, 0x7e}});
    if (bytes.empty() || render::test::face_file(render::test::kLatoFile).empty()) return;
    const ID32 id = core::id32("test: font/plugin draw");
    render::test::load_face(id, render::test::face_file(render::test::kLatoFile));
    font = render::test::load_font(id, bytes);
  }
  std::vector<glm::vec4> solid_custom() const {
    std::vector<glm::vec4> out;
    for (u64 v = 0; v < fx.solid_verts(); ++v) out.push_back(fx.solid(fx.data().solid_custom, v));
    return out;
  }
  std::vector<glm::vec4> solid_pos() const {
    std::vector<glm::vec4> out;
    for (u64 v = 0; v < fx.solid_verts(); ++v) out.push_back(fx.solid(fx.data().solid_pos, v));
    return out;
  }
  std::vector<glm::vec4> line_points() const {
    std::vector<glm::vec4> out;
    for (u64 v = 0; v < fx.line_verts(); ++v) out.push_back(fx.line(0, v));
    return out;
  }
};

vnDrawStyle plain_style() { return same_bytes<vnDrawStyle>(draw::PathStyle{}); }

vnRange view_of(const void* data, u64 count, u64 size) { return vnRange{(void*)data, count, 0, size}; }

void draw_through_plugin() {
  DrawScene s;
  s.load_font();
  if (!s.font) return (void)VORN_SKIP(kSuite, "the plugin draws and reads text", "the test font cannot be compiled here (no face file or font libraries)");
  const u32 id = core::id32("plugin.draw");
  load(s.project.copy("libvorn_test_plugin.so", "libplugin.draw.so").c_str(), id, id);
  auto run = plugin::testing::symbol<void (*)(u32, u32, int*, u32*)>(id, "vorn_test_plugin_draw");
  EXPECT("the plugin exports its draw exercise", run != nullptr);
  if (!run) return;
  int out[12];
  u32 made[2] = {};
  for (int& o : out) o = -9;
  run(s.fx.ctx, s.font, out, made);
  EXPECT("the quad's six vertices called the plugin's function", out[0] == 6);
  EXPECT("the geometries were appended behind the plugin's own handle", out[1] >= 2 && out[2] == 1);
  EXPECT("the styled text is a live text of the context", out[3] == 1 && render::text::valid(made[0]) &&
                                                               render::text::get_font(made[0]) == s.font);
  EXPECT("the text object lays out 5 characters on 2 rows", out[4] == 5 && out[5] == 2);
  EXPECT("row 1 starts at character 3 and holds 2", out[6] == 1 && out[7] == 32);
  EXPECT("both rows lie in the range", out[8] == 2);
  EXPECT("the text reads back its 5 bytes, its extents are not empty", out[9] == 5 && out[10] == 1 && out[11] == 1);
  render::text::destroy(made[1]);
}

// What the plugin's draw put in the context before commit: the quad's custom values are its
// function's, the frustum's line vertices those of both faces and the four edges.
void draw_streams() {
  DrawScene s;
  int calls = 0;
  auto value = [](void* user, float x, float y, float z) -> vnFloat4 {
    *(int*)user += 1;
    return vnFloat4{x, y, z, 7.0f};
  };
  s.d->draw_quad(s.fx.ctx, 0, 0, 1, 2, 2, 0, vnFloat4{1, 0, 0, 1}, &calls, value);
  const std::vector<glm::vec4> pos = s.solid_pos(), custom = s.solid_custom();
  bool same = pos.size() == 6;
  for (size_t i = 0; same && i < pos.size(); ++i) same = custom[i] == glm::vec4(pos[i].x, pos[i].y, pos[i].z, 7.0f);
  EXPECT("each quad vertex holds the function's value of its position", calls == 6 && same);

  // Defaults without a function: solids and images (0, 0, 0, 0), outlines (0, 0, 0, 1).
  struct Case {
    const char* name;
    void (*draw)(const vnDrawTable*, u32);
    glm::vec4 want;
  };
  const Case cases[] = {
      {"a quad", [](const vnDrawTable* d, u32 c) { d->draw_quad(c, 0, 0, 1, 2, 2, 0, vnFloat4{1, 1, 1, 1}, nullptr, nullptr); },
       glm::vec4(0.0f)},
      {"an n-gon", [](const vnDrawTable* d, u32 c) {
         d->draw_ngon_solid(c, vnFloat3{0, 0, 1}, vnFloat2{1, 1}, 5, 0, vnFloat4{1, 1, 1, 1}, nullptr, nullptr);
       }, glm::vec4(0.0f)},
      {"a rectangle outline", [](const vnDrawTable* d, u32 c) {
         const vnDrawStyle st = plain_style();
         d->draw_rect(c, 0, 0, 1, 4, 2, 0, &st, nullptr, nullptr);
       }, glm::vec4(0, 0, 0, 1)},
      {"a ring outline", [](const vnDrawTable* d, u32 c) {
         const vnDrawStyle st = plain_style();
         d->draw_ring(c, vnFloat3{0, 0, 1}, vnFloat2{2, 2}, 0, 360, 12, &st, nullptr, nullptr);
       }, glm::vec4(0, 0, 0, 1)},
  };
  for (const Case& c : cases) {
    s.fx.clear();
    c.draw(s.d, s.fx.ctx);
    const std::vector<glm::vec4> values = s.solid_custom();
    bool all = !values.empty();
    for (const glm::vec4& v : values) all = all && v == c.want;
    EXPECT(std::string(c.name) + " without a function holds its default value", all);
  }

  // The frustum: with its first face 8 lines, without it 8 - 4; through the engine alike.
  vnFloat3 corners[8];
  for (int i = 0; i < 8; ++i)
    corners[i] = vnFloat3{i & 1 ? 1.0f : -1.0f, i & 2 ? 1.0f : -1.0f, i < 4 ? -1.0f : -3.0f};
  const vnRange list = view_of(corners, 8, sizeof(vnFloat3));
  const vnDrawStyle st = plain_style();
  auto frustum_verts = [&](bool first_face) {
    s.fx.clear();
    s.d->draw_frustum(s.fx.ctx, &list, &st, first_face);
    return s.line_points();
  };
  const std::vector<glm::vec4> both = frustum_verts(true), one = frustum_verts(false);
  s.fx.clear();
  glm::vec3 c[8];
  for (int i = 0; i < 8; ++i) c[i] = glm::vec3(corners[i].x, corners[i].y, corners[i].z);
  draw::frustum(s.fx.ctx, c, draw::PathStyle{}, false);
  EXPECT("without its first face the frustum draws fewer line vertices, the same as the engine's call",
         !one.empty() && one.size() < both.size() && s.line_points() == one);
}

// Edge cases of the shapes, compared with the calls they equal.
void draw_edges() {
  DrawScene s;
  const vnDrawStyle st = plain_style();
  auto solid_of = [&](auto draw) {
    s.fx.clear();
    draw();
    return s.solid_pos();
  };
  auto lines_of = [&](auto draw) {
    s.fx.clear();
    draw();
    return s.line_points();
  };
  const u32 c = s.fx.ctx;

  const vnFloat3 one_point[1] = {{1, 2, 0}};
  const vnRange single = view_of(one_point, 1, sizeof(vnFloat3));
  const vnDrawPoints points3D{one_point, sizeof one_point};
  EXPECT("a path of one point draws nothing, 2D or 3D",
         solid_of([&] { s.d->draw_path(c, &single, &st, false, nullptr, nullptr); }).empty() &&
             lines_of([&] { s.d->draw_path3D(c, &points3D, &st, false); }).empty());

  const vnFloat3 corner[3] = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}};
  const f32 two[2] = {1, 1}, each[3] = {3, 3, 3};
  const vnRange pts = view_of(corner, 3, sizeof(vnFloat3)), r2 = view_of(two, 2, 4), r3 = view_of(each, 3, 4);
  const std::vector<glm::vec4> fallback =
      solid_of([&] { s.d->draw_path_rounded(c, &pts, &r2, 3.0f, false, 6, &st); });
  const std::vector<glm::vec4> own = solid_of([&] { s.d->draw_path_rounded(c, &pts, &r3, 9.0f, false, 6, &st); });
  const std::vector<glm::vec4> sharp = solid_of([&] { s.d->draw_path(c, &pts, &st, false, nullptr, nullptr); });
  EXPECT("two radii for three points: every corner takes the radius", !fallback.empty() && fallback == own &&
                                                                           fallback != sharp);

  auto ngon = [&](int sides) {
    return solid_of([&] { s.d->draw_ngon(c, vnFloat3{0, 0, 0}, vnFloat2{2, 2}, sides, 0, &st, nullptr, nullptr); });
  };
  const std::vector<glm::vec4> triangle = ngon(3);
  EXPECT("an n-gon of 1 or 2 sides draws the triangle", !triangle.empty() && ngon(1) == triangle && ngon(2) == triangle);

  const std::vector<glm::vec4> rect = solid_of([&] { s.d->draw_rect(c, 1, 2, 0, 6, 4, 15, &st, nullptr, nullptr); });
  const std::vector<glm::vec4> detailed = solid_of([&] {
    s.d->draw_rect_detailed(c, 1, 2, 0, 6, 4, 15, vnFloat4{0, 0, 0, 0}, vnFloat4{4, 4, 4, 4}, &st, nullptr, nullptr);
  });
  EXPECT("a detailed rectangle of radii 0 is the rectangle", !rect.empty() && detailed == rect);

  // Appended behind existing handles, after a commit that made runs.
  s.fx.clear();
  s.d->draw_quad(c, 0, 0, 1, 1, 1, 0, vnFloat4{1, 1, 1, 1}, nullptr, nullptr);
  s.d->draw_image(c, 0, 0, 3, 1, 1, 0, vnFloat4{1, 1, 1, 1}, vnFloat4{0, 0, 1, 1}, draw::get_material(c), nullptr,
                  nullptr);
  s.d->draw_text(c, vnFloat4{0, 0, 50, 10}, 2, "x", 16, 0, vnFloat4{1, 1, 1, 1}, 0, 3, 0, -1, 0, 0, 0, nullptr, nullptr,
                 true);
  s.d->draw_commit(c);
  vnRange out{};
  out.element_size = 4;
  range_append(&out, "\x01\x00\x00\x00\x02\x00\x00\x00", 2, 4, "test");
  s.d->draw_get_geometries(c, &out);
  vn::Array<render::Geometry> runs(vn::default_allocator());
  vn::Array<f32> keys(vn::default_allocator());
  draw::get_runs(c, runs, keys);
  const u32* h = (const u32*)out.data;
  EXPECT("draw_get_geometries appends the run geometries behind the two handles",
         runs.count > 0 && out.count == 2 + runs.count && h[0] == 1 && h[1] == 2 && h[2] == runs[0]);
  free(out.data);
}

void text_edges() {
  DrawScene s;
  s.load_font();
  if (!s.font) return (void)VORN_SKIP(kSuite, "text counts, dirt, sets and lengths", "the test font cannot be compiled here (no face file or font libraries)");
  const vnRenderTextTable* t = s.t;
  const u32 text = t->render_text_create(draw::get_text_material(s.fx.ctx), 14, s.font, vnFloat4{1, 1, 1, 1}, 0);
  t->render_text_set_text_buffer(text, "abcd", 4);
  t->render_text_commit(text);
  render::TextData* d = render::text::data(text);
  EXPECT("the character count of a laid-out text", t->render_text_get_character_count(text) == 4);
  EXPECT("a new layout input makes the text dirty, the commit clean, mark_dirty dirty again",
         !t->render_text_is_dirty(text) && (t->render_text_set_size(text, 20), t->render_text_is_dirty(text)) &&
             (t->render_text_commit(text), !t->render_text_is_dirty(text)) &&
             (t->render_text_mark_dirty(text), t->render_text_is_dirty(text)));
  t->render_text_commit(text);
  // Fewer laid-out boxes than source characters: the smaller count.
  vn::array::resize(d->character_bounds, 2);
  EXPECT("the character count is the smaller of the two", t->render_text_get_character_count(text) == 2);
  t->render_text_set_text_buffer(text, "abcd", 4);
  t->render_text_commit(text);

  // Render sets: 0 takes the geometry out, a set puts it there.
  render::RenderSet a = 0, b = 0;
  render::create_set(a);
  render::create_set(b);
  t->render_text_set_render_set(text, a);
  const u32 geo = t->render_text_get_geometry(text);
  const bool in_a = render::set_get_count(a) == 1;
  t->render_text_set_render_set(text, 0);
  const bool in_none = render::set_get_count(a) == 0;
  t->render_text_set_render_set(text, b);
  EXPECT("set_render_set moves the geometry: into a, out with 0, into b",
         geo != 0 && in_a && in_none && render::set_get_count(b) == 1 && render::set_get_count(a) == 0);
  t->render_text_set_render_set(text, 0);

  // A length past the text's end stops at its terminator; a shorter one is kept.
  const char bytes[] = "xy";
  int length = 0;
  t->render_text_set_text_buffer(text, bytes, 1000);
  t->render_text_get_text(text, &length);
  const int long_length = length;
  t->render_text_set_text_buffer(text, "xyz", 2);
  const char* back = t->render_text_get_text(text, &length);
  EXPECT("a length past the terminator reads to it, a shorter length is kept",
         long_length == 2 && length == 2 && back && memcmp(back, "xy", 2) == 0);
  t->render_text_destroy(text);
  render::destroy_set(a);
  render::destroy_set(b);
}

// Bad input is refused with one line per entry and caller; dead handles answer neutrally.
void draw_refusals() {
  DrawScene s;
  const vnDrawStyle st = plain_style();
  const u32 c = s.fx.ctx;
  const vnFloat3 pts[3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
  const f32 radii[3] = {1, 1, 1};
  {
    LogCapture log;
    const vnDrawPoints odd{pts, 13};
    s.d->draw_path3D(c, &odd, &st, false);
    s.d->draw_path3D(c, &odd, &st, false);
    EXPECT("point bytes not a multiple of 12: refused, one line for two calls",
           s.fx.line_verts() == 0 && lines_naming(log, "draw_path3D:") == 1);
  }
  struct Case {
    const char* entry;
    void (*call)(const vnDrawTable*, u32, const vnRange*, const vnRange*, const vnDrawStyle*);
    bool radii_wrong;
  };
  const Case cases[] = {
      {"draw_path:", [](const vnDrawTable* d, u32 c, const vnRange* p, const vnRange*, const vnDrawStyle* st) {
         d->draw_path(c, p, st, false, nullptr, nullptr);
       }, false},
      {"draw_path_rounded:", [](const vnDrawTable* d, u32 c, const vnRange* p, const vnRange* r, const vnDrawStyle* st) {
         d->draw_path_rounded(c, p, r, 1, false, 4, st);
       }, true},
      {"draw_poly_smooth_solid:", [](const vnDrawTable* d, u32 c, const vnRange* p, const vnRange* r, const vnDrawStyle*) {
         d->draw_poly_smooth_solid(c, p, r, 1, 4, vnFloat4{1, 1, 1, 1});
       }, true},
      {"draw_frustum:", [](const vnDrawTable* d, u32 c, const vnRange* p, const vnRange*, const vnDrawStyle* st) {
         d->draw_frustum(c, p, st, true);
       }, false},
      {"draw_path3D_detailed:", [](const vnDrawTable* d, u32 c, const vnRange* p, const vnRange*, const vnDrawStyle*) {
         d->draw_path3D_detailed(c, p, false);
       }, false},
  };
  for (const Case& k : cases) {
    s.fx.clear();
    LogCapture log;
    // Points of 16 bytes (or, for the radii entries, radii of 8 bytes); the frustum 3 corners.
    const vnRange bad_points = view_of(pts, 3, 16), good_points = view_of(pts, 3, sizeof(vnFloat3));
    const vnRange bad_radii = view_of(radii, 3, 8);
    const bool frustum = std::string(k.entry) == "draw_frustum:";
    k.call(s.d, c, frustum ? &good_points : k.radii_wrong ? &good_points : &bad_points, &bad_radii, &st);
    k.call(s.d, c, frustum ? &good_points : k.radii_wrong ? &good_points : &bad_points, &bad_radii, &st);
    EXPECT(std::string(k.entry) + " a wrong element size or count draws nothing, one line",
           s.fx.line_verts() == 0 && s.fx.solid_verts() == 0 && lines_naming(log, k.entry) == 1);
  }

  // Dead handles reach the engine's checks: nothing drawn, neutral answers.
  const u32 dead_text = render::text::create(draw::get_text_material(c), 14, 0, glm::vec4(1), 0);
  render::text::destroy(dead_text);
  vnDrawTextStyle ts = same_bytes<vnDrawTextStyle>(draw::TextStyle{});
  u32 drawn = 1;
  {
    LogCapture log;
    drawn = s.d->draw_text_styled(c, vnFloat4{0, 0, 10, 10}, 0, "x", &ts, dead_text, nullptr, nullptr);
  }
  const u32 dead = c + 0x1000;
  s.d->draw_quad(dead, 0, 0, 0, 1, 1, 0, vnFloat4{1, 1, 1, 1}, nullptr, nullptr);
  s.d->draw_path3D(dead, nullptr, nullptr, false);
  EXPECT("a dead text draws nothing and answers 0; a dead context is not valid",
         drawn == 0 && !s.d->draw_valid(dead) && s.d->draw_get_geometry(dead) == 0 && s.fx.solid_verts() == 0);
  int len = 7;
  EXPECT("a dead text object answers 0, false and null",
         !s.t->render_text_valid(dead_text) && s.t->render_text_get_character_count(dead_text) == 0 &&
             !s.t->render_text_get_row(dead_text, 0, nullptr, nullptr, nullptr) &&
             s.t->render_text_get_text(dead_text, &len) == nullptr);
}

void _vorn_test_register_plugin_draw_tables() {
  vorn::test::register_test("plugin.tables", "draw and text through the plugin", draw_through_plugin);
  vorn::test::register_test("plugin.tables", "draw streams and default vertex values", draw_streams);
  vorn::test::register_test("plugin.tables", "draw edge cases", draw_edges);
  vorn::test::register_test("plugin.tables", "text counts, dirt, sets and lengths", text_edges);
  vorn::test::register_test("plugin.tables", "draw refusals and dead handles", draw_refusals);
}
VORN_TEST_REGISTRAR(_vorn_test_register_plugin_draw_tables);

}}  // namespace VORN_UNIT

}  // namespace vorn::plugin::draw_tables_test
