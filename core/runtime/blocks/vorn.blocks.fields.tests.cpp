// Blocks suite: options, conditions, visibility queries, variants, values by path, content
// hashes, the log dump, layout moves, frame blocks and the defined-types notice.

#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/shapes/vorn.curve.h"
#include "core/runtime/io/vorn.io.tests.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.generation.h"
#include "core/runtime/blocks/vorn.blocks.internal.h"
#include "core/runtime/blocks/vorn.blocks.tests.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/wire/vorn.wire.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("blocks");

using namespace vorn;
using namespace vorn::blocks;
using vorn::test::LogCapture;
using vorn::test::blocks_fixture::Scope;

namespace {


ID32 type_id(const char* name) { return strings::add((std::string("vorn: blocks/test/") + name).c_str()); }
ID32 id(const char* text) { return strings::add(text); }

BlockFieldValue number(f64 n) {
  BlockFieldValue v;
  v.type = BlockFieldType::number;
  v.as.float64 = n;
  return v;
}

BlockFieldValue text_value(BlockFieldType t, const char* text) {
  BlockFieldValue v;
  v.type = t;
  v.as.id_32 = strings::add(text);
  return v;
}

BlockFieldValue option(const char* text) { return text_value(BlockFieldType::option, text); }

i32 index_of(BlockStruct b, const char* name) { return get_field_index(b, id(name)); }
f64 number_at(BlockStruct b, BlockInstance x, i32 f) { return field_value(b, x, f).as.float64; }
f64 number_of(BlockStruct b, BlockInstance x, const char* name) { return number_at(b, x, index_of(b, name)); }

BlockStruct child_at(BlockStruct b, BlockInstance x, const char* name) { return field_value(b, x, index_of(b, name)).as.object; }

bool define_text(const char* type, const char* text) { return define(id(type), text, strlen(text)) != 0; }

// --- options ---------------------------------------------------------------------------

void options() {
  Scope scope;
  BlockStruct block = create(type_id("test_option.block"));
  BlockInstance inst = add(block);
  BlockInstance other = add(block);
  ID32 alpha = id("alpha"), glass = id("glass"), metal = id("metal"), stone = id("stone");
  ID32 display = id("display"), doc = id("doc");
  vn::Array<ID32> keys(vn::scratch_allocator()), values(vn::scratch_allocator()), none(vn::scratch_allocator());
  vn::array::push(keys, display);
  vn::array::push(keys, doc);
  vn::array::push(values, id("Glass Pane"));
  vn::array::push(values, id("the window material"));
  vn::Array<ID32> opts(vn::scratch_allocator());
  auto query = [&](BlockInstance x, i32 f) {
    vn::array::clear(opts);
    field_get_options(block, x, f, opts);
  };

  query(inst, 0);
  EXPECT("nothing pushed gives the declared options", opts.count == 3 && opts.items[0] == alpha);
  EXPECT("an option array's default elements come in authored order",
         field_array_count(block, inst, 2) == 2 && field_value_at(block, inst, 2, 0).as.option == id("gamma") &&
             field_value_at(block, inst, 2, 1).as.option == id("beta"));
  {
    struct NoDefault {
      const char* name;
      const char* block;
      const char* options;
      ID32 read;
    };
    const NoDefault cases[] = {
        {"an option field without a default takes its first option, with no line", "opt.nodefault.block",
         "{ value = \"first\" tags = [] } { value = \"second\" tags = [] }", id("first")},
        {"an option field of a type with no options reads no option, with no line", "opt.nooptions.block", "", 0},
    };
    for (const NoDefault& c : cases) {
      const std::string text = std::string("block = { types = [ { name = \"Pick\" options = [ ") + c.options + " ] } ]\n" +
                               " fields = [ { name = \"pick\" type = \".Pick\" } ] }";
      bool defined = false;
      i32 said = vorn::test::count_problem_lines("", [&] { defined = define_text(c.block, text.c_str()); });
      BlockStruct nd = create(id(c.block));
      BlockInstance nx = add(nd);
      EXPECT(c.name, defined && said == 0 && field_value(nd, nx, 0).as.option == c.read);
      destroy(nd);
    }
  }
  push_option(block, 0, 0, glass, keys, values);
  push_option(block, 0, 0, metal, none, none);
  query(inst, 0);
  EXPECT("instance 0's list applies to every instance", opts.count == 2 && opts.items[0] == glass && opts.items[1] == metal);
  vn::array::clear(opts);
  field_get_options(block, 0, opts);
  EXPECT("the declared form is unchanged", opts.count == 3);
  EXPECT("option tags of a pushed list", field_get_option_tag(block, inst, 0, 0, display) == id("Glass Pane") &&
                                             field_get_option_tag(block, inst, 0, 0, doc) == id("the window material"));
  EXPECT("an option without the tag, or past the end, gives 0",
         field_get_option_tag(block, inst, 0, 1, display) == 0 && field_get_option_tag(block, inst, 0, 2, display) == 0 &&
             field_get_option_tag(block, inst, 0, -1, display) == 0);
  push_option(block, inst, 0, stone, none, none);
  query(inst, 0);
  EXPECT("an instance list wins over instance 0", opts.count == 1 && opts.items[0] == stone);
  EXPECT("its tags do not fall back to instance 0", field_get_option_tag(block, inst, 0, 0, display) == 0);
  query(other, 0);
  EXPECT("another instance still sees instance 0's list", opts.count == 2);
  clear_options(block, inst, 0);
  query(inst, 0);
  EXPECT("clearing the instance falls back to instance 0", opts.count == 2);
  clear_options(block, 0, 0);
  query(inst, 0);
  EXPECT("clearing instance 0 falls back to the declared options", opts.count == 3);
  EXPECT("declared tags are read when nothing is pushed", field_get_option_tag(block, inst, 0, 0, display) == id("Alpha"));

  BlockFieldPath kind_path = field_path_from_cstr(block, inst, "kind");
  push_option_by_path(block, inst, kind_path, glass, keys, values);
  vn::array::clear(opts);
  field_path_get_options(block, inst, kind_path, opts);
  EXPECT("path form push and get", opts.count == 1 && opts.items[0] == glass);
  EXPECT("path form tag", field_path_get_option_tag(block, inst, kind_path, 0, display) == id("Glass Pane"));
  clear_options_by_path(block, inst, kind_path);
  vn::array::clear(opts);
  field_path_get_options(block, inst, kind_path, opts);
  EXPECT("path form clear", opts.count == 3);

  {
    LogCapture log(spdlog::level::trace);
    push_option(block, inst, 1, glass, none, none);
    query(inst, 1);
    EXPECT("a number field takes no options", opts.count == 0 && log.has("push_option / field `beta_only` is not an option field"));
  }
  field_set_value(block, inst, 0, -1, option("glass"));
  EXPECT("an option field stores an id outside its options", field_value(block, inst, 0).as.option == glass);

  BlockStructData* root = get_internal_data(block);
  push_option(block, other, 0, metal, none, none);
  push_option(block, other, 2, metal, none, none);
  u64 before = vn::hash::size(detail::extras_of(root).custom_options);
  remove(block, other);
  EXPECT("removing an instance drops its lists", vn::hash::size(detail::extras_of(root).custom_options) == before - 2);
  push_option(block, inst, 0, metal, none, none);
  clear(block);
  BlockInstance reused = add(block);
  query(reused, 0);
  EXPECT("a row reused after clear has no pushed list left", opts.count == 3);
  destroy(block);
}

// --- conditions and visibility ---------------------------------------------------------

void conditions() {
  Scope scope;
  BlockStruct block = create(type_id("test_condition.block"));
  BlockInstance inst = add(block);
  EXPECT("hidden tag: only the tagged fields", !field_hidden_by_tag(block, 0) && !field_hidden_by_tag(block, 2) &&
                                                   field_hidden_by_tag(block, 6) && field_hidden_by_tag(block, 7));
  vn::Array<i32> w(vn::scratch_allocator());
  field_get_watched_by(block, 0, w);
  EXPECT("kind is watched by four fields, a stacked condition once, inverted and hidden ones too",
         w.count == 4 && vn::array::index_of(w, 3) >= 0 && vn::array::index_of(w, 4) >= 0 && vn::array::index_of(w, 5) >= 0 &&
             vn::array::index_of(w, 7) >= 0);

  // Hidden state of fields 0..7 through a sequence of states ('h' hidden, '.' shown).
  struct Step {
    const char* kind;
    f64 toggle;
    const char* expect;
  };
  const Step steps[] = {
      {"alpha", 0, "..hhhhhh"}, {"alpha", 1, "...hhhhh"}, {"beta", 0, "..h...hh"},
      {"gamma", 0, "..hh..hh"}, {"alpha", 0, "..hhhhhh"}, {"beta", 1, "......hh"},
  };
  for (const Step& s : steps) {
    field_set_value(block, inst, 0, -1, option(s.kind));
    field_set_value(block, inst, 1, -1, number(s.toggle));
    std::string got;
    for (i32 f = 0; f < 8; ++f) got += field_get_hidden(block, inst, f) ? 'h' : '.';
    std::string what = std::string("hidden states with kind = ") + s.kind + ", toggle = " + (s.toggle ? "1" : "0");
    EXPECT(what.c_str(), got == s.expect);
  }

  // Writing a watched field moves the hidden state only of its watchers.
  auto covered = [&](i32 field, const BlockFieldValue& v) {
    bool before[8], moved_outside = false, moved = false;
    for (i32 f = 0; f < 8; ++f) before[f] = field_get_hidden(block, inst, f);
    field_set_value(block, inst, field, -1, v);
    vn::Array<i32> watchers(vn::scratch_allocator());
    field_get_watched_by(block, field, watchers);
    for (i32 f = 0; f < 8; ++f) {
      if (before[f] == field_get_hidden(block, inst, f)) continue;
      moved = true;
      if (vn::array::index_of(watchers, f) < 0) moved_outside = true;
    }
    return moved && !moved_outside;
  };
  field_set_value(block, inst, 1, -1, number(0));
  field_set_value(block, inst, 0, -1, option("alpha"));
  EXPECT("watchers cover kind = beta", covered(0, option("beta")));
  EXPECT("watchers cover kind = gamma", covered(0, option("gamma")));
  EXPECT("watchers cover toggle on", covered(1, number(1)));
  destroy(block);

  // The option fixture: a condition on an option field.
  BlockStruct ob = create(type_id("test_option.block"));
  BlockInstance oi = add(ob);
  bool at_alpha = field_get_hidden(ob, oi, 1);
  field_set_value(ob, oi, 0, -1, option("beta"));
  bool at_beta = field_get_hidden(ob, oi, 1);
  EXPECT("a condition on an option field follows its value", at_alpha && !at_beta && !field_get_hidden(ob, oi, 0));
  destroy(ob);

  // The first field conditioned on a later one is among that field's watchers.
  define_text("cond.first.block", "block = { fields = [ { name = \"shown\" type = \"number\" if = [ { conditions = [ { field = "
                                  "\"gate\" value_string = \"1\" } ] } ] }\n { name = \"gate\" type = \"number\" default = 0 } ] }");
  BlockStruct fb = create(id("cond.first.block"));
  BlockInstance fi = add(fb);
  vn::Array<i32> first_watchers(vn::scratch_allocator());
  field_get_watched_by(fb, 1, first_watchers);
  bool hidden_at_zero = field_get_hidden(fb, fi, 0);
  field_set_value(fb, fi, 1, -1, number(1));
  EXPECT("field 0's condition is watched by its field and follows it",
         first_watchers.count == 1 && first_watchers[0] == 0 && hidden_at_zero && !field_get_hidden(fb, fi, 0));
  destroy(fb);
}

// A condition without a value shows its field while the named field is set: each kind of
// value at its zero, then set (a curve by an asset not loaded yet is set too).
void conditions_on_set_values() {
  Scope scope;
  const char* kUuid = "\"00112233-4455-6677-8899-aabbccddeeff\"";
  struct Case {
    const char* type;
    const char* set;
    const char* label = nullptr;
  } cases[] = {
      {"boolean", "true"}, {"int8", "-1"}, {"uint8", "200"}, {"int16", "-256"}, {"uint16", "512"}, {"int32", "-65536"},
      {"uint32", "131072"}, {"int64", "-5"}, {"uint64", "5"}, {"id64", "\"wide\""}, {"float32", "-0.25"},
      {"float64", "-0.5"}, {"number", "2"}, {"string", "\"text\""}, {"id32", "\"name\""}, {"asset", "\"vorn: curve/s-curve\""},
      {"uuid", kUuid}, {"link", nullptr}, {"curve", "\"vorn: curve/s-curve\""},
      {"uuid", "\"00000000-0000-0000-0000-000000000007\"", "uuid with its high half zero"},
      {"uuid", "\"00000000-0000-0007-0000-000000000000\"", "uuid with its low half zero"},
  };
  for (const Case& c : cases) {
    std::string set = c.set ? c.set : std::string("[") + kUuid + "]";
    std::string type = std::string("cond.") + (c.label ? c.label : c.type) + ".block";
    std::string text = std::string("block = { fields = [ { name = \"v\" type = \"") + c.type +
                       "\" }\n { name = \"w\" type = \"number\" if = [ { conditions = [ { field = \"v\" } ] } ] }\n"
                       " { name = \"u\" type = \"number\" if = [ { invert = true conditions = [ { field = \"v\" } ] } ] } ] }";
    std::string what = std::string("a condition on a set ") + (c.label ? c.label : c.type);
    if (!define_text(type.c_str(), text.c_str())) {
      EXPECT(what.c_str(), false);
      continue;
    }
    BlockStruct b = create(id(type.c_str()));
    BlockInstance x = add(b);
    bool at_zero = field_get_hidden(b, x, 1) && !field_get_hidden(b, x, 2);
    std::string row = "v = " + set;
    parse_fields_vn_text(b, x, row.data(), row.size());
    bool when_set = !field_get_hidden(b, x, 1) && field_get_hidden(b, x, 2);
    EXPECT(what.c_str(), at_zero && when_set);
    destroy(b);
  }
  // The zero of a float is hidden at negative zero too.
  define_text("cond.zero.block", "block = { fields = [ { name = \"v\" type = \"float32\" default = 1 }\n"
                                 " { name = \"w\" type = \"number\" if = [ { conditions = [ { field = \"v\" } ] } ] } ] }");
  BlockStruct z = create(id("cond.zero.block"));
  BlockInstance zx = add(z);
  bool shown = !field_get_hidden(z, zx, 1);
  parse_fields_vn_text(z, zx, "v = -0", 6);
  EXPECT("a float set to negative zero counts as unset", shown && field_get_hidden(z, zx, 1));
  destroy(z);
}

// A default of the wrong kind is refused with its line; the field keeps its zero.
void defaults_of_the_wrong_kind() {
  Scope scope;
  struct Case {
    const char* type;
    const char* def;
    const char* message;
  } cases[] = {
      {"boolean", "1", "boolean block type initialized with invalid VN value!"},
      {"int8", "\"x\"", "int8 block type initialized with invalid VN value!"},
      {"uint8", "true", "uint8 block type initialized with invalid VN value!"},
      {"int16", "\"x\"", "int16 block type initialized with invalid VN value!"},
      {"uint16", "[1]", "uint16 block type initialized with invalid VN value!"},
      {"int32", "\"x\"", "int32 block type initialized with invalid VN value!"},
      {"uint32", "\"x\"", "uint32 block type initialized with invalid VN value!"},
      {"int64", "\"x\"", "int64 block type initialized with invalid VN value!"},
      {"uint64", "\"x\"", "uint64 block type initialized with invalid VN value!"},
      {"float32", "\"x\"", "float32 block type initialized with invalid VN value!"},
      {"float64", "\"x\"", "float64 block type initialized with invalid VN value!"},
      {"number", "\"x\"", "number block type initialized with invalid VN value!"},
      {"string", "3", "string block type initialized with invalid VN value!"},
      {"id32", "3", "ID32 block type initialized with invalid VN value!"},
      {"id64", "3", "ID64 block type initialized with invalid VN value!"},
      {"asset", "3", "asset block type initialized with invalid VN value!"},
      {"uuid", "3", "uuid block type initialized with invalid VN value!"},
      {"uuid", "\"0011\"", "uuid block type initialized with invalid string (needs to be 36 characters)!"},
      {"link", "3", "link block type initialized with invalid VN value!"},
      {"link", "[ 3 ]", "link block type initialized with invalid VN value!"},
      {"link", "[ \"not a uuid\" ]", "link block type initialized with invalid VN value!"},
      {"float3", "3", "vector block type initialized with invalid VN value!"},
  };
  i32 k = 0;
  for (const Case& c : cases) {
    std::string type = "wrong.default." + std::to_string(k++) + ".block";
    std::string text = std::string("block = { fields = [ { name = \"v\" type = \"") + c.type + "\" default = " + c.def + " } ] }";
    LogCapture log(spdlog::level::trace);
    bool defined = define_text(type.c_str(), text.c_str());
    BlockStruct b = defined ? create(id(type.c_str())) : BlockStruct(0);
    BlockInstance x = b ? add(b) : 0;
    std::string what = std::string("a ") + c.type + " default of " + c.def;
    const u8 zero[32] = {};
    EXPECT(what.c_str(), b && log.has(c.message) && log.has("vorn / blocks / parse / bad default for field `v`") &&
                             memcmp(field_value(b, x, 0).as.bytes, zero, 32) == 0);
    if (b) destroy(b);
  }
  // Whole numbers past a type's range saturate at its ends (a fraction truncates); a vector
  // element of the wrong kind is 0, a boolean 1 or 0.
  struct Whole {
    const char* type;
    const char* def;
    i64 want;
  } wholes[] = {
      {"int8", "300", 127}, {"int8", "-300", -128}, {"uint8", "256", 255}, {"uint8", "-1", 0},
      {"int16", "40000", 32767}, {"int16", "-40000", -32768}, {"uint16", "70000", 65535}, {"uint16", "-2.5", 0},
      {"int32", "3e9", 2147483647}, {"uint32", "5e9", 4294967295}, {"uint32", "-7", 0}, {"int8", "-3.9", -3},
      {"int64", "-5e9", -5000000000}, {"uint64", "-7", 0}, {"uint64", "6e9", 6000000000},
  };
  for (const Whole& w : wholes) {
    std::string type = "whole.default." + std::to_string(k++) + ".block";
    std::string text = std::string("block = { fields = [ { name = \"v\" type = \"") + w.type + "\" default = " + w.def + " } ] }";
    LogCapture log(spdlog::level::trace);
    define_text(type.c_str(), text.c_str());
    BlockStruct b = create(id(type.c_str()));
    BlockInstance x = add(b);
    BlockFieldValue v = field_value(b, x, 0);
    f64 got = 0;
    EXPECT((std::string("a ") + w.type + " default of " + w.def).c_str(),
           scalar_number(v, &got) && got == (f64)w.want && !log.has("bad default"));
    destroy(b);
  }
  // A list default of each number type: every element read, no line.
  for (const char* t : {"int8", "uint8", "int16", "uint16", "int32", "uint32", "int64", "uint64", "float32", "float64", "number"}) {
    std::string type = "list.default." + std::to_string(k++) + ".block";
    std::string text = std::string("block = { fields = [ { name = \"v\" type = \"[") + t + "]\" default = [3 4 5] } ] }";
    LogCapture log(spdlog::level::trace);
    define_text(type.c_str(), text.c_str());
    BlockStruct b = create(id(type.c_str()));
    BlockInstance x = add(b);
    bool all = field_array_count(b, x, 0) == 3;
    for (i32 e = 0; all && e < 3; ++e) {
      f64 got = 0;
      all = scalar_number(field_value_at(b, x, 0, e), &got) && got == 3.0 + e;
    }
    EXPECT((std::string("a list default of ") + t + " reads every element").c_str(), all && !log.has("bad default") && !log.has("invalid"));
    destroy(b);
  }
  {
    LogCapture log(spdlog::level::trace);
    define_text("vector.default.block", "block = { fields = [ { name = \"v\" type = \"float3\" default = [2 true \"x\"] } ] }");
    BlockStruct b = create(id("vector.default.block"));
    BlockFieldValue v = field_value(b, add(b), 0);
    EXPECT("a vector's elements: a number, a boolean, then one of the wrong kind",
           v.as.f32vec3 == glm::vec3(2, 1, 0) && log.has("vector block type initialized with invalid VN value at index 2!"));
    destroy(b);
    define_text("vector.long.block", "block = { fields = [ { name = \"v\" type = \"float2\" default = [1 2 3] } ] }");
    b = create(id("vector.long.block"));
    v = field_value(b, add(b), 0);
    EXPECT("a list too long is refused with its line; the elements that fit stay",
           log.has("VN list of wrong length! expected 2, got 3") && v.as.f32vec2 == glm::vec2(1, 2));
    destroy(b);
  }

  // An empty id64 text and a null uuid, link or id64 are the zero, without a line.
  const char* zeros[] = {"{ name = \"v\" type = \"id64\" default = \"\" }", "{ name = \"v\" type = \"id64\" default = null }",
                         "{ name = \"v\" type = \"uuid\" default = null }", "{ name = \"v\" type = \"link\" default = null }"};
  for (const char* field : zeros) {
    std::string type = "zero.default." + std::to_string(k++) + ".block";
    std::string text = std::string("block = { fields = [ ") + field + " ] }";
    LogCapture log(spdlog::level::trace);
    define_text(type.c_str(), text.c_str());
    BlockStruct b = create(id(type.c_str()));
    BlockInstance x = add(b);
    EXPECT((std::string("the zero default of ") + field).c_str(),
           !log.has("initialized with invalid") && !log.has("bad default") && !value_is_set(field_value(b, x, 0)));
    destroy(b);
  }
}

// Metadata asked of a block that is gone, a field outside it or of the wrong kind answers
// nothing; paths that lead nowhere read their zero.
void metadata_of_what_is_not_there() {
  Scope scope;
  BlockStruct ob = create(type_id("test_option.block"));
  BlockInstance ox = add(ob);
  BlockStruct prim = create(type_id("test_primitives.block"));
  BlockInstance px = add(prim);
  ID32 display = id("display");
  EXPECT("an option's declared tag", declared_option_tag(ob, 0, 0, display) == id("Alpha"));
  vn::Array<ID32> out(vn::scratch_allocator());
  struct Probe {
    BlockStruct block;
    i32 field;
  } probes[] = {{BlockStruct(0), 0}, {ob, -1}, {ob, 3}, {ob, 1000}};
  for (const Probe& q : probes) {
    std::string what = "field " + std::to_string(q.field) + (q.block ? " of a live block" : " of no block");
    vn::array::clear(out);
    field_get_tag_names(q.block, q.field, out);
    field_tags(q.block, q.field, display, out);
    field_get_options(q.block, q.field, out);
    vn::Array<i32> watchers(vn::scratch_allocator());
    field_get_watched_by(q.block, q.field, watchers);
    EXPECT((what + ": no tags, watchers or options").c_str(), out.count == 0 && watchers.count == 0);
    EXPECT((what + ": no group, display, tag or option tag").c_str(),
           field_get_group(q.block, q.field) == 0 && field_get_display(q.block, q.field) == 0 &&
               field_tag_by_id(q.block, q.field, display) == 0 && field_tag_default(q.block, q.field) == 0 &&
               !field_hidden_by_tag(q.block, q.field) && declared_option_tag(q.block, q.field, 0, display) == 0);
    EXPECT((what + ": no name, type, array or type key").c_str(),
           field_name(q.block, q.field) == 0 && field_type(q.block, q.field) == BlockFieldType::invalid &&
               !field_is_array(q.block, q.field) && (field_type_id(q.block, q.field) == BlockTypeKey{0, 0}));
  }
  EXPECT("no block has no fields", field_count(0) == 0 && get_field_index(0, id("kind")) == -1 && !field_removed(0, 0));
  EXPECT("the last field of a live block answers", field_name(ob, 2) == id("kinds") && field_is_array(ob, 2) &&
                                                       field_type(ob, 2) == BlockFieldType::option && field_count(ob) == 3);
  vn::array::clear(out);
  field_get_options(ob, 1, out);
  EXPECT("a number field has no options and no option tags", out.count == 0 && declared_option_tag(ob, 1, 0, display) == 0);
  EXPECT("an option past the list has no tag", declared_option_tag(ob, 0, 3, display) == 0 && declared_option_tag(ob, 0, -1, display) == 0);
  EXPECT("a tag the option lacks", declared_option_tag(ob, 0, 1, display) == 0);

  BlockFieldPath kind = field_path_from_cstr(ob, ox, "kind");
  EXPECT("the type key at a path is the field's", field_type_id_path(ob, ox, kind) == field_type_id(ob, 0) &&
                                                      field_type_id(ob, 0).source != 0);
  BlockFieldPath color = field_path_from_cstr(prim, px, "color");
  BlockFieldPath f4 = field_path_from_cstr(prim, px, "float4");
  BlockFieldPath f3 = field_path_from_cstr(prim, px, "float3");
  glm::vec4 c(9.0f);
  EXPECT("a colour reads at its path", get_color_at_path(c, prim, px, color) && c == glm::vec4(0.25f, 0.5f, 0.75f, 1.0f));
  EXPECT("so does a float4", get_color_at_path(c, prim, px, f4) && c == glm::vec4(1, 2, 3, 4));
  c = glm::vec4(9.0f);
  EXPECT("a float3 is no colour", !get_color_at_path(c, prim, px, f3) && c == glm::vec4(9.0f));
  BlockFieldPath none;
  EXPECT("an empty path leads nowhere", !get_color_at_path(c, prim, px, none) && get_number_at_path(prim, px, none) == 0.0 &&
                                           get_id_at_path(prim, px, none) == 0 && !field_path_is_array(prim, px, none) &&
                                           field_path_type(prim, px, none) == BlockFieldType::invalid &&
                                           (field_type_id_path(prim, px, none) == BlockTypeKey{0, 0}));
  EXPECT("a block that is gone leads nowhere", get_number_at_path(0, px, color) == 0.0 && get_id_at_path(0, ox, kind) == 0);
  BlockInstance x = 7;
  BlockParentLoc loc = get_parent(0);
  EXPECT("no block has no parent or root", loc.block == 0 && loc.array_index == -1 && get_root(0, x) == 0 && x == 7);
  {
    // The root and its row from two levels down, and from an object array's element, each
    // held by a row that is not the block's first.
    BlockStruct n = create(type_id("test_nested.block"));
    add(n);
    BlockInstance r2 = add(n);
    BlockStruct inner = field_value(n, r2, index_of(n, "inner")).as.object;
    BlockInstance ix = get_instance_at(inner, 0);
    BlockStruct deeper = field_value(inner, ix, index_of(inner, "deeper")).as.object;
    BlockInstance at = get_instance_at(deeper, 0);
    BlockStruct arr = create(type_id("test_obj_array.block"));
    add(arr);
    BlockInstance a2 = add(arr);
    field_array_add(arr, a2, 0);
    field_array_add(arr, a2, 0);
    BlockStruct element = field_value_at(arr, a2, 0, 1).as.object;
    BlockInstance ex = get_instance_at(element, 0);
    BlockInstance self = r2;
    EXPECT("a child two levels down has the top block as root, at the row holding it",
           valid_block(deeper) && get_root(deeper, at) == n && at == r2);
    EXPECT("an object array's element has the array's block as root, at the row holding it",
           valid_block(element) && get_root(element, ex) == arr && ex == a2);
    EXPECT("a root is its own, at its own row", get_root(n, self) == n && self == r2);
    destroy(arr);
    destroy(n);
  }
  destroy(prim);
  destroy(ob);
}

// Variants by path, and the variant writes refused: no tag, a field outside the type, a row
// that is not live, a field that can hold none, a value of another type.
void variants_by_path_and_refused() {
  Scope scope;
  BlockStruct n = create(type_id("test_nested.block"));
  BlockInstance x = add(n);
  ID32 odd = variant_tag("odd");
  BlockFieldPath deep = field_path_from_cstr(n, x, "inner.deeper.deep_value");
  variant_set_by_path(n, x, deep, odd, number(4));
  EXPECT("a variant set by path reads back by path", variant_value_by_path(n, x, deep, odd).as.float64 == 4.0 &&
                                                        field_path_value(n, x, deep).as.float64 == 0.0);
  variant_remove_by_path(n, x, deep, odd);
  EXPECT("and goes by path", variant_value_by_path(n, x, deep, odd).as.float64 == 0.0);
  BlockFieldPath none;
  variant_set_by_path(n, x, none, odd, number(5));
  variant_remove_by_path(n, x, none, odd);
  EXPECT("an empty path holds no variant", variant_value_by_path(n, x, none, odd).type == BlockFieldType::invalid);
  vn::Array<ID32> options(vn::scratch_allocator());
  field_path_get_options(n, x, none, options);
  EXPECT("nor options", options.count == 0 && field_path_get_option_tag(n, x, none, 0, id("display")) == 0);
  destroy(n);

  BlockStruct p = create(type_id("test_primitives.block"));
  BlockInstance px = add(p);
  BlockFieldValue curve = field_value(p, px, index_of(p, "curve"));
  BlockFieldValue link = field_value(p, px, index_of(p, "link"));
  BlockFieldValue object = field_value(p, px, index_of(p, "object"));
  struct Case {
    const char* what;
    BlockInstance row;
    i32 field;
    ID32 tag;
    BlockFieldValue value;
    const char* line;
  } cases[] = {
      {"no tag", px, index_of(p, "number"), 0, number(2), nullptr},
      {"a field before the first", px, -1, odd, number(2), nullptr},
      {"a field past the last", px, field_count(p), odd, number(2), nullptr},
      {"a row not live", 999, index_of(p, "number"), odd, number(2), "variant / instance `999` is not live"},
      {"a curve field", px, index_of(p, "curve"), odd, curve, "is a type that can't hold a variant value"},
      {"a link field", px, index_of(p, "link"), odd, link, "is a type that can't hold a variant value"},
      {"an object field", px, index_of(p, "object"), odd, object, "is a type that can't hold a variant value"},
      {"a value of another type", px, index_of(p, "number"), odd, text_value(BlockFieldType::string, "two"),
       "variant / value type doesn't match field `number`"},
  };
  for (const Case& c : cases) {
    LogCapture log(spdlog::level::trace);
    variant_set(p, c.row, c.field, -1, c.tag, c.value);
    u32 tags[4];
    i32 held = 0;
    for (i32 f = 0; f < field_count(p); ++f) held += variant_tags(p, px, f, tags, 4);
    EXPECT((std::string("a variant refused: ") + c.what).c_str(), held == 0 && (!c.line || log.has(c.line)));
  }
  EXPECT("no block reads no variant", variant_value(0, px, 0, -1, odd).type == BlockFieldType::invalid &&
                                          !variant_has(0, px, 0, -1, odd));
  destroy(p);
}

struct VisQueryRow {
  BlockStruct block;
  BlockInstance instance;
};

VisQueryRow make_vis_query(const char* kind, BlockStruct target, BlockInstance instance) {
  BlockStruct q = create(id("vorn: blocks/vis_query.block"));
  BlockInstance qi = add(q);
  field_set_value(q, qi, index_of(q, "kind"), -1, option(kind));
  i32 bf = index_of(q, "blocks"), xf = index_of(q, "instances");
  field_array_add(q, qi, bf);
  field_array_add(q, qi, xf);
  field_set_value(q, qi, bf, 0, number((f64)(u32)target));
  field_set_value(q, qi, xf, 0, number((f64)instance));
  return {q, qi};
}

void set_string(BlockStruct b, BlockInstance x, const char* name, const char* text) {
  field_set_value(b, x, index_of(b, name), -1, text_value(BlockFieldType::string, text));
}

// 1 visible, 0 not, -1 when no result names the path.
i32 vis_visible(const VisQueryRow& q, const char* path) {
  i32 results = index_of(q.block, "results");
  ID32 want = id(path);
  for (i32 e = 0, n = field_array_count(q.block, q.instance, results); e < n; ++e) {
    BlockStruct c = field_value_at(q.block, q.instance, results, e).as.object;
    if (!valid_block(c)) continue;
    BlockInstance ci = get_instance_at(c, 0);
    if (field_value(c, ci, index_of(c, "field_path")).as.id_32 == want) return field_get<bool>(c, ci, index_of(c, "visible")) ? 1 : 0;
  }
  return -1;
}

i32 vis_count(const VisQueryRow& q) { return field_array_count(q.block, q.instance, index_of(q.block, "results")); }

void visibility_queries() {
  Scope scope;
  BlockStruct target = create(type_id("test_condition.block"));
  BlockInstance ti = add(target);
  VisQueryRow q = make_vis_query("filter", target, ti);
  query_vis(q.block, q.instance);
  EXPECT("vis: an empty filter reports every field", vis_count(q) == 8);
  EXPECT("vis: kind shown, beta_only and a hidden field not",
         vis_visible(q, "kind") == 1 && vis_visible(q, "beta_only") == 0 && vis_visible(q, "always_hidden") == 0);
  field_set_value(target, ti, 0, -1, option("beta"));
  query_vis(q.block, q.instance);
  EXPECT("vis: results are rebuilt, not appended", vis_count(q) == 8 && vis_visible(q, "beta_only") == 1);
  set_string(q.block, q.instance, "filter", "beta");
  query_vis(q.block, q.instance);
  EXPECT("vis: the filter matches names, not values",
         vis_visible(q, "beta_only") == 1 && vis_visible(q, "kind") == 0 && vis_visible(q, "hidden_always_wins") == 0);
  destroy(q.block);

  VisQueryRow wq = make_vis_query("watched", target, ti);
  set_string(wq.block, wq.instance, "watched", "kind");
  query_vis(wq.block, wq.instance);
  EXPECT("vis: watched mode reports the watchers only",
         vis_count(wq) == 4 && vis_visible(wq, "beta_only") == 1 && vis_visible(wq, "toggle") == -1);
  destroy(wq.block);

  // Handles that are not live (a script's stale numbers) take no part.
  VisQueryRow bad = make_vis_query("filter", target, 12345);
  query_vis(bad.block, bad.instance);
  EXPECT("vis: a stale instance handle gives no results", vis_count(bad) == 0);
  field_set_value(bad.block, bad.instance, index_of(bad.block, "blocks"), 0, number(NAN));
  field_set_value(bad.block, bad.instance, index_of(bad.block, "instances"), 0, number((f64)ti));
  query_vis(bad.block, bad.instance);
  EXPECT("vis: a NaN block handle gives no results", vis_count(bad) == 0);
  destroy(bad.block);

  // Malformed queries a script can build: each clears what a good run left.
  struct Bad {
    const char* what;
    f64 block;  // the first block number; 0 leaves the target's
    i32 extra_instances;
    bool drop_all;
    const char* watched;
  } bads[] = {
      {"vis: a negative block number", -1.0, 0, false, nullptr},
      {"vis: a block number past 32 bits", 1e12, 0, false, nullptr},
      {"vis: an infinite block number", INFINITY, 0, false, nullptr},
      {"vis: more instances than blocks", 0, 1, false, nullptr},
      {"vis: no entries", 0, 0, true, nullptr},
      {"vis: a watched field the block lacks", 0, 0, false, "no such field"},
  };
  for (const Bad& b : bads) {
    VisQueryRow mq = make_vis_query(b.watched ? "watched" : "filter", target, ti);
    if (b.watched) set_string(mq.block, mq.instance, "watched", "kind");
    query_vis(mq.block, mq.instance);
    bool had = vis_count(mq) > 0;
    i32 bf = index_of(mq.block, "blocks"), xf = index_of(mq.block, "instances");
    if (b.block != 0) field_set_value(mq.block, mq.instance, bf, 0, number(b.block));
    for (i32 k = 0; k < b.extra_instances; ++k) field_array_add(mq.block, mq.instance, xf);
    if (b.drop_all) {
      field_array_resize(mq.block, mq.instance, bf, 0);
      field_array_resize(mq.block, mq.instance, xf, 0);
    }
    if (b.watched) set_string(mq.block, mq.instance, "watched", b.watched);
    query_vis(mq.block, mq.instance);
    EXPECT(b.what, had && vis_count(mq) == 0);
    destroy(mq.block);
  }
  query_vis(0, 0);

  // Rows of two blocks together: a field shows while any of them shows it.
  BlockStruct other = create(type_id("test_condition.block"));
  BlockInstance oi = add(other);
  field_set_value(target, ti, 0, -1, option("alpha"));
  field_set_value(other, oi, 0, -1, option("beta"));
  VisQueryRow two = make_vis_query("filter", target, ti);
  i32 bf = index_of(two.block, "blocks"), xf = index_of(two.block, "instances");
  field_array_add(two.block, two.instance, bf);
  field_array_add(two.block, two.instance, xf);
  field_set_value(two.block, two.instance, bf, 1, number((f64)(u32)other));
  field_set_value(two.block, two.instance, xf, 1, number((f64)oi));
  query_vis(two.block, two.instance);
  bool either = vis_visible(two, "beta_only") == 1;
  field_set_value(other, oi, 0, -1, option("alpha"));
  query_vis(two.block, two.instance);
  EXPECT("vis: a field shown by either row shows; by neither, not", either && vis_visible(two, "beta_only") == 0 &&
                                                                        vis_visible(two, "kind") == 1);
  destroy(two.block);
  destroy(other);
  destroy(target);

  BlockStruct nested = create(type_id("test_nested.block"));
  BlockInstance ni = add(nested);
  VisQueryRow nq = make_vis_query("filter", nested, ni);
  query_vis(nq.block, nq.instance);
  EXPECT("vis: nested fields by root path", vis_visible(nq, "inner.deeper.deep_value") == 1 && vis_visible(nq, "inner") == 1);
  set_string(nq.block, nq.instance, "filter", "deep_value");
  query_vis(nq.block, nq.instance);
  EXPECT("vis: the breadcrumb to a match stays, the rest goes",
         vis_visible(nq, "inner.deeper.deep_value") == 1 && vis_visible(nq, "inner") == 1 && vis_visible(nq, "inner.deeper") == 1 &&
             vis_visible(nq, "inner.nested_value") == 0 && vis_visible(nq, "value") == 0);
  set_string(nq.block, nq.instance, "filter", "zzzz");
  query_vis(nq.block, nq.instance);
  EXPECT("vis: objects with nothing left are hidden", vis_visible(nq, "inner") == 0 && vis_visible(nq, "inner.deeper") == 0);
  destroy(nq.block);
  destroy(nested);

  BlockStruct tags = create(type_id("test_tag_display.block"));
  BlockInstance gi = add(tags);
  VisQueryRow tq = make_vis_query("filter", tags, gi);
  query_vis(tq.block, tq.instance);
  EXPECT("vis: no_inspector hidden, a plain field beside it shown",
         vis_visible(tq, "not_in_inspector") == 0 && vis_visible(tq, "plain") == 1);
  field_set<bool>(tq.block, tq.instance, index_of(tq.block, "include_no_inspector"), -1, true);
  query_vis(tq.block, tq.instance);
  EXPECT("vis: include_no_inspector reveals it", vis_visible(tq, "not_in_inspector") == 1);
  set_string(tq.block, tq.instance, "filter", "renamed");
  query_vis(tq.block, tq.instance);
  EXPECT("vis: the filter also matches the display text", vis_visible(tq, "displayed") == 1 && vis_visible(tq, "plain") == 0);
  destroy(tq.block);
  destroy(tags);
}

// --- variants --------------------------------------------------------------------------

void variants() {
  Scope scope;
  BlockStruct block = create(type_id("test.block"));
  BlockInstance inst = add(block);
  ID32 odd = variant_tag("odd"), even = variant_tag("even");
  EXPECT("tags canonicalise", odd != 0 && even != 0 && odd != even && variant_tag("a,b") == variant_tag("b, a"));
  {
    LogCapture log(spdlog::level::trace);
    EXPECT("an invalid tag is 0 and logged", variant_tag("a b") == 0 && log.has("variant / `a b` is not a valid variant tag"));
  }
  field_set_value(block, inst, 0, -1, number(1.0));
  EXPECT("nothing set: has is false, the base is read",
         !variant_has(block, inst, 0, -1, odd) && variant_value(block, inst, 0, -1, odd).as.float64 == 1.0);
  variant_set(block, inst, 0, -1, odd, number(2.0));
  EXPECT("a set variant reads its value, another tag the base, the base untouched",
         variant_has(block, inst, 0, -1, odd) && variant_value(block, inst, 0, -1, odd).as.float64 == 2.0 &&
             variant_value(block, inst, 0, -1, even).as.float64 == 1.0 && number_at(block, inst, 0) == 1.0);
  field_set_value(block, inst, 0, -1, number(5.0));
  EXPECT("the base moves, the variant stays, an unset tag follows",
         variant_value(block, inst, 0, -1, odd).as.float64 == 2.0 && variant_value(block, inst, 0, -1, even).as.float64 == 5.0);
  u32 tags[4] = {};
  EXPECT("variant_tags counts and lists", variant_tags(block, inst, 0, tags, 4) == 1 && tags[0] == odd);
  {
    LogCapture log(spdlog::level::trace);
    variant_set(block, inst, 0, -1, even, text_value(BlockFieldType::string, "x"));
    EXPECT("a value of another type is refused", !variant_has(block, inst, 0, -1, even) && log.has("value type doesn't match"));
    variant_set(block, 99999, 0, -1, even, number(1));
    EXPECT("an instance that is not live is refused", log.has("is not live in block"));
  }
  BlockFieldPath vp = field_path_from_cstr(block, inst, "value");
  EXPECT("path forms read like the index forms",
         variant_has_by_path(block, inst, vp, odd) && variant_value_by_path(block, inst, vp, odd).as.float64 == 2.0);

  // Copies carry variants.
  BlockStruct dupe = duplicate(block);
  EXPECT("a duplicate carries the variant", variant_value(dupe, get_instance_at(dupe, 0), 0, -1, odd).as.float64 == 2.0);
  BlockStruct target = create(type_id("test.block"));
  append(target, block, false);
  EXPECT("append carries the variant", variant_value(target, get_instance_at(target, 0), 0, -1, odd).as.float64 == 2.0);
  BlockStruct merged = create(type_id("test.block"));
  BlockInstance mi = add(merged, get_handle(block, inst));
  variant_set(merged, mi, 0, -1, odd, number(7.0));
  merge_instances(merged, block, true);
  EXPECT("merge with keep_live keeps a live variant", variant_value(merged, mi, 0, -1, odd).as.float64 == 7.0);
  merge_instances(merged, block, false);
  EXPECT("merge without keep_live takes the source's", variant_value(merged, mi, 0, -1, odd).as.float64 == 2.0);

  // Snapshots record variants; applying them restores the set.
  BlockStruct hist = create(type_id("test.block"));
  set_record_history(hist, true);
  BlockInstance hi = add(hist);
  BlockStruct first = make_field_snapshot(hist, hi, 0);
  variant_set(hist, hi, 0, -1, odd, number(3.0));
  apply_snapshot(hist, hi, first, 0, false);
  EXPECT("applying an earlier snapshot removes the variant", !variant_has(hist, hi, 0, -1, odd));
  variant_set(hist, hi, 0, -1, odd, number(3.0));
  BlockStruct second = make_field_snapshot(hist, hi, 0);
  variant_remove(hist, hi, 0, -1, odd);
  EXPECT("remove drops the entry", !variant_has(hist, hi, 0, -1, odd));
  apply_snapshot(hist, hi, second, 0, false);
  EXPECT("applying a later snapshot brings it back", variant_value(hist, hi, 0, -1, odd).as.float64 == 3.0);
  {
    // A removed row (hidden past the live ones) gives no snapshot of either kind.
    BlockInstance gone = add(hist);
    add(hist);
    remove(hist, gone);
    EXPECT("a removed row and instance 0 give no snapshot", make_instance_snapshot(hist, gone) == 0 &&
                                                              make_field_snapshot(hist, gone, 0) == 0 &&
                                                              make_instance_snapshot(hist, 0) == 0 && make_field_snapshot(hist, 0, 0) == 0);
  }
  destroy(second);
  destroy(first);

  // Clearing and removing rows leave no variant behind.
  i32 capacity = instance_capacity(block);
  clear(block);
  BlockInstance reused = add(block);
  EXPECT("a row reused after clear has no variant and reads its base",
         instance_capacity(block) == capacity && !variant_has(block, reused, 0, -1, odd) &&
             variant_value(block, reused, 0, -1, odd).as.float64 == 0.0);
  BlockStructData* d = get_internal_data(target);
  remove(target, get_instance_at(target, 0));
  EXPECT("removing a row drops its variants", vn::hash::size(detail::extras_of(d).variants) == 0);

  // Array elements: a variant follows its element by id.
  BlockStruct arr = create(type_id("test_array.block"));
  BlockInstance ai = add(arr);
  for (i32 k = 0; k < 3; ++k) field_array_add(arr, ai, 0);
  variant_set(arr, ai, 0, 2, odd, number(9.0));
  field_array_remove(arr, ai, 0, 0);
  EXPECT("an element's variant follows the element", variant_value(arr, ai, 0, 1, odd).as.float64 == 9.0 &&
                                                          !variant_has(arr, ai, 0, 0, odd) && variant_tags(arr, ai, 0, nullptr, 0) == 1);
  BlockStruct obj = create(type_id("test_nested.block"));
  BlockInstance oi = add(obj);
  {
    LogCapture log(spdlog::level::trace);
    variant_set(obj, oi, index_of(obj, "inner"), -1, odd, field_value(obj, oi, index_of(obj, "inner")));
    EXPECT("an object field holds no variant", !variant_has(obj, oi, index_of(obj, "inner"), -1, odd) &&
                                                   log.has("is a type that can't hold a variant value"));
  }
  destroy(obj);
  destroy(arr);
  destroy(hist);
  destroy(merged);
  destroy(target);
  destroy(dupe);
  destroy(block);
  vorn::frame::flush_tick_queue();
}

// --- values by path and defaults -------------------------------------------------------

void values_by_path() {
  Scope scope;
  BlockStruct block = create(type_id("test.block"));
  BlockInstance inst = add(block);
  BlockFieldPath value = field_path_from_cstr(block, inst, "value");
  field_path_set(block, inst, value, number(42.0));
  EXPECT("a path write lands", field_path_value(block, inst, value).as.float64 == 42.0);
  field_reset_to_default(block, inst, value);
  EXPECT("a reset reads the schema default again", number_at(block, inst, 0) == 0.0);
  BlockInstance source = add(block);
  field_set_value(block, source, 0, -1, number(99.0));
  field_set_value(block, inst, 0, -1, number(5.0));
  set_default_source(block, inst, (u64)(u32)block | ((u64)source << 32));
  field_reset_to_default(block, inst, value);
  EXPECT("a default source provides the default", number_at(block, inst, 0) == 99.0);
  {
    // A source naming no live row: another block's row 0 (its type defaults, 0 here) or a
    // removed row. The reset has nothing to read and keeps the value.
    BlockStruct other = create(type_id("test.block"));
    BlockInstance gone = add(other);
    field_set_value(other, gone, 0, -1, number(77.0));
    remove(other, gone);
    const u64 no_row[] = {(u64)(u32)other, (u64)(u32)other | ((u64)gone << 32)};
    for (u64 key : no_row) {
      BlockInstance x = add(block);
      field_set_value(block, x, 0, -1, number(5.0));
      set_default_source(block, x, key);
      field_reset_to_default(block, x, value);
      EXPECT(key >> 32 ? "a source row removed: the reset keeps the value" : "a source of row 0: the reset keeps the value",
             number_at(block, x, 0) == 5.0);
    }
    destroy(other);
  }
  BlockFieldPath empty;
  field_reset_to_default(block, inst, empty);
  EXPECT("an empty path reads an empty value", field_path_value(block, inst, empty).type == BlockFieldType::invalid);

  BlockStruct nested = create(type_id("test_nested.block"));
  BlockInstance ni = add(nested);
  BlockFieldPath deep = field_path_from_cstr(nested, ni, "inner.deeper.deep_value");
  BlockFieldPath inner_value = field_path_from_cstr(nested, ni, "inner.nested_value");
  field_path_set(nested, ni, deep, number(3.0));
  field_path_set(nested, ni, inner_value, number(4.0));
  BlockStruct inner = child_at(nested, ni, "inner");
  EXPECT("a longer path reaches a child's field", field_path_value(nested, ni, deep).as.float64 == 3.0 &&
                                                     number_of(inner, get_instance_at(inner, 0), "nested_value") == 4.0);
  field_reset_to_default(nested, ni, field_path_from_cstr(nested, ni, "inner"));
  EXPECT("resetting an object resets its child and grandchild, keeping the child",
         child_at(nested, ni, "inner") == inner && field_path_value(nested, ni, deep).as.float64 == 0.0 &&
             field_path_value(nested, ni, inner_value).as.float64 == 0.0);

  BlockStruct arr = create(type_id("test_array.block"));
  BlockInstance ai = add(arr);
  field_array_add(arr, ai, 0);
  field_array_add(arr, ai, 0);
  for (const char* at_element : {"values.0", "values.1"})
    field_path_set(arr, ai, field_path_from_cstr(arr, ai, at_element), number(at_element[7] == '0' ? 20.0 : 21.0));
  EXPECT("path writes land in the elements they name, the first one too",
         field_value_at(arr, ai, 0, 0).as.float64 == 20.0 && field_value_at(arr, ai, 0, 1).as.float64 == 21.0);
  field_set_value(arr, ai, 0, 1, number(8.0));
  BlockFieldPath second = field_path_from_cstr(arr, ai, "values.1");
  field_reset_to_default(arr, ai, second);
  EXPECT("an element reset without a source element reads 0", field_value_at(arr, ai, 0, 1).as.float64 == 0.0);
  field_set_value(arr, ai, 0, 1, number(8.0));
  field_array_remove(arr, ai, 0, 1);
  EXPECT("a removed element's path reads the default", field_path_value(arr, ai, second).as.float64 == 0.0);
  field_reset_to_default(arr, ai, second);
  EXPECT("and resets the whole array from its source", field_array_count(arr, ai, 0) == 0);

  // Resetting a whole object array releases the children it held.
  BlockStruct oa = create(type_id("test_obj_array.block"));
  BlockInstance oai = add(oa);
  field_array_add(oa, oai, 0);
  field_array_add(oa, oai, 0);
  BlockStruct c0 = field_value_at(oa, oai, 0, 0).as.object;
  field_reset_to_default(oa, oai, field_path_from_cstr(oa, oai, "elements"));
  EXPECT("a whole object array reset releases its children", !valid_block(c0) && field_array_count(oa, oai, 0) == 0);
  BlockInstance src = add(oa);
  field_array_add(oa, src, 0);
  field_array_add(oa, src, 0);
  BlockStruct src1 = field_value_at(oa, src, 0, 1).as.object;
  field_set_value(src1, get_instance_at(src1, 0), 0, -1, number(6.5));
  set_default_source(oa, oai, (u64)(u32)oa | ((u64)src << 32));
  field_reset_to_default(oa, oai, field_path_from_cstr(oa, oai, "elements"));
  BlockStruct copy1 = field_value_at(oa, oai, 0, 1).as.object;
  EXPECT("a reset from a source row copies its children",
         field_array_count(oa, oai, 0) == 2 && valid_block(copy1) && copy1 != src1 &&
             number_at(copy1, get_instance_at(copy1, 0), 0) == 6.5 && get_parent(copy1).block == oa);
  destroy(oa);
  destroy(arr);
  destroy(nested);
  destroy(block);
  vorn::frame::flush_tick_queue();
}

// Paths read together give what each path reads alone: shared parents, a deeper and a
// shallower path after each other, repeats, an empty path, object-array elements and an
// element id that is gone (element 0 stands in, as alone).
void values_by_paths_together() {
  Scope scope;
  // One resolved set across every block and list read (each read resolves it again).
  ResolvedPaths resolved;
  auto same = [&](BlockStruct b, BlockInstance x, const std::vector<BlockFieldPath>& paths) {
    std::vector<BlockFieldValue> together(paths.size()), read(paths.size());
    field_paths_values(b, x, paths.data(), (i32)paths.size(), together.data());
    field_paths_read(resolved, b, x, paths.data(), (i32)paths.size(), read.data());
    for (u64 k = 0; k < paths.size(); ++k) {
      const BlockFieldValue alone = field_path_value(b, x, paths[k]);
      if (alone.type != together[k].type || memcmp(alone.as.bytes, together[k].as.bytes, sizeof alone.as.bytes) != 0 ||
          alone.type != read[k].type || memcmp(alone.as.bytes, read[k].as.bytes, sizeof alone.as.bytes) != 0)
        return false;
    }
    return true;
  };
  BlockStruct nested = create(type_id("test_nested.block"));
  BlockInstance n1 = add(nested), n2 = add(nested);
  auto at = [&](const char* text) { return field_path_from_cstr(nested, n1, text); };
  field_path_set(nested, n1, at("value"), number(1.0));
  field_path_set(nested, n1, at("inner.nested_value"), number(2.0));
  field_path_set(nested, n1, at("inner.deeper.deep_value"), number(3.0));
  field_path_set(nested, n2, at("inner.deeper.deep_value"), number(30.0));
  const std::vector<BlockFieldPath> nested_paths = {
      at("inner.deeper.deep_value"), at("inner.nested_value"), at("value"), at("inner.deeper.deep_value"),
      BlockFieldPath{},              at("inner"),              at("inner.nested_value"), at("inner.deeper.deep_value"),
  };
  std::vector<BlockFieldPath> many;  // past one chunk of reads
  for (i32 k = 0; k < 100; ++k) many.push_back(nested_paths[(u64)(k * 5 % 8)]);
  EXPECT("nested paths read together as alone, on each row, in one chunk and over several",
         same(nested, n1, nested_paths) && same(nested, n2, nested_paths) && same(nested, n1, many) &&
             same(nested, n1, nested_paths));
  std::vector<BlockFieldValue> out(nested_paths.size());
  field_paths_values(nested, n2, nested_paths.data(), (i32)nested_paths.size(), out.data());
  EXPECT("each row reads its own children", out[0].as.float64 == 30.0 && out[7].as.float64 == 30.0 &&
                                                out[1].as.float64 == 0.0 && out[4].type == BlockFieldType::invalid);
  field_paths_values(0, n1, nested_paths.data(), (i32)nested_paths.size(), out.data());
  EXPECT("no block reads empty values", out[0].type == BlockFieldType::invalid && out[2].type == BlockFieldType::invalid);
  remove(nested, n1);
  EXPECT("a removed row reads as alone", same(nested, n1, nested_paths));

  BlockStruct oa = create(type_id("test_obj_array.block"));
  BlockInstance oi = add(oa);
  for (i32 k = 0; k < 3; ++k) field_array_add(oa, oi, 0);
  for (i32 k = 0; k < 3; ++k) {
    BlockStruct element = field_value_at(oa, oi, 0, k).as.object;
    field_set_value(element, get_instance_at(element, 0), 0, -1, number(10.0 + k));
  }
  auto el = [&](const char* text) { return field_path_from_cstr(oa, oi, text); };
  const std::vector<BlockFieldPath> element_paths = {el("elements.0.amount"), el("elements.1.amount"),
                                                     el("elements.1.defaulted"), el("elements.2.amount"),
                                                     el("elements.0.defaulted"), el("elements")};
  EXPECT("element paths read together as alone", same(oa, oi, element_paths));
  field_array_remove(oa, oi, 0, 1);
  EXPECT("and after an element they name is gone", same(oa, oi, element_paths));
  // Through the removed element: the read takes the first element, the text stops at the array.
  char* gone_text = get_root_path(element_paths[1], oa, oi);
  EXPECT("a path through a removed element reads the first element, is valid and renders up to the array",
         field_path_value(oa, oi, element_paths[1]).as.float64 == 10.0 && field_path_valid(oa, oi, element_paths[1]) && gone_text &&
             strcmp(gone_text, "elements") == 0);
  {
    BlockInstance lx = oi;
    BlockFieldPath through_missing = field_path_from_cstr(oa, oi, "elements.0.amount");
    through_missing.path[0].field_index = 99;
    EXPECT("a leaf through a field the block lacks is no block", field_path_leaf(oa, lx, through_missing) == 0);
  }
  free(gone_text);
  destroy(oa);
  destroy(nested);
  vorn::frame::flush_tick_queue();
}

// A child made for a row and untouched since reads from its type's defaults: every path reads
// what the child's own cells hold, alone and together, on a fresh row and after each edit that
// changes a child (a write below, a child replaced, one moved to another row and written
// there, one destroyed, a row removed and its slot reused).
void values_of_children_at_defaults() {
  Scope scope;
  const char* type = "vorn: blocks/test/defaults_tree";
  EXPECT("the type defines",
         define_text(type, "block = {\n"
                           "  types = [\n"
                           "    { name = \"Deep\" fields = [ { name = \"d\" type = \"number\" default = 7 }\n"
                           "      { name = \"tint\" type = \"color\" default = [0.25, 0.5, 0.75, 1] } ] }\n"
                           "    { name = \"Mid\" fields = [ { name = \"m\" type = \"number\" default = 5 }\n"
                           "      { name = \"on\" type = \"boolean\" default = true } { name = \"ease\" type = \"curve\" }\n"
                           "      { name = \"deep\" type = \".Deep\" } { name = \"list\" type = \"[number]\" } ] }\n"
                           "  ]\n"
                           "  fields = [ { name = \"top\" type = \"number\" default = 3 } { name = \"mid\" type = \".Mid\" } ]\n"
                           "}\n"));
  BlockStruct b = create(id(type));
  BlockInstance x = add(b), y = add(b);
  auto at = [&](const char* text) { return field_path_from_cstr(b, x, text); };
  const std::vector<BlockFieldPath> paths = {at("top"),     at("mid.m"),      at("mid.on"),   at("mid.ease"),
                                             at("mid.deep.d"), at("mid.deep.tint"), at("mid.list"), at("mid.deep"),
                                             at("mid")};
  // What the cells hold, read field by field from the blocks the row holds.
  auto cells = [&](BlockInstance row) {
    std::vector<BlockFieldValue> out;
    BlockStruct mid = child_at(b, row, "mid");
    BlockInstance mx = valid_block(mid) ? get_instance_at(mid, 0) : 0;
    BlockStruct deep = valid_block(mid) ? child_at(mid, mx, "deep") : BlockStruct(0);
    BlockInstance dx = valid_block(deep) ? get_instance_at(deep, 0) : 0;
    auto in = [&](BlockStruct c, BlockInstance cx, const char* name) {
      return valid_block(c) ? field_value(c, cx, index_of(c, name)) : BlockFieldValue();
    };
    out.push_back(field_value(b, row, index_of(b, "top")));
    for (const char* f : {"m", "on", "ease"}) out.push_back(in(mid, mx, f));
    for (const char* f : {"d", "tint"}) out.push_back(in(deep, dx, f));
    out.push_back(valid_block(mid) ? field_value_at(mid, mx, index_of(mid, "list"), 0) : BlockFieldValue());
    out.push_back(in(mid, mx, "deep"));
    out.push_back(field_value(b, row, index_of(b, "mid")));
    return out;
  };
  auto same = [](const BlockFieldValue& a, const BlockFieldValue& c) {
    return a.type == c.type && memcmp(a.as.bytes, c.as.bytes, sizeof a.as.bytes) == 0;
  };
  // The list's element 0 stands for the array field, which a path reads as its first element.
  // The resolved set is made once and kept over every edit below.
  ResolvedPaths resolved;
  resolve_paths(b, paths.data(), (i32)paths.size(), resolved);
  auto reads_cells = [&](BlockInstance row) {
    const std::vector<BlockFieldValue> want = cells(row);
    std::vector<BlockFieldValue> together(paths.size()), read(paths.size());
    field_paths_values(b, row, paths.data(), (i32)paths.size(), together.data());
    field_paths_read(resolved, b, row, paths.data(), (i32)paths.size(), read.data());
    for (u64 k = 0; k < paths.size(); ++k) {
      const BlockFieldValue alone = field_path_value(b, row, paths[k]);
      if (!same(alone, read[k])) return false;
      if (k == 6 ? !same(alone, together[k]) : !same(alone, want[k]) || !same(together[k], want[k])) return false;
    }
    return true;
  };
  const BlockFieldValue fresh_d = field_path_value(b, x, at("mid.deep.d"));
  EXPECT("a fresh row reads its type's defaults", reads_cells(x) && reads_cells(y) && fresh_d.as.float64 == 7.0 &&
                                                   field_path_value(b, x, at("mid.on")).as.boolean == 1);

  BlockStruct mid_x = child_at(b, x, "mid");
  BlockInstance mx = get_instance_at(mid_x, 0);
  BlockStruct deep_x = child_at(mid_x, mx, "deep");
  field_set_value(deep_x, get_instance_at(deep_x, 0), index_of(deep_x, "d"), -1, number(70.0));
  EXPECT("a write below a child read before is read", reads_cells(x) && reads_cells(y) &&
                                                       field_path_value(b, x, at("mid.deep.d")).as.float64 == 70.0);

  // Row y's deep child moved into row x's mid, then written: row y's mid still holds it.
  BlockStruct mid_y = child_at(b, y, "mid");
  BlockInstance my = get_instance_at(mid_y, 0);
  BlockStruct deep_y = child_at(mid_y, my, "deep");
  BlockFieldValue moved;
  moved.type = BlockFieldType::object;
  moved.as.object = deep_y;
  field_set_value(mid_x, mx, index_of(mid_x, "deep"), -1, moved);
  field_set_value(deep_y, get_instance_at(deep_y, 0), index_of(deep_y, "d"), -1, number(9.0));
  EXPECT("a child moved to another row and written there reads alike from both",
         reads_cells(x) && reads_cells(y) && field_path_value(b, y, at("mid.deep.d")).as.float64 == 9.0 &&
             field_path_value(b, x, at("mid.deep.d")).as.float64 == 9.0);

  BlockInstance z = add(b);
  destroy(child_at(child_at(b, z, "mid"), get_instance_at(child_at(b, z, "mid"), 0), "deep"));
  EXPECT("a destroyed child reads empty", reads_cells(z) && field_path_value(b, z, at("mid.deep.d")).type == BlockFieldType::invalid &&
                                           field_path_value(b, z, at("mid.m")).as.float64 == 5.0);

  BlockInstance w = add(b);
  field_set_value(child_at(b, w, "mid"), get_instance_at(child_at(b, w, "mid"), 0), index_of(child_at(b, w, "mid"), "m"), -1,
                  number(50.0));
  remove(b, w);
  BlockInstance again = add(b);
  EXPECT("a reused row reads its defaults again", reads_cells(again) && field_path_value(b, again, at("mid.m")).as.float64 == 5.0);
  destroy(b);

  // A child whose own field at the index of the root's object field is an object too, each
  // level's defaults distinct: the resolved read takes the leaf from the child's record.
  const char* stacked = "vorn: blocks/test/defaults_stacked";
  define_text(stacked, "block = { types = [\n"
                       "  { name = \"Deeper\" fields = [ { name = \"deep_value\" type = \"number\" default = 3 } ] }\n"
                       "  { name = \"Inner\" fields = [ { name = \"nested_value\" type = \"number\" default = 2 } { name = \"deeper\" type = \".Deeper\" }\n"
                       "    { name = \"list\" type = \"[number]\" default = [4] } ] } ]\n"
                       " fields = [ { name = \"value\" type = \"number\" default = 1 } { name = \"inner\" type = \".Inner\" } ] }\n");
  BlockStruct sb = create(id(stacked));
  BlockInstance sx = add(sb);
  const std::vector<BlockFieldPath> stacked_paths = {field_path_from_cstr(sb, sx, "inner.nested_value"),
                                                     field_path_from_cstr(sb, sx, "inner.deeper.deep_value"),
                                                     field_path_from_cstr(sb, sx, "value"), field_path_from_cstr(sb, sx, "inner.list")};
  ResolvedPaths stacked_set;
  std::vector<BlockFieldValue> stacked_read(stacked_paths.size());
  field_paths_read(stacked_set, sb, sx, stacked_paths.data(), (i32)stacked_paths.size(), stacked_read.data());
  const BlockFieldValue list_alone = field_path_value(sb, sx, stacked_paths[3]);
  EXPECT("a resolved read below a fresh child reads each level's own default, and a list field as a read alone does",
         stacked_read[0].as.float64 == 2.0 && stacked_read[1].as.float64 == 3.0 && stacked_read[2].as.float64 == 1.0 &&
             stacked_read[3].type == list_alone.type && memcmp(stacked_read[3].as.bytes, list_alone.as.bytes, sizeof list_alone.as.bytes) == 0);
  child_at(sb, sx, "inner");  // the row's own child is made: the reads now go through it
  const BlockFieldValue list_made = field_path_value(sb, sx, stacked_paths[3]);
  EXPECT("a list field below a child reads the same before and after the child is made",
         list_made.type == list_alone.type && memcmp(list_made.as.bytes, list_alone.as.bytes, sizeof list_alone.as.bytes) == 0);
  destroy(sb);
  vorn::frame::flush_tick_queue();
}

// Reads through one resolved set agree with reads alone on the defaults row and two rows after
// each change the set must follow: default and written cells, a written child, an array, a
// layout move with the paths rebound in place, the same paths on a block of another type, a
// destroyed block and a new one in its place, a removed row and its reused slot, and more
// paths than a set resolves.
void resolved_path_reads() {
  Scope scope;
  const char* type = "vorn: blocks/test/resolved.block";
  const char* mid = "    { name = \"Mid\" fields = [ { name = \"m\" type = \"number\" default = 5 }\n"
                    "      { name = \"tint\" type = \"color\" default = [0.25, 0.5, 0.75, 1] } ] }\n";
  const std::string v1 = std::string("block = {\n  types = [\n") + mid +
                         "  ]\n  fields = [ { name = \"a\" type = \"number\" default = 1 } { name = \"list\" type = \"[number]\" }\n"
                         "    { name = \"mid\" type = \".Mid\" } { name = \"gone\" type = \"number\" default = 4 } ]\n}\n";
  const std::string v2 = std::string("block = {\n  types = [\n") + mid +
                         "  ]\n  fields = [ { name = \"a\" type = \"number\" default = 1 } { name = \"list\" type = \"[number]\" }\n"
                         "    { name = \"mid\" type = \".Mid\" } { name = \"added\" type = \"color\" default = [1, 0, 0, 1] } ]\n}\n";
  EXPECT("the type defines", define_text(type, v1.c_str()));
  EXPECT("the other type defines",
         define_text("vorn: blocks/test/resolved_other.block",
                     "block = { fields = [ { name = \"c\" type = \"color\" default = [0, 1, 0, 1] } { name = \"s\" type = \"id32\" }\n"
                     "  { name = \"l\" type = \"[number]\" } { name = \"n\" type = \"number\" default = 8 } ] }\n"));
  BlockStruct b = create(id(type));
  BlockInstance x = add(b), y = add(b);
  // The paths by name, rewritten in place (the set lends them), as a caller rebinds them; the
  // list's element path names nothing until row x has an element.
  const char* names[] = {"a", "list.0", "mid.m", "mid.tint", "mid", "gone"};
  std::vector<BlockFieldPath> paths(6);
  auto bind = [&](const char* last) {
    names[5] = last;
    for (u64 k = 0; k < paths.size(); ++k) paths[k] = field_path_from_cstr(b, x, names[k]);
  };
  bind("gone");
  ResolvedPaths resolved;
  resolve_paths(b, paths.data(), (i32)paths.size(), resolved);
  std::vector<BlockFieldValue> got;
  auto agrees = [&](const std::vector<BlockFieldPath>& ps, BlockInstance row) {
    got.assign(ps.size(), BlockFieldValue());
    field_paths_read(resolved, b, row, ps.data(), (i32)ps.size(), got.data());
    for (u64 k = 0; k < ps.size(); ++k) {
      const BlockFieldValue alone = field_path_value(b, row, ps[k]);
      if (alone.type != got[k].type || memcmp(alone.as.bytes, got[k].as.bytes, sizeof alone.as.bytes) != 0) return false;
    }
    return true;
  };
  auto num = [&](u64 k) { return got[k].type == BlockFieldType::number ? got[k].as.float64 : -1.0; };
  std::vector<BlockFieldPath> many;
  BlockStruct first = 0;
  const struct {
    const char* name;
    std::function<void()> change;
    std::function<bool()> x_reads;  // checked on the values row x read
  } steps[] = {
      {"a fresh row reads its defaults", [] {}, [&] { return num(0) == 1.0 && num(2) == 5.0 && got[3].as.f32vec4.y == 0.5f; }},
      {"a written cell", [&] { field_set_value(b, x, index_of(b, "a"), -1, number(10)); }, [&] { return num(0) == 10.0; }},
      {"a written child",
       [&] { field_path_set(b, x, paths[2], number(50)); }, [&] { return num(2) == 50.0 && got[3].as.f32vec4.z == 0.75f; }},
      {"an array with an element",
       [&] {
         field_array_add(b, x, index_of(b, "list"));
         field_set_value(b, x, index_of(b, "list"), 0, number(3));
         bind("gone");
         resolve_paths(b, paths.data(), (i32)paths.size(), resolved);
       },
       [&] { return num(1) == 3.0; }},
      {"a layout move, the paths rebound in place",
       [&] {
         define_text(type, v2.c_str());
         move_to_current_layout(b);
         bind("added");
       },
       [&] { return got[5].type == BlockFieldType::color && got[5].as.f32vec4.x == 1.0f && num(0) == 10.0; }},
      {"the same paths on a block of another type",
       [&] {
         first = b;
         b = create(id("vorn: blocks/test/resolved_other.block"));
         x = add(b), y = add(b);
       },
       [&] { return got[0].type == BlockFieldType::color && got[0].as.f32vec4.y == 1.0f; }},
      {"a destroyed block reads empty", [&] { destroy(b); }, [&] { return got[0].type == BlockFieldType::invalid; }},
      {"a new block in its place",
       [&] {
         b = create(id(type));
         x = add(b), y = add(b);
         bind("added");
       },
       [&] { return num(0) == 1.0 && num(2) == 5.0; }},
      {"a removed row and its reused slot",
       [&] {
         field_path_set(b, y, paths[0], number(20));
         remove(b, y);
         y = add(b);
       },
       [&] { return num(0) == 1.0; }},
      {"more paths than a set resolves",
       [&] {
         for (i32 k = 0; k < kMaxResolvedPaths + 10; ++k) many.push_back(paths[(u64)(k * 5) % paths.size()]);
         many.push_back(paths[2]);
         field_path_set(b, x, paths[2], number(60));
       },
       [&] { return got.back().as.float64 == 60.0; }},
      {"more paths than a set resolves, none of them a cell or a child",
       [&] {
         field_array_add(b, x, index_of(b, "list"));
         field_set_value(b, x, index_of(b, "list"), 0, number(9));
         bind("added");
         many.assign((u64)kMaxResolvedPaths + 10, paths[1]);
       },
       [&] { return num(0) == 9.0 && num((u64)kMaxResolvedPaths - 1) == 9.0 && num(many.size() - 1) == 9.0; }},
  };
  for (const auto& step : steps) {
    step.change();
    const std::vector<BlockFieldPath>& ps = many.empty() ? paths : many;
    const bool rows = agrees(ps, 0) && agrees(ps, y);
    const bool at_x = agrees(ps, x);
    EXPECT(step.name, rows && at_x && step.x_reads());
  }
  destroy(first);
  destroy(b);
  vorn::frame::flush_tick_queue();
}

// One resolved set reading rows whose children were made from different defaults (the child
// type redefined between two rows of one block, the block's layout unmoved) gives each row its
// own defaults, read in turns.
void resolved_reads_of_other_defaults() {
  Scope scope;
  const char* type = "vorn: blocks/test/resolved_defaults.block";
  auto text = [](const char* m, const char* tint) {
    return std::string("block = {\n  types = [\n    { name = \"Mid\" fields = [ { name = \"m\" type = \"number\" default = ") +
           m + " }\n      { name = \"tint\" type = \"color\" default = " + tint +
           " } { name = \"ease\" type = \"curve\" } ] }\n  ]\n"
           "  fields = [ { name = \"a\" type = \"number\" default = 1 } { name = \"mid\" type = \".Mid\" } ]\n}\n";
  };
  EXPECT("the type defines", define_text(type, text("5", "[0.25, 0.5, 0.75, 1]").c_str()));
  BlockStruct b = create(id(type));
  BlockInstance x = add(b);
  std::vector<BlockFieldPath> paths;
  for (const char* name : {"mid.m", "a", "mid.tint", "mid.ease", "mid"}) paths.push_back(field_path_from_cstr(b, x, name));
  ResolvedPaths resolved;
  resolve_paths(b, paths.data(), (i32)paths.size(), resolved);
  std::vector<BlockFieldValue> got(paths.size());
  auto agrees = [&](BlockInstance row) {
    field_paths_read(resolved, b, row, paths.data(), (i32)paths.size(), got.data());
    for (u64 k = 0; k < paths.size(); ++k) {
      const BlockFieldValue alone = field_path_value(b, row, paths[k]);
      if (alone.type != got[k].type || memcmp(alone.as.bytes, got[k].as.bytes, sizeof alone.as.bytes) != 0) return false;
    }
    return true;
  };
  EXPECT("the type defines again with other defaults", define_text(type, text("6", "[1, 0, 0, 1]").c_str()));
  BlockInstance y = add(b);
  bool turns = true;
  for (BlockInstance row : {x, y, x, y, y, x}) {
    turns = turns && agrees(row);
    const bool old_row = row == x;
    turns = turns && got[0].as.float64 == (old_row ? 5.0 : 6.0) && got[2].as.f32vec4.x == (old_row ? 0.25f : 1.0f);
  }
  EXPECT("rows made from other defaults read their own, in turns", turns);
  destroy(b);
  vorn::frame::flush_tick_queue();
}

// --- hashes and the log dump -----------------------------------------------------------

void content_hashes() {
  Scope scope;
  BlockStruct a = create(type_id("test.block"));
  BlockStruct b = create(type_id("test.block"));
  BlockInstance ia = add(a), ib = add(b);
  field_set_value(a, ia, 0, -1, number(3.5));
  field_set_value(b, ib, 0, -1, number(3.5));
  u64 h = hash_64_instance(a, ia);
  EXPECT("equal content hashes equal", h != 0 && h == hash_64_instance(b, ib) && hash_64_block(a) == hash_64_block(b));
  field_set_value(b, ib, 0, -1, number(4.0));
  bool changed = hash_64_instance(b, ib) != h;
  field_set_value(b, ib, 0, -1, number(3.5));
  EXPECT("a change changes the hash, restoring restores it", changed && hash_64_instance(b, ib) == h);
  EXPECT("an invalid block hashes 0", hash_64_instance(0, 1) == 0 && hash_64_block(0) == 0);

  BlockFieldValue t1, t2;
  t1.type = t2.type = BlockFieldType::boolean;
  t1.as.boolean = 1;
  t2.as.boolean = 77;
  EXPECT("any non-zero boolean hashes like true", hash_64_value(t1) == hash_64_value(t2));
  BlockFieldValue s = text_value(BlockFieldType::string, "abc");
  EXPECT("a string hashes its text", hash_64_value(s) == core::hash_64("abc", 3));

  BlockStruct n1 = create(type_id("test_nested.block"));
  BlockStruct n2 = create(type_id("test_nested.block"));
  BlockInstance x1 = add(n1), x2 = add(n2);
  EXPECT("equal children hash equal though their handles differ",
         child_at(n1, x1, "inner") != child_at(n2, x2, "inner") && hash_64_instance(n1, x1) == hash_64_instance(n2, x2));
  BlockFieldPath p = field_path_from_cstr(n2, x2, "inner.nested_value");
  field_path_set(n2, x2, p, number(1));
  EXPECT("a child's change reaches the parent's hash", hash_64_instance(n1, x1) != hash_64_instance(n2, x2));

  {
    LogCapture log(spdlog::level::trace);
    add(a);
    blocks::log(0, a);
    std::string text = log.text();
    EXPECT("the dump has a header and one section per instance",
           log.has("block vorn: blocks/test/test.block") && log.has("count = 2") && log.has("instance 0\n") &&
               log.has("instance 1\n"));
    EXPECT("each field with default, value and modified", log.has("value = 3.5") && log.has("default = 0") &&
                                                              log.has("modified = direct") && log.has("modified = none"));
    blocks::log(0, BlockStruct(0));
    EXPECT("an invalid block logs its line", log.has("vorn / blocks / log / invalid block"));
  }
  {
    // One row's dump writes each kind of value in its text form.
    BlockStruct prim = create(type_id("test_primitives.block"));
    BlockInstance row = add(prim);
    BlockFieldValue small;
    small.type = BlockFieldType::int8;
    small.as.int8 = -7;
    field_set_value(prim, row, index_of(prim, "int8"), -1, small);
    BlockFieldValue flags;
    flags.type = BlockFieldType::bvec2;
    flags.as.bvec2 = glm::bvec2(false, true);
    field_set_value(prim, row, index_of(prim, "bvec2"), -1, flags);
    LogCapture log(spdlog::level::trace);
    blocks::log(1, prim, row);
    auto shows = [&](const char* field, const char* def, const char* value) {
      std::string want = std::string("      ") + field + "\n        default = " + def + "\n        value = " + value + "\n";
      return log.has(want);
    };
    EXPECT("the row's dump opens with its block, then one instance", log.has("  block vorn: blocks/test/test_primitives.block\n") &&
                                                                       log.has("    count = 1\n    fields = 33\n    instance\n"));
    struct Row {
      const char *field, *def, *value;
    } rows[] = {
        {"boolean", "true", "true"}, {"b", "false", "false"}, {"number", "1.5", "1.5"},
        {"string", "\"hello\"", "\"hello\""}, {"color", "[0.25 0.5 0.75 1]", "[0.25 0.5 0.75 1]"},
        {"bvec2", "[true false]", "[false true]"}, {"bvec3", "[true false true]", "[true false true]"},
        {"bvec4", "[false true false true]", "[false true false true]"}, {"float2", "[1 2]", "[1 2]"},
        {"float3", "[1 2 3]", "[1 2 3]"}, {"float4", "[1 2 3 4]", "[1 2 3 4]"}, {"f64vec3", "[0.5 1.5 2.5]", "[0.5 1.5 2.5]"},
        {"id32", "\"an id\"", "\"an id\""}, {"s", "\"\"", "\"\""}, {"int8", "-5", "-7"}, {"uint16", "65535", "65535"},
        {"int64", "-40000000000", "-40000000000"}, {"uint64", "7", "7"}, {"float32", "0.5", "0.5"},
        {"uuid", "\"00112233445566778899aabbccddeeff\"", "\"00112233445566778899aabbccddeeff\""},
        {"asset", "\"vorn: curve/s-curve\"", "\"vorn: curve/s-curve\""}, {"curve", "\"vorn: curve/s-curve\"", "\"vorn: curve/s-curve\""},
        {"u8vec3", "[1 2 3]", "[1 2 3]"}, {"i64vec4", "[1 -2 3 -4]", "[1 -2 3 -4]"}, {"object", "{}", "{}"},
    };
    for (const Row& r : rows) EXPECT((std::string("the dump writes ") + r.field).c_str(), shows(r.field, r.def, r.value));
    char wide[32];
    snprintf(wide, sizeof(wide), "%llu", (unsigned long long)core::hash_64("wide", 4));
    EXPECT("an id64 as its number", shows("id64", wide, wide));
    EXPECT("a link as its address", log.has("      link\n        default = <address ") && !log.has("default = ?"));
    EXPECT("the written fields are direct, the others none",
           log.has("value = -7\n        modified = direct\n") && log.has("value = 65535\n        modified = none\n"));
    blocks::log(1, BlockStruct(0), row);
    EXPECT("an invalid block's row logs the invalid line", log.has("vorn / blocks / log / invalid block"));
    blocks::log(0, child_at(n1, x1, "inner"));
    EXPECT("a local type is named after its source", log.has("type = vorn: blocks/test/test_nested.block, Inner\n"));
    destroy(prim);
  }
  destroy(n2);
  destroy(n1);
  destroy(b);
  destroy(a);
  vorn::frame::flush_tick_queue();
}

// --- layout moves ----------------------------------------------------------------------

const char kMove1[] = R"(block = {
  fields = [
    { name = "a" type = "number" default = 1 tags = [] }
    { name = "b" type = "number" default = 2 tags = [] }
    { name = "c" type = "string" default = "c" tags = [] }
    { name = "list" type = "[number]" count = 2 default = [] tags = [] }
    { name = "inner" type = ".Inner" tags = [] }
    { name = "gone" type = "number" default = 9 tags = [] }
    { name = "typed" type = "number" default = 5 tags = [] }
  ]
  types = [
    { name = "Inner" fields = [ { name = "x" type = "number" default = 0 tags = [] } ] }
  ]
})";

