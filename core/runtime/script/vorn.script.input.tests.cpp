#include <SDL2/SDL.h>

#include <cstring>
#include <string>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/bind/vorn.runtime.sdl3.h"
#include "core/runtime/input/vorn.input.h"
#include "core/runtime/render/vorn.render.image.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/script/vorn.script.bindings.tests.h"
#include "core/runtime/script/vorn.script.input.h"
#include "core/runtime/script/vorn.script.project.tests.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

namespace {

VORN_TEST_SUITE("script.input");

using vorn::script::bindings_testing::ModuleVM;
namespace in = vorn::input;
namespace si = vorn::script::input;

// The engine's "vorn: input" module in a VM of its own, bound as the input binding's VM, on a
// cleared graph; the frame's events and the graph are cleared again at the end. `Seen` logs
// what the script side saw: batch counts, tick_pre calls and listener arguments.
struct BoundBefore {
  bool was_bound = si::bound();  // before the module below binds its list
};
struct InputVM : BoundBefore, ModuleVM {
  InputVM()
      : ModuleVM({"vorn: input"},
                 "import \"vorn: input\" for Input, InputType, InputEventKind, InputField\n") {
    in::clear_graph();
    in::reset_frame();
    ok = ok && !was_bound && si::bound() &&
         run("Input.on_events { |list| Got.add([\"batch\", list[0]]) }\n"
             "Input.on_tick_pre { Got.add(\"pre\") }\n");
  }
  ~InputVM() {
    in::reset_frame();
    in::clear_graph();
    free_vm();
  }
  // One frame of the jobs.
  void frame() {
    si::tick_events();
    si::tick_script();
    si::tick_graph_changes();
    in::reset_frame();
  }
};

std::string order_of_nodes() {
  // The built-ins' names are interned by whoever first spells them; spell them here.
  vorn::strings::add("all");
  vorn::strings::add("any");
  std::string out;
  for (const in::InputNode& n : in::nodes()) {
    const char* text = vorn::strings::find(n.id);
    out += std::string(out.empty() ? "" : " ") + (text ? text : "?");
  }
  return out;
}

void register_graph() {
  vorn::test::register_test("script.input", "graph order, reserved nodes and channels", [] {
    InputVM t;
    EXPECT("the module loads with every method bound and binds its list", t.ok);
    EXPECT("a fresh graph holds all then any", order_of_nodes() == "all any");
    EXPECT("both built-ins are defined with every channel",
           t.eval("[Input.node_defined(\"all\"), Input.node_defined(\"any\"), Input.channels_at(\"all\"), "
                  "Input.channels_at(\"any\")]") == "[true, true, 65535, 65535]");
    EXPECT("front twice, then back",
           t.run("Input.define_node_front(\"a\", 0, 1, 0, 0)\nInput.define_node_front(\"b\", 0, 1, 0, 0)\n"
                 "Input.define_node_back(\"c\", 0, 1, 0, 0)\n"));
    EXPECT("front goes after any and before earlier front nodes; back goes last",
           order_of_nodes() == "all any b a c");

    const char* reserved[] = {
        "Input.define_node_front(\"any\", 0, 1, 0, 0)",     "Input.define_node_back(\"all\", 0, 1, 0, 0)",
        "Input.define_node_after(\"a\", \"any\", 0, 1, 0, 0)", "Input.define_node_before(\"a\", \"all\", 0, 1, 0, 0)"};
    for (const char* call : reserved) {
      std::string err = t.eval(call);
      bool names_it = err.find("reserved") != std::string::npos &&
                      (err.find("node with id `any` is reserved") != std::string::npos ||
                       err.find("node with id `all` is reserved") != std::string::npos);
      EXPECT(std::string("refused with the reserved-node message: ") + call, names_it);
    }
    EXPECT("the refusals left the graph as it was", order_of_nodes() == "all any b a c");

    struct Refusal {
      const char* call;
      const char* text;
    } refusals[] = {
        {"Input.define_node_after(\"missing\", \"x\", 0, 1, 0, 0)", "after_node_not_found"},
        {"Input.define_node_before(\"missing\", \"x\", 0, 1, 0, 0)", "The specified node to add before doesn't exist"},
        {"Input.define_node_before(\"any\", \"x\", 0, 1, 0, 0)", "no nodes can exist before `any`"},
        {"Input.define_node_before(\"all\", \"x\", 0, 1, 0, 0)", "no nodes can exist before `all`"},
        {"Input.undefine_node(\"any\")", "node with id `any` cannot be removed"},
        {"Input.channels_set(\"any\", 1, 0, 0)", "node with id `any` is immutable, cannot set it's channel state"},
        {"Input.gamepad_state_axis(32, 0)", "The gamepad index is outside of the valid range"},
        {"Input.gamepad_state_axis(-1, 0)", "The gamepad index is outside of the valid range"},
        {"Input.gamepad_state_axis(0, 32)", "The axis index is outside of the valid range"},
        {"Input.gamepad_state_axis(0, -1)", "The axis index is outside of the valid range"},
    };
    for (const Refusal& r : refusals)
      EXPECT(std::string("a fiber error with the engine's text: ") + r.call,
             t.eval(r.call) == std::string("<error: ") + r.text + ">");
    EXPECT("no node was placed by a refusal", order_of_nodes() == "all any b a c");
    EXPECT("after and before place next to the other node",
           t.run("Input.define_node_after(\"b\", \"d\", 0, 1, 0, 0)\nInput.define_node_before(\"c\", \"e\", 0, 1, 0, 0)\n") &&
               order_of_nodes() == "all any b d a e c");

    in::clear_graph();
    EXPECT("a node with plus 0 and minus 2 first",
           t.run("Input.define_node_front(\"gate\", 0, 65535, 0, 2)\nInput.define_node_back(\"two\", 0, 2, 0, 0)\n"
                 "Input.define_node_back(\"one\", 0, 1, 0, 0)\n"));
    EXPECT("channel 2 no longer reaches the later nodes but reaches gate itself; channel 1 does",
           t.eval("[Input.channels_active(\"two\"), Input.channels_active(\"one\"), Input.channels_state(\"one\"), "
                  "Input.channels_active(\"one\", 2), Input.channels_active(\"unknown\"), Input.channels_active(\"gate\", 2)]") ==
               "[false, true, 65533, false, false, true]");
    EXPECT("channels_set on all changes all",
           t.run("Input.channels_set(\"all\", 3, 5, 4)\n") &&
               t.eval("[Input.channels_at(\"all\"), Input.channels_plus_at(\"all\"), Input.channels_minus_at(\"all\")]") ==
                   "[3, 5, 4]");
    EXPECT("add and remove plus and minus bits",
           t.run("Input.channels_add(\"one\", 24, 48)\nInput.channels_remove(\"one\", 8, 16)\n") &&
               t.eval("[Input.channels_plus_at(\"one\"), Input.channels_minus_at(\"one\")]") == "[16, 32]");
    EXPECT("clear_graph keeps only the built-ins", t.run("Input.clear_graph()\n") && order_of_nodes() == "all any");
  });

  vorn::test::register_test("script.input", "each define keeps the node's fields", [] {
    InputVM t;
    EXPECT("one node per define",
           t.run("Input.define_node_back(\"n.back\", 3, 5, 6, 8)\n"
                 "Input.define_node_front(\"n.front\", 9, 10, 12, 16)\n"
                 "Input.define_node_after(\"n.back\", \"n.after\", 17, 18, 20, 24)\n"
                 "Input.define_node_before(\"n.back\", \"n.before\", 25, 26, 28, 32)\n"));
    EXPECT("placed in order", order_of_nodes() == "all any n.front n.before n.back n.after");
    struct Want {
      const char* name;
      int user, channels, plus, minus;
    };
    const Want wants[] = {{"n.back", 3, 5, 6, 8}, {"n.front", 9, 10, 12, 16}, {"n.after", 17, 18, 20, 24},
                          {"n.before", 25, 26, 28, 32}};
    for (const Want& w : wants) {
      const in::InputNode* found = nullptr;
      for (const in::InputNode& n : in::nodes())
        if (n.id == vorn::strings::add(w.name)) found = &n;
      EXPECT(std::string(w.name) + " holds its user, channels, plus and minus",
             found && found->user == w.user && found->channels == w.channels && found->plus == w.plus &&
                 found->minus == w.minus);
    }
    EXPECT("undefine_node removes only that node",
           t.run("Input.undefine_node(\"n.before\")\nInput.undefine_node(\"n.none\")\n") &&
               order_of_nodes() == "all any n.front n.back n.after" &&
               t.eval("[Input.node_defined(\"n.before\"), Input.node_defined(\"n.back\")]") == "[false, true]");
  });
}

void register_state() {
  vorn::test::register_test("script.input", "state, wheel and cursors", [] {
    InputVM t;
    in::feed_mouse_wheel(0.5, -2.7, 0, 0);
    in::feed_key_down(32, 44, false, 0, 0, 0);
    EXPECT("the wheel of (0.5, -2.7) reads as whole numbers", t.eval("Input.mouse_state_wheel()") == "[0, -2]");
    EXPECT("a key pressed this frame",
           t.eval("[Input.key_state_down(32), Input.key_state_pressed(32), Input.key_state_released(32), "
                  "Input.scan_state_down(44)]") == "[true, true, false, true]");
    in::reset_frame();

    std::vector<i32> installed;
    static std::vector<i32>* g_installed = nullptr;
    g_installed = &installed;
    vorn::runtime::set_mouse_system_cursor_handler([](i32 c) { g_installed->push_back(c); });
    i32 requests = vorn::runtime::mouse_system_cursor_requests();
    EXPECT("cursor 0 and out-of-table cursors are not requested",
           t.run("Input.push_mouse_system_cursor(0, \"t.zero\", 9)\nInput.push_mouse_system_cursor(13, \"t.far\", 9)\n"
                 "Input.push_mouse_system_cursor(-1, \"t.neg\", 9)\n") &&
               vorn::runtime::mouse_system_cursor_requests() == requests && installed.empty());
    EXPECT("two owners", t.run("Input.push_mouse_system_cursor(4, \"t.low\", 1)\n"
                               "Input.push_mouse_system_cursor(7, \"t.high\", 5)\n"
                               "Input.push_mouse_system_cursor(2, \"t.low\", 1)\n"));
    EXPECT("the priority-5 owner's cursor shows", vorn::runtime::current_mouse_system_cursor() == 7);
    t.run("Input.pop_mouse_system_cursor(\"t.high\")\n");
    EXPECT("popping it shows the other owner's latest", vorn::runtime::current_mouse_system_cursor() == 2);
    t.run("Input.pop_mouse_system_cursor(\"t.low\")\nInput.pop_mouse_system_cursor(\"t.nobody\")\n");
    EXPECT("with none left the default cursor", vorn::runtime::current_mouse_system_cursor() == 1 &&
                                                   vorn::runtime::mouse_system_cursor_requests() == requests);
    vorn::runtime::set_mouse_system_cursor_handler(nullptr);

    // Out of the table: refused before the window layer is asked (which would log its refusal).
    i32 lines = vorn::test::count_problem_lines("no system cursor", [&] {
      t.run("Input.set_mouse_system_cursor(13)\nInput.set_mouse_system_cursor(-1)\n");
    });
    EXPECT("system cursors 13 and -1 change nothing", lines == 0);
    {
      // The cursor a script sets is the one SDL shows (an X11 display makes system cursors).
      const bool own_video = !SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
      const char* driver = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetCurrentVideoDriver() : nullptr;
      if (driver && strcmp(driver, "x11") == 0) {
        namespace sb = vorn::runtime::game::bind;
        sb::set_mouse_system_cursor(2);
        SDL_Cursor* hand = SDL_GetCursor();
        sb::set_mouse_system_cursor(4);
        SDL_Cursor* beam = SDL_GetCursor();
        const bool to_hand = t.run("Input.set_mouse_system_cursor(2)\n") && SDL_GetCursor() == hand;
        const bool to_beam = t.run("Input.set_mouse_system_cursor(4)\n") && SDL_GetCursor() == beam;
        EXPECT("Input.set_mouse_system_cursor shows the hand, then the text beam",
               hand && beam && hand != beam && to_hand && to_beam);
      } else {
        VORN_SKIP(kSuite, "state, wheel and cursors", "no X11 video driver: system cursors need one (SDL_VIDEODRIVER=x11 with a display)");
      }
      if (own_video) {
        vorn::runtime::game::bind::free_system_cursors();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
      }
    }
    EXPECT("a handle of another kind is not an image",
           t.eval("Input.set_mouse_cursor(" + std::to_string(vorn::core::tag(5, vorn::core::Tag::world)) + ", 0, 0)") ==
               "<error: invalid image>");
    EXPECT("an unknown pad answers 0", t.eval("Input.gamepad_state_axis(3, 4)") == "0");
    {
      // A cursor image must hold rgba8Unorm pixels; another format is refused with a warning.
      vorn::render::test::RecordingRenderer renderer;
      vorn::render::ImageDesc d;
      d.type = (u32)vorn::render::ImageType::image2D;
      d.format = (u32)vorn::render::PixelFormat::rgba32Float;
      d.width = 4;
      d.height = 2;
      vorn::render::Image image = 0;
      vorn::render::image::create(image, d);
      vorn::test::LogCapture log;
      EXPECT("an rgba32Float cursor runs",
             image && t.run("Input.set_mouse_cursor(" + std::to_string(vorn::core::tag(image, vorn::core::Tag::image)) + ", 1, 2)\n"));
      EXPECT("and is refused for its format", log.has("failed to set cursor, expected an rgba8Unorm image!"));
      vorn::render::image::destroy(image);
      // An rgba8Unorm image one pixel wide, its bytes whole, reaches the window layer.
      const u8 pixels[8] = {255, 0, 0, 255, 0, 255, 0, 128};
      vorn::render::Image narrow = 0;
      vorn::render::image::create_from_data(narrow, pixels, sizeof(pixels), 1, 2, vorn::render::PixelFormat::rgba8Unorm, 0);
      vorn::test::LogCapture sent;
      EXPECT("a 1 by 2 rgba8Unorm cursor runs",
             narrow && t.run("Input.set_mouse_cursor(" + std::to_string(vorn::core::tag(narrow, vorn::core::Tag::image)) + ", 0, 1)\n"));
      EXPECT("and is handed on with its pixels",
             !sent.has("expected an rgba8Unorm image") && !sent.has("failed to get image bytes for cursor"));
      vorn::render::image::destroy(narrow);
      vorn::test::LogCapture none;
      t.run("Input.set_mouse_cursor(0, 0, 0)\n");
      EXPECT("no image hands on no pixels", none.has("failed to get image bytes for cursor"));
    }

    // Positions with distinct x and y, and each state's other events.
    in::feed_mouse_move(120, 45, -7, 3, 0, 0);
    in::feed_mouse_down(120, 45, 3, 0, 0);
    in::feed_key_up(32, 44, 0, 0, 0);
    const std::string place = t.eval("[Input.mouse_x(), Input.mouse_y(), Input.mouse_x_rel(), Input.mouse_y_rel()]");
    EXPECT("the mouse position and its motion read back (" + place + ")", place == "[120, 45, -7, 3]");
    const std::string states = t.eval(
        "[Input.mouse_state_down(3), Input.mouse_state_pressed(3), Input.mouse_state_released(3), "
        "Input.mouse_state_down(4), Input.key_state_released(32), Input.scan_state_released(44), "
        "Input.scan_state_pressed(44), Input.key_state_down(32)]");
    EXPECT("button 3 pressed, key 32 and scan 44 released (" + states + ")",
           states == "[true, true, false, false, true, true, false, false]");
    in::reset_frame();
    in::feed_mouse_up(120, 45, 3, 0, 0);
    EXPECT("button 3 let go the next frame",
           t.eval("[Input.mouse_state_down(3), Input.mouse_state_pressed(3), Input.mouse_state_released(3)]") ==
               "[false, false, true]");
    t.run("Input.set_mouse_capture(false)\n");
    EXPECT("setting the capture clears the motion", t.eval("[Input.mouse_x_rel(), Input.mouse_y_rel()]") == "[0, 0]");
    EXPECT("and get_mouse_capture answers false", t.eval("Input.get_mouse_capture()") == "false");
    if (vorn::runtime::game::bind::state().window) {
      EXPECT("a captured mouse reads as captured",
             t.run("Input.set_mouse_capture(true)\n") && t.eval("Input.get_mouse_capture()") == "true");
      t.run("Input.set_mouse_capture(false)\n");
    } else {
      VORN_SKIP(kSuite, "state, wheel and cursors", "no window: the relative mouse mode needs one");
    }
    in::reset_frame();

    in::feed_gamepad_axis(2, 5, 0.75, 0);
    in::feed_gamepad_down(2, 6, 1, 0);
    const std::string pad = t.eval(
        "[Input.gamepad_state_axis(2, 5), Input.gamepad_state_axis(5, 2), Input.gamepad_state_down(2, 6), "
        "Input.gamepad_state_pressed(2, 6), Input.gamepad_state_released(2, 6), Input.gamepad_state_down(6, 2)]");
    EXPECT("pad 2's axis 5 and button 6 (" + pad + ")", pad == "[0.75, 0, true, true, false, false]");
    in::reset_frame();
    in::feed_gamepad_up(2, 6, 0, 0);
    EXPECT("pad 2's button 6 released",
           t.eval("[Input.gamepad_state_down(2, 6), Input.gamepad_state_released(2, 6)]") == "[false, true]");
    in::feed_gamepad_axis(2, 5, 0, 0);
    in::reset_frame();
    EXPECT("the last pad and the last axis are read",
           t.eval("[Input.gamepad_state_axis(31, 0), Input.gamepad_state_axis(0, 31)]") == "[0, 0]");
  });
}

void register_events() {
  vorn::test::register_test("script.input", "events list, batches and positions", [] {
    InputVM t;
    t.frame();
    EXPECT("a frame without events calls neither internal_events nor tick_pre",
           t.eval("Got") == "[]" && t.eval("Input.events[0]") == "0");
    for (int i = 0; i < 18; ++i) in::feed_mouse_move(i, 2 * i, 1, -1, 0, 0);
    in::feed_text("abc", -1, -1, in::kTextInput, 0, 0);
    si::tick_events();
    EXPECT("nineteen events: batches of 8, 8 and 3, then one tick_pre",
           t.eval("Got") == "[[batch, 8], [batch, 8], [batch, 3], pre]");
    // The last batch: 16 and 17 moves, then the text.
    EXPECT("a mouse event's values",
           t.eval("Input.events[1..29]") ==
               "[6, 0, 0, false, 0, 0, 0, null, -1, -1, 0, -1, 16, 32, 1, -1, 0, 0, -1, 0, 0, 0, 0, -1, -1, -1, 0, 0, "
               "null]");
    EXPECT("a committed text's letters and kind",
           t.eval("[Input.events[59 + InputField.type], Input.events[59 + InputField.text], "
                  "Input.events[59 + InputField.text_kind]]") == "[3, abc, 2]");
    in::reset_frame();

    // A key repeat is listed as one.
    in::feed_key_down(32, 44, true, 0, 0, 0);
    si::tick_events();
    EXPECT("position 4 holds the repeat", t.eval("Input.events[4]") == "true");
    in::reset_frame();

    EXPECT("a second set_events keeps the first list",
           t.run("Got.clear()\nGot.add(List.filled(233, 7))\nInput.set_events(Got[0])\n"));
    in::feed_key_down(65, 4, false, 0, 0, 0);
    si::tick_events();
    EXPECT("the first list got the event", t.eval("[Input.events[0], Input.events[1], Got[0][0]]") == "[1, 1, 7]");
    in::reset_frame();

    // The script clears its list: the next frame refuses it and writes nothing.
    t.run("Input.events.clear()\n");
    in::feed_key_down(65, 4, false, 0, 0, 0);
    vorn::test::LogCapture log(spdlog::level::err);
    si::tick_events();
    EXPECT("a cleared list is refused with a log line and stays empty",
           log.has("fewer than 233 elements") && t.eval("Input.events.count") == "0");
    in::reset_frame();

    // Logged once while refused; a list of full length again is written without a line, and a
    // later refusal is logged anew.
    auto refusals_in_a_frame = [&] {
      const i32 n = vorn::test::count_problem_lines("fewer than 233 elements", [&] {
        in::feed_key_down(65, 4, false, 0, 0, 0);
        si::tick_events();
      });
      in::reset_frame();
      return n;
    };
    const i32 still_refused = refusals_in_a_frame();
    t.run("Input.events.addAll(List.filled(233, 0))\n");
    const i32 restored = refusals_in_a_frame(), restored_again = refusals_in_a_frame();
    const std::string written = t.eval("Input.events[0]");
    t.run("Input.events.clear()\n");
    const i32 refused_anew = refusals_in_a_frame();
    EXPECT("a refusal is logged once, a restored list without a line and written, a new refusal logged",
           still_refused == 0 && restored == 0 && restored_again == 0 && written == "1" && refused_anew == 1);
  });

  vorn::test::register_test("script.input", "every value of each event in the events list", [] {
    InputVM t;
    // Distinct values in every argument, a time and a window apart from 0, so a value put at
    // another position or left out shows.
    struct Listed {
      const char* name;
      void (*feed)();
      const char* values;
    };
    const Listed rows[] = {
        {"key_down", [] { in::feed_key_down(65, 4, false, 3, 1.5, 2); },
         "[1, 1.5, 2, false, 65, 4, 3, null, -1, -1, 0, -1, 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, -1, -1, 0, 0, null]"},
        {"key_up", [] { in::feed_key_up(66, 5, 6, 2.5, 3); },
         "[2, 2.5, 3, false, 66, 5, 6, null, -1, -1, 0, -1, 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, -1, -1, 0, 0, null]"},
        {"mouse_wheel", [] { in::feed_mouse_wheel(0.5, -1.5, 3.5, 4); },
         "[7, 3.5, 4, false, 0, 0, 0, null, -1, -1, 0, -1, 0, 0, 0, 0, 0.5, -1.5, -1, 0, 0, 0, 0, -1, -1, -1, 0, 0, null]"},
        {"touch_move", [] { in::feed_touch_move(0.25, 0.5, 0.125, -0.25, 9, 4.5); },
         "[10, 4.5, 0, false, 0, 0, 0, null, -1, -1, 0, -1, 0, 0, 0, 0, 0, 0, 9, 0.25, 0.5, 0.125, -0.25, -1, -1, -1, 0, 0, null]"},
        {"gamepad_axis", [] { in::feed_gamepad_axis(1, 2, -0.5, 5.5); },
         "[11, 5.5, 0, false, 0, 0, 0, null, -1, -1, 0, -1, 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, -1, 2, -0.5, 0, null]"},
        {"gamepad_down", [] { in::feed_gamepad_down(2, 3, 0.75, 6.5); },
         "[12, 6.5, 0, false, 0, 0, 0, null, -1, -1, 0, -1, 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 2, 3, -1, 0.75, 0, null]"},
        {"gamepad_device", [] { in::feed_gamepad_device(3, "Pad One", 2, 7.5); },
         "[14, 7.5, 0, false, 0, 0, 0, null, -1, -1, 0, -1, 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 3, -1, -1, 0, 2, Pad One]"},
    };
    for (const Listed& r : rows) {
      r.feed();
      si::tick_events();
      const std::string got = t.eval("Input.events[1..29]");
      EXPECT(std::string(r.name) + "'s values in the list (got " + got + ")", got == r.values);
      in::reset_frame();
    }
  });

  vorn::test::register_test("script.input", "tick and tick_post each frame", [] {
    InputVM t;
    t.run("Input.on_tick { Got.add(\"tick\") }\nInput.on_tick_post { Got.add(\"post\") }\n");
    t.frame();
    EXPECT("a frame without events calls tick, then tick_post", t.eval("Got") == "[tick, post]");
    t.run("Got.clear()\n");
    in::feed_key_down(65, 4, false, 0, 0, 0);
    t.frame();
    EXPECT("with an event: its batch and tick_pre, then tick and tick_post",
           t.eval("Got") == "[[batch, 1], pre, tick, post]");
    in::reset_frame();

    // The engine frame runs the same jobs once ready placed them; a second ready adds none.
    si::ready();
    si::ready();
    t.run("Got.clear()\n");
    in::feed_key_down(66, 5, false, 0, 0, 0);
    vorn::runtime::tick_callbacks(0.0);
    EXPECT("the runtime's frame sends the batch, tick_pre, tick and tick_post once each (got " + t.eval("Got") + ")",
           t.eval("Got") == "[[batch, 1], pre, tick, post]");
    in::reset_frame();
  });

  vorn::test::register_test("script.input", "a short list is not bound", [] {
    if (si::bound()) {
      VORN_SKIP(kSuite, "a short list is not bound", "another VM holds the input binding");
      return;
    }
    ModuleVM t({}, "");
    vorn::test::LogCapture log(spdlog::level::err);
    bool ran = t.interpret("vorn: input", "class Input {\n  foreign static set_events(list)\n}\n"
                                          "Input.set_events(List.filled(232, 0))\nInput.set_events(\"no list\")\n");
    EXPECT("a list of 232 elements or no list is refused with a log line",
           ran && !si::bound() && log.has("needs a list of at least 233 elements"));
  });

  vorn::test::register_test("script.input", "a method with no entry is reported with its signature", [] {
    ModuleVM t({}, "");
    vorn::test::LogCapture log(spdlog::level::err);
    t.interpret("vorn: input", "class Input {\n  foreign static no_such_method(a)\n}\n");
    EXPECT("the miss names the module, the class and the signature",
           log.has("missing bind method / module:`vorn: input` className:`Input` is_static:`true` signature:`no_such_method(_)`"));
  });

  vorn::test::register_test("script.input", "named events and listeners", [] {
    InputVM t;
    WrenVM* vm = t.vm;
    u64 held = vorn::script::script_function_count(vm);
    EXPECT("a named event on the space key with two listeners",
           t.run("Input.define_event(InputEventKind.keys, \"jump\", [32])\n"
                 "Got.add(Input.listen_for_event(\"jump\") { |type| Got.add([\"jump\", type]) })\n"
                 "Got.add(Input.listen_for(InputType.mouse_down) { |x, y, b| Got.add([\"down\", x, y, b]) })\n"
                 "Input.define_node_back(\"shut\", 0, 1, 0, 65535)\n"
                 "Input.define_node_back(\"after_shut\", 0, 1, 0, 0)\n"
                 "Got.add(Input.listen_for_(InputType.mouse_down, \"after_shut\") { |x, y, b| Got.add(\"blocked\") })\n"));
    EXPECT("three functions are held", vorn::script::script_function_count(vm) == held + 3);
    in::feed_key_down(32, 44, false, 0, 0, 0);
    in::feed_mouse_down(10, 20, 1, 0, 0);
    si::tick_events();
    EXPECT("the named event fired with the key_down type, the raw listener with x, y, button",
           t.eval("Got[3..-1]") == "[[batch, 2], [down, 10, 20, 1], [jump, 1], pre]");
    EXPECT("the event began and is active at any",
           t.eval("[Input.event_began(\"jump\", \"any\"), Input.event_active(\"jump\", \"any\"), "
                  "Input.event_active(\"jump\", \"after_shut\"), Input.event_active(\"nothing\", \"any\")]") ==
               "[true, true, false, false]");
    in::reset_frame();
    EXPECT("unlisten_for_event releases the function once",
           t.run("Input.unlisten_for_event(Got[0])\nInput.unlisten_for_event(Got[0])\n") &&
               vorn::script::script_function_count(vm) == held + 2);
    EXPECT("unlisten releases the raw listeners' functions",
           t.run("Input.unlisten(Got[1])\nInput.unlisten(Got[2])\n") && vorn::script::script_function_count(vm) == held);
    in::feed_key_down(32, 44, false, 0, 0, 0);
    t.run("Got.clear()\n");
    si::tick_events();
    EXPECT("nothing is called once removed", t.eval("Got") == "[[batch, 1], pre]");
    t.run("Input.undefine_event(\"jump\")\n");
  });

  vorn::test::register_test("script.input", "undefining one kind of a named event", [] {
    InputVM t;
    EXPECT("fire on a key and on a mouse button, then its keys undefined",
           t.run("Input.define_event(InputEventKind.keys, \"fire\", [32])\n"
                 "Input.define_event(InputEventKind.mouse, \"fire\", [1])\n"
                 "Input.undefine_event(InputEventKind.keys, \"fire\")\n"));
    in::feed_key_down(32, 44, false, 0, 0, 0);
    si::tick_events();
    const std::string by_key = t.eval("Input.event_began(\"fire\", \"any\")");
    in::reset_frame();
    in::feed_mouse_down(10, 20, 1, 0, 0);
    si::tick_events();
    EXPECT("the key no longer drives it, the mouse button still does",
           by_key == "false" && t.eval("Input.event_began(\"fire\", \"any\")") == "true");
    in::reset_frame();
    t.run("Input.undefine_event(\"fire\")\n");
  });

  vorn::test::register_test("script.input", "codes that are not a list, and the deprecated unlisten at a node", [] {
    InputVM t;
    EXPECT("tap on touch with null codes",
           t.run("Input.define_event(InputEventKind.touch, \"tap\", null)\n"));
    in::feed_touch_down(0.25, 0.5, 0, 0, 1, 0);
    si::tick_events();
    EXPECT("an event defined with null codes is bound by its kind alone",
           t.eval("Input.event_began(\"tap\", \"any\")") == "true");
    in::reset_frame();
    t.run("Input.undefine_event(\"tap\")\n");

    EXPECT("jump on space heard at two nodes",
           t.run("Input.define_event(InputEventKind.keys, \"jump\", [32])\n"
                 "Input.define_node_back(\"ui\", 0, 1, 0, 0)\n"
                 "Input.define_node_back(\"hud\", 0, 1, 0, 0)\n"
                 "Input.listen_for_event(\"jump\", \"ui\") { |type| Got.add(\"ui\") }\n"
                 "Input.listen_for_event(\"jump\", \"hud\") { |type| Got.add(\"hud\") }\n"));
    vorn::test::LogCapture log(spdlog::level::warn);
    t.run("Input.unlisten_for_event(\"jump\", \"ui\", Fn.new { })\nGot.clear()\n");
    in::feed_key_down(32, 44, false, 0, 0, 0);
    si::tick_events();
    EXPECT("unlisten_for_event(name, node, fn) warns and removes that node's listener only (got " +
               t.eval("Got.where {|g| g is String }.toList") + ")",
           log.has("deprecated") && t.eval("Got.where {|g| g is String }.toList") == "[hud, pre]");
    in::reset_frame();
    t.run("Input.undefine_event(\"jump\")\n");
  });
}

void register_raw_listeners() {
  vorn::test::register_test("script.input", "raw listeners of every input type", [] {
    InputVM t;
    // Each type's listener gets its own arguments, every one a distinct value so a swap shows.
    struct Raw {
      const char* type;
      const char* params;
      void (*feed)();
      const char* seen;
    };
    const Raw rows[] = {
        {"key_down", "k, s, r, m", [] { in::feed_key_down(65, 4, true, 3, 0, 0); }, "[65, 4, true, 3]"},
        {"key_up", "k, s, m", [] { in::feed_key_up(66, 5, 2, 0, 0); }, "[66, 5, 2]"},
        {"text", "t, a, n, k", [] { in::feed_text("h\xc3\xa9", 1, 2, 3, 0, 0); }, "[h\xc3\xa9, 1, 2, 3]"},
        {"mouse_down", "x, y, b", [] { in::feed_mouse_down(11, 22, 3, 0, 0); }, "[11, 22, 3]"},
        {"mouse_up", "x, y, b", [] { in::feed_mouse_up(12, 23, 2, 0, 0); }, "[12, 23, 2]"},
        {"mouse_move", "x, y, dx, dy", [] { in::feed_mouse_move(13, 24, -1, -2, 0, 0); }, "[13, 24, -1, -2]"},
        {"mouse_wheel", "x, y", [] { in::feed_mouse_wheel(0.5, -1.5, 0, 0); }, "[0.5, -1.5]"},
        {"touch_down", "x, y, f", [] { in::feed_touch_down(0.25, 0.75, 0, 0, 7, 0); }, "[0.25, 0.75, 7]"},
        {"touch_up", "x, y, f", [] { in::feed_touch_up(0.125, 0.5, 0, 0, 8, 0); }, "[0.125, 0.5, 8]"},
        {"touch_move", "x, y, dx, dy, f", [] { in::feed_touch_move(0.25, 0.5, 0.125, -0.25, 9, 0); },
         "[0.25, 0.5, 0.125, -0.25, 9]"},
        {"gamepad_axis", "p, a, v", [] { in::feed_gamepad_axis(1, 2, -0.5, 0); }, "[1, 2, -0.5]"},
        {"gamepad_down", "p, b, v", [] { in::feed_gamepad_down(2, 3, 1, 0); }, "[2, 3, 1]"},
        {"gamepad_up", "p, b, v", [] { in::feed_gamepad_up(3, 4, 0.25, 0); }, "[3, 4, 0.25]"},
        {"gamepad_device", "p, n, c", [] { in::feed_gamepad_device(1, "Pad One", 2, 0); }, "[1, Pad One, 2]"},
    };
    for (const Raw& r : rows) {
      t.run("Got.clear()\n");
      std::string listen = std::string("Got.add(Input.listen_for(InputType.") + r.type + ") { |" + r.params + "| Got.add([" +
                           r.params + "]) })\n";
      bool listening = t.run(listen);
      r.feed();
      si::tick_events();
      std::string got = t.eval("Got.where {|g| g is List && g[0] != \"batch\" }.toList");
      EXPECT(std::string(r.type) + " calls its listener with " + r.seen + " (got " + got + ")",
             listening && got == std::string("[") + r.seen + "]");
      t.run("Input.unlisten(Got[0])\n");
      in::reset_frame();
    }
    EXPECT("a code of no input type listens to nothing", t.eval("Input.listen_for(99) { |a| Got.add(a) }") == "0");
  });

  vorn::test::register_test("script.input", "the deprecated unlisten by type", [] {
    InputVM t;
    EXPECT("listeners of mouse_down and key_down",
           t.run("Input.listen_for(InputType.mouse_down) { |x, y, b| Got.add(\"down\") }\n"
                 "Input.listen_for(InputType.key_down) { |k, s, r, m| Got.add(\"key\") }\n"));
    vorn::test::LogCapture log(spdlog::level::warn);
    t.run("Input.unlisten(InputType.mouse_down, Fn.new { })\nGot.clear()\n");
    in::feed_mouse_down(10, 20, 1, 0, 0);
    in::feed_key_down(65, 4, false, 0, 0, 0);
    si::tick_events();
    EXPECT("unlisten(type, fn) warns and removes that type's listeners; the other type's stays",
           log.has("deprecated") && t.eval("Got.where {|g| g == \"down\" || g == \"key\" }.toList") == "[key]");
    in::reset_frame();
  });

  vorn::test::register_test("script.input", "the deprecated unlisten by type at a node", [] {
    InputVM t;
    EXPECT("mouse_down heard at two nodes, key_down at one of them",
           t.run("Input.define_node_back(\"ui\", 0, 1, 0, 0)\n"
                 "Input.define_node_back(\"hud\", 0, 1, 0, 0)\n"
                 "Input.listen_for_(InputType.mouse_down, \"ui\") { |x, y, b| Got.add(\"ui down\") }\n"
                 "Input.listen_for_(InputType.mouse_down, \"hud\") { |x, y, b| Got.add(\"hud down\") }\n"
                 "Input.listen_for_(InputType.key_down, \"ui\") { |k, s, r, m| Got.add(\"ui key\") }\n"));
    vorn::test::LogCapture log(spdlog::level::warn);
    t.run("Input.unlisten(InputType.mouse_down, \"ui\", Fn.new { })\nGot.clear()\n");
    in::feed_mouse_down(10, 20, 1, 0, 0);
    in::feed_key_down(65, 4, false, 0, 0, 0);
    si::tick_events();
    const std::string got = t.eval("Got.where {|g| g is String && g.contains(\" \") }.toList");
    EXPECT("unlisten(type, node, fn) warns and removes that type's listener at that node only (got " + got + ")",
           log.has("deprecated") && got == "[hud down, ui key]");
    in::reset_frame();
  });
}
VORN_TEST_REGISTRAR(register_raw_listeners);

// An input-map asset's row in the type's block under the asset id as its handle.
struct InputAsset {
  vorn::blocks::BlockStruct block = 0;
  vorn::blocks::BlockStruct saved = vorn::assets::get_block(si::kInputAssetType);
  u32 handle = vorn::strings::add("script.input/test.map");
  explicit InputAsset(const std::string& fields) {
    vorn::ID32 type = vorn::strings::add(si::kInputRowBlock);
    if (!vorn::blocks::has_block(type)) {
      std::string def = vorn::test::blocks_fixture::read_source("modules/vorn/assets/asset/input.block.vn");
      vorn::blocks::define(type, def.data(), def.size());
    }
    block = vorn::blocks::create(type);
    vorn::blocks::BlockInstance row = vorn::blocks::add(block, handle);
    vorn::blocks::parse_fields_vn_text(block, row, fields.data(), fields.size());
    vorn::assets::register_asset_block(si::kInputAssetType, block, false);
  }
  ~InputAsset() {
    vorn::assets::register_asset_block(si::kInputAssetType, saved, false);
    vorn::blocks::destroy(block);
  }
};

void register_assets() {
  vorn::test::register_test("script.input", "input-map assets", [] {
    InputVM t;
    InputAsset asset(
        "map = [\n"
        "  { name = \"fire\" keys = [\"space\" \"return\"] mouse = [\"left\"] }\n"
        "  { name = \"move\" gamepad = [\"south\" \"no_such_button\"] mouse_axis = true }\n"
        "  { name = \"swipe\" touch = true touch_axis = true gamepad_axes = [\"right_stick_y\"] }\n"
        "  { name = \"tap\" touch = true }\n"
        "]\n"
        "nodes = [\n"
        "  { name = \"ui\" where = \"front\" channels = [\"channel_1\"] }\n"
        "  { name = \"world\" where = \"back\" channels = [\"channel_1\" \"channel_2\"] minus = [\"channel_2\"] }\n"
        "  { name = \"hud\" where = \"after: ui\" channels = [\"channel_3\"] }\n"
        "  { name = \"lost\" where = \"after: nowhere\" }\n"
        "  { name = \"first\" where = \"before: all\" }\n"
        "  { name = \"second\" where = \"before: any\" }\n"
        "  { name = \"pre\" where = \"before: world\" }\n"
        "  { name = \"any\" where = \"back\" }\n"
        "]\n");
    EXPECT("the asset's row is found", vorn::blocks::valid_instance(asset.block, vorn::blocks::get_instance(asset.block, asset.handle)));
    t.run("Input.define_node_back(\"old\", 0, 1, 0, 0)\nInput.define_event(InputEventKind.keys, \"old_event\", [65])\n");
    i32 warnings = 0;
    const i32 refused_places = vorn::test::count_problem_lines("define_node_before", [&] {
      warnings = vorn::test::count_problem_lines("has no gamepad button named", [&] {
        t.run("Input.apply_graph(" + std::to_string(asset.handle) + ", true)\n");
      });
    });
    EXPECT("an unknown gamepad button logs one warning", warnings == 1);
    EXPECT("a node placed before all or any is skipped without a refused placement", refused_places == 0);
    EXPECT("clear removed the old node, the asset's nodes are placed, refused ones skipped",
           order_of_nodes() == "all any ui hud pre world");
    EXPECT("channel names become masks",
           t.eval("[Input.channels_at(\"world\"), Input.channels_minus_at(\"world\"), Input.channels_at(\"hud\")]") ==
               "[3, 2, 4]");
    int fire = 0, move_buttons = 0, move_axis = 0, old_event = 0, swipe = 0, tap = 0;
    for (const in::EventDefinition* d : in::event_definitions()) {
      const char* name = vorn::strings::find(d->name);
      std::string n = name ? name : "";
      if (n == "fire" && d->kind == in::binding_key && d->codes && d->codes->count == 2) fire += 1;
      if (n == "fire" && d->kind == in::binding_mouse && d->codes && d->codes->count == 1) fire += 1;
      if (n == "move" && d->kind == in::binding_gamepad_button && d->codes && d->codes->count == 1) move_buttons += 1;
      if (n == "move" && d->kind == in::binding_mouse_axis) move_axis += 1;
      if (n == "old_event") old_event += 1;
      if (n == "swipe") swipe += d->kind == in::binding_touch ? 1 : d->kind == in::binding_touch_axis ? 10
                               : d->kind == in::binding_gamepad_axis && d->codes && d->codes->count == 1 && d->codes->items[0] == 3 ? 100 : 1000;
      if (n == "tap") tap += d->kind == in::binding_touch ? 1 : 1000;
    }
    EXPECT("touch, touch_axis and a gamepad axis each define their binding (got " + std::to_string(swipe) + ", " +
               std::to_string(tap) + ")",
           swipe == 111 && tap == 1);
    EXPECT("the events are defined with their codes; the unknown button is skipped",
           fire == 2 && move_buttons == 1 && move_axis == 1 && old_event == 0);
    in::feed_key_down(in::keycode_from_name("return"), 40, false, 0, 0, 0);
    si::tick_events();
    EXPECT("the mapped key drives the event", t.eval("Input.event_began(\"fire\", \"any\")") == "true");
    in::reset_frame();
    t.run("Input.define_node_back(\"mine\", 0, 1, 0, 0)\n");
    t.run("Input.unapply_graph(" + std::to_string(asset.handle) + ")\n");
    EXPECT("unapply removes exactly the asset's events and nodes",
           order_of_nodes() == "all any mine" && in::event_definitions().count == 0);
    EXPECT("an unknown asset applies nothing", t.run("Input.apply_graph(12345, false)\n") && order_of_nodes() == "all any mine");
  });

  vorn::test::register_test("script.input", "graph changes reach the script", [] {
    InputVM t;
    in::reset_frame();
    t.run("Input.define_node_back(\"late\", 0, 1, 0, 0)\n");
    si::tick_graph_changes();
    std::string want = "[" + std::to_string(in::id_all) + ", " + std::to_string(in::id_any) + ", " +
                       std::to_string(vorn::strings::add("late")) + "]";
    EXPECT("internal_graph_updated gets the node ids in order", t.eval("Input.graph") == want);
  });
}


void register_game() {
  vorn::test::register_test("script.input", "a game applies its input map, uses the wire and runs a process", [] {
    using namespace vorn::script::project_testing;
    if (!dev_runtime_runs_projects()) {
      VORN_SKIP(kSuite, "a game with input, wire and process", "the stored development runtime does not run projects");
      return;
    }
    TempDir t;
    std::string project = copy_sample(t);
    put(project + "/controls.input.vn",
        "map = [\n  { name = \"fixture_jump\" keys = [\"space\"] gamepad = [\"south\"] }\n]\n"
        "nodes = [\n  { name = \"fixture_ui\" where = \"front\" channels = [\"channel_1\"] }\n]\n");
    put(project + "/game.wren", R"GAME(import "vorn/io" for IO
import "vorn: input" for Input, InputEventKind
import "vorn: wire" for Wire
import "vorn: io/process" for Process

class Game {
  construct new(handler) {
    _ticks = 0
    _got = false
  }
  ready() {
    Input.define_event(InputEventKind.keys, "fixture_named", [65])
    // An input-map asset's handle is its id: here the file's name without ".input.vn".
    Input.apply_graph(IO.hash_32("controls"), false)
    Sys.print("fixture / input / nodes %(Input.node_defined("fixture_ui")) %(Input.channels_at("fixture_ui"))")
    var id = Wire.make_id("fixture.ping")
    Wire.connect(id) { |p, a, b|
      Sys.print("fixture / wire / got %(p) %(a) %(b)")
      _got = true
    }
    Wire.send(id, 5, 1, 2)
    Sys.print("fixture / process / %(Process.run(["/bin/echo", "fixture echo"]).trim())")
  }
  tick(delta) {
    _ticks = _ticks + 1
    if (_got || _ticks > 50) IO.shutdown()
  }
  destroy() {}
}
)GAME");
    ChildRun r = run_engine(project, {"run"});
    EXPECT("the game quits by itself with 0 (got " + std::to_string(r.exit_code) + ")", r.exit_code == 0 && !r.timed_out);
    EXPECT("the project's input map placed its node", has(r, "fixture / input / nodes true 1"));
    EXPECT("the wire send reached the function", has(r, "fixture / wire / got 5 1 2"));
    EXPECT("the process ran", has(r, "fixture / process / fixture echo"));
    EXPECT("no method was missing", !has(r, "missing bind method") && !has(r, "Could not find foreign method"));
    if (r.exit_code != 0 || !has(r, "wire / got")) spdlog::info("{}\n", r.out);
  });
}

VORN_TEST_REGISTRAR(register_graph);
VORN_TEST_REGISTRAR(register_state);
VORN_TEST_REGISTRAR(register_events);
VORN_TEST_REGISTRAR(register_assets);
VORN_TEST_REGISTRAR(register_game);

}  // namespace

}}  // namespace VORN_UNIT
