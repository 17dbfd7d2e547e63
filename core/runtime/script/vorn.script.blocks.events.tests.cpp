// "vorn: blocks" from scripts beyond values: options, tags and modified marks; change and
// history listeners delivered on the tick queue, with their ids in the host's callback store;
// history limits and snapshot stacks; and BlockAnim tweens stepped by script.

#include <cstdlib>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vorn.set.h"
#include "core/runtime/script/vorn.script.blocks.tests.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/script/vorn.script.project.tests.h"
#include "core/runtime/blocks/vorn.blocks.internal.h"
#include "core/runtime/vorn.runtime.ticks.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("script.blocks.events");

namespace {

namespace bs = vorn::blocks;
using vorn::script::blocks::testing::BlocksScript;
using vorn::script::blocks::testing::EvalCase;
using vorn::test::LogCapture;
using bs::BlockStruct;
using vorn::ID32;

const char* const kChildType = R"(block = { fields = [ { name = "child" type = "number" } ] })";
const char* const kParentType = R"(block = {
  fields = [
    { name = "arr" type = "[object]" tags = [ { name = "reftype" string = "events_test/child" } ] }
    { name = "value" type = "number" }
    { name = "flag" type = "boolean" }
    { name = "where" type = "float3" }
    { name = "label" type = "string" }
  ]
})";

struct EventsVM : BlocksScript {
  EventsVM() {
    define("events_test/child", kChildType);
    define("events_test/parent", kParentType);
  }
  // A module variable read as a number (NaN when it holds none).
  double num(const std::string& module, const char* name) {
    wrenEnsureSlots(script.vm, 1);
    wrenGetVariable(script.vm, module.c_str(), name, 0);
    return wrenGetSlotType(script.vm, 0) == WREN_TYPE_NUM ? wrenGetSlotDouble(script.vm, 0) : std::nan("");
  }
  std::string text(const std::string& module, const char* name) { return script.text_of(module, name); }
};

void check_cases(BlocksScript& t, const std::string& setup, const EvalCase* cases, size_t n) {
  vorn::script::blocks::testing::check_cases(kSuite, t, setup, cases, n);
}

// The ids of a set handle given to a script (tagged set); empty for anything else.
std::vector<u32> set_items(double tagged) {
  std::vector<u32> out;
  if (!(tagged > 0)) return out;
  u64 raw = (u64)tagged;
  if (!vorn::core::check_tag(raw, vorn::core::Tag::set)) return out;
  u32 s = (u32)raw;
  if (!vorn::set::valid(s)) return out;
  for (u32 i = 0, n = vorn::set::count(s); i < n; ++i) out.push_back(vorn::set::at(s, (i32)i));
  return out;
}

ID32 id(const char* text) { return vorn::strings::add(text); }

const char* const kOptionSetup =
    "var b = Block.create(\"vorn: blocks/test/test_option.block\")\nvar x = Block.add(b, 1)\n"
    "var t = Block.create(\"vorn: blocks/test/test_tag_display.block\")\n";

