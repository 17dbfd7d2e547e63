// The asset module: its allocator and registry state, the runtime asset registry (asset
// blocks, loaders, handles, loaded marks, data locations) and the per-frame change and
// reload batches sent on the wire.

#include "core/runtime/assets/vorn.assets.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/assets/vorn.assets.build.h"
#include "core/runtime/assets/vorn.assets.db.h"
#include "core/runtime/assets/vorn.assets.internal.h"
#include "core/runtime/assets/vorn.assets.parcel.h"
#include "core/runtime/core/vn/hash.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/core/vn/parray.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.runtime.game.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/wire/vorn.wire.h"

namespace vorn::assets {

namespace detail {

struct ParcelBytes {
  u64 size;
  const u8* bytes;
};

struct Registry {
  vn::Hash<blocks::BlockStruct> type_blocks;
  vn::Hash<u32> type_listeners;
  vn::Hash<u32> handles;
  vn::Hash<ID32> handle_ids;
  vn::Hash<i32> loaded;
  vn::Hash<i32> old_ids_warned;
  vn::Hash<ID32> data_paths;
  vn::Hash<ParcelBytes> parcel_data;
  parray<AssetLoader*> loaders;
  bool change_listening = false;
  // The block the asset meta loader read last (the one before is not destroyed).
  blocks::BlockStruct asset_meta_block = 0;

