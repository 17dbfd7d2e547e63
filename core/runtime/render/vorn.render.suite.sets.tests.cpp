// The render-set checks, one body run two ways: as the case "render set" of suite "render" (the
// render test project's basis "vorn: material_basis/test", the change block's definition from
// the asset database) and as suite "render.sets" on the recording device (a material of the
// geometry fixture, the definition read from the engine module's file). The body drives every
// sync, send and clear itself; no frame runs while it works.
//
// Groups, in order: the sync queue, adding, sets derived from lists, transient sets, child
// sets, a diamond of sets, queries through child sets, triangle trees through child sets,
// watching, the change block, destroyed geometry, moves before a sync, hiding every member,
// hidden members of a triangle tree. The triangle groups read vertices back from the device: on the null device
// they report SKIP.
// The case "render set" adds one group over real frames of the game (`runtime::frame`): the
// records of the sync before "visual" go out in the next frame's "wire.dispatch".

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <spdlog/spdlog.h>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/core/vorn.tasks.h"
#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.geometry.testing.h"
#include "core/runtime/render/vorn.render.material.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/render/vorn.render.suite.tests.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/render/vorn.render.vertices.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/vorn.runtime.game.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/vorn.runtime.ticks.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/wire/vorn.wire.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.sets");

namespace render_suite_sets {

using namespace vorn;
using namespace vorn::render;
using set_bvh_internal::clear_changes;
using set_bvh_internal::send_changes;
using set_bvh_internal::sync_all;

// What a run of the body needs: the renderer, the material of every box, the suite the checks
// report under, and the change block's definition text ("" when it was not found).
struct SetRun {
  Renderer* r;
  Material mat;
  const char* suite;
  std::string definition;
  bool definition_from_assets;
  Material quad_mat = 0;  // its basis reads "pos" (float4, stride 16) from slot 0
};

#define SET_CHECK(description, expr) VORN_CHECK(run.suite, "render_set/" description, expr)

SetData* data_of(Renderer* r, RenderSet s) { return parray<SetData*>::valid(r->_sets, s) ? r->_sets[s] : nullptr; }

u64 queued_times(Renderer* r, RenderSet s) {
  u64 n = 0;
  for (RenderSet q : r->_sets_queued) n += q == s ? 1 : 0;
  return n;
}

bool finds(RenderSet s, glm::fvec3 p) { return set_bvh_any_aabb(s, p - glm::fvec3(0.5f), p + glm::fvec3(0.5f)); }

bool owns(Renderer* r, Geometry g, RenderSet s) {
  return parray<GeometryData*>::valid(r->_geo, g) && vn::array::index_of(r->_geo[g]->sets, s) >= 0;
}

bool slots_agree(Renderer* r, RenderSet s) {
  SetData* d = data_of(r, s);
  if (!d || !d->bvh_data) return true;
  const SetBVHData& b = *d->bvh_data;
  if (vn::hash::size(b.geo_slot) != b.geo_index.count) return false;
  for (u64 i = 0; i < b.geo_index.count; ++i)
    if (vn::hash::get(b.geo_slot, b.geo_index.items[i], -1) != (i32)i) return false;
  return true;
}

u64 count_kind(const vn::Array<SetChange>& records, const char* kind) {
  u64 n = 0;
  for (const SetChange& c : records) n += c.kind == core::id32(kind) ? 1 : 0;
  return n;
}

void move_to(Geometry g, f32 x, f32 y, f32 z) { geometry::set_world(g, render::test::geo_translation(x, y, z)); }

Geometry box(const SetRun& run, f32 x, f32 y, f32 z) {
  Geometry g = geometry::create(PrimitiveType::triangles, run.mat, 3);
  geometry::set_aabb(g, glm::vec3(0.0f), glm::vec3(1.0f));
  move_to(g, x, y, z);
  return g;
}

RenderSet new_set() {
  RenderSet s = 0;
  create_set(s);
  return s;
}

RenderSet set_with(std::initializer_list<Geometry> members) {
  RenderSet s = new_set();
  for (Geometry g : members) set_add(s, g);
  return s;
}

void destroy_all(std::initializer_list<Geometry> geometries) {
  for (Geometry g : geometries) geometry::destroy(g);
}

void destroy_sets(std::initializer_list<RenderSet> sets) {
  for (RenderSet s : sets) destroy_set(s);
}

vn::Array<Geometry> list_of(std::initializer_list<Geometry> items) {
  vn::Array<Geometry> out(vn::scratch_allocator(), 4);
  for (Geometry g : items) vn::array::push(out, g);
  return out;
}

void group_queue(const SetRun& run) {
  Renderer* r = run.r;
  Geometry first = box(run, 0, 0, 0), second = box(run, 10, 0, 0);
  RenderSet set = new_set();
  SET_CHECK("queue/new_set_is_not_queued", data_of(r, set)->bvh_data == nullptr && queued_times(r, set) == 0);
  set_add(set, first);
  set_add(set, second);
  SetBVHData* bvh = data_of(r, set)->bvh_data;
  SET_CHECK("queue/adding_queues_it_once", bvh && bvh->queued && queued_times(r, set) == 1);
  bool found = finds(set, glm::fvec3(10.0f, 0.0f, 0.0f));
  SET_CHECK("queue/a_query_syncs_it", found && bvh && !bvh->structure_dirty);
  SET_CHECK("queue/a_query_leaves_it_queued_for_the_frame", bvh && bvh->queued && queued_times(r, set) == 1);
  sync_all();
  SET_CHECK("queue/sync_all_empties_it", bvh && !bvh->queued && queued_times(r, set) == 0);
  move_to(second, 40, 0, 0);
  SET_CHECK("queue/a_move_queues_it_again", bvh && bvh->queued && queued_times(r, set) == 1);
  SET_CHECK("queue/the_move_is_found_without_a_manual_sync",
            finds(set, glm::fvec3(40.0f, 0.0f, 0.0f)) && !finds(set, glm::fvec3(10.0f, 0.0f, 0.0f)));
  move_to(first, 0, 5, 0);
  move_to(first, 0, 6, 0);
  set_remove(set, second);
  SET_CHECK("queue/many_changes_queue_it_once", queued_times(r, set) == 1);
  destroy_set(set);
  sync_all();
  SET_CHECK("queue/a_destroyed_set_leaves_with_the_next_sync", queued_times(r, set) == 0);
  destroy_all({first, second});
}

void group_add(const SetRun& run) {
  Renderer* r = run.r;
  Geometry g = box(run, 0, 0, 0);
  RenderSet set = new_set();
  set_add(set, g);
  set_add(set, g);
  u64 owned = 0;
  for (RenderSet s : r->_geo[g]->sets) owned += s == set ? 1 : 0;
  SET_CHECK("add/twice_keeps_one_entry",
            owned == 1 && set_get_count(set) == 1 && data_of(r, set)->bvh_data->geo_index.count == 1);
  set_geo_visible(set, g, false);
  set_add(set, g);
  SET_CHECK("add/again_leaves_a_hidden_geometry_hidden", set_get_count(set) == 0 && set_get_count_all(set) == 1);
  RenderSet outside = new_set();
  set_geo_visible(outside, g, true);
  set_geo_visible(outside, g, false);
  SET_CHECK("add/visibility_on_a_non_member_adds_nothing",
            set_get_count_all(outside) == 0 && !owns(r, g, outside) && data_of(r, outside)->bvh_data == nullptr);
  destroy_sets({outside, set});
  geometry::destroy(g);
}

// set_add_visible against set_add then set_geo_visible on a twin set, from each start: not a
// member, a shown member, a hidden member; the two sets end with the same members, visibility,
// owner lists and tree slots.
void group_add_visible(const SetRun& run) {
  Renderer* r = run.r;
  enum Start { absent, shown, hidden };
  struct Case {
    const char* what;
    Start start;
    bool visible;
  };
  const Case cases[] = {{"render_set/add_visible/new_shown", absent, true},        {"render_set/add_visible/new_hidden", absent, false},
                        {"render_set/add_visible/shown_stays_shown", shown, true}, {"render_set/add_visible/shown_to_hidden", shown, false},
                        {"render_set/add_visible/hidden_to_shown", hidden, true},  {"render_set/add_visible/hidden_stays_hidden", hidden, false}};
  for (const Case& c : cases) {
    Geometry other = box(run, 5, 0, 0), g = box(run, 0, 0, 0);
    RenderSet one = set_with({other}), two = set_with({other});
    for (RenderSet s : {one, two}) {
      if (c.start != absent) set_add(s, g);
      if (c.start == hidden) set_geo_visible(s, g, false);
    }
    set_add_visible(one, g, c.visible);
    set_add(two, g);
    set_geo_visible(two, g, c.visible);
    const SetData* a = data_of(r, one);
    const SetData* b = data_of(r, two);
    auto keys = [](const vn::Hash<Geometry>& h) {
      std::vector<Geometry> out;
      for (const auto& e : h) out.push_back(e.key);
      return out;
    };
    u64 owned = 0;
    for (RenderSet s : r->_geo[g]->sets) owned += s == one || s == two ? 1 : 0;
    VORN_CHECK(run.suite, c.what,
               keys(a->visible) == keys(b->visible) && keys(a->not_visible) == keys(b->not_visible) &&
                   set_get_geo_visible(one, g) == c.visible && owned == 2 && a->bvh_data && b->bvh_data &&
                   a->bvh_data->geo_index.count == 2 && b->bvh_data->geo_index.count == 2 && slots_agree(r, one) &&
                   finds(one, glm::fvec3(0.0f)) == finds(two, glm::fvec3(0.0f)));
    destroy_sets({one, two});
    destroy_all({g, other});
  }
}

void group_derived(const SetRun& run) {
  Renderer* r = run.r;
  const ID32 shadow = strings::add("casts_shadow");
  {
    Geometry first = box(run, 0, 0, 0), second = box(run, 20, 0, 0);
    RenderSet source = set_with({first, second});
    set_geo_state(source, shadow, first, false);
    RenderSet derived = 0;
    create_set_from(derived, list_of({first, first, second, 0}), source);
    SetBVHData* bvh = data_of(r, derived)->bvh_data;
    SET_CHECK("derived/has_a_bvh", bvh != nullptr && finds(derived, glm::fvec3(20.0f, 0.0f, 0.0f)));
    SET_CHECK("derived/drops_duplicates_and_invalid_handles",
              set_get_count(derived) == 2 && bvh != nullptr && bvh->geo_index.count == 2);
    SET_CHECK("derived/is_an_owning_set", owns(r, first, derived) && owns(r, second, derived));
    SET_CHECK("derived/copies_an_aabb_only_type", bvh != nullptr && bvh->type == RenderSetBVHType::aabb_only);
    SET_CHECK("derived/inherits_states", !set_get_geo_state(derived, shadow, first));
    sync_all();
    move_to(second, 30, 0, 0);
    SET_CHECK("derived/follows_a_move", bvh != nullptr && bvh->queued && finds(derived, glm::fvec3(30.0f, 0.0f, 0.0f)) &&
                                            !finds(derived, glm::fvec3(20.0f, 0.0f, 0.0f)));
    destroy_set(derived);
    SET_CHECK("derived/destroy_leaves_the_owning_sets", !owns(r, first, derived) && !owns(r, second, derived));
    RenderSet unsourced = 0;
    create_set_from(unsourced, list_of({first}), 0);
    set_bvh_force_sync(unsourced);
    SetBVHData* own = data_of(r, unsourced)->bvh_data;
    SET_CHECK("derived/without_a_source_defaults_to_aabb_only",
              own != nullptr && own->type == RenderSetBVHType::aabb_only);
    // Leaving a set drops the member's states there: added again, it is on.
    set_remove(source, first);
    set_add(source, first);
    SET_CHECK("derived/a_member_removed_and_added_again_has_its_states_on", set_get_geo_state(source, shadow, first));
    destroy_sets({unsourced, source});
    destroy_all({first, second});
  }
  {
    Geometry first = box(run, 0, 0, 0), second = box(run, 20, 0, 0), flat = box(run, 40, 0, 0);
    Geometry at60 = box(run, 60, 0, 0), at80 = box(run, 80, 0, 0), doomed = box(run, 100, 0, 0);
    geometry::set_aabb(flat, glm::vec3(0.0f), glm::vec3(0.0f));
    geometry::set_aabb(at80, glm::vec3(0.0f), glm::vec3(0.0f));
    RenderSet source = set_with({first});
    RenderSet derived = 0;
    create_set_from(derived, list_of({first, second, flat, at80, doomed}), source);
    SetData* data = data_of(r, derived);
    SET_CHECK("derived/fills_only_the_hash",
              data->bvh_pending && set_get_count(derived) == 5 && data->bvh_data != nullptr &&
                  data->bvh_data->geo_index.count == 0 && vn::hash::size(data->outside) == 0 &&
                  queued_times(r, derived) == 0 && owns(r, first, derived) && owns(r, doomed, derived));
    set_add(derived, at60);
    geometry::set_aabb(at80, glm::vec3(0.0f), glm::vec3(1.0f));
    geometry::destroy(doomed);
    SET_CHECK("derived/changes_before_a_query_stay_out_of_the_tree",
              data->bvh_pending && data->bvh_data->geo_index.count == 0 && set_get_count(derived) == 5 &&
                  queued_times(r, derived) == 0);
    SET_CHECK("derived/a_query_builds_the_tree",
              finds(derived, glm::fvec3(80.0f, 0.0f, 0.0f)) && !data->bvh_pending &&
                  data->bvh_data->geo_index.count == 4 && slots_agree(r, derived) && vn::hash::has(data->outside, flat) &&
                  vn::hash::size(data->outside) == 1 && finds(derived, glm::fvec3(60.0f, 0.0f, 0.0f)) &&
                  !finds(derived, glm::fvec3(100.0f, 0.0f, 0.0f)));
    move_to(at60, 120, 0, 0);
    SET_CHECK("derived/after_the_build_it_follows_changes",
              finds(derived, glm::fvec3(120.0f, 0.0f, 0.0f)) && !finds(derived, glm::fvec3(60.0f, 0.0f, 0.0f)));
    RenderSet synced = 0;
    create_set_from(synced, list_of({first, second}), source);
    set_bvh_force_sync(synced);
    SetData* s = data_of(r, synced);
    SET_CHECK("derived/force_sync_builds_the_tree",
              !s->bvh_pending && s->bvh_data && s->bvh_data->geo_index.count == 2 && slots_agree(r, synced));
    destroy_sets({synced, derived, source});
    destroy_all({first, second, flat, at60, at80});
  }
  {
    vn::Array<Geometry> boxes(vn::default_allocator(), 4);
    for (int i = 0; i < 200; ++i) vn::array::push(boxes, box(run, 3.0f * (f32)i, 0, 0));
    RenderSet derived = 0;
    create_set_from(derived, boxes, 0);
    SetData* d = data_of(r, derived);
    bool filled_sized = d->visible.entries.capacity == 200 && d->visible.buckets.count == 316;
    set_bvh_force_sync(derived);
    const SetBVHData* b = d->bvh_data;
    bool built_sized = b && b->aabbs.capacity == 200 && b->geo_index.capacity == 200 &&
                       b->geo_slot.entries.capacity == 200 && b->geo_slot.buckets.count == 316;
    SET_CHECK("derived/sizes_the_hash_up_front", filled_sized);
    SET_CHECK("derived/sizes_the_tree_up_front",
              built_sized && slots_agree(r, derived) && finds(derived, glm::fvec3(597.0f, 0.0f, 0.0f)));
    destroy_set(derived);
    for (Geometry g : boxes) geometry::destroy(g);
  }
}

void group_transient(const SetRun& run) {
  Renderer* r = run.r;
  Geometry first = box(run, 0, 0, 0), second = box(run, 20, 0, 0), later = box(run, 40, 0, 0);
  Geometry doomed = box(run, 60, 0, 0);
  RenderSet source = set_with({first, second, doomed});
  RenderSet transient = 0;
  create_set_transient(transient, list_of({first, second, doomed}), source);
  SetData* data = data_of(r, transient);
  SET_CHECK("transient/fills_only_the_hash", !data->tracked && data->bvh_pending && set_get_count(transient) == 3 &&
                                                 data->bvh_data != nullptr && data->bvh_data->geo_index.count == 0 &&
                                                 queued_times(r, transient) == 0);
  SET_CHECK("transient/is_not_an_owning_set", !owns(r, first, transient) && !owns(r, second, transient) &&
                                                  !owns(r, doomed, transient) && owns(r, first, source));
  SET_CHECK("transient/a_query_builds_the_tree", finds(transient, glm::fvec3(20.0f, 0.0f, 0.0f)) &&
                                                     !data->bvh_pending && data->bvh_data->geo_index.count == 3 &&
                                                     slots_agree(r, transient));
  set_add(transient, later);
  SET_CHECK("transient/an_add_after_the_build_is_found_and_not_owned",
            finds(transient, glm::fvec3(40.0f, 0.0f, 0.0f)) && !owns(r, later, transient) && set_get_count(transient) == 4);
  sync_all();
  move_to(second, 80, 0, 0);
  SET_CHECK("transient/does_not_follow_a_move",
            queued_times(r, transient) == 0 && finds(transient, glm::fvec3(20.0f, 0.0f, 0.0f)) &&
                !finds(transient, glm::fvec3(80.0f, 0.0f, 0.0f)) && finds(source, glm::fvec3(80.0f, 0.0f, 0.0f)));
  geometry::destroy(doomed);
  SET_CHECK("transient/a_destroyed_member_stays_until_the_set_is_destroyed",
            set_get_count(transient) == 4 && set_get_count(source) == 2 && data->bvh_data->geo_index.count == 4);
  destroy_set(transient);
  SET_CHECK("transient/destroy_leaves_owning_sets_alone",
            !valid_set(transient) && owns(r, first, source) && owns(r, second, source) &&
                r->_geo[first]->sets.count == 1 && r->_geo[later]->sets.count == 0);
  destroy_set(source);
  destroy_all({first, second, later});
}

void group_children(const SetRun& run) {
  Renderer* r = run.r;
  RenderSet top = new_set(), middle = new_set(), bottom = new_set();
  set_add_child(top, top);
  SET_CHECK("children/refuses_itself", data_of(r, top)->_children.count == 0);
  set_add_child(top, middle);
  set_add_child(top, middle);
  SET_CHECK("children/refuses_a_duplicate", data_of(r, top)->_children.count == 1);
  SET_CHECK("children/a_child_knows_its_parent",
            data_of(r, middle)->_parents.count == 1 && data_of(r, middle)->_parents.items[0] == top);
  set_add_child(middle, bottom);
  bool warned = false;
  {
    vorn::test::LogCapture log(spdlog::level::warn);
    set_add_child(bottom, top);
    warned = log.has("adding it as a child would loop");
  }
  SET_CHECK("children/refuses_a_loop",
            warned && data_of(r, bottom)->_children.count == 0 && data_of(r, top)->_parents.count == 0);
  set_remove_child(top, middle);
  SET_CHECK("children/remove_clears_both_sides",
            data_of(r, top)->_children.count == 0 && data_of(r, middle)->_parents.count == 0);
  destroy_sets({top, middle, bottom});
}

void group_diamond(const SetRun& run) {
  Renderer* r = run.r;
  Geometry a = box(run, 0, 0, 0), b = box(run, 50, 0, 0);
  RenderSet top = set_with({a}), left = new_set(), right = new_set(), bottom = set_with({b});
  set_add_child(top, left);
  set_add_child(top, right);
  set_add_child(left, bottom);
  set_add_child(right, bottom);
  vn::Array<RenderSet> tree(vn::scratch_allocator(), 4);
  set_get_tree(top, false, tree);
  SET_CHECK("diamond/the_tree_holds_each_set_once", tree.count == 4);
  vn::Array<Geometry> listed(vn::scratch_allocator(), 4), results(vn::scratch_allocator(), 4);
  set_get_geometry(top, listed);
  SET_CHECK("diamond/geometry_is_listed_once", listed.count == 2);
  SET_CHECK("diamond/counted_once", set_get_count(top) == 2 && set_get_count_all(top) == 2);
  set_bvh_query_aabb(top, float3(-100.0f), float3(100.0f), results);
  SET_CHECK("diamond/a_query_returns_it_once", results.count == 2);
  destroy_set(bottom);
  SET_CHECK("diamond/destroying_a_child_detaches_it",
            data_of(r, left)->_children.count == 0 && data_of(r, right)->_children.count == 0);
  vn::Array<Geometry> all(vn::scratch_allocator(), 4), hidden(vn::scratch_allocator(), 4);
  set_get_geometry_all(top, all);
  set_get_hidden(top, hidden);
  SET_CHECK("diamond/every_getter_survives_a_destroyed_child",
            set_get_count_all(top) == 1 && set_get_count(top) == 1 && all.count == 1 && hidden.count == 0);
  destroy_set(top);
  SET_CHECK("diamond/destroying_a_parent_detaches_its_children",
            data_of(r, left)->_parents.count == 0 && data_of(r, right)->_parents.count == 0);
  destroy_sets({left, right});
  destroy_all({a, b});
}

// The camera of the tree group: 60 degrees, 16:9, near 0.1, far 100, at the origin looking
// down -z.
Frustum camera_frustum() {
  float4x4 proj{};
  make_perspective(proj, 60.0f, 1.7777778f, 0.1f, 100.0f);
  Frustum f = frustum_create();
  frustum_set_matrix(f, proj);
  return f;
}

void group_tree(const SetRun& run) {
  Renderer* r = run.r;
  Geometry seen = box(run, 0, 0, -10), veiled_box = box(run, 3, 0, -10);
  RenderSet parent = new_set(), child = set_with({seen}), veiled = set_with({veiled_box});
  set_add_child(parent, child);
  set_add_child(parent, veiled);
  set_visible(veiled, false);
  Frustum frustum = camera_frustum();
  SET_CHECK("tree/an_empty_parent_has_no_bvh", data_of(r, parent)->bvh_data == nullptr);
  SET_CHECK("tree/any_aabb_reaches_a_child", finds(parent, glm::fvec3(0.0f, 0.0f, -10.0f)));
  SET_CHECK("tree/any_aabb_skips_a_hidden_child", !finds(parent, glm::fvec3(3.0f, 0.0f, -10.0f)));
  vn::Array<Geometry> in_box(vn::scratch_allocator(), 4), in_view(vn::scratch_allocator(), 4);
  set_bvh_query_aabb(parent, float3(-10.0f, -10.0f, -20.0f), float3(10.0f, 10.0f, 0.0f), in_box);
  SET_CHECK("tree/query_aabb_reaches_visible_children", in_box.count == 1 && in_box.items[0] == seen);
  set_bvh_query_frustum(parent, frustum, in_view);
  SET_CHECK("tree/query_frustum_reaches_visible_children", in_view.count == 1 && in_view.items[0] == seen);
  vn::Array<SetRayHit> visible_hits(vn::scratch_allocator(), 8), every_hit(vn::scratch_allocator(), 8);
  set_bvh_ray_all(parent, float3(3.0f, 0.0f, 10.0f), float3(0.0f, 0.0f, -1.0f), 1000.0f, visible_hits, false);
  SET_CHECK("tree/ray_all_skips_a_hidden_child", visible_hits.count == 0);
  set_bvh_ray_all(parent, float3(3.0f, 0.0f, 10.0f), float3(0.0f, 0.0f, -1.0f), 1000.0f, every_hit, true);
  SET_CHECK("tree/ray_all_with_invisible_reaches_a_hidden_child",
            every_hit.count == 1 && every_hit.items[0].geometry == veiled_box);
  vn::Array<Geometry> shown(vn::scratch_allocator(), 4), all(vn::scratch_allocator(), 4);
  set_get_geometry(parent, shown);
  set_get_geometry_all(parent, all);
  SET_CHECK("tree/geometry_lists_the_shown_children_and_geometry_all_the_hidden_one_too",
            shown.count == 1 && shown.items[0] == seen && all.count == 2 &&
                vn::array::index_of(all, veiled_box) >= 0 && vn::array::index_of(all, seen) >= 0);
  const float4x4 identity = render::test::geo_identity();
  float3 view_min(0.0f), view_max(0.0f), all_min(0.0f), all_max(0.0f), space_min(0.0f), space_max(0.0f);
  const bool view_bounded = set_bvh_frustum_bounds_in(parent, frustum, identity, view_min, view_max);
  SET_CHECK("tree/frustum_bounds_skip_a_hidden_child", view_bounded && view_max.x < 1.5f && view_min.x > -1.5f);
  const bool all_bounded = set_bvh_bounds(parent, all_min, all_max);
  SET_CHECK("tree/bounds_cover_a_hidden_child", all_bounded && all_max.x > 3.5f && all_min.x < -0.5f);
  const bool space_bounded = set_bvh_bounds_in(parent, identity, space_min, space_max);
  SET_CHECK("tree/bounds_in_cover_a_hidden_child", space_bounded && space_max.x > 3.5f && space_min.x < -0.5f);
  RenderSet nearer = new_set();
  set_add_child(parent, nearer);
  Geometry front = box(run, 0, 0, -5);
  set_add(nearer, front);
  SetRayHit closest;
  const bool hit = set_bvh_ray_closest(parent, float3(0.0f, 0.0f, 10.0f), float3(0.0f, 0.0f, -1.0f), 1000.0f, closest, false);
  SET_CHECK("tree/ray_closest_takes_the_nearest_child", hit && closest.valid && closest.geometry == front);
  RenderSet gathered = new_set();
  const i32 gathered_count =
      set_bvh_query_aabb_into(parent, float3(-10.0f, -10.0f, -20.0f), float3(10.0f, 10.0f, 0.0f), {}, gathered);
  SET_CHECK("tree/query_into_gathers_from_children", gathered_count == 2 && set_get_count(gathered) == 2);
  {
    // The size filter on each axis alone, around a point of distinct coordinates: boxes of
    // radius 1 whose centres lie 17 (kept) or 17.5 (dropped) from it either way, with a ratio
    // of 0.1 (kept while 0.01 x distance^2 <= 3).
    const float3 point(3.0f, -5.0f, 7.0f);
    struct Row {
      float3 at;
      bool kept;
    };
    std::vector<Row> rows;
    for (int a = 0; a < 3; ++a)
      for (f32 off : {17.0f, -17.0f, 17.5f, -17.5f}) {
        float3 at = point;
        at[a] += off;
        rows.push_back({at, std::fabs(off) < 17.25f});
      }
    for (const Row& row : rows) {
      Geometry g = box(run, row.at.x, row.at.y, row.at.z);
      RenderSet from = set_with({g}), into = new_set();
      SetQueryFilter filter;
      filter.point = point;
      filter.min_ratio = 0.1f;
      const i32 n = set_bvh_query_aabb_into(from, point - float3(30.0f), point + float3(30.0f), filter, into);
      VORN_CHECK(run.suite, std::string("render_set/tree/the_size_filter_reads_the_box_centre_at ") + std::to_string(row.at.x) +
                    " " + std::to_string(row.at.y) + " " + std::to_string(row.at.z),
                n == (row.kept ? 1 : 0) && set_get_count(into) == (row.kept ? 1 : 0));
      destroy_sets({from, into});
      destroy_all({g});
    }
  }
  const i32 refused = set_bvh_query_aabb_into(parent, float3(-10.0f, -10.0f, -20.0f), float3(10.0f, 10.0f, 0.0f), {}, child);
  SET_CHECK("tree/query_into_refuses_a_set_in_its_own_tree", refused == 0 && set_get_count(child) == 1);
  move_to(front, 0, 0, -6);
  set_bvh_force_sync(parent);
  SET_CHECK("tree/force_sync_reaches_children",
            !data_of(r, nearer)->bvh_data->structure_dirty && data_of(r, nearer)->bvh_data->dirty.count == 0);
  frustum_destroy(frustum);
  destroy_sets({gathered, parent, child, veiled, nearer});
  destroy_all({seen, veiled_box, front});
}

using render::test::kUnitQuad;

// The triangle groups read vertices back from the device: on the null device a SKIP.
bool reads_back(const SetRun& run, const char* group) {
  if (run.r->device && run.r->device->get_id() != core::id32("none")) return true;
  VORN_SKIP(run.suite, group, render::suite::kDeviceIsNone);
  return false;
}

// A quad geometry over `vb` (slot 0, not owned), placed at (x, y, z), bounds of the unit square.
Geometry quad_over(const SetRun& run, VertexBuffer vb, f32 x, f32 y, f32 z) {
  Vertices v = vertices_create(0);
  vertices_set_buffer(v, 0, vb, false, backend::BufferKind::vertex);
  Geometry g = geometry::create(PrimitiveType::triangles, run.quad_mat, 6);
  geometry::set_vertices(g, v, true);
  geometry::set_aabb(g, glm::vec3(0.5f, 0.5f, 0.0f), glm::vec3(0.5f, 0.5f, 0.0f));
  move_to(g, x, y, z);
  return g;
}

// The unit quad's buffer, lifted by `dy` along y.
VertexBuffer quad_buffer(f32 dy = 0.0f) {
  f32 data[24];
  memcpy(data, kUnitQuad, sizeof data);
  for (int v = 0; v < 6; ++v) data[v * 4 + 1] += dy;
  VertexBuffer vb = 0;
  create_vertex_buffer(&vb, data, (i32)sizeof data);
  return vb;
}

void group_full(const SetRun& run) {
  Renderer* r = run.r;
  if (!reads_back(run, "render_set/full")) return;
  VertexBuffer vb = quad_buffer();
  Geometry quad = quad_over(run, vb, 0, 0, 0);
  RenderSet solid = new_set();
  set_bvh_set_type(solid, RenderSetBVHType::full);
  set_add(solid, quad);
  RenderSet derived = 0;
  create_set_from(derived, list_of({quad}), solid);
  SET_CHECK("full/derived_set_copies_the_full_type",
            data_of(r, derived)->bvh_data != nullptr && data_of(r, derived)->bvh_data->type == RenderSetBVHType::full &&
                set_bvh_geo_triangle_count(derived, quad) == 2);
  RenderSet holder = new_set();
  set_add_child(holder, solid);
  SET_CHECK("full/triangle_count_reaches_a_child", set_bvh_geo_triangle_count(holder, quad) == 2);
  vn::Array<NearestVertex> nearest(vn::scratch_allocator(), 4);
  const i32 nearest_count = set_get_nearest_vertices_screen(holder, render::test::geo_identity(), glm::vec2(100.0f),
                                                            glm::vec2(50.0f), 2.0f, 4, nearest);
  SET_CHECK("full/nearest_vertices_reach_a_child", nearest_count == 1 && nearest.items[0].geometry == quad);
  destroy_sets({holder, derived});
  set_remove(solid, quad);
  vn::Array<bvh_kit::Node> nodes(vn::scratch_allocator(), 32);
  float3 empty_min(0.0f), empty_max(0.0f);
  SET_CHECK("full/an_emptied_set_reports_no_tree",
            set_bvh_get_nodes(solid, nodes) == 0 && !set_bvh_bounds(solid, empty_min, empty_max));
  destroy_set(solid);
  geometry::destroy(quad);
  destroy_vertex_buffer(vb);
}

void group_watch(const SetRun& run) {
  Renderer* r = run.r;
  Geometry inside = box(run, 0, 0, 0);
  RenderSet watcher = new_set(), inner = set_with({inside});
  set_bvh_force_sync(inner);
  set_watch_changes(watcher, true);
  SetBVHData* watching = data_of(r, watcher)->bvh_data;
  SetBVHData* child = data_of(r, inner)->bvh_data;
  if (!watching || !child) {
    SET_CHECK("watch/watching_makes_tree_data", watching && child);
    destroy_sets({watcher, inner});
    geometry::destroy(inside);
    return;
  }
  set_add_child(watcher, inner);
  SET_CHECK("watch/attach_reports_the_child_as_added",
            watching->changes_own.count == 1 && watching->changes_own.items[0].kind == core::id32("added") &&
                watching->changes_own.items[0].geo == inside && watching->queued);
  vn::Array<RenderSet> targets(vn::scratch_allocator(), 4);
  set_bvh_internal::watch_targets(inner, targets);
  SET_CHECK("watch/a_child_reports_to_its_watching_parent", targets.count == 1 && targets.items[0] == watcher);
  sync_all();
  SET_CHECK("watch/sync_all_sends_and_clears", watching->changes_own.count == 0 && !watching->queued);
  move_to(inside, 8, 0, 0);
  set_bvh_force_sync(inner);
  SET_CHECK("watch/a_child_move_is_recorded_for_the_parent",
            child->changes.count == 1 && child->changes.items[0].kind == core::id32("moved") &&
                child->changes.items[0].box_prev.max[0] < 2.0f && child->changes.items[0].box.min[0] > 6.0f);
  sync_all();
  SET_CHECK("watch/child_records_clear_once_sent", child->changes.count == 0);
  // A move along y alone, then along z alone, is a move too.
  auto moved_alone = [&](f32 y, f32 z) {
    move_to(inside, 8, y, z);
    set_bvh_force_sync(inner);
    const bool recorded = child->changes.count == 1 && child->changes.items[0].kind == core::id32("moved");
    sync_all();
    return recorded;
  };
  SET_CHECK("watch/a_move_along_y_alone_is_recorded", moved_alone(3, 0));
  SET_CHECK("watch/a_move_along_z_alone_is_recorded", moved_alone(3, 5));
  {
    // A member removed from the middle: the last takes its slot with its own box, so the sync
    // after records the removal and no move.
    Geometry second = box(run, 20, 0, 0), last = box(run, 40, 0, 0);
    set_add(inner, second);
    set_add(inner, last);
    set_bvh_force_sync(inner);
    sync_all();
    set_remove(inner, inside);
    set_bvh_force_sync(inner);
    SET_CHECK("watch/a_removal_from_the_middle_records_no_move",
              count_kind(child->changes, "removed") == 1 && count_kind(child->changes, "moved") == 0);
    sync_all();
    set_remove(inner, second);
    set_remove(inner, last);
    set_add(inner, inside);
    set_bvh_force_sync(inner);
    sync_all();
    destroy_all({second, last});
  }
  set_visible(inner, false);
  move_to(inside, 9, 0, 0);
  set_bvh_force_sync(inner);
  SET_CHECK("watch/a_hidden_child_still_reports", child->changes.count == 1);
  set_visible(inner, true);
  sync_all();
  set_remove_child(watcher, inner);
  SET_CHECK("watch/detach_reports_the_child_as_removed",
            watching->changes_own.count == 1 && watching->changes_own.items[0].kind == core::id32("removed"));
  sync_all();
  move_to(inside, 12, 0, 0);
  set_bvh_force_sync(inner);
  SET_CHECK("watch/an_unwatched_tree_records_nothing", child->changes.count == 0);
  RenderSet a = new_set(), b = new_set();
  set_add_child(watcher, a);
  set_add_child(watcher, b);
  set_add_child(a, inner);
  SET_CHECK("watch/attach_under_a_grandchild_reports_added", count_kind(watching->changes_own, "added") == 1);
  sync_all();
  set_add_child(b, inner);
  SET_CHECK("watch/a_second_path_reports_nothing", watching->changes_own.count == 0);
  set_remove_child(a, inner);
  SET_CHECK("watch/losing_one_of_two_paths_reports_nothing", watching->changes_own.count == 0);
  destroy_set(inner);
  SET_CHECK("watch/destroying_the_last_path_reports_removed", count_kind(watching->changes_own, "removed") == 1);
  set_watch_changes(watcher, false);
  SET_CHECK("watch/unwatching_drops_its_own_records", watching->changes_own.count == 0);
  destroy_sets({a, b, watcher});
  geometry::destroy(inside);
}

// What the listener saw of the deliveries for one set.
struct Seen {
  u64 target = 0;
  double own = 0, sub = 0;
  i32 sends = 0;
  u32 block = 0;
  i32 count = 0;
  bool has_own = false, has_child = false;
};

// The blocks store, the wire and the change block type; a SKIP of the group otherwise.
bool change_block_ready(const SetRun& run, const char* group) {
  if (blocks::initialized() && wire::running() && blocks::has_block(set_bvh_internal::kChangeBlockType)) return true;
  VORN_SKIP(run.suite, group, "the blocks store, the wire or the change block type is missing");
  return false;
}

// True when a row of the change block names the geometry (its tagged handle).
bool block_names(u32 block, double geo) {
  i32 field = blocks::get_field_index(block, core::id32("geometry"));
  for (i32 i = 0; i < blocks::instance_count(block) && field >= 0; ++i)
    if (blocks::field_value(block, blocks::get_instance_at(block, i), field).as.float64 == geo) return true;
  return false;
}

void group_change_block(const SetRun& run) {
  Renderer* r = run.r;
  if (!change_block_ready(run, "render_set/change_block")) return;
  Geometry own = box(run, 0, 0.5f, -3), sub = box(run, 10, 0, 0);
  RenderSet target = set_with({own}), child = set_with({sub});
  set_add_child(target, child);
  set_bvh_force_sync(target);
  set_bvh_force_sync(child);
  sync_all();
  set_watch_changes(target, true);
  clear_changes();
  static Seen seen;
  seen = Seen{};
  seen.target = core::tag(target, core::Tag::render_set);
  seen.own = (double)core::tag(own, core::Tag::geo);
  seen.sub = (double)core::tag(sub, core::Tag::geo);
  auto listener = wire::connect(wire::make_id(set_bvh_internal::kChangeWire), [](u64 payload, u32 a, u32) {
    if (payload != seen.target) return;
    seen.sends += 1;
    seen.block = a;
    seen.count = blocks::instance_count(a);
    seen.has_own = block_names(a, seen.own);
    seen.has_child = block_names(a, seen.sub);
  });
  auto change_block = [&] { return data_of(r, target)->bvh_data ? data_of(r, target)->bvh_data->change_block : 0u; };

  move_to(own, 4, 2, 7);
  move_to(sub, 14, 0, 0);
  sync_all();
  wire::dispatch();
  const u32 first_block = change_block();
  SET_CHECK("change_block/sync_all_fills_without_sending",
            seen.sends == 0 && blocks::valid_block(first_block) && blocks::instance_count(first_block) == 2);
  {
    // The moved member's row, every column: its geometry, the kind, the box and the box before.
    const blocks::BlockInstance row = blocks::valid_block(first_block) ? blocks::get_instance(first_block, own) : 0;
    auto column = [&](const char* name) { return blocks::get_field_index(first_block, core::id32(name)); };
    auto vec = [&](const char* name) { return blocks::field_get<glm::vec3>(first_block, row, column(name)); };
    SET_CHECK("change_block/a_moved_row_holds_every_column",
              row && blocks::field_get<double>(first_block, row, column("geometry")) == seen.own &&
                  blocks::field_get<u32>(first_block, row, column("kind")) == core::id32("moved") &&
                  vec("bounds_min") == glm::vec3(3.0f, 1.0f, 6.0f) && vec("bounds_max") == glm::vec3(5.0f, 3.0f, 8.0f) &&
                  vec("bounds_prev_min") == glm::vec3(-1.0f, -0.5f, -4.0f) && vec("bounds_prev_max") == glm::vec3(1.0f, 1.5f, -2.0f));
  }
  send_changes();
  wire::dispatch();
  SET_CHECK("change_block/one_send_per_target_holds_its_own_and_its_childrens_changes",
            seen.sends == 1 && seen.block == first_block && seen.count == 2 && seen.has_own && seen.has_child);
  clear_changes();
  SET_CHECK("change_block/clear_empties_it_and_keeps_the_block",
            blocks::valid_block(first_block) && blocks::instance_count(first_block) == 0 &&
                change_block() == first_block && r->_sets_changed.count == 0);
  auto frame = [&](f32 x) {
    move_to(sub, x, 0, 0);
    sync_all();
    send_changes();
    wire::dispatch();
    clear_changes();
  };
  frame(18);
  SET_CHECK("change_block/the_next_frame_reuses_the_block_with_only_its_changes",
            seen.sends == 2 && seen.block == first_block && seen.count == 1 && seen.has_child && !seen.has_own);
  send_changes();
  wire::dispatch();
  SET_CHECK("change_block/nothing_changed_sends_nothing", seen.sends == 2);

  const std::string& d = run.definition;
  if (run.definition_from_assets)
    SET_CHECK("change_block/the_def_bytes_are_found", !d.empty());
  else
    VORN_SKIP(run.suite, "render_set/change_block/the_def_bytes_are_found", "no asset database in this run");
  if (!d.empty()) {
    const std::string c = d + "\n";
    const u64 original_stamp = core::hash_64(d.data(), d.size());
    const u64 changed_stamp = core::hash_64(c.data(), c.size());
    const bool started_original = blocks::get_stamp(first_block) == original_stamp;
    blocks::define(set_bvh_internal::kChangeBlockType, c.data(), c.size());
    move_to(sub, 22, 0, 0);
    sync_all();
    const bool stale_while_filled = blocks::get_stamp(first_block) != changed_stamp;
    send_changes();
    wire::dispatch();
    clear_changes();
    SET_CHECK("change_block/a_def_change_moves_it_at_the_clear",
              started_original && stale_while_filled && change_block() == first_block &&
                  blocks::get_stamp(first_block) == changed_stamp);
    blocks::define(set_bvh_internal::kChangeBlockType, d.data(), d.size());
    frame(26);
    SET_CHECK("change_block/restoring_the_def_moves_it_back",
              blocks::get_stamp(first_block) == original_stamp && seen.sends == 4 && seen.count == 1 && seen.has_child);
  }
  wire::disconnect(listener);
  destroy_sets({child, target});
  SET_CHECK("change_block/destroying_the_set_destroys_it", !blocks::valid_block(first_block));
  destroy_all({own, sub});
}

void group_destroy(const SetRun& run) {
  Renderer* r = run.r;
  Geometry at0 = box(run, 0, 0, 0), at10 = box(run, 10, 0, 0), at20 = box(run, 20, 0, 0), hidden = box(run, 30, 0, 0);
  RenderSet set = set_with({at0, at10, at20, hidden});
  set_geo_visible(set, hidden, false);
  RenderSet derived = 0;
  create_set_from(derived, list_of({at0, at20}), set);
  set_bvh_force_sync(derived);
  sync_all();
  set_watch_changes(set, true);
  SetBVHData* bvh = data_of(r, set)->bvh_data;
  SetBVHData* derived_bvh = data_of(r, derived)->bvh_data;
  geometry::destroy(at0);
  SET_CHECK("destroy/leaves_every_set", set_get_count_all(set) == 3 && set_get_count_all(derived) == 1);
  SET_CHECK("destroy/leaves_the_bvh", bvh->geo_index.count == 3 && derived_bvh->geo_index.count == 1 &&
                                          slots_agree(r, set) && slots_agree(r, derived) &&
                                          !finds(set, glm::fvec3(0.0f)) && !finds(derived, glm::fvec3(0.0f)));
  SET_CHECK("destroy/a_watched_set_hears_it_removed", count_kind(bvh->changes, "removed") == 1);
  vn::Array<Geometry> results(vn::scratch_allocator(), 4), all(vn::scratch_allocator(), 4);
  set_bvh_query_aabb(set, float3(-100.0f), float3(100.0f), results);
  set_get_geometry_all(set, all);
  bool all_alive = results.count == 2 && all.count == 3;
  for (Geometry g : results) all_alive = all_alive && geometry::valid(g);
  for (Geometry g : all) all_alive = all_alive && geometry::valid(g);
  SET_CHECK("destroy/queries_and_getters_hand_back_no_dead_handle", all_alive);
  sync_all();
  move_to(at20, 40, 0, 0);
  move_to(hidden, 50, 0, 0);
  set_bvh_force_sync(set);
  set_bvh_force_sync(derived);
  i32 hidden_slot = vn::hash::get(bvh->geo_slot, hidden, -1);
  SET_CHECK("destroy/a_swapped_geometry_moves_in_its_new_slot",
            hidden_slot != -1 && bvh->geo_index.items[hidden_slot] == hidden &&
                bvh->aabbs.items[hidden_slot].min[0] > 48.0f && finds(set, glm::fvec3(40.0f, 0.0f, 0.0f)) &&
                !finds(set, glm::fvec3(20.0f, 0.0f, 0.0f)) && finds(derived, glm::fvec3(40.0f, 0.0f, 0.0f)));
  move_to(at10, 60, 0, 0);
  geometry::destroy(at10);
  sync_all();
  SET_CHECK("destroy/after_a_move_in_the_same_frame",
            set_get_count_all(set) == 2 && bvh->geo_index.count == 2 && bvh->dirty.count == 0 && slots_agree(r, set) &&
                !finds(set, glm::fvec3(60.0f, 0.0f, 0.0f)));
  geometry::destroy(hidden);
  SET_CHECK("destroy/a_hidden_geometry_leaves_too", set_get_count_all(set) == 1 &&
                                                        vn::hash::size(data_of(r, set)->not_visible) == 0 &&
                                                        slots_agree(r, set));
  set_watch_changes(set, false);
  destroy_sets({derived, set});
  geometry::destroy(at20);
}

// Moves between two syncs: the tree keeps the box each move took with it, so whatever else
// happens to the member before the sync, its slot must end with its record's box and queries
// must find it only where it last went. One set of three members per case, synced first.
bool tree_matches_records(Renderer* r, RenderSet s) {
  const SetData* d = data_of(r, s);
  if (!d || !d->bvh_data) return false;
  const SetBVHData& t = *d->bvh_data;
  for (u64 i = 0; i < t.geo_index.count; ++i) {
    const Bounds b = geometry::get_world_aabb(t.geo_index.items[i]);
    const bvh_kit::Box& box = t.aabbs.items[i];
    for (int k = 0; k < 3; ++k)
      if (box.min[k] != b.center[k] - b.radius[k] || box.max[k] != b.center[k] + b.radius[k]) return false;
  }
  return slots_agree(r, s);
}

void group_moves_before_sync(const SetRun& run) {
  Renderer* r = run.r;
  enum Step { twice, then_resized, then_destroyed, then_left_and_came_back, then_another_left, watched_twice };
  struct Case {
    const char* what;
    Step step;
  };
  const Case cases[] = {{"render_set/moves/twice_keeps_the_last", twice},
                        {"render_set/moves/then_resized_keeps_the_new_size", then_resized},
                        {"render_set/moves/then_destroyed_leaves_nothing", then_destroyed},
                        {"render_set/moves/then_left_and_came_back_elsewhere", then_left_and_came_back},
                        {"render_set/moves/then_another_member_left_its_slot_moved", then_another_left},
                        {"render_set/moves/watched_twice_reports_one_move_from_the_synced_box", watched_twice}};
  for (const Case& c : cases) {
    Geometry a = box(run, 0, 0, 0), b = box(run, 10, 0, 0), m = box(run, 20, 0, 0);
    RenderSet set = set_with({a, b, m});
    if (c.step == watched_twice) set_watch_changes(set, true);
    sync_all();
    SetBVHData* bvh = data_of(r, set)->bvh_data;
    move_to(a, 3, 0, 0);  // a move of another member in the same frame
    move_to(m, 40, 0, 0);
    // Where the moving member must be found after the sync (none once destroyed), and a place
    // it or another member left.
    glm::fvec3 last(40.0f, 0.0f, 0.0f), left(20.0f, 0.0f, 0.0f);
    bool gone = false;
    switch (c.step) {
      case twice:
      case watched_twice:
        move_to(m, 60, 0, 0);
        last = glm::fvec3(60.0f, 0.0f, 0.0f);
        left = glm::fvec3(40.0f, 0.0f, 0.0f);
        break;
      case then_resized:
        geometry::set_aabb(m, glm::vec3(0.0f), glm::vec3(4.0f));
        last = glm::fvec3(43.5f, 0.0f, 0.0f);  // only the larger box reaches it
        break;
      case then_destroyed:
        geometry::destroy(m);
        gone = true;
        left = glm::fvec3(40.0f, 0.0f, 0.0f);
        break;
      case then_left_and_came_back:
        set_remove(set, m);
        move_to(m, 80, 0, 0);
        set_add(set, m);
        last = glm::fvec3(80.0f, 0.0f, 0.0f);
        left = glm::fvec3(40.0f, 0.0f, 0.0f);
        break;
      case then_another_left:
        set_remove(set, b);
        left = glm::fvec3(10.0f, 0.0f, 0.0f);
        break;
    }
    sync_all();
    bool ok = bvh && tree_matches_records(r, set) && finds(set, glm::fvec3(3.0f, 0.0f, 0.0f)) &&
              !finds(set, glm::fvec3(0.0f, 0.0f, 0.0f)) && !finds(set, left) && (gone || finds(set, last)) &&
              bvh->geo_index.count == (gone || c.step == then_another_left ? 2u : 3u);
    if (c.step == watched_twice) {
      // The sync above sent and cleared its records; two more moves, read before a send.
      ok = ok && count_kind(bvh->changes, "moved") == 0;
      move_to(m, 70, 0, 0);
      move_to(m, 90, 0, 0);
      set_bvh_force_sync(set);
      u64 of_m = 0;
      bool from_synced = false;
      for (const SetChange& ch : bvh->changes)
        if (ch.geo == m && ch.kind == core::id32("moved")) {
          of_m += 1;
          from_synced = ch.box_prev.min[0] > 58.0f && ch.box_prev.max[0] < 62.0f && ch.box.min[0] > 88.0f;
        }
      ok = ok && of_m == 1 && from_synced;
      set_watch_changes(set, false);
    }
    VORN_CHECK(run.suite, c.what, ok);
    destroy_set(set);
    if (!gone) geometry::destroy(m);
    destroy_all({a, b});
  }
}

void group_visible_all(const SetRun& run) {
  Renderer* r = run.r;
  Geometry a = box(run, 0, 0, -10), b = box(run, 5, 0, -10);
  RenderSet set = set_with({a, b});
  set_visible_all(set, false);
  SET_CHECK("visible_all/hides_every_geometry",
            set_get_count(set) == 0 && set_get_count_all(set) == 2 && vn::hash::size(data_of(r, set)->not_visible) == 2 &&
                !finds(set, glm::fvec3(0.0f, 0.0f, -10.0f)) && !finds(set, glm::fvec3(5.0f, 0.0f, -10.0f)));
  set_visible_all(set, true);
  SET_CHECK("visible_all/shows_every_geometry",
            set_get_count(set) == 2 && vn::hash::size(data_of(r, set)->not_visible) == 0 &&
                finds(set, glm::fvec3(0.0f, 0.0f, -10.0f)) && finds(set, glm::fvec3(5.0f, 0.0f, -10.0f)));
  destroy_set(set);
  destroy_all({a, b});
}

// The geometry the ray from (0.5, 0.5, 10) along -z hits first, 0 for none.
Geometry closest_to_quads(RenderSet set, bool include_hidden) {
  SetRayHit hit;
  return set_bvh_ray_closest(set, float3(0.5f, 0.5f, 10.0f), float3(0.0f, 0.0f, -1.0f), 1000.0f, hit, include_hidden)
             ? hit.geometry
             : Geometry();
}

void group_full_visibility(const SetRun& run) {
  Renderer* r = run.r;
  if (!reads_back(run, "render_set/full_visibility")) return;
  VertexBuffer vb = quad_buffer();
  Geometry near_quad = quad_over(run, vb, 0, 0, -5), far_quad = quad_over(run, vb, 0, 0, -10);
  Geometry third = quad_over(run, vb, 0, 0, -20);
  RenderSet solid = new_set();
  set_bvh_set_type(solid, RenderSetBVHType::full);
  set_add(solid, near_quad);
  set_add(solid, far_quad);
  set_add(solid, third);
  auto closest = [&](bool include_hidden) { return closest_to_quads(solid, include_hidden); };
  SET_CHECK("full_visibility/ray_closest_hits_the_nearest", closest(false) == near_quad);
  set_geo_visible(solid, near_quad, false);
  SET_CHECK("full_visibility/ray_closest_looks_past_a_hidden_geometry", closest(false) == far_quad);
  SET_CHECK("full_visibility/ray_closest_with_invisible_hits_a_hidden_geometry", closest(true) == near_quad);
  geometry::set_aabb(near_quad, glm::vec3(0.5f, 0.5f, 0.0f), glm::vec3(0.0f));
  geometry::set_aabb(near_quad, glm::vec3(0.5f, 0.5f, 0.0f), glm::vec3(0.5f, 0.5f, 0.0f));
  SET_CHECK("full_visibility/a_reinserted_hidden_geometry_stays_hidden",
            closest(false) == far_quad && closest(true) == near_quad && slots_agree(r, solid));
  set_remove(solid, third);
  set_geo_visible(solid, near_quad, true);
  SET_CHECK("full_visibility/a_mask_follows_its_geometry_after_a_swap",
            closest(false) == near_quad && slots_agree(r, solid) && data_of(r, solid)->bvh_data->instance_count == 2);
  set_visible_all(solid, false);
  SET_CHECK("full_visibility/visible_all_hides_every_instance", closest(false) == Geometry() && closest(true) == near_quad);
  set_visible_all(solid, true);
  SET_CHECK("full_visibility/visible_all_shows_every_instance", closest(false) == near_quad);
  set_geo_visible(solid, near_quad, false);
  set_bvh_set_type(solid, RenderSetBVHType::aabb_only);
  set_bvh_set_type(solid, RenderSetBVHType::full);
  SET_CHECK("full_visibility/a_type_switch_keeps_hidden_geometry_hidden",
            closest(false) == far_quad && closest(true) == near_quad && slots_agree(r, solid));
  geometry::destroy(near_quad);
  const SetBVHData* bvh = data_of(r, solid)->bvh_data;
  SET_CHECK("full_visibility/a_destroyed_geometry_leaves_the_instances",
            bvh->instance_count == 1 && bvh->blas_list.count == 1 && slots_agree(r, solid) &&
                closest(true) == far_quad && set_bvh_geo_triangle_count(solid, far_quad) == 2);
  destroy_set(solid);
  destroy_all({far_quad, third});
  destroy_vertex_buffer(vb);
}

void run_groups(const SetRun& run) {
  group_queue(run);
  group_add(run);
  group_add_visible(run);
  group_derived(run);
  group_transient(run);
  group_children(run);
  group_diamond(run);
  group_tree(run);
  group_full(run);
  group_watch(run);
  group_change_block(run);
  group_destroy(run);
  group_moves_before_sync(run);
  group_visible_all(run);
  group_full_visibility(run);
}

// What the listener saw of one watching set over real frames.
struct FrameSeen {
  u64 payload = 0;
  double geo = 0;
  i32 sends = 0;
  u32 block = 0;
  i32 rows = 0;
  bool holds_geo = false;
};

// Two watching sets, each with one member, over frames of the game loop: a move's records are
// made by the sync before "visual" and sent in the next frame's "wire.dispatch", one message per
// set, with the set tagged render_set and its change block as the first value; the clear
// empties the block and the next frame sends in the same block.
void group_frames(const SetRun& run) {
  Renderer* r = run.r;
  if (!change_block_ready(run, "render_set/frames")) return;
  Geometry ga = box(run, 0, 0, 0), gb = box(run, 0, 10, 0);
  RenderSet a = set_with({ga}), b = set_with({gb});
  set_watch_changes(a, true);
  set_watch_changes(b, true);
  runtime::frame();
  runtime::frame();
  static FrameSeen seen[2];
  seen[0] = FrameSeen{core::tag(a, core::Tag::render_set), (double)core::tag(ga, core::Tag::geo)};
  seen[1] = FrameSeen{core::tag(b, core::Tag::render_set), (double)core::tag(gb, core::Tag::geo)};
  auto listener = wire::connect(wire::make_id(set_bvh_internal::kChangeWire), [](u64 payload, u32 block, u32) {
    for (FrameSeen& s : seen) {
      if (payload != s.payload) continue;
      s.sends += 1;
      s.block = block;
      s.rows = blocks::instance_count(block);
      s.holds_geo = s.rows == 1 && block_names(block, s.geo);
    }
  });
  auto block_of = [&](RenderSet s) {
    SetData* d = data_of(r, s);
    return d && d->bvh_data ? d->bvh_data->change_block : 0u;
  };

  move_to(ga, 3, 0, 0);
  move_to(gb, 3, 10, 0);
  runtime::frame();
  const u32 first_a = block_of(a), first_b = block_of(b);
  SET_CHECK("frames/the_sync_before_visual_records_without_sending",
            seen[0].sends == 0 && seen[1].sends == 0 && blocks::valid_block(first_a) && blocks::valid_block(first_b) &&
                first_a != first_b && blocks::instance_count(first_a) == 1 && blocks::instance_count(first_b) == 1);
  runtime::frame();
  SET_CHECK("frames/the_next_wire_dispatch_sends_one_message_per_watching_set",
            seen[0].sends == 1 && seen[1].sends == 1 && seen[0].block == first_a && seen[1].block == first_b &&
                seen[0].holds_geo && seen[1].holds_geo);
  SET_CHECK("frames/the_clear_empties_the_blocks",
            blocks::instance_count(first_a) == 0 && blocks::instance_count(first_b) == 0);
  runtime::frame();
  SET_CHECK("frames/a_frame_without_changes_sends_nothing", seen[0].sends == 1 && seen[1].sends == 1);

  move_to(ga, 6, 0, 0);
  runtime::frame();
  runtime::frame();
  SET_CHECK("frames/the_next_change_goes_out_in_the_same_block",
            seen[0].sends == 2 && seen[0].block == first_a && block_of(a) == first_a && seen[0].holds_geo &&
                seen[1].sends == 1 && blocks::instance_count(first_a) == 0);
  wire::disconnect(listener);
  destroy_sets({a, b});
  destroy_all({ga, gb});
}

#undef SET_CHECK

// The unit run: the recording device, the fixture's material, and the strings, blocks store and
// wire started here when the process has not; the change block type from the module's file.
void sets_on_the_recording_device() {
  const bool own_strings = !strings::initialized(), own_blocks = !blocks::initialized(), own_wire = !wire::running();
  if (own_strings) strings::init();
  if (own_blocks) blocks::init();
  if (own_wire) wire::init();
  {
    render::test::GeoFixture fx;
    SetRun run{fx.f.r, fx.plain, kSuite, {}, false, render::test::pos4_material(fx)};
    std::string text = assets::testing::read_text(
        assets::testing::source_path("modules/vorn/assets/render/set_change.block.vn"));
    if (text != "<missing>") {
      run.definition = text;
      assets::testing::define_once("vorn: render/set_change.block", text);
    }
    run_groups(run);
    material::destroy(run.quad_mat);
  }
  if (own_wire) wire::shutdown();
  if (own_blocks) blocks::shutdown();
  if (own_strings) strings::shutdown();
}

// Handles from scripts and plugins: a dead set answers nothing and changes nothing, a dead
// geometry never reaches a live set's records.
void sets_dead_handles() {
  render::test::GeoFixture fx;
  Renderer* r = fx.f.r;
  SetRun run{r, fx.plain, kSuite, {}, false};
  Geometry g = box(run, 0, 0, 0), dead = box(run, 5, 0, 0);
  geometry::destroy(dead);
  RenderSet live = set_with({g}), gone = new_set();
  destroy_set(gone);
  for (RenderSet s : {gone, (RenderSet)0, (RenderSet)0xffffffffu}) {
    set_add(s, g);
    set_add_visible(s, g, false);
    set_remove(s, g);
    set_geo_visible(s, g, false);
    set_geo_state(s, 7, g, false);
    set_watch_changes(s, true);
    set_bvh_force_sync(s);
    set_add_child(live, s);
    set_add_child(s, live);
    vn::Array<Geometry> out(vn::scratch_allocator(), 4);
    set_get_geometry(s, out);
    set_get_geometry_all(s, out);
    set_get_hidden(s, out);
    i32 found = set_bvh_query_aabb(s, float3(-10.0f), float3(10.0f), out);
    EXPECT("a dead set answers nothing",
           !valid_set(s) && set_get_count(s) == 0 && set_get_count_all(s) == 0 && set_get_own_count(s) == 0 &&
               !set_get_visible(s) && !set_visible(s, true) && set_get_geo_state(s, 7, g) && !set_is_watched(s) &&
               !set_bvh_any_aabb(s, float3(-10.0f), float3(10.0f)) && found == 0 && out.count == 0 &&
               set_bvh_query_aabb_into(s, float3(-10.0f), float3(10.0f), {}, live) == 0 &&
               set_bvh_query_aabb_into(live, float3(-10.0f), float3(10.0f), {}, s) == 0);
    EXPECT("and leaves the live set and the geometry as they were",
           data_of(r, live)->_children.count == 0 && data_of(r, live)->_parents.count == 0 &&
               r->_geo[g]->sets.count == 1 && set_get_count(live) == 1);
  }
  set_add(live, dead);
  set_add_visible(live, dead, true);
  set_add_visible(live, dead, false);
  set_geo_state(live, 7, dead, false);
  set_geo_visible(live, dead, false);
  EXPECT("a dead geometry never becomes a member or a state key",
         set_get_count_all(live) == 1 && vn::hash::size(data_of(r, live)->states_off) == 0 &&
             vn::hash::size(data_of(r, live)->outside) == 0);
  destroy_set(live);
  geometry::destroy(g);
}

// ready hooks the sync before "visual": a geometry moved a thousand times queues its set once,
// a query finds it at its last place, and running the section's before list empties the queue.
void sets_sync_before_visual() {
  const bool own_ticks = !frame::ticks_initialized();
  if (own_ticks) frame::init_ticks();
  {
    render::test::GeoFixture fx;
    Renderer* r = fx.f.r;
    ready(r);
    SetRun run{r, fx.plain, kSuite, {}, false};
    Geometry g = box(run, 0, 0, 0);
    RenderSet set = set_with({g});
    sync_all();
    for (int i = 1; i <= 1000; ++i) move_to(g, (f32)i, 0, 0);
    EXPECT("a thousand moves in a frame queue the set once", queued_times(r, set) == 1);
    EXPECT("a query finds the geometry at its last place without a sync",
           finds(set, glm::fvec3(1000.0f, 0.0f, 0.0f)) && !finds(set, glm::fvec3(990.0f, 0.0f, 0.0f)) && !finds(set, glm::fvec3(0.0f)));
    vn::Array<u32>* before = frame::section_list(frame::kSectionVisual, frame::kTickBefore);
    if (before) frame::run_tick_list(0.0, *before);
    EXPECT("the before list of \"visual\" syncs every queued set",
           before && queued_times(r, set) == 0 && !data_of(r, set)->bvh_data->queued);
    // The frame's sync stores a built box tree's moves in its slots and leaves the nodes for
    // the next query, which refits them before it walks.
    Geometry other = box(run, 50, 0, 0);
    set_add(set, other);
    sync_all();
    SetBVHData& tree = *data_of(r, set)->bvh_data;
    const f32 root_max_x = tree.bvh.nodes[0].max[0];
    move_to(g, 200, 0, 0);
    sync_all();
    const i32 slot = vn::hash::get(tree.geo_slot, g, -1);
    EXPECT("the frame's sync stores the move in the slot and leaves the nodes as they were",
           tree.refit_due && tree.dirty.count == 0 && slot >= 0 && tree.aabbs.items[slot].max[0] < 300.0f &&
               tree.bvh.nodes[0].max[0] == root_max_x);
    EXPECT("the next query refits the nodes and finds the member at its new place",
           finds(set, glm::fvec3(200.5f, 0.5f, 0.5f)) && !finds(set, glm::fvec3(1000.5f, 0.5f, 0.5f)) &&
               !tree.refit_due && tree.bvh.nodes[0].max[0] < 300.0f);
    destroy_set(set);
    geometry::destroy(other);
    geometry::destroy(g);
  }
  if (own_ticks) frame::shutdown_ticks();
}

// Quads in one vertex buffer: quad k is the unit square moved by 5k along x, vertices 6k on.
VertexBuffer quads_buffer(int count) {
  std::vector<f32> data;
  for (int k = 0; k < count; ++k)
    for (int v = 0; v < 6; ++v) {
      data.push_back(kUnitQuad[v * 4] + 5.0f * (f32)k);
      for (int c = 1; c < 4; ++c) data.push_back(kUnitQuad[v * 4 + c]);
    }
  VertexBuffer vb = 0;
  create_vertex_buffer(&vb, data.data(), (i32)(data.size() * sizeof(f32)));
  return vb;
}

bool leaves_out(const SetRun& run, RenderSet set, Geometry g, i32 instances_before, bool warned) {
  const SetData* d = data_of(run.r, set);
  return warned && vn::hash::has(d->outside, g) && d->bvh_data->instance_count == instances_before &&
         vn::hash::get(d->bvh_data->geo_slot, g, -1) == -1 && slots_agree(run.r, set);
}

// Adds g to a full set, telling whether the refusal line was logged.
bool add_refused(RenderSet set, Geometry g) {
  vorn::test::LogCapture log(spdlog::level::warn);
  set_add(set, g);
  return log.has("has no triangle data for a full bvh, leaving it out of the set");
}

// Triangle trees read back from the recording device: counts, sharing, refusals.
// Box queries against a scan of every member's box as the trees hold them, on random scenes:
// members of random sizes on a half-unit grid (so edges touch exactly), a hidden share, a child
// set, and a set large enough for the parallel build; random boxes (small, large, flat,
// inverted, the whole scene) after the first build, after a few moves (a refit), after many
// (a rebuild) and after removals and additions.
void sets_box_queries_match_scan() {
  render::test::GeoFixture fx;
  Renderer* r = fx.f.r;
  SetRun run{r, fx.plain, kSuite, {}, false};
  std::mt19937 rng(11420261);
  auto half_units = [&](u32 n) { return (f32)(rng() % n) * 0.5f; };
  std::vector<Geometry> all;
  auto place = [&](Geometry g) {
    const glm::vec3 size(half_units(4) + 0.5f, half_units(4) + 0.5f, rng() % 8 ? half_units(4) + 0.5f : 0.0f);
    geometry::set_aabb(g, glm::vec3(0.0f), size);
    move_to(g, half_units(120), half_units(120), half_units(40));
  };
  auto add_members = [&](RenderSet s, u32 n) {
    for (u32 i = 0; i < n; ++i) {
      Geometry g = geometry::create(PrimitiveType::triangles, run.mat, 3);
      place(g);
      set_add(s, g);
      if (rng() % 10 == 0) set_geo_visible(s, g, false);
      all.push_back(g);
    }
  };
  // The visible members of `sets` whose tree box overlaps [lo, hi] (touching counts), sorted.
  auto scan = [&](std::initializer_list<RenderSet> sets, const float3& lo, const float3& hi) {
    std::vector<Geometry> out;
    for (RenderSet s : sets) {
      set_bvh_force_sync(s);
      const SetData* d = data_of(r, s);
      if (!d || !d->bvh_data) continue;
      const SetBVHData& t = *d->bvh_data;
      for (u64 i = 0; i < t.aabbs.count; ++i) {
        const bvh_kit::Box& b = t.aabbs.items[i];
        if (b.min[0] <= hi.x && b.max[0] >= lo.x && b.min[1] <= hi.y && b.max[1] >= lo.y && b.min[2] <= hi.z &&
            b.max[2] >= lo.z && !vn::hash::has(d->not_visible, t.geo_index.items[i]))
          out.push_back(t.geo_index.items[i]);
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  auto random_box = [&](u32 kind, float3& lo, float3& hi) {
    lo = float3(half_units(130) - 2.0f, half_units(130) - 2.0f, half_units(50) - 2.0f);
    const f32 reach = kind == 0 ? 3.0f : kind == 1 ? 30.0f : 0.0f;
    hi = lo + float3(half_units(1 + (u32)(reach * 2)), half_units(1 + (u32)(reach * 2)), half_units(1 + (u32)reach));
    if (kind == 3) std::swap(lo.x, hi.x), lo.x += 1.0f;  // inverted on x
    if (kind == 4) lo = float3(-10.0f), hi = float3(200.0f);
  };
  // Every query of one phase on `root`, whose tree holds `sets`.
  auto check_phase = [&](const char* phase, RenderSet root, std::initializer_list<RenderSet> sets) {
    u32 wrong = 0, found = 0;
    for (u32 q = 0; q < 60; ++q) {
      float3 lo, hi;
      random_box(q % 5, lo, hi);
      const std::vector<Geometry> want = scan(sets, lo, hi);
      vn::Array<Geometry> got_array(vn::scratch_allocator(), 64);
      const i32 n = set_bvh_query_aabb(root, lo, hi, got_array);
      std::vector<Geometry> got(got_array.items, got_array.items + got_array.count);
      std::sort(got.begin(), got.end());
      RenderSet into = new_set();
      const i32 added = set_bvh_query_aabb_into(root, lo, hi, {}, into);
      vn::Array<Geometry> into_members(vn::scratch_allocator(), 64);
      set_get_geometry_all(into, into_members);
      std::vector<Geometry> gathered(into_members.items, into_members.items + into_members.count);
      std::sort(gathered.begin(), gathered.end());
      destroy_set(into);
      const bool ok = got == want && n == (i32)want.size() && gathered == want && added == (i32)want.size() &&
                      set_bvh_any_aabb(root, lo, hi) == !want.empty();
      if (!ok) {
        if (!wrong)
          fprintf(stderr, "%s: query %u (%g %g %g)-(%g %g %g) found %zu, the scan %zu, into %zu\n", phase, q, lo.x,
                  lo.y, lo.z, hi.x, hi.y, hi.z, got.size(), want.size(), gathered.size());
        wrong += 1;
      }
      found += (u32)want.size();
    }
    EXPECT((std::string("box queries equal the scan ") + phase).c_str(), wrong == 0 && found > 0);
  };
  auto move_some = [&](RenderSet s, u32 every) {
    vn::Array<Geometry> members(vn::scratch_allocator(), 64);
    set_get_geometry_all(s, members);
    for (u64 i = 0; i < members.count; i += every) place(members.items[i]);
  };
  {
    RenderSet parent = new_set(), child = new_set();
    add_members(parent, 3000);
    add_members(child, 500);
    set_add_child(parent, child);
    check_phase("after the build", parent, {parent, child});
    move_some(parent, 10);
    move_some(child, 7);
    check_phase("after a refit", parent, {parent, child});
    // Every member moved a little: the tree is refitted, not rebuilt, its node area within the
    // limit of the built one; every member scattered: the refit passes the limit and the tree
    // is built again.
    const SetBVHData& tree = *data_of(r, parent)->bvh_data;
    const f32 built = tree.built_area;
    {
      vn::Array<Geometry> members(vn::scratch_allocator(), 64);
      set_get_geometry_all(parent, members);
      for (Geometry g : members) {
        const float4x4 w = geometry::get_world(g);
        move_to(g, w.m[3][0] + half_units(2), w.m[3][1] - half_units(2), w.m[3][2]);
      }
    }
    check_phase("after every member moved a little", parent, {parent, child});
    EXPECT("moving every member a little refits the tree within the limit of its built node area",
           built > 1.0f && tree.built_area == built &&
               tree_area(tree.bvh) <= kRefitAreaLimit * built);
    move_some(parent, 1);
    check_phase("after a rebuild", parent, {parent, child});
    EXPECT("scattering every member stretches the refit past the limit, and the tree is built again",
           tree.built_area != built && tree_area(tree.bvh) == tree.built_area);
    vn::Array<Geometry> members(vn::scratch_allocator(), 64);
    set_get_geometry_all(parent, members);
    for (u64 i = 0; i < members.count; i += 9) set_remove(parent, members.items[i]);
    add_members(parent, 200);
    check_phase("after removals and additions", parent, {parent, child});
    destroy_sets({parent, child});
  }
  {
    RenderSet big = new_set();
    add_members(big, 20000);
    check_phase("of a parallel build", big, {big});
    move_some(big, 20);
    check_phase("of a parallel build after a refit", big, {big});
    destroy_set(big);
  }
  for (Geometry g : all) geometry::destroy(g);
}

void sets_triangle_trees() {
  render::test::GeoFixture fx;
  Renderer* r = fx.f.r;
  SetRun run{r, fx.plain, kSuite, {}, false, render::test::pos4_material(fx)};
  VertexBuffer shared = quad_buffer();
  {
    Geometry quad = quad_over(run, shared, 0, 0, 0);
    RenderSet full = new_set(), boxes = set_with({quad}), parent = new_set();
    set_bvh_set_type(full, RenderSetBVHType::full);
    set_add(full, quad);
    set_add_child(parent, full);
    set_bvh_set_type(boxes, RenderSetBVHType::full);
    EXPECT("a unit quad has two triangles, also through a parent and after a type switch",
           set_bvh_geo_triangle_count(full, quad) == 2 && set_bvh_geo_triangle_count(parent, quad) == 2 &&
               set_bvh_geo_triangle_count(boxes, quad) == 2);
    vn::Array<SetBVHTriangle> tris(vn::scratch_allocator(), 4);
    EXPECT("its triangles are the buffer's corners",
           set_bvh_blas_get_triangles(full, 0, tris) == 2 && tris.items[0].corners[0] == float3(0.0f, 1.0f, 0.0f) &&
               tris.items[1].corners[2] == float3(1.0f, 0.0f, 0.0f) && set_bvh_blas_get_triangles(full, 1, tris) == 0);
    set_bvh_set_type(boxes, RenderSetBVHType::aabb_only);
    EXPECT("switching back to boxes frees the triangle tree",
           data_of(r, boxes)->bvh_data->blas_list.count == 0 && set_bvh_geo_triangle_count(boxes, quad) == 0 &&
               finds(boxes, glm::fvec3(0.5f, 0.5f, 0.0f)));

    Geometry plain = box(run, 10, 0, 0);
    const bool warned = add_refused(full, plain);
    EXPECT("a member without triangle data sits in outside", leaves_out(run, full, plain, 1, warned));
    destroy_sets({full, boxes, parent});
    destroy_all({quad, plain});
  }
  {
    Geometry a = quad_over(run, shared, 0, 0, 0), b = quad_over(run, shared, 0, 0, -3);
    RenderSet full = new_set();
    set_bvh_set_type(full, RenderSetBVHType::full);
    set_add(full, a);
    set_add(full, b);
    const SetBVHData* d = data_of(r, full)->bvh_data;
    EXPECT("two geometries over the same range share one triangle tree",
           d->blas_list.count == 1 && d->blas_list.items[0]->use_count == 2);
    geometry::destroy(a);
    EXPECT("destroying one leaves a use count of 1",
           d->blas_list.count == 1 && d->blas_list.items[0]->use_count == 1 && d->instance_count == 1 &&
               set_bvh_geo_triangle_count(full, b) == 2);
    destroy_set(full);
    geometry::destroy(b);
  }
  {
    // Two quads in one buffer at different ranges answer rays at their own places.
    VertexBuffer two = quads_buffer(2);
    Geometry a = quad_over(run, two, 0, 0, 0), b = quad_over(run, two, 0, 0, 0);
    geometry::set_vert_start(b, 6);
    geometry::set_aabb(b, glm::vec3(5.5f, 0.5f, 0.0f), glm::vec3(0.5f, 0.5f, 0.0f));
    RenderSet full = new_set();
    set_bvh_set_type(full, RenderSetBVHType::full);
    set_add(full, a);
    set_add(full, b);
    SetRayHit at_a, at_b, between;
    const bool hit_a = set_bvh_ray_closest(full, float3(0.5f, 0.5f, 5.0f), float3(0.0f, 0.0f, -1.0f), 100.0f, at_a, false);
    const bool hit_b = set_bvh_ray_closest(full, float3(5.5f, 0.5f, 5.0f), float3(0.0f, 0.0f, -1.0f), 100.0f, at_b, false);
    const bool hit_between =
        set_bvh_ray_closest(full, float3(3.0f, 0.5f, 5.0f), float3(0.0f, 0.0f, -1.0f), 100.0f, between, false);
    EXPECT("quads sharing a buffer at different ranges get their own triangle trees",
           data_of(r, full)->bvh_data->blas_list.count == 2 && set_bvh_geo_triangle_count(full, b) == 2);
    EXPECT("and answer rays at their own places",
           hit_a && at_a.geometry == a && hit_b && at_b.geometry == b && at_b.triangle >= 0 &&
               std::fabs(at_b.distance - 5.0f) < 1e-4f && std::fabs(at_b.position.x - 5.5f) < 1e-4f && !hit_between);
    destroy_set(full);
    destroy_all({a, b});
    destroy_vertex_buffer(two);
  }
  {
    // More instances than the first room of eight: each answers rays at its own place.
    std::vector<Geometry> row;
    RenderSet full = new_set();
    set_bvh_set_type(full, RenderSetBVHType::full);
    for (int i = 0; i < 12; ++i) {
      row.push_back(quad_over(run, shared, 2.0f * (f32)i, 0, 0));
      set_add(full, row.back());
    }
    bool each = data_of(r, full)->bvh_data->instance_count == 12;
    for (int i = 0; i < 12 && each; ++i) {
      SetRayHit hit;
      each = set_bvh_ray_closest(full, float3(2.0f * (f32)i + 0.5f, 0.5f, 5.0f), float3(0.0f, 0.0f, -1.0f), 100.0f, hit, false) &&
             hit.geometry == row[(size_t)i];
    }
    EXPECT("twelve instances, past the first room of eight, each answer rays at their own places", each);
    destroy_set(full);
    for (Geometry g : row) geometry::destroy(g);
  }
  {
    // A triangle tree freed, then another made: rays at the new geometry meet its own
    // triangles, not those of the tree that took the freed one's place.
    VertexBuffer first = quad_buffer(), second = quad_buffer(3.0f), third = quad_buffer(6.0f);
    Geometry a = quad_over(run, first, 0, 0, 0), b = quad_over(run, second, 10, 0, 0);
    RenderSet full = new_set();
    set_bvh_set_type(full, RenderSetBVHType::full);
    set_add(full, a);
    set_add(full, b);
    geometry::destroy(a);
    Geometry c = quad_over(run, third, 20, 0, 0);
    set_add(full, c);
    SetRayHit at_b, at_c;
    const bool hit_b = set_bvh_ray_closest(full, float3(10.5f, 3.5f, 5.0f), float3(0.0f, 0.0f, -1.0f), 100.0f, at_b, false);
    const bool hit_c = set_bvh_ray_closest(full, float3(20.5f, 6.5f, 5.0f), float3(0.0f, 0.0f, -1.0f), 100.0f, at_c, false);
    EXPECT("after a triangle tree is freed, a new one answers rays with its own triangles",
           data_of(r, full)->bvh_data->blas_list.count == 2 && hit_b && at_b.geometry == b && hit_c && at_c.geometry == c &&
               std::fabs(at_c.position.y - 6.5f) < 1e-4f && at_c.corners[0].y >= 6.0f);
    destroy_set(full);
    destroy_all({b, c});
    for (VertexBuffer vb : {first, second, third}) destroy_vertex_buffer(vb);
  }
  {
    // Each input of the triangle tree's key changed alone: the variant gets a tree of its own
    // with other corners, where a dropped input would hand it the base quad's tree.
    VertexBuffer two = quads_buffer(2), moved = quad_buffer(3.0f);
    const u32 wide[6] = {0, 1, 2, 3, 4, 5}, far[6] = {6, 7, 8, 9, 10, 11};
    const u16 narrow[12] = {0, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0};  // 32-bit: 0 to 5
    IndexBuffer ib_wide = 0, ib_far = 0, ib_narrow = 0;
    create_index_buffer(&ib_wide, wide, (i32)sizeof wide);
    create_index_buffer(&ib_far, far, (i32)sizeof far);
    create_index_buffer(&ib_narrow, narrow, (i32)sizeof narrow);
    // The positions of `two` read through other vertex formats of one float4 slot or two.
    auto pos_material = [&](const char* name, u32 format, u32 offset, u32 slot, i16 stride) {
      VertexFormat f{};
      f.attributes[0] = {render::test::geo_id("pos"), vertex_attribute_format_from_id(core::id32(format == 4 ? "float4" : "float3")),
                         offset, slot, 0};
      f.strides[0] = 16;
      f.strides[slot] = stride;
      const ID32 id = render::test::geo_id(name);
      define_vertex_format(id, f);
      Material m = 0;
      create_material_from_basis(
          m, *r, define_basis_from(id, render::test::geo_basis_desc(id, "geo_plain_vs", "geo_plain_fs", fx.layer_main)));
      return m;
    };
    const Material at_offset = pos_material("test: vertex/pos at 4", 3, 4, 0, 16);
    const Material at_slot = pos_material("test: vertex/pos in slot 1", 4, 0, 1, 16);
    const Material strided = pos_material("test: vertex/pos stride 32", 4, 0, 0, 32);
    auto indexed = [&](Geometry g, IndexBuffer ib, u32 type) {
      vertices_set_index_buffer(geometry::get_vertices(g), ib, type, false);
      return g;
    };
    auto on_material = [&](Geometry g, Material m) {
      geometry_set_material(g, m, false);
      return g;
    };
    struct Variant {
      const char* input;
      Geometry base, changed;
      bool shared = false;  // the input is rightly left out of the key
    };
    const Variant variants[] = {
        {"the vertex buffer", quad_over(run, two, 0, 0, 0), quad_over(run, moved, 0, 0, 0)},
        {"the first vertex", quad_over(run, two, 0, 0, 0), [&] {
           Geometry g = quad_over(run, two, 0, 0, 0);
           geometry::set_vert_start(g, 6);
           return g;
         }()},
        {"the vertex count", quad_over(run, two, 0, 0, 0), [&] {
           Geometry g = quad_over(run, two, 0, 0, 0);
           geometry::set_vert_count(g, 3);
           return g;
         }()},
        {"the index buffer", indexed(quad_over(run, two, 0, 0, 0), ib_wide, 0),
         indexed(quad_over(run, two, 0, 0, 0), ib_far, 0)},
        {"the index size", indexed(quad_over(run, two, 0, 0, 0), ib_narrow, 0),
         indexed(quad_over(run, two, 0, 0, 0), ib_narrow, 1)},
        {"the position's offset", quad_over(run, two, 0, 0, 0), on_material(quad_over(run, two, 0, 0, 0), at_offset)},
        {"the position's slot", quad_over(run, two, 0, 0, 0), [&] {
           Geometry g = on_material(quad_over(run, two, 0, 0, 0), at_slot);
           vertices_set_buffer(geometry::get_vertices(g), 1, two, false, backend::BufferKind::vertex);
           return g;
         }(),
         true},
        {"the vertex stride", quad_over(run, two, 0, 0, 0), on_material(quad_over(run, two, 0, 0, 0), strided)},
    };
    // Slot 1 holds `two` and slot 0 another buffer: the same corners as the base's slot 0.
    vertices_set_buffer(geometry::get_vertices(variants[6].changed), 0, moved, false, backend::BufferKind::vertex);
    auto corners_of = [&](RenderSet set, Geometry g, vn::Array<SetBVHTriangle>& out) {
      const SetBVHData* d = data_of(r, set)->bvh_data;
      const i32 slot = vn::hash::get(d->geo_slot, g, -1);
      vn::array::clear(out);
      return slot < 0 ? -1 : set_bvh_blas_get_triangles(set, (i32)d->instances[slot].blas, out);
    };
    for (const Variant& v : variants) {
      RenderSet full = new_set();
      set_bvh_set_type(full, RenderSetBVHType::full);
      set_add(full, v.base);
      set_add(full, v.changed);
      vn::Array<SetBVHTriangle> base_tris(vn::scratch_allocator(), 4), changed_tris(vn::scratch_allocator(), 4);
      const i32 nb = corners_of(full, v.base, base_tris), nc = corners_of(full, v.changed, changed_tris);
      const bool differ = nb != nc || (nb > 0 && memcmp(base_tris.items, changed_tris.items, (size_t)nb * sizeof(SetBVHTriangle)) != 0);
      const u64 trees = data_of(r, full)->bvh_data->blas_list.count;
      if (v.shared)
        EXPECT(std::string("the triangle tree's key: ") + v.input + " alone reads the same corners and shares the tree",
               trees == 1 && nb == 2 && !differ);
      else
        EXPECT(std::string("the triangle tree's key: ") + v.input + " alone", trees == 2 && nb > 0 && nc > 0 && differ);
      destroy_set(full);
      destroy_all({v.base, v.changed});
    }
    for (Material m : {at_offset, at_slot, strided}) material::destroy(m);
    for (IndexBuffer ib : {ib_wide, ib_far, ib_narrow}) destroy_index_buffer(ib);
    destroy_vertex_buffer(two);
    destroy_vertex_buffer(moved);
  }
  {
    // A triangle tree holds the corners its geometry draws: four vertices of distinct x, y
    // and z through 16- and 32-bit indices, a drawn range of them, a lone triangle, and
    // unindexed the drawn vertices from the vertex start.
    const f32 corners[16] = {0.5f, 1.25f, 2.0f, 1, 3.0f, -0.75f, 4.5f, 1, -1.5f, 2.5f, -3.25f, 1, 6.0f, 0.25f, 1.75f, 1};
    VertexBuffer tilted = 0;
    create_vertex_buffer(&tilted, corners, (i32)sizeof corners);
    const u16 short_ix[9] = {0, 1, 2, 2, 3, 0, 1, 3, 2};
    const u32 long_ix[6] = {3, 2, 1, 1, 0, 3};
    IndexBuffer ib16 = 0, ib32 = 0;
    create_index_buffer(&ib16, short_ix, (i32)sizeof short_ix);
    create_index_buffer(&ib32, long_ix, (i32)sizeof long_ix);
    const struct {
      const char* what;
      IndexBuffer ib;
      u32 type, first, count;
      std::vector<int> want;
    } rows[] = {{"16-bit indices", ib16, 1, 0, 6, {0, 1, 2, 2, 3, 0}},
                {"three triangles of 16-bit indices", ib16, 1, 0, 9, {0, 1, 2, 2, 3, 0, 1, 3, 2}},
                {"32-bit indices", ib32, 2, 0, 6, {3, 2, 1, 1, 0, 3}},
                {"a drawn range of 16-bit indices", ib16, 1, 3, 3, {2, 3, 0}},
                {"a lone triangle of 32-bit indices", ib32, 2, 0, 3, {3, 2, 1}},
                {"unindexed vertices from the vertex start", 0, 0, 1, 3, {1, 2, 3}}};
    // The triangles of g's tree in a full set of its own; g is destroyed.
    auto tree_triangles = [&](Geometry g, vn::Array<SetBVHTriangle>& tris) {
      RenderSet full = new_set();
      set_bvh_set_type(full, RenderSetBVHType::full);
      set_add(full, g);
      const SetBVHData* d = data_of(r, full)->bvh_data;
      const i32 slot = vn::hash::get(d->geo_slot, g, -1);
      const i32 n = slot < 0 ? -1 : set_bvh_blas_get_triangles(full, (i32)d->instances[slot].blas, tris);
      destroy_set(full);
      geometry::destroy(g);
      return n;
    };
    for (const auto& row : rows) {
      Geometry g = quad_over(run, tilted, 0, 0, 0);
      if (row.ib) vertices_set_index_buffer(geometry::get_vertices(g), row.ib, row.type, false);
      geometry::set_vert_start(g, row.first);
      geometry::set_vert_count(g, row.count);
      vn::Array<SetBVHTriangle> tris(vn::scratch_allocator(), 2);
      const i32 n = tree_triangles(g, tris);
      bool same = n == (i32)row.want.size() / 3;
      for (size_t i = 0; same && i < row.want.size(); ++i) {
        const f32* c = corners + row.want[i] * 4;
        same = tris.items[i / 3].corners[i % 3] == float3(c[0], c[1], c[2]);
      }
      EXPECT(std::string("a triangle tree of ") + row.what + " holds the corners they name", same);
    }
    // 16-bit indices past 255 name their vertices with both bytes.
    std::vector<f32> many(300 * 4);
    for (int v = 0; v < 300; ++v) {
      many[v * 4] = (f32)v;
      many[v * 4 + 1] = 0.5f * (f32)v;
      many[v * 4 + 2] = -0.25f * (f32)v;
      many[v * 4 + 3] = 1.0f;
    }
    VertexBuffer wide_vb = 0;
    create_vertex_buffer(&wide_vb, many.data(), (i32)(many.size() * sizeof(f32)));
    const u16 high_ix[3] = {257, 299, 290};
    IndexBuffer ib_high = 0;
    create_index_buffer(&ib_high, high_ix, (i32)sizeof high_ix);
    Geometry g = quad_over(run, wide_vb, 0, 0, 0);
    vertices_set_index_buffer(geometry::get_vertices(g), ib_high, 1, false);
    geometry::set_vert_count(g, 3);
    vn::Array<SetBVHTriangle> tris(vn::scratch_allocator(), 1);
    const bool one = tree_triangles(g, tris) == 1;
    EXPECT("16-bit indices past 255 name their own vertices",
           one && tris.items[0].corners[0] == float3(257.0f, 128.5f, -64.25f) &&
               tris.items[0].corners[1] == float3(299.0f, 149.5f, -74.75f) && tris.items[0].corners[2] == float3(290.0f, 145.0f, -72.5f));
    destroy_index_buffer(ib_high);
    destroy_vertex_buffer(wide_vb);
    destroy_index_buffer(ib16);
    destroy_index_buffer(ib32);
    destroy_vertex_buffer(tilted);
  }
  {
    // Refusals: an index past the vertices read back, a range past the buffer's end.
    RenderSet full = new_set();
    set_bvh_set_type(full, RenderSetBVHType::full);
    Geometry good = quad_over(run, shared, 0, 0, 0);
    set_add(full, good);
    const u32 past[6] = {0, 1, 2, 3, 4, 6};
    IndexBuffer ib = 0;
    create_index_buffer(&ib, past, (i32)sizeof past);
    Geometry indexed = quad_over(run, shared, 0, 0, -2);
    vertices_set_index_buffer(geometry::get_vertices(indexed), ib, 2, false);
    const bool index_warned = add_refused(full, indexed);
    EXPECT("an index past the end leaves the geometry out", leaves_out(run, full, indexed, 1, index_warned));
    Geometry shifted = quad_over(run, shared, 0, 0, -4);
    geometry::set_vert_start(shifted, 3);
    const bool range_warned = add_refused(full, shifted);
    EXPECT("a range past the buffer's end leaves the geometry out", leaves_out(run, full, shifted, 1, range_warned));
    Geometry short_by_one = quad_over(run, shared, 0, 0, -5);
    geometry::set_vert_start(short_by_one, 1);
    EXPECT("a range one vertex past the buffer's end leaves the geometry out",
           leaves_out(run, full, short_by_one, 1, add_refused(full, short_by_one)));
    Geometry lone = quad_over(run, shared, 0, 0, -6);
    geometry::set_vert_count(lone, 2);
    EXPECT("fewer than three vertices leave the geometry out", leaves_out(run, full, lone, 1, add_refused(full, lone)));
    // A material whose 16-byte vertex holds its "pos" of the given format at the given offset.
    auto pos_at = [&](const char* name, const char* format, u32 offset) {
      VertexFormat f{};
      f.attributes[0] = {render::test::geo_id("pos"), vertex_attribute_format_from_id(core::id32(format)), offset, 0, 0};
      f.strides[0] = 16;
      const ID32 id = render::test::geo_id(name);
      define_vertex_format(id, f);
      Material m = 0;
      create_material_from_basis(m, *r, define_basis_from(id, render::test::geo_basis_desc(id, "geo_plain_vs", "geo_plain_fs", fx.layer_main)));
      return m;
    };
    // A "pos" of four floats at offset 8 of a 16-byte vertex ends past the vertex.
    const Material past_mat = pos_at("test: vertex/pos past its stride", "float4", 8);
    Geometry overrun = quad_over(run, shared, 0, 0, -8);
    geometry_set_material(overrun, past_mat, false);
    EXPECT("a position that ends past its vertex leaves the geometry out",
           leaves_out(run, full, overrun, 1, add_refused(full, overrun)));
    // Three floats at offset 5 end one byte past a 16-byte vertex.
    const Material byte_past_mat = pos_at("test: vertex/pos a byte past its stride", "float3", 5);
    Geometry by_a_byte = quad_over(run, shared, 0, 0, -9);
    geometry_set_material(by_a_byte, byte_past_mat, false);
    EXPECT("a position that ends one byte past its vertex leaves the geometry out",
           leaves_out(run, full, by_a_byte, 1, add_refused(full, by_a_byte)));
    Geometry bare = geometry::create(PrimitiveType::triangles, run.quad_mat, 6);
    geometry::set_aabb(bare, glm::vec3(0.5f, 0.5f, 0.0f), glm::vec3(0.5f, 0.5f, 0.0f));
    move_to(bare, 0, 0, -10);
    EXPECT("a geometry given no vertex buffer leaves the geometry out", leaves_out(run, full, bare, 1, add_refused(full, bare)));
    destroy_set(full);
    destroy_all({good, indexed, shifted, short_by_one, lone, overrun, by_a_byte, bare});
    material::destroy(past_mat);
    material::destroy(byte_past_mat);
    destroy_index_buffer(ib);
  }
  destroy_vertex_buffer(shared);
  material::destroy(run.quad_mat);
}

// Rays, bounds and screen picking on box and triangle trees.
void sets_rays_bounds_and_picking() {
  render::test::GeoFixture fx;
  Renderer* r = fx.f.r;
  SetRun run{r, fx.plain, kSuite, {}, false, render::test::pos4_material(fx)};
  Geometry mid = box(run, 0, 0, -10), nearest = box(run, 0, 0, -5), farthest = box(run, 0, 0, -20);
  RenderSet set = set_with({mid, nearest, farthest});
  const float3 down(0.0f, 0.0f, -1.0f);
  SetRayHit inside;
  const bool hit_inside = set_bvh_ray_closest(set, float3(0.0f, 0.0f, -5.0f), down, 100.0f, inside, false);
  EXPECT("a ray starting inside a box hits it at distance 0",
         hit_inside && inside.geometry == nearest && inside.distance == 0.0f && inside.triangle == -1);
  SetRayHit entered;
  set_bvh_ray_closest(set, float3(0.0f, 0.0f, 10.0f), float3(0.0f, 0.0f, -2.0f), 100.0f, entered, false);
  EXPECT("a box hit carries its distance, the entered face and the point",
         entered.valid && entered.geometry == nearest && std::fabs(entered.distance - 14.0f) < 1e-4f &&
             entered.normal == float3(0.0f, 0.0f, 1.0f) && std::fabs(entered.position.z + 4.0f) < 1e-4f);
  // Rays along x and along y, off the boxes' centres on the other axes: each enters its face.
  const struct {
    const char* what;
    float3 from, dir;
    Geometry want;
    float3 normal;
  } kAxes[] = {{"along +x", float3(-10.0f, 0.5f, -10.0f), float3(1.0f, 0.0f, 0.0f), mid, float3(-1.0f, 0.0f, 0.0f)},
               {"along -y", float3(0.25f, 10.0f, -5.0f), float3(0.0f, -1.0f, 0.0f), nearest, float3(0.0f, 1.0f, 0.0f)}};
  for (const auto& k : kAxes) {
    SetRayHit h;
    const bool hit = set_bvh_ray_closest(set, k.from, k.dir, 100.0f, h, false);
    EXPECT(std::string("a ray ") + k.what + " enters its box's face at distance 9",
           hit && h.geometry == k.want && std::fabs(h.distance - 9.0f) < 1e-4f && h.normal == k.normal);
  }
  vn::Array<SetRayHit> hits(vn::scratch_allocator(), 8);
  const i32 n = set_bvh_ray_all(set, float3(0.0f, 0.0f, 10.0f), down, 1000.0f, hits, false);
  EXPECT("ray_all returns its hits nearest first",
         n == 3 && hits.items[0].geometry == nearest && hits.items[1].geometry == mid && hits.items[2].geometry == farthest);
  vn::array::clear(hits);
  EXPECT("ray_all stops at the max distance",
         set_bvh_ray_all(set, float3(0.0f, 0.0f, 10.0f), down, 20.0f, hits, false) == 2);
  {
    // Two boxes in one leaf, 3 apart: a max distance between them keeps only the nearer.
    Geometry close = box(run, 40, 0, -10), behind_it = box(run, 40, 0, -13);
    RenderSet pair = set_with({close, behind_it});
    vn::array::clear(hits);
    EXPECT("ray_all leaves a box of the same leaf past the max distance",
           set_bvh_ray_all(pair, float3(40.0f, 0.0f, 10.0f), down, 19.5f, hits, false) == 1 &&
               hits.items[0].geometry == close);
    destroy_set(pair);
    destroy_all({close, behind_it});
  }
  {
    // Two boxes 3 apart on one axis share a leaf. A ray through the gap between them crosses
    // the leaf's box but leaves the first box's slab on that axis before it enters its slab on
    // another: it misses both.
    const struct {
      const char* axis;
      float3 other, origin, direction;
    } beside[] = {{"z", {80.0f, 0.0f, -7.0f}, {78.0f, 0.0f, -8.9f}, {1, 0, 0.1f}},
                  {"y", {80.0f, 3.0f, -10.0f}, {78.0f, 1.1f, -10.0f}, {1, 0.1f, 0}},
                  {"x", {83.0f, 0.0f, -10.0f}, {81.1f, -2.0f, -10.0f}, {0.1f, 1, 0}}};
    for (const auto& ray : beside) {
      Geometry a = box(run, 80, 0, -10), other = box(run, ray.other.x, ray.other.y, ray.other.z);
      RenderSet leaf = set_with({a, other});
      vn::array::clear(hits);
      EXPECT(std::string("a ray through a leaf's gap on ") + ray.axis + " misses both its boxes",
             set_bvh_ray_all(leaf, ray.origin, ray.direction, 100.0f, hits, false) == 0);
      destroy_set(leaf);
      destroy_all({a, other});
    }
  }
  {
    // The face each ray enters, along each axis from either side, and a direction that is not
    // of unit length with distinct x and y (normalised to 0.6, 0.8: enters the face y = -1).
    Geometry lone = box(run, 60, 0, -10);
    RenderSet single = set_with({lone});
    const struct {
      float3 origin, direction, normal;
      f32 distance;
    } rays[] = {{{50, 0, -10}, {1, 0, 0}, {-1, 0, 0}, 9},   {{70, 0, -10}, {-1, 0, 0}, {1, 0, 0}, 9},
                {{60, -10, -10}, {0, 1, 0}, {0, -1, 0}, 9}, {{60, 10, -10}, {0, -1, 0}, {0, 1, 0}, 9},
                {{60, 0, 0}, {0, 0, -1}, {0, 0, 1}, 9},     {{60, 0, -20}, {0, 0, 1}, {0, 0, -1}, 9},
                {{57, -4, -10}, {3, 4, 0}, {0, -1, 0}, 3.75f}};
    for (const auto& ray : rays) {
      SetRayHit hit;
      const bool found = set_bvh_ray_closest(single, ray.origin, ray.direction, 100.0f, hit, false);
      const float3 at = ray.origin + glm::normalize(ray.direction) * ray.distance;
      EXPECT("a ray along " + std::to_string(ray.direction.x) + " " + std::to_string(ray.direction.y) + " " +
                 std::to_string(ray.direction.z) + " enters its face at its distance",
             found && hit.normal == ray.normal && std::fabs(hit.distance - ray.distance) < 1e-4f &&
                 glm::length(hit.position - at) < 1e-4f);
    }
    destroy_set(single);
    destroy_all({lone});
  }
  {
    // A box across the view's left side, both its corners outside: it is still in view.
    Geometry edge = box(run, -10.7f, 0, -10);
    RenderSet across = set_with({edge});
    Frustum frustum = camera_frustum();
    float3 mn(0.0f), mx(0.0f);
    vn::Array<Geometry> seen(vn::scratch_allocator(), 4);
    set_bvh_query_frustum(across, frustum, seen);
    const bool bounded = set_bvh_frustum_bounds_in(across, frustum, render::test::geo_identity(), mn, mx);
    EXPECT("a box across the frustum's side, corners outside, is in view and in its bounds",
           seen.count == 1 && bounded && std::fabs(mn.x + 11.7f) < 1e-4f && std::fabs(mx.x + 9.7f) < 1e-4f);
    // Two boxes that overlap (so one leaf holds both), one just in view and one just past its
    // side: only the first is in view.
    Geometry in_view = box(run, -12.0f, 0, -10), past_side = box(run, -12.6f, 0, -10);
    RenderSet pair = set_with({in_view, past_side});
    vn::Array<Geometry> pair_seen(vn::scratch_allocator(), 4);
    set_bvh_query_frustum(pair, frustum, pair_seen);
    EXPECT("of two boxes in one leaf, the one past the view's side is out of view",
           pair_seen.count == 1 && pair_seen.items[0] == in_view);
    destroy_set(pair);
    destroy_all({in_view, past_side});
    set_geo_visible(across, edge, false);
    vn::array::clear(seen);
    set_bvh_query_frustum(across, frustum, seen);
    EXPECT("hidden, it is neither in view nor in the view's bounds",
           seen.count == 0 && !set_bvh_frustum_bounds_in(across, frustum, render::test::geo_identity(), mn, mx));
    frustum_destroy(frustum);
    destroy_set(across);
    destroy_all({edge});
  }
  const f32 nan = std::nanf("");
  const float3 bad_directions[] = {float3(0.0f), float3(nan, 0.0f, -1.0f), float3(0.0f, nan, -1.0f), float3(0.0f, 0.0f, nan)};
  for (const float3& dir : bad_directions) {
    SetRayHit none;
    none.valid = 1;
    vn::array::clear(hits);
    EXPECT("a zero-length or NaN direction hits nothing",
           !set_bvh_ray_closest(set, float3(0.0f, 0.0f, 10.0f), dir, 100.0f, none, true) && !none.valid &&
               set_bvh_ray_all(set, float3(0.0f, 0.0f, 10.0f), dir, 100.0f, hits, true) == 0);
  }
  // Along x through the middle box, with a NaN on each axis of the origin in turn.
  for (int axis = 0; axis < 3; ++axis) {
    float3 origin(-20.0f, 0.0f, -10.0f);
    origin[axis] = nan;
    SetRayHit from_nan;
    from_nan.valid = 1;
    vn::array::clear(hits);
    const float3 across(1.0f, 0.0f, 0.0f);
    EXPECT("a NaN origin on axis " + std::to_string(axis) + " hits nothing",
           !set_bvh_ray_closest(set, origin, across, 100.0f, from_nan, true) && !from_nan.valid &&
               set_bvh_ray_all(set, origin, across, 100.0f, hits, true) == 0);
  }

  // A hidden child set is searched only when hidden members are included.
  RenderSet parent = new_set(), veiled = new_set();
  Geometry behind = box(run, 8, 0, -10);
  set_add(veiled, behind);
  set_add_child(parent, veiled);
  set_visible(veiled, false);
  SetRayHit shown, every;
  const bool hit_shown = set_bvh_ray_closest(parent, float3(8.0f, 0.0f, 10.0f), down, 100.0f, shown, false);
  const bool hit_every = set_bvh_ray_closest(parent, float3(8.0f, 0.0f, 10.0f), down, 100.0f, every, true);
  EXPECT("a hidden child set is searched only with hidden members", !hit_shown && hit_every && every.geometry == behind);

  {
    // Bounds of a tree of two sets, the boxes apart on each axis and of three sizes: each of
    // the six sides comes from its own axis. In another space, the box of the mapped corners:
    // centre M c, half extent sum |M_ij| h_j.
    Geometry low = box(run, -3, 5, -20), high = box(run, 4, -6, 12);
    geometry::set_aabb(high, glm::vec3(0.0f), glm::vec3(0.5f, 2.0f, 3.0f));
    RenderSet top = set_with({low}), below = set_with({high});
    set_add_child(top, below);
    float3 mn(0.0f), mx(0.0f);
    EXPECT("a tree's bounds take each side from its own axis",
           set_bvh_bounds(top, mn, mx) && mn == float3(-4.0f, -8.0f, -21.0f) && mx == float3(4.5f, 6.0f, 15.0f));
    // Turned, sheared and moved; its first row all positive, so one corner alone gives x's top.
    glm::mat4 turn(1.0f);
    const f32 rows[3][4] = {{1.0f, 0.5f, 0.25f, 1.0f}, {-0.3f, 1.0f, 0.6f, -2.0f}, {0.2f, -0.4f, 1.2f, 3.0f}};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 4; ++j) turn[j][i] = rows[i][j];
    float4x4 space{};
    memcpy(&space, &turn, sizeof space);
    float3 want_lo(3.4e38f), want_hi(-3.4e38f);
    for (const auto& [centre, half] : {std::pair{glm::vec3(-3, 5, -20), glm::vec3(1)},
                                       std::pair{glm::vec3(4, -6, 12), glm::vec3(0.5f, 2.0f, 3.0f)}}) {
      const glm::vec3 c = glm::vec3(turn * glm::vec4(centre, 1.0f));
      for (int i = 0; i < 3; ++i) {
        const f32 h = std::fabs(turn[0][i]) * half.x + std::fabs(turn[1][i]) * half.y + std::fabs(turn[2][i]) * half.z;
        want_lo[i] = std::fmin(want_lo[i], c[i] - h);
        want_hi[i] = std::fmax(want_hi[i], c[i] + h);
      }
    }
    EXPECT("bounds in a sheared space are the box of every mapped corner",
           set_bvh_bounds_in(top, space, mn, mx) && glm::length(mn - want_lo) < 1e-4f && glm::length(mx - want_hi) < 1e-4f);
    destroy_sets({top, below});
    destroy_all({low, high});
  }
  {
    // A camera looking straight down sees the box below it, not the one above.
    const glm::mat4 view = glm::lookAt(glm::vec3(0.0f), glm::vec3(0.0f, -1.0f, 0.0f), glm::vec3(0.0f, 0.0f, -1.0f));
    float4x4 proj{};
    make_perspective(proj, 60.0f, 1.0f, 0.1f, 100.0f);
    glm::mat4 p;
    memcpy((void*)&p, &proj, sizeof p);
    const glm::mat4 both = p * view;
    float4x4 m{};
    memcpy(&m, &both, sizeof m);
    Frustum down_view = frustum_create();
    frustum_set_matrix(down_view, m);
    Geometry under = box(run, 0, -10, 0), over = box(run, 0, 10, 0);
    RenderSet pair = set_with({under, over});
    vn::Array<Geometry> seen(vn::scratch_allocator(), 4);
    set_bvh_query_frustum(pair, down_view, seen);
    EXPECT("a camera looking down sees the box below it only", seen.count == 1 && seen.items[0] == under);
    frustum_destroy(down_view);
    destroy_set(pair);
    destroy_all({under, over});
  }
  float3 lo(7.0f), hi(7.0f);
  set_clear(set);
  const float4x4 identity = render::test::geo_identity();
  EXPECT("an emptied set reports no bounds and leaves the outputs alone",
         !set_bvh_bounds(set, lo, hi) && !set_bvh_bounds_in(set, identity, lo, hi) && lo == float3(7.0f) && hi == float3(7.0f));
  float4x4 doubled = identity;
  doubled.m[0][0] = 2.0f;
  doubled.m[3][1] = 1.0f;
  EXPECT("bounds in a space map the box corners",
         set_bvh_bounds_in(parent, doubled, lo, hi) && lo == float3(14.0f, 0.0f, -11.0f) && hi == float3(18.0f, 2.0f, -9.0f));

  {
    // A member's tree slot: a value that is not finite on any one axis of its box's centre or
    // extent leaves it out; an extent on any one axis alone keeps it in.
    const f32 inf = std::numeric_limits<f32>::infinity();
    for (int axis = 0; axis < 3; ++axis) {
      glm::vec3 centre(0.0f), half(1.0f), thin(0.0f);
      centre[axis] = inf;
      thin[axis] = 0.5f;
      Geometry far_centre = box(run, 90, 0, 0), far_half = box(run, 92, 0, 0), flat = box(run, 94, 0, 0);
      geometry::set_aabb(far_centre, centre, half);
      half[axis] = inf;
      geometry::set_aabb(far_half, glm::vec3(0.0f), half);
      geometry::set_aabb(flat, glm::vec3(0.0f), thin);
      vorn::test::LogCapture log(spdlog::level::warn);
      RenderSet members = set_with({far_centre, far_half, flat});
      set_bvh_force_sync(members);
      const SetBVHData* d = data_of(r, members)->bvh_data;
      const std::string on = " on axis " + std::to_string(axis);
      EXPECT("a box whose centre or extent is not finite" + on + " is left out of the tree, with its line",
             d && !vn::hash::has(d->geo_slot, far_centre) && !vn::hash::has(d->geo_slot, far_half) &&
                 log.has("has bounds that are not finite"));
      EXPECT("a box with an extent" + on + " alone is in the tree", d && vn::hash::has(d->geo_slot, flat));
      destroy_set(members);
      destroy_all({far_centre, far_half, flat});
    }
  }
  {
    // A refit after a member moves along one axis alone, either way: the tree's bounds and a
    // box query follow it.
    for (int axis = 0; axis < 3; ++axis)
      for (const f32 by : {40.0f, -40.0f}) {
        Geometry still = box(run, 100, 0, 0), mover = box(run, 103, 0, 0);
        RenderSet pair = set_with({still, mover});
        float3 mn(0.0f), mx(0.0f);
        set_bvh_bounds(pair, mn, mx);
        float3 to(103.0f, 0.0f, 0.0f);
        to[axis] += by;
        move_to(mover, to.x, to.y, to.z);
        vn::Array<Geometry> found(vn::scratch_allocator(), 2);
        set_bvh_query_aabb(pair, to - float3(0.5f), to + float3(0.5f), found);
        const bool bounded = set_bvh_bounds(pair, mn, mx);
        const float3 want_lo = glm::min(float3(99.0f, -1.0f, -1.0f), to - float3(1.0f));
        const float3 want_hi = glm::max(float3(101.0f, 1.0f, 1.0f), to + float3(1.0f));
        EXPECT("after a move of " + std::to_string((int)by) + " along axis " + std::to_string(axis) +
                   " alone, the refit tree finds the box and bounds it",
               found.count == 1 && found.items[0] == mover && bounded && mn == want_lo && mx == want_hi);
        destroy_set(pair);
        destroy_all({still, mover});
      }
  }
  // Picking a quad's corners on screen.
  VertexBuffer vb = quad_buffer();
  Geometry quad = quad_over(run, vb, 0, 0, 0);
  RenderSet full = new_set();
  set_bvh_set_type(full, RenderSetBVHType::full);
  set_add(full, quad);
  vn::Array<NearestVertex> picked(vn::scratch_allocator(), 4);
  // Identity view-projection on a 200 x 100 screen: (0, 0, 0) lands on its centre (100, 50),
  // (0, 1, 0) half the height (50 pixels) away, (1, 0, 0) half the width (100) away, (1, 1, 0)
  // farther (111.8).
  const glm::vec2 screen(200.0f, 100.0f), centre(100.0f, 50.0f);
  const i32 at_radius = set_get_nearest_vertices_screen(full, identity, screen, centre, 100.0f, 0, picked);
  EXPECT("a vertex exactly at the radius is reported, shared corners once, nearest first: 0, 50, 100",
         at_radius == 3 && picked.count == 3 && picked.items[0].distance == 0.0f && picked.items[1].distance == 50.0f &&
             picked.items[2].distance == 100.0f && picked.items[0].geometry == quad);
  vn::array::clear(picked);
  EXPECT("max count keeps the nearest",
         set_get_nearest_vertices_screen(full, identity, screen, centre, 100.0f, 1, picked) == 1 &&
             picked.items[0].distance == 0.0f);
  float4x4 proj{};
  make_perspective(proj, 60.0f, 1.0f, 0.1f, 100.0f);
  vn::array::clear(picked);
  move_to(quad, -0.5f, -0.5f, 5.0f);
  const i32 behind_count = set_get_nearest_vertices_screen(full, proj, glm::vec2(100.0f), glm::vec2(50.0f), 1e4f, 0, picked);
  move_to(quad, -0.5f, -0.5f, -5.0f);
  const i32 ahead_count = set_get_nearest_vertices_screen(full, proj, glm::vec2(100.0f), glm::vec2(50.0f), 1e4f, 0, picked);
  EXPECT("a vertex behind the camera is never reported", behind_count == 0 && ahead_count == 4);
  set_geo_visible(full, quad, false);
  vn::array::clear(picked);
  EXPECT("a hidden member is not picked",
         set_get_nearest_vertices_screen(full, proj, glm::vec2(100.0f), glm::vec2(50.0f), 1e4f, 0, picked) == 0);
  SetRayHit tri;
  set_geo_visible(full, quad, true);
  const bool hit_tri = set_bvh_ray_closest(full, float3(-0.25f, -0.4f, 5.0f), down, 100.0f, tri, false);
  EXPECT("a triangle hit fills its corners, normal, area and point",
         hit_tri && tri.triangle >= 0 && std::fabs(tri.distance - 10.0f) < 1e-4f && std::fabs(tri.area - 0.5f) < 1e-5f &&
             std::fabs(std::fabs(tri.normal.z) - 1.0f) < 1e-5f && std::fabs(tri.position.x + 0.25f) < 1e-4f &&
             std::fabs(tri.position.z + 5.0f) < 1e-4f && tri.corners[0].z == -5.0f);

  // Through a turned, scaled and moved instance: each hit of ray_all (the ray carried into the
  // instance's space) is the point aimed at, and the closest query's (the kit's own walk) field
  // for field; points on both triangles, from directions of other lengths.
  {
    const glm::mat4 world = glm::translate(glm::mat4(1.0f), glm::vec3(2.0f, -1.0f, -6.0f)) *
                            glm::rotate(glm::mat4(1.0f), 0.7f, glm::normalize(glm::vec3(1.0f, 2.0f, 3.0f))) *
                            glm::scale(glm::mat4(1.0f), glm::vec3(2.0f, 0.5f, 3.0f));
    float4x4 m{};
    memcpy(&m, &world, sizeof m);
    geometry::set_world(quad, m);
    const struct {
      glm::vec2 at;
      float3 back;
    } aims[] = {{{0.3f, 0.6f}, {0.4f, -0.7f, 2.5f}}, {{0.8f, 0.15f}, {-1.5f, 0.9f, 4.0f}}, {{0.55f, 0.5f}, {0.2f, 3.0f, 0.6f}}};
    for (const auto& aim : aims) {
      const float3 point = float3(world * glm::vec4(aim.at.x, aim.at.y, 0.0f, 1.0f));
      const float3 from = point + aim.back, dir = -aim.back * 0.5f;
      vn::Array<SetRayHit> through(vn::scratch_allocator(), 2);
      SetRayHit near_hit;
      const i32 count = set_bvh_ray_all(full, from, dir, 100.0f, through, false);
      const bool closest = set_bvh_ray_closest(full, from, dir, 100.0f, near_hit, false);
      const SetRayHit& h = through.items[0];
      auto near = [](const float3& a, const float3& b) { return glm::length(a - b) < 1e-4f; };
      bool same = count == 1 && closest && h.valid && h.geometry == quad && h.triangle == near_hit.triangle &&
                  std::fabs(h.distance - near_hit.distance) < 1e-4f &&
                  glm::length(h.barycentric - near_hit.barycentric) < 1e-4f && std::fabs(h.area - near_hit.area) < 1e-4f &&
                  near(h.normal, near_hit.normal) && near(h.centroid, near_hit.centroid) && near(h.position, near_hit.position);
      for (int c = 0; c < 3 && same; ++c) same = near(h.corners[c], near_hit.corners[c]);
      EXPECT("ray_all through a turned, scaled, moved quad at (" + std::to_string(aim.at.x) + ", " +
                 std::to_string(aim.at.y) + ") hits the point aimed at, as the closest query does",
             same && near(h.position, point) && std::fabs(h.distance - glm::length(aim.back)) < 1e-4f);
    }
    move_to(quad, -0.5f, -0.5f, -5.0f);
  }

  destroy_sets({set, parent, veiled, full});
  destroy_all({mid, nearest, farthest, behind, quad});
  destroy_vertex_buffer(vb);
  material::destroy(run.quad_mat);
}

// Sets made from lists past the workers' threshold, whose owner lists are filled and emptied on
// the task workers: the members in list order without repeats or dead handles, every live box
// listing each of its sets once and in the order the sets took it, for owner lists that must
// grow and for reused ones; destroying a large set built member by member empties the lists.
void sets_large_lists() {
  render::test::GeoFixture fx;
  Renderer* r = fx.f.r;
  SetRun run{r, fx.plain, kSuite, {}, false};
  const bool own_tasks = !tasks::initialized();
  if (own_tasks) tasks::init();
  constexpr int kBoxes = 13000;
  std::vector<Geometry> boxes;
  for (int i = 0; i < kBoxes; ++i) boxes.push_back(box(run, (f32)i, 0, 0));
  // Every box but each third is already in a set built member by member, some of them hidden.
  RenderSet held = new_set();
  for (int i = 0; i < kBoxes; ++i)
    if (i % 3 != 0) set_add(held, boxes[i]);
  for (int i = 1; i < kBoxes; i += 100) set_geo_visible(held, boxes[i], false);
  geometry::destroy(boxes[17]);
  // The list runs backwards, repeats each seventh box and holds zeros and the destroyed box.
  vn::Array<Geometry> list(vn::default_allocator(), 4);
  for (int i = kBoxes; i-- > 0;) vn::array::push(list, boxes[i]);
  for (int i = 0; i < kBoxes; i += 7) vn::array::push(list, boxes[i]);
  vn::array::push(list, (Geometry)0);
  std::vector<Geometry> expected;
  for (int i = kBoxes; i-- > 0;)
    if (i != 17) expected.push_back(boxes[i]);
  auto owners_are = [&](int i, std::initializer_list<RenderSet> sets) {
    const vn::Array<RenderSet>& owners = r->_geo[boxes[i]]->sets;
    u64 k = 0;
    for (RenderSet s : sets)
      if (k >= owners.count || owners.items[k++] != s) return false;
    return k == owners.count;
  };
  auto members_match = [&](RenderSet set) {
    vn::Array<Geometry> got(vn::default_allocator(), 4);
    set_get_geometry(set, got);
    return got.count == expected.size() && std::equal(expected.begin(), expected.end(), got.items);
  };
  for (int round = 0; round < 2; ++round) {
    RenderSet derived = 0;
    create_set_from(derived, list, held);
    bool owned = true;
    for (int i = 0; i < kBoxes; ++i)
      if (i != 17) owned = owned && (i % 3 != 0 ? owners_are(i, {held, derived}) : owners_are(i, {derived}));
    EXPECT(round == 0 ? "a large set from a list holds the live boxes once, in list order"
                      : "and so does the next one, over owner lists that do not grow",
           members_match(derived) && owned && set_get_count(derived) == kBoxes - 1);
    destroy_set(derived);
    bool left = true;
    for (int i = 0; i < kBoxes; ++i)
      if (i != 17) left = left && (i % 3 != 0 ? owners_are(i, {held}) : owners_are(i, {}));
    EXPECT("destroying it takes it out of every owner list, the other set stays", left);
  }
  // A set made in place of one built from the same list takes over its hash; any other set it
  // replaces (a hidden member, another list) is destroyed and the new one built. Either way the
  // result is what destroy_set and create_set_from give.
  vn::Array<Geometry> exact(vn::default_allocator(), 4);
  for (Geometry g : expected) vn::array::push(exact, g);
  RenderSet before = 0;
  create_set_from(before, exact, held);
  const RenderSet later = set_with({boxes[2]});  // box 2's owners: held, before, later
  bool same = true;
  for (int kind = 0; kind < 3; ++kind) {
    if (kind == 1) set_geo_visible(before, expected[5], false);
    vn::Array<Geometry>& from = kind == 2 ? list : exact;
    RenderSet after = 0;
    create_set_from_replacing(after, from.items, from.count, held, before);
    const SetData* d = data_of(r, after);
    bool owned = true;
    for (int i = 0; i < kBoxes; ++i)
      if (i != 17 && i != 2) owned = owned && (i % 3 != 0 ? owners_are(i, {held, after}) : owners_are(i, {after}));
    same = same && owners_are(2, {held, later, after}) && !valid_set(before) && d && members_match(after) && owned && d->bvh_pending &&
           d->visible.entries.capacity == from.count && d->visible.buckets.count == from.count + from.count / 2 + 16;
    before = after;
  }
  RenderSet fresh = 0;
  create_set_from_replacing(fresh, exact.items, exact.count, held, 0);
  same = same && members_match(fresh) && owners_are(1, {held, before, fresh});
  EXPECT("a set made in place of another holds what destroying it and making a new one gives", same);
  destroy_sets({fresh, before, later});
  destroy_set(held);
  bool none = true;
  for (int i = 0; i < kBoxes; ++i)
    if (i != 17) none = none && owners_are(i, {});
  EXPECT("destroying the large set built member by member empties the owner lists", none);
  for (int i = 0; i < kBoxes; ++i)
    if (i != 17) geometry::destroy(boxes[i]);
  if (own_tasks) tasks::shutdown();
}

// The tree slot each owner list keeps beside a set, against the set's own lookup, over a long
// seeded run of edits across several sets: members added, removed, moved (to non-finite places
// and back), boxes emptied and restored, geometry and sets destroyed and made again, sets made
// from lists and in place of others, transient sets over the same boxes, syncs. After each edit
// every listed slot is the set's slot for the geometry (-1 for a pending tree or one that left
// it out); after each sync every tree box is its geometry's world box, and each member with
// usable bounds is in its tree.
void sets_slots_beside_owner_lists() {
  render::test::GeoFixture fx;
  Renderer* r = fx.f.r;
  SetRun run{r, fx.plain, kSuite, {}, false};
  std::mt19937 rng(171);
  auto pick = [&](u64 n) { return (u64)std::uniform_int_distribution<u64>(0, n - 1)(rng); };
  auto coord = [&]() { return (f32)std::uniform_int_distribution<int>(-50, 50)(rng); };
  std::vector<Geometry> geos;
  for (int i = 0; i < 24; ++i) geos.push_back(box(run, coord(), coord(), coord()));
  std::vector<RenderSet> sets;
  for (int i = 0; i < 5; ++i) sets.push_back(new_set());

  // Every owner list against the sets' own lookups.
  auto lists_hold = [&]() {
    for (Geometry g : geos) {
      const GeometryData* gd = geometry::data(g);
      if (!gd || gd->set_slots.count != gd->sets.count) return false;
      for (u64 i = 0; i < gd->sets.count; ++i) {
        const SetData* d = data_of(r, gd->sets.items[i]);
        if (!d) return false;
        const i32 want = d->bvh_data && !d->bvh_pending ? vn::hash::get(d->bvh_data->geo_slot, g, -1) : -1;
        const SetSlot at = gd->set_slots.items[i];
        if (at.slot != want || (want >= 0 && at.tree != d->bvh_data)) return false;
      }
    }
    for (RenderSet s : sets)
      if (!slots_agree(r, s)) return false;
    return true;
  };
  // After a sync: tree boxes follow the members, and usable members are in the tree.
  auto trees_follow = [&]() {
    sync_all();
    for (RenderSet s : sets) {
      set_bvh_force_sync(s);
      const SetData* d = data_of(r, s);
      if (!d || !d->bvh_data) continue;
      const SetBVHData& b = *d->bvh_data;
      for (u64 k = 0; k < b.geo_index.count; ++k) {
        const Bounds w = geometry::get_world_aabb(b.geo_index.items[k]);
        for (int a = 0; a < 3; ++a)
          if (b.aabbs.items[k].min[a] != w.center[a] - w.radius[a] || b.aabbs.items[k].max[a] != w.center[a] + w.radius[a])
            return false;
      }
      vn::Array<Geometry> members(vn::scratch_allocator(), 4);
      set_get_geometry_all(s, members);
      for (Geometry g : members) {
        const Bounds w = geometry::get_world_aabb(g);
        bool usable = true, empty = true;
        for (int a = 0; a < 3; ++a) {
          usable = usable && std::isfinite(w.center[a]) && std::isfinite(w.radius[a]);
          empty = empty && w.radius[a] == 0.0f;
        }
        if (usable && !empty && !vn::hash::has(b.geo_slot, g)) return false;
      }
    }
    return true;
  };

  bool held = true, followed = true;
  int first_bad = -1;
  for (int step = 0; step < 4000 && held && followed; ++step) {
    const Geometry g = geos[pick(geos.size())];
    const u64 k = pick(sets.size());
    switch (pick(10)) {
      case 0:
      case 1: set_add(sets[k], g); break;
      case 2: set_remove(sets[k], g); break;
      case 3:
        if (pick(8) == 0) move_to(g, NAN, 0.0f, 0.0f);
        else move_to(g, coord(), coord(), coord());
        break;
      case 4: geometry::set_aabb(g, glm::vec3(0.0f), glm::vec3(pick(6) == 0 ? 0.0f : 1.0f)); break;
      case 5:
        followed = trees_follow();
        break;
      case 6: {
        const u64 at = (u64)(std::find(geos.begin(), geos.end(), g) - geos.begin());
        geometry::destroy(g);
        geos[at] = box(run, coord(), coord(), coord());
        break;
      }
      case 7: {
        // A fresh set, empty or made from a list of boxes after another set's states.
        destroy_set(sets[k]);
        std::vector<Geometry> list;
        for (u64 n = pick(8); n-- > 0;) list.push_back(geos[pick(geos.size())]);
        if (list.empty()) sets[k] = new_set();
        else create_set_from(sets[k], list.data(), list.size(), sets[pick(sets.size())]);
        break;
      }
      case 8: {
        // In place of a set: its own visible members in their order (the hash is taken over)
        // or a shuffled list (destroyed and built again).
        vn::Array<Geometry> list(vn::scratch_allocator(), 4);
        set_get_geometry(sets[k], list);
        if (pick(2) == 0) std::shuffle(list.items, list.items + list.count, rng);
        RenderSet made = 0;
        create_set_from_replacing(made, list.items, list.count, 0, sets[k]);
        sets[k] = made;
        break;
      }
      case 9: {
        // A transient set over some boxes, its tree built, a member taken out, then dropped:
        // the owner lists never hear of it.
        std::vector<Geometry> list;
        for (int n = 0; n < 6; ++n) list.push_back(geos[pick(geos.size())]);
        RenderSet t = 0;
        create_set_transient(t, list.data(), list.size(), 0);
        set_bvh_force_sync(t);
        set_remove(t, list[0]);
        held = slots_agree(r, t);
        destroy_set(t);
        break;
      }
    }
    held = held && lists_hold();
    if ((!held || !followed) && first_bad < 0) first_bad = step;
  }
  followed = followed && trees_follow();
  if (first_bad >= 0) spdlog::error("vorn / render / tests / render_set - slots went wrong at step {}\n", first_bad);
  EXPECT("each owner list's slot is the set's own slot for the geometry, through every edit", held);
  EXPECT("the trees follow every move through the listed slots", followed);
  for (RenderSet s : sets) destroy_set(s);
  for (Geometry g : geos) geometry::destroy(g);
}

}  // namespace render_suite_sets

}}  // namespace VORN_UNIT

