#pragma once

// The "vorn: blocks" script module: the binder of its class Block, and the conversion between
// script values and block field values that every block binding shares. Main thread only.

#include "core/runtime/lib/wren/wren.h"
#include "core/runtime/blocks/vorn.blocks.h"

namespace vorn::script::blocks {

using vorn::blocks::BlockFieldType;
using vorn::blocks::BlockFieldValue;
using vorn::blocks::BlockInstance;
using vorn::blocks::BlockStruct;

// --- field keys ------------------------------------------------------------------------------

// A field key: the field index in bits 0-11, the access mode above.
constexpr u32 kFieldKeyIndexBits = 12;
constexpr u32 kFieldKeyIndexMask = (1u << kFieldKeyIndexBits) - 1;
struct FieldKey {
  i32 field;
  u32 mode;
};
constexpr FieldKey split_field_key(u32 key) { return {(i32)(key & kFieldKeyIndexMask), key >> kFieldKeyIndexBits}; }
constexpr u32 make_field_key(u32 index, u32 mode) { return (mode << kFieldKeyIndexBits) | (index & kFieldKeyIndexMask); }
// Access modes of the reference-like types.
constexpr u32 kModeValue = 0;
constexpr u32 kModeLive = 1;
constexpr u32 kModeId = 2;

// --- number arguments ----------------------------------------------------------------------------

// A script number as 64 integer bits: truncated toward zero; negatives wrap modulo 2^64,
// NaN, infinities and numbers outside [-2^63, 2^64) give 0.
u64 wrap_integer(double value);
// A handle or id argument: the low 32 bits of a number in [0, 2^64); anything else is 0.
u32 handle_at(WrenVM* vm, int slot);
// An index argument truncated to 64 bits; INT64_MIN (never a valid index) for anything else.
i64 index_at(WrenVM* vm, int slot);

// --- conversions ---------------------------------------------------------------------------------

// Writes a field value into the target slot; lists are built through the scratch slot, and
// ids use the scratch slot and the one after it.
void field_value_to_wren(WrenVM* vm, const BlockFieldValue& value, u32 mode, int target, int scratch);
// Converts the source slot for the field's type and writes it into one element of the field
// (the element is ignored for a field that is not an array). Refusals abort the fiber.
void wren_to_field(WrenVM* vm, int source, BlockStruct block, BlockInstance instance, i32 field, i32 element, u32 mode);
// Slot 5 read as a value of the type; the type becomes 0 for types that variants and tweens
// do not take.
void wren_to_value(BlockFieldValue& out, WrenVM* vm, BlockFieldType type);
// The first elements of the list in the slot as doubles; false after aborting the fiber (the
// output then holds zeros, or (0, 0, 0, 1) for four elements given no list).
bool list_to_float2(WrenVM* vm, int slot, double out[2]);
bool list_to_float3(WrenVM* vm, int slot, double out[3]);
bool list_to_float4(WrenVM* vm, int slot, double out[4]);
// The text of an id into the target slot ("" for 0, "MISSING STRING `id`" when unknown),
// through a per-VM cache map on the host's VM.
void id32_to_wren(WrenVM* vm, int target, int scratch, ID32 id);
// Releases the host VM's id text cache; the script host calls it before freeing its VM.
void release_id_text_cache();

// --- arguments ------------------------------------------------------------------------------

// A resolved path: the leaf block and instance, the last field, the element it names (-1 for
// none) and whether the text resolved at all.
struct PathArgs {
  BlockStruct root = 0;
  BlockInstance root_instance = 0;
  vorn::blocks::BlockFieldPath path;
  BlockStruct leaf = 0;
  BlockInstance instance = 0;
  i32 field = -1;
  i32 element = -1;
  bool resolved() const { return leaf != 0 && field >= 0; }
};
// Resolves the path text of the slot from the block and instance of slots 1 and 2.
PathArgs path_args(WrenVM* vm, int slot);
// Elements 0 to the shorter count less one of the two lists (Strings, read through the scratch
// slot) interned and appended pairwise; surplus elements are ignored.
void read_option_tag_lists(WrenVM* vm, int keys_slot, int values_slot, int scratch, vn::Array<ID32>& keys,
                           vn::Array<ID32>& values);
// The live block and a field index of it from slots 1 and 2; false otherwise.
bool described_field(WrenVM* vm, BlockStruct* b, i32* field);

// --- binder ----------------------------------------------------------------------------------------

// The module's method binder (class name and signature to function, or null) and its class
// binder, which answers no allocator.
WrenForeignMethodFn bind_method(WrenVM* vm, const char* module, const char* class_name, bool is_static,
                                const char* signature);
WrenForeignClassMethods bind_class(WrenVM* vm, const char* module, const char* class_name);
// Installs both on the script host (done before main; callable again).
void install();

// One row of a binding table.
struct Entry {
  const char* signature;
  WrenForeignMethodFn fn;
};
// The Block methods of the field file (values, paths, arrays and variants).
const Entry* field_entries(u32* count);
// The Block methods on options, tags and modified marks.
const Entry* mark_entries(u32* count);
// The Block methods on events, listeners, history and snapshots.
const Entry* event_entries(u32* count);
// The methods of BlockAnim.
const Entry* anim_entries(u32* count);

}  // namespace vorn::script::blocks
