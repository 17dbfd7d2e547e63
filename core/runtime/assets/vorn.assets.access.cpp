// Record access: single records by asset key or UUID, the reference and dependency links
// between records, broken reference texts, and marking assets modified.

#include <cstdlib>
#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/assets/vorn.assets.db.h"
#include "core/runtime/assets/vorn.assets.internal.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::assets {

namespace {

DBItem empty_record() { return DBItem{}; }

// The record of an asset key in a live database (null with the debug line when none).
const DBItem* find(const DBData& d, ID32 asset) {
  const u64* at = vn::hash::get_ptr(const_cast<vn::Hash<u64>&>(d.asset_index), asset);
  if (at && *at < d.items.count && d.items.items[*at].asset_key == asset) return &d.items.items[*at];
  spdlog::debug("vorn / assets / db / asset from id failed to find the associated asset id... asset id `{}`\n",
                detail::db_text_of(asset));
  return nullptr;
}

const DBItem* by_uuid(const DBData& d, u64 key) {
  const u64* at = vn::hash::get_ptr(const_cast<vn::Hash<u64>&>(d.uuid_index), key);
  if (!at || *at >= d.items.count) return nullptr;
  const DBItem& item = d.items.items[*at];
  return uuid_key(item.uuid) == key ? &item : nullptr;
}

// Removes the most recent (key -> value) pair; true when there was one.
bool remove_pair(vn::Hash<vn::Array<u64>*>& map, u64 key, u64 value) {
  vn::Array<u64>* list = vn::hash::get(map, key, (vn::Array<u64>*)nullptr);
  if (!list) return false;
  for (u64 i = list->count; i-- > 0;)
    if (list->items[i] == value) {
      memmove(list->items + i, list->items + i + 1, (list->count - i - 1) * sizeof(u64));
      --list->count;
      return true;
    }
  return false;
}

// Drops every pair of `key` in `forward` and, for each, one reverse pair in `reverse`.
void clear_links(vn::Hash<vn::Array<u64>*>& forward, vn::Hash<vn::Array<u64>*>& reverse, u64 key) {
  vn::Array<u64>* list = vn::hash::get(forward, key, (vn::Array<u64>*)nullptr);
  if (!list) return;
  for (u64 target : *list) remove_pair(reverse, target, key);
  vn::array::clear(*list);
}

void get_links(u32 handle, vn::Hash<vn::Array<u64>*> DBData::*map, ID32 asset, vn::Array<ID32>& out,
               const char* what) {
  DBData* d = detail::db_live(handle, what);
  if (!d) return;
  const DBItem* item = find(*d, asset);
  if (!item || !core::uuid_valid(item->uuid)) return;
  vn::Array<u64>* list = vn::hash::get(d->*map, uuid_key(item->uuid), (vn::Array<u64>*)nullptr);
  if (!list) return;
  for (u64 i = list->count; i-- > 0;)
    if (const DBItem* other = by_uuid(*d, list->items[i])) vn::array::push(out, other->asset_key);
}

}  // namespace