const char kMove2[] = R"(block = {
  fields = [
    { name = "b" type = "number" default = 20 tags = [] }
    { name = "a" type = "number" default = 1 tags = [] }
    { name = "typed" type = "string" default = "t" tags = [] }
    { name = "list" type = "[number]" count = 4 default = [] tags = [] }
    { name = "inner" type = ".Inner" tags = [] }
    { name = "extra" type = "number" default = 7 tags = [] }
    { name = "c" type = "string" default = "c" tags = [] }
  ]
  types = [
    { name = "Inner" fields = [ { name = "y" type = "number" default = 3 tags = [] } { name = "x" type = "number" default = 0 tags = [] } ] }
  ]
})";

const char kMove3[] = R"(block = {
  fields = [
    { name = "b" type = "number" default = 20 tags = [] }
    { name = "a" type = "number" default = 1 tags = [] }
    { name = "typed" type = "string" default = "t" tags = [] }
    { name = "list" type = "[number]" count = 4 default = [] tags = [] }
    { name = "inner" type = ".Inner" tags = [] }
    { name = "extra" type = "number" default = 7 tags = [] }
    { name = "c" type = "string" default = "c" tags = [] }
    { name = "gone" type = "number" default = 99 tags = [] }
  ]
  types = [
    { name = "Inner" fields = [ { name = "y" type = "number" default = 3 tags = [] } { name = "x" type = "number" default = 0 tags = [] } ] }
  ]
})";

