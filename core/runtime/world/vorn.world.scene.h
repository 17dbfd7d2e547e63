#pragma once

// Scenes, stages and prototype instances in worlds, and the runtime records of scene and
// prototype assets with their loaders. Main thread only.
//
// A Scene or Prototype is a handle of its registry, made by the asset loaders (or by
// add_scene / add_prototype from file bytes); operations given a handle that is not live in
// its registry do nothing and answer 0.

#include <string>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/world/vorn.world.context.h"

namespace vorn::world {

using Scene = u32;
using Prototype = u32;

constexpr const char* kSceneAssetType = "vorn: type/scene.asset";
constexpr const char* kPrototypeAssetType = "vorn: type/prototype.asset";
constexpr const char* kStageAssetType = "vorn: type/stage.asset";

// The codec of the blocks store (parse, destroy, row handles).
struct BlockCodec;
const BlockCodec& blocks_codec();

// Records from file bytes; 0 (with the reason in `error`) when the bytes do not read, and
// then no record exists. A scene record keeps a copy of its welded regions.
Scene add_scene(ID32 asset, const u8* bytes, u64 size, std::string* error = nullptr);
Prototype add_prototype(ID32 asset, const u8* bytes, u64 size, std::string* error = nullptr);
// Frees the record (its load and blocks); instances already made are left alone.
void remove_scene(Scene scene);
void remove_prototype(Prototype prototype);
bool scene_valid(Scene scene);
bool prototype_valid(Prototype prototype);
ID32 scene_asset(Scene scene);
UUID scene_file_uuid(Scene scene);
i32 scene_region_count(Scene scene);
ID32 prototype_asset(Prototype prototype);
UUID prototype_file_uuid(Prototype prototype);
// The record's load, null for a handle that is not live.
EntityLoad* scene_load(Scene scene);
EntityLoad* prototype_load(Prototype prototype);

namespace scene {
// Loads the scene as a context of type scene; its root, or 0 when it is already loaded in
// the world (or the handle or world is not valid).
Entity load(World world, Scene scene);
bool loaded(World world, Scene scene);
// The live root recorded last under the scene's asset id, 0 when none.
Entity root(World world, Scene scene);
}  // namespace scene

namespace stage {
// Creates the stage entity and loads, or adopts when already loaded, the scenes its asset
// lists.
Entity create(World world, ID32 stage);
bool has(Entity e);
void list(Entity stage, vn::Array<Entity>& out);
// Appends the roots the latest stage creation loaded, then forgets them.
void take_loaded(World world, vn::Array<Entity>& out);
void hold(Entity stage, Entity root);
}  // namespace stage

namespace prototype {
// A top-level instance.
Entity create(World world, Prototype prototype);
// An instance nested into the context whose root is `into`.
Entity create_into(World world, Prototype prototype, Entity into, ID32 name, const UUID& instance, ID32 folder);
// The prototype's entities without a context of their own; the root joins `into`'s context
// as one addressable entity.
Entity create_detached(World world, Prototype prototype, Entity into, ID32 name, ID32 folder);
}  // namespace prototype

}  // namespace vorn::world
