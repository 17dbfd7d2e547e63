// Render sets: membership (a list in set order with each member's index beside it, so removals
// take constant time) and change marks.

#include "core/runtime/render/vorn.render.set.h"

#include <spdlog/spdlog.h>

#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.internal.h"

namespace vorn::render {

namespace {

RenderSetData* render_set_of(Renderer* r, RenderSet s) {
  return r && s && parray<RenderSetData*>::valid(r->_sets, s) ? r->_sets[s] : nullptr;
}

void render_set_mark(Geometry geometry, u32 bit) {
  Renderer* r = current();
  GeometryData* g = geometry_record(geometry);
  if (!g) return;
  for (u32 s : g->sets) {
    RenderSetData* set = render_set_of(r, s);
    if (!set) continue;
    u32* marks = vn::hash::get_ptr(set->changed, geometry);
    if (marks)
      *marks |= bit;
    else
      vn::hash::set(set->changed, geometry, bit);
  }
}

bool render_set_has(const RenderSetData* s, Geometry geometry) { return vn::hash::has(s->position, geometry); }

// Drops the member at its index: the last member takes its place (and its index).
void render_set_unlist(RenderSetData* s, Geometry geometry) {
  const u32* at = vn::hash::get_ptr(s->position, geometry);
  if (!at) return;
  u64 index = *at;
  vn::hash::remove(s->position, geometry);
  vn::array::remove_swap(s->geometries, index);
  if (index < s->geometries.count) vn::hash::set(s->position, s->geometries.items[index], (u32)index);
}

}  // namespace

void create_set(RenderSet& out) {
  out = 0;
  Renderer* r = current();
  if (!r) return;
  auto* s = VN_NEW_TAG(r->_allocator, "create_set", RenderSetData, r->_allocator);
  out = parray<RenderSetData*>::add(r->_sets, s);
  if (!out) {
    spdlog::error("vorn / render / set / cannot create a set: the pool is full\n");
    VN_DELETE(r->_allocator, s);
  }
}

void destroy_set(RenderSet set) {
  Renderer* r = current();
  RenderSetData* s = render_set_of(r, set);
  if (!s) return;
  for (Geometry g : s->geometries)
    if (GeometryData* gd = geometry_record(g)) {
      i64 at = vn::array::index_of(gd->sets, set);
      if (at >= 0) vn::array::remove_swap(gd->sets, (u64)at);
    }
  parray<RenderSetData*>::remove(r->_sets, set, nullptr);
  VN_DELETE(r->_allocator, s);
}

bool set_valid(RenderSet set) { return render_set_of(current(), set) != nullptr; }

const RenderSetData* set_data(RenderSet set) { return render_set_of(current(), set); }

void set_add(RenderSet set, Geometry geometry) {
  RenderSetData* s = render_set_of(current(), set);
  GeometryData* g = geometry_record(geometry);
  if (!s || !g) return;
  if (vn::array::index_of(g->sets, set) >= 0) return;
  vn::array::push(g->sets, set);
  vn::hash::set(s->position, geometry, (u32)s->geometries.count);
  vn::array::push(s->geometries, geometry);
}

void set_remove(RenderSet set, Geometry geometry) {
  RenderSetData* s = render_set_of(current(), set);
  GeometryData* g = geometry_record(geometry);
  if (!s || !g) return;
  i64 at = vn::array::index_of(g->sets, set);
  if (at < 0) return;
  vn::array::remove_swap(g->sets, (u64)at);
  render_set_unlist(s, geometry);
  vn::hash::remove(s->changed, geometry);
  vn::hash::remove(s->hidden, geometry);
  for (ID32 state : s->state_ids) vn::hash::remove(s->geo_states, (u64)state << 32 | geometry);
}

void set_remove_geometry_everywhere(Geometry geometry) {
  GeometryData* g = geometry_record(geometry);
  if (!g) return;
  while (g->sets.count > 0) set_remove(g->sets.items[g->sets.count - 1], geometry);
}

void set_geometry_moved(Geometry geometry) { render_set_mark(geometry, kSetMoved); }

void set_geometry_bounds_changed(Geometry geometry) { render_set_mark(geometry, kSetBoundsChanged); }

u32 set_changes(RenderSet set, Geometry geometry) {
  RenderSetData* s = render_set_of(current(), set);
  return s ? vn::hash::get(s->changed, geometry, 0u) : 0;
}

void set_clear_changes(RenderSet set) {
  if (RenderSetData* s = render_set_of(current(), set)) vn::hash::clear(s->changed);
}

void set_get_geometry(RenderSet set, vn::Array<Geometry>& out) {
  RenderSetData* s = render_set_of(current(), set);
  if (!s) return;
  for (Geometry g : s->geometries)
    if (!vn::hash::size(s->hidden) || !vn::hash::has(s->hidden, g)) vn::array::push(out, g);
}

void set_clear(RenderSet set) {
  RenderSetData* s = render_set_of(current(), set);
  if (!s) return;
  while (s->geometries.count > 0) {
    Geometry g = s->geometries.items[s->geometries.count - 1];
    u64 before = s->geometries.count;
    set_remove(set, g);
    // A member whose record is gone cannot unlink itself: drop its entry here.
    if (s->geometries.count == before) {
      vn::hash::remove(s->position, g);
      vn::array::pop(s->geometries);
      vn::hash::remove(s->changed, g);
      vn::hash::remove(s->hidden, g);
      for (ID32 state : s->state_ids) vn::hash::remove(s->geo_states, (u64)state << 32 | g);
    }
  }
}

void set_geo_visible(RenderSet set, Geometry geometry, bool visible) {
  RenderSetData* s = render_set_of(current(), set);
  if (!s || !render_set_has(s, geometry)) return;
  if (visible)
    vn::hash::remove(s->hidden, geometry);
  else
    vn::hash::set(s->hidden, geometry, (u8)1);
}

bool set_get_geo_visible(RenderSet set, Geometry geometry) {
  RenderSetData* s = render_set_of(current(), set);
  return s && render_set_has(s, geometry) && !vn::hash::has(s->hidden, geometry);
}

void set_geo_state(RenderSet set, ID32 state, Geometry geometry, bool value) {
  RenderSetData* s = render_set_of(current(), set);
  if (!s || !render_set_has(s, geometry)) return;
  if (vn::array::index_of(s->state_ids, state) < 0) vn::array::push(s->state_ids, state);
  vn::hash::set(s->geo_states, (u64)state << 32 | geometry, (u8)(value ? 1 : 0));
}

bool set_get_geo_state(RenderSet set, ID32 state, Geometry geometry) {
  RenderSetData* s = render_set_of(current(), set);
  if (!s || !render_set_has(s, geometry)) return false;
  return vn::hash::get(s->geo_states, (u64)state << 32 | geometry, (u8)1) != 0;
}

namespace internal {

void sets_free(Renderer* r) {
  while (parray<RenderSetData*>::size(r->_sets) > 0) destroy_set(r->_sets.handle_at(1));
}

}  // namespace internal

i32 set_get_count(RenderSet set) {
  RenderSetData* s = render_set_of(current(), set);
  if (!s) return 0;
  if (!vn::hash::size(s->hidden)) return (i32)s->geometries.count;
  i32 visible = 0;
  for (Geometry g : s->geometries) visible += vn::hash::has(s->hidden, g) ? 0 : 1;
  return visible;
}

}  // namespace vorn::render
