// "vorn: assets": the Assets methods on asset databases: databases and their binary image,
// roots and records, lookups, listings and queries, tags, references, broken texts and the
// needs-compile decisions. Each calls one database operation. A database handle that is not
// live changes nothing: the method answers its empty value (null, false, -1, an empty list,
// or its receiver) after one log line.

#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/assets/vorn.assets.db.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.byte_reader.h"
#include "core/runtime/script/vorn.script.assets.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::script::assets {

namespace {

namespace as = vorn::assets;
namespace adb = vorn::assets::db;
using as::DBData;
using as::DBItem;

// The live database of slot 1, or null after one log line naming the method.
DBData* live(WrenVM* vm, const char* method, u32* handle) {
  *handle = handle_arg(vm, 1);
  DBData* d = adb::data(*handle);
  if (!d) spdlog::error("vorn / assets / {} / database handle {} is not live, nothing done\n", method, *handle);
  return d;
}

// Empty answers of a dead handle.
void empty_list(WrenVM* vm) {
  wrenEnsureSlots(vm, 1);
  wrenSetSlotNewList(vm, 0);
}

// A String argument, or null for any other value ("String or none").
const char* optional_text(WrenVM* vm, int slot) { return text_arg(vm, slot); }
// As optional_text, with an empty String counting as none.
const char* optional_nonempty(WrenVM* vm, int slot) {
  const char* t = text_arg(vm, slot);
  return t && t[0] ? t : nullptr;
}

bool bool_arg(WrenVM* vm, int slot) { return wrenGetSlotType(vm, slot) == WREN_TYPE_BOOL && wrenGetSlotBool(vm, slot); }

vn::Array<DBItem> item_array() { return vn::Array<DBItem>(vn::scratch_allocator()); }
vn::Array<ID32> id_array() { return vn::Array<ID32>(vn::scratch_allocator()); }

// The text of an id for a log line.
const char* name_of(ID32 id) { return vorn::strings::get(id); }

// A List of the texts of the ids; an id without text is skipped after `warn(id)`, or, with
// `unknown`, appended as that text.
template <typename Warn>
void write_ids(WrenVM* vm, const vn::Array<ID32>& ids, Warn warn, const char* unknown = nullptr) {
  wrenEnsureSlots(vm, 2);
  wrenSetSlotNewList(vm, 0);
  for (ID32 id : ids) {
    u32 length = 0;
    const char* text = vorn::strings::find(id, &length);
    if (!text && !unknown) {
      warn(id);
      continue;
    }
    if (text)
      wrenSetSlotBytes(vm, 1, text, length);
    else
      wrenSetSlotString(vm, 1, unknown);
    wrenInsertInList(vm, 0, -1, 1);
  }
}

// The tags of the List in the slot, interned, each once; other elements are skipped with a
// warning. False when the slot holds no List.
bool read_tags(WrenVM* vm, int slot, vn::Array<ID32>& out) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_LIST) return false;
  int count = wrenGetListCount(vm, slot);
  int scratch = wrenGetSlotCount(vm);
  wrenEnsureSlots(vm, scratch + 1);
  for (int i = 0; i < count; ++i) {
    wrenGetListElement(vm, slot, i, scratch);
    if (wrenGetSlotType(vm, scratch) != WREN_TYPE_STRING) {
      spdlog::warn("vorn / assets / get_tagged / warning - list of tags should be a list of strings, ignoring invalid value!\n");
      continue;
    }
    ID32 tag = id_arg(vm, scratch);
    bool seen = false;
    for (ID32 t : out) seen = seen || t == tag;
    if (!seen) vn::array::push(out, tag);
  }
  return true;
}

// --- databases -------------------------------------------------------------------------------

void vorn_assets_Assets_db_init(WrenVM* vm) { wrenSetSlotDouble(vm, 0, (double)adb::init()); }

void vorn_assets_Assets_db_destroy(WrenVM* vm) { wrenSetSlotBool(vm, 0, adb::destroy(handle_arg(vm, 1))); }

void vorn_assets_Assets_db_default(WrenVM* vm) { wrenSetSlotDouble(vm, 0, (double)adb::get_default()); }