void register_script_block_marks() {
  vorn::test::register_test("script.blocks.events", "options pushed per instance replace the type's until cleared", [] {
    EventsVM t;
    EXPECT("the module compiles", t.module_ok);
    std::string m = "options_case";
    bool ran = t.run(m, std::string(kOptionSetup) +
                            "var declared = Block.field_get_options(b, 0)\n"
                            "Block.push_option_tags(b, x, 0, \"glass\", [\"display\", \"doc\", \"extra\"], [\"Glass Pane\", \"window\"])\n"
                            "var pushed = Block.field_get_options(b, x, 0)\n"
                            "var pushed_by_path = Block.field_path_get_options(b, x, \"kind\")\n"
                            "var tag_display = Block.field_get_option_tag(b, x, 0, 0, \"display\")\n"
                            "var tag_doc = Block.field_get_option_tag(b, x, 0, 0, \"doc\")\n"
                            "var tag_extra = Block.field_get_option_tag(b, x, 0, 0, \"extra\")\n"
                            "var type_tag = Block.field_get_option_tag(b, 0, 0, \"display\")\n"
                            "Block.clear_options(b, x, 0)\n"
                            "var cleared = Block.field_get_options(b, x, 0)\n"
                            "var again = Block.field_get_options(b, x, 0)\n"
                            "var not_option = Block.field_get_options(b, x, 1)\n"
                            "Block.push_option_tags(b, x, 1, \"glass\", [], [])\n"
                            "var pushed_on_number = Block.field_get_options(b, x, 1)\n");
    EXPECT("the option lines run", ran);
    std::vector<u32> declared = {id("alpha"), id("beta"), id("gamma")};
    EXPECT("the type's options", set_items(t.num(m, "declared")) == declared);
    EXPECT("the pushed option replaces the type's for the instance", set_items(t.num(m, "pushed")) == std::vector<u32>{id("glass")});
    EXPECT("and by path", set_items(t.num(m, "pushed_by_path")) == std::vector<u32>{id("glass")});
    EXPECT("three keys and two values give two tag pairs", t.num(m, "tag_display") == (double)id("Glass Pane") &&
                                                                t.num(m, "tag_doc") == (double)id("window") &&
                                                                t.text(m, "tag_extra") == "<not a string>" &&
                                                                std::isnan(t.num(m, "tag_extra")));
    EXPECT("a declared option's tag", t.num(m, "type_tag") == (double)id("Alpha"));
    EXPECT("clearing brings the type's options back", set_items(t.num(m, "cleared")) == declared);
    EXPECT("every call makes a new set", t.num(m, "cleared") != t.num(m, "again") && set_items(t.num(m, "again")) == declared);
    EXPECT("a field that is no option field gives an empty set",
           set_items(t.num(m, "not_option")).empty() && t.num(m, "not_option") > 0);
    EXPECT("and takes no pushed option", set_items(t.num(m, "pushed_on_number")).empty());
  });

  // Options pushed for instance 0 stand for every row without a list of its own, through the
  // index calls and their path forms alike.
  vorn::test::register_test("script.blocks.events", "options pushed for instance 0 are every row's fall-back", [] {
    struct Form {
      const char* name;
      const char* calls;
    };
    const Form forms[] = {
        {"index", "var push = Fn.new {|i, v, k, t| Block.push_option_tags(b, i, 0, v, k, t) }\n"
                  "var get = Fn.new {|i| Block.field_get_options(b, i, 0) }\n"
                  "var tag = Fn.new {|i, o, k| Block.field_get_option_tag(b, i, 0, o, k) }\n"
                  "var clear = Fn.new {|i| Block.clear_options(b, i, 0) }\n"
                  "var push_number = Fn.new { Block.push_option_tags(b, 0, 1, \"glass\", [], []) }\n"},
        {"path", "var push = Fn.new {|i, v, k, t| Block.push_option_tags_path(b, i, \"kind\", v, k, t) }\n"
                 "var get = Fn.new {|i| Block.field_path_get_options(b, i, \"kind\") }\n"
                 "var tag = Fn.new {|i, o, k| Block.field_path_get_option_tag(b, i, \"kind\", o, k) }\n"
                 "var clear = Fn.new {|i| Block.clear_options_path(b, i, \"kind\") }\n"
                 "var push_number = Fn.new { Block.push_option_tags_path(b, 0, \"beta_only\", \"glass\", [], []) }\n"},
    };
    const std::vector<u32> declared = {id("alpha"), id("beta"), id("gamma")}, shared = {id("glass"), id("metal")};
    for (const Form& form : forms) {
      EventsVM t;
      const std::string m = std::string("options_zero_") + form.name, f = std::string(form.name) + ": ";
      LogCapture log(spdlog::level::warn);
      bool ran = t.run(m, std::string(kOptionSetup) + "var y = Block.add(b, 1)\n" + form.calls +
                              "push.call(0, \"glass\", [\"display\", \"doc\"], [\"Glass Pane\", \"the window material\"])\n"
                              "push.call(0, \"metal\", [], [])\n"
                              "push.call(777, \"lead\", [], [])\n"
                              "var seen_x = get.call(x)\nvar seen_y = get.call(y)\nvar seen_0 = get.call(0)\n"
                              "var glass_display = tag.call(x, 0, \"display\")\nvar glass_display_0 = tag.call(0, 0, \"display\")\n"
                              "var metal_display = tag.call(y, 1, \"display\")\nvar past_display = tag.call(y, 2, \"display\")\n"
                              "var declared = Block.field_get_options(b, 0)\n"
                              "push.call(x, \"stone\", [], [])\n"
                              "var own_x = get.call(x)\nvar own_display = tag.call(x, 0, \"display\")\nvar other_y = get.call(y)\n"
                              "clear.call(x)\n"
                              "var cleared_x = get.call(x)\nvar cleared_display = tag.call(x, 0, \"display\")\n"
                              "clear.call(0)\n"
                              "var none_x = get.call(x)\nvar none_y = get.call(y)\nvar declared_display = tag.call(y, 0, \"display\")\n"
                              "push_number.call()\nvar number_options = Block.field_get_options(b, 0, 1)\n");
      EXPECT(f + "the lines run", ran);
      EXPECT(f + "after glass and metal for instance 0 every row and instance 0 see [glass, metal], a dead row's push aside",
             set_items(t.num(m, "seen_x")) == shared && set_items(t.num(m, "seen_y")) == shared && set_items(t.num(m, "seen_0")) == shared);
      EXPECT(f + "option 0's display is the pushed text for a row and for instance 0",
             t.num(m, "glass_display") == (double)id("Glass Pane") && t.num(m, "glass_display_0") == (double)id("Glass Pane"));
      EXPECT(f + "option 1 has no display and option 2 is past the list",
             std::isnan(t.num(m, "metal_display")) && std::isnan(t.num(m, "past_display")));
      EXPECT(f + "the declared form still gives alpha, beta, gamma", set_items(t.num(m, "declared")) == declared);
      EXPECT(f + "a row's own [stone] does not fall back to instance 0's tags, and another row keeps [glass, metal]",
             set_items(t.num(m, "own_x")) == std::vector<u32>{id("stone")} && std::isnan(t.num(m, "own_display")) &&
                 set_items(t.num(m, "other_y")) == shared);
      EXPECT(f + "clearing the row's list brings instance 0's back, tags and all",
             set_items(t.num(m, "cleared_x")) == shared && t.num(m, "cleared_display") == (double)id("Glass Pane"));
      EXPECT(f + "clearing instance 0's list brings the declared options and tags back to every row",
             set_items(t.num(m, "none_x")) == declared && set_items(t.num(m, "none_y")) == declared &&
                 t.num(m, "declared_display") == (double)id("Alpha"));
      EXPECT(f + "pushing onto a number field for instance 0 warns and adds nothing",
             log.has("vorn / blocks / push_option / field `beta_only` is not an option field") &&
                 set_items(t.num(m, "number_options")).empty());
    }
  });

  vorn::test::register_test("script.blocks.events", "field tags, groups, display ids and hidden fields", [] {
    EventsVM t;
    std::string m = "tags_case";
    bool ran = t.run(m, std::string(kOptionSetup) +
                            "var multi = Block.field_index(t, \"multi_tag\")\n"
                            "var button = Block.field_get_tag(t, multi, \"button\")\n"
                            "var missing = Block.field_get_tag(t, multi, \"nope\")\n"
                            "var missing_set = Block.field_get_tags(t, multi, \"nope\")\n"
                            "var docs = Block.field_get_tags(t, multi, \"doc\")\n"
                            "var names = Block.field_get_tag_names(t, multi).toString\n"
                            "var repeated = Block.field_get_tag_names(t, Block.field_index(t, \"repeated_tag\")).toString\n"
                            "var plain_tag = Block.field_get_tag(t, 0)\n"
                            "var group = Block.field_get_group(t, Block.field_index(t, \"grouped_a\"))\n"
                            "var display = Block.field_get_display(t, Block.field_index(t, \"displayed\"))\n"
                            "var hidden_beta = Block.field_get_hidden(b, x, 1).toString\n"
                            "var watched = Block.field_get_watched_by(b, 0).toString\n"
                            "var bad_field = Block.field_get_group(t, 99)\n");
    EXPECT("the tag lines run", ran);
    EXPECT("a tag's value", t.num(m, "button") == (double)id("Click"));
    EXPECT("a key the field lacks gives null", t.text(m, "missing") == "<not a string>" && std::isnan(t.num(m, "missing")));
    EXPECT("and a new empty set", t.num(m, "missing_set") > 0 && set_items(t.num(m, "missing_set")).empty());
    EXPECT("the values of one key", set_items(t.num(m, "docs")) == std::vector<u32>{id("help text")});
    EXPECT("tag names in the field's order", t.text(m, "names") == "[button, doc]");
    EXPECT("a repeated tag key is named each time", t.text(m, "repeated") == "[doc, button, doc]");
    EXPECT("a field without the plain tag gives null", std::isnan(t.num(m, "plain_tag")));
    EXPECT("group and display ids", t.num(m, "group") == (double)id("World Space") && t.num(m, "display") == (double)id("Renamed"));
    EXPECT("a field shown only for another option is hidden", t.text(m, "hidden_beta") == "true");
    EXPECT("the watched field lists its watcher", t.text(m, "watched") == "[1]");
    EXPECT("a field outside the block gives 0", t.num(m, "bad_field") == 0);
  });

  vorn::test::register_test("script.blocks.events", "options by path, and rows that name nothing answer neutral", [] {
    EventsVM t;
    std::string m = "options_path_case";
    bool ran = t.run(m, std::string(kOptionSetup) +
                            "Block.push_option_tags_path(b, x, \"kind\", \"delta\", [\"display\"], [\"Delta\"])\n"
                            "var pushed = Block.field_path_get_options(b, x, \"kind\")\n"
                            "var tag = Block.field_path_get_option_tag(b, x, \"kind\", 0, \"display\")\n"
                            "var by_field = Block.field_get_option_tag(b, x, 0, 0, \"display\")\n"
                            "Block.clear_options_path(b, x, \"kind\")\n"
                            "var cleared = Block.field_path_get_options(b, x, \"kind\")\n"
                            "var declared_tag = Block.field_path_get_option_tag(b, x, \"kind\", 0, \"doc\")\n"
                            "Block.push_option_tags_path(b, x, \"no.such\", \"delta\", [], [])\n"
                            "Block.push_option_tags_path(b, x, \"kind\", 5, [], [])\n"
                            "Block.push_option_tags(b, x, 0, null, [], [])\n"
                            "var untouched = Block.field_get_options(b, x, 0)\n"
                            "var dead_path = Block.field_path_get_options(b, 777, \"kind\")\n");
    EXPECT("the path option lines run", ran);
    EXPECT("an option pushed by path replaces the type's", set_items(t.num(m, "pushed")) == std::vector<u32>{id("delta")});
    EXPECT("its tag reads by path and by field", t.num(m, "tag") == (double)id("Delta") && t.num(m, "by_field") == (double)id("Delta"));
    std::vector<u32> declared = {id("alpha"), id("beta"), id("gamma")};
    EXPECT("clearing by path brings the type's options back", set_items(t.num(m, "cleared")) == declared);
    EXPECT("and the declared tags", t.num(m, "declared_tag") == (double)id("first"));
    EXPECT("an unknown path or an option of no text pushes nothing", set_items(t.num(m, "untouched")) == declared);
    EXPECT("a dead row's path gives an empty set", set_items(t.num(m, "dead_path")).empty());
    // Each call with one argument naming nothing: its neutral answer; the same call naming
    // option 0's display tag reads "Alpha".
    const std::string alpha_id = std::to_string(id("Alpha"));
    const char* alpha = alpha_id.c_str();
    const EvalCase cases[] = {
        {"Block.field_get_option_tag(b, 0, -1, \"display\")", "null"},
        {"Block.field_get_option_tag(b, 0, 2147483648, \"display\")", "null"},
        {"Block.field_get_option_tag(b, 0, 0, 7)", "null"},
        {"Block.field_get_option_tag(b, 0, 0, \"display\")", alpha},
        {"Block.field_get_option_tag(b, x, 0, -1, \"display\")", "null"},
        {"Block.field_get_option_tag(b, x, 0, 2147483648, \"display\")", "null"},
        {"Block.field_get_option_tag(b, x, 0, 0, null)", "null"},
        {"Block.field_get_option_tag(b, 777, 0, 0, \"display\")", "null"},
        {"Block.field_get_option_tag(b, x, 0, 0, \"display\")", alpha},
        {"Block.field_path_get_option_tag(b, x, \"kind\", -1, \"display\")", "null"},
        {"Block.field_path_get_option_tag(b, x, \"kind\", 2147483648, \"display\")", "null"},
        {"Block.field_path_get_option_tag(b, x, \"kind\", 0, 3)", "null"},
        {"Block.field_path_get_option_tag(b, x, \"no.such\", 0, \"display\")", "null"},
        {"Block.field_path_get_option_tag(b, x, \"kind\", 0, \"display\")", alpha},
        {"Block.field_get_tag(t, 0, 5)", "null"},
        {"Block.field_get_hidden(b, 777, 1)", "false"},
        {"Block.field_get_hidden(b, x, -1)", "false"},
        {"Block.field_get_watched_by(b, 99)", "[]"},
        {"Block.field_get_tag_names(b, 99)", "[]"},
        {"Block.query_vis_(b, 777)\nBlock.query_vis_(0, x)\nBlock.field_get_hidden(b, x, 1)", "true"},
        // Several watchers of one field, in the type's field order.
        {"var c = Block.create(\"vorn: blocks/test/test_condition.block\")\n"
         "Block.field_get_watched_by(c, Block.field_index(c, \"kind\"))", "[3, 4, 5, 7]"},
        // An option index that only wraps to 0 in 32 bits names no option.
        {"Block.field_path_get_option_tag(b, x, \"kind\", 4294967296, \"display\")", "null"},
        {"Block.field_get_option_tag(b, x, 0, 4294967296, \"display\")", "null"},
        // A visibility query over b's row writes one result per field of b.
        {"var q = Block.create(\"vorn: blocks/vis_query.block\")\nvar qi = Block.add(q, 1)\n"
         "var qb = Block.field_index(q, \"blocks\")\nvar qx = Block.field_index(q, \"instances\")\nvar qr = Block.field_index(q, \"results\")\n"
         "Block.field_array_resize(q, qi, qb, 1)\nBlock.field_array_resize(q, qi, qx, 1)\n"
         "Block.field_set(q, qi, qb, 0, b)\nBlock.field_set(q, qi, qx, 0, x)\nvar before = Block.field_array_count(q, qi, qr)\n"
         "Block.query_vis_(q, qi)\n[before, Block.field_array_count(q, qi, qr) == Block.field_count(b)]",
         "[0, true]"},
    };
    check_cases(t, kOptionSetup, cases, sizeof(cases) / sizeof(cases[0]));
  });

  vorn::test::register_test("script.blocks.events", "modified marks", [] {
    EventsVM t;
    BlocksScript::define("events_test/numbers", R"(block = { fields = [ { name = "values" type = "[number]" } ] })");
    std::string setup =
        "var b = Block.create(\"events_test/parent\")\nvar x = Block.add(b, 1)\n"
        "var v = Block.field_index(b, \"value\")\nvar a = Block.field_index(b, \"arr\")\n";
    const EvalCase cases[] = {
        {"Block.field_get_modified(b, x, v)", "0"},
        {"Block.field_set(b, x, v, 3)\nBlock.field_get_modified(b, x, v)", "1"},
        {"Block.field_set(b, x, v, 3)\nBlock.field_set_modified(b, x, v, false)\nBlock.field_get_modified(b, x, v)", "0"},
        {"Block.field_set_modified(b, x, v, true)\nBlock.field_get_modified(b, x, v)", "1"},
        {"Block.field_set(b, x, v, 3)\nBlock.field_get_modified_kind(b, x, v, 0)", "0"},
        {"Block.field_get_modified(b, x, 99)", "0"},
        {"Block.field_get_modified(b, 777, v)", "0"},
        {"Block.field_path_get_modified_kind(b, x, \"no.such\")", "0"},
        {"[Block.has_modified_live(b, x), Block.has_modified_live(0, x)]", "[false, false]"},
        // Marks of number array elements: one element marked, its neighbour not; indices outside
        // the array mark and read nothing.
        {"var n = Block.create(\"events_test/numbers\")\nvar y = Block.add(n, 1)\n"
         "Block.field_array_add(n, y, 0)\nBlock.field_array_add(n, y, 0)\nBlock.field_set_modified(n, y, 0, 0, false)\n"
         "Block.field_set_modified(n, y, 0, 1, true)\nBlock.field_set_modified(n, y, 0, 2, true)\nBlock.field_set_modified(n, y, 0, -1, true)\n"
         "[Block.field_get_modified(n, y, 0, 0), Block.field_get_modified(n, y, 0, 1), Block.field_get_modified(n, y, 0, 2), "
         "Block.field_get_modified(n, y, 0, -1), Block.field_get_modified(b, x, v, 0)]",
         "[0, 1, 0, 0, 0]"},
        {"var n = Block.create(\"events_test/numbers\")\nvar y = Block.add(n, 1)\n"
         "Block.field_array_add(n, y, 0)\nBlock.field_array_add(n, y, 0)\nBlock.field_set_modified(n, y, 0, 0, true)\n"
         "Block.field_set_modified(n, y, 0, 1, false)\n[Block.field_get_modified(n, y, 0, 0), Block.field_get_modified(n, y, 0, 1)]",
         "[1, 0]"},
        {"Block.field_array_add(b, x, a)\nBlock.field_set_modified(b, x, a, false)\nBlock.field_set_modified(b, x, a, 0, true)\n"
         "[Block.field_get_modified_kind(b, x, a, 0), Block.field_get_modified_kind(b, x, a, 5), Block.field_get_modified_kind(b, x, a)]",
         "[3, 0, 3]"},
        {"Block.field_path_set_modified(b, x, \"value\", true)\nBlock.field_path_set_modified(b, x, \"no.such\", true)\n"
         "[Block.field_get_modified(b, x, v), Block.field_path_get_modified_kind(b, x, \"value\")]",
         "[1, 3]"},
        // An element index below -2^31 is outside the array, not a wrapped small index.
        {"var n = Block.create(\"events_test/numbers\")\nvar y = Block.add(n, 1)\n"
         "Block.field_array_resize(n, y, 0, 2)\nBlock.field_set_modified(n, y, 0, false)\nBlock.field_set_modified(n, y, 0, 1, true)\n"
         "Block.field_set_modified(n, y, 0, -4294967296, true)\n"
         "[Block.field_get_modified(n, y, 0, -4294967295), Block.field_get_modified(n, y, 0, 1), Block.field_get_modified(n, y, 0, 0)]",
         "[0, 1, 0]"},
        {"Block.field_set(b, x, v, 3)\nvar had = Block.has_modified_live(b, x)\nBlock.clear_modified_live(b, 777)\nBlock.clear_modified_live(0, x)\n"
         "var kept = Block.has_modified_live(b, x)\nBlock.clear_modified_live(b, x)\n[had, kept, Block.has_modified_live(b, x)]",
         "[true, true, false]"},
    };
    check_cases(t, setup, cases, sizeof(cases) / sizeof(cases[0]));
  });
}
VORN_TEST_REGISTRAR(register_script_block_marks);


