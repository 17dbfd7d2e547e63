#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.io.beneath.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/io/vorn.io.tests.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/strings/vorn.strings.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

namespace {

using vorn::io::DirEntry;
using namespace vorn::io::testing;
using vorn::test::LogCapture;

VORN_TEST_SUITE("io");

std::string listing_names(const vn::Array<DirEntry>& list, u64 from = 0) {
  std::string r;
  for (u64 i = from; i < list.count; ++i) {
    if (!r.empty()) r += " ";
    r += list.items[i].name;
  }
  return r;
}

// Makes folders below `from` until the deepest one's path is `length` bytes long; its path.
std::string deep_folder(std::string from, size_t length) {
  while (from.size() + 201 < length) {
    from += "/" + std::string(200, 'd');
    mkdir(from.c_str(), 0755);
  }
  from += "/" + std::string(length - from.size() - 1, 'e');
  mkdir(from.c_str(), 0755);
  return from;
}

// In a child: lowers the descriptor limit so that only `count` descriptors are left free.
bool hold_to_free_descriptors(int count) {
  int limit = 0;
  for (int free_numbers = 0; free_numbers < count; ++limit) free_numbers += fcntl(limit, F_GETFD) == -1 ? 1 : 0;
  rlimit few{};
  if (getrlimit(RLIMIT_NOFILE, &few) != 0) return false;
  few.rlim_cur = (rlim_t)limit;
  return setrlimit(RLIMIT_NOFILE, &few) == 0;
}

// Runs fn in a child process that has given up root rights (they would bypass the file
// rights that the case takes away); the child's exit code 0 means the case held.
bool as_unprivileged(const std::function<bool()>& fn) {
  vorn::test::ChildResult r = vorn::test::run_child(
      [&] {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        _exit(fn() ? 0 : 1);
      },
      vorn::test::kChildNone);
  return r.clean();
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
    EXPECT("modified_time: an existing file has a time", before > 0.0);
    EXPECT("modified_time: two writes 20ms apart differ by less than a second",
               after > before && (after - before) < 1.0);
    EXPECT("modified_time: a missing file is 0", vorn::io::modified_time(path) == 0.0);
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
        // Each form's first and last code point.
        {"\x7f", {0x007f, 0}},
        {"\xc2\x80", {0x0080, 0}},
        {"\xdf\xbf", {0x07ff, 0}},
        {"\xe0\xa0\x80", {0x0800, 0}},
        {"\xed\x9f\xbf", {0xd7ff, 0}},
        {"\xee\x80\x80", {0xe000, 0}},
        {"\xef\xbf\xbf", {0xffff, 0}},
        {"\xf0\x90\x80\x80", {0xd800, 0xdc00, 0}},
        {"\xf4\x8f\xbf\xbf", {0xdbff, 0xdfff, 0}},
    };
    for (const Row& r : good) {
      u16* w = vorn::io::utf8_to_utf16(r.utf8);
      bool same = w != nullptr;
      for (int i = 0; same && i < 4; ++i) {
        if (w[i] != r.utf16[i]) same = false;
        if (!r.utf16[i]) break;
      }
      char unit[16];
      snprintf(unit, sizeof unit, "%04x", (unsigned)r.utf16[0]);
      EXPECT(std::string("utf8 to utf16 converts, first unit ") + unit, same);
      char* back = w ? vorn::io::utf16_to_utf8(w) : nullptr;
      EXPECT("utf16 to utf8 gives the text back", back && strcmp(back, r.utf8) == 0);
      free(w);
      free(back);
    }
    const char* bad[] = {
        "\xc0\x80", "\xc1\xbf",          // two-byte forms of U+0000 and U+007F
        "\xe0\x9f\xbf",                  // U+07FF in three bytes
        "\xf0\x8f\xbf\xbf",              // U+FFFF in four bytes
        "\xed\xa0\x80", "\xed\xbf\xbf",  // the surrogates' ends
        "\xf4\x90\x80\x80",              // U+110000
        "\xf5\x80\x80\x80", "\xf8\x88\x80\x80\x80",
        "\xe2\x82", "\xe2\x28\xa1",      // cut short, a continuation missing
        "\x80", "\xbf", "ab\xff",
    };
    for (const char* b : bad) {
      std::string hex;
      for (const char* c = b; *c; ++c) hex += " " + std::to_string((unsigned char)*c);
      EXPECT("invalid UTF-8 fails:" + hex, vorn::io::utf8_to_utf16(b) == nullptr);
    }
    EXPECT("empty UTF-8 gives null", vorn::io::utf8_to_utf16("") == nullptr);
    EXPECT("a length cuts the text", [] {
      u16* w = vorn::io::utf8_to_utf16("abc", 2);
      bool ok = w && w[0] == 'a' && w[1] == 'b' && w[2] == 0;
      free(w);
      return ok;
    }());
    const u16 lone_high[] = {'a', 0xd800, 'b', 0};
    const u16 lone_low[] = {0xdc00, 0};
    const u16 empty[] = {0};
    EXPECT("an unpaired high surrogate fails", vorn::io::utf16_to_utf8(lone_high) == nullptr);
    EXPECT("an unpaired low surrogate fails", vorn::io::utf16_to_utf8(lone_low) == nullptr);
    char* e = vorn::io::utf16_to_utf8(empty);
    EXPECT("empty UTF-16 gives an owned empty text", e && e[0] == 0);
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
      EXPECT("path_simplify", got && !strcmp(got, r.out));
      free(got);
    }
    EXPECT("path_simplify of null is null", vorn::strings::path_simplify(nullptr) == nullptr);
    std::string longest(vorn::strings::kPathMax, 'a');
    char* fits = vorn::strings::path_simplify(longest.c_str());
    EXPECT("a result at the limit is kept", fits && strlen(fits) == vorn::strings::kPathMax);
    free(fits);
    EXPECT("a result over the limit is refused, not cut",
               vorn::strings::path_simplify((longest + "b").c_str()) == nullptr);
    const char* absolute[] = {"/a", "\\a", "c:/a", "Z:\\"};
    const char* relative[] = {"a", "./a", "c:", "c:a", "", "1:/a"};
    for (const char* a : absolute) EXPECT("absolute", vorn::strings::path_is_absolute(a));
    for (const char* r : relative) EXPECT("relative", !vorn::strings::path_is_absolute(r));
    EXPECT("null is not absolute", !vorn::strings::path_is_absolute(nullptr));
  });

  vorn::test::register_test("io.files", "exists, sizes and whole files", [] {
    TempDir t;
    std::string file = t.at("data.bin");
    const char bytes[] = {'a', 0, 'b', 0, 'c'};
    EXPECT("exists of an empty path is false", !vorn::io::exists(""));
    EXPECT("exists of a missing path is false", !vorn::io::exists(file.c_str()));
    EXPECT("write_file writes every byte", vorn::io::write_file(file.c_str(), bytes, 5));
    EXPECT("the file exists", vorn::io::exists(file.c_str()) && !vorn::io::is_directory(file.c_str()));
    EXPECT("a folder is a directory", vorn::io::is_directory(t.path.c_str()));
    EXPECT("file_size", vorn::io::file_size(file.c_str()) == 5);
    u64 size = 99;
    u8* data = vorn::io::read_file(file.c_str(), &size);
    EXPECT("read_file gives the bytes and a 0 after them",
               data && size == 5 && memcmp(data, bytes, 5) == 0 && data[5] == 0);
    free(data);

    EXPECT("a zero-byte write succeeds", vorn::io::write_file(file.c_str(), "", 0));
    size = 99;
    data = vorn::io::read_file(file.c_str(), &size);
    EXPECT("an empty file reads as one 0 byte with size 0", data && size == 0 && data[0] == 0);
    free(data);
    std::string empty = t.at("empty");
    EXPECT("create_empty_file", vorn::io::create_empty_file(empty.c_str()) && get(empty).empty());

    size = 99;
    EXPECT("read_file of a missing file is null, size 0",
               vorn::io::read_file(t.at("missing").c_str(), &size) == nullptr && size == 0);
    i64 missing_size = -1;
    const i32 size_lines =
        vorn::test::count_problem_lines("file size", [&] { missing_size = vorn::io::file_size(t.at("missing").c_str()); });
    EXPECT("file_size of a missing file is 0, with one line", missing_size == 0 && size_lines == 1);
    EXPECT("modified_time of a missing file is 0", vorn::io::modified_time(t.at("missing").c_str()) == 0.0);
  });

  // Reads in pieces end at the file's end; only reads of files below the counted folder (by
  // whole components: not its sibling "box-2") count, and only while it is counted.
  vorn::test::register_test("io.files", "a file read in pieces, and the bytes read below a folder counted", [] {
    TempDir t;
    const std::string box = t.at("box"), file = box + "/ten.bin", sibling = t.at("box-2/ten.bin");
    std::filesystem::create_directories(box);
    std::filesystem::create_directories(t.at("box-2"));
    put(file, "0123456789");
    put(sibling, "0123456789");
    u64 pieces[4] = {};
    char got[11] = {};
    u64 counted = 0, whole = 0, stopped = 1, at_start = 1, restarted = 0;
    {
      vorn::test::CountedReads reads(box);
      vorn::io::FileReader r;
      const bool opened = r.open(file.c_str());
      for (u64 i = 0, at = 0; i < 4; at += pieces[i++]) pieces[i] = r.read(got + at, 4);
      EXPECT("the reader opens the file at its size", opened && r.size() == 10);
      free(vorn::io::read_file(sibling.c_str()));
      counted = reads.bytes();
      free(vorn::io::read_file(file.c_str()));
      whole = reads.bytes() - counted;
    }
    free(vorn::io::read_file(file.c_str()));
    stopped = vorn::io::counted_reads();
    {
      vorn::test::CountedReads reads(file);
      at_start = reads.bytes();
      free(vorn::io::read_file(file.c_str()));
      restarted = reads.bytes();
    }
    EXPECT("pieces of 4, 4, 2 and none give the bytes in order",
           pieces[0] == 4 && pieces[1] == 4 && pieces[2] == 2 && pieces[3] == 0 && std::string(got) == "0123456789");
    EXPECT("the pieces count and the sibling folder's file does not (" + std::to_string(counted) + ")", counted == 10);
    EXPECT("a whole read counts its bytes", whole == 10);
    EXPECT("once the count stops nothing counts", stopped == 0);
    EXPECT("a new count starts at 0 and takes a file as its folder (" + std::to_string(at_start) + ", " +
               std::to_string(restarted) + ")",
           at_start == 0 && restarted == 10);
  });

  // A reader opened again closes the file it had, and one refused holds none: its size and reads
  // are those of no file, and going closes nothing else (descriptor 0 stays the held stdin).
  vorn::test::register_test("io.files", "a reader opened again closes the file it had", [] {
    TempDir t;
    const std::string ten = t.at("ten.bin"), five = t.at("five.bin"), missing = t.at("missing.bin");
    put(ten, "0123456789");
    put(five, "abcde");
    const int before = vorn::test::open_descriptors();
    int first = -1, second = -1, refused = -1;
    bool reopened = false, refused_open = true;
    u64 read = 0, grown = 0, refused_size = 99, refused_read = 99;
    char got[16] = {};
    {
      vorn::io::FileReader r;
      r.open(ten.c_str());
      first = vorn::test::open_descriptors();
      reopened = r.open(five.c_str());
      second = vorn::test::open_descriptors();
      read = r.read(got, sizeof(got));
      put(five, "abcdefgh");  // rewritten in place: the open file now holds 8 bytes
      grown = r.size_now();
      refused_open = r.open(missing.c_str());
      refused = vorn::test::open_descriptors();
      refused_size = r.size() + r.size_now();
      refused_read = r.read(got, sizeof(got));
    }
    {
      vorn::io::FileReader open;
      open.open(ten.c_str());
    }
    const int gone = vorn::test::open_descriptors();
    {
      vorn::io::FileReader never;
      never.open(missing.c_str());
    }
    const bool stdin_held = fcntl(0, F_GETFD) != -1;
    EXPECT("a reader that goes closes its file (" + std::to_string(gone) + ")", gone == before);
    EXPECT("the second open reads the second file (" + std::to_string(read) + " bytes)",
           reopened && read == 5 && memcmp(got, "abcde", 5) == 0);
    EXPECT("its size now is the file's now (" + std::to_string(grown) + ")", grown == 8);
    EXPECT("one file open at a time (" + std::to_string(before) + ", " + std::to_string(first) + ", " +
               std::to_string(second) + ")",
           before >= 0 && first == before + 1 && second == first);
    EXPECT("a refused open holds no file (" + std::to_string(refused) + ")", !refused_open && refused == before);
    EXPECT("a refused reader has no size, then or now, and reads nothing (" + std::to_string(refused_size) + ", " +
               std::to_string(refused_read) + ")",
           refused_size == 0 && refused_read == 0);
    EXPECT("descriptor 0 is still open after refused readers go", stdin_held);
  });

  // A reader's read goes on until the count or the end: a file that gives a page a read
  // (/proc/self/maps) fills the buffer in order and no further, a read that fails ends with
  // errno set (/proc/self/mem at 0), and an EINTR left in errno by an earlier call is no failure.
  vorn::test::register_test("io.files", "a reader reads on until its count, the end or a failure", [] {
    const u64 guard = 64, room = 1 << 20;
    std::ifstream maps("/proc/self/maps", std::ios::binary);
    const u64 pages = std::string(std::istreambuf_iterator<char>(maps), {}).size() / 4096;
    for (const u64 count : {room, u64(6000)}) {
      if (pages < 3) {
        VORN_SKIP("io.files", "a page at a time", "/proc/self/maps is missing or holds two pages or fewer");
        break;
      }
      const std::string what = "a page at a time, " + std::to_string(count) + " asked: ";
      std::vector<char> memory(guard + room + guard, 0x55);
      char* into = memory.data() + guard;
      std::fill(into, into + room, 0);
      vorn::io::FileReader r;
      const bool opened = r.open("/proc/self/maps");
      const u64 got = r.read(into, count);
      const bool guards = std::all_of(memory.begin(), memory.begin() + guard, [](char c) { return c == 0x55; }) &&
                          std::all_of(memory.end() - guard, memory.end(), [](char c) { return c == 0x55; });
      EXPECT(what + "every byte asked for or up to the end (" + std::to_string(got) + ")",
             opened && (count == room ? got > 8192 && got < room && into[got - 1] == '\n' : got == count));
      EXPECT(what + "no gap in what was read", std::find(into, into + got, 0) == into + got);
      EXPECT(what + "nothing written outside the buffer",
             guards && std::all_of(into + got, into + room, [](char c) { return c == 0; }));
    }
    {
      vorn::io::FileReader r;
      char byte = 0;
      errno = 0;
      if (r.open("/proc/self/mem")) {
        const u64 got = r.read(&byte, 1);
        EXPECT("a read that fails gives nothing and says why", got == 0 && errno != 0);
      } else {
        VORN_SKIP("io.files", "a read that fails", "/proc/self/mem does not open");
      }
    }
    TempDir t;
    const std::string ten = t.at("ten.bin");
    put(ten, "0123456789");
    vorn::io::FileReader r;
    char got[16] = {};
    r.open(ten.c_str());
    errno = EINTR;
    const u64 first = r.read(got, sizeof(got));
    errno = EINTR;
    const u64 at_end = r.read(got, sizeof(got));
    EXPECT("an EINTR left by an earlier call: the whole file, then nothing (" + std::to_string(first) + ", " +
               std::to_string(at_end) + ")",
           first == 10 && memcmp(got, "0123456789", 10) == 0 && at_end == 0);
  });

  // A null or empty path is refused with one line; a name of one byte is a name.
  vorn::test::register_test("io.files", "reads of a null, an empty and a one-byte path", [] {
    vorn::test::TempWorkingDir here;
    put("x", "one");
    const struct {
      const char* name;
      const char* path;
      const char* bytes;  // null: refused
      i32 lines;          // "empty path" lines of a read and of a reader's open
    } rows[] = {{"null", nullptr, nullptr, 1}, {"empty", "", nullptr, 1}, {"one byte", "x", "one", 0}};
    for (const auto& row : rows) {
      const std::string what = std::string(row.name) + " path: ";
      u8* data = (u8*)1;
      u8* within = (u8*)1;
      u64 size = 99, within_size = 99;
      i64 length = -1;
      bool opened = false, past = true;
      const i32 lines = vorn::test::count_problem_lines("failed: empty path", [&] {
        data = vorn::io::read_file(row.path, &size);
        length = vorn::io::file_size(row.path);
      });
      const i32 within_lines = vorn::test::count_problem_lines("failed: empty path", [&] {
        within = vorn::io::read_file_within(row.path, 64, &within_size, &past);
      });
      const i32 reader_lines = vorn::test::count_problem_lines("failed: empty path", [&] {
        vorn::io::FileReader r;
        opened = r.open(row.path);
      });
      if (row.bytes)
        EXPECT(what + "read whole, its size, and opened",
               data && size == 3 && memcmp(data, row.bytes, 3) == 0 && length == 3 && opened && within &&
                   within_size == 3 && memcmp(within, row.bytes, 3) == 0 && !past);
      else
        EXPECT(what + "nothing read, size 0, not opened (" + std::to_string(within_size) + ")",
               !data && size == 0 && length == 0 && !opened && !within && within_size == 0 && !past);
      EXPECT(what + std::to_string(row.lines) + " line each (" + std::to_string(lines) + ", " +
                 std::to_string(reader_lines) + ", " + std::to_string(within_lines) + ")",
             lines == row.lines && reader_lines == row.lines && within_lines == row.lines);
      free(data);
      free(within);
    }
  });

  // A writer by path refuses a null or empty path, no writer, a directory and links that loop,
  // each with one line and no file made; a name of one byte is a name.
  vorn::test::register_test("io.files", "a writer by path refuses what it cannot write", [] {
    vorn::test::TempWorkingDir here;
    vorn::io::make_directory("folder");
    const bool looped = symlink("loop-b", "loop-a") == 0 && symlink("loop-a", "loop-b") == 0;
    EXPECT("the fixture is made", looped);
    using Fill = bool (*)(const char* temp, void* context);
    const Fill fill = [](const char* temp, void*) { return vorn::io::write_file(temp, "new", 3); };
    const struct {
      const char* name;
      const char* path;
      Fill fill;
      const char* line;  // the refusal's line; null: written
    } rows[] = {{"a null path", nullptr, fill, "empty path"},    {"an empty path", "", fill, "empty path"},
                {"no writer", "none.bin", nullptr, "empty path"}, {"a directory", "folder", fill, "it is a directory"},
                {"links that loop", "loop-a", fill, "failed: "},  {"a name of one byte", "x", fill, nullptr}};
    for (const auto& row : rows) {
      bool saved = !row.line;
      const i32 lines = vorn::test::count_problem_lines(row.line ? row.line : "failed", [&] {
        saved = vorn::io::replace_file_by(row.path, row.fill, nullptr, "save");
      });
      const std::string what = std::string(row.name) + ": ";
      if (row.line)
        EXPECT(what + "refused with one line (" + std::to_string(lines) + ")", !saved && lines == 1);
      else
        EXPECT(what + "written, with no line", saved && lines == 0 && get(row.path) == "new");
    }
    EXPECT("no file made by a refusal", !vorn::io::exists("none.bin") && !vorn::io::exists("loop-b") &&
                                            vorn::io::is_directory("folder"));
    // A file this user may not write (an ordinary user's child; root may write any).
    chmod(here.dir.path.c_str(), 0755);
    const std::string locked = here.dir.at("locked.txt");
    put(locked, "old");
    chmod(locked.c_str(), 0444);
    const bool refused = as_unprivileged([&] {
      bool saved = true;
      const i32 lines = vorn::test::count_problem_lines(strerror(EACCES), [&] {
        saved = vorn::io::replace_file_by(locked.c_str(), [](const char* temp, void*) {
          return vorn::io::write_file(temp, "new", 3);
        }, nullptr, "save");
      });
      return !saved && lines == 1;
    });
    EXPECT("a file this user may not write: refused with one line, kept", refused && get(locked) == "old");
  });

  // A read within a bound: a file of the bound is read whole, one a byte past it at its open is
  // not read at all, and one that gives more than its size said at the open (a /proc file, 0
  // bytes by its size: a file that grew while it was read) is read no further than the bound and
  // one byte, or whole when it ends within the bound.
  vorn::test::register_test("io.files", "a read within a bound reads no further than it", [] {
    TempDir t;
    const std::string exact = t.at("exact.bin"), over = t.at("over.bin"), status = "/proc/self/status";
    put(exact, std::string(64, 'e'));
    put(over, std::string(65, 'o'));
    struct Case {
      const char* what;
      std::string path;
      u64 max;
      bool past;
      u64 most_read;
      const char* begins;  // what a whole read begins with
    };
    const Case cases[] = {
        {"a file of the bound", exact, 64, false, 64, "eeee"},
        {"a file a byte past the bound", over, 64, true, 0, nullptr},
        {"a file that gives more than its size said, past the bound", status, 16, true, 17, nullptr},
        {"a file that gives more than its size said, past a bound of 0", status, 0, true, 1, nullptr},
        {"a file that gives more than its size said, within the bound", status, 1 << 20, false, 1 << 20, "Name:"},
        {"a file that gives more than its size said, with no bound", status, UINT64_MAX, false, UINT64_MAX, "Name:"},
    };
    for (const Case& c : cases) {
      const std::string what = std::string(c.what) + ": ";
      if (c.path == status && !vorn::io::exists(status.c_str())) {
        VORN_SKIP("io.files", c.what, "there is no /proc/self/status");
        continue;
      }
      u64 size = 0, read = 0;
      bool past = !c.past;
      u8* data = nullptr;
      {
        vorn::test::CountedReads reads(c.path);
        data = vorn::io::read_file_within(c.path.c_str(), c.max, &size, &past);
        read = reads.bytes();
      }
      EXPECT(what + (c.past ? "refused as past the bound" : "read"), past == c.past && (data == nullptr) == c.past);
      EXPECT(what + "no more than " + std::to_string(c.most_read) + " bytes read (" + std::to_string(read) + ")",
             read <= c.most_read);
      if (c.past)
        EXPECT(what + "its size is past the bound (" + std::to_string(size) + ")", size > c.max);
      else
        EXPECT(what + "every byte it gave, and a 0 after them (" + std::to_string(size) + " bytes)",
               data && size == read && size > 0 && data[size] == 0 &&
                   std::string((const char*)data, size).rfind(c.begins, 0) == 0);
      free(data);
    }
  });

  // A file that gives fewer bytes than its size said (a sysfs file says 4,096 and gives a line;
  // a file cut while it is read) is refused whole, with one line naming the short read, by both
  // reads.
  vorn::test::register_test("io.files", "a file giving fewer bytes than its size is refused", [] {
    const char* path = "/sys/devices/system/cpu/online";
    const i64 said = vorn::io::file_size(path);
    if (said <= 0) {
      VORN_SKIP("io.files", "a short file", "there is no /sys/devices/system/cpu/online with a size");
      return;
    }
    const struct {
      const char* name;
      u8* (*read)(const char* path, u64* size);
    } reads[] = {{"read_file", [](const char* p, u64* size) { return vorn::io::read_file(p, size); }},
                 {"read_file_within", [](const char* p, u64* size) {
                    bool past = false;
                    return vorn::io::read_file_within(p, 1 << 20, size, &past);
                  }}};
    for (const auto& r : reads) {
      u8* data = nullptr;
      u64 size = 99;
      const i32 lines = vorn::test::count_problem_lines("bytes (short read)", [&] { data = r.read(path, &size); });
      EXPECT(std::string(r.name) + ": nothing, size 0 and one line (" + std::to_string(size) + ", " +
                 std::to_string(lines) + ")",
             data == nullptr && size == 0 && lines == 1);
      free(data);
    }
  });

  // A file of another kind, or a link to one, is refused with a line naming it, at once: a link
  // to /dev/zero once grew a read to gigabytes, and a FIFO held the start waiting for a writer.
  vorn::test::register_test("io.files", "whole-file reads refuse what is not a regular file", [] {
    TempDir t;
    const std::string fifo = t.at("fifo"), file = t.at("file.txt");
    put(file, "kept");
    const bool made_fifo = mkfifo(fifo.c_str(), 0600) == 0;
    const bool linked = symlink("/dev/zero", t.at("zero").c_str()) == 0 && symlink(fifo.c_str(), t.at("to_fifo").c_str()) == 0 &&
                        symlink(file.c_str(), t.at("to_file").c_str()) == 0;
    EXPECT("the fixture is made", made_fifo && linked);
    const int descriptors = vorn::test::open_descriptors();
    struct Case {
      const char* name;
      const char* kind;
    };
    const Case cases[] = {{"fifo", "a FIFO"}, {"to_fifo", "a FIFO"}, {"zero", "a character device"}, {".", "a directory"}};
    for (const Case& c : cases) {
      const std::string path = t.at(c.name);
      u8* data = (u8*)1;
      u64 size = 99;
      i64 length = -1;
      i32 lines = 0, size_lines = 0, reader_lines = 0;
      bool opened = true;
      const bool returned = vorn::test::returns_beside_fifo(fifo, [&] {
        const std::string refusal = std::string("refused: it is ") + c.kind + ", not a regular file";
        lines = vorn::test::count_problem_lines(refusal.c_str(), [&] { data = vorn::io::read_file(path.c_str(), &size); });
        size_lines = vorn::test::count_problem_lines(refusal.c_str(), [&] { length = vorn::io::file_size(path.c_str()); });
        reader_lines = vorn::test::count_problem_lines(refusal.c_str(), [&] {
          vorn::io::FileReader reader;
          opened = reader.open(path.c_str());
        });
      });
      EXPECT(std::string("`") + c.name + "` is refused at once with one line naming " + c.kind,
             returned && data == nullptr && size == 0 && lines == 1);
      EXPECT(std::string("`") + c.name + "` has no size, with one line naming " + c.kind,
             returned && length == 0 && size_lines == 1);
      EXPECT(std::string("`") + c.name + "` does not open for reading in pieces, with one line naming " + c.kind,
             returned && !opened && reader_lines == 1);
    }
    EXPECT("the refusals keep no file open", descriptors >= 0 && vorn::test::open_descriptors() == descriptors);
    u64 size = 0;
    u8* data = vorn::io::read_file(t.at("to_file").c_str(), &size);
    EXPECT("a link to a regular file reads it", data && size == 4 && memcmp(data, "kept", 4) == 0);
    free(data);
  });

  vorn::test::register_test("io.files", "writes replace through a rename", [] {
    TempDir t;
    std::string file = t.at("state.txt");
    put(file, "the old contents, longer than the new ones");
    chmod(file.c_str(), 0640);
    struct stat before, after;
    stat(file.c_str(), &before);
    EXPECT("rewrite succeeds", vorn::io::write_file(file.c_str(), "new", 3));
    stat(file.c_str(), &after);
    EXPECT("the file holds only the new bytes", get(file) == "new");
    EXPECT("the file was replaced, not rewritten in place", before.st_ino != after.st_ino);
    EXPECT("the replaced file keeps its rights", (after.st_mode & 0777) == 0640);
    vn::Array<DirEntry> list(vorn::io::alloc());
    vorn::io::list_directory(t.path.c_str(), false, list, false);
    EXPECT("no temporary file is left behind", listing_names(list) == "state.txt");

    // A write to a link lands in the file it points to; the link stays.
    std::string real = t.at("real.txt");
    std::string link = t.at("link.txt");
    put(real, "x");
    EXPECT("fixture link", symlink("real.txt", link.c_str()) == 0);
    vorn::io::write_file(link.c_str(), "through", 7);
    EXPECT("a write through a link keeps the link", is_link(link) && get(real) == "through");

    // A temporary name beside it that still fits a path (its folder's path 4,030 bytes long).
    const std::string deep = deep_folder(t.path, 4030);
    const std::string near = deep + "/state.txt";
    put(near, "old");
    stat(near.c_str(), &before);
    EXPECT("a file whose temporary name is near the path limit is replaced too",
           vorn::io::write_file(near.c_str(), "new", 3) && stat(near.c_str(), &after) == 0 && get(near) == "new" &&
               before.st_ino != after.st_ino);

    // Root's new file takes another user's owner and group: replaced, not written in place.
    if (geteuid() == 0) {
      const std::string theirs = t.at("theirs.txt");
      put(theirs, "old");
      EXPECT("fixture owner", chown(theirs.c_str(), 65534, 65534) == 0 && stat(theirs.c_str(), &before) == 0);
      EXPECT("another user's file is replaced and keeps its owner and group",
             vorn::io::write_file(theirs.c_str(), "new", 3) && stat(theirs.c_str(), &after) == 0 &&
                 get(theirs) == "new" && before.st_ino != after.st_ino && after.st_uid == 65534 &&
                 after.st_gid == 65534);
    } else {
      VORN_SKIP("io.files", "another user's file is replaced", "only root can give a file another user's owner");
    }
  });

  // A write through a link that leads to no file makes the file its last link names, read from
  // that link's own folder; the links stay. A chain as long as the kernel follows (40 links)
  // is written through; a loop is refused and nothing made.
  vorn::test::register_test("io.files", "a write through a dangling link makes the file it names", [] {
    vorn::test::TempWorkingDir here;  // a link text misread from the working folder lands here
    TempDir t;
    struct Row {
      const char* name;
      std::vector<std::pair<std::string, std::string>> links;  // link, its text ("@" the folder)
      const char* made;                                        // what the write makes, or null
    };
    std::vector<std::pair<std::string, std::string>> chain;
    for (int i = 1; i <= 40; ++i)
      chain.push_back({"chain/l" + std::to_string(i), i < 40 ? "l" + std::to_string(i + 1) : "made.txt"});
    const Row rows[] = {
        {"a link to a missing file", {{"l", "made.txt"}}, "made.txt"},
        {"a link into a subfolder", {{"l", "sub/made.txt"}}, "sub/made.txt"},
        {"a second link read from its own folder", {{"l", "sub/l2"}, {"sub/l2", "made.txt"}}, "sub/made.txt"},
        {"a second link leading back up", {{"sub/l", "../chain/l2"}, {"chain/l2", "../sub/made.txt"}}, "sub/made.txt"},
        {"an absolute link", {{"l", "@/sub/made.txt"}}, "sub/made.txt"},
        {"a chain of 40 links", chain, "chain/made.txt"},
        {"a loop", {{"l", "l2"}, {"l2", "l"}}, nullptr},
    };
    int at = 0;
    for (const Row& row : rows) {
      const std::string folder = t.at("w" + std::to_string(at++));
      vorn::io::make_directory((folder + "/sub").c_str());
      vorn::io::make_directory((folder + "/chain").c_str());
      for (const auto& [link, text] : row.links) {
        const std::string to = text[0] == '@' ? folder + text.substr(1) : text;
        EXPECT(std::string(row.name) + ": fixture link", symlink(to.c_str(), (folder + "/" + link).c_str()) == 0);
      }
      const bool answer = vorn::io::write_file((folder + "/" + row.links[0].first).c_str(), "new", 3);
      bool links_kept = true;
      for (const auto& link : row.links) links_kept = links_kept && is_link(folder + "/" + link.first);
      std::error_code ec;
      const auto files = std::distance(std::filesystem::recursive_directory_iterator(folder, ec), {});
      EXPECT(std::string(row.name) + (row.made ? ": the file is made, the links kept" : ": refused, nothing made"),
             answer == (row.made != nullptr) && links_kept && (!row.made || get(folder + "/" + row.made) == "new") &&
                 files == (long)row.links.size() + 2 + (row.made ? 1 : 0));
    }

    // The longest text a link holds (4,095 bytes) is read whole.
    const std::string longest = deep_folder(t.path, 4093) + "/f", link = t.at("long");
    EXPECT("fixture link of 4,095 bytes", longest.size() == 4095 && symlink(longest.c_str(), link.c_str()) == 0);
    EXPECT("a link of the longest text makes the file it names",
           vorn::io::write_file(link.c_str(), "new", 3) && is_link(link) && get(longest) == "new");
  });

  // A save killed while it writes its temporary file (a child that ends inside the writer)
  // leaves that file beside the target; the next save removes it, in a folder and in the
  // working folder (a path with no folder in it).
  vorn::test::register_test("io.files", "the next save removes what a killed save left", [] {
    vorn::test::TempWorkingDir here;
    const std::string folder = here.dir.at("saves");
    vorn::io::make_directory(folder.c_str());
    const struct {
      const char* name;
      std::string path, folder;
    } rows[] = {{"in a folder", folder + "/save.txt", folder}, {"no folder in the path", "save.txt", "."}};
    for (const auto& row : rows) {
      std::error_code ec;
      const auto before = std::distance(std::filesystem::directory_iterator(row.folder, ec), {});
      vorn::test::ChildResult r = vorn::test::run_child(
          [&] {
            vorn::io::replace_file_by(
                row.path.c_str(),
                [](const char* temp, void*) -> bool {
                  vorn::io::write_file(temp, "part", 4);
                  vorn::test::child_exit(0);
                },
                nullptr, "save");
            vorn::test::child_exit(1);
          },
          vorn::test::kChildNone);
      const auto left = std::distance(std::filesystem::directory_iterator(row.folder, ec), {});
      EXPECT(std::string(row.name) + ": the killed save left its temporary file", r.clean() && left == before + 1);
      EXPECT(std::string(row.name) + ": the next save removes it",
             vorn::io::save_file(row.path.c_str(), "new", 3) && get(row.path) == "new" &&
                 std::distance(std::filesystem::directory_iterator(row.folder, ec), {}) == before + 1);
    }
  });

  // The cleaning before a save closes the folder it reads and each temporary file it looks at:
  // in a child held to eight free descriptors, forty saves, each with a killed save's file
  // beside it, all succeed and remove it.
  vorn::test::register_test("io.files", "saves that clean up leave no descriptor open", [] {
    TempDir t;
    const std::string path = t.at("save.txt");
    vorn::test::ChildResult r = vorn::test::run_child(
        [&] {
          if (!hold_to_free_descriptors(8)) vorn::test::child_exit(2);
          for (int i = 0; i < 40; ++i) {
            const std::string left = t.at(".vorn-tmp-" + std::to_string(getpid()) + "-" + std::to_string(i) + "-ffff");
            put(left, "part");
            if (!vorn::io::save_file(path.c_str(), "new", 3) || vorn::io::exists(left.c_str())) vorn::test::child_exit(1);
          }
          vorn::test::child_exit(get(path) == "new" ? 0 : 1);
        },
        vorn::test::kChildNone);
    EXPECT("forty saves hold eight descriptors free enough (exit " + std::to_string(r.exit_code) + ")", r.clean());
  });

  // Where no new file can replace a file (its folder takes none, or, for an ordinary user, the
  // file is root's), a write of bytes goes in place, the file's own; a copy and a writer by path,
  // which have no bytes to write there, are refused and the file kept whole.
  vorn::test::register_test("io.files", "a file no new file can replace: only bytes are written in place", [] {
    TempDir t;
    chmod(t.path.c_str(), 0755);
    const std::string folder = t.at("closed"), source = t.at("source.txt");
    vorn::io::make_directory(folder.c_str());
    put(source, "copied");
    chmod(source.c_str(), 0644);
    using Save = bool (*)(const char* path, const char* source);
    const Save bytes = [](const char* path, const char*) { return vorn::io::write_file(path, "new", 3); };
    const Save copy = [](const char* path, const char* from) { return vorn::io::copy_file(from, path, true); };
    const Save fill = [](const char* path, const char*) {
      return vorn::io::replace_file_by(
          path, [](const char* temp, void*) { return vorn::io::write_file(temp, "filled", 6); }, nullptr, "save");
    };
    struct Row {
      const char* name;
      bool roots_file;  // the user's folder, root's file of mode 666; else a closed folder
      Save save;
      bool written;
    };
    const Row rows[] = {
        {"a closed folder, bytes", false, bytes, true},
        {"a closed folder, a copy", false, copy, false},
        {"a closed folder, a writer by path", false, fill, false},
        {"root's file, bytes", true, bytes, true},
        {"root's file, a writer by path", true, fill, false},
    };
    for (const Row& row : rows) {
      const std::string path = folder + "/save.txt";
      if (row.roots_file && geteuid() != 0) {
        VORN_SKIP("io.files", row.name, "only root can lay out root's file for an ordinary user");
        continue;
      }
      chmod(folder.c_str(), 0755);
      put(path, "old");
      chmod(path.c_str(), row.roots_file ? 0666 : 0644);
      if (geteuid() == 0) {
        (void)!chown(folder.c_str(), 65534, 65534);
        (void)!chown(path.c_str(), row.roots_file ? 0 : 65534, row.roots_file ? 0 : 65534);
      }
      if (!row.roots_file) chmod(folder.c_str(), 0555);
      const bool held = as_unprivileged([&] {
        struct stat before, after;
        stat(path.c_str(), &before);
        const bool answer = row.save(path.c_str(), source.c_str());
        const bool same = stat(path.c_str(), &after) == 0 && before.st_ino == after.st_ino;
        return answer == row.written && same && get(path) == (row.written ? "new" : "old");
      });
      chmod(folder.c_str(), 0755);
      EXPECT(std::string(row.name) + (row.written ? ": written in place" : ": refused, the file kept whole"), held);
    }
  });

  // A write the kernel takes only part of (here a pipe filled to its room, the writer then
  // stopped by a signal) goes on from the first byte not taken: the reader gets every byte once,
  // in order.
  vorn::test::register_test("io.files", "a write cut part way by a signal goes on where it stopped", [] {
    int fds[2];
    EXPECT("fixture pipe", pipe(fds) == 0);
    const int room = fcntl(fds[0], F_GETPIPE_SZ);
    std::string data((size_t)room * 4, 0);
    for (size_t i = 0; i < data.size(); ++i) data[i] = (char)(i * 7 + i / 251);
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      static volatile sig_atomic_t stopped = 0;
      struct sigaction sa = {};
      sa.sa_handler = [](int) { stopped = 1; };
      sigaction(SIGUSR1, &sa, nullptr);  // no SA_RESTART: the write answers what it took
      const bool ok = vorn::io::write_all(fds[1], data.data(), data.size());
      vorn::test::child_exit(!ok ? 1 : !stopped ? 2 : 0);
    }
    close(fds[1]);
    // The pipe is full while the writer waits inside its first write.
    int held = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ioctl(fds[0], FIONREAD, &held) == 0 && held < room && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT("the pipe fills to its room", held == room);
    kill(pid, SIGUSR1);
    std::string got;
    char buffer[65536];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;)
      if (n > 0) got.append(buffer, (size_t)n);
      else if (errno != EINTR) break;
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT("the write was cut by the signal and answered true", WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT("every byte arrives once, in order", got.size() == data.size() && got == data);
  });

  // A write in place onto a FIFO of one page whose reader reads only once the pipe is full and
  // a signal has cut the writer's wait for room: the writer waits on within the default bound
  // and goes on from the first byte not taken, down to a last write of one byte; the reader gets
  // every byte once, in order.
  vorn::test::register_test("io.files", "a write in place onto a full FIFO waits for room and sends every byte", [] {
    TempDir t;
    // Rows: no bound set, and a bound that is not a number (said in a line): the default, 5 s.
    for (const bool text : {false, true}) {
      const std::string row = text ? "a text bound: " : "no bound: ";
      std::unique_ptr<vorn::test::NumberSettings> bound;
      if (text) {
        bound = std::make_unique<vorn::test::NumberSettings>(
            std::initializer_list<std::pair<u32, double>>{{vorn::io::kWriteSecondsSetting, 1.0}});
        vorn::settings::set_string(vorn::io::kWriteSecondsSetting, "abc", 3, false);
      }
      const std::string fifo = t.at(text ? "fifo-text" : "fifo");
      EXPECT(row + "fixture FIFO", mkfifo(fifo.c_str(), 0600) == 0);
      const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (reader >= 0) fcntl(reader, F_SETPIPE_SZ, 4096);
      const int room = reader >= 0 ? fcntl(reader, F_GETPIPE_SZ) : -1;
      EXPECT(row + "fixture reader", reader >= 0 && room > 0);
      if (reader < 0 || room <= 0) return;
      std::string data((size_t)room * 8 + 1, 0);
      for (size_t i = 0; i < data.size(); ++i) data[i] = (char)(i * 7 + i / 251);
      const pid_t pid = fork();
      if (pid == 0) {
        close(reader);
        struct sigaction sa = {};
        sa.sa_handler = [](int) {};
        sigaction(SIGUSR1, &sa, nullptr);  // no SA_RESTART: the wait answers EINTR
        vorn::test::child_exit(vorn::io::write_file(fifo.c_str(), data.data(), data.size()) ? 0 : 1);
      }
      int held = 0;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (ioctl(reader, FIONREAD, &held) == 0 && held < room && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      EXPECT(row + "the pipe fills to its room", held == room);
      // The writer's system call, as the kernel shows it: a signal comes each time it waits in
      // poll, ten times (one can land just as a wait ends).
      const std::string syscall_file = "/proc/" + std::to_string(pid) + "/syscall";
      const std::string stat_file = "/proc/" + std::to_string(pid) + "/stat";
      std::string call;
      int signalled = 0;
      for (int round = 0; round < 10 && call != "<missing>"; ++round) {
        while (std::chrono::steady_clock::now() < until) {
          call = get(syscall_file);
          if (call == "<missing>" || call.rfind("7 ", 0) == 0 || call.rfind("271 ", 0) == 0) break;
          const std::string state = get(stat_file);  // "pid (name) state ...": a writer that ended
          if (state.size() > state.rfind(')') + 2 && state[state.rfind(')') + 2] == 'Z') break;
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if ((call.rfind("7 ", 0) == 0 || call.rfind("271 ", 0) == 0) && kill(pid, SIGUSR1) == 0) ++signalled;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      if (call == "<missing>")
        VORN_SKIP("io.files", "a signal cuts the wait for room", "the kernel shows no process's system call here");
      else
        EXPECT(row + "the writer waits in poll each time, and is signalled there (" + std::to_string(signalled) + " of 10)",
               signalled == 10);
      std::string got;
      char buffer[65536];
      // Read until the writer closes (or sends more than it holds: a fault); closing the reader
      // then ends a writer still writing.
      for (ssize_t n; got.size() <= data.size() && std::chrono::steady_clock::now() < until &&
                      (n = read(reader, buffer, sizeof buffer)) != 0;)
        if (n > 0) got.append(buffer, (size_t)n);
        else if (errno == EAGAIN) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        else if (errno != EINTR) break;
      close(reader);
      if (got.size() > data.size() || std::chrono::steady_clock::now() >= until) kill(pid, SIGKILL);
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      EXPECT(row + "the write answered true", WIFEXITED(status) && WEXITSTATUS(status) == 0);
      EXPECT(row + "every byte arrives once, in order (" + std::to_string(got.size()) + " of " + std::to_string(data.size()) + ")",
             got.size() == data.size() && got == data);
    }
  });

  // The replacement in an open folder makes, renames and removes its files by their names in
  // that folder: a folder on the path swapped for a link after the walk opened it (right before
  // the file's open) leads nothing through the link.
  vorn::test::register_test("io.files", "a write in an open folder stays in it", [] {
    TempDir t;
    const std::string folder = t.at("project/a/b"), away = t.at("elsewhere/a/b");
    vorn::io::make_directory(folder.c_str());
    vorn::io::make_directory(away.c_str());
    put(folder + "/file.txt", "old");
    vorn::io::LinkBounds bounds;
    bounds.add(t.at("project").c_str());
    vorn::io::Beneath got = vorn::io::Beneath::failed;
    bool swapped = false;
    std::string kept;
    {
      vorn::test::SwapAtOpen at(folder, away, 1, folder + "/file.txt");
      got = vorn::io::write_file_beneath((folder + "/file.txt").c_str(), bounds, "new", 3, false, nullptr);
      swapped = at.swapped;
      kept = get(folder + ".kept/file.txt");
    }
    EXPECT("the folder is swapped as the file is opened", swapped);
    EXPECT("the file is written in the folder the walk opened", got == vorn::io::Beneath::done && kept == "new");
    EXPECT("nothing lands where the link leads", vorn::test::tree_entries(t.at("elsewhere")) ==
                                                     std::vector<std::string>({"a/", "a/b/"}));
  });

  vorn::test::register_test("io.files", "bad paths fail with a log line", [] {
    TempDir t;
    std::string file = t.at("plain");
    put(file, "x");
    // A write's own arguments: no path or an empty one, no bytes for a size; no bytes and size 0
    // is an empty file, and a path of one byte is a path.
    {
      vorn::test::TempWorkingDir here;
      struct Call {
        const char* what;
        const char* path;
        const char* data;
        u64 size;
        const char* line;  // the failure line, or null for a write that is done
      };
      const Call calls[] = {
        {"no path", nullptr, "x", 1, "write `(null)` failed: empty path\n"},
        {"an empty path", "", "x", 1, "write `` failed: empty path\n"},
        {"no bytes for one byte", "n", nullptr, 1, "write `n` failed: no data\n"},
        {"no bytes and size 0", "e", nullptr, 0, nullptr},
        {"a path of one byte", "a", "x", 1, nullptr},
      };
      for (const Call& c : calls) {
        LogCapture log(spdlog::level::warn);
        const bool done = vorn::io::write_file(c.path, c.data, c.size);
        const std::string made = c.path && c.path[0] && vorn::io::exists(c.path) ? get(c.path) : "(none)";
        EXPECT(std::string(c.what) + (c.line ? ": refused with its line, nothing made" : ": written"),
               c.line ? !done && log.has(c.line) && made == "(none)"
                      : done && made == std::string(c.data ? c.data : "", c.size) && !log.has("failed"));
      }
    }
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
        LogCapture log(spdlog::level::trace);
        EXPECT("write_file fails", !vorn::io::write_file(r.path.c_str(), "x", 1));
        EXPECT("write_file logs the path and the error", log.has(r.path) && log.has(r.error));
      }
      {
        LogCapture log(spdlog::level::trace);
        EXPECT("read_file fails", vorn::io::read_file(r.path.c_str()) == nullptr);
        EXPECT("read_file logs the path and the error", log.has(r.path) && log.has(r.error));
      }
      {
        LogCapture log(spdlog::level::trace);
        vn::Array<DirEntry> list(vorn::io::alloc());
        EXPECT("list_directory fails", !vorn::io::list_directory(r.path.c_str(), true, list, false));
        EXPECT("list_directory logs the path and the error", log.has(r.path) && log.has(r.error));
      }
      {
        LogCapture log(spdlog::level::trace);
        EXPECT("exists is false", !vorn::io::exists(r.path.c_str()));
        EXPECT("exists logs at trace level", log.has("file exists failed: `" + r.path));
      }
      EXPECT("delete_path is false", !vorn::io::delete_path(r.path.c_str()));
      EXPECT("modified_time is 0", vorn::io::modified_time(r.path.c_str()) == 0.0);
      (void)label;
    }
    {
      LogCapture log(spdlog::level::trace);
      EXPECT("copy_file below a file fails", !vorn::io::copy_file(file.c_str(), under_file.c_str(), true));
      EXPECT("copy_file below a file logs", log.has("failed to create `" + file));
    }
    {
      LogCapture log(spdlog::level::trace);
      EXPECT("empty paths fail",
                 !vorn::io::write_file("", "x", 1) && !vorn::io::read_file("") && !vorn::io::delete_path("") &&
                     !vorn::io::copy_path("", t.path.c_str(), true) && vorn::io::make_directory("") == -1 &&
                     vorn::io::remove_file("") != 0 && !vorn::io::remove_directory("") && vorn::io::set_cwd("") != 0);
      vn::Array<DirEntry> list(vorn::io::alloc());
      EXPECT("listing an empty path fails", !vorn::io::list_directory("", false, list, false));
      EXPECT("empty paths log", log.has("empty path"));
    }
    // A listing of no path or an empty one: false, nothing listed, with its own line.
    for (const char* path : {(const char*)nullptr, ""}) {
      LogCapture log(spdlog::level::warn);
      vn::Array<DirEntry> list(vorn::io::alloc());
      const std::string shown = path ? path : "(null)";
      EXPECT("listing `" + shown + "` fails with its line",
             !vorn::io::list_directory(path, false, list, false) && list.count == 0 &&
                 log.count("vorn / io / list `" + shown + "` failed: empty path\n") == 1);
    }
    {
      LogCapture log(spdlog::level::trace);
      EXPECT("writing onto a folder fails", !vorn::io::write_file(t.path.c_str(), "x", 1));
      EXPECT("writing onto a folder logs", log.has(t.path) && log.has(strerror(EISDIR)));
    }
    {
      LogCapture log(spdlog::level::trace);
      EXPECT("rename of a null path fails", !vorn::io::rename_path(nullptr, file.c_str()));
      EXPECT("rename of a missing path fails",
                 !vorn::io::rename_path(t.at("nothing").c_str(), t.at("other").c_str()));
      EXPECT("rename logs both paths and the reason",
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
    EXPECT("an unreadable folder fails to list, logs, and appends nothing", as_unprivileged([&] {
                 LogCapture log(spdlog::level::trace);
                 vn::Array<DirEntry> list(vn::default_allocator());
                 vn::array::push(list, DirEntry{});
                 bool listed = vorn::io::list_directory(locked.c_str(), false, list, false);
                 return !listed && list.count == 1 && log.has(locked) && log.has(strerror(EACCES));
               }));
    EXPECT("an unreadable folder below fails the whole listing", as_unprivileged([&] {
                 LogCapture log(spdlog::level::trace);
                 vn::Array<DirEntry> list(vn::default_allocator());
                 bool listed = vorn::io::list_directory(outer.c_str(), true, list, false);
                 return !listed && list.count == 0 && log.has(outer + "/sub") && log.has(strerror(EACCES));
               }));
    // A bounded listing given a list of what it cannot list goes on past such a folder.
    vorn::io::LinkBounds bounds;
    bounds.add(t.path.c_str());
    EXPECT("a listing that goes on leaves an unreadable folder below out, its entry too, with no line",
           as_unprivileged([&] {
             LogCapture log(spdlog::level::trace);
             vn::Array<DirEntry> list(vn::default_allocator());
             std::vector<vorn::io::Unlisted> unlisted;
             const bool listed =
                 vorn::io::list_directory_within(outer.c_str(), true, list, false, bounds, nullptr, &unlisted);
             return listed && listing_names(list) == "top.txt" && unlisted.size() == 1 &&
                    unlisted[0].path == outer + "/sub" && unlisted[0].reason == strerror(EACCES) &&
                    !log.has("vorn / io / list");
           }));
    EXPECT("one that cannot list its own folder fails, naming it, with no line", as_unprivileged([&] {
             LogCapture log(spdlog::level::trace);
             vn::Array<DirEntry> list(vn::default_allocator());
             std::vector<vorn::io::Unlisted> unlisted;
             const bool listed =
                 vorn::io::list_directory_within(locked.c_str(), true, list, false, bounds, nullptr, &unlisted);
             return !listed && list.count == 0 && unlisted.size() == 1 && unlisted[0].path == locked &&
                    unlisted[0].reason == strerror(EACCES) && !log.has("vorn / io / list");
           }));
    chmod(file.c_str(), 0);
    EXPECT("an unreadable file fails to read and logs", as_unprivileged([&] {
                 LogCapture log(spdlog::level::trace);
                 return vorn::io::read_file(file.c_str()) == nullptr && log.has(file) && log.has(strerror(EACCES));
               }));
    chmod(locked.c_str(), 0700);
    chmod((outer + "/sub").c_str(), 0700);
  });

  vorn::test::register_test("io.files", "make_directory", [] {
    TempDir t;
    std::string deep = t.at("a/b/c");
    EXPECT("a/b/c is made with its parents", vorn::io::make_directory(deep.c_str()) == 0 &&
                                                vorn::io::is_directory(deep.c_str()));
    EXPECT("an existing folder gives 0", vorn::io::make_directory(deep.c_str()) == 0);
    EXPECT("a trailing slash is accepted", vorn::io::make_directory((t.at("x/y") + "/").c_str()) == 0 &&
                                               vorn::io::is_directory(t.at("x/y").c_str()));
    EXPECT("backslashes are separators", vorn::io::make_directory((t.path + "\\p\\q").c_str()) == 0 &&
                                             vorn::io::is_directory(t.at("p/q").c_str()));
    std::string file = t.at("file");
    put(file, "x");
    {
      LogCapture log(spdlog::level::trace);
      EXPECT("a file at the path fails", vorn::io::make_directory(file.c_str()) == -1);
      EXPECT("the failure names the path", log.has("failed to create `" + file + "`"));
    }
    {
      LogCapture log(spdlog::level::trace);
      std::string below = file + "/sub/deeper";
      EXPECT("a file as a parent fails", vorn::io::make_directory(below.c_str()) == -1);
      EXPECT("the failure gives the reason", log.has("reason:"));
      EXPECT("nothing was made", get(file) == "x");
    }
    EXPECT("make_parent_directory makes the folder of a file",
               vorn::io::make_parent_directory(t.at("m/n/file.txt").c_str()) && vorn::io::is_directory(t.at("m/n").c_str()) &&
                   !vorn::io::exists(t.at("m/n/file.txt").c_str()));
    EXPECT("make_parent_directory of a bare name is true", vorn::io::make_parent_directory("name.txt"));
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
    EXPECT("flat listing succeeds", vorn::io::list_directory(t.path.c_str(), false, list, true));
    EXPECT("folders first, then files, by name", listing_names(list) == "A C a.txt b.txt");
    vn::array::clear(list);
    EXPECT("recursive listing succeeds", vorn::io::list_directory(t.path.c_str(), true, list, true));
    EXPECT("each folder's contents follow it", listing_names(list) == "A y deep.md z C c.tar.gz a.txt b.txt");
    vn::array::clear(list);
    vorn::io::list_directory(t.path.c_str(), true, list, false);
    EXPECT("dot names are listed without skip_dot_files",
               listing_names(list) == ".dotdir in A y deep.md z C c.tar.gz .hidden a.txt b.txt");
    bool no_dots = true;
    for (const DirEntry& e : list)
      if (!strcmp(e.name, ".") || !strcmp(e.name, "..")) no_dots = false;
    EXPECT("never . or ..", no_dots);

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
      EXPECT("entry path is folder, /, name", found != nullptr);
      if (!found) continue;
      EXPECT("entry name", !strcmp(found->name, r.name));
      EXPECT("entry ext", !strcmp(found->ext, r.ext));
      EXPECT("entry kind", found->is_regular == r.reg && found->is_directory == r.dir);
    }

    // Names made of dots and their neighbours: only "." and ".." are never listed, and only names
    // starting with '.' are dot files.
    {
      TempDir d;
      for (const char* n : {"...", "..a", ".a", "a.", "a..", "b"}) put(d.at(n), "");
      vn::Array<DirEntry> dots(vorn::io::alloc());
      vorn::io::list_directory(d.path.c_str(), false, dots, false);
      EXPECT("every name but . and .. is listed (" + listing_names(dots) + ")",
             listing_names(dots) == "... ..a .a a. a.. b");
      vn::array::clear(dots);
      vorn::io::list_directory(d.path.c_str(), false, dots, true);
      EXPECT("skip_dot_files leaves out just the names starting with '.' (" + listing_names(dots) + ")",
             listing_names(dots) == "a. a.. b");
    }

    TempDir empty;
    vn::Array<DirEntry> none(vorn::io::alloc());
    EXPECT("an empty folder lists as true with nothing",
               vorn::io::list_directory(empty.path.c_str(), true, none, false) && none.count == 0);

    // Entry paths start with the folder as given, one '/' between: short relative folders with
    // and without a trailing '/', and the top folder itself (listed flat).
    {
      vorn::test::TempWorkingDir here;
      mkdir("d", 0755);
      mkdir("dd", 0755);
      put("d/f", "");
      put("dd/f", "");
      for (const char* folder : {"d", "d/", "d//", "dd", "dd/"}) {
        vn::Array<DirEntry> rel(vorn::io::alloc());
        const std::string want = std::string(folder, folder[1] == 'd' ? 2 : 1) + "/f";
        EXPECT(std::string("a listing of `") + folder + "` gives " + want,
               vorn::io::list_directory(folder, false, rel, false) && rel.count == 1 && want == rel.items[0].path);
      }
    }
    vn::Array<DirEntry> top(vorn::io::alloc());
    bool top_paths = vorn::io::list_directory("/", false, top, false) && top.count > 0;
    for (const DirEntry& e : top) top_paths = top_paths && "/" + std::string(e.name) == e.path;
    EXPECT("a flat listing of / gives /name for each entry", top_paths);
  });

  // The compact listing holds what list_directory_within gives, entry for entry: path, name
  // (in a folder whose name ends in '.', and with no extension), kind; a second listing is
  // appended after the first, its parents' paths read from its own entries.
  vorn::test::register_test("io.files", "a compact listing holds the entries of the full one", [] {
    TempDir t;
    for (const char* folder : {"one", "one/v1.", "one/v1./sub", "two", "two/t"}) mkdir(t.at(folder).c_str(), 0755);
    for (const char* file : {"one/a.png", "one/v1./b", "one/v1./sub/c.txt", "two/t/d"}) put(t.at(file), "x");
    vorn::io::LinkBounds bounds;
    bounds.add(t.path.c_str());
    vorn::io::PathListing compact;
    vn::Array<DirEntry> full(vorn::io::alloc());
    bool answers = true;
    for (const char* tree : {"one", "two"})
      answers = answers && vorn::io::list_paths_within(t.at(tree).c_str(), compact, false, bounds, nullptr) &&
                vorn::io::list_directory_within(t.at(tree).c_str(), true, full, false, bounds, nullptr);
    EXPECT("both listings of both trees answer true", answers);
    EXPECT("the compact listing holds every entry", compact.entries.size() == full.count && full.count == 7);
    for (u64 i = 0; i < full.count && i < compact.entries.size(); ++i) {
      const vorn::io::PathEntry& e = compact.entries[i];
      const DirEntry& f = full.items[i];
      EXPECT(std::string("entry ") + f.path + ": path, name, kind (" + compact.path(e) + ", " + compact.name(e) + ")",
             std::string(compact.path(e)) == f.path && e.length == strlen(f.path) && std::string(compact.name(e)) == f.name &&
                 e.is_regular == f.is_regular && e.is_directory == f.is_directory);
    }
  });

  // Each folder a walk opens is closed again, also one it leaves for being listed already or
  // for looping back: a child held to eight free descriptors lists 40 folders, then ten times 40
  // links to one folder outside that holds a link to itself.
  vorn::test::register_test("io.files", "a listing leaves no folder open", [] {
    TempDir t;
    mkdir(t.at("tree").c_str(), 0755);
    mkdir(t.at("links").c_str(), 0755);
    mkdir(t.at("outer").c_str(), 0755);
    symlink(".", t.at("outer/self").c_str());
    for (int i = 0; i < 40; ++i) {
      mkdir(t.at("tree/f" + std::to_string(i)).c_str(), 0755);
      symlink(t.at("outer").c_str(), t.at("links/l" + std::to_string(i)).c_str());
    }
    vorn::test::ChildResult r = vorn::test::run_child(
        [&] {
          if (!hold_to_free_descriptors(8)) vorn::test::child_exit(2);
          vn::Array<DirEntry> list(vorn::io::alloc());
          bool listed = vorn::io::list_directory(t.at("tree").c_str(), true, list, false) && list.count == 40;
          for (int i = 0; i < 10; ++i) {
            vn::array::clear(list);
            listed = listed && vorn::io::list_directory(t.at("links").c_str(), true, list, false) && list.count == 41;
          }
          vorn::test::child_exit(listed ? 0 : 1);
        },
        vorn::test::kChildNone);
    EXPECT("the listings hold eight descriptors free enough (exit " + std::to_string(r.exit_code) + ")", r.clean());
  });

  vorn::test::register_test("io.files", "listing sorts as UTF-16 units", [] {
    TempDir t;
    // U+00E9, U+1F600 (a surrogate pair) and U+FF21: in UTF-16 the pair sorts before U+FF21.
    const char* names[] = {"\xef\xbc\xa1", "\xf0\x9f\x98\x80", "\xc3\xa9", "B", "a"};
    for (const char* n : names) put(t.at(n), "");
    vn::Array<DirEntry> list(vorn::io::alloc());
    vorn::io::list_directory(t.path.c_str(), false, list, false);
    EXPECT("case-sensitive, code-unit order",
               listing_names(list) == "B a \xc3\xa9 \xf0\x9f\x98\x80 \xef\xbc\xa1");

    // Each kind of lead byte at both ends of its range, and what is not UTF-8: a byte that starts
    // no form (a continuation byte, C0, C1, F5 to FF), a form cut short or broken, an overlong
    // form, a surrogate or a value past U+10FFFF keeps its lead byte's value. In order: those
    // sort among U+0080..U+00FF, U+E000..U+FFFF after the supplementary planes.
    const char* sorted[] = {
        "a",                     // U+0061
        "\x7f",                  // U+007F, the last one-byte form
        "\xc2\x80",              // U+0080, the first two-byte form
        "\x80\x90\x80\x80",      // a continuation byte before a four-byte form's tail: 0x80, ...
        "\x81",                  // a continuation byte alone: 0x81
        "\xbf\xbf",              // two of them
        "\xc0\x80",              // U+0000 in two bytes: 0xC0, 0x80
        "\xc1\xbf",              // U+007F in two bytes
        "\xc3" "x",              // a lead byte before no continuation: 0xC3, then "x"
        "\xe0\x9f\xbf",          // U+07FF in three bytes
        "\xe4\xb8",              // a three-byte form cut short
        "\xc3\xa9" "1b",         // U+00E9, then "1b" and "2a": the next character decides, not the last
        "\xc3\xa9" "2a",
        "\xed\xa0\x80",          // a surrogate
        "\xf4\x90\x80\x80",      // U+110000
        "\xf7\xbf\xbf\xbf",      // 0xF7 starts no form
        "\xf8\x88\x80\x80",      // nor does 0xF8
        "\xff",                  // 0xFF
        "\xdf\xbf",              // U+07FF, the last two-byte form
        "\xe0\xa0\x80",          // U+0800, the first three-byte form
        "\xe4\xb8\x80",          // U+4E00
        "\xed\x9f\xbf",          // U+D7FF, the last below the surrogates
        "\xf0\x90\x80\x80",      // U+10000, the first four-byte form
        "\xf0\x9f\x98\x80",      // U+1F600
        "\xf4\x8f\xbf\xbf",      // U+10FFFF
        "\xee\x80\x80",          // U+E000: after every surrogate pair
        "\xef\xbf\xbd",          // U+FFFD
        "\xef\xbf\xbf",          // U+FFFF
    };
    // Two neighbours at a time (sorted in place), then all among 30 more names (sorted by
    // merging runs).
    for (size_t i = 0; i + 1 < std::size(sorted); ++i) {
      TempDir d;
      put(d.path + "/" + sorted[i + 1], "");
      put(d.path + "/" + sorted[i], "");
      vn::Array<DirEntry> got(vorn::io::alloc());
      vorn::io::list_directory(d.path.c_str(), false, got, false);
      EXPECT("`" + vorn::test::shown_bytes(sorted[i]) + "` before `" + vorn::test::shown_bytes(sorted[i + 1]) + "`",
             listing_names(got) == std::string(sorted[i]) + " " + sorted[i + 1]);
    }
    std::string want;
    for (const char* n : sorted) want += (want.empty() ? "" : " ") + std::string(n);
    TempDir d;
    for (int i = 0; i < 30; ++i) put(d.path + "/" + std::to_string(10 + i), "");
    for (const char* n : sorted) put(d.path + "/" + n, "");
    vn::Array<DirEntry> got(vorn::io::alloc());
    vorn::io::list_directory(d.path.c_str(), false, got, false);
    EXPECT("all in their order among 30 more names (" + vorn::test::shown_bytes(listing_names(got, 30)) + ")",
           listing_names(got, 30) == want && got.count == 30 + std::size(sorted));
    // Alone, the names take an odd number of merge passes, so the order ends in the scratch buffer.
    TempDir alone;
    for (const char* n : sorted) put(alone.path + "/" + n, "");
    vn::Array<DirEntry> only(vorn::io::alloc());
    vorn::io::list_directory(alone.path.c_str(), false, only, false);
    EXPECT("alone in their order (" + vorn::test::shown_bytes(listing_names(only)) + ")", listing_names(only) == want);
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
    EXPECT("a listing with a link loop ends", vorn::io::list_directory(t.at("tree").c_str(), true, list, false));
    EXPECT("a link into the listed tree is listed, not listed through; loops are not entered",
               listing_names(list) == "alias sub up f dangling");
    const DirEntry& alias = list.items[0];
    EXPECT("a link to a folder is a folder", alias.is_directory == 1);
    EXPECT("a dangling link is an ordinary entry", list.items[list.count - 1].is_regular == 1);
    // A folder outside the tree, listed through a link, whose own link leads back to it.
    mkdir(t.at("outer").c_str(), 0755);
    put(t.at("outer/o"), "o");
    symlink(".", t.at("outer/self").c_str());
    mkdir(t.at("tree2").c_str(), 0755);
    symlink(t.at("outer").c_str(), t.at("tree2/out").c_str());
    vn::Array<DirEntry> looped(vorn::io::alloc());
    EXPECT("a link outside the tree back to its own folder ends the walk there, the rest listed",
           vorn::io::list_directory(t.at("tree2").c_str(), true, looped, false) &&
               listing_names(looped) == "out self o");
    // A tree reached through a short link, holding a folder whose real path passes the limit
    // and a link to that folder sorted before it: the folder is listed where it is, its link
    // not listed through.
    const std::string deep = deep_folder(t.path, 4030), sub(100, 's');
    EXPECT("fixture: a folder past the path limit, a link to it, a short link to the tree",
           vorn::test::make_nest(deep, 2, sub.c_str()) && symlink(sub.c_str(), (deep + "/L").c_str()) == 0 &&
               symlink(deep.c_str(), t.at("short").c_str()) == 0);
    vn::Array<DirEntry> far(vorn::io::alloc());
    std::string paths;
    const bool far_listed = vorn::io::list_directory(t.at("short").c_str(), true, far, false);
    for (u64 i = 0; i < far.count; ++i) paths += std::string(far.items[i].path).substr(t.at("short").size()) + " ";
    EXPECT("a link to a folder of the tree past the path limit is not listed through (" + paths + ")",
           far_listed && paths == "/L /" + sub + " /" + sub + "/" + sub + " ");
  });

  // An entry past the listing's path limit: list_directory (and the scripts' IO.list over it)
  // still fails whole; the bounded listing given a list of what it could not list goes on.
  vorn::test::register_test("io.files", "an entry past the path limit: the listing fails, or goes on past it", [] {
    TempDir t;
    const std::string tree = t.at("tree"), name(200, 'n');
    mkdir(tree.c_str(), 0755);
    put(tree + "/a.txt", "a");
    EXPECT("the nest is made", vorn::test::make_nest(tree, 25, name.c_str()));
    std::string deepest = tree;
    while (deepest.size() + 1 + name.size() <= vorn::io::kPathMax) deepest += "/" + name;
    vn::Array<DirEntry> list(vorn::io::alloc());
    {
      vorn::test::LogCapture log(spdlog::level::warn);
      EXPECT("list_directory fails and appends nothing",
             !vorn::io::list_directory(tree.c_str(), true, list, false) && list.count == 0);
      EXPECT("with its line", log.count("vorn / io / list `" + deepest + "` failed: the entry `" + name +
                                        "` is over the path limit\n") == 1);
    }
    vorn::io::LinkBounds bounds;
    bounds.add(tree.c_str());
    std::vector<vorn::io::Unlisted> unlisted;
    vorn::test::LogCapture log(spdlog::level::warn);
    const bool listed = vorn::io::list_directory_within(tree.c_str(), true, list, false, bounds, nullptr, &unlisted);
    EXPECT("the listing that goes on answers true with everything down to the limit",
           listed && list.count == (deepest.size() - tree.size()) / 201 + 1 &&
               std::string(list.items[list.count - 1].path) == tree + "/a.txt");
    EXPECT("and notes the entry past it, with no line",
           unlisted.size() == 1 && unlisted[0].path == deepest + "/" + name &&
               unlisted[0].reason == "its path is " + std::to_string(deepest.size() + 201) +
                                         " bytes, the most a listing holds is 4095" &&
               !log.has("vorn / io / list"));
    // Both limits met exactly: a name of 255 bytes ending a path of 4,095 is listed; beside it,
    // the same name (a folder) a byte further down is not.
    {
      std::string folder = t.at("exact");
      mkdir(folder.c_str(), 0755);
      const u64 room = vorn::io::kPathMax - vorn::io::kNameMax - 1;  // the folder of the last name
      while (room - folder.size() - 1 > 254) {
        folder += "/" + std::string(200, 'd');
        mkdir(folder.c_str(), 0755);
      }
      const std::string last(vorn::io::kNameMax, 'n');
      const std::string at_limit = folder + "/" + std::string(room - folder.size() - 1, 'a');
      const std::string past = folder + "/" + std::string(room - folder.size(), 'b');
      mkdir(at_limit.c_str(), 0755);
      mkdir(past.c_str(), 0755);
      const bool made = at_limit.size() == room && put(at_limit + "/" + last, "") && vorn::test::make_nest(past, 1, last.c_str());
      vn::Array<DirEntry> exact(vorn::io::alloc());
      std::vector<vorn::io::Unlisted> over;
      bool has_limit = false;
      const bool ok =
          made && vorn::io::list_directory_within(t.at("exact").c_str(), true, exact, false, bounds, nullptr, &over);
      for (const DirEntry& e : exact) has_limit = has_limit || at_limit + "/" + last == e.path;
      EXPECT("a path of 4,095 bytes ending in a name of 255 is listed",
             ok && has_limit && (at_limit + "/" + last).size() == vorn::io::kPathMax);
      EXPECT("one of 4,096 bytes is not", over.size() == 1 && over[0].path == past + "/" + last &&
                                              over[0].reason.find("4096 bytes") != std::string::npos);
    }
    // The listed folder's own path: an empty folder of 4,094 bytes lists (nothing in it could be
    // listed), one of 4,095 is refused with its line.
    for (const u64 size : {vorn::io::kPathMax - 1, vorn::io::kPathMax}) {
      std::string folder = t.at("own");
      mkdir(folder.c_str(), 0755);
      while (size - folder.size() - 1 > 255) {
        folder += "/" + std::string(200, 'o');
        mkdir(folder.c_str(), 0755);
      }
      folder += "/" + std::string(size - folder.size() - 1, 'e');
      const bool made = folder.size() == size && mkdir(folder.c_str(), 0755) == 0;
      vn::Array<DirEntry> own(vorn::io::alloc());
      vorn::test::LogCapture own_log(spdlog::level::warn);
      const bool answer = vorn::io::list_directory(folder.c_str(), true, own, false);
      const bool refused = own_log.count("vorn / io / list `" + folder + "` failed: " + strerror(ENAMETOOLONG) + "\n") == 1;
      EXPECT("an empty folder of " + std::to_string(size) + " bytes " + (size < vorn::io::kPathMax ? "lists" : "is refused"),
             made && own.count == 0 && (size < vorn::io::kPathMax ? answer && !refused : !answer && refused));
    }
    std::string why;
    EXPECT("fits_listing draws the same line",
           vorn::io::fits_listing((deepest + "/x").c_str()) && !vorn::io::fits_listing((deepest + "/" + name).c_str(), &why) &&
               why == unlisted[0].reason && !vorn::io::fits_listing((tree + "/" + std::string(256, 'n')).c_str(), &why) &&
               why == "its name is 256 bytes, the most a listing holds is 255");
  });

  // fits_listing counts a path as a listing would give it: from the working folder when
  // relative, a run of '/' once, no trailing '/'; the longest name alone against its limit.
  vorn::test::register_test("io.files", "fits_listing counts the path a listing would give", [] {
    std::string at_limit;  // 4,095 bytes: forty names of 100 bytes, then one of 54
    for (int i = 0; i < 40; ++i) at_limit += "/" + std::string(100, 'd');
    at_limit += "/" + std::string(54, 'e');
    std::string doubled = at_limit;
    doubled.insert(101, "/");
    char* here = vorn::io::cwd();
    const std::string cwd = here ? here : "";
    free(here);
    // Names of 200 bytes and a last one: 4,095 bytes with the working folder and "/" (one "/" at
    // the top folder).
    const size_t from = cwd == "/" ? 0 : cwd.size();
    std::string relative;
    while (from < 3000 && from + 1 + relative.size() + 201 < 4095) relative += std::string(200, 'r') + "/";
    if (!relative.empty()) relative += std::string(4095 - from - 1 - relative.size(), 's');
    const std::string path_past = "its path is 4096 bytes, the most a listing holds is 4095";
    struct Row {
      const char* form;
      std::string path;
      std::string why;  // "" when it fits
    };
    const std::vector<Row> rows = {
        {"at the limit", at_limit, ""},
        {"a byte past it", at_limit + "f", path_past},
        {"at the limit with a run of two '/'", doubled, ""},
        {"at the limit after a leading run of two '/'", "/" + at_limit, ""},
        {"a byte past it with two runs", doubled.substr(0, 304) + "/" + doubled.substr(304) + "f", path_past},
        {"at the limit and a trailing '/'", at_limit + "/", ""},
        {"at the limit and two trailing '/'", at_limit + "//", ""},
        {"the top folder", "/", ""},
        {"a name of 255 bytes", "/" + std::string(255, 'n'), ""},
        {"a name of 256 bytes", "/" + std::string(255, 'n') + "m", "its name is 256 bytes, the most a listing holds is 255"},
        {"names of 200 bytes across a run of '/'", "/" + std::string(200, 'a') + "//" + std::string(200, 'b'), ""},
        {"a name past its limit in a path past its limit", at_limit + std::string(202, 'f'),
         "its name is 256 bytes, the most a listing holds is 255"},
        {"a name at its limit in a path past its limit", at_limit + std::string(201, 'f'),
         "its path is 4296 bytes, the most a listing holds is 4095"},
        {"relative, at the limit from the working folder", relative, ""},
        {"relative, a byte past it", relative + "s", path_past},
        {"empty: the working folder", "", ""},
    };
    if (relative.empty()) VORN_SKIP("io.files", "fits_listing: relative rows", "the working folder is too long");
    for (const Row& r : rows) {
      if (r.path.empty() && r.form[0] == 'r') continue;
      std::string why = "(unset)";
      const bool fits = vorn::io::fits_listing(r.path.c_str(), &why);
      EXPECT(std::string(r.form) + ": " + (r.why.empty() ? "fits" : r.why) + " (" + (fits ? "fits" : why) + ")",
             fits == r.why.empty() && (fits ? why == "(unset)" : why == r.why));
    }
  });

  // Folders whose two links each lead to the next (no loop, 2^n paths): each real folder is
  // listed once, through its first link, whether the chain lies outside the listed tree or in it.
  vorn::test::register_test("io.files", "links that fan out list each real folder once", [] {
    TempDir t;
    constexpr int kLevels = 12;
    for (const char* where : {"outside", "tree/inside"}) {
      vorn::io::make_directory(t.at(where).c_str());
      for (int i = 0; i <= kLevels; ++i) mkdir(t.at(std::string(where) + "/d" + std::to_string(i)).c_str(), 0755);
      for (int i = 0; i < kLevels; ++i)
        for (const char* name : {"/a", "/b"})
          symlink(t.at(std::string(where) + "/d" + std::to_string(i + 1)).c_str(),
                  t.at(std::string(where) + "/d" + std::to_string(i) + name).c_str());
      put(t.at(std::string(where) + "/d" + std::to_string(kLevels) + "/end"), "e");
    }
    symlink(t.at("outside/d0").c_str(), t.at("tree/start").c_str());
    vn::Array<DirEntry> list(vorn::io::alloc());
    EXPECT("the listing ends", vorn::io::list_directory(t.at("tree").c_str(), true, list, false));
    int ends = 0, outside_ends = 0;
    for (const DirEntry& e : list) {
      ends += strcmp(e.name, "end") == 0 ? 1 : 0;
      outside_ends += strcmp(e.name, "end") == 0 && strstr(e.path, "/inside/") == nullptr ? 1 : 0;
    }
    // tree: inside, start; inside: 13 folders, 24 links, end; start: 24 links, end.
    const u64 expected = 2 + (kLevels + 1) + 2 * kLevels + 1 + 2 * kLevels + 1;
    EXPECT("each chain's folders are listed once (" + std::to_string(list.count) + " entries, " + std::to_string(ends) +
               " ends)",
           list.count == expected && ends == 2 && outside_ends == 1);
    bool inside_real = false;
    for (const DirEntry& e : list) inside_real |= t.at("tree/inside/d" + std::to_string(kLevels) + "/end") == e.path;
    EXPECT("a folder of the tree is listed where it is, not through a link to it", inside_real);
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
    EXPECT("a tree with dot files, links and a loop is deleted", vorn::io::delete_path(tree.c_str()));
    EXPECT("nothing of the tree is left", !vorn::io::exists(tree.c_str()) && !is_link(tree));
    EXPECT("the link targets outside the tree are untouched",
               get(outside + "/keep.txt") == "keep" && vorn::io::is_directory(outside.c_str()));
    EXPECT("deleting a missing path is false", !vorn::io::delete_path(tree.c_str()));

    // A link named as the path itself, with or without a trailing slash, is removed as a link.
    std::string link = t.at("link_to_outside");
    symlink(outside.c_str(), link.c_str());
    EXPECT("delete of link/ removes the link", vorn::io::delete_path((link + "/").c_str()));
    EXPECT("the link is gone, its target kept", !is_link(link) && get(outside + "/keep.txt") == "keep");
    std::string file = t.at("single");
    put(file, "x");
    EXPECT("a single file is deleted", vorn::io::delete_path(file.c_str()) && !vorn::io::exists(file.c_str()));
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

    // A source that fails part way (the process's own memory, unmapped at 0, reads EIO): the
    // copy fails and the file it would replace stays whole.
    {
      const int mem = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
      char byte = 0;
      const bool fails = mem >= 0 && read(mem, &byte, 1) < 0;
      if (mem >= 0) close(mem);
      if (fails) {
        const std::string kept = t.at("keep/kept.txt");
        vorn::io::make_directory(t.at("keep").c_str());
        put(kept, "the project's file");
        EXPECT("a source whose read fails copies nothing over the destination, no temporary file left",
               !vorn::io::copy_file("/proc/self/mem", kept.c_str(), true) && get(kept) == "the project's file" &&
                   vorn::test::tree_entries(t.at("keep")) == std::vector<std::string>({"kept.txt"}));
      } else {
        VORN_SKIP("io.files", "a source whose read fails", "/proc/self/mem cannot be read here");
      }
    }
    // A copy the disk takes only part of (a child's file-size limit below the source's size):
    // it fails, and the file it would replace stays whole.
    {
      const std::string big = t.at("big.bin"), kept = t.at("limit/kept.txt");
      put(big, std::string(4000, 'b'));
      vorn::io::make_directory(t.at("limit").c_str());
      put(kept, "the project's file");
      vorn::test::ChildResult r = vorn::test::run_child(
          [&] {
            signal(SIGXFSZ, SIG_IGN);
            rlimit limit{1000, RLIM_INFINITY};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) vorn::test::child_exit(2);
            vorn::test::child_exit(vorn::io::copy_file(big.c_str(), kept.c_str(), true) ? 1 : 0);
          });
      EXPECT("a copy past the file-size limit fails, the destination whole, no temporary file left",
             r.clean() && get(kept) == "the project's file" &&
                 vorn::test::tree_entries(t.at("limit")) == std::vector<std::string>({"kept.txt"}));
    }

    std::string dst = t.at("copies/dst");
    EXPECT("a tree copy succeeds", vorn::io::copy_path(src.c_str(), dst.c_str(), false));
    EXPECT("files are copied", get(dst + "/a.txt") == "alpha" && get(dst + "/sub/b.txt") == "beta" &&
                                   get(dst + "/sub/empty").empty());
    EXPECT("empty folders are made", vorn::io::is_directory((dst + "/sub/deeper").c_str()));
    EXPECT(".git and .gitignore are left out",
               !vorn::io::exists((dst + "/.git").c_str()) && !vorn::io::exists((dst + "/.gitignore").c_str()));
    char target[256] = {};
    EXPECT("a link is copied as a link",
               is_link(dst + "/sub/out") && readlink((dst + "/sub/out").c_str(), target, 255) > 0 && outside == target);
    EXPECT("a relative link keeps its text", is_link(dst + "/rel_link") && get(dst + "/rel_link") == "alpha");
    memset(target, 0, sizeof(target));
    EXPECT("a loop is copied as a link and not entered",
               is_link(dst + "/sub/loop") && readlink((dst + "/sub/loop").c_str(), target, 255) == 2 &&
                   !strcmp(target, "..") && !vorn::io::exists((dst + "/sub/sub").c_str()));
    vn::Array<DirEntry> list(vorn::io::alloc());
    vorn::io::list_directory(dst.c_str(), false, list, false);
    EXPECT("the copy holds just the tree", listing_names(list) == "sub a.txt rel_link");
    // A source given as a link to a folder copies the folder it leads to.
    symlink(src.c_str(), t.at("src_link").c_str());
    const std::string via_link = t.at("copies/via_link");
    EXPECT("a link to a folder as the source copies what the folder holds",
           vorn::io::copy_path(t.at("src_link").c_str(), via_link.c_str(), false) && get(via_link + "/a.txt") == "alpha" &&
               get(via_link + "/sub/b.txt") == "beta" && vorn::io::is_directory((via_link + "/sub/deeper").c_str()));

    // No overwrite.
    put(src + "/a.txt", "changed");
    EXPECT("copy_file without overwrite onto a file is false",
               !vorn::io::copy_file((src + "/a.txt").c_str(), (dst + "/a.txt").c_str(), false));
    EXPECT("the existing file is unchanged", get(dst + "/a.txt") == "alpha");
    EXPECT("copy_path without overwrite onto a copy is false",
               !vorn::io::copy_path(src.c_str(), dst.c_str(), false));
    EXPECT("the copy is unchanged", get(dst + "/a.txt") == "alpha");
    EXPECT("copy_path with overwrite replaces",
               vorn::io::copy_path(src.c_str(), dst.c_str(), true) && get(dst + "/a.txt") == "changed");
    EXPECT("copy_file with overwrite replaces",
               vorn::io::copy_file((src + "/sub/b.txt").c_str(), (dst + "/a.txt").c_str(), true) &&
                   get(dst + "/a.txt") == "beta");
    EXPECT("copy_file makes the destination's folders",
               vorn::io::copy_file((src + "/a.txt").c_str(), t.at("x/y/z.txt").c_str(), false) &&
                   get(t.at("x/y/z.txt")) == "changed");
    EXPECT("copy_file of a folder is false", !vorn::io::copy_file(src.c_str(), t.at("f").c_str(), true));
    EXPECT("copy_path of a missing source is false",
               !vorn::io::copy_path(t.at("none").c_str(), t.at("none2").c_str(), true));

    // An empty source folder: true, and only the destination's parent is made.
    std::string empty_src = t.at("empty_src");
    mkdir(empty_src.c_str(), 0755);
    std::string empty_dst = t.at("made_parent/empty_dst");
    EXPECT("copying an empty folder is true", vorn::io::copy_path(empty_src.c_str(), empty_dst.c_str(), false));
    EXPECT("only the destination's parent is made",
               vorn::io::is_directory(t.at("made_parent").c_str()) && !vorn::io::exists(empty_dst.c_str()));
    EXPECT("the outside folder holds only its own file", [&] {
      vn::Array<DirEntry> l(vorn::io::alloc());
      vorn::io::list_directory(outside.c_str(), true, l, false);
      return listing_names(l) == "big.txt";
    }());
  });

  vorn::test::register_test("io.files", "rename and working directory", [] {
    TempDir t;
    put(t.at("a"), "a");
    EXPECT("rename moves a file",
               vorn::io::rename_path(t.at("a").c_str(), t.at("b").c_str()) && get(t.at("b")) == "a" &&
                   !vorn::io::exists(t.at("a").c_str()));
    char* before = vorn::io::cwd();
    EXPECT("cwd is known", before != nullptr);
    EXPECT("set_cwd changes it", vorn::io::set_cwd(t.path.c_str()) == 0);
    char* now = vorn::io::cwd();
    char* real = realpath(t.path.c_str(), nullptr);
    EXPECT("cwd reads the new folder", now && real && !strcmp(now, real));
    EXPECT("set_cwd of a missing folder is -1", vorn::io::set_cwd(t.at("none").c_str()) == -1);
    if (before) vorn::io::set_cwd(before);
    free(before);
    free(now);
    free(real);
  });

  vorn::test::register_test("io.env", "environment", [] {
    EXPECT("os", !strcmp(vorn::io::os(), "linux"));
    const char* name = "VORN_IO_TEST_VARIABLE";
    EXPECT("set", vorn::io::env_set(name, "value 1"));
    char* v = vorn::io::env_get(name);
    EXPECT("get returns the value", v && !strcmp(v, "value 1"));
    free(v);
    EXPECT("a null value is refused", !vorn::io::env_set(name, nullptr));
    v = vorn::io::env_get(name);
    EXPECT("and changes nothing", v && !strcmp(v, "value 1"));
    free(v);
    EXPECT("set to empty", vorn::io::env_set(name, ""));
    EXPECT("an empty value reads as missing", vorn::io::env_get(name) == nullptr);
    EXPECT("unset", vorn::io::env_unset(name));
    EXPECT("an unset variable is null", vorn::io::env_get(name) == nullptr);
    EXPECT("a name with = is refused", !vorn::io::env_set("A=B", "x"));
    EXPECT("a null name is refused", !vorn::io::env_set(nullptr, "x") && !vorn::io::env_unset(nullptr));

    char* path_before = vorn::io::env_get("PATH");
    {
      LogCapture log(spdlog::level::trace);
      EXPECT("env_path_add does nothing here", !vorn::io::env_path_add("/opt/vorn/bin"));
      EXPECT("and says so", log.has("env_path_add") && log.has("/opt/vorn/bin"));
    }
    char* path_after = vorn::io::env_get("PATH");
    EXPECT("PATH is unchanged", path_before && path_after && !strcmp(path_before, path_after));
    vorn::io::env_unset("PATH");
    {
      LogCapture log(spdlog::level::trace);
      EXPECT("without PATH it is false", !vorn::io::env_path_add("/opt/vorn/bin"));
      EXPECT("and logs the missing PATH", log.has("no PATH value found in env_path_add?"));
    }
    if (path_before) vorn::io::env_set("PATH", path_before);
    free(path_before);
    free(path_after);
  });

  vorn::test::register_test("io.env", "folders", [] {
    char* home_env = vorn::io::env_get("HOME");
    char* home = vorn::io::home_directory();
    char* expected = vorn::strings::path_normalize(home_env);
    EXPECT("home is HOME, normalised", home && expected && !strcmp(home, expected));
    free(home);
    free(expected);
    vorn::io::env_unset("HOME");
    home = vorn::io::home_directory();
    EXPECT("without HOME the user database answers", home && home[0] == '/');
    free(home);
    if (home_env) vorn::io::env_set("HOME", home_env);
    free(home_env);

    char* exe = vorn::io::process_path();
    const char* app = vorn::io::app_directory();
    EXPECT("process path is absolute", exe && exe[0] == '/' && !strchr(exe, '\\'));
    EXPECT("app directory ends with a separator", app && app[strlen(app) - 1] == '/');
    EXPECT("the executable is in the app directory", exe && app && !strncmp(exe, app, strlen(app)) &&
                                                        !strchr(exe + strlen(app), '/'));
    EXPECT("app directory is stable", app == vorn::io::app_directory());
    free(exe);

    TempDir t;
    char* xdg = vorn::io::env_get("XDG_DATA_HOME");
    vorn::io::env_set("XDG_DATA_HOME", t.path.c_str());
    char* prefs = vorn::io::prefs_directory(vorn::io::kPrefsOrganisation, vorn::io::kPrefsApplication);
    EXPECT("prefs folder is under the data home", prefs && std::string(prefs) == t.path + "/zoverevovi/vorn/");
    EXPECT("prefs folder exists", prefs && vorn::io::is_directory(prefs));
    EXPECT("prefs folder has forward slashes only", prefs && !strchr(prefs, '\\'));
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

}}  // namespace VORN_UNIT