void vorn_assets_Assets_db_default_set(WrenVM* vm) { adb::set_default(handle_arg(vm, 1)); }

void vorn_assets_Assets_db_set_mode(WrenVM* vm) {
  u32 h;
  if (!live(vm, "db_set_mode", &h)) return;
  i64 mode = 0;
  if (wrenGetSlotType(vm, 2) != WREN_TYPE_NUM || !number_to_integer(wrenGetSlotDouble(vm, 2), INT32_MIN, INT32_MAX, &mode)) {
    abort_fiber(vm, "Assets.db_set_mode expects the mode as a number");
    return;
  }
  adb::set_mode(h, (i32)mode);
}

void vorn_assets_Assets_db_compile(WrenVM* vm) {
  u32 h;
  if (!live(vm, "db_compile", &h)) return wrenSetSlotNull(vm, 0);
  // The host's allocator; a VM made before the host runs has the default one.
  vn::Array<u8> image(allocator() ? allocator() : vn::default_allocator());
  adb::compile(h, image);
  wrenSetSlotBytes(vm, 0, image.count ? (const char*)image.items : "", (size_t)image.count);
}

void vorn_assets_Assets_db_parse(WrenVM* vm) {
  if (wrenGetSlotType(vm, 1) != WREN_TYPE_STRING) {
    spdlog::error("vorn / assets / db_parse / expects the bytes of a database image as a string\n");
    return wrenSetSlotNull(vm, 0);
  }
  int length = 0;
  const char* bytes = wrenGetSlotBytes(vm, 1, &length);
  // The reader is bounded by the String's length: a short or foreign image makes nothing.
  ByteReader in(bytes, (u64)length);
  u32 h = adb::parse(in);
  if (h)
    wrenSetSlotDouble(vm, 0, (double)h);
  else
    wrenSetSlotNull(vm, 0);
}

void vorn_assets_Assets_db_commit(WrenVM* vm) {
  u32 h;
  if (live(vm, "db_commit", &h)) adb::commit(h);
}
void vorn_assets_Assets_db_commit_post(WrenVM* vm) {
  u32 h;
  if (live(vm, "db_commit_post", &h)) adb::commit_post(h);
}
void vorn_assets_Assets_db_commit_refs(WrenVM* vm) {
  u32 h;
  if (live(vm, "db_commit_refs", &h)) adb::commit_refs(h);
}

// --- roots and records -----------------------------------------------------------------------

void vorn_assets_Assets_db_define_root(WrenVM* vm) {
  u32 h;
  if (!live(vm, "db_define_root", &h)) return wrenSetSlotDouble(vm, 0, -1);
  wrenSetSlotDouble(vm, 0, (double)adb::define_root(h, text_arg(vm, 2), text_arg(vm, 3), text_arg(vm, 4)));
}

void vorn_assets_Assets_db_add_root_path(WrenVM* vm) {
  u32 h;
  if (live(vm, "db_add_root_path", &h)) adb::add_root_path(h, text_arg(vm, 2), text_arg(vm, 3), text_arg(vm, 4));
}

void vorn_assets_Assets_db_index_root(WrenVM* vm) {
  u32 h;
  if (!live(vm, "db_index_root", &h)) return;
  i64 root = -1;
  if (wrenGetSlotType(vm, 2) == WREN_TYPE_NUM) number_to_integer(wrenGetSlotDouble(vm, 2), INT32_MIN, INT32_MAX, &root);
  adb::index_root(h, (i32)root);
}

void vorn_assets_Assets_db_index_roots(WrenVM* vm) {
  u32 h;
  if (live(vm, "db_index_roots", &h)) adb::index_roots(h);
}

void vorn_assets_Assets_db_root_index(WrenVM* vm) {
  u32 h;
  const char* prefix = text_arg(vm, 2);
  if (!live(vm, "db_root_index", &h) || !prefix) return wrenSetSlotDouble(vm, 0, -1);
  wrenSetSlotDouble(vm, 0, (double)adb::root_index(h, prefix));
}

void vorn_assets_Assets_watch_roots(WrenVM* vm) {
  u32 h;
  if (live(vm, "watch_roots", &h)) adb::watch_roots(h);
}

