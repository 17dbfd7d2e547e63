#pragma once

// The VFX system: the modifier "vorn: system/vfx/vfx.modifier" and its hooks, the process-wide
// machine pool, the per-world records, building a machine from its modifier row (emitters,
// renderers, modules and their inputs), the fixed-step advance, and the operations that
// scripts and plugins call on an entity's effect. Main thread only.

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/core/vn/hash.h"
#include "core/runtime/core/vn/parray.h"
#include "core/runtime/world/vorn.world.modifier.h"
#include "core/runtime/world/vfx/vorn.world.vfx.h"

namespace vorn::world {
struct WorldData;
}

namespace vorn::world::vfx {

constexpr const char* kModifierName = "vorn: system/vfx/vfx.modifier";
constexpr ID32 kModifier = core::id32("vorn: system/vfx/vfx.modifier");
// The configuration record of the "vorn.vfx.*" keys.
constexpr const char* kConfigName = "vorn.vfx";
constexpr const char* kConfigType = "vorn: config/vfx.config";
// Source id of a module's inputs type: {module asset id, "Inputs"}.
constexpr ID32 kInputsType = core::id32("Inputs");

// Bounds on what rows and module assets ask for; each hit logs one warn line per machine build.
constexpr u32 kMaxEmitters = 64;
constexpr u32 kMaxRenderers = 16;
constexpr u32 kMaxModules = 64;
constexpr i32 kMaxSubsteps = 1000;
// Steps one seek or prewarm runs at most.
constexpr i32 kMaxSeekSteps = 10000;
// A run shorter than this (or not finite) is raised to it.
constexpr f64 kMinDuration = 0.001;
constexpr f64 kMinStep = 0.001;

struct VfxRecord {
  u32 handle = 0;
  Entity entity = 0;
  u32 machine = 0;
  i32 user_value = 0;
  // The block change counter (low 32 bits) when the machine was last built from its row:
  // changes up to it are already in the machine.
  u32 built_change = 0;
};

// Per-world state: entity -> record handle, and the records.
struct WorldVfx {
  vn::Hash<u32> by_entity;
  parray<VfxRecord> records;
  explicit WorldVfx(vn::Allocator* a) : by_entity(a), records(a) {}
};

// Registers the reload listener and the modifier's hooks; defines the modifier's block type,
// the configuration record and the modifier asset when missing.
void init();
// Universe shutdown: the engine's modifier asset goes, the asset it replaced comes back.
void shutdown();
// Makes the machine pool when it does not exist yet.
void create_state();
// World creation: the pool and the world's record table. Teardown frees records and machines.
void create_world(WorldData& world);
void release_world(WorldData& world);
// Entity teardown: its record and machine go.
void forget_entity(WorldData& world, Entity e);
// Live machines in the pool (tools and tests).
u32 machine_count();

void on_pre(World world, blocks::BlockStruct data, const EventSets& sets);
void on_tick(World world, blocks::BlockStruct data, const EventSets& sets, double dt);
void on_detach(World world, blocks::BlockStruct data, const EventSets& sets);

void do_tick(Entity e, double dt);
// (Re)builds a machine from a view of its modifier row.
void reset(WorldData& world, Machine* machine, const assets::AssetView& view);
void machine_advance(Machine* machine, double dt);
// Builds emitter i from a view of element i of `emitters`.
void add_emitter(WorldData& world, Machine& machine, u32 index, const assets::AssetView& element);
// Writes a module's inputs into its module-class registers; `add` creates missing ones.
void write_module_inputs(Machine& machine, Emitter& emitter, u32 module_index, const assets::AssetView& inputs,
                         std::vector<ID32>* option_ids, bool add);
// The renderer of a kind, or null for a kind no class serves.
std::unique_ptr<ParticleRenderer> make_renderer(WorldData& world, Machine& machine, ID32 kind,
                                                const assets::AssetView& element, const assets::AssetView& inputs);
void render_tick(Machine& machine, f32 dt);

// Edits and reloads. The changed hook applies module-input, renderer-input and timing edits
// in place and rebuilds each other changed entity once a batch.
void on_changed(World world, blocks::BlockStruct data, const EventSets& sets);
// In-place updates from the entity's current row; false when the row no longer matches the
// machine (the caller rebuilds).
bool update_module_inputs(World world, Entity e);
bool update_renderer_inputs(World world, Entity e);
bool update_timing(World world, Entity e);
// After a `module` or `kind` change: the element's `inputs` becomes a row of the new value's
// inputs type {value, "Inputs"} (kept when it already is one).
void refresh_inputs_block(const ModifierChangedItem& item);
// Clears the entity's machine and rebuilds it from its row; time and play state stay.
void reset_entity(Entity e);
// "vorn.assets.reloaded": rebuilds once each machine whose modules use a reloaded library.
void on_fx_reloaded(blocks::BlockStruct batch);

Machine* machine_of(Entity e);
void destroy(Entity e);
bool has(Entity e);
void set_user_value(Entity e, i32 value);

// Script operations; `emitter` selects an emitter by its id, 0 for all.
void play(Entity e, ID32 emitter);
void stop(Entity e, ID32 emitter);
void pause(Entity e, ID32 emitter);
void resume(Entity e, ID32 emitter);
void restart(Entity e, ID32 emitter);
void clear(Entity e, ID32 emitter);
void reseed(Entity e, ID32 emitter);
void burst(Entity e, i32 count, ID32 emitter);
void seek(Entity e, f64 time);
bool is_playing(Entity e);
bool is_paused(Entity e);
f64 get_time(Entity e);
f64 get_duration(Entity e);
i32 get_runs(Entity e);
i32 get_particle_count(Entity e, ID32 emitter);

}  // namespace vorn::world::vfx
