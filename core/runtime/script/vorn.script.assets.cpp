// "vorn: assets": the binder of the classes Assets and Strings, the script values of asset
// records, id lists and dev parcels, and the Assets methods that need no database: loaded
// assets, their handles and compiled data, script sources, render data and dev parcels. The
// database methods are in vorn.script.assets.db.cpp, the compiles in vorn.script.assets.compile.cpp,
// the shader builds in vorn.script.assets.shaders.cpp and the mesh compiles in
// vorn.script.assets.mesh.cpp.

#include "core/runtime/script/vorn.script.assets.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <spdlog/spdlog.h>

#include "core/runtime/assets/vorn.assets.build.h"
#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/assets/vorn.assets.parcel.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/script/vorn.script.gc.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::script::assets {

namespace as = vorn::assets;

// --- shared arguments and results ------------------------------------------------------------

namespace {

// A number argument as 64 integer bits truncated toward zero (0 for anything else).
u64 integer_arg(WrenVM* vm, int slot) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_NUM) return 0;
  double d = wrenGetSlotDouble(vm, slot);
  if (d >= 0.0 && d < 18446744073709551616.0) return (u64)d;
  if (d < 0.0 && d >= -9223372036854775808.0) return (u64)(i64)d;
  return 0;
}

void set_text(WrenVM* vm, int slot, const char* text, i32 length) {
  wrenSetSlotBytes(vm, slot, text && length > 0 ? text : "", text && length > 0 ? (size_t)length : 0);
}

}  // namespace

u32 handle_arg(WrenVM* vm, int slot) { return (u32)integer_arg(vm, slot); }

ID32 id_arg(WrenVM* vm, int slot) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_STRING) return 0;
  int length = 0;
  const char* text = wrenGetSlotBytes(vm, slot, &length);
  return vorn::strings::add(text, (u32)length);
}

const char* text_arg(WrenVM* vm, int slot) {
  return wrenGetSlotType(vm, slot) == WREN_TYPE_STRING ? wrenGetSlotString(vm, slot) : nullptr;
}

namespace {

constexpr const char* kItemKeys[] = {"id", "asset", "path", "ext", "subtype", "prefix", "root", "meta_uuid", "is_folder"};
constexpr int kItemKeyCount = (int)(sizeof(kItemKeys) / sizeof(kItemKeys[0]));

// Strings of a list that many records hold alike (extensions, subtypes, prefixes, roots): each
// text made once, kept in a slot of its own while the list is built. Strings are values, so a
// map cannot tell a shared one from its own.
struct SharedTexts {
  static constexpr int kSlots = 16;
  struct Text {
    const char* bytes;
    i32 length;
  };
  int first = 0;
  int used = 0;
  Text texts[kSlots] = {};
  // The slot holding the text, or -1 when the cache is full.
  int slot(WrenVM* vm, const char* text, i32 length) {
    if (!text || length < 0) length = 0;
    for (int i = 0; i < used; ++i)
      if (texts[i].length == length && (texts[i].bytes == text || length == 0 || memcmp(texts[i].bytes, text, (size_t)length) == 0))
        return first + i;
    if (used == kSlots) return -1;
    texts[used] = {text, length};
    set_text(vm, first + used, text, length);
    return first + used++;
  }
};

// The item map into `slot`: its nine keys are in the slots from `keys` on and its values are
// put into the nine slots from `values` on (the texts records hold alike come from `shared`
// where there is one), then the map is made from those slots in one step.
void item_map(WrenVM* vm, int slot, int keys, int values, SharedTexts* shared, const as::DBItem& item) {
  if (item.id_key == 0) {
    wrenSetSlotNull(vm, slot);
    return;
  }
  int key_slots[kItemKeyCount], value_slots[kItemKeyCount];
  int k = 0;
  auto entry = [&](int from) {
    key_slots[k] = keys + k;
    value_slots[k] = from;
    ++k;
  };
  const struct {
    const char* text;
    i32 length;
    bool common;
  } texts[] = {{item.id, item.id_len, false},         {item.asset, item.asset_len, false},
               {item.path, item.path_len, false},     {item.ext, item.ext_len, true},
               {item.subtype, item.subtype_len, true}, {item.prefix, item.prefix_len, true},
               {item.root, item.root_len, true}};
  for (const auto& t : texts) {
    int from = t.common && shared ? shared->slot(vm, t.text, t.length) : -1;
    if (from < 0) {
      from = values + k;
      set_text(vm, from, t.text, t.length);
    }
    entry(from);
  }
  // The UUID text lives in one shared buffer: the VM copies it before the next format.
  wrenSetSlotString(vm, values + k, core::uuid_cstr(item.uuid));
  entry(values + k);
  wrenSetSlotBool(vm, values + k, item.is_folder != 0);
  entry(values + k);
  wrenSetSlotNewMapOfSlots(vm, slot, kItemKeyCount, key_slots, value_slots);
}

void set_item_keys(WrenVM* vm, int keys) {
  for (int k = 0; k < kItemKeyCount; ++k) wrenSetSlotString(vm, keys + k, kItemKeys[k]);
}

}  // namespace

