#pragma once

#include "core/runtime/core/vn/array.h"

namespace vn {

// Chained hash map from 64-bit keys to values: bucket heads over a dense entry array.
template <typename V>
struct Hash {
  struct Entry {
    u64 key;
    u32 next;
    V value;
  };

  Array<u32> buckets;
  Array<Entry> entries;

  Hash() = default;
  explicit Hash(Allocator* a) : buckets(a, 4), entries(a, alignof(Entry) > 8 ? alignof(Entry) : 8) {}
  Hash(Hash&&) noexcept = default;
  Hash& operator=(Hash&&) noexcept = default;

  Entry* begin() { return entries.items; }
  Entry* end() { return entries.items + entries.count; }
  const Entry* begin() const { return entries.items; }
  const Entry* end() const { return entries.items + entries.count; }
};

namespace hash {

constexpr u32 kEnd = 0xFFFFFFFFu;

// Keys are already hashes or addresses; addresses are aligned, so the key is mixed
// first (keeps multiples of 16 apart), then its top 32 bits are scaled onto the
// bucket range with a multiply instead of a 64-bit division.
inline u64 bucket_of(u64 key, u64 bucket_count) {
  u64 k = key ^ (key >> 29);
  k *= 0xbf58476d1ce4e5b9ull;
  return ((k >> 32) * (bucket_count & 0xFFFFFFFFull)) >> 32;
}

struct FindResult {
  u32 bucket;
  u32 previous;
  u32 entry;
};

// Inlined into every lookup: as a call it keeps the compiler from overlapping lookups.
template <typename V>
[[gnu::always_inline]] inline FindResult find(const Hash<V>& h, u64 key) {
  FindResult r{kEnd, kEnd, kEnd};
  if (h.buckets.count == 0) return r;
  r.bucket = (u32)bucket_of(key, h.buckets.count);
  u32 i = h.buckets.items[r.bucket];
  while (i != kEnd) {
    if (h.entries.items[i].key == key) {
      r.entry = i;
      return r;
    }
    r.previous = i;
    i = h.entries.items[i].next;
  }
  return r;
}

template <typename V>
inline u64 size(const Hash<V>& h) {
  return h.entries.count;
}

template <typename V>
inline bool has(const Hash<V>& h, u64 key) {
  return find(h, key).entry != kEnd;
}

template <typename V>
inline const V& get(const Hash<V>& h, u64 key, const V& def) {
  FindResult r = find(h, key);
  return r.entry == kEnd ? def : h.entries.items[r.entry].value;
}

// Pointer to the stored value, null when missing.
template <typename V>
inline V* get_ptr(Hash<V>& h, u64 key) {
  FindResult r = find(h, key);
  return r.entry == kEnd ? nullptr : &h.entries.items[r.entry].value;
}

// Relinks every entry over n buckets.
template <typename V>
void rehash_to(Hash<V>& h, u64 n) {
  if (h.entries.count == 0 && h.buckets.allocator) {
    // Nothing to relink: the buckets are sized in place.
    array::resize(h.buckets, n);
    for (u64 i = 0; i < n; ++i) h.buckets.items[i] = kEnd;
    return;
  }
  Array<u32> buckets(h.buckets.allocator ? h.buckets.allocator : h.entries.allocator, 4);
  array::resize(buckets, n);
  for (u64 i = 0; i < n; ++i) buckets.items[i] = kEnd;
  // Entries keep their indices; relink them in index order so chains keep entry order.
  Array<u32> tails(buckets.allocator, 4);
  array::resize(tails, n);
  for (u64 i = 0; i < n; ++i) tails.items[i] = kEnd;
  for (u64 i = 0; i < h.entries.count; ++i) {
    auto& e = h.entries.items[i];
    u64 b = bucket_of(e.key, n);
    e.next = kEnd;
    if (tails.items[b] == kEnd)
      buckets.items[b] = (u32)i;
    else
      h.entries.items[tails.items[b]].next = (u32)i;
    tails.items[b] = (u32)i;
  }
  h.buckets = std::move(buckets);
}

template <typename V>
void rehash(Hash<V>& h) {
  rehash_to(h, 2 * h.entries.count + 10);
}

// Room for n more entries: at least n + n/2 + count + 16 buckets and count + n entries.
template <typename V>
void reserve(Hash<V>& h, u64 n) {
  u64 buckets = n + n / 2 + h.entries.count + 16;
  if (h.buckets.count < buckets) rehash_to(h, buckets);
  if (h.entries.capacity < h.entries.count + n) array::set_capacity(h.entries, h.entries.count + n);
}

template <typename V>
inline bool full(const Hash<V>& h) {
  return (float)h.entries.count >= 0.7f * (float)h.buckets.count;
}

// Links a new entry where find(h, key) found none.
template <typename V>
void add_missing(Hash<V>& h, const FindResult& r, u64 key, const V& value) {
  typename Hash<V>::Entry e{key, kEnd, value};
  u32 idx = (u32)array::push(h.entries, e);
  if (r.previous == kEnd)
    h.buckets.items[r.bucket] = idx;
  else
    h.entries.items[r.previous].next = idx;
  if (full(h)) rehash(h);
}

template <typename V>
void set(Hash<V>& h, u64 key, const V& value) {
  if (h.buckets.count == 0) rehash(h);
  FindResult r = find(h, key);
  if (r.entry != kEnd)
    h.entries.items[r.entry].value = value;
  else
    add_missing(h, r, key, value);
}

// Adds the key unless it is present (then nothing changes); whether it was added.
template <typename V>
bool insert(Hash<V>& h, u64 key, const V& value) {
  if (h.buckets.count == 0) rehash(h);
  FindResult r = find(h, key);
  if (r.entry != kEnd) return false;
  add_missing(h, r, key, value);
  return true;
}

template <typename V>
bool remove(Hash<V>& h, u64 key) {
  FindResult r = find(h, key);
  if (r.entry == kEnd) return false;
  auto* items = h.entries.items;
  if (r.previous == kEnd)
    h.buckets.items[r.bucket] = items[r.entry].next;
  else
    items[r.previous].next = items[r.entry].next;
  u32 last = (u32)(h.entries.count - 1);
  h.entries.count -= 1;
  if (r.entry == last) return true;
  items[r.entry] = items[last];
  // Repoint the link that referred to the moved entry.
  u64 b = bucket_of(items[r.entry].key, h.buckets.count);
  if (h.buckets.items[b] == last) {
    h.buckets.items[b] = r.entry;
  } else {
    u32 i = h.buckets.items[b];
    while (i != kEnd && items[i].next != last) i = items[i].next;
    if (i != kEnd) items[i].next = r.entry;
  }
  return true;
}

template <typename V>
inline void clear(Hash<V>& h) {
  h.entries.count = 0;
  h.buckets.count = 0;
}

// Empties the map keeping its buckets: a map refilled to a like size every frame neither
// allocates nor rehashes on the way back up.
template <typename V>
inline void clear_keeping_buckets(Hash<V>& h) {
  h.entries.count = 0;
  for (u64 i = 0; i < h.buckets.count; ++i) h.buckets.items[i] = kEnd;
}

}  // namespace hash
}  // namespace vn
