#include "core/runtime/core/vorn.thread.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace vorn::thread {

struct ThreadState {
  pthread_t handle;
  ThreadFn fn;
  void* user;
  i32 exit_code;
  bool joined;
  char name[16];
};

namespace {

thread_local ThreadState* t_current = nullptr;

void* thread_main(void* arg) {
  auto* state = (ThreadState*)arg;
  t_current = state;
  if (state->name[0]) pthread_setname_np(pthread_self(), state->name);
  state->exit_code = state->fn(state->user);
  return nullptr;
}

u64 now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (u64)ts.tv_sec * 1000000000ull + (u64)ts.tv_nsec;
}

// Waits on the signal while check() holds, until the deadline (0: none). False on timeout.
template <typename Check>
bool wait_while(Signal* signal, i32 timeout_ms, Check check) {
  if (!check()) return true;
  if (timeout_ms == 0) return false;
  u64 deadline = timeout_ms > 0 ? now_ns() + (u64)timeout_ms * 1000000ull : 0;
  while (check()) {
    i32 wait_ms = -1;
    if (deadline) {
      u64 now = now_ns();
      if (now >= deadline) return false;
      wait_ms = (i32)((deadline - now + 999999) / 1000000);
    }
    // A stale raise may end a wait early; the loop checks the queue again.
    signal_wait(signal, wait_ms);
  }
  return true;
}

}  // namespace

u32 id() { return (u32)syscall(SYS_gettid); }

void yield() { sched_yield(); }

void exit(i32 exit_code) {
  if (t_current) t_current->exit_code = exit_code;
  pthread_exit(nullptr);
}

Thread start(ThreadFn fn, void* user, const char* name, i32 stack_size) {
  if (!fn) return nullptr;
  auto* state = (ThreadState*)calloc(1, sizeof(ThreadState));
  if (!state) return nullptr;
  state->fn = fn;
  state->user = user;
  if (name) {
    strncpy(state->name, name, 15);  // the OS keeps 15 bytes
    state->name[15] = 0;
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stack_size > 0) {
    size_t size = (size_t)stack_size < (size_t)PTHREAD_STACK_MIN ? (size_t)PTHREAD_STACK_MIN : (size_t)stack_size;
    pthread_attr_setstacksize(&attr, size);
  }
  int rc = pthread_create(&state->handle, &attr, thread_main, state);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    free(state);
    return nullptr;
  }
  return state;
}

i32 join(Thread thread) {
  if (!thread) return 0;
  if (!thread->joined) {
    pthread_join(thread->handle, nullptr);
    thread->joined = true;
  }
  return thread->exit_code;
}

void close(Thread thread) {
  if (!thread) return;
  join(thread);
  free(thread);
}

void raise_priority() {
  // The strongest normal priority the process may take; refused without privileges.
  setpriority(PRIO_PROCESS, (id_t)id(), -10);
}

void mutex_create(Mutex* mutex) { pthread_mutex_init(&mutex->handle, nullptr); }
void mutex_destroy(Mutex* mutex) { pthread_mutex_destroy(&mutex->handle); }

void lock(Mutex* mutex) {
  for (int i = 0; i < 32; ++i) {
    if (pthread_mutex_trylock(&mutex->handle) == 0) return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  pthread_mutex_lock(&mutex->handle);
}

void unlock(Mutex* mutex) { pthread_mutex_unlock(&mutex->handle); }

void signal_create(Signal* signal) {
  pthread_mutex_init(&signal->lock, nullptr);
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&signal->cond, &attr);
  pthread_condattr_destroy(&attr);
  signal->raised = false;
}

void signal_destroy(Signal* signal) {
  pthread_cond_destroy(&signal->cond);
  pthread_mutex_destroy(&signal->lock);
}

void signal_raise(Signal* signal) {
  pthread_mutex_lock(&signal->lock);
  signal->raised = true;
  pthread_cond_signal(&signal->cond);
  pthread_mutex_unlock(&signal->lock);
}

bool signal_wait(Signal* signal, i32 timeout_ms) {
  pthread_mutex_lock(&signal->lock);
  if (timeout_ms < 0) {
    while (!signal->raised) pthread_cond_wait(&signal->cond, &signal->lock);
  } else if (timeout_ms > 0) {
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeout_ms / 1000;
    deadline.tv_nsec += (long)(timeout_ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
    while (!signal->raised) {
      if (pthread_cond_timedwait(&signal->cond, &signal->lock, &deadline) == ETIMEDOUT) break;
    }
  }
  bool raised = signal->raised;
  signal->raised = false;
  pthread_mutex_unlock(&signal->lock);
  return raised;
}

void timer_create(Timer* timer) { timer->active = 1; }
void timer_destroy(Timer* timer) { timer->active = 0; }

void timer_wait(Timer*, u64 nanoseconds) {
  u64 ns = nanoseconds / 100 * 100;
  if (ns == 0) return;
  timespec ts{(time_t)(ns / 1000000000ull), (long)(ns % 1000000000ull)};
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
  }
}