void write_item_map(WrenVM* vm, int slot, const as::DBItem& item) {
  const int keys = slot + 1, values = keys + kItemKeyCount;
  wrenEnsureSlots(vm, values + kItemKeyCount);
  set_item_keys(vm, keys);
  item_map(vm, slot, keys, values, nullptr, item);
}

// The keys are made once per list, and the texts records hold alike once per text. No
// collection starts while the list is made (a listing of 10,000 records ran about twenty),
// unless a frame collector's cycle is under way: the frame steps finish that one, where the
// end of a hold would finish it here.
namespace {

// The list of `count` records, the i-th from `at(i)`.
template <typename At>
void write_items(WrenVM* vm, u64 count, At at) {
  std::optional<gc::Hold> hold;
  if (gc::state() == gc::kIdle) hold.emplace(vm);
  constexpr int kValues = 2, kKeys = kValues + kItemKeyCount;
  SharedTexts shared;
  shared.first = kKeys + kItemKeyCount;
  wrenEnsureSlots(vm, shared.first + SharedTexts::kSlots);
  wrenSetSlotNewListWithCapacity(vm, 0, (int)count);
  set_item_keys(vm, kKeys);
  for (u64 i = 0; i < count; ++i) {
    item_map(vm, 1, kKeys, kValues, &shared, at(i));
    wrenInsertInList(vm, 0, -1, 1);
  }
}

}  // namespace

void write_item_list(WrenVM* vm, const vn::Array<as::DBItem>& items) {
  write_items(vm, items.count, [&](u64 i) -> const as::DBItem& { return items.items[i]; });
}

void write_item_list(WrenVM* vm, const vn::Array<const as::DBItem*>& items) {
  write_items(vm, items.count, [&](u64 i) -> const as::DBItem& { return *items.items[i]; });
}

void write_id_text(WrenVM* vm, int slot, ID32 id) {
  u32 length = 0;
  const char* text = id ? vorn::strings::find(id, &length) : nullptr;
  if (text)
    wrenSetSlotBytes(vm, slot, text, length);
  else
    wrenSetSlotNull(vm, slot);
}

void write_id_list(WrenVM* vm, const char* label, const vn::Array<ID32>& ids) {
  wrenEnsureSlots(vm, 2);
  wrenSetSlotNewList(vm, 0);
  for (ID32 id : ids) {
    u32 length = 0;
    const char* text = vorn::strings::find(id, &length);
    if (!text) {
      spdlog::warn(
          "vorn / assets / references / get reference is missing a string? refs list returned is incomplete for `{}` - "
          "missing id `{}`\n",
          label ? label : "", id);
      continue;
    }
    wrenSetSlotBytes(vm, 1, text, length);
    wrenInsertInList(vm, 0, -1, 1);
  }
}

