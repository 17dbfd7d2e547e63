// "instancing": schemas (field kinds, layouts, arrays), row stores (swap-remove, payloads in
// lockstep, dirty spans), override flags, folding and carrying rows to a new schema.
// "instancing.bases": instanced bases built from a fixture library's shader inputs: twin
// names, field lookup, refused blocks, material indices and arrays, batching.

#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/vorn.render.basis.testing.h"
#include "core/runtime/render/vorn.render.instancing.basis.h"
#include "core/runtime/render/vorn.render.instancing.store.h"
#include "core/runtime/vorn.test.h"
#include "core/runtime/vorn.test.support.h"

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
  for (int i = 0; i < 12; ++i) schema_add(wide, id(("w" + std::to_string(i)).c_str()), FieldKind::f32);
  schema_add_override(wide);
  schema_layout(wide, Layout::std140);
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

void register_instancing() {
  vorn::test::register_test("instancing", "schema layout", schema_layout_case);
  vorn::test::register_test("instancing", "schema layout rules", schema_layout_rules_case);
  vorn::test::register_test("instancing", "schema field kinds", schema_field_kinds_case);
  vorn::test::register_test("instancing", "array fields", array_fields_case);
  vorn::test::register_test("instancing", "array writes", array_writes_case);
  vorn::test::register_test("instancing", "store alloc/free swap", store_alloc_free_swap_case);
  vorn::test::register_test("instancing", "store payloads lockstep", store_payloads_lockstep_case);
  vorn::test::register_test("instancing", "store payload lifecycle", store_payload_lifecycle_case);
  vorn::test::register_test("instancing", "store dirty spans", store_dirty_spans_case);
  vorn::test::register_test("instancing", "slot override flags", slot_override_flags_case);
  vorn::test::register_test("instancing", "basis->material fold", basis_material_fold_case);
  vorn::test::register_test("instancing", "recreate + reify", recreate_reify_case);
  vorn::test::register_test("instancing", "reify multi payload", reify_multi_payload_case);
}
VORN_TEST_REGISTRAR(register_instancing);

}  // namespace
