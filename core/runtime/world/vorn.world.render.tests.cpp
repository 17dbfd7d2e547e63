// Suite "world.render": geometry an entity puts into its world's render set, render states as
// toggles, filling a set from entities, the render calls and the deferred slot, text timing,
// billboard kinds and the entity visual box. Each case has a universe and a renderer on the
// recording device of its own.

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/runtime/profiler/vorn.profiler.h"
#include "core/runtime/render/vorn.render.geometry.testing.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/vorn.camera.h"
#include "core/runtime/world/vorn.world.bind.h"
#include "core/runtime/world/vorn.world.context.h"
#include "core/runtime/world/vorn.world.duplicate.h"
#include "core/runtime/world/mesh/vorn.world.mesh.tests.h"
#include "core/runtime/world/vorn.world.render.h"
#include "core/runtime/world/vorn.world.scene.fixture.h"
#include "core/runtime/world/vorn.world.tests.h"

namespace vorn::world::render_test {
namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("world.render");

using render::Geometry;
using render::RenderSet;
using test_support::ScopedUniverse;

void world_render_test_size(i32* w, i32* h) {
  *w = 800;
  *h = 600;
}

struct WorldRenderStage {
  render::test::GeoFixture fx;
  ScopedUniverse scope;
  camera::WindowHooks saved_hooks = camera::window_hooks();
  World w = 0;
  std::vector<Geometry> geos;

