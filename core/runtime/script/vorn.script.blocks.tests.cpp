// The "vorn: blocks" module from scripts: every method binds, field values convert between
// script values and stored bytes for every field type, field keys carry their access mode,
// stored forms round-trip and refuse truncated bytes, paths cross object fields and array
// elements, arrays and variants, and the refusals a script can run into.

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vorn.id.h"
#include "core/runtime/script/vorn.script.blocks.h"
#include "core/runtime/script/vorn.script.blocks.tests.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/script/vorn.script.io.tests.h"
#include "core/runtime/script/vorn.script.project.tests.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.tests.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("script.blocks");

namespace {

namespace bs = vorn::blocks;
using vorn::script::io::testing::eval_source;
using vorn::script::io::testing::ScriptVM;
using vorn::test::LogCapture;
using vorn::test::blocks_fixture::live_blocks;
using vorn::test::blocks_fixture::read_source;
using vorn::test::blocks_fixture::Scope;
using FT = bs::BlockFieldType;
using bs::BlockInstance;
using bs::BlockStruct;

// One field of every type the conversions know.
const char* const kAllTypes = R"(block = {
  fields = [
    { name = "boolean" type = "boolean" }
    { name = "int8" type = "int8" } { name = "uint8" type = "uint8" }
    { name = "int16" type = "int16" } { name = "uint16" type = "uint16" }
    { name = "int32" type = "int32" } { name = "uint32" type = "uint32" }
    { name = "int64" type = "int64" } { name = "uint64" type = "uint64" }
    { name = "float32" type = "float32" } { name = "number" type = "number" } { name = "float64" type = "float64" }
    { name = "bvec2" type = "bvec2" } { name = "bvec3" type = "bvec3" } { name = "bvec4" type = "bvec4" }
    { name = "i8vec2" type = "i8vec2" } { name = "u8vec3" type = "u8vec3" } { name = "i16vec4" type = "i16vec4" }
    { name = "u16vec2" type = "u16vec2" } { name = "i32vec3" type = "i32vec3" } { name = "u32vec2" type = "u32vec2" }
    { name = "i64vec2" type = "i64vec2" } { name = "u64vec2" type = "u64vec2" }
    { name = "f32vec2" type = "f32vec2" } { name = "float3" type = "float3" } { name = "float4" type = "float4" }
    { name = "color" type = "color" } { name = "f64vec3" type = "f64vec3" }
    { name = "id32" type = "id32" } { name = "string" type = "string" } { name = "id64" type = "id64" }
    { name = "uuid" type = "uuid" } { name = "object" type = "object" }
    { name = "asset" type = "asset" } { name = "link" type = "link" } { name = "curve" type = "curve" }
  ]
})";

// A holder of children in an object array and an object field, a numbers array and a leaf.
const char* const kLeafType = R"(block = { fields = [ { name = "value" type = "number" default = 1 } { name = "tags" type = "[number]" } ] })";
const char* const kHolderType = R"(block = {
  fields = [
    { name = "items" type = "[object]" tags = [ { name = "reftype" string = "script_test/leaf" } ] }
    { name = "one" type = "object" tags = [ { name = "reftype" string = "script_test/leaf" } ] }
    { name = "numbers" type = "[number]" }
    { name = "speed" type = "float32" default = 2 }
    { name = "where" type = "float3" }
    { name = "label" type = "string" }
  ]
})";

using vorn::script::blocks::testing::BlocksScript;
using vorn::script::blocks::testing::EvalCase;

// The store with the test types above and a VM holding "vorn: blocks".
struct BlocksVM : BlocksScript {
  BlocksVM() {
    define("script_test/all", kAllTypes);
    define("script_test/leaf", kLeafType);
    define("script_test/holder", kHolderType);
  }
};

template <size_t N>
void check_cases(BlocksVM& t, const std::string& setup, const EvalCase (&cases)[N]) {
  vorn::script::blocks::testing::check_cases(kSuite, t, setup, cases, N);
}

// --- binding ---------------------------------------------------------------------------------------

void register_script_blocks_binding() {
  vorn::test::register_test("script.blocks", "the module's methods all bind", [] {
    LogCapture log;
    BlocksVM t;
    EXPECT("the module file compiles with every foreign method bound", t.module_ok);
    EXPECT("no method was reported missing", !log.has("missing bind method") && !log.has("Could not find foreign method"));
    EXPECT("and no runtime error ended the run", vorn::script::io::testing::g_quits == 0);
    // An unknown signature is not bound: a module naming it fails to compile.
    ScriptVM other;
    EXPECT("a method the binder lacks stops the module",
           !other.interpret("vorn: blocks", "class Block {\n  foreign static no_such_method(a)\n}\n"));
  });

  vorn::test::register_test("script.blocks", "the module is served from the engine's module folder", [] {
    namespace project_testing = vorn::script::project_testing;
    using namespace project_testing;
    BootVM boot;
    TempDir project;
    boot.eval("var db = IO.init_default_asset_db(" + project_testing::quoted(project.path) + ")\n" + "IO.db_define_root(db, " +
              project_testing::quoted(engine_module_folder()) + ", \"assets\", \"vorn: \")");
    LogCapture log;
    std::string got = boot.eval("Block.make_special_index(1, 1)", "import \"vorn: blocks\" for Block\n");
    EXPECT("import \"vorn: blocks\" finds the module file and binds it (got " + got + ")", got == "4097");
    EXPECT("with no method missing", !log.has("missing bind method") && !log.has("Could not find foreign method"));
    EXPECT("the import list imports it too", boot.eval("1", "import \"vorn/imports\"\n") == "1" && g_quits == 0);
  });

  vorn::test::register_test("script.blocks", "a game defines, writes, compiles and parses back a block", [] {
    using namespace vorn::script::project_testing;
    if (!dev_runtime_runs_projects()) {
      VORN_SKIP(kSuite, "a game uses blocks", "the stored development runtime does not run projects yet");
      return;
    }
    TempDir t;
    std::string project = copy_sample(t);
    put(project + "/game.wren", R"GAME(import "vorn/io" for IO
import "vorn: blocks" for Block

class Game {
  construct new(handler) {
    var quit_after = handler.flags.value("quit_after", false)
    _quit_after = quit_after == null ? 1 : Num.fromString(quit_after)
    _ticks = 0
  }

  ready() {
    Block.define("fixture/item", "block = { fields = [ { name = \"count\" type = \"int32\" } { name = \"kids\" type = \"[object]\" tags = [ { name = \"reftype\" string = \"fixture/kid\" } ] } ] }")
    Block.define("fixture/kid", "block = { fields = [ { name = \"speed\" type = \"number\" } ] }")
    var block = Block.create("fixture/item")
    var first = Block.add(block, 1)
    var second = Block.add(block, 2)
    var count = Block.field_index(block, "count")
    Block.field_set(block, first, count, 3)
    Block.field_set(block, second, count, Block.field_get(block, first, count) + 4)
    Block.field_array_resize(block, second, Block.field_index(block, "kids"), 2)
    Block.field_set_path(block, second, "kids.1.speed", 2.5)
    Sys.print("fixture / blocks / by key %(Block.field_get(block, second, count)) by path %(Block.field_get_path(block, second, "kids.1.speed"))")
    var written = Block.compile_to_file(block, "item.block")
    var back = Block.parse(IO.read("item.block"))
    Sys.print("fixture / blocks / written %(written) equal %(back != 0 && Block.compile_to_vn(back) == Block.compile_to_vn(block))")
  }

  tick(delta) {
    _ticks = _ticks + 1
    if (_ticks >= _quit_after) IO.shutdown()
  }

  destroy() {}
}
)GAME");
    ChildRun r = run_engine(project, {"run", "--quit_after", "3"});
    EXPECT("the game quits by itself with 0 (got " + std::to_string(r.exit_code) + ")", r.exit_code == 0 && !r.timed_out);
    EXPECT("it wrote and read fields by key and by path", has(r, "fixture / blocks / by key 7 by path 2.5"));
    EXPECT("the block compiled to a file in its folder parses back equal", has(r, "fixture / blocks / written true equal true") &&
                                                                                vorn::io::exists((project + "/item.block").c_str()));
    EXPECT("no method was missing", !has(r, "missing bind method") && !has(r, "Could not find foreign method"));
    if (r.exit_code != 0 || !has(r, "equal true")) spdlog::info("{}\n", r.out);
  });
}
VORN_TEST_REGISTRAR(register_script_blocks_binding);

// --- field value conversion --------------------------------------------------------------------------

struct ConvertRow {
  const char* field;
  const char* value;  // script expression written with field_set
  std::function<bool(const bs::BlockFieldValue&)> stored;
  const char* read;  // toString of field_get
};

