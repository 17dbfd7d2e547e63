// Suite "world.volume": volume shapes, distances and weights, smoothed weights per tag, the
// volume index following transforms, region queries (precise ones on task workers), region
// rows shared with the light queries, world teardown, and the script modules of volumes, nav
// meshes and lights declared with every method bound.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "core/runtime/core/vorn.set.h"
#include "core/runtime/render/vorn.render.frustum.h"
#include "core/runtime/render/vorn.render.geometry.testing.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/shapes/vorn.bvh.h"
#include "core/runtime/blocks/vorn.blocks.tests.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/vorn.light.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/mesh/vorn.world.nav.h"
#include "core/runtime/world/mesh/vorn.world.nav.plugin.h"
#include "core/runtime/world/mesh/vorn.world.nav.tests.h"
#include "core/runtime/world/vorn.world.tests.h"
#include "core/runtime/world/vorn.world.transform.system.h"
#include "core/runtime/world/mesh/vorn.world.volume.h"

namespace vorn::world::volume_test {
namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("world.volume");

namespace vol = vorn::world::volume;
using test_support::ScopedUniverse;

bool near(f32 a, f32 b, f32 eps = 1e-4f) { return std::fabs(a - b) <= eps; }

std::vector<u32> members(u32 s) {
  std::vector<u32> out;
  for (u32 i = 0, n = set::count(s); i < n; ++i) out.push_back(set::at(s, (i32)i));
  set::destroy(s);
  return out;
}

using nav_fixture::VolumeStage;

void distances_and_weights() {
  VolumeStage st;
  Entity unit = st.add({0, 0, 0}, {1, 1, 1});
  EXPECT("a unit box at the origin: distance -0.5 at its centre and 0.5 one unit out",
         near(vol::distance_to(unit, {0, 0, 0}), -0.5f) && near(vol::distance_to(unit, {1, 0, 0}), 0.5f));
  EXPECT("without a blend distance the weight is 1 inside, 0 on and outside the surface",
         vol::weight_at(unit, {0, 0, 0}) == 1.0f && vol::weight_at(unit, {0.5f, 0, 0}) == 0.0f && vol::weight_at(unit, {2, 0, 0}) == 0.0f);
  Entity wide = st.add({0, 0, 0}, {2, 4, 6});
  EXPECT("a box of scale (2, 4, 6) is at distance -1 from its centre", near(vol::distance_to(wide, {0, 0, 0}), -1.0f));
  Entity turned = st.add({5, 0, 0}, {2, 4, 2}, "", glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 0, 1)));
  EXPECT("a turned box measures in its own axes", near(vol::distance_to(turned, {7.5f, 0, 0}), 0.5f) &&
                                                     near(vol::distance_to(turned, {5, 1.5f, 0}), 0.5f));
  // Turned about an axis off every world axis: half a unit past each face along each own axis.
  const glm::quat askew = glm::angleAxis(glm::radians(40.0f), glm::normalize(glm::vec3(1, 2, 3)));
  Entity tilted = st.add({5, -2, 3}, {2, 4, 6}, "", askew);
  const glm::mat3 axes = glm::mat3_cast(askew);
  for (int i = 0; i < 3; ++i) {
    const glm::vec3 past = glm::vec3(5, -2, 3) + axes[i] * (glm::vec3(1, 2, 3)[i] + 0.5f);
    EXPECT("a box turned askew measures 0.5 past its face along its own axis " + std::to_string(i),
           near(vol::distance_to(tilted, past), 0.5f));
  }

  struct WeightCase {
    const char* what;
    const char* mode;
    f32 x;
    f32 expected;
  };
  // Boxes of scale 4: the surface is at x = 2.
  const WeightCase cases[] = {
      {"outside mode: 1 at the surface", "outside", 2.0f, 1.0f},
      {"outside mode: 0.5 one unit outside", "outside", 3.0f, 0.5f},
      {"outside mode: 0 two units outside", "outside", 4.0f, 0.0f},
      {"centred mode: 1 one unit inside", "centered", 1.0f, 1.0f},
      {"centred mode: 0.5 on the surface", "centered", 2.0f, 0.5f},
      {"centred mode: 0 one unit outside", "centered", 3.0f, 0.0f},
      {"inside mode: 0 on the surface", "inside", 2.0f, 0.0f},
      {"inside mode: 0.5 one unit inside", "inside", 1.0f, 0.5f},
  };
  for (const WeightCase& c : cases) {
    Entity e = st.add({0, 0, 0}, {4, 4, 4}, std::string("blend_distance = 2 blend_mode = \"") + c.mode + "\"");
    EXPECT(std::string("blend distance 2, ") + c.what, near(vol::weight_at(e, {c.x, 0, 0}), c.expected));
  }
  Entity sphere = st.add({0, 0, 0}, {2, 1, 1}, "kind = \"sphere\"");
  EXPECT("a sphere's radius is half its largest scale", near(vol::distance_to(sphere, {3, 0, 0}), 2.0f));
  Entity plain = entity::create(st.w);
  EXPECT("an entity that is no volume: distance 0, weight 0", vol::distance_to(plain, {9, 9, 9}) == 0.0f &&
                                                                 vol::weight_at(plain, {0, 0, 0}) == 0.0f && !vol::has(plain));
}

