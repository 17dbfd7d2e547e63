#pragma once

// Starts the modules the world benchmarks stand on (memory, the core allocator, strings,
// frame ticks, random, blocks, sets, toggles, the wire), each only when it is not running yet; a
// scope that keeps the log to errors; and entities made with one modifier each.

#include <vector>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.core.h"
#include "core/runtime/core/vorn.set.h"
#include "core/runtime/core/vorn.toggle.h"
#include "core/runtime/io/vorn.random.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/vorn.runtime.ticks.h"
#include "core/runtime/wire/vorn.wire.h"
#include "core/runtime/world/vorn.world.internal.h"

namespace vorn::core {
extern vn::Allocator* g_core_alloc;
}

namespace vorn::bench {

// A universe of a benchmark's own. A scene that other benchmarks keep for the whole run may hold
// the world module's one universe: it is set aside until the own universe shuts down.
inline std::vector<void*>& set_aside_modules() {
  static std::vector<void*> kept;
  return kept;
}
inline world::Universe* init_universe() {
  set_aside_modules().push_back(world::universe() ? world::set_aside_module() : nullptr);
  return world::init();
}
inline void shutdown_universe(world::Universe* u) {
  if (u && world::universe() == u) world::shutdown(u);
  std::vector<void*>& kept = set_aside_modules();
  if (kept.empty()) return;
  void* module = kept.back();
  kept.pop_back();
  world::restore_module(module);
}

inline void start_world_modules() {
  if (!vn::default_allocator()) vn::memory_init(1u << 24);
  if (!vorn::core::alloc()) vorn::core::g_core_alloc = vn::create_scoped("core", __FILE__, __LINE__);
  if (!strings::initialized()) strings::init();
  if (!frame::ticks_initialized()) frame::init_ticks();
  if (!vorn::random::initialized()) vorn::random::init();
  if (!blocks::initialized()) blocks::init();
  if (!set::initialized()) set::init();
  if (!toggle::initialized()) toggle::init();
  if (!wire::running()) wire::init();
}

// Only errors are logged while it lives.
struct QuietLog {
  spdlog::level::level_enum kept = spdlog::get_level();
  QuietLog() { spdlog::set_level(spdlog::level::err); }
  ~QuietLog() { spdlog::set_level(kept); }
};

// `count` new entities of `w`, each with the modifier `type`, created and resolved; the type's
// data block of the world.
inline blocks::BlockStruct add_modifier_entities(world::World w, ID32 type, u32 count, std::vector<world::Entity>& out) {
  for (u32 i = 0; i < count; ++i) {
    out.push_back(world::entity::create(w));
    world::modifier_create(type, out.back());
  }
  frame::flush_tick_queue();
  while (world::resolve(w)) {
  }
  return world::modifier::get_blocks(w, type).data;
}

}  // namespace vorn::bench
