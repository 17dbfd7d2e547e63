// Suite "script.assets": the "vorn: assets" module on a temporary project root: databases,
// dead handles, roots, listings, record maps, tags, references, compile decisions, the binary
// image and its truncations, runtime handles and data, dev parcels, the string table, the query
// and state rows, both modules bound whole, and a game run on the null device.

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/assets/vorn.assets.parcel.h"
#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/audio/vorn.audio.tests.h"
#include "core/runtime/render/vorn.render.geometry.testing.h"
#include "core/runtime/script/vorn.script.assets.h"
#include "core/runtime/script/vorn.script.assets.tests.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/script/vorn.script.io.tests.h"
#include "core/runtime/script/vorn.script.project.tests.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.tests.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("script.assets");

namespace {

using namespace vorn;
using vorn::script::io::testing::ScriptVM;
using AssetsScript = vorn::script::assets::testing::AssetsScript;
using vorn::test::LogCapture;
using vorn::test::TempDir;

constexpr const char* kUuidA = "0a1b2c3d-0000-4000-8000-00000000000a";

std::string wren_text(const std::string& s) { return "\"" + s + "\""; }

struct Case {
  std::string lines;
  std::string expect;
};

void check(AssetsScript& t, const std::string& setup, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::string got = t.eval(setup + c.lines);
    EXPECT(c.lines + " -> " + c.expect + " (got " + got + ")", got == c.expect);
  }
}

u64 live_databases() {
  vn::Array<vorn::assets::DBData*> all(vn::default_allocator());
  vorn::assets::db::collect(all);
  return all.count;
}

// A project root: images (one tagged, with a known UUID), a tagged icon, a block definition
// and a text file.
std::string make_project(const TempDir& t) {
  std::string root = t.at("project");
  vorn::assets::testing::make_tree(root, {"images/a.png", "images/b.png", "ui/icon.png", "data/item.block.vn", "readme.txt"});
  auto meta = [&](const char* file, const std::string& text) {
    vorn::io::write_file((root + "/" + file + ".meta.vn").c_str(), text.data(), text.size());
  };
  meta("images/a.png", vorn::assets::testing::meta_text(kUuidA, {"ui.icons.small"}));
  meta("ui/icon.png", vorn::assets::testing::meta_text("0a1b2c3d-0000-4000-8000-00000000000b", {"ui.icons"}));
  return root;
}

// The project tree of a temporary folder as a database, indexed through the module; destroyed
// at the end.
struct ProjectDb {
  TempDir dir;
  std::string root = make_project(dir);
  std::string handle;
  explicit ProjectDb(AssetsScript& t) : handle(t.open(root)) {}
  ~ProjectDb() { vorn::assets::db::destroy((u32)strtoul(handle.c_str(), nullptr, 10)); }
};

const char* kAssetsOf = "Assets.list(db, \"png\").map {|r| r[\"asset\"] }.toList";

