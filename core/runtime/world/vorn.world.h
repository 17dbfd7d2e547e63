#pragma once

// Worlds and their entities: the universe of every world, world creation, end-of-frame
// teardown, ids, tags, phases, clock and colour space; entity handles, names, folders,
// UUIDs, notes and asset ids. Main thread only.
//
// A World is a handle of the universe's world array and an Entity a handle of its entity
// pool (slot index in bits 0-20, generation in bits 21-31; 0 is never either). Operations
// handed a world that is not valid do nothing and answer 0, false or an empty result.

#include <functional>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/types.h"
#include "core/runtime/core/vorn.id.h"

namespace vn {
class Allocator;
}

namespace vorn::world {

using World = u32;
using Entity = u32;

struct Universe;
struct WorldData;

// Colour-space ids.
constexpr ID32 kColorLinear = core::id32("linear");
constexpr ID32 kColorSrgb = core::id32("srgb");
constexpr ID32 kColorInherit = core::id32("inherit");
// The project option an "inherit" world follows.
constexpr const char* kProjectColorSpaceKey = "vorn.project.color_space";

// The note that keeps a world's own system entities through clear(); it has no text.
constexpr ID32 kKeepNote = core::id32("vorn: world/keep.note");

// Freed entity slots are handed out again only while more than this many wait.
constexpr u32 kEntityReuseThreshold = 1024;

// --- the module ----------------------------------------------------------------------------

// Builds the universe (the runtime calls this once the game is ready) and returns it.
Universe* init();
// Tears every world down and frees the universe init returned.
void shutdown(Universe* universe);
// The live universe, null before init and after shutdown.
Universe* universe();
// The module allocator "world"; null when no universe exists.
vn::Allocator* get_allocator();

using ScriptedPreHook = std::function<bool(World, Entity)>;
using PreCreatedHook = std::function<void()>;
void set_scripted_pre_hook(ScriptedPreHook hook);
void set_pre_created_hook(PreCreatedHook hook);

// --- worlds --------------------------------------------------------------------------------

World create(ID32 id);
// Marks the world destroyed and requests the destruction of its entities; the teardown
// happens in before_end.
void destroy(World world);
// Live and not marked destroyed.
bool valid(World world);
// Requests the destruction of every entity without the keep note.
void clear(World world);

World from_id(ID32 id);
bool exists(ID32 id);
ID32 get_id(World world);
void set_id(World world, ID32 id);
World get_default();
void set_default(World world);
// Appends every valid world.
void list(vn::Array<World>& out);

void tag_add(World world, ID32 tag);
bool tag_remove(World world, ID32 tag);
bool tag_has(World world, ID32 tag);

// Appends the name of each phase: "early", "tick", "late".
void get_phases(World world, vn::Array<ID32>& out);
// The phase named `name`, appended after the others when the world has none: its name and its
// "on", "before" and "after" lists (opaque, the world's). All zero for a dead world or name 0.
struct PhaseLists {
  ID32 name;
  void* on;
  void* before;
  void* after;
};
PhaseLists create_phase(World world, ID32 name);

// Clock: elapsed world time, rate and the last tick's delta (seconds; set as given).
f64 get_time(World world);
void set_time(World world, f64 time);
f64 get_rate(World world);
void set_rate(World world, f64 rate);
f64 get_delta(World world);
// One clock step of a world tick: delta = dt x rate, then time += delta. Returns the delta.
f64 advance_clock(World world, f64 dt);

// Colour space: the requested id and the one in effect ("inherit" follows the project).
void set_color_space(World world, ID32 space);
ID32 get_color_space(World world);
ID32 get_color_space_resolved(World world);
// Wire channel of "vorn.world.color_space".
UUID color_space_channel();

// One pass over the world's pending creations and destroy requests; false when there was
// nothing to do. Callers repeat it until it answers false.
bool resolve(World world);
// End of frame: resolves every live world, then tears down the worlds marked destroyed.
void before_end();
// The work of before_end: each marked world is resolved with its mark lifted (its detach
// hooks see it valid), sends its destroy world event and is torn down; several marked worlds
// all go in one call.
void process_pending_destroys();

// --- entities ------------------------------------------------------------------------------

namespace entity {

Entity create(World world);
Entity create_named(World world, ID32 name);
Entity create_with_uuid(World world, ID32 name, const UUID& uuid);

// Live in the pool.
bool valid_handle(Entity e);
// Live, its world live, and no destroy request pending.
bool valid(Entity e);
World get_world(Entity e);
// Requests the destruction; the entity is torn down at the world's next resolve.
void destroy(Entity e);

ID32 get_name(Entity e);
// The name's text, "<invalid>" for an invalid entity.
const char* name_string(Entity e);
void set_name(Entity e, ID32 name);
// Newest entity of that name in the world, 0 when none.
Entity get_named(World world, ID32 name);
// Appends every entity of that name, newest first.
void get_named_all(World world, ID32 name, vn::Array<Entity>& out);

void set_folder(Entity e, ID32 folder);
ID32 get_folder(Entity e);

// A text that does not parse gives the zero UUID.
void set_uuid(Entity e, const char* text);
UUID get_uuid(Entity e);
u64 uuid_key(Entity e);

void note_add(Entity e, ID32 note);
bool note_remove(Entity e, ID32 note);
bool note_has(Entity e, ID32 note);
// Appends the entity's notes, newest first.
void notes(Entity e, vn::Array<ID32>& out);

// The world keeps its own copy of the text; null removes it.
void set_asset_id(Entity e, const char* text);
const char* get_asset_id(Entity e);
void set_context_asset_id(Entity e, const char* text);
const char* get_context_asset_id(Entity e);

}  // namespace entity

}  // namespace vorn::world
