#pragma once

// What the UI's sources share and nothing else needs.

#include "core/runtime/world/vorn.world.ui.h"

namespace vorn::world::ui {

// The universe's registry, made on first use.
UIRegistry& make_registry();
bool finite(f32 v);
// Frees one control's record and data block and drops it from every map and list of the
// registry and of its context (no events, no tree bookkeeping beyond the context's lists).
void release_control(UIRegistry& r, UIData& ui, Control c);
// Recomputes the absolute bounds of a control and its subtree from their relative bounds.
void rescale_subtree(UIData& ui, Control c);
// Stops listening for block redefinitions.
void disconnect_defined(UIRegistry& r);

}  // namespace vorn::world::ui