void layout_moves() {
  Scope scope;
  const char* type = "vorn: blocks/test/move.block";
  ID32 t = id(type);
  reset_defined_block();
  define_text(type, kMove1);
  BlockStruct f1 = create_frame_block(t);
  u64 first_stamp = get_stamp(f1);
  end_frame();
  BlockStruct pooled = create_frame_block(t);
  end_frame();
  EXPECT("the next frame hands out the same frame block", pooled == f1);

  BlockStruct block = create(t);
  BlockInstance i11 = add(block, 11), i12 = add(block, 12);
  reserve(block, 4);
  i32 a_idx = index_of(block, "a"), b_idx = index_of(block, "b"), list_idx = index_of(block, "list");
  i32 gone_idx = index_of(block, "gone"), typed_old = index_of(block, "typed"), old_count = field_count(block);
  field_set_value(block, i11, a_idx, -1, number(10));
  field_set_value(block, i11, gone_idx, -1, number(90));
  field_set_value(block, i11, typed_old, -1, number(50));
  field_set_value(block, i12, b_idx, -1, number(22));
  field_array_add(block, i11, list_idx);
  field_array_add(block, i11, list_idx);
  field_set_value(block, i11, list_idx, 0, number(4));
  field_set_value(block, i11, list_idx, 1, number(5));
  BlockStruct inner_before = child_at(block, i11, "inner");
  field_set_value(inner_before, get_instance_at(inner_before, 0), 0, -1, number(7));
  ID32 odd = variant_tag("odd");
  variant_set(block, i11, gone_idx, -1, odd, number(1.5));
  variant_set(block, i11, a_idx, -1, odd, number(1.5));

  struct Seen {
    i32 refreshes = 0, nested = 0, other = 0;
  } seen;
  u32 listener = listen(block, [&](ID32 event, BlockStruct, BlockInstance, const char* path, u64, ID32, bool) {
    if (event == events::layout_refresh) {
      if (path && !path[0]) seen.refreshes += 1;
      if (path && strcmp(path, "inner") == 0) seen.nested += 1;
    } else {
      seen.other += 1;
    }
  });
  EXPECT("a block on its current definition does not move", !move_to_current_layout(block) && layout_current(block));
  define_text(type, kMove2);
  BlockStruct probe = create(t);
  u64 second_stamp = get_stamp(probe);
  destroy(probe);
  EXPECT("a redefinition leaves the block stale", !layout_current(block) && get_stamp(block) == first_stamp);
  {
    LogCapture log(spdlog::level::debug);
    EXPECT("a stale block moves and is current after", move_to_current_layout(block) && layout_current(block) &&
                                                           get_stamp(block) == second_stamp && second_stamp != first_stamp);
    // a, b, c, list and inner stay; the retyped typed and extra come in; gone and the old typed go.
    EXPECT("the move logs what it kept, added and removed",
           log.has("moved `vorn: blocks/test/move.block` onto its current layout") && log.has("5 kept, 2 added, 2 removed"));
  }
  EXPECT("handles, rows and capacity stay", valid_block(block) && instance_count(block) == 2 && get_instance(block, 11) == i11 &&
                                                get_instance(block, 12) == i12 && instance_capacity(block) == 4);
  EXPECT("a surviving field keeps its index and value", index_of(block, "a") == a_idx && number_at(block, i11, a_idx) == 10.0);
  EXPECT("an unwritten cell takes the new default, a written one stays",
         number_at(block, i11, b_idx) == 20.0 && number_at(block, 0, b_idx) == 20.0 && number_at(block, i12, b_idx) == 22.0);
  i32 typed_idx = index_of(block, "typed");
  EXPECT("new fields are appended with their default", field_count(block) == old_count + 2 && index_of(block, "extra") >= old_count &&
                                                           number_of(block, i11, "extra") == 7.0 && number_of(block, i12, "extra") == 7.0);
  EXPECT("a dropped field is a hidden gap that keeps its storage",
         field_removed(block, gone_idx) && index_of(block, "gone") == -1 && number_at(block, i11, gone_idx) == 90.0 &&
             field_get_hidden(block, i11, gone_idx));
  EXPECT("a retyped field leaves a gap and comes back at the end",
         field_removed(block, typed_old) && typed_idx >= old_count && field_type(block, typed_idx) == BlockFieldType::string &&
             field_value(block, i11, typed_idx).as.id_32 == id("t") && number_at(block, i11, typed_old) == 50.0);
  i32 order[16];
  i32 ordered = field_order(block, order, 16);
  EXPECT("field order follows the definition and leaves gaps out",
         ordered == 7 && order[0] == b_idx && order[1] == a_idx && order[2] == typed_idx && order[3] == list_idx &&
             order[5] == index_of(block, "extra") && order[6] == index_of(block, "c"));
  EXPECT("an array keeps its elements when its room changes",
         field_array_count(block, i11, list_idx) == 2 && field_value_at(block, i11, list_idx, 1).as.float64 == 5.0);
  for (i32 k = 0; k < 3; ++k) field_array_add(block, i11, list_idx);
  EXPECT("and grows past its new room", field_array_count(block, i11, list_idx) == 5);
  BlockStruct inner_after = child_at(block, i11, "inner");
  BlockInstance ci = get_instance_at(inner_after, 0);
  EXPECT("a child moves in place with its values", inner_after == inner_before && layout_current(inner_after) &&
                                                       number_of(inner_after, ci, "x") == 7.0 && number_of(inner_after, ci, "y") == 3.0);
  BlockInstance i14 = add(block, 14);
  BlockStruct inner_reused = child_at(block, i14, "inner");
  EXPECT("a reserved row used after the move holds the new defaults",
         number_of(block, i14, "extra") == 7.0 && number_at(block, i14, b_idx) == 20.0 && valid_block(inner_reused) &&
             number_of(inner_reused, get_instance_at(inner_reused, 0), "y") == 3.0);
  remove(block, i14);
  vorn::frame::flush_tick_queue();
  EXPECT("one layout.refresh per row, and one per moved child through its field", seen.refreshes == 2 && seen.nested == 2);
  i32 other_before = seen.other;
  u64 hash_before = hash_64_instance(block, i11);
  field_set_value(block, i11, gone_idx, -1, number(123));
  vorn::frame::flush_tick_queue();
  EXPECT("a write into a gap lands without an event and outside the hash",
         number_at(block, i11, gone_idx) == 123.0 && seen.other == other_before && hash_64_instance(block, i11) == hash_before);
  field_set_value(block, i11, a_idx, -1, number(11));
  vorn::frame::flush_tick_queue();
  EXPECT("listeners stay bound", seen.other == other_before + 1);
  u32 tags[4];
  EXPECT("variants of a dropped field are purged, others stay",
         variant_tags(block, i11, gone_idx, tags, 4) == 0 && variant_tags(block, i11, a_idx, tags, 4) == 1);
  char* vn_text = compile_instance_to_vn(block, i11, true);
  std::string full = vn_text ? vn_text : "";
  free(vn_text);
  EXPECT("the text form leaves gaps out and writes new fields",
         vn_text && full.find("gone") == std::string::npos && full.find("extra") != std::string::npos);
  auto in_order = [&](std::initializer_list<const char*> keys) {
    size_t at = 0;
    for (const char* k : keys) {
      size_t p = full.find(k, at);
      if (p == std::string::npos) return false;
      at = p + 1;
    }
    return true;
  };
  EXPECT("the text form is sorted by key, whatever the storage order",
         in_order({"\n  a = ", "\n  b = ", "\n  c = ", "\n  extra = ", "\n  inner = ", "\n  list = ", "\n  typed = "}));
  BlockStruct snap = make_instance_snapshot(block, i11);
  EXPECT("an instance snapshot leaves gaps out", field_count(snap) == old_count);
  destroy(snap);
  {
    u64 moved_length = 0, parsed_length = 0;
    u8* moved_bytes = compile_to_bytes(block, moved_length);
    BlockStruct parsed = parse(moved_bytes, moved_length);
    BlockInstance parsed_11 = get_instance(parsed, 11);
    EXPECT("bytes from a moved block parse into the current definition by name",
           valid_block(parsed) && valid_instance(parsed, parsed_11) && number_of(parsed, parsed_11, "a") == 11.0 &&
               number_of(parsed, get_instance(parsed, 12), "b") == 22.0 && number_of(parsed, parsed_11, "extra") == 7.0 &&
               index_of(parsed, "gone") == -1);
    u8* parsed_bytes = compile_to_bytes(parsed, parsed_length);
    EXPECT("a moved block compiles to the same bytes as a fresh block with its values",
           parsed_length == moved_length && memcmp(parsed_bytes, moved_bytes, (size_t)moved_length) == 0);
    free_bytes(parsed_bytes);
    free_bytes(moved_bytes);
    destroy(parsed);
  }
  BlockStruct fresh = create(t);
  EXPECT("a moved block has its own layout, a fresh one its stamp",
         get_layout(block) != get_stamp(block) && get_layout(fresh) == get_stamp(fresh));
  append(fresh, block, false);
  BlockInstance f11 = get_instance(fresh, 11);
  EXPECT("append from a moved block into a fresh one copies by name",
         valid_instance(fresh, f11) && number_of(fresh, f11, "a") == 11.0 && number_of(fresh, get_instance(fresh, 12), "b") == 22.0);
  EXPECT("a moved block hashes like a fresh block with the same values",
         hash_64_instance(block, i11) == hash_64_instance(fresh, f11) && hash_64_block(block) == hash_64_block(fresh));
  BlockStruct other = create(t);
  BlockInstance o31 = add(other, 31);
  field_set_value(other, o31, index_of(other, "a"), -1, number(31));
  field_set_value(other, o31, index_of(other, "extra"), -1, number(32));
  append(block, other, false);
  BlockInstance m31 = get_instance(block, 31);
  EXPECT("append from a fresh block into a moved one copies by name",
         valid_instance(block, m31) && number_at(block, m31, a_idx) == 31.0 && number_of(block, m31, "extra") == 32.0);
  remove(block, m31);
  apply_snapshot(other, o31, block, i11, false);
  EXPECT("apply from a moved block copies by name", number_of(other, o31, "a") == 11.0);
  field_set_value(other, o31, index_of(other, "extra"), -1, number(44));
  set_default_source(block, i12, (u64)(u32)other | ((u64)o31 << 32));
  field_reset_to_default(block, i12, field_path_from_cstr(block, i12, "extra"));
  EXPECT("a default source in another order resolves by name", number_of(block, i12, "extra") == 44.0);

  define_text(type, kMove3);
  EXPECT("a second move runs", move_to_current_layout(block));
  EXPECT("a returning field reclaims its gap", index_of(block, "gone") == gone_idx && !field_removed(block, gone_idx) &&
                                                  number_at(block, i11, gone_idx) == 123.0 && number_at(block, 0, gone_idx) == 99.0 &&
                                                  field_count(block) == old_count + 2);
  BlockStruct pooled_again = create_frame_block(t);
  EXPECT("a pooled frame block is moved when handed out", pooled_again == pooled && layout_current(pooled_again));
  end_frame();
  unlisten(block, listener);
  destroy(other);
  destroy(fresh);
  destroy(block);
  reset_defined_block();
  vorn::frame::flush_tick_queue();
}

