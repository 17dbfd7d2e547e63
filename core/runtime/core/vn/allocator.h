#pragma once

#include <functional>
#include <new>
#include <utility>

#include "core/runtime/core/vn/types.h"

namespace vn {

template <typename T>
struct Array;
struct AllocationSite;
struct SizeClass;

// The allocator interface. Every request names its call site.
class Allocator {
 public:
  std::function<const char*()> name;

  virtual ~Allocator() = default;
  virtual void* allocate(u64 size, u32 align, const char* file, const char* function, i32 line) = 0;
  virtual void deallocate(void* p) = 0;
  // Whole block of p (header, padding and payload); ~0 when not kept.
  virtual u64 allocated_size(void* p) = 0;
  // Usable bytes from p to the end of its block; ~0 when not kept.
  virtual u64 allocated_size_exact(void* p) = 0;
  virtual u64 total_allocated() = 0;
  virtual void report_call_sites(Array<AllocationSite>& out) { (void)out; }
  virtual void report_size_classes(Array<SizeClass>& out) { (void)out; }
  virtual void report_large(Array<AllocationSite>& out) { (void)out; }
  virtual void set_tracking(bool on) { (void)on; }
  virtual bool is_tracking() { return false; }
};

constexpr u64 kSizeUnknown = ~u64(0);

// Constructs a T in memory taken from an allocator; destroy with vn::destroy.
template <typename T, typename... Args>
T* create(Allocator* a, const char* file, const char* function, i32 line, Args&&... args) {
  void* mem = a->allocate(sizeof(T), alignof(T), file, function, line);
  if (!mem) return nullptr;
  return new (mem) T(std::forward<Args>(args)...);
}

template <typename T>
void destroy(Allocator* a, T* p) {
  if (!p) return;
  p->~T();
  a->deallocate(p);
}

}  // namespace vn

// Allocation with the caller's file, function and line.
#define VN_ALLOC(allocator, size, align) (allocator)->allocate((size), (align), __FILE__, __func__, __LINE__)
#define VN_ALLOC_TAG(allocator, size, align, tag) (allocator)->allocate((size), (align), __FILE__, (tag), __LINE__)
#define VN_NEW(allocator, T, ...) ::vn::create<T>((allocator), __FILE__, __func__, __LINE__, ##__VA_ARGS__)
#define VN_NEW_TAG(allocator, tag, T, ...) ::vn::create<T>((allocator), __FILE__, (tag), __LINE__, ##__VA_ARGS__)
#define VN_DELETE(allocator, p) ::vn::destroy((allocator), (p))
