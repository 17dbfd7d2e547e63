// The BVH kit: binned-SAH builds over boxes, triangles and instances, rotations that lower
// the surface-area cost, compaction, counts and closest-hit rays. See vorn.bvh.kit.h.

#include "core/runtime/shapes/vorn.bvh.kit.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace vorn::bvh_kit {

namespace {

constexpr float kBig = 1e30f;

inline float fmin_(float a, float b) { return a < b ? a : b; }
inline float fmax_(float a, float b) { return a > b ? a : b; }

inline bool finite_box(const float* mn, const float* mx) {
  return std::isfinite(mn[0]) && std::isfinite(mn[1]) && std::isfinite(mn[2]) && std::isfinite(mx[0]) &&
         std::isfinite(mx[1]) && std::isfinite(mx[2]);
}

// The builder prices in doubles: areas of float boxes can pass the float range.
inline double area_d(const float* mn, const float* mx) {
  double ex = (double)mx[0] - mn[0], ey = (double)mx[1] - mn[1], ez = (double)mx[2] - mn[2];
  if (!(ex >= 0 && ey >= 0 && ez >= 0)) return 0.0;
  return ex * ey + ey * ez + ez * ex;
}

inline void empty_bounds(float* mn, float* mx) {
  mn[0] = mn[1] = mn[2] = kBig;
  mx[0] = mx[1] = mx[2] = -kBig;
}

inline void grow(float* mn, float* mx, const float* bmn, const float* bmx) {
  for (int a = 0; a < 3; ++a) {
    mn[a] = fmin_(mn[a], bmn[a]);
    mx[a] = fmax_(mx[a], bmx[a]);
  }
}

void* aligned_allocate(u64 bytes, void*) {
  u64 size = (bytes + 63) & ~u64(63);
  if (size == 0) size = 64;
  return std::aligned_alloc(64, size);
}
void aligned_release(void* pointer, void*) { std::free(pointer); }

// Row-major 4x4 inverse by Gauss-Jordan elimination with partial pivoting; false (out all
// zero) for a singular matrix.
bool invert(const float in[16], float out[16]) {
  double m[4][8];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      m[r][c] = in[r * 4 + c];
      m[r][c + 4] = r == c ? 1.0 : 0.0;
    }
  for (int col = 0; col < 4; ++col) {
    int pivot = col;
    for (int r = col + 1; r < 4; ++r)
      if (std::fabs(m[r][col]) > std::fabs(m[pivot][col])) pivot = r;
    if (!(std::fabs(m[pivot][col]) > 1e-30)) {
      memset(out, 0, 16 * sizeof(float));
      return false;
    }
    if (pivot != col)
      for (int c = 0; c < 8; ++c) std::swap(m[pivot][c], m[col][c]);
    double inv = 1.0 / m[col][col];
    for (int c = 0; c < 8; ++c) m[col][c] *= inv;
    for (int r = 0; r < 4; ++r) {
      if (r == col || m[r][col] == 0.0) continue;
      double f = m[r][col];
      for (int c = 0; c < 8; ++c) m[r][c] -= f * m[col][c];
    }
  }
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out[r * 4 + c] = (float)m[r][c + 4];
  return true;
}

inline void transform_point(const float m[16], const float p[3], float out[3]) {
  for (int r = 0; r < 3; ++r) out[r] = m[r * 4 + 0] * p[0] + m[r * 4 + 1] * p[1] + m[r * 4 + 2] * p[2] + m[r * 4 + 3];
}
inline void transform_vector(const float m[16], const float v[3], float out[3]) {
  for (int r = 0; r < 3; ++r) out[r] = m[r * 4 + 0] * v[0] + m[r * 4 + 1] * v[1] + m[r * 4 + 2] * v[2];
}

inline float reciprocal(float c) { return std::fabs(c) > 1e-12f ? 1.0f / c : (c >= 0 ? kBig : -kBig); }

inline bool ray_is_number(const Ray& r) {
  for (int a = 0; a < 3; ++a)
    if (std::isnan(r.origin[a]) || std::isnan(r.direction[a]) || std::isnan(r.rdirection[a])) return false;
  return !std::isnan(r.hit.t);
}

}  // namespace

