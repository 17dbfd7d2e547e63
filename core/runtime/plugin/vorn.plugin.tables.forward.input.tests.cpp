// Suite "plugin.tables", the forwarding rows of the "input" and "draw" tables. Each slot, taken
// from the table a plugin requests, is called with arguments of distinct values and what it
// answers or changes is compared with the engine's own function called the same way: a state
// query over held, new, gone and untouched inputs; a graph or definition list built once
// through the slot and once through the engine; an injected event's record against the one the
// engine's feed writes; a drawing's streams against the engine's drawing of the same shape.

#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "core/runtime/core/vorn.id.h"
#include "core/runtime/geometry/vorn.geometry.tests.h"
#include "core/runtime/input/vorn.input.tests.h"
#include "core/runtime/plugin/vorn.plugin.h"
#include "core/runtime/plugin/vorn.plugin.tables.h"
#include "core/runtime/plugin/vorn.plugin.tests.h"
#include "core/runtime/render/vorn.draw.testing.h"
#include "core/runtime/render/vorn.render.geometry.testing.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace vorn::plugin::forward_input_test {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("plugin.tables");

namespace in = vorn::input;
using plugin::testing::requested;
using plugin::testing::Slot;

const vnInputTable* g_in = nullptr;

// --- state queries -------------------------------------------------------------------------------

// Keys, scan codes, buttons and pad buttons: one held since the frame before, one pressed this
// frame, one released this frame, one never touched. Scan codes differ from key codes.
constexpr int kKeys[] = {0x61, 0x62, 0x63, 0x64}, kScans[] = {20, 21, 22, 23}, kButtons[] = {1, 3, 2, 5};
constexpr int kPads[][2] = {{2, 5}, {3, 7}, {4, 9}, {6, 1}, {5, 2}, {7, 3}, {9, 4}};

void frame_of_states() {
  in::clear_held();
  in::reset_frame();
  in::feed_key_down(kKeys[0], (u16)kScans[0], false, 0, 1.0, 0);
  in::feed_key_down(kKeys[2], (u16)kScans[2], false, 0, 1.0, 0);
  in::feed_mouse_down(4, 6, (u8)kButtons[0], 1.0, 0);
  in::feed_mouse_down(4, 6, (u8)kButtons[2], 1.0, 0);
  in::feed_gamepad_down((u8)kPads[0][0], (u8)kPads[0][1], 1.0, 1.0);
  in::feed_gamepad_down((u8)kPads[2][0], (u8)kPads[2][1], 1.0, 1.0);
  in::reset_frame();
  in::feed_key_down(kKeys[1], (u16)kScans[1], false, 0, 2.0, 0);
  in::feed_key_up(kKeys[2], (u16)kScans[2], 0, 2.0, 0);
  in::feed_mouse_down(4, 6, (u8)kButtons[1], 2.0, 0);
  in::feed_mouse_up(4, 6, (u8)kButtons[2], 2.0, 0);
  in::feed_gamepad_down((u8)kPads[1][0], (u8)kPads[1][1], 1.0, 2.0);
  in::feed_gamepad_up((u8)kPads[2][0], (u8)kPads[2][1], 0.0, 2.0);
}

// Each query is asked of the slot and of the engine for every argument of the frame above; the
// answers must agree and hold both true and false (so a neighbouring query or a dropped call shows).
using IntQuery = bool (*)(int);
using PairQuery = bool (*)(int, int);
template <typename Args, typename Query>
bool agree(const Args& args, Query table, Query engine) {
  frame_of_states();
  bool any_true = false, any_false = false;
  for (const auto& a : args) {
    bool t, e;
    if constexpr (std::is_same_v<Query, PairQuery>) {
      t = table(a[0], a[1]);
      e = engine(a[0], a[1]);
    } else {
      t = table(a);
      e = engine(a);
    }
    if (t != e) return false;
    (e ? any_true : any_false) = true;
  }
  return any_true && any_false;
}
template <size_t N>
bool frame_agrees(const int (&args)[N], IntQuery table, IntQuery engine) {
  return agree(args, table, engine);
}
template <size_t N>
bool frame_agrees(const int (&args)[N][2], PairQuery table, PairQuery engine) {
  return agree(args, table, engine);
}

// The mouse after one move of distinct position and motion, within the jump limit.
void moved_mouse() {
  in::reset_frame();
  in::feed_mouse_move(37, -52, 11, -7, 3.0, 0);
}

// --- the graph -----------------------------------------------------------------------------------

const ID32 kX = core::id32("plugin.tables.input.x"), kY = core::id32("plugin.tables.input.y"),
           kZ = core::id32("plugin.tables.input.z"), kN = core::id32("plugin.tables.input.n");
const vnInputNode kNode{kN, 3, 0, 0x0102, 0x0030, 0x0400};

std::vector<std::string> node_bytes() {
  std::vector<std::string> out;
  for (const in::InputNode& n : in::nodes()) out.emplace_back((const char*)&n, sizeof n);
  return out;
}

// The graph all, any, X, Y, Z (distinct channel masks), then `edit`; its nodes' bytes.
std::vector<std::string> graph_after(void (*edit)()) {
  in::clear_graph();
  in::define_node_back({kX, 0, 0, 0x0011, 0x0001, 0x0100});
  in::define_node_back({kY, 0, 0, 0x0022, 0x0002, 0x0200});
  in::define_node_back({kZ, 0, 0, 0x0044, 0x0004, 0x0400});
  const std::vector<std::string> before = node_bytes();
  edit();
  std::vector<std::string> after = node_bytes();
  in::clear_graph();
  return after == before ? std::vector<std::string>{} : after;
}
bool same_graph(void (*table)(), void (*engine)()) {
  const std::vector<std::string> t = graph_after(table), e = graph_after(engine);
  return !t.empty() && t == e;
}

