#include "core/runtime/vorn.runtime.game.h"

#include <spdlog/spdlog.h>

#include "core/runtime/assets/mesh_content/vorn.mesh_content.h"
#include "core/runtime/assets/vorn.assets.build.h"
#include "core/runtime/assets/vorn.assets.debugvis.h"
#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/audio/vorn.audio.h"
#include "core/runtime/audio/vorn.audio.debugvis.h"
#include "core/runtime/core/vn/assert.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/imgui/vorn.debugvis.h"
#include "core/runtime/imgui/vorn.memory.debugvis.h"
#include "core/runtime/imgui/vorn.plots.debugvis.h"
#include "core/runtime/input/vorn.input.debugvis.h"
#include "core/runtime/plugin/vorn.plugin.h"
#include "core/runtime/render/vorn.render.backend.h"
#include "core/runtime/render/vorn.render.debugvis.h"
#include "core/runtime/render/vorn.draw.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/render/vorn.render.tick.h"
#include "core/runtime/script/vorn.script.gc.debugvis.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/vorn.config.h"
#include "core/runtime/profiler/vorn.profiler.h"
#include "core/runtime/profiler/vorn.profiler.panel.h"
#include "core/runtime/vorn.runtime.debugvis.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/wire/vorn.wire.debugvis.h"
#include "core/runtime/wire/vorn.wire.h"
#include "core/runtime/world/mesh/vorn.world.mesh.debugvis.h"
#include "core/runtime/world/ui/vorn.world.ui.debugvis.h"
#include "core/runtime/world/vorn.camera.h"
#include "core/runtime/world/vorn.light.h"
#include "core/runtime/world/vorn.world.h"
#include "core/runtime/world/vorn.world.transform.h"

namespace vorn::runtime::game {

namespace {
struct GameState {
  bool initialised = false;
  bool ready = false;
  bool booting = true;
  bool entered = false;
  bool skip_renderer = false;
  u32 ticks[4] = {};
  world::Universe* universe = nullptr;
};
GameState g;

void send_tagged(const char* key) {
  if (!wire::running()) return;
  ID32 tag = core::hash_32(key, (u32)strlen(key));
  wire::send(wire::make_id(key), 0, 0, 0, tag);
  wire::dispatch_tagged(tag);
}
}  // namespace

bind::WindowDesc window_desc_from_settings() {
  bind::WindowDesc d;
  if (!settings::initialized()) return d;
  // A count of bits or samples past a signed byte (or below 0) and a window side of 0 or less
  // are values a window cannot take: the default stands in.
  auto bits = [](ID32 key, i32 def) { i32 v = settings::get_int32(key, def); return v >= 0 && v <= 127 ? v : def; };
  auto side = [](ID32 key, i32 def) { i32 v = settings::get_int32(key, def); return v > 0 ? v : def; };
  d.display = settings::get_int32(kDisplaySetting, d.display);
  d.x = settings::get_int32(kXSetting, d.x);
  d.y = settings::get_int32(kYSetting, d.y);
  d.width = side(kWidthSetting, d.width);
  d.height = side(kHeightSetting, d.height);
  d.antialiasing = bits(kAntialiasingSetting, d.antialiasing);
  d.stencil_bits = bits(kStencilSetting, d.stencil_bits);
  d.depth_bits = bits(kDepthSetting, d.depth_bits);
  d.resizable = settings::get_bool(kResizableSetting, d.resizable);
  d.borderless = settings::get_bool(kBorderlessSetting, d.borderless);
  d.fullscreen = settings::get_bool(kFullscreenSetting, d.fullscreen);
  d.high_pixel_density = settings::get_bool(kHighPixelDensitySetting, d.high_pixel_density);
  d.red_bits = bits(kRedSetting, d.red_bits);
  d.blue_bits = bits(kBlueSetting, d.blue_bits);
  d.green_bits = bits(kGreenSetting, d.green_bits);
  d.alpha_bits = bits(kAlphaSetting, d.alpha_bits);
  d.srgb = settings::get_bool(kSrgbSetting, d.srgb);
  return d;
}

void init() {
  spdlog::debug("vorn / runtime / game / init\n");
  double start = now();
  bind::init();
  // Quit (a script's shutdown, a script error) stops the main loop after the current step.
  set_quit_request(bind::request_quit);
  plugin::init();
  send_tagged("vorn.engine.init");
  g.initialised = true;
  log_boot_step("engine init", start);
}

void skip_renderer() { g.skip_renderer = true; }

void init_render() {
  bind::WindowDesc desc = window_desc_from_settings();
  render::backend::Device* device = bind::create_device(desc);
  // The renderer on the device (its fallback images and default path come at entry).
  if (device && !g.skip_renderer && !render::current()) render::set_current(render::init(device));
  if (render::current() && !g.skip_renderer) draw::init();
  spdlog::info("vorn / render / init ok\n");
}

void ready() {
  g.ready = true;
  spdlog::debug("vorn / runtime / game / ready\n");
  spdlog::debug("vorn / runtime / game / init renderer\n");
  double start = now();
  init_render();
  audio::init();
  g.universe = world::init();
  world::camera::set_window_hooks({bind::window_size, bind::set_mouse_capture});
  world::transform::define_change_block();
  world::camera::define_block();
  world::light::define_block();
  log_boot_step("engine ready", start);
  // A development run builds and loads its assets here, before the game's ready step.
  double build_start = now();
  assets::startup_build();
  log_boot_step("asset build", build_start);
}

void entry() {
  g.entered = true;
  double start = now();
  if (render::Renderer* r = render::current(); r && !g.skip_renderer) render::ready(r);
  if (assets::initialized()) assets::enable_change_listeners();
  log_boot_step("engine entry", start);
}

void tick_sim(double dt) {
  (void)dt;
  profiler::push("tick sim");
  if (g.initialised) plugin::tick();
  profiler::pop();
}

void tick_visual(double dt) {
  (void)dt;
  profiler::push("vorn::runtime::game::tick_visual");
  if (render::current()) render::tick();
  profiler::pop();
}

void run() {
  VORN_ASSERT(g.ready && "is_ready");
  spdlog::debug("vorn / runtime / game / run\n");
  plugin::ready();
  send_tagged("vorn.engine.ready");
  // The debug console, then the panel host (which starts its own panels), then the memory panels,
  // the profiler's, the audio, plots and assets panels, the wire's and input's, the render
  // window, and the script collector's last.
  runtime::debugvis::init();
  vorn::debugvis::init();
  vorn::memory::debugvis::init();
  profiler::debugvis::init();
  audio::debugvis::init();
  plot::debugvis::init();
  assets::debugvis::init();
  vorn::wire::debugvis::init();
  vorn::input::debugvis::init();
  vorn::world::ui::debugvis::init();
  render::debugvis::init();
  vorn::script::debugvis::init();
  world::mesh::debugvis_init();
  vorn::test::register_all();
  if (run_tests_requested()) {
    i32 ran = vorn::test::run(run_tests_filter());
    int failed = vorn::test::last_failed();
    // POSIX keeps only the low 8 bits of an exit code: cap it so failures never read as success.
    // A filter that matches no case is a failed run too.
    quit(ran == 0 ? 1 : failed > 125 ? 125 : failed);
    return;
  }
  bind::main_loop();
}

void destroy() {
  if (!g.initialised) return;
  // The host stops its panels; the console goes last of the debug tools.
  vorn::debugvis::shutdown();
  assets::debugvis::shutdown();
  plot::debugvis::shutdown();
  vorn::memory::debugvis::shutdown();
  profiler::debugvis::shutdown();
  vorn::wire::debugvis::shutdown();
  vorn::input::debugvis::shutdown();
  vorn::world::ui::debugvis::shutdown();
  render::debugvis::shutdown();
  vorn::script::debugvis::shutdown();
  world::mesh::debugvis_reset();
  runtime::debugvis::shutdown();
  vorn::test::clear();
  // Plugins shut down while the worlds and the renderer still live.
  plugin::shutdown();
  if (g.universe) {
    // Worlds the script destroyed last are torn down the usual way first.
    world::before_end();
    world::shutdown(g.universe);
    g.universe = nullptr;
  }
  // Mesh content previews hold render vertices: released before the renderer goes.
  assets::mesh_content::shutdown();
  audio::debugvis::shutdown();
  audio::shutdown();
  set_quit_request(nullptr);
  // The renderer goes before its device.
  if (render::Renderer* r = render::current(); r && !g.skip_renderer) {
    draw::shutdown();
    render::shutdown(r);
    render::set_current(nullptr);
  }
  bind::shutdown();
  spdlog::debug("vorn / runtime / game / destroy\n");
  for (u32& t : g.ticks) t = 0;
  g.initialised = false;
  g.ready = false;
  g.entered = false;
  g.skip_renderer = false;
}

bool initialised() { return g.initialised; }
bool is_ready() { return g.ready; }
bool entered() { return g.entered; }
bool booting() { return g.booting; }

void clear_booting() { g.booting = false; }
void set_tick(int i, u32 handle) { g.ticks[i] = handle; }

}  // namespace vorn::runtime::game