  WorldRenderStage() {
    camera::set_window_hooks({world_render_test_size, nullptr});
    for (const char* s : {"visible", "default", "lit", "shadow", "a", "b"}) strings::add(s);
    w = create(strings::add("world.render.test"));
  }
  ~WorldRenderStage() {
    if (valid(w)) destroy(w);
    process_pending_destroys();
    for (Geometry g : geos) render::geometry::destroy(g);
    camera::set_window_hooks(saved_hooks);
  }
  // A geometry with local bounds (centre, half extents) under a world matrix.
  Geometry geometry(glm::vec3 centre, glm::vec3 half, const render::float4x4& world) {
    Geometry g = render::geometry::create(render::PrimitiveType::triangles, fx.plain, 3);
    render::geometry::set_aabb(g, centre, half);
    render::geometry::set_world(g, world);
    geos.push_back(g);
    return g;
  }
  Geometry geometry() { return geometry({0, 0, 0}, {1, 1, 1}, render::test::geo_identity()); }
  Entity entity(const char* name) { return entity::create_named(w, strings::add(name)); }
};

std::vector<Geometry> members_of(RenderSet set) {
  vn::Array<Geometry> out(vn::default_allocator());
  render::set_get_geometry(set, out);
  return std::vector<Geometry>(out.begin(), out.end());
}

bool in_set(RenderSet set, Geometry g) {
  const render::SetData* d = render::set_data(set);
  return d && (vn::hash::has(d->visible, g) || vn::hash::has(d->not_visible, g));
}

// --- geometry and entity sets ------------------------------------------------------------------

void world_render_geometry() {
  WorldRenderStage s;
  RenderSet world_set = get_render_set(s.w);
  EXPECT("a world owns a live render set", world_set != 0 && render::valid_set(world_set));

  Geometry loose = s.geometry();
  render_set_add(s.w, loose, 0);
  EXPECT("geometry added without an entity is in the world set and visible",
         in_set(world_set, loose) && render::set_get_geo_visible(world_set, loose));
  EXPECT("and has no entity and makes no map entry", render_get_entity(s.w, loose) == 0);
  ID32 lit = strings::add("lit");
  render::set_geo_visible(world_set, loose, false);
  render::set_geo_state(world_set, lit, loose, false);
  render::set_remove(world_set, loose);
  render::set_add(world_set, loose);
  EXPECT("a geometry taken out of a set and put back starts visible and with its states on",
         render::set_get_geo_visible(world_set, loose) && render::set_get_geo_state(world_set, lit, loose));
  render::set_remove(world_set, loose);
  EXPECT("a non-member reads hidden, with no state switched off", !render::set_get_geo_visible(world_set, loose) &&
                                                                      render::set_get_geo_state(world_set, lit, loose));

  Entity e = s.entity("e");
  Geometry g1 = s.geometry(), g2 = s.geometry();
  render_set_add(s.w, g1, e);
  render_set_add(s.w, g2, e);
  RenderSet own = render_get_entity_set(s.w, e);
  EXPECT("geometry added for an entity goes to the world set and to the entity's own set",
         own != 0 && own != world_set && in_set(world_set, g1) && in_set(world_set, g2) &&
             members_of(own) == std::vector<Geometry>({g1, g2}));
  EXPECT("the geometry maps back to its entity", render_get_entity(s.w, g1) == e && render_get_entity(s.w, g2) == e);
  {
    // The entity's set builds its tree at its first query and follows moves from then on.
    auto finds = [](RenderSet set, f32 x) {
      return render::set_bvh_any_aabb(set, glm::vec3(x - 0.5f, -0.5f, -0.5f), glm::vec3(x + 0.5f, 0.5f, 0.5f));
    };
    render::float4x4 at = render::test::geo_identity();
    at.m[3][0] = 10;
    render::geometry::set_world(g2, at);
    const bool first = finds(own, 0) && finds(own, 10) && !finds(own, 20) && finds(world_set, 10);
    at.m[3][0] = 30;
    render::geometry::set_world(g2, at);
    EXPECT("a query of the entity's own set finds its geometry where it is, before and after a move",
           first && finds(own, 30) && !finds(own, 10) && finds(own, 0) && finds(world_set, 30));
    render::geometry::set_world(g2, render::test::geo_identity());
  }

  render_set_remove(s.w, g1, e);
  EXPECT("removing takes it out of both sets and the map, the entity's set stays",
         !in_set(world_set, g1) && !in_set(own, g1) && render_get_entity(s.w, g1) == 0 &&
             render_get_entity_set(s.w, e) == own && in_set(own, g2));
  render_set_remove(s.w, g2, e);
  EXPECT("an emptied entity set stays", render_get_entity_set(s.w, e) == own && render::valid_set(own));

  Entity d = s.entity("d");
  Geometry g3 = s.geometry();
  render_set_add(s.w, g3, d);
  RenderSet d_set = render_get_entity_set(s.w, d);
  entity::destroy(d);
  process_pending_destroys();
  test_support::settle_world(s.w);
  EXPECT("a destroyed entity's own set is destroyed and its geometry no longer maps to it",
         !render::valid_set(d_set) && render_get_entity_set(s.w, d) == 0 && render_get_entity(s.w, g3) == 0);

  destroy(s.w);
  process_pending_destroys();
  EXPECT("the world's set and the entities' sets go with the world", !render::valid_set(world_set) && !render::valid_set(own));
}

// --- render states --------------------------------------------------------------------------------

enum class StateOp { set, clear };
struct WorldRenderStateStep {
  const char* what;
  StateOp op;
  const char* state;
  bool value;
  const char* element;
  // Expected afterwards for the entity's geometry in the world set and from the getters.
  bool effective;
  bool element_value;
};

void world_render_states() {
  WorldRenderStage s;
  RenderSet world_set = get_render_set(s.w);
  Entity e = s.entity("e");
  Geometry g = s.geometry();
  render_set_add(s.w, g, e);
  EXPECT("a state never set reads on, for the entity and any element",
         render_get_visible(s.w, e) && render_get_state(s.w, e, strings::add("lit")) &&
             render_get_state(s.w, e, strings::add("lit"), strings::add("a")));

  // Calls that change nothing: a state cleared before it was set, no entity, a world that is gone.
  {
    World gone = create(strings::add("world.render.states.gone"));
    destroy(gone);
    process_pending_destroys();
    Geometry other = s.geometry();
    const std::vector<Geometry> before = members_of(world_set);
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"clearing a state never set", [&] { render_clear_state(s.w, e, kRenderVisible, strings::add("a")); }},
        {"hiding no entity", [&] { render_set_visible(s.w, 0, false, strings::add("a")); }},
        {"hiding in a world that is gone", [&] { render_set_visible(gone, e, false, strings::add("a")); }},
        {"clearing in a world that is gone", [&] { render_clear_state(gone, e, kRenderVisible, kRenderDefaultElement); }},
        {"adding to a world that is gone", [&] { render_set_add(gone, other, e); }},
        {"removing from a world that is gone", [&] { render_set_remove(gone, g, e); }},
    };
    for (const auto& [what, call] : calls) {
      call();
      EXPECT(std::string("states / ") + what + " leaves the world set and the entity's state as they were",
             members_of(world_set) == before && render::set_get_geo_visible(world_set, g) && render_get_visible(s.w, e) &&
                 render_get_entity(s.w, other) == 0 && render_get_entity(s.w, g) == e);
    }
    Geometry loose = s.geometry();
    render_set_add(s.w, loose, 0);
    EXPECT("states / geometry without an entity joins shown after hiding no entity",
           render::set_get_geo_visible(world_set, loose));
    render_set_remove(s.w, loose, 0);
    RenderSet target = 0;
    render::create_set_from(target, &g, 1, 0);
    vn::Array<Entity> list(vn::default_allocator());
    vn::array::push(list, e);
    EXPECT("states / filling from a world that is gone gives 0 and leaves the target",
           render_fill_set_from(gone, list, 0, target) == 0 && members_of(target) == std::vector<Geometry>({g}));
    render::destroy_set(target);
  }

  const WorldRenderStateStep steps[] = {
      {"visible off by a hides", StateOp::set, "visible", false, "a", false, false},
      {"visible on by b leaves it hidden: a is still off", StateOp::set, "visible", true, "b", false, true},
      {"clearing a shows it again", StateOp::clear, "visible", false, "a", true, true},
      {"the default element switched off hides", StateOp::set, "visible", false, "default", false, false},
      {"and on shows", StateOp::set, "visible", true, "default", true, true},
      {"lit off by a clears the geometry's lit value", StateOp::set, "lit", false, "a", false, false},
      {"lit on by a sets it again", StateOp::set, "lit", true, "a", true, true},
      {"lit off by b", StateOp::set, "lit", false, "b", false, false},
  };
  for (const WorldRenderStateStep& st : steps) {
    ID32 state = strings::add(st.state), element = strings::add(st.element);
    if (st.op == StateOp::set)
      render_set_state(s.w, e, state, st.value, element);
    else
      render_clear_state(s.w, e, state, element);
    bool on_geometry = state == kRenderVisible ? render::set_get_geo_visible(world_set, g)
                                               : render::set_get_geo_state(world_set, state, g);
    EXPECT(std::string("states / ") + st.what + ": the world set carries it",
           on_geometry == st.effective && (state != kRenderVisible || (members_of(world_set).size() == 1) == st.effective));
    EXPECT(std::string("states / ") + st.what + ": the getters agree",
           render_get_state(s.w, e, state) == st.effective && render_get_state(s.w, e, state, element) == st.element_value);
  }
  EXPECT("the entity's own set is only a list: its geometry stays visible there",
         render::set_get_geo_visible(render_get_entity_set(s.w, e), g));

  // States apply to geometry added later, by anyone.
  Entity fresh = s.entity("fresh");
  Geometry g_later = s.geometry(), g_fresh = s.geometry(), g_loose = s.geometry();
  render_set_add(s.w, g_later, e);
  render_set_add(s.w, g_fresh, fresh);
  render_set_add(s.w, g_loose, 0);
  ID32 lit = strings::add("lit");
  EXPECT("geometry added later by the entity carries its current states",
         render::set_get_geo_visible(world_set, g_later) && !render::set_get_geo_state(world_set, lit, g_later));
  EXPECT("geometry of an entity that never set a state carries it on",
         render::set_get_geo_visible(world_set, g_fresh) && render::set_get_geo_state(world_set, lit, g_fresh));
  EXPECT("geometry without an entity carries every known state on", render::set_get_geo_state(world_set, lit, g_loose));
  const ID32 later = strings::add("later");
  render_set_visible(s.w, e, false, later);
  Geometry g_hidden = s.geometry();
  render_set_add(s.w, g_hidden, e);
  RenderSet e_set = render_get_entity_set(s.w, e);
  EXPECT("geometry added while its entity is hidden joins the world set hidden, its own set shown",
         in_set(world_set, g_hidden) && !render::set_get_geo_visible(world_set, g_hidden) &&
             render::set_get_geo_visible(e_set, g_hidden));
  render_set_visible(s.w, e, true, later);
  EXPECT("and shows with its entity", render::set_get_geo_visible(world_set, g_hidden));
  render::set_geo_visible(world_set, g_hidden, false);
  const i64 members = render::set_get_count_all(world_set);
  render_set_add(s.w, g_hidden, e);
  EXPECT("adding a hidden member again for a shown entity shows it, listed once",
         render::set_get_geo_visible(world_set, g_hidden) && render::set_get_own_count(e_set) == 3 &&
             render::set_get_count_all(world_set) == members);

  // The context hook sets "visible" under "default".
  const ContextHooks& hooks = context_hooks();
  EXPECT("the world installs the visibility hook for contexts", (bool)hooks.set_visible);
  if (hooks.set_visible) hooks.set_visible(s.w, fresh, false);
  EXPECT("the hook switches the default element",
         !render_get_visible(s.w, fresh) && !render_get_visible(s.w, fresh, kRenderDefaultElement) &&
             !render::set_get_geo_visible(world_set, g_fresh));

  // A destroyed entity's states do not outlive it.
  entity::destroy(fresh);
  process_pending_destroys();
  EXPECT("a destroyed entity's states are gone", render_get_visible(s.w, fresh));
}

// --- filling a set ----------------------------------------------------------------------------------

