#pragma once

// Script bindings of the world modules ("vorn: world/..." and "vorn: system/..."): one table
// of rows per part of the world, looked up by module, class and signature. Installed as the
// script host's world binder.

#include <memory>
#include <string>
#include <vector>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/types.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/lib/wren/wren.h"
#include "core/runtime/script/vorn.script.h"

namespace vorn::world::bind {

using World = u32;
using Entity = u32;

struct Binding {
  const char* module;  // null: the class in every module routed to this binder
  const char* class_name;  // null: every class of the module
  const char* signature;
  WrenForeignMethodFn fn;
};

// Adds a table (it must outlive every VM that binds from it); a table is added once.
void add_bindings(const Binding* table, u32 count);
// The signatures of the rows of one class of one module, in table order (rows that serve the
// class in every module are left out).
std::vector<std::string> bound_signatures(const char* module, const char* class_name);
// The world binder: the first row that matches, else null.
WrenForeignMethodFn find(WrenVM* vm, const char* module, const char* class_name, bool is_static, const char* signature);
// Releases the script functions that worlds still hold for the VM (scheduled work); call it
// before freeing a VM other than the host's.
void release_functions(WrenVM* vm);

// A script function a world holds: the script host's holder. Its handles go when the holder
// goes (the item's removal or the world's teardown), unless its VM went first.
using ScriptFn = script::ScriptFunction;
// Holds the function in the slot with a call handle of the signature; release_functions
// reaches it.
inline std::shared_ptr<ScriptFn> hold(WrenVM* vm, int slot, const char* signature = "call()") {
  return script::make_script_function(vm, slot, signature);
}

// --- handles given to scripts for listeners and scheduled work ---------------------------

enum class ListenerKind : u8 {
  schedule,
  event,
  entity_event,
  register_system,
  // the physics listener pools, one kind per listening class
  body3D,
  character3D,
  physics3D,
  joint3D,
  vehicle3D,
  body2D,
  joint2D,
  physics2D,
};

// The record behind a listener or schedule handle a script holds: a callback record of the
// host's store naming the world's own handle. The function object the world keeps owns it,
// so it goes with the listener, the item or the world, and a stale handle never reaches a
// later world's listener.
struct ListenerRecord {
  World world;
  ListenerKind kind;
  Entity entity = 0;  // the entity an entity listener filters on
  u32 callback = 0;
  ListenerRecord(World w, ListenerKind k, Entity e = 0) : world(w), kind(k), entity(e) {}
  ~ListenerRecord();
  ListenerRecord(const ListenerRecord&) = delete;
  ListenerRecord& operator=(const ListenerRecord&) = delete;
  // Records the world's handle; the script's handle, 0 when the world gave none.
  u32 issue(u32 core_handle);
};
// The world's handle behind a script's handle of this world and kind; 0 when none.
u32 listener_for(World world, ListenerKind kind, double handle);
// The same for a listener of one entity: a handle made for another entity gives 0.
u32 listener_for(World world, ListenerKind kind, Entity entity, double handle);

// The two world hooks into the script class World, registered once by the first lookup of a
// World method: after an instancing ("handle_pre_modifiers(_,_)") and after modifiers were
// created ("handle_pre_modifiers_created()"). Both call nothing while a foreign method runs.
bool scripted_pre(World world, Entity root);
bool scripted_pre_created();
// True once the first World lookup registered them.
bool world_hooks_bound();
// The host's destroy step: ends every world (their listeners and items release their script
// functions), releases what the bindings still hold for the VM, and the hooks' handles.
void end_script_worlds(WrenVM* vm);

// --- handle readers of every world binding ------------------------------------------------
// Handles cross as numbers holding (tag << 32) | handle. A slot that holds null, or 0, reads
// as handle 0 without an error; any other kind of value (a string, bool, list, map, range,
// function or object), a number naming no handle (negative, NaN, infinite, under 1) or a
// number of another tag raises the reader's message ("invalid world", "invalid entity"), and
// the binding then returns at once.

// The number in the slot as a 64-bit value, truncated; 0 for a non-number, a negative or NaN.
u64 slot_tagged(WrenVM* vm, int slot);
// A handle of the tag; false after raising `message` for a value that is neither null nor a
// number, a number naming no handle, or a number of another tag.
bool slot_handle(WrenVM* vm, int slot, core::Tag tag, const char* message, u32* out);
bool slot_world(WrenVM* vm, int slot, World* out);
bool slot_entity(WrenVM* vm, int slot, Entity* out);
// Never an error: anything but an entity-tagged number (a control-tagged one) gives 0.
Entity slot_entity_quiet(WrenVM* vm, int slot);
u32 slot_control_quiet(WrenVM* vm, int slot);
// The checked control read: a live control of a live context, else false after raising
// "invalid control passed in (expected control handle)" (no number), "... got an empty
// handle)" (0), "invalid control (expected a control handle)" (another tag), "... (it has been
// destroyed?)" or "... (no ui found for this control?!)".
bool slot_control(WrenVM* vm, int slot, u32* out);
// The entity argument check: the entity of the slot must be live in the universe's pool
// ("invalid or destroyed entity `%u` for arg `%s`!" with `name`) and belong to a world
// ("world `%u` is an invalid world?!"). `world` (when given) receives its world.
bool check_entity_arg(WrenVM* vm, int slot, const char* name, Entity* out, World* world = nullptr);
// The items of the Floats in the slot when it holds at least 16 (a matrix, column-major);
// otherwise null after raising an error.
vn::Array<float>* slot_matrix(WrenVM* vm, int slot);
// A text argument interned into an id; false after the VM's type error for a non-string.
bool read_name(WrenVM* vm, int slot, const char* role, ID32* out);
// Raises a printf-style message (cut to 4,096 bytes).
void fail(WrenVM* vm, const char* format, ...);
// The text of an id for a script, "<unknown>" when it has none.
const char* id_text(ID32 id);

// --- results ---------------------------------------------------------------------------------

// The handle tagged into the slot (0 stays 0).
void write_tagged(WrenVM* vm, int slot, u32 handle, core::Tag tag);
// The same, with null for a 0 handle (the rows that answer "or null").
void write_tagged_or_null(WrenVM* vm, int slot, u32 handle, core::Tag tag);
// Slot 0 becomes a new list of the handles, each tagged.
void write_handle_list(WrenVM* vm, const u32* items, u64 count, core::Tag tag);
inline void write_entity_list(WrenVM* vm, const Entity* items, u64 count) { write_handle_list(vm, items, count, core::Tag::entity); }
// Slot 0 becomes a new set of the items (item kind `kind`), tagged set.
void write_set(WrenVM* vm, const u32* items, u64 count, core::Tag kind);
// x, y and z written over items 0 to 2 of the list in the slot (appended where it is
// shorter, later items kept); false after raising an error when the slot holds no list.
bool fill_float3_list(WrenVM* vm, int slot, float x, float y, float z);

}  // namespace vorn::world::bind
