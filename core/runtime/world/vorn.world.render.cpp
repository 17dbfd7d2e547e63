// The world's render entry points: geometry bookkeeping between the world's set and the
// entities' own sets, render states as toggles, the render calls and the deferred slot, text
// timing, billboard kinds and the entity visual box.

#include "core/runtime/world/vorn.world.render.h"

#include <cmath>
#include <limits>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vorn.toggle.h"
#include "core/runtime/render/vorn.draw.h"
#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/render/vorn.render.submit.h"
#include "core/runtime/world/ui/vorn.world.ui.h"
#include "core/runtime/profiler/vorn.profiler.h"
#include "core/runtime/world/vorn.camera.h"
#include "core/runtime/world/vorn.world.context.h"
#include "core/runtime/world/vorn.world.internal.h"

namespace vorn::world {

namespace {

// The view's target goes to the render views from the start; submission is filled in by the
// render frames when they start.
RenderOutput g_world_render_output{
    render::render_view_set_target, render::submit_view,
    [](render::RenderSet set, render::RenderPath path, render::RenderView view, bool wait) {
      render::submit_now_view(set, path, view, wait ? 1 : 0);
    }};
DeferredRender g_world_deferred_render;

WorldRender* world_render_of(World world) {
  WorldData* wd = get_data(world);
  return wd ? wd->_render : nullptr;
}

constexpr u64 world_render_state_key(ID32 state, Entity e) { return (u64)state << 32 | e; }

// Fetches the bucket a look-up of `key` reads first.
template <typename V>
void prefetch_bucket(const vn::Hash<V>& h, u64 key) {
  if (h.buckets.count) __builtin_prefetch(h.buckets.items + vn::hash::bucket_of(key, h.buckets.count));
}

// The live toggle of (entity, state), 0 when none.
u32 world_render_toggle(const WorldRender& wr, Entity e, ID32 state) {
  u64 stored = vn::hash::get(wr._render_states, world_render_state_key(state, e), (u64)0);
  u32 t = (u32)(stored & 0xffffffffu);
  return t && toggle::valid(t) ? t : 0;
}

bool world_render_effective(const WorldRender& wr, Entity e, ID32 state) {
  if (!e) return true;
  u32 t = world_render_toggle(wr, e, state);
  return t ? toggle::get_all(t) : true;
}

// The entity's own set, 0 while it has none.
render::RenderSet entity_set_of(u64 entry) { return entry & kEntityRenderSet ? (render::RenderSet)entry : 0; }

// Appends the geometry of the entity's own set as set_get_geometry gives it: its set's, else
// its one geometry while that is live (a destroyed geometry leaves the sets that hold it).
void entity_geometry(const WorldRender& wr, Entity e, vn::Array<render::Geometry>& out) {
  const u64 entry = vn::hash::get(wr._entity_render, e, (u64)0);
  if (render::RenderSet own = entity_set_of(entry)) return render::set_get_geometry(own, out);
  const render::Geometry one = (render::Geometry)entry;
  if (one && render::geometry::valid(one)) vn::array::push(out, one);
}

// Writes the entity's value of the state onto each geometry of its own set in the world set.
void world_render_apply(WorldData& wd, Entity e, ID32 state, bool value) {
  vn::Array<render::Geometry> geos(wd._allocator);
  entity_geometry(*wd._render, e, geos);
  for (render::Geometry g : geos) {
    if (state == kRenderVisible)
      render::set_geo_visible(wd._render_set, g, value);
    else
      render::set_geo_state(wd._render_set, state, g, value);
  }
}

void world_render_submit(const DeferredRender& r) {
  const RenderOutput& out = g_world_render_output;
  if (r.immediate) {
    if (out.submit_now) out.submit_now(r.set, r.path, r.view, r.wait);
  } else if (out.submit) {
    out.submit(r.set, r.path, r.view);
  }
}

// Steps shared by the three render calls.
bool world_render_draw(const char* zone, World world, Entity camera_entity, render::RenderPath path,
                       render::RenderSet set, bool use_world_set, ID32 target, glm::vec4 region, i32 flags,
                       bool deferred, bool immediate, bool wait) {
  WorldData* wd = get_data(world);
  if (!wd) {
    spdlog::error("vorn / world / {}: world {} is not valid, nothing drawn\n", zone, world);
    return false;
  }
  // Moves made since the world's last sync (a game's tick draws before the tick it requested
  // runs) reach the renderer first, so the draw shows the entities where they are now.
  transform::sync_all(*wd);
  if (!(wd = get_data(world))) return false;
  render::RenderView view = camera::get_render_view(camera_entity);
  if (!view || !render::render_view_valid(view)) {
    spdlog::error("vorn / world / {}: entity {} has no camera with a render view, nothing drawn\n", zone,
                  camera_entity);
    return false;
  }
  profiler::push(zone);
  // The UI contexts draw first; their commit comes right before the submission.
  vn::Array<u32> unrendered(get_allocator());
  ui::render(world, unrendered);
  if (g_world_render_output.set_target) g_world_render_output.set_target(view, target, region, flags);
  DeferredRender r;
  r.pending = true;
  r.immediate = immediate;
  r.world = world;
  r.set = use_world_set ? wd->_render_set : set;
  r.path = path;
  r.view = view;
  r.wait = wait;
  if (deferred) {
    g_world_deferred_render = r;
  } else {
    ui::render_commit(world);
    world_render_submit(r);
  }
  profiler::pop();
  return true;
}

}  // namespace

// --- geometry -----------------------------------------------------------------------------------

render::RenderSet get_render_set(World world) {
  WorldData* wd = get_data(world);
  return wd ? wd->_render_set : 0;
}

void render_set_add(World world, render::Geometry geometry, Entity e) {
  WorldData* wd = get_data(world);
  if (!wd || !wd->_render) return;
  profiler::push("world.render_set_add");
  WorldRender& wr = *wd->_render;
  // The geometry -> entity map and the entity's entry are cold: their buckets are fetched
  // while the world set takes the geometry.
  if (e) prefetch_bucket(wr._render_entities, geometry), prefetch_bucket(wr._entity_render, e);
  render::set_add_visible(wd->_render_set, geometry, world_render_effective(wr, e, kRenderVisible));
  for (ID32 state : wr._render_state_list)
    if (state != kRenderVisible)
      render::set_geo_state(wd->_render_set, state, geometry, world_render_effective(wr, e, state));
  if (e) {
    vn::hash::set(wr._render_entities, geometry, e);
    // An entity's first geometry stays in its entry; a set, once made, lists its geometry and,
    // like any set made from a list, its tree waits for a query of that set.
    const render::Geometry live = render::geometry::valid(geometry) ? geometry : 0;
    u64* entry = vn::hash::get_ptr(wr._entity_render, e);
    if (!entry) {
      vn::hash::set(wr._entity_render, e, (u64)live);
    } else if (render::RenderSet own = entity_set_of(*entry)) {
      render::set_add(own, geometry);
    } else if (const render::Geometry one = (render::Geometry)*entry; live && one != live) {
      if (!one || !render::geometry::valid(one)) {
        *entry = live;
      } else {
        const render::Geometry both[2] = {one, live};
        render::RenderSet made = 0;
        render::create_set_from(made, both, 2, 0);
        if (made) *entry = kEntityRenderSet | made;
      }
    }
  }
  profiler::pop();
}

void render_set_remove(World world, render::Geometry geometry, Entity e) {
  WorldData* wd = get_data(world);
  if (!wd || !wd->_render) return;
  render::set_remove(wd->_render_set, geometry);
  if (!e) return;
  vn::hash::remove(wd->_render->_render_entities, geometry);
  u64* entry = vn::hash::get_ptr(wd->_render->_entity_render, e);
  if (!entry) return;
  if (render::RenderSet own = entity_set_of(*entry))
    render::set_remove(own, geometry);
  else if ((render::Geometry)*entry == geometry)
    *entry = 0;
}

Entity render_get_entity(World world, render::Geometry geometry) {
  WorldRender* wr = world_render_of(world);
  return wr ? vn::hash::get(wr->_render_entities, geometry, (Entity)0) : 0;
}

render::RenderSet render_get_entity_set(World world, Entity e) {
  WorldRender* wr = world_render_of(world);
  u64* entry = wr ? vn::hash::get_ptr(wr->_entity_render, e) : nullptr;
  if (!entry) return 0;
  if (render::RenderSet own = entity_set_of(*entry)) return own;
  // Made now from the entity's one geometry (none when it has left or is gone).
  const render::Geometry one = (render::Geometry)*entry;
  render::RenderSet made = 0;
  render::create_set_from(made, &one, one ? 1 : 0, 0);
  if (made) *entry = kEntityRenderSet | made;
  return made;
}

u32 render_fill_set_from(World world, const vn::Array<Entity>& entities, ID32 filter, render::RenderSet target) {
  WorldData* wd = get_data(world);
  if (!wd || !wd->_render || !render::valid_set(target)) return 0;
  render::set_clear(target);
  u32 count = 0;
  vn::Array<render::Geometry> geos(wd->_allocator);
  for (Entity e : entities) {
    vn::array::clear(geos);
    entity_geometry(*wd->_render, e, geos);
    for (render::Geometry g : geos) {
      if (filter && !render::set_get_geo_state(wd->_render_set, filter, g)) continue;
      render::set_add(target, g);
      count += 1;
    }
  }
  return count;
}

// --- states -------------------------------------------------------------------------------------

void render_set_state(World world, Entity e, ID32 state, bool value, ID32 element) {
  WorldData* wd = get_data(world);
  if (!wd || !wd->_render || !e) return;
  WorldRender& wr = *wd->_render;
  u32 t = world_render_toggle(wr, e, state);
  if (!t) {
    t = toggle::create();
    if (!t) {
      spdlog::error("vorn / world / render state: no toggle for entity {}\n", e);
      return;
    }
    toggle::set(t, kRenderDefaultElement, true);
    vn::hash::set(wr._render_states, world_render_state_key(state, e), (u64)e << 32 | t);
    if (vn::array::index_of(wr._render_state_list, state) < 0) vn::array::push(wr._render_state_list, state);
  }
  toggle::set(t, element, value);
  world_render_apply(*wd, e, state, toggle::get_all(t));
}

void render_clear_state(World world, Entity e, ID32 state, ID32 element) {
  WorldData* wd = get_data(world);
  if (!wd || !wd->_render) return;
  u32 t = world_render_toggle(*wd->_render, e, state);
  if (!t) return;
  toggle::remove(t, element);
  world_render_apply(*wd, e, state, toggle::get_all(t));
}

bool render_get_state(World world, Entity e, ID32 state, ID32 element) {
  WorldRender* wr = world_render_of(world);
  u32 t = wr ? world_render_toggle(*wr, e, state) : 0;
  if (!t) return true;
  // An element the toggle does not hold (never set, or cleared) holds nothing off.
  vn::Array<u64> held(wr->_render_state_list.allocator);
  toggle::keys(t, held);
  return vn::array::index_of(held, (u64)element) < 0 || toggle::get(t, element);
}

bool render_get_state(World world, Entity e, ID32 state) {
  WorldRender* wr = world_render_of(world);
  return wr ? world_render_effective(*wr, e, state) : true;
}

void render_set_visible(World world, Entity e, bool visible, ID32 element) {
  render_set_state(world, e, kRenderVisible, visible, element);
}

bool render_get_visible(World world, Entity e, ID32 element) { return render_get_state(world, e, kRenderVisible, element); }

bool render_get_visible(World world, Entity e) { return render_get_state(world, e, kRenderVisible); }

void set_visible(World world, bool visible) {
  WorldData* wd = get_data_live(world);
  if (!wd) return;
  vn::Array<Entity> entities(wd->_allocator);
  for (auto& e : wd->_entities) vn::array::push(entities, (Entity)e.key);
  for (Entity e : entities) render_set_visible(world, e, visible, kRenderWorldElement);
}

// --- drawing ------------------------------------------------------------------------------------

void set_render_output(RenderOutput output) { g_world_render_output = std::move(output); }

const RenderOutput& render_output() { return g_world_render_output; }

bool render(World world, Entity camera, render::RenderPath path, ID32 target, glm::vec4 region, i32 flags,
            bool deferred) {
  return world_render_draw("vorn::world::render", world, camera, path, 0, true, target, region, flags, deferred,
                           false, false);
}

bool render_world(World world, Entity camera, render::RenderPath path, render::RenderSet set, ID32 target,
                  glm::vec4 region, i32 flags, bool deferred) {
  return world_render_draw("vorn::world::render_world", world, camera, path, set, false, target, region, flags,
                           deferred, false, false);
}

bool render_world_now(World world, Entity camera, render::RenderPath path, render::RenderSet set, ID32 target,
                      glm::vec4 region, i32 flags, bool deferred, bool wait) {
  return world_render_draw("vorn::world::render_world_now", world, camera, path, set, false, target, region, flags,
                           deferred, true, wait);
}

bool render_ui(World world, vn::Array<u32>& unrendered) {
  if (!get_data(world)) return false;
  profiler::push("vorn::world::render_ui");
  ui::render(world, unrendered);
  profiler::pop();
  return true;
}

bool finish_deferred_render() {
  if (!g_world_deferred_render.pending) return false;
  profiler::push("vorn::world::finish_deferred_render");
  DeferredRender r = g_world_deferred_render;
  g_world_deferred_render.pending = false;
  // Anything may have gone between the render call and now.
  const char* gone = !valid(r.world)                     ? "its world"
                     : !render::valid_set(r.set)          ? "its render set"
                     : !render::path_valid(r.path)        ? "its render path"
                     : !render::render_view_valid(r.view) ? "its render view"
                                                          : nullptr;
  if (gone)
    spdlog::warn("vorn / world / finish_deferred_render: {} is gone, the deferred render is dropped\n", gone);
  else {
    ui::render_commit(r.world);
    world_render_submit(r);
  }
  profiler::pop();
  return gone == nullptr;
}

const DeferredRender& deferred_render() { return g_world_deferred_render; }

// --- text timing and billboards -----------------------------------------------------------------

TextTimingFn text_timing(World world) {
  return [world](TextTimingScope scope, f64 fallback_delta, f64 fallback_time) -> f64 {
    WorldData* wd = get_data(world);
    if (!wd) return scope == kTextTimingElapsed ? fallback_time : fallback_delta;
    return scope == kTextTimingElapsed ? wd->_time : wd->_delta;
  };
}

namespace {
struct BillboardKindName {
  BillboardKind kind;
  const char* name;
  ID32 id;
};
#define VORN_BILLBOARD_KIND(kind, name) {BillboardKind::kind, name, core::id32(name)}
constexpr BillboardKindName kBillboardKindNames[] = {
    VORN_BILLBOARD_KIND(none, "none"), VORN_BILLBOARD_KIND(billboard, "billboard"),
    VORN_BILLBOARD_KIND(fixed_scale, "fixed_scale"), VORN_BILLBOARD_KIND(fixed_screen_scale, "fixed_screen_scale")};
#undef VORN_BILLBOARD_KIND
}  // namespace

BillboardKind billboard_kind_from_id(ID32 id) {
  for (const BillboardKindName& k : kBillboardKindNames)
    if (k.kind != BillboardKind::none && k.id == id) return k.kind;
  return BillboardKind::none;
}

const char* billboard_kind_name(BillboardKind kind) {
  for (const BillboardKindName& k : kBillboardKindNames)
    if (k.kind == kind) return k.name;
  return "none";
}

// --- visual box ---------------------------------------------------------------------------------

namespace entity {

namespace {
void visual_collect_into(WorldData& wd, Entity e, vn::Array<render::Geometry>& out, vn::Array<Entity>& seen) {
  if (vn::array::index_of(seen, e) >= 0) return;
  vn::array::push(seen, e);
  if (wd._render) entity_geometry(*wd._render, e, out);
  if (get_context_type(e) == EntityContextType::none) return;
  vn::Array<Entity> members(wd._allocator);
  list_context_all(e, members);
  for (Entity m : members)
    if (m != e && entity::valid(m)) visual_collect_into(wd, m, out, seen);
}
}  // namespace

void collect_visual_geometry(Entity e, vn::Array<render::Geometry>& out) {
  WorldData* wd = entity_world_data(e);
  if (!wd) return;
  vn::Array<Entity> seen(wd->_allocator);
  visual_collect_into(*wd, e, out, seen);
}

void get_visual_obb(Entity e, vn::Array<glm::vec3>& out) {
  WorldData* wd = entity_world_data(e);
  if (!wd) return;
  vn::Array<render::Geometry> geos(wd->_allocator);
  collect_visual_geometry(e, geos);
  vn::Array<glm::vec3> corners(wd->_allocator);
  for (render::Geometry g : geos) {
    if (!render::geometry::valid(g)) continue;
    vn::array::clear(corners);
    render::geometry::get_world_obb(g, corners);
    if (corners.count < 8) continue;
    if (out.count == 0)
      for (u64 i = 0; i < 8; ++i) vn::array::push(out, corners.items[i]);
    glm::vec3 lo(std::numeric_limits<f32>::infinity()), hi(-std::numeric_limits<f32>::infinity());
    for (const glm::vec3& p : out) lo = glm::min(lo, p), hi = glm::max(hi, p);
    for (u64 i = 0; i < 8; ++i) lo = glm::min(lo, corners.items[i]), hi = glm::max(hi, corners.items[i]);
    while (out.count < 8) vn::array::push(out, lo);
    const glm::vec3 box[8] = {{lo.x, hi.y, lo.z}, {hi.x, hi.y, lo.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z},
                              {lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, lo.y, hi.z}, {lo.x, lo.y, hi.z}};
    for (u64 i = 0; i < 8; ++i) out.items[i] = box[i];
  }
}

}  // namespace entity

// --- the world systems row ----------------------------------------------------------------------

namespace internal {

void render_register() {
  ContextHooks hooks = context_hooks();
  hooks.set_visible = [](World w, Entity e, bool visible) { render_set_visible(w, e, visible, kRenderDefaultElement); };
  set_context_hooks(std::move(hooks));
}

void render_create_world(WorldData& wd) {
  render::create_set(wd._render_set);
  wd._render = VN_NEW_TAG(wd._allocator, "world render", WorldRender, wd._allocator);
}

void render_release_world(WorldData& wd) {
  if (wd._render) {
    for (auto& s : wd._render->_entity_render) render::destroy_set(entity_set_of(s.value));
    for (auto& t : wd._render->_render_states) toggle::destroy((u32)(t.value & 0xffffffffu));
    VN_DELETE(wd._allocator, wd._render);
    wd._render = nullptr;
  }
  render::destroy_set(wd._render_set);
  wd._render_set = 0;
}

void draw_create_world(WorldData& wd) {
  // Made once the solid basis is loaded; worlds of a bare runtime have none.
  if (draw::initialized() && render::get_basis(draw::kSolidBasis)) wd._draw = draw::create(wd._render_set);
}

void draw_release_world(WorldData& wd) {
  draw::destroy(wd._draw);
  wd._draw = 0;
}

void render_forget_entity(WorldData& wd, Entity e) {
  if (!wd._render) return;
  WorldRender& wr = *wd._render;
  if (const u64* entry = vn::hash::get_ptr(wr._entity_render, e)) {
    const render::RenderSet own = entity_set_of(*entry);
    vn::Array<render::Geometry> geos(wd._allocator);
    entity_geometry(wr, e, geos);
    for (render::Geometry g : geos)
      if (vn::hash::get(wr._render_entities, g, (Entity)0) == e) vn::hash::remove(wr._render_entities, g);
    render::destroy_set(own);
    vn::hash::remove(wr._entity_render, e);
  }
  // A later entity may reuse the handle: its states start fresh.
  for (ID32 state : wr._render_state_list) {
    u64 key = world_render_state_key(state, e);
    u64 stored = vn::hash::get(wr._render_states, key, (u64)0);
    if (!stored) continue;
    toggle::destroy((u32)(stored & 0xffffffffu));
    vn::hash::remove(wr._render_states, key);
  }
}

}  // namespace internal

}  // namespace vorn::world
