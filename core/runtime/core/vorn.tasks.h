#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "core/runtime/core/vn/types.h"
#include "core/runtime/core/vorn.id.h"

namespace vorn::tasks {

namespace sched {
struct Task;
}

// A scheduler task: create, add, wait, destroy.
using Task = sched::Task;

// Handles the items start up to, not including, end; thread numbers count the main thread as 0.
using JobFn = void (*)(u32 start, u32 end, u32 thread, void* user);
// Called with the user data after the last item of a task started with `start`.
using CompletionFn = void (*)(void* user);

constexpr u32 kJobPoolSize = 8192;
constexpr u32 kRingCapacity = 1024;

// One reusable slot of the fire-and-forget job pool.
struct JobSlot {
  Task* task;  // made once, bound to the slot
  JobFn function;
  void* user_data;
  std::atomic<u8> busy;
};
static_assert(sizeof(JobSlot) == 32);

using MessageFn = std::function<void(u32 value, void* data)>;

// Message targets and kinds: "queue" runs on the frame's one-shot queue; any other target
// names a tick section, with the kind choosing its on, before or after list.
constexpr ID32 kTargetQueue = core::id32("queue");
enum : u32 { kListOn = 0, kListBefore = 1, kListAfter = 2 };

struct Message {
  ID32 target = 0;
  u32 kind = 0;
  u64 data = 0;
  u32 value = 0;
  std::shared_ptr<MessageFn> function;
};

struct alignas(64) MessageSlot {
  std::atomic<u64> turn;
  Message message;
};
static_assert(sizeof(MessageSlot) == 64);

// Bounded multi-producer ring drained by the main thread. Slot n % capacity serves the
// n-th position; its turn is 2 * lap while free and 2 * lap + 1 while it holds a message.
struct alignas(64) MessageRing {
  alignas(64) u64 capacity;
  alignas(64) MessageSlot* slots;
  alignas(64) std::atomic<u64> head;  // positions claimed by posters
  alignas(64) std::atomic<u64> tail;  // positions taken by the main thread
  alignas(64) std::atomic<MessageRing*> next;  // the next newer ring
};

struct ThreadInfo {
  u32 thread_number;
  u32 os_thread_id;
};

using ThreadCallback = void (*)(ThreadInfo* info);

// Where drained messages go: the frame's tick machinery installs these. Without them a
// drained message is released without being called.
using TickCallback = std::function<void()>;
struct FrameHooks {
  void (*queue)(TickCallback&& callback);
  void (*section_once)(ID32 section, u32 list, TickCallback&& callback);
};
void set_frame_hooks(const FrameHooks* hooks);
const FrameHooks* frame_hooks();

void init();
void shutdown();
bool initialized();

// Workers plus the main thread.
u32 thread_count();
// The calling thread's number (0 on the main thread and on threads the scheduler did not start).
u32 thread_number();

// Fire and forget through the job pool; runs inline when no pool slot is free or there is no
// worker thread.
void run(JobFn fn, void* user, u32 count = 1);
// Runs the items on the workers and the caller and returns when all are done; inline when
// there is no worker thread.
void run_wait(JobFn fn, u32 count, void* user);

Task* create(JobFn fn, u32 count, void* user);
// Started at once; `completion(user)` runs after the last item. The caller destroys the task.
// With no worker thread the task has completed when this returns.
Task* start(JobFn fn, u32 count, void* user, CompletionFn completion = nullptr);
// Starts by itself once `earlier` completes; with no earlier task it is `start`.
Task* create_after(Task* earlier, JobFn fn, u32 count, void* user);
void depend(Task* earlier, Task* later);
void add(Task* task);
void wait(Task* task);
bool is_complete(Task* task);
void destroy(Task* task);

// Main-thread messages, from any thread.
void post(ID32 target, u32 kind, void* data, MessageFn function);
void post_value(ID32 target, u32 kind, u32 value, MessageFn function);
// Main thread: hands every queued message to the frame.
void process_messages();

// Called once for every worker (also for those started before registration); null is ignored.
void on_thread_start(ThreadCallback callback);
// Called on each worker as it stops.
void on_thread_stop(ThreadCallback callback);
// Called by the scheduler on each new or stopping worker.
void thread_started(u32 thread_number);
void thread_stopped(u32 thread_number);
// Workers whose start callbacks have all returned; thread_count() - 1 once every worker is up
// (workers come up after init returns).
u32 announced_workers();

// Rings made so far, and completion and dependency records not yet used.
u32 ring_count();
u64 pending_records();

}  // namespace vorn::tasks