void register_databases() {
  vorn::test::register_test("script.assets", "databases: default, destroy, and a dead handle changes nothing", [] {
    AssetsScript t;
    EXPECT("the modules bind", t.modules_ok);
    vorn::assets::db::set_default(0);
    EXPECT("db_default() is 0 before any database", t.eval("Assets.db_default()") == "0");
    EXPECT("db_init() twice: the first stays the default",
           t.run("dbs", "var First = Assets.db_init()\nvar Second = Assets.db_init()\nvar D = Assets.db_default()\n"));
    EXPECT("db_default() is the first", t.eval("import \"dbs\" for First, D\nD == First") == "true");
    EXPECT("db_default_set(_) names another",
           t.eval("import \"dbs\" for Second\nAssets.db_default_set(Second)\nAssets.db_default() == Second") == "true");
    EXPECT("db_destroy(_) of a live database", t.eval("import \"dbs\" for First\nAssets.db_destroy(First)") == "true");
    {
      LogCapture log(spdlog::level::trace);
      std::string again = t.eval("import \"dbs\" for First\nAssets.db_destroy(First)");
      EXPECT("db_destroy(_) again answers false and logs nothing (got " + again + ", log `" + log.text() + "`)",
             again == "false" && log.text().empty());
    }

    // Every method on a database that is gone: its empty answer, one log line, nothing made.
    TempDir dir;
    const std::vector<Case> dead = {
        {"Assets.list(First)", "[]"},
        {"Assets.db_asset_from_id(First, \"images/a.png\")", "null"},
        {"Assets.db_has(First, \"images/a.png\")", "false"},
        {"Assets.db_define_root(First, " + wren_text(dir.path) + ", \"\", \"x: \")", "-1"},
        {"Assets.db_root_index(First, \"\")", "-1"},
        {"Assets.db_compile(First)", "null"},
        {"Assets.db_get_tags(First, \"images/a.png\")", "[]"},
        {"Assets.db_add_tags(First, \"images/a.png\", [\"t\"])", "Assets"},
        {"Assets.db_get_tagged_from_list(First, [\"t\"])", "[]"},
        {"Assets.db_remove_item(First, \"images/a.png\")", "false"},
        {"Assets.is_modified(First, \"v1\", \"images/a.png\")", "false"},
        {"Assets.modified(First, \"v1\", \"png\", \"\", \"\")", "[]"},
        {"Assets.db_changed(First)", "[]"},
        {"Assets.list_ids(First, \"vorn: type/image.asset\")", "[]"},
        {"Assets.db_make_item(First, \"/\", \"/a.png\", false)", "null"},
        {"Assets.list(First, \"png\", \"\", \"\")", "[]"},
        {"Assets.db_set_mode(First, 1)", "Assets"},
        {"Assets.db_commit(First)", "Assets"},
        {"Assets.db_commit_post(First)", "Assets"},
        {"Assets.db_commit_refs(First)", "Assets"},
        {"Assets.db_add_root_path(First, " + wren_text(dir.path) + ", \"\", \"x: \")", "Assets"},
        {"Assets.db_index_root(First, 0)", "Assets"},
        {"Assets.db_index_roots(First)", "Assets"},
        {"Assets.watch_roots(First)", "Assets"},
        {"Assets.db_add_ignore(First, [\"*.tmp\"])", "Assets"},
        {"Assets.db_add_item(First, " + wren_text(dir.path) + ", " + wren_text(dir.path + "/a.png") + ", false)", "Assets"},
        {"Assets.db_add_item_with_id(First, \"a.png\", " + wren_text(dir.path + "/a.png") + ", false)", "Assets"},
        {"Assets.list_folders(First, null, false)", "[]"},
        {"Assets.list_folders_with(First, \"block\")", "[]"},
        {"Assets.modified_folders(First, \"v1\", null)", "[]"},
        {"Assets.filter_(First, 0, 0)", "Assets"},
        {"Assets.db_list_tags(First)", "[]"},
        {"Assets.db_get_tagged(First, \"t\")", "[]"},
        {"Assets.db_remove_tags(First, \"images/a.png\", [\"t\"])", "Assets"},
        {"Assets.db_tag_descendants(First, \"t\")", "[]"},
        {"Assets.db_reset_references(First, \"images/a.png\")", "Assets"},
        {"Assets.db_add_reference(First, \"images/a.png\", \"b\")", "Assets"},
        {"Assets.db_add_dependency(First, \"images/a.png\", \"b\")", "Assets"},
        {"Assets.db_get_references(First, \"images/a.png\")", "[]"},
        {"Assets.db_get_referenced_by(First, \"images/a.png\")", "[]"},
        {"Assets.db_get_dependencies(First, \"images/a.png\")", "[]"},
        {"Assets.db_get_dependents(First, \"images/a.png\")", "[]"},
        {"Assets.db_add_broken(First, \"images/a.png\", \"gone\", false)", "Assets"},
        {"Assets.db_get_broken(First, \"images/a.png\")", "[]"},
        {"Assets.modify(First, \"images/a.png\")", "Assets"},
        {"Assets.db_begin_modified_view(First)", "Assets"},
        {"Assets.db_end_modified_view(First)", "Assets"},
        {"Assets.unmodified(First, \"image\", \"1\", \"images/a.png\")", "Assets"},
        {"Assets.modified(First, \"v1\")", "[]"},
        {"Assets.db_version_changed(First, \"image\", \"2\")", "[]"},
        {"Assets.db_get_asset_state_(First, 0, 0)", "Assets"},
        {"Assets.db_asset_from_path(First, " + wren_text(dir.path + "/a.png") + ")", "null"},
        {"Assets.db_asset_from_uuid(First, \"00112233-4455-6677-8899-aabbccddeeff\")", "null"},
        {"Assets.db_asset_get_root(First, \"images/a.png\")", "null"},
        {"Assets.db_is_folder(First, \"images\")", "false"},
        {"Assets.db_add_item_with_id(First, \"a.png\", " + wren_text(dir.path + "/a.png") + ", false, true)", "Assets"},
    };
    for (const Case& c : dead) {
      std::string got;
      i32 lines = vorn::test::count_problem_lines("is not live", [&] { got = t.eval("import \"dbs\" for First\n" + c.lines); });
      EXPECT("dead handle: " + c.lines + " -> " + c.expect + " with one line (got " + got + ", " + std::to_string(lines) +
                 " lines)",
             got == c.expect && lines == 1);
    }
    EXPECT("the dead handle's root made no folder", !vorn::io::exists((dir.path + "/.vorn").c_str()));
    t.eval("import \"dbs\" for Second\nAssets.db_destroy(Second)");
  });

  vorn::test::register_test("script.assets", "roots, listings and record maps", [] {
    AssetsScript t;
    ProjectDb project(t);
    const std::string &root = project.root, &h = project.handle;
    std::string setup = "var db = " + h + "\n";
    std::string record = "var r = Assets.db_asset_from_id(db, \"images/a.png\")\n";
    check(t, setup,
          {
              {"Assets.db_root_index(db, \"\")", "0"},
              {"Assets.db_root_index(db, \"nope: \")", "-1"},
              {kAssetsOf, "[images/a.png, images/b.png, ui/icon.png]"},
              {"Assets.list(db, \"png\", null).map {|r| r[\"asset\"] }.toList.toString == " + std::string(kAssetsOf) +
                   ".toString",
               "true"},
              {"Assets.list(db, \"png\", \"\").map {|r| r[\"asset\"] }.toList.toString == " + std::string(kAssetsOf) +
                   ".toString",
               "true"},
              {"Assets.list(db, \"png\", \"\", " + wren_text(root) + ")", "[]"},
              {"Assets.list(db, \"vn\", \"block\").map {|r| r[\"asset\"] }.toList", "[data/item.block.vn]"},
              {"Assets.list(db, \"png, txt\", null, " + wren_text(root + "/ui") + ")", "[]"},
              {"Assets.list(db, \"png\", 5)", "<error: subtype should be a string!>"},
              {"Assets.list(db, \"\")", "[]"},
              {"Assets.list(db).count", "8"},
              {"Assets.list_folders(db, null, false).map {|r| r[\"asset\"] }.toList", "[data, images, ui]"},
              {"Assets.list_folders(db, \"im\", false).map {|r| r[\"asset\"] }.toList", "[images]"},
              {record + "[r.count, [\"id\", \"asset\", \"path\", \"ext\", \"subtype\", \"prefix\", \"root\", \"meta_uuid\", "
                        "\"is_folder\"].all {|k| r.containsKey(k) }]",
               "[9, true]"},
              {record + "[r[\"id\"], r[\"ext\"], r[\"subtype\"], r[\"prefix\"], r[\"is_folder\"]]", "[images/a, png, , , false]"},
              {record + "r[\"path\"] == " + wren_text(root + "/images/a.png") + " && r[\"root\"] == " + wren_text(root), "true"},
              {record + "r[\"meta_uuid\"]", kUuidA},
              // Maps of a list share keys and common texts; each still holds its own values.
              {"var same = Fn.new {|a| a.count == 9 && a.keys.all {|k| a[k] == Assets.db_asset_from_id(db, a[\"asset\"])[k] } }\n"
               "Assets.list(db).all {|a| same.call(a) }",
               "true"},
              {"Assets.list(db).map {|r| r[\"ext\"] + \"/\" + r[\"subtype\"] }.toList",
               "[/, vn/block, /, png/, png/, /, png/, txt/]"},
              {"Assets.db_asset_from_id(db, \"data/item.block.vn\")[\"subtype\"]", "block"},
              {"Assets.db_asset_from_id(db, \"images\")[\"is_folder\"]", "true"},
              {"Assets.db_asset_from_id(db, \"images/none.png\")", "null"},
              {"Assets.db_asset_from_uuid(db, " + wren_text(kUuidA) + ")[\"asset\"]", "images/a.png"},
              {"Assets.db_asset_from_uuid(db, \"not a uuid\")", "null"},
              {"Assets.db_asset_from_path(db, " + wren_text(root + "/ui/icon.png") + ")[\"asset\"]", "ui/icon.png"},
              {"Assets.db_asset_get_root(db, \"ui/icon.png\") == " + wren_text(root), "true"},
              {"Assets.db_asset_get_root(db, \"ui/none.png\")", "null"},
              {"[Assets.db_has(db, \"readme.txt\"), Assets.db_is_folder(db, \"ui\"), Assets.db_is_folder(db, \"readme.txt\")]",
               "[true, true, false]"},
              {"var m = Assets.db_make_item(db, " + wren_text(root) + ", " + wren_text(root + "/extra.png") +
                   ", false)\n[m[\"id\"], Assets.db_has(db, \"extra.png\")]",
               "[extra, false]"},
              // The top folder as a root takes every absolute path below it, not itself; an empty root none.
              {"Assets.db_make_item(db, \"/\", \"/x/y.png\", false)[\"asset\"]", "x/y.png"},
              {"Assets.db_make_item(db, \"\", \"/x/y.png\", false)", "null"},
              {"Assets.db_make_item(db, \"/\", \"/\", true)", "null"},
              // The folder flag reaches the record, and by_path matches the prefix against paths.
              {"Assets.db_make_item(db, " + wren_text(root) + ", " + wren_text(root + "/newdir") + ", true)[\"is_folder\"]", "true"},
              {"Assets.db_add_item(db, " + wren_text(root) + ", " + wren_text(root + "/added") + ", true)\n"
               "[Assets.db_is_folder(db, \"added\"), Assets.db_is_folder(db, \"images\")]",
               "[true, true]"},
              {"Assets.list_folders(db, " + wren_text(root + "/im") + ", true).map {|r| r[\"asset\"] }.toList", "[images]"},
              {"Assets.list_folders(db, " + wren_text(root + "/im") + ", false)", "[]"},
          });
    i32 subtype_lines = vorn::test::count_problem_lines("subtype should be a string!", [&] { t.eval(setup + "Assets.list(db, \"png\", 5)"); });
    EXPECT("a subtype that is no String is logged (got " + std::to_string(subtype_lines) + " lines)", subtype_lines == 1);
    // Adding and removing change the records the listings see.
    check(t, setup,
          {
              {"Assets.db_add_item(db, " + wren_text(root) + ", " + wren_text(root + "/readme.txt") + ", false)\n" +
                   "Assets.db_remove_item(db, \"images/b.png\")\n" + kAssetsOf,
               "[images/a.png, ui/icon.png]"},
              {"Assets.db_remove_item(db, \"images/b.png\")", "false"},
          });
    // More distinct extensions than a listing shares texts for: each record still has its own.
    TempDir many;
    const std::string folder = many.at("exts");
    std::filesystem::create_directories(folder);
    for (int i = 0; i < 20; ++i) {
      const std::string name = "f" + std::to_string(i) + ".e" + std::to_string(i);
      vorn::io::write_file((folder + "/" + name).c_str(), name.data(), name.size());
    }
    const std::string exts = t.open(folder);
    check(t, "var db = " + exts + "\n",
          {
              {"var l = Assets.list(db)\n[l.count, l.all {|r| r[\"ext\"] == r[\"asset\"].split(\".\")[-1] }]", "[20, true]"},
          });
    vorn::assets::db::destroy((u32)strtoul(exts.c_str(), nullptr, 10));
  });

  vorn::test::register_test("script.assets", "a root defined from the script on a live database", [] {
    AssetsScript t;
    ProjectDb project(t);
    TempDir more;
    std::string setup = "var db = " + project.handle + "\n";
    check(t, setup,
          {
              {"[Assets.db_define_root(db, " + wren_text(more.path) + ", \"\", \"x: \"), Assets.db_root_index(db, \"x: \")]",
               "[1, 1]"},
          });
  });
}