namespace db {

DBItem asset_from_id(u32 handle, ID32 asset) {
  DBData* d = detail::db_live(handle, "asset from id");
  const DBItem* item = d ? find(*d, asset) : nullptr;
  return item ? *item : empty_record();
}

DBItem asset_from_uuid(u32 handle, const UUID& uuid) {
  DBData* d = detail::db_live(handle, "asset from uuid");
  if (!d) return empty_record();
  const DBItem* item = core::uuid_valid(uuid) ? by_uuid(*d, uuid_key(uuid)) : nullptr;
  if (item) return *item;
  char text[37];
  core::uuid_to_string(uuid, text);
  spdlog::debug("vorn / assets / db / asset from id failed to find the associated asset meta uuid... `{}`\n", text);
  return empty_record();
}

bool has(u32 handle, ID32 asset) {
  DBData* d = detail::db_live(handle, "has");
  return d && find(*d, asset) != nullptr;
}

void add_reference(u32 handle, ID32 from, ID32 to) {
  DBData* d = detail::db_live(handle, "add reference");
  if (!d) return;
  const DBItem* a = find(*d, from);
  const DBItem* b = find(*d, to);
  if (a && b) db_references_add(*d, a->uuid, b->uuid, false);
}

void add_dependency(u32 handle, ID32 from, ID32 to) {
  DBData* d = detail::db_live(handle, "add dependency");
  if (!d) return;
  const DBItem* a = find(*d, from);
  const DBItem* b = find(*d, to);
  if (a && b) db_references_add(*d, a->uuid, b->uuid, true);
}

bool remove_reference(u32 handle, ID32 from, ID32 to) {
  DBData* d = detail::db_live(handle, "remove reference");
  if (!d) return false;
  const DBItem* a = find(*d, from);
  const DBItem* b = find(*d, to);
  if (!a || !b) return false;
  u64 ka = uuid_key(a->uuid), kb = uuid_key(b->uuid);
  remove_pair(d->references, ka, kb);
  remove_pair(d->referenced_by, kb, ka);
  remove_pair(d->dependencies, ka, kb);
  return remove_pair(d->dependents, kb, ka);
}

void reset_references(u32 handle, ID32 asset) {
  DBData* d = detail::db_live(handle, "reset references");
  if (!d) return;
  const DBItem* item = find(*d, asset);
  if (!item || !core::uuid_valid(item->uuid)) return;
  char uuid[37];
  core::uuid_to_string(item->uuid, uuid);
  spdlog::debug("vorn / assets / db / references / reset for `{}` -> `{}`\n", detail::db_text_of(asset), uuid);
  u64 h = uuid_key(item->uuid);
  if (vn::Array<u64>* deps = vn::hash::get(d->dependencies, h, (vn::Array<u64>*)nullptr))
    for (u64 dep : *deps)
      if (!vn::hash::has(d->uuid_index, dep)) {
        spdlog::debug("vorn / assets / db / references / `{}` lost a dependency, marked modified\n", item->asset);
        modify(handle, asset);
        break;
      }
  clear_links(d->references, d->referenced_by, h);
  clear_links(d->dependencies, d->dependents, h);
  for (u64 i = d->broken.count; i-- > 0;) {
    if (uuid_key(d->broken.items[i].uuid) != h) continue;
    free(d->broken.items[i].text);
    d->broken.items[i] = d->broken.items[d->broken.count - 1];
    --d->broken.count;
  }
}

void get_references(u32 handle, ID32 asset, vn::Array<ID32>& out) {
  if (DBData* d = data(handle)) {
    const u64* at = vn::hash::get_ptr(d->asset_index, asset);
    if (at && *at < d->items.count) {
      const DBItem& item = d->items.items[*at];
      char uuid[37];
      core::uuid_to_string(item.uuid, uuid);
      spdlog::debug("vorn / assets / db / references / get for `{}` -> `{}` | `{}`\n", detail::db_text_of(asset), item.asset, uuid);
    }
  }
  get_links(handle, &DBData::references, asset, out, "get references");
}

void get_referenced_by(u32 handle, ID32 asset, vn::Array<ID32>& out) {
  get_links(handle, &DBData::referenced_by, asset, out, "get referenced by");
}

void get_dependencies(u32 handle, ID32 asset, vn::Array<ID32>& out) {
  get_links(handle, &DBData::dependencies, asset, out, "get dependencies");
}

void get_dependents(u32 handle, ID32 asset, vn::Array<ID32>& out) {
  get_links(handle, &DBData::dependents, asset, out, "get dependents");
}

void add_broken(u32 handle, ID32 asset, const char* text, bool is_dependency) {
  DBData* d = detail::db_live(handle, "add broken");
  if (!d) return;
  const DBItem* item = find(*d, asset);
  if (item && text) db_add_broken(*d, item->uuid, text, is_dependency);
}

void get_broken(u32 handle, ID32 asset, vn::Array<const char*>& out) {
  DBData* d = detail::db_live(handle, "get broken");
  if (!d) return;
  const DBItem* item = find(*d, asset);
  if (!item || !core::uuid_valid(item->uuid)) return;
  u64 h = uuid_key(item->uuid);
  for (const DBBrokenRef& b : d->broken)
    if (uuid_key(b.uuid) == h) vn::array::push(out, (const char*)b.text);
}

void modify(u32 handle, ID32 asset) {
  DBData* d = detail::db_live(handle, "modify");
  if (!d) return;
  const u64* at = vn::hash::get_ptr(d->asset_index, asset);
  if (!at || *at >= d->items.count || d->items.items[*at].asset_key != asset) {
    spdlog::error(
        "vorn / assets / db / modify failed to find the associated asset id... will not be marked as modified. asset "
        "`{}`\n",
        asset);
    return;
  }
  const DBItem& item = d->items.items[*at];
  if (d->modified_view_open) {
    vn::hash::set(d->modified_view, item.asset_key, true);
    return;
  }
  DBTimes t = vn::hash::get(d->times, item.asset_key, DBTimes{});
  t.dirty = 1;
  vn::hash::set(d->times, item.asset_key, t);
  spdlog::debug("vorn / assets / db / marked as modified {} {} {} in path {}\n", item.asset, item.ext, item.subtype,
                item.root_index);
}

}  // namespace db
}  // namespace vorn::assets