// Listeners append "name:path" (and what else a case wants) to the list `log`.
const char* const kListenSetup =
    "var b = Block.create(\"events_test/parent\")\nvar x = Block.add(b, 1)\n"
    "var v = Block.field_index(b, \"value\")\nvar a = Block.field_index(b, \"arr\")\nvar log = []\n"
    "var named = Fn.new {|name| Fn.new {|e, bl, ix, path, change, emission, transient| log.add(\"%(name):%(path)\") } }\n";

// Runs the listen setup and `lines` as module m, delivers the tick queue, then answers the text
// of `expression` read where `names` are imported from m ("<not run>" when m fails).
std::string delivered(EventsVM& t, const std::string& m, const std::string& lines, const std::string& names,
                      const std::string& expression) {
  if (!t.run(m, std::string(kListenSetup) + lines)) return "<not run>";
  vorn::frame::flush_tick_queue();
  t.run(m + "_got", "import \"" + m + "\" for " + names + "\nvar R = (" + expression + ").toString\n");
  return t.text(m + "_got", "R");
}

void register_script_block_events() {
  vorn::test::register_test("script.blocks.events", "listeners run on the tick queue in the store's order", [] {
    EventsVM t;
    std::string m = "listen_order";
    bool ran = t.run(m, std::string(kListenSetup) +
                            "var ia = Block.listen(b, named.call(\"a\"))\n"
                            "var ib = Block.listen(b, named.call(\"b\"))\n"
                            "var ic = Block.listen(b, Fn.new {|e, bl, ix, path, change, emission, transient|\n"
                            "  log.add(\"c:%(path):%(e > 0):%(bl == b):%(ix == x):%(transient)\")\n"
                            "  if (log.count == 1) Block.field_set(b, x, v, 9)\n"
                            "})\n"
                            "var removed = Block.unlisten(b, ia)\n"
                            "var removed_again = Block.unlisten(b, ia)\n"
                            "var wrong_kind = Block.history_unlisten(b, ib)\n"
                            "Block.field_set(b, x, v, 3)\n"
                            "var before = log.count\n");
    EXPECT("the listen lines run", ran);
    EXPECT("nothing is delivered inside the change", t.num(m, "before") == 0);
    t.run(m + "_flags", "import \"" + m + "\" for removed, removed_again, wrong_kind\nvar R = [removed, removed_again, wrong_kind].toString\n");
    EXPECT("unlisten answers true, then false; a change id is no history id",
           t.text(m + "_flags", "R") == "[true, false, false]");
    vorn::frame::flush_tick_queue();
    t.run(m + "_log", "import \"" + m + "\" for log\nvar R = log.toString\n");
    // The change c makes is delivered after b's call: never inside c's own call.
    EXPECT("the last listener took the removed one's place, each with seven arguments, and a change made inside a "
           "listener comes in a later delivery (got " + t.text(m + "_log", "R") + ")",
           t.text(m + "_log", "R") == "[c:value:true:true:true:false, b:value, c:value:true:true:true:false, b:value]");
  });

  vorn::test::register_test("script.blocks.events", "a change inside an object array reaches the child, then the parent", [] {
    EventsVM t;
    const std::string got = delivered(t, "listen_nested",
                                      "Block.field_array_resize(b, x, a, 3)\n"
                                      "var leaf = Block.field_path_leaf(b, x, \"arr.2.child\")\n"
                                      "Block.listen(leaf[0], named.call(\"child\"))\n"
                                      "Block.listen(b, named.call(\"parent\"))\n"
                                      "Block.field_set_path(b, x, \"arr.2.child\", 5)\n",
                                      "log", "log");
    EXPECT("child with the field's name, then parent with the whole path (got " + got + ")", got == "[child:child, parent:arr.2.child]");
  });

  vorn::test::register_test("script.blocks.events", "a destroyed block's listeners leave the host's stores", [] {
    EventsVM t;
    u64 callbacks = vorn::script::callback_count();
    u64 functions = vorn::script::script_function_count(t.script.vm);
    std::string m = "listen_destroyed";
    bool ran = t.run(m, std::string(kListenSetup) +
                            "var id = Block.listen(b, named.call(\"gone\"))\n"
                            "var hid = Block.listen_history(b, Fn.new {|e, bl, ix, path, snap, change, emission, handle| log.add(\"h\") })\n"
                            "Block.set_record_history(b, true)\n");
    EXPECT("the lines run", ran);
    EXPECT("two listeners were held", vorn::script::callback_count() == callbacks + 2 &&
                                          vorn::script::script_function_count(t.script.vm) == functions + 2);
    t.run(m + "_gone", "import \"" + m + "\" for b, x, v\nBlock.field_set(b, x, v, 3)\nBlock.destroy(b)\n");
    LogCapture log;
    vorn::frame::flush_tick_queue();
    t.run(m + "_after", "import \"" + m + "\" for log, b, id, hid\n"
                        "var R = [log.count, Block.unlisten(b, id), Block.history_unlisten(b, hid)].toString\n");
    EXPECT("no listener ran and the ids are gone (got " + t.text(m + "_after", "R") + ")", t.text(m + "_after", "R") == "[0, false, false]");
    EXPECT("the history delivery said its block was gone", log.has("invalid block in history emit!!"));
    EXPECT("the host's live handles are back where they were", vorn::script::callback_count() == callbacks &&
                                                                 vorn::script::script_function_count(t.script.vm) == functions);
  });

  vorn::test::register_test("script.blocks.events", "history listeners, history limits and snapshots", [] {
    EventsVM t;
    std::string m = "history_case";
    bool ran = t.run(m, std::string(kListenSetup) +
                            "var got = []\n"
                            "var snaps = []\n"
                            "Block.listen_history(b, Fn.new {|e, bl, ix, path, snap, change, emission, handle|\n"
                            "  got.add([bl == b, ix == x, path, snap != 0, handle])\n"
                            "  snaps.add(snap)\n"
                            "})\n"
                            "Block.set_record_history(b, true)\n"
                            "for (i in 1..5) Block.field_set(b, x, v, i)\n");
    EXPECT("the history lines run", ran);
    BlockStruct b = (BlockStruct)t.num(m, "b");
    bs::BlockStructData* d = bs::detail::data_of(b);
    EXPECT("five entries were recorded", d && d->history.count == 5);
    std::string recorded;  // the five snapshots' handles, oldest first
    if (d && d->history.count == 5) {
      for (u32 i = 0; i < 5; ++i)
        recorded += std::string(i ? ", " : "[") + std::to_string((u64)d->history.items[i].snapshot);
      recorded += "]";
      BlockStruct newest[2] = {d->history.items[3].snapshot, d->history.items[4].snapshot};
      BlockStruct oldest[3] = {d->history.items[0].snapshot, d->history.items[1].snapshot, d->history.items[2].snapshot};
      t.run(m + "_max", "import \"" + m + "\" for b\nBlock.set_max_history(b, 2)\n");
      EXPECT("two entries stay, the newest", d->history.count == 2 && d->history.items[0].snapshot == newest[0] &&
                                                 d->history.items[1].snapshot == newest[1]);
      EXPECT("the three oldest snapshots are destroyed",
             !bs::valid_block(oldest[0]) && !bs::valid_block(oldest[1]) && !bs::valid_block(oldest[2]) && bs::valid_block(newest[0]));
    }
    vorn::frame::flush_tick_queue();
    t.run(m + "_got", "import \"" + m + "\" for got\nvar R = got.count > 0 ? got[0].toString : \"none\"\n");
    EXPECT("a history listener gets the root, the path and the snapshot before the change (got " + t.text(m + "_got", "R") + ")",
           t.text(m + "_got", "R") == "[true, true, value, true, 1]");
    t.run(m + "_snaps", "import \"" + m + "\" for snaps\nvar R = snaps.toString\n");
    EXPECT("each delivery names the snapshot its change recorded (got " + t.text(m + "_snaps", "R") + ", recorded " +
               recorded + ")",
           !recorded.empty() && t.text(m + "_snaps", "R") == recorded);

    std::string setup = std::string(kListenSetup) + "Block.field_set(b, x, v, 7)\n";
    const EvalCase cases[] = {
        {"Block.pop_field_snapshot(b, x, v, \"t\")", "0"},
        {"Block.push_field_snapshot(b, x, v, \"t\")\nBlock.field_set(b, x, v, 8)\nBlock.push_field_snapshot(b, x, v, \"t\")\n"
         "var s2 = Block.pop_field_snapshot(b, x, v, \"t\")\nvar s1 = Block.pop_field_snapshot(b, x, v, \"t\")\n"
         "Block.apply_snapshot(b, x, s1)\nvar first = Block.field_get(b, x, v)\n"
         "Block.apply_snapshot(b, x, s2)\n[first, Block.field_get(b, x, v), Block.pop_field_snapshot(b, x, v, \"t\")]",
         "[7, 8, 0]"},
        {"Block.push_field_snapshot(b, x, v, \"t\")\nBlock.pop_field_snapshot(b, x, v, 3)", "0"},
        {"var s = Block.make_instance_snapshot(b, x)\nBlock.field_set(b, x, v, 1)\nBlock.apply_snapshot(b, x, s)\n"
         "Block.field_get(b, x, v)",
         "7"},
        {"Block.apply_snapshot(0, x, Block.make_instance_snapshot(b, x))", "<error: invalid target block!>"},
        {"Block.apply_snapshot(b, x, 0)", "<error: invalid snapshot block!>"},
        {"var s = Block.make_field_snapshot(b, x, v)\nBlock.destroy(s)\nBlock.apply_snapshot(b, x, s)",
         "<error: invalid snapshot block!>"},
        {"var s = Block.make_field_snapshot(b, x, v)\nvar c = Block.duplicate(b)\nBlock.destroy(c)\nBlock.apply_snapshot(c, x, s)",
         "<error: invalid target block!>"},
        {"var s = Block.make_field_snapshot(b, x, v)\nBlock.destroy(s)\nBlock.push_field_snapshot(b, x, v, s, \"t\")",
         "<error: invalid snapshot block!>"},
        {"Block.get_current_change_id() < Block.get_current_change_id() + 1", "true"},
    };
    check_cases(t, setup, cases, sizeof(cases) / sizeof(cases[0]));
  });

  vorn::test::register_test("script.blocks.events", "emit queues a named event", [] {
    EventsVM t;
    std::string m = "emit_case";
    bool ran = t.run(m, std::string(kListenSetup) +
                            "var events = []\n"
                            "Block.listen(b, Fn.new {|e, bl, ix, path, change, emission, transient| events.add([e, path]) })\n"
                            "Block.emit(\"custom.poke\", b, x, v, -1)\n"
                            "Block.emit(\"custom.poke\", b, x, -1, -1)\n"
                            "Block.emit(\"custom.poke\", b, x, 99, -1)\n"
                            "Block.emit(\"custom.poke\", 0, x, v, -1)\n");
    EXPECT("the emit lines run", ran);
    vorn::frame::flush_tick_queue();
    t.run(m + "_got", "import \"" + m + "\" for events\nvar R = events.toString\n");
    std::string poke = std::to_string(id("custom.poke"));
    EXPECT("two events, by field and for the whole instance (got " + t.text(m + "_got", "R") + ")",
           t.text(m + "_got", "R") == "[[" + poke + ", value], [" + poke + ", ]]");

    // Elements of an array field: both ends of the range, and element indices where none fit.
    std::string mm = "emit_elements";
    ran = t.run(mm, std::string(kListenSetup) +
                        "Block.field_array_resize(b, x, a, 2)\n"
                        "var paths = []\n"
                        "Block.listen(b, Fn.new {|e, bl, ix, path, change, emission, transient|\n  if (e == " + poke + ") paths.add(path)\n})\n"
                        "Block.emit(\"custom.poke\", b, x, a, 0)\n"
                        "Block.emit(\"custom.poke\", b, x, a, 1)\n"
                        "Block.emit(\"custom.poke\", b, x, a, 2)\n"
                        "Block.emit(\"custom.poke\", b, x, v, 0)\n"
                        "Block.emit(\"custom.poke\", b, x, 5, -1)\n"
                        "Block.emit(\"custom.poke\", b, x, -1, 0)\n");
    EXPECT("the element emit lines run", ran);
    vorn::frame::flush_tick_queue();
    t.run(mm + "_got", "import \"" + mm + "\" for paths\nvar R = paths.toString\n");
    EXPECT("elements 0 and 1 by path, the instance for field -1; nothing past the array, on a plain field or past the "
           "fields (got " + t.text(mm + "_got", "R") + ")",
           t.text(mm + "_got", "R") == "[arr.0, arr.1, ]");
  });

  vorn::test::register_test("script.blocks.events", "a change's listener and history listener read the same event, change and emission", [] {
    EventsVM t;
    std::string m = "pair_case";
    bool ran = t.run(m, std::string(kListenSetup) +
                            "var c = []\nvar h = []\n"
                            "Block.listen(b, Fn.new {|e, bl, ix, path, change, emission, transient| c.add([e, change, emission]) })\n"
                            "Block.listen_history(b, Fn.new {|e, bl, ix, path, snap, change, emission, handle| h.add([e, change, emission]) })\n"
                            "Block.set_record_history(b, true)\n"
                            "Block.field_set(b, x, v, 3)\n"
                            "Block.field_set(b, x, v, 4)\n");
    EXPECT("the pair lines run", ran);
    vorn::frame::flush_tick_queue();
    t.run(m + "_got", "import \"" + m + "\" for c, h\n"
                      "var R = c.count == 2 && h.count == 2 ? [c[1][0] == h[1][0], c[1][1] == h[1][1], c[1][2] == h[1][2], "
                      "h[1][0] is Num && h[1][0] > 0, h[1][2] is Num, h[0][1] < h[1][1]].toString : \"%(c) %(h)\"\n");
    EXPECT("each argument matches between the pair, and change ids grow (got " + t.text(m + "_got", "R") + ")",
           t.text(m + "_got", "R") == "[true, true, true, true, true, true]");
  });

  vorn::test::register_test("script.blocks.events", "a resize of a plain field records and reports only itself", [] {
    EventsVM t;
    const std::string got =
        delivered(t, "plain_resize",
                  "var c = []\nvar h = []\n"
                  "Block.field_set(b, x, v, 6)\n"
                  "Block.set_record_history(b, true)\n"
                  "Block.listen(b, Fn.new {|e, bl, ix, path, change, emission, transient| c.add([e, path]) })\n"
                  "Block.listen_history(b, Fn.new {|e, bl, ix, path, snap, change, emission, handle| h.add([e, path]) })\n"
                  "Block.field_array_resize(b, x, v, 3)\n",
                  "b, x, v, c, h", "[c, h, Block.field_get(b, x, v), Block.field_array_count(b, x, v)]");
    const std::string resize = std::to_string(vorn::blocks::events::array_resize);
    EXPECT("one array.resize to each listener, the value kept (got " + got + ")",
           got == "[[[" + resize + ", value]], [[" + resize + ", value]], 6, -1]");
  });

  vorn::test::register_test("script.blocks.events", "history switched off, and limits that do not fit 32 bits", [] {
    EventsVM t;
    std::string m = "limits_case";
    bool ran = t.run(m, std::string(kListenSetup) +
                            "Block.set_record_history(b, true)\n"
                            "Block.set_record_history(b, false)\n"
                            "Block.field_set(b, x, v, 1)\n");
    EXPECT("the limit lines run", ran);
    BlockStruct b = (BlockStruct)t.num(m, "b");
    bs::BlockStructData* d = bs::detail::data_of(b);
    if (!d) {
      EXPECT("the block is live", false);
      return;
    }
    EXPECT("history switched on, then off records nothing", d->history.count == 0);
    auto step = [&](const char* name, const std::string& lines) {
      t.run(m + name, "import \"" + m + "\" for b, x, v\n" + lines);
      return d->history.count;
    };
    EXPECT("a flag that is no bool switches it off",
           step("_on", "Block.set_record_history(b, true)\nBlock.set_record_history(b, 1)\nBlock.field_set(b, x, v, 2)\n") == 0);
    EXPECT("three changes, three entries",
           step("_three", "Block.set_record_history(b, true)\nfor (i in 3..5) Block.field_set(b, x, v, i)\n") == 3);
    EXPECT("limits of no number or past 32 bits change nothing",
           step("_bad", "Block.set_max_history(b, null)\nBlock.set_max_history(b, \"2\")\n"
                        "Block.set_max_history(b, 4294967298)\nBlock.set_max_history(b, -4294967294)\n") == 3);
    EXPECT("a limit of 2 keeps two", step("_two", "Block.set_max_history(b, 2)\nBlock.field_set(b, x, v, 6)\n") == 2);
    EXPECT("the lowest 32-bit limit lifts it",
           step("_low", "Block.set_max_history(b, -2147483648)\nfor (i in 7..9) Block.field_set(b, x, v, i)\n") == 5);
  });

  vorn::test::register_test("script.blocks.events", "a listener that removes itself twice inside its delivery", [] {
    EventsVM t;
    u64 callbacks = vorn::script::callback_count();
    std::string m = "self_unlisten";
    bool ran = t.run(m, std::string(kListenSetup) +
                            "var me = 0\nvar answers = []\n"
                            "me = Block.listen(b, Fn.new {|e, bl, ix, path, change, emission, transient|\n"
                            "  answers.add(Block.unlisten(b, me))\n"
                            "  answers.add(Block.unlisten(b, me))\n"
                            "})\n"
                            "Block.field_set(b, x, v, 3)\n");
    EXPECT("the lines run", ran);
    vorn::frame::flush_tick_queue();
    t.run(m + "_again", "import \"" + m + "\" for b, x, v\nBlock.field_set(b, x, v, 4)\n");
    vorn::frame::flush_tick_queue();
    t.run(m + "_got", "import \"" + m + "\" for answers\nvar R = answers.toString\n");
    EXPECT("true, then false, and no later delivery (got " + t.text(m + "_got", "R") + ")", t.text(m + "_got", "R") == "[true, false]");
    EXPECT("its id left the host's store", vorn::script::callback_count() == callbacks);
  });

  vorn::test::register_test("script.blocks.events", "snapshots of field 0, and rows or fields that name nothing", [] {
    EventsVM t;
    // One field: 0 is the only field, 1 is past the end.
    std::string setup = "var c = Block.create(\"events_test/child\")\nvar y = Block.add(c, 1)\nBlock.field_set(c, y, 0, 4)\n";
    const EvalCase cases[] = {
        {"var s = Block.make_field_snapshot(c, y, 0)\nBlock.field_set(c, y, 0, 9)\nBlock.apply_snapshot(c, y, s)\nBlock.field_get(c, y, 0)", "4"},
        {"Block.push_field_snapshot(c, y, 0, \"t\")\nBlock.field_set(c, y, 0, 9)\n"
         "Block.apply_snapshot(c, y, Block.pop_field_snapshot(c, y, 0, \"t\"))\nBlock.field_get(c, y, 0)",
         "4"},
        {"var s = Block.make_field_snapshot(c, y, 0)\nBlock.push_field_snapshot(c, y, 0, s, \"t\")\n"
         "[Block.pop_field_snapshot(c, y, 0, \"u\"), Block.pop_field_snapshot(c, y, 0, \"t\") == s]",
         "[0, true]"},
        {"var s = Block.make_field_snapshot(c, y, 0)\nBlock.push_field_snapshot(c, y, 1, s, \"t\")\n"
         "Block.push_field_snapshot(c, y, 99, s, \"t\")\nBlock.push_field_snapshot(c, 777, 0, s, \"t\")\n"
         "[Block.pop_field_snapshot(c, y, 1, \"t\"), Block.pop_field_snapshot(c, y, 0, \"t\"), Block.pop_field_snapshot(c, 777, 0, \"t\")]",
         "[0, 0, 0]"},
        {"Block.push_field_snapshot(c, y, 99, \"t\")\nBlock.push_field_snapshot(c, y, -1, \"t\")\nBlock.pop_field_snapshot(c, y, 0, \"t\")", "0"},
        {"[Block.make_field_snapshot(c, y, 1), Block.make_field_snapshot(c, y, -1), Block.make_instance_snapshot(c, 777)]", "[0, 0, 0]"},
    };
    check_cases(t, setup, cases, sizeof(cases) / sizeof(cases[0]));
  });
}
VORN_TEST_REGISTRAR(register_script_block_events);

