#pragma once

#include <cstring>
#include <type_traits>

#include "core/runtime/core/vn/allocator.h"

namespace vn {

// Growable array of trivially copyable values on an allocator.
template <typename T>
struct Array {
  static_assert(std::is_trivially_copyable_v<T>, "vn::Array holds trivially copyable values");

  u64 count = 0;
  u64 capacity = 0;
  T* items = nullptr;
  Allocator* allocator = nullptr;
  u32 alignment = alignof(T);

  Array() = default;
  explicit Array(Allocator* a, u32 align = alignof(T)) : allocator(a), alignment(align) {}
  ~Array() {
    if (items) allocator->deallocate(items);
  }
  Array(const Array&) = delete;
  Array& operator=(const Array&) = delete;
  Array(Array&& o) noexcept
      : count(o.count), capacity(o.capacity), items(o.items), allocator(o.allocator), alignment(o.alignment) {
    o.count = o.capacity = 0;
    o.items = nullptr;
  }
  Array& operator=(Array&& o) noexcept {
    if (this != &o) {
      if (items) allocator->deallocate(items);
      count = o.count;
      capacity = o.capacity;
      items = o.items;
      allocator = o.allocator;
      alignment = o.alignment;
      o.count = o.capacity = 0;
      o.items = nullptr;
    }
    return *this;
  }

  T& operator[](u64 i) { return items[i]; }
  const T& operator[](u64 i) const { return items[i]; }
  T* begin() { return items; }
  T* end() { return items + count; }
  const T* begin() const { return items; }
  const T* end() const { return items + count; }
};

struct ByteView {
  const void* data;
  u64 length;
};

namespace array {

template <typename T>
inline u64 size(const Array<T>& a) {
  return a.count;
}
template <typename T>
inline u64 capacity(const Array<T>& a) {
  return a.capacity;
}
template <typename T>
inline T* begin(Array<T>& a) {
  return a.items;
}
template <typename T>
inline const T* begin(const Array<T>& a) {
  return a.items;
}

template <typename T>
i64 index_of(const Array<T>& a, const T& value) {
  for (u64 i = 0; i < a.count; ++i)
    if (memcmp(&a.items[i], &value, sizeof(T)) == 0) return (i64)i;
  return -1;
}

template <typename T>
void set_capacity(Array<T>& a, u64 n) {
  if (n == a.capacity) return;
  if (n < a.count) a.count = n;
  T* fresh = nullptr;
  if (n > 0) {
    fresh = (T*)a.allocator->allocate(n * sizeof(T), a.alignment, __FILE__, "set_capacity", __LINE__);
    if (!fresh) return;  // keep the old storage; the allocator reported the failure
    if (a.count) memcpy((void*)fresh, (const void*)a.items, a.count * sizeof(T));
  }
  if (a.items) a.allocator->deallocate(a.items);
  a.items = fresh;
  a.capacity = n;
}

template <typename T>
inline void grow(Array<T>& a, u64 n) {
  u64 doubled = 2 * a.capacity + 8;
  set_capacity(a, n > doubled ? n : doubled);
}

template <typename T>
inline void resize(Array<T>& a, u64 n) {
  if (a.capacity < n) grow(a, n);
  if (a.capacity >= n) a.count = n;
}

template <typename T>
inline u64 push(Array<T>& a, const T& value) {
  if (a.capacity < a.count + 1) {
    T copy = value;  // value may live inside the old storage
    grow(a, 0);
    a.items[a.count] = copy;
  } else {
    a.items[a.count] = value;
  }
  return a.count++;
}

template <typename T>
inline bool push_unique(Array<T>& a, const T& value) {
  if (index_of(a, value) >= 0) return false;
  push(a, value);
  return true;
}

template <typename T>
void append(Array<T>& a, const Array<T>& other) {
  if (other.count == 0) return;
  if (a.capacity < a.count + other.count) set_capacity(a, a.count + other.count);
  memcpy((void*)(a.items + a.count), (const void*)other.items, other.count * sizeof(T));
  a.count += other.count;
}

template <typename T>
void append(Array<T>& a, const T* values, u64 n) {
  if (n == 0) return;
  if (a.capacity < a.count + n) grow(a, a.count + n);
  memcpy((void*)(a.items + a.count), (const void*)values, n * sizeof(T));
  a.count += n;
}

template <typename T>
inline ByteView bytes(const Array<T>& a) {
  return ByteView{a.items, a.count * sizeof(T)};
}

template <typename T>
inline void clear(Array<T>& a) {
  a.count = 0;
}

template <typename T>
inline T pop(Array<T>& a) {
  return a.items[--a.count];
}

template <typename T>
inline T& back(Array<T>& a) {
  return a.items[a.count - 1];
}

// Removes element i by moving the last element into its place.
template <typename T>
inline void remove_swap(Array<T>& a, u64 i) {
  a.items[i] = a.items[a.count - 1];
  --a.count;
}

// Removes element i keeping the order of the rest.
template <typename T>
inline void remove_ordered(Array<T>& a, u64 i) {
  if (i + 1 < a.count) memmove((void*)(a.items + i), (const void*)(a.items + i + 1), (a.count - i - 1) * sizeof(T));
  --a.count;
}

}  // namespace array
}  // namespace vn
