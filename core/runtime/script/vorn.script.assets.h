#pragma once

// The "vorn: assets" script module: the binder of its classes Assets and Strings, and the
// conversions of asset records, id lists and dev parcels into script values that its methods
// share. Databases, handles and block rows travel as numbers, ids as their texts. Main
// thread only, inside a foreign call.

#include "core/runtime/assets/vorn.assets.db.h"
#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/core/vn/array.h"
#include "core/runtime/lib/wren/wren.h"

#include <vector>

namespace vorn::render {
struct MeshMaterialDesc;
}

namespace vorn::script::assets {

// --- binder --------------------------------------------------------------------------------

WrenForeignMethodFn bind_method(WrenVM* vm, const char* module, const char* class_name, bool is_static,
                                const char* signature);
// The module declares no foreign class with storage: no allocator, no finalizer.
WrenForeignClassMethods bind_class(WrenVM* vm, const char* module, const char* class_name);
// Installs both on the script host (done before main; callable again).
void install();

// One row of a binding table.
struct Entry {
  const char* signature;
  WrenForeignMethodFn fn;
};
// The Assets methods on databases (vorn.script.assets.db.cpp).
const Entry* db_entries(u32* count);
// The image, font and sprite-file compiles (vorn.script.assets.compile.cpp).
const Entry* compile_entries(u32* count);
// The shader build and shader imports (vorn.script.assets.shaders.cpp).
const Entry* shader_entries(u32* count);
// The mesh compiles and source queries (vorn.script.assets.mesh.cpp).
const Entry* mesh_entries(u32* count);

// --- shared arguments and results ------------------------------------------------------------

// A database handle argument: the number truncated toward zero, its low 32 bits.
u32 handle_arg(WrenVM* vm, int slot);
// The interned id of a String argument; 0 for any other value.
ID32 id_arg(WrenVM* vm, int slot);
// The text of a String argument, or null for any other value.
const char* text_arg(WrenVM* vm, int slot);
// The item map of a record into `slot` (null for a record whose id is 0), through the two
// slots after it, which the caller has made sure exist.
void write_item_map(WrenVM* vm, int slot, const vorn::assets::DBItem& item);
// The text of an id into the slot, or null when it is 0 or has none.
void write_id_text(WrenVM* vm, int slot, ID32 id);
// A new List of item maps in slot 0 (28 slots: keys and common texts are shared by the maps).
void write_item_list(WrenVM* vm, const vn::Array<vorn::assets::DBItem>& items);
void write_item_list(WrenVM* vm, const vn::Array<const vorn::assets::DBItem*>& items);
// A new List in slot 0 of the texts of the ids (2 slots); an id without text is left out with
// a warning naming the label.
void write_id_list(WrenVM* vm, const char* label, const vn::Array<ID32>& ids);

// A new List in slot 0 with one Map per material (5 slots): its name and each property whose
// name has text, ids as their texts, reals as numbers, two to four reals as a List.
void write_material_list(WrenVM* vm, const std::vector<vorn::render::MeshMaterialDesc>& materials);

// --- rows and paths of the compile methods -----------------------------------------------------

// Writes into one field of a block row by name (element -1 for a scalar field); a missing
// field, or one whose kind does not take the value, is left as it is.
void row_set_number(const vorn::assets::AssetView& row, ID32 name, f64 value, i32 element = -1);
void row_set_bool(const vorn::assets::AssetView& row, ID32 name, bool value, i32 element = -1);
void row_set_id(const vorn::assets::AssetView& row, ID32 name, ID32 value, i32 element = -1);
void row_set_vec4(const vorn::assets::AssetView& row, ID32 name, const f32 value[4], i32 element = -1);
// The interned text of an id field of the row; null when the field is missing or its id has
// no text.
const char* row_text(const vorn::assets::AssetView& row, ID32 name, i32 element = -1);
// True when a path names a ".." segment: such paths from scripts are refused.
bool path_climbs(const char* path);
// Runs fn over [0, count) on the task workers when they are up, else on the calling thread.
void run_jobs(void (*fn)(u32 start, u32 end, u32 thread, void* user), u32 count, void* user);

}  // namespace vorn::script::assets
