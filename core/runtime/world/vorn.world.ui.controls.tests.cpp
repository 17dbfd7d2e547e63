// Suite "world.ui.controls": the text control fed through vorn::input::feed_* as the window
// layer feeds it, over a stand-in clipboard and text input: placeholder and mask, click
// series, the numeric filter and the maximum length for typing, pasting and composing, long
// compositions, Escape and unfocus, auto indent, the wheel, the cursor margin, and the caps
// and UTF-8 repair of player text.

#include <cstdlib>
#include <string>
#include <vector>

#include "core/runtime/input/vorn.input.h"
#include "core/runtime/strings/vorn.strings.h"
#include "core/runtime/vorn.edit.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/vorn.test.support.h"
#include "core/runtime/world/vorn.world.ui.internal.h"
#include "core/runtime/world/vorn.world.ui.testing.h"

VORN_TEST_SUITE("world.ui.controls");

namespace vorn::world::ui_test {

namespace {

ID32 id(const char* text) { return strings::add(text); }

// The stand-in clipboard and text input.
struct Services {
  std::string clipboard;
  bool has_clipboard = false;
  i32 starts = 0, stops = 0;
  u32 flags = 0;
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
void fake_area(i32, i32, i32, i32) {}
const ui::TextServices kFake = {fake_get, fake_set, fake_start, fake_stop, fake_area};

constexpr i32 kCtrl = 0x4, kEscape = 27, kReturn = 13;

struct Stage {
  UIStage stage;
  test_support::ScopedInput input;
  Services services;
  Canvas canvas;
  ui::UIData* ctx = nullptr;
  Control text = 0;
  explicit Stage(const char* name) {
    g_fake = &services;
    ui::set_text_services(&kFake);
    canvas = make_canvas(name, 0);
    ui::set_camera(canvas.ui, entity::create(canvas.world));
    ctx = &ui::context_of(canvas.ui);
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
  std::vector<ui::UIEvent> pass() {
    ui::commit_now(canvas.ui);
    ui::process_input(*ctx);
    std::vector<ui::UIEvent> fed(ctx->events.items, ctx->events.items + ctx->events.count);
    vn::array::clear(ctx->events);
    input::reset_frame();
    return deliver(fed);
  }
  // Hands events to the control as one batch; answers what it queued.
  std::vector<ui::UIEvent> deliver(const std::vector<ui::UIEvent>& events) {
    vn::Array<ui::UIEvent> batch(vn::scratch_allocator());
    for (const ui::UIEvent& e : events) vn::array::push(batch, e);
    ui::ui_control_text_process(*ctx, data(), batch);
    std::vector<ui::UIEvent> out(ctx->events.items, ctx->events.items + ctx->events.count);
    vn::array::clear(ctx->events);
    return out;
  }
  void focus() {
    ui::focus(text);
    pass();
  }
  std::string get() { return ui::text_get_text(text); }
};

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
void type(const char* t) { input::feed_text(t, 0, 0, input::kTextInput, 0.0, 0); }
void key(i32 k, i32 mods = 0) { input::feed_key_down(k, 0, false, mods, 0.0, 0); }

// --- shown text -----------------------------------------------------------------------------------

void shown_text() {
  Stage s("ui.controls.shown");
  s.set_id("placeholder", "Your name");
  ui::TextShown a = ui::text_shown(*s.ctx, s.data());
  EXPECT("an empty unfocused control shows its placeholder", a.placeholder && a.text == "Your name");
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
    for (Fit f : {Fit{"ab\xE2\x82", 4, 5, 2}, Fit{"\xF0\x9F\x98\x80z", 5, 1, 4}, Fit{"abc", 3, 0, 0}, Fit{"a\xC3", 2, 9, 1}})
      ok = ok && ui::text_fit_length(b, f.bytes, f.n, f.most) == f.want;
    EXPECT("fitting stops before a truncated UTF-8 tail and never splits a character", ok);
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
                                                !ui::read_bool(s.row(), "editing", true));
  s.set_number("max_length", 3);
  input::feed_text("abcd", 0, 0, input::kTextEdit, 0.0, 0);
  s.pass();
  EXPECT("a composition obeys the maximum length", edit::composition_range(s.buffer(), a, z) && z - a == 2);
  key(kEscape);
  std::vector<ui::UIEvent> got = s.pass();
  EXPECT("Escape during a composition cancels it and queues a change",
         s.get() == "\xE6\x97\xA5" && !edit::composition_active(s.buffer()) && count_of(got, "change") == 1 &&
             s.ctx->focused == s.text);
}

// --- Escape, Return, unfocus ----------------------------------------------------------------------

void escape_and_unfocus() {
  {
    Stage s("ui.controls.escape");
    ui::text_set_text(s.text, "start");
    s.focus();
    EXPECT("focusing starts text input", s.services.starts == 1);
    type("xyz");
    s.pass();
    key(kEscape);
    std::vector<ui::UIEvent> got = s.deliver(s.pass());  // with the unfocus event Escape queued
    const ui::EventChange* commit = change_of(got, "commit");
    EXPECT("Escape restores the focused text and commits it", s.get() == "start" && commit && commit->text &&
                                                                  std::string(commit->text) == "start" &&
                                                                  std::string(commit->text_before) == "start");
    EXPECT("and text input stops", s.services.stops >= 1 && s.ctx->focused != s.text);
  }
  {
    Stage s("ui.controls.unfocus");
    s.focus();
    ui::unfocus(s.text);
    s.pass();
    EXPECT("a script's unfocus stops text input", s.services.stops == 1 && s.ctx->pending_text == nullptr);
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
  ui::commit_now(s.canvas.ui);
  ui::process_input(*s.ctx);
  vn::Array<ui::UIEvent> batch(vn::scratch_allocator());
  u32 wheel = 0;
  for (u64 i = 0; i < s.ctx->events.count; ++i) {
    vn::array::push(batch, s.ctx->events.items[i]);
    if (s.ctx->events.items[i].type == id("scroll") && s.ctx->events.items[i].control == s.text) wheel = s.ctx->events.items[i].id;
  }
  vn::array::clear(s.ctx->events);
  input::reset_frame();
  ui::ui_control_text_process(*s.ctx, s.data(), batch);
  glm::vec2 off = ui::read_vec2(s.row(), "offset", glm::vec2(-1.0f));
  EXPECT("a wheel at the last line does not move the text nor reach the enclosing scroll area",
         wheel && ui::event_cancelled(*s.ctx, wheel) && off.y == 0.0f);
}

}  // namespace

void register_world_ui_controls_tests() {
  test::register_test("world.ui.controls", "text: shown text, placeholder and mask", shown_text);
  test::register_test("world.ui.controls", "text: click series", click_series);
  test::register_test("world.ui.controls", "text: filters, limits and player text", filters_and_limits);
  test::register_test("world.ui.controls", "text: compositions", compositions);
  test::register_test("world.ui.controls", "text: Escape, Return and unfocus", escape_and_unfocus);
  test::register_test("world.ui.controls", "text: wheel", wheel_and_margin);
}
VORN_TEST_REGISTRAR(register_world_ui_controls_tests);

}  // namespace vorn::world::ui_test