// The three channel records of a node.
struct Channels {
  u16 at, plus, minus;
  bool operator==(const Channels&) const = default;
};
Channels channels_of(ID32 node) { return {in::channels_at(node), in::channels_plus_at(node), in::channels_minus_at(node)}; }

// --- named events --------------------------------------------------------------------------------

const ID32 kEventT = core::id32("plugin.tables.input.event.t"), kEventE = core::id32("plugin.tables.input.event.e"),
           kEventO = core::id32("plugin.tables.input.event.o");

// The kinds and codes defined for `event`, in definition order.
std::vector<std::vector<i32>> definitions_of(ID32 event) {
  std::vector<std::vector<i32>> out;
  for (const in::EventDefinition* d : in::event_definitions()) {
    if (d->name != event) continue;
    std::vector<i32> row = {(i32)d->kind};
    if (d->codes)
      for (i32 c : *d->codes) row.push_back(c);
    out.push_back(row);
  }
  return out;
}
void define_three_kinds(ID32 event) {
  const i32 codes[] = {0x71, 0x72};
  in::define_event(event, in::binding_key, codes, 2);
  in::define_event(event, in::binding_mouse);
  in::define_event(event, in::binding_gamepad_button);
}

// `table` on event T and `engine` on event E, both from no definitions or from three kinds each:
// the definitions left agree and number `left`.
bool twin_definitions(bool three, void (*table)(ID32), void (*engine)(ID32), size_t left) {
  if (three) {
    define_three_kinds(kEventT);
    define_three_kinds(kEventE);
  }
  table(kEventT);
  engine(kEventE);
  const std::vector<std::vector<i32>> t = definitions_of(kEventT);
  const bool same = t == definitions_of(kEventE) && t.size() == left;
  in::undefine_event(kEventT);
  in::undefine_event(kEventE);
  return same;
}

// Listeners of a named event that count what they hear.
struct Heard {
  int calls = 0;
};

// Key 0x79 goes down and up again through the event list: a named event bound to it begins and ends.
void press_and_release_key() {
  in::reset_frame();
  in::feed_key_down(0x79, 28, false, 0, 4.0, 0);
  in::feed_key_up(0x79, 28, 0, 4.5, 0);
  in::process_events(in::events());
}

// Two listeners of `event` (at "any" and at "all"); `drop` removes the one at "all". Whether
// each still hears, and what `drop` answered twice.
struct Dropped {
  bool first, second;
  int at_any, at_all;
  bool operator==(const Dropped&) const = default;
};
Dropped drop_listener(ID32 event, bool (*drop)(ID32 event, ID32 node)) {
  const i32 key = 0x79;
  in::define_event(event, in::binding_key, &key, 1);
  Heard any, all;
  const u32 a = in::listen_for_event(event, in::id_any, [&any](in::InputType) { any.calls += 1; });
  const u32 b = in::listen_for_event(event, in::id_all, [&all](in::InputType) { all.calls += 1; });
  press_and_release_key();
  const bool both_heard = any.calls > 0 && all.calls > 0;
  any.calls = all.calls = 0;
  Dropped d{drop(event, in::id_all), drop(event, in::id_all), 0, 0};
  press_and_release_key();
  d.at_any = any.calls;
  d.at_all = all.calls;
  in::unlisten_for_event(a);
  in::unlisten_for_event(b);
  in::undefine_event(event);
  if (!both_heard) d.at_any = -1;
  return d;
}

// --- injected events -----------------------------------------------------------------------------

// The record the last call appended (its bytes), empty unless exactly one came.
std::string appended(void (*send)()) {
  in::reset_frame();
  const u64 before = in::events().count;
  send();
  if (in::events().count != before + 1) return {};
  const in::InputEvent& e = in::events().items[before];
  return std::string((const char*)&e, sizeof e);
}
bool same_record(void (*table)(), void (*engine)()) {
  const std::string t = appended(table), e = appended(engine);
  return !t.empty() && t == e;
}

// --- type listeners ------------------------------------------------------------------------------

void count_record(const vnInputEvent*, void* user) { ((Heard*)user)->calls += 1; }

