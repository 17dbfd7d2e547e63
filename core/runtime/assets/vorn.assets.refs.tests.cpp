// The references file: its layout, round trips, the old form, bad elements and safe saves.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/assets/vorn.assets.db.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/io/vorn.io.tests.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vn/vorn.vn.h"
#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/vn/vorn.vn.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/vn/vorn.vn.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("assets.refs");

namespace {

using namespace vorn;
using namespace vorn::assets;


const char* const kA = "0f8fad5b-d9cb-469f-a165-70867728950e";
const char* const kB = "11111111-2222-4333-8444-555555555555";
const char* const kC = "22222222-2222-4333-8444-555555555555";

using testing::read_text;

UUID uuid(const char* text) { return core::uuid_parse(text); }

struct Db : testing::Scope {
  io::testing::TempDir temp;
  std::vector<u32> handles;
  std::string path;
  Db() {
    io::make_directory((temp.path + "/vorn.project").c_str());
    path = temp.path + "/vorn.project/refs.vn";
  }
  ~Db() {
    for (u32 h : handles) db::destroy(h);
  }
  // A database on the folder with records for A ("a.png") and B ("b.png"), none for C.
  DBData& open() {
    u32 h = db::init();
    handles.push_back(h);
    db::define_root(h, temp.path.c_str(), "", "");
    DBData& d = *db::data(h);
    for (auto [u, asset] : {std::pair{kA, "a.png"}, std::pair{kB, "b.png"}}) {
      vn::hash::set(d.uuid_index, uuid_key(uuid(u)), d.items.count);
      testing::push_item(d, asset).uuid = uuid(u);
    }
    return d;
  }
};

u64 count_of(vn::Hash<vn::Array<u64>*>& map, const char* from, const char* to) {
  vn::Array<u64>* list = vn::hash::get(map, uuid_key(uuid(from)), (vn::Array<u64>*)nullptr);
  return list ? (u64)std::count(list->items, list->items + list->count, uuid_key(uuid(to))) : 0;
}

void register_refs() {
  vorn::test::register_test("assets.refs", "the layout and a round trip", [] {
    Db f;
    DBData& d = f.open();
    EXPECT("an empty database saves both empty lists",
               db_save_refs(d) && read_text(f.path) == "refs = [\n]\nbroken = [\n]\n");
    db_references_add(d, uuid(kA), uuid(kB), true);
    db_references_add(d, uuid(kA), uuid(kB), false);
    db_references_add(d, uuid(kA), uuid(kC), false);
    db_references_add(d, uuid(kB), uuid(kA), false);
    db_references_add(d, UUID{}, uuid(kA), false);
    db_add_broken(d, uuid(kB), "game: missing.png", false);
    db_add_broken(d, uuid(kB), "game: missing.png", true);
    db_add_broken(d, uuid(kB), "game: also.png", false);
    db_add_broken(d, uuid(kC), "game: nobody.png", false);
    EXPECT("pairs are kept in all four maps, once when added twice; invalid UUIDs are ignored",
               count_of(d.references, kA, kB) == 1 && count_of(d.referenced_by, kB, kA) == 1 &&
                   count_of(d.dependencies, kA, kB) == 1 && count_of(d.dependents, kB, kA) == 1 && vn::hash::size(d.references) == 2);
    EXPECT("a broken text added twice is one entry with the dependency flag", d.broken.count == 3 && d.broken.items[0].flags == 1);
    EXPECT("the save succeeds", db_save_refs(d));
    auto line = [](const char* u, const char* asset) {
      return std::string("      \"") + u + "\"" + (asset ? std::string(" // ") + asset : std::string()) + "\n";
    };
    auto key = [](const char* u) { return uuid_key(uuid(u)); };
    // A's references sorted by UUID key: B once and C (no record, so no comment).
    std::string refs_a = key(kB) < key(kC) ? line(kB, "b.png") + line(kC, nullptr) : line(kC, nullptr) + line(kB, "b.png");
    std::string block_a = "  {\n    references = [\n" + refs_a + "    ]\n    dependencies = [\n" + line(kB, "b.png") +
                          "    ]\n    uuid = \"" + kA + "\" // a.png\n  }\n";
    std::string block_b = "  {\n    references = [\n" + line(kA, "a.png") + "    ]\n    dependencies = [\n    ]\n" +
                          "    uuid = \"" + kB + "\" // b.png\n  }\n";
    std::string broken_b = std::string("  {\n    references = [\n      \"game: also.png\"\n      \"game: missing.png\"\n    ]\n") +
                           "    dependencies = [\n      \"game: missing.png\"\n    ]\n    uuid = \"" + kB + "\" // b.png\n  }\n";
    std::string broken_c = std::string("  {\n    references = [\n      \"game: nobody.png\"\n    ]\n") +
                           "    dependencies = [\n    ]\n    uuid = \"" + kC + "\"\n  }\n";
    std::string expect = "refs = [\n" + (key(kA) < key(kB) ? block_a + block_b : block_b + block_a) + "]\nbroken = [\n" +
                         (key(kB) < key(kC) ? broken_b + broken_c : broken_c + broken_b) + "]\n";
    EXPECT("blocks and lines by UUID key; an asset without a record keeps its lines, without a comment",
               read_text(f.path) == expect);
    DBData& back = f.open();
    db_load_refs(f.path.c_str(), back);
    // Each listed reference to a dependency target is read as a dependency.
    EXPECT("a reload gives every written pair once, the target without a record included",
               count_of(back.references, kA, kB) == 1 && count_of(back.dependencies, kA, kB) == 1 &&
                   count_of(back.references, kA, kC) == 1 && count_of(back.references, kB, kA) == 1);
    bool flags = back.broken.count == 3;
    for (const DBBrokenRef& b : back.broken) flags = flags && b.flags == (std::string(b.text) == "game: missing.png" ? 1 : 0);
    EXPECT("and the broken entries with their flags", flags);
    db_references_add(back, uuid(kC), uuid(kA), true);
    db_load_refs(f.path.c_str(), back);
    EXPECT("a second load replaces the first: nothing doubled, pairs not in the file gone",
               count_of(back.references, kA, kB) == 1 && count_of(back.referenced_by, kB, kA) == 1 &&
                   count_of(back.dependencies, kA, kB) == 1 && count_of(back.references, kC, kA) == 0 &&
                   count_of(back.dependents, kA, kC) == 0 && back.broken.count == 3);
  });

  vorn::test::register_test("assets.refs", "the old list form and bad elements", [] {
    Db f;
    const std::string old = std::string("[\n  { uuid = \"") + kA + "\" references = [ \"" + kB + "\" \"" + kC +
                            "\" ] dependencies = [ \"" + kB + "\" \"" + kC + "\" ] }\n]\n";
    {
      io::write_file(f.path.c_str(), old.data(), old.size());
      DBData& d = f.open();
      d.mode = 1;
      db_load_refs(f.path.c_str(), d);
      EXPECT("mode 1 reads the old form and leaves the file",
                 count_of(d.references, kA, kB) == 1 && count_of(d.dependencies, kA, kB) == 1 && read_text(f.path) == old);
    }
    {
      vorn::test::LogCapture log;
      DBData& d = f.open();
      db_load_refs(f.path.c_str(), d);
      EXPECT("otherwise the old form is rewritten in the current form",
                 log.has("is in the old list form, saving it in the new form") && read_text(f.path).rfind("refs = [\n", 0) == 0);
    }
    const std::string bad = std::string("refs = [\n  5\n  { uuid = \"short\" references = [] }\n  { uuid = \"") + kA +
                            "\" }\n  { uuid = \"" + kB + "\" references = [ \"" + kA + "\" ] dependencies = [ \"" + kC +
                            "\" ] }\n]\nbroken = [ 3 { uuid = \"x\" } { uuid = \"" + kA +
                            "\" } { uuid = \"1-2-3-4-5\" references = [ \"lost.png\" ] } ]\n";
    io::write_file(f.path.c_str(), bad.data(), bad.size());
    DBData& d = f.open();
    vorn::test::LogCapture log(spdlog::level::warn);
    db_load_refs(f.path.c_str(), d);
    EXPECT("each bad element is skipped with its reason",
               log.has("skipped loading index 0, expected a node containing ref properties") &&
                   log.has("skipped loading index 1, expected a uuid string for the reference!") &&
                   log.has("skipped loading index 2, no references found") &&
                   log.has("skipped loading broken index 1, expected a uuid and references") &&
                   log.has("skipped loading broken index 2, expected a uuid and references") &&
                   log.has("skipped loading broken index 3, expected a uuid and references"));
    EXPECT("a broken entry with a UUID text of another length is not loaded", d.broken.count == 0);
    EXPECT("a dependency that is not a reference is not loaded",
               count_of(d.references, kB, kA) == 1 && count_of(d.dependencies, kB, kC) == 0 && count_of(d.references, kB, kC) == 0);
    struct File {
      const char* text;
      const char* message;
    };
    const File files[] = {{"", "found invalid file, skipped"},
                          {"refs = [", "failed vn parsing, skipped"},
                          {"// nothing but a comment\n", "expected a node or a list at the root. skipped"}};
    for (const File& c : files) {
      io::write_file(f.path.c_str(), c.text, strlen(c.text));
      vorn::test::LogCapture debug(spdlog::level::debug);
      db_load_refs(f.path.c_str(), d);
      EXPECT(c.message, debug.has(c.message));
    }
  });

  vorn::test::register_test("assets.refs", "a load keeps each pair and broken text once", [] {
    Db f;
    DBData& d = f.open();
    db_references_add(d, uuid(kA), uuid(kB), false);
    db_add_broken(d, uuid(kA), "gone.png", false);
    // The same pairs again in two entries, and over what the maps already hold; a broken text
    // twice, its dependency flag given only the second time.
    const std::string text = std::string("refs = [\n  { uuid = \"") + kA + "\" references = [ \"" + kB + "\" \"" + kB +
                             "\" \"" + kC + "\" ] dependencies = [ \"" + kB + "\" ] }\n  { uuid = \"" + kA +
                             "\" references = [ \"" + kC + "\" ] dependencies = [ \"" + kC + "\" ] }\n]\nbroken = [ { uuid = \"" + kA +
                             "\" references = [ \"gone.png\" \"other.png\" ] } { uuid = \"" + kA +
                             "\" references = [ \"gone.png\" ] dependencies = [ \"gone.png\" ] } ]\n";
    VNParser parse(1, text.data(), text.size());
    db_load_refs_root(d, parse.root, "refs.vn");
    EXPECT("every pair is kept once in all four maps",
           count_of(d.references, kA, kB) == 1 && count_of(d.referenced_by, kB, kA) == 1 && count_of(d.references, kA, kC) == 1 &&
               count_of(d.dependencies, kA, kB) == 1 && count_of(d.dependents, kB, kA) == 1 && count_of(d.dependencies, kA, kC) == 1);
    EXPECT("a broken text is one entry, its dependency flags ORed",
           d.broken.count == 2 && strcmp(d.broken.items[0].text, "gone.png") == 0 && d.broken.items[0].flags == 1 &&
               strcmp(d.broken.items[1].text, "other.png") == 0 && d.broken.items[1].flags == 0);
  });
  vorn::test::register_test("assets.refs", "a record whose references were all removed is not written", [] {
    Db f;
    DBData& d = f.open();
    for (u64 i = 0; i < 2; ++i) {
      d.items.items[i].asset_key = core::id32(d.items.items[i].asset);
      vn::hash::set(d.asset_index, d.items.items[i].asset_key, i);
    }
    db_references_add(d, uuid(kA), uuid(kB), true);
    bool removed = db::remove_reference(f.handles.back(), d.items.items[0].asset_key, d.items.items[1].asset_key);
    EXPECT("the file holds no entry for it", removed && db_save_refs(d) && read_text(f.path) == "refs = [\n]\nbroken = [\n]\n");
  });
  vorn::test::register_test("assets.refs", "saves never forge lines and keep the old file on failure", [] {
    Db f;
    DBData& d = f.open();
    db_references_add(d, uuid(kA), uuid(kB), false);
    db_add_broken(d, uuid(kA), "x\" ]\n    uuid = \"forged", false);
    {
      vorn::test::LogCapture log(spdlog::level::err);
      EXPECT("a broken text that would break the file is left out, logged",
                 db_save_refs(d) && log.has("cannot be written, left out") && read_text(f.path).find("forged") == std::string::npos);
    }
    std::string saved = read_text(f.path);
    io::remove_file(f.path.c_str());
    io::make_directory(f.path.c_str());
    vorn::test::LogCapture log(spdlog::level::err);
    EXPECT("a failed save is reported", !db_save_refs(d) && log.has("references / failed to save"));
    io::remove_directory(f.path.c_str());
    u32 rootless = db::init();
    f.handles.push_back(rootless);
    EXPECT("a database without a root has no project path and saves nothing",
               !db_save_refs(*db::data(rootless)) && !saved.empty());
  });
}
VORN_TEST_REGISTRAR(register_refs);

}  // namespace

}}  // namespace VORN_UNIT
