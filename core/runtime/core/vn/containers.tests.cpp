#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/core/vn/hash.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/test/vorn.test.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("containers");

namespace {

// Forwards to a malloc allocator and counts the requests and releases, with the last sizes.
struct CountingAllocator final : vn::Allocator {
  u32 alloc_count = 0;
  u32 dealloc_count = 0;
  u64 last_size = 0;
  u32 last_align = 0;
  const char* last_function = nullptr;
  vn::MallocAllocator inner;

  void* allocate(u64 size, u32 align, const char* file, const char* function, i32 line) override {
    alloc_count += 1;
    last_size = size;
    last_align = align;
    last_function = function;
    return inner.allocate(size, align, file, function, line);
  }
  void deallocate(void* p) override {
    if (!p) return;
    dealloc_count += 1;
    inner.deallocate(p);
  }
  u64 allocated_size(void* p) override { return inner.allocated_size(p); }
  u64 allocated_size_exact(void* p) override { return inner.allocated_size_exact(p); }
  u64 total_allocated() override { return inner.total_allocated(); }
  u32 live() const { return alloc_count - dealloc_count; }
};

struct Pair {
  u32 a;
  u32 b;
};

void array_growth_case() {
  CountingAllocator counter;
  {
    vn::Array<u32> a(&counter);
    EXPECT("new array holds no storage", a.items == nullptr && counter.alloc_count == 0);
    std::vector<u64> capacities;
    for (u32 i = 0; i < 57; ++i) {
      u64 before = vn::array::capacity(a);
      u64 index = vn::array::push(a, i * 3);
      if (vn::array::capacity(a) != before) capacities.push_back(vn::array::capacity(a));
      if (index != i) break;
    }
    EXPECT("push grows 0 -> 8 -> 24 -> 56 -> 120",
               (capacities == std::vector<u64>{8, 24, 56, 120}));
    bool in_place = vn::array::size(a) == 57;
    for (u32 i = 0; in_place && i < 57; ++i) in_place = a[i] == i * 3;
    EXPECT("push keeps every element in place", in_place);
    EXPECT("storage requested with the element alignment and set_capacity as call site",
               counter.last_align == 4 && counter.last_function && strcmp(counter.last_function, "set_capacity") == 0);
    EXPECT("growth returned every old storage", counter.live() == 1);
  }
  EXPECT("destruction returns the storage", counter.live() == 0);

  {  // push of an element of the array itself while it grows
    vn::Array<u64> a(&counter);
    for (u64 i = 0; i < 8; ++i) vn::array::push(a, i + 100);
    vn::array::push(a, a[3]);
    EXPECT("push of an own element across growth", a.count == 9 && a[8] == 103);
  }

  {  // resize
    vn::Array<Pair> a(&counter);
    vn::array::resize(a, 100);
    EXPECT("resize 100 on an empty array", a.count == 100 && a.capacity == 100);
    u32 allocs = counter.alloc_count;
    vn::array::resize(a, 0);
    EXPECT("resize 0 keeps the capacity", a.count == 0 && a.capacity == 100);
    vn::array::push(a, Pair{1, 2});
    EXPECT("push after resize 0 does not allocate", counter.alloc_count == allocs && a.count == 1);
    vn::array::resize(a, 101);
    EXPECT("resize past the capacity doubles plus 8", a.capacity == 208 && a.count == 101);
    EXPECT("resize keeps the first element", a[0].a == 1 && a[0].b == 2);
  }

  {  // set_capacity
    vn::Array<u32> a(&counter);
    for (u32 i = 0; i < 20; ++i) vn::array::push(a, i);
    vn::array::set_capacity(a, 5);
    EXPECT("set_capacity below count truncates",
               a.count == 5 && a.capacity == 5 && a[0] == 0 && a[4] == 4);
    u32 allocs = counter.alloc_count;
    vn::array::set_capacity(a, 5);
    EXPECT("set_capacity to the same value does nothing", counter.alloc_count == allocs);
    u32 live = counter.live();
    vn::array::set_capacity(a, 0);
    EXPECT("set_capacity 0 frees the storage",
               a.items == nullptr && a.count == 0 && a.capacity == 0 && counter.live() == live - 1);
  }

  {  // append, index_of, push_unique, removal
    vn::Array<u32> a(&counter);
    vn::Array<u32> empty(&counter);
    vn::array::append(a, empty);
    EXPECT("append of an empty array changes nothing", a.items == nullptr && a.capacity == 0);
    vn::Array<u32> other(&counter);
    for (u32 i = 0; i < 11; ++i) vn::array::push(other, 10 + i);
    vn::array::push(a, 1u);
    vn::array::append(a, other);
    EXPECT("append grows to exactly the sum", a.count == 12 && a.capacity == 12 && a[11] == 20);
    vn::array::append(a, empty);
    EXPECT("append of an empty array keeps the capacity", a.capacity == 12);
    EXPECT("index_of finds the first", vn::array::index_of(a, 15u) == 6);
    EXPECT("index_of of a missing value", vn::array::index_of(a, 99u) == -1);
    bool pushed = vn::array::push_unique(a, 15u);
    EXPECT("push_unique of an existing value", !pushed && a.count == 12);
    pushed = vn::array::push_unique(a, 99u);
    EXPECT("push_unique of a new value", pushed && a.count == 13 && a[12] == 99);
    vn::array::remove_swap(a, 0);
    EXPECT("remove_swap moves the last in", a.count == 12 && a[0] == 99);
    vn::array::remove_ordered(a, 0);
    EXPECT("remove_ordered keeps the order", a.count == 11 && a[0] == 10 && a[10] == 20);
    vn::ByteView view = vn::array::bytes(a);
    EXPECT("bytes view", view.data == a.items && view.length == 44);
  }

  {  // move
    vn::Array<u32> a(&counter);
    vn::array::push(a, 7u);
    vn::Array<u32> b(std::move(a));
    EXPECT("move leaves the source empty", a.items == nullptr && a.count == 0 && b[0] == 7);
  }
  EXPECT("every array returned its storage", counter.live() == 0);
}

// Keys that land in the same bucket of a map with bucket_count buckets.
std::vector<u64> shared_bucket_keys(u64 bucket_count, u64 bucket, u32 n) {
  std::vector<u64> keys;
  for (u64 k = 1; keys.size() < n; ++k)
    if (vn::hash::bucket_of(k, bucket_count) == bucket) keys.push_back(k);
  return keys;
}

void hash_case() {
  CountingAllocator counter;
  {
    vn::Hash<u32> h(&counter);
    u32 def = 77;
    const u32& got = vn::hash::get(h, 5, def);
    EXPECT("get on an empty map gives the default", &got == &def && !vn::hash::has(h, 5));
    EXPECT("get on an empty map allocates nothing", counter.alloc_count == 0);
    EXPECT("remove on an empty map", !vn::hash::remove(h, 5) && counter.alloc_count == 0);

    // Growth: 10 buckets at the first key, then 24, 44 and 72 at the 7th, 17th and 31st.
    std::vector<std::pair<u64, u64>> growth;  // (size when it grew, buckets)
    for (u32 i = 0; i < 40; ++i) {
      u64 before = h.buckets.count;
      vn::hash::set(h, (u64)i * 16 + 0x7f0000001000ull, i);
      if (h.buckets.count != before) growth.emplace_back(vn::hash::size(h), h.buckets.count);
    }
    EXPECT("buckets grow 10, 24, 44, 72 at the 1st, 7th, 17th and 31st key",
               (growth == std::vector<std::pair<u64, u64>>{{1, 10}, {7, 24}, {17, 44}, {31, 72}}));
    bool all_found = true;
    for (u32 i = 0; i < 40; ++i)
      all_found = all_found && vn::hash::get(h, (u64)i * 16 + 0x7f0000001000ull, 999u) == i;
    EXPECT("every key found after growth", all_found);

    vn::hash::set(h, (u64)3 * 16 + 0x7f0000001000ull, 1234u);
    EXPECT("set of an existing key overwrites",
               vn::hash::size(h) == 40 && vn::hash::get(h, (u64)3 * 16 + 0x7f0000001000ull, 0u) == 1234);
  }
  EXPECT("map destruction returns its storage", counter.live() == 0);

  // Aligned, sequential and high-bit keys spread over the buckets instead of collapsing.
  struct Spread {
    const char* what;
    u64 base, step;
  } spreads[] = {{"pointer-like keys (multiples of 16)", 0x7f0000001000ull, 16},
                 {"page-aligned keys", 0x7f0000000000ull, 4096},
                 {"sequential keys", 0, 1},
                 {"keys differing in the high bits", 0x1234, 1ull << 40}};
  for (auto& sp : spreads) {
    vn::Hash<u32> h(&counter);
    for (u32 i = 0; i < 40; ++i) vn::hash::set(h, sp.base + sp.step * i, i);
    std::vector<u32> used(h.buckets.count, 0);
    for (auto& e : h) used[vn::hash::bucket_of(e.key, h.buckets.count)] += 1;
    u32 occupied = 0, longest = 0;
    for (u32 n : used) {
      occupied += n > 0;
      longest = n > longest ? n : longest;
    }
    std::string d = std::string(sp.what) + " do not collapse into few buckets";
    EXPECT(d.c_str(), h.buckets.count == 72 && occupied >= 20 && longest <= 5);
  }
  bool in_range = true;
  for (u64 n : {10ull, 24ull, 44ull, 72ull, 1720890ull})
    for (u64 k : {0ull, 1ull, 16ull, ~0ull, 0x8000000000000000ull, 0xFFFFFFFFull})
      in_range = in_range && vn::hash::bucket_of(k, n) < n;
  EXPECT("bucket_of stays below the bucket count", in_range);

  // Removal from one shared chain: head, middle and tail.
  const char* where[] = {"head", "middle", "tail"};
  for (u32 victim = 0; victim < 3; ++victim) {
    vn::Hash<u64> h(&counter);
    std::vector<u64> keys = shared_bucket_keys(10, 3, 3);
    for (u64 k : keys) vn::hash::set(h, k, k * 2);
    bool chained = h.buckets.count == 10;
    u32 length = 0;
    for (u32 i = h.buckets[3]; i != vn::hash::kEnd; i = h.entries[i].next) ++length;
    chained = chained && length == 3;
    bool removed = vn::hash::remove(h, keys[victim]);
    bool others = true;
    for (u32 i = 0; i < 3; ++i)
      if (i != victim) others = others && vn::hash::get(h, keys[i], (u64)0) == keys[i] * 2;
    length = 0;
    for (u32 i = h.buckets[3]; i != vn::hash::kEnd; i = h.entries[i].next) ++length;
    std::string d = std::string("remove the ") + where[victim] + " of a shared chain";
    EXPECT(d.c_str(),
               chained && removed && others && !vn::hash::has(h, keys[victim]) && length == 2 && vn::hash::size(h) == 2);
  }

  {  // removing an earlier entry moves the last one into its index
    vn::Hash<u32> h(&counter);
    for (u32 i = 1; i <= 6; ++i) vn::hash::set(h, (u64)i * 1000, i);
    vn::hash::remove(h, 6000);
    EXPECT("removing the last entry keeps the others in place",
               h.entries.count == 5 && h.entries[0].key == 1000 && h.entries[4].key == 5000);
    vn::hash::remove(h, 2000);
    bool found = vn::hash::get(h, 1000, 0u) == 1 && vn::hash::get(h, 3000, 0u) == 3 &&
                 vn::hash::get(h, 4000, 0u) == 4 && vn::hash::get(h, 5000, 0u) == 5;
    EXPECT("removing an earlier entry moves the last into its index",
               h.entries.count == 4 && h.entries[1].key == 5000 && found && !vn::hash::has(h, 2000));
    vn::hash::set(h, 2000, 22u);
    EXPECT("a removed key set again is appended",
               h.entries.count == 5 && h.entries[4].key == 2000 && vn::hash::get(h, 2000, 0u) == 22);
  }

  {  // the moved last entry sits in the same chain as the removed one
    vn::Hash<u32> h(&counter);
    std::vector<u64> keys = shared_bucket_keys(10, 7, 4);
    for (u32 i = 0; i < 4; ++i) vn::hash::set(h, keys[i], i);
    vn::hash::remove(h, keys[1]);
    bool found = vn::hash::get(h, keys[0], 9u) == 0 && vn::hash::get(h, keys[2], 9u) == 2 &&
                 vn::hash::get(h, keys[3], 9u) == 3 && !vn::hash::has(h, keys[1]);
    u32 length = 0;
    for (u32 i = h.buckets[7]; i != vn::hash::kEnd && length < 10; i = h.entries[i].next) ++length;
    EXPECT("remove relinks the moved entry of the same chain", found && length == 3);
  }

  {  // random churn against a reference
    vn::Hash<u64> h(&counter);
    std::vector<std::pair<u64, u64>> ref;
    u64 x = 88172645463325252ull;
    bool ok = true;
    for (u32 step = 0; step < 4000 && ok; ++step) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      u64 key = (x % 300) * 64;
      size_t at = ref.size();
      for (size_t i = 0; i < ref.size(); ++i)
        if (ref[i].first == key) at = i;
      if (x & 0x100000) {
        bool removed = vn::hash::remove(h, key);
        ok = removed == (at != ref.size());
        if (at != ref.size()) ref.erase(ref.begin() + (long)at);
      } else {
        vn::hash::set(h, key, x);
        if (at == ref.size())
          ref.emplace_back(key, x);
        else
          ref[at].second = x;
      }
      ok = ok && vn::hash::size(h) == ref.size();
    }
    for (auto& r : ref) ok = ok && vn::hash::get(h, r.first, (u64)0) == r.second;
    EXPECT("set and remove agree with a reference map", ok);
  }

