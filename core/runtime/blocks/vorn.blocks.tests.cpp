#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vn/slab.h"
#include "core/runtime/io/vorn.io.tests.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vn/vorn.vn.h"
#include "core/runtime/shapes/vorn.curve.h"
#include "core/runtime/blocks/vorn.blocks.anim.h"
#include "core/runtime/blocks/vorn.blocks.internal.h"
#include "core/runtime/blocks/vorn.blocks.tests.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/test/vorn.test.support.h"

namespace vorn::test::blocks_suite {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("blocks");

using namespace vorn;
using namespace vorn::blocks;
using vorn::test::LogCapture;
using vorn::test::blocks_fixture::Scope;
using vorn::test::blocks_fixture::number;

namespace {


ID32 type_id(const char* name) {
  std::string full = std::string("vorn: blocks/test/") + name;
  return strings::add(full.c_str());
}

ID32 id(const char* text) { return strings::add(text); }

BlockFieldValue color(f32 r, f32 g, f32 b, f32 a) {
  BlockFieldValue v;
  v.type = BlockFieldType::color;
  v.as.f32vec4 = glm::vec4(r, g, b, a);
  return v;
}

BlockFieldValue text_value(BlockFieldType t, const char* text) {
  BlockFieldValue v;
  v.type = t;
  v.as.id_32 = strings::add(text);
  return v;
}

bool same_colour(const BlockFieldValue& v, const glm::vec4& c) {
  if (v.type != BlockFieldType::color) return false;
  for (int i = 0; i < 4; ++i)
    if (std::fabs(v.as.f32vec4[i] - c[i]) >= 0.0001f) return false;
  return true;
}

const glm::vec4 kAuthored[5] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 0, 1}, {0, 1, 1, 1}};

}  // namespace

// Defining, redefining and refusing definitions.
void definitions() {
  Scope scope;
  EXPECT("every fixture type defines", scope.fixtures == 17);
  EXPECT("the base fixture is registered", has_block(type_id("test.block")));

  {
    LogCapture log(spdlog::level::trace);
    const char text[] = "fields = [ { name = \"x\" type = \"number\" } ]";
    EXPECT("a text without a block node defines nothing", define(id("no block"), text, strlen(text)) == 0);
    EXPECT("and says why", log.has("invalid block, requires a block={} node!\n"));
    EXPECT("the type stays undefined", !has_block(id("no block")));
    EXPECT("no block can be created from it", create(id("no block")) == 0);
  }

  ID32 t = id("redefined.block");
  const char v1[] = "block = { fields = [ { name = \"a\" type = \"number\" default = 1 } ] }";
  const char v2[] = "block = { fields = [ { name = \"a\" type = \"number\" default = 1 } { name = \"b\" type = \"boolean\" } ] }";
  u32 d1 = define(t, v1, strlen(v1));
  BlockStruct first = create(t);
  u64 s1 = get_stamp(first);
  EXPECT("a definition gets the stamp of its text", s1 == core::hash_64(v1, strlen(v1)) && s1 != 0);
  BlockStruct defined = defined_block();
  BlockInstance row = get_instance(defined, t);
  EXPECT("the definition is reported in the defined-rows block", row != 0);
  EXPECT("a first definition is not a reload", !field_get<bool>(defined, row, get_field_index(defined, id("reload"))));
  EXPECT("the reported stamp is the type's", field_get<u64>(defined, row, get_field_index(defined, id("stamp"))) == s1);
  {
    LogCapture log(spdlog::level::trace);
    u32 again = define(t, v1, strlen(v1));
    bool quiet = log.text().empty();
    EXPECT("the same text defines nothing again", again == d1);
    EXPECT("and logs nothing", quiet);
  }
  {
    LogCapture log(spdlog::level::trace);
    u32 d2 = define(t, v2, strlen(v2));
    u64 s2 = core::hash_64(v2, strlen(v2));
    EXPECT("changed text makes a new definition", d2 != 0 && d2 != d1);
    char expect[160];
    snprintf(expect, sizeof(expect), "vorn / blocks / redefined `redefined.block`, stamp %llx -> %llx\n", (unsigned long long)s1,
             (unsigned long long)s2);
    EXPECT("the redefinition logs both stamps", log.has(expect));
    BlockStruct second = create(t);
    EXPECT("a block made before keeps its stamp and layout", get_stamp(first) == s1 && field_count(first) == 1);
    EXPECT("a block made after follows the new definition", get_stamp(second) == s2 && field_count(second) == 2);
    EXPECT("the redefinition is reported as a reload",
           field_get<bool>(defined, row, get_field_index(defined, id("reload"))) &&
               field_get<u64>(defined, row, get_field_index(defined, id("stamp"))) == s2);
    destroy(second);
  }
  // A reload stays reported until the rows are reset.
  record_defined(t, false, 5);
  EXPECT("a later plain report keeps the reload flag", field_get<bool>(defined, row, get_field_index(defined, id("reload"))));
  destroy(first);

  // Refused parts of a definition.
  const char kRefusedOptions[] =
      "block = { types = [ { name = \"L\" options = [ { value = \"a\" } { tags = [] } { value = \"b\" tags = [] } ] } ] "
      "fields = [ { name = \"x\" type = \".L\" default = \"b\" } ] }";
  struct Case {
    const char* text;
    const char* message;
    bool defines;
    i32 fields;
  } cases[] = {
      {"block = { types = 3 }", "inside a block, `types` must be a list of types, got the wrong type\n", false, 0},
      {"block = { fields = 3 }", "inside a block, `fields` must be a list of fields, got the wrong type\n", false, 0},
      {"block = { }", nullptr, true, 0},
      {"block = { fields = [ { type = \"number\" } { name = \"ok\" type = \"number\" } ] }",
       "field is missing a valid `name` (must be a string)\n", true, 1},
      {"block = { fields = [ { name = \"x\" } ] }", "field is missing a valid `type` name `x`\n", true, 0},
      {"block = { fields = [ { name = \"x\" type = \"[number]\" count = -2 } ] }",
       "field `x` has invalid `count` specified for the array (must be a number > 0)\n", true, 0},
      {"block = { fields = [ { name = \"x\" type = \"[number]\" count = \"two\" } ] }",
       "field `x` has an invalid `count` specified for the array (must be a number)\n", true, 0},
      {"block = { fields = [ { name = \"x\" type = \"object\" default = 1 } ] }", "is a struct type and can't specify a default!\n",
       true, 0},
      {"block = { fields = [ { name = \"x\" type = \"[object]\" default = [] } ] }", nullptr, true, 1},
      {"block = { fields = [ { name = \"x\" type = \".Missing\" } ] }", "field `x` is a referencing a missing local type `.Missing`!\n",
       true, 0},
      {"block = { fields = [ { name = \"x\" type = \"float3\" default = [1 2] } ] }",
       "vorn / blocks / parse / vector block type initialized with VN list of wrong length! expected 3, got 2\n", true, 1},
      {"block = { fields = [ { name = \"x\" type = \"number\" default = true } ] }",
       "number block type initialized with invalid VN value!\n", true, 1},
      {"block = { fields = [ { name = \"x\" type = \"uuid\" default = \"00112233-4455-6677-8899-aabbccddeef\" } ] }",
       "uuid block type initialized with invalid string (needs to be 36 characters)!\n", true, 1},
      {"block = { types = [ { name = \"K\" options = [ { value = \"a\" tags = [] } ] } ] fields = [ { name = \"x\" type = \".K\" "
       "default = 3 } ] }",
       "field `x` is an options type and the default needs to be a string\n", true, 0},
      {"block = { fields = [ { name = \"x\" type = \"number\" tags = [ { name = \"doc\" string = 4 } { name = \"ok\" string = \"y\" "
       "} ] } ] }",
       "field `x` has tags info in vn data but is wrong type? expected string for `name` and `string` values.\n", true, 1},
      {"block = { fields = [ { name = \"x\" type = \"vector9\" } ] }", "field `x` has unknown type `vector9`", true, 0},
      // Counts past what a row's cell can hold, and past any integer.
      {"block = { fields = [ { name = \"x\" type = \"[number]\" count = 1e9 } ] }",
       "field `x` has invalid `count` specified for the array (at most 65536)\n", true, 0},
      {"block = { fields = [ { name = \"x\" type = \"[number]\" count = 1e300 } ] }",
       "field `x` has invalid `count` specified for the array (at most 65536)\n", true, 0},
      {"block = { fields = [ { name = \"x\" type = \"[number]\" count = -1e300 } ] }",
       "field `x` has invalid `count` specified for the array (must be a number > 0)\n", true, 0},
      {"block = { fields = [ { name = \"x\" type = \"[number]\" count = 65536 } ] }", nullptr, true, 1},
      // Well-formed defaults, and absent ones, say nothing.
      {"block = { fields = [ { name = \"x\" type = \"number\" default = 2 } { name = \"y\" type = \"boolean\" default = true } "
       "{ name = \"z\" type = \"string\" } { name = \"w\" type = \"[int32]\" default = [1 2] } ] }",
       nullptr, true, 4},
      {"block = { fields = [ { name = \"x\" type = \"id64\" default = 3 } ] }", "bad default for field `x`", true, 1},
      {"block = { fields = [ { name = \"x\" type = \"link\" default = [ \"nowhere\" ] } ] }",
       "link block type initialized with invalid VN value!\n", true, 1},
      // Local types refused: a field naming one is refused too, the other fields stay.
      {"block = { types = [ { name = \"L\" options = 3 } ] fields = [ { name = \"x\" type = \".L\" } { name = \"ok\" type = "
       "\"number\" } ] }",
       "inside type `L`, `options` must be a list of options, type left out\n", true, 1},
      {"block = { types = [ { name = \"L\" fields = 3 } ] fields = [ { name = \"x\" type = \".L\" } { name = \"ok\" type = "
       "\"number\" } ] }",
       "inside type `L`, `fields` must be a list of fields, type left out\n", true, 1},
      {"block = { types = [ { name = \"E\" } ] fields = [ { name = \"x\" type = \".E\" } { name = \"ok\" type = \"number\" } ] }",
       "field `x` refers to local type `.E`, which declares neither fields nor options\n", true, 1},
      {kRefusedOptions,
       "inside type `L`, option 0 needs a string `value` and a `tags` list, option left out\n", true, 1},
  };
  i32 n = 0;
  for (const Case& c : cases) {
    LogCapture log(spdlog::level::trace);
    std::string name = "case." + std::to_string(n++);
    u32 h = 0;
    const i32 problems = count_problem_lines("", [&] { h = define(id(name.c_str()), c.text, strlen(c.text)); });
    // A case without a message logs no warning or error.
    bool ok = (h != 0) == c.defines && (c.message ? log.has(c.message) : problems == 0);
    if (ok && c.defines) {
      BlockStruct b = create(id(name.c_str()));
      ok = field_count(b) == c.fields;
      destroy(b);
    }
    EXPECT(c.text, ok);
  }
  {
    // Of the options, only the one with both a value and a tags list is kept.
    const char* text = kRefusedOptions;
    LogCapture log(spdlog::level::trace);
    define(id("options.refused"), text, strlen(text));
    BlockStruct b = create(id("options.refused"));
    vn::Array<ID32> options(vn::scratch_allocator());
    field_get_options(b, 0, options);
    EXPECT("an option without tags and one without a value are each left out with their line",
           options.count == 1 && options[0] == id("b") && log.has("option 0 needs a string `value`") &&
               log.has("option 1 needs a string `value`"));
    destroy(b);
  }
  // The bad default keeps what could be read.
  BlockStruct partial = create(id("case.10"));
  add(partial);
  glm::vec3 v = field_get<glm::vec3>(partial, get_instance_at(partial, 0), 0);
  EXPECT("a short vector default keeps its components, the rest 0", v == glm::vec3(1, 2, 0));
  destroy(partial);
  BlockStruct tagged = create(id("case.14"));
  vn::Array<ID32> keys(vn::scratch_allocator());
  field_get_tag_names(tagged, 0, keys);
  EXPECT("a bad tag is left out, the others stay", keys.count == 1 && keys[0] == id("ok"));
  destroy(tagged);
  // An object field whose type has no fields: rows still make (and share the defaults of) its child.
  const char empty[] = "block = { types = [ { name = \"E\" fields = [] } ] fields = [ { name = \"e\" type = \".E\" } ] }";
  ID32 et = id("empty_object.block");
  EXPECT("a type with an object field of no fields defines", define(et, empty, strlen(empty)) != 0);
  BlockStruct holder = create(et);
  BlockInstance r1 = add(holder), r2 = add(holder);
  BlockStruct c1 = field_get<BlockStruct>(holder, r1, 0), c2 = field_get<BlockStruct>(holder, r2, 0);
  EXPECT("each row gets an empty child", valid_block(c1) && valid_block(c2) && c1 != c2 && field_count(c1) == 0);
  destroy(holder);
}

// A failed definition takes back the local types it registered.
void failed_definition_local_types() {
  Scope scope;
  ID32 t = id("locals.block");
  const char good[] = "block = { types = [ { name = \"Inner\" fields = [ { name = \"a\" type = \"number\" } ] } ] "
                      "fields = [ { name = \"inner\" type = \".Inner\" } ] }";
  const char bad[] = "block = { types = [ { name = \"Inner\" fields = [ { name = \"b\" type = \"boolean\" } ] } "
                     "{ name = \"Extra\" fields = [] } ] fields = 4 }";
  EXPECT("the first definition succeeds", define(t, good, strlen(good)) != 0);
  u64 inner = BlockTypeKey{t, id("Inner")}.key();
  u64 extra = BlockTypeKey{t, id("Extra")}.key();
  const BlockStructData* before = type_root(BlockTypeKey::from(inner));
  EXPECT("a local type carries its enclosing definition's stamp", before && before->stamp == core::hash_64(good, strlen(good)));
  EXPECT("a failing definition is refused", define(t, bad, strlen(bad)) == 0);
  EXPECT("a local type new in the failed text is released", !has_block_key(extra));
  const BlockStructData* after = type_root(BlockTypeKey::from(inner));
  EXPECT("a local type the failed text replaced is restored", after == before && after->field_id.count == 1 &&
                                                                   after->field_id[0] == id("a"));
  BlockStruct b = create(t);
  BlockInstance x = add(b);
  BlockStruct child = field_get<BlockStruct>(b, x, 0);
  EXPECT("blocks still build their children from the restored type", valid_block(child) && field_count(child) == 1);
  destroy(b);
}

// Blocks, instances, rows and caller handles.
void instances() {
  Scope scope;
  ID32 t = type_id("test.block");
  BlockStruct block = create(t);
  EXPECT("create_block returns a valid handle", valid_block(block));
  EXPECT("new block has zero instances and capacity", instance_count(block) == 0 && instance_capacity(block) == 0);
  EXPECT("a new block stores only the defaults row", get_internal_data(block)->field_instances[0].field->count == 1);
  BlockInstance a = add(block);
  BlockInstance b = add(block, 101);
  EXPECT("instances are valid and distinct", valid_instance(block, a) && valid_instance(block, b) && a != b);
  EXPECT("instance_count is 2 after two adds", instance_count(block) == 2);
  EXPECT("caller handle 0 reports the instance number", get_handle(block, a) == a);
  EXPECT("a caller handle finds its instance", get_handle(block, b) == 101 && get_instance(block, 101) == b);
  EXPECT("remove of a live instance succeeds", remove(block, a));
  EXPECT("count drops and the other stays valid", instance_count(block) == 1 && !valid_instance(block, a) && valid_instance(block, b));
  EXPECT("removing it again is refused", !remove(block, a));
  EXPECT("storage holds the defaults row and one live row", get_internal_data(block)->field_instances[0].field->count == 2);

  // Rows stay packed: removing the first of three moves the last into its place.
  BlockStruct rows = create(t);
  BlockInstance r1 = add(rows), r2 = add(rows), r3 = add(rows), r4 = add(rows);
  field_set<f64>(rows, r1, 0, -1, 1.0);
  field_set<f64>(rows, r2, 0, -1, 2.0);
  field_set<f64>(rows, r3, 0, -1, 3.0);
  remove(rows, r4);
  remove(rows, r1);
  EXPECT("after removing the first row the others keep their values",
         field_get<f64>(rows, r2, 0) == 2.0 && field_get<f64>(rows, r3, 0) == 3.0 && instance_count(rows) == 2);
  EXPECT("live rows stay packed, the last moving into the hole",
         get_instance_at(rows, 0) == r3 && get_instance_at(rows, 1) == r2 && instance_index(rows, r2) == 1);
  EXPECT("the first row's index is 0; a removed row and instance 0 have none",
         instance_index(rows, r3) == 0 && instance_index(rows, r1) == -1 && instance_index(rows, 0) == -1);
  destroy(rows);

  // Two instances under one caller handle.
  BlockStruct shared = create(t);
  BlockInstance s1 = add(shared, 5), s2 = add(shared, 5);
  EXPECT("the second instance takes the handle", get_instance(shared, 5) == s2);
  remove(shared, s1);
  EXPECT("removing the first leaves the second mapped", get_instance(shared, 5) == s2);
  remove(shared, s2);
  EXPECT("removing the mapped one unmaps the handle", get_instance(shared, 5) == 0);
  BlockInstance s3 = add(shared, 9);
  set_handle(shared, s3, 777);
  EXPECT("set_handle moves the mapping", get_instance(shared, 9) == 0 && get_instance(shared, 777) == s3 && get_handle(shared, s3) == 777);
  destroy(shared);

  // Clear keeps the rows: adds reuse them in order, with their defaults.
  BlockStruct cleared = create(t);
  field_set<f64>(cleared, 0, 0, -1, 4.0);
  BlockInstance c1 = add(cleared, 11), c2 = add(cleared);
  field_set<f64>(cleared, c1, 0, -1, 9.0);
  clear(cleared);
  EXPECT("clear empties the block but keeps its capacity", instance_count(cleared) == 0 && instance_capacity(cleared) == 2);
  EXPECT("cleared caller handles no longer resolve", get_instance(cleared, 11) == 0 && !valid_instance(cleared, c1));
  BlockInstance c3 = add(cleared), c4 = add(cleared);
  EXPECT("adds after a clear hand out the same instances in row order", c3 == c1 && c4 == c2 && instance_capacity(cleared) == 2);
  EXPECT("a reused row reads the defaults row and is not modified",
         field_get<f64>(cleared, c3, 0) == 4.0 && field_get_modified(cleared, c3, 0) == BlockFieldModified::none);
  destroy(cleared);

  // filter_handles keeps mapped handles and sorts their instances by row.
  BlockStruct filter = create(t);
  BlockInstance f1 = add(filter, 1), f3 = add(filter, 3);
  vn::Array<u32> handles(vn::scratch_allocator());
  vn::Array<u32> out(vn::scratch_allocator());
  for (u32 h : {3u, 99u, 1u}) vn::array::push(handles, h);
  filter_handles(filter, handles, out, false);
  EXPECT("filter_handles drops unknown handles", handles.count == 2 && vn::array::index_of(handles, 99u) < 0);
  EXPECT("filter_handles lists instances in row order", out.count == 2 && out[0] == f1 && out[1] == f3);
  vn::array::clear(out);
  filter_handles(filter, handles, out, true);
  EXPECT("descending order reverses them", out.count == 2 && out[0] == f3 && out[1] == f1);
  destroy(filter);

  // Duplicates copy live rows, values and modified kinds, never reserved rows.
  BlockStruct src = create(t);
  BlockInstance d1 = add(src), d2 = add(src), d3 = add(src);
  field_set<f64>(src, d1, 0, -1, 1.0);
  field_set<f64>(src, d2, 0, -1, 2.0);
  remove(src, d3);
  BlockStruct dup = duplicate(src);
  EXPECT("duplicate preserves count and values",
         instance_count(dup) == 2 && field_get<f64>(dup, get_instance_at(dup, 0), 0) == 1.0 &&
             field_get<f64>(dup, get_instance_at(dup, 1), 0) == 2.0);
  EXPECT("duplicate keeps the stamp and modified kinds",
         get_stamp(dup) == get_stamp(src) && field_get_modified(dup, get_instance_at(dup, 0), 0) == BlockFieldModified::direct);
  vn::Array<u32> pick(vn::scratch_allocator());
  vn::array::push(pick, d2);
  BlockStruct one = duplicate_from(src, pick);
  EXPECT("duplicate_from copies only the listed instance",
         instance_count(one) == 1 && field_get<f64>(one, get_instance_at(one, 0), 0) == 2.0);
  destroy(one);
  destroy(dup);
  destroy(src);
  EXPECT("destroy invalidates the handle", (destroy(block), !valid_block(block)));

  // Hash of an instance's contents.
  BlockStruct ha = create(t), hb = create(t);
  BlockInstance ia = add(ha), ib = add(hb);
  field_set<f64>(ha, ia, 0, -1, 3.14);
  field_set<f64>(hb, ib, 0, -1, 3.14);
  u64 h_a = hash_64_instance(ha, ia);
  EXPECT("equal content hashes equally across blocks", h_a != 0 && h_a == hash_64_instance(hb, ib));
  field_set<f64>(hb, ib, 0, -1, 2.71);
  EXPECT("a changed value changes the hash", hash_64_instance(hb, ib) != h_a);
  field_set<f64>(hb, ib, 0, -1, 3.14);
  EXPECT("restoring the value restores the hash", hash_64_instance(hb, ib) == h_a);
  destroy(ha);
  destroy(hb);
}

