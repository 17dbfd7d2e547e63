// Blocks suite: the binary and text forms. Round trips of every field type, parse_onto and
// schema evolution, refusal of truncated and corrupt bytes, the text writer's keys, escapes
// and numbers, the text readers' element rules, and the file writers.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/io/vorn.io.tests.h"
#include "core/runtime/shapes/vorn.curve.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.internal.h"
#include "core/runtime/blocks/vorn.blocks.tests.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("blocks");

using namespace vorn;
using namespace vorn::blocks;
using vorn::test::LogCapture;
using vorn::test::count_problem_lines;
using vorn::test::blocks_fixture::Scope;
using vorn::test::blocks_fixture::live_blocks;

namespace {


using FT = BlockFieldType;
using MK = BlockFieldModifiedKind;

ID32 type_id(const char* name) { return strings::add((std::string("vorn: blocks/test/") + name).c_str()); }
ID32 id(const char* text) { return strings::add(text); }
i32 index_of(BlockStruct b, const char* name) { return get_field_index(b, id(name)); }
bool define_text(const char* type, const char* text) { return define(id(type), text, strlen(text)) != 0; }
BlockInstance first(BlockStruct b) { return get_instance_at(b, 0); }

BlockFieldValue number(f64 n) {
  BlockFieldValue v;
  v.type = FT::number;
  v.as.float64 = n;
  return v;
}
f64 num(BlockStruct b, BlockInstance x, i32 f, i32 e = 0) { return field_value_at(b, x, f, e).as.float64; }
f64 num_of(BlockStruct b, BlockInstance x, const char* name) { return num(b, x, index_of(b, name)); }
void set_num(BlockStruct b, BlockInstance x, i32 f, f64 v, i32 e = 0) { field_set_value(b, x, f, e, number(v)); }

// The bytes of a block, owned here.
std::vector<u8> bytes_of(BlockStruct b) {
  u64 n = 0;
  u8* p = compile_to_bytes(b, n);
  std::vector<u8> out(p, p + n);
  free_bytes(p);
  return out;
}
BlockStruct parse_bytes(const std::vector<u8>& bytes) { return parse(bytes.data(), bytes.size()); }

std::string vn_of(BlockStruct b) {
  char* t = compile_to_vn(b);
  std::string s = t ? t : "";
  free(t);
  return s;
}
std::string instance_vn(BlockStruct b, BlockInstance x, bool all) {
  char* t = compile_instance_to_vn(b, x, all);
  std::string s = t ? t : "";
  free(t);
  return s;
}
BlockStruct from_vn(const std::string& text) { return create_from_vn_text(id("forms.tests"), text.data(), text.size()); }

// Whether the keys occur in the text in this order.
bool in_order(const std::string& text, std::initializer_list<const char*> keys) {
  size_t at = 0;
  for (const char* k : keys) {
    size_t p = text.find(k, at);
    if (p == std::string::npos) return false;
    at = p + 1;
  }
  return true;
}

void put_u32(std::vector<u8>& b, u32 v) {
  for (int i = 0; i < 4; ++i) b.push_back((u8)(v >> (8 * i)));
}
void set_u32(std::vector<u8>& b, size_t at, u32 v) {
  for (int i = 0; i < 4; ++i) b[at + i] = (u8)(v >> (8 * i));
}
void put_text(std::vector<u8>& b, const char* t) {
  u32 n = (u32)strlen(t);
  put_u32(b, n);
  put_u32(b, 0);
  b.insert(b.end(), t, t + n);
  while (n % 4) b.push_back(0), ++n;
}
// Blob header: magic, version 2, type key, one row with handle 1.
void put_header(std::vector<u8>& b, BlockTypeKey key, u32 rows = 1) {
  b.insert(b.end(), kBlockMagic, kBlockMagic + 8);
  put_u32(b, 2);
  put_u32(b, key.source);
  put_u32(b, key.type);
  put_u32(b, rows);
  for (u32 r = 0; r < rows; ++r) put_u32(b, r + 1);
}

// One type holding every kind of field the forms carry.
const char kAllTypes[] = R"(block = {
  types = [
    { name = "Inner" fields = [ { name = "x" type = "number" } { name = "label" type = "string" } ] }
  ]
  fields = [
    { name = "boolean" type = "boolean" }
    { name = "int8" type = "int8" }
    { name = "uint8" type = "uint8" }
    { name = "int16" type = "int16" }
    { name = "uint16" type = "uint16" }
    { name = "int32" type = "int32" }
    { name = "uint32" type = "uint32" }
    { name = "int64" type = "int64" }
    { name = "uint64" type = "uint64" }
    { name = "float32" type = "float32" }
    { name = "float64" type = "float64" }
    { name = "number" type = "number" }
    { name = "bvec2" type = "bvec2" }
    { name = "bvec3" type = "bvec3" }
    { name = "bvec4" type = "bvec4" }
    { name = "float2" type = "float2" }
    { name = "float3" type = "float3" }
    { name = "float4" type = "float4" }
    { name = "i8vec2" type = "i8vec2" }
    { name = "u16vec4" type = "u16vec4" }
    { name = "i32vec3" type = "i32vec3" }
    { name = "u64vec2" type = "u64vec2" }
    { name = "f32vec4" type = "f32vec4" }
    { name = "color" type = "color" }
    { name = "f64vec3" type = "f64vec3" }
    { name = "string" type = "string" }
    { name = "id32" type = "id32" }
    { name = "id64" type = "id64" }
    { name = "uuid" type = "uuid" }
    { name = "asset" type = "asset" }
    { name = "link" type = "link" }
    { name = "curve" type = "curve" }
    { name = "inner" type = ".Inner" }
    { name = "numbers" type = "[number]" count = 2 default = [1 2 3] }
    { name = "names" type = "[string]" count = 4 }
    { name = "items" type = "[.Inner]" }
    { name = "untouched" type = "number" default = 9 }
  ]
})";

template <typename T>
void set_as(BlockStruct b, BlockInstance x, const char* name, FT t, const T& value) {
  BlockFieldValue v;
  v.type = t;
  memcpy(v.as.bytes, &value, sizeof(T));
  field_set_value(b, x, index_of(b, name), 0, v);
}

// Fills two rows with values of every type, arrays with removed and cleared elements,
// children and variants.
BlockStruct make_all(ID32 type) {
  BlockStruct b = create(type);
  BlockInstance x = add(b, 100), y = add(b, 200);
  set_as(b, x, "boolean", FT::boolean, (u32)1);
  set_as(b, x, "int8", FT::int8, (i8)-7);
  set_as(b, x, "uint8", FT::uint8, (u8)250);
  set_as(b, x, "int16", FT::int16, (i16)-30000);
  set_as(b, x, "uint16", FT::uint16, (u16)65000);
  set_as(b, x, "int32", FT::int32, (i32)-2000000000);
  set_as(b, x, "uint32", FT::uint32, (u32)4000000000u);
  set_as(b, x, "int64", FT::int64, (i64)-9223372036854775807ll);
  set_as(b, x, "uint64", FT::uint64, (u64)18446744073709551615ull);
  set_as(b, x, "float32", FT::float32, 0.1f);
  set_as(b, x, "float64", FT::float64, 1.0 / 3.0);
  set_as(b, x, "number", FT::number, 1e300);
  set_as(b, x, "bvec2", FT::bvec2, glm::uvec2(0, 1));
  set_as(b, x, "bvec3", FT::bvec3, glm::uvec3(1, 0, 1));
  set_as(b, x, "bvec4", FT::bvec4, glm::uvec4(1, 1, 0, 1));
  set_as(b, x, "float2", FT::float2, glm::vec2(1.5f, -2.0f));
  set_as(b, x, "float3", FT::float3, glm::vec3(0.25f, -3.0f, 4.5f));
  set_as(b, x, "float4", FT::float4, glm::vec4(-0.5f, 6.0f, 0.75f, -8.0f));
  set_as(b, x, "i8vec2", FT::i8vec2, glm::i8vec2(-1, 127));
  set_as(b, x, "u16vec4", FT::u16vec4, glm::u16vec4(1, 2, 3, 65535));
  set_as(b, x, "i32vec3", FT::i32vec3, glm::ivec3(-5, 0, 5));
  set_as(b, x, "u64vec2", FT::u64vec2, glm::u64vec2(1, 1ull << 40));
  set_as(b, x, "f32vec4", FT::f32vec4, glm::vec4(0.1f, -0.2f, 3e-8f, 1e30f));
  set_as(b, x, "color", FT::color, glm::vec4(0.25f, 0.5f, 0.75f, 1.0f));
  set_as(b, x, "f64vec3", FT::f64vec3, glm::dvec3(0.1, 1e-300, -2.5));
  set_as(b, x, "string", FT::string, id("a \"quoted\" back\\slash\nline\ttab"));
  set_as(b, x, "id32", FT::id32, (u32)0);
  set_as(b, x, "id64", FT::id64, (u64)0xfedcba9876543210ull);
  set_as(b, x, "uuid", FT::uuid, core::UUID{0x0011223344556677ull, 0x8899aabbccddeeffull});
  BlockAsset asset{id("vorn: curve/s-curve"), 0, 0};
  set_as(b, x, "asset", FT::asset, asset);
  vn::Array<core::UUID> path(vn::scratch_allocator());
  vn::array::push(path, core::UUID{1, 2});
  vn::array::push(path, core::UUID{3, 4});
  BlockLink link{make_address(path), {0, 0, 0}};
  set_as(b, x, "link", FT::link, link);
  BlockCurveValue curve{id("vorn: curve/ease"), 0, 0};
  set_as(b, x, "curve", FT::curve, curve);
  BlockStruct inner = field_value(b, x, index_of(b, "inner")).as.object;
  set_num(inner, first(inner), 0, 8.5);
  // numbers: default [1 2 3]; remove the first, write the last, add one.
  i32 numbers = index_of(b, "numbers");
  field_array_remove(b, x, numbers, 0);
  set_num(b, x, numbers, 30, 1);
  field_array_add(b, x, numbers);
  set_num(b, x, numbers, 40, 2);
  field_array_set_element_order(b, x, numbers, 2, 7);
  // On the second row the list is cleared and refilled.
  field_array_clear(b, y, numbers);
  field_array_set_cleared(b, y, numbers, true);
  field_array_add(b, y, numbers);
  set_num(b, y, numbers, 5, 0);
  i32 names = index_of(b, "names");
  for (int i = 0; i < 6; ++i) field_array_add(b, y, names);
  set_as(b, y, "number", FT::number, -0.0);
  set_as(b, y, "int64", FT::int64, (i64)(1ll << 53) + 1);
  set_as(b, y, "uint64", FT::uint64, (u64)1 << 53);
  BlockFieldValue name = BlockFieldValue();
  name.type = FT::string;
  name.as.string = id("fifth");
  field_set_value(b, y, names, 5, name);
  i32 items = index_of(b, "items");
  field_array_add(b, y, items);
  field_array_add(b, y, items);
  BlockStruct item = field_value_at(b, y, items, 1).as.object;
  set_num(item, first(item), 0, 77);
  variant_set(b, x, index_of(b, "number"), -1, variant_tag("odd"), number(2.5));
  variant_set(b, y, index_of(b, "float64"), -1, variant_tag("b, a"), [] {
    BlockFieldValue v;
    v.type = FT::float64;
    v.as.float64 = 0.5;
    return v;
  }());
  BlockFieldValue svar;
  svar.type = FT::string;
  svar.as.string = id("variant text");
  variant_set(b, y, index_of(b, "string"), -1, variant_tag("odd"), svar);
  return b;
}

bool same_variants(BlockStruct a, BlockInstance ax, BlockStruct b, BlockInstance bx) {
  BlockStructData* da = get_internal_data(a);
  BlockStructData* db = get_internal_data(b);
  i32 na = 0, nb = 0;
  for (const auto& e : detail::extras_of(da).variants) {
    if (e.value.instance != ax) continue;
    na += 1;
    const BlockVariant* o = find_variant(db, bx, e.value.field, e.value.element, e.value.tag);
    if (!o || o->type != e.value.type || memcmp(o->value, e.value.value, (size_t)type_size(e.value.type)) != 0) return false;
  }
  for (const auto& e : detail::extras_of(db).variants) nb += e.value.instance == bx ? 1 : 0;
  return na == nb;
}

