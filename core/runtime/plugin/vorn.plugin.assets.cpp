// The plugin tables "assets", "assets_db", "assets_get" and "assets_mesh_content": each slot
// forwards to the asset module, its databases or the mesh content records, with the item record
// passed by value, lists through output and input ranges, and loaders wrapped so a plugin's
// unload silences those it left.

#include <deque>

#include "core/runtime/assets/vorn.assets.db.h"
#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/assets/mesh_content/vorn.mesh_content.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/plugin/vorn.plugin.h"
#include "core/runtime/plugin/vorn.plugin.tables.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::plugin {

namespace {

namespace as = vorn::assets;
namespace adb = vorn::assets::db;
using as::DBItem;

static_assert(sizeof(vnDBItem) == sizeof(DBItem) && sizeof(vnDBItem) == 416);
static_assert(offsetof(vnDBItem, uuid) == offsetof(DBItem, uuid));
static_assert(offsetof(vnDBItem, path) == offsetof(DBItem, path) && offsetof(vnDBItem, path) == 280);
static_assert(offsetof(vnDBItem, id) == offsetof(DBItem, id));
static_assert(offsetof(vnDBItem, asset) == offsetof(DBItem, asset));
static_assert(offsetof(vnDBItem, prefix) == offsetof(DBItem, prefix));
static_assert(offsetof(vnDBItem, root) == offsetof(DBItem, root));
static_assert(offsetof(vnDBItem, ext) == offsetof(DBItem, ext));
static_assert(offsetof(vnDBItem, subtype) == offsetof(DBItem, subtype) && offsetof(vnDBItem, subtype) == 328);
static_assert(offsetof(vnDBItem, path_len) == offsetof(DBItem, path_len) && offsetof(vnDBItem, path_len) == 336);
static_assert(offsetof(vnDBItem, subtype_len) == offsetof(DBItem, subtype_len));
static_assert(offsetof(vnDBItem, root_index) == offsetof(DBItem, root_index) && offsetof(vnDBItem, root_index) == 376);
static_assert(offsetof(vnDBItem, valid) == offsetof(DBItem, id_key) && offsetof(vnDBItem, valid) == 384);
static_assert(offsetof(vnDBItem, asset_id) == offsetof(DBItem, asset_key) && offsetof(vnDBItem, asset_id) == 388);
static_assert(offsetof(vnDBItem, folder) == offsetof(DBItem, is_folder) && offsetof(vnDBItem, folder) == 408);
static_assert(sizeof(vnUUID) == sizeof(UUID) && offsetof(vnUUID, a) == offsetof(UUID, hi));
static_assert(sizeof(vnAssetRef) == 16 && offsetof(vnAssetRef, handle) == 8);

vnDBItem item_out(const DBItem& item) {
  vnDBItem out;
  memcpy(&out, &item, sizeof out);
  return out;
}

// A root given by the id of its prefix text: the interned text, or null when the id has none.
const char* root_text(const vnID32* root) { return root ? strings::get(*root) : nullptr; }
const char* or_empty(const char* text) { return text ? text : ""; }
const char* nonempty(const char* text) { return text && text[0] ? text : nullptr; }

// --- loaders ---------------------------------------------------------------------------------

// A plugin's loader: the engine keeps calling the wrapper, which does nothing once the
// registration was removed (the asset module has no removal of its own).
struct PluginLoader {
  vnAssetLoaderFn fn;
  void* user;
  u32 handle;
};
std::deque<PluginLoader>& loaders() {
  static std::deque<PluginLoader>* list = new std::deque<PluginLoader>();
  return *list;
}

void remove_loader(u32, u32 handle) {
  for (PluginLoader& l : loaders())
    if (l.handle == handle) l.fn = nullptr;
}

vnRange view_of(const vn::Array<ID32>& ids) { return {(void*)ids.items, ids.count, 0, sizeof(ID32)}; }

u32 register_loader(vnID32 type, vnAssetLoaderFn fn, void* user) {
  if (!fn) {
    spdlog::warn("vorn / plugin / assets_register_loader: no function, an empty loader is registered\n");
    return as::register_loader(type, {});
  }
  PluginLoader* l = &loaders().emplace_back(PluginLoader{fn, user, 0});
  u32 handle =
      as::register_loader(type, [l](ID32 t, const vn::Array<ID32>& rows, const vn::Array<ID32>& data, ID32 tag) {
        if (!l->fn) return;
        vnRange r = view_of(rows), d = view_of(data);
        l->fn(t, &r, &d, tag, l->user);
      });
  l->handle = handle;
  if (handle) track((const void*)fn, remove_loader, 0, handle);
  return handle;
}

// --- assets_get ------------------------------------------------------------------------------

template <u32 Type>
u32 handle_of(vnID32 asset) {
  return as::get_handle(Type, asset);
}

u32 get_ref(vnAssetRef* ref, vnID32 type) {
  if (!ref) return 0;
  vnAssetRef copy = *ref;
  u32 handle = (u32)(copy.handle & 0xffffffffu);
  return handle ? handle : as::get_handle(type, copy.asset);
}

// make_item's record: its texts stay until the next call.
DBItem g_made{};

}  // namespace