namespace {

// --- loaded assets and their data ------------------------------------------------------------

void vorn_assets_Assets_has_data(WrenVM* vm) {
  ID32 type = id_arg(vm, 1), id = id_arg(vm, 2);
  wrenSetSlotBool(vm, 0, as::has_data(type, id));
}

void vorn_assets_Assets_get_data(WrenVM* vm) {
  ID32 type = id_arg(vm, 1), id = id_arg(vm, 2);
  u64 size = 0;
  bool owned = false;
  const u8* bytes = as::get_data(type, id, &size, &owned);
  wrenEnsureSlots(vm, 1);
  if (!bytes)
    wrenSetSlotNull(vm, 0);
  else
    wrenSetSlotBytes(vm, 0, size ? (const char*)bytes : "", (size_t)size);
  // Parcel bytes stay with the parcel; a file read is ours.
  if (bytes && owned) free((void*)bytes);
}

void vorn_assets_Assets_get_handle(WrenVM* vm) {
  if (wrenGetSlotType(vm, 1) != WREN_TYPE_STRING) {
    abort_fiber(vm, "invalid type ID passed to Assets.get_handle() - expected a string!");
    return;
  }
  if (wrenGetSlotType(vm, 2) != WREN_TYPE_STRING) {
    abort_fiber(vm, "invalid asset ID passed to Assets.get_handle() - expected a string!\n");
    return;
  }
  ID32 type = id_arg(vm, 1), id = id_arg(vm, 2);
  wrenSetSlotDouble(vm, 0, (double)as::get_handle(type, id));
}

void vorn_assets_Assets_set_handle(WrenVM* vm) {
  ID32 type = id_arg(vm, 1), id = id_arg(vm, 2);
  as::set_handle(type, id, handle_arg(vm, 3));
}

void vorn_assets_Assets_get_id_from_handle(WrenVM* vm) {
  ID32 type = id_arg(vm, 1);
  write_id_text(vm, 0, as::get_id_from_handle(type, handle_arg(vm, 2)));
}

void vorn_assets_Assets_get_block(WrenVM* vm) { wrenSetSlotDouble(vm, 0, (double)(u32)as::get_block(id_arg(vm, 1))); }

// The id of a text argument hashed without interning; 0 for anything but a String.
ID32 hashed_arg(WrenVM* vm, int slot, const char** text) {
  *text = "";
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_STRING) return 0;
  int length = 0;
  *text = wrenGetSlotBytes(vm, slot, &length);
  return core::hash_32(*text, (u64)length);
}

// A loaded image or material as a tagged handle; a fiber error naming the id when none is.
void tagged_or_abort(WrenVM* vm, u32 (*lookup)(ID32), core::Tag tag, const char* missing) {
  const char* text = nullptr;
  ID32 id = hashed_arg(vm, 1, &text);
  u32 handle = id ? lookup(id) : 0;
  if (handle) {
    wrenSetSlotDouble(vm, 0, (double)core::tag(handle, tag));
    return;
  }
  char message[4096];
  snprintf(message, sizeof message, missing, text);
  abort_fiber(vm, message);
}

void vorn_assets_Assets_get_image(WrenVM* vm) {
  tagged_or_abort(vm, as::get::image, core::Tag::image, "cannot find requested image `%s`, was it loaded by a parcel?");
}

void vorn_assets_Assets_get_material(WrenVM* vm) {
  tagged_or_abort(vm, as::get::material, core::Tag::mat,
                  "cannot find requested material instance `%s`, was it loaded by a parcel?");
}

void vorn_assets_Assets_has_material(WrenVM* vm) {
  const char* text = nullptr;
  ID32 id = hashed_arg(vm, 1, &text);
  wrenSetSlotBool(vm, 0, id != 0 && as::get::material(id) != 0);
}

void vorn_assets_Assets_has_material_basis(WrenVM* vm) {
  const char* text = nullptr;
  ID32 id = hashed_arg(vm, 1, &text);
  wrenSetSlotBool(vm, 0, id != 0 && vorn::render::has_basis(id));
}

