// Suite "world.ui.controls": the text control fed through vorn::input::feed_* as the window
// layer feeds it, over a stand-in clipboard and text input: placeholder and mask, click
// series, the numeric filter and the maximum length for typing, pasting and composing, long
// compositions, Escape and unfocus, auto indent, the wheel, the cursor margin, the caps
// and UTF-8 repair of player text, and the non-default options; scroll areas (the wheel's
// axes, the thumbs), lists, windows and labels.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/core/vorn.palette.h"
#include "core/runtime/input/vorn.input.h"
#include "core/runtime/render/vorn.draw.testing.h"
#include "core/runtime/render/vorn.render.font.testing.h"
#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/strings/vorn.loc.h"
#include "core/runtime/strings/vorn.strings.h"
#include "core/runtime/edit/vorn.edit.h"
#include "core/runtime/world/vorn.camera.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/ui/vorn.world.ui.internal.h"
#include "core/runtime/world/ui/vorn.world.ui.testing.h"

namespace vorn::world::ui_test {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("world.ui.controls");

namespace {

ID32 id(const char* text) { return strings::add(text); }

// The stand-in clipboard and text input.
struct Services {
  std::string clipboard;
  bool has_clipboard = false;
  i32 starts = 0, stops = 0;
  u32 flags = 0;
  glm::ivec4 area = glm::ivec4(-1);  // x, y, width, height in window pixels
};
Services* g_fake = nullptr;
char* fake_get() { return g_fake && g_fake->has_clipboard ? strings::dup(g_fake->clipboard.c_str()) : nullptr; }
void fake_set(const char* t) {
  g_fake->clipboard = t ? t : "";
  g_fake->has_clipboard = true;
}
void fake_start(u32 flags) {
  ++g_fake->starts;
  g_fake->flags = flags;
}
void fake_stop() { ++g_fake->stops; }
void fake_area(i32 x, i32 y, i32 w, i32 h) { g_fake->area = glm::ivec4(x, y, w, h); }
const ui::TextServices kFake = {fake_get, fake_set, fake_start, fake_stop, fake_area};

constexpr i32 kCtrl = 0x4, kEscape = 27, kReturn = 13;

using render::test::lato_ascii;

// Drawing for a context: a draw context of the draw layout as its draw target and, for glyph
// layout, Lato loaded as "vorn: font/lato" in an asset registry of the case's own.
struct Lettering : ui_test::TextDraw {
  explicit Lettering(ui::UIData& ui) : TextDraw(ui) {}
  bool ok() const { return ctx && draw::valid(ctx) && font; }
  draw::internal::ContextData& data() const { return *draw::internal::context_of(ctx); }
  // The bounds (canvas units, y down on the 600-unit canvas) of the solid vertices from
  // `first` on whose colour is `color`, and how many quads (six vertices) they make.
  glm::vec4 drawn(u64 first, glm::vec4 color, i32* quads = nullptr) const {
    if (quads) {
      *quads = 0;
      for (u64 q = first; q + 6 <= vertices(); q += 6) *quads += drawn_range(q, q + 6, color).z > 0.0f;
    }
    return drawn_range(first, vertices(), color);
  }
  u64 vertices() const { return data().solid_pos.count / 4; }
  // The narrowest quad of `color` drawn from `first` on (a caret among boxes of its colour).
  glm::vec4 narrowest(u64 first, glm::vec4 color) const {
    glm::vec4 best(0.0f);
    for (u64 q = first; q + 6 <= vertices(); q += 6) {
      const glm::vec4 b = drawn_range(q, q + 6, color);
      if (b.z > 0.0f && (best.z == 0.0f || b.z < best.z)) best = b;
    }
    return best;
  }
  // The depth of that narrowest quad (-1 without one).
  f32 narrowest_depth(u64 first, glm::vec4 color) const {
    f32 z = -1.0f, best = 0.0f;
    for (u64 q = first; q + 6 <= vertices(); q += 6) {
      const glm::vec4 b = drawn_range(q, q + 6, color);
      if (b.z > 0.0f && (best == 0.0f || b.z < best)) best = b.z, z = data().solid_pos.items[q * 4 + 2];
    }
    return z;
  }
  glm::vec4 drawn_range(u64 first, u64 end, glm::vec4 color) const {
    const vn::Array<f32>& pos = data().solid_pos;
    const vn::Array<f32>& col = data().solid_color;
    glm::vec2 lo(1e9f), hi(-1e9f);
    i32 n = 0;
    for (u64 v = first; v < end; ++v) {
      const f32* c = col.items + v * 4;
      if (!same4(glm::vec4(c[0], c[1], c[2], c[3]), color.r, color.g, color.b, color.a)) continue;
      const glm::vec2 p(pos.items[v * 4], 600.0f - pos.items[v * 4 + 1]);
      lo = glm::min(lo, p);
      hi = glm::max(hi, p);
      ++n;
    }
    return n ? glm::vec4(lo, hi - lo) : glm::vec4(0.0f);
  }
};

struct Stage : Board {
  Services services;
  Control text = 0;
  std::unique_ptr<Lettering> lettering;
  explicit Stage(const char* name, bool glyphs = false) : Board(name) {
    g_fake = &services;
    ui::set_text_services(&kFake);
    if (glyphs) lettering = std::make_unique<Lettering>(*ctx);
    text = ui::control_create_text(canvas.ui);
    ui::control_set_bounds(text, glm::vec4(10, 10, 200, 32));
    ui::commit_now(canvas.ui);
    if (runtime::now() == 0.0) runtime::init_clock();
  }
  ~Stage() {
    ui::set_text_services(nullptr);
    g_fake = nullptr;
  }
  ui::ControlData& data() { return *ui::control_record(text); }
  ui::Row row() { return ui::data_row(data()); }
  u32 buffer() { return (u32)ui::read_number(row(), "edit_buffer", 0.0); }
  void set_bool(const char* f, bool v) { blocks::field_set<bool>(row().block, row().instance, ui::field_of(row(), f), -1, v); }
  void set_number(const char* f, f64 v) { ui::write_number(row(), f, v); }
  void set_id(const char* f, const char* v) { blocks::field_set<ID32>(row().block, row().instance, ui::field_of(row(), f), -1, id(v)); }
  // Runs the input pass over what was fed and hands the queued events to the control; answers
  // what the control queued in turn.
  std::vector<ui::UIEvent> pass() { return deliver(fed(true)); }
  std::vector<ui::UIEvent> deliver(const std::vector<ui::UIEvent>& events) {
    deliver_to(text, ui::ui_control_text_process, events);
    return queued();
  }
  void focus() {
    ui::focus(text);
    pass();
  }
  std::string get() { return ui::text_get_text(text); }
  // Draws the control as the walk would: render bounds from its bounds, draw scale 1.
  void draw() {
    ui::ControlData& d = data();
    d.render_bounds = ui::control_get_bounds_abs(text);
    d.draw_scale = 1.0f;
    ui::ui_control_text_render(*ctx, d);
  }
  u32 text_object() { return (u32)ui::read_number(row(), "text_object", 0.0); }
};

#define GLYPHS(stage, name)                                                                                 \
  if (!stage.lettering || !stage.lettering->ok()) {                                                         \
    VORN_SKIP(kSuite, name, "fonts-lato or the font compiler is missing, so texts have no glyph layout");   \
    return;                                                                                                 \
  }

i32 count_of(const std::vector<ui::UIEvent>& events, const char* type) {
  i32 n = 0;
  for (const ui::UIEvent& e : events) n += e.type == id(type);
  return n;
}
const ui::EventChange* change_of(const std::vector<ui::UIEvent>& events, const char* type) {
  for (const ui::UIEvent& e : events)
    if (e.type == id(type)) return &ui::payload_of<ui::EventChange>(const_cast<ui::UIEvent&>(e));
  return nullptr;
}
// The answer points into the list: a temporary list would leave it dangling.
const ui::EventChange* change_of(std::vector<ui::UIEvent>&& events, const char* type) = delete;
void type(const char* t) { input::feed_text(t, 0, 0, input::kTextInput, 0.0, 0); }
void key(i32 k, i32 mods = 0) { input::feed_key_down(k, 0, false, mods, 0.0, 0); }

// --- shown text -----------------------------------------------------------------------------------

void shown_text() {
  Stage s("ui.controls.shown");
  s.set_id("placeholder", "Your name");
  s.set_bool("markup", true);
  ui::TextShown a = ui::text_shown(*s.ctx, s.data());
  EXPECT("an empty unfocused control shows its placeholder, never as markup", a.placeholder && a.text == "Your name" && !a.markup);
  ui::text_set_text(s.text, "<b>x</b>");
  const bool marked_up = ui::text_shown(*s.ctx, s.data()).markup;
  s.set_id("mask", "*");
  const bool masked_markup = ui::text_shown(*s.ctx, s.data()).markup;
  EXPECT("an unfocused text with markup on is markup, a masked one is not", marked_up && !masked_markup);
  blocks::field_set<ID32>(s.row().block, s.row().instance, ui::field_of(s.row(), "mask"), -1, 0);
  s.set_bool("markup", false);
  ui::text_set_text(s.text, "");
  s.focus();
  ui::TextShown b = ui::text_shown(*s.ctx, s.data());
  EXPECT("focused, it shows the empty text", !b.placeholder && b.text.empty());

  s.set_id("mask", "*");
  ui::text_set_text(s.text, "ab\xC3\xA9" "cd");
  ui::TextShown m = ui::text_shown(*s.ctx, s.data());
  EXPECT("five characters with a two-byte one show five mask characters", m.masked && m.text == "*****");
  s.services.clipboard = "before";
  s.services.has_clipboard = true;
  key('a', kCtrl);
  key('c', kCtrl);
  key('x', kCtrl);
  s.pass();
  EXPECT("a masked control neither copies nor cuts", s.services.clipboard == "before" && s.get() == "ab\xC3\xA9" "cd");
  ui::unfocus(s.text);
  s.pass();
  s.focus();
  EXPECT("focusing a masked control asks for a hidden-password keyboard", s.services.flags & 2u);
  // The mask's first character, whatever its length, stands for each of the five.
  const struct {
    const char* mask;
    const char* one;
  } masks[] = {{"ab", "a"},
               {"\xC3\xA9x", "\xC3\xA9"},
               {"\xE2\x80\xA2", "\xE2\x80\xA2"},
               {"\xE2\x80\xA2x", "\xE2\x80\xA2"},
               {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
               {"\xF0\x9F\x98\x80xy", "\xF0\x9F\x98\x80"}};
  for (const auto& k : masks) {
    s.set_id("mask", k.mask);
    std::string five;
    for (int i = 0; i < 5; ++i) five += k.one;
    EXPECT(std::string("the mask \"") + k.mask + "\" shows its first character five times",
           ui::text_shown(*s.ctx, s.data()).text == five);
  }
}

// --- presses --------------------------------------------------------------------------------------

void click_series() {
  Stage s("ui.controls.clicks");
  ui::text_set_text(s.text, "hello world");
  s.focus();
  input::feed_mouse_move(30, 20, 0, 0, 0.0, 0);
  s.pass();
  struct Step {
    i32 count;
    bool selected;
    i32 length;
  };
  const Step steps[] = {{1, false, 0}, {2, true, 5}, {3, true, 11}, {1, false, 0}};
  bool ok = true;
  std::string seen;
  for (const Step& st : steps) {
    runtime::advance_clock(0.3);
    input::feed_mouse_down(30, 20, 1, 0.0, 0);
    input::feed_mouse_up(30, 20, 1, 0.0, 0);
    s.pass();
    i32 lo = 0, hi = 0;
    bool sel = edit::get_selection(s.buffer(), lo, hi);
    i32 count = (i32)ui::read_number(s.row(), "click_count", 0.0);
    seen += std::to_string(count) + (sel ? "s" + std::to_string(hi - lo) : "") + " ";
    ok = ok && count == st.count && sel == st.selected && (!sel || hi - lo == st.length);
  }
  EXPECT("presses 0.3 s apart: a caret, the word, the line, then a single click again (" + seen + ")", ok);
  runtime::advance_clock(0.5);
  input::feed_mouse_down(30, 20, 1, 0.0, 0);
  s.pass();
  EXPECT("a press after 0.45 s starts a new series", ui::read_number(s.row(), "click_count", 0.0) == 1.0);
  input::feed_mouse_up(30, 20, 1, 0.0, 0);
  s.pass();
  // The series' radius is 4 units: a press 4 away continues it, one 5 away starts anew.
  const struct {
    i32 x;
    f64 count;
  } presses[] = {{34, 2}, {39, 1}};
  for (const auto& p : presses) {
    runtime::advance_clock(0.1);
    input::feed_mouse_down(p.x, 20, 1, 0.0, 0);
    input::feed_mouse_up(p.x, 20, 1, 0.0, 0);
    s.pass();
    EXPECT("a press at x=" + std::to_string(p.x) + " gives click count " + std::to_string((i32)p.count),
           ui::read_number(s.row(), "click_count", 0.0) == p.count);
  }
}

// A press at (x, 20) with `held` down, released after the press and then the key.
void press_holding(Stage& s, i32 held, i32 x) {
  input::feed_key_down(held, 0, false, 0, 0.0, 0);
  runtime::advance_clock(1.0);
  input::feed_mouse_down(x, 20, 1, 0.0, 0);
  input::feed_mouse_up(x, 20, 1, 0.0, 0);
  s.pass();
  input::feed_key_up(held, 0, 0, 0.0, 0);
  s.pass();
}

void modified_presses() {
  constexpr i32 kLeftShift = 0x400000E1, kLeftCtrl = 0x400000E0, kRightCtrl = 0x400000E4, kLeftAlt = 0x400000E2;
  Stage s("ui.controls.modified_presses", true);
  GLYPHS(s, "text: presses with Shift, Command and Alt");
  ui::text_set_text(s.text, "hello world");
  s.draw();
  s.focus();
  edit::set_selection(s.buffer(), 1, 1);
  press_holding(s, kLeftShift, 60);
  i32 lo = -1, hi = -1;
  const bool sel = edit::get_selection(s.buffer(), lo, hi);
  const i32 caret = edit::primary_cursor(s.buffer());
  EXPECT("Shift+press selects from the caret to the press (" + std::to_string(lo) + ".." + std::to_string(hi) + ")",
         sel && lo == 1 && hi == caret && caret > 2);
  edit::set_selection(s.buffer(), 1, 1);
  press_holding(s, kLeftCtrl, 60);
  EXPECT("Command+press moves the one caret without multi_cursor", edit::cursor_count(s.buffer()) == 1 &&
                                                                      edit::primary_cursor(s.buffer()) == caret);
  s.set_bool("multi_cursor", true);
  s.draw();
  for (i32 held : {kLeftCtrl, kRightCtrl}) {
    edit::set_selection(s.buffer(), 1, 1);
    press_holding(s, held, 60);
    EXPECT(std::string(held == kLeftCtrl ? "left" : "right") + " Command+press with multi_cursor adds a caret at the press",
           edit::cursor_count(s.buffer()) == 2);
    type("X");
    s.pass();
    const std::string typed = s.get();
    EXPECT("and typing goes to both carets (" + typed + ")", std::count(typed.begin(), typed.end(), 'X') == 2);
    ui::text_set_text(s.text, "hello world");
    s.draw();
  }
  // A press without a modifier moves the one caret even with multi_cursor.
  edit::set_selection(s.buffer(), 1, 1);
  runtime::advance_clock(1.0);
  input::feed_mouse_down(60, 20, 1, 0.0, 0);
  input::feed_mouse_up(60, 20, 1, 0.0, 0);
  s.pass();
  EXPECT("a plain press with multi_cursor moves the one caret to the press",
         edit::cursor_count(s.buffer()) == 1 && edit::primary_cursor(s.buffer()) == caret);
  // Alt+drag with multi_cursor selects a column: one selection per row passed. Turning
  // multi_line on keeps multi-cursor editing.
  s.set_bool("multi_line", true);
  ui::control_set_bounds(s.text, glm::vec4(10, 10, 200, 120));
  ui::commit_now(s.canvas.ui);
  ui::text_set_text(s.text, "hello\nworld\nagain");
  s.draw();
  EXPECT("a multi-cursor control turned multi-line stays multi-cursor", edit::is_multi_cursor(s.buffer()));
  edit::set_selection(s.buffer(), 0, 0);
  input::feed_key_down(kLeftAlt, 0, false, 0, 0.0, 0);
  runtime::advance_clock(1.0);
  input::feed_mouse_move(14, 14, 0, 0, 0.0, 0);
  input::feed_mouse_down(14, 14, 1, 0.0, 0);
  s.pass();
  const bool column = ui::read_bool(s.row(), "column_select", false);
  input::feed_mouse_move(40, 60, 0, 0, 0.0, 0);
  s.pass();
  input::feed_mouse_up(40, 60, 1, 0.0, 0);
  input::feed_key_up(kLeftAlt, 0, 0, 0.0, 0);
  s.pass();
  const i32 columns = edit::cursor_count(s.buffer());
  EXPECT("Alt+press starts a column selection and the release ends it",
         column && !ui::read_bool(s.row(), "column_select", true));
  EXPECT("Alt+drag over three rows selects a column, one selection a row (" + std::to_string(columns) + " cursors)",
         columns == 3);
}

// --- typed, pasted and composed text --------------------------------------------------------------

void filters_and_limits() {
  {
    Stage s("ui.controls.numeric");
    s.set_bool("numeric", true);
    s.focus();
    type("12a,3");
    std::vector<ui::UIEvent> got = s.pass();
    EXPECT("a numeric control given 12a,3 inserts 12,3 with one change", s.get() == "12,3" && count_of(got, "change") == 1);
    EXPECT("focusing a numeric control asks for a number keyboard", s.services.flags & 4u);
  }
  struct Case {
    const char* name;
    bool paste;
  };
  for (Case k : {Case{"typing", false}, Case{"pasting", true}}) {
    Stage s("ui.controls.max");
    s.set_number("max_length", 5);
    ui::text_set_text(s.text, "abc");
    s.focus();
    if (k.paste) {
      fake_set("d\xC3\xA9" "fg");
      key('v', kCtrl);
    } else {
      type("d\xC3\xA9" "fg");
    }
    std::vector<ui::UIEvent> got = s.pass();
    EXPECT(std::string("maximum length 5 over three characters keeps the first two of four (three bytes) when ") + k.name,
           s.get() == "abcd\xC3\xA9" && count_of(got, "change") == 1);
  }
  {
    // Three- and four-byte characters count once each.
    Stage s("ui.controls.max.wide");
    s.set_number("max_length", 5);
    ui::text_set_text(s.text, "abc");
    s.focus();
    fake_set("\xE2\x82\xAC" "b\xF0\x9F\x98\x80" "fg");
    key('v', kCtrl);
    s.pass();
    EXPECT("maximum length 5 over three characters keeps a three-byte character and the one after it",
           s.get() == "abc\xE2\x82\xAC" "b");
  }
  {
    Stage s("ui.controls.utf8");
    s.focus();
    fake_set("a\xFF" "b\xC0\xAF" "c\xE2\x82");
    key('v', kCtrl);
    s.pass();
    EXPECT("invalid UTF-8 pasted in is replaced, byte by byte",
           s.get() == "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD" "c\xEF\xBF\xBD\xEF\xBF\xBD");
    std::string huge(ui::kTextInputCap + 1, 'x');
    fake_set(huge.c_str());
    std::vector<ui::UIEvent> got;
    int warned = warnings("clipboard text over", [&] {
      key('v', kCtrl);
      got = s.pass();
    });
    EXPECT("a clipboard text over the cap is refused with one warning and changes nothing",
           warned == 1 && count_of(got, "change") == 0 && s.get().size() == 18);
  }
  {
    Stage s("ui.controls.fit");
    const u32 b = s.buffer();
    struct Fit {
      const char* bytes;
      size_t n;
      i32 most;
      size_t want;
    };
    bool ok = true;
    for (Fit f : {Fit{"ab\xE2\x82", 4, 5, 2}, Fit{"\xF0\x9F\x98\x80z", 5, 1, 4}, Fit{"abc", 3, 0, 0}, Fit{"a\xC3", 2, 9, 1},
                  Fit{"\x80\xF8z", 3, 2, 2}})
      ok = ok && ui::text_fit_length(b, f.bytes, f.n, f.most) == f.want;
    EXPECT("fitting stops before a truncated UTF-8 tail, never splits a character and counts a stray byte as one", ok);
  }
  {
    // The ends of every range a sequence must fall in: the first and last well-formed value kept,
    // the value past each end replaced byte by byte.
    Stage s("ui.controls.utf8-ends");
    const std::string r = "\xEF\xBF\xBD";
    const struct {
      const char* in;
      std::string want;
    } ends[] = {
        {"\x7F", "\x7F"},
        {"\x80", r},
        {"\xC2\x80", "\xC2\x80"},
        {"\xC1\xBF", r + r},
        {"\xDF\xBF", "\xDF\xBF"},
        {"\xE0\xA0\x80", "\xE0\xA0\x80"},
        {"\xE0\x9F\xBF", r + r + r},
        {"\xED\x9F\xBF", "\xED\x9F\xBF"},
        {"\xED\xA0\x80", r + r + r},
        {"\xED\xBF\xBF", r + r + r},
        {"\xEE\x80\x80", "\xEE\x80\x80"},
        {"\xF0\x90\x80\x80", "\xF0\x90\x80\x80"},
        {"\xF0\x8F\xBF\xBF", r + r + r + r},
        {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"\xF4\x90\x80\x80", r + r + r + r},
        {"\xF8\x88\x80\x80", r + r + r + r},
        {"\xE2\x28\xA1", r + "(" + r},
    };
    std::string bad;
    for (const auto& e : ends) {
      ui::text_set_text(s.text, e.in);
      if (s.get() != e.want) bad += std::string(" ") + std::to_string((u8)e.in[0]);
    }
    EXPECT("the first and last value of each UTF-8 range are kept, the next ones replaced (wrong from:" + bad + ")",
           bad.empty());
  }
  {
    // Typed text at the cap goes in whole; one byte more is refused with one warning (the text
    // event handed over whole, as the input pass joins the window's records).
    Stage s("ui.controls.typed-cap");
    s.focus();
    const struct {
      size_t bytes;
      size_t kept;
      int warned;
    } sizes[] = {{ui::kTextInputCap, ui::kTextInputCap, 0}, {ui::kTextInputCap + 1, ui::kTextInputCap, 1}};
    for (const auto& z : sizes) {
      const std::string typed(z.bytes, 'y');
      ui::UIEvent e = ui::new_event(*s.ctx, id("text"), s.text);
      ui::payload_of<ui::EventText>(e).text = typed.c_str();
      const int warned = warnings("typed or composed text over", [&] { s.deliver({e}); });
      EXPECT("typing " + std::to_string(z.bytes) + " bytes keeps the text at " + std::to_string(z.kept) + " bytes",
             warned == z.warned && s.get().size() == z.kept);
    }
  }
}

void compositions() {
  Stage s("ui.controls.composition");
  s.focus();
  const std::string long_text(40, 'k');
  input::feed_text(long_text.c_str(), 0, 0, input::kTextEdit, 0.0, 0);
  s.pass();
  i32 a = 0, z = 0;
  bool on = edit::composition_range(s.buffer(), a, z);
  EXPECT("a 40-byte composition arrives whole", on && z - a == 40 && ui::read_bool(s.row(), "editing", false) &&
                                                    ui::read_number(s.row(), "composition_length", 0.0) == 40.0);
  type("\xE6\x97\xA5");
  s.pass();
  EXPECT("the commit replaces the preview", s.get() == "\xE6\x97\xA5" && !edit::composition_active(s.buffer()) &&
                                                !ui::read_bool(s.row(), "editing", true) &&
                                                ui::read_number(s.row(), "composition_length", -1.0) == 0.0);
  s.set_number("max_length", 3);
  input::feed_text("abcd", 0, 0, input::kTextEdit, 0.0, 0);
  s.pass();
  EXPECT("a composition obeys the maximum length, its length counted from where it starts",
           edit::composition_range(s.buffer(), a, z) && z - a == 2 &&
               ui::read_number(s.row(), "composition_length", 0.0) == 2.0);
  // A new preview replaces the one held: it has the same room, its length and no more.
  input::feed_text("xyz", 0, 0, input::kTextEdit, 0.0, 0);
  s.pass();
  EXPECT("a new preview over one of 2 gets the room of 2 again",
         edit::composition_range(s.buffer(), a, z) && z - a == 2 && s.get() == "\xE6\x97\xA5xy");
  for (i32 k : {8, 0x40000050, kReturn}) key(k);
  input::feed_key_up(kEscape, 0, 0, 0.0, 0);
  s.pass();
  EXPECT("keys other than Escape, and Escape's release, leave a running composition to the input method",
         edit::composition_range(s.buffer(), a, z) && z - a == 2 && s.ctx->focused == s.text);
  key(kEscape);
  std::vector<ui::UIEvent> got = s.pass();
  EXPECT("Escape during a composition cancels it and queues a change",
         s.get() == "\xE6\x97\xA5" && !edit::composition_active(s.buffer()) && count_of(got, "change") == 1 &&
             s.ctx->focused == s.text);
  {
    Stage p("ui.controls.press-composing");
    p.focus();
    input::feed_mouse_move(30, 20, 0, 0, 0.0, 0);
    input::feed_text("ka", 0, 0, input::kTextEdit, 0.0, 0);
    p.pass();
    input::feed_mouse_down(30, 20, 1, 0.0, 0);
    type("\xE6\x97\xA5");
    p.pass();
    EXPECT("a press inside during a composition moves nothing, and the commit after it in the batch lands",
           p.get() == "\xE6\x97\xA5" && !ui::read_bool(p.row(), "editing", true) &&
               ui::read_number(p.row(), "click_count", -1.0) == 0.0);
  }
}

// --- Escape, Return, unfocus ----------------------------------------------------------------------

void escape_and_unfocus() {
  {
    // Through a camera a canvas point reaches the window by the camera's projection: an
    // orthographic camera over the 800 x 600 canvas, y up, in a 1000 x 500 window.
    Board b("ui.controls.window_point");
    ui::set_camera(b.canvas.ui, b.canvas.camera);
    camera::set_ortho(b.canvas.camera, 0, 600, 800, 0, -10, 10);
    const camera::WindowHooks saved = camera::window_hooks();
    camera::set_window_hooks({[](i32* w, i32* h) { *w = 1000, *h = 500; }, nullptr});
    const glm::ivec2 p = ui::canvas_to_window(*b.ctx, glm::vec2(400, 150));
    camera::set_window_hooks(saved);
    EXPECT("through an orthographic camera canvas (400, 150) is window (500, 125) in 1000 x 500 (" + std::to_string(p.x) +
               ", " + std::to_string(p.y) + ")",
           p == glm::ivec2(500, 125));
  }
  {
    Stage s("ui.controls.escape");
    ui::text_set_text(s.text, "start");
    ui::control_set_bounds(s.text, glm::vec4(10, 30, 200, 32));
    ui::commit_now(s.canvas.ui);
    s.focus();
    EXPECT("focusing starts text input", s.services.starts == 1);
    EXPECT("and places the input method over the control's window pixels, (10, 30) to (210, 62) here",
           s.services.area == glm::ivec4(10, 30, 200, 32));
    s.set_bool("blink", true);
    type("xyz");
    const std::vector<ui::UIEvent> passed = s.pass();
    const ui::EventChange* typed = change_of(passed, "change");
    EXPECT("typing queues a text change and restarts the caret's blink",
           typed && typed->change_kind == 1 && !ui::read_bool(s.row(), "blink", true));
    key(kEscape);
    std::vector<ui::UIEvent> got = s.deliver(s.pass());  // with the unfocus event Escape queued
    const ui::EventChange* commit = change_of(got, "commit");
    EXPECT("Escape restores the focused text and commits it", s.get() == "start" && commit && commit->text &&
                                                                  std::string(commit->text) == "start" &&
                                                                  std::string(commit->text_before) == "start" &&
                                                                  commit->change_kind == 1);
    EXPECT("and text input stops", s.services.stops >= 1 && s.ctx->focused != s.text);
  }
  {
    Stage s("ui.controls.inside");
    ui::control_set_allow_keys(s.text, true);
    ui::text_set_text(s.text, "abc");
    input::feed_mouse_move(30, 20, 0, 0, 0.0, 0);
    s.pass();
    const bool before = s.ctx->focused == s.text;
    runtime::advance_clock(1.0);
    input::feed_mouse_down(30, 20, 1, 0.0, 0);
    input::feed_mouse_up(30, 20, 1, 0.0, 0);
    s.deliver(s.pass());  // with the focus event the press queued
    EXPECT("a press inside an unfocused text control focuses it and starts text input (" + std::to_string(before) + " " +
               std::to_string(s.ctx->focused == s.text) + " " + std::to_string(s.services.starts) + ")",
           !before && s.ctx->focused == s.text && s.services.starts == 1);
  }
  {
    Stage s("ui.controls.outside");
    s.focus();
    input::feed_mouse_move(500, 500, 0, 0, 0.0, 0);
    s.pass();
    input::feed_mouse_down(500, 500, 1, 0.0, 0);
    s.pass();
    EXPECT("a press outside the focused control stops text input and unfocuses it",
           s.services.stops >= 1 && s.ctx->focused != s.text);
  }
  {
    Stage s("ui.controls.unfocus");
    s.focus();
    ui::unfocus(s.text);
    s.pass();
    EXPECT("a script's unfocus stops text input", s.services.stops == 1 && s.ctx->pending_text == nullptr);
  }
  {
    Stage s("ui.controls.invalidate");
    ui::text_set_text(s.text, "kept");
    ui::text_invalidate(s.text, "kept");
    s.pass();
    EXPECT("a script's invalidate focuses the control", s.ctx->focused == s.text);
    Control other = ui::control_create_text(s.canvas.ui);
    ui::control_destroy(other);
    EXPECT("a dead text control reads the empty text", ui::text_get_text(other).empty());
  }
  {
    Stage s("ui.controls.return");
    ui::text_set_text(s.text, "one");
    s.focus();
    key(kReturn);
    std::vector<ui::UIEvent> got = s.pass();
    EXPECT("Return in a single-line control unfocuses it with no change", count_of(got, "change") == 0 &&
                                                                              s.services.stops >= 1 && s.get() == "one");
  }
  {
    Stage s("ui.controls.indent");
    s.set_bool("multi_line", true);
    s.set_bool("auto_indent", true);
    ui::text_display_string(s.data());
    ui::text_set_text(s.text, "    abc");
    s.focus();
    key(0x4000004D);  // End
    key(kReturn);
    std::vector<ui::UIEvent> got = s.pass();
    EXPECT("auto indent: Return after four spaces inserts a newline and four spaces",
           s.get() == "    abc\n    " && count_of(got, "change") == 1);
  }
}

// --- editing keys ---------------------------------------------------------------------------------

// Each row: a start text and cursors, then steps (a key with its modifiers, or typed text), each
// run through its own pass; the text, the cursor count, the primary caret and the caret's blink
// phase (a script's, reset by every edit) are read after.
void editing_keys() {
  constexpr i32 kShift = 0x1, kAlt = 0x10, kHome = 0x4000004A, kEnd = 0x4000004D, kDown = 0x40000051, kUp = 0x40000052,
                kRight = 0x4000004F, kLeft = 0x40000050;
  struct Step {
    i32 key, mods;
    const char* typed;
  };
  struct Row {
    const char* name;
    const char* start;
    bool multi_line, multi_cursor;
    const char* on;    // a flag of the row set (null: none)
    bool layout;       // rows moved by the glyph layout (skipped without fonts)
    i32 lo, hi;        // a selection set once focused (lo < 0: none)
    i32 extra;         // a second caret (< 0: none)
    const char* clip;  // the clipboard (null: empty)
    std::vector<Step> steps;
    const char* text;
    i32 cursors, caret;  // caret < 0: not read
  };
  const Row rows[] = {
      {"Command+Z undoes typing", "", false, false, nullptr, false, -1, -1, -1, nullptr, {{0, 0, "ab"}, {'z', kCtrl, nullptr}}, "", 1, 0},
      {"Command+Shift+Z redoes it", "", false, false, nullptr, false, -1, -1, -1, nullptr,
       {{0, 0, "ab"}, {'z', kCtrl, nullptr}, {'z', kCtrl | kShift, nullptr}}, "ab", 1, 2},
      {"Command+Y redoes it", "", false, false, nullptr, false, -1, -1, -1, nullptr,
       {{0, 0, "ab"}, {'z', kCtrl, nullptr}, {'y', kCtrl, nullptr}}, "ab", 1, 2},
      {"Command+D adds a cursor at the next occurrence", "ab cd ab", false, true, nullptr, false, 0, 2, -1, nullptr,
       {{'d', kCtrl, nullptr}, {0, 0, "X"}}, "X cd X", 2, -1},
      {"Command+Shift+L selects every occurrence", "ab cd ab", false, true, nullptr, false, 0, 2, -1, nullptr,
       {{'l', kCtrl | kShift, nullptr}, {0, 0, "Y"}}, "Y cd Y", 2, -1},
      {"Command+Home goes to the text's start", "ab\ncd", true, false, nullptr, false, -1, -1, -1, nullptr,
       {{kHome, kCtrl, nullptr}}, "ab\ncd", 1, 0},
      {"Command+End goes to the text's end", "ab\ncd", true, false, nullptr, false, 1, 1, -1, nullptr, {{kEnd, kCtrl, nullptr}}, "ab\ncd", 1, 5},
      {"Right moves a character right", "ab cd", false, false, nullptr, false, 1, 1, -1, nullptr, {{kRight, 0, nullptr}}, "ab cd", 1, 2},
      {"Left moves a character left", "ab cd", false, false, nullptr, false, 4, 4, -1, nullptr, {{kLeft, 0, nullptr}}, "ab cd", 1, 3},
      {"Command+Right moves a word right", "ab cd", false, false, nullptr, false, 0, 0, -1, nullptr, {{kRight, kCtrl, nullptr}}, "ab cd", 1, 2},
      {"Command+Left moves a word left", "ab cd", false, false, nullptr, false, 5, 5, -1, nullptr, {{kLeft, kCtrl, nullptr}}, "ab cd", 1, 3},
      {"Shift+Right selects what the caret passes", "ab cd", false, false, nullptr, false, 0, 0, -1, nullptr,
       {{kRight, kShift, nullptr}, {kRight, kShift, nullptr}, {0, 0, "X"}}, "X cd", 1, 1},
      {"Shift+End selects to the row's end", "ab\ncd", true, false, nullptr, false, 3, 3, -1, nullptr,
       {{kEnd, kShift, nullptr}, {0, 0, "X"}}, "ab\nX", 1, 4},
      {"Command+X cuts the selection and Command+V puts it back elsewhere", "ab cd", false, false, nullptr, false, 0, 2, -1,
       nullptr, {{'x', kCtrl, nullptr}, {kEnd, 0, nullptr}, {'v', kCtrl, nullptr}}, " cdab", 1, 5},
      {"Command+X without a selection cuts the caret's row", "ab\ncd", true, false, nullptr, false, 1, 1, -1, nullptr,
       {{'x', kCtrl, nullptr}, {kEnd, kCtrl, nullptr}, {'v', kCtrl, nullptr}}, "cdab\n", 1, 5},
      {"Command+Shift+D duplicates the caret's row", "ab", false, false, nullptr, false, 1, 1, -1, nullptr,
       {{'d', kCtrl | kShift, nullptr}}, "ab\nab", 1, 4},
      {"Escape with two carets keeps one and the focus", "ab", false, true, nullptr, false, 1, 1, 2, nullptr,
       {{kEscape, 0, nullptr}, {0, 0, "X"}}, "aXb", 1, 2},
      {"Up moves a row up", "ab\ncd", true, false, nullptr, true, 4, 4, -1, nullptr, {{kUp, 0, nullptr}}, "ab\ncd", 1, 1},
      {"Down moves a row down", "ab\ncd", true, false, nullptr, true, 1, 1, -1, nullptr, {{kDown, 0, nullptr}}, "ab\ncd", 1, 4},
      {"Command+Alt+Down adds a caret a row down", "ab\ncd", true, true, nullptr, true, 1, 1, -1, nullptr,
       {{kDown, kCtrl | kAlt, nullptr}}, "ab\ncd", 2, 4},
      {"Command+Alt+Up adds a caret a row up", "ab\ncd", true, true, nullptr, true, 4, 4, -1, nullptr,
       {{kUp, kCtrl | kAlt, nullptr}}, "ab\ncd", 2, 1},
      {"Command+Delete deletes the word after the caret", "ab cd", false, false, nullptr, false, 0, 0, -1, nullptr,
       {{127, kCtrl, nullptr}}, " cd", 1, 0},
      {"Command+Backspace deletes the word before it", "ab cd", false, false, nullptr, false, 5, 5, -1, nullptr,
       {{8, kCtrl, nullptr}}, "ab ", 1, 3},
      {"Delete deletes the character after the caret", "ab", false, false, nullptr, false, 0, 0, -1, nullptr,
       {{127, 0, nullptr}}, "b", 1, 0},
      {"Alt+Backspace deletes the character before it", "ab", false, false, nullptr, false, 2, 2, -1, nullptr,
       {{8, kAlt, nullptr}}, "a", 1, 1},
      {"a letter's key alone leaves typing to its text", "ab ab", false, true, nullptr, false, 5, 5, -1, nullptr,
       {{'l', 0, nullptr}, {0, 0, "l"}}, "ab abl", 1, 6},
      {"Tab inserts two spaces with tab_inserts", "ab", false, false, "tab_inserts", false, 1, 1, -1, nullptr,
       {{9, 0, nullptr}}, "a  b", 1, 3},
      {"Tab inserts nothing without it", "ab", false, false, nullptr, false, 1, 1, -1, nullptr, {{9, 0, nullptr}}, "ab", 1, 1},
      {"PageUp moves a page up", "a\nb\nc", true, false, nullptr, true, 4, 4, -1, nullptr,
       {{0x4000004B, 0, nullptr}}, "a\nb\nc", 1, 2},
      {"PageDown moves a page down", "a\nb\nc", true, false, nullptr, true, 0, 0, -1, nullptr,
       {{0x4000004E, 0, nullptr}}, "a\nb\nc", 1, 2},
      {"a paste of one line per cursor gives each cursor its line", "ab", false, true, nullptr, false, 1, 1, 2, "x\ny",
       {{'v', kCtrl, nullptr}}, "axby", 2, -1},
      {"a paste of more lines than cursors goes whole to each", "ab", false, true, nullptr, false, 1, 1, 2, "x\ny\nz",
       {{'v', kCtrl, nullptr}}, "ax\ny\nzbx\ny\nz", 2, -1},
  };
  for (const Row& r : rows) {
    Stage s("ui.controls.keys", r.layout);
    if (r.layout && (!s.lettering || !s.lettering->ok())) {
      VORN_SKIP(kSuite, r.name, "fonts-lato or the font compiler is missing, so texts have no glyph layout");
      continue;
    }
    s.set_bool("multi_line", r.multi_line);
    s.set_bool("multi_cursor", r.multi_cursor);
    if (r.on) s.set_bool(r.on, true);
    ui::text_display_string(s.data());
    ui::text_set_text(s.text, r.start);
    if (r.layout) s.draw();
    s.focus();
    if (r.lo >= 0) edit::set_selection(s.buffer(), r.lo, r.hi);
    if (r.extra >= 0) edit::add_cursor(s.buffer(), r.extra);
    if (r.clip) fake_set(r.clip);
    for (const Step& st : r.steps) {
      if (st.typed)
        type(st.typed);
      else
        key(st.key, st.mods);
      s.pass();
    }
    const i32 caret = edit::primary_cursor(s.buffer()), cursors = edit::cursor_count(s.buffer());
    EXPECT(std::string(r.name) + " (\"" + s.get() + "\", " + std::to_string(cursors) + " cursors, caret " +
               std::to_string(caret) + ")",
           s.get() == r.text && cursors == r.cursors && (r.caret < 0 || caret == r.caret));
  }
}

// --- options ---------------------------------------------------------------------------------------

// Each row: options set on the row, a start text and selection, keys or typed text; the text and
// whether the control still holds the focus after.
void options() {
  constexpr i32 kPadEnter = 0x40000058, kUp = 0x40000052;
  struct Step {
    i32 key;
    const char* typed;
  };
  struct Row {
    const char* name;
    std::function<void(Stage&)> setup;
    bool layout;
    const char* start;
    i32 lo, hi;  // lo < 0: the caret focus leaves
    std::vector<Step> steps;
    const char* text;
    bool focused;
  };
  const auto on = [](std::initializer_list<const char*> flags) {
    std::vector<const char*> names(flags);
    return [names](Stage& s) {
      for (const char* f : names) s.set_bool(f, true);
    };
  };
  const Row rows[] = {
      {"Return in a multi-line control starts a row", on({"multi_line"}), false, "ab", 1, 1, {{kReturn, nullptr}}, "a\nb", true},
      {"keypad Enter starts a row too", on({"multi_line"}), false, "ab", 1, 1, {{kPadEnter, nullptr}}, "a\nb", true},
      {"auto indent carries tabs and spaces", on({"multi_line", "auto_indent"}), false, "\t ab", 4, 4, {{kReturn, nullptr}},
       "\t ab\n\t ", true},
      {"auto indent over a selection indents as its start's row", on({"multi_line", "auto_indent"}), false, "  ab\ncd", 3, 6,
       {{kReturn, nullptr}}, "  a\n  d", true},
      {"auto indent stops at the row's first letter", on({"multi_line", "auto_indent"}), false, "x  ab", 4, 4,
       {{kReturn, nullptr}}, "x  a\nb", true},
      {"auto indent at the text's first byte carries nothing", on({"multi_line", "auto_indent"}), false, "  ab", 0, 0,
       {{kReturn, nullptr}}, "\n  ab", true},
      {"Return with return_handled off is left to the game", [](Stage& s) { s.set_bool("return_handled", false); }, false, "ab",
       1, 1, {{kReturn, nullptr}}, "ab", true},
      {"tab_text replaces the two spaces",
       [](Stage& s) {
         s.set_bool("tab_inserts", true);
         s.set_id("tab_text", "\t");
       },
       false, "ab", 1, 1, {{9, nullptr}}, "a\tb", true},
      {"select_all_on_focus selects the whole text", on({"select_all_on_focus"}), false, "hello", -1, -1, {{0, "X"}}, "X", true},
      {"without it focus puts the caret at the end", nullptr, false, "hello", -1, -1, {{0, "X"}}, "helloX", true},
      {"a numeric control keeps characters past ASCII", on({"numeric"}), false, "", -1, -1, {{0, "1\xC2\xBDx-"}}, "1\xC2\xBD-",
       true},
      {"Up with arrow_lines off stays on its row",
       [](Stage& s) {
         s.set_bool("multi_line", true);
         s.set_bool("arrow_lines", false);
       },
       true, "ab\ncd", 4, 4, {{kUp, nullptr}, {0, "X"}}, "ab\ncXd", true},
  };
  for (const Row& r : rows) {
    Stage s("ui.controls.options", r.layout);
    if (r.layout && (!s.lettering || !s.lettering->ok())) {
      VORN_SKIP(kSuite, r.name, "fonts-lato or the font compiler is missing, so texts have no glyph layout");
      continue;
    }
    if (r.setup) r.setup(s);
    ui::text_display_string(s.data());
    ui::text_set_text(s.text, r.start);
    if (r.layout) s.draw();
    s.focus();
    if (r.lo >= 0) edit::set_selection(s.buffer(), r.lo, r.hi);
    for (const Step& st : r.steps) {
      if (st.typed)
        type(st.typed);
      else
        key(st.key);
      s.pass();
    }
    EXPECT(std::string(r.name) + " (\"" + s.get() + "\")", s.get() == r.text && (s.ctx->focused == s.text) == r.focused);
  }

  // The keyboard asked for on focus follows the options, one flag each.
  struct Flag {
    const char* option;
    u32 flag;
  };
  for (Flag f : {Flag{"multi_line", 1}, Flag{"numeric", 4}, Flag{"email_keyboard", 8}, Flag{"autocorrect", 16}, Flag{"capitalize", 32}}) {
    Stage s("ui.controls.keyboard");
    s.set_bool(f.option, true);
    s.focus();
    EXPECT(std::string("focusing with ") + f.option + " asks for keyboard flag " + std::to_string(f.flag) + " alone",
           s.services.starts == 1 && s.services.flags == f.flag);
  }
  {
    // A platform without a text input service: focusing and typing still edit the text.
    Stage s("ui.controls.no-service");
    const ui::TextServices bare = {nullptr, nullptr, nullptr, nullptr, nullptr};
    ui::set_text_services(&bare);
    s.focus();
    type("ok");
    s.pass();
    const std::string typed = s.get();
    for (i32 k : {'a', 'c', 'v', 'x'}) key(k, kCtrl);
    s.pass();
    const std::string cut = s.get();
    key(kReturn);
    s.pass();
    EXPECT("without clipboard or text input slots the control still takes typing, a cut drops the text, a paste adds "
           "nothing, and Return ends it",
           typed == "ok" && cut.empty() && s.ctx->focused != s.text && s.services.starts == 0 && s.services.area == glm::ivec4(-1) &&
               !s.services.has_clipboard);
  }
}

// --- read-only localised text ---------------------------------------------------------------------

void read_only() {
  const bool own = !loc::initialized();
  if (own) loc::init();
  const ID32 en = strings::add("en");
  if (own) loc::set_primary(en), loc::set_language(en);
  const ID32 space = strings::add("test: ui.controls"), greeting = strings::add("test: ui.controls.greeting");
  for (ID32 language : {loc::get_primary(), loc::get_language()})
    if (language) loc::add(language, space, greeting, "Hello");
  {
    Stage s("ui.controls.read_only");
    const ID32 kind = strings::add("test: ui.controls.localization");
    const char record[] = "block = {\n  fields = [\n    { name = \"key\" type = \"id32\" tags = [] }\n"
                          "    { name = \"space\" type = \"id32\" tags = [] }\n  ]\n}\n";
    if (!blocks::has_block(kind)) blocks::define(kind, record, sizeof(record) - 1);
    blocks::BlockStruct localization = blocks::create(kind);
    blocks::add(localization);
    const ui::Row lr = ui::object_view(localization);
    blocks::field_set<ID32>(lr.block, lr.instance, ui::field_of(lr, "key"), -1, greeting);
    blocks::field_set<ID32>(lr.block, lr.instance, ui::field_of(lr, "space"), -1, space);
    blocks::field_set<blocks::BlockStruct>(s.row().block, s.row().instance, ui::field_of(s.row(), "localization"), -1,
                                           localization);
    EXPECT("a localised control shows its localised text and holds it in its buffer",
           ui::text_display_string(s.data()) == "Hello" && s.get() == "Hello");
    s.focus();
    fake_set("pasted");
    type("typed");
    key(8);
    key('z', kCtrl);
    key('v', kCtrl);
    key('x', kCtrl);
    std::vector<ui::UIEvent> got = s.pass();
    EXPECT("typing, Backspace, Command+Z, paste and cut change nothing in a read-only control",
           s.get() == "Hello" && count_of(got, "change") == 0 && s.services.clipboard == "pasted");
    key('a', kCtrl);
    key('c', kCtrl);
    s.pass();
    EXPECT("and its text can still be copied", s.services.clipboard == "Hello");
    // Shown again with the same text, the buffer keeps its selection: a part can be copied.
    edit::set_selection(s.buffer(), 1, 4);
    ui::text_display_string(s.data());
    key('c', kCtrl);
    s.pass();
    EXPECT("a selection survives the text being shown again, and copies its part", s.services.clipboard == "ell");
    s.set_bool("tab_inserts", true);
    s.set_bool("multi_cursor", true);
    const struct {
      i32 key, mods;
    } edits[] = {{'d', kCtrl}, {'d', kCtrl | 0x1}, {'l', kCtrl | 0x1}, {127, 0}, {127, kCtrl}, {9, 0}};
    for (const auto& e : edits) {
      edit::set_selection(s.buffer(), 2, 3);
      key(e.key, e.mods);
      got = s.pass();
      EXPECT("key " + std::to_string(e.key) + " with modifiers " + std::to_string(e.mods) + " changes nothing in a read-only control",
             s.get() == "Hello" && count_of(got, "change") == 0 && edit::cursor_count(s.buffer()) == 1 && s.ctx->focused == s.text);
    }
    s.set_bool("multi_line", true);
    key(kReturn);
    s.pass();
    EXPECT("Return in a read-only multi-line control ends the editing without a new row",
           s.get() == "Hello" && s.ctx->focused != s.text);
    blocks::field_set<blocks::BlockStruct>(s.row().block, s.row().instance, ui::field_of(s.row(), "localization"), -1, 0);
    blocks::destroy(localization);
  }
  if (own) loc::shutdown();
}

// --- wheel and cursor margin ----------------------------------------------------------------------

void wheel_and_margin() {
  Stage s("ui.controls.wheel");
  s.set_bool("multi_line", true);
  s.set_bool("wheel_scroll", true);
  ui::text_display_string(s.data());
  Control area = ui::control_create_scroll(s.canvas.ui);
  ui::control_child_add(area, s.text, false);
  ui::control_set_bounds(area, glm::vec4(0, 0, 300, 300));
  ui::text_set_text(s.text, "a\nb\nc");
  s.focus();
  input::feed_mouse_move(30, 20, 0, 0, 0.0, 0);
  s.pass();
  input::feed_mouse_wheel(0, 1, 0.0, 0);
  std::vector<ui::UIEvent> got = s.fed(true);
  u32 wheel = 0;
  for (const ui::UIEvent& e : got)
    if (e.type == id("scroll") && e.control == s.text) wheel = e.id;
  s.deliver(got);
  glm::vec2 off = ui::read_vec2(s.row(), "offset", glm::vec2(-1.0f));
  EXPECT("a wheel at the last line does not move the text nor reach the enclosing scroll area",
         wheel && ui::event_cancelled(*s.ctx, wheel) && off.y == 0.0f);
  // The text keeps the wheel only as a multi-line control with wheel_scroll, and only its
  // vertical steps; anything else passes on to the enclosing area.
  struct Keeps {
    bool multi_line, wheel_scroll;
    f64 wx, wy;
    bool kept;
  };
  for (Keeps k : {Keeps{true, true, 0, 1, true}, Keeps{true, false, 0, 1, false}, Keeps{false, true, 0, 1, false},
                  Keeps{true, true, 1, 0, false}}) {
    s.set_bool("multi_line", k.multi_line);
    s.set_bool("wheel_scroll", k.wheel_scroll);
    ui::text_display_string(s.data());
    input::feed_mouse_wheel(k.wx, k.wy, 0.0, 0);
    got = s.fed(true);
    wheel = 0;
    for (const ui::UIEvent& e : got)
      if (e.type == id("scroll") && e.control == s.text) wheel = e.id;
    s.deliver(got);
    EXPECT(fmt::format("a wheel ({}, {}) on a text with multi_line {} and wheel_scroll {} is {}", k.wx, k.wy, k.multi_line,
                       k.wheel_scroll, k.kept ? "kept" : "passed on"),
           wheel && ui::event_cancelled(*s.ctx, wheel) == k.kept);
  }

  Stage m("ui.controls.margin", true);
  GLYPHS(m, "the cursor stays 8 units inside the padding");
  ui::text_set_text(m.text, "a long line that runs well past the right edge of the field");
  m.draw();
  const u32 t = m.text_object();
  m.focus();
  key(0x4000004A);  // Home
  m.pass();
  const glm::vec2 home = ui::read_vec2(m.row(), "offset", glm::vec2(-1.0f));
  key(0x4000004D);  // End
  m.pass();
  const i32 n = render::text::get_character_count(t);
  const glm::vec4 last = render::text::get_character_bounds(t, n - 1);
  const glm::vec2 moved = ui::read_vec2(m.row(), "offset", glm::vec2(0.0f));
  const f32 view = 200.0f - 16.0f;
  EXPECT("the cursor stays 8 units inside the padding",
         home.x == 0.0f && n > 0 && same1(last.x + last.z - moved.x, view - 8.0f));
  {
    // Ten rows in a box of about three: a page is the rows the box holds, the wheel three rows a
    // notch, held between the first row and the last row's foot at the box's foot.
    Stage w("ui.controls.pages", true);
    GLYPHS(w, "a page and the wheel's reach in a box of rows");
    w.set_bool("multi_line", true);
    w.set_bool("wheel_scroll", true);
    ui::text_display_string(w.data());
    ui::control_set_bounds(w.text, glm::vec4(10, 10, 200, 70));
    ui::commit_now(w.canvas.ui);
    ui::text_set_text(w.text, "0\n1\n2\n3\n4\n5\n6\n7\n8\n9");
    w.draw();
    const u32 t = w.text_object();
    const f32 lp = render::text::get_line_pitch(t);
    const i32 rows = render::text::get_row_count(t), page = (i32)std::floor(70.0f / lp);
    w.focus();
    key(0x4000004A, kCtrl);  // Command+Home
    key(0x4000004E);         // PageDown
    w.pass();
    const i32 down = render::text::get_row_of(t, edit::primary_cursor(w.buffer()));
    key(0x4000004B);  // PageUp
    w.pass();
    const i32 up = render::text::get_row_of(t, edit::primary_cursor(w.buffer()));
    EXPECT("PageDown from the first row goes down the rows a box holds, PageUp back (page " + std::to_string(page) +
               ", down to " + std::to_string(down) + ", up to " + std::to_string(up) + ")",
           page > 1 && page < rows - 1 && down == page && up == 0);
    input::feed_mouse_move(30, 20, 0, 0, 0.0, 0);
    w.pass();
    f32 ends[2] = {-1.0f, -1.0f};
    for (i32 side = 0; side < 2; ++side) {
      for (i32 i = 0; i < 6; ++i) input::feed_mouse_wheel(0, side ? 1.0f : -1.0f, 0.0, 0);
      w.pass();
      ends[side] = ui::read_vec2(w.row(), "offset", glm::vec2(-1.0f)).y;
    }
    const f32 most = (f32)rows * lp - 70.0f;
    EXPECT("six notches down stop at the last row's foot, six up at the first row",
           rows == 10 && same1(std::fmax(ends[0], ends[1]), most) && std::fmin(ends[0], ends[1]) == 0.0f);
    // A wheel whose step is no finite number keeps the offset where it was, across and down.
    for (f64 notches : {1e300, -1e300, std::nan("")}) {
      const glm::vec2 held = ui::read_vec2(w.row(), "offset", glm::vec2(-1.0f));
      input::feed_mouse_wheel(0, notches, 0.0, 0);
      w.pass();
      const glm::vec2 now = ui::read_vec2(w.row(), "offset", glm::vec2(-1.0f));
      EXPECT(fmt::format("a wheel of {} notches keeps the offset ({}, {}), now ({}, {})", notches, held.x, held.y, now.x, now.y),
             held.y > 0.0f && held.x != held.y && now == held);
    }
    // The caret follows to the last row: the view scrolls so that row ends at the box's foot, and
    // the caret is drawn there, its width scaled with the draw.
    key(0x4000004D, kCtrl);  // Command+End
    w.pass();
    const f32 follow = ui::read_vec2(w.row(), "offset", glm::vec2(-1.0f)).y;
    const glm::vec4 caret_color(0.125f, 0.125f, 0.133f, 1.0f);
    ui::write_number(w.row(), "next_blink", 0.0);
    ui::write_bool(w.row(), "blink", false);
    u64 first = w.lettering->vertices();
    w.draw();
    const glm::vec4 caret = w.lettering->narrowest(first, caret_color);
    EXPECT("Command+End scrolls the last row to the box's foot and draws the caret inside the box",
           same1(follow, most) && same1(caret.z, 1.25f) && caret.w > 0.0f && caret.y >= 10.0f && caret.y + caret.w <= 80.5f);
    // The caret's row alone moves the view: from the foot up to the text's top (not a row short),
    // and from the top down to the last row's foot (not the row above it).
    key(0x4000004A, kCtrl);  // Command+Home
    w.pass();
    const f32 top = ui::read_vec2(w.row(), "offset", glm::vec2(-1.0f)).y;
    key(0x4000004D, kCtrl);  // Command+End
    w.pass();
    const f32 back = ui::read_vec2(w.row(), "offset", glm::vec2(-1.0f)).y;
    EXPECT("Command+Home from the last row scrolls to the top, Command+End from there to the foot again (offsets " +
               std::to_string(top) + ", " + std::to_string(back) + ")",
           most > lp && top == 0.0f && same1(back, most));
    ui::ControlData& d = w.data();
    d.render_bounds = ui::control_get_bounds_abs(w.text);
    d.draw_scale = 2.0f;
    first = w.lettering->vertices();
    ui::ui_control_text_render(*w.ctx, d);
    EXPECT("drawn at scale 2 the caret is 2.5 units wide", same1(w.lettering->narrowest(first, caret_color).z, 2.5f));
    // The blink turned it on a moment ago; an edit shows it again at the very next draw.
    d.draw_scale = 1.0f;
    ui::write_bool(w.row(), "blink", true);
    type("!");
    w.pass();
    first = w.lettering->vertices();
    w.draw();
    EXPECT("a draw right after typing shows the caret", same1(w.lettering->narrowest(first, caret_color).z, 1.25f));
  }
}

// --- drawing --------------------------------------------------------------------------------------

// The control sits at (10, 10, 200, 32) with the default padding: its text box is (18, 10, 184, 32).
constexpr f32 kBoxX = 18.0f, kBoxBottom = 42.0f;

// The cursor box drawn before code point i of the control's text: its fill's bounds.
glm::vec4 cursor_at(Stage& s, i32 i) {
  const u64 first = s.lettering->vertices();
  ui::TextBox tb;
  tb.box = glm::vec4(kBoxX, 10, 184, 32);
  ui::text_draw_cursor(*s.ctx, s.data(), s.text_object(), i, tb, 1.25f, core::id32("none"));
  return s.lettering->drawn(first, glm::vec4(0.125f, 0.125f, 0.133f, 1.0f));
}

void drawing() {
  // A text control made while its UI had no draw target has no text of its own: its first draw
  // lays the text out in one of the context's and keeps that one in its row.
  {
    Stage s("ui.controls.drawing.late", true);
    GLYPHS(s, "text: a control made before the draw target");
    const draw::Context target = ui::render_state(*s.ctx).draw_target;
    ui::render_state(*s.ctx).draw_target = 0;
    const Control late = ui::control_create_text(s.canvas.ui);
    ui::render_state(*s.ctx).draw_target = target;
    ui::control_set_bounds(late, glm::vec4(10, 60, 200, 32));
    ui::text_set_text(late, "hello");
    ui::ControlData& d = *ui::control_record(late);
    const ui::Row row = ui::data_row(d);
    const u32 before = (u32)ui::read_number(row, "text_object", 0.0);
    u32 drawn[2] = {0, 0};
    for (u32& t : drawn) {
      d.render_bounds = ui::control_get_bounds_abs(late);
      d.draw_scale = 1.0f;
      ui::ui_control_text_render(*s.ctx, d);
      t = (u32)ui::read_number(row, "text_object", 0.0);
    }
    EXPECT("a text control made before the draw target keeps the text its first draw laid out, and draws it again",
           before == 0 && drawn[0] != 0 && render::text::valid(drawn[0]) && render::text::get_character_count(drawn[0]) == 5 &&
               drawn[1] == drawn[0]);
    const render::float4x4 at = render::geometry::get_world(render::text::get_geometry(drawn[0]));
    EXPECT("its text box starts at the control's x 10 and the padding 8, whatever its y", same1(at.m[3][0], kBoxX));
  }
  {
    Stage s("ui.controls.drawing", true);
    GLYPHS(s, "text: cursor, selection and composition drawing");
    Lettering& g = *s.lettering;
    ui::text_set_text(s.text, "hello");
    s.focus();
    s.draw();
    const u32 t = s.text_object();
    const glm::vec4 c1 = render::text::get_character_bounds(t, 1), c2 = render::text::get_character_bounds(t, 2);
    const glm::vec4 c4 = render::text::get_character_bounds(t, 4);
    const render::float4x4 m = render::geometry::get_world(render::text::get_geometry(t));
    EXPECT("the text's layout box stands on the text box's foot, so glyphs, cursor and selection agree",
           same1(m.m[3][0], kBoxX) && same1(600.0f - m.m[3][1], kBoxBottom) && same1(c1.y + c1.w, 32.0f));
    EXPECT("the cursor after the last character stands at its right edge, as high as its row",
           same4(cursor_at(s, 5), kBoxX + c4.x + c4.z, kBoxBottom - (c4.y + c4.w), 1.25f, c4.w) &&
               same4(cursor_at(s, 1), kBoxX + c1.x, kBoxBottom - (c1.y + c1.w), 1.25f, c1.w));
    edit::set_selection(s.buffer(), 1, 3);
    u64 first = g.vertices();
    s.draw();
    i32 quads = 0;
    const glm::vec4 sel = g.drawn(first, glm::vec4(1, 1, 1, 0.1f), &quads);
    EXPECT("a selection of characters 1 to 3 is one quad over them in the selection colour",
           quads == 1 && same4(sel, kBoxX + c1.x, kBoxBottom - (c1.y + c1.w), c2.x + c2.z - c1.x, c1.w));
    const glm::vec4 caret_color(0.125f, 0.125f, 0.133f, 1.0f);
    i32 shown[2] = {0, 0};
    for (bool disabled : {false, true}) {
      s.data().disabled = disabled;
      ui::write_bool(s.row(), "blink", true);
      ui::write_number(s.row(), "next_blink", 1e30);
      first = g.vertices();
      s.draw();
      g.drawn(first, caret_color, &shown[disabled]);
    }
    EXPECT("a focused text draws its caret, one quad more than when it is disabled (" + std::to_string(shown[0]) + " and " +
               std::to_string(shown[1]) + " quads)",
           shown[0] == shown[1] + 1);
    s.data().disabled = false;

    edit::set_selection(s.buffer(), 5, 5);
    edit::clear_selection(s.buffer());
    input::feed_text("xy", 0, 0, input::kTextEdit, 0.0, 0);
    s.pass();
    first = g.vertices();
    s.draw();
    const glm::vec4 line = g.drawn(first, glm::vec4(1, 1, 1, 0.6f), &quads);
    const f32 before = render::text::get_extents(t, 0, 5).z, wide = render::text::get_extents(t, 5, 2).z;
    EXPECT("a composition is underlined along the box's foot, 2 units high, under its characters",
           quads == 1 && wide > 0.0f && same4(line, kBoxX + before, kBoxBottom - 4.0f, wide, 2.0f));
    // Over the text's layer (1), the underline takes the next and the caret the one after.
    ui::write_bool(s.row(), "blink", true);
    ui::write_number(s.row(), "next_blink", 1e30);
    first = g.vertices();
    s.draw();
    const f32 under = g.narrowest_depth(first, glm::vec4(1, 1, 1, 0.6f)), caret = g.narrowest_depth(first, caret_color);
    EXPECT("the underline lies a layer above the text and the caret two (" + std::to_string(under) + ", " +
               std::to_string(caret) + ")",
           same1(under, ui::draw_depth_of(s.text, 2)) && same1(caret, ui::draw_depth_of(s.text, 3)) &&
               ui::draw_depth_of(s.text, 2) > ui::draw_depth_of(s.text, 1));
  }
  {
    Stage s("ui.controls.cursors", true);
    GLYPHS(s, "text: every cursor's selection once");
    s.set_bool("multi_cursor", true);
    ui::text_set_text(s.text, "ab cd ab");
    s.focus();
    s.draw();
    edit::set_selection(s.buffer(), 0, 2);
    edit::select_all_occurrences(s.buffer());
    const u64 first = s.lettering->vertices();
    s.draw();
    i32 quads = 0;
    const glm::vec4 sel = s.lettering->drawn(first, glm::vec4(1, 1, 1, 0.1f), &quads);
    const u32 t = s.text_object();
    const glm::vec4 a = render::text::get_character_bounds(t, 0), z = render::text::get_character_bounds(t, 7);
    EXPECT("two cursors selecting both \"ab\" draw one selection quad each, over both",
           edit::cursor_count(s.buffer()) == 2 && quads == 2 && same1(sel.x, kBoxX + a.x) &&
               same1(sel.x + sel.z, kBoxX + z.x + z.z));
    // Each quad covers its own "ab": characters 0 and 1, and 6 and 7.
    std::vector<glm::vec4> each;
    for (u64 q = first; q + 6 <= s.lettering->vertices(); q += 6) {
      const glm::vec4 b = s.lettering->drawn_range(q, q + 6, glm::vec4(1, 1, 1, 0.1f));
      if (b.z > 0.0f) each.push_back(b);
    }
    std::sort(each.begin(), each.end(), [](const glm::vec4& l, const glm::vec4& r) { return l.x < r.x; });
    const glm::vec4 b1 = render::text::get_character_bounds(t, 1), y6 = render::text::get_character_bounds(t, 6);
    EXPECT("... the first over characters 0 and 1, the second over 6 and 7",
           each.size() == 2 && same1(each[0].x, kBoxX + a.x) && same1(each[0].x + each[0].z, kBoxX + b1.x + b1.z) &&
               same1(each[1].x, kBoxX + y6.x) && same1(each[1].x + each[1].z, kBoxX + z.x + z.z));
  }
  {
    Stage s("ui.controls.rows", true);
    GLYPHS(s, "text: a selection over two rows");
    s.set_bool("multi_line", true);
    s.set_bool("markup", true);
    ui::text_set_text(s.text, "ab\ncd\n");
    s.draw();
    const u32 t = s.text_object();
    EXPECT("an unfocused markup control parses markup", render::text::get_enable_markup(t));
    s.focus();
    edit::set_selection(s.buffer(), 0, 5);
    const u64 first = s.lettering->vertices();
    s.draw();
    EXPECT("a focused one shows its text as typed", !render::text::get_enable_markup(t));
    i32 quads = 0;
    const glm::vec4 sel = s.lettering->drawn(first, glm::vec4(1, 1, 1, 0.1f), &quads);
    const glm::vec4 a = render::text::get_character_bounds(t, 0), d = render::text::get_character_bounds(t, 4);
    EXPECT("a selection over two rows is a quad a row, from the first row's top to the second's foot",
           quads == 2 && render::text::get_row_of(t, 4) == 1 && same1(sel.y, kBoxBottom - (a.y + a.w)) &&
               same1(sel.y + sel.w, kBoxBottom - d.y));
    const glm::vec4 row0 = cursor_at(s, 0), row1 = cursor_at(s, 3), after = cursor_at(s, 6);
    EXPECT("after a trailing newline the cursor starts the next row",
           row1.w > 0.0f && same1(after.x, kBoxX) && same1(after.y, row1.y + (row1.y - row0.y)) && same1(after.w, row0.w));
  }
  {
    Stage s("ui.controls.long", true);
    GLYPHS(s, "text: a long text lays out the rows near the view");
    s.set_bool("multi_line", true);
    ui::control_set_bounds(s.text, glm::vec4(10, 10, 200, 100));
    blocks::BlockStruct over = object_block("test: ui.controls.override", "    { name = \"long_text\" type = \"number\" tags = [] }\n");
    const ui::Row ov = ui::object_view(over);
    blocks::field_set<f64>(ov.block, ov.instance, ui::field_of(ov, "long_text"), -1, 1.0);
    std::string text;
    for (i32 i = 0; i < 300; ++i) text += "line " + std::to_string(i) + "\n";
    ui::text_set_text(s.text, text.c_str());
    s.draw();
    const u32 t = s.text_object();
    EXPECT("without the setting every row is laid out", render::text::get_visible_line_count(t) == -1);
    blocks::field_set<blocks::BlockStruct>(s.row().block, s.row().instance, ui::field_of(s.row(), "override"), -1, over);
    ui::write_vec2(s.row(), "offset", glm::vec2(0, 170 * render::text::get_line_pitch(t)));
    s.draw();
    const i32 first = render::text::get_visible_line_start(t), count = render::text::get_visible_line_count(t);
    EXPECT("with it only a window of rows around the view, 24 rows of margin", count > 0 && count < 100 &&
                                                                                   first <= 170 - 24 && first + count > 170 + 5);
    // A selection draws a quad for each of its rows inside the window, none for rows outside it.
    const struct {
      i32 from, to, quads;
    } spans[] = {{170, 172, 2}, {0, 2, 0}};
    for (const auto& sp : spans) {
      const i32 lo = (i32)text.find("line " + std::to_string(sp.from) + "\n"),
                hi = (i32)text.find("line " + std::to_string(sp.to) + "\n");
      edit::set_selection(s.buffer(), lo, hi);
      const u64 from = s.lettering->vertices();
      s.draw();
      i32 quads = -1;
      s.lettering->drawn(from, glm::vec4(1, 1, 1, 0.1f), &quads);
      EXPECT("selecting rows " + std::to_string(sp.from) + " to " + std::to_string(sp.to - 1) + " draws " +
                 std::to_string(sp.quads) + " quads (" + std::to_string(quads) + ")",
             quads == sp.quads);
    }
    blocks::field_set<blocks::BlockStruct>(s.row().block, s.row().instance, ui::field_of(s.row(), "override"), -1, 0);
    blocks::destroy(over);
  }  {
    // The caret of an empty text follows the box's alignment on each axis.
    Stage s("ui.controls.empty-caret", true);
    GLYPHS(s, "text: the caret of an empty text");
    s.focus();
    s.draw();
    const glm::vec4 box(kBoxX, 10, 184, 32);
    const struct {
      render::TextAlign h, v;
      f32 x, y;
    } aligns[] = {
        {render::TextAlign::left, render::TextAlign::top, kBoxX, 10 + 2},
        {render::TextAlign::right, render::TextAlign::top, kBoxX + 184, 10 + 2},
        {render::TextAlign::center, render::TextAlign::bottom, kBoxX + 92, 42 - 14},
        {render::TextAlign::left, render::TextAlign::center, kBoxX, 10 + (32 - 14) / 2.0f},
    };
    for (const auto& a : aligns) {
      ui::TextBox tb;
      tb.box = box;
      tb.lh = 14.0f;
      tb.pad_top = 2.0f;
      tb.align = (u32)a.h;
      tb.align_vertical = (u32)a.v;
      const u64 first = s.lettering->vertices();
      ui::text_draw_cursor(*s.ctx, s.data(), s.text_object(), 0, tb, 1.25f, core::id32("none"));
      const glm::vec4 got = s.lettering->drawn(first, glm::vec4(0.125f, 0.125f, 0.133f, 1.0f));
      EXPECT("an empty text's caret with alignment " + std::to_string((u32)a.h) + "/" + std::to_string((u32)a.v) + " stands at (" +
                 std::to_string(got.x) + ", " + std::to_string(got.y) + ")",
             same4(got, a.x, a.y, 1.25f, 14.0f));
    }
  }
  {
    // A plain press and drag selects from the press to the pointer.
    Stage s("ui.controls.drag-select", true);
    GLYPHS(s, "text: a drag selects");
    ui::text_set_text(s.text, "hello world");
    s.draw();
    s.focus();
    const u32 t = s.text_object();
    const glm::vec4 c1 = render::text::get_character_bounds(t, 1), c7 = render::text::get_character_bounds(t, 7);
    const i32 x0 = (i32)(kBoxX + c1.x + 1), x1 = (i32)(kBoxX + c7.x + 1);
    runtime::advance_clock(1.0);
    input::feed_mouse_move(x0, 20, 0, 0, 0.0, 0);
    input::feed_mouse_down(x0, 20, 1, 0.0, 0);
    s.pass();
    input::feed_mouse_move(x1, 20, x1 - x0, 0, 0.0, 0);
    s.pass();
    input::feed_mouse_up(x1, 20, 1, 0.0, 0);
    s.pass();
    i32 lo = -1, hi = -1;
    const bool sel = edit::get_selection(s.buffer(), lo, hi);
    EXPECT("a drag from character 1 to character 7 selects 1..7 (" + std::to_string(lo) + ".." + std::to_string(hi) + ")",
           sel && lo == 1 && hi == 7 && !ui::read_bool(s.row(), "dragging", true));
  }
}

// --- scroll areas and lists -----------------------------------------------------------------------

// A 200 x 200 scroll control at the origin holding a 200 x 500 item (or another size), in a
// canvas of layout mode 0 or 1.
struct ScrollStage : Board {
  Control scroll = 0, item = 0;
  ScrollStage(const char* name, glm::vec2 area, glm::vec2 item_size, u8 layout_mode = 0) : Board(name, layout_mode) {
    scroll = ui::control_create_scroll(canvas.ui);
    ui::control_set_bounds(scroll, glm::vec4(0, 0, area.x, area.y));
    item = ui::control_create(canvas.ui);
    ui::control_set_bounds(item, glm::vec4(0, 0, item_size.x, item_size.y));
    ui::control_set_allow_input(item, true);
    ui::control_child_add(scroll, item, false);
    ui::scroll_refresh(scroll);
    ui::commit_now(canvas.ui);
  }
  // Hands the scroll control its events; notes whether its press, move and release events
  // were all consumed.
  bool consumed = true;
  std::vector<ui::UIEvent> pass() {
    std::vector<ui::UIEvent> all = fed(true);
    deliver_to(scroll, ui::ui_control_scroll_process, all);
    for (const ui::UIEvent& e : all)
      if (e.control == scroll && (e.type == id("press") || e.type == id("move") || e.type == id("release")))
        consumed = consumed && ui::event_cancelled(*ctx, e.id);
    return all;
  }
  glm::vec2 at() { return ui::read_vec2(ui::data_row(*ui::control_record(scroll)), "scroll", glm::vec2(-1.0f)); }
  // A press at (x, y), moves down the column x through `ys`, the release at the last.
  void drag(i32 x, i32 y, std::initializer_list<i32> ys) {
    input::feed_mouse_down(x, y, 1, 0.0, 0);
    pass();
    for (i32 to : ys) {
      input::feed_mouse_move(x, to, 0, 0, 0.0, 0);
      pass();
      y = to;
    }
    input::feed_mouse_up(x, y, 1, 0.0, 0);
    pass();
  }
  // The pointer over (x, y) for two passes, pressed there and moved by (dx, dy): the scroll
  // read before the release.
  glm::vec2 thumb_drag(i32 x, i32 y, i32 dx, i32 dy) {
    for (i32 enter = 0; enter < 2; ++enter) {
      input::feed_mouse_move(x, y, 0, 0, 0.0, 0);
      pass();
    }
    input::feed_mouse_down(x, y, 1, 0.0, 0);
    pass();
    input::feed_mouse_move(x + dx, y + dy, 0, 0, 0.0, 0);
    pass();
    const glm::vec2 got = at();
    input::feed_mouse_up(x, y, 1, 0.0, 0);
    pass();
    return got;
  }
};

void scroll_areas() {
  for (u8 mode : {0, 1}) {
    const std::string in = mode ? " (layout mode 1)" : " (layout mode 0)";
    {
      ScrollStage s("ui.controls.scroll", glm::vec2(200), glm::vec2(200, 500), mode);
      Control content = ui::control_child_get(s.scroll, 0);
      EXPECT("an added child goes into the content, the content stays the only direct child" + in,
             ui::control_get_parent(s.item) == ui::control_record(s.scroll)->all_children.items[0] &&
                 ui::control_record(s.scroll)->all_children.count == 1 && content == 0);
      input::feed_mouse_move(100, 100, 0, 0, 0.0, 0);
      s.pass();
      std::string seen;
      bool ok = true;
      const f32 want[] = {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 300, 300};
      input::feed_mouse_wheel(0, -1, 0.0, 0);
      s.pass();
      ok = s.at().y == 0.0f;
      for (i32 i = 1; i < 12; ++i) {
        input::feed_mouse_wheel(0, 1, 0.0, 0);
        s.pass();
        seen += std::to_string((i32)s.at().y) + " ";
        ok = ok && s.at().y == want[i];
      }
      EXPECT("wheel steps of 32, clamped to 0..300 (" + seen + ")" + in, ok);
      ui::commit_now(s.canvas.ui);
      EXPECT("the content moves up by the scroll" + in,
             same1(ui::control_get_bounds_abs(ui::control_get_parent(s.item)).y, -300.0f) &&
                 same1(ui::control_get_bounds_abs(s.item).y, -300.0f));
    }
    {
      // Children smaller than the area on one axis, larger on the other, away from the origin.
      ScrollStage s("ui.controls.size", glm::vec2(200), glm::vec2(120, 400), mode);
      ui::control_set_bounds(s.item, glm::vec4(30, 50, 120, 400));
      ui::scroll_refresh(s.scroll);
      ui::commit_now(s.canvas.ui);
      const glm::vec4 content = ui::control_get_bounds_abs(ui::control_get_parent(s.item));
      EXPECT("the content takes the larger of its children's far edge and the area, per axis" + in,
             same4(content, 0, 0, 200, 450) && ui::scroll_can_scroll_axis(s.scroll, 1) &&
                 !ui::scroll_can_scroll_axis(s.scroll, 0));
      ui::scroll_set_scroll(s.scroll, 1000, 0);
      ui::commit_now(s.canvas.ui);
      EXPECT("and scrolls by its overflow" + in, s.at() == glm::vec2(0, 250) &&
                                                      same1(ui::control_get_bounds_abs(s.item).y, 50.0f - 250.0f));
      ui::control_set_bounds(s.item, glm::vec4(30, 50, 120, 100));
      ui::scroll_refresh(s.scroll);
      ui::commit_now(s.canvas.ui);
      ui::commit_now(s.canvas.ui);  // the next frame: a layout that shrank the content clamped the scroll
      EXPECT("a child grown smaller shrinks it back to the area, the scroll clamped to 0" + in,
             same4(ui::control_get_bounds_abs(ui::control_get_parent(s.item)), 0, 0, 200, 200) && s.at() == glm::vec2(0, 0));
    }
    {
      ScrollStage s("ui.controls.thumb", glm::vec2(200), glm::vec2(200, 500), mode);
      input::feed_mouse_move(196, 10, 0, 0, 0.0, 0);
      s.pass();
      s.consumed = true;
      s.drag(196, 10, {300, 590});
      EXPECT("a thumb drag to the bottom gives the whole overflow, 300" + in, s.at().y == 300.0f);
      EXPECT("its press, moves and release are consumed" + in, s.consumed);
      // Scrolled to the end, the thumb sits at the foot of its track: a drag from there goes back up.
      for (i32 enter = 0; enter < 2; ++enter) {
        input::feed_mouse_move(196, 180, 0, 0, 0.0, 0);
        s.pass();
      }
      s.drag(196, 180, {0});
      EXPECT("a thumb at the foot of its track drags back to the top, 0" + in, s.at().y == 0.0f);
    }
    {
      // The horizontal thumb along the bottom edge of a wider content: a drag to the right
      // gives the whole overflow on x and leaves y.
      ScrollStage s("ui.controls.thumb.h", glm::vec2(200), glm::vec2(500, 200), mode);
      const ui::Row row = ui::data_row(*ui::control_record(s.scroll));
      for (i32 enter = 0; enter < 2; ++enter) {
        input::feed_mouse_move(10, 196, 0, 0, 0.0, 0);
        s.pass();
      }
      const bool over = ui::read_bool(row, "over_horizontal", false) && !ui::read_bool(row, "over_vertical", true);
      s.consumed = true;
      input::feed_mouse_down(10, 196, 1, 0.0, 0);
      s.pass();
      const bool dragging = ui::read_bool(row, "dragging_horizontal", false) && !ui::read_bool(row, "dragging_vertical", true);
      input::feed_mouse_move(50, 196, 0, 0, 0.0, 0);
      s.pass();
      const f32 part = s.at().x;
      for (i32 to : {300, 590}) {
        input::feed_mouse_move(to, 196, 0, 0, 0.0, 0);
        s.pass();
      }
      input::feed_mouse_up(590, 196, 1, 0.0, 0);
      s.pass();
      EXPECT("a horizontal thumb drag to the right gives the whole overflow on x, 300, and leaves y" + in,
             over && dragging && part > 0.0f && s.at() == glm::vec2(300, 0) && s.consumed && !ui::read_bool(row, "dragging_horizontal", true));
      for (i32 enter = 0; enter < 2; ++enter) {
        input::feed_mouse_move(180, 196, 0, 0, 0.0, 0);
        s.pass();
      }
      const bool over_end = ui::read_bool(row, "over_horizontal", false);
      s.deliver_to(s.scroll, ui::ui_control_scroll_process, {ui::new_event(*s.ctx, id("exit"), s.scroll)});
      EXPECT("the pointer over the thumb at the end of its track is told, and an exit forgets it" + in,
             over_end && !ui::read_bool(row, "over_horizontal", true));
    }
    {
      // Both thumbs map a drag alike: 40 pixels from where each was taken give the same scroll.
      f32 got[2] = {-1.0f, -1.0f};
      for (i32 axis = 0; axis < 2; ++axis) {
        ScrollStage st(axis ? "ui.controls.thumb.vx" : "ui.controls.thumb.hx", glm::vec2(200),
                       axis ? glm::vec2(200, 500) : glm::vec2(500, 200), mode);
        const glm::vec2 at = axis ? st.thumb_drag(196, 10, 0, 40) : st.thumb_drag(10, 196, 40, 0);
        got[axis] = axis ? at.y : at.x;
      }
      EXPECT("a 40-pixel drag scrolls the horizontal thumb as far as the vertical one (" + std::to_string(got[0]) + ", " +
                 std::to_string(got[1]) + ")" + in,
             got[0] > 0.0f && got[0] < 300.0f && same1(got[0], got[1]));
    }
    {
      // The vertical thumb at scroll 0 is (192, 0, 8, 32): the pointer is over it on each of its
      // edges, not a pixel past one, nor level with it on one axis only.
      ScrollStage s("ui.controls.thumb.edges", glm::vec2(200), glm::vec2(200, 500), mode);
      const ui::Row row = ui::data_row(*ui::control_record(s.scroll));
      struct Point {
        i32 x, y;
        bool over;
      };
      for (Point p : {Point{196, 0, true}, Point{196, 32, true}, Point{192, 16, true}, Point{199, 16, true},
                      Point{196, 33, false}, Point{191, 16, false}, Point{100, 16, false}, Point{196, 100, false}}) {
        ui::write_bool(row, "over_vertical", !p.over);
        input::feed_mouse_move(p.x, p.y, 0, 0, 0.0, 0);
        s.pass();
        EXPECT("the pointer at (" + std::to_string(p.x) + ", " + std::to_string(p.y) + ") is " + (p.over ? "" : "not ") +
                   "over the vertical thumb" + in,
               ui::read_bool(row, "over_vertical", !p.over) == p.over);
      }
    }
    {
      // A drag taken from a thumb half way along keeps the pointer's place on it: 20 pixels on
      // scroll 20 / 168 of the overflow further, on either axis.
      for (i32 axis = 0; axis < 2; ++axis) {
        ScrollStage st("ui.controls.thumb.mid", glm::vec2(200), axis ? glm::vec2(200, 500) : glm::vec2(500, 200), mode);
        if (axis)
          ui::scroll_set_scroll(st.scroll, 150, 0);
        else
          ui::scroll_set_scroll(st.scroll, 0, 150);
        ui::commit_now(st.canvas.ui);
        const glm::vec2 at = axis ? st.thumb_drag(196, 100, 0, 20) : st.thumb_drag(100, 196, 20, 0);
        const f32 got = axis ? at.y : at.x;
        EXPECT(std::string(axis ? "vertical" : "horizontal") + " thumb at 150 dragged 20 pixels scrolls to " + std::to_string(got) + in,
               same1(got, 150.0f + 20.0f * 300.0f / 168.0f));
      }
    }
    {
      // Overflows of 300 across and 250 down, so each axis clamps to its own.
      ScrollStage s("ui.controls.set", glm::vec2(200, 150), glm::vec2(500, 400), mode);
      ui::scroll_set_scroll(s.scroll, 10, 40);
      EXPECT("set_scroll(_, 10, 40) stores (40, 10)" + in,
             s.at() == glm::vec2(40, 10) && ui::scroll_get_scroll_axis(s.scroll, 1) == 10.0f);
      ui::scroll_set_scroll(s.scroll, 1000, -5);
      EXPECT("and the refresh clamps it to the vertical overflow, 250" + in, s.at() == glm::vec2(0, 250));
      ui::scroll_set_scroll(s.scroll, -5, 1000);
      EXPECT("and to the horizontal overflow, 300" + in, s.at() == glm::vec2(300, 0));
      EXPECT("get of an index out of range answers 0" + in,
             ui::scroll_get(s.scroll, 1) == 0 && ui::scroll_get(s.scroll, 0) == s.item);
    }
  }
  {
    ScrollStage s("ui.controls.short", glm::vec2(200, 32), glm::vec2(200, 500));
    input::feed_mouse_move(196, 10, 0, 0, 0.0, 0);
    s.pass();
    input::feed_mouse_down(196, 10, 1, 0.0, 0);
    s.pass();
    input::feed_mouse_move(196, 30, 0, 0, 0.0, 0);
    s.pass();
    EXPECT("a thumb as long as its track drags without NaN", std::isfinite(s.at().y) && s.at().y == 0.0f &&
                                                               ui::read_bool(ui::data_row(*ui::control_record(s.scroll)), "dragging_vertical", false));
  }
  {
    // A content overflowing both ways: each thumb drags its own axis alone, 40 pixels giving
    // 40 / 168 of the overflow.
    struct Drag {
      i32 x, y, dx, dy;
      glm::vec2 want;
    };
    const f32 part = 40.0f * 300.0f / 168.0f;
    for (Drag k : {Drag{196, 10, 0, 40, {0.0f, part}}, Drag{10, 196, 40, 0, {part, 0.0f}}}) {
      ScrollStage s("ui.controls.thumb.both", glm::vec2(200), glm::vec2(500, 500));
      const glm::vec2 got = s.thumb_drag(k.x, k.y, k.dx, k.dy);
      EXPECT(fmt::format("in an area overflowing both ways the thumb at ({}, {}) drags to ({}, {})", k.x, k.y, got.x, got.y),
             same1(got.x, k.want.x) && same1(got.y, k.want.y));
    }
  }
  {
    // A 200 x 200 area at y 100 shows only its window of a 500-tall item: a press where the
    // item lies scrolled out of sight, above or below the area, does not reach it.
    struct Press {
      f32 scroll;
      i32 y;
      bool reaches;
    };
    for (Press p : {Press{300, 50, false}, Press{300, 150, true}, Press{0, 400, false}, Press{0, 250, true}}) {
      Board b("ui.controls.hidden");
      Control area = ui::control_create_scroll(b.canvas.ui);
      ui::control_set_bounds(area, glm::vec4(0, 100, 200, 200));
      Control item = ui::control_create(b.canvas.ui);
      ui::control_set_bounds(item, glm::vec4(0, 0, 200, 500));
      ui::control_set_allow_input(item, true);
      ui::control_child_add(area, item, false);
      ui::scroll_set_scroll(area, p.scroll, 0);
      ui::commit_now(b.canvas.ui);
      input::feed_mouse_move(100, p.y, 0, 0, 0.0, 0);
      b.fed(true);
      input::feed_mouse_down(100, p.y, 1, 0.0, 0);
      bool pressed = false;
      for (const ui::UIEvent& e : b.fed(true)) pressed = pressed || (e.type == id("press") && e.control == item);
      EXPECT("scrolled " + std::to_string((i32)p.scroll) + ", a press at y " + std::to_string(p.y) +
                 (p.reaches ? " reaches the item shown there" : " does not reach the item hidden there"),
             pressed == p.reaches && ui::control_can_see_point(item, 100, (f32)p.y) == p.reaches);
    }
  }
  {
    // A bounds event refits the content to the grown area and clamps the scroll to the new overflow.
    ScrollStage grown("ui.controls.grown", glm::vec2(200), glm::vec2(200, 500));
    ui::scroll_set_scroll(grown.scroll, 300, 0);
    ui::control_set_bounds(grown.scroll, glm::vec4(0, 0, 200, 400));
    grown.deliver_to(grown.scroll, ui::ui_control_scroll_process, {ui::new_event(*grown.ctx, id("bounds"), grown.scroll)});
    EXPECT("a bounds event after the area grew clamps the scroll to the new overflow, 100", grown.at() == glm::vec2(0, 100));
  }
  {
    // The whole event tick hands every control the whole batch: the wheel scrolls the area once.
    ScrollStage ticked("ui.controls.ticked", glm::vec2(200), glm::vec2(200, 500));
    auto tick = [&] {
      ui::commit_now(ticked.canvas.ui);
      ui::process_input(*ticked.ctx);
      input::reset_frame();
      ui::internal_tick_events();
    };
    input::feed_mouse_move(100, 100, 0, 0, 0.0, 0);
    tick();
    input::feed_mouse_wheel(0, 1, 0.0, 0);
    tick();
    EXPECT("one wheel step through the event tick scrolls 32", ticked.at() == glm::vec2(0, 32));
  }

}

// Only an axis the content overflows shows its thumb; a content as wide or as tall as its
// area shows none on that axis.
void scroll_thumbs_shown() {
  struct Fit {
    glm::vec2 item;
    const char* lines;  // "v", "h", "vh" or ""
  };
  for (Fit f : {Fit{{200, 500}, "v"}, Fit{{500, 200}, "h"}, Fit{{200, 200}, ""}, Fit{{201, 201}, "vh"}}) {
    ScrollStage s("ui.controls.fit", glm::vec2(200), f.item);
    Lettering g(*s.ctx);
    ui::ControlData& d = *ui::control_record(s.scroll);
    d.render_bounds = d.bounds_abs;
    d.draw_scale = 1.0f;
    const u64 first = g.vertices();
    ui::ui_control_scroll_render(*s.ctx, d);
    const glm::vec4 r = g.drawn(first, glm::vec4(0.29f, 0.29f, 0.29f, 1.0f));
    const std::string got = r.z == 0.0f ? "" : r.z < 10.0f ? "v" : r.w < 10.0f ? "h" : "vh";
    EXPECT(fmt::format("a {} x {} content in a 200 x 200 area draws the thumbs \"{}\" (got \"{}\")", f.item.x, f.item.y,
                       f.lines, got).c_str(),
           got == f.lines);
  }
  // An area scaled 2: its vertical thumb is 16 wide and 64 long at the right edge of its box.
  ScrollStage s("ui.controls.scaled", glm::vec2(200), glm::vec2(200, 500));
  ui::control_set_scale(s.scroll, 2.0f);
  ui::commit_now(s.canvas.ui);
  const glm::vec4 box = ui::control_record(s.scroll)->bounds_abs;
  const ui::Row row = ui::data_row(*ui::control_record(s.scroll));
  struct Point {
    f32 dx, y;  // dx in from the box's right edge
    bool over;
  };
  for (Point p : {Point{12, 10, true}, Point{16, 10, true}, Point{4, 60, true}, Point{17, 10, false}, Point{4, 65, false}}) {
    const i32 x = (i32)(box.x + box.z - p.dx), y = (i32)(box.y + p.y);
    ui::write_bool(row, "over_vertical", !p.over);
    input::feed_mouse_move(x, y, 0, 0, 0.0, 0);
    s.pass();
    EXPECT(fmt::format("in an area scaled 2 (box {}, {}, {}, {}) the pointer at ({}, {}) is {}over the vertical thumb", box.x,
                       box.y, box.z, box.w, x, y, p.over ? "" : "not ")
               .c_str(),
           ui::read_bool(row, "over_vertical", !p.over) == p.over);
  }
}

void scroll_operations() {
  // Overflows of 300 across and 200 down, so a swapped axis shows.
  ScrollStage s("ui.controls.percent", glm::vec2(200), glm::vec2(500, 400));
  ui::scroll_set_percent(s.scroll, 0.5f, 0.25f);
  EXPECT("set_percent(_, 0.5, 0.25) scrolls half the vertical and a quarter of the horizontal overflow",
         s.at() == glm::vec2(75, 100) && same1(ui::scroll_get_percent_axis(s.scroll, 1), 0.5f) &&
             same1(ui::scroll_get_percent_axis(s.scroll, 0), 0.25f));

  // Outlines of the scroll control and its content while the debug mode is on.
  Lettering g(*s.ctx);
  ui::ControlData& d = *ui::control_record(s.scroll);
  d.render_bounds = d.bounds_abs;
  d.draw_scale = 1.0f;
  const glm::vec4 dark(0.066f, 0.066f, 0.066f, 1.0f), light(0.6f, 0.6f, 0.6f, 1.0f);
  u64 first = g.vertices();
  ui::ui_control_scroll_render(*s.ctx, d);
  EXPECT("without the debug mode there are no outlines", g.drawn(first, dark).z == 0.0f && g.drawn(first, light).z == 0.0f);
  const glm::vec4 bars = g.drawn(first, glm::vec4(0.29f, 0.29f, 0.29f, 1.0f));
  EXPECT("the thumbs are drawn where the scroll puts them: the vertical one at the right edge, half way down",
         same4(bars, 46, 88, 153, 111));
  // Each thumb can be hidden, and is drawn lighter while hovered or dragged: read as which of
  // the two lines (tall or wide) each grey shows.
  const ui::Row srow = ui::data_row(d);
  struct Thumb {
    const char* field;
    bool value;
    const char* dark, *lit;  // "v", "h", "vh" or ""
  };
  for (Thumb t : {Thumb{"show_vertical", false, "h", ""}, Thumb{"show_horizontal", false, "v", ""},
                  Thumb{"over_vertical", true, "h", "v"}, Thumb{"dragging_vertical", true, "h", "v"},
                  Thumb{"over_horizontal", true, "v", "h"}, Thumb{"dragging_horizontal", true, "v", "h"}}) {
    const bool before = ui::read_bool(srow, t.field, !t.value);
    ui::write_bool(srow, t.field, t.value);
    first = g.vertices();
    ui::ui_control_scroll_render(*s.ctx, d);
    auto lines = [&](glm::vec4 color) {
      const glm::vec4 r = g.drawn(first, color);
      if (r.z == 0.0f) return std::string();
      if (r.z < 10.0f) return std::string("v");
      if (r.w < 10.0f) return std::string("h");
      return std::string("vh");
    };
    const std::string dark = lines(glm::vec4(0.29f, 0.29f, 0.29f, 1.0f)), lit = lines(light);
    EXPECT(std::string(t.field) + " " + (t.value ? "on" : "off") + " draws the thumbs \"" + dark + "\" dark and \"" + lit + "\" light",
           dark == t.dark && lit == t.lit);
    ui::write_bool(srow, t.field, before);
  }
  ui::set_debug_mode(s.canvas.ui, 1);
  first = g.vertices();
  ui::ui_control_scroll_render(*s.ctx, d);
  const glm::vec4 own = g.drawn(first, dark), content = g.drawn(first, light);
  EXPECT("with it the scroll control and its scrolled content are outlined",
         same1(own.z, 201.0f) && same1(own.w, 201.0f) && same1(content.x, -75.5f) && same1(content.y, -100.5f) &&
             same1(content.z, 501.0f) && same1(content.w, 401.0f));
  // Drawn at twice its size, the content's outline keeps its place relative to the box, twice as far.
  d.render_bounds = glm::vec4(0, 0, 400, 400);
  d.draw_scale = 2.0f;
  first = g.vertices();
  ui::ui_control_scroll_render(*s.ctx, d);
  const glm::vec4 doubled = g.drawn(first, light);
  EXPECT("drawn at scale 2 the content's outline is (-150, -200, 1000, 800)",
         same1(doubled.x, -150.5f) && same1(doubled.y, -200.5f) && same1(doubled.z, 1001.0f) && same1(doubled.w, 801.0f));
  // ... and its thumbs, twice as long and thick, half way down and a quarter along their tracks.
  const glm::vec4 bars2 = g.drawn(first, glm::vec4(0.29f, 0.29f, 0.29f, 1.0f));
  EXPECT("drawn at scale 2 the thumbs span (92, 176) to the box's far corner, less 2",
         same4(bars2, 92, 176, 306, 222));
  // Each alone: 48 long between its insets of 8 at both ends, 12 thick.
  for (const char* hidden : {"show_horizontal", "show_vertical"}) {
    const bool vertical = strcmp(hidden, "show_horizontal") == 0;
    ui::write_bool(srow, hidden, false);
    first = g.vertices();
    ui::ui_control_scroll_render(*s.ctx, d);
    ui::write_bool(srow, hidden, true);
    const glm::vec4 one = g.drawn(first, glm::vec4(0.29f, 0.29f, 0.29f, 1.0f));
    EXPECT(fmt::format("drawn at scale 2 the {} thumb alone is ({}, {}, {}, {})", vertical ? "vertical" : "horizontal", one.x, one.y,
                       one.z, one.w),
           vertical ? same4(one, 386, 176, 12, 48) : same4(one, 92, 386, 48, 12));
  }
  d.render_bounds = d.bounds_abs;
  d.draw_scale = 1.0f;

  ui::scroll_set_scroll_axis(s.scroll, 1, 50);
  EXPECT("set_scroll_axis(_, 1, 50) stores the vertical scroll", s.at() == glm::vec2(75, 50) &&
                                                                     same1(ui::scroll_get_scroll_axis(s.scroll, 1), 50.0f));
  ui::scroll_clear(s.scroll, 0);
  EXPECT("clear destroys the content's children, and its refresh no longer counts them: the scroll is back at 0",
         s.at() == glm::vec2(0, 0) && !ui::scroll_can_scroll_axis(s.scroll, 1) && !ui::valid_control(s.item));

  // The wheel on both axes, with swap_wheel off and on: distinct units show a swapped axis.
  struct Wheel {
    bool swap;
    f64 wx, wy;
    glm::vec2 at;
  };
  for (Wheel w : {Wheel{false, 1, 0, glm::vec2(20, 0)}, Wheel{false, 0, 1, glm::vec2(0, 30)}, Wheel{true, 0, 1, glm::vec2(20, 0)},
                  Wheel{true, 1, 0, glm::vec2(0, 30)}, Wheel{false, -1, 1, glm::vec2(0, 30)}}) {
    ScrollStage w2("ui.controls.wheel-axes", glm::vec2(200), glm::vec2(500, 500));
    const ui::Row row = ui::data_row(*ui::control_record(w2.scroll));
    ui::write_vec2(row, "units", glm::vec2(20, 30));
    ui::write_bool(row, "swap_wheel", w.swap);
    input::feed_mouse_move(100, 100, 0, 0, 0.0, 0);
    w2.pass();
    input::feed_mouse_wheel(w.wx, w.wy, 0.0, 0);
    bool consumed = false;
    for (const ui::UIEvent& e : w2.pass())
      if (e.type == id("scroll") && e.control == w2.scroll) consumed = ui::event_cancelled(*w2.ctx, e.id);
    EXPECT("a wheel step (" + std::to_string((i32)w.wx) + ", " + std::to_string((i32)w.wy) + ")" + (w.swap ? " with swap_wheel" : "") +
               " scrolls to (" + std::to_string(w2.at().x) + ", " + std::to_string(w2.at().y) + ") and is consumed",
           w2.at() == w.at && consumed);
  }

  // Scroll operations on a control that is no scroll area or list answer their defaults and
  // change nothing.
  Control plain = ui::control_create(s.canvas.ui), kid = ui::control_create(s.canvas.ui), loose = ui::control_create(s.canvas.ui);
  ui::control_child_add(plain, kid, false);
  ui::control_child_add(kid, ui::control_create(s.canvas.ui), false);
  ui::scroll_add(plain, loose);
  ui::scroll_remove(plain, kid);
  ui::scroll_set_scroll(plain, 5, 6);
  ui::scroll_set_scroll_axis(plain, 0, 5);
  ui::scroll_set_percent(plain, 0.5f, 0.5f);
  ui::scroll_set_percent_axis(plain, 1, 0.5f);
  ui::scroll_clear(plain, 0);
  ui::scroll_refresh(plain);
  ui::list_set_flex_width(plain, true);
  EXPECT("scroll operations on a plain control read defaults and leave it and its child as they were",
         ui::scroll_count(plain) == 0 && ui::scroll_index(plain, kid) == -1 && ui::scroll_get(plain, 0) == 0 &&
             ui::scroll_get_scroll_axis(plain, 1) == 0.0f && ui::scroll_get_percent_axis(plain, 0) == 0.0f &&
             !ui::scroll_can_scroll_axis(plain, 1) && ui::control_get_parent(kid) == plain && ui::valid_control(kid) &&
             ui::control_get_parent(loose) == 0 && ui::control_get_behave(loose) == ui::kUnset);
  EXPECT("scroll_get past either end of the items answers 0",
         ui::scroll_get(s.scroll, -1) == 0 && ui::scroll_get(s.scroll, ui::scroll_count(s.scroll)) == 0);
}

void lists() {
  UIStage stage;
  Canvas canvas = make_canvas("ui.controls.list", 0);
  Control list = ui::control_create_list(canvas.ui);
  ui::control_set_bounds(list, glm::vec4(0, 0, 100, 200));
  Control items[4];
  const f32 heights[] = {20, 40, 30, 25};
  for (i32 i = 0; i < 4; ++i) {
    items[i] = ui::control_create(canvas.ui);
    ui::control_set_bounds(items[i], glm::vec4(0, 0, 100, heights[i]));
    ui::control_child_add(list, items[i], false);
  }
  ui::control_set_visible(items[1], false);
  ui::commit_now(canvas.ui);
  ui::list_refresh(list);
  Control scroll = ui::control_record(list)->all_children.items[0];
  Control content = ui::control_record(scroll)->all_children.items[0];
  const f32 top = ui::control_get_bounds_abs(content).y;
  EXPECT("list items sit at 0, 20 and 50, the hidden one skipped",
         same1(ui::control_get_bounds_abs(items[0]).y - top, 0) && same1(ui::control_get_bounds_abs(items[2]).y - top, 20) &&
             same1(ui::control_get_bounds_abs(items[3]).y - top, 50) && ui::scroll_count(list) == 4 &&
             ui::control_get_parent(items[0]) == content);
  ui::control_set_visible(items[1], true);
  ui::list_refresh(list);
  ui::control_set_size(list, glm::vec2(100, 100));
  const bool short_scrolls = ui::scroll_can_scroll_axis(list, 1);
  ui::control_set_size(list, glm::vec2(100, 200));
  EXPECT("a list's scroll area follows the list's size: 115 of items scroll in 100, not in 200",
         short_scrolls && !ui::scroll_can_scroll_axis(list, 1) && same1(ui::control_get_bounds_abs(scroll).w, 200));

  // Laid out by the layout engine, a list's content takes the list's width ("flex width", on
  // for a new list): an item wider than the list is fitted to it. Without it the content takes
  // the item's width and the list scrolls sideways.
  for (const bool flex : {true, false}) {
    Canvas laid = make_canvas(flex ? "ui.controls.list.flex" : "ui.controls.list.fixed", 1);
    Control wide_list = ui::control_create_list(laid.ui);
    ui::control_set_bounds(wide_list, glm::vec4(0, 0, 100, 200));
    Control wide = ui::control_create(laid.ui);
    ui::control_set_bounds(wide, glm::vec4(0, 0, 300, 20));
    ui::control_child_add(wide_list, wide, false);
    Control next = ui::control_create(laid.ui);
    ui::control_set_bounds(next, glm::vec4(0, 0, 50, 20));
    ui::control_child_add(wide_list, next, false);
    if (!flex) ui::list_set_flex_width(wide_list, false);
    for (i32 i = 0; i < 3; ++i) {
      ui::commit_now(laid.ui);
      ui::list_refresh(wide_list);
    }
    const f32 width = ui::control_get_bounds_abs(wide).z;
    const glm::vec4 area = ui::control_get_bounds_abs(ui::control_record(wide_list)->all_children.items[0]);
    EXPECT(std::string(flex ? "flex width: " : "fixed width: ") +
               "the scroll area covers the list, the items stand from its left, the second under the first",
           same4(area, 0, 0, 100, 200) && same1(ui::control_get_bounds_abs(wide).x, 0) &&
               same1(ui::control_get_bounds_abs(next).x, 0) && same1(ui::control_get_bounds_abs(next).y, 20));
    if (flex)
      EXPECT("with flex width the wide item is fitted to the list's 100 and nothing scrolls sideways",
             same1(width, 100) && !ui::scroll_can_scroll_axis(wide_list, 0));
    else
      EXPECT("without flex width the item keeps its 300 and the list scrolls sideways",
             same1(width, 300) && ui::scroll_can_scroll_axis(wide_list, 0));
  }
}

// --- windows ----------------------------------------------------------------------------------------

struct WindowStage : Board {
  Control window = 0;
  explicit WindowStage(const char* name, u8 layout_mode = 0) : Board(name, layout_mode) {
    window = ui::control_create_window(canvas.ui);
    ui::control_set_bounds(window, glm::vec4(100, 100, 300, 200));
    ui::commit_now(canvas.ui);
  }
  // The "change" numbers the window queued for what was fed.
  std::vector<i32> pass() {
    deliver_to(window, ui::ui_control_window_process, fed(true));
    return changes();
  }
  // The pointer enters the window, then moves over the point.
  void hover(i32 x, i32 y) {
    input::feed_mouse_move(x, y, 0, 0, 0.0, 0);
    pass();
    input::feed_mouse_move(x, y, 0, 0, 0.0, 0);
    pass();
  }
  std::vector<i32> changes() {
    std::vector<i32> out;
    for (ui::UIEvent& e : queued())
      if (e.type == id("change") && e.control == window) out.push_back((i32)ui::payload_of<ui::EventChange>(e).number);
    return out;
  }
  // A 280 x 150 child at the top left of the window, which lays out as a column with `fit`.
  Control column_child(u32 fit) {
    ui::control_set_contain(window, layout::kColumn | layout::kStart | fit);
    ui::control_set_behave(window, layout::kLeft | layout::kTop);
    Control child = ui::control_create(canvas.ui);
    ui::control_child_add(window, child, false);
    ui::control_set_bounds(child, glm::vec4(0, 0, 280, 150));
    ui::control_set_behave(child, layout::kLeft | layout::kTop);
    return child;
  }
};

// Where a window's parts begin and end under the pointer, with and without a close button and
// with a header of no height; a press on the grip captures the pointer; the title lies right of
// the buttons inside its padding.
void window_parts() {
  // At UI scale 2 the window is (200, 200, 600, 400) and every part twice as large.
  struct Point {
    const char* what;
    bool closable;
    f64 header;
    f32 scale;
    i32 x, y;
    const char* part;
    bool over;
  };
  const Point points[] = {
      {"without a close button, left of the collapse button", false, 40, 1, 102, 120, "over_collapse", false},
      {"without a close button, near the collapse button's right end", false, 40, 1, 128, 120, "over_collapse", true},
      {"without a close button, past the collapse button", false, 40, 1, 132, 120, "over_collapse", false},
      {"at scale 2 without a close button, left of the collapse button", false, 40, 2, 205, 240, "over_collapse", false},
      {"at scale 2 without a close button, near the collapse button's right end", false, 40, 2, 258, 240, "over_collapse", true},
      {"at the close button's left end", true, 40, 1, 104, 120, "over_close", true},
      {"at the close button's right end", true, 40, 1, 130, 120, "over_close", true},
      {"above the collapse button", true, 40, 1, 145, 100, "over_collapse", false},
      {"at the collapse button's top", true, 40, 1, 145, 101, "over_collapse", true},
      {"at scale 2 on the grip's top left", true, 40, 2, 755, 555, "over_resize", true},
      {"on a header of no height", true, 0, 1, 200, 100, "over_header", false},
      {"on a header's bottom line", true, 40, 1, 200, 140, "over_header", true},
  };
  for (const Point& pt : points) {
    WindowStage s("ui.controls.window.parts");
    const ui::Row row = ui::data_row(*ui::control_record(s.window));
    ui::write_bool(row, "closable", pt.closable);
    ui::write_number(row, "header_height", pt.header);
    ui::set_scale(s.canvas.ui, pt.scale);
    ui::commit_now(s.canvas.ui);
    s.hover(pt.x, pt.y);
    EXPECT(std::string("the pointer ") + pt.what + (pt.over ? " is over " : " is not over ") + pt.part,
           ui::read_bool(row, pt.part, !pt.over) == pt.over);
  }
  {
    WindowStage s("ui.controls.window.capture");
    s.hover(390, 290);
    input::feed_mouse_down(390, 290, 1, 0.0, 0);
    s.pass();
    const Control held = ui::get_captured(s.canvas.ui);
    input::feed_mouse_up(390, 290, 1, 0.0, 0);
    s.pass();
    EXPECT("a press on the grip captures the pointer until the release", held == s.window && ui::get_captured(s.canvas.ui) == 0);
  }

  Stage s("ui.controls.window.title", true);
  GLYPHS(s, "windows: parts");
  struct Title {
    bool closable, collapsible;
    f32 x;
  };
  for (const Title& ti : {Title{true, true, 100 + 2 * 26 + 3}, Title{false, true, 100 + 26 + 3}, Title{false, false, 100 + 3}}) {
    const Control window = ui::control_create_window(s.canvas.ui);
    ui::control_set_bounds(window, glm::vec4(100, 100, 300, 200));
    ui::commit_now(s.canvas.ui);
    ui::ControlData& d = *ui::control_record(window);
    const ui::Row row = ui::data_row(d);
    ui::write_bool(row, "closable", ti.closable);
    ui::write_bool(row, "collapsible", ti.collapsible);
    blocks::field_set<ID32>(row.block, row.instance, ui::field_of(row, "text"), -1, id("Title"));
    blocks::field_set<glm::vec4>(row.block, row.instance, ui::field_of(row, ui::kFieldTextPadding), -1, glm::vec4(3, 2, 5, 4));
    d.render_bounds = ui::control_get_bounds_abs(window);
    d.draw_scale = 1.0f;
    ui::ui_control_window_render(*s.ctx, d);
    const render::Text t = (render::Text)ui::read_number(row, "text_object", 0.0);
    const glm::vec4 tb = t ? render::text::get_bounds(t) : glm::vec4(0.0f);
    const f32 tx = t ? render::geometry::get_world(render::text::get_geometry(t)).m[3][0] : 0.0f;
    EXPECT("a title right of " + std::to_string((ti.closable ? 1 : 0) + (ti.collapsible ? 1 : 0)) +
               " buttons of 26 starts at " + std::to_string(ti.x) + ", 292 wide and 34 high (" + std::to_string(tx) + ", " +
               std::to_string(tb.z) + ", " + std::to_string(tb.w) + ")",
           t && same1(tx, ti.x) && same1(tb.z, 292.0f) && same1(tb.w, 34.0f));
    // The title takes the text colour, never the style's placeholder colour.
    const ui::ControlTextLook look = ui::control_text_look(row);
    const glm::vec4 box(0, 0, 100, 30);
    const u32 plain = ui::draw_control_text(window, box, 0.0f, "Title", false, 0, false, &look);
    const u32 hint = ui::draw_control_text(window, box, 0.0f, "Title", true, 0, false, &look);
    const glm::vec4 title_color = t ? render::text::get_color(t) : glm::vec4(-1.0f);
    EXPECT("the title is drawn in the text colour, not the placeholder's",
           plain && hint && render::text::get_color(hint) != render::text::get_color(plain) &&
               title_color == render::text::get_color(plain));
    ui::control_destroy(window);
  }

  // The buttons and the grip a window draws before its boxes and title, at draw scales 1 and
  // 2: the close cross centred in its button (0.65 of the header wide, the header less 2 high,
  // from 4 in and 1 down), the collapse ring and bar centred in the next, 2 further on, the
  // grip's two strokes 4 in from the bottom right corner above the window's nodes.
  const Control window = ui::control_create_window(s.canvas.ui);
  ui::control_set_bounds(window, glm::vec4(100, 100, 300, 200));
  ui::commit_now(s.canvas.ui);
  ui::ControlData& d = *ui::control_record(window);
  draw::internal::ContextData& dc = s.lettering->data();
  auto streams = [&] {
    std::vector<const vn::Array<f32>*> v = {&dc.solid_pos, &dc.solid_color, &dc.solid_custom};
    for (const auto& a : dc.image_streams) v.push_back(&a);
    for (const auto& a : dc.line_streams) v.push_back(&a);
    return v;
  };
  auto mark = [&] {
    std::vector<u64> m;
    for (const vn::Array<f32>* a : streams()) m.push_back(a->count);
    return m;
  };
  auto since = [&](const std::vector<u64>& m) {
    std::vector<std::vector<f32>> out;
    const auto v = streams();
    for (u64 i = 0; i < v.size(); ++i) out.emplace_back(v[i]->items + m[i], v[i]->items + v[i]->count);
    return out;
  };
  for (const f32 k : {1.0f, 2.0f}) {
    d.render_bounds = glm::vec4(100, 100, 300, 200);
    d.draw_scale = k;
    const std::vector<u64> before = mark();
    ui::ui_control_window_render(*s.ctx, d);
    const std::vector<std::vector<f32>> drawn = since(before);
    const std::vector<u64> twin = mark();
    const f32 z3 = ui::draw_depth_of(window, 3);
    draw::PathStyle line;
    line.color = glm::vec4(0.219f, 0.219f, 0.219f, 1.0f);
    line.thickness = 3.0f * k;
    const f32 bs = 0.65f * 40.0f * k, e = 40.0f * k - 2.0f * k, half = 0.25f * e / 2.0f, cy = 100.0f + k + e / 2.0f;
    const f32 close_x = 100.0f + 4.0f * k + bs / 2.0f, collapse_x = 100.0f + 4.0f * k + bs + 2.0f * k + bs / 2.0f;
    ui::draw_line(window, close_x - half, cy - half, close_x + half, cy + half, z3, line);
    ui::draw_line(window, close_x - half, cy + half, close_x + half, cy - half, z3, line);
    line.thickness = 2.0f * k;
    const f32 r = 0.2f * e;
    ui::draw_ring(window, glm::vec3(collapse_x, cy, z3), glm::vec2(r), 0.0f, 360.0f, (i32)std::floor(2.0f * r), line);
    ui::draw_quad(window, collapse_x - 0.2f * e / 2, cy - 0.1f * e / 2, z3, 0.2f * e, 0.1f * e, 0.0f, line.color);
    const f32 z = ui::draw_depth_of(window, 0) + (f32)ui::control_get_nodes(window) * s.ctx->depth_scale;
    ui::draw_line(window, 400 - 8 * k, 300 - 4 * k, 400 - 4 * k, 300 - 4 * k, z, line);
    ui::draw_line(window, 400 - 4 * k, 300 - 8 * k, 400 - 4 * k, 300 - 4 * k, z, line);
    const std::vector<std::vector<f32>> want = since(twin);
    bool begins = drawn.size() == want.size();
    bool any = false;
    for (u64 i = 0; begins && i < want.size(); ++i) {
      any = any || !want[i].empty();
      begins = drawn[i].size() >= want[i].size() && std::equal(want[i].begin(), want[i].end(), drawn[i].begin());
    }
    EXPECT("at draw scale " + std::to_string((i32)k) + " a window draws its close cross, collapse ring and bar and grip where its parts are",
           any && begins);
  }

  // The grip is drawn only for a resizable window that is not collapsed: every other state
  // draws the same less the grip's two strokes.
  auto floats = [&](const std::vector<std::vector<f32>>& v) {
    u64 n = 0;
    for (const auto& a : v) n += a.size();
    return n;
  };
  const ui::Row row = ui::data_row(d);
  d.render_bounds = glm::vec4(100, 100, 300, 200);
  d.draw_scale = 1.0f;
  std::vector<u64> before = mark();
  ui::ui_control_window_render(*s.ctx, d);
  const u64 full = floats(since(before));
  before = mark();
  {
    draw::PathStyle line;
    line.thickness = 2.0f;
    const f32 z = ui::draw_depth_of(window, 0) + (f32)ui::control_get_nodes(window) * s.ctx->depth_scale;
    ui::draw_line(window, 392, 296, 396, 296, z, line);
    ui::draw_line(window, 396, 292, 396, 296, z, line);
  }
  const u64 grip = floats(since(before));
  struct Grip {
    bool resizable, collapsed, drawn;
  };
  for (const Grip& g : {Grip{true, false, true}, Grip{false, false, false}, Grip{true, true, false}, Grip{false, true, false}}) {
    ui::write_bool(row, "resizable", g.resizable);
    ui::write_bool(row, "collapsed", g.collapsed);
    before = mark();
    ui::ui_control_window_render(*s.ctx, d);
    const u64 n = floats(since(before));
    EXPECT(std::string(g.resizable ? "a resizable" : "a fixed") + (g.collapsed ? " collapsed" : " open") + " window " +
               (g.drawn ? "draws" : "does not draw") + " its grip (" + std::to_string(n) + " of " + std::to_string(full) + ")",
           grip > 0 && n == (g.drawn ? full : full - grip));
  }
  ui::write_bool(row, "resizable", true);
  ui::write_bool(row, "collapsed", false);
}

void windows() {
  {
    WindowStage s("ui.controls.close");
    // The close button of a 40-unit header: x from 104 to 130, y from 101 to 139.
    s.hover(115, 120);
    input::feed_mouse_down(115, 120, 1, 0.0, 0);
    std::vector<i32> a = s.pass();
    input::feed_mouse_up(115, 120, 1, 0.0, 0);
    std::vector<i32> b = s.pass();
    EXPECT("close gives one change 0 and does not move the window",
           a.empty() && b == std::vector<i32>{0} && same4(ui::control_get_bounds_abs(s.window), 100, 100, 300, 200));
  }
  {
    WindowStage s("ui.controls.drag");
    s.hover(250, 120);
    input::feed_mouse_down(250, 120, 1, 0.0, 0);
    std::vector<i32> a = s.pass();
    input::feed_mouse_move(260, 125, 10, 5, 0.0, 0);
    std::vector<i32> b = s.pass();
    input::feed_mouse_up(260, 125, 1, 0.0, 0);
    std::vector<i32> c = s.pass();
    EXPECT("a header drag gives change 4 at the press and per move, and moves the window by (10, 5)",
           a == std::vector<i32>{4} && b == std::vector<i32>{4} && c.empty() &&
               same4(ui::control_get_bounds_abs(s.window), 110, 105, 300, 200));
  }
  {
    WindowStage s("ui.controls.collapse");
    ui::window_set_collapsed(s.window, true);
    std::vector<i32> a = s.changes();
    const glm::vec4 collapsed = ui::control_get_bounds_abs(s.window);
    ui::window_set_collapsed(s.window, true);
    std::vector<i32> twice = s.changes();
    ui::window_set_collapsed(s.window, false);
    std::vector<i32> b = s.changes();
    EXPECT("collapse goes 300 x 200 to 300 x 40 with change 2", same4(collapsed, 100, 100, 300, 40) && a == std::vector<i32>{2});
    EXPECT("collapsing twice changes nothing and keeps 300 x 200 to restore",
           twice.empty() && same4(ui::control_get_bounds_abs(s.window), 100, 100, 300, 200));
    EXPECT("and expanding gives change 3", b == std::vector<i32>{3});
  }
  {
    // Laid out, a collapsed window keeps its header's height over a fitted one and lays out no
    // child until it expands.
    WindowStage s("ui.controls.collapse.layout", 1);
    Control child = s.column_child(layout::kVFit);
    ui::commit_now(s.canvas.ui);
    const glm::vec4 open = ui::control_get_bounds_abs(s.window), placed = ui::control_get_bounds_abs(child);
    ui::window_set_collapsed(s.window, true);
    ui::control_set_margin(child, glm::vec4(10, 7, 0, 0));
    ui::commit_now(s.canvas.ui);
    const glm::vec4 folded = ui::control_get_bounds_abs(s.window), held = ui::control_get_bounds_abs(child);
    ui::window_set_collapsed(s.window, false);
    ui::commit_now(s.canvas.ui);
    EXPECT("a collapsed fitted window is its header's 40 high and leaves its child where it was",
           same1(open.w, 150.0f) && same1(folded.w, 40.0f) && held == placed);
    EXPECT("expanded again it fits the child, now laid out with its margin",
           same1(ui::control_get_bounds_abs(s.window).w, 157.0f) &&
               same4(ui::control_get_bounds_abs(child), placed.x + 10, placed.y + 7, 280, 150));
    ui::control_set_margin(child, glm::vec4(10, 20, 0, 0));
    ui::commit_now(s.canvas.ui);
    EXPECT("and fits it again when the child moves further down",
           same1(ui::control_get_bounds_abs(s.window).w, 170.0f));
  }
  {
    // A collapsed window expands to the size it had: an axis the layout fits is fitted again
    // (the child is 280 x 150), any other keeps its size; without the layout every axis does,
    // and so does a window whose contain flags are left unset (fit 0: the child alone).
    const struct {
      u8 layout;
      u32 fit;
      glm::vec2 back;
    } rows[] = {{1, layout::kHFit, {280, 200}}, {1, layout::kVFit, {300, 150}}, {0, layout::kHFit, {300, 200}}, {0, layout::kVFit, {300, 200}}, {1, 0, {300, 200}}};
    for (const auto& r : rows) {
      WindowStage s("ui.controls.collapse.fits", r.layout);
      if (r.fit) {
        s.column_child(r.fit);
      } else {
        Control child = ui::control_create(s.canvas.ui);
        ui::control_child_add(s.window, child, false);
        ui::control_set_bounds(child, glm::vec4(0, 0, 280, 150));
      }
      ui::commit_now(s.canvas.ui);
      const glm::vec4 open = ui::control_get_bounds_abs(s.window);
      ui::window_set_collapsed(s.window, true);
      ui::commit_now(s.canvas.ui);
      const glm::vec4 folded = ui::control_get_bounds_abs(s.window);
      ui::window_set_collapsed(s.window, false);
      ui::commit_now(s.canvas.ui);
      const glm::vec4 back = ui::control_get_bounds_abs(s.window);
      EXPECT(fmt::format("layout {}, fitting {}: a window open at {} x {}, 40 high collapsed, expands to {} x {} (got {} x {})", r.layout,
                         r.fit == layout::kHFit ? "across" : r.fit ? "down" : "nothing (contain unset)", open.z, open.w, r.back.x, r.back.y, back.z, back.w),
             same1(open.z, r.back.x) && same1(open.w, r.back.y) && same1(folded.w, 40.0f) && same1(back.z, r.back.x) &&
                 same1(back.w, r.back.y));
    }
  }
  {
    WindowStage s("ui.controls.resize");
    s.hover(390, 290);
    input::feed_mouse_down(390, 290, 1, 0.0, 0);
    s.pass();
    input::feed_mouse_move(-500, -500, 0, 0, 0.0, 0);
    std::vector<i32> moved = s.pass();
    glm::vec4 b = ui::control_get_bounds_abs(s.window);
    EXPECT("resizing queues no events and never makes a size below one unit", moved.empty() && b.z >= 1.0f && b.w >= 1.0f);
  }
  {
    // Under the layout engine a header drag moves the margin, in the parent's units: at UI
    // scale 2 a drag of (10, 6) pixels adds (5, 3).
    WindowStage s("ui.controls.drag.layout", 1);
    ui::set_scale(s.canvas.ui, 2.0f);
    ui::control_set_behave(s.window, 0x20 | 0x40);
    ui::control_set_contain(s.window, 0);
    ui::control_set_margin(s.window, glm::vec4(50, 50, 0, 0));
    ui::control_set_size(s.window, glm::vec2(150, 100));
    ui::commit_now(s.canvas.ui);
    const glm::vec4 before = ui::control_get_bounds_abs(s.window);
    s.hover(300, 150);
    input::feed_mouse_down(300, 150, 1, 0.0, 0);
    const std::vector<i32> a = s.pass();
    input::feed_mouse_move(310, 156, 10, 6, 0.0, 0);
    const std::vector<i32> b = s.pass();
    input::feed_mouse_up(310, 156, 1, 0.0, 0);
    s.pass();
    ui::commit_now(s.canvas.ui);
    const glm::vec4 m = ui::control_get_margin(s.window);
    EXPECT("a laid-out window dragged by (10, 6) pixels at scale 2 moves its margin by (5, 3) and its bounds by the drag",
           same4(before, 100, 100, 300, 200) && a == std::vector<i32>{4} && b == std::vector<i32>{4} && same1(m.x, 55.0f) &&
               same1(m.y, 53.0f) && same4(ui::control_get_bounds_abs(s.window), 110, 106, 300, 200));
  }
  {
    // The collapse button sits right of the close button: x from 132 to 158.
    WindowStage s("ui.controls.collapse.button");
    std::vector<std::vector<i32>> clicks;
    for (int i = 0; i < 2; ++i) {
      s.hover(145, 120);
      input::feed_mouse_down(145, 120, 1, 0.0, 0);
      std::vector<i32> down = s.pass();
      input::feed_mouse_up(145, 120, 1, 0.0, 0);
      std::vector<i32> up = s.pass();
      down.insert(down.end(), up.begin(), up.end());
      clicks.push_back(down);
      if (i == 0) EXPECT("a click on collapse folds the window to its header", same4(ui::control_get_bounds_abs(s.window), 100, 100, 300, 40));
    }
    EXPECT("the first click collapses (change 2), the second expands (change 3), neither moves it",
           clicks[0] == std::vector<i32>{2} && clicks[1] == std::vector<i32>{3} &&
               same4(ui::control_get_bounds_abs(s.window), 100, 100, 300, 200));
  }
  {
    // Without a close button the collapse button takes its place.
    WindowStage s("ui.controls.unclosable");
    ui::write_bool(ui::data_row(*ui::control_record(s.window)), "closable", false);
    s.hover(115, 120);
    input::feed_mouse_down(115, 120, 1, 0.0, 0);
    s.pass();
    input::feed_mouse_up(115, 120, 1, 0.0, 0);
    EXPECT("a window that cannot close collapses from the first button", s.pass() == std::vector<i32>{2});
  }
  {
    // An exit forgets what the pointer was over: close (with the header), the collapse button
    // and the resize grip, each in turn.
    WindowStage s("ui.controls.exit");
    const ui::Row row = ui::data_row(*ui::control_record(s.window));
    const struct {
      const char* part;
      i32 x, y;
    } parts[] = {{"over_close", 115, 120}, {"over_collapse", 145, 120}, {"over_resize", 390, 290}};
    for (const auto& p : parts) {
      s.hover(p.x, p.y);
      const bool over = ui::read_bool(row, p.part, false);
      s.deliver_to(s.window, ui::ui_control_window_process, {ui::new_event(*s.ctx, id("exit"), s.window)});
      bool cleared = true;
      for (const char* f : {"over_close", "over_collapse", "over_resize", "over_header"}) cleared = cleared && !ui::read_bool(row, f, true);
      EXPECT(std::string("the pointer over ") + p.part + " is told, and an exit clears every part", over && cleared);
    }
  }
  {
    // The grip dragged by (20, 10) makes the window 320 x 210, each axis its own.
    WindowStage s("ui.controls.resize.exact");
    s.hover(390, 290);
    input::feed_mouse_down(390, 290, 1, 0.0, 0);
    s.pass();
    input::feed_mouse_move(410, 300, 20, 10, 0.0, 0);
    s.pass();
    input::feed_mouse_up(410, 300, 1, 0.0, 0);
    s.pass();
    EXPECT("a grip drag of (20, 10) resizes the window to 320 x 210", same4(ui::control_get_bounds_abs(s.window), 100, 100, 320, 210));
  }
  {
    // The row's switches: what a press and a move at a point do with each turned off.
    struct Switch {
      const char* what;
      const char* field;
      i32 x, y;
      std::vector<i32> press;
      glm::vec4 after;
    };
    const Switch switches[] = {
        {"without close and collapse buttons their place is header: a press there drags", "closable", 115, 120, {4}, {110, 105, 300, 200}},
        {"a window that cannot move takes no drag from its header", "movable", 250, 120, {}, {100, 100, 300, 200}},
        {"a window that cannot resize takes no drag from its grip", "resizable", 390, 290, {}, {100, 100, 300, 200}},
    };
    for (const Switch& w : switches) {
      WindowStage s("ui.controls.switches");
      const ui::Row row = ui::data_row(*ui::control_record(s.window));
      ui::write_bool(row, w.field, false);
      if (strcmp(w.field, "closable") == 0) ui::write_bool(row, "collapsible", false);
      s.hover(w.x, w.y);
      input::feed_mouse_down(w.x, w.y, 1, 0.0, 0);
      const std::vector<i32> down = s.pass();
      input::feed_mouse_move(w.x + 10, w.y + 5, 10, 5, 0.0, 0);
      s.pass();
      input::feed_mouse_up(w.x + 10, w.y + 5, 1, 0.0, 0);
      s.pass();
      EXPECT(w.what, down == w.press && same4(ui::control_get_bounds_abs(s.window), w.after.x, w.after.y, w.after.z, w.after.w));
    }
  }
  {
    // A collapsed window's grip corner lies on its header: a press there moves it, never resizes.
    WindowStage s("ui.controls.collapsed.grip");
    ui::window_set_collapsed(s.window, true);
    s.changes();
    s.hover(390, 130);
    input::feed_mouse_down(390, 130, 1, 0.0, 0);
    const std::vector<i32> down = s.pass();
    input::feed_mouse_move(400, 135, 10, 5, 0.0, 0);
    s.pass();
    input::feed_mouse_up(400, 135, 1, 0.0, 0);
    s.pass();
    EXPECT("a press on a collapsed window's corner drags it by its header",
           down == std::vector<i32>{4} && same4(ui::control_get_bounds_abs(s.window), 110, 105, 300, 40));
  }
  {
    // A press brings the window to the front of the roots unless its row says not to; events
    // aimed at another control do nothing to it.
    WindowStage s("ui.controls.front");
    const Control back = s.window;
    const Control front = ui::control_create_window(s.canvas.ui);
    ui::control_set_bounds(front, glm::vec4(600, 100, 100, 100));
    ui::commit_now(s.canvas.ui);
    auto last_root = [&] { return ui::get_control(s.canvas.ui, ui::get_control_count(s.canvas.ui) - 1); };
    const Control before = last_root();
    ui::write_bool(ui::data_row(*ui::control_record(back)), "bring_to_front", false);
    s.hover(250, 250);
    input::feed_mouse_down(250, 250, 1, 0.0, 0);
    s.pass();
    input::feed_mouse_up(250, 250, 1, 0.0, 0);
    s.pass();
    const Control kept = last_root();
    ui::write_bool(ui::data_row(*ui::control_record(back)), "bring_to_front", true);
    input::feed_mouse_down(250, 250, 1, 0.0, 0);
    s.pass();
    input::feed_mouse_up(250, 250, 1, 0.0, 0);
    s.pass();
    EXPECT("a press on a window that keeps its place leaves the order; one that comes forward goes last",
           before == front && kept == front && last_root() == back);
    ui::UIEvent stray = ui::new_event(*s.ctx, id("release"), front);
    ui::write_bool(ui::data_row(*ui::control_record(back)), "over_close", true);
    ui::ui_control_window_process(*s.ctx, *ui::control_record(back), [&] {
      vn::Array<ui::UIEvent> batch(vn::scratch_allocator());
      vn::array::push(batch, stray);
      return batch;
    }());
    EXPECT("a release aimed at another window does not close this one", s.changes().empty());
    ui::window_set_collapsed(0, true);
    ui::window_close(0);
    EXPECT("collapsing or closing no control queues nothing", s.changes().empty());
  }
}

// --- labels -----------------------------------------------------------------------------------------

void labels() {
  const ID32 args[2] = {id("Ada"), 0x5eed1234u};
  EXPECT("an argument id without text shows MISSING.STRING",
         ui::fill_placeholders("{0} meets {1}", args, 2) == "Ada meets MISSING.STRING");

  // A 160-unit text in a 100-unit label after a language change: speed 16, wait 2, pause 2.
  ui::LabelScroll st{0.0f, 2.0f};
  struct Phase {
    f32 offset;
    f32 at;
  };
  std::vector<Phase> phases;
  f32 last_offset = -1.0f, last_timer = 2.0f;
  const f32 dt = 1.0f / 64.0f;
  for (i32 i = 1; i <= 64 * 12; ++i) {
    ui::label_scroll_step(st, 60.0f, 16.0f, dt, 2.0f, 2.0f);
    const bool scrolling = st.timer == 0.0f;
    const bool was = last_timer == 0.0f;
    if (scrolling != was || (st.timer < 0.0f) != (last_timer < 0.0f) || (st.timer > 0.0f) != (last_timer > 0.0f))
      phases.push_back({st.offset, (f32)i * dt});
    last_offset = st.offset;
    last_timer = st.timer;
  }
  (void)last_offset;
  // Waiting ends at 2 s, the end is met 3.75 s later, the pause ends at 7.75 s.
  EXPECT("the marquee waits 2 s, scrolls 3.75 s to 60, pauses 2 s, then waits 2 s at 0",
         phases.size() >= 4 && same1(phases[0].at, 2.0f) && same1(phases[0].offset, 0.0f) &&
             std::fabs(phases[1].at - 5.75f) <= dt && phases[1].offset == 60.0f && std::fabs(phases[2].at - 7.75f) <= dt &&
             phases[2].offset == 0.0f && std::fabs(phases[3].at - 9.75f) <= dt);
  ui::LabelScroll fits{0.0f, 0.0f};
  ui::label_scroll_step(fits, -20.0f, 16.0f, dt, 2.0f, 2.0f);
  EXPECT("\"always\" on a fitting text reaches its end in the first frame", fits.offset == -20.0f && fits.timer == -2.0f);
  ui::LabelScroll still{5.0f, 0.0f};
  ui::label_scroll_step(still, 60.0f, 0.0f, dt, 2.0f, 2.0f);
  EXPECT("no speed, no movement", still.offset == 5.0f && still.timer == 0.0f);
  // Both ends of a scroll: no speed at the end starts no pause; a step landing exactly on
  // the end pauses there.
  struct Step {
    const char* what;
    ui::LabelScroll start;
    f32 overflow, speed, dt;
    ui::LabelScroll want;
  };
  const Step steps[] = {
      {"no speed with the offset at the end", {60.0f, 0.0f}, 60.0f, 0.0f, dt, {60.0f, 0.0f}},
      {"a step landing exactly on the end", {0.0f, 0.0f}, 10.0f, 10.0f, 1.0f, {10.0f, -3.0f}},
  };
  for (const Step& k : steps) {
    ui::LabelScroll st2 = k.start;
    ui::label_scroll_step(st2, k.overflow, k.speed, k.dt, 2.0f, 3.0f);
    EXPECT(std::string("a marquee step: ") + k.what, st2.offset == k.want.offset && st2.timer == k.want.timer);
  }

  EXPECT("auto width takes the measured width unrounded",
         ui::label_wanted_size(id("width"), glm::vec2(37.5f, 12.0f), glm::vec2(96, 32)) == glm::vec2(37.5f, 32.0f) &&
             ui::label_wanted_size(id("height"), glm::vec2(37.5f, 12.0f), glm::vec2(96, 32)) == glm::vec2(96.0f, 12.0f));
  EXPECT("auto size \"both\" takes both measures; \"none\" keeps the size",
         ui::label_wanted_size(id("both"), glm::vec2(37.5f, 12.0f), glm::vec2(96, 32)) == glm::vec2(37.5f, 12.0f) &&
             ui::label_wanted_size(id("none"), glm::vec2(37.5f, 12.0f), glm::vec2(96, 32)) == glm::vec2(96.0f, 32.0f));
  ui::LabelScroll endless{5.0f, 0.0f};
  ui::label_scroll_step(endless, 60.0f, 16.0f, std::numeric_limits<f32>::infinity(), 2.0f, 2.0f);
  EXPECT("an infinite frame delta moves nothing", endless.offset == 5.0f && endless.timer == 0.0f);

  // A row's alignment words and reveal count as the text takes them.
  {
    const blocks::BlockStruct look_row = object_block("test: ui.controls.label.look",
                                                      "    { name = \"align\" type = \"id32\" tags = [] }\n"
                                                      "    { name = \"align_vertical\" type = \"id32\" tags = [] }\n"
                                                      "    { name = \"max_visible\" type = \"number\" tags = [] }\n");
    const ui::Row lr = ui::object_view(look_row);
    struct Look {
      const char *align, *vertical;
      f64 visible;
      render::TextAlign h, v;
      i32 shown;
    };
    const Look looks[] = {
        {"right", "bottom", 3.0, render::TextAlign::right, render::TextAlign::bottom, 3},
        {"centre", "center", 1e12, render::TextAlign::center, render::TextAlign::center, 2147483647},
        {"center", "centre", -2.0, render::TextAlign::center, render::TextAlign::center, -1},
        {"left", "top", std::nan(""), render::TextAlign::left, render::TextAlign::top, -1},
        {"sideways", "sideways", 0.0, render::TextAlign::left, render::TextAlign::top, 0},
    };
    for (const Look& k : looks) {
      blocks::field_set<ID32>(lr.block, lr.instance, ui::field_of(lr, "align"), -1, id(k.align));
      blocks::field_set<ID32>(lr.block, lr.instance, ui::field_of(lr, "align_vertical"), -1, id(k.vertical));
      blocks::field_set<f64>(lr.block, lr.instance, ui::field_of(lr, "max_visible"), -1, k.visible);
      const ui::ControlTextLook got = ui::control_text_look(lr);
      EXPECT(std::string("a label aligned ") + k.align + " / " + k.vertical + " takes its alignments and reveal count",
             got.align == (u32)k.h && got.align_vertical == (u32)k.v && got.max_visible == k.shown);
    }
    blocks::destroy(look_row);
  }

  UIStage stage;
  Canvas canvas = make_canvas("ui.controls.label", 0);
  ui::UIData& ctx = ui::context_of(canvas.ui);
  Control label = ui::control_create_label(canvas.ui);
  Control other = ui::control_create_label(canvas.ui);
  ui::Row row = ui::data_row(*ui::control_record(label));
  ui::write_number(row, "scroll_offset", 30.0);
  ui::UIEvent e = ui::new_event(ctx, id("language"), other);
  vn::Array<ui::UIEvent> batch(vn::scratch_allocator());
  vn::array::push(batch, e);
  ui::ui_control_label_process(ctx, *ui::control_record(label), batch);
  EXPECT("a language event for another control leaves the label alone", ui::read_number(row, "scroll_offset", 0.0) == 30.0);
}

// Labels drawn on a glyph layout: what reaches their text, and measuring without drawing.
// A label's text attributes "press", "release", "enter" and "exit" over the glyph under the
// pointer come as "interact" events of that kind carrying the attribute's value.
void label_spans() {
  Stage s("ui.controls.label.spans", true);
  GLYPHS(s, "labels: interactive spans");
  Control label = ui::control_create_label(s.canvas.ui);
  ui::ControlData& d = *ui::control_record(label);
  const ui::Row row = ui::data_row(d);
  blocks::field_set<ID32>(row.block, row.instance, ui::field_of(row, "text"), -1, id("Hello world"));
  ui::control_set_bounds(label, glm::vec4(10, 100, 200, 32));
  ui::control_set_allow_input(label, true);
  ui::commit_now(s.canvas.ui);
  d.render_bounds = ui::control_get_bounds_abs(label);
  d.draw_scale = 1.0f;
  ui::ui_control_label_render(*s.ctx, d);
  const render::Text t = (render::Text)ui::read_number(row, "text_object", 0.0);
  const ID32 hello = id("span.hello");
  for (const char* attr : {"press", "release", "enter"}) render::text::set_attr_string(t, 0, 5, id(attr), hello);
  ui::ui_control_label_render(*s.ctx, d);  // resolves the attributes
  std::vector<std::string> seen;
  for (const char* kind : {"enter", "exit", "press", "release"}) id(kind);  // names the kinds read back
  auto interacts = [&](const std::vector<ui::UIEvent>& events) {
    for (const ui::UIEvent& e : events) {
      if (e.type != id("interact") || e.control != label) continue;
      const ui::EventInteract& p = ui::payload_of<ui::EventInteract>(const_cast<ui::UIEvent&>(e));
      seen.push_back(std::string(strings::find(p.kind, nullptr)) + (p.tag == hello ? " hello" : " other"));
    }
  };
  input::feed_mouse_move(12, 107, 0, 0, 0.0, 0);
  interacts(s.fed(true));
  input::feed_mouse_move(14, 107, 0, 0, 0.0, 0);
  interacts(s.fed(true));
  input::feed_mouse_down(14, 107, 1, 0.0, 0);
  input::feed_mouse_up(14, 107, 1, 0.0, 0);
  interacts(s.fed(true));
  input::feed_mouse_move(180, 107, 0, 0, 0.0, 0);
  input::feed_mouse_down(180, 107, 1, 0.0, 0);
  input::feed_mouse_up(180, 107, 1, 0.0, 0);
  interacts(s.fed(true));
  std::string all;
  for (const std::string& x : seen) all += x + "; ";
  EXPECT("over the span: enter, press and release with its value; past the text: the exit only (" + all + ")",
         seen == std::vector<std::string>({"enter hello", "press hello", "release hello", "exit hello"}));
  // Shown under a pointer that does not move, the label is entered and so is the span under it;
  // hidden again, it exits both.
  seen.clear();
  ui::control_set_visible(label, false);
  input::feed_mouse_move(14, 107, 0, 0, 0.0, 0);
  interacts(s.fed(true));
  ui::control_set_visible(label, true);
  interacts(s.fed(true));
  const bool entered = d.input_inside;
  ui::control_set_visible(label, false);
  interacts(s.fed(true));
  all.clear();
  for (const std::string& x : seen) all += x + "; ";
  EXPECT("shown under a still pointer: the label and the span under it are entered at once, hidden: the exit (" + all +
             ")",
         entered && seen == std::vector<std::string>({"enter hello", "exit hello"}));
  // A span set after the label's last draw is read by the next press, before any draw.
  ui::control_set_visible(label, true);
  const ID32 world_span = id("span.world");
  render::text::set_attr_string(t, 6, 5, id("press"), world_span);
  input::feed_mouse_move(60, 107, 0, 0, 0.0, 0);
  input::feed_mouse_down(60, 107, 1, 0.0, 0);
  bool pressed_world = false;
  for (const ui::UIEvent& e : s.fed(true))
    if (e.type == id("interact") && e.control == label)
      pressed_world = pressed_world || ui::payload_of<ui::EventInteract>(const_cast<ui::UIEvent&>(e)).tag == world_span;
  EXPECT("a span set since the label was last drawn is pressed without waiting for a draw", pressed_world);
}

void label_drawing() {
  Stage s("ui.controls.label.draw", true);
  GLYPHS(s, "labels: alignment, reveal, face and measuring");
  Lettering& g = *s.lettering;
  const bool own_palette = !palette::initialized();
  if (own_palette) palette::init();
  const ID32 pal = strings::add("test: palette/ui.controls.label");
  const char colors[] = "colors = [\n  { name = \"label_face\" color = [0 1 0 1] }\n]\n";
  palette::load_vn(pal, colors, strlen(colors));
  ui::set_ui_palette(s.canvas.ui, pal);

  Control label = ui::control_create_label(s.canvas.ui);
  ui::ControlData& d = *ui::control_record(label);
  const ui::Row row = ui::data_row(d);
  auto set_id = [&](const char* f, const char* v) { blocks::field_set<ID32>(row.block, row.instance, ui::field_of(row, f), -1, id(v)); };
  auto draw = [&] {
    d.render_bounds = ui::control_get_bounds_abs(label);
    d.draw_scale = 1.0f;
    ui::ui_control_label_render(*s.ctx, d);
    return (u32)ui::read_number(row, "text_object", 0.0);
  };
  set_id("text", "Hello");
  set_id("align", "right");
  ui::write_number(row, "max_visible", 2);
  u32 t = draw();
  // A label's override, a whole text style row, reaches the text as its second style row, its
  // block and row each in its own slot; the first stays the style's (none here).
  {
    const blocks::BlockStruct over = object_block("test: ui.controls.label.override.size", "    { name = \"size\" type = \"number\" tags = [] }\n");
    const ui::Row ov = ui::object_view(over);
    blocks::field_set<blocks::BlockStruct>(row.block, row.instance, ui::field_of(row, "override"), -1, over);
    const render::TextData* td = render::text::data(draw());
    EXPECT("a label's override is its text's second style row, the first the style's",
           td && ov.valid && td->style_blocks[1] == ov.block && td->style_instances[1] == ov.instance &&
               td->style_blocks[0] == 0 && td->style_instances[0] == 0);
    blocks::field_set<blocks::BlockStruct>(row.block, row.instance, ui::field_of(row, "override"), -1, 0);
    t = draw();
  }
  // Where the glyphs land on the canvas (y down) for each vertical alignment in (100, 100, 96, 32).
  ui::control_set_bounds(label, glm::vec4(100, 100, 96, 32));
  struct Place {
    const char* align;
    f32 top;
  };
  bool placed = true;
  std::string seen;
  for (Place p : {Place{"top", 100}, Place{"none", 100}, Place{"bottom", 118}, Place{"center", 109}}) {
    set_id("align_vertical", p.align);
    t = draw();
    const glm::vec4 e = render::text::get_extents(t, 0, -1);
    const render::float4x4 m = render::geometry::get_world(render::text::get_geometry(t));
    const f32 top = 600.0f - (m.m[3][1] + e.y + e.w);
    seen += fmt::format("{} {} ", p.align, top);
    placed = placed && e.w == 14.0f && same1(top, p.top);
  }
  EXPECT("a label's text lies inside its rectangle at every vertical alignment (" + seen + ")", placed);
  set_id("align_vertical", "none");
  EXPECT("a label's alignment and glyph count reach its text",
         t && render::text::get_align_horizontal(t) == render::TextAlign::right && render::text::get_max_visible(t) == 2);
  EXPECT("its face is the text's colour when it has none of its own", render::text::get_color(t) != glm::vec4(0, 1, 0, 1));
  {
    const u64 first = g.data().items.count;
    draw();
    bool layer0 = g.data().items.count > first;
    for (u64 i = first; i < g.data().items.count; ++i) layer0 = layer0 && g.data().items[i].depth == ui::draw_depth_of(label, 0);
    EXPECT("a label's text is drawn at its control's first layer", layer0 && ui::draw_depth_of(label, 0) != ui::draw_depth_of(label, 1));
  }
  set_id("text_face", "label_face");
  render::text::set_max_visible_rate(t, 4.0f);
  render::text::set_max_visible(t, 1);
  t = draw();
  EXPECT("with a face the text takes that palette colour", render::text::get_color(t) == glm::vec4(0, 1, 0, 1));
  EXPECT("an animated reveal keeps its own glyph count", render::text::get_max_visible(t) == 1);
  ui::write_bool(row, "unique_material", true);
  const u32 shared = render::text::get_material(t);
  draw();
  EXPECT("a unique-material label's text gets a material of its own",
         render::text::get_own_material(t) && render::text::get_material(t) != shared);

  // Measuring: no draw item, no marquee step.
  ui::write_number(row, "scroll_offset", 7.0);
  const u64 items = g.data().items.count;
  const glm::vec4 e = ui::label_get_text_extents(label, 0, 4);
  EXPECT("measuring a label's extents draws nothing and leaves the marquee",
         e.z > 0.0f && g.data().items.count == items && ui::read_number(row, "scroll_offset", 0.0) == 7.0);
  // Measuring lays out the current text first; the glyphs first to last inclusive.
  set_id("text", "Hello there");
  EXPECT("a label measures its current text, not the one drawn last", ui::label_get_text_extents(label, 0, 10).z > e.z);
  struct Span {
    i32 first, last, count;
  };
  for (const Span sp : {Span{1, 3, 3}, Span{2, 2, 1}, Span{6, 1, 0}}) {
    const glm::vec4 got = ui::label_get_text_extents(label, sp.first, sp.last);
    const glm::vec4 want = render::text::get_extents(d.own_text_object, sp.first, sp.count);
    EXPECT("a label's extents of glyphs " + std::to_string(sp.first) + " to " + std::to_string(sp.last) + " are those of " +
               std::to_string(sp.count) + " glyphs from the first",
           got == want && (sp.count == 0 || got.z > 0.0f));
  }
  set_id("text", "Hello");

  set_id("auto_size", "width");
  set_id("align", "left");
  ui::control_set_bounds(label, glm::vec4(0, 0, 96, 32));
  ui::label_auto_size_control(label);
  const f32 width = render::text::get_extents(t, 0, -1).z;
  EXPECT("a script's auto-size request sizes the label to its text at once",
         width > 0.0f && same1(ui::control_get_bounds(label).z, width) && ui::read_number(row, "auto_size_passes", -1) == 0.0);
  set_id("align", "right");
  set_id("align_vertical", "bottom");
  ui::label_auto_size_control(label);
  EXPECT("sizing measures at its own alignment and gives the text the label's back",
         render::text::get_align_horizontal(d.own_text_object) == render::TextAlign::right &&
             render::text::get_align_vertical(d.own_text_object) == render::TextAlign::bottom);
  const f32 sized = ui::control_get_bounds(label).z;
  set_id("text", "Hello there, everyone");
  ui::ui_control_label_prerender(*s.ctx, d);
  EXPECT("with its passes spent a prerender leaves the size", ui::control_get_bounds(label).z == sized);
  set_id("text", "Hello");
  set_id("align", "left");
  set_id("align_vertical", "none");

  // A label made from data that already asks for an auto size (as a control modifier makes one)
  // takes its text's width at once and keeps one pass for its first prerender.
  {
    blocks::BlockStruct data = blocks::create(id("vorn: ui/label.control"));
    blocks::add(data, 0);
    const ui::Row dr = ui::object_view(data);
    const char* const fields[][2] = {{"text", "Hello there"}, {"auto_size", "width"}, {"align", "left"}};
    for (const auto& f : fields) blocks::field_set<ID32>(dr.block, dr.instance, ui::field_of(dr, f[0]), -1, id(f[1]));
    const Control made = ui::make_control(s.canvas.ui, id("vorn: ui/label.control"), data);
    const ui::ControlData* md = ui::control_record(made);
    const render::Text mt = md ? md->own_text_object : 0;
    const f32 w = mt ? render::text::get_extents(mt, 0, -1).z : 0.0f;
    const glm::vec4 mb = ui::control_get_bounds(made);
    EXPECT("a label made auto-sized is as wide as its text at once, one pass left (width " + std::to_string(mb.z) + ")",
           md && w > 0.0f && same1(mb.z, w) && mb.w == 32.0f && ui::read_number(ui::data_row(*md), "auto_size_passes", -1) == 1.0);
  }

  // The marquee through the override's "scroll" record: speed 1e12 reaches the end within any
  // frame delta above 0, and a pause of 100 s outlasts the case.
  blocks::BlockStruct scroll = object_block("test: ui.controls.label.scroll",
                                            "    { name = \"mode\" type = \"id32\" tags = [] }\n    { name = \"speed\" type = \"number\" tags = [] }\n"
                                            "    { name = \"wait\" type = \"number\" tags = [] }\n    { name = \"pause\" type = \"number\" tags = [] }\n");
  blocks::BlockStruct over = object_block("test: ui.controls.label.override", "    { name = \"scroll\" type = \"object\" tags = [] }\n");
  const ui::Row sv = ui::object_view(scroll), ov = ui::object_view(over);
  blocks::field_set<blocks::BlockStruct>(ov.block, ov.instance, ui::field_of(ov, "scroll"), -1, scroll);
  blocks::field_set<blocks::BlockStruct>(row.block, row.instance, ui::field_of(row, "override"), -1, over);
  blocks::field_set<f64>(sv.block, sv.instance, ui::field_of(sv, "speed"), -1, 1e12);
  blocks::field_set<f64>(sv.block, sv.instance, ui::field_of(sv, "wait"), -1, 3.0);
  blocks::field_set<f64>(sv.block, sv.instance, ui::field_of(sv, "pause"), -1, 100.0);
  set_id("auto_size", "none");
  set_id("align", "right");
  runtime::frame_counters_delta();
  runtime::frame_counters_delta();
  struct Marquee {
    const char* what;
    const char* mode;
    glm::vec4 bounds;
    bool scrolls;
  };
  const Marquee marquees[] = {
      {"\"overflow\" on a fitting text stays put and keeps its alignment", "overflow", {0, 0, 200, 32}, false},
      {"\"overflow\" on a right-aligned text wider than the label scrolls it, aligned left", "overflow", {0, 0, 12, 32}, true},
      {"\"always\" scrolls a fitting text as well", "always", {0, 0, 200, 32}, true},
  };
  for (const Marquee& m : marquees) {
    // One frame without a marquee first: the text laid out in the label at its alignment.
    ui::control_set_bounds(label, m.bounds);
    blocks::field_set<ID32>(sv.block, sv.instance, ui::field_of(sv, "mode"), -1, id("none"));
    draw();
    blocks::field_set<ID32>(sv.block, sv.instance, ui::field_of(sv, "mode"), -1, id(m.mode));
    ui::write_number(row, "scroll_offset", 0.0);
    ui::write_number(row, "scroll_timer", 0.0);
    t = draw();
    const f32 overflow = render::text::get_extents(t, 0, -1).z - m.bounds.z;
    const f64 offset = ui::read_number(row, "scroll_offset", -1.0), timer = ui::read_number(row, "scroll_timer", -1.0);
    const bool left = render::text::get_align_horizontal(t) == render::TextAlign::left;
    EXPECT("a label marquee: " + std::string(m.what) + " (offset " + std::to_string(offset) + ", overflow " +
               std::to_string(overflow) + ", timer " + std::to_string(timer) + ")",
           m.scrolls ? left && same1((f32)offset, overflow) && timer == -100.0 : !left && offset == 0.0 && timer == 0.0);
  }

  // A language change for this label (a localised one) starts the marquee over: offset 0,
  // waiting "scroll.wait", and two auto-size passes.
  ui::write_number(row, "auto_size_passes", 0.0);
  blocks::BlockStruct loc = object_block("test: ui.controls.label.loc", "    { name = \"key\" type = \"id32\" tags = [] }\n");
  const ui::Row lv = ui::object_view(loc);
  blocks::field_set<blocks::BlockStruct>(row.block, row.instance, ui::field_of(row, "localization"), -1, loc);
  vn::Array<ui::UIEvent> batch(vn::scratch_allocator());
  vn::array::push(batch, ui::new_event(*s.ctx, id("language"), 0));
  ui::ui_control_label_process(*s.ctx, d, batch);
  EXPECT("a language change without a key leaves the marquee", ui::read_number(row, "scroll_timer", 0.0) == -100.0);
  blocks::field_set<ID32>(lv.block, lv.instance, ui::field_of(lv, "key"), -1, id("greeting"));
  ui::ui_control_label_process(*s.ctx, d, batch);
  EXPECT("with a key it restarts the marquee at the wait and asks two auto-size passes",
         ui::read_number(row, "scroll_offset", -1.0) == 0.0 && ui::read_number(row, "scroll_timer", 0.0) == 3.0 &&
             ui::read_number(row, "auto_size_passes", 0.0) == 2.0);
  ui::write_number(row, "scroll_offset", 5.0);
  vn::Array<ui::UIEvent> own(vn::scratch_allocator());
  vn::array::push(own, ui::new_event(*s.ctx, id("language"), label));
  ui::ui_control_label_process(*s.ctx, d, own);
  EXPECT("a language change addressed to the label restarts it too", ui::read_number(row, "scroll_offset", -1.0) == 0.0);
  ui::write_number(row, "scroll_offset", 5.0);
  vn::Array<ui::UIEvent> press(vn::scratch_allocator());
  vn::array::push(press, ui::new_event(*s.ctx, id("press"), label));
  ui::ui_control_label_process(*s.ctx, d, press);
  EXPECT("another kind of event for the label leaves the marquee", ui::read_number(row, "scroll_offset", -1.0) == 5.0);
  blocks::field_set<blocks::BlockStruct>(row.block, row.instance, ui::field_of(row, "localization"), -1, 0);
  blocks::field_set<blocks::BlockStruct>(row.block, row.instance, ui::field_of(row, "override"), -1, 0);
  blocks::destroy(loc);
  blocks::destroy(over);
  blocks::destroy(scroll);

  // Auto size "both" takes the measured width and height; the prerender runs the pass.
  set_id("auto_size", "both");
  ui::control_set_bounds(label, glm::vec4(0, 0, 96, 32));
  ui::write_number(row, "auto_size_passes", 1.0);
  ui::ui_control_label_prerender(*s.ctx, d);
  const glm::vec4 both = render::text::get_extents(t, 0, -1);
  EXPECT("auto size \"both\" in the prerender takes the text's width and height",
         same1(ui::control_get_bounds(label).z, both.z) && same1(ui::control_get_bounds(label).w, both.w) && both.w != 32.0f &&
             ui::read_number(row, "auto_size_passes", -1) == 0.0);
  // Auto size "height" lays the text out at the label's width, wrapping it, and keeps the
  // label's place and width.
  set_id("auto_size", "height");
  set_id("text", "Hello there, everyone");
  render::text::set_wrap(d.own_text_object, render::text_names::kWordWrap);
  ui::control_set_bounds(label, glm::vec4(7, 3, 40, 32));
  ui::write_number(row, "auto_size_passes", 1.0);
  ui::ui_control_label_prerender(*s.ctx, d);
  const glm::vec4 tall = ui::control_get_bounds(label);
  EXPECT("auto size \"height\" at width 40 keeps (7, 3) and the width, and wraps to more than one line (" +
             fmt::format("{} {} {} {}, one line {}", tall.x, tall.y, tall.z, tall.w, both.w) + ")",
         same4(glm::vec4(tall.x, tall.y, tall.z, 0), 7, 3, 40, 0) && tall.w > 1.5f * both.w);
  render::text::set_wrap(d.own_text_object, render::text_names::kNone);
  set_id("text", "Hello");
  if (own_palette) palette::shutdown();
}

}  // namespace

void register_world_ui_controls_tests() {
  test::register_test("world.ui.controls", "text: shown text, placeholder and mask", shown_text);
  test::register_test("world.ui.controls", "text: click series", click_series);
  test::register_test("world.ui.controls", "text: presses with Shift, Command and Alt", modified_presses);
  test::register_test("world.ui.controls", "text: filters, limits and player text", filters_and_limits);
  test::register_test("world.ui.controls", "text: compositions", compositions);
  test::register_test("world.ui.controls", "text: Escape, Return and unfocus", escape_and_unfocus);
  test::register_test("world.ui.controls", "text: editing keys", editing_keys);
  test::register_test("world.ui.controls", "text: options", options);
  test::register_test("world.ui.controls", "text: read-only localised text", read_only);
  test::register_test("world.ui.controls", "text: wheel", wheel_and_margin);
  test::register_test("world.ui.controls", "text: drawing", drawing);
  test::register_test("world.ui.controls", "scroll areas", scroll_areas);
  test::register_test("world.ui.controls", "scroll operations", scroll_operations);
  test::register_test("world.ui.controls", "scroll thumbs shown", scroll_thumbs_shown);
  test::register_test("world.ui.controls", "lists", lists);
  test::register_test("world.ui.controls", "windows", windows);
  test::register_test("world.ui.controls", "windows: parts", window_parts);
  test::register_test("world.ui.controls", "labels", labels);
  test::register_test("world.ui.controls", "labels: drawing", label_drawing);
  test::register_test("world.ui.controls", "labels: interactive spans", label_spans);
}
VORN_TEST_REGISTRAR(register_world_ui_controls_tests);

}}  // namespace VORN_UNIT

}  // namespace vorn::world::ui_test

#undef GLYPHS
