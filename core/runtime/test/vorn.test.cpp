#include "core/runtime/test/vorn.test.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/assert_handler.h"
#include "core/runtime/strings/vorn.strings.h"
#include "core/runtime/test/vorn.test.run.h"
#include "core/runtime/vorn.runtime.log.h"

namespace vorn::test {

const char* source_root() { return VORN_SOURCE_ROOT; }

bool wait_until(const std::function<bool()>& done, const std::function<void()>& step, double seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return done();
    step();
  }
  return true;
}
namespace {

struct TestCase {
  std::string suite;
  std::string name;
  TestFn fn;
};

struct State {
  std::vector<TestCase> tests;
  std::vector<std::string> lines;
  std::vector<std::string> failures;  // this run's FAIL lines, repeated above its summary
  i32 total = 0, passed = 0, failed = 0, skipped = 0;
  i32 last_passed = 0, last_failed = 0, last_skipped = 0;
  bool quiet = false;
  Order order;
};

Registrar* g_registrars = nullptr;

// The running case's "suite / case", for the stop signal handler: written into the buffer the
// handler is not pointed at, then published.
char g_running_text[2][512];
std::atomic<const char*> g_running{nullptr};
int g_running_slot = 0;
pid_t g_runner_pid = 0;

void set_running(const TestCase* tc) {
  g_running_slot = 1 - g_running_slot;
  snprintf(g_running_text[g_running_slot], sizeof g_running_text[0], "%s / %s", tc->suite.c_str(), tc->name.c_str());
  g_running.store(g_running_text[g_running_slot]);
}

void write_text(const char* text) {
  size_t left = strlen(text);
  while (left > 0) {
    ssize_t n = write(STDERR_FILENO, text, left);
    if (n <= 0) return;
    text += n;
    left -= (size_t)n;
  }
}

// "vorn / test / {what} while running `suite / case`: the run ends" (or "between cases").
void write_run_end(const char* what) {
  const char* running = g_running.load();
  write_text("\nvorn / test / ");
  write_text(what);
  if (running) {
    write_text(" while running `");
    write_text(running);
    write_text("`: the run ends\n");
  } else {
    write_text(" between cases: the run ends\n");
  }
}

void on_stop_signal(int signal) {
  // A forked child of a case ends as the signal would end it.
  if (getpid() != g_runner_pid) {
    ::signal(signal, SIG_DFL);
    raise(signal);
    return;
  }
  write_run_end(signal == SIGTERM ? "SIGTERM received" : "SIGINT received");
  _exit(128 + signal);
}

// A fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL) in the runner's process writes the running case and
// hands the signal to the action that was there before (the default, or a sanitizer's), which
// ends the process as it would have. Going on with the next case is not sound: the fault may sit
// inside the allocator or a lock, and the case's state is left half-written.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr const char* kFaultNames[] = {"SIGSEGV", "SIGBUS", "SIGFPE", "SIGILL"};
struct sigaction g_fault_before[4];

void on_fault_signal(int signal, siginfo_t* info, void*) {
  int k = 0;
  while (k < 3 && kFaultSignals[k] != signal) ++k;
  if (getpid() == g_runner_pid) write_run_end(kFaultNames[k]);
  sigaction(signal, &g_fault_before[k], nullptr);
  // A fault comes again when the instruction runs again; a sent signal is sent again (blocked
  // until this handler returns).
  if (!info || info->si_code <= 0) raise(signal);
}

State*& state_ptr() {
  static State* s = new State();
  return s;
}
State& st() { return *state_ptr(); }

enum class Level { info, warn, error };

void emit(Level level, const char* text) {
  State& s = st();
  s.lines.emplace_back(text);
  if (s.quiet) return;
  switch (level) {
    case Level::info: spdlog::info("{}\n", text); break;
    case Level::warn: spdlog::warn("{}\n", text); break;
    case Level::error: spdlog::error("{}\n", text); break;
  }
}

template <size_t N>
void emitf(Level level, const char* fmt, ...) {
  char buf[N];
  va_list args;
  va_start(args, fmt);
  vsnprintf(buf, N, fmt, args);
  va_end(args);
  emit(level, buf);
}

const char* safe(const char* t) { return t ? t : ""; }

const char* last_component(const char* path) {
  if (!path) return "";
  const char* last = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') last = p + 1;
  return last;
}

void begin_run(const char* title) {
  State& s = st();
  s.lines.clear();
  s.failures.clear();
  s.total = s.passed = s.failed = s.skipped = 0;
  emitf<256>(Level::info, "--- running: %s", title);
}

// A failed assertion on the thread running a case, in the runner's process (not a forked
// child, which ends as the assertion ends it), is thrown to call_case: the case fails with the
// assertion's line and the run goes on. Other threads still end the process.
struct CaseAssertion {
  std::string text;
  AssertSite site;
};
thread_local i32 t_case_depth = 0;
thread_local pid_t t_case_pid = 0;

void on_assertion(AssertSite site, const char* expression, const char* message) {
  if (t_case_depth == 0 || getpid() != t_case_pid) return;
  char text[1024];
  debug_assert_format(text, sizeof text, AssertSite{last_component(site.file), site.line}, expression, message);
  throw CaseAssertion{text, site};
}

void call_case(const TestCase& tc) {
  // A case may run the runner itself (in a sandbox): the outer case is named again after it.
  const char* outer = g_running.load();
  set_running(&tc);
  set_assert_handler(on_assertion);
  t_case_pid = getpid();
  t_case_depth += 1;
  try {
    if (tc.fn) tc.fn();
  } catch (const CaseAssertion& failed) {
    std::string what = "the case ends at a failed assertion: " + failed.text;
    check(tc.suite.c_str(), what.c_str(), "assertion holds", false, failed.site.file, (i32)failed.site.line);
  }
  t_case_depth -= 1;
  g_running.store(outer);
}

// Every engine log message carries its own line feed: this sink, on the logger while a case
// runs, keeps the first few that do not, and the case fails with them. A script's own write
// (logged with the source file "script.write") is left to the script.
struct LineFeedSink final : spdlog::sinks::base_sink<std::mutex> {
  // The messages kept and how many lacked their line feed.
  std::vector<std::string> take(u32* count) {
    std::lock_guard<std::mutex> lock(mutex_);
    *count = lacking;
    return std::move(missing);
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const size_t n = msg.payload.size();
    if (n && msg.payload.data()[n - 1] == '\n') return;
    // A script's own Sys.write output is the script's text, not an engine message.
    if (msg.source.filename && strcmp(msg.source.filename, "script.write") == 0) return;
    lacking += 1;
    if (missing.size() < 4) missing.emplace_back(msg.payload.data(), std::min<size_t>(n, 160));
  }
  void flush_() override {}

