// The asset memory file: the sorted layout, what the reader skips, and safe saves.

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

VORN_TEST_SUITE("assets.memory");

namespace {

using namespace vorn;
using namespace vorn::assets;


using testing::read_text;

struct Db : testing::Scope {
  io::testing::TempDir temp;
  u32 handle = 0;
  std::string path;
  Db() {
    handle = db::init();
    db::define_root(handle, temp.path.c_str(), "", "");
    vn::Array<char> p(vn::default_allocator());
    db_project_path(data(), "vorn.project/assets.vn", p);
    path.assign(p.items, p.count);
    io::make_directory((temp.path + "/vorn.project").c_str());
  }
  ~Db() {
    db::destroy(handle);
  }
  DBData& data() { return *db::data(handle); }
  void remember(const char* uuid, const char* asset) {
    vn::array::push(data().memory, DBMemory{core::uuid_parse(uuid), strings::add(asset)});
  }
};

void register_memory() {
  vorn::test::register_test("assets.memory", "the sorted file and a round trip", [] {
    Db d;
    EXPECT("the file lies in vorn.project under the first root", d.path == d.temp.path + "/vorn.project/assets.vn");
    EXPECT("an empty memory saves as two lines",
               db_save_asset_memory(d.path.c_str(), d.data()) && read_text(d.path) == "[\n]\n");
    d.remember("ffffffff-0000-4000-8000-000000000001", "z.png");
    d.remember("0f8fad5b-d9cb-469f-a165-70867728950e", "game: b.png");
    d.remember("0f8fad5b-d9cb-469f-a165-70867728950e", "game: a.png");
    d.remember("0f8fad5b-d9cb-469f-a165-000000000001", "first.png");
    EXPECT("the save succeeds", db_save_asset_memory(d.path.c_str(), d.data()));
    bool a_first = strings::add("game: a.png") < strings::add("game: b.png");
    std::string same_uuid = a_first ? "  { \"0f8fad5b-d9cb-469f-a165-70867728950e\" = \"game: a.png\" }\n"
                                      "  { \"0f8fad5b-d9cb-469f-a165-70867728950e\" = \"game: b.png\" }\n"
                                    : "  { \"0f8fad5b-d9cb-469f-a165-70867728950e\" = \"game: b.png\" }\n"
                                      "  { \"0f8fad5b-d9cb-469f-a165-70867728950e\" = \"game: a.png\" }\n";
    EXPECT("entries sorted by UUID words, then by the asset key; one line each",
               read_text(d.path) == "[\n  { \"0f8fad5b-d9cb-469f-a165-000000000001\" = \"first.png\" }\n" + same_uuid +
                                        "  { \"ffffffff-0000-4000-8000-000000000001\" = \"z.png\" }\n]\n");
    vn::Array<DBMemory> back(vn::default_allocator());
    db_load_asset_memory(d.path.c_str(), back);
    bool equal = back.count == d.data().memory.count;
    for (u64 i = 0; equal && i < back.count; ++i)
      equal = back.items[i].uuid == d.data().memory.items[i].uuid && back.items[i].asset_key == d.data().memory.items[i].asset_key;
    EXPECT("the file reads back as the sorted memory", equal);
    db_load_asset_memory(d.path.c_str(), back);
    EXPECT("a second load replaces the first", back.count == d.data().memory.count);
  });

  vorn::test::register_test("assets.memory", "bad files and pairs are skipped with their reason", [] {
    Db d;
    const std::string text =
        "[\n"
        "  { \"0f8fad5b-d9cb-469f-a165-70867728950e\" = \"good.png\" }\n"
        "  { \"0f8fad5b-d9cb-469f-a165-70867728950e\" = 5 }\n"
        "  { \"0f8fad5b-d9cb-469f-a165-70867728950\" = \"short.png\" }\n"
        "  { \"zzzzzzzz-d9cb-469f-a165-70867728950e\" = \"hex.png\" }\n"
        "  { \"00000000-0000-0000-0000-000000000000\" = \"zero.png\" }\n"
        "  7\n"
        "  { \"11111111-2222-4333-8444-555555555555\" = \"x.png\" \"11111111-2222-4333-8444-555555555556\" = \"y.png\" }\n"
        "]\n";
    io::write_file(d.path.c_str(), text.data(), text.size());
    vn::Array<DBMemory> memory(vn::default_allocator());
    vorn::test::LogCapture log(spdlog::level::warn);
    db_load_asset_memory(d.path.c_str(), memory);
    std::string logged = log.text();
    auto count = [&](const std::string& s) {
      size_t n = 0;
      for (size_t at = logged.find(s); at != std::string::npos; at = logged.find(s, at + 1)) ++n;
      return n;
    };
    EXPECT("good pairs are read, several in one node in order",
               memory.count == 3 && memory.items[0].asset_key == strings::add("good.png") &&
                   memory.items[1].asset_key == strings::add("x.png") && memory.items[2].asset_key == strings::add("y.png"));
    EXPECT("a number value: expected a string", count("due to invalid value, expected a string") == 1);
    EXPECT("a 35-character key: expected a uuid (36 chars long)", count("expected a uuid (36 chars long)") == 1);
    EXPECT("a non-hex or zero UUID: expected a valid uuid", count("expected a valid uuid") == 2);
    EXPECT("an element that is no node is skipped by index", log.has("asset memory skipped index 5, expected { key = value }"));

    struct Bad {
      const char* text;
      const char* message;
    };
    const Bad bad[] = {{"", "asset memory found invalid file, skipped"},
                       {"[ { \"a\" = ", "asset memory failed vn parsing, skipped"},
                       {"x = 1\n", "expected a list at the root. skipped"}};
    for (const Bad& c : bad) {
      io::write_file(d.path.c_str(), c.text, strlen(c.text));
      vn::Array<DBMemory> none(vn::default_allocator());
      vorn::test::LogCapture debug(spdlog::level::debug);
      db_load_asset_memory(d.path.c_str(), none);
      EXPECT(c.message, debug.has(c.message) && none.count == 0);
    }
  });

  vorn::test::register_test("assets.memory", "saves never forge entries and keep the old file on failure", [] {
    Db d;
    d.remember("0f8fad5b-d9cb-469f-a165-70867728950e", "ok.png");
    d.remember("11111111-2222-4333-8444-555555555555", "a\" }\n  { \"22222222-2222-4333-8444-555555555555\" = \"forged.png");
    {
      vorn::test::LogCapture log(spdlog::level::err);
      EXPECT("a text that would break the file is left out, logged",
                 db_save_asset_memory(d.path.c_str(), d.data()) && log.has("cannot be written, left out"));
    }
    std::string text = read_text(d.path);
    EXPECT("the file holds only the good entry",
               text == "[\n  { \"0f8fad5b-d9cb-469f-a165-70867728950e\" = \"ok.png\" }\n]\n");
    std::string folder = d.temp.path + "/blocked";
    io::make_directory(folder.c_str());
    vorn::test::LogCapture log(spdlog::level::err);
    EXPECT("a failed write is reported",
               !db_save_asset_memory(folder.c_str(), d.data()) && log.has("asset memory failed to save `" + folder + "`") &&
                   io::is_directory(folder.c_str()) && read_text(d.path) == text);
  });
}
VORN_TEST_REGISTRAR(register_memory);

}  // namespace

}}  // namespace VORN_UNIT