// Reading and writing every field type, modified state and the refusals.
void typed_access() {
  Scope scope;
  BlockStruct b = create(type_id("test_primitives.block"));
  BlockInstance x = add(b);
  auto f = [&](const char* name) { return get_field_index(b, id(name)); };
  EXPECT("defaults: boolean", field_get<bool>(b, x, f("boolean")) == true);
  EXPECT("defaults: number", field_get<f64>(b, x, f("number")) == 1.5);
  EXPECT("defaults: string is the interned id", field_get<u32>(b, x, f("string")) == id("hello"));
  EXPECT("defaults: colour", field_get<glm::vec4>(b, x, f("color")) == glm::vec4(0.25f, 0.5f, 0.75f, 1.0f));
  EXPECT("defaults: bvec3", field_get<glm::bvec3>(b, x, f("bvec3")) == glm::bvec3(true, false, true));
  EXPECT("defaults: f64vec4", field_get<glm::dvec4>(b, x, f("f64vec4")) == glm::dvec4(0.5, 1.5, 2.5, 3.5));
  EXPECT("defaults: int8 and uint16", field_get<i8>(b, x, f("int8")) == -5 && field_get<u16>(b, x, f("uint16")) == 65535);
  EXPECT("defaults: int64", field_get<i64>(b, x, f("int64")) == -40000000000ll);
  EXPECT("defaults: id64 is the 64-bit hash of its text", field_get<u64>(b, x, f("id64")) == core::hash_64("wide", 4));
  core::UUID u = field_get<core::UUID>(b, x, f("uuid"));
  EXPECT("defaults: uuid parsed from its text", u.hi == 0x0011223344556677ull && u.lo == 0x8899aabbccddeeffull);
  EXPECT("defaults: asset id", field_get<BlockAsset>(b, x, f("asset")).asset == id("vorn: curve/s-curve"));
  BlockLink link = field_get<BlockLink>(b, x, f("link"));
  EXPECT("defaults: a link holds an address of its UUIDs", address_depth(link.address) == 1 && address_get(link.address, 0) == u);
  BlockFieldValue curve = field_value(b, x, f("curve"));
  EXPECT("defaults: a curve asset is stored by id, owning nothing",
         curve.type == BlockFieldType::curve && curve.as.curve.asset == id("vorn: curve/s-curve") && curve.as.curve.owned == 0);
  EXPECT("defaults: u8vec3 and i64vec4", field_get<glm::u8vec3>(b, x, f("u8vec3")) == glm::u8vec3(1, 2, 3) &&
                                             field_get<glm::i64vec4>(b, x, f("i64vec4")) == glm::i64vec4(1, -2, 3, -4));

  // Round trips through every setter overload.
  field_set<bool>(b, x, f("boolean"), -1, false);
  field_set<f64>(b, x, f("number"), -1, 42.5);
  field_set<glm::bvec3>(b, x, f("bvec3"), -1, glm::bvec3(false, true, false));
  field_set<glm::vec2>(b, x, f("float2"), -1, glm::vec2(5, 6));
  field_set<glm::vec3>(b, x, f("float3"), -1, glm::vec3(7, 8, 9));
  field_set<glm::vec4>(b, x, f("color"), -1, glm::vec4(0.1f, 0.2f, 0.3f, 0.4f));
  field_set<glm::dvec2>(b, x, f("f64vec2"), -1, glm::dvec2(-1, -2));
  field_set<u32>(b, x, f("id32"), -1, id("other"));
  field_set<f32>(b, x, f("float32"), -1, 0.25f);
  field_set<u64>(b, x, f("uint64"), -1, 1ull << 40);
  field_set<core::UUID>(b, x, f("uuid"), -1, core::UUID{1, 2});
  EXPECT("bool round trip", field_get<bool>(b, x, f("boolean")) == false);
  EXPECT("number round trip", field_get<f64>(b, x, f("number")) == 42.5);
  EXPECT("bvec3 stores 32-bit words 0 or 1", field_value(b, x, f("bvec3")).as.bvec3 == glm::uvec3(0, 1, 0));
  EXPECT("float2 and float3 round trip", field_get<glm::vec2>(b, x, f("float2")) == glm::vec2(5, 6) &&
                                             field_get<glm::vec3>(b, x, f("float3")) == glm::vec3(7, 8, 9));
  EXPECT("colour round trip", field_get<glm::vec4>(b, x, f("color")) == glm::vec4(0.1f, 0.2f, 0.3f, 0.4f));
  EXPECT("f64vec2 round trip", field_get<glm::dvec2>(b, x, f("f64vec2")) == glm::dvec2(-1, -2));
  EXPECT("id32, float32 and uint64 round trip", field_get<u32>(b, x, f("id32")) == id("other") &&
                                                    field_get<f32>(b, x, f("float32")) == 0.25f &&
                                                    field_get<u64>(b, x, f("uint64")) == (1ull << 40));
  EXPECT("uuid round trip", field_get<core::UUID>(b, x, f("uuid")) == (core::UUID{1, 2}));
  {
    LogCapture log(spdlog::level::trace);
    field_set<u32>(b, x, f("asset"), -1, id("an asset"));
    BlockAsset a = field_get<BlockAsset>(b, x, f("asset"));
    EXPECT("an id written into an asset field is its asset id", a.asset == id("an asset") && a.word == 0 && a.wide == 0);
    EXPECT("with a warning", log.has("called for asset field type, but passing ID32 only"));
  }
  {
    vn::Array<core::UUID> path(vn::scratch_allocator());
    vn::array::push(path, core::UUID{3, 4});
    Address addr = make_address(path);
    BlockLink before = field_get<BlockLink>(b, x, f("link"));
    before.rest[0] = 77;
    field_set<BlockLink>(b, x, f("link"), -1, before);
    field_set<Address>(b, x, f("link"), -1, addr);
    BlockLink after = field_get<BlockLink>(b, x, f("link"));
    EXPECT("an address replaces a link's address and keeps the rest", after.address == addr && after.rest[0] == 77);
  }

  // Modified state: a write marks direct even when the value is the same.
  BlockInstance y = add(b);
  EXPECT("a fresh field is not modified", field_get_modified(b, y, f("number")) == BlockFieldModified::none);
  field_set<f64>(b, y, f("number"), -1, field_get<f64>(b, y, f("number")));
  EXPECT("a write marks the field direct", field_get_modified(b, y, f("number")) == BlockFieldModified::direct);
  EXPECT("run-time writes are live", field_get_modified_kind(b, y, f("number")) == BlockFieldModifiedKind::live);
  set_write_kind(BlockFieldModifiedKind::set);
  field_set<f64>(b, y, f("number"), -1, 3.0);
  set_write_kind(BlockFieldModifiedKind::live);
  EXPECT("loader writes stamp set", field_get_modified_kind(b, y, f("number")) == BlockFieldModifiedKind::set);
  clear_modified_recursive(b, y);
  EXPECT("clear_modified_recursive clears it", field_get_modified(b, y, f("number")) == BlockFieldModified::none);

  // Writing the defaults row changes what later rows start from.
  field_set<f64>(b, 0, f("number"), -1, 8.0);
  BlockInstance z = add(b);
  EXPECT("a row made after a defaults write starts from it", field_get<f64>(b, z, f("number")) == 8.0);

  // Refusals: the field's type decides, not only the width.
  struct Refusal {
    const char* what;
    bool (*write)(BlockStruct, BlockInstance, i32);
    const char* field;
  } refusals[] = {
      {"an int32 into an object field", [](BlockStruct bl, BlockInstance in, i32 fi) { field_set<i32>(bl, in, fi, -1, 5); return true; }, "object"},
      {"a vec4 into a uuid field", [](BlockStruct bl, BlockInstance in, i32 fi) { field_set<glm::vec4>(bl, in, fi, -1, glm::vec4(1)); return true; }, "uuid"},
      {"a float into an id32 field", [](BlockStruct bl, BlockInstance in, i32 fi) { field_set<f32>(bl, in, fi, -1, 1.0f); return true; }, "id32"},
      {"a double into an int64 field", [](BlockStruct bl, BlockInstance in, i32 fi) { field_set<f64>(bl, in, fi, -1, 1.0); return true; }, "int64"},
  };
  for (const Refusal& r : refusals) {
    i32 fi = f(r.field);
    BlockFieldValue before = field_value(b, x, fi);
    LogCapture log(spdlog::level::trace);
    r.write(b, x, fi);
    BlockFieldValue after = field_value(b, x, fi);
    bool unchanged = memcmp(before.as.bytes, after.as.bytes, 32) == 0;
    EXPECT(r.what, unchanged && log.has("which this value type can't be used with"));
  }
  {
    LogCapture log(spdlog::level::trace);
    BlockFieldValue wrong = number(1.0);
    EXPECT("field_set_value refuses a value of another type", !field_set_value(b, x, f("string"), -1, wrong));
    EXPECT("reading with the wrong getter gives zero and a log line", field_get<f64>(b, x, f("string")) == 0.0 && log.has("field `string`"));
  }
  {
    LogCapture log(spdlog::level::err);
    const f64 kept = field_get<f64>(b, x, f("number"));
    const f32 narrow = 9.0f;
    EXPECT("bytes of another size are refused, logged, and leave the value",
           !field_set_bytes(b, x, f("number"), -1, &narrow, (i32)sizeof narrow) &&
               field_get<f64>(b, x, f("number")) == kept && log.has("value of 4 bytes doesn't fit field `number` of 8 bytes"));
  }
  {
    // A stale instance handle whose slot now holds another row is refused.
    BlockStruct t = create(type_id("test.block"));
    BlockInstance gone = add(t);
    remove(t, gone);
    BlockInstance other = add(t);
    LogCapture log(spdlog::level::trace);
    field_set<f64>(t, gone, 0, -1, 99.0);
    EXPECT("a write through a stale instance is refused", field_get<f64>(t, other, 0) == 0.0 && log.has("is not live in block"));
    EXPECT("field_set_value refuses it too", !field_set_value(t, gone, 0, -1, number(5)));
    EXPECT("so does field_set_bytes", !field_set_bytes(t, gone, 0, -1, &other, 4));
    EXPECT("a field past the list is refused by both",
           !field_set_bytes(t, other, 99, -1, &other, 4) && !field_set_value(t, other, 99, -1, number(5)));
    clear(t);
    EXPECT("a handle of a cleared row is refused", !field_set_value(t, other, 0, -1, number(5)));
    destroy(t);
  }
  destroy(b);
}

// Array fields: counts, element ids, spills, removal and authored defaults.
void arrays() {
  Scope scope;
  {
    BlockStruct b = create(type_id("test_nocount.block"));
    BlockInstance x = add(b);
    i32 items = get_field_index(b, id("items")), after = get_field_index(b, id("after"));
    EXPECT("a countless list is an array with room 1", field_is_array(b, items) && field_array_capacity(b, x, items) == 1);
    EXPECT("a countless list starts empty", field_array_count(b, x, items) == 0);
    field_array_add(b, x, items);
    field_array_add(b, x, items);
    field_set_value(b, x, items, 1, number(4));
    EXPECT("a countless list grows and holds what was set",
           field_array_count(b, x, items) == 2 && field_value_at(b, x, items, 1).as.float64 == 4.0);
    EXPECT("the field after it reads its default", field_value(b, x, after).as.float64 == 7.0);
    destroy(b);
  }
  {
    BlockStruct b = create(type_id("test_array.block"));
    BlockInstance x = add(b);
    EXPECT("element id of position 0 is six base-62 characters", strlen(element_id_for(0).id) == 6);
    for (int i = 0; i < 5; ++i) field_array_add(b, x, 0);
    for (int i = 0; i < 5; ++i) field_set_value(b, x, 0, i, number(10.0 * i));
    FSView* v = (FSView*)vn::fsarray::at(*get_internal_data(b)->field_instances[0].field, instance_row(b, x));
    EXPECT("pushing past the inline room spills to the heap", v->heap != nullptr && FSView_count(v) == 5);
    bool values = true, ids = true;
    for (int i = 0; i < 5; ++i) {
      values &= field_value_at(b, x, 0, i).as.float64 == 10.0 * i;
      ids &= element_id_equal(field_array_get_element_id(b, x, 0, i), element_id_for(i));
    }
    EXPECT("a spilled array keeps its values", values);
    EXPECT("added elements carry the ids of their positions", ids);
    BlockElementId id3 = field_array_get_element_id(b, x, 0, 3);
    field_array_remove(b, x, 0, 1);
    EXPECT("removing moves later elements down with their ids",
           field_array_count(b, x, 0) == 4 && field_value_at(b, x, 0, 2).as.float64 == 30.0 &&
               field_array_index_of_by_id(b, x, 0, id3) == 2);
    field_array_add(b, x, 0);
    bool unique = true;
    for (int i = 0; i < 5; ++i)
      for (int j = i + 1; j < 5; ++j)
        unique &= !element_id_equal(field_array_get_element_id(b, x, 0, i), field_array_get_element_id(b, x, 0, j));
    EXPECT("an element added after a removal gets an id no other element has", unique);
    field_set_value(b, x, 0, 4, number(50.0));
    f64 last = field_value_at(b, x, 0, 4).as.float64;
    for (int i = 0; i < 3; ++i) field_array_remove(b, x, 0, 0);
    EXPECT("an array at its inline room stays on the heap", v->heap != nullptr && field_array_count(b, x, 0) == 2);
    field_array_remove(b, x, 0, 0);
    EXPECT("shrinking below the inline room moves the elements back inline",
           v->heap == nullptr && field_array_count(b, x, 0) == 1 && field_value_at(b, x, 0, 0).as.float64 == last);
    field_array_add(b, x, 0);
    field_set_value(b, x, 0, 1, number(40.0));
    EXPECT("reading past the end gives the zero value of the type",
           field_value_at(b, x, 0, 7).type == BlockFieldType::number && field_value_at(b, x, 0, 7).as.float64 == 0.0);
    {
      LogCapture log(spdlog::level::trace);
      EXPECT("writing past the end is refused", !field_set_value(b, x, 0, 2, number(1)) && log.has("outside array"));
    }
    BlockElementId a0 = field_array_get_element_id(b, x, 0, 0), a1 = field_array_get_element_id(b, x, 0, 1);
    field_array_swap(b, x, 0, 0, 1);
    EXPECT("a swap moves ids with values",
           element_id_equal(field_array_get_element_id(b, x, 0, 0), a1) && element_id_equal(field_array_get_element_id(b, x, 0, 1), a0) &&
               field_value_at(b, x, 0, 0).as.float64 == 40.0 && field_value_at(b, x, 0, 1).as.float64 == 50.0);
    field_array_clear(b, x, 0);
    EXPECT("clear empties the array", field_array_count(b, x, 0) == 0);
    EXPECT("a scalar field is not an array", field_array_count(b, x, 0) == 0 && field_array_count(create(type_id("test.block")), 0, 0) == -1);
    destroy(b);
  }
  {
    BlockStruct b = create(type_id("test_color_array.block"));
    BlockInstance x = add(b);
    bool all = field_array_count(b, x, 0) == 5;
    for (int i = 0; i < 5 && all; ++i) all = same_colour(field_value_at(b, x, 0, i), kAuthored[i]);
    EXPECT("authored colour defaults arrive in a new row", all);
    field_set_value(b, x, 0, 2, color(0.9f, 0.8f, 0.7f, 0.6f));
    BlockInstance y = add(b, 1);
    bool ok = same_colour(field_value_at(b, y, 0, 2), kAuthored[2]) && same_colour(field_value_at(b, x, 0, 2), {0.9f, 0.8f, 0.7f, 0.6f}) &&
              same_colour(field_value_at(b, x, 0, 1), kAuthored[1]) && field_array_count(b, x, 0) == 5;
    EXPECT("one write changes one element of one row", ok);
    field_array_remove(b, y, 0, 1);
    EXPECT("remaining colours shift down intact", field_array_count(b, y, 0) == 4 && same_colour(field_value_at(b, y, 0, 1), kAuthored[2]) &&
                                                       same_colour(field_value_at(b, y, 0, 3), kAuthored[4]));
    // Rows whose arrays spilled to the heap (x) and stayed inline (y) both come back as defaults.
    for (int i = 0; i < 20; ++i) field_array_add(b, x, 0);
    field_array_remove(b, x, 0, 0);
    const FSView* spilled = (const FSView*)vn::fsarray::at(*get_internal_data(b)->field_instances[0].field, instance_row(b, x));
    EXPECT("the grown row spilled to the heap", spilled->heap != nullptr && field_array_count(b, x, 0) == 24);
    for (int round = 0; round < 2; ++round) {
      clear(b);
      BlockInstance again = add(b), second = add(b);
      for (BlockInstance r : {again, second}) {
        all = field_array_count(b, r, 0) == 5;
        for (int i = 0; i < 5 && all; ++i)
          all = same_colour(field_value_at(b, r, 0, i), kAuthored[i]) &&
                element_id_equal(field_array_get_element_id(b, r, 0, i), field_array_get_element_id(b, 0, 0, i)) &&
                field_get_modified_at(b, r, 0, i) == BlockFieldModified::none;
        EXPECT("a refilled row gets the authored defaults and their ids back", all);
        EXPECT("a refilled row is not modified", field_get_modified(b, r, 0) == BlockFieldModified::none);
      }
      field_array_add(b, again, 0);
      field_set_value(b, again, 0, 5, color(0.1f, 0.2f, 0.3f, 0.4f));
      EXPECT("a refilled row grows again", field_array_count(b, again, 0) == 6 && same_colour(field_value_at(b, again, 0, 5), {0.1f, 0.2f, 0.3f, 0.4f}) &&
                                               same_colour(field_value_at(b, again, 0, 4), kAuthored[4]));
    }
    destroy(b);
  }
}

// Dotted paths, parent links and root paths.
void paths() {
  Scope scope;
  BlockStruct b = create(type_id("test_nested.block"));
  BlockInstance x = add(b);
  BlockStruct inner = field_get<BlockStruct>(b, x, 1);
  BlockStructData* idata = get_internal_data(inner);
  EXPECT("a new row gets its own child block", valid_block(inner) && instance_count(inner) == 1);
  EXPECT("the child's parent link names the row", idata->parent == b && idata->parent_instance == x && idata->parent_field_idx == 1 &&
                                                       idata->parent_array_idx == -1);
  BlockParentLoc root_parent = get_parent(b);
  EXPECT("a root block's parent is {0, 0, -1, -1}", root_parent.block == 0 && root_parent.field_index == -1 && root_parent.array_index == -1);
  BlockParentLoc bad = get_parent(0);
  EXPECT("an invalid block's parent is {0, 0, 0, -1}", bad.block == 0 && bad.field_index == 0 && bad.array_index == -1);
  BlockFieldPath p = field_path_from_cstr(b, x, "inner.deeper.deep_value");
  EXPECT("a dotted path walks through object fields", p.count == 3);
  BlockInstance lx = x;
  BlockStruct leaf = field_path_leaf(b, lx, p);
  BlockStruct deeper = field_get<BlockStruct>(inner, get_instance_at(inner, 0), 1);
  EXPECT("the leaf is the grandchild", leaf == deeper && lx == get_instance_at(deeper, 0));
  field_set<f64>(deeper, lx, 0, -1, 6.5);
  EXPECT("get_number_at_path reads the leaf value", get_number_at_path(b, x, p) == 6.5);
  {
    // A path's type is its last entry's, in the leaf block.
    const BlockFieldType number_type = field_type(deeper, 0);
    struct TypeCase {
      const char* text;
      BlockFieldType type;
    } types[] = {{"inner.deeper.deep_value", number_type}, {"inner.deeper", BlockFieldType::object},
                 {"inner", BlockFieldType::object}, {"value", number_type}};
    for (const TypeCase& c : types)
      EXPECT(std::string("field_path_type of ") + c.text, field_path_type(b, x, field_path_from_cstr(b, x, c.text)) == c.type);
  }
  char* text = get_root_path(p, b, x);
  EXPECT("a path renders back to its text", text && strcmp(text, "inner.deeper.deep_value") == 0);
  free(text);
  {
    // Entries of another type's fields on a block with fewer fields render only the fields it has.
    BlockStruct plain = create(type_id("test.block"));
    char* other = get_root_path(field_path_from_cstr(b, x, "inner"), plain, add(plain));
    EXPECT("a path past another block's fields renders as nothing", other && other[0] == 0);
    free(other);
    destroy(plain);
  }
  BlockInstance rx = lx;
  BlockFieldPath up;
  BlockStruct root = get_root_block(deeper, rx, 0, -1, up);
  EXPECT("get_root_block walks up to the root and builds the path", root == b && rx == x && up.count == 3 &&
                                                                        up.path[2].field_index == 0);
  EXPECT("field_get_modified of an object field whose child changed is indirect",
         field_get_modified(b, x, 1) == BlockFieldModified::indirect);
  {
    // A duplicate's made children link to their rows as plain fields, so their paths read alike.
    BlockStruct copy = duplicate(b);
    BlockInstance cx = get_instance_at(copy, 0);
    BlockStruct cinner = field_get<BlockStruct>(copy, cx, 1);
    BlockParentLoc loc = get_parent(cinner);
    BlockStruct cdeeper = field_get<BlockStruct>(cinner, get_instance_at(cinner, 0), 1);
    BlockInstance cr = get_instance_at(cdeeper, 0);
    BlockFieldPath cup;
    BlockStruct croot = get_root_block(cdeeper, cr, 0, -1, cup);
    char* ctext = get_root_path(cup, croot, cr);
    EXPECT("a duplicate's child links to its row as a plain field and its path reads back",
           cinner != inner && loc.block == copy && loc.instance == cx && loc.field_index == 1 && loc.array_index == -1 &&
               croot == copy && ctext && strcmp(ctext, "inner.deeper.deep_value") == 0);
    free(ctext);
    destroy(copy);
  }
  destroy(b);
  EXPECT("destroying a block destroys its children", !valid_block(inner) && !valid_block(deeper));

  BlockStruct arr = create(type_id("test_array.block"));
  BlockInstance ax = add(arr);
  struct Case {
    const char* text;
    i32 count;
  } before[] = {{"values.0", 0}, {"values", 1}, {"missing", 0}, {"values.x", 0}};
  for (const Case& c : before) EXPECT(c.text, field_path_from_cstr(arr, ax, c.text).count == c.count);
  for (int i = 0; i < 3; ++i) field_array_add(arr, ax, 0);
  // An index of 63 characters is read; one of 64 is taken as a field name, which no field has.
  const std::string long_index = "values." + std::string(63, '0'), longer_index = long_index + "0";
  struct Case2 {
    const char* text;
    i32 count;
    i32 element;
  } after[] = {{"values.0", 1, 0},    {"values.2", 1, 2},          {"values.-1", 0, -1},
               {"values.3", 0, -1},   {"values.1.x", 0, -1},       {long_index.c_str(), 1, 0},
               {longer_index.c_str(), 0, -1}};
  for (const Case2& c : after) {
    BlockFieldPath q = field_path_from_cstr(arr, ax, c.text);
    bool ok = q.count == c.count;
    if (ok && c.element >= 0) ok = element_id_equal(q.path[0].array_id, field_array_get_element_id(arr, ax, 0, c.element));
    EXPECT(c.text, ok);
  }
  BlockFieldPath q = field_path_from_cstr(arr, ax, "values.2");
  field_array_remove(arr, ax, 0, 0);
  char* moved = get_root_path(q, arr, ax);
  EXPECT("an index names an element by its id, which follows it", moved && strcmp(moved, "values.1") == 0);
  free(moved);
  EXPECT("a path through a scalar field's index is empty", field_path_from_cstr(create(type_id("test.block")), 0, "value.0").count == 0);
  destroy(arr);

  // Text of element 2 of array a of a child held by field b: b.a.2 and b.a.
  const char def[] = "block = { types = [ { name = \"C\" fields = [ { name = \"a\" type = \"[number]\" } ] } ] "
                     "fields = [ { name = \"b\" type = \".C\" } ] }";
  define(id("path.block"), def, strlen(def));
  BlockStruct outer = create(id("path.block"));
  BlockInstance ox = add(outer);
  BlockStruct child = field_get<BlockStruct>(outer, ox, 0);
  BlockInstance cx = get_instance_at(child, 0);
  for (int i = 0; i < 3; ++i) field_array_add(child, cx, 0);
  BlockFieldPath cp = field_path_from_cstr(outer, ox, "b.a.2");
  char* with = get_root_path(cp, outer, ox);
  char* without = get_field_path_skip_array(cp, outer, ox);
  EXPECT("b.a.2 renders with and without indices", with && without && strcmp(with, "b.a.2") == 0 && strcmp(without, "b.a") == 0);
  free(with);
  free(without);
  destroy(outer);

  // Addresses.
  vn::Array<core::UUID> uuids(vn::scratch_allocator());
  for (u64 i = 1; i <= 64; ++i) vn::array::push(uuids, core::UUID{i, i});
  Address a1 = make_address(uuids), a2 = make_address(uuids);
  EXPECT("equal paths give two addresses", a1 != a2 && address_depth(a1) == 64 && address_get(a1, 63) == (core::UUID{64, 64}));
  EXPECT("reads outside the path give the zero UUID", address_get(a1, -1) == (core::UUID{0, 0}) && address_get(a1, 64) == (core::UUID{0, 0}));
  address_destroy(a1);
  vn::Array<core::UUID> out(vn::scratch_allocator());
  address_get_path(a1, out);
  EXPECT("a destroyed address is gone, the other stays", !address_valid(a1) && address_depth(a1) == 0 && out.count == 0 && address_valid(a2));
  vn::array::push(uuids, core::UUID{65, 65});
  EXPECT("a path longer than 64 is refused", make_address(uuids) == 0);
}

// Groups, display names, tags and options.
void metadata() {
  Scope scope;
  BlockStruct b = create(type_id("test_tag_display.block"));
  vn::Array<ID32> keys(vn::scratch_allocator());
  EXPECT("plain has no group", field_get_group(b, 0) == 0);
  EXPECT("grouped fields share their group id", field_get_group(b, 2) == id("World Space") && field_get_group(b, 2) == field_get_group(b, 3));
  EXPECT("another group text gives another id", field_get_group(b, 4) == id("Local Space") && field_get_group(b, 2) != field_get_group(b, 4));
  EXPECT("display falls back to the field name", field_get_display(b, 0) == field_name(b, 0));
  EXPECT("display reads the display text", field_get_display(b, 1) == id("Renamed"));
  EXPECT("display is not a tag", field_get_tag(b, 1, core::id32("display")) == 0);
  {
    const BlockStruct snap = make_instance_snapshot(b, add(b));
    bool same = valid_block(snap) && field_count(snap) == field_count(b);
    for (i32 f = 0, n = field_count(b); same && f < n; ++f)
      same = field_get_display(snap, f) == field_get_display(b, f) && field_get_group(snap, f) == field_get_group(b, f) &&
             field_get_tag(snap, f, core::id32("button")) == field_get_tag(b, f, core::id32("button"));
    EXPECT("a row's snapshot keeps each field's display, group and tags", same);
    destroy(snap);
  }
  EXPECT("tags by key", field_get_tag(b, 5, core::id32("button")) == id("Press Me") && field_get_tag(b, 6, core::id32("button")) == id("Click") &&
                            field_get_tag(b, 6, core::id32("doc")) == id("help text"));
  EXPECT("an unknown tag key gives 0", field_get_tag(b, 5, core::id32("not_a_tag")) == 0 && field_get_tag(b, 0, core::id32("button")) == 0);
  field_get_tag_names(b, 0, keys);
  EXPECT("plain has no tag keys", keys.count == 0);
  field_get_tag_names(b, 6, keys);
  EXPECT("multi_tag lists both keys in order", keys.count == 2 && keys[0] == core::id32("button") && keys[1] == core::id32("doc"));
  vn::array::clear(keys);
  field_get_tag_names(b, 1, keys);
  EXPECT("displayed has no tag keys", keys.count == 0);
  field_get_tag_names(b, 8, keys);
  EXPECT("a repeated key is listed each time, in the field's order",
         keys.count == 3 && keys[0] == core::id32("doc") && keys[1] == core::id32("button") && keys[2] == core::id32("doc"));
  destroy(b);

  BlockStruct o = create(type_id("test_option.block"));
  BlockInstance x = add(o);
  vn::Array<ID32> opts(vn::scratch_allocator());
  field_get_options(o, 0, opts);
  EXPECT("declared options in order", opts.count == 3 && opts[0] == id("alpha") && opts[1] == id("beta") && opts[2] == id("gamma"));
  EXPECT("an option field reads its default", field_get<u32>(o, x, 0) == id("alpha"));
  EXPECT("option tags", declared_option_tag(o, 0, 0, core::id32("display")) == id("Alpha") &&
                            declared_option_tag(o, 0, 0, core::id32("doc")) == id("first") && declared_option_tag(o, 0, 1, core::id32("display")) == 0 &&
                            declared_option_tag(o, 1, 0, core::id32("display")) == 0);
  EXPECT("an option array holds its authored default",
         field_array_count(o, x, 2) == 2 && field_value_at(o, x, 2, 0).as.option == id("gamma") && field_value_at(o, x, 2, 1).as.option == id("beta"));
  BlockTypeKey key = field_type_id(o, 0);
  EXPECT("an option field's type key names its local type", key.source == type_id("test_option.block") && key.type == id("Kind"));
  destroy(o);

  BlockStruct c = create(type_id("test_condition.block"));
  vn::Array<i32> watched(vn::scratch_allocator());
  field_get_watched_by(c, 0, watched);
  EXPECT("kind is watched by each conditioned field once", watched.count == 4 && watched[0] == 3 && watched[1] == 4 && watched[2] == 5 &&
                                                              watched[3] == 7);
  vn::array::clear(watched);
  field_get_watched_by(c, 2, watched);
  EXPECT("a field nothing reads has no list", watched.count == 0);
  EXPECT("hidden tags", field_hidden_by_tag(c, 6) && field_hidden_by_tag(c, 7) && !field_hidden_by_tag(c, 3));
  destroy(c);
}

