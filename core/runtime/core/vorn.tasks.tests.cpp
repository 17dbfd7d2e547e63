#include <atomic>
#include <thread>
#include <vector>

#include "core/runtime/core/vorn.tasks.h"
#include "core/runtime/core/vorn.tasks.scheduler.h"
#include "core/runtime/test/vorn.test.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("tasks");

namespace {

using namespace vorn;


// Stands in for the frame: keeps the one-shot callbacks with where they were sent.
struct Handed {
  ID32 target;
  u32 list;
  tasks::TickCallback callback;
};
std::vector<Handed> g_handed;

void hook_queue(tasks::TickCallback&& callback) { g_handed.push_back({tasks::kTargetQueue, 0, std::move(callback)}); }
void hook_section(ID32 section, u32 list, tasks::TickCallback&& callback) {
  g_handed.push_back({section, list, std::move(callback)});
}
const tasks::FrameHooks kHooks = {hook_queue, hook_section};

// Stops the engine's own task system (when the runtime is up) for one case and starts it
// again, with its frame hooks, afterwards.
struct Paused {
  bool was_running = tasks::initialized();
  const tasks::FrameHooks* was_hooks = tasks::frame_hooks();
  Paused() {
    if (was_running) tasks::shutdown();
  }
  ~Paused() {
    tasks::set_frame_hooks(was_hooks);
    if (was_running) tasks::init();
  }
};

// Starts a fresh task system with the recording frame for one case.
struct Session {
  Paused paused;
  Session() {
    g_handed.clear();
    tasks::init();
    tasks::set_frame_hooks(&kHooks);
  }
  ~Session() {
    tasks::shutdown();
    tasks::set_frame_hooks(nullptr);
    g_handed.clear();
  }
};

void run_handed() {
  std::vector<Handed> handed;
  handed.swap(g_handed);
  for (Handed& h : handed) h.callback();
}

constexpr ID32 kSim = core::id32("sim");

// --- messages ---------------------------------------------------------------------------

void messages_case() {
  {
    Session session;
    std::vector<u32> seen;
    for (u32 i = 0; i < 1500; ++i)
      tasks::post_value(kSim, tasks::kListOn, i, [&seen](u32 value, void*) { seen.push_back(value); });
    EXPECT("1,500 posts fill one ring and open a second", tasks::ring_count() == 2);
    EXPECT("nothing runs while posting", seen.empty());
    tasks::process_messages();
    EXPECT("every post handed to the frame", g_handed.size() == 1500);
    EXPECT("nothing runs inside the drain", seen.empty());
    run_handed();
    bool in_order = seen.size() == 1500;
    for (u32 i = 0; in_order && i < 1500; ++i) in_order = seen[i] == i;
    EXPECT("1,500 posts arrive once each, in posting order", in_order);
    tasks::process_messages();
    EXPECT("a second drain finds nothing", g_handed.empty());
    // The rings are reused, not regrown, once drained.
    for (u32 i = 0; i < 1000; ++i) tasks::post_value(kSim, tasks::kListOn, i, [](u32, void*) {});
    tasks::process_messages();
    EXPECT("drained rings take new posts without new rings", tasks::ring_count() == 2 && g_handed.size() == 1000);
  }
  {
    Session session;
    struct Case {
      ID32 target;
      u32 kind;
      bool handed;
      u32 list;
    };
    const Case cases[] = {
        {kSim, 0, true, 0},  {kSim, 1, true, 1}, {kSim, 2, true, 2}, {kSim, 3, false, 0},
        {kSim, 99, false, 0}, {tasks::kTargetQueue, 0, true, 0},     {tasks::kTargetQueue, 3, true, 0},
    };
    for (const Case& c : cases) {
      g_handed.clear();
      int calls = 0;
      int payload = 7;
      tasks::post(c.target, c.kind, &payload, [&calls, &payload](u32 value, void* data) {
        calls += (value == 0 && data == &payload) ? 1 : 100;
      });
      tasks::process_messages();
      bool ok = g_handed.size() == (c.handed ? 1u : 0u);
      if (ok && c.handed) ok = g_handed[0].target == c.target && g_handed[0].list == c.list;
      run_handed();
      ok = ok && calls == (c.handed ? 1 : 0);
      EXPECT("section kinds 0-2 go to their list, other kinds drop, the queue takes any kind", ok);
    }
    // The callable lives until the frame runs or drops it.
    auto token = std::make_shared<int>(1);
    std::weak_ptr<int> watch = token;
    tasks::post_value(kSim, 1, 5, [token](u32, void*) {});
    tasks::post_value(kSim, 3, 5, [token](u32, void*) {});
    token.reset();
    EXPECT("a queued message keeps its function alive", !watch.expired());
    tasks::process_messages();
    EXPECT("a handed message keeps its function alive", !watch.expired());
    g_handed.clear();
    EXPECT("dropped and run functions are released", watch.expired());
    // Messages still queued at shutdown are released.
    auto left = std::make_shared<int>(2);
    std::weak_ptr<int> left_watch = left;
    tasks::post_value(kSim, 0, 0, [left](u32, void*) {});
    left.reset();
    tasks::shutdown();
    EXPECT("shutdown releases undrained messages", left_watch.expired());
    tasks::init();
  }
  {
    // No frame to hand to: messages are released without running.
    Session session;
    tasks::set_frame_hooks(nullptr);
    int calls = 0;
    tasks::post_value(tasks::kTargetQueue, 0, 1, [&calls](u32, void*) { ++calls; });
    tasks::process_messages();
    EXPECT("without a frame a message is dropped, not run", calls == 0);
  }
}

void posters_case() {
  Session session;
  constexpr u32 kThreads = 8;
  constexpr u32 kEach = 20000;
  std::vector<u8> seen(kThreads * kEach, 0);
  u32 duplicates = 0;
  tasks::MessageFn note = [&seen, &duplicates](u32 value, void*) {
    if (seen[value]++) ++duplicates;
  };
  std::atomic<u32> done{0};
  std::vector<std::thread> posters;
  for (u32 t = 0; t < kThreads; ++t)
    posters.emplace_back([t, &note, &done] {
      for (u32 i = 0; i < kEach; ++i) tasks::post_value(kSim, tasks::kListOn, t * kEach + i, note);
      done.fetch_add(1);
    });
  // Drain while they post.
  while (done.load() < kThreads) {
    tasks::process_messages();
    run_handed();
  }
  for (std::thread& p : posters) p.join();
  tasks::process_messages();
  run_handed();
  u32 missing = 0;
  for (u8 s : seen) missing += s == 0;
  EXPECT("messages from 8 threads all arrive", missing == 0);
  EXPECT("messages from 8 threads arrive once", duplicates == 0);
  EXPECT("concurrent posters open rings as needed", tasks::ring_count() >= 1);
}

// --- jobs -------------------------------------------------------------------------------

struct alignas(64) Partial {
  u64 sum = 0;
  u64 items = 0;
};

struct SumJob {
  std::vector<Partial> partial;
  std::atomic<u32> bad_thread{0};
};

void sum_range(u32 start, u32 end, u32 thread, void* user) {
  SumJob* job = (SumJob*)user;
  if (thread >= job->partial.size()) {
    job->bad_thread.fetch_add(1);
    return;
  }
  u64 s = 0;
  for (u32 i = start; i < end; ++i) s += i;
  job->partial[thread].sum += s;
  job->partial[thread].items += end - start;
}

// Work queued ahead of a run_wait that waits for that run_wait's items.
struct Gate {
  std::atomic<bool> open{false};
  std::atomic<bool> saw_open{false};
};

void wait_for_gate(u32, u32, u32, void* user) {
  Gate* g = (Gate*)user;
  g->saw_open = test::wait_until([g] { return g->open.load(); }, [] { std::this_thread::yield(); });
}

void open_gate(u32, u32, u32, void* user) { ((Gate*)user)->open = true; }

void run_wait_case() {
  Session session;
  EXPECT("thread count is the processors this process may use",
         tasks::thread_count() == tasks::sched::processor_count());
  const u32 counts[] = {0, 1, 7, 1000, 10000000};
  for (u32 n : counts) {
    SumJob job;
    job.partial.resize(tasks::thread_count());
    tasks::run_wait(sum_range, n, &job);
    u64 sum = 0, items = 0;
    for (Partial& p : job.partial) {
      sum += p.sum;
      items += p.items;
    }
    EXPECT("run_wait covers every item once and sums exactly",
           items == n && sum == (u64)n * (n ? n - 1 : 0) / 2 && job.bad_thread == 0);
  }
  // A thread the scheduler did not start never helps with queued work: with no worker thread
  // the job must still run.
  SumJob outside;
  outside.partial.resize(tasks::thread_count());
  std::thread([&outside] { tasks::run_wait(sum_range, 1000, &outside); }).join();
  u64 outside_items = 0;
  for (Partial& p : outside.partial) outside_items += p.items;
  EXPECT("run_wait from a thread outside the scheduler covers every item",
         outside_items == 1000 && outside.bad_thread == 0);
  // Queued work that waits for the run_wait's items: with no worker the caller must not take
  // that work first (it would wait for itself).
  Gate gate;
  tasks::Task* ahead = tasks::create(wait_for_gate, 1, &gate);
  tasks::add(ahead);
  tasks::run_wait(open_gate, 1, &gate);
  tasks::wait(ahead);
  EXPECT("run_wait is not held up by queued work that waits for its items", gate.open && gate.saw_open);
  tasks::destroy(ahead);
}

struct Stamp {
  std::atomic<u32>* clock;
  std::atomic<u32> at{0};
  std::atomic<u32> runs{0};
  std::atomic<u32> completed{0};
};

// One call runs a range of items: how many ranges a task is cut into depends on the workers.
void stamp_job(u32 start, u32 end, u32, void* user) {
  Stamp* s = (Stamp*)user;
  // Long enough that a missing dependency would show as a wrong order.
  std::this_thread::sleep_for(std::chrono::microseconds(200));
  s->at.store(s->clock->fetch_add(1) + 1);
  s->runs.fetch_add(end - start);
}

void stamp_completed(void* user) {
  Stamp* s = (Stamp*)user;
  s->completed.store(s->clock->fetch_add(1) + 1);
}

void dependencies_case() {
  Session session;
  std::atomic<u32> clock{0};
  {
    // A chain: b after a, c after b; a is created but not started until the end.
    Stamp a{&clock}, b{&clock}, c{&clock};
    tasks::Task* ta = tasks::create(stamp_job, 1, &a);
    tasks::Task* tb = tasks::create_after(ta, stamp_job, 1, &b);
    tasks::Task* tc = tasks::create_after(tb, stamp_job, 1, &c);
    EXPECT("a dependent task is incomplete before its dependency ran", !tasks::is_complete(tc));
    tasks::add(tb);  // starts on its own; adding early must not run it
    tasks::add(ta);
    tasks::wait(tc);
    EXPECT("dependent jobs run after their dependencies", a.at > 0 && a.at < b.at && b.at < c.at);
    EXPECT("each runs once", a.runs == 1 && b.runs == 1 && c.runs == 1);
    tasks::destroy(tc);
    tasks::destroy(tb);
    tasks::destroy(ta);
  }
  {
    // Two dependencies: the later task waits for both.
    Stamp a{&clock}, b{&clock}, c{&clock};
    tasks::Task* ta = tasks::create(stamp_job, 4, &a);
    tasks::Task* tb = tasks::create(stamp_job, 4, &b);
    tasks::Task* tc = tasks::create(stamp_job, 1, &c);
    tasks::depend(ta, tc);
    tasks::depend(tb, tc);
    tasks::add(ta);
    tasks::wait(ta);
    EXPECT("a task with one dependency left does not start", c.runs == 0 && !tasks::is_complete(tc));
    tasks::add(tb);
    tasks::wait(tc);
    EXPECT("a task with two dependencies runs after both", c.at > a.at && c.at > b.at && c.runs == 1);
    tasks::destroy(ta);
    tasks::destroy(tb);
    tasks::destroy(tc);
  }
  {
    // Completion functions run after the last item, before waiters go on.
    Stamp a{&clock};
    tasks::Task* ta = tasks::start(stamp_job, 16, &a, stamp_completed);
    tasks::wait(ta);
    EXPECT("the completion function ran once after every item", a.runs == 16 && a.completed > a.at);
    // A task made after an already completed one starts at once.
    Stamp b{&clock};
    tasks::Task* tb = tasks::create_after(ta, stamp_job, 1, &b);
    tasks::wait(tb);
    EXPECT("create_after a completed task runs it", b.runs == 1 && b.at > a.completed);
    tasks::destroy(tb);
    tasks::destroy(ta);
    tasks::Task* none = tasks::create_after(nullptr, stamp_job, 1, &b);
    tasks::wait(none);
    EXPECT("create_after nothing is start", b.runs == 2);
    tasks::destroy(none);
  }
  {
    // Records are released once used: none left over many rounds.
    std::atomic<u32> completions{0};
    auto count_completion = [](void* user) { ((std::atomic<u32>*)user)->fetch_add(1); };
    auto nothing = [](u32, u32, u32, void*) {};
    for (u32 round = 0; round < 2000; ++round) {
      tasks::Task* first = tasks::start(nothing, 8, &completions, count_completion);
      tasks::Task* second = tasks::create_after(first, nothing, 8, nullptr);
      tasks::wait(second);
      tasks::wait(first);
      tasks::destroy(second);
      tasks::destroy(first);
    }
    EXPECT("every completion function ran once", completions == 2000);
    EXPECT("completion and dependency records are released", tasks::pending_records() == 0);
    EXPECT("null tasks: complete, and ignored", tasks::is_complete(nullptr));
    tasks::add(nullptr);
    tasks::wait(nullptr);
    tasks::destroy(nullptr);
    tasks::depend(nullptr, nullptr);
  }
}

struct Nested {
  std::atomic<u64> inner_items{0};
  std::atomic<u32> outer_items{0};
};

void inner_job(u32 start, u32 end, u32, void* user) { ((Nested*)user)->inner_items.fetch_add(end - start); }

void outer_job(u32 start, u32 end, u32, void* user) {
  Nested* n = (Nested*)user;
  for (u32 i = start; i < end; ++i) {
    // A job that waits on jobs: the waiting worker runs other work meanwhile.
    tasks::run_wait(inner_job, 1000, n);
    tasks::Task* t = tasks::start(inner_job, 100, n);
    tasks::wait(t);
    tasks::destroy(t);
    n->outer_items.fetch_add(1);
  }
}

void nested_wait_case() {
  Session session;
  Nested n;
  tasks::run_wait(outer_job, 256, &n);
  EXPECT("jobs that wait on jobs all finish", n.outer_items == 256 && n.inner_items == 256u * 1100u);
  // The same from fire-and-forget jobs, which run on workers only.
  Nested m;
  for (u32 i = 0; i < 64; ++i) tasks::run(outer_job, &m, 1);
  tasks::shutdown();  // waits for what is queued
  EXPECT("pool jobs that wait on jobs all finish", m.outer_items == 64 && m.inner_items == 64u * 1100u);
  tasks::init();
}

struct Blocker {
  std::atomic<bool> release{false};
  std::atomic<u32> ran{0};
};

void blocking_job(u32, u32, u32, void* user) {
  Blocker* b = (Blocker*)user;
  while (!b->release.load()) std::this_thread::yield();
  b->ran.fetch_add(1);
}

struct InlineRun {
  u32 start = ~0u, end = ~0u, thread = ~0u, calls = 0;
  std::thread::id on;
};

void inline_probe(u32 start, u32 end, u32 thread, void* user) {
  InlineRun* r = (InlineRun*)user;
  r->start = start;
  r->end = end;
  r->thread = thread;
  r->on = std::this_thread::get_id();
  r->calls += 1;
}

void pool_case() {
  Session session;
  {
    std::atomic<u32> count{0};
    auto add_items = [](u32 start, u32 end, u32, void* user) { ((std::atomic<u32>*)user)->fetch_add(end - start); };
    for (u32 i = 0; i < 20000; ++i) tasks::run(add_items, &count, 3);
    tasks::shutdown();
    EXPECT("pool jobs beyond 8,192 reuse slots and all run", count == 60000);
    tasks::init();
  }
  if (tasks::thread_count() <= 1) {
    // No worker: a job runs at once on the caller, so the pool never fills.
    InlineRun probe;
    tasks::run(inline_probe, &probe, 5);
    EXPECT("without a worker a job runs inline, at once, with the whole range",
           probe.calls == 1 && probe.start == 0 && probe.end == 5 && probe.on == std::this_thread::get_id());
    VORN_SKIP(kSuite, "a full pool runs the job inline", "no worker thread: the pool never fills");
    return;
  }
  {
    Blocker b;
    for (u32 i = 0; i < tasks::kJobPoolSize; ++i) tasks::run(blocking_job, &b, 1);
    InlineRun probe;
    tasks::run(inline_probe, &probe, 5);
    EXPECT("a full pool runs the job inline, at once, with the whole range",
           probe.calls == 1 && probe.start == 0 && probe.end == 5);
    EXPECT("inline runs get the caller's thread", probe.thread == 0 && probe.on == std::this_thread::get_id());
    b.release.store(true);
    tasks::shutdown();
    EXPECT("the blocked pool jobs still all run", b.ran == tasks::kJobPoolSize);
    tasks::init();
  }
}

// --- threads ----------------------------------------------------------------------------

std::atomic<u32> g_started_calls{0};
std::atomic<u64> g_started_mask{0};
std::atomic<u32> g_stopped_calls{0};

void note_start(tasks::ThreadInfo* info) {
  g_started_calls.fetch_add(1);
  if (info->thread_number < 64) g_started_mask.fetch_or(1ull << info->thread_number);
}
void note_stop(tasks::ThreadInfo*) { g_stopped_calls.fetch_add(1); }

void threads_checks();

void threads_case() {
  bool was_running = tasks::initialized();
  const tasks::FrameHooks* was_hooks = tasks::frame_hooks();
  {
    Paused paused;
    threads_checks();
  }
  EXPECT("the suite leaves the task system and its frame hooks as it found them",
         tasks::initialized() == was_running && tasks::frame_hooks() == was_hooks);
}

void threads_checks() {
  g_started_calls = 0;
  g_started_mask = 0;
  g_stopped_calls = 0;
  u32 workers = 0;
  {
    Session session;
    workers = tasks::thread_count() - 1;
    tasks::on_thread_start(note_start);
    tasks::on_thread_stop(note_stop);
    tasks::on_thread_start(nullptr);
    u64 expected_mask = workers >= 63 ? ~1ull : ((1ull << (workers + 1)) - 2);
    // Workers come up after init returns: each hears of the callback from the registration
    // or, when it starts later, from its own start.
    bool all_heard = test::wait_until([&] { return g_started_calls.load() >= workers; }, [] { std::this_thread::yield(); });
    EXPECT("a late start callback hears of every worker once", all_heard && g_started_calls == workers);
    tasks::shutdown();
    g_started_calls = 0;
    g_stopped_calls = 0;
    tasks::init();
    // A restart announces each new worker after its callbacks: then they have all run.
    const bool announced = test::wait_until([&] { return tasks::announced_workers() == workers; },
                                            [] { std::this_thread::yield(); });
    EXPECT("once every worker is announced, every start callback has run for it",
           announced && g_started_calls == workers);
    EXPECT("worker numbers are 1 to the worker count", workers > 63 || g_started_mask == expected_mask);
  }
  EXPECT("stop callbacks run on every worker at shutdown", g_stopped_calls == workers);
  EXPECT("nothing outlives shutdown", !tasks::initialized());
  // Before init nothing runs.
  InlineRun probe;
  tasks::run(inline_probe, &probe, 1);
  tasks::run_wait(inline_probe, 1, &probe);
  EXPECT("jobs before init do nothing", probe.calls == 0 && tasks::create(inline_probe, 1, &probe) == nullptr);
}

struct PinnedProbe {
  std::atomic<u32> thread{~0u};
  std::thread::id on;
  tasks::sched::Task* pinned = nullptr;
};

void pinned_body(u32, u32, u32 thread, void* user) {
  PinnedProbe* p = (PinnedProbe*)user;
  p->on = std::this_thread::get_id();
  p->thread.store(thread);
}

// From a worker: pins a task to thread 0 and waits for it.
void pin_from_worker(u32, u32, u32, void* user) {
  PinnedProbe* p = (PinnedProbe*)user;
  tasks::sched::add(p->pinned);
  tasks::sched::wait(p->pinned);
}

void pinned_case() {
  const bool was_member = tasks::sched::is_member();
  tasks::sched::Scheduler* s = tasks::sched::create();
  tasks::sched::Config config;
  config.workers = 3;
  tasks::sched::start(s, config);
  PinnedProbe probe;
  probe.pinned = tasks::sched::task_create(s, pinned_body, &probe, 1, 0);
  tasks::sched::Task* outer = tasks::sched::task_create(s, pin_from_worker, &probe, 1, 2);
  tasks::sched::add(outer);
  tasks::sched::wait(outer);  // thread 0 runs its pinned work while it waits
  EXPECT("a task pinned to the main thread runs there",
         probe.thread == 0 && probe.on == std::this_thread::get_id());
  tasks::sched::task_destroy(outer);
  tasks::sched::task_destroy(probe.pinned);
  tasks::sched::destroy(s);
  // Else the engine's pinned work and, with no worker, all its waits would hang on this thread.
  EXPECT("the starting thread is a member of its earlier scheduler again",
         tasks::initialized() && was_member && tasks::sched::is_member() && tasks::sched::thread_number() == 0);
}

void register_tasks() {
  test::register_test("tasks", "messages", messages_case);
  test::register_test("tasks", "posters", posters_case);
  test::register_test("tasks", "run_wait", run_wait_case);
  test::register_test("tasks", "dependencies", dependencies_case);
  test::register_test("tasks", "nested wait", nested_wait_case);
  test::register_test("tasks", "pool", pool_case);
  test::register_test("tasks", "threads", threads_case);
  test::register_test("tasks", "pinned", pinned_case);
}

}  // namespace

VORN_TEST_REGISTRAR(register_tasks);

}}  // namespace VORN_UNIT
