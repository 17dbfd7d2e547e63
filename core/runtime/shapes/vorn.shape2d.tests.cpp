// The "shape2d" suite: the 2D shape and ray stores (creation, transforms, bounds, handles that
// are 0 or stale) and the separating-axis tests (overlaps, containment, ray casts, sweeps).

#include <cmath>
#include <vector>

#include <glm/glm.hpp>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/shapes/vorn.sat2d.h"
#include "core/runtime/shapes/vorn.shape2d.h"
#include "core/runtime/test/vorn.test.h"

namespace vorn::test::shape2d_suite {

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("shape2d");

namespace {

using namespace vorn::shape2d;
using namespace vorn::sat2d;


bool veq(glm::vec2 v, f32 x, f32 y, f32 eps = 1e-4f) { return std::fabs(v.x - x) < eps && std::fabs(v.y - y) < eps; }

// Shapes made by a case, destroyed when it ends.
struct Made {
  std::vector<u32> handles;
  u32 operator()(u32 h) {
    handles.push_back(h);
    return h;
  }
  ~Made() {
    for (u32 h : handles) destroy(h);
  }
};

const glm::vec2 kOne(1.0f);

u32 unit_square(Made& made, glm::vec2 pos) { return made(create_rect(pos, 0, kOne, {1, 1}, false)); }

std::vector<glm::vec2> world(u32 shape) {
  vn::Array<glm::vec2> out(vn::scratch_allocator(), 4);
  get_verts(shape, out);
  return std::vector<glm::vec2>(out.begin(), out.end());
}

// --- the store -------------------------------------------------------------------------------

void creation() {
  Made made;
  u32 tri = made(create_ngon({0, 0}, 0, kOne, 3, 2));
  std::vector<glm::vec2> v = world(tri);
  const f32 angles[3] = {30, -90, -210};
  bool ok = v.size() == 3;
  for (i32 k = 0; k < 3 && ok; ++k) {
    f32 a = angles[k] * 0.017453292f;
    ok = veq(v[(size_t)k], 2 * std::cos(a), 2 * std::sin(a));
  }
  EXPECT("ngon/3 sides at 30, -90 and -210 degrees", ok);
  EXPECT("ngon/12 sides keep 8 vertices", world(made(create_ngon({0, 0}, 0, kOne, 12, 1))).size() == 8);
  EXPECT("ngon/2 sides make nothing", create_ngon({0, 0}, 0, kOne, 2, 1) == 0 && create_ngon({0, 0}, 0, kOne, -3, 1) == 0);
  std::vector<glm::vec2> square = world(made(create_ngon({0, 0}, 0, kOne, 4, 1)));
  EXPECT("ngon/a square has axis-parallel sides", square.size() == 4 && veq(square[0], 0.70710677f, 0.70710677f) &&
                                                       veq(square[1], 0.70710677f, -0.70710677f));

  struct Rect {
    bool centred;
    glm::vec2 corners[4];
  };
  const Rect rects[] = {{false, {{0, 0}, {0, 4}, {2, 4}, {2, 0}}}, {true, {{-1, -2}, {-1, 2}, {1, 2}, {1, -2}}}};
  for (const Rect& r : rects) {
    u32 h = made(create_rect({0, 0}, 0, kOne, {2, 4}, r.centred));
    const Shape2DVerts* sv = verts(get(h));
    bool same = sv && sv->count == 4 && get(h).data_size == 132;
    for (i32 k = 0; k < 4 && same; ++k) same = sv->local[k] == r.corners[k] && sv->world[k] == r.corners[k];
    EXPECT("rect/local vertices, centred or not", same);
  }

  u32 c = made(create_circle({1, 1}, 0, {3, 5}, 2));
  EXPECT("circle/world radius follows scale.x", get_radius(c) == 6.0f && get_bounds(c) == glm::vec2(12, 12) &&
                                                     get(c).data_size == 8 && get_type(c) == kShapeCircle);
  EXPECT("circle/no vertices", world(c).empty());

  const glm::vec2 many[12] = {{0, 0}, {1, 0}, {2, 1}, {2, 2}, {1, 3}, {0, 3}, {-1, 2}, {-1, 1}, {9, 9}, {9, 9}, {9, 9}, {9, 9}};
  u32 p = made(create_poly({0, 0}, 0, kOne, many, 12));
  EXPECT("poly/more than 8 vertices keep the first 8", world(p).size() == 8 && world(p)[7] == many[7]);
  EXPECT("poly/get_radius of a polygon is 0", get_radius(p) == 0.0f && get_type(p) == kShapePoly);
}

void transforms() {
  Made made;
  const glm::vec2 one_vertex[1] = {{1, 0}};
  u32 p = made(create_poly({10, 0}, 0, kOne, one_vertex, 1));
  set_rotation(p, 90);
  EXPECT("rotation/degrees in and out", std::fabs(get_rotation(p) - 90.0f) < 1e-4f);
  EXPECT("rotation/(1, 0) at (10, 0) turns to (10, 1)", veq(world(p)[0], 10, 1));
  set_scale(p, {3, 1});
  set_pos(p, {-2, 5});
  EXPECT("transform/scale then position", veq(world(p)[0], -2, 8) && get_pos(p) == glm::vec2(-2, 5) && get_scale(p) == glm::vec2(3, 1));

  u32 sq = made(create_rect({0, 0}, 45, kOne, {2, 2}, true));
  EXPECT("bounds/a square of side 2 at 45 degrees", veq(get_bounds(sq), 2.8284271f, 2.8284271f));
  u32 empty = made(create_poly({0, 0}, 0, kOne, nullptr, 0));
  EXPECT("bounds/a polygon without vertices", get_bounds(empty) == glm::vec2(0));
}

void handles() {
  Made made;
  u32 a = create_rect({1, 1}, 0, kOne, {1, 1}, false);
  u32 b = made(create_circle({5, 5}, 0, kOne, 1));
  u32 c = made(create_rect({7, 7}, 0, kOne, {1, 1}, false));
  EXPECT("handles/destroy a live shape", destroy(a) && !valid(a) && !destroy(a));
  EXPECT("handles/the others survive the move", valid(b) && valid(c) && get_pos(c) == glm::vec2(7, 7) &&
                                                     world(c)[0] == glm::vec2(7, 7) && get_radius(b) == 1.0f);
  const u32 dead[] = {0u, a, 0x7FFFFFFFu, 12345u};
  for (u32 h : dead) {
    set_pos(h, {3, 3});
    set_rotation(h, 10);
    set_scale(h, {2, 2});
    bool empty = get(h).handle == 0 && get(h).data == nullptr && get_pos(h) == glm::vec2(0) && get_scale(h) == glm::vec2(1) &&
                 world(h).empty() && get_radius(h) == 0 && get_bounds(h) == glm::vec2(0) && !contains(h, {0, 0});
    CollisionResult2D r = collide_shape(h, c);
    SweepResult2D s = sweep_shape(c, h, {1, 1});
    empty = empty && !r.collided && r.shape_a == h && !s.hit && s.t_enter == -1 && s.t_exit == -1;
    EXPECT("handles/0 and stale handles answer the empty record", empty);
  }
  EXPECT("handles/the empty record was not written", get(0).pos == glm::vec2(0) && get(0).scale == glm::vec2(1));

  u32 r = ray_create({0, 0}, {1, 0}, kRayRay);
  ray_set(r, {1, 2}, {3, 4}, kRayLine);
  ray_set_end(r, {5, 6});
  EXPECT("rays/set and get", ray_get_start(r) == glm::vec2(1, 2) && ray_get_end(r) == glm::vec2(5, 6) && ray_get_type(r) == kRayLine);
  ray_set_start(0, {9, 9});
  ray_set_type(0, kRayRay);
  EXPECT("rays/0 stays empty", ray_get_start(0) == glm::vec2(0) && ray_get_type(0) == kRaySegment &&
                                    !raycast_shape(0, b).hit && !raycast_ray(0, r).hit && raycast_ray(r, 0).ray_b == 0);
}

// --- separating-axis tests -------------------------------------------------------------------

void overlaps() {
  Made made;
  u32 a = unit_square(made, {0, 0}), b = unit_square(made, {0.75f, 0}), edge = unit_square(made, {1, 0}),
      apart = unit_square(made, {1.01f, 0});
  CollisionResult2D r = collide_shape(a, b);
  EXPECT("poly/overlap 0.25 with normal (-1, 0)", r.collided && std::fabs(r.overlap - 0.25f) < 1e-6f && veq(r.normal, -1, 0) &&
                                                       veq(r.separation, -0.25f, 0) && r.shape_a == a && r.shape_b == b);
  CollisionResult2D back = collide_shape(b, a);
  EXPECT("poly/the other order pushes the other way", back.collided && veq(back.normal, 1, 0) && veq(back.separation, 0.25f, 0));
  CollisionResult2D touch = collide_shape(a, edge);
  EXPECT("poly/a shared edge collides with overlap 0", touch.collided && touch.overlap == 0.0f);
  EXPECT("poly/a gap separates", !collide_shape(a, apart).collided);

  // A repeated vertex adds no axis of its own: the overlap stays the real one.
  const glm::vec2 doubled[5] = {{0, 0}, {0, 1}, {0, 1}, {1, 1}, {1, 0}};
  u32 d = made(create_poly({0, 0}, 0, kOne, doubled, 5));
  CollisionResult2D rd = collide_shape(d, b);
  EXPECT("poly/a zero-length edge does not zero the overlap", rd.collided && std::fabs(rd.overlap - 0.25f) < 1e-6f);

  // A triangle whose long edge (x + 2y = 4) a square crosses by 0.5 / sqrt(5): the push is
  // along that edge's normal (1, 2) / sqrt(5), in either order; a square past it is apart.
  const glm::vec2 wedge[3] = {{0, 0}, {4, 0}, {0, 2}};
  u32 t = made(create_poly({0, 0}, 0, kOne, wedge, 3));
  u32 across = unit_square(made, {1.5f, 1.0f}), beyond = unit_square(made, {1.7f, 1.2f});
  const f32 depth = 0.5f / std::sqrt(5.0f), nx = 1.0f / std::sqrt(5.0f), ny = 2.0f / std::sqrt(5.0f);
  CollisionResult2D tw = collide_shape(t, across), wt = collide_shape(across, t);
  EXPECT("poly/a slanted edge's overlap and normal", tw.collided && std::fabs(tw.overlap - depth) < 1e-5f &&
                                                         veq(tw.normal, -nx, -ny, 1e-5f) && veq(tw.separation, -nx * depth, -ny * depth, 1e-5f));
  EXPECT("poly/... and the other order", wt.collided && std::fabs(wt.overlap - depth) < 1e-5f && veq(wt.normal, nx, ny, 1e-5f));
  // Bars narrower than the square across its inside: it is pushed out on the shorter side,
  // left past the one nearer its right (0.8), right past the one nearer its left (0.3).
  const struct {
    f32 x, width, push;
  } bars[] = {{0.2f, 0.7f, -0.8f}, {0.1f, 0.2f, 0.3f}};
  for (const auto& bar : bars) {
    u32 tall = made(create_rect({bar.x, -5}, 0, kOne, {bar.width, 10}, false));
    CollisionResult2D br = collide_shape(a, tall);
    EXPECT("poly/a bar at " + std::to_string(bar.x) + " pushes the square by " + std::to_string(bar.push),
           br.collided && std::fabs(br.overlap - std::fabs(bar.push)) < 1e-5f && veq(br.separation, bar.push, 0, 1e-5f));
  }
  {
    // Overlapping triangles (no edge of either faces another edge of it): each push, the
    // chosen one and the other axis set's, parts them, and a little less of the chosen does not.
    u32 state = 12345;
    auto next = [&] { return (state = state * 1664525u + 1013904223u) / 4294967296.0f; };
    i32 pairs = 0;
    bool parted = true;
    for (i32 trial = 0; trial < 200 && pairs < 40; ++trial) {
      glm::vec2 ta[3], tb[3];
      for (glm::vec2& v : ta) v = {next() * 2.0f, next() * 2.0f};
      for (glm::vec2& v : tb) v = {next() * 2.0f, next() * 2.0f};
      auto area = [](const glm::vec2* v) { return (v[1].x - v[0].x) * (v[2].y - v[0].y) - (v[2].x - v[0].x) * (v[1].y - v[0].y); };
      if (std::fabs(area(ta)) < 0.2f || std::fabs(area(tb)) < 0.2f) continue;
      u32 sa = made(create_poly({0, 0}, 0, kOne, ta, 3)), sb = made(create_poly({0, 0}, 0, kOne, tb, 3));
      const CollisionResult2D c = collide_shape(sa, sb);
      if (!c.collided || c.overlap < 0.01f || c.other_overlap < 0.01f) continue;
      pairs += 1;
      for (const glm::vec2 push : {c.separation, c.other_separation}) {
        set_pos(sa, push * 1.001f);
        const bool apart = !collide_shape(sa, sb).collided;
        set_pos(sa, push * 0.99f);
        // A little less than the chosen (least) push leaves them overlapping; the other one
        // is longer, so a little less of it may part them on the chosen axis.
        const bool still = push != c.separation || collide_shape(sa, sb).collided;
        parted = parted && apart && still;
        set_pos(sa, {0, 0});
      }
    }
    EXPECT("poly/each push parts 40 pairs of overlapping triangles, and a little less of the least does not", pairs == 40 && parted);
  }
  EXPECT("poly/a square past the slanted edge is apart", !collide_shape(t, beyond).collided && !collide_shape(beyond, t).collided);

  struct Circles {
    f32 distance;
    bool collided;
    f32 overlap;
  };
  for (Circles c : {Circles{2, false, 0}, Circles{1.5f, true, 0.5f}, Circles{0, true, 2}}) {
    u32 ca = made(create_circle({c.distance, 0}, 0, kOne, 1)), cb = made(create_circle({0, 0}, 0, kOne, 1));
    CollisionResult2D cr = collide_shape(ca, cb);
    glm::vec2 n = c.distance > 0 ? glm::vec2(1, 0) : glm::vec2(0);
    EXPECT("circles/touching is apart; overlap and normal from b to a",
               cr.collided == c.collided && (!c.collided || (std::fabs(cr.overlap - c.overlap) < 1e-6f && veq(cr.normal, n.x, n.y) &&
                                                            veq(cr.separation, c.overlap * n.x, 0))));
  }

  // Circle against polygon: as shape_a the overlap is -o and the normal -axis; as shape_b +o
  // and the axis; separation = o x normal both ways, and it moves shape_a out.
  u32 circ = made(create_circle({1.5f, 0.5f}, 0, kOne, 0.75f));
  CollisionResult2D cp = collide_shape(circ, a), pc = collide_shape(a, circ);
  EXPECT("circle_poly/circle first", cp.collided && std::fabs(cp.overlap + 0.25f) < 1e-5f && veq(cp.normal, 1, 0) && veq(cp.separation, 0.25f, 0));
  EXPECT("circle_poly/polygon first", pc.collided && std::fabs(pc.overlap - 0.25f) < 1e-5f && veq(pc.normal, -1, 0) && veq(pc.separation, -0.25f, 0));
  u32 far_circle = made(create_circle({3, 3}, 0, kOne, 0.5f));
  EXPECT("circle_poly/apart", !collide_shape(far_circle, a).collided && !collide_shape(a, far_circle).collided);

  vn::Array<CollisionResult2D> hits(vn::scratch_allocator(), 4);
  const u32 list[] = {apart, b, 0, circ, edge};
  collide_shapes(a, list, 5, hits);
  EXPECT("collide_shapes/hits in list order", hits.count == 3 && hits[0].shape_b == b && hits[1].shape_b == circ && hits[2].shape_b == edge);
}

void containment() {
  Made made;
  u32 c = made(create_circle({0, 0}, 0, kOne, 1));
  u32 sq = unit_square(made, {0, 0});
  struct Point {
    u32 shape;
    glm::vec2 p;
    bool inside;
  };
  const Point points[] = {
      {c, {1, 0}, true},        {c, {0.8f, 0.6f}, true}, {c, {1.01f, 0}, false},
      {sq, {0.5f, 0.5f}, true}, {sq, {1.5f, 0.5f}, false},
      {sq, {0.5f, 1.0f}, true},  // level with the top vertices: counted by y_i < p.y <= y_j
      {sq, {0.5f, 0.0f}, false}, {sq, {0.0f, 0.5f}, false}, {sq, {1.0f, 0.5f}, true},
  };
  for (const Point& p : points) EXPECT("contains/rim and half-open edges", contains(p.shape, p.p) == p.inside);
  // A triangle: inside, past its slanted edge, and beside, above and below it.
  const glm::vec2 wedge[3] = {{0, 0}, {4, 0}, {0, 2}};
  u32 t = made(create_poly({0, 0}, 0, kOne, wedge, 3));
  const struct {
    glm::vec2 p;
    bool inside;
  } around[] = {{{1, 0.5f}, true}, {{3, 0.4f}, true}, {{3, 1.5f}, false}, {{-1, 1}, false}, {{1, 3}, false}, {{1, -1}, false}, {{5, 0.5f}, false}};
  for (const auto& a : around)
    EXPECT("contains/a triangle at " + std::to_string(a.p.x) + ", " + std::to_string(a.p.y), contains(t, a.p) == a.inside);
}

void rays() {
  Made made;
  u32 a = ray_create({0, 0}, {2, 0}, kRaySegment), b = ray_create({1, -1}, {1, 1}, kRaySegment);
  RayRayHit2D rr = raycast_ray(a, b);
  EXPECT("ray_ray/segments cross at 0.5 and 0.5", rr.hit && rr.t_a == 0.5f && rr.t_b == 0.5f && rr.ray_a == a && rr.ray_b == b);
  u32 starts_on = ray_create({1, 0}, {1, 1}, kRaySegment), ends_on = ray_create({1, -1}, {1, 0}, kRaySegment);
  EXPECT("ray_ray/starting on the other misses, ending on it hits", !raycast_ray(a, starts_on).hit && raycast_ray(a, ends_on).hit);
  u32 parallel = ray_create({0, 1}, {2, 1}, kRayLine);
  u32 behind = ray_create({-1, -1}, {-1, 1}, kRaySegment);
  u32 as_line = ray_create({0, 0}, {2, 0}, kRayLine), as_ray = ray_create({0, 0}, {2, 0}, kRayRay);
  EXPECT("ray_ray/parallel never hits", !raycast_ray(as_line, parallel).hit);
  EXPECT("ray_ray/behind the start: only a line", !raycast_ray(a, behind).hit && !raycast_ray(as_ray, behind).hit &&
                                                       raycast_ray(as_line, behind).hit && raycast_ray(as_line, behind).t_a == -0.5f);
  vn::Array<RayRayHit2D> rhits(vn::scratch_allocator(), 4);
  const u32 others[] = {starts_on, b, ends_on};
  raycast_rays(a, others, 3, rhits);
  EXPECT("raycast_rays/hits in list order", rhits.count == 2 && rhits[0].ray_b == b && rhits[1].ray_b == ends_on);

  u32 circle_shape = made(create_circle({0, 0}, 0, kOne, 1));
  u32 seg = ray_create({-2, 0}, {2, 0}, kRaySegment);
  RayHit2D h = raycast_shape(seg, circle_shape);
  EXPECT("ray_circle/0.25 and 0.75 with outward normals", h.hit && std::fabs(h.t_near - 0.25f) < 1e-6f && std::fabs(h.t_far - 0.75f) < 1e-6f &&
                                                               veq(h.normal_near, -1, 0) && veq(h.normal_far, 1, 0));
  u32 past = ray_create({2, 0}, {4, 0}, kRaySegment), past_line = ray_create({2, 0}, {4, 0}, kRayLine);
  EXPECT("ray_circle/behind the start: only a line", !raycast_shape(past, circle_shape).hit && raycast_shape(past_line, circle_shape).hit);
  u32 from_centre = ray_create({0, 0}, {2, 0}, kRaySegment);
  RayHit2D fc = raycast_shape(from_centre, circle_shape);
  EXPECT("ray_circle/a segment from inside hits on its way out", fc.hit && std::fabs(fc.t_near + 0.5f) < 1e-6f && std::fabs(fc.t_far - 0.5f) < 1e-6f);
  u32 short_of = ray_create({-5, 0}, {-3, 0}, kRaySegment);
  EXPECT("ray_circle/a segment that ends before the circle misses", !raycast_shape(short_of, circle_shape).hit);
  u32 point_ray = ray_create({0, 0}, {0, 0}, kRayLine);
  EXPECT("ray_circle/a ray of no length hits nothing", !raycast_shape(point_ray, circle_shape).hit);

  u32 sq = unit_square(made, {1, -0.5f});
  RayHit2D hp = raycast_shape(seg, sq);
  EXPECT("ray_poly/through a square", hp.hit && std::fabs(hp.t_near - 0.75f) < 1e-6f && std::fabs(hp.t_far - 1.0f) < 1e-6f &&
                                           std::fabs(std::fabs(hp.normal_near.x) - 1) < 1e-6f);
  u32 short_seg = ray_create({-2, 0}, {0.5f, 0}, kRaySegment);
  EXPECT("ray_poly/a segment that stops short misses", !raycast_shape(short_seg, sq).hit);
  u32 from_inside = ray_create({1.5f, 0}, {3, 0}, kRayRay);
  RayHit2D hi = raycast_shape(from_inside, sq);
  EXPECT("ray_poly/a ray starting inside hits on its way out", hi.hit && hi.t_near < 0 && std::fabs(hi.t_far - 1.0f / 3.0f) < 1e-5f);
  vn::Array<RayHit2D> hits(vn::scratch_allocator(), 4);
  const u32 shapes[] = {sq, 0, circle_shape};
  raycast_shapes(seg, shapes, 3, hits);
  EXPECT("raycast_shapes/hits in list order", hits.count == 2 && hits[0].shape == sq && hits[1].shape == circle_shape);
}

void sweeps() {
  Made made;
  u32 a = unit_square(made, {0, 0}), b = unit_square(made, {2, 0}), up = unit_square(made, {2, 2});
  SweepResult2D s = sweep_shape(a, b, {2, 0});
  EXPECT("sweep/poly 0.5 to 1.5", s.hit && std::fabs(s.t_enter - 0.5f) < 1e-6f && std::fabs(s.t_exit - 1.5f) < 1e-6f &&
                                       veq(s.normal_enter, -1, 0) && veq(s.normal_exit, 1, 0) && s.shape_a == a && s.shape_b == b);
  EXPECT("sweep/offset by 2 misses", !sweep_shape(a, up, {2, 0}).hit && sweep_shape(a, up, {2, 0}).t_enter == -1);
  // Triangles, each with one edge along the motion: one above or below the other passes it,
  // in either winding (so that each edge's normal faces either way once).
  const glm::vec2 low[3] = {{0, 0}, {1, 0}, {0, 1}};
  const glm::vec2 high_ccw[3] = {{0, 1}, {0, 0}, {1, 1}}, high_cw[3] = {{0, 1}, {1, 1}, {0, 0}};
  u32 ta = made(create_poly({0, 0}, 0, kOne, low, 3));
  for (const glm::vec2* high : {high_ccw, high_cw})
    for (f32 y : {3.0f, -4.0f}) {
      u32 tb = made(create_poly({-5, y}, 0, kOne, high, 3));
      EXPECT("sweep/a triangle " + std::string(y > 0 ? "above" : "below") + " the path misses",
             !sweep_shape(ta, tb, {10, 0}).hit && !sweep_shape(tb, ta, {-10, 0}).hit);
    }
  u32 down = unit_square(made, {2, -2});
  EXPECT("sweep/offset by -2 misses", !sweep_shape(a, down, {2, 0}).hit && !sweep_shape(down, a, {-2, 0}).hit);
  SweepResult2D slow = sweep_shape(a, b, {0.5f, 0});
  EXPECT("sweep/times past 1 are reported", slow.hit && std::fabs(slow.t_enter - 2) < 1e-5f && std::fabs(slow.t_exit - 6) < 1e-5f);
  EXPECT("sweep/moving away enters behind", sweep_shape(a, b, {-1, 0}).hit && sweep_shape(a, b, {-1, 0}).t_exit < 0);

  u32 ca = made(create_circle({0, 0}, 0, kOne, 1)), cb = made(create_circle({5, 0}, 0, kOne, 1));
  SweepResult2D cc = sweep_shape(ca, cb, {5, 0});
  EXPECT("sweep/circles meet at 3 of 5", cc.hit && std::fabs(cc.t_enter - 0.6f) < 1e-5f && std::fabs(cc.t_exit - 1.4f) < 1e-5f &&
                                              veq(cc.normal_enter, -1, 0));
  EXPECT("sweep/circles that pass miss", !sweep_shape(ca, cb, {0, 5}).hit);

  // A circle swept at a square's face, then at its corner (rounded by the radius).
  u32 face = made(create_circle({-2, 0.5f}, 0, kOne, 0.5f));
  SweepResult2D cf = sweep_shape(face, a, {4, 0});
  EXPECT("sweep/circle to face", cf.hit && std::fabs(cf.t_enter - 0.375f) < 1e-5f && std::fabs(cf.t_exit - 0.875f) < 1e-5f &&
                                      veq(cf.normal_enter, -1, 0));
  SweepResult2D fc = sweep_shape(a, face, {-4, 0});
  EXPECT("sweep/polygon first flips the normals", fc.hit && std::fabs(fc.t_enter - 0.375f) < 1e-5f && veq(fc.normal_enter, 1, 0));
  u32 corner = made(create_circle({-2, 1.3f}, 0, kOne, 0.5f));
  SweepResult2D cr = sweep_shape(corner, a, {4, 0});
  f32 enter_x = -std::sqrt(0.25f - 0.09f);  // first contact with the corner (0, 1)
  EXPECT("sweep/circle to corner", cr.hit && std::fabs(cr.t_enter - (enter_x + 2) / 4) < 1e-4f &&
                                        veq(cr.normal_enter, enter_x / 0.5f, 0.3f / 0.5f, 1e-3f));
  u32 clear = made(create_circle({-2, 1.6f}, 0, kOne, 0.5f));
  EXPECT("sweep/circle past the corner misses", !sweep_shape(clear, a, {4, 0}).hit);
}

}  // namespace

void register_cases() {
  register_test("shape2d", "creation", creation);
  register_test("shape2d", "transforms", transforms);
  register_test("shape2d", "handles", handles);
  register_test("shape2d", "overlaps", overlaps);
  register_test("shape2d", "containment", containment);
  register_test("shape2d", "rays", rays);
  register_test("shape2d", "sweeps", sweeps);
}

VORN_TEST_REGISTRAR(register_cases);

}}  // namespace VORN_UNIT

}  // namespace vorn::test::shape2d_suite