void register_script_block_anim() {
  vorn::test::register_test("script.blocks.events", "tweens stepped by script", [] {
    EventsVM t;
    std::string setup =
        "var b = Block.create(\"events_test/parent\")\nvar x = Block.add(b, 1)\n"
        "var v = Block.field_index(b, \"value\")\nvar p = BlockAnim.create()\n"
        "var seen = Fn.new {|f| Block.field_get(b, x, Block.field_index(b, f)) }\n";
    const EvalCase cases[] = {
        {"var w = BlockAnim.add(p, b, x, \"value\", 10, 2)\nvar out = []\n"
         "for (i in 1..4) {\n  BlockAnim.tick(p, 0.5)\n  out.add(seen.call(\"value\"))\n}\n[out, BlockAnim.count(p), w != 0]",
         "[[2.5, 5, 7.5, 10], 0, true]"},
        {"var w = BlockAnim.add(p, b, x, \"value\", 10, 2)\nBlockAnim.tick(p, 0.5)\nvar at = BlockAnim.get_progress(p, w)\n"
         "BlockAnim.pause(p, w)\nBlockAnim.tick(p, 0.5)\nvar paused = [seen.call(\"value\"), BlockAnim.get_progress(p, w), BlockAnim.is_active(p, w)]\n"
         "BlockAnim.resume(p, w)\n[at, paused, BlockAnim.is_active(p, w)]",
         "[0.25, [2.5, 0.25, false], true]"},
        {"BlockAnim.add(p, b, x, \"value\", 4, 0)\nBlockAnim.tick(p, 0)\n[seen.call(\"value\"), BlockAnim.count(p)]", "[4, 0]"},
        {"[BlockAnim.add(p, b, x, \"label\", \"hi\", 1), BlockAnim.count(p)]", "[0, 0]"},
        {"[BlockAnim.add(p, b, x, \"nope\", 1, 1), BlockAnim.add(p, 0, x, \"value\", 1, 1), BlockAnim.add(0, b, x, \"value\", 1, 1)]",
         "[0, 0, 0]"},
        {"var w = BlockAnim.add(p, b, x, \"value\", 10, 2)\nBlockAnim.tick(p, 0.5)\nBlockAnim.stop(p, w)\n"
         "[seen.call(\"value\"), BlockAnim.count(p), BlockAnim.is_active(p, w), BlockAnim.get_progress(p, w)]",
         "[10, 0, false, 0]"},
        {"var w = BlockAnim.add(p, b, x, \"value\", 10, 2)\nBlockAnim.tick(p, 0.5)\nBlockAnim.cancel(p, w)\nBlockAnim.tick(p, 0.5)\n"
         "[seen.call(\"value\"), BlockAnim.count(p)]",
         "[2.5, 0]"},
        {"BlockAnim.add(p, b, x, \"where\", [1, 2], 1)\nBlockAnim.tick(p, 0.5)\nvar half = seen.call(\"where\")\nBlockAnim.tick(p, 0.5)\n"
         "[half, seen.call(\"where\")]",
         "[[0.5, 1, 0], [1, 2, 0]]"},
        {"BlockAnim.add(p, b, x, \"flag\", true, 1)\nvar out = []\n"
         "for (i in 1..4) {\n  BlockAnim.tick(p, 0.25)\n  out.add(seen.call(\"flag\"))\n}\nout",
         "[false, true, true, true]"},
        {"BlockAnim.destroy(p)\n[BlockAnim.count(p), BlockAnim.add(p, b, x, \"value\", 1, 1)]", "[0, 0]"},
        // The defaults row, a gone block, a path that is not a text and a time that is not a number.
        {"var c = Block.create(\"events_test/parent\")\nvar y = Block.add(c, 1)\nBlock.destroy(c)\n"
         "[BlockAnim.add(p, b, 0, \"value\", 1, 1), BlockAnim.add(p, c, y, \"value\", 1, 1), BlockAnim.add(p, b, x, 5, 1, 1), "
         "BlockAnim.add(p, b, x, \"value\", 1, \"2\"), BlockAnim.count(p)]",
         "[0, 0, 0, 0, 0]"},
        // A step that is not a number, and tween 0, leave the running tween as it is.
        {"var w = BlockAnim.add(p, b, x, \"value\", 10, 2)\nBlockAnim.tick(p, \"1\")\nBlockAnim.tick(p, null)\n"
         "BlockAnim.pause(p, 0)\nBlockAnim.stop(p, 0)\nBlockAnim.cancel(p, 0)\nBlockAnim.tick(p, 0.5)\n"
         "[seen.call(\"value\"), BlockAnim.is_active(p, 0), BlockAnim.get_progress(p, 0), BlockAnim.is_active(p, w), BlockAnim.count(p)]",
         "[2.5, false, 0, true, 1]"},
    };
    LogCapture log;
    check_cases(t, setup, cases, sizeof(cases) / sizeof(cases[0]));
    EXPECT("a string target is refused with its warning", log.has("unsupported target type for Wren binding at path `label`"));
  });
}
VORN_TEST_REGISTRAR(register_script_block_anim);