void world_render_fill() {
  WorldRenderStage s;
  Entity a = s.entity("a"), b = s.entity("b"), bare = s.entity("bare");
  Geometry a1 = s.geometry(), a2 = s.geometry(), b1 = s.geometry(), stray = s.geometry();
  render_set_add(s.w, a1, a);
  render_set_add(s.w, a2, a);
  render_set_add(s.w, b1, b);
  ID32 shadow = strings::add("shadow");
  render_set_state(s.w, a, shadow, false, strings::add("a"));

  RenderSet target = 0;
  render::create_set(target);
  render::set_add(target, stray);
  vn::Array<Entity> list(vn::default_allocator());
  for (Entity e : {b, bare, a}) vn::array::push(list, e);

  EXPECT("a target that is not a live set gives 0", render_fill_set_from(s.w, list, 0, target + 1000) == 0);
  EXPECT("without a filter every entity's geometry comes in list order and the target is emptied first",
         render_fill_set_from(s.w, list, 0, target) == 3 && members_of(target) == std::vector<Geometry>({b1, a1, a2}));
  EXPECT("with a filter only geometry whose state is on in the world set",
         render_fill_set_from(s.w, list, shadow, target) == 1 && members_of(target) == std::vector<Geometry>({b1}));
  vn::Array<Entity> bare_only(vn::default_allocator());
  vn::array::push(bare_only, bare);
  EXPECT("entities without geometry empty the target and give 0",
         render_fill_set_from(s.w, bare_only, 0, target) == 0 && members_of(target).empty());
  render::destroy_set(target);
  EXPECT("a destroyed target gives 0", render_fill_set_from(s.w, list, 0, target) == 0);
}

// --- the entities' own sets against sets kept at every join -------------------------------------

// Steps over entities a (0) and b (1) and geometries 0-3 of a world of the case's own.
enum class OwnOp { join, leave, ask, hide, show, drop_geometry, drop_entity };
struct OwnStep {
  OwnOp op;
  int entity;
  int geo;
};
struct OwnCase {
  const char* what;
  std::vector<OwnStep> steps;
};

// What the world gave when every entity's set was made at its first geometry: tracked sets
// kept here the same way (a destroyed geometry leaves them by itself), with the geometry ->
// entity map and visibility beside them.
struct OwnReference {
  RenderSet sets[2] = {0, 0};
  RenderSet asked[2] = {0, 0};
  bool dropped[2] = {false, false};
  bool visible[2] = {true, true};
  Entity mapped[4] = {0, 0, 0, 0};

  ~OwnReference() {
    for (RenderSet s : sets) render::destroy_set(s);
  }
  std::vector<Geometry> members(int i) const { return sets[i] ? members_of(sets[i]) : std::vector<Geometry>(); }
};

void world_render_own_step(World w, const OwnStep& st, const Entity* es, Geometry* geos, OwnReference& ref) {
  const Entity e = es[st.entity];
  Geometry& g = geos[st.geo];
  RenderSet& own = ref.sets[st.entity];
  switch (st.op) {
    case OwnOp::join:
      render_set_add(w, g, e);
      if (own) render::set_add(own, g);
      else render::create_set_from(own, &g, 1, 0);
      ref.mapped[st.geo] = e;
      break;
    case OwnOp::leave:
      render_set_remove(w, g, e);
      render::set_remove(own, g);
      ref.mapped[st.geo] = 0;
      break;
    case OwnOp::ask:
      ref.asked[st.entity] = render_get_entity_set(w, e);
      break;
    case OwnOp::hide:
    case OwnOp::show:
      render_set_visible(w, e, st.op == OwnOp::show);
      ref.visible[st.entity] = st.op == OwnOp::show;
      break;
    case OwnOp::drop_geometry:
      render::geometry::destroy(g);  // the map keeps the dead handle
      break;
    case OwnOp::drop_entity:
      for (int k = 0; k < 4; ++k)
        if (render::geometry::valid(geos[k]) && render::set_get_geo_visible(own, geos[k]) && ref.mapped[k] == e)
          ref.mapped[k] = 0;
      entity::destroy(e);
      process_pending_destroys();
      test_support::settle_world(w);
      render::destroy_set(own);
      own = 0;
      ref.dropped[st.entity] = true;
      break;
  }
}

// Everything that reads an entity's own set agrees with the reference.
std::string world_render_own_mismatch(World w, const Entity* es, const Geometry* geos, const OwnReference& ref,
                                      RenderSet target) {
  const RenderSet world_set = get_render_set(w);
  for (int i = 0; i < 2; ++i) {
    const std::string who = i ? "b: " : "a: ";
    const std::vector<Geometry> want = ref.members(i);
    if (ref.dropped[i]) {
      if (ref.asked[i] && render::valid_set(ref.asked[i])) return who + "its asked set outlives it";
      continue;
    }
    vn::Array<Geometry> seen(vn::default_allocator());
    entity::collect_visual_geometry(es[i], seen);
    if (std::vector<Geometry>(seen.begin(), seen.end()) != want) return who + "visual geometry";
    vn::Array<Entity> one(vn::default_allocator());
    vn::array::push(one, es[i]);
    if (render_fill_set_from(w, one, 0, target) != (u32)want.size() || members_of(target) != want) return who + "fill";
    if (ref.asked[i] && (!render::valid_set(ref.asked[i]) || members_of(ref.asked[i]) != want ||
                         render::set_get_count_all(ref.asked[i]) != (i64)want.size()))
      return who + "the asked set is out of step";
    for (Geometry g : want)
      if (render::set_get_geo_visible(world_set, g) != ref.visible[i]) return who + "visibility in the world set";
  }
  for (int k = 0; k < 4; ++k)
    if (render_get_entity(w, geos[k]) != ref.mapped[k]) return "the entity of geometry " + std::to_string(k);
  return "";
}

