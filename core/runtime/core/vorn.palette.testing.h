#pragma once

// Test support for palette users: the modules palettes need, started for a scope when the
// runtime has not started them, and ended again with it; colours compared to palette precision.

#include <cmath>

#include "core/runtime/core/vorn.color_atlas.h"
#include "core/runtime/core/vorn.palette.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/vorn.config.h"
#include "core/runtime/vorn.runtime.ticks.h"
#include "core/runtime/wire/vorn.wire.h"

namespace vorn::palette::testing {

// Every channel within half a thousandth (palette files hold three decimals).
inline bool same_color(const glm::vec4& a, const glm::vec4& b) {
  for (int i = 0; i < 4; ++i)
    if (std::fabs(a[i] - b[i]) >= 0.0005f) return false;
  return true;
}

// Starts the modules the case needs when the runtime has not, and ends them again.
struct Scope {
  bool own_strings = false, own_blocks = false, own_wire = false, own_config = false, own_atlas = false,
       own_palette = false;
  Scope() {
    if (!strings::initialized()) own_strings = (strings::init(), true);
    if (!blocks::initialized()) own_blocks = (blocks::init(), true);
    if (!wire::running()) own_wire = (wire::init(), true);
    if (!config::initialized()) own_config = (config::init(), true);
    if (!color_atlas::initialized()) own_atlas = (color_atlas::init(), true);
    if (!palette::initialized()) own_palette = (palette::init(), true);
  }
  ~Scope() {
    frame::flush_tick_queue();
    wire::dispatch();
    config::release_events();
    if (own_palette) palette::shutdown();
    if (own_atlas) color_atlas::shutdown();
    if (own_config) config::shutdown();
    if (own_wire) wire::shutdown();
    if (own_blocks) blocks::shutdown();
    if (own_strings) strings::shutdown();
  }
};

}  // namespace vorn::palette::testing
