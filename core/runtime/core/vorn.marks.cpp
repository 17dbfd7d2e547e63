#include "core/runtime/core/vorn.marks.h"

#include "core/runtime/core/vorn.core.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/vorn.runtime.clock.h"

namespace vorn::marks {

namespace {

constexpr u32 kEnd = 0xFFFFFFFFu;

struct Entry {
  u64 key;
  u32 next;
  Mark mark;
};

// Multi-map from frame index to marks: a key's entries stay together in its chain, the
// newest first.
struct Table {
  vn::Array<u32> buckets;
  vn::Array<Entry> entries;
  // No key below this holds marks.
  u64 oldest = 0;

  explicit Table(vn::Allocator* a) : buckets(a, 4), entries(a, 8) {}
};

Table* g = nullptr;

void link(vn::Array<u32>& buckets, vn::Array<Entry>& entries, u32 idx) {
  Entry& e = entries.items[idx];
  u32 b = (u32)(e.key % buckets.count);
  u32 i = buckets.items[b];
  u32 previous = kEnd;
  while (i != kEnd && entries.items[i].key != e.key) {
    previous = i;
    i = entries.items[i].next;
  }
  // Before the key's first entry, or at the end of the chain.
  e.next = i;
  if (previous == kEnd)
    buckets.items[b] = idx;
  else
    entries.items[previous].next = idx;
}

void rehash(Table& t) {
  u64 n = t.entries.count * 2 + 10;
  vn::Array<u32> buckets(t.buckets.allocator ? t.buckets.allocator : t.entries.allocator, 4);
  vn::array::resize(buckets, n);
  if (buckets.count != n) return;
  for (u64 i = 0; i < n; ++i) buckets.items[i] = kEnd;
  t.buckets = std::move(buckets);
  for (u32 i = 0; i < (u32)t.entries.count; ++i) link(t.buckets, t.entries, i);
}

void insert(Table& t, u64 key, const Mark& m) {
  if (t.buckets.count == 0) rehash(t);
  if (t.buckets.count == 0) return;
  u32 idx = (u32)vn::array::push(t.entries, Entry{key, kEnd, m});
  if (idx >= t.entries.count) return;
  link(t.buckets, t.entries, idx);
  // A frame already pruned (a history of 0 marks it again) is pruned again.
  if (key < t.oldest) t.oldest = key;
  if ((float)t.entries.count >= 0.7f * (float)t.buckets.count) rehash(t);
}

// Removes the first entry of a key; false when it has none.
bool remove_one(Table& t, u64 key) {
  if (!t.buckets.count) return false;
  u32 b = (u32)(key % t.buckets.count);
  u32 i = t.buckets.items[b], previous = kEnd;
  while (i != kEnd && t.entries.items[i].key != key) {
    previous = i;
    i = t.entries.items[i].next;
  }
  if (i == kEnd) return false;
  Entry* items = t.entries.items;
  if (previous == kEnd)
    t.buckets.items[b] = items[i].next;
  else
    items[previous].next = items[i].next;
  u32 last = (u32)t.entries.count - 1;
  t.entries.count -= 1;
  if (i == last) return true;
  items[i] = items[last];
  u32 lb = (u32)(items[i].key % t.buckets.count);
  if (t.buckets.items[lb] == last) {
    t.buckets.items[lb] = i;
  } else {
    u32 k = t.buckets.items[lb];
    while (k != kEnd && items[k].next != last) k = items[k].next;
    if (k != kEnd) items[k].next = i;
  }
  return true;
}

// Drops every frame up to and including cutoff. Frames in which nothing was marked later
// (and frames left over from a longer history) go as well, so the table never keeps more
// than the history.
void prune(Table& t, u64 cutoff) {
  if (cutoff < t.oldest) return;
  if (cutoff - t.oldest < 64) {
    for (u64 k = t.oldest; k <= cutoff; ++k)
      while (remove_one(t, k)) {
      }
  } else {
    u64 kept = 0;
    for (u64 i = 0; i < t.entries.count; ++i)
      if (t.entries.items[i].key > cutoff) t.entries.items[kept++] = t.entries.items[i];
    if (kept != t.entries.count) {
      t.entries.count = kept;
      rehash(t);
    }
  }
  t.oldest = cutoff + 1;
}

}  // namespace

void mark(ID32 id, ID32 display) {
  if (!g) {
    vn::Allocator* a = core::alloc();
    g = VN_NEW_TAG(a, "mark", Table, a);
    if (!g) return;
  }
  u64 frame = vorn::frame::index();
  insert(*g, frame, Mark{vorn::runtime::now(), id, display});
  i32 n = settings::initialized() ? settings::get_int32(kHistorySetting, kDefaultHistory) : kDefaultHistory;
  if (n == -1 || n < 0) return;
  if (frame >= (u64)n) prune(*g, frame - (u64)n);
}

void get(u64 frame, vn::Array<Mark>& out) {
  if (!g || !g->buckets.count) return;
  u32 i = g->buckets.items[frame % g->buckets.count];
  while (i != kEnd && g->entries.items[i].key != frame) i = g->entries.items[i].next;
  while (i != kEnd) {
    if (g->entries.items[i].key == frame) vn::array::push(out, g->entries.items[i].mark);
    i = g->entries.items[i].next;
  }
}

void shutdown() {
  if (!g) return;
  VN_DELETE(core::alloc(), g);
  g = nullptr;
}

}  // namespace vorn::marks