void world_render_own_sets() {
  render::test::RenderLeakWatch watch;
  WorldRenderStage s;
  using O = OwnOp;
  const OwnCase cases[] = {
      {"a lone geometry joins, leaves, the set is asked for, another joins",
       {{O::join, 0, 0}, {O::leave, 0, 0}, {O::ask, 0, 0}, {O::join, 0, 1}, {O::join, 1, 2}}},
      {"asked for before any geometry, then at the first",
       {{O::ask, 0, 0}, {O::join, 0, 0}, {O::ask, 0, 0}, {O::join, 0, 1}, {O::leave, 0, 0}}},
      {"a second geometry, leaves from the middle and the front, asked for between",
       {{O::join, 0, 0}, {O::join, 0, 1}, {O::join, 0, 2}, {O::leave, 0, 1}, {O::ask, 0, 0}, {O::leave, 0, 0},
        {O::join, 0, 3}, {O::join, 0, 1}}},
      {"the same geometry twice, a leave of one the entity does not hold",
       {{O::join, 0, 0}, {O::join, 0, 0}, {O::leave, 0, 1}, {O::join, 0, 1}, {O::join, 0, 0}, {O::leave, 0, 0},
        {O::join, 0, 0}}},
      {"an entity's only geometry destroyed, then another joins",
       {{O::join, 0, 0}, {O::drop_geometry, 0, 0}, {O::join, 0, 1}, {O::join, 1, 2}, {O::drop_geometry, 0, 2},
        {O::ask, 1, 0}, {O::join, 1, 3}}},
      {"destroyed from the front of a set, then one joins",
       {{O::join, 0, 0}, {O::join, 0, 1}, {O::join, 0, 2}, {O::drop_geometry, 0, 0}, {O::join, 0, 3}, {O::ask, 0, 0}}},
      {"hidden before, between and after joins",
       {{O::hide, 0, 0}, {O::join, 0, 0}, {O::show, 0, 0}, {O::hide, 0, 0}, {O::join, 0, 1}, {O::show, 0, 0},
        {O::join, 1, 2}, {O::hide, 1, 0}, {O::ask, 0, 0}, {O::hide, 0, 0}, {O::join, 0, 3}, {O::show, 0, 0}}},
      {"a geometry in two entities, one dropped",
       {{O::join, 0, 0}, {O::join, 1, 0}, {O::join, 1, 1}, {O::drop_entity, 1, 0}, {O::ask, 0, 0}, {O::leave, 0, 0}}},
      {"entities dropped never asked for, with one and with two geometries",
       {{O::join, 0, 0}, {O::join, 1, 1}, {O::join, 1, 2}, {O::drop_entity, 0, 0}, {O::drop_entity, 1, 0}}},
      {"an entity dropped after its set was asked for, its geometry destroyed first",
       {{O::join, 0, 0}, {O::ask, 0, 0}, {O::drop_geometry, 0, 0}, {O::drop_entity, 0, 0}, {O::join, 1, 1}}},
  };
  u64 live = 0;
  // The second round checks the render allocator: the first grows the pools.
  for (int round = 0; round < 2; ++round) {
    if (round == 1) live = watch.live->size();
    for (const OwnCase& c : cases) {
      const World w = create(strings::add("world.render.own"));
      const Entity es[2] = {entity::create(w), entity::create(w)};
      Geometry geos[4];
      for (Geometry& g : geos) g = s.geometry();
      RenderSet target = 0;
      render::create_set(target);
      std::string mismatch;
      {
        OwnReference ref;
        for (u64 i = 0; i < c.steps.size() && mismatch.empty(); ++i) {
          world_render_own_step(w, c.steps[i], es, geos, ref);
          mismatch = world_render_own_mismatch(w, es, geos, ref, target);
          if (!mismatch.empty()) mismatch = "after step " + std::to_string(i) + ", " + mismatch;
        }
        for (int i = 0; i < 2 && mismatch.empty(); ++i) {
          if (ref.dropped[i]) continue;
          const RenderSet own = render_get_entity_set(w, es[i]);
          if ((own != 0) != (ref.sets[i] != 0) || (own && members_of(own) != ref.members(i)) ||
              (ref.asked[i] && own != ref.asked[i]))
            mismatch = std::string("asked for at the end, ") + (i ? "b" : "a");
          ref.asked[i] = own;
        }
        destroy(w);
        process_pending_destroys();
        for (int i = 0; i < 2 && mismatch.empty(); ++i)
          if (ref.asked[i] && render::valid_set(ref.asked[i])) mismatch = "a set outlives its world";
      }
      render::destroy_set(target);
      for (Geometry& g : geos) render::geometry::destroy(g);
      if (round == 0) EXPECT(std::string("own sets / ") + c.what + (mismatch.empty() ? "" : ": " + mismatch), mismatch.empty());
      else if (watch.live->size() != live)
        EXPECT(std::string("own sets / ") + c.what + ": something is left in the render allocator", false);
    }
  }
  EXPECT("own sets / worlds destroyed after every sequence leave nothing in the render allocator", watch.live->size() == live);
}

// A copy's geometry (from its mesh row) goes into its own set as its source's did.
void world_render_duplicate() {
  mesh_testing::MeshStage st;
  const RenderSet world_set = get_render_set(st.w);
  auto geometry_of = [](Entity e) {
    vn::Array<Geometry> out(vn::default_allocator());
    entity::collect_visual_geometry(e, out);
    return std::vector<Geometry>(out.begin(), out.end());
  };
  for (u32 elements : {1u, 2u}) {
    const std::string n = std::to_string(elements) + " element(s): ";
    const std::string asset = "test: mesh/dup" + std::to_string(elements);
    const Entity src = st.asset_entity(asset.c_str(), st.mesh(asset.c_str(), {"visual"}, elements), st.asset_a);
    const Entity copy = entity::duplicate(src);
    test_support::settle_world(st.w);
    const std::vector<Geometry> mine = geometry_of(src), copied = geometry_of(copy);
    bool apart = mine.size() == elements && copied.size() == elements;
    for (Geometry g : copied)
      apart = apart && std::find(mine.begin(), mine.end(), g) == mine.end() && in_set(world_set, g) &&
              render_get_entity(st.w, g) == copy;
    EXPECT("duplicate / " + n + "the copy's own geometry is in the world set, mapped to the copy", apart);
    render_set_visible(st.w, src, false);
    bool shown = true;
    for (Geometry g : copied) shown = shown && render::set_get_geo_visible(world_set, g);
    for (Geometry g : mine) shown = shown && !render::set_get_geo_visible(world_set, g);
    EXPECT("duplicate / " + n + "hiding the source hides only its geometry", shown);
    vn::Array<Entity> both(vn::default_allocator());
    vn::array::push(both, copy);
    vn::array::push(both, src);
    RenderSet target = 0;
    render::create_set(target);
    std::vector<Geometry> in_order = copied;
    in_order.insert(in_order.end(), mine.begin(), mine.end());
    EXPECT("duplicate / " + n + "filling from the copy and the source lists the copy's geometry first",
           render_fill_set_from(st.w, both, 0, target) == 2 * elements && members_of(target) == in_order);
    render::destroy_set(target);
    const RenderSet asked = render_get_entity_set(st.w, copy);
    EXPECT("duplicate / " + n + "the copy's set, asked for, lists its geometry",
           asked && members_of(asked) == copied && render_get_entity_set(st.w, copy) == asked &&
               members_of(render_get_entity_set(st.w, src)) == mine);
    entity::destroy(copy);
    process_pending_destroys();
    test_support::settle_world(st.w);
    bool gone = !render::valid_set(asked) && render_get_entity_set(st.w, copy) == 0 && geometry_of(src) == mine;
    for (Geometry g : copied) gone = gone && render_get_entity(st.w, g) == 0;
    EXPECT("duplicate / " + n + "the copy destroyed takes its set and its geometry's entries, the source keeps its own", gone);
  }
}

// --- the render calls -------------------------------------------------------------------------------

struct WorldRenderCall {
  std::string kind;  // "target", "submit" or "now"
  RenderSet set = 0;
  render::RenderPath path = 0;
  render::RenderView view = 0;
  ID32 target = 0;
  glm::vec4 region{0.0f};
  i32 flags = 0;
  bool wait = false;
};

struct WorldRenderRecorder {
  std::vector<WorldRenderCall> calls;
  RenderOutput saved = render_output();
  WorldRenderRecorder() {
    RenderOutput out;
    out.set_target = [this](render::RenderView v, ID32 t, glm::vec4 r, i32 f) {
      calls.push_back({"target", 0, 0, v, t, r, f, false});
    };
    out.submit = [this](RenderSet s, render::RenderPath p, render::RenderView v) { calls.push_back({"submit", s, p, v}); };
    out.submit_now = [this](RenderSet s, render::RenderPath p, render::RenderView v, bool wait) {
      WorldRenderCall c{"now", s, p, v};
      c.wait = wait;
      calls.push_back(c);
    };
    set_render_output(out);
  }
  ~WorldRenderRecorder() { set_render_output(saved); }
  std::vector<std::string> submits() const {
    std::vector<std::string> out;
    for (const WorldRenderCall& c : calls)
      if (c.kind != "target") out.push_back(c.kind + ":" + std::to_string(c.set) + (c.wait ? ":wait" : ""));
    return out;
  }
};

