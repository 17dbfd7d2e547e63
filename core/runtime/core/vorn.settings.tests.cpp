#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vn/vorn.vn.h"
#include "core/runtime/test/vorn.test.support.h"

namespace vorn::test::settings_suite {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("settings");

using namespace vorn;

namespace {


// Starts interning and settings when the runtime has not, and stops what it started.
struct Modules {
  bool own_strings, own_settings;
  Modules() : own_strings(!strings::initialized()), own_settings(!settings::initialized()) {
    if (own_strings) strings::init();
    if (own_settings) settings::init();
  }
  ~Modules() {
    if (own_settings) settings::shutdown();
    if (own_strings) strings::shutdown();
  }
};

// Collects the default logger's messages (info and above) while it lives.
using vorn::test::LogCapture;

ID32 key(const char* text) { return strings::add(text); }

void load_text(const char* text) { settings::load("settings test", text, strlen(text)); }

}  // namespace

void typed_values() {
  Modules modules;
  ID32 b = key("test.settings.bool"), n = key("test.settings.number"), s = key("test.settings.string");
  ID32 f2 = key("test.settings.f2"), f3 = key("test.settings.f3"), f4 = key("test.settings.f4");
  ID32 missing = key("test.settings.missing");

  settings::set_bool(b, true, false);
  settings::set_number(n, 2.5, false);
  settings::set_string(s, "hello world", 5, false);
  settings::set_float2(f2, 1, 2, false);
  settings::set_float3(f3, 1, 2, 3, false);
  settings::set_float4(f4, 1, 2, 3, 4, false);
  u64 length = 0;
  const char* text = settings::get_string(s, "x", &length);
  EXPECT("types are recorded",
         settings::get_type(b) == 1 && settings::get_type(n) == 2 && settings::get_type(s) == 3 &&
             settings::get_type(f2) == 4 && settings::get_type(f3) == 5 && settings::get_type(f4) == 6 &&
             settings::get_type(missing) == 0);
  EXPECT("bool and number read back", settings::get_bool(b, false) == true && settings::get_number(n, 0) == 2.5);
  EXPECT("string keeps length bytes and a zero", strcmp(text, "hello") == 0 && length == 5);
  settings::Float4 v4 = settings::get_float4(f4, {0, 0, 0, 0});
  settings::Float3 v3 = settings::get_float3(f3, {0, 0, 0});
  settings::Float2 v2 = settings::get_float2(f2, {0, 0});
  EXPECT("vectors read back in order", v2.x == 1 && v2.y == 2 && v3.z == 3 && v4.x == 1 && v4.w == 4);

  // Wrong type or missing key: the caller's default.
  settings::Float2 d2 = settings::get_float2(f3, {7, 8});
  EXPECT("float2 of a float3 gives the default", d2.x == 7 && d2.y == 8);
  EXPECT("number of a string gives the default", settings::get_number(s, -1) == -1);
  EXPECT("bool of a number gives the default", settings::get_bool(n, true) == true);
  u64 dlen = 0;
  EXPECT("string default comes with its length",
         strcmp(settings::get_string(missing, "fallback", &dlen), "fallback") == 0 && dlen == 8);
  EXPECT("null default stays null", settings::get_string(missing, nullptr, &dlen) == nullptr);

  // A string replaced by a string, then by a number: the old copies are freed (checked under ASan).
  settings::set_string(s, "second", 6, false);
  settings::set_string(s, settings::get_string(s, ""), 3, false);
  EXPECT("a string set from its own text", strcmp(settings::get_string(s, ""), "sec") == 0);
  settings::set_number(s, 1, false);
  EXPECT("a string replaced by a number", settings::get_type(s) == 2);
  settings::set_int32(n, -7, false);
  EXPECT("set_int32 stores a number", settings::get_type(n) == 2 && settings::get_number(n, 0) == -7.0);

  EXPECT("remove of a present key", settings::remove(s) == true && settings::get_type(s) == 0);
  EXPECT("remove of a missing key", settings::remove(s) == false);
  settings::set_string(s, "again", 5, false);
  EXPECT("remove frees a string", settings::remove(s) && settings::get_string(s, nullptr) == nullptr);
}

void integer_reads() {
  Modules modules;
  ID32 k = key("test.settings.int");
  struct Row {
    double value;
    i32 int32;
    u8 uint8;
    const char* description;
  };
  const Row rows[] = {
      {2.9, 2, 2, "2.9 truncates to 2"},
      {-2.9, -2, 254, "-2.9 truncates to -2"},
      {300, 300, 44, "uint8 keeps the low byte"},
      {-1, -1, 255, "-1 as uint8 is 255"},
      {1e20, INT32_MAX, 255, "a large number saturates"},
      {-1e20, INT32_MIN, 0, "a large negative number saturates"},
      {HUGE_VAL, INT32_MAX, 255, "infinity saturates"},
      {NAN, 0, 0, "NaN gives 0"},
      {2147483647.5, INT32_MAX, 255, "just above the top saturates"},
      {-2147483648.9, INT32_MIN, 0, "just below the bottom saturates"},
  };
  for (const Row& row : rows) {
    settings::set_number(k, row.value, false);
    EXPECT(row.description, settings::get_int32(k, 99) == row.int32 && settings::get_uint8(k, 99) == row.uint8);
  }
  settings::set_bool(k, true, false);
  EXPECT("integer reads of a bool give the default", settings::get_int32(k, 42) == 42 && settings::get_uint8(k, 42) == 42);
  EXPECT("int32 default of a missing key", settings::get_int32(key("test.settings.int.none"), -5) == -5);
}

void loading() {
  Modules modules;
  LogCapture log;
  load_text(
      "// nested settings (not the engine's own keys: the store may be the running engine's)\n"
      "settings_test = { render = { vsync = false, title = \"Game\", size = [1280 720] } }\n"
      "a.b = 1\n"
      "colour [team.red] = 3\n"
      "colour = 2\n"
      "v3 = [1 2 3]\n"
      "v4 = [1, 2, 3, 4]\n"
      "mixed = [1 { x = 1 }]\n"
      "five = [1 2 3 4 5]\n"
      "one = [1]\n"
      "text_in = [1 \"x\"]\n"
      "nothing = null\n"
      "hidden = !!!\n");
  EXPECT("nested nodes give dotted keys", settings::get_type(key("settings_test.render.vsync")) == 1 &&
                                              settings::get_bool(key("settings_test.render.vsync"), true) == false);
  EXPECT("nested strings load", strcmp(settings::get_string(key("settings_test.render.title"), ""), "Game") == 0);
  settings::Float2 size = settings::get_float2(key("settings_test.render.size"), {0, 0});
  EXPECT("a nested list of two numbers is float2", size.x == 1280 && size.y == 720);
  EXPECT("a dotted key at the top level", settings::get_number(key("a.b"), 0) == 1);
  EXPECT("a later variant wins under the plain key", settings::get_number(key("colour"), 0) == 2);
  settings::Float3 v3 = settings::get_float3(key("v3"), {0, 0, 0});
  settings::Float4 v4 = settings::get_float4(key("v4"), {0, 0, 0, 0});
  EXPECT("three and four numbers", v3.z == 3 && v4.w == 4);
  settings::Float2 mixed = settings::get_float2(key("mixed"), {9, 9});
  EXPECT("a node item counts and leaves 0", mixed.x == 1 && mixed.y == 0);
  EXPECT("five numbers are refused", settings::get_type(key("five")) == 0 &&
                                         log.has("`five` list must be 2 to 4 numbers, got 5, skipping"));
  EXPECT("one number is refused",
         settings::get_type(key("one")) == 0 && log.has("`one` list must be 2 to 4 numbers, got 1, skipping"));
  EXPECT("a string item is refused", settings::get_type(key("text_in")) == 0 &&
                                         log.has("`text_in` list must be 2 to 4 numbers, got 2, skipping"));
  EXPECT("null and none store nothing",
         settings::get_type(key("nothing")) == 0 && settings::get_type(key("hidden")) == 0);
  EXPECT("loading names its source", log.has("vorn / settings / loading settings `settings test`"));

  // Null leaves an existing value; so do a failed parse, an empty text and a list root.
  settings::set_number(key("keep"), 4, true);
  load_text("keep = null");
  load_text("keep = 5\nbroken = {");
  load_text("");
  load_text("[ keep = 6 ]");
  load_text("[1 2]");
  EXPECT("null, errors, empty texts and lists leave values", settings::get_number(key("keep"), 0) == 4);
  EXPECT("a parse error is logged with its place", log.has("settings test line 2:11"));
}

void pinning() {
  Modules modules;
  ID32 k = key("test.settings.pinned"), f = key("test.settings.file");
  settings::set_number(k, 5, false);
  settings::set_number(f, 5, true);
  load_text("test.settings.pinned = 7\ntest.settings.file = 7\n");
  EXPECT("a program-set key is pinned", settings::is_pinned(k) && !settings::is_pinned(f));
  EXPECT("a file never overwrites a pinned key", settings::get_number(k, 0) == 5);
  EXPECT("a file overwrites a file value", settings::get_number(f, 0) == 7);
  settings::remove(k);
  load_text("test.settings.pinned = 8\n");
  EXPECT("a removed key stays pinned", settings::is_pinned(k) && settings::get_type(k) == 0);
  ID32 l = key("test.settings.list");
  settings::set_float2(l, 1, 1, false);
  load_text("test.settings = { list = [5 5] }\n");
  EXPECT("a pinned list is skipped", settings::get_float2(l, {0, 0}).x == 1);
  settings::set_number(f, 1, false);
  load_text("test.settings.file = 9\n");
  EXPECT("a later program set pins a file key", settings::get_number(f, 0) == 1);
}

void apply_and_reload() {
  Modules modules;
  LogCapture log;
  ID32 a = key("reload.a"), b = key("reload.b");
  const char* first = "reload = { a = 1 }";
  u32 h = settings::remember_text("first.settings.vn", 0, first, strlen(first));
  EXPECT("remembering gives a handle", h != 0 && strcmp(settings::text_of(h), first) == 0);
  EXPECT("remembering logs the handle", log.has("remembered `first.settings.vn` -> handle " + std::to_string(h)));
  EXPECT("a remembered text is not applied yet", settings::get_type(a) == 0);
  settings::apply(h);
  EXPECT("applying loads the text", settings::get_number(a, 0) == 1);

  const char* second = "reload = { a = 2 }";
  EXPECT("reload keeps the handle", settings::remember_text("first.settings.vn", h, second, strlen(second)) == h);
  EXPECT("reloading an applied text applies it at once", settings::get_number(a, 0) == 2);

  const char* other = "reload = { b = 1 }";
  u32 h2 = settings::remember_text("other.settings.vn", 0, other, strlen(other));
  const char* other2 = "reload = { b = 2 }";
  settings::remember_text("other.settings.vn", h2, other2, strlen(other2));
  EXPECT("reloading a text never applied only stores it",
         h2 != h && settings::get_type(b) == 0 && strcmp(settings::text_of(h2), other2) == 0);
  settings::apply(h2);
  EXPECT("the stored reload applies later", settings::get_number(b, 0) == 2);

  EXPECT("no bytes are refused", settings::remember_text("empty.settings.vn", 0, "", 0) == 0 &&
                                     log.has("no data for `empty.settings.vn` (length=0)"));
  EXPECT("an unknown handle is refused", settings::remember_text("x.vn", 0x7FFFFF, "a = 1", 5) == 0);
  settings::apply(0x7FFFFF);
  EXPECT("applying an unknown handle logs", log.has("vorn / settings / apply / invalid settings handle `8388607`"));
}

void broken_files() {
  Modules modules;
  struct Case {
    const char* text;
    const char* error;  // the one line the file's failure logs
  };
  const Case cases[] = {
      // Braces and brackets left open by the end of the text: one error, not one per brace.
      {"broken = {\n  render = { vsync = tr", "game.settings.vn line 2:24 Expected token '}'!"},
      {"broken_list = [[[1 2", "game.settings.vn line 1:21 Expected token ']'!"},
      {"broken_n = 1\nb = { c = [[1", "game.settings.vn line 2:14 Expected token ']'!"},
  };
  ID32 a = key("broken_n"), vsync = key("broken.render.vsync");
  for (const Case& c : cases) {
    settings::remove(a);
    LogCapture log;
    settings::load("game.settings.vn", c.text, strlen(c.text));
    std::string text = log.text();
    size_t first = text.find(c.error);
    std::string what = std::string("a broken file logs its error once, with the file and line: ") + text;
    EXPECT(what.c_str(), first != std::string::npos && text.find("game.settings.vn line", first + 1) == std::string::npos);
    EXPECT("and applies nothing", settings::get_type(a) == 0 && settings::get_type(vsync) == 0);
  }
}

void before_init() {
  if (settings::initialized()) {
    VORN_SKIP("settings", "getters before init give defaults", "settings already started by the runtime");
    return;
  }
  LogCapture log;
  ID32 k = core::id32("test.settings.early");
  settings::set_number(k, 3, false);
  EXPECT("getters before init give defaults", settings::get_number(k, 11) == 11 && settings::get_int32(k, 3) == 3);
  EXPECT("operations before init log their name", log.has("vorn / settings / set_number called before init"));
}

namespace {

void register_settings() {
  register_test("settings", "typed values", typed_values);
  register_test("settings", "integer reads", integer_reads);
  register_test("settings", "loading", loading);
  register_test("settings", "pinning", pinning);
  register_test("settings", "apply and reload", apply_and_reload);
  register_test("settings", "before init", before_init);
  register_test("settings", "broken files", broken_files);
}

}  // namespace

VORN_TEST_REGISTRAR(register_settings);

}}  // namespace VORN_UNIT

}  // namespace vorn::test::settings_suite