void register_script_block_game() {
  vorn::test::register_test("script.blocks.events", "a game listens to a block and runs a tween to its end", [] {
    using namespace vorn::script::project_testing;
    if (!dev_runtime_runs_projects()) {
      VORN_SKIP(kSuite, "a game listens and tweens", "the stored development runtime does not run projects yet");
      return;
    }
    TempDir t;
    std::string project = copy_sample(t);
    put(project + "/game.wren", R"GAME(import "vorn/io" for IO
import "vorn: blocks" for Block, BlockAnim

class Game {
  construct new(handler) {
    _ticks = 0
  }

  ready() {
    Block.define("fixture/dial", "block = { fields = [ { name = \"level\" type = \"number\" } ] }")
    _block = Block.create("fixture/dial")
    _row = Block.add(_block, 1)
    _level = Block.field_index(_block, "level")
    _ready_done = false
    Block.listen(_block, Fn.new {|event, block, instance, path, change, emission, transient|
      if (_ready_done && _pool == null) Sys.print("fixture / events / changed %(path) to %(Block.field_get(block, instance, _level))")
    })
    Block.field_set(_block, _row, _level, 3)
    _ready_done = true
    Sys.print("fixture / events / set in ready")
  }

  tick(delta) {
    _ticks = _ticks + 1
    if (_ticks == 2) {
      _pool = BlockAnim.create()
      _tween = BlockAnim.add(_pool, _block, _row, "level", 8, 1)
    }
    if (_pool != null && BlockAnim.count(_pool) > 0) BlockAnim.tick(_pool, 0.25)
    if (_pool != null && BlockAnim.count(_pool) == 0) {
      Sys.print("fixture / events / tween ended at %(Block.field_get(_block, _row, _level))")
      IO.shutdown()
    }
    if (_ticks > 50) IO.shutdown()
  }

  destroy() {}
}
)GAME");
    ChildRun r = run_engine(project, {"run"});
    EXPECT("the game quits by itself with 0 (got " + std::to_string(r.exit_code) + ")", r.exit_code == 0 && !r.timed_out);
    EXPECT("the change was logged after ready, at the queue's drain",
           has(r, "fixture / events / changed level to 3") &&
               r.out.find("set in ready") < r.out.find("changed level to 3"));
    EXPECT("the tween wrote its target", has(r, "fixture / events / tween ended at 8"));
    EXPECT("no method was missing", !has(r, "missing bind method") && !has(r, "Could not find foreign method"));
    if (r.exit_code != 0 || !has(r, "tween ended at 8")) spdlog::info("{}\n", r.out);
  });
}
VORN_TEST_REGISTRAR(register_script_block_game);

}  // namespace

}}  // namespace VORN_UNIT
