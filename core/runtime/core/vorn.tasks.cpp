#include "core/runtime/core/vorn.tasks.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/assert.h"
#include "core/runtime/core/vorn.core.h"
#include "core/runtime/core/vorn.tasks.scheduler.h"
#include "core/runtime/core/vorn.thread.h"

namespace vorn::tasks {

namespace {

constexpr u32 kMaxCallbackCopies = 64;

struct JobPool {
  JobSlot* slots = nullptr;
  std::atomic<u32> claim{0};
};

struct State {
  sched::Scheduler* scheduler = nullptr;
  std::mutex lock;  // guards the three lists below
  vn::Array<ThreadInfo> threads;
  vn::Array<ThreadCallback> start_callbacks;
  vn::Array<ThreadCallback> stop_callbacks;
  std::atomic<u32> announced{0};  // workers past their start callbacks

  explicit State(vn::Allocator* a) : threads(a), start_callbacks(a), stop_callbacks(a) {}
};

State* g_state = nullptr;

// Start and stop callbacks outlive a stop of the task system: the next start hands them over,
// so workers of a restarted system are announced to the same listeners.
struct KeptCallbacks {
  ThreadCallback start[kMaxCallbackCopies];
  ThreadCallback stop[kMaxCallbackCopies];
  u32 starts = 0, stops = 0;
};
KeptCallbacks g_kept;

void add_callback(vn::Array<ThreadCallback>& list, ThreadCallback callback) {
  for (u64 i = 0; i < vn::array::size(list); ++i)
    if (list[i] == callback) return;
  vn::array::push(list, callback);
}
std::atomic<bool> g_ready{false};

std::mutex g_pool_lock;
std::atomic<JobPool*> g_pool{nullptr};

// Rings, oldest first, linked through `next`; posters append lock-free.
std::atomic<MessageRing*> g_first_ring{nullptr};
std::atomic<MessageRing*> g_newest_ring{nullptr};
std::atomic<u32> g_ring_count{0};

const FrameHooks* g_hooks = nullptr;

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

bool check_ready(const char* operation) {
  if (g_ready.load(std::memory_order_acquire)) return true;
  spdlog::error("vorn / tasks / `{}` called before init\n", operation);
  return false;
}

// --- job pool ---------------------------------------------------------------------------

void pool_trampoline(u32 start, u32 end, u32 thread, void* user) {
  JobSlot* slot = (JobSlot*)user;
  slot->function(start, end, thread, slot->user_data);
}

JobPool* job_pool() {
  JobPool* pool = g_pool.load(std::memory_order_acquire);
  if (pool) return pool;
  std::lock_guard<std::mutex> l(g_pool_lock);
  pool = g_pool.load(std::memory_order_relaxed);
  if (pool) return pool;
  pool = new JobPool();
  pool->slots = (JobSlot*)calloc(kJobPoolSize, sizeof(JobSlot));
  if (!pool->slots) abort();
  for (u32 i = 0; i < kJobPoolSize; ++i) {
    JobSlot* slot = new (&pool->slots[i]) JobSlot{nullptr, nullptr, nullptr, {0}};
    slot->task = sched::task_create(g_state->scheduler, pool_trampoline, slot, 0);
  }
  g_pool.store(pool, std::memory_order_release);
  return pool;
}

void pool_destroy() {
  JobPool* pool = g_pool.exchange(nullptr, std::memory_order_acq_rel);
  if (!pool) return;
  for (u32 i = 0; i < kJobPoolSize; ++i) {
    sched::task_destroy(pool->slots[i].task);
    pool->slots[i].~JobSlot();
  }
  free(pool->slots);
  delete pool;
}

// --- message rings ----------------------------------------------------------------------

MessageRing* ring_create() {
  void* mem = aligned_alloc(64, sizeof(MessageRing));
  u64 slot_bytes = (kRingCapacity + 1) * sizeof(MessageSlot);
  void* slots = aligned_alloc(64, slot_bytes);
  if (!mem || !slots) abort();
  memset(slots, 0, slot_bytes);
  MessageRing* r = new (mem) MessageRing();
  r->capacity = kRingCapacity;
  r->slots = (MessageSlot*)slots;
  for (u32 i = 0; i < kRingCapacity + 1; ++i) new (&r->slots[i]) MessageSlot{};
  r->head.store(0, std::memory_order_relaxed);
  r->tail.store(0, std::memory_order_relaxed);
  r->next.store(nullptr, std::memory_order_relaxed);
  return r;
}

// Releases the ring and the functions of any message still in it.
void ring_destroy(MessageRing* r) {
  for (u32 i = 0; i < kRingCapacity + 1; ++i) r->slots[i].~MessageSlot();
  free(r->slots);
  r->~MessageRing();
  free(r);
}

bool ring_try_push(MessageRing* r, Message& message) {
  u64 cap = r->capacity;
  u64 pos = r->head.load(std::memory_order_relaxed);
  for (;;) {
    MessageSlot& slot = r->slots[pos % cap];
    u64 lap = pos / cap;
    u64 turn = slot.turn.load(std::memory_order_acquire);
    if (turn == 2 * lap) {
      if (r->head.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
        slot.message = std::move(message);
        slot.turn.store(2 * lap + 1, std::memory_order_release);
        return true;
      }
    } else {
      u64 previous = pos;
      pos = r->head.load(std::memory_order_relaxed);
      if (pos == previous) return false;
    }
  }
}

MessageRing* first_ring() {
  MessageRing* r = g_first_ring.load(std::memory_order_acquire);
  if (r) return r;
  MessageRing* fresh = ring_create();
  if (g_first_ring.compare_exchange_strong(r, fresh, std::memory_order_acq_rel)) {
    g_ring_count.fetch_add(1, std::memory_order_relaxed);
    return fresh;
  }
  ring_destroy(fresh);
  return r;
}

void push_message(Message& message) {
  MessageRing* r = g_newest_ring.load(std::memory_order_acquire);
  if (!r) {
    r = first_ring();
    MessageRing* expected = nullptr;
    if (!g_newest_ring.compare_exchange_strong(expected, r, std::memory_order_acq_rel)) r = expected;
  }
  for (;;) {
    if (ring_try_push(r, message)) return;
    // Full: move on to the next ring, adding it when nobody has yet.
    MessageRing* next = r->next.load(std::memory_order_acquire);
    if (!next) {
      MessageRing* fresh = ring_create();
      if (r->next.compare_exchange_strong(next, fresh, std::memory_order_acq_rel)) {
        g_ring_count.fetch_add(1, std::memory_order_relaxed);
        next = fresh;
      } else {
        ring_destroy(fresh);
      }
    }
    MessageRing* expected = r;
    g_newest_ring.compare_exchange_strong(expected, next, std::memory_order_acq_rel);
    r = g_newest_ring.load(std::memory_order_acquire);
  }
}

void post_message(ID32 target, u32 kind, u64 data, u32 value, MessageFn&& function) {
  Message message;
  message.target = target;
  message.kind = kind;
  message.data = data;
  message.value = value;
  message.function = std::make_shared<MessageFn>(std::move(function));
  push_message(message);
}

void dispatch(Message& message) {
  if (message.target != kTargetQueue && message.kind > kListAfter) return;  // dropped
  if (!g_hooks) return;                                                    // no frame yet
  TickCallback callback = [function = std::move(message.function), value = message.value,
                           data = message.data] {
    if (function && *function) (*function)(value, (void*)data);
  };
  if (message.target == kTargetQueue) {
    if (g_hooks->queue) g_hooks->queue(std::move(callback));
  } else if (g_hooks->section_once) {
    g_hooks->section_once(message.target, message.kind, std::move(callback));
  }
}

void free_rings() {
  MessageRing* r = g_first_ring.exchange(nullptr, std::memory_order_acq_rel);
  g_newest_ring.store(nullptr, std::memory_order_release);
  while (r) {
    MessageRing* next = r->next.load(std::memory_order_acquire);
    ring_destroy(r);
    r = next;
  }
  g_ring_count.store(0, std::memory_order_relaxed);
}

void scheduler_thread_started(u32 thread) { thread_started(thread); }
void scheduler_thread_stopped(u32 thread) { thread_stopped(thread); }

}  // namespace

void set_frame_hooks(const FrameHooks* hooks) { g_hooks = hooks; }
const FrameHooks* frame_hooks() { return g_hooks; }

void init() {
  if (g_state) {
    spdlog::warn("vorn / tasks / already started\n");
    return;
  }
  vn::Allocator* a = vorn::core::alloc();
  VORN_ASSERT_MSG(a, "the core allocator exists before the task system starts");
  g_state = VN_NEW_TAG(a, "init", State, a);
  sched::Config config = sched::default_config();
  // Workers record themselves without allocating: room for all of them up front.
  vn::array::set_capacity(g_state->threads, (u64)config.workers + 1);
  for (u32 i = 0; i < g_kept.starts; ++i) vn::array::push(g_state->start_callbacks, g_kept.start[i]);
  for (u32 i = 0; i < g_kept.stops; ++i) vn::array::push(g_state->stop_callbacks, g_kept.stop[i]);
  config.on_start = scheduler_thread_started;
  config.on_stop = scheduler_thread_stopped;
  g_state->scheduler = sched::create();
  g_ready.store(true, std::memory_order_release);
  sched::start(g_state->scheduler, config);
}

void shutdown() {
  if (!g_state) return;
  sched::wait_all(g_state->scheduler);
  pool_destroy();
  sched::destroy(g_state->scheduler);
  g_ready.store(false, std::memory_order_release);
  g_state->scheduler = nullptr;
  free_rings();
  g_kept.starts = g_kept.stops = 0;
  for (u64 i = 0; i < vn::array::size(g_state->start_callbacks) && g_kept.starts < kMaxCallbackCopies; ++i)
    g_kept.start[g_kept.starts++] = g_state->start_callbacks[i];
  for (u64 i = 0; i < vn::array::size(g_state->stop_callbacks) && g_kept.stops < kMaxCallbackCopies; ++i)
    g_kept.stop[g_kept.stops++] = g_state->stop_callbacks[i];
  vn::Allocator* a = vorn::core::alloc();
  VN_DELETE(a, g_state);
  g_state = nullptr;
}

bool initialized() { return g_ready.load(std::memory_order_acquire); }

u32 thread_count() {
  if (!check_ready("thread_count")) return 1;
  return sched::thread_count(g_state->scheduler);
}

u32 thread_number() { return sched::thread_number(); }

void run(JobFn fn, void* user, u32 count) {
  if (!fn || !check_ready("run")) return;
  // With no worker (one allowed core) nothing would ever take the job from the pool.
  if (sched::thread_count(g_state->scheduler) <= 1) {
    fn(0, count, sched::thread_number(), user);
    return;
  }
  JobPool* pool = job_pool();
  for (u32 i = 0; i < kJobPoolSize; ++i) {
    u32 old = pool->claim.fetch_add(1, std::memory_order_relaxed);
    JobSlot& slot = pool->slots[old & (kJobPoolSize - 1)];
    if (slot.busy.exchange(1, std::memory_order_acquire)) continue;
    if (!sched::is_complete(slot.task)) {
      slot.busy.store(0, std::memory_order_release);
      continue;
    }
    slot.function = fn;
    slot.user_data = user;
    sched::task_set(slot.task, count, &slot);
    sched::add(slot.task);
    slot.busy.store(0, std::memory_order_release);
    return;
  }
  fn(0, count, sched::thread_number(), user);
}

void run_wait(JobFn fn, u32 count, void* user) {
  if (!fn || !check_ready("run_wait")) return;
  // With no worker the caller would take the ranges itself, after whatever else is queued
  // (work that may wait on this very caller): it does them at once instead.
  if (sched::thread_count(g_state->scheduler) <= 1) {
    fn(0, count, sched::thread_number(), user);
    return;
  }
  sched::Task* t = sched::task_create(g_state->scheduler, fn, user, count);
  sched::add(t);
  sched::wait(t);
  sched::task_destroy(t);
}

Task* create(JobFn fn, u32 count, void* user) {
  if (!fn || !check_ready("create")) return nullptr;
  return sched::task_create(g_state->scheduler, fn, user, count);
}

Task* start(JobFn fn, u32 count, void* user, CompletionFn completion) {
  if (!fn || !check_ready("start")) return nullptr;
  sched::Task* t = sched::task_create(g_state->scheduler, fn, user, count);
  if (completion) sched::on_complete(t, completion, user);
  sched::add(t);
  // With no worker only a waiting thread runs queued work, and the caller may never wait.
  if (sched::thread_count(g_state->scheduler) <= 1) sched::wait(t);
  return t;
}

Task* create_after(Task* earlier, JobFn fn, u32 count, void* user) {
  if (!earlier) return start(fn, count, user, nullptr);
  if (!fn || !check_ready("create_after")) return nullptr;
  sched::Task* t = sched::task_create(g_state->scheduler, fn, user, count);
  sched::depend(earlier, t);
  return t;
}

void depend(Task* earlier, Task* later) {
  if (!earlier || !later) return;
  sched::depend(earlier, later);
}

void add(Task* task) {
  if (task) sched::add(task);
}

void wait(Task* task) {
  if (task) sched::wait(task);
}

bool is_complete(Task* task) { return !task || sched::is_complete(task); }

void destroy(Task* task) {
  if (task) sched::task_destroy(task);
}

void post(ID32 target, u32 kind, void* data, MessageFn function) {
  if (!check_ready("post")) return;
  post_message(target, kind, (u64)(uintptr_t)data, 0, std::move(function));
}

void post_value(ID32 target, u32 kind, u32 value, MessageFn function) {
  if (!check_ready("post_value")) return;
  post_message(target, kind, 0, value, std::move(function));
}

void process_messages() {
  if (!check_ready("process_messages")) return;
  // Drain up to what is queued now; later posts wait for the next call.
  MessageRing* last = g_newest_ring.load(std::memory_order_acquire);
  for (MessageRing* r = g_first_ring.load(std::memory_order_acquire); r;
       r = r == last ? nullptr : r->next.load(std::memory_order_acquire)) {
    u64 cap = r->capacity;
    u64 head = r->head.load(std::memory_order_acquire);
    u64 pos = r->tail.load(std::memory_order_relaxed);
    while (pos < head) {
      r->tail.fetch_add(1, std::memory_order_relaxed);
      MessageSlot& slot = r->slots[pos % cap];
      u64 lap = pos / cap;
      while (slot.turn.load(std::memory_order_acquire) != 2 * lap + 1) cpu_relax();
      Message message = std::move(slot.message);
      slot.turn.store(2 * lap + 2, std::memory_order_release);
      dispatch(message);
      ++pos;
    }
    if (!last) break;
  }
}

void on_thread_start(ThreadCallback callback) {
  if (!callback || !check_ready("on_thread_start")) return;
  ThreadInfo copies[kMaxCallbackCopies];
  u32 n = 0;
  {
    std::lock_guard<std::mutex> l(g_state->lock);
    add_callback(g_state->start_callbacks, callback);
    for (u64 i = 0; i < vn::array::size(g_state->threads) && n < kMaxCallbackCopies; ++i)
      copies[n++] = g_state->threads[i];
  }
  for (u32 i = 0; i < n; ++i) callback(&copies[i]);
}

void on_thread_stop(ThreadCallback callback) {
  if (!callback || !check_ready("on_thread_stop")) return;
  std::lock_guard<std::mutex> l(g_state->lock);
  add_callback(g_state->stop_callbacks, callback);
}

void thread_started(u32 thread_number) {
  if (!g_state) return;
  ThreadInfo info{thread_number, thread::id()};
  ThreadCallback copies[kMaxCallbackCopies];
  u32 n = 0;
  {
    std::lock_guard<std::mutex> l(g_state->lock);
    // Capacity was reserved at init, so a worker never allocates here.
    if (vn::array::size(g_state->threads) < vn::array::capacity(g_state->threads))
      vn::array::push(g_state->threads, info);
    for (u64 i = 0; i < vn::array::size(g_state->start_callbacks) && n < kMaxCallbackCopies; ++i)
      copies[n++] = g_state->start_callbacks[i];
  }
  for (u32 i = 0; i < n; ++i) copies[i](&info);
  g_state->announced.fetch_add(1, std::memory_order_release);
}

u32 announced_workers() { return g_state ? g_state->announced.load(std::memory_order_acquire) : 0; }

void thread_stopped(u32 thread_number) {
  if (!g_state) return;
  ThreadInfo info{thread_number, thread::id()};
  ThreadCallback copies[kMaxCallbackCopies];
  u32 n = 0;
  {
    std::lock_guard<std::mutex> l(g_state->lock);
    for (u64 i = 0; i < vn::array::size(g_state->stop_callbacks) && n < kMaxCallbackCopies; ++i)
      copies[n++] = g_state->stop_callbacks[i];
  }
  for (u32 i = 0; i < n; ++i) copies[i](&info);
}

u32 ring_count() { return g_ring_count.load(std::memory_order_relaxed); }

u64 pending_records() { return g_state && g_state->scheduler ? sched::pending_records(g_state->scheduler) : 0; }

}  // namespace vorn::tasks