Ray make_ray(const float origin[3], const float direction[3], float t_max, u32 mask) {
  Ray r{};
  for (int a = 0; a < 3; ++a) {
    r.origin[a] = origin[a];
    r.direction[a] = direction[a];
    r.rdirection[a] = reciprocal(direction[a]);
  }
  r.mask = mask;
  r.hit.t = t_max;
  r.hit.prim = ~0u;
  r.hit.instance = ~0u;
  return r;
}

Allocation default_allocation() {
  Allocation a;
  a.allocate = aligned_allocate;
  a.release = aligned_release;
  return a;
}

float box_area(const float min[3], const float max[3]) { return (float)area_d(min, max); }

float ray_box(const Ray& ray, const float min[3], const float max[3], float t_max) {
  if (min[0] > max[0] || min[1] > max[1] || min[2] > max[2]) return kBig;
  float tx1 = (min[0] - ray.origin[0]) * ray.rdirection[0], tx2 = (max[0] - ray.origin[0]) * ray.rdirection[0];
  float tmin = fmin_(tx1, tx2), tmax = fmax_(tx1, tx2);
  float ty1 = (min[1] - ray.origin[1]) * ray.rdirection[1], ty2 = (max[1] - ray.origin[1]) * ray.rdirection[1];
  tmin = fmax_(tmin, fmin_(ty1, ty2));
  tmax = fmin_(tmax, fmax_(ty1, ty2));
  float tz1 = (min[2] - ray.origin[2]) * ray.rdirection[2], tz2 = (max[2] - ray.origin[2]) * ray.rdirection[2];
  tmin = fmax_(tmin, fmin_(tz1, tz2));
  tmax = fmin_(tmax, fmax_(tz1, tz2));
  if (tmax >= tmin && tmin < t_max && tmax >= 0) return tmin;
  return kBig;
}

Tree::Tree(Allocation allocation) : _allocation(allocation) {
  if (!_allocation.allocate || !_allocation.release) _allocation = default_allocation();
}

Tree::~Tree() { release_arrays(); }

void Tree::release_arrays() {
  if (nodes) _allocation.release(nodes, _allocation.user);
  if (indices) _allocation.release(indices, _allocation.user);
  nodes = nullptr;
  indices = nullptr;
  allocated_nodes = used_nodes = 0;
  _allocated_indices = index_count = 0;
}

void Tree::reserve(u32 prims) {
  u32 want_nodes = prims * 2 < 2 ? 2 : prims * 2;
  if (want_nodes > allocated_nodes) {
    if (nodes) _allocation.release(nodes, _allocation.user);
    nodes = (Node*)_allocation.allocate((u64)want_nodes * sizeof(Node), _allocation.user);
    allocated_nodes = nodes ? want_nodes : 0;
  }
  if (prims > _allocated_indices) {
    if (indices) _allocation.release(indices, _allocation.user);
    indices = (u32*)_allocation.allocate((u64)prims * sizeof(u32), _allocation.user);
    _allocated_indices = indices ? prims : 0;
  }
}

void Tree::build_boxes(const Box* boxes, u32 count) {
  layout = Layout::boxes;
  _boxes = boxes;
  build_from(&boxes[0].min[0], &boxes[0].max[0], count);
}

void Tree::build_triangles(const float* vertices4, u32 tri_count) {
  layout = Layout::triangles;
  _vertices = vertices4;
  Box* boxes = (Box*)_allocation.allocate((u64)(tri_count ? tri_count : 1) * sizeof(Box), _allocation.user);
  if (!boxes) return;
  for (u32 i = 0; i < tri_count; ++i) {
    const float* v = vertices4 + (u64)i * 12;
    Box& b = boxes[i];
    for (int a = 0; a < 3; ++a) {
      b.min[a] = fmin_(v[a], fmin_(v[4 + a], v[8 + a]));
      b.max[a] = fmax_(v[a], fmax_(v[4 + a], v[8 + a]));
      // fmin/fmax drop a NaN operand; keep it so the triangle is left out.
      if (std::isnan(v[a]) || std::isnan(v[4 + a]) || std::isnan(v[8 + a])) b.min[a] = NAN;
    }
    b.pad0 = b.pad1 = 0;
  }
  build_from(&boxes[0].min[0], &boxes[0].max[0], tri_count);
  _allocation.release(boxes, _allocation.user);
}

