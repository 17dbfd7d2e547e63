// Cases "transform.*" of the "world" suite: the transform system's recompute order and skip
// rule, snapping, Euler and matrix round trips, links, listeners, the modifier's hooks and
// block write-back, who hears its events and which rows it writes, and the single-entity sync.
// Every case runs on a universe of its own.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtx/quaternion.hpp>

#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/vorn.camera.h"
#include "core/runtime/world/vorn.world.context.h"
#include "core/runtime/world/vorn.world.scene.fixture.h"
#include "core/runtime/world/vorn.world.tests.h"
#include "core/runtime/world/vorn.world.transform.tests.h"
#include "core/runtime/world/vorn.world.transform.system.h"
#include "core/runtime/world/mesh/vorn.world.mesh.h"

namespace vorn::world::transform_test {
namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("world.transform");


using test_support::ScopedUniverse;
namespace tf = transform;


constexpr f32 kPi = 3.14159265358979f;

bool near(f32 a, f32 b, f32 eps = 1e-4f) { return std::fabs(a - b) <= eps; }
bool near(const glm::vec3& a, const glm::vec3& b, f32 eps = 1e-4f) { return glm::all(glm::lessThanEqual(glm::abs(a - b), glm::vec3(eps))); }
bool near(const glm::mat4& a, const glm::mat4& b, f32 eps = 1e-4f) {
  for (i32 c = 0; c < 4; ++c)
    for (i32 r = 0; r < 4; ++r)
      if (std::fabs(a[c][r] - b[c][r]) > eps) return false;
  return true;
}
// q and -q are one rotation.
bool same_rotation(const glm::quat& a, const glm::quat& b, f32 eps = 1e-4f) { return std::fabs(std::fabs(glm::dot(a, b)) - 1.0f) <= eps; }

glm::mat4 trs(const glm::vec3& t, const glm::quat& r, const glm::vec3& s) {
  return glm::translate(glm::mat4(1.0f), t) * glm::mat4_cast(r) * glm::scale(glm::mat4(1.0f), s);
}

// A world with a few records made directly (no modifier).
struct Fixture {
  ScopedUniverse scope;
  World w = create(strings::add("world.transform.test"));