void vorn_assets_Assets_db_add_ignore(WrenVM* vm) {
  u32 h;
  if (!live(vm, "db_add_ignore", &h)) return;
  if (wrenGetSlotType(vm, 2) != WREN_TYPE_LIST) {
    abort_fiber(vm, "Assets.db_add_ignore expects a list of patterns");
    return;
  }
  int count = wrenGetListCount(vm, 2);
  wrenEnsureSlots(vm, 4);
  vn::Array<const char*> patterns(vn::scratch_allocator());
  for (int i = 0; i < count; ++i) {
    wrenGetListElement(vm, 2, i, 3);
    if (wrenGetSlotType(vm, 3) != WREN_TYPE_STRING) {
      abort_fiber(vm, "Assets.db_add_ignore expects a list of patterns, each a string");
      return;
    }
    int length = 0;
    const char* text = wrenGetSlotBytes(vm, 3, &length);
    // The interned copy outlives the slot.
    vn::array::push(patterns, vorn::strings::find(vorn::strings::add(text, (u32)length)));
  }
  adb::add_ignore(h, patterns.items, (i32)patterns.count);
}

void add_item(WrenVM* vm, bool with_id, bool forget_times, const char* method) {
  u32 h;
  if (!live(vm, method, &h)) return;
  const char* first = text_arg(vm, 2);
  const char* path = text_arg(vm, 3);
  if (!first || !path) {
    abort_fiber(vm, "Assets: adding an item needs its root or asset and its file path as strings");
    return;
  }
  bool folder = bool_arg(vm, 4);
  if (with_id)
    adb::add_item_with_id(h, first, path, folder, forget_times);
  else
    adb::add_item(h, first, path, folder, forget_times);
}

void vorn_assets_Assets_db_add_item(WrenVM* vm) { add_item(vm, false, true, "db_add_item"); }
void vorn_assets_Assets_db_add_item_with_id(WrenVM* vm) { add_item(vm, true, true, "db_add_item_with_id"); }
void vorn_assets_Assets_db_add_item_with_id_5(WrenVM* vm) {
  add_item(vm, true, bool_arg(vm, 5), "db_add_item_with_id");
}

void vorn_assets_Assets_db_make_item(WrenVM* vm) {
  u32 h;
  wrenEnsureSlots(vm, 3);
  const char* root = text_arg(vm, 2);
  const char* path = text_arg(vm, 3);
  if (!live(vm, "db_make_item", &h) || !root || !path) return wrenSetSlotNull(vm, 0);
  DBItem item = adb::make_item(h, root, path, bool_arg(vm, 4));
  write_item_map(vm, 0, item);
  as::db_free_item(item);
}

void vorn_assets_Assets_db_remove_item(WrenVM* vm) {
  u32 h;
  const char* asset = text_arg(vm, 2);
  if (!live(vm, "db_remove_item", &h) || !asset) return wrenSetSlotBool(vm, 0, false);
  wrenSetSlotBool(vm, 0, adb::remove_item(h, asset));
}

// --- lookups ---------------------------------------------------------------------------------

void write_lookup(WrenVM* vm, const DBItem& item) {
  wrenEnsureSlots(vm, 3);
  write_item_map(vm, 0, item);
}

void vorn_assets_Assets_db_asset_from_path(WrenVM* vm) {
  u32 h;
  if (!live(vm, "db_asset_from_path", &h)) return wrenSetSlotNull(vm, 0);
  // By the path's text: two paths of one id each find their own record.
  int length = 0;
  const char* path = wrenGetSlotType(vm, 2) == WREN_TYPE_STRING ? wrenGetSlotBytes(vm, 2, &length) : nullptr;
  write_lookup(vm, path ? adb::asset_from_path(h, path, (u64)length) : adb::asset_from_path(h, (ID32)0));
}

void vorn_assets_Assets_db_asset_from_id(WrenVM* vm) {
  u32 h;
  if (!live(vm, "db_asset_from_id", &h)) return wrenSetSlotNull(vm, 0);
  write_lookup(vm, adb::asset_from_id(h, id_arg(vm, 2)));
}