const ConvertRow kConvertRows[] = {
    {"boolean", "true", [](const auto& v) { return v.as.boolean == 1; }, "true"},
    // Only true is true: a number or null written over true stores false, with no error.
    {"boolean", "1", [](const auto& v) { return v.as.boolean == 0; }, "false"},
    {"boolean", "true", [](const auto& v) { return v.as.boolean == 1; }, "true"},
    {"boolean", "null", [](const auto& v) { return v.as.boolean == 0; }, "false"},
    {"int8", "200", [](const auto& v) { return v.as.int8 == -56; }, "-56"},
    {"uint8", "-1", [](const auto& v) { return v.as.uint8 == 255; }, "255"},
    {"int16", "40000", [](const auto& v) { return v.as.int16 == -25536; }, "-25536"},
    {"uint16", "-1", [](const auto& v) { return v.as.uint16 == 65535; }, "65535"},
    {"int32", "-7.9", [](const auto& v) { return v.as.int32 == -7; }, "-7"},
    {"uint32", "4294967295", [](const auto& v) { return v.as.uint32 == 4294967295u; }, "4294967295"},
    {"int64", "-3", [](const auto& v) { return v.as.int64 == -3; }, "-3"},
    {"uint64", "-1", [](const auto& v) { return v.as.uint64 == ~0ull; }, "1.844674407370955e+19"},
    {"float32", "0.1", [](const auto& v) { return v.as.float32 == 0.1f; }, "0.1000000014901161"},
    {"number", "2.5", [](const auto& v) { return v.as.float64 == 2.5; }, "2.5"},
    {"float64", "-1e300", [](const auto& v) { return v.as.float64 == -1e300; }, "-1e+300"},
    {"bvec2", "[0, 7]", [](const auto& v) { return v.as.bvec2 == glm::uvec2(0, 1); }, "[0, 1]"},
    {"bvec3", "[1, 0, 0.5]", [](const auto& v) { return v.as.bvec3 == glm::uvec3(1, 0, 1); }, "[1, 0, 1]"},
    {"bvec4", "[0/0, 0, -1, 0]", [](const auto& v) { return v.as.bvec4 == glm::uvec4(1, 0, 1, 0); }, "[1, 0, 1, 0]"},
    {"i8vec2", "[200, -1]", [](const auto& v) { return v.as.i8vec2 == glm::i8vec2(-56, -1); }, "[-56, -1]"},
    {"u8vec3", "[-1, 256, 3]", [](const auto& v) { return v.as.u8vec3 == glm::u8vec3(255, 0, 3); }, "[255, 0, 3]"},
    {"i16vec4", "[1, -2, 3, 40000]", [](const auto& v) { return v.as.i16vec4 == glm::i16vec4(1, -2, 3, -25536); },
     "[1, -2, 3, -25536]"},
    {"u16vec2", "[65535, -1]", [](const auto& v) { return v.as.u16vec2 == glm::u16vec2(65535, 65535); }, "[65535, 65535]"},
    {"i32vec3", "[-1, 2, 3]", [](const auto& v) { return v.as.i32vec3 == glm::ivec3(-1, 2, 3); }, "[-1, 2, 3]"},
    {"u32vec2", "[4294967295, 1]", [](const auto& v) { return v.as.u32vec2 == glm::uvec2(4294967295u, 1); },
     "[4294967295, 1]"},
    {"i64vec2", "[-5, 6]", [](const auto& v) { return v.as.i64vec2 == glm::i64vec2(-5, 6); }, "[-5, 6]"},
    {"u64vec2", "[-1, 2]", [](const auto& v) { return v.as.u64vec2 == glm::u64vec2(~0ull, 2); }, "[1.844674407370955e+19, 2]"},
    {"f32vec2", "[1.5, -2]", [](const auto& v) { return v.as.f32vec2 == glm::vec2(1.5f, -2.0f); }, "[1.5, -2]"},
    {"float3", "[1, 2]", [](const auto& v) { return v.as.f32vec3 == glm::vec3(1, 2, 0); }, "[1, 2, 0]"},
    {"float4", "[1, 2, 3, 4]", [](const auto& v) { return v.as.f32vec4 == glm::vec4(1, 2, 3, 4); }, "[1, 2, 3, 4]"},
    {"color", "[0.5, 0.25, 0, 1, 9]", [](const auto& v) { return v.as.f32vec4 == glm::vec4(0.5f, 0.25f, 0, 1); },
     "[0.5, 0.25, 0, 1]"},
    {"f64vec3", "[0.1, 2, 3]", [](const auto& v) { return v.as.f64vec3 == glm::dvec3(0.1, 2, 3); }, "[0.1, 2, 3]"},
    {"id32", "\"abc\"", [](const auto& v) { return v.as.id_32 == vorn::core::id32("abc"); }, "abc"},
    {"id32", "7", [](const auto& v) { return v.as.id_32 == 0; }, ""},
    {"string", "\"hello there\"", [](const auto& v) { return v.as.string == vorn::core::id32("hello there"); },
     "hello there"},
    {"id64", "\"abc\"", [](const auto& v) { return v.as.id64 == (u64)vorn::core::id32("abc"); }, "440920331"},
    {"uuid", "\"0123abcd-4567-89ab-cdef-0011223344ff\"",
     [](const auto& v) { return v.as.uuid.hi == 0x0123abcd456789abull && v.as.uuid.lo == 0xcdef0011223344ffull; },
     "0123abcd-4567-89ab-cdef-0011223344ff"},
    {"uuid", "\"not a uuid\"", [](const auto& v) { return v.as.uuid.hi == 0 && v.as.uuid.lo == 0; }, "null"},
    // Null only when both halves are zero.
    {"uuid", "\"00000000-0000-0000-0000-000000000007\"", [](const auto& v) { return v.as.uuid.hi == 0 && v.as.uuid.lo == 7; },
     "00000000-0000-0000-0000-000000000007"},
    {"uuid", "\"00000000-0000-0007-0000-000000000000\"", [](const auto& v) { return v.as.uuid.hi == 7 && v.as.uuid.lo == 0; },
     "00000000-0000-0007-0000-000000000000"},
    {"asset", "\"vorn: image/logo\"", [](const auto& v) { return v.as.asset.asset == vorn::core::id32("vorn: image/logo"); },
     "vorn: image/logo"},
    {"curve", "12", [](const auto& v) { return v.as.curve.asset == 0 && v.as.curve.handle == 12 && v.as.curve.owned == 1; },
     "12"},
    {"curve", "\"\"", [](const auto& v) { return v.as.curve.asset == 0 && v.as.curve.handle == 0 && v.as.curve.owned == 0; },
     "0"},
};


// Lines that name a block and instance made here as B and X (and the field `name` as F).
std::string with_block_row(BlockStruct b, BlockInstance x, const std::string& lines) {
  return "var B = " + std::to_string((u32)b) + "\nvar X = " + std::to_string(x) + "\n" + lines;
}

struct BlockRow {
  BlockStruct block;
  BlockInstance instance;
};
BlockRow new_block_row(const char* type, u32 handle = 1) {
  BlockStruct b = bs::create(vorn::strings::add(type));
  return {b, bs::add(b, handle)};
}