// Object fields that name other block types, and parent links through writes.
void imported_types() {
  Scope scope;
  BlockStruct block = create(type_id("test_import_ref.block"));
  ID32 shared = type_id("test_import_shared.block");
  EXPECT("import: has 5 fields", field_count(block) == 5);
  i32 root_ref = get_field_index(block, id("root_ref")), sub_ref = get_field_index(block, id("sub_ref"));
  i32 response = get_field_index(block, id("response")), root_list = get_field_index(block, id("root_list"));
  i32 sub_list = get_field_index(block, id("sub_list"));
  ID32 reftype = core::id32("reftype"), subtype = core::id32("subtype");
  EXPECT("root_ref: object with reftype, no subtype", field_type(block, root_ref) == BlockFieldType::object && !field_is_array(block, root_ref) &&
                                                        field_tag_by_id(block, root_ref, reftype) == shared &&
                                                        field_tag_by_id(block, root_ref, subtype) == 0);
  EXPECT("sub_ref: subtype SharedEffect", field_tag_by_id(block, sub_ref, subtype) == id("SharedEffect"));
  vn::Array<ID32> opts(vn::scratch_allocator());
  field_get_options(block, response, opts);
  EXPECT("response: 3 option values", field_type(block, response) == BlockFieldType::option && opts.count == 3 &&
                                          vn::array::index_of(opts, id("overlap")) >= 0);
  EXPECT("lists are arrays of objects", field_is_array(block, root_list) && field_type(block, root_list) == BlockFieldType::object &&
                                            field_is_array(block, sub_list) && field_tag_by_id(block, sub_list, subtype) == id("SharedEffect"));
  EXPECT("top-level block parent is 0", get_internal_data(block)->parent == 0);
  EXPECT("root_list field_type_id has a source", get_internal_data(block)->field_type_id[root_list].source == shared);

  BlockInstance inst = add(block);
  BlockStruct single = field_get<BlockStruct>(block, inst, root_ref);
  BlockStruct local_single = field_get<BlockStruct>(block, inst, sub_ref);
  EXPECT("single object fields get children of the named types",
         get_type(single) == (BlockTypeKey{shared, 0}) && get_type(local_single) == (BlockTypeKey{shared, id("SharedEffect")}));
  field_array_add(block, inst, root_list);
  field_array_add(block, inst, sub_list);
  BlockFieldValue el = field_value_at(block, inst, root_list, 0);
  BlockStructData* child_data = get_internal_data(el.as.object);
  EXPECT("a list element gets its child at once", el.type == BlockFieldType::object && valid_block(el.as.object) &&
                                                      instance_count(el.as.object) == 1);
  EXPECT("the child's parent link names the owner row and element",
         child_data && child_data->parent == block && child_data->parent_instance == inst && child_data->parent_field_idx == root_list &&
             child_data->parent_array_idx == 0);
  EXPECT("a local-type list element is of the local type",
         get_type(field_value_at(block, inst, sub_list, 0).as.object) == (BlockTypeKey{shared, id("SharedEffect")}));
  BlockStruct child = el.as.object;
  BlockInstance child_inst = get_instance_at(child, 0);
  BlockFieldValue hello = text_value(BlockFieldType::string, "hello");
  field_set_value(child, child_inst, get_field_index(child, id("label")), -1, hello);
  EXPECT("a string written to a list child reads back", field_value(child, child_inst, get_field_index(child, id("label"))).as.id_32 == hello.as.id_32);
  field_set_value(child, child_inst, get_field_index(child, id("value")), -1, number(3.14));
  EXPECT("a number written to a list child reads back", field_value(child, child_inst, get_field_index(child, id("value"))).as.float64 == 3.14);

  // Replacing an element the way a script does.
  BlockStruct external = create(shared);
  add(external);
  BlockFieldValue obj;
  obj.type = BlockFieldType::object;
  obj.as.object = external;
  field_set_value(block, inst, root_list, 0, obj);
  EXPECT("the element now holds the external block", field_value_at(block, inst, root_list, 0).as.object == external);
  EXPECT("the external block is linked to the element", get_parent(external).block == block && get_parent(external).array_index == 0);
  EXPECT("the replaced child keeps its old link as an orphan", child_data->parent == block && child_data->parent_array_idx == 0);
  BlockFieldValue resp = text_value(BlockFieldType::option, "block");
  field_set_value(block, inst, response, -1, resp);
  EXPECT("an option write on the owner still works", field_value(block, inst, response).as.id_32 == resp.as.id_32);
  destroy(child);

  // Storing a single-instance block through the typed setter.
  BlockStruct owner = create(type_id("test_embed_owner.block"));
  BlockInstance oi = add(owner);
  i32 children = get_field_index(owner, id("children"));
  EXPECT("children names the root type", get_internal_data(owner)->field_type_id[children].source == type_id("test_embed_root.block"));
  field_array_add(owner, oi, children);
  BlockStruct embedded = field_value_at(owner, oi, children, 0).as.object;
  BlockStruct inner = field_get<BlockStruct>(embedded, get_instance_at(embedded, 0), get_field_index(embedded, id("inner")));
  EXPECT("an embedded child's own object field is allocated", valid_block(inner) &&
                                                                  field_get<u32>(inner, get_instance_at(inner, 0), 0) == id("default"));
  BlockStruct ext = create(type_id("test_embed_root.block"));
  add(ext);
  field_set<BlockStruct>(owner, oi, children, 0, ext);
  BlockStructData* ext_data = get_internal_data(ext);
  EXPECT("the stored block is rewired to the owner", ext_data->parent == owner && ext_data->parent_field_idx == children &&
                                                         ext_data->parent_array_idx == 0);
  destroy(embedded);
  destroy(owner);
  EXPECT("destroying the owner destroys what its elements hold", !valid_block(ext));
  destroy(block);
  EXPECT("and the external block stored in the other owner", !valid_block(external));
}

// A type whose object field holds its own type stops nesting instead of recursing forever.
void self_nesting() {
  Scope scope;
  const char def[] = "block = { fields = [ { name = \"next\" type = \"object\" tags = [ { name = \"reftype\" string = \"loop.block\" } ] } ] }";
  define(id("loop.block"), def, strlen(def));
  BlockStruct b = create(id("loop.block"));
  LogCapture log(spdlog::level::trace);
  add(b);
  EXPECT("a self-holding type stops at the nesting limit with a log line", log.has("nests deeper than"));
  destroy(b);

  // A chain linked by hand past the limit: the stored form leaves the deepest children out, once,
  // and reads back as the chain cut at the limit.
  const char link_def[] = "block = { fields = [ { name = \"next\" type = \"object\" tags = [] } ] }";
  define(id("vorn: blocks/test/hand_chain.block"), link_def, strlen(link_def));
  const i32 length = kMaxBlockNesting + 8;
  std::vector<BlockStruct> chain;
  for (i32 i = 0; i < length; ++i) {
    chain.push_back(create(id("vorn: blocks/test/hand_chain.block")));
    add(chain.back());
  }
  for (i32 i = length - 1; i > 0; --i) {
    BlockFieldValue v;
    v.type = BlockFieldType::object;
    v.as.object = chain[(size_t)i];
    field_set_value(chain[(size_t)i - 1], get_instance_at(chain[(size_t)i - 1], 0), 0, 0, v);
  }
  u64 size = 0;
  u8* bytes = nullptr;
  const i32 said = count_problem_lines("nest deeper than", [&] { bytes = compile_to_bytes(chain[0], size); });
  BlockStruct read = parse(bytes, size);
  i32 depth = 0;
  for (BlockStruct at = read; valid_block(at) && instance_count(at) == 1 && depth <= length; ++depth)
    at = field_value(at, get_instance_at(at, 0), 0).as.object;
  EXPECT("a chain past the limit is stored cut at the limit, said once, and reads back",
         said == 1 && read != 0 && depth == kMaxBlockNesting + 1);
  free_bytes(bytes);
  destroy(read);
  destroy(chain[0]);

  // The same chain as text, read twice: each read stops at the same depth with its line.
  std::string text = "{ next = ";
  for (i32 i = 0; i < length; ++i) text += "{ type = \"vorn: blocks/test/hand_chain.block\" next = ";
  text += "null";
  for (i32 i = 0; i < length; ++i) text += " }";
  text += " }";
  i32 depths[2] = {0, 0}, lines[2] = {0, 0};
  for (i32 round = 0; round < 2; ++round) {
    BlockStruct into = create(id("vorn: blocks/test/hand_chain.block"));
    const BlockInstance ix = add(into);
    lines[round] = count_problem_lines("objects nest deeper than", [&] { parse_fields_vn_text(into, ix, text.data(), text.size()); });
    for (BlockStruct at = field_value(into, ix, 0).as.object; valid_block(at) && instance_count(at) == 1 && depths[round] <= length;
         ++depths[round])
      at = field_value(at, get_instance_at(at, 0), 0).as.object;
    destroy(into);
  }
  EXPECT("a text nested past the limit is read cut at it, with its line, and the same on a second read",
         lines[0] == 1 && lines[1] == 1 && depths[0] == kMaxBlockNesting - 1 && depths[1] == depths[0]);

  // Untyped chains saved and read back (the field tagged is_ref, so the text names each link's
  // type): one within the form's limit comes back whole and quietly, one past it is stored cut at
  // the limit with its line.
  const char ref_def[] = "block = { fields = [ { name = \"next\" type = \"object\" tags = [ { name = \"is_ref\" string = \"\" } ] } ] }";
  define(id("vorn: blocks/test/ref_chain.block"), ref_def, strlen(ref_def));
  auto make_chain = [](i32 n) {
    std::vector<BlockStruct> links;
    for (i32 i = 0; i < n; ++i) {
      links.push_back(create(id("vorn: blocks/test/ref_chain.block")));
      add(links.back());
    }
    for (i32 i = n - 1; i > 0; --i) {
      BlockFieldValue v;
      v.type = BlockFieldType::object;
      v.as.object = links[(size_t)i];
      field_set_value(links[(size_t)i - 1], get_instance_at(links[(size_t)i - 1], 0), 0, 0, v);
    }
    return links[0];
  };
  auto chain_depth = [](BlockStruct at, i32 most) {
    i32 n = 0;
    for (; valid_block(at) && instance_count(at) == 1 && n <= most; ++n) at = field_value(at, get_instance_at(at, 0), 0).as.object;
    return n;
  };
  struct Form {
    const char* name;
    i32 limit;  // blocks a chain keeps
    BlockStruct (*round_trip)(BlockStruct);
  };
  const Form forms[] = {
      {"text", kMaxBlockNesting,
       [](BlockStruct b) {
         char* t = compile_to_vn(b);
         BlockStruct back = create_from_vn_text(id("vorn: blocks/test/chain.vn"), t, strlen(t));
         free(t);
         return back;
       }},
      {"binary", kMaxBlockNesting + 1,
       [](BlockStruct b) {
         u64 n = 0;
         u8* bytes = compile_to_bytes(b, n);
         BlockStruct back = parse(bytes, n);
         free_bytes(bytes);
         return back;
       }},
  };
  for (const Form& form : forms) {
    for (const i32 n : {20, form.limit, form.limit + 1}) {
      BlockStruct head = make_chain(n);
      BlockStruct back = 0;
      const i32 said = count_problem_lines("nest deeper than", [&] { back = form.round_trip(head); });
      const i32 got = chain_depth(back, n);
      EXPECT(std::string("an untyped chain of ") + std::to_string(n) + " through the " + form.name + " form comes back " +
                 std::to_string(got) + " deep, with " + std::to_string(said) + " lines",
             got == std::min(n, form.limit) && said == (n > form.limit ? 1 : 0));
      destroy(back);
      destroy(head);
    }
  }

  // Through declared types (a chain of types, each holding the next): the text's values are read
  // down to the limit's level exactly.
  auto level_type = [](i32 k) { return "vorn: blocks/test/level_" + std::to_string(k) + ".block"; };
  for (i32 k = length; k >= 0; --k) {
    std::string def = "block = { fields = [ { name = \"v\" type = \"number\" default = 0 }";
    if (k < length) def += " { name = \"next\" type = \"object\" tags = [ { name = \"reftype\" string = \"" + level_type(k + 1) + "\" } ] }";
    def += " ] }";
    define(id(level_type(k).c_str()), def.data(), def.size());
  }
  std::string levels = "{ v = 1";
  for (i32 k = 1; k <= length; ++k) levels += " next = { v = " + std::to_string(k + 1);
  for (i32 k = 0; k <= length; ++k) levels += " }";
  BlockStruct top = create(id(level_type(0).c_str()));
  const BlockInstance tx = add(top);
  const i32 said_levels = count_problem_lines("objects nest deeper than", [&] { parse_fields_vn_text(top, tx, levels.data(), levels.size()); });
  i32 read_levels = 0;
  BlockStruct at = top;
  for (i32 k = 0; k <= length && valid_block(at); ++k) {
    const BlockInstance ax = get_instance_at(at, 0);
    if (field_value(at, ax, 0).as.float64 != (f64)(k + 1)) break;
    read_levels += 1;
    at = k < length ? field_value(at, ax, 1).as.object : BlockStruct(0);
  }
  EXPECT("a text through declared types is read down to the nesting limit, said once",
         said_levels == 1 && read_levels == kMaxBlockNesting);
  destroy(top);
}


// --- change events, history, snapshots, capacity, appending and merging ----------------

namespace {

void flush() { vorn::frame::flush_tick_queue(); }

f64 num(BlockStruct b, BlockInstance x, i32 field, i32 element = 0) { return field_value_at(b, x, field, element).as.float64; }

BlockStruct child_of(BlockStruct b, BlockInstance x, i32 field) { return field_value(b, x, field).as.object; }

BlockInstance first(BlockStruct b) { return get_instance_at(b, 0); }

u64 blocks_bytes() { return alloc()->total_allocated(); }

// Grows a handle array's tables ahead, so that their growth during a measurement is not
// counted as a leak (freed indices wait in a queue before reuse, so fresh ones are taken).
template <typename T>
void reserve_tables(parray<T>& pa, u32 room) {
  auto more = [room](auto& a) {
    if (a.capacity < a.count + room) vn::array::set_capacity(a, a.count + room);
  };
  more(pa._generations);
  more(pa._sparse_to_dense);
  more(pa._items);
  more(pa._handles);
  if (pa._free.ring.count < pa._free.count + room) vn::queue::grow(pa._free, pa._free.count + room);
}

void reserve_block_tables(u32 room = 4096) {
  reserve_tables(detail::g_state->block_pool, room);
  // The generation of each pool index grows with the pool.
  vn::Array<detail::GenerationSlot>& g = detail::g_state->generations;
  if (g.capacity < g.count + room) vn::array::set_capacity(g, g.count + room);
}

struct Seen {
  i32 calls = 0;
  ID32 tag = 0;
  BlockStruct block = 0;
  BlockInstance instance = 0;
  u64 change_index = 0;
  ID32 change_id = 0;
  std::string path;
  std::vector<bool> transient;
  std::vector<u64> indices;
  std::vector<ID32> ids;
};

BlockListenerFn recorder(Seen& seen) {
  return [&seen](ID32 event, BlockStruct block, BlockInstance instance, const char* path, u64 change_index, ID32 change_id, bool transient) {
    seen.calls += 1;
    seen.tag = event;
    seen.block = block;
    seen.instance = instance;
    seen.change_index = change_index;
    seen.change_id = change_id;
    seen.path = path;
    seen.transient.push_back(transient);
    seen.indices.push_back(change_index);
    seen.ids.push_back(change_id);
  };
}

struct HistorySeen {
  i32 calls = 0;
  ID32 tag = 0;
  BlockStruct snapshot = 0;
  std::string path;
  u32 handle = 0;
};

BlockHistoryListenerFn history_recorder(HistorySeen& seen) {
  return [&seen](ID32 event, BlockStruct, BlockInstance, const char* path, BlockStruct snapshot, u64, ID32, u32 handle) {
    seen.calls += 1;
    seen.tag = event;
    seen.snapshot = snapshot;
    seen.path = path;
    seen.handle = handle;
  };
}

}  // namespace

// Change listeners: queued deliveries, bubbling, paths, removal at any time.
// A change's path up a chain of declared types: a write sixteen blocks deep still reaches the
// top; one seventeen deep reaches the block below the top and no further, with one log line.
void change_path_depth() {
  Scope scope;
  auto level_type = [](i32 k) { return "vorn: blocks/test/change_level_" + std::to_string(k) + ".block"; };
  const i32 deepest = kMaxBlockFieldPathCount;
  for (i32 k = deepest; k >= 0; --k) {
    std::string def = "block = { fields = [ { name = \"v\" type = \"number\" default = 0 }";
    if (k < deepest) def += " { name = \"next\" type = \"object\" tags = [ { name = \"reftype\" string = \"" + level_type(k + 1) + "\" } ] }";
    def += " ] }";
    define(id(level_type(k).c_str()), def.data(), def.size());
  }
  BlockStruct top = create(id(level_type(0).c_str()));
  add(top);
  std::vector<BlockStruct> chain{top};
  for (i32 k = 1; k <= deepest && valid_block(chain.back()); ++k) chain.push_back(child_of(chain.back(), first(chain.back()), 1));
  EXPECT("the chain of declared types is made to its deepest level", (i32)chain.size() == deepest + 1 && valid_block(chain.back()));
  if ((i32)chain.size() != deepest + 1) {
    destroy(top);
    return;
  }
  struct Case {
    i32 written, listened;
    i32 nexts;  // the path's "next." count; -1: not heard
  };
  const Case cases[] = {{15, 0, 15}, {15, 1, 14}, {16, 1, 15}, {16, 0, -1}, {16, 16, 0}, {1, 0, 1}};
  for (const Case& c : cases) {
    std::vector<std::string> heard;
    const u32 h = listen(chain[(size_t)c.listened],
                         [&heard](ID32, BlockStruct, BlockInstance, const char* path, u64, ID32, bool) { heard.push_back(path); });
    BlockStruct at = chain[(size_t)c.written];
    const i32 lines = count_problem_lines("blocks deep reaches no block above", [&] {
      field_set_value(at, first(at), 0, 0, number(c.written));
      flush();
    });
    std::vector<std::string> expected;
    if (c.nexts >= 0) {
      std::string path;
      for (i32 i = 0; i < c.nexts; ++i) path += "next.";
      expected.push_back(path + "v");
    }
    EXPECT("a write at level " + std::to_string(c.written) + " heard at level " + std::to_string(c.listened) + ": " +
               (c.nexts < 0 ? std::string("not heard") : expected[0]) + (c.written >= deepest ? ", with one log line" : ""),
           heard == expected && lines == (c.written >= deepest ? 1 : 0));
    unlisten(chain[(size_t)c.listened], h);
  }
  destroy(top);
}

void change_listeners() {
  Scope scope;
  BlockStruct b = create(type_id("test.block"));
  BlockInstance x = add(b);
  Seen seen;
  u32 lh = listen(b, recorder(seen));
  EXPECT("listen gives a handle", lh != 0);
  field_set_value(b, x, 0, 0, number(7));
  EXPECT("nothing is delivered before the tick queue drains", seen.calls == 0);
  flush();
  EXPECT("one write is delivered once after the drain, as field.set of that row",
         seen.calls == 1 && seen.tag == events::field_set && seen.tag == strings::add("field.set") && seen.block == b && seen.instance == x &&
             seen.change_index != 0 && seen.path == "value");
  seen = Seen();
  for (int i = 0; i < 3; ++i) field_set_value(b, x, 0, 0, number(i));
  flush();
  EXPECT("three writes give three calls with rising indices and distinct ids",
         seen.calls == 3 && seen.indices[0] < seen.indices[1] && seen.indices[1] < seen.indices[2] && seen.ids[0] != seen.ids[1] &&
             seen.ids[1] != seen.ids[2]);
  // The data is read at the drain, not at the write.
  f64 seen_value = -1;
  u32 reader = listen(b, [&](ID32, BlockStruct blk, BlockInstance inst, const char*, u64, ID32, bool) { seen_value = num(blk, inst, 0); });
  field_set_value(b, x, 0, 0, number(1));
  field_set_value(b, x, 0, 0, number(2));
  flush();
  EXPECT("listeners see the data as it is at the drain", seen_value == 2.0);
  unlisten(b, reader);
  seen = Seen();
  field_set_value(b, x, 0, 0, number(5));
  EXPECT("unlisten of a live handle succeeds", unlisten(b, lh));
  flush();
  EXPECT("a listener removed after the write and before the drain is not called", seen.calls == 0);
  EXPECT("a second unlisten of the handle is refused", !unlisten(b, lh));
  EXPECT("unlisten on a block that is not live is refused", !unlisten(0, lh));
  {
    BlockStruct gone = vorn::test::blocks_fixture::gone_block(type_id("test.block"));
    LogCapture log(spdlog::level::trace);
    const u32 change = listen(gone, recorder(seen));
    const u32 history = history_listen(gone, [](ID32, BlockStruct, BlockInstance, const char*, BlockStruct, u64, ID32, u32) {});
    EXPECT("listening to a destroyed block gives no handle, for changes and history alike, and says so",
           change == 0 && history == 0 && log.has("vorn / blocks / listen / block ") &&
               log.has("vorn / blocks / history_listen / block "));
  }
  {
    // An empty function listens without being called: the listener after it still hears.
    Seen after;
    const u32 empty = listen(b, BlockListenerFn());
    const u32 next = listen(b, recorder(after));
    field_set_value(b, x, 0, 0, number(6));
    flush();
    EXPECT("an empty listener is passed over and the one after it hears the write", empty != 0 && after.calls == 1);
    unlisten(b, empty);
    unlisten(b, next);
  }
  u32 hh = history_listen(b, [](ID32, BlockStruct, BlockInstance, const char*, BlockStruct, u64, ID32, u32) {});
  EXPECT("a history handle is not a change-listener handle", !unlisten(b, hh) && history_unlisten(b, hh) && !history_unlisten(b, hh));

  // A manual emit carries its own event id.
  Seen manual;
  u32 mh = listen(b, recorder(manual));
  ID32 custom = strings::add("custom.event");
  emit(custom, b, x, 0, -1, next_change_id(), core::random_id32());
  flush();
  EXPECT("a manual emit reaches listeners with its event id", manual.calls == 1 && manual.tag == custom);
  unlisten(b, mh);

  // A manual history entry by path: the path as text (empty for none), a fresh change index
  // each, the caller's tag.
  {
    struct Heard {
      ID32 event;
      BlockInstance instance;
      std::string path;
      u64 index;
      ID32 tag;
    };
    std::vector<Heard> heard;
    const u32 h = history_listen(b, [&](ID32 event, BlockStruct, BlockInstance at, const char* path, BlockStruct, u64 index, ID32 tag, u32) {
      heard.push_back({event, at, path ? path : "(null)", index, tag});
    });
    const BlockFieldPath path = field_path_from_cstr(b, x, "value");
    const ID32 tag = strings::add("manual.tag");
    history_emit_path(custom, b, x, &path, 0, tag);
    history_emit_path(custom, b, x, nullptr, 0, 0);
    flush();
    EXPECT("history_emit_path: each entry reaches the history listener with its path, a new change index and its tag",
           heard.size() == 2 && heard[0].event == custom && heard[0].instance == x && heard[0].path == "value" &&
               heard[0].tag == tag && heard[1].path.empty() && heard[1].tag == 0 && heard[1].index == heard[0].index + 1);
    history_unlisten(b, h);
  }

  // Emitting with nobody on the chain queues and allocates nothing.
  {
    u64 queued = frame::queued_count(frame::Queue::tick);
    u64 bytes = blocks_bytes();
    field_set_value(b, x, 0, 0, number(9));
    emit(events::field_set, b, x, 0, -1, next_change_id(), 1);
    EXPECT("without listeners a write and an emit queue and allocate nothing",
           frame::queued_count(frame::Queue::tick) == queued && blocks_bytes() == bytes);
  }
  destroy(b);

  // Bubbling: child listeners first, the parent's with the path through the object field.
  BlockStruct root = create(type_id("test_nested.block"));
  BlockInstance rx = add(root);
  BlockStruct child = child_of(root, rx, 1);
  BlockStruct grand = child_of(child, first(child), 1);
  std::vector<std::string> order;
  auto tagger = [&order](const char* who) {
    return [&order, who](ID32, BlockStruct, BlockInstance, const char* path, u64, ID32, bool) { order.push_back(std::string(who) + ":" + path); };
  };
  u32 c1 = listen(child, tagger("child1"));
  u32 c2 = listen(child, tagger("child2"));
  u32 r1 = listen(root, tagger("root"));
  field_set_value(grand, first(grand), 0, 0, number(3));
  flush();
  EXPECT("a write two levels down reaches every listener up the chain, nearest first, each with its own path",
         (order == std::vector<std::string>{"child1:deeper.deep_value", "child2:deeper.deep_value", "root:inner.deeper.deep_value"}));
  // Removing another listener during a delivery neither skips nor repeats the others.
  order.clear();
  unlisten(child, c1);
  unlisten(child, c2);
  i32 a_calls = 0, b_calls = 0, c_calls = 0;
  u32 ha = 0, hb = 0, hc = 0;
  ha = listen(child, [&](ID32, BlockStruct, BlockInstance, const char*, u64, ID32, bool) {
    a_calls += 1;
    unlisten(child, ha);  // itself
    unlisten(child, hb);  // the next one
  });
  hb = listen(child, [&](ID32, BlockStruct, BlockInstance, const char*, u64, ID32, bool) { b_calls += 1; });
  hc = listen(child, [&](ID32, BlockStruct, BlockInstance, const char*, u64, ID32, bool) {
    c_calls += 1;
    listen(child, [&](ID32, BlockStruct, BlockInstance, const char*, u64, ID32, bool) { c_calls += 100; });
  });
  field_set_value(child, first(child), 0, 0, number(4));
  flush();
  EXPECT("a listener removing itself and the next during a delivery: the removed one is not called, the rest once, the added one not yet",
         a_calls == 1 && b_calls == 0 && c_calls == 1);
  unlisten(child, hc);
  unlisten(root, r1);
  {
    // Listeners removed during one delivery are freed when it ends, and only then: a later
    // delivery frees nothing more, and two new listeners get records of their own.
    BlockStruct b = create(type_id("test.block"));
    BlockInstance x = add(b);
    u32 gone = 0, gone_history = 0;
    set_record_history(b, true);
    set_max_history(b, 1);  // each write then replaces the one entry: the history holds steady bytes
    field_set_value(b, x, 0, 0, number(0));
    flush();
    bool remove_now = false;
    history_listen(b, [&](ID32, BlockStruct, BlockInstance, const char*, BlockStruct, u64, ID32, u32) {
      if (remove_now) history_unlisten(b, gone_history);
    });
    gone_history = history_listen(b, [](ID32, BlockStruct, BlockInstance, const char*, BlockStruct, u64, ID32, u32) {});
    reserve_tables(*get_internal_data(b)->history_listeners, 4);
    // The same write twice, the second removing a listener: it ends with fewer bytes.
    i64 grew[2];
    for (i32 round = 0; round < 2; ++round) {
      remove_now = round == 1;
      const u64 before = blocks_bytes();
      field_set_value(b, x, 0, 0, number(1 + round));
      flush();
      grew[round] = (i64)blocks_bytes() - (i64)before;
    }
    EXPECT("a history listener removed during a delivery is freed when it ends", grew[1] < grew[0]);
    listen(b, [&](ID32, BlockStruct, BlockInstance, const char*, u64, ID32, bool) { unlisten(b, gone); });
    gone = listen(b, [](ID32, BlockStruct, BlockInstance, const char*, u64, ID32, bool) {});
    field_set_value(b, x, 0, 0, number(5));
    flush();
    set_record_history(b, false);  // entries would hold bytes of their own
    const u64 bytes = blocks_bytes();
    field_set_value(b, x, 0, 0, number(3));
    flush();
    EXPECT("a delivery after one that removed listeners leaves the store's bytes as they were", blocks_bytes() == bytes);
    i32 heard_a = 0, heard_b = 0;
    const u32 a = listen(b, [&](ID32, BlockStruct, BlockInstance, const char*, u64, ID32, bool) { heard_a += 1; });
    listen(b, [&](ID32, BlockStruct, BlockInstance, const char*, u64, ID32, bool) { heard_b += 10; });
    field_set_value(b, x, 0, 0, number(4));
    flush();
    EXPECT("two listeners added after it are each called once", heard_a == 1 && heard_b == 10);
    const u64 held = blocks_bytes();
    unlisten(b, a);
    EXPECT("after those deliveries an unlisten frees its record at once", blocks_bytes() < held);
    const u32 h = history_listen(b, [](ID32, BlockStruct, BlockInstance, const char*, BlockStruct, u64, ID32, u32) {});
    const u64 held_history = blocks_bytes();
    EXPECT("and so does a history unlisten outside a delivery", history_unlisten(b, h) && blocks_bytes() < held_history);
    destroy(b);
  }
  {
    // A block destroyed outside a delivery frees its listeners at once.
    BlockStruct warm = create(type_id("test.block"));
    add(warm);
    destroy(warm);
    const u64 bytes = blocks_bytes();
    BlockStruct b = create(type_id("test.block"));
    add(b);
    listen(b, [](ID32, BlockStruct, BlockInstance, const char*, u64, ID32, bool) {});
    history_listen(b, [](ID32, BlockStruct, BlockInstance, const char*, BlockStruct, u64, ID32, u32) {});
    destroy(b);
    EXPECT("destroying a listened block outside a delivery leaves the store's bytes as before it was made", blocks_bytes() == bytes);
  }
  // A block destroyed by a listener mid-delivery ends its deliveries safely.
  i32 after = 0;
  i32 destroyed_by = 0;
  listen(child, [&](ID32, BlockStruct, BlockInstance, const char*, u64, ID32, bool) {
    destroy(root);
    destroyed_by += 1;  // the listener's own captures outlive its block's destroy
  });
  listen(child, [&](ID32, BlockStruct, BlockInstance, const char*, u64, ID32, bool) { after += 1; });
  field_set_value(child, first(child), 0, 0, number(5));
  flush();
  EXPECT("a listener that destroys the chain stops the delivery to that block",
         destroyed_by == 1 && after == 0 && !valid_block(child) && !valid_block(root));

  // Object array elements in the path: child.2.x
  const char text[] = "block = { types = [ { name = \"E\" fields = [ { name = \"x\" type = \"number\" } ] } ] "
                      "fields = [ { name = \"child\" type = \"[.E]\" } ] }";
  define(id("vorn: blocks/test/event_path.block"), text, strlen(text));
  BlockStruct holder = create(id("vorn: blocks/test/event_path.block"));
  BlockInstance hx = add(holder);
  for (int i = 0; i < 3; ++i) field_array_add(holder, hx, 0);
  BlockStruct third = field_value_at(holder, hx, 0, 2).as.object;
  Seen up, down;
  listen(holder, recorder(up));
  listen(third, recorder(down));
  field_set_value(third, first(third), 0, 0, number(1));
  flush();
  EXPECT("a write in element 2's child reads x below and child.2.x above", down.path == "x" && up.path == "child.2.x" && up.instance == hx);
  // Removed fields are silent.
  get_internal_data(holder)->field_removed.count = 0;
  vn::array::push(get_internal_data(holder)->field_removed, (u8)1);
  up = Seen();
  emit(events::field_set, holder, hx, 0, -1, next_change_id(), 1);
  flush();
  EXPECT("an emit on a removed field is silent", up.calls == 0);
  get_internal_data(holder)->field_removed.count = 0;
  destroy(holder);
  flush();
}

