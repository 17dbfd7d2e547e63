// The "VORNSCND" region reader and the blob storage it shares with the setters: a region is
// checked whole before its first blob is stored. Needs only the blocks store and the interned
// strings, not a world. See vorn.world.scene.data.h.

#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.byte_reader.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/world/vorn.world.scene.data.h"

namespace vorn::world::scene {

namespace {

// A text of the region: i32 length, bytes, zero bytes to a multiple of 4.
bool read_region_text(ByteReader& r, const u8*& text, u32& length) {
  i32 n = 0;
  if (!r.i32_(n)) return false;
  if (n < 0) return r.fail("a negative text length");
  u64 padded = ((u64)n + 3) & ~3ull;
  if (!r.need(padded, "a text reaches past the end")) return false;
  text = r.here();
  length = (u32)n;
  return r.skip(padded);
}

// One blob as the region holds it, before anything is stored.
struct ParsedSceneBlob {
  u64 path_at;  // offset of its UUIDs in the region
  i32 depth;
  const u8* tag;
  u32 tag_length;
  const u8* key;
  u32 key_length;
  const u8* data;
  u64 length;
};

}  // namespace

const char* scene_data_text(ID32 id) {
  const char* t = strings::initialized() ? strings::get(id) : nullptr;
  return t ? t : "";
}

void free_blob(vn::Allocator* allocator, SceneDataBlob& b) {
  if (b.owned && b.data) allocator->deallocate(b.data);
  if (b.address) blocks::address_destroy(b.address);
  b.data = nullptr;
  b.address = 0;
}

// Stores the blob under k, freeing the one it replaces.
void put_blob(vn::Allocator* allocator, EntityContext& c, u64 k, const SceneDataBlob& blob) {
  if (SceneDataBlob* old = vn::hash::get_ptr(c.blobs, k)) free_blob(allocator, *old);
  vn::hash::set(c.blobs, k, blob);
}

u8* copy_blob_bytes(vn::Allocator* allocator, const void* bytes, u64 length) {
  u8* p = (u8*)VN_ALLOC_TAG(allocator, length ? length : 1, 8, "scene_data");
  if (length) memcpy(p, bytes, length);
  return p;
}

blocks::Address make_blob_address(const vn::Array<UUID>& path) { return path.count ? blocks::make_address(path) : blocks::Address(0); }

u64 blob_key(const EntityContext& context, const UUID* path, u64 count, ID32 tag) {
  return core::hash_64_combine(address_key(context.instance_uuid, path, count), (u64)tag);
}

bool read_data_region(vn::Allocator* allocator, EntityContext& c, const void* bytes, u64 length, bool owned) {
  if (!bytes || length < 16 || memcmp(bytes, kSceneDataMagic, 8) != 0) {
    spdlog::warn("vorn / world / scene / load: not a scene-data blob\n");
    return false;
  }
  ByteReader r(bytes, length);
  i32 count = 0;
  r.seek(12);
  // A blob takes at least 4 + 4 + 4 + 8 bytes.
  if (!r.count(count, 20, "scene-data blob")) {
    spdlog::warn("vorn / world / scene / load: scene-data region refused: {}\n", r.error());
    return false;
  }
  spdlog::info("world / scene / data / load region len `{}` blobs `{}` owned `{}`\n", length, count, owned);
  if (count == 0) return true;
  // Every blob is checked before the first is stored, so a refused region leaves nothing.
  vn::Array<ParsedSceneBlob> parsed(vn::default_allocator());
  vn::array::set_capacity(parsed, (u64)count);
  for (i32 i = 0; i < count && r.ok(); ++i) {
    ParsedSceneBlob p{};
    if (!r.count(p.depth, 16, "address element", (u64)kMaxBlobAddress)) break;
    p.path_at = r.offset();
    r.skip((u64)p.depth * 16);
    if (!read_region_text(r, p.tag, p.tag_length) || !read_region_text(r, p.key, p.key_length)) break;
    if (!r.u64_(p.length)) break;
    if (!r.bytes(p.data, p.length, "a blob's data reaches past the end")) break;
    vn::array::push(parsed, p);
  }
  if (!r.ok()) {
    spdlog::warn("vorn / world / scene / load: scene-data region refused: {}\n", r.error());
    return false;
  }
  vn::Array<UUID> path(vn::default_allocator());
  const u8* base = (const u8*)bytes;
  // Blobs mostly share their tag and key: intern a text again only when it changes.
  auto intern_cached = [](const u8* text, u32 length, const u8*& last, u32& last_length, ID32& last_id) {
    if (!last || last_length != length || memcmp(last, text, length) != 0) {
      last = text;
      last_length = length;
      last_id = strings::add((const char*)text, length);
    }
    return last_id;
  };
  const u8 *last_tag = nullptr, *last_key = nullptr;
  u32 last_tag_length = 0, last_key_length = 0;
  ID32 last_tag_id = 0, last_key_id = 0;
  for (const ParsedSceneBlob& p : parsed) {
    vn::array::resize(path, (u64)p.depth);
    for (i32 j = 0; j < p.depth; ++j) {
      memcpy(&path.items[j].hi, base + p.path_at + (u64)j * 16, 8);
      memcpy(&path.items[j].lo, base + p.path_at + (u64)j * 16 + 8, 8);
    }
    SceneDataBlob blob;
    blob.tag = intern_cached(p.tag, p.tag_length, last_tag, last_tag_length, last_tag_id);
    blob.key = intern_cached(p.key, p.key_length, last_key, last_key_length, last_key_id);
    if (blob.key == kOldPersistentDataKey) blob.key = strings::add(kPersistentDataKeyText);
    blob.length = p.length;
    blob.owned = owned;
    blob.data = owned ? copy_blob_bytes(allocator, p.data, p.length) : const_cast<u8*>(p.data);
    blob.address = make_blob_address(path);
    u64 k = blob_key(c, path.items, path.count, blob.tag);
    spdlog::debug("world / scene / data / load blob tag `{}` addr_count `{}` key `{}` len `{}` owned `{}`\n", scene_data_text(blob.tag),
                  p.depth, k, p.length, owned);
    put_blob(allocator, c, k, blob);
  }
  return true;
}

void release_data(vn::Allocator* allocator, EntityContext& c) {
  for (auto& entry : c.blobs) free_blob(allocator, entry.value);
  vn::hash::clear(c.blobs);
}

}  // namespace vorn::world::scene
