// Needs-compile decisions: the per-asset test with its touch, dirty and version rules, the
// compile order with cycles, the filtered scans, the change queries and the asset states.

#include <cstdio>
#include <string>
#include <vector>

#include "core/runtime/assets/vorn.assets.db.h"
#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/io/vorn.io.tests.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("assets.compile");

namespace {

using namespace vorn;
using namespace vorn::assets;


ID32 key(const char* text) { return strings::add(text); }

std::string joined(const vn::Array<DBItem>& items) {
  std::string s;
  for (const DBItem& item : items) s += (s.empty() ? "" : ",") + std::string(item.asset, (size_t)item.asset_len);
  return s;
}

std::string joined(const vn::Array<ID32>& keys) {
  std::string s;
  for (ID32 k : keys) s += (s.empty() ? "" : ",") + std::string(strings::get(k));
  return s;
}

// A project folder indexed as the database's only root (no prefix, so asset texts are the
// relative paths).
struct Project : testing::TestDb {
  io::testing::TempDir temp;
  explicit Project(std::initializer_list<const char*> files) {
    testing::make_tree(temp.path, files);
    db::define_root(handle, temp.path.c_str(), "", "");
    index();
  }
  void index() { db::index_root(handle, 0); }
  std::string path(const char* file) const { return temp.path + "/" + file; }
  // The file's modification time set to a whole second.
  void set_mtime(const char* file, i64 seconds) const { vorn::test::set_file_time(path(file), seconds); }
  DBItem& item(const char* asset) {
    u64 at = vn::hash::get(data().asset_index, key(asset), (u64)~0ull);
    return data().items.items[at < data().items.count ? at : 0];
  }
  DBTimes times(const char* asset) { return vn::hash::get(data().times, key(asset), DBTimes{}); }
  bool needs(const char* asset, const char* type, const char* version) {
    return db::is_modified(handle, type, version, key(asset));
  }
  std::string modified(const char* type, const char* version) {
    vn::Array<DBItem> out(vn::default_allocator());
    db_modified(data(), type, version, out);
    return joined(out);
  }
  void compiled(const char* asset, const char* type, const char* version) { db_unmodified(data(), type, version, key(asset)); }
};

void register_decisions() {
  vorn::test::register_test("assets.compile", "the needs-compile test: records, versions, dirty marks", [] {
    Project p({"a.png", "b.png", "f/c.png"});
    {
      vorn::test::LogCapture log(spdlog::level::debug);
      EXPECT("without records everything needs compiling, folders too",
                 p.modified(nullptr, "v1") == "f,f/c.png,a.png,b.png" &&
                     log.has("vorn / assets / db / why / a.png / no times record, never compiled or the times file lost it"));
    }
    p.compiled("a.png", "image", "v1");
    p.compiled("a.png", "font", "v7");
    p.compiled("b.png", nullptr, "v1");
    DBTimes a = p.times("a.png");
    EXPECT("a recorded compile holds the file's time, its content hash and one entry per type",
               a.time == p.item("a.png").modified_time && a.time == io::modified_time(p.path("a.png").c_str()) &&
                   a.hash == content_hash(p.path("a.png").c_str()) && a.version_count == 2 && a.dirty == 0 && a.root == 0);

    // Each case asks about one asset with a (type, version) pair.
    struct Ask {
      const char* why;
      const char* asset;
      const char* type;
      const char* version;
      bool needs;
    };
    const Ask asks[] = {
        {"the recorded pair needs nothing", "a.png", "image", "v1", false},
        {"the second handler's pair needs nothing", "a.png", "font", "v7", false},
        {"another version of the handler needs compiling", "a.png", "image", "v2", true},
        {"another handler with the same version text needs compiling", "a.png", "font", "v1", true},
        {"a handler never recorded needs compiling", "a.png", "mesh", "v1", true},
        {"a compile without a type is found by a query without one", "b.png", nullptr, "v1", false},
        {"but not by a handler that names its type", "b.png", "image", "v1", true},
        {"a query without a type finds the version under any type", "a.png", nullptr, "v1", false},
        {"and the second handler's version too", "a.png", nullptr, "v7", false},
        {"a version no type holds needs compiling, without a type too", "a.png", nullptr, "v2", true},
        {"a query without a version finds no entry of version 0", "a.png", nullptr, nullptr, true},
        {"an asset without a record needs compiling", "f/c.png", "image", "v1", true},
    };
    for (const Ask& q : asks) EXPECT(q.why, p.needs(q.asset, q.type, q.version) == q.needs);

    db::modify(p.handle, key("a.png"));
    {
      vorn::test::LogCapture log(spdlog::level::debug);
      EXPECT("a dirty mark beats a matching time, hash and version",
                 p.needs("a.png", "image", "v1") &&
                     log.has("why / a.png / marked dirty by modify, the file itself was not checked"));
    }
    p.compiled("a.png", "image", "v1");
    EXPECT("recording the compile clears the mark and keeps the other handler",
               !p.needs("a.png", "image", "v1") && !p.needs("a.png", "font", "v7"));

    db_unmodified(p.data(), "image", "v1", key("nothing.png"));
    EXPECT("recording an unknown asset changes nothing", !vn::hash::has(p.data().times, key("nothing.png")));
    DBTimes full = p.times("b.png");
    for (i32 i = 0; i < 9; ++i) p.compiled("b.png", ("type" + std::to_string(i)).c_str(), "v1");
    {
      vorn::test::LogCapture log(spdlog::level::warn);
      p.compiled("b.png", "one more", "v1");
      EXPECT("a ninth type is not recorded, with a warning",
                 p.times("b.png").version_count == 8 && full.version_count == 1 && p.needs("b.png", "one more", "v1") &&
                     log.has("`b.png` has more than 8 types over it, it will recompile every build"));
    }
  });

  vorn::test::register_test("assets.compile", "touched files, new content and unreadable files", [] {
    Project p({"a.png", "b.png"});
    p.set_mtime("a.png", 1000000);
    p.index();
    p.compiled("a.png", "image", "v1");
    p.compiled("a.png", "font", "v1");
    EXPECT("the compile holds the indexed time", p.times("a.png").time == 1000000.0);

    // Saved again without changes: the time moves, the content does not.
    p.set_mtime("a.png", 1000100);
    p.index();
    {
      vorn::test::LogCapture log(spdlog::level::debug);
      EXPECT("a touched-only file needs nothing and its record takes the new time",
                 !p.needs("a.png", "image", "v1") && p.times("a.png").time == 1000100.0 &&
                     log.has("why / a.png / mtime moved 1000000 to 1000100 but the content hash matches, touched only"));
    }
    {
      vorn::test::LogCapture log(spdlog::level::debug);
      // New bytes under the same time: the file is no longer read, so they go unseen.
      io::write_file(p.path("a.png").c_str(), "other bytes", 11);
      p.set_mtime("a.png", 1000100);
      p.index();
      EXPECT("the next query does not hash the file again",
                 !p.needs("a.png", "image", "v1") && !log.has("touched only") && !log.has("content changed"));
    }
    p.set_mtime("a.png", 1000200);
    p.index();
    {
      vorn::test::LogCapture log(spdlog::level::debug);
      EXPECT("new content with a new time needs compiling, and the record keeps its old time",
                 p.needs("a.png", "image", "v1") && p.times("a.png").time == 1000100.0 &&
                     log.has("why / a.png / content changed, mtime 1000100 to 1000200 and hash differs"));
    }
    p.compiled("a.png", "image", "v1");
    EXPECT("recording new content drops the other handlers' versions",
               p.times("a.png").version_count == 1 && !p.needs("a.png", "image", "v1") && p.needs("a.png", "font", "v1") &&
                   p.times("a.png").hash == content_hash(p.path("a.png").c_str()));

    p.compiled("b.png", "image", "v1");
    p.item("b.png").modified_time += 5;
    remove(p.path("b.png").c_str());
    {
      vorn::test::LogCapture log(spdlog::level::debug);
      vn::Array<ID32> changed(vn::default_allocator());
      db_changed(p.data(), changed);
      EXPECT("an unreadable file needs compiling and counts as changed",
                 p.needs("b.png", "image", "v1") && log.has("why / b.png / content changed") && log.has("and hash unreadable") &&
                     joined(changed) == "b.png");
    }
  });

  vorn::test::register_test("assets.compile", "the modified view and folders", [] {
    Project p({"a.png", "b.png", "f/c.png"});
    for (const char* asset : {"a.png", "b.png", "f", "f/c.png"}) p.compiled(asset, "image", "v1");
    DBItem& folder = p.item("f");
    folder.modified_time += 10;
    EXPECT("a folder is never hashed: a moved time with a recorded version needs nothing",
               p.item("f").is_folder && !p.needs("f", "image", "v1") && p.needs("f", "image", "v2"));
    vn::hash::remove(p.data().times, key("b.png"));
    db::begin_modified_view(p.handle);
    db::modify(p.handle, key("a.png"));
    {
      vorn::test::LogCapture log(spdlog::level::debug);
      EXPECT("in an open view only its marks count, whatever the records and versions",
                 p.modified("image", "v9") == "a.png" &&
                     log.has("why / a.png / marked by a dependency, not checked directly") && !log.has("why / b.png"));
    }
    EXPECT("marking in a view leaves the record clean", p.times("a.png").dirty == 0);
    db::end_modified_view(p.handle);
    EXPECT("after the view the records decide again", p.modified("image", "v1") == "b.png");
  });
}
VORN_TEST_REGISTRAR(register_decisions);

// Records named by the table's letters, each with its own UUID, and dependency pairs between them.
struct Graph : testing::TestDb {
  UUID uuid(char letter) { return UUID{0x1000 + (u64)letter, 0x2000 + (u64)letter}; }
  DBItem make(char letter) {
    const char name[2] = {letter, 0};
    DBItem& item = testing::push_item(data(), name);
    item.uuid = uuid(letter);
    return item;
  }
  // "AB" makes A depend on B.
  void depend(const char* pair) { db_references_add(data(), uuid(pair[0]), uuid(pair[1]), true); }
  std::string order(const char* letters) {
    vn::Array<DBItem> items(vn::default_allocator());
    for (const char* c = letters; *c; ++c) vn::array::push(items, make(*c));
    db_compile_order(data(), items);
    std::string out;
    for (const DBItem& item : items) out += item.asset;
    return out;
  }
};

void register_order() {
  vorn::test::register_test("assets.compile", "compile order: dependencies first, cycles last", [] {
    struct Case {
      const char* why;
      const char* items;
      std::vector<const char*> pairs;
      const char* expect;
      std::vector<const char*> cycle;  // logged as in a cycle
    };
    const Case cases[] = {
        {"a chain given backwards compiles forwards", "CBA", {"CB", "BA"}, "ABC", {}},
        {"a mutual pair and an item behind it keep their order, last", "XAB", {"AB", "BA", "XA"}, "XAB", {"X", "A", "B"}},
        {"free items first, cycles after them", "ABCD", {"AB", "BA", "CD"}, "DCAB", {"A", "B"}},
        {"a dependency outside the list or on itself does not delay", "PS", {"PQ", "SS"}, "PS", {}},
        {"an item waits for its last dependency, then follows at once", "EFGH", {"EG", "EH", "FE"}, "GHEF", {}},
        {"one item alone stays", "A", {"AA"}, "A", {}},
        {"a three-cycle and a free item behind it", "MNOZ", {"MN", "NO", "OM"}, "ZMNO", {"M", "N", "O"}},
    };
    for (const Case& c : cases) {
      Graph g;
      for (const char* pair : c.pairs) g.depend(pair);
      vorn::test::LogCapture log(spdlog::level::debug);
      std::string got = g.order(c.items);
      bool logged = true;
      for (const char* name : c.cycle)
        logged = logged && log.has(std::string("order / `") + name + "` is in a dependency cycle, kept in db order");
      bool quiet = !c.cycle.empty() || !log.has("dependency cycle");
      EXPECT(c.why, got == c.expect && logged && quiet);
    }
  });
}
VORN_TEST_REGISTRAR(register_order);

void register_scans() {
  vorn::test::register_test("assets.compile", "scans: extensions, subtypes, paths, folders", [] {
    Project p({"a.png", "b.vn", "c.jpg", "d.input.vn", "e.png", "img.input/", "sub/f.png"});
    auto filtered = [&](const char* ext, const char* subtype) {
      vn::Array<DBItem> out(vn::default_allocator());
      db_modified_filtered(p.data(), "t", "v", ext, subtype, out);
      return joined(out);
    };
    struct Scan {
      const char* why;
      const char* ext;
      const char* subtype;
      const char* expect;
    };
    const Scan scans[] = {
        {"no filter lists every record", nullptr, nullptr, "img.input,sub,sub/f.png,a.png,b.vn,c.jpg,d.input.vn,e.png"},
        {"two extensions split by a comma and a blank", "png, jpg", nullptr, "sub/f.png,a.png,c.jpg,e.png"},
        {"a ninth extension is ignored", "a,b,c,d,e,f,g,h,png", nullptr, ""},
        {"a subtype selects files of that subtype only, never folders", nullptr, "input", "d.input.vn"},
        {"extension and subtype together", "vn", "input", "d.input.vn"},
    };
    for (const Scan& s : scans) EXPECT(s.why, filtered(s.ext, s.subtype) == s.expect);

    vn::Array<DBItem> below(vn::default_allocator());
    db_modified_below(p.data(), "t", "v", "png", nullptr, p.path("sub").c_str(), below);
    vn::Array<DBItem> folders(vn::default_allocator());
    db_modified_folders(p.data(), "t", "v", "input", folders);
    EXPECT("a path prefix keeps the records below it; the folder scan takes folders of the subtype",
               joined(below) == "sub/f.png" && joined(folders) == "img.input");

    p.compiled("a.png", "image", "v1");
    p.compiled("e.png", "image", "v1");
    p.compiled("c.jpg", "image", "v2");
    p.compiled("b.vn", "font", "v1");
    vn::Array<ID32> changed(vn::default_allocator()), versions(vn::default_allocator()), none(vn::default_allocator());
    db::modify(p.handle, key("e.png"));
    db_changed(p.data(), changed);
    db_version_changed(p.data(), "image", "v1", versions);
    db_version_changed(p.data(), "image", nullptr, none);
    EXPECT("changed: dirty or never compiled files, no folders",
               joined(changed) == "sub/f.png,d.input.vn,e.png");
    EXPECT("version changed: only records with an entry of the type and another version",
               joined(versions) == "c.jpg" && none.count == 0);

    // Dependencies reorder the scan's result: sub/f.png depends on a.png.
    db::add_dependency(p.handle, key("sub/f.png"), key("a.png"));
    EXPECT("a scan comes out in compile order", filtered("png", nullptr) == "a.png,e.png,sub/f.png");
  });
}
VORN_TEST_REGISTRAR(register_scans);

void register_states() {
  vorn::test::register_test("assets.compile", "asset states for the debug panels", [] {
    Project p({"a.png", "b.png", "c.png", "d.png", "f/"});
    auto state = [&](const char* asset) { return db::asset_state(p.data(), p.item(asset)); };
    EXPECT("a database without compile records shows no times",
               state("a.png") == db::AssetState::no_times && state("f") == db::AssetState::no_times);
    db::begin_modified_view(p.handle);
    db::modify(p.handle, key("a.png"));
    EXPECT("a mark of the open view shows even without records", state("a.png") == db::AssetState::marked);
    db::end_modified_view(p.handle);

    p.compiled("a.png", "image", "v1");
    p.compiled("b.png", "image", "v1");
    p.compiled("c.png", "image", "v1");
    p.compiled("f", "image", "v1");
    db::modify(p.handle, key("b.png"));
    p.item("c.png").modified_time += 1;
    p.item("f").modified_time += 1;
    DBTimes zero = p.times("a.png");
    zero.time = 0;
    vn::hash::set(p.data().times, key("d.png"), zero);
    struct Want {
      const char* asset;
      db::AssetState state;
      const char* text;
    };
    const Want wants[] = {
        {"a.png", db::AssetState::up_to_date, "up to date"},
        {"b.png", db::AssetState::dirty, "dirty"},
        {"c.png", db::AssetState::mtime_moved, "mtime moved"},
        {"d.png", db::AssetState::never_compiled, "never compiled"},
        {"f", db::AssetState::up_to_date, "up to date"},
    };
    for (const Want& w : wants)
      EXPECT((std::string("state of ") + w.asset + ": " + w.text).c_str(),
                 state(w.asset) == w.state && std::string(db::asset_state_text(state(w.asset))) == w.text);
    vn::hash::remove(p.data().times, key("d.png"));
    EXPECT("no record among others is never compiled", state("d.png") == db::AssetState::never_compiled);

    db::begin_modified_view(p.handle);
    db::modify(p.handle, key("a.png"));
    db::modify(p.handle, key("b.png"));
    EXPECT("a mark beats dirty and up to date",
               state("a.png") == db::AssetState::marked && state("b.png") == db::AssetState::marked);
    db::end_modified_view(p.handle);
    EXPECT("closing the view shows the records again",
               state("a.png") == db::AssetState::up_to_date && state("b.png") == db::AssetState::dirty);

    DBTimes out;
    out.version_count = 99;
    bool missing = db::get_times(p.data(), key("d.png"), out);
    EXPECT("get_times: no record leaves out alone", !missing && out.version_count == 99);
    EXPECT("get_times copies the whole record",
               db::get_times(p.data(), key("a.png"), out) && out.time == p.times("a.png").time &&
                   out.hash == p.times("a.png").hash && out.version_count == 1 &&
                   out.versions[0].type == compile_hash("image") && out.versions[0].version == compile_hash("v1"));
  });
}
VORN_TEST_REGISTRAR(register_states);

}  // namespace

}}  // namespace VORN_UNIT