 private:
  std::vector<std::string> missing;
  u32 lacking = 0;
};

void check_line_feeds(const TestCase& tc, LineFeedSink& sink) {
  u32 count = 0;
  for (const std::string& text : sink.take(&count)) {
    std::string what = "a log message ends with its line feed: `" + text + "`";
    if (count > 4) what += " (" + std::to_string(count) + " messages lack one)";
    check(tc.suite.c_str(), what.c_str(), "message ends with \"\\n\"", false, __FILE__, __LINE__);
  }
}

void run_case(size_t index) {
  // Hold the callable by value: a case that registers cases may move the list.
  TestCase tc = st().tests[index];
  emitf<256>(Level::info, "  ---- %s / %s", tc.suite.c_str(), tc.name.c_str());
  auto sink = std::make_shared<LineFeedSink>();
  const bool watched = runtime::add_capture_sink(sink);
  call_case(tc);
  if (!watched) return;
  runtime::remove_capture_sink(sink);
  check_line_feeds(tc, *sink);
}

// Indexes of the first n cases in run order: registration order, or with a shuffled order the
// suites drawn from the seed, each suite's cases in their own order.
std::vector<size_t> run_order(size_t n) {
  std::vector<size_t> order;
  order.reserve(n);
  if (!st().order.shuffle) {
    for (size_t i = 0; i < n; ++i) order.push_back(i);
    return order;
  }
  const std::vector<TestCase>& tests = st().tests;
  std::vector<std::string> suites;
  std::unordered_map<std::string, std::vector<size_t>> cases;
  for (size_t i = 0; i < n; ++i) {
    std::vector<size_t>& of_suite = cases[tests[i].suite];
    if (of_suite.empty()) suites.push_back(tests[i].suite);
    of_suite.push_back(i);
  }
  // Fisher-Yates on a fixed generator, so a seed gives the same order in every build.
  std::mt19937_64 random(st().order.seed);
  for (size_t i = suites.size(); i > 1; --i) std::swap(suites[i - 1], suites[(size_t)(random() % i)]);
  for (const std::string& suite : suites) order.insert(order.end(), cases[suite].begin(), cases[suite].end());
  return order;
}

void emit_order() {
  if (st().order.shuffle)
    emitf<256>(Level::info, "  suites shuffled with seed %llu (again: --shuffle=%llu)", (unsigned long long)st().order.seed,
               (unsigned long long)st().order.seed);
}

void end_run() {
  State& s = st();
  // A long run's failures sit far above its end, where a log's tail no longer reaches.
  if (!s.failures.empty()) {
    s.lines.emplace_back("");
    emitf<64>(Level::error, "--- failed: %zu", s.failures.size());
    for (const std::string& failure : s.failures) emit(Level::error, failure.c_str());
  }
  s.lines.emplace_back("");
  Level level = s.failed > 0 ? Level::error : (s.skipped > 0 ? Level::warn : Level::info);
  emitf<256>(level, "--- summary: %d passed, %d failed, %d skipped (%d total)", s.passed, s.failed, s.skipped, s.total);
  s.last_passed = s.passed;
  s.last_failed = s.failed;
  s.last_skipped = s.skipped;
}

}  // namespace