void register_script_blocks_convert() {
  vorn::test::register_test("script.blocks", "every field type converts both ways", [] {
    BlocksVM t;
    BlockRow r = new_block_row("script_test/all");
    EXPECT("the test type holds every field", bs::field_count(r.block) == 36);
    for (const ConvertRow& c : kConvertRows) {
      std::string field = std::string("Block.field_index(B, \"") + c.field + "\")";
      std::string got = t.eval(with_block_row(r.block, r.instance,
                                        "Block.field_set(B, X, " + field + ", " + c.value + ")\nBlock.field_get(B, X, " + field + ")"));
      i32 f = bs::get_field_index(r.block, vorn::core::id32(c.field));
      bool stored = f >= 0 && c.stored(bs::field_value_at(r.block, r.instance, f, 0));
      EXPECT(std::string(c.field) + " given " + c.value + " stores the narrowed value and reads " + c.read + " (got " + got + ")",
             stored && got == c.read);
    }
    // Number arguments: handles and ids above 2^31 and 2^32 - 1 are read whole.
    std::string id = t.eval(with_block_row(r.block, r.instance,
                                     "Block.set_handle(B, X, 2147483653)\n"
                                     "[Block.get_handle(B, X), Block.get(B, 2147483653) == X, Block.get(B, 5) == X]"));
    EXPECT("a caller handle of 2^31 + 5 round-trips (got " + id + ")", id == "[2147483653, true, false]");
    EXPECT("NaN, infinities and negatives name no block",
           t.eval("[Block.valid(0/0), Block.valid(1/0), Block.valid(-1), Block.valid(null), Block.valid(0)]") ==
               "[false, false, false, false, false]");
  });

  vorn::test::register_test("script.blocks", "every vector type keeps its lanes apart and narrows each", [] {
    // Each element type gets four distinct numbers that wrap at its edges; a vector of n lanes
    // reads the first n back, so a lane swap or a wrong element width shows.
    struct Lanes {
      const char* element;
      const char* given;
      const char* read[3];  // 2, 3 and 4 lanes
    };
    const Lanes lanes[] = {
        {"i8", "[200, -1, 127, -129]", {"[-56, -1]", "[-56, -1, 127]", "[-56, -1, 127, 127]"}},
        {"u8", "[-1, 256, 3, 257]", {"[255, 0]", "[255, 0, 3]", "[255, 0, 3, 1]"}},
        {"i16", "[40000, -2, 3, -32769]", {"[-25536, -2]", "[-25536, -2, 3]", "[-25536, -2, 3, 32767]"}},
        {"u16", "[65536, -1, 7, 65537]", {"[0, 65535]", "[0, 65535, 7]", "[0, 65535, 7, 1]"}},
        {"i32", "[2147483648, -2, 3, 4]", {"[-2147483648, -2]", "[-2147483648, -2, 3]", "[-2147483648, -2, 3, 4]"}},
        {"u32", "[4294967296, -1, 5, 6]", {"[0, 4294967295]", "[0, 4294967295, 5]", "[0, 4294967295, 5, 6]"}},
        {"i64", "[-5, 6, -7, 8]", {"[-5, 6]", "[-5, 6, -7]", "[-5, 6, -7, 8]"}},
        {"u64", "[-1, 2, 3, 4]", {"[1.844674407370955e+19, 2]", "[1.844674407370955e+19, 2, 3]", "[1.844674407370955e+19, 2, 3, 4]"}},
        {"f32", "[0.1, -2, 3.5, 4]", {"[0.1000000014901161, -2]", "[0.1000000014901161, -2, 3.5]", "[0.1000000014901161, -2, 3.5, 4]"}},
        {"f64", "[0.1, -2, 3.5, 4]", {"[0.1, -2]", "[0.1, -2, 3.5]", "[0.1, -2, 3.5, 4]"}},
    };
    std::string fields;
    for (const Lanes& l : lanes)
      for (int n = 2; n <= 4; ++n) {
        std::string name = std::string(l.element) + "vec" + std::to_string(n);
        fields += "{ name = \"" + name + "\" type = \"" + name + "\" } ";
      }
    BlocksVM t;
    BlocksVM::define("script_test/vectors", ("block = { fields = [ " + fields + "] }").c_str());
    BlockRow r = new_block_row("script_test/vectors");
    EXPECT("the vectors type holds 30 fields", bs::field_count(r.block) == 30);
    for (const Lanes& l : lanes)
      for (int n = 2; n <= 4; ++n) {
        std::string name = std::string(l.element) + "vec" + std::to_string(n);
        std::string field = "Block.field_index(B, \"" + name + "\")";
        std::string got =
            t.eval(with_block_row(r.block, r.instance, "Block.field_set(B, X, " + field + ", " + l.given + ")\nBlock.field_get(B, X, " + field + ")"));
        EXPECT(name + " given " + l.given + " reads " + l.read[n - 2] + " (got " + got + ")", got == l.read[n - 2]);
      }
    // The lanes are stored as the type's own elements, not read back from a wider copy.
    i32 f = bs::get_field_index(r.block, vorn::core::id32("i16vec3"));
    EXPECT("i16vec3 stores (-25536, -2, 3)",
           f >= 0 && bs::field_value_at(r.block, r.instance, f, 0).as.i16vec3 == glm::i16vec3(-25536, -2, 3));
    f = bs::get_field_index(r.block, vorn::core::id32("u8vec4"));
    EXPECT("u8vec4 stores (255, 0, 3, 1)", f >= 0 && bs::field_value_at(r.block, r.instance, f, 0).as.u8vec4 == glm::u8vec4(255, 0, 3, 1));
  });

  vorn::test::register_test("script.blocks", "field keys and the access modes of asset, link and curve values", [] {
    BlocksVM t;
    BlockRow r = new_block_row("script_test/all");
    EXPECT("make_special_index(5, 2) is 8197", t.eval("Block.make_special_index(5, 2)") == "8197");
    // Keys are built for the curve, asset and link fields of the row; the table gives the
    // script lines run in order and what the last read answers.
    struct KeyRow {
      const char* lines;
      const char* expect;
    };
    const KeyRow rows[] = {
        {"Block.field_set(B, X, C, 12)\n[Block.field_get(B, X, C), Block.field_get(B, X, C + 4096), Block.field_get(B, X, C + 8192)]",
         "[12, 1, ]"},
        {"Block.field_set(B, X, Block.make_special_index(C, 1), 0)\n[Block.field_get(B, X, C), Block.field_get(B, X, C + 4096)]",
         "[12, 0]"},
        // A curve named by its text keeps the name; a value of no curve form leaves the field as it was.
        {"Block.field_set(B, X, C, \"vorn: curve/ramp\")\n[Block.field_get(B, X, C + 8192), Block.field_get(B, X, C + 4096)]",
         "[vorn: curve/ramp, 0]"},
        {"Block.field_set(B, X, C, 12)\nBlock.field_set(B, X, C, true)\n[Block.field_get(B, X, C), Block.field_get(B, X, C + 4096)]",
         "[12, 1]"},
        {"Block.field_set(B, X, C, 12)\nBlock.field_set(B, X, C + 4096, null)\nBlock.field_set(B, X, C + 4096, [3])\n"
         "[Block.field_get(B, X, C), Block.field_get(B, X, C + 4096)]",
         "[12, 1]"},
        {"Block.field_set(B, X, C, \"\")\n[Block.field_get(B, X, C), Block.field_get(B, X, C + 4096), Block.field_get(B, X, C + 8192)]",
         "[0, 0, ]"},
        {"Block.field_set(B, X, A, \"vorn: image/a\")\nBlock.field_set(B, X, A + 4096, 77)\n"
         "Block.field_set(B, X, A, 5)\n[Block.field_get(B, X, A), Block.field_get(B, X, A + 4096)]",
         "[vorn: image/a, 77]"},
        {"Block.field_set(B, X, L, [\"0123abcd-4567-89ab-cdef-0011223344ff\", \"00000001-0000-0000-0000-000000000002\"])\n"
         "[Block.field_get(B, X, L), Block.field_get(B, X, L + 4096)]",
         "[[0123abcd-4567-89ab-cdef-0011223344ff, 00000001-0000-0000-0000-000000000002], 0]"},
        {"Block.field_set(B, X, L + 4096, 99)\n[Block.field_get(B, X, L).count, Block.field_get(B, X, L + 4096)]", "[2, 99]"},
        // A link of 64 uuids, the most a link holds, is kept whole.
        {"Block.field_set(B, X, L, (0...64).map {|i| \"0123abcd-4567-89ab-cdef-0011223344ff\" }.toList)\n"
         "Block.field_get(B, X, L).count",
         "64"},
    };
    std::string names =
        "var C = Block.field_index(B, \"curve\")\nvar A = Block.field_index(B, \"asset\")\nvar L = Block.field_index(B, \"link\")\n";
    for (const KeyRow& k : rows) {
      std::string got = t.eval(with_block_row(r.block, r.instance, names + k.lines));
      EXPECT(std::string(k.lines) + " -> " + k.expect + " (got " + got + ")", got == k.expect);
    }
    i32 c = bs::get_field_index(r.block, vorn::core::id32("curve"));
    std::string split = t.eval("[Block.make_special_index(4097, 0), Block.make_special_index(1, 1), Block.make_special_index(0, 2)]");
    EXPECT("a key of 4097 is field 1 in mode 1, 8192 field 0 in mode 2 (got " + split + ")", split == "[1, 4097, 8192]");
    EXPECT("the curve field was written through its key", c >= 0 && bs::field_value_at(r.block, r.instance, c, 0).as.curve.handle == 0);
  });

  vorn::test::register_test("script.blocks", "ids as texts", [] {
    BlocksVM t;
    BlockRow r = new_block_row("script_test/all");
    i32 f = bs::get_field_index(r.block, vorn::core::id32("id32"));
    bs::BlockFieldValue v = bs::zero_value(FT::id32);
    EXPECT("an empty id reads as the empty string",
           t.eval(with_block_row(r.block, r.instance, "Block.field_get(B, X, " + std::to_string(f) + ")")) == "");
    v.as.id_32 = 0x7a11ab1e;  // never interned
    bs::field_set_value(r.block, r.instance, f, 0, v);
    std::string missing = t.eval(with_block_row(r.block, r.instance, "Block.field_get(B, X, " + std::to_string(f) + ")"));
    EXPECT("an id without a text reads as MISSING STRING and its number (got " + missing + ")",
           missing == "MISSING STRING `" + std::to_string(0x7a11ab1eu) + "`");
    struct Default {
      const char* type;
      const char* expect;
    };
    const Default defaults[] = {{"number", "0"}, {"boolean", "false"}, {"float3", "[0, 0, 0]"}, {"string", ""},
                                {"uuid", "null"}, {"link", "[]"}, {"nonsense", "null"}};
    for (const Default& d : defaults) {
      std::string got = t.eval("Block.default_for_type(" + std::to_string(vorn::core::id32(d.type)) + ")");
      EXPECT(std::string("default_for_type of ") + d.type + " is " + d.expect + " (got " + got + ")", got == d.expect);
    }
  });

  vorn::test::register_test("script.blocks", "the host VM reads id texts through its cache, a new host through its own", [] {
    BlocksVM t;
    BlockRow r = new_block_row("script_test/all");
    // Two ids of one row read in turn, twice: a text cached under the wrong key shows.
    std::string lines = with_block_row(r.block, r.instance,
                                       "var I = Block.field_index(B, \"id32\")\nvar S = Block.field_index(B, \"string\")\n"
                                       "Block.field_set(B, X, I, \"abc\")\nBlock.field_set(B, X, S, \"hello there\")\n"
                                       "[Block.field_get(B, X, I), Block.field_get(B, X, S), Block.field_get(B, X, I), "
                                       "Block.field_get(B, X, S)]");
    const char* expect = "[abc, hello there, abc, hello there]";
    WrenVM* host = vorn::script::exchange_vm_for_tests(t.script.vm);
    std::string first = t.eval(lines), again = t.eval(lines);
    EXPECT("the host reads each text at its first read and from the cache after (got " + first + ", " + again + ")",
           first == expect && again == expect);
    // The host releases its cache before its VM goes; the next host makes its own.
    vorn::script::blocks::release_id_text_cache();
    std::string other_got;
    {
      ScriptVM other;
      bool loaded = other.interpret("vorn: blocks", read_source("modules/vorn/assets/blocks.wren"));
      vorn::script::exchange_vm_for_tests(other.vm);
      for (int i = 0; i < 2 && loaded; ++i) {
        other.interpret("other_" + std::to_string(i), vorn::script::blocks::testing::kBlocksImport + eval_source(lines));
        other_got += other.text_of("other_" + std::to_string(i), "R") + ";";
      }
      vorn::script::blocks::release_id_text_cache();
    }
    EXPECT("a new host VM reads the same texts through a cache of its own (got " + other_got + ")",
           other_got == std::string(expect) + ";" + expect + ";");
    vorn::script::exchange_vm_for_tests(host);
  });

  vorn::test::register_test("script.blocks", "refused values write nothing or their stated fallback", [] {
    BlocksVM t;
    BlockRow r = new_block_row("script_test/all");
    auto field = [&](const char* name) { return bs::get_field_index(r.block, vorn::core::id32(name)); };
    std::string links = "Block.field_set(B, X, Block.field_index(B, \"link\"), [\"0123abcd-4567-89ab-cdef-0011223344ff\"])\n";
    t.eval(with_block_row(r.block, r.instance, links + "1"));
    bs::Address before = bs::field_value_at(r.block, r.instance, field("link"), 0).as.link.address;
    struct Refusal {
      const char* lines;
      const char* error;
    };
    const Refusal refusals[] = {
        {"Block.field_set(B, X, Block.field_index(B, \"float4\"), 5)", "float4 expected a list as input"},
        {"Block.field_set(B, X, Block.field_index(B, \"float3\"), [1])", "float3 arguments require at least 2 elements (x,y,?z)"},
        {"Block.field_set(B, X, Block.field_index(B, \"f32vec2\"), \"x\")", "float2 expected a list as input"},
        {"Block.field_set(B, X, Block.field_index(B, \"i16vec4\"), [1, 2])", "float4 arguments require at least 4 elements (x,y,z,w)"},
        {"Block.field_set(B, X, Block.field_index(B, \"link\"), 3)", "expected a list of string uuids for the link field"},
        {"Block.field_set(B, X, Block.field_index(B, \"link\"), [\"0123abcd-4567-89ab-cdef-0011223344ff\", 4])",
         "expected a string uuid for the link field"},
        {"Block.field_set(B, X, Block.field_index(B, \"link\") + 4096, \"x\")", "expected a handle for the live link field"},
        {"Block.field_set(B, X, Block.field_index(B, \"link\"), (0...65).map {|i| \"0123abcd-4567-89ab-cdef-0011223344ff\" }.toList)",
         "a link holds at most 64 uuids"},
    };
    for (const Refusal& c : refusals) {
      std::string got = t.eval(with_block_row(r.block, r.instance, c.lines + std::string("\n1")));
      EXPECT(std::string(c.lines) + " aborts with " + c.error + " (got " + got + ")", got == std::string("<error: ") + c.error + ">");
    }
    EXPECT("float4 given no list holds (0, 0, 0, 1)",
           bs::field_value_at(r.block, r.instance, field("float4"), 0).as.f32vec4 == glm::vec4(0, 0, 0, 1));
    EXPECT("float3 given a short list holds zeros",
           bs::field_value_at(r.block, r.instance, field("float3"), 0).as.f32vec3 == glm::vec3(0, 0, 0));
    EXPECT("refused link writes keep the address",
           bs::field_value_at(r.block, r.instance, field("link"), 0).as.link.address == before && before != 0);
  });

  vorn::test::register_test("script.blocks", "object fields hold single-instance blocks that are not above them", [] {
    BlocksVM t;
    BlockRow holder = new_block_row("script_test/holder");
    BlockRow other = new_block_row("script_test/holder");
    BlockStruct three = bs::create(vorn::strings::add("script_test/leaf"));
    for (u32 i = 1; i <= 3; ++i) bs::add(three, i);
    i32 one = bs::get_field_index(holder.block, vorn::core::id32("one"));
    BlockStruct held = bs::field_value_at(holder.block, holder.instance, one, 0).as.object;
    auto set_one = [&](BlockRow at, u32 child) {
      return t.eval(with_block_row(at.block, at.instance, "Block.field_set(B, X, " + std::to_string(one) + ", " + std::to_string(child) + ")\n1"));
    };
    std::string several = set_one(holder, three);
    EXPECT("a block with three instances is refused (got " + several + ")",
           several.find("<error: Block.field_set: Object field assignment requires a single instance block.") == 0 &&
               bs::field_value_at(holder.block, holder.instance, one, 0).as.object == held);
    std::string self = set_one(holder, holder.block);
    EXPECT("the block itself is refused (got " + self + ")",
           self == "<error: Block.field_set: an object field can't hold its own block or a block above it>" &&
               bs::field_value_at(holder.block, holder.instance, one, 0).as.object == held);
    EXPECT("another single-instance block is stored", set_one(holder, other.block) == "1" &&
                                                          bs::field_value_at(holder.block, holder.instance, one, 0).as.object ==
                                                              other.block &&
                                                          bs::get_parent(other.block).block == holder.block);
    auto get_one = [&] {
      return t.eval(with_block_row(holder.block, holder.instance, "Block.field_get(B, X, " + std::to_string(one) + ")"));
    };
    std::string read = get_one();
    EXPECT("field_get reads the stored block's handle (got " + read + ")", read == std::to_string((u32)other.block));
    std::string ancestor = set_one(other, holder.block);
    EXPECT("a block above the holder is refused (got " + ancestor + ")",
           ancestor.find("<error: Block.field_set: an object field can't hold its own block") == 0);
    std::string add = t.eval("Block.add(" + std::to_string((u32)other.block) + ", 9)");
    EXPECT("a stored block takes no further instance (got " + add + ")",
           add.find("<error: Block.add: cannot add another instance to a storage that has been assigned") == 0);
    std::string copy = t.eval("var d = Block.duplicate(" + std::to_string((u32)other.block) + ")\nBlock.add(d, 9) != 0 && Block.count(d) == 2");
    EXPECT("its duplicate does", copy == "true");
    EXPECT("writing 0 clears the field", set_one(holder, 0) == "1" && bs::field_value_at(holder.block, holder.instance, one, 0).as.object == 0);
    EXPECT("and field_get reads 0 (got " + get_one() + ")", get_one() == "0");
  });
}
VORN_TEST_REGISTRAR(register_script_blocks_convert);

