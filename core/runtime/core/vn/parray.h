#pragma once

#include <cstdio>
#include <cstring>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/assert.h"
#include "core/runtime/core/vorn.callstack.h"

namespace vn {

// Ring of values, oldest first; grows when a push finds it full.
template <typename T>
struct Queue {
  Array<T> ring;  // count is the ring's length
  u32 count = 0;
  u32 head = 0;

  Queue() = default;
  explicit Queue(Allocator* a, u32 align = alignof(T)) : ring(a, align) {}
};

namespace queue {

template <typename T>
void grow(Queue<T>& q, u32 n) {
  u32 old_length = (u32)q.ring.count;
  u32 doubled = 2 * old_length + 8;
  u32 length = n > doubled ? n : doubled;
  array::resize(q.ring, length);
  if (q.ring.count != length) return;
  // Waiting values that wrapped past the old end move to the end of the new ring.
  if (q.head + q.count > old_length) {
    u32 tail_part = old_length - q.head;
    u32 new_head = length - tail_part;
    memmove((void*)(q.ring.items + new_head), (const void*)(q.ring.items + q.head), tail_part * sizeof(T));
    q.head = new_head;
  }
}

template <typename T>
inline void push(Queue<T>& q, const T& value) {
  if (q.count == (u32)q.ring.count) {
    grow(q, 0);
    if (q.count == (u32)q.ring.count) return;  // the allocator refused
  }
  q.ring.items[(q.head + q.count) % (u32)q.ring.count] = value;
  q.count += 1;
}

// The oldest value; the queue must not be empty.
template <typename T>
inline T pop(Queue<T>& q) {
  T v = q.ring.items[q.head];
  q.head = (q.head + 1) % (u32)q.ring.count;
  q.count -= 1;
  return v;
}

template <typename T>
inline u32 size(const Queue<T>& q) {
  return q.count;
}

}  // namespace queue
}  // namespace vn

namespace vorn {

// Pool of items addressed by 32-bit handles: sparse index in bits 0-20, generation in
// bits 21-31. Items are stored densely; slot 0 is a placeholder, so handle 0 is never valid.
// A pool has no lock: its owner serialises access.
template <typename T>
struct parray {
  static constexpr u32 kIndexBits = 21;
  static constexpr u32 kIndexMask = (1u << kIndexBits) - 1;
  static constexpr u32 kGenerationLimit = 1u << 11;  // generations run 1..2047
  static constexpr u32 handle_min = 1u << kIndexBits;
  static constexpr u32 handle_max = 0xFFFFFFFFu;

  vn::Allocator* _allocator;
  u32 _min_free = 65536;
  vn::Array<u32> _generations;
  vn::Queue<u32> _free;
  vn::Array<T> _items;
  vn::Array<u32> _handles;
  vn::Array<u32> _sparse_to_dense;

  // `rows` (above 0) is the room the pool takes at once, its placeholder included; else it
  // grows as arrays do.
  explicit parray(vn::Allocator* allocator, u32 rows = 0)
      : _allocator(allocator),
        _generations(allocator, 4),
        _free(allocator, 4),
        _items(allocator, alignof(T) > 8 ? alignof(T) : 8),
        _handles(allocator, 4),
        _sparse_to_dense(allocator, 4) {
    if (rows > 0) {
      vn::array::set_capacity(_generations, rows);
      vn::array::set_capacity(_items, rows);
      vn::array::set_capacity(_handles, rows);
      vn::array::set_capacity(_sparse_to_dense, rows);
    }
    vn::array::push(_generations, 0u);
    vn::array::push(_items, T{});
    vn::array::push(_handles, 0u);
    vn::array::push(_sparse_to_dense, 0u);
  }
  parray(const parray&) = delete;
  parray& operator=(const parray&) = delete;

  // Handle 0 gives the placeholder item; any other handle must be valid.
  T& operator[](u32 i) {
    if (i == 0) return _items.items[0];
    VORN_ASSERT(parray::valid(*this, i));
    return _items.items[_sparse_to_dense.items[i & kIndexMask]];
  }

  // Live items in dense order; handle_at gives each one's handle.
  T* begin() { return _items.items + 1; }
  T* end() { return _items.items + _items.count; }
  u32 handle_at(u32 dense) const { return _handles.items[dense]; }

  static bool valid(const parray& pa, u32 handle) {
    u32 index = handle & kIndexMask;
    return index != 0 && index < pa._generations.count && (handle >> kIndexBits) == pa._generations.items[index];
  }

  static T& get(parray& pa, u32 handle) { return pa[handle]; }

  static u32 dense_index(const parray& pa, u32 handle) {
    u32 sparse_index = handle & kIndexMask;
    VORN_ASSERT(sparse_index > 0 && sparse_index < vn::array::size(pa._sparse_to_dense));
    return pa._sparse_to_dense.items[sparse_index];
  }