Registrar* add_registrar(Registrar* node, void (*fn)()) {
  node->fn = fn;
  node->next = g_registrars;
  g_registrars = node;
  return node;
}

void register_test(const char* suite, const char* name, TestFn fn) {
  st().tests.push_back(TestCase{safe(suite), safe(name), std::move(fn)});
}

void register_all() {
  if (!st().tests.empty()) return;
  for (Registrar* r = g_registrars; r; r = r->next)
    if (r->fn) r->fn();
}

void clear() {
  st().tests.clear();
  st().lines.clear();
}

void check(const char* suite, const char* description, const char* expression, bool ok, const char* file, i32 line) {
  State& s = st();
  s.total += 1;
  if (ok) {
    s.passed += 1;
    emitf<1024>(Level::info, "  %s / PASS  %s", safe(suite), safe(description));
  } else {
    s.failed += 1;
    emitf<1024>(Level::error, "  %s / FAIL  %s  [%s line %d]  `%s`", safe(suite), safe(description),
                last_component(file), line, safe(expression));
    s.failures.push_back(s.lines.back());
  }
}

void skip(const char* suite, const char* description, const char* reason, const char* file, i32 line) {
  State& s = st();
  s.total += 1;
  s.skipped += 1;
  if (reason && reason[0])
    emitf<1024>(Level::warn, "  %s / SKIP  %s  [%s line %d]  %s", safe(suite), safe(description), last_component(file),
                line, reason);
  else
    emitf<1024>(Level::warn, "  %s / SKIP  %s  [%s line %d]", safe(suite), safe(description), last_component(file),
                line);
}