void vorn_assets_Assets_db_asset_from_uuid(WrenVM* vm) {
  u32 h;
  if (!live(vm, "db_asset_from_uuid", &h)) return wrenSetSlotNull(vm, 0);
  const char* text = text_arg(vm, 2);
  // A text that does not parse is the zero UUID, which no record is found by.
  UUID uuid = text ? core::uuid_parse(text) : UUID{};
  if (!core::uuid_valid(uuid)) return wrenSetSlotNull(vm, 0);
  write_lookup(vm, adb::asset_from_uuid(h, uuid));
}

void vorn_assets_Assets_db_asset_get_root(WrenVM* vm) {
  u32 h;
  if (!live(vm, "db_asset_get_root", &h)) return wrenSetSlotNull(vm, 0);
  const char* root = adb::asset_get_root(h, id_arg(vm, 2));
  if (root)
    wrenSetSlotString(vm, 0, root);
  else
    wrenSetSlotNull(vm, 0);
}

void vorn_assets_Assets_db_has(WrenVM* vm) {
  u32 h;
  if (!live(vm, "db_has", &h)) return wrenSetSlotBool(vm, 0, false);
  wrenSetSlotBool(vm, 0, adb::has(h, id_arg(vm, 2)));
}

void vorn_assets_Assets_db_is_folder(WrenVM* vm) {
  u32 h;
  if (!live(vm, "db_is_folder", &h)) return wrenSetSlotBool(vm, 0, false);
  wrenSetSlotBool(vm, 0, adb::is_folder(h, id_arg(vm, 2)));
}

// --- listing and queries ---------------------------------------------------------------------

// list(db[, ext[, subtype[, path prefix]]]): a missing extension text lists every record; a
// given one that is not a String matches nothing.
void list(WrenVM* vm, int args) {
  u32 h;
  if (!live(vm, "list", &h)) return empty_list(vm);
  const char* ext = nullptr;
  const char* subtype = nullptr;
  const char* prefix = nullptr;
  if (args >= 2) ext = text_arg(vm, 2) ? text_arg(vm, 2) : "";
  if (args == 3 && wrenGetSlotType(vm, 3) != WREN_TYPE_NULL) {
    if (wrenGetSlotType(vm, 3) != WREN_TYPE_STRING) {
      spdlog::error("subtype should be a string!\n");
      abort_fiber(vm, "subtype should be a string!");
      return;
    }
    subtype = optional_nonempty(vm, 3);
  }
  if (args == 4) {
    subtype = text_arg(vm, 3) ? text_arg(vm, 3) : "";
    prefix = text_arg(vm, 4) ? text_arg(vm, 4) : "";
  }
  // Pointers to the records: no copies of them while their maps are made.
  vn::Array<const DBItem*> items(vn::scratch_allocator());
  adb::list_records(h, ext, subtype, prefix, items);
  write_item_list(vm, items);
}

void vorn_assets_Assets_list_1(WrenVM* vm) { list(vm, 1); }
void vorn_assets_Assets_list_2(WrenVM* vm) { list(vm, 2); }
void vorn_assets_Assets_list_3(WrenVM* vm) { list(vm, 3); }
void vorn_assets_Assets_list_4(WrenVM* vm) { list(vm, 4); }

void vorn_assets_Assets_list_folders(WrenVM* vm) {
  u32 h;
  if (!live(vm, "list_folders", &h)) return empty_list(vm);
  vn::Array<DBItem> items = item_array();
  adb::list_folders(h, optional_text(vm, 2), bool_arg(vm, 3), items);
  write_item_list(vm, items);
}

void vorn_assets_Assets_list_folders_with(WrenVM* vm) {
  u32 h;
  if (!live(vm, "list_folders_with", &h)) return empty_list(vm);
  vn::Array<DBItem> items = item_array();
  adb::list_folders_with(h, optional_text(vm, 2), items);
  write_item_list(vm, items);
}

void vorn_assets_Assets_modified_folders(WrenVM* vm) {
  u32 h;
  DBData* d = live(vm, "modified_folders", &h);
  if (!d) return empty_list(vm);
  vn::Array<DBItem> items = item_array();
  as::db_modified_folders(*d, nullptr, text_arg(vm, 2), optional_text(vm, 3), items);
  write_item_list(vm, items);
}

