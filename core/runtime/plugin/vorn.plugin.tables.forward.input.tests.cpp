// Suite "plugin.tables", the forwarding rows of the "input" and "draw" tables. Each slot, taken
// from the table a plugin requests, is called with arguments of distinct values and what it
// answers or changes is compared with the engine's own function called the same way: a state
// query over held, new, gone and untouched inputs; a graph or definition list built once
// through the slot and once through the engine; an injected event's record against the one the
// engine's feed writes; a drawing's streams against the engine's drawing of the same shape.

#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/core/vorn.id.h"
#include "core/runtime/input/vorn.input.tests.h"
#include "core/runtime/plugin/vorn.plugin.h"
#include "core/runtime/plugin/vorn.plugin.tests.h"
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

// Each query is asked of the slot and of the engine for every argument; the answers must agree
// and hold both true and false (so a neighbouring query or a dropped call shows).
using IntQuery = bool (*)(int);
template <size_t N>
bool agree(const int (&args)[N], IntQuery table, IntQuery engine) {
  bool any_true = false, any_false = false;
  for (int a : args) {
    const bool t = table(a), e = engine(a);
    if (t != e) return false;
    (e ? any_true : any_false) = true;
  }
  return any_true && any_false;
}
using PairQuery = bool (*)(int, int);
template <size_t N>
bool agree(const int (&args)[N][2], PairQuery table, PairQuery engine) {
  bool any_true = false, any_false = false;
  for (const auto& a : args) {
    const bool t = table(a[0], a[1]), e = engine(a[0], a[1]);
    if (t != e) return false;
    (e ? any_true : any_false) = true;
  }
  return any_true && any_false;
}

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

#define KEYS(slot, engine)                                                                              \
  {#slot, [] {                                                                                          \
     frame_of_states();                                                                                 \
     return agree(kKeys, [](int k) { return g_in->slot(k); }, [](int k) { return in::engine(k); }); \
   }}
#define SCANS(slot, engine)                                                                             \
  {#slot, [] {                                                                                          \
     frame_of_states();                                                                                 \
     return agree(kScans, [](int s) { return g_in->slot(s); }, [](int s) { return in::engine(s); }); \
   }}
#define BUTTONS(slot, engine)                                                                              \
  {#slot, [] {                                                                                             \
     frame_of_states();                                                                                    \
     return agree(kButtons, [](int b) { return g_in->slot(b); }, [](int b) { return in::engine(b); }); \
   }}
#define PADS(slot, engine)                                                                                              \
  {#slot, [] {                                                                                                          \
     frame_of_states();                                                                                                 \
     return agree(kPads, [](int p, int b) { return g_in->slot(p, b); }, [](int p, int b) { return in::engine(p, b); }); \
   }}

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
      KEYS(input_key_state_down, key_state_down),
      KEYS(input_key_state_released, key_state_released),
      SCANS(input_scan_state_down, scan_state_down),
      SCANS(input_scan_state_pressed, scan_state_pressed),
      SCANS(input_scan_state_released, scan_state_released),
      BUTTONS(input_mouse_state_down, mouse_state_down),
      BUTTONS(input_mouse_state_released, mouse_state_released),
      BUTTONS(input_mouse_state_pressed, mouse_state_pressed),
      PADS(input_gamepad_state_down, gamepad_state_down),
      PADS(input_gamepad_state_released, gamepad_state_released),
      PADS(input_gamepad_state_pressed, gamepad_state_pressed),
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
         g_in->input_define_event_plain(kEventT, in::binding_mouse_axis);
         in::define_event(kEventE, in::binding_mouse_axis);
         const auto t = definitions_of(kEventT);
         const bool same = t == definitions_of(kEventE) && t.size() == 1 && t[0][0] == in::binding_mouse_axis;
         in::undefine_event(kEventT);
         in::undefine_event(kEventE);
         return same;
       }},
      {"input_undefine_event",
       [] {
         define_three_kinds(kEventT);
         define_three_kinds(kEventE);
         g_in->input_undefine_event(kEventT, in::binding_mouse);
         in::undefine_event(kEventE, in::binding_mouse);
         const auto t = definitions_of(kEventT);
         const bool same = t == definitions_of(kEventE) && t.size() == 2;
         in::undefine_event(kEventT);
         in::undefine_event(kEventE);
         return same;
       }},
      {"input_undefine_event_all",
       [] {
         define_three_kinds(kEventT);
         define_three_kinds(kEventE);
         define_three_kinds(kEventO);
         g_in->input_undefine_event_all(kEventT);
         in::undefine_event(kEventE);
         const bool same = definitions_of(kEventT).empty() && definitions_of(kEventE).empty() && definitions_of(kEventO).size() == 3;
         in::undefine_event(kEventO);
         return same;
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
  in::clear_held();
  in::reset_frame();
}

#undef KEYS
#undef SCANS
#undef BUTTONS
#undef PADS

void _vorn_test_register_plugin_forward_input() {
  vorn::test::register_test("plugin.tables", "input slots forward to the engine", input_rows);
}
VORN_TEST_REGISTRAR(_vorn_test_register_plugin_forward_input);

}}  // namespace VORN_UNIT

}  // namespace vorn::plugin::forward_input_test
