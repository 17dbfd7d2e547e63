// Suite "world.ui.draw", cases "types" to "styles": the built-in control types after start-up
// (their block types and init defaults), types defined by scripts after start-up, the check
// and slider event handling, localised placeholders, the text store's refusal of numbers that
// are not the control's own, the configuration listener, style precedence and state words,
// and the bars and check marks as the walk draws them.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/core/vorn.palette.h"
#include "core/runtime/render/vorn.render.text.h"
#include "core/runtime/shapes/vorn.curve.h"
#include "core/runtime/strings/vorn.loc.h"
#include "core/runtime/vorn.config.h"
#include "core/runtime/vorn.runtime.ticks.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/wire/vorn.wire.h"
#include "core/runtime/world/vorn.world.h"
#include "core/runtime/world/ui/vorn.world.ui.internal.h"
#include "core/runtime/world/ui/vorn.world.ui.testing.h"

namespace vorn::world::ui_test {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("world.ui.draw");

namespace {

using ui::field_of;
using ui::read_bool;
using ui::read_number;

ID32 id(const char* text) { return strings::add(text); }

ui::UIEvent pointer_event(ui::UIData& ctx, const char* type, Control c, f32 x) {
  ui::UIEvent e;
  memset(&e, 0, sizeof e);
  e.id = ui::event_make_id(ctx) + (u32)ctx.events.count + 1000u;
  e.type = core::id32(type);
  e.control = c;
  memcpy(e.payload, &x, sizeof x);
  return e;
}

void run_process(ui::UIData& ctx, Control c, std::initializer_list<ui::UIEvent> events) {
  vn::Array<ui::UIEvent> batch(vn::default_allocator(), 8);
  for (const ui::UIEvent& e : events) vn::array::push(batch, e);
  ui::ControlData* d = ui::control_record(c);
  if (d && d->process_fn) d->process_fn(ctx, *d, batch);
}

// The "change"/"commit" events of the queue: (type, change kind, number, boolean).
struct Change {
  ID32 type;
  u8 kind;
  f64 number;
  bool boolean;
};
std::vector<Change> changes(const ui::UIData& ctx) {
  std::vector<Change> out;
  for (const ui::UIEvent& e : ctx.events) {
    if (e.type != core::id32("change") && e.type != core::id32("commit")) continue;
    Change c{e.type, e.payload[0], 0.0, e.payload[32] != 0};
    memcpy(&c.number, e.payload + 8, sizeof c.number);
    out.push_back(c);
  }
  return out;
}

ui::Row row(Control c) { return ui::data_row(*ui::control_record(c)); }

void set_number(Control c, const char* field, f64 v) { ui::write_number(row(c), field, v); }

void builtin_types() {
  UIStage stage;
  Canvas cv = make_canvas("ui.draw.types", 0);
  const ID32 types[] = {ui::kPanelType,  ui::kImageType, ui::kProgressType, ui::kButtonType,
                        ui::kWindowType, ui::kSliderType, ui::kLabelType,    ui::kTextType,
                        ui::kCheckType,  ui::kListType,   ui::kScrollType};
  i32 defined = 0;
  for (ID32 t : types) defined += blocks::has_block(t) ? 1 : 0;
  EXPECT("start-up defines the block types of all eleven control types", defined == 11);

  struct Init {
    const char* name;
    Control (*make)(Entity);
    glm::vec4 bounds;
    bool clip, input;
  };
  const Init inits[] = {
      {"panel", ui::control_create_panel, {0, 0, 64, 64}, true, false},
      {"image", ui::control_create_image, {0, 0, 64, 64}, false, true},
      {"progress", ui::control_create_progress, {0, 0, 128, 8}, false, false},
      {"button", ui::control_create_button, {0, 0, 96, 32}, true, true},
      {"slider", ui::control_create_slider, {0, 0, 128, 10}, false, true},
      {"check", ui::control_create_check, {0, 0, 16, 16}, false, true},
  };
  for (const Init& i : inits) {
    Control c = i.make(cv.ui);
    EXPECT(fmt::format("a new {} gets its init bounds, clipping and input", i.name).c_str(),
           same4(ui::control_get_bounds(c), i.bounds.x, i.bounds.y, i.bounds.z, i.bounds.w) &&
               ui::control_get_clip(c) == i.clip && ui::control_get_allow_input(c) == i.input &&
               row(c).valid);
  }
  Control plain = ui::make_control(cv.ui, 0, 0);
  ui::ControlData* pd = ui::control_record(plain);
  EXPECT("a control of type 0 is a plain control without callbacks or data",
         pd->type == ui::kPlainControlType && !pd->render_fn && !pd->pre_render_fn && !pd->process_fn && !pd->data);
  EXPECT("the slider and the check process their events; the button has no built-in process",
         ui::type_get_process(ui::kSliderType) && ui::type_get_process(ui::kCheckType) &&
             !ui::type_get_process(ui::kButtonType));

  // A render defined after start-up reaches only buttons made afterwards; the second
  // definition replaces the first.
  const ui::RenderFn builtin = ui::type_get_render(ui::kButtonType);
  Control before = ui::control_create_button(cv.ui);
  std::vector<std::string> calls;
  ui::define_type_render(ui::kButtonType, [&](Entity, Control c) { calls.push_back("first " + std::to_string(c)); });
  ui::define_type_render(ui::kButtonType, [&](Entity e, Control c) {
    calls.push_back(e == cv.ui ? "second" : "wrong entity");
    (void)c;
  });
  Control after = ui::control_create_button(cv.ui);
  ui::ControlData* bd = ui::control_record(before);
  ui::ControlData* ad = ui::control_record(after);
  if (ad->render_fn) ad->render_fn(*ui::find(cv.ui), *ad);
  EXPECT("a script render applies to buttons made after it; earlier buttons keep the built-in render",
         builtin != nullptr && bd->render_fn == builtin && ad->render_fn != nullptr && ad->render_fn != builtin);
  EXPECT("... and only the second definition runs, with the UI entity", calls.size() == 1 && calls[0] == "second");

  // A type's prerender and process defined after start-up run with the UI entity, the control
  // and the events.
  const ID32 hooked_type = id("test: ui/hooks.control");
  std::vector<std::string> hooks;
  ui::define_type_prerender(hooked_type, [&](Entity e, Control c) { hooks.push_back(fmt::format("prerender {} {}", e == cv.ui, c)); });
  ui::define_type_process(hooked_type, [&](Entity e, Control c, const vn::Array<ui::UIEvent>& events) {
    hooks.push_back(fmt::format("process {} {} {}", e == cv.ui, c, events.count));
  });
  Control hooked = ui::make_control(cv.ui, hooked_type, 0);
  ui::ControlData* hd = ui::control_record(hooked);
  if (hd->pre_render_fn) hd->pre_render_fn(*ui::find(cv.ui), *hd);
  run_process(*ui::find(cv.ui), hooked, {pointer_event(*ui::find(cv.ui), "press", hooked, 1), pointer_event(*ui::find(cv.ui), "release", hooked, 1)});
  const std::vector<std::string> want_hooks = {fmt::format("prerender true {}", hooked), fmt::format("process true {} 2", hooked)};
  EXPECT("a defined prerender and process run with the UI entity, the control and the events", hooks == want_hooks);

  // A type's child_change that answers true takes the child; false leaves the normal add.
  const ID32 holder = id("test: ui/holder.control");
  bool take = true;
  i32 asked = 0;
  std::vector<std::string> heard;
  ui::define_type_child_change(holder, [&](Entity e, Control to, Control added, bool adding, bool internal) {
    asked += adding ? 1 : 0;
    heard.push_back(fmt::format("{} {} {} {} {}", e == cv.ui, to, added, adding, internal));
    return take;
  });
  Control parent = ui::make_control(cv.ui, holder, 0), child = ui::control_create(cv.ui), inner = ui::control_create(cv.ui);
  ui::control_child_add(parent, child, false);
  bool taken = ui::control_get_parent(child) == 0;
  take = false;
  ui::control_child_add(parent, child, false);
  EXPECT("a child_change answering true completes the add; false lets the normal add run",
         taken && ui::control_get_parent(child) == parent && asked == 2);
  ui::control_child_add(parent, inner, true);
  const std::vector<std::string> want_heard = {fmt::format("true {} {} true false", parent, child),
                                               fmt::format("true {} {} true false", parent, child),
                                               fmt::format("true {} {} true true", parent, inner)};
  EXPECT("a child_change hears the UI entity, the parent, the child, adding and internal, in that order", heard == want_heard);

  // A type defined with empty functions, and a control whose type changed to one without a
  // definition: the trampolines call nothing and a child is added the normal way.
  const ID32 blank = id("test: ui/blank.control");
  ui::define_type_init(blank, {});
  ui::define_type_render(blank, {});
  ui::define_type_prerender(blank, {});
  ui::define_type_process(blank, {});
  ui::define_type_child_change(blank, {});
  Control empty = ui::make_control(cv.ui, blank, 0), moved = ui::make_control(cv.ui, hooked_type, 0), kid = ui::control_create(cv.ui);
  ui::control_child_add(empty, kid, false);
  ui::control_set_type(moved, id("test: ui/undefined.control"));
  hooks.clear();
  for (Control c : {empty, moved}) {
    ui::ControlData& d = *ui::control_record(c);
    if (d.render_fn) d.render_fn(*ui::find(cv.ui), d);
    if (d.pre_render_fn) d.pre_render_fn(*ui::find(cv.ui), d);
    run_process(*ui::find(cv.ui), c, {pointer_event(*ui::find(cv.ui), "press", c, 1)});
  }
  EXPECT("empty definitions and an undefined type call nothing, and the child is added normally",
         hooks.empty() && ui::control_get_parent(kid) == empty && ui::control_record(empty)->render_fn != nullptr);
}

void check_and_slider() {
  UIStage stage;
  Canvas cv = make_canvas("ui.draw.check", 0);
  ui::UIData& ctx = *ui::find(cv.ui);
  Control check = ui::control_create_check(cv.ui);
  vn::array::clear(ctx.events);
  run_process(ctx, check, {pointer_event(ctx, "press", check, 4), pointer_event(ctx, "release", check, 4)});
  std::vector<Change> ch = changes(ctx);
  EXPECT("a check flips on release only, with one boolean change event carrying the new state",
         read_bool(row(check), "state", false) && ch.size() == 1 && ch[0].kind == 3 && ch[0].boolean);
  ui::UIEvent cancelled = pointer_event(ctx, "release", check, 4);
  vn::array::push(ctx.cancelled_events, cancelled.id);
  vn::array::clear(ctx.events);
  run_process(ctx, check, {cancelled, pointer_event(ctx, "release", check + 1, 4)});
  EXPECT("a cancelled release, or one for another control, changes nothing",
         read_bool(row(check), "state", false) && changes(ctx).empty());

  Control slider = ui::control_create_slider(cv.ui);
  ui::control_set_bounds(slider, glm::vec4(100, 0, 128, 10));
  set_number(slider, "max", 10.0);
  set_number(slider, "step", 2.0);
  // Track from x0 + s to x0 + w - 4s over w - 5s: 4.9 of 10 lies at 1 + 0.49 * 123.
  const f32 at49 = 100.0f + 1.0f + 0.49f * 123.0f;
  EXPECT("the point mapping reads the track between its end caps", std::fabs(ui::slider_value_at(slider, at49) - 4.9) < 1e-3);
  vn::array::clear(ctx.events);
  run_process(ctx, slider, {pointer_event(ctx, "press", slider, at49)});
  ch = changes(ctx);
  EXPECT("slider step 2 pressed at 4.9 stores 4 (2.45 rounds to 2) and queues one number change",
         read_number(row(slider), "value", -1) == 4.0 && ch.size() == 1 && ch[0].kind == 2 && ch[0].number == 4.0 &&
             ch[0].type == core::id32("change"));
  vn::array::clear(ctx.events);
  run_process(ctx, slider, {pointer_event(ctx, "move", slider, at49), pointer_event(ctx, "release", slider, at49)});
  EXPECT("a move and release at the same value queue nothing, and release ends the drag",
         changes(ctx).empty() && !read_bool(row(slider), "dragging", true));
  set_number(slider, "step", 0.0);
  vn::array::clear(ctx.events);
  run_process(ctx, slider, {pointer_event(ctx, "press", slider, 10000.0f)});
  EXPECT("a step of 0 stores the clamped value unchanged", read_number(row(slider), "value", -1) == 10.0);

  // Degenerate tracks and ranges never store NaN.
  ui::control_set_bounds(slider, glm::vec4(0, 0, 4, 10));
  f64 narrow = ui::slider_value_at(slider, 2.0f);
  ui::control_set_bounds(slider, glm::vec4(0, 0, 128, 10));
  set_number(slider, "max", 0.0);
  f64 flat = ui::slider_value_at(slider, 60.0f);
  ui::slider_set_value(ctx, *ui::control_record(slider), std::nan(""), core::id32("change"));
  EXPECT("a track no wider than 5 x scale, an empty range and a NaN value store finite values",
         narrow == 0.0 && flat == 0.0 && std::isfinite(read_number(row(slider), "value", std::nan(""))));
  // A point on a track whose value is no number (a range with an infinite end) maps to the
  // range's lower end, as a value that is no number does.
  const f64 inf = std::numeric_limits<f64>::infinity();
  set_number(slider, "min", -inf);
  set_number(slider, "max", 10.0);
  set_number(slider, "value", 5.0);
  vn::array::clear(ctx.events);
  run_process(ctx, slider, {pointer_event(ctx, "press", slider, 60.0f)});
  EXPECT("a press on a slider from -inf to 10 stores -inf", read_number(row(slider), "value", 0.0) == -inf);
  // A point that is no finite number maps to the lower end, past the track's far end too.
  set_number(slider, "min", 2.0);
  for (f32 x : {std::numeric_limits<f32>::infinity(), -std::numeric_limits<f32>::infinity(), std::nanf("")}) {
    const f64 at = ui::slider_value_at(slider, x);
    EXPECT(fmt::format("a point at {} on a slider from 2 to 10 is 2 (got {})", x, at), at == 2.0);
  }
}

// The slider's options and ends: a range not starting at 0, the inverted track, a scale
// other than 1, points past both ends; then a press, drag and release as a player makes them,
// and a check clicked twice.
void slider_options_and_drag() {
  UIStage stage;
  Canvas cv = make_canvas("ui.draw.slider", 0);
  ui::UIData& ctx = *ui::find(cv.ui);
  Control slider = ui::control_create_slider(cv.ui);
  ui::control_set_bounds(slider, glm::vec4(100, 0, 128, 10));
  struct Case {
    f64 lo, hi;
    bool invert;
    f32 scale, f;  // the point at fraction f of the track, from its left or right end cap
    bool from_right;
    f64 want;
  };
  const Case cases[] = {
      {2, 12, false, 1, 0.25f, false, 4.5},
      {2, 12, true, 1, 0.25f, true, 4.5},
      {2, 12, true, 1, 0.25f, false, 2 + 95.25 / 123 * 10},
      {2, 12, false, 1, -5, false, 2},
      {2, 12, false, 1, 5, false, 12},
      {2, 12, true, 1, -5, false, 12},
      {2, 12, true, 1, 5, false, 2},
      {-4, 6, false, 2, 0.5f, false, 1},
      {-4, 6, true, 2, 0.25f, true, -1.5},
      {-4, 6, false, 2, 5, false, 6},
      {-4, 6, true, 2, -5, false, 6},
  };
  for (const Case& c : cases) {
    set_number(slider, "min", c.lo);
    set_number(slider, "max", c.hi);
    ui::write_bool(row(slider), "invert", c.invert);
    ui::control_set_scale(slider, c.scale);
    // The track runs from x0 + s to x0 + w - 4s, over w - 5s.
    const glm::vec4 b = ui::control_get_bounds_abs(slider);
    const f32 s = c.scale, span = b.z - 5 * s;
    const f32 x = c.from_right ? b.x + b.z - s - c.f * span : b.x + s + c.f * span;
    const f64 got = ui::slider_value_at(slider, x);
    EXPECT(fmt::format("min {} max {} invert {} scale {}: {} of the track from the {} maps to {} (got {})", c.lo, c.hi,
                       c.invert, c.scale, c.f, c.from_right ? "right" : "left", c.want, got)
               .c_str(),
           std::fabs(got - c.want) < 1e-3);
  }
  ui::write_bool(row(slider), "invert", false);
  ui::control_set_scale(slider, 1);
  set_number(slider, "min", 0);
  set_number(slider, "max", 10);
  auto at = [](f64 v) { return 100.0f + 1.0f + (f32)(v / 10.0) * 123.0f; };
  vn::array::clear(ctx.events);
  run_process(ctx, slider, {pointer_event(ctx, "press", slider, at(3))});
  std::vector<Change> ch = changes(ctx);
  EXPECT("a press stores the value, captures the pointer, drags, and queues a number change without the flag",
         ch.size() == 1 && ch[0].type == core::id32("change") && ch[0].kind == 2 && !ch[0].boolean && std::fabs(ch[0].number - 3) < 1e-3 &&
             ctx.captured == slider && read_bool(row(slider), "dragging", false));
  vn::array::clear(ctx.events);
  run_process(ctx, slider, {pointer_event(ctx, "move", slider, at(6))});
  ch = changes(ctx);
  EXPECT("a move while dragging queues a change with the new value",
         ch.size() == 1 && ch[0].type == core::id32("change") && std::fabs(ch[0].number - 6) < 1e-3 &&
             std::fabs(read_number(row(slider), "value", -1) - 6) < 1e-3);
  vn::array::clear(ctx.events);
  run_process(ctx, slider, {pointer_event(ctx, "release", slider, at(8))});
  ch = changes(ctx);
  EXPECT("a release at a new value queues a commit, frees the pointer and ends the drag",
         ch.size() == 1 && ch[0].type == core::id32("commit") && std::fabs(ch[0].number - 8) < 1e-3 &&
             ctx.captured == 0 && !read_bool(row(slider), "dragging", true));
  vn::array::clear(ctx.events);
  run_process(ctx, slider, {pointer_event(ctx, "move", slider, at(2))});
  EXPECT("a move after the release changes nothing",
         changes(ctx).empty() && std::fabs(read_number(row(slider), "value", -1) - 8) < 1e-3);
  for (f64 step : {-2.0, (f64)INFINITY}) {
    set_number(slider, "step", step);
    ui::slider_set_value(ctx, *ui::control_record(slider), 4.9, core::id32("change"));
    EXPECT(fmt::format("a step of {} is no step: the value is stored as given", step).c_str(),
           std::fabs(read_number(row(slider), "value", -1) - 4.9) < 1e-9);
  }
  set_number(slider, "step", 0);
  Control holder = ui::control_create(cv.ui);
  ctx.captured = holder;
  vn::array::clear(ctx.events);
  run_process(ctx, slider, {pointer_event(ctx, "enter", slider, at(1)), pointer_event(ctx, "release", slider, at(7))});
  ch = changes(ctx);
  EXPECT("an enter changes nothing; a release commits yet leaves another control's capture alone",
         ch.size() == 1 && ch[0].type == core::id32("commit") && std::fabs(ch[0].number - 7) < 1e-3 && ctx.captured == holder);
  ctx.captured = 0;
  set_number(slider, "step", 0);
  set_number(slider, "min", 5);
  set_number(slider, "max", 1);
  ui::slider_set_value(ctx, *ui::control_record(slider), 3, core::id32("change"));
  EXPECT("a max below the min clamps the value to the min", read_number(row(slider), "value", -1) == 5);

  Control check = ui::control_create_check(cv.ui);
  vn::array::clear(ctx.events);
  run_process(ctx, check, {pointer_event(ctx, "release", check, 4)});
  run_process(ctx, check, {pointer_event(ctx, "release", check, 4)});
  ch = changes(ctx);
  EXPECT("a check released twice turns on, then off, with one change each",
         !read_bool(row(check), "state", true) && ch.size() == 2 && ch[0].boolean && !ch[1].boolean);
}

void texts() {
  UIStage stage;
  Canvas cv = make_canvas("ui.draw.texts", 0);
  const ID32 name = id("Ada");
  const ID32 dollars[] = {id("$1 $& $$")};
  const ID32 missing[] = {name, core::id32("ui.draw.texts.never interned")};
  struct Case {
    const char* text;
    const ID32* args;
    u32 count;
    const char* want;
  };
  const Case cases[] = {
      {"hi {0}, {0}!", &name, 1, "hi Ada, Ada!"},
      {"{0} and {1}", missing, 2, "Ada and MISSING.STRING"},
      {"x{0}y", dollars, 1, "x$1 $& $$y"},
      {"{1}{0}", missing, 2, "MISSING.STRINGAda"},
      {"{10} {1}", missing, 2, "{10} MISSING.STRING"},
      {"{0}{2}", missing, 2, "Ada{2}"},
  };
  for (const Case& c : cases)
    EXPECT(fmt::format("placeholders of \"{}\" fill as \"{}\"", c.text, c.want).c_str(),
           ui::fill_placeholders(c.text, c.args, c.count) == c.want);
  // The cascade: an argument text holding "{1}" is filled by the next index.
  const ID32 cascade[] = {id("<{1}>"), name};
  EXPECT("each replacement works on the result of the one before", ui::fill_placeholders("{0}", cascade, 2) == "<Ada>");

  Control button = ui::control_create_button(cv.ui), label = ui::control_create_label(cv.ui);
  Control window = ui::control_create_window(cv.ui);
  ui::control_set_text(button, "Play");
  ui::control_set_text(label, "Score");
  ui::control_set_text(window, "Options");
  EXPECT("a control's own text reads back", ui::control_get_text(button) == "Play" && ui::control_get_text(label) == "Score" &&
                                                ui::control_get_text(window) == "Options");
  EXPECT("... and is the shown text without a localization key", ui::control_shown_text(button) == "Play");
  ui::control_set_text(button, nullptr);
  blocks::field_set<ID32>(row(button).block, row(button).instance, field_of(row(button), "text"), -1, id("fallback"));
  EXPECT("an empty store reads the row's \"text\" id", ui::control_get_text(button) == "fallback");

  // Numbers written into the store field by scripts or scene data are never used as stores.
  const f64 other = read_number(row(label), ui::kFieldTextStore, 0);
  const f64 forged[] = {12345.0, other, 1.5, -3.0, std::nan("")};
  for (f64 n : forged) {
    set_number(button, ui::kFieldTextStore, n);
    std::string got;
    i32 lines = warnings("refused the text store number", [&] {
      got = ui::control_get_text(button);
      ui::control_set_text(button, "overwrite");
    });
    EXPECT(fmt::format("a forged text store number {} is refused with one line each use", n).c_str(),
           lines == 2 && got == "fallback" && ui::control_get_text(label) == "Score");
  }
  ui::control_destroy_now(label);
  set_number(button, ui::kFieldTextStore, other);
  EXPECT("a stale handle of a destroyed control's store is refused too",
         warnings("refused the text store number", [&] { ui::control_get_text(button); }) == 1);

  // A localised text fills its placeholders from the localization record's arguments.
  const bool own_loc = !loc::initialized();
  if (own_loc) loc::init();
  const ID32 en = strings::add("en");
  if (own_loc) loc::set_primary(en), loc::set_language(en);
  const ID32 space = id("test: ui.draw.texts"), key = id("test: ui.draw.texts.greeting");
  for (ID32 language : {loc::get_primary(), loc::get_language()})
    if (language) loc::add(language, space, key, "{1}, {0}! {2}");
  // The arguments fill as many placeholders as they are, wherever the record keeps them.
  struct Layout {
    const char* block;
    const char* fields;
  };
  const char* key_row = "    { name = \"key\" type = \"id32\" tags = [] }\n";
  const char* space_row = "    { name = \"space\" type = \"id32\" tags = [] }\n";
  const char* args_row = "    { name = \"args\" type = \"[id32]\" tags = [] }\n";
  const std::string last = std::string(key_row) + space_row + args_row, first = std::string(args_row) + key_row + space_row;
  const Layout layouts[] = {{"test: ui.draw.texts.localization", last.c_str()}, {"test: ui.draw.texts.localization.args_first", first.c_str()}};
  for (const Layout& layout : layouts) {
    const blocks::BlockStruct record = object_block(layout.block, layout.fields);
    const ui::Row lr = ui::object_view(record);
    blocks::field_set<ID32>(lr.block, lr.instance, field_of(lr, "key"), -1, key);
    blocks::field_set<ID32>(lr.block, lr.instance, field_of(lr, "space"), -1, space);
    blocks::field_set<blocks::BlockStruct>(row(window).block, row(window).instance, field_of(row(window), "localization"), -1, record);
    const std::string bare = ui::control_shown_text(window);
    const i32 args = field_of(lr, "args");
    blocks::field_array_resize(lr.block, lr.instance, args, 1);
    blocks::field_set<ID32>(lr.block, lr.instance, args, 0, id("Ada"));
    const std::string one = ui::control_shown_text(window);
    EXPECT(fmt::format("{}: with one argument only its placeholder is filled ({})", layout.block, one), one == "{1}, Ada! {2}");
    blocks::field_array_resize(lr.block, lr.instance, args, 2);
    blocks::field_set<ID32>(lr.block, lr.instance, args, 0, id("Ada"));
    blocks::field_set<ID32>(lr.block, lr.instance, args, 1, id("Hello"));
    const std::string shown = ui::control_shown_text(window);
    EXPECT(fmt::format("{}: a localised text without arguments shows as written, with two arguments its first two placeholders filled in order "
                       "and the third kept ({}, {})",
                       layout.block, bare, shown),
           bare == "{1}, {0}! {2}" && shown == "Hello, Ada! {2}");
    blocks::field_set<blocks::BlockStruct>(row(window).block, row(window).instance, field_of(row(window), "localization"), -1, 0);
    blocks::destroy(record);
  }
  if (own_loc) loc::shutdown();
}

const char kConfigBlock[] =
    "block = {\n  fields = [\n"
    "    { name = \"theme\" type = \"string\" tags = [] }\n"
    "    { name = \"palette\" type = \"string\" tags = [] }\n"
    "  ]\n}\n";

// With the configuration up before the UI starts, the start-up registers "vorn.ui" with the
// default theme and palette.
void config_record() {
  const bool own_config = !config::initialized();
  if (own_config) config::init();
  {
    UIStage stage;
    EXPECT("the UI's start-up registers \"vorn.ui\" with the default theme and palette",
           config::has_config("vorn.ui") && std::string(config::get_string("vorn.ui.theme", "")) == "vorn: ui/style/vorn" &&
               std::string(config::get_string("vorn.ui.palette", "")) == "vorn: palette/ui-dark");
  }
  if (own_config) config::shutdown();
}

void config_listener() {
  UIStage stage;
  const bool own_config = !config::initialized();
  if (own_config) config::init();
  // A "vorn.ui" record of the case's own when none is loaded.
  if (!config::has_config("vorn.ui")) {
    const ID32 type = id("test: ui.draw.config.block");
    if (!blocks::has_block(type)) blocks::define(type, kConfigBlock, sizeof(kConfigBlock) - 1);
    blocks::BlockStruct b = blocks::create(type);
    config::register_config("vorn.ui", b, blocks::add(b));
  }
  Canvas a = make_canvas("ui.draw.config.a", 0);
  Canvas b = make_canvas("ui.draw.config.b", 0);
  ui::set_theme(b.ui, id("test: ui/style/own"));
  const std::string kept = config::get_string("vorn.ui.theme", "vorn: ui/style/vorn");
  ui::set_theme(a.ui, ui::registry()->default_theme);
  config::set_string("vorn.ui.theme", "test: ui/style/next");
  u32 other = ui::apply_config_change(core::id32("vorn.project"));
  u32 moved = ui::apply_config_change(core::id32("vorn.ui"));
  EXPECT("a change of another record leaves the themes", other == 0 && ui::get_theme(b.ui) == core::id32("test: ui/style/own"));
  EXPECT("a change of \"vorn.ui\" moves only the contexts on the old default theme",
         moved == 1 && ui::get_theme(a.ui) == core::id32("test: ui/style/next") &&
             ui::get_theme(b.ui) == core::id32("test: ui/style/own") &&
             ui::registry()->default_theme == core::id32("test: ui/style/next"));
  EXPECT("the same values again change nothing", ui::apply_config_change(core::id32("vorn.ui")) == 0);
  // An empty theme names none: the default and the contexts on it hold no theme.
  config::set_string("vorn.ui.theme", "");
  const u32 cleared = ui::apply_config_change(core::id32("vorn.ui"));
  EXPECT("an empty \"vorn.ui\" theme leaves the default and the contexts on it with no theme",
         cleared == 1 && ui::registry()->default_theme == 0 && ui::get_theme(a.ui) == 0 &&
             ui::get_theme(b.ui) == core::id32("test: ui/style/own"));
  // The same change as a running project gets it: on the config wire, in its dispatch.
  auto deliver = [] {
    frame::flush_tick_queue();
    wire::dispatch();
  };
  if (!wire::running()) {
    VORN_SKIP("world.ui.draw", "a change of \"vorn.ui\" on the config wire", "the wire bus is not running");
  } else {
    config::set_string("vorn.ui.theme", "test: ui/style/wired");
    deliver();
    EXPECT("a change of \"vorn.ui\" on the config wire moves the default theme and the contexts on it",
           ui::registry()->default_theme == core::id32("test: ui/style/wired") &&
               ui::get_theme(a.ui) == core::id32("test: ui/style/wired") &&
               ui::get_theme(b.ui) == core::id32("test: ui/style/own"));
    // With a second universe current (this one set aside beside it), the change reaches the
    // contexts of both.
    bool beside_moved = false;
    {
      test_support::ScopedUniverse beside;
      Canvas c = make_canvas("ui.draw.config.beside", 0);
      config::set_string("vorn.ui.theme", "test: ui/style/beside");
      deliver();
      beside_moved = ui::get_theme(c.ui) == core::id32("test: ui/style/beside");
      destroy(c.world);
      process_pending_destroys();
    }
    EXPECT("a change of \"vorn.ui\" delivered in another universe moves this one's default theme and contexts too",
           beside_moved && ui::registry()->default_theme == core::id32("test: ui/style/beside") &&
               ui::get_theme(a.ui) == core::id32("test: ui/style/beside") &&
               ui::get_theme(b.ui) == core::id32("test: ui/style/own"));
  }
  config::set_string("vorn.ui.theme", kept.c_str());
  deliver();
  ui::apply_config_change(core::id32("vorn.ui"));
  if (own_config) config::shutdown();
}

}  // namespace

void register_world_ui_types_tests() {
  vorn::test::register_test("world.ui.draw", "types", builtin_types);
  vorn::test::register_test("world.ui.draw", "check and slider", check_and_slider);
  vorn::test::register_test("world.ui.draw", "slider options and drag", slider_options_and_drag);
  vorn::test::register_test("world.ui.draw", "texts", texts);
  vorn::test::register_test("world.ui.draw", "config", config_listener);
  vorn::test::register_test("world.ui.draw", "config record", config_record);
}
VORN_TEST_REGISTRAR(register_world_ui_types_tests);

}}  // namespace VORN_UNIT

}  // namespace vorn::world::ui_test

