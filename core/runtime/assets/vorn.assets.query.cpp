// Queries over asset records: lists by extension, subtype, path and folder, the block-driven
// `filter` and asset-state queries, lookups by path and root, and the modified view.

#include <cstdlib>
#include <cstring>
#include <string_view>

#include <spdlog/spdlog.h>

#include "core/runtime/assets/vorn.assets.db.h"
#include "core/runtime/assets/vorn.assets.internal.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/vorn.runtime.h"

namespace vorn::assets {

namespace {

using blocks::BlockFieldType;
using blocks::BlockFieldValue;
using blocks::BlockStruct;

bool begins_with(const char* text, i32 length, const char* prefix) {
  size_t n = strlen(prefix);
  return text && (size_t)length >= n && memcmp(text, prefix, n) == 0;
}

// One field of a query or state row, found by name; absent when the block type lacks it.
struct Field {
  BlockStruct block;
  u32 row;
  i32 index;
  BlockFieldType type;

  Field(BlockStruct b, u32 r, const char* name)
      : block(b), row(r), index(blocks::get_field_index(b, core::id32(name))),
        type(index >= 0 ? blocks::field_type(b, index) : BlockFieldType::invalid) {}
  bool exists() const { return index >= 0; }
  bool is_text() const {
    return type == BlockFieldType::string || type == BlockFieldType::id32 || type == BlockFieldType::option;
  }

  BlockFieldValue at(i32 element) const { return blocks::field_value_at(block, row, index, element); }
  // The key of a text field; 0 when absent, not a text field or empty.
  ID32 key() const {
    if (!exists() || !is_text() || blocks::field_is_array(block, index)) return 0;
    ID32 k = at(0).as.id_32;
    u32 length = 0;
    if (k == 0 || (strings::initialized() && strings::find(k, &length) && length == 0)) return 0;
    return k;
  }
  const char* text() const {
    ID32 k = key();
    return k && strings::initialized() ? strings::find_text(k) : nullptr;
  }
  f64 number(f64 otherwise) const {
    if (!exists() || blocks::field_is_array(block, index)) return otherwise;
    f64 n = otherwise;
    return blocks::scalar_number(at(0), &n) ? n : otherwise;
  }
  // The non-zero ids of an array field of texts.
  void ids(vn::Array<ID32>& out) const {
    if (!exists() || !is_text() || !blocks::field_is_array(block, index)) return;
    i32 n = blocks::field_array_count(block, row, index);
    for (i32 i = 0; i < n; ++i)
      if (ID32 k = at(i).as.id_32) vn::array::push(out, k);
  }