void input_rows() {
  in::testing::Fresh input;
  g_in = requested<vnInputTable>(VN_INPUT_ID);
  EXPECT("the input table is served", g_in != nullptr);
  if (!g_in) return;
  static const Slot rows[] = {
      {"input_key_state_down", [] { return frame_agrees(kKeys, g_in->input_key_state_down, in::key_state_down); }},
      {"input_key_state_pressed", [] { return frame_agrees(kKeys, g_in->input_key_state_pressed, in::key_state_pressed); }},
      {"input_key_state_released", [] { return frame_agrees(kKeys, g_in->input_key_state_released, in::key_state_released); }},
      {"input_scan_state_down", [] { return frame_agrees(kScans, g_in->input_scan_state_down, in::scan_state_down); }},
      {"input_scan_state_pressed", [] { return frame_agrees(kScans, g_in->input_scan_state_pressed, in::scan_state_pressed); }},
      {"input_scan_state_released", [] { return frame_agrees(kScans, g_in->input_scan_state_released, in::scan_state_released); }},
      {"input_mouse_state_down", [] { return frame_agrees(kButtons, g_in->input_mouse_state_down, in::mouse_state_down); }},
      {"input_mouse_state_released", [] { return frame_agrees(kButtons, g_in->input_mouse_state_released, in::mouse_state_released); }},
      {"input_mouse_state_pressed", [] { return frame_agrees(kButtons, g_in->input_mouse_state_pressed, in::mouse_state_pressed); }},
      {"input_gamepad_state_down", [] { return frame_agrees(kPads, g_in->input_gamepad_state_down, in::gamepad_state_down); }},
      {"input_gamepad_state_released", [] { return frame_agrees(kPads, g_in->input_gamepad_state_released, in::gamepad_state_released); }},
      {"input_gamepad_state_pressed", [] { return frame_agrees(kPads, g_in->input_gamepad_state_pressed, in::gamepad_state_pressed); }},
      {"input_gamepad_state_axis",
       [] {
         in::feed_gamepad_axis(3, 6, 0.25, 1.0);
         in::feed_gamepad_axis(6, 3, -0.75, 1.0);
         const int args[][2] = {{3, 6}, {6, 3}, {1, 1}};
         bool same = true;
         for (const auto& a : args) same = same && g_in->input_gamepad_state_axis(a[0], a[1]) == (float)in::gamepad_state_axis(a[0], a[1]);
         return same && g_in->input_gamepad_state_axis(3, 6) == 0.25f;
       }},
      {"input_mouse_x", [] { return moved_mouse(), g_in->input_mouse_x() == in::mouse_x() && in::mouse_x() == 37; }},
      {"input_mouse_y", [] { return moved_mouse(), g_in->input_mouse_y() == in::mouse_y() && in::mouse_y() == -52; }},
      {"input_mouse_x_rel", [] { return moved_mouse(), g_in->input_mouse_x_rel() == in::mouse_x_rel() && in::mouse_x_rel() == 11; }},
      {"input_mouse_y_rel", [] { return moved_mouse(), g_in->input_mouse_y_rel() == in::mouse_y_rel() && in::mouse_y_rel() == -7; }},
      {"input_set_mouse_x_rel",
       [] {
         moved_mouse();
         g_in->input_set_mouse_x_rel(29);
         return in::mouse_x_rel() == 29 && in::mouse_y_rel() == -7;
       }},
      {"input_set_mouse_y_rel",
       [] {
         moved_mouse();
         g_in->input_set_mouse_y_rel(-31);
         return in::mouse_y_rel() == -31 && in::mouse_x_rel() == 11;
       }},
      {"input_graph_changed",
       [] {
         in::reset_frame();
         const bool quiet = g_in->input_graph_changed() == (int)in::graph_changed() && !in::graph_changed();
         in::define_node_back({kX, 0, 0, 1, 0, 0});
         const bool changed = g_in->input_graph_changed() == (int)in::graph_changed() && in::graph_changed();
         in::clear_graph();
         in::reset_frame();
         return quiet && changed;
       }},
      {"input_define_node_front",
       [] {
         return same_graph([] { g_in->input_define_node_front(&kNode); },
                           [] { in::define_node_front(same_bytes<in::InputNode>(kNode)); });
       }},
      {"input_define_node_after",
       [] {
         return same_graph([] { g_in->input_define_node_after(kY, &kNode); },
                           [] { in::define_node_after(kY, same_bytes<in::InputNode>(kNode)); });
       }},
      {"input_define_node_before",
       [] {
         return same_graph([] { g_in->input_define_node_before(kY, &kNode); },
                           [] { in::define_node_before(kY, same_bytes<in::InputNode>(kNode)); });
       }},
      {"input_clear_graph",
       [] {
         auto clear_of = [](void (*clear)()) {
           in::define_node_back({kX, 0, 0, 1, 0, 0});
           define_three_kinds(kEventT);
           clear();
           const bool cleared = definitions_of(kEventT).empty() && !in::node_defined(kX);
           return std::make_pair(cleared, node_bytes());
         };
         const auto t = clear_of([] { g_in->input_clear_graph(); }), e = clear_of([] { in::clear_graph(); });
         return t.first && t == e && t.second.size() == 2;
       }},
      {"input_channels_active_mask",
       [] {
         in::define_node_back({kX, 0, 0, 0x0007, 0x0000, 0x0003});
         in::define_node_back({kY, 0, 0, 0x00ff, 0x0001, 0x0000});
         const u16 masks[] = {0x0001, 0x0002, 0x0004, 0x0003};
         bool same = true, any_true = false, any_false = false;
         for (ID32 node : {kX, kY, in::id_any})
           for (u16 m : masks) {
             const bool e = in::channels_active(m, node);
             same = same && g_in->input_channels_active_mask(m, node) == e;
             (e ? any_true : any_false) = true;
           }
         in::clear_graph();
         return same && any_true && any_false;
       }},
      {"input_channels_plus_at",
       [] {
         in::define_node_back({kX, 0, 0, 0x0102, 0x0030, 0x0400});
         in::define_node_back({kY, 0, 0, 0x0201, 0x0003, 0x0040});
         const bool same = g_in->input_channels_plus_at(kX) == in::channels_plus_at(kX) && in::channels_plus_at(kX) == 0x0030 &&
                           g_in->input_channels_plus_at(kY) == in::channels_plus_at(kY) && in::channels_plus_at(kY) == 0x0003;
         in::clear_graph();
         return same;
       }},
      {"input_channels_remove",
       [] {
         in::define_node_back({kX, 0, 0, 0x0f0f, 0x00f0, 0x0f00});
         in::define_node_back({kY, 0, 0, 0x0f0f, 0x00f0, 0x0f00});
         const Channels start = channels_of(kX);
         g_in->input_channels_remove(kX, 0x0030, 0x0300);
         in::channels_remove(kY, 0x0030, 0x0300);
         const bool same = channels_of(kX) == channels_of(kY) && !(channels_of(kX) == start);
         in::clear_graph();
         return same;
       }},
      {"input_send_mouse_down",
       [] {
         return same_record([] { g_in->input_send_mouse_down(41, -43, 3, 12.5, 7); }, [] { in::feed_mouse_down(41, -43, 3, 12.5, 7); });
       }},
      {"input_send_mouse_up",
       [] { return same_record([] { g_in->input_send_mouse_up(45, -47, 2, 13.5, 6); }, [] { in::feed_mouse_up(45, -47, 2, 13.5, 6); }); }},
      {"input_send_mouse_motion",
       [] {
         return same_record([] { g_in->input_send_mouse_motion(51, -53, 9, -5, 14.5, 8); },
                            [] { in::feed_mouse_move(51, -53, 9, -5, 14.5, 8); });
       }},
      {"input_send_touch_up",
       [] {
         return same_record([] { g_in->input_send_touch_up(1.25, -2.5, 0.375, -0.625, 9, 15.5); },
                            [] { in::feed_touch_up(1.25, -2.5, 0.375, -0.625, 9, 15.5); });
       }},
      {"input_send_touch_motion",
       [] {
         return same_record([] { g_in->input_send_touch_motion(3.25, -4.5, 0.125, -0.875, 11, 16.5); },
                            [] { in::feed_touch_move(3.25, -4.5, 0.125, -0.875, 11, 16.5); });
       }},
      {"input_send_gamepad_axis",
       [] {
         const bool record = same_record([] { g_in->input_send_gamepad_axis(3, 6, 0.625, 17.5); },
                                         [] { in::feed_gamepad_axis(3, 6, 0.625, 17.5); });
         g_in->input_send_gamepad_axis(4, 2, -0.375, 17.5);
         return record && in::gamepad_state_axis(4, 2) == -0.375;
       }},
      {"input_send_gamepad_down",
       [] {
         return same_record([] { g_in->input_send_gamepad_down(5, 8, 0.875, 18.5); }, [] { in::feed_gamepad_down(5, 8, 0.875, 18.5); });
       }},
      {"input_send_gamepad_up",
       [] {
         return same_record([] { g_in->input_send_gamepad_up(6, 10, 0.125, 19.5); }, [] { in::feed_gamepad_up(6, 10, 0.125, 19.5); });
       }},
      {"input_define_event_plain",
       [] {
         return twin_definitions(false, [](ID32 e) { g_in->input_define_event_plain(e, in::binding_mouse_axis); },
                                 [](ID32 e) { in::define_event(e, in::binding_mouse_axis); }, 1);
       }},
      {"input_undefine_event",
       [] {
         return twin_definitions(true, [](ID32 e) { g_in->input_undefine_event(e, in::binding_mouse); },
                                 [](ID32 e) { in::undefine_event(e, in::binding_mouse); }, 2);
       }},
      {"input_undefine_event_all",
       [] {
         define_three_kinds(kEventO);
         const bool same = twin_definitions(true, [](ID32 e) { g_in->input_undefine_event_all(e); },
                                            [](ID32 e) { in::undefine_event(e); }, 0);
         const bool others_kept = definitions_of(kEventO).size() == 3;
         in::undefine_event(kEventO);
         return same && others_kept;
       }},
      {"input_unlisten_for_event_node",
       [] {
         const Dropped t = drop_listener(kEventT, [](ID32 e, ID32 n) { return g_in->input_unlisten_for_event_node(e, n); });
         const Dropped e = drop_listener(kEventE, [](ID32 e, ID32 n) { return in::unlisten_for_event(e, n); });
         return t == e && t.first && !t.second && t.at_any > 0 && t.at_all == 0;
       }},
      {"input_scancode_from_name",
       [] {
         bool same = true;
         for (const char* name : {"scan_a", "scan_h", "scan_space", "no such scan code", ""})
           same = same && g_in->input_scancode_from_name(name) == (i16)in::scancode_from_name(name);
         return same && g_in->input_scancode_from_name("scan_h") == 11;
       }},
      {"input_channel_from_name",
       [] {
         bool same = true;
         for (const char* name : {"channel_1", "channel_7", "channel_16", "all", "no such channel"})
           same = same && g_in->input_channel_from_name(name) == in::channel_from_name(name);
         return same && g_in->input_channel_from_name("channel_7") == 0x0040;
       }},
      {"input_unlisten",
       [] {
         Heard gone, kept;
         const u32 a = g_in->input_listen_for(VN_INPUT_MOUSE_WHEEL, count_record, &gone);
         const u32 b = g_in->input_listen_for(VN_INPUT_MOUSE_WHEEL, count_record, &kept);
         g_in->input_unlisten(a);
         in::reset_frame();
         in::feed_mouse_wheel(1.0, 2.0, 20.0, 0);
         in::dispatch_events(in::events());
         const bool heard = gone.calls == 0 && kept.calls == 1;
         in::unlisten(b);
         in::dispatch_events(in::events());
         return heard && kept.calls == 1;
       }},
  };
  plugin::testing::check_rows("input", rows);

  // A listener kind past a byte is no kind (not read as its low byte, kind 0); a named-event
  // listener without a function is accepted with a warning.
  u32 wide = 1, quiet = 0;
  const i32 refused = vorn::test::count_problem_lines("kinds are 0 to 14", [&] {
    wide = g_in->input_listen_for((vnInputType)256, count_record, nullptr);
  });
  EXPECT("input_listen_for of kind 256 is refused with one line", wide == 0 && refused == 1);
  const i32 warned = vorn::test::count_problem_lines("never called", [&] {
    quiet = g_in->input_listen_for_event(kEventT, in::id_any, nullptr, nullptr);
  });
  EXPECT("input_listen_for_event without a function listens, with one warning", quiet != 0 && warned == 1);
  in::unlisten_for_event(quiet);
  in::clear_held();
  in::reset_frame();
}