void vorn_assets_Assets_get_script(WrenVM* vm) {
  const char* name = text_arg(vm, 1);
  wrenEnsureSlots(vm, 1);
  if (!name) {
    wrenSetSlotNull(vm, 0);
    return;
  }
  WrenLoadModuleResult source = load_module(vm, name);
  if (!source.source)
    wrenSetSlotNull(vm, 0);
  else if (source.sourceLength > 0)
    wrenSetSlotBytes(vm, 0, source.source, (size_t)source.sourceLength);
  else
    wrenSetSlotString(vm, 0, source.source);
  if (source.onComplete) source.onComplete(vm, name, source);
}

void vorn_assets_Assets_load_render_pipeline(WrenVM* vm) {
  int name_length = 0;
  const char* name = wrenGetSlotType(vm, 1) == WREN_TYPE_STRING ? wrenGetSlotBytes(vm, 1, &name_length) : nullptr;
  const char* path = text_arg(vm, 2);
  if (!name || !path) {
    abort_fiber(vm, "Assets.load_render_pipeline expects the render data name and the file path as strings");
    return;
  }
  vorn::strings::add_key(core::hash_32(name, (u64)name_length), name, (u32)name_length);
  u64 size = 0;
  u8* bytes = vorn::io::read_file(path, &size);
  if (!bytes) {
    char message[4096];
    snprintf(message, sizeof message, "vorn / assets / failed to load render pipeline `%s` at path `%s`", name, path);
    abort_fiber(vm, message);
    return;
  }
  spdlog::debug("  vorn / assets / loading / render data `{}`\n", name);
  if (!vorn::render::load_render_data(bytes, size))
    spdlog::error("vorn / assets / render data `{}` at `{}` was refused, nothing was registered\n", name, path);
  free(bytes);
}

// Appends the text of each id to the List in slot 3 (through slot 4); an id without text is
// logged with the kind of id it is.
void append_parcel_ids(WrenVM* vm, const vn::Array<ID32>& ids, const char* kind) {
  for (ID32 id : ids) {
    u32 length = 0;
    const char* text = vorn::strings::find(id, &length);
    if (!text) {
      spdlog::error("vorn / assets / load / dev parcel unable to find {} id {}, unexpected state!\n", kind, id);
      continue;
    }
    wrenSetSlotBytes(vm, 4, text, length);
    wrenInsertInList(vm, 3, -1, 4);
  }
}

void vorn_assets_Assets_db_dev_load_parcel(WrenVM* vm) {
  const char* path = text_arg(vm, 1);
  if (!path || wrenGetSlotType(vm, 2) != WREN_TYPE_STRING) {
    abort_fiber(vm, "Assets.dev_load_parcel expects the parcel path and the load tag as strings");
    return;
  }
  ID32 tag = id_arg(vm, 2);
  wrenEnsureSlots(vm, 6);
  wrenSetSlotNewMap(vm, 0);
  // One entry per asset type: {"assets": [...], "artifacts": [...]}.
  auto per_type = [vm](ID32 type, const vn::Array<ID32>& rows, const vn::Array<ID32>& data, ID32) {
    u32 length = 0;
    const char* name = vorn::strings::find(type, &length);
    if (!name) {
      spdlog::error("vorn / assets / load / dev parcel unable to find type id {}, unexpected state!\n", type);
      return;
    }
    wrenSetSlotNewMap(vm, 2);
    wrenSetSlotNewList(vm, 3);
    append_parcel_ids(vm, rows, "asset");
    wrenSetSlotString(vm, 5, "assets");
    wrenSetMapValue(vm, 2, 5, 3);
    wrenSetSlotNewList(vm, 3);
    append_parcel_ids(vm, data, "artifact");
    wrenSetSlotString(vm, 5, "artifacts");
    wrenSetMapValue(vm, 2, 5, 3);
    wrenSetSlotBytes(vm, 1, name, length);
    wrenSetMapValue(vm, 0, 1, 2);
  };
  // A parcel that cannot be read or is refused (logged by the loader) answers null.
  if (!as::dev_load_parcel(path, tag, per_type)) wrenSetSlotNull(vm, 0);
}

