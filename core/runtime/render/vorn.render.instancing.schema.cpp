// Field kinds, type names, schema layout and value bags of material instancing.

#include "core/runtime/render/vorn.render.instancing.schema.h"

#include <atomic>
#include <cstring>

namespace vorn::render::instancing {

namespace {

struct KindRow {
  i32 size, alignment, components;
};
constexpr KindRow kKinds[] = {
    {4, 4, 1},   {8, 8, 2},   {12, 16, 3}, {16, 16, 4}, {64, 16, 16}, {4, 4, 1}, {8, 8, 2},
    {12, 16, 3}, {16, 16, 4}, {4, 4, 1},   {8, 8, 2},   {12, 16, 3},  {16, 16, 4},
};
constexpr u32 kKindCount = sizeof(kKinds) / sizeof(kKinds[0]);

struct TypeName {
  const char* text;
  FieldKind kind;
};
constexpr TypeName kTypeNames[] = {
    {"mat4", FieldKind::mat4},    {"float4x4", FieldKind::mat4}, {"float", FieldKind::f32},
    {"float2", FieldKind::f32x2}, {"vec2", FieldKind::f32x2},    {"float3", FieldKind::f32x3},
    {"vec3", FieldKind::f32x3},   {"float4", FieldKind::f32x4},  {"vec4", FieldKind::f32x4},
    {"int", FieldKind::i32},      {"int2", FieldKind::i32x2},    {"ivec2", FieldKind::i32x2},
    {"int3", FieldKind::i32x3},   {"ivec3", FieldKind::i32x3},   {"int4", FieldKind::i32x4},
    {"ivec4", FieldKind::i32x4},  {"uint", FieldKind::u32},      {"bool", FieldKind::u32},
    {"uint2", FieldKind::u32x2},  {"uvec2", FieldKind::u32x2},   {"bool2", FieldKind::u32x2},
    {"bvec2", FieldKind::u32x2},  {"uint3", FieldKind::u32x3},   {"uvec3", FieldKind::u32x3},
    {"bool3", FieldKind::u32x3},  {"bvec3", FieldKind::u32x3},   {"uint4", FieldKind::u32x4},
    {"uvec4", FieldKind::u32x4},  {"bool4", FieldKind::u32x4},   {"bvec4", FieldKind::u32x4},
};

const KindRow* kind_row(FieldKind kind) { return (u32)kind < kKindCount ? &kKinds[(u32)kind] : nullptr; }

i64 round_to(i64 value, i64 to) { return to > 1 ? (value + to - 1) / to * to : value; }

// One field's placement under a layout.
struct Placed {
  i64 alignment, size;
};
Placed place(const SchemaField& f, Layout layout) {
  i64 a = layout == Layout::linear ? 1 : field_alignment(f.kind);
  if (f.count < 2) return {a, field_size(f.kind)};
  if (layout == Layout::std140) a = 16;
  return {a, (i64)field_element_stride(f.kind, layout) * f.count};
}

// Strictly increasing over every schema: a holder of a schema's old revision sees any change.
std::atomic<u64> g_revision{0};
u64 next_revision() { return g_revision.fetch_add(1, std::memory_order_relaxed) + 1; }

}  // namespace

i32 field_size(FieldKind kind) { return kind_row(kind) ? kind_row(kind)->size : 0; }
i32 field_alignment(FieldKind kind) { return kind_row(kind) ? kind_row(kind)->alignment : 1; }
i32 field_components(FieldKind kind) { return kind_row(kind) ? kind_row(kind)->components : 0; }
bool field_is_integer(FieldKind kind) { return (u32)kind >= (u32)FieldKind::i32 && (u32)kind < kKindCount; }

i32 field_element_stride(FieldKind kind, Layout layout) {
  i32 size = field_size(kind);
  if (layout == Layout::std140) return (i32)round_to(size, 16);
  if (layout == Layout::std430) return (i32)round_to(size, field_alignment(kind));
  return size;
}

i32 field_packed_size(const SchemaField& field) { return field_size(field.kind) * (field.count > 1 ? field.count : 1); }

bool field_kind_of(const char* type_name, FieldKind& out) {
  if (!type_name) return false;
  for (const TypeName& t : kTypeNames)
    if (strcmp(t.text, type_name) == 0) {
      out = t.kind;
      return true;
    }
  return false;
}

void schema_add(Schema& schema, ID32 name, FieldKind kind, ID32 full_name, i32 flag_bit, i32 count) {
  SchemaField f;
  f.name = name;
  f.full_name = full_name ? full_name : name;
  f.kind = kind;
  f.count = count > 1 ? count : 1;
  f.flag_bit = flag_bit;
  vn::array::push(schema.fields, f);
  schema.revision = next_revision();
}

void schema_add_override(Schema& schema) { schema_add(schema, kOverrideField, FieldKind::u32x4); }

void schema_add_mat_index(Schema& schema) { schema_add(schema, kMatIndexField, FieldKind::u32); }

i64 schema_measure(const Schema& schema, Layout layout) {
  i64 cursor = 0, largest = 1;
  for (const SchemaField& f : schema.fields) {
    Placed p = place(f, layout);
    cursor = round_to(cursor, p.alignment) + p.size;
    if (p.alignment > largest) largest = p.alignment;
  }
  if (schema.fields.count == 0) return 0;
  return round_to(cursor, layout == Layout::std140 ? 16 : largest);
}

void schema_layout(Schema& schema, Layout layout) {
  schema.override_offset = -1;
  schema.mat_index_offset = -1;
  i64 cursor = 0, largest = 1;
  i32 next_bit = 0;
  for (SchemaField& f : schema.fields) {
    Placed p = place(f, layout);
    i64 offset = round_to(cursor, p.alignment);
    f.size = (i32)p.size;
    f.offset = (i32)offset;
    if (f.flag_bit < 0) {
      if (f.name == kMatIndexField) schema.mat_index_offset = f.offset;
      else if (f.name == kOverrideField) schema.override_offset = f.offset;
      else f.flag_bit = next_bit++;
    } else if (f.flag_bit + 1 > next_bit) {
      next_bit = f.flag_bit + 1;
    }
    if (p.alignment > largest) largest = p.alignment;
    cursor = offset + p.size;
  }
  schema.flag_bytes = (next_bit + 7) / 8;
  schema.stride = schema.fields.count ? (i32)round_to(cursor, layout == Layout::std140 ? 16 : largest) : 0;
  schema.layout = layout;
  schema.revision = next_revision();
}

const SchemaField* schema_find(const Schema& schema, ID32 name) {
  for (const SchemaField& f : schema.fields)
    if (f.name == name) return &f;
  return nullptr;
}

const SchemaField* schema_find_full(const Schema& schema, ID32 full_name) {
  for (const SchemaField& f : schema.fields)
    if (f.full_name == full_name) return &f;
  return nullptr;
}

bool schema_same_layout(const Schema& a, const Schema& b) {
  if (a.stride != b.stride || a.flag_bytes != b.flag_bytes || a.fields.count != b.fields.count) return false;
  for (u64 i = 0; i < a.fields.count; ++i) {
    const SchemaField& x = a.fields.items[i];
    const SchemaField& y = b.fields.items[i];
    if (x.name != y.name || x.kind != y.kind || x.count != y.count || x.offset != y.offset || x.flag_bit != y.flag_bit)
      return false;
  }
  return true;
}

void bag_set(Bag& bag, ID32 name, FieldKind kind, const void* data) {
  for (BagEntry& e : bag)
    if (e.name == name) {
      memcpy(e.value, data, (size_t)field_size(e.kind));
      return;
    }
  BagEntry e;
  e.name = name;
  e.kind = kind;
  memcpy(e.value, data, (size_t)field_size(kind));
  vn::array::push(bag, e);
}

const BagEntry* bag_find(const Bag& bag, ID32 name, FieldKind kind) {
  for (const BagEntry& e : bag)
    if (e.name == name && e.kind == kind) return &e;
  return nullptr;
}

bool bag_has(const Bag& bag, ID32 name) {
  for (const BagEntry& e : bag)
    if (e.name == name) return true;
  return false;
}

bool bag_clear(Bag& bag, ID32 name) {
  for (u64 i = 0; i < bag.count; ++i)
    if (bag.items[i].name == name) {
      vn::array::remove_ordered(bag, i);
      return true;
    }
  return false;
}

void bag_fold(const Schema& schema, const Bag& basis, const Bag& material, vn::Array<u8>& out) {
  vn::array::resize(out, (u64)schema.stride);
  if (out.count != (u64)schema.stride) return;
  if (out.count) memset(out.items, 0, out.count);
  for (const SchemaField& f : schema.fields) {
    const BagEntry* e = bag_find(material, f.full_name, f.kind);
    if (!e) e = bag_find(basis, f.full_name, f.kind);
    // A bag value is one element: never more than the field's bytes, nor than 64.
    i32 n = field_size(f.kind) < f.size ? field_size(f.kind) : f.size;
    if (e && n > 0) memcpy(out.items + f.offset, e->value, (size_t)n);
  }
}

}  // namespace vorn::render::instancing