void vorn_assets_Assets_list_ids(WrenVM* vm) {
  u32 h;
  if (!live(vm, "list_ids", &h)) return empty_list(vm);
  vn::Array<ID32> ids = id_array();
  adb::list_ids(h, id_arg(vm, 2), ids);
  write_ids(vm, ids, [](ID32) {}, "<unknown>");
}

void vorn_assets_Assets_filter_(WrenVM* vm) {
  u32 h;
  if (live(vm, "filter_", &h)) adb::filter(h, handle_arg(vm, 2), handle_arg(vm, 3));
}

// --- tags ------------------------------------------------------------------------------------

void vorn_assets_Assets_db_list_tags(WrenVM* vm) {
  u32 h;
  if (!live(vm, "db_list_tags", &h)) return empty_list(vm);
  vn::Array<ID32> ids = id_array();
  adb::list_tags(h, ids);
  write_ids(vm, ids, [](ID32 id) {
    spdlog::warn("vorn / assets / tags / list tags is missing a string? tags list returned is incomplete - missing tag `{}`\n", id);
  });
}

void vorn_assets_Assets_db_get_tags(WrenVM* vm) {
  u32 h;
  if (!live(vm, "db_get_tags", &h)) return empty_list(vm);
  ID32 asset = id_arg(vm, 2);
  vn::Array<ID32> ids = id_array();
  adb::get_tags(h, asset, ids);
  write_ids(vm, ids, [asset](ID32 id) {
    spdlog::warn(
        "vorn / assets / tags / get tags is missing a string? tags list returned is incomplete for `{}` - missing tag `{}`\n",
        name_of(asset), id);
  });
}

void vorn_assets_Assets_db_get_tagged(WrenVM* vm) {
  u32 h;
  if (!live(vm, "db_get_tagged", &h)) return empty_list(vm);
  ID32 tag = id_arg(vm, 2);
  vn::Array<ID32> ids = id_array();
  adb::get_tagged(h, tag, ids);
  write_ids(vm, ids, [tag](ID32 id) {
    spdlog::warn(
        "vorn / assets / tags / get tagged is missing a string? asset ids list returned is incomplete for tag `{}` - missing "
        "asset id `{}`\n",
        name_of(tag), id);
  });
}

void vorn_assets_Assets_db_get_tagged_from_list(WrenVM* vm) {
  if (wrenGetSlotType(vm, 2) != WREN_TYPE_LIST) {
    abort_fiber(vm, "invalid tags list");
    return;
  }
  u32 h;
  if (!live(vm, "db_get_tagged_from_list", &h)) return empty_list(vm);
  vn::Array<ID32> tags = id_array(), ids = id_array();
  read_tags(vm, 2, tags);
  adb::get_tagged_from_list(h, tags, ids);
  write_ids(vm, ids, [](ID32 id) {
    spdlog::warn(
        "vorn / assets / tags / get tagged is missing a string? asset ids list returned is incomplete - missing asset id "
        "`{}`\n",
        id);
  });
}

void change_tags(WrenVM* vm, bool add, const char* method) {
  u32 h;
  if (!live(vm, method, &h)) return;
  vn::Array<ID32> tags = id_array();
  if (!read_tags(vm, 3, tags)) {
    abort_fiber(vm, "Assets: the tags must be a list of strings");
    return;
  }
  if (add)
    adb::add_tags(h, id_arg(vm, 2), tags);
  else
    adb::remove_tags(h, id_arg(vm, 2), tags);
}

void vorn_assets_Assets_db_add_tags(WrenVM* vm) { change_tags(vm, true, "db_add_tags"); }
void vorn_assets_Assets_db_remove_tags(WrenVM* vm) { change_tags(vm, false, "db_remove_tags"); }

void vorn_assets_Assets_db_tag_descendants(WrenVM* vm) {
  u32 h;
  if (!live(vm, "db_tag_descendants", &h)) return empty_list(vm);
  vn::Array<ID32> ids = id_array();
  adb::tag_descendants(h, id_arg(vm, 2), ids);
  write_ids(vm, ids, [](ID32) {});
}

