#include <cmath>
#include <SDL2/SDL.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "core/runtime/bind/vorn.runtime.sdl3.h"
#include <spdlog/spdlog.h>

#include "core/runtime/assets/vorn.assets.db.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.core.h"
#include "core/runtime/core/vorn.marks.h"
#include "core/runtime/core/vorn.plot.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/core/vorn.tasks.h"
#include "core/runtime/input/vorn.input.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/render/backend/none/vorn.render.backend.none.h"
#include "core/runtime/strings/vorn.strings.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/vorn.config.h"
#include "core/runtime/wire/vorn.wire.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.runtime.game.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("boot");

extern char** environ;

namespace {

using namespace vorn;
namespace bind = vorn::runtime::game::bind;

// Keeps the binding's loop flags and the sleep setting as a case found them.
struct LoopScope {
  bool running, quit_requested;
  double sleep;
  LoopScope() {
    auto& s = bind::state();
    running = s.running;
    quit_requested = s.quit_requested;
    sleep = settings::get_number(bind::kBackgroundSleepSetting, 0.5);
    settings::set_number(bind::kBackgroundSleepSetting, 0.0, false);
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }
  ~LoopScope() {
    auto& s = bind::state();
    s.running = running;
    s.quit_requested = quit_requested;
    settings::set_number(bind::kBackgroundSleepSetting, sleep, false);
    settings::remove(bind::kQuitSetting);
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }
};

void push_window_event(u8 kind, i32 a = 0, i32 b = 0) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = kind;
  e.window.windowID = 7;
  e.window.data1 = a;
  e.window.data2 = b;
  SDL_PushEvent(&e);
}

void push_quit() {
  SDL_Event e{};
  e.type = SDL_QUIT;
  SDL_PushEvent(&e);
}

void write_file(const std::string& path, const char* text) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return;
  fputs(text, f);
  fclose(f);
}

u32 count_rows() {
  u32 b = runtime::filewatch_block();
  return b ? (u32)blocks::instance_count(b) : 0;
}

void pump_uv(double seconds) {
  double until = runtime::now() + seconds;
  while (runtime::now() < until) {
    runtime::tick_uv();
    usleep(5000);
  }
}

// Runs the libuv loop until done() holds (bounded only against a real hang).
bool pump_uv_until(const std::function<bool()>& done) {
  runtime::tick_uv();
  return test::wait_until(done, [] {
    usleep(5000);
    runtime::tick_uv();
  });
}

// Whether the file-change block holds a row for `path`.
bool has_path_row(const std::string& path) {
  const u32 block = runtime::filewatch_block();
  const u32 want = core::hash_32(path.c_str(), path.size());
  for (u32 i = 0; block && i < count_rows(); ++i) {
    blocks::BlockInstance x = blocks::get_instance_at(block, i);
    if (blocks::field_get<u32>(block, x, blocks::get_field_index(block, core::id32("path"))) == want) return true;
  }
  return false;
}

// Takes the watch of `root` away and lets the watch go idle, its rows and repeats dropped.
void unwatch_idle(const std::string& root) {
  runtime::filewatch_remove(root.c_str());
  pump_uv(0.02);
  runtime::filewatch_clear_changes();
  runtime::filewatch_idle_step();
  runtime::filewatch_idle_step();
}

bool watched(const std::string& path) {
  for (i32 i = 0; i < runtime::watch_count(); ++i)
    if (path == runtime::watch_path(i)) return true;
  return false;
}