// Transient spans: the flag at the write decides; ignored spans take no snapshot and leave writes unmarked.
// Writes to plain fields of a root block made one after another are delivered in write order,
// each with its own row, path, index and id, also where a queued call or another block's write
// comes between them; a write made during the delivery comes after the rest, and nothing is
// left allocated once they are delivered.
void change_rows() {
  Scope scope;
  BlockStruct p = create(type_id("test_primitives.block"));
  BlockStruct other = create(type_id("test.block"));
  const BlockInstance a = add(p), b = add(p), o = add(other);
  const i32 n = get_field_index(p, strings::add("n")), f3 = get_field_index(p, strings::add("f3"));
  std::vector<std::string> order;
  std::vector<u64> indices;
  std::vector<ID32> ids;
  bool rewrite = false;
  auto name = [&](BlockInstance x) { return x == a ? "a" : x == b ? "b" : "?"; };
  listen(p, [&](ID32 event, BlockStruct, BlockInstance x, const char* path, u64 index, ID32 id, bool) {
    order.push_back(std::string("p.") + name(x) + "." + path + (event == events::field_set ? "" : "!"));
    indices.push_back(index);
    ids.push_back(id);
    if (rewrite) rewrite = false, field_set_value(p, a, n, -1, number(9));
  });
  listen(other, [&](ID32, BlockStruct, BlockInstance x, const char* path, u64, ID32, bool) {
    order.push_back(std::string("other.") + (x == o ? "o" : "?") + "." + path);
  });
  BlockFieldValue v3;
  v3.type = BlockFieldType::float3;
  v3.as.f32vec3 = glm::vec3(1, 2, 3);
  // Jobs waiting at once are listed: the list has room for as many as below before the count.
  for (int k = 0; k < 6; ++k) field_set_value(k % 2 ? p : other, k % 2 ? a : o, k % 2 ? n : 0, -1, number(k));
  flush();
  order.clear(), indices.clear(), ids.clear();
  rewrite = true;
  const u64 bytes = blocks_bytes();
  field_set_value(p, a, n, -1, number(1));
  field_set_value(p, b, f3, -1, v3);
  field_set_value(p, a, f3, -1, v3);
  frame::tick_queue([&] { order.push_back("queued"); });
  field_set_value(p, b, n, -1, number(2));
  field_set_value(other, o, 0, -1, number(3));
  field_set_value(p, a, n, -1, number(4));
  emit(events::layout_refresh, p, b, n, -1, next_change_id(), 7);
  flush();
  EXPECT("rows of one block are delivered in write order around a queued call and another block's write",
         (order == std::vector<std::string>{"p.a.n", "p.b.f3", "p.a.f3", "queued", "p.b.n", "other.o.value", "p.a.n",
                                            "p.b.n!", "p.a.n"}));
  bool rising = indices.size() == 7, distinct = rising;
  for (size_t i = 1; i < indices.size(); ++i) {
    rising = rising && indices[i - 1] < indices[i];
    distinct = distinct && ids[i] != ids[i - 1];
  }
  EXPECT("each row keeps its own change index and id", rising && distinct && ids[5] == 7);
  EXPECT("the values are the last written", num(p, a, n) == 9.0 && num(p, b, n) == 2.0);
  EXPECT("nothing is left allocated once the rows are delivered", blocks_bytes() == bytes);
  destroy(p);
  destroy(other);
}

void transient_spans() {
  Scope scope;
  {
    // A span asked of a block that is gone or a row that is not live is refused with its line.
    BlockStruct b = create(type_id("test.block"));
    BlockInstance x = add(b);
    BlockStruct gone = vorn::test::blocks_fixture::gone_block(type_id("test.block"));
    set_record_history(b, true);
    struct Case {
      const char* what;
      BlockStruct block;
      BlockInstance row;
      const char* line;
    } cases[] = {
        {"a span on a gone block", gone, x, "set_transient / block"},
        {"a span on a row not live", b, 999, "set_transient / instance 999 is not live"},
    };
    for (const Case& c : cases) {
      LogCapture log(spdlog::level::trace);
      set_transient(c.block, c.row, true, false, false);
      EXPECT(c.what, log.has(std::string("vorn / blocks / ") + c.line) && !get_transient(c.block, c.row) &&
                         get_transient_snapshot(c.block, c.row) == 0 && !get_transient(b, x));
    }
    // A snapshot takes no field of a row that is not live.
    BlockStruct snap = make_empty_snapshot(b, x);
    {
      LogCapture log(spdlog::level::trace);
      snapshot_add_field(b, 999, 0, snap);
      EXPECT("a snapshot refuses a row not live", log.has("snapshot / instance 999 is not a visible row") && field_count(snap) == 0);
      snapshot_add_field(b, x, 0, snap);
      EXPECT("and takes a live row's field", field_count(snap) == 1);
    }
    destroy(snap);
    EXPECT("no snapshot of a gone block", make_empty_snapshot(gone, x) == 0);
    destroy(b);
  }
  {
    BlockStruct b = create(type_id("test.block"));
    BlockInstance x = add(b);
    set_record_history(b, true);
    Seen seen;
    HistorySeen hist;
    u32 lh = listen(b, recorder(seen));
    u32 hh = history_listen(b, history_recorder(hist));
    struct Case {
      const char* what;
      std::function<void()> steps;
      std::vector<bool> flags;
      i32 recorded;
    };
    Case cases[] = {
        {"a plain write is plain and recorded", [&] { field_set_value(b, x, 0, 0, number(1)); }, {false}, 1},
        {"a write in a span ended before the drain is transient and not recorded",
         [&] {
           set_transient(b, x, true);
           field_set_value(b, x, 0, 0, number(2));
           set_transient(b, x, false);
         },
         {true},
         0},
        {"a plain write drained while transient is plain and recorded",
         [&] {
           field_set_value(b, x, 0, 0, number(3));
           set_transient(b, x, true);
         },
         {false},
         1},
        {"a write held transient across the drain is transient", [&] { field_set_value(b, x, 0, 0, number(4)); }, {true}, 0},
        {"two writes in one frame keep their own state in order",
         [&] {
           field_set_value(b, x, 0, 0, number(5));
           set_transient(b, x, false);
           field_set_value(b, x, 0, 0, number(6));
         },
         {true, false},
         1},
    };
    for (Case& c : cases) {
      seen = Seen();
      hist = HistorySeen();
      c.steps();
      flush();
      EXPECT(c.what, seen.transient == c.flags && hist.calls == c.recorded);
    }
    seen = Seen();
    hist = HistorySeen();
    set_transient(b, x, true);
    BlockStruct snap = get_transient_snapshot(b, x);
    field_set_value(b, x, 0, 0, number(7));
    set_transient(b, x, false, true);
    flush();
    EXPECT("a commit records one transient.commit entry with the span's snapshot",
           seen.transient == std::vector<bool>{true} && hist.calls == 1 && hist.tag == events::transient_commit && hist.snapshot == snap &&
               valid_block(snap) && !get_transient(b, x) && get_transient_snapshot(b, x) == 0);
    unlisten(b, lh);
    history_unlisten(b, hh);
    destroy(b);
    flush();
    EXPECT("the committed snapshot goes with the block's history", !valid_block(snap));
  }
  {
    // A raw bulk write marks what an ignored span leaves unmarked: refused while any row is in one.
    BlockStruct b = create(type_id("test.block"));
    BlockInstance first = add(b), last = add(b);
    bool free_before = bulk_writable(b);
    set_transient(b, first, true, false, true);
    bool first_held = !bulk_writable(b);
    set_transient(b, first, false);
    set_transient(b, last, true, false, true);
    bool last_held = !bulk_writable(b);
    set_transient(b, last, false);
    EXPECT("bulk writes are refused while the first or the last row is in an ignored span",
           free_before && first_held && last_held && bulk_writable(b));
    destroy(b);
  }
  {
    BlockStruct b = create(type_id("test.block"));
    BlockInstance x = add(b);
    set_record_history(b, true);
    Seen seen;
    HistorySeen hist;
    listen(b, recorder(seen));
    history_listen(b, history_recorder(hist));
    set_transient(b, x, true, false, true);
    EXPECT("an ignored span is on and takes no snapshot", get_transient(b, x) && get_transient_snapshot(b, x) == 0);
    field_set_value(b, x, 0, 0, number(1));
    set_transient(b, x, false);
    flush();
    EXPECT("an ignored write is stored, reported transient, not recorded and not marked",
           num(b, x, 0) == 1.0 && seen.transient == std::vector<bool>{true} && hist.calls == 0 &&
               field_get_modified(b, x, 0) == BlockFieldModified::none && !get_transient(b, x));
    hist = HistorySeen();
    set_transient(b, x, true, false, true);
    set_transient(b, x, true);
    EXPECT("a plain start inside an ignored span takes no snapshot", get_transient_snapshot(b, x) == 0);
    field_set_value(b, x, 0, 0, number(2));
    EXPECT("and keeps the span ignored", field_get_modified(b, x, 0) == BlockFieldModified::none);
    set_transient(b, x, false, true);
    flush();
    EXPECT("a commit of an ignored span records nothing", hist.calls == 0);
    set_transient(b, x, true);
    BlockStruct snap = get_transient_snapshot(b, x);
    set_transient(b, x, true, false, true);
    EXPECT("an ignored start inside a plain span keeps its snapshot", valid_block(snap) && get_transient_snapshot(b, x) == snap);
    set_transient(b, x, false);
    EXPECT("ending without commit destroys the snapshot", !valid_block(snap) && get_transient_snapshot(b, x) == 0);
    hist = HistorySeen();
    field_set_value(b, x, 0, 0, number(3));
    set_transient(b, x, true, false, true);
    field_set_value(b, x, 0, 0, number(4));
    set_transient(b, x, false);
    flush();
    EXPECT("a field marked before an ignored span stays marked; only the plain write is recorded",
           field_get_modified(b, x, 0) == BlockFieldModified::direct && hist.calls == 1);
    set_record_history(b, false);
    BlockInstance other = add(b);
    set_transient(b, other, true, false, true);
    field_set_value(b, other, 0, 0, number(5));
    set_transient(b, other, false);
    EXPECT("without history an ignored write is unmarked too", field_get_modified(b, other, 0) == BlockFieldModified::none);
    // Recording switched off during a plain span: the snapshot is not kept forever.
    set_record_history(b, true);
    set_transient(b, other, true);
    field_set_value(b, other, 0, 0, number(6));
    EXPECT("a write in a plain span marks its field", field_get_modified(b, other, 0) == BlockFieldModified::direct);
    BlockStruct kept = get_transient_snapshot(b, other);
    set_record_history(b, false);
    set_transient(b, other, false, true);
    EXPECT("a span whose block stopped recording destroys its snapshot at the end", valid_block(kept) == false);
    destroy(b);
    flush();
  }
  {
    BlockStruct root = create(type_id("test_nested.block"));
    BlockInstance rx = add(root);
    BlockStruct child = child_of(root, rx, 1);
    BlockInstance cx = first(child);
    set_record_history(root, true);
    set_transient(root, rx, true, false, true);
    field_set_value(child, cx, 0, 0, number(1));
    set_transient(root, rx, false);
    EXPECT("an ignored root leaves a nested write stored and unmarked",
           num(child, cx, 0) == 1.0 && field_get_modified(child, cx, 0) == BlockFieldModified::none &&
               field_get_modified(root, rx, 1) == BlockFieldModified::none);
    Seen seen;
    HistorySeen hist;
    listen(root, recorder(seen));
    history_listen(root, history_recorder(hist));
    field_set_value(child, cx, 0, 0, number(1));
    flush();
    EXPECT("a plain nested write is reported once on the root, plain, and recorded",
           seen.calls == 1 && seen.transient == std::vector<bool>{false} && hist.calls == 1 && hist.path == "inner.nested_value");
    seen = Seen();
    hist = HistorySeen();
    set_transient(root, rx, true);
    field_set_value(child, cx, 0, 0, number(2));
    set_transient(root, rx, false);
    flush();
    EXPECT("a nested write under a transient root is transient and not recorded",
           seen.transient == std::vector<bool>{true} && hist.calls == 0);
    seen = Seen();
    hist = HistorySeen();
    set_transient(child, cx, true);
    field_set_value(child, cx, 0, 0, number(3));
    set_transient(child, cx, false);
    flush();
    EXPECT("a transient leaf under a plain root is plain and recorded", seen.transient == std::vector<bool>{false} && hist.calls == 1);
    destroy(root);
    flush();
  }
  {
    BlockStruct b = create(type_id("test_array.block"));
    BlockInstance x = add(b);
    field_array_add(b, x, 0);
    field_set_modified_at(b, x, 0, 0, false);
    set_transient(b, x, true, false, true);
    field_set_value(b, x, 0, 0, number(1));
    set_transient(b, x, false);
    EXPECT("an ignored array write is stored and leaves the element unmarked",
           num(b, x, 0, 0) == 1.0 && field_get_modified_at(b, x, 0, 0) == BlockFieldModified::none);
    destroy(b);
    flush();
  }
}

// History: recording, caps, paths, transient rows, destroyed blocks.
void history() {
  Scope scope;
  {
    BlockStruct b = create(type_id("test.block"));
    BlockInstance x = add(b);
    BlockStructData* data = get_internal_data(b);
    EXPECT("recording is off for a new block", !get_record_history(b) && data->history.count == 0);
    field_set_value(b, x, 0, 0, number(1));
    EXPECT("nothing is recorded while off", data->history.count == 0);
    set_record_history(b, true);
    for (int i = 0; i < 5; ++i) field_set_value(b, x, 0, 0, number(i));
    EXPECT("one entry per write", data->history.count == 5);
    BlockStruct oldest = data->history.items[0].snapshot;
    BlockStruct kept = data->history.items[3].snapshot;
    EXPECT("a field write keeps a snapshot of the value before it",
           valid_block(oldest) && num(oldest, first(oldest), 0) == 1.0 && field_count(oldest) == 1);
    set_max_history(b, 2);
    EXPECT("lowering the cap drops the oldest at once and destroys their snapshots",
           data->history.count == 2 && !valid_block(oldest) && data->history.items[0].snapshot == kept);
    field_set_value(b, x, 0, 0, number(99));
    EXPECT("a later write keeps the list at the cap and destroys the dropped entry's snapshot",
           data->history.count == 2 && !valid_block(kept) && valid_block(data->history.items[0].snapshot) &&
               valid_block(data->history.items[1].snapshot));
    set_max_history(b, 3);
    for (int i = 0; i < 4; ++i) field_set_value(b, x, 0, 0, number(i));
    EXPECT("writes beyond a cap of 3 keep 3", data->history.count == 3);
    set_max_history(b, 0);
    field_set_value(b, x, 0, 0, number(7));
    EXPECT("a cap of 0 is no cap: the entries stay and a write adds one", data->history.count == 4);
    set_max_history(b, 1);
    const u64 at_cap = data->history.count;
    field_set_value(b, x, 0, 0, number(8));
    EXPECT("a cap of 1 trims at once and keeps the newest entry alone, the value before the last write",
           at_cap == 1 && data->history.count == 1 && num(data->history.items[0].snapshot, first(data->history.items[0].snapshot), 0) == 7.0);
    set_max_history(b, -1);
    vn::array::clear(data->history);  // snapshots are left to shutdown
    set_transient(b, x, true);
    field_set_value(b, x, 0, 0, number(1));
    field_set_value(b, x, 0, 0, number(2));
    EXPECT("writes to a transient row are not recorded", data->history.count == 0);
    set_transient(b, x, false);
    BlockInstance y = add(b);
    EXPECT("a create is recorded with no snapshot", data->history.count == 1 && data->history.items[0].snapshot == 0);
    field_set_value(b, y, 0, 0, number(3));
    EXPECT("a plain row records its writes", data->history.count == 2);
    // Applying a snapshot records one entry holding the overwritten fields.
    BlockStruct snap = make_instance_snapshot(b, x);
    field_set_value(b, x, 0, 0, number(8));
    u64 before = data->history.count;
    apply_snapshot(b, x, snap, 0, false);
    HistoryEntry& e = data->history.items[data->history.count - 1];
    EXPECT("an apply records one snapshot.apply entry that holds the value it overwrote",
           data->history.count == before + 1 && num(b, x, 0) == 2.0 && valid_block(e.snapshot) && field_count(e.snapshot) == 1 &&
               num(e.snapshot, first(e.snapshot), 0) == 8.0);
    set_record_history(b, false);
    field_set_value(b, x, 0, 0, number(8));
    before = data->history.count;
    apply_snapshot(b, x, snap, 0, false);
    EXPECT("with recording off an apply restores and records nothing", num(b, x, 0) == 2.0 && data->history.count == before);
    destroy(snap);
    // Destroying the block releases the snapshots its history holds.
    BlockStruct held = data->history.items[data->history.count - 1].snapshot;
    destroy(b);
    EXPECT("destroying a block destroys the snapshots of its history", valid_block(held) == false);
    flush();
  }
  {
    // Queued history deliveries of a block destroyed before the drain.
    BlockStruct b = create(type_id("test.block"));
    BlockInstance x = add(b);
    set_record_history(b, true);
    i32 calls = 0;
    history_listen(b, [&](ID32, BlockStruct, BlockInstance, const char*, BlockStruct, u64, ID32, u32) { calls += 1; });
    field_set_value(b, x, 0, 0, number(6));
    flush();
    EXPECT("the history listener hears a write", calls == 1);
    calls = 0;
    field_set_value(b, x, 0, 0, number(7));
    destroy(b);
    LogCapture log(spdlog::level::trace);
    flush();
    EXPECT("a destroyed block delivers no queued history and says so",
           calls == 0 && log.has("vorn / block / invalid block in history emit!! "));
  }
  {
    // Every history listener of a block hears every entry, in the order they listened.
    BlockStruct b = create(type_id("test.block"));
    BlockInstance x = add(b);
    set_record_history(b, true);
    std::string order;
    history_listen(b, [&](ID32, BlockStruct, BlockInstance, const char*, BlockStruct, u64, ID32, u32) { order += "a"; });
    history_listen(b, [&](ID32, BlockStruct, BlockInstance, const char*, BlockStruct, u64, ID32, u32) { order += "b"; });
    field_set_value(b, x, 0, 0, number(1));
    field_set_value(b, x, 0, 0, number(2));
    flush();
    EXPECT("two history listeners each hear both entries, in the order they listened (got " + order + ")", order == "abab");
    destroy(b);
  }
  {
    // A history listener removed by another during a delivery is not called.
    BlockStruct b = create(type_id("test.block"));
    BlockInstance x = add(b);
    set_record_history(b, true);
    i32 first_calls = 0, second_calls = 0;
    u32 second = 0;
    history_listen(b, [&](ID32, BlockStruct, BlockInstance, const char*, BlockStruct, u64, ID32, u32) {
      first_calls += 1;
      history_unlisten(b, second);
    });
    second = history_listen(b, [&](ID32, BlockStruct, BlockInstance, const char*, BlockStruct, u64, ID32, u32) { second_calls += 1; });
    field_set_value(b, x, 0, 0, number(1));
    flush();
    EXPECT("a history listener removed during a delivery is not called by it", first_calls == 1 && second_calls == 0);
    // One removing itself keeps its record (it is running) until the delivery ends.
    u32 self = 0;
    u64 before = 0, inside = 0;
    self = history_listen(b, [&](ID32, BlockStruct, BlockInstance, const char*, BlockStruct, u64, ID32, u32) {
      before = blocks_bytes();
      history_unlisten(b, self);
      inside = blocks_bytes();
    });
    field_set_value(b, x, 0, 0, number(2));
    flush();
    EXPECT("a history listener removing itself is freed when the delivery ends, not while it runs",
           before != 0 && inside >= before && blocks_bytes() < inside);
    destroy(b);
  }
  {
    // Entries of nested writes and array operations.
    BlockStruct root = create(type_id("test_nested.block"));
    BlockInstance rx = add(root);
    set_record_history(root, true);
    BlockStruct child = child_of(root, rx, 1);
    field_set_value(child, first(child), 0, 0, number(2));
    BlockStructData* data = get_internal_data(root);
    EXPECT("a nested write is recorded on the root with a path through the object field",
           data->history.count == 1 && data->history.items[0].path.count == 2 && data->history.items[0].path.path[0].field_index == 1 &&
               data->history.items[0].path.path[1].field_index == 0 && get_internal_data(child)->history.count == 0);
    destroy(root);

    BlockStruct b = create(type_id("test_array.block"));
    BlockInstance x = add(b);
    set_record_history(b, true);
    data = get_internal_data(b);
    field_array_add(b, x, 0);
    BlockElementId added = field_array_get_element_id(b, x, 0, 0);
    const BlockFieldPath& recorded = data->history.items[data->history.count - 1].path;
    EXPECT("an add is recorded naming the element it added, with no snapshot",
           recorded.count == 1 && element_id_equal(recorded.path[0].array_id, added) && data->history.items[data->history.count - 1].snapshot == 0);
    field_array_add(b, x, 0);
    field_array_clear(b, x, 0);
    BlockStruct whole = data->history.items[data->history.count - 1].snapshot;
    const BlockFieldPath& cleared = data->history.items[data->history.count - 1].path;
    EXPECT("a clear is recorded with a snapshot of the whole array, its path naming the field and no element",
           field_array_count(b, x, 0) == 0 && valid_block(whole) && field_array_count(whole, first(whole), 0) == 2 &&
               cleared.count == 1 && cleared.path[0].field_index == 0 && cleared.path[0].array_id.id[0] == 0);
    u64 n = data->history.count;
    field_array_resize(b, x, 0, 3);
    EXPECT("a resize records itself and each add", field_array_count(b, x, 0) == 3 && data->history.count == n + 4);
    field_array_resize(b, x, 0, 1);
    const BlockFieldPath& resized = data->history.items[n + 4].path;
    BlockStruct before_down = data->history.items[n + 4].snapshot;
    EXPECT("a resize down records itself and each remove", field_array_count(b, x, 0) == 1 && data->history.count == n + 7);
    EXPECT("a resize down is recorded first, with the whole array of three and a path naming the field and no element",
           valid_block(before_down) && field_array_count(before_down, first(before_down), 0) == 3 && resized.count == 1 &&
               resized.path[0].field_index == 0 && resized.path[0].array_id.id[0] == 0);
    field_array_resize(b, x, 0, 3);
    const BlockElementId at0 = field_array_get_element_id(b, x, 0, 0), at2 = field_array_get_element_id(b, x, 0, 2);
    const u64 m = data->history.count;
    field_array_swap(b, x, 0, 0, 2);
    auto names = [&](u64 k, const BlockElementId& e) {
      const BlockFieldPath& p = data->history.items[k].path;
      return p.count == 1 && element_id_equal(p.path[0].array_id, e) && valid_block(data->history.items[k].snapshot);
    };
    EXPECT("a swap records both of its elements, each with a snapshot",
           data->history.count == m + 2 && names(m, at2) && names(m + 1, at0));
    destroy(b);
    flush();
  }
}

