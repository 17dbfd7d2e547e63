#pragma once

// Support shared by the UI suites: a canvas (a world of its own with a camera entity and a
// UI entity on a universe of the case's own, over a recording renderer), a board that feeds
// it input, a draw context to draw into, one-row object blocks, style assets, tolerant
// comparisons of scalars and bounds, and a linear gradient's value at a texture point.

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/input/vorn.input.h"
#include "core/runtime/render/vorn.draw.testing.h"
#include "core/runtime/render/vorn.render.font.testing.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/vorn.camera.h"
#include "core/runtime/world/vorn.world.tests.h"
#include "core/runtime/world/vorn.world.transform.system.h"
#include "core/runtime/world/ui/vorn.world.ui.h"
#include "core/runtime/world/ui/vorn.world.ui.internal.h"

namespace vorn::world::ui_test {

namespace ui = vorn::world::ui;
using ui::Control;

inline bool same1(f32 a, f32 b) { return std::fabs(a - b) < 0.001f; }
inline bool same4(glm::vec4 b, f32 x, f32 y, f32 w, f32 h) {
  return std::fabs(b.x - x) < 0.01f && std::fabs(b.y - y) < 0.01f && std::fabs(b.z - w) < 0.01f && std::fabs(b.w - h) < 0.01f;
}

// The linear position a gradient gives a texture point (as the UI solid shader computes it).
inline f32 linear_at(const ui::UIGradient& g, glm::vec2 uv) {
  const glm::vec2 p = (uv - glm::vec2(g.rect.x, g.rect.y)) / glm::vec2(g.rect.z, g.rect.w) - g.center;
  return glm::dot(p, glm::vec2(std::cos(g.angle), std::sin(g.angle))) / g.scale + 0.5f;
}

// True when a piece's gradient `g` (the piece's rectangle on the canvas turned `degrees`)
// gives each of five texture points the value `ref` gives that point's place over `reference`:
// the piece continues the reference gradient.
inline bool continues(const ui::UIGradient& g, const ui::UIGradient& ref, glm::vec4 piece, f32 degrees, glm::vec4 reference) {
  const f32 a = degrees * 0.017453292519943295f, co = std::cos(a), si = std::sin(a);
  const glm::vec2 centre(piece.x + piece.z / 2, piece.y + piece.w / 2);
  bool same = true;
  for (glm::vec2 uv : {glm::vec2(0, 0), glm::vec2(1, 0), glm::vec2(0, 1), glm::vec2(1, 1), glm::vec2(0.3f, 0.7f)}) {
    // The piece turns counter-clockwise on screen: on the canvas (y down) that is (c, s; -s, c).
    const glm::vec2 o((uv.x - 0.5f) * piece.z, (uv.y - 0.5f) * piece.w);
    const glm::vec2 at = centre + glm::vec2(co * o.x + si * o.y, -si * o.x + co * o.y);
    const glm::vec2 in_ref((at.x - reference.x) / reference.z, (at.y - reference.y) / reference.w);
    same = same && std::fabs(linear_at(g, uv) - linear_at(ref, in_ref)) < 1e-4f;
  }
  return same;
}

// Lines logged at `level` or above while fn runs that contain text. Counted from a sink of
// its own, since the log ring folds a line that repeats the one before it.
inline int logged(spdlog::level::level_enum level, const char* text, const std::function<void()>& fn) {
  test::LogCapture log(level);
  log.sink->set_level(level);
  fn();
  std::string all = log.text();
  int n = 0;
  for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
  return n;
}
inline int warnings(const char* text, const std::function<void()>& fn) { return logged(spdlog::level::warn, text, fn); }

struct Canvas {
  World world = 0;
  Entity camera = 0;
  Entity ui = 0;
};

// A world with a camera entity (transform and camera) and a UI entity carrying an 800 x 600
// context at the origin.
inline Canvas make_canvas(const char* name, u8 layout_mode) {
  Canvas c;
  c.world = create(strings::add(name));
  c.camera = entity::create(c.world);
  transform::make_with(c.camera, glm::vec3(0.0f), glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
  camera::create(c.camera);
  c.ui = entity::create(c.world);
  ui::create_ui(c.ui, glm::vec3(0.0f), glm::vec2(800.0f, 600.0f), c.camera);
  ui::set_layout_mode(c.ui, layout_mode);
  return c;
}

// A universe of the case's own over a recording renderer; the worlds a case made are torn
// down when it ends.
struct UIStage {
  render::test::RecordingRenderer renderer{false};
  test_support::ScopedUniverse scope;
  ~UIStage() { process_pending_destroys(); }
};

// A canvas whose camera entity carries no camera (window points are canvas points), over its
// own universe and input; controls keep the bounds they are given unless `layout_mode` is 1.
struct Board {
  UIStage stage;
  test_support::ScopedInput input;
  Canvas canvas;
  ui::UIData* ctx = nullptr;
  explicit Board(const char* name, u8 layout_mode = 0) {
    canvas = make_canvas(name, layout_mode);
    ui::set_camera(canvas.ui, entity::create(canvas.world));
    ctx = &ui::context_of(canvas.ui);
  }
  // Commits, runs the input pass over what was fed and answers the events it queued. Ids
  // repeat while no tick passes: with `new_tick` the pass starts with no cancelled ids, as a
  // tick would.
  std::vector<ui::UIEvent> fed(bool new_tick = false) {
    if (new_tick) vn::array::clear(ctx->cancelled_events);
    ui::commit_now(canvas.ui);
    ui::process_input(*ctx);
    std::vector<ui::UIEvent> out(ctx->events.items, ctx->events.items + ctx->events.count);
    vn::array::clear(ctx->events);
    input::reset_frame();
    return out;
  }
  // Hands one control's events to its process handler as one batch.
  void deliver_to(Control c, ui::ProcessFn fn, const std::vector<ui::UIEvent>& events) {
    vn::Array<ui::UIEvent> batch(vn::scratch_allocator());
    for (const ui::UIEvent& e : events)
      if (e.control == c) vn::array::push(batch, e);
    fn(*ctx, *ui::control_record(c), batch);
  }
  // What the handlers queued since.
  std::vector<ui::UIEvent> queued() {
    std::vector<ui::UIEvent> out(ctx->events.items, ctx->events.items + ctx->events.count);
    vn::array::clear(ctx->events);
    return out;
  }
};

// A UI context drawing into a draw context of the draw layout on a recording renderer.
struct DrawStage {
  UIStage stage;
  render::RenderSet set = 0;
  draw::Context ctx = 0;
  bool own_module = !draw::initialized();
  DrawStage() {
    draw::test::define_draw_basis();
    if (own_module) draw::init();
    render::create_set(set);
    ctx = draw::create_custom(set, draw::test::kDrawBasis, draw::test::kDrawBasis, 0);
  }
  ~DrawStage() {
    if (own_module)
      draw::shutdown();
    else
      draw::destroy(ctx);
    render::destroy_set(set);
  }
  draw::internal::ContextData& data() const { return *draw::internal::context_of(ctx); }
  glm::vec4 at(const vn::Array<f32>& stream, u64 vertex) const {
    const f32* p = stream.items + vertex * 4;
    return {p[0], p[1], p[2], p[3]};
  }
};

// A UI drawing into a draw context of the draw layout, with Lato loaded as "vorn: font/lato" in
// an asset registry of its own (no font without the face file or the font compiler).
struct TextDraw {
  assets::testing::ScopedRegistry registry;
  render::RenderSet set = 0;
  draw::Context ctx = 0;
  bool own_module = !draw::initialized();
  render::Font font = 0;
  explicit TextDraw(ui::UIData& ui) {
    render::ready(render::current());
    render::register_loaders();
    draw::test::define_draw_basis();
    if (own_module) draw::init();
    render::create_set(set);
    ctx = draw::create_custom(set, draw::test::kDrawBasis, draw::test::kDrawBasis, 0);
    ui::render_state(ui).draw_target = ctx;
    if (render::test::lato_ascii().empty()) return;
    const ID32 lato = core::id32("vorn: font/lato");
    render::test::load_face(lato, render::test::face_file(render::test::kLatoFile));
    font = render::test::load_font(lato, render::test::lato_ascii());
  }
  ~TextDraw() {
    if (!ctx) return;
    if (own_module)
      draw::shutdown();
    else
      draw::destroy(ctx);
    render::destroy_set(set);
  }
  TextDraw(const TextDraw&) = delete;
  TextDraw& operator=(const TextDraw&) = delete;
};

// A block of one row, of a type defined once from its VN field rows (each
// `{ name = ... type = ... tags = [] }`), for a control row's object fields such as
// "override" or "localization"; the caller destroys it.
inline blocks::BlockStruct object_block(const char* type_name, const std::string& fields) {
  const ID32 type = strings::add(type_name);
  const std::string record = "block = {\n  fields = [\n" + fields + "  ]\n}\n";
  if (!blocks::has_block(type)) blocks::define(type, record.data(), record.size());
  blocks::BlockStruct block = blocks::create(type);
  blocks::add(block);
  return block;
}

// Style assets under a registry of the case's own: rows of the engine's style row type (and
// its text style type), read from VN text as the row compiler reads them.
struct StyleRows {
  assets::testing::ScopedRegistry registry;
  blocks::BlockStruct rows = 0;
  StyleRows() {
    for (const char* name : {"text_style", "ui_style"}) {
      const std::string type = std::string("vorn: asset/") + name + ".block";
      const std::string text =
          assets::testing::read_text(assets::testing::source_path(("modules/vorn/assets/asset/" + type.substr(12) + ".vn").c_str()));
      if (!blocks::has_block(strings::add(type.c_str()))) blocks::define(strings::add(type.c_str()), text.data(), text.size());
    }
    rows = blocks::create(strings::add("vorn: asset/ui_style.block"));
    if (rows) assets::register_asset_block(ui::kStyleAssetType, rows, false);
  }
  ~StyleRows() {
    if (rows) blocks::destroy(rows);
  }
  // One row from VN text under the asset id, read as the row compiler reads it (keys set).
  bool add(const char* asset, const std::string& text) {
    if (!rows) return false;
    blocks::ScopedWriteKind kind(blocks::BlockFieldModifiedKind::set);
    return blocks::parse_fields_vn_text(rows, blocks::add(rows, strings::add(asset)), text.data(), text.size());
  }
  bool add_file(const char* asset, const char* file) {
    return add(asset, assets::testing::read_text(assets::testing::source_path((std::string("modules/vorn/assets/ui/style/") + file).c_str())));
  }
  ui::Row settings(const char* asset) const { return ui::sub_view(ui::asset_row(ui::kStyleAssetType, strings::add(asset)), "settings"); }
};

}  // namespace vorn::world::ui_test
