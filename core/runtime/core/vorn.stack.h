#pragma once
// The running thread's stack: how much of it is left, a nesting count that also stops where
// the stack runs low (what every recursive-descent reader counts its levels with), and work
// run where enough stack is.

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <type_traits>

#include "core/runtime/core/vorn.thread.h"

namespace vorn::stack {

// How many times an optimised build's frames this build's are: unoptimised and sanitized
// builds keep every local in memory with room around it (about 18 KB a nesting level of the
// shader parser under ASan + UBSan at -O0, against about 1 KB at -O2).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VORN_STACK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VORN_STACK_SANITIZED 1
#endif
#endif
#if defined(VORN_STACK_SANITIZED)
inline constexpr size_t kFrameScale = 24;
#elif defined(__OPTIMIZE__)
inline constexpr size_t kFrameScale = 1;
#else
inline constexpr size_t kFrameScale = 4;
#endif

// Stack for `optimised_bytes` of an optimised build's frames, in this build.
constexpr size_t scaled(size_t optimised_bytes) { return optimised_bytes * kFrameScale; }

// Bytes between the caller's frame and the low end of the running thread's stack (the bounds
// are read once per thread); SIZE_MAX when the platform does not tell them.
inline size_t left() {
  struct Bounds {
    uintptr_t low = 0;
    bool known = false;
    Bounds() {
      pthread_attr_t attr;
      if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
      void* at = nullptr;
      size_t size = 0;
      if (pthread_attr_getstack(&attr, &at, &size) == 0 && at && size > 0) {
        low = reinterpret_cast<uintptr_t>(at);
        known = true;
      }
      pthread_attr_destroy(&attr);
    }
  };
  thread_local const Bounds bounds;
  if (!bounds.known) return std::numeric_limits<size_t>::max();
  const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  return here > bounds.low ? here - bounds.low : 0;
}

// Levels of a recursive descent: enter() counts one and answers false, and marks the count
// tripped, once `max_levels` are passed or fewer than `reserve` bytes of stack are left (a
// frame of the reader's must still fit below). leave() undoes an enter() that answered true.
struct Nesting {
  int max_levels;
  size_t reserve;
  int levels = 0;
  bool tripped = false;
  bool out_of_stack = false;  // tripped for the stack, not the count
  int tripped_at = 0;         // the levels entered when it tripped

  bool enter() {
    if (tripped) return false;
    if (levels >= max_levels || left() < reserve) {
      tripped = true;
      out_of_stack = levels < max_levels;
      tripped_at = levels;
      return false;
    }
    ++levels;
    return true;
  }
  void leave() { --levels; }
};

// Runs work() on the calling thread when `bytes` of stack are left there, else on a thread of
// its own while this one waits; an exception it throws is thrown again here. That thread's
// stack is twice `bytes`, so work that asks for as much again near its top runs on it too.
// False when the thread could not start (work did not run).
template <class F>
bool run_with(size_t bytes, F&& work) {
  if (left() >= bytes) {
    work();
    return true;
  }
  if (bytes > static_cast<size_t>(std::numeric_limits<i32>::max() / 2)) return false;
  struct Call {
    std::remove_reference_t<F>* work;
    std::exception_ptr error;
  } call{&work, nullptr};
  auto run = [](void* user) -> i32 {
    auto* c = static_cast<Call*>(user);
    try {
      (*c->work)();
    } catch (...) {
      c->error = std::current_exception();
    }
    return 0;
  };
  vorn::thread::Thread t = vorn::thread::start(run, &call, "deep stack", static_cast<i32>(2 * bytes));
  if (!t) return false;
  vorn::thread::close(t);
  if (call.error) std::rethrow_exception(call.error);
  return true;
}

}  // namespace vorn::stack
