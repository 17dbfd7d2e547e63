// Scene data blobs: storing, listing and removing blobs in a context, and the "VORNSCND"
// region reader and writer. See vorn.world.scene.data.h.

#include "core/runtime/world/vorn.world.scene.data.h"

#include <cstring>
#include <string>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.byte_reader.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/world/vorn.world.internal.h"

namespace vorn::world::scene {

namespace {

constexpr char kSceneDataMagic[8] = {'V', 'O', 'R', 'N', 'S', 'C', 'N', 'D'};

const char* scene_data_text(ID32 id) {
  const char* t = strings::initialized() ? strings::get(id) : nullptr;
  return t ? t : "";
}

// The context of a scene root and the world it lives in; null when the root holds none.
EntityContext* scene_data_context(Entity root, WorldData** world = nullptr) {
  if (!entity::valid_handle(root)) return nullptr;
  WorldData* wd = get_data_live(entity::get_world(root));
  if (!wd) return nullptr;
  if (world) *world = wd;
  return find_context(*wd, root);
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

u8* copy_bytes(vn::Allocator* allocator, const void* bytes, u64 length) {
  u8* p = (u8*)VN_ALLOC_TAG(allocator, length ? length : 1, 8, "scene_data");
  if (length) memcpy(p, bytes, length);
  return p;
}

blocks::Address make_blob_address(const vn::Array<UUID>& path) { return path.count ? blocks::make_address(path) : blocks::Address(0); }

void blob_path(const SceneDataBlob& b, vn::Array<UUID>& out) {
  if (b.address) blocks::address_get_path(b.address, out);
}

bool blob_live(Entity root, const SceneDataBlob& b) {
  if (!b.address) return entity::valid(root);
  vn::Array<UUID> path(vn::default_allocator());
  blob_path(b, path);
  Entity e = entity::get_addressed_in(root, path);
  return e && entity::valid(e);
}

bool blob_qualifies(Entity root, const SceneDataBlob& b, ID32 tag) {
  return b.key == kPersistentDataKey && (tag == 0 || b.tag == tag) && blob_live(root, b);
}

void put_raw(vn::Array<u8>& out, const void* p, u64 n) { vn::array::append(out, (const u8*)p, n); }

void put_text(vn::Array<u8>& out, const char* text) {
  i32 n = (i32)strlen(text);
  put_raw(out, &n, 4);
  put_raw(out, text, (u64)n);
  static const u8 zeros[4] = {};
  put_raw(out, zeros, (u64)(((n + 3) & ~3) - n));
}

// A text of the region: i32 length, bytes, zero bytes to a multiple of 4.
bool read_text(ByteReader& r, const u8*& text, u32& length) {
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

u64 blob_key(const EntityContext& context, const UUID* path, u64 count, ID32 tag) {
  return core::hash_64_combine(address_key(context.instance_uuid, path, count), (u64)tag);
}

void set_data(Entity root, Entity entity, ID32 tag, const void* bytes, u64 length, ID32 key) {
  WorldData* wd = nullptr;
  EntityContext* c = scene_data_context(root, &wd);
  if (!c) {
    spdlog::warn("vorn / world / scene / set_data: no context for the given scene root\n");
    return;
  }
  if (!bytes && length) return;
  vn::Array<UUID> path(vn::default_allocator());
  entity::get_context_address(entity, root, path);
  u64 k = blob_key(*c, path.items, path.count, tag);
  SceneDataBlob blob;
  blob.data = copy_bytes(wd->_allocator, bytes, length);
  blob.length = length;
  blob.tag = tag;
  blob.key = key;
  blob.owned = true;
  blob.address = make_blob_address(path);
  put_blob(wd->_allocator, *c, k, blob);
  spdlog::info("world / scene / data / define tag `{}` addr_count `{}` key `{}` len `{}` root `{}` entity `{}`\n", scene_data_text(tag),
               path.count, k, length, root, entity);
}

void remove_data(Entity root, Entity entity, ID32 tag) {
  WorldData* wd = nullptr;
  EntityContext* c = scene_data_context(root, &wd);
  if (!c) return;
  vn::Array<UUID> path(vn::default_allocator());
  entity::get_context_address(entity, root, path);
  u64 k = blob_key(*c, path.items, path.count, tag);
  SceneDataBlob* b = vn::hash::get_ptr(c->blobs, k);
  if (!b) return;
  free_blob(wd->_allocator, *b);
  vn::hash::remove(c->blobs, k);
  spdlog::info("world / scene / data / remove tag `{}` addr_count `{}` key `{}` root `{}` entity `{}`\n", scene_data_text(tag), path.count,
               k, root, entity);
}

const u8* get_data(Entity root, Entity entity, ID32 tag, u64* length) {
  if (length) *length = 0;
  EntityContext* c = scene_data_context(root);
  if (!c) return nullptr;
  vn::Array<UUID> path(vn::default_allocator());
  entity::get_context_address(entity, root, path);
  u64 k = blob_key(*c, path.items, path.count, tag);
  const SceneDataBlob* b = vn::hash::get_ptr(c->blobs, k);
  if (!b) {
    spdlog::debug("world / scene / data / get MISS tag `{}` addr_count `{}` key `{}` root `{}` entity `{}` (blobs held `{}`)\n",
                  scene_data_text(tag), path.count, k, root, entity, vn::hash::size(c->blobs));
    return nullptr;
  }
  spdlog::debug("world / scene / data / get HIT tag `{}` addr_count `{}` key `{}` len `{}`\n", scene_data_text(tag), path.count, k, b->length);
  if (length) *length = b->length;
  return b->data;
}

void get_data_tags(Entity root, vn::Array<ID32>& out) {
  EntityContext* c = scene_data_context(root);
  if (!c) return;
  for (const auto& entry : c->blobs)
    if (blob_qualifies(root, entry.value, 0) && vn::array::index_of(out, entry.value.tag) < 0) vn::array::push(out, entry.value.tag);
}

u32 write_data(Entity root, EntityContext& c, vn::Array<u8>& out, ID32 tag) {
  // A blob whose tag has no text cannot be written: it would read back under another tag.
  vn::Array<const SceneDataBlob*> chosen(vn::default_allocator());
  for (const auto& entry : c.blobs)
    if (blob_qualifies(root, entry.value, tag) && strings::get(entry.value.tag) != nullptr) vn::array::push(chosen, &entry.value);
  i32 count = (i32)chosen.count;
  if (count == 0) return 0;
  strings::add(kPersistentDataKeyText);
  put_raw(out, kSceneDataMagic, 8);
  i32 version = 1;
  put_raw(out, &version, 4);
  put_raw(out, &count, 4);
  vn::Array<UUID> path(vn::default_allocator());
  for (const SceneDataBlob* chosen_blob : chosen) {
    const SceneDataBlob& b = *chosen_blob;
    vn::array::clear(path);
    blob_path(b, path);
    i32 n = (i32)path.count;
    put_raw(out, &n, 4);
    for (const UUID& u : path) {
      put_raw(out, &u.hi, 8);
      put_raw(out, &u.lo, 8);
    }
    put_text(out, scene_data_text(b.tag));
    put_text(out, kPersistentDataKeyText);
    put_raw(out, &b.length, 8);
    put_raw(out, b.data, b.length);
    spdlog::debug("world / scene / data / write blob tag `{}` addr_count `{}` len `{}`\n", scene_data_text(b.tag), n, b.length);
  }
  return (u32)count;
}

bool get_data_serialized(Entity root, ID32 tag, vn::Array<u8>& out) {
  EntityContext* c = scene_data_context(root);
  return c && write_data(root, *c, out, tag) > 0;
}

bool serialize_data_to_file(Entity root, ID32 tag, const char* path) {
  EntityContext* c = scene_data_context(root);
  if (!c || !path) return false;
  vn::Array<u8> bytes(vn::default_allocator());
  u32 count = write_data(root, *c, bytes, tag);
  if (count == 0) return false;
  bool ok = io::write_file(path, bytes.items, bytes.count);
  spdlog::info("world / scene / data / serialize tag `{}` -> `{}` blobs `{}` bytes `{}` ok `{}`\n", scene_data_text(tag), path, count,
               bytes.count, ok);
  return ok;
}

bool load_serialized_data(Entity root, const void* bytes, u64 length) {
  WorldData* wd = nullptr;
  EntityContext* c = scene_data_context(root, &wd);
  if (!c) {
    spdlog::warn("vorn / world / scene / load_data: no context for the given scene root\n");
    return false;
  }
  return read_data_region(wd->_allocator, *c, bytes, length, true);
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
    if (!read_text(r, p.tag, p.tag_length) || !read_text(r, p.key, p.key_length)) break;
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
    blob.length = p.length;
    blob.owned = owned;
    blob.data = owned ? copy_bytes(allocator, p.data, p.length) : const_cast<u8*>(p.data);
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
