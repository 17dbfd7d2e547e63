#pragma once

// A started project on the null device for the benchmarks that need the engine's own assets
// (the built-in shader library, vertex formats, material bases, the logo image): the modules a
// development run starts for them, a renderer on the null device, the universe with the blocks
// the game's ready step defines, a default asset database on a temporary project folder with
// the engine module beside the executable as the "vorn: " root, the start-up build and the
// renderer's entry step, as a development run does before the game's ready step. Given a device,
// the renderer runs on it instead. The project folder lives for the process, so later fixtures
// find the build's outputs and only load them.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/bench.render.h"
#include "bench/bench.world.h"
#include "core/runtime/assets/vorn.assets.build.h"
#include "core/runtime/assets/vorn.assets.db.h"
#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/core/vorn.color_atlas.h"
#include "core/runtime/core/vorn.palette.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/script/vorn.script.io.h"
#include "core/runtime/shapes/vorn.curve.h"
#include "core/runtime/vorn.runtime.usage.h"
#include "core/runtime/world/vorn.camera.h"
#include "core/runtime/world/vorn.light.h"
#include "core/runtime/world/vorn.world.transform.h"

namespace vorn::io {
extern vn::Allocator* g_io_alloc;
}

namespace vorn::bench {

// The engine module beside the executable, as the runtime finds it.
inline std::string engine_module_folder() {
  const char* app = io::app_directory();
  return std::string(app ? app : "") + "modules/vorn/" + runtime::script_runtime_version();
}

// The temporary project folder of this process (made once, removed at exit).
inline const std::string& project_folder() {
  static const std::string folder = [] {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/vorn-bench-project-XXXXXX";
    std::string made = mkdtemp(pattern.data()) ? pattern : std::string();
    if (!made.empty()) {
      static const std::string removed = made;
      atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(removed, ec);
      });
    }
    return made;
  }();
  return folder;
}

struct StartedProject {
  QuietLog quiet;
  bool started_assets = false;
  NullDeviceRenderer* renderer = nullptr;  // null when a device was given
  render::Renderer* r = nullptr;
  world::Universe* universe = nullptr;
  u32 db = 0;
  bool ok = false;

  explicit StartedProject(render::backend::Device* device = nullptr) {
    start_world_modules();
    if (!io::alloc()) io::g_io_alloc = vn::create_scoped("io", __FILE__, __LINE__);
    if (!settings::initialized()) settings::init();
    // Before the renderer: its start registers the render asset loaders with the registry.
    started_assets = !assets::initialized();
    if (started_assets) assets::init();
    if (!color_atlas::initialized()) color_atlas::init();
    if (!curve::initialized()) curve::init();
    if (!palette::initialized()) palette::init();
    if (device) {
      r = render::init(device);
      render::set_current(r);
    } else {
      renderer = new NullDeviceRenderer();
      r = renderer->r;
    }
    universe = init_universe();
    world::transform::define_change_block();
    world::camera::define_block();
    world::light::define_block();
    if (project_folder().empty()) return;
    db = script::io::init_default_asset_db(project_folder().c_str());
    assets::db::define_root(db, engine_module_folder().c_str(), "assets", "vorn: ");
    assets::startup_build();
    render::ready(r);
    ok = assets::startup_report().ok;
  }
  ~StartedProject() {
    world::before_end();
    shutdown_universe(universe);
    // Loaded assets hold the renderer's handles: the registry goes first, then the renderer.
    if (db) {
      assets::db::set_default(0);
      assets::db::destroy(db);
    }
    if (started_assets) assets::shutdown();
    if (renderer) {
      delete renderer;
    } else {
      render::shutdown(r);
      render::set_current(nullptr);
    }
  }
  StartedProject(const StartedProject&) = delete;
  StartedProject& operator=(const StartedProject&) = delete;
};

}  // namespace vorn::bench