void Tree::build_instances(const Instance* instances, u32 count, Tree* const* blas, u32 blas_count) {
  layout = Layout::instances;
  _instances = instances;
  _blas = blas;
  _blas_count = blas_count;
  Box* boxes = (Box*)_allocation.allocate((u64)(count ? count : 1) * sizeof(Box), _allocation.user);
  if (!boxes) return;
  for (u32 i = 0; i < count; ++i) {
    memcpy(boxes[i].min, instances[i].world_min, 12);
    memcpy(boxes[i].max, instances[i].world_max, 12);
    boxes[i].pad0 = boxes[i].pad1 = 0;
    // Nothing to trace: no tree, or a tree with no box.
    const float* wmin = instances[i].world_min;
    const float* wmax = instances[i].world_max;
    if (instances[i].blas >= blas_count || !blas[instances[i].blas] || wmin[0] > wmax[0] || wmin[1] > wmax[1] ||
        wmin[2] > wmax[2])
      boxes[i].min[0] = NAN;
  }
  build_from(&boxes[0].min[0], &boxes[0].max[0], count);
  _allocation.release(boxes, _allocation.user);
}

// Binned SAH over primitive boxes given as min/max float triples 8 floats apart.
void Tree::build_from(const float* pmin, const float* pmax, u32 count) {
  prim_count = count;
  reserve(count);
  used_nodes = 0;
  index_count = 0;
  empty_bounds(bmin, bmax);
  if (!nodes || !indices) return;
  auto mn = [&](u32 i) { return pmin + (u64)i * 8; };
  auto mx = [&](u32 i) { return pmax + (u64)i * 8; };
  float root_min[3], root_max[3];
  empty_bounds(root_min, root_max);
  for (u32 i = 0; i < count; ++i) {
    if (!finite_box(mn(i), mx(i))) continue;
    indices[index_count++] = i;
    grow(root_min, root_max, mn(i), mx(i));
  }
  if (index_count == 0) return;  // nothing to build: no tree
  used_nodes = 2;
  memset(&nodes[1], 0, sizeof(Node));
  Node& root = nodes[0];
  memcpy(root.min, root_min, 12);
  memcpy(root.max, root_max, 12);
  memcpy(bmin, root_min, 12);
  memcpy(bmax, root_max, 12);

  struct Task {
    u32 node, first, count, depth;
  };
  Task stack[kMaxDepth + 8];
  u32 top = 0;
  stack[top++] = {0, 0, index_count, 0};
  while (top > 0) {
    Task t = stack[--top];
    Node& n = nodes[t.node];
    auto make_leaf = [&] {
      n.left_first = t.first;
      n.count = t.count;
    };
    if (t.count <= 1 || t.depth >= kMaxDepth) {
      make_leaf();
      continue;
    }
    float cmin[3] = {kBig, kBig, kBig}, cmax[3] = {-kBig, -kBig, -kBig};
    for (u32 k = t.first; k < t.first + t.count; ++k) {
      u32 p = indices[k];
      for (int a = 0; a < 3; ++a) {
        float c = (mn(p)[a] + mx(p)[a]) * 0.5f;
        cmin[a] = fmin_(cmin[a], c);
        cmax[a] = fmax_(cmax[a], c);
      }
    }
    double best = INFINITY;
    int best_axis = -1;
    u32 best_split = 0;
    float best_lmin[3], best_lmax[3], best_rmin[3], best_rmax[3];
    for (int a = 0; a < 3; ++a) {
      float extent = cmax[a] - cmin[a];
      if (!(extent > 1e-20f)) continue;
      u32 bin_count[kBins] = {};
      float bin_min[kBins][3], bin_max[kBins][3];
      for (u32 b = 0; b < kBins; ++b) empty_bounds(bin_min[b], bin_max[b]);
      float scale = (float)kBins / extent;
      for (u32 k = t.first; k < t.first + t.count; ++k) {
        u32 p = indices[k];
        float c = (mn(p)[a] + mx(p)[a]) * 0.5f;
        i32 b = (i32)((c - cmin[a]) * scale);
        b = b < 0 ? 0 : b > (i32)kBins - 1 ? (i32)kBins - 1 : b;
        bin_count[b] += 1;
        grow(bin_min[b], bin_max[b], mn(p), mx(p));
      }
      float lmin[kBins][3], lmax[kBins][3];
      double larea[kBins];
      u32 lcount[kBins];
      float gmin[3], gmax[3];
      empty_bounds(gmin, gmax);
      u32 running = 0;
      for (u32 b = 0; b < kBins - 1; ++b) {
        running += bin_count[b];
        if (bin_count[b]) grow(gmin, gmax, bin_min[b], bin_max[b]);
        memcpy(lmin[b], gmin, 12);
        memcpy(lmax[b], gmax, 12);
        lcount[b] = running;
        larea[b] = area_d(gmin, gmax);
      }
      empty_bounds(gmin, gmax);
      running = 0;
      for (u32 b = kBins - 1; b >= 1; --b) {
        running += bin_count[b];
        if (bin_count[b]) grow(gmin, gmax, bin_min[b], bin_max[b]);
        u32 lc = lcount[b - 1];
        if (lc == 0 || running == 0) continue;
        double cost = larea[b - 1] * lc + area_d(gmin, gmax) * running;
        if (cost < best) {
          best = cost;
          best_axis = a;
          best_split = b;
          memcpy(best_lmin, lmin[b - 1], 12);
          memcpy(best_lmax, lmax[b - 1], 12);
          memcpy(best_rmin, gmin, 12);
          memcpy(best_rmax, gmax, 12);
        }
      }
    }
    if (best_axis < 0) {
      make_leaf();
      continue;
    }
    double area = area_d(n.min, n.max);
    double split_cost = cost_traversal + (area > 0 ? cost_intersect * best / area : 0.0);
    double leaf_cost = (double)cost_intersect * t.count;
    if (split_cost >= leaf_cost) {
      make_leaf();
      continue;
    }
    // Partition by the same bin computation that counted them.
    int a = best_axis;
    float scale = (float)kBins / (cmax[a] - cmin[a]);
    u32 i = t.first, j = t.first + t.count;
    while (i < j) {
      u32 p = indices[i];
      float c = (mn(p)[a] + mx(p)[a]) * 0.5f;
      i32 b = (i32)((c - cmin[a]) * scale);
      b = b < 0 ? 0 : b > (i32)kBins - 1 ? (i32)kBins - 1 : b;
      if ((u32)b < best_split) {
        i += 1;
      } else {
        j -= 1;
        std::swap(indices[i], indices[j]);
      }
    }
    u32 left_count = i - t.first;
    if (left_count == 0 || left_count == t.count) {
      make_leaf();
      continue;
    }
    u32 left = used_nodes;
    used_nodes += 2;
    Node& l = nodes[left];
    Node& r = nodes[left + 1];
    memcpy(l.min, best_lmin, 12);
    memcpy(l.max, best_lmax, 12);
    memcpy(r.min, best_rmin, 12);
    memcpy(r.max, best_rmax, 12);
    n.left_first = left;
    n.count = 0;
    stack[top++] = {left + 1, i, t.count - left_count, t.depth + 1};
    stack[top++] = {left, t.first, left_count, t.depth + 1};
  }
}

