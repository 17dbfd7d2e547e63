#pragma once

#include "core/runtime/core/vn/types.h"

// The job scheduler under the task system: worker threads, task sets split into ranges,
// tasks pinned to one thread, completion actions and dependencies. A thread that waits
// runs queued work meanwhile, so a job may wait on another job.
namespace vorn::tasks::sched {

// Handles the items start up to, not including, end.
using RangeFn = void (*)(u32 start, u32 end, u32 thread, void* user);
using ThreadFn = void (*)(u32 thread);
using CompletionFn = void (*)(void* arg);

struct Scheduler;
struct Task;

struct Config {
  u32 workers = 0;             // worker threads besides the thread that starts the scheduler
  ThreadFn on_start = nullptr;  // called on each worker before it takes work
  ThreadFn on_stop = nullptr;   // called on each worker before it ends
};

// One worker per logical processor this process may run on, less one.
Config default_config();
// Logical processors in the process's affinity mask (at least 1).
u32 processor_count();

Scheduler* create();
// Starts the workers; the calling thread becomes thread 0. Returns at once: each worker runs
// on_start when it comes up, before it takes work.
void start(Scheduler* s, const Config& config);
// Runs what is still queued, stops and joins the workers, frees the scheduler. When called on
// the thread that started it, that thread is again a member of what it was a member of before.
void destroy(Scheduler* s);

// Workers plus thread 0.
u32 thread_count(const Scheduler* s);
// The calling thread's number: 0 for thread 0 and for threads the scheduler did not start.
u32 thread_number();
// True on thread 0 and on the workers of the running scheduler.
bool is_member();

// A task over `count` items; `pinned` >= 0 runs it whole on that thread number.
Task* task_create(Scheduler* s, RangeFn fn, void* user, u32 count, i32 pinned = -1);
// Waits for the task to complete, then frees it. Tasks still waiting on it are released.
void task_destroy(Task* t);
void task_set(Task* t, u32 count, void* user);

// Starts the task. A task whose dependencies have not all completed starts on its own;
// a task still running is waited for first.
void add(Task* t);
bool is_complete(const Task* t);
// Returns once the task completed; meanwhile the caller runs queued work.
void wait(Task* t);
// Returns once nothing is queued or running.
void wait_all(Scheduler* s);
// Runs the tasks pinned to the calling thread; true when any ran.
bool run_pinned(Scheduler* s);

// Calls fn(arg) once, after the task's next completion and before waiters see it complete;
// at once when the task has already completed.
void on_complete(Task* t, CompletionFn fn, void* arg);
// Starts `later` when `earlier` next completes (at once when it has already completed).
// `later` counts as incomplete until then. The record is freed once used.
void depend(Task* earlier, Task* later);

// Records of completion actions and dependencies not yet used (for checks).
u64 pending_records(const Scheduler* s);

}  // namespace vorn::tasks::sched
