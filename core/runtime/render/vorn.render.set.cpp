// Render sets: membership and change marks.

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
  vn::array::push(s->geometries, geometry);
}

void set_remove(RenderSet set, Geometry geometry) {
  RenderSetData* s = render_set_of(current(), set);
  GeometryData* g = geometry_record(geometry);
  if (!s || !g) return;
  i64 at = vn::array::index_of(g->sets, set);
  if (at < 0) return;
  vn::array::remove_swap(g->sets, (u64)at);
  i64 in = vn::array::index_of(s->geometries, geometry);
  if (in >= 0) vn::array::remove_swap(s->geometries, (u64)in);
  vn::hash::remove(s->changed, geometry);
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

namespace internal {

void sets_free(Renderer* r) {
  while (parray<RenderSetData*>::size(r->_sets) > 0) destroy_set(r->_sets.handle_at(1));
}

}  // namespace internal

i32 set_get_count(RenderSet set) {
  const RenderSetData* s = render_set_of(current(), set);
  return s ? (i32)s->geometries.count : 0;
}

void set_get_geometry(RenderSet set, vn::Array<Geometry>& out) {
  if (const RenderSetData* s = render_set_of(current(), set)) vn::array::append(out, s->geometries);
}

}  // namespace vorn::render