void Tree::compact() {
  if (used_nodes == 0 || !nodes) return;
  Node* fresh = (Node*)_allocation.allocate((u64)allocated_nodes * sizeof(Node), _allocation.user);
  u32* pending = (u32*)_allocation.allocate((u64)allocated_nodes * 2 * sizeof(u32), _allocation.user);
  if (!fresh || !pending) {
    if (fresh) _allocation.release(fresh, _allocation.user);
    if (pending) _allocation.release(pending, _allocation.user);
    return;
  }
  fresh[0] = nodes[0];
  memset(&fresh[1], 0, sizeof(Node));
  u32 next = 2, top = 0;
  pending[top++] = 0;  // old index
  pending[top++] = 0;  // new index
  while (top > 0) {
    u32 at = pending[--top];
    u32 old = pending[--top];
    const Node& n = nodes[old];
    fresh[at] = n;
    if (n.leaf()) continue;
    u32 l = next;
    next += 2;
    fresh[at].left_first = l;
    pending[top++] = n.left_first + 1;
    pending[top++] = l + 1;
    pending[top++] = n.left_first;
    pending[top++] = l;
  }
  _allocation.release(nodes, _allocation.user);
  _allocation.release(pending, _allocation.user);
  nodes = fresh;
  used_nodes = next;
}