void mends() {
  VolumeStage st;
  Entity flat = st.add({0, 0, 0}, {0, 2, 2});
  vol::VolumeShape s;
  glm::vec3 mn, mx;
  const bool shaped = vol::shape(flat, s);
  vol::shape_bounds(s, mn, mx);
  EXPECT("a zero scale axis gives finite bounds and distances",
         shaped && std::isfinite(mn.x + mn.y + mn.z + mx.x + mx.y + mx.z) && std::isfinite(vol::distance_to(flat, {1, 0, 0})) &&
             near(mx.x, 0.0f) && near(mx.y, 1.0f));

  Entity parent = entity::create(st.w);
  transform::make_with(parent, {0, 0, 0}, glm::quat(1, 0, 0, 0), glm::vec3(4.0f));
  Entity child = st.add({0, 0, 0}, {1, 1, 1});
  transform::link(child, parent, transform::kKeepLocal);
  st.settle();
  EXPECT("the size follows the world scale: a unit child of a parent of scale 4 is 4 wide",
         near(vol::distance_to(child, {0, 0, 0}), -2.0f) && near(vol::distance_to(child, {3, 0, 0}), 1.0f));

  // Tag ids above 2^31 keep their value and stay apart from their low bits.
  Entity e = st.add({0, 0, 0}, {1, 1, 1}, "blend_time = 1");
  const u32 big = 0x80000001u;
  EXPECT("first calls answer the weight at once", vol::weight_tagged(e, big, {5, 0, 0}, 0.25f) == 0.0f &&
                                                     vol::weight_tagged(e, 1, {0, 0, 0}, 0.25f) == 1.0f);
  std::vector<f32> got;
  for (int i = 0; i < 4; ++i) got.push_back(vol::weight_tagged(e, big, {0, 0, 0}, 0.25f));
  EXPECT("blend time 1: from 0 toward 1 by 0.25 per call", got == (std::vector<f32>{0.25f, 0.5f, 0.75f, 1.0f}));
  EXPECT("the other tag kept its own value", vol::weight_tagged(e, 1, {5, 0, 0}, 0.25f) == 0.75f);
  vol::forget_tags(e);
  EXPECT("after forget_tags a call starts from the weight again", vol::weight_tagged(e, big, {5, 0, 0}, 0.25f) == 0.0f);
  Entity quick = st.add({0, 0, 0}, {1, 1, 1});
  vol::weight_tagged(quick, 7, {5, 0, 0}, 0.25f);
  EXPECT("without a blend time nothing is smoothed", vol::weight_tagged(quick, 7, {0, 0, 0}, 0.25f) == 1.0f);
}