// --- types, instances and stored forms ------------------------------------------------------------------

void register_script_blocks_blocks() {
  vorn::test::register_test("script.blocks", "types and instances", [] {
    BlocksVM t;
    const EvalCase cases[] = {
        {"Block.has(\"script_test/leaf\") && !Block.has(\"script_test/none\")", "true"},
        {"Block.create(\"script_test/none\")", "0"},
        {"var a = Block.create(\"script_test/leaf\")\nvar b = Block.create(\"script_test/leaf\")\n"
         "Block.type_key(a) == Block.type_key(b) && Block.type_key(a) != 0",
         "true"},
        {"var a = Block.create(\"script_test/leaf\")\nvar x = Block.add(a, 1)\nvar y = Block.add(a, 2)\n"
         "Block.make_key_for(a, x) != Block.make_key_for(a, y)",
         "true"},
        {"var a = Block.create(\"script_test/leaf\")\nBlock.add(a, 1)\nBlock.add(a, 2)\n"
         "[Block.get_at(a, 1) == Block.get(a, 2), Block.count(a), Block.get_at(a, 2)]",
         "<error: instance outside range>"},
        {"var a = Block.create(\"script_test/leaf\")\nBlock.add(a, 1)\nBlock.get_at(a, -1)", "<error: instance outside range>"},
        {"var a = Block.create(\"script_test/leaf\")\nBlock.add(a, 1)\nBlock.add(a, 2)\nBlock.get_at(a, 1) == Block.get(a, 2)", "true"},
        {"var a = Block.create(\"script_test/leaf\")\nBlock.destroy(a)\nBlock.count(a)", "<error: invalid block passed in, use Block.valid>"},
        {"var a = Block.create(\"script_test/leaf\")\nBlock.add(a, 7)\nBlock.get(a, 7, 25)", "<error: invalid handle for given tag!>"},
        {"var a = Block.create(\"script_test/leaf\")\nvar x = Block.add(a, 7)\nvar t = Block.get_handle(a, x, 10)\n"
         "[t == 7 + 10 * 4294967296, Block.get(a, t, 10) == x]",
         "[true, true]"},
        {"var a = Block.create(\"script_test/leaf\")\nvar x = Block.add(a, 1)\nBlock.remove(a, x)\n"
         "[Block.valid_instance(a, x), Block.count(a)]",
         "[false, 0]"},
        {"Block.get_parent(0)", "[0, 0, 0, -1]"},
        {"var k = Block.get_type_id(Block.create(\"script_test/leaf\"))\n[k[0] != 0, k[1], Block.get_type_id(0)]", "[true, 0, [0, 0]]"},
        {"var a = Block.create(\"script_test/leaf\")\nvar b = Block.create(\"script_test/holder\")\nBlock.add(b, 1)\n"
         "Block.append(a, b)\nBlock.merge_instances(a, b, false)\nBlock.count(a)",
         "0"},
        {"var a = Block.create(\"script_test/leaf\")\nBlock.add(a, 1)\nvar b = Block.create(\"script_test/leaf\")\nBlock.add(b, 1)\n"
         "Block.add(b, 2)\nBlock.merge_instances(a, b, false)\nBlock.merge_instances(a, b, false)\nBlock.count(a)",
         "2"},
        {"var a = Block.create(\"script_test/leaf\")\nBlock.add(a, 1)\nvar b = Block.duplicate(a)\nBlock.append(a, b)\nBlock.count(a)", "2"},
        {"var a = Block.create(\"script_test/leaf\")\nBlock.add(a, 1)\nvar b = Block.create(\"script_test/leaf\")\n"
         "var y = Block.add(b, 2)\nBlock.field_set(b, y, 0, 5)\nBlock.append(a, b)\nvar z = Block.get(a, 2)\n"
         "[Block.field_get(a, z, 0), Block.field_get_modified(a, z, 0), Block.field_get_modified(b, y, 0)]",
         "[5, 1, 1]"},
        {"Block.create(\"bad\", \"other = { }\")", "0"},
        {"var a = Block.create(\"script_test/leaf\")\nvar x = Block.add(a, 1)\nBlock.parse_fields_vn(a, x, \"value = 9\")\n"
         "Block.field_get(a, x, 0)",
         "9"},
        {"var a = Block.create(\"script_test/leaf\")\nBlock.add(a, 1)\nBlock.add(a, 2)\nvar b = Block.create(\"script_test/leaf\")\n"
         "Block.append(b, \"t\", Block.compile_to_vn(a))\nBlock.append(b, \"t\", \"nothing = 1\")\nBlock.count(b)",
         "2"},
        {"var a = Block.create(\"script_test/leaf\")\nvar x = Block.add(a, 1)\nBlock.field_set(a, x, 0, 5)\n"
         "[Block.compile_instance_to_vn(a, x, false).contains(\"5\"), Block.compile_instance_to_vn(a, 99, false), Block.compile_to_vn(0)]",
         "[true, null, null]"},
        {"Block.field_count(Block.type_create(\"vorn: blocks/test/test_nested.block\", \"Inner\"))", "2"},
        {"[Block.frame_create(\"script_test/leaf\") != 0, Block.frame_create(\"script_test/none\")]", "[true, 0]"},
        {"var a = Block.create(\"script_test/leaf\")\n"
         "[Block.stamp(a) != 0, Block.layout(0), Block.stamp(0), Block.move_to_current_layout(a), Block.field_removed(a, 0)]",
         "[true, 0, 0, false, false]"},
        {"var a = Block.create(\"script_test/leaf\")\n[Block.map_field_index(a, 0, Block.create(\"script_test/holder\")), "
         "Block.map_field_index(a, 1, Block.create(\"script_test/leaf\")), Block.map_field_index(a, 7, a), "
         "Block.map_field_index(a, 0, Block.create(\"script_test/leaf\"))]",
         "[-1, 1, -1, 0]"},
        {"var a = Block.create(\"script_test/leaf\")\nvar x = Block.add(a, 1)\nBlock.set_transient(a, x, true, false)\n"
         "var on = Block.get_transient(a, x)\nBlock.set_transient(a, x, false, true)\n[on, Block.get_transient(a, x)]",
         "[true, false]"},
        // Rows named by nothing change nothing; counts outside a reserve's range reserve nothing.
        {"var a = Block.create(\"script_test/leaf\")\nvar x = Block.add(a, 1)\nBlock.remove(a, 999)\nBlock.remove(a, 0)\n"
         "[Block.count(a), Block.valid_instance(a, x), Block.valid_instance(a, 0), Block.valid_instance(0, x)]",
         "[1, true, false, false]"},
        {"var a = Block.create(\"script_test/leaf\")\nBlock.add(a, 1)\nBlock.add(a, 2)\nBlock.clear(a)\n[Block.count(a), Block.get(a, 1)]",
         "[0, 0]"},
        {"var a = Block.create(\"script_test/leaf\")\nvar room = Block.capacity(a)\nBlock.reserve(a, 0)\nBlock.reserve(a, -5)\n"
         "Block.reserve(a, 3e9)\nBlock.capacity(a) == room",
         "true"},
        {"var a = Block.create(\"script_test/leaf\")\nvar start = Block.capacity(a)\nBlock.reserve(a, 1000)\n"
         "var room = Block.capacity(a)\nBlock.trim(a)\n[start < 1000, room >= 1000, Block.capacity(a) < room]",
         "[true, true, true]"},
        {"Block.capacity(0)", "<error: invalid block passed in, use Block.valid>"},
        // A live block is valid until destroyed; a text or name that is no string makes or defines nothing.
        {"var a = Block.create(\"script_test/leaf\")\nvar live = Block.valid(a)\nBlock.destroy(a)\n[live, Block.valid(a)]",
         "[true, false]"},
        {"[Block.create(\"t\", 5), Block.create(\"t\", null)]", "[0, 0]"},
        {"Block.define(3, \"block = { fields = [ ] }\")", "<error: Block.define expects the type name and the definition text as strings>"},
        {"Block.define(\"script_test/other\", 3)", "<error: Block.define expects the type name and the definition text as strings>"},
        // Tag 0 takes no handle that is not a number.
        {"var a = Block.create(\"script_test/leaf\")\nBlock.add(a, 1)\nBlock.get(a, null, 0)", "<error: invalid handle for given tag!>"},
    };
    check_cases(t, "", cases);
    LogCapture log;
    EXPECT("a definition that does not parse defines nothing",
           t.eval("Block.define(\"script_test/broken\", \"block = { fields = [ \")\nBlock.has(\"script_test/broken\")") == "false");
    EXPECT("and says which", log.has("`script_test/broken` was not defined"));
    EXPECT("a text that does not parse makes no block",
           t.eval("Block.create(\"script_test/notes.vn\", \"block = { fields = \")") == "0");
    EXPECT("and its error line names the text by the name given", log.has("parse / script_test/notes.vn line"));
  });

  vorn::test::register_test("script.blocks", "type and row keys name the type, the layout and the row", [] {
    BlocksVM t;
    // Two types of one text share a layout; two local types of one file share one too.
    const char* body = "block = { fields = [ { name = \"a\" type = \"number\" } ] }";
    BlocksVM::define("script_test/twin_a", body);
    BlocksVM::define("script_test/twin_b", body);
    BlocksVM::define("script_test/locals",
                     "block = { types = [ { name = \"One\" fields = [ { name = \"a\" type = \"number\" } ] }\n"
                     "  { name = \"Two\" fields = [ { name = \"a\" type = \"number\" } ] } ]\n"
                     "  fields = [ { name = \"one\" type = \".One\" } ] }");
    std::string types = t.eval(
        "var a = Block.create(\"script_test/twin_a\")\nvar b = Block.create(\"script_test/twin_b\")\n"
        "var one = Block.type_create(\"script_test/locals\", \"One\")\nvar two = Block.type_create(\"script_test/locals\", \"Two\")\n"
        "[Block.layout(a) == Block.layout(b), Block.type_key(a) != Block.type_key(b), one != 0 && two != 0, "
        "Block.layout(one) == Block.layout(two), Block.type_key(one) != Block.type_key(two), Block.type_key(a) == Block.type_key(a)]");
    EXPECT("types of one layout keep apart by source and by local name (got " + types + ")",
           types == "[true, true, true, true, true, true]");
    // A block moved to a redefinition: a dropped field stays as a gap left out of the order.
    BlocksVM::define("script_test/morph",
                     "block = { fields = [ { name = \"a\" type = \"number\" } { name = \"gone\" type = \"number\" } "
                     "{ name = \"b\" type = \"number\" } ] }");
    std::string setup = "var m = Block.create(\"script_test/morph\")\nvar x = Block.add(m, 3)\nvar y = Block.add(m, 4)\n";
    EXPECT("the row key is the same from call to call and apart per row",
           t.eval(setup + "var k = Block.make_key_for(m, x)\n[k == Block.make_key_for(m, x), k != Block.make_key_for(m, y), "
                          "Block.field_order(m), Block.move_to_current_layout(m)]") == "[true, true, [0, 1, 2], false]");
    t.run("blocks_morph", setup + "var before = [Block.type_key(m), Block.make_key_for(m, x), Block.layout(m)]\n");
    BlocksVM::define("script_test/morph",
                     "block = { fields = [ { name = \"b\" type = \"number\" } { name = \"a\" type = \"number\" } ] }");
    std::string moved = t.eval(
        "import \"blocks_morph\" for m, x, before\n"
        "var moved = Block.move_to_current_layout(m)\n"
        "var keys = [Block.layout(m) != before[2], Block.type_key(m) != before[0], Block.make_key_for(m, x) != before[1]]\n"
        "var key = Block.make_key_for(m, x)\nBlock.set_handle(m, x, 9)\n"
        "[moved, keys, Block.make_key_for(m, x) != key, Block.field_removed(m, 1), Block.field_removed(m, 0), Block.field_order(m), "
        "Block.field_count(m)]");
    EXPECT("a moved block's layout, type key and row keys change, and so does a row key with its handle (got " + moved + ")",
           moved == "[true, [true, true, true], true, true, false, [2, 0], 3]");
  });

  vorn::test::register_test("script.blocks", "filter_handles keeps the block's handles in row order", [] {
    BlocksVM t;
    std::string got = t.eval(
        "import \"vorn/io\" for Set\n"
        "var a = Block.create(\"script_test/leaf\")\nfor (h in [10, 20, 30]) Block.add(a, h)\n"
        "var s = Set.create(0)\nfor (h in [20, 99, 10, 30]) Set.add(s, h)\n"
        "var up = Block.filter_handles(a, s, 0, 0)\nvar down = Block.filter_handles(a, s, 1, 0)\n"
        "[Set.count(up), Block.get_handle(a, Set.get(up, 0)), Block.get_handle(a, Set.get(down, 0)), "
        "Block.get_handle(a, Set.get(down, 2)), Set.count(Block.filter_handles(a, null, 0, 0))]");
    EXPECT("three of four handles kept, ascending and descending by row (got " + got + ")", got == "[3, 10, 30, 10, 0]");
    EXPECT("a number without the set tag is refused", t.eval("Block.filter_handles(Block.create(\"script_test/leaf\"), 5, 0, 0)") ==
                                                          "<error: invalid set>");
  });

  vorn::test::register_test("script.blocks", "stored forms round-trip; truncated and foreign bytes make no block", [] {
    BlocksVM t;
    vorn::test::TempDir temp;
    std::string folder = temp.path;
    std::string make =
        "var b = Block.create(\"script_test/holder\")\nvar x = Block.add(b, 4)\nvar y = Block.add(b, 5)\n"
        "Block.field_set(b, x, Block.field_index(b, \"numbers\"), [1, 2, 3])\n"
        "Block.field_set(b, y, Block.field_index(b, \"label\"), \"second\")\n"
        "Block.field_set(b, y, Block.field_index(b, \"where\"), [1, 2, 3])\n";
    std::string bytes_equal = t.eval(make + "Block.compile_to_vn(Block.parse(Block.compile_to_bytes(b))) == Block.compile_to_vn(b)");
    EXPECT("compile_to_bytes then parse gives equal instances", bytes_equal == "true");
    std::string text_equal = t.eval(make + "Block.compile_to_vn(Block.create(\"t\", Block.compile_to_vn(b))) == Block.compile_to_vn(b)");
    EXPECT("compile_to_vn then create(_,_) gives equal instances", text_equal == "true");
    std::string file = folder + "/holder.block";
    std::string through_file = t.eval(make + "var ok = Block.compile_to_file(b, \"" + file + "\")\n"
                                             "import \"vorn/io\" for IO\n"
                                             "[ok, Block.compile_to_vn(Block.parse(IO.read(\"" + file + "\"))) == Block.compile_to_vn(b)]");
    EXPECT("compile_to_file writes the binary form (got " + through_file + ")", through_file == "[true, true]");
    std::string failed = t.eval(make + "[Block.compile_to_file(b, \"" + folder + "\"), Block.compile_to_vn_file(b, \"" + file +
                                "/inside\"), Block.compile_to_file(0, \"" + folder + "/none\")]");
    EXPECT("writes that cannot land answer false (got " + failed + ")", failed == "[false, false, false]");
    EXPECT("and keep what was there", vorn::io::is_directory(folder.c_str()) && vorn::io::exists(file.c_str()) &&
                                          !vorn::io::exists((folder + "/none").c_str()));

    // Every truncation of the bytes of a small block is refused without a block left behind.
    t.eval(make + "Block.define(\"script_test/tiny\", \"block = { fields = [ { name = \\\"v\\\" type = \\\"number\\\" } ] }\")\n1");
    BlockRow tiny = new_block_row("script_test/tiny");
    u64 size = 0;
    u8* bytes = bs::compile_to_bytes(tiny.block, size);
    std::string blob((const char*)bytes, size);
    bs::free_bytes(bytes);
    i32 before = live_blocks();
    int made = 0;
    {
      LogCapture quiet;
      for (u64 n = 0; n < size; ++n) {
        std::string code = "var s = \"";
        for (u64 i = 0; i < n; ++i) {
          char hex[8];
          snprintf(hex, sizeof(hex), "\\x%02x", (u8)blob[i]);
          code += hex;
        }
        if (t.eval(code + "\"\nBlock.parse(s)") != "0") made += 1;
      }
    }
    EXPECT("no truncation of " + std::to_string(size) + " bytes parses (" + std::to_string(made) + " did)", made == 0 && size > 16);
    EXPECT("and none leaves a block", live_blocks() == before);
    EXPECT("foreign bytes and non-strings give 0", t.eval("[Block.parse(\"VORNBLCKxx\"), Block.parse(3)]") == "[0, 0]" &&
                                                       live_blocks() == before);
  });

  vorn::test::register_test("script.blocks", "parse_onto by row 0 or by caller handle, and never across types", [] {
    BlocksVM t;
    std::string setup =
        "var src = Block.create(\"script_test/leaf\")\nvar v = Block.field_index(src, \"value\")\n"
        "Block.field_set(src, Block.add(src, 1), v, 10)\nBlock.field_set(src, Block.add(src, 2), v, 20)\n"
        "var bytes = Block.compile_to_bytes(src)\n"
        "var dst = Block.create(\"script_test/leaf\")\nvar a = Block.add(dst, 2)\nvar b = Block.add(dst, 1)\n";
    std::string by_handle = t.eval(setup + "Block.parse_onto(dst, bytes, false)\n[Block.field_get(dst, a, v), Block.field_get(dst, b, v)]");
    EXPECT("false: each stored row lands on the instance of its caller handle (got " + by_handle + ")", by_handle == "[20, 10]");
    std::string first = t.eval(setup + "Block.parse_onto(dst, bytes, true)\n[Block.field_get(dst, a, v), Block.field_get(dst, b, v)]");
    EXPECT("true: every stored row lands on row 0 (got " + first + ")", first == "[20, 1]");
    std::string other = t.eval(setup +
                               "var h = Block.create(\"script_test/holder\")\nvar hx = Block.add(h, 1)\n"
                               "Block.parse_onto(h, bytes, true)\nBlock.parse_onto(dst, Block.compile_to_bytes(h), true)\n"
                               "[Block.field_get(dst, a, v), Block.field_get(h, hx, Block.field_index(h, \"speed\"))]");
    EXPECT("bytes of another type write nothing either way (got " + other + ")", other == "[1, 2]");
  });
}
VORN_TEST_REGISTRAR(register_script_blocks_blocks);