u32 Tree::max_depth() const {
  if (used_nodes == 0) return 0;
  u32 deepest = 0;
  struct Item {
    u32 node, depth;
  };
  // Depth-first with an explicit list sized for any tree shape.
  Item* list = (Item*)_allocation.allocate((u64)used_nodes * sizeof(Item), _allocation.user);
  if (!list) return 0;
  u32 top = 0;
  list[top++] = {0, 0};
  while (top > 0) {
    Item it = list[--top];
    if (it.depth > deepest) deepest = it.depth;
    const Node& n = nodes[it.node];
    if (n.leaf()) continue;
    list[top++] = {n.left_first, it.depth + 1};
    list[top++] = {n.left_first + 1, it.depth + 1};
  }
  _allocation.release(list, _allocation.user);
  return deepest;
}

// Rotations (Kensler): at each interior node, swap one child with a grandchild on the other
// side when that shrinks the child that takes it; only that child's area changes, so the
// cost falls by the area saved. Nodes are visited children first (compacted order); a
// rotation that would push a leaf below kMaxDepth is not made.
void Tree::optimize(i32 iterations) {
  if (iterations <= 0 || used_nodes == 0) return;
  compact();
  u32* depth = (u32*)_allocation.allocate((u64)allocated_nodes * sizeof(u32), _allocation.user);
  u32* height = (u32*)_allocation.allocate((u64)allocated_nodes * sizeof(u32), _allocation.user);
  if (!depth || !height) {
    if (depth) _allocation.release(depth, _allocation.user);
    if (height) _allocation.release(height, _allocation.user);
    return;
  }
  auto height_of = [&](u32 k) {
    const Node& n = nodes[k];
    return n.leaf() ? 0u : 1u + std::max(height[n.left_first], height[n.left_first + 1]);
  };
  for (i32 it = 0; it < iterations; ++it) {
    // Parents come before children after compaction.
    depth[0] = 0;
    for (u32 k = 0; k < used_nodes; ++k) {
      if (k == 1 || nodes[k].leaf()) continue;
      depth[nodes[k].left_first] = depth[nodes[k].left_first + 1] = depth[k] + 1;
    }
    for (u32 k = used_nodes; k-- > 0;)
      if (k != 1) height[k] = height_of(k);
    bool changed = false;
    for (u32 k = used_nodes; k-- > 0;) {
      if (k == 1) continue;
      Node& n = nodes[k];
      if (n.leaf()) continue;
      height[k] = height_of(k);
      u32 L = n.left_first, R = L + 1;
      double best_gain = 0.0;
      u32 best_changed = 0, best_up = 0, best_down = 0;
      // `child` keeps `keep` and takes `down` (a level deeper) in place of `up`.
      auto consider = [&](u32 child, u32 keep, u32 up, u32 down) {
        if (depth[k] + 2 + height[down] > kMaxDepth) return;
        float mn[3], mx[3];
        memcpy(mn, nodes[keep].min, 12);
        memcpy(mx, nodes[keep].max, 12);
        grow(mn, mx, nodes[down].min, nodes[down].max);
        double gain = area_d(nodes[child].min, nodes[child].max) - area_d(mn, mx);
        if (gain > best_gain * 1.0001 + 1e-12) {
          best_gain = gain;
          best_changed = child;
          best_up = up;
          best_down = down;
        }
      };
      if (!nodes[L].leaf()) {
        u32 LL = nodes[L].left_first, LR = LL + 1;
        consider(L, LR, LL, R);
        consider(L, LL, LR, R);
      }
      if (!nodes[R].leaf()) {
        u32 RL = nodes[R].left_first, RR = RL + 1;
        consider(R, RR, RL, L);
        consider(R, RL, RR, L);
      }
      if (best_gain <= 0.0) continue;
      std::swap(nodes[best_up], nodes[best_down]);
      std::swap(height[best_up], height[best_down]);
      Node& c = nodes[best_changed];
      memcpy(c.min, nodes[c.left_first].min, 12);
      memcpy(c.max, nodes[c.left_first].max, 12);
      grow(c.min, c.max, nodes[c.left_first + 1].min, nodes[c.left_first + 1].max);
      height[best_changed] = height_of(best_changed);
      height[k] = height_of(k);
      changed = true;
    }
    compact();
    if (!changed) break;
  }
  _allocation.release(depth, _allocation.user);
  _allocation.release(height, _allocation.user);
}

