#include "core/runtime/core/vorn.set.h"

#include "core/runtime/core/vn/assert.h"
#include "core/runtime/core/vn/hash.h"
#include "core/runtime/core/vorn.core.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/core/vn/parray.h"

namespace vorn::set {

namespace {

// The membership index is built on the first membership question and kept from then on, so
// sets that are only filled and read by position (event columns) never pay for it.
struct Set {
  u8 _tag;
  bool _indexed = false;
  vn::Array<u32> _items;
  vn::Hash<u32> _index;

  Set(vn::Allocator* a, u8 tag) : _tag(tag), _items(a, 4), _index(a) {}
};

struct State {
  vn::Allocator* allocator;
  parray<Set*> sets;

  explicit State(vn::Allocator* a) : allocator(a), sets(a) {}
};

State* g = nullptr;

// Dead handles stop in the pool's assertion; handle 0 selects the empty slot 0.
Set* lookup(u32 handle) {
  VORN_ASSERT_MSG(g, "set module is not initialised");
  Set* data = g->sets[handle];
  VORN_ASSERT(data);
  return data;
}

void free_set(Set* s) { VN_DELETE(g->allocator, s); }

Set* indexed(u32 handle) {
  Set* s = lookup(handle);
  if (!s->_indexed) {
    for (u32 v : s->_items) vn::hash::set(s->_index, (u64)v, v);
    s->_indexed = true;
  }
  return s;
}

}  // namespace

void init() {
  if (g) return;
  vn::Allocator* a = core::alloc();
  g = VN_NEW_TAG(a, "init", State, a);
}

void shutdown() {
  if (!g) return;
  for (Set* s : g->sets) free_set(s);
  vn::Allocator* a = g->allocator;
  VN_DELETE(a, g);
  g = nullptr;
}

bool initialized() { return g != nullptr; }

u32 create(u8 tag) {
  VORN_ASSERT_MSG(g, "set module is not initialised");
  Set* s = VN_NEW_TAG(g->allocator, "create", Set, g->allocator, tag);
  if (!s) return 0;
  u32 h = parray<Set*>::add(g->sets, s);
  if (!h) free_set(s);
  return h;
}

void destroy(u32 handle) {
  Set* s = lookup(handle);
  free_set(s);
  parray<Set*>::remove(g->sets, handle, nullptr);
}

bool valid(u32 handle) { return g && parray<Set*>::valid(g->sets, handle); }

void clear(u32 handle) {
  Set* s = lookup(handle);
  vn::array::clear(s->_items);
  vn::hash::clear(s->_index);
  s->_indexed = false;
}

void reserve(u32 handle, i32 count) {
  Set* s = lookup(handle);
  if (count > 0 && s->_items.capacity < (u64)count) vn::array::set_capacity(s->_items, (u64)count);
}

bool contains(u32 handle, u32 value) { return vn::hash::has(indexed(handle)->_index, (u64)value); }

bool contains_tagged(u32 handle, u64 tagged) { return contains(handle, (u32)core::untag(tagged)); }

void add(u32 handle, u32 value) {
  Set* s = lookup(handle);
  vn::array::push(s->_items, value);
  if (s->_indexed) vn::hash::set(s->_index, (u64)value, value);
}

void add_tagged(u32 handle, u64 tagged) { add(handle, (u32)core::untag(tagged)); }

void add_many(u32 handle, const vn::Array<u32>& values) {
  Set* s = lookup(handle);
  u64 want = s->_items.count + values.count;
  if (s->_items.capacity < want) vn::array::set_capacity(s->_items, want);
  vn::array::append(s->_items, values.items, values.count);
  if (s->_indexed)
    for (u32 v : values) vn::hash::set(s->_index, (u64)v, v);
}

bool remove(u32 handle, u32 value) {
  Set* s = lookup(handle);
  i64 at = vn::array::index_of(s->_items, value);
  if (at < 0) return false;
  vn::array::remove_ordered(s->_items, (u64)at);
  if (s->_indexed) vn::hash::remove(s->_index, (u64)value);
  return true;
}

bool remove_tagged(u32 handle, u64 tagged) { return remove(handle, (u32)core::untag(tagged)); }

u32 at(u32 handle, i32 index) {
  Set* data = lookup(handle);
  VORN_ASSERT(index >= 0 && index < (i32)vn::array::size(data->_items));
  return data->_items.items[index];
}

const u32* values(u32 handle) { return lookup(handle)->_items.items; }

u64 at_tagged(u32 handle, i32 index) {
  Set* data = lookup(handle);
  u32 v = at(handle, index);
  return data->_tag ? core::tag(v, (core::Tag)data->_tag) : (u64)v;
}

u32 count(u32 handle) { return (u32)vn::array::size(lookup(handle)->_items); }

}  // namespace vorn::set
