#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/vn/vorn.vn.h"
#include "core/runtime/strings/vorn.strings.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.run.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("test");

namespace {

using Level = spdlog::level::level_enum;

struct Logged {
  Level level;
  std::string text;
};

// Keeps every message with its level.
class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<Logged> rows;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    rows.push_back(Logged{msg.level, std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}
};

// Routes the default logger into a capture sink for the scope's duration.
struct LogCapture {
  std::shared_ptr<spdlog::logger> saved;
  std::shared_ptr<CaptureSink> sink;
  LogCapture() : saved(spdlog::default_logger()), sink(std::make_shared<CaptureSink>()) {
    auto logger = std::make_shared<spdlog::logger>("vorn.test.capture", sink);
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
  }
  ~LogCapture() { spdlog::set_default_logger(saved); }
};

// What one sandboxed scenario did.
struct Outcome {
  std::vector<std::string> ran;  // "suite/name" of every fake case body that ran
  std::vector<std::string> lines;
  std::vector<Logged> logged;
  i32 passed = 0, failed = 0, skipped = 0, count = 0;

  bool has_line(const std::string& text) const {
    for (auto& l : lines)
      if (l == text) return true;
    return false;
  }
  bool has_prefix(const char* prefix) const {
    for (auto& l : lines)
      if (l.compare(0, strlen(prefix), prefix) == 0) return true;
    return false;
  }
};

std::vector<std::string>* g_ran = nullptr;

// Suite of the fake cases: never a literal first argument of register_test, which
// the build reads to list the suites.
const char* const kFakeSuite = "s";
const char* const kNextFakeSuite = "s2";

void fake(const char* suite, const char* name) {
  std::string key = std::string(suite) + "/" + name;
  std::string s = suite;
  vorn::test::register_test(suite, name, [key, s] {
    if (g_ran) g_ran->push_back(key);
    vorn::test::check(s.c_str(), "fake", "true", true, __FILE__, __LINE__);
  });
}

void add_fakes() {
  fake("vn", "parse");
  fake("vn", "vn json escapes");
  fake("vnx", "extra");
  fake("blocks", "anim");
  fake("blocks", "anim-fast");
  fake("blocks", "frame");
}

// Runs body against a fresh runner state whose lines are logged into a capture sink.
template <typename F>
Outcome sandboxed(F&& body) {
  Outcome out;
  g_ran = &out.ran;
  {
    LogCapture capture;
    vorn::test::Sandbox sandbox(false);
    body();
    for (i32 i = 0; i < vorn::test::line_count(); ++i) out.lines.emplace_back(vorn::test::line(i));
    out.passed = vorn::test::last_passed();
    out.failed = vorn::test::last_failed();
    out.skipped = vorn::test::last_skipped();
    out.count = vorn::test::count();
    out.logged = capture.sink->rows;
  }
  g_ran = nullptr;
  return out;
}

std::string join(const std::vector<std::string>& v) {
  std::string r;
  for (auto& s : v) r += (r.empty() ? "" : ", ") + s;
  return r;
}

void filters_case() {
  struct Row {
    const char* filter;
    const char* expected;  // fake cases run, in list order
    bool no_match;
  } rows[] = {
      {"vn", "vn/parse, vn/vn json escapes", false},
      {"vnx", "vnx/extra", false},
      {"vn*", "vn/parse, vn/vn json escapes, vnx/extra", false},
      {"?n", "vn/parse, vn/vn json escapes", false},
      {"VN", "", true},
      {"blocks-anim", "blocks/anim", false},
      {"blocks-anim-*", "blocks/anim-fast", false},
      {"blocks-Anim", "", true},
      {"vn-*json*", "vn/vn json escapes", false},
      {"vn-", "vn/parse, vn/vn json escapes", false},
      {"-anim", "", true},
      {"-", "", true},
      {"blocks-a?im", "blocks/anim", false},
      {"*-*", "vn/parse, vn/vn json escapes, vnx/extra, blocks/anim, blocks/anim-fast, blocks/frame", false},
  };
  for (auto& row : rows) {
    Outcome o = sandboxed([&] {
      add_fakes();
      vorn::test::run(row.filter);
    });
    std::string d = std::string("filter `") + row.filter + "` runs [" + row.expected + "]";
    EXPECT(d.c_str(), join(o.ran) == row.expected);
    std::string title = std::string("--- running: filter ") + row.filter;
    d = std::string("filter `") + row.filter + "` title";
    EXPECT(d.c_str(), !o.lines.empty() && o.lines.front() == title);
    std::string warning = std::string("  no tests matched `") + row.filter + "`";
    d = std::string("filter `") + row.filter + (row.no_match ? "` warns no match" : "` has no warning");
    EXPECT(d.c_str(), o.has_line(warning) == row.no_match);
    if (row.no_match) {
      bool warned_at_warn = false;
      for (auto& l : o.logged)
        if (l.text == warning + "\n") warned_at_warn = l.level == spdlog::level::warn;
      d = std::string("filter `") + row.filter + "` warning logged at warn level";
      EXPECT(d.c_str(), warned_at_warn);
      d = std::string("filter `") + row.filter + "` ends with an all-zero summary";
      EXPECT(d.c_str(), o.lines.back() == "--- summary: 0 passed, 0 failed, 0 skipped (0 total)");
    }
  }

  {  // an empty suite pattern matches only an empty suite name
    Outcome o = sandboxed([] {
      add_fakes();
      fake("", "anim");
      vorn::test::run("-anim");
    });
    EXPECT("filter `-anim` runs the case of the empty suite", join(o.ran) == "/anim");
  }
  {  // header lines name each case; null and empty filters run everything
    Outcome o = sandboxed([] {
      add_fakes();
      vorn::test::run("blocks-frame");
    });
    EXPECT("case header line", o.has_line("  ---- blocks / frame"));
    for (const char* filter : {(const char*)nullptr, ""}) {
      Outcome all = sandboxed([filter] {
        add_fakes();
        vorn::test::run(filter);
      });
      EXPECT("null or empty filter runs every case", all.ran.size() == 6);
      EXPECT("null or empty filter titled all tests",
                 !all.lines.empty() && all.lines.front() == "--- running: all tests");
    }
  }
  {  // run_suite is an exact, whole-name match
    Outcome o = sandboxed([] {
      add_fakes();
      vorn::test::run_suite("vn");
    });
    EXPECT("run_suite vn skips vnx", join(o.ran) == "vn/parse, vn/vn json escapes");
    EXPECT("run_suite title", !o.lines.empty() && o.lines.front() == "--- running: vn / all");
  }
}

i32 index_of_case(const char* suite, const char* name) {
  for (i32 i = 0; i < vorn::test::count(); ++i)
    if (strcmp(vorn::test::suite_name(i), suite) == 0 && strcmp(vorn::test::test_name(i), name) == 0) return i;
  return -1;
}

void run_one_case() {
  {
    Outcome o = sandboxed([] {
      add_fakes();
      vorn::test::run_one(index_of_case("blocks", "anim"));
    });
    EXPECT("run_one runs that case only", join(o.ran) == "blocks/anim");
    EXPECT("run_one title", !o.lines.empty() && o.lines.front() == "--- running: blocks / anim");
    EXPECT("run_one logs no case header", !o.has_prefix("  ---- "));
    EXPECT("run_one counts the case's check", o.passed == 1);
  }
  {
    std::vector<std::string> before;
    i32 before_passed = -1;
    Outcome o = sandboxed([&] {
      add_fakes();
      vorn::test::run("vn");
      before_passed = vorn::test::last_passed();
      for (i32 i = 0; i < vorn::test::line_count(); ++i) before.emplace_back(vorn::test::line(i));
      if (g_ran) g_ran->clear();
      vorn::test::run_one(-1);
      vorn::test::run_one(vorn::test::count());
      vorn::test::run_one(1 << 30);
    });
    EXPECT("run_one out of range runs nothing", o.ran.empty());
    EXPECT("run_one out of range keeps the lines", o.lines == before);
    EXPECT("run_one out of range keeps the last results", o.passed == before_passed && o.passed == 2);
  }
  {  // queries out of range
    bool empty_texts = false;
    {
      vorn::test::Sandbox sandbox;
      add_fakes();
      empty_texts = strcmp(vorn::test::suite_name(-1), "") == 0 && strcmp(vorn::test::test_name(6), "") == 0 &&
                    strcmp(vorn::test::line(0), "") == 0 && strcmp(vorn::test::line(-1), "") == 0 &&
                    strcmp(vorn::test::suite_name(5), "blocks") == 0 && strcmp(vorn::test::test_name(5), "frame") == 0;
    }
    EXPECT("names and lines out of range are empty", empty_texts);
  }
}

void registration_case() {
  bool has_memory = false, has_self = false;
  i32 first = 0, second = 0, cleared = -1, again = 0, with_fakes = 0;
  {
    vorn::test::Sandbox sandbox;
    vorn::test::register_all();
    for (i32 i = 0; i < vorn::test::count(); ++i) {
      if (strcmp(vorn::test::suite_name(i), "memory") == 0) has_memory = true;
      if (strcmp(vorn::test::suite_name(i), "test") == 0) has_self = true;
    }
    first = vorn::test::count();
    vorn::test::register_all();
    second = vorn::test::count();
    vorn::test::clear();
    cleared = vorn::test::count();
    vorn::test::register_all();
    again = vorn::test::count();
    vorn::test::clear();
    add_fakes();
    vorn::test::register_all();
    with_fakes = vorn::test::count();
  }
  EXPECT("register_all finds the memory and test suites", has_memory && has_self);
  EXPECT("register_all a second time registers nothing", second == first);
  EXPECT("clear empties the list", cleared == 0);
  EXPECT("register_all after clear registers again", again == first);
  EXPECT("register_all with cases present registers nothing", with_fakes == 6);
  {  // duplicates stay separate cases; null texts are taken as empty
    Outcome d = sandboxed([] {
      fake("vn", "parse");
      fake("vn", "parse");
      vorn::test::register_test(nullptr, nullptr, nullptr);
      vorn::test::run("vn");
    });
    EXPECT("duplicate cases both run", join(d.ran) == "vn/parse, vn/parse");
    EXPECT("null suite and name registered as empty", d.count == 3);
  }
}

void summary_case() {
  struct Row {
    const char* what;
    i32 pass, fail, skip;
    const char* summary;
    Level level;
  } rows[] = {
      {"all passed", 3, 0, 0, "--- summary: 3 passed, 0 failed, 0 skipped (3 total)", spdlog::level::info},
      {"skips count into the total", 3, 0, 1, "--- summary: 3 passed, 0 failed, 1 skipped (4 total)",
       spdlog::level::warn},
      {"one failure", 2, 1, 1, "--- summary: 2 passed, 1 failed, 1 skipped (4 total)", spdlog::level::err},
      {"nothing checked", 0, 0, 0, "--- summary: 0 passed, 0 failed, 0 skipped (0 total)", spdlog::level::info},
  };
  for (auto& row : rows) {
    Outcome o = sandboxed([&] {
      vorn::test::register_test(kFakeSuite, "c", [&] {
        for (i32 i = 0; i < row.pass; ++i) vorn::test::check("s", "p", "1", true, "a/b/c.cpp", 10);
        for (i32 i = 0; i < row.fail; ++i) vorn::test::check("s", "f", "x == 2", false, "a\\b\\d.cpp", 20);
        for (i32 i = 0; i < row.skip; ++i) vorn::test::skip("s", "k", "no fixture", "e.cpp", 30);
      });
      vorn::test::run_all();
    });
    std::string d = std::string(row.what) + ": summary text";
    EXPECT(d.c_str(), !o.lines.empty() && o.lines.back() == row.summary);
    d = std::string(row.what) + ": empty lines (before the summary and any recap) not logged";
    size_t empty = row.fail > 0 ? 2 : 1;
    EXPECT(d.c_str(),
           o.lines.size() >= 2 && o.lines[o.lines.size() - 2].empty() && o.logged.size() == o.lines.size() - empty);
    d = std::string(row.what) + ": summary level";
    EXPECT(d.c_str(),
               !o.logged.empty() && o.logged.back().level == row.level &&
                   o.logged.back().text == std::string(row.summary) + "\n");
    d = std::string(row.what) + ": last results";
    EXPECT(d.c_str(), o.passed == row.pass && o.failed == row.fail && o.skipped == row.skip);
  }

  Outcome o = sandboxed([] {
    vorn::test::register_test(kFakeSuite, "c", [] {
      vorn::test::check("s", "p", "1", true, "a/b/c.cpp", 10);
      vorn::test::check("s", "f", "x == 2", false, "a\\b\\d.cpp", 20);
      vorn::test::check(nullptr, nullptr, nullptr, false, nullptr, 21);
      vorn::test::skip("s", "k", "no fixture", "e.cpp", 30);
      vorn::test::skip("s", "k", "", "/e.cpp", 31);
      vorn::test::skip("s", "k", nullptr, "e.cpp", 32);
    });
    vorn::test::run_all();
  });
  struct LineRow {
    const char* text;
    Level level;
  } lines[] = {
      {"  s / PASS  p", spdlog::level::info},
      {"  s / FAIL  f  [d.cpp line 20]  `x == 2`", spdlog::level::err},
      {"   / FAIL    [ line 21]  ``", spdlog::level::err},
      {"  s / SKIP  k  [e.cpp line 30]  no fixture", spdlog::level::warn},
      {"  s / SKIP  k  [e.cpp line 31]", spdlog::level::warn},
      {"  s / SKIP  k  [e.cpp line 32]", spdlog::level::warn},
  };
  for (auto& l : lines) {
    bool logged = false;
    for (auto& r : o.logged)
      if (r.text == std::string(l.text) + "\n" && r.level == l.level) logged = true;
    std::string d = std::string("line `") + l.text + "` stored and logged at its level";
    EXPECT(d.c_str(), o.has_line(l.text) && logged);
  }

  {  // the run's failures, in their order, again right above its summary; none from an earlier run
    auto cases = [] {
      vorn::test::register_test(kFakeSuite, "first", [] {
        vorn::test::check("s", "early", "a", false, "a.cpp", 1);
        vorn::test::check("s", "fine", "1", true, "a.cpp", 2);
      });
      vorn::test::register_test(kNextFakeSuite, "second", [] {
        vorn::test::skip("s2", "k", "why", "b.cpp", 3);
        vorn::test::check("s2", "late", "b", false, "b.cpp", 4);
      });
    };
    auto tail = [](const Outcome& o) {
      return std::vector<std::string>(o.lines.end() - std::min<size_t>(o.lines.size(), 6), o.lines.end());
    };
    Outcome whole = sandboxed([&] {
      cases();
      vorn::test::run_all();
    });
    std::vector<std::string> want = {"",
                                     "--- failed: 2",
                                     "  s / FAIL  early  [a.cpp line 1]  `a`",
                                     "  s2 / FAIL  late  [b.cpp line 4]  `b`",
                                     "",
                                     "--- summary: 1 passed, 2 failed, 1 skipped (4 total)"};
    EXPECT("failures repeated above the summary, whole and in order", tail(whole) == want);
    bool logged = whole.logged.size() >= 4;
    for (size_t i = 0; logged && i < 4; ++i) {
      const Logged& l = whole.logged[whole.logged.size() - 4 + i];
      logged = l.level == spdlog::level::err && l.text == want[i < 3 ? i + 1 : 5] + "\n";
    }
    EXPECT("the repeated lines are logged as errors", logged);
    Outcome second = sandboxed([&] {
      cases();
      vorn::test::run("s");
      vorn::test::run("s2");
    });
    want = {"  ---- s2 / second",
            "  s2 / SKIP  k  [b.cpp line 3]  why",
            "  s2 / FAIL  late  [b.cpp line 4]  `b`",
            "",
            "--- failed: 1",
            "  s2 / FAIL  late  [b.cpp line 4]  `b`"};
    std::vector<std::string> got = second.lines;
    if (got.size() >= 2) got.resize(got.size() - 2);  // its empty line and summary
    EXPECT("a second run repeats only its own failures", tail(Outcome{{}, got, {}}) == want);
    Outcome clean = sandboxed([] {
      vorn::test::register_test(kFakeSuite, "c", [] { vorn::test::check("s", "p", "1", true, "a.cpp", 1); });
      vorn::test::run_all();
    });
    EXPECT("no recap when nothing failed", !clean.has_prefix("--- failed"));
  }

  {  // checks outside a run count, and the next run discards them
    i32 stored = 0;
    Outcome out = sandboxed([&] {
      vorn::test::check("s", "outside", "1", true, nullptr, 1);
      stored = vorn::test::line_count();
      vorn::test::run("nothing");
    });
    EXPECT("check outside a run is stored, then discarded by the next run",
               stored == 1 && !out.has_line("  s / PASS  outside") && out.passed == 0);
  }
}

void long_lines_case() {
  std::string description(2000, 'd');
  std::string expression(1500, 'e');
  Outcome o = sandboxed([&] {
    vorn::test::check("s", description.c_str(), "1", true, "f.cpp", 1);
    vorn::test::check("s", "short", expression.c_str(), false, "f.cpp", 2);
    vorn::test::skip("s", description.c_str(), "r", "f.cpp", 3);
  });
  bool cut = o.lines.size() == 3;
  for (auto& l : o.lines) cut = cut && l.size() == 1023;
  EXPECT("check and skip lines cut to 1023 characters", cut);
  EXPECT("cut PASS line keeps its head",
             o.lines.size() == 3 && o.lines[0].compare(0, 15, "  s / PASS  ddd") == 0);
  bool logged_cut = o.logged.size() == 3;
  for (auto& l : o.logged) logged_cut = logged_cut && l.text.size() == 1024;  // 1023 and the line break
  EXPECT("cut lines logged cut", logged_cut);

  std::string suite(400, 's');
  Outcome t = sandboxed([&] {
    vorn::test::register_test(suite.c_str(), "c", nullptr);
    vorn::test::run(suite.c_str());
  });
  EXPECT("titles and headers cut to 255 characters",
             t.lines.size() >= 2 && t.lines[0].size() == 255 && t.lines[1].size() == 255);
}

struct Span {
  i32 start, length;
  char color;  // g green, r red, o orange, y grey
};

char color_name(const float* c) {
  struct Named {
    char name;
    float rgba[4];
  } named[] = {{'g', {0.5f, 0.82f, 0.55f, 1.0f}},
               {'r', {0.92f, 0.38f, 0.4f, 1.0f}},
               {'o', {0.95f, 0.65f, 0.25f, 1.0f}},
               {'y', {0.5f, 0.5f, 0.55f, 1.0f}}};
  for (auto& n : named)
    if (memcmp(n.rgba, c, sizeof n.rgba) == 0) return n.name;
  return '?';
}

void color_line_case() {
  struct Row {
    const char* line;
    std::vector<Span> spans;
  } rows[] = {
      {"--- summary: 10 passed, 0 failed, 2 skipped (12 total)", {{12, 10, 'g'}, {23, 9, 'y'}, {33, 10, 'o'}}},
      {"--- summary: 0 passed, 3 failed, 0 skipped (3 total)", {{12, 9, 'g'}, {22, 9, 'r'}, {32, 10, 'y'}}},
      {"--- summary:", {}},
      {"--- summary: passed", {{12, 7, 'g'}}},
      {"--- running: filter vn", {{0, 22, 'y'}}},
      {"  ---- vn / parse", {{0, 17, 'y'}}},
      {"  vn / PASS  parse [x]", {{7, 4, 'g'}}},
      {"  vn / FAIL  desc  [f.cpp line 3]  `x`", {{7, 4, 'r'}, {18, 20, 'y'}}},
      {"  a [b / FAIL  d  [f line 1]", {{9, 4, 'r'}, {17, 11, 'y'}}},
      {"  vn / FAIL  desc", {{7, 4, 'r'}}},
      {"  vn / SKIP  k  [e.cpp line 30]  why", {{7, 4, 'o'}, {15, 21, 'y'}}},
      {"", {}},
      {"  no tests matched `x`", {}},
      {"---", {}},
  };
  vn::Array<vorn::test::LineSpan> spans(vn::default_allocator());
  for (auto& row : rows) {
    vorn::test::LineSpan stale{1, 1, {0, 0, 0, 0}};
    vn::array::push(spans, stale);
    vorn::test::color_line(row.line, spans);
    bool same = spans.count == row.spans.size();
    for (u64 i = 0; same && i < spans.count; ++i)
      same = spans[i].start == row.spans[i].start && spans[i].length == row.spans[i].length &&
             color_name(spans[i].color) == row.spans[i].color;
    std::string d = "color_line row " + std::to_string(&row - rows) + " `" + std::string(row.line).substr(0, 12) + "`";
    EXPECT(d.c_str(), same);
  }
  vorn::test::color_line(nullptr, spans);
  EXPECT("color_line of null clears the spans", spans.count == 0);
}

void wildcard_case() {
  struct Row {
    const char* pattern;
    const char* text;
    bool match;
  } rows[] = {
      {"*.png", "a.png", true},  {"*.png", "a.pngx", false}, {"a?c", "ac", false},   {"a?c", "abc", true},
      {"*", "", true},           {"*", "anything", true},     {"a**", "a", false},   {"a*", "a", true},
      {"*x", "", false},         {"?", "", false},            {"", "", true},        {"", "a", false},
      {"abc", "ABC", false},     {"a*b*c", "aXbYc", true},    {"a*b*c", "aXbY", false}, {"**", "a", true},
      {"*a", "bba", true},       {"vn", "vnx", false},
  };
  for (auto& row : rows) {
    std::string d = std::string("wildcard_match `") + row.pattern + "` `" + row.text + "`";
    EXPECT(d.c_str(), vorn::strings::wildcard_match(row.pattern, row.text) == row.match);
  }
  EXPECT("wildcard_match null pattern or text", !vorn::strings::wildcard_match(nullptr, "a") &&
                                                    !vorn::strings::wildcard_match("a", nullptr));
}

// The scan writes the process status; it runs only inside a --run-tests run and puts the
// status back as it found it.
void scan_case() {
  if (!vorn::runtime::run_tests_requested()) {
    VORN_SKIP("test", "--run-tests scan", "needs a --run-tests process");
    return;
  }
  std::string saved = vorn::runtime::run_tests_filter();
  std::string long_filter(200, 'f');
  struct Row {
    std::string line;
    std::string filter;
  } rows[] = {
      {"\"vorn\" \"--run-tests=core-parse\"", "core-parse"},
      {"\"vorn\" \"--run-tests=a b\"", "a"},
      {"--run-tests=x", "x"},
      {"\"vorn\" \"--run-tests=\"", ""},
      {"\"vorn\" \"--run-tests=" + long_filter + "\"", long_filter.substr(0, 127)},
  };
  std::vector<std::string> got;
  for (auto& row : rows) {
    vorn::runtime::scan_run_tests(row.line.c_str());
    got.emplace_back(vorn::runtime::run_tests_filter());
  }
  vorn::runtime::scan_run_tests("\"vorn\" \"--run-tests=kept\"");
  vorn::runtime::scan_run_tests("\"vorn\" \"--run-tests-extra\"");
  std::string after_extra = vorn::runtime::run_tests_filter();
  vorn::runtime::scan_run_tests("\"vorn\" \"--other=1\"");
  std::string after_none = vorn::runtime::run_tests_filter();
  vorn::runtime::scan_run_tests(("--run-tests=" + saved).c_str());
  bool restored = saved == vorn::runtime::run_tests_filter() && vorn::runtime::run_tests_requested();

  for (size_t i = 0; i < got.size(); ++i) {
    std::string d = "--run-tests scan of `" + rows[i].line.substr(0, 40) + "`";
    EXPECT(d.c_str(), got[i] == rows[i].filter);
  }
  EXPECT("--run-tests-extra leaves the filter alone", after_extra == "kept");
  EXPECT("a line without --run-tests changes nothing", after_none == "kept");
  EXPECT("scan status restored", restored);
}

void order_scan_case() {
  struct Row {
    const char* line;
    bool shuffle;
    u64 seed;  // ~0: any
    bool error;
  } rows[] = {
      {"\"vorn\" \"--run-tests\"", false, 0, false},
      {"\"vorn\" \"--run-tests\" \"--shuffle=42\"", true, 42, false},
      {"\"vorn\" \"--shuffle=0\" \"--run-tests=vn\"", true, 0, false},
      {"\"vorn\" \"--run-tests\" \"--shuffle=18446744073709551615\"", true, 18446744073709551615ull, false},
      {"\"vorn\" \"--run-tests\" \"--shuffle\"", true, ~0ull, false},
      {"--run-tests --shuffle", true, ~0ull, false},
      {"\"vorn\" \"--run-tests\" \"--shuffled\"", false, 0, false},
      {"\"vorn\" \"--shuffled\" \"--shuffle=7\"", true, 7, false},
      {"\"vorn\" \"--run-tests=a--shuffle\"", false, 0, false},
      {"\"vorn\" \"--run-tests\" \"--shuffle=\"", false, 0, true},
      {"\"vorn\" \"--run-tests\" \"--shuffle=12x\"", false, 0, true},
      {"\"vorn\" \"--run-tests\" \"--shuffle=-1\"", false, 0, true},
      {"\"vorn\" \"--run-tests\" \"--shuffle=18446744073709551616\"", false, 0, true},
      {nullptr, false, 0, false},
  };
  for (const Row& row : rows) {
    vorn::test::Order order = vorn::test::scan_order(row.line);
    bool ok = order.shuffle == row.shuffle && (row.seed == ~0ull || order.seed == row.seed) &&
              order.error.empty() != row.error;
    EXPECT(std::string("order of `") + (row.line ? row.line : "(null)") + "`", ok);
  }
  vorn::test::Order bad = vorn::test::scan_order("\"vorn\" \"--run-tests\" \"--shuffle=abc\"");
  EXPECT("a bad seed names itself", bad.error.find("--shuffle=abc") != std::string::npos);
}

// Suite names of the fake cases in the order they ran, each once per run of its cases.
std::vector<std::string> suites_of(const std::vector<std::string>& ran) {
  std::vector<std::string> suites;
  for (const std::string& key : ran) {
    std::string suite = key.substr(0, key.find('/'));
    if (suites.empty() || suites.back() != suite) suites.push_back(suite);
  }
  return suites;
}

void shuffle_case() {
  auto shuffled = [](u64 seed, const char* filter) {
    return sandboxed([seed, filter] {
      add_fakes();
      fake("c", "one");
      fake("d", "one");
      fake("e", "one");
      fake("c", "two");
      vorn::test::Order order;
      order.shuffle = true;
      order.seed = seed;
      vorn::test::set_order(order);
      vorn::test::run(filter);
    });
  };
  const std::string in_order = "vn/parse, vn/vn json escapes, vnx/extra, blocks/anim, blocks/anim-fast, blocks/frame, "
                               "c/one, d/one, e/one, c/two";
  bool every_once = true, grouped = true, seed_first = true, same_again = true;
  u64 moved = 0;
  for (u64 seed = 1; seed <= 40; ++seed) {
    Outcome o = shuffled(seed, "");
    std::vector<std::string> sorted = o.ran, expected;
    for (size_t at = 0; at != std::string::npos;) {
      size_t comma = in_order.find(", ", at);
      expected.push_back(in_order.substr(at, comma == std::string::npos ? comma : comma - at));
      at = comma == std::string::npos ? comma : comma + 2;
    }
    std::sort(sorted.begin(), sorted.end());
    std::sort(expected.begin(), expected.end());
    every_once = every_once && sorted == expected;
    // Each suite once, its cases in registration order ("c": one before two).
    std::vector<std::string> suites = suites_of(o.ran);
    std::vector<std::string> unique = suites;
    std::sort(unique.begin(), unique.end());
    grouped = grouped && std::unique(unique.begin(), unique.end()) == unique.end() && suites.size() == 6;
    std::string text = join(o.ran);
    grouped = grouped && text.find("c/one, c/two") != std::string::npos &&
              text.find("vn/parse, vn/vn json escapes") != std::string::npos &&
              text.find("blocks/anim, blocks/anim-fast, blocks/frame") != std::string::npos;
    std::string seed_line = "  suites shuffled with seed " + std::to_string(seed) + " (again: --shuffle=" +
                            std::to_string(seed) + ")";
    seed_first = seed_first && o.lines.size() > 2 && o.lines[1] == seed_line;
    same_again = same_again && join(shuffled(seed, "").ran) == text;
    if (!moved && suites_of(o.ran) != std::vector<std::string>({"vn", "vnx", "blocks", "c", "d", "e"})) moved = seed;
  }
  EXPECT("a shuffled run runs every case once", every_once);
  EXPECT("suites run whole, their cases in their own order", grouped);
  EXPECT("the seed is printed before the first case", seed_first);
  EXPECT("a seed gives the same order again", same_again);
  EXPECT("some seed moves the suites", moved != 0);
  Outcome filtered = shuffled(moved, "blocks-anim*");
  EXPECT("a filter's cases keep their order within the suite", join(filtered.ran) == "blocks/anim, blocks/anim-fast");
  Outcome plain = sandboxed([] {
    add_fakes();
    vorn::test::run("");
  });
  EXPECT("without a shuffle the registration order holds and no seed is printed",
         join(plain.ran) == "vn/parse, vn/vn json escapes, vnx/extra, blocks/anim, blocks/anim-fast, blocks/frame" &&
             !plain.has_prefix("  suites shuffled"));
  i32 counted = -1;
  Outcome refused = sandboxed([&] {
    add_fakes();
    vorn::test::set_order(vorn::test::scan_order("\"vorn\" \"--run-tests\" \"--shuffle=x\""));
    counted = vorn::test::run("");
  });
  EXPECT("a bad seed runs no case and says why",
         counted == 0 && refused.ran.empty() && refused.has_prefix("  --shuffle=x: "));
}

void running_case_case() {
  std::string outer = vorn::test::running_case();
  std::string inner;
  std::string after_inner;
  sandboxed([&] {
    vorn::test::register_test(kFakeSuite, "named", [&] { inner = vorn::test::running_case(); });
    vorn::test::run("");
    after_inner = vorn::test::running_case();
  });
  EXPECT("the running case is named while it runs", inner == "s / named");
  EXPECT("a sandboxed run names the outer case again after it",
         after_inner == outer && (!vorn::runtime::run_tests_requested() || outer == "test / running case"));
}

// A check that reads a number from a lookup that found nothing asserts: that case fails with
// the assertion's line, and the cases and suites after it still run.
void assertion_case() {
  bool after_in_case = false;
  std::vector<std::string> ran;
  Outcome o = sandboxed([&] {
    vorn::test::register_test(kFakeSuite, "reads a missing key", [&] {
      vorn::test::check("s", "before", "1", true, "a.cpp", 1);
      // What a lookup that found nothing returns.
      double b = vorn::VNNode::invalid().as_number();
      after_in_case = true;
      vorn::test::check("s", "b", "b == 2", b == 2, "a.cpp", 2);
    });
    vorn::test::register_test(kFakeSuite, "next case", [&] { ran.push_back("next case"); });
    vorn::test::register_test(kNextFakeSuite, "next suite", [&] {
      ran.push_back("next suite");
      vorn::test::check(kNextFakeSuite, "runs", "1", true, "b.cpp", 3);
    });
    vorn::test::run("");
  });
  EXPECT("the case stops at the assertion", !after_in_case);
  EXPECT("the later case and suite run", join(ran) == "next case, next suite");
  EXPECT("the assertion is one failure, the checks before and after pass", o.failed == 1 && o.passed == 2);
  bool named = false;
  for (const std::string& l : o.lines)
    named = named || (l.find("  s / FAIL  the case ends at a failed assertion: vorn.vn.h:") == 0 &&
                      l.find(": Assertion 'is_value()' failed.  [vorn.vn.h line ") != std::string::npos);
  EXPECT("the failure names the assertion and its line", named);

  std::string after;
  o = sandboxed([&] {
    vorn::test::register_test(kFakeSuite, "unreachable", [] { VORN_UNREACHABLE_MSG("bad kind"); });
    vorn::test::run_one(0);
    after = vorn::test::running_case();
  });
  EXPECT("run_one reports an assertion as a failure", o.failed == 1 && o.passed == 0);
  EXPECT("the outer case is named running again after it", after == vorn::test::running_case());
}

void register_runner_tests() {
  vorn::test::register_test("test", "filters", filters_case);
  vorn::test::register_test("test", "run_one", run_one_case);
  vorn::test::register_test("test", "registration", registration_case);
  vorn::test::register_test("test", "summary", summary_case);
  vorn::test::register_test("test", "long lines", long_lines_case);
  vorn::test::register_test("test", "color_line", color_line_case);
  vorn::test::register_test("test", "wildcard_match", wildcard_case);
  vorn::test::register_test("test", "run-tests scan", scan_case);
  vorn::test::register_test("test", "order scan", order_scan_case);
  vorn::test::register_test("test", "shuffle", shuffle_case);
  vorn::test::register_test("test", "running case", running_case_case);
  vorn::test::register_test("test", "assertion in a case", assertion_case);
}

VORN_TEST_REGISTRAR(register_runner_tests);

}  // namespace

}}  // namespace VORN_UNIT