void queries() {
  VolumeStage st;
  // Two small boxes 3 and 4 from the centre; a large one whose box reaches the centre but
  // whose position is 6 away.
  Entity a = st.add({3, 0, 0}, {1, 1, 1});
  Entity b = st.add({0, 4, 0}, {1, 1, 1});
  Entity big = st.add({-6, 0, 0}, {11, 11, 11});
  vol::VolumeRegion r;
  r.kind = vol::kRegionNearest;
  r.max_dist = 100.0f;
  r.limit = 2;
  std::vector<u32> plain = members(vol::volumes(st.w, r));
  EXPECT("without precise, nearest goes by the boxes: the large one comes first", plain.size() == 2 && plain[0] == big);
  r.precise = true;
  EXPECT("precise nearest with limit 2 answers the two closest positions", members(vol::volumes(st.w, r)) == (std::vector<u32>{a, b}));
  r.limit = 0;
  EXPECT("precise nearest without a limit answers every volume in reach, closest first",
         members(vol::volumes(st.w, r)) == (std::vector<u32>{a, b, big}));
  vol::VolumeRegion box;
  box.kind = vol::kRegionAabb;
  box.min = {1, -0.2f, -0.2f};  // reaches into the box at x = 3 from outside every volume
  box.max = {2.8f, 0.2f, 0.2f};
  vol::VolumeRegion point;
  point.kind = vol::kRegionPoint;
  point.center = {0, 4.2f, 0};
  const bool hits = vol::any(st.w, box) && vol::any(st.w, point);
  box.min = point.center = {40, 40, 40};
  box.max = {41, 41, 41};
  EXPECT("any of an aabb and of a point region, by the boxes", hits && !vol::any(st.w, box) && !vol::any(st.w, point));

  Entity sphere = st.add({20, 0, 0}, {2, 2, 2}, "kind = \"sphere\" blend_distance = 1 blend_mode = \"centered\"");
  // A box (half extents 1) whose band lies outside it: the index box must hold the band.
  Entity banded = st.add({0, -20, 0}, {2, 2, 2}, "blend_distance = 1 blend_mode = \"outside\"");
  struct PointCase {
    const char* what;
    glm::vec3 p;
    bool precise, found;
  };
  const PointCase points[] = {
      {"precise: 0.4 outside the sphere is within the blend offset", {21.4f, 0, 0}, true, true},
      {"precise: 0.6 outside is not", {21.6f, 0, 0}, true, false},
      {"precise: exactly at the blend offset is", {21.5f, 0, 0}, true, true},
      {"precise: a corner of the index box is not", {21.2f, 1.2f, 0}, true, false},
      {"not precise: a corner of the index box is", {21.2f, 1.2f, 0}, false, true},
      {"not precise: past radius + 0.5 is not", {21.6f, 0, 0}, false, false},
      {"precise: inside a box's outer band", {1.5f, -20, 0}, true, true},
      {"precise: in the band beside a box's corner", {1.6f, -18.4f, 0}, true, true},
      {"precise: past a box's band", {2.2f, -20, 0}, true, false},
  };
  for (const PointCase& c : points) {
    vol::VolumeRegion pr;
    pr.kind = vol::kRegionPoint;
    pr.center = c.p;
    pr.precise = c.precise;
    std::vector<u32> got = members(vol::volumes(st.w, pr));
    const Entity expected = c.p.y < -10 ? banded : sphere;
    EXPECT(c.what, c.found ? got == std::vector<u32>{expected} : got.empty());
  }
  vol::VolumeRegion sr;
  sr.kind = vol::kRegionSphere;
  sr.center = {3, 0, 0};
  sr.radius = 0.1f;
  EXPECT("count and any of a sphere region", vol::count(st.w, sr) == 1 && vol::any(st.w, sr));
  sr.center = {50, 50, 50};
  EXPECT("and of an empty one", vol::count(st.w, sr) == 0 && !vol::any(st.w, sr));
  {
    // Precise sphere regions beside the sphere volume (its surface 1 from (20, 0, 0), its band
    // 0.5 past it): a region reaching the band's edge exactly holds it.
    struct SphereCase {
      const char* what;
      f32 radius;
      bool found;
    };
    const SphereCase spheres[] = {
        {"a precise sphere region touching the blend offset exactly holds the volume", 1.5f, true},
        {"one a little short of it does not", 1.25f, false},
    };
    // Precise box regions test the sphere round the box: beside the volume it is held, at the
    // corner of its index box it is not.
    struct BoxCase {
      const char* what;
      glm::vec3 min, max;
      bool precise, found;
    };
    const BoxCase boxes[] = {
        {"a precise box region beside the sphere volume holds it", {21, -1, -1}, {23, 1, 1}, true, true},
        {"a precise box region at its index box's corner does not", {21.4f, 1.4f, 1.4f}, {22.4f, 2.4f, 2.4f}, true, false},
        {"one not precise does", {21.4f, 1.4f, 1.4f}, {22.4f, 2.4f, 2.4f}, false, true},
        // Centre (22, 2, 1), 3 from the volume's: 2 past its surface, its half diagonal 1.5
        // plus the band's 0.5 reaching it exactly.
        {"a precise box region whose round reaches the blend offset exactly holds it", {21, 1, 0.5f}, {23, 3, 1.5f}, true, true},
    };
    for (const BoxCase& c : boxes) {
      vol::VolumeRegion br;
      br.kind = vol::kRegionAabb;
      br.min = c.min;
      br.max = c.max;
      br.precise = c.precise;
      std::vector<u32> got = members(vol::volumes(st.w, br));
      EXPECT(c.what, c.found ? got == std::vector<u32>{sphere} : got.empty());
    }
    for (const SphereCase& c : spheres) {
      vol::VolumeRegion touch;
      touch.kind = vol::kRegionSphere;
      touch.center = {23, 0, 0};
      touch.radius = c.radius;
      touch.precise = true;
      std::vector<u32> got = members(vol::volumes(st.w, touch));
      EXPECT(c.what, c.found ? got == std::vector<u32>{sphere} : got.empty());
    }
  }
  {
    // Frustum regions: a narrow view from (3, 0, 10) down -z sees the box at x = 3 alone, not
    // the one at y = 4 nor the others; a view turned away and a dead frustum see none.
    render::test::RecordingRenderer renderer{false};
    auto frustum_of = [](const glm::vec3& eye, const glm::vec3& at) {
      const glm::mat4 m = glm::perspectiveZO(glm::radians(20.0f), 1.0f, 0.1f, 100.0f) * glm::lookAt(eye, at, glm::vec3(0, 1, 0));
      render::float4x4 f;
      memcpy(&f, &m, sizeof f);
      const render::Frustum fr = render::frustum_create();
      render::frustum_set_matrix(fr, f);
      return fr;
    };
    const render::Frustum ahead = frustum_of({3, 0, 10}, {3, 0, 0}), away = frustum_of({3, 0, 10}, {3, 0, 20});
    const render::Frustum dead = frustum_of({0, 0, 10}, {0, 0, 0});
    render::frustum_destroy(dead);
    vol::VolumeRegion fr;
    fr.kind = vol::kRegionFrustum;
    const std::vector<u32> want = {a};
    for (bool precise : {false, true}) {
      fr.precise = precise;
      fr.frustum = ahead;
      const bool found = members(vol::volumes(st.w, fr)) == want && vol::count(st.w, fr) == 1 && vol::any(st.w, fr);
      fr.frustum = away;
      const bool turned = vol::count(st.w, fr) == 0 && !vol::any(st.w, fr);
      fr.frustum = dead;
      const bool none = vol::count(st.w, fr) == 0 && !vol::any(st.w, fr);
      EXPECT(std::string("frustum/") + (precise ? "precise: " : "") + "the view sees what lies in it, turned away or dead none",
             found && turned && none);
    }
    render::frustum_destroy(ahead);
    render::frustum_destroy(away);
  }

  transform::set_pos(a, {40, 0, 0});
  transform::sync_world(st.w);
  st.settle();
  EXPECT("a moved volume is found where it went, and not where it was",
         members(vol::volumes_at_point(st.w, {40, 0, 0})) == std::vector<u32>{a} && members(vol::volumes_at_point(st.w, {3, 0, 0})).empty());
  vol::VolumeRegion bad;
  bad.kind = strings::add("cube");
  test::LogCapture log(spdlog::level::warn);
  vn::Array<u32> out(vn::default_allocator());
  EXPECT("an unknown region kind is logged and finds nothing",
         vol::query(st.w, bad, out) == 0 && log.has("vorn / volume / query / unknown region kind `cube`"));
  vol::VolumeRegion any;
  any.kind = vol::kRegionAabb;
  any.min = glm::vec3(-100);
  any.max = glm::vec3(100);
  EXPECT("a query in world 0 is empty", vol::query(0, any, out) == 0 && members(vol::volumes(0, any)).empty() && vol::get_bvh(0) == 0);

  modifier_destroy(vol::kModifier, b);
  st.settle();
  EXPECT("a detached volume leaves the index", members(vol::volumes(st.w, any)) == (std::vector<u32>{a, big, sphere, banded}) ||
                                                   (members(vol::volumes(st.w, any)).size() == 4 && !vol::has(b)));
  const u32 index = vol::get_bvh(st.w);
  destroy(st.w);
  process_pending_destroys();
  st.w = 0;
  EXPECT("destroying the world frees its volume index", index && !bvh::valid(index));
}

