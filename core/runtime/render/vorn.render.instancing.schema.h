#pragma once

// Instancing schemas: the field kinds an instanced block may hold, the type names that map
// onto them, and the layout of one block's per-instance row (linear, std140, std430) with the
// override flag bit of every field and the offsets of the reserved `_override` and
// `_mat_index` fields. Stores, instanced bases, instance writers and script bindings all read
// offsets, sizes and flag bits from here. Also the value bag that folds a material's values
// over a basis's defaults into one row.

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vorn.id.h"

namespace vorn::render::instancing {

enum class FieldKind : u8 {
  f32 = 0,
  f32x2 = 1,
  f32x3 = 2,
  f32x4 = 3,
  mat4 = 4,
  i32 = 5,
  i32x2 = 6,
  i32x3 = 7,
  i32x4 = 8,
  u32 = 9,
  u32x2 = 10,
  u32x3 = 11,
  u32x4 = 12,
};

enum class Layout : u8 { linear = 0, std140 = 1, std430 = 2 };

struct SchemaField {
  ID32 name = 0;       // bare field name ("color")
  ID32 full_name = 0;  // the name materials and geometries address it by ("instances.color")
  FieldKind kind = FieldKind::f32;
  i32 count = 1;       // array elements; 1 is a single value
  i32 size = 0;        // bytes in the row (set by the layout)
  i32 offset = 0;      // bytes from the row start (set by the layout)
  i32 flag_bit = -1;   // override bit; negative: none (assigned by the layout when asked)
};

struct Schema {
  vn::Array<SchemaField> fields;
  i32 stride = 0;
  i32 flag_bytes = 0;
  i32 override_offset = -1;
  i32 mat_index_offset = -1;
  Layout layout = Layout::linear;
  u64 revision = 0;  // set anew from one counter by every schema_add and schema_layout
  explicit Schema(vn::Allocator* a) : fields(a) {}
};

// The reserved fields: the row's override flags (u32x4) and its material index (u32).
constexpr ID32 kOverrideField = core::id32("_override");
constexpr ID32 kMatIndexField = core::id32("_mat_index");
// `_override` holds this many flag bits.
constexpr i32 kMaxFlagBits = 128;

// Kind tables; an out-of-range kind gives size 0, alignment 1, 0 components, not integer.
i32 field_size(FieldKind kind);
i32 field_alignment(FieldKind kind);
i32 field_components(FieldKind kind);
bool field_is_integer(FieldKind kind);
// Distance between two array elements of the kind under the layout.
i32 field_element_stride(FieldKind kind, Layout layout);
// Bytes a caller hands over for the whole field: kind size x max(count, 1), no padding.
i32 field_packed_size(const SchemaField& field);
// Maps a shader type name ("float4", "vec4", "bool3", ...) to a kind; false (out untouched)
// for a null or unknown name.
bool field_kind_of(const char* type_name, FieldKind& out);

// Appends a field (size and offset 0; full name = name when 0; count at least 1). A negative
// flag bit lets the layout assign one.
void schema_add(Schema& schema, ID32 name, FieldKind kind, ID32 full_name = 0, i32 flag_bit = -1, i32 count = 1);
// Appends `_override` (u32x4, no flag bit).
void schema_add_override(Schema& schema);
// Appends `_mat_index` (u32, no flag bit).
void schema_add_mat_index(Schema& schema);
// Lays the fields out; may be called again with another layout (assigned bits are kept).
void schema_layout(Schema& schema, Layout layout = Layout::linear);
// The stride the schema would take under a layout, in 64 bits, without changing it: what a
// caller checks against its cap before it lays out fields that came from outside.
i64 schema_measure(const Schema& schema, Layout layout);
// The first field of that bare name / full name, null when none.
const SchemaField* schema_find(const Schema& schema, ID32 name);
const SchemaField* schema_find_full(const Schema& schema, ID32 full_name);
// Same stride, flag bytes and fields (name, kind, count, offset, flag bit): rows copy whole.
bool schema_same_layout(const Schema& a, const Schema& b);

// A list of named values (up to 64 bytes each) in insertion order.
struct BagEntry {
  ID32 name = 0;
  FieldKind kind = FieldKind::f32;
  u8 value[64] = {};
};
using Bag = vn::Array<BagEntry>;

// An entry of that name takes the kind's size of new bytes (keeping its kind); else one is appended.
void bag_set(Bag& bag, ID32 name, FieldKind kind, const void* data);
// The entry of that name and kind, null when none.
const BagEntry* bag_find(const Bag& bag, ID32 name, FieldKind kind);
bool bag_has(const Bag& bag, ID32 name);
// Removes the entry of that name, keeping the others' order; false when there is none.
bool bag_clear(Bag& bag, ID32 name);
// One row of the schema's stride: each field from the material bag (same full name and
// kind), else the basis bag, else zeros.
void bag_fold(const Schema& schema, const Bag& basis, const Bag& material, vn::Array<u8>& out);

}  // namespace vorn::render::instancing
