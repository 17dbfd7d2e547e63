// Meta files: the golden text, the error table, tags, and writes that fail.

#include <csignal>
#include <cstdlib>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include "core/runtime/assets/vorn.assets.meta.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/io/vorn.io.tests.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("assets.meta");

namespace {

using namespace vorn;
using namespace vorn::assets;


using testing::read_text;

void put(const std::string& path, const std::string& text) { io::write_file(path.c_str(), text.data(), text.size()); }

std::string uuid_text(const UUID& u) {
  char out[37];
  core::uuid_to_string(u, out);
  return out;
}

struct Folder {
  // First: a meta path that lost its folder lands in a temporary working folder, not the caller's.
  vorn::test::TempWorkingDir here;
  bool owned_strings = !strings::initialized();
  io::testing::TempDir temp;
  Folder() {
    if (owned_strings) strings::init();
    io::make_directory(temp.path.c_str());
  }
  ~Folder() {
    if (owned_strings) strings::shutdown();
  }
  std::string at(const char* name) const { return temp.path + "/" + name; }
};

const char kValid[] = "tags = []\nuuid = \"0f8fad5b-d9cb-469f-a165-70867728950e\"\n";

void register_meta() {
  vorn::test::register_test("assets.meta", "a missing meta file is made with a new UUID; a present one is kept", [] {
    Folder f;
    std::string asset = f.at("logo.png");
    bool created = false;
    DBMeta made = ensure_meta(false, asset.c_str(), &created);
    std::string text = read_text(asset + ".meta.vn");
    EXPECT("a new valid version-4 UUID, reported as created",
               created && core::uuid_valid(made.uuid) && ((made.uuid.hi >> 12) & 0xF) == 4 && (made.uuid.lo >> 62) == 2 &&
                   made.tag_count == 0);
    EXPECT("the meta file is the 56-byte golden text", text == "tags = []\nuuid = \"" + uuid_text(made.uuid) + "\"\n" &&
                                                                       text.size() == 56);
    MetaRead found = MetaRead::absent;
    DBMeta back = read_meta((asset + ".meta.vn").c_str(), &found);
    EXPECT("it reads back as the same UUID", found == MetaRead::valid && back.uuid == made.uuid && back.tag_count == 0);
    DBMeta again = ensure_meta(false, asset.c_str(), &created);
    EXPECT("a second ensure keeps the UUID and the file", !created && again.uuid == made.uuid &&
                                                                        read_text(asset + ".meta.vn") == text);

    std::string folder = f.at("sprites");
    io::make_directory(folder.c_str());
    DBMeta of_folder = ensure_meta(true, folder.c_str(), &created);
    EXPECT("a folder's meta file is folder.meta.vn inside it",
               created && core::uuid_valid(of_folder.uuid) && io::exists((folder + "/folder.meta.vn").c_str()) &&
                   !(of_folder.uuid == made.uuid));
    vn::Array<char> path(vn::default_allocator());
    meta_path(false, "image/logo.png", path);
    EXPECT("meta_path appends the file form", std::string(path.items, path.count) == "image/logo.png.meta.vn");

    std::string kept = f.at("kept.png");
    put(kept + ".meta.vn", std::string("extra = 1\n") + kValid);
    DBMeta valid = ensure_meta(false, kept.c_str(), &created);
    EXPECT("a valid file with extra keys is read and never rewritten",
               !created && uuid_text(valid.uuid) == "0f8fad5b-d9cb-469f-a165-70867728950e" &&
                   read_text(kept + ".meta.vn") == std::string("extra = 1\n") + kValid);
  });

  // A module's asset without a meta file is named by its asset text: the text's 128 bits with
  // the version (8) and the variant set, alike in every copy of the module and every release.
  // The names' own bits around the version and the variant differ from row to row.
  vorn::test::register_test("assets.meta", "a named UUID is its name's bits with the version and variant set", [] {
    Folder f;
    struct Row {
      const char* name;
      const char* uuid;
    };
    // The name's top three bits of its low half: 100, 110, 011, 101, 111, 001; its version
    // digit: 9, 2, b, 8, c, b.
    const Row rows[] = {
        {"", "232706fc-6bf5-8919-8b72-ee65b4e851c7"},
        {"sim", "37b1cbce-e7f7-88e8-83fa-410f11ba1097"},
        {"game: ui/button.png", "c26e1dee-e752-89f6-aab3-5ec50307211c"},
        {"game: cache/x.png", "40c3ae0f-8cba-88f4-ac4f-d8fc9d0d4467"},
        {"game: ui", "bdc6595f-dcc4-8b40-a0d5-3e875f7a9342"},
        {"d", "8b542fb9-8a27-86d2-a2f1-7f58bb6f1a7a"},
    };
    int n = 0;
    for (const Row& r : rows) {
      const std::string asset = f.at(("named" + std::to_string(n++) + ".png").c_str());
      bool created = false;
      const DBMeta made = ensure_meta(false, asset.c_str(), &created, r.name);
      EXPECT(std::string("`") + r.name + "` is " + r.uuid + " (" + uuid_text(made.uuid) + "), in its new meta file",
             created && uuid_text(made.uuid) == r.uuid &&
                 read_text(asset + ".meta.vn") == std::string("tags = []\nuuid = \"") + r.uuid + "\"\n");
    }
  });

  vorn::test::register_test("assets.meta", "unusable meta files are reported and kept", [] {
    Folder f;
    struct Case {
      std::string text;
      const char* message;
    };
    // A zero first byte (a file zeroed by a crash) is empty whatever follows; one byte is not;
    // one error is enough for a file of a valid UUID to be refused.
    const Case cases[] = {
        {"", "the meta file is empty, kept as it is:"},
        {std::string("\0", 1) + kValid, "the meta file is empty, kept as it is:"},
        {"\n", "the meta file has no node at its root, kept as it is:"},
        {"uuid = \"0f8fad5b-d9cb", "the meta file has errors, kept as it is:"},
        {std::string(kValid) + "}\n", "the meta file has errors, kept as it is:"},
        {"[1 2 3]\n", "the meta file has no node at its root, kept as it is:"},
        {"// only a comment\n", "the meta file has no node at its root, kept as it is:"},
        {"tags = []\n", "the meta file has no \"uuid\" string, kept as it is:"},
        {"uuid = 5\n", "the meta file has no \"uuid\" string, kept as it is:"},
        {"uuid = \"00000000-0000-0000-0000-000000000000\"\n", "the meta file's \"uuid\" is not a valid UUID, kept as it is:"},
        {"uuid = \"not a uuid\"\n", "the meta file's \"uuid\" is not a valid UUID, kept as it is:"},
    };
    i32 n = 0;
    for (const Case& c : cases) {
      std::string asset = f.at(("bad" + std::to_string(n++) + ".png").c_str());
      std::string meta = asset + ".meta.vn";
      put(meta, c.text);
      vorn::test::LogCapture log(spdlog::level::err);
      MetaRead found = MetaRead::absent;
      DBMeta read = read_meta(meta.c_str(), &found);
      bool created = true;
      DBMeta ensured = ensure_meta(false, asset.c_str(), &created);
      std::string why = "`" + vorn::test::shown_bytes(c.text) + "`: " + c.message;
      EXPECT((why + " reported with the path").c_str(),
                 log.has(std::string("vorn / assets / meta / ") + c.message + " `" + meta + "`"));
      EXPECT((why + " gives no identity and is not replaced").c_str(),
                 found == MetaRead::invalid && !core::uuid_valid(read.uuid) && !created && !core::uuid_valid(ensured.uuid) &&
                     read_text(meta) == c.text);
    }
    {
      // A folder in the meta file's place cannot be read: reported as such, and left.
      const std::string asset = f.at("folder.png"), meta = asset + ".meta.vn";
      io::make_directory(meta.c_str());
      vorn::test::LogCapture log(spdlog::level::err);
      bool created = true;
      MetaRead found = MetaRead::absent;
      const DBMeta read = read_meta(meta.c_str(), &found);
      const DBMeta ensured = ensure_meta(false, asset.c_str(), &created);
      EXPECT("a folder for a meta file is reported as one that cannot be read, and left",
             log.has("vorn / assets / meta / the meta file cannot be read, kept as it is: `" + meta + "`") &&
                 !log.has("is empty") && found == MetaRead::invalid && !core::uuid_valid(read.uuid) && !created &&
                 !core::uuid_valid(ensured.uuid) && io::is_directory(meta.c_str()));
    }
    MetaRead found = MetaRead::valid;
    DBMeta none = read_meta(f.at("nothing.png.meta.vn").c_str(), &found);
    EXPECT("a missing file reads as absent and cleared", found == MetaRead::absent && !core::uuid_valid(none.uuid));
  });

  vorn::test::register_test("assets.meta", "tags: order, non-strings, a non-list and more than 64", [] {
    Folder f;
    std::string path = f.at("tags.png.meta.vn");
    put(path, "tags = [\"ui\" \"hero\" \"ui\"]\nuuid = \"0f8fad5b-d9cb-469f-a165-70867728950e\"\n");
    DBMeta m = read_meta(path.c_str());
    EXPECT("string tags are read in file order, duplicates kept",
               m.tag_count == 3 && m.tags[0] == strings::add("ui") && m.tags[1] == strings::add("hero") && m.tags[2] == m.tags[0]);
    {
      vorn::test::LogCapture log(spdlog::level::warn);
      put(path, "tags = [\"ui\" 5 true]\nuuid = \"0f8fad5b-d9cb-469f-a165-70867728950e\"\n");
      m = read_meta(path.c_str());
      std::string text = log.text();
      size_t first = text.find("skipping non string tag"), last = text.rfind("skipping non string tag");
      EXPECT("non-string tags are skipped, each with a warning",
                 m.tag_count == 1 && first != std::string::npos && first != last);
    }
    {
      vorn::test::LogCapture log(spdlog::level::err);
      std::string text = "tags = \"single\"\nuuid = \"0f8fad5b-d9cb-469f-a165-70867728950e\"\n";
      put(path, text);
      MetaRead found = MetaRead::absent;
      m = read_meta(path.c_str(), &found);
      EXPECT("a tags value that is not a list gives the UUID, no tags and an error",
                 found == MetaRead::valid && core::uuid_valid(m.uuid) && m.tag_count == 0 &&
                     log.has("tags = [] is meant to be a list? `" + path + "`"));
    }
    {
      std::string text = "tags = [";
      for (int i = 0; i < 65; ++i) text += "\"t" + std::to_string(i) + "\" ";
      text += "]\nuuid = \"0f8fad5b-d9cb-469f-a165-70867728950e\"\n";
      put(path, text);
      vorn::test::LogCapture log(spdlog::level::err);
      m = read_meta(path.c_str());
      EXPECT("more than 64 tags are refused: 64 kept, an error names the file",
                 m.tag_count == kMaxAssetTags && m.tags[63] == strings::add("t63") &&
                     log.has("more than 64 tags in a meta file, the rest are refused `" + path + "`"));
    }
  });

  vorn::test::register_test("assets.meta", "a failed write leaves the old file", [] {
    Folder f;
    DBMeta meta;
    meta.uuid = core::uuid_parse("0f8fad5b-d9cb-469f-a165-70867728950e");
    {
      vorn::test::LogCapture log(spdlog::level::err);
      std::string nowhere = f.at("missing/folder/x.png.meta.vn");
      EXPECT("a write into a missing folder fails, reported",
                 !write_meta(nowhere.c_str(), meta) && log.has("failed to write meta for `" + nowhere + "`, uh..."));
    }
    // A short write: a child process whose file size limit stops the write after 10 bytes.
    std::string path = f.at("short.png.meta.vn");
    const std::string old = std::string("old = 1\n") + kValid;
    put(path, old);
    DBMeta other;
    other.uuid = core::uuid_parse("11111111-2222-4333-8444-555555555555");
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
      spdlog::default_logger()->set_level(spdlog::level::off);
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{10, 10};
      setrlimit(RLIMIT_FSIZE, &limit);
      _exit(write_meta(path.c_str(), other) ? 1 : 0);
    }
    int status = -1;
    if (pid > 0) waitpid(pid, &status, 0);
    EXPECT("a short write reports failure and leaves the old file whole",
               pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 && read_text(path) == old);
    vn::Array<io::DirEntry> left(vn::default_allocator());
    io::list_directory(f.temp.path.c_str(), false, left, false);
    bool stray = false;
    for (const io::DirEntry& e : left) stray |= std::string(e.name).find("short.png.meta.vn") != std::string::npos &&
                                                std::string(e.name) != "short.png.meta.vn";
    EXPECT("and no temporary file is left beside it", !stray);
    EXPECT("a write that succeeds replaces the file",
               write_meta(path.c_str(), other) && read_text(path) == "tags = []\nuuid = \"11111111-2222-4333-8444-555555555555\"\n");
  });
}
VORN_TEST_REGISTRAR(register_meta);

}  // namespace

}}  // namespace VORN_UNIT
