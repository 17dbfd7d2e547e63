#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <SDL2/SDL_gamecontroller.h>
#include <SDL2/SDL_keycode.h>
#include <SDL2/SDL_mouse.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/input/vorn.input.internal.h"
#include "core/runtime/input/vorn.input.tests.h"
#include "core/runtime/profiler/vorn.profiler.tests.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/test/vorn.test.support.h"

namespace vorn::input::tests {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("input");

namespace {

using testing::Fresh;

// Settings for the cases that read the mouse jump limit.
struct SettingsScope {
  bool owned;
  SettingsScope() : owned(!settings::initialized()) {
    if (owned) settings::init();
  }
  ~SettingsScope() {
    settings::remove(kMouseJumpLimitSetting);
    if (owned) settings::shutdown();
  }
};

constexpr ID32 kUi = core::id32("ui");
constexpr ID32 kGame = core::id32("game");
constexpr ID32 kJump = core::id32("jump");
constexpr i32 kSpace = 0x20;
constexpr i32 kW = 0x77;

InputNode node(ID32 id, u16 channels, u16 plus = 0, u16 minus = 0) {
  InputNode n{};
  n.id = id;
  n.channels = channels;
  n.plus = plus;
  n.minus = minus;
  return n;
}

std::vector<ID32> node_ids() {
  std::vector<ID32> out;
  for (const InputNode& n : nodes()) out.push_back(n.id);
  return out;
}

// Feeds a text and returns the texts of the records it queued.
std::vector<std::string> fed_texts(const char* text) {
  u64 before = events().count;
  feed_text(text, 0, 0, kTextInput, 0.0, 1);
  std::vector<std::string> out;
  for (u64 i = before; i < events().count; ++i) out.emplace_back(events()[i].text);
  return out;
}

bool valid_utf8(const std::string& s) {
  for (u64 i = 0; i < s.size();) {
    u8 c = (u8)s[i];
    u64 n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (u64 k = 1; k < n; ++k)
      if (((u8)s[i + k] & 0xc0) != 0x80) return false;
    i += n;
  }
  return true;
}

}  // namespace

static void register_input_tests() {
  test::register_test("input", "state: keys across frames, repeat and reset", [] {
    Fresh fresh;
    feed_key_down(kSpace, 44, false, 0, 1.0, 1);
    feed_key_up(kSpace, 44, 0, 2.0, 1);
    EXPECT("down and up in one frame: pressed", key_state_pressed(kSpace) && scan_state_pressed(44));
    EXPECT("down and up in one frame: released", key_state_released(kSpace) && scan_state_released(44));
    EXPECT("down and up in one frame: not held", !key_state_down(kSpace) && !scan_state_down(44));
    reset_frame();

    feed_key_down(kW, 26, false, 0, 3.0, 1);
    feed_key_down(kW, 26, true, 0, 4.0, 1);
    EXPECT("held key is pressed in its first frame", key_state_pressed(kW) && key_state_down(kW));
    EXPECT("auto-repeat adds no pressed entry", detail::g.keys_pressed->count == 1);
    reset_frame();
    feed_key_down(kW, 26, true, 0, 5.0, 1);
    EXPECT("auto-repeat in a later frame is not pressed", !key_state_pressed(kW) && key_state_down(kW));
    EXPECT("scancode query narrows to 16 bits", scan_state_down(26 + 0x10000));

    feed_key_down(kW, 26, false, 0, 6.0, 1);  // a down whose up was never seen
    EXPECT("second down of a held key: pressed again, held once",
           key_state_pressed(kW) && detail::g.keys_held->count == 1);
    feed_key_up(0x61, 4, 0, 7.0, 1);
    EXPECT("up of a key not held is still released", key_state_released(0x61));
  });

  test::register_test("input", "state: mouse, wheel and reset", [] {
    Fresh fresh;
    feed_mouse_down(10, 20, 1, 0.0, 1);
    feed_mouse_down(11, 21, 1, 0.0, 1);
    EXPECT("a button down twice is held twice", detail::g.mouse_held->count == 2);
    EXPECT("mouse query narrows to 8 bits", mouse_state_down(1 + 256) && mouse_state_pressed(257));
    feed_mouse_up(12, 22, 1, 0.0, 1);
    EXPECT("one up removes every held entry", !mouse_state_down(1) && mouse_state_released(1));
    EXPECT("position stored", mouse_x() == 12 && mouse_y() == 22);

    feed_mouse_move(30, 40, 5, -3, 0.0, 1);
    feed_mouse_move(31, 41, 2, 1, 0.0, 1);
    EXPECT("relative motion sums", mouse_x_rel() == 7 && mouse_y_rel() == -2);
    feed_mouse_wheel(1.9, -2.7, 0.0, 1);
    feed_mouse_wheel(-0.5, 3.2, 0.0, 1);
    WheelState w = mouse_state_wheel();
    EXPECT("last wheel event wins, truncated toward zero", w.x == 0 && w.y == 3);
    u64 wheels = 0;
    for (const InputEvent& e : events()) wheels += e.type == mouse_wheel;
    EXPECT("both wheel events queued", wheels == 2);
    feed_mouse_wheel(1e300, -1e300, 0.0, 1);
    EXPECT("huge wheel amounts saturate", mouse_state_wheel().x == 2147483647 && mouse_state_wheel().y == (i32)0x80000000);

    feed_mouse_down(1, 1, 3, 0.0, 1);
    {
      // The reset runs in a zone of its own, closed again: an unmatched close would end the frame's zone.
      vorn::test::LaneWatch watch;
      profiler::push("input.test.frame");
      reset_frame();
      profiler::pop();
      EXPECT("reset runs in its own zone and closes it",
             watch.balanced() && watch.opened() == 2 && watch.zones("input.after.end") == std::vector<std::string>{"input.after.end"});
    }
    EXPECT("reset clears pressed and released", !mouse_state_pressed(3) && !mouse_state_released(1));
    EXPECT("reset clears wheel and relative motion",
           mouse_state_wheel().x == 0 && mouse_state_wheel().y == 0 && mouse_x_rel() == 0 && mouse_y_rel() == 0);
    EXPECT("reset keeps held buttons and position", mouse_state_down(3) && mouse_x() == 1 && mouse_y() == 1);
    EXPECT("reset empties the queue", events().count == 0);
    set_mouse_x_rel(9);
    set_mouse_y_rel(-9);
    EXPECT("relative setters overwrite", mouse_x_rel() == 9 && mouse_y_rel() == -9);
  });

  test::register_test("input", "state: gamepads", [] {
    Fresh fresh;
    EXPECT("axis of a pad never fed is 0", gamepad_state_axis(3, 0) == 0.0);
    feed_gamepad_axis(3, 2, 0.75, 0.0);
    EXPECT("feeding pad 3 creates records 0..3", detail::g.gamepads->count == 4);
    bool zero = true, indices = true;
    for (u64 p = 0; p < 4; ++p) {
      indices = indices && detail::g.gamepads->items[p].index == p;
      for (u32 a = 0; a < kMaxGamepadAxes; ++a)
        if (!(p == 3 && a == 2)) zero = zero && gamepad_state_axis((i32)p, (i32)a) == 0.0;
    }
    EXPECT("records carry their index", indices);
    EXPECT("other axes are 0", zero);
    EXPECT("fed axis reads back", gamepad_state_axis(3, 2) == 0.75);

    feed_gamepad_down(0, 0, 1.0, 0.0);
    EXPECT("pads are distinguished", gamepad_state_down(0, 0) && !gamepad_state_down(1, 0));
    feed_gamepad_down(0, 0, 1.0, 0.0);
    feed_gamepad_up(0, 0, 0.0, 0.0);
    EXPECT("pad up removes every held entry", !gamepad_state_down(0, 0) && gamepad_state_released(0, 0));
    EXPECT("pad pressed", gamepad_state_pressed(0, 0) && !gamepad_state_pressed(0, 1));
    const InputEvent& up = events()[events().count - 1];
    const InputEvent& down = events()[events().count - 2];
    EXPECT("pad down carries 1.0 and pad up 0.0", down.gamepad_value == 1.0 && up.gamepad_value == 0.0);

    // Pad 1 goes with a button held and a stick off centre, beside pad 2 doing the same; the
    // next pad given slot 1 starts from nothing, and pad 2 keeps its own.
    reset_frame();
    feed_gamepad_down(1, 4, 1.0, 1.0);
    feed_gamepad_axis(1, 0, -0.9, 1.0);
    feed_gamepad_down(2, 4, 1.0, 1.0);
    feed_gamepad_axis(2, 0, 0.5, 1.0);
    reset_frame();
    feed_gamepad_device(1, nullptr, kPadRemoved, 2.0);
    EXPECT("a removed pad holds nothing, what it held reads released, its axes rest at 0",
           !gamepad_state_down(1, 4) && gamepad_state_released(1, 4) && gamepad_state_axis(1, 0) == 0.0);
    reset_frame();
    feed_gamepad_device(1, nullptr, kPadAdded, 3.0);
    EXPECT("the pad added into its slot starts with nothing held or released and its axes at 0",
           !gamepad_state_down(1, 4) && !gamepad_state_released(1, 4) && !gamepad_state_pressed(1, 4) &&
               gamepad_state_axis(1, 0) == 0.0);
    EXPECT("the other pad keeps its button and axis",
           gamepad_state_down(2, 4) && gamepad_state_axis(2, 0) == 0.5 && !gamepad_state_released(2, 4));

    // Indices of 32 or more are refused with a log line; nothing aborts, nothing grows.
    test::LogCapture log(spdlog::level::warn);
    u64 queued = events().count;
    feed_gamepad_axis(32, 0, 1.0, 0.0);
    feed_gamepad_axis(0, 32, 1.0, 0.0);
    feed_gamepad_axis(255, 255, 1.0, 0.0);
    EXPECT("out-of-range axis feed refused", detail::g.gamepads->count == 4 && events().count == queued);
    EXPECT("out-of-range axis query answers 0", gamepad_state_axis(40, 0) == 0.0 && gamepad_state_axis(0, -1) == 0.0);
    EXPECT("refusals logged with the checks' texts",
           log.has("The axis index is outside of the valid range") &&
               log.has("The gamepad index is outside of the valid range"));
  });

  test::register_test("input", "state: two devices held at once, each let go alone", [] {
    // Each row holds a, then b, then a again (the held lists keep repeats of buttons), lets go
    // of one in a frame of its own and the other in the next, in both orders, and presses the
    // first again: every query of the other device reads its own state all along.
    struct Device {
      const char* what;
      std::function<void(bool down, bool first)> feed;  // down or up of a (first) or b
      std::function<bool(bool first)> down, pressed, released;
    };
    auto keys = [](bool scan) {
      return Device{scan ? "scancodes" : "keys",
                    [](bool down, bool first) {
                      const i32 key = first ? 0x61 : 0x77;
                      const u16 scan = first ? 4 : 26;
                      if (down) feed_key_down(key, scan, false, 0, 0.0, 1);
                      else feed_key_up(key, scan, 0, 0.0, 1);
                    },
                    [scan](bool first) { return scan ? scan_state_down(first ? 4 : 26) : key_state_down(first ? 0x61 : 0x77); },
                    [scan](bool first) { return scan ? scan_state_pressed(first ? 4 : 26) : key_state_pressed(first ? 0x61 : 0x77); },
                    [scan](bool first) {
                      return scan ? scan_state_released(first ? 4 : 26) : key_state_released(first ? 0x61 : 0x77);
                    }};
    };
    auto pads = [](const char* what, u8 pad_a, u8 button_a, u8 pad_b, u8 button_b) {
      auto pad = [=](bool first) { return first ? pad_a : pad_b; };
      auto button = [=](bool first) { return first ? button_a : button_b; };
      return Device{what,
                    [=](bool down, bool first) {
                      if (down) feed_gamepad_down(pad(first), button(first), 1.0, 0.0);
                      else feed_gamepad_up(pad(first), button(first), 0.0, 0.0);
                    },
                    [=](bool first) { return gamepad_state_down(pad(first), button(first)); },
                    [=](bool first) { return gamepad_state_pressed(pad(first), button(first)); },
                    [=](bool first) { return gamepad_state_released(pad(first), button(first)); }};
    };
    const Device devices[] = {
        keys(false),
        keys(true),
        {"mouse buttons",
         [](bool down, bool first) {
           if (down) feed_mouse_down(5, 6, first ? 1 : 3, 0.0, 1);
           else feed_mouse_up(5, 6, first ? 1 : 3, 0.0, 1);
         },
         [](bool first) { return mouse_state_down(first ? 1 : 3); },
         [](bool first) { return mouse_state_pressed(first ? 1 : 3); },
         [](bool first) { return mouse_state_released(first ? 1 : 3); }},
        pads("one button on two pads", 0, 4, 1, 4),
        pads("two buttons on one pad", 2, 1, 2, 9),
        pads("each pad's button numbered as the other's pad", 1, 3, 3, 1),
    };
    for (const Device& d : devices) {
      for (bool a_first : {true, false}) {
        Fresh fresh;
        const std::string at = std::string(d.what) + (a_first ? ", the first let go first: " : ", the second let go first: ");
        // What one device reads after a feed: held, pressed and released this frame.
        struct Read {
          bool down, pressed, released;
          bool operator==(const Read&) const = default;
        };
        constexpr Read kHeldNew{true, true, false}, kHeld{true, false, false}, kLetGo{false, false, true},
            kIdle{false, false, false};
        auto state = [&](bool first) { return Read{d.down(first), d.pressed(first), d.released(first)}; };
        d.feed(true, true);
        d.feed(true, false);
        d.feed(true, true);
        EXPECT(at + "both held and pressed", state(true) == kHeldNew && state(false) == kHeldNew);
        reset_frame();
        d.feed(false, a_first);
        EXPECT(at + "the one let go is released", state(a_first) == kLetGo);
        EXPECT(at + "the other is still held, not released", state(!a_first) == kHeld);
        reset_frame();
        EXPECT(at + "a frame later the other is still held", state(!a_first) == kHeld && state(a_first) == kIdle);
        d.feed(false, !a_first);
        EXPECT(at + "then the other is released", state(!a_first) == kLetGo && state(a_first) == kIdle);
        reset_frame();
        d.feed(true, a_first);
        EXPECT(at + "pressed again, the first alone is held", state(a_first) == kHeldNew && state(!a_first) == kIdle);
        d.feed(true, !a_first);
        const u64 queued = events().count;
        clear_held();
        EXPECT(at + "clearing the held state forgets both, queueing nothing",
               !d.down(true) && !d.down(false) && events().count == queued);
      }
    }

    // Axes: two pads and two axes of one pad, each moved alone; a pad removed leaves the other's
    // buttons and axes, and lets go of its own.
    Fresh fresh;
    feed_gamepad_axis(0, 1, 0.5, 0.0);
    feed_gamepad_axis(1, 1, -0.25, 0.0);
    feed_gamepad_axis(1, 3, 0.75, 0.0);
    feed_gamepad_down(1, 2, 1.0, 0.0);
    feed_gamepad_axis(0, 1, 0.0, 0.0);
    EXPECT("an axis let go on one pad leaves the other pad's", gamepad_state_axis(0, 1) == 0.0 &&
                                                                   gamepad_state_axis(1, 1) == -0.25 &&
                                                                   gamepad_state_axis(1, 3) == 0.75);
    feed_gamepad_axis(1, 3, -1.0, 0.0);
    EXPECT("one axis moved leaves the pad's other", gamepad_state_axis(1, 3) == -1.0 && gamepad_state_axis(1, 1) == -0.25);
    feed_gamepad_axis(0, 1, 0.125, 0.0);
    feed_gamepad_down(0, 2, 1.0, 0.0);
    reset_frame();
    feed_gamepad_device(0, "Pad Zero", kPadRemoved, 0.0);
    EXPECT("pad 0 removed: pad 1 keeps its button and axes",
           gamepad_state_down(1, 2) && gamepad_state_axis(1, 1) == -0.25 && gamepad_state_axis(1, 3) == -1.0);
    EXPECT("and pad 0's button reads released, its axis at rest",
           !gamepad_state_down(0, 2) && gamepad_state_released(0, 2) && gamepad_state_axis(0, 1) == 0.0);
  });

  test::register_test("input", "events: records and their defaults", [] {
    Fresh fresh;
    feed_key_down(kSpace, 44, false, pack_mods(0x0001 | 0x0040 | 0x2000), 123.5, 7);
    const InputEvent& k = events()[0];
    EXPECT("key record fields", k.type == key_down && k.key == kSpace && k.scancode == 44 && k.window == 7 &&
                                    k.timestamp == 123.5 && k.repeat == 0);
    EXPECT("modifiers packed: lshift, lctrl, caps", k.mods == (1 | 4 | 0x200));
    // Each of SDL's modifier bits alone: its own bit, or none for level 5 and scroll lock.
    const struct {
      u32 sdl;
      i32 packed;
    } mods[] = {{KMOD_LSHIFT, 1},      {KMOD_RSHIFT, 2},      {KMOD_LCTRL, 4},      {KMOD_RCTRL, 8},
                {KMOD_LALT, 0x10},     {KMOD_RALT, 0x20},     {KMOD_LGUI, 0x40},    {KMOD_RGUI, 0x80},
                {KMOD_NUM, 0x100},     {KMOD_CAPS, 0x200},    {KMOD_MODE, 0x400},   {KMOD_SCROLL, 0},
                {0x0004, 0},           {0x0008, 0},           {0x0010, 0},          {0x0020, 0}};
    for (const auto& m : mods)
      EXPECT("modifier " + std::to_string(m.sdl) + " packs to " + std::to_string(m.packed), pack_mods(m.sdl) == m.packed);
    EXPECT("other kinds' fields keep defaults", k.mouse_button == 255 && k.text_start == -1 &&
                                                    k.text_length == -1 && k.touch_id == -1 && k.gamepad == 255 &&
                                                    k.gamepad_button == 255 && k.gamepad_axis == 255 &&
                                                    k.gamepad_name == nullptr && k.text[0] == 0);
    feed_touch_move(0.25, 0.5, 0.01, -0.02, 42, 9.0);
    const InputEvent& t = events()[1];
    EXPECT("touch record", t.type == touch_move && t.touch_id == 42 && t.touch_x == 0.25 && t.touch_dy == -0.02 &&
                               t.window == 0);
    feed_text("", 0, 0, kTextInput, 1.0, 7);  // what losing focus feeds
    const InputEvent& f = events()[2];
    EXPECT("focus lost: empty text of kind input", f.type == text && f.text[0] == 0 && f.text_kind == kTextInput &&
                                                       f.text_start == 0 && f.text_length == 0);
    feed_text("ab", 3, 2, kTextEdit, 1.0, 7);
    EXPECT("edit text widened start and length", events()[3].text_start == 3 && events()[3].text_length == 2 &&
                                                     events()[3].text_kind == kTextEdit);
    feed_mouse_move(70000, -5, 0, 0, 0.0, 1);
    EXPECT("record narrows the position to 16 bits", events()[4].mouse_x == (i16)(u16)70000 && mouse_x() == 70000);
  });

  test::register_test("input", "events: long text split at character boundaries", [] {
    Fresh fresh;
    std::string fits(31, 'x');
    auto one = fed_texts(fits.c_str());
    EXPECT("31 bytes fit one record", one.size() == 1 && one[0] == fits);
    EXPECT("NUL in the 32nd byte", events()[0].text[31] == 0);

    struct Case {
      const char* label;
      std::string text;
    };
    std::string euro;  // 3-byte characters: 31 is not a multiple of 3
    for (int i = 0; i < 40; ++i) euro += "\xe2\x82\xac";
    std::string mixed = std::string(30, 'a') + "\xf0\x9f\x98\x80" + std::string(40, 'b');  // 4-byte char across 31
    std::string exact(32, 'y');
    std::string long_paste(1000, 'z');
    std::vector<Case> cases = {{"3-byte characters", euro}, {"4-byte char across the cut", mixed},
                               {"32 bytes", exact}, {"1000-byte paste", long_paste}};
    for (const Case& c : cases) {
      auto parts = fed_texts(c.text.c_str());
      std::string joined;
      bool sizes = true, utf8 = true;
      for (auto& p : parts) {
        joined += p;
        sizes = sizes && !p.empty() && p.size() < (u64)kInputEventTextLength;
        utf8 = utf8 && valid_utf8(p);
      }
      std::string label = c.label;
      EXPECT((label + ": several records").c_str(), parts.size() > 1);
      EXPECT((label + ": each part fits").c_str(), sizes);
      EXPECT((label + ": parts are whole characters").c_str(), utf8);
      EXPECT((label + ": parts join to the text").c_str(), joined == c.text);
    }
    // A run of continuation bytes has no boundary to cut at: it is cut at the limit.
    std::string lone(40, '\x80');
    u64 first = events().count;
    auto lone_parts = fed_texts(lone.c_str());
    EXPECT("a continuation run is cut at the limit",
           lone_parts.size() == 2 && lone_parts[0].size() == 31 && lone_parts[0] + lone_parts[1] == lone);
    EXPECT("only the records after the first continue the text",
           events()[first].repeat == 0 && events()[first + 1].repeat == 1);
  });

  test::register_test("input", "events: mouse jump limit", [] {
    Fresh fresh;
    SettingsScope scope;
    feed_mouse_move(150, 7, 150, 0, 0.0, 1);
    const InputEvent& e = events()[0];
    EXPECT("jump beyond the default limit: delta 0", e.mouse_x_rel == 0 && e.mouse_y_rel == 0 && mouse_x_rel() == 0);
    EXPECT("position still stored", mouse_x() == 150 && mouse_y() == 7 && e.mouse_x == 150);
    feed_mouse_move(250, 7, 100, -100, 0.0, 1);
    EXPECT("deltas at the limit pass", mouse_x_rel() == 100 && mouse_y_rel() == -100);
    settings::set_int32(kMouseJumpLimitSetting, 0, false);
    feed_mouse_move(400, 7, 150, 0, 0.0, 1);
    EXPECT("limit 0 disables the check", mouse_x_rel() == 250 && events()[2].mouse_x_rel == 150);
    settings::set_int32(kMouseJumpLimitSetting, -5, false);
    feed_mouse_move(500, 7, 100, -120, 0.0, 1);
    EXPECT("a negative limit disables it too", mouse_x_rel() == 350 && mouse_y_rel() == -220 &&
                                                   events()[3].mouse_x_rel == 100 && events()[3].mouse_y_rel == -120);
    // Each side of each axis: at the limit the motion passes, one past it is dropped whole.
    settings::remove(kMouseJumpLimitSetting);
    const i32 L = kDefaultMouseJumpLimit;
    struct Jump {
      i32 dx, dy;
      bool kept;
    };
    const Jump jumps[] = {{L, 3, true},      {-L, 3, true},      {3, L, true},      {3, -L, true},
                          {L + 1, 3, false}, {-L - 1, 3, false}, {3, L + 1, false}, {3, -L - 1, false}};
    bool sides = true;
    for (const Jump& j : jumps) {
      reset_frame();
      feed_mouse_move(0, 0, j.dx, j.dy, 0.0, 1);
      sides = sides && (j.kept ? mouse_x_rel() == j.dx && mouse_y_rel() == j.dy
                               : mouse_x_rel() == 0 && mouse_y_rel() == 0);
    }
    EXPECT("the limit holds on both sides of both axes", sides);
    settings::set_int32(kMouseJumpLimitSetting, 1, false);
    reset_frame();
    feed_mouse_move(0, 0, 1, -1, 0.0, 1);
    feed_mouse_move(0, 0, 0, 2, 0.0, 1);
    EXPECT("a limit of 1 keeps steps of 1 and drops steps of 2", mouse_x_rel() == 1 && mouse_y_rel() == -1);
  });

  test::register_test("input", "events: window scale of mouse positions", [] {
    struct Case {
      f64 scale, ratio;
      i32 x, y;
    };
    const Case cases[] = {{2.0, 1.0, 100, 50}, {2.0, 2.0, 200, 100}, {0.0, 1.0, 200, 100},
                          {-1.0, 1.0, 200, 100}, {3.0, 1.0, 66, 33}, {2.0, 0.0, 200, 100}};
    bool ok = true;
    for (const Case& c : cases) {
      i32 x = 0, y = 0;
      detail::scale_mouse_position(200, 100, c.scale, c.ratio, &x, &y);
      ok = ok && x == c.x && y == c.y;
    }
    EXPECT("scale applies only with a drawable ratio of exactly 1, truncated", ok);
    i32 x = 0, y = 0;
    detail::scale_mouse_position(-7, 2147483647, 0.5, 1.0, &x, &y);
    EXPECT("negative truncates toward zero, overflow saturates", x == -14 && y == 2147483647);
    Fresh fresh;
    feed_mouse_down(200, 100, 1, 0.0, 1);  // no window here: the ratio is 0, so no scale
    EXPECT("without a window the position is stored as given", mouse_x() == 200 && mouse_y() == 100);
  });

  test::register_test("input", "events: gamepad device names are interned", [] {
    Fresh fresh;
    if (!strings::initialized()) {
      test::skip("input", "interned names", "string table not running", __FILE__, __LINE__);
      return;
    }
    char name[32];
    snprintf(name, sizeof name, "%s", "Test Pad 7");
    feed_gamepad_device(2, name, kPadAdded, 1.0);
    memset(name, 'Q', sizeof name - 1);  // the device's memory goes away
    const InputEvent& e = events()[0];
    EXPECT("device record", e.type == pad_device && e.gamepad == 2 && e.gamepad_change == kPadAdded);
    EXPECT("name survives its source", e.gamepad_name && strcmp(e.gamepad_name, "Test Pad 7") == 0);
    feed_gamepad_device(2, nullptr, kPadRemoved, 2.0);
    EXPECT("no name gives null", events()[1].gamepad_name == nullptr);
  });

  test::register_test("input", "state: queries while stopped, a restart and a shutdown that frees", [] {
    Fresh fresh;
    feed_key_down(kSpace, 44, false, 0, 0.0, 1);
    feed_mouse_down(5, 6, 1, 0.0, 1);
    feed_mouse_move(9, 8, 3, -2, 0.0, 1);
    feed_mouse_wheel(4.0, -3.0, 0.0, 1);
    feed_gamepad_down(1, 2, 1.0, 0.0);
    feed_gamepad_axis(1, 3, 0.5, 0.0);

    shutdown();
    EXPECT("stopped: no key, scancode or mouse button is held, pressed or released",
           !key_state_down(kSpace) && !key_state_pressed(kSpace) && !key_state_released(kSpace) &&
               !scan_state_down(44) && !scan_state_pressed(44) && !scan_state_released(44) && !mouse_state_down(1) &&
               !mouse_state_pressed(1) && !mouse_state_released(1));
    EXPECT("stopped: no pad button is held, pressed or released, axes read 0",
           !gamepad_state_down(1, 2) && !gamepad_state_pressed(1, 2) && !gamepad_state_released(1, 2) &&
               gamepad_state_axis(1, 3) == 0.0);

    init();
    WheelState w = mouse_state_wheel();
    EXPECT("a restart starts with no wheel, motion or position", w.x == 0 && w.y == 0 && mouse_x_rel() == 0 &&
                                                                    mouse_y_rel() == 0 && mouse_x() == 0 &&
                                                                    mouse_y() == 0);
    EXPECT("a restart holds nothing", !key_state_down(kSpace) && !mouse_state_down(1) && !gamepad_state_down(1, 2) &&
                                          gamepad_state_axis(1, 3) == 0.0 && events().count == 0);

    // Every block the input allocator hands out while running is given back at shutdown.
    static std::atomic<i64> live{0};
    live = 0;
    vn::AllocationHook saved = vn::allocation_hook();
    bool tracking = vn::is_tracking();
    shutdown();
    vn::set_allocation_hook([](vn::Allocator* allocator, u8 kind, u64, u64, void*, const char*, const char*, i32,
                               const u64*, i32) {
      const char* name = vn::scoped_name(allocator);
      if (name && strcmp(name, "input") == 0) live += kind == 1 ? 1 : -1;
    });
    vn::set_tracking(true);
    init();
    i64 after_init = live.load();
    feed_key_down(kSpace, 44, false, 0, 0.0, 1);
    feed_mouse_down(1, 1, 1, 0.0, 1);
    feed_gamepad_down(0, 0, 1.0, 0.0);
    feed_gamepad_axis(2, 1, 0.25, 0.0);
    feed_text(std::string(100, 't').c_str(), 0, 0, kTextInput, 0.0, 1);
    shutdown();
    vn::set_tracking(tracking);
    vn::set_allocation_hook(saved);
    init();
    EXPECT("the lists are made on the input allocator", after_init >= 19);
    EXPECT("shutdown frees every list", live.load() == 0);
  });

  test::register_test("input", "graph: order and flow", [] {
    Fresh fresh;
    EXPECT("fresh graph is [all, any]", node_ids() == (std::vector<ID32>{id_all, id_any}));
    EXPECT("any receives every channel", channels_state(id_any) == 0xffff && channels_active(id_any));
    EXPECT("the first node, all, is active", channels_active(id_all));
    EXPECT("init reports a change", graph_changed());
    reset_frame();
    EXPECT("reset clears the change flag", !graph_changed());

    constexpr ID32 A = core::id32("a"), B = core::id32("b"), C = core::id32("c");
    define_node_front(node(A, 1));
    define_node_front(node(B, 1));
    define_node_back(node(C, 1));
    EXPECT("front inserts after any, back appends", node_ids() == (std::vector<ID32>{id_all, id_any, B, A, C}));
    EXPECT("defines set the change flag", graph_changed());
    define_node_after(B, node(kUi, 1));
    define_node_before(C, node(kGame, 1));
    EXPECT("after and before", node_ids() == (std::vector<ID32>{id_all, id_any, B, kUi, A, kGame, C}));
    EXPECT("node_position", node_position(kUi) == 3 && node_position(core::id32("missing")) == -1);
    struct Edit {
      const char* label;
      void (*edit)();
    };
    const Edit edits[] = {
        {"front", [] { define_node_front(node(core::id32("e1"), 1)); }},
        {"back", [] { define_node_back(node(core::id32("e2"), 1)); }},
        {"after", [] { define_node_after(kUi, node(core::id32("e3"), 1)); }},
        {"before", [] { define_node_before(kUi, node(core::id32("e4"), 1)); }},
        {"undefine", [] { undefine_node(core::id32("e1")); }},
    };
    for (const Edit& e : edits) {
      reset_frame();
      e.edit();
      EXPECT((std::string("each edit of the node list sets the change flag: ") + e.label).c_str(), graph_changed());
    }
    clear_graph();
    EXPECT("clear_graph keeps only all and any", node_ids() == (std::vector<ID32>{id_all, id_any}));

    define_node_back(node(kUi, 0x0001, 0, 0x0001));
    define_node_back(node(kGame, 0x0001));
    reset_frame();
    EXPECT("ui active, game switched off", channels_active(kUi) && !channels_active(kGame));
    EXPECT("state of game before", channels_state(kGame) == 0xfffe);
    channels_remove(kUi, 0, 0x0001);
    EXPECT("game active again", channels_active(kGame) && channels_state(kGame) == 0xffff);
    EXPECT("mask edits leave the change flag alone", !graph_changed());
    channels_add(kUi, 0, 0x0001);
    channels_add(kGame, 0x0001, 0);
    EXPECT("plus brings a channel back", channels_active(kGame));
    EXPECT("plus and minus readable", channels_plus_at(kGame) == 1 && channels_minus_at(kUi) == 1 &&
                                           channels_at(kGame) == 1 && channels_at(core::id32("missing")) == 0 &&
                                           channels_plus_at(core::id32("missing")) == 0 && channels_minus_at(core::id32("missing")) == 0);
    channels_remove(kGame, 0x0001, 0);
    EXPECT("a plus removed", channels_plus_at(kGame) == 0);
    channels_set(kGame, 0, 0, 0);
    EXPECT("a node with no channels is never active", !channels_active(kGame));
    channels_set(kGame, 0x0002, 0, 0);
    EXPECT("active through another channel", channels_active(kGame));
    EXPECT("missing node: not active", !channels_active(core::id32("missing")));
    EXPECT("missing node compares with the mask after every node",
           channels_active(0x0002, core::id32("missing")) && !channels_active(0x0001, core::id32("missing")));
    channels_set(id_all, 0xffff, 0x0002, 0xffff);
    EXPECT("all's minus reaches any", !channels_active(id_any));
    EXPECT("the first node's masks readable", channels_at(id_all) == 0xffff && channels_minus_at(id_all) == 0xffff &&
                                                  channels_plus_at(id_all) == 0x0002);
    channels_set(id_all, 0xffff, 0, 0);

    define_node_back(node(kUi, 0x0004));
    EXPECT("lookups use the first of two equal ids", channels_at(kUi) == 1);
    undefine_node(kUi);
    EXPECT("undefine removes only the first", channels_at(kUi) == 4 && node_defined(kUi));
    // The last node undefined leaves no trace in the flow past the graph, nor a node to find.
    constexpr ID32 kGate = core::id32("gate");
    define_node_back(node(kGate, 0x0001, 0, 0x0001));
    EXPECT("a last node's minus reaches the flow past the graph", !channels_active(0x0001, core::id32("missing")));
    undefine_node(kGate);
    EXPECT("undefined, it is neither found nor active, and its minus no longer reaches the flow past the graph",
           !node_defined(kGate) && !channels_active(kGate) && channels_state(kGate) == 0xffff &&
               channels_active(0x0001, core::id32("missing")));
  });

  test::register_test("input", "graph: refused edits log and leave the graph", [] {
    Fresh fresh;
    define_node_back(node(kUi, 1, 2, 3));
    std::vector<ID32> before = node_ids();
    test::LogCapture log(spdlog::level::warn);
    struct Case {
      const char* label;
      void (*edit)();
      const char* text;
    };
    const Case cases[] = {
        {"after 0", [] { define_node_after(0, node(kGame, 1)); }, "the `other` node is required"},
        {"after missing", [] { define_node_after(core::id32("missing"), node(kGame, 1)); }, "after_node_not_found"},
        {"after all", [] { define_node_after(id_all, node(kGame, 1)); }, "no nodes can exist before `any`"},
        {"before all", [] { define_node_before(id_all, node(kGame, 1)); }, "no nodes can exist before `all`"},
        {"before any", [] { define_node_before(id_any, node(kGame, 1)); }, "no nodes can exist before `any`"},
        {"before missing", [] { define_node_before(core::id32("missing"), node(kGame, 1)); }, "doesn't exist"},
        {"undefine all", [] { undefine_node(id_all); }, "the `all` node is immutable"},
        {"undefine any", [] { undefine_node(id_any); }, "the `any` node is immutable"},
        {"set any", [] { channels_set(id_any, 0, 0, 0xffff); }, "the `any` node is immutable!"},
        {"add any", [] { channels_add(id_any, 0, 0xffff); }, "the `any` node is immutable!"},
        {"remove any", [] { channels_remove(id_any, 0xffff, 0); }, "the `any` node is immutable!"},
        {"define another any", [] { define_node_back(node(id_any, 0)); }, "the `any` node is built in and cannot be defined again"},
        {"define another all", [] { define_node_front(node(id_all, 0)); }, "the `all` node is built in and cannot be defined again"},
        {"define any after", [] { define_node_after(kUi, node(id_any, 0)); }, "the `any` node is built in and cannot be defined again"},
        {"define all before", [] { define_node_before(kUi, node(id_all, 0)); }, "the `all` node is built in and cannot be defined again"},
        {"define any before", [] { define_node_before(kUi, node(id_any, 0)); }, "the `any` node is built in and cannot be defined again"},
    };
    for (const Case& c : cases) {
      u64 at = log.text().size();
      c.edit();
      std::string label = c.label;
      EXPECT((label + ": graph unchanged").c_str(), node_ids() == before);
      EXPECT((label + ": logged").c_str(), log.text().find(c.text, at) != std::string::npos);
    }
    EXPECT("any keeps its masks", channels_plus_at(id_any) == 0 && channels_minus_at(id_any) == 0 &&
                                      channels_at(id_any) == 0xffff);
  });

  test::register_test("input", "named: presses across frames", [] {
    Fresh fresh;
    const i32 codes[] = {kSpace, kW};
    define_event(kJump, binding_key, codes, 2);
    auto frame = [] {
      process_events(events());
    };
    feed_key_down(kSpace, 44, false, 0, 0, 1);
    frame();
    EXPECT("frame 1: began and active", event_began(kJump, id_any) && event_active(kJump, id_any));
    reset_frame();
    feed_key_down(kW, 26, false, 0, 0, 1);
    frame();
    EXPECT("frame 2: active, no new began", event_active(kJump, id_any) && !event_began(kJump, id_any));
    reset_frame();
    feed_key_up(kSpace, 44, 0, 0, 1);
    frame();
    EXPECT("frame 3: still active, not ended", event_active(kJump, id_any) && !event_ended(kJump, id_any));
    reset_frame();
    feed_key_up(kW, 26, 0, 0, 1);
    frame();
    EXPECT("frame 4: ended, inactive", event_ended(kJump, id_any) && !event_active(kJump, id_any));
    reset_frame();
    EXPECT("reset clears ended", !event_ended(kJump, id_any));

    feed_key_down(kSpace, 44, false, 0, 0, 1);
    feed_key_down(kW, 26, false, 0, 0, 1);
    frame();
    EXPECT("both down in one frame: began once, held 2",
           event_began(kJump, id_any) && event_states()[0].held == 2);
    reset_frame();
    std::vector<InputType> heard;
    listen_for_event(kJump, id_any, [&](InputType t) { heard.push_back(t); });
    feed_key_down(kSpace, 44, true, 0, 0, 1);
    frame();
    EXPECT("repeat: listener called with key_down", heard == std::vector<InputType>{key_down});
    EXPECT("repeat changes no state", event_states()[0].held == 2 && !event_began(kJump, id_any));
    frame();
    EXPECT("the same list processed twice calls twice", heard.size() == 2);
  });

  test::register_test("input", "named: releases, gating and definitions", [] {
    Fresh fresh;
    const i32 space = kSpace;
    define_event(kJump, binding_key, &space, 1);
    i32 ups = 0;
    listen_for_event(kJump, id_any, [&](InputType t) { ups += t == key_up; });
    feed_key_up(kSpace, 44, 0, 0, 1);
    process_events(events());
    EXPECT("up never seen down: listeners hear key_up", ups == 1);
    EXPECT("up never seen down: state made at zero",
           event_states().count == 1 && event_states()[0].held == 0 && !event_ended(kJump, id_any));
    reset_frame();

    define_node_back(node(kUi, 1, 0, 1));
    define_node_back(node(kGame, 1));
    i32 game_calls = 0;
    listen_for_event(kJump, kGame, [&](InputType) { ++game_calls; });
    feed_key_down(kSpace, 44, false, 0, 0, 1);
    process_events(events());
    EXPECT("listener at a switched-off node not called", game_calls == 0);
    EXPECT("queries at that node answer false", !event_active(kJump, kGame) && !event_began(kJump, kGame));
    EXPECT("the state itself changed", event_active(kJump, kUi) && event_active(kJump, id_any));
    EXPECT("missing node answers false", !event_active(kJump, core::id32("missing")));
    reset_frame();

    const i32 w = kW;
    define_event(kJump, binding_key, &w, 1);
    EXPECT("redefine keeps one definition", event_definitions().count == 1 &&
                                                event_definitions()[0]->codes->count == 1 &&
                                                (*event_definitions()[0]->codes)[0] == kW);
    feed_key_up(kSpace, 44, 0, 0, 1);
    process_events(events());
    EXPECT("old code no longer matches", event_active(kJump, id_any));
    define_event(kJump, binding_key);
    EXPECT("redefined without codes", event_definitions()[0]->codes == nullptr);
    feed_key_up(kW, 26, 0, 0, 1);
    process_events(events());
    EXPECT("a definition without codes matches nothing", event_active(kJump, id_any));

    define_event(kJump, binding_mouse);
    undefine_event(kJump, binding_key);
    EXPECT("undefine by kind keeps the state and the other kind's definition",
           event_definitions().count == 1 && event_definitions()[0]->kind == binding_mouse &&
               event_active(kJump, id_any));
    undefine_event(kJump);
    EXPECT("undefine by name drops the state", event_definitions().count == 0 && event_states().count == 0 &&
                                                   !event_active(kJump, id_any) && !event_began(kJump, id_any));
    undefine_event(kJump);  // nothing left: a no-op

    define_event(kJump, binding_touch);
    feed_touch_down(0, 0, 0, 0, 1, 0);
    feed_touch_down(0, 0, 0, 0, 2, 0);
    process_events(events());
    EXPECT("two fingers: held 2", event_states()[0].held == 2);
    reset_frame();
    feed_touch_up(0, 0, 0, 0, 1, 0);
    process_events(events());
    EXPECT("one finger up: still active", event_active(kJump, id_any));
    reset_frame();
    feed_touch_up(0, 0, 0, 0, 2, 0);
    process_events(events());
    EXPECT("both up: ended", event_ended(kJump, id_any));

    const i32 south = 0, trigger = 4, right = 3;
    define_event(kJump, binding_gamepad_button, &south, 1);
    define_event(kJump, binding_gamepad_axis, &trigger, 1);
    define_event(kJump, binding_mouse, &right, 1);
    std::vector<InputType> heard;
    listen_for_event(kJump, id_any, [&](InputType t) { heard.push_back(t); });
    reset_frame();
    feed_gamepad_down(5, 0, 1.0, 0);       // any pad
    feed_gamepad_axis(1, 4, 0.5, 0);
    feed_gamepad_axis(1, 3, 0.5, 0);       // other axis
    feed_mouse_down(0, 0, 3, 0, 1);
    feed_mouse_move(1, 1, 1, 1, 0, 1);     // no mouse_axis binding
    process_events(events());
    EXPECT("button, axis and mouse bindings matched in definition order",
           heard == (std::vector<InputType>{pad_down, pad_axis, mouse_down}));

    const ID32 listener_count = (ID32)parray<detail::EventListener*>::size(*detail::g.event_listeners);
    clear_graph();
    EXPECT("clear_graph: no definitions, states or extra nodes",
           event_definitions().count == 0 && event_states().count == 0 && nodes().count == 2);
    EXPECT("clear_graph keeps listeners",
           (ID32)parray<detail::EventListener*>::size(*detail::g.event_listeners) == listener_count);
  });

  test::register_test("input", "named: two devices on one event, each let go alone", [] {
    // Each row binds one event to two devices, holds both, lets go of one (the event stays
    // active, not ended), then of the other (ended), and presses the first again (began anew).
    struct Pair {
      const char* what;
      u8 kind;
      std::vector<i32> codes;
      std::function<void(bool down, bool first)> feed;
    };
    const Pair pairs[] = {
        {"two keys", binding_key, {0x61, 0x77},
         [](bool down, bool first) {
           if (down) feed_key_down(first ? 0x61 : 0x77, first ? 4 : 26, false, 0, 0.0, 1);
           else feed_key_up(first ? 0x61 : 0x77, first ? 4 : 26, 0, 0.0, 1);
         }},
        {"two mouse buttons", binding_mouse, {1, 3},
         [](bool down, bool first) {
           if (down) feed_mouse_down(0, 0, first ? 1 : 3, 0.0, 1);
           else feed_mouse_up(0, 0, first ? 1 : 3, 0.0, 1);
         }},
        {"one button on two pads", binding_gamepad_button, {5},
         [](bool down, bool first) {
           if (down) feed_gamepad_down(first ? 0 : 3, 5, 1.0, 0.0);
           else feed_gamepad_up(first ? 0 : 3, 5, 0.0, 0.0);
         }},
        {"two buttons on one pad", binding_gamepad_button, {2, 7},
         [](bool down, bool first) {
           if (down) feed_gamepad_down(1, first ? 2 : 7, 1.0, 0.0);
           else feed_gamepad_up(1, first ? 2 : 7, 0.0, 0.0);
         }},
        {"two fingers", binding_touch, {},
         [](bool down, bool first) {
           if (down) feed_touch_down(0.25, 0.5, 0, 0, first ? 11 : 12, 0.0);
           else feed_touch_up(0.25, 0.5, 0, 0, first ? 11 : 12, 0.0);
         }},
    };
    for (const Pair& p : pairs) {
      for (bool first_up : {true, false}) {
        Fresh fresh;
        define_event(kJump, p.kind, p.codes.data(), (u32)p.codes.size());
        auto frame = [&](std::initializer_list<std::pair<bool, bool>> feeds) {
          reset_frame();
          for (auto [down, first] : feeds) p.feed(down, first);
          process_events(events());
        };
        const std::string at = std::string(p.what) + (first_up ? ", the first let go first: " : ", the second let go first: ");
        frame({{true, true}, {true, false}});
        EXPECT(at + "both held: began once, active", event_began(kJump, id_any) && event_active(kJump, id_any) && event_states()[0].held == 2);
        frame({{false, first_up}});
        EXPECT(at + "one let go: still active, not ended", event_active(kJump, id_any) && !event_ended(kJump, id_any) && !event_began(kJump, id_any));
        frame({{false, !first_up}});
        EXPECT(at + "the other let go: ended", event_ended(kJump, id_any) && !event_active(kJump, id_any));
        frame({{true, first_up}});
        EXPECT(at + "pressed again: began anew", event_began(kJump, id_any) && event_active(kJump, id_any) && event_states()[0].held == 1);
      }
    }
  });

  test::register_test("input", "named: axis bindings call their listeners on motion only", [] {
    // Each axis kind answers its own motion, not a press of the same device nor another's motion.
    struct Axis {
      const char* what;
      u8 kind;
      std::vector<i32> codes;
      std::function<void()> motion, other;
    };
    const Axis axes[] = {
        {"mouse motion", binding_mouse_axis, {}, [] { feed_mouse_move(30, 40, 5, -3, 0.0, 1); },
         [] { feed_mouse_down(30, 40, 1, 0.0, 1); }},
        {"touch motion", binding_touch_axis, {}, [] { feed_touch_move(0.25, 0.5, 0.01, -0.02, 42, 0.0); },
         [] { feed_mouse_move(30, 40, 5, -3, 0.0, 1); }},
    };
    for (const Axis& a : axes) {
      Fresh fresh;
      define_event(kJump, a.kind, a.codes.data(), (u32)a.codes.size());
      i32 calls = 0;
      listen_for_event(kJump, id_any, [&](InputType) { ++calls; });
      a.other();
      process_events(events());
      EXPECT(std::string(a.what) + ": another event calls nothing", calls == 0);
      reset_frame();
      a.motion();
      process_events(events());
      EXPECT(std::string(a.what) + ": its motion calls the listener", calls == 1);
    }
  });

  test::register_test("input", "named: a binding answers its own codes only", [] {
    // Each row binds code 3 of one device; another code of the same device and code 3 of other
    // devices neither call the listener nor make the event active, and code 3 itself does.
    struct Row {
      const char* what;
      u8 kind;
      std::function<void(i32 code, bool down)> feed;
    };
    auto key = [](i32 code, bool down) {
      if (down) feed_key_down(code, (u16)code, false, 0, 0.0, 1);
      else feed_key_up(code, (u16)code, 0, 0.0, 1);
    };
    auto mouse = [](i32 code, bool down) {
      if (down) feed_mouse_down(0, 0, (u8)code, 0.0, 1);
      else feed_mouse_up(0, 0, (u8)code, 0.0, 1);
    };
    auto pad = [](i32 code, bool down) {
      if (down) feed_gamepad_down(1, (u8)code, 1.0, 0.0);
      else feed_gamepad_up(1, (u8)code, 0.0, 0.0);
    };
    const Row rows[] = {
        {"key", binding_key, key},
        {"mouse button", binding_mouse, mouse},
        {"pad button", binding_gamepad_button, pad},
    };
    constexpr i32 kCode = 3, kOther = 1;
    for (const Row& r : rows) {
      Fresh fresh;
      define_event(kJump, r.kind, &kCode, 1);
      i32 calls = 0;
      listen_for_event(kJump, id_any, [&](InputType) { ++calls; });
      const std::string at = std::string(r.what) + " bound: ";
      r.feed(kOther, true);
      for (const Row& o : rows)
        if (o.kind != r.kind) o.feed(kCode, true);
      process_events(events());
      EXPECT(at + "other codes and devices press nothing", calls == 0 && !event_active(kJump, id_any) && !event_began(kJump, id_any));
      reset_frame();
      r.feed(kCode, true);
      process_events(events());
      EXPECT(at + "its code presses it", calls == 1 && event_began(kJump, id_any));
      reset_frame();
      r.feed(kOther, false);
      for (const Row& o : rows)
        if (o.kind != r.kind) o.feed(kCode, false);
      process_events(events());
      EXPECT(at + "other ups release nothing", calls == 1 && event_active(kJump, id_any) && !event_ended(kJump, id_any));
      reset_frame();
      r.feed(kCode, false);
      process_events(events());
      EXPECT(at + "its up releases it", calls == 2 && event_ended(kJump, id_any) && !event_active(kJump, id_any));
    }

    // Codes past a byte: a key code is matched whole (f1 is not the key of its low byte, ':'),
    // a button or axis code by its low byte (the event's field is a byte).
    struct Wide {
      const char* what;
      u8 kind;
      i32 bound, fed;
      bool matches;
      std::function<void(i32 code)> feed;
    };
    const i32 f1 = keycode_from_name("f1");
    const Wide wide[] = {
        {"key f1, the key of its low byte fed", binding_key, f1, f1 & 0xff, false, [&](i32 c) { key(c, true); }},
        {"key f1 fed", binding_key, f1, f1, true, [&](i32 c) { key(c, true); }},
        {"mouse button 0x103, button 3 fed", binding_mouse, 0x103, 3, true, [&](i32 c) { mouse(c, true); }},
        {"pad button 0x107, button 7 fed", binding_gamepad_button, 0x107, 7, true, [&](i32 c) { pad(c, true); }},
        {"pad axis 0x104, axis 4 moved", binding_gamepad_axis, 0x104, 4, true,
         [](i32 c) { feed_gamepad_axis(0, (u8)c, 0.5, 0.0); }},
    };
    for (const Wide& w : wide) {
      Fresh fresh;
      define_event(kJump, w.kind, &w.bound, 1);
      i32 calls = 0;
      listen_for_event(kJump, id_any, [&](InputType) { ++calls; });
      w.feed(w.fed);
      process_events(events());
      EXPECT(std::string(w.what) + (w.matches ? ": heard" : ": not heard"), (calls == 1) == w.matches);
    }
  });

  test::register_test("input", "named: listeners that change things while called", [] {
    Fresh fresh;
    const i32 space = kSpace;
    define_event(kJump, binding_key, &space, 1);
    define_event(core::id32("other"), binding_key, &space, 1);
    i32 self_calls = 0, second_calls = 0;
    u32 self = 0;
    bool removed_while_called = false;
    self = listen_for_event(kJump, id_any, [&](InputType) {
      ++self_calls;
      removed_while_called = unlisten_for_event(self);
      clear_graph();  // frees every definition while the walk runs
      feed_key_down(kSpace, 44, false, 0, 0, 1);
    });
    listen_for_event(kJump, id_any, [&](InputType) { ++second_calls; });
    for (int i = 0; i < 40; ++i) feed_key_down(kSpace, 44, false, 0, 0, 1);
    process_events(events());
    EXPECT("self-removing listener called once", self_calls == 1);
    EXPECT("later listener of the same match still called", second_calls == 1);
    EXPECT("removed listener freed after processing",
           !parray<detail::EventListener*>::valid(*detail::g.event_listeners, self));
    EXPECT("removing a listener while it is called answers true", removed_while_called);
    EXPECT("removing it again answers false, as does handle 0", !unlisten_for_event(self) && !unlisten_for_event(0));
    const u32 idle = listen_for_event(kJump, id_any, [](InputType) {});
    EXPECT("removing a listener between processings answers true, then false",
           unlisten_for_event(idle) && !unlisten_for_event(idle));
    i32 by_name = 0;
    listen_for_event(kJump, kUi, [&](InputType) { ++by_name; });
    unlisten_for_event(kJump, kUi);
    define_event(kJump, binding_key, &space, 1);
    define_node_back(node(kUi, 1));
    process_events(events());
    EXPECT("removed by event and node", by_name == 0);
  });

  // A listener removed by another while a batch is processed stays in its place until the
  // batch is done: the later presses of the batch call the rest in registry order.
  test::register_test("input", "named: a listener removed by another keeps the order of the batch", [] {
    Fresh fresh;
    const i32 space = kSpace;
    define_event(kJump, binding_key, &space, 1);
    std::string calls;
    u32 first = 0;
    first = listen_for_event(kJump, id_any, [&](InputType) { calls += "a"; });
    listen_for_event(kJump, id_any, [&](InputType) {
      calls += "b";
      unlisten_for_event(first);
    });
    listen_for_event(kJump, id_any, [&](InputType) { calls += "c"; });
    listen_for_event(kJump, id_any, [&](InputType) { calls += "d"; });
    for (int i = 0; i < 3; ++i) feed_key_down(kSpace, 44, false, 0, 0, 1);
    process_events(events());
    EXPECT("each press calls the listeners left in registry order", calls == "abcdbcdbcd");
    EXPECT("the removed one is freed once the batch is done",
           !parray<detail::EventListener*>::valid(*detail::g.event_listeners, first));
    calls.clear();
    reset_frame();
    feed_key_down(kSpace, 44, false, 0, 0, 1);
    process_events(events());
    EXPECT("a later batch calls the rest", calls.size() == 3 && calls.find('a') == std::string::npos);
  });

  // An event a listener defines while a batch is processed reads only the later batches.
  test::register_test("input", "named: an event defined by a listener starts with the next batch", [] {
    Fresh fresh;
    const i32 space = kSpace;
    constexpr ID32 kLate = core::id32("late");
    define_event(kJump, binding_key, &space, 1);
    i32 late_calls = 0;
    bool defined = false;
    listen_for_event(kJump, id_any, [&](InputType) {
      if (defined) return;
      defined = true;
      define_event(kLate, binding_key, &space, 1);
      listen_for_event(kLate, id_any, [&](InputType) { ++late_calls; });
    });
    feed_key_down(kSpace, 44, false, 0, 0, 1);
    process_events(events());
    EXPECT("the batch that defined it neither calls nor presses it",
           defined && late_calls == 0 && !event_active(kLate, id_any) && !event_began(kLate, id_any));
    EXPECT("the defining event itself is pressed", event_active(kJump, id_any));
    reset_frame();
    feed_key_down(kSpace, 44, false, 0, 0, 1);
    process_events(events());
    EXPECT("the next batch calls and presses it", late_calls == 1 && event_active(kLate, id_any));
  });

  // A listener's activity is kept per graph version: each edit of the node list alone reaches a
  // listener that already read the last graph (one at a node the edits define and take away).
  test::register_test("input", "listeners: each edit of the nodes alone reaches them", [] {
    Fresh fresh;
    constexpr ID32 kLate = core::id32("late");
    define_node_back(node(core::id32("game"), 1));
    i32 calls = 0;
    listen_for_at(mouse_down, kLate, [&](const InputEvent&) { ++calls; });
    feed_mouse_down(0, 0, 1, 0, 1);
    auto delivered = [&] {
      calls = 0;
      dispatch_events(events());
      return calls == 1;
    };
    EXPECT("a listener at a missing node is not called", !delivered());
    const struct {
      const char* what;
      void (*edit)();
      bool called;
    } steps[] = {
        {"the node defined at the back", [] { define_node_back(node(kLate, 1)); }, true},
        {"the node undefined", [] { undefine_node(kLate); }, false},
        {"the node defined in front", [] { define_node_front(node(kLate, 1)); }, true},
        {"the graph cleared", [] { clear_graph(); }, false},
    };
    for (const auto& step : steps) {
      step.edit();
      EXPECT(std::string(step.what) + ": the next delivery " + (step.called ? "calls" : "skips") + " the listener",
             delivered() == step.called);
    }
  });

  test::register_test("input", "listeners: node order and gating", [] {
    Fresh fresh;
    define_node_back(node(kUi, 1));
    define_node_back(node(kGame, 1));
    std::vector<std::string> calls;
    listen_for_at(mouse_down, kGame, [&](const InputEvent&) { calls.push_back("game"); });
    listen_for_at(mouse_down, kUi, [&](const InputEvent&) { calls.push_back("ui"); });
    listen_for_at(mouse_down, kUi, [&](const InputEvent&) { calls.push_back("ui2"); });
    listen_for(mouse_down, [&](const InputEvent&) { calls.push_back("any"); });
    listen_for_at(mouse_up, kUi, [&](const InputEvent&) { calls.push_back("up"); });
    feed_mouse_down(0, 0, 1, 0, 1);
    dispatch_events(events());
    EXPECT("front node first; later registration first at one node",
           calls == (std::vector<std::string>{"any", "ui2", "ui", "game"}));
    sort_listeners();
    calls.clear();
    dispatch_events(events());
    EXPECT("re-sort keeps the order", calls == (std::vector<std::string>{"any", "ui2", "ui", "game"}));

    channels_set(kUi, 1, 0, 1);
    calls.clear();
    dispatch_events(events());
    EXPECT("ui's minus silences game", calls == (std::vector<std::string>{"any", "ui2", "ui"}));
    channels_set(kUi, 1, 0, 0);
    calls.clear();
    dispatch_events(events());
    EXPECT("the minus cleared brings game back", calls == (std::vector<std::string>{"any", "ui2", "ui", "game"}));
    // Each mask edit on its own must reach listeners that already read the last graph.
    channels_add(kUi, 0, 1);
    calls.clear();
    dispatch_events(events());
    EXPECT("a minus added silences game", calls == (std::vector<std::string>{"any", "ui2", "ui"}));
    channels_remove(kUi, 0, 1);
    calls.clear();
    dispatch_events(events());
    EXPECT("the minus removed brings game back", calls == (std::vector<std::string>{"any", "ui2", "ui", "game"}));

    // A listener that takes the channels away is obeyed by the rest of the same delivery.
    u32 taker = listen_for_at(mouse_down, kUi, [&](const InputEvent&) { channels_set(kUi, 1, 0, 1); });
    calls.clear();
    dispatch_events(events());
    EXPECT("mask change during a delivery reaches later listeners",
           calls == (std::vector<std::string>{"any", "ui2", "ui"}));
    unlisten(taker);
    channels_set(kUi, 1, 0, 0);

    unlisten(mouse_down, kUi);
    calls.clear();
    feed_mouse_up(0, 0, 1, 0, 1);
    dispatch_events(events());
    EXPECT("unlisten by kind and node removes only that kind",
           calls == (std::vector<std::string>{"any", "game", "up"}));

    constexpr ID32 kLate = core::id32("late");
    listen_for_at(mouse_down, kLate, [&](const InputEvent&) { calls.push_back("late"); });
    reset_frame();
    feed_mouse_down(0, 0, 1, 0, 1);
    calls.clear();
    dispatch_events(events());
    EXPECT("listener at a missing node not called", calls == (std::vector<std::string>{"any", "game"}));
    define_node_after(id_any, node(kLate, 1));
    sort_listeners();
    calls.clear();
    dispatch_events(events());
    EXPECT("after definition and re-sort it takes its place",
           calls == (std::vector<std::string>{"any", "late", "game"}));

    // A node defined in front moves its listener before every other in a re-sort.
    constexpr ID32 kTop = core::id32("top");
    listen_for_at(mouse_down, kTop, [&](const InputEvent&) { calls.push_back("top"); });
    define_node_front(node(kTop, 1));
    sort_listeners();
    calls.clear();
    dispatch_events(events());
    EXPECT("a node defined in front takes the first place after a re-sort",
           calls == (std::vector<std::string>{"any", "top", "late", "game"}));
    // Each edit of the node list reaches listeners that already read the last graph.
    constexpr ID32 kBack = core::id32("back");
    listen_for_at(mouse_down, kBack, [&](const InputEvent&) { calls.push_back("back"); });
    calls.clear();
    dispatch_events(events());
    define_node_back(node(kBack, 1));
    calls.clear();
    dispatch_events(events());
    EXPECT("a node defined at the back wakes its listener",
           calls == (std::vector<std::string>{"any", "top", "late", "game", "back"}));
    undefine_node(kTop);
    calls.clear();
    dispatch_events(events());
    EXPECT("an undefined node silences its listener", calls == (std::vector<std::string>{"any", "late", "game", "back"}));
    clear_graph();
    calls.clear();
    dispatch_events(events());
    EXPECT("after clear_graph only the listener of every node is called",
           calls == (std::vector<std::string>{"any"}));

    test::LogCapture log(spdlog::level::warn);
    EXPECT("kind 15 refused", listen_for_at(15, id_any, [](const InputEvent&) {}) == 0);
    EXPECT("refusal logged", log.has("listen_for_at"));
    i32 none_calls = 0;
    listen_for_at(none, id_any, [&](const InputEvent&) { ++none_calls; });
    vn::Array<InputEvent> odd(vn::default_allocator());
    InputEvent bad;
    bad.type = 0;
    vn::array::push(odd, bad);
    bad.type = 200;
    vn::array::push(odd, bad);
    dispatch_events(odd);
    EXPECT("kinds 0 and out of range are skipped", none_calls == 0);
    EXPECT("out-of-range kind logged", log.has("event kind 200 skipped"));
  });

  test::register_test("input", "listeners: changes during a delivery", [] {
    Fresh fresh;
    i32 self_calls = 0, added_calls = 0, short_calls = 0, other_calls = 0;
    u32 self = 0, added = 0;
    bool once = false;
    self = listen_for(key_down, [&](const InputEvent&) {
      ++self_calls;
      unlisten(self);
      unlisten(self);  // twice: still one removal
    });
    listen_for(key_down, [&](const InputEvent&) {
      ++other_calls;
      if (once) return;
      once = true;
      added = listen_for(key_down, [&](const InputEvent&) { ++added_calls; });
      u32 brief = listen_for(key_down, [&](const InputEvent&) { ++short_calls; });
      unlisten(brief);
      // Feeding the delivered list moves its storage; the delivery works on a copy.
      for (int i = 0; i < 200; ++i) feed_key_down(kW, 26, true, 0, 0, 1);
    });
    feed_key_down(kSpace, 44, false, 0, 0, 1);
    feed_key_down(kSpace, 44, true, 0, 0, 1);
    feed_key_down(kSpace, 44, true, 0, 0, 1);
    dispatch_events(events());
    EXPECT("self-removed listener called once", self_calls == 1);
    EXPECT("self-removed listener freed afterwards",
           !parray<detail::TypeListener*>::valid(*detail::g.type_listeners, self));
    EXPECT("events fed during the delivery not delivered by it", other_calls == 3);
    EXPECT("listener added during delivery not called by it", added_calls == 0);
    EXPECT("added and removed in one delivery: never called", short_calls == 0);
    EXPECT("added listener is in its list afterwards",
           vn::array::index_of(*detail::g.kind_lists[key_down], added) >= 0 &&
               detail::g.kind_lists[key_down]->count == 2);
    reset_frame();
    feed_key_down(kSpace, 44, false, 0, 0, 1);
    dispatch_events(events());
    EXPECT("next delivery reaches the added listener", added_calls == 1 && other_calls == 4);
    unlisten(0);
    unlisten(0xdeadbeef);
    EXPECT("invalid handles change nothing", detail::g.kind_lists[key_down]->count == 2);

    // Unlistening a node from inside a delivery: the rest of the list is still called once,
    // the node's listeners are not called again and go once the delivery ends.
    define_node_back(node(kUi, 1));
    define_node_back(node(kGame, 1));
    std::vector<std::string> calls;
    const u32 ui_listener = listen_for_at(mouse_down, kUi, [&](const InputEvent&) { calls.push_back("ui"); });
    listen_for_at(mouse_down, kGame, [&](const InputEvent&) { calls.push_back("game"); });
    // Registered later at the same node: called before "game".
    listen_for_at(mouse_down, kGame, [&](const InputEvent&) {
      calls.push_back("unlisten ui");
      unlisten(mouse_down, kUi);
    });
    listen_for(mouse_down, [&](const InputEvent&) { calls.push_back("any"); });
    reset_frame();
    feed_mouse_down(0, 0, 1, 0, 1);
    feed_mouse_down(0, 0, 1, 0, 1);
    dispatch_events(events());
    EXPECT("unlisten by node inside a delivery: every other listener called for each event",
           calls == (std::vector<std::string>{"any", "ui", "unlisten ui", "game", "any", "unlisten ui", "game"}));
    EXPECT("the node's listener is gone after the delivery",
           !parray<detail::TypeListener*>::valid(*detail::g.type_listeners, ui_listener));
  });

  // Kinds past the last have no list: unlistening them changes nothing, inside a delivery
  // (while listeners wait to be added) and outside one.
  test::register_test("input", "listeners: unlisten of a kind past the last", [] {
    Fresh fresh;
    define_node_back(node(kUi, 1));
    i32 up_calls = 0, down_calls = 0;
    u32 added = 0;
    const u8 kinds[] = {(u8)kInputTypeCount, (u8)(kInputTypeCount + 1), 255};
    listen_for_at(mouse_down, kUi, [&](const InputEvent&) {
      ++down_calls;
      if (!added) added = listen_for_at(mouse_up, kUi, [&](const InputEvent&) { ++up_calls; });
      for (u8 kind : kinds) unlisten(kind, kUi);
    });
    feed_mouse_down(0, 0, 1, 0, 1);
    dispatch_events(events());
    for (u8 kind : kinds) unlisten(kind, kUi);
    reset_frame();
    feed_mouse_down(0, 0, 1, 0, 1);
    feed_mouse_up(0, 0, 1, 0, 1);
    dispatch_events(events());
    EXPECT("the listeners of the node stay, the one added in a delivery too",
           down_calls == 2 && up_calls == 1 && parray<detail::TypeListener*>::valid(*detail::g.type_listeners, added));
  });

  test::register_test("input", "frame: reset runs after the end section", [] {
    Fresh fresh;
    if (!frame::ticks_initialized()) {
      test::skip("input", "frame reset", "tick sections not running", __FILE__, __LINE__);
      return;
    }
    vn::Array<u32>* after = frame::section_list(frame::kSectionEnd, frame::kTickAfter);
    EXPECT("reset is on the after list of end", after && vn::array::index_of(*after, detail::g_reset_tick) >= 0);
    Fresh again;  // a second start reuses the callback
    i64 n = 0;
    for (u32 h : *after) n += h == detail::g_reset_tick;
    EXPECT("one reset callback after a restart", n == 1);
    feed_key_down(kSpace, 44, false, 0, 0, 1);
    vn::Array<u32> one(vn::default_allocator());
    vn::array::push(one, detail::g_reset_tick);
    frame::run_tick_list(1.0 / 60.0, one);
    EXPECT("the callback resets the frame", !key_state_pressed(kSpace) && key_state_down(kSpace) &&
                                               events().count == 0);
  });

  test::register_test("input", "names: every name round trips", [] {
    i32 keys = 0, key_trips = 0;
    for (i64 code = 0; code < 0x40000000 + 300; code = code == 0x200 ? 0x40000000 : code + 1) {
      const char* n = key_name((i32)code);
      if (strcmp(n, "unknown") == 0) continue;
      ++keys;
      key_trips += keycode_from_name(n) == code;
    }
    EXPECT("235 key names", keys == 235);
    EXPECT("key name -> code -> name", key_trips == keys);
    i32 scans = 0, scan_trips = 0;
    for (i32 code = 0; code < 300; ++code) {
      const char* n = scancode_name(code);
      if (strcmp(n, "unknown") == 0) continue;
      ++scans;
      scan_trips += scancode_from_name(n) == code;
    }
    EXPECT("240 scancode names", scans == 240);
    EXPECT("scancode name -> code -> name", scan_trips == scans);
    bool pads = true;
    for (u32 b = 0; b <= 20; ++b) {
      bool found = false;
      pads = pads && gamepad_button_from_name(gamepad_button_name((u8)b), &found) == b && found;
    }
    for (u32 a = 0; a <= 5; ++a) {
      bool found = false;
      pads = pads && gamepad_axis_from_name(gamepad_axis_name((u8)a), &found) == a && found;
    }
    EXPECT("pad buttons and axes round trip", pads);
    EXPECT("names past the tables are unknown", strcmp(gamepad_button_name(21), "unknown") == 0 &&
                                                    strcmp(gamepad_axis_name(6), "unknown") == 0 &&
                                                    strcmp(mouse_button_name(9), "unknown") == 0);
    bool mouse = true;
    for (u32 b = 1; b <= 8; ++b) mouse = mouse && mouse_button_from_name(mouse_button_name((u8)b)) == (i32)b;
    EXPECT("mouse buttons round trip", mouse);
    u16 seen = 0;
    bool single = true;
    for (int c = 1; c <= 16; ++c) {
      std::string n = "channel_" + std::to_string(c);
      u16 bit = channel_from_name(n.c_str());
      single = single && bit == (u16)(1u << (c - 1));
      seen |= bit;
    }
    EXPECT("sixteen channel names, one bit each in order", single && seen == 0xffff);
  });

  test::register_test("input", "names: lookups", [] {
    struct KeyCase {
      const char* name;
      i32 code;
    };
    const KeyCase keys[] = {{"space", 0x20}, {"key_a", 0x61}, {"kp_enter", 0x40000058}, {"Space", 0},
                            {"del", 0},      {"", 0},         {"delete", 0x7f},         {"sleep", 0x4000011a}};
    bool ok = true;
    for (const KeyCase& c : keys) ok = ok && keycode_from_name(c.name) == c.code;
    EXPECT("keycode_from_name table", ok && keycode_from_name(nullptr) == 0);
    EXPECT("key_name", strcmp(key_name(0x40000058), "kp_enter") == 0 &&
                           strcmp(key_name(0x40000000 + 100), "unknown") == 0 && strcmp(key_name(0), "unknown") == 0);
    EXPECT("scancode_from_name", scancode_from_name("scan_a") == 4 && scancode_from_name("del") == 76 &&
                                     scancode_from_name("scan_0") == 39 && scancode_from_name("app2") == 284 &&
                                     scancode_from_name("nope") == 0 &&
                                     scancode_from_name("") == 0 && scancode_from_name(nullptr) == 0);
    EXPECT("scancode_name gaps and ends", strcmp(scancode_name(131), "unknown") == 0 &&
                                              strcmp(scancode_name(3), "unknown") == 0 &&
                                              strcmp(scancode_name(285), "unknown") == 0 &&
                                              strcmp(scancode_name(4 + 65536), "scan_a") == 0 &&
                                              strcmp(scancode_name(284), "app2") == 0);
    bool found = true;
    EXPECT("south is 0", gamepad_button_from_name("south", &found) == 0 && found);
    EXPECT("unknown button 255", gamepad_button_from_name("jump", &found) == 255 && !found);
    EXPECT("empty axis 255", gamepad_axis_from_name("", &found) == 255 && !found);
    EXPECT("axis without out flag", gamepad_axis_from_name("right_trigger") == 5);
    EXPECT("an empty button and an unknown axis are 255, not found",
           gamepad_button_from_name("", &found) == 255 && !found && gamepad_button_from_name(nullptr) == 255 &&
               gamepad_axis_from_name("jump", &found) == 255 && !found);
    // Other mouse texts are decimal numbers: each digit, two of them, and bytes beside the digits.
    bool digits = mouse_button_from_name("12") == 12;
    for (char d = '0'; d <= '9'; ++d) digits = digits && mouse_button_from_name(std::string(1, d).c_str()) == d - '0';
    EXPECT("mouse numbers are read in base ten", digits && mouse_button_from_name("/") == 0 &&
                                                     mouse_button_from_name(":") == 0 && mouse_button_from_name("a") == 0);
    EXPECT("mouse_button_from_name", mouse_button_from_name("right") == 3 && mouse_button_from_name("5") == 5 &&
                                         mouse_button_from_name("wat") == 0 && mouse_button_from_name("") == 0);
    EXPECT("mouse_button_name of 0", strcmp(mouse_button_name(0), "unknown") == 0);
    EXPECT("channel_from_name", channel_from_name("all") == 0xffff && channel_from_name("") == 0 &&
                                    channel_from_name("channel_17") == 0);
  });

  // Every name against SDL's own number for it, both ways: a name paired with a neighbour's code
  // would bind a game's action to the wrong key.
  test::register_test("input", "names: every table against SDL's numbers", [] {
    struct Row {
      const char* name;
      i64 code;
    };
#define K(n, c) Row{n, SDLK_##c}
    const Row keys[] = {
     K("backspace", BACKSPACE), K("tab", TAB), K("enter", RETURN), K("escape", ESCAPE), K("space", SPACE),
     K("exclaim", EXCLAIM), K("quotedbl", QUOTEDBL), K("hash", HASH), K("dollar", DOLLAR), K("percent", PERCENT),
     K("ampersand", AMPERSAND), K("quote", QUOTE), K("leftparen", LEFTPAREN), K("rightparen", RIGHTPAREN),
     K("asterisk", ASTERISK), K("plus", PLUS), K("comma", COMMA), K("minus", MINUS), K("period", PERIOD),
     K("slash", SLASH), K("key_0", 0), K("key_1", 1), K("key_2", 2), K("key_3", 3), K("key_4", 4), K("key_5", 5),
     K("key_6", 6), K("key_7", 7), K("key_8", 8), K("key_9", 9), K("colon", COLON), K("semicolon", SEMICOLON),
     K("less", LESS), K("equals", EQUALS), K("greater", GREATER), K("question", QUESTION), K("at", AT),
     K("leftbracket", LEFTBRACKET), K("backslash", BACKSLASH), K("rightbracket", RIGHTBRACKET), K("caret", CARET),
     K("underscore", UNDERSCORE), K("backquote", BACKQUOTE), K("key_a", a), K("key_b", b), K("key_c", c),
     K("key_d", d), K("key_e", e), K("key_f", f), K("key_g", g), K("key_h", h), K("key_i", i), K("key_j", j),
     K("key_k", k), K("key_l", l), K("key_m", m), K("key_n", n), K("key_o", o), K("key_p", p), K("key_q", q),
     K("key_r", r), K("key_s", s), K("key_t", t), K("key_u", u), K("key_v", v), K("key_w", w), K("key_x", x),
     K("key_y", y), K("key_z", z), K("delete", DELETE), K("capslock", CAPSLOCK), K("f1", F1), K("f2", F2),
     K("f3", F3), K("f4", F4), K("f5", F5), K("f6", F6), K("f7", F7), K("f8", F8), K("f9", F9), K("f10", F10),
     K("f11", F11), K("f12", F12), K("printscreen", PRINTSCREEN), K("scrolllock", SCROLLLOCK), K("pause", PAUSE),
     K("insert", INSERT), K("home", HOME), K("pageup", PAGEUP), K("end", END), K("pagedown", PAGEDOWN),
     K("right", RIGHT), K("left", LEFT), K("down", DOWN), K("up", UP), K("numlockclear", NUMLOCKCLEAR),
     K("kp_divide", KP_DIVIDE), K("kp_multiply", KP_MULTIPLY), K("kp_minus", KP_MINUS), K("kp_plus", KP_PLUS),
     K("kp_enter", KP_ENTER), K("kp_1", KP_1), K("kp_2", KP_2), K("kp_3", KP_3), K("kp_4", KP_4), K("kp_5", KP_5),
     K("kp_6", KP_6), K("kp_7", KP_7), K("kp_8", KP_8), K("kp_9", KP_9), K("kp_0", KP_0), K("kp_period", KP_PERIOD),
     K("application", APPLICATION), K("power", POWER), K("kp_equals", KP_EQUALS), K("f13", F13), K("f14", F14),
     K("f15", F15), K("f16", F16), K("f17", F17), K("f18", F18), K("f19", F19), K("f20", F20), K("f21", F21),
     K("f22", F22), K("f23", F23), K("f24", F24), K("execute", EXECUTE), K("help", HELP), K("menu", MENU),
     K("select", SELECT), K("stop", STOP), K("again", AGAIN), K("undo", UNDO), K("cut", CUT), K("copy", COPY),
     K("paste", PASTE), K("find", FIND), K("mute", MUTE), K("volumeup", VOLUMEUP), K("volumedown", VOLUMEDOWN),
     K("kp_comma", KP_COMMA), K("kp_equalsas400", KP_EQUALSAS400), K("alterase", ALTERASE), K("sysreq", SYSREQ),
     K("cancel", CANCEL), K("clear", CLEAR), K("prior", PRIOR), K("return2", RETURN2), K("separator", SEPARATOR),
     K("out", OUT), K("oper", OPER), K("clearagain", CLEARAGAIN), K("crsel", CRSEL), K("exsel", EXSEL),
     K("kp_00", KP_00), K("kp_000", KP_000), K("thousandsseparator", THOUSANDSSEPARATOR),
     K("decimalseparator", DECIMALSEPARATOR), K("currencyunit", CURRENCYUNIT), K("currencysubunit", CURRENCYSUBUNIT),
     K("kp_leftparen", KP_LEFTPAREN), K("kp_rightparen", KP_RIGHTPAREN), K("kp_leftbrace", KP_LEFTBRACE),
     K("kp_rightbrace", KP_RIGHTBRACE), K("kp_tab", KP_TAB), K("kp_backspace", KP_BACKSPACE), K("kp_a", KP_A),
     K("kp_b", KP_B), K("kp_c", KP_C), K("kp_d", KP_D), K("kp_e", KP_E), K("kp_f", KP_F), K("kp_xor", KP_XOR),
     K("kp_power", KP_POWER), K("kp_percent", KP_PERCENT), K("kp_less", KP_LESS), K("kp_greater", KP_GREATER),
     K("kp_ampersand", KP_AMPERSAND), K("kp_dblampersand", KP_DBLAMPERSAND), K("kp_verticalbar", KP_VERTICALBAR),
     K("kp_dblverticalbar", KP_DBLVERTICALBAR), K("kp_colon", KP_COLON), K("kp_hash", KP_HASH),
     K("kp_space", KP_SPACE), K("kp_at", KP_AT), K("kp_exclam", KP_EXCLAM), K("kp_memstore", KP_MEMSTORE),
     K("kp_memrecall", KP_MEMRECALL), K("kp_memclear", KP_MEMCLEAR), K("kp_memadd", KP_MEMADD),
     K("kp_memsubtract", KP_MEMSUBTRACT), K("kp_memmultiply", KP_MEMMULTIPLY), K("kp_memdivide", KP_MEMDIVIDE),
     K("kp_plusminus", KP_PLUSMINUS), K("kp_clear", KP_CLEAR), K("kp_clearentry", KP_CLEARENTRY),
     K("kp_binary", KP_BINARY), K("kp_octal", KP_OCTAL), K("kp_decimal", KP_DECIMAL),
     K("kp_hexadecimal", KP_HEXADECIMAL), K("lctrl", LCTRL), K("lshift", LSHIFT), K("lalt", LALT), K("lmeta", LGUI),
     K("rctrl", RCTRL), K("rshift", RSHIFT), K("ralt", RALT), K("rmeta", RGUI), K("mode", MODE),
     K("audionext", AUDIONEXT), K("audioprev", AUDIOPREV), K("audiostop", AUDIOSTOP), K("audioplay", AUDIOPLAY),
     K("audiomute", AUDIOMUTE), K("mediaselect", MEDIASELECT), K("www", WWW), K("mail", MAIL),
     K("calculator", CALCULATOR), K("computer", COMPUTER), K("ac_search", AC_SEARCH), K("ac_home", AC_HOME),
     K("ac_back", AC_BACK), K("ac_forward", AC_FORWARD), K("ac_stop", AC_STOP), K("ac_refresh", AC_REFRESH),
     K("ac_bookmarks", AC_BOOKMARKS), K("brightnessdown", BRIGHTNESSDOWN), K("brightnessup", BRIGHTNESSUP),
     K("displayswitch", DISPLAYSWITCH), K("kbdillumtoggle", KBDILLUMTOGGLE), K("kbdillumdown", KBDILLUMDOWN),
     K("kbdillumup", KBDILLUMUP), K("eject", EJECT), K("sleep", SLEEP),
    };
#undef K
#define S(n, c) Row{n, SDL_SCANCODE_##c}
    const Row scans[] = {
     S("scan_a", A), S("scan_b", B), S("scan_c", C), S("scan_d", D), S("scan_e", E), S("scan_f", F), S("scan_g", G),
     S("scan_h", H), S("scan_i", I), S("scan_j", J), S("scan_k", K), S("scan_l", L), S("scan_m", M), S("scan_n", N),
     S("scan_o", O), S("scan_p", P), S("scan_q", Q), S("scan_r", R), S("scan_s", S), S("scan_t", T), S("scan_u", U),
     S("scan_v", V), S("scan_w", W), S("scan_x", X), S("scan_y", Y), S("scan_z", Z), S("scan_1", 1), S("scan_2", 2),
     S("scan_3", 3), S("scan_4", 4), S("scan_5", 5), S("scan_6", 6), S("scan_7", 7), S("scan_8", 8), S("scan_9", 9),
     S("scan_0", 0), S("enter", RETURN), S("escape", ESCAPE), S("backspace", BACKSPACE), S("tab", TAB),
     S("space", SPACE), S("minus", MINUS), S("equals", EQUALS), S("leftbracket", LEFTBRACKET),
     S("rightbracket", RIGHTBRACKET), S("backslash", BACKSLASH), S("nonushash", NONUSHASH),
     S("semicolon", SEMICOLON), S("apostrophe", APOSTROPHE), S("grave", GRAVE), S("comma", COMMA),
     S("period", PERIOD), S("slash", SLASH), S("capslock", CAPSLOCK), S("f1", F1), S("f2", F2), S("f3", F3),
     S("f4", F4), S("f5", F5), S("f6", F6), S("f7", F7), S("f8", F8), S("f9", F9), S("f10", F10), S("f11", F11),
     S("f12", F12), S("printscreen", PRINTSCREEN), S("scrolllock", SCROLLLOCK), S("pause", PAUSE),
     S("insert", INSERT), S("home", HOME), S("pageup", PAGEUP), S("del", DELETE), S("end", END),
     S("pagedown", PAGEDOWN), S("right", RIGHT), S("left", LEFT), S("down", DOWN), S("up", UP),
     S("numlockclear", NUMLOCKCLEAR), S("kp_divide", KP_DIVIDE), S("kp_multiply", KP_MULTIPLY),
     S("kp_minus", KP_MINUS), S("kp_plus", KP_PLUS), S("kp_enter", KP_ENTER), S("kp_1", KP_1), S("kp_2", KP_2),
     S("kp_3", KP_3), S("kp_4", KP_4), S("kp_5", KP_5), S("kp_6", KP_6), S("kp_7", KP_7), S("kp_8", KP_8),
     S("kp_9", KP_9), S("kp_0", KP_0), S("kp_period", KP_PERIOD), S("nonusbackslash", NONUSBACKSLASH),
     S("application", APPLICATION), S("power", POWER), S("kp_equals", KP_EQUALS), S("f13", F13), S("f14", F14),
     S("f15", F15), S("f16", F16), S("f17", F17), S("f18", F18), S("f19", F19), S("f20", F20), S("f21", F21),
     S("f22", F22), S("f23", F23), S("f24", F24), S("execute", EXECUTE), S("help", HELP), S("menu", MENU),
     S("select", SELECT), S("stop", STOP), S("again", AGAIN), S("undo", UNDO), S("cut", CUT), S("copy", COPY),
     S("paste", PASTE), S("find", FIND), S("mute", MUTE), S("volumeup", VOLUMEUP), S("volumedown", VOLUMEDOWN),
     S("kp_comma", KP_COMMA), S("kp_equalsas400", KP_EQUALSAS400), S("international1", INTERNATIONAL1),
     S("international2", INTERNATIONAL2), S("international3", INTERNATIONAL3), S("international4", INTERNATIONAL4),
     S("international5", INTERNATIONAL5), S("international6", INTERNATIONAL6), S("international7", INTERNATIONAL7),
     S("international8", INTERNATIONAL8), S("international9", INTERNATIONAL9), S("lang1", LANG1), S("lang2", LANG2),
     S("lang3", LANG3), S("lang4", LANG4), S("lang5", LANG5), S("lang6", LANG6), S("lang7", LANG7),
     S("lang8", LANG8), S("lang9", LANG9), S("alterase", ALTERASE), S("sysreq", SYSREQ), S("cancel", CANCEL),
     S("clear", CLEAR), S("prior", PRIOR), S("return2", RETURN2), S("separator", SEPARATOR), S("out", OUT),
     S("oper", OPER), S("clearagain", CLEARAGAIN), S("crsel", CRSEL), S("exsel", EXSEL), S("kp_00", KP_00),
     S("kp_000", KP_000), S("thousandsseparator", THOUSANDSSEPARATOR), S("decimalseparator", DECIMALSEPARATOR),
     S("currencyunit", CURRENCYUNIT), S("currencysubunit", CURRENCYSUBUNIT), S("kp_leftparen", KP_LEFTPAREN),
     S("kp_rightparen", KP_RIGHTPAREN), S("kp_leftbrace", KP_LEFTBRACE), S("kp_rightbrace", KP_RIGHTBRACE),
     S("kp_tab", KP_TAB), S("kp_backspace", KP_BACKSPACE), S("kp_a", KP_A), S("kp_b", KP_B), S("kp_c", KP_C),
     S("kp_d", KP_D), S("kp_e", KP_E), S("kp_f", KP_F), S("kp_xor", KP_XOR), S("kp_power", KP_POWER),
     S("kp_percent", KP_PERCENT), S("kp_less", KP_LESS), S("kp_greater", KP_GREATER),
     S("kp_ampersand", KP_AMPERSAND), S("kp_dblampersand", KP_DBLAMPERSAND), S("kp_verticalbar", KP_VERTICALBAR),
     S("kp_dblverticalbar", KP_DBLVERTICALBAR), S("kp_colon", KP_COLON), S("kp_hash", KP_HASH),
     S("kp_space", KP_SPACE), S("kp_at", KP_AT), S("kp_exclam", KP_EXCLAM), S("kp_memstore", KP_MEMSTORE),
     S("kp_memrecall", KP_MEMRECALL), S("kp_memclear", KP_MEMCLEAR), S("kp_memadd", KP_MEMADD),
     S("kp_memsubtract", KP_MEMSUBTRACT), S("kp_memmultiply", KP_MEMMULTIPLY), S("kp_memdivide", KP_MEMDIVIDE),
     S("kp_plusminus", KP_PLUSMINUS), S("kp_clear", KP_CLEAR), S("kp_clearentry", KP_CLEARENTRY),
     S("kp_binary", KP_BINARY), S("kp_octal", KP_OCTAL), S("kp_decimal", KP_DECIMAL),
     S("kp_hexadecimal", KP_HEXADECIMAL), S("lctrl", LCTRL), S("lshift", LSHIFT), S("lalt", LALT), S("lmeta", LGUI),
     S("rctrl", RCTRL), S("rshift", RSHIFT), S("ralt", RALT), S("rmeta", RGUI), S("mode", MODE),
     S("audionext", AUDIONEXT), S("audioprev", AUDIOPREV), S("audiostop", AUDIOSTOP), S("audioplay", AUDIOPLAY),
     S("audiomute", AUDIOMUTE), S("mediaselect", MEDIASELECT), S("www", WWW), S("mail", MAIL),
     S("calculator", CALCULATOR), S("computer", COMPUTER), S("ac_search", AC_SEARCH), S("ac_home", AC_HOME),
     S("ac_back", AC_BACK), S("ac_forward", AC_FORWARD), S("ac_stop", AC_STOP), S("ac_refresh", AC_REFRESH),
     S("ac_bookmarks", AC_BOOKMARKS), S("brightnessdown", BRIGHTNESSDOWN), S("brightnessup", BRIGHTNESSUP),
     S("displayswitch", DISPLAYSWITCH), S("kbdillumtoggle", KBDILLUMTOGGLE), S("kbdillumdown", KBDILLUMDOWN),
     S("kbdillumup", KBDILLUMUP), S("eject", EJECT), S("sleep", SLEEP), S("app1", APP1), S("app2", APP2),
    };
#undef S
#define B(n, c) Row{n, SDL_CONTROLLER_BUTTON_##c}
    const Row buttons[] = {B("south", A), B("east", B), B("west", X), B("north", Y), B("back", BACK),
                           B("guide", GUIDE), B("start", START), B("left_stick", LEFTSTICK),
                           B("right_stick", RIGHTSTICK), B("left_shoulder", LEFTSHOULDER),
                           B("right_shoulder", RIGHTSHOULDER), B("dpad_up", DPAD_UP), B("dpad_down", DPAD_DOWN),
                           B("dpad_left", DPAD_LEFT), B("dpad_right", DPAD_RIGHT), B("misc1", MISC1),
                           B("right_paddle1", PADDLE1), B("left_paddle1", PADDLE2), B("right_paddle2", PADDLE3),
                           B("left_paddle2", PADDLE4), B("touchpad", TOUCHPAD)};
#undef B
    const Row axes[] = {{"left_stick_x", SDL_CONTROLLER_AXIS_LEFTX},     {"left_stick_y", SDL_CONTROLLER_AXIS_LEFTY},
                        {"right_stick_x", SDL_CONTROLLER_AXIS_RIGHTX},   {"right_stick_y", SDL_CONTROLLER_AXIS_RIGHTY},
                        {"left_trigger", SDL_CONTROLLER_AXIS_TRIGGERLEFT}, {"right_trigger", SDL_CONTROLLER_AXIS_TRIGGERRIGHT}};
    const Row mice[] = {{"left", SDL_BUTTON_LEFT}, {"middle", SDL_BUTTON_MIDDLE}, {"right", SDL_BUTTON_RIGHT},
                        {"four", SDL_BUTTON_X1},   {"five", SDL_BUTTON_X2},       {"six", 6},
                        {"seven", 7},              {"eight", 8}};
    auto same = [](const char* a, const char* b) { return strcmp(a, b) == 0; };
    std::string wrong;
    auto check = [&](bool ok, const char* table, const Row& r) {
      if (!ok) wrong += std::string(table) + " " + r.name + "; ";
    };
    for (const Row& r : keys) check(keycode_from_name(r.name) == r.code && same(key_name((i32)r.code), r.name), "key", r);
    for (const Row& r : scans)
      check(scancode_from_name(r.name) == r.code && same(scancode_name((i32)r.code), r.name), "scancode", r);
    for (const Row& r : buttons) {
      bool found = false;
      check(gamepad_button_from_name(r.name, &found) == r.code && found && same(gamepad_button_name((u8)r.code), r.name),
            "pad button", r);
    }
    for (const Row& r : axes) {
      bool found = false;
      check(gamepad_axis_from_name(r.name, &found) == r.code && found && same(gamepad_axis_name((u8)r.code), r.name),
            "pad axis", r);
    }
    for (const Row& r : mice)
      check(mouse_button_from_name(r.name) == r.code && same(mouse_button_name((u8)r.code), r.name), "mouse", r);
    EXPECT("names paired with another code: " + wrong, wrong.empty());
    EXPECT("as many rows as names", std::size(keys) == 235 && std::size(scans) == 240 &&
                                        std::size(buttons) == SDL_CONTROLLER_BUTTON_MAX &&
                                        std::size(axes) == SDL_CONTROLLER_AXIS_MAX);
  });
}
VORN_TEST_REGISTRAR(register_input_tests);

}}  // namespace VORN_UNIT

}  // namespace vorn::input::tests
