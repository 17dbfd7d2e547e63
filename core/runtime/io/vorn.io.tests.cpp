#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/io/vorn.io.tests.h"
#include "core/runtime/strings/vorn.strings.h"
#include "core/runtime/vorn.test.h"

namespace vorn::io::testing {

TempDir::TempDir() {
  char tmpl[] = "/tmp/vorn-io-XXXXXX";
  const char* made = mkdtemp(tmpl);
  path = made ? made : "";
}

TempDir::~TempDir() {
  if (path.empty()) return;
  std::error_code ec;
  // Make every folder writable again first (some cases take rights away).
  for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0700);
  std::filesystem::remove_all(path, ec);
}

std::string TempDir::at(const char* rel) const { return path + "/" + rel; }

LogCapture::LogCapture() : sink(std::make_shared<spdlog::sinks::ostream_sink_mt>(text)) {
  sink->set_pattern("%v");
  level = spdlog::default_logger()->level();
  spdlog::default_logger()->set_level(spdlog::level::trace);
  spdlog::default_logger()->sinks().push_back(sink);
}

LogCapture::~LogCapture() {
  auto& sinks = spdlog::default_logger()->sinks();
  for (auto it = sinks.begin(); it != sinks.end(); ++it)
    if (*it == sink) {
      sinks.erase(it);
      break;
    }
  spdlog::default_logger()->set_level((spdlog::level::level_enum)level);
}

bool LogCapture::has(const std::string& s) const { return text.str().find(s) != std::string::npos; }

// Normal file output for the terminal sinks: only the capture sees trace lines.
bool put(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

std::string get(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return "<missing>";
  std::string r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) r.append(buf, n);
  fclose(f);
  return r;
}

