#pragma once

// Support shared by the world suites: a universe of the case's own and the frame steps.

#include "core/runtime/core/vorn.set.h"
#include "core/runtime/core/vorn.toggle.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.blocks.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/wire/vorn.wire.h"
#include "core/runtime/world/vorn.world.internal.h"

namespace vorn::world::test_support {

// A fresh universe for one case, on top of whatever the runtime runs; the runtime's own
// world module is set aside meanwhile and everything the scope started is ended again.
struct ScopedUniverse {
  bool own_strings = false, own_blocks = false, own_wire = false, own_ticks = false, own_sets = false, own_toggles = false;
  void* kept = nullptr;
  Universe* u = nullptr;

  ScopedUniverse() {
    if (!strings::initialized()) {
      strings::init();
      own_strings = true;
    }
    if (!blocks::initialized()) {
      blocks::init();
      own_blocks = true;
    }
    if (!wire::running()) {
      wire::init();
      own_wire = true;
    }
    if (!frame::ticks_initialized()) {
      frame::init_ticks();
      own_ticks = true;
    }
    if (!set::initialized()) {
      set::init();
      own_sets = true;
    }
    if (!toggle::initialized()) {
      toggle::init();
      own_toggles = true;
    }
    frame::flush_tick_queue();
    wire::dispatch();  // nothing of earlier suites reaches this case's listeners
    kept = set_aside_module();
    u = init();
  }
  ~ScopedUniverse() {
    if (universe() == u) shutdown(u);
    restore_module(kept);
    frame::flush_tick_queue();
    wire::dispatch();
    if (own_toggles) toggle::shutdown();
    if (own_sets) set::shutdown();
    if (own_ticks) frame::shutdown_ticks();
    if (own_wire) wire::shutdown();
    if (own_blocks) blocks::shutdown();
    if (own_strings) strings::shutdown();
  }
  ScopedUniverse(const ScopedUniverse&) = delete;
  ScopedUniverse& operator=(const ScopedUniverse&) = delete;
};

// Runs the queued block events and delivers the wire.
inline void deliver_queued() {
  frame::flush_tick_queue();
  wire::dispatch();
  frame::flush_tick_queue();
  wire::dispatch();
}

inline void settle_world(World w) {
  while (resolve(w)) {
  }
}

}  // namespace vorn::world::test_support
