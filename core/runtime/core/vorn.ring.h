#pragma once

#include <cstring>

#include "core/runtime/core/vn/array.h"

// One slot per frame in flight behind a single CPU copy (the source). A write records its
// byte range as pending in every slot; syncing a frame copies only that slot's pending
// ranges and leaves the slot clean.
namespace vorn::ring {

constexpr i32 kPendingSpans = 8;

struct Span {
  u64 begin;
  u64 end;
};

// Ordered by begin; spans never overlap or touch. count 0 means clean.
struct PendingSpans {
  Span spans[kPendingSpans];
  i32 count;
};

template <typename T>
struct Ring {
  vn::Array<T> slots;
  vn::Array<u8> source;
  vn::Array<PendingSpans> pending;
  i32 frames = 0;
};

// Adds [begin, end) to a slot's spans, joining what overlaps or touches it; past the
// capacity the two neighbours with the smallest gap are joined.
inline void add_span(PendingSpans& p, u64 begin, u64 end) {
  if (end <= begin) return;
  Span list[kPendingSpans + 1];
  i32 n = 0;
  i32 i = 0;
  while (i < p.count && p.spans[i].end < begin) list[n++] = p.spans[i++];
  while (i < p.count && p.spans[i].begin <= end) {
    if (p.spans[i].begin < begin) begin = p.spans[i].begin;
    if (p.spans[i].end > end) end = p.spans[i].end;
    ++i;
  }
  list[n++] = Span{begin, end};
  while (i < p.count) list[n++] = p.spans[i++];
  if (n > kPendingSpans) {
    i32 best = 0;
    u64 best_gap = list[1].begin - list[0].end;
    for (i32 k = 1; k + 1 < n; ++k) {
      u64 gap = list[k + 1].begin - list[k].end;
      if (gap < best_gap) {
        best_gap = gap;
        best = k;
      }
    }
    list[best].end = list[best + 1].end;
    for (i32 k = best + 1; k + 1 < n; ++k) list[k] = list[k + 1];
    --n;
  }
  memcpy(p.spans, list, (size_t)n * sizeof(Span));
  p.count = n;
}

// Every span has begin < end <= size, and each begins after the previous one's end.
inline bool spans_ordered(const PendingSpans& p, u64 size) {
  for (i32 i = 0; i < p.count; ++i) {
    if (p.spans[i].begin >= p.spans[i].end || p.spans[i].end > size) return false;
    if (i > 0 && p.spans[i].begin <= p.spans[i - 1].end) return false;
  }
  return true;
}

inline bool covers(const PendingSpans& p, u64 begin, u64 end) {
  for (i32 i = 0; i < p.count; ++i)
    if (p.spans[i].begin <= begin && p.spans[i].end >= end) return true;
  return false;
}

template <typename T>
void create(Ring<T>& r, vn::Allocator* allocator, i32 frames, u64 source_size) {
  if (frames < 1) frames = 1;
  r.slots = vn::Array<T>(allocator, alignof(T));
  r.source = vn::Array<u8>(allocator, 1);
  r.pending = vn::Array<PendingSpans>(allocator, 8);
  r.frames = frames;
  vn::array::resize(r.slots, (u64)frames);
  if (r.slots.items) memset((void*)r.slots.items, 0, (size_t)frames * sizeof(T));
  vn::array::resize(r.pending, (u64)frames);
  if (source_size) {
    vn::array::resize(r.source, source_size);
    if (r.source.items) memset(r.source.items, 0, source_size);
  }
  for (u64 i = 0; i < r.pending.count; ++i) {
    r.pending.items[i].count = 0;
    add_span(r.pending.items[i], 0, r.source.count);
  }
}

template <typename T>
void destroy(Ring<T>& r) {
  vn::array::set_capacity(r.pending, 0);
  vn::array::set_capacity(r.source, 0);
  vn::array::set_capacity(r.slots, 0);
  r.frames = 0;
}

template <typename T>
inline i32 frames(const Ring<T>& r) {
  return (i32)r.slots.count;
}

template <typename T>
inline u64 source_size(const Ring<T>& r) {
  return r.source.count;
}

template <typename T>
inline u8* source(Ring<T>& r) {
  return r.source.count ? r.source.items : nullptr;
}

template <typename T>
inline u64 index_for(const Ring<T>& r, u64 frame) {
  return r.slots.count ? frame % r.slots.count : 0;
}

template <typename T>
inline T& get(Ring<T>& r, u64 frame) {
  return r.slots.items[index_for(r, frame)];
}

template <typename T>
inline T& slot(Ring<T>& r, u64 index) {
  return r.slots.items[index];
}

template <typename T>
inline PendingSpans& pending(Ring<T>& r, u64 frame) {
  return r.pending.items[index_for(r, frame)];
}

template <typename T>
inline bool dirty(const Ring<T>& r, u64 frame) {
  return r.pending.count && r.pending.items[index_for(r, frame)].count > 0;
}

// A range that does not lie inside the source is refused: nothing is written.
template <typename T>
void write(Ring<T>& r, u64 offset, const void* bytes, u64 size) {
  if (size == 0 || offset > r.source.count || size > r.source.count - offset) return;
  memcpy(r.source.items + offset, bytes, size);
  for (u64 i = 0; i < r.pending.count; ++i) add_span(r.pending.items[i], offset, offset + size);
}

template <typename T>
void touch(Ring<T>& r) {
  for (u64 i = 0; i < r.pending.count; ++i) add_span(r.pending.items[i], 0, r.source.count);
}

// copy(slot, source bytes from begin, begin, length) for each pending span of the frame.
template <typename T, typename Copy>
void sync(Ring<T>& r, u64 frame, Copy&& copy) {
  if (!r.pending.count) return;
  u64 i = index_for(r, frame);
  PendingSpans& p = r.pending.items[i];
  for (i32 k = 0; k < p.count; ++k)
    copy(r.slots.items[i], (const u8*)r.source.items + p.spans[k].begin, p.spans[k].begin,
         p.spans[k].end - p.spans[k].begin);
  p.count = 0;
}

}  // namespace vorn::ring
