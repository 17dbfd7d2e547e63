#pragma once

// The fx register machine: runs the machine's current stage over a range of particle rows,
// one instruction at a time across all rows.

#include "core/runtime/world/vfx/vorn.world.vfx.h"

namespace vorn::world::vfx {

// Passes through loops in one run past which the run ends and the stage is disabled.
constexpr u32 kMaxLoopPasses = 1000000;

void interpret(ExecContext& context);
// The machine's random numbers: four hashed key lanes (tick, particle, stage seed, call site),
// each a multiple of 2^-24 in [0, 1). `random` is lane x, `random4` all four.
Lanes random_lanes(u32 x, u32 y, u32 z, u32 w);

}  // namespace vorn::world::vfx
