#pragma once

// Readers of the scene file ("VORNSCNE") and the prototype file ("VORNPROT"). Both hold a
// 36-character UUID text after the magic and then one body, the serialised EntityLoad; a scene
// file adds its asset data, shared modifier data and welded scene-data regions.
//
// Every read goes through the bounded byte reader: counts and lengths must fit in the bytes
// left, override paths hold at most kMaxOverridePath elements, each modifier row names an
// entity of the file (each at most once per type) and each override data row an override. A
// file that fails leaves the load empty and nothing allocated. Blocks are read through a
// codec so that the reader can run without the blocks store (the fuzz target).

#include <functional>
#include <string>

#include "core/runtime/core/vorn.byte_reader.h"
#include "core/runtime/world/vorn.world.context.h"

namespace vorn::world {

constexpr char kSceneMagic[9] = "VORNSCNE";
constexpr char kPrototypeMagic[9] = "VORNPROT";
// Magic and UUID text.
constexpr u64 kSceneHeaderSize = 44;
constexpr u64 kUuidTextSize = 36;
// Most entities one file may hold (the entity pool's slot count).
constexpr u64 kMaxFileEntities = 1u << 21;

struct BlockCodec {
  // A block read from exactly these bytes; 0 when they do not read.
  std::function<blocks::BlockStruct(const u8*, u64)> parse;
  std::function<void(blocks::BlockStruct)> destroy;
  // Appends the caller handle of every row.
  std::function<void(blocks::BlockStruct, vn::Array<u32>&)> handles;
};

// What a scene file holds besides its load.
struct SceneFileParts {
  UUID uuid = {};
  blocks::BlockStruct asset_data = 0;  // 0 when the file has none
  vn::Array<ID32> shared_types;
  vn::Array<blocks::BlockStruct> shared_blocks;
  bool has_region_count = false;
  i32 region_count = 0;
  const u8* regions = nullptr;  // first region, inside the file bytes
  u64 regions_size = 0;         // bytes from the first region to the end of the last

  explicit SceneFileParts(vn::Allocator* a) : shared_types(a), shared_blocks(a) {}
};

// A UUID text of exactly 36 bytes; the zero UUID when it does not parse whole.
UUID parse_uuid_text(const u8* text);
// The body (entities, modifiers, prototypes, overrides, override data) into an empty load.
bool read_load_body(ByteReader& reader, EntityLoad& load, const BlockCodec& codec);
// False with the reason in `error` (load and parts left empty).
bool read_scene_file(const u8* bytes, u64 size, EntityLoad& load, SceneFileParts& parts, const BlockCodec& codec,
                     std::string& error);
bool read_prototype_file(const u8* bytes, u64 size, EntityLoad& load, UUID& uuid, const BlockCodec& codec, std::string& error);
// Destroys the parts' blocks and empties them.
void clear_scene_parts(SceneFileParts& parts, const BlockCodec& codec);

}  // namespace vorn::world