// --- paths, arrays and variants ---------------------------------------------------------------------------

void register_script_blocks_fields() {
  vorn::test::register_test("script.blocks", "paths cross object fields and array elements", [] {
    BlocksVM t;
    std::string setup =
        "var b = Block.create(\"script_test/holder\")\nvar x = Block.add(b, 1)\n"
        "var items = Block.field_index(b, \"items\")\nBlock.field_array_resize(b, x, items, 3)\n";
    const EvalCase cases[] = {
        {"Block.field_set_path(b, x, \"items.2.value\", 42)\n[Block.field_get_path(b, x, \"items.2.value\"), "
         "Block.field_get_path(b, x, \"items.1.value\")]",
         "[42, 1]"},
        {"Block.field_set_path(b, x, \"items.2.value\", 42)\nvar leaf = Block.field_path_leaf(b, x, \"items.2.value\")\n"
         "[Block.field_get(leaf[0], leaf[1], Block.field_index(leaf[0], \"value\")), Block.get_leaf_info(b, x, \"items.2.value\")[2]]",
         "[42, 0]"},
        {"Block.get_leaf_info(b, x, \"items.9.value\")", "[0, 0, -1, -1]"},
        {"Block.get_leaf_info(b, x, \"items.1\")[3]", "1"},
        {"Block.get_field_path_skip_array(b, x, \"items.2.value\")", "items.value"},
        {"Block.get_field_path_skip_array(b, x, \"nope\")", "null"},
        {"[Block.field_path_has(b, x, \"items.0\"), Block.field_path_has(b, x, \"nope\"), Block.field_path_is_array(b, x, \"items\"), "
         "Block.field_path_array_count(b, x, \"items\")]",
         "[true, false, true, 3]"},
        {"Block.field_get_path(b, x, \"nope.value\")", "<error: empty or invalid field path!>"},
        // A path the block has, read on a row it does not: null, and a write is refused.
        {"[Block.field_get_path(b, 12345, \"speed\"), Block.field_get_path(b, 0, \"speed\")]", "[null, null]"},
        {"Block.field_set_path(b, 12345, \"speed\", 3)", "<error: set field called for invalid instance!>"},
        {"Block.field_set_path(b, x, \"\", 1)", "<error: empty or invalid field path!>"},
        {"Block.field_set_path(b, x, \"numbers\", [1, 2, 3])\nBlock.field_set_path(b, x, \"numbers.1\", 9)\n"
         "Block.field_set_path(b, x, \"numbers.0\", 8)\nBlock.field_get_path(b, x, \"numbers\")",
         "[8, 9, 3]"},
        {"Block.field_set_path(b, x, \"numbers\", 5)", "<error: field is an array, expected a list for set call!>"},
        {"Block.field_path_array_remove(b, x, \"items.0\")\nBlock.field_array_count(b, x, items)", "2"},
        {"Block.field_path_array_remove(b, x, \"items\")", "<error: string path does not point to array index>"},
        {"Block.field_path_array_remove(b, x, \"zzz\")", "<error: can't remove at empty/invalid string path!>"},
        {"Block.field_set_path(b, x, \"items.2.value\", 42)\nBlock.field_reset_to_default(b, x, \"items.2.value\")\n"
         "Block.field_get_path(b, x, \"items.2.value\")",
         "1"},
        {"Block.field_type_id_path(b, x, \"nope\")", "<error: empty or invalid field path!>"},
        // A path's leaf type is the one its field names: the leaf type under items, none for a number.
        {"var leaf = Block.field_type_id_path(b, x, \"items.1\")\n"
         "[leaf.toString == Block.field_type_id(b, items).toString, leaf[0] != 0, Block.field_type_id_path(b, x, \"speed\"), "
         "Block.field_type_id(b, 99), Block.field_type_id_path(b, x, \"items.1.value\")]",
         "[true, true, [0, 0], [0, 0], [0, 0]]"},
        {"var leaf = Block.field_path_leaf(b, x, \"items.2.value\")\nvar root = Block.get_root_block(leaf[0], leaf[1], 0, -1)\n"
         "[Block.get_root_path(leaf[0], leaf[1], 0, -1), root[0] == b, root[1] == x, root[2], Block.get_parent(leaf[0])[2..3]]",
         "[items.2.value, true, true, items.2.value, [0, 2]]"},
        {"[Block.get_root_path(b, x, items, -1), Block.get_root_path(b, x, items, -2), Block.get_root_block(b, x, items, -2), "
         "Block.get_root_path(b, x, items, 2147483648), Block.get_root_path(b, x, 6, -1)]",
         "[items, , [0, 0, ], , ]"},
        // A path that is no string names nothing.
        {"[Block.field_path_has(b, x, 5), Block.field_path_is_array(b, x, null), Block.get_leaf_info(b, x, 3)]",
         "[false, false, [0, 0, -1, -1]]"},
        {"Block.field_get_path(b, x, 7)", "<error: empty or invalid field path!>"},
    };
    check_cases(t, setup, cases);
    // A chain of blocks through object fields: a path holds at most 16 entries.
    BlocksVM::define("script_test/node", "block = { fields = [ { name = \"next\" type = \"object\" } { name = \"v\" type = \"number\" } ] }");
    std::string chain =
        "var nodes = (0..20).map {|i| Block.create(\"script_test/node\") }.toList\n"
        "var rows = nodes.map {|n| Block.add(n, 1) }.toList\n"
        "for (i in 19..0) Block.field_set(nodes[i], rows[i], 0, nodes[i + 1])\n"
        "Block.field_set(nodes[15], rows[15], 1, 15)\n"
        "var at = Fn.new {|k| (0...k).map {|i| \"next\" }.join(\".\") + \".v\" }\n";
    std::string got = t.eval(chain + "[Block.field_get_path(nodes[0], rows[0], at.call(15)), Block.field_path_has(nodes[0], rows[0], "
                                     "at.call(15)), Block.field_path_has(nodes[0], rows[0], at.call(16))]");
    EXPECT("16 entries resolve, 17 do not (got " + got + ")", got == "[15, true, false]");
  });

  vorn::test::register_test("script.blocks", "array fields and element ids", [] {
    BlocksVM t;
    std::string setup =
        "var b = Block.create(\"script_test/holder\")\nvar x = Block.add(b, 1)\n"
        "var n = Block.field_index(b, \"numbers\")\nvar s = Block.field_index(b, \"speed\")\n"
        "Block.field_set(b, x, n, [4, 5, 6])\n";
    const EvalCase cases[] = {
        {"Block.field_get(b, x, n)", "[4, 5, 6]"},
        {"Block.field_array_clear(b, x, n)\nBlock.field_get(b, x, n)", "[]"},
        {"[Block.field_get(b, x, n, 5), Block.field_get(b, x, s, 0), Block.field_get(b, x, n, -1)]", "[0, 2, 0]"},
        {"Block.field_get(b, x, s, 1)", "<error: field is not an array! array indices must be 0 if not an array!>"},
        {"Block.field_set(b, x, n, [1, 2])\n[Block.field_get(b, x, n), Block.field_array_count(b, x, n)]", "[[1, 2], 2]"},
        {"Block.field_set(b, x, n, 3, 1)", "<error: field_set(index) array_index out of bounds>"},
        {"Block.field_set(b, x, s, 0, 1)", "<error: field is not an array!>"},
        {"Block.field_set(b, x, n, 2, 9)\nBlock.field_get(b, x, n)", "[4, 5, 9]"},
        {"Block.field_set(b, x, n, 7)", "<error: field is an array, expected a list for set call!>"},
        {"Block.field_set(0, x, n, [1])", "<error: field_set called with invalid block!>"},
        {"Block.field_set(b, 12345, n, [1])", "<error: set field called for invalid instance!>"},
        {"Block.field_set(b, x, n, 0, 1)\nBlock.field_set(b, 0, n, 0, 1)", "<error: field_set(index) called with invalid instance!>"},
        {"[Block.field_array_count(b, x, s), Block.field_array_count(b, x, n), Block.field_array_count(b, x, n + 4096)]", "[-1, 3, 0]"},
        {"Block.field_array_swap(b, x, n, 0, 2)\nBlock.field_array_remove(b, x, n, 1)\nBlock.field_array_remove(b, x, n, 7)\n"
         "Block.field_get(b, x, n)",
         "[6, 4]"},
        {"Block.field_array_remove(b, x, n, 0)\nBlock.field_get(b, x, n)", "[5, 6]"},
        {"Block.field_array_swap(b, x, n, 1, 0)\nBlock.field_array_swap(b, x, n + 4096, 0, 2)\nBlock.field_array_remove(b, x, n + 4096, 0)\n"
         "Block.field_get(b, x, n)",
         "[5, 4, 6]"},
        {"[Block.field_get(b, 12345, s), Block.field_get(b, x, 99), Block.field_get(0, x, s)]", "[null, null, null]"},
        {"Block.field_array_add(b, x, n)\nBlock.field_array_resize(b, x, n, 5)\nBlock.field_get(b, x, n)", "[4, 5, 6, 0, 0]"},
        {"var id = Block.field_array_get_element_id(b, x, n, 2)\n"
         "[id.count, Block.field_array_index_of_element_id(b, x, n, id), Block.field_array_get_element_id(b, x, s, 0), "
         "Block.field_array_index_of_element_id(b, x, n + 4096, id), "
         "Block.field_array_get_element_id(b, x, n + 4096, 2).count]",
         "[6, 2, , -1, 0]"},
        {"Block.field_array_set_element_id(b, x, n, 0, \"abcdef\")\nBlock.field_array_set_element_id(b, x, n + 4096, 1, \"ghijkl\")\n"
         "[Block.field_array_index_of_element_id(b, x, n, \"abcdef\"), Block.field_array_index_of_element_id(b, x, n, \"ghijkl\")]",
         "[0, -1]"},
        {"var id = Block.field_array_get_element_id(b, x, n, 0)\n"
         "[Block.field_array_index_of_element_id(b, x, n, \"zzzzzz\"), Block.field_array_index_of_element_id(b, x, s, id), "
         "Block.field_array_index_of_element_id(b, 12345, n, id)]",
         "[-1, -1, -1]"},
        {"Block.field_array_index_of_element_id(b, x, n, \"abc\")", "<error: expected a string with 6 characters for the ID!>"},
        {"Block.field_array_index_of_element_id(b, x, n, 5)", "<error: expected a string for the ID!>"},
        {"Block.field_array_set_element_order(b, x, n, 1, 40)\n[Block.field_array_get_element_order(b, x, n, 1), "
         "Block.field_array_get_element_order_range(b, x, n)[1], Block.field_array_get_element_order(b, x, s, 0)]",
         "[40, 40, -1]"},
        {"Block.field_array_set_element_order(b, x, n, 0, -7)\n[Block.field_array_get_element_order(b, x, n, 0), "
         "Block.field_array_get_element_order_range(b, x, n)[0]]",
         "[-7, -7]"},
        {"var o = Block.field_array_get_element_order(b, x, n, 2)\n"
         "Block.field_array_set_element_order(b, x, n, 0, 2147483647)\nBlock.field_array_set_element_order(b, x, n, 1, -2147483648)\n"
         "Block.field_array_set_element_order(b, x, n, 2, 2147483648)\nBlock.field_array_set_element_order(b, x, n, 2, -2147483649)\n"
         "[Block.field_array_get_element_order(b, x, n, 0), Block.field_array_get_element_order(b, x, n, 1), "
         "Block.field_array_get_element_order(b, x, n, 2) == o]",
         "[2147483647, -2147483648, true]"},
        {"Block.field_array_clear(b, x, n)\n[Block.field_array_get_element_order_range(b, x, n), "
         "Block.field_array_get_element_order_range(b, x, s)]",
         "[[2147483647, -2147483648], [-1, -1]]"},
        // A field that is not an array: the counts and the room are -1, by index and by path (through
        // an object element too); a dead row, a field past the block or a path that names nothing
        // answer 0.
        {"Block.field_array_resize(b, x, Block.field_index(b, \"items\"), 2)\n"
         "[Block.field_array_capacity(b, x, s), Block.field_array_count(b, x, s), Block.field_path_array_count(b, x, \"speed\"), "
         "Block.field_path_array_count(b, x, \"items.1.value\"), Block.field_path_array_count(b, x, \"numbers\")]",
         "[-1, -1, -1, -1, 3]"},
        {"[Block.field_array_capacity(b, x, n) > 0, Block.field_array_capacity(b, 12345, s), Block.field_array_capacity(b, x, n + 4096), "
         "Block.field_path_array_count(b, 12345, \"numbers\"), Block.field_path_array_count(b, x, \"nope\")]",
         "[true, 0, 0, 0, 0]"},
        {"[Block.field_count(b), Block.field_is_array(b, n), Block.field_is_array(b, s), Block.field_type(b, s) == "
         "Block.field_type(b, Block.field_index(b, \"speed\")), Block.field_index(b, \"nope\")]",
         "[6, true, false, true, -1]"},
        {"Block.field_count(0)", "<error: invalid block! The block passed in isn't valid>"},
        {"Block.field_index(b, 3)", "<error: invalid field name! The field name passed in isn't a string>"},
        {"[Block.field_type_id(b, 99), Block.field_order(b).count, Block.field_order(0)]", "[[0, 0], 6, []]"},
    };
    check_cases(t, setup, cases);
    std::string names = t.eval(setup + "[Block.field_name(b, s), Block.field_name(b, 6), Block.field_name(0, 0)]");
    EXPECT("field_name answers the field's id, 0 past the fields (got " + names + ")",
           names == "[" + std::to_string(vorn::core::id32("speed")) + ", 0, 0]");
  });

  vorn::test::register_test("script.blocks", "variants", [] {
    BlocksVM t;
    std::string setup =
        "var b = Block.create(\"script_test/holder\")\nvar x = Block.add(b, 1)\n"
        "var w = Block.field_index(b, \"where\")\nvar s = Block.field_index(b, \"speed\")\n";
    const EvalCase cases[] = {
        {"Block.variant_set(b, x, w, \"b, a\", [1, 2])\n[Block.variant_get(b, x, w, \"a,b\"), Block.variant_has(b, x, w, \"a, b\"), "
         "Block.field_get(b, x, w), Block.variant_has(b, x, w, \"a\")]",
         "[[1, 2, 0], true, [0, 0, 0], false]"},
        {"Block.variant_set(b, x, s, \"hot\", 7)\nBlock.variant_remove(b, x, s, \"hot\")\n"
         "[Block.variant_has(b, x, s, \"hot\"), Block.variant_get(b, x, s, \"hot\")]",
         "[false, 2]"},
        {"Block.variant_set(b, x, Block.field_index(b, \"label\"), \"hot\", \"x\")",
         "<error: variant_set called with a value type that variants don't handle yet!>"},
        {"Block.variant_set(0, x, s, \"hot\", 1)", "<error: variant_set called with invalid block!>"},
        {"Block.variant_set(b, 999, s, \"hot\", 1)", "<error: variant_set called with invalid instance!>"},
        {"[Block.variant_get(b, 999, s, \"hot\"), Block.variant_get(0, x, s, \"hot\"), Block.variant_get(b, x, 99, \"hot\")]",
         "[null, null, null]"},
    };
    check_cases(t, setup, cases);
    // A variant of each simple type narrows as a field write does and leaves the field alone.
    BlockRow all = new_block_row("script_test/all");
    const EvalCase typed[] = {
        {"boolean", "[true, false]"},         {"int8", "[-56, 0]"},       {"uint8", "[255, 0]"},
        {"int16", "[-25536, 0]"},             {"uint16", "[65535, 0]"},   {"int32", "[-7, 0]"},
        {"uint32", "[4294967295, 0]"},        {"int64", "[-3, 0]"},       {"uint64", "[1.844674407370955e+19, 0]"},
        {"float32", "[0.5, 0]"},              {"number", "[2.5, 0]"},     {"float64", "[-1e+300, 0]"},
        {"f32vec2", "[[1.5, -2], [0, 0]]"},   {"float4", "[[1, 2, 3, 4], [0, 0, 0, 0]]"},
        {"color", "[[0.5, 0.25, 0, 1], [0, 0, 0, 0]]"},
    };
    const char* values[] = {"true", "200", "-1", "40000", "-1", "-7.9", "4294967295", "-3", "-1", "0.5", "2.5", "-1e300",
                            "[1.5, -2]", "[1, 2, 3, 4]", "[0.5, 0.25, 0, 1, 9]"};
    for (size_t i = 0; i < sizeof(typed) / sizeof(typed[0]); ++i) {
      std::string field = std::string("Block.field_index(B, \"") + typed[i].lines + "\")";
      std::string got = t.eval(with_block_row(all.block, all.instance,
                                              "Block.variant_set(B, X, " + field + ", \"cold\", " + values[i] +
                                                  ")\n[Block.variant_get(B, X, " + field + ", \"cold\"), Block.field_get(B, X, " +
                                                  field + ")]"));
      EXPECT(std::string("a ") + typed[i].lines + " variant given " + values[i] + " reads " + typed[i].expect + " (got " + got + ")",
             got == typed[i].expect);
    }
    LogCapture log;
    EXPECT("a tag text that is no tag list answers false", t.eval(setup + "Block.variant_has(b, x, s, \",,\")") == "false");
    EXPECT("and is logged", log.has("is not a valid variant tag"));
  });
}
VORN_TEST_REGISTRAR(register_script_blocks_fields);

}  // namespace

}}  // namespace VORN_UNIT