void run_all() {
  begin_run("all tests");
  emit_order();
  // Cases may register more cases; iterate by index over a stable count.
  for (size_t i : run_order(st().tests.size())) run_case(i);
  end_run();
}

void run_suite(const char* suite) {
  char title[256];
  snprintf(title, sizeof title, "%s / all", safe(suite));
  begin_run(title);
  size_t n = st().tests.size();
  for (size_t i = 0; i < n; ++i)
    if (st().tests[i].suite == safe(suite)) run_case(i);
  end_run();
}

void run_one(i32 index) {
  if (index < 0 || index >= count()) return;
  TestCase tc = st().tests[(size_t)index];
  char title[256];
  snprintf(title, sizeof title, "%s / %s", tc.suite.c_str(), tc.name.c_str());
  begin_run(title);
  call_case(tc);
  end_run();
}

i32 run(const char* filter) {
  if (!st().order.error.empty()) {
    begin_run("refused");
    emitf<512>(Level::error, "  %s", st().order.error.c_str());
    end_run();
    return 0;
  }
  if (!filter || !filter[0]) {
    run_all();
    return count();
  }
  char title[256];
  snprintf(title, sizeof title, "filter %s", filter);
  begin_run(title);
  emit_order();
  std::string suite_pattern = filter;
  std::string test_pattern;
  size_t dash = suite_pattern.find('-');
  if (dash != std::string::npos) {
    test_pattern = suite_pattern.substr(dash + 1);
    suite_pattern.resize(dash);
  }
  int counted = 0;
  for (size_t i : run_order(st().tests.size())) {
    const TestCase& tc = st().tests[i];
    if (!vorn::strings::wildcard_match(suite_pattern.c_str(), tc.suite.c_str())) continue;
    if (!test_pattern.empty() && !vorn::strings::wildcard_match(test_pattern.c_str(), tc.name.c_str())) continue;
    ++counted;
    run_case(i);
  }
  if (counted == 0) emitf<256>(Level::warn, "  no tests matched `%s`", filter);
  end_run();
  return counted;
}

i32 count() { return (i32)st().tests.size(); }
const char* suite_name(i32 index) {
  if (index < 0 || index >= count()) return "";
  return st().tests[(size_t)index].suite.c_str();
}
const char* test_name(i32 index) {
  if (index < 0 || index >= count()) return "";
  return st().tests[(size_t)index].name.c_str();
}
i32 line_count() { return (i32)st().lines.size(); }
const char* line(i32 index) {
  if (index < 0 || index >= line_count()) return "";
  return st().lines[(size_t)index].c_str();
}
i32 last_passed() { return st().last_passed; }
i32 last_failed() { return st().last_failed; }
i32 last_skipped() { return st().last_skipped; }