void world_render_calls() {
  WorldRenderStage s;
  WorldRenderRecorder rec;
  while (finish_deferred_render()) {
  }
  Entity cam_entity = s.entity("camera");
  camera::create(cam_entity);
  render::RenderView view = camera::get_render_view(cam_entity);
  render::RenderPath path = 0;
  render::create_path(path);
  RenderSet world_set = get_render_set(s.w), other = 0, third = 0;
  render::create_set(other);
  render::create_set(third);
  EXPECT("the case has a camera view, a path and sets", view && render::path_valid(path) && other && third);
  ID32 target = strings::add("screen");

  EXPECT("render draws the world set at once", render(s.w, cam_entity, path, target, {0, 0, 1, 1}, 2, false));
  EXPECT("the view is pointed at the target first, then the world set is submitted",
         rec.calls.size() == 2 && rec.calls[0].kind == "target" && rec.calls[0].view == view && rec.calls[0].target == target &&
             rec.calls[0].region == glm::vec4(0, 0, 1, 1) && rec.calls[0].flags == 2 && rec.calls[1].kind == "submit" &&
             rec.calls[1].set == world_set && rec.calls[1].path == path && rec.calls[1].view == view);

  rec.calls.clear();
  render_world(s.w, cam_entity, path, other, target, {0, 0, 0.5f, 0.5f}, 0, true);
  EXPECT("a deferred render only points the view", rec.submits().empty() && rec.calls.size() == 1 && deferred_render().pending);
  render_world_now(s.w, cam_entity, path, third, target, {0, 0, 1, 1}, 0, true, true);
  EXPECT("a second deferred render replaces the first", rec.submits().empty() && deferred_render().set == third);
  EXPECT("finish submits only the second, at once and waiting", finish_deferred_render() &&
                                                                    rec.submits() == std::vector<std::string>({"now:" + std::to_string(third) + ":wait"}));
  EXPECT("the slot is idle after finish, and a second finish does nothing",
         !deferred_render().pending && !finish_deferred_render() && rec.submits().size() == 1);

  rec.calls.clear();
  render_world_now(s.w, cam_entity, path, other, target, {0, 0, 1, 1}, 0, false, false);
  EXPECT("render_world_now not deferred submits at once without waiting",
         rec.submits() == std::vector<std::string>({"now:" + std::to_string(other)}));

  // The slot is checked at finish: anything it names may be gone by then.
  struct GoneCase {
    const char* what;
    const char* line;
  };
  const GoneCase gone[] = {{"a destroyed render set", "its render set is gone"},
                           {"a destroyed world", "its world is gone"}};
  for (const GoneCase& g : gone) {
    rec.calls.clear();
    RenderSet doomed = 0;
    render::create_set(doomed);
    World w2 = create(strings::add("world.render.doomed"));
    Entity cam2 = entity::create(w2);
    camera::create(cam2);
    render_world(w2, cam2, path, doomed, target, {0, 0, 1, 1}, 0, true);
    bool world_case = std::string(g.what) == "a destroyed world";
    if (world_case) {
      destroy(w2);
      process_pending_destroys();
    } else {
      render::destroy_set(doomed);
    }
    vorn::test::LogCapture log(spdlog::level::warn);
    bool submitted = finish_deferred_render();
    EXPECT(std::string("finish with ") + g.what + " drops the render with a warning",
           !submitted && rec.submits().empty() && log.has(g.line) && !deferred_render().pending);
    if (!world_case) {
      destroy(w2);
      process_pending_destroys();
    } else {
      render::destroy_set(doomed);
    }
  }

  rec.calls.clear();
  Entity no_camera = s.entity("no camera");
  {
    vorn::test::LogCapture log(spdlog::level::err);
    EXPECT("an entity without a camera is refused with an error and nothing is drawn",
           !render(s.w, no_camera, path, target, {0, 0, 1, 1}, 0, false) && rec.calls.empty() && log.has("has no camera"));
  }
  {
    // A world that is gone: each of the three calls refuses with its own line and draws nothing.
    World gone_world = create(strings::add("world.render.gone"));
    destroy(gone_world);
    process_pending_destroys();
    vorn::test::LogCapture log(spdlog::level::err);
    const bool drawn = render(gone_world, cam_entity, path, target, {0, 0, 1, 1}, 0, false) ||
                       render_world(gone_world, cam_entity, path, other, target, {0, 0, 1, 1}, 0, false) ||
                       render_world_now(gone_world, cam_entity, path, other, target, {0, 0, 1, 1}, 0, false, false);
    const std::string w = std::to_string(gone_world);
    EXPECT("a world that is gone is refused by render, render_world and render_world_now, each with its line",
           !drawn && rec.calls.empty() && log.has("vorn / world / vorn::world::render: world " + w + " is not valid, nothing drawn") &&
               log.has("vorn / world / vorn::world::render_world: world " + w + " is not valid") &&
               log.has("vorn / world / vorn::world::render_world_now: world " + w + " is not valid"));
  }

  // Without a recorder the view's target is written into the view itself.
  {
    RenderOutput recording = render_output();
    set_render_output(rec.saved);
    ID32 offscreen = strings::add("offscreen");
    bool taken = render(s.w, cam_entity, path, offscreen, {0.25f, 0, 0.5f, 1}, 3, true);
    const render::RenderViewData* d = render::get_render_view(view);
    EXPECT("by default the view itself takes the target, region and flags",
           taken && d->target == offscreen && d->region[0] == 0.25f && d->region[2] == 0.5f && d->flags == 3);
    while (finish_deferred_render()) {
    }
    // render_world_now not deferred: a queue of its own goes to the device at once, waiting
    // only when asked.
    std::vector<u8>& waits = s.fx.f.device.waits;
    const size_t had = waits.size();
    const bool now_waiting = render_world_now(s.w, cam_entity, path, other, offscreen, {0, 0, 1, 1}, 0, false, true);
    const bool now_free = render_world_now(s.w, cam_entity, path, other, offscreen, {0, 0, 1, 1}, 0, false, false);
    EXPECT("by default render_world_now submits one queue each call, the first waiting, the second not",
           now_waiting && now_free && waits.size() == had + 2 && waits[had] == 1 && waits[had + 1] == 0);
    set_render_output(recording);
  }
  // Each call draws inside a profiler zone of its own name and ends only what it began.
  {
    if (!profiler::initialized()) profiler::init_capture();
    profiler::lock_capture();
    profiler::Lane* lane = profiler::lane_at(0);
    profiler::unlock_capture();
    const bool was_paused = profiler::paused();
    profiler::set_paused(false);
    struct ZoneCase {
      const char* zone;
      std::function<bool()> call;
    };
    const ZoneCase zones[] = {
        {"vorn::world::render", [&] { return render(s.w, cam_entity, path, target, {0, 0, 1, 1}, 0, false); }},
        {"vorn::world::render_world_now", [&] { return render_world_now(s.w, cam_entity, path, other, target, {0, 0, 1, 1}, 0, false, false); }},
        {"vorn::world::render_ui", [&] {
           vn::Array<u32> unrendered(vn::default_allocator());
           return render_ui(s.w, unrendered);
         }},
        {"vorn::world::finish_deferred_render", [&] {
           profiler::set_paused(true);
           render_world(s.w, cam_entity, path, third, target, {0, 0, 1, 1}, 0, true);
           profiler::set_paused(false);
           return finish_deferred_render();
         }},
    };
    for (const ZoneCase& z : zones) {
      profiler::push("test.world.render.zones");
      const u16 depth = lane ? lane->depth : 0;
      const u32 first = lane ? lane->span_count.load() : 0;
      const u64 begins = lane ? lane->begins.load() : 0, ends = lane ? lane->ends.load() : 0;
      const bool drawn = z.call();
      const bool balanced = lane && lane->depth == depth && lane->ends.load() - ends == lane->begins.load() - begins;
      std::string top;
      if (lane && lane->span_count.load() > first)
        if (const char* name = profiler::name_at(profiler::lane_span(lane, first)->name)) top = name;
      profiler::pop();
      EXPECT(std::string(z.zone) + " draws in its own zone and leaves the lane at its depth", drawn && balanced && top == z.zone);
    }
    profiler::set_paused(was_paused);
  }
  render::destroy_set(other);
  render::destroy_set(third);
}