void order_and_mapping() {
  Scope scope;
  const char* type = "vorn: blocks/test/move_append.block";
  define_text(type, R"(block = { fields = [ { name = "a" type = "number" default = 1 tags = [] } ] })");
  BlockStruct block = create(id(type));
  add(block);
  define_text(type,
              R"(block = { fields = [ { name = "a" type = "number" default = 1 tags = [] } { name = "b" type = "number" default = 2 tags = [] } ] })");
  move_to_current_layout(block);
  EXPECT("a block that ends in its definition's order shares its layout", get_layout(block) == get_stamp(block) && field_count(block) == 2);
  destroy(block);

  const char* reorder = "vorn: blocks/test/move_reorder.block";
  const char r1[] = R"(block = { fields = [ { name = "first" type = "number" default = 0 tags = [] } { name = "a" type = "number" default = 1 tags = [] } { name = "b" type = "number" default = 2 tags = [] } ] })";
  const char r2[] = R"(block = { fields = [ { name = "a" type = "number" default = 1 tags = [] } { name = "b" type = "number" default = 2 tags = [] } { name = "first" type = "number" default = 0 tags = [] } ] })";
  define_text(reorder, r1);
  BlockStruct rb = create(id(reorder));
  BlockInstance ri = add(rb);
  i32 first_idx = index_of(rb, "first"), a_idx = index_of(rb, "a"), b_idx = index_of(rb, "b");
  field_set_value(rb, ri, first_idx, -1, number(5));
  u64 first_layout = get_layout(rb);
  define_text(reorder, r2);
  i32 order[4];
  EXPECT("a reordering definition moves the block, keeping indices",
         move_to_current_layout(rb) && layout_current(rb) && field_count(rb) == 3 && index_of(rb, "first") == first_idx &&
             number_of(rb, ri, "first") == 5.0 && field_order(rb, order, 4) == 3 && order[0] == a_idx && order[2] == first_idx &&
             get_layout(rb) != get_stamp(rb));
  BlockStruct fresh = create(id(reorder));
  BlockInstance fi = add(fresh);
  field_set_value(fresh, fi, index_of(fresh, "first"), -1, number(5));
  EXPECT("a reordered block hashes like a fresh one", index_of(fresh, "first") != first_idx &&
                                                        hash_64_instance(rb, ri) == hash_64_instance(fresh, fi) &&
                                                        hash_64_block(rb) == hash_64_block(fresh));
  destroy(fresh);
  define_text(reorder, r1);
  EXPECT("moving back returns to the definition's layout", move_to_current_layout(rb) && get_layout(rb) == get_stamp(rb) &&
                                                              get_layout(rb) == first_layout && field_order(rb, order, 4) == 3 &&
                                                              order[0] == first_idx && order[1] == a_idx && order[2] == b_idx);
  destroy(rb);

  const char* map = "vorn: blocks/test/map_field.block";
  define_text(map, R"(block = { fields = [ { name = "gone" type = "number" default = 0 tags = [] } { name = "a" type = "number" default = 1 tags = [] } { name = "typed" type = "number" default = 5 tags = [] } ] })");
  BlockStruct moved = create(id(map)), stale = create(id(map));
  define_text(map, R"(block = { fields = [ { name = "added" type = "number" default = 3 tags = [] } { name = "a" type = "number" default = 1 tags = [] } { name = "typed" type = "string" default = "t" tags = [] } ] })");
  move_to_current_layout(moved);
  BlockStruct f1 = create(id(map)), f2 = create(id(map));
  EXPECT("map: the same layout keeps the index", map_field_index(f1, 2, f1) == 2 && map_field_index(f1, 2, f2) == 2);
  EXPECT("map: by name between a fresh and a moved block",
         map_field_index(f1, index_of(f1, "added"), moved) == index_of(moved, "added") &&
             map_field_index(moved, index_of(moved, "added"), f1) == index_of(f1, "added") &&
             index_of(moved, "added") != index_of(f1, "added"));
  EXPECT("map: a retyped field maps to its live field", map_field_index(f1, index_of(f1, "typed"), moved) == index_of(moved, "typed") &&
                                                           index_of(moved, "typed") != 2);
  EXPECT("map: missing, retyped or out of range gives -1", map_field_index(moved, index_of(moved, "added"), stale) == -1 &&
                                                               map_field_index(f1, index_of(f1, "typed"), stale) == -1 &&
                                                               map_field_index(f1, 99, moved) == -1);
  // The index equal to the field count is past the end, also for a block mapped onto itself.
  const i32 count = field_count(f1);
  EXPECT("map: the index equal to the field count gives -1",
         count == 3 && map_field_index(f1, count, f1) == -1 && map_field_index(f1, count, f2) == -1 &&
             map_field_index(f1, count, moved) == -1);
  BlockStruct dead = create(id(map));
  destroy(dead);
  EXPECT("map: a destroyed block on either side gives -1", map_field_index(dead, 0, f1) == -1 && map_field_index(f1, 0, dead) == -1);
  destroy(f2);
  destroy(f1);
  destroy(stale);
  destroy(moved);
  reset_defined_block();
  vorn::frame::flush_tick_queue();
}