void vorn_assets_Assets_db_tag_parent(WrenVM* vm) { write_id_text(vm, 0, adb::tag_parent(id_arg(vm, 1))); }
void vorn_assets_Assets_db_tag_root(WrenVM* vm) { write_id_text(vm, 0, adb::tag_root(id_arg(vm, 1))); }

// --- references, dependencies, broken texts --------------------------------------------------

void vorn_assets_Assets_db_reset_references(WrenVM* vm) {
  u32 h;
  if (live(vm, "db_reset_references", &h)) adb::reset_references(h, id_arg(vm, 2));
}
void vorn_assets_Assets_db_add_reference(WrenVM* vm) {
  u32 h;
  if (live(vm, "db_add_reference", &h)) adb::add_reference(h, id_arg(vm, 2), id_arg(vm, 3));
}
void vorn_assets_Assets_db_add_dependency(WrenVM* vm) {
  u32 h;
  if (live(vm, "db_add_dependency", &h)) adb::add_dependency(h, id_arg(vm, 2), id_arg(vm, 3));
}

void links(WrenVM* vm, const char* method, void (*get)(u32, ID32, vn::Array<ID32>&)) {
  u32 h;
  if (!live(vm, method, &h)) return empty_list(vm);
  ID32 asset = id_arg(vm, 2);
  vn::Array<ID32> ids = id_array();
  get(h, asset, ids);
  write_id_list(vm, name_of(asset), ids);
}

void vorn_assets_Assets_db_get_references(WrenVM* vm) { links(vm, "db_get_references", adb::get_references); }
void vorn_assets_Assets_db_get_referenced_by(WrenVM* vm) { links(vm, "db_get_referenced_by", adb::get_referenced_by); }
void vorn_assets_Assets_db_get_dependencies(WrenVM* vm) { links(vm, "db_get_dependencies", adb::get_dependencies); }
void vorn_assets_Assets_db_get_dependents(WrenVM* vm) { links(vm, "db_get_dependents", adb::get_dependents); }

void vorn_assets_Assets_db_add_broken(WrenVM* vm) {
  u32 h;
  const char* text = text_arg(vm, 3);
  if (!live(vm, "db_add_broken", &h)) return;
  if (!text) {
    abort_fiber(vm, "Assets.db_add_broken expects the broken reference as a string");
    return;
  }
  adb::add_broken(h, id_arg(vm, 2), text, bool_arg(vm, 4));
}

void vorn_assets_Assets_db_get_broken(WrenVM* vm) {
  u32 h;
  if (!live(vm, "db_get_broken", &h)) return empty_list(vm);
  vn::Array<const char*> texts(vn::scratch_allocator());
  adb::get_broken(h, id_arg(vm, 2), texts);
  wrenEnsureSlots(vm, 2);
  wrenSetSlotNewList(vm, 0);
  for (const char* t : texts) {
    wrenSetSlotString(vm, 1, t ? t : "");
    wrenInsertInList(vm, 0, -1, 1);
  }
}

// --- change tracking -------------------------------------------------------------------------
// A query names a handler version; it is asked without a type text, which the needs-compile
// decisions treat as a type of its own (docs/assets.md).

void vorn_assets_Assets_modify(WrenVM* vm) {
  u32 h;
  if (live(vm, "modify", &h)) adb::modify(h, id_arg(vm, 2));
}
void vorn_assets_Assets_db_begin_modified_view(WrenVM* vm) {
  u32 h;
  if (live(vm, "db_begin_modified_view", &h)) adb::begin_modified_view(h);
}
void vorn_assets_Assets_db_end_modified_view(WrenVM* vm) {
  u32 h;
  if (live(vm, "db_end_modified_view", &h)) adb::end_modified_view(h);
}

void vorn_assets_Assets_is_modified(WrenVM* vm) {
  u32 h;
  if (!live(vm, "is_modified", &h)) return wrenSetSlotBool(vm, 0, false);
  wrenSetSlotBool(vm, 0, adb::is_modified(h, nullptr, text_arg(vm, 2), id_arg(vm, 3)));
}