// --- text timing and billboards ----------------------------------------------------------------------

void world_render_timing() {
  WorldRenderStage s;
  set_time(s.w, 12.5);
  advance_clock(s.w, 0.25);
  TextTimingFn timing = text_timing(s.w);
  f64 time = get_time(s.w), delta = get_delta(s.w);
  EXPECT("a live world answers with its elapsed time and its delta",
         timing(kTextTimingElapsed, 9.0, 99.0) == time && timing(kTextTimingDelta, 9.0, 99.0) == delta && delta != 9.0);
  EXPECT("a scope other than 1 asks for the delta", timing(7, 9.0, 99.0) == delta);
  destroy(s.w);
  process_pending_destroys();
  EXPECT("a world that is gone answers with the fallbacks",
         timing(kTextTimingElapsed, 9.0, 99.0) == 99.0 && timing(kTextTimingDelta, 9.0, 99.0) == 9.0);

  struct BillboardCase {
    const char* id;
    BillboardKind kind;
  };
  const BillboardCase cases[] = {{"billboard", BillboardKind::billboard},
                                 {"fixed_scale", BillboardKind::fixed_scale},
                                 {"fixed_screen_scale", BillboardKind::fixed_screen_scale},
                                 {"none", BillboardKind::none},
                                 {"Billboard", BillboardKind::none},
                                 {"", BillboardKind::none}};
  for (const BillboardCase& c : cases)
    EXPECT(std::string("billboard kind of \"") + c.id + "\"", billboard_kind_from_id(core::id32(c.id)) == c.kind);
  for (const BillboardCase& c : cases)
    if (c.kind != BillboardKind::none || std::string(c.id) == "none")
      EXPECT(std::string("billboard kind name round trip of ") + c.id, std::string(billboard_kind_name(c.kind)) == c.id);
  EXPECT("a kind above 3 is named none", std::string(billboard_kind_name((BillboardKind)7)) == "none");
}

// --- the visual box -----------------------------------------------------------------------------------

bool world_render_same_box(const vn::Array<glm::vec3>& got, glm::vec3 lo, glm::vec3 hi) {
  const glm::vec3 want[8] = {{lo.x, hi.y, lo.z}, {hi.x, hi.y, lo.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z},
                             {lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, lo.y, hi.z}, {lo.x, lo.y, hi.z}};
  if (got.count != 8) return false;
  for (int i = 0; i < 8; ++i)
    if (glm::length(got.items[i] - want[i]) > 1e-4f) return false;
  return true;
}

render::float4x4 world_render_rotation_y(f32 degrees) {
  render::float4x4 m = render::test::geo_identity();
  f32 r = degrees * 3.14159265f / 180.0f, c = std::cos(r), sn = std::sin(r);
  m.m[0][0] = c;
  m.m[0][2] = -sn;
  m.m[2][0] = sn;
  m.m[2][2] = c;
  return m;
}

void world_render_visual_box() {
  WorldRenderStage s;
  vn::Array<glm::vec3> box(vn::default_allocator());
  Entity empty = s.entity("empty");
  entity::get_visual_obb(empty, box);
  EXPECT("an entity without geometry or context gives nothing", box.count == 0);

  Entity one = s.entity("one");
  render_set_add(s.w, s.geometry({1, 2, 3}, {1, 2, 3}, render::test::geo_translation(10, 20, 30)), one);
  entity::get_visual_obb(one, box);
  EXPECT("one axis-aligned geometry gives its own box, top face first", world_render_same_box(box, {10, 20, 30}, {12, 24, 36}));

  Entity turned = s.entity("turned");
  render_set_add(s.w, s.geometry({0, 0, 0}, {1, 1, 1}, world_render_rotation_y(45)), turned);
  vn::array::clear(box);
  entity::get_visual_obb(turned, box);
  f32 r2 = std::sqrt(2.0f);
  EXPECT("a rotated geometry gives the world box around its turned corners",
         world_render_same_box(box, {-r2, -1, -r2}, {r2, 1, r2}));

  Entity two = s.entity("two");
  Geometry near_g = s.geometry({0, 0, 0}, {1, 1, 1}, render::test::geo_identity());
  Geometry far_g = s.geometry({0, 0, 0}, {1, 2, 1}, render::test::geo_translation(10, 5, 0));
  Geometry gone_g = s.geometry({0, 0, 0}, {1, 1, 1}, render::test::geo_translation(-50, 0, 0));
  Geometry dead_g = s.geometry({0, 0, 0}, {1, 1, 1}, render::test::geo_translation(0, -70, 0));
  for (Geometry g : {near_g, far_g, gone_g, dead_g}) render_set_add(s.w, g, two);
  render_set_remove(s.w, gone_g, two);
  render::geometry::destroy(dead_g);
  vn::array::clear(box);
  entity::get_visual_obb(two, box);
  EXPECT("several geometries grow one box; removed and destroyed geometry do not count",
         world_render_same_box(box, {-1, -1, -1}, {11, 7, 1}));
  vn::Array<Geometry> collected(vn::default_allocator());
  entity::collect_visual_geometry(two, collected);
  EXPECT("the collected geometry is the entity set's", collected.count == 2);

  // A scene root: its own set is empty, its members carry geometry.
  scene_fixture::SceneAssets assets;
  scene_writer::FileSpec spec;
  spec.uuid = UUID{0x77e0000000000001ull, 0x77e0000000000002ull};
  spec.entities = {{"root", 1, spec.uuid, ""},
                   {"left", 1, UUID{0x77e0000000000011ull, 1}, ""},
                   {"hidden", 0, UUID{0x77e0000000000012ull, 2}, ""}};
  Scene scene = assets.scene("scene/world_render_box.scene", spec);
  Entity root = scene::load(s.w, scene);
  test_support::settle_world(s.w);
  vn::Array<Entity> members(vn::default_allocator());
  entity::list_context_all(root, members);
  Entity left = 0, hidden = 0;
  for (Entity m : members) {
    if (entity::get_name(m) == strings::add("left")) left = m;
    if (entity::get_name(m) == strings::add("hidden")) hidden = m;
  }
  EXPECT("the scene is loaded with its members", root && left && hidden);
  EXPECT("a loaded entity's visibility comes from the file",
         render_get_visible(s.w, left) && !render_get_visible(s.w, hidden) && render_get_visible(s.w, root));
  render_set_add(s.w, s.geometry({0, 0, 0}, {1, 1, 1}, render::test::geo_translation(-5, 0, 0)), left);
  render_set_add(s.w, s.geometry({0, 0, 0}, {1, 1, 1}, render::test::geo_translation(5, 3, 0)), hidden);
  vn::array::clear(box);
  entity::get_visual_obb(root, box);
  EXPECT("a scene root's box holds its members' geometry", world_render_same_box(box, {-6, -1, -1}, {6, 4, 1}));
  vn::array::clear(box);
  entity::get_visual_obb(left, box);
  EXPECT("a member's box is its own", world_render_same_box(box, {-6, -1, -1}, {-4, 1, 1}));
}