// Every field type, arrays with removed and cleared elements, children and variants come
// back with the same content in both forms.
void forms_round_trips() {
  Scope scope;
  ID32 t = type_id("forms_all.block");
  define(t, kAllTypes, strlen(kAllTypes));
  BlockStruct b = make_all(t);
  BlockInstance x = get_instance(b, 100), y = get_instance(b, 200);
  u64 h = hash_64_block(b);
  {
    // A uuid set to none is written as null and reads back as none.
    BlockStruct nb = create(t);
    BlockInstance nx = add(nb);
    set_as(nb, nx, "uuid", FT::uuid, core::UUID{});
    const std::string text = instance_vn(nb, nx, false);
    BlockStruct back = create(t);
    BlockInstance bx = add(back);
    set_as(back, bx, "uuid", FT::uuid, core::UUID{1, 2});
    const bool read = parse_fields_vn_text(back, bx, text.data(), text.size());
    EXPECT("text: a uuid of none is written as null and reads back as none",
           text.find("\n  uuid = null\n") != std::string::npos && read && !core::uuid_valid(field_value(back, bx, index_of(back, "uuid")).as.uuid));
    destroy(nb);
    destroy(back);
  }
  // A uuid with one half zero is a value like any other: written as its text, it reads back
  // the same in both forms; only the zero UUID is written as null.
  for (const core::UUID u : {core::UUID{0, 7}, core::UUID{7, 0}, core::UUID{0, 0}}) {
    char want[37];
    core::uuid_to_string(u, want);
    BlockStruct ub = create(t);
    BlockInstance ux = add(ub);
    set_as(ub, ux, "uuid", FT::uuid, u);
    const std::string text = instance_vn(ub, ux, false);
    BlockStruct back = create(t);
    BlockInstance bx = add(back);
    set_as(back, bx, "uuid", FT::uuid, core::UUID{1, 2});
    const bool read = parse_fields_vn_text(back, bx, text.data(), text.size());
    const core::UUID from_text = field_value(back, bx, index_of(back, "uuid")).as.uuid;
    BlockStruct parsed = parse_bytes(bytes_of(ub));
    const core::UUID from_bytes = valid_block(parsed) ? field_value(parsed, get_instance_at(parsed, 0), index_of(parsed, "uuid")).as.uuid
                                                      : core::UUID{1, 2};
    const bool zero = u.hi == 0 && u.lo == 0;
    const std::string line = std::string("\n  uuid = ") + (zero ? std::string("null") : "\"" + std::string(want) + "\"") + "\n";
    const std::string what = std::string("a uuid ") + want + " is written as " + (zero ? "null" : "its text") +
                             " and reads back the same from text and bytes";
    EXPECT(what.c_str(), text.find(line) != std::string::npos && read && from_text == u && from_bytes == u);
    destroy(ub);
    destroy(back);
    if (valid_block(parsed)) destroy(parsed);
  }

  std::vector<u8> bytes = bytes_of(b);
  BlockStruct parsed = parse_bytes(bytes);
  BlockInstance px = get_instance(parsed, 100), py = get_instance(parsed, 200);
  EXPECT("binary: every field type reads back with the same content hash",
         valid_block(parsed) && instance_count(parsed) == 2 && hash_64_block(parsed) == h &&
             hash_64_instance(parsed, px) == hash_64_instance(b, x) && hash_64_instance(parsed, py) == hash_64_instance(b, y));
  EXPECT("binary: variants come back on their rows", same_variants(b, x, parsed, px) && same_variants(b, y, parsed, py) &&
                                                        variant_value(parsed, px, index_of(parsed, "number"), -1, variant_tag("odd")).as.float64 == 2.5);
  i32 numbers = index_of(parsed, "numbers");
  EXPECT("binary: element ids, orders, removed ids and the cleared flag come back",
         field_array_count(parsed, px, numbers) == 3 &&
             element_id_equal(field_array_get_element_id(parsed, px, numbers, 2), field_array_get_element_id(b, x, numbers, 2)) &&
             field_array_get_element_order(parsed, px, numbers, 2) == 7 && field_array_get_cleared(parsed, py, numbers) &&
             !field_array_get_cleared(parsed, px, numbers) && get_internal_data(parsed) &&
             ((FSView*)detail::cell_at(get_internal_data(parsed), numbers, detail::row_of(get_internal_data(parsed), px)))->removed_id->count == 1);
  {
    // Read onto a block of the same type (numbers is not its first field, so a field index and
    // an element index taken for each other show): the same elements, orders and flags.
    BlockStruct onto = create(t);
    BlockInstance ox = add(onto, 100), oy = add(onto, 200);
    const bool read = parse_onto(onto, bytes.data(), bytes.size(), [](BlockStruct into, u32 handle) { return get_instance(into, handle); });
    EXPECT("parse_onto: element ids, orders and the cleared flag land on the array's own elements",
           read && numbers > 2 && field_array_count(onto, ox, numbers) == 3 &&
               element_id_equal(field_array_get_element_id(onto, ox, numbers, 2), field_array_get_element_id(b, x, numbers, 2)) &&
               field_array_get_element_order(onto, ox, numbers, 2) == 7 &&
               field_array_get_element_order(onto, ox, numbers, 0) == field_array_get_element_order(b, x, numbers, 0) &&
               field_array_get_element_order(onto, ox, numbers, 1) == field_array_get_element_order(b, x, numbers, 1) &&
               field_array_get_cleared(onto, oy, numbers) && !field_array_get_cleared(onto, ox, numbers) &&
               hash_64_instance(onto, ox) == hash_64_instance(b, x));
    destroy(onto);
  }
  BlockStruct pitem = field_value_at(parsed, py, index_of(parsed, "items"), 1).as.object;
  BlockStruct pinner = field_value(parsed, px, index_of(parsed, "inner")).as.object;
  EXPECT("binary: children are new blocks linked to their row, field and element",
         valid_block(pitem) && pitem != field_value_at(b, y, index_of(b, "items"), 1).as.object && num(pitem, first(pitem), 0) == 77.0 &&
             get_parent(pitem).block == parsed && get_parent(pitem).instance == py && get_parent(pitem).array_index == 1 &&
             valid_block(pinner) && num(pinner, first(pinner), 0) == 8.5 && get_parent(pinner).instance == px);
  EXPECT("binary: written values read set, unwritten ones keep their default unmarked",
         field_get_modified_kind(parsed, px, index_of(parsed, "int8")) == MK::set &&
             field_get_modified(parsed, px, index_of(parsed, "untouched")) == BlockFieldModified::none &&
             num_of(parsed, px, "untouched") == 9.0);
  EXPECT("binary: an id of value 0 reads back as 0", field_value(parsed, px, index_of(parsed, "id32")).as.id_32 == 0);
  EXPECT("binary: a second compile gives the same bytes", bytes_of(parsed) == bytes);
  u32 version = 0;
  memcpy(&version, bytes.data() + 8, 4);
  EXPECT("binary: the blob's format version after its magic is 2", version == 2);
  {
    // A variant on an array element goes in the binary form only (the text form has none).
    BlockStruct ev = create(t);
    BlockInstance ex = add(ev, 7);
    const i32 list = index_of(ev, "numbers");
    variant_set(ev, ex, list, 0, variant_tag("odd"), number(7.5));
    BlockStruct back = parse_bytes(bytes_of(ev));
    EXPECT("binary: a variant on an array element comes back on its element",
           valid_block(back) && variant_value(back, get_instance(back, 7), list, 0, variant_tag("odd")).as.float64 == 7.5);
    if (valid_block(back)) destroy(back);
    destroy(ev);
  }
  destroy(parsed);

  std::string text = vn_of(b);
  BlockStruct read = from_vn(text);
  BlockInstance rx = get_instance_at(read, 0), ry = get_instance_at(read, 1);
  EXPECT("text: every field type reads back with the same content hash",
         valid_block(read) && instance_count(read) == 2 && hash_64_instance(read, rx) == hash_64_instance(b, x) &&
             hash_64_instance(read, ry) == hash_64_instance(b, y));
  for (const char* line : {"bvec2 = [false true]\n", "bvec3 = [true false true]\n", "bvec4 = [true true false true]\n",
                           "float2 = [1.5 -2]\n", "float3 = [0.25 -3 4.5]\n", "float4 = [-0.5 6 0.75 -8]\n",
                           "color = [0.25 0.5 0.75 1]\n", "int64 = \"9007199254740993\"\n",
                           "uint64 = 9007199254740992\n"})
    EXPECT(std::string("text: the value is written as ") + line, text.find(std::string(" ") + line) != std::string::npos);
  {
    // A component holding more than its lowest byte (a number read into a bvec) is true.
    BlockStruct wide = create(t);
    BlockInstance wx = add(wide);
    set_as(wide, wx, "bvec4", FT::bvec4, glm::uvec4(0, 0, 0, 1u << 24));
    const std::string wide_text = instance_vn(wide, wx, false);
    EXPECT("text: a bvec component of 2^24 is written as true", wide_text.find(" bvec4 = [false false false true]\n") != std::string::npos);
    destroy(wide);
  }
  {
    LogCapture log(spdlog::level::trace);
    BlockStruct five = create(t);
    BlockInstance fx = add(five);
    const char ids[] = "{ numbers = [ { id=\"abcde\" value=1 } { id=\"abcdef\" value=2 } ] }";
    parse_fields_vn_text(five, fx, ids, strlen(ids));
    EXPECT("text: an element id of five characters is refused, one of six taken",
           log.count("is shorter than 6 characters") == 1);
    destroy(five);
  }
  EXPECT("text: variants come back", same_variants(b, x, read, rx) && same_variants(b, y, read, ry));
  EXPECT("text: element ids and orders come back",
         element_id_equal(field_array_get_element_id(read, rx, numbers, 2), field_array_get_element_id(b, x, numbers, 2)) &&
             field_array_get_element_order(read, rx, numbers, 2) == 7);
  EXPECT("text: 64-bit values and doubles are exact",
         field_value(read, rx, index_of(read, "int64")).as.int64 == -9223372036854775807ll &&
             field_value(read, rx, index_of(read, "uint64")).as.uint64 == 18446744073709551615ull &&
             field_value(read, rx, index_of(read, "id64")).as.id64 == 0xfedcba9876543210ull &&
             field_value(read, rx, index_of(read, "float64")).as.float64 == 1.0 / 3.0 &&
             field_value(read, rx, index_of(read, "float32")).as.float32 == 0.1f);
  EXPECT("text: a text with quotes, backslashes and control characters is escaped and reads back",
         text.find("a \\\"quoted\\\" back\\\\slash\\nline\\ttab") != std::string::npos &&
             field_value(read, rx, index_of(read, "string")).as.string == id("a \"quoted\" back\\slash\nline\ttab"));
  EXPECT("text: writing the read block gives the same text", vn_of(read) == text);
  destroy(read);

  // The sparse forms (only modified fields) read onto fresh rows give the same content.
  BlockStruct sparse = create(t);
  BlockInstance sx = add(sparse);
  std::string sparse_text = instance_vn(b, x, false);
  EXPECT("text: a sparse instance reads onto a fresh row with the same content",
         parse_fields_vn_text(sparse, sx, sparse_text.data(), sparse_text.size()) &&
             hash_64_instance(sparse, sx) == hash_64_instance(b, x));
  destroy(sparse);
  destroy(b);
  vorn::frame::flush_tick_queue();
}