  static i32 size(const parray& pa) { return pa._items.count > 0 ? (i32)pa._items.count - 1 : 0; }

  // Adds an item and returns its handle; 0 when every one of the 2^21 - 1 indices is live.
  static u32 add(parray& pa, const T& item) {
    u32 d = (u32)pa._items.count;
    u32 sparse_index;
    u32 queued = vn::queue::size(pa._free);
    if (queued > pa._min_free) {
      sparse_index = vn::queue::pop(pa._free);
      pa._sparse_to_dense.items[sparse_index] = d;
    } else if (pa._sparse_to_dense.count < (1u << kIndexBits)) {
      sparse_index = (u32)pa._sparse_to_dense.count;
      vn::array::push(pa._sparse_to_dense, d);
      vn::array::push(pa._generations, 1u);
      if (sparse_index > 524288 && sparse_index % 50000 == 0) {
        printf("[parray] grown to %d sparse entries without reuse (%s), allocated from:\n", (int)sparse_index,
               __PRETTY_FUNCTION__);
        vorn::callstack::print(1, 12);
      }
    } else if (queued > 0) {
      // Out of fresh indices: reuse the oldest freed one early rather than fail.
      sparse_index = vn::queue::pop(pa._free);
      pa._sparse_to_dense.items[sparse_index] = d;
    } else {
      printf("[parray] full: %d sparse entries are live\n", (int)pa._sparse_to_dense.count - 1);
      return 0;
    }
    vn::array::push(pa._items, item);
    u32 handle_gen = pa._generations.items[sparse_index];
    VORN_ASSERT(sparse_index != 0);
    VORN_ASSERT(sparse_index < (1 << 21));
    VORN_ASSERT(handle_gen < (1 << 11));
    u32 handle = sparse_index | handle_gen << kIndexBits;
    VORN_ASSERT(handle < handle_max);
    VORN_ASSERT(handle > handle_min);
    vn::array::push(pa._handles, handle);
    VORN_ASSERT(vn::array::size(pa._handles) <= (1 << 21));
    return handle;
  }

  // Back to the state of a new pool, storage kept: no live item, no freed index, and the
  // next handles those a new pool gives. False (nothing changed) for a pool whose
  // placeholders were refused.
  static bool reset(parray& pa) {
    if (!pa._generations.count || !pa._items.count || !pa._handles.count || !pa._sparse_to_dense.count) return false;
    pa._generations.count = pa._items.count = pa._handles.count = pa._sparse_to_dense.count = 1;
    pa._generations.items[0] = 0;
    pa._items.items[0] = T{};
    pa._handles.items[0] = 0;
    pa._sparse_to_dense.items[0] = 0;
    pa._free.count = 0;
    pa._free.head = 0;
    return true;
  }

  // Retires every index below `count` not yet handed out: the pool's next fresh index is
  // at least `count`, and no handle of a retired index is ever valid.
  static void retire_below(parray& pa, u32 count) {
    if (count > (1u << kIndexBits)) count = 1u << kIndexBits;
    while (pa._sparse_to_dense.count < count) {
      vn::array::push(pa._sparse_to_dense, 0u);
      vn::array::push(pa._generations, kGenerationLimit);
    }
  }

  // Removes the item of a live handle. The last item moves into the hole; moved gets its
  // new dense position, or -1 when the removed item was the last. A handle whose index
  // was never given out is refused (false); removing a dead handle is a caller error.
  static bool remove(parray& pa, u32 handle, i32* moved) {
    u32 index = handle & kIndexMask;
    if (index == 0 || index >= pa._generations.count) {
      printf("trying to remove dead item %d\n", (int)handle);
      if (moved) *moved = -1;
      return false;
    }
    if ((handle >> kIndexBits) != pa._generations.items[index]) {
      printf("trying to remove dead item %d\n", (int)handle);
      VORN_ASSERT(!"in here!!");
    }
    u32 p = pa._sparse_to_dense.items[index];
    pa._generations.items[index] += 1;
    u32 last = (u32)pa._items.count - 1;
    i32 m = -1;
    if ((pa._handles.items[last] & kIndexMask) != index) {
      pa._items.items[p] = pa._items.items[last];
      pa._handles.items[p] = pa._handles.items[last];
      pa._sparse_to_dense.items[pa._handles.items[p] & kIndexMask] = p;
      m = (i32)p;
    }
    if (moved) *moved = m;
    pa._sparse_to_dense.items[index] = 0;
    pa._items.count -= 1;
    pa._handles.count -= 1;
    // An index whose generation has run out is retired: never handed out again, and
    // every handle ever made from it stays invalid.
    if (pa._generations.items[index] < kGenerationLimit) vn::queue::push(pa._free, index);
    return true;
  }
};

}  // namespace vorn