void register_tags_and_links() {
  vorn::test::register_test("script.assets", "tags, references, broken texts and compile decisions", [] {
    AssetsScript t;
    ProjectDb project(t);
    const std::string &root = project.root, &h = project.handle;
    std::string setup = "var db = " + h + "\n";
    check(t, setup,
          {
              {"Assets.db_tag_parent(\"ui.icons.small\")", "ui.icons"},
              {"Assets.db_tag_parent(\"ui\")", "null"},
              {"Assets.db_tag_root(\"ui.icons\")", "ui"},
              {"Assets.db_tag_root(\"ui\")", "ui"},
              {"Assets.db_get_tags(db, \"images/a.png\")", "[ui.icons.small]"},
              {"Assets.db_get_tags(db, \"images/none.png\")", "[]"},
              {"Assets.db_get_tagged(db, \"ui.icons\")", "[ui/icon.png]"},
              {"Assets.db_tag_descendants(db, \"ui.icons\")", "[ui.icons, ui.icons.small]"},
              {"Assets.db_get_tagged_from_list(db, 5)", "<error: invalid tags list>"},
              {"Assets.db_get_tagged(db, \"nobody\")\nAssets.db_list_tags(db).contains(\"nobody\")", "true"},
              {"Assets.db_add_tags(db, \"images/b.png\", [\"ui.icons.small\"])\nAssets.db_get_tagged(db, \"ui.icons.small\")",
               "[images/a.png, images/b.png]"},
              {"Assets.db_remove_tags(db, \"images/b.png\", [\"ui.icons.small\"])\nAssets.db_get_tags(db, \"images/b.png\")", "[]"},
              {"Assets.db_add_dependency(db, \"images/a.png\", \"images/b.png\")\nAssets.db_get_dependencies(db, \"images/a.png\")",
               "[images/b.png]"},
              {"Assets.db_get_dependents(db, \"images/b.png\")", "[images/a.png]"},
              {"Assets.db_add_reference(db, \"ui/icon.png\", \"images/a.png\")\nAssets.db_get_referenced_by(db, \"images/a.png\")",
               "[ui/icon.png]"},
              {"Assets.db_get_references(db, \"ui/icon.png\")", "[images/a.png]"},
              {"Assets.db_reset_references(db, \"ui/icon.png\")\nAssets.db_get_references(db, \"ui/icon.png\")", "[]"},
              {"Assets.db_add_broken(db, \"images/a.png\", \"gone.png\", false)\n"
               "Assets.db_add_broken(db, \"images/a.png\", \"gone.png\", true)\nAssets.db_get_broken(db, \"images/a.png\")",
               "[gone.png]"},
              {"Assets.db_add_broken(db, \"images/a.png\", \"lost.png\", false)\nAssets.db_get_broken(db, \"images/a.png\")",
               "[gone.png, lost.png]"},
              {"Assets.is_modified(db, \"v1\", \"images/a.png\")", "true"},
              {"Assets.unmodified(db, null, \"v1\", \"images/a.png\")\nAssets.is_modified(db, \"v1\", \"images/a.png\")", "false"},
              {"Assets.modified(db, \"v1\", \"png\").map {|r| r[\"asset\"] }.toList", "[images/b.png, ui/icon.png]"},
              {"Assets.modified(db, \"v1\", null, null, " + wren_text(root + "/ui") + ").map {|r| r[\"asset\"] }.toList",
               "[ui, ui/icon.png]"},
              {"Assets.modify(db, \"images/a.png\")\nAssets.is_modified(db, \"v1\", \"images/a.png\")", "true"},
              {"Assets.db_begin_modified_view(db)\nAssets.modify(db, \"readme.txt\")\n"
               "var r = [Assets.is_modified(db, \"v2\", \"readme.txt\"), Assets.is_modified(db, \"v2\", \"images/b.png\")]\n"
               "Assets.db_end_modified_view(db)\nr",
               "[true, false]"},
              {"Assets.unmodified(db, \"image\", \"3\", \"ui/icon.png\")\nAssets.db_version_changed(db, \"image\", \"4\")",
               "[ui/icon.png]"},
          });
    // Refused arguments on a live database abort the fiber with what was wanted.
    check(t, setup,
          {
              {"Assets.db_set_mode(db, \"fast\")", "<error: Assets.db_set_mode expects the mode as a number>"},
              {"Assets.db_add_ignore(db, \"*.tmp\")", "<error: Assets.db_add_ignore expects a list of patterns>"},
              {"Assets.db_add_ignore(db, [\"*.tmp\", 3])", "<error: Assets.db_add_ignore expects a list of patterns, each a string>"},
              {"Assets.db_add_item(db, 5, \"a.png\", false)",
               "<error: Assets: adding an item needs its root or asset and its file path as strings>"},
              {"Assets.db_add_item_with_id(db, \"a\", null, false)",
               "<error: Assets: adding an item needs its root or asset and its file path as strings>"},
              {"Assets.db_add_broken(db, \"images/a.png\", 5, false)",
               "<error: Assets.db_add_broken expects the broken reference as a string>"},
              {"Assets.db_add_tags(db, \"images/a.png\", \"ui\")", "<error: Assets: the tags must be a list of strings>"},
              {"Assets.db_remove_tags(db, \"images/a.png\", 7)", "<error: Assets: the tags must be a list of strings>"},
              // Folders by their own subtype: every one, those of no dot, none of "block".
              {"Assets.list_folders_with(db, null).map {|r| r[\"asset\"] }.toList", "[data, images, ui]"},
              {"Assets.list_folders_with(db, \"\").map {|r| r[\"asset\"] }.toList", "[data, images, ui]"},
              {"Assets.list_folders_with(db, \"block\")", "[]"},
              {"Assets.modified_folders(db, \"v1\", null).map {|r| r[\"asset\"] }.toList", "[data, images, ui]"},
          });
    i32 warnings = vorn::test::count_problem_lines("list of tags should be a list of strings", [&] {
      EXPECT("a tag list with a number: the assets tagged once",
             t.eval(setup + "Assets.db_get_tagged_from_list(db, [\"ui.icons.small\", 3, \"ui.icons.small\"])") ==
                 "[images/a.png]");
    });
    EXPECT("and one warning for the number", warnings == 1);

    // The query and state rows of the module's block types.
    check(t, setup,
          {
              {"var q = AssetQuery.new()\nq[\"ext\"] = \"png\"\nq[\"any_tags\"] = [\"ui\"]\nq.run(db)", "[images/a.png, ui/icon.png]"},
              {"var q = AssetQuery.new()\nq[\"folder_mode\"] = 2\nq[\"limit\"] = 1\nq.run(db)", "[data]"},
              {"AssetState.new().read(db, \"images/b.png\")[\"found\"]", "true"},
              {"var s = AssetState.new().read(db, \"images/none.png\")\n[s[\"found\"], s[\"dirty\"]]", "[false, false]"},
              {"AssetState.new().read(db, \"readme.txt\")[\"file_exists\"]", "true"},
          });
    // An item added under its own id keeps its path; an ignore pattern drops what a root's next
    // index lists, and keeps the rest; a root the database lacks indexes nothing.
    check(t, setup,
          {
              {"Assets.db_add_item_with_id(db, \"extra/x.png\", " + wren_text(root + "/extra/x.png") + ", false, false)\n"
               "Assets.db_asset_from_id(db, \"extra/x.png\")[\"path\"] == " + wren_text(root + "/extra/x.png"),
               "true"},
              {"Assets.db_add_ignore(db, [\"*.txt\"])\nAssets.db_index_roots(db)\nAssets.db_has(db, \"readme.txt\")", "true"},
              {"Assets.db_index_root(db, 0)\n[Assets.db_has(db, \"readme.txt\"), Assets.db_has(db, \"images/a.png\")]",
               "[false, true]"},
          });
    i32 refused = vorn::test::count_problem_lines("is not a root of the database", [&] {
      EXPECT("indexing a root the database lacks keeps its items",
             t.eval(setup + "Assets.db_index_root(db, 5)\nAssets.db_index_root(db, \"x\")\nAssets.db_has(db, \"images/a.png\")") == "true");
    });
    EXPECT("and logs each refusal", refused == 2);
    i32 unnamed = vorn::test::count_problem_lines("refused: -1 is not a root", [&] { t.eval(setup + "Assets.db_index_root(db, \"x\")"); });
    EXPECT("a root that is no number is named -1 in its refusal", unnamed == 1);
    // Re-adding an asset drops its compile record (it compiles again), unless told to keep it.
    const std::string a_png = wren_text(root + "/images/a.png");
    const std::string compiled = "Assets.unmodified(db, null, \"v1\", \"images/a.png\")\n";
    const std::string asked = "\nAssets.is_modified(db, \"v1\", \"images/a.png\")";
    check(t, setup,
          {
              {compiled + "Assets.db_add_item_with_id(db, \"images/a.png\", " + a_png + ", false, false)" + asked, "false"},
              {compiled + "Assets.db_add_item_with_id(db, \"images/a.png\", " + a_png + ", false, true)" + asked, "true"},
              {compiled + "Assets.db_add_item_with_id(db, \"images/a.png\", " + a_png + ", false)" + asked, "true"},
              {compiled + "Assets.db_add_item(db, " + wren_text(root) + ", " + a_png + ", false)" + asked, "true"},
          });
  });

  vorn::test::register_test("script.assets", "the binary image: compile, parse back, and every truncation refused", [] {
    AssetsScript t;
    ProjectDb project(t);
    const std::string& h = project.handle;
    std::string setup = "var db = " + h + "\nvar rows = Fn.new {|d| Assets.list(d).map {|r| r[\"asset\"] + \" \" + r[\"meta_uuid\"] }.toList.toString }\n";
    EXPECT("parse of compile lists the same assets and UUIDs in order",
           t.eval(setup + "var copy = Assets.db_parse(Assets.db_compile(db))\nvar same = rows.call(copy) == rows.call(db)\n"
                          "Assets.db_destroy(copy)\nsame") == "true");
    EXPECT("the image is kept", t.run("image", "var Image = Assets.db_compile(" + h + ")\n"));
    WrenVM* vm = t.script.vm;
    wrenEnsureSlots(vm, 1);
    wrenGetVariable(vm, "image", "Image", 0);
    int length = 0;
    const char* bytes = wrenGetSlotType(vm, 0) == WREN_TYPE_STRING ? wrenGetSlotBytes(vm, 0, &length) : nullptr;
    std::string image = bytes ? std::string(bytes, (size_t)length) : std::string();
    EXPECT("the image starts with its magic", image.rfind("ASDB", 0) == 0);
    u64 before = live_databases();
    bool all_null = true;
    {
      LogCapture quiet(spdlog::level::critical);
      for (size_t n = 0; n < image.size() && all_null; ++n) all_null = t.parse(image.data(), n) == "null";
    }
    EXPECT("every truncation of the image answers null", all_null && !image.empty());
    EXPECT("and leaves no database behind", live_databases() == before);
    std::string foreign = "ASDX" + image.substr(4);
    std::string answer;
    i32 lines = vorn::test::count_problem_lines("parse refused", [&] { answer = t.parse(foreign.data(), foreign.size()); });
    EXPECT("foreign bytes answer null with one log line", answer == "null" && lines == 1);
    lines = vorn::test::count_problem_lines("parse refused", [&] { answer = t.parse(image.data(), image.size() - 1); });
    EXPECT("bytes one short answer null with one log line", answer == "null" && lines == 1);
    EXPECT("a number answers null", t.eval("Assets.db_parse(3)") == "null");
  });
}