void color_line(const char* text, vn::Array<LineSpan>& spans) {
  static const float green[4] = {0.5f, 0.82f, 0.55f, 1.0f};
  static const float red[4] = {0.92f, 0.38f, 0.4f, 1.0f};
  static const float orange[4] = {0.95f, 0.65f, 0.25f, 1.0f};
  static const float grey[4] = {0.5f, 0.5f, 0.55f, 1.0f};
  vn::array::clear(spans);
  if (!text) return;
  auto add = [&](i32 start, i32 length, const float* c) {
    LineSpan s{start, length, {c[0], c[1], c[2], c[3]}};
    vn::array::push(spans, s);
  };
  std::string l = text;
  i32 len = (i32)l.size();
  if (len >= 12 && l.compare(0, 12, "--- summary:") == 0) {
    struct Word {
      const char* text;
      int kind;
    } words[] = {{" passed", 0}, {" failed", 1}, {" skipped", 2}};
    for (auto& w : words) {
      size_t p = l.find(w.text);
      if (p == std::string::npos) continue;
      i32 k = 0;
      while ((i32)p - k - 1 >= 0) {
        char c = l[p - k - 1];
        if (c == ' ' || (c >= '0' && c <= '9'))
          ++k;
        else
          break;
      }
      long n = 0;
      for (i32 i = (i32)p - k; i < (i32)p; ++i)
        if (l[i] >= '0' && l[i] <= '9') n = n * 10 + (l[i] - '0');
      const float* c = green;
      if (w.kind == 1) c = n > 0 ? red : grey;
      if (w.kind == 2) c = n > 0 ? orange : grey;
      add((i32)p - k, (i32)strlen(w.text) + k, c);
    }
    return;
  }
  if (len >= 4 && l.compare(0, 4, "--- ") == 0) {
    add(0, len, grey);
    return;
  }
  if (len >= 7 && l.compare(0, 7, "  ---- ") == 0) {
    add(0, len, grey);
    return;
  }
  size_t p = l.find(" PASS ");
  if (p != std::string::npos) {
    add((i32)p + 1, 4, green);
    return;
  }
  p = l.find(" FAIL ");
  const float* mark = red;
  if (p == std::string::npos) {
    p = l.find(" SKIP ");
    mark = orange;
  }
  if (p != std::string::npos) {
    add((i32)p + 1, 4, mark);
    size_t q = l.find(" [", p);
    if (q != std::string::npos) add((i32)q, len - (i32)q, grey);
  }
}

Order scan_order(const char* command_line) {
  Order order;
  // Only a whole argument: "--shuffle", or "--shuffle=" and the seed.
  auto whole = [command_line](const char* at) {
    bool starts = at == command_line || at[-1] == '"' || at[-1] == ' ';
    return starts && (at[9] == '=' || at[9] == '"' || at[9] == ' ' || at[9] == 0);
  };
  const char* at = command_line ? strstr(command_line, "--shuffle") : nullptr;
  while (at && !whole(at)) at = strstr(at + 9, "--shuffle");
  if (!at) return order;
  order.shuffle = true;
  if (at[9] != '=') {
    std::random_device device;
    order.seed = ((u64)device() << 32) ^ (u64)device() ^
                 (u64)std::chrono::steady_clock::now().time_since_epoch().count();
    return order;
  }
  const char* digits = at + 10;
  size_t length = 0;
  while (digits[length] && digits[length] != '"' && digits[length] != ' ') ++length;
  std::string text(digits, length);
  bool ok = !text.empty() && text.size() <= 20;
  for (char c : text) ok = ok && c >= '0' && c <= '9';
  errno = 0;
  unsigned long long seed = ok ? strtoull(text.c_str(), nullptr, 10) : 0;
  if (!ok || errno == ERANGE) {
    order.shuffle = false;
    order.error = "--shuffle=" + text + ": the seed is a decimal number below 2^64";
    return order;
  }
  order.seed = seed;
  return order;
}

void set_order(const Order& order) { st().order = order; }

void end_on_stop_signals() {
  g_runner_pid = getpid();
  struct sigaction action = {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

void name_case_on_faults() {
  g_runner_pid = getpid();
  // Room to run on after a stack overflow, unless this thread has some already.
  static char alternate[64 * 1024];
  stack_t have = {};
  if (sigaltstack(nullptr, &have) == 0 && (have.ss_flags & SS_DISABLE)) {
    stack_t room = {};
    room.ss_sp = alternate;
    room.ss_size = sizeof alternate;
    sigaltstack(&room, nullptr);
  }
  struct sigaction action = {};
  action.sa_sigaction = on_fault_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int k = 0; k < 4; ++k) sigaction(kFaultSignals[k], &action, &g_fault_before[k]);
}

std::string running_case() {
  const char* running = g_running.load();
  return running ? running : "";
}

Sandbox::Sandbox(bool quiet) {
  saved = state_ptr();
  state_ptr() = new State();
  st().quiet = quiet;
}

Sandbox::~Sandbox() {
  delete state_ptr();
  state_ptr() = (State*)saved;
}

}  // namespace vorn::test