// The layout of moved blocks, their field ids alone: two blocks moved onto one definition from
// two orders of its fields (the same types and a gap at the same place, the ids in another
// order) get layouts of their own, so a field maps between them by its name.
void moved_layouts_apart() {
  Scope scope;
  const char* type = "vorn: blocks/test/move_apart.block";
  const char ab[] = R"(block = { fields = [ { name = "a" type = "number" default = 1 tags = [] } { name = "b" type = "number" default = 2 tags = [] } { name = "z" type = "number" default = 3 tags = [] } ] })";
  const char ba[] = R"(block = { fields = [ { name = "b" type = "number" default = 2 tags = [] } { name = "a" type = "number" default = 1 tags = [] } { name = "z" type = "number" default = 3 tags = [] } ] })";
  const char kept[] = R"(block = { fields = [ { name = "a" type = "number" default = 1 tags = [] } { name = "b" type = "number" default = 2 tags = [] } ] })";
  define_text(type, ab);
  BlockStruct first = create(id(type));
  add(first);
  define_text(type, ba);
  BlockStruct second = create(id(type));
  add(second);
  define_text(type, kept);
  move_to_current_layout(first);
  move_to_current_layout(second);
  EXPECT("both moved, each in its own order with the gap last",
         index_of(first, "a") == 0 && index_of(second, "a") == 1 && field_removed(first, 2) && field_removed(second, 2));
  EXPECT("two layouts, and a field maps by its name",
         get_layout(first) != get_layout(second) && map_field_index(first, index_of(first, "a"), second) == index_of(second, "a"));
  destroy(second);
  destroy(first);
  reset_defined_block();
  vorn::frame::flush_tick_queue();
}

