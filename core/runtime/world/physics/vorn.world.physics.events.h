#pragma once

// What 2D and 3D physics share to hand out events and query results: the contact, cast-ray
// and query-result block types, listener records in their tables with the delivery rule
// (world listeners get the event block, entity listeners one scratch block with their own
// rows), the trace channel of a query and the rows of the query blocks. Main thread only.

#include <functional>
#include <vector>

#include <glm/vec3.hpp>

#include "core/runtime/core/vorn.id.h"
#include "core/runtime/core/vn/parray.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/world/vorn.world.h"

namespace vorn::world {

struct WorldData;

namespace physics {

// The contact rows of a step, the rows of the ray casts and of the box, circle and sphere
// queries (2D and 3D).
constexpr const char* kContactBlockName = "vorn: system/physics/contact.block";
constexpr const char* kCastRayBlockName = "vorn: system/physics/cast_ray.block";
constexpr const char* kQueryBlockName = "vorn: system/physics/query.block";
constexpr ID32 kContactBlockType = core::id32(kContactBlockName);

// Defines the three block types where no asset defined them first.
void define_event_blocks();
// The engine's own contact and query block definitions (a case that defines others puts these
// back).
const char* contact_block_text();
const char* query_block_text();

}  // namespace physics

// One listener on a body (entity set) or on the whole world (entity 0); the callback gets the
// block holding the delivered rows.
struct PhysicsListener {
  u32 handle;
  Entity entity;
  std::function<void(u32)> callback;
};
using ListenerTable = parray<PhysicsListener*>;

// Listener tables: add (0 and the callback dropped without a table), remove (false for a
// stale handle), free every record with its callable and the table.
u32 physics_listen(WorldData& world, ListenerTable* table, Entity e, std::function<void(u32)> callback, const char* site = "physics listener");
bool physics_unlisten(WorldData& world, ListenerTable* table, u32 listener);
void physics_free_listeners(WorldData& world, ListenerTable*& table);
// Removes every listener of the table that filters on e (vorn.world.physics.listeners.cpp).
void physics_unlisten_entity(WorldData& world, ListenerTable* table, Entity e);
// Entity teardown: e's listeners leave every physics pool of its world.
void physics_forget_entity(WorldData& world, Entity e);
// Hands an event block to a table's listeners: world listeners get it whole, each entity
// listener the scratch block (made on first use, kept from one delivery to the next) with its
// own rows (rows_of fills them); a listener may listen or unlisten meanwhile. With `own_first`
// (contact rows) a row naming the listener's entity as `other_body` is turned round for it (see
// physics_own_side). Nothing happens for an empty table or an invalid block.
void physics_deliver(ListenerTable* table, blocks::BlockStruct events, blocks::BlockStruct& scratch,
                     const std::function<void(Entity, std::vector<blocks::BlockInstance>&)>& rows_of, bool own_first = false);
// Turns a contact row round so that `e` is its `body`: the bodies, colliders and point arrays
// trade places and the normal flips. Nothing for a row whose `body` is already e or whose
// `other_body` is not.
void physics_own_side(blocks::BlockStruct b, blocks::BlockInstance row, Entity e);

// An entity as a number of a row: its tagged handle.
f64 physics_tagged(u32 e);
// A per-frame scratch block of a type; 0 before strings exist.
blocks::BlockStruct physics_frame_block(const char* type);
// The slot of a query's channel: 255 (no filter) for 0 and, after the warn line naming `who`
// ("physics2D", "physics"), for a channel the registry does not know.
u8 physics_trace_slot(const char* who, ID32 channel);

// The fields of a contact block's rows; -1 for those its type lacks.
struct ContactRowFields {
  i32 kind, response, body, collider, other_body, other_collider, normal, overlap, contacts, other_contacts;
  // All -1 for an invalid block.
  explicit ContactRowFields(blocks::BlockStruct b);
};

// Rows of the cast-ray and query-result blocks; fields the type lacks are left out.
struct RayRowFields {
  i32 body, collider, pos, normal, distance;
  explicit RayRowFields(blocks::BlockStruct b);
};
void physics_add_ray_row(blocks::BlockStruct b, const RayRowFields& f, u32 body, u32 collider, glm::dvec3 pos, glm::vec3 normal,
                         f64 distance);
struct QueryRowFields {
  i32 body, collider, min, max;
  explicit QueryRowFields(blocks::BlockStruct b);
};
void physics_add_query_row(blocks::BlockStruct b, const QueryRowFields& f, u32 body, u32 collider, glm::vec3 min, glm::vec3 max);

}  // namespace vorn::world
