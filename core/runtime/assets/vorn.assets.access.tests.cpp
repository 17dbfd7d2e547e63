// Record access: lookups by asset and UUID, references and dependencies, broken texts,
// resetting links and marking assets modified.

#include <string>
#include <vector>

#include "core/runtime/assets/vorn.assets.db.h"
#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.io.tests.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("assets.access");

namespace {

using namespace vorn;
using namespace vorn::assets;


ID32 key(const char* text) { return strings::add(text); }

// A database with the files a.png ... e.png added under one root.
struct Db : testing::TestDb {
  io::testing::TempDir temp;
  Db() {
    testing::make_tree(temp.path, {"a.png", "b.png", "c.png", "d.png", "e.png", "x.png"});
    db::define_root(handle, temp.path.c_str(), "", "");
    for (const char* f : {"a.png", "b.png", "c.png", "d.png", "e.png", "x.png"})
      db::add_item(handle, temp.path.c_str(), (temp.path + "/" + f).c_str(), false);
  }
  // The asset texts of a list of keys, joined by ','.
  std::string names(void (*get)(u32, ID32, vn::Array<ID32>&), const char* asset) {
    vn::Array<ID32> out(vn::default_allocator());
    get(handle, key(asset), out);
    std::string s;
    for (ID32 k : out) s += (s.empty() ? "" : ",") + std::string(strings::get(k));
    return s;
  }
  std::string broken(const char* asset) {
    vn::Array<const char*> out(vn::default_allocator());
    db::get_broken(handle, key(asset), out);
    std::string s;
    for (const char* t : out) s += (s.empty() ? "" : ",") + std::string(t);
    return s;
  }
  DBTimes times(const char* asset) { return vn::hash::get(data().times, key(asset), DBTimes{}); }
};

void register_access() {
  vorn::test::register_test("assets.access", "lookups by asset key and UUID", [] {
    Db d;
    DBItem a = db::asset_from_id(d.handle, key("a.png"));
    EXPECT("a record is found by its asset key", a.asset_key == key("a.png") && a.root_index == 0 &&
                                                                 std::string(a.asset) == "a.png");
    DBItem by_uuid = db::asset_from_uuid(d.handle, a.uuid);
    EXPECT("and by its UUID", by_uuid.asset_key == key("a.png"));
    {
      vorn::test::LogCapture log(spdlog::level::debug);
      DBItem miss = db::asset_from_id(d.handle, key("nothing.png"));
      EXPECT("a miss is the empty record", miss.root_index == -1 && miss.asset == nullptr && miss.id_key == 0 &&
                                                           !core::uuid_valid(miss.uuid));
      EXPECT("a miss logs one debug line with the asset text",
                 log.has("failed to find the associated asset id... asset id `nothing.png`"));
      EXPECT("has: false for a key without a record", !db::has(d.handle, key("nothing.png")));
      DBItem none = db::asset_from_uuid(d.handle, core::uuid_parse("3b241101-e2bb-4255-8caf-4136c566a962"));
      EXPECT("an unknown UUID is the empty record, logged",
                 none.root_index == -1 && log.has("asset meta uuid... `3b241101-e2bb-4255-8caf-4136c566a962`"));
    }
    EXPECT("has: true for every record", db::has(d.handle, key("a.png")) && db::has(d.handle, key("x.png")));
    u32 dead = db::init();
    db::destroy(dead);
    vorn::test::LogCapture log(spdlog::level::err);
    EXPECT("a dead handle is refused with a log line",
               db::asset_from_id(dead, key("a.png")).root_index == -1 && !db::has(dead, key("a.png")) &&
                   log.has("asset from id refused: database handle"));
  });

  vorn::test::register_test("assets.access", "references and dependencies", [] {
    Db d;
    db::add_reference(d.handle, key("a.png"), key("b.png"));
    db::add_reference(d.handle, key("a.png"), key("c.png"));
    EXPECT("references list the latest first", d.names(db::get_references, "a.png") == "c.png,b.png");
    EXPECT("the target lists who refers to it", d.names(db::get_referenced_by, "b.png") == "a.png");
    EXPECT("plain references are no dependencies", d.names(db::get_dependencies, "a.png").empty());
    db::add_reference(d.handle, key("a.png"), key("missing.png"));
    EXPECT("a reference to an asset without a record records nothing",
               d.names(db::get_references, "a.png") == "c.png,b.png");
    db::add_dependency(d.handle, key("d.png"), key("e.png"));
    EXPECT("a dependency is among the references and the dependencies",
               d.names(db::get_references, "d.png") == "e.png" && d.names(db::get_dependencies, "d.png") == "e.png" &&
                   d.names(db::get_dependents, "e.png") == "d.png" && d.names(db::get_referenced_by, "e.png") == "d.png");
    EXPECT("removing a plain reference answers false",
               !db::remove_reference(d.handle, key("a.png"), key("b.png")) &&
                   d.names(db::get_references, "a.png") == "c.png" && d.names(db::get_referenced_by, "b.png").empty());
    EXPECT("removing a dependency answers true and clears all four lists",
               db::remove_reference(d.handle, key("d.png"), key("e.png")) && d.names(db::get_references, "d.png").empty() &&
                   d.names(db::get_dependencies, "d.png").empty() && d.names(db::get_dependents, "e.png").empty() &&
                   d.names(db::get_referenced_by, "e.png").empty());
    db::add_reference(d.handle, key("x.png"), key("a.png"));
    db::add_reference(d.handle, key("x.png"), key("a.png"));
    db::add_dependency(d.handle, key("x.png"), key("a.png"));
    EXPECT("a pair added again is listed once; a dependency over a reference adds the dependency",
               d.names(db::get_references, "x.png") == "a.png" && d.names(db::get_referenced_by, "a.png") == "x.png" &&
                   d.names(db::get_dependencies, "x.png") == "a.png" && d.names(db::get_dependents, "a.png") == "x.png");
    EXPECT("a removal takes the pair from every list",
               db::remove_reference(d.handle, key("x.png"), key("a.png")) && d.names(db::get_references, "x.png").empty() &&
                   d.names(db::get_referenced_by, "a.png").empty() && d.names(db::get_dependencies, "x.png").empty());
    db::remove_item(d.handle, "c.png");
    EXPECT("links to an asset without a record are skipped", d.names(db::get_references, "a.png").empty());

    db::add_broken(d.handle, key("a.png"), "lost.png", false);
    db::add_broken(d.handle, key("a.png"), "gone.png", true);
    db::add_broken(d.handle, key("b.png"), "other.png", false);
    EXPECT("broken texts are listed per asset in order", d.broken("a.png") == "lost.png,gone.png" &&
                                                                        d.broken("b.png") == "other.png");
  });

  vorn::test::register_test("assets.access", "resetting references", [] {
    Db d;
    db::add_reference(d.handle, key("a.png"), key("b.png"));
    db::add_dependency(d.handle, key("a.png"), key("c.png"));
    db::add_broken(d.handle, key("a.png"), "lost.png", false);
    db::add_broken(d.handle, key("b.png"), "kept.png", false);
    db::add_reference(d.handle, key("x.png"), key("a.png"));
    db::reset_references(d.handle, key("a.png"));
    EXPECT("its references, dependencies and broken texts are gone",
               d.names(db::get_references, "a.png").empty() && d.names(db::get_dependencies, "a.png").empty() &&
                   d.broken("a.png").empty());
    EXPECT("the reverse links are gone too",
               d.names(db::get_referenced_by, "b.png").empty() && d.names(db::get_dependents, "c.png").empty());
    EXPECT("links of other assets to it stay, and other broken texts",
               d.names(db::get_references, "x.png") == "a.png" && d.names(db::get_referenced_by, "a.png") == "x.png" &&
                   d.broken("b.png") == "kept.png");
    EXPECT("with its dependencies all present it is not marked", d.times("a.png").dirty == 0);

    // Two dependencies leave the database: one mark.
    db::add_dependency(d.handle, key("d.png"), key("b.png"));
    db::add_dependency(d.handle, key("d.png"), key("c.png"));
    db::remove_item(d.handle, "b.png");
    db::remove_item(d.handle, "c.png");
    vorn::test::LogCapture log(spdlog::level::debug);
    db::reset_references(d.handle, key("d.png"));
    std::string text = log.text();
    const std::string line = "`d.png` lost a dependency, marked modified";
    size_t first = text.find(line);
    EXPECT("an asset that lost dependencies is marked modified once",
               d.times("d.png").dirty == 1 && first != std::string::npos &&
                   text.find("lost a dependency", first + line.size()) == std::string::npos);
  });

  vorn::test::register_test("assets.access", "marking assets modified", [] {
    Db d;
    db::modify(d.handle, key("a.png"));
    DBTimes t = d.times("a.png");
    EXPECT("an asset without times gets a record with dirty 1 and time 0",
               vn::hash::has(d.data().times, key("a.png")) && t.dirty == 1 && t.time == 0);
    DBTimes compiled;
    compiled.time = 12.5;
    vn::hash::set(d.data().times, key("b.png"), compiled);
    db::begin_modified_view(d.handle);
    db::modify(d.handle, key("b.png"));
    EXPECT("while a view is open the asset joins the view and its times stay",
               vn::hash::get(d.data().modified_view, key("b.png"), false) && d.times("b.png").dirty == 0 &&
                   d.times("b.png").time == 12.5);
    db::end_modified_view(d.handle);
    EXPECT("closing the view empties it", !d.data().modified_view_open && vn::hash::size(d.data().modified_view) == 0);
    db::modify(d.handle, key("b.png"));
    EXPECT("after the view the times record is marked, its time kept",
               d.times("b.png").dirty == 1 && d.times("b.png").time == 12.5);
    vorn::test::LogCapture log(spdlog::level::err);
    u64 before = vn::hash::size(d.data().times);
    db::modify(d.handle, key("nothing.png"));
    EXPECT("an unknown asset is logged and nothing changes",
               log.has("modify failed to find the associated asset id") && vn::hash::size(d.data().times) == before);
  });
}

VORN_TEST_REGISTRAR(register_access);

}  // namespace

}}  // namespace VORN_UNIT