// --- draw ----------------------------------------------------------------------------------------

namespace dw = vorn::draw;

// The draw fixture (recording device) and a slice asset; the shape rows add their shape asset
// in a registry of its own (one registry of asset rows is current at a time).
struct DrawRig {
  dw::test::DrawFixture fx;
  vorn::test::SliceAssets slices;
  const vnDrawTable* d = requested<vnDrawTable>(VN_DRAW_ID);
  ID32 shape = 0, slice = 0;
};
DrawRig* g_dr = nullptr;

// What a context holds before commit, byte for byte: every stream, the line indices, the solid
// batches and the image ranges.
std::vector<std::string> drawing_of(dw::Context ctx) {
  const dw::internal::ContextData& c = *dw::internal::context_of(ctx);
  std::vector<std::string> out;
  auto add = [&out](const auto& a) { out.emplace_back((const char*)a.items, a.count * sizeof(*a.items)); };
  add(c.solid_pos);
  add(c.solid_color);
  add(c.solid_custom);
  for (const auto& s : c.line_streams) add(s);
  add(c.line_indices);
  for (const auto& s : c.image_streams) add(s);
  add(c.image_ranges);
  for (const dw::internal::DrawBatch& b : c.batches) out.emplace_back((const char*)&b, offsetof(dw::internal::DrawBatch, sequence));
  return out;
}
bool drew_nothing(const std::vector<std::string>& d) {
  for (const std::string& s : d)
    if (!s.empty()) return false;
  return true;
}
// The slot's drawing and the engine's, each on the cleared fixture context: the same, and not empty.
bool same_drawing(void (*table)(const vnDrawTable*, u32), void (*engine)(u32)) {
  const u32 c = g_dr->fx.ctx;
  dw::clear(c);
  table(g_dr->d, c);
  const std::vector<std::string> t = drawing_of(c);
  dw::clear(c);
  engine(c);
  const std::vector<std::string> e = drawing_of(c);
  dw::clear(c);
  return !drew_nothing(t) && t == e;
}
#define DRAWS(slot, table_call, engine_call) \
  {#slot, [] { return same_drawing([](const vnDrawTable* d, u32 c) { table_call; }, [](u32 c) { engine_call; }); }}
// A framed outline (a hole in a quadrilateral), current while the row runs.
#define SHAPE(slot, table_call, engine_call)                                                                        \
  {#slot, [] {                                                                                                      \
     vorn::test::Shape2DAssets shapes;                                                                              \
     g_dr->shape = shapes.add("shape/plugin rows", "paths = [ { points = [ [0 0] [5 0] [6 3] [1 4] ] }"            \
                                                   " { points = [ [2 1] [4 1] [4 2] ] } ]");                        \
     return same_drawing([](const vnDrawTable* d, u32 c) { table_call; }, [](u32 c) { engine_call; });             \
   }}

