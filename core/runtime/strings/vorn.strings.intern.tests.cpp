#include <unistd.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

namespace {

VORN_TEST_SUITE("strings.intern");

// Collects what the default logger writes while it lives.
using vorn::test::LogCapture;

// Runs fn in a child process; returns its stderr and whether it died by SIGABRT.
bool aborts_with(void (*fn)(), std::string& err) {
  vorn::test::ChildResult r = vorn::test::run_child(fn, vorn::test::kChildStderr);
  err += r.out;
  return r.aborted;
}

// The table exists for the whole run; cases that need it bring it up when it is not.
struct Up {
  bool owned = !vorn::strings::initialized();
  Up() {
    if (owned) vorn::strings::init();
  }
  ~Up() {
    if (owned) vorn::strings::shutdown();
  }
};

void register_intern() {
  vorn::test::register_test("strings.intern", "round trip and unknown ids", [] {
    Up up;
    struct Row {
      const char* text;
      vorn::ID32 id;
    };
    const Row rows[] = {
        {"sim", 0xdd302594u}, {"", 0x811c9dc5u}, {"engine.memory.track", 0x53f29be1u}, {"a", 0xe40c292cu}};
    for (const Row& r : rows) {
      vorn::ID32 id = vorn::strings::add(r.text);
      EXPECT("add returns the FNV-1a id", id == r.id);
      EXPECT("get returns the text", strcmp(vorn::strings::get(id), r.text) == 0);
      u32 length = 99;
      EXPECT("find gives the stored length",
                 vorn::strings::find(id, &length) != nullptr && length == strlen(r.text));
    }
    // No text is the empty text, whatever length comes with it.
    const vorn::ID32 none = vorn::core::id32("strings.test: no text");
    vorn::strings::add_key(none, nullptr, 7);
    u32 none_length = 99;
    const char* none_text = vorn::strings::find(none, &none_length);
    EXPECT("a key added without a text finds the empty text, of length 0",
           none_text && *none_text == 0 && none_length == 0);
    EXPECT("pre-interned names are there", strcmp(vorn::strings::get(vorn::core::id32("font.pages")), "font.pages") == 0);
    EXPECT("never added gives <unknown>", strcmp(vorn::strings::get(0x12345678u), "<unknown>") == 0);
    EXPECT("find of a missing id is null", vorn::strings::find(0x12345678u) == nullptr);
    EXPECT("find_text of a missing id is null", vorn::strings::find_text(0x12345678u) == nullptr);
  });

  vorn::test::register_test("strings.intern", "prefix by length", [] {
    Up up;
    vorn::ID32 id = vorn::strings::add("prefix.and.rest", 6);
    EXPECT("id is the hash of the prefix", id == vorn::core::id32("prefix"));
    u32 length = 0;
    const char* text = vorn::strings::find(id, &length);
    EXPECT("only the prefix is stored", text && length == 6 && strcmp(text, "prefix") == 0);
  });

  vorn::test::register_test("strings.intern", "duplicates and collisions", [] {
    Up up;
    {
      LogCapture log;
      vorn::ID32 a = vorn::strings::add("twice.added");
      const char* first = vorn::strings::get(a);
      vorn::ID32 b = vorn::strings::add("twice.added");
      EXPECT("same text twice is stored once", a == b && vorn::strings::get(b) == first);
      EXPECT("same text twice logs nothing", !log.has("vorn / strings"));
    }
    {
      LogCapture log;
      vorn::ID32 key = 0x0badf00du;
      vorn::strings::add_key(key, "abc", 3);
      vorn::strings::add_key(key, "abd", 3);
      EXPECT("collision keeps the first text", strcmp(vorn::strings::get(key), "abc") == 0);
      std::string head = "duplicate hash detected when adding key `" + std::to_string(key) + "`";
      std::string fresh = "got hash `" + std::to_string(vorn::core::id32("abd")) + "` for new string `abd`";
      std::string old = "got hash `" + std::to_string(vorn::core::id32("abc")) + "` for existing string `abc`";
      EXPECT("collision logs the key", log.has(head));
      EXPECT("collision logs the new text's hash", log.has(fresh));
      EXPECT("collision logs the stored text's hash", log.has(old));
      // Same text with a NUL inside the length compares equal up to the NUL.
      LogCapture quiet;
      vorn::strings::add_key(key, "abc\0zz", 6);
      EXPECT("text equal up to its NUL is no collision", !quiet.has("vorn / strings"));
    }
    {
      // "kept-63224" and "kept-434400" share one FNV-1a id: a kept text is always its own.
      LogCapture log;
      EXPECT("the two texts share an id", vorn::core::id32("kept-63224") == vorn::core::id32("kept-434400"));
      const char* first = vorn::strings::keep("kept-63224", 10);
      const char* second = vorn::strings::keep("kept-434400xyz", 11);
      EXPECT("a text whose id another holds is kept as itself",
             first && second && strcmp(first, "kept-63224") == 0 && strcmp(second, "kept-434400") == 0);
      EXPECT("the first keeps the table's text", first == vorn::strings::find_text(vorn::core::id32("kept-63224")));
      EXPECT("each is kept once", vorn::strings::keep("kept-434400", 11) == second &&
                                      vorn::strings::keep("kept-63224", 10) == first);
      // Another pair of one id, of the kept text's length: each is found by its own bytes.
      EXPECT("the other two share an id", vorn::core::id32("kept-ajvosh") == vorn::core::id32("kept-bacaaa"));
      const char* third = vorn::strings::keep("kept-ajvosh", 11);
      const char* fourth = vorn::strings::keep("kept-bacaaa", 11);
      EXPECT("a text of a kept text's length whose id another holds is kept as itself",
             third && fourth && strcmp(third, "kept-ajvosh") == 0 && strcmp(fourth, "kept-bacaaa") == 0);
      const char* empty = vorn::strings::keep(nullptr, 5);
      EXPECT("no text keeps the empty text", empty && *empty == 0 && vorn::strings::keep("", 0) == empty);
      EXPECT("a text up to its NUL", strcmp(vorn::strings::keep("ab\0cd", 5), "ab") == 0);
    }
    {
      // A path's id depends on where the project lies: one that meets a name's id, before or after
      // it, is kept beside it without a line, and the name is what its id finds.
      LogCapture log;
      struct Row {
        const char* what;
        const char* name;
        const char* path;
        bool path_first;
      } rows[] = {
          {"a path after the name", "strings.test: name before a path", "/tmp/vorn-x/a.meta.vn", false},
          {"a path before the name", "strings.test: name after a path", "/tmp/vorn-y/b.meta.vn", true},
          {"a path behind a drive letter", "strings.test: name beside a drive path", "C:/game/c.png", true},
          {"a path behind a lower drive letter and '\\'", "strings.test: name beside a lower drive path",
           "d:\\game\\d.png", true},
          {"a share path", "strings.test: name beside a share path", "\\\\share\\e.png", true},
      };
      for (const Row& r : rows) {
        const vorn::ID32 key = vorn::core::id32(r.name);
        const u32 n = (u32)strlen(r.path);
        if (r.path_first) vorn::strings::add_key(key, r.path, n);
        vorn::strings::add(r.name);
        if (!r.path_first) vorn::strings::add_key(key, r.path, n);
        EXPECT(std::string(r.what) + ": the id finds the name", strcmp(vorn::strings::get(key), r.name) == 0);
      }
      EXPECT("a path and a name of one id log nothing", !log.has("vorn / strings"));
      // Seen in a run: a project's meta file under a temporary folder and an engine asset.
      const char* meta = "/tmp/tmp.Bsf529jI2K/project/.engine/ui/style/test.gradient.ui_style.vn.meta.vn";
      const char* asset = "vorn: asset/tiles_visual.block";
      EXPECT("the pair shares an id", vorn::core::id32(meta) == vorn::core::id32(asset));
      vorn::strings::add(meta);
      vorn::strings::add(asset);
      const char* kept = vorn::strings::keep(meta, (u32)strlen(meta));
      EXPECT("the asset's id finds the asset, the path is kept as itself",
             strcmp(vorn::strings::get(vorn::core::id32(asset)), asset) == 0 && kept && strcmp(kept, meta) == 0 &&
                 vorn::strings::keep(meta, (u32)strlen(meta)) == kept);
      EXPECT("and neither logs", !log.has("vorn / strings"));
      // Texts that only look like the start of a path are names: two of one id still collide.
      const struct {
        const char* first;
        const char* second;
      } names[] = {{"C:", "Cx"}, {"vorn: a/b", "vorn: a/c"}, {"c:x/y", "c:x/z"}, {"1:/x", "1:/y"}};
      for (const auto& pair : names) {
        LogCapture clash;
        const vorn::ID32 k = vorn::core::id32((std::string("strings.test: clash ") + pair.first).c_str());
        vorn::strings::add_key(k, pair.first, (u32)strlen(pair.first));
        vorn::strings::add_key(k, pair.second, (u32)strlen(pair.second));
        EXPECT(std::string("`") + pair.first + "` and `" + pair.second + "` are names: the second collides",
               clash.has("duplicate hash detected") && strcmp(vorn::strings::get(k), pair.first) == 0);
      }
      // Each end of the drive letters and the byte just past it, each separator after the colon.
      const struct {
        const char* text;
        bool path;
      } starts[] = {{"a:/x", true},  {"z:/x", true},  {"A:/x", true},  {"Z:/x", true},  {"`:/x", false},
                    {"{:/x", false}, {"@:/x", false}, {"[:/x", false}, {"C:\\x", true}, {"C:/", true},
                    {"C:|x", false}, {"C;/x", false}, {"/", true},     {"\\", true},    {"|x", false},
                    {"", false}};
      for (const auto& s : starts) {
        LogCapture clash;
        const vorn::ID32 k = vorn::core::id32((std::string("strings.test: start ") + s.text).c_str());
        vorn::strings::add_key(k, "strings.test: a name", 20);
        vorn::strings::add_key(k, s.text, (u32)strlen(s.text));
        EXPECT(std::string("`") + s.text + (s.path ? "` is a path: kept beside the name" : "` is a name: it collides"),
               clash.has("duplicate hash detected") != s.path && strcmp(vorn::strings::get(k), "strings.test: a name") == 0);
      }
      {
        // Within its length: the first two bytes of "C:/x" are a name.
        LogCapture clash;
        const vorn::ID32 k = vorn::core::id32("strings.test: start C: of C:/x");
        vorn::strings::add_key(k, "strings.test: a name", 20);
        vorn::strings::add_key(k, "C:/x", 2);
        EXPECT("`C:` of `C:/x` is a name: it collides", clash.has("duplicate hash detected"));
      }
      LogCapture paths;
      vorn::strings::add_key(0x0badf00eu, "/one/path", 9);
      vorn::strings::add_key(0x0badf00eu, "/another/path", 13);
      EXPECT("two paths of one id collide as two names do",
             paths.has("duplicate hash detected") && strcmp(vorn::strings::get(0x0badf00eu), "/one/path") == 0);
    }
    {
      LogCapture log;
      vorn::strings::add_key(0, "/tmp/a path", 11);
      EXPECT("id 0 takes no text, with one line",
             vorn::strings::find_text(0) == nullptr && log.has("vorn / strings / add_key refused id 0 for `/tmp/a path`"));
    }
  });

  vorn::test::register_test("strings.intern", "side table", [] {
    Up up;
    vorn::strings::Value v{};
    EXPECT("absent id", !vorn::strings::get_value(0x77u, &v));
    vorn::strings::set_value(0x77u, 1, 2, 3);
    vorn::strings::set_value(0x77u, 10, 20, 30);
    EXPECT("second set overwrites", vorn::strings::get_value(0x77u, &v) && v.value == 10 && v.a == 20 && v.b == 30);
  });

  vorn::test::register_test("strings.intern", "bytes reader string", [] {
    Up up;
    const char data[] = "hello!!!abcdefgh";
    struct Row {
      i32 length;
      i8 align;
      u64 advance;
    };
    const Row rows[] = {{5, 4, 8}, {8, 4, 8}, {5, 1, 5}, {3, 8, 8}, {0, 4, 0}};
    for (const Row& r : rows) {
      vorn::BytesReader reader{0, (const u8*)data};
      char* s = reader.string(vorn::strings::alloc(), r.length, r.align);
      EXPECT("copy of length bytes", s && strlen(s) == (size_t)r.length && memcmp(s, data, (size_t)r.length) == 0);
      EXPECT("offset rounded to the alignment", reader.offset == r.advance);
      vorn::strings::alloc()->deallocate(s);
    }
    // Every byte distinct, so that each one's place counts.
    const u8 words[] = {0x01, 0x02, 0x03, 0x04, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18};
    vorn::BytesReader reader{0, words};
    EXPECT("u32 little endian", reader.read_u32() == 0x04030201u);
    EXPECT("u64 little endian", reader.read_u64() == 0x1817161514131211ull && reader.offset == 12);
  });

  vorn::test::register_test("strings.intern", "forbidden thread", [] {
    Up up;
    std::string err;
    bool aborted = aborts_with(
        [] {
          vorn::strings::set_access_forbidden(true);
          vorn::strings::find(0x1234u);
        },
        err);
    EXPECT("find on a forbidden thread stops the process", aborted);
    EXPECT("the assertion names the condition", err.find("'!access_forbidden'") != std::string::npos);
    EXPECT("the assertion carries the message",
               err.find("vorn / strings / accessed from a thread that forbids it! strings aren't thread safe yet. pass "
            "the string into your thread instead") != std::string::npos);
    std::string err2;
    EXPECT("add on a forbidden thread stops the process", aborts_with(
                                                               [] {
                                                                 vorn::strings::set_access_forbidden(true);
                                                                 vorn::strings::add("x.y");
                                                               },
                                                               err2));
    std::string err3;
    EXPECT("keep on a forbidden thread stops the process", aborts_with(
                                                                [] {
                                                                  vorn::strings::set_access_forbidden(true);
                                                                  vorn::strings::keep("x.y", 3);
                                                                },
                                                                err3));
    vorn::strings::set_access_forbidden(false);
    EXPECT("flag off: access works", vorn::strings::find_text(vorn::core::id32("x")) != nullptr);
  });
}
VORN_TEST_REGISTRAR(register_intern);

}  // namespace

}}  // namespace VORN_UNIT