const vnAssetsTable* assets_table(u32 version) {
  static const vnAssetsTable table = {
      [](vnID32 type, vnID32 asset) { return as::has_data(type, asset); },
      [](vnID32 type, vnID32 asset, uint64_t* size, bool* owned) -> const void* {
        return as::get_data(type, asset, size, owned);
      },
      [](vnID32 type, vnID32 asset) -> vnHandle32 { return as::get_handle(type, asset); },
      [](vnID32 type, vnID32 asset, vnHandle32 handle) { as::set_handle(type, asset, handle); },
      [](vnID32 type, vnID32 asset) { return as::is_loaded(type, asset); },
      [](vnID32 type) -> vnBlockStruct { return as::get_block(type); },
      register_loader,
      [](vnID32 type, vnHandle32 handle) -> vnID32 { return as::get_id_from_handle(type, handle); },
  };
  return version == 0 ? &table : nullptr;
}

const vnAssetsDbTable* assets_db_table(u32 version) {
  static const vnAssetsDbTable table = {
      [](vnHandle32 db, int mode) { adb::set_mode(db, mode); },
      [](vnHandle32 db) { adb::commit(db); },
      [](vnHandle32 db) { adb::commit_post(db); },
      [](vnHandle32 db) { adb::commit_refs(db); },
      []() -> vnHandle32 { return adb::init(); },
      [](vnHandle32 db) { return adb::destroy(db); },
      []() -> vnHandle32 { return adb::get_default(); },
      [](vnHandle32 db) { adb::set_default(db); },
      [](vnHandle32 db, const char* a, const char* b, const char* c) { adb::add_root_path(db, a, b, c); },
      [](vnHandle32 db, const char* a, const char* b, const char* c) -> int { return adb::define_root(db, a, b, c); },
      [](vnHandle32 db, int root) { adb::index_root(db, root); },
      [](vnHandle32 db) -> int { return adb::index_roots(db); },
      [](vnHandle32 db, const vnID32* root) -> int {
        const char* text = root_text(root);
        return text ? adb::root_index(db, text) : -1;
      },
      [](vnHandle32 db, const vnID32* root) -> const char* {
        const char* text = root_text(root);
        return text ? adb::root_path(db, text) : nullptr;
      },
      [](vnHandle32 db, const char* path, const char* root, bool folder) {
        adb::add_item(db, root, path, folder, true);
      },
      [](vnHandle32 db, const char* path, const char* id, bool folder) {
        adb::add_item_with_id(db, id, path, folder, true);
      },
      [](vnHandle32 db, const char* path, const char* root, bool folder, vnDBItem* out) {
        as::db_free_item(g_made);
        g_made = adb::make_item(db, root, path, folder);
        if (out) *out = item_out(g_made);
      },
      [](vnHandle32 db, const char* path) { return adb::remove_item(db, path); },
      [](vnHandle32 db, const vnRange* patterns) {
        vn::Array<const char*> texts = temp_array<const char*>();
        if (copy_in(patterns, texts, "assets_db_add_ignore")) adb::add_ignore(db, texts.items, (i32)texts.count);
      },
      [](vnHandle32 db, vnID32 asset) { return adb::has(db, asset); },
      [](vnHandle32 db, vnID32 asset, vnID32 reference) { adb::add_reference(db, asset, reference); },
      [](vnHandle32 db, vnID32 asset, vnID32 reference) { return adb::remove_reference(db, asset, reference); },
      [](vnHandle32 db, vnID32 asset) { adb::reset_references(db, asset); },
      [](vnHandle32 db, vnID32 asset, vnRange* out) {
        collect<ID32>(out, "assets_db_get_references",
                      [&](vn::Array<ID32>& ids) { adb::get_references(db, asset, ids); });
      },
      [](vnHandle32 db, vnID32 asset, vnRange* out) {
        collect<ID32>(out, "assets_db_get_referenced_by",
                      [&](vn::Array<ID32>& ids) { adb::get_referenced_by(db, asset, ids); });
      },
      [](vnHandle32 db, vnRange* out) {
        collect<DBItem>(out, "assets_db_list",
                        [&](vn::Array<DBItem>& items) { adb::list(db, nullptr, nullptr, nullptr, items); });
      },
      [](vnHandle32 db, const char* a, const char* b, vnRange* out) {
        collect<DBItem>(out, "assets_db_list_in",
                        [&](vn::Array<DBItem>& items) { adb::list(db, or_empty(a), nonempty(b), nullptr, items); });
      },
      [](vnHandle32 db, const char* a, const char* b, const char* c, vnRange* out) {
        collect<DBItem>(out, "assets_db_list_filtered",
                        [&](vn::Array<DBItem>& items) { adb::list(db, or_empty(a), or_empty(b), or_empty(c), items); });
      },
      [](vnHandle32 db, const char* prefix, vnRange* out, bool by_path) {
        collect<DBItem>(out, "assets_db_list_folders",
                        [&](vn::Array<DBItem>& items) { adb::list_folders(db, prefix, by_path, items); });
      },
      [](vnHandle32 db, vnID32 type, vnRange* out) {
        collect<ID32>(out, "assets_db_list_ids", [&](vn::Array<ID32>& ids) { adb::list_ids(db, type, ids); });
      },
      [](vnHandle32 db, vnID32 path) { return item_out(adb::asset_from_path(db, path)); },
      [](vnHandle32 db, vnID32 asset) { return item_out(adb::asset_from_id(db, asset)); },
      [](vnHandle32 db, vnUUID meta) {
        return item_out(adb::asset_from_uuid(db, UUID{meta.a, meta.b}));
      },
      [](vnHandle32 db, vnID32 asset) { return adb::asset_get_root(db, asset); },
      [](vnHandle32 db, vnID32 asset) { adb::modify(db, asset); },
      [](vnHandle32 db) { adb::begin_modified_view(db); },
      [](vnHandle32 db) { adb::end_modified_view(db); },
      [](vnHandle32 db, const char* a, const char* b, vnID32 asset) {
        if (as::DBData* d = adb::data(db)) as::db_unmodified(*d, a, b, asset);
      },
      [](vnHandle32 db, const char* query, vnRange* out) {
        collect<DBItem>(out, "assets_db_modified", [&](vn::Array<DBItem>& items) {
          if (as::DBData* d = adb::data(db)) as::db_modified(*d, nullptr, query, items);
        });
      },
      [](vnHandle32 db, const char* a, const char* b, const char* c, vnRange* out) {
        collect<DBItem>(out, "assets_db_modified_in", [&](vn::Array<DBItem>& items) {
          if (as::DBData* d = adb::data(db)) as::db_modified_filtered(*d, nullptr, a, b, nonempty(c), items);
        });
      },
      [](vnHandle32 db, const char* a, const char* b, const char* c, const char* dd, vnRange* out) {
        collect<DBItem>(out, "assets_db_modified_filtered", [&](vn::Array<DBItem>& items) {
          if (as::DBData* d = adb::data(db)) as::db_modified_below(*d, nullptr, a, b, nonempty(c), or_empty(dd), items);
        });
      },
      [](vnHandle32 db, const char* a, const char* b) {
        return adb::data(db) != nullptr && adb::is_modified(db, nullptr, a, core::id32(or_empty(b)));
      },
      [](vnHandle32 db, vnRange* out) {
        collect<ID32>(out, "assets_db_list_tags", [&](vn::Array<ID32>& ids) { adb::list_tags(db, ids); });
      },
      [](vnHandle32 db, vnID32 asset, vnRange* out) {
        collect<ID32>(out, "assets_db_get_tags", [&](vn::Array<ID32>& ids) { adb::get_tags(db, asset, ids); });
      },
      [](vnHandle32 db, vnID32 tag, vnRange* out) {
        collect<ID32>(out, "assets_db_get_tagged", [&](vn::Array<ID32>& ids) { adb::get_tagged(db, tag, ids); });
      },
      [](vnHandle32 db, const vnRange* tags, vnRange* out) {
        vn::Array<ID32> in = temp_array<ID32>(), ids = temp_array<ID32>();
        if (!copy_in(tags, in, "assets_db_get_tagged_from_list")) return;
        adb::get_tagged_from_list(db, in, ids);
        append_out(out, ids, "assets_db_get_tagged_from_list");
      },
      [](vnHandle32 db, vnID32 asset, const vnRange* tags) {
        vn::Array<ID32> in = temp_array<ID32>();
        if (copy_in(tags, in, "assets_db_add_tags")) adb::add_tags(db, asset, in);
      },
      [](vnHandle32 db, vnID32 asset, const vnRange* tags) {
        vn::Array<ID32> in = temp_array<ID32>();
        if (copy_in(tags, in, "assets_db_remove_tags")) adb::remove_tags(db, asset, in);
      },
      [](vnHandle32 db, vnID32 tag, vnRange* out) {
        collect<ID32>(out, "assets_db_tag_descendants",
                      [&](vn::Array<ID32>& ids) { adb::tag_descendants(db, tag, ids); });
      },
      [](vnID32 tag) -> vnID32 { return adb::tag_parent(tag); },
      [](vnID32 tag) -> vnID32 { return adb::tag_root(tag); },
      [](vnHandle32 db, vnBlockStruct block, vnBlockInstance instance) { adb::filter(db, block, instance); },
  };
  return version == 0 ? &table : nullptr;
}