// A script's compile records: the version asked for is found under whatever type recorded it,
// and the other decisions (a dirty mark, a record without a time, new content, a ninth type)
// still answer "compile".
void register_compile_records() {
  vorn::test::register_test("script.assets", "compile records: the version under any type", [] {
    AssetsScript t;
    ProjectDb project(t);
    const std::string setup = "var db = " + project.handle + "\nvar names = Fn.new {|rows| rows.map {|r| r[\"asset\"] }.toList }\n";
    const std::string text = wren_text(project.root + "/readme.txt"), ghost = wren_text(project.root + "/ghost.txt");
    check(t, setup,
          {
              {"Assets.unmodified(db, \"game: type/text\", \"v1\", \"readme.txt\")\n"
               "[Assets.is_modified(db, \"v1\", \"readme.txt\"), names.call(Assets.modified(db, \"v1\")).contains(\"readme.txt\"), "
               "names.call(Assets.modified(db, \"v1\", \"txt\")), names.call(Assets.modified(db, \"v1\", \"txt\", null)), "
               "names.call(Assets.modified(db, \"v1\", \"txt\", null, " + text + ")), Assets.db_version_changed(db, \"game: type/text\", \"v1\")]",
               "[false, false, [], [], [], []]"},
              {"[Assets.is_modified(db, \"v2\", \"readme.txt\"), Assets.is_modified(db, null, \"readme.txt\"), "
               "names.call(Assets.modified(db, \"v2\", \"txt\"))]",
               "[true, true, [readme.txt]]"},
              {"var q = AssetQuery.new()\nq[\"ext\"] = \"txt\"\nq[\"version\"] = \"v1\"\nvar found = q.run(db)\nq[\"version\"] = \"v2\"\n"
               "[found, q.run(db)]",
               "[[], [readme.txt]]"},
              // A second type's version is found too; the first stays.
              {"Assets.unmodified(db, \"game: type/other\", \"v2\", \"readme.txt\")\n"
               "[Assets.is_modified(db, \"v1\", \"readme.txt\"), Assets.is_modified(db, \"v2\", \"readme.txt\")]",
               "[false, false]"},
              {"Assets.modify(db, \"readme.txt\")\nvar dirty = Assets.is_modified(db, \"v1\", \"readme.txt\")\n"
               "Assets.unmodified(db, \"game: type/text\", \"v1\", \"readme.txt\")\n[dirty, Assets.is_modified(db, \"v1\", \"readme.txt\")]",
               "[true, false]"},
              // A file that is not there records no time: its version entry does not count.
              {"Assets.db_add_item_with_id(db, \"ghost.txt\", " + ghost + ", false)\n"
               "Assets.unmodified(db, \"game: type/text\", \"v1\", \"ghost.txt\")\nAssets.is_modified(db, \"v1\", \"ghost.txt\")",
               "true"},
              // Eight types hold their versions; a ninth is not recorded and keeps answering "compile".
              {"for (i in 1..9) Assets.unmodified(db, \"game: type/t%(i)\", \"w%(i)\", \"images/b.png\")\n"
               "(1..9).map {|i| Assets.is_modified(db, \"w%(i)\", \"images/b.png\") }.toList",
               "[false, false, false, false, false, false, false, false, true]"},
          });
    // New content: every version recorded before is dropped at the next record.
    const std::string readme = project.root + "/readme.txt";
    EXPECT("the text changes", vorn::test::put_file(readme, "changed words") && vorn::test::set_file_time(readme, 2000000000));
    check(t, setup,
          {
              {"Assets.db_index_root(db, 0)\n[Assets.is_modified(db, \"v1\", \"readme.txt\"), Assets.is_modified(db, \"v2\", \"readme.txt\")]",
               "[true, true]"},
              {"Assets.unmodified(db, \"game: type/other\", \"v2\", \"readme.txt\")\n"
               "[Assets.is_modified(db, \"v1\", \"readme.txt\"), Assets.is_modified(db, \"v2\", \"readme.txt\")]",
               "[true, false]"},
          });
  });
}