// A sphere volume beside a narrow view from (3, 0, 10) down -z (half angle 10 degrees, the
// side plane 1.763 from the axis at z = 0): its index box reaches into the view while the
// sphere itself may not. Only a precise query tells the sphere from its box.
void frustum_sides() {
  VolumeStage st;
  render::test::RecordingRenderer renderer{false};
  const glm::mat4 m = glm::perspectiveZO(glm::radians(20.0f), 1.0f, 0.1f, 100.0f) *
                      glm::lookAt(glm::vec3(3, 0, 10), glm::vec3(3, 0, 0), glm::vec3(0, 1, 0));
  render::float4x4 f;
  memcpy(&f, &m, sizeof f);
  const render::Frustum view = render::frustum_create();
  render::frustum_set_matrix(view, f);
  struct Side {
    const char* what;
    f32 offset;  // from the view's axis along x
    bool box_in, sphere_in;
  };
  // The sphere of radius 1 is 0.985 * (offset - 1.763) from the side plane; its box reaches
  // 1.158 past that along the plane's normal.
  const Side sides[] = {
      {"a sphere reaching into the view", 2.5f, true, true},
      {"a sphere outside whose box reaches in", 2.86f, true, false},
      {"a sphere and box outside", 3.2f, false, false},
  };
  for (const Side& s : sides) {
    Entity e = st.add({3 + s.offset, 0, 0}, {2, 2, 2}, "kind = \"sphere\"");
    vol::VolumeRegion r;
    r.kind = vol::kRegionFrustum;
    r.frustum = view;
    const bool box = members(vol::volumes(st.w, r)) == (s.box_in ? std::vector<u32>{e} : std::vector<u32>{});
    r.precise = true;
    const bool sphere = members(vol::volumes(st.w, r)) == (s.sphere_in ? std::vector<u32>{e} : std::vector<u32>{}) &&
                        vol::any(st.w, r) == s.sphere_in;
    EXPECT(std::string("frustum sides/") + s.what + ": by the box " + (s.box_in ? "in" : "out") + ", precise " +
               (s.sphere_in ? "in" : "out"),
           box && sphere);
    modifier_destroy(vol::kModifier, e);
    st.settle();
  }
  render::frustum_destroy(view);
}

// The test view's six planes, precise: each plane's sphere just inside it is found, the one just
// outside it is not.
void frustum_planes() {
  VolumeStage st;
  render::test::RecordingRenderer renderer{false};
  std::vector<u32> inside, outside;
  for (const render::test::FrustumSide& side : render::test::kFrustumSides) {
    const glm::vec3 size(2 * side.radius);
    inside.push_back(st.add(glm::vec3(side.in[0], side.in[1], side.in[2]), size, "kind = \"sphere\""));
    outside.push_back(st.add(glm::vec3(side.out[0], side.out[1], side.out[2]), size, "kind = \"sphere\""));
  }
  vol::VolumeRegion r;
  r.kind = vol::kRegionFrustum;
  r.frustum = render::test::side_test_frustum();
  r.precise = true;
  const std::string missed = render::test::frustum_sides_missed(members(vol::volumes(st.w, r)), inside, outside);
  EXPECT("frustum planes/each plane's sphere inside is found, the one outside is not (missed: " + missed + ")", missed.empty());
  render::frustum_destroy(r.frustum);
}

// Volumes that are no shape: a destroyed entity, and a volume row on an entity without a
// transform until it gets one.
void shapeless_volumes() {
  VolumeStage st;
  Entity dead = st.add({0, 0, 0}, {2, 2, 2});
  entity::destroy(dead);
  st.settle();
  process_pending_destroys();
  vol::VolumeShape s;
  EXPECT("a destroyed volume entity has no volume, shape, distance or weight",
         !vol::has(dead) && !vol::shape(dead, s) && vol::distance_to(dead, {5, 0, 0}) == 0.0f && vol::weight_at(dead, {0, 0, 0}) == 0.0f);

  Entity bare = entity::create(st.w);
  modifier_create(vol::kModifier, bare);
  st.settle();
  vol::VolumeRegion any;
  any.kind = vol::kRegionAabb;
  any.min = glm::vec3(-100);
  any.max = glm::vec3(100);
  EXPECT("a volume without a transform has the modifier but no shape, and no query finds it",
         vol::has(bare) && !vol::shape(bare, s) && vol::distance_to(bare, {5, 0, 0}) == 0.0f && members(vol::volumes(st.w, any)).empty());
  transform::make_with(bare, {4, 0, 0}, glm::quat(1, 0, 0, 0), glm::vec3(2.0f));
  transform::sync_world(st.w);
  st.settle();
  EXPECT("once it gets a transform it measures and is found where it stands",
         near(vol::distance_to(bare, {7, 0, 0}), 2.0f) && members(vol::volumes_at_point(st.w, {4.5f, 0, 0})) == std::vector<u32>{bare});
}

