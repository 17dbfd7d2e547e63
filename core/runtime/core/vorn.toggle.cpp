#include "core/runtime/core/vorn.toggle.h"

#include "core/runtime/core/vn/assert.h"
#include "core/runtime/core/vn/hash.h"
#include "core/runtime/core/vorn.core.h"
#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/parray.h"

namespace vorn::toggle {

namespace {

struct Element {
  i32 off_count;
  i32 link_count;
  u32 handle;
  u64 key;
  u32 links[kMaxToggleLinks];
};

struct Toggle {
  u32 handle = 0;
  parray<Element> elements;
  vn::Hash<u32> index;

  explicit Toggle(vn::Allocator* a) : elements(a), index(a) {}
};

struct State {
  vn::Allocator* allocator;
  parray<Toggle*> toggles;

  explicit State(vn::Allocator* a) : allocator(a), toggles(a) {}
};

State* g = nullptr;

// The live toggle of a handle; null for 0, a destroyed handle or before init (every entry
// point then does nothing or reads off).
Toggle* lookup(u32 handle) {
  if (!g || !handle || !parray<Toggle*>::valid(g->toggles, handle)) return nullptr;
  return g->toggles[handle];
}

// The live element of a key, or null.
Element* element_of(Toggle* t, u64 key) {
  u32 h = vn::hash::get(t->index, key, 0u);
  if (!h || !parray<Element>::valid(t->elements, h)) return nullptr;
  return &t->elements[h];
}

bool element_on(Toggle* t, const Element& e) {
  if (e.off_count > 0) return false;
  for (i32 i = 0; i < e.link_count; ++i) {
    u32 h = e.links[i];
    if (parray<Element>::valid(t->elements, h) && t->elements[h].off_count > 0) return false;
  }
  return true;
}

}  // namespace

void init() {
  if (g) return;
  vn::Allocator* a = core::alloc();
  g = VN_NEW_TAG(a, "init", State, a);
}

void shutdown() {
  if (!g) return;
  for (Toggle* t : g->toggles) VN_DELETE(g->allocator, t);
  vn::Allocator* a = g->allocator;
  VN_DELETE(a, g);
  g = nullptr;
}

bool initialized() { return g != nullptr; }

u32 create() {
  VORN_ASSERT_MSG(g, "toggle module is not initialised");
  Toggle* t = VN_NEW_TAG(g->allocator, "create", Toggle, g->allocator);
  if (!t) return 0;
  u32 h = parray<Toggle*>::add(g->toggles, t);
  if (!h) {
    VN_DELETE(g->allocator, t);
    return 0;
  }
  t->handle = h;
  return h;
}

bool valid(u32 toggle) { return g && parray<Toggle*>::valid(g->toggles, toggle); }

void destroy(u32 toggle) {
  Toggle* t = lookup(toggle);
  if (!t) return;
  VN_DELETE(g->allocator, t);
  parray<Toggle*>::remove(g->toggles, toggle, nullptr);
}

void set(u32 toggle, u64 key, bool on) {
  Toggle* t = lookup(toggle);
  if (!t) return;
  Element* e = element_of(t, key);
  if (!e) {
    u32 h = parray<Element>::add(t->elements, Element{});
    if (!h) return;
    e = &t->elements[h];
    e->handle = h;
    e->key = key;
    vn::hash::set(t->index, key, h);
  }
  if (!on)
    e->off_count += 1;
  else if (e->off_count > 0)
    e->off_count -= 1;
}

bool get(u32 toggle, u64 key) {
  Toggle* t = lookup(toggle);
  if (!t) return false;
  Element* e = element_of(t, key);
  return e && element_on(t, *e);
}

bool get_all(u32 toggle) {
  Toggle* t = lookup(toggle);
  if (!t) return false;
  for (const Element& e : t->elements)
    if (!element_on(t, e)) return false;
  return true;
}

void link(u32 toggle, u64 from, u64 to) {
  Toggle* t = lookup(toggle);
  if (!t) return;
  Element* from_ptr = element_of(t, from);
  Element* to_elem = element_of(t, to);
  if (!from_ptr || !to_elem) return;
  Element& from_elem = *from_ptr;
  for (i32 i = 0; i < from_elem.link_count; ++i)
    if (from_elem.links[i] == to_elem->handle) return;
  if (from_elem.link_count >= kMaxToggleLinks) {
    spdlog::warn("vorn / toggle / link / element `{}` already has {} links, the link to `{}` is dropped\n", from, kMaxToggleLinks, to);
    return;
  }
  from_elem.links[from_elem.link_count++] = to_elem->handle;
}

void remove(u32 toggle, u64 key) {
  Toggle* t = lookup(toggle);
  if (!t) return;
  Element* e = element_of(t, key);
  if (!e) return;
  parray<Element>::remove(t->elements, e->handle, nullptr);
  vn::hash::remove(t->index, key);
}

void keys(u32 toggle, vn::Array<u64>& out) {
  Toggle* t = lookup(toggle);
  if (!t) return;
  for (const Element& e : t->elements) vn::array::push(out, e.key);
}

void filter(u32 toggle, const vn::Array<u64>& in, vn::Array<u64>& out) {
  Toggle* t = lookup(toggle);
  if (!t) return;
  for (u64 key : in) {
    Element* e = element_of(t, key);
    if (e && element_on(t, *e)) vn::array::push(out, key);
  }
}

}  // namespace vorn::toggle