// Binary form: the block scenarios of the byte form.
void binary_form() {
  Scope scope;
  ID32 test = type_id("test.block");
  BlockStruct block = create(test);
  BlockInstance inst = add(block);
  set_num(block, inst, 0, 123.5);
  std::vector<u8> bytes = bytes_of(block);
  BlockStruct parsed = parse_bytes(bytes);
  EXPECT("compile_to_bytes returns bytes; parse gives one row with the value, marked set",
         bytes.size() > 12 && memcmp(bytes.data(), "VORNBLCK", 8) == 0 && valid_block(parsed) && instance_count(parsed) == 1 &&
             num(parsed, first(parsed), 0) == 123.5 && field_get_modified_kind(parsed, first(parsed), 0) == MK::set &&
             current_write_kind() == MK::live);
  destroy(parsed);

  // An older blob: no version word and no variant section.
  std::vector<u8> legacy(bytes.begin(), bytes.end() - 4);
  memcpy(legacy.data(), kBlockMagicLegacy, 8);
  legacy.erase(legacy.begin() + 8, legacy.begin() + 12);
  BlockStruct old = parse_bytes(legacy);
  EXPECT("a VORNBLOC blob reads without a version word or variants", valid_block(old) && num(old, first(old), 0) == 123.5);
  destroy(old);

  // Hidden rows are not written.
  BlockStruct hidden = create(test);
  for (int i = 0; i < 4; ++i) add(hidden);
  clear(hidden);
  set_num(hidden, add(hidden, 7), 0, 7);
  set_num(hidden, add(hidden, 8), 0, 8);
  BlockStruct dup = duplicate(hidden);
  BlockStruct rows = parse_bytes(bytes_of(dup));
  EXPECT("a duplicate of a block with hidden rows writes only its live rows",
         instance_capacity(dup) == 2 && instance_count(rows) == 2 && instance_capacity(rows) == 2 &&
             num(rows, get_instance_at(rows, 0), 0) == 7.0 && num(rows, get_instance_at(rows, 1), 0) == 8.0 && get_instance(rows, 7) != 0);
  destroy(rows);
  destroy(dup);
  destroy(hidden);

  // parse_onto: same type, another type, and field matching by name.
  BlockStruct dst = create(test);
  BlockInstance dst_inst = add(dst);
  set_num(block, inst, 0, 77);
  bytes = bytes_of(block);
  auto to = [](BlockInstance x) { return [x](BlockStruct, u32) { return x; }; };
  EXPECT("parse_onto fills the mapped row", parse_onto(dst, bytes.data(), bytes.size(), to(dst_inst)) && num(dst, dst_inst, 0) == 77.0);
  destroy(dst);
  ID32 wide_t = type_id("test_schema_wide.block"), narrow_t = type_id("test_schema_narrow.block");
  if (has_block(wide_t) && has_block(narrow_t)) {
    BlockStruct wide = create(wide_t);
    BlockInstance wi = add(wide);
    set_num(wide, wi, index_of(wide, "a"), 1);
    set_num(wide, wi, index_of(wide, "gone"), 2);
    set_num(wide, wi, index_of(wide, "c"), 3);
    std::vector<u8> wb = bytes_of(wide);
    BlockStruct narrow = create(narrow_t);
    BlockInstance ni = add(narrow);
    parse_onto(narrow, wb.data(), wb.size(), to(ni));
    EXPECT("parse_onto: bytes of another block type are refused, leaving the target alone", num_of(narrow, ni, "a") == 0.0);
    BlockTypeKey nk = get_type(narrow);
    set_u32(wb, 12, nk.source);
    set_u32(wb, 16, nk.type);
    const i32 problems = count_problem_lines("", [&] { parse_onto(narrow, wb.data(), wb.size(), to(ni)); });
    EXPECT("schema evolution: fields around one the target lacks still read", num_of(narrow, ni, "a") == 1.0 && num_of(narrow, ni, "c") == 3.0);
    EXPECT("and the one it lacks is passed over without a problem logged", problems == 0);
    set_num(narrow, ni, index_of(narrow, "a"), 5);
    set_num(narrow, ni, index_of(narrow, "c"), 6);
    std::vector<u8> nb = bytes_of(narrow);
    BlockTypeKey wk = get_type(wide);
    set_u32(nb, 12, wk.source);
    set_u32(nb, 16, wk.type);
    BlockStruct wide2 = create(wide_t);
    BlockInstance w2 = add(wide2);
    parse_onto(wide2, nb.data(), nb.size(), to(w2));
    EXPECT("schema evolution: a field the bytes never had keeps its default",
           num_of(wide2, w2, "a") == 5.0 && num_of(wide2, w2, "c") == 6.0 && num_of(wide2, w2, "gone") == 0.0);
    for (BlockStruct blk : {wide, narrow, wide2}) destroy(blk);
  }

  // A field that turned from array to single is skipped on reading.
  define_text("vorn: blocks/test/forms_turned.block", R"(block = { fields = [ { name = "v" type = "[number]" } { name = "w" type = "number" } ] })");
  BlockStruct turned = create(id("vorn: blocks/test/forms_turned.block"));
  BlockInstance ti = add(turned);
  field_array_add(turned, ti, 0);
  set_num(turned, ti, 0, 4);
  set_num(turned, ti, 1, 5);
  std::vector<u8> tb = bytes_of(turned);
  define_text("vorn: blocks/test/forms_turned.block", R"(block = { fields = [ { name = "v" type = "number" default = 1 } { name = "w" type = "number" } ] })");
  BlockStruct now = parse_bytes(tb);
  EXPECT("a field whose kind changed keeps its default; the others read",
         valid_block(now) && num(now, first(now), 0) == 1.0 && num(now, first(now), 1) == 5.0);
  destroy(now);
  destroy(turned);

  // An object field whose child type changed since the bytes were written: parse_onto passes
  // the stored child over with its warning, and the field after it still reads.
  {
    const char* kind = "vorn: blocks/test/forms_child_turned.block";
    define_text(kind, R"(block = { types = [ { name = "Old" fields = [ { name = "k" type = "number" } ] }
                                            { name = "New" fields = [ { name = "k" type = "number" default = 1 } ] } ]
                                   fields = [ { name = "inner" type = ".Old" } { name = "after" type = "number" } ] })");
    BlockStruct src = create(id(kind));
    BlockInstance si = add(src, 6);
    BlockStruct child = field_value(src, si, 0).as.object;
    set_num(child, first(child), 0, 2);
    set_num(src, si, 1, 7);
    std::vector<u8> cb = bytes_of(src);
    define_text(kind, R"(block = { types = [ { name = "Old" fields = [ { name = "k" type = "number" } ] }
                                            { name = "New" fields = [ { name = "k" type = "number" default = 1 } ] } ]
                                   fields = [ { name = "inner" type = ".New" } { name = "after" type = "number" } ] })");
    BlockStruct got = create(id(kind));
    BlockInstance gi = add(got, 6);
    LogCapture log(spdlog::level::warn);
    const bool ok = parse_onto(got, cb.data(), cb.size(), [](BlockStruct b, u32 handle) { return get_instance(b, handle); });
    BlockStruct held = field_value(got, gi, 0).as.object;
    EXPECT("parse_onto passes over a child of a type the field no longer holds, warns, and reads the field after it",
           ok && num(got, gi, 1) == 7.0 && valid_block(held) && num(held, first(held), 0) == 1.0 &&
               log.has("can't be read onto a block of"));
    destroy(got);
    destroy(src);
  }

  // An array row cleared and refilled with two elements.
  ID32 arr = type_id("test_array.block");
  BlockStruct ab = create(arr);
  BlockInstance ai = add(ab);
  field_array_clear(ab, ai, 0);
  field_array_set_cleared(ab, ai, 0, true);
  field_array_add(ab, ai, 0);
  field_array_add(ab, ai, 0);
  set_num(ab, ai, 0, 1, 0);
  set_num(ab, ai, 0, 2, 1);
  field_array_set_element_order(ab, ai, 0, 1, 9);
  BlockStruct ap = parse_bytes(bytes_of(ab));
  BlockInstance api = first(ap);
  EXPECT("a cleared array with two added elements reads back as just those two, ids and orders kept",
         field_array_count(ap, api, 0) == 2 && num(ap, api, 0, 0) == 1.0 && num(ap, api, 0, 1) == 2.0 && field_array_get_cleared(ap, api, 0) &&
             field_array_get_element_order(ap, api, 0, 1) == 9 &&
             element_id_equal(field_array_get_element_id(ap, api, 0, 1), field_array_get_element_id(ab, ai, 0, 1)));
  destroy(ap);
  destroy(ab);

  // Elements whose ids were set empty are each read back as an element of their own.
  BlockStruct eb = create(arr);
  BlockInstance ei = add(eb);
  field_array_clear(eb, ei, 0);
  for (i32 e = 0; e < 2; ++e) {
    field_array_add(eb, ei, 0);
    set_num(eb, ei, 0, 7 + e, e);
    field_array_set_element_id(eb, ei, 0, e, BlockElementId{});
  }
  BlockStruct ep = parse_bytes(bytes_of(eb));
  BlockInstance epi = first(ep);
  EXPECT("elements with empty ids read back as two elements, values in place",
         field_array_count(ep, epi, 0) == 2 && num(ep, epi, 0, 0) == 7.0 && num(ep, epi, 0, 1) == 8.0);
  destroy(ep);
  destroy(eb);

  // Ids with zero bytes but not all zero, as a script or the C++ API may set them: read onto a
  // block whose element holds the same id, that element takes the value, no second one is made.
  struct ZeroByteId {
    const char* name;
    BlockElementId id;
  };
  const ZeroByteId zero_byte_ids[] = {
      {"a zero second byte", {{'a', 0, 0, 0, 0, 0, 0}}},
      {"a zero first byte", {{0, 'b', 'c', 'd', 'e', 'f', 0}}},
      {"only the last byte set", {{0, 0, 0, 0, 0, 'z', 0}}},
  };
  for (const ZeroByteId& c : zero_byte_ids) {
    BlockStruct src = create(arr);
    BlockInstance si = add(src);
    field_array_add(src, si, 0);
    const i32 e = field_array_count(src, si, 0) - 1;
    field_array_set_element_id(src, si, 0, e, c.id);
    BlockStruct held = parse_bytes(bytes_of(src));
    BlockInstance hi = first(held);
    const i32 n = field_array_count(held, hi, 0);
    set_num(src, si, 0, 5, e);
    std::vector<u8> edited = bytes_of(src);
    parse_onto(held, edited.data(), edited.size(), to(hi));
    EXPECT((std::string("parse_onto matches an element whose id has ") + c.name + ", keeping one element of it").c_str(),
           !field_array_get_cleared(held, hi, 0) && field_array_count(held, hi, 0) == n && n == e + 1 &&
               field_array_index_of_by_id(held, hi, 0, c.id) == e && num(held, hi, 0, e) == 5.0);
    destroy(held);
    destroy(src);
  }

  // Variants: saved and parsed, and replaced by parse_onto row by row.
  ID32 odd = variant_tag("odd"), even = variant_tag("even");
  BlockStruct vb = create(test);
  BlockInstance v1 = add(vb, 1), v2 = add(vb, 2);
  variant_set(vb, v2, 0, -1, odd, number(9));
  BlockStruct vp = parse_bytes(bytes_of(vb));
  EXPECT("a variant on the second row survives compiling and parsing",
         valid_block(vp) && variant_has(vp, get_instance(vp, 2), 0, -1, odd) &&
             variant_value(vp, get_instance(vp, 2), 0, -1, odd).as.float64 == 9.0 && !variant_has(vp, get_instance(vp, 1), 0, -1, odd));
  BlockStruct onto = create(test);
  BlockInstance o1 = add(onto, 1), o2 = add(onto, 2);
  variant_set(onto, o1, 0, -1, even, number(1));
  variant_set(onto, o2, 0, -1, odd, number(2));
  variant_set(onto, o2, 0, -1, even, number(3));
  std::vector<u8> vbytes = bytes_of(vb);
  parse_onto(onto, vbytes.data(), vbytes.size(), [](BlockStruct b, u32 handle) { return get_instance(b, handle); });
  EXPECT("parse_onto: a row receiving stored variants ends with exactly those; another row keeps its own",
         variant_value(onto, o2, 0, -1, odd).as.float64 == 9.0 && !variant_has(onto, o2, 0, -1, even) && variant_has(onto, o1, 0, -1, even));
  (void)v1;
  for (BlockStruct blk : {vb, vp, onto}) destroy(blk);

  // parse_onto of an object field: the existing child takes the nested values.
  ID32 nested = type_id("test_nested.block");
  if (has_block(nested)) {
    BlockStruct ns = create(nested);
    BlockInstance nsi = add(ns);
    BlockStruct child = field_value(ns, nsi, 1).as.object;
    set_num(child, first(child), 0, 6);
    std::vector<u8> nbytes = bytes_of(ns);
    BlockStruct nd = create(nested);
    BlockInstance ndi = add(nd);
    BlockStruct nd_child = field_value(nd, ndi, 1).as.object;
    field_value(nd_child, first(nd_child), 1);  // its own child made too: parse_onto writes into it
    i32 before = live_blocks();
    parse_onto(nd, nbytes.data(), nbytes.size(), [ndi](BlockStruct, u32) { return ndi; });
    EXPECT("parse_onto: an object field's child takes the nested values in place",
           field_value(nd, ndi, 1).as.object == nd_child && num(nd_child, first(nd_child), 0) == 6.0 && live_blocks() == before);
    destroy(nd);
    destroy(ns);
  }

  // parse_onto of an object array: an element the target holds takes its values in place, one it
  // lacks is added with the same id, and one the bytes removed goes.
  {
    BlockStruct src = create(type_id("test_obj_array.block"));
    BlockInstance si = add(src);
    for (i32 k = 0; k < 3; ++k) field_array_add(src, si, 0);
    const BlockElementId gone = field_array_get_element_id(src, si, 0, 1);
    field_array_remove(src, si, 0, 1);
    field_array_add_removed_id(src, si, 0, gone);
    for (i32 k = 0; k < 2; ++k) {
      BlockStruct element = field_value_at(src, si, 0, k).as.object;
      set_num(element, first(element), 0, 11.0 + k);
    }
    const BlockElementId kept = field_array_get_element_id(src, si, 0, 0), added = field_array_get_element_id(src, si, 0, 1);
    std::vector<u8> ob = bytes_of(src);
    BlockStruct dst_oa = create(type_id("test_obj_array.block"));
    BlockInstance di = add(dst_oa);
    for (i32 k = 0; k < 2; ++k) field_array_add(dst_oa, di, 0);  // the first and the removed one
    BlockStruct held = field_value_at(dst_oa, di, 0, 0).as.object;
    const bool same_ids = element_id_equal(field_array_get_element_id(dst_oa, di, 0, 0), kept) &&
                          element_id_equal(field_array_get_element_id(dst_oa, di, 0, 1), gone);
    const bool ok = parse_onto(dst_oa, ob.data(), ob.size(), [di](BlockStruct, u32) { return di; });
    auto amount = [&](i32 e) {
      BlockStruct c = field_value_at(dst_oa, di, 0, e).as.object;
      return valid_block(c) ? num(c, first(c), 0) : -1.0;
    };
    EXPECT("parse_onto of an object array: the held element reads its values in place, the removed one goes, a new one is added",
           same_ids && ok && field_array_count(dst_oa, di, 0) == 2 && field_value_at(dst_oa, di, 0, 0).as.object == held &&
               amount(0) == 11.0 && amount(1) == 12.0 && element_id_equal(field_array_get_element_id(dst_oa, di, 0, 1), added));
    destroy(dst_oa);
    destroy(src);
  }

  // parse_onto of a number array, twice: the first adds the elements with their values; the
  // second writes new values into the elements the row now holds and adds the one it lacks.
  {
    BlockStruct src = create(arr);
    BlockInstance si = add(src, 4);
    for (i32 e = 0; e < 2; ++e) {
      field_array_add(src, si, 0);
      set_num(src, si, 0, 3.5 - 6.0 * e, e);
    }
    BlockStruct got = create(arr);
    BlockInstance gi = add(got, 4);
    auto onto = [&] {
      std::vector<u8> sb = bytes_of(src);
      return parse_onto(got, sb.data(), sb.size(), [](BlockStruct b, u32 handle) { return get_instance(b, handle); });
    };
    auto matches = [&] {
      const i32 n = field_array_count(src, si, 0);
      bool same = n == field_array_count(got, gi, 0);
      for (i32 e = 0; same && e < n; ++e)
        same = num(got, gi, 0, e) == num(src, si, 0, e) &&
               element_id_equal(field_array_get_element_id(got, gi, 0, e), field_array_get_element_id(src, si, 0, e));
      return same;
    };
    const bool added = onto() && matches() && num(got, gi, 0, 1) == -2.5;
    set_num(src, si, 0, 40, 0);
    set_num(src, si, 0, -7, 1);
    field_array_add(src, si, 0);
    set_num(src, si, 0, 8, 2);
    const bool rewritten = onto() && matches() && num(got, gi, 0, 0) == 40.0 && num(got, gi, 0, 2) == 8.0;
    EXPECT("parse_onto of a number array: new elements arrive with their values, held ones take the stored values",
           added && rewritten);
    destroy(got);
    destroy(src);
  }

  // Two variants on one row (two tags, two fields): parse_onto keeps every one, not only the last.
  {
    ID32 pair_t = id("vorn: blocks/test/forms_variant_pair.block");
    define_text("vorn: blocks/test/forms_variant_pair.block",
                R"(block = { fields = [ { name = "v" type = "number" } { name = "w" type = "number" } ] })");
    BlockStruct src = create(pair_t);
    BlockInstance si = add(src, 3);
    variant_set(src, si, 0, -1, odd, number(4));
    variant_set(src, si, 0, -1, even, number(6));
    variant_set(src, si, 1, -1, odd, number(8));
    std::vector<u8> sb = bytes_of(src);
    BlockStruct got = create(pair_t);
    BlockInstance gi = add(got, 3);
    variant_set(got, gi, 1, -1, even, number(1));
    parse_onto(got, sb.data(), sb.size(), [](BlockStruct b, u32 handle) { return get_instance(b, handle); });
    EXPECT("parse_onto: every stored variant of a row arrives, and the row's own that the bytes lack goes",
           variant_has(got, gi, 0, -1, odd) && variant_value(got, gi, 0, -1, odd).as.float64 == 4.0 &&
               variant_has(got, gi, 0, -1, even) && variant_value(got, gi, 0, -1, even).as.float64 == 6.0 &&
               variant_has(got, gi, 1, -1, odd) && variant_value(got, gi, 1, -1, odd).as.float64 == 8.0 &&
               !variant_has(got, gi, 1, -1, even));

    // A variant whose field changed type since the bytes were written is dropped on reading;
    // one of a field that kept its type still reads.
    define_text("vorn: blocks/test/forms_variant_pair.block",
                R"(block = { fields = [ { name = "v" type = "boolean" } { name = "w" type = "number" } ] })");
    BlockStruct now = parse_bytes(sb);
    BlockInstance nx = valid_block(now) ? first(now) : 0;
    EXPECT("a variant of a field whose type changed is dropped on reading; one of a field that kept its type reads",
           nx && !variant_has(now, nx, 0, -1, odd) && !variant_has(now, nx, 0, -1, even) && variant_has(now, nx, 1, -1, odd) &&
               variant_value(now, nx, 1, -1, odd).as.float64 == 8.0);
    destroy(now);
    destroy(got);
    destroy(src);
  }

  // A child read from the bytes into a single object field names its row and field as its
  // parent, and no element.
  if (has_block(nested)) {
    BlockStruct ns = create(nested);
    BlockInstance nsi = add(ns, 5);
    BlockStruct child = field_value(ns, nsi, 1).as.object;
    set_num(child, first(child), 0, 6);
    BlockStruct np = parse_bytes(bytes_of(ns));
    BlockInstance npi = valid_block(np) ? first(np) : 0;
    BlockStruct pc = npi ? field_value(np, npi, 1).as.object : BlockStruct(0);
    const BlockParentLoc loc = get_parent(pc);
    EXPECT("a child read from bytes has its block, row and field as parent and element -1",
           valid_block(pc) && num(pc, first(pc), 0) == 6.0 && loc.block == np && loc.instance == npi && loc.field_index == 1 &&
               loc.array_index == -1);
    destroy(np);
    destroy(ns);
  }
  destroy(block);
  vorn::frame::flush_tick_queue();
}