// Redefinition of a child type: refreshing children held by a parent.
void child_refresh() {
  Scope scope;
  const char parent_text[] = R"(block = { fields = [ { name = "n" type = "number" default = 0 tags = [] } { name = "settings" type = "object" tags = [] } { name = "list" type = "[object]" count = 0 default = [] tags = [] } ] })";
  const char child1[] = R"(block = { fields = [ { name = "x" type = "number" default = 0 tags = [] } { name = "deep" type = "object" tags = [] } ] })";
  const char child2[] = R"(block = { fields = [ { name = "y" type = "number" default = 4 tags = [] } { name = "x" type = "number" default = 0 tags = [] } { name = "deep" type = "object" tags = [] } ] })";
  const char deep1[] = R"(block = { fields = [ { name = "d" type = "number" default = 0 tags = [] } ] })";
  const char deep2[] = R"(block = { fields = [ { name = "e" type = "number" default = 6 tags = [] } { name = "d" type = "number" default = 0 tags = [] } ] })";
  define_text("vorn: blocks/test/refresh_parent.block", parent_text);
  define_text("vorn: blocks/test/refresh_child.block", child1);
  define_text("vorn: blocks/test/refresh_deep.block", deep1);
  BlockStruct parent = create(id("vorn: blocks/test/refresh_parent.block"));
  BlockInstance pi = add(parent, 31);
  BlockStruct settings = create(id("vorn: blocks/test/refresh_child.block"));
  BlockInstance si = add(settings);
  field_set_value(settings, si, index_of(settings, "x"), -1, number(5));
  BlockStruct deep = create(id("vorn: blocks/test/refresh_deep.block"));
  field_set_value(deep, add(deep), 0, -1, number(8));
  field_set<BlockStruct>(settings, si, index_of(settings, "deep"), -1, deep);
  BlockStruct old_settings = child_at(parent, pi, "settings");
  field_set<BlockStruct>(parent, pi, index_of(parent, "settings"), -1, settings);
  if (old_settings != settings) destroy(old_settings);
  vorn::frame::flush_tick_queue();
  EXPECT("refresh children: current children are left alone", move_children_to_current_layout(parent) == 0);
  i32 refreshes = 0, on_settings = 0;
  u32 l = listen(parent, [&](ID32 event, BlockStruct, BlockInstance, const char* path, u64, ID32, bool) {
    if (event != events::layout_refresh) return;
    refreshes += 1;
    if (path && strcmp(path, "settings") == 0) on_settings += 1;
  });
  define_text("vorn: blocks/test/refresh_child.block", child2);
  EXPECT("refresh children: a stale child is moved", move_children_to_current_layout(parent) == 1);
  BlockStructData* sd = get_internal_data(settings);
  EXPECT("refresh children: the moved child keeps its handle, values and link",
         child_at(parent, pi, "settings") == settings && layout_current(settings) && number_of(settings, si, "x") == 5.0 &&
             number_of(settings, si, "y") == 4.0 && sd->parent == parent && sd->parent_instance == pi &&
             child_at(settings, si, "deep") == deep);
  vorn::frame::flush_tick_queue();
  EXPECT("refresh children: the move sends layout.refresh up through the field", refreshes == 1 && on_settings == 1);
  EXPECT("refresh children: a second refresh finds nothing", move_children_to_current_layout(parent) == 0);
  define_text("vorn: blocks/test/refresh_deep.block", deep2);
  EXPECT("refresh children: a stale child inside a current child is moved",
         move_children_to_current_layout(parent) == 1 && number_of(deep, get_instance_at(deep, 0), "d") == 8.0 &&
             number_of(deep, get_instance_at(deep, 0), "e") == 6.0);
  unlisten(parent, l);
  destroy(parent);
  reset_defined_block();
  vorn::frame::flush_tick_queue();
}

// Frame blocks and the notice of defined types.
void frame_blocks() {
  Scope scope;
  ID32 t = type_id("test.block");
  EXPECT("an undefined type gives no frame block", create_frame_block(id("no such type")) == 0);
  BlockStruct a = create_frame_block(t), b = create_frame_block(t);
  add(a);
  add(b);
  end_frame();
  BlockStruct a2 = create_frame_block(t), b2 = create_frame_block(t);
  EXPECT("two requests give two blocks, handed out again in order and emptied",
         a != b && a2 == a && b2 == b && instance_count(a2) == 0 && instance_count(b2) == 0);
  destroy(a2);
  end_frame();
  BlockStruct a3 = create_frame_block(t);
  EXPECT("a destroyed frame block is replaced at its position", valid_block(a3) && a3 != a);
  BlockStruct nested = create(type_id("test_nested.block"));
  BlockInstance ni = add(nested);
  BlockStruct child = create_frame_block(id("vorn: blocks/test/test_nested.block"));
  BlockInstance inner_row = add(child);
  BlockStruct old = child_at(nested, ni, "inner");
  field_set<BlockStruct>(nested, ni, index_of(nested, "inner"), -1, child);
  destroy(old);
  end_frame();
  BlockStruct next = create_frame_block(id("vorn: blocks/test/test_nested.block"));
  EXPECT("a frame block given a parent keeps its row and is not handed out again",
         valid_instance(child, inner_row) && next != child);
  destroy(nested);
  EXPECT("it goes with its parent", !valid_block(child));
  end_frame();

  reset_defined_block();
  const char* type = "vorn: blocks/test/notice.block";
  define_text(type, R"(block = { fields = [ { name = "a" type = "number" } ] })");
  define_text(type, R"(block = { fields = [ { name = "a" type = "number" } { name = "b" type = "number" } ] })");
  {
    LogCapture log(spdlog::level::trace);
    send_defined_rows();
    EXPECT("the notice reports the rows and reloads", log.has("vorn / blocks / defined / sending 1 rows, 1 reloads"));
  }
  reset_defined_block();
  EXPECT("the defined block is empty after the reset", instance_count(defined_block()) == 0);
  {
    LogCapture log(spdlog::level::trace);
    send_defined_rows();
    EXPECT("an empty defined block sends nothing", !log.has("sending"));
  }
  EXPECT("the stamp of an invalid block is 0", get_stamp(0) == 0 && layout_current(0) && !move_to_current_layout(0));
  vorn::frame::flush_tick_queue();
}


// Blocks of two layouts of one type: copies between them go by field name.
void redefinition() {
  Scope scope;
  const char* type = "vorn: blocks/test/redefine.block";
  const char v1[] = R"(block = {
  fields = [
    { name = "a" type = "number" default = 1 tags = [] }
    { name = "b" type = "number" default = 2 tags = [] }
    { name = "items" type = "[number]" count = 0 default = [] tags = [] }
    { name = "inner" type = ".Inner" tags = [] }
  ]
  types = [
    { name = "Inner" fields = [ { name = "x" type = "number" default = 0 tags = [] } ] }
  ]
})";
  const char v2[] = R"(block = {
  fields = [
    { name = "b" type = "number" default = 2 tags = [] }
    { name = "c" type = "number" default = 3 tags = [] }
    { name = "a" type = "number" default = 1 tags = [] }
    { name = "items" type = "number" default = 0 tags = [] }
    { name = "inner" type = ".Inner" tags = [] }
  ]
  types = [
    { name = "Inner" fields = [ { name = "y" type = "number" default = 0 tags = [] } { name = "x" type = "number" default = 0 tags = [] } ] }
  ]
})";
  define_text(type, v1);
  BlockStruct old_block = create(id(type));
  u64 first_stamp = get_stamp(old_block);
  BlockInstance oi = add(old_block, 11);
  field_set_value(old_block, oi, index_of(old_block, "a"), -1, number(10));
  field_set_value(old_block, oi, index_of(old_block, "b"), -1, number(20));
  field_array_add(old_block, oi, index_of(old_block, "items"));
  BlockStruct old_inner = child_at(old_block, oi, "inner");
  field_set_value(old_inner, get_instance_at(old_inner, 0), 0, -1, number(7));
  EXPECT("redefine: a local type carries the stamp of its definition", get_stamp(old_inner) == first_stamp);
  define_text(type, v2);
  BlockStruct new_block = create(id(type));
  u64 second_stamp = get_stamp(new_block);
  EXPECT("redefine: existing blocks keep their stamp", get_stamp(old_block) == first_stamp && second_stamp != first_stamp);
  append(new_block, old_block, false);
  BlockInstance appended = get_instance(new_block, 11);
  EXPECT("redefine: append across layouts copies by name, defaults new fields, skips a retyped one",
         instance_count(new_block) == 1 && valid_instance(new_block, appended) && number_of(new_block, appended, "a") == 10.0 &&
             number_of(new_block, appended, "b") == 20.0 && number_of(new_block, appended, "c") == 3.0 &&
             number_of(new_block, appended, "items") == 0.0);
  BlockStruct new_inner = child_at(new_block, appended, "inner");
  EXPECT("redefine: the copied child is on the current layout with its values by name",
         valid_block(new_inner) && get_stamp(new_inner) == second_stamp &&
             number_of(new_inner, get_instance_at(new_inner, 0), "x") == 7.0 && number_of(new_inner, get_instance_at(new_inner, 0), "y") == 0.0);
  BlockStruct back = duplicate(old_block);
  clear(back);
  append(back, new_block, false);
  BlockInstance bi = get_instance(back, 11);
  EXPECT("redefine: append into an older layout copies by name and leaves a changed array empty",
         valid_instance(back, bi) && number_of(back, bi, "a") == 10.0 && number_of(back, bi, "b") == 20.0 &&
             field_array_count(back, bi, index_of(back, "items")) == 0);
  destroy(back);
  destroy(new_block);
  destroy(old_block);
  reset_defined_block();
  vorn::frame::flush_tick_queue();
}

