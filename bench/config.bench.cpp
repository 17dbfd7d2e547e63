// vorn::config::get_number with 50 registered configs, beside the same read made straight
// on the block (field path resolved once) and a plain hash lookup of a precomputed value.
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/core/vn/hash.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.core.h"
#include "core/runtime/io/vorn.random.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/vorn.config.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/wire/vorn.wire.h"

namespace vorn::core {
extern vn::Allocator* g_core_alloc;
}

namespace { namespace VORN_UNIT {

using namespace vorn;

constexpr i32 kConfigs = 50;

struct Configs {
  std::vector<std::string> keys;
  blocks::BlockStruct last_block = 0;
  blocks::BlockInstance last_instance = 0;
  Configs() {
    if (!vn::default_allocator()) vn::memory_init(1u << 24);
    if (!vorn::core::alloc()) vorn::core::g_core_alloc = vn::create_scoped("core", __FILE__, __LINE__);
    if (!strings::initialized()) strings::init();
    frame::init_ticks();
    if (!vorn::random::initialized()) vorn::random::init();
    if (!blocks::initialized()) blocks::init();
    if (!wire::running()) wire::init();
    if (!config::initialized()) config::init();
    static const char kText[] =
        "block = { fields = [ { name = \"width\" type = \"number\" default = 960 } { name = \"height\" type = \"number\" "
        "default = 640 } { name = \"window\" type = \".Window\" } ] types = [ { name = \"Window\" fields = [ { name = "
        "\"opacity\" type = \"number\" default = 0.5 } ] } ] }";
    ID32 type = strings::add("bench: config.block");
    blocks::define(type, kText, strlen(kText));
    spdlog::level::level_enum level = spdlog::default_logger()->level();
    spdlog::default_logger()->set_level(spdlog::level::warn);
    for (i32 i = 0; i < kConfigs; ++i) {
      std::string name = "game.bench.config" + std::to_string(i);
      if (!config::has_config(name.c_str())) {
        blocks::BlockStruct b = blocks::create(type);
        config::register_config(name.c_str(), b, blocks::add(b));
      }
      keys.push_back(name + ".height");
    }
    spdlog::default_logger()->set_level(level);
    last_block = config::get_block(("game.bench.config" + std::to_string(kConfigs - 1)).c_str());
    last_instance = blocks::get_instance_at(last_block, 0);
  }
};

Configs& configs() {
  static Configs c;
  return c;
}

void BM_ConfigGetNumber(benchmark::State& state) {
  Configs& c = configs();
  const char* key = c.keys.back().c_str();
  f64 sum = 0;
  for (auto _ : state) sum += config::get_number(key, -1.0);
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConfigGetNumber);

void BM_ConfigGetNumberNested(benchmark::State& state) {
  configs();
  f64 sum = 0;
  for (auto _ : state) sum += config::get_number("game.bench.config49.window.opacity", -1.0);
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConfigGetNumberNested);

// Reference: the same field read with the path resolved once.
void BM_ConfigReferenceBlockRead(benchmark::State& state) {
  Configs& c = configs();
  i32 field = blocks::get_field_index(c.last_block, core::id32("height"));
  f64 sum = 0;
  for (auto _ : state) sum += blocks::field_value(c.last_block, c.last_instance, field).as.float64;
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConfigReferenceBlockRead);

// Reference: hashing the key text and a hash-map lookup of a stored number.
void BM_ConfigReferenceHashLookup(benchmark::State& state) {
  Configs& c = configs();
  vn::Hash<f64> table(vn::default_allocator());
  for (const std::string& k : c.keys) vn::hash::set(table, core::hash_64(k.c_str(), k.size()), 640.0);
  const char* key = c.keys.back().c_str();
  f64 sum = 0;
  for (auto _ : state) sum += vn::hash::get(table, core::hash_64(key, strlen(key)), -1.0);
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConfigReferenceHashLookup);

}}  // namespace VORN_UNIT