void register_runtime() {
  vorn::test::register_test("script.assets", "handles, data, scripts and the string table", [] {
    AssetsScript t;
    static const u8 kBlob[] = {'a', 0, 'b', 0, 0, 'c'};
    ID32 type = strings::add("vorn: type/fixture.asset");
    vorn::assets::set_parcel_data(type, strings::add("blob"), kBlob, sizeof kBlob);
    TempDir dir;
    std::string file = dir.at("compiled.bin");
    vorn::io::write_file(file.c_str(), "\0x\0", 3);
    vorn::assets::set_data_path(type, strings::add("on_disk"), strings::add(file.c_str()));
    check(t, "",
          {
              {"Assets.get_handle(3, \"x\")", "<error: invalid type ID passed to Assets.get_handle() - expected a string!>"},
              {"Assets.get_handle(3, 4)", "<error: invalid type ID passed to Assets.get_handle() - expected a string!>"},
              {"Assets.get_handle(\"vorn: type/fixture.asset\", 4)",
               "<error: invalid asset ID passed to Assets.get_handle() - expected a string!\n>"},
              {"Assets.get_handle(\"vorn: type/fixture.asset\", \"never\")", "0"},
              {"Assets.set_handle(\"vorn: type/fixture.asset\", \"thing\", 7)\nAssets.get_handle(\"vorn: type/fixture.asset\", \"thing\")",
               "7"},
              {"Assets.get_id_from_handle(\"vorn: type/fixture.asset\", 7)", "thing"},
              {"Assets.get_id_from_handle(\"vorn: type/fixture.asset\", 7 + 6 * 4294967296)", "thing"},
              {"Assets.get_id_from_handle(\"vorn: type/fixture.asset\", 8)", "null"},
              // A handle that is no integer (infinite, NaN, beyond 64 bits) names no asset, not handle 1.
              {"Assets.set_handle(\"vorn: type/fixture.asset\", \"first\", 1)\n"
               "[1, 1/0, -1/0, 0/0, 2.pow(64), -(2.pow(64))].map {|h| Assets.get_id_from_handle(\"vorn: type/fixture.asset\", h) }.toList",
               "[first, null, null, null, null, null]"},
              {"Assets.set_handle(\"vorn: type/image.asset\", \"img/dot\", 5)\nAssets.get_image(\"img/dot\") == 8 * 4294967296 + 5",
               "true"},
              {"Assets.get_image(\"img/none\")", "<error: cannot find requested image `img/none`, was it loaded by a parcel?>"},
              {"Assets.get_material(\"mat/none\")",
               "<error: cannot find requested material instance `mat/none`, was it loaded by a parcel?>"},
              {"Assets.has_material(\"mat/none\")", "false"},
              {"Assets.set_handle(\"vorn: type/material.asset\", \"mat/dot\", 6)\n"
               "[Assets.has_material(\"mat/dot\"), Assets.get_material(\"mat/dot\") == 6 * 4294967296 + 6]",
               "[true, true]"},
              {"Assets.has_material_basis(\"basis/none\")", "false"},
              {"Assets.get_script(5)", "null"},
              {"Assets.get_script(\"vorn/no_such_module\")", "null"},
              {"Strings.add_(-5, \"negative\")", "4294967291"},
              {"Strings.add_(-5, \"negative\")\nStrings.get(4294967291)", "negative"},
              {"Strings.add_(5, 6)", "<error: Strings.add_ expects the id as a number and the text as a string>"},
              {"Assets.has_data(\"vorn: type/fixture.asset\", \"blob\")", "true"},
              {"Assets.get_data(\"vorn: type/fixture.asset\", \"blob\").bytes.toList", "[97, 0, 98, 0, 0, 99]"},
              {"Assets.get_data(\"vorn: type/fixture.asset\", \"blob\")\nAssets.get_data(\"vorn: type/fixture.asset\", \"blob\").bytes.count",
               "6"},
              {"Assets.get_data(\"vorn: type/fixture.asset\", \"on_disk\").bytes.toList", "[0, 120, 0]"},
              {"Assets.get_data(\"vorn: type/fixture.asset\", \"none\")", "null"},
              {"Assets.get_block(\"vorn: type/fixture.asset\")", "0"},
              {"Strings.add_(123456, \"not its hash\")", "123456"},
              {"Strings.add_(123456, \"not its hash\")\nStrings.get(123456)", "not its hash"},
              {"Strings.get(\"123456\")", "null"},
              {"Strings.get(654321)", "null"},
              {"Assets.handle_loaders([\"vorn: type/image.asset\"])", "null"},
              {"Assets.handle_loaders(5)", "<error: Assets.handle_loaders expects a list of asset type names>"},
              {"Assets.get_script(\"vorn/semver\").startsWith(\"\")", "true"},
              {"Assets.get_script(\"vorn/semver\").count > 100", "true"},
              {"Assets.load_render_pipeline(\"fixture\", " + wren_text(dir.at("none.bin")) + ")",
               "<error: vorn / assets / failed to load render pipeline `fixture` at path `" + dir.at("none.bin") + "`>"},
          });
    i32 refused = vorn::test::count_problem_lines("was refused, nothing was registered", [&] {
      EXPECT("render data that is not render data is no fiber error",
             t.eval("Assets.load_render_pipeline(\"fixture\", " + wren_text(file) + ")\n1") == "1");
    });
    EXPECT("and is logged as refused", refused == 1);
    {
      // A basis the renderer defines, beside one it does not.
      vorn::render::test::GeoFixture fx;
      EXPECT("has_material_basis answers for a defined basis",
             t.eval("[Assets.has_material_basis(\"test: basis/geo_plain\"), Assets.has_material_basis(\"test: basis/none\")]") ==
                 "[true, false]");
    }
    vorn::assets::set_parcel_data(type, strings::add("blob"), nullptr, 0);
  });

  vorn::test::register_test("script.assets", "dev parcels as maps, id lists without texts", [] {
    AssetsScript t;
    vorn::assets::testing::define_change_block();
    TempDir dir;
    const char* row_type = "vorn: asset/test/script_parcel_row.block";
    vorn::assets::testing::define_once(row_type, "block = { fields = [ { name = \"value\" type = \"number\" } ] }");
    blocks::BlockStruct b = blocks::create(strings::add(row_type));
    blocks::add(b, strings::add("rows/one"));
    blocks::add(b, strings::add("rows/two"));
    // The rows of a type's block by their ids, one never interned as <unknown>, in row order.
    {
      ID32 listed = strings::add("vorn: type/fixture_listed.asset");
      blocks::BlockStruct rows = blocks::create(strings::add(row_type));
      blocks::add(rows, strings::add("rows/b"));
      blocks::add(rows, (ID32)0x5eedf00eu);
      blocks::add(rows, strings::add("rows/a"));
      vorn::assets::register_asset_block(listed, rows, false);
      EXPECT("list_ids names each row of the type's block",
             t.eval("var db = Assets.db_init()\nvar ids = Assets.list_ids(db, \"vorn: type/fixture_listed.asset\")\n"
                    "var none = Assets.list_ids(db, \"vorn: type/fixture_unlisted.asset\")\nAssets.db_destroy(db)\n[ids, none]") ==
                 "[[rows/b, <unknown>, rows/a], []]");
      vorn::assets::register_asset_block(listed, 0, false);
      blocks::destroy(rows);
    }
    u64 size = 0;
    u8* block_bytes = blocks::compile_to_bytes(b, size);
    std::string block_path = dir.at("rows.block"), art = dir.at("art.bin"), parcel = dir.at("dev.parcel");
    vorn::io::write_file(block_path.c_str(), block_bytes, size);
    blocks::free_bytes(block_bytes);
    blocks::destroy(b);
    vorn::io::write_file(art.c_str(), "x", 1);
    vn::Array<u8> out(vn::default_allocator());
    vorn::assets::ParcelWriter w{out};
    w.dev_head(3);
    w.text("vorn: type/fixture_rows.asset");
    w.u32_((u32)block_path.size());
    w.bytes(block_path.data(), block_path.size(), true);
    w.u64_(0);
    w.text("vorn: type/fixture_art.asset");
    w.u32_(0);
    w.u64_(2);
    w.text("art/a");
    w.text(art);
    w.text("art/b");
    w.text(art);
    // The same type again: its entry replaces the first.
    w.text("vorn: type/fixture_rows.asset");
    w.u32_(0);
    w.u64_(1);
    w.text("art/c");
    w.text(art);
    vorn::io::write_file(parcel.c_str(), out.items, out.count);
    std::string half = dir.at("half.parcel");
    vorn::io::write_file(half.c_str(), out.items, out.count / 2);
    std::string load = "var m = Assets.dev_load_parcel(" + wren_text(parcel) + ", \"fixture\")\n";
    check(t, "",
          {
              {load + "[m.count, m.containsKey(\"vorn: type/fixture_rows.asset\"), m.containsKey(\"vorn: type/fixture_art.asset\")]",
               "[2, true, true]"},
              {load + "var e = m[\"vorn: type/fixture_art.asset\"]\n[e.count, e[\"assets\"], e[\"artifacts\"]]",
               "[2, [], [art/a, art/b]]"},
              {load + "var e = m[\"vorn: type/fixture_rows.asset\"]\n[e[\"assets\"], e[\"artifacts\"]]", "[[], [art/c]]"},
              {"Assets.dev_load_parcel(" + wren_text(dir.at("none.parcel")) + ", \"fixture\")", "null"},
              {"Assets.dev_load_parcel(" + wren_text(art) + ", \"fixture\")", "null"},
              {"Assets.dev_load_parcel(" + wren_text(half) + ", \"fixture\")", "null"},
              {"Assets.dev_load_parcel(5, \"fixture\")",
               "<error: Assets.dev_load_parcel expects the parcel path and the load tag as strings>"},
          });
    // The first entry of the type, before the repeat replaced it, listed the block's rows.
    vn::array::clear(out);
    w.dev_head(1);
    w.text("vorn: type/fixture_rows.asset");
    w.u32_((u32)block_path.size());
    w.bytes(block_path.data(), block_path.size(), true);
    w.u64_(0);
    vorn::io::write_file(parcel.c_str(), out.items, out.count);
    EXPECT("a type with rows and no artifacts",
           t.eval(load + "var e = m[\"vorn: type/fixture_rows.asset\"]\n[e[\"assets\"], e[\"artifacts\"]]") ==
               "[[rows/one, rows/two], []]");

    // An id that was never interned is left out of an id list with one warning.
    WrenVM* vm = t.script.vm;
    vn::Array<ID32> ids(vn::default_allocator());
    vn::array::push(ids, strings::add("known/one"));
    vn::array::push(ids, (ID32)0x5eedf00du);
    i32 warned = vorn::test::count_problem_lines("refs list returned is incomplete for `label`", [&] {
      vorn::script::assets::write_id_list(vm, "label", ids);
    });
    EXPECT("the list has the known id only, with one warning",
           wrenGetListCount(vm, 0) == 1 && warned == 1 && strcmp((wrenGetListElement(vm, 0, 0, 1), wrenGetSlotString(vm, 1)), "known/one") == 0);
  });
}