// Edges of the visibility query: tags on field 0, a condition on an array field, each
// element of an object array, a handle number that wraps, and a script's own query type.
void visibility_edges() {
  Scope scope;
  define_text("vis.first_hidden.block",
              "block = { fields = [ { name = \"first\" type = \"number\" tags = [ { name = \"hidden\" string = \"\" } ] }\n"
              " { name = \"second\" type = \"number\" } ] }");
  define_text("vis.first_quiet.block",
              "block = { fields = [ { name = \"first\" type = \"number\" tags = [ { name = \"no_inspector\" string = \"\" } ] }\n"
              " { name = \"second\" type = \"number\" } ] }");
  BlockStruct fh = create(id("vis.first_hidden.block"));
  BlockInstance fhx = add(fh);
  VisQueryRow hq = make_vis_query("filter", fh, fhx);
  query_vis(hq.block, hq.instance);
  EXPECT("vis: a hidden tag on field 0 hides it", field_get_hidden(fh, fhx, 0) && !field_get_hidden(fh, fhx, 1) &&
                                                     vis_visible(hq, "first") == 0 && vis_visible(hq, "second") == 1);
  BlockStruct fq = create(id("vis.first_quiet.block"));
  BlockInstance fqx = add(fq);
  VisQueryRow qq = make_vis_query("filter", fq, fqx);
  query_vis(qq.block, qq.instance);
  const bool quiet = vis_visible(qq, "first") == 0 && vis_visible(qq, "second") == 1;
  field_set<bool>(qq.block, qq.instance, index_of(qq.block, "include_no_inspector"), -1, true);
  query_vis(qq.block, qq.instance);
  EXPECT("vis: no_inspector on field 0 leaves it out until included", quiet && vis_visible(qq, "first") == 1);
  destroy(qq.block);
  destroy(fq);
  destroy(hq.block);
  destroy(fh);

  // A condition naming an array field reads its first element.
  define_text("vis.array_gate.block", "block = { fields = [ { name = \"flags\" type = \"[number]\" }\n"
                                      " { name = \"gated\" type = \"number\" if = [ { conditions = [ { field = \"flags\" } ] } ] } ] }");
  BlockStruct ag = create(id("vis.array_gate.block"));
  BlockInstance agx = add(ag);
  const bool empty_hides = field_get_hidden(ag, agx, 1);
  field_array_add(ag, agx, 0);
  field_set_value(ag, agx, 0, 0, number(1));
  const bool first_set_shows = !field_get_hidden(ag, agx, 1);
  field_array_add(ag, agx, 0);
  field_set_value(ag, agx, 0, 0, number(0));
  field_set_value(ag, agx, 0, 1, number(1));
  EXPECT("vis: a condition on an array field follows its first element",
         empty_hides && first_set_shows && field_get_hidden(ag, agx, 1));
  destroy(ag);

  // Each element of an object array gets its own result, under the filter too.
  BlockStruct oa = create(type_id("test_obj_array.block"));
  BlockInstance oax = add(oa);
  field_array_add(oa, oax, 0);
  field_array_add(oa, oax, 0);
  VisQueryRow eq = make_vis_query("filter", oa, oax);
  query_vis(eq.block, eq.instance);
  EXPECT("vis: the array, each element and each element's fields",
         vis_visible(eq, "elements") == 1 && vis_visible(eq, "elements.0") == 1 && vis_visible(eq, "elements.1") == 1 &&
             vis_visible(eq, "elements.0.amount") == 1 && vis_visible(eq, "elements.1.defaulted") == 1 && vis_count(eq) == 7);
  set_string(eq.block, eq.instance, "filter", "zzzz");
  query_vis(eq.block, eq.instance);
  EXPECT("vis: elements with nothing left are hidden",
         vis_visible(eq, "elements") == 0 && vis_visible(eq, "elements.0") == 0 && vis_visible(eq, "elements.1") == 0);
  destroy(eq.block);
  destroy(oa);

  // A negative number whose low 32 bits name a live block is no handle.
  BlockStruct target = create(type_id("test_condition.block"));
  BlockInstance ti = add(target);
  VisQueryRow wq = make_vis_query("filter", target, ti);
  query_vis(wq.block, wq.instance);
  const bool had = vis_count(wq) > 0;
  field_set_value(wq.block, wq.instance, index_of(wq.block, "blocks"), 0, number((f64)(u32)target - 4294967296.0));
  query_vis(wq.block, wq.instance);
  EXPECT("vis: a negative block number that wraps to a live block gives no results", had && vis_count(wq) == 0);
  destroy(wq.block);

  // A script's own query type: plain number results, and a timing field of its own type.
#define VORN_VIS_QUERY_TYPE(results, timing)                                                               \
  "block = {\n"                                                                                              \
  "  types = [ { name = \"Result\" fields = [ { name = \"field_path\" type = \"id32\" }\n"                   \
  "    { name = \"visible\" type = \"boolean\" } ] } ]\n"                                                       \
  "  fields = [ { name = \"kind\" type = \"string\" } { name = \"filter\" type = \"string\" }\n"             \
  "    { name = \"include_no_inspector\" type = \"boolean\" }\n"                                               \
  "    { name = \"blocks\" type = \"[number]\" } { name = \"instances\" type = \"[number]\" }\n"               \
  "    { name = \"results\" type = \"" results "\" } { name = \"result_time_ms\" " timing " } ]\n"            \
  "}\n"
  define_text("vis.script_query.block", VORN_VIS_QUERY_TYPE("[number]", "type = \"string\" default = \"unset\""));
  define_text("vis.timed_query.block", VORN_VIS_QUERY_TYPE("[.Result]", "type = \"number\" default = -1"));
#undef VORN_VIS_QUERY_TYPE
  // The row lists as the first fields, in either order; and a type that lacks one list.
  auto lists_first = [](const char* lists) {
    return std::string("block = {\n"
                       "  types = [ { name = \"Result\" fields = [ { name = \"field_path\" type = \"id32\" }\n"
                       "    { name = \"visible\" type = \"boolean\" } ] } ]\n"
                       "  fields = [ ") +
           lists +
           " { name = \"results\" type = \"[.Result]\" } { name = \"kind\" type = \"string\" }\n"
           "    { name = \"filter\" type = \"string\" } { name = \"include_no_inspector\" type = \"boolean\" }\n"
           "    { name = \"result_time_ms\" type = \"number\" default = -1 } ]\n"
           "}\n";
  };
  define_text("vis.instances_first_query.block",
              lists_first("{ name = \"instances\" type = \"[number]\" } { name = \"blocks\" type = \"[number]\" }").c_str());
  define_text("vis.blocks_first_query.block",
              lists_first("{ name = \"blocks\" type = \"[number]\" } { name = \"instances\" type = \"[number]\" }").c_str());
  define_text("vis.no_instances_query.block", lists_first("{ name = \"blocks\" type = \"[number]\" }").c_str());
  struct Own {
    const char* type;
    const char* what;
  } owns[] = {
      {"vis.script_query.block", "vis: number results and a text timing field: one result a field, the text kept, no line"},
      {"vis.timed_query.block", "vis: a number timing field is written, no line"},
      {"vis.instances_first_query.block", "vis: instances and blocks as the first fields are read"},
      {"vis.blocks_first_query.block", "vis: blocks and instances as the first fields are read"},
  };
  for (const Own& o : owns) {
    BlockStruct q = create(id(o.type));
    BlockInstance qx = add(q);
    const i32 bf = index_of(q, "blocks"), xf = index_of(q, "instances"), rf = index_of(q, "results");
    field_array_add(q, qx, bf);
    field_array_add(q, qx, xf);
    field_set_value(q, qx, bf, 0, number((f64)(u32)target));
    field_set_value(q, qx, xf, 0, number((f64)ti));
    const i32 lines = vorn::test::count_problem_lines("", [&] { query_vis(q, qx); });
    const BlockFieldValue timing = field_value(q, qx, index_of(q, "result_time_ms"));
    const bool timed = timing.type == BlockFieldType::number ? timing.as.float64 >= 0.0
                                                             : timing.as.id_32 == id("unset");
    EXPECT(o.what, lines == 0 && timed && field_array_count(q, qx, rf) == 8);
    destroy(q);
  }
  {
    BlockStruct q = create(id("vis.no_instances_query.block"));
    BlockInstance qx = add(q);
    field_array_add(q, qx, index_of(q, "blocks"));
    field_set_value(q, qx, index_of(q, "blocks"), 0, number((f64)(u32)target));
    const i32 lines = vorn::test::count_problem_lines("", [&] { query_vis(q, qx); });
    EXPECT("vis: a type without an instances list gives no results and no line",
           lines == 0 && field_array_count(q, qx, index_of(q, "results")) == 0);
    destroy(q);
  }
  {
    VisQueryRow plain = make_vis_query("filter", target, ti);
    const i32 lines = vorn::test::count_problem_lines("", [&] { query_vis(plain.block, plain.instance); });
    EXPECT("vis: the engine's query type logs no line", lines == 0 && vis_count(plain) == 8);
    destroy(plain.block);
  }
  destroy(target);
}

// Variants at their edges: an array's base at element -1, a tag list cut at its capacity, the
// removal of a tag never set, what a removal reports, calls on no block, and a variant written
// in an ignored span left out of the modified text.
void variant_edges() {
  Scope scope;
  ID32 odd = variant_tag("odd"), even = variant_tag("even");
  BlockStruct arr = create(type_id("test_array.block"));
  BlockInstance ax = add(arr);
  field_array_add(arr, ax, 0);
  field_array_add(arr, ax, 0);
  field_set_value(arr, ax, 0, 0, number(8.0));
  field_set_value(arr, ax, 0, 1, number(9.0));
  EXPECT("an unset tag reads element 0 of an array at element -1, the named element else",
         variant_value(arr, ax, 0, -1, odd).as.float64 == 8.0 && variant_value(arr, ax, 0, 1, odd).as.float64 == 9.0);
  // Element 0 has a variant of its own, apart from the array's base at element -1.
  variant_set(arr, ax, 0, 0, odd, number(5.0));
  variant_set(arr, ax, 0, -1, odd, number(3.0));
  EXPECT("element 0's variant is not the array's base one",
         variant_value(arr, ax, 0, 0, odd).as.float64 == 5.0 && variant_value(arr, ax, 0, -1, odd).as.float64 == 3.0 &&
             !variant_has(arr, ax, 0, 1, odd));
  destroy(arr);

  BlockStruct b = create(type_id("test.block"));
  BlockInstance x = add(b);
  variant_set(b, x, 0, -1, odd, number(1.0));
  variant_set(b, x, 0, -1, even, number(2.0));
  u32 tags[2] = {0, 0};
  const i32 listed = variant_tags(b, x, 0, tags, 1);
  EXPECT("variant_tags counts every tag and writes no more than asked",
         listed == 2 && (tags[0] == odd || tags[0] == even) && tags[1] == 0);
  // A field out of range lists nothing, also on a block of no fields.
  const char no_fields[] = "block = { fields = [] }";
  const ID32 nt = id("variant_no_fields.block");
  const bool defined = define(nt, no_fields, strlen(no_fields)) != 0;
  BlockStruct none = create(nt);
  const BlockInstance none_row = add(none);
  EXPECT("variant_tags of a field out of range, or of no block, is 0",
         defined && variant_tags(0, x, 0, nullptr, 0) == 0 && variant_tags(b, x, -1, nullptr, 0) == 0 && variant_tags(b, x, field_count(b), nullptr, 0) == 0 &&
             field_count(none) == 0 && variant_tags(none, none_row, 0, nullptr, 0) == 0);
  destroy(none);

  set_record_history(b, true);
  i32 changes = 0, recorded = 0;
  listen(b, [&](ID32 event, BlockStruct, BlockInstance, const char*, u64, ID32, bool) { changes += event == events::field_set; });
  history_listen(b, [&](ID32, BlockStruct, BlockInstance, const char*, BlockStruct, u64, ID32, u32) { recorded += 1; });
  const u64 unset = generation(b);
  variant_remove(b, x, 0, -1, variant_tag("never"));
  const i32 refused = vorn::test::count_problem_lines("", [&] { variant_set(b, x, 0, -1, odd, BlockFieldValue()); });
  vorn::frame::flush_tick_queue();
  EXPECT("removing a tag never set, or a set of the wrong type, reports, records and moves nothing",
         refused == 1 && changes == 0 && recorded == 0 && variant_tags(b, x, 0, nullptr, 0) == 2 && generation(b) == unset);
  const u64 before = generation(b);
  variant_remove(b, x, 0, -1, odd);
  vorn::frame::flush_tick_queue();
  EXPECT("a removal is reported once, recorded once and moves the generation",
         changes == 1 && recorded == 1 && generation(b) != before && !variant_has(b, x, 0, -1, odd) &&
             variant_has(b, x, 0, -1, even));
  set_record_history(b, false);

  variant_set(0, x, 0, -1, odd, number(3.0));
  variant_remove(0, x, 0, -1, odd);
  EXPECT("no block takes or drops a variant", !variant_has(0, x, 0, -1, odd) && variant_has(b, x, 0, -1, even));
  // A field that is no array has no elements: any element names the field's one variant.
  variant_set(b, x, 0, 3, odd, number(4.0));
  EXPECT("a plain field's variant is the same at every element",
         variant_has(b, x, 0, 0, even) && variant_value(b, x, 0, 0, even).as.float64 == 2.0 &&
             variant_value(b, x, 0, -1, odd).as.float64 == 4.0);
  variant_remove(b, x, 0, 1, odd);
  EXPECT("and is removed at any element", !variant_has(b, x, 0, -1, odd));

  // A variant written in an ignored span is not a modification; written outside it, it is.
  BlockStruct n = create(type_id("test_nested.block"));
  BlockInstance nx = add(n), ny = add(n);
  BlockFieldPath value = field_path_from_cstr(n, nx, "value");
  set_transient(n, nx, true, false, true);
  variant_set_by_path(n, nx, value, odd, number(4.0));
  set_transient(n, nx, false);
  variant_set_by_path(n, ny, value, odd, number(6.0));
  auto text_of = [&](BlockInstance r) {
    char* t = compile_instance_to_vn(n, r, false);
    std::string s = t ? t : "";
    free(t);
    return s;
  };
  const std::string quiet = text_of(nx), marked = text_of(ny);
  EXPECT("a variant written in an ignored span stays out of the modified text, one written after it is in",
         variant_value_by_path(n, nx, value, odd).as.float64 == 4.0 && quiet.find("odd") == std::string::npos &&
             marked.find("value[odd] = 6") != std::string::npos);
  // Two object levels down, the same: the objects holding it are written for it, and the text
  // reads back into a fresh row with the variant.
  BlockFieldPath deep = field_path_from_cstr(n, nx, "inner.deeper.deep_value");
  set_transient(n, nx, true, false, true);
  variant_set_by_path(n, nx, deep, odd, number(7.0));
  set_transient(n, nx, false);
  BlockInstance nz = add(n);
  variant_set_by_path(n, nz, field_path_from_cstr(n, nz, "inner.deeper.deep_value"), odd, number(8.0));
  const std::string quiet_deep = text_of(nx), deep_text = text_of(nz);
  BlockStruct back = create(type_id("test_nested.block"));
  BlockInstance bx = add(back);
  const bool read = !deep_text.empty() && parse_fields_vn_text(back, bx, deep_text.c_str(), deep_text.size());
  EXPECT("a variant two objects down is in the modified text (`" + deep_text + "`) and reads back; in an ignored span it is not",
         deep_text.find("deep_value[odd] = 8") != std::string::npos && quiet_deep.find("deep_value") == std::string::npos &&
             read && variant_value_by_path(back, bx, field_path_from_cstr(back, bx, "inner.deeper.deep_value"), odd).as.float64 == 8.0);
  // The ignored span on the block's last row.
  set_transient(n, nz, true, false, true);
  variant_set_by_path(n, nz, field_path_from_cstr(n, nz, "value"), even, number(9.0));
  set_transient(n, nz, false);
  EXPECT("a variant written in an ignored span on the last row stays out of the modified text",
         variant_has_by_path(n, nz, field_path_from_cstr(n, nz, "value"), even) && text_of(nz).find("even") == std::string::npos);
  destroy(back);
  destroy(n);
  destroy(b);
  vorn::frame::flush_tick_queue();
}

