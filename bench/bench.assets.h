#pragma once

// Starts the modules the asset benchmarks stand on (memory, the core and io allocators,
// strings, frame ticks, random, blocks, assets), each only when it is not running yet.

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.core.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/io/vorn.random.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/vorn.runtime.ticks.h"

namespace vorn::core {
extern vn::Allocator* g_core_alloc;
}
namespace vorn::io {
extern vn::Allocator* g_io_alloc;
}

namespace vorn::bench {

inline void start_asset_modules() {
  if (!vn::default_allocator()) vn::memory_init(1u << 24);
  if (!vorn::core::alloc()) vorn::core::g_core_alloc = vn::create_scoped("core", __FILE__, __LINE__);
  if (!vorn::io::alloc()) vorn::io::g_io_alloc = vn::create_scoped("io", __FILE__, __LINE__);
  if (!strings::initialized()) strings::init();
  if (!frame::ticks_initialized()) frame::init_ticks();
  if (!vorn::random::initialized()) vorn::random::init();
  if (!blocks::initialized()) blocks::init();
  if (!assets::initialized()) assets::init();
}

}  // namespace vorn::bench
