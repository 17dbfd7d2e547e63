#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.core.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/lib/wren/wren.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/vorn.runtime.signals.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("runtime");

namespace {

using namespace vorn;

using vorn::test::count_problem_lines;

// One frame of sections with a delta, the clock moved forward first.
void step(double dt) {
  runtime::advance_clock(dt);
  runtime::tick_callbacks(dt);
}

// --- frame: tick sections ------------------------------------------------------------------

void tick_order_case() {
  using namespace vorn::frame;
  EXPECT("the section id of \"sim\" is 0xdd302594", kSectionSim == 0xdd302594u);
  std::vector<int> seen;
  u32 h0 = tick_on(kSectionSim, [&](double) { seen.push_back(0); }, 0.0f);
  u32 h5 = tick_on(kSectionSim, [&](double) { seen.push_back(5); }, 5.0f);
  u32 hm = tick_on(kSectionSim, [&](double) { seen.push_back(-1); }, -1.0f);
  u32 h0b = tick_on(kSectionSim, [&](double) { seen.push_back(100); }, 0.0f);
  runtime::tick_callbacks(0.016);
  EXPECT("orders 0, 5, -1 run as 5, 0, -1 with equal orders in the order added",
         (seen == std::vector<int>{5, 0, 100, -1}));
  for (u32 h : {h0, h5, hm, h0b}) tick_off(h);

  // Equal orders stay in insertion order however long the list is.
  seen.clear();
  std::vector<u32> handles;
  for (int i = 0; i < 200; ++i) {
    float order = (i % 3 == 0) ? 1.0f : 0.0f;
    handles.push_back(tick_on(kSectionSim, [&seen, i](double) { seen.push_back(i); }, order));
  }
  runtime::tick_callbacks(0.016);
  std::vector<int> want;
  for (int i = 0; i < 200; i += 3) want.push_back(i);
  for (int i = 0; i < 200; ++i)
    if (i % 3 != 0) want.push_back(i);
  EXPECT("200 callbacks of two orders keep insertion order within each order", seen == want);
  for (u32 h : handles) tick_off(h);

  EXPECT("adding to an unknown section returns 0", tick_on(core::id32("update"), [](double) {}) == 0);
  EXPECT("an unknown list kind returns 0", tick_add(kSectionSim, 3, [](double) {}, RemoveFn(), nullptr, 0) == 0);

  // Additions and removals during a run.
  seen.clear();
  u32 later = 0, added = 0;
  u32 first = tick_on(kSectionSim, [&](double) {
    seen.push_back(1);
    if (!added) added = tick_on(kSectionSim, [&](double) { seen.push_back(3); }, 10.0f);
    tick_off(later);
  }, 1.0f);
  later = tick_on(kSectionSim, [&](double) { seen.push_back(2); }, 0.0f);
  runtime::tick_callbacks(0.016);
  EXPECT("a callback added during the run runs in the same frame; a removed one does not",
         (seen == std::vector<int>{1, 3}));
  tick_off(first);
  tick_off(added);

  // Removing twice.
  int removed = 0;
  int user = 7;
  void* got_user = nullptr;
  u32 h = tick_on_with(kSectionSim, [](double) {}, [&](void* u) { ++removed, got_user = u; }, &user, 0.0f);
  bool first_off = tick_off(h);
  bool second_off = tick_off(h);
  EXPECT("tick_off twice: true then false, on-remove once with the user pointer",
         first_off && !second_off && removed == 1 && got_user == &user);
  EXPECT("tick_off of 0 is false", !tick_off(0));

  // Shutdown callbacks never run in frames.
  int shutdown_runs = 0;
  u32 hs = tick_on(kSectionShutdown, [&](double) { ++shutdown_runs; });
  runtime::tick_callbacks(0.016);
  EXPECT("the shutdown section does not run during frames", shutdown_runs == 0);
  tick_off(hs);

  // Every section in its order, each list before, on, after.
  std::vector<std::string> trail;
  std::vector<u32> all;
  const char* names[] = {"internal", "begin", "init", "sim", "visual", "debug", "end"};
  for (const char* n : names) {
    ID32 s = core::id32(n);
    std::string name = n;
    all.push_back(tick_after(s, [&trail, name](double) { trail.push_back(name + ".after"); }));
    all.push_back(tick_on(s, [&trail, name](double) { trail.push_back(name + ".on"); }));
    all.push_back(tick_before(s, [&trail, name](double) { trail.push_back(name + ".before"); }));
  }
  runtime::tick_callbacks(0.016);
  std::vector<std::string> expect;
  for (const char* n : names)
    for (const char* k : {".before", ".on", ".after"}) expect.push_back(std::string(n) + k);
  EXPECT("sections run internal to end, each before, on, after", trail == expect);
  for (u32 x : all) tick_off(x);
}

void once_case() {
  using namespace vorn::frame;
  int runs = 0;
  std::vector<std::string> order;
  int user = 3;
  void* got_user = nullptr;
  u32 h = tick_once_on(kSectionBegin, [&](double) { ++runs, order.push_back("run"); },
                       [&](void* u) { order.push_back("remove"), got_user = u; }, &user, 0.0f);
  EXPECT("a once-callback gets a live handle", h != 0 && tick_valid(h));
  runtime::tick_callbacks(0.016);
  runtime::tick_callbacks(0.016);
  EXPECT("a once-callback runs exactly once", runs == 1);
  EXPECT("its on-remove runs right after it with the user pointer",
         (order == std::vector<std::string>{"run", "remove"}) && got_user == &user);
  EXPECT("its handle is invalid afterwards", !tick_valid(h));
  int before = 0, after = 0;
  tick_once_before(kSectionEnd, [&](double) { ++before; }, RemoveFn(), nullptr, 0.0f);
  tick_once_after(kSectionEnd, [&](double) { ++after; }, RemoveFn(), nullptr, 0.0f);
  runtime::tick_callbacks(0.016);
  runtime::tick_callbacks(0.016);
  EXPECT("once before and after lists run once each", before == 1 && after == 1);
  u32 bad = tick_once_on(core::id32("update"), [](double) {}, RemoveFn(), nullptr, 0.0f);
  EXPECT("a once-callback on an unknown section is 0 and make_once(0) does nothing", bad == 0);
  make_once(0);
}

// --- frame: queues and schedules -----------------------------------------------------------

void queue_case() {
  using namespace vorn::frame;
  std::vector<int> seen;
  tick_queue([&] {
    seen.push_back(1);
    tick_queue([&] { seen.push_back(3); });
    flush_tick_queue();  // inside a drain: does nothing
    seen.push_back(2);
  });
  flush_tick_queue();
  EXPECT("a queued callback that queues another: both run in one drain, in order",
         (seen == std::vector<int>{1, 2, 3}) && queued_count(Queue::tick) == 0);

  seen.clear();
  tick_next([&] {
    seen.push_back(1);
    tick_next([&] { seen.push_back(2); });
  });
  process_tick_queue(core::alloc(), Queue::next);
  EXPECT("frame.next queued during its drain runs in that same drain", (seen == std::vector<int>{1, 2}));

  // The tick queue is drained after each list.
  seen.clear();
  u32 a = tick_on(kSectionSim, [&](double) { tick_queue([&] { seen.push_back(2); }); }, 1.0f);
  u32 b = tick_after(kSectionSim, [&](double) { seen.push_back(3); });
  u32 c = tick_on(kSectionSim, [&](double) { seen.push_back(1); }, 0.0f);
  runtime::tick_callbacks(0.016);
  EXPECT("queued work runs after the list that queued it", (seen == std::vector<int>{1, 2, 3}));
  for (u32 h : {a, b, c}) tick_off(h);

  // A runaway queue bails.
  u64 ran = 0;
  std::function<void()> again;
  again = [&] {
    ++ran;
    for (int i = 0; i < 1000; ++i) tick_queue([&] { ++ran; });
    tick_queue([&] { again(); });
  };
  i32 lines = count_problem_lines("tick queue processed max=9999999 items and bailed...", [&] {
    tick_queue([&] { again(); });
    flush_tick_queue();
  });
  EXPECT("a drain that keeps finding work bails once past 9,999,998 items with one line",
         lines == 1 && ran > kQueueDrainLimit && ran < kQueueDrainLimit + 2 * 1001);
  EXPECT("work queued meanwhile stays for the next drain", queued_count(Queue::tick) > 0);
  // Drop what is left without running it all again.
  u64 left = queued_count(Queue::tick);
  ran = 0;
  again = [] {};
  flush_tick_queue();
  EXPECT("the next drain runs what was left", ran + 1 == left && queued_count(Queue::tick) == 0);
}

void schedule_case() {
  using namespace vorn::frame;
  std::vector<int> fired_frames;
  int removed = 0;
  int frame_no = 0;
  u32 h = tick_schedule(0.5, 3, [&] { fired_frames.push_back(frame_no); }, [&](void*) { ++removed; }, nullptr);
  bool live_at_start = schedule_valid(h);
  for (frame_no = 1; frame_no <= 12; ++frame_no) step(0.2);
  EXPECT("schedule(0.5 s, 3) in frames of 0.2 s fires three times, in frames 3, 6 and 9",
         live_at_start && (fired_frames == std::vector<int>{3, 6, 9}));
  EXPECT("then its on-remove runs once and its handle is invalid", removed == 1 && !schedule_valid(h));

  int runs = 0;
  removed = 0;
  u32 forever = tick_schedule(0.0, 0, [&] { ++runs; }, [&](void*) { ++removed; }, nullptr);
  for (int i = 0; i < 5; ++i) step(0.001);
  EXPECT("count 0 with interval 0 runs every frame and never ends", runs == 5 && schedule_valid(forever));
  EXPECT("schedule_off ends it and calls on-remove once", schedule_off(forever) && removed == 1);
  EXPECT("schedule_off again is false", !tick_unschedule(forever) && removed == 1);

  // Adding and removing schedules from a scheduled callback.
  int inner = 0;
  u32 other = 0, self = 0;
  other = tick_schedule(0.0, 0, [&] { ++inner; }, RemoveFn(), nullptr);
  self = tick_schedule(0.0, 0, [&] {
    schedule_off(other);
    schedule_off(self);
    for (int i = 0; i < 50; ++i) tick_schedule(0.0, 1, [&] { ++inner; }, RemoveFn(), nullptr);
  }, RemoveFn(), nullptr);
  step(0.001);
  int after_first = inner;
  step(0.001);
  EXPECT("schedules added from a schedule run next frame; removed ones stop", !schedule_valid(self) &&
                                                                                   after_first <= 1 &&
                                                                                   inner == after_first + 50);
}

void counters_case() {
  double t0 = runtime::now();
  EXPECT("the clock runs", t0 > 0.0);
  runtime::advance_clock(2.0);
  EXPECT("advance_clock moves now forward", runtime::now() - t0 >= 2.0);
  u64 i0 = frame::index();
  runtime::frame_counters_begin();
  EXPECT("a frame start advances the index", frame::index() == i0 + 1 && frame::start_time() >= t0 + 2.0);
  double d1 = runtime::frame_counters_delta();
  runtime::advance_clock(0.25);
  double d2 = runtime::frame_counters_delta();
  EXPECT("deltas are positive and measure the time between delta steps", d1 > 0.0 && d2 >= 0.25 && d2 < 0.5);
  EXPECT("frame::delta is the last delta", frame::delta() == d2);
}

// The counter-based clock follows the runtime clock: same base, same scale, moved by
// advance_clock, and never running backwards between reads.
void fast_clock_case() {
  runtime::calibrate_fast_clock();
  bool inside = true, ordered = true;
  double last = runtime::now_fast();
  for (int i = 0; i < 2000; ++i) {
    double a = runtime::now();
    double f = runtime::now_fast();
    double b = runtime::now();
    if (f < a - 0.005 || f > b + 0.005) inside = false;
    if (f < last) ordered = false;
    last = f;
  }
  EXPECT("now_fast lies between two reads of now (5 ms slack for the scale)", inside);
  EXPECT("now_fast never goes backwards between re-scales", ordered);
  double f0 = runtime::now_fast();
  runtime::advance_clock(3.0);
  double f1 = runtime::now_fast();
  EXPECT("advance_clock moves now_fast too", f1 - f0 >= 3.0 && f1 - f0 < 3.5);
}

// --- runtime: quit, events, cursors --------------------------------------------------------

void quit_case() {
  using namespace vorn::frame;
  runtime::Status status;
  int runs = 0, late = 0;
  u32 late_handle = 0;
  u32 a = tick_on(kSectionShutdown, [&](double dt) { runs += dt == 0.0 ? 1 : 100; });
  u32 b = tick_before(kSectionShutdown, [&](double) {
    if (!late_handle) late_handle = tick_on(kSectionShutdown, [&](double) { ++late; }, -5.0f);
  });
  bool first = runtime::quit(status, 3);
  bool second = runtime::quit(status, 0);
  EXPECT("quit(3) then quit(0) keeps the exit code 3", first && !second && status.exit_code == 3 && status.quitting);
  EXPECT("the shutdown section ran once, with a delta of 0", runs == 1);
  EXPECT("a shutdown callback added by a before callback runs in the same quit", late == 1);
  for (u32 h : {a, b, late_handle}) tick_off(h);

  runtime::Status scan;
  runtime::scan_run_tests(scan, "\"vorn\" \"--run-tests=core-parse\"");
  EXPECT("--run-tests=core-parse sets the filter", scan.run_tests && strcmp(scan.run_tests_filter, "core-parse") == 0);
  runtime::Status plain;
  runtime::scan_run_tests(plain, "\"vorn\" \"--run-tests-extra\"");
  EXPECT("--run-tests-extra requests tests with an empty filter", plain.run_tests && plain.run_tests_filter[0] == 0);
}

// A stop signal interrupts a script VM and waits to be taken; a second ends the process.
void stop_signals_case() {
  WrenVM* previous = runtime::interruptible_vm();
  WrenConfiguration config;
  wrenInitConfiguration(&config);
  WrenVM* vm = wrenNewVM(&config);
  runtime::install_stop_signals();
  runtime::set_interruptible_vm(vm);
  EXPECT("nothing received before a signal", runtime::stop_signal() == 0 && !runtime::take_stop_signal());
  raise(SIGTERM);
  EXPECT("the signal is kept and interrupts the VM",
         runtime::stop_signal() == SIGTERM && runtime::stop_signal_pending() && wrenInterrupted(vm) == SIGTERM);
  EXPECT("a stuck loop ends with a runtime error", wrenInterpret(vm, "stuck", "while (true) {}\n") == WREN_RESULT_RUNTIME_ERROR);
  bool taken = runtime::take_stop_signal();
  EXPECT("taken once; taking clears the interrupt",
         taken && !runtime::take_stop_signal() && !runtime::stop_signal_pending() && wrenInterrupted(vm) == 0 &&
             runtime::stop_signal() == SIGTERM);
  EXPECT("after it is taken the VM runs again",
         wrenInterpret(vm, "after", "var s = 0\nfor (i in 0...10) s = s + i\n") == WREN_RESULT_SUCCESS);
  runtime::restore_stop_signals();
  runtime::set_interruptible_vm(previous);
  wrenFreeVM(vm);

  // A second signal (in a child: it ends the process) exits at once with 128 + the signal.
  // ThreadSanitizer defers signal handlers and never runs the second one in a child forked from
  // a threaded process; the normal and address-sanitizer passes check it.
#if defined(VORN_TEST_TSAN)
  VORN_SKIP("runtime", "a second signal ends the process with 128 + its number", "handlers deferred by the sanitizer");
  return;
#endif
  vorn::test::ChildResult child = vorn::test::run_child(
      [] {
        runtime::set_interruptible_vm(nullptr);
        runtime::install_stop_signals();
        raise(SIGTERM);
        if (runtime::stop_signal() != SIGTERM) _exit(1);
        raise(SIGINT);
        _exit(2);
      },
      vorn::test::kChildNone);
  EXPECT("a second signal ends the process with 128 + its number", child.exited && child.exit_code == 128 + SIGINT);
}

// Under --run-tests no main loop takes a stop request: the first SIGTERM ends the run at once
// with a line naming the case. The case starts a child run of itself that blocks in a read,
// signals it once the child says it is waiting, and reads how the child ended.
constexpr const char* kStuckCase = "SIGTERM ends a stuck test run";
constexpr const char* kStuckChild = "VORN_TEST_STUCK_CHILD";
constexpr int kReadyFd = 40, kBlockFd = 41;

void stuck_run_case() {
  if (getenv(kStuckChild)) {
    // The child: say it waits, then wait for a byte that only comes if the signal did not end it.
    char byte = 'w';
    EXPECT("the child tells it waits", write(kReadyFd, &byte, 1) == 1);
    ssize_t n;
    while ((n = read(kBlockFd, &byte, 1)) < 0 && errno == EINTR) {
    }
    EXPECT("the signal ended the run before the wait did", false);
    return;
  }
  if (!runtime::run_tests_requested()) {
    VORN_SKIP(kSuite, kStuckCase, "needs a --run-tests process");
    return;
  }
  vorn::test::TempDir home;
  int out[2], ready[2], block[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(ready, O_CLOEXEC) != 0 || pipe2(block, O_CLOEXEC) != 0) {
    EXPECT("pipes for the child run", false);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  posix_spawn_file_actions_adddup2(&actions, ready[1], kReadyFd);
  posix_spawn_file_actions_adddup2(&actions, block[0], kBlockFd);
  std::string exe = "/proc/self/exe";
  std::string filter = std::string("--run-tests=runtime-") + kStuckCase;
  for (char& c : filter)
    if (c == ' ') c = '?';
  char* argv[] = {exe.data(), filter.data(), nullptr};
  std::vector<std::string> extra = {std::string(kStuckChild) + "=1", "XDG_DATA_HOME=" + home.path};
  std::vector<char*> env;
  for (char** e = environ; *e; ++e)
    if (strncmp(*e, "XDG_DATA_HOME=", 14) != 0) env.push_back(*e);
  for (std::string& e : extra) env.push_back(e.data());
  env.push_back(nullptr);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(ready[1]);
  close(block[0]);
  std::string output;
  std::thread reader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
      if (n > 0) output.append(buf, (size_t)n);
  });
  char byte = 0;
  ssize_t got = 0;
  if (spawned == 0)
    while ((got = read(ready[0], &byte, 1)) < 0 && errno == EINTR) {
    }
  bool waiting = spawned == 0 && got == 1;
  int status = 0;
  bool ended = false;
  if (waiting) {
    kill(pid, SIGTERM);
    ended = vorn::test::wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; },
                                   [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
  }
  // Not ended by the signal (or never waiting): the byte lets the child's case end.
  close(block[1]);
  if (spawned == 0 && !ended) waitpid(pid, &status, 0);
  reader.join();
  close(out[0]);
  close(ready[0]);
  std::string line = std::string("vorn / test / SIGTERM received while running `runtime / ") + kStuckCase +
                     "`: the run ends";
  EXPECT("the child run reached its wait", waiting);
  EXPECT("SIGTERM ends the run at once with 128 + 15", ended && WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM);
  bool named = output.find(line) != std::string::npos;
  EXPECT("the run's last line names the running case", named);
  if (!named) spdlog::info("the child run's last output:\n{}\n", output.substr(output.size() > 2000 ? output.size() - 2000 : 0));
}