bool is_link(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace vorn::io::testing

namespace {

using vorn::io::DirEntry;
using namespace vorn::io::testing;

constexpr const char* kSuite = "io";
constexpr const char* kFiles = "io.files";
constexpr const char* kEnv = "io.env";

std::string listing_names(const vn::Array<DirEntry>& list, u64 from = 0) {
  std::string r;
  for (u64 i = from; i < list.count; ++i) {
    if (!r.empty()) r += " ";
    r += list.items[i].name;
  }
  return r;
}

// Runs fn in a child process that has given up root rights (they would bypass the file
// rights that the case takes away); the child's exit code 0 means the case held.
bool as_unprivileged(const std::function<bool()>& fn) {
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    _exit(fn() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void register_io() {
  // Modification times of a scratch file in the project's ".vorn" folder.
  vorn::test::register_test("io", "modified_time", [] {
    const char* path = ".vorn/vorn.io.modified_time.test";
    bool made_folder = !vorn::io::is_directory(".vorn");
    if (made_folder) vorn::io::make_directory(".vorn");
    vorn::io::write_file(path, "first", 5);
    double before = vorn::io::modified_time(path);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    vorn::io::write_file(path, "second", 6);
    double after = vorn::io::modified_time(path);
    vorn::io::remove_file(path);
    if (made_folder) vorn::io::remove_directory(".vorn");
    VORN_CHECK(kSuite, "modified_time: an existing file has a time", before > 0.0);
    VORN_CHECK(kSuite, "modified_time: two writes 20ms apart differ by less than a second",
               after > before && (after - before) < 1.0);
    VORN_CHECK(kSuite, "modified_time: a missing file is 0", vorn::io::modified_time(path) == 0.0);
  });

  vorn::test::register_test("io.files", "text conversion", [] {
    struct Row {
      const char* utf8;
      u16 utf16[4];
    };
    const Row good[] = {
        {"a", {'a', 0}},
        {"\xc3\xa9", {0x00e9, 0}},
        {"\xe2\x82\xac", {0x20ac, 0}},
        {"\xf0\x9f\x98\x80", {0xd83d, 0xde00, 0}},
        {"x\xef\xbf\xbd", {'x', 0xfffd, 0}},
    };
    for (const Row& r : good) {
      u16* w = vorn::io::utf8_to_utf16(r.utf8);
      bool same = w != nullptr;
      for (int i = 0; same && i < 4; ++i) {
        if (w[i] != r.utf16[i]) same = false;
        if (!r.utf16[i]) break;
      }
      VORN_CHECK(kFiles, "utf8 to utf16 converts", same);
      char* back = w ? vorn::io::utf16_to_utf8(w) : nullptr;
      VORN_CHECK(kFiles, "utf16 to utf8 gives the text back", back && strcmp(back, r.utf8) == 0);
      free(w);
      free(back);
    }
    const char* bad[] = {"\xc0\x80", "\xed\xa0\x80", "\xe2\x82", "\xf5\x80\x80\x80", "\x80", "ab\xff"};
    for (const char* b : bad) VORN_CHECK(kFiles, "invalid UTF-8 fails", vorn::io::utf8_to_utf16(b) == nullptr);
    VORN_CHECK(kFiles, "empty UTF-8 gives null", vorn::io::utf8_to_utf16("") == nullptr);
    VORN_CHECK(kFiles, "a length cuts the text", [] {
      u16* w = vorn::io::utf8_to_utf16("abc", 2);
      bool ok = w && w[0] == 'a' && w[1] == 'b' && w[2] == 0;
      free(w);
      return ok;
    }());
    const u16 lone_high[] = {'a', 0xd800, 'b', 0};
    const u16 lone_low[] = {0xdc00, 0};
    const u16 empty[] = {0};
    VORN_CHECK(kFiles, "an unpaired high surrogate fails", vorn::io::utf16_to_utf8(lone_high) == nullptr);
    VORN_CHECK(kFiles, "an unpaired low surrogate fails", vorn::io::utf16_to_utf8(lone_low) == nullptr);
    char* e = vorn::io::utf16_to_utf8(empty);
    VORN_CHECK(kFiles, "empty UTF-16 gives an owned empty text", e && e[0] == 0);
    free(e);
  });

  vorn::test::register_test("io.files", "path simplify and absolute", [] {
    struct Row {
      const char* in;
      const char* out;
    };
    const Row rows[] = {
        {"a/./b/../c", "a/c"},     {"./a", "a"},         {"a/", "a"},           {"a//b\\c", "a/b/c"},
        {"../x/../../y", "../../y"}, {"a/..", "."},       {"", "."},             {"/", "/"},
        {"/..", "/"},              {"/a/../../b", "/b"}, {"/a/b/", "/a/b"},     {"D:\\engine\\..\\x", "d:/x"},
        {"c:/..", "c:/"},          {"x/../../..", "../.."},
    };
    for (const Row& r : rows) {
      char* got = vorn::strings::path_simplify(r.in);
      VORN_CHECK(kFiles, "path_simplify", got && !strcmp(got, r.out));
      free(got);
    }
    VORN_CHECK(kFiles, "path_simplify of null is null", vorn::strings::path_simplify(nullptr) == nullptr);
    std::string longest(vorn::strings::kPathMax, 'a');
    char* fits = vorn::strings::path_simplify(longest.c_str());
    VORN_CHECK(kFiles, "a result at the limit is kept", fits && strlen(fits) == vorn::strings::kPathMax);
    free(fits);
    VORN_CHECK(kFiles, "a result over the limit is refused, not cut",
               vorn::strings::path_simplify((longest + "b").c_str()) == nullptr);
    const char* absolute[] = {"/a", "\\a", "c:/a", "Z:\\"};
    const char* relative[] = {"a", "./a", "c:", "c:a", "", "1:/a"};
    for (const char* a : absolute) VORN_CHECK(kFiles, "absolute", vorn::strings::path_is_absolute(a));
    for (const char* r : relative) VORN_CHECK(kFiles, "relative", !vorn::strings::path_is_absolute(r));
    VORN_CHECK(kFiles, "null is not absolute", !vorn::strings::path_is_absolute(nullptr));
  });

  vorn::test::register_test("io.files", "exists, sizes and whole files", [] {
    TempDir t;
    std::string file = t.at("data.bin");
    const char bytes[] = {'a', 0, 'b', 0, 'c'};
    VORN_CHECK(kFiles, "exists of an empty path is false", !vorn::io::exists(""));
    VORN_CHECK(kFiles, "exists of a missing path is false", !vorn::io::exists(file.c_str()));
    VORN_CHECK(kFiles, "write_file writes every byte", vorn::io::write_file(file.c_str(), bytes, 5));
    VORN_CHECK(kFiles, "the file exists", vorn::io::exists(file.c_str()) && !vorn::io::is_directory(file.c_str()));
    VORN_CHECK(kFiles, "a folder is a directory", vorn::io::is_directory(t.path.c_str()));
    VORN_CHECK(kFiles, "file_size", vorn::io::file_size(file.c_str()) == 5);
    u64 size = 99;
    u8* data = vorn::io::read_file(file.c_str(), &size);
    VORN_CHECK(kFiles, "read_file gives the bytes and a 0 after them",
               data && size == 5 && memcmp(data, bytes, 5) == 0 && data[5] == 0);
    free(data);

    VORN_CHECK(kFiles, "a zero-byte write succeeds", vorn::io::write_file(file.c_str(), "", 0));
    size = 99;
    data = vorn::io::read_file(file.c_str(), &size);
    VORN_CHECK(kFiles, "an empty file reads as one 0 byte with size 0", data && size == 0 && data[0] == 0);
    free(data);
    std::string empty = t.at("empty");
    VORN_CHECK(kFiles, "create_empty_file", vorn::io::create_empty_file(empty.c_str()) && get(empty).empty());

    size = 99;
    VORN_CHECK(kFiles, "read_file of a missing file is null, size 0",
               vorn::io::read_file(t.at("missing").c_str(), &size) == nullptr && size == 0);
    VORN_CHECK(kFiles, "file_size of a missing file is 0", vorn::io::file_size(t.at("missing").c_str()) == 0);
    VORN_CHECK(kFiles, "modified_time of a missing file is 0", vorn::io::modified_time(t.at("missing").c_str()) == 0.0);
  });

  vorn::test::register_test("io.files", "writes replace through a rename", [] {
    TempDir t;
    std::string file = t.at("state.txt");
    put(file, "the old contents, longer than the new ones");
    chmod(file.c_str(), 0640);
    struct stat before, after;
    stat(file.c_str(), &before);
    VORN_CHECK(kFiles, "rewrite succeeds", vorn::io::write_file(file.c_str(), "new", 3));
    stat(file.c_str(), &after);
    VORN_CHECK(kFiles, "the file holds only the new bytes", get(file) == "new");
    VORN_CHECK(kFiles, "the file was replaced, not rewritten in place", before.st_ino != after.st_ino);
    VORN_CHECK(kFiles, "the replaced file keeps its rights", (after.st_mode & 0777) == 0640);
    vn::Array<DirEntry> list(vorn::io::alloc());
    vorn::io::list_directory(t.path.c_str(), false, list, false);
    VORN_CHECK(kFiles, "no temporary file is left behind", listing_names(list) == "state.txt");

    // A write to a link lands in the file it points to; the link stays.
    std::string real = t.at("real.txt");
    std::string link = t.at("link.txt");
    put(real, "x");
    VORN_CHECK(kFiles, "fixture link", symlink("real.txt", link.c_str()) == 0);
    vorn::io::write_file(link.c_str(), "through", 7);
    VORN_CHECK(kFiles, "a write through a link keeps the link", is_link(link) && get(real) == "through");
  });

  vorn::test::register_test("io.files", "bad paths fail with a log line", [] {
    TempDir t;
    std::string file = t.at("plain");
    put(file, "x");
    std::string under_file = file + "/child";
    std::string missing_dir = t.at("no/such/dir/f.txt");
    std::string long_path = t.path + "/" + std::string(5000, 'a');
    struct Row {
      const char* what;
      std::string path;
      const char* error;  // system text expected in the log line
    };
    const Row rows[] = {
        {"a file where a folder should be", under_file, strerror(ENOTDIR)},
        {"a missing folder", missing_dir, strerror(ENOENT)},
        {"an over-long path", long_path, strerror(ENAMETOOLONG)},
    };
    for (const Row& r : rows) {
      std::string label = std::string(" (") + r.what + ")";
      {
        LogCapture log;
        VORN_CHECK(kFiles, "write_file fails", !vorn::io::write_file(r.path.c_str(), "x", 1));
        VORN_CHECK(kFiles, "write_file logs the path and the error", log.has(r.path) && log.has(r.error));
      }
      {
        LogCapture log;
        VORN_CHECK(kFiles, "read_file fails", vorn::io::read_file(r.path.c_str()) == nullptr);
        VORN_CHECK(kFiles, "read_file logs the path and the error", log.has(r.path) && log.has(r.error));
      }
      {
        LogCapture log;
        vn::Array<DirEntry> list(vorn::io::alloc());
        VORN_CHECK(kFiles, "list_directory fails", !vorn::io::list_directory(r.path.c_str(), true, list, false));
        VORN_CHECK(kFiles, "list_directory logs the path and the error", log.has(r.path) && log.has(r.error));
      }
      {
        LogCapture log;
        VORN_CHECK(kFiles, "exists is false", !vorn::io::exists(r.path.c_str()));
        VORN_CHECK(kFiles, "exists logs at trace level", log.has("file exists failed: `" + r.path));
      }
      VORN_CHECK(kFiles, "delete_path is false", !vorn::io::delete_path(r.path.c_str()));
      VORN_CHECK(kFiles, "modified_time is 0", vorn::io::modified_time(r.path.c_str()) == 0.0);
      (void)label;
    }
    {
      LogCapture log;
      VORN_CHECK(kFiles, "copy_file below a file fails", !vorn::io::copy_file(file.c_str(), under_file.c_str(), true));
      VORN_CHECK(kFiles, "copy_file below a file logs", log.has("failed to create `" + file));
    }
    {
      LogCapture log;
      VORN_CHECK(kFiles, "empty paths fail",
                 !vorn::io::write_file("", "x", 1) && !vorn::io::read_file("") && !vorn::io::delete_path("") &&
                     !vorn::io::copy_path("", t.path.c_str(), true) && vorn::io::make_directory("") == -1 &&
                     vorn::io::remove_file("") != 0 && !vorn::io::remove_directory("") && vorn::io::set_cwd("") != 0);
      vn::Array<DirEntry> list(vorn::io::alloc());
      VORN_CHECK(kFiles, "listing an empty path fails", !vorn::io::list_directory("", false, list, false));
      VORN_CHECK(kFiles, "empty paths log", log.has("empty path"));
    }
    {
      LogCapture log;
      VORN_CHECK(kFiles, "writing onto a folder fails", !vorn::io::write_file(t.path.c_str(), "x", 1));
      VORN_CHECK(kFiles, "writing onto a folder logs", log.has(t.path) && log.has(strerror(EISDIR)));
    }
    {
      LogCapture log;
      VORN_CHECK(kFiles, "rename of a null path fails", !vorn::io::rename_path(nullptr, file.c_str()));
      VORN_CHECK(kFiles, "rename of a missing path fails",
                 !vorn::io::rename_path(t.at("nothing").c_str(), t.at("other").c_str()));
      VORN_CHECK(kFiles, "rename logs both paths and the reason",
                 log.has("vorn / io / rename `" + t.at("nothing") + "` to `" + t.at("other") + "` failed, " +
                         strerror(ENOENT)));
    }
    // Unreadable folders: the rights only bind a process without root rights.
    std::string locked = t.at("locked");
    mkdir(locked.c_str(), 0755);
    put(locked + "/inside", "x");
    std::string outer = t.at("outer");
    mkdir(outer.c_str(), 0755);
    mkdir((outer + "/sub").c_str(), 0755);
    put(outer + "/top.txt", "x");
    chmod(t.path.c_str(), 0755);
    chmod(locked.c_str(), 0);
    chmod((outer + "/sub").c_str(), 0);
    VORN_CHECK(kFiles, "an unreadable folder fails to list, logs, and appends nothing", as_unprivileged([&] {
                 LogCapture log;
                 vn::Array<DirEntry> list(vn::default_allocator());
                 vn::array::push(list, DirEntry{});
                 bool listed = vorn::io::list_directory(locked.c_str(), false, list, false);
                 return !listed && list.count == 1 && log.has(locked) && log.has(strerror(EACCES));
               }));
    VORN_CHECK(kFiles, "an unreadable folder below fails the whole listing", as_unprivileged([&] {
                 LogCapture log;
                 vn::Array<DirEntry> list(vn::default_allocator());
                 bool listed = vorn::io::list_directory(outer.c_str(), true, list, false);
                 return !listed && list.count == 0 && log.has(outer + "/sub") && log.has(strerror(EACCES));
               }));
    chmod(file.c_str(), 0);
    VORN_CHECK(kFiles, "an unreadable file fails to read and logs", as_unprivileged([&] {
                 LogCapture log;
                 return vorn::io::read_file(file.c_str()) == nullptr && log.has(file) && log.has(strerror(EACCES));
               }));
    chmod(locked.c_str(), 0700);
    chmod((outer + "/sub").c_str(), 0700);
  });

  vorn::test::register_test("io.files", "make_directory", [] {
    TempDir t;
    std::string deep = t.at("a/b/c");
    VORN_CHECK(kFiles, "a/b/c is made with its parents", vorn::io::make_directory(deep.c_str()) == 0 &&
                                                            vorn::io::is_directory(deep.c_str()));
    VORN_CHECK(kFiles, "an existing folder gives 0", vorn::io::make_directory(deep.c_str()) == 0);
    VORN_CHECK(kFiles, "a trailing slash is accepted", vorn::io::make_directory((t.at("x/y") + "/").c_str()) == 0 &&
                                                           vorn::io::is_directory(t.at("x/y").c_str()));
    VORN_CHECK(kFiles, "backslashes are separators", vorn::io::make_directory((t.path + "\\p\\q").c_str()) == 0 &&
                                                         vorn::io::is_directory(t.at("p/q").c_str()));
    std::string file = t.at("file");
    put(file, "x");
    {
      LogCapture log;
      VORN_CHECK(kFiles, "a file at the path fails", vorn::io::make_directory(file.c_str()) == -1);
      VORN_CHECK(kFiles, "the failure names the path", log.has("failed to create `" + file + "`"));
    }
    {
      LogCapture log;
      std::string below = file + "/sub/deeper";
      VORN_CHECK(kFiles, "a file as a parent fails", vorn::io::make_directory(below.c_str()) == -1);
      VORN_CHECK(kFiles, "the failure gives the reason", log.has("reason:"));
      VORN_CHECK(kFiles, "nothing was made", get(file) == "x");
    }
    VORN_CHECK(kFiles, "make_parent_directory makes the folder of a file",
               vorn::io::make_parent_directory(t.at("m/n/file.txt").c_str()) && vorn::io::is_directory(t.at("m/n").c_str()) &&
                   !vorn::io::exists(t.at("m/n/file.txt").c_str()));
    VORN_CHECK(kFiles, "make_parent_directory of a bare name is true", vorn::io::make_parent_directory("name.txt"));
  });

  vorn::test::register_test("io.files", "listing order and fields", [] {
    TempDir t;
    mkdir(t.at("A").c_str(), 0755);
    mkdir(t.at("C").c_str(), 0755);
    put(t.at("b.txt"), "b");
    put(t.at("a.txt"), "a");
    put(t.at("A/z"), "");
    mkdir(t.at("A/y").c_str(), 0755);
    put(t.at("A/y/deep.md"), "");
    put(t.at("C/c.tar.gz"), "");
    put(t.at(".hidden"), "");
    mkdir(t.at(".dotdir").c_str(), 0755);
    put(t.at(".dotdir/in"), "");

    vn::Array<DirEntry> list(vorn::io::alloc());
    VORN_CHECK(kFiles, "flat listing succeeds", vorn::io::list_directory(t.path.c_str(), false, list, true));
    VORN_CHECK(kFiles, "folders first, then files, by name", listing_names(list) == "A C a.txt b.txt");
    vn::array::clear(list);
    VORN_CHECK(kFiles, "recursive listing succeeds", vorn::io::list_directory(t.path.c_str(), true, list, true));
    VORN_CHECK(kFiles, "each folder's contents follow it", listing_names(list) == "A y deep.md z C c.tar.gz a.txt b.txt");
    vn::array::clear(list);
    vorn::io::list_directory(t.path.c_str(), true, list, false);
    VORN_CHECK(kFiles, "dot names are listed without skip_dot_files",
               listing_names(list) == ".dotdir in A y deep.md z C c.tar.gz .hidden a.txt b.txt");
    bool no_dots = true;
    for (const DirEntry& e : list)
      if (!strcmp(e.name, ".") || !strcmp(e.name, "..")) no_dots = false;
    VORN_CHECK(kFiles, "never . or ..", no_dots);

    // Fields of the entries of C (and of A/y), by name.
    vn::array::clear(list);
    std::string with_slash = t.path + "//";
    vorn::io::list_directory(with_slash.c_str(), true, list, false);
    struct Row {
      const char* rel;
      const char* name;
      const char* ext;
      u8 reg, dir;
    };
    const Row rows[] = {
        {".dotdir", ".dotdir", "dotdir", 0, 1}, {"A/y/deep.md", "deep.md", "md", 1, 0},
        {"C/c.tar.gz", "c.tar.gz", "gz", 1, 0}, {".hidden", ".hidden", "hidden", 1, 0},
        {"A/z", "z", "", 1, 0},
    };
    for (const Row& r : rows) {
      const DirEntry* found = nullptr;
      for (const DirEntry& e : list)
        if (t.at(r.rel) == e.path) found = &e;
      VORN_CHECK(kFiles, "entry path is folder, /, name", found != nullptr);
      if (!found) continue;
      VORN_CHECK(kFiles, "entry name", !strcmp(found->name, r.name));
      VORN_CHECK(kFiles, "entry ext", !strcmp(found->ext, r.ext));
      VORN_CHECK(kFiles, "entry kind", found->is_regular == r.reg && found->is_directory == r.dir);
    }

    TempDir empty;
    vn::Array<DirEntry> none(vorn::io::alloc());
    VORN_CHECK(kFiles, "an empty folder lists as true with nothing",
               vorn::io::list_directory(empty.path.c_str(), true, none, false) && none.count == 0);
  });

  vorn::test::register_test("io.files", "listing sorts as UTF-16 units", [] {
    TempDir t;
    // U+00E9, U+1F600 (a surrogate pair) and U+FF21: in UTF-16 the pair sorts before U+FF21.
    const char* names[] = {"\xef\xbc\xa1", "\xf0\x9f\x98\x80", "\xc3\xa9", "B", "a"};
    for (const char* n : names) put(t.at(n), "");
    vn::Array<DirEntry> list(vorn::io::alloc());
    vorn::io::list_directory(t.path.c_str(), false, list, false);
    VORN_CHECK(kFiles, "case-sensitive, code-unit order",
               listing_names(list) == "B a \xc3\xa9 \xf0\x9f\x98\x80 \xef\xbc\xa1");
  });

  vorn::test::register_test("io.files", "links in listings", [] {
    TempDir t;
    mkdir(t.at("tree").c_str(), 0755);
    mkdir(t.at("tree/sub").c_str(), 0755);
    put(t.at("tree/sub/f"), "f");
    symlink("..", t.at("tree/sub/up").c_str());  // loops back to tree
    symlink("sub", t.at("tree/alias").c_str());
    symlink("missing", t.at("tree/dangling").c_str());
    vn::Array<DirEntry> list(vorn::io::alloc());
    VORN_CHECK(kFiles, "a listing with a link loop ends", vorn::io::list_directory(t.at("tree").c_str(), true, list, false));
    VORN_CHECK(kFiles, "links to folders list through once; loops are not entered",
               listing_names(list) == "alias up f sub up f dangling");
    const DirEntry& alias = list.items[0];
    VORN_CHECK(kFiles, "a link to a folder is a folder", alias.is_directory == 1);
    VORN_CHECK(kFiles, "a dangling link is an ordinary entry", list.items[list.count - 1].is_regular == 1);
  });

  vorn::test::register_test("io.files", "delete trees", [] {
    TempDir t;
    std::string tree = t.at("tree");
    vorn::io::make_directory((tree + "/a/b").c_str());
    put(tree + "/a/b/f", "f");
    put(tree + "/.dot", "d");
    mkdir((tree + "/.git").c_str(), 0755);
    put(tree + "/.git/HEAD", "h");
    std::string outside = t.at("outside");
    mkdir(outside.c_str(), 0755);
    put(outside + "/keep.txt", "keep");
    symlink(outside.c_str(), (tree + "/out").c_str());
    symlink((outside + "/keep.txt").c_str(), (tree + "/a/file_link").c_str());
    symlink("..", (tree + "/a/b/loop").c_str());
    VORN_CHECK(kFiles, "a tree with dot files, links and a loop is deleted", vorn::io::delete_path(tree.c_str()));
    VORN_CHECK(kFiles, "nothing of the tree is left", !vorn::io::exists(tree.c_str()) && !is_link(tree));
    VORN_CHECK(kFiles, "the link targets outside the tree are untouched",
               get(outside + "/keep.txt") == "keep" && vorn::io::is_directory(outside.c_str()));
    VORN_CHECK(kFiles, "deleting a missing path is false", !vorn::io::delete_path(tree.c_str()));

    // A link named as the path itself, with or without a trailing slash, is removed as a link.
    std::string link = t.at("link_to_outside");
    symlink(outside.c_str(), link.c_str());
    VORN_CHECK(kFiles, "delete of link/ removes the link", vorn::io::delete_path((link + "/").c_str()));
    VORN_CHECK(kFiles, "the link is gone, its target kept", !is_link(link) && get(outside + "/keep.txt") == "keep");
    std::string file = t.at("single");
    put(file, "x");
    VORN_CHECK(kFiles, "a single file is deleted", vorn::io::delete_path(file.c_str()) && !vorn::io::exists(file.c_str()));
  });

  vorn::test::register_test("io.files", "copy files and trees", [] {
    TempDir t;
    std::string src = t.at("src");
    vorn::io::make_directory((src + "/sub/deeper").c_str());
    put(src + "/a.txt", "alpha");
    put(src + "/sub/b.txt", "beta");
    put(src + "/sub/empty", "");
    put(src + "/.gitignore", "ignored");
    vorn::io::make_directory((src + "/.git/objects").c_str());
    put(src + "/.git/HEAD", "ref");
    std::string outside = t.at("outside");
    mkdir(outside.c_str(), 0755);
    put(outside + "/big.txt", "outside data");
    symlink(outside.c_str(), (src + "/sub/out").c_str());
    symlink("a.txt", (src + "/rel_link").c_str());
    symlink("..", (src + "/sub/loop").c_str());

    std::string dst = t.at("copies/dst");
    VORN_CHECK(kFiles, "a tree copy succeeds", vorn::io::copy_path(src.c_str(), dst.c_str(), false));
    VORN_CHECK(kFiles, "files are copied", get(dst + "/a.txt") == "alpha" && get(dst + "/sub/b.txt") == "beta" &&
                                               get(dst + "/sub/empty").empty());
    VORN_CHECK(kFiles, "empty folders are made", vorn::io::is_directory((dst + "/sub/deeper").c_str()));
    VORN_CHECK(kFiles, ".git and .gitignore are left out",
               !vorn::io::exists((dst + "/.git").c_str()) && !vorn::io::exists((dst + "/.gitignore").c_str()));
    char target[256] = {};
    VORN_CHECK(kFiles, "a link is copied as a link",
               is_link(dst + "/sub/out") && readlink((dst + "/sub/out").c_str(), target, 255) > 0 && outside == target);
    VORN_CHECK(kFiles, "a relative link keeps its text", is_link(dst + "/rel_link") && get(dst + "/rel_link") == "alpha");
    memset(target, 0, sizeof(target));
    VORN_CHECK(kFiles, "a loop is copied as a link and not entered",
               is_link(dst + "/sub/loop") && readlink((dst + "/sub/loop").c_str(), target, 255) == 2 &&
                   !strcmp(target, "..") && !vorn::io::exists((dst + "/sub/sub").c_str()));
    vn::Array<DirEntry> list(vorn::io::alloc());
    vorn::io::list_directory(dst.c_str(), false, list, false);
    VORN_CHECK(kFiles, "the copy holds just the tree", listing_names(list) == "sub a.txt rel_link");

    // No overwrite.
    put(src + "/a.txt", "changed");
    VORN_CHECK(kFiles, "copy_file without overwrite onto a file is false",
               !vorn::io::copy_file((src + "/a.txt").c_str(), (dst + "/a.txt").c_str(), false));
    VORN_CHECK(kFiles, "the existing file is unchanged", get(dst + "/a.txt") == "alpha");
    VORN_CHECK(kFiles, "copy_path without overwrite onto a copy is false",
               !vorn::io::copy_path(src.c_str(), dst.c_str(), false));
    VORN_CHECK(kFiles, "the copy is unchanged", get(dst + "/a.txt") == "alpha");
    VORN_CHECK(kFiles, "copy_path with overwrite replaces",
               vorn::io::copy_path(src.c_str(), dst.c_str(), true) && get(dst + "/a.txt") == "changed");
    VORN_CHECK(kFiles, "copy_file with overwrite replaces",
               vorn::io::copy_file((src + "/sub/b.txt").c_str(), (dst + "/a.txt").c_str(), true) &&
                   get(dst + "/a.txt") == "beta");
    VORN_CHECK(kFiles, "copy_file makes the destination's folders",
               vorn::io::copy_file((src + "/a.txt").c_str(), t.at("x/y/z.txt").c_str(), false) &&
                   get(t.at("x/y/z.txt")) == "changed");
    VORN_CHECK(kFiles, "copy_file of a folder is false", !vorn::io::copy_file(src.c_str(), t.at("f").c_str(), true));
    VORN_CHECK(kFiles, "copy_path of a missing source is false",
               !vorn::io::copy_path(t.at("none").c_str(), t.at("none2").c_str(), true));

    // An empty source folder: true, and only the destination's parent is made.
    std::string empty_src = t.at("empty_src");
    mkdir(empty_src.c_str(), 0755);
    std::string empty_dst = t.at("made_parent/empty_dst");
    VORN_CHECK(kFiles, "copying an empty folder is true", vorn::io::copy_path(empty_src.c_str(), empty_dst.c_str(), false));
    VORN_CHECK(kFiles, "only the destination's parent is made",
               vorn::io::is_directory(t.at("made_parent").c_str()) && !vorn::io::exists(empty_dst.c_str()));
    VORN_CHECK(kFiles, "the outside folder holds only its own file", [&] {
      vn::Array<DirEntry> l(vorn::io::alloc());
      vorn::io::list_directory(outside.c_str(), true, l, false);
      return listing_names(l) == "big.txt";
    }());
  });

  vorn::test::register_test("io.files", "rename and working directory", [] {
    TempDir t;
    put(t.at("a"), "a");
    VORN_CHECK(kFiles, "rename moves a file",
               vorn::io::rename_path(t.at("a").c_str(), t.at("b").c_str()) && get(t.at("b")) == "a" &&
                   !vorn::io::exists(t.at("a").c_str()));
    char* before = vorn::io::cwd();
    VORN_CHECK(kFiles, "cwd is known", before != nullptr);
    VORN_CHECK(kFiles, "set_cwd changes it", vorn::io::set_cwd(t.path.c_str()) == 0);
    char* now = vorn::io::cwd();
    char* real = realpath(t.path.c_str(), nullptr);
    VORN_CHECK(kFiles, "cwd reads the new folder", now && real && !strcmp(now, real));
    VORN_CHECK(kFiles, "set_cwd of a missing folder is -1", vorn::io::set_cwd(t.at("none").c_str()) == -1);
    if (before) vorn::io::set_cwd(before);
    free(before);
    free(now);
    free(real);
  });

  vorn::test::register_test("io.env", "environment", [] {
    VORN_CHECK(kEnv, "os", !strcmp(vorn::io::os(), "linux"));
    const char* name = "VORN_IO_TEST_VARIABLE";
    VORN_CHECK(kEnv, "set", vorn::io::env_set(name, "value 1"));
    char* v = vorn::io::env_get(name);
    VORN_CHECK(kEnv, "get returns the value", v && !strcmp(v, "value 1"));
    free(v);
    VORN_CHECK(kEnv, "a null value is refused", !vorn::io::env_set(name, nullptr));
    v = vorn::io::env_get(name);
    VORN_CHECK(kEnv, "and changes nothing", v && !strcmp(v, "value 1"));
    free(v);
    VORN_CHECK(kEnv, "set to empty", vorn::io::env_set(name, ""));
    VORN_CHECK(kEnv, "an empty value reads as missing", vorn::io::env_get(name) == nullptr);
    VORN_CHECK(kEnv, "unset", vorn::io::env_unset(name));
    VORN_CHECK(kEnv, "an unset variable is null", vorn::io::env_get(name) == nullptr);
    VORN_CHECK(kEnv, "a name with = is refused", !vorn::io::env_set("A=B", "x"));
    VORN_CHECK(kEnv, "a null name is refused", !vorn::io::env_set(nullptr, "x") && !vorn::io::env_unset(nullptr));

    char* path_before = vorn::io::env_get("PATH");
    {
      LogCapture log;
      VORN_CHECK(kEnv, "env_path_add does nothing here", !vorn::io::env_path_add("/opt/vorn/bin"));
      VORN_CHECK(kEnv, "and says so", log.has("env_path_add") && log.has("/opt/vorn/bin"));
    }
    char* path_after = vorn::io::env_get("PATH");
    VORN_CHECK(kEnv, "PATH is unchanged", path_before && path_after && !strcmp(path_before, path_after));
    vorn::io::env_unset("PATH");
    {
      LogCapture log;
      VORN_CHECK(kEnv, "without PATH it is false", !vorn::io::env_path_add("/opt/vorn/bin"));
      VORN_CHECK(kEnv, "and logs the missing PATH", log.has("no PATH value found in env_path_add?"));
    }
    if (path_before) vorn::io::env_set("PATH", path_before);
    free(path_before);
    free(path_after);
  });

  vorn::test::register_test("io.env", "folders", [] {
    char* home_env = vorn::io::env_get("HOME");
    char* home = vorn::io::home_directory();
    char* expected = vorn::strings::path_normalize(home_env);
    VORN_CHECK(kEnv, "home is HOME, normalised", home && expected && !strcmp(home, expected));
    free(home);
    free(expected);
    vorn::io::env_unset("HOME");
    home = vorn::io::home_directory();
    VORN_CHECK(kEnv, "without HOME the user database answers", home && home[0] == '/');
    free(home);
    if (home_env) vorn::io::env_set("HOME", home_env);
    free(home_env);

    char* exe = vorn::io::process_path();
    const char* app = vorn::io::app_directory();
    VORN_CHECK(kEnv, "process path is absolute", exe && exe[0] == '/' && !strchr(exe, '\\'));
    VORN_CHECK(kEnv, "app directory ends with a separator", app && app[strlen(app) - 1] == '/');
    VORN_CHECK(kEnv, "the executable is in the app directory", exe && app && !strncmp(exe, app, strlen(app)) &&
                                                                  !strchr(exe + strlen(app), '/'));
    VORN_CHECK(kEnv, "app directory is stable", app == vorn::io::app_directory());
    free(exe);

    TempDir t;
    char* xdg = vorn::io::env_get("XDG_DATA_HOME");
    vorn::io::env_set("XDG_DATA_HOME", t.path.c_str());
    char* prefs = vorn::io::prefs_directory(vorn::io::kPrefsOrganisation, vorn::io::kPrefsApplication);
    VORN_CHECK(kEnv, "prefs folder is under the data home", prefs && std::string(prefs) == t.path + "/zoverevovi/vorn/");
    VORN_CHECK(kEnv, "prefs folder exists", prefs && vorn::io::is_directory(prefs));
    VORN_CHECK(kEnv, "prefs folder has forward slashes only", prefs && !strchr(prefs, '\\'));
    free(prefs);
    if (xdg)
      vorn::io::env_set("XDG_DATA_HOME", xdg);
    else
      vorn::io::env_unset("XDG_DATA_HOME");
    free(xdg);
  });
}

VORN_TEST_REGISTRAR(register_io);

}  // namespace