// Snapshots: field, instance, stacks, applying by instance and by handle.
void snapshots() {
  Scope scope;
  {
    // An object field's copy belongs to the snapshot's row; a field past either end adds nothing.
    BlockStruct root = create(type_id("test_nested.block"));
    BlockInstance rx = add(root);
    BlockStruct snap = make_field_snapshot(root, rx, 1);
    BlockInstance sx = first(snap);
    BlockStruct copied = field_value(snap, sx, 0).as.object;
    const BlockParentLoc at = get_parent(copied);
    EXPECT("an object field's snapshot holds a child of its own row",
           valid_block(copied) && copied != child_of(root, rx, 1) && at.block == snap && at.instance == sx);
    BlockStruct empty = make_empty_snapshot(root, rx);
    for (i32 field : {-1, field_count(root)}) {
      snapshot_add_field(root, rx, field, empty);
      EXPECT("a snapshot takes no field " + std::to_string(field), field_count(empty) == 0);
    }
    destroy(snap);
    destroy(root);
    snapshot_add_field(root, rx, 0, empty);
    EXPECT("a snapshot takes no field of a destroyed block", field_count(empty) == 0);
    destroy(empty);
  }
  {
    BlockStruct b = create(type_id("test.block"));
    BlockInstance x = add(b);
    field_set_value(b, x, 0, 0, number(5));
    BlockStruct snap = make_field_snapshot(b, x, 0);
    field_set_value(b, x, 0, 0, number(99));
    apply_snapshot(b, x, snap, 0, false);
    EXPECT("a field snapshot is a block and applying it restores the value",
           valid_block(snap) && get_type(snap) == get_type(b) && num(b, x, 0) == 5.0 &&
               field_get_modified_kind(b, x, 0) == BlockFieldModifiedKind::live);
    destroy(snap);
    ID32 key = core::random_id32();
    field_set_value(b, x, 0, 0, number(1));
    push_field_snapshot(b, x, 0, key);
    field_set_value(b, x, 0, 0, number(2));
    push_field_snapshot(b, x, 0, key);
    field_set_value(b, x, 0, 0, number(3));
    EXPECT("a pop under another change id finds nothing", pop_field_snapshot(b, x, 0, key + 1) == 0);
    BlockStruct second = pop_field_snapshot(b, x, 0, key);
    BlockStruct first_pushed = pop_field_snapshot(b, x, 0, key);
    EXPECT("pops return the last pushed first, then nothing",
           valid_block(second) && valid_block(first_pushed) && pop_field_snapshot(b, x, 0, key) == 0);
    apply_snapshot(b, x, first_pushed, 0, false);
    EXPECT("applying a popped snapshot restores its value", num(b, x, 0) == 1.0);
    destroy(second);
    destroy(first_pushed);
    push_field_snapshot(b, x, 0, key);
    BlockStruct stacked = 0;
    for (auto& e : detail::extras_of(get_internal_data(b)).field_snapshot_stacks) stacked = e.value->snapshots.items[0];
    destroy(b);
    EXPECT("destroying a block destroys the snapshots on its stacks", !valid_block(stacked));
  }
  {
    BlockStruct from = create(type_id("test.block"));
    BlockInstance f1 = add(from, 1), f2 = add(from, 2);
    field_set_value(from, f1, 0, 0, number(11));
    field_set_value(from, f2, 0, 0, number(22));
    BlockStruct to = create(type_id("test.block"));
    BlockInstance tx = add(to, 9);
    apply_snapshot(to, tx, from, f2, false);
    f64 picked = num(to, tx, 0);
    apply_snapshot(to, tx, from, 0, false);
    EXPECT("the source instance is chosen; 0 takes the first", picked == 22.0 && num(to, tx, 0) == 11.0);
    BlockInstance f4 = add(from, 4);
    field_set_value(from, f4, 0, 0, number(400));
    BlockInstance t1 = add(to, 1), t2 = add(to, 2), t3 = add(to, 3);
    field_set_value(to, t3, 0, 0, number(99));
    apply_to(to, from, false);
    EXPECT("apply_to overlays rows by caller handle and leaves the others",
           num(to, t1, 0) == 11.0 && num(to, t2, 0) == 22.0 && num(to, t3, 0) == 99.0 && instance_count(to) == 4);
    apply_snapshot(to, t1, to, t1, false);
    apply_snapshot(to, t2, to, t1, false);
    EXPECT("a row applied onto itself is left alone; another row of the same block is copied",
           num(to, t1, 0) == 11.0 && num(to, t2, 0) == 11.0);
    field_set_value(to, t2, 0, 0, number(22));
    BlockStruct other = create(type_id("test_array.block"));
    add(other, 1);
    apply_to(to, other, false);
    EXPECT("apply_to between types changes nothing", num(to, t1, 0) == 11.0);
    clear_modified_recursive(from, f1);
    field_set_value(to, t1, 0, 0, number(5));
    apply_snapshot(to, t1, from, f1, true);
    EXPECT("only_modified skips fields the source never marked", num(to, t1, 0) == 5.0);
    Seen seen;
    listen(to, recorder(seen));
    apply_snapshot(to, t1, from, f1, false);
    flush();
    EXPECT("an apply reports snapshot.apply per field", seen.calls == 1 && seen.tag == events::snapshot_apply && seen.path == "value");
    destroy(other);
    destroy(from);
    destroy(to);
  }
  if (has_block(type_id("test_nested.block"))) {
    BlockStruct nested = create(type_id("test_nested.block"));
    BlockInstance x = add(nested);
    BlockStruct snap = make_instance_snapshot(nested, x);
    BlockStruct old_inner = child_of(nested, x, 1);
    field_set_value(old_inner, first(old_inner), 0, 0, number(4));
    apply_snapshot(nested, x, snap, 0, false);
    BlockStruct new_inner = child_of(nested, x, 1);
    EXPECT("applying replaces an object child with a clone of the snapshot's, destroying the old",
           !valid_block(old_inner) && valid_block(new_inner) && get_parent(new_inner).block == nested && get_parent(new_inner).instance == x &&
               num(new_inner, first(new_inner), 0) == 0.0 && child_of(snap, first(snap), 1) != new_inner);
    BlockStruct objects = create(type_id("test_obj_array.block"));
    BlockInstance ox = add(objects);
    field_array_add(objects, ox, 0);
    field_array_add(objects, ox, 0);
    BlockStruct osnap = make_instance_snapshot(objects, ox);
    BlockStruct e0 = field_value_at(objects, ox, 0, 0).as.object, e1 = field_value_at(objects, ox, 0, 1).as.object;
    apply_snapshot(objects, ox, osnap, 0, false);
    EXPECT("applying replaces object-array children with clones",
           !valid_block(e0) && !valid_block(e1) && field_array_count(objects, ox, 0) == 2 &&
               valid_block(field_value_at(objects, ox, 0, 1).as.object) && get_parent(field_value_at(objects, ox, 0, 1).as.object).array_index == 1);
    BlockStruct numbers = create(type_id("test_array.block"));
    BlockInstance nx = add(numbers);
    for (int i = 0; i < 3; ++i) field_array_add(numbers, nx, 0);
    BlockStruct nsnap = make_instance_snapshot(numbers, nx);
    apply_snapshot(numbers, nx, nsnap, 0, false);
    EXPECT("an applied array keeps its elements", field_array_count(numbers, nx, 0) == 3);
    struct Case {
      const char* what;
      BlockStruct block;
      BlockInstance x;
      BlockStruct snap;
    } cases[] = {{"reapplying an array frees what it replaces", numbers, nx, nsnap},
                 {"reapplying an object array frees what it replaces", objects, ox, osnap},
                 {"reapplying an object frees what it replaces", nested, x, snap}};
    for (Case& c : cases) {
      apply_snapshot(c.block, c.x, c.snap, 0, false);
      reserve_block_tables();
      u64 before = blocks_bytes();
      for (int i = 0; i < 8; ++i) apply_snapshot(c.block, c.x, c.snap, 0, false);
      EXPECT(c.what, blocks_bytes() == before);
    }
    for (BlockStruct s : {nsnap, numbers, osnap, objects, snap, nested}) destroy(s);
  }
  {
    BlockStruct b = create(type_id("test_schema_wide.block"));
    BlockInstance x = add(b);
    vn::array::resize(get_internal_data(b)->field_removed, 2);
    get_internal_data(b)->field_removed.items[0] = 0;
    get_internal_data(b)->field_removed.items[1] = 1;
    BlockStruct whole = make_instance_snapshot(b, x), one = make_field_snapshot(b, x, 2);
    EXPECT("an instance snapshot leaves a removed field out; a field snapshot has one field",
           field_count(whole) == field_count(b) - 1 && field_count(one) == 1 && field_name(one, 0) == field_name(b, 2));
    destroy(whole);
    destroy(one);
    destroy(b);
  }
  flush();
}


// Array element state, resize across the inline room, swaps of children, element ids.
void array_operations() {
  Scope scope;
  BlockStruct b = create(type_id("test_array.block"));
  BlockInstance x = add(b);
  EXPECT("the cleared flag starts false", !field_array_get_cleared(b, x, 0));
  field_array_set_cleared(b, x, 0, true);
  bool on = field_array_get_cleared(b, x, 0);
  field_array_set_cleared(b, x, 0, false);
  EXPECT("the cleared flag reads back what was set", on && !field_array_get_cleared(b, x, 0));
  EXPECT("an empty array's order range is (max, min)",
         field_array_get_element_order_range(b, x, 0) == glm::ivec2(2147483647, -2147483647 - 1));
  for (int i = 0; i < 3; ++i) field_array_add(b, x, 0);
  EXPECT("a new element's order is its index", field_array_get_element_order(b, x, 0, 0) == 0 &&
                                                   field_array_get_element_order(b, x, 0, 1) == 1 &&
                                                   field_array_get_element_order(b, x, 0, 2) == 2);
  field_array_set_element_order(b, x, 0, 1, 5);
  EXPECT("an order round trips and the range covers every element",
         field_array_get_element_order(b, x, 0, 1) == 5 && field_array_get_element_order_range(b, x, 0) == glm::ivec2(0, 5));
  BlockElementId named{};
  memcpy(named.id, "abcdef", 7);
  field_set_modified_at(b, x, 0, 2, false);
  field_array_set_element_id(b, x, 0, 2, named);
  EXPECT("an element id can be set and marks the element",
         field_array_index_of_by_id(b, x, 0, named) == 2 && field_get_modified_kind_at(b, x, 0, 2) == BlockFieldModifiedKind::live);
  {
    // An element carrying the next position's id makes an add skip to the id after it; one
    // character off, at the fifth or the sixth, takes nothing.
    for (i32 at : {-1, 4, 5}) {
      BlockStruct near = create(type_id("test_array.block"));
      BlockInstance nx = add(near);
      field_array_add(near, nx, 0);
      BlockElementId next = element_id_for(1), off = next;
      if (at >= 0) off.id[at] = off.id[at] == 'a' ? 'b' : 'a';
      field_array_set_element_id(near, nx, 0, 0, off);
      const BlockElementId want = at < 0 ? element_id_for(2) : next;
      field_array_add(near, nx, 0);
      bool added = element_id_equal(field_array_get_element_id(near, nx, 0, 1), want);
      char what[96];
      if (at < 0) snprintf(what, sizeof what, "the next position's id already carried is skipped");
      else snprintf(what, sizeof what, "an id off at character %d leaves the next position its own id", at + 1);
      EXPECT(what, added);
      destroy(near);
    }
  }
  {
    BlockStruct defaults = create(type_id("test_array.block"));
    field_array_add(defaults, 0, 0);
    field_set_modified_at(defaults, 0, 0, 0, true);
    bool marked = field_get_modified_kind_at(defaults, 0, 0, 0) != BlockFieldModifiedKind::none;
    field_set_modified_at(defaults, 0, 0, 0, false);
    EXPECT("instance 0 marks and clears an element of the defaults row",
           marked && field_get_modified_kind_at(defaults, 0, 0, 0) == BlockFieldModifiedKind::none);
    destroy(defaults);
  }
  field_array_add_removed_id(b, x, 0, named);
  FSView* v = (FSView*)vn::fsarray::at(*get_internal_data(b)->field_instances[0].field, instance_row(b, x));
  EXPECT("a removed id is kept", v->removed_id->count == 1 && element_id_equal(v->removed_id->items[0], named));
  {
    LogCapture log(spdlog::level::trace);
    field_array_set_element_id(b, x, 0, 9, named);
    EXPECT("an id for an element outside the array is refused", log.has("outside an array of 3"));
  }
  field_array_clear(b, x, 0);
  struct Step {
    i32 to;
    bool heap;
  } steps[] = {{5, true}, {2, true}, {1, false}, {30, true}, {0, false}};
  for (const Step& st : steps) {
    field_array_resize(b, x, 0, st.to);
    v = (FSView*)vn::fsarray::at(*get_internal_data(b)->field_instances[0].field, instance_row(b, x));
    char what[96];
    snprintf(what, sizeof(what), "resize to %d gives %d elements, %s", st.to, st.to, st.heap ? "on the heap" : "inline");
    EXPECT(what, field_array_count(b, x, 0) == st.to && (v->heap != nullptr) == st.heap);
  }
  // Removing from the end on a shrink: watch the events of a resize.
  field_array_resize(b, x, 0, 5);
  for (int i = 0; i < 5; ++i) field_set_value(b, x, 0, i, number(i));
  std::vector<std::string> events_seen;
  u32 lh = listen(b, [&](ID32 event, BlockStruct, BlockInstance, const char* path, u64, ID32, bool) {
    events_seen.push_back(std::string(strings::get(event)) + " " + path);
  });
  field_array_resize(b, x, 0, 2);
  flush();
  EXPECT("a shrink removes from the end and reports each removal, then the resize",
         (events_seen == std::vector<std::string>{"array.remove values", "array.remove values", "array.remove values", "array.resize values"}) &&
             num(b, x, 0, 1) == 1.0);
  events_seen.clear();
  field_array_swap(b, x, 0, 0, 1);
  flush();
  EXPECT("a swap reports both indices, the target first",
         (events_seen == std::vector<std::string>{"array.swap values.1", "array.swap values.0"}) && num(b, x, 0, 0) == 1.0);
  unlisten(b, lh);
  // Modification of arrays: element writes are indirect, list changes direct.
  BlockInstance y = add(b);
  field_array_add(b, y, 0);
  clear_modified_recursive(b, y);
  EXPECT("a fresh element reports nothing", field_get_modified(b, y, 0) == BlockFieldModified::none);
  field_set_value(b, y, 0, 0, number(3));
  EXPECT("an element write makes the array indirect and the element direct",
         field_get_modified(b, y, 0) == BlockFieldModified::indirect && field_get_modified_at(b, y, 0, 0) == BlockFieldModified::direct);
  field_array_add(b, y, 0);
  EXPECT("an add makes it direct", field_get_modified(b, y, 0) == BlockFieldModified::direct);
  // A field that is not an array: each array operation leaves the value, its mark and the
  // history alone, but for the resize's own record and event.
  BlockStruct scalar = create(type_id("test.block"));
  BlockInstance sx = add(scalar);
  field_set_value(scalar, sx, 0, -1, number(7));
  clear_modified_recursive(scalar, sx);
  set_record_history(scalar, true);
  Seen seen;
  listen(scalar, recorder(seen));
  BlockFieldPath scalar_path;
  field_path_push(scalar_path, BlockFieldPathEntry{0, {}});
  field_array_resize(scalar, sx, 0, 3);
  field_array_swap(scalar, sx, 0, 0, 1);
  field_array_set_cleared(scalar, sx, 0, true);
  field_array_set_element_order(scalar, sx, 0, 0, 5);
  field_array_add_removed_id(scalar, sx, 0, named);
  field_path_array_clear(scalar, sx, scalar_path);
  flush();
  EXPECT("on a scalar field the array queries give -1, the cleared flag false and the order range (-1, -1)",
         field_array_capacity(scalar, sx, 0) == -1 && field_array_count(scalar, sx, 0) == -1 &&
             field_path_array_count(scalar, sx, scalar_path) == -1 && !field_array_get_cleared(scalar, sx, 0) &&
             field_array_get_element_order(scalar, sx, 0, 0) == -1 && field_array_get_element_order_range(scalar, sx, 0) == glm::ivec2(-1, -1));
  EXPECT("on a scalar field only the resize records and reports itself; the value and its mark stay",
         seen.calls == 1 && seen.tag == events::array_resize && get_internal_data(scalar)->history.count == 1 &&
             num(scalar, sx, 0, 0) == 7.0 && field_get_modified(scalar, sx, 0) == BlockFieldModified::none);
  destroy(scalar);
  destroy(b);

  BlockStruct objects = create(type_id("test_obj_array.block"));
  BlockInstance ox = add(objects);
  for (int i = 0; i < 3; ++i) field_array_add(objects, ox, 0);
  BlockStruct c0 = field_value_at(objects, ox, 0, 0).as.object, c2 = field_value_at(objects, ox, 0, 2).as.object;
  field_array_swap(objects, ox, 0, 0, 2);
  EXPECT("a swap of object elements re-points both children", get_parent(c0).array_index == 2 && get_parent(c2).array_index == 0);
  field_array_remove(objects, ox, 0, 0);
  EXPECT("a removal destroys the element's child and lowers the later ones' index",
         !valid_block(c2) && get_parent(c0).array_index == 1 && field_array_count(objects, ox, 0) == 2);
  clear_modified_recursive(objects, ox);
  field_set_value(c0, first(c0), 0, 0, number(2));
  EXPECT("a child write makes the object array indirect and its element indirect",
         field_get_modified(objects, ox, 0) == BlockFieldModified::indirect && field_get_modified_at(objects, ox, 0, 1) == BlockFieldModified::indirect);
  BlockFieldPath path;
  field_path_push(path, BlockFieldPathEntry{0, {}});
  EXPECT("the path count form reads the leaf array", field_path_array_count(objects, ox, path) == 2 &&
                                                         field_path_array_count(objects, ox, BlockFieldPath()) == -1);
  field_path_array_clear(objects, ox, path);
  EXPECT("the path clear form empties it and destroys the children", field_array_count(objects, ox, 0) == 0 && !valid_block(c0));
  destroy(objects);
  flush();
}

// Modified levels through children, arrays, live and set.
void modified_levels() {
  Scope scope;
  BlockStruct root = create(type_id("test_nested.block"));
  BlockInstance rx = add(root);
  BlockStruct child = child_of(root, rx, 1);
  BlockStruct grand = child_of(child, first(child), 1);
  EXPECT("a fresh instance reads none everywhere",
         field_get_modified_kind(root, rx, 0) == BlockFieldModifiedKind::none && field_get_modified_kind(root, rx, 1) == BlockFieldModifiedKind::none &&
             !has_modified_live(root, rx));
  field_set_value(grand, first(grand), 0, 0, number(1));
  EXPECT("a live write two levels down makes the object field live and indirect, its own mark stays none",
         field_get_modified_kind(root, rx, 1) == BlockFieldModifiedKind::live && field_get_modified(root, rx, 1) == BlockFieldModified::indirect &&
             get_internal_data(root)->field_instances[1].modified->items[instance_row(root, rx)] == 0 &&
             field_get_modified(root, rx, 0) == BlockFieldModified::none && has_modified_live(root, rx) &&
             instance_modified_kind(child) == BlockFieldModifiedKind::live);
  BlockFieldPath deep = field_path_from_cstr(root, rx, "inner.deeper.deep_value");
  EXPECT("the path forms read the leaf", field_path_get_modified_kind(root, rx, deep) == BlockFieldModifiedKind::live &&
                                             field_path_get_modified(root, rx, deep) == BlockFieldModified::direct &&
                                             field_path_get_modified(root, rx, BlockFieldPath()) == BlockFieldModified::none);
  clear_modified_live(root, rx);
  EXPECT("clear_modified_live turns live into set below", field_get_modified_kind(root, rx, 1) == BlockFieldModifiedKind::set &&
                                                             !has_modified_live(root, rx));
  field_path_set_modified(root, rx, deep, false);
  EXPECT("a path mark clears the leaf", field_get_modified_kind(root, rx, 1) == BlockFieldModifiedKind::none);
  field_set_modified(root, rx, 1, true);
  EXPECT("marking an object field marks every field of the child, the row's own mark stays none",
         field_get_modified_kind(child, first(child), 0) == BlockFieldModifiedKind::live &&
             field_get_modified_kind(grand, first(grand), 0) == BlockFieldModifiedKind::live &&
             get_internal_data(root)->field_instances[1].modified->items[instance_row(root, rx)] == 0);
  clear_modified_recursive(root, rx);
  EXPECT("clear_modified_recursive clears every level below",
         field_get_modified_kind(root, rx, 1) == BlockFieldModifiedKind::none && instance_modified_kind(grand) == BlockFieldModifiedKind::none);
  destroy(root);

  BlockStruct b = create(type_id("test_array.block"));
  BlockInstance x = add(b);
  field_array_add(b, x, 0);
  field_array_add(b, x, 0);
  field_set_modified(b, x, 0, false);
  EXPECT("clearing an array's mark clears every element", field_get_modified(b, x, 0) == BlockFieldModified::none &&
                                                              field_get_modified_kind_at(b, x, 0, 1) == BlockFieldModifiedKind::none);
  set_write_kind(BlockFieldModifiedKind::set);
  field_set_modified(b, x, 0, true);
  set_write_kind(BlockFieldModifiedKind::live);
  field_set_value(b, x, 0, 1, number(2));
  EXPECT("an array reads the highest of its own and its elements' levels",
         field_get_modified_kind(b, x, 0) == BlockFieldModifiedKind::live && field_get_modified_kind_at(b, x, 0, 0) == BlockFieldModifiedKind::set);
  clear_modified_live(b, x);
  EXPECT("clear_modified_live leaves set marks", field_get_modified_kind(b, x, 0) == BlockFieldModifiedKind::set &&
                                                     field_get_modified_kind_at(b, x, 0, 1) == BlockFieldModifiedKind::set);
  field_set_modified(b, x, 0, false);
  field_path_set_modified(b, x, field_path_from_cstr(b, x, "values.0"), true);
  EXPECT("a path mark on element 0 marks that element alone",
         field_get_modified_kind_at(b, x, 0, 0) != BlockFieldModifiedKind::none &&
             field_get_modified_kind_at(b, x, 0, 1) == BlockFieldModifiedKind::none);
  destroy(b);
  {
    // Marking an object array marks every element's child; clearing it clears them.
    BlockStruct objects = create(type_id("test_obj_array.block"));
    BlockInstance ox = add(objects);
    field_array_add(objects, ox, 0);
    field_array_add(objects, ox, 0);
    BlockStruct e0 = field_value_at(objects, ox, 0, 0).as.object, e1 = field_value_at(objects, ox, 0, 1).as.object;
    clear_modified_recursive(objects, ox);
    field_set_modified(objects, ox, 0, true);
    const bool marked = field_get_modified_kind(e0, first(e0), 0) != BlockFieldModifiedKind::none &&
                        field_get_modified_kind(e1, first(e1), 0) != BlockFieldModifiedKind::none;
    field_set_modified(objects, ox, 0, false);
    EXPECT("an object array's mark reaches each element's child, both ways",
           marked && field_get_modified_kind(e0, first(e0), 0) == BlockFieldModifiedKind::none &&
               field_get_modified_kind(e1, first(e1), 0) == BlockFieldModifiedKind::none);
    field_set_value(e0, first(e0), 0, 0, number(3));
    field_set_value(e1, first(e1), 0, 0, number(4));
    clear_modified_live(objects, ox);
    EXPECT("clear_modified_live turns each element's child's live marks into set",
           field_get_modified_kind(e0, first(e0), 0) == BlockFieldModifiedKind::set &&
               field_get_modified_kind(e1, first(e1), 0) == BlockFieldModifiedKind::set && !has_modified_live(objects, ox));
    destroy(objects);
  }

  // Kinds through the saved forms: a load reads set, a paste live.
  const char kind_text[] = R"(block = { fields = [ { name = "a" type = "number" default = 0 tags = [] } { name = "b" type = "number" default = 0 tags = [] } { name = "list" type = "[number]" count = 4 default = [] tags = [] } { name = "inner" type = "object" tags = [] } ] })";
  const char child_text[] = R"(block = { fields = [ { name = "x" type = "number" default = 0 tags = [] } ] })";
  ID32 kt = id("vorn: blocks/test/modified_kind.block");
  define(kt, kind_text, strlen(kind_text));
  define(id("vorn: blocks/test/modified_kind_child.block"), child_text, strlen(child_text));
  BlockStruct kb = create(kt);
  BlockInstance ki = add(kb);
  BlockStruct kc = create(id("vorn: blocks/test/modified_kind_child.block"));
  field_set_value(kc, add(kc), 0, 0, number(4));
  BlockFieldValue obj;
  obj.type = BlockFieldType::object;
  obj.as.object = kc;
  auto fi = [&](BlockStruct blk, const char* name) { return get_field_index(blk, id(name)); };
  field_set_value(kb, ki, fi(kb, "inner"), 0, obj);
  field_set_value(kb, ki, fi(kb, "a"), 0, number(1));
  field_array_add(kb, ki, fi(kb, "list"));
  field_set_value(kb, ki, fi(kb, "list"), 0, number(2));
  u64 length = 0;
  u8* bytes = compile_to_bytes(kb, length);
  BlockStruct parsed = parse(bytes, length);
  {
    // The same blob with a type id no text names: skipped, the type shown as unknown.
    std::vector<u8> unknown(bytes, bytes + length);
    const u8 nobody[4] = {0xde, 0xc0, 0x11, 0x7a};
    memcpy(unknown.data() + 16, nobody, 4);
    LogCapture log(spdlog::level::err);
    EXPECT("a blob of an undefined type is skipped with its type named as unknown",
           parse(unknown.data(), unknown.size()) == 0 && log.has("`<unknown>` is not defined, block skipped"));
  }
  free_bytes(bytes);
  BlockInstance pi = first(parsed);
  EXPECT("a binary parse stores set, which still reads direct; unset fields stay none",
         field_get_modified_kind(parsed, pi, fi(parsed, "a")) == BlockFieldModifiedKind::set &&
             field_get_modified(parsed, pi, fi(parsed, "a")) == BlockFieldModified::direct &&
             field_get_modified_kind(parsed, pi, fi(parsed, "b")) == BlockFieldModifiedKind::none &&
             field_get_modified_kind_at(parsed, pi, fi(parsed, "list"), 0) == BlockFieldModifiedKind::set &&
             field_get_modified_kind(parsed, pi, fi(parsed, "list")) == BlockFieldModifiedKind::set);
  BlockStruct from_vn = create(kt);
  const char load[] = "block = { b = 3 }";
  append_from_vn_text(from_vn, kt, load, strlen(load));
  EXPECT("a text load stores set", field_get_modified_kind(from_vn, first(from_vn), fi(from_vn, "b")) == BlockFieldModifiedKind::set);
  destroy(from_vn);
  const char paste[] = "{ b = 3 }";
  parse_fields_vn_text(parsed, pi, paste, strlen(paste));
  EXPECT("fields pasted onto a block are live, the others keep their kind",
         field_get_modified_kind(parsed, pi, fi(parsed, "b")) == BlockFieldModifiedKind::live &&
             field_get_modified_kind(parsed, pi, fi(parsed, "a")) == BlockFieldModifiedKind::set);
  char* before = compile_instance_to_vn(kb, ki, false);
  clear_modified_live(kb, ki);
  char* after = compile_instance_to_vn(kb, ki, false);
  EXPECT("a sparse compile is the same before and after clear_modified_live",
         before && after && strcmp(before, after) == 0 && strstr(after, "a = ") != nullptr);
  free(before);
  free(after);
  destroy(parsed);
  destroy(kb);
  reset_defined_block();
  flush();
}