// A turned, unevenly scaled and moved transform; styles and colours with no two values alike.
const glm::mat4 kTransform = glm::translate(glm::mat4(1.0f), glm::vec3(0.7f, -1.3f, 4.9f)) *
                             glm::rotate(glm::mat4(1.0f), 0.6f, glm::normalize(glm::vec3(0.3f, 1.0f, -0.2f))) *
                             glm::scale(glm::mat4(1.0f), glm::vec3(1.25f, 0.75f, 1.5f));
const vnFloat4x4 kT = m4_out(kTransform);
dw::ShapeStyle shape_style() {
  dw::ShapeStyle s;
  s.color = {0.9f, 0.6f, 0.3f, 0.8f};
  s.ambient = 0.15f;
  s.hemi_weight = 0.45f;
  s.key_weight = 0.55f;
  s.key_dir = {-0.2f, -0.9f, -0.4f};
  return s;
}
const dw::ShapeStyle kShape = shape_style();
const vnDrawPrimitiveStyle kShapeC = same_bytes<vnDrawPrimitiveStyle>(kShape);
dw::PathStyle path_style() {
  dw::PathStyle s;
  s.color = {0.8f, 0.4f, 0.2f, 0.9f};
  s.thickness = 0.35f;
  s.normal = {0.0f, 0.0f, 1.0f};
  s.twist = 12.0f;
  return s;
}
const dw::PathStyle kPath = path_style();
const vnDrawStyle kPathC = same_bytes<vnDrawStyle>(kPath);
const glm::vec4 kColor{0.3f, 0.7f, 0.1f, 0.6f};
const vnFloat4 kColorC = f4(kColor);

// A per-vertex function of the plugin's and the engine's same one: the user value shows in each.
f32 g_vertex_user = 2.5f;
vnFloat4 plugin_vertex(void* user, float x, float y, float z) {
  const f32 k = *(const f32*)user;
  return vnFloat4{x * k, y + k, z - k, k};
}
void engine_vertex(glm::vec4& out, void* user, f32 x, f32 y, f32 z) {
  const f32 k = *(const f32*)user;
  out = glm::vec4(x * k, y + k, z - k, k);
}
#define VERTEX &g_vertex_user, plugin_vertex
#define ENGINE_VERTEX &g_vertex_user, engine_vertex

// Four points of a 3D path, each with a style of its own.
std::vector<dw::DetailedPoint> detailed_points() {
  std::vector<dw::DetailedPoint> out;
  const glm::vec3 at[] = {{0, 0, 0}, {4, 1, 0.5f}, {5, 5, 1}, {-1, 6, 1.5f}};
  for (int i = 0; i < 4; ++i) {
    dw::DetailedPoint p;
    p.point = at[i];
    p.style = kPath;
    p.style.thickness = 0.2f + 0.1f * (f32)i;
    p.style.color = {0.2f * (f32)i, 0.5f, 1.0f - 0.2f * (f32)i, 1.0f};
    p.twist = 5.0f * (f32)i;
    out.push_back(p);
  }
  return out;
}
const std::vector<dw::DetailedPoint> kDetailed = detailed_points();
const std::vector<glm::vec3> kCorners = {{0, 0, 2}, {9, 1, 2}, {10, 7, 2}, {2, 8, 2}};
const std::vector<f32> kRadii = {0.5f, 1.25f, 2.0f, 0.75f};