// Refusal of truncated and corrupt bytes: an error line, no block, nothing changed.
void binary_safety() {
  Scope scope;
  ID32 t = type_id("forms_safety.block");
  define(t, kAllTypes, strlen(kAllTypes));
  BlockStruct b = make_all(t);
  std::vector<u8> bytes = bytes_of(b);
  i32 before = live_blocks();
  bool all_refused = true;
  {
    LogCapture log(spdlog::level::trace);
    for (size_t n = 0; n < bytes.size(); ++n) {
      std::vector<u8> cut(bytes.begin(), bytes.begin() + (long)n);  // its own buffer: ASan sees any read past it
      if (parse(cut.data(), cut.size()) != 0) all_refused = false;
    }
    EXPECT("every truncation of a blob is refused with an error line and leaves no block behind",
           all_refused && live_blocks() == before && log.has("the data ends early"));
  }
  EXPECT("the whole blob still reads", [&] {
    BlockStruct p = parse_bytes(bytes);
    bool ok = valid_block(p);
    destroy(p);
    return ok;
  }());

  BlockTypeKey key{type_id("test.block"), 0};
  struct Case {
    const char* name;
    std::vector<u8> bytes;
    const char* line;
  };
  std::vector<Case> cases;
  {
    std::vector<u8> c;
    put_header(c, key, 0);
    set_u32(c, 20, 0xffffffffu);  // the row count
    cases.push_back({"a row count beyond the data", c, "a count larger than the data left"});
  }
  {
    std::vector<u8> c;
    put_header(c, key);
    put_u32(c, 1);
    put_u32(c, id("value"));
    put_u32(c, (u32)FT::string);
    put_u32(c, 0);
    put_u32(c, 1);  // modified
    put_u32(c, 0x7ffffff0u);
    put_u32(c, 0);  // a text of 2 GB
    cases.push_back({"a text longer than the data", c, "a text longer than the data left"});
  }
  // One removed element id, too short: three characters, and five (one short of the six).
  for (const auto& [text, name] : {std::pair{"abc", "an element id shorter than 6 characters"},
                                   std::pair{"abcde", "an element id of five characters"}}) {
    std::vector<u8> c;
    put_header(c, key);
    put_u32(c, 1);
    put_u32(c, id("values"));
    put_u32(c, (u32)FT::number);
    put_u32(c, 1);
    put_u32(c, 1);  // modified
    put_u32(c, 1);
    put_u32(c, 0);
    put_u32(c, 1);
    put_text(c, text);
    put_u32(c, 0);
    put_u32(c, 0);
    cases.push_back({name, c, "an element id shorter than 6 characters"});
  }
  {
    std::vector<u8> c;
    put_header(c, key);
    put_u32(c, 1);
    put_u32(c, id("value"));
    put_u32(c, 0x12345678u);  // no such field type
    put_u32(c, 0);
    cases.push_back({"an unknown field type", c, "an unknown field type"});
  }
  {
    // A field count sized for billions of fields: refused before any list is made for it.
    std::vector<u8> c;
    put_header(c, key);
    put_u32(c, 0xfffffff0u);
    put_u32(c, id("value"));
    put_u32(c, (u32)FT::number);
    put_u32(c, 0);
    cases.push_back({"a field count beyond the data", c, "a count larger than the data left"});
  }
  {
    // 64 rows and two fields whose records cannot fit in the 20 bytes after them.
    std::vector<u8> c;
    put_header(c, key, 64);
    put_u32(c, 2);
    put_u32(c, id("a"));
    put_u32(c, (u32)FT::number);
    put_u32(c, 0);
    put_u32(c, id("b"));
    put_u32(c, (u32)FT::number);
    put_u32(c, 0);
    for (int i = 0; i < 5; ++i) put_u32(c, 0);
    cases.push_back({"more rows of records than the data holds", c, "more field records than the data can hold"});
  }
  {
    std::vector<u8> c(bytes.begin(), bytes.end());
    memcpy(c.data(), "NOTBLOCK", 8);
    cases.push_back({"bytes without the magic", c, "not block data"});
  }
  for (const char* magic : {"VORNBLCX", "VORNBLOX"}) {
    std::vector<u8> c(bytes.begin(), bytes.end());
    memcpy(c.data(), magic, 8);
    cases.push_back({"bytes whose magic differs in its last byte", c, "not block data"});
  }
  {
    // Object fields nested deeper than the limit.
    std::vector<u8> c;
    for (int i = 0; i < kMaxBlockNesting + 2; ++i) {
      put_header(c, key);
      put_u32(c, 1);
      put_u32(c, id("inner"));
      put_u32(c, (u32)FT::object);
      put_u32(c, 0);
      put_u32(c, 1);  // presence: the nested blob follows
    }
    cases.push_back({"blocks nested deeper than the limit", c, "blocks nested too deep"});
  }
  {
    std::vector<u8> c;
    put_header(c, key);
    put_u32(c, 0);
    put_u32(c, 0x10000000u);  // variants
    cases.push_back({"a variant count beyond the data", c, "a count larger than the data left"});
  }
  for (const Case& c : cases) {
    BlockStruct p = 0;
    const i32 said = count_problem_lines(c.line, [&] { p = parse(c.bytes.data(), c.bytes.size()); });
    // The check before reading refuses the bytes: the reason is given once, by the check.
    EXPECT((std::string("corrupt bytes are refused, with their reason once: ") + c.name).c_str(),
           p == 0 && live_blocks() == before && said == 1);
  }

  // A refused parse_onto changes nothing.
  BlockStruct target = create(t);
  BlockInstance tx = add(target, 100);
  set_num(target, tx, index_of(target, "number"), 5);
  std::vector<u8> cut(bytes.begin(), bytes.end() - 3);
  u64 h = hash_64_block(target);
  {
    LogCapture log(spdlog::level::trace);
    bool ok = parse_onto(target, cut.data(), cut.size(), [](BlockStruct blk, u32 handle) { return get_instance(blk, handle); });
    EXPECT("parse_onto with truncated bytes fails and leaves the target as it was", !ok && hash_64_block(target) == h);
  }

  // An older blob (no version word, no variants) whose last field is an array: every cut is
  // refused by parse_onto and leaves the target as it was, the fields before the cut included.
  {
    ID32 old_t = id("vorn: blocks/test/forms_legacy_cut.block");
    define_text("vorn: blocks/test/forms_legacy_cut.block",
                R"(block = { fields = [ { name = "n" type = "number" } { name = "list" type = "[number]" } ] })");
    BlockStruct src = create(old_t);
    BlockInstance si = add(src, 9);
    set_num(src, si, 0, 5);
    field_array_add(src, si, 1);
    set_num(src, si, 1, 3, 0);
    std::vector<u8> legacy = bytes_of(src);
    legacy.resize(legacy.size() - 4);  // the variant count
    memcpy(legacy.data(), kBlockMagicLegacy, 8);
    legacy.erase(legacy.begin() + 8, legacy.begin() + 12);
    BlockStruct into = create(old_t);
    BlockInstance ix = add(into, 9);
    const u64 before_hash = hash_64_block(into);
    bool refused = true;
    {
      LogCapture log(spdlog::level::trace);
      for (size_t n = 0; n < legacy.size() && refused; ++n) {
        std::vector<u8> piece(legacy.begin(), legacy.begin() + (long)n);
        const bool ok = parse_onto(into, piece.data(), piece.size(), [](BlockStruct blk, u32 handle) { return get_instance(blk, handle); });
        refused = !ok && hash_64_block(into) == before_hash;
      }
    }
    const bool whole = parse_onto(into, legacy.data(), legacy.size(), [](BlockStruct blk, u32 handle) { return get_instance(blk, handle); });
    EXPECT("every cut of an older blob is refused by parse_onto with the target unchanged; the whole one reads",
           refused && whole && num(into, ix, 0) == 5.0 && field_array_count(into, ix, 1) >= 1);
    destroy(into);
    destroy(src);
  }
  {
    LogCapture log(spdlog::level::trace);
    EXPECT("parse of no bytes is refused and says so", parse(nullptr, 0) == 0 && log.has("vorn / blocks / parse / no bytes given\n"));
  }
  destroy(target);
  destroy(b);
  vorn::frame::flush_tick_queue();
}

