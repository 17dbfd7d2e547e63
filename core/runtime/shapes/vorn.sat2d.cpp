// The separating-axis tests of vorn.sat2d.h. Edge axes are (-dy, dx)/|d| for the edge from
// vertex i to i + 1; a zero-length edge has no axis and is skipped.

#include "core/runtime/shapes/vorn.sat2d.h"

#include <cmath>

#include <glm/geometric.hpp>

#include "core/runtime/shapes/vorn.shape2d.h"

namespace vorn::sat2d {

using namespace vorn::shape2d;

namespace {

constexpr f32 kF = 3.4028235e38f;

struct Axes {
  bool collided = false;
  f32 overlap = 0.0f;
  glm::vec2 normal{0.0f};
  glm::vec2 separation{0.0f};
};

struct Sweep {
  bool hit = false;
  f32 enter = 0.0f, exit = 0.0f;
  glm::vec2 n_enter{0.0f}, n_exit{0.0f};
};

struct Cast {
  bool hit = false;
  f32 t_near = 0.0f, t_far = 0.0f;
  glm::vec2 n_near{0.0f}, n_far{0.0f};
};

// The axis of edge i; false for a zero-length edge.
bool edge_axis(const glm::vec2* v, i32 count, i32 i, glm::vec2& n) {
  glm::vec2 d = v[i + 1 == count ? 0 : i + 1] - v[i];
  f32 len = std::sqrt(d.x * d.x + d.y * d.y);
  if (!(len > 0.0f)) return false;
  f32 inv = 1.0f / len;
  n = glm::vec2(-d.y * inv, d.x * inv);
  return true;
}

void project(const glm::vec2* v, i32 count, glm::vec2 n, f32& lo, f32& hi) {
  lo = kF;
  hi = -kF;
  for (i32 i = 0; i < count; ++i) {
    f32 d = v[i].x * n.x + v[i].y * n.y;
    lo = d < lo ? d : lo;
    hi = d > hi ? d : hi;
  }
}

Axes poly_axes(const Shape2DVerts& A, const Shape2DVerts& B, bool flipped) {
  Axes r;
  f32 best = kF, depth = 0.0f;
  glm::vec2 normal(0.0f);
  for (i32 i = 0; i < A.count; ++i) {
    // Projections on the edge's unscaled perpendicular, scaled to unit length afterwards: the
    // separation test does not depend on the scale, and the root stays off the projections' path.
    glm::vec2 d = A.world[i + 1 == A.count ? 0 : i + 1] - A.world[i];
    glm::vec2 raw(-d.y, d.x);
    f32 len2 = raw.x * raw.x + raw.y * raw.y;
    if (!(len2 > 0.0f)) continue;
    f32 min_a, max_a, min_b, max_b;
    project(A.world, A.count, raw, min_a, max_a);
    project(B.world, B.count, raw, min_b, max_b);
    if (min_a - max_b > 0.0f || min_b - max_a > 0.0f) return r;
    f32 inv = 1.0f / std::sqrt(len2);
    min_a *= inv;
    max_a *= inv;
    min_b *= inv;
    max_b *= inv;
    f32 I = std::fabs(min_a - max_b) < std::fabs(min_b - max_a) ? max_b - min_a : min_b - max_a;
    if (std::fabs(I) < best) {
      best = std::fabs(I);
      f32 J = flipped ? -I : I;
      depth = std::fabs(J);
      glm::vec2 n = raw * inv;
      normal = J < 0.0f ? -n : n;
    }
  }
  r.collided = true;
  r.overlap = depth;
  r.normal = normal;
  r.separation = depth * normal;
  return r;
}

CollisionResult2D poly_poly(const Shape2D& a, const Shape2D& b, CollisionResult2D r) {
  const Shape2DVerts *A = verts(a), *B = verts(b);
  Axes first = poly_axes(*A, *B, false);
  if (!first.collided) return r;
  Axes second = poly_axes(*B, *A, true);
  if (!second.collided) return r;
  bool take_first = std::fabs(second.overlap) > std::fabs(first.overlap);
  const Axes& chosen = take_first ? first : second;
  const Axes& other = take_first ? second : first;
  r.overlap = chosen.overlap;
  r.separation = chosen.separation;
  r.normal = chosen.normal;
  r.other_overlap = other.overlap;
  r.other_separation = other.separation;
  r.other_normal = other.normal;
  r.collided = 1;
  return r;
}

CollisionResult2D circle_poly(const Shape2D& c, const Shape2D& p, bool flipped, CollisionResult2D r) {
  const Shape2DVerts* P = verts(p);
  glm::vec2 centre = c.pos;
  f32 radius = circle(c)->world_radius;
  if (P->count <= 0) return r;
  i32 nearest = 0;
  f32 best_d2 = kF;
  for (i32 i = 0; i < P->count; ++i) {
    glm::vec2 d = P->world[i] - centre;
    f32 d2 = glm::dot(d, d);
    if (d2 < best_d2) {
      best_d2 = d2;
      nearest = i;
    }
  }
  bool found = false;
  f32 best_o = 0.0f;
  glm::vec2 best_axis(0.0f);
  auto test = [&](glm::vec2 n) {
    f32 lo, hi;
    project(P->world, P->count, n, lo, hi);
    f32 k = glm::dot(centre, n);
    if (lo - k > radius || hi - k < -radius) return false;
    f32 o = (k + radius) - lo;
    if (!found || std::fabs(o) < std::fabs(best_o)) {
      found = true;
      best_o = o;
      best_axis = n;
    }
    return true;
  };
  glm::vec2 to_vertex = P->world[nearest] - centre;
  f32 len = std::sqrt(glm::dot(to_vertex, to_vertex));
  if (len > 0.0f && !test(to_vertex / len)) return r;
  for (i32 i = 0; i < P->count; ++i) {
    glm::vec2 n;
    if (edge_axis(P->world, P->count, i, n) && !test(n)) return r;
  }
  f32 signed_o = flipped ? best_o : -best_o;
  r.overlap = signed_o;
  r.separation = best_axis * signed_o;
  r.normal = flipped ? best_axis : -best_axis;
  r.collided = 1;
  return r;
}

CollisionResult2D circle_circle(const Shape2D& a, const Shape2D& b, CollisionResult2D r) {
  glm::vec2 d = a.pos - b.pos;
  f32 s = circle(a)->world_radius + circle(b)->world_radius;
  f32 d2 = glm::dot(d, d);
  if (!(s * s > d2)) return r;
  f32 len = std::sqrt(d2);
  glm::vec2 n = len > 0.0f ? d / len : glm::vec2(0.0f);
  r.overlap = s - len;
  r.separation = r.overlap * n;
  r.normal = n;
  r.collided = 1;
  return r;
}

bool accept_ray_ray(u8 type, f32 t) {
  switch (type) {
    case kRaySegment: return t > 0.0f && t <= 1.0f;
    case kRayRay: return t > 0.0f;
    case kRayLine: return t == t;
    default: return false;
  }
}

bool accept_shape_t(u8 type, f32 t) {
  switch (type) {
    case kRaySegment: return t >= 0.0f && t <= 1.0f;
    case kRayRay: return t >= 0.0f;
    case kRayLine: return t == t;
    default: return false;
  }
}

glm::vec2 unit_or_zero(glm::vec2 v) {
  f32 len = std::sqrt(glm::dot(v, v));
  return len > 0.0f ? v / len : glm::vec2(0.0f);
}

Cast ray_circle(glm::vec2 start, glm::vec2 end, u8 type, glm::vec2 centre, f32 radius) {
  Cast c;
  glm::vec2 D = end - start, m = start - centre;
  f32 a = glm::dot(D, D), b = 2.0f * glm::dot(m, D), q = glm::dot(m, m) - radius * radius;
  if (!(a > 0.0f)) return c;  // a ray of no length has no direction
  f32 disc = b * b - 4.0f * a * q;
  if (!(disc >= 0.0f)) return c;
  f32 root = std::sqrt(disc);
  f32 t1 = (-b - root) / (2.0f * a), t2 = (root - b) / (2.0f * a);
  if (!accept_shape_t(type, t1) && !accept_shape_t(type, t2)) return c;
  c.hit = true;
  c.t_near = t1;
  c.t_far = t2;
  c.n_near = unit_or_zero(start + t1 * D - centre);
  c.n_far = unit_or_zero(start + t2 * D - centre);
  return c;
}

Cast ray_poly(glm::vec2 s, glm::vec2 end, u8 type, const glm::vec2* v, i32 count) {
  Cast c;
  glm::vec2 D = end - s;
  f32 t_near = kF, t_far = -kF;
  glm::vec2 n_near(0.0f), n_far(0.0f);
  for (i32 k = 0; k < count; ++k) {
    i32 from = k == 0 ? count - 1 : k - 1, to = k == 0 ? 0 : k;
    glm::vec2 p = v[from], E = v[to] - p;
    f32 den = E.y * D.x - E.x * D.y;
    if (den == 0.0f) continue;
    f32 u = (D.x * (s.y - p.y) - (s.x - p.x) * D.y) / den;
    if (!(u >= 0.0f && u < 1.0f)) continue;
    f32 t = (E.x * (s.y - p.y) - E.y * (s.x - p.x)) / den;
    if (t < t_near) {
      t_near = t;
      n_near = glm::vec2(-E.y, E.x);
    }
    if (t > t_far) {
      t_far = t;
      n_far = glm::vec2(-E.y, E.x);
    }
  }
  bool accept = false;
  switch (type) {
    case kRaySegment: accept = (t_near >= 0.0f && t_near <= 1.0f) || (t_far >= 0.0f && t_far <= 1.0f); break;
    case kRayRay: accept = (t_near >= 0.0f && t_near != kF) || t_far >= 0.0f; break;
    case kRayLine: accept = t_near != kF; break;
    default: break;
  }
  if (!accept) return c;
  c.hit = true;
  c.t_near = t_near;
  c.t_far = t_far;
  c.n_near = unit_or_zero(n_near);
  c.n_far = unit_or_zero(n_far);
  return c;
}

Sweep sweep_poly_axes(const Shape2DVerts& A, const Shape2DVerts& B, glm::vec2 v, bool flipped) {
  Sweep r;
  glm::vec2 w = (flipped ? -1.0f : 1.0f) * v;
  f32 enter = -kF, exit = kF;
  glm::vec2 ne(0.0f), nx(0.0f);
  for (i32 i = 0; i < A.count; ++i) {
    glm::vec2 n;
    if (!edge_axis(A.world, A.count, i, n)) continue;
    f32 G = glm::dot(n, w);
    f32 H = G < 0.0f ? -1.0f : 1.0f;
    f32 min_a, max_a, min_b, max_b;
    project(A.world, A.count, n * H, min_a, max_a);
    project(B.world, B.count, n * H, min_b, max_b);
    if (G == 0.0f) {
      if (min_b >= max_a || min_a >= max_b) return r;
    } else {
      f32 te = (min_b - max_a) / std::fabs(G), tx = (max_b - min_a) / std::fabs(G);
      if (te > enter) {
        enter = te;
        ne = n;
      } else if (te == enter && H == 1.0f) {
        ne = n;
      }
      if (tx < exit) {
        exit = tx;
        nx = n;
      } else if (tx == exit && G < 0.0f) {
        nx = n;
      }
    }
    if (enter > exit) return r;
  }
  if (!(enter <= exit)) return r;
  r.hit = true;
  r.enter = enter;
  r.exit = exit;
  r.n_enter = flipped ? ne : -ne;
  r.n_exit = flipped ? nx : -nx;
  return r;
}

SweepResult2D sweep_poly_poly(const Shape2D& a, const Shape2D& b, glm::vec2 v, SweepResult2D r) {
  Sweep first = sweep_poly_axes(*verts(a), *verts(b), v, false);
  if (!first.hit) return r;
  Sweep second = sweep_poly_axes(*verts(b), *verts(a), v, true);
  if (!second.hit || !(first.enter <= second.exit) || !(second.enter <= first.exit)) return r;
  f32 te = std::fmax(first.enter, second.enter), tx = std::fmin(first.exit, second.exit);
  if (te == tx) return r;
  r.t_enter = te;
  r.t_exit = tx;
  r.normal_enter = first.enter < second.enter ? second.n_enter : first.n_enter;
  r.normal_exit = second.exit < first.exit ? second.n_exit : first.n_exit;
  r.hit = 1;
  return r;
}

SweepResult2D sweep_circle_poly(const Shape2D& c, const Shape2D& p, glm::vec2 v, bool flipped, SweepResult2D r) {
  const Shape2DVerts& P = *verts(p);
  if (P.count <= 0) return r;
  f32 radius = circle(c)->world_radius;
  f32 s = flipped ? -1.0f : 1.0f;
  // The polygon grown by the radius: each vertex moves to where its two shifted edges meet.
  Shape2DVerts grown = P;
  for (i32 i = 0; i < P.count; ++i) {
    glm::vec2 vi = P.world[i];
    glm::vec2 b = vi - P.world[(i + P.count - 1) % P.count], e = P.world[(i + 1) % P.count] - vi;
    glm::vec2 f = unit_or_zero(glm::vec2(-b.y, b.x)) * radius, o = unit_or_zero(glm::vec2(-e.y, e.x)) * radius;
    f32 cross_be = b.x * e.y - b.y * e.x;
    glm::vec2 dof = o - f;
    if (cross_be != 0.0f) grown.world[i] = vi + f + b * ((dof.x * e.y - dof.y * e.x) / cross_be);
    else grown.world[i] = vi + f;
  }
  glm::vec2 start = c.pos, end = c.pos + s * v;
  Cast cast = ray_poly(start, end, kRayLine, grown.world, grown.count);
  if (!cast.hit) return r;
  glm::vec2 p_near = start * (1.0f - cast.t_near) + end * cast.t_near;
  glm::vec2 p_far = start * (1.0f - cast.t_far) + end * cast.t_far;
  for (i32 i = 0; i < P.count; ++i) {
    glm::vec2 vi = P.world[i];
    glm::vec2 b = vi - P.world[(i + P.count - 1) % P.count], e = P.world[(i + 1) % P.count] - vi;
    if (glm::dot(b, p_near - vi) > 0.0f && glm::dot(e, p_near - vi) < 0.0f) {
      Cast corner = ray_circle(start, end, kRayLine, vi, radius);
      if (!corner.hit) return r;
      cast.t_near = corner.t_near;
      cast.n_near = corner.n_near;
    }
    if (glm::dot(b, p_far - vi) > 0.0f && glm::dot(e, p_far - vi) < 0.0f) {
      Cast corner = ray_circle(start, end, kRayLine, vi, radius);
      if (!corner.hit) return r;
      cast.t_far = corner.t_far;
      cast.n_far = corner.n_far;
    }
  }
  if (cast.t_near == cast.t_far) return r;
  r.t_enter = cast.t_near;
  r.t_exit = cast.t_far;
  r.normal_enter = flipped ? -cast.n_near : cast.n_near;
  r.normal_exit = flipped ? -cast.n_far : cast.n_far;
  r.hit = 1;
  return r;
}

SweepResult2D sweep_circle_circle(const Shape2D& a, const Shape2D& b, glm::vec2 v, bool flipped, SweepResult2D r) {
  glm::vec2 start = a.pos, end = a.pos + (flipped ? -1.0f : 1.0f) * v;
  Cast cast = ray_circle(start, end, kRayLine, b.pos, circle(a)->world_radius + circle(b)->world_radius);
  if (!cast.hit || cast.t_near == cast.t_far) return r;
  r.t_enter = cast.t_near;
  r.t_exit = cast.t_far;
  r.normal_enter = flipped ? -cast.n_near : cast.n_near;
  r.normal_exit = flipped ? -cast.n_far : cast.n_far;
  r.hit = 1;
  return r;
}

// Both live with their vertex data.
bool usable(const Shape2D& s) { return s.handle != 0 && (verts(s) || circle(s)); }

}  // namespace

CollisionResult2D collide_shape(u32 shape_a, u32 shape_b) {
  CollisionResult2D r;
  r.shape_a = shape_a;
  r.shape_b = shape_b;
  const Shape2D &a = get(shape_a), &b = get(shape_b);
  if (!usable(a) || !usable(b)) return r;
  bool ca = a.type == kShapeCircle, cb = b.type == kShapeCircle;
  if (ca && cb) return circle_circle(a, b, r);
  if (ca) return circle_poly(a, b, false, r);
  if (cb) return circle_poly(b, a, true, r);
  return poly_poly(a, b, r);
}

void collide_shapes(u32 shape_a, const u32* shapes, i32 count, vn::Array<CollisionResult2D>& out) {
  for (i32 i = 0; shapes && i < count; ++i) {
    CollisionResult2D r = collide_shape(shape_a, shapes[i]);
    if (r.collided) vn::array::push(out, r);
  }
}

bool contains(u32 shape, glm::vec2 p) {
  const Shape2D& s = get(shape);
  if (const Shape2DCircle* c = circle(s)) return c->world_radius >= glm::length(p - s.pos);
  const Shape2DVerts* v = verts(s);
  if (!v) return false;
  bool inside = false;
  for (i32 i = 0, j = v->count - 1; i < v->count; j = i++) {
    glm::vec2 a = v->world[i], b = v->world[j];
    if ((p.y > a.y && p.y <= b.y) || (p.y <= a.y && p.y > b.y)) {
      f32 x = a.x + (p.y - a.y) / (b.y - a.y) * (b.x - a.x);
      if (p.x > x) inside = !inside;
    }
  }
  return inside;
}

SweepResult2D sweep_shape(u32 shape_a, u32 shape_b, glm::vec2 velocity) {
  SweepResult2D r;
  r.shape_a = shape_a;
  r.shape_b = shape_b;
  const Shape2D &a = get(shape_a), &b = get(shape_b);
  if (!usable(a) || !usable(b)) return r;
  bool ca = a.type == kShapeCircle, cb = b.type == kShapeCircle;
  if (ca && cb) return sweep_circle_circle(a, b, velocity, false, r);
  if (ca) return sweep_circle_poly(a, b, velocity, false, r);
  if (cb) return sweep_circle_poly(b, a, velocity, true, r);
  return sweep_poly_poly(a, b, velocity, r);
}

RayHit2D raycast_shape(u32 ray, u32 shape) {
  RayHit2D r;
  r.ray = ray;
  r.shape = shape;
  const Shape2D& s = get(shape);
  if (!ray_valid(ray) || !usable(s)) return r;
  const Ray2D& R = ray_get(ray);
  Cast c = s.type == kShapeCircle ? ray_circle(R.start, R.end, R.type, s.pos, circle(s)->world_radius)
                                  : ray_poly(R.start, R.end, R.type, verts(s)->world, verts(s)->count);
  if (!c.hit) return r;
  r.t_near = c.t_near;
  r.t_far = c.t_far;
  r.normal_near = c.n_near;
  r.normal_far = c.n_far;
  r.hit = 1;
  return r;
}

void raycast_shapes(u32 ray, const u32* shapes, i32 count, vn::Array<RayHit2D>& out) {
  for (i32 i = 0; shapes && i < count; ++i) {
    RayHit2D r = raycast_shape(ray, shapes[i]);
    if (r.hit) vn::array::push(out, r);
  }
}

RayRayHit2D raycast_ray(u32 ray_a, u32 ray_b) {
  RayRayHit2D r;
  r.ray_a = ray_a;
  r.ray_b = ray_b;
  if (!ray_valid(ray_a) || !ray_valid(ray_b)) return r;
  const Ray2D &A = ray_get(ray_a), &B = ray_get(ray_b);
  glm::vec2 D1 = A.end - A.start, D2 = B.end - B.start, w = A.start - B.start;
  f32 den = D1.x * D2.y - D1.y * D2.x;
  if (den == 0.0f) return r;
  f32 ta = (D2.x * w.y - w.x * D2.y) / den, tb = (D1.x * w.y - w.x * D1.y) / den;
  if (!accept_ray_ray(A.type, ta) || !accept_ray_ray(B.type, tb)) return r;
  r.t_a = ta;
  r.t_b = tb;
  r.hit = 1;
  return r;
}

void raycast_rays(u32 ray, const u32* rays, i32 count, vn::Array<RayRayHit2D>& out) {
  for (i32 i = 0; rays && i < count; ++i) {
    RayRayHit2D r = raycast_ray(ray, rays[i]);
    if (r.hit) vn::array::push(out, r);
  }
}

}  // namespace vorn::sat2d