const vnAssetsGetTable* assets_get_table(u32 version) {
  static const vnAssetsGetTable table = {
      handle_of<core::id32("vorn: type/font.asset")>,
      handle_of<core::id32("vorn: type/skeleton.asset")>,
      handle_of<core::id32("vorn: type/skeleton_constraints.asset")>,
      handle_of<core::id32("vorn: type/clip.asset")>,
      handle_of<core::id32("vorn: type/retarget_map.asset")>,
      handle_of<core::id32("vorn: type/mesh.asset")>,
      handle_of<core::id32("vorn: type/atlas.asset")>,
      [](vnID32 asset) -> vnHandle32 { return as::get::image(asset); },
      [](vnID32 asset) -> vnHandle32 { return as::get::material(asset); },
      get_ref,
      handle_of<core::id32("vorn: type/anim.asset")>,
      handle_of<core::id32("vorn: type/tiles.asset")>,
      handle_of<core::id32("vorn: type/text.style.asset")>,
  };
  return version == 0 ? &table : nullptr;
}

static_assert(core::id32("assets") == VN_ASSETS_ID && core::id32("assets_db") == VN_ASSETS_DB_ID &&
              core::id32("assets_get") == VN_ASSETS_GET_ID);

static_assert(core::id32("assets_mesh_content") == VN_ASSETS_MESH_CONTENT_ID);