  Entity make(const char* name, glm::vec3 pos = glm::vec3(0.0f)) {
    Entity e = entity::create_named(w, strings::add(name));
    tf::make_with(e, pos, glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
    return e;
  }
  // The names of the pending changes' entities, in order, and their kinds.
  std::string pending_names() {
    std::string out;
    for (const tf::TransformChange& c : get_data(w)->_transform_changes) out += entity::name_string(c.entity);
    return out;
  }
  std::string pending_kinds() {
    std::string out;
    for (const tf::TransformChange& c : get_data(w)->_transform_changes) out += std::to_string((int)c.tag);
    return out;
  }
  void clear_pending() { vn::array::clear(get_data(w)->_transform_changes); }
  ~Fixture() {
    destroy(w);
    process_pending_destroys();
  }
};

// --- hierarchy: order, skip, zero scale, destroy ---------------------------------------------

void hierarchy() {
  Fixture f;
  Entity a = f.make("A"), b = f.make("B"), c = f.make("C"), d = f.make("D");
  EXPECT("creation queues one init change per record", f.pending_names() == "ABCD" && f.pending_kinds() == "3333");
  tf::link(b, a, tf::kKeepLocal);
  tf::link(c, a, tf::kKeepLocal);
  tf::link(d, b, tf::kKeepLocal);
  f.clear_pending();

  struct Case {
    const char* what;
    void (*change)(Entity a);
    const char* names;
    const char* kinds;
  };
  // clang-format off
  const Case cases[] = {
    {"a moved parent queues its subtree children first: D, B, C, A", [](Entity a) { tf::set_pos(a, {1, 0, 0}); }, "DBCA", "1111"},
    {"the same position again with kind normal is skipped", [](Entity a) { tf::set_pos(a, {1, 0, 0}); }, "", ""},
    {"the same position with kind block is never skipped", [](Entity a) { tf::set_pos(a, {1, 0, 0}, tf::kChangeBlock); }, "DBCA", "4444"},
    {"the same values with kind override are never skipped", [](Entity a) { tf::set_scale(a, {1, 1, 1}, tf::kChangeOverride); }, "DBCA", "2222"},
    {"a changed scale is not skipped", [](Entity a) { tf::set_scale(a, {2, 2, 2}); }, "DBCA", "1111"},
    {"the same rotation again is skipped", [](Entity a) { tf::set_rotation(a, glm::quat(1, 0, 0, 0)); }, "", ""},
  };
  // clang-format on
  for (const Case& k : cases) {
    f.clear_pending();
    k.change(a);
    EXPECT(k.what, f.pending_names() == k.names && f.pending_kinds() == k.kinds);
  }

  EXPECT("children follow the parent's world matrix",
          near(tf::get_pos_world(d), glm::vec3(1, 0, 0)) && near(tf::get_world_matrix(d), tf::get_world_matrix(a)));
  tf::set_pos(b, {0, 3, 0});
  EXPECT("a grandchild is placed through both parents", near(tf::get_pos_world(d), glm::vec3(1, 6, 0)));

  tf::set_scale(c, {0, 2, 0});
  EXPECT("a zero scale component reads back as 0.0001", tf::get_scale(c) == glm::vec3(0.0001f, 2.0f, 0.0001f));

  glm::mat4 flat(1.0f);
  flat[3] = glm::vec4(5, 6, 7, 0);
  Entity root = f.make("R", {1, 1, 1});
  tf::set_world_matrix(root, flat);
  EXPECT("a world matrix with no w sets a root to pos 0, the identity rotation and scale 0.0001, and is kept as given",
          tf::get_pos(root) == glm::vec3(0.0f) && tf::get_rotation(root) == glm::quat(1, 0, 0, 0) && tf::get_scale(root) == glm::vec3(0.0001f) &&
              tf::get_world_matrix(root) == flat);

  {
    test::LogCapture log;
    const glm::vec3 before = tf::get_pos(a);
    EXPECT("a second record for an entity is refused with an error, the first kept",
           tf::make_with(a, {7, 7, 7}, glm::quat(1, 0, 0, 0), glm::vec3(2.0f)) == 0 && tf::get(a) != 0 && tf::get_pos(a) == before &&
               log.has("already had one"));
  }

  // Destroying a parent leaves its children as roots whose world is their local matrix.
  tf::set_pos(b, {0, 3, 0});
  tf::set_pos(d, {0, 0, 4});
  tf::destroy(b);
  EXPECT("destroying a parent leaves its children as roots placed by their local values",
          tf::get(b) == 0 && tf::get_link(d) == 0 && near(tf::get_world_matrix(d), trs({0, 0, 4}, glm::quat(1, 0, 0, 0), {1, 1, 1})));
  EXPECT("and takes it out of its own parent's children", tf::get_linked(a)->count == 1 && (*tf::get_linked(a))[0] == c);
  EXPECT("an entity without a record reads as the identity",
          tf::get_world_matrix(b) == glm::mat4(1.0f) && tf::get_pos_world(b) == glm::vec3(0.0f) && !tf::has(b));

  // Entity teardown frees the record without a modifier.
  entity::destroy(d);
  test_support::settle_world(f.w);
  EXPECT("an entity torn down loses its record", tf::data(d) == nullptr);
  // A parent torn down (its record freed without a move): the child's next move places it as a root.
  Entity torn = f.make("T", {3, 0, 0});
  Entity left = f.make("L", {0, 1, 0});
  tf::link(left, torn, tf::kKeepLocal);
  entity::destroy(torn);
  test_support::settle_world(f.w);
  tf::set_pos(left, {0, 2, 0});
  EXPECT("once its parent is torn down, a child's move places it by its local values",
         tf::get_link(left) == 0 && near(tf::get_world_matrix(left), trs({0, 2, 0}, glm::quat(1, 0, 0, 0), {1, 1, 1})));

  // A child linked to a parent in another world: once that world goes, the child's moves place
  // it by its local values alone, as a root's.
  World other = create(strings::add("world.transform.other"));
  Entity far = entity::create_named(other, strings::add("F"));
  tf::make_with(far, {5, 0, 0}, glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
  Entity held = f.make("H", {0, 1, 0});
  tf::link(held, far, tf::kKeepLocal);
  EXPECT("a child under a parent of another world is placed through it", near(tf::get_pos_world(held), glm::vec3(5, 1, 0)));
  destroy(other);
  process_pending_destroys();
  tf::set_pos(held, {0, 2, 0});
  EXPECT("once the parent's world is gone, a move places the child by its local values",
         near(tf::get_world_matrix(held), trs({0, 2, 0}, glm::quat(1, 0, 0, 0), {1, 1, 1})));
  Entity unmade = entity::create_named(f.w, strings::add("UM"));
  EXPECT("an entity without a record has no link and no children list", tf::get_link(unmade) == 0 && tf::get_linked(unmade) == nullptr);
}

// --- the world matrix, bit for bit ------------------------------------------------------------

// The recompute builds parent world x T x R x S without the matrix products: every element must
// come out as glm's products give it, through a link, a later move and a change's copy.
void matrix_exact() {
  Fixture f;
  // Parent world matrix (kept as given), child rotation, position and scale.
  struct Case {
    glm::mat4 parent;
    glm::quat rotation;
    glm::vec3 pos, scale;
  };
  // True when the child's world matrix, world rotation and queued change match glm's, bit for bit.
  auto exact = [&](const Case& k) {
    Entity parent = f.make("P");
    Entity child = f.make("C");
    tf::set_world_matrix(parent, k.parent);
    tf::link(child, parent, tf::kKeepLocal);
    tf::set_rotation(child, k.rotation);
    tf::set_scale(child, k.scale);
    f.clear_pending();
    tf::set_pos(child, k.pos);
    glm::vec3 scale = k.scale;
    for (i32 i = 0; i < 3; ++i)
      if (scale[i] == 0.0f) scale[i] = tf::kMinScale;
    glm::mat4 local = glm::mat4_cast(k.rotation);
    local[0] *= scale.x;
    local[1] *= scale.y;
    local[2] *= scale.z;
    local[3] = glm::vec4(k.pos, 1.0f);
    const glm::mat4 expected = tf::get_world_matrix(parent) * local;
    const glm::quat rotation = tf::get_rotation_world(parent) * k.rotation;
    const glm::mat4 world = tf::get_world_matrix(child);
    const glm::quat got = tf::get_rotation_world(child);
    const vn::Array<tf::TransformChange>& pending = get_data(f.w)->_transform_changes;
    const bool same = std::memcmp(&world, &expected, sizeof(world)) == 0 && std::memcmp(&got, &rotation, sizeof(got)) == 0 &&
                      pending.count == 1 && std::memcmp(&pending.items[0].matrix, &expected, sizeof(expected)) == 0;
    tf::destroy(child);
    tf::destroy(parent);
    return same;
  };
  const glm::quat turn = glm::normalize(glm::quat(0.3f, -0.6f, 0.2f, 0.7f));
  EXPECT("under the identity, with a zero and a negative scale component", exact({glm::mat4(1.0f), turn, {0.1f, 0.2f, 0.3f}, {0.0f, 4.1f, -1.3f}}));
  // Projective parents and children with mirrored scales, drawn from a fixed seed.
  std::mt19937 rng(11);
  std::uniform_real_distribution<f32> value(-3.0f, 3.0f);
  bool all = true;
  for (i32 n = 0; n < 48; ++n) {
    Case k;
    for (i32 c = 0; c < 4; ++c)
      for (i32 r = 0; r < 4; ++r) k.parent[c][r] = value(rng);
    k.rotation = glm::normalize(glm::quat(value(rng), value(rng), value(rng), value(rng)));
    k.pos = glm::vec3(value(rng), value(rng), value(rng));
    k.scale = glm::vec3(value(rng), value(rng), value(rng));
    all = all && exact(k);
  }
  EXPECT("under projective parents, with any scale", all);
}

// --- snapping and accessors ------------------------------------------------------------------

void snapping() {
  Fixture f;
  Entity e = f.make("E");
  tf::set_snap(e, {0.5f, 0, 0});
  struct Case {
    f32 x;
    f32 snapped;
  };
  const Case cases[] = {{1.26f, 1.5f}, {-0.25f, -0.5f}, {0.25f, 0.5f}, {0.74f, 0.5f}, {0.2f, 0.0f}, {-1.3f, -1.5f}};
  for (const Case& c : cases) {
    tf::set_pos(e, {c.x, 0.3f, 0});
    tf::TransformData* t = tf::data(e);
    EXPECT(("snapping x = " + std::to_string(c.x) + " on a 0.5 step keeps the given value unsnapped").c_str(),
            t->pos.x == c.snapped && t->pos_unsnapped.x == c.x && t->pos.y == 0.3f);
  }
  // A step on one axis alone snaps that axis only, each of the three.
  for (i32 axis = 0; axis < 3; ++axis) {
    glm::vec3 step(0), want(0.74f);
    step[axis] = 0.5f;
    want[axis] = 0.5f;
    tf::set_snap(e, step);
    tf::set_pos(e, glm::vec3(0.74f));
    EXPECT("a 0.5 step on axis " + std::to_string(axis) + " alone snaps (0.74, 0.74, 0.74) on that axis only",
           tf::get_pos(e) == want && tf::data(e)->pos_unsnapped == glm::vec3(0.74f));
  }
  tf::set_snap(e, {1, 0, 0});
  tf::set_pos(e, {0, 0, 0});
  for (int i = 0; i < 3; ++i) tf::translate(e, {0.3f, 0, 0});
  EXPECT("translate by 0.3 three times on a step of 1 stays at 0: each starts from the snapped position", tf::get_pos(e).x == 0.0f);
  tf::set_snap(e, {0.5f, 0, 0});
  tf::set_pos(e, {1.26f, 0, 0});
  tf::set_snap(e, {1, 0, 0});
  EXPECT("a new step re-snaps the snapped position; the earlier unsnapped value is gone",
          tf::get_pos(e).x == 2.0f && tf::data(e)->pos_unsnapped.x == 1.5f);

  // The unsnapped world position goes through the parent and its translation.
  Entity parent = f.make("P", {10, 0, 0});
  Entity child = f.make("Q");
  tf::link(child, parent, tf::kKeepLocal);
  tf::set_snap(child, {1, 0, 0});
  tf::set_pos(child, {0.4f, 0, 0});
  EXPECT("the unsnapped world position of a child includes the parent's translation",
          tf::get_pos(child).x == 0.0f && near(tf::get_pos_world_unsnapped(child), glm::vec3(10.4f, 0, 0)));
  // Without a step the unsnapped position is the position; a new step starts from it.
  tf::set_snap(child, {0, 0, 0});
  tf::set_pos(child, {0.7f, 0, 0});
  EXPECT("without a step the unsnapped position is the position",
         tf::get_pos(child).x == 0.7f && near(tf::get_pos_world_unsnapped(child), glm::vec3(10.7f, 0, 0)));
  tf::set_snap(child, {0.5f, 0, 0});
  EXPECT("a step set later snaps the position it finds and keeps it unsnapped",
         tf::get_pos(child).x == 0.5f && near(tf::get_pos_world_unsnapped(child), glm::vec3(10.7f, 0, 0)));
}

void rotations() {
  Fixture f;
  Entity e = f.make("E");
  const glm::vec3 triples[] = {{kPi, 0, 0}, {0.1f, 0.2f, 0.3f}, {0, 0, kPi / 2}, {-0.7f, 1.2f, -2.5f}, {0, 0, 0}};
  for (const glm::vec3& t : triples) {
    tf::set_euler(e, t);
    EXPECT("Euler angles written read back exactly", tf::get_euler(e) == t);
  }
  tf::set_angle2D(e, 90.0f);
  EXPECT("a 2D angle of 90 reads back within rounding", near(tf::get_angle2D(e), 90.0f, 1e-3f));
  tf::set_angle_axis(e, 90.0f, {0, 0, 1});
  EXPECT("90 degrees about z turns x into y", near(tf::local_dir_to_world(e, {1, 0, 0}), glm::vec3(0, 1, 0)));
  tf::set_angle_axis(e, 90.0f, {0, 1, 0});
  EXPECT("90 degrees about y turns z into x", near(tf::local_dir_to_world(e, {0, 0, 1}), glm::vec3(1, 0, 0)));
  for (i32 form = 0; form < 2; ++form) {
    tf::set_rotation(e, glm::quat(1, 0, 0, 0));
    if (form == 0)
      tf::rotate_euler(e, {0, 0, kPi / 2});
    else
      tf::rotate_angle_axis(e, 90.0f, {0, 0, 1});
    EXPECT(form == 0 ? "rotate_euler turns the world matrix too" : "rotate_angle_axis turns the world matrix too",
           near(glm::vec3(tf::get_world_matrix(e) * glm::vec4(1, 0, 0, 0)), glm::vec3(0, 1, 0)));
  }

  // Matrices made of a translation, a rotation and a positive scale come back apart intact,
  // half turns included.
  struct Case {
    glm::vec3 t;
    glm::quat r;
    glm::vec3 s;
  };
  const Case cases[] = {
      {{1, 2, 3}, glm::angleAxis(kPi, glm::vec3(1, 0, 0)), {1, 1, 1}},
      {{0, 0, 0}, glm::angleAxis(kPi, glm::vec3(0, 1, 0)), {2, 3, 4}},
      {{-5, 0, 2}, glm::angleAxis(kPi, glm::normalize(glm::vec3(1, 1, 0))), {0.5f, 0.5f, 2}},
      {{4, 4, 4}, glm::angleAxis(0.3f, glm::normalize(glm::vec3(1, 2, 3))), {1, 7, 1}},
      {{0, 1, 0}, glm::quat(glm::vec3(2.9f, -1.4f, 3.1f)), {3, 3, 3}},
  };
  for (const Case& c : cases) {
    glm::vec3 s, t;
    glm::quat r;
    bool ok = tf::decompose(trs(c.t, c.r, c.s), s, r, t);
    EXPECT("a translation, rotation and scale come back from their matrix",
            ok && near(t, c.t) && near(s, c.s) && same_rotation(r, c.r));
    tf::set_world_matrix(e, trs(c.t, c.r, c.s));
    EXPECT("set_world_matrix sets the local values that rebuild the same matrix",
            near(trs(tf::get_pos(e), tf::get_rotation(e), tf::get_scale(e)), trs(c.t, c.r, c.s)));
  }
  // Mirrored on one axis, each in turn, under a turn about no single axis: the values read back
  // rebuild the matrix, the scale mirrored on all three and the rotation making up for it.
  for (i32 axis = 0; axis < 3; ++axis) {
    glm::vec3 scale(2, 3, 4);
    scale[axis] = -scale[axis];
    const glm::mat4 m = trs({1, -2, 3}, glm::angleAxis(0.7f, glm::normalize(glm::vec3(1, 2, 3))), scale);
    glm::vec3 s, t;
    glm::quat r;
    const bool ok = tf::decompose(m, s, r, t);
    EXPECT("a matrix mirrored on axis " + std::to_string(axis) + " comes back as a rotation and three negated scales",
           ok && near(s, -glm::abs(scale)) && near(trs(t, r, s), m));
  }

  // The edges of a matrix: a w of 0 or NaN is refused; a w of 2 divides every column; a zero
  // scale on one axis (each of y and z) keeps the other two and reads no rotation.
  {
    struct Edge {
      const char* what;
      glm::mat4 m;
      bool ok;
      glm::vec3 s, t;
    };
    glm::mat4 w0 = trs({1, 2, 3}, glm::quat(1, 0, 0, 0), {1, 1, 1}), wnan = w0, w2 = w0 * 2.0f;
    w0[3][3] = 0.0f;
    wnan[3][3] = NAN;
    const Edge edges[] = {
        {"a w of 0 is refused", w0, false, {0, 0, 0}, {0, 0, 0}},
        {"a w of NaN is refused", wnan, false, {0, 0, 0}, {0, 0, 0}},
        {"a w of 2 divides scale and translation", w2, true, {1, 1, 1}, {1, 2, 3}},
        {"a zero y scale keeps x and z", trs({4, 5, 6}, glm::angleAxis(0.5f, glm::vec3(0, 0, 1)), {2, 0, 3}), true, {2, 0, 3}, {4, 5, 6}},
        {"a zero z scale keeps x and y", trs({-1, 0, 2}, glm::angleAxis(0.5f, glm::vec3(1, 0, 0)), {5, 7, 0}), true, {5, 7, 0}, {-1, 0, 2}},
    };
    for (const Edge& c : edges) {
      glm::vec3 s, t;
      glm::quat r;
      const bool ok = tf::decompose(c.m, s, r, t);
      const bool zero = c.s.x == 0 || c.s.y == 0 || c.s.z == 0;
      EXPECT(std::string("decompose: ") + c.what,
             ok == c.ok && near(s, c.s) && near(t, c.t) && (!zero || same_rotation(r, glm::quat(1, 0, 0, 0))));
    }
    tf::set_world_matrix(e, trs({4, 5, 6}, glm::quat(1, 0, 0, 0), {2, 0, 3}));
    EXPECT("set_world_matrix of a zero y scale keeps x and z and reads 0.0001 on y",
           near(tf::get_scale(e), {2, 0.0001f, 3}) && near(tf::get_pos(e), {4, 5, 6}));
  }

  // Points and directions between spaces.
  tf::set_world_matrix(e, trs({1, 2, 3}, glm::angleAxis(0.8f, glm::normalize(glm::vec3(0, 1, 1))), {2, 2, 2}));
  glm::vec3 p(0.5f, -3, 7);
  EXPECT("world_point_to_local undoes local_point_to_world, with and without scale",
          near(tf::world_point_to_local(e, tf::local_point_to_world(e, p, true), true), p, 1e-3f) &&
              near(tf::world_point_to_local(e, tf::local_point_to_world(e, p, false), false), p, 1e-3f));
  EXPECT("a point without scale is placed at unit scale",
          near(tf::local_point_to_world(e, {1, 0, 0}, false) - tf::get_pos_world(e), tf::get_right(e)));

  // Component and 2D forms, under a parent moved by (10, 0, 0).
  {
    Entity p = f.make("CP", {10, 0, 0});
    Entity k = f.make("CK", {1, 2, 3});
    tf::link(k, p, tf::kKeepLocal);
    struct Form {
      const char* what;
      void (*set)(Entity k);
      glm::vec3 local, world;
    };
    // clang-format off
    const Form forms[] = {
      {"set_pos_x keeps y and z", [](Entity k) { tf::set_pos_x(k, 5); }, {5, 2, 3}, {15, 2, 3}},
      {"set_pos2D keeps z", [](Entity k) { tf::set_pos2D(k, {7, 8}); }, {7, 8, 3}, {17, 8, 3}},
      {"set_depth2D is z", [](Entity k) { tf::set_depth2D(k, -1); }, {7, 8, -1}, {17, 8, -1}},
      {"set_pos_x_world goes through the parent", [](Entity k) { tf::set_pos_x_world(k, 12); }, {2, 8, -1}, {12, 8, -1}},
      {"set_pos_world2D keeps the world z", [](Entity k) { tf::set_pos_world2D(k, {10, 0}); }, {0, 0, -1}, {10, 0, -1}},
      {"set_depth2D_world is the world z", [](Entity k) { tf::set_depth2D_world(k, 4); }, {0, 0, 4}, {10, 0, 4}},
    };
    // clang-format on
    for (const Form& form : forms) {
      form.set(k);
      EXPECT(form.what, near(tf::get_pos(k), form.local) && near(tf::get_pos_world(k), form.world) &&
                             tf::get_pos_x(k) == tf::get_pos(k).x && tf::get_depth2D_world(k) == tf::get_pos_world(k).z &&
                             tf::get_pos_world2D(k) == glm::vec2(tf::get_pos_world(k)));
    }
    tf::set_scale2D(k, {2, 3});
    tf::set_euler_x(k, 0.25f);
    tf::set_euler_y(k, -0.5f);
    EXPECT("set_scale2D keeps z; Euler components replace one angle each",
            tf::get_scale(k) == glm::vec3(2, 3, 1) && tf::get_scale2D(k) == glm::vec2(2, 3) && tf::get_euler_x(k) == 0.25f &&
                tf::get_euler_y(k) == -0.5f && tf::get_euler_z(k) == 0.0f);
    tf::set_rotation(p, glm::angleAxis(kPi / 2, glm::vec3(0, 0, 1)));
    tf::set_rotation(k, glm::quat(1, 0, 0, 0));
    tf::set_euler_z_world(k, 0.0f);
    EXPECT("set_euler_z_world turns the child back against its parent's quarter turn",
            near(tf::get_euler_z_world(k), 0.0f) && same_rotation(tf::get_rotation(k), glm::angleAxis(-kPi / 2, glm::vec3(0, 0, 1))));

    // Under the parent's quarter turn: world turns compose with the child's world rotation,
    // and each Euler component setter keeps to its space and axis.
    const glm::quat quarter_x = glm::angleAxis(kPi / 2, glm::vec3(1, 0, 0)), parent = tf::get_rotation_world(p);
    tf::set_rotation(k, glm::quat(1, 0, 0, 0));
    tf::rotate_angle_axis_world(k, 90.0f, {1, 0, 0});
    const bool by_axis = same_rotation(tf::get_rotation_world(k), quarter_x * parent);
    tf::set_rotation(k, glm::quat(1, 0, 0, 0));
    tf::rotate_euler_world(k, {kPi / 2, 0, 0});
    const bool by_euler = same_rotation(tf::get_rotation_world(k), quarter_x * parent);
    EXPECT("rotate_angle_axis_world and rotate_euler_world turn the child in world space", by_axis && by_euler);
    // Under a quarter turn about x the local and world y angles differ.
    tf::set_rotation(p, quarter_x);
    tf::set_rotation(k, glm::quat(1, 0, 0, 0));
    tf::set_euler_y(k, 0.3f);
    const bool local_y = near(tf::get_euler_y(k), 0.3f) && same_rotation(tf::get_rotation(k), glm::angleAxis(0.3f, glm::vec3(0, 1, 0)));
    tf::set_rotation(k, glm::quat(1, 0, 0, 0));
    tf::set_euler_y_world(k, 0.5f);
    EXPECT("set_euler_y sets the local y angle, set_euler_y_world the world one",
           local_y && near(tf::get_euler_y_world(k), 0.5f) && near(tf::get_euler_x_world(k), kPi / 2) &&
               near(tf::get_euler_z_world(k), 0.0f));
  }

  tf::set_world_matrix(e, glm::mat4(1.0f));
  tf::set_pos(e, {3, 0, 0});
  tf::look_at(e, {3, 0, 0}, {0, 1, 0}, false);
  EXPECT("look_at its own position leaves a root unrotated", same_rotation(tf::get_rotation(e), glm::quat(1, 0, 0, 0)));
  tf::look_at(e, {3, 0, 10}, {0, 1, 0}, false);
  EXPECT("look_at without flip points +z at the target", near(tf::get_forward(e), glm::vec3(0, 0, 1)));
  tf::align_up(e, {1, 0, 0});
  EXPECT("align_up turns the up axis onto the given one", near(tf::get_up(e), glm::vec3(1, 0, 0)));
  tf::align_up(e, {0, 0, 1});
  EXPECT("a second align_up turns it a quarter again, the rotation of unit length",
         near(tf::get_up(e), glm::vec3(0, 0, 1)) && near(glm::length(tf::get_rotation(e)), 1.0f));
}

// --- links -----------------------------------------------------------------------------------

void links() {
  Fixture f;
  const glm::quat quarter = glm::angleAxis(kPi / 2, glm::vec3(0, 0, 1));
  struct Case {
    const char* what;
    tf::TransformLinkAction action;
    glm::vec3 local_pos;  // of the child after the link
    glm::vec3 world_pos;
  };
  // The child starts as a root at (1, 0, 0); the parent sits at (10, 0, 0), turned a quarter
  // about z and scaled (2, 3, 0.5): a distinct scale per axis, so a swapped axis shows.
  const Case cases[] = {
      {"keep_world keeps the child where it was", tf::kKeepWorld, {-4.5f, 0, 0} /* checked through world */, {1, 0, 0}},
      {"keep_local moves the child with its parent", tf::kKeepLocal, {1, 0, 0}, {10, 2, 0}},
      {"reset_local puts the child on the parent's origin", tf::kResetLocal, {0, 0, 0}, {10, 0, 0}},
  };
  for (const Case& c : cases) {
    Entity parent = f.make("P", {10, 0, 0});
    tf::set_rotation(parent, quarter);
    const glm::vec3 scale(2, 3, 0.5f);
    tf::set_scale(parent, scale);
    Entity child = f.make("C", {1, 0, 0});
    bool linked = tf::link(child, parent, c.action);
    EXPECT(c.what, linked && tf::get_link(child) == parent && near(tf::get_pos_world(child), c.world_pos));
    if (c.action != tf::kKeepWorld) EXPECT("the local position follows the action", near(tf::get_pos(child), c.local_pos));
    if (c.action == tf::kKeepWorld) {
      // Kept upright under the turned parent, the child's world x is the parent's y (scaled 3)
      // and its world y the parent's x (scaled 2).
      const glm::vec3 turned(3, 2, 0.5f);
      EXPECT("keep_world keeps the world rotation, the world scale follows the parent's turned axes: (3, 2, 0.5)",
              same_rotation(tf::get_rotation_world(child), glm::quat(1, 0, 0, 0)) && near(tf::get_scale_world(child), turned));
      tf::unlink(child, tf::kKeepWorld);
      EXPECT("unlink with keep_world keeps position, rotation and scale in the world",
              tf::get_link(child) == 0 && near(tf::get_pos_world(child), glm::vec3(1, 0, 0)) && near(tf::get_scale_world(child), turned));
    }
    if (c.action == tf::kResetLocal)
      EXPECT("reset_local takes the parent's rotation and scale",
              same_rotation(tf::get_rotation_world(child), quarter) && near(tf::get_scale_world(child), scale));
    tf::destroy(child);
    tf::destroy(parent);
  }

  // Loops and self links are refused and change nothing.
  Entity a = f.make("A"), b = f.make("B"), c = f.make("C");
  tf::link(b, a, tf::kKeepLocal);
  tf::link(c, b, tf::kKeepLocal);
  {
    test::LogCapture log;
    EXPECT("a link under one's own descendant is refused",
            !tf::link(a, c, tf::kKeepLocal) && tf::get_link(a) == 0 && tf::get_linked(c)->count == 0 && log.has("would make a loop"));
    EXPECT("a link to itself is refused", !tf::link(a, a, tf::kKeepLocal) && tf::get_link(a) == 0);
  }
  tf::set_pos(a, {1, 1, 1});
  EXPECT("after a refused loop the hierarchy still updates", near(tf::get_pos_world(c), glm::vec3(1, 1, 1)));

  Entity d = f.make("D");
  tf::link(d, a, tf::kKeepLocal);
  tf::link(b, a, tf::kKeepLocal);
  EXPECT("linking to the parent it has moves it to the end of the children",
          tf::get_linked(a)->count == 2 && (*tf::get_linked(a))[0] == d && (*tf::get_linked(a))[1] == b);
  tf::unlink(b, tf::kKeepLocal);
  EXPECT("unlink with keep_local keeps the local values, now against the world",
          tf::get_link(b) == 0 && near(tf::get_pos_world(b), glm::vec3(0.0f)) && near(tf::get_pos_world(c), glm::vec3(0.0f)));

  // unlink with reset_local: the entity leaves at the world origin, unturned and unscaled.
  {
    Entity parent = f.make("RP", {10, 0, 0}), child = f.make("RC");
    tf::set_rotation(parent, quarter);
    tf::link(child, parent, tf::kKeepLocal);
    tf::set_pos(child, {1, 2, 3});
    tf::set_rotation(child, quarter);
    tf::set_scale(child, {2, 3, 4});
    tf::unlink(child, tf::kResetLocal);
    EXPECT("unlink with reset_local leaves the entity at the origin, unturned, at scale 1",
           tf::get_link(child) == 0 && tf::get_linked(parent)->count == 0 && near(tf::get_pos_world(child), glm::vec3(0.0f)) &&
               same_rotation(tf::get_rotation_world(child), glm::quat(1, 0, 0, 0)) && near(tf::get_scale_world(child), glm::vec3(1.0f)));
    tf::set_pos(child, {5, 6, 7});
    tf::unlink(child, tf::kResetLocal);
    EXPECT("unlink of an entity without a parent changes nothing", near(tf::get_pos_world(child), glm::vec3(5, 6, 7)));
    tf::destroy(child);
    tf::destroy(parent);
  }
  // Entities without a transform, or dead: link refuses and unlink skips, each with its line.
  {
    Entity bare = entity::create_named(f.w, strings::add("bare")), dead = entity::create(f.w);
    entity::destroy(dead);
    test::LogCapture log(spdlog::level::warn);
    EXPECT("a link of or to an entity without a transform is refused",
           !tf::link(bare, a, tf::kKeepLocal) && !tf::link(d, bare, tf::kKeepLocal) && tf::get_link(d) == a &&
               log.has("`bare` (" + std::to_string(bare) + ") and `A`") && log.has("both need a transform to be linked"));
    tf::unlink(bare, tf::kKeepWorld);
    tf::unlink(dead, tf::kKeepWorld);
    EXPECT("unlink of an entity without a transform, or dead, skips with its line",
           log.has("unlink / `bare` (" + std::to_string(bare) + ") has no transform") &&
               log.has("unlink / entity `" + std::to_string(dead) + "` is not valid"));
  }

  // The mend of scale_by: a child is scaled in place under its parent.
  Entity p = f.make("S", {10, 0, 0});
  Entity k = f.make("K", {1, 0, 0});
  tf::link(k, p, tf::kKeepLocal);
  tf::scale_by(k, {1, 1, 1}, tf::get_pos_world(k));
  EXPECT("scale_by about its own position keeps a parented entity where its parent puts it",
          tf::get_link(k) == p && near(tf::get_pos_world(k), glm::vec3(11, 0, 0)) && near(tf::get_scale(k), glm::vec3(2, 2, 2)));

  // Pending links by entity and by UUID are resolved at the world's transform sync.
  Entity u = f.make("U"), v = f.make("V"), gone = entity::create(f.w);
  tf::queue_link(f.w, tf::PendingLink{tf::kChangeNormal, u, {}, a, 0});
  tf::queue_link(f.w, tf::PendingLink{tf::kChangeNormal, v, entity::get_uuid(a), 0, 0});
  tf::queue_link(f.w, tf::PendingLink{tf::kChangeNormal, gone, {}, a, 0});
  {
    test::LogCapture log;
    tf::sync_world(f.w);
    EXPECT("pending links resolve at the sync, by entity and by UUID; one without a transform is logged and dropped",
            tf::get_link(u) == a && tf::get_link(v) == a && tf::pending_links(f.w) == 0 && log.has("entity asking has no transform"));
  }
  // A UUID with one half zero still names its entity; the zero UUID names none.
  const struct {
    const char* what;
    UUID uuid;
  } by_uuid[] = {{"the high half zero", UUID{0, 1}}, {"the low half zero", UUID{1, 0}}, {"both halves set", UUID{0x71, 0x93}}};
  for (const auto& c : by_uuid) {
    Entity target = entity::create_with_uuid(f.w, strings::add("UT"), c.uuid), asking = f.make("UA");
    tf::make(target);
    tf::queue_link(f.w, tf::PendingLink{tf::kChangeNormal, asking, c.uuid, 0, 0});
    tf::sync_world(f.w);
    EXPECT(std::string("a pending link by UUID resolves with ") + c.what, tf::get_link(asking) == target && tf::pending_links(f.w) == 0);
  }
  Entity nameless = f.make("UZ");
  tf::queue_link(f.w, tf::PendingLink{tf::kChangeNormal, nameless, UUID{0, 0}, 0, 0});
  tf::sync_world(f.w);
  EXPECT("a pending link by the zero UUID is dropped", tf::get_link(nameless) == 0 && tf::pending_links(f.w) == 0);
  Entity w1 = f.make("W1"), bare_target = entity::create_named(f.w, strings::add("BT"));
  tf::queue_link(f.w, tf::PendingLink{tf::kChangeNormal, w1, {}, w1, 0});
  tf::queue_link(f.w, tf::PendingLink{tf::kChangeNormal, w1, {}, bare_target, 0});
  {
    test::LogCapture log;
    tf::sync_world(f.w);
    EXPECT("a pending link to itself is dropped without a line; one to a target without a transform is logged as the target's",
           tf::get_link(w1) == 0 && tf::pending_links(f.w) == 0 && !log.has("unable to link an entity to itself") &&
               log.has("target entity has no transform"));
  }
}

// --- listeners -------------------------------------------------------------------------------

void listeners() {
  Fixture f;
  tf::define_change_block();
  Entity a = f.make("A"), b = f.make("B"), other = f.make("O");
  tf::link(b, a, tf::kKeepLocal);
  tf::sync_world(f.w);
  test_support::deliver_queued();
  std::string calls;
  u32 all = tf::listen(f.w, [&](u32) { calls += "w"; }, 11);
  u32 one = tf::listen_for(b, [&](u32 block) {
    blocks::BlockStruct s(block);
    calls += blocks::valid_instance(s, blocks::get_instance(s, b)) ? "b" : "?";
  }, 22);
  tf::set_pos(other, {1, 0, 0});
  tf::sync_world(f.w);
  test_support::deliver_queued();
  EXPECT("an entity listener is not called for a batch without its entity", calls == "w");
  calls.clear();
  tf::set_pos(a, {2, 0, 0});
  tf::sync_world(f.w);
  test_support::deliver_queued();
  EXPECT("both are called in registration order when the entity's parent moves", calls == "wb");
  calls.clear();
  tf::sync_world(f.w);
  test_support::deliver_queued();
  EXPECT("a sync with nothing applied calls nobody", calls.empty());
  bool removed = false;
  u64 user = tf::unlisten(f.w, all, removed);
  EXPECT("unlisten hands back the user value once", user == 11 && removed);
  user = tf::unlisten(f.w, all, removed);
  EXPECT("a second unlisten reports nothing removed", user == 0 && !removed);
  EXPECT("unlisten_for works through the entity's world", tf::unlisten_for(b, one, removed) == 22 && removed);

  // Listeners that cannot be made or removed answer 0 and are never called.
  Entity dead = f.make("D");
  entity::destroy(dead);
  process_pending_destroys();
  World gone = create(strings::add("transform.test.listeners.gone"));
  destroy(gone);
  process_pending_destroys();
  calls.clear();
  const u32 refused[] = {
      tf::listen(f.w, nullptr, 1),
      tf::listen(gone, [&](u32) { calls += "g"; }, 2),
      tf::listen_for(b, nullptr, 3),
      tf::listen_for(dead, [&](u32) { calls += "d"; }, 4),
  };
  tf::set_pos(a, {3, 0, 0});
  tf::sync_world(f.w);
  test_support::deliver_queued();
  EXPECT("listeners without a callback, a world or a live entity are refused with 0 and never called",
         std::all_of(std::begin(refused), std::end(refused), [](u32 h) { return h == 0; }) && calls.empty());
  u32 live = tf::listen(f.w, [&](u32) {}, 33);
  struct Unlisten {
    const char* what;
    std::function<u64(bool&)> call;
  };
  const Unlisten bad[] = {
      {"handle 0", [&](bool& r) { return tf::unlisten(f.w, 0, r); }},
      {"a world that is gone", [&](bool& r) { return tf::unlisten(gone, live, r); }},
      {"a destroyed entity", [&](bool& r) { return tf::unlisten_for(dead, live, r); }},
  };
  for (const Unlisten& u : bad) {
    removed = true;
    const u64 got = u.call(removed);
    EXPECT(std::string("unlisten of ") + u.what + " removes nothing and hands back 0", got == 0 && !removed);
  }
  EXPECT("the listener those calls named is still there", tf::unlisten(f.w, live, removed) == 33 && removed);
}

// --- the modifier ----------------------------------------------------------------------------

blocks::BlockStruct transform_block(World w) { return modifier::get_blocks(w, tf::kModifier).data; }

glm::dvec3 block_pos(World w, Entity e) {
  blocks::BlockStruct data = transform_block(w);
  return blocks::field_value(data, blocks::get_instance(data, e), blocks::get_field_index(data, strings::add("pos"))).as.f64vec3;
}

i32 block_link_depth(World w, Entity e) {
  blocks::BlockStruct data = transform_block(w);
  return blocks::address_depth(
      blocks::field_value(data, blocks::get_instance(data, e), blocks::get_field_index(data, strings::add("link"))).as.link.address);
}

template <typename T>
void set_field(World w, Entity e, const char* name, blocks::BlockFieldType type, T value) {
  blocks::BlockStruct data = transform_block(w);
  blocks::BlockFieldValue v;
  v.type = type;
  memcpy(v.as.bytes, &value, sizeof(T));
  blocks::field_set_value(data, blocks::get_instance(data, e), blocks::get_field_index(data, strings::add(name)), -1, v);
}

// The engine's own definition, as a world without a transform asset gets it: an entity takes
// the modifier, moves, and its place is written back into the row.
void engine_block() {
  ScopedUniverse scope;
  EXPECT("the world module defines the transform modifier's block", blocks::has_block(tf::kModifier));
  blocks::define(tf::kModifier, tf::kBlockText, strlen(tf::kBlockText));
  tf::define_change_block();
  World w = create(strings::add("world.transform.test.engine_block"));
  Entity e = entity::create(w);
  modifier_create(tf::kModifier, e);
  EXPECT("an entity takes the modifier on the engine's block", tf::data(e) != nullptr);
  tf::set_pos(e, glm::vec3(3, 4, 0));
  tf::sync_world(w);
  EXPECT("a move is written back into its pos", block_pos(w, e) == glm::dvec3(3, 4, 0));
  destroy(w);
  process_pending_destroys();
  transform_test_support::define_transform_block();
}

void modifier_hooks() {
  ScopedUniverse scope;
  transform_test_support::define_transform_block();
  tf::define_change_block();
  World w = create(strings::add("world.transform.test.modifier"));
  auto with_values = [w](glm::dvec3 pos, glm::vec3 degrees) {
    return [w, pos, degrees](const ModifierInitInfo& info) {
      set_field(w, info.entity, "pos", blocks::BlockFieldType::f64vec3, pos);
      set_field(w, info.entity, "rotation", blocks::BlockFieldType::f32vec3, degrees);
    };
  };
  Entity parent = entity::create(w);
  modifier_create(tf::kModifier, parent, with_values({10, 0, 0}, {0, 0, 0}));
  Entity e = entity::create(w);
  modifier_create(tf::kModifier, e, with_values({1, 2, 3}, {0, 0, 90}));
  EXPECT("the pre hook makes the record from the row at once",
          tf::data(e) && tf::get_pos(e) == glm::vec3(1, 2, 3) && near(tf::get_angle2D(e), 90.0f, 1e-3f) && near(tf::get_euler(e).z, kPi / 2));
  modifier_test::step_world(w);
  tf::sync_world(w);

  // An edit of the block moves the entity with kind block and is not written back.
  get_data(w)->_transform_changes.count = 0;
  set_field(w, e, "pos", blocks::BlockFieldType::f64vec3, glm::dvec3(5.25, 0, 0));
  modifier_test::step_world(w);
  bool block_kind = get_data(w)->_transform_changes.count == 1 && get_data(w)->_transform_changes[0].tag == tf::kChangeBlock;
  tf::sync_world(w);
  EXPECT("editing the block's pos moves the entity with kind block",
          tf::get_pos(e) == glm::vec3(5.25f, 0, 0) && block_kind && block_pos(w, e) == glm::dvec3(5.25, 0, 0));
  set_field(w, e, "label", blocks::BlockFieldType::float64, 3.0);
  modifier_test::step_world(w);
  EXPECT("editing another field leaves the record alone", tf::get_pos(e) == glm::vec3(5.25f, 0, 0) && tf::pending_count(w) == 0);

  // A script-side set is written back at the next sync.
  tf::set_pos(e, {0.5f, 0.25f, 0});
  tf::set_euler(e, {0, 0, kPi / 4});
  tf::sync_world(w);
  blocks::BlockStruct data = transform_block(w);
  glm::vec3 degrees = blocks::field_value(data, blocks::get_instance(data, e), blocks::get_field_index(data, strings::add("rotation"))).as.f32vec3;
  EXPECT("a normal set is written back into the block at the sync",
          block_pos(w, e) == glm::dvec3(0.5, 0.25, 0) && near(degrees, glm::vec3(0, 0, 45), 1e-3f));
  modifier_test::step_world(w);
  EXPECT("the write-back does not come back as an edit", tf::get_pos(e) == glm::vec3(0.5f, 0.25f, 0) && tf::pending_count(w) == 0);
  // Frames that move the entity, write it back and deliver the write-back's events, then a
  // move before those events are resolved: the row still holds the last write-back, which is
  // its echo and puts nothing back.
  for (int k = 1; k <= 3; ++k) {
    tf::set_pos(e, {(f32)k, 2, 0});
    tf::set_euler(e, {0, 0, kPi / (f32)(4 + k)});
    tf::set_scale(e, glm::vec3(1.0f + (f32)k));
    tf::sync_world(w);
    frame::flush_tick_queue();
  }
  tf::set_pos(e, {9, 8, 0});
  tf::set_euler(e, {0, 0, kPi / 3});
  tf::set_scale(e, glm::vec3(0.5f));
  modifier_test::step_world(w);
  EXPECT("a move made before the write-back's echo is resolved stays",
         tf::get_pos(e) == glm::vec3(9, 8, 0) && near(tf::get_euler(e).z, kPi / 3) && tf::get_scale(e) == glm::vec3(0.5f));
  tf::sync_world(w);
  EXPECT("and is written back at the next sync", block_pos(w, e) == glm::dvec3(9, 8, 0));

  // Links through the block: a link writes the parent's address; an edited address links.
  tf::link(e, parent, tf::kKeepLocal);
  modifier_test::step_world(w);
  tf::sync_world(w);
  EXPECT("a link writes the parent's address into the child's row",
          tf::has_link(e) && tf::get_link(e) == parent && tf::get_linked(parent)->count == 1 && block_link_depth(w, e) == 1);
  tf::unlink(e, tf::kKeepLocal);
  modifier_test::step_world(w);
  tf::sync_world(w);
  EXPECT("an unlink empties the row's address", !tf::has_link(e) && block_link_depth(w, e) == 0);
  tf::link(e, parent, tf::kKeepLocal);
  modifier_test::step_world(w);
  tf::sync_world(w);
  Entity late = entity::create(w);
  modifier_create(tf::kModifier, late, [w, parent](const ModifierInitInfo& info) {
    vn::Array<UUID> path(vn::default_allocator());
    vn::array::push(path, entity::get_uuid(parent));
    set_field(w, info.entity, "link", blocks::BlockFieldType::link, blocks::BlockLink{blocks::make_address(path), {0, 0, 0}});
  });
  EXPECT("a row's link waits for the sync", tf::get_link(late) == 0 && tf::pending_links(w) >= 1);
  modifier_test::step_world(w);
  tf::sync_world(w);
  EXPECT("and is resolved there", tf::get_link(late) == parent && near(tf::get_pos_world(late), glm::vec3(10, 0, 0)));
  EXPECT("the row keeps the address it named", tf::has_link(late) && block_link_depth(w, late) == 1);
  vn::Array<UUID> empty(vn::default_allocator());
  set_field(w, late, "link", blocks::BlockFieldType::link, blocks::BlockLink{blocks::make_address(empty), {0, 0, 0}});
  modifier_test::step_world(w);
  EXPECT("an empty address unlinks keeping the world place", tf::get_link(late) == 0 && near(tf::get_pos_world(late), glm::vec3(10, 0, 0)));
  vn::Array<UUID> to_parent(vn::default_allocator());
  vn::array::push(to_parent, entity::get_uuid(parent));
  set_field(w, late, "link", blocks::BlockFieldType::link, blocks::BlockLink{blocks::make_address(to_parent), {0, 0, 0}});
  modifier_test::step_world(w);
  EXPECT("an edited address links as the edit is delivered, before the sync", tf::get_link(late) == parent && tf::pending_links(w) == 0);
  tf::sync_world(w);
  EXPECT("and the row keeps the edited address", tf::has_link(late) && block_link_depth(w, late) == 1);

  // Detaching destroys the record; the children become roots.
  modifier_destroy(tf::kModifier, parent);
  modifier_test::step_world(w);
  EXPECT("detaching the modifier destroys the record and frees the children",
          tf::data(parent) == nullptr && !tf::has(parent) && tf::get_link(e) == 0 && tf::data(e) != nullptr);

  // Entities detached in one step, a linked child among them and one kept: the resets to the
  // identity reach the listeners as one change block, its rows in the detach order.
  Entity gone[3];
  for (Entity& g : gone) {
    g = entity::create(w);
    modifier_create(tf::kModifier, g, with_values({4, 5, 6}, {0, 0, 30}));
  }
  Entity kept = entity::create(w);
  modifier_create(tf::kModifier, kept, with_values({1, 1, 0}, {0, 0, 0}));
  modifier_test::step_world(w);
  tf::link(gone[2], gone[0], tf::kKeepLocal);
  tf::link(kept, gone[1], tf::kKeepLocal);
  modifier_test::step_world(w);
  tf::sync_world(w);
  frame::flush_tick_queue();
  std::vector<std::vector<Entity>> heard;
  std::vector<glm::vec3> heard_pos;
  const u32 listener = tf::on_change(w, 0, [&](blocks::BlockStruct b) {
    heard.emplace_back();
    const i32 pos = blocks::get_field_index(b, strings::add("pos"));
    for (i32 i = 0, n = blocks::instance_count(b); i < n; ++i) {
      const blocks::BlockInstance row = blocks::get_instance_at(b, i);
      heard.back().push_back((Entity)blocks::get_handle(b, row));
      heard_pos.push_back(blocks::field_value(b, row, pos).as.f32vec3);
    }
  });
  for (Entity g : {gone[1], gone[0], gone[2]}) modifier_destroy(tf::kModifier, g);
  modifier_test::step_world(w);
  frame::flush_tick_queue();
  const std::vector<Entity> order = {gone[1], gone[0], gone[2]};
  EXPECT("detaching several in one step sends one change block, its rows in the detach order at the identity",
         heard.size() == 1 && heard[0] == order &&
             std::all_of(heard_pos.begin(), heard_pos.end(), [](const glm::vec3& p) { return p == glm::vec3(0.0f); }));
  EXPECT("every detached record is gone and the kept child is a root at its local place",
         !tf::data(gone[0]) && !tf::data(gone[1]) && !tf::data(gone[2]) && tf::data(kept) && tf::get_link(kept) == 0 &&
             near(tf::get_pos_world(kept), tf::get_pos(kept)));
  tf::off_change(w, listener);
  destroy(w);
  process_pending_destroys();
}

// The write-back's change events, by who would hear them: with only the modifier's own change
// hook, the write-back makes none and the row still takes the values and "set" marks; a second
// change hook, an entity-event listener of the world, a second listener of the rows and a
// handler of the world event channel each hear it as before.
void write_back_events() {
  enum Observer { kNone, kHook, kEntityListener, kRowsListener, kChannel };
  const struct {
    const char* name;
    Observer observer;
  } cases[] = {{"no one else", kNone},
               {"a second change hook", kHook},
               {"an entity-event listener", kEntityListener},
               {"a second listener of the rows", kRowsListener},
               {"a handler of the world event channel", kChannel}};
  for (const auto& k : cases) {
    const std::string label = std::string(" (") + k.name + ")";
    if (k.observer == kChannel && !wire::running()) {
      VORN_SKIP(kSuite, ("the write-back is heard" + label).c_str(), "the wire is not running");
      continue;
    }
    i32 heard = 0;
    ScopedUniverse scope;
    transform_test_support::define_transform_block();
    tf::define_change_block();
    World w = create(strings::add("world.transform.test.write_back_events"));
    Entity e = entity::create(w);
    modifier_create(tf::kModifier, e);
    modifier_test::step_world(w);
    tf::sync_world(w);
    frame::flush_tick_queue();
    modifier_test::step_world(w);
    blocks::BlockStruct data = transform_block(w);
    u32 entity_listener = 0;
    i32 channel = -1;
    if (k.observer == kHook)
      modifier::on_changed(tf::kModifier, [&heard, e](World, blocks::BlockStruct, const EventSets& rows) {
        for (u32 i = 0; i < rows.count(); ++i) heard += rows.item((i32)i).entity == e;
      });
    if (k.observer == kEntityListener)
      entity_listener = entity_on_event(w, [&heard](World, const vn::Array<EntityEventInfo>& list) {
        for (const EntityEventInfo& ev : list) heard += ev.kind == kModifierBatch && ev.modifier == tf::kModifier;
      });
    if (k.observer == kRowsListener)
      blocks::listen(data, [&heard](ID32, blocks::BlockStruct, blocks::BlockInstance, const char*, u64, ID32, bool) { heard += 1; });
    if (k.observer == kChannel)
      channel = wire::connect(wire::make_id(kWorldEventChannel), [&heard](u64, u32 block, u32) { heard += blocks::instance_count(block); }).id;
    tf::set_pos(e, {4, 5, 0});
    tf::set_euler(e, {0, 0, kPi / 2});
    tf::set_scale(e, glm::vec3(2.0f));
    tf::sync_world(w);
    frame::flush_tick_queue();
    const u64 queued = get_data(w)->_modifier_events.count;
    modifier_test::step_world(w);
    const blocks::BlockInstance x = blocks::get_instance(data, e);
    auto field = [&](const char* name) { return blocks::get_field_index(data, strings::add(name)); };
    const bool marked = blocks::field_get_modified_kind(data, x, field("pos")) == blocks::current_write_kind() &&
                        blocks::field_get_modified_kind(data, x, field("rotation")) == blocks::current_write_kind() &&
                        blocks::field_get_modified_kind(data, x, field("scale")) == blocks::current_write_kind();
    EXPECT(("the row takes the moved values, marked" + label).c_str(),
           block_pos(w, e) == glm::dvec3(4, 5, 0) && near(blocks::field_value(data, x, field("rotation")).as.f32vec3, glm::vec3(0, 0, 90), 1e-3f) &&
               blocks::field_value(data, x, field("scale")).as.f32vec3 == glm::vec3(2.0f) && marked);
    if (k.observer == kNone)
      EXPECT("without another hearer the write-back makes no change events", queued == 0);
    else
      EXPECT(("the write-back is heard" + label).c_str(), queued > 0 && heard > 0);
    EXPECT(("and puts nothing back" + label).c_str(), tf::get_pos(e) == glm::vec3(4, 5, 0) && tf::pending_count(w) == 0);
    // A later move of the pos alone: the turn and scale rows, already holding the record's
    // values, are not written again.
    blocks::field_set_modified(data, x, field("rotation"), 0);
    blocks::field_set_modified(data, x, field("scale"), 0);
    tf::set_pos(e, {6, 7, 0});
    tf::sync_world(w);
    frame::flush_tick_queue();
    modifier_test::step_world(w);
    EXPECT(("a later move of the pos alone leaves the unchanged turn and scale unwritten" + label).c_str(),
           block_pos(w, e) == glm::dvec3(6, 7, 0) && blocks::field_get_modified_kind(data, x, field("rotation")) == blocks::BlockFieldModifiedKind{} &&
               blocks::field_get_modified_kind(data, x, field("scale")) == blocks::BlockFieldModifiedKind{});
    if (channel >= 0) wire::disconnect(channel);
    if (entity_listener) entity_off_event(w, entity_listener);
    destroy(w);
    process_pending_destroys();
  }
}

// The write-back's kept rows, by what happened to the rows since the last write-back: each
// moved entity's row takes its own values, and no other row changes.
void write_back_rows() {
  enum Change { kNothing, kOtherRemoved, kOwnRemade, kSlotReused };
  const struct {
    const char* name;
    Change change;
  } cases[] = {{"nothing", kNothing},
               {"an earlier transform removed (the rows move)", kOtherRemoved},
               {"its transform removed and made again", kOwnRemade},
               {"an entity destroyed and its slot given to a new one", kSlotReused}};
  for (const auto& k : cases) {
    ScopedUniverse scope;
    transform_test_support::define_transform_block();
    tf::define_change_block();
    World w = create(strings::add("world.transform.test.write_back_rows"));
    std::vector<Entity> es;
    for (int i = 0; i < 4; ++i) {
      es.push_back(entity::create(w));
      modifier_create(tf::kModifier, es.back());
    }
    modifier_test::step_world(w);
    auto move_all = [&](f32 y) {
      for (size_t i = 0; i < es.size(); ++i) tf::set_pos(es[i], {(f32)i, y, 0});
      tf::sync_world(w);
      frame::flush_tick_queue();
      modifier_test::step_world(w);
    };
    move_all(1);
    if (k.change == kOtherRemoved) {
      modifier_destroy(tf::kModifier, es[0]);
      modifier_test::step_world(w);
      es.erase(es.begin());
    } else if (k.change == kOwnRemade) {
      modifier_destroy(tf::kModifier, es[1]);
      modifier_test::step_world(w);
      modifier_create(tf::kModifier, es[1]);
      modifier_test::step_world(w);
    } else if (k.change == kSlotReused) {
      entity::destroy(es[1]);
      test_support::settle_world(w);
      es[1] = entity::create(w);
      modifier_create(tf::kModifier, es[1]);
      modifier_test::step_world(w);
    }
    // Only the last entity moves first: every other row must keep its value.
    tf::set_pos(es.back(), {9, 9, 0});
    tf::sync_world(w);
    frame::flush_tick_queue();
    modifier_test::step_world(w);
    bool kept = block_pos(w, es.back()) == glm::dvec3(9, 9, 0);
    for (size_t i = 0; i + 1 < es.size(); ++i) kept &= block_pos(w, es[i]) == glm::dvec3(tf::get_pos(es[i]));
    move_all(2);
    bool moved = true;
    for (size_t i = 0; i < es.size(); ++i) moved &= block_pos(w, es[i]) == glm::dvec3((f64)i, 2, 0) && tf::get_pos(es[i]) == glm::vec3((f32)i, 2, 0);
    EXPECT((std::string("one write-back touches only its own row (") + k.name + ")").c_str(), kept);
    EXPECT((std::string("each row takes its entity's move (") + k.name + ")").c_str(), moved);
    destroy(w);
    process_pending_destroys();
  }
}

// The row's pos is a vector of f64, its rotation and scale of f32.
void set_field_vec3(World w, Entity e, const char* name, const glm::vec3& v) {
  if (std::string(name) == "pos")
    set_field(w, e, name, blocks::BlockFieldType::f64vec3, glm::dvec3(v));
  else
    set_field(w, e, name, blocks::BlockFieldType::f32vec3, v);
}

// Edits of each field of a row move the record with kind block, with or without a second hook
// hearing the rows. With one, the write-back comes back as an echo: when a further move was
// made before it is resolved, that move stays.
void row_edits() {
  const struct {
    const char* name;
    glm::vec3 edit, moved, later;
    void (*set)(Entity, const glm::vec3&);  // in the row's units
    glm::vec3 (*get)(Entity);
  } fields[] = {
      {"pos", {1.5f, -2.25f, 3}, {4, 5, 6}, {-7, 8.5f, 0.25f}, [](Entity e, const glm::vec3& v) { tf::set_pos(e, v); },
       [](Entity e) { return tf::get_pos(e); }},
      {"rotation", {0, 0, 30}, {0, 0, 75}, {0, 0, -40}, [](Entity e, const glm::vec3& v) { tf::set_euler(e, v * (kPi / 180.0f)); },
       [](Entity e) { return tf::get_euler(e) * 57.29578f; }},  // degrees as the write-back puts them
      {"scale", {2, 3, 0.5f}, {1.25f, 0.75f, 4}, {0.5f, 6, 1.5f}, [](Entity e, const glm::vec3& v) { tf::set_scale(e, v); },
       [](Entity e) { return tf::get_scale(e); }},
  };
  for (bool loud : {false, true}) {
    for (const auto& c : fields) {
      const std::string label = std::string(" (") + c.name + (loud ? ", a second hook hears the rows)" : ")");
      ScopedUniverse scope;
      transform_test_support::define_transform_block();
      tf::define_change_block();
      World w = create(strings::add("world.transform.test.row_edits"));
      Entity e = entity::create(w);
      modifier_create(tf::kModifier, e);
      modifier_test::step_world(w);
      tf::sync_world(w);
      frame::flush_tick_queue();
      modifier_test::step_world(w);
      if (loud) modifier::on_changed(tf::kModifier, [](World, blocks::BlockStruct, const EventSets&) {});
      set_field_vec3(w, e, c.name, c.edit);
      get_data(w)->_transform_changes.count = 0;
      modifier_test::step_world(w);
      const bool block_kind = get_data(w)->_transform_changes.count == 1 && get_data(w)->_transform_changes[0].tag == tf::kChangeBlock;
      EXPECT("a row edit moves the record with kind block" + label, near(c.get(e), c.edit, 1e-3f) && block_kind);
      // The record moved on, not yet written back; an edit to the value it holds is no change.
      c.set(e, c.moved);
      get_data(w)->_transform_changes.count = 0;
      set_field_vec3(w, e, c.name, c.get(e));
      modifier_test::step_world(w);
      EXPECT("a row edit to the record's own value is no change" + label,
             get_data(w)->_transform_changes.count == 0 && near(c.get(e), c.moved, 1e-3f));
      tf::sync_world(w);
      frame::flush_tick_queue();
      modifier_test::step_world(w);
      c.set(e, c.moved);
      tf::sync_world(w);
      frame::flush_tick_queue();
      c.set(e, c.later);
      modifier_test::step_world(w);
      EXPECT("a move made before the write-back's echo is resolved stays" + label, near(c.get(e), c.later, 1e-3f));
      destroy(w);
      process_pending_destroys();
    }
  }
}

// A game's own block for the modifier, pos a vector of f32 and scale a plain number: the pos is
// written back in its own type; the number is not a vector, so the write-back leaves it.
void game_block() {
  static constexpr char kGameBlock[] =
      "block = {\n  fields = [\n"
      "    { name = \"pos\" type = \"f32vec3\" default = [0, 0, 0] tags = [] }\n"
      "    { name = \"rotation\" type = \"float3\" default = [0, 0, 0] tags = [] }\n"
      "    { name = \"scale\" type = \"number\" default = 1 tags = [] }\n"
      "    { name = \"link\" type = \"link\" tags = [] }\n"
      "  ]\n}";
  for (bool loud : {false, true}) {
    const std::string label = loud ? " (a second hook hears the rows)" : " (no one else)";
    ScopedUniverse scope;
    blocks::define(tf::kModifier, kGameBlock, sizeof(kGameBlock) - 1);
    tf::define_change_block();
    World w = create(strings::add("world.transform.test.game_block"));
    Entity e = entity::create(w);
    modifier_create(tf::kModifier, e);
    modifier_test::step_world(w);
    if (loud) modifier::on_changed(tf::kModifier, [](World, blocks::BlockStruct, const EventSets&) {});
    tf::set_pos(e, {1.5f, -2.0f, 3.0f});
    tf::set_scale(e, glm::vec3(2.0f));
    tf::sync_world(w);
    frame::flush_tick_queue();
    modifier_test::step_world(w);
    blocks::BlockStruct data = transform_block(w);
    const blocks::BlockInstance x = blocks::get_instance(data, e);
    const glm::vec3 pos = blocks::field_value(data, x, blocks::get_field_index(data, strings::add("pos"))).as.f32vec3;
    const f64 scale = blocks::field_value(data, x, blocks::get_field_index(data, strings::add("scale"))).as.float64;
    EXPECT("a pos of f32 takes the move" + label, pos == glm::vec3(1.5f, -2.0f, 3.0f));
    EXPECT("a scale that is a number keeps its value, the record its own" + label, scale == 1.0 && tf::get_scale(e) == glm::vec3(2.0f));
    destroy(w);
    process_pending_destroys();
  }
  transform_test_support::define_transform_block();
}

// Games' blocks and their link field: one first in the block takes the parent's address when
// a call links; one that is a number is left alone, with no refused write logged.
void game_block_links() {
  struct Case {
    const char* what;
    const char* link_field;
    bool is_link;
  };
  const Case cases[] = {
      {"the link field at index 0 takes the parent's address", "    { name = \"link\" type = \"link\" tags = [] }\n", true},
      {"a link field that is a number keeps its value", "    { name = \"link\" type = \"number\" default = 5 tags = [] }\n", false},
  };
  for (const Case& c : cases) {
    const std::string text = std::string("block = {\n  fields = [\n") + c.link_field +
                             "    { name = \"pos\" type = \"f64vec3\" default = [0, 0, 0] tags = [] }\n"
                             "    { name = \"rotation\" type = \"float3\" default = [0, 0, 0] tags = [] }\n"
                             "    { name = \"scale\" type = \"float3\" default = [1, 1, 1] tags = [] }\n"
                             "  ]\n}";
    ScopedUniverse scope;
    blocks::define(tf::kModifier, text.c_str(), text.size());
    tf::define_change_block();
    World w = create(strings::add("world.transform.test.game_block_links"));
    Entity parent = entity::create(w), child = entity::create(w);
    modifier_create(tf::kModifier, parent);
    modifier_create(tf::kModifier, child);
    modifier_test::step_world(w);
    test::LogCapture log(spdlog::level::err);
    tf::link(child, parent, tf::kKeepLocal);
    modifier_test::step_world(w);
    tf::sync_world(w);
    blocks::BlockStruct data = transform_block(w);
    const blocks::BlockFieldValue v =
        blocks::field_value(data, blocks::get_instance(data, child), blocks::get_field_index(data, strings::add("link")));
    const bool row = c.is_link ? blocks::address_depth(v.as.link.address) == 1 &&
                                     blocks::address_get(v.as.link.address, 0) == entity::get_uuid(parent) && tf::has_link(child)
                               : v.as.float64 == 5.0 && !log.has("can't be written");
    EXPECT(c.what, tf::get_link(child) == parent && row);
    destroy(w);
    process_pending_destroys();
  }
  transform_test_support::define_transform_block();
}

// A game's block whose pos is a list of vectors: the transform neither reads nor writes it, as
// for any field that is not one vector, and a write-back logs no refused write.
void game_block_list_pos() {
  static constexpr char kListBlock[] =
      "block = {\n  fields = [\n"
      "    { name = \"pos\" type = \"[f32vec3]\" tags = [] }\n"
      "    { name = \"rotation\" type = \"float3\" default = [0, 0, 0] tags = [] }\n"
      "    { name = \"scale\" type = \"float3\" default = [1, 1, 1] tags = [] }\n"
      "    { name = \"link\" type = \"link\" tags = [] }\n"
      "  ]\n}";
  for (bool loud : {false, true}) {
    const std::string label = loud ? " (a second hook hears the rows)" : " (no one else)";
    ScopedUniverse scope;
    blocks::define(tf::kModifier, kListBlock, sizeof(kListBlock) - 1);
    tf::define_change_block();
    World w = create(strings::add("world.transform.test.game_block_list"));
    Entity e = entity::create(w);
    modifier_create(tf::kModifier, e);
    modifier_test::step_world(w);
    if (loud) modifier::on_changed(tf::kModifier, [](World, blocks::BlockStruct, const EventSets&) {});
    blocks::BlockStruct data = transform_block(w);
    const blocks::BlockInstance x = blocks::get_instance(data, e);
    const i32 pos = blocks::get_field_index(data, strings::add("pos"));
    blocks::field_array_resize(data, x, pos, 1);
    blocks::BlockFieldValue v;
    v.type = blocks::BlockFieldType::f32vec3;
    v.as.f32vec3 = glm::vec3(7.0f, 8.0f, 9.0f);
    blocks::field_set_value(data, x, pos, 0, v);
    modifier_test::step_world(w);
    test::LogCapture log(spdlog::level::warn);
    tf::set_pos(e, {1.5f, -2.0f, 3.0f});
    tf::set_scale(e, glm::vec3(2.0f));
    tf::sync_world(w);
    frame::flush_tick_queue();
    modifier_test::step_world(w);
    EXPECT("a pos that is a list keeps its element, the record its own move" + label,
           blocks::field_value_at(data, x, pos, 0).as.f32vec3 == glm::vec3(7.0f, 8.0f, 9.0f) &&
               tf::get_pos(e) == glm::vec3(1.5f, -2.0f, 3.0f));
    EXPECT("the scale, a vector, takes the move" + label,
           blocks::field_value(data, x, blocks::get_field_index(data, strings::add("scale"))).as.f32vec3 == glm::vec3(2.0f));
    EXPECT("the write-back logs no refused write" + label, !log.has("field set"));
    v.as.f32vec3 = glm::vec3(-4.0f, 4.0f, -4.0f);
    blocks::field_set_value(data, x, pos, 0, v);
    modifier_test::step_world(w);
    EXPECT("an edit of the list's element leaves the record where it is" + label, tf::get_pos(e) == glm::vec3(1.5f, -2.0f, 3.0f));
    destroy(w);
    process_pending_destroys();
  }
  transform_test_support::define_transform_block();
}

// Records past the first few thousand: every place of a full chunk and of the next holds its
// own record, a link across chunks resolves, and each record reads back what was set.
void many_records() {
  Fixture f;
  constexpr i32 kCount = 2 * 8192 + 64;
  std::vector<Entity> all;
  all.reserve(kCount);
  for (i32 i = 0; i < kCount; ++i) {
    Entity e = entity::create(f.w);
    tf::make_with(e, {(f32)i, (f32)(i % 7), -(f32)i}, glm::quat(1, 0, 0, 0), glm::vec3(1.0f + (f32)(i % 5)));
    all.push_back(e);
  }
  i32 wrong = 0;
  for (i32 i = 0; i < kCount; ++i)
    wrong += !tf::has(all[i]) || tf::get_pos(all[i]) != glm::vec3((f32)i, (f32)(i % 7), -(f32)i) ||
             tf::get_scale(all[i]) != glm::vec3(1.0f + (f32)(i % 5));
  EXPECT("each record of three chunks reads back its own values", wrong == 0);
  tf::link(all.back(), all.front(), tf::kKeepLocal);
  tf::set_pos(all.front(), {0, 100, 0});
  EXPECT("a link from the last chunk to the first follows its parent",
         tf::get_link(all.back()) == all.front() && near(glm::vec3(tf::get_world_matrix(all.back())[3]), glm::vec3((f32)(kCount - 1), 100.0f + (f32)((kCount - 1) % 7), -(f32)(kCount - 1)), 1e-2f));
}

// --- single-entity sync ----------------------------------------------------------------------

void single_sync() {
  Fixture f;
  tf::define_change_block();
  Entity e = f.make("E", {1, 2, 3});
  Entity bare = entity::create(f.w);
  tf::sync_world(f.w);
  test_support::deliver_queued();
  std::vector<std::pair<glm::vec3, ID32>> rows;
  tf::listen(f.w, [&](u32 block) {
    blocks::BlockStruct s(block);
    for (i32 i = 0; i < blocks::instance_count(s); ++i) {
      blocks::BlockInstance x = blocks::get_instance_at(s, i);
      rows.push_back({blocks::field_value(s, x, blocks::get_field_index(s, strings::add("pos"))).as.f32vec3,
                      blocks::field_value(s, x, blocks::get_field_index(s, strings::add("tag"))).as.id_32});
    }
  }, 0);
  tf::set_pos(e, {4, 5, 6});
  u32 pending = tf::pending_count(f.w);
  tf::sync(e);
  test_support::deliver_queued();
  EXPECT("sync publishes the entity's world place at once with tag normal and leaves the pending list",
          rows.size() == 1 && rows[0].first == glm::vec3(4, 5, 6) && rows[0].second == strings::add("normal") && tf::pending_count(f.w) == pending &&
              pending > 0);
  rows.clear();
  tf::sync(bare);
  test_support::deliver_queued();
  EXPECT("sync of an entity without a transform publishes the identity", rows.size() == 1 && rows[0].first == glm::vec3(0.0f));
}

// A parent turned, scaled and moved, and a child with a turn, scale and place of its own under
// it: a local value read for a world one, or two axes swapped, shows.
struct TurnedPair {
  Entity parent, child;
};
TurnedPair turned_pair(Fixture& f, const char* parent, const char* child, const glm::vec3& parent_scale) {
  TurnedPair out{f.make(parent), f.make(child)};
  tf::set_rotation(out.parent, glm::angleAxis(0.7f, glm::normalize(glm::vec3(1.0f, 2.0f, 3.0f))));
  tf::set_scale(out.parent, parent_scale);
  tf::set_pos(out.parent, {1.0f, -2.0f, 3.0f});
  tf::link(out.child, out.parent, tf::kKeepLocal);
  tf::set_rotation(out.child, glm::angleAxis(-0.4f, glm::normalize(glm::vec3(-2.0f, 1.0f, 0.5f))));
  tf::set_scale(out.child, {1.5f, 0.25f, 4.0f});
  tf::set_pos(out.child, {-4.0f, 5.0f, 6.0f});
  return out;
}

glm::vec3 column_lengths(const glm::mat4& m) {
  return {glm::length(glm::vec3(m[0])), glm::length(glm::vec3(m[1])), glm::length(glm::vec3(m[2]))};
}

// Every column of a change row and its "set" mark, from the rows of a moved parent and the child
// it carries: written in place on the engine's change block, and one write per cell on a change
// block a project defined itself without "pos".
void change_rows() {
  static const char kWithoutPos[] =
      "block = {\n"
      "  fields = [\n"
      "    { name = \"rotation\" type = \"float4\" default = [0, 0, 0, 1] tags = [] }\n"
      "    { name = \"scale\" type = \"float3\" default = [1, 1, 1] tags = [] }\n"
      "    { name = \"changed_entity\" type = \"number\" default = 0 tags = [] }\n"
      "    { name = \"tag\" type = \"id32\" tags = [] }\n"
      "  ]\n"
      "}\n";
  struct Row {
    Entity e = 0;
    bool has_pos = false, marked = true;
    glm::vec3 pos{0.0f}, scale{0.0f};
    glm::vec4 rotation{0.0f};
    f64 entity = 0;
    ID32 tag = 0;
  };
  // The project's own block last: its definition stays.
  for (const i32 variant : {0, 2, 1}) {
    const bool own = variant == 1, heard = variant == 2;
    const std::string label = own     ? " (a project's change block without pos)"
                              : heard ? " (the engine's change block, heard cell by cell)"
                                      : " (the engine's change block)";
    Fixture f;
    if (own) blocks::define(strings::add(tf::kChangeBlockName), kWithoutPos, sizeof(kWithoutPos) - 1);
    tf::define_change_block();
    const TurnedPair t = turned_pair(f, "P", "C", {2.0f, 3.0f, 0.5f});
    // A listener on the frame's change block: the next frame's rows, in that block again, are
    // written one cell at a time.
    blocks::BlockStruct heard_block = 0;
    u32 heard_listener = 0;
    if (heard) blocks::end_frame();
    const u32 first = heard ? tf::on_change(f.w, 0, [&](blocks::BlockStruct b) { heard_block = b; }) : 0;
    tf::sync_world(f.w);
    test_support::deliver_queued();
    if (heard) {
      tf::off_change(f.w, first);
      heard_listener = blocks::listen(heard_block, [](ID32, blocks::BlockStruct, blocks::BlockInstance, const char*, u64, ID32, bool) {});
      blocks::end_frame();
    }
    std::vector<Row> rows;
    const u32 listener = tf::on_change(f.w, 0, [&](blocks::BlockStruct b) {
      auto field = [&](const char* name) { return blocks::get_field_index(b, strings::add(name)); };
      for (i32 i = 0, n = blocks::instance_count(b); i < n; ++i) {
        const blocks::BlockInstance x = blocks::get_instance_at(b, i);
        Row r;
        r.e = (Entity)blocks::get_handle(b, x);
        r.has_pos = field("pos") >= 0;
        if (r.has_pos) r.pos = blocks::field_value(b, x, field("pos")).as.f32vec3;
        r.rotation = blocks::field_value(b, x, field("rotation")).as.f32vec4;
        r.scale = blocks::field_value(b, x, field("scale")).as.f32vec3;
        r.entity = blocks::field_get<f64>(b, x, field("changed_entity"), -1);
        r.tag = blocks::field_value(b, x, field("tag")).as.id_32;
        for (const char* name : {"pos", "rotation", "scale", "changed_entity", "tag"})
          if (field(name) >= 0) r.marked = r.marked && blocks::field_get_modified_kind(b, x, field(name)) == blocks::current_write_kind();
        rows.push_back(r);
      }
    });
    blocks::BlockStruct written = 0;
    const u32 which = tf::on_change(f.w, 0, [&](blocks::BlockStruct b) { written = b; });
    tf::set_pos(t.parent, {7.0f, 8.0f, -9.0f});
    tf::sync_world(f.w);
    test_support::deliver_queued();
    tf::off_change(f.w, listener);
    tf::off_change(f.w, which);
    if (heard) {
      EXPECT("the frame's change block is the one listened to" + label, heard_block && written == heard_block);
      blocks::unlisten(heard_block, heard_listener);
    }
    auto row_of = [&](Entity e) {
      for (const Row& r : rows)
        if (r.e == e) return r;
      return Row{};
    };
    const Row p = row_of(t.parent), c = row_of(t.child);
    EXPECT("a moved parent's change block holds its row and its child's" + label, rows.size() == 2 && p.e && c.e);
    EXPECT("pos is the world place, absent from a block without the field" + label,
           p.has_pos == !own && c.has_pos == !own &&
               (own || (near(p.pos, glm::vec3(7.0f, 8.0f, -9.0f)) && near(c.pos, tf::get_pos_world(t.child)) && !near(c.pos, tf::get_pos(t.child)))));
    for (const Row* r : {&p, &c}) {
      const glm::quat q = tf::get_rotation_world(r->e);
      const std::string who = std::string(r == &p ? " of the parent" : " of the child") + label;
      EXPECT("rotation is the world rotation as x, y, z, w" + who, glm::all(glm::lessThanEqual(glm::abs(r->rotation - glm::vec4(q.x, q.y, q.z, q.w)), glm::vec4(1e-5f))));
      EXPECT("scale is the length of each world axis" + who, near(r->scale, column_lengths(tf::get_world_matrix(r->e)), 1e-4f));
      EXPECT("changed_entity is the tagged entity, tag is normal, every column marked set" + who,
             r->entity == (f64)core::tag(r->e, core::Tag::entity) && r->tag == strings::add("normal") && r->marked);
    }
    EXPECT("the parent's scale row is its own scale, the child's is not its local scale" + label,
           near(p.scale, glm::vec3(2.0f, 3.0f, 0.5f)) && !near(c.scale, glm::vec3(1.5f, 0.25f, 4.0f)));
  }
}

// A mesh takes its entity's world matrix at each sync, under a turned, scaled and moved parent.
void mesh_sync() {
  Fixture f;
  const TurnedPair t = turned_pair(f, "P", "M", {2.0f, 3.0f, 0.5f});
  mesh::create(t.child);
  tf::sync_world(f.w);
  tf::set_pos(t.parent, {5.0f, 6.0f, 7.0f});
  tf::set_euler(t.child, {0.2f, -0.3f, 0.9f});
  tf::sync_world(f.w);
  const mesh::MeshData* m = mesh::find(t.child);
  EXPECT("a mesh's world matrix is its entity's after a sync of a parent's move and its own turn",
         m && near(m->world_matrix, tf::get_world_matrix(t.child)) && !near(m->world_matrix, tf::get_world_matrix(t.parent)));
}

// The single-value setters against the whole-vector forms on a twin, under a turned, scaled and
// moved parent: each axis of the world place and of the local and world angles.
void single_value_setters() {
  struct Case {
    const char* name;
    std::function<void(Entity)> one, whole;
  };
  auto world_pos = [](i32 axis, f32 v) {
    return [axis, v](Entity e) {
      glm::vec3 p = tf::get_pos_world(e);
      p[axis] = v;
      tf::set_pos_world(e, p);
    };
  };
  auto euler = [](i32 axis, f32 v, bool world) {
    return [axis, v, world](Entity e) {
      glm::vec3 a = world ? tf::get_euler_world(e) : tf::get_euler(e);
      a[axis] = v;
      if (world)
        tf::set_euler_world(e, a);
      else
        tf::set_euler(e, a);
    };
  };
  const Case cases[] = {
      {"set_pos_x_world", [](Entity e) { tf::set_pos_x_world(e, 4.5f); }, world_pos(0, 4.5f)},
      {"set_pos_y_world", [](Entity e) { tf::set_pos_y_world(e, -1.25f); }, world_pos(1, -1.25f)},
      {"set_pos_z_world", [](Entity e) { tf::set_pos_z_world(e, 7.0f); }, world_pos(2, 7.0f)},
      {"set_euler_x", [](Entity e) { tf::set_euler_x(e, 0.3f); }, euler(0, 0.3f, false)},
      {"set_euler_y", [](Entity e) { tf::set_euler_y(e, 0.6f); }, euler(1, 0.6f, false)},
      {"set_euler_z", [](Entity e) { tf::set_euler_z(e, 0.9f); }, euler(2, 0.9f, false)},
      {"set_euler_x_world", [](Entity e) { tf::set_euler_x_world(e, 0.35f); }, euler(0, 0.35f, true)},
      {"set_euler_y_world", [](Entity e) { tf::set_euler_y_world(e, -0.5f); }, euler(1, -0.5f, true)},
      {"set_euler_z_world", [](Entity e) { tf::set_euler_z_world(e, 1.1f); }, euler(2, 1.1f, true)},
  };
  for (const Case& k : cases) {
    Fixture f;
    const TurnedPair a = turned_pair(f, "P", "C", glm::vec3(2.0f)), b = turned_pair(f, "Q", "D", glm::vec3(2.0f));
    const glm::mat4 before = tf::get_world_matrix(a.child);
    k.one(a.child);
    k.whole(b.child);
    EXPECT(std::string(k.name) + " places the child as the whole-vector form does, and moves it",
           near(tf::get_world_matrix(a.child), tf::get_world_matrix(b.child), 1e-3f) && !near(tf::get_world_matrix(a.child), before, 1e-3f));
  }

  Fixture f;
  const TurnedPair t = turned_pair(f, "P", "C", glm::vec3(2.0f));
  const glm::vec3 axis(0.6f, 0.8f, 0.0f);
  const glm::quat q = glm::angleAxis(40.0f * kPi / 180.0f, axis);
  tf::set_angle_axis_world(t.child, 40.0f, axis);
  EXPECT("set_angle_axis_world turns the child to the world rotation of degrees about the axis",
         same_rotation(tf::get_rotation_world(t.child), q) && !same_rotation(tf::get_rotation(t.child), q));
  tf::set_angle_axis(t.child, 40.0f, axis);
  EXPECT("set_angle_axis turns it to that rotation locally", same_rotation(tf::get_rotation(t.child), q));

  tf::set_snap(t.child, {0.5f, 0.25f, 2.0f});
  EXPECT("get_snap answers the step set", tf::get_snap(t.child) == glm::vec3(0.5f, 0.25f, 2.0f) && tf::get_snap(t.parent) == glm::vec3(0.0f));

  // Up along +z turned to -z: the half turn's axis comes from the x axis.
  Entity up = f.make("U");
  tf::set_rotation(up, glm::angleAxis(kPi / 2.0f, glm::vec3(1.0f, 0.0f, 0.0f)));
  tf::align_up(up, {0.0f, 0.0f, -1.0f});
  EXPECT("align_up from +z to -z ends with up along -z", near(tf::get_rotation_world(up) * glm::vec3(0.0f, 1.0f, 0.0f), glm::vec3(0.0f, 0.0f, -1.0f)));

  // Scale reaching 0 on an axis is held at the least scale, each axis on its own, and the turn
  // (about no single axis) stays: a zero scale would leave no rotation to read back.
  for (i32 axis_k = 0; axis_k < 3; ++axis_k) {
    Entity s = f.make("S");
    const glm::quat turn = glm::angleAxis(0.5f, glm::normalize(glm::vec3(1.0f, 2.0f, 3.0f)));
    tf::set_rotation(s, turn);
    tf::set_scale(s, {1.5f, 0.25f, 4.0f});
    glm::vec3 delta(0.5f);
    delta[axis_k] = -tf::get_scale(s)[axis_k];
    tf::scale_by(s, delta, {1.0f, 2.0f, 0.0f});
    glm::vec3 want = glm::vec3(1.5f, 0.25f, 4.0f) + delta;
    want[axis_k] = tf::kMinScale;
    EXPECT("scale_by to 0 on axis " + std::to_string(axis_k) + " keeps the least scale there, the others and the turn",
           near(tf::get_scale(s), want, 1e-5f) && same_rotation(tf::get_rotation(s), turn));
  }

  Entity bare = entity::create(f.w);
  EXPECT("an entity without a record reads no unsnapped place and no snap",
         tf::get_pos_world_unsnapped(bare) == glm::vec3(0.0f) && tf::get_snap(bare) == glm::vec3(0.0f));
}

// A sync hands each change to the caches through the world its record names: on a fixed-seed
// scene of two worlds (random hierarchies, every third entity a camera, random moves and
// destroy requests between syncs), every camera's view ends as setting the inverse of its
// world matrix gives, and a camera whose entity waits for its destroy keeps its view.
void sync_caches() {
  Fixture f;
  World other = create(strings::add("world.transform.test.caches"));
  std::mt19937 rng(105);
  struct Item {
    Entity e;
    bool camera;
  };
  std::vector<Item> items;
  for (u32 i = 0; i < 60; ++i) {
    World w = i % 2 ? other : f.w;
    Entity e = entity::create(w);
    tf::make_with(e, glm::vec3((f32)(rng() % 9), (f32)(rng() % 5), 0.0f), glm::quat(glm::vec3(0.0f, 0.0f, 0.1f * (f32)i)), glm::vec3(1.0f));
    // Parents among the earlier entities of the same world.
    if (i >= 2 && rng() % 3) tf::link(e, items[(rng() % (i / 2)) * 2 + i % 2].e, tf::kKeepLocal);
    bool camera = i % 3 == 0;
    if (camera) camera::create(e);
    items.push_back({e, camera});
  }
  bool views_follow = true, waiting_keep = true;
  u32 followed = 0, kept = 0;
  for (u32 round = 0; round < 6; ++round) {
    for (u32 k = 0; k < 15; ++k) {
      const Item& it = items[rng() % items.size()];
      if (entity::valid(it.e)) tf::set_pos(it.e, glm::vec3((f32)round, (f32)k, (f32)(rng() % 7)));
    }
    // A destroy request after the move: the change stays queued, the entity is no longer valid.
    Entity doomed = 0;
    for (const Item& it : items)
      if (it.camera && entity::valid(it.e) && tf::get_link(it.e) == 0 && rng() % 4 == 0) {
        tf::set_pos(it.e, glm::vec3(50.0f, (f32)round, 0.0f));
        doomed = it.e;
        break;
      }
    glm::mat4 doomed_view = doomed ? camera::record(doomed)->view : glm::mat4(1.0f);
    if (doomed) entity::destroy(doomed);
    tf::sync_world(f.w);
    tf::sync_world(other);
    if (doomed) {
      waiting_keep = waiting_keep && camera::record(doomed) && camera::record(doomed)->view == doomed_view;
      kept += 1;
    }
    for (const Item& it : items) {
      if (!it.camera || !entity::valid(it.e)) continue;
      glm::mat4 synced = camera::record(it.e)->view;
      camera::set_view(it.e, glm::inverse(tf::get_world_matrix(it.e)));
      views_follow = views_follow && synced == camera::record(it.e)->view;
      followed += 1;
    }
    process_pending_destroys();
  }
  EXPECT("every camera's view is the inverse of its world matrix after each sync, in both worlds", views_follow && followed > 0);
  EXPECT("a camera whose entity waits for its destroy keeps the view it had", waiting_keep && kept > 0);
  destroy(other);
}

// Before each render frame every world's pending changes are applied.
void visual_sync() {
  std::vector<u32> before;
  if (frame::ticks_initialized()) {
    const vn::Array<u32>& list = *frame::section_list(frame::kSectionVisual, frame::kTickBefore);
    before.assign(list.items, list.items + list.count);
  }
  Fixture f;
  World other = create(strings::add("world.transform.test.other"));
  Entity a = f.make("A"), b = entity::create_named(other, strings::add("B"));
  tf::make(b);
  tf::set_pos(a, {1, 0, 0});
  tf::set_pos(b, {2, 0, 0});
  vn::Array<u32> added(vn::default_allocator());
  for (u32 h : *frame::section_list(frame::kSectionVisual, frame::kTickBefore))
    if (std::find(before.begin(), before.end(), h) == before.end()) vn::array::push(added, h);
  bool waiting = tf::pending_count(f.w) > 0 && tf::pending_count(other) > 0;
  frame::run_tick_list(0.016, added);
  // The universe's start-up adds two: the transform sync and the UI event tick.
  EXPECT("the visual section's before list applies every world's changes",
          added.count == 2 && waiting && tf::pending_count(f.w) == 0 && tf::pending_count(other) == 0);
  destroy(other);
}

// --- contexts: automatic links and stage parenting through the installed hooks -------------

UUID ctx_uid(u64 n) { return UUID{0x7f00000000000000ull + n, 0x7e00000000000000ull + n}; }

void context_links() {
  ScopedUniverse scope;
  scene_fixture::define_transform_rows();
  tf::define_change_block();
  scene_fixture::SceneAssets fx;
  scene_writer::FileSpec inner;
  inner.uuid = ctx_uid(20);
  inner.entities = {{"inner", 1, ctx_uid(20), ""}, {"bolt", 1, ctx_uid(21), ""}};
  inner.modifiers = {{"vorn: system/transform.modifier", scene_fixture::transform_rows(2)}};
  fx.prototype("test/transform/inner", inner);
  scene_writer::FileSpec outer;
  outer.uuid = ctx_uid(10);
  outer.entities = {{"root", 1, ctx_uid(10), ""}, {"arm", 1, ctx_uid(11), ""}, {"hand", 1, ctx_uid(12), ""}};
  outer.modifiers = {{"vorn: system/transform.modifier", scene_fixture::transform_rows(3)}};
  outer.prototypes = {{"test/transform/inner", "nested", ctx_uid(30), ""}};
  Scene s = fx.scene("test/transform/outer.scene", outer);
  Prototype p = fx.prototype("test/transform/outer", outer);
  World w = create(strings::add("world.transform.test.contexts"));

  // A scene load and two instances of the same file: each copy's entities link under their
  // own root.
  Entity first = scene::load(w, s);
  Entity second = prototype::create(w, p);
  Entity third = prototype::create(w, p);
  modifier_test::step_world(w);
  tf::sync_world(w);
  struct ContextLinkCase {
    const char* what;
    Entity root;
  } cases[] = {{"scene load", first}, {"first instance", second}, {"second instance", third}};
  for (const ContextLinkCase& c : cases) {
    Entity arm = entity::get_named_in(c.root, strings::add("arm"));
    Entity hand = entity::get_named_in(c.root, strings::add("hand"));
    Entity nested = entity::get_named_in(c.root, strings::add("nested"));
    Entity bolt = entity::get_named_in(c.root, strings::add("bolt"));
    EXPECT(std::string(c.what) + ": the members link under the scene's root, the root stays a root",
            c.root && arm && hand && tf::get_link(arm) == c.root && tf::get_link(hand) == c.root && tf::get_link(c.root) == 0);
    EXPECT(std::string(c.what) + ": a nested instance's root links under the enclosing root, its members under it",
            nested && bolt && tf::get_link(nested) == c.root && tf::get_link(bolt) == nested);
    EXPECT(std::string(c.what) + ": a linked member is placed through its root",
            near(tf::get_pos_world(hand), tf::get_pos_world(c.root) + tf::get_pos(hand)));
  }
  EXPECT("no link is left pending", tf::pending_links(w) == 0);

  // Holding a root under a stage parents it unless it already has a parent.
  Entity st = stage::create(w, strings::add("stage/transform"));
  modifier_test::step_world(w);
  tf::sync_world(w);
  tf::link(third, first, tf::kKeepWorld);
  stage::hold(st, second);
  stage::hold(st, third);
  EXPECT("hold parents a root under the stage, a root with a parent keeps it",
          tf::has(st) && tf::get_link(second) == st && tf::get_link(third) == first);

  destroy(w);
  process_pending_destroys();
}

// --- orders: every composing operation from a state already turned, scaled and moved -------

// A child under a parent, both turned, scaled and moved with distinct values per axis, so that
// composing in the wrong order or in the wrong space gives another result.
struct Turned {
  Fixture f;
  Entity parent = 0, child = 0, other = 0;
  glm::vec3 pp{1.5f, -2.0f, 3.25f}, ps, cp{0.5f, 1.25f, -0.75f}, cs{1.5f, 0.5f, 2.0f};
  glm::quat pr = glm::angleAxis(0.7f, glm::normalize(glm::vec3(1, 2, 3)));
  glm::quat cr = glm::angleAxis(-1.1f, glm::normalize(glm::vec3(-2, 1, 0.5f)));
  // A parent scaled alike on every axis keeps a child's world matrix a rotation and scale
  // (whole-matrix forms decompose it); the other forms run under one scaled per axis.
  explicit Turned(bool uniform_parent) : ps(uniform_parent ? glm::vec3(2.0f) : glm::vec3(2.0f, 3.0f, 0.5f)) {
    parent = f.make("P");
    tf::set_pos(parent, pp);
    tf::set_rotation(parent, pr);
    tf::set_scale(parent, ps);
    child = f.make("C");
    tf::link(child, parent, tf::kKeepLocal);
    tf::set_pos(child, cp);
    tf::set_rotation(child, cr);
    tf::set_scale(child, cs);
    other = f.make("O");
    tf::set_pos(other, {-3.0f, 0.5f, 2.0f});
    tf::set_rotation(other, glm::angleAxis(0.9f, glm::normalize(glm::vec3(0, 1, -1))));
    tf::set_scale(other, glm::vec3(1.5f));
  }
  glm::mat4 parent_world() const { return trs(pp, pr, ps); }
  glm::mat4 child_world() const { return parent_world() * trs(cp, cr, cs); }
};

void orders() {
  const glm::vec3 euler(0.3f, -0.5f, 0.8f), axis = glm::normalize(glm::vec3(0.2f, 1.0f, -0.4f)), point(2.0f, -1.0f, 0.5f);
  const f32 degrees = 35.0f;
  const glm::quat q_euler(euler), q_axis = glm::angleAxis(glm::radians(degrees), axis);
  // What each row expects, read back from the child: its local values, and its world matrix
  // (the parent's world matrix times the local one unless the row gives it).
  struct Expect {
    glm::vec3 pos;
    glm::quat rotation;
    glm::vec3 scale;
    bool has_world = false;
    glm::mat4 world{1.0f};
  };
  struct Row {
    const char* what;
    bool uniform_parent;
    std::function<void(Turned&)> act;
    std::function<Expect(const Turned&)> expect;
  };
  auto local = [](const glm::vec3& pos, const glm::quat& rotation, const glm::vec3& scale) { return Expect{pos, rotation, scale}; };
  // The local values of a world matrix m under the turned parent (for whole-matrix forms).
  auto from_world = [](const Turned& t, const glm::mat4& m, const glm::vec3& scale) {
    glm::vec3 s, pos;
    glm::quat r;
    tf::decompose(m, s, r, pos);
    Expect e{glm::vec3(glm::inverse(t.parent_world()) * glm::vec4(pos, 1.0f)), glm::inverse(t.pr) * r, scale, true, m};
    return e;
  };
  const Row rows[] = {
      {"translate moves in the parent's space from the current position", false,
       [](Turned& t) { tf::translate(t.child, {0.25f, -0.5f, 1.0f}); },
       [&](const Turned& t) { return local(t.cp + glm::vec3(0.25f, -0.5f, 1.0f), t.cr, t.cs); }},
      {"rotate_euler turns after the current local rotation", false, [&](Turned& t) { tf::rotate_euler(t.child, euler); },
       [&](const Turned& t) { return local(t.cp, t.cr * q_euler, t.cs); }},
      {"rotate_angle_axis turns after the current local rotation", false,
       [&](Turned& t) { tf::rotate_angle_axis(t.child, degrees, axis); },
       [&](const Turned& t) { return local(t.cp, t.cr * q_axis, t.cs); }},
      {"rotate2D turns about the local z after the current rotation", false, [&](Turned& t) { tf::rotate2D(t.child, degrees); },
       [&](const Turned& t) { return local(t.cp, t.cr * glm::angleAxis(glm::radians(degrees), glm::vec3(0, 0, 1)), t.cs); }},
      {"rotate_euler_world turns before the current world rotation", false,
       [&](Turned& t) { tf::rotate_euler_world(t.child, euler); },
       [&](const Turned& t) { return local(t.cp, glm::inverse(t.pr) * (q_euler * (t.pr * t.cr)), t.cs); }},
      {"rotate_angle_axis_world turns before the current world rotation", false,
       [&](Turned& t) { tf::rotate_angle_axis_world(t.child, degrees, axis); },
       [&](const Turned& t) { return local(t.cp, glm::inverse(t.pr) * (q_axis * (t.pr * t.cr)), t.cs); }},
      {"rotate_around turns the world position about the point, the rotation locally", false,
       [&](Turned& t) { tf::rotate_around(t.child, point, axis, degrees); },
       [&](const Turned& t) {
         const glm::vec3 at = point + q_axis * (glm::vec3(t.child_world()[3]) - point);
         return local(glm::vec3(glm::inverse(t.parent_world()) * glm::vec4(at, 1.0f)), t.cr * q_axis, t.cs);
       }},
      {"rotate_around_world turns the world position about the point, the rotation in world space", false,
       [&](Turned& t) { tf::rotate_around_world(t.child, point, axis, degrees); },
       [&](const Turned& t) {
         const glm::vec3 at = point + q_axis * (glm::vec3(t.child_world()[3]) - point);
         return local(glm::vec3(glm::inverse(t.parent_world()) * glm::vec4(at, 1.0f)), glm::inverse(t.pr) * (q_axis * (t.pr * t.cr)), t.cs);
       }},
      {"align_up turns the world up axis the shortest way, before the world rotation", false,
       [](Turned& t) { tf::align_up(t.child, {1.0f, 2.0f, -0.5f}); },
       [](const Turned& t) {
         const glm::quat world = t.pr * t.cr;
         const glm::quat r = glm::rotation(glm::normalize(world * glm::vec3(0, 1, 0)), glm::normalize(glm::vec3(1.0f, 2.0f, -0.5f)));
         return Expect{t.cp, glm::inverse(t.pr) * (r * world), t.cs};
       }},
      {"look_at faces from the world position", false, [](Turned& t) { tf::look_at(t.child, {4.0f, 1.0f, -2.0f}, {0, 1, 0}, false); },
       [](const Turned& t) {
         const glm::vec3 d = glm::normalize(glm::vec3(t.child_world()[3]) - glm::vec3(4.0f, 1.0f, -2.0f));
         return Expect{t.cp, glm::inverse(t.pr) * glm::quatLookAt(d, glm::vec3(0, 1, 0)), t.cs};
       }},
      {"transform_by puts the other's world matrix before the entity's", true, [](Turned& t) { tf::transform_by(t.child, t.other); },
       [&](const Turned& t) { return from_world(t, tf::get_world_matrix(t.other) * t.child_world(), 1.5f * t.cs); }},
      {"translate_by moves by the other's world position in world space", true, [](Turned& t) { tf::translate_by(t.child, t.other); },
       [&](const Turned& t) {
         return from_world(t, glm::translate(glm::mat4(1.0f), tf::get_pos_world(t.other)) * t.child_world(), t.cs);
       }},
      {"rotate_euler_by turns the world matrix about the pivot", true,
       [&](Turned& t) { tf::rotate_euler_by(t.child, euler, point); },
       [&](const Turned& t) {
         const glm::mat4 m = glm::translate(glm::mat4(1.0f), point) * glm::mat4_cast(q_euler) * glm::translate(glm::mat4(1.0f), -point) *
                             t.child_world();
         return from_world(t, m, t.cs);
       }},
      {"scale_by adds to the local scale about the pivot", true,
       [&](Turned& t) { tf::scale_by(t.child, {0.5f, -0.25f, 1.0f}, point); },
       [&](const Turned& t) {
         const glm::vec3 f = glm::vec3(glm::inverse(t.child_world()) * glm::vec4(point, 1.0f)), s = t.cs + glm::vec3(0.5f, -0.25f, 1.0f);
         const glm::mat4 m = t.parent_world() * glm::translate(glm::mat4(1.0f), t.cp) * glm::mat4_cast(t.cr) *
                             glm::translate(glm::mat4(1.0f), f) * glm::scale(glm::mat4(1.0f), s) * glm::translate(glm::mat4(1.0f), -f);
         return from_world(t, m, s);
       }},
      {"set_world_matrix under the parent keeps the local scale", true,
       [](Turned& t) { tf::set_world_matrix(t.child, trs({4.0f, -1.0f, 0.5f}, glm::angleAxis(0.4f, glm::vec3(1, 0, 0)), 2.0f * glm::vec3(0.5f, 1.5f, 2.5f))); },
       [&](const Turned& t) {
         return from_world(t, trs({4.0f, -1.0f, 0.5f}, glm::angleAxis(0.4f, glm::vec3(1, 0, 0)), 2.0f * glm::vec3(0.5f, 1.5f, 2.5f)),
                           glm::vec3(0.5f, 1.5f, 2.5f));
       }},
      {"link keeping the world places the child against the new parent, keeping its scale", false,
       [](Turned& t) { tf::link(t.child, t.other, tf::kKeepWorld); },
       [](const Turned& t) {
         const glm::mat4 o = tf::get_world_matrix(t.other);
         const glm::quat orot = tf::get_rotation_world(t.other);
         return Expect{glm::vec3(glm::inverse(o) * t.child_world()[3]), glm::inverse(orot) * (t.pr * t.cr), t.cs, true,
                       o * trs(glm::vec3(glm::inverse(o) * t.child_world()[3]), glm::inverse(orot) * (t.pr * t.cr), t.cs)};
       }},
      {"unlink keeping the world takes the world values as local ones", true, [](Turned& t) { tf::unlink(t.child, tf::kKeepWorld); },
       [](const Turned& t) {
         const glm::mat4 w = t.child_world();
         return Expect{glm::vec3(w[3]), t.pr * t.cr, 2.0f * t.cs, true, trs(glm::vec3(w[3]), t.pr * t.cr, 2.0f * t.cs)};
       }},
  };
  for (const Row& row : rows) {
    Turned t(row.uniform_parent);
    const Expect want = row.expect(t);
    row.act(t);
    const glm::mat4 world = want.has_world ? want.world : t.parent_world() * trs(want.pos, want.rotation, want.scale);
    EXPECT(std::string(row.what) + ": the local position", near(tf::get_pos(t.child), want.pos, 1e-3f));
    EXPECT(std::string(row.what) + ": the local rotation", same_rotation(tf::get_rotation(t.child), want.rotation, 1e-4f));
    EXPECT(std::string(row.what) + ": the local scale", near(tf::get_scale(t.child), want.scale, 1e-3f));
    EXPECT(std::string(row.what) + ": the world matrix", near(tf::get_world_matrix(t.child), world, 1e-3f));
    // The next local change starts from what the row left: the world matrix follows the local
    // values, with no jump.
    tf::translate(t.child, {0.125f, 0.0f, -0.25f});
    const glm::mat4 above = tf::get_link(t.child) ? tf::get_world_matrix(tf::get_link(t.child)) : glm::mat4(1.0f);
    EXPECT(std::string(row.what) + ": a later move starts from it",
           near(tf::get_world_matrix(t.child), above * trs(want.pos + glm::vec3(0.125f, 0.0f, -0.25f), want.rotation, want.scale), 1e-3f));
  }

  // A parent already turned, scaled and moved, changed by each composing form: its child
  // follows with its own local values untouched.
  const std::function<void(Entity)> parent_steps[] = {
      [&](Entity p) { tf::rotate_euler(p, euler); },
      [&](Entity p) { tf::rotate_euler_world(p, euler); },
      [&](Entity p) { tf::rotate_angle_axis(p, degrees, axis); },
      [](Entity p) { tf::translate(p, {-1.0f, 0.5f, 2.0f}); },
      [&](Entity p) { tf::rotate_around(p, point, axis, degrees); },
      [&](Entity p) { tf::scale_by(p, {0.5f, 0.25f, -0.5f}, point); },
  };
  const char* parent_names[] = {"rotate_euler", "rotate_euler_world", "rotate_angle_axis", "translate", "rotate_around", "scale_by"};
  for (u32 i = 0; i < 6; ++i) {
    Turned t(false);
    parent_steps[i](t.parent);
    EXPECT(std::string(parent_names[i]) + " of the parent: the child follows, its local values kept",
           near(tf::get_world_matrix(t.child), tf::get_world_matrix(t.parent) * trs(t.cp, t.cr, t.cs), 1e-3f) &&
               near(tf::get_pos(t.child), t.cp) && same_rotation(tf::get_rotation(t.child), t.cr) && near(tf::get_scale(t.child), t.cs));
  }
}

#undef X_CHECK

// A parent that loses one of two children still carries the other when it moves.
void unlink_one_of_two() {
  Fixture f;
  Entity a = f.make("A"), b = f.make("B", {1, 0, 0}), c = f.make("C", {0, 1, 0});
  tf::link(b, a, tf::kKeepLocal);
  tf::link(c, a, tf::kKeepLocal);
  tf::unlink(c, tf::kKeepWorld);
  tf::set_pos(a, {0, 0, 5});
  const glm::vec3 pb = tf::get_pos_world(b), pc = tf::get_pos_world(c);
  EXPECT("the child left moves with its parent, the unlinked one stays",
         glm::length(pb - glm::vec3(1, 0, 5)) < 1e-5f && glm::length(pc - glm::vec3(0, 1, 0)) < 1e-5f);
}

void _vorn_test_register_world_transform() {
  vorn::test::register_test("world", "transform.hierarchy", hierarchy);
  vorn::test::register_test("world", "transform.matrix_exact", matrix_exact);
  vorn::test::register_test("world", "transform.snapping", snapping);
  vorn::test::register_test("world", "transform.rotations", rotations);
  vorn::test::register_test("world", "transform.orders", orders);
  vorn::test::register_test("world", "transform.links", links);
  vorn::test::register_test("world", "transform.listeners", listeners);
  vorn::test::register_test("world", "transform.modifier", modifier_hooks);
  vorn::test::register_test("world", "transform.engine_block", engine_block);
  vorn::test::register_test("world", "transform.write_back_events", write_back_events);
  vorn::test::register_test("world", "transform.write_back_rows", write_back_rows);
  vorn::test::register_test("world", "transform.row_edits", row_edits);
  vorn::test::register_test("world", "transform.game_block", game_block);
  vorn::test::register_test("world", "transform.game_block_list_pos", game_block_list_pos);
  vorn::test::register_test("world", "transform.game_block_links", game_block_links);
  vorn::test::register_test("world", "transform.sync", single_sync);
  vorn::test::register_test("world", "transform.many_records", many_records);
  vorn::test::register_test("world", "transform.sync_caches", sync_caches);
  vorn::test::register_test("world", "transform.visual_sync", visual_sync);
  vorn::test::register_test("world", "transform.contexts", context_links);
  vorn::test::register_test("world", "transform.change_rows", change_rows);
  vorn::test::register_test("world", "transform.mesh_sync", mesh_sync);
  vorn::test::register_test("world", "transform.single_value_setters", single_value_setters);
  vorn::test::register_test("world", "transform.unlink one of two", unlink_one_of_two);
}
VORN_TEST_REGISTRAR(_vorn_test_register_world_transform);

}}  // namespace VORN_UNIT

}  // namespace vorn::world::transform_test