// --- script bindings ----------------------------------------------------------------------------------

const char kWorldRenderScriptWorld[] =
    "class World {\n"
    "  foreign static render_set(world)\n"
    "  foreign static render_set_add(world, geometry, entity)\n"
    "  foreign static render_set_remove(world, geometry, entity)\n"
    "  foreign static render_get_entity(world, geometry)\n"
    "  foreign static render_get_entity_set(entity)\n"
    "  foreign static render_fill_set_from(world, entities, state, set)\n"
    "  foreign static render_set_state(entity, state, value, element)\n"
    "  foreign static render_set_visible(entity, value, element)\n"
    "  foreign static render_clear_state(entity, state, element)\n"
    "  foreign static render_get_state(entity, state, element)\n"
    "  foreign static render_get_state(entity, state)\n"
    "  foreign static render_get_visible(entity, element)\n"
    "  foreign static render_get_visible(entity)\n"
    "  foreign static render_(world, camera, path, target, region, flags)\n"
    "  foreign static render_world_(world, camera, path, set, target, region, flags)\n"
    "  foreign static render_world_now_(world, camera, path, set, target, region, flags, wait)\n"
    "  foreign static render_ui_(world)\n"
    "}\n"
    "class UI {\n"
    "  foreign static internal_finish_deferred_render_()\n"
    "}\n";
const char kWorldRenderScriptEntity[] =
    "class Entity {\n"
    "  foreign static get_visual_obb(entity)\n"
    "}\n";

// A VM configured like the host's with the two classes declared.
struct WorldRenderVM : test_support::BindingVM {
  WorldRenderVM()
      : BindingVM("world_render_case_",
                  "import \"vorn: world/world\" for World, UI\n"
                  "import \"vorn: world/prototype\" for Entity\n") {
    script::set_quit_fn(+[](int) {});
    declare("vorn: world/world", kWorldRenderScriptWorld);
    declare("vorn: world/prototype", kWorldRenderScriptEntity);
  }
  ~WorldRenderVM() {
    close();
    script::set_quit_fn(nullptr);
  }
};

std::string world_render_tagged(u32 handle, core::Tag tag) { return std::to_string(core::tag(handle, tag)); }