// Capacity: clear keeps rows, reserve adds hidden rows, trim releases them.
void capacity() {
  Scope scope;
  {
    BlockStruct b = create(type_id("test.block"));
    BlockStructData* data = get_internal_data(b);
    vn::FSArray& storage = *data->field_instances[0].field;
    BlockInstance a = add(b), bb = add(b), c = add(b);
    field_set_value(b, a, 0, 0, number(1));
    field_set_value(b, bb, 0, 0, number(2));
    field_set_value(b, c, 0, 0, number(3));
    EXPECT("creates hold the count and capacity together", instance_count(b) == 3 && instance_capacity(b) == 3);
    clear(b);
    EXPECT("clear drops the count and keeps the capacity; cleared rows neither validate nor resolve",
           instance_count(b) == 0 && instance_capacity(b) == 3 && !valid_instance(b, a) && !valid_instance(b, c) && get_instance(b, a) == 0 &&
               get_instance(b, c) == 0);
    BlockInstance a2 = add(b), b2 = add(b);
    EXPECT("a refill reuses the rows in order, reads defaults, is unmodified and resolves by its handle",
           a2 == a && b2 == bb && instance_capacity(b) == 3 && num(b, a2, 0) == 0.0 && num(b, b2, 0) == 0.0 &&
               field_get_modified(b, a2, 0) == BlockFieldModified::none && get_instance(b, a2) == a2 && get_handle(b, a2) == a2 &&
               !valid_instance(b, c));
    reserve(b, 8);
    EXPECT("reserve grows the capacity, not the count", instance_capacity(b) == 8 && instance_count(b) == 2);
    reserve(b, 4);
    EXPECT("reserve never shrinks", instance_capacity(b) == 8);
    BlockInstance d = add(b);
    EXPECT("a create takes the next hidden row; storage holds capacity plus the defaults",
           d == c && instance_count(b) == 3 && vn::fsarray::size(storage) == 9 && data->field_instances[0].modified->count == 9);
    trim(b);
    EXPECT("trim culls the capacity to the count and shrinks the storage to fit",
           instance_capacity(b) == 3 && valid_instance(b, a2) && valid_instance(b, b2) && valid_instance(b, d) &&
               vn::fsarray::size(storage) == 4 && vn::fsarray::capacity(storage) == 4);
    clear(b);
    trim(b);
    EXPECT("trim after a clear releases every row", instance_capacity(b) == 0 && vn::fsarray::size(storage) == 1 && !valid_instance(b, a2));
    BlockInstance e = add(b);
    EXPECT("a trimmed block grows again with a new handle",
           instance_count(b) == 1 && instance_capacity(b) == 1 && num(b, e, 0) == 0.0 && e != a2);
    destroy(b);
  }
  {
    BlockStruct b = create(type_id("test.block"));
    add(b, 12345);
    clear(b);
    EXPECT("a cleared caller handle is free", !valid_instance(b, get_instance(b, 12345)));
    BlockInstance again = add(b, 12345);
    EXPECT("a repeated handle after a clear gets its row", get_instance(b, 12345) == again && get_handle(b, again) == 12345);
    set_handle(b, again, 777);
    EXPECT("set_handle rekeys", get_instance(b, 12345) == 0 && get_instance(b, 777) == again);
    destroy(b);
  }
  {
    BlockStruct b = create(type_id("test.block"));
    BlockInstance firsts[4];
    for (auto& f : firsts) f = add(b);
    clear(b);
    BlockInstance a = add(b), bb = add(b), c = add(b);
    field_set_value(b, a, 0, 0, number(10));
    field_set_value(b, bb, 0, 0, number(20));
    field_set_value(b, c, 0, 0, number(30));
    remove(b, a);
    EXPECT("a removal with hidden rows drops count and capacity and moves the last row into the hole",
           instance_count(b) == 2 && instance_capacity(b) == 3 && !valid_instance(b, a) && get_instance_at(b, 0) == c &&
               get_instance_at(b, 1) == bb && num(b, bb, 0) == 20.0 && num(b, c, 0) == 30.0 && get_instance(b, c) == c);
    BlockInstance d = add(b);
    EXPECT("the hidden row survives a removal", d == firsts[3] && num(b, d, 0) == 0.0 &&
                                                  vn::fsarray::size(*get_internal_data(b)->field_instances[0].field) == 1 + instance_capacity(b));
    destroy(b);
  }
  {
    // Per-row state shed by a clear.
    BlockStruct b = create(type_id("test.block"));
    BlockInstance a = add(b), bb = add(b);
    set_record_history(b, true);
    set_transient(b, a, true);
    BlockStruct transient_snapshot = get_transient_snapshot(b, a);
    set_record_history(b, false);
    set_default_source(b, a, (u64)(u32)b | ((u64)bb << 32));
    BlockStruct stacked = make_field_snapshot(b, a, 0);
    ID32 change_id = core::random_id32();
    push_field_snapshot_with(b, a, 0, stacked, change_id);
    EXPECT("a transient row holds a snapshot before the clear", valid_block(transient_snapshot));
    clear(b);
    EXPECT("clear frees the transient and stacked snapshots", !valid_block(transient_snapshot) && !valid_block(stacked));
    BlockInstance again = add(b);
    EXPECT("a reused row is not transient, has no default source and no stacks",
           again == a && !get_transient(b, again) && get_transient_snapshot(b, again) == 0 &&
               get_internal_data(b)->slots[again].default_index == -1 && pop_field_snapshot(b, again, 0, change_id) == 0);
    // A removed row's stacks go with it; another row's stay.
    BlockInstance kept_row = add(b);
    BlockStruct kept_stack = make_field_snapshot(b, kept_row, 0);
    BlockStruct removed_stack = make_field_snapshot(b, again, 0);
    push_field_snapshot_with(b, kept_row, 0, kept_stack, change_id);
    push_field_snapshot_with(b, again, 0, removed_stack, change_id);
    remove(b, again, 0);
    EXPECT("removing a row destroys the snapshots on its stacks and keeps the other row's",
           !valid_block(removed_stack) && valid_block(kept_stack) && pop_field_snapshot(b, kept_row, 0, change_id) == kept_stack);
    // The block's only stack goes with its row too.
    BlockStruct lone = create(type_id("test.block"));
    BlockInstance lx = add(lone);
    BlockStruct lone_stack = make_field_snapshot(lone, lx, 0);
    push_field_snapshot_with(lone, lx, 0, lone_stack, change_id);
    remove(lone, lx, 0);
    EXPECT("and removing the row of a block's only stack destroys its snapshot", !valid_block(lone_stack));
    destroy(lone);
    destroy(kept_stack);
    destroy(b);
    flush();
  }
  {
    // An owned nested child survives a clear, reset.
    BlockStruct b = create(type_id("test_nested.block"));
    BlockInstance x = add(b);
    BlockStruct child = child_of(b, x, 1);
    BlockStruct grand = child_of(child, first(child), 1);
    field_set_value(b, x, 0, 0, number(5));
    field_set_value(child, first(child), 0, 0, number(6));
    field_set_value(grand, first(grand), 0, 0, number(7));
    set_transient(child, first(child), true);
    i32 child_calls = 0;
    listen(child, [&](ID32, BlockStruct, BlockInstance, const char*, u64, ID32, bool) { child_calls += 1; });
    set_record_history(child, true);
    clear(b);
    EXPECT("a cleared nested child is still a block", valid_block(child) && valid_block(grand));
    BlockInstance again = add(b);
    BlockParentLoc parent = get_parent(child);
    EXPECT("a refilled row keeps its child chain, reset to defaults and unmarked",
           again == x && child_of(b, again, 1) == child && child_of(child, first(child), 1) == grand && num(b, again, 0) == 0.0 &&
               num(child, first(child), 0) == 0.0 && num(grand, first(grand), 0) == 0.0 &&
               field_get_modified(b, again, 0) == BlockFieldModified::none && field_get_modified(b, again, 1) == BlockFieldModified::none);
    EXPECT("a kept child is not transient, still points at its row and keeps one row",
           !get_transient(child, first(child)) && parent.block == b && parent.instance == again && parent.field_index == 1 &&
               parent.array_index == -1 && instance_count(child) == 1 && instance_capacity(child) == 1);
    field_set_value(child, first(child), 0, 0, number(4));
    flush();
    EXPECT("a kept child has lost its listeners and its history",
           child_calls == 0 && listener_count(child) == 0 && !get_record_history(child) && get_internal_data(child)->history.count == 0);
    // A child the row does not own is replaced.
    BlockTypeKey inner_type = get_type(child);
    BlockStruct external = type_create(inner_type.key());
    add(external);
    field_set_value(b, again, 1, 0, [&] {
      BlockFieldValue v;
      v.type = BlockFieldType::object;
      v.as.object = external;
      return v;
    }());
    destroy(child);
    clear(b);
    EXPECT("clear destroys a block the row does not own", !valid_block(external));
    BlockInstance third = add(b);
    BlockStruct replaced = child_of(b, third, 1);
    EXPECT("which is replaced with a new child linked to the row",
           valid_block(replaced) && replaced != external && get_parent(replaced).block == b && get_parent(replaced).instance == third);
    BlockStruct wrong = create(type_id("test.block"));
    add(wrong);
    field_set<BlockStruct>(b, third, 1, -1, wrong);
    destroy(replaced);
    clear(b);
    BlockInstance fourth = add(b);
    BlockStruct retyped = child_of(b, fourth, 1);
    EXPECT("a child of another type is destroyed and replaced with the field's type",
           !valid_block(wrong) && valid_block(retyped) && get_type(retyped) == inner_type);
    destroy(b);
    EXPECT("destroying the block frees the kept children", !valid_block(retyped));
    flush();
  }
  {
    BlockStruct b = create(type_id("test_embed_root.block"));
    BlockInstance x = add(b);
    i32 name_idx = get_field_index(b, id("name")), inner_idx = get_field_index(b, id("inner"));
    BlockStruct inner = child_of(b, x, inner_idx);
    i32 kind_idx = get_field_index(inner, id("kind")), weight_idx = get_field_index(inner, id("weight"));
    field_set_value(b, x, name_idx, 0, text_value(BlockFieldType::string, "renamed"));
    field_set_value(inner, first(inner), kind_idx, 0, text_value(BlockFieldType::string, "changed"));
    field_set_value(inner, first(inner), weight_idx, 0, number(5));
    clear(b);
    BlockInstance again = add(b);
    EXPECT("a refilled row and its kept embedded child read their string and number defaults",
           field_value(b, again, name_idx).as.string == field_value(b, 0, name_idx).as.string && child_of(b, again, inner_idx) == inner &&
               field_value(inner, first(inner), kind_idx).as.string == strings::add("default") && num(inner, first(inner), weight_idx) == 1.0);
    destroy(b);
  }
  {
    BlockStruct b = create(type_id("test_array.block"));
    BlockInstance x = add(b);
    for (int i = 0; i < 32; ++i) field_array_add(b, x, 0);
    field_set_value(b, x, 0, 31, number(9));
    field_array_set_cleared(b, x, 0, true);
    clear(b);
    BlockInstance again = add(b);
    EXPECT("a refilled array that spilled comes back empty, inline, not cleared or modified",
           again == x && field_array_count(b, again, 0) == 0 && field_array_capacity(b, again, 0) == field_array_capacity(b, 0, 0) &&
               !field_array_get_cleared(b, again, 0) && field_get_modified(b, again, 0) == BlockFieldModified::none);
    field_array_add(b, again, 0);
    EXPECT("and takes a new element", field_array_count(b, again, 0) == 1 && num(b, again, 0, 0) == 0.0);
    destroy(b);
  }
  {
    BlockStruct b = create(type_id("test_obj_array.block"));
    BlockInstance x = add(b);
    field_array_add(b, x, 0);
    field_array_add(b, x, 0);
    BlockStruct e0 = field_value_at(b, x, 0, 0).as.object, e1 = field_value_at(b, x, 0, 1).as.object;
    clear(b);
    EXPECT("clear destroys the blocks of an object array", !valid_block(e0) && !valid_block(e1));
    BlockInstance again = add(b);
    EXPECT("a refilled object array is empty and unmodified",
           again == x && field_array_count(b, again, 0) == 0 && field_get_modified(b, again, 0) == BlockFieldModified::none);
    field_array_add(b, again, 0);
    BlockStruct element = field_value_at(b, again, 0, 0).as.object;
    EXPECT("a new element's child points at the reused row", valid_block(element) && get_parent(element).instance == again);
    destroy(b);
    flush();
  }
  {
    // History of a clear, a reuse and a reserve.
    BlockStruct b = create(type_id("test.block"));
    add(b);
    add(b);
    set_record_history(b, true);
    BlockStructData* data = get_internal_data(b);
    i32 destroys = 0, creates = 0, other = 0;
    std::string create_path = "(none)";
    u32 hh = history_listen(b, [&](ID32 event, BlockStruct, BlockInstance, const char* path, BlockStruct, u64, ID32, u32) {
      (event == events::instance_destroy ? destroys : event == events::instance_create ? creates : other) += 1;
      if (event == events::instance_create) create_path = path ? path : "";
    });
    clear(b);
    flush();
    EXPECT("clear records one instance.destroy per row and nothing else", destroys == 2 && creates == 0 && other == 0 && data->history.count == 2);
    destroys = creates = other = 0;
    add(b);
    flush();
    EXPECT("a reused row records instance.create with the row's own (empty) path",
           creates == 1 && destroys == 0 && other == 0 && create_path.empty());
    history_unlisten(b, hh);
    destroy(b);
    BlockStruct n = create(type_id("test_nested.block"));
    set_record_history(n, true);
    reserve(n, 2);
    EXPECT("reserve records nothing, not even the children it makes", get_internal_data(n)->history.count == 0);
    add(n);
    EXPECT("a create on a reserved row records the row alone", get_internal_data(n)->history.count == 1);
    destroy(n);
    flush();
  }
  {
    // Ten thousand clear-and-refill cycles.
    BlockStruct b = create(type_id("test_nested.block"));
    BlockInstance a = add(b), bb = add(b);
    BlockStruct child = child_of(b, a, 1);
    clear(b);
    BlockStructData* data = get_internal_data(b);
    i32 slots_before = (i32)data->slots._sparse_to_dense.count;
    i32 blocks_before = (i32)detail::g_state->block_pool._sparse_to_dense.count;
    i32 live_before = parray<BlockStructData*>::size(detail::g_state->block_pool);
    bool stable = true;
    for (int i = 0; i < 10000; ++i) {
      BlockInstance x = add(b), y = add(b);
      BlockStruct c = child_of(b, x, 1);
      stable &= x == a && y == bb && c == child;
      field_set_value(c, first(c), 0, 0, number(i));
      clear(b);
    }
    EXPECT("10k clear and refill cycles hand out the same rows and child",
           stable);
    EXPECT("and take no new instance or block slots",
           (i32)data->slots._sparse_to_dense.count == slots_before &&
               (i32)detail::g_state->block_pool._sparse_to_dense.count == blocks_before &&
               parray<BlockStructData*>::size(detail::g_state->block_pool) == live_before);
    destroy(b);
    flush();
  }
}

// Appending rows: hidden rows first, copies of children, handles, announcements.
void appending() {
  Scope scope;
  BlockStruct source = create(type_id("test.block"));
  field_set_value(source, add(source, 101), 0, 0, number(1));
  field_set_value(source, add(source, 102), 0, 0, number(2));
  BlockStruct cleared = create(type_id("test.block"));
  BlockInstance r1 = add(cleared), r2 = add(cleared);
  add(cleared);
  clear(cleared);
  append(cleared, source, false);
  EXPECT("appending into a cleared block reuses its rows in order with the source's values and handles",
         instance_count(cleared) == 2 && instance_capacity(cleared) == 3 && get_instance_at(cleared, 0) == r1 &&
             get_instance_at(cleared, 1) == r2 && num(cleared, r1, 0) == 1.0 && num(cleared, r2, 0) == 2.0 &&
             get_instance(cleared, 101) == r1 && get_instance(cleared, 102) == r2 && get_handle(cleared, r1) == 101 &&
             field_get_modified_kind(cleared, r1, 0) == BlockFieldModifiedKind::live);
  BlockStruct reserved = create(type_id("test.block"));
  reserve(reserved, 3);
  append(reserved, source, false);
  EXPECT("appending into a reserved block uses the reserved rows",
         instance_count(reserved) == 2 && instance_capacity(reserved) == 3 && num(reserved, get_instance_at(reserved, 1), 0) == 2.0);
  Seen seen;
  listen(reserved, recorder(seen));
  set_record_history(reserved, true);
  BlockInstance old101 = get_instance(reserved, 101);
  append(reserved, source, true);
  flush();
  EXPECT("past the hidden rows the block grows by the rest, storage matching the capacity",
         instance_count(reserved) == 4 && instance_capacity(reserved) == 4 && num(reserved, get_instance_at(reserved, 2), 0) == 1.0 &&
             num(reserved, get_instance_at(reserved, 3), 0) == 2.0 &&
             vn::fsarray::size(*get_internal_data(reserved)->field_instances[0].field) == 1 + instance_capacity(reserved));
  BlockInstance new101 = get_instance(reserved, 101);
  EXPECT("an appended handle that existed takes the lookup; the older row keeps its own handle and stays reachable",
         new101 == get_instance_at(reserved, 2) && valid_instance(reserved, old101) && get_instance(reserved, old101) == old101 &&
             get_handle(reserved, old101) == old101);
  EXPECT("each replaced handle is announced once as append.replace for the row that now holds it",
         seen.calls == 2 && seen.tag == events::append_replace && seen.instance == get_instance(reserved, 102));
  EXPECT("appended rows are recorded like created ones", get_internal_data(reserved)->history.count == 2);
  EXPECT("with clear_modified the appended rows carry no marks",
         field_get_modified(reserved, new101, 0) == BlockFieldModified::none);
  for (BlockStruct blk : {reserved, cleared, source}) destroy(blk);

  // With clear_modified an appended object array carries no marks on its cell, its elements or
  // their children; the values come along.
  {
    BlockStruct objects = create(type_id("test_obj_array.block"));
    BlockInstance ox = add(objects);
    for (i32 k = 0; k < 2; ++k) {
      field_array_add(objects, ox, 0);
      BlockStruct element = field_value_at(objects, ox, 0, k).as.object;
      field_set_value(element, first(element), 0, 0, number(3.0 + k));
    }
    BlockStruct onto = create(type_id("test_obj_array.block"));
    append(onto, objects, true);
    BlockInstance nx = first(onto);
    BlockStruct e1 = field_value_at(onto, nx, 0, 1).as.object;
    const bool marked_before = field_get_modified(objects, ox, 0) != BlockFieldModified::none;
    EXPECT("an object array appended with clear_modified keeps its elements' values and carries no marks",
           marked_before && field_array_count(onto, nx, 0) == 2 && valid_block(e1) && num(e1, first(e1), 0) == 4.0 &&
               field_get_modified(onto, nx, 0) == BlockFieldModified::none &&
               field_get_modified_at(onto, nx, 0, 0) == BlockFieldModified::none &&
               field_get_modified_at(onto, nx, 0, 1) == BlockFieldModified::none &&
               field_get_modified(e1, first(e1), 0) == BlockFieldModified::none);
    destroy(onto);
    destroy(objects);
  }

  // Nested rows over hidden rows.
  BlockStruct from = create(type_id("test_nested.block"));
  BlockInstance fx = add(from);
  BlockStruct from_child = child_of(from, fx, 1);
  field_set_value(from_child, first(from_child), 0, 0, number(8));
  BlockStruct into = create(type_id("test_nested.block"));
  BlockInstance hidden = add(into);
  BlockInstance hidden2 = add(into);
  // The hidden rows hold made children (asked for), which the append must release.
  child_of(into, hidden, 1);
  child_of(into, hidden2, 1);
  clear(into);
  i32 live_before = parray<BlockStructData*>::size(detail::g_state->block_pool);
  append(into, from, false);
  BlockInstance appended = first(into);
  BlockStruct appended_child = child_of(into, appended, 1);
  EXPECT("a nested row lands in a hidden row with its own copy of the child, linked to the row",
         instance_count(into) == 1 && instance_capacity(into) == 2 && appended == hidden && valid_block(appended_child) &&
             appended_child != from_child && num(appended_child, first(appended_child), 0) == 8.0 &&
             get_parent(appended_child).block == into && get_parent(appended_child).instance == appended);
  EXPECT("the hidden row's children are released when appended over", parray<BlockStructData*>::size(detail::g_state->block_pool) == live_before);
  destroy(into);

  // Appending between two layouts of one type.
  const char v1[] = "block = { fields = [ { name = \"a\" type = \"number\" } { name = \"b\" type = \"number\" } ] }";
  const char v2[] = "block = { fields = [ { name = \"c\" type = \"number\" } { name = \"a\" type = \"number\" } ] }";
  ID32 t = id("vorn: blocks/test/append_layout.block");
  define(t, v1, strlen(v1));
  BlockStruct old_layout = create(t);
  BlockInstance ox = add(old_layout, 5);
  field_set_value(old_layout, ox, 0, 0, number(1));
  field_set_value(old_layout, ox, 1, 0, number(2));
  define(t, v2, strlen(v2));
  BlockStruct new_layout = create(t);
  append(new_layout, old_layout, false);
  BlockInstance nx = get_instance(new_layout, 5);
  EXPECT("appending between layouts lands values by field id and drops what the target lacks",
         instance_count(new_layout) == 1 && num(new_layout, nx, 1) == 1.0 && num(new_layout, nx, 0) == 0.0);
  destroy(old_layout);
  destroy(new_layout);

  // One instance.
  const char text[] = "block = { fields = [ { name = \"a\" type = \"number\" } { name = \"list\" type = \"[number]\" count = 0 } "
                      "{ name = \"inner\" type = \".Inner\" } { name = \"items\" type = \"[.Inner]\" } ] "
                      "types = [ { name = \"Inner\" fields = [ { name = \"x\" type = \"number\" } ] } ] }";
  ID32 at = id("vorn: blocks/test/append_instance.block");
  define(at, text, strlen(text));
  auto make_source = [&](f64 xv, int count, f64 yv) {
    BlockStruct s = create(at);
    BlockInstance si = add(s);
    field_set_value(s, si, 0, 0, number(xv));
    for (int i = 0; i < count; ++i) {
      field_array_add(s, si, 1);
      field_set_value(s, si, 1, i, number(xv + i));
    }
    BlockStruct inner = child_of(s, si, 2);
    field_set_value(inner, first(inner), 0, 0, number(yv));
    field_array_add(s, si, 3);
    BlockStruct item = field_value_at(s, si, 3, 0).as.object;
    field_set_value(item, first(item), 0, 0, number(yv + yv));
    return s;
  };
  BlockStruct src = make_source(3.0, 3, 5.0);
  BlockInstance sx = first(src);
  set_transient(src, sx, true);
  BlockStruct target = create(at);
  BlockInstance copied = append_instance_to(target, src, sx);
  BlockStruct src_inner = child_of(src, sx, 2), copied_inner = child_of(target, copied, 2);
  BlockStruct src_item = field_value_at(src, sx, 3, 0).as.object, copied_item = field_value_at(target, copied, 3, 0).as.object;
  EXPECT("append_instance_to adds one row with scalars, arrays and its own copies of children, and the transient flag",
         valid_instance(target, copied) && instance_count(target) == 1 && num(target, copied, 0) == 3.0 &&
             field_array_count(target, copied, 1) == 3 && num(target, copied, 1, 2) == 5.0 && copied_inner != src_inner &&
             num(copied_inner, first(copied_inner), 0) == 5.0 && copied_item != 0 && copied_item != src_item &&
             num(copied_item, first(copied_item), 0) == 10.0 && get_transient(target, copied));
  field_set_value(copied_inner, first(copied_inner), 0, 0, number(9));
  field_set_value(target, copied, 1, 0, number(9));
  EXPECT("edits of the copy leave the source", num(src_inner, first(src_inner), 0) == 5.0 && num(src, sx, 1, 0) == 3.0);
  BlockStruct src2 = make_source(7.0, 1, 6.0);
  clear(target);
  BlockInstance reused = append_instance_to(target, src2, first(src2));
  EXPECT("a cleared block takes the next copy with nothing left over",
         instance_count(target) == 1 && num(target, reused, 0) == 7.0 && field_array_count(target, reused, 1) == 1 &&
             num(child_of(target, reused, 2), first(child_of(target, reused, 2)), 0) == 6.0 && field_array_count(target, reused, 3) == 1 &&
             !get_transient(target, reused));
  EXPECT("an invalid source instance adds nothing", append_instance_to(target, src, 0) == 0 && instance_count(target) == 1);
  BlockStruct self = make_source(4.0, 2, 8.0);
  BlockInstance self_row = first(self);
  BlockInstance twin = append_instance_to(self, self, self_row);
  BlockStruct twin_inner = child_of(self, twin, 2);
  EXPECT("append_instance_to from the block itself copies the row into the new one",
         valid_instance(self, twin) && twin != self_row && instance_count(self) == 2 && num(self, twin, 0) == 4.0 &&
             field_array_count(self, twin, 1) == 2 && num(self, twin, 1, 1) == 5.0 && valid_block(twin_inner) &&
             twin_inner != child_of(self, self_row, 2) && num(twin_inner, first(twin_inner), 0) == 8.0);
  {
    // Refusals say why.
    BlockStruct gone = create(at);
    destroy(gone);
    LogCapture log(spdlog::level::trace);
    append(self, self, false);
    apply_to(self, gone, false);
    EXPECT("appending a block onto itself adds nothing and says so", instance_count(self) == 2 && log.has("can't be appended onto itself\n"));
    EXPECT("applying a destroyed block onto one says so", log.has("vorn / blocks / apply_to / block "));
  }
  for (BlockStruct blk : {src2, target, src, self}) destroy(blk);
  flush();
}