// Resets of one element against the whole array, of a whole array with default elements,
// and of every field of a block's first row only.
void resets_of_elements_and_rows() {
  Scope scope;
  // An element reset touches that element only, element 0 as any other.
  BlockStruct arr = create(type_id("test_array.block"));
  BlockStruct oa = create(type_id("test_obj_array.block"));
  for (i32 k = 0; k < 2; ++k) {
    BlockInstance ax = add(arr);
    field_array_add(arr, ax, 0);
    field_array_add(arr, ax, 0);
    field_set_value(arr, ax, 0, 0, number(8.0));
    field_set_value(arr, ax, 0, 1, number(9.0));
    field_reset_to_default(arr, ax, field_path_from_cstr(arr, ax, k == 0 ? "values.0" : "values.1"));
    const f64 kept = field_value_at(arr, ax, 0, 1 - k).as.float64;
    EXPECT(k == 0 ? "a reset of number element 0 keeps the array and element 1"
                  : "a reset of number element 1 keeps the array and element 0",
           field_array_count(arr, ax, 0) == 2 && field_value_at(arr, ax, 0, k).as.float64 == 0.0 && kept == (k == 0 ? 9.0 : 8.0));

    BlockInstance ox = add(oa);
    field_array_add(oa, ox, 0);
    field_array_add(oa, ox, 0);
    BlockStruct c[2] = {field_value_at(oa, ox, 0, 0).as.object, field_value_at(oa, ox, 0, 1).as.object};
    for (i32 e = 0; e < 2; ++e) {
      field_set_value(c[e], get_instance_at(c[e], 0), 0, -1, number(3.0 + e));
      field_set_value(c[e], get_instance_at(c[e], 0), 1, -1, number(5.0 + e));
    }
    field_reset_to_default(oa, ox, field_path_from_cstr(oa, ox, k == 0 ? "elements.0" : "elements.1"));
    BlockStruct reset = c[k], other = c[1 - k];
    EXPECT(k == 0 ? "a reset of object element 0 gives its child the defaults, element 1 kept"
                  : "a reset of object element 1 gives its child the defaults, element 0 kept",
           field_array_count(oa, ox, 0) == 2 && field_value_at(oa, ox, 0, k).as.object == reset &&
               number_at(reset, get_instance_at(reset, 0), 0) == 0.0 && number_at(reset, get_instance_at(reset, 0), 1) == 0.42 &&
               number_at(other, get_instance_at(other, 0), 0) == 4.0 - k && number_at(other, get_instance_at(other, 0), 1) == 6.0 - k);
  }
  destroy(oa);
  destroy(arr);

  // A whole array reset fills it with the default elements, or a source row's.
  define_text("reset.list.block", "block = { fields = [ { name = \"value\" type = \"number\" default = 1 }\n"
                                  " { name = \"list\" type = \"[number]\" default = [7 8] } ] }");
  BlockStruct lb = create(id("reset.list.block"));
  BlockInstance lx = add(lb), src = add(lb);
  const BlockFieldPath list = field_path_from_cstr(lb, lx, "list");
  auto elements = [&](BlockInstance x) {
    std::vector<f64> out;
    for (i32 e = 0, n = field_array_count(lb, x, 1); e < n; ++e) out.push_back(field_value_at(lb, x, 1, e).as.float64);
    return out;
  };
  field_array_clear(lb, lx, 1);
  field_array_add(lb, lx, 1);
  field_reset_to_default(lb, lx, list);
  EXPECT("a whole array reset gives the default elements back", elements(lx) == std::vector<f64>({7.0, 8.0}));
  field_array_resize(lb, src, 1, 3);
  for (i32 e = 0; e < 3; ++e) field_set_value(lb, src, 1, e, number(20.0 + e));
  set_default_source(lb, lx, (u64)(u32)lb | ((u64)src << 32));
  field_reset_to_default(lb, lx, list);
  EXPECT("a whole array reset from a source row takes its elements", elements(lx) == std::vector<f64>({20.0, 21.0, 22.0}));

  // reset_all_fields resets the first row only.
  BlockStruct fresh = create(id("reset.list.block"));
  BlockInstance f0 = add(fresh), f1 = add(fresh);
  field_set_value(fresh, f0, 0, -1, number(3.0));
  field_set_value(fresh, f1, 0, -1, number(4.0));
  field_array_clear(fresh, f0, 1);
  field_array_clear(fresh, f1, 1);
  reset_all_fields(fresh);
  EXPECT("reset_all_fields gives the first row its defaults and leaves the second",
         number_at(fresh, f0, 0) == 1.0 && field_array_count(fresh, f0, 1) == 2 && number_at(fresh, f1, 0) == 4.0 &&
             field_array_count(fresh, f1, 1) == 0);
  destroy(fresh);
  destroy(lb);
  vorn::frame::flush_tick_queue();
}

// Hashes keep apart what differs: booleans, one-byte numbers, array elements, the rows of a
// block, curves by asset, by body or by handle, links by path, and the field names of two
// definitions of one type. The dump writes a child's row count and indents by its level.
void content_hash_edges() {
  Scope scope;
  auto value = [](BlockFieldType t) {
    BlockFieldValue v;
    memset(static_cast<void*>(&v), 0, sizeof v);  // the padding too
    v.type = t;
    return v;
  };
  auto apart = [](const BlockFieldValue& a, const BlockFieldValue& b) { return hash_64_value(a) != hash_64_value(b); };
  BlockFieldValue no = value(BlockFieldType::boolean), yes = value(BlockFieldType::boolean);
  yes.as.boolean = 1;
  BlockFieldValue i8a = value(BlockFieldType::int8), i8b = value(BlockFieldType::int8);
  i8a.as.int8 = -7;
  i8b.as.int8 = 5;
  BlockFieldValue u8a = value(BlockFieldType::uint8), u8b = value(BlockFieldType::uint8);
  u8a.as.uint8 = 200;
  u8b.as.uint8 = 3;
  EXPECT("false and true hash apart, one-byte numbers by their byte", apart(no, yes) && apart(i8a, i8b) && apart(u8a, u8b));

  // Curves: an asset by its id, an owned curve by its body, a lent one by its handle.
  curve::Curve elastic = curve::create_easing(easing::EasingShape::elastic, easing::EasingDir::ease_in_out);
  curve::Curve twin = curve::clone(elastic);
  curve::Curve plain = curve::create();
  auto curve_value = [&](ID32 asset, curve::Curve c, u8 owned) {
    BlockFieldValue v = value(BlockFieldType::curve);
    v.as.curve = BlockCurveValue{asset, c.id, owned};
    return v;
  };
  const BlockFieldValue ease = curve_value(id("vorn: curve/ease"), curve::Curve{}, 0);
  const BlockFieldValue s_curve = curve_value(id("vorn: curve/s-curve"), curve::Curve{}, 0);
  EXPECT("curves of two assets hash apart, one asset alike",
         apart(ease, s_curve) && hash_64_value(ease) == hash_64_value(curve_value(id("vorn: curve/ease"), curve::Curve{}, 0)));
  EXPECT("owned curves hash by body: one body alike under two handles, two bodies apart",
         !apart(curve_value(0, elastic, 1), curve_value(0, twin, 1)) && apart(curve_value(0, elastic, 1), curve_value(0, plain, 1)));
  EXPECT("lent curves hash by handle", apart(curve_value(0, elastic, 0), curve_value(0, twin, 0)));
  curve::destroy(plain);
  curve::destroy(twin);
  curve::destroy(elastic);

  // Links: by path, and a gone address by its bits.
  vn::Array<core::UUID> path(vn::scratch_allocator());
  vn::array::push(path, core::UUID{1, 2});
  vn::array::push(path, core::UUID{3, 4});
  const Address a1 = make_address(path), a2 = make_address(path);
  path.items[1] = core::UUID{3, 5};
  const Address other = make_address(path);
  auto link = [&](Address a) {
    BlockFieldValue v = value(BlockFieldType::link);
    v.as.link.address = a;
    return v;
  };
  EXPECT("links of one path hash alike under two addresses, two paths apart",
         a1 != a2 && !apart(link(a1), link(a2)) && apart(link(a1), link(other)));
  address_destroy(other);
  address_destroy(a2);
  address_destroy(a1);
  EXPECT("gone addresses hash by their bits", apart(link(a1), link(a2)));

  // Array elements and rows.
  BlockStruct arr = create(type_id("test_array.block"));
  BlockInstance r1 = add(arr), r2 = add(arr);
  for (BlockInstance r : {r1, r2}) {
    field_array_add(arr, r, 0);
    field_array_add(arr, r, 0);
    field_set_value(arr, r, 0, 0, number(1.0));
    field_set_value(arr, r, 0, 1, number(2.0));
  }
  const bool same_rows = hash_64_instance(arr, r1) == hash_64_instance(arr, r2);
  BlockStruct copy = duplicate(arr);
  const u64 block_before = hash_64_block(arr);
  const bool copies_alike = hash_64_block(copy) == block_before;
  field_set_value(arr, r2, 0, 1, number(3.0));
  EXPECT("rows of equal elements hash alike, one element changed apart; the block's hash follows its rows",
         same_rows && copies_alike && hash_64_instance(arr, r1) != hash_64_instance(arr, r2) && hash_64_block(arr) != block_before);
  const u64 block_second = hash_64_block(arr);
  field_set_value(arr, r1, 0, 0, number(4.0));
  EXPECT("the block's hash follows its first row too", hash_64_block(arr) != block_second);
  BlockInstance gone = add(arr);
  add(arr);
  remove(arr, gone);
  EXPECT("a removed row hashes 0", hash_64_instance(arr, gone) == 0);
  destroy(copy);
  destroy(arr);

  // One type under two definitions: a value under another name is other content.
  const char* type = "vorn: blocks/test/hash_names.block";
  define_text(type, R"(block = { fields = [ { name = "a" type = "number" default = 0 tags = [] } ] })");
  BlockStruct old_block = create(id(type));
  BlockInstance ox = add(old_block);
  field_set_value(old_block, ox, 0, -1, number(5.0));
  define_text(type, R"(block = { fields = [ { name = "b" type = "number" default = 0 tags = [] } ] })");
  BlockStruct new_block = create(id(type));
  BlockInstance nx = add(new_block);
  field_set_value(new_block, nx, 0, -1, number(5.0));
  EXPECT("a value under another field name hashes apart", !layout_current(old_block) &&
                                                            hash_64_instance(old_block, ox) != hash_64_instance(new_block, nx));
  destroy(new_block);
  destroy(old_block);

  // The dump: a child's row count, a long number in full, and each level's indent.
  BlockStruct nested = create(type_id("test_nested.block"));
  BlockInstance n0 = add(nested);
  field_set_value(nested, n0, 0, -1, number(0.1 + 0.2));
  {
    LogCapture log(spdlog::level::trace);
    blocks::log(1, nested);
    const std::string text = log.text();
    EXPECT("the block dump opens on a line of its own and indents each level",
           text.find("\n  block vorn: blocks/test/test_nested.block\n    type = ") != std::string::npos &&
               text.find("\n    instance 0\n      value\n        default = 0\n        value = 0.30000000000000004\n") !=
                   std::string::npos);
    EXPECT("a child is dumped as its row count", log.has("      inner\n        default = {}\n        value = { 1 instances }\n"));
  }
  destroy(nested);
  vorn::frame::flush_tick_queue();
}

const char kEdge1[] = R"(block = {
  fields = [
    { name = "count" type = "uint32" default = 0 tags = [] }
    { name = "gate" type = "number" default = 0 tags = [] }
    { name = "old" type = "number" default = 0 tags = [] }
    { name = "inner" type = ".Inner" tags = [] }
  ]
  types = [ { name = "Inner" fields = [ { name = "x" type = "number" default = 4 tags = [] } ] } ]
})";

const char kEdge2[] = R"(block = {
  fields = [
    { name = "count" type = "uint32" default = 0 tags = [] }
    { name = "gate" type = "number" default = 0 display = "Gate" tags = [] }
    { name = "shown" type = "number" default = 0 tags = [] if = [ { conditions = [ { field = "gate" } ] } ] }
    { name = "inner" type = ".Inner" tags = [] }
  ]
  types = [
    { name = "Inner" fields = [ { name = "x" type = "number" default = 4 tags = [] } { name = "y" type = "number" default = 6 tags = [] } ] }
  ]
})";

// A move at its edges: a whole number with the bits of a child not made yet, another stale
// block of the type left on the old field list, conditions of the new definition watched,
// field_order cut at its capacity, and the defined-types notice on its wire.
void layout_move_edges() {
  Scope scope;
  const char* type = "vorn: blocks/test/move_edges.block";
  const ID32 t = id(type);
  define_text(type, kEdge1);
  BlockStruct a = create(t), b = create(t);
  BlockInstance ax = add(a), bx = add(b);
  const u32 bits = 1u << 21;  // a held child's marker has these low bits clear
  field_set<u32>(a, ax, 0, -1, bits);
  field_set<u32>(b, bx, 0, -1, 9u);
  BlockStruct inner = child_at(a, ax, "inner");
  define_text(type, kEdge2);
  const i32 before = vorn::test::blocks_fixture::live_blocks();
  EXPECT("a stale block moves", move_to_current_layout(a) && layout_current(a));
  EXPECT("a whole number with a held child's bits keeps its value across the move", field_get<u32>(a, ax, 0) == bits);
  EXPECT("the move makes no block: the row's child moves in place",
         vorn::test::blocks_fixture::live_blocks() == before && child_at(a, ax, "inner") == inner &&
             number_of(inner, get_instance_at(inner, 0), "y") == 6.0);
  EXPECT("moving one block leaves another of its type as it was",
         !layout_current(b) && field_count(b) == 4 && index_of(b, "shown") == -1 && index_of(b, "old") == 2 &&
             !field_removed(b, 2) && field_get_display(b, 1) != id("Gate") && field_get<u32>(b, bx, 0) == 9u);
  EXPECT("the moved block has the new field, the display and the dropped field's gap",
         field_count(a) == 5 && field_removed(a, 2) && field_get_display(a, 1) == id("Gate") && index_of(a, "shown") == 4);
  const i32 gate = index_of(a, "gate"), shown = index_of(a, "shown");
  vn::Array<i32> watchers(vn::scratch_allocator());
  field_get_watched_by(a, gate, watchers);
  const bool hidden_at_zero = field_get_hidden(a, ax, shown);
  field_set_value(a, ax, gate, -1, number(1));
  EXPECT("a condition the move brought is watched and followed",
         watchers.count == 1 && watchers[0] == shown && hidden_at_zero && !field_get_hidden(a, ax, shown));
  EXPECT("the other block moves after", move_to_current_layout(b) && field_count(b) == 5 && field_get<u32>(b, bx, 0) == 9u);

  i32 order[4] = {-7, -7, -7, -7};
  EXPECT("field_order counts every field and writes no more than asked",
         field_order(a, order, 2) == 4 && order[0] == 0 && order[1] == 1 && order[2] == -7 && field_order(a, nullptr, 0) == 4);
  destroy(b);
  destroy(a);

  // A block of a local type that is no longer a block type has nothing to move to.
  const char* holder = "vorn: blocks/test/move_edges_local.block";
  define_text(holder, "block = { types = [ { name = \"Part\" fields = [ { name = \"p\" type = \"number\" default = 2 } ] } ]\n"
                      "  fields = [ { name = \"part\" type = \".Part\" } ] }\n");
  BlockStruct h = create(id(holder));
  BlockInstance hx = add(h);
  BlockStruct part = type_create(get_type(child_at(h, hx, "part")).key());
  BlockInstance px = add(part);
  field_set_value(part, px, 0, -1, number(4));
  destroy(h);
  define_text(holder, "block = { types = [ { name = \"Part\" options = [ { value = \"one\" tags = [] } ] } ]\n"
                      "  fields = [ { name = \"part\" type = \".Part\" } ] }\n");
  EXPECT("a block of a local type its source made a list of options is current and does not move",
         valid_block(part) && layout_current(part) && !move_to_current_layout(part) && number_of(part, px, "p") == 4.0);
  destroy(part);

  // The notice goes out on its wire, for the defined block.
  const bool own_wire = !wire::running();
  if (own_wire) wire::init();
  reset_defined_block();
  define_text(type, kEdge1);
  wire::dispatch_tagged(strings::add("vorn.blocks.defined"));  // what an earlier notice left
  std::vector<std::array<u64, 3>> got;
  wire::WireConnection conn = wire::connect(wire::make_id("vorn.blocks.defined"), [&](u64 handle, u32 block, u32 instance) {
    got.push_back({handle, block, instance});
  });
  send_defined_rows();
  wire::dispatch_tagged(strings::add("vorn.blocks.defined"));
  EXPECT("the notice reaches its wire once, with the defined block and no handle",
         got.size() == 1 && got[0][0] == 0 && got[0][1] == (u32)defined_block() && got[0][2] == 0);
  wire::disconnect(conn);
  reset_defined_block();
  if (own_wire) wire::shutdown();
  vorn::frame::flush_tick_queue();
}

void register_fields() {
  vorn::test::register_test("blocks", "options", options);
  vorn::test::register_test("blocks", "conditions", conditions);
  vorn::test::register_test("blocks", "conditions on set values", conditions_on_set_values);
  vorn::test::register_test("blocks", "metadata of what is not there", metadata_of_what_is_not_there);
  vorn::test::register_test("blocks", "variants by path and refused", variants_by_path_and_refused);
  vorn::test::register_test("blocks", "defaults of the wrong kind", defaults_of_the_wrong_kind);
  vorn::test::register_test("blocks", "visibility queries", visibility_queries);
  vorn::test::register_test("blocks", "variants", variants);
  vorn::test::register_test("blocks", "values by path", values_by_path);
  vorn::test::register_test("blocks", "values by paths together", values_by_paths_together);
  vorn::test::register_test("blocks", "values of children at their defaults", values_of_children_at_defaults);
  vorn::test::register_test("blocks", "resolved path reads", resolved_path_reads);
  vorn::test::register_test("blocks", "resolved reads of other defaults", resolved_reads_of_other_defaults);
  vorn::test::register_test("blocks", "content hashes", content_hashes);
  vorn::test::register_test("blocks", "redefinition", redefinition);
  vorn::test::register_test("blocks", "layout moves", layout_moves);
  vorn::test::register_test("blocks", "order and mapping", order_and_mapping);
  vorn::test::register_test("blocks", "moved layouts, their field ids alone", moved_layouts_apart);
  vorn::test::register_test("blocks", "child refresh", child_refresh);
  vorn::test::register_test("blocks", "frame blocks", frame_blocks);
  vorn::test::register_test("blocks", "visibility edges", visibility_edges);
  vorn::test::register_test("blocks", "variant edges", variant_edges);
  vorn::test::register_test("blocks", "resets of elements and rows", resets_of_elements_and_rows);
  vorn::test::register_test("blocks", "content hash edges", content_hash_edges);
  vorn::test::register_test("blocks", "layout move edges", layout_move_edges);
}

}  // namespace

VORN_TEST_REGISTRAR(register_fields);

}}  // namespace VORN_UNIT
