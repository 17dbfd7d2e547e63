#include <pthread.h>

#include <chrono>
#include <cstring>

#include "core/runtime/core/vorn.thread.h"
#include "core/runtime/test/vorn.test.h"

namespace { namespace VORN_UNIT {

namespace {

VORN_TEST_SUITE("thread");

namespace th = vorn::thread;

u64 now_ms() {
  return (u64)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct NameProbe {
  char seen[32];
};

i32 read_name(void* user) {
  auto* probe = (NameProbe*)user;
  pthread_getname_np(pthread_self(), probe->seen, sizeof(probe->seen));
  return 3;
}

struct StressShared {
  th::Mutex mutex;
  u64 locked_counter;
  th::AtomicInt atomic_counter;
};

struct StressLane {
  th::Queue queue;
  void* storage[8];
  StressShared* shared;
  i32 received;
  i32 out_of_order;
};

constexpr i32 kStressValues = 20000;

i32 stress_producer(void* user) {
  auto* lane = (StressLane*)user;
  for (i32 i = 1; i <= kStressValues; ++i) {
    // Deadlines are short so that timeouts and retries happen under load.
    while (!th::queue_push(&lane->queue, (void*)(intptr_t)i, (i % 7) ? 2 : 0)) th::yield();
    if (i % 64 == 0) {
      th::lock(&lane->shared->mutex);
      lane->shared->locked_counter += 1;
      th::unlock(&lane->shared->mutex);
    }
    th::atomic_inc(&lane->shared->atomic_counter);
  }
  return 0;
}

i32 stress_consumer(void* user) {
  auto* lane = (StressLane*)user;
  i32 expected = 1;
  while (expected <= kStressValues) {
    void* v = th::queue_pop(&lane->queue, (expected % 5) ? 3 : 0);
    if (!v) continue;
    if ((i32)(intptr_t)v != expected) lane->out_of_order += 1;
    expected += 1;
    lane->received += 1;
    if (expected % 64 == 0) {
      th::lock(&lane->shared->mutex);
      lane->shared->locked_counter += 1;
      th::unlock(&lane->shared->mutex);
    }
    th::atomic_inc(&lane->shared->atomic_counter);
  }
  return lane->received;
}

struct Blocked {
  th::Queue* queue;
  th::AtomicInt pushed;
};

i32 push_blocked(void* user) {
  auto* b = (Blocked*)user;
  bool ok = th::queue_push(b->queue, (void*)(intptr_t)99, -1);
  th::atomic_store(&b->pushed, ok ? 1 : -1);
  return 0;
}

struct TlsProbe {
  u32 slot;
  void* before;
  void* after;
};

i32 tls_thread(void* user) {
  auto* p = (TlsProbe*)user;
  p->before = th::tls_get(p->slot);
  th::tls_set(p->slot, p);
  p->after = th::tls_get(p->slot);
  return 0;
}

i32 exits_early(void*) {
  th::exit(11);
}

void register_thread() {
  vorn::test::register_test("thread", "threads, names and exit codes", [] {
    NameProbe probe{};
    th::Thread t = th::start(read_name, &probe, "vorn.http", 0);
    EXPECT("thread starts", t != nullptr);
    EXPECT("join returns the exit code", th::join(t) == 3);
    EXPECT("join again keeps the code", th::join(t) == 3);
    EXPECT("short name kept", strcmp(probe.seen, "vorn.http") == 0);
    th::close(t);

    NameProbe longer{};
    t = th::start(read_name, &longer, "vorn.thread.stress.worker", 1 << 16);
    th::close(t);
    EXPECT("long name cut to 15 bytes", strcmp(longer.seen, "vorn.thread.str") == 0);

    t = th::start(exits_early, nullptr, nullptr, 0);
    EXPECT("exit code of thread::exit", th::join(t) == 11);
    th::close(t);
    EXPECT("id is non-zero", th::id() != 0);
    th::raise_priority();
  });

  vorn::test::register_test("thread", "signals, atomics, timers, tls", [] {
    th::Signal s;
    th::signal_create(&s);
    EXPECT("unraised wait(0) is false", !th::signal_wait(&s, 0));
    th::signal_raise(&s);
    EXPECT("raised earlier: wait(0) true once", th::signal_wait(&s, 0));
    EXPECT("auto reset", !th::signal_wait(&s, 0));
    u64 t0 = now_ms();
    EXPECT("timed wait times out", !th::signal_wait(&s, 20) && now_ms() - t0 >= 19);
    th::signal_destroy(&s);

    th::AtomicInt a{5};
    struct Row {
      i32 got;
      i32 expected_return;
      i32 expected_value;
    };
    Row rows[7];
    rows[0] = {th::atomic_inc(&a), 5, 6};
    rows[1] = {th::atomic_dec(&a), 6, 5};
    rows[2] = {th::atomic_add(&a, 10), 5, 15};
    rows[3] = {th::atomic_sub(&a, 3), 15, 12};
    rows[4] = {th::atomic_swap(&a, 40), 12, 40};
    rows[5] = {th::atomic_cas(&a, 1, 2), 40, 40};
    rows[6] = {th::atomic_cas(&a, 40, 2), 40, 2};
    (void)rows;
    EXPECT("atomic ops return the previous value",
               rows[0].got == 5 && rows[1].got == 6 && rows[2].got == 5 && rows[3].got == 15 && rows[4].got == 12 &&
                   rows[5].got == 40 && rows[6].got == 40);
    EXPECT("atomic value after the ops", th::atomic_load(&a) == 2);
    th::atomic_store(&a, -7);
    EXPECT("atomic store", th::atomic_load(&a) == -7);
    int x = 0, y = 0;
    th::AtomicPtr p{&x};
    EXPECT("ptr swap", th::ptr_swap(&p, &y) == &x && th::ptr_load(&p) == &y);
    EXPECT("ptr cas fails on mismatch", th::ptr_cas(&p, &x, nullptr) == &y && th::ptr_load(&p) == &y);
    EXPECT("ptr cas succeeds", th::ptr_cas(&p, &y, &x) == &y && th::ptr_load(&p) == &x);
    th::ptr_store(&p, nullptr);
    EXPECT("ptr store", th::ptr_load(&p) == nullptr);

    th::Timer timer;
    th::timer_create(&timer);
    auto start = std::chrono::steady_clock::now();
    th::timer_wait(&timer, 2000000);
    auto waited = std::chrono::steady_clock::now() - start;
    th::timer_destroy(&timer);
    EXPECT("timer waits at least its time", waited >= std::chrono::nanoseconds(2000000));

    u32 slot = th::tls_create();
    EXPECT("tls slot is non-zero", slot != 0);
    th::tls_set(slot, &x);
    TlsProbe probe{slot, nullptr, nullptr};
    th::close(th::start(tls_thread, &probe, "tls", 0));
    EXPECT("tls values are per thread", probe.before == nullptr && probe.after == &probe && th::tls_get(slot) == &x);
    th::tls_destroy(slot);
    EXPECT("slot 0 reads null", th::tls_get(0) == nullptr);
  });

  vorn::test::register_test("thread", "queue", [] {
    void* storage[6];
    for (int i = 0; i < 6; ++i) storage[i] = (void*)(intptr_t)(i + 1);
    th::Queue q;
    th::queue_create(&q, 4, storage, 6);
    EXPECT("created with the first size values", th::queue_count(&q) == 4);
    EXPECT("push(0) on full fails", !th::queue_push(&q, (void*)(intptr_t)50, 0) && th::queue_count(&q) == 4);
    u64 t0 = now_ms();
    bool pushed = th::queue_push(&q, (void*)(intptr_t)51, 10);
    u64 took = now_ms() - t0;
    EXPECT("push(10ms) on full fails after the timeout", !pushed && took >= 9);
    EXPECT("failed pushes leave the values", storage[0] == (void*)1 && storage[3] == (void*)4);
    EXPECT("first pop is the array's first", th::queue_pop(&q, 0) == (void*)1);

    // A producer blocked in push wakes when the consumer frees a place.
    th::queue_push(&q, (void*)(intptr_t)5, 0);
    Blocked b{&q, {0}};
    th::Thread t = th::start(push_blocked, &b, "producer", 0);
    th::timer_wait(nullptr, 5000000);
    EXPECT("producer still waits", th::atomic_load(&b.pushed) == 0);
    EXPECT("pop from full", th::queue_pop(&q, 0) == (void*)2);
    th::close(t);
    EXPECT("blocked push went in", th::atomic_load(&b.pushed) == 1);
    void* rest[4];
    for (void*& v : rest) v = th::queue_pop(&q, 0);
    EXPECT("order kept behind the others",
               rest[0] == (void*)3 && rest[1] == (void*)4 && rest[2] == (void*)5 && rest[3] == (void*)99);
    EXPECT("pop(0) on empty is null", th::queue_pop(&q, 0) == nullptr && th::queue_count(&q) == 0);
    t0 = now_ms();
    EXPECT("pop(10ms) on empty times out", th::queue_pop(&q, 10) == nullptr && now_ms() - t0 >= 9);
    th::queue_destroy(&q);
  });

  vorn::test::register_test("thread", "stress: 8 threads", [] {
    StressShared shared{};
    th::mutex_create(&shared.mutex);
    StressLane lanes[4] = {};
    th::Thread threads[8];
    for (int i = 0; i < 4; ++i) {
      lanes[i].shared = &shared;
      th::queue_create(&lanes[i].queue, 8, lanes[i].storage, 0);
    }
    for (int i = 0; i < 4; ++i) {
      threads[2 * i] = th::start(stress_consumer, &lanes[i], "stress.consumer", 0);
      threads[2 * i + 1] = th::start(stress_producer, &lanes[i], "stress.producer", 0);
    }
    bool started = true;
    for (th::Thread t : threads) started = started && t != nullptr;
    EXPECT("eight threads started", started);
    i32 received = 0;
    for (int i = 0; i < 8; ++i) {
      i32 code = th::join(threads[i]);
      if (i % 2 == 0) received += code;
      th::close(threads[i]);
    }
    i32 out_of_order = 0;
    for (auto& lane : lanes) {
      out_of_order += lane.out_of_order;
      th::queue_destroy(&lane.queue);
    }
    EXPECT("every value arrived", received == 4 * kStressValues);
    EXPECT("in order per queue", out_of_order == 0);
    EXPECT("atomic counter", th::atomic_load(&shared.atomic_counter) == 8 * kStressValues);
    EXPECT("mutex counter", shared.locked_counter == 8u * (kStressValues / 64));
    th::mutex_destroy(&shared.mutex);
  });
}
VORN_TEST_REGISTRAR(register_thread);

}  // namespace

}}  // namespace VORN_UNIT