template <typename T>
vnRange view(const std::vector<T>& items) {
  return vnRange{(void*)items.data(), items.size(), 0, sizeof(T)};
}
// A range over a list for the length of one call.
struct Ranged {
  vnRange r;
  template <typename T>
  Ranged(const std::vector<T>& items) : r(view(items)) {}
  operator const vnRange*() const { return &r; }
};
template <typename T>
vn::Array<T> engine_array(const std::vector<T>& items) {
  vn::Array<T> a(vn::default_allocator());
  for (const T& v : items) vn::array::push(a, v);
  return a;
}

// Three bases of the draw layout, one per material a context makes.
const ID32 kSolidBasis = core::id32("test: basis/plugin solid"), kFontBasis = core::id32("test: basis/plugin font"),
           kLineBasis = core::id32("test: basis/plugin line");
render::MaterialBasis basis_of(render::Material m) {
  const render::MaterialData* d = render::material::data(m);
  return d ? d->basis : 0;
}
std::vector<render::MaterialBasis> bases_of(dw::Context ctx) {
  const dw::internal::ContextData* c = dw::internal::context_of(ctx);
  if (!c) return {};
  return {basis_of(c->solid_material), basis_of(c->font_material), basis_of(c->line_material)};
}

void draw_rows() {
  DrawRig rig;
  g_dr = &rig;
  EXPECT("the draw table is served", rig.d != nullptr);
  if (!rig.d) return;
  rig.slice = rig.slices.add("slice/plugin rows",
                             "columns = [ { size = 1 fill = \"fixed\" } { size = 6 } { size = 3 fill = \"fixed\" } ]\n"
                             "rows = [ { size = 2 fill = \"fixed\" } { size = 7 } { size = 1 fill = \"fixed\" } ]");
  for (ID32 b : {kSolidBasis, kFontBasis, kLineBasis}) dw::test::define_draw_basis(b);

  static const Slot rows[] = {
      {"draw_create_custom",
       [] {
         const u32 t = g_dr->d->draw_create_custom(g_dr->fx.set, kSolidBasis, kFontBasis, kLineBasis);
         const dw::Context e = dw::create_custom(g_dr->fx.set, kSolidBasis, kFontBasis, kLineBasis);
         const std::vector<render::MaterialBasis> tb = bases_of(t), eb = bases_of(e);
         dw::destroy(t);
         dw::destroy(e);
         return tb.size() == 3 && tb == eb && tb[0] != tb[1] && tb[1] != tb[2] && tb[0] != tb[2] && tb[0];
       }},
      {"draw_default_line_basis", [] { return g_dr->d->draw_default_line_basis() == dw::default_line_basis() && dw::default_line_basis(); }},
      {"draw_get_material",
       [] {
         const dw::Context c = dw::create_custom(g_dr->fx.set, kSolidBasis, kFontBasis, kLineBasis);
         const bool same = g_dr->d->draw_get_material(c) == dw::get_material(c) && dw::get_material(c) &&
                           dw::get_material(c) != dw::get_text_material(c);
         dw::destroy(c);
         return same;
       }},
      {"draw_set_world",
       [] {
         const u32 c = g_dr->fx.ctx;
         g_dr->d->draw_set_world(c, kT);
         const bool same = dw::get_world(c) == kTransform;
         dw::set_world(c, glm::mat4(1.0f));
         return same;
       }},
      {"draw_get_world",
       [] {
         const u32 c = g_dr->fx.ctx;
         dw::set_world(c, kTransform);
         const vnFloat4x4 w = g_dr->d->draw_get_world(c);
         dw::set_world(c, glm::mat4(1.0f));
         return memcmp(&w, &kT, sizeof w) == 0;
       }},
      {"draw_clear",
       [] {
         auto cleared = [](void (*clear)(u32)) {
           const u32 c = g_dr->fx.ctx;
           dw::quad(c, 1, 2, 3, 4, 5, 6, kColor, nullptr, nullptr);
           dw::line3D(c, {0, 0, 0}, {1, 2, 3}, kPath);
           const bool drawn = !drew_nothing(drawing_of(c));
           clear(c);
           // A commit empties the lists too, but hands the drawing to the context's geometry.
           return drawn && drew_nothing(drawing_of(c)) && render::geometry::get_vert_count(dw::get_geometry(c)) == 0;
         };
         const bool t = cleared([](u32 c) { g_dr->d->draw_clear(c); }), e = cleared([](u32 c) { dw::clear(c); });
         return t && e;
       }},
      {"draw_reserve",
       [] {
         const dw::Context a = dw::create_custom(g_dr->fx.set, kSolidBasis, kFontBasis, kLineBasis);
         const dw::Context b = dw::create_custom(g_dr->fx.set, kSolidBasis, kFontBasis, kLineBasis);
         g_dr->d->draw_reserve(a, 37);
         dw::line_reserve(b, 37);
         const dw::internal::ContextData &ca = *dw::internal::context_of(a), &cb = *dw::internal::context_of(b);
         bool same = ca.line_indices.capacity == cb.line_indices.capacity && ca.line_indices.capacity >= 6 * 37;
         for (u32 s = 0; s < dw::kDrawStreamsMax; ++s)
           same = same && ca.line_streams[s].capacity == cb.line_streams[s].capacity && ca.line_streams[s].capacity >= 16 * 37;
         dw::destroy(a);
         dw::destroy(b);
         return same;
       }},
      DRAWS(draw_path3D_rounded, d->draw_path3D_rounded(c, Ranged(kDetailed), Ranged(kRadii), true, 5),
            dw::path3D_shaped_rounded(c, engine_array(kDetailed), engine_array(kRadii), true, 5)),
      DRAWS(draw_path3D_smooth, d->draw_path3D_smooth(c, Ranged(kDetailed), Ranged(kRadii), true, 7),
            dw::path3D_shaped_smooth(c, engine_array(kDetailed), engine_array(kRadii), true, 7)),
      DRAWS(draw_line3D, d->draw_line3D(c, vnFloat3{1, 2, 3}, vnFloat3{-4, 5, -6}, &kPathC),
            dw::line3D(c, {1, 2, 3}, {-4, 5, -6}, kPath)),
      DRAWS(draw_triangle3D, d->draw_triangle3D(c, vnFloat3{1, 2, 3}, vnFloat3{-4, 5, -6}, vnFloat3{7, -8, 9}, &kPathC),
            dw::triangle3D(c, {1, 2, 3}, {-4, 5, -6}, {7, -8, 9}, kPath)),
      DRAWS(draw_triangle3D_solid, d->draw_triangle3D_solid(c, vnFloat3{1, 2, 3}, vnFloat3{-4, 5, -6}, vnFloat3{7, -8, 9}, kColorC),
            dw::triangle3D_solid(c, {1, 2, 3}, {-4, 5, -6}, {7, -8, 9}, kColor)),
      {"draw_facing",
       [] {
         const vnFloat4x4 t = g_dr->d->draw_facing(vnFloat4{0.3f, -0.8f, 0.5f, 35.0f});
         const vnFloat4x4 e = m4_out(dw::facing_rotation({0.3f, -0.8f, 0.5f, 35.0f}));
         return memcmp(&t, &e, sizeof t) == 0 && !(m4(t) == glm::mat4(1.0f));
       }},
      {"draw_primitive_cache_count",
       [] {
         dw::box(g_dr->fx.ctx, kTransform, 1, 2, 3, kShape);
         dw::clear(g_dr->fx.ctx);
         return g_dr->d->draw_primitive_cache_count() == (int)dw::primitive_cache_count() && dw::primitive_cache_count() > 0;
       }},
      DRAWS(draw_box, d->draw_box(c, kT, vnFloat3{1.5f, 2.5f, 0.5f}, &kShapeC), dw::box(c, kTransform, 1.5f, 2.5f, 0.5f, kShape)),
      DRAWS(draw_sphere, d->draw_sphere(c, kT, 1.75f, 9, 5, &kShapeC), dw::sphere(c, kTransform, 1.75f, 9, 5, kShape)),
      DRAWS(draw_plane, d->draw_plane(c, kT, vnFloat2{3.5f, 1.5f}, 4, 2, &kShapeC), dw::plane(c, kTransform, 3.5f, 1.5f, 4, 2, kShape)),
      DRAWS(draw_cylinder, d->draw_cylinder(c, kT, 0.75f, 2.25f, 11, &kShapeC), dw::cylinder(c, kTransform, 0.75f, 2.25f, 11, kShape)),
      DRAWS(draw_cone, d->draw_cone(c, kT, 0.85f, 1.95f, 13, &kShapeC), dw::cone(c, kTransform, 0.85f, 1.95f, 13, kShape, 0)),
      DRAWS(draw_disk, d->draw_disk(c, kT, 1.35f, 10, &kShapeC), dw::disk(c, kTransform, 1.35f, 10, kShape)),
      DRAWS(draw_torus, d->draw_torus(c, kT, 1.6f, 0.3f, 12, 7, &kShapeC), dw::torus(c, kTransform, 1.6f, 0.3f, 12, 7, kShape)),
      DRAWS(draw_tube, d->draw_tube(c, kT, 1.4f, 2.6f, 0.35f, 9, &kShapeC), dw::tube(c, kTransform, 1.4f, 1.05f, 2.6f, 9, kShape)),
      DRAWS(draw_icosphere, d->draw_icosphere(c, kT, 1.15f, 2, &kShapeC), dw::icosphere(c, kTransform, 1.15f, 2, kShape)),
      DRAWS(draw_capsule, d->draw_capsule(c, kT, 0.65f, 2.4f, 10, 4, &kShapeC), dw::capsule(c, kTransform, 0.65f, 2.4f, 10, 4, kShape)),
      DRAWS(draw_arrow, d->draw_arrow(c, kT, 3.2f, 0.15f, 0.9f, 0.45f, 8, &kShapeC),
            dw::arrow(c, kTransform, 3.2f, 0.15f, 0.45f, 0.9f, 8, kShape)),
      DRAWS(draw_hemisphere, d->draw_hemisphere(c, kT, 1.45f, 11, 4, &kShapeC), dw::hemisphere(c, kTransform, 1.45f, 11, 4, kShape)),
      DRAWS(draw_prism, d->draw_prism(c, kT, 1.05f, 2.15f, 5, &kShapeC), dw::prism(c, kTransform, 1.05f, 2.15f, 5, kShape)),
      SHAPE(draw_shape2d, d->draw_shape2d(c, g_dr->shape, vnFloat2{2.5f, 1.5f}, 3.5f, kColorC),
            dw::shape2D_solid(c, g_dr->shape, {2.5f, 1.5f}, 3.5f, kColor)),
      SHAPE(draw_shape2d_outline, d->draw_shape2d_outline(c, g_dr->shape, vnFloat2{2.5f, 1.5f}, 3.5f, &kPathC),
            dw::shape2D_outline(c, g_dr->shape, {2.5f, 1.5f}, 3.5f, kPath)),
      SHAPE(draw_shape2d_wireframe, d->draw_shape2d_wireframe(c, g_dr->shape, vnFloat2{2.5f, 1.5f}, 3.5f, &kPathC),
            dw::shape2D_triangles(c, g_dr->shape, {2.5f, 1.5f}, 3.5f, kPath)),
      {"draw_shape2d_colors",
       [] {
         vorn::test::Shape2DAssets shapes;
         g_dr->shape = shapes.add("shape/plugin rows", "paths = [ { points = [ [0 0] [5 0] [6 3] [1 4] ] } ]");
         return same_drawing(
             [](const vnDrawTable* d, u32 c) {
               const std::vector<glm::vec4> colors = {{1, 0, 0, 1}, {0, 1, 0, 0.5f}, {0, 0, 1, 0.25f}};
               const vnRange r = view(colors);
               d->draw_shape2d_colors(c, g_dr->shape, vnFloat2{2.5f, 1.5f}, 3.5f, &r);
             },
             [](u32 c) {
               dw::shape2D_colors(c, g_dr->shape, {2.5f, 1.5f}, 3.5f, engine_array<glm::vec4>({{1, 0, 0, 1}, {0, 1, 0, 0.5f}, {0, 0, 1, 0.25f}}));
             });
       }},
      DRAWS(draw_ring3D, d->draw_ring3D(c, vnFloat3{1, -2, 3}, vnFloat2{2.5f, 1.5f}, 30, 250, 14, &kPathC),
            dw::ring3D(c, {1, -2, 3}, {2.5f, 1.5f}, 30, 250, 14, kPath)),
      DRAWS(draw_quad_detailed,
            d->draw_quad_detailed(c, 1, 2, 3, 14, 9, 20, vnFloat4{1, 2, 3, 0.5f}, vnFloat4{2, 3, 4, 5}, kColorC, VERTEX),
            dw::quad_detailed(c, 1, 2, 3, 14, 9, 20, {1, 2, 3, 0.5f}, {2, 3, 4, 5}, kColor, ENGINE_VERTEX)),
      DRAWS(draw_cross3D, d->draw_cross3D(c, vnFloat3{1, -2, 3}, 1.75f, &kPathC, nullptr, nullptr),
            dw::plus3D(c, {1, -2, 3}, 1.75f, kPath)),
      DRAWS(draw_circle, d->draw_circle(c, vnFloat3{1, -2, 3}, vnFloat2{4.5f, 2.5f}, 40, 290, 15, kColorC, VERTEX),
            dw::circle(c, {1, -2, 3}, {4.5f, 2.5f}, 40, 290, 15, kColor, ENGINE_VERTEX)),
      DRAWS(draw_line, d->draw_line(c, vnFloat3{1, 2, 3}, vnFloat3{-4, 5, 3}, &kPathC, VERTEX),
            dw::line(c, {1, 2, 3}, {-4, 5, 3}, kPath, ENGINE_VERTEX)),
      DRAWS(draw_path_smooth, d->draw_path_smooth(c, Ranged(kCorners), Ranged(kRadii), 0.4f, true, 6, &kPathC),
            dw::path_smooth(c, engine_array(kCorners), engine_array(kRadii), 0.4f, true, 6, kPath)),
      DRAWS(draw_poly_rounded_solid, d->draw_poly_rounded_solid(c, Ranged(kCorners), Ranged(kRadii), 0.9f, 5, kColorC),
            dw::poly_rounded_solid(c, engine_array(kCorners), engine_array(kRadii), 0.9f, 5, kColor)),
      DRAWS(draw_image_asset,
            d->draw_image_asset(c, 10, 20, 4, 120, 60, kColorC, vnFloat4{0.1f, 0.2f, 0.8f, 0.9f}, dw::get_material(c), g_dr->slice,
                                vnFloat2{90, 110}, VERTEX),
            dw::image_sliced(c, 10, 20, 4, 120, 60, kColor, {0.1f, 0.2f, 0.8f, 0.9f}, dw::get_material(c), g_dr->slice, {90, 110},
                             ENGINE_VERTEX)),
      {"draw_renderset_bvh",
       [] {
         render::RenderSet set = 0;
         render::create_set(set);
         std::vector<render::Geometry> made;
         for (i32 i = 0; i < 12; ++i) {
           render::Geometry g = render::geometry::create(render::PrimitiveType::triangles, dw::get_material(g_dr->fx.ctx), 3);
           render::geometry::set_aabb(g, glm::vec3(0.0f), glm::vec3(1.0f + 0.25f * (f32)i));
           render::geometry::set_world(g, render::test::geo_translation(3.0f * (f32)i, (f32)(i % 3), 0));
           render::set_add(set, g);
           made.push_back(g);
         }
         static render::RenderSet s_set;
         s_set = set;
         const bool deep = same_drawing([](const vnDrawTable* d, u32 c) { d->draw_renderset_bvh(c, s_set, 2, 0); },
                                        [](u32 c) { dw::renderset_bvh(c, s_set, 2, false); });
         const bool leaves = same_drawing([](const vnDrawTable* d, u32 c) { d->draw_renderset_bvh(c, s_set, -1, 1); },
                                          [](u32 c) { dw::renderset_bvh(c, s_set, -1, true); });
         for (render::Geometry g : made) render::geometry::destroy(g);
         render::destroy_set(set);
         return deep && leaves;
       }},
  };
  plugin::testing::check_rows("draw", rows);
}

#undef DRAWS
#undef SHAPE
#undef VERTEX
#undef ENGINE_VERTEX

void _vorn_test_register_plugin_forward_input() {
  vorn::test::register_test("plugin.tables", "input slots forward to the engine", input_rows);
  vorn::test::register_test("plugin.tables", "draw slots forward to the engine", draw_rows);
}
VORN_TEST_REGISTRAR(_vorn_test_register_plugin_forward_input);

}}  // namespace VORN_UNIT

}  // namespace vorn::plugin::forward_input_test