// A fault inside a case ends the run with a line naming the case, and the process ends as the
// fault would end it (no core file: the child is made not dumpable first). The case runs itself
// in a child run, where it calls through a null function pointer.
constexpr const char* kFaultCase = "a fault ends a test run naming the case";

void fault_run_case() {
  if (getenv("VORN_TEST_FAULT_CHILD")) {
    prctl(PR_SET_DUMPABLE, 0);
    void (*volatile table_entry)() = nullptr;
    table_entry();
    EXPECT("the call through a null pointer ended the run", false);
    return;
  }
  if (!runtime::run_tests_requested()) {
    VORN_SKIP(kSuite, kFaultCase, "needs a --run-tests process");
    return;
  }
  std::string filter = std::string("--run-tests=runtime-") + kFaultCase;
  for (char& c : filter)
    if (c == ' ') c = '?';
  const char* args[] = {filter.c_str(), nullptr};
  std::string out;
  const int code = vorn::test::run_self(args, "VORN_TEST_FAULT_CHILD=1", out);
  const std::string line = std::string("vorn / test / SIGSEGV while running `runtime / ") + kFaultCase + "`: the run ends";
  const bool named = out.find(line) != std::string::npos;
  const bool started = code != -1000 && code != -1001;
  // Killed by the signal (-1002), or ended by a sanitizer's report (its exit code).
  EXPECT("a fault in a case writes the line naming the case, and the run does not pass", named && started && code != 0);
  if (!named) spdlog::info("the child run's last output:\n{}\n", out.substr(out.size() > 2000 ? out.size() - 2000 : 0));
}

