// Tags of asset records: the assets of each tag and the descendants of each dotted prefix.

#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/assets/vorn.assets.db.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::assets {

namespace {

constexpr u32 kMaxTagText = 255;

vn::Array<ID32>* list_of(vn::Hash<vn::Array<ID32>*>& map, ID32 tag) {
  vn::Array<ID32>* list = vn::hash::get(map, tag, (vn::Array<ID32>*)nullptr);
  if (!list) {
    list = VN_NEW(allocator(), vn::Array<ID32>, allocator());
    vn::hash::set(map, tag, list);
  }
  return list;
}

const char* text_of(ID32 id, u32* length) {
  *length = 0;
  return strings::initialized() ? strings::find(id, length) : nullptr;
}

void register_hierarchy(DBData& d, ID32 tag) {
  u32 length = 0;
  const char* text = text_of(tag, &length);
  if (!text || length == 0) return;
  if (length > kMaxTagText) {
    spdlog::warn("vorn / assets / tags / hierarchy skipped, tag too long for buffer `{}`\n", text);
    return;
  }
  for (u32 i = 0; i < length; ++i)
    if (text[i] == '.') vn::array::push_unique(*db_get_children_list_for_tag(d, strings::add(text, i)), tag);
}

// The record of an asset key, logged when there is none.
DBItem* record_of(DBData* d, ID32 asset) {
  const u64* at = d ? vn::hash::get_ptr(d->asset_index, asset) : nullptr;
  if (!at || *at >= d->items.count) {
    spdlog::error("vorn / assets / db / get tags failed to find the asset id... asset `{}`\n", asset);
    return nullptr;
  }
  return &d->items.items[*at];
}

const char* asset_text(const DBItem& item) { return item.asset ? item.asset : ""; }

}  // namespace

vn::Array<ID32>* db_get_id_list_for_tag(DBData& d, ID32 tag) { return list_of(d.tag_assets, tag); }
vn::Array<ID32>* db_get_children_list_for_tag(DBData& d, ID32 tag) { return list_of(d.tag_descendants, tag); }

void db_index_tags(DBData& d, const DBItem& item) {
  for (i32 i = 0; i < item.tag_count; ++i) {
    vn::array::push_unique(*db_get_id_list_for_tag(d, item.tags[i]), item.asset_key);
    register_hierarchy(d, item.tags[i]);
  }
}

void db_unindex_tags(DBData& d, ID32 asset, const ID32* tags, i32 count) {
  for (i32 i = 0; i < count; ++i) {
    vn::Array<ID32>* list = vn::hash::get(d.tag_assets, tags[i], (vn::Array<ID32>*)nullptr);
    if (!list) continue;
    for (u64 k = 0; k < list->count; ++k)
      if (list->items[k] == asset) {
        vn::array::remove_swap(*list, k);
        break;
      }
  }
}

namespace db {

void list_tags(u32 handle, vn::Array<ID32>& out) {
  DBData* d = data(handle);
  if (!d) return;
  for (const auto& e : d->tag_assets) vn::array::push_unique(out, (ID32)e.key);
}

void get_tags(u32 handle, ID32 asset, vn::Array<ID32>& out) {
  DBItem* item = record_of(data(handle), asset);
  if (!item) return;
  for (i32 i = 0; i < item->tag_count; ++i) vn::array::push_unique(out, item->tags[i]);
}

void get_tagged(u32 handle, ID32 tag, vn::Array<ID32>& out) {
  DBData* d = data(handle);
  if (!d) return;
  for (ID32 key : *db_get_id_list_for_tag(*d, tag)) vn::array::push_unique(out, key);
}

void get_tagged_from_list(u32 handle, const vn::Array<ID32>& tags, vn::Array<ID32>& out) {
  for (ID32 tag : tags) get_tagged(handle, tag, out);
}

void add_tags(u32 handle, ID32 asset, const vn::Array<ID32>& tags) {
  DBData* d = data(handle);
  DBItem* item = record_of(d, asset);
  if (!item) return;
  for (ID32 tag : tags) {
    bool carried = false;
    for (i32 i = 0; i < item->tag_count && !carried; ++i) carried = item->tags[i] == tag;
    if (carried) continue;
    if (item->tag_count < kMaxAssetTags) {
      item->tags[item->tag_count++] = tag;
      continue;
    }
    spdlog::warn("vorn / assets / tags / skipped adding asset tag `{}` on `{}`, too many tags (current max = `{}`)\n",
                 strings::initialized() ? strings::get(tag) : "", asset_text(*item), kMaxAssetTags);
  }
  db_unindex_tags(*d, item->asset_key, item->tags, item->tag_count);
  db_index_tags(*d, *item);
}

void remove_tags(u32 handle, ID32 asset, const vn::Array<ID32>& tags) {
  DBData* d = data(handle);
  DBItem* item = record_of(d, asset);
  if (!item) return;
  ID32 before[kMaxAssetTags];
  i32 before_count = item->tag_count;
  memcpy(before, item->tags, sizeof(before));
  for (ID32 tag : tags)
    for (i32 i = 0; i < item->tag_count; ++i)
      if (item->tags[i] == tag) {
        item->tags[i] = item->tags[--item->tag_count];
        item->tags[item->tag_count] = 0;
        break;
      }
  db_unindex_tags(*d, item->asset_key, before, before_count);
  db_index_tags(*d, *item);
}

void tag_descendants(u32 handle, ID32 tag, vn::Array<ID32>& out) {
  DBData* d = data(handle);
  if (!d) return;
  vn::array::push_unique(out, tag);
  vn::Array<ID32>* below = vn::hash::get(d->tag_descendants, tag, (vn::Array<ID32>*)nullptr);
  if (below)
    for (ID32 t : *below) vn::array::push_unique(out, t);
}

ID32 tag_parent(ID32 tag) {
  u32 length = 0;
  const char* text = text_of(tag, &length);
  if (!text) return 0;
  const char* dot = nullptr;
  for (u32 i = 0; i < length; ++i)
    if (text[i] == '.') dot = text + i;
  if (!dot || dot == text || (u32)(dot - text) > kMaxTagText) return 0;
  return strings::add(text, (u32)(dot - text));
}

ID32 tag_root(ID32 tag) {
  u32 length = 0;
  const char* text = text_of(tag, &length);
  if (!text) return 0;
  const char* dot = (const char*)memchr(text, '.', length);
  if (!dot || dot == text) return tag;
  if ((u32)(dot - text) > kMaxTagText) return 0;
  return strings::add(text, (u32)(dot - text));
}

}  // namespace db
}  // namespace vorn::assets