// Text form: the writer's shape and the readers' rules.
void text_form() {
  Scope scope;
  ID32 test = type_id("test.block");
  BlockStruct block = create(test);
  BlockInstance inst = add(block);
  set_num(block, inst, 0, 42);
  std::string text = vn_of(block);
  const std::string want_text = "block = {\n  instances = [\n    {\n      value = 42\n    } //instance 0\n  ] //instances\n"
                                "  type = \"vorn: blocks/test/test.block\"\n}\n";
  EXPECT("compile_to_vn names the field, the type and the instance, whole: " + vorn::test::text_difference(want_text, text),
         text == want_text);
  BlockStruct back = from_vn(text);
  EXPECT("the text reads back into a block with one instance", valid_block(back) && instance_count(back) == 1 && num(back, first(back), 0) == 42.0);
  destroy(back);
  BlockStruct empty = create(test);
  const std::string no_rows = vn_of(empty);
  const std::string want_no_rows = "block = {\n  instances = [  ] //instances\n  type = \"vorn: blocks/test/test.block\"\n}\n";
  EXPECT("a block without rows prints its instances on one line, whole: " + vorn::test::text_difference(want_no_rows, no_rows),
         no_rows == want_no_rows);
  BlockInstance untouched = add(empty);
  EXPECT("a sparse compile of an untouched instance prints only the braces", instance_vn(empty, untouched, false) == "{\n}");
  destroy(empty);

  {
    // Control characters in a string are escaped and read back; a number with no finite
    // value is written as null.
    BlockStruct p = create(type_id("test_primitives.block"));
    BlockInstance px = add(p);
    const char raw[] = "a\r\tb\b\fc\x01" "d\"e\\f\ng";
    BlockFieldValue sv;
    sv.type = BlockFieldType::string;
    sv.as.string = strings::add(raw);
    field_set_value(p, px, index_of(p, "string"), -1, sv);
    set_num(p, px, index_of(p, "number"), INFINITY);
    std::string text = instance_vn(p, px, false);
    const std::string want = "{\n  number = null\n  string = \"a\\r\\tb\\b\\fc\\u0001d\\\"e\\\\f\\ng\"\n}";
    EXPECT("each control character has its escape, whole: " + vorn::test::text_difference(want, text), text == want);
    EXPECT("an infinite number is null", text.find("\n  number = null\n") != std::string::npos);
    std::string whole = vn_of(p);
    BlockStruct back = from_vn(whole);
    BlockInstance bx = valid_block(back) ? first(back) : 0;
    const char* read = bx ? strings::get(field_value(back, bx, index_of(back, "string")).as.string) : nullptr;
    EXPECT("the escaped string reads back the same", read && std::string(read) == raw);
    if (back) destroy(back);
    destroy(p);
  }

  // Variants in text: a key with tags.
  ID32 odd = variant_tag("odd");
  const char vtext[] = R"(block = { type = "vorn: blocks/test/test.block" instances = [ { value = 1 value [odd] = 2 } ] })";
  BlockStruct vb = create(test);
  append_from_vn_text(vb, id("blocks.tests.variant_vn"), vtext, strlen(vtext));
  BlockInstance vi = first(vb);
  EXPECT("variant vn: the base and the tagged value land", instance_count(vb) == 1 && num(vb, vi, 0) == 1.0 &&
                                                             variant_value(vb, vi, 0, -1, odd).as.float64 == 2.0);
  const std::string tagged = instance_vn(vb, vi, false), want_tagged = "{\n  value = 1\n  value[odd] = 2\n}";
  EXPECT("variant vn: writing puts the tag back, whole: " + vorn::test::text_difference(want_tagged, tagged),
         tagged == want_tagged);
  destroy(vb);
  ID32 nested = type_id("test_nested.block");
  if (has_block(nested)) {
    const char ntext[] = R"(block = { type = "vorn: blocks/test/test_nested.block" instances = [ { inner [odd] = { nested_value = 7 } } ] })";
    BlockStruct nb = create(nested);
    append_from_vn_text(nb, id("blocks.tests.variant_nested_vn"), ntext, strlen(ntext));
    BlockStruct child = instance_count(nb) == 1 ? field_value(nb, first(nb), 1).as.object : BlockStruct(0);
    EXPECT("variant vn: an object tag reaches the leaf and leaves its base",
           valid_block(child) && instance_count(child) == 1 && variant_value(child, first(child), 0, -1, odd).as.float64 == 7.0 &&
               num(child, first(child), 0) == 0.0);
    destroy(nb);
  }

  // Sorted keys, variants after their field.
  define_text("vorn: blocks/test/vn_sorted.block", R"(block = {
  fields = [
    { name = "zeta" type = "number" default = 0 tags = [] }
    { name = "a_b" type = "number" default = 0 tags = [] }
    { name = "a" type = "number" default = 0 tags = [] }
  ]
})");
  BlockStruct sb = create(id("vorn: blocks/test/vn_sorted.block"));
  BlockInstance si = add(sb);
  variant_set(sb, si, index_of(sb, "a"), -1, variant_tag("x"), number(1));
  variant_set(sb, si, index_of(sb, "a"), -1, variant_tag("b, a"), number(1));
  std::string sorted = instance_vn(sb, si, true);
  const std::string want_sorted = "{\n  a = 0\n  a[a,b] = 1\n  a[x] = 1\n  a_b = 0\n  zeta = 0\n}";
  EXPECT("vn sorted: fields and variants are written in vn key order, variants as name[tag], whole: " +
             vorn::test::text_difference(want_sorted, sorted),
         sorted == want_sorted && in_order(sorted, {"\n  a = ", "\n  a[a,b] = ", "\n  a[x] = ", "\n  a_b = ", "\n  zeta = "}));
  destroy(sb);

  // Arrays: one written element of three; the closing bracket names the field.
  define_text("vorn: blocks/test/forms_list.block", R"(block = { fields = [ { name = "list" type = "[number]" default = [1 2 3] } { name = "obj" type = "[object]" } ] })");
  ID32 lt = id("vorn: blocks/test/forms_list.block");
  BlockStruct lb = create(lt);
  BlockInstance li = add(lb);
  set_num(lb, li, 0, 20, 1);
  std::string sparse = instance_vn(lb, li, false);
  const std::string want_sparse = std::string("{\n  list = [\n    { id=\"") + field_array_get_element_id(lb, li, 0, 1).id +
                                  "\" value=20 }\n  ] //list\n}";
  EXPECT("a sparse array prints only its written element, closed by a comment with its name, whole: " +
             vorn::test::text_difference(want_sparse, sparse),
         sparse == want_sparse);
  destroy(lb);

  // Element records: update in place, remove, remove = false, clear; plain lists replace.
  auto read_list = [&](const char* list) {
    BlockStruct b = create(lt);
    BlockInstance x = add(b);
    std::string fields = std::string("{ list = ") + list + " }";
    parse_fields_vn_text(b, x, fields.data(), fields.size());
    return b;
  };
  lb = create(lt);
  BlockInstance probe = add(lb);
  std::string id1 = field_array_get_element_id(lb, probe, 0, 1).id;
  destroy(lb);
  BlockStruct r1 = read_list(("[ { id = \"" + id1 + "\" value = 9 order = 4 } ]").c_str());
  BlockInstance r1x = first(r1);
  EXPECT("an element record with an existing id updates it in place",
         field_array_count(r1, r1x, 0) == 3 && num(r1, r1x, 0, 1) == 9.0 && field_array_get_element_order(r1, r1x, 0, 1) == 4);
  BlockStruct r2 = read_list(("[ { id = \"" + id1 + "\" remove = true } ]").c_str());
  BlockStruct r3 = read_list(("[ { id = \"" + id1 + "\" remove = false value = 8 } ]").c_str());
  EXPECT("remove = true removes the element and records its id; remove = false does not remove",
         field_array_count(r2, first(r2), 0) == 2 && num(r2, first(r2), 0, 1) == 3.0 &&
             get_internal_data(r2) && field_array_count(r3, first(r3), 0) == 3 && num(r3, first(r3), 0, 1) == 8.0);
  BlockStruct r4 = read_list("[ { id = null value = 0 } { id = \"zzzzzz\" value = 6 } ]");
  EXPECT("an id of null clears the array and sets its cleared flag", field_array_count(r4, first(r4), 0) == 1 &&
                                                                       field_array_get_cleared(r4, first(r4), 0) && num(r4, first(r4), 0, 0) == 6.0);
  BlockStruct r5 = read_list("[ 7 8 ]");
  BlockInstance r5x = first(r5);
  EXPECT("a plain list replaces the defaults, ids by position",
         field_array_count(r5, r5x, 0) == 2 && num(r5, r5x, 0, 0) == 7.0 && num(r5, r5x, 0, 1) == 8.0 &&
             element_id_equal(field_array_get_element_id(r5, r5x, 0, 1), element_id_for(1)));
  {
    LogCapture log(spdlog::level::trace);
    BlockStruct r6 = create(lt);
    const char short_id[] = R"({ list = [ { id = "abc" value = 1 } ] })";
    const bool read = parse_fields_vn_text(r6, add(r6), short_id, strlen(short_id));
    EXPECT("an element id shorter than 6 characters is skipped with an error line, the read reported failed",
           !read && field_array_count(r6, first(r6), 0) == 3 && log.has("shorter than 6 characters"));
    destroy(r6);
  }
  // An element id with zero bytes, as a script or the C++ API may set it, survives a text save
  // and load: the element keeps its id and its value, and the row no other element.
  {
    struct TextId {
      const char* name;
      BlockElementId id;
    };
    const TextId text_ids[] = {
        {"a zero first byte", {{0, 'b', 'c', 'd', 'e', 'f', 0}}},
        {"a zero middle byte", {{'a', 'b', 0, 'd', 'e', 'f', 0}}},
        {"a zero last byte", {{'a', 'b', 'c', 'd', 'e', 0, 0}}},
        {"no zero byte", {{'q', 'r', 's', 't', 'u', 'v', 0}}},
    };
    for (const TextId& c : text_ids) {
      BlockStruct src = create(lt);
      BlockInstance sx = add(src);
      field_array_set_element_id(src, sx, 0, 1, c.id);
      set_num(src, sx, 0, 40, 1);
      LogCapture log(spdlog::level::trace);
      BlockStruct back = from_vn(vn_of(src));
      BlockInstance bx = valid_block(back) ? first(back) : 0;
      const i32 at = bx ? field_array_index_of_by_id(back, bx, 0, c.id) : -1;
      EXPECT((std::string("an element id with ") + c.name + " reads back from the text with its value, no line").c_str(),
             at >= 0 && num(back, bx, 0, at) == 40.0 && field_array_count(back, bx, 0) == 3 &&
                 memcmp(field_array_get_element_id(back, bx, 0, at).id, c.id.id, 6) == 0 && !log.has("element id"));
      if (back) destroy(back);
      destroy(src);
    }
  }
  for (BlockStruct blk : {r1, r2, r3, r4, r5}) destroy(blk);
  // A link's text: its address's ids one a line, the list closed at the field's own indent.
  {
    define_text("vorn: blocks/test/forms_link.block", R"(block = { fields = [ { name = "link" type = "link" } ] })");
    BlockStruct kb = create(id("vorn: blocks/test/forms_link.block"));
    BlockInstance kx = add(kb);
    vn::Array<core::UUID> ids(vn::scratch_allocator());
    vn::array::push(ids, core::UUID{1, 2});
    vn::array::push(ids, core::UUID{3, 4});
    set_as(kb, kx, "link", FT::link, BlockLink{make_address(ids), {0, 0, 0}});
    std::string lines;
    for (const core::UUID& u : ids) {
      char t[37];
      core::uuid_to_string(u, t);
      lines += std::string("    \"") + t + "\"\n";
    }
    const std::string got = instance_vn(kb, kx, false);
    EXPECT("a link's text: an id a line, the list closed at the field's indent", got == "{\n  link = [\n" + lines + "  ]\n}");
    destroy(kb);
  }
  // The whole text of a row holding a cleared array, a removed element's id and an object
  // element, and of its block: each nesting level two spaces deeper.
  {
    BlockStruct xb = create(lt);
    BlockInstance xx = add(xb);
    std::string removed = field_array_get_element_id(xb, xx, 0, 2).id;
    const std::string fields = "{ list = [ { id = null value = 0 } { id = \"zzzzzz\" value = 6 } ] obj = [ { type = "
                               "\"vorn: blocks/test/test.block\" value = 3 } ] }";
    parse_fields_vn_text(xb, xx, fields.data(), fields.size());
    const std::string lost = "{ list = [ { id = \"" + removed + "\" remove = true } ] }";
    BlockStruct lb2 = create(lt);
    BlockInstance lx = add(lb2);
    parse_fields_vn_text(lb2, lx, lost.data(), lost.size());
    const std::string oid = field_array_get_element_id(xb, xx, 1, 0).id;
    auto row_text = [&](const std::string& in) {
      return "{\n" + in + "  list = [\n" + in + "    { id=null value=null }\n" + in + "    { id=\"zzzzzz\" value=6 }\n" + in +
             "  ] //list\n" + in + "  obj = [\n" + in + "    { id=\"" + oid + "\" value={\n" + in + "        value = 3\n" + in +
             "      } //obj\n }\n" + in + "  ] //obj\n" + in + "}";
    };
    EXPECT("a row's text: a cleared array, an element record's own id, an object element nested deeper",
           instance_vn(xb, xx, false) == row_text(""));
    EXPECT("and its block's text, one level deeper",
           vn_of(xb) == "block = {\n  instances = [\n    " + row_text("    ") + " //instance 0\n  ] //instances\n"
                        "  type = \"vorn: blocks/test/forms_list.block\"\n}\n");
    EXPECT("a removed element's id is written as a removal", instance_vn(lb2, lx, false) == "{\n  list = [\n    { id=\"" + removed +
                                                                  "\" remove=true }\n  ] //list\n}");
    LogCapture log(spdlog::level::trace);
    const std::string bad_order = "{ list = [ { id = \"zzzzzz\" value = 6 order = \"x\" } ] }";
    parse_fields_vn_text(lb2, lx, bad_order.data(), bad_order.size());
    EXPECT("an order that is no number is skipped with an error line",
           log.has("expected number for order value") && field_array_count(lb2, lx, 0) == 3 && num(lb2, lx, 0, 2) == 6.0);
    destroy(xb);
    destroy(lb2);
  }

  // Objects that name their own type replace the row's child, which is released.
  BlockStruct ob = create(lt);
  BlockInstance oi = add(ob);
  i32 before = live_blocks();
  const char objs[] = R"({ obj = [ { type = "vorn: blocks/test/test.block" value = 3 } ] })";
  parse_fields_vn_text(ob, oi, objs, strlen(objs));
  BlockStruct made = field_value_at(ob, oi, 1, 0).as.object;
  EXPECT("an object element naming its type becomes a child linked to its row",
         valid_block(made) && num(made, first(made), 0) == 3.0 && get_parent(made).block == ob && live_blocks() == before + 1);
  const char objs2[] = R"({ obj = [ { type = "vorn: blocks/test/test.block" value = 4 } ] })";
  parse_fields_vn_text(ob, oi, objs2, strlen(objs2));
  EXPECT("a replaced child block is released", !valid_block(made) && live_blocks() == before + 1 &&
                                                  num(field_value_at(ob, oi, 1, 0).as.object, first(field_value_at(ob, oi, 1, 0).as.object), 0) == 4.0);
  destroy(ob);

  // A field tagged is_ref writes its children's own type, and the subtype only for a local
  // type; the row's text reads back into children of the same types.
  {
    define_text("vorn: blocks/test/forms_is_ref.block", R"(block = { fields = [
      { name = "held" type = "object" tags = [ { name = "is_ref" string = "" } ] }
      { name = "list" type = "[object]" tags = [ { name = "is_ref" string = "" } ] } ] })");
    ID32 rt = id("vorn: blocks/test/forms_is_ref.block");
    BlockStruct rb = create(rt);
    BlockInstance rx = add(rb);
    const char held[] = R"({ held = { type = "vorn: blocks/test/test.block" value = 3 }
      list = [ { type = "vorn: blocks/test/test_nested.block" type_local = "Inner" nested_value = 5 } ] })";
    parse_fields_vn_text(rb, rx, held, strlen(held));
    std::string text = instance_vn(rb, rx, false);
    const size_t list_at = text.find("list = [");
    EXPECT("an is_ref child of a plain type names its type and no subtype",
           list_at != std::string::npos && text.find("type = \"vorn: blocks/test/test.block\"") < list_at &&
               text.find("type_local") > list_at);
    EXPECT("an is_ref child of a local type names its source and its subtype",
           text.find("type = \"vorn: blocks/test/test_nested.block\"", list_at) != std::string::npos &&
               text.find("type_local = \"Inner\"", list_at) != std::string::npos);
    BlockStruct back = create(rt);
    BlockInstance bx = add(back);
    parse_fields_vn_text(back, bx, text.data(), text.size());
    BlockStruct h = field_value_at(back, bx, 0, 0).as.object;
    BlockStruct e = field_array_count(back, bx, 1) == 1 ? field_value_at(back, bx, 1, 0).as.object : BlockStruct(0);
    const BlockTypeKey plain{type_id("test.block"), 0}, inner{type_id("test_nested.block"), id("Inner")};
    EXPECT("the is_ref text reads back into children of the same types and values",
           valid_block(h) && get_type(h) == plain && num_of(h, first(h), "value") == 3.0 &&
               valid_block(e) && get_type(e) == inner &&
               num_of(e, first(e), "nested_value") == 5.0);
    destroy(back);
    destroy(rb);
  }

  // A declared child with a field "type" of its own reads the key as that field; a declared
  // child without one still takes "type" as the name of its block type.
  {
    const char kinded[] = "block = { types = [ { name = \"Kind\" fields = [ { name = \"type\" type = \"id32\" } "
                          "{ name = \"n\" type = \"number\" } ] } ] fields = [ { name = \"kind\" type = \".Kind\" } ] }";
    if (!has_block(id("forms.tests.kinded"))) define_text("forms.tests.kinded", kinded);
    BlockStruct kb = create(id("forms.tests.kinded"));
    BlockInstance kx = add(kb);
    LogCapture log(spdlog::level::trace);
    const char text[] = R"({ kind = { type = "button" n = 2 } })";
    const bool read = parse_fields_vn_text(kb, kx, text, strlen(text));
    BlockStruct child = field_value_at(kb, kx, index_of(kb, "kind"), 0).as.object;
    BlockInstance cx = valid_block(child) ? first(child) : 0;
    EXPECT("a declared child's own field `type` is set, not read as a block type",
           read && valid_block(child) && field_value(child, cx, index_of(child, "type")).as.id_32 == id("button") &&
               num_of(child, cx, "n") == 2.0 && !log.has("missing requested type"));
    destroy(kb);
  }
  // A slot (or an array's first element) holding a given child, read from a text: a child of
  // another type than declared, one with a field "type" of its own too, or a child of the
  // declared type without such a field. A text naming a type reads into a new child of that
  // type, a text naming none into a new child of the declared type; either way the held child
  // is destroyed.
  {
    const char other_text[] = "block = { fields = [ { name = \"type\" type = \"id32\" } { name = \"m\" type = \"number\" } ] }";
    if (!has_block(id("forms.tests.kinded_other"))) define_text("forms.tests.kinded_other", other_text);
    const char plain_text[] = "block = { types = [ { name = \"Plain\" fields = [ { name = \"n\" type = \"number\" } ] } ] "
                              "fields = [ { name = \"kind\" type = \".Plain\" } { name = \"kinds\" type = \"[.Plain]\" } ] }";
    if (!has_block(id("forms.tests.plain_kind"))) define_text("forms.tests.plain_kind", plain_text);
    const BlockTypeKey other{id("forms.tests.kinded_other"), 0}, kinded{id("forms.tests.kinded"), id("Kind")},
        plain{id("forms.tests.plain_kind"), id("Plain")};
    const struct {
      const char* what;
      const char* block;  // the row's type
      const char* field;
      bool array;
      BlockTypeKey held;
      const char* text;
      BlockTypeKey read;  // the type of the child read
      const char* read_field;
      f64 value;
    } rows[] = {
        {"a held child of another type: a text naming a type reads into a new child of the named type", "forms.tests.kinded",
         "kind", false, other, R"({ kind = { type = "forms.tests.kinded_other" m = 4 } })", other, "m", 4.0},
        {"a held child of another type: a text naming none reads into a new child of the declared type", "forms.tests.kinded",
         "kind", false, other, R"({ kind = { n = 5 } })", kinded, "n", 5.0},
        {"a held child of the declared type without a field `type`: a text naming a type reads into a new child of it",
         "forms.tests.plain_kind", "kind", false, plain, R"({ kind = { type = "forms.tests.kinded_other" m = 6 } })", other, "m", 6.0},
        {"an array element held of another type reads into a new element of the declared type", "forms.tests.plain_kind", "kinds",
         true, other, R"({ kinds = [ { n = 7 } ] })", plain, "n", 7.0},
    };
    for (const auto& r : rows) {
      BlockStruct kb = create(id(r.block));
      BlockInstance kx = add(kb);
      const i32 f = index_of(kb, r.field);
      if (r.array) field_array_add(kb, kx, f);
      const BlockStruct made = field_value_at(kb, kx, f, 0).as.object;
      BlockStruct held = type_create(r.held.key());
      add(held);
      BlockFieldValue v = zero_value(FT::object);
      v.as.object = held;
      field_set_value(kb, kx, f, r.array ? 0 : -1, v);
      if (made != held && valid_block(made)) destroy(made);
      const bool read = parse_fields_vn_text(kb, kx, r.text, strlen(r.text));
      const BlockStruct child = !r.array || field_array_count(kb, kx, f) == 1 ? field_value_at(kb, kx, f, 0).as.object : BlockStruct(0);
      EXPECT(std::string(r.what) + ", and destroys the held one",
             read && valid_block(child) && child != held && get_type(child) == r.read &&
                 num_of(child, first(child), r.read_field) == r.value && !valid_block(held));
      destroy(kb);
    }
  }

  // Texts without text: ids print null, assets the word null in quotes.
  ID32 prim = type_id("test_primitives.block");
  if (has_block(prim)) {
    BlockStruct pb = create(prim);
    BlockInstance pi = add(pb);
    BlockFieldValue v;
    v.type = FT::id32;
    v.as.id_32 = 0x12345;  // an id without text
    field_set_value(pb, pi, index_of(pb, "id32"), 0, v);
    BlockFieldValue a;
    a.type = FT::asset;
    a.as.asset.asset = 0x12345;
    field_set_value(pb, pi, index_of(pb, "asset"), 0, a);
    std::string pt = instance_vn(pb, pi, false);
    EXPECT("an id without text prints null, an asset without text the word null in quotes",
           pt.find("id32 = null\n") != std::string::npos && pt.find("asset = \"null\"\n") != std::string::npos);
    destroy(pb);
  }

  // Numbers out of a field's range saturate (a fuzzer find: -2 into an unsigned vector).
  if (has_block(prim)) {
    BlockStruct sat = from_vn("block = { type = \"vorn: blocks/test/test_primitives.block\" bvec2 = [-2 5] "
                              "u8vec3 = [300 -1 1e30] int8 = -1e300 uint16 = 70000 i64vec4 = [1e300 -1e300 0 3] }");
    BlockInstance sx = sat ? first(sat) : 0;
    BlockFieldValue u8 = sat ? field_value(sat, sx, index_of(sat, "u8vec3")) : BlockFieldValue();
    BlockFieldValue i64 = sat ? field_value(sat, sx, index_of(sat, "i64vec4")) : BlockFieldValue();
    EXPECT("numbers outside a field's range saturate instead of wrapping",
           valid_block(sat) && field_value(sat, sx, index_of(sat, "bvec2")).as.bvec2 == glm::uvec2(0, 5) &&
               u8.as.u8vec3 == glm::u8vec3(255, 0, 255) && field_value(sat, sx, index_of(sat, "int8")).as.int8 == -128 &&
               field_value(sat, sx, index_of(sat, "uint16")).as.uint16 == 65535 &&
               i64.as.i64vec4.x == INT64_MAX && i64.as.i64vec4.y == INT64_MIN);
    destroy(sat);
  }

  // Every instance of a text is added, each with its own values.
  {
    const char two[] = "block = { type = \"vorn: blocks/test/test.block\" instances = [ { value = 1 } { value = 2 } ] }";
    BlockStruct tb = from_vn(two);
    BlockStruct ab = create(test);
    append_from_vn_text(ab, test, two, strlen(two));
    append_from_vn_text(ab, test, "block = { value = 5 }", 21);
    EXPECT("two instances read back as two rows, appended ones after them",
           valid_block(tb) && instance_count(tb) == 2 && num(tb, get_instance_at(tb, 0), 0) == 1.0 && num(tb, get_instance_at(tb, 1), 0) == 2.0 &&
               instance_count(ab) == 3 && num(ab, get_instance_at(ab, 1), 0) == 2.0 && num(ab, get_instance_at(ab, 2), 0) == 5.0);
    destroy(tb);
    destroy(ab);
  }

  // Loads read set, pastes live.
  BlockStruct mb = create(test);
  const char load[] = "block = { value = 3 }";
  append_from_vn_text(mb, test, load, strlen(load));
  BlockInstance mi = first(mb);
  EXPECT("a load stores set", valid_instance(mb, mi) && field_get_modified_kind(mb, mi, 0) == MK::set);
  const char paste[] = "{ value = 4 }";
  parse_fields_vn_text(mb, mi, paste, strlen(paste));
  EXPECT("a paste is live", num(mb, mi, 0) == 4.0 && field_get_modified_kind(mb, mi, 0) == MK::live);
  destroy(mb);

  // Refusals.
  {
    LogCapture log(spdlog::level::trace);
    EXPECT("a type that is not registered gives no block",
           from_vn("block = { type = \"vorn: blocks/test/missing.block\" }") == 0 && log.has("missing requested type?") && log.has("<none>"));
    EXPECT("text without a block node gives no block", from_vn("other = { }") == 0 && log.has("invalid block, requires a block={} node!"));
    BlockStruct nl = create(test);
    const char bad[] = "block = { instances = 5 }";
    append_from_vn_text(nl, test, bad, strlen(bad));
    EXPECT("an instances key that is not a list adds nothing", instance_count(nl) == 0 && log.has("isn't a list"));
    destroy(nl);
  }
  {
    // A text with two parse errors: each reader refuses it and its own line names the first.
    const char broken[] = "block = {\n  value = [ }\n  type = \"vorn: blocks/test/test.block\" value = }\n}";
    BlockStruct pb = create(test);
    BlockInstance px = add(pb);
    set_num(pb, px, 0, 8);
    struct Reader {
      const char* name;
      std::function<bool()> refused;
      const char* line;
    } readers[] = {
        {"create_from_vn_text", [&] { return from_vn(broken) == 0; }, "vorn / blocks / parse / forms.tests line 2:13 Unexpected '}'"},
        {"append_from_vn_text",
         [&] {
           append_from_vn_text(pb, id("forms.tests"), broken, strlen(broken));
           return instance_count(pb) == 1;
         },
         "vorn / blocks / parse / forms.tests line 2:13 Unexpected '}'"},
        {"parse_fields_vn_text",
         [&] { return !parse_fields_vn_text(pb, px, broken, strlen(broken)) && num(pb, px, 0) == 8.0; },
         "vorn / blocks / parse / <unknown> line 2:13 Unexpected '}'"},
    };
    for (const Reader& r : readers) {
      LogCapture log(spdlog::level::trace);
      const bool refused = r.refused();
      EXPECT((std::string(r.name) + " refuses a text that does not parse and logs its first error's line").c_str(),
             refused && log.has(r.line));
    }
    destroy(pb);
  }
  destroy(block);
  vorn::frame::flush_tick_queue();
}