namespace vorn::render::suite {

void render_set_case(Renderer* r) {
  using namespace ::VORN_UNIT;
  const ID32 basis = strings::add("vorn: material_basis/test");
  if (!has_basis(basis)) {
    spdlog::info("vorn / render / tests / render_set - basis 'vorn: material_basis/test' not loaded, skipping\n");
    return;
  }
  Material mat = 0;
  material::create(mat, basis, 0);
  render_suite_sets::SetRun run{r, mat, "render", {}, true, mat};
  u64 length = 0;
  bool owned = false;
  const u8* bytes = assets::get_data(strings::add("vorn: type/block_def.asset"),
                                     strings::add("vorn: render/set_change.block"), &length, &owned);
  if (bytes && length > 0) run.definition.assign((const char*)bytes, length);
  if (bytes && owned) free((void*)bytes);
  render_suite_sets::run_groups(run);
  // Real frames need the game's tick sections, hooked once the game is ready.
  if (vorn::runtime::game::entered()) render_suite_sets::group_frames(run);
  material::destroy(mat);
}

}  // namespace vorn::render::suite

namespace { namespace VORN_UNIT {

namespace {
void register_set_tests() {
  vorn::test::register_test("render.sets", "membership, trees, watching and change blocks",
                            render_suite_sets::sets_on_the_recording_device);
  vorn::test::register_test("render.sets", "dead handles", render_suite_sets::sets_dead_handles);
  vorn::test::register_test("render.sets", "the sync before visual", render_suite_sets::sets_sync_before_visual);
  vorn::test::register_test("render.sets", "triangle trees", render_suite_sets::sets_triangle_trees);
  vorn::test::register_test("render.sets", "rays, bounds and picking", render_suite_sets::sets_rays_bounds_and_picking);
  vorn::test::register_test("render.sets", "large sets from lists", render_suite_sets::sets_large_lists);
  vorn::test::register_test("render.sets", "tree slots beside the owner lists",
                            render_suite_sets::sets_slots_beside_owner_lists);
  vorn::test::register_test("render.sets", "box queries equal a scan of the members' boxes",
                            render_suite_sets::sets_box_queries_match_scan);
}
}  // namespace

VORN_TEST_REGISTRAR(register_set_tests);

}}  // namespace VORN_UNIT