i32 Tree::node_count() const {
  if (used_nodes == 0) return 0;
  i32 total = 0;
  u32 stack[kStackSize * 2];
  u32 top = 0;
  stack[top++] = 0;
  while (top > 0) {
    const Node& n = nodes[stack[--top]];
    total += 1;
    if (n.leaf()) continue;
    if (top + 2 > kStackSize * 2) continue;  // cannot happen below the depth cap
    stack[top++] = n.left_first;
    stack[top++] = n.left_first + 1;
  }
  return total;
}

i32 Tree::leaf_count() const {
  if (used_nodes == 0) return 0;
  i32 total = 0;
  u32 stack[kStackSize * 2];
  u32 top = 0;
  stack[top++] = 0;
  while (top > 0) {
    const Node& n = nodes[stack[--top]];
    if (n.leaf()) {
      total += 1;
      continue;
    }
    if (top + 2 > kStackSize * 2) continue;
    stack[top++] = n.left_first;
    stack[top++] = n.left_first + 1;
  }
  return total;
}

float Tree::sah_cost() const {
  if (used_nodes == 0) return 0.0f;
  double root_area = area_d(nodes[0].min, nodes[0].max);
  if (!(root_area > 0)) return cost_intersect * (float)(nodes[0].leaf() ? nodes[0].count : index_count);
  double sum = 0;
  u32 stack[kStackSize * 2];
  u32 top = 0;
  stack[top++] = 0;
  while (top > 0) {
    const Node& n = nodes[stack[--top]];
    double area = area_d(n.min, n.max);
    if (n.leaf()) {
      sum += (double)cost_intersect * area * n.count;
      continue;
    }
    sum += (double)cost_traversal * area;
    if (top + 2 > kStackSize * 2) continue;
    stack[top++] = n.left_first;
    stack[top++] = n.left_first + 1;
  }
  return (float)(sum / root_area);
}

bool Tree::intersect(Ray& ray) const {
  if (used_nodes == 0 || !ray_is_number(ray)) return false;
  if (layout == Layout::instances) return intersect_instances(ray);
  return intersect_triangles(ray);
}

