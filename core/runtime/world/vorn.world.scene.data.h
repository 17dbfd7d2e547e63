#pragma once

// Scene data: opaque byte blobs that scripts attach to the entities of a loaded scene, keyed
// by a tag and by the entity's address inside the scene, so saved data finds its entity again
// in every later load. Blobs under the persistent key are written as a "VORNSCND" region,
// which a scene file may carry (read into the context when the scene loads) or a script saves
// to a file and loads back. Main thread only.

#include "core/runtime/core/vn/array.h"
#include "core/runtime/world/vorn.world.context.h"

namespace vorn::world::scene {

// The scene-data kind: the type id of the blobs that are listed and written to regions.
inline constexpr const char* kPersistentDataKeyText = "persist";
inline constexpr ID32 kPersistentDataKey = core::id32(kPersistentDataKeyText);
static_assert(kPersistentDataKey == 0xE979F483u, "the scene-data kind is a fixed id");
// The kind that older regions carry; the reader stores their blobs under kPersistentDataKey.
inline constexpr const char* kOldPersistentDataKeyText = "vorn: scene/data.persistent";
inline constexpr ID32 kOldPersistentDataKey = core::id32(kOldPersistentDataKeyText);

// Regions refuse longer addresses (the blocks store's deepest address).
inline constexpr i32 kMaxBlobAddress = blocks::kMaxAddressDepth;

// The blob key of a path inside `context` and a tag.
u64 blob_key(const EntityContext& context, const UUID* path, u64 count, ID32 tag);

// Stores a copy of the bytes for (entity, tag), replacing any blob there whatever its key.
void set_data(Entity root, Entity entity, ID32 tag, const void* bytes, u64 length, ID32 key);
void remove_data(Entity root, Entity entity, ID32 tag);
// The blob's bytes and length; null and 0 when absent.
const u8* get_data(Entity root, Entity entity, ID32 tag, u64* length);
// The distinct tags of the live persistent blobs, in map order.
void get_data_tags(Entity root, vn::Array<ID32>& out);
// A region of the live persistent blobs with that tag (0: every tag) appended to `out`; false,
// with nothing appended, when none qualifies.
bool get_data_serialized(Entity root, ID32 tag, vn::Array<u8>& out);
// Writes such a region through a temporary file and a rename; false (the old file left as it
// was) when nothing qualifies or the file cannot be written.
bool serialize_data_to_file(Entity root, ID32 tag, const char* path);
// Reads a region into the context of `root` as owned copies; false when it is refused.
bool load_serialized_data(Entity root, const void* bytes, u64 length);

// The region reader: checks the whole region first and stores nothing when any part of it is
// out of bounds (a count, an address longer than kMaxBlobAddress, a text or a data length past
// the end). Not owned blobs point into `bytes`, which must outlive them. A blob of the old kind
// is stored under the scene-data kind.
bool read_data_region(vn::Allocator* allocator, EntityContext& context, const void* bytes, u64 length, bool owned);
// The region writer; returns the number of blobs written (0: nothing appended).
u32 write_data(Entity root, EntityContext& context, vn::Array<u8>& out, ID32 tag);

// Frees every blob of the context (owned bytes and addresses); the context's teardown.
void release_data(vn::Allocator* allocator, EntityContext& context);

// Blob storage shared by the setters and the region reader.
inline constexpr char kSceneDataMagic[8] = {'V', 'O', 'R', 'N', 'S', 'C', 'N', 'D'};
// The text of an id for logs ("" when it has none).
const char* scene_data_text(ID32 id);
// Frees the blob's owned bytes and its address.
void free_blob(vn::Allocator* allocator, SceneDataBlob& blob);
// Stores the blob under `key`, freeing the one it replaces.
void put_blob(vn::Allocator* allocator, EntityContext& context, u64 key, const SceneDataBlob& blob);
// An owned copy of the bytes (never null).
u8* copy_blob_bytes(vn::Allocator* allocator, const void* bytes, u64 length);
// The address of a path inside the context (0 for the root's empty path).
blocks::Address make_blob_address(const vn::Array<UUID>& path);

}  // namespace vorn::world::scene
