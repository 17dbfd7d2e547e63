#include "core/runtime/core/vorn.bytes.h"


#include "core/runtime/io/vorn.io.h"
#include "core/runtime/core/vn/parray.h"

namespace vorn::bytes {

namespace {

struct Entry {
  void* data;
  u64 size;
  bool owned;
  bool doomed;
  i32 holds;
};

struct Registry {
  parray<Entry> entries;
  explicit Registry(vn::Allocator* a) : entries(a) {}
};

// Made on first use and never torn down.
Registry& registry() {
  static Registry* r = new Registry(io::alloc());
  return *r;
}

Entry* live(u32 handle) {
  Registry& r = registry();
  if (!parray<Entry>::valid(r.entries, handle)) return nullptr;
  return &r.entries[handle];
}

void free_block(Entry& e) {
  if (e.owned && e.data) io::alloc()->deallocate(e.data);
  e.data = nullptr;
}

void destroy_now(u32 handle, Entry& e) {
  free_block(e);
  parray<Entry>::remove(registry().entries, handle, nullptr);
}

}  // namespace

u32 create(void* data, u64 size, bool owned) {
  return parray<Entry>::add(registry().entries, Entry{data, size, owned, false, 0});
}

void set(u32 handle, void* data, u64 size, bool owned) {
  Entry* e = live(handle);
  if (!e) return;
  if (e->owned && e->data && e->data != data) io::alloc()->deallocate(e->data);
  e->data = data;
  e->size = size;
  e->owned = owned;
}

void destroy(u32 handle) {
  Entry* e = live(handle);
  if (!e) return;
  if (e->holds > 0) {
    e->doomed = true;
    return;
  }
  destroy_now(handle, *e);
}

void* data(u32 handle) {
  Entry* e = live(handle);
  return e ? e->data : nullptr;
}

u64 size(u32 handle) {
  Entry* e = live(handle);
  return e ? e->size : 0;
}

bool valid(u32 handle) { return live(handle) != nullptr; }

bool hold(u32 handle) {
  Entry* e = live(handle);
  if (!e) return false;
  e->holds += 1;
  return true;
}

void release(u32 handle) {
  Entry* e = live(handle);
  if (!e || e->holds <= 0) return;
  e->holds -= 1;
  if (e->holds == 0 && e->doomed) destroy_now(handle, *e);
}

bool destroy_pending(u32 handle) {
  Entry* e = live(handle);
  return e && e->doomed;
}

}  // namespace vorn::bytes