// Edits of a volume's row refit its index box: a blend distance or mode that widens the band,
// and a turned box made a sphere; precise aabb and sphere regions reach into a box's band; a
// world without volumes takes transform changes.
void edits_and_bands() {
  VolumeStage st;
  auto edit = [&](Entity e, const std::string& fields) {
    const ModifierView v = modifier::get_view(vol::kModifier, e);
    const std::string t = "{ " + fields + " }";
    blocks::parse_fields_vn_text(v.data, v.instance, t.c_str(), t.size());
    st.settle();
  };
  auto found_at = [&](const glm::vec3& p) {
    vol::VolumeRegion r;
    r.kind = vol::kRegionPoint;
    r.center = p;
    return members(vol::volumes(st.w, r));
  };
  struct EditRow {
    const char* what;
    glm::vec3 pos;
    glm::quat rotation;
    std::string fields, edit;
    glm::vec3 probe;  // from pos
    bool before, after;
  };
  const glm::quat turned = glm::angleAxis(glm::radians(45.0f), glm::vec3(0, 0, 1));
  const EditRow rows[] = {
      {"a blend distance set on an outside band", {0, 40, 0}, glm::quat(1, 0, 0, 0), "blend_mode = \"outside\"", "blend_distance = 1",
       {1.6f, 0, 0}, false, true},
      {"an inside band switched to outside", {0, 60, 0}, glm::quat(1, 0, 0, 0), "blend_distance = 1 blend_mode = \"inside\"",
       "blend_mode = \"outside\"", {1.6f, 0, 0}, false, true},
      {"a turned box made a sphere", {0, 80, 0}, turned, "", "kind = \"sphere\"", {0, 1.3f, 0}, true, false},
  };
  for (const EditRow& r : rows) {
    const Entity e = st.add(r.pos, {2, 2, 2}, r.fields, r.rotation);
    const bool before = found_at(r.pos + r.probe) == (r.before ? std::vector<u32>{e} : std::vector<u32>{});
    edit(e, r.edit);
    const bool after = found_at(r.pos + r.probe) == (r.after ? std::vector<u32>{e} : std::vector<u32>{});
    EXPECT(std::string("row edits refit the index/") + r.what, before && after);
  }

  // A box of half extents 1 with an outside band of 1: regions centred 1.2 out of its face, of
  // half size 0.3, reach into the band.
  const Entity banded = st.add({0, -20, 0}, {2, 2, 2}, "blend_distance = 1 blend_mode = \"outside\"");
  vol::VolumeRegion box;
  box.kind = vol::kRegionAabb;
  box.min = {1.9f, -20.3f, -0.3f};
  box.max = {2.5f, -19.7f, 0.3f};
  box.precise = true;
  vol::VolumeRegion ball;
  ball.kind = vol::kRegionSphere;
  ball.center = {2.2f, -20, 0};
  ball.radius = 0.3f;
  ball.precise = true;
  EXPECT("precise aabb and sphere regions reach into a box's outer band",
         members(vol::volumes(st.w, box)) == std::vector<u32>{banded} && members(vol::volumes(st.w, ball)) == std::vector<u32>{banded});

  // A query appends to what the list held and answers the count it added.
  {
    vn::Array<u32> out(vn::default_allocator());
    vn::array::push(out, 7u);
    vn::array::push(out, 8u);
    const i32 added = vol::query(st.w, ball, out);
    EXPECT("a query into a list already holding two answers the one it added", added == 1 && out.count == 3 && out[2] == banded);
  }
  // One more user of the system started and stopped: the index still follows transforms.
  vol::init();
  vol::shutdown_system();
  transform::set_pos(banded, {0, -30, 0});
  transform::sync_world(st.w);
  st.settle();
  EXPECT("a second start and stop of the volume system keep the transform listener",
         members(vol::volumes_at_point(st.w, {0, -30, 0})) == std::vector<u32>{banded});

  // A world of no volume: an entity's move passes through the transform-change listener.
  const World other = create(strings::add("volume.none"));
  const Entity mover = entity::create(other);
  transform::make_with(mover, {0, 0, 0}, glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
  test_support::settle_world(other);
  transform::set_pos(mover, {3, 0, 0});
  transform::sync_world(other);
  test_support::deliver_queued();
  test_support::settle_world(other);
  vol::VolumeRegion any;
  any.kind = vol::kRegionAabb;
  any.min = glm::vec3(-100);
  any.max = glm::vec3(100);
  EXPECT("a world without volumes takes a move and still finds none", vol::count(other, any) == 0);
  destroy(other);
  process_pending_destroys();
}

// Region rows of "vorn: system/region.block": without a kind they query "aabb"; with kind
// "aabb" one row serves the volume and the light queries.
void region_rows() {
  VolumeStage st;
  const std::string definition = test::blocks_fixture::read_source("modules/vorn/assets/system/region.block.vn");
  const ID32 type = strings::add(vol::kRegionBlockName);
  EXPECT("the region block type is in the engine module", !definition.empty() && blocks::define(type, definition.c_str(), (i32)definition.size()));
  light::define_block();
  Entity inside = st.add({1, 0, 0}, {1, 1, 1});
  st.add({30, 0, 0}, {1, 1, 1});
  Entity lamp = entity::create(st.w);
  transform::make_with(lamp, {2, 0, 0}, glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
  modifier_create(light::kModifier, lamp, [](const ModifierInitInfo& info) {
    blocks::field_set<f64>(info.data, info.instance, blocks::get_field_index(info.data, light::kFieldRange), -1, 1.0);
  });
  st.settle();
  blocks::BlockStruct q = blocks::create(type);
  blocks::BlockInstance row = blocks::add(q);
  auto f = [&](const char* n) { return blocks::get_field_index(q, core::id32(n)); };
  auto results = [&]() {
    std::vector<u32> out;
    for (i32 i = 0, n = blocks::field_array_count(q, row, f("results")); i < n; ++i)
      out.push_back((u32)(u64)blocks::field_get<f64>(q, row, f("results"), i));
    return out;
  };
  blocks::field_set<glm::vec3>(q, row, f("min"), -1, glm::vec3(-5));
  blocks::field_set<glm::vec3>(q, row, f("max"), -1, glm::vec3(5));
  EXPECT("a row without a kind queries aabb", vol::query_region(st.w, q, row) == 1 && results() == std::vector<u32>{inside});
  EXPECT("the results are tagged entities",
         blocks::field_get<f64>(q, row, f("results"), 0) == (f64)core::tag(inside, core::Tag::entity));
  blocks::field_set<ID32>(q, row, f("kind"), -1, vol::kRegionAabb);
  EXPECT("kind aabb finds the volumes inside", vol::query_region(st.w, q, row) == 1 && results() == std::vector<u32>{inside});
  EXPECT("and the same row finds the lights inside", light::query_region(st.w, q, row) == 1 && results() == std::vector<u32>{lamp});
  EXPECT("world 0 writes no results", vol::query_region(0, q, row) == 0 && results().empty());
  {
    // The script's query takes the world, the block and the row from their own arguments.
    test_support::BindingVM script{"volume_region_case_", "import \"vorn: system/volume.modifier\" for Volume\n"};
    const std::string source = test::blocks_fixture::read_source("modules/vorn/assets/system/volume.modifier.wren");
    const bool declared = !source.empty() && script.declare(vol::kModifierName, source.c_str());
    const std::string got = script.run("return Volume.query_region(" + test_support::script_world(st.w) + ", " +
                                       std::to_string(q.id) + ", " + std::to_string(row) + ")");
    EXPECT("Volume.query_region of the world's region row finds the volume inside (got " + got + ")",
           declared && got == "1" && results() == std::vector<u32>{inside});
  }
  // Rows of other blocks around the volume inside: "results" missing or not an array; the
  // query is refused.
  const std::pair<const char*, const char*> others[] = {
      {"test: region/no results", "block = { fields = [ { name = \"min\" type = \"float3\" default = [-5, -5, -5] } "
                                   "{ name = \"max\" type = \"float3\" default = [5, 5, 5] } ] }"},
      {"test: region/number results", "block = { fields = [ { name = \"results\" type = \"number\" default = 7 } "
                                       "{ name = \"min\" type = \"float3\" default = [-5, -5, -5] } "
                                       "{ name = \"max\" type = \"float3\" default = [5, 5, 5] } ] }"}};
  for (auto [name, text] : others) {
    const ID32 other = strings::add(name);
    blocks::define(other, text, (i32)strlen(text));
    blocks::BlockStruct b = blocks::create(other);
    blocks::BlockInstance br = blocks::add(b);
    const i32 rf = blocks::get_field_index(b, core::id32("results"));
    EXPECT(std::string("a region row whose results field is ") + (rf < 0 ? "missing" : "a number") + " is refused",
           vol::query_region(st.w, b, br) == 0 && (rf < 0 || blocks::field_get<f64>(b, br, rf, -1) == 7.0));
    blocks::destroy(b);
  }
  blocks::destroy(q);
}

// The engine's three modules declare with every foreign method bound, and their methods answer.
void script_modules() {
  VolumeStage st;
  test_support::BindingVM script{"volume_bind_case_", "import \"vorn: system/volume.modifier\" for Volume\n"
                                                      "import \"vorn: system/nav/nav.modifier\" for Nav\n"};
  struct ModuleFile {
    const char* module;
    const char* file;
  };
  const ModuleFile files[] = {
      {vol::kModifierName, "modules/vorn/assets/system/volume.modifier.wren"},
      {nav::kModifierName, "modules/vorn/assets/system/nav/nav.modifier.wren"},
      {light::kModifierName, "modules/vorn/assets/system/render/light.modifier.wren"},
  };
  for (const ModuleFile& m : files) {
    const std::string source = test::blocks_fixture::read_source(m.file);
    test::LogCapture log(spdlog::level::err);
    EXPECT(std::string(m.module) + " declares with every method bound",
           !source.empty() && script.declare(m.module, source.c_str()) && !log.has("missing bind method"));
  }
  Entity e = st.add({0, 0, 0}, {2, 2, 2}, "blend_time = 1");
  const std::string E = test_support::script_entity(e), W = test_support::script_world(st.w);
  struct Case {
    std::string body, expect;
  };
  const Case cases[] = {
      {"return Volume.distance_to(" + E + ", [3, 0, 0])", "2"},
      {"return Volume.weight_at(" + E + ", [0, 0])", "1"},
      {"Volume.weight_tagged(" + E + ", 4294967295, [9, 0, 0], 0.25)\nreturn Volume.weight_tagged(" + E + ", 4294967295, [0, 0, 0], 0.25)", "0.25"},
      {"Volume.forget_tags(" + E + ")\nreturn Volume.weight_tagged(" + E + ", 4294967295, [0, 0, 0], 0.25)", "1"},
      // Another tag starts from the weight at once: the tag is read from its own argument.
      {"Volume.forget_tags(" + E + ")\nVolume.weight_tagged(" + E + ", 4294967295, [9, 0, 0], 0.25)\nreturn Volume.weight_tagged(" + E + ", 7, [0, 0, 0], 0.25)",
       "1"},
      {"return Volume.count_volumes_in_sphere(" + W + ", [0, 0, 0], 0.5, true)", "1"},
      {"return Volume.any_volumes_in_sphere(0, [0, 0, 0], 0.5, false)", "false"},
      {"return Volume.get_bvh(0)", "0"},
      {"return Volume.distance_to(9, [0, 0, 0])", "!invalid entity"},
      {"return Nav.nearest_point(" + E + ", [0, 0, 0], [1, 1, 1])", "null"},
      {"return Nav.get_path(" + E + ", [0, 0, 0], [1, 1, 1], [1, 1, 1])", "null"},
      {"return Nav.raycast(" + E + ", [0, 0, 0], 7, [1, 1, 1])", "!float3 expected a list as input"},
      // Each argument of the wrong kind, one at a time: the fiber aborts naming it.
      {"return Volume.distance_to(" + E + ", [0, 0, \"z\"])", "!z must be a number."},
      {"return Volume.weight_at(" + E + ", [0, \"y\", 0])", "!y must be a number."},
      {"return Volume.weight_tagged(" + E + ", 1, [0, 0, 0], \"dt\")", "!dt must be a number."},
      {"return Volume.get_volumes_in_aabb(" + W + ", [0, 0, 0], 5, true)", "!float3 expected a list as input"},
      {"return Volume.get_volumes_in_aabb(" + W + ", [0, 0, 0], [1, 1, 1], 3)", "!precise must be a bool."},
      {"return Volume.get_volumes_in_sphere(" + W + ", 2, 0.5, true)", "!float3 expected a list as input"},
      {"return Volume.count_volumes_in_sphere(" + W + ", [0, 0, 0], \"r\", true)", "!radius must be a number."},
      {"return Volume.any_volumes_in_sphere(" + W + ", [0, 0, 0], 0.5, \"p\")", "!precise must be a bool."},
      {"return Volume.get_volumes_in_frustum(" + W + ", \"f\", true)", "!frustum must be a number."},
      {"return Volume.get_volumes_in_frustum(" + W + ", 0, 1)", "!precise must be a bool."},
      {"return Volume.get_volumes_at_point(" + W + ", [0, 0, 0], null)", "!precise must be a bool."},
      {"return Volume.get_nearest_volumes(" + W + ", [0, 0, 0], \"m\", 1, true)", "!max_dist must be a number."},
      {"return Volume.get_nearest_volumes(" + W + ", [0, 0, 0], 100, \"x\", true)", "!limit must be a number."},
      {"return Volume.get_nearest_volumes(" + W + ", [0, 0, 0], 100, 1, 0)", "!precise must be a bool."},
      {"return Volume.query_region(" + W + ", \"b\", 0)", "!block must be a number."},
      {"return Volume.query_region(" + W + ", 0, \"i\")", "!instance must be a number."},
      {"return Volume.query_region(" + W + ", 0, 0)", "0"},
      {"return Nav.nearest_point(" + E + ", [0, 0, 0], 3)", "!float3 expected a list as input"},
      {"return Nav.get_path(" + E + ", [0, 0, 0], [1, 1, 1], 4)", "!float3 expected a list as input"},
      {"return Nav.raycast(" + E + ", [0, 0, 0], [1, 1, 1], 5)", "!float3 expected a list as input"},
      {"return Nav.raycast(" + E + ", [0, 0, 0], [1, 1, 1], [1, 1, 1])", "null"},
  };
  for (const Case& c : cases) {
    const std::string got = script.run(c.body);
    EXPECT(c.body + " answers " + c.expect + " (got " + got + ")",
           c.expect[0] == '!' ? got.rfind(c.expect, 0) == 0 || got.find(c.expect.substr(1)) != std::string::npos : got == c.expect);
  }
  // A query in world 0 answers an empty set.
  const std::string set_text = script.run("return Volume.get_volumes_at_point(0, [0, 0, 0], true)");
  const u64 tagged = (u64)std::strtod(set_text.c_str(), nullptr);
  const u32 s = (u32)tagged;
  EXPECT("a query in world 0 answers a new empty set, tagged set", core::check_tag(tagged, core::Tag::set) && set::valid(s) &&
                                                                      set::count(s) == 0);
  if (set::valid(s)) set::destroy(s);
  const std::string found = script.run("return Volume.get_volumes_at_point(" + W + ", [0.5, 0, 0], true)");
  const u32 fs = (u32)(u64)std::strtod(found.c_str(), nullptr);
  EXPECT("a point query answers the volume", set::valid(fs) && members(fs) == std::vector<u32>{e});
  if (set::valid(fs)) set::destroy(fs);

  // The set queries, each argument distinct: a second volume at x = 6 tells the boxes apart, the
  // centre from the radius and one nearest from two.
  Entity far = st.add({6, 0, 0}, {2, 2, 2});
  EXPECT("get_bvh of the world answers the world's own index",
         script.run("return Volume.get_bvh(" + W + ") == " + std::to_string(vol::get_bvh(st.w))) == "true" && vol::get_bvh(st.w) != 0);
  // A narrow view from (6, 0, 10) down -z sees the far volume alone.
  render::test::RecordingRenderer renderer{false};
  const glm::mat4 view = glm::perspectiveZO(glm::radians(20.0f), 1.0f, 0.1f, 100.0f) *
                         glm::lookAt(glm::vec3(6, 0, 10), glm::vec3(6, 0, 0), glm::vec3(0, 1, 0));
  render::float4x4 fm;
  memcpy(&fm, &view, sizeof fm);
  const render::Frustum frustum = render::frustum_create();
  render::frustum_set_matrix(frustum, fm);
  struct SetCase {
    std::string body;
    std::vector<u32> want;
  };
  const SetCase sets[] = {
      {"Volume.get_volumes_in_aabb(" + W + ", [-0.5, -0.5, -0.5], [2.5, 0.5, 0.5], true)", {e}},
      {"Volume.get_volumes_in_aabb(" + W + ", [3.5, -0.25, -0.75], [6.5, 0.25, 0.75], false)", {far}},
      {"Volume.get_volumes_in_aabb(" + W + ", [6.5, 0.5, 0.5], [5.5, -0.5, -0.5], true)", {far}},  // corners either way round
      {"Volume.get_volumes_in_aabb(" + W + ", [2.5, -0.5, -0.5], [3.5, 0.5, 0.5], true)", {}},
      {"Volume.get_volumes_in_sphere(" + W + ", [6, 0, 0], 0.5, true)", {far}},
      {"Volume.get_volumes_in_sphere(" + W + ", [3, 0, 0], 0.5, true)", {}},
      {"Volume.get_nearest_volumes(" + W + ", [4.5, 0, 0], 100, 1, true)", {far}},
      {"Volume.get_nearest_volumes(" + W + ", [1.5, 0, 0], 100, 1, true)", {e}},
      {"Volume.get_nearest_volumes(" + W + ", [4.5, 0, 0], 100, 2, true)", {e, far}},
      {"Volume.get_volumes_at_point(" + W + ", [6.5, 0, 0], true)", {far}},
      {"Volume.get_volumes_at_point(" + W + ", [3, 0, 0], false)", {}},
      {"Volume.get_volumes_in_frustum(" + W + ", " + std::to_string(frustum) + ", false)", {far}},
      {"Volume.get_volumes_in_frustum(" + W + ", " + std::to_string(frustum) + ", true)", {far}},
  };
  for (const SetCase& c : sets) {
    const std::string got = script.run("return " + c.body);
    const u64 value = (u64)std::strtod(got.c_str(), nullptr);
    const u32 set_handle = (u32)value;
    const bool valid = set::valid(set_handle);
    std::vector<u32> found = valid ? members(set_handle) : std::vector<u32>{};
    std::sort(found.begin(), found.end());
    std::vector<u32> want = c.want;
    std::sort(want.begin(), want.end());
    EXPECT(c.body + " answers " + std::to_string(want.size()) + " volume(s) (got " + got + ", " + std::to_string(found.size()) + ")",
           core::check_tag(value, core::Tag::set) && valid && found == want);
  }
  render::frustum_destroy(frustum);
}


void plugin_entry_points() {
  VolumeStage st;
  Entity e = st.add({0, 0, 0}, {2, 2, 2}, "blend_time = 1");
  const f32 centre[3] = {0, 0, 0}, out[3] = {3, 0, 0};
  EXPECT("type id, has, distance and weight through the plugin",
         plugin::world_volume_type_id() == vol::kModifier && plugin::world_volume_has(e) &&
             near(plugin::world_volume_distance_to(e, out), 2.0f) && plugin::world_volume_weight_at(e, centre) == 1.0f &&
             plugin::world_volume_distance_to(e, nullptr) == 0.0f);
  plugin::world_volume_weight_tagged(e, 3, out, 0.5f);
  const f32 w = plugin::world_volume_weight_tagged(e, 3, centre, 0.5f);
  plugin::world_volume_forget_tags(e);
  EXPECT("tagged weights and forgetting them", w == 0.5f && plugin::world_volume_weight_tagged(e, 3, centre, 0.5f) == 1.0f);
}

void register_volume_tests() {
  vorn::test::register_test("world.volume", "distances and weights", distances_and_weights);
  vorn::test::register_test("world.volume", "mends", mends);
  vorn::test::register_test("world.volume", "queries", queries);
  vorn::test::register_test("world.volume", "frustum sides", frustum_sides);
  vorn::test::register_test("world.volume", "frustum planes", frustum_planes);
  vorn::test::register_test("world.volume", "shapeless volumes", shapeless_volumes);
  vorn::test::register_test("world.volume", "region rows", region_rows);
  vorn::test::register_test("world.volume", "row edits and bands", edits_and_bands);
  vorn::test::register_test("world.volume", "script modules", script_modules);
  vorn::test::register_test("world.volume", "plugin", plugin_entry_points);
}
VORN_TEST_REGISTRAR(register_volume_tests);

}}  // namespace VORN_UNIT

}  // namespace vorn::world::volume_test
