#pragma once

// Per-world records of contexts, scenes and stages, and the calls the world core makes into
// them (entity teardown, resolve, world teardown).

#include "core/runtime/world/vorn.world.context.h"
#include "core/runtime/world/vorn.world.internal.h"

namespace vorn::world {

struct WorldContexts {
  vn::Hash<EntityContext*> contexts;  // root -> record
  MultiMap<Entity> scenes;            // context id -> roots, newest first
  vn::Hash<Entity> context_roots;     // entity -> root of its context (a root: the enclosing root)
  vn::Array<Entity> scene_roots;      // roots of loaded scenes, in load order
  EntityContext root;                 // the world context
  vn::Array<Entity> loaded;
  vn::Array<u64> loaded_changes;
  vn::Hash<vn::Array<Entity>*> stages;  // stage -> held scene roots
  vn::Array<Entity> stage_order;        // stages in creation order
  vn::Array<Entity> stage_loaded;

  explicit WorldContexts(vn::Allocator* a)
      : contexts(a), scenes(a, true), context_roots(a), scene_roots(a), root(a), loaded(a), loaded_changes(a), stages(a),
        stage_order(a), stage_loaded(a) {}
};

// The world's records, made on first use.
WorldContexts& contexts_of(WorldData& world);

// Entity teardown: releases the scenes a stage holds, tears a context root's context down
// (its other entities first, recursively with the same output list) and takes the entity out
// of every enclosing context.
void forget_context_entity(WorldData& world, Entity e, vn::Array<Entity>* out);
// Resolve: the destroyed list is the direct list with every context root replaced by all
// entities of its context; destroyed roots of scenes are also unloaded.
void expand_destroyed(WorldData& world, const vn::Array<Entity>& direct, const vn::Array<u64>& direct_changes,
                      vn::Array<Entity>& destroyed, vn::Array<u64>& destroyed_changes, vn::Array<Entity>& unloaded,
                      vn::Array<u64>& unloaded_changes);
// Resolve: the load (kind 3) and unload (kind 4) entity events.
void submit_load_events(WorldData& world, vn::Array<EntityEventInfo>& events, const vn::Array<Entity>& unloaded,
                        const vn::Array<u64>& unloaded_changes);
// World teardown, after every entity is gone.
void release_contexts(WorldData& world);

// Queues the automatic transform link of a context member (not the root) to the entity that
// carries the file UUID `target` in its context.
void automatic_link(WorldData& world, Entity e, Entity root, const UUID& target, bool instance_root);
// Makes the context of `nested_root` a nested instance of `into`: its root joins into's direct
// list, its members into's all list, its created pairs and records into's (records with into's
// instance UUID in front), and it gets the automatic link to into's file UUID. False when the
// nested root holds no context.
bool join_context(WorldData& world, EntityContext& into, Entity nested_root);
// A detached instance's root joins `into` as one addressable entity; its other entities join
// into's all list only.
void join_detached(WorldData& world, EntityContext& into, Entity root, const vn::Array<Entity>& others);

// Rewrites every link of the copy's rows that resolves (relative to its source) to an entity:
// to copy_of(target) when that is not 0, else to the target itself, each through a fresh
// origin address. Links that do not resolve are left.
void repoint_duplicate_links(Entity source, Entity copy, const std::function<Entity(Entity)>& copy_of);

// The load and file UUID of the live prototype of an asset (vorn.world.scene.cpp); null when
// the asset has none.
EntityLoad* prototype_load_of(ID32 asset, UUID* file_uuid);

// Registers the scene, prototype, modifier and stage loaders with the asset module (once per
// process: loaders cannot be removed).
void register_scene_loaders();

namespace stage {
// Releases the scenes the stage holds (entity teardown).
void unload(WorldData& world, Entity stage);
}  // namespace stage

}  // namespace vorn::world
