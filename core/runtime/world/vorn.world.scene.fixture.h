#pragma once

// Test-only scene fixtures shared by the world suites: scene and prototype assets built with
// the test writer and registered under their asset ids for the length of a case, and rows of
// the transform modifier for the files' entities.

#include <string>
#include <utility>
#include <vector>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/world/vorn.world.scene.h"
#include "core/runtime/world/vorn.world.scene.writer.h"
#include "core/runtime/world/vorn.world.transform.system.h"

namespace vorn::world::scene_fixture {

// The transform modifier's block as the project data defines it.
inline constexpr char kTransformRowsDefinition[] =
    "block = {\n  fields = [\n"
    "    { name = \"pos\" type = \"f64vec3\" default = [0, 0, 0] tags = [] }\n"
    "    { name = \"rotation\" type = \"float3\" default = [0, 0, 0] tags = [] }\n"
    "    { name = \"scale\" type = \"float3\" default = [1, 1, 1] tags = [] }\n"
    "    { name = \"link\" type = \"link\" tags = [] }\n"
    "  ]\n}";

inline void define_transform_rows() {
  blocks::define(transform::kModifier, kTransformRowsDefinition, sizeof(kTransformRowsDefinition) - 1);
}

// One transform row per entity 1..count of a file, each at (index, 0, 0), in the binary form.
inline std::vector<u8> transform_rows(u32 count) {
  blocks::BlockStruct b = blocks::create(transform::kModifier);
  i32 f = blocks::get_field_index(b, strings::add("pos"));
  for (u32 i = 1; i <= count; ++i) {
    blocks::BlockInstance inst = blocks::add(b, i);
    blocks::BlockFieldValue v;
    v.type = blocks::BlockFieldType::f64vec3;
    v.as.f64vec3 = glm::dvec3((double)i, 0.0, 0.0);
    blocks::field_set_value(b, inst, f, -1, v);
  }
  u64 size = 0;
  u8* bytes = blocks::compile_to_bytes(b, size);
  std::vector<u8> out(bytes, bytes + size);
  blocks::free_bytes(bytes);
  blocks::destroy(b);
  return out;
}

// Scene and prototype assets registered under their ids until the fixture ends.
struct SceneAssets {
  std::vector<std::pair<ID32, Prototype>> prototypes;
  std::vector<std::pair<ID32, Scene>> scenes;
  ID32 proto_type = strings::add(kPrototypeAssetType);
  ID32 scene_type = strings::add(kSceneAssetType);

  Prototype prototype(const char* asset, const scene_writer::FileSpec& spec) {
    scene_writer::FileSpec f = spec;
    f.prototype = true;
    std::vector<u8> b = scene_writer::write(f);
    std::string error;
    Prototype p = add_prototype(strings::add(asset), b.data(), b.size(), &error);
    VORN_CHECK("world.scene", std::string("prototype fixture reads: ") + error, p != 0);
    assets::set_handle(proto_type, strings::add(asset), p);
    prototypes.push_back({strings::add(asset), p});
    return p;
  }
  Scene scene(const char* asset, const scene_writer::FileSpec& spec) {
    std::vector<u8> b = scene_writer::write(spec);
    std::string error;
    Scene s = add_scene(strings::add(asset), b.data(), b.size(), &error);
    VORN_CHECK("world.scene", std::string("scene fixture reads: ") + error, s != 0);
    assets::set_handle(scene_type, strings::add(asset), s);
    scenes.push_back({strings::add(asset), s});
    return s;
  }
  ~SceneAssets() {
    for (auto [a, p] : prototypes) {
      assets::set_handle(proto_type, a, 0);
      remove_prototype(p);
    }
    for (auto [a, s] : scenes) {
      assets::set_handle(scene_type, a, 0);
      remove_scene(s);
    }
  }
};

}  // namespace vorn::world::scene_fixture