// Merging a reloaded copy into a block in use.
void merging() {
  Scope scope;
  const char text[] = "block = { fields = [ { name = \"a\" type = \"number\" } { name = \"b\" type = \"number\" } "
                      "{ name = \"dropped\" type = \"number\" } { name = \"list\" type = \"[number]\" count = 4 } "
                      "{ name = \"inner\" type = \".Inner\" } { name = \"items\" type = \"[.Inner]\" } ] "
                      "types = [ { name = \"Inner\" fields = [ { name = \"x\" type = \"number\" } { name = \"y\" type = \"number\" } ] } ] }";
  ID32 t = id("vorn: blocks/test/merge_instances.block");
  define(t, text, strlen(text));
  const u32 h1 = 1, h2 = 2, h3 = 3;
  // The block in use, as loaded: set marks.
  BlockStruct into = create(t);
  set_write_kind(BlockFieldModifiedKind::set);
  BlockInstance into_1 = add(into, h1), into_3 = add(into, h3);
  field_set_value(into, into_1, 0, 0, number(1));
  field_set_value(into, into_1, 1, 0, number(2));
  field_set_value(into, into_1, 2, 0, number(3));
  field_array_add(into, into_1, 3);
  field_set_value(into, into_1, 3, 0, number(10));
  for (int i = 0; i < 2; ++i) field_array_add(into, into_1, 5);
  field_array_add(into, into_3, 5);
  set_write_kind(BlockFieldModifiedKind::live);
  BlockStruct inner_before = child_of(into, into_1, 4);
  BlockStruct item0_before = field_value_at(into, into_1, 5, 0).as.object, item1_before = field_value_at(into, into_1, 5, 1).as.object;
  BlockStruct row3_item_before = field_value_at(into, into_3, 5, 0).as.object;
  // Live edits.
  field_set_value(into, into_1, 1, 0, number(22));
  field_set_value(inner_before, first(inner_before), 1, 0, number(9));
  field_array_add(into, into_3, 3);
  // The file.
  BlockStruct file = create(t);
  set_write_kind(BlockFieldModifiedKind::set);
  BlockInstance f1 = add(file, h1);
  field_set_value(file, f1, 0, 0, number(100));
  field_set_value(file, f1, 1, 0, number(200));
  field_array_add(file, f1, 3);
  field_set_value(file, f1, 3, 0, number(30));
  BlockStruct finner = child_of(file, f1, 4);
  field_set_value(finner, first(finner), 0, 0, number(50));
  field_set_value(finner, first(finner), 1, 0, number(60));
  for (int i = 0; i < 2; ++i) field_array_add(file, f1, 5);
  for (int i = 0; i < 2; ++i) {
    BlockStruct it = field_value_at(file, f1, 5, i).as.object;
    field_set_value(it, first(it), 0, 0, number(11 + i));
  }
  field_set_value(file, add(file, h2), 0, 0, number(7));
  BlockInstance f3 = add(file, h3);
  field_array_add(file, f3, 3);
  field_set_value(file, f3, 3, 0, number(2));
  for (int i = 0; i < 2; ++i) field_array_add(file, f3, 5);
  set_write_kind(BlockFieldModifiedKind::live);
  {
    // The file as it is loaded again: its bytes read back into a new block.
    u64 length = 0;
    u8* bytes = compile_to_bytes(file, length);
    BlockStruct built = file;
    file = parse(bytes, length);
    free_bytes(bytes);
    destroy(built);
  }
  EXPECT("the reloaded file reads back with its rows", valid_block(file) && instance_count(file) == 3 && get_instance(file, h2) != 0);
  flush();
  i32 replaced = 0, other = 0;
  u32 lh = listen(into, [&](ID32 event, BlockStruct, BlockInstance, const char*, u64, ID32, bool) {
    (event == events::append_replace ? replaced : other) += 1;
  });
  merge_instances(into, file, true);
  flush();
  auto kind = [&](BlockStruct blk, BlockInstance x, i32 f) { return field_get_modified_kind(blk, x, f); };
  EXPECT("rows are matched by handle: existing rows keep their instance, a new row is added",
         get_instance(into, h1) == into_1 && get_instance(into, h3) == into_3 && valid_instance(into, get_instance(into, h2)) &&
             instance_count(into) == 3 && num(into, get_instance(into, h2), 0) == 7.0);
  EXPECT("a field not edited live takes the file's value as set", num(into, into_1, 0) == 100.0 && kind(into, into_1, 0) == BlockFieldModifiedKind::set);
  EXPECT("a field edited live keeps its value", num(into, into_1, 1) == 22.0 && kind(into, into_1, 1) == BlockFieldModifiedKind::live);
  EXPECT("a field the file leaves unset returns to its default", num(into, into_1, 2) == 0.0 && kind(into, into_1, 2) == BlockFieldModifiedKind::none);
  EXPECT("an object keeps its child block; fields merge inside it by the same rules",
         child_of(into, into_1, 4) == inner_before && num(inner_before, first(inner_before), 0) == 50.0 &&
             num(inner_before, first(inner_before), 1) == 9.0);
  EXPECT("matching object elements keep their children and take the file's values",
         field_value_at(into, into_1, 5, 0).as.object == item0_before && field_value_at(into, into_1, 5, 1).as.object == item1_before &&
             num(item0_before, first(item0_before), 0) == 11.0 && num(item1_before, first(item1_before), 0) == 12.0);
  EXPECT("an array not edited live takes the file's elements", field_array_count(into, into_1, 3) == 1 && num(into, into_1, 3, 0) == 30.0);
  EXPECT("an array edited live keeps its elements", field_array_count(into, into_3, 3) == 1 && num(into, into_3, 3, 0) == 0.0);
  EXPECT("object elements that no longer match are replaced by copies and the old children destroyed",
         field_array_count(into, into_3, 5) == 2 && !valid_block(row3_item_before) &&
             get_parent(field_value_at(into, into_3, 5, 1).as.object).instance == into_3);
  EXPECT("one append.replace per existing row and nothing else", replaced == 2 && other == 0);
  EXPECT("the merge restores the thread's write level", current_write_kind() == BlockFieldModifiedKind::live);
  replaced = other = 0;
  merge_instances(into, file, true);
  flush();
  EXPECT("merging again keeps the rows and reports them again", instance_count(into) == 3 && replaced == 3 && other == 0);
  EXPECT("has_modified_live sees a live field and a live child", has_modified_live(into, into_1));
  merge_instances(into, file, false);
  EXPECT("without keep_live the file wins everywhere and nothing stays live",
         num(into, into_1, 1) == 200.0 && kind(into, into_1, 1) == BlockFieldModifiedKind::set && child_of(into, into_1, 4) == inner_before &&
             num(inner_before, first(inner_before), 1) == 60.0 && field_array_count(into, into_3, 3) == 1 && num(into, into_3, 3, 0) == 2.0 &&
             !has_modified_live(into, into_1) && !has_modified_live(into, into_3));
  unlisten(into, lh);
  destroy(file);
  destroy(into);

  // Merging into a block moved onto a newer layout maps fields by name.
  const char m1[] = "block = { fields = [ { name = \"a\" type = \"number\" } { name = \"b\" type = \"number\" } ] }";
  const char m2[] = "block = { fields = [ { name = \"added\" type = \"number\" default = 4 } { name = \"b\" type = \"number\" } "
                    "{ name = \"a\" type = \"number\" } ] }";
  ID32 mt = id("vorn: blocks/test/merge_moved.block");
  define(mt, m1, strlen(m1));
  BlockStruct moved = create(mt);
  BlockInstance mx = add(moved, 9);
  field_set_value(moved, mx, 1, 0, number(2));
  define(mt, m2, strlen(m2));
  BlockStruct newer = create(mt);
  BlockInstance nx = add(newer, 9);
  field_set_value(newer, nx, 0, 0, number(8));
  field_set_value(newer, nx, 2, 0, number(1));
  clear_modified_live(newer, nx);
  BlockStruct converted = create(mt);
  append(converted, moved, false);
  merge_instances(converted, newer, true);
  BlockInstance cx = get_instance(converted, 9);
  EXPECT("rows of an older layout appended and merged take the file's fields by name and keep the live one",
         instance_count(converted) == 1 && num(converted, cx, 2) == 1.0 && num(converted, cx, 0) == 8.0 && num(converted, cx, 1) == 2.0);
  for (BlockStruct blk : {moved, newer, converted}) destroy(blk);

  // A row made while its object field's type was not defined holds no child; merging a row
  // made after the definition gives it a copy of that row's child.
  const char late[] = "block = { fields = [ { name = \"inner\" type = \"object\" tags = [ { name = \"reftype\" string = "
                      "\"vorn: blocks/test/merge_late_inner.block\" } ] } ] }";
  const char late_inner[] = "block = { fields = [ { name = \"x\" type = \"number\" } ] }";
  ID32 lt = id("vorn: blocks/test/merge_late.block");
  define(lt, late, strlen(late));
  BlockStruct early = create(lt);
  BlockInstance ex = add(early, 1);
  const bool childless = child_of(early, ex, 0) == 0;
  define(id("vorn: blocks/test/merge_late_inner.block"), late_inner, strlen(late_inner));
  BlockStruct later = create(lt);
  BlockInstance lx = add(later, 1);
  BlockStruct later_child = child_of(later, lx, 0);
  field_set_value(later_child, first(later_child), 0, 0, number(6));
  merge_instances(early, later, false);
  BlockStruct got = child_of(early, ex, 0);
  EXPECT("a merge gives a row without a child (its type came later) a copy of the other row's child",
         childless && valid_block(later_child) && valid_block(got) && got != later_child && num(got, first(got), 0) == 6.0 &&
             get_parent(got).block == early && get_parent(got).instance == ex);
  for (BlockStruct blk : {early, later}) destroy(blk);

  // Object elements of other ids are not merged into: the target takes the file's elements.
  {
    BlockStruct mine = create(t), theirs = create(t);
    BlockInstance mx2 = add(mine, 5), tx = add(theirs, 5);
    field_array_add(mine, mx2, 5);
    field_array_add(theirs, tx, 5);
    field_array_set_element_id(theirs, tx, 5, 0, element_id_for(7));
    BlockStruct their_item = field_value_at(theirs, tx, 5, 0).as.object;
    field_set_value(their_item, first(their_item), 0, 0, number(41));
    BlockStruct my_item = field_value_at(mine, mx2, 5, 0).as.object;
    const bool other_ids = !element_id_equal(field_array_get_element_id(mine, mx2, 5, 0), element_id_for(7));
    flush();
    i32 replaced_one = 0;
    u32 ml = listen(mine, [&](ID32 event, BlockStruct, BlockInstance x, const char*, u64, ID32, bool) {
      replaced_one += event == events::append_replace && x == mx2 ? 1 : 0;
    });
    merge_instances(mine, theirs, false);
    flush();
    unlisten(mine, ml);
    EXPECT("a merge onto a single existing row reports that row once", replaced_one == 1);
    BlockStruct now = field_value_at(mine, mx2, 5, 0).as.object;
    EXPECT("an object element of another id is replaced by a copy of the file's, id and values",
           other_ids && field_array_count(mine, mx2, 5) == 1 && element_id_equal(field_array_get_element_id(mine, mx2, 5, 0), element_id_for(7)) &&
               !valid_block(my_item) && valid_block(now) && now != their_item && num(now, first(now), 0) == 41.0);
    for (BlockStruct blk : {mine, theirs}) destroy(blk);
  }

  // Appending rows made before a redefinition that kept every field's name and place and gave
  // one field, the first or a later one, another type: that field takes its new default.
  struct Retype {
    const char* what;
    const char* type;
    const char* after;
    i32 retyped;
  };
  const Retype retypes[] = {
      {"the first field", "vorn: blocks/test/append_retyped_first.block",
       "block = { fields = [ { name = \"a\" type = \"boolean\" default = true } { name = \"b\" type = \"number\" } ] }", 0},
      {"a later field", "vorn: blocks/test/append_retyped_later.block",
       "block = { fields = [ { name = \"a\" type = \"number\" } { name = \"b\" type = \"boolean\" default = true } ] }", 1},
  };
  const char before[] = "block = { fields = [ { name = \"a\" type = \"number\" } { name = \"b\" type = \"number\" } ] }";
  for (const Retype& r : retypes) {
    define(id(r.type), before, strlen(before));
    BlockStruct old_rows = create(id(r.type));
    BlockInstance ox = add(old_rows, 4);
    field_set_value(old_rows, ox, 0, 0, number(10));
    field_set_value(old_rows, ox, 1, 0, number(20));
    define(id(r.type), r.after, strlen(r.after));
    BlockStruct fresh = create(id(r.type));
    append(fresh, old_rows, false);
    BlockInstance ax = get_instance(fresh, 4);
    const i32 kept = 1 - r.retyped;
    EXPECT(std::string("append across a retype of ") + r.what + ": that field takes its new default, the other its value",
           valid_instance(fresh, ax) && field_get<bool>(fresh, ax, r.retyped, -1) && num(fresh, ax, kept) == (kept == 0 ? 10.0 : 20.0));
    for (BlockStruct blk : {old_rows, fresh}) destroy(blk);
  }
  // An append with clear_modified copies an object child's values without their marks; one row
  // taking over a handle is announced once; a dead source appends nothing.
  {
    BlockStruct src = create(t), dst = create(t), dead = create(t);
    destroy(dead);
    set_write_kind(BlockFieldModifiedKind::set);
    BlockInstance sx = add(src, 8);
    BlockStruct src_inner = child_of(src, sx, 4);
    field_set_value(src_inner, first(src_inner), 0, 0, number(3));
    set_write_kind(BlockFieldModifiedKind::live);
    add(dst, 8);
    i32 heard = 0;
    u32 dl = listen(dst, [&](ID32 event, BlockStruct, BlockInstance, const char*, u64, ID32, bool) { heard += event == events::append_replace ? 1 : 0; });
    append(dst, src, true);
    flush();
    BlockStruct got_inner = child_of(dst, get_instance(dst, 8), 4);
    EXPECT("append with clear_modified copies an object child's values and leaves its marks none",
           valid_block(got_inner) && got_inner != src_inner && num(got_inner, first(got_inner), 0) == 3.0 &&
               field_get_modified_kind(got_inner, first(got_inner), 0) == BlockFieldModifiedKind::none);
    EXPECT("one appended row taking an existing handle is announced once", heard == 1);
    unlisten(dst, dl);
    const i32 rows = instance_count(dst);
    EXPECT("append_instance_to from a dead block adds nothing and gives 0", append_instance_to(dst, dead, sx) == 0 && instance_count(dst) == rows);
    for (BlockStruct blk : {src, dst}) destroy(blk);
  }
  flush();
}

// Leak checks: usual lifecycles return every byte to the blocks allocator.
// A child an object field makes for its row of a local type is one request of the store's
// allocator once a first child of the type was made (its record, lists and row in one room), and
// goes back with its row; one whose lists grow past that room, that gets a listener and whose
// layout moves keeps its values and lets go of what it took with its block.
void child_records() {
  Scope scope;
  const char v1[] = "block = { fields = [ { name = \"a\" type = \"number\" } { name = \"inner\" type = \".Inner\" } ] "
                    "types = [ { name = \"Inner\" fields = [ { name = \"x\" type = \"number\" default = 4 group = \"one\" } "
                    "{ name = \"c\" type = \"float4\" } { name = \"k\" type = \"id32\" } { name = \"n\" type = \"[number]\" } ] } ] }";
  const char v2[] = "block = { fields = [ { name = \"a\" type = \"number\" } { name = \"inner\" type = \".Inner\" } ] "
                    "types = [ { name = \"Inner\" fields = [ { name = \"y\" type = \"number\" default = 3 } "
                    "{ name = \"x\" type = \"number\" default = 4 group = \"two\" } { name = \"n\" type = \"[number]\" } ] } ] }";
  const ID32 t = id("vorn: blocks/test/child_records.block");
  define(t, v1, strlen(v1));
  auto* slab = static_cast<vn::SlabAllocator*>(detail::g_state->allocator);
  // Rows added and removed, then a child grown past its room, with a listener; a block's first
  // removal and a store's first listener keep what they made, so the second pass is measured.
  u64 before = 0, two = 0, three = 0, removed = 0;
  bool kept = true, slots_fit = false, bare = true, extras_kept = true;
  for (i32 pass = 0; pass < 2; ++pass) {
    before = slab->live_small();
    BlockStruct b = create(t);
    add(b);
    BlockInstance r2 = add(b);
    child_of(b, r2, 1);
    BlockInstance warm = add(b);
    child_of(b, warm, 1);
    remove(b, warm);
    two = slab->live_small();
    BlockInstance r3 = add(b);
    child_of(b, r3, 1);  // made when first asked for
    three = slab->live_small();
    remove(b, r3);
    removed = slab->live_small();
    BlockStruct c = child_of(b, r2, 1);
    const BlockStructData* cd = get_internal_data(c);
    // Its slot table holds its one row and the placeholder, no more.
    slots_fit = cd && cd->slots._items.capacity == 2 && cd->slots._generations.capacity == 2 &&
                cd->slots._handles.capacity == 2 && cd->slots._sparse_to_dense.capacity == 2;
    kept = num(c, first(c), 0) == 4.0 && field_array_count(c, first(c), 3) == 0;
    // Variants, pushed snapshots and default sources come at their first use and go with it.
    bare = bare && cd && cd->extras == nullptr;
    const ID32 odd = variant_tag("odd");
    variant_set(c, first(c), 0, -1, odd, number(5));
    push_field_snapshot(c, first(c), 0, id("edit"));
    set_default_source(c, first(c), ((u64)first(c) << 32) | (u64)c);
    extras_kept = extras_kept && cd && cd->extras && variant_has(c, first(c), 0, -1, odd) &&
                  !variant_has(c, first(c), 1, -1, odd) && num(c, first(c), 0) == 4.0;
    i32 heard = 0;
    listen(c, [&](ID32, BlockStruct, BlockInstance, const char*, u64, ID32, bool) { heard += 1; });
    field_set_value(c, first(c), 0, 0, number(9));
    for (i32 i = 0; i < 40; ++i) field_array_add(c, first(c), 3);
    field_set_value(c, first(c), 3, 39, number(8));
    // More rows than the room holds: every field's storage and the slots grow past it.
    BlockInstance last = 0;
    for (i32 i = 0; i < 20; ++i) last = add(c);
    field_set_value(c, last, 0, 0, number(7));
    flush();
    kept = kept && num(c, first(c), 0) == 9.0 && num(c, first(c), 3, 39) == 8.0 && num(c, last, 0) == 7.0 && heard > 0;
    destroy(b);
    flush();
  }
  // The row's own cells fit the block's storage; its child is one record, and the lists of its
  // array cell in its defaults row and in its row.
  EXPECT("a further child of the type is one record and its array cells' lists, freed with its row",
         three == two + 3 && removed == two);
  EXPECT("a child's slot table is sized for its one row", slots_fit);
  EXPECT("a child has no variant, option, snapshot stack or default source tables until one is used", bare);
  EXPECT("and a child's first variant, snapshot push and default source make them", extras_kept);
  EXPECT("a child grown past its room keeps its values and hears its writes", kept);
  EXPECT("and everything it took goes with its block", slab->live_small() == before);

  BlockStruct moved = create(t);
  BlockInstance mx = add(moved);
  BlockStruct mc = child_of(moved, mx, 1);
  field_set_value(mc, first(mc), 0, 0, number(6));
  field_array_add(mc, first(mc), 3);
  // A child of the same type left on the old layout: its field list is the one the moved child
  // was made with.
  BlockStruct stays = create(t);
  BlockStruct sc = child_of(stays, add(stays), 1);
  define(t, v2, strlen(v2));
  move_to_current_layout(moved);
  mc = child_of(moved, mx, 1);
  const i32 y = get_field_index(mc, id("y")), x = get_field_index(mc, id("x"));
  EXPECT("a child moved to its type's new layout keeps its values and takes the new field's default",
         y >= 0 && x >= 0 && num(mc, first(mc), x) == 6.0 && num(mc, first(mc), y) == 3.0 &&
             field_array_count(mc, first(mc), get_field_index(mc, id("n"))) == 1);
  EXPECT("and a child left on the old layout keeps its fields as they were",
         get_field_index(sc, id("y")) < 0 && get_field_index(sc, id("c")) == 1 && get_field_index(sc, id("k")) == 2 &&
             field_get_group(sc, 0) == id("one") && field_get_group(mc, x) == id("two") && num(sc, first(sc), 0) == 4.0);
  BlockStruct fresh = create(t);
  BlockStruct fc = child_of(fresh, add(fresh), 1);
  EXPECT("and a child made after the new layout has its fields", get_field_index(fc, id("y")) >= 0 &&
                                                                     num(fc, first(fc), get_field_index(fc, id("y"))) == 3.0);
  destroy(moved);
  destroy(stays);
  destroy(fresh);
  flush();
}