// Curve fields: an owned curve is saved inline and read back as a new owned curve; a curve
// asset is saved by name.
void curve_forms() {
  Scope scope;
  bool started = false;
  if (!curve::initialized()) {
    curve::init();
    started = true;
  }
  define_text("vorn: blocks/test/forms_curve.block", R"(block = { fields = [ { name = "c" type = "curve" } { name = "list" type = "[curve]" } ] })");
  BlockStruct b = create(id("vorn: blocks/test/forms_curve.block"));
  BlockInstance x = add(b);
  curve::Curve made = curve::create();
  curve::set_mode(made, curve::CurveMode::keys);
  curve::CurveKey k1, k2;
  k1.time = 0.0;
  k1.value = 1.0;
  k2.time = 2.0;
  k2.value = -3.5;
  curve::add_key(made, k1);
  curve::add_key(made, k2);
  BlockFieldValue owned;
  owned.type = FT::curve;
  owned.as.curve = BlockCurveValue{0, made.id, 1};
  field_set_value(b, x, 0, 0, owned);
  // Writing the value the field already holds keeps its curve alive.
  field_set_value(b, x, 0, 0, owned);
  EXPECT("an owned curve written again over itself stays alive", curve::valid(made) && curve::key_count(made) == 2);
  field_array_add(b, x, 1);
  BlockFieldValue named;
  named.type = FT::curve;
  named.as.curve = BlockCurveValue{id("vorn: curve/ease"), 0, 0};
  field_set_value(b, x, 1, 0, named);
  std::vector<u8> bytes = bytes_of(b);
  BlockStruct parsed = parse_bytes(bytes);
  BlockCurveValue pc = parsed ? field_value(parsed, first(parsed), 0).as.curve : BlockCurveValue{0, 0, 0};
  EXPECT("binary: an owned curve reads back as a new owned curve with its keys",
         valid_block(parsed) && pc.owned == 1 && pc.handle != made.id && curve::valid(curve::Curve{pc.handle}) &&
             curve::key_count(curve::Curve{pc.handle}) == 2 && hash_64_block(parsed) == hash_64_block(b));
  EXPECT("binary: a curve asset reads back by name, owning nothing",
         field_value_at(parsed, first(parsed), 1, 0).as.curve.asset == id("vorn: curve/ease") &&
             field_value_at(parsed, first(parsed), 1, 0).as.curve.owned == 0);
  destroy(parsed);
  EXPECT("binary: the parsed block's curves go with it", !curve::valid(curve::Curve{pc.handle}));
  {
    // A curve stored as kind 2 (the keys without a stop list: blobs of older builds) reads into
    // an owned curve with its keys, and a type without the field skips it whole.
    define_text("vorn: blocks/test/forms_curve_kind2.block", R"(block = { fields = [ { name = "c" type = "curve" } ] })");
    vn::Array<u8> keys(vn::scratch_allocator());
    curve::write_bytes(made, keys);
    std::vector<u8> old;
    put_header(old, BlockTypeKey{id("vorn: blocks/test/forms_curve_kind2.block"), 0});
    put_u32(old, 1);
    put_u32(old, id("c"));
    put_u32(old, (u32)FT::curve);
    put_u32(old, 0);
    put_u32(old, 1);  // modified
    put_u32(old, 2);  // kind 2
    old.insert(old.end(), keys.items, keys.items + keys.count - 4);  // without the stop count
    put_u32(old, 0);  // variants
    BlockStruct read2 = parse_bytes(old);
    const BlockCurveValue k2 = valid_block(read2) ? field_value(read2, first(read2), 0).as.curve : BlockCurveValue{0, 0, 0};
    EXPECT("binary: a curve of kind 2 reads back owned with its two keys",
           k2.owned == 1 && curve::key_count(curve::Curve{k2.handle}) == 2 &&
               curve::get_key(curve::Curve{k2.handle}, 1).value == -3.5);
    if (valid_block(read2)) destroy(read2);
    BlockStruct onto = create(id("vorn: blocks/test/test.block"));
    BlockInstance ox = add(onto, 1);
    set_num(onto, ox, 0, 6);
    EXPECT("binary: a type without the field skips the curve of kind 2 whole",
           parse_onto(onto, old.data(), old.size(), [](BlockStruct into, u32 handle) { return get_instance(into, handle); }) &&
               num(onto, ox, 0) == 6.0);
    destroy(onto);
  }
  std::string text = vn_of(b);
  BlockStruct read = from_vn(text);
  BlockCurveValue rc = read ? field_value(read, first(read), 0).as.curve : BlockCurveValue{0, 0, 0};
  EXPECT("text: an owned curve is written inline and reads back owned with the same content",
         text.find("mode = \"keys\"") != std::string::npos && valid_block(read) && rc.owned == 1 &&
             curve::key_count(curve::Curve{rc.handle}) == 2 && hash_64_block(read) == hash_64_block(b));
  destroy(read);
  destroy(b);
  if (started) curve::shutdown();
  vorn::frame::flush_tick_queue();
}

