#pragma once

// Starts the engine's task system for the benchmark program (once, stopped at exit), with
// frame hooks that run posted messages at once.

#include <cstdlib>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.core.h"
#include "core/runtime/core/vorn.tasks.h"

namespace vorn::core {
extern vn::Allocator* g_core_alloc;
}

namespace vorn::bench {

inline void run_now(tasks::TickCallback&& callback) { callback(); }
inline void run_now_section(ID32, u32, tasks::TickCallback&& callback) { callback(); }
inline const tasks::FrameHooks kRunNow = {run_now, run_now_section};

inline void ensure_tasks() {
  if (tasks::initialized()) return;
  if (!vn::default_allocator()) vn::memory_init(1u << 24);
  if (!vorn::core::alloc()) vorn::core::g_core_alloc = vn::create_scoped("core", __FILE__, __LINE__);
  tasks::init();
  tasks::set_frame_hooks(&kRunNow);
  atexit(tasks::shutdown);
}

}  // namespace vorn::bench
