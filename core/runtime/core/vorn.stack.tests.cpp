// The stack helpers: what is left on threads of known stacks, the nesting count tripping on its
// limit and on the stack, and work moved to a thread with the stack it asks for.

#include <pthread.h>

#include <stdexcept>
#include <string>

#include "core/runtime/core/vorn.stack.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

namespace {

VORN_TEST_SUITE("stack");

constexpr size_t kKB = 1024;

// 2 KB of the running thread's own stack, written (a sanitizer may keep a local array off the
// stack, never an alloca).
inline void fill(volatile char* frame) {
  for (size_t i = 0; i < 2 * kKB; i += 64) frame[i] = 1;
}

// Recurses `levels` times with 2 KB a level; answers the least stack seen left.
__attribute__((noinline)) size_t descend(int levels) {
  auto* frame = static_cast<volatile char*>(__builtin_alloca(2 * kKB));
  fill(frame);
  size_t least = vorn::stack::left();
  if (levels > 0) {
    size_t below = descend(levels - 1);
    if (below < least) least = below;
  }
  return least + frame[0] * 0;
}

// Recurses until the count trips (2 KB a level), as a reader's descent does.
__attribute__((noinline)) void descend_counted(vorn::stack::Nesting& n) {
  auto* frame = static_cast<volatile char*>(__builtin_alloca(2 * kKB));
  fill(frame);
  if (!n.enter()) return;
  descend_counted(n);
  n.leave();
  frame[0] = 0;
}

}  // namespace

static void register_stack() {
  vorn::test::register_test("stack", "left", [] {
    bool ran = vorn::test::run_on_stack(1024 * kKB, [] {
      size_t top = vorn::stack::left();
      EXPECT("a 1 MB thread has most of it left: " + std::to_string(top), top <= 1024 * kKB && top > 900 * kKB);
      size_t deep = descend(64);
      EXPECT("64 frames of 2 KB take at least 128 KB: " + std::to_string(top - deep), top - deep >= 128 * kKB);
    });
    if (!ran) VORN_SKIP(kSuite, "left", "no thread with a 1 MB stack could start");
  });

  vorn::test::register_test("stack", "nesting", [] {
    vorn::stack::Nesting count{3, 0};
    bool entered = count.enter() && count.enter() && count.enter();
    EXPECT("three levels enter", entered && count.levels == 3 && !count.tripped);
    EXPECT("the fourth trips on the count",
           !count.enter() && count.tripped && !count.out_of_stack && count.tripped_at == 3);
    count.leave();
    EXPECT("once tripped, no level enters again", !count.enter() && count.levels == 2);

    vorn::stack::Nesting short_of_stack{10, vorn::stack::left() + 4096};
    EXPECT("less stack than the reserve trips at once",
           !short_of_stack.enter() && short_of_stack.tripped && short_of_stack.out_of_stack && short_of_stack.levels == 0);

    // A descent without a usable count stops where the stack runs low, and nothing overflows.
    bool ran = vorn::test::run_on_stack(256 * kKB, [] {
      vorn::stack::Nesting n{1000000, 32 * kKB};
      descend_counted(n);
      EXPECT("a 256 KB stack stops the descent by itself: " + std::to_string(n.tripped_at),
             n.tripped && n.out_of_stack && n.tripped_at > 10 && n.tripped_at < 128 && n.levels == 0);
    });
    if (!ran) VORN_SKIP(kSuite, "nesting", "no thread with a 256 KB stack could start");
  });

  vorn::test::register_test("stack", "run with", [] {
    bool ran = vorn::test::run_on_stack(256 * kKB, [] {
      const pthread_t self = pthread_self();
      bool here = false;
      EXPECT("work that fits runs on the calling thread",
             vorn::stack::run_with(64 * kKB, [&] { here = pthread_equal(pthread_self(), self) != 0; }) && here);

      size_t room = 0;
      size_t least = 0;
      bool moved = false;
      bool done = vorn::stack::run_with(4096 * kKB, [&] {
        moved = pthread_equal(pthread_self(), self) == 0;
        room = vorn::stack::left();
        least = descend(1000);  // about 2 MB: far past the calling thread's stack
      });
      EXPECT("work that does not fit runs on a thread of its own with the stack asked for: " + std::to_string(room),
             done && moved && room >= 4096 * kKB);
      EXPECT("a 2 MB recursion completes there", least > 0 && least < room);

      std::string caught;
      try {
        vorn::stack::run_with(4096 * kKB, [] { throw std::runtime_error("from the deep thread"); });
      } catch (const std::runtime_error& e) {
        caught = e.what();
      }
      EXPECT("an exception comes back to the caller: " + caught, caught == "from the deep thread");

      bool called = false;
      EXPECT("a stack past what a thread can be given is refused without running",
             !vorn::stack::run_with(size_t{4} << 30, [&] { called = true; }) && !called);
    });
    if (!ran) VORN_SKIP(kSuite, "run with", "no thread with a 256 KB stack could start");
  });
}
VORN_TEST_REGISTRAR(register_stack);

}}  // namespace VORN_UNIT
