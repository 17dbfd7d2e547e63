// Compile-times files: the golden line, round trips, what the reader accepts and safe saves.

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/runtime/assets/vorn.assets.db.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/io/vorn.io.tests.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("assets.times");

namespace {

using namespace vorn;
using namespace vorn::assets;


std::string read_text(const char* path) {
  u64 size = 0;
  u8* bytes = io::read_file(path, &size);
  std::string out = bytes ? std::string((const char*)bytes, size) : std::string("<missing>");
  free(bytes);
  return out;
}

// A database on two roots in a temporary folder; records are made directly.
struct Db : testing::Scope {
  io::testing::TempDir temp;
  u32 handle = 0;
  Db() {
    handle = open();
  }
  ~Db() {
    db::destroy(handle);
  }
  // A database on the same two roots (it loads their times files).
  u32 open() {
    u32 h = db::init();
    db::define_root(h, (temp.path + "/project").c_str(), "", "");
    db::define_root(h, (temp.path + "/module").c_str(), "assets", "game: ");
    return h;
  }
  DBData& data() { return *db::data(handle); }
  const char* times_path(i32 root) { return data().roots.items[root].times_path; }
  ID32 add(const char* asset, const DBTimes& t) {
    DBItem& item = testing::push_item(data(), asset);
    item.asset_key = strings::add(asset);
    if (t.time != 0 || t.dirty) vn::hash::set(data().times, item.asset_key, t);
    return item.asset_key;
  }
};

DBTimes times(f64 time, i32 root, i32 dirty = 0) {
  DBTimes t;
  t.time = time;
  t.root = root;
  t.dirty = dirty;
  return t;
}

bool same(const DBTimes& a, const DBTimes& b) {
  bool ok = std::memcmp(&a.time, &b.time, sizeof(f64)) == 0 && a.root == b.root && a.hash == b.hash && a.dirty == b.dirty &&
            a.version_count == b.version_count;
  for (i32 i = 0; ok && i < a.version_count; ++i)
    ok = a.versions[i].type == b.versions[i].type && a.versions[i].version == b.versions[i].version;
  return ok;
}

void register_times() {
  vorn::test::register_test("assets.times", "the golden line and a round trip", [] {
    Db d;
    DBTimes a = times(1734437123.456789, 0, 1);
    a.hash = core::uuid_parse("0f8fad5b-d9cb-469f-a165-70867728950e");
    times_add_version(a, 0x1f, 0xab);
    times_add_version(a, 0x2, 0xffffffffffffffffull);
    d.add("sprites/hero.png", a);
    d.add("never/compiled.png", times(0, 0, 1));
    d.add("game: ui/panel.png", times(0.1, 1));
    d.add("other/root.png", times(5, -1));
    EXPECT("the database saves", db_save_times(d.data()));
    std::string project = read_text(d.times_path(0));
    EXPECT("the line: key, %.17g time, hash, dirty, versions in hex; nothing else",
               project ==
                   "\"sprites/hero.png\" = { time=1734437123.456789 hash=\"0f8fad5b-d9cb-469f-a165-70867728950e\" dirty=1 "
                   "versions=[ \"0x1f:0xab\" \"0x2:0xffffffffffffffff\" ] }\n");
    EXPECT("each record goes to its own root's file",
               read_text(d.times_path(1)) ==
                   "\"game: ui/panel.png\" = { time=0.10000000000000001 hash=\"00000000-0000-0000-0000-000000000000\" "
                   "versions=[ ] }\n");
    u32 again = d.open();
    DBData* back = db::data(again);
    const DBTimes none;
    EXPECT("a new database on the roots reads every written record back exactly",
               back && same(vn::hash::get(back->times, strings::add("sprites/hero.png"), none), a) &&
                   same(vn::hash::get(back->times, strings::add("game: ui/panel.png"), none), times(0.1, 1)));
    EXPECT("records with time 0 or no root were not written",
               back && !vn::hash::has(back->times, strings::add("never/compiled.png")) &&
                   !vn::hash::has(back->times, strings::add("other/root.png")));
    db_load_times(*back, d.times_path(0), 0);
    EXPECT("loading the same file twice leaves one record", back && vn::hash::size(back->times) == 2);
    db::destroy(again);
  });

  vorn::test::register_test("assets.times", "what the reader accepts", [] {
    Db d;
    std::string path = d.temp.path + "/read.vn";
    const std::string text =
        "\"a\" = { time=2 dirty=3.9 versions=[ \"0x10:0x1\" \"20:2\" \"nocolon\" \"0x10:0x5\" 7 ] }\n"
        "\"b\" = { time=\"late\" hash=\"not a uuid\" }\n"
        "\"c\" = 5\n"
        "\"d\" = { versions=[ \"1:1\" \"2:1\" \"3:1\" \"4:1\" \"5:1\" \"6:1\" \"7:1\" \"8:1\" \"9:1\" ] }\n"
        "\"e\" = { versions=[ \"  0xzz:ffffffffffffffffff\" ] }\n";
    io::write_file(path.c_str(), text.data(), text.size());
    db_load_times(d.data(), path.c_str(), 1);
    const DBTimes none;
    DBTimes a = vn::hash::get(d.data().times, strings::add("a"), none);
    EXPECT("a repeated type keeps the later version in the first place; no colon is ignored",
               a.time == 2 && a.dirty == 3 && a.root == 1 && a.version_count == 2 && a.versions[0].type == 0x10 &&
                   a.versions[0].version == 5 && a.versions[1].type == 0x20 && a.versions[1].version == 2);
    DBTimes b = vn::hash::get(d.data().times, strings::add("b"), none);
    EXPECT("fields of the wrong kind keep their defaults",
               vn::hash::has(d.data().times, strings::add("b")) && b.time == 0 && !core::uuid_valid(b.hash));
    EXPECT("a value that is no node is skipped", !vn::hash::has(d.data().times, strings::add("c")));
    DBTimes dd = vn::hash::get(d.data().times, strings::add("d"), none);
    EXPECT("a ninth version type is dropped", dd.version_count == 8 && dd.versions[7].type == 8);
    DBTimes e = vn::hash::get(d.data().times, strings::add("e"), none);
    EXPECT("no digits read 0, too many digits the largest value",
               e.version_count == 1 && e.versions[0].type == 0 && e.versions[0].version == 0xffffffffffffffffull);

    // Each end of the digit ranges and the byte past it, the blanks and the prefix, one version each.
    struct Hex {
      const char* text;
      u64 type, version;
    };
    const Hex hexes[] = {{"09:af", 0x09, 0xaf},    {"AF:Ff", 0xaf, 0xff}, {"0x1/:2", 1, 2},   {"0x1g:0X1G", 1, 1},
                         {"1`:1@", 1, 1},          {"1::", 1, 0},         {" \t0x3:\t 4", 3, 4}, {"_5:6", 0, 6},
                         {"0X:0x", 0, 0},          {"x1:x", 0, 0},
                         // The widest values: sixteen digits read whole, a seventeenth is past them.
                         {"1:fffffffffffffffe", 1, 0xfffffffffffffffeull}, {"1:10000000000000000", 1, 0xffffffffffffffffull}};
    std::string hex_text;
    for (size_t i = 0; i < sizeof hexes / sizeof hexes[0]; ++i)
      hex_text += "\"hex" + std::to_string(i) + "\" = { time=1 versions=[ \"" + hexes[i].text + "\" ] }\n";
    io::write_file(path.c_str(), hex_text.data(), hex_text.size());
    db_load_times(d.data(), path.c_str(), 1);
    for (size_t i = 0; i < sizeof hexes / sizeof hexes[0]; ++i) {
      const DBTimes h = vn::hash::get(d.data().times, strings::add(("hex" + std::to_string(i)).c_str()), none);
      EXPECT(std::string("`") + hexes[i].text + "` reads its type and version",
             h.version_count == 1 && h.versions[0].type == hexes[i].type && h.versions[0].version == hexes[i].version);
    }

    // A key of 1023 bytes is read; one of 1024 is skipped.
    const std::string long_key(1023, 'k'), longer_key(1024, 'k');
    const std::string long_text = "\"" + long_key + "\" = { time=1 }\n\"" + longer_key + "\" = { time=1 }\n";
    io::write_file(path.c_str(), long_text.data(), long_text.size());
    db_load_times(d.data(), path.c_str(), 1);
    EXPECT("a key of 1023 bytes is read, one of 1024 skipped",
           vn::hash::has(d.data().times, strings::add(long_key.c_str())) &&
               !vn::hash::has(d.data().times, strings::add(longer_key.c_str())));

    struct Bad {
      const char* text;
      const char* message;
    };
    const Bad bad[] = {{"", "times found invalid file, skipped"},
                       {"\"x\" = { time=", "times failed vn parsing, skipped"},
                       {"[1 2]", "times failed vn parsing, skipped"}};
    for (const Bad& c : bad) {
      io::write_file(path.c_str(), c.text, strlen(c.text));
      u64 before = vn::hash::size(d.data().times);
      vorn::test::LogCapture log(spdlog::level::debug);
      db_load_times(d.data(), path.c_str(), 0);
      EXPECT(c.message, log.has(c.message) && vn::hash::size(d.data().times) == before);
    }
    {
      // A dirty mark no integer holds is refused by name; the rest of the record stays.
      const char huge[] = "\"h\" = { time=4 dirty=1e300 }\n\"n\" = { dirty=-1e300 }\n";
      io::write_file(path.c_str(), huge, strlen(huge));
      vorn::test::LogCapture log;
      db_load_times(d.data(), path.c_str(), 0);
      DBTimes h = vn::hash::get(d.data().times, strings::add("h"), none);
      DBTimes n = vn::hash::get(d.data().times, strings::add("n"), none);
      EXPECT("a dirty mark past the integers reads as clean, with its field named",
             h.time == 4 && h.dirty == 0 && n.dirty == 0 &&
                 log.has("vorn / assets / db / times / `dirty` is 1e+300, which does not fit a 32-bit signed integer"));
    }
    vorn::test::LogCapture log(spdlog::level::debug);
    db_load_times(d.data(), (d.temp.path + "/none.vn").c_str(), 0);
    EXPECT("a missing file is skipped", log.has("times not found, skipped"));
  });

  vorn::test::register_test("assets.times", "saves keep what they cannot see and never forge lines", [] {
    Db d;
    d.add("kept/seen.png", times(1, 0));
    // A record whose asset was not indexed in this run (no item) stays in the file.
    vn::hash::set(d.data().times, strings::add("gone/unindexed.png"), times(2, 0));
    {
      vorn::test::LogCapture log(spdlog::level::err);
      d.add("evil\" = { time=9 } \"x.png", times(3, 0));
      d.add("line\nbreak.png", times(4, 0));
      EXPECT("texts that would break the file are left out, each logged",
                 db_save_times(d.data()) && log.has("cannot be written, left out"));
    }
    std::string text = read_text(d.times_path(0));
    EXPECT("the file holds the seen and the unindexed record only, seen first",
               text.find("\"kept/seen.png\" = { time=1 ") == 0 && text.find("\"gone/unindexed.png\" = { time=2 ") != std::string::npos &&
                   text.find("evil") == std::string::npos && text.find("break") == std::string::npos);
    u32 again = d.open();
    DBData* back = db::data(again);
    EXPECT("and reads back as exactly those two records", back && vn::hash::size(back->times) == 2);
    db::destroy(again);

    // A times file that cannot be replaced: the save reports it and the old file stays.
    std::string blocked = d.temp.path + "/blocked";
    io::make_directory(blocked.c_str());
    const char* saved_path = d.data().roots.items[1].times_path;
    d.data().roots.items[1].times_path = blocked.c_str();
    {
      vorn::test::LogCapture log(spdlog::level::err);
      bool saved = db_save_times(d.data());
      EXPECT("a failed write is reported and the other roots are still saved",
                 !saved && log.has("times failed to save `" + blocked + "`") && read_text(d.times_path(0)) == text &&
                     io::is_directory(blocked.c_str()));
    }
    d.data().roots.items[1].times_path = saved_path;
  });

  // Each byte a plain quoted text cannot hold, and the ones beside them that it can.
  vorn::test::register_test("assets.times", "the asset texts a save writes, one byte at a time", [] {
    const struct {
      const char* asset;
      bool written;
    } rows[] = {{"a\"b.png", false}, {"a\\b.png", false}, {"a\x1f" "b.png", false}, {"a\x7f" "b.png", false},
                {"a\tb.png", false}, {"a b~.png", true},   {"a\x80" "b.png", true},   {"a!#b.png", true}};
    for (const auto& r : rows) {
      Db d;
      d.add(r.asset, times(5, 0));
      vorn::test::LogCapture log(spdlog::level::err);
      const bool saved = db_save_times(d.data());
      const std::string text = read_text(d.times_path(0));
      const std::string what = "an asset text with byte " + std::to_string((u8)r.asset[1]) + " is ";
      EXPECT(what + (r.written ? "written" : "left out, logged"),
             saved && (text.find(std::string("\"") + r.asset + "\" = { time=5 ") == 0) == r.written &&
                 log.has("cannot be written, left out") != r.written);
    }
  });
}
VORN_TEST_REGISTRAR(register_times);

}  // namespace

}}  // namespace VORN_UNIT