void events_case() {
  const ID32 ev = core::id32("test.runtime.event");
  const ID32 other = core::id32("test.runtime.other");
  frame::tick_frame_events();  // start from an empty batch
  std::vector<std::string> log;
  UUID l1 = runtime::listen(ev, [&](ID32 id, runtime::EventData& p) {
    log.push_back("ev:" + std::to_string(p.id(runtime::kEventType) == id) + ":" + std::to_string((int)p.number(core::id32("x"))));
  });
  UUID l2 = runtime::listen(runtime::kEventAll, [&](ID32 id, runtime::EventData& p) {
    log.push_back(std::string("all:") + (id == runtime::kEventBatch ? "batch" : "now") + ":" +
                  std::to_string(p.id(runtime::kEventType) == ev ? 1 : 0));
  });
  std::vector<int> batch_x;
  UUID l3 = runtime::listen(runtime::kEventBatch, [&](ID32, runtime::EventData& p) {
    batch_x.push_back((int)p.number(core::id32("x")));
    if (batch_x.size() == 1) runtime::emit_id(other);  // never part of a batch
  });
  {
    vn::ArenaAllocator<248> arena(vn::scratch_allocator());
    runtime::EventData p(&arena);
    p.set_id(runtime::kEventType, core::id32("stale"));
    p.set_number(core::id32("x"), 4);
    p.set_text(core::id32("name"), "first");
    runtime::emit(ev, p, false);
    EXPECT("emit replaces a payload's type with the event id", p.id(runtime::kEventType) == ev);
  }
  {
    vn::ArenaAllocator<248> arena(vn::scratch_allocator());
    runtime::EventData p(&arena);
    p.set_number(core::id32("x"), 9);
    runtime::emit(ev, p, false);
  }
  EXPECT("listeners of the id and of * hear an event at once",
         (log == std::vector<std::string>{"ev:1:4", "all:now:1", "ev:1:9", "all:now:1"}));
  log.clear();
  EXPECT("the frame's events wait in the batch", runtime::event_batch_size() == 2);
  frame::tick_frame_events();
  EXPECT("the batch reaches batch listeners in emission order with their payloads",
         (batch_x == std::vector<int>{4, 9}));
  EXPECT("* hears the batch again; an event emitted by a batch listener is delivered once",
         (log == std::vector<std::string>{"all:batch:1", "all:now:0", "all:batch:1"}));
  EXPECT("the batch is empty afterwards", runtime::event_batch_size() == 0);
  runtime::unlisten(l3);

  // Removing listeners while an emission delivers.
  std::vector<int> calls;
  UUID h[4];
  UUID added{0, 0};
  h[0] = runtime::listen(other, [&](ID32, runtime::EventData&) {
    calls.push_back(0);
    runtime::unlisten(h[1]);
    added = runtime::listen(other, [&](ID32, runtime::EventData&) { calls.push_back(9); });
  });
  h[1] = runtime::listen(other, [&](ID32, runtime::EventData&) { calls.push_back(1); });
  h[2] = runtime::listen(other, [&](ID32, runtime::EventData&) { calls.push_back(2); });
  h[3] = runtime::listen(other, [&](ID32, runtime::EventData&) { calls.push_back(3); });
  log.clear();
  runtime::emit_id(other);
  EXPECT("a listener removed during an emission is skipped and nobody else is; one added is not called",
         (calls == std::vector<int>{0, 2, 3}));
  runtime::unlisten(l1);
  runtime::unlisten(l2);
  for (UUID& x : h) runtime::unlisten(x);
  runtime::unlisten(added);
  frame::tick_frame_events();
  runtime::unlisten(UUID{1, 2});  // unknown: nothing
}

