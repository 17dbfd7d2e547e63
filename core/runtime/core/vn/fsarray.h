#pragma once

#include <cstring>

#include "core/runtime/core/vn/allocator.h"
#include "core/runtime/core/vn/types.h"

namespace vn {

// Array of elements whose size is fixed when the array is made (one row of a block
// field, the spilled elements of an array cell). No bounds are checked.
struct FSArray {
  Allocator* allocator = nullptr;
  u32 element_size = 0;
  i32 count = 0;
  u32 capacity = 0;
  u32 max_capacity = 0;  // 0: no limit
  u8* items = nullptr;

  FSArray() = default;
  FSArray(Allocator* a, u32 size) : allocator(a), element_size(size) {}
  ~FSArray() {
    if (items) allocator->deallocate(items);
  }
  FSArray(const FSArray&) = delete;
  FSArray& operator=(const FSArray&) = delete;
};

namespace fsarray {

inline i32 size(const FSArray& a) { return a.count; }
inline u32 element_size(const FSArray& a) { return a.element_size; }
inline u32 capacity(const FSArray& a) { return a.capacity; }
inline u8* at(FSArray& a, i64 i) { return a.items + (u64)a.element_size * (u64)i; }
inline const u8* at(const FSArray& a, i64 i) { return a.items + (u64)a.element_size * (u64)i; }

// Reallocates exactly to n elements; below the count the count is truncated first.
inline void set_capacity(FSArray& a, u32 n) {
  if (n == a.capacity) return;
  if (a.max_capacity != 0 && n > a.max_capacity) return;
  if ((i64)n < a.count) a.count = (i32)n;
  u8* items = nullptr;
  if (n > 0) {
    items = (u8*)a.allocator->allocate((u64)n * a.element_size, 8, __FILE__, "set_capacity", __LINE__);
    if (!items) return;
    if (a.count > 0) memcpy(items, a.items, (u64)a.count * a.element_size);
  }
  if (a.items) a.allocator->deallocate(a.items);
  a.items = items;
  a.capacity = n;
}

inline void grow(FSArray& a, u32 n) {
  u32 doubled = a.capacity * 2 + 8;
  set_capacity(a, n > doubled ? n : doubled);
}

// New elements are not initialised.
inline void resize(FSArray& a, i32 n) {
  if ((u32)n > a.capacity) grow(a, (u32)n);
  if ((u32)n <= a.capacity) a.count = n;
}

inline void push(FSArray& a, const void* element) {
  if ((u32)a.count + 1 > a.capacity) grow(a, (u32)a.count + 1);
  if ((u32)a.count + 1 > a.capacity) return;
  memcpy(at(a, a.count), element, a.element_size);
  a.count += 1;
}

}  // namespace fsarray
}  // namespace vn