void vorn_assets_Assets_unmodified(WrenVM* vm) {
  u32 h;
  DBData* d = live(vm, "unmodified", &h);
  if (d) as::db_unmodified(*d, text_arg(vm, 2), text_arg(vm, 3), id_arg(vm, 4));
}

// modified(db, query[, ext[, subtype[, path prefix]]]).
void modified(WrenVM* vm, int args) {
  u32 h;
  DBData* d = live(vm, "modified", &h);
  if (!d) return empty_list(vm);
  const char* query = text_arg(vm, 2);
  vn::Array<DBItem> items = item_array();
  if (args == 2) {
    as::db_modified(*d, nullptr, query, items);
  } else {
    const char* ext = optional_text(vm, 3);
    const char* subtype = args >= 4 ? optional_nonempty(vm, 4) : nullptr;
    if (args == 5)
      as::db_modified_below(*d, nullptr, query, ext, subtype, text_arg(vm, 5) ? text_arg(vm, 5) : "", items);
    else
      as::db_modified_filtered(*d, nullptr, query, ext, subtype, items);
  }
  write_item_list(vm, items);
}

void vorn_assets_Assets_modified_2(WrenVM* vm) { modified(vm, 2); }
void vorn_assets_Assets_modified_3(WrenVM* vm) { modified(vm, 3); }
void vorn_assets_Assets_modified_4(WrenVM* vm) { modified(vm, 4); }
void vorn_assets_Assets_modified_5(WrenVM* vm) { modified(vm, 5); }

void vorn_assets_Assets_db_changed(WrenVM* vm) {
  u32 h;
  DBData* d = live(vm, "db_changed", &h);
  if (!d) return empty_list(vm);
  vn::Array<ID32> ids = id_array();
  as::db_changed(*d, ids);
  write_id_list(vm, "changed", ids);
}

void vorn_assets_Assets_db_version_changed(WrenVM* vm) {
  u32 h;
  DBData* d = live(vm, "db_version_changed", &h);
  if (!d) return empty_list(vm);
  const char* type = text_arg(vm, 2);
  vn::Array<ID32> ids = id_array();
  as::db_version_changed(*d, type, text_arg(vm, 3), ids);
  write_id_list(vm, type ? type : "", ids);
}

void vorn_assets_Assets_db_get_asset_state_(WrenVM* vm) {
  u32 h;
  if (live(vm, "db_get_asset_state_", &h)) adb::get_asset_state(h, handle_arg(vm, 2), handle_arg(vm, 3));
}