std::vector<i32> g_installed;
void record_cursor(i32 cursor) { g_installed.push_back(cursor); }

void cursor_case() {
  using namespace vorn::runtime;
  set_mouse_system_cursor_handler(record_cursor);
  const i32 A = 9001, B = 9002;
  g_installed.clear();
  push_mouse_system_cursor(3, A, 0);
  push_mouse_system_cursor(5, B, 0);
  i32 both = current_mouse_system_cursor();
  pop_mouse_system_cursor(B);
  i32 after_b = current_mouse_system_cursor();
  pop_mouse_system_cursor(A);
  EXPECT("the latest equal-priority request wins, and popping falls back",
         both == 5 && after_b == 3 && current_mouse_system_cursor() == kDefaultCursor);

  push_mouse_system_cursor(3, A, 2);
  push_mouse_system_cursor(5, B, 1);
  push_mouse_system_cursor(5, B, 1);
  EXPECT("a higher priority keeps its cursor", current_mouse_system_cursor() == 3);
  pop_mouse_system_cursor(A);
  pop_mouse_system_cursor(B);

  g_installed.clear();
  push_mouse_system_cursor(4, A, 0);
  push_mouse_system_cursor(4, A, 0);
  EXPECT("the same request twice installs once", g_installed == std::vector<i32>{4});
  pop_mouse_system_cursor(A);
  push_mouse_system_cursor(0, A, 5);
  EXPECT("cursor 0 is ignored", mouse_system_cursor_requests() == 0);
  push_mouse_system_cursor(6, A, -2);
  EXPECT("a priority below -1 never wins", current_mouse_system_cursor() == kDefaultCursor);
  pop_mouse_system_cursor(A);

  for (i32 i = 0; i < kMaxCursorRequests; ++i) push_mouse_system_cursor(10 + i, 100 + i, 0);
  push_mouse_system_cursor(99, 500, 7);
  bool full_ignored = mouse_system_cursor_requests() == kMaxCursorRequests && current_mouse_system_cursor() != 99;
  push_mouse_system_cursor(77, 100, 3);
  EXPECT("a 33rd owner is ignored while the 32 can still update", full_ignored && current_mouse_system_cursor() == 77);
  for (i32 i = 0; i < kMaxCursorRequests; ++i) pop_mouse_system_cursor(100 + i);
  EXPECT("the table empties", mouse_system_cursor_requests() == 0 && current_mouse_system_cursor() == kDefaultCursor);
  set_mouse_system_cursor_handler(nullptr);
}

