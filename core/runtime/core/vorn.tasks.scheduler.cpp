#include "core/runtime/core/vorn.tasks.scheduler.h"

#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "core/runtime/core/vorn.thread.h"

namespace vorn::tasks::sched {

namespace {

// Ranges a task set is split into, per thread.
constexpr u32 kPartsPerThread = 4;
// Idle polls before a thread blocks: the first ones spin, the rest give the core away.
constexpr u32 kPausePolls = 256;
constexpr u32 kSpinPolls = 1024;

enum : u8 { kIdle = 0, kRunning = 1, kDone = 2 };

inline void idle_poll(u32 polls) {
  if (polls >= kPausePolls) {
    thread::yield();
    return;
  }
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

// Named-namespace types: Task and Scheduler (declared in the header) hold them as fields.
struct Entry {
  Task* task;
  u32 start;
  u32 end;
};

// FIFO of ranges, guarded by the scheduler's mutex; grows on the C heap.
struct EntryQueue {
  Entry* items = nullptr;
  u32 capacity = 0;  // power of two
  u32 head = 0;
  u32 count = 0;

  void push(const Entry& e) {
    if (count == capacity) grow();
    items[(head + count) & (capacity - 1)] = e;
    ++count;
  }
  bool pop(Entry& e) {
    if (count == 0) return false;
    e = items[head];
    head = (head + 1) & (capacity - 1);
    --count;
    return true;
  }
  void grow() {
    u32 fresh_capacity = capacity ? capacity * 2 : 256;
    Entry* fresh = (Entry*)malloc(sizeof(Entry) * fresh_capacity);
    if (!fresh) abort();
    for (u32 i = 0; i < count; ++i) fresh[i] = items[(head + i) & (capacity - 1)];
    free(items);
    items = fresh;
    capacity = fresh_capacity;
    head = 0;
  }
  void release() {
    free(items);
    items = nullptr;
    capacity = head = count = 0;
  }
};

// A completion action (fn) or a dependent task (later), used once.
struct Record {
  Record* next;
  Task* later;
  CompletionFn fn;
  void* arg;
};

struct alignas(64) PinnedLane {
  EntryQueue queue;            // under the scheduler's mutex
  std::atomic<u32> count{0};   // mirror of queue.count for polling
};

namespace {

thread_local u32 t_number = 0;
thread_local Scheduler* t_scheduler = nullptr;

}  // namespace

struct Task {
  Scheduler* s = nullptr;
  RangeFn fn = nullptr;
  void* user = nullptr;
  u32 count = 0;
  i32 pinned = -1;
  // Holds: one per unused dependency, one while a run is in flight. 0 = complete.
  std::atomic<u32> incomplete{0};
  std::atomic<u32> ranges_left{0};
  std::atomic<u32> deps_waiting{0};
  std::mutex lock;  // guards records and state
  Record* records = nullptr;
  u8 state = kIdle;
};

struct WorkerStart {
  Scheduler* s;
  u32 number;
};

struct Scheduler {
  Config config;
  u32 threads = 1;
  u32 parts = kPartsPerThread;

  std::mutex m;
  std::condition_variable work_cv;  // idle workers
  std::condition_variable done_cv;  // threads blocked in wait / wait_all
  EntryQueue queue;
  alignas(64) std::atomic<u32> queued{0};
  PinnedLane* pinned = nullptr;
  alignas(64) std::atomic<u32> sleepers{0};
  std::atomic<u32> waiters{0};
  std::atomic<u64> active{0};   // tasks launched and not yet finished
  std::atomic<u64> records{0};  // unused completion and dependency records
  std::atomic<bool> stop{false};
  thread::Thread* workers = nullptr;
  WorkerStart* starts = nullptr;
  // The starting thread's membership before start, given back by destroy.
  Scheduler* outer = nullptr;
  u32 outer_number = 0;
};

namespace {

void launch(Task* t);

void wake_waiters(Scheduler* s) {
  if (s->waiters.load() == 0) return;
  { std::lock_guard<std::mutex> l(s->m); }
  s->done_cv.notify_all();
}

void release_dependency(Task* later) {
  Scheduler* s = later->s;
  if (later->deps_waiting.fetch_sub(1, std::memory_order_acq_rel) == 1) launch(later);
  if (later->incomplete.fetch_sub(1) == 1) wake_waiters(s);
}

Record* take_records(Task* t, u8 new_state, bool set_state) {
  std::lock_guard<std::mutex> l(t->lock);
  Record* list = t->records;
  t->records = nullptr;
  if (set_state) t->state = new_state;
  // Reverse into registration order.
  Record* ordered = nullptr;
  while (list) {
    Record* next = list->next;
    list->next = ordered;
    ordered = list;
    list = next;
  }
  return ordered;
}

void finish(Task* t) {
  Scheduler* s = t->s;
  Record* r = take_records(t, kDone, true);
  while (r) {
    Record* next = r->next;
    if (r->later)
      release_dependency(r->later);
    else
      r->fn(r->arg);
    delete r;
    s->records.fetch_sub(1, std::memory_order_relaxed);
    r = next;
  }
  t->incomplete.fetch_sub(1);  // t may be freed from here on
  s->active.fetch_sub(1);
  wake_waiters(s);
}

void range_done(Task* t) {
  if (t->ranges_left.fetch_sub(1, std::memory_order_acq_rel) == 1) finish(t);
}

void launch(Task* t) {
  Scheduler* s = t->s;
  {
    std::lock_guard<std::mutex> l(t->lock);
    t->state = kRunning;
  }
  t->incomplete.fetch_add(1);
  s->active.fetch_add(1);
  u32 count = t->count;
  if (count == 0) {
    finish(t);
    return;
  }
  if (t->pinned >= 0) {
    u32 lane = (u32)t->pinned < s->threads ? (u32)t->pinned : 0;
    t->ranges_left.store(1, std::memory_order_relaxed);
    {
      std::lock_guard<std::mutex> l(s->m);
      s->pinned[lane].queue.push(Entry{t, 0, count});
      s->pinned[lane].count.fetch_add(1, std::memory_order_relaxed);
    }
    if (s->sleepers.load() > 0) s->work_cv.notify_all();
    if (s->waiters.load() > 0) s->done_cv.notify_all();
    return;
  }
  u32 parts = count < s->parts ? count : s->parts;
  t->ranges_left.store(parts, std::memory_order_relaxed);
  u32 base = count / parts;
  u32 extra = count % parts;
  {
    std::lock_guard<std::mutex> l(s->m);
    u32 start = 0;
    for (u32 i = 0; i < parts; ++i) {
      u32 end = start + base + (i < extra ? 1 : 0);
      s->queue.push(Entry{t, start, end});
      start = end;
    }
    s->queued.fetch_add(parts, std::memory_order_relaxed);
  }
  if (s->sleepers.load() > 0) {
    if (parts > 1)
      s->work_cv.notify_all();
    else
      s->work_cv.notify_one();
  }
  if (s->waiters.load() > 0) s->done_cv.notify_all();
}

bool pop_pinned(Scheduler* s, u32 n, Entry& e) {
  PinnedLane& lane = s->pinned[n];
  if (lane.count.load(std::memory_order_relaxed) == 0) return false;
  std::lock_guard<std::mutex> l(s->m);
  if (!lane.queue.pop(e)) return false;
  lane.count.fetch_sub(1, std::memory_order_relaxed);
  return true;
}

bool pop_shared(Scheduler* s, Entry& e) {
  if (s->queued.load(std::memory_order_relaxed) == 0) return false;
  std::lock_guard<std::mutex> l(s->m);
  if (!s->queue.pop(e)) return false;
  s->queued.fetch_sub(1, std::memory_order_relaxed);
  return true;
}

void execute(const Entry& e, u32 n) {
  Task* t = e.task;
  t->fn(e.start, e.end, n, t->user);
  range_done(t);
}

// Runs one queued range (pinned work for this thread first); false when none was found.
bool run_one(Scheduler* s, u32 n) {
  Entry e;
  if (pop_pinned(s, n, e) || pop_shared(s, e)) {
    execute(e, n);
    return true;
  }
  return false;
}

bool has_work_locked(Scheduler* s, u32 n) { return s->queue.count > 0 || s->pinned[n].queue.count > 0; }

// Helps with queued work until done() holds, then returns. A thread the scheduler did not start
// helps only when there is no worker, and then only with work not pinned to a thread.
template <typename Done>
void help_until(Scheduler* s, Done done) {
  bool member = t_scheduler == s;
  bool shared_only = !member && s->threads == 1;
  u32 n = member ? t_number : 0;
  u32 idle = 0;
  while (!done()) {
    if (member && run_one(s, n)) {
      idle = 0;
      continue;
    }
    Entry e;
    if (shared_only && pop_shared(s, e)) {
      execute(e, 0);
      idle = 0;
      continue;
    }
    if (++idle < kSpinPolls) {
      idle_poll(idle);
      continue;
    }
    idle = 0;
    std::unique_lock<std::mutex> l(s->m);
    s->waiters.fetch_add(1);
    s->done_cv.wait(l, [&] {
      return done() || (member && has_work_locked(s, n)) || (shared_only && s->queue.count > 0);
    });
    s->waiters.fetch_sub(1);
  }
}

void worker_main(Scheduler* s, u32 n) {
  t_number = n;
  t_scheduler = s;
  if (s->config.on_start) s->config.on_start(n);
  u32 idle = 0;
  for (;;) {
    if (run_one(s, n)) {
      idle = 0;
      continue;
    }
    if (s->stop.load(std::memory_order_acquire)) break;
    if (++idle < kSpinPolls) {
      idle_poll(idle);
      continue;
    }
    idle = 0;
    std::unique_lock<std::mutex> l(s->m);
    s->sleepers.fetch_add(1);
    s->work_cv.wait(l, [&] { return s->stop.load(std::memory_order_relaxed) || has_work_locked(s, n); });
    s->sleepers.fetch_sub(1);
  }
  if (s->config.on_stop) s->config.on_stop(n);
  t_scheduler = nullptr;
  t_number = 0;
}

i32 worker_entry(void* user) {
  WorkerStart* w = (WorkerStart*)user;
  worker_main(w->s, w->number);
  return 0;
}

// The only place that makes and joins threads.
void spawn_workers(Scheduler* s) {
  u32 count = s->threads - 1;
  if (count == 0) return;
  s->workers = new thread::Thread[count];
  s->starts = new WorkerStart[count];
  for (u32 i = 0; i < count; ++i) {
    s->starts[i] = WorkerStart{s, i + 1};
    s->workers[i] = thread::start(worker_entry, &s->starts[i], nullptr, 0);
    if (!s->workers[i]) abort();
  }
}

void join_workers(Scheduler* s) {
  if (!s->workers) return;
  for (u32 i = 0; i + 1 < s->threads; ++i) thread::close(s->workers[i]);
  delete[] s->workers;
  delete[] s->starts;
  s->workers = nullptr;
  s->starts = nullptr;
}

}  // namespace

u32 processor_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return (u32)n;
  }
  u32 n = std::thread::hardware_concurrency();
  return n ? n : 1;
}

Config default_config() {
  Config c;
  c.workers = processor_count() - 1;
  return c;
}

Scheduler* create() { return new Scheduler(); }

void start(Scheduler* s, const Config& config) {
  s->config = config;
  s->threads = config.workers + 1;
  s->parts = s->threads * kPartsPerThread;
  s->pinned = new PinnedLane[s->threads];
  s->outer = t_scheduler;
  s->outer_number = t_number;
  t_number = 0;
  t_scheduler = s;
  // Workers come up while the caller goes on; work queued before one runs waits for it or
  // for a thread that waits on it.
  spawn_workers(s);
}

void destroy(Scheduler* s) {
  if (!s) return;
  if (s->pinned) {
    wait_all(s);
    {
      std::lock_guard<std::mutex> l(s->m);
      s->stop.store(true, std::memory_order_release);
    }
    s->work_cv.notify_all();
    join_workers(s);
    for (u32 i = 0; i < s->threads; ++i) s->pinned[i].queue.release();
    delete[] s->pinned;
  }
  s->queue.release();
  if (t_scheduler == s) {
    t_scheduler = s->outer;
    t_number = s->outer_number;
  }
  delete s;
}

u32 thread_count(const Scheduler* s) { return s->threads; }
u32 thread_number() { return t_scheduler ? t_number : 0; }
bool is_member() { return t_scheduler != nullptr; }

Task* task_create(Scheduler* s, RangeFn fn, void* user, u32 count, i32 pinned) {
  Task* t = new Task();
  t->s = s;
  t->fn = fn;
  t->user = user;
  t->count = count;
  t->pinned = pinned;
  return t;
}

void task_destroy(Task* t) {
  if (!t) return;
  wait(t);
  // Unused records: dependents go on as if this task had completed; actions are dropped.
  Record* r = take_records(t, kIdle, false);
  while (r) {
    Record* next = r->next;
    if (r->later) release_dependency(r->later);
    delete r;
    t->s->records.fetch_sub(1, std::memory_order_relaxed);
    r = next;
  }
  delete t;
}

void task_set(Task* t, u32 count, void* user) {
  t->count = count;
  t->user = user;
}

void add(Task* t) {
  if (t->deps_waiting.load(std::memory_order_acquire) > 0) return;
  if (!is_complete(t)) wait(t);
  launch(t);
}

bool is_complete(const Task* t) { return t->incomplete.load() == 0; }

void wait(Task* t) {
  if (is_complete(t)) return;
  help_until(t->s, [t] { return is_complete(t); });
}

void wait_all(Scheduler* s) {
  help_until(s, [s] { return s->active.load() == 0; });
}

bool run_pinned(Scheduler* s) {
  if (t_scheduler != s) return false;
  bool any = false;
  Entry e;
  while (pop_pinned(s, t_number, e)) {
    execute(e, t_number);
    any = true;
  }
  return any;
}

void on_complete(Task* t, CompletionFn fn, void* arg) {
  if (!fn) return;
  Record* r = new Record{nullptr, nullptr, fn, arg};
  bool now = false;
  {
    std::lock_guard<std::mutex> l(t->lock);
    if (t->state == kDone) {
      now = true;
    } else {
      r->next = t->records;
      t->records = r;
      t->s->records.fetch_add(1, std::memory_order_relaxed);
    }
  }
  if (now) {
    fn(arg);
    delete r;
  }
}

void depend(Task* earlier, Task* later) {
  if (!earlier || !later || earlier == later) return;
  later->deps_waiting.fetch_add(1, std::memory_order_acq_rel);
  later->incomplete.fetch_add(1);
  Record* r = new Record{nullptr, later, nullptr, nullptr};
  bool now = false;
  {
    std::lock_guard<std::mutex> l(earlier->lock);
    if (earlier->state == kDone) {
      now = true;
    } else {
      r->next = earlier->records;
      earlier->records = r;
      earlier->s->records.fetch_add(1, std::memory_order_relaxed);
    }
  }
  if (now) {
    delete r;
    release_dependency(later);
  }
}

u64 pending_records(const Scheduler* s) { return s->records.load(std::memory_order_relaxed); }

}  // namespace vorn::tasks::sched
