// Committing a database: the asset memory learns every record, moved and missing assets are
// reported once per concern, repeated commits double nothing, and mode 1 writes no memory or
// times file.

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/runtime/assets/vorn.assets.db.h"
#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/io/vorn.io.tests.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("assets.commit");

namespace {

using namespace vorn;
using namespace vorn::assets;


constexpr const char* kUuidA = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kUuidB = "11111111-2222-4333-8444-555555555555";
constexpr const char* kUuidGone = "22222222-2222-4333-8444-555555555555";

ID32 key(const char* text) { return strings::add(text); }

// A project of a.png (UUID A) and b.png (UUID B) with their meta files, indexed.
struct Project : testing::TestDb {
  io::testing::TempDir temp;
  Project() {
    testing::make_tree(temp.path, {"a.png", "b.png"});
    io::testing::put(path("a.png.meta.vn"), testing::meta_text(kUuidA));
    io::testing::put(path("b.png.meta.vn"), testing::meta_text(kUuidB));
    db::define_root(handle, temp.path.c_str(), "", "");
    db::index_root(handle, 0);
  }
  std::string path(const char* rel) const { return temp.path + "/" + rel; }
  std::string memory_file() const { return testing::read_text(path("vorn.project/assets.vn")); }
  // Moves a file and its meta file, then indexes again.
  void rename_asset(const char* from, const char* to) {
    std::filesystem::rename(path(from), path(to));
    std::filesystem::rename(path(from) + ".meta.vn", path(to) + ".meta.vn");
    db::index_root(handle, 0);
  }
  void remove_asset(const char* file) {
    std::remove(path(file).c_str());
    std::remove((path(file) + ".meta.vn").c_str());
    db::index_root(handle, 0);
  }
};

std::string line(const char* uuid, const char* asset) { return std::string("  { \"") + uuid + "\" = \"" + asset + "\" }\n"; }

void register_commit() {
  vorn::test::register_test("assets.commit", "first commit, moves and missing assets", [] {
    Project p;
    {
      vorn::test::LogCapture log(spdlog::level::debug);
      db::commit(p.handle);
      EXPECT("a first commit adds every record and finds no concern",
                 log.has("asset memory not found, skipped") &&
                     log.has("asset memory - adding - found id not in memory `a.png` (`" + std::to_string(key("a.png")) + "`)") &&
                     log.has("asset memory - adding - found id not in memory `b.png`") && !log.has("concern -") &&
                     log.has("found 0 concerns"));
    }
    const std::string first = "[\n" + line(kUuidA, "a.png") + line(kUuidB, "b.png") + "]\n";
    EXPECT("the saved memory lists every record's UUID with its asset text", p.memory_file() == first);
    {
      vorn::test::LogCapture log(spdlog::level::debug);
      db::commit(p.handle);
      EXPECT("a second commit in one process doubles nothing",
                 p.data().memory.count == 2 && p.memory_file() == first && !log.has("adding") && log.has("found 0 concerns"));
    }

    p.rename_asset("a.png", "c.png");
    const std::string moved = "was `a.png` (`" + std::to_string(key("a.png")) + "`) -> now `c.png` (`" +
                              std::to_string(key("c.png")) + "`) - (uuid = `" + kUuidA + "`)";
    {
      vorn::test::LogCapture log(spdlog::level::debug);
      db::commit(p.handle);
      EXPECT("a moved asset is one concern naming the old and the new text",
                 log.count("concern - moved") == 1 && log.has(moved) && log.has("found 1 concerns") &&
                     log.has("checking concern `a.png`"));
    }
    // Indexing again also found the "vorn.project" folder and its file as records.
    auto remembers = [&](const char* uuid, const char* asset) { return p.memory_file().find(line(uuid, asset)) != std::string::npos; };
    EXPECT("the memory then holds the old and the new text",
               remembers(kUuidA, "a.png") && remembers(kUuidA, "c.png") && remembers(kUuidB, "b.png"));
    const std::string after_move = p.memory_file();
    {
      vorn::test::LogCapture log(spdlog::level::debug);
      db::commit(p.handle);
      EXPECT("the next commit reports the move again and changes nothing",
                 log.has(moved) && log.has("found 1 concerns") && p.memory_file() == after_move);
    }

    p.remove_asset("b.png");
    {
      vorn::test::LogCapture log(spdlog::level::debug);
      db::commit(p.handle);
      EXPECT("a deleted asset is reported missing, and its entry stays",
                 log.has("concern - missing - found mention of asset not found in current assets `b.png` (`" +
                         std::to_string(key("b.png")) + "`) - (uuid = `" + kUuidB + "`)") &&
                     log.has("found 2 concerns") && p.memory_file() == after_move);
    }
  });

  vorn::test::register_test("assets.commit", "concerns are listed once per kind and asset", [] {
    Project p;
    io::make_directory(p.path("vorn.project").c_str());
    // Two equal entries of a gone asset, and a.png remembered at two older places.
    io::testing::put(p.path("vorn.project/assets.vn"), "[\n" + line(kUuidGone, "gone.png") + line(kUuidGone, "gone.png") +
                                                          line(kUuidA, "old/a.png") + line(kUuidA, "older/a.png") + "]\n");
    db_load_asset_memory(p.path("vorn.project/assets.vn").c_str(), p.data().memory);
    vn::Array<DBConcern> concerns(vn::default_allocator());
    vorn::test::LogCapture log(spdlog::level::debug);
    db_check_asset_memory(p.data(), &concerns);
    bool listed = concerns.count == 3 && concerns.items[0].kind == 1 && concerns.items[0].key == key("gone.png") &&
                  concerns.items[1].kind == 2 && concerns.items[2].kind == 2 &&
                  // the most recently remembered place first
                  concerns.items[1].key == key("older/a.png") && concerns.items[2].key == key("old/a.png");
    EXPECT("each entry of a missing asset logs a line, one concern for the pair",
               log.count("concern - missing") == 2 && log.count("concern - moved") == 2 && listed &&
                   log.has("found 3 concerns"));
    EXPECT("the current place is learnt once beside the old ones; new records are added",
               p.data().memory.count == 6 && log.count("adding - found id not in memory `b.png`") == 1);
  });

  vorn::test::register_test("assets.commit", "mode 1, the post and refs saves, databases without roots", [] {
    Project p;
    db::add_dependency(p.handle, key("a.png"), key("b.png"));
    db_unmodified(p.data(), "image", "v1", key("a.png"));
    const std::string times_file = p.data().roots.items[0].times_path;
    io::make_directory(p.path("vorn.project").c_str());
    io::testing::put(p.path("vorn.project/assets.vn"), "[\n]\n");
    db::set_mode(p.handle, 1);
    db::commit_refs(p.handle);
    {
      vorn::test::LogCapture log(spdlog::level::debug);
      db::commit(p.handle);
      db::commit_post(p.handle);
      EXPECT("mode 1 reconciles but leaves the memory file, and writes no times file",
                 log.has("adding - found id not in memory `a.png`") && p.memory_file() == "[\n]\n" &&
                     p.data().memory.count == 2 && !io::exists(times_file.c_str()));
    }
    vn::Array<ID32> deps(vn::default_allocator());
    db::get_dependencies(p.handle, key("a.png"), deps);
    EXPECT("the references file is written in every mode and read back by the commit",
               io::exists(p.path("vorn.project/refs.vn").c_str()) && deps.count == 1 && deps.items[0] == key("b.png"));
    db::set_mode(p.handle, 0);
    db::commit(p.handle);
    db::commit(p.handle);
    deps.count = 0;
    db::get_dependencies(p.handle, key("a.png"), deps);
    db::commit_post(p.handle);
    EXPECT("in mode 0 the memory and times files are written; commits double no reference",
               p.memory_file() == "[\n" + line(kUuidA, "a.png") + line(kUuidB, "b.png") + "]\n" && deps.count == 1 &&
                   testing::read_text(times_file).find("\"a.png\" = { time=") != std::string::npos);

    testing::TestDb bare;
    {
      vorn::test::LogCapture log(spdlog::level::debug);
      db::commit(bare.handle);
      EXPECT("without a root both loads find nothing and nothing is saved",
                 log.has("asset memory not found, skipped ``") && log.has("references / not found, skipped ``") &&
                     !log.has("failed to save"));
    }
    {
      vorn::test::LogCapture log(spdlog::level::err);
      db::commit(0);
      db::commit_post(0);
      db::commit_refs(0);
      EXPECT("a dead handle is refused with an error",
                 log.has("commit refused: database handle 0 is not live") && log.has("commit post refused") &&
                     log.has("commit refs refused"));
    }
  });
}
VORN_TEST_REGISTRAR(register_commit);

}  // namespace

}}  // namespace VORN_UNIT