void vorn_assets_Assets_write_release_parcel(WrenVM* vm) {
  const char* path = text_arg(vm, 1);
  if (!path) {
    abort_fiber(vm, "Assets.write_release_parcel expects the parcel's path as a string");
    return;
  }
  wrenSetSlotBool(vm, 0, as::write_release_parcel(path));
}

// --- Strings ---------------------------------------------------------------------------------

void vorn_assets_Strings_add_(WrenVM* vm) {
  ID32 id = (ID32)integer_arg(vm, 1);
  if (wrenGetSlotType(vm, 2) != WREN_TYPE_STRING) {
    abort_fiber(vm, "Strings.add_ expects the id as a number and the text as a string");
    return;
  }
  int length = 0;
  const char* text = wrenGetSlotBytes(vm, 2, &length);
  vorn::strings::add_key(id, text, (u32)length);
  wrenSetSlotDouble(vm, 0, (double)id);
}

void vorn_assets_Strings_get(WrenVM* vm) {
  if (wrenGetSlotType(vm, 1) != WREN_TYPE_NUM) {
    wrenSetSlotNull(vm, 0);
    return;
  }
  write_id_text(vm, 0, (ID32)integer_arg(vm, 1));
}

// --- binder ----------------------------------------------------------------------------------

// Assets methods after the database, compile, shader and mesh ones, in binder order.
const Entry kRuntimeEntries[] = {
    {"dev_load_parcel(_,_)", vorn_assets_Assets_db_dev_load_parcel},
    {"write_release_parcel(_)", vorn_assets_Assets_write_release_parcel},
    {"has_data(_,_)", vorn_assets_Assets_has_data},
    {"get_data(_,_)", vorn_assets_Assets_get_data},
    {"get_id_from_handle(_,_)", vorn_assets_Assets_get_id_from_handle},
    {"get_handle(_,_)", vorn_assets_Assets_get_handle},
    {"set_handle(_,_,_)", vorn_assets_Assets_set_handle},
    {"get_block(_)", vorn_assets_Assets_get_block},
    {"get_image(_)", vorn_assets_Assets_get_image},
    {"get_script(_)", vorn_assets_Assets_get_script},
    {"load_render_pipeline(_,_)", vorn_assets_Assets_load_render_pipeline},
    {"get_material(_)", vorn_assets_Assets_get_material},
    {"has_material(_)", vorn_assets_Assets_has_material},
    {"has_material_basis(_)", vorn_assets_Assets_has_material_basis},
};

const Entry kStringsEntries[] = {
    {"add_(_,_)", vorn_assets_Strings_add_},
    {"get(_)", vorn_assets_Strings_get},
};

template <u32 N>
WrenForeignMethodFn find(const Entry (&table)[N], const char* signature) {
  for (const Entry& e : table)
    if (strcmp(e.signature, signature) == 0) return e.fn;
  return nullptr;
}

struct Installer {
  Installer() { install(); }
};
const Installer g_installer;

}  // namespace

WrenForeignMethodFn bind_method(WrenVM*, const char*, const char* class_name, bool, const char* signature) {
  if (!class_name || !signature) return nullptr;
  if (strcmp(class_name, "Strings") == 0) return find(kStringsEntries, signature);
  if (strcmp(class_name, "Assets") != 0) return nullptr;
  for (const Entry* (*table)(u32*) : {db_entries, compile_entries, shader_entries, mesh_entries}) {
    u32 count = 0;
    const Entry* entries = table(&count);
    for (u32 i = 0; i < count; ++i)
      if (strcmp(entries[i].signature, signature) == 0) return entries[i].fn;
  }
  return find(kRuntimeEntries, signature);
}

WrenForeignClassMethods bind_class(WrenVM*, const char*, const char*) { return WrenForeignClassMethods{nullptr, nullptr}; }

void install() {
  set_method_binder(Binder::assets, bind_method);
  set_class_binder(Binder::assets, bind_class);
}


}  // namespace vorn::script::assets