// --- log -----------------------------------------------------------------------------------

void problems_case() {
  u64 before = runtime::log_message_counter();
  for (int i = 0; i < 3; ++i) spdlog::warn("vorn / log / tests / repeated warning\n");
  spdlog::warn("vorn / log / tests / repeated warning\r\n\n");
  spdlog::info("vorn / log / tests / info line\n");
  spdlog::warn("vorn / log / tests / another\n");
  spdlog::warn("vorn / log / tests / repeated warning\n");
  std::vector<runtime::LogMessage> got;
  runtime::log_messages_since(before, got);
  EXPECT("identical warnings in a row make one entry with their count, trailing line ends ignored",
         got.size() == 3 && got[0].count == 4 && got[0].text == "vorn / log / tests / repeated warning" &&
             got[0].sequence == before + 4);
  EXPECT("info never reaches the problem list; a different warning in between starts new entries",
         got.size() == 3 && got[1].text == "vorn / log / tests / another" && got[2].count == 1 &&
             runtime::log_message_counter() == before + 6);
  // A repeat that folds into an entry from before the mark counts once after it.
  spdlog::warn("vorn / log / tests / folded across the mark\n");
  spdlog::warn("vorn / log / tests / folded across the mark\n");
  const u64 mark = runtime::log_message_counter();
  spdlog::warn("vorn / log / tests / folded across the mark\n");
  got.clear();
  runtime::log_messages_since(mark, got);
  EXPECT("lines folded into an entry from before the mark are not counted after it",
         got.size() == 1 && got[0].count == 1 && got[0].sequence == mark + 1 &&
             vorn::test::count_problem_lines("", [] { spdlog::warn("vorn / log / tests / folded across the mark\n"); }) == 1);
  std::vector<std::string> ring;
  runtime::log_last_formatted(64, ring);
  bool info_kept = false;
  for (auto& line : ring) info_kept = info_kept || line == "vorn / log / tests / info line\n";
  EXPECT("the ring keeps every level's lines exactly as logged", ring.size() <= 64 && info_kept);
}