const vnAssetsMeshContentTable* assets_mesh_content_table(u32 version) {
  namespace mc = vorn::assets::mesh_content;
  static const vnAssetsMeshContentTable table = {
      [](const char* path) -> vnHandle32 { return mc::create(path); },
      [](vnHandle32 c) { return mc::valid(c); },
      [](vnHandle32 c) { mc::destroy(c); },
      [](vnHandle32 c) -> vnBlockStruct { return mc::block(c); },
      [](vnHandle32 c) -> vnBlockInstance { return mc::instance(c); },
      [](vnHandle32 c, int index, uint64_t* size) -> const void* {
        u64 n = size ? *size : 0;
        const u8* bytes = mc::texture_bytes(c, index, &n);
        if (size) *size = n;
        return bytes;
      },
      [](vnHandle32 c, int index, const char* path) { return mc::texture_save(c, index, path); },
      [](vnHandle32 c, vnBlockStruct settings, int level, vnHandle32 material) -> vnHandle32 {
        return mc::build_preview_geometries(c, settings, level, material);
      },
      [](vnHandle32 c, int root) -> vnHandle32 { return mc::build_skeleton_preview(c, root); },
      [](vnHandle32 c, int clip, vnHandle32 skeleton) -> vnHandle32 { return mc::build_clip_preview(c, clip, skeleton); },
      [](vnHandle32 c, vnHandle32 skeleton) -> vnHandle32 { return mc::build_skin_preview(c, skeleton); },
  };
  return version == 0 ? &table : nullptr;
}

}  // namespace vorn::plugin