void register_boot() {
  test::register_test("boot", "main loop step: window events, frames and the quit setting", [] {
    LoopScope scope;
    auto& s = bind::state();
    i32 focused = 0;
    ID32 quit_seen = 0;
    UUID a = runtime::listen(core::id32("engine.runtime.window.focused"), [&](ID32, runtime::EventData&) { ++focused; });
    UUID b = runtime::listen(bind::kQuitSetting, [&](ID32 id, runtime::EventData&) { quit_seen = id; });
    double moved_x = -1;
    UUID c = runtime::listen(core::id32("engine.runtime.window.moved"),
                             [&](ID32, runtime::EventData& p) { moved_x = p.number(core::id32("x"), -2); });

    s.running = true;
    s.quit_requested = false;
    u64 frame = frame::index();
    push_window_event(SDL_WINDOWEVENT_FOCUS_GAINED);
    push_window_event(SDL_WINDOWEVENT_MOVED, 33, 44);
    bind::main_loop_step();
    EXPECT("focus gained is emitted once", focused == 1);
    EXPECT("focus gained makes the window active", s.activity == bind::kActivityFocused);
    EXPECT("a moved event carries its position", moved_x == 33.0);
    EXPECT("a running step runs one frame", frame::index() == frame + 1);

    push_window_event(SDL_WINDOWEVENT_FOCUS_LOST);
    bind::main_loop_step();
    EXPECT("focus lost marks the window unfocused", s.activity == bind::kActivityUnfocused);

    // Quit setting off: the request becomes a runtime event and the loop goes on.
    settings::set_bool(bind::kQuitSetting, false, false);
    push_quit();
    bind::main_loop_step();
    EXPECT("quit with the setting off emits the quit event", quit_seen == bind::kQuitSetting);
    EXPECT("quit with the setting off keeps running", s.running);
    EXPECT("and its frame ran", frame::index() == frame + 3);

    // Quit setting on: events after the quit are still routed, the frame is skipped.
    settings::set_bool(bind::kQuitSetting, true, false);
    focused = 0;
    push_quit();
    push_window_event(SDL_WINDOWEVENT_FOCUS_GAINED);
    bind::main_loop_step();
    EXPECT("quit with the setting on stops the loop", !s.running);
    EXPECT("events after the quit are routed", focused == 1);
    EXPECT("no frame runs once running is cleared", frame::index() == frame + 3);

    // An open dialog pumps events but runs no frame.
    s.running = true;
    s.dialog_open = true;
    bind::main_loop_step();
    s.dialog_open = false;
    EXPECT("no frame while a dialog is open", frame::index() == frame + 3);
    runtime::unlisten(a);
    runtime::unlisten(b);
    runtime::unlisten(c);
  });

  test::register_test("boot", "a step nothing paces lasts a refresh", [] {
    struct Row {
      bool vsync;
      double refresh, expected;
    };
    const Row rows[] = {{true, 60.0, 0.0},  {false, 60.0, 1.0 / 60.0}, {false, 144.0, 1.0 / 144.0},
                        {false, 0.0, 1.0 / 60.0}, {false, -5.0, 1.0 / 60.0}, {false, 1e9, 1.0 / 60.0}};
    bool all = true;
    for (const Row& r : rows) all = all && bind::idle_frame_time(r.vsync, r.refresh) == r.expected;
    EXPECT("one refresh of the display, 1/60 s when unknown, nothing under vsync", all);

    // No window and no background sleep: without pacing this step would return at once.
    LoopScope scope;
    auto& s = bind::state();
    if (s.window || s.gl_context) {
      VORN_SKIP("boot", "an idle step sleeps", "a window is open");
      return;
    }
    s.running = false;
    double frame = bind::idle_frame_time();
    double start = runtime::now();
    bind::main_loop_step();
    double took = runtime::now() - start;
    EXPECT("an idle step sleeps at least a refresh (whole milliseconds)",
               frame > 0.0 && took >= std::floor(frame * 1000.0) / 1000.0);
  });

  test::register_test("boot", "pacing on a fake clock", [] {
    struct DriverRow {
      const char* driver;
      int interval;
      bool shown, paces;
    };
    const DriverRow drivers[] = {{"x11", 1, true, true},        {"wayland", -1, true, true}, {"x11", 0, true, false},
                                 {"x11", 1, false, false},      {"offscreen", 1, true, false},
                                 {"dummy", 1, true, false}};
    for (const DriverRow& d : drivers)
      EXPECT(std::string("vsync paces on ") + d.driver + " interval " + std::to_string(d.interval) +
                 (d.shown ? " shown" : " hidden") + ": " + (d.paces ? "yes" : "no"),
             bind::vsync_paces(d.driver, d.interval, d.shown) == d.paces);

    // One simulated second of steps, each doing `load` seconds of work, then sleeping what
    // pace_sleep asks, in whole milliseconds as the loop sleeps.
    auto steps_per_second = [](double load, double goal, double idle, bool in_background, double background) {
      double t = 0.0;
      int steps = 0;
      while (t < 1.0 && steps < 100000) {
        bind::PaceInputs p;
        p.step_start = t;
        t += load;
        p.now = t;
        p.frame_time_goal = goal;
        p.idle_frame = idle;
        p.background = in_background;
        p.background_sleep = background;
        t += std::floor(bind::pace_sleep(p) * 1000.0) / 1000.0;
        ++steps;
      }
      return steps;
    };
    const double idle60 = bind::idle_frame_time(false, 60.0);
    struct LoadRow {
      const char* what;
      double load, goal, idle;
      bool background;
      double background_sleep;
      int low, high;
    };
    const LoadRow rows[] = {
        {"no vsync, no goal, idle load", 0.0, 0.0, idle60, false, 0.0, 60, 63},
        {"no vsync, no goal, half a frame of work", 0.008, 0.0, idle60, false, 0.0, 60, 63},
        {"no vsync, no goal, nearly a frame of work", 0.016, 0.0, idle60, false, 0.0, 60, 63},
        {"a goal of 30 per second", 0.004, 1.0 / 30.0, 0.0, false, 0.0, 30, 31},
        {"work longer than a frame sets the pace", 0.025, 0.0, idle60, false, 0.0, 40, 41},
        {"a window in the background: the background sleep", 0.0, 0.0, idle60, true, 0.1, 10, 11},
    };
    for (const LoadRow& r : rows) {
      int n = steps_per_second(r.load, r.goal, r.idle, r.background, r.background_sleep);
      EXPECT(std::string(r.what) + ": " + std::to_string(n) + " steps in a simulated second", n >= r.low && n <= r.high);
    }
    EXPECT("vsync pacing leaves the wait to the swap",
           bind::pace_sleep({0.0, 0.001, 0.0, 0.0, false, 0.0}) == 0.0);
    EXPECT("only a window on a display is ever in the background",
           bind::driver_presents("x11") && bind::driver_presents("wayland") && !bind::driver_presents("offscreen") &&
               !bind::driver_presents("dummy"));
  });

  // The goal and the background sleep as the main loop reads them, at values a step cannot
  // sleep (past about 49.7 days of whole milliseconds, infinite, not a number): the default.
  test::register_test("boot", "pacing settings' special values", [] {
    const double saved_goal = bind::state().frame_time_goal;
    struct Row {
      const char* what;
      double config_goal, goal_setting, sleep_setting;  // NAN: unset
      bool background;
      double sleeps;  // seconds the step sleeps, its work taking none and one idle frame 1/60
    };
    const double idle = 1.0 / 60.0, inf = INFINITY, nan = NAN;
    const Row rows[] = {
        {"nothing set, in the background", 0.0, nan, nan, true, 0.5},
        {"a background sleep of 2 s", 0.0, nan, 2.0, true, 2.0},
        {"a background sleep of 0", 0.0, nan, 0.0, true, 0.0},
        {"a negative background sleep", 0.0, nan, -3.0, true, 0.0},
        {"the longest background sleep", 0.0, nan, 4294967.0, true, 4294967.0},
        {"a background sleep past 49.7 days", 0.0, nan, 4294968.0, true, 0.5},
        {"a background sleep of 58 days", 0.0, nan, 5e6, true, 0.5},
        {"an infinite background sleep", 0.0, nan, inf, true, 0.5},
        {"a goal setting of 0.25 s", 0.0, 0.25, nan, false, 0.25},
        {"the longest goal setting", 0.0, 4294967.0, nan, false, 4294967.0},
        {"a goal setting of 58 days", 0.0, 5e6, nan, false, idle},
        {"an infinite goal setting", 0.0, inf, nan, false, idle},
        {"a configured goal of 0.125 s over the setting", 0.125, 0.25, nan, false, 0.125},
        {"a configured goal of 58 days: the setting's", 5e6, 0.25, nan, false, 0.25},
        {"a configured goal that is not a number: the setting's", nan, 0.25, nan, false, 0.25},
        {"a configured goal of 58 days, no setting", 5e6, nan, nan, false, idle},
        {"in the foreground the background sleep is not read", 0.0, nan, 2.0, false, idle},
    };
    for (const Row& r : rows) {
      bind::state().frame_time_goal = r.config_goal;
      if (std::isnan(r.goal_setting)) settings::remove(bind::kFrameTimeGoalSetting);
      else settings::set_number(bind::kFrameTimeGoalSetting, r.goal_setting, false);
      if (std::isnan(r.sleep_setting)) settings::remove(bind::kBackgroundSleepSetting);
      else settings::set_number(bind::kBackgroundSleepSetting, r.sleep_setting, false);
      bind::PaceInputs p;
      p.step_start = p.now = 100.0;
      p.background = r.background;
      bind::read_pace_settings(p);
      p.idle_frame = p.frame_time_goal > 0.0 ? 0.0 : idle;
      const double slept = bind::pace_sleep(p);
      EXPECT(std::string(r.what) + ": sleeps " + std::to_string(slept) + " s", std::fabs(slept - r.sleeps) < 1e-9);
    }
    settings::remove(bind::kFrameTimeGoalSetting);
    settings::remove(bind::kBackgroundSleepSetting);
    bind::state().frame_time_goal = saved_goal;
  });

  test::register_test("boot", "a step that stops the loop does not sleep", [] {
    // A step sleeps to its frame's deadline after its frame; one whose events or frame stop the
    // loop ends instead (a headless `--quit_after` run, a closed window).
    LoopScope scope;
    auto& s = bind::state();
    if (s.window || s.gl_context) {
      VORN_SKIP("boot", "a step that stops the loop does not sleep", "a window is open");
      return;
    }
    constexpr double kLongSleep = 120.0;
    struct GoalScope {
      double saved = bind::state().frame_time_goal;
      ~GoalScope() { bind::state().frame_time_goal = saved; }
    } goal;
    s.frame_time_goal = kLongSleep;
    struct StopCase {
      const char* what;
      std::function<void()> arrange;
    };
    const StopCase cases[] = {
        {"the quit event", [] { push_quit(); }},
        {"a quit requested by the frame", [] { frame::tick_next([] { bind::request_quit(); }); }},
    };
    for (const StopCase& c : cases) {
      s.running = true;
      s.quit_requested = false;
      c.arrange();
      double start = runtime::now();
      bind::main_loop_step();
      double took = runtime::now() - start;
      EXPECT(std::string(c.what) + ": the loop stops and the step returns without sleeping to the deadline",
             !s.running && took < kLongSleep / 2);
    }
  });

  test::register_test("boot", "event pump feeds keyboard and mouse into input", [] {
    LoopScope scope;
    auto& s = bind::state();
    s.running = false;  // no frame: the frame's input reset would clear what was fed
    input::reset_frame();
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = SDLK_a;
    e.key.keysym.scancode = SDL_SCANCODE_A;
    e.key.keysym.mod = KMOD_LSHIFT;
    SDL_PushEvent(&e);
    e = SDL_Event{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.x = 12;
    e.button.y = 34;
    SDL_PushEvent(&e);
    s.skip_next_motion = true;
    e = SDL_Event{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = 500;
    e.motion.y = 600;
    SDL_PushEvent(&e);
    bind::main_loop_step();
    EXPECT("the key is down and pressed", input::key_state_down(SDLK_a) && input::key_state_pressed(SDLK_a));
    EXPECT("the scancode is down", input::scan_state_down(SDL_SCANCODE_A));
    EXPECT("the mouse button is down", input::mouse_state_down(SDL_BUTTON_LEFT));
    EXPECT("the first motion after a warp is dropped", input::mouse_x() == 12 && input::mouse_y() == 34);
    EXPECT("the skip flag is used up", !s.skip_next_motion);
    e = SDL_Event{};
    e.type = SDL_KEYUP;
    e.key.keysym.sym = SDLK_a;
    e.key.keysym.scancode = SDL_SCANCODE_A;
    SDL_PushEvent(&e);
    bind::main_loop_step();
    EXPECT("the key is released", !input::key_state_down(SDLK_a) && input::key_state_released(SDLK_a));
    input::reset_frame();
  });

  test::register_test("boot", "event pump keeps two pads apart by their slots", [] {
    LoopScope scope;
    auto& s = bind::state();
    s.running = false;  // no frame: the frame's input reset would clear what was fed
    u32 saved[bind::kDeviceSlots];
    memcpy(saved, bind::state().device_slots, sizeof saved);
    memset(bind::state().device_slots, 0, sizeof saved);
    input::clear_held();
    input::reset_frame();
    // Two controllers (instance ids 801 and 802) in slots 0 and 1, and a joystick in slot 2.
    const i32 first = bind::device_slot_acquire(801), second = bind::device_slot_acquire(802),
              stick = bind::device_slot_acquire(803);
    auto button = [](u32 which, u8 b, bool down, bool joy = false) {
      SDL_Event e{};
      e.type = joy ? (down ? SDL_JOYBUTTONDOWN : SDL_JOYBUTTONUP) : (down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP);
      if (joy) {
        e.jbutton.which = (SDL_JoystickID)which;
        e.jbutton.button = b;
      } else {
        e.cbutton.which = (SDL_JoystickID)which;
        e.cbutton.button = b;
      }
      SDL_PushEvent(&e);
    };
    auto axis = [](u32 which, u8 a, i16 value) {
      SDL_Event e{};
      e.type = SDL_CONTROLLERAXISMOTION;
      e.caxis.which = (SDL_JoystickID)which;
      e.caxis.axis = a;
      e.caxis.value = value;
      SDL_PushEvent(&e);
    };
    button(801, SDL_CONTROLLER_BUTTON_A, true);
    button(802, SDL_CONTROLLER_BUTTON_A, true);
    button(803, 7, true, true);
    axis(801, SDL_CONTROLLER_AXIS_LEFTX, 32767);
    axis(802, SDL_CONTROLLER_AXIS_LEFTX, -32768);
    bind::main_loop_step();
    EXPECT("three devices take slots 0, 1 and 2", first == 0 && second == 1 && stick == 2);
    EXPECT("each pad's button is held in its own slot",
           input::gamepad_state_down(0, SDL_CONTROLLER_BUTTON_A) && input::gamepad_state_down(1, SDL_CONTROLLER_BUTTON_A) &&
               input::gamepad_state_down(2, 7) && !input::gamepad_state_down(0, 7));
    EXPECT("each pad's axis reads its own value",
           input::gamepad_state_axis(0, SDL_CONTROLLER_AXIS_LEFTX) == 1.0 &&
               input::gamepad_state_axis(1, SDL_CONTROLLER_AXIS_LEFTX) == -1.0);
    input::reset_frame();
    button(802, SDL_CONTROLLER_BUTTON_A, false);
    axis(801, SDL_CONTROLLER_AXIS_LEFTX, 0);
    bind::main_loop_step();
    EXPECT("the second pad's release leaves the first held",
           input::gamepad_state_down(0, SDL_CONTROLLER_BUTTON_A) && !input::gamepad_state_released(0, SDL_CONTROLLER_BUTTON_A) &&
               !input::gamepad_state_down(1, SDL_CONTROLLER_BUTTON_A) && input::gamepad_state_released(1, SDL_CONTROLLER_BUTTON_A));
    EXPECT("the first pad's axis moved alone",
           input::gamepad_state_axis(0, SDL_CONTROLLER_AXIS_LEFTX) < 1e-4 &&
               input::gamepad_state_axis(1, SDL_CONTROLLER_AXIS_LEFTX) == -1.0);
    EXPECT("the joystick's button stays held", input::gamepad_state_down(2, 7));
    // The first pad goes: its slot is free for the next device, the others keep theirs.
    bind::device_slot_release(801);
    EXPECT("the others keep their slots after the first goes", bind::device_slot_find(802) == 1 && bind::device_slot_find(803) == 2);
    EXPECT("a new device takes the freed slot", bind::device_slot_acquire(804) == 0);
    input::clear_held();
    input::reset_frame();
    memcpy(bind::state().device_slots, saved, sizeof saved);
  });

  test::register_test("boot", "runtime frame: counters, queues, marks and the delta average", [] {
    u64 first = frame::index();
    bool next_ran = false, end_ran = false;
    u64 next_frame = 0, end_frame = 0;
    frame::tick_next([&] {
      next_ran = true;
      next_frame = frame::index();
    });
    runtime::frame();
    EXPECT("frame index grows by one", frame::index() == first + 1);
    EXPECT("a next-frame callback waits for the next frame", next_ran && next_frame == first + 1);
    frame::tick_end([&] {
      end_ran = true;
      end_frame = frame::index();
    });
    EXPECT("end queue does not run outside a frame", !end_ran);
    runtime::frame();
    EXPECT("an end callback runs in the frame it was queued for", end_ran && end_frame == first + 2);
    EXPECT("delta is positive", frame::delta() > 0.0);
    vn::Array<marks::Mark> m(vn::default_allocator());
    marks::get(frame::index(), m);
    bool start = false, end = false, section = false;
    for (const marks::Mark& k : m) {
      start |= k.id == core::id32("frame.start");
      end |= k.id == core::id32("frame.end");
      section |= k.id == core::id32("frame.section") && k.display == frame::kSectionSim;
    }
    EXPECT("frame marks frame.start, frame.end and each section", start && end && section);
    EXPECT("delta average is the plot's average",
               frame::delta_average() == plot::average(core::id32("engine.frame.delta")) && frame::delta_average() > 0);
    EXPECT("the work-time setting is written", settings::get_number(runtime::kFrameWorkSetting, -1) >= 0);
    // A frame block asked for in a frame is emptied at its end and handed out again by the
    // next, rather than a new block each time.
    const ID32 type = strings::add("vorn: boot/test/frame_rows.block");
    const char text[] = "block = { fields = [ { name = \"n\" type = \"number\" } ] }\n";
    if (!blocks::has_block(type)) blocks::define(type, text, sizeof(text) - 1);
    blocks::BlockStruct block = 0;
    i32 rows_in_frame = 0;
    frame::tick_end([&] {
      block = blocks::create_frame_block(type);
      blocks::add(block);
      rows_in_frame = blocks::instance_count(block);
    });
    runtime::frame();
    EXPECT("a frame block is emptied at the end of its frame", rows_in_frame == 1 && blocks::valid_block(block) && blocks::instance_count(block) == 0);
    blocks::BlockStruct again = 0;
    frame::tick_end([&] { again = blocks::create_frame_block(type); });
    runtime::frame();
    EXPECT("and handed out again by the next", again == block);
  });

  test::register_test("boot", "device slots", [] {
    u32 saved[bind::kDeviceSlots];
    memcpy(saved, bind::state().device_slots, sizeof saved);
    memset(bind::state().device_slots, 0, sizeof saved);
    bool all = true;
    for (u32 i = 0; i < 32; ++i) all &= bind::device_slot_acquire(100 + i) == (i32)i;
    EXPECT("32 devices take slots 0 to 31", all);
    EXPECT("the 33rd device gets no slot", bind::device_slot_acquire(500) == -1);
    EXPECT("a known id keeps its slot", bind::device_slot_acquire(107) == 7);
    bind::device_slot_release(105);
    EXPECT("a released slot is found no more", bind::device_slot_find(105) == -1);
    EXPECT("the lowest free slot is taken next", bind::device_slot_acquire(600) == 5);
    memcpy(bind::state().device_slots, saved, sizeof saved);
  });

  test::register_test("boot", "frame-time goal follows its configuration only", [] {
    const char kType[] = "block = { fields = [ { name = \"frame_time_goal\" type = \"number\" default = 0 } ] }";
    ID32 event_type = strings::add("vorn: config/event.block");
    config::define_event_type();
    EXPECT("config event type", blocks::has_block(event_type));
    ID32 type = strings::add("boot test window");
    if (!blocks::has_block(type)) blocks::define(type, kType, sizeof kType - 1);
    blocks::BlockStruct window = blocks::create(type), other = blocks::create(type);
    config::register_config("vorn.window", window, blocks::add(window));
    config::register_config("boot.other", other, blocks::add(other));
    double saved = bind::state().frame_time_goal;
    auto deliver = [] {
      frame::process_tick_queue(core::alloc(), frame::Queue::tick);
      wire::dispatch();
      config::release_events();
    };
    config::set_number("vorn.window.frame_time_goal", 0.25);
    deliver();
    EXPECT("a vorn.window change sets the goal", bind::state().frame_time_goal == 0.25);
    bind::state().frame_time_goal = 0.125;
    config::set_number("boot.other.frame_time_goal", 0.75);
    deliver();
    EXPECT("another record's change leaves the goal", bind::state().frame_time_goal == 0.125);
    config::set_number("vorn.window.frame_time_goal", 0.0);
    deliver();
    bind::state().frame_time_goal = saved;
  });

  test::register_test("boot", "sdl log categories and levels", [] {
    struct Case {
      int category;
      const char* name;
    } cases[] = {{0, "app"}, {5, "video"}, {9, "gpu"}, {42, "other"}, {-1, "other"}};
    for (const Case& c : cases)
      EXPECT("category name", strcmp(bind::sdl_log_category_name(c.category), c.name) == 0);
  });

  test::register_test("boot", "window description defaults and the null device", [] {
    bind::WindowDesc d = runtime::game::window_desc_from_settings();
    EXPECT("960x640", d.width == 960 && d.height == 640);
    EXPECT("high density, not resizable", d.high_pixel_density && !d.resizable && !d.fullscreen);
    EXPECT("2 samples, 24 depth, 8 stencil", d.antialiasing == 2 && d.depth_bits == 24 && d.stencil_bits == 8);
    EXPECT("8 bits per channel", d.red_bits == 8 && d.green_bits == 8 && d.blue_bits == 8 && d.alpha_bits == 8);
    // Each setting set alone, to a value it takes and to values it cannot take: only its own
    // field moves, and a value it cannot take leaves the default.
    namespace g = runtime::game;
    struct Field {
      const char* name;
      ID32 key;
      i32 bind::WindowDesc::*field;
    };
    const Field fields[] = {{"width", g::kWidthSetting, &bind::WindowDesc::width},
                            {"height", g::kHeightSetting, &bind::WindowDesc::height},
                            {"antialiasing", g::kAntialiasingSetting, &bind::WindowDesc::antialiasing},
                            {"stencil", g::kStencilSetting, &bind::WindowDesc::stencil_bits},
                            {"depth", g::kDepthSetting, &bind::WindowDesc::depth_bits},
                            {"red", g::kRedSetting, &bind::WindowDesc::red_bits},
                            {"green", g::kGreenSetting, &bind::WindowDesc::green_bits},
                            {"blue", g::kBlueSetting, &bind::WindowDesc::blue_bits},
                            {"alpha", g::kAlphaSetting, &bind::WindowDesc::alpha_bits}};
    const bind::WindowDesc defaults = d;
    const bool is_side[] = {true, true, false, false, false, false, false, false, false};
    for (size_t i = 0; i < std::size(fields); ++i) {
      const Field& f = fields[i];
      struct Value {
        double set;
        bool taken;
      };
      // A side takes any positive size; a count of bits or samples 0 to 127.
      const Value values[] = {{3.0 + (double)i, true}, {127.0, true}, {1280.0, is_side[i]}, {0.0, !is_side[i]},
                              {-1.0, false}, {-640.0, false}, {128.0, is_side[i]}, {200.0, is_side[i]},
                              {300.0, is_side[i]}};
      for (const Value& v : values) {
        settings::set_number(f.key, v.set, false);
        d = runtime::game::window_desc_from_settings();
        const i32 want = v.taken ? (i32)v.set : defaults.*f.field;
        EXPECT(std::string(f.name) + " " + std::to_string((i32)v.set) + " reads " + std::to_string(d.*f.field) +
                   ", " + (v.taken ? "itself" : "the default"),
               d.*f.field == want);
        bool others_kept = true;
        for (const Field& other : fields)
          if (&other != &f) others_kept = others_kept && d.*other.field == defaults.*other.field;
        EXPECT(std::string(f.name) + " " + std::to_string((i32)v.set) + " leaves the other fields", others_kept);
      }
      settings::remove(f.key);
    }

    EXPECT("start-up always has a device", bind::state().device != nullptr);
    render::backend::DeviceNone none;
    EXPECT("the null device is none", none.get_id() == core::id32("none"));
    render::VertexBuffer vb = 9;
    none.create_vertex_buffer(&vb, "x", 1);
    EXPECT("null device hands out handle 0", vb == 0 && !none.valid_vertex_buffer(vb));
    render::backend::DepthStencilDesc ds;
    ds.depth_compare = render::kLessEqual;
    ds.stencil_frontface.stencil_compare = render::kEqual;
    render::backend::DepthStencilState st;
    none.create_depth_stencil_state(&st, ds);
    EXPECT("depth-stencil state keeps its desc",
               st.depth_compare == render::kLessEqual && st.stencil_frontface.stencil_compare == render::kEqual &&
                   st.stencil_backface.stencil_compare == render::kAlways);
    EXPECT("swap-chain formats are invalid, single-sampled",
               none.swapchain_formats().color_format == 0 && none.swapchain_formats().color_samples == 1);
  });

  // A new watch is refused when a watch is at its folder or below it, whole components; taking
  // watches away frees their folders and those above. Adding many folders is a look-up each.
  test::register_test("boot", "file watch: a folder at or above a watch is refused", [] {
    test::TempDir tmp;
    const std::string root = tmp.path;
    for (const char* sub : {"/x", "/x/y", "/x/y/z", "/xy", "/x/yy", "/w"}) mkdir((root + sub).c_str(), 0755);
    const i32 before = runtime::watch_count();
    EXPECT("x/y is watched", runtime::add_watch((root + "/x/y").c_str()));
    struct Case {
      const char* sub;
      bool added;
    };
    const Case cases[] = {{"/x/y", false}, {"/x/y/", false}, {"/x", false}, {"", false}, {"/xy", true},
                          {"/x/yy", true}, {"/x/y/z", true}, {"/x/yy", false}};
    for (const Case& c : cases)
      EXPECT("adding `" + std::string(c.sub) + "` " + (c.added ? "watches it" : "is refused"),
             runtime::add_watch((root + c.sub).c_str()) == c.added);
    EXPECT("x/y, xy, x/yy and x/y/z are watched", runtime::watch_count() == before + 4);
    EXPECT("removing w/../xy/ (a .. and a trailing slash) takes xy alone, not x's",
           runtime::filewatch_remove((root + "/w/../xy/").c_str()) == 1 && runtime::watch_count() == before + 3);
    EXPECT("removing x takes x/y, x/yy and x/y/z", runtime::filewatch_remove((root + "/x").c_str()) == 3);
    EXPECT("then x can be watched", runtime::add_watch((root + "/x").c_str()));
    EXPECT("and w beside it", runtime::add_watch((root + "/w").c_str()));
    EXPECT("but not the root, above them", !runtime::add_watch(root.c_str()));
    const bool top = runtime::add_watch("/");
    if (top) runtime::remove_watch("/");
    EXPECT("nor the file system's top, above every watch", !top);
    runtime::filewatch_add(nullptr);
    EXPECT("adding no folder watches nothing", runtime::watch_count() == before + 2);
    runtime::filewatch_remove(root.c_str());
    EXPECT("the root is free once they are gone", runtime::add_watch(root.c_str()));
    runtime::filewatch_remove(root.c_str());
    EXPECT("every watch of the tree is gone", runtime::watch_count() == before);

    // 2000 folders: each watched once, the root first.
    for (int i = 0; i < 2000; ++i) mkdir((root + "/w/" + std::to_string(i)).c_str(), 0755);
    runtime::filewatch_add(root.c_str());
    EXPECT("the root and its 2006 folders are watched (" + std::to_string(runtime::watch_count() - before) + ")",
           runtime::watch_count() == before + 2007);
    runtime::filewatch_remove(root.c_str());
    EXPECT("and all taken away", runtime::watch_count() == before);
  });

  test::register_test("boot", "file watch: one change row per saved file, whole path components", [] {
    test::TempDir tmp;
    std::string root = tmp.path;
    EXPECT("temp folder", !root.empty());
    if (root.empty()) return;
    mkdir((root + "/sub").c_str(), 0755);
    mkdir((root + "/.hidden").c_str(), 0755);
    mkdir((root + "/ab").c_str(), 0755);
    write_file(root + "/sub/file.txt", "one");
    i32 before = runtime::watch_count();
    runtime::filewatch_add(root.c_str());
    EXPECT("the folder and its visible subfolders are watched", runtime::watch_count() == before + 3);
    runtime::filewatch_clear_changes();
    pump_uv(0.05);
    runtime::filewatch_clear_changes();

    // Save: open, truncate, write twice, close: several events, one row.
    FILE* f = fopen((root + "/sub/file.txt").c_str(), "wb");
    fputs("two", f);
    fflush(f);
    fputs("three", f);
    fclose(f);
    pump_uv_until([] { return count_rows() >= 1; });
    EXPECT("a saved file gives one change row", count_rows() == 1);
    u32 block = runtime::filewatch_block();
    auto row_path = [&](u32 row) {
      blocks::BlockInstance x = blocks::get_instance_at(block, row);
      return blocks::field_get<u32>(block, x, blocks::get_field_index(block, core::id32("path")));
    };
    auto path_id = [](const std::string& path) { return core::hash_32(path.c_str(), path.size()); };
    if (block && count_rows() == 1) {
      blocks::BlockInstance x = blocks::get_instance_at(block, 0);
      u32 event = blocks::field_get<u32>(block, x, blocks::get_field_index(block, core::id32("event")));
      EXPECT("the row holds the full path", row_path(0) == path_id(root + "/sub/file.txt"));
      EXPECT("the row says changed", event == core::id32("changed"));
    }
    runtime::filewatch_clear_changes();
    runtime::filewatch_idle_step();
    runtime::filewatch_idle_step();

    // The log file's events come before the marker's: once the marker is in, the log file
    // had its chance.
    write_file(root + "/.log.txt", "log line");
    write_file(root + "/.logbook.txt", "no log: its name only starts alike");
    write_file(root + "/sub/marker.txt", "after the log");
    pump_uv_until([] { return count_rows() >= 2; });
    const u32 logbook = path_id(root + "/.logbook.txt"), marker = path_id(root + "/sub/marker.txt");
    EXPECT("the log file is not reported, one whose name only starts alike is",
           block && count_rows() == 2 && ((row_path(0) == logbook && row_path(1) == marker) ||
                                          (row_path(0) == marker && row_path(1) == logbook)));
    auto row_event = [&](u32 row) {
      blocks::BlockInstance x = blocks::get_instance_at(block, row);
      return blocks::field_get<u32>(block, x, blocks::get_field_index(block, core::id32("event")));
    };
    EXPECT("a new file's row says created",
           block && count_rows() == 2 && row_event(row_path(0) == marker ? 0 : 1) == core::id32("created"));
    runtime::filewatch_clear_changes();
    runtime::filewatch_idle_step();
    runtime::filewatch_idle_step();

    // A removed file gives no row: the file made after it is the only one.
    std::remove((root + "/sub/file.txt").c_str());
    write_file(root + "/sub/after.txt", "after the removal");
    pump_uv_until([] { return count_rows() >= 1; });
    EXPECT("a removed file gives no row", block && count_rows() == 1 && row_path(0) == path_id(root + "/sub/after.txt"));

    // A removed folder's watch goes with it, so the folder made again is watched anew.
    const std::string again = root + "/again";
    mkdir(again.c_str(), 0755);
    const bool made = pump_uv_until([&] { return watched(again); });
    rmdir(again.c_str());
    const bool gone = pump_uv_until([&] { return !watched(again); });
    mkdir(again.c_str(), 0755);
    const bool remade = pump_uv_until([&] { return watched(again); });
    runtime::filewatch_clear_changes();
    write_file(again + "/x.txt", "x");
    pump_uv_until([] { return count_rows() >= 1; });
    EXPECT("a removed folder's watch goes with it; made again, it is watched and its new file reported",
           made && gone && remade && block && count_rows() == 1 && row_path(0) == path_id(again + "/x.txt"));
    runtime::filewatch_clear_changes();
    runtime::filewatch_idle_step();
    runtime::filewatch_idle_step();

    // A watched folder whose mode changes keeps its watch: a change is no removal.
    chmod((root + "/sub").c_str(), 0700);
    write_file(root + "/after-mode.txt", "after the mode");
    pump_uv_until([] { return count_rows() >= 1; });
    EXPECT("a watched folder whose mode changed keeps its watch and gives no row",
           block && count_rows() == 1 && row_path(0) == path_id(root + "/after-mode.txt") && watched(root + "/sub"));
    runtime::filewatch_clear_changes();
    runtime::filewatch_idle_step();
    runtime::filewatch_idle_step();

    // Once the watch is idle (the repeats forgotten), a folder made, removed and made again is
    // watched again: its creation first in the list of repeats.
    const std::string idle = root + "/idle";
    mkdir(idle.c_str(), 0755);
    const bool idle_first = pump_uv_until([&] { return watched(idle); });
    rmdir(idle.c_str());
    const bool idle_first_gone = pump_uv_until([&] { return !watched(idle); });
    mkdir(idle.c_str(), 0755);
    EXPECT("made first after the idle steps, removed, then made again: watched again",
           idle_first && idle_first_gone && pump_uv_until([&] { return watched(idle); }));
    rmdir(idle.c_str());
    pump_uv_until([&] { return !watched(idle); });
    runtime::filewatch_clear_changes();

    // "a" is not under "ab": it gets its own watch, and removing it leaves "ab" alone.
    mkdir((root + "/a").c_str(), 0755);
    bool found_a = pump_uv_until([&] { return watched(root + "/a"); });
    EXPECT("a new folder is watched from its created event", found_a);
    EXPECT("a watched folder is not added twice", !runtime::add_watch((root + "/a").c_str()));
    EXPECT("removing a removes exactly a and its parent",
               runtime::filewatch_remove((root + "/a").c_str()) == 2);
    bool ab_left = false;
    for (i32 i = 0; i < runtime::watch_count(); ++i) ab_left |= std::string(runtime::watch_path(i)) == root + "/ab";
    EXPECT("ab keeps its watch", ab_left);
    EXPECT("a differently cased path is another path",
               runtime::filewatch_remove((root + "/AB").c_str()) == 0);
    runtime::filewatch_remove(root.c_str());
    EXPECT("every watch of the tree is gone", runtime::watch_count() == before);
    pump_uv(0.02);
    runtime::filewatch_clear_changes();
    std::string cmd = "rm -rf '" + root + "'";
    EXPECT("cleanup", system(cmd.c_str()) == 0);
  });

  // A change seen again before the watch is idle (two idle steps) is a repeat, folded: no second
  // row once the first was taken. A saved file's path of any length the system allows is kept
  // whole for that, the longest (4,095 bytes) too.
  test::register_test("boot", "file watch: a change seen again before the watch is idle is folded, at any path length", [] {
    for (const size_t length : {size_t(60), size_t(4094), size_t(4095)}) {
      test::TempDir tmp;
      const std::string root = tmp.path;
      // Folders of 200 bytes down to a name of 20 to 220 bytes that ends the path at `length`.
      const size_t rest = length - root.size() - 1;
      std::string folder = root;
      for (size_t k = rest < 20 ? 0 : (rest - 20) / 201; k > 0; --k) {
        folder += "/" + std::string(200, 'd');
        mkdir(folder.c_str(), 0755);
      }
      const std::string file = folder + "/" + std::string(length - folder.size() - 1, 'f');
      write_file(file, "one");
      const std::string row = "a path of " + std::to_string(file.size()) + " bytes: ";
      runtime::filewatch_add(root.c_str());
      pump_uv(0.02);
      runtime::filewatch_clear_changes();
      runtime::filewatch_idle_step();
      runtime::filewatch_idle_step();
      write_file(file, "two");
      EXPECT(row + "the save gives a row", pump_uv_until([] { return count_rows() >= 1; }));
      runtime::filewatch_clear_changes();
      // Saved again; the marker's event comes after the save's.
      write_file(file, "three");
      write_file(root + "/marker.txt", "m");
      const bool seen = pump_uv_until([&] { return has_path_row(root + "/marker.txt"); });
      EXPECT(row + "the change seen again gives no row, the marker its own (" + std::to_string(count_rows()) + " rows)",
             seen && count_rows() == 1);
      unwatch_idle(root);
    }
  });

  // Another file's removal ends only that file's own records: a saved file seen again within the
  // window is still a repeat.
  test::register_test("boot", "file watch: another file's removal keeps a saved file's repeat folded", [] {
    test::TempDir tmp;
    const std::string root = tmp.path;
    write_file(root + "/a.txt", "one");
    write_file(root + "/b.txt", "gone soon");
    runtime::filewatch_add(root.c_str());
    pump_uv(0.02);
    runtime::filewatch_clear_changes();
    runtime::filewatch_idle_step();
    runtime::filewatch_idle_step();
    write_file(root + "/a.txt", "two");
    EXPECT("the save gives a row", pump_uv_until([&] { return has_path_row(root + "/a.txt"); }));
    runtime::filewatch_clear_changes();
    std::remove((root + "/b.txt").c_str());
    write_file(root + "/m1.txt", "after the removal");
    EXPECT("the marker after the removal gives a row", pump_uv_until([&] { return has_path_row(root + "/m1.txt"); }));
    runtime::filewatch_clear_changes();
    write_file(root + "/a.txt", "three");
    write_file(root + "/m2.txt", "after the second save");
    const bool seen = pump_uv_until([&] { return has_path_row(root + "/m2.txt"); });
    EXPECT("the save seen again gives no row, the marker its own (" + std::to_string(count_rows()) + " rows)",
           seen && count_rows() == 1);
    unwatch_idle(root);
  });

  // Links out of the watched folder get no watch (nor do the folders below them), a link into an
  // asset root elsewhere neither (that root is watched as itself); links inside are watched as
  // folders are.
  test::register_test("boot", "file watch: links out of the watched folder are not followed", [] {
    test::LinkedProject p;
    if (!p.ok) return (void)VORN_SKIP("boot", "file watch: links out", "symbolic links cannot be made here");
    if (!runtime::uv_loop()) return (void)VORN_SKIP("boot", "file watch: links out", "file watching is not running");
    const std::string module = p.temp.path + "/modules/game";
    mkdir((p.temp.path + "/modules").c_str(), 0755);
    mkdir(module.c_str(), 0755);
    for (const char* sub : {"/assets", "/assets/ui", "/assets/ui/deep"}) mkdir((module + sub).c_str(), 0755);
    mkdir((p.project + "/other").c_str(), 0755);
    mkdir((p.project + "/fresh").c_str(), 0755);
    symlink((module + "/assets/ui").c_str(), (p.project + "/ui").c_str());
    const u32 saved_default = assets::db::get_default();
    const u32 db = assets::db::init();
    assets::db::define_root(db, module.c_str(), "assets", "game: ");
    const i32 before = runtime::watch_count();
    auto line = [&](const char* link, const std::string& target) {
      return "`" + p.project + "/" + link + "` links to `" + target + "`, outside every asset root: not followed";
    };
    {
      test::LogCapture log(spdlog::level::warn);
      runtime::filewatch_add(p.project.c_str());
      std::vector<std::string> all;
      for (i32 i = before; i < runtime::watch_count(); ++i) all.push_back(runtime::watch_path(i));
      std::string listed;
      for (const std::string& w : all) listed += w.substr(p.temp.path.size()) + " ";
      EXPECT("the project, its folders and its link inside are watched (" + listed + ")",
             watched(p.project) && watched(p.project + "/art") && watched(p.project + "/other") &&
                 watched(p.project + "/alias") && watched(p.project + "/fresh") && runtime::watch_count() == before + 5);
      bool out_of_bounds = false;
      for (const std::string& w : all)
        out_of_bounds |= w.rfind(p.elsewhere, 0) == 0 || w.rfind(p.project + "/outside", 0) == 0 ||
                         w.rfind(p.project + "/up", 0) == 0 || w.rfind(p.project + "/ui", 0) == 0;
      EXPECT("nothing through the links out is watched", !out_of_bounds);
      EXPECT("each link out is named once, the loop as leading nowhere, the module's as its root's",
             log.count(line("outside", p.elsewhere)) == 1 && log.count(line("far.png", p.elsewhere + "/pic.png")) == 1 &&
                 log.count(line("up", p.temp.path)) == 1 &&
                 log.count("`" + p.project + "/loop` links to `loop`, which leads nowhere") == 1 &&
                 log.count("`" + p.project + "/ui` links to `" + module + "/assets/ui`, inside another asset root") == 1 &&
                 log.count("` links to `") == 5);
    }
    runtime::filewatch_clear_changes();
    pump_uv(0.05);
    runtime::filewatch_clear_changes();
    {
      // New links while watching: the one out is named once and gets no watch and no row; the
      // one inside, made after it in the same folder, is watched. (A folder with a link to it is
      // one inotify watch whose events name the first path, so these go where none points.)
      test::LogCapture log(spdlog::level::warn);
      const i32 watching = runtime::watch_count();
      symlink(p.elsewhere.c_str(), (p.project + "/fresh/later").c_str());
      symlink((p.elsewhere + "/a.txt").c_str(), (p.project + "/fresh/later.txt").c_str());
      symlink("../art", (p.project + "/fresh/near").c_str());
      const bool near = pump_uv_until([&] { return watched(p.project + "/fresh/near"); });
      pump_uv(0.05);
      EXPECT("a new link inside is watched", near && runtime::watch_count() == watching + 1);
      EXPECT("new links out are named once each, with no watch and no change row",
             log.count(line("fresh/later", p.elsewhere)) == 1 &&
                 log.count(line("fresh/later.txt", p.elsewhere + "/a.txt")) == 1 && log.count("` links to `") == 2 &&
                 !watched(p.project + "/fresh/later") && count_rows() == 0);
    }
    runtime::filewatch_remove(p.project.c_str());
    EXPECT("every watch of the tree is gone", runtime::watch_count() == before);
    pump_uv(0.02);
    runtime::filewatch_clear_changes();
    assets::db::destroy(db);
    assets::db::set_default(saved_default);
    EXPECT("nothing was written where the links lead",
           p.elsewhere_files() == std::vector<std::string>({"a.txt", "pic.png", "sub/c.txt"}));
  });

  // Dot folders below the watched folder and its deploy folder get no watch, with what is below
  // them, whether there at the start or made while watching; a dot folder above it hides
  // nothing. Before, the deploy folder itself was watched (and every folder made in it), as was
  // every new dot folder, and nothing below a project in a dot folder was. A second watched
  // folder, added later and longer, holds none of the project: a new folder is judged by the
  // project's own tree.
  test::register_test("boot", "file watch: dot and deploy folders are left out", [] {
    if (!runtime::uv_loop()) return (void)VORN_SKIP("boot", "file watch: left out", "file watching is not running");
    for (const char* home : {"/project", "/.work/project"}) {
      test::TempDir x;
      const std::string project = x.path + home, at = std::string(home) + ": ";
      const std::string beside = x.path + "/a-folder-beside-the-project";
      for (const char* f : {"/a/_vorn.deploy", "/a/.cache", "/_vorn.deploy/sub", "/_vorn.deployed", "/_vorn.deplo",
                            "/.git/objects", "/x.y", "/.vorn/build"})
        std::filesystem::create_directories(project + f);
      std::filesystem::create_directories(beside);
      const i32 before = runtime::watch_count();
      auto listed = [&] {
        std::string out;
        for (i32 i = before; i < runtime::watch_count(); ++i) {
          const std::string w = runtime::watch_path(i);
          if (w.compare(0, project.size(), project) == 0) out += w.substr(project.size()) + " ";
        }
        return out;
      };
      runtime::filewatch_add(project.c_str());
      runtime::filewatch_add(beside.c_str());
      EXPECT(at + "at the start, the project and its folders but the dot and deploy ones (" + listed() + ")",
             listed() == " /_vorn.deplo /_vorn.deployed /a /a/_vorn.deploy /x.y ");
      runtime::filewatch_clear_changes();
      pump_uv(0.05);
      std::filesystem::remove_all(project + "/_vorn.deploy");
      for (const char* f : {"/_vorn.deploy", "/_vorn.deploy/sub", "/.new", "/a/.tmp", "/a/new.d", "/fresh"})
        mkdir((project + f).c_str(), 0755);
      const bool fresh = pump_uv_until([&] { return watched(project + "/fresh"); });
      pump_uv(0.05);
      EXPECT(at + "made while watching, the new folders but the dot and deploy ones (" + listed() + ")",
             fresh && listed() == " /_vorn.deplo /_vorn.deployed /a /a/_vorn.deploy /x.y /a/new.d /fresh ");
      runtime::filewatch_remove(project.c_str());
      runtime::filewatch_remove(beside.c_str());
      EXPECT(at + "every watch of the tree is gone", runtime::watch_count() == before);
      pump_uv(0.02);
      runtime::filewatch_clear_changes();
    }
    // A folder named relative, of one letter, with a trailing slash: the dot folder at its top.
    {
      test::TempWorkingDir cwd;
      for (const char* f : {"a/.cache", "a/b"}) std::filesystem::create_directories(f);
      const i32 before = runtime::watch_count();
      runtime::filewatch_add("a/");
      std::string out;
      for (i32 i = before; i < runtime::watch_count(); ++i) out += std::string(runtime::watch_path(i)) + " ";
      EXPECT("a/, relative: a and a/b, not a/.cache (" + out + ")", out == "a a/b ");
      runtime::filewatch_remove("a");
      EXPECT("a/, relative: every watch of the tree is gone", runtime::watch_count() == before);
      pump_uv(0.02);
      runtime::filewatch_clear_changes();
    }
  });

  // One link in the watched project at a time, of each kind of target (the asset index's table):
  // a link to a folder inside is watched as a folder, every other gets no watch, and a link out
  // its one line.
  test::register_test("boot", "file watch: each kind of link alone", [] {
    if (!runtime::uv_loop()) return (void)VORN_SKIP("boot", "file watch: each link alone", "file watching is not running");
    for (const test::LinkKind& r : test::link_kinds()) {
      test::LinkKindProject p(r);
      if (!p.ok) return (void)VORN_SKIP("boot", "file watch: each link alone", "symbolic links cannot be made here");
      const u32 saved_default = assets::db::get_default();
      const u32 db = assets::db::init();
      assets::db::define_root(db, p.project.c_str(), "", "");
      assets::db::define_root(db, p.module.c_str(), "", "mod: ");
      const i32 before = runtime::watch_count();
      test::LogCapture log(spdlog::level::warn);
      runtime::filewatch_add(p.project.c_str());
      std::string listed;
      for (i32 i = before; i < runtime::watch_count(); ++i)
        listed += std::string(runtime::watch_path(i)).substr(p.temp.path.size()) + " ";
      EXPECT(std::string(r.kind) + ": the watches (" + listed + ")",
             listed == std::string("/project /project/art ") + (r.folder ? "/project/" + std::string(r.link) + " " : ""));
      const std::string named = "vorn / io / filewatch / `" + p.project + "/" + r.link + "` links to `";
      EXPECT(std::string(r.kind) + ": " + (r.line[0] ? "one line" : "no line") + " (" + log.text().substr(0, 300) + ")",
             log.count(named) == (r.line[0] ? 1 : 0) && (!r.line[0] || log.count(r.line) == 1) &&
                 log.count("` links to `") == log.count(named));
      runtime::filewatch_remove(p.project.c_str());
      EXPECT(std::string(r.kind) + ": every watch of the tree is gone", runtime::watch_count() == before);
      assets::db::destroy(db);
      assets::db::set_default(saved_default);
    }
    pump_uv(0.02);
    runtime::filewatch_clear_changes();
  });

  // The walks of the asset index and of the file watch take each link by one rule: a project
  // folder `art` linking into another asset root (root `x/mod`), `near` into a folder beside it
  // whose name only starts with the root's (`x/module`), `inside` to a folder of the project.
  // Before, the watch refused `art` as outside every root (it watched the project before any
  // database had roots) while the index followed it, giving the module's files a second record
  // each under the module's UUIDs ("duplicate uuid") and a second compile.
  test::register_test("boot", "file watch and asset index: one rule for each link, one line each", [] {
    if (!runtime::uv_loop()) return (void)VORN_SKIP("boot", "one rule for links", "file watching is not running");
    test::TempDir x;
    const std::string project = x.path + "/project", mod = x.path + "/mod", module = x.path + "/module";
    for (const std::string& f : {project, project + "/real", mod, mod + "/ui", mod + "/ui/deep", module})
      mkdir(f.c_str(), 0755);
    write_file(project + "/own.png", "own");
    write_file(project + "/real/r.png", "r");
    write_file(mod + "/ui/button.png", "button");
    write_file(mod + "/ui/button.png.meta.vn", "tags = []\nuuid = \"7c9e6679-7425-40de-944b-e07fc1f90ae7\"\n");
    write_file(module + "/pic.png", "pic");
    if (symlink((mod + "/ui").c_str(), (project + "/art").c_str()) != 0 ||
        symlink(module.c_str(), (project + "/near").c_str()) != 0 || symlink("real", (project + "/inside").c_str()) != 0)
      return (void)VORN_SKIP("boot", "one rule for links", "symbolic links cannot be made here");
    std::string art_target, near_target;
    io::real_path((mod + "/ui").c_str(), art_target);
    io::real_path(module.c_str(), near_target);
    auto into_root = [&](const char* who) {
      return std::string("vorn / ") + who + " / `" + project + "/art` links to `" + art_target +
             "`, inside another asset root, `" + mod + "`: not followed, its files are that root's assets, indexed and "
             "compiled there once, never again through the link\n";
    };
    auto outside = [&](const char* who) {
      return std::string("vorn / ") + who + " / `" + project + "/near` links to `" + near_target +
             "`, outside every asset root: not followed, nothing there is indexed, compiled, watched or written. To use "
             "that folder, make it a module of its own (`<name>/<version>/module.vn` with its files in `assets/`) in a "
             "folder listed under `paths` in `vorn.project/modules.vn`, and name it under `modules` there\n";
    };
    const i32 before = runtime::watch_count();
    auto watched_paths = [&] {
      std::string listed;
      for (i32 i = before; i < runtime::watch_count(); ++i) listed += std::string(runtime::watch_path(i)).substr(x.path.size()) + " ";
      return listed;
    };
    const std::string watched_tree = "/project /project/inside /project/real ";

    // While no database has a root (the project's watch at start), the watch says what it knows.
    std::vector<assets::DBData*> live;
    {
      vn::Array<assets::DBData*> all(vn::default_allocator());
      assets::db::collect(all);
      for (assets::DBData* d : all)
        if (d->roots.count > 0) live.push_back(d);
    }
    if (!live.empty()) {
      VORN_SKIP("boot", "one rule for links: the watch before any root", "a database with roots is live in this run");
    } else {
      test::LogCapture log(spdlog::level::warn);
      runtime::filewatch_add(project.c_str());
      auto before_roots = [&](const char* link, const std::string& target) {
        return "vorn / io / filewatch / `" + project + "/" + link + "` links to `" + target +
               "`, outside the watched folder `" + project + "`: not followed, nothing there is watched\n";
      };
      EXPECT("before any root: the project's own folders are watched, neither link (" + watched_paths() + ")",
             watched_paths() == watched_tree);
      EXPECT("before any root: each link is named once, as outside the watched folder",
             log.count_line(before_roots("art", art_target)) == 1 && log.count_line(before_roots("near", near_target)) == 1 &&
                 log.count("` links to `") == 2);
      runtime::filewatch_remove(project.c_str());
    }

    const u32 saved_default = assets::db::get_default();
    const u32 db = assets::db::init();
    assets::db::define_root(db, project.c_str(), "", "");
    assets::db::define_root(db, mod.c_str(), "", "mod: ");
    {
      test::LogCapture log(spdlog::level::warn);
      assets::db::index_roots(db);
      std::string records;
      for (const assets::DBItem& item : assets::db::data(db)->items) records += std::string(item.asset) + "|";
      EXPECT("the index: the project's own records and the module's, each once (" + records + ")",
             records == "real|real/r.png|own.png|mod: ui|mod: ui/deep|mod: ui/button.png|");
      EXPECT("the index: no UUID twice", !log.has("duplicate uuid"));
      EXPECT("the index: each link named once, in its own whole line",
             log.count_line(into_root("assets / db")) == 1 && log.count_line(outside("assets / db")) == 1 &&
                 log.count("` links to `") == 2);
    }
    {
      test::LogCapture log(spdlog::level::warn);
      runtime::filewatch_add(project.c_str());
      EXPECT("the watch: the same folders, neither link (" + watched_paths() + ")", watched_paths() == watched_tree);
      EXPECT("the watch: each link named once, in the index's whole line",
             log.count_line(into_root("io / filewatch")) == 1 && log.count_line(outside("io / filewatch")) == 1 &&
                 log.count("` links to `") == 2);
    }
    {
      // A link into the other root made while the project is watched is judged alike.
      test::LogCapture log(spdlog::level::warn);
      const i32 watching = runtime::watch_count();
      symlink((mod + "/ui/deep").c_str(), (project + "/later").c_str());
      std::string deep;
      io::real_path((mod + "/ui/deep").c_str(), deep);
      const std::string later = "vorn / io / filewatch / `" + project + "/later` links to `" + deep +
                                "`, inside another asset root, `" + mod + "`: not followed, its files are that root's "
                                "assets, indexed and compiled there once, never again through the link\n";
      EXPECT("a new link into the other root is named in the same line, and not watched",
             pump_uv_until([&] { return log.count_line(later) == 1; }) && runtime::watch_count() == watching &&
                 !watched(project + "/later"));
    }
    runtime::filewatch_remove(project.c_str());
    pump_uv(0.02);
    runtime::filewatch_clear_changes();
    assets::db::destroy(db);
    assets::db::set_default(saved_default);
  });

  // A nest of 200-byte names passes the listing's limit 20 folders down. Before, the watch's
  // listing failed on it and nothing of the tree but its top folder was watched.
  test::register_test("boot", "file watch: what cannot be listed is left out, the rest watched", [] {
    if (!runtime::uv_loop()) return (void)VORN_SKIP("boot", "file watch: unlisted", "file watching is not running");
    test::TempDir x;
    const std::string tree = x.path + "/tree", name(200, 'n');
    mkdir(tree.c_str(), 0755);
    mkdir((tree + "/side").c_str(), 0755);
    EXPECT("the nest is made", test::make_nest(tree, 25, name.c_str()));
    std::string deepest = tree;
    while (deepest.size() + 1 + name.size() <= io::kPathMax) deepest += "/" + name;
    const std::string past = deepest + "/" + name;
    const i32 before = runtime::watch_count();
    test::LogCapture log(spdlog::level::warn);
    runtime::filewatch_add(tree.c_str());
    EXPECT("every folder down to the limit is watched, and the one beside",
           watched(tree + "/side") && watched(deepest) && runtime::watch_count() == before + 2 + (i32)((deepest.size() - tree.size()) / 201));
    EXPECT("the first folder past it is named once in the index's line",
           log.count_line("vorn / io / filewatch / `" + past + "` cannot be listed (its path is " +
                          std::to_string(past.size()) + " bytes, the most a listing holds is 4095): left out with "
                          "everything below it (nothing there is indexed, compiled or watched), the rest is listed\n") == 1 &&
               log.count("cannot be listed") == 1 && !log.has("vorn / io / list"));
    runtime::filewatch_remove(tree.c_str());
    EXPECT("every watch of the tree is gone", runtime::watch_count() == before);
  });

  test::register_test("boot", "clipboard round trip", [] {
    char* before = bind::clipboard_get();
    bind::clipboard_set("vorn clipboard \xc3\xa9 text");
    char* got = bind::clipboard_get();
    EXPECT("the text comes back", got && strcmp(got, "vorn clipboard \xc3\xa9 text") == 0);
    free(got);
    bind::clipboard_set(before ? before : "");
    free(before);
  });

  test::register_test("boot", "dialogs: argument vectors, one at a time, unavailable helper", [] {
    bind::DialogRequest r;
    r.kind = bind::kDialogOpenFile;
    r.allow_many = 1;
    r.location = "/tmp/a folder; rm -rf x";
    r.filters[0] = {"Images", "png;jpg"};
    r.filter_count = 1;
    vn::Array<char*> argv(vn::default_allocator());
    bind::dialog_argv(r, "zenity", argv);
    std::string joined;
    bool location_whole = false;
    for (char* a : argv) {
      if (!a) continue;
      joined += std::string(a) + "|";
      location_whole |= strcmp(a, r.location) == 0;
    }
    EXPECT("the location stays one argument", location_whole);
    EXPECT("zenity file selection with many", joined.find("--file-selection|") != std::string::npos &&
                                                                  joined.find("--multiple|") != std::string::npos);
    EXPECT("filters become globs", joined.find("--file-filter=Images | *.png *.jpg|") != std::string::npos);
    EXPECT("the vector ends with null", argv.count > 0 && argv[argv.count - 1] == nullptr);
    for (char* a : argv) free(a);

    // No helper on the path: the callback reports "unavailable" on the main thread.
    std::string saved_path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", "/nonexistent-vorn", 1);
    struct Seen {
      int calls = 0;
      std::string error;
    } seen;
    r.user = &seen;
    r.on_done = [](void* user, const vn::Array<const char*>* paths, const char* error) {
      Seen* s = (Seen*)user;
      s->calls++;
      s->error = error ? error : (paths ? "paths" : "cancel");
    };
    bool shown = bind::show_dialog(&r);
    setenv("PATH", saved_path.c_str(), 1);
    EXPECT("the request is taken", shown);
    EXPECT("the callback waits for the main thread", seen.calls == 0);
    tasks::process_messages();
    frame::process_tick_queue(core::alloc(), frame::Queue::tick);
    EXPECT("the callback reports unavailable once", seen.calls == 1 && seen.error == "unavailable");
    EXPECT("the dialog flag is clear again", !bind::state().dialog_open);

    bind::state().dialog_open = true;
    EXPECT("a second dialog is refused while one is open", !bind::show_dialog(&r));
    bind::state().dialog_open = false;
    r.kind = 9;
    EXPECT("an unknown kind is refused", !bind::show_dialog(&r) && !bind::state().dialog_open);
  });

  test::register_test("boot", "file streams and cursors", [] {
    test::TempDir tmp;
    std::string root = tmp.path;
    std::string path = root + "/nine.bin";
    SDL_RWops* f = nullptr;
    bind::file_open(&f, path.c_str(), "wb");
    EXPECT("open for writing", f != nullptr);
    EXPECT("write counts elements", bind::file_write(&f, "123456789", 3, 3) == 3);
    EXPECT("close", bind::file_close(&f) && f == nullptr);
    EXPECT("a closed stream does not close twice", !bind::file_close(&f));
    bind::file_open(&f, path.c_str(), "rb");
    char buf[64] = {};
    EXPECT("10 elements of 4 from 9 bytes is 2", bind::file_read(&f, buf, 4, 10) == 2);
    EXPECT("an unknown whence seeks from the start", bind::file_seek(&f, 3, 7) == 3);
    EXPECT("tell", bind::file_tell(&f) == 3);
    EXPECT("seek from the end", bind::file_seek(&f, -1, 2) == 8);
    bind::file_close(&f);
    SDL_RWops* missing = nullptr;
    bind::file_open(&missing, (root + "/none/at/all").c_str(), "rb");
    EXPECT("a missing file leaves the slot null", missing == nullptr && bind::file_tell(&missing) == 0);

    EXPECT("cursor indices outside the table are refused",
               !bind::set_mouse_system_cursor(13) && !bind::set_mouse_system_cursor(-1));
    EXPECT("a cursor without pixels is refused", !bind::set_mouse_cursor_pixels(nullptr, 4, 4, 0, 0));
  });

  test::register_test("boot", "system cursors reach SDL", [] {
    const char* driver = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetCurrentVideoDriver() : nullptr;
    if (!driver || strcmp(driver, "x11") != 0) {
      VORN_SKIP("boot", "system cursors reach SDL", "no X11 display (system cursors need one)");
      return;
    }
    EXPECT("the hand cursor is made", bind::set_mouse_system_cursor(2));
    SDL_Cursor* hand = SDL_GetCursor();
    bind::set_mouse_system_cursor(4);
    SDL_Cursor* beam = SDL_GetCursor();
    bind::set_mouse_system_cursor(2);
    EXPECT("each kind is made once: the hand again is the same cursor", hand && beam && hand != beam && SDL_GetCursor() == hand);
    // Through the runtime's requests, as scripts and the UI push them.
    runtime::set_mouse_system_cursor(4);
    EXPECT("a cursor set at once is installed", SDL_GetCursor() == beam && runtime::current_mouse_system_cursor() == 4);
    const i32 owner = 7771;
    runtime::push_mouse_system_cursor(2, owner, 1 << 20);
    EXPECT("a pushed cursor is the one SDL shows", SDL_GetCursor() == hand);
    runtime::pop_mouse_system_cursor(owner);
    EXPECT("popped, SDL shows another", SDL_GetCursor() != hand && runtime::current_mouse_system_cursor() != 2);
  });

  test::register_test("boot", "log level names", [] {
    auto saved = spdlog::get_level();
    struct Case {
      const char* name;
      spdlog::level::level_enum level;
    } cases[] = {{"trace", spdlog::level::trace}, {"warning", spdlog::level::warn}, {"warn", spdlog::level::warn},
                 {"err", spdlog::level::err},     {"critical", spdlog::level::critical}, {"loud", spdlog::level::off}};
    for (const Case& c : cases) {
      runtime::set_log_level(c.name);
      EXPECT("level from its name", spdlog::get_level() == c.level);
    }
    spdlog::set_level(saved);
  });

  test::register_test("boot", "process: exit code and full shutdown after a quit", [] {
    const char* args[] = {"--run-tests=boot-child*", nullptr};
    std::string out;
    int code = test::run_self(args, "VORN_BOOT_CHILD=1", out);
    EXPECT("the stored exit code is the process's", code == 3);
    EXPECT("shutdown ran to the end", out.find("vorn / boot / child / shutdown done") != std::string::npos);

    std::string tracked;
    const char* args2[] = {"--run-tests=boot-child*", nullptr};
    test::run_self(args2, "VORN_MEMORY_TRACK=1", tracked);
    const char* line = "vorn / memory / tracking from process start (env or file)\n";
    EXPECT("the tracking line comes first", tracked.rfind(line, 0) == 0);
    EXPECT("and only once", tracked.find(line, 1) == std::string::npos);
  });
}
VORN_TEST_REGISTRAR(register_boot);

// Registered only in the child process of the case above.
void register_boot_child() {
  if (!getenv("VORN_BOOT_CHILD")) return;
  test::register_test("boot", "child quit", [] {
    // A shutdown callback proves the section runs; the line after the leak report proves
    // the whole shutdown ran.
    atexit([] {
      fputs("vorn / boot / child / shutdown done\n", stdout);
      fflush(stdout);
    });
    runtime::quit(3);
  });
}
VORN_TEST_REGISTRAR(register_boot_child);

}  // namespace

}}  // namespace VORN_UNIT