// Curve values held by a block: aliased and owned curves under copies and destruction, each
// curve kind through both forms, loose handles, and field snapshots.
namespace curve_values {

curve::CurveKey key(f64 time, f64 value, curve::CurveInterp interp, curve::CurveTangent in = curve::CurveTangent::free,
                    curve::CurveTangent out = curve::CurveTangent::free) {
  curve::CurveKey k;
  k.time = time;
  k.value = value;
  k.interp = interp;
  k.tangent_in = in;
  k.tangent_out = out;
  return k;
}

void set_curve(BlockStruct b, BlockInstance x, i32 f, curve::Curve c, u8 owned) {
  BlockFieldValue v;
  v.type = FT::curve;
  v.as.curve = BlockCurveValue{0, c.id, owned};
  field_set_value(b, x, f, 0, v);
}
curve::Curve curve_at(BlockStruct b, BlockInstance x, i32 f) { return curve::Curve{field_value(b, x, f).as.curve.handle}; }

curve::Curve gradient() {
  curve::Curve c = curve::create();
  curve::set_mode(c, curve::CurveMode::gradient);
  curve::set_pre_wrap(c, curve::CurveWrap::loop);
  curve::set_post_wrap(c, curve::CurveWrap::pingpong);
  curve::set_default_interp(c, curve::CurveInterp::discrete);
  struct Row {
    f64 time;
    glm::vec4 value;
    f32 mid;
    curve::CurveInterp interp;
  };
  const Row rows[] = {{0.0, {1, 0, 0, 1}, 0.25f, curve::CurveInterp::linear},
                      {0.4, {0, 1, 0, 0.5f}, 0.8f, curve::CurveInterp::discrete},
                      {1.0, {0, 0, 1, 1}, 0.5f, curve::CurveInterp::unknown}};
  for (const Row& r : rows) {
    curve::GradientStop s;
    s.time = r.time;
    s.value = r.value;
    s.mid = r.mid;
    s.interp = r.interp;
    curve::add_stop(c, s);
  }
  return c;
}
bool same_settings(curve::Curve a, curve::Curve b) {
  return curve::get_mode(b) == curve::CurveMode::gradient && curve::get_pre_wrap(a) == curve::get_pre_wrap(b) &&
         curve::get_post_wrap(a) == curve::get_post_wrap(b) && curve::get_default_interp(a) == curve::get_default_interp(b);
}
bool same_stops(curve::Curve a, curve::Curve b, f64 tolerance) {
  if (curve::stop_count(a) != curve::stop_count(b)) return false;
  for (i32 i = 0; i < curve::stop_count(a); ++i) {
    curve::GradientStop x = curve::get_stop(a, i), y = curve::get_stop(b, i);
    bool close = std::fabs(x.time - y.time) < tolerance && std::fabs(x.mid - y.mid) < tolerance && x.interp == y.interp;
    for (int k = 0; k < 4; ++k) close = close && std::fabs(x.value[k] - y.value[k]) < tolerance;
    if (!close) return false;
  }
  return true;
}
bool has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

void run() {
  Scope scope;
  bool started = false;
  if (!curve::initialized()) {
    curve::init();
    started = true;
  }
  ID32 type = id("vorn: blocks/test/test_curve.block");
  if (!has_block(type)) define_text("vorn: blocks/test/test_curve.block", R"(block = { fields = [ { name = "curve" type = "curve" } ] })");
  using curve::CurveInterp;
  using curve::CurveTangent;
  using curve::CurveWrap;

  BlockStruct block = create(type);
  i32 f = get_field_index(block, id("curve"));
  EXPECT("curve: the field is found and reports the curve type", f >= 0 && field_type(block, f) == FT::curve);
  destroy(block);

  // An aliased curve stays with its owner when the instance goes.
  {
    BlockStruct b = create(type);
    BlockInstance x = add(b);
    curve::Curve c = curve::create();
    curve::add_key(c, key(0, 0, CurveInterp::linear));
    curve::add_key(c, key(1, 10, CurveInterp::linear));
    set_curve(b, x, f, c, 0);
    BlockCurveValue r = field_value(b, x, f).as.curve;
    i32 before = curve::count();
    remove(b, x);
    vorn::frame::flush_tick_queue();
    EXPECT("curve: an aliased curve reads back by handle, unowned, and outlives its instance",
           r.handle == c.id && r.owned == 0 && curve::count() == before && curve::valid(c));
    curve::destroy(c);
    destroy(b);
  }

  // An owned curve: a duplicate owns its own copy; each block frees exactly its own curve.
  {
    BlockStruct b = create(type);
    BlockInstance x = add(b);
    curve::Curve c = curve::create();
    curve::add_key(c, key(0, 5, CurveInterp::linear));
    set_curve(b, x, f, c, 1);
    i32 before = curve::count();
    BlockStruct copy = duplicate(b);
    i32 after_clone = curve::count();
    curve::Curve cc = curve_at(copy, get_instance_at(copy, 0), f);
    curve::CurveKey k = curve::get_key(cc, 0);
    k.value = 99;
    curve::set_key(cc, 0, k);
    EXPECT("curve: a duplicate clones the owned curve and isolates its changes",
           after_clone == before + 1 && cc != c && curve::get_key(c, 0).value == 5.0);
    i32 pre = curve::count();
    destroy(copy);
    i32 post = curve::count();
    destroy(b);
    EXPECT("curve: destroying each block frees its own owned curve", post == pre - 1 && curve::count() == post - 1 && !curve::valid(c));
  }

  // An owned key curve through the binary form.
  {
    BlockStruct b = create(type);
    BlockInstance x = add(b);
    curve::Curve c = curve::create();
    curve::set_post_wrap(c, CurveWrap::loop);
    curve::add_key(c, key(0, 2, CurveInterp::curve, CurveTangent::free, CurveTangent::auto_clamped));
    curve::add_key(c, key(1, 8, CurveInterp::curve, CurveTangent::vector, CurveTangent::auto_clamped));
    set_curve(b, x, f, c, 1);
    BlockStruct back_block = parse_bytes(bytes_of(b));
    BlockCurveValue r = back_block ? field_value(back_block, first(back_block), f).as.curve : BlockCurveValue{0, 0, 0};
    curve::Curve back{r.handle};
    bool ok = curve::valid(back) && back != c && r.owned == 1 && curve::key_count(back) == 2 &&
              curve::get_post_wrap(back) == CurveWrap::loop && curve::get_key(back, 0).value == 2.0 &&
              curve::get_key(back, 1).value == 8.0 && curve::get_key(back, 0).tangent_out == CurveTangent::auto_clamped &&
              curve::get_key(back, 1).tangent_in == CurveTangent::vector;
    EXPECT("curve binary: an owned key curve comes back as a new owned curve with keys, wraps and tangents", ok);
    destroy(back_block);
    destroy(b);
  }

  // An easing curve through both forms: its shape and mode, nothing of keys or stops.
  {
    BlockStruct b = create(type);
    BlockInstance x = add(b);
    curve::Curve c = curve::create_easing(easing::EasingShape::elastic, easing::EasingDir::ease_in_out);
    set_curve(b, x, f, c, 1);
    BlockStruct back_block = parse_bytes(bytes_of(b));
    curve::Curve back = back_block ? curve_at(back_block, first(back_block), f) : curve::Curve{};
    EXPECT("curve binary: an easing curve keeps mode, shape and direction",
           curve::get_mode(back) == curve::CurveMode::easing && curve::get_easing(back).shape == easing::EasingShape::elastic &&
               curve::get_easing(back).dir == easing::EasingDir::ease_in_out);
    std::string text = instance_vn(b, x, true);
    EXPECT("curve vn: an easing curve writes its shape and mode and no keys, stops or default interp",
           has(text, "shape = \"elastic\"") && has(text, "mode = \"easing\"") && !has(text, "keys = [") &&
               !has(text, "stops = [") && !has(text, "default_interp = "));
    destroy(back_block);
    destroy(b);
  }

  // A loose handle (neither owned nor an asset) is not written.
  {
    BlockStruct b = create(type);
    BlockInstance x = add(b);
    curve::Curve c = curve::create();
    curve::add_key(c, key(0, 3, CurveInterp::unknown));
    set_curve(b, x, f, c, 0);
    BlockStruct back_block = parse_bytes(bytes_of(b));
    BlockCurveValue r = back_block ? field_value(back_block, first(back_block), f).as.curve : BlockCurveValue{1, 1, 1};
    EXPECT("curve binary: a loose handle reads back as no curve", back_block && r.owned == 0 && r.handle == 0 && r.asset == 0);
    destroy(back_block);
    destroy(b);
    curve::destroy(c);
  }

  // An owned key curve in the text form.
  {
    BlockStruct b = create(type);
    BlockInstance x = add(b);
    curve::Curve c = curve::create();
    curve::add_key(c, key(0, 4, CurveInterp::discrete));
    set_curve(b, x, f, c, 1);
    std::string text = instance_vn(b, x, true);
    EXPECT("curve vn: an owned key curve writes its keys with value, interp and tangents, nothing of stops or easing",
           has(text, "keys = [") && has(text, "value = 4") && has(text, "interp = \"discrete\"") &&
               has(text, "tangent_in = \"free\"") && !has(text, "stops = [") && !has(text, "shape = ") && !has(text, "dir = "));
    destroy(b);
  }

  // A gradient through the binary form (exact, own atlas row) and the text form (to 1e-5).
  {
    BlockStruct b = create(type);
    BlockInstance x = add(b);
    curve::Curve g = gradient();
    set_curve(b, x, f, g, 1);
    BlockStruct back_block = parse_bytes(bytes_of(b));
    BlockCurveValue r = back_block ? field_value(back_block, first(back_block), f).as.curve : BlockCurveValue{0, 0, 0};
    curve::Curve back{r.handle};
    EXPECT("gradient binary: comes back owned with its settings and every stop exactly",
           curve::valid(back) && r.owned == 1 && same_settings(g, back) && same_stops(g, back, 1e-9));
    EXPECT("gradient binary: the copy has its own atlas row",
           curve::get_gradient_row(back) >= 0 && curve::get_gradient_row(back) != curve::get_gradient_row(g));
    destroy(back_block);

    std::string text = instance_vn(b, x, true);
    EXPECT("gradient vn: writes stops and mode, no keys or easing, a set interp before its mid, no unknown interp",
           has(text, "stops = [") && has(text, "mode = \"gradient\"") && !has(text, "keys = [") && !has(text, "shape = ") &&
               !has(text, "dir = ") && has(text, "{ interp = \"discrete\" mid = ") && !has(text, "\"unknown\""));
    std::string whole = vn_of(b);
    BlockStruct read = create(type);
    append_from_vn_text(read, id("blocks.tests.gradient_vn"), whole.data(), whole.size());
    bool read_one = instance_count(read) == 1;
    EXPECT("gradient vn: the text parses back into one instance", read_one);
    if (read_one) {
      BlockCurveValue rv = field_value(read, first(read), f).as.curve;
      curve::Curve rb{rv.handle};
      EXPECT("gradient vn: reads back owned with its settings and stops to 1e-5",
             curve::valid(rb) && rv.owned == 1 && same_settings(g, rb) && same_stops(g, rb, 1e-5));
    }
    destroy(read);
    destroy(b);
  }

  // A field snapshot of an owned curve copies it; applying the snapshot restores the keys.
  {
    BlockStruct b = create(type);
    BlockInstance x = add(b);
    curve::Curve c = curve::create();
    curve::add_key(c, key(0, 1, CurveInterp::linear));
    set_curve(b, x, f, c, 1);
    i32 before = curve::count();
    BlockStruct snap = make_field_snapshot(b, x, f);
    i32 after = curve::count();
    curve::CurveKey k = curve::get_key(c, 0);
    k.value = 42;
    curve::set_key(c, 0, k);
    apply_snapshot(b, x, snap, 0, false);
    curve::CurveKey restored = curve::get_key(curve_at(b, x, f), 0);
    EXPECT("curve: a field snapshot clones the owned curve and applying it restores the key",
           after == before + 1 && restored.value == 1.0);
    destroy(snap);
    destroy(b);
  }
  vorn::frame::flush_tick_queue();
  if (started) curve::shutdown();
}


// The curve assets of the test data, loaded through the asset registry: a private registry
// with the curve loader, their rows in a block of the curve asset type. False when the data
// is missing.
bool load_test_curves(BlockStruct& rows) {
  std::string def = vorn::test::blocks_fixture::read_source("core/runtime/assets/fixtures/curve.block.vn");
  ID32 row_type = id("vorn: asset/test/curve.block");
  if (!has_block(row_type) && !define(row_type, def.data(), def.size())) return false;
  curve::register_asset_loader();
  rows = create(row_type);
  vn::Array<ID32> loaded(vn::default_allocator()), none(vn::default_allocator());
  set_write_kind(MK::set);
  for (const char* name : {"s-curve", "test-fields", "test-gradient"}) {
    std::string text =
        vorn::test::blocks_fixture::read_source((std::string("core/runtime/assets/fixtures/curve/") + name + ".vn").c_str());
    ID32 asset = id((std::string("vorn: curve/") + name).c_str());
    if (!text.empty() && parse_fields_vn_text(rows, add(rows, asset), text.data(), text.size())) vn::array::push(loaded, asset);
  }
  set_write_kind(MK::live);
  assets::register_asset_block(curve::kCurveAssetType, rows, false);
  assets::run_loaders(curve::kCurveAssetType, loaded, none, 0);
  return loaded.count == 3;
}

bool approx(f64 a, f64 b, f64 tolerance) { return std::fabs(a - b) < tolerance; }
bool near_enough(f64 a, f64 b) { return std::fabs(a - b) < 0.00001; }

// A curve asset by id: its loaded curve, or the skip line when it is not loaded.
curve::Curve asset_curve(const char* name) {
  curve::Curve c{assets::get_handle(curve::kCurveAssetType, id(name))};
  if (!curve::valid(c)) spdlog::warn("vorn / blocks / tests / curve asset `{}` is not loaded here - skipping.\n", name);
  return c;
}

void assets_run() {
  Scope scope;
  assets::testing::ScopedRegistry registry;
  bool started = false;
  if (!curve::initialized()) {
    curve::init();
    started = true;
  }
  ID32 type = id("vorn: blocks/test/test_curve.block");
  BlockStruct rows = 0;
  if (!has_block(type)) {
    spdlog::warn("vorn / blocks / tests / test `{}` not registered - skipping curve tests.\n", "vorn: blocks/test/test_curve.block");
  } else {
    EXPECT("curve asset: the test curves load from their rows", load_test_curves(rows));
    using curve::CurveInterp;
    using curve::CurveWrap;

    // An S curve from (0, 0) to (1, 1).
    ID32 asset_id = id("vorn: curve/s-curve");
    curve::Curve c = asset_curve("vorn: curve/s-curve");
    if (curve::valid(c)) {
      EXPECT("curve asset: s-curve has 2 keys", curve::key_count(c) == 2);
      EXPECT("curve asset: endpoints t=0 -> 0 and t=1 -> 1",
             approx(curve::evaluate(c, 0.0), 0.0, 1e-6) && approx(curve::evaluate(c, 1.0), 1.0, 1e-6));
      EXPECT("curve asset: t=0.5 -> ~0.5 (symmetric), an S below then above the diagonal",
             approx(curve::evaluate(c, 0.5), 0.5, 1e-3) && curve::evaluate(c, 0.2) < 0.2 && curve::evaluate(c, 0.8) > 0.8);
      EXPECT("curve asset: pre_wrap and default_interp from VN = clamp, curve",
             curve::get_pre_wrap(c) == CurveWrap::clamp && curve::get_default_interp(c) == CurveInterp::curve);
      EXPECT("curve asset: handle reverse-looks-up to asset id",
             assets::get_id_from_handle(curve::kCurveAssetType, c.id) == asset_id);

      // A value naming the asset shares its curve through both saved forms.
      BlockStruct b = create(type);
      BlockInstance x = add(b);
      i32 f = get_field_index(b, id("curve"));
      BlockFieldValue v;
      v.type = FT::curve;
      v.as.curve = BlockCurveValue{asset_id, c.id, 0};
      field_set_value(b, x, f, 0, v);
      i32 before = curve::count();
      BlockStruct back = parse_bytes(bytes_of(b));
      BlockCurveValue r = back ? field_value(back, first(back), f).as.curve : BlockCurveValue{0, 0, 1};
      EXPECT("curve binary: an asset curve keeps its name and resolves to the shared handle, not owned, not copied",
             r.asset == asset_id && r.handle == c.id && r.owned == 0 && curve::count() == before);
      std::string text = instance_vn(b, x, true);
      EXPECT("curve vn: asset writes its name", has(text, "vorn: curve/s-curve"));
      destroy(back);
      destroy(b);
    }

    // Every setting of an easing curve and its keys.
    c = asset_curve("vorn: curve/test-fields");
    if (curve::valid(c)) {
      curve::CurveKey k0 = curve::get_key(c, 0), k1 = curve::get_key(c, 1);
      EXPECT("curve asset: mode, easing shape and dir survive",
             curve::get_mode(c) == curve::CurveMode::easing && curve::get_easing(c).shape == easing::EasingShape::bounce &&
                 curve::get_easing(c).dir == easing::EasingDir::ease_in);
      EXPECT("curve asset: wraps and default interp survive",
             curve::get_pre_wrap(c) == CurveWrap::loop && curve::get_post_wrap(c) == CurveWrap::pingpong &&
                 curve::get_default_interp(c) == CurveInterp::linear);
      EXPECT("curve asset: key time and value survive",
             approx(k0.time, 0.0, 1e-9) && approx(k0.value, 2.0, 1e-9) && approx(k1.time, 1.0, 1e-9) && approx(k1.value, 8.0, 1e-9));
      EXPECT("curve asset: key interp survives", k0.interp == CurveInterp::discrete);
      EXPECT("curve asset: a free slope and weight survive", approx(k0.slope_out, 30.0, 1e-4) && approx(k0.weight_out, 0.25, 1e-4));
      EXPECT("curve asset: tangent modes survive",
             k1.tangent_in == curve::CurveTangent::vector && k1.tangent_out == curve::CurveTangent::aligned);
    }

    // A gradient with authored and unset stop values.
    c = asset_curve("vorn: curve/test-gradient");
    if (curve::valid(c)) {
      curve::GradientStop s0 = curve::get_stop(c, 0), s1 = curve::get_stop(c, 1), s2 = curve::get_stop(c, 2);
      EXPECT("gradient asset: mode, wraps and default interp survive",
             curve::get_mode(c) == curve::CurveMode::gradient && curve::get_pre_wrap(c) == CurveWrap::loop &&
                 curve::get_post_wrap(c) == CurveWrap::pingpong && curve::get_default_interp(c) == CurveInterp::discrete);
      EXPECT("gradient asset: stop count and times survive",
             curve::stop_count(c) == 3 && near_enough(s0.time, 0.0) && near_enough(s1.time, 0.4) && near_enough(s2.time, 1.0));
      EXPECT("gradient asset: stop colors survive",
             near_enough(s0.value.r, 1.0) && near_enough(s1.value.g, 1.0) && near_enough(s1.value.a, 0.5) &&
                 near_enough(s2.value.b, 1.0));
      EXPECT("gradient asset: authored mids survive, an unset mid is the halfway",
             near_enough(s0.mid, 0.25) && near_enough(s1.mid, 0.8) && near_enough(s2.mid, 0.5));
      EXPECT("gradient asset: per stop interp survives, an unset one stays unknown",
             s0.interp == CurveInterp::linear && s1.interp == CurveInterp::discrete && s2.interp == CurveInterp::unknown);
      EXPECT("gradient asset: a loaded gradient has an atlas row", curve::get_gradient_row(c) >= 0);
    }
    for (const char* name : {"vorn: curve/s-curve", "vorn: curve/test-fields", "vorn: curve/test-gradient"})
      curve::destroy(curve::Curve{assets::get_handle(curve::kCurveAssetType, id(name))});
    destroy(rows);
  }
  vorn::frame::flush_tick_queue();
  if (started) curve::shutdown();
}

}  // namespace curve_values