void leaks() {
  Scope scope;
  auto measure = [&](const char* what, const std::function<void(int)>& cycle) {
    i64 delta = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
      u64 before = blocks_bytes();
      for (int i = 0; i < 32; ++i) cycle(i);
      delta = (i64)blocks_bytes() - (i64)before;
      if (delta == 0) break;
      spdlog::warn("vorn / blocks / leak / `{}` grew blocks::alloc() by {} bytes over {} cycles (attempt {})\n", what, delta, 32, attempt + 1);
    }
    EXPECT(what, delta == 0);
  };
  auto warm = [&](const std::function<void(int)>& cycle) {
    for (int i = 0; i < 2; ++i) cycle(i);
    reserve_block_tables();
  };
  struct Use {
    const char* what;
    const char* type;
    std::function<void(int)> cycle;
  };
  Use uses[] = {
      {"scalar block create/destroy does not leak", "test.block",
       [](int i) {
         BlockStruct b = create(type_id("test.block"));
         field_set_value(b, add(b), 0, 0, number(i));
         destroy(b);
       }},
      {"array block create/destroy does not leak", "test_array.block",
       [](int i) {
         BlockStruct b = create(type_id("test_array.block"));
         BlockInstance x = add(b);
         for (int k = 0; k < 3; ++k) field_array_add(b, x, 0);
         field_set_value(b, x, 0, 1, number(i));
         destroy(b);
       }},
      {"nested block create/destroy does not leak", "test_nested.block",
       [](int i) {
         BlockStruct b = create(type_id("test_nested.block"));
         BlockStruct c = child_of(b, add(b), 1);
         field_set_value(c, first(c), 0, 0, number(i));
         destroy(b);
       }},
      {"object-array block create/destroy does not leak", "test_obj_array.block",
       [](int) {
         BlockStruct b = create(type_id("test_obj_array.block"));
         BlockInstance x = add(b);
         field_array_add(b, x, 0);
         field_array_add(b, x, 0);
         destroy(b);
       }},
      {"show_if block create/destroy does not leak", "test_condition.block",
       [](int) {
         BlockStruct b = create(type_id("test_condition.block"));
         add(b);
         destroy(b);
       }},
      {"a block with history, listeners and stacks does not leak", "test.block",
       [](int i) {
         BlockStruct b = create(type_id("test.block"));
         BlockInstance x = add(b);
         set_record_history(b, true);
         listen(b, [](ID32, BlockStruct, BlockInstance, const char*, u64, ID32, bool) {});
         history_listen(b, [](ID32, BlockStruct, BlockInstance, const char*, BlockStruct, u64, ID32, u32) {});
         field_set_value(b, x, 0, 0, number(i));
         push_field_snapshot(b, x, 0, 7);
         set_transient(b, x, true);
         destroy(b);
         flush();
       }},
  };
  for (Use& u : uses) {
    if (!has_block(type_id(u.type))) continue;
    warm(u.cycle);
    measure(u.what, u.cycle);
  }
  // Kept blocks cleared and refilled.
  {
    BlockStruct b = create(type_id("test_nested.block"));
    auto cycle = [&](int i) {
      BlockInstance x = add(b);
      BlockStruct c = child_of(b, x, 1);
      if (valid_block(c)) field_set_value(c, first(c), 0, 0, number(i));
      add(b);
      clear(b);
    };
    warm(cycle);
    reserve_tables(get_internal_data(b)->slots, 64);
    measure("nested block create_instance/clear_block does not leak", cycle);
    i32 live_before = parray<BlockStructData*>::size(detail::g_state->block_pool);
    for (int i = 0; i < 4096; ++i) {
      BlockInstance x = add(b), y = add(b);
      set_record_history(b, (i & 1) != 0);
      set_transient(b, x, true);
      set_transient(b, y, true);
      clear(b);
    }
    EXPECT("create_instance/clear_block returns its nested block slots", parray<BlockStructData*>::size(detail::g_state->block_pool) == live_before);
    destroy(b);
  }
  {
    BlockStruct b = create(type_id("test_array.block"));
    auto cycle = [&](int i) {
      BlockInstance x = add(b);
      for (int k = 0; k < 32; ++k) field_array_add(b, x, 0);
      field_set_value(b, x, 0, 31, number(i));
      clear(b);
    };
    warm(cycle);
    measure("array block clear and refill past the inline capacity does not leak", cycle);
    destroy(b);
  }
  {
    BlockStruct b = create(type_id("test_color_array.block"));
    auto cycle = [&](int) {
      BlockInstance x = add(b);
      add(b);
      field_array_add(b, x, 0);
      clear(b);
    };
    warm(cycle);
    measure("colour array block clear and refill does not leak", cycle);
    destroy(b);
  }
  {
    BlockStruct b = create(type_id("test_nested.block"));
    set_record_history(b, false);
    BlockStruct c = child_of(b, add(b), 1);
    field_set_value(c, first(c), 0, 0, number(0));
    field_set_value(c, first(c), 0, 0, number(1));
    measure("field set on a persistent instance does not leak", [&](int i) { field_set_value(c, first(c), 0, 0, number(i)); });
    destroy(b);
  }
  {
    BlockStruct b = create(type_id("test_array.block"));
    BlockInstance x = add(b);
    field_array_add(b, x, 0);
    BlockFieldPath without, with;
    BlockInstance wx = x;
    get_root_block(b, wx, 0, -1, without);
    wx = x;
    get_root_block(b, wx, 0, 0, with);
    char* t_without = get_root_path(without, b, x);
    char* t_with = get_root_path(with, b, x);
    EXPECT("root paths of an array field and of its element differ, neither empty",
           t_without[0] != 0 && strcmp(t_without, t_with) != 0 && strcmp(t_with, "values.0") == 0);
    free(t_without);
    free(t_with);
    destroy(b);
  }
  flush();
}

// One caller handle on several instances; the defined-rows fixture.
void shared_handles() {
  Scope scope;
  const u32 handle = 66051;
  BlockStruct b = create(type_id("test.block"));
  BlockInstance older = add(b, handle), newer = add(b, handle);
  EXPECT("a second instance for a handle takes the lookup", get_instance(b, handle) == newer && older != newer);
  remove(b, older);
  EXPECT("removing the older one leaves the newer mapped", !valid_instance(b, older) && get_instance(b, handle) == newer);
  remove(b, newer);
  EXPECT("removing the mapped one unmaps the handle", get_instance(b, handle) == 0);
  BlockInstance firsti = add(b, handle), second = add(b, handle);
  remove(b, second);
  EXPECT("removing the newer first unmaps the handle", get_instance(b, handle) == 0 && valid_instance(b, firsti));
  remove(b, firsti);
  EXPECT("then removing the older leaves it unmapped", get_instance(b, handle) == 0 && instance_count(b) == 0);
  destroy(b);
  flush();

  // The defined-rows block follows a change of its own definition, read from its definition
  // asset, at the next reset, and comes back when the definition does.
  vorn::assets::testing::ScopedRegistry registry;
  const ID32 def_type = id("vorn: type/block_def.asset"), defined_type = id("vorn: blocks/defined.block");
  vorn::assets::load_from_path(def_type, defined_type,
                               vorn::assets::testing::source_path("core/runtime/assets/fixtures/defined.block.vn").c_str());
  u64 def_length = 0;
  bool owned = false;
  const u8* def_data = vorn::assets::get_data(def_type, defined_type, &def_length, &owned);
  EXPECT("defined block: the def bytes are found", def_data != nullptr && def_length > 0);
  if (def_data) {
    std::string text((const char*)def_data, def_length), changed = text + "\n";
    if (owned) free((void*)def_data);
    u64 original_stamp = core::hash_64(text.data(), text.size()), changed_stamp = core::hash_64(changed.data(), changed.size());
    reset_defined_block();
    const char probe[] = "block = { fields = [ { name = \"a\" type = \"number\" default = 0 tags = [] } ] }";
    define(id("vorn: blocks/test/defined_probe.block"), probe, strlen(probe));
    BlockStruct block = defined_block();
    bool started_original = valid_block(block) && get_stamp(block) == original_stamp;
    define(defined_type, changed.data(), changed.size());
    bool stale_while_filled = get_stamp(block) == original_stamp && instance_count(block) == 2;
    reset_defined_block();
    EXPECT("defined block: a def change moves it at the clear",
           started_original && stale_while_filled && defined_block() == block && get_stamp(block) == changed_stamp &&
               instance_count(block) == 0);
    define(defined_type, text.data(), text.size());
    reset_defined_block();
    EXPECT("defined block: restoring the def moves it back", defined_block() == block && get_stamp(block) == original_stamp);
  }
  flush();
  flush();
}

// Lifecycle: destroying chains, the counter across a restart.
void lifecycle() {
  // The restarts below stop the module: a store running before (the engine's, in a whole run)
  // is set aside meanwhile and comes back at the end.
  const detail::StoreAside running = detail::set_aside_store();
  BlockStruct old_block = 0;
  {
    Scope scope;
    BlockStruct b = create(type_id("test_nested.block"));
    BlockInstance x = add(b);
    BlockStruct child = child_of(b, x, 1);
    BlockStruct grand = child_of(child, first(child), 1);
    destroy(grand);
    destroy(b);
    EXPECT("destroying a block destroys its children and grandchildren, also with one already gone",
           !valid_block(b) && !valid_block(child) && !valid_block(grand));
    destroy(b);
    EXPECT("destroying a dead handle does nothing", !valid_block(b));
    BlockStruct t = create(type_id("test.block"));
    BlockInstance tx = add(t);
    set_record_history(t, true);
    i32 calls = 0;
    listen(t, [&](ID32, BlockStruct, BlockInstance, const char*, u64, ID32, bool) { calls += 1; });
    field_set_value(t, tx, 0, 0, number(1));
    next_change_id();
    old_block = t;
    // Shut down with deliveries still queued.
  }
  flush();
  if (blocks::initialized()) blocks::shutdown();
  blocks::init();
  u64 counter = get_current_change_id();
  bool first_index = next_change_id() == 1;
  bool old_gone = !valid_block(old_block);
  blocks::shutdown();
  EXPECT("after a restart the counter starts at 1 and old handles are invalid", counter == 1 && first_index && old_gone);
  EXPECT("while no store runs the counter reads 0 and hands out 0", get_current_change_id() == 0 && next_change_id() == 0);
  {
    Scope scope;
    BlockStruct b = create(type_id("test.block"));
    BlockInstance x = add(b);
    set_instance_reuse_threshold(b, 0);
    remove(b, x);
    BlockInstance y = add(b);
    EXPECT("a reuse threshold of 0 hands a freed slot out again", (y & parray<BlockSlot>::kIndexMask) == (x & parray<BlockSlot>::kIndexMask) && y != x);
    destroy(b);
  }
  {
    // A store set aside comes back whole: its types, rows, tween pools and queued deliveries;
    // nothing of the store that ran meanwhile stays, nor passes for a block of it.
    Scope outer;
    const char text[] = "block = { fields = [ { name = \"a\" type = \"number\" default = 1 } ] }";
    ID32 kept_type = id("kept aside.block");
    define(kept_type, text, strlen(text));
    BlockStruct kept = create(kept_type);
    BlockInstance row = add(kept);
    field_set_value(kept, row, 0, 0, number(7));
    BlockAnims pool = anim::create();
    i32 heard = 0;
    listen(kept, [&](ID32, BlockStruct, BlockInstance, const char*, u64, ID32, bool) { heard += 1; });
    field_set_value(kept, row, 0, 0, number(8));
    bool inner_fresh = false;
    const i32 live_before = vorn::test::blocks_fixture::live_blocks();
    BlockStruct inner_block = 0;
    {
      Scope inner;
      inner_fresh = !has_block(kept_type) && !valid_block(kept) && !anim::valid(pool) && has_block(type_id("test.block"));
      inner_block = create(type_id("test.block"));
      add(inner_block);
      flush();
    }
    EXPECT("inside a second scope the first store is out of sight", inner_fresh && heard == 0);
    EXPECT("after it the first store's type, row and tween pool are back",
           has_block(kept_type) && valid_block(kept) && field_value_at(kept, row, 0, -1).as.float64 == 8 && anim::valid(pool));
    EXPECT("the second store's blocks are gone", vorn::test::blocks_fixture::live_blocks() == live_before);
    std::vector<BlockStruct> later;
    for (i32 i = 0; i < 64; ++i) later.push_back(create(kept_type));
    bool distinct = !valid_block(inner_block);
    for (BlockStruct b : later) distinct = distinct && b != inner_block;
    EXPECT("no handle of the second store passes, nor comes back for a block made after", distinct);
    for (BlockStruct b : later) destroy(b);
    flush();
    EXPECT("a delivery queued before the second scope arrives after it", heard == 1);
    anim::destroy(pool);
    destroy(kept);
  }
  detail::put_back_store(running);
}

// Link cells own their addresses: copies share one address, and it goes with the last
// block holding it; an address written into a cell goes with the block too.
void address_links() {
  Scope scope;
  BlockStruct b = create(type_id("test_primitives.block"));
  i32 f = get_field_index(b, core::id32("link"));
  BlockInstance x = add(b);
  BlockInstance y = add(b);
  Address def = field_value_at(b, 0, f, -1).as.link.address;
  Address ax = field_value_at(b, x, f, -1).as.link.address;
  EXPECT("instances share the default's address", f >= 0 && address_valid(def) && ax == def);
  BlockStruct copy = duplicate(b);
  destroy(copy);
  remove(b, x);
  EXPECT("a destroyed copy and a removed instance leave the shared address alive", address_valid(def));
  vn::Array<core::UUID> path(vn::scratch_allocator());
  vn::array::push(path, core::UUID{1, 2});
  Address mine = make_address(path);
  BlockLink link{mine, {0, 0, 0}};
  field_set_bytes(b, y, f, 0, &link, sizeof(link));
  Address replaced = field_value_at(b, y, f, -1).as.link.address;
  Address other = make_address(path);
  link.address = other;
  field_set_bytes(b, y, f, 0, &link, sizeof(link));
  EXPECT("a write replacing a written address destroys the old one", replaced == mine && !address_valid(mine) &&
                                                                         address_valid(other) && address_valid(def));
  destroy(b);
  EXPECT("destroying the block releases the address it held; the type keeps its default's",
         !address_valid(other) && address_valid(def));
  {
    // The typed setter counts holders as the byte write does: two rows share one address.
    BlockStruct c = create(type_id("test_primitives.block"));
    BlockInstance p = add(c), q = add(c);
    Address shared = make_address(path);
    field_set<BlockLink>(c, p, f, -1, BlockLink{shared, {0, 0, 0}});
    field_set<BlockLink>(c, q, f, -1, BlockLink{shared, {0, 0, 0}});
    remove(c, p);
    EXPECT("a typed link write holds its address: removing one of two rows keeps it", address_valid(shared));
    remove(c, q);
    EXPECT("and the last row to let go destroys it; the default's stays", !address_valid(shared) && address_valid(def));
    destroy(c);
  }
  {
    // A snapshot applied onto a row holds the link's address for the row as well.
    BlockStruct c = create(type_id("test_primitives.block"));
    BlockInstance p = add(c);
    Address kept = make_address(path);
    field_set<BlockLink>(c, p, f, -1, BlockLink{kept, {0, 0, 0}});
    BlockStruct snap = make_instance_snapshot(c, p);
    field_set<BlockLink>(c, p, f, -1, BlockLink{make_address(path), {0, 0, 0}});
    apply_snapshot(c, p, snap, 0, false);
    destroy(snap);
    EXPECT("a link applied from a snapshot keeps its address once the snapshot is destroyed",
           field_value_at(c, p, f, -1).as.link.address == kept && address_valid(kept));
    destroy(c);
    EXPECT("and the row lets go of it with its block", !address_valid(kept));
  }
}

// Arrays of links and owned curves copied whole with their block: the copy holds every element's
// address and its own clone of every curve, so the original going takes nothing from it.
void owned_array_copies() {
  Scope scope;
  const char* text = "block = { fields = [ { name = \"links\" type = \"[link]\" } { name = \"curves\" type = \"[curve]\" } ] }";
  define(strings::add("vorn: blocks/test/owned_lists"), text, strlen(text));
  BlockStruct b = create(strings::add("vorn: blocks/test/owned_lists"));
  BlockInstance x = add(b);
  vn::Array<core::UUID> path(vn::scratch_allocator());
  vn::array::push(path, core::UUID{5, 6});
  Address held[2] = {make_address(path), make_address(path)};
  curve::Curve mine[2] = {curve::create(), curve::create()};
  for (i32 i = 0; i < 2; ++i) {
    field_array_add(b, x, 0);
    field_set<BlockLink>(b, x, 0, i, BlockLink{held[i], {0, 0, 0}});
    field_array_add(b, x, 1);
    field_set<BlockCurveValue>(b, x, 1, i, BlockCurveValue{0, mine[i].id, 1});
  }
  BlockStruct copy = duplicate(b);
  destroy(b);
  for (i32 i = 0; i < 2; ++i) {
    const Address a = field_value_at(copy, x, 0, i).as.link.address;
    const BlockCurveValue c = field_value_at(copy, x, 1, i).as.curve;
    const std::string at = " (element " + std::to_string(i) + ")";
    EXPECT("the copy keeps the link's address once the original goes" + at, a == held[i] && address_valid(held[i]));
    EXPECT("the copy owns a live clone of the curve; the original's went with it" + at,
           c.owned == 1 && c.handle != mine[i].id && curve::valid(curve::Curve{c.handle}) && !curve::valid(mine[i]));
  }
  const u32 cloned = field_value_at(copy, x, 1, 0).as.curve.handle;
  destroy(copy);
  EXPECT("the copy's going destroys the addresses and its curves", !address_valid(held[0]) && !address_valid(held[1]) &&
                                                                       !curve::valid(curve::Curve{cloned}));

  // An address let go of entirely leaves no count behind: a fresh address shared by two rows
  // goes with the second of them, however its id was used before.
  BlockStruct c = create(strings::add("vorn: blocks/test/owned_lists"));
  bool each_went = true;
  for (i32 round = 0; round < 3; ++round) {
    BlockInstance p = add(c), q = add(c);
    Address shared = make_address(path);
    for (BlockInstance r : {p, q}) {
      field_array_add(c, r, 0);
      field_set<BlockLink>(c, r, 0, 0, BlockLink{shared, {0, 0, 0}});
    }
    remove(c, p);
    const bool kept = address_valid(shared);
    remove(c, q);
    each_went = each_went && kept && !address_valid(shared);
  }
  EXPECT("an address shared by two rows outlives the first and goes with the second, round after round", each_went);
  destroy(c);
}

// A cleared array lets go of what its elements held: each child block of an object array,
// each link's address; listeners hear one clear of the whole array (no element).
void array_clear_lets_go() {
  Scope scope;
  BlockStruct objects = create(type_id("test_obj_array.block"));
  BlockInstance ox = add(objects);
  field_array_add(objects, ox, 0);
  field_array_add(objects, ox, 0);
  BlockStruct first = field_value_at(objects, ox, 0, 0).as.object, second = field_value_at(objects, ox, 0, 1).as.object;
  Seen seen;
  listen(objects, recorder(seen));
  field_array_clear(objects, ox, 0);
  flush();
  EXPECT("clearing an object array destroys every child, the first too",
         first != second && !valid_block(first) && !valid_block(second) && field_array_count(objects, ox, 0) == 0);
  EXPECT("listeners hear the clear of the array, not of an element",
         seen.calls == 1 && seen.tag == events::array_clear && seen.path == "elements");
  destroy(objects);

  const char* text = "block = { fields = [ { name = \"links\" type = \"[link]\" } ] }";
  define(strings::add("vorn: blocks/test/link_list"), text, strlen(text));
  BlockStruct links = create(strings::add("vorn: blocks/test/link_list"));
  BlockInstance lx = add(links);
  vn::Array<core::UUID> path(vn::scratch_allocator());
  vn::array::push(path, core::UUID{3, 4});
  Address held[2] = {make_address(path), make_address(path)};
  for (i32 i = 0; i < 2; ++i) {
    field_array_add(links, lx, 0);
    field_set<BlockLink>(links, lx, 0, i, BlockLink{held[i], {0, 0, 0}});
  }
  const bool written = field_value_at(links, lx, 0, 1).as.link.address == held[1] && address_valid(held[0]);
  field_array_clear(links, lx, 0);
  EXPECT("clearing a link array destroys each element's address", written && !address_valid(held[0]) && !address_valid(held[1]));
  destroy(links);
}

// Array calls a script or plugin makes with a block that is gone, a field outside the type,
// a row that is not live or an element outside the array: each refused with its line, the
// array as it was.
void refused_array_calls() {
  Scope scope;
  BlockStruct b = create(type_id("test_array.block"));
  BlockInstance x = add(b);
  BlockStruct gone = vorn::test::blocks_fixture::gone_block(type_id("test_array.block"));
  for (f64 n : {1.0, 2.0, 3.0}) {
    field_array_add(b, x, 0);
    field_set_value(b, x, 0, field_array_count(b, x, 0) - 1, number(n));
  }
  BlockElementId first_id = field_array_get_element_id(b, x, 0, 0);
  auto values = [&] {
    std::string out;
    for (i32 e = 0; e < field_array_count(b, x, 0); ++e) out += std::to_string((int)field_value_at(b, x, 0, e).as.float64);
    return out;
  };
  BlockElementId other = {};
  memcpy(other.id, "zzzzzz", 6);
  struct Case {
    const char* what;
    const char* line;
    std::function<void()> call;
  } cases[] = {
      {"remove from a gone block", "field_array_remove / block", [&] { field_array_remove(gone, x, 0, 0); }},
      {"remove from a field outside", "field_array_remove / field index 5 out of range", [&] { field_array_remove(b, x, 5, 0); }},
      {"remove on a row not live", "field_array_remove / instance 999 is not live", [&] { field_array_remove(b, 999, 0, 0); }},
      {"remove element 3 of 3", "field_array_remove / element 3 outside an array of 3", [&] { field_array_remove(b, x, 0, 3); }},
      {"remove element -1", "field_array_remove / element -1 outside", [&] { field_array_remove(b, x, 0, -1); }},
      {"swap past the end", "field_array_swap / elements 0 and 3 outside", [&] { field_array_swap(b, x, 0, 0, 3); }},
      {"swap from before the start", "field_array_swap / elements -1 and 1 outside", [&] { field_array_swap(b, x, 0, -1, 1); }},
      {"swap to before the start", "field_array_swap / elements 1 and -2 outside", [&] { field_array_swap(b, x, 0, 1, -2); }},
      {"swap from past the end", "field_array_swap / elements 4 and 0 outside", [&] { field_array_swap(b, x, 0, 4, 0); }},
      {"an id past the end", "field_array_get_element_id / element 3 outside",
       [&] { field_array_get_element_id(b, x, 0, 3); }},
      {"an id before the start", "field_array_get_element_id / element -1 outside",
       [&] { field_array_get_element_id(b, x, 0, -1); }},
      {"set an id past the end", "field_array_set_element_id / element 3 outside",
       [&] { field_array_set_element_id(b, x, 0, 3, other); }},
      {"set an id before the start", "field_array_set_element_id / element -1 outside",
       [&] { field_array_set_element_id(b, x, 0, -1, other); }},
      {"a removed id on a gone block", "field_array_add_removed_id / block", [&] { field_array_add_removed_id(gone, x, 0, other); }},
      {"an order on a gone block", "field_array_set_element_order / block", [&] { field_array_set_element_order(gone, x, 0, 0, 5); }},
      {"an order on a field outside", "field_array_set_element_order / field index 5 out of range",
       [&] { field_array_set_element_order(b, x, 5, 0, 5); }},
      {"resize a field outside", "field_array_resize / block", [&] { field_array_resize(b, x, 7, 1); }},
      {"resize the field one past the last", "field_array_resize / block",
       [&] { field_array_resize(b, x, field_count(b), 1); }},
      {"resize a gone block", "field_array_resize / block", [&] { field_array_resize(gone, x, 0, 1); }},
      {"resize to a negative count", "field_array_resize / instance", [&] { field_array_resize(b, x, 0, -1); }},
      {"resize a row not live", "field_array_resize / instance 999", [&] { field_array_resize(b, 999, 0, 1); }},
      {"an index by id on a gone block", "field_array_index_of_by_id / block", [&] { field_array_index_of_by_id(gone, x, 0, first_id); }},
  };
  for (const Case& c : cases) {
    LogCapture log(spdlog::level::trace);
    c.call();
    EXPECT(c.what, log.has(std::string("vorn / blocks / ") + c.line) && values() == "123" &&
                       memcmp(field_array_get_element_id(b, x, 0, 0).id, first_id.id, 6) == 0);
  }
  BlockFieldPath none;
  field_path_array_clear(b, x, none);
  EXPECT("an empty path counts -1 and clears nothing", field_path_array_count(b, x, none) == -1 && values() == "123");
  BlockFieldPath path = field_path_from_cstr(b, x, "values");
  EXPECT("a path counts the array", field_path_array_count(b, x, path) == 3 && field_path_array_count(gone, x, path) == -1);
  field_path_array_clear(gone, x, path);
  EXPECT("a path into a gone block clears nothing", values() == "123");
  field_path_array_clear(b, x, path);
  EXPECT("a path clears its array", field_array_count(b, x, 0) == 0);
  destroy(b);
}

static void register_blocks() {
  vorn::test::register_test("blocks", "definitions", definitions);
  vorn::test::register_test("blocks", "failed definition local types", failed_definition_local_types);
  vorn::test::register_test("blocks", "instances", instances);
  vorn::test::register_test("blocks", "typed access", typed_access);
  vorn::test::register_test("blocks", "arrays", arrays);
  vorn::test::register_test("blocks", "paths", paths);
  vorn::test::register_test("blocks", "metadata", metadata);
  vorn::test::register_test("blocks", "imported types", imported_types);
  vorn::test::register_test("blocks", "self nesting", self_nesting);
  vorn::test::register_test("blocks", "change listeners", change_listeners);
  vorn::test::register_test("blocks", "change path depth", change_path_depth);
  vorn::test::register_test("blocks", "change rows", change_rows);
  vorn::test::register_test("blocks", "transient spans", transient_spans);
  vorn::test::register_test("blocks", "history", history);
  vorn::test::register_test("blocks", "snapshots", snapshots);
  vorn::test::register_test("blocks", "array operations", array_operations);
  vorn::test::register_test("blocks", "refused array calls", refused_array_calls);
  vorn::test::register_test("blocks", "array clear lets go", array_clear_lets_go);
  vorn::test::register_test("blocks", "modified levels", modified_levels);
  vorn::test::register_test("blocks", "capacity", capacity);
  vorn::test::register_test("blocks", "appending", appending);
  vorn::test::register_test("blocks", "merging", merging);
  vorn::test::register_test("blocks", "child records", child_records);
  vorn::test::register_test("blocks", "leaks", leaks);
  vorn::test::register_test("blocks", "shared handles", shared_handles);
  vorn::test::register_test("blocks", "lifecycle", lifecycle);
  vorn::test::register_test("blocks", "address links", address_links);
  vorn::test::register_test("blocks", "owned array copies", owned_array_copies);
}
VORN_TEST_REGISTRAR(register_blocks);

}}  // namespace VORN_UNIT

}  // namespace vorn::test::blocks_suite