void callback_case() {
  std::thread::id main = std::this_thread::get_id();
  std::vector<std::string> lines;
  bool off_main = false;
  runtime::log_set_callback([&](const char* text, i32 length) {
    if (std::this_thread::get_id() != main) off_main = true;
    std::string s(text, (size_t)length);
    if (s.find("log callback test") != std::string::npos) lines.push_back(s);
    spdlog::info("vorn / log / tests / logged by the callback\n");  // not handed back
  });
  spdlog::info("vorn / log / tests / log callback test main\n");
  std::thread worker([] {
    for (int i = 0; i < 3; ++i) spdlog::info("vorn / log / tests / log callback test worker {}\n", i);
  });
  worker.join();
  size_t before_delivery = lines.size();
  runtime::log_deliver_pending();
  runtime::log_set_callback(nullptr);
  EXPECT("the callback never runs on another thread", !off_main);
  EXPECT("lines from other threads wait for the main thread and keep their order",
         before_delivery == 1 && lines.size() == 4 && lines[1] == "vorn / log / tests / log callback test worker 0\n" &&
             lines[3] == "vorn / log / tests / log callback test worker 2\n");
}

void file_case() {
  vorn::test::TempDir temp;
  std::string dir = temp.path;
  // In a child process: the default path is relative to the working directory.
  vorn::test::ChildResult child = vorn::test::run_child([&] {
    int code = 1;
    if (chdir(dir.c_str()) == 0 && mkdir("vorn.project", 0755) == 0) {
      spdlog::info("vorn / log / tests / before the file\n");
      bool ok = runtime::start_file_log(nullptr, nullptr);
      spdlog::info("vorn / log / tests / after the file\n");
      spdlog::default_logger()->flush();
      u64 size = 0;
      u8* text = io::read_file("vorn.project/logs/.log.txt", &size);
      if (ok && text && strstr((char*)text, "before the file") && strstr((char*)text, "after the file")) code = 0;
      free(text);
    }
    _exit(code);
  }, vorn::test::kChildNone);
  EXPECT("with a project folder the log file is vorn.project/logs/.log.txt and starts with the ring's lines",
        child.clean());

  // A log path that is a FIFO (a reader waiting, so opening it would not block) is refused,
  // and the log goes to the prefs folder instead.
  vorn::test::ChildResult fifo = vorn::test::run_child([&] {
    const std::string pipe = dir + "/pipe.txt";
    int code = 1;
    if (chdir(dir.c_str()) == 0 && mkfifo(pipe.c_str(), 0600) == 0 &&
        setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1) == 0) {
      const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
      bool ok = runtime::start_file_log_at("pipe.txt", "vorn.tests", "fifo");
      spdlog::info("vorn / log / tests / after the fifo\n");
      char got[64];
      const bool piped = read(reader, got, sizeof got) > 0;
      u8* text = io::read_file((dir + "/data/vorn.tests/fifo/.log.txt").c_str());
      if (ok && reader >= 0 && !piped && text && strstr((char*)text, "after the fifo")) code = 0;
      free(text);
    }
    _exit(code);
  }, vorn::test::kChildNone);
  EXPECT("a log path that is a FIFO is refused for the prefs folder's file", fifo.clean());

  // The logs folder a link out of the working folder (into a sibling sharing its prefix): the
  // link is left alone and the log goes to the prefs folder.
  vorn::test::ChildResult linked = vorn::test::run_child([&] {
    const std::string game = dir + "/game", art = dir + "/game-art";
    int code = 1;
    if (mkdir(game.c_str(), 0755) == 0 && mkdir(art.c_str(), 0755) == 0 && chdir(game.c_str()) == 0 &&
        mkdir("vorn.project", 0755) == 0 && symlink("../../game-art", "vorn.project/logs") == 0 &&
        setenv("XDG_DATA_HOME", (dir + "/linked-data").c_str(), 1) == 0) {
      bool ok = runtime::start_file_log_at(nullptr, "vorn.tests", "linked");
      spdlog::info("vorn / log / tests / after the link\n");
      spdlog::default_logger()->flush();
      u8* text = io::read_file((dir + "/linked-data/vorn.tests/linked/.log.txt").c_str());
      std::error_code ec;
      const bool untouched = std::filesystem::is_empty(art, ec) && !ec;
      if (ok && untouched && text && strstr((char*)text, "after the link") &&
          strstr((char*)text, "is not written through it"))
        code = 0;
      free(text);
    }
    _exit(code);
  }, vorn::test::kChildNone);
  EXPECT("a logs folder linked out of the working folder is not written through", linked.clean());

  // Adding a file while other threads log, then rotation at the next start (from a working
  // folder of its own: the log lies in the project's folder).
  vorn::test::TempWorkingDir wd;
  auto logger = spdlog::default_logger();
  std::vector<spdlog::level::level_enum> levels;
  for (auto& s : logger->sinks()) levels.push_back(s->level());
  for (size_t i = 0; i + 1 < logger->sinks().size(); ++i) logger->sinks()[i]->set_level(spdlog::level::off);
  const std::string path = "threads/.log.txt";
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&stop, t] {
      int i = 0;
      while (!stop.load()) spdlog::info("vorn / log / tests / thread {} line {}\n", t, i++);
    });
  bool ok = runtime::start_file_log_at(path.c_str(), nullptr, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  stop = true;
  for (auto& th : threads) th.join();
  spdlog::info("vorn / log / tests / last line\n");
  runtime::stop_file_logs();
  bool second = runtime::start_file_log_at(path.c_str(), nullptr, nullptr);
  runtime::stop_file_logs();
  for (size_t i = 0; i < levels.size(); ++i) logger->sinks()[i]->set_level(levels[i]);
  u64 size = 0;
  u8* rotated = io::read_file((wd.dir.path + "/threads/.log.1.txt").c_str(), &size);
  EXPECT("a file added while four threads log takes their lines", ok && rotated && strstr((char*)rotated, "last line"));
  EXPECT("the next start moves the old file aside", second && io::exists((wd.dir.path + "/threads/.log.txt").c_str()));
  free(rotated);
}