// The file writers replace the file through a temporary file.
void form_files() {
  Scope scope;
  namespace fs = std::filesystem;
  vorn::test::TempDir temp;
  fs::path dir = temp.path;
  BlockStruct b = create(type_id("test.block"));
  set_num(b, add(b), 0, 12);
  std::string bin = (dir / "block.bin").string(), text = (dir / "block.vn").string();
  vorn::io::testing::put(bin, "previous");
  bool wrote = compile_to_file(b, bin.c_str()) && compile_to_vn_file(b, text.c_str());
  std::string stored = vorn::io::testing::get(bin);
  BlockStruct back = parse(stored.data(), stored.size());
  i32 files = 0;
  for (const auto& e : fs::directory_iterator(dir)) files += e.is_regular_file() ? 1 : 0;
  EXPECT("compile_to_file replaces the file with the bytes, leaving no temporary file",
         wrote && valid_block(back) && num(back, first(back), 0) == 12.0 && files == 2);
  EXPECT("compile_to_vn_file writes the block text without a NUL", vorn::io::testing::get(text) == vn_of(b));
  {
    LogCapture log(spdlog::level::trace);
    EXPECT("the file writers return false for a path that can't be written",
           !compile_to_file(b, (dir / "missing" / "x.bin").string().c_str()) &&
               !compile_to_vn_file(b, (dir / "missing" / "x.vn").string().c_str()));
  }
  destroy(back);
  destroy(b);
  vorn::frame::flush_tick_queue();
}

}  // namespace

static void register_forms() {
  vorn::test::register_test("blocks", "forms round trips", forms_round_trips);
  vorn::test::register_test("blocks", "binary form", binary_form);
  vorn::test::register_test("blocks", "binary safety", binary_safety);
  vorn::test::register_test("blocks", "text form", text_form);
  vorn::test::register_test("blocks", "form files", form_files);
  vorn::test::register_test("blocks", "curve forms", curve_forms);
  vorn::test::register_test("blocks", "curve values", curve_values::run);
  vorn::test::register_test("blocks", "curve assets", curve_values::assets_run);
}
VORN_TEST_REGISTRAR(register_forms);

}}  // namespace VORN_UNIT