u32 tls_create() {
  pthread_key_t key;
  if (pthread_key_create(&key, nullptr) != 0) return 0;
  // Key 0 is a valid key: slots are key + 1 so that 0 means failure.
  return (u32)key + 1;
}

void tls_destroy(u32 slot) {
  if (slot) pthread_key_delete((pthread_key_t)(slot - 1));
}

void tls_set(u32 slot, void* value) {
  if (slot) pthread_setspecific((pthread_key_t)(slot - 1), value);
}

void* tls_get(u32 slot) { return slot ? pthread_getspecific((pthread_key_t)(slot - 1)) : nullptr; }

i32 atomic_load(AtomicInt* a) {
  i32 expected = 0;
  __atomic_compare_exchange_n(&a->value, &expected, 0, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return expected;
}
void atomic_store(AtomicInt* a, i32 value) { __atomic_store_n(&a->value, value, __ATOMIC_SEQ_CST); }
i32 atomic_inc(AtomicInt* a) { return __atomic_fetch_add(&a->value, 1, __ATOMIC_SEQ_CST); }
i32 atomic_dec(AtomicInt* a) { return __atomic_fetch_sub(&a->value, 1, __ATOMIC_SEQ_CST); }
i32 atomic_add(AtomicInt* a, i32 n) { return __atomic_fetch_add(&a->value, n, __ATOMIC_SEQ_CST); }
i32 atomic_sub(AtomicInt* a, i32 n) { return __atomic_fetch_sub(&a->value, n, __ATOMIC_SEQ_CST); }
i32 atomic_swap(AtomicInt* a, i32 value) { return __atomic_exchange_n(&a->value, value, __ATOMIC_SEQ_CST); }
i32 atomic_cas(AtomicInt* a, i32 expected, i32 desired) {
  __atomic_compare_exchange_n(&a->value, &expected, desired, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return expected;
}

void* ptr_load(AtomicPtr* a) {
  void* expected = nullptr;
  __atomic_compare_exchange_n(&a->value, &expected, nullptr, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return expected;
}
void ptr_store(AtomicPtr* a, void* value) { __atomic_store_n(&a->value, value, __ATOMIC_SEQ_CST); }
void* ptr_swap(AtomicPtr* a, void* value) { return __atomic_exchange_n(&a->value, value, __ATOMIC_SEQ_CST); }
void* ptr_cas(AtomicPtr* a, void* expected, void* desired) {
  __atomic_compare_exchange_n(&a->value, &expected, desired, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return expected;
}

void queue_create(Queue* queue, i32 size, void** values, i32 count) {
  signal_create(&queue->data_ready);
  signal_create(&queue->space_open);
  queue->values = values;
  queue->size = size > 0 ? size : 0;
  i32 n = count < queue->size ? count : queue->size;
  if (n < 0) n = 0;
  atomic_store(&queue->head, 0);
  atomic_store(&queue->tail, queue->size ? n % queue->size : 0);
  atomic_store(&queue->count, n);
}

void queue_destroy(Queue* queue) {
  signal_destroy(&queue->data_ready);
  signal_destroy(&queue->space_open);
}

bool queue_push(Queue* queue, void* value, i32 timeout_ms) {
  if (queue->size <= 0) return false;
  if (!wait_while(&queue->space_open, timeout_ms, [queue] { return atomic_load(&queue->count) == queue->size; }))
    return false;
  // Only the producer moves tail, so it is kept as a place, never overflowing.
  i32 place = atomic_load(&queue->tail);
  atomic_store(&queue->tail, (place + 1) % queue->size);
  queue->values[place] = value;
  if (atomic_inc(&queue->count) == 0) signal_raise(&queue->data_ready);
  return true;
}

void* queue_pop(Queue* queue, i32 timeout_ms) {
  if (queue->size <= 0) return nullptr;
  if (!wait_while(&queue->data_ready, timeout_ms, [queue] { return atomic_load(&queue->count) == 0; })) return nullptr;
  i32 place = atomic_load(&queue->head);
  atomic_store(&queue->head, (place + 1) % queue->size);
  void* value = queue->values[place];
  if (atomic_dec(&queue->count) == queue->size) signal_raise(&queue->space_open);
  return value;
}

i32 queue_count(Queue* queue) { return atomic_load(&queue->count); }

}  // namespace vorn::thread