// --- styles ---------------------------------------------------------------------------------

namespace vorn::world::ui_test {

namespace { namespace VORN_UNIT {

namespace {

const char kStateRecord[] =
    "block = {\n  fields = [\n"
    "    { name = \"used\" type = \"boolean\" default = true tags = [] }\n"
    "    { name = \"color\" type = \"float4\" default = [0, 0, 0, 1] tags = [] }\n"
    "    { name = \"color_id\" type = \"id32\" tags = [] }\n"
    "    { name = \"color_opacity\" type = \"number\" default = 1 tags = [] }\n"
    "    { name = \"border\" type = \"number\" default = 1 tags = [] }\n"
    "  ]\n}\n";
const char kStyleRecord[] =
    "block = {\n  fields = [\n"
    "    { name = \"states\" type = \"boolean\" default = true tags = [] }\n"
    "    { name = \"radius\" type = \"float4\" default = [0, 0, 0, 0] tags = [] }\n"
    "    { name = \"normal\" type = \"object\" tags = [] }\n"
    "    { name = \"hover\" type = \"object\" tags = [] }\n"
    "    { name = \"press\" type = \"object\" tags = [] }\n"
    "    { name = \"disabled\" type = \"object\" tags = [] }\n"
    "  ]\n}\n";

struct Record {
  blocks::BlockStruct block = 0;
  ui::Row row;
};

const char kBarStyleRecord[] =
    "block = {\n  fields = [\n"
    "    { name = \"base_scale\" type = \"float2\" default = [0.5, 0.6] tags = [] }\n"
    "    { name = \"fill_scale\" type = \"float2\" default = [0.9, 0.5] tags = [] }\n"
    "  ]\n}\n";

Record make_record(ID32 type) {
  Record r;
  r.block = blocks::create(type);
  blocks::add(r.block);
  r.row = ui::object_view(r.block);
  return r;
}

void styles() {
  UIStage stage;
  const bool own_palette = !palette::initialized();
  if (own_palette) palette::init();
  const ID32 state_type = strings::add("test: ui.draw.state.block"), style_type = strings::add("test: ui.draw.style.block");
  if (!blocks::has_block(state_type)) blocks::define(state_type, kStateRecord, sizeof(kStateRecord) - 1);
  if (!blocks::has_block(style_type)) blocks::define(style_type, kStyleRecord, sizeof(kStyleRecord) - 1);
  const ID32 pal_a = strings::add("test: palette/ui.draw.a"), pal_b = strings::add("test: palette/ui.draw.b");
  const char a[] = "colors = [\n  { name = \"accent\" color = [1 0 0 1] }\n  { name = \"face\" color = [0 1 0 1] }\n]\n";
  const char b[] = "colors = [\n  { name = \"accent\" color = [0 0 1 1] }\n  { name = \"face\" color = [0 1 1 1] }\n]\n";
  palette::load_vn(pal_a, a, strlen(a));
  palette::load_vn(pal_b, b, strlen(b));
  Canvas cv = make_canvas("ui.draw.styles", 0);
  ui::UIData& ctx = *ui::find(cv.ui);
  Control parent = ui::control_create(cv.ui), c = ui::control_create(cv.ui);
  ui::control_child_add(parent, c, false);
  ui::control_set_palette(parent, pal_a);
  ui::set_ui_palette(cv.ui, pal_b);
  ui::ControlData& d = *ui::control_record(c);
  EXPECT("a control without a palette takes its nearest ancestor's before the context's",
         ui::control_palette(ctx, d) == pal_a);
  ui::control_set_palette(parent, 0);
  EXPECT("... then the context's", ui::control_palette(ctx, d) == pal_b);

  Record style = make_record(state_type), over = make_record(state_type);
  auto set4 = [](Record& r, const char* f, glm::vec4 v) { blocks::field_set<glm::vec4>(r.block, r.row.instance, field_of(r.row, f), -1, v); };
  auto setid = [](Record& r, const char* f, ID32 v) { blocks::field_set<ID32>(r.block, r.row.instance, field_of(r.row, f), -1, v); };
  const ID32 accent = strings::add("accent"), face = strings::add("face"), none = strings::add("none");
  setid(style, "color_id", accent);
  set4(style, "color", glm::vec4(0.5f));
  glm::vec4 fallback(0.25f);
  EXPECT("the style's colour id reads the palette", ui::style_color(ctx, d, ui::Row{}, style.row, "color", fallback, none) == glm::vec4(0, 0, 1, 1));
  EXPECT("the caller's fallback id beats the style's id",
         ui::style_color(ctx, d, ui::Row{}, style.row, "color", fallback, face) == glm::vec4(0, 1, 1, 1));
  setid(over, "color_id", accent);
  ui::control_set_palette(c, pal_a);
  EXPECT("an override colour id beats the fallback id, in the control's own palette",
         ui::style_color(ctx, d, over.row, style.row, "color", fallback, face) == glm::vec4(1, 0, 0, 1));
  set4(over, "color", glm::vec4(0.1f, 0.2f, 0.3f, 1.0f));
  blocks::field_set<f64>(over.block, over.row.instance, field_of(over.row, "color_opacity"), -1, 0.5);
  EXPECT("a set override colour beats every palette id; opacity 0.5 halves the alpha only",
         ui::style_color(ctx, d, over.row, style.row, "color", fallback, face) == glm::vec4(0.1f, 0.2f, 0.3f, 0.5f));
  blocks::field_set<f64>(over.block, over.row.instance, field_of(over.row, "color_opacity"), -1, std::nan(""));
  EXPECT("a NaN opacity reads 0", ui::style_color(ctx, d, over.row, style.row, "color", fallback, face).a == 0.0f);

  // State selection: disabled is unusable, so a pressed and hovered control draws "press".
  Record sr = make_record(style_type), dis = make_record(state_type);
  blocks::field_set<bool>(dis.block, dis.row.instance, field_of(dis.row, "used"), -1, false);
  blocks::field_set<blocks::BlockStruct>(sr.block, sr.row.instance, field_of(sr.row, "disabled"), -1, dis.block);
  d.disabled = true;
  d.input_pressed = true;
  d.input_inside = true;
  EXPECT("\"press\" is chosen when \"disabled\" is unusable", ui::style_state(d, ui::Row{}, sr.row) == core::id32("press"));
  d.input_pressed = false;
  EXPECT("a hover record neither view has still selects \"hover\"", ui::style_state(d, ui::Row{}, sr.row) == core::id32("hover"));
  // The override's word on a state comes first: its "states" off, or a state it marks unused.
  Record ov = make_record(style_type), no_press = make_record(state_type), used_press = make_record(state_type);
  blocks::field_set<bool>(no_press.block, no_press.row.instance, field_of(no_press.row, "used"), -1, false);
  blocks::field_set<blocks::BlockStruct>(ov.block, ov.row.instance, field_of(ov.row, "press"), -1, no_press.block);
  d.input_pressed = true;
  EXPECT("a press the override marks unused falls to \"hover\"", ui::style_state(d, ov.row, sr.row) == core::id32("hover"));
  d.input_inside = false;
  EXPECT("... and to \"normal\" when the pointer is not inside", ui::style_state(d, ov.row, sr.row) == core::id32("normal"));
  d.input_inside = true;
  Record style_press = make_record(style_type);
  blocks::field_set<bool>(used_press.block, used_press.row.instance, field_of(used_press.row, "used"), -1, false);
  blocks::field_set<blocks::BlockStruct>(style_press.block, style_press.row.instance, field_of(style_press.row, "press"), -1,
                                         used_press.block);
  d.disabled = false;
  EXPECT("a press the style marks unused falls to \"hover\" too", ui::style_state(d, ui::Row{}, style_press.row) == core::id32("hover"));
  blocks::field_set<bool>(ov.block, ov.row.instance, field_of(ov.row, "states"), -1, false);
  EXPECT("the override's states switched off select \"normal\"", ui::style_state(d, ov.row, style_press.row) == core::id32("normal"));
  // The text colour state: disabled, then the placeholder, then hover, each when usable.
  struct TextState {
    bool disabled, placeholder, inside;
    const ui::Row* over;
    i32 want;
  };
  const ui::Row none_row{};
  for (TextState t : {TextState{true, true, true, &none_row, render::kColorDisabled}, TextState{true, true, true, &ov.row, render::kColorPlaceholder},
                      TextState{false, false, true, &none_row, render::kColorHover}, TextState{false, false, true, &ov.row, -1},
                      TextState{false, false, false, &none_row, -1}}) {
    d.disabled = t.disabled, d.input_inside = t.inside;
    EXPECT(fmt::format("the text state disabled {} placeholder {} inside {} (override {}) is {}", t.disabled, t.placeholder,
                       t.inside, t.over->valid, t.want).c_str(),
           ui::control_text_state(d, *t.over, style_press.row, t.placeholder) == t.want);
  }
  d.input_pressed = false;
  blocks::field_set<bool>(sr.block, sr.row.instance, field_of(sr.row, "states"), -1, false);
  EXPECT("states switched off select \"normal\"", ui::style_state(d, ui::Row{}, sr.row) == core::id32("normal"));
  d.disabled = d.input_inside = false;

  // A colour whose field name is too long for the stack names still reads its opacity.
  const std::string long_name(60, 'c');
  const std::string long_record = "block = {\n  fields = [\n    { name = \"" + long_name + "\" type = \"float4\" default = [1, 1, 1, 1] tags = [] }\n"
                                  "    { name = \"" + long_name + "_opacity\" type = \"number\" default = 0.25 tags = [] }\n  ]\n}\n";
  const ID32 long_type = strings::add("test: ui.draw.long.block");
  if (!blocks::has_block(long_type)) blocks::define(long_type, long_record.data(), long_record.size());
  Record lr = make_record(long_type);
  EXPECT("a long colour name reads its colour and its opacity",
         ui::style_color(ctx, d, ui::Row{}, lr.row, long_name.c_str(), glm::vec4(0), none) == glm::vec4(1, 1, 1, 0.25f));

  EXPECT("radii clamp to half the shorter side; NaN reads 0",
         ui::clamp_radii(glm::vec4(4, 100, std::nan(""), -1), 40, 20) == glm::vec4(4, 10, 0, -1));
  for (i32 corner = 0; corner < 4; ++corner) {
    glm::vec4 big(3), want(3);
    big[corner] = 100, want[corner] = 10;
    EXPECT("corner " + std::to_string(corner) + " alone at 100 clamps to 10 on 40 x 20 and on 20 x 40",
           ui::clamp_radii(big, 40, 20) == want && ui::clamp_radii(big, 20, 40) == want);
  }
  EXPECT("a repeating gradient at phase 3.5 uses 1.5; clamped it keeps 3.5; NaN reads 0",
         ui::gradient_phase(1.0, 3.0, 0.5, false) == 1.5f && ui::gradient_phase(1.0, 3.0, 0.5, true) == 3.5f &&
             ui::gradient_phase(std::nan(""), 1.0, 0.0, false) == 0.0f);
  struct Frac {
    f64 v, lo, hi;
    f32 want;
  };
  for (Frac f : {Frac{5, 0, 10, 0.5f}, Frac{-1, 0, 10, 0}, Frac{11, 0, 10, 1}, Frac{3, 2, 2, 0}, Frac{3, 4, 2, 0},
                 Frac{std::nan(""), 0, 1, 0}})
    EXPECT(fmt::format("the bar fraction of {} in [{}, {}] is {}", f.v, f.lo, f.hi, f.want).c_str(),
           ui::bar_fraction(f.v, f.lo, f.hi) == f.want);

  // Progress 0.01 on a wide bar: the fill is as wide as it is tall.
  Control bar = ui::control_create_progress(cv.ui);
  ui::control_set_bounds(bar, glm::vec4(0, 0, 400, 10));
  ui::ControlData& bd = *ui::control_record(bar);
  bd.render_bounds = bd.bounds_abs;
  ui::write_number(ui::data_row(bd), "progress", 0.01);
  ui::BarBoxes boxes = ui::bar_boxes(bd, ui::Row{}, false);
  EXPECT("progress 0.01 on a 400-wide bar fills exactly as wide as the fill is tall",
         boxes.has_fill && same1(boxes.fill.z, boxes.fill.w) && same1(boxes.fill.w, 8.0f));
  ui::write_number(ui::data_row(bd), "progress", 0.0);
  EXPECT("progress 0 draws only the base", !ui::bar_boxes(bd, ui::Row{}, false).has_fill);

  // A style that scales the base and the fill on both axes, on a bar away from the origin: the
  // base is centred in the bar, the fill in the base's height, from the start or, inverted, the end.
  const ID32 bar_style_type = strings::add("test: ui.draw.bar.style");
  if (!blocks::has_block(bar_style_type)) blocks::define(bar_style_type, kBarStyleRecord, sizeof(kBarStyleRecord) - 1);
  Record bar_style = make_record(bar_style_type);
  Control slider = ui::control_create_slider(cv.ui);
  ui::ControlData& sd = *ui::control_record(slider);
  struct Bar {
    const char* name;
    ui::ControlData* d;
    bool slider, invert;
    glm::vec4 base, fill;
  };
  const Bar bars[] = {{"a progress bar at half", &bd, false, false, {120, 32, 200, 6}, {130, 33.5f, 90, 3}},
                      {"a slider at half", &sd, true, false, {120, 32, 200, 6}, {130, 33.5f, 90, 3}},
                      {"an inverted slider at half", &sd, true, true, {120, 32, 200, 6}, {220, 33.5f, 90, 3}}};
  for (const Bar& b : bars) {
    b.d->render_bounds = glm::vec4(20, 30, 400, 10);
    const ui::Row r = ui::data_row(*b.d);
    ui::write_number(r, b.slider ? "value" : "progress", b.slider ? 5.0 : 0.5);
    if (b.slider) {
      ui::write_number(r, "min", 0.0);
      ui::write_number(r, "max", 10.0);
      ui::write_bool(r, "invert", b.invert);
    }
    const ui::BarBoxes got = ui::bar_boxes(*b.d, bar_style.row, b.slider);
    EXPECT(fmt::format("{} with its base scaled (0.5, 0.6) and its fill (0.9, 0.5): base ({}, {}, {}, {}), fill ({}, {}, {}, {})",
                       b.name, got.base.x, got.base.y, got.base.z, got.base.w, got.fill.x, got.fill.y, got.fill.z, got.fill.w)
               .c_str(),
           got.has_fill && same4(got.base, b.base.x, b.base.y, b.base.z, b.base.w) &&
               same4(got.fill, b.fill.x, b.fill.y, b.fill.z, b.fill.w));
  }
  if (own_palette) palette::shutdown();
}

const char kKindedRecord[] =
    "block = {\n  fields = [\n"
    "    { name = \"type\" type = \"id32\" tags = [] }\n"
    "    { name = \"color\" type = \"float4\" default = [0, 0, 0, 1] tags = [] }\n"
    "  ]\n}\n";
const char kThemeAsset[] =
    "block = {\n  fields = [\n"
    "    { name = \"styles\" type = \"[object]\" count = 0 default = [] tags = [] }\n"
    "    { name = \"palette\" type = \"asset\" tags = [] }\n"
    "  ]\n}\n";
const char kThemeEntry[] =
    "block = {\n  fields = [\n"
    "    { name = \"control\" type = \"id32\" tags = [] }\n"
    "    { name = \"style\" type = \"id32\" tags = [] }\n"
    "  ]\n}\n";
const char kStyleAsset[] =
    "block = {\n  fields = [\n"
    "    { name = \"settings\" type = \"object\" tags = [] }\n"
    "  ]\n}\n";

blocks::BlockStruct define_and_create(const char* name, const char* text, u64 length) {
  const ID32 type = strings::add(name);
  if (!blocks::has_block(type)) blocks::define(type, text, length);
  return blocks::create(type);
}

// A theme asset binding panels to a style asset, and a control's own loaded style before it.
void theme_lookup() {
  UIStage stage;
  assets::testing::ScopedRegistry registry;
  const ID32 state_type = strings::add("test: ui.draw.state.block");
  if (!blocks::has_block(state_type)) blocks::define(state_type, kStateRecord, sizeof(kStateRecord) - 1);
  const ID32 theme_id = strings::add("test: ui/style/theme"), panel_style = strings::add("test: ui/style/panel"),
             own_style = strings::add("test: ui/style/own");
  blocks::BlockStruct themes = define_and_create("test: ui.draw.theme.asset", kThemeAsset, sizeof(kThemeAsset) - 1);
  blocks::BlockStruct styles = define_and_create("test: ui.draw.style.asset", kStyleAsset, sizeof(kStyleAsset) - 1);
  blocks::BlockInstance trow = blocks::add(themes, theme_id);
  const i32 sf = blocks::get_field_index(themes, core::id32("styles"));
  blocks::field_array_add(themes, trow, sf);
  blocks::BlockStruct entry = define_and_create("test: ui.draw.theme.entry", kThemeEntry, sizeof(kThemeEntry) - 1);
  blocks::BlockInstance erow = blocks::add(entry);
  blocks::field_set<ID32>(entry, erow, blocks::get_field_index(entry, core::id32("control")), -1, ui::kPanelType);
  blocks::field_set<ID32>(entry, erow, blocks::get_field_index(entry, core::id32("style")), -1, panel_style);
  blocks::field_set<blocks::BlockStruct>(themes, trow, sf, 0, entry);
  const i32 settings = blocks::get_field_index(styles, core::id32("settings"));
  const ID32 kinded_type = strings::add("test: ui.draw.kinded.block");
  if (!blocks::has_block(kinded_type)) blocks::define(kinded_type, kKindedRecord, sizeof(kKindedRecord) - 1);
  auto add_style = [&](ID32 id, glm::vec4 colour, const char* kind) {
    blocks::BlockInstance row = blocks::add(styles, id);
    Record rec = make_record(kinded_type);
    blocks::field_set<glm::vec4>(rec.block, rec.row.instance, field_of(rec.row, "color"), -1, colour);
    if (kind) blocks::field_set<ID32>(rec.block, rec.row.instance, field_of(rec.row, "type"), -1, strings::add(kind));
    blocks::field_set<blocks::BlockStruct>(styles, row, settings, -1, rec.block);
  };
  const ID32 label_style = strings::add("test: ui/style/label"), plain_style = strings::add("test: ui/style/plain");
  add_style(panel_style, glm::vec4(0.25f, 0.5f, 0.75f, 1.0f), "panel");
  add_style(own_style, glm::vec4(1.0f, 0.0f, 0.0f, 1.0f), "panel");
  add_style(label_style, glm::vec4(0.0f, 1.0f, 0.0f, 1.0f), "label");
  add_style(plain_style, glm::vec4(0.0f, 0.0f, 1.0f, 1.0f), nullptr);
  assets::register_asset_block(ui::kThemeAssetType, themes, false);
  assets::register_asset_block(ui::kStyleAssetType, styles, false);

  Canvas cv = make_canvas("ui.draw.theme", 0);
  ui::set_theme(cv.ui, theme_id);
  ui::UIData& ctx = *ui::find(cv.ui);
  Control panel = ui::control_create_panel(cv.ui), check = ui::control_create_check(cv.ui);
  ui::ControlData& pd = *ui::control_record(panel);
  EXPECT("a panel takes its theme's style for its type; a type the theme lacks has none",
         ui::control_style(ctx, pd) == panel_style && ui::control_style(ctx, *ui::control_record(check)) == 0);
  glm::vec4 fill = ui::style_color(ctx, pd, ui::Row{}, ui::style_view(ctx, pd), "color", glm::vec4(0), core::id32("none"));
  EXPECT("... and reads the colour of that style's settings", fill == glm::vec4(0.25f, 0.5f, 0.75f, 1.0f));
  ui::set_style_id(panel, own_style);
  EXPECT("an own style that is not loaded is skipped for the theme's", ui::control_style(ctx, pd) == panel_style);
  assets::set_handle(ui::kStyleAssetType, own_style, 1);
  EXPECT("a loaded own style wins", ui::control_style(ctx, pd) == own_style);
  i32 lines = logged(spdlog::level::info, "is a `label` but control", [&] { ui::set_style_id(panel, label_style); });
  EXPECT("a label style on a panel whose theme style is a panel style is refused with one line",
         lines == 1 && ui::get_style_id(panel) == 0);
  ui::set_style_id(panel, plain_style);
  EXPECT("a style without a kind is accepted", ui::get_style_id(panel) == plain_style);
  const ID32 theme_palette = strings::add("test: palette/ui.draw.theme");
  const ID32 configured = ui::control_palette(ctx, pd);
  blocks::field_set<blocks::BlockAsset>(themes, trow, blocks::get_field_index(themes, core::id32("palette")), -1,
                                        blocks::BlockAsset{theme_palette, 0, 0});
  EXPECT("a theme's own palette comes before the configured one",
         configured != theme_palette && ui::control_palette(ctx, pd) == theme_palette);
  ui::set_ui_palette(cv.ui, configured);
  EXPECT("... and after the context's", ui::control_palette(ctx, pd) == configured);
  ui::set_ui_palette(cv.ui, 0);
  ui::set_theme(cv.ui, strings::add("test: ui/style/missing"));
  ui::set_style_id(panel, 0);
  EXPECT("a missing theme gives no style and invalid views",
         ui::control_style(ctx, pd) == 0 && !ui::style_view(ctx, pd).valid);
  blocks::destroy(themes);
  blocks::destroy(styles);
}

// The engine's style rows read onto the engine's style row type: kinds, nested text records,
// defaults, and the gradient parameters of a gradient box.
void style_assets() {
  UIStage stage;
  StyleRows rows;
  const bool read = rows.add_file("vorn: ui/style/vorn.button", "vorn.button.ui_style.vn") &&
                    rows.add_file("vorn: ui/style/vorn.label", "vorn.label.ui_style.vn") &&
                    rows.add_file("vorn: ui/style/vorn.text", "vorn.text.ui_style.vn") &&
                    rows.add_file("vorn: ui/style/vorn.window", "vorn.window.ui_style.vn");
  EXPECT("the engine's styles read onto the style row type", read);
  if (!read) return;
  EXPECT("each style's settings name its kind",
         ui::style_kind(id("vorn: ui/style/vorn.button")) == id("button") && ui::style_kind(id("vorn: ui/style/vorn.label")) == id("label") &&
             ui::style_kind(id("vorn: ui/style/vorn.text")) == id("text") && ui::style_kind(id("vorn: ui/style/vorn.window")) == id("window"));
  const ui::Row label = rows.settings("vorn: ui/style/vorn.label"), text = rows.settings("vorn: ui/style/vorn.text");
  const ui::Row label_text = ui::text_record(label), text_text = ui::text_record(text);
  EXPECT("a label's text record is its \"text\"; a text input's is the nested \"text\" it sets",
         label_text.valid && ui::read_id(ui::sub_view(label_text, "colors"), "normal_id", 0) == id("text2") && text_text.valid &&
             ui::read_id(ui::sub_view(text_text, "colors"), "placeholder_id", 0) == id("text0"));
  Canvas cv = make_canvas("ui.draw.style_assets", 0);
  ui::UIData& ctx = *ui::find(cv.ui);
  Control c = ui::control_create(cv.ui);
  ui::ControlData& d = *ui::control_record(c);
  EXPECT("an unauthored box reads the readers' defaults",
         ui::style_box_fill(ctx, d, ui::sub_view(label, "base"), ui::Row{}, id("none")) == glm::vec4(0.125f, 0.125f, 0.133f, 1.0f) &&
             ui::style_float4(ui::Row{}, label, "smoothness", glm::vec4(0)) == glm::vec4(6.0f) &&
             ui::style_float2(ui::Row{}, label, "shadow_offset", glm::vec2(0)) == glm::vec2(0, 6) &&
             ui::style_float2(ui::Row{}, label, "fill_scale", glm::vec2(0)) == glm::vec2(1, 0.8f));

  // A gradient box over a gradient curve.
  const bool own_curves = !curve::initialized();
  if (own_curves) curve::init();
  curve::Curve ramp = curve::create(), keys = curve::create();
  curve::set_mode(ramp, curve::CurveMode::gradient);
  assets::set_handle(curve::kCurveAssetType, id("test: curve/ramp"), ramp.id);
  assets::set_handle(curve::kCurveAssetType, id("test: curve/keys"), keys.id);
  EXPECT("the gradient box reads", rows.add("test: ui/style/gradient",
                                            "settings = { gradient = { enabled = true curve = \"test: curve/ramp\" angle = 90 "
                                            "center = [0.25, 0.75] scale = 2 speed = 3 offset = 0.5 deband = 1 } }"));
  const ui::Row style = rows.settings("test: ui/style/gradient"), g = ui::sub_view(style, "gradient");
  world::set_time(cv.world, 1.0);
  ui::UIGradient out;
  const bool has = ui::style_gradient(ctx, style, glm::vec4(0, 0, 1, 1), out);
  EXPECT("a gradient box gives its curve's row, centre, angle, scale and deband",
         has && out.curve_row == curve::get_gradient_row(ramp) && out.curve_row >= 0 && out.center == glm::vec2(0.25f, 0.75f) &&
             same1(out.angle, 1.5707963f) && out.scale == 2.0f && out.deband == 1.0f && out.rect == glm::vec4(0, 0, 1, 1));
  EXPECT("its phase is the world time x speed + offset, mirrored into [0, 2): 3.5 reads 1.5", has && out.wrap == 2 && out.phase == 1.5f);
  auto set_id = [&](const char* f, const char* v) { blocks::field_set<ID32>(g.block, g.instance, field_of(g, f), -1, id(v)); };
  struct Code {
    const char* field;
    const char* value;
    i32 want;
  };
  const Code codes[] = {{"shape", "linear", 0},   {"shape", "radial", 1},   {"shape", "angular", 2}, {"shape", "reflected", 3},
                        {"shape", "diamond", 4},  {"shape", "spiral", 0},   {"repeat", "clamp", 0},  {"repeat", "repeat", 1},
                        {"repeat", "mirror", 2},  {"repeat", "bounce", 2}};
  for (const Code& k : codes) {
    set_id(k.field, k.value);
    ui::UIGradient o;
    ui::style_gradient(ctx, style, glm::vec4(0, 0, 1, 1), o);
    EXPECT(fmt::format("{} \"{}\" gives code {}", k.field, k.value, k.want).c_str(),
           (k.field[0] == 's' ? o.shape : o.wrap) == k.want);
  }
  set_id("repeat", "clamp");
  ui::style_gradient(ctx, style, glm::vec4(0, 0, 1, 1), out);
  EXPECT("a clamped gradient keeps phase 3.5", out.phase == 3.5f);
  ui::set_color_space(cv.ui, id("srgb"));
  ui::style_gradient(ctx, style, glm::vec4(0, 0, 1, 1), out);
  const i32 srgb = out.srgb;
  ui::set_color_space(cv.ui, id("linear"));
  ui::style_gradient(ctx, style, glm::vec4(0, 0, 1, 1), out);
  EXPECT("an srgb context sets the colour-space flag", srgb == 1 && out.srgb == 0);
  // A context that inherits takes its world's colour space.
  for (const ID32 inherit : {ID32(0), world::kColorInherit})
    for (const char* space : {"srgb", "linear"}) {
      ui::set_color_space(cv.ui, inherit);
      world::set_color_space(cv.world, id(space));
      ui::UIGradient o;
      ui::style_gradient(ctx, style, glm::vec4(0, 0, 1, 1), o);
      EXPECT(fmt::format("a context with colour space {} in a {} world has the flag {}", inherit ? "inherit" : "0", space,
                         space[0] == 's').c_str(),
             o.srgb == (space[0] == 's' ? 1 : 0));
    }
  blocks::field_set<blocks::BlockAsset>(g.block, g.instance, field_of(g, "curve"), -1, blocks::BlockAsset{id("test: curve/keys"), 0, 0});
  EXPECT("a curve that is not a gradient gives none", !ui::style_gradient(ctx, style, glm::vec4(0, 0, 1, 1), out));
  blocks::field_set<blocks::BlockAsset>(g.block, g.instance, field_of(g, "curve"), -1, blocks::BlockAsset{id("test: curve/ramp"), 0, 0});
  blocks::field_set<bool>(g.block, g.instance, field_of(g, "enabled"), -1, false);
  EXPECT("a gradient that is not enabled gives none", !ui::style_gradient(ctx, style, glm::vec4(0, 0, 1, 1), out));
  EXPECT("a style without a gradient record gives none", !ui::style_gradient(ctx, ui::Row{}, glm::vec4(0, 0, 1, 1), out));
  curve::destroy(ramp);
  curve::destroy(keys);
  if (own_curves) curve::shutdown();
}

// A piece of a linear gradient laid over a reference rectangle continues it: at each corner of
// the turned piece, the piece's own gradient has the reference gradient's value there.
void gradient_pieces() {
  ui::UIGradient ref;
  ref.curve_row = 0;
  ref.angle = 0.5f;
  ref.center = glm::vec2(0.3f, 0.6f);
  ref.scale = 0.8f;
  const glm::vec4 reference(100, 50, 400, 200);
  struct Piece {
    glm::vec4 rect;
    f32 degrees;
  };
  for (const Piece& piece : {Piece{{180, 90, 60, 40}, 0.0f}, Piece{{180, 90, 60, 40}, 25.0f}, Piece{{420, 200, 30, 90}, -140.0f}}) {
    ui::UIGradient g = ref;
    const bool ok = ui::linear_piece(g, piece.rect, piece.degrees, reference);
    const bool same = ok && continues(g, ref, piece.rect, piece.degrees, reference);
    EXPECT(fmt::format("a piece turned {} degrees continues the reference gradient", piece.degrees).c_str(), same);
  }
  ui::UIGradient flat = ref;
  flat.scale = 1e12f;
  EXPECT("a piece whose recast direction degenerates is refused", !ui::linear_piece(flat, {0, 0, 1, 1}, 0.0f, reference));
}

// An override record: a colour for the normal and the hover state.
const char kOverrideRecord[] =
    "block = {\n  types = [ { name = \"State\" fields = [ { name = \"color\" type = \"color\" default = [0, 0, 0, 1] } ] } ]\n"
    "  fields = [ { name = \"normal\" type = \".State\" } { name = \"hover\" type = \".State\" } ]\n}\n";

// A canvas drawing into the stage's draw context, its debug control hidden.
ui::UIData& drawing_canvas(Canvas& cv, const char* name, const DrawStage& ds) {
  cv = make_canvas(name, 0);
  ui::UIData& ctx = *ui::find(cv.ui);
  ui::control_set_visible(ctx.debug_control, false);
  ui::render_state(ctx).draw_target = ds.ctx;
  return ctx;
}

// Bars and checks as the walk draws them: the base and the fill of a progress bar and of a
// slider (and of an inverted one) read back from the solid vertices by colour; the check's
// mark for each state and with show_mark off.
void bars_and_marks() {
  DrawStage ds;
  StyleRows rows;
  const ID32 style = strings::add("test: ui/style/bars");
  EXPECT("the style reads",
         rows.add("test: ui/style/bars",
                  "settings = { base = { normal = { color = [1, 0, 0, 1] border = 0 } } "
                  "fill = { normal = { color = [0, 0, 1, 1] border = 0 } } fill_scale = [0.9, 0.5] "
                  "toggle = { normal = { color = [0, 1, 0, 1] border = 0 } } accent_on = [1, 1, 0, 1] accent_off = [0, 1, 1, 1] }"));
  const ID32 markless = strings::add("test: ui/style/bars.markless");
  EXPECT("the style without marks reads",
         rows.add("test: ui/style/bars.markless",
                  "settings = { toggle = { normal = { color = [0, 1, 0, 1] border = 0 } } show_mark = false accent_off = [0, 1, 1, 1] }"));
  assets::set_handle(ui::kStyleAssetType, style, 1);
  assets::set_handle(ui::kStyleAssetType, markless, 2);
  Canvas cv;
  drawing_canvas(cv, "ui.draw.bars", ds);
  // The bounds (y down from the 600-unit canvas) of the solid vertices of a colour the walk drew.
  auto drawn = [&](glm::vec4 color) {
    vn::Array<Control> unrendered(vn::default_allocator());
    ui::render(cv.world, unrendered);
    const draw::internal::ContextData& d = ds.data();
    glm::vec2 lo(1e9f), hi(-1e9f);
    i32 n = 0;
    for (u64 v = 0; v < d.solid_pos.count / 4; ++v) {
      const f32* c = d.solid_color.items + v * 4;
      if (!same4(glm::vec4(c[0], c[1], c[2], c[3]), color.r, color.g, color.b, color.a)) continue;
      const glm::vec2 p(d.solid_pos.items[v * 4], 600.0f - d.solid_pos.items[v * 4 + 1]);
      lo = glm::min(lo, p), hi = glm::max(hi, p), ++n;
    }
    draw::clear(ds.ctx);
    return n ? glm::vec4(lo, hi - lo) : glm::vec4(0.0f);
  };
  // True when every solid vertex of a colour the walk drew lies at depth `z`, and one does.
  auto all_at = [&](glm::vec4 color, f32 z) {
    vn::Array<Control> unrendered(vn::default_allocator());
    ui::render(cv.world, unrendered);
    const draw::internal::ContextData& d = ds.data();
    i32 n = 0;
    bool at = true;
    for (u64 v = 0; v < d.solid_pos.count / 4; ++v) {
      const f32* c = d.solid_color.items + v * 4;
      if (!same4(glm::vec4(c[0], c[1], c[2], c[3]), color.r, color.g, color.b, color.a)) continue;
      at = at && std::fabs(d.solid_pos.items[v * 4 + 2] - z) < 1e-5f, ++n;
    }
    draw::clear(ds.ctx);
    return n > 0 && at;
  };
  const glm::vec4 red(1, 0, 0, 1), blue(0, 0, 1, 1);
  // A 200 x 40 bar at (20, 30): the fill is 36 wide at most (0.9), 20 high (0.5), inset 10 each side.
  struct Bar {
    const char* name;
    bool slider, invert;
    f64 value;
    glm::vec4 fill;
  };
  const Bar bars[] = {
      {"progress 0.25", false, false, 0.25, glm::vec4(30, 40, 45, 20)},
      {"progress 0", false, false, 0.0, glm::vec4(0.0f)},
      {"slider 4.5 of [2, 12]", true, false, 4.5, glm::vec4(30, 40, 45, 20)},
      {"inverted slider 4.5 of [2, 12]", true, true, 4.5, glm::vec4(165, 40, 45, 20)},
  };
  for (const Bar& b : bars) {
    Control bar = b.slider ? ui::control_create_slider(cv.ui) : ui::control_create_progress(cv.ui);
    ui::control_set_bounds_abs(bar, glm::vec4(20, 30, 200, 40));
    ui::set_style_id(bar, style);
    const ui::Row row = ui::data_row(*ui::control_record(bar));
    if (b.slider) {
      ui::write_number(row, "min", 2.0);
      ui::write_number(row, "max", 12.0);
      ui::write_number(row, "value", b.value);
      blocks::field_set<bool>(row.block, row.instance, field_of(row, "invert"), -1, b.invert);
    } else {
      ui::write_number(row, "progress", b.value);
    }
    ui::commit_now(cv.ui);
    const glm::vec4 base = drawn(red), fill = drawn(blue);
    EXPECT(std::string(b.name) + " draws its base over the bar and its fill at its place",
           same4(base, 20, 30, 200, 40) && same4(fill, b.fill.x, b.fill.y, b.fill.z, b.fill.w));
    if (b.value > 0)
      EXPECT(std::string(b.name) + ": the base at the bar's depth, the fill a layer above it",
             all_at(red, ui::draw_depth_of(bar, 0)) && all_at(blue, ui::draw_depth_of(bar, 1)) &&
                 ui::draw_depth_of(bar, 1) > ui::draw_depth_of(bar, 0));
    ui::control_destroy_now(bar);
  }

  // The check: its mark in accent_on when set, a cross in accent_off when not, none with show_mark off.
  Control check = ui::control_create_check(cv.ui);
  ui::control_set_bounds_abs(check, glm::vec4(300, 100, 80, 40));
  ui::set_style_id(check, style);
  const ui::Row row = ui::data_row(*ui::control_record(check));
  const glm::vec4 on_color(1, 1, 0, 1), off_color(0, 1, 1, 1), toggle(0, 1, 0, 1);
  blocks::field_set<bool>(row.block, row.instance, field_of(row, "state"), -1, true);
  ui::commit_now(cv.ui);
  const glm::vec4 knob_on = drawn(toggle), mark_on = drawn(on_color), cross_on = drawn(off_color);
  blocks::field_set<bool>(row.block, row.instance, field_of(row, "state"), -1, false);
  const glm::vec4 knob_off = drawn(toggle), cross = drawn(off_color), mark_off = drawn(on_color);
  // The marks lie in a square of 0.75 of the knob's side at its centre (30 at (345, 105) on,
  // (305, 105) off): the tick through (0.25, 0.5), (1/3, 0.75), (0.75, 0.25) of it, the cross
  // from (0.25, 0.25) to (0.75, 0.75) and from (0.25, 0.75) to (0.75, 0.25). Each stroke covers
  // its points' box and passes it by less than its width (0.15 of the square, 4.5).
  auto covers = [](glm::vec4 drawn_box, glm::vec2 lo, glm::vec2 hi) {
    const glm::vec2 dlo(drawn_box.x, drawn_box.y), dhi = dlo + glm::vec2(drawn_box.z, drawn_box.w);
    return glm::all(glm::lessThanEqual(dlo, lo)) && glm::all(glm::greaterThanEqual(dlo, lo - 4.5f)) &&
           glm::all(glm::greaterThanEqual(dhi, hi)) && glm::all(glm::lessThanEqual(dhi, hi + 4.5f));
  };
  EXPECT("a set check draws its knob on the right half and its mark in accent_on, no cross",
         same4(knob_on, 340, 100, 40, 40) && covers(mark_on, {352.5f, 112.5f}, {367.5f, 127.5f}) && cross_on == glm::vec4(0.0f));
  EXPECT("a clear check draws its knob on the left half and a cross in accent_off inside it, no mark",
         same4(knob_off, 300, 100, 40, 40) && covers(cross, {312.5f, 112.5f}, {327.5f, 127.5f}) && mark_off == glm::vec4(0.0f));
  // Both strokes of the cross: a vertex of it at each end of each diagonal.
  {
    vn::Array<Control> unrendered(vn::default_allocator());
    ui::render(cv.world, unrendered);
    const draw::internal::ContextData& d = ds.data();
    auto reaches = [&](glm::vec2 end) {
      for (u64 v = 0; v < d.solid_pos.count / 4; ++v) {
        const f32* c = d.solid_color.items + v * 4;
        const glm::vec2 p(d.solid_pos.items[v * 4], 600.0f - d.solid_pos.items[v * 4 + 1]);
        if (same4(glm::vec4(c[0], c[1], c[2], c[3]), off_color.r, off_color.g, off_color.b, off_color.a) &&
            glm::length(p - end) < 4.5f)
          return true;
      }
      return false;
    };
    EXPECT("the cross is drawn as both of its strokes",
           reaches({312.5f, 112.5f}) && reaches({327.5f, 127.5f}) && reaches({312.5f, 127.5f}) && reaches({327.5f, 112.5f}));
    draw::clear(ds.ctx);
  }
  EXPECT("a check's base and knob lie at its depth and its cross two layers above, never the base over the knob",
         all_at(red, ui::draw_depth_of(check, 0)) && all_at(toggle, ui::draw_depth_of(check, 0)) &&
             all_at(off_color, ui::draw_depth_of(check, 2)) && ui::draw_depth_of(check, 2) > ui::draw_depth_of(check, 0));
  const blocks::BlockStruct over = object_block("test: ui.draw.bars.override", "    { name = \"show_mark\" type = \"boolean\" tags = [] }\n");
  const ui::Row ov = ui::object_view(over);
  blocks::field_set<bool>(ov.block, ov.instance, field_of(ov, "show_mark"), -1, false);
  blocks::field_set<blocks::BlockStruct>(row.block, row.instance, field_of(row, "override"), -1, over);
  EXPECT("show_mark off in the override draws neither mark", drawn(off_color) == glm::vec4(0.0f) && drawn(toggle).z > 0.0f);
  blocks::field_set<blocks::BlockStruct>(row.block, row.instance, field_of(row, "override"), -1, 0);
  blocks::destroy(over);
  const bool crossed = drawn(off_color).z > 0.0f;
  ui::set_style_id(check, markless);
  EXPECT("show_mark off in the style draws neither mark either", crossed && drawn(off_color) == glm::vec4(0.0f) && drawn(toggle).z > 0.0f);
  // A style row of the check's own, under `handle`, set on it; true when it reads.
  auto restyle = [&](const char* name, const char* settings, u32 handle) {
    const bool read = rows.add(name, settings);
    assets::set_handle(ui::kStyleAssetType, strings::add(name), handle);
    ui::set_style_id(check, strings::add(name));
    return read;
  };
  // A knob half the half's width and half the height sits at the centre of its half.
  EXPECT("the style with a small knob reads",
         restyle("test: ui/style/bars.small",
                 "settings = { toggle = { normal = { color = [0, 1, 0, 1] border = 0 } } toggle_scale = [0.5, 0.25] show_mark = false }", 3));
  for (const auto& [state, x] : {std::pair<bool, f32>{true, 350}, {false, 310}}) {
    blocks::field_set<bool>(row.block, row.instance, field_of(row, "state"), -1, state);
    ui::commit_now(cv.ui);
    const glm::vec4 knob = drawn(toggle);
    EXPECT(fmt::format("a knob scaled (0.5, 0.25) of a {} check is centred in its half", state ? "set" : "clear").c_str(),
           same4(knob, x, 115, 20, 10));
  }
  // A base scaled (0.5, 0.25) sits at the centre of the check: 40 x 10 at (320, 115).
  EXPECT("the style with a small base reads",
         restyle("test: ui/style/bars.based",
                 "settings = { base = { normal = { color = [1, 0, 0, 1] border = 0 } } base_scale = [0.5, 0.25] show_mark = false }", 7));
  ui::commit_now(cv.ui);
  EXPECT("a base scaled (0.5, 0.25) is centred on its check", same4(drawn(red), 320, 115, 40, 10));
  // Without accent colours in the style a clear check's cross is (0.6, 0.6, 0.6, 1).
  EXPECT("the style without accents reads",
         restyle("test: ui/style/bars.plain", "settings = { toggle = { normal = { color = [0, 1, 0, 1] border = 0 } } }", 4));
  blocks::field_set<bool>(row.block, row.instance, field_of(row, "state"), -1, false);
  ui::commit_now(cv.ui);
  EXPECT("without accent_off a clear check's cross is drawn in (0.6, 0.6, 0.6, 1)",
         covers(drawn(glm::vec4(0.6f, 0.6f, 0.6f, 1.0f)), {312.5f, 112.5f}, {327.5f, 127.5f}));
  ui::control_destroy_now(check);

  // A border of 2 around a square and a rounded 100 x 50 box at (20, 30): its outer edge on the
  // box's, in the style's colour, or in the override's when the override gives one.
  EXPECT("the border styles read",
         rows.add("test: ui/style/bars.border", "settings = { normal = { color = [1, 1, 1, 1] border = 2 border_color = [1, 0, 0, 1] } }") &&
             rows.add("test: ui/style/bars.border.round",
                      "settings = { normal = { color = [1, 1, 1, 1] border = 2 border_color = [1, 0, 0, 1] } radius = [6, 6, 6, 6] }"));
  assets::set_handle(ui::kStyleAssetType, strings::add("test: ui/style/bars.border"), 5);
  assets::set_handle(ui::kStyleAssetType, strings::add("test: ui/style/bars.border.round"), 6);
  Control boxed = ui::control_create_panel(cv.ui);
  ui::control_set_bounds_abs(boxed, glm::vec4(20, 30, 100, 50));
  const blocks::BlockStruct border_state = object_block("test: ui.draw.bars.border_state", "    { name = \"border_color\" type = \"float4\" tags = [] }\n");
  const blocks::BlockStruct border_over = object_block("test: ui.draw.bars.border_override", "    { name = \"normal\" type = \"object\" tags = [] }\n");
  const ui::Row bs = ui::object_view(border_state), bo = ui::object_view(border_over), boxed_row = ui::data_row(*ui::control_record(boxed));
  blocks::field_set<glm::vec4>(bs.block, bs.instance, field_of(bs, "border_color"), -1, glm::vec4(0, 1, 0, 1));
  blocks::field_set<blocks::BlockStruct>(bo.block, bo.instance, field_of(bo, "normal"), -1, border_state);
  for (const char* look : {"test: ui/style/bars.border", "test: ui/style/bars.border.round"}) {
    ui::set_style_id(boxed, strings::add(look));
    ui::commit_now(cv.ui);
    const glm::vec4 line = drawn(red);
    EXPECT(fmt::format("{}: the border's outer edge runs around the box ({} {} {} {})", look, line.x, line.y, line.z, line.w).c_str(),
           std::fabs(line.x - 20) < 0.6f && std::fabs(line.y - 30) < 0.6f && std::fabs(line.z - 100) < 1.2f &&
               std::fabs(line.w - 50) < 1.2f);
    // Rounded (radius 6), the border's corner is the ring between the fill's edge and 2 inside
    // it: every vertex of it in the top-left corner lies 4 to 6 from the corner's centre (26, 36).
    if (strstr(look, "round")) {
      vn::Array<Control> unrendered(vn::default_allocator());
      ui::render(cv.world, unrendered);
      const draw::internal::ContextData& d = ds.data();
      i32 n = 0;
      bool ring = true;
      for (u64 v = 0; v < d.solid_pos.count / 4; ++v) {
        const glm::vec2 p(d.solid_pos.items[v * 4], 600.0f - d.solid_pos.items[v * 4 + 1]);
        if (!same4(ds.at(d.solid_color, v), 1, 0, 0, 1) || p.x >= 26 || p.y >= 36) continue;
        const f32 r = glm::length(p - glm::vec2(26, 36));
        ring = ring && r > 3.97f && r < 6.03f, ++n;
      }
      draw::clear(ds.ctx);
      EXPECT("a rounded border of 2 at radius 6 draws its corner between radii 4 and 6", n > 8 && ring);
    }
    blocks::field_set<blocks::BlockStruct>(boxed_row.block, boxed_row.instance, field_of(boxed_row, "override"), -1, border_over);
    ui::commit_now(cv.ui);
    const glm::vec4 green = drawn(glm::vec4(0, 1, 0, 1)), still_red = drawn(red);
    EXPECT(fmt::format("{}: the override's border colour beats the style's", look).c_str(),
           green.z > 99 && green.w > 49 && still_red == glm::vec4(0.0f));
    blocks::field_set<blocks::BlockStruct>(boxed_row.block, boxed_row.instance, field_of(boxed_row, "override"), -1, 0);
  }
  // An override's radius beats the style's: it rounds the square style's fill and squares the
  // rounded one's (a square fill is one quad, six vertices; a rounded one has more).
  {
    const blocks::BlockStruct radius_over = object_block("test: ui.draw.bars.radius_override", "    { name = \"radius\" type = \"float4\" tags = [] }\n");
    const ui::Row ro = ui::object_view(radius_over);
    auto fill_vertices = [&] {
      vn::Array<Control> unrendered(vn::default_allocator());
      ui::render(cv.world, unrendered);
      const draw::internal::ContextData& d = ds.data();
      i32 n = 0;
      for (u64 v = 0; v < d.solid_pos.count / 4; ++v) n += same4(ds.at(d.solid_color, v), 1, 1, 1, 1) ? 1 : 0;
      draw::clear(ds.ctx);
      return n;
    };
    const struct {
      const char* style;
      glm::vec4 radius;
      bool rounded;
    } looks[] = {{"test: ui/style/bars.border", glm::vec4(6), true}, {"test: ui/style/bars.border.round", glm::vec4(0), false}};
    for (const auto& look : looks) {
      ui::set_style_id(boxed, strings::add(look.style));
      ui::commit_now(cv.ui);
      const i32 own = fill_vertices();
      blocks::field_set<glm::vec4>(ro.block, ro.instance, field_of(ro, "radius"), -1, look.radius);
      blocks::field_set<blocks::BlockStruct>(boxed_row.block, boxed_row.instance, field_of(boxed_row, "override"), -1, radius_over);
      ui::commit_now(cv.ui);
      const i32 overridden = fill_vertices();
      EXPECT(fmt::format("{}: an override radius of {} draws the fill {} ({} vertices, {} with the style's own)", look.style,
                         look.radius.x, look.rounded ? "rounded" : "square", overridden, own)
                 .c_str(),
             look.rounded ? own == 6 && overridden > 6 : own > 6 && overridden == 6);
      blocks::field_set<blocks::BlockStruct>(boxed_row.block, boxed_row.instance, field_of(boxed_row, "override"), -1, 0);
    }
    blocks::destroy(radius_over);
  }
  blocks::destroy(border_over);
  blocks::destroy(border_state);
  destroy(cv.world);
}


// The box looks a panel and a button keep between walks: after each kind of edit to what a
// look is read from (the control's data block and the records below it, the style rows, the
// input state, palettes up the parents, the context's palette, a palette's colours, the style
// id), a walk draws what a walk with every kept look forgotten draws, and not what it drew before.
void kept_box_looks() {
  DrawStage ds;
  StyleRows rows;
  const bool own_palette = !palette::initialized();
  if (own_palette) palette::init();
  const ID32 pal_a = strings::add("test: palette/ui.draw.kept.a"), pal_b = strings::add("test: palette/ui.draw.kept.b");
  const char a[] = "colors = [ { name = \"accent\" color = [1 0 0 1] } ]\n";
  const char b[] = "colors = [ { name = \"accent\" color = [0 0 1 1] } ]\n";
  const char b2[] = "colors = [ { name = \"accent\" color = [0 1 1 1] } ]\n";
  palette::load_vn(pal_a, a, strlen(a));
  palette::load_vn(pal_b, b, strlen(b));
  const ID32 box = strings::add("test: ui/style/kept"), other = strings::add("test: ui/style/kept.other");
  EXPECT("the styles read",
         rows.add("test: ui/style/kept", "settings = { normal = { color = [0.2, 0.4, 0.6, 1] border = 2 } "
                                         "base = { normal = { color = [0.6, 0.4, 0.2, 1] border = 3 } hover = { color = [0, 1, 0, 1] } "
                                         "press = { color = [0.9, 0.1, 0.5, 1] } disabled = { color = [0.3, 0.2, 0.1, 1] } } }") &&
             rows.add("test: ui/style/kept.other", "settings = { normal = { color = [0.3, 0.3, 0.3, 1] border = 5 } "
                                                   "base = { normal = { color = [0.7, 0.7, 0.7, 1] border = 1 } hover = { border = 6 } } }"));
  assets::set_handle(ui::kStyleAssetType, box, 1);
  assets::set_handle(ui::kStyleAssetType, other, 2);
  Canvas cv;
  ui::UIData& ctx = drawing_canvas(cv, "ui.draw.kept_box_looks", ds);
  Control parent = ui::control_create(cv.ui), panel = ui::control_create_panel(cv.ui), button = ui::control_create_button(cv.ui);
  ui::control_set_bounds_abs(parent, glm::vec4(0, 0, 400, 300));
  ui::control_child_add(parent, panel, false);
  ui::control_child_add(parent, button, false);
  ui::control_set_bounds_abs(panel, glm::vec4(10, 10, 100, 50));
  ui::control_set_bounds_abs(button, glm::vec4(10, 100, 120, 40));
  ui::set_style_id(panel, box);
  ui::set_style_id(button, box);
  ui::ControlData& pd = *ui::control_record(panel);
  ui::ControlData& bd = *ui::control_record(button);
  const ID32 override_type = strings::add("test: ui.draw.kept.override");
  if (!blocks::has_block(override_type)) blocks::define(override_type, kOverrideRecord, sizeof(kOverrideRecord) - 1);
  Record over = make_record(override_type);
  const ui::Row panel_row = ui::data_row(pd);
  blocks::BlockFieldValue ov;
  ov.type = blocks::BlockFieldType::object;
  ov.as.object = over.block;
  blocks::field_set_value(panel_row.block, panel_row.instance, field_of(panel_row, "override"), -1, ov);
  const ui::Row over_normal = ui::sub_view(ui::sub_view(panel_row, "override"), "normal");
  EXPECT("the override hangs below the panel's data block", over_normal.valid);

  // Everything the walk drew into the draw target, then the target emptied.
  auto walk = [&] {
    vn::Array<Control> unrendered(vn::default_allocator());
    ui::render(cv.world, unrendered);
    const draw::internal::ContextData& d = *draw::internal::context_of(ui::render_state(ctx).draw_target);
    std::vector<f32> out;
    for (const vn::Array<f32>* stream : {&d.solid_pos, &d.solid_color, &d.solid_custom})
      out.insert(out.end(), stream->items, stream->items + stream->count);
    draw::clear(ui::render_state(ctx).draw_target);
    return out;
  };
  auto fresh = [&] {
    ui::drop_style_box_caches(ctx);
    return walk();
  };
  std::vector<f32> before = walk();
  EXPECT("the walk draws the two boxes", !before.empty() && walk() == before && fresh() == before);
  const ui::Row settings = rows.settings("test: ui/style/kept");
  struct Edit {
    const char* name;
    std::function<void()> run;
  };
  const Edit edits[] = {
      {"an override colour two blocks below the data block",
       [&] { blocks::field_set<glm::vec4>(over_normal.block, over_normal.instance, field_of(over_normal, "color"), -1,
                                          glm::vec4(0.9f, 0.1f, 0.1f, 1.0f)); }},
      {"a style record's border",
       [&] { const ui::Row n = ui::sub_view(settings, "normal"); blocks::field_set<f64>(n.block, n.instance, field_of(n, "border"), -1, 4.0); }},
      {"a style record's colour",
       [&] { const ui::Row n = ui::sub_view(ui::sub_view(settings, "base"), "normal");
             blocks::field_set<glm::vec4>(n.block, n.instance, field_of(n, "color"), -1, glm::vec4(0.1f, 0.8f, 0.3f, 1.0f)); }},
      {"the hover state", [&] { bd.input_inside = true; }},
      {"the pressed state", [&] { bd.input_pressed = true; }},
      {"released and disabled", [&] { bd.input_pressed = false, bd.disabled = true; }},
      {"enabled again", [&] { bd.disabled = false; }},
      {"a face from the palette", [&] { ui::set_ui_palette(cv.ui, pal_a);
                                        const ui::Row r = ui::data_row(bd);
                                        blocks::field_set<ID32>(r.block, r.instance, field_of(r, "face"), -1, strings::add("accent")); }},
      {"a parent's palette", [&] { ui::control_set_palette(parent, pal_b); }},
      {"a palette's colours", [&] { palette::load_vn(pal_b, b2, strlen(b2)); }},
      {"the context's palette", [&] { ui::control_set_palette(parent, 0); ui::set_ui_palette(cv.ui, pal_a); }},
      {"the override's record destroyed", [&] { blocks::destroy(over_normal.block); }},
      {"the style id", [&] { ui::set_style_id(button, other); }},
      {"the control's own style unloaded", [&] { assets::set_handle(ui::kStyleAssetType, other, 0); }},
      {"a style row removed", [&] { blocks::remove(rows.rows, blocks::get_instance(rows.rows, box)); }},
  };
  for (const Edit& e : edits) {
    e.run();
    const std::vector<f32> kept = walk(), again = fresh();
    EXPECT(fmt::format("after {} the walk draws as a fresh walk", e.name).c_str(), kept == again);
    EXPECT(fmt::format("... and not as before {}", e.name).c_str(), kept != before);
    before = again;
  }

  // A gradient box is read again at every walk, never kept: two walks draw it alike.
  const bool own_curves = !curve::initialized();
  if (own_curves) curve::init();
  curve::Curve ramp = curve::create();
  curve::set_mode(ramp, curve::CurveMode::gradient);
  assets::set_handle(curve::kCurveAssetType, strings::add("test: curve/kept.ramp"), ramp.id);
  const ID32 gradient = strings::add("test: ui/style/kept.gradient");
  EXPECT("the gradient style reads",
         rows.add("test: ui/style/kept.gradient", "settings = { gradient = { enabled = true curve = \"test: curve/kept.ramp\" } "
                                                  "normal = { color = [1, 1, 1, 1] border = 0 } }"));
  assets::set_handle(ui::kStyleAssetType, gradient, 3);
  ui::set_style_id(panel, gradient);
  const std::vector<f32> first = walk(), second = walk();
  EXPECT("a gradient box draws alike in two walks", first == second && fresh() == first);
  ui::set_style_id(panel, 0);
  curve::destroy(ramp);
  if (own_curves) curve::shutdown();
  (void)pd;
  if (own_palette) palette::shutdown();
}

// A panel whose fill is a palette colour, the first box a walk reads: its palette's colours
// changed before each of several walks in a row (no walk between without a change), each walk
// draws the colours just loaded.
void kept_box_looks_follow_palettes() {
  DrawStage ds;
  StyleRows rows;
  const bool own_palette = !palette::initialized();
  if (own_palette) palette::init();
  const ID32 pal = strings::add("test: palette/ui.draw.kept.walks"), style = strings::add("test: ui/style/kept.walks");
  struct Load {
    const char* text;
    glm::vec4 colour;
  };
  const Load loads[] = {{"colors = [ { name = \"accent\" color = [1 0 0 1] } ]\n", {1, 0, 0, 1}},
                        {"colors = [ { name = \"accent\" color = [0 1 0 1] } ]\n", {0, 1, 0, 1}},
                        {"colors = [ { name = \"accent\" color = [0 0 1 1] } ]\n", {0, 0, 1, 1}},
                        {"colors = [ { name = \"accent\" color = [1 1 0 1] } ]\n", {1, 1, 0, 1}}};
  palette::load_vn(pal, loads[0].text, strlen(loads[0].text));
  EXPECT("the palette style reads", rows.add("test: ui/style/kept.walks", "settings = { normal = { color_id = \"accent\" border = 0 } }"));
  assets::set_handle(ui::kStyleAssetType, style, 1);
  Canvas cv;
  ui::UIData& ctx = drawing_canvas(cv, "ui.draw.kept_walks", ds);
  ui::set_ui_palette(cv.ui, pal);
  Control panel = ui::control_create_panel(cv.ui);
  ui::control_set_bounds_abs(panel, glm::vec4(10, 10, 100, 50));
  ui::set_style_id(panel, style);
  // True when the walk drew vertices and every one in `colour`.
  auto walk_in = [&](glm::vec4 colour) {
    vn::Array<Control> unrendered(vn::default_allocator());
    ui::render(cv.world, unrendered);
    const draw::internal::ContextData& d = *draw::internal::context_of(ui::render_state(ctx).draw_target);
    bool all = d.solid_color.count >= 4;
    for (u64 v = 0; all && v + 3 < d.solid_color.count; v += 4)
      all = glm::vec4(d.solid_color[v], d.solid_color[v + 1], d.solid_color[v + 2], d.solid_color[v + 3]) == colour;
    draw::clear(ui::render_state(ctx).draw_target);
    return all;
  };
  EXPECT("the first walk draws the palette's colour", walk_in(loads[0].colour));
  for (u32 i = 1; i < std::size(loads); ++i) {
    palette::load_vn(pal, loads[i].text, strlen(loads[i].text));
    EXPECT(fmt::format("palette colours loaded before walk {} in a row: it draws them", i + 1).c_str(), walk_in(loads[i].colour));
  }
  destroy(cv.world);
  if (own_palette) palette::shutdown();
}

// A panel whose fill is a palette colour and that has no palette of its own: each source of the
// palette in effect changed alone (the default palette, the registry's, the theme's, the theme
// row's, the context's), then the control's type, and the next walk draws that look, not the
// kept one.
void kept_box_looks_follow_palette_sources() {
  DrawStage ds;
  StyleRows rows;
  const bool own_palette = !palette::initialized();
  if (own_palette) palette::init();
  const ID32 saved_default = palette::get_default();
  ui::UIRegistry* reg = ui::registry();
  const ID32 saved_registry = reg ? reg->default_palette : 0;
  if (reg) reg->default_palette = 0;
  const glm::vec4 colours[4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 0, 1}};
  ID32 pal[4] = {};
  for (u32 i = 0; i < 4; ++i) {
    pal[i] = strings::add(fmt::format("test: palette/ui.draw.kept.source{}", i).c_str());
    const std::string text = fmt::format("colors = [ {{ name = \"accent\" color = [{} {} {} 1] }} ]\n", colours[i].r,
                                         colours[i].g, colours[i].b);
    palette::load_vn(pal[i], text.data(), text.size());
  }
  palette::set_default(pal[0]);
  const ID32 style = strings::add("test: ui/style/kept.sources"), theme = strings::add("test: ui/style/kept.theme");
  EXPECT("the palette style reads", rows.add("test: ui/style/kept.sources", "settings = { normal = { color_id = \"accent\" border = 0 } "
                                                                   "base = { normal = { color = [0.5, 0.25, 0.75, 1] border = 0 } } }"));
  assets::set_handle(ui::kStyleAssetType, style, 1);
  blocks::BlockStruct themes = define_and_create("test: ui.draw.theme.asset", kThemeAsset, sizeof(kThemeAsset) - 1);
  const blocks::BlockInstance trow = blocks::add(themes, theme);
  blocks::field_set<blocks::BlockAsset>(themes, trow, blocks::get_field_index(themes, core::id32("palette")), -1,
                                        blocks::BlockAsset{pal[2], 0, 0});
  assets::register_asset_block(ui::kThemeAssetType, themes, false);
  Canvas cv;
  ui::UIData& ctx = drawing_canvas(cv, "ui.draw.kept_sources", ds);
  ui::set_ui_palette(cv.ui, 0);
  ui::set_theme(cv.ui, strings::add("test: ui/style/kept.no theme"));
  Control panel = ui::control_create_panel(cv.ui);
  ui::control_set_bounds_abs(panel, glm::vec4(10, 10, 100, 50));
  ui::set_style_id(panel, style);
  auto walk = [&] {
    vn::Array<Control> unrendered(vn::default_allocator());
    ui::render(cv.world, unrendered);
    const draw::internal::ContextData& d = *draw::internal::context_of(ui::render_state(ctx).draw_target);
    std::vector<f32> out(d.solid_color.items, d.solid_color.items + d.solid_color.count);
    draw::clear(ui::render_state(ctx).draw_target);
    return out;
  };
  auto walk_in = [&](glm::vec4 colour) {
    const std::vector<f32> c = walk();
    bool all = c.size() >= 4;
    for (u64 v = 0; all && v + 3 < c.size(); v += 4) all = glm::vec4(c[v], c[v + 1], c[v + 2], c[v + 3]) == colour;
    return all;
  };
  EXPECT("the first walk draws the default palette's colour", walk_in(colours[0]));
  // The first walk writes the style rows' blocks; after a second the kept look is settled.
  EXPECT("the second walk draws it from the kept look", walk_in(colours[0]));
  const struct {
    const char* source;
    std::function<void()> change;
    u32 drawn;
  } steps[] = {
      {"the default palette", [&] { palette::set_default(pal[1]); }, 1},
      {"the registry's default palette", [&] { if (reg) reg->default_palette = pal[3]; }, 3},
      {"the theme's palette", [&] { ui::set_theme(cv.ui, theme); }, 2},
      {"the theme's row edited in place", [&] {
         blocks::field_set<blocks::BlockAsset>(themes, trow, blocks::get_field_index(themes, core::id32("palette")), -1,
                                               blocks::BlockAsset{pal[1], 0, 0});
       }, 1},
      {"the context's palette", [&] { ui::set_ui_palette(cv.ui, pal[0]); }, 0},
  };
  for (const auto& step : steps) {
    step.change();
    EXPECT(fmt::format("{} changed alone: the next walk draws its colour", step.source).c_str(), reg && walk_in(colours[step.drawn]));
  }
  // The theme's style for each control type: a control without a style of its own whose type
  // changes takes the other type's style.
  const ID32 typed_style = strings::add("test: ui/style/kept.typed");
  EXPECT("the typed style reads",
         rows.add("test: ui/style/kept.typed", "settings = { normal = { color = [0.5, 0.25, 0.75, 1] border = 0 } }"));
  assets::set_handle(ui::kStyleAssetType, typed_style, 2);
  const i32 sf = blocks::get_field_index(themes, core::id32("styles"));
  blocks::field_array_add(themes, trow, sf);
  blocks::BlockStruct entry = define_and_create("test: ui.draw.theme.entry", kThemeEntry, sizeof(kThemeEntry) - 1);
  const blocks::BlockInstance erow = blocks::add(entry);
  blocks::field_set<ID32>(entry, erow, blocks::get_field_index(entry, core::id32("control")), -1, ui::kButtonType);
  blocks::field_set<ID32>(entry, erow, blocks::get_field_index(entry, core::id32("style")), -1, typed_style);
  blocks::field_set<blocks::BlockStruct>(themes, trow, sf, 0, entry);
  ui::set_style_id(panel, 0);
  const std::vector<f32> as_panel = walk();
  ui::control_set_type(panel, ui::kButtonType);
  EXPECT("the control's type changed alone: the next walk draws its type's style",
         as_panel != walk() && walk_in({0.5f, 0.25f, 0.75f, 1}));
  destroy(cv.world);
  blocks::destroy(themes);
  if (reg) reg->default_palette = saved_registry;
  palette::set_default(saved_default);
  if (own_palette) palette::shutdown();
}

// A box's shadow lies at its style's offset from the fill, square or rounded, just below the
// fill's depth; a shadow of no alpha draws nothing. The panel sits two levels down, has a child
// and a depth offset, so each term of its depth shows.
void box_shadows() {
  DrawStage ds;
  StyleRows rows;
  const char* kFill = "normal = { color = [1, 1, 1, 1] border = 0 shadow_color = [0, 0, 0, 1] }";
  const std::string square = std::string("settings = { ") + kFill, round = square + " radius = [4, 4, 4, 4]";
  const struct {
    const char* asset;
    std::string text;
  } kStyles[] = {
      {"test: ui/style/shadow.square.flat", square + " shadow_offset = [0, 0] }"},
      {"test: ui/style/shadow.square", square + " shadow_offset = [3, 5] }"},
      {"test: ui/style/shadow.round.flat", round + " shadow_offset = [0, 0] }"},
      {"test: ui/style/shadow.round", round + " shadow_offset = [3, 5] }"},
      {"test: ui/style/shadow.square.clear",
       "settings = { normal = { color = [1, 1, 1, 1] border = 0 shadow_color = [0, 0, 0, 0] } shadow_offset = [3, 5] }"},
      {"test: ui/style/shadow.round.clear",
       "settings = { normal = { color = [1, 1, 1, 1] border = 0 shadow_color = [0, 0, 0, 0] } radius = [4, 4, 4, 4] "
       "shadow_offset = [3, 5] }"}};
  bool read = true;
  for (u32 i = 0; i < std::size(kStyles); ++i) {
    read = read && rows.add(kStyles[i].asset, kStyles[i].text);
    assets::set_handle(ui::kStyleAssetType, strings::add(kStyles[i].asset), i + 1);
  }
  EXPECT("the shadow styles read", read);
  Canvas cv;
  ui::UIData& ctx = drawing_canvas(cv, "ui.draw.box_shadows", ds);
  Control parent = ui::control_create(cv.ui), mid = ui::control_create(cv.ui), panel = ui::control_create_panel(cv.ui),
          child = ui::control_create(cv.ui);
  ui::control_set_bounds_abs(parent, glm::vec4(0, 0, 400, 300));
  ui::control_child_add(parent, mid, false);
  ui::control_child_add(mid, panel, false);
  ui::control_child_add(panel, child, false);
  ui::control_set_bounds_abs(mid, glm::vec4(0, 0, 400, 300));
  ui::control_set_bounds_abs(panel, glm::vec4(20, 30, 100, 50));
  ui::control_set_bounds_abs(child, glm::vec4(25, 35, 10, 10));
  ui::control_set_depth_offset(panel, 0.25f);
  ctx.depth_scale = 2.0f;
  struct Drawn {
    glm::vec4 box{1e9f, 1e9f, -1e9f, -1e9f};
    u64 vertices = 0;
    std::vector<f32> depths;
  };
  // Everything the walk drew with the panel on `style`: low and high corners, vertices, depths.
  auto walk = [&](const char* style) {
    ui::set_style_id(panel, strings::add(style));
    ui::drop_style_box_caches(ctx);
    vn::Array<Control> unrendered(vn::default_allocator());
    ui::render(cv.world, unrendered);
    const draw::internal::ContextData& d = *draw::internal::context_of(ui::render_state(ctx).draw_target);
    Drawn out;
    out.vertices = d.solid_pos.count / 4;
    for (u64 v = 0; v < out.vertices; ++v) {
      const glm::vec2 at(d.solid_pos[v * 4], d.solid_pos[v * 4 + 1]);
      out.box = glm::vec4(glm::min(glm::vec2(out.box), at), glm::max(glm::vec2(out.box.z, out.box.w), at));
      const f32 z = d.solid_pos[v * 4 + 2];
      if (std::find(out.depths.begin(), out.depths.end(), z) == out.depths.end()) out.depths.push_back(z);
    }
    std::sort(out.depths.begin(), out.depths.end());
    draw::clear(ui::render_state(ctx).draw_target);
    return out;
  };
  auto near = [](f32 a, f32 b) { return std::fabs(a - b) < 1e-3f; };
  const f32 fill_z = ui::draw_depth_of(panel, 0), shadow_z = fill_z - 0.05f * ctx.depth_scale;
  glm::vec4 square_shift(0);
  for (i32 k = 0; k < 2; ++k) {
    const char* kind = k ? "a rounded" : "a square";
    const Drawn flat = walk(kStyles[2 * k].asset), moved = walk(kStyles[2 * k + 1].asset), clear = walk(kStyles[4 + k].asset);
    const glm::vec4 shift = moved.box - flat.box;
    if (k == 0) square_shift = shift;
    const bool y_down = near(shift.y, 0) && near(shift.w, 5), y_up = near(shift.y, -5) && near(shift.w, 0);
    EXPECT(fmt::format("{} box: the shadow moves the drawn extents right by 3 and by 5 on one side of y", kind).c_str(),
           flat.box.z > flat.box.x && near(shift.x, 0) && near(shift.z, 3) && (y_down || y_up));
    if (k == 1)
      EXPECT("a rounded box's shadow moves as a square box's does",
             near(shift.y, square_shift.y) && near(shift.w, square_shift.w));
    EXPECT(fmt::format("{} box: the fill at the panel's depth, the shadow just below it", kind).c_str(),
           moved.depths.size() == 2 && std::fabs(moved.depths[0] - shadow_z) < 1e-5f &&
               std::fabs(moved.depths[1] - fill_z) < 1e-5f);
    EXPECT(fmt::format("{} box: a shadow of no alpha draws nothing; one of alpha draws the fill's shape again", kind).c_str(),
           clear.depths.size() == 1 && std::fabs(clear.depths[0] - fill_z) < 1e-5f && clear.vertices > 0 &&
               moved.vertices == 2 * clear.vertices);
  }
  ui::set_style_id(panel, 0);
}

}  // namespace

VORN_TEST_REGISTRAR([] {
  vorn::test::register_test("world.ui.draw", "styles", styles);
  vorn::test::register_test("world.ui.draw", "theme", theme_lookup);
  vorn::test::register_test("world.ui.draw", "style assets", style_assets);
  vorn::test::register_test("world.ui.draw", "gradient pieces", gradient_pieces);
  vorn::test::register_test("world.ui.draw", "kept box looks", kept_box_looks);
  vorn::test::register_test("world.ui.draw", "kept box looks follow palette colours", kept_box_looks_follow_palettes);
  vorn::test::register_test("world.ui.draw", "kept box looks follow each source of the palette", kept_box_looks_follow_palette_sources);
  vorn::test::register_test("world.ui.draw", "bars and marks", bars_and_marks);
  vorn::test::register_test("world.ui.draw", "box shadows", box_shadows);
});

}}  // namespace VORN_UNIT

}  // namespace vorn::world::ui_test
