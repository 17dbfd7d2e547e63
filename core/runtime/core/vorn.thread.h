#pragma once

#include <pthread.h>

#include "core/runtime/core/vn/types.h"

// Thin layer over the platform's threads, locks, signals, atomics, timers and
// thread-local slots. Every atomic operation is sequentially consistent.
namespace vorn::thread {

struct ThreadState;
using Thread = ThreadState*;
using ThreadFn = i32 (*)(void* user);

struct Mutex {
  pthread_mutex_t handle;
};

// Auto-reset event: a raise releases one waiter, or the next wait when nobody waits.
struct Signal {
  pthread_mutex_t lock;
  pthread_cond_t cond;
  bool raised;
};

struct AtomicInt {
  i32 value;
};

struct AtomicPtr {
  void* value;
};

struct Timer {
  u32 active;
};

// Bounded queue of pointers for one producer thread and one consumer thread.
struct Queue {
  Signal data_ready;
  Signal space_open;
  AtomicInt count;
  AtomicInt head;  // place of the next value to take
  AtomicInt tail;  // place of the next free slot
  void** values;   // the caller's array
  i32 size;
};

u32 id();
void yield();
[[noreturn]] void exit(i32 exit_code);
// Starts fn(user) at once; the name (cut to 15 bytes by the OS) is what debuggers show.
// stack_size <= 0 means the platform default. Null when creation failed.
Thread start(ThreadFn fn, void* user, const char* name, i32 stack_size);
// Waits until the thread has ended, then releases the handle.
void close(Thread thread);
// Waits until the thread has ended and returns its exit code; the handle stays.
i32 join(Thread thread);
void raise_priority();

void mutex_create(Mutex* mutex);
void mutex_destroy(Mutex* mutex);
void lock(Mutex* mutex);
void unlock(Mutex* mutex);

void signal_create(Signal* signal);
void signal_destroy(Signal* signal);
void signal_raise(Signal* signal);
// True when the signal was raised, false on timeout; a negative timeout waits without limit.
bool signal_wait(Signal* signal, i32 timeout_ms);

void timer_create(Timer* timer);
void timer_destroy(Timer* timer);
// Sleeps for nanoseconds from now, in steps of 100 ns.
void timer_wait(Timer* timer, u64 nanoseconds);

// Thread-local slots: 0 means failure.
u32 tls_create();
void tls_destroy(u32 slot);
void tls_set(u32 slot, void* value);
void* tls_get(u32 slot);

// Each returns the value before the operation, except load and store.
i32 atomic_load(AtomicInt* a);
void atomic_store(AtomicInt* a, i32 value);
i32 atomic_inc(AtomicInt* a);
i32 atomic_dec(AtomicInt* a);
i32 atomic_add(AtomicInt* a, i32 n);
i32 atomic_sub(AtomicInt* a, i32 n);
i32 atomic_swap(AtomicInt* a, i32 value);
i32 atomic_cas(AtomicInt* a, i32 expected, i32 desired);
void* ptr_load(AtomicPtr* a);
void ptr_store(AtomicPtr* a, void* value);
void* ptr_swap(AtomicPtr* a, void* value);
void* ptr_cas(AtomicPtr* a, void* expected, void* desired);

// The queue starts holding the first min(count, size) values of the array.
void queue_create(Queue* queue, i32 size, void** values, i32 count);
void queue_destroy(Queue* queue);
// False when the queue stayed full for the whole timeout (0: do not wait; negative: no limit).
bool queue_push(Queue* queue, void* value, i32 timeout_ms);
// Null when the queue stayed empty for the whole timeout.
void* queue_pop(Queue* queue, i32 timeout_ms);
i32 queue_count(Queue* queue);

}  // namespace vorn::thread