void world_render_bindings() {
  WorldRenderStage s;
  WorldRenderRecorder rec;
  while (finish_deferred_render()) {
  }
  WorldRenderVM vm;
  Entity e = s.entity("e"), cam = s.entity("camera"), gone = s.entity("gone");
  camera::create(cam);
  entity::destroy(gone);
  process_pending_destroys();
  Geometry g = s.geometry({0, 0, 0}, {1, 1, 1}, render::test::geo_translation(2, 0, 0));
  Geometry loose = s.geometry();
  render::RenderPath path = 0;
  render::create_path(path);
  RenderSet target = 0;
  render::create_set(target);
  using core::Tag;
  const std::string W = world_render_tagged(s.w, Tag::world), E = world_render_tagged(e, Tag::entity),
                    C = world_render_tagged(cam, Tag::entity), G = world_render_tagged(g, Tag::geo),
                    P = world_render_tagged(path, Tag::path), T = world_render_tagged(target, Tag::render_set),
                    GONE = world_render_tagged(gone, Tag::entity), LOOSE = world_render_tagged(loose, Tag::geo);

  struct ScriptCase {
    const char* what;
    std::string body;
    std::string want;
  };
  const ScriptCase cases[] = {
      {"render_set gives the world set, tagged", "return World.render_set(" + W + ")",
       world_render_tagged(get_render_set(s.w), Tag::render_set)},
      {"render_set_add with an entity", "World.render_set_add(" + W + ", " + G + ", " + E + ")\nreturn World.render_get_entity(" + W + ", " + G + ")", E},
      {"visibility off by an element", "World.render_set_visible(" + E + ", false, \"a\")\nreturn [World.render_get_visible(" + E +
       "), World.render_get_visible(" + E + ", \"a\"), World.render_get_visible(" + E + ", \"b\"), World.render_get_state(" + E + ", \"visible\")]",
       "[false, false, true, false]"},
      {"a named state and its clearing", "World.render_set_state(" + E + ", \"lit\", false, \"a\")\nvar before = World.render_get_state(" + E +
       ", \"lit\", \"a\")\nWorld.render_clear_state(" + E + ", \"lit\", \"a\")\nreturn [before, World.render_get_state(" + E + ", \"lit\")]",
       "[false, true]"},
      {"a state's default element stays on while another element is off",
       "World.render_set_state(" + E + ", \"glow\", false, \"a\")\nreturn [World.render_get_state(" + E + ", \"glow\", \"default\"), World.render_get_state(" + E +
       ", \"glow\")]",
       "[true, false]"},
      {"fill without a filter", "return World.render_fill_set_from(" + W + ", [" + E + "], null, " + T + ")", "1"},
      {"fill with a state filter", "World.render_set_state(" + E + ", \"lit\", false, \"b\")\nreturn World.render_fill_set_from(" + W + ", [" + E +
       "], \"lit\", " + T + ")", "0"},
      {"the visual box as 24 numbers", "return Entity.get_visual_obb(" + E + ").count", "24"},
      {"the visual box's first corner is the top's", "var b = Entity.get_visual_obb(" + E + ")\nreturn [b[0], b[1], b[2]]", "[1, 1, -1]"},
      {"a visual box of nothing is empty", "return Entity.get_visual_obb(" + C + ")", "[]"},
      {"render_set_remove", "World.render_set_remove(" + W + ", " + G + ", " + E + ")\nreturn World.render_get_entity(" + W + ", " + G + ")", "null"},
      {"render_set_add with a null entity", "World.render_set_add(" + W + ", " + LOOSE + ", null)\nreturn World.render_get_entity(" + W + ", " + LOOSE + ")", "null"},
      {"render_ui_ of a world without UI lists no controls", "return World.render_ui_(" + W + ")", "[]"},
      {"an entity without its own set", "return World.render_get_entity_set(" + C + ")", "null"},
      // Refusals.
      {"an untagged world", "return World.render_set(" + std::to_string(s.w) + ")", "!invalid world"},
      {"a world tag on a geometry", "World.render_set_add(" + W + ", " + W + ", null)", "!invalid geometry"},
      {"a destroyed entity", "return World.render_get_visible(" + GONE + ")",
       "!invalid or destroyed entity `" + std::to_string(gone) + "` for arg `entity`!"},
      {"a set tag as a path", "World.render_(" + W + ", " + C + ", " + T + ", \"screen\", null, null)", "!invalid render path"},
      {"a path tag as a set", "World.render_world_(" + W + ", " + C + ", " + P + ", " + P + ", \"screen\", null, null)", "!invalid render set"},
      {"a region that is no list", "World.render_(" + W + ", " + C + ", " + P + ", \"screen\", 3, null)", "!float4 expected a list as input"},
      {"a short region", "World.render_(" + W + ", " + C + ", " + P + ", \"screen\", [0, 0, 1], null)",
       "!float4 arguments require at least 4 elements (x,y,z,w)"},
      {"a fill target of another kind", "World.render_fill_set_from(" + W + ", [], null, " + G + ")", "!invalid render set"},
      {"render_ui_ of an untagged world", "World.render_ui_(" + std::to_string(s.w) + ")", "!invalid world"},
      {"flags that are no number", "World.render_(" + W + ", " + C + ", " + P + ", \"screen\", null, \"x\")", "!flags must be a number."},
      {"a state value that is no bool", "World.render_set_state(" + E + ", \"dim\", 7, \"a\")", "!value must be a bool."},
      {"... sets nothing", "return World.render_get_state(" + E + ", \"dim\", \"a\")", "true"},
  };
  for (const ScriptCase& c : cases) {
    std::string got = vm.run(c.body);
    EXPECT(std::string("bindings / ") + c.what + " (got `" + got + "`)", got == c.want);
  }
  EXPECT("refused calls submitted nothing", rec.submits().empty());
  vn::Array<Geometry> in_world(vn::default_allocator());
  render::set_get_geometry_all(get_render_set(s.w), in_world);
  EXPECT("a geometry added with a null entity is in the world set", vn::array::index_of(in_world, loose) >= 0);
  EXPECT("render_get_entity_set gives the entity's own set, tagged",
         render_get_entity_set(s.w, e) != 0 &&
             vm.run("return World.render_get_entity_set(" + E + ")") == world_render_tagged(render_get_entity_set(s.w, e), Tag::render_set));

  vm.run("World.render_(" + W + ", " + C + ", " + P + ", \"screen\", null, null)");
  EXPECT("render_ draws at once with the default region and flags",
         rec.submits() == std::vector<std::string>({"submit:" + std::to_string(get_render_set(s.w))}) && rec.calls.size() == 2 &&
             rec.calls[0].region == glm::vec4(0, 0, 1, 1) && rec.calls[0].flags == 0 && rec.calls[0].target == strings::add("screen"));
  rec.calls.clear();
  vm.run("World.render_world_(" + W + ", " + C + ", " + P + ", " + T + ", \"screen\", [0, 0, 0.5, 0.5], 4)");
  EXPECT("render_world_ waits for the finish call", rec.submits().empty() && deferred_render().pending);
  vm.run("UI.internal_finish_deferred_render_()");
  EXPECT("and UI.internal_finish_deferred_render_() submits it", rec.submits() == std::vector<std::string>({"submit:" + std::to_string(target)}));
  rec.calls.clear();
  vm.run("World.render_world_now_(" + W + ", " + C + ", " + P + ", " + T + ", \"screen\", null, null, 1)");
  EXPECT("render_world_now_ waits for the finish call too", rec.submits().empty() && deferred_render().pending);
  finish_deferred_render();
  EXPECT("render_world_now_ without a bool wait does not wait", rec.submits() == std::vector<std::string>({"now:" + std::to_string(target)}));
  for (const bool wait : {true, false}) {
    rec.calls.clear();
    vm.run("World.render_world_now_(" + W + ", " + C + ", " + P + ", " + T + ", \"screen\", null, null, " + (wait ? "true" : "false") + ")");
    finish_deferred_render();
    EXPECT(std::string("render_world_now_ with wait ") + (wait ? "true waits" : "false does not wait"),
           rec.submits() == std::vector<std::string>({"now:" + std::to_string(target) + (wait ? ":wait" : "")}));
  }

  // Two deferred renders before the finish: the second, with a null region, is the one drawn.
  RenderSet second = 0;
  render::create_set(second);
  rec.calls.clear();
  vm.run("World.render_world_(" + W + ", " + C + ", " + P + ", " + T + ", \"screen\", [0, 0, 0.5, 0.5], 0)\nWorld.render_world_(" + W +
         ", " + C + ", " + P + ", " + world_render_tagged(second, Tag::render_set) + ", \"screen\", null, null)\nUI.internal_finish_deferred_render_()");
  EXPECT("two render_world_ before the finish submit only the second, a null region as (0, 0, 1, 1)",
         rec.submits() == std::vector<std::string>({"submit:" + std::to_string(second)}) && rec.calls.size() == 3 &&
             rec.calls[1].kind == "target" && rec.calls[1].region == glm::vec4(0, 0, 1, 1));
  render::destroy_set(second);

  // Two reasons switched off need both back on.
  const std::string vis = "World.render_get_visible(" + C + ")";
  EXPECT("visibility switched off by two reasons returns only when both are on",
         vm.run("World.render_set_visible(" + C + ", false, \"x\")\nWorld.render_set_visible(" + C + ", false, \"y\")\nvar r = [" + vis +
                "]\nWorld.render_set_visible(" + C + ", true, \"x\")\nr.add(" + vis + ")\nWorld.render_set_visible(" + C +
                ", true, \"y\")\nr.add(" + vis + ")\nreturn r") == "[false, false, true]");
  render::destroy_set(target);
}

void register_world_render_tests() {
  vorn::test::register_test("world.render", "geometry", world_render_geometry);
  vorn::test::register_test("world.render", "states", world_render_states);
  vorn::test::register_test("world.render", "fill", world_render_fill);
  vorn::test::register_test("world.render", "own sets", world_render_own_sets);
  vorn::test::register_test("world.render", "duplicate", world_render_duplicate);
  vorn::test::register_test("world.render", "render calls", world_render_calls);
  vorn::test::register_test("world.render", "timing and billboards", world_render_timing);
  vorn::test::register_test("world.render", "visual box", world_render_visual_box);
  vorn::test::register_test("world.render", "script bindings", world_render_bindings);
}
VORN_TEST_REGISTRAR(register_world_render_tests);

}}  // namespace VORN_UNIT

}  // namespace vorn::world::render_test
