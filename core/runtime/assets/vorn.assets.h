#pragma once

// The asset module: start-up and shutdown, the runtime asset registry and the per-frame
// change batches.
//
// Loaded assets are named by (asset type, asset id), both ID32: the type is the id of
// "vorn: type/<name>.asset" (asset_type()), the id that of the asset's id text. The registry
// keeps, per type, the block holding the assets' data rows and the loaders that turn assets
// into engine objects; per asset, the runtime handle a loader made, the loaded mark and
// where the compiled bytes lie. Main thread only.

#include <functional>

#include "core/runtime/core/vn/allocator.h"
#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/types.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/blocks/vorn.blocks.h"

namespace vorn::assets {

// --- module ----------------------------------------------------------------------------

// Creates the allocator "assets", the database pool, the registry and the built-in loaders,
// and listens for redefined block types. A second call does nothing.
void init();
// Frees the module state; databases still open and the batch blocks are not destroyed.
void shutdown();
bool initialized();
// The module allocator; null before init and after shutdown.
vn::Allocator* allocator();

// The id of "vorn: type/" + name + ".asset" (its text interned when the string table runs).
ID32 asset_type(const char* name);

// --- registry --------------------------------------------------------------------------

// A loader: (type, ids with a data row in this load, ids with compiled bytes, caller tag).
using LoaderFn =
    std::function<void(ID32 type, const vn::Array<ID32>& rows, const vn::Array<ID32>& data, ID32 tag)>;

// Registered per type; the id of "*" loads every type.
struct AssetLoader {
  u32 handle = 0;
  ID32 type = 0;
  LoaderFn fn;
};

// The data row of one asset (or of a nested object).
struct AssetView {
  blocks::BlockStruct block;
  blocks::BlockInstance instance = 0;
  bool valid = false;

  AssetView() = default;
  AssetView(blocks::BlockStruct b, blocks::BlockInstance inst);
  // The row of the object held by `field` at `index`; an invalid view when there is none.
  AssetView object(ID32 field, u32 index) const;
  // The field at the end of a dotted path is marked modified.
  bool modified(const char* path) const;
};

// Records the block holding the rows of a type (replacing an earlier one, which is left as
// it is); with listen, edits of its rows are recorded as changes.
void register_asset_block(ID32 type, blocks::BlockStruct block, bool listen);
// Merges a freshly read block into the registered one (rows matched by asset id, live edits
// kept) and destroys it; registers it when the type has no block yet.
void merge_asset_block(ID32 type, blocks::BlockStruct block, bool listen);
blocks::BlockStruct get_block(ID32 type);

u32 register_loader(ID32 type, LoaderFn fn);
// A live loader has exactly this type ("*" loaders do not count).
bool has_loader(ID32 type);
// Records reloads, runs the type's loaders and the "*" loaders in registration order, then
// marks every listed asset loaded.
void run_loaders(ID32 type, const vn::Array<ID32>& rows, const vn::Array<ID32>& data, ID32 tag);

void set_handle(ID32 type, ID32 asset, u32 handle);
// 0 when none. Old scene and prototype ids without their suffix are still found (warned once).
u32 get_handle(ID32 type, ID32 asset);
ID32 get_id_from_handle(ID32 type, u32 handle);
// False on an asset's first load (inside its loaders), true after.
bool is_loaded(ID32 type, ID32 asset);
void mark_loaded(ID32 type, ID32 asset);

// The asset has parcel bytes or a recorded file (the file is not checked).
bool has_data(ID32 type, ID32 asset);
// The compiled bytes: parcel bytes (not owned) before a recorded file, which is read into a
// new buffer with a NUL after it (owned: the caller frees it with free()). Null when none.
const u8* get_data(ID32 type, ID32 asset, u64* size = nullptr, bool* owned = nullptr);
// Bytes inside a parcel held in memory by the caller; null forgets them.
void set_parcel_data(ID32 type, ID32 asset, const u8* bytes, u64 size);
// Records the file of an asset's compiled bytes and runs the loaders for it.
void load_from_path(ID32 type, ID32 asset, const char* path);
// Records the file (an interned path text's id) of an asset's compiled bytes; runs nothing.
void set_data_path(ID32 type, ID32 asset, ID32 path);

namespace get {
u32 image(ID32 asset);
u32 material(ID32 asset);
}  // namespace get

// The handle an asset field stands for: the live handle it carries first (the handle a script
// writes in the live access mode, tagged `kind` or untagged, then the engine's plain word),
// else the handle registered for its asset id under `type`. A stale handle, or one tagged as
// another kind, is passed over for the asset id; 0 when nothing `live` accepts is found. A
// kind that scripts hold untagged passes Tag::invalid.
u32 field_handle(const blocks::BlockAsset& value, core::Tag kind, ID32 type, bool (*live)(u32));

// --- change batches ---------------------------------------------------------------------

// Change rows are recorded from the next drain of the frame's tick queue on.
void enable_change_listeners();
void record_change(ID32 type, ID32 asset);
void record_reloaded(ID32 type, ID32 asset, ID32 reason);
// The frame's dispatch step: send the batches, then clear their rows.
void send_change();
void clear_change();
void send_reloaded();
void clear_reloaded();
// The pending batch blocks (0 until their first row).
blocks::BlockStruct change_block();
blocks::BlockStruct reloaded_block();
// Moves every registered asset block onto the current layout of its type when a batch of
// defined block types holds a reload.
void move_blocks_to_current_layout(blocks::BlockStruct defined);

// The 64-bit key of (type, value): FNV-1a over the two little-endian words.
inline u64 pair_key(ID32 type, u32 value) {
  u64 h = 0xcbf29ce484222325ull;
  for (u32 w : {type, value})
    for (int i = 0; i < 4; ++i) {
      h ^= (w >> (8 * i)) & 0xFFu;
      h *= 0x100000001b3ull;
    }
  return h;
}

}  // namespace vorn::assets