const Entry kDbEntries[] = {
    {"db_init()", vorn_assets_Assets_db_init},
    {"db_destroy(_)", vorn_assets_Assets_db_destroy},
    {"db_default()", vorn_assets_Assets_db_default},
    {"db_default_set(_)", vorn_assets_Assets_db_default_set},
    {"db_set_mode(_,_)", vorn_assets_Assets_db_set_mode},
    {"db_compile(_)", vorn_assets_Assets_db_compile},
    {"db_parse(_)", vorn_assets_Assets_db_parse},
    {"db_commit(_)", vorn_assets_Assets_db_commit},
    {"db_commit_post(_)", vorn_assets_Assets_db_commit_post},
    {"db_commit_refs(_)", vorn_assets_Assets_db_commit_refs},
    {"db_define_root(_,_,_,_)", vorn_assets_Assets_db_define_root},
    {"db_add_root_path(_,_,_,_)", vorn_assets_Assets_db_add_root_path},
    {"db_index_root(_,_)", vorn_assets_Assets_db_index_root},
    {"db_index_roots(_)", vorn_assets_Assets_db_index_roots},
    {"db_root_index(_,_)", vorn_assets_Assets_db_root_index},
    {"watch_roots(_)", vorn_assets_Assets_watch_roots},
    {"db_add_ignore(_,_)", vorn_assets_Assets_db_add_ignore},
    {"db_add_item(_,_,_,_)", vorn_assets_Assets_db_add_item},
    {"db_add_item_with_id(_,_,_,_)", vorn_assets_Assets_db_add_item_with_id},
    {"db_add_item_with_id(_,_,_,_,_)", vorn_assets_Assets_db_add_item_with_id_5},
    {"db_make_item(_,_,_,_)", vorn_assets_Assets_db_make_item},
    {"db_remove_item(_,_)", vorn_assets_Assets_db_remove_item},
    {"db_asset_from_path(_,_)", vorn_assets_Assets_db_asset_from_path},
    {"db_asset_from_id(_,_)", vorn_assets_Assets_db_asset_from_id},
    {"db_asset_from_uuid(_,_)", vorn_assets_Assets_db_asset_from_uuid},
    {"db_asset_get_root(_,_)", vorn_assets_Assets_db_asset_get_root},
    {"db_has(_,_)", vorn_assets_Assets_db_has},
    {"db_is_folder(_,_)", vorn_assets_Assets_db_is_folder},
    {"list(_)", vorn_assets_Assets_list_1},
    {"list(_,_)", vorn_assets_Assets_list_2},
    {"list(_,_,_)", vorn_assets_Assets_list_3},
    {"list(_,_,_,_)", vorn_assets_Assets_list_4},
    {"list_folders(_,_,_)", vorn_assets_Assets_list_folders},
    {"list_folders_with(_,_)", vorn_assets_Assets_list_folders_with},
    {"modified_folders(_,_,_)", vorn_assets_Assets_modified_folders},
    {"list_ids(_,_)", vorn_assets_Assets_list_ids},
    {"filter_(_,_,_)", vorn_assets_Assets_filter_},
    {"db_list_tags(_)", vorn_assets_Assets_db_list_tags},
    {"db_get_tags(_,_)", vorn_assets_Assets_db_get_tags},
    {"db_get_tagged(_,_)", vorn_assets_Assets_db_get_tagged},
    {"db_get_tagged_from_list(_,_)", vorn_assets_Assets_db_get_tagged_from_list},
    {"db_add_tags(_,_,_)", vorn_assets_Assets_db_add_tags},
    {"db_remove_tags(_,_,_)", vorn_assets_Assets_db_remove_tags},
    {"db_tag_descendants(_,_)", vorn_assets_Assets_db_tag_descendants},
    {"db_tag_parent(_)", vorn_assets_Assets_db_tag_parent},
    {"db_tag_root(_)", vorn_assets_Assets_db_tag_root},
    {"db_reset_references(_,_)", vorn_assets_Assets_db_reset_references},
    {"db_add_reference(_,_,_)", vorn_assets_Assets_db_add_reference},
    {"db_add_dependency(_,_,_)", vorn_assets_Assets_db_add_dependency},
    {"db_get_references(_,_)", vorn_assets_Assets_db_get_references},
    {"db_get_referenced_by(_,_)", vorn_assets_Assets_db_get_referenced_by},
    {"db_get_dependencies(_,_)", vorn_assets_Assets_db_get_dependencies},
    {"db_get_dependents(_,_)", vorn_assets_Assets_db_get_dependents},
    {"db_add_broken(_,_,_,_)", vorn_assets_Assets_db_add_broken},
    {"db_get_broken(_,_)", vorn_assets_Assets_db_get_broken},
    {"modify(_,_)", vorn_assets_Assets_modify},
    {"db_begin_modified_view(_)", vorn_assets_Assets_db_begin_modified_view},
    {"db_end_modified_view(_)", vorn_assets_Assets_db_end_modified_view},
    {"is_modified(_,_,_)", vorn_assets_Assets_is_modified},
    {"unmodified(_,_,_,_)", vorn_assets_Assets_unmodified},
    {"modified(_,_)", vorn_assets_Assets_modified_2},
    {"modified(_,_,_)", vorn_assets_Assets_modified_3},
    {"modified(_,_,_,_)", vorn_assets_Assets_modified_4},
    {"modified(_,_,_,_,_)", vorn_assets_Assets_modified_5},
    {"db_changed(_)", vorn_assets_Assets_db_changed},
    {"db_version_changed(_,_,_)", vorn_assets_Assets_db_version_changed},
    {"db_get_asset_state_(_,_,_)", vorn_assets_Assets_db_get_asset_state_},
};

}  // namespace

const Entry* db_entries(u32* count) {
  *count = (u32)(sizeof(kDbEntries) / sizeof(kDbEntries[0]));
  return kDbEntries;
}

}  // namespace vorn::script::assets
