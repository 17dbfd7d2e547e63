// Suite "world.ui.input": the UI's input pass fed through vorn::input::feed_* as the window
// layer feeds it (press orders of the focused and marked controls, drags with their cursors
// and drops, keys, hover against control_at_point, leaving the canvas, the projection's
// misses), and the event tick (Tab steps, cancellation, the bounds of the delivery loop, the
// per-tick event cap, the string table's stale handles); the pointer's edges: system cursors,
// the canvas's edges, keys without keys, the wheel against a clipped focus, internal children.

#include <cmath>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/input/vorn.input.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/vorn.runtime.ticks.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/ui/vorn.world.ui.internal.h"
#include "core/runtime/world/ui/vorn.world.ui.testing.h"

namespace vorn::world::ui_test {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("world.ui.input");

namespace {

ID32 id(const char* text) { return strings::add(text); }

using InputScope = test_support::ScopedInput;

struct Stage : Board {
  explicit Stage(const char* name) : Board(name) {}
  Control make(Control parent, glm::vec4 bounds, bool input = true) {
    Control c = ui::control_create(canvas.ui);
    if (parent) ui::control_child_add(parent, c, false);
    ui::control_set_bounds(c, bounds);
    ui::control_set_allow_input(c, input);
    return c;
  }
  std::vector<ui::UIEvent> pass() { return fed(); }
  void drop_events() { vn::array::clear(ctx->events); }
};

struct Seen {
  ID32 type;
  Control control;
};
std::vector<Seen> of_type(const std::vector<ui::UIEvent>& events, std::initializer_list<const char*> types) {
  std::vector<Seen> out;
  for (const ui::UIEvent& e : events)
    for (const char* t : types)
      if (e.type == id(t)) out.push_back({e.type, e.control});
  return out;
}
bool same(const std::vector<Seen>& a, std::initializer_list<Seen> b) {
  if (a.size() != b.size()) return false;
  size_t i = 0;
  for (const Seen& s : b) {
    if (a[i].type != s.type || a[i].control != s.control) return false;
    ++i;
  }
  return true;
}
Seen ev(const char* type, Control c) { return {id(type), c}; }

const ui::UIEvent* first(const std::vector<ui::UIEvent>& events, const char* type, u32 kind = 0) {
  for (const ui::UIEvent& e : events)
    if (e.type == id(type) && (!kind || ui::payload_of<ui::EventDrag>(e).kind == kind)) return &e;
  return nullptr;
}

// --- presses --------------------------------------------------------------------------------------

void press_orders() {
  struct Case {
    const char* name;
    int relation;  // 0: M is F's parent, 1: F is M's parent, 2: unrelated
  };
  for (Case k : {Case{"M is F's parent", 0}, Case{"F is M's parent", 1}, Case{"F and M unrelated", 2}}) {
    Stage s("ui.input.press");
    Control f = 0, m = 0;
    if (k.relation == 0) {
      m = s.make(0, glm::vec4(0, 0, 200, 200));
      f = s.make(m, glm::vec4(10, 10, 50, 50));
    } else if (k.relation == 1) {
      f = s.make(0, glm::vec4(0, 0, 200, 200));
      m = s.make(f, glm::vec4(10, 10, 50, 50));
    } else {
      f = s.make(0, glm::vec4(300, 300, 50, 50));
      m = s.make(0, glm::vec4(0, 0, 200, 200));
    }
    ui::commit_now(s.canvas.ui);
    ui::focus(f);
    ui::mark(m);
    s.drop_events();
    input::feed_mouse_down(30, 20, 1, 0.0, 0);
    std::vector<ui::UIEvent> got = s.pass();
    std::vector<Seen> presses = of_type(got, {"press"});
    bool ok = k.relation == 1 ? same(presses, {ev("press", m), ev("press", f)}) : same(presses, {ev("press", f), ev("press", m)});
    EXPECT(std::string("one press gives the chain order when ") + k.name, ok);
    bool one_id = presses.size() == 2;
    for (const ui::UIEvent& e : got)
      if (e.type == id("press")) one_id = one_id && e.id == got.front().id;
    EXPECT(std::string("every press of one input event shares its id when ") + k.name, one_id);
    // Each press and release carries the pointer's point, x and y each its own.
    input::feed_mouse_up(30, 20, 1, 0.0, 0);
    for (const ui::UIEvent& e : s.pass()) got.push_back(e);
    std::string points;
    i32 pointed = 0;
    for (const ui::UIEvent& e : got)
      if (e.type == id("press") || e.type == id("release")) {
        const ui::EventPointer& p = ui::payload_of<ui::EventPointer>(e);
        points += fmt::format(" ({}, {})", p.x, p.y);
        pointed += p.x == 30.0f && p.y == 20.0f ? 1 : -100;
      }
    EXPECT(std::string("both presses and both releases are at (30, 20) when ") + k.name + " (" + points + ")", pointed == 4);
  }
}

// --- drags ----------------------------------------------------------------------------------------

void drags() {
  Stage s("ui.input.drag");
  const ID32 card = id("card");
  Control parent = s.make(0, glm::vec4(250, 250, 150, 150));
  Control dragged = s.make(parent, glm::vec4(50, 50, 50, 50));
  ui::control_set_allow_drag(dragged, true, card);
  ui::control_set_droppable_payload(dragged, 77);
  Control plain_target = s.make(0, glm::vec4(500, 100, 100, 100));  // flags 0: no cursor 2, no outline
  ui::control_set_droppable_tags(plain_target, &card, 1);
  ui::control_set_droppable_flags(plain_target, 0);
  Control target = s.make(0, glm::vec4(500, 300, 100, 100));  // the default flags 3
  ui::control_set_droppable_tags(target, &card, 1);
  i32 requests = runtime::mouse_system_cursor_requests();
  if (runtime::now() == 0.0) runtime::init_clock();

  // Released before the delay: a press and a release, no drag.
  input::feed_mouse_move(320, 320, 0, 0, 0.0, 0);
  s.pass();
  input::feed_mouse_down(320, 320, 1, 0.0, 0);
  input::feed_mouse_up(320, 320, 1, 0.0, 0);
  std::vector<ui::UIEvent> quick = s.pass();
  runtime::advance_clock(1.0);
  frame::process_tick_scheduled();
  EXPECT("a release before the delay gives press then release and no drag",
         same(of_type(quick, {"press", "release", "drag"}),
              {ev("press", dragged), ev("press", parent), ev("release", dragged), ev("release", parent)}) &&
             s.ctx->events.count == 0 && ui::get_dragging(s.canvas.ui) == 0);

  // Held past the delay.
  input::feed_mouse_down(320, 320, 1, 0.0, 0);
  std::vector<ui::UIEvent> pressed = s.pass();
  u32 press_id = pressed.empty() ? 0 : pressed.front().id;
  runtime::advance_clock(0.5);
  frame::process_tick_scheduled();
  std::vector<ui::UIEvent> started(s.ctx->events.items, s.ctx->events.items + s.ctx->events.count);
  s.drop_events();
  const ui::UIEvent* start = first(started, "drag", id("drag.start"));
  EXPECT("a press held past 0.4 s captures and starts the drag under the press's id",
         start && start->id == press_id && start->control == dragged && ui::get_captured(s.canvas.ui) == dragged &&
             ui::get_dragging(s.canvas.ui) == dragged && first(started, "capture"));
  EXPECT("the drag carries the tag, the payload and the press position",
         start && ui::payload_of<ui::EventDrag>(*start).tag == card && ui::payload_of<ui::EventDrag>(*start).payload == 77 &&
             ui::payload_of<ui::EventDrag>(*start).x == 320.0f && ui::payload_of<ui::EventDrag>(*start).x_rel == 320.0f);

  struct Step {
    i32 x, y;
    Control over;
    i32 cursor;
  };
  bool moves = true, cursors = true, outlines = true;
  for (Step st : {Step{550, 150, plain_target, 1}, Step{550, 350, target, 2}, Step{700, 550, 0, 3}, Step{560, 360, target, 2}}) {
    input::feed_mouse_move(st.x, st.y, 1, 1, 0.0, 0);
    std::vector<ui::UIEvent> got = s.pass();
    glm::vec4 outline(0.0f);
    bool lit = ui::drop_highlight(*s.ctx, outline);
    outlines = outlines && (st.over == target ? lit && same4(outline, 500, 300, 100, 100) : !lit);
    const ui::UIEvent* move = first(got, "drag", id("drag.move"));
    const ui::UIEvent* over = first(got, "drag", id("drag.over"));
    moves = moves && move && move->control == dragged && ui::payload_of<ui::EventDrag>(*move).x_rel == (f32)st.x &&
            (st.over ? over && over->control == st.over : over == nullptr);
    cursors = cursors && runtime::current_mouse_system_cursor() == st.cursor;
  }
  EXPECT("each motion gives drag.move, and drag.over for a target listing the tag", moves);
  EXPECT("drag cursors: 1 over flags without bit 2, 2 over the default flags, 3 over nothing", cursors);
  EXPECT("the drop target is outlined only when its flags have bit 0", outlines);

  input::feed_mouse_up(560, 360, 1, 0.0, 0);
  std::vector<ui::UIEvent> ended = s.pass();
  const ui::UIEvent* end = first(ended, "drag", id("drag.end"));
  const ui::UIEvent* drop = first(ended, "drag", id("drag.drop"));
  bool dragged_released = false;
  for (const ui::UIEvent& e : ended) dragged_released = dragged_released || (e.type == id("release") && e.control == dragged);
  EXPECT("the release gives drag.end, then drag.drop on the target, and no release for the dragged control",
         end && drop && end < drop && end->control == dragged && drop->control == target &&
             ui::payload_of<ui::EventDrag>(*drop).x == 320.0f && ui::payload_of<ui::EventDrag>(*drop).x_rel == 560.0f &&
             !dragged_released);
  EXPECT("after the drop nothing is captured or dragging and the drag cursor request is gone",
         ui::get_captured(s.canvas.ui) == 0 && ui::get_dragging(s.canvas.ui) == 0 &&
             runtime::mouse_system_cursor_requests() == requests && !ui::control_get_input_pressed(dragged));
  glm::vec4 kept(9.0f);
  input::feed_mouse_move(550, 350, 0, 0, 0.0, 0);
  s.pass();
  const bool idle = ui::drop_highlight(*s.ctx, kept);
  ui::capture(dragged);
  const bool held = ui::drop_highlight(*s.ctx, kept);
  const Control held_dragging = ui::get_dragging(s.canvas.ui);
  ui::uncapture(dragged);
  EXPECT("over a target, nothing is outlined while nothing is dragged, captured or not", !idle && !held && kept == glm::vec4(9.0f));
  EXPECT("a captured control that allows dragging is not dragging until its drag starts", held_dragging == 0);

  // The second drag of the same control, dropped over nothing: drag.start and drag.end again,
  // no drop, and nothing left captured or dragging.
  input::feed_mouse_move(320, 320, 0, 0, 0.0, 0);
  s.pass();
  input::feed_mouse_down(320, 320, 1, 0.0, 0);
  s.pass();
  runtime::advance_clock(0.5);
  frame::process_tick_scheduled();
  std::vector<ui::UIEvent> restarted(s.ctx->events.items, s.ctx->events.items + s.ctx->events.count);
  s.drop_events();
  const ui::UIEvent* start2 = first(restarted, "drag", id("drag.start"));
  const bool dragging2 = ui::get_dragging(s.canvas.ui) == dragged;
  input::feed_mouse_move(700, 550, 1, 1, 0.0, 0);
  s.pass();
  input::feed_mouse_up(700, 550, 1, 0.0, 0);
  std::vector<ui::UIEvent> ended2 = s.pass();
  const ui::UIEvent* end2 = first(ended2, "drag", id("drag.end"));
  EXPECT("a second drag starts and ends again, dropped on nothing",
         start2 && start2->control == dragged && dragging2 && end2 && end2->control == dragged && !first(ended2, "drag", id("drag.drop")) &&
             ui::get_captured(s.canvas.ui) == 0 && ui::get_dragging(s.canvas.ui) == 0 && !ui::control_get_input_pressed(dragged));
}

// The drag delay setting: a press held past it starts the drag; a setting that is negative or
// not a number falls back to 0.4 s. The setting is put back as it was.
void drag_delay() {
  const bool own = !settings::initialized();
  if (own) settings::init();
  const bool had = settings::get_type(ui::kDragDelaySetting) != 0;
  const f64 old = settings::get_number(ui::kDragDelaySetting, 0.0);
  struct Delay {
    f64 setting, held;
    bool started;
  };
  for (Delay k : {Delay{1.0, 0.5, false}, Delay{1.0, 1.1, true}, Delay{0.1, 0.2, true}, Delay{-1.0, 0.3, false},
                  Delay{-1.0, 0.5, true}, Delay{std::nan(""), 0.3, false}, Delay{std::nan(""), 0.5, true}}) {
    Stage s("ui.input.drag-delay");
    Control dragged = s.make(0, glm::vec4(100, 100, 50, 50));
    ui::control_set_allow_drag(dragged, true, id("card"));
    settings::set_number(ui::kDragDelaySetting, k.setting, false);
    if (runtime::now() == 0.0) runtime::init_clock();
    input::feed_mouse_move(120, 120, 0, 0, 0.0, 0);
    s.pass();
    input::feed_mouse_down(120, 120, 1, 0.0, 0);
    s.pass();
    runtime::advance_clock(k.held);
    frame::process_tick_scheduled();
    const bool started = ui::get_dragging(s.canvas.ui) == dragged;
    input::feed_mouse_up(120, 120, 1, 0.0, 0);
    s.pass();
    runtime::advance_clock(2.0);
    frame::process_tick_scheduled();
    EXPECT(fmt::format("with a drag delay of {} a press held {} s {} the drag", k.setting, k.held, k.started ? "starts" : "does not start"),
           started == k.started);
  }
  if (had)
    settings::set_number(ui::kDragDelaySetting, old, false);
  else
    settings::remove(ui::kDragDelaySetting);
  if (own) settings::shutdown();
}

// --- keys, hover and the canvas edge ----------------------------------------------------------------

void keys() {
  Stage s("ui.input.keys");
  Control a = s.make(0, glm::vec4(0, 0, 100, 100));
  input::feed_key_down(65, 4, false, 0, 0.0, 0);
  input::feed_text("h\xc3\xa9", -1, -1, input::kTextInput, 0.0, 0);
  EXPECT("keys and text without a focused control produce nothing", of_type(s.pass(), {"key", "text"}).empty());
  ui::focus(a);
  s.drop_events();
  input::feed_key_down(65, 4, false, 0, 0.0, 0);
  EXPECT("a focused control that does not allow keys gets nothing", of_type(s.pass(), {"key", "text"}).empty());
  Control parent = s.make(0, glm::vec4(200, 0, 100, 100));
  Control child = s.make(parent, glm::vec4(0, 0, 10, 10));
  ui::control_set_allow_keys(parent, true);
  ui::control_set_allow_keys(child, true);
  ui::focus(child);
  s.drop_events();
  input::feed_key_down(65, 4, false, 1, 0.0, 0);
  input::feed_text("h\xc3\xa9", -1, -1, input::kTextInput, 0.0, 0);
  const char* ring = (const char*)input::events().items;
  const char* ring_end = ring + input::events().count * sizeof(input::InputEvent);
  std::vector<ui::UIEvent> got = s.pass();
  const ui::UIEvent* text = first(got, "text");
  EXPECT("a focused control allowing keys gets the key and the text, then its parent",
         same(of_type(got, {"key", "text"}), {ev("key", child), ev("key", parent), ev("text", child), ev("text", parent)}));
  EXPECT("the text event holds a copy, not the input ring's bytes",
         text && ui::payload_of<ui::EventText>(*text).text != nullptr &&
             std::string(ui::payload_of<ui::EventText>(*text).text) == "h\xc3\xa9" &&
             (ui::payload_of<ui::EventText>(*text).text < ring || ui::payload_of<ui::EventText>(*text).text >= ring_end));
  ui::internal_tick_events();
}

void hover_and_edges() {
  Stage s("ui.input.hover");
  Control first_c = s.make(0, glm::vec4(100, 100, 100, 100));
  Control later = s.make(0, glm::vec4(150, 150, 100, 100));
  ui::commit_now(s.canvas.ui);
  ui::control_set_depth_offset(first_c, (f32)(ui::control_get_depth(later) - ui::control_get_depth(first_c)));
  input::feed_mouse_move(175, 175, 0, 0, 0.0, 0);
  std::vector<ui::UIEvent> got = s.pass();
  EXPECT("with equal depths hover takes the first in pre-order",
         ui::get_marked(s.canvas.ui) == first_c && same(of_type(got, {"enter", "exit"}), {ev("enter", first_c)}));
  EXPECT("... while control_at_point takes the later one", ui::control_at_point(s.canvas.ui, 175, 175) == later);
  ui::control_set_depth_offset(later, -1000.0f);
  ui::control_set_depth_offset(first_c, -1000.0f);
  Control below = ui::control_at_point(s.canvas.ui, 175, 175);
  EXPECT("a control whose effective depth is below 0 is never picked by control_at_point", below != first_c && below != later);
  ui::control_set_depth_offset(later, 0.0f);
  ui::control_set_depth_offset(first_c, 0.0f);

  // Off the canvas: unmarked and exited in the same pass.
  input::feed_mouse_move(900, 175, 0, 0, 0.0, 0);
  got = s.pass();
  EXPECT("leaving the canvas unmarks and exits in the same pass",
         ui::get_marked(s.canvas.ui) == 0 && same(of_type(got, {"enter", "exit"}), {ev("exit", first_c)}) &&
             !ui::control_get_input_inside(first_c));

  // Moving from one control to another: the old one's exit comes before the new one's enter.
  input::feed_mouse_move(120, 120, 0, 0, 0.0, 0);
  s.pass();
  input::feed_mouse_move(240, 240, 0, 0, 0.0, 0);
  got = s.pass();
  EXPECT("crossing from one control to another gives exit before enter",
         same(of_type(got, {"enter", "exit"}), {ev("exit", first_c), ev("enter", later)}));

  // The pointer's move goes to the control it moves onto, never to the one it left.
  {
    Control apart = s.make(0, glm::vec4(500, 100, 100, 100));
    ui::commit_now(s.canvas.ui);
    struct Move {
      const char* name;
      i32 fx, fy, tx, ty;
      Control to;
    };
    const Move moves[] = {{"within one control", 120, 120, 130, 130, first_c},
                          {"from one control onto one apart", 120, 120, 550, 150, apart},
                          {"back from it", 550, 150, 120, 120, first_c},
                          {"from a control onto the bare canvas", 550, 150, 700, 500, 0},
                          {"from the bare canvas onto a control", 700, 500, 550, 150, apart}};
    for (const Move& m : moves) {
      input::feed_mouse_move(m.fx, m.fy, 0, 0, 0.0, 0);
      s.pass();
      input::feed_mouse_move(m.tx, m.ty, 0, 0, 0.0, 0);
      const std::vector<Seen> got = of_type(s.pass(), {"move"});
      EXPECT(std::string("the pointer's move ") + m.name + " reaches the control under it alone",
             m.to ? same(got, {ev("move", m.to)}) : got.empty());
    }
    ui::control_destroy_now(apart);
    ui::commit_now(s.canvas.ui);
    input::feed_mouse_move(240, 240, 0, 0, 0.0, 0);
    s.pass();
  }

  // Unmarking a control that is not the marked one, or one already destroyed, keeps the mark.
  Control gone = s.make(0, glm::vec4(400, 400, 10, 10));
  ui::commit_now(s.canvas.ui);
  const bool was_inside = ui::control_point_inside(gone, 405, 405) && ui::control_can_see_point(gone, 405, 405);
  ui::control_destroy_now(gone);
  EXPECT("a destroyed control, and no control, hold no point and see none where it was",
         was_inside && !ui::control_point_inside(gone, 405, 405) && !ui::control_can_see_point(gone, 405, 405) &&
             !ui::control_point_inside(0, 405, 405) && !ui::control_can_see_point(0, 405, 405));
  ui::unmark(first_c);
  const bool kept_other = ui::get_marked(s.canvas.ui) == later;
  ui::unmark(gone);
  EXPECT("unmarking another control or a destroyed one leaves the marked control marked",
         kept_other && ui::get_marked(s.canvas.ui) == later);

  // A focused and marked child of a destroyed control: the next move leaves nothing focused or marked.
  {
    Control doomed = s.make(0, glm::vec4(600, 400, 100, 100));
    Control kid = s.make(doomed, glm::vec4(10, 10, 50, 50));
    ui::commit_now(s.canvas.ui);
    const glm::vec4 kb = ui::control_get_bounds_abs(kid);
    input::feed_mouse_move((i32)(kb.x + 5), (i32)(kb.y + 5), 0, 0, 0.0, 0);
    s.pass();
    ui::focus(kid);
    const bool held = ui::get_focused(s.canvas.ui) == kid && ui::get_marked(s.canvas.ui) == kid;
    ui::control_destroy(doomed);
    // Until the frame removes them, the destroyed pair lies under no point.
    vn::Array<Control> under(vn::default_allocator());
    ui::controls_at_point(s.canvas.ui, kb.x + 5, kb.y + 5, under);
    const Control top = ui::control_at_point(s.canvas.ui, kb.x + 5, kb.y + 5);
    EXPECT("a control destroyed this frame, and its child, are listed at no point and hold none",
           vn::array::index_of(under, doomed) < 0 && vn::array::index_of(under, kid) < 0 && top != doomed && top != kid &&
               !ui::control_point_inside(kid, kb.x + 5, kb.y + 5) && !ui::control_point_inside(doomed, kb.x + 5, kb.y + 5));
    input::feed_mouse_move((i32)(kb.x + 6), (i32)(kb.y + 6), 0, 0, 0.0, 0);
    s.pass();
    EXPECT(fmt::format("after its parent is destroyed the focused, marked child is neither on the next move ({} {} {} {})", held,
                       ui::get_focused(s.canvas.ui), ui::get_marked(s.canvas.ui), kid),
           held && ui::get_focused(s.canvas.ui) == 0 && ui::get_marked(s.canvas.ui) == 0);
    input::feed_mouse_move(240, 240, 0, 0, 0.0, 0);
    s.pass();
  }

  // A hidden control leaves focus, capture and the mark at once, and the inside list next pass.
  ui::focus(later);
  ui::capture(later);
  ui::control_set_visible(later, false);
  got = s.pass();
  EXPECT("hiding drops focus, capture and the mark of the control, and exits it",
         ui::get_focused(s.canvas.ui) == 0 && ui::get_captured(s.canvas.ui) == 0 && ui::get_marked(s.canvas.ui) == 0 &&
             !ui::control_get_input_inside(later));
}

// --- hover and press pairs ------------------------------------------------------------------------

// Two controls side by side, each taken twice through over, down, up and out while the other
// stays away: each phase gives its control one event of the pair's half and none to the other,
// and the states a script reads (inside, pressed, the style state) follow.
void hover_press_pairs() {
  auto name_of = [](ID32 v) -> std::string {
    for (const char* n : {"enter", "exit", "press", "release", "hover", "normal", "disabled"})
      if (v == core::id32(n)) return n;
    return "?";
  };
  Stage s("ui.input.pairs");
  const Control controls[2] = {s.make(0, glm::vec4(100, 100, 100, 100)), s.make(0, glm::vec4(300, 100, 100, 100))};
  ui::commit_now(s.canvas.ui);
  s.pass();
  auto state = [&](Control c) {
    const ui::ControlData* d = ui::control_record(c);
    return std::string(ui::control_get_input_inside(c) ? "inside" : "outside") + (ui::control_get_input_pressed(c) ? " pressed " : " ") +
           name_of(ui::style_state(*d, ui::Row{}, ui::Row{}));
  };
  for (int k = 0; k < 2; ++k) {
    const Control c = controls[k], other = controls[1 - k];
    const i32 x = k == 0 ? 150 : 350;
    std::string seen, expect;
    for (int round = 1; round <= 2; ++round) {
      struct Phase {
        const char* name;
        std::function<void()> feed;
        const char* expect;
      };
      const Phase phases[] = {
          {"over", [&] { input::feed_mouse_move(x, 150, 0, 0, 0.0, 0); }, "enter, inside hover"},
          {"down", [&] { input::feed_mouse_down(x, 150, 1, 0.0, 0); }, "press, inside pressed press"},
          {"up", [&] { input::feed_mouse_up(x, 150, 1, 0.0, 0); }, "release, inside hover"},
          {"out", [&] { input::feed_mouse_move(250, 500, 0, 0, 0.0, 0); }, "exit, outside normal"},
      };
      for (const Phase& p : phases) {
        p.feed();
        std::string got;
        bool quiet = true;
        for (const ui::UIEvent& e : s.pass()) {
          const bool pair = e.type == id("enter") || e.type == id("exit") || e.type == id("press") || e.type == id("release");
          if (pair && e.control == c) got += std::string(got.empty() ? "" : " ") + name_of(e.type);
          if (pair && e.control == other) quiet = false;
        }
        seen += std::string(p.name) + ": " + got + ", " + state(c) + (quiet && state(other) == "outside normal" ? "" : " (the other moved)") + "; ";
        expect += std::string(p.name) + ": " + p.expect + "; ";
      }
    }
    EXPECT("control " + std::to_string(k + 1) + " of 2, twice: " + expect + "(saw " + seen + ")", seen == expect);
  }
  // The fourth style state: a disabled control under the pointer reads "disabled" and is not
  // entered; enabled again under a moving pointer it is entered and reads "hover".
  ui::control_set_disabled(controls[0], true);
  input::feed_mouse_move(150, 150, 0, 0, 0.0, 0);
  s.pass();
  const std::string off = state(controls[0]);
  ui::control_set_disabled(controls[0], false);
  input::feed_mouse_move(151, 150, 0, 0, 0.0, 0);
  s.pass();
  EXPECT("disabled under the pointer: outside disabled; enabled again: inside hover (saw " + off + ", " + state(controls[0]) + ")",
         off == "outside disabled" && state(controls[0]) == "inside hover");
}

// --- pointer edges --------------------------------------------------------------------------------

// The system cursor of a hovered control, the canvas's four edges, keys and text to a focused
// control without keys, the wheel against a clipped focus, presses past an unusable focus,
// internal children under the pointer, and input the UI does not route.
void pointer_edges() {
  Stage s("ui.input.edges");
  Control a = s.make(0, glm::vec4(100, 100, 100, 60));
  ui::control_set_system_cursor(a, 7);
  ui::commit_now(s.canvas.ui);
  const i32 requests = runtime::mouse_system_cursor_requests();
  input::feed_mouse_move(150, 120, 0, 0, 0.0, 0);
  s.pass();
  const i32 over = runtime::current_mouse_system_cursor();
  input::feed_mouse_move(300, 120, 0, 0, 0.0, 0);
  s.pass();
  EXPECT("hovering a control with a system cursor shows it, and leaving it takes the request back",
         over == 7 && runtime::current_mouse_system_cursor() != 7 && runtime::mouse_system_cursor_requests() == requests);
  {
    // Another control marked by a call while the hovered one shows its cursor: that request goes.
    Control next = s.make(0, glm::vec4(200, 100, 100, 60));
    ui::commit_now(s.canvas.ui);
    input::feed_mouse_move(150, 120, 0, 0, 0.0, 0);
    s.pass();
    const i32 hovered = runtime::mouse_system_cursor_requests();
    ui::mark(next);
    EXPECT("marking another control by a call takes back the hovered control's cursor request",
           hovered == requests + 1 && runtime::mouse_system_cursor_requests() == requests);
    ui::unmark(next);
    ui::control_destroy(next);
    ui::commit_now(s.canvas.ui);
    input::feed_mouse_move(300, 120, 0, 0, 0.0, 0);
    s.pass();
  }

  {
    // A child that takes input inside the hovered control: its parent's cursor goes while the
    // child is under the pointer and comes back with the pointer.
    Control child = s.make(a, glm::vec4(10, 10, 30, 30));
    ui::commit_now(s.canvas.ui);
    const glm::vec4 cb = ui::control_get_bounds_abs(child);
    struct Step {
      i32 x, y;
      i32 cursor, requests;
    };
    const Step steps[] = {{150, 150, 7, requests + 1},
                          {(i32)(cb.x + 5), (i32)(cb.y + 5), 0, requests},
                          {150, 150, 7, requests + 1},
                          {300, 120, 0, requests}};
    std::string seen;
    bool held = true;
    for (const Step& st : steps) {
      input::feed_mouse_move(st.x, st.y, 0, 0, 0.0, 0);
      s.pass();
      const i32 shown = runtime::current_mouse_system_cursor() == 7 ? 7 : 0;
      seen += std::to_string(shown) + "/" + std::to_string(runtime::mouse_system_cursor_requests() - requests) + " ";
      held = held && shown == st.cursor && runtime::mouse_system_cursor_requests() == st.requests;
    }
    EXPECT("a parent's cursor goes over its child that takes input and comes back over the parent (" + seen + ")", held);
    ui::control_destroy(child);
    ui::commit_now(s.canvas.ui);
  }

  // The focused control follows the pointer while it is on the canvas, up to each edge.
  ui::focus(a);
  s.pass();
  struct Point {
    i32 x, y;
    bool on;
  };
  for (Point p : {Point{150, 120, true}, Point{0, 300, true}, Point{-1, 300, false}, Point{800, 300, true}, Point{801, 300, false}, Point{400, 0, true},
                  Point{400, -1, false}, Point{400, 600, true}, Point{400, 601, false}}) {
    input::feed_mouse_move(p.x, p.y, 0, 0, 0.0, 0);
    const std::vector<ui::UIEvent> got = s.pass();
    EXPECT("the focused control gets the pointer's move at (" + std::to_string(p.x) + ", " + std::to_string(p.y) + ") only on the canvas",
           (of_type(got, {"move"}).size() == 1) == p.on);
  }

  ui::unfocus(a);
  s.pass();
  ui::focus_invalidate(s.canvas.ui);
  const Control after_none = ui::get_focused(s.canvas.ui);
  ui::focus(a);
  ui::focus_invalidate(s.canvas.ui);
  EXPECT("focus_invalidate leaves nothing focused, with nothing focused before and with a focus",
         after_none == 0 && ui::get_focused(s.canvas.ui) == 0);
  s.pass();

  // Keys and text reach a focused control and its ancestors only when it takes keys itself.
  Control keyed = s.make(0, glm::vec4(600, 0, 100, 100));
  ui::control_set_allow_keys(keyed, true);
  Control typist = s.make(keyed, glm::vec4(0, 0, 50, 50));
  ui::focus(typist);
  s.pass();
  for (bool keys : {false, true}) {
    ui::control_set_allow_keys(typist, keys);
    input::feed_key_down('k', 0, false, 0, 0.0, 0);
    input::feed_key_up('k', 0, 0, 0.0, 0);
    input::feed_text("t", 0, 0, input::kTextInput, 0.0, 0);
    const std::vector<ui::UIEvent> got = s.pass();
    EXPECT(std::string("a focused control ") + (keys ? "with" : "without") + " keys and its parent get " +
               (keys ? "both keys and the text each" : "none of them"),
           of_type(got, {"key", "text"}).size() == (keys ? 6u : 0u));
  }
  ui::unfocus(typist);
  s.pass();

  // The wheel: a focused control clipped away from the pointer gets none, the marked one does.
  Control clip = s.make(0, glm::vec4(0, 300, 100, 100));
  ui::control_set_clip(clip, true);
  Control f = s.make(clip, glm::vec4(0, 0, 100, 100));
  Control m = s.make(0, glm::vec4(300, 300, 100, 100));
  ui::commit_now(s.canvas.ui);
  ui::focus(f);
  s.pass();
  struct Wheel {
    i32 x, y;
    bool to_f, to_m, m_on;
  };
  for (Wheel w : {Wheel{350, 350, false, true, true}, Wheel{50, 350, true, false, true}, Wheel{350, 350, false, false, false},
                  Wheel{450, 550, false, false, true}}) {
    ui::control_set_allow_input(m, w.m_on);
    input::feed_mouse_move(w.x, w.y, 0, 0, 0.0, 0);
    s.pass();
    input::feed_mouse_wheel(0.0, 1.0, 0.0, 0);
    const std::vector<ui::UIEvent> got = s.pass();
    bool to_f = false, to_m = false;
    for (const Seen& e : of_type(got, {"scroll"})) to_f = to_f || e.control == f, to_m = to_m || e.control == m;
    EXPECT("the wheel at (" + std::to_string(w.x) + ", " + std::to_string(w.y) + ") goes to the focused control where it sees the pointer "
               "and to a marked control that takes input",
           to_f == w.to_f && to_m == w.to_m);
  }
  ui::control_set_allow_input(m, true);

  // The wheel over a control both focused and marked scrolls it once; over a marked control
  // that stopped taking input it scrolls neither it nor its parent (a disabled one is unmarked
  // by the commit before the wheel is read).
  ui::focus(m);
  input::feed_mouse_move(350, 350, 0, 0, 0.0, 0);
  s.pass();
  input::feed_mouse_wheel(0.0, 1.0, 0.0, 0);
  const std::vector<Seen> both = of_type(s.pass(), {"scroll"});
  EXPECT("the wheel over a control both focused and marked scrolls it once",
         ui::get_marked(s.canvas.ui) == m && same(both, {ev("scroll", m)}));
  ui::focus(f);
  Control list = s.make(0, glm::vec4(200, 0, 150, 80));
  Control item = s.make(list, glm::vec4(10, 10, 50, 50));
  ui::commit_now(s.canvas.ui);
  input::feed_mouse_move(230, 30, 0, 0, 0.0, 0);
  s.pass();
  const bool item_marked = ui::get_marked(s.canvas.ui) == item;
  for (int off : {0, 1}) {
    ui::mark(item);
    if (off == 0) ui::control_set_disabled(item, true);
    else ui::control_set_allow_input(item, false);
    input::feed_mouse_wheel(0.0, 1.0, 0.0, 0);
    const std::vector<Seen> got = of_type(s.pass(), {"scroll"});
    EXPECT(std::string("the wheel over a marked control ") + (off == 0 ? "disabled" : "without input") +
               " scrolls neither it nor its parent",
           item_marked && got.empty());
    ui::control_set_disabled(item, false);
    ui::control_set_allow_input(item, true);
  }

  // While a control is captured, a marked control that takes no input gets no motion, nor do
  // its ancestors; a marked one that does gets it with them.
  ui::capture(list);
  for (bool usable : {false, true}) {
    ui::mark(item);
    ui::control_set_allow_input(item, usable);
    input::feed_mouse_move(232, 32, 2, 2, 0.0, 0);
    const std::vector<Seen> got = of_type(s.pass(), {"move"});
    EXPECT(std::string("a captured control's motion reaches a marked child ") +
               (usable ? "that takes input, and its parent" : "without input nowhere"),
           ui::get_marked(s.canvas.ui) == item && (usable ? same(got, {ev("move", item), ev("move", list)}) : got.empty()));
  }
  // A captured control that takes no input, or is disabled (and captured again: disabling lets
  // go of the capture), passes no motion to its marked child either.
  ui::control_set_allow_input(item, true);
  for (bool disabled : {false, true}) {
    ui::control_set_allow_input(list, disabled);
    ui::control_set_disabled(list, disabled);
    ui::capture(list);
    ui::mark(item);
    s.pass();
    input::feed_mouse_move(233, 33, 1, 1, 0.0, 0);
    EXPECT(fmt::format("a captured control {} gives a marked child that takes input no motion", disabled ? "disabled" : "without input"),
           ui::get_marked(s.canvas.ui) == item && of_type(s.pass(), {"move"}).empty());
  }
  ui::control_set_disabled(list, false);
  ui::control_set_allow_input(list, true);
  // Captured and focused, the control marks its child under the pointer, or itself past it.
  ui::focus(list);
  struct Over {
    i32 x, y;
    bool on_item;
  };
  for (Over o : {Over{230, 30, true}, Over{300, 30, false}, Over{230, 70, false}}) {
    input::feed_mouse_move(o.x, o.y, 1, 1, 0.0, 0);
    s.pass();
    EXPECT(fmt::format("a captured and focused control with the pointer at ({}, {}) marks {}", o.x, o.y,
                       o.on_item ? "its child there" : "itself"),
           ui::get_marked(s.canvas.ui) == (o.on_item ? item : list));
  }
  ui::uncapture(list);
  ui::control_destroy_now(item);
  ui::control_destroy_now(list);
  s.pass();

  // A focused control that no longer takes input gets no presses; the marked one still does.
  ui::control_set_allow_input(f, false);
  for (bool over_m : {true, false}) {
    input::feed_mouse_move(over_m ? 350 : 450, over_m ? 350 : 550, 0, 0, 0.0, 0);
    s.pass();
    input::feed_mouse_down(over_m ? 350 : 450, over_m ? 350 : 550, 1, 0.0, 0);
    input::feed_mouse_up(over_m ? 350 : 450, over_m ? 350 : 550, 1, 0.0, 0);
    const std::vector<Seen> got = of_type(s.pass(), {"press", "release"});
    EXPECT(std::string("a press ") + (over_m ? "over another control goes to it alone" : "over nothing goes nowhere") +
               " while the focused control takes no input",
           over_m ? same(got, {ev("press", m), ev("release", m)}) : got.empty());
  }

  // An internal child under the pointer answers as the listed control that holds it.
  Control holder = s.make(0, glm::vec4(500, 400, 100, 100));
  Control inner = s.make(0, glm::vec4(0, 0, 50, 50));
  ui::control_child_add(holder, inner, true);
  Control grand = s.make(0, glm::vec4(0, 0, 20, 20));
  ui::control_child_add(inner, grand, true);
  ui::commit_now(s.canvas.ui);
  EXPECT("control_at_point lifts internal children to the listed control holding them",
         ui::control_at_point(s.canvas.ui, 505, 405) == holder && ui::control_at_point(s.canvas.ui, 590, 490) == holder);

  // What a control can see of an area through its clipping ancestors.
  Control frame = s.make(0, glm::vec4(20, 450, 60, 40), false);
  ui::control_set_clip(frame, true);
  Control peek = s.make(frame, glm::vec4(0, 0, 200, 100), false);
  struct Area {
    glm::vec4 r;
    bool seen;
  };
  for (Area k : {Area{glm::vec4(30, 460, 5, 5), true}, Area{glm::vec4(81, 460, 5, 5), false}, Area{glm::vec4(10, 460, 15, 5), true},
                 Area{glm::vec4(10, 460, 9, 5), false}, Area{glm::vec4(30, 491, 5, 5), false}, Area{glm::vec4(30, 440, 5, 9), false}, Area{glm::vec4(30, 440, 5, 15), true},
                 Area{glm::vec4(30, 460, 0, 5), false}, Area{glm::vec4(30, 460, 5, 0), false}})
    EXPECT("a clipped child sees the area (" + std::to_string((i32)k.r.x) + ", " + std::to_string((i32)k.r.y) + ", " +
               std::to_string((i32)k.r.z) + ", " + std::to_string((i32)k.r.w) + ") only where it meets the clip",
           ui::control_can_see_area(peek, k.r) == k.seen);
  // A clipping frame with no width or no height leaves nothing to see, its edge included.
  for (const glm::vec4 box : {glm::vec4(40, 450, 0, 40), glm::vec4(40, 450, 40, 0)}) {
    Control flat = s.make(0, box, false);
    ui::control_set_clip(flat, true);
    Control under = s.make(flat, glm::vec4(0, 0, 20, 20), false);
    ui::commit_now(s.canvas.ui);
    EXPECT(std::string("a child of a clipping frame ") + (box.z == 0 ? "without width" : "without height") +
               " sees nothing, not even at the frame's edge",
           !ui::control_can_see_area(under, glm::vec4(40, 450, 5, 5)));
    ui::control_destroy_now(under);
    ui::control_destroy_now(flat);
  }
  // A point on the child past its clipping frame lists neither; without the clip the child.
  auto listed_past_frame = [&] {
    ui::commit_now(s.canvas.ui);
    vn::Array<Control> under(vn::default_allocator());
    ui::controls_at_point(s.canvas.ui, 200, 460, under);
    return std::make_pair(vn::array::index_of(under, peek) >= 0, vn::array::index_of(under, frame) >= 0);
  };
  const auto clipped_hits = listed_past_frame();
  ui::control_set_clip(frame, false);
  const auto open_hits = listed_past_frame();
  EXPECT("a point past a clipping frame finds nothing of it; without the clip it finds the child alone",
         !clipped_hits.first && !clipped_hits.second && open_hits.first && !open_hits.second);
  const bool unclipped = ui::control_can_see_area(peek, glm::vec4(200, 460, 5, 5));
  ui::control_set_visible(frame, false);
  EXPECT("without the clip it sees past the frame; under a hidden parent it sees nothing",
         unclipped && !ui::control_can_see_area(peek, glm::vec4(30, 460, 5, 5)));

  // Gamepad input is not the UI's to route.
  input::feed_mouse_move(350, 350, 0, 0, 0.0, 0);
  s.pass();
  input::feed_gamepad_down(0, 1, 1.0, 0.0);
  input::feed_gamepad_axis(0, 0, 0.5, 0.0);
  EXPECT("gamepad records queue no UI event", s.pass().empty());
}

// Spans of a label's text: crossing from one span to another exits the old before entering
// the new; leaving every span exits; the control's exit clears the span.
void spans() {
  Stage s("ui.input.spans");
  Control label = s.make(0, glm::vec4(0, 0, 200, 40));
  ui::ControlData& d = *ui::control_record(label);
  const ID32 a = id("span.a"), b = id("span.b");
  ui::control_hover_span(*s.ctx, d, 1, a, 5, 7);
  ui::control_hover_span(*s.ctx, d, 2, a, 6, 8);
  ui::control_hover_span(*s.ctx, d, 3, b, 50, 9);
  ui::control_hover_span(*s.ctx, d, 4, 0, 150, 11);
  std::vector<u32> kinds, tags;
  std::vector<glm::vec2> points;
  for (const ui::UIEvent& e : s.ctx->events) {
    kinds.push_back(ui::payload_of<ui::EventInteract>(e).kind);
    tags.push_back(ui::payload_of<ui::EventInteract>(e).tag);
    points.push_back({ui::payload_of<ui::EventInteract>(e).x, ui::payload_of<ui::EventInteract>(e).y});
  }
  EXPECT("a span's exit comes before the next span's enter, and the same span twice gives nothing",
         kinds == std::vector<u32>({id("enter"), id("exit"), id("enter"), id("exit")}) && tags == std::vector<u32>({a, a, b, b}));
  EXPECT("each enter and exit is at the point that made it, x and y each its own",
         points == std::vector<glm::vec2>({{5, 7}, {50, 9}, {50, 9}, {150, 11}}));
  s.drop_events();
  ui::control_hover_span(*s.ctx, d, 5, a, 5, 5);
  s.drop_events();
  ui::control_set_inside(*s.ctx, label, false);
  EXPECT("exiting the control exits its span at (0, 0)",
         s.ctx->events.count == 2 && s.ctx->events[1].type == id("interact") &&
             ui::payload_of<ui::EventInteract>(s.ctx->events[1]).kind == id("exit") &&
             ui::payload_of<ui::EventInteract>(s.ctx->events[1]).x == 0.0f && d.hover_value == 0);
  s.drop_events();
}

void projection() {
  glm::vec3 hit(9.0f);
  EXPECT("a ray parallel to the plane is no hit",
         !ui::ray_plane_hit(glm::vec3(0), glm::vec3(0, 0, 1), glm::vec3(0, 0, 5), glm::vec3(1, 0, 0), hit) && hit == glm::vec3(9.0f));
  EXPECT("a plane behind the ray's origin is no hit",
         !ui::ray_plane_hit(glm::vec3(0), glm::vec3(0, 0, 1), glm::vec3(0, 0, 5), glm::vec3(0, 0, 1), hit));
  EXPECT("a plane in front is hit where the ray meets it",
         ui::ray_plane_hit(glm::vec3(0), glm::vec3(0, 0, 1), glm::vec3(1, 2, 5), glm::vec3(0, 0, -1), hit) && hit == glm::vec3(1, 2, 0));

  // In an 800 x 600 window, the canvas camera stands in front of the canvas looking at it, then
  // turns away from it: the window's centre is a hit, then every ray misses.
  UIStage stage;
  InputScope input;
  const camera::WindowHooks saved = camera::window_hooks();
  camera::set_window_hooks({[](i32* w, i32* h) { *w = 800, *h = 600; }, nullptr});
  Canvas canvas = make_canvas("ui.input.projection", 0);
  ui::UIData& ctx = ui::context_of(canvas.ui);
  Control c = ui::control_create(canvas.ui);
  ui::control_set_bounds(c, glm::vec4(0, 0, 800, 600));
  ui::control_set_allow_input(c, true);
  ui::commit_now(canvas.ui);
  camera::set3D(canvas.camera, 1.0f, 800.0f / 600.0f, 0.1f, 1000.0f, camera::kFromScript);
  const glm::vec3 eye(400, 300, 500);
  camera::look_at(canvas.camera, eye, eye - glm::vec3(0, 0, 1), glm::vec3(0, 1, 0));
  const ui::CanvasPoint facing = ui::window_to_canvas(ctx, 400, 300);
  EXPECT("a camera facing the canvas hits it at the window's centre (" + std::to_string(facing.x) + ", " +
             std::to_string(facing.y) + ")",
         facing.hit && std::abs(facing.x - 400) <= 1 && std::abs(facing.y - 300) <= 1);
  // Off the centre, at (600, 150): half way to the right edge and to the top. Under a vertical
  // field of 60 degrees, at 500 from the canvas the window spans 500 tan(30) above the eye and
  // 4/3 of that to its right, so the ray meets the canvas 192.5 right of and 144.3 above the
  // eye: canvas (592.5, 600 - 444.3).
  camera::set3D(canvas.camera, 60.0f, 800.0f / 600.0f, 0.1f, 1000.0f, camera::kFromScript);
  camera::look_at(canvas.camera, eye, eye - glm::vec3(0, 0, 1), glm::vec3(0, 1, 0));
  const ui::CanvasPoint off = ui::window_to_canvas(ctx, 600, 150);
  const f32 up = 500.0f * std::tan(glm::radians(30.0f)), across = up * 800.0f / 600.0f;
  EXPECT("the window point (600, 150) hits the canvas at (" + std::to_string(off.x) + ", " + std::to_string(off.y) + ")",
         off.hit && std::abs(off.x - (i32)(400 + 0.5f * across)) <= 1 && std::abs(off.y - (i32)(300 - 0.5f * up)) <= 1);
  camera::look_at(canvas.camera, eye, eye + glm::vec3(0, 0, 1), glm::vec3(0, 1, 0));
  ui::mark(c);
  EXPECT("turned away, a window point whose ray misses the canvas is no hit", !ui::window_to_canvas(ctx, 10, 10).hit &&
                                                                               !ui::window_to_canvas(ctx, 400, 300).hit);
  input::feed_mouse_move(10, 10, 0, 0, 0.0, 0);
  ui::process_input(ctx);
  EXPECT("a motion that misses the canvas unmarks instead of mapping the world origin in", ui::get_marked(canvas.ui) == 0);
  input::reset_frame();
  // The canvas turned a quarter about y (its x along world -z, its face towards +x) and the
  // camera looking at it along -x: the window's centre hits the canvas's centre.
  transform::make_with(canvas.ui, glm::vec3(0.0f), glm::quat(0.70710678f, 0, 0.70710678f, 0), glm::vec3(1.0f));
  transform::sync_world(canvas.world);
  const glm::vec3 side(500, 300, -400);
  camera::look_at(canvas.camera, side, side - glm::vec3(1, 0, 0), glm::vec3(0, 1, 0));
  const ui::CanvasPoint turned = ui::window_to_canvas(ctx, 400, 300);
  EXPECT("a canvas turned to face +x is hit at its centre along -x (" + std::to_string(turned.x) + ", " +
             std::to_string(turned.y) + ")",
         turned.hit && std::abs(turned.x - 400) <= 1 && std::abs(turned.y - 300) <= 1);
  camera::set_window_hooks(saved);
}

// --- the event tick ---------------------------------------------------------------------------------

struct Tabs {
  Stage s{"ui.input.tab"};
  Control parent, a, b, c;
  Tabs() {
    parent = s.make(0, glm::vec4(0, 0, 300, 100));
    a = s.make(parent, glm::vec4(0, 0, 50, 50));
    b = s.make(parent, glm::vec4(100, 0, 50, 50));
    c = s.make(parent, glm::vec4(200, 0, 50, 50));
    for (Control x : {a, b, c}) {
      ui::control_set_allow_keys(x, true);
      ui::control_set_allow_tab(x, true);
    }
    ui::control_set_allow_tab(b, false);
  }
  void tab(bool shift) {
    input::feed_key_down(9, 43, false, shift ? 1 : 0, 0.0, 0);
    ui::commit_now(s.canvas.ui);
    ui::process_input(*s.ctx);
    input::reset_frame();
  }
};

void tab_and_cancel() {
  {
    Tabs t;
    ui::focus(t.a);
    t.tab(false);
    ui::internal_tick_events();
    bool forward = ui::get_focused(t.s.canvas.ui) == t.c;
    t.tab(true);
    ui::internal_tick_events();
    EXPECT("Tab skips a control without allow_tab, Shift+Tab goes back",
           forward && ui::get_focused(t.s.canvas.ui) == t.a);
    ui::control_set_allow_tab(t.c, false);
    t.tab(false);
    ui::internal_tick_events();
    EXPECT("a Tab search that finds no other control stops back at its start", ui::get_focused(t.s.canvas.ui) == t.a);
    ui::control_set_allow_tab(t.a, false);
    t.tab(false);
    ui::internal_tick_events();
    EXPECT("a Tab search where no control takes Tab, the focused one neither, ends and keeps the focus",
           ui::get_focused(t.s.canvas.ui) == t.a);
    ui::control_set_allow_tab(t.a, true);
    for (Control x : {t.b, t.c}) ui::control_set_allow_tab(x, true);
    ui::focus(t.c);
    t.tab(true);
    ui::internal_tick_events();
    EXPECT("Shift+Tab steps back to the control just before", ui::get_focused(t.s.canvas.ui) == t.b);
    // An internal child is in no list of its parent's: Tab from it has nowhere to go.
    Control inner = ui::control_create(t.s.canvas.ui);
    ui::control_child_add(t.parent, inner, true);
    ui::control_set_allow_keys(inner, true);
    ui::control_set_allow_tab(inner, true);
    ui::focus(inner);
    t.tab(false);
    ui::internal_tick_events();
    EXPECT("Tab from an internal child keeps the focus on it", ui::get_focused(t.s.canvas.ui) == inner);
  }
  {
    // The ends of the list: Shift+Tab from the first goes to the last, Tab from the last to the
    // first; a disabled control is passed over.
    Tabs t;
    ui::control_set_allow_tab(t.b, true);
    struct Step {
      const char* what;
      Control from;
      bool shift, b_disabled;
      Control to;
    };
    for (const Step& k : {Step{"Shift+Tab from the first control goes to the last", t.a, true, false, t.c},
                          Step{"Tab from the last control goes to the first", t.c, false, false, t.a},
                          Step{"Tab passes a disabled control", t.a, false, true, t.c},
                          Step{"Shift+Tab passes it too", t.c, true, true, t.a}}) {
      ui::control_set_disabled(t.b, k.b_disabled);
      ui::focus(k.from);
      t.tab(k.shift);
      ui::internal_tick_events();
      EXPECT(k.what, ui::get_focused(t.s.canvas.ui) == k.to);
    }
    ui::control_set_disabled(t.b, false);
    // Only a fresh Tab press steps: not its release, a repeat or another key.
    const std::function<void()> others[] = {
        [] { input::feed_key_up(9, 43, 0, 0.0, 0); },
        [] { input::feed_key_down(9, 43, true, 0, 0.0, 0); },
        [] { input::feed_key_down('x', 27, false, 0, 0.0, 0); },
    };
    for (const auto& feed : others) {
      ui::focus(t.a);
      feed();
      ui::commit_now(t.s.canvas.ui);
      ui::process_input(*t.s.ctx);
      input::reset_frame();
      ui::internal_tick_events();
      EXPECT("Tab's release, a repeated Tab and another key keep the focus", ui::get_focused(t.s.canvas.ui) == t.a);
    }
    // A control whose row asks to keep Tab gets the press and keeps the focus.
    const ID32 keeper_type = id("vorn: ui/test/keeps_tab.control");
    const char def[] = "block = { fields = [ { name = \"keep_tab\" type = \"boolean\" default = true tags = [] } ] }";
    if (!blocks::has_block(keeper_type)) blocks::define(keeper_type, def, sizeof(def) - 1);
    Control keeper = ui::make_control(t.s.canvas.ui, keeper_type, 0);
    ui::control_child_add(t.parent, keeper, false);
    ui::control_set_allow_keys(keeper, true);
    ui::control_set_allow_tab(keeper, true);
    for (bool keep : {true, false}) {
      ui::write_bool(ui::data_row(*ui::control_record(keeper)), "keep_tab", keep);
      ui::focus(keeper);
      t.tab(false);
      ui::internal_tick_events();
      EXPECT(std::string("a control whose row has keep_tab ") + (keep ? "on keeps the focus" : "off passes it on"),
             ui::get_focused(t.s.canvas.ui) == (keep ? keeper : t.a));
    }
    // A control's process scope: itself and the internal children under it, not its listed ones.
    Control inner = ui::control_create(t.s.canvas.ui), deeper = ui::control_create(t.s.canvas.ui);
    ui::control_child_add(t.parent, inner, true);
    ui::control_child_add(inner, deeper, true);
    EXPECT("internal children and theirs are in the holder's process scope, listed children and strangers are not",
           ui::control_in_process_scope(t.parent, 0) && ui::control_in_process_scope(t.parent, t.parent) &&
               ui::control_in_process_scope(t.parent, inner) && ui::control_in_process_scope(t.parent, deeper) &&
               !ui::control_in_process_scope(t.parent, t.a) && !ui::control_in_process_scope(inner, t.parent) &&
               !ui::control_in_process_scope(t.a, deeper));
    // A chain of internal children deeper than a short walk, and a control already gone.
    Control at = deeper;
    for (i32 n = 0; n < 80; ++n) {
      Control next = ui::control_create(t.s.canvas.ui);
      ui::control_child_add(at, next, true);
      at = next;
    }
    Control gone = ui::control_create(t.s.canvas.ui);
    ui::control_child_add(inner, gone, true);
    ui::control_destroy_now(gone);
    EXPECT("a control 80 internal levels down is in scope, from a stranger it is not, and a destroyed one is not",
           ui::control_in_process_scope(t.parent, at) && !ui::control_in_process_scope(t.a, at) &&
               !ui::control_in_process_scope(t.parent, gone));
    // The next control for Tab: a lone child comes back to itself, a destroyed one has none.
    ui::UIData& ctx = ui::context_of(t.s.canvas.ui);
    Control lone = ui::control_create(t.s.canvas.ui);
    ui::control_child_add(at, lone, false);
    EXPECT("focus_next of a lone child is itself, of a destroyed control none",
           ui::focus_next(ctx, lone, 1) == lone && ui::focus_next(ctx, lone, -1) == lone &&
               ui::focus_next(ctx, gone, 1) == 0);
  }
  {
    Tabs t;
    ui::focus(t.a);
    u32 seen_key = 0, seen_other = 0;
    ui::listen([&](Entity, const ui::UIEvent& e) { (e.type == id("key") ? seen_key : seen_other) += 1; });
    t.tab(false);
    u32 key_id = 0;
    for (const ui::UIEvent& e : t.s.ctx->events)
      if (e.type == id("key")) key_id = e.id;
    ui::event_cancel(t.s.canvas.ui, key_id);
    ui::internal_tick_events();
    EXPECT("a cancelled id is skipped by every listener and by Tab for all its copies",
           seen_key == 0 && ui::get_focused(t.s.canvas.ui) == t.a);
    EXPECT("cancelled ids are cleared at the end of the event tick",
           t.s.ctx->cancelled_events.count == 0 && !ui::event_cancelled(t.s.canvas.ui, key_id));
    t.tab(false);
    ui::internal_tick_events();
    EXPECT("... so a later event is delivered and steps the focus", seen_key == 1 && ui::get_focused(t.s.canvas.ui) == t.c);
  }
  {
    // The parent allows keys too and has a sibling that takes Tab: the press reaches the
    // parent as well, yet the focus steps once, from the focused control.
    struct Case {
      const char* what;
      bool c_takes_tab;
      bool want_c;  // else the focus stays on a
    };
    const Case cases[] = {{"to the next sibling that takes Tab", true, true},
                          {"nowhere when no sibling takes Tab, never to the parent's sibling", false, false}};
    for (const Case& k : cases) {
      std::vector<Control> focused;  // outlives the stage, whose teardown may still deliver
      Tabs t;
      Control q = t.s.make(0, glm::vec4(0, 200, 50, 50));
      ui::control_set_allow_tab(q, true);
      ui::control_set_allow_keys(t.parent, true);
      ui::control_set_allow_tab(t.parent, true);
      ui::control_set_allow_tab(t.c, k.c_takes_tab);
      ui::focus(t.a);
      ui::internal_tick_events();
      ui::listen([&](Entity, const ui::UIEvent& e) {
        if (e.type == id("focus")) focused.push_back(e.control);
      });
      t.tab(false);
      u32 copies = 0;
      for (const ui::UIEvent& e : t.s.ctx->events) copies += e.type == id("key") ? 1 : 0;
      ui::internal_tick_events();
      const Control want = k.want_c ? t.c : t.a;
      const bool once = k.want_c ? focused == std::vector<Control>{t.c} : focused.empty();
      EXPECT(std::string("one Tab press with a parent that allows keys steps once: ") + k.what,
             copies == 2 && ui::get_focused(t.s.canvas.ui) == want && once);
    }
  }
}

void delivery_bounds() {
  Stage s("ui.input.loop");
  Control c = s.make(0, glm::vec4(0, 0, 10, 10));
  Entity self = s.canvas.ui;
  u64 calls = 0;
  ui::listen([&](Entity ui, const ui::UIEvent& e) {
    if (ui != self || e.type != id("again")) return;
    ++calls;
    ui::emit(c, id("again"));
    ui::event_text("a text the limit must release");
  });
  ui::emit(c, id("again"));
  int warned = warnings("kept queuing past", [] { ui::internal_tick_events(); });
  ui::UIRegistry* r = ui::registry();
  EXPECT("a listener that keeps queuing into its own context stops at the per-pass bound with one warning",
         warned == 1 && calls == ui::kBatchesPerPassMax && s.ctx->events.count == 0);
  EXPECT("events left at a limit are dropped with their texts released", r && r->event_texts.count == 0);
  calls = 0;
  ui::internal_tick_events();
  EXPECT("the next event tick carries on with nothing left over", calls == 0);
  // Ticks that empty the queue in one pass, or find it empty, say nothing of the limits.
  warned = warnings("recursive event loops", [&] {
    ui::internal_tick_events();
    ui::emit(c, id("once"));
    ui::internal_tick_events();
  });
  EXPECT("an event tick with nothing left, or one event, ends with no pass-limit warning", warned == 0 && s.ctx->events.count == 0);

  // Two contexts feeding each other across passes run into the pass limit.
  Canvas other = make_canvas("ui.input.loop.other", 0);
  Control d = ui::control_create(other.ui);
  u64 ping = 0;
  ui::listen([&](Entity ui, const ui::UIEvent& e) {
    if (e.type != id("ping")) return;
    ++ping;
    ui::emit(ui == self ? d : c, id("ping"));
  });
  ui::emit(c, id("ping"));
  warned = warnings("broke 9999 recursive event loops", [] { ui::internal_tick_events(); });
  EXPECT("events queued into an earlier context cause further passes, up to 10,000 with the warning",
         warned == 1 && ping >= ui::kEventPassesMax && s.ctx->events.count == 0 && ui::context_of(other.ui).events.count == 0);
  EXPECT("the pass limit runs exactly 10,000 passes, each delivering one ping in each context (" + std::to_string(ping) + ")",
         ping == 2 * (u64)ui::kEventPassesMax);
}

// A listener that destroys the context it hears: the rest of the batch is not delivered from
// the freed record, and the tick ends cleanly.
void listener_destroys() {
  Stage s("ui.input.destroyed");
  Control c = s.make(0, glm::vec4(0, 0, 10, 10));
  Entity e = s.canvas.ui;
  u32 heard = 0;
  ui::listen([&](Entity ui, const ui::UIEvent& ev) {
    if (ui != e || ev.type != id("bye")) return;
    ++heard;
    ui::destroy(e);
  });
  for (int i = 0; i < 3; ++i) ui::emit(c, id("bye"));
  ui::internal_tick_events();
  EXPECT("a listener destroying its context stops the delivery of that context", heard == 1 && !ui::has(e));
}

void event_cap() {
  Stage s("ui.input.cap");
  Control c = s.make(0, glm::vec4(0, 0, 10, 10));
  u32 tick = s.ctx->tick;
  int warned = warnings("events this tick", [&] {
    for (u32 i = 0; i < 65536; ++i) ui::emit(c, id("flood"));
  });
  bool tick_bits = true;
  for (const ui::UIEvent& e : s.ctx->events) tick_bits = tick_bits && (e.id >> 16) == (tick & 0xffffu);
  EXPECT("65,536 events in one tick give one warning and keep 65,535",
         warned == 1 && s.ctx->events.count == ui::kEventsPerTickMax);
  EXPECT("... and no id spills into the tick bits", tick_bits);
  EXPECT("an event past the cap answers id 0", ui::emit(c, id("flood")) == 0);
  s.drop_events();
}

void stale_strings() {
  UIStage stage;
  std::vector<u32> old;
  bool stale_dead = true, fresh = true;
  u32 first_handle = ui::set_string(0, "first");
  for (int i = 0; i < 3000; ++i) {
    ui::strings_release();
    u32 h = ui::set_string(0, "again");
    fresh = fresh && ui::get_string(h) && std::string(ui::get_string(h)) == "again";
    stale_dead = stale_dead && ui::get_string(first_handle) == nullptr && h != first_handle;
    for (u32 o : old) stale_dead = stale_dead && (o != h);
    if (i % 100 == 0) old.push_back(h);
  }
  for (u32 o : old) stale_dead = stale_dead && ui::get_string(o) == nullptr;
  ui::strings_release();
  EXPECT("a string handle released 3,000 times over still refuses its stale copies", stale_dead && fresh);

  // A handle the table never gave makes a new one rather than a row under that number.
  const u32 h = ui::set_string(0, "one");
  const u32 unknown = h + 1000, made = ui::set_string(unknown, "two");
  EXPECT("set_string with an unknown handle gives a new handle and leaves the unknown one empty",
         made != unknown && made != h && ui::get_string(made) && std::string(ui::get_string(made)) == "two" &&
             ui::get_string(unknown) == nullptr && std::string(ui::get_string(h)) == "one");
  ui::strings_release();

  // Event texts are cut at the cap on a character boundary.
  struct Cut {
    std::string text;
    size_t kept;
  };
  const std::string fill(ui::kEventTextMax - 1, 'a');
  for (const Cut& k : {Cut{fill + "\xC3\xA9z", ui::kEventTextMax - 1}, Cut{fill + "bz", ui::kEventTextMax},
                       Cut{fill + "b", ui::kEventTextMax}}) {
    const char* copy = ui::event_text(k.text.data(), k.text.size());
    EXPECT("an event text of " + std::to_string(k.text.size()) + " bytes keeps " + std::to_string(k.kept) + " whole characters",
           strlen(copy) == k.kept && k.text.compare(0, k.kept, copy) == 0);
  }
  EXPECT("a null event text reads empty", std::string(ui::event_text(nullptr, 4)).empty());
}

// The pass reads nothing for a UI whose input node has no channel active or whose world is
// an edit world, and the same move and press otherwise.
void input_node() {
  Stage s("ui.input.node");
  Control c = s.make(0, glm::vec4(0, 0, 200, 200));
  const ID32 node = id("ui.input.node");
  input::define_node_back({node, 0, 0, 0, 0, 0});
  ui::set_input_node(s.canvas.ui, node);
  struct Step {
    const char* name;
    u16 channels;
    bool edit, pressed;
  };
  for (const Step& st : {Step{"a UI whose input node has no channel active gets no event of a move and a press", 0, false, false},
                         Step{"a UI in an edit world gets none with its node's channel active and the control focused", 1, true, false},
                         Step{"the same UI gets the press once a channel of its node is active", 1, false, true}}) {
    input::channels_set(node, st.channels, 0, 0);
    // In the edit world the control is focused too, so the press has a control to go to.
    if (st.edit) {
      tag_add(s.canvas.world, id("edit"));
      ui::focus(c);
    } else {
      tag_remove(s.canvas.world, id("edit"));
      ui::unfocus(c);
    }
    s.drop_events();
    input::feed_mouse_move(20, 20, 0, 0, 0.0, 0);
    std::vector<ui::UIEvent> got = s.pass();
    input::feed_mouse_down(20, 20, 1, 0.0, 0);
    const std::vector<ui::UIEvent> down = s.pass();
    got.insert(got.end(), down.begin(), down.end());
    input::feed_mouse_up(20, 20, 1, 0.0, 0);
    s.pass();
    input::feed_mouse_move(500, 500, 0, 0, 0.0, 0);
    s.pass();
    EXPECT(st.name, input::channels_active(node) == (st.channels != 0) &&
                        (st.pressed ? same(of_type(got, {"press"}), {ev("press", c)}) : got.empty()));
  }
  ui::set_input_node(s.canvas.ui, 0);
  input::undefine_node(node);
}

}  // namespace

void register_world_ui_input_tests() {
  vorn::test::register_test("world.ui.input", "press orders", press_orders);
  vorn::test::register_test("world.ui.input", "drags", drags);
  vorn::test::register_test("world.ui.input", "drag delay", drag_delay);
  vorn::test::register_test("world.ui.input", "keys", keys);
  vorn::test::register_test("world.ui.input", "hover and edges", hover_and_edges);
  vorn::test::register_test("world.ui.input", "hover and press pairs, twice, on two controls", hover_press_pairs);
  vorn::test::register_test("world.ui.input", "pointer edges", pointer_edges);
  vorn::test::register_test("world.ui.input", "spans", spans);
  vorn::test::register_test("world.ui.input", "projection", projection);
  vorn::test::register_test("world.ui.input", "tab and cancel", tab_and_cancel);
  vorn::test::register_test("world.ui.input", "delivery bounds", delivery_bounds);
  vorn::test::register_test("world.ui.input", "listener destroys", listener_destroys);
  vorn::test::register_test("world.ui.input", "event cap", event_cap);
  vorn::test::register_test("world.ui.input", "stale strings", stale_strings);
  vorn::test::register_test("world.ui.input", "input node", input_node);
}
VORN_TEST_REGISTRAR(register_world_ui_input_tests);

}}  // namespace VORN_UNIT

}  // namespace vorn::world::ui_test
