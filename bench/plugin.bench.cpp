// Plugin host: a call through a "world_transform" table slot, as a plugin makes it, beside a
// direct call of the same engine function (target: within 2 ns); and one tick broadcast over 64
// loaded copies of the test plugin beside 64 direct calls of the same tick functions (target:
// under 10 us).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/runtime/io/vorn.io.h"
#include "core/runtime/plugin/vorn.plugin.h"
#include "core/runtime/vorn.config.h"
#include "core/runtime/world/vorn.world.h"
#include "core/runtime/world/vorn.world.transform.plugin.h"
#include "core/runtime/world/vorn.world.transform.system.h"

#include "bench/bench.world.h"

namespace { namespace VORN_UNIT {

using namespace vorn;
namespace fs = std::filesystem;

struct OneTransform {
  world::Universe* u = nullptr;
  world::World w = 0;
  world::Entity e = 0;

  OneTransform() {
    bench::start_world_modules();
    u = bench::init_universe();
    world::transform::define_change_block();
    w = world::create(strings::add("bench.plugin"));
    e = world::entity::create(w);
    world::transform::make(e);
    world::transform::set_pos(e, glm::vec3(1.0f, 2.0f, 3.0f));
    world::transform::sync_world(w);
  }
  ~OneTransform() {
    world::destroy(w);
    world::before_end();
    bench::shutdown_universe(u);
  }
};

void BM_PluginTableSlotCall(benchmark::State& state) {
  OneTransform scene;
  // The table as a plugin has it: a pointer answered at run time.
  auto* table = (const vnWorldTransformTable*)plugin::api_table(plugin::kWorldTransformTableId, 0);
  benchmark::DoNotOptimize(table);
  u32 e = scene.e;
  for (auto _ : state) {
    benchmark::DoNotOptimize(e);
    benchmark::DoNotOptimize(table->get_pos_x(e));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PluginTableSlotCall);

void BM_PluginDirectCall(benchmark::State& state) {
  OneTransform scene;
  u32 e = scene.e;
  for (auto _ : state) {
    benchmark::DoNotOptimize(e);
    benchmark::DoNotOptimize(world::transform::get_pos_x(e));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PluginDirectCall);

constexpr u32 kPlugins = 64;

// 64 copies of the test plugin in a temporary project's bin/x64/, loaded and readied.
struct SixtyFourPlugins {
  std::string root;
  std::string saved_root;
  bool owned_config = false;
  std::vector<const plugin::PluginRecord*> records;

  SixtyFourPlugins() {
    bench::start_world_modules();
    char dir[] = "/tmp/vorn-bench-plugin-XXXXXX";
    root = mkdtemp(dir) ? dir : "";
    fs::create_directories(root + "/bin/x64");
    char* exe = io::process_path();
    std::string from = std::string(exe).substr(0, std::string(exe).rfind('/')) + "/bin/x64/libvorn_test_plugin.so";
    free(exe);
    owned_config = !config::initialized();
    if (owned_config) config::init();
    saved_root = config::project_root() ? config::project_root() : "";
    config::set_project_root(root.c_str());
    auto level = spdlog::get_level();
    spdlog::set_level(spdlog::level::warn);
    plugin::init();
    for (u32 i = 0; i < kPlugins; ++i) {
      std::string to = root + "/bin/x64/libbench" + std::to_string(i) + ".so";
      fs::copy_file(from, to);
      fs::permissions(to, fs::perms(0755));
      plugin::load(to.c_str(), 1000 + i, 1000 + i);
      if (const plugin::PluginRecord* r = plugin::find(1000 + i)) records.push_back(r);
    }
    plugin::ready();
    spdlog::set_level(level);
  }
  ~SixtyFourPlugins() {
    auto level = spdlog::get_level();
    spdlog::set_level(spdlog::level::warn);
    plugin::shutdown();
    spdlog::set_level(level);
    config::set_project_root(saved_root.c_str());
    if (owned_config) config::shutdown();
    fs::remove_all(root);
  }
};

void BM_PluginTick64(benchmark::State& state) {
  SixtyFourPlugins plugins;
  if (plugins.records.size() != kPlugins) {
    state.SkipWithError("the test plugin did not load 64 times");
    return;
  }
  for (auto _ : state) plugin::tick();
  state.SetItemsProcessed(state.iterations() * (int64_t)plugins.records.size());
}
BENCHMARK(BM_PluginTick64);

void BM_PluginTick64Direct(benchmark::State& state) {
  SixtyFourPlugins plugins;
  if (plugins.records.size() != kPlugins) {
    state.SkipWithError("the test plugin did not load 64 times");
    return;
  }
  std::vector<void (*)(vnPluginRecord*)> ticks;
  std::vector<vnPluginRecord*> args;
  for (const plugin::PluginRecord* r : plugins.records) {
    ticks.push_back(r->ops->tick);
    args.push_back(const_cast<plugin::PluginRecord*>(r));
  }
  for (auto _ : state)
    for (u32 i = 0; i < kPlugins; ++i) ticks[i](args[i]);
  state.SetItemsProcessed(state.iterations() * (int64_t)ticks.size());
}
BENCHMARK(BM_PluginTick64Direct);

}}  // namespace VORN_UNIT