void register_modules_and_game() {
  vorn::test::register_test("script.assets", "both modules bind every method and come in through the import list", [] {
    namespace pt = vorn::script::project_testing;
    pt::BootVM boot;
    TempDir project;
    boot.eval("var db = IO.init_default_asset_db(" + wren_text(project.path) + ")\n" + "IO.db_define_root(db, " +
              wren_text(pt::engine_module_folder()) + ", \"assets\", \"vorn: \")");
    LogCapture log;
    std::string got = boot.eval("[Assets.db_tag_root(\"a.b\"), Audio.kind_of(0), Bus.valid(0)]",
                                "import \"vorn: assets\" for Assets\nimport \"vorn: audio\" for Audio, Bus\n");
    EXPECT("the modules import from the engine's module folder (got " + got + ")", got == "[a, unknown, false]");
    EXPECT("the import list takes them in", boot.eval("1", "import \"vorn/imports\"\n") == "1" && pt::g_quits == 0);
    EXPECT("with no method missing", !log.has("missing bind method") && !log.has("Could not find foreign method"));

    // A class with a method no binder has stops the module.
    ScriptVM other;
    EXPECT("an unbound Assets method fails", !other.interpret("vorn: assets", "class Assets {\n  foreign static nope(a)\n}\n"));
    EXPECT("an unbound Audio method fails", !other.interpret("vorn: audio", "class Audio {\n  foreign static nope(a)\n}\n"));
  });

  vorn::test::register_test("script.assets", "a game lists its images, asks for one and plays a sound", [] {
    using namespace vorn::script::project_testing;
    if (!dev_runtime_runs_projects()) {
      VORN_SKIP(kSuite, "a game uses assets and audio", "the stored development runtime does not run projects yet");
      return;
    }
    TempDir t;
    std::string project = copy_sample(t);
    EXPECT("the image is written", vorn::script::assets::testing::write_dot_png(project + "/images/dot.png", 13));
    vorn::audio::testing::Bytes beep = vorn::audio::testing::tone(0.25);
    std::string wav = project + "/sfx/beep.bin";
    put(wav, std::string((const char*)beep.data(), beep.size()));
    vn::Array<u8> out(vn::default_allocator());
    vorn::assets::ParcelWriter w{out};
    w.dev_head(1);
    w.text("vorn: type/audio.asset");
    w.u32_(0);
    w.u64_(1);
    w.text("sfx/beep");
    w.text(wav);
    put(project + "/sfx.parcel", std::string((const char*)out.items, out.count));
    put(project + "/game.wren", R"GAME(import "vorn/io" for IO
import "vorn: assets" for Assets
import "vorn: audio" for Audio

class Game {
  construct new(handler) {
    var quit_after = handler.flags.value("quit_after", false)
    _quit_after = quit_after == null ? 1 : Num.fromString(quit_after)
    _ticks = 0
  }

  ready() {
    var db = Assets.db_default()
    // The project's own, beside the engine module's.
    var images = Assets.list(db, "png").map {|r| r["id"] }.where {|id| !id.startsWith("vorn: ") }.toList
    Sys.print("fixture / assets / images %(images)")
    // The image loader made the compiled image on the null device (a record without texels).
    var image = Fiber.new { Assets.get_image("images/dot") }
    var tagged = image.try()
    var handle = Assets.get_handle("vorn: type/image.asset", "images/dot")
    Sys.print("fixture / assets / image data %(Assets.has_data("vorn: type/image.asset", "images/dot")) handle %(handle != 0) get_image %(image.error == null ? tagged == 8 * 4294967296 + handle : image.error)")
    var parcel = Assets.dev_load_parcel("sfx.parcel", "fixture")
    var beep = Audio.source_("sfx/beep")
    _voice = Audio.play(beep, 0.5)
    Sys.print("fixture / audio / parcel %(parcel["vorn: type/audio.asset"]["artifacts"]) loaded %(Audio.loaded(beep)) voice %(_voice) playing %(Audio.playing(_voice))")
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
    EXPECT("it listed the project's images", has(r, "fixture / assets / images [images/dot]"));
    EXPECT("its image compiled and loaded: get_image answers the loaded handle tagged image",
           has(r, "fixture / assets / image data true handle true get_image true"));
    EXPECT("it played the sound from the parcel",
           has(r, "fixture / audio / parcel [sfx/beep] loaded true voice ") && has(r, " playing true") &&
               !has(r, "voice 4294967295") && !has(r, "voice 0 "));
    EXPECT("no method was missing", !has(r, "missing bind method") && !has(r, "Could not find foreign method"));
    if (r.exit_code != 0 || !has(r, "playing true")) spdlog::info("{}\n", r.out);
  });
}

VORN_TEST_REGISTRAR(register_databases);
VORN_TEST_REGISTRAR(register_tags_and_links);
VORN_TEST_REGISTRAR(register_compile_records);
VORN_TEST_REGISTRAR(register_runtime);
VORN_TEST_REGISTRAR(register_modules_and_game);

}  // namespace

}}  // namespace VORN_UNIT