// What the files of a log start hold, for the table below: "missing", "log:N" for a log the
// engine wrote (its first line the marker; N the last start whose line it holds) or
// "text:<bytes>" for any other file (a line feed shown as "\n").
std::string log_file_summary(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "missing";
  const std::string text = vorn::test::get_file(path);
  if (text.rfind(runtime::kLogFileMarker, 0) != 0) {
    std::string shown = "text:";
    for (char c : text) shown += c == '\n' ? std::string("\\n") : std::string(1, c);
    return shown;
  }
  int last = -1;
  for (size_t at = text.find("tests / start "); at != std::string::npos; at = text.find("tests / start ", at + 1))
    last = std::max(last, atoi(text.c_str() + at + 14));
  return "log:" + std::to_string(last);
}

// Whether a line the engine logged holds text: a log starts with the lines of the ring, which
// hold the checks' own messages quoting the text too.
bool engine_line(const std::string& log, const std::string& text) {
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
    const size_t start = log.rfind('\n', at);
    if (log.compare(start == std::string::npos ? 0 : start + 1, 7, "vorn / ") == 0) return true;
  }
  return false;
}

// The log path setting names where the log goes, and each start moves the earlier logs aside:
// only below the project's folder or the engine's log folder (the preferences folder), and only
// files the engine wrote are moved. Before, a path outside was taken: each start renamed the
// file there (".profile" to ".profile.1" ... ".3") and wrote the log in its place, so the user's
// own text was gone at the fourth start.
void log_path_case() {
  struct Row {
    const char* name;
    std::string path;  // the setting, "@" standing for the case's top folder
    std::vector<std::pair<std::string, std::string>> before;  // files made first (below the top); a
                                                              // text "->x" makes a link to x
    int starts;
    std::vector<std::pair<std::string, std::string>> after;  // file (below the top), its summary
    const char* line;  // a line the current log holds
  };
  // Texts longer than the marker line, so that a check of fewer bytes than it is seen.
  const std::string profile = "the user's own text, longer than the line the engine's logs start with\n";
  const std::string profile_shown = "text:the user's own text, longer than the line the engine's logs start with\\n";
  const std::vector<std::pair<std::string, std::string>> outside_after = {
      {"home/.profile", profile_shown}, {"home/.profile.1", "missing"},
      {"project/vorn.project/logs/.log.txt", "log:3"}, {"project/vorn.project/logs/.log.1.txt", "log:2"},
      {"project/vorn.project/logs/.log.3.txt", "log:0"}};
  const char* outside_line = "lies outside the project's folder";
  const std::string prefs = "data/vorn.tests/log";
  // A path naming a folder goes to the default path, with the line that says so.
  const std::vector<std::pair<std::string, std::string>> folder_after = {
      {"project/vorn.project/logs/.log.txt", "log:0"}, {"project/logs", "missing"}};
  const char* folder_line = "names a folder, not a file: the log is not written there, it goes to `vorn.project/logs/.log.txt`";
  const std::vector<Row> rows = {
      {"an absolute path to a file outside the project", "@/home/.profile", {{"home/.profile", profile}}, 4,
       outside_after, outside_line},
      {"a path climbing out of the project", "../home/.profile", {{"home/.profile", profile}}, 4, outside_after,
       outside_line},
      {"a path climbing out through the project's folder", "vorn.project/../../home/.profile",
       {{"home/.profile", profile}}, 4, outside_after, outside_line},
      {"a file of the project the engine did not write", "notes/readme.txt", {{"project/notes/readme.txt", profile}},
       4, {{"project/notes/readme.txt", profile_shown}, {"project/notes/readme.1.txt", "missing"},
           {prefs + "/.log.txt", "log:3"}, {prefs + "/.log.1.txt", "log:2"}},
       "was not written by the engine"},
      {"a new path in the project, three earlier logs kept", "logs/game.log", {}, 5,
       {{"project/logs/game.log", "log:4"}, {"project/logs/game.1.log", "log:3"}, {"project/logs/game.2.log", "log:2"},
        {"project/logs/game.3.log", "log:1"}, {"project/logs/game.4.log", "missing"}},
       nullptr},
      {"a file the engine did not write at a kept log's name", "logs/game.log", {{"project/logs/game.2.log", profile}}, 4,
       {{"project/logs/game.log", "log:3"}, {"project/logs/game.1.log", "log:2"}, {"project/logs/game.2.log", profile_shown},
        {"project/logs/game.3.log", "missing"}},
       "no older log is moved onto it"},
      {"a file the engine did not write at the first kept name", "logs/game.log", {{"project/logs/game.1.log", profile}},
       3, {{"project/logs/game.log", "log:2"}, {"project/logs/game.1.log", profile_shown}, {"project/logs/game.2.log", "missing"}},
       "no older log is moved onto it"},
      {"a file the engine did not write at the last kept name", "logs/game.log", {{"project/logs/game.3.log", profile}},
       5, {{"project/logs/game.log", "log:4"}, {"project/logs/game.1.log", "log:3"}, {"project/logs/game.2.log", "log:2"},
           {"project/logs/game.3.log", profile_shown}},
       "no older log is moved onto it"},
      {"a name without an extension", "logs/.history", {}, 2,
       {{"project/logs/.history", "log:1"}, {"project/logs/.history.1", "log:0"}}, nullptr},
      {"a path in the engine's log folder through a link out", "@/" + prefs + "/sub/mine.log",
       {{prefs + "/sub", "->" + std::string("../../../elsewhere")}}, 1,
       {{prefs + "/.log.txt", "log:0"}, {"elsewhere/mine.log", "missing"}}, "is not written through it"},
      {"a log of a build before the marker at the default path", "", {{"project/vorn.project/logs/.log.txt", "old log\n"}}, 1,
       {{"project/vorn.project/logs/.log.txt", "log:0"}, {"project/vorn.project/logs/.log.1.txt", "text:old log\\n"}},
       nullptr},
      {"the project's folder as \".\"", ".", {}, 1, folder_after, folder_line},
      {"the project's folder by its absolute path", "@/project", {}, 1, folder_after, folder_line},
      {"a folder's path in the project", "logs/", {}, 1, folder_after, folder_line},
      {"the engine's log folder itself", "@/" + prefs, {}, 1, folder_after, folder_line},
      {"a path in the engine's log folder", "@/" + prefs + "/mine.log", {}, 2,
       {{prefs + "/mine.log", "log:1"}, {prefs + "/mine.1.log", "log:0"}, {"project/vorn.project/logs/.log.txt", "missing"}},
       nullptr},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    vorn::test::TempDir temp;
    const std::string top = temp.path;
    io::make_directory((top + "/project").c_str());
    io::make_directory((top + "/elsewhere").c_str());
    for (const auto& [file, text] : r.before) {
      io::make_parent_directory((top + "/" + file).c_str());
      if (text.rfind("->", 0) == 0)
        EXPECT(std::string(r.name) + ": the link is made", symlink(text.c_str() + 2, (top + "/" + file).c_str()) == 0);
      else
        vorn::test::put_file(top + "/" + file, text);
    }
    const std::string path = r.path.rfind("@", 0) == 0 ? top + r.path.substr(1) : r.path;
    vorn::test::ChildResult child = vorn::test::run_child([&] {
      if (chdir((top + "/project").c_str()) != 0 || setenv("XDG_DATA_HOME", (top + "/data").c_str(), 1) != 0) _exit(1);
      for (int k = 0; k < r.starts; ++k) {
        runtime::start_file_log_at(path.c_str(), "vorn.tests", "log");
        spdlog::info("vorn / log / tests / start {}\n", k);
        runtime::stop_file_logs();
      }
      std::string out;
      for (const auto& [file, summary] : r.after) out += "file|" + file + "|" + log_file_summary(top + "/" + file) + "\n";
      printf("%s", out.c_str());
      fflush(stdout);
      _exit(0);
    }, vorn::test::kChildStdout);
    std::string got, want;
    for (const auto& [file, summary] : r.after) want += "file|" + file + "|" + summary + "\n";
    for (size_t at = child.out.find("file|"); at != std::string::npos; at = child.out.find("file|", at + 1)) {
      if (at > 0 && child.out[at - 1] != '\n') continue;
      got += child.out.substr(at, child.out.find('\n', at) - at + 1);
    }
    EXPECT(std::string(r.name) + ": the files hold what they should (got:\n" + got + ")", child.clean() && got == want);
    if (!r.line) continue;
    // The current log: the first log the row names.
    std::string last;
    for (const auto& [file, summary] : r.after)
      if (last.empty() && summary.rfind("log:", 0) == 0) last = vorn::test::get_file(top + "/" + file);
    EXPECT(std::string(r.name) + ": the last log says `" + r.line + "`", engine_line(last, r.line));
  }
}

