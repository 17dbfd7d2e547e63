#pragma once

// Duplicating entities (with the whole instance when the entity is a context root) and whole
// worlds. Copies carry their source's name, folder, asset ids, notes and modifier rows; the
// copies' modifier hooks run as for any new row, with the copied values. Main thread only.

#include "core/runtime/world/vorn.world.h"

namespace vorn::world {

namespace entity {
// A copy of `e` in `into` (0: e's own world); 0 when e has no live world. In its own world
// the copy joins the context that holds e. A context root is copied with its whole instance:
// a new context of the same asset with a fresh instance UUID, whose link fields that pointed
// into the source instance point at the copies. Callers pass depth 0.
Entity duplicate(Entity e, World into = 0, i32 depth = 0);
}  // namespace entity

// Builds the context of `new_root`, the copy of `source_root`, duplicating its members; called
// by entity::duplicate. False when the source holds no context or is broken.
bool instance_duplicate(Entity source_root, Entity new_root, i32 depth);

// A new world with the old one's id and tags, a copy of every entity (with its context
// membership and instances) and of every modifier row; 0 for a world that is not live.
World duplicate(World world);

}  // namespace vorn::world