  explicit Registry(vn::Allocator* a)
      : type_blocks(a),
        type_listeners(a),
        handles(a),
        handle_ids(a),
        loaded(a),
        old_ids_warned(a),
        data_paths(a),
        parcel_data(a),
        loaders(a) {}
};

}  // namespace detail

namespace {

using blocks::BlockInstance;
using blocks::BlockStruct;
using detail::Registry;

constexpr ID32 kAnyType = core::id32("*");
constexpr ID32 kChangeBlockType = core::id32("vorn: asset/change.block");
constexpr ID32 kSceneType = core::id32("vorn: type/scene.asset");
constexpr ID32 kPrototypeType = core::id32("vorn: type/prototype.asset");
constexpr ID32 kImageType = core::id32("vorn: type/image.asset");
constexpr ID32 kMaterialType = core::id32("vorn: type/material.asset");
constexpr ID32 kOldLato = core::id32("vorn: fonts/lato");
constexpr ID32 kLato = core::id32("vorn: font/lato");
constexpr ID32 kReloadedTag = core::id32("vorn.assets.reloaded");

vn::Allocator* g_allocator = nullptr;
Registry* g_registry = nullptr;
wire::WireConnection g_defined_connection;
// The batch blocks outlive the module: made on their first row, kept until the process ends.
BlockStruct g_change_block = 0;
BlockStruct g_reloaded_block = 0;

const char* text_of(ID32 id) { return strings::initialized() ? strings::get(id) : "<unknown>"; }

u32 fold(u64 key) { return (u32)(key >> 32) ^ (u32)key; }

// The asset's row in a batch: one row per key and batch; fields the definition lacks are
// skipped.
void add_batch_row(BlockStruct& batch, u32 key, ID32 type, ID32 asset, const ID32* reason) {
  if (!blocks::initialized()) return;
  if (!blocks::valid_block(batch)) {
    batch = blocks::create(kChangeBlockType);
    if (!blocks::valid_block(batch)) {
      batch = 0;
      return;
    }
  }
  if (blocks::get_instance(batch, key) != 0) return;
  BlockInstance row = blocks::add(batch, key);
  auto put = [&](const char* name, ID32 value) {
    i32 f = blocks::get_field_index(batch, core::id32(name));
    if (f >= 0) blocks::field_set<ID32>(batch, row, f, 0, value);
  };
  put("id", asset);
  put("asset", asset);
  put("type", type);
  if (reason) put("reason", *reason);
}

void clear_batch(BlockStruct batch) {
  if (!blocks::initialized() || !blocks::valid_block(batch)) return;
  blocks::clear(batch);
  blocks::move_to_current_layout(batch);
}

bool batch_has_block(BlockStruct batch) { return blocks::initialized() && blocks::valid_block(batch); }
bool batch_has_rows(BlockStruct batch) { return blocks::initialized() && blocks::valid_block(batch) && blocks::instance_count(batch) > 0; }

void listen_block(ID32 type, BlockStruct block) {
  u32 handle = blocks::listen(block, [type](ID32 event, BlockStruct b, BlockInstance inst, const char*, u64, ID32,
                                            bool transient) {
    static const ID32 kLayoutRefresh = core::id32("layout.refresh");
    if (transient || !g_registry || !g_registry->change_listening || event == kLayoutRefresh) return;
    record_change(type, blocks::get_handle(b, inst));
  });
  vn::hash::set(g_registry->type_listeners, type, handle);
}

// An old scene or prototype id without its suffix: the handle of the id with it, 0 when none.
u32 old_style_handle(ID32 type, ID32 asset) {
  const char* suffix = type == kSceneType ? ".scene" : ".prototype";
  u32 length = 0;
  const char* text = strings::initialized() ? strings::find(asset, &length) : nullptr;
  if (!text || length == 0) return 0;
  size_t suffix_length = strlen(suffix);
  if (length >= suffix_length && memcmp(text + length - suffix_length, suffix, suffix_length) == 0) return 0;
  char buffer[4096];
  int n = snprintf(buffer, sizeof(buffer), "%.*s%s", (int)length, text, suffix);
  if (n <= 0 || n >= (int)sizeof(buffer)) return 0;
  ID32 with_suffix = strings::add(buffer, (u32)n);
  u32 handle = vn::hash::get(g_registry->handles, pair_key(type, with_suffix), 0u);
  if (!handle) return 0;
  u64 warned = pair_key(type, asset);
  if (!vn::hash::has(g_registry->old_ids_warned, warned)) {
    vn::hash::set(g_registry->old_ids_warned, warned, 1);
    spdlog::warn("vorn / assets / `{}` is an old style id, update it to `{}`\n", text_of(asset), buffer);
  }
  return handle;
}

}  // namespace

namespace detail {

Registry* create_registry(vn::Allocator* a) { return VN_NEW(a, Registry, a); }

void destroy_registry(vn::Allocator* a, Registry* r) {
  if (!r) return;
  for (const auto& e : r->type_listeners) {
    BlockStruct block = vn::hash::get(r->type_blocks, e.key, BlockStruct(0));
    if (block != 0 && blocks::initialized()) blocks::unlisten(block, e.value);
  }
  for (AssetLoader* loader : r->loaders)
    if (loader) VN_DELETE(a, loader);
  VN_DELETE(a, r);
}

Registry* swap_registry(Registry* r) {
  Registry* old = g_registry;
  g_registry = r;
  return old;
}

bool change_listening() { return g_registry && g_registry->change_listening; }

void set_asset_meta_block(u32 block) {
  if (g_registry) g_registry->asset_meta_block = block;
}

u32 get_asset_meta_block() { return g_registry ? (u32)g_registry->asset_meta_block : 0u; }

}  // namespace detail

// --- module ----------------------------------------------------------------------------

void init() {
  if (g_allocator) return;
  g_allocator = vn::create_scoped("assets", "core/runtime/assets/vorn.assets", __LINE__);
  detail::db_pool_init(g_allocator);
  g_registry = detail::create_registry(g_allocator);
  register_builtin_loaders();
  register_builtin_compilers();
  g_defined_connection = wire::connect(wire::make_id("vorn.blocks.defined"), [](u64, u32 block, u32) {
    move_blocks_to_current_layout(BlockStruct(block));
  });
}

void shutdown() {
  if (!g_allocator) return;
  if (g_defined_connection.id) wire::disconnect(g_defined_connection);
  g_defined_connection = {};
  detail::db_pool_shutdown();
  detail::clear_compilers();
  detail::destroy_registry(g_allocator, g_registry);
  g_registry = nullptr;
  vn::destroy_scoped(g_allocator);
  g_allocator = nullptr;
}

bool initialized() { return g_allocator != nullptr; }
vn::Allocator* allocator() { return g_allocator; }

ID32 asset_type(const char* name) {
  static const char kHead[] = "vorn: type/";
  static const char kTail[] = ".asset";
  char buffer[256];
  int n = snprintf(buffer, sizeof(buffer), "%s%s%s", kHead, name ? name : "", kTail);
  if (n < 0 || n >= (int)sizeof(buffer)) return 0;
  // Interned when the string table runs, so that logs can name the type.
  return strings::initialized() ? strings::add(buffer, (u32)n) : core::hash_32(buffer, (u64)n);
}

// --- asset blocks ----------------------------------------------------------------------

void register_asset_block(ID32 type, BlockStruct block, bool listen) {
  if (!g_registry) return;
  vn::hash::set(g_registry->type_blocks, type, block);
  if (listen) listen_block(type, block);
}

void merge_asset_block(ID32 type, BlockStruct block, bool listen) {
  if (!g_registry) return;
  BlockStruct into = vn::hash::get(g_registry->type_blocks, type, BlockStruct(0));
  if (into == 0) {
    register_asset_block(type, block, listen);
    return;
  }
  if (into == block) return;
  if (!blocks::move_to_current_layout(into)) blocks::move_children_to_current_layout(into);
  if (blocks::valid_block(into) && blocks::valid_block(block)) blocks::merge_instances(into, block, true);
  blocks::destroy(block);
}

BlockStruct get_block(ID32 type) {
  if (!g_registry) return 0;
  return vn::hash::get(g_registry->type_blocks, type, BlockStruct(0));
}

// --- loaders ---------------------------------------------------------------------------

u32 register_loader(ID32 type, LoaderFn fn) {
  if (!g_registry) return 0;
  AssetLoader* loader = VN_NEW_TAG(g_allocator, "register_loader", AssetLoader);
  loader->type = type;
  loader->fn = std::move(fn);
  u32 handle = parray<AssetLoader*>::add(g_registry->loaders, loader);
  if (!handle) {
    VN_DELETE(g_allocator, loader);
    return 0;
  }
  loader->handle = handle;
  return handle;
}

bool has_loader(ID32 type) {
  if (!g_registry) return false;
  for (AssetLoader* loader : g_registry->loaders)
    if (loader && loader->type == type) return true;
  return false;
}

void run_loaders(ID32 type, const vn::Array<ID32>& rows, const vn::Array<ID32>& data, ID32 tag) {
  if (!g_registry) return;
  for (ID32 id : data)
    if (is_loaded(type, id)) record_reloaded(type, id, tag);
  for (ID32 id : rows)
    if (is_loaded(type, id)) record_reloaded(type, id, tag);
  // A loader may register another: walk by position, so the pool may grow meanwhile; one
  // registered during this run does not take part in it.
  i32 count = parray<AssetLoader*>::size(g_registry->loaders);
  for (i32 i = 0; i < count; ++i) {
    AssetLoader* loader = g_registry->loaders.begin()[i];
    if (!loader || !loader->fn) continue;
    if (loader->type != type && loader->type != kAnyType) continue;
    f64 start = runtime::now();
    loader->fn(type, rows, data, tag);
    f64 ms = (runtime::now() - start) * 1000.0;
    u64 total = rows.count + data.count;
    if (runtime::game::booting())
      spdlog::info("vorn / assets / loader / `{}` took {:.3f}ms for {} assets\n", text_of(type), ms, total);
    else
      spdlog::debug("vorn / assets / loader / `{}` took {:.3f}ms for {} assets\n", text_of(type), ms, total);
  }
  for (ID32 id : data) mark_loaded(type, id);
  for (ID32 id : rows) mark_loaded(type, id);
}

// --- handles and marks -----------------------------------------------------------------

void set_handle(ID32 type, ID32 asset, u32 handle) {
  if (!g_registry) return;
  vn::hash::set(g_registry->handles, pair_key(type, asset), handle);
  vn::hash::set(g_registry->handle_ids, pair_key(type, handle), asset);
}

u32 get_handle(ID32 type, ID32 asset) {
  if (!g_registry) return 0;
  if (asset == kOldLato) [[unlikely]] {
    spdlog::warn("vorn / assets / font / please replace `vorn: fonts/lato` (plural) with `vorn: font/lato` (singular)!\n");
    asset = kLato;
  }
  u32 handle = vn::hash::get(g_registry->handles, pair_key(type, asset), 0u);
  if (handle) return handle;
  if (type != kSceneType && type != kPrototypeType) return 0;
  return old_style_handle(type, asset);
}

ID32 get_id_from_handle(ID32 type, u32 handle) {
  if (!g_registry) return 0;
  return vn::hash::get(g_registry->handle_ids, pair_key(type, handle), 0u);
}

bool is_loaded(ID32 type, ID32 asset) {
  return g_registry && vn::hash::get(g_registry->loaded, pair_key(type, asset), 0) > 0;
}

void mark_loaded(ID32 type, ID32 asset) {
  if (g_registry) vn::hash::set(g_registry->loaded, pair_key(type, asset), 1);
}

// --- data ------------------------------------------------------------------------------

bool has_data(ID32 type, ID32 asset) {
  if (!g_registry) return false;
  u64 key = pair_key(type, asset);
  const detail::ParcelBytes* parcel = vn::hash::get_ptr(g_registry->parcel_data, key);
  if (parcel && parcel->bytes) return true;
  return vn::hash::get(g_registry->data_paths, key, 0u) != 0;
}

const u8* get_data(ID32 type, ID32 asset, u64* size, bool* owned) {
  if (owned) *owned = false;
  if (!g_registry) return nullptr;
  u64 key = pair_key(type, asset);
  const detail::ParcelBytes* parcel = vn::hash::get_ptr(g_registry->parcel_data, key);
  if (parcel && parcel->bytes) {
    if (size) *size = parcel->size;
    return parcel->bytes;
  }
  ID32 path_id = vn::hash::get(g_registry->data_paths, key, 0u);
  if (!path_id) return nullptr;
  const char* path = strings::initialized() ? strings::find_text(path_id) : nullptr;
  if (!path) {
    spdlog::warn("vorn / assets / get_data found a path ID but couldn't find the associated string ID...\n");
    return nullptr;
  }
  u64 length = 0;
  u8* bytes = (u8*)io::read_file(path, &length);
  if (!bytes) return nullptr;
  if (size) *size = length;
  if (owned) *owned = true;
  return bytes;
}

void set_parcel_data(ID32 type, ID32 asset, const u8* bytes, u64 size) {
  if (!g_registry) return;
  u64 key = pair_key(type, asset);
  if (bytes)
    vn::hash::set(g_registry->parcel_data, key, detail::ParcelBytes{size, bytes});
  else
    vn::hash::remove(g_registry->parcel_data, key);
}

void load_from_path(ID32 type, ID32 asset, const char* path) {
  if (!g_registry || !path || !strings::initialized()) return;
  ID32 path_id = strings::add(path);
  vn::hash::set(g_registry->data_paths, pair_key(type, asset), path_id);
  vn::Array<ID32> ids(g_allocator);
  vn::array::push(ids, asset);
  run_loaders(type, ids, ids, 0);
}

void set_data_path(ID32 type, ID32 asset, ID32 path) {
  if (g_registry) vn::hash::set(g_registry->data_paths, pair_key(type, asset), path);
}

namespace get {

u32 image(ID32 asset) {
  if (!asset) return 0;
  u32 handle = get_handle(kImageType, asset);
  spdlog::trace("vorn / assets / get_image - getting image `{}` with asset_id `{}`\n", handle, text_of(asset));
  return handle;
}

u32 material(ID32 asset) {
  if (!asset) return 0;
  u32 handle = get_handle(kMaterialType, asset);
  spdlog::trace("vorn / assets / get_material - getting material `{}` with asset_id `{}`\n", handle, text_of(asset));
  return handle;
}

}  // namespace get

u32 field_handle(const blocks::BlockAsset& value, core::Tag kind, ID32 type, bool (*live)(u32)) {
  const u32 wide = (u32)value.wide;
  const bool ours = (value.wide >> 32) == 0 || (kind != core::Tag::invalid && core::check_tag(value.wide, kind));
  if (wide && ours && live(wide)) return wide;
  if (value.word && live(value.word)) return value.word;
  const u32 found = value.asset ? get_handle(type, value.asset) : 0;
  return found && live(found) ? found : 0;
}

// --- views -----------------------------------------------------------------------------

AssetView::AssetView(BlockStruct b, BlockInstance inst)
    : block(b), instance(inst), valid(blocks::valid_block(b) && blocks::valid_instance(b, inst)) {}

AssetView AssetView::object(ID32 field, u32 index) const {
  BlockStruct child = 0;
  if (valid) {
    i32 f = blocks::get_field_index(block, field);
    if (f >= 0 && blocks::field_type(block, f) == blocks::BlockFieldType::object)
      child = blocks::field_get<BlockStruct>(block, instance, f, (i32)index);
  }
  AssetView out;
  out.block = child;
  out.instance = blocks::valid_block(child) ? blocks::get_instance_at(child, 0) : 0;
  out.valid = blocks::valid_block(child) && blocks::valid_instance(child, out.instance);
  return out;
}

bool AssetView::modified(const char* path) const {
  if (!valid || !path || !blocks::valid_block(block) || !blocks::valid_instance(block, instance)) return false;
  blocks::BlockFieldPath fp = blocks::field_path_from_cstr(block, instance, path);
  if (fp.count == 0) return false;
  return blocks::field_path_get_modified(block, instance, fp) != blocks::BlockFieldModified::none;
}

// --- change batches ---------------------------------------------------------------------

void enable_change_listeners() {
  frame::tick_queue([] {
    clear_change();
    if (g_registry) g_registry->change_listening = true;
  });
}

void record_change(ID32 type, ID32 asset) { add_batch_row(g_change_block, asset, type, asset, nullptr); }

void record_reloaded(ID32 type, ID32 asset, ID32 reason) {
  add_batch_row(g_reloaded_block, fold(pair_key(type, asset)), type, asset, &reason);
}

void send_change() {
  if (!batch_has_rows(g_change_block)) return;
  spdlog::info("vorn / assets / change / sending `vorn.assets.change` for {} asset(s)\n",
               blocks::instance_count(g_change_block));
  wire::send(wire::make_id("vorn.assets.change"), 0, g_change_block, 0, 0);
}

void clear_change() { clear_batch(g_change_block); }

void send_reloaded() {
  if (!batch_has_rows(g_reloaded_block)) return;
  wire::send(wire::make_id("vorn.assets.reloaded"), 0, g_reloaded_block, 0, kReloadedTag);
}

void clear_reloaded() { clear_batch(g_reloaded_block); }

BlockStruct change_block() { return batch_has_block(g_change_block) ? g_change_block : BlockStruct(0); }
BlockStruct reloaded_block() { return batch_has_block(g_reloaded_block) ? g_reloaded_block : BlockStruct(0); }

void move_blocks_to_current_layout(BlockStruct defined) {
  if (!g_registry || !blocks::valid_block(defined)) return;
  i32 reload = blocks::get_field_index(defined, core::id32("reload"));
  i32 rows = blocks::instance_count(defined);
  if (reload < 0 || rows == 0) return;
  bool any = false;
  for (i32 k = 0; k < rows && !any; ++k) any = blocks::field_get<bool>(defined, blocks::get_instance_at(defined, k), reload);
  if (!any) return;
  for (const auto& e : g_registry->type_blocks) {
    BlockStruct block = e.value;
    if (!blocks::valid_block(block)) continue;
    u64 before = blocks::get_stamp(block);
    if (blocks::move_to_current_layout(block)) {
      spdlog::info("vorn / assets / moved the `{}` asset block onto its current layout, stamp {:x} -> {:x}\n",
                   text_of((ID32)e.key), before, blocks::get_stamp(block));
    } else {
      i32 moved = blocks::move_children_to_current_layout(block);
      if (moved > 0)
        spdlog::info("vorn / assets / moved {} nested blocks of the `{}` asset block onto their current layout\n", moved,
                     text_of((ID32)e.key));
    }
  }
}

}  // namespace vorn::assets