// The log's folders swapped for a link out right before the start opens them (after any look
// at the path): nothing lands where the link leads, and the log goes to the preferences folder.
void log_swap_case() {
  for (const char* swapped : {"vorn.project", "vorn.project/logs"}) {
    vorn::test::TempDir temp;
    const std::string top = temp.path, project = top + "/project", elsewhere = top + "/elsewhere";
    io::make_directory((project + "/vorn.project/logs").c_str());
    io::make_directory(elsewhere.c_str());
    vorn::test::ChildResult child = vorn::test::run_child([&] {
      if (chdir(project.c_str()) != 0 || setenv("XDG_DATA_HOME", (top + "/data").c_str(), 1) != 0) _exit(1);
      bool ok = false;
      const bool swapped_in = vorn::test::write_past_link(project + "/" + swapped, elsewhere, true, [&] {
        ok = runtime::start_file_log_at(nullptr, "vorn.tests", "swap");
      });
      spdlog::info("vorn / log / tests / after the swap\n");
      runtime::stop_file_logs();
      const bool prefs = vorn::test::get_file(top + "/data/vorn.tests/swap/.log.txt").find("after the swap") !=
                         std::string::npos;
      _exit(ok && swapped_in && prefs && vorn::test::tree_entries(elsewhere).empty() ? 0 : 2);
    }, vorn::test::kChildNone);
    EXPECT(std::string("`") + swapped + "` swapped for a link out right before its open: nothing lands there",
           child.clean());
  }
}

void register_runtime_tests() {
  vorn::test::register_test("frame", "tick order", tick_order_case);
  vorn::test::register_test("frame", "once callbacks", once_case);
  vorn::test::register_test("frame", "queues", queue_case);
  vorn::test::register_test("frame", "schedules", schedule_case);
  vorn::test::register_test("frame", "counters", counters_case);
  vorn::test::register_test("frame", "fast clock", fast_clock_case);
  vorn::test::register_test("runtime", "quit", quit_case);
  vorn::test::register_test("runtime", "events", events_case);
  vorn::test::register_test("runtime", "stop signals", stop_signals_case);
  vorn::test::register_test("runtime", kStuckCase, stuck_run_case);
  vorn::test::register_test("runtime", kFaultCase, fault_run_case);
  vorn::test::register_test("runtime", "cursors", cursor_case);
  vorn::test::register_test("log", "problems", problems_case);
  vorn::test::register_test("log", "callback", callback_case);
  vorn::test::register_test("log", "file", file_case);
  vorn::test::register_test("log", "the log path and the rotation take only what the engine wrote", log_path_case);
  vorn::test::register_test("log", "a folder of the log swapped for a link right before its open", log_swap_case);
}
VORN_TEST_REGISTRAR(register_runtime_tests);

}  // namespace

}}  // namespace VORN_UNIT
