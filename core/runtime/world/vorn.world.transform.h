#pragma once

// Transform changes: the transform system records each change of an entity's world transform
// in its world's pending list; the world core applies the list in batches (world tick, or a
// sync on request) to the systems that cache world matrices and publishes each batch as rows
// of a per-frame change block, to the world's change listeners and on the change channel.
// Main thread only.

#include <functional>

#include <glm/glm.hpp>

#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/world/vorn.world.h"

namespace vorn::world::transform {

// Why a transform changed; any other value is published as "invalid".
enum : u8 { kChangeNormal = 1, kChangeOverride = 2, kChangeInit = 3, kChangeBlock = 4 };

struct TransformChange {
  Entity entity = 0;
  glm::mat4 matrix{1.0f};  // world matrix, column-major; translation in elements 12-14
  glm::vec4 rotation{0.0f, 0.0f, 0.0f, 1.0f};  // world rotation as the transform system stores it
  u8 tag = kChangeNormal;
};

constexpr const char* kChangeBlockName = "vorn: system/transform.change.block";
constexpr const char* kChangeChannel = "vorn: system/transform.modifier:change";
// The change block's entity field.
constexpr ID32 kChangedEntityField = 0x43616397u;

// Defines the change block's type unless the project's data already has (start-up).
void define_change_block();

// The text a change tag is published as: "normal", "override", "init", "block" or "invalid".
const char* tag_text(u8 tag);

// Appends to the world's pending list.
void record_change(World world, const TransformChange& change);
u32 pending_count(World world);
// Applies and empties the world's pending list.
void sync_world(World world);
// Applies the entity's current world transform at once (identity without a record), with tag
// normal; the pending list is left alone.
void sync(Entity e);
// Caches, then publication, for one list.
void apply(World world, const vn::Array<TransformChange>& changes);
// Hands one world matrix to the systems that cache it.
void do_sync(Entity e, const glm::mat4& matrix);
// Block rows, listeners (through the tick queue) and the wire message; nothing for an empty
// list or when the change block type is not defined.
void emit(World world, const vn::Array<TransformChange>& changes);

// A listener gets every published change block of the world; with an entity filter, only
// blocks holding a row of that entity. 0 for a world that is not valid.
using ChangeListenerFn = std::function<void(blocks::BlockStruct block)>;
u32 on_change(World world, Entity filter, ChangeListenerFn fn);
bool off_change(World world, u32 handle);

}  // namespace vorn::world::transform