namespace vorn::runtime {

namespace game {
void clear_booting();
void set_tick(int i, u32 handle);
}  // namespace game

void tick_ready() {
  game::clear_booting();
  spdlog::info("vorn / runtime / boot / took {:.3f}s to ready\n", time_since_boot());
  emit_id(core::id32("engine.ready"));
  game::set_tick(0, frame::tick_on(frame::kSectionSim, [](double dt) {
    if (!game::initialised()) return;
    profiler::push("sim");
    script::tick(dt);
    game::tick_sim(dt);
    profiler::pop();
  }));
  game::set_tick(1, frame::tick_after(frame::kSectionSim, [](double) {
    if (!game::initialised()) return;
    profiler::push("wire.dispatch");
    bool assets_on = assets::initialized();
    if (assets_on) assets::send_change();
    filewatch_send_changes();
    render::set_bvh_internal::send_changes();
    if (wire::running()) wire::dispatch();
    render::set_bvh_internal::clear_changes();
    if (config::initialized()) config::release_events();
    if (assets_on) assets::clear_change();
    filewatch_clear_changes();
    // Redefined block types move the asset blocks onto their new layout before the reloads go.
    if (blocks::initialized() && wire::running()) {
      blocks::send_defined_rows();
      wire::dispatch_tagged(core::id32("vorn.blocks.defined"));
      blocks::reset_defined_block();
    }
    if (assets_on && wire::running()) {
      assets::send_reloaded();
      wire::dispatch_tagged(core::id32("vorn.assets.reloaded"));
      assets::clear_reloaded();
    }
    profiler::pop();
  }));
  game::set_tick(2, frame::tick_after(frame::kSectionVisual, [](double dt) {
    if (!game::initialised()) return;
    profiler::push("runtime.after.visual");
    game::tick_visual(dt);
    profiler::pop();
  }));
  game::set_tick(3, frame::tick_after(frame::kSectionEnd, [](double) {
    if (!game::initialised()) return;
    profiler::push("runtime.after.end");
    frame::tick_frame_events();
    filewatch_idle_step();
    profiler::pop();
  }));
}

}  // namespace vorn::runtime
