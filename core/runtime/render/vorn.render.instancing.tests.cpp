// "instancing": schemas (field kinds, layouts, arrays), row stores (swap-remove, payloads in
// lockstep, dirty spans), override flags, folding and carrying rows to a new schema; then draw
// groups and refs (routing, tags, reclaim, migration between groups, bases and materials),
// material and instance inputs, manual instances, draw maps, material indices and layer marks,
// on bases, materials and geometry records the cases build themselves.
// "instancing.bases": instanced bases built from a fixture library's shader inputs: twin
// names, field lookup, refused blocks, material indices and arrays, batching.

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/vorn.render.basis.testing.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.instancing.basis.h"
#include "core/runtime/render/vorn.render.instancing.h"
#include "core/runtime/render/vorn.render.instancing.store.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("instancing");

namespace {

using namespace vorn;
using namespace vorn::render;
using namespace vorn::render::instancing;

ID32 id(const char* text) { return core::hash_32(text, strlen(text)); }

bool approx(float a, float b) { return (a > b ? a - b : b - a) < 1e-6f; }
float read_f32(const u8* p) {
  float v;
  memcpy(&v, p, 4);
  return v;
}
u32 read_u32(const u8* p) {
  u32 v;
  memcpy(&v, p, 4);
  return v;
}
void write_u32(u8* p, u32 v) { memcpy(p, &v, 4); }

vn::Allocator* scratch() { return vn::scratch_allocator(); }

// A schema of (name, kind[, count]) fields, laid out.
struct FieldDef {
  const char* name;
  FieldKind kind;
  i32 count = 1;
};
void build(Schema& s, std::initializer_list<FieldDef> fields, Layout layout = Layout::linear) {
  for (const FieldDef& f : fields) {
    if (strcmp(f.name, "_override") == 0) schema_add_override(s);
    else schema_add(s, id(f.name), f.kind, 0, -1, f.count);
  }
  schema_layout(s, layout);
}

// ---------------------------------------------------------------------------
// Schemas

void schema_layout_case() {
  Schema sc(scratch());
  schema_add(sc, id("color"), FieldKind::f32x4);
  schema_add(sc, id("world"), FieldKind::mat4);
  schema_layout(sc);
  const SchemaField* color = schema_find(sc, id("color"));
  const SchemaField* world = schema_find(sc, id("world"));
  EXPECT("schema/flag_bytes", sc.flag_bytes == 1);
  EXPECT("schema/stride", sc.stride == 16 + 64);
  EXPECT("schema/color offset", color && color->offset == 0);
  EXPECT("schema/color flag bit", color && color->flag_bit == 0);
  EXPECT("schema/world offset", world && world->offset == 16);
  EXPECT("schema/world flag bit", world && world->flag_bit == 1);
  EXPECT("schema/missing field", schema_find(sc, id("nope")) == nullptr);
}

void schema_layout_rules_case() {
  using K = FieldKind;
  Schema lin(scratch()), s140(scratch()), tail(scratch()), pair(scratch()), pair140(scratch()), vec2(scratch()),
      spike(scratch());
  build(lin, {{"alpha", K::f32}, {"color", K::f32x4}});
  build(s140, {{"alpha", K::f32}, {"color", K::f32x4}}, Layout::std140);
  build(tail, {{"world", K::mat4}, {"alpha", K::f32}}, Layout::std140);
  build(pair, {{"a", K::f32}, {"b", K::f32}}, Layout::std430);
  build(pair140, {{"a", K::f32}, {"b", K::f32}}, Layout::std140);
  build(vec2, {{"uv", K::f32x2}, {"color", K::f32x4}}, Layout::std140);
  build(spike, {{"world", K::mat4}, {"color", K::f32x4}}, Layout::std140);
  EXPECT("layout/linear packs tight", schema_find(lin, id("color"))->offset == 4);
  EXPECT("layout/linear stride is the sum", lin.stride == 20);
  EXPECT("layout/default is linear", lin.layout == Layout::linear);
  EXPECT("layout/std140 aligns a vec4", schema_find(s140, id("color"))->offset == 16);
  EXPECT("layout/std140 rounds the struct", s140.stride == 32);
  EXPECT("layout/records what it used", s140.layout == Layout::std140);
  EXPECT("layout/std140 trailing scalar offset", schema_find(tail, id("alpha"))->offset == 64);
  EXPECT("layout/std140 pads the trailing scalar", tail.stride == 80);
  EXPECT("layout/std430 does not round to a vec4", pair.stride == 8);
  EXPECT("layout/std140 does round to a vec4", pair140.stride == 16);
  EXPECT("layout/std140 vec2 then vec4", schema_find(vec2, id("color"))->offset == 16);
  EXPECT("layout/std140 matches the spike block",
         spike.stride == 80 && schema_find(spike, id("color"))->offset == 64);

  // The reserved fields: offsets recorded, no flag bits, `_mat_index` filling padding.
  Schema three(scratch()), ended(scratch()), ended_mat(scratch()), empty(scratch()), no_flags(scratch());
  build(three, {{"a", K::f32}, {"b", K::f32}, {"c", K::f32}, {"_mat_index", K::u32}, {"_override", K::u32x4}},
        Layout::std140);
  // Fields ending at byte 76: a mat4, two f32x4 would pass it, so a mat4, a vec2 and a float.
  build(ended, {{"m", K::mat4}, {"uv", K::f32x2}, {"w", K::f32}, {"_override", K::u32x4}}, Layout::std140);
  build(ended_mat, {{"m", K::mat4}, {"uv", K::f32x2}, {"w", K::f32}, {"_mat_index", K::u32}, {"_override", K::u32x4}},
        Layout::std140);
  schema_layout(empty, Layout::std140);
  build(no_flags, {{"a", K::f32}, {"b", K::f32}});
  EXPECT("reserved/three floats then _mat_index at 12",
         three.mat_index_offset == 12 && three.override_offset == 16 && three.stride == 32);
  EXPECT("reserved/reserved fields take no flag bit",
         schema_find(three, kMatIndexField)->flag_bit < 0 && schema_find(three, kOverrideField)->flag_bit < 0 &&
             three.flag_bytes == 1);
  EXPECT("reserved/a block ending at 76 keeps stride 96 with _mat_index at 76",
         ended.stride == 96 && ended.override_offset == 80 && ended_mat.stride == 96 &&
             ended_mat.mat_index_offset == 76 && ended_mat.override_offset == 80 &&
             ended_mat.flag_bytes == ended.flag_bytes &&
             schema_find(ended_mat, id("w"))->flag_bit == schema_find(ended, id("w"))->flag_bit);
  EXPECT("reserved/an empty schema lays out to nothing",
         empty.stride == 0 && empty.flag_bytes == 0 && empty.override_offset == -1 && empty.mat_index_offset == -1);
  EXPECT("reserved/flags without _override still count", no_flags.flag_bytes == 1 && no_flags.override_offset == -1);

  // Flag bits: nine fields take two bytes; a fixed bit pushes the next free one past it; a
  // second layout keeps the bits it gave.
  Schema nine(scratch());
  for (int i = 0; i < 8; ++i) schema_add(nine, id(("f" + std::to_string(i)).c_str()), K::f32);
  schema_add(nine, id("fixed"), K::f32, 0, 9);
  schema_add(nine, id("after"), K::f32);
  schema_add(nine, id("f0"), K::f32x4);
  schema_layout(nine);
  EXPECT("flags/nine flag fields take two bytes and a fixed bit 9 makes the next 10",
         schema_find(nine, id("after"))->flag_bit == 10 && nine.flag_bytes == 2);
  EXPECT("flags/the first of two equal names is found", schema_find(nine, id("f0"))->kind == K::f32);
  schema_layout(nine, Layout::std140);
  EXPECT("flags/re-laying out keeps the bits and records the layout",
         schema_find(nine, id("after"))->flag_bit == 10 && schema_find(nine, id("fixed"))->flag_bit == 9 &&
             nine.layout == Layout::std140 && schema_find(nine, id("f1"))->offset == 4);
  Schema other(scratch());
  build(other, {{"a", K::f32}, {"b", K::f32}});
  EXPECT("flags/same layout ignores full names but not offsets",
         schema_same_layout(no_flags, other) && !schema_same_layout(pair, pair140) && !schema_same_layout(lin, s140));
}

void schema_field_kinds_case() {
  FieldKind kind = FieldKind::f32;
  EXPECT("kind/float3", field_kind_of("float3", kind) && kind == FieldKind::f32x3);
  EXPECT("kind/int2", field_kind_of("int2", kind) && kind == FieldKind::i32x2);
  EXPECT("kind/int4", field_kind_of("int4", kind) && kind == FieldKind::i32x4);
  EXPECT("kind/uint2", field_kind_of("uint2", kind) && kind == FieldKind::u32x2);
  EXPECT("kind/bool4 is a uint4", field_kind_of("bool4", kind) && kind == FieldKind::u32x4);
  EXPECT("kind/vec3 alias", field_kind_of("vec3", kind) && kind == FieldKind::f32x3);
  EXPECT("kind/ivec4 alias", field_kind_of("ivec4", kind) && kind == FieldKind::i32x4);
  EXPECT("kind/float4x4 alias", field_kind_of("float4x4", kind) && kind == FieldKind::mat4);
  EXPECT("kind/mat3 is still refused", !field_kind_of("mat3", kind));
  EXPECT("kind/double is still refused", !field_kind_of("double", kind));
  EXPECT("kind/null is refused", !field_kind_of(nullptr, kind));
  kind = FieldKind::i32x3;
  EXPECT("kind/a refusal leaves the output", !field_kind_of("Float4", kind) && kind == FieldKind::i32x3);

  EXPECT("kind/components of a vec3", field_components(FieldKind::f32x3) == 3);
  EXPECT("kind/components of a mat4", field_components(FieldKind::mat4) == 16);
  EXPECT("kind/int4 is integer", field_is_integer(FieldKind::i32x4));
  EXPECT("kind/uint3 is integer", field_is_integer(FieldKind::u32x3));
  EXPECT("kind/float3 is not integer", !field_is_integer(FieldKind::f32x3));
  EXPECT("kind/mat4 is not integer", !field_is_integer(FieldKind::mat4));
  const FieldKind bad = (FieldKind)13;
  EXPECT("kind/out of range kinds", field_size(bad) == 0 && field_alignment(bad) == 1 && field_components(bad) == 0 &&
                                        !field_is_integer(bad));

  Schema sc(scratch());
  build(sc, {{"alpha", FieldKind::f32}, {"normal", FieldKind::f32x3}, {"tint", FieldKind::f32x4}}, Layout::std140);
  const SchemaField* normal = schema_find(sc, id("normal"));
  const SchemaField* tint = schema_find(sc, id("tint"));
  EXPECT("kind/std140 aligns a vec3 to 16", normal && normal->offset == 16);
  EXPECT("kind/std140 vec3 reserves 12 of its 16", normal && normal->size == 12);
  EXPECT("kind/std140 field after a vec3", tint && tint->offset == 32);
  EXPECT("kind/std140 vec3 stride", sc.stride == 48);

  Store st(scratch());
  store_init(st, sc.stride);
  RowHandle h = store_alloc(st);
  const float xyz[3] = {1.0f, 2.0f, 3.0f};
  store_write(st, sc, store_dense(st, h), id("normal"), xyz);
  const u8* bytes = store_at(st, store_dense(st, h));
  const bool wrote_three = bytes && approx(read_f32(bytes + normal->offset), 1) &&
                           approx(read_f32(bytes + normal->offset + 4), 2) &&
                           approx(read_f32(bytes + normal->offset + 8), 3);
  EXPECT("kind/vec3 write lands", wrote_three);
  EXPECT("kind/vec3 pad is untouched", bytes && read_u32(bytes + normal->offset + 12) == 0);

  Schema points(scratch());
  build(points, {{"points", FieldKind::f32x3, 3}}, Layout::std140);
  const SchemaField* p = schema_find(points, id("points"));
  EXPECT("kind/vec3 array pads each element", p && p->size == 48);
  store_destroy(st);
}

// Each kind alone between two floats under std430: its alignment places it, its size places
// the float after it (a scalar fills a vec3's last word), the largest alignment rounds the stride;
// packed tight (linear), the float after it lies exactly its size on.
void field_kinds_placed_case() {
  using K = FieldKind;
  struct Row {
    K kind;
    const char* what;
    i32 at, after, stride, size;
  };
  const Row rows[] = {
      {K::f32, "float", 4, 8, 12, 4},      {K::f32x2, "float2", 8, 16, 24, 8}, {K::f32x3, "float3", 16, 28, 32, 12},
      {K::f32x4, "float4", 16, 32, 48, 16}, {K::mat4, "mat4", 16, 80, 96, 64},  {K::i32, "int", 4, 8, 12, 4},
      {K::i32x2, "int2", 8, 16, 24, 8},    {K::i32x3, "int3", 16, 28, 32, 12}, {K::i32x4, "int4", 16, 32, 48, 16},
      {K::u32, "uint", 4, 8, 12, 4},       {K::u32x2, "uint2", 8, 16, 24, 8},  {K::u32x3, "uint3", 16, 28, 32, 12},
      {K::u32x4, "uint4", 16, 32, 48, 16},
  };
  for (const Row& r : rows) {
    Schema sc(scratch()), tight(scratch());
    build(sc, {{"a", K::f32}, {"b", r.kind}, {"c", K::f32}}, Layout::std430);
    build(tight, {{"a", K::f32}, {"b", r.kind}, {"c", K::f32}});
    const SchemaField* b = schema_find(sc, id("b"));
    const SchemaField* c = schema_find(sc, id("c"));
    EXPECT((std::string("kind placed/") + r.what).c_str(),
           b && c && b->offset == r.at && c->offset == r.after && sc.stride == r.stride &&
               schema_find(tight, id("c"))->offset == 4 + r.size);
  }
}

void array_fields_case() {
  using K = FieldKind;
  Schema kinds(scratch());
  build(kinds,
        {{"a", K::f32, 8}, {"b", K::f32x2, 8}, {"c", K::f32x4, 8}, {"d", K::mat4, 4}, {"e", K::i32, 8},
         {"f", K::u32x4, 8}, {"tail", K::f32}, {"_override", K::u32x4}},
        Layout::std140);
  EXPECT("array/std140 float8 at 0", schema_find(kinds, id("a"))->offset == 0);
  EXPECT("array/std140 float2x8 at 128", schema_find(kinds, id("b"))->offset == 128);
  EXPECT("array/std140 float4x8 at 256", schema_find(kinds, id("c"))->offset == 256);
  EXPECT("array/std140 mat4x4 at 384", schema_find(kinds, id("d"))->offset == 384);
  EXPECT("array/std140 int8 at 640", schema_find(kinds, id("e"))->offset == 640);
  EXPECT("array/std140 uint4x8 at 768", schema_find(kinds, id("f"))->offset == 768);
  EXPECT("array/std140 trailing scalar at 896", schema_find(kinds, id("tail"))->offset == 896);
  EXPECT("array/std140 override at 912", kinds.override_offset == 912);
  EXPECT("array/std140 struct stride 928", kinds.stride == 928);
  EXPECT("array/scalar array pads to 16", schema_find(kinds, id("a"))->size == 128);
  EXPECT("array/mat4 array strides by 64", schema_find(kinds, id("d"))->size == 256);
  EXPECT("array/element stride is the padded one", field_element_stride(FieldKind::f32, Layout::std140) == 16);
  EXPECT("array/mat4 element stride", field_element_stride(FieldKind::mat4, Layout::std140) == 64);
  EXPECT("array/packed size is what a caller hands over", field_packed_size(*schema_find(kinds, id("a"))) == 32);
  EXPECT("array/std430 element strides",
         field_element_stride(FieldKind::f32x3, Layout::std430) == 16 &&
             field_element_stride(FieldKind::f32, Layout::std430) == 4 &&
             field_element_stride(FieldKind::f32x3, Layout::linear) == 12);

  Schema gradient(scratch());
  build(gradient, {{"world", K::mat4}, {"stops", K::f32x4, 8}, {"color", K::f32x4}, {"_override", K::u32x4}},
        Layout::std140);
  EXPECT("array/gradient block color follows the array", schema_find(gradient, id("color"))->offset == 192);
  EXPECT("array/gradient block override", gradient.override_offset == 208);
  EXPECT("array/gradient block stride", gradient.stride == 224);

  // Two elements are an array too, and a std140 array after a float starts at the next 16.
  Schema two(scratch());
  build(two, {{"x", K::f32}, {"a", K::f32, 2}, {"b", K::f32}}, Layout::std140);
  EXPECT("array/a two-element std140 array after a float: at 16, 32 bytes, the next field at 48",
         schema_find(two, id("a"))->offset == 16 && schema_find(two, id("a"))->size == 32 &&
             schema_find(two, id("b"))->offset == 48 && two.stride == 64);

  Schema tight(scratch()), s430(scratch()), plain(scratch());
  build(tight, {{"a", K::f32, 8}, {"b", K::f32}});
  build(s430, {{"a", K::f32, 8}, {"b", K::f32}}, Layout::std430);
  build(plain, {{"alpha", K::f32}, {"color", K::f32x4}}, Layout::std140);
  EXPECT("array/linear packs tight", schema_find(tight, id("b"))->offset == 32);
  EXPECT("array/std430 does not pad elements to 16", schema_find(s430, id("b"))->offset == 32);
  EXPECT("array/scalars are unchanged", plain.stride == 32 && schema_find(plain, id("color"))->offset == 16);
}

void array_writes_case() {
  Schema sc(scratch());
  build(sc, {{"vals", FieldKind::f32, 4}, {"tint", FieldKind::f32x4}, {"_override", FieldKind::u32x4}},
        Layout::std140);
  Store store(scratch());
  store_init(store, sc.stride);
  RowHandle h = store_alloc(store);
  const i32 dense = store_dense(store, h);
  const float vals[4] = {1.0f, 2.0f, 3.0f, 4.0f};
  store_write(store, sc, dense, id("vals"), vals);
  const SchemaField* v = schema_find(sc, id("vals"));
  const u8* row = store_at(store, dense);
  bool scattered = true;
  for (int i = 0; i < 4; ++i) scattered = scattered && read_f32(row + v->offset + 16 * i) == vals[i];
  const bool packed_would_be_wrong = read_f32(row + v->offset + 4) == 0.0f;
  EXPECT("array/write lands on the padded stride", scattered);
  EXPECT("array/write does not pack tight", packed_would_be_wrong);
  EXPECT("array/write sets one flag for the whole array", slot_overrides(store, sc, dense, id("vals")));
  const float tint[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  store_write(store, sc, dense, id("tint"), tint);
  float tint_back[4];
  memcpy(tint_back, store_at(store, dense) + schema_find(sc, id("tint"))->offset, 16);
  EXPECT("array/a field after an array is not clobbered", memcmp(tint_back, tint, 16) == 0);

  // A field that does not fit the row (a schema the store was not sized for) writes nothing,
  // and never reaches the next row.
  RowHandle next = store_alloc(store);
  SchemaField wide = *schema_find(sc, id("tint"));
  wide.offset = sc.stride - 8;
  const bool refused = !store_write_field(store, dense, 0, wide, tint);
  EXPECT("array/a write past its row is refused, the next row untouched",
         refused && read_u32(store_at(store, store_dense(store, next))) == 0 &&
             read_f32(store_at(store, dense) + sc.stride - 8) == 0.0f);
  EXPECT("array/an unknown name or dead row writes nothing",
         !store_write(store, sc, dense, id("nope"), tint) && !store_write(store, sc, 7, id("tint"), tint) &&
             !store_write(store, sc, -1, id("tint"), tint));
  store_clear_payloads(store);
  store_destroy(store);
}

// ---------------------------------------------------------------------------
// Stores

// A field's write stays inside its bytes: packed tight (linear), the float right after each
// single value keeps its own, though the bytes after the caller's value are not zero.
void field_write_bounds_case() {
  using K = FieldKind;
  const float after = 0.25f;
  u8 source[68];
  for (u32 i = 0; i < sizeof source; ++i) source[i] = (u8)(0xC1 + i);
  for (K kind : {K::f32, K::f32x2, K::f32x3, K::f32x4, K::mat4}) {
    Schema sc(scratch());
    build(sc, {{"v", kind}, {"c", K::f32}});
    Store st(scratch());
    store_init(st, sc.stride);
    const i32 d = store_dense(st, store_alloc(st));
    store_write(st, sc, d, id("c"), &after);
    store_write(st, sc, d, id("v"), source);
    const u8* row = store_at(st, d);
    const i32 size = field_size(kind);
    EXPECT(("field write/a value of " + std::to_string(size) + " bytes lands whole, the float after it kept").c_str(),
           row && memcmp(row, source, (size_t)size) == 0 && read_f32(row + size) == after);
    store_destroy(st);
  }
}

void store_alloc_free_swap_case() {
  Store st(scratch());
  store_init(st, 8);
  RowHandle h0 = store_alloc(st), h1 = store_alloc(st), h2 = store_alloc(st);
  EXPECT("store/count", store_count(st) == 3);
  EXPECT("store/dense sequential", store_dense(st, h0) == 0 && store_dense(st, h1) == 1 && store_dense(st, h2) == 2);
  store_at(st, store_dense(st, h0))[0] = 10;
  store_at(st, store_dense(st, h1))[0] = 11;
  store_at(st, store_dense(st, h2))[0] = 12;
  store_free(st, h0);
  EXPECT("store/count after free", store_count(st) == 2);
  EXPECT("store/handle stable across swap", store_dense(st, h2) == 0);
  EXPECT("store/tail bytes compacted in", store_at(st, 0)[0] == 12);
  EXPECT("store/unmoved handle intact", store_dense(st, h1) == 1 && store_at(st, 1)[0] == 11);
  EXPECT("store/freed handle resolves to -1", store_dense(st, h0) == -1);
  store_clear_dirty(st);
  store_free(st, h1);
  EXPECT("store/count is 1", store_count(st) == 1);
  EXPECT("store/survivor still resolves", store_dense(st, h2) == 0);
  EXPECT("store/freeing the last row moves and marks nothing", !store_dirty(st) && store_at(st, 1) == nullptr);
  store_destroy(st);
}

void store_payloads_lockstep_case() {
  Store st(scratch());
  store_init(st, 4);
  i32 pb = store_add_payload(st, 8);
  EXPECT("payload/count", store_payloads(st) == 2);
  EXPECT("payload/index returned", pb == 1);
  EXPECT("payload/strides differ", store_stride(st, 0) == 4 && store_stride(st, 1) == 8);
  RowHandle h[4];
  for (u32 i = 0; i < 4; ++i) {
    h[i] = store_alloc(st);
    i32 d = store_dense(st, h[i]);
    write_u32(store_at(st, d, 0), 100 + i);
    write_u32(store_at(st, d, 1), 200 + i);
    write_u32(store_at(st, d, 1) + 4, 300 + i);
  }
  EXPECT("payload/count after alloc", store_count(st) == 4);
  store_free(st, h[1]);
  EXPECT("payload/count after free", store_count(st) == 3);
  bool paired = true;
  for (u32 i : {0u, 2u, 3u}) {
    i32 d = store_dense(st, h[i]);
    paired = paired && read_u32(store_at(st, d, 0)) == 100 + i && read_u32(store_at(st, d, 1)) == 200 + i &&
             read_u32(store_at(st, d, 1) + 4) == 300 + i;
  }
  EXPECT("payload/lockstep swap", paired);
  const i32 moved = store_dense(st, h[3]);
  EXPECT("payload/tail moved into the hole", moved == 1);
  store_clear_dirty(st, 0);
  store_clear_dirty(st, 1);
  EXPECT("payload/clear dirty both", !store_dirty(st, 0) && !store_dirty(st, 1));
  store_mark_row(st, 0, 1);
  EXPECT("payload/dirty is per payload", store_dirty(st, 1) && !store_dirty(st, 0));
  store_destroy(st);
}

void store_payload_lifecycle_case() {
  Store st(scratch());
  store_init(st, 4);
  store_add_payload(st, 8);
  store_add_payload(st, 16);
  EXPECT("payload/three added", store_payloads(st) == 3);
  store_alloc(st);
  store_alloc(st);
  EXPECT("payload/alloc sizes all", store_count(st) == 2 && store_at(st, 1, 2) != nullptr);
  i32 late = store_add_payload(st, 12);
  write_u32(store_at(st, 1, late), 77);
  EXPECT("payload/late add is sized", read_u32(store_at(st, 1, late)) == 77);
  store_init(st, 4);
  EXPECT("payload/init resets to one", store_payloads(st) == 1 && store_count(st) == 2 && store_at(st, 1) != nullptr);
  store_destroy(st);
}

void store_dirty_spans_case() {
  Store st(scratch());
  store_init(st, 8);
  for (int i = 0; i < 20; ++i) store_alloc(st);
  const ring::PendingSpans& spans = store_spans(st, 0);
  EXPECT("spans/rows allocated in a run are one span",
         spans.count == 1 && spans.spans[0].begin == 0 && spans.spans[0].end == 160);
  store_clear_dirty(st, 0);
  EXPECT("spans/clear empties the set", spans.count == 0 && !store_dirty(st, 0));
  store_mark_row(st, 0);
  store_mark_row(st, 19);
  EXPECT("spans/rows at opposite ends stay two spans",
         spans.count == 2 && spans.spans[0].begin == 0 && spans.spans[0].end == 8 && spans.spans[1].begin == 152 &&
             spans.spans[1].end == 160);
  store_mark_row(st, 1);
  EXPECT("spans/a neighbouring row joins its span", spans.count == 2 && spans.spans[0].end == 16);
  store_mark_row(st, 19);
  EXPECT("spans/marking a row twice adds nothing", spans.count == 2 && spans.spans[1].begin == 152);

  store_clear_dirty(st, 0);
  for (int k = 0; k < 10; ++k) store_mark_row(st, 2 * k);
  bool every_row = true;
  for (int k = 0; k < 10; ++k) every_row = every_row && ring::covers(spans, 16u * k, 16u * k + 8);
  EXPECT("spans/past capacity the set stays at capacity", spans.count == vorn::ring::kPendingSpans);
  EXPECT("spans/past capacity every marked row is kept", every_row);
  EXPECT("spans/past capacity the closest pairs were joined first",
         spans.spans[0].begin == 0 && spans.spans[0].end == 40 && spans.spans[7].begin == 144 &&
             spans.spans[7].end == 152);
  store_destroy(st);
}

// ---------------------------------------------------------------------------
// Override flags, folds and carries

// A std140 schema of `n` floats named prefix0, prefix1, ..., then `_override`.
void flag_fields(Schema& s, const char* prefix, int n) {
  for (int i = 0; i < n; ++i) schema_add(s, id((prefix + std::to_string(i)).c_str()), FieldKind::f32);
  schema_add_override(s);
  schema_layout(s, Layout::std140);
}

void slot_override_flags_case() {
  Schema sc(scratch());
  build(sc, {{"alpha", FieldKind::f32}, {"_override", FieldKind::u32x4}});
  Store st(scratch());
  store_init(st, sc.stride);
  const i32 d = store_dense(st, store_alloc(st));
  EXPECT("flags/starts inherited", !slot_overrides(st, sc, d, id("alpha")));
  store_clear_dirty(st);
  const float half = 0.5f;
  store_write(st, sc, d, id("alpha"), &half);
  EXPECT("flags/override set on write", slot_overrides(st, sc, d, id("alpha")));
  EXPECT("flags/value written", approx(read_f32(store_at(st, d)), 0.5f));
  EXPECT("flags/store dirty", store_dirty(st));
  store_clear_flag(st, sc, d, id("alpha"));
  EXPECT("flags/cleared reverts to inherit", !slot_overrides(st, sc, d, id("alpha")));
  EXPECT("flags/clearing keeps the value", approx(read_f32(store_at(st, d)), 0.5f));

  // Bits of one row are independent, also across flag bytes; a write by field leaves them.
  Schema wide(scratch());
  flag_fields(wide, "w", 12);
  Store ws(scratch());
  store_init(ws, wide.stride);
  const i32 r = store_dense(ws, store_alloc(ws));
  store_write(ws, wide, r, id("w3"), &half);
  store_write(ws, wide, r, id("w9"), &half);
  store_write_field(ws, r, 0, *schema_find(wide, id("w4")), &half);
  bool independent = true;
  for (int i = 0; i < 12; ++i)
    independent = independent && slot_overrides(ws, wide, r, id(("w" + std::to_string(i)).c_str())) == (i == 3 || i == 9);
  store_clear_flag(ws, wide, r, id("w3"));
  EXPECT("flags/bits stay independent across flag bytes",
         independent && slot_overrides(ws, wide, r, id("w9")) && !slot_overrides(ws, wide, r, id("w3")) &&
             store_flags(ws, wide, r)[1] == 0x02);
  // Each of sixteen fields (both flag bytes whole) written alone in a row of its own, by name
  // and through the rows writer: its bit alone reads as set.
  Schema full(scratch());
  flag_fields(full, "f", 16);
  Store fs(scratch());
  store_init(fs, full.stride);
  auto alone = [&](i32 row, int i) {
    bool only = true;
    for (int j = 0; j < 16; ++j)
      only = only && slot_overrides(fs, full, row, id(("f" + std::to_string(j)).c_str())) == (i == j);
    return only;
  };
  for (int i = 0; i < 16; ++i) {
    const ID32 name = id(("f" + std::to_string(i)).c_str());
    const i32 row = store_dense(fs, store_alloc(fs));
    store_write(fs, full, row, name, &half);
    const RowHandle by_rows = store_alloc(fs);
    store_write_field_rows(fs, full, 0, *schema_find(full, name), &by_rows, 1, &half, 4);
    EXPECT(("flags/field " + std::to_string(i) + " of 16 written alone sets its bit alone").c_str(),
           alone(row, i) && alone(store_dense(fs, by_rows), i));
  }
  store_destroy(fs);
  Schema none(scratch());
  build(none, {{"alpha", FieldKind::f32}});
  Store ns(scratch());
  store_init(ns, none.stride);
  const i32 n = store_dense(ns, store_alloc(ns));
  EXPECT("flags/without _override writes land and read as inherited",
         store_write(ns, none, n, id("alpha"), &half) && approx(read_f32(store_at(ns, n)), 0.5f) &&
             !slot_overrides(ns, none, n, id("alpha")) && store_flags(ns, none, n) == nullptr);
  store_destroy(st);
  store_destroy(ws);
  store_destroy(ns);
}

void basis_material_fold_case() {
  Schema sc(scratch());
  build(sc, {{"color", FieldKind::f32x4}, {"tint", FieldKind::f32x4}});
  Bag basis(scratch()), material(scratch());
  const float ones[4] = {1, 1, 1, 1}, twos[4] = {2, 2, 2, 2}, threes[4] = {3, 3, 3, 3};
  bag_set(basis, id("color"), FieldKind::f32x4, ones);
  bag_set(basis, id("tint"), FieldKind::f32x4, twos);
  bag_set(material, id("color"), FieldKind::f32x4, threes);
  vn::Array<u8> ubo(scratch());
  bag_fold(sc, basis, material, ubo);
  const u8* out = ubo.items;
  const SchemaField* color = schema_find(sc, id("color"));
  const SchemaField* tint = schema_find(sc, id("tint"));
  EXPECT("fold/override wins", approx(read_f32(out + color->offset), 3));
  EXPECT("fold/inherit from basis", approx(read_f32(out + tint->offset), 2));
  EXPECT("fold/output is a whole slot", (int32_t)vn::array::size(ubo) == sc.stride);
  EXPECT("fold/last field fits", tint->offset + tint->size <= (int32_t)vn::array::size(ubo));
  bag_set(material, id("tint"), FieldKind::f32, threes);
  bag_fold(sc, Bag(scratch()), material, ubo);
  EXPECT("fold/a value of another kind is not taken, the field reads zero",
         approx(read_f32(ubo.items + tint->offset), 0) && approx(read_f32(ubo.items + color->offset), 3));
}

void recreate_reify_case() {
  Schema old_sc(scratch()), new_sc(scratch());
  build(old_sc, {{"a", FieldKind::f32}, {"b", FieldKind::f32}, {"_override", FieldKind::u32x4}});
  build(new_sc, {{"a", FieldKind::f32}, {"c", FieldKind::f32}, {"_override", FieldKind::u32x4}});
  Store old_store(scratch()), out(scratch());
  store_init(old_store, old_sc.stride);
  const i32 r0 = store_dense(old_store, store_alloc(old_store));
  const i32 r1 = store_dense(old_store, store_alloc(old_store));
  const float ten = 10.0f, twenty = 20.0f;
  store_write(old_store, old_sc, r0, id("a"), &ten);
  store_write(old_store, old_sc, r1, id("b"), &twenty);
  store_reify(old_sc, new_sc, old_store, out);
  EXPECT("reify/count preserved", store_count(out) == 2);
  EXPECT("reify/surviving override carried", slot_overrides(out, new_sc, 0, id("a")));
  EXPECT("reify/carried value", approx(read_f32(store_at(out, 0)), 10));
  EXPECT("reify/new field inherits", !slot_overrides(out, new_sc, 0, id("c")));
  EXPECT("reify/dropped field gone", !slot_overrides(out, new_sc, 1, id("a")));

  // Same layout: rows copied whole, flags and all. A change of kind is not carried; under
  // another layout the carried array lands on the new element stride.
  Schema same(scratch()), retyped(scratch()), arr_lin(scratch()), arr_140(scratch());
  build(same, {{"a", FieldKind::f32}, {"b", FieldKind::f32}, {"_override", FieldKind::u32x4}});
  build(retyped, {{"a", FieldKind::i32}, {"b", FieldKind::f32}, {"_override", FieldKind::u32x4}});
  Store whole(scratch()), typed(scratch());
  store_reify(old_sc, same, old_store, whole);
  store_reify(old_sc, retyped, old_store, typed);
  EXPECT("reify/same layout copies rows whole",
         store_count(whole) == 2 && memcmp(store_at(whole, 0), store_at(old_store, 0), (size_t)same.stride) == 0 &&
             memcmp(store_at(whole, 1), store_at(old_store, 1), (size_t)same.stride) == 0);
  EXPECT("reify/a field whose kind changed is not carried",
         !slot_overrides(typed, retyped, 0, id("a")) && read_u32(store_at(typed, 0)) == 0 &&
             slot_overrides(typed, retyped, 1, id("b")));
  build(arr_lin, {{"v", FieldKind::f32, 3}, {"_override", FieldKind::u32x4}});
  build(arr_140, {{"v", FieldKind::f32, 3}, {"_override", FieldKind::u32x4}}, Layout::std140);
  Store lin(scratch()), padded(scratch());
  store_init(lin, arr_lin.stride);
  const float v3[3] = {1, 2, 3};
  store_write(lin, arr_lin, store_dense(lin, store_alloc(lin)), id("v"), v3);
  store_reify(arr_lin, arr_140, lin, padded);
  const u8* p = store_at(padded, 0);
  EXPECT("reify/an array carried to another layout keeps its elements",
         p && read_f32(p) == 1 && read_f32(p + 16) == 2 && read_f32(p + 32) == 3 &&
             slot_overrides(padded, arr_140, 0, id("v")));
  Store empty(scratch()), into(scratch());
  store_init(empty, old_sc.stride);
  store_reify(old_sc, new_sc, empty, into);
  EXPECT("reify/an empty source gives an empty target", store_count(into) == 0 && store_payloads(into) == 1);
  for (Store* s : {&old_store, &out, &whole, &typed, &lin, &padded, &empty, &into}) store_destroy(*s);
}

void reify_multi_payload_case() {
  Schema mat_old(scratch()), mat_new(scratch()), draw(scratch());
  build(mat_old, {{"a", FieldKind::f32}, {"b", FieldKind::f32}, {"_override", FieldKind::u32x4}});
  build(mat_new, {{"a", FieldKind::f32}, {"c", FieldKind::f32}, {"_override", FieldKind::u32x4}});
  build(draw, {{"world", FieldKind::mat4}, {"_override", FieldKind::u32x4}});
  Store old_store(scratch()), out(scratch());
  store_init(old_store, mat_old.stride);
  store_add_payload(old_store, draw.stride);
  RowHandle h[3];
  for (int i = 0; i < 3; ++i) h[i] = store_alloc(old_store);
  const float ten = 10.0f, twenty = 20.0f, thirty = 30.0f;
  store_write(old_store, mat_old, 0, id("a"), &ten);
  store_write(old_store, mat_old, 1, id("b"), &twenty);
  store_write(old_store, mat_old, 2, id("a"), &thirty);
  for (int i = 0; i < 3; ++i) write_u32(store_at(old_store, i, 1), 500 + (u32)i);
  store_free(old_store, h[1]);
  EXPECT("reify/payloads source compacted", store_count(old_store) == 2);
  store_init(out, mat_new.stride);
  store_add_payload(out, draw.stride);
  store_fill(old_store, out);
  store_carry(mat_old, mat_new, old_store, 0, out, 0);
  store_carry(draw, draw, old_store, 1, out, 1);
  EXPECT("reify/payloads count preserved", store_count(out) == 2);
  EXPECT("reify/payloads kept", store_payloads(out) == 2);
  EXPECT("reify/payloads stride remapped", store_stride(out, 0) == mat_new.stride);
  EXPECT("reify/payloads stride untouched", store_stride(out, 1) == draw.stride);
  EXPECT("reify/payloads override carried", slot_overrides(out, mat_new, 0, id("a"), 0));
  EXPECT("reify/payloads value carried", approx(read_f32(store_at(out, 0, 0)), 10));
  EXPECT("reify/payloads swapped slot carried", approx(read_f32(store_at(out, 1, 0)), 30));
  const bool paired = read_u32(store_at(out, 0, 1)) == 500 && read_u32(store_at(out, 1, 1)) == 502;
  EXPECT("reify/payloads stay paired", paired);
  store_destroy(old_store);
  store_destroy(out);
}

// ---------------------------------------------------------------------------
// Draw groups, refs, inputs, instances, maps, material indices and layer marks

using K = FieldKind;

// A field of a test block: "_override" and "_mat_index" add the reserved fields.
struct TestField {
  const char* name;
  FieldKind kind = FieldKind::f32;
  const char* full = nullptr;
  i32 count = 1;
};

// A basis built by a case; its groups and blocks go with it.
struct TestBasis : InstancedBasis {
  TestBasis() : InstancedBasis(scratch()) {}
  ~TestBasis() { basis_clear(*this); }
};

const ID32 kTestLib = core::id32("lib");

i32 add_block(InstancedBasis& basis, ID32 type, const char* input, i32 binding, std::initializer_list<TestField> fields,
              Layout layout = Layout::linear) {
  const i32 at = basis_add_block(basis, kTestLib, type, id(input), binding);
  Schema& s = basis_schema(basis, at);
  for (const TestField& f : fields) {
    if (strcmp(f.name, "_override") == 0)
      schema_add_override(s);
    else if (strcmp(f.name, "_mat_index") == 0)
      schema_add_mat_index(s);
    else
      schema_add(s, id(f.name), f.kind, f.full ? id(f.full) : 0, -1, f.count);
  }
  schema_layout(s, layout);
  return at;
}

// The suite's test basis: `draw` (world, the draw block) and `instances` (color, alpha).
i32 make_test_basis(InstancedBasis& basis, i32* mat) {
  const i32 draw = add_block(basis, id("Draw"), "draw", 0, {{"world", K::mat4, "draw.world"}, {"_override"}});
  basis.draw_block = draw;
  *mat = add_block(basis, id("Instance"), "instances", 1,
                   {{"color", K::f32x4, "instances.color"}, {"alpha", K::f32, "instances.alpha"}, {"_override"}});
  return draw;
}

float4x4 matrix_with(std::initializer_list<std::pair<int, float>> elements) {
  float4x4 m{};
  for (auto [i, v] : elements) (&m.m[0][0])[i] = v;
  return m;
}

const u8* row_of(Group* g, i32 dense, i32 block) { return g && dense >= 0 ? store_at(g->store, dense, block) : nullptr; }
float f32_at(const u8* row, i32 offset) { return row ? read_f32(row + offset) : -1.0f; }
u32 u32_at(const u8* row, i32 offset) { return row && offset >= 0 ? read_u32(row + offset) : 0xffffffffu; }

void draw_group_routing_case() {
  TestBasis basis;
  const i32 draw = add_block(basis, id("Draw"), "draw", 0, {{"world", K::mat4}, {"_override"}});
  basis.draw_block = draw;
  const i32 mat = add_block(basis, id("routing: material block"), "material", 1, {{"color", K::f32x4}, {"_override"}});
  InstancedMaterial material(scratch());
  Ref r0(scratch()), r1(scratch()), r2(scratch()), r3(scratch());
  for (Ref* r : {&r0, &r1, &r2}) ref_attach(*r, material, basis, id("tag_a"));
  Group* group = group_find(basis, material, id("tag_a"));
  EXPECT("routing/one group per tag", group != nullptr);
  EXPECT("routing/count after attach", group && group_count(*group) == 3);
  EXPECT("routing/dense sequential", ref_dense(r0) == 0 && ref_dense(r1) == 1 && ref_dense(r2) == 2);
  EXPECT("routing/group has a buffer per block", group && group_blocks(*group) == 2);
  EXPECT("routing/store has a payload per block", group && store_payloads(group->store) == 2);
  const float color[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  ref_write_input(r2, mat, id("color"), color);
  ref_write_world(r2, matrix_with({{0, 7.0f}}));
  const SchemaField* cf = schema_find(basis_schema(basis, mat), id("color"));
  const SchemaField* wf = schema_find(basis_schema(basis, draw), id("world"));
  EXPECT("routing/write reaches slot", cf && approx(f32_at(row_of(group, ref_dense(r2), mat), cf->offset), 0.25f));
  EXPECT("routing/world reaches the draw block", wf && approx(f32_at(row_of(group, ref_dense(r2), draw), wf->offset), 7.0f));
  EXPECT("routing/write marks only its own block",
         group && !slot_overrides(group->store, basis_schema(basis, mat), ref_dense(r0), id("color"), mat));
  ref_detach(r1);
  EXPECT("routing/count after detach", group && group_count(*group) == 2);
  EXPECT("routing/survivors resolve", ref_dense(r0) >= 0 && ref_dense(r2) >= 0 && ref_dense(r0) != ref_dense(r2));
  EXPECT("routing/data survives swap", cf && approx(f32_at(row_of(group, ref_dense(r2), mat), cf->offset), 0.25f));
  EXPECT("routing/world survives swap with it",
         wf && approx(f32_at(row_of(group, ref_dense(r2), draw), wf->offset), 7.0f));
  ref_attach(r3, material, basis, id("tag_b"));
  Group* group_b = group_find(basis, material, id("tag_b"));
  EXPECT("routing/second tag second group", group_b != nullptr && group_b != group);
  material_release(material);
  EXPECT("routing/free clears groups", group_find(basis, material, id("tag_a")) == nullptr);
}

// ---------------------------------------------------------------------------
// Slot migration

void slot_migrate_between_groups_case() {
  TestBasis basis, other;
  const i32 draw = add_block(basis, id("Draw"), "draw", 0, {{"world", K::mat4}, {"_override"}});
  basis.draw_block = draw;
  const i32 mat = add_block(basis, id("migrate: material block"), "material", 1, {{"color", K::f32x4}, {"_override"}});
  InstancedMaterial m(scratch()), m2(scratch());
  Ref r0(scratch()), r1(scratch());
  ref_migrate(r0, m, basis, 1001);
  ref_migrate(r1, m, basis, 1001);
  Group* g1 = group_find(basis, m, 1001);
  EXPECT("migrate/same tag shares a group", g1 && group_count(*g1) == 2);
  const float color[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  ref_write_input(r1, mat, id("color"), color);
  ref_write_world(r1, matrix_with({{0, 7.0f}}));
  ref_migrate(r1, m, basis, 1001);
  EXPECT("migrate/same tag is a no op", g1 && group_count(*g1) == 2);
  ref_migrate(r1, m, basis, 2002);
  Group* g2 = group_find(basis, m, 2002);
  const SchemaField* cf = schema_find(basis_schema(basis, mat), id("color"));
  const SchemaField* wf = schema_find(basis_schema(basis, draw), id("world"));
  EXPECT("migrate/new tag new group", g2 != nullptr && g2 != g1);
  EXPECT("migrate/left the old group", g1 && group_count(*g1) == 1);
  EXPECT("migrate/joined the new group", g2 && group_count(*g2) == 1);
  EXPECT("migrate/ref points at the new group", r1.group == g2 && r1.tag == 2002);
  EXPECT("migrate/slot values carried over", cf && approx(f32_at(row_of(g2, ref_dense(r1), mat), cf->offset), 0.25f));
  EXPECT("migrate/world carried over", wf && approx(f32_at(row_of(g2, ref_dense(r1), draw), wf->offset), 7.0f));
  EXPECT("migrate/override flags carried over",
         g2 && slot_overrides(g2->store, basis_schema(basis, mat), ref_dense(r1), id("color"), mat));
  const i32 odraw = add_block(other, id("Draw"), "draw", 0, {{"world", K::mat4}, {"_override"}});
  other.draw_block = odraw;
  ref_migrate(r1, m2, other, 2002);
  Group* g3 = group_find(other, m2, 2002);
  EXPECT("migrate/cross basis new group", g3 != nullptr && g3 != g2);
  EXPECT("migrate/cross basis blocks follow basis", g3 && group_blocks(*g3) == 1);
  EXPECT("migrate/cross basis carries the world",
         wf && approx(f32_at(row_of(g3, ref_dense(r1), odraw), wf->offset), 7.0f));
  EXPECT("migrate/cross basis carries the world flag",
         g3 && slot_overrides(g3->store, basis_schema(other, odraw), ref_dense(r1), id("world"), odraw));
  material_release(m);
  material_release(m2);
}

void input_survives_migration_case() {
  TestBasis basis, second;
  i32 mat = -1, other_mat = -1;
  make_test_basis(basis, &mat);
  make_test_basis(second, &other_mat);
  InstancedMaterial m(scratch()), m2(scratch());
  Ref r0(scratch());
  ref_attach(r0, m, basis, 1);
  const float red[4] = {1, 0, 0, 1}, blue[4] = {0, 0, 1, 1}, green[4] = {0, 1, 0, 1}, quarter = 0.25f;
  material_values_set(m, basis, id("instances.color"), red);
  ref_input_set(r0, id("instances.color"), blue);
  ref_migrate(r0, m, basis, 7);
  Group* g = group_find(basis, m, 7);
  const SchemaField* cf = schema_find(basis_schema(basis, mat), id("color"));
  EXPECT("input/migrate keeps the instance value", cf && approx(f32_at(row_of(g, ref_dense(r0), mat), cf->offset + 8), 1));
  EXPECT("input/migrate keeps the override", ref_input_overrides(r0, id("instances.color")));
  material_values_set(m2, second, id("instances.color"), green);
  material_values_set(m2, second, id("instances.alpha"), &quarter);
  ref_migrate(r0, m2, second, 7);
  Group* g3 = group_find(second, m2, 7);
  const SchemaField* af = schema_find(basis_schema(second, other_mat), id("alpha"));
  const u8* row = row_of(g3, ref_dense(r0), other_mat);
  EXPECT("input/cross basis keeps the instance value",
         cf && approx(f32_at(row, cf->offset + 4), 0) && approx(f32_at(row, cf->offset + 8), 1));
  EXPECT("input/cross basis keeps the override", ref_input_overrides(r0, id("instances.color")));
  EXPECT("input/cross basis takes the new material value the row does not own", af && approx(f32_at(row, af->offset), 0.25f));
  EXPECT("input/cross basis claims nothing new", !ref_input_overrides(r0, id("instances.alpha")));
  material_release(m);
  material_release(m2);
}

void slot_migrate_across_bases_case() {
  TestBasis from, to;
  from.draw_block = add_block(from, id("Draw"), "draw", 0, {{"world", K::mat4, "draw.world"}, {"_override"}}, Layout::std140);
  add_block(from, id("Instance"), "instances", 1,
            {{"color", K::f32x4, "instances.color"},
             {"alpha", K::f32, "instances.alpha"},
             {"scale", K::f32, "instances.scale"},
             {"points", K::f32x2, "instances.points", 3},
             {"_override"}});
  const i32 inst = add_block(to, id("Instance"), "instances", 0,
                             {{"tint", K::f32x4, "instances.tint"},
                              {"alpha", K::f32, "instances.alpha"},
                              {"scale", K::f32x2, "instances.scale"},
                              {"points", K::f32x2, "instances.points", 3},
                              {"color", K::f32x4, "instances.color"},
                              {"_mat_index"},
                              {"_override"}},
                             Layout::std140);
  to.draw_block = add_block(to, id("Draw"), "draw", 1, {{"world", K::mat4, "draw.world"}, {"_override"}}, Layout::std140);
  InstancedMaterial old_material(scratch()), new_material(scratch());
  new_material.index = 5;
  const float green[4] = {0, 1, 0, 1}, red[4] = {1, 0, 0, 1}, half = 0.5f, two = 2.0f, pts[6] = {1, 2, 3, 4, 5, 6};
  material_values_set(new_material, to, id("instances.color"), green);
  Ref ref(scratch());
  ref_attach(ref, old_material, from, 11);
  ref_set_active(ref, 3);
  const InstanceId i0 = ref_at(ref, 0), i1 = ref_at(ref, 1), i2 = ref_at(ref, 2);
  ref_input_set(ref, id("instances.color"), red, i0);
  ref_input_set(ref, id("instances.alpha"), &half, i1);
  ref_input_set(ref, id("instances.scale"), &two, i1);
  ref_input_set(ref, id("instances.points"), pts, i2);
  ref_write_world(ref, matrix_with({{0, 1}, {5, 1}, {10, 1}, {15, 1}, {12, 4}, {13, 5}, {14, 6}}), i1);
  Group* left = ref.group;
  ref_migrate(ref, new_material, to, 11);
  Group* moved = group_find(to, new_material, 11);
  EXPECT("rebase/rows land on the new basis", moved && ref.group == moved && moved->basis == &to);
  if (moved) {
    const Schema& isc = basis_schema(to, inst);
    const u8* row0 = row_of(moved, ref_dense(ref, i0), inst);
    const u8* row1 = row_of(moved, ref_dense(ref, i1), inst);
    const u8* row2 = row_of(moved, ref_dense(ref, i2), inst);
    const u8* draw1 = row_of(moved, ref_dense(ref, i1), to.draw_block);
    const SchemaField* color = schema_find(isc, id("color"));
    const SchemaField* alpha = schema_find(isc, id("alpha"));
    const SchemaField* scale = schema_find(isc, id("scale"));
    const SchemaField* p = schema_find(isc, id("points"));
    const SchemaField* wf = schema_find(basis_schema(to, to.draw_block), id("world"));
    EXPECT("rebase/the group it left is empty", left && group_count(*left) == 0);
    EXPECT("rebase/every handle survives",
           ref_has(ref, i0) && ref_has(ref, i1) && ref_has(ref, i2) && ref_count(ref) == 3);
    EXPECT("rebase/the active rows are kept", ref_active(ref) == 3 && !ref.automatic);
    EXPECT("rebase/the ref follows the material", ref.material == &new_material && old_material.refs.count == 0 &&
                                                     new_material.refs.count == 1);
    EXPECT("rebase/an owned value moves to its new offset",
           color && color->offset == 80 && approx(f32_at(row0, color->offset), 1) &&
               approx(f32_at(row0, color->offset + 4), 0) && ref_input_overrides(ref, id("instances.color"), i0));
    EXPECT("rebase/a value the row does not own takes the new material",
           color && approx(f32_at(row1, color->offset), 0) && approx(f32_at(row1, color->offset + 4), 1) &&
               !ref_input_overrides(ref, id("instances.color"), i1));
    EXPECT("rebase/an owned scalar is carried",
           alpha && approx(f32_at(row1, alpha->offset), 0.5f) && ref_input_overrides(ref, id("instances.alpha"), i1));
    EXPECT("rebase/a retyped field is not carried",
           scale && approx(f32_at(row1, scale->offset), 0) && !ref_input_overrides(ref, id("instances.scale"), i1));
    EXPECT("rebase/an array is carried element by element",
           p && approx(f32_at(row2, p->offset), 1) && approx(f32_at(row2, p->offset + 4), 2) &&
               approx(f32_at(row2, p->offset + 16), 3) && approx(f32_at(row2, p->offset + 20), 4) &&
               approx(f32_at(row2, p->offset + 32), 5) && approx(f32_at(row2, p->offset + 36), 6) &&
               ref_input_overrides(ref, id("instances.points"), i2));
    EXPECT("rebase/a field the old basis lacked claims nothing", !ref_input_overrides(ref, id("instances.tint"), i0));
    EXPECT("rebase/the world is carried across block order",
           wf && approx(f32_at(draw1, wf->offset + 48), 4) && approx(f32_at(draw1, wf->offset + 52), 5) &&
               approx(f32_at(draw1, wf->offset + 56), 6) && ref_input_overrides(ref, id("draw.world"), i1));
    EXPECT("rebase/every row names the new material", u32_at(row0, isc.mat_index_offset) == 5 &&
                                                          u32_at(row1, isc.mat_index_offset) == 5 &&
                                                          u32_at(row2, isc.mat_index_offset) == 5);
  }
  ref_detach(ref);
  material_release(old_material);
  material_release(new_material);
}

void slot_migrate_between_materials_case() {
  TestBasis basis;
  basis.draw_block = add_block(basis, id("Draw"), "draw", 0, {{"world", K::mat4, "draw.world"}, {"_override"}});
  const i32 mat = add_block(basis, id("Instance"), "instances", 1,
                            {{"color", K::f32x4, "instances.color"},
                             {"alpha", K::f32, "instances.alpha"},
                             {"_mat_index"},
                             {"_override"}});
  const Schema& sc = basis_schema(basis, mat);
  const SchemaField* cf = schema_find(sc, id("color"));
  const SchemaField* af = schema_find(sc, id("alpha"));
  InstancedMaterial first(scratch()), second(scratch());
  first.index = 2;
  second.index = 9;
  second.batch = first.batch;
  const float half = 0.5f, red[4] = {1, 0, 0, 1};
  material_values_set(first, basis, id("instances.alpha"), &half);
  Ref ref(scratch());
  ref_attach(ref, first, basis, 3);
  const InstanceId i0 = ref_add(ref), i1 = ref_add(ref);
  ref_input_set(ref, id("instances.color"), red, i1);
  Group* shared = ref.group;
  EXPECT("materials/one batch shares a group", shared && group_find(basis, second, 3) == shared);
  EXPECT("materials/the first material value reaches the rows",
         af && approx(f32_at(row_of(shared, ref_dense(ref, i0), mat), af->offset), 0.5f));
  ref_migrate(ref, second, basis, 3);
  if (shared) {
    const u8* row0 = row_of(shared, ref_dense(ref, i0), mat);
    const u8* row1 = row_of(shared, ref_dense(ref, i1), mat);
    EXPECT("materials/the rows stay in the shared group", ref.group == shared && group_count(*shared) == 2);
    EXPECT("materials/the handles survive", ref_has(ref, i0) && ref_has(ref, i1) && ref_count(ref) == 2);
    EXPECT("materials/the ref follows the new material",
           ref.material == &second && first.refs.count == 0 && second.refs.count == 1);
    EXPECT("materials/every row names the new material",
           u32_at(row0, sc.mat_index_offset) == 9 && u32_at(row1, sc.mat_index_offset) == 9);
    EXPECT("materials/an owned value is kept",
           cf && approx(f32_at(row1, cf->offset), 1) && ref_input_overrides(ref, id("instances.color"), i1));
    EXPECT("materials/a value the row does not own leaves the old material behind",
           af && approx(f32_at(row0, af->offset), 0) && !ref_input_overrides(ref, id("instances.alpha"), i0));
  }
  material_release(first);
  EXPECT("materials/freeing the material it left keeps the rows",
         shared && ref.group == shared && ref_count(ref) == 2 && group_count(*shared) == 2);
  ref_detach(ref);
  material_release(second);
}

// ---------------------------------------------------------------------------
// Inputs

void input_names_resolve_case() {
  TestBasis basis;
  i32 mat = -1, block = -2;
  const i32 draw = make_test_basis(basis, &mat);
  const SchemaField* alpha = basis_find(basis, id("instances.alpha"), &block);
  EXPECT("input/full name resolves", alpha != nullptr && alpha->name == id("alpha"));
  EXPECT("input/full name knows its block", block == mat);
  const SchemaField* world = basis_find(basis, id("draw.world"), &block);
  EXPECT("input/finds across blocks", world != nullptr && block == draw);
  EXPECT("input/bare name does not resolve", basis_find(basis, id("color"), &block) == nullptr);
  EXPECT("input/missing name reports no block", basis_find(basis, id("nope.x"), &block) == nullptr && block == -1);
  EXPECT("input/bare name still resolves in its block", schema_find(basis_schema(basis, mat), id("color")) != nullptr);
  Schema plain(scratch());
  build(plain, {{"x", K::f32}});
  EXPECT("input/full name defaults to bare", schema_find_full(plain, id("x")) != nullptr);
}

// basis_find's index stays the first field of a name over the blocks in order while blocks
// and fields are added after a lookup and after the basis is cleared.
void input_names_index_case() {
  TestBasis basis;
  add_block(basis, id("A"), "a", 0, {{"x", K::f32, "a.x"}, {"one", K::f32x4, "dup"}});
  add_block(basis, id("B"), "b", 1, {{"y", K::u32, "b.y"}, {"two", K::f32, "dup"}});
  struct Row {
    const char* what;
    const char* name;
    i32 block;
    const char* field;
  };
  auto check = [&](std::initializer_list<Row> rows) {
    for (const Row& row : rows) {
      i32 block = -2;
      const SchemaField* f = basis_find(basis, id(row.name), &block);
      const bool ok = row.block < 0 ? f == nullptr && block == -1
                                    : f && block == row.block && f->name == id(row.field) &&
                                          f == schema_find(basis_schema(basis, block), id(row.field));
      EXPECT(row.what, ok);
    }
  };
  check({{"index/a name in the second block", "b.y", 1, "y"},
         {"index/a name in two blocks gives the first", "dup", 0, "one"},
         {"index/an unknown name", "nope", -1, nullptr},
         {"index/a bare name is not a full one", "x", -1, nullptr}});
  add_block(basis, id("C"), "c", 2, {{"z", K::f32, "c.z"}, {"three", K::f32, "b.y"}});
  check({{"index/a block added after a lookup", "c.z", 2, "z"},
         {"index/a later block's name keeps the first", "b.y", 1, "y"}});
  schema_add(basis_schema(basis, 0), id("early"), K::f32, id("b.y"));
  check({{"index/a field added to an earlier block wins", "b.y", 0, "early"},
         {"index/the other fields keep theirs", "c.z", 2, "z"}});
  basis_clear(basis);
  check({{"index/a cleared basis has no names", "dup", -1, nullptr}});
  add_block(basis, id("D"), "d", 0, {{"w", K::f32, "dup"}});
  check({{"index/the basis refilled", "dup", 0, "w"}, {"index/old names stay gone", "b.y", -1, nullptr}});
}

void input_cascade_case() {
  TestBasis basis;
  i32 mat = -1;
  make_test_basis(basis, &mat);
  InstancedMaterial material(scratch());
  Ref r0(scratch()), r1(scratch()), late(scratch()), other_group(scratch()), detached(scratch());
  ref_attach(r0, material, basis, 1);
  ref_attach(r1, material, basis, 1);
  Group* g = group_find(basis, material, 1);
  const SchemaField* cf = schema_find(basis_schema(basis, mat), id("color"));
  const i32 c = cf ? cf->offset : 0;
  const float red[4] = {1, 0, 0, 1}, blue[4] = {0, 0, 1, 1}, green[4] = {0, 1, 0, 1}, half = 0.5f;
  auto color = [&](Group* in, const Ref& r, i32 word) { return f32_at(row_of(in, ref_dense(r), mat), c + 4 * word); };
  EXPECT("input/material set resolves", material_values_set(material, basis, id("instances.color"), red));
  EXPECT("input/material value reaches slot 0", approx(color(g, r0, 0), 1));
  EXPECT("input/material value reaches slot 1", approx(color(g, r1, 0), 1));
  EXPECT("input/material set does not override", !ref_input_overrides(r0, id("instances.color")));
  EXPECT("input/instance set resolves", ref_input_set(r1, id("instances.color"), blue));
  EXPECT("input/instance set marks override", ref_input_overrides(r1, id("instances.color")));
  EXPECT("input/instance value wins", approx(color(g, r1, 2), 1));
  material_values_set(material, basis, id("instances.color"), green);
  EXPECT("input/material set skips the override", approx(color(g, r1, 2), 1));
  EXPECT("input/material set reaches the inheritor", approx(color(g, r0, 1), 1));
  EXPECT("input/clear resolves", ref_input_clear(&material, r1, id("instances.color")));
  EXPECT("input/clear drops the override", !ref_input_overrides(r1, id("instances.color")));
  EXPECT("input/clear restores the material value", approx(color(g, r1, 1), 1));
  EXPECT("input/clear drops the instance value", approx(color(g, r1, 2), 0));
  ref_attach(late, material, basis, 1);
  EXPECT("input/late slot inherits", approx(color(g, late, 1), 1));
  ref_attach(other_group, material, basis, 2);
  Group* g2 = group_find(basis, material, 2);
  EXPECT("input/new group inherits", g2 && approx(color(g2, other_group, 1), 1));
  EXPECT("input/second field in the same block", ref_input_set(r0, id("instances.alpha"), &half));
  EXPECT("input/second field left color alone", approx(color(g, r0, 1), 1));
  EXPECT("input/unknown name rejected", !material_values_set(material, basis, id("nope.x"), red));
  EXPECT("input/unknown instance name rejected", !ref_input_set(r0, id("nope.x"), red));
  EXPECT("input/detached ref rejected", !ref_input_set(detached, id("instances.color"), red));
  material_release(material);
}

void input_inherit_case() {
  TestBasis basis;
  const i32 mat = add_block(basis, id("Instance"), "instances_inst", 0,
                            {{"color", K::f32x4, "instances.color"}, {"alpha", K::f32, "instances.alpha"}, {"_override"}},
                            Layout::std140);
  basis.blocks.items[mat]->inherit = true;
  const Schema& sc = basis_schema(basis, mat);
  const SchemaField* cf = schema_find(sc, id("color"));
  const i32 c = cf ? cf->offset : 0;
  InstancedMaterial material(scratch());
  Ref r0(scratch()), r1(scratch()), late(scratch());
  ref_attach(r0, material, basis, 1);
  ref_attach(r1, material, basis, 1);
  Group* g = group_find(basis, material, 1);
  const u8* s0 = row_of(g, ref_dense(r0), mat);
  const u8* s1 = row_of(g, ref_dense(r1), mat);
  auto flags = [&](const u8* row) { return row && sc.override_offset >= 0 ? row[sc.override_offset] : 0xff; };
  const float red[4] = {1, 0, 0, 1}, blue[4] = {0, 0, 1, 1}, half = 0.5f;
  EXPECT("inherit/flags sit inside the slot", sc.override_offset >= 0 && sc.override_offset < sc.stride);
  EXPECT("inherit/one payload holds values and flags", g && store_payloads(g->store) == 1);
  EXPECT("inherit/material set resolves", material_values_set(material, basis, id("instances.color"), red));
  EXPECT("inherit/material set writes no slot", approx(f32_at(s0, c), 0));
  EXPECT("inherit/material set claims nothing", !ref_input_overrides(r0, id("instances.color")));
  EXPECT("inherit/instance set resolves", ref_input_set(r1, id("instances.color"), blue));
  EXPECT("inherit/instance set claims the field", ref_input_overrides(r1, id("instances.color")));
  EXPECT("inherit/instance value in the slot", approx(f32_at(s1, c + 8), 1));
  EXPECT("inherit/sibling slot untouched", approx(f32_at(s0, c + 8), 0));
  EXPECT("inherit/claim is per field", !ref_input_overrides(r1, id("instances.alpha")));
  EXPECT("inherit/claimed bit is field 0", (flags(s1) & 1) == 1);
  EXPECT("inherit/unclaimed bit is field 1", (flags(s1) & 2) == 0);
  EXPECT("inherit/unclaimed slot has no bits", flags(s0) == 0);
  ref_input_set(r1, id("instances.alpha"), &half);
  EXPECT("inherit/second field claims its own bit", (flags(s1) & 3) == 3);
  EXPECT("inherit/clear resolves", ref_input_clear(&material, r1, id("instances.color")));
  EXPECT("inherit/clear drops only its bit", (flags(s1) & 3) == 2);
  EXPECT("inherit/clear writes no value back", approx(f32_at(s1, c + 8), 1));
  ref_attach(late, material, basis, 1);
  EXPECT("inherit/late slot claims nothing", flags(row_of(g, ref_dense(late), mat)) == 0);
  material_release(material);
}

void inherit_twin_names_case() {
  char out[64];
  EXPECT("twin/strips the array suffix", twin_name_of("instances_inst", out, sizeof(out)) && strcmp(out, "instances") == 0);
  EXPECT("twin/plain name is not a twin", !twin_name_of("instances", out, sizeof(out)));
  EXPECT("twin/suffix alone is not a twin", !twin_name_of("_inst", out, sizeof(out)));
  EXPECT("twin/suffix must be at the end", !twin_name_of("inst_instances", out, sizeof(out)));
  EXPECT("twin/null is not a twin", !twin_name_of(nullptr, out, sizeof(out)));
  EXPECT("twin/does not overrun", !twin_name_of("a_very_long_input_name_inst", out, 8));
}

void input_material_clear_case() {
  TestBasis basis;
  i32 mat = -1;
  make_test_basis(basis, &mat);
  InstancedMaterial material(scratch());
  Ref r0(scratch()), r1(scratch());
  ref_attach(r0, material, basis, 1);
  ref_attach(r1, material, basis, 1);
  Group* g = group_find(basis, material, 1);
  const SchemaField* cf = schema_find(basis_schema(basis, mat), id("color"));
  const SchemaField* af = schema_find(basis_schema(basis, mat), id("alpha"));
  const i32 c = cf ? cf->offset : 0;
  const float red[4] = {1, 0, 0, 1}, blue[4] = {0, 0, 1, 1}, grey[4] = {0.5f, 0.5f, 0.5f, 1}, quarter = 0.25f;
  EXPECT("clear/nothing set is not overridden", !material_input_overrides(material, basis, id("instances.color")));
  material_values_set(material, basis, id("instances.color"), red);
  material_values_set(material, basis, id("instances.alpha"), &quarter);
  EXPECT("clear/material set marks overridden", material_input_overrides(material, basis, id("instances.color")));
  bag_clear(material.bag, id("instances.alpha"));
  EXPECT("clear/another field is untouched", !material_input_overrides(material, basis, id("instances.alpha")));
  ref_input_set(r1, id("instances.color"), blue);
  EXPECT("clear/resolves", material_values_clear(material, basis, id("instances.color"), grey));
  EXPECT("clear/drops the material value", !material_input_overrides(material, basis, id("instances.color")));
  EXPECT("clear/default reaches the inheriting slot", approx(f32_at(row_of(g, ref_dense(r0), mat), c), 0.5f));
  EXPECT("clear/an owning slot keeps its value", approx(f32_at(row_of(g, ref_dense(r1), mat), c + 8), 1));
  EXPECT("clear/the owning slot keeps its bit", ref_input_overrides(r1, id("instances.color")));
  EXPECT("clear/no default zeroes the slot",
         material_values_clear(material, basis, id("instances.alpha"), nullptr) && af &&
             approx(f32_at(row_of(g, ref_dense(r0), mat), af->offset), 0));
  material_values_set(material, basis, id("instances.color"), red);
  EXPECT("clear/set after clear works again", material_input_overrides(material, basis, id("instances.color")));
  EXPECT("clear/set after clear reaches the slot", approx(f32_at(row_of(g, ref_dense(r0), mat), c), 1));
  EXPECT("clear/unknown name rejected", !material_values_clear(material, basis, id("nope.x"), red));
  EXPECT("clear/unknown name is not overridden", !material_input_overrides(material, basis, id("nope.x")));
  Bag bag(scratch());
  bag_set(bag, id("a"), K::f32, red);
  bag_set(bag, id("b"), K::f32, red);
  EXPECT("clear/bag has what was set", bag_has(bag, id("a")) && bag_has(bag, id("b")));
  EXPECT("clear/bag clear reports the removal", bag_clear(bag, id("a")));
  EXPECT("clear/bag drops only the one", !bag_has(bag, id("a")) && bag_has(bag, id("b")));
  EXPECT("clear/bag clear twice is false", !bag_clear(bag, id("a")));
  EXPECT("clear/bag keeps the survivor findable", bag_find(bag, id("b"), K::f32) != nullptr);
  material_release(material);
}

// ---------------------------------------------------------------------------
// Geometry tags and reclaim

void draw_group_tag_case() {
  GeometryData g0(scratch()), g1(scratch());
  for (GeometryData* g : {&g0, &g1}) {
    g->vertices = 7;
    g->primitive = (PrimitiveType)3;
    g->vert_count = 36;
  }
  EXPECT("tag/same draw same tag", geo_tag(g0) == geo_tag(g1));
  EXPECT("tag/is stable across calls", geo_tag(g0) == geo_tag(g0));
  struct Step {
    const char* what;
    void (*apply)(GeometryData& g0, GeometryData& g1);
    bool same;
  };
  const Step steps[] = {
      {"tag/group splits the tag", [](GeometryData&, GeometryData& b) { b.instance_group = 3072998660u; }, false},
      {"tag/same group rejoins", [](GeometryData& a, GeometryData&) { a.instance_group = 3072998660u; }, true},
      {"tag/different group splits again", [](GeometryData&, GeometryData& b) { b.instance_group = 1436151342u; }, false},
      {"tag/lod level splits within a group",
       [](GeometryData& a, GeometryData& b) {
         b.instance_group = a.instance_group;
         b.vert_count = 12;
       },
       false},
      {"tag/vertices split within a group",
       [](GeometryData&, GeometryData& b) {
         b.vert_count = 36;
         b.vertices = 9;
       },
       false},
      {"tag/range within one buffer splits",
       [](GeometryData&, GeometryData& b) {
         b.vertices = 7;
         b.vert_start = 64;
       },
       false},
      {"tag/primitive splits",
       [](GeometryData&, GeometryData& b) {
         b.vert_start = 0;
         b.primitive = (PrimitiveType)1;
       },
       false},
      {"tag/stencil splits",
       [](GeometryData& a, GeometryData& b) {
         b.primitive = a.primitive;
         b.stencil_front = 3;
       },
       false},
      {"tag/scissor splits",
       [](GeometryData& a, GeometryData& b) {
         b.stencil_front = a.stencil_front;
         b.scissor[2] = 10;
       },
       false},
  };
  for (const Step& s : steps) {
    s.apply(g0, g1);
    EXPECT(s.what, (geo_tag(g0) == geo_tag(g1)) == s.same);
  }
}

void draw_group_tag_dynamic_case() {
  GeometryData g0(scratch()), g1(scratch()), s0(scratch());
  g0.flags = kGeometryNoBatching;
  g0.self = 11;
  g0.vertices = 7;
  g0.primitive = (PrimitiveType)3;
  g0.vert_count = 36;
  const u64 before = geo_tag(g0);
  g0.vert_count = 900;
  EXPECT("tag/dynamic keeps its tag across a count change", geo_tag(g0) == before);
  g0.vertices = 9;
  g0.vert_start = 64;
  g0.instance_group = 3072998660u;
  EXPECT("tag/dynamic is its identity alone", geo_tag(g0) == before);
  g1.flags = kGeometryNoBatching;
  g1.self = 12;
  g1.vertices = g0.vertices;
  g1.primitive = g0.primitive;
  g1.vert_count = g0.vert_count;
  EXPECT("tag/two dynamics never share a group", geo_tag(g0) != geo_tag(g1));
  g1.self = 11;
  EXPECT("tag/same dynamic identity is the same tag", geo_tag(g0) == geo_tag(g1));
  s0.self = 11;
  s0.vertices = 9;
  s0.primitive = (PrimitiveType)3;
  s0.vert_count = 900;
  s0.vert_start = 64;
  s0.instance_group = 3072998660u;
  EXPECT("tag/dynamic and static of one shape differ", geo_tag(g0) != geo_tag(s0));
}

// The geometry tag, one input at a time from one drawn shape: each field alone splits the tag,
// every scissor edge and both stencil references too. The scissor's height moves by a power of
// two, which changes only its top byte; an instance group (a game's own number) changes in its
// top byte alone.
void draw_group_tag_inputs_case() {
  struct Change {
    const char* what;
    void (*apply)(GeometryData&);
  };
  const Change changes[] = {
      {"tag input/vertices", [](GeometryData& g) { g.vertices = 8; }},
      {"tag input/primitive", [](GeometryData& g) { g.primitive = (PrimitiveType)1; }},
      {"tag input/vertex count", [](GeometryData& g) { g.vert_count = 30; }},
      {"tag input/first vertex", [](GeometryData& g) { g.vert_start = 6; }},
      {"tag input/front stencil", [](GeometryData& g) { g.stencil_front = 4; }},
      {"tag input/back stencil", [](GeometryData& g) { g.stencil_back = 4; }},
      {"tag input/instance group", [](GeometryData& g) { g.instance_group = 3072998660u; }},
      {"tag input/instance group, its top byte alone", [](GeometryData& g) { g.instance_group = 0x01000000u; }},
      {"tag input/scissor x", [](GeometryData& g) { g.scissor[0] = 2; }},
      {"tag input/scissor y", [](GeometryData& g) { g.scissor[1] = 2; }},
      {"tag input/scissor width", [](GeometryData& g) { g.scissor[2] = 50; }},
      {"tag input/scissor height", [](GeometryData& g) { g.scissor[3] = 80; }},
  };
  auto shape = [](GeometryData& g) {
    g.vertices = 7;
    g.primitive = (PrimitiveType)3;
    g.vert_count = 36;
    g.stencil_front = g.stencil_back = 1;
    g.scissor[0] = 1, g.scissor[1] = 3, g.scissor[2] = 40, g.scissor[3] = 20;
  };
  for (const Change& c : changes) {
    GeometryData base(scratch()), changed(scratch());
    shape(base);
    shape(changed);
    c.apply(changed);
    EXPECT(c.what, geo_tag(base) != geo_tag(changed));
  }
}

void empty_group_reclaim_case() {
  TestBasis basis;
  basis.draw_block = add_block(basis, id("Draw"), "draw", 0, {{"world", K::mat4, "world"}, {"_override"}});
  InstancedMaterial material(scratch());
  Ref r0(scratch()), r1(scratch()), r2(scratch());
  ref_attach(r0, material, basis, 1001);
  Group* g = group_find(basis, material, (u64)1001);
  EXPECT("reclaim/group starts populated", g && group_count(*g) == 1);
  EXPECT("reclaim/populated is not stamped", g && g->empty_since == 0);
  ref_detach(r0);
  EXPECT("reclaim/emptying stamps the group", g && g->empty_since != 0);
  const u64 stamp = g ? g->empty_since : 0;
  basis_reclaim_groups(basis, stamp + 5, 100);
  EXPECT("reclaim/inside the window the group survives", group_find(basis, material, (u64)1001) == g);
  basis_reclaim_groups(basis, stamp + 99, 100);
  EXPECT("reclaim/one frame before the window's end it survives", group_find(basis, material, (u64)1001) == g);
  ref_attach(r1, material, basis, 1001);
  EXPECT("reclaim/refill reuses the same group", r1.group == g);
  EXPECT("reclaim/refill clears the stamp", g && g->empty_since == 0);
  basis_reclaim_groups(basis, stamp + 1000, 100);
  EXPECT("reclaim/a populated group is never freed", group_find(basis, material, (u64)1001) == g);
  ref_detach(r1);
  basis_reclaim_groups(basis, (g ? g->empty_since : 0) + 100, 100);
  EXPECT("reclaim/past the window the group is freed", group_find(basis, material, (u64)1001) == nullptr);
  ref_attach(r2, material, basis, 2002);
  Group* g2 = group_find(basis, material, (u64)2002);
  ref_migrate(r2, material, basis, 3003);
  EXPECT("reclaim/migrate stamps the group it left", g2 && g2->empty_since != 0);

  // A group that never receives a row (its one ref writes none) is reclaimed like an emptied
  // one: its window starts when it is made, and again when its last ref leaves.
  Ref r3(scratch());
  r3.automatic = false;
  ref_attach(r3, material, basis, 4004);
  Group* g3 = group_find(basis, material, (u64)4004);
  EXPECT("reclaim/a group made without a row is stamped", g3 && group_count(*g3) == 0 && g3->empty_since != 0);
  const u64 made = g3 ? g3->empty_since : 0;
  basis_reclaim_groups(basis, made + 1000, 100);
  EXPECT("reclaim/while a ref holds it, it stays", group_find(basis, material, (u64)4004) == g3);
  ref_detach(r3);
  const u64 left = g3 ? g3->empty_since : 0;
  EXPECT("reclaim/the last ref leaving stamps it again", left != 0 && left >= made);
  basis_reclaim_groups(basis, left + 99, 100);
  EXPECT("reclaim/a group that never had a row survives inside the window",
         group_find(basis, material, (u64)4004) == g3);
  basis_reclaim_groups(basis, left + 100, 100);
  EXPECT("reclaim/a group that never had a row is freed past the window",
         group_find(basis, material, (u64)4004) == nullptr);
  material_release(material);
}

// The reclaim walks only the groups stamped empty: over many groups emptied, refilled and
// emptied again in a mixed order, it frees exactly those a scan of every group picks, and the
// list holds exactly the stamped groups that are left.
void reclaim_list_case() {
  TestBasis basis;
  basis.draw_block = add_block(basis, id("Draw"), "draw", 0, {{"world", K::mat4, "world"}, {"_override"}});
  InstancedMaterial material(scratch());
  constexpr int kGroups = 12;
  std::vector<std::unique_ptr<Ref>> refs;
  for (int i = 0; i < kGroups; ++i) {
    refs.push_back(std::make_unique<Ref>(scratch()));
    ref_attach(*refs.back(), material, basis, (u64)(7000 + i));
  }
  // Emptied in two waves (the second later), some refilled in between and one emptied again.
  for (int i : {3, 0, 7, 11, 5}) ref_detach(*refs[i]);
  for (int i : {7, 0}) ref_attach(*refs[i], material, basis, (u64)(7000 + i));
  ref_detach(*refs[0]);
  u64 since = 0;
  for (auto& e : basis.groups) since = e.value->empty_since > since ? e.value->empty_since : since;
  runtime::frame_counters_begin();
  for (int i : {9, 2}) ref_detach(*refs[i]);
  auto listed_right = [&] {
    for (u64 at = 0; at < basis.emptied.count; ++at)
      if (basis.emptied.items[at]->emptied_at != (i32)at) return false;
    for (auto& e : basis.groups)
      if (e.value->empty_since != 0 && e.value->emptied_at < 0) return false;
    return true;
  };
  EXPECT("reclaim list/every stamped group is listed at its place", listed_right());
  for (u64 frame : {since + 99, since + 100, since + 100000}) {
    std::vector<u64> keep;
    for (auto& e : basis.groups) {
      const Group& g = *e.value;
      const bool doomed = g.empty_since != 0 && g.attached <= 0 && group_count(g) == 0 && frame >= 100 + g.empty_since;
      if (!doomed) keep.push_back(e.key);
    }
    basis_reclaim_groups(basis, frame, 100);
    bool same = (u64)vn::hash::size(basis.groups) == keep.size();
    for (u64 key : keep) same = same && vn::hash::has(basis.groups, key);
    EXPECT("reclaim list/frees what a scan of every group picks", same);
    EXPECT("reclaim list/the list still holds the stamped groups left", listed_right());
  }
  EXPECT("reclaim list/only the populated groups are left", (i32)vn::hash::size(basis.groups) == kGroups - 6);
  for (auto& r : refs) ref_detach(*r);
  material_release(material);
}

// ---------------------------------------------------------------------------
// Instances and maps

void instances_manual_slots_case() {
  TestBasis basis;
  const i32 draw = add_block(basis, id("Draw"), "draw", 0, {{"world", K::mat4}, {"_override"}});
  basis.draw_block = draw;
  const i32 mat = add_block(basis, id("instances: material block"), "material", 1,
                            {{"color", K::f32x4, "instances.color"}, {"_override"}});
  const SchemaField* cf = schema_find(basis_schema(basis, mat), id("color"));
  const SchemaField* wf = schema_find(basis_schema(basis, draw), id("world"));
  auto color = [&](Group* g, const Ref& r, InstanceId i) { return cf ? f32_at(row_of(g, ref_dense(r, i), mat), cf->offset) : -1; };
  auto tx = [&](Group* g, const Ref& r, InstanceId i) { return wf ? f32_at(row_of(g, ref_dense(r, i), draw), wf->offset + 48) : -1; };
  InstancedMaterial material(scratch());
  Ref ref(scratch());
  ref_attach(ref, material, basis, 400795708);
  Group* group = ref.group;
  EXPECT("instances/attach is automatic", ref.automatic);
  EXPECT("instances/attach takes one slot", ref_count(ref) == 1);
  EXPECT("instances/automatic slot is dense 0", ref_dense(ref) == 0);
  const InstanceId a0 = ref_add(ref);
  EXPECT("instances/add returns a handle", a0 != 0);
  EXPECT("instances/add drops automatic", !ref.automatic);
  EXPECT("instances/add replaces the automatic slot", ref_count(ref) == 1);
  EXPECT("instances/group holds only the manual slot", group && group_count(*group) == 1);
  EXPECT("instances/no implicit slot once manual", ref_dense(ref) == -1);
  const float4x4 world = matrix_with({{12, 9.0f}});
  ref_write_world(ref, world, 0);
  EXPECT("instances/implicit world write is a no op when manual", approx(tx(group, ref, a0), 0.0f));
  ref_write_world(ref, world, a0);
  EXPECT("instances/world reaches the addressed instance", approx(tx(group, ref, a0), 9.0f));
  const InstanceId a1 = ref_add(ref), a2 = ref_add(ref), a3 = ref_add(ref);
  EXPECT("instances/count follows adds", ref_count(ref) == 4);
  EXPECT("instances/group count matches", group && group_count(*group) == 4);
  EXPECT("instances/dense is add order",
         ref_dense(ref, a0) == 0 && ref_dense(ref, a1) == 1 && ref_dense(ref, a2) == 2 && ref_dense(ref, a3) == 3);
  const InstanceId items[4] = {a0, a1, a2, a3};
  for (int k = 1; k <= 4; ++k) {
    const float v[4] = {(float)k, 0, 0, 1};
    ref_input_set(ref, id("instances.color"), v, items[k - 1]);
  }
  EXPECT("instances/each instance owns its row", approx(color(group, ref, a0), 1.0f) && approx(color(group, ref, a3), 4.0f));
  EXPECT("instances/write claims the field", ref_input_overrides(ref, id("instances.color"), a2));
  ref_remove(ref, a1);
  EXPECT("instances/remove drops the count", ref_count(ref) == 3);
  EXPECT("instances/group count follows remove", group && group_count(*group) == 3);
  EXPECT("instances/removed handle is invalid", !ref_has(ref, a1));
  EXPECT("instances/survivor handles stay valid", ref_has(ref, a0) && ref_has(ref, a2) && ref_has(ref, a3));
  EXPECT("instances/removed handle resolves to nothing", ref_dense(ref, a1) == -1);
  EXPECT("instances/tail back fills the hole", ref_dense(ref, a3) == 1);
  EXPECT("instances/untouched rows keep their index", ref_dense(ref, a0) == 0 && ref_dense(ref, a2) == 2);
  const i32 d0 = ref_dense(ref, a0), d2 = ref_dense(ref, a2), d3 = ref_dense(ref, a3);
  const bool packed = d0 != d2 && d0 != d3 && d2 != d3 && d0 >= 0 && d0 <= 2 && d2 >= 0 && d2 <= 2 && d3 >= 0 && d3 <= 2;
  EXPECT("instances/dense stays hole free", packed);
  EXPECT("instances/row data follows the swap", approx(color(group, ref, a3), 4.0f) && approx(color(group, ref, a2), 3.0f));
  EXPECT("instances/world follows the swap", approx(tx(group, ref, a0), 9.0f));
  ref_migrate(ref, material, basis, 417573327);
  Group* moved = ref.group;
  EXPECT("instances/migrate moves the whole set", moved != nullptr && moved != group && group_count(*moved) == 3);
  EXPECT("instances/migrate empties the old group", group && group_count(*group) == 0);
  EXPECT("instances/migrate keeps public handles", ref_has(ref, a0) && ref_has(ref, a2) && ref_has(ref, a3));
  EXPECT("instances/migrate keeps the count", ref_count(ref) == 3);
  EXPECT("instances/migrate carries per instance values", approx(color(moved, ref, a0), 1.0f) &&
                                                              approx(color(moved, ref, a2), 3.0f) &&
                                                              approx(color(moved, ref, a3), 4.0f));
  EXPECT("instances/migrate carries the world", approx(tx(moved, ref, a0), 9.0f));
  EXPECT("instances/migrate stays manual", !ref.automatic);
  ref_detach(ref);
  EXPECT("instances/detach frees every slot", moved && group_count(*moved) == 0);
  EXPECT("instances/detach empties the set", ref_count(ref) == 0);
  material_release(material);
}

void instances_share_a_group_case() {
  TestBasis basis;
  basis.draw_block = add_block(basis, id("Draw"), "draw", 0, {{"world", K::mat4}, {"_override"}});
  const i32 mat = add_block(basis, id("instances: material block"), "material", 1,
                            {{"color", K::f32x4, "instances.color"}, {"_override"}});
  const SchemaField* cf = schema_find(basis_schema(basis, mat), id("color"));
  InstancedMaterial material(scratch());
  const float red[4] = {1, 0, 0, 1};
  material_values_set(material, basis, id("instances.color"), red);
  Ref one(scratch()), many(scratch());
  ref_attach(one, material, basis, 451128565);
  ref_attach(many, material, basis, 451128565);
  Group* group = one.group;
  EXPECT("instances/share starts at two", group && group_count(*group) == 2);
  std::vector<InstanceId> parts;
  for (int i = 0; i < 9; ++i) parts.push_back(ref_add(many));
  EXPECT("instances/one geo many slots", ref_count(many) == 9);
  EXPECT("instances/single stays single", ref_count(one) == 1);
  EXPECT("instances/one draw covers both", group && group_count(*group) == 10);
  EXPECT("instances/manual slot inherits the material value",
         cf && approx(f32_at(row_of(group, ref_dense(many, parts[4]), mat), cf->offset), 1.0f));
  EXPECT("instances/manual slot claims nothing", !ref_input_overrides(many, id("instances.color"), parts[4]));
  std::vector<i32> rows;
  for (InstanceId p : parts) rows.push_back(ref_dense(many, p));
  rows.push_back(ref_dense(one));
  std::sort(rows.begin(), rows.end());
  const bool distinct = std::adjacent_find(rows.begin(), rows.end()) == rows.end() && rows.front() >= 0;
  EXPECT("instances/every slot has its own row", distinct);
  ref_detach(many);
  EXPECT("instances/detach leaves the neighbour", group && group_count(*group) == 1 && ref_dense(one) == 0);
  material_release(material);
}

void instance_map_filtering_case() {
  TestBasis basis;
  basis.draw_block = add_block(basis, id("Draw"), "draw", 0, {{"world", K::mat4}, {"_override"}});
  InstancedMaterial material(scratch());
  Ref a0(scratch()), a1(scratch()), a2(scratch()), a3(scratch());
  for (Ref* r : {&a0, &a1, &a2, &a3}) ref_attach(*r, material, basis, 216241899);
  Group* group = a0.group;
  EXPECT("map/four rows resident", group && group_count(*group) == 4);
  if (group) {
    group_map_begin(*group);
    EXPECT("map/begin empties the map", group->map_count == 0);
    group_map_push(*group, ref_dense(a1));
    group_map_push(*group, ref_dense(a3));
    EXPECT("map/only the pushed rows count", group->map_count == 2);
    EXPECT("map/resident is untouched", group_count(*group) == 4);
    EXPECT("map/rows are the dense indices pushed", group->map_rows.count == 2 &&
                                                        group->map_rows[0] == (u32)ref_dense(a1) &&
                                                        group->map_rows[1] == (u32)ref_dense(a3));
    group_map_begin(*group);
    group_map_push(*group, ref_dense(a2));
    group_map_push(*group, ref_dense(a0));
    EXPECT("map/rebuild replaces, not appends", group->map_count == 2);
    EXPECT("map/order follows push order not dense order",
           group->map_rows[0] == (u32)ref_dense(a2) && group->map_rows[1] == (u32)ref_dense(a0));
    group_map_begin(*group);
    for (Ref* r : {&a0, &a1, &a2, &a3}) group_map_push(*group, ref_dense(*r));
    EXPECT("map/all four maps to four", group->map_count == 4);
    group_map_begin(*group);
    group_map_push(*group, -1);
    EXPECT("map/a detached row is not mapped", group->map_count == 0);
    ref_detach(a1);
    group_map_begin(*group);
    for (Ref* r : {&a0, &a2, &a3}) group_map_push(*group, ref_dense(*r));
    EXPECT("map/survivors still map after a free", group->map_count == 3);
    bool in_range = true;
    for (u32 row : group->map_rows) in_range = in_range && (i32)row < group_count(*group);
    EXPECT("map/every mapped row is a live row", in_range);
    EXPECT("map/begins in one frame take the next map slot", group->map_slot == 4 && group->map_buffers.count == 5);
  }
  material_release(material);
}

// ---------------------------------------------------------------------------
// Material indices

void material_index_layout_case() {
  Schema without(scratch()), with(scratch()), plain(scratch()), absent(scratch());
  auto pbr = [](Schema& s, bool index) {
    for (auto [name, kind] : std::initializer_list<std::pair<const char*, FieldKind>>{
             {"color", K::f32x4}, {"emissive", K::f32x4}, {"uv_scale", K::f32x2}, {"uv_offset", K::f32x2},
             {"detail", K::f32x2}, {"roughness", K::f32}, {"metallic", K::f32}, {"mode", K::u32},
             {"pixelated", K::u32}, {"use_texture", K::u32}})
      schema_add(s, id(name), kind);
    if (index) schema_add_mat_index(s);
    schema_add_override(s);
    schema_layout(s, Layout::std140);
  };
  pbr(without, false);
  pbr(with, true);
  for (const char* n : {"roughness", "metallic", "specular"}) schema_add(plain, id(n), K::f32);
  schema_add_mat_index(plain);
  schema_add_override(plain);
  schema_layout(plain, Layout::std140);
  schema_add(absent, id("world"), K::mat4);
  schema_add_override(absent);
  schema_layout(absent, Layout::std140);
  const SchemaField* use_texture = schema_find(with, id("use_texture"));
  const SchemaField* was = schema_find(without, id("use_texture"));
  const SchemaField* index = schema_find(with, kMatIndexField);
  EXPECT("mat_index/pbr stride is unchanged", with.stride == without.stride && with.stride == 96);
  EXPECT("mat_index/sits in the padding before the flags", with.mat_index_offset == 76);
  EXPECT("mat_index/override offset is unchanged", with.override_offset == without.override_offset);
  EXPECT("mat_index/takes no override bit", with.flag_bytes == without.flag_bytes);
  EXPECT("mat_index/fields keep their bits", use_texture && was && use_texture->flag_bit == was->flag_bit);
  EXPECT("mat_index/is not an overridable field", index && index->flag_bit < 0);
  EXPECT("mat_index/plain stride is unchanged", plain.stride == 32 && plain.mat_index_offset == 12);
  EXPECT("mat_index/a block without one reports none", absent.mat_index_offset == -1);
}

// Texts the routing names must be registered for (the array field's name is built from them).
ID32 sid(const char* text) { return strings::initialized() ? strings::add(text) : id(text); }

void material_index_allocation_case() {
  TestBasis basis;
  const i32 at = basis_add_block(basis, kTestLib, sid("index: block"), sid("index: input"), 4);
  InstancedBlock& block = *basis.blocks.items[at];
  block.inherit = true;
  block.array_input = sid("material_mat");
  schema_add(block.schema, sid("color"), K::f32x4, sid("index: color"));
  schema_add_mat_index(block.schema);
  schema_add_override(block.schema);
  schema_layout(block.schema, Layout::std140);
  const i32 first = mat_index_alloc(basis), second = mat_index_alloc(basis), third = mat_index_alloc(basis);
  EXPECT("mat_index/indices are dense from zero", first == 0 && second == 1 && third == 2);
  EXPECT("mat_index/count follows the high water mark", basis.mat_count == 3);
  mat_index_free(basis, second);
  const i32 reused = mat_index_alloc(basis);
  EXPECT("mat_index/a freed index comes back", reused == second);
  EXPECT("mat_index/reuse does not grow the count", basis.mat_count == 3);
  const i32 fourth = mat_index_alloc(basis);
  EXPECT("mat_index/an empty free list extends", fourth == 3 && basis.mat_count == 4);
  InputBuffer buffer = 0;
  ID32 field = 0;
  i32 element = -1;
  EXPECT("mat_index/storage needs a created array",
         !mat_array_route(basis, third, sid("index: color"), &buffer, &field, &element));
  block.array_buffer = 1234;
  const bool routed = mat_array_route(basis, third, sid("index: color"), &buffer, &field, &element);
  EXPECT("mat_index/storage routes to the array", routed && buffer == (InputBuffer)1234);
  if (strings::initialized())
    EXPECT("mat_index/storage names the array field", field == strings::add("material_mat.color"));
  else
    VORN_SKIP(kSuite, "mat_index/storage names the array field", "the string table is not running");
  EXPECT("mat_index/storage picks the material entry", element == third);
  EXPECT("mat_index/storage ignores an unknown field", !mat_array_route(basis, third, sid("index: nope"), &buffer, &field, &element));
  block.inherit = false;
  EXPECT("mat_index/storage ignores a block that does not inherit",
         !mat_array_route(basis, third, sid("index: color"), &buffer, &field, &element));
  block.array_buffer = 0;  // never destroy a buffer the case made up
}

void material_index_rows_case() {
  TestBasis basis;
  const i32 draw = add_block(basis, id("Draw"), "draw", 0, {{"world", K::mat4}, {"_override"}}, Layout::std140);
  basis.draw_block = draw;
  const i32 block = add_block(basis, id("index: block"), "index: input", 1,
                              {{"color", K::f32x4, "index: color"}, {"_mat_index"}, {"_override"}}, Layout::std140);
  basis.blocks.items[block]->inherit = true;
  const Schema& sc = basis_schema(basis, block);
  const Schema& draw_sc = basis_schema(basis, draw);
  InstancedMaterial red(scratch()), blue(scratch());
  red.index = 3;
  blue.index = 7;
  Ref r0(scratch()), r1(scratch());
  ref_attach(r0, red, basis, id("tag"));
  ref_attach(r1, blue, basis, id("tag"));
  Group* red_group = r0.group;
  Group* blue_group = r1.group;
  EXPECT("mat_index/attach stamps the row", u32_at(row_of(red_group, ref_dense(r0), block), sc.mat_index_offset) == 3);
  EXPECT("mat_index/each material stamps its own",
         blue_group != red_group && u32_at(row_of(blue_group, ref_dense(r1), block), sc.mat_index_offset) == 7);
  EXPECT("mat_index/a block without one is untouched", draw_sc.mat_index_offset == -1);
  ref_migrate(r1, blue, basis, 1432761694);
  Group* moved = r1.group;
  EXPECT("mat_index/a carried row keeps its index", u32_at(row_of(moved, ref_dense(r1), block), sc.mat_index_offset) == 7);
  ref_migrate(r0, red, basis, 1432761694);
  Group* rehomed = r0.group;
  EXPECT("mat_index/a rehomed row restates its index",
         u32_at(row_of(rehomed, ref_dense(r0), block), sc.mat_index_offset) == 3);
  InstancedMaterial none(scratch());
  Ref r2(scratch());
  ref_attach(r2, none, basis, id("tag"));
  EXPECT("mat_index/a negative index is stamped as 0", u32_at(row_of(r2.group, ref_dense(r2), block), sc.mat_index_offset) == 0);
  for (Ref* r : {&r0, &r1, &r2}) ref_detach(*r);
  material_release(red);
  material_release(blue);
  material_release(none);
}

// ---------------------------------------------------------------------------
// Layer marks

void layer_marks_case() {
  TestBasis basis;
  basis.draw_block = add_block(basis, id("Draw"), "draw", 0, {{"world", K::mat4}, {"_override"}});
  InstancedMaterial material(scratch());
  Ref ra(scratch()), rb(scratch()), rc(scratch());
  ref_attach(ra, material, basis, 216241899);
  ref_attach(rb, material, basis, 216241899);
  ref_attach(rc, material, basis, 249797137);
  Group* group = ra.group;
  Group* other = rc.group;
  GeometryData g0(scratch()), g1(scratch()), g2(scratch()), loose(scratch());
  g0.instancing = &ra;
  g1.instancing = &rb;
  g2.instancing = &rc;
  EXPECT("marks/two groups resident", group != nullptr && other != nullptr && group != other);
  if (group && other) {
    const u64 first = collect_mark_next();
    vn::Array<Group*> mapped(scratch()), mapped_next(scratch());
    for (GeometryData* g : {&g0, &g1, &g2, &loose}) geo_group_collect(*g, mapped, first);
    EXPECT("marks/a group is collected once in a layer", mapped.count == 2 && mapped[0] == group && mapped[1] == other);
    EXPECT("marks/each geometry maps its rows into the one collect", group->map_count == 2 && other->map_count == 1);
    const u64 second = collect_mark_next();
    geo_group_collect(g1, mapped_next, second);
    EXPECT("marks/the next layer collects the group again",
           mapped_next.count == 1 && mapped_next[0] == group && group->map_count == 1);
    const u64 draws = collect_mark_next();
    bool covered = true;
    Group* drawn = geo_group_first_draw(g0, draws, &covered);
    EXPECT("marks/the first geometry of a group draws it", drawn == group && !covered);
    EXPECT("marks/the rest of the group reads as drawn", geo_group_drawn(g1, draws));
    EXPECT("marks/another group does not read as drawn", !geo_group_drawn(g2, draws));
    drawn = geo_group_first_draw(g1, draws, &covered);
    EXPECT("marks/the rest of the group is covered", drawn == nullptr && covered);
    drawn = geo_group_first_draw(loose, draws, &covered);
    EXPECT("marks/a geometry without a group is neither drawn nor covered",
           drawn == nullptr && !covered && !geo_group_drawn(loose, draws));
    const u64 next_layer = collect_mark_next();
    EXPECT("marks/a new layer starts undrawn", !geo_group_drawn(g1, next_layer));
    drawn = geo_group_first_draw(g1, next_layer, &covered);
    EXPECT("marks/a new layer draws the group again", drawn == group && !covered);
    EXPECT("marks/drawing leaves the collect mark alone", group->map_mark == second);
  }
  for (GeometryData* g : {&g0, &g1, &g2}) g->instancing = nullptr;
  material_release(material);
}

// A draw block with a world field the basis caches (rows whose world collapsed are hidden).
void add_cached_world(TestBasis& basis) {
  basis.draw_block = add_block(basis, id("Draw"), "draw", 0, {{"world", K::mat4}, {"_override"}});
  const SchemaField* wf = basis_world_field(basis);
  if (wf) {
    basis.world = *wf;
    basis.world_offset = wf->offset;
  }
}

void instances_hidden_rows_case() {
  // Rows whose world collapsed are left out of the map when the basis caches its world field.
  TestBasis basis;
  add_cached_world(basis);
  InstancedMaterial material(scratch());
  Ref ref(scratch());
  ref_attach(ref, material, basis, 5);
  GeometryData g(scratch());
  g.instancing = &ref;
  EXPECT("active/four instances", ref_set_active(ref, 4) == 4 && ref_count(ref) == 4 && ref_active(ref) == 4);
  for (i32 i = 0; i < 4; ++i) ref_write_world(ref, matrix_with({{0, 1}, {5, 1}, {10, 1}, {15, 1}}), ref_at(ref, i));
  EXPECT("active/two collapses instances 2 and 3", ref_set_active(ref, 2) == 2 && ref_count(ref) == 4);
  vn::Array<Group*> mapped(scratch());
  geo_group_collect(g, mapped, collect_mark_next());
  Group* group = ref.group;
  EXPECT("active/collapsed instances are not mapped", group && group->map_count == 2 && group->map_rows.count == 2 &&
                                                          group->map_rows[0] == (u32)ref_dense(ref, ref_at(ref, 0)) &&
                                                          group->map_rows[1] == (u32)ref_dense(ref, ref_at(ref, 1)));
  EXPECT("active/six adds two more without restoring the collapsed", ref_set_active(ref, 6) == 6 && ref_count(ref) == 6);
  const InstanceId more = ref_add(ref);
  EXPECT("active/add alone keeps the active count", more != 0 && ref_active(ref) == 6);
  for (i32 i = 4; i < 7; ++i) ref_write_world(ref, matrix_with({{0, 1}, {5, 1}, {10, 1}, {15, 1}}), ref_at(ref, i));
  geo_group_collect(g, mapped, collect_mark_next());
  EXPECT("active/the collapsed stay out of the map, the others are mapped", group && group->map_count == 5);
  g.instancing = nullptr;
  ref_detach(ref);

  // A lone row whose world holds one non-zero entry: any entry of the upper 3x3 keeps it drawn;
  // the translation and the bottom row alone leave it collapsed.
  Ref lone(scratch());
  GeometryData lg(scratch());
  lg.instancing = &lone;
  ref_attach(lone, material, basis, 6);
  for (int k = 0; k < 16; ++k) {
    ref_write_world(lone, matrix_with({{k, -2.0f}}), ref_at(lone, 0));
    geo_group_collect(lg, mapped, collect_mark_next());
    const bool linear = k < 12 && k % 4 != 3;
    EXPECT("one entry/" + std::to_string(k) + (linear ? " alone keeps the row" : " alone leaves it out"),
           lone.group && lone.group->map_count == (linear ? 1 : 0));
  }
  lg.instancing = nullptr;
  ref_detach(lone);
  material_release(material);
}

// The row a ref keeps for the layer collect follows every change of its instances: the collect
// maps the rows its ids give, and a lone row whose world collapsed stays out.
void ref_single_row_case() {
  TestBasis basis;
  add_cached_world(basis);
  InstancedMaterial material(scratch());
  Ref ref(scratch()), other(scratch());
  GeometryData g(scratch());
  g.instancing = &ref;
  const float4x4 identity = matrix_with({{0, 1}, {5, 1}, {10, 1}, {15, 1}});
  // Every row's world written whole, then: the kept row is the ids' one row (0 unless there is
  // exactly one), and the collect maps the ids' rows in order.
  auto agrees = [&] {
    for (i32 i = 0; i < ref_count(ref); ++i) ref_write_world(ref, identity, ref_at(ref, i));
    const RowHandle want = ref_count(ref) == 1 ? ref_slot(ref, ref_at(ref, 0)) : 0;
    vn::Array<Group*> mapped(scratch());
    geo_group_collect(g, mapped, collect_mark_next());
    const Group* group = ref.group;
    bool same = ref.single_row == want && group && (i32)group->map_rows.count == ref_count(ref);
    for (i32 i = 0; same && i < ref_count(ref); ++i)
      same = group->map_rows[i] == (u32)ref_dense(ref, ref_at(ref, i));
    return same;
  };
  ref_attach(ref, material, basis, 5);
  EXPECT("single row/the own row after attach", ref_count(ref) == 1 && ref.single_row != 0 && agrees());
  const InstanceId a = ref_add(ref);
  EXPECT("single row/the first added instance replaces the own row", a != 0 && ref_count(ref) == 1 && agrees());
  const InstanceId b = ref_add(ref);
  EXPECT("single row/none with two instances", b != 0 && ref.single_row == 0 && agrees());
  ref_remove(ref, a);
  EXPECT("single row/the one left after a remove", ref_count(ref) == 1 && ref.single_row == ref_slot(ref, b) && agrees());
  // Another ref first in the target group, so the moved row is not that store's first.
  ref_attach(other, material, basis, 6);
  ref_migrate(ref, material, basis, 6);
  EXPECT("single row/the new group's row after a migrate",
         ref.group == other.group && store_dense(ref.group->store, ref.single_row) == 1 && agrees());
  ref_write_world(ref, float4x4{}, ref_at(ref, 0));
  vn::Array<Group*> mapped(scratch());
  geo_group_collect(g, mapped, collect_mark_next());
  EXPECT("single row/a lone row whose world collapsed is not mapped", ref.group && ref.group->map_count == 0);
  ref_remove(ref, b);
  EXPECT("single row/none once the last is removed", ref_count(ref) == 0 && ref.single_row == 0);
  g.instancing = nullptr;
  ref_detach(ref);
  ref_detach(other);
  material_release(material);
}

// A new ref holds its own row outside its id lists until a step needs them. Each sequence runs
// on such a ref and on one whose own row went into its lists from the start (each on a material
// of its own, so each group holds one ref's rows): ids, counts, rows, the kept row and the
// collect's map agree after every sequence.
void ref_lone_row_case() {
  TestBasis basis;
  add_cached_world(basis);
  using Run = void (*)(Ref&, InstancedMaterial&, InstancedMaterial&, InstancedBasis&);
  struct Sequence {
    const char* name;
    Run run;
  };
  static const float4x4 kPlaced = matrix_with({{0, 2}, {5, 2}, {10, 2}, {12, 7}, {15, 1}});
  const Sequence sequences[] = {
      {"attached", [](Ref&, InstancedMaterial&, InstancedMaterial&, InstancedBasis&) {}},
      {"moved to another tag",
       [](Ref& r, InstancedMaterial& m, InstancedMaterial&, InstancedBasis& b) {
         ref_write_world(r, kPlaced, 0);
         ref_migrate(r, m, b, 6);
       }},
      {"moved to another material",
       [](Ref& r, InstancedMaterial&, InstancedMaterial& other, InstancedBasis& b) {
         ref_write_world(r, kPlaced, 0);
         ref_migrate(r, other, b, 5);
       }},
      {"manual, two added",
       [](Ref& r, InstancedMaterial&, InstancedMaterial&, InstancedBasis&) {
         ref_set_automatic(r, false);
         ref_add(r);
         ref_add(r);
       }},
      {"manual, own row removed, one added",
       [](Ref& r, InstancedMaterial&, InstancedMaterial&, InstancedBasis&) {
         ref_set_automatic(r, false);
         ref_remove(r, 0);
         ref_add(r);
       }},
      {"own row removed", [](Ref& r, InstancedMaterial&, InstancedMaterial&, InstancedBasis&) { ref_remove(r, 0); }},
      {"added while automatic", [](Ref& r, InstancedMaterial&, InstancedMaterial&, InstancedBasis&) { ref_add(r); }},
      {"three active", [](Ref& r, InstancedMaterial&, InstancedMaterial&, InstancedBasis&) { ref_set_active(r, 3); }},
      {"automatic again",
       [](Ref& r, InstancedMaterial&, InstancedMaterial&, InstancedBasis&) {
         ref_set_automatic(r, false);
         ref_set_automatic(r, true);
       }},
      {"cleared", [](Ref& r, InstancedMaterial&, InstancedMaterial&, InstancedBasis&) { ref_clear(r); }},
      {"detached and attached again",
       [](Ref& r, InstancedMaterial& m, InstancedMaterial&, InstancedBasis& b) {
         ref_detach(r);
         ref_attach(r, m, b, 5);
       }},
  };
  for (const Sequence& seq : sequences) {
    InstancedMaterial lone_material(scratch()), lone_other(scratch()), written_material(scratch()),
        written_other(scratch());
    Ref lone(scratch()), written(scratch());
    written.ids_fresh = false;
    ref_attach(lone, lone_material, basis, 5);
    ref_attach(written, written_material, basis, 5);
    const bool held_alone = lone.lone && !written.lone;
    seq.run(lone, lone_material, lone_other, basis);
    seq.run(written, written_material, written_other, basis);
    bool same = held_alone && lone.own_id == written.own_id && ref_count(lone) == ref_count(written) &&
                ref_active(lone) == ref_active(written) && (lone.single_row != 0) == (written.single_row != 0) &&
                (lone.group != nullptr) == (written.group != nullptr) && lone.group != written.group;
    for (i32 i = 0; same && i < ref_count(lone); ++i)
      same = ref_at(lone, i) == ref_at(written, i) && ref_dense(lone, ref_at(lone, i)) >= 0 &&
             ref_dense(lone, ref_at(lone, i)) == ref_dense(written, ref_at(written, i));
    if (same && lone.single_row) same = lone.single_row == ref_slot(lone, ref_at(lone, 0));
    // The rows' worlds and the collect's map.
    if (same && lone.group) {
      GeometryData lone_geo(scratch()), written_geo(scratch());
      lone_geo.instancing = &lone;
      written_geo.instancing = &written;
      Group *lg = lone.group, *wg = written.group;
      same = group_count(*lg) == group_count(*wg);
      for (i32 d = 0; same && d < group_count(*lg); ++d)
        same = memcmp(store_at(lg->store, d, basis.draw_block), store_at(wg->store, d, basis.draw_block),
                      (size_t)store_stride(lg->store, basis.draw_block)) == 0;
      vn::Array<Group*> lone_mapped(scratch()), written_mapped(scratch());
      geo_group_collect(lone_geo, lone_mapped, collect_mark_next());
      geo_group_collect(written_geo, written_mapped, collect_mark_next());
      same = same && lg->map_rows.count == wg->map_rows.count &&
             std::equal(lg->map_rows.begin(), lg->map_rows.end(), wg->map_rows.begin());
      lone_geo.instancing = written_geo.instancing = nullptr;
    }
    EXPECT(std::string("lone row/") + seq.name, same);
    ref_detach(lone);
    ref_detach(written);
    for (InstancedMaterial* m : {&lone_material, &lone_other, &written_material, &written_other}) material_release(*m);
  }
}

void register_instancing() {
  vorn::test::register_test("instancing", "schema layout", schema_layout_case);
  vorn::test::register_test("instancing", "schema layout rules", schema_layout_rules_case);
  vorn::test::register_test("instancing", "schema field kinds", schema_field_kinds_case);
  vorn::test::register_test("instancing", "each field kind placed", field_kinds_placed_case);
  vorn::test::register_test("instancing", "array fields", array_fields_case);
  vorn::test::register_test("instancing", "array writes", array_writes_case);
  vorn::test::register_test("instancing", "a field's write stays inside its bytes", field_write_bounds_case);
  vorn::test::register_test("instancing", "store alloc/free swap", store_alloc_free_swap_case);
  vorn::test::register_test("instancing", "store payloads lockstep", store_payloads_lockstep_case);
  vorn::test::register_test("instancing", "store payload lifecycle", store_payload_lifecycle_case);
  vorn::test::register_test("instancing", "store dirty spans", store_dirty_spans_case);
  vorn::test::register_test("instancing", "slot override flags", slot_override_flags_case);
  vorn::test::register_test("instancing", "basis->material fold", basis_material_fold_case);
  vorn::test::register_test("instancing", "recreate + reify", recreate_reify_case);
  vorn::test::register_test("instancing", "reify multi payload", reify_multi_payload_case);
  vorn::test::register_test("instancing", "draw group routing", draw_group_routing_case);
  vorn::test::register_test("instancing", "slot migrate between groups", slot_migrate_between_groups_case);
  vorn::test::register_test("instancing", "input names resolve", input_names_resolve_case);
  vorn::test::register_test("instancing", "input names index", input_names_index_case);
  vorn::test::register_test("instancing", "input material/instance cascade", input_cascade_case);
  vorn::test::register_test("instancing", "input inherit", input_inherit_case);
  vorn::test::register_test("instancing", "inherit twin names", inherit_twin_names_case);
  vorn::test::register_test("instancing", "input material clear", input_material_clear_case);
  vorn::test::register_test("instancing", "input survives migration", input_survives_migration_case);
  vorn::test::register_test("instancing", "slot migrate across bases", slot_migrate_across_bases_case);
  vorn::test::register_test("instancing", "slot migrate between materials", slot_migrate_between_materials_case);
  vorn::test::register_test("instancing", "draw group tag", draw_group_tag_case);
  vorn::test::register_test("instancing", "draw group tag dynamic", draw_group_tag_dynamic_case);
  vorn::test::register_test("instancing", "draw group tag, one input at a time", draw_group_tag_inputs_case);
  vorn::test::register_test("instancing", "empty group reclaim", empty_group_reclaim_case);
  vorn::test::register_test("instancing", "reclaim frees what a scan of every group picks", reclaim_list_case);
  vorn::test::register_test("instancing", "instances manual slots", instances_manual_slots_case);
  vorn::test::register_test("instancing", "instances share a group", instances_share_a_group_case);
  vorn::test::register_test("instancing", "instance map filtering", instance_map_filtering_case);
  vorn::test::register_test("instancing", "material index layout", material_index_layout_case);
  vorn::test::register_test("instancing", "material index allocation", material_index_allocation_case);
  vorn::test::register_test("instancing", "material index rows", material_index_rows_case);
  vorn::test::register_test("instancing", "layer marks", layer_marks_case);
  vorn::test::register_test("instancing", "active instances and hidden rows", instances_hidden_rows_case);
  vorn::test::register_test("instancing", "a ref's single row", ref_single_row_case);
  vorn::test::register_test("instancing", "a new ref's lone own row", ref_lone_row_case);
}
VORN_TEST_REGISTRAR(register_instancing);

}  // namespace

}}  // namespace VORN_UNIT