  void set_bits(u64 bits, i32 element) const {
    BlockFieldValue v;
    v.type = type;
    switch (type) {
      case BlockFieldType::string:
      case BlockFieldType::id32:
      case BlockFieldType::option:
      case BlockFieldType::uint32: v.as.uint32 = (u32)bits; break;
      case BlockFieldType::asset: v.as.asset.asset = (ID32)bits; break;
      case BlockFieldType::boolean: v.as.boolean = bits ? 1 : 0; break;
      default: return;
    }
    blocks::field_set_value(block, row, index, element, v);
  }
  void set_text(const char* text) const {
    if (exists() && is_text()) set_bits(text && text[0] && strings::initialized() ? strings::add(text) : 0, 0);
  }
  void set_bool(bool value) const {
    if (exists() && type == BlockFieldType::boolean) set_bits(value ? 1 : 0, 0);
  }
  void set_number(f64 value) const {
    if (!exists()) return;
    BlockFieldValue v;
    v.type = type;
    if (type == BlockFieldType::number || type == BlockFieldType::float64)
      v.as.float64 = value;
    else if (type == BlockFieldType::float32)
      v.as.float32 = (f32)value;
    else
      return;
    blocks::field_set_value(block, row, index, 0, v);
  }
};

// Each listed tag, then its registered descendants; the groups kept apart.
void expand(DBData& d, const vn::Array<ID32>& tags, vn::Array<vn::Array<ID32>*>& groups) {
  for (ID32 tag : tags) {
    vn::Array<ID32>* group = VN_NEW(vn::default_allocator(), vn::Array<ID32>, vn::default_allocator());
    vn::array::push(*group, tag);
    if (vn::Array<ID32>* below = vn::hash::get(d.tag_descendants, tag, (vn::Array<ID32>*)nullptr))
      for (ID32 t : *below) vn::array::push_unique(*group, t);
    vn::array::push(groups, group);
  }
}

bool carries(const DBItem& item, const vn::Array<ID32>& tags) {
  for (i32 i = 0; i < item.tag_count; ++i)
    for (ID32 t : tags)
      if (item.tags[i] == t) return true;
  return false;
}

i64 links(vn::Hash<vn::Array<u64>*>& map, const DBItem& item) {
  if (!core::uuid_valid(item.uuid)) return 0;
  vn::Array<u64>* list = vn::hash::get(map, uuid_key(item.uuid), (vn::Array<u64>*)nullptr);
  return list ? (i64)list->count : 0;
}

struct Bounds {
  i64 min_refs, max_refs, min_by, max_by;
  bool any() const { return min_refs >= 0 || max_refs >= 0 || min_by >= 0 || max_by >= 0; }
  bool pass(i64 refs, i64 by) const {
    return !(min_refs >= 0 && refs < min_refs) && !(max_refs >= 0 && refs > max_refs) &&
           !(min_by >= 0 && by < min_by) && !(max_by >= 0 && by > max_by);
  }
};

void uuid_text(const UUID& u, char out[37]) { core::uuid_to_string(u, out); }

}  // namespace

ExtSet ext_set(const char* text) {
  ExtSet set;
  if (!text) return set;
  const char* p = text;
  while (*p && set.count < 8) {
    while (*p == ',' || *p == ' ') ++p;
    const char* start = p;
    while (*p && *p != ',' && *p != ' ') ++p;
    if (p > start) set.keys[set.count++] = core::hash_32(start, (u64)(p - start));
  }
  return set;
}

UUID content_hash(const char* path) {
  if (!path) return UUID{};
  u64 size = 0;
  u8* bytes = io::read_file(path, &size);
  if (!bytes) return UUID{};
  UUID out{};
  core::hash_128(bytes, size, &out.hi, &out.lo);
  free(bytes);
  return out;
}

namespace db {

namespace {

// The records a listing takes, each passed to `take` in item order (room for all of them up
// front in `out` when nothing is filtered).
template <typename T, typename Take>
void each_listed(DBData* d, const char* ext, const char* subtype, const char* path_prefix, vn::Array<T>& out, Take take) {
  ExtSet set = ext_set(ext);
  ID32 sub = subtype ? core::hash_32(subtype, strlen(subtype)) : 0;
  if (!ext && !subtype && !path_prefix && out.capacity < out.count + d->items.count)
    vn::array::set_capacity(out, out.count + d->items.count);
  for (const DBItem& item : d->items) {
    if (ext && !set.has(item.ext_key)) continue;
    if (subtype && (item.is_folder || item.subtype_len <= 0 || item.subtype_key != sub)) continue;
    if (path_prefix && !begins_with(item.path, item.path_len, path_prefix)) continue;
    take(item);
  }
}

}  // namespace

void list(u32 handle, const char* ext, const char* subtype, const char* path_prefix, vn::Array<DBItem>& out) {
  DBData* d = detail::db_live(handle, "list");
  if (!d) return;
  each_listed(d, ext, subtype, path_prefix, out, [&](const DBItem& item) { vn::array::push(out, item); });
}

void list_records(u32 handle, const char* ext, const char* subtype, const char* path_prefix,
                  vn::Array<const DBItem*>& out) {
  DBData* d = detail::db_live(handle, "list");
  if (!d) return;
  each_listed(d, ext, subtype, path_prefix, out, [&](const DBItem& item) { vn::array::push(out, &item); });
}

void list_folders(u32 handle, const char* prefix, bool by_path, vn::Array<DBItem>& out) {
  DBData* d = detail::db_live(handle, "list folders");
  if (!d) return;
  bool test = prefix && prefix[0];
  for (const DBItem& item : d->items) {
    if (!item.is_folder) continue;
    if (test && !(by_path ? begins_with(item.path, item.path_len, prefix) : begins_with(item.asset, item.asset_len, prefix)))
      continue;
    vn::array::push(out, item);
  }
}

void list_folders_with(u32 handle, const char* subtype, vn::Array<DBItem>& out) {
  DBData* d = detail::db_live(handle, "list folders with");
  if (!d) return;
  ID32 sub = subtype ? core::hash_32(subtype, strlen(subtype)) : 0;
  for (const DBItem& item : d->items)
    if (item.is_folder && (!subtype || item.subtype_key == sub)) vn::array::push(out, item);
}

bool is_folder(u32 handle, ID32 asset) {
  DBItem item = asset_from_id(handle, asset);
  return item.asset_key == asset && item.is_folder;
}

void list_ids(u32 handle, ID32 type, vn::Array<ID32>& out) {
  if (!detail::db_live(handle, "list ids")) return;
  BlockStruct block = get_block(type);
  if (!block || !blocks::valid_block(block)) return;
  i32 n = blocks::instance_count(block);
  for (i32 i = 0; i < n; ++i) vn::array::push(out, (ID32)blocks::get_handle(block, blocks::get_instance_at(block, i)));
}

void filter(u32 handle, u32 query_block, u32 query_instance) {
  DBData* d = detail::db_live(handle, "filter");
  if (!d) return;
  BlockStruct b = query_block;
  if (!blocks::valid_block(b) || !blocks::valid_instance(b, query_instance)) {
    spdlog::error("vorn / assets / filter / invalid query block or instance\n");
    return;
  }
  f64 start = runtime::now();
  vn::Allocator* a = vn::default_allocator();
  const char* ext = Field(b, query_instance, "ext").text();
  ID32 subtype = Field(b, query_instance, "subtype").key();
  ID32 root = Field(b, query_instance, "root").key();
  const char* id_pattern = Field(b, query_instance, "id_pattern").text();
  const char* path_pattern = Field(b, query_instance, "path_pattern").text();
  // With a version text only records that need compiling for it (and the handler "type" when
  // the row has that field) pass.
  const char* version = Field(b, query_instance, "version").text();
  u64 version_hash = compile_hash(version);
  const char* type = Field(b, query_instance, "type").text();
  u64 type_hash = query_type_hash(type);
  Bounds bounds{(i64)Field(b, query_instance, "min_references").number(-1),
                (i64)Field(b, query_instance, "max_references").number(-1),
                (i64)Field(b, query_instance, "min_referenced_by").number(-1),
                (i64)Field(b, query_instance, "max_referenced_by").number(-1)};
  i32 folder_mode = (i32)Field(b, query_instance, "folder_mode").number(0);
  f64 limit_value = Field(b, query_instance, "limit").number(0);
  i64 limit = limit_value > 0 ? (i64)limit_value : 0;
  ExtSet set = ext_set(ext);

  vn::Array<ID32> all_tags(a), any_tags(a), exclude_tags(a);
  Field(b, query_instance, "all_tags").ids(all_tags);
  Field(b, query_instance, "any_tags").ids(any_tags);
  Field(b, query_instance, "exclude_tags").ids(exclude_tags);
  vn::Array<vn::Array<ID32>*> groups(a), any_groups(a), exclude_groups(a);
  expand(*d, all_tags, groups);
  expand(*d, any_tags, any_groups);
  expand(*d, exclude_tags, exclude_groups);
  vn::Array<ID32> any(a), exclude(a);
  for (vn::Array<ID32>* g : any_groups)
    for (ID32 t : *g) vn::array::push(any, t);
  for (vn::Array<ID32>* g : exclude_groups)
    for (ID32 t : *g) vn::array::push(exclude, t);

  // Candidates: every record, or the records of the first tag group.
  vn::Array<u64> candidates(a);
  if (groups.count == 0) {
    vn::array::resize(candidates, d->items.count);
    for (u64 i = 0; i < d->items.count; ++i) candidates.items[i] = i;
  } else {
    vn::Hash<bool> seen(a);
    for (ID32 tag : *groups.items[0]) {
      vn::Array<ID32>* assets = vn::hash::get(d->tag_assets, tag, (vn::Array<ID32>*)nullptr);
      if (!assets) continue;
      for (ID32 key : *assets) {
        if (vn::hash::has(seen, key)) continue;
        vn::hash::set(seen, key, true);
        const u64* at = vn::hash::get_ptr(d->asset_index, key);
        if (at && *at < d->items.count) vn::array::push(candidates, *at);
      }
    }
  }

  vn::Array<ID32> results(a);
  for (u64 at : candidates) {
    const DBItem& item = d->items.items[at];
    if (folder_mode == 0 && item.is_folder) continue;
    if (folder_mode == 2 && !item.is_folder) continue;
    if (ext && !set.has(item.ext_key)) continue;
    if (subtype && item.subtype_key != subtype) continue;
    if (root && item.root_key != root) continue;
    bool in_groups = true;
    for (vn::Array<ID32>* g : groups)
      if (!(in_groups = carries(item, *g))) break;
    if (!in_groups) continue;
    if (exclude.count && carries(item, exclude)) continue;
    if (any.count && !carries(item, any)) continue;
    if (id_pattern && !glob_match(id_pattern, item.id ? item.id : "", (u64)item.id_len)) continue;
    if (path_pattern && !glob_match(path_pattern, item.path ? item.path : "", (u64)item.path_len)) continue;
    if (bounds.any() && !bounds.pass(links(d->references, item), links(d->referenced_by, item))) continue;
    if (version && !db_needs_compile(*d, type_hash, version_hash, item)) continue;
    vn::array::push(results, item.asset_key);
    if (limit > 0 && (i64)results.count >= limit) break;
  }

  Field out(b, query_instance, "results");
  if (out.exists() && blocks::field_is_array(b, out.index)) {
    blocks::field_array_resize(b, query_instance, out.index, (i32)results.count);
    for (u64 i = 0; i < results.count; ++i) out.set_bits(results.items[i], (i32)i);
  }
  for (auto* list : {&groups, &any_groups, &exclude_groups})
    for (vn::Array<ID32>* g : *list) VN_DELETE(a, g);
  Field(b, query_instance, "elapsed_ms").set_number((runtime::now() - start) * 1000.0);
}

void get_asset_state(u32 handle, u32 state_block, u32 state_instance) {
  DBData* d = detail::db_live(handle, "get asset state");
  if (!d) return;
  BlockStruct b = state_block;
  if (!blocks::valid_block(b) || !blocks::valid_instance(b, state_instance)) {
    spdlog::error("vorn / assets / get_asset_state / invalid state block or instance\n");
    return;
  }
  Field asset(b, state_instance, "asset");
  ID32 key = asset.exists() && asset.type != BlockFieldType::asset ? asset.at(0).as.id_32
             : asset.exists()                                       ? asset.at(0).as.asset.asset
                                                                    : 0;
  const u64* at = key ? vn::hash::get_ptr(d->asset_index, key) : nullptr;
  const DBItem* item = at && *at < d->items.count && d->items.items[*at].asset_key == key ? &d->items.items[*at] : nullptr;
  Field(b, state_instance, "found").set_bool(item != nullptr);
  DBTimes t = item ? vn::hash::get(d->times, key, DBTimes{}) : DBTimes{};
  bool exists = item && !item->is_folder && io::exists(item->path) && !io::is_directory(item->path);
  char hash[37] = {0};
  if (item && t.time != 0) uuid_text(t.hash, hash);
  char now_hash[37] = {0};
  if (exists) uuid_text(content_hash(item->path), now_hash);
  Field(b, state_instance, "path").set_text(item ? item->path : nullptr);
  Field(b, state_instance, "compiled_time").set_number(t.time);
  Field(b, state_instance, "compiled_hash").set_text(hash);
  Field(b, state_instance, "recorded_time").set_number(item ? item->modified_time : 0);
  Field(b, state_instance, "dirty").set_bool(t.dirty != 0);
  Field(b, state_instance, "file_exists").set_bool(exists);
  Field(b, state_instance, "file_time").set_number(exists ? io::modified_time(item->path) : 0);
  Field(b, state_instance, "file_hash").set_text(now_hash);
}

DBItem asset_from_path(u32 handle, const char* path, u64 length) {
  DBData* d = detail::db_live(handle, "asset from path");
  if (!d || !path) return DBItem{};
  const u64* at = vn::hash::get_ptr(d->path_index, core::hash_32(path, length));
  if (at && *at < d->items.count && db_same_path(d->items.items[*at], path, length)) return d->items.items[*at];
  if (d->path_keys_shared)
    for (const DBItem& item : d->items)
      if (db_same_path(item, path, length)) return item;
  spdlog::error("vorn / assets / db / asset from path failed to find the associated path... path `{}`\n",
                std::string_view(path, length));
  return DBItem{};
}

DBItem asset_from_path(u32 handle, ID32 path) {
  DBData* d = detail::db_live(handle, "asset from path");
  if (!d) return DBItem{};
  const u64* at = vn::hash::get_ptr(d->path_index, path);
  if (at && *at < d->items.count && d->items.items[*at].path_key == path) return d->items.items[*at];
  spdlog::error("vorn / assets / db / asset from path failed to find the associated path... path id `{}`\n", detail::db_text_of(path));
  return DBItem{};
}

const char* asset_get_root(u32 handle, ID32 asset) {
  DBData* d = detail::db_live(handle, "asset get root");
  if (!d) return nullptr;
  const u64* at = vn::hash::get_ptr(d->asset_index, asset);
  if (!at || *at >= d->items.count || d->items.items[*at].asset_key != asset) {
    spdlog::debug("vorn / assets / db / asset from id failed to find the associated asset id... asset id `{}`\n",
                  detail::db_text_of(asset));
    return nullptr;
  }
  i32 root = d->items.items[*at].root_index;
  if (root < 0 || (u64)root >= d->roots.count) {
    spdlog::debug("vorn / assets / db / asset `{}` has no root in this database (root index {})\n", detail::db_text_of(asset), root);
    return nullptr;
  }
  return d->roots.items[root].path;
}

void begin_modified_view(u32 handle) {
  DBData* d = detail::db_live(handle, "begin modified view");
  if (!d) return;
  if (d->modified_view_open)
    spdlog::error(
        "vorn / assets / db / a modified view was already open, a flow ended without closing it. resetting the view\n");
  vn::hash::clear(d->modified_view);
  d->modified_view_open = true;
}

void end_modified_view(u32 handle) {
  DBData* d = detail::db_live(handle, "end modified view");
  if (!d) return;
  d->modified_view_open = false;
  vn::hash::clear(d->modified_view);
}

}  // namespace db
}  // namespace vorn::assets
