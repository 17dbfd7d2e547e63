// Scene data blobs: storing, listing and removing blobs in a context, and the "VORNSCND"
// region writer. See vorn.world.scene.data.h (the reader is in vorn.world.scene.data.region.cpp).

#include "core/runtime/world/vorn.world.scene.data.h"

#include <cstring>
#include <string>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/world/vorn.world.internal.h"

namespace vorn::world::scene {

namespace {

// The context of a scene root and the world it lives in; null when the root holds none.
EntityContext* scene_data_context(Entity root, WorldData** world = nullptr) {
  if (!entity::valid_handle(root)) return nullptr;
  WorldData* wd = get_data_live(entity::get_world(root));
  if (!wd) return nullptr;
  if (world) *world = wd;
  return find_context(*wd, root);
}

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

}  // namespace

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
  blob.data = copy_blob_bytes(wd->_allocator, bytes, length);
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

}  // namespace vorn::world::scene