bool Tree::intersect_triangles(Ray& ray) const {
  bool found = false;
  u32 stack[kStackSize];
  u32 top = 0;
  if (ray_box(ray, nodes[0].min, nodes[0].max, ray.hit.t) >= kBig) return false;
  stack[top++] = 0;
  const float* O = ray.origin;
  const float* D = ray.direction;
  while (top > 0) {
    const Node& n = nodes[stack[--top]];
    if (n.leaf()) {
      for (u32 k = n.left_first; k < n.left_first + n.count; ++k) {
        u32 p = indices[k];
        if (layout == Layout::boxes) {
          const Box& b = _boxes[p];
          float t = ray_box(ray, b.min, b.max, ray.hit.t);
          if (t >= kBig) continue;
          t = t > 0 ? t : 0;
          if (t < ray.hit.t) {
            ray.hit.t = t;
            ray.hit.u = ray.hit.v = 0;
            ray.hit.prim = p;
            found = true;
          }
          continue;
        }
        const float* v0 = _vertices + (u64)p * 12;
        const float* v1 = v0 + 4;
        const float* v2 = v0 + 8;
        float e1[3] = {v1[0] - v0[0], v1[1] - v0[1], v1[2] - v0[2]};
        float e2[3] = {v2[0] - v0[0], v2[1] - v0[1], v2[2] - v0[2]};
        float h[3] = {D[1] * e2[2] - D[2] * e2[1], D[2] * e2[0] - D[0] * e2[2], D[0] * e2[1] - D[1] * e2[0]};
        float det = e1[0] * h[0] + e1[1] * h[1] + e1[2] * h[2];
        if (std::fabs(det) < 1e-12f) continue;
        float f = 1.0f / det;
        float s[3] = {O[0] - v0[0], O[1] - v0[1], O[2] - v0[2]};
        float u = f * (s[0] * h[0] + s[1] * h[1] + s[2] * h[2]);
        if (u < 0 || u > 1) continue;
        float q[3] = {s[1] * e1[2] - s[2] * e1[1], s[2] * e1[0] - s[0] * e1[2], s[0] * e1[1] - s[1] * e1[0]};
        float v = f * (D[0] * q[0] + D[1] * q[1] + D[2] * q[2]);
        if (v < 0 || u + v > 1) continue;
        float t = f * (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]);
        if (t > 0 && t < ray.hit.t) {
          ray.hit.t = t;
          ray.hit.u = u;
          ray.hit.v = v;
          ray.hit.prim = p;
          found = true;
        }
      }
      continue;
    }
    u32 a = n.left_first, b = a + 1;
    float da = ray_box(ray, nodes[a].min, nodes[a].max, ray.hit.t);
    float db = ray_box(ray, nodes[b].min, nodes[b].max, ray.hit.t);
    if (da > db) {
      std::swap(a, b);
      std::swap(da, db);
    }
    // Farther child first on the stack, so the nearer is walked first.
    if (db < kBig && top < kStackSize) stack[top++] = b;
    if (da < kBig && top < kStackSize) stack[top++] = a;
  }
  return found;
}

bool Tree::intersect_instances(Ray& ray) const {
  bool found = false;
  u32 stack[kStackSize];
  u32 top = 0;
  if (ray_box(ray, nodes[0].min, nodes[0].max, ray.hit.t) >= kBig) return false;
  stack[top++] = 0;
  while (top > 0) {
    const Node& n = nodes[stack[--top]];
    if (n.leaf()) {
      for (u32 k = n.left_first; k < n.left_first + n.count; ++k) {
        u32 idx = indices[k];
        const Instance& inst = _instances[idx];
        if ((inst.mask & ray.mask) == 0) continue;
        const Tree* blas = _blas[inst.blas];
        if (!blas || blas->used_nodes == 0 || blas->layout == Layout::instances) continue;
        Ray local{};
        transform_point(inst.inverse, ray.origin, local.origin);
        transform_vector(inst.inverse, ray.direction, local.direction);
        for (int a = 0; a < 3; ++a) local.rdirection[a] = reciprocal(local.direction[a]);
        local.mask = ray.mask;
        local.hit = ray.hit;
        if (blas->intersect_triangles(local)) {
          ray.hit = local.hit;
          ray.hit.instance = idx;
          found = true;
        }
      }
      continue;
    }
    u32 a = n.left_first, b = a + 1;
    float da = ray_box(ray, nodes[a].min, nodes[a].max, ray.hit.t);
    float db = ray_box(ray, nodes[b].min, nodes[b].max, ray.hit.t);
    if (da > db) {
      std::swap(a, b);
      std::swap(da, db);
    }
    if (db < kBig && top < kStackSize) stack[top++] = b;
    if (da < kBig && top < kStackSize) stack[top++] = a;
  }
  return found;
}

void Tree::update_instance(Instance& instance, const Tree& blas) {
  invert(instance.transform, instance.inverse);
  float wmin[3], wmax[3];
  empty_bounds(wmin, wmax);
  if (blas.used_nodes > 0) {
    for (int corner = 0; corner < 8; ++corner) {
      float p[3] = {(corner & 1) ? blas.bmax[0] : blas.bmin[0], (corner & 2) ? blas.bmax[1] : blas.bmin[1],
                    (corner & 4) ? blas.bmax[2] : blas.bmin[2]};
      float w[3];
      transform_point(instance.transform, p, w);
      grow(wmin, wmax, w, w);
    }
  }
  memcpy(instance.world_min, wmin, 12);
  memcpy(instance.world_max, wmax, 12);
}

}  // namespace vorn::bvh_kit