  {  // clear keeps the storage until the next insertion
    vn::Hash<u32> h(&counter);
    for (u32 i = 0; i < 20; ++i) vn::hash::set(h, i, i);
    u32 live = counter.live();
    vn::hash::clear(h);
    EXPECT("clear empties the map",
               vn::hash::size(h) == 0 && !vn::hash::has(h, 3) && counter.live() == live);
    vn::hash::set(h, 3, 33u);
    EXPECT("insertion after clear starts over with 10 buckets",
               h.buckets.count == 10 && vn::hash::get(h, 3, 0u) == 33 && vn::hash::size(h) == 1);
  }
  {  // emptied keeping the buckets, a map refilled frame after frame answers as a fresh one
    vn::Hash<u32> kept(&counter);
    bool same = true;
    u64 buckets = 0;
    for (u32 frame = 0; frame < 4; ++frame) {
      vn::Hash<u32> fresh(&counter);
      vn::hash::clear_keeping_buckets(kept);
      const u32 n = frame % 2 ? 40 : 300;  // smaller and larger refills
      for (u32 i = 0; i < n; ++i) {
        const u64 key = (u64)(i * 7919u + frame) * 64;
        vn::hash::set(kept, key, i + frame);
        vn::hash::set(fresh, key, i + frame);
      }
      vn::hash::remove(kept, (u64)(5 * 7919u + frame) * 64);
      vn::hash::remove(fresh, (u64)(5 * 7919u + frame) * 64);
      same = same && vn::hash::size(kept) == vn::hash::size(fresh) && !vn::hash::has(kept, (u64)(n * 7919u + frame) * 64);
      for (u32 i = 0; i < n + 5; ++i) {
        const u64 key = (u64)(i * 7919u + frame) * 64;
        same = same && vn::hash::get(kept, key, 0xFFu) == vn::hash::get(fresh, key, 0xFFu);
      }
      for (u64 e = 0; e < vn::hash::size(kept); ++e) same = same && kept.entries.items[e].key == fresh.entries.items[e].key;
      if (frame == 0) buckets = kept.buckets.count;
      // An entry of an earlier frame never answers.
      for (u32 i = 0; frame > 0 && i < 40; ++i) same = same && !vn::hash::has(kept, (u64)(i * 7919u + frame - 1) * 64);
    }
    EXPECT("a map emptied keeping its buckets finds what a fresh map finds, in the same order", same);
    EXPECT("its buckets stay for the next frame", kept.buckets.count >= buckets && buckets > 0);
  }
  EXPECT("every map returned its storage", counter.live() == 0);
}

void register_containers() {
  vorn::test::register_test("containers", "array", array_growth_case);
  vorn::test::register_test("containers", "hash", hash_case);
}

VORN_TEST_REGISTRAR(register_containers);

}  // namespace

}}  // namespace VORN_UNIT
