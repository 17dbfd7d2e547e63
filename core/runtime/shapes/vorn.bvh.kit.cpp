// The BVH kit: binned-SAH builds over boxes, triangles and instances, rotations that lower
// the surface-area cost, compaction, counts and closest-hit rays. See vorn.bvh.kit.h.

#include "core/runtime/shapes/vorn.bvh.kit.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <emmintrin.h>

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
  if (_leaf_vertices) _allocation.release(_leaf_vertices, _allocation.user);
  _leaf_vertices = nullptr;
  if (nodes) _allocation.release(nodes, _allocation.user);
  if (indices) _allocation.release(indices, _allocation.user);
  if (wide) _allocation.release(wide, _allocation.user);
  wide = nullptr;
  wide_count = _allocated_wide = 0;
  nodes = nullptr;
  indices = nullptr;
  allocated_nodes = used_nodes = 0;
  _allocated_indices = index_count = 0;
}

void Tree::reserve(u32 prims, u32 extra_nodes) {
  u32 want_nodes = (prims * 2 < 2 ? 2 : prims * 2) + extra_nodes;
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
  if (_leaf_vertices) _allocation.release(_leaf_vertices, _allocation.user);
  _leaf_vertices = (float*)_allocation.allocate((u64)(index_count ? index_count : 1) * 12 * sizeof(float), _allocation.user);
  if (!_leaf_vertices) {
    used_nodes = 0;  // no tree rather than one that cannot be traced
    return;
  }
  for (u32 k = 0; k < index_count; ++k) memcpy(_leaf_vertices + (u64)k * 12, vertices4 + (u64)indices[k] * 12, 48);
  build_wide();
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
  build_wide();
}

namespace {

// A primitive during a build: its box, its index in lane 3 of the min. A build keeps these in
// two buffers: each split reads a node's fragments from one and writes its children's to the
// same place in the other, so the partition needs no swaps and no branch.
struct alignas(16) Fragment {
  float min[3];
  u32 prim;
  float max[3];
  float pad;
};

inline __m128 lane_mask3() { return _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1)); }

// Place of each axis for a doubled centroid c, counted in bins: (c - cmin) * scale. Its bin
// is the place truncated and clamped to the bins; the partition compares the same place
// with the cut, so both agree.
inline __m128 bin_place(__m128 c, __m128 cmin, __m128 scale) { return _mm_mul_ps(_mm_sub_ps(c, cmin), scale); }
inline __m128i bins_of(__m128 place) {
  return _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(place, _mm_setzero_ps()), _mm_set1_ps((float)(kBins - 1))));
}

// Nodes this small are split by pricing every cut between neighbours instead of by bins.
constexpr u32 kSmallNode = 8;

// The order of a few fragments by their centroid on one axis, stable: each one's place is
// the number before it in that order, counted without branches.
inline void order_on_axis(const Fragment* f, u32 n, int axis, u8* order) {
  float key[kSmallNode];
  for (u32 i = 0; i < n; ++i) key[i] = f[i].min[axis] + f[i].max[axis];
  for (u32 i = 0; i < n; ++i) {
    u32 place = 0;
    for (u32 j = 0; j < n; ++j) place += (u32)(key[j] < key[i]) | ((u32)(key[j] == key[i]) & (u32)(j < i));
    order[place] = (u8)i;
  }
}

// area_d of two vectors, in registers.
inline double area_of(__m128 mn, __m128 mx) {
  __m128d exy = _mm_sub_pd(_mm_cvtps_pd(mx), _mm_cvtps_pd(mn));
  __m128d ezw = _mm_sub_pd(_mm_cvtps_pd(_mm_movehl_ps(mx, mx)), _mm_cvtps_pd(_mm_movehl_ps(mn, mn)));
  double ex = _mm_cvtsd_f64(exy), ey = _mm_cvtsd_f64(_mm_unpackhi_pd(exy, exy)), ez = _mm_cvtsd_f64(ezw);
  if (!(ex >= 0 && ey >= 0 && ez >= 0)) return 0.0;
  return ex * ey + ey * ez + ez * ex;
}

// Bins of the three axes: bounds of the boxes and counts.
struct BinSet {
  __m128 min[3][kBins], max[3][kBins];
  u32 count[3][kBins];

  void clear() {
    const __m128 big = _mm_set1_ps(kBig), nbig = _mm_set1_ps(-kBig);
    for (int a = 0; a < 3; ++a)
      for (u32 b = 0; b < kBins; ++b) min[a][b] = big, max[a][b] = nbig, count[a][b] = 0;
  }
  void add(const Fragment* f, u32 n, __m128 cmin, __m128 scale);
  void add_one(const Fragment* f, u32 n, __m128 cmin, __m128 scale) {
    for (u32 k = 0; k < n; ++k) {
      __m128 mn = _mm_load_ps(f[k].min), mx = _mm_load_ps(f[k].max);
      __m128i bi = bins_of(bin_place(_mm_add_ps(mn, mx), cmin, scale));
      const u32 b0 = (u32)_mm_cvtsi128_si32(bi), b1 = (u32)_mm_cvtsi128_si32(_mm_shuffle_epi32(bi, 1)),
                b2 = (u32)_mm_cvtsi128_si32(_mm_shuffle_epi32(bi, 2));
      count[0][b0] += 1;
      min[0][b0] = _mm_min_ps(min[0][b0], mn);
      max[0][b0] = _mm_max_ps(max[0][b0], mx);
      count[1][b1] += 1;
      min[1][b1] = _mm_min_ps(min[1][b1], mn);
      max[1][b1] = _mm_max_ps(max[1][b1], mx);
      count[2][b2] += 1;
      min[2][b2] = _mm_min_ps(min[2][b2], mn);
      max[2][b2] = _mm_max_ps(max[2][b2], mx);
    }
  }
  // Bounds and counts are exact, so merging parts in any grouping gives the same bins.
  void merge(const BinSet& o) {
    for (int a = 0; a < 3; ++a)
      for (u32 b = 0; b < kBins; ++b) {
        min[a][b] = _mm_min_ps(min[a][b], o.min[a][b]);
        max[a][b] = _mm_max_ps(max[a][b], o.max[a][b]);
        count[a][b] += o.count[a][b];
      }
  }
};

// Two sets, taking every other fragment, then merged: neighbours often share a bin, and
// one set would make each wait for the other's store.
void BinSet::add(const Fragment* f, u32 n, __m128 cmin, __m128 scale) {
  if (n < 64) {
    add_one(f, n, cmin, scale);
    return;
  }
  BinSet odd;
  odd.clear();
  u32 k = 0;
  for (; k + 1 < n; k += 2) {
    add_one(f + k, 1, cmin, scale);
    odd.add_one(f + k + 1, 1, cmin, scale);
  }
  if (k < n) add_one(f + k, 1, cmin, scale);
  merge(odd);
}

// Centroid bounds of the two sides of a partition.
struct SideBounds {
  __m128 lcmin, lcmax, rcmin, rcmax;
};

// Partitions fragments [begin, end) of a node of `cnt` into `out`: the left ones from place
// `nl` on, the right ones from place cnt - 1 - nr down, by the bin places that counted them
// (below the cut exactly when the bin is), widening each side's centroid bounds. Answers the
// number that went left.
inline u32 partition_part(const Fragment* f0, u32 begin, u32 end, Fragment* out, u32 cnt, u32 nl, u32 nr, __m128 cmin,
                          __m128 scale, __m128 cut, int axis, SideBounds& sides) {
  __m128 acc[2][2] = {{sides.rcmin, sides.rcmax}, {sides.lcmin, sides.lcmax}};  // by side: right 0, left 1
  const u32 nl0 = nl;
  for (u32 k = begin; k < end; ++k) {
    __m128 mn = _mm_load_ps(f0[k].min), mx = _mm_load_ps(f0[k].max), c = _mm_add_ps(mn, mx);
    u32 left = ((u32)_mm_movemask_ps(_mm_cmplt_ps(bin_place(c, cmin, scale), cut)) >> axis) & 1;
    u32 at = left ? nl : cnt - 1 - nr;
    _mm_store_ps(out[at].min, mn);
    _mm_store_ps(out[at].max, mx);
    nl += left;
    nr += left ^ 1;
    acc[left][0] = _mm_min_ps(acc[left][0], c);
    acc[left][1] = _mm_max_ps(acc[left][1], c);
  }
  sides = {acc[1][0], acc[1][1], acc[0][0], acc[0][1]};
  return nl - nl0;
}

// Nodes this large at the top of a build on workers are binned and partitioned in kChunks
// parts on the workers. The parts merge exactly, so the split is the one-thread split.
constexpr u32 kChunkedNode = 8192;
constexpr u32 kChunks = 16;

struct ChunkJobs {
  const Fragment* f0;
  Fragment* out;
  u32 cnt;
  __m128 cmin, scale, cut;
  int axis;
  BinSet bins[kChunks];
  u32 nl[kChunks], nr[kChunks], went_left[kChunks];
  SideBounds sides[kChunks];

  u32 begin(u32 j) const { return (u32)((u64)cnt * j / kChunks); }
};

void bin_chunk(u32 j, void* user) {
  ChunkJobs& c = *(ChunkJobs*)user;
  c.bins[j].clear();
  c.bins[j].add(c.f0 + c.begin(j), c.begin(j + 1) - c.begin(j), c.cmin, c.scale);
}

void partition_chunk(u32 j, void* user) {
  ChunkJobs& c = *(ChunkJobs*)user;
  const __m128 big = _mm_set1_ps(kBig), nbig = _mm_set1_ps(-kBig);
  c.sides[j] = {big, nbig, big, nbig};
  c.went_left[j] = partition_part(c.f0, c.begin(j), c.begin(j + 1), c.out, c.cnt, c.nl[j], c.nr[j], c.cmin, c.scale,
                                  c.cut, c.axis, c.sides[j]);
}

// A node still to split: its fragments [first, first + count) in one of the two buffers.
struct BuildTask {
  __m128 cmin, cmax;  // bounds of the doubled centroids
  u32 node, first, count, depth, buffer;
};

// Builds below one task. Node pairs come from `next`; when `deferred` is set, tasks below
// `defer_below` fragments (other than the first) are listed there instead of built.
struct BuildPass {
  Node* nodes;
  u32* indices;
  Fragment* buffers[2];
  double cost_traversal, cost_intersect;
  BuildTask* deferred = nullptr;
  u32 deferred_count = 0;
  u32 defer_below = 0;
  // Set for the top of a build on workers: large nodes are binned and partitioned on them.
  const Workers* workers = nullptr;
  ChunkJobs* chunks = nullptr;

  void run(const BuildTask& root, u32& next);
};

void BuildPass::run(const BuildTask& root, u32& next) {
  const __m128 big = _mm_set1_ps(kBig), nbig = _mm_set1_ps(-kBig);
  BuildTask stack[kMaxDepth + 8];
  u32 top = 0;
  stack[top++] = root;
  const __m128 keep3 = lane_mask3();
  // Children of t's node: `left_count` fragments from t.first on the left, the rest right,
  // both in the other buffer.
  auto split = [&](const BuildTask& t, u32 left_count, __m128 lmin, __m128 lmax, __m128 rmin, __m128 rmax,
                   __m128 lcmin, __m128 lcmax, __m128 rcmin, __m128 rcmax) {
    u32 left = next;
    next += 2;
    alignas(16) float v[4][4];
    _mm_store_ps(v[0], _mm_and_ps(lmin, keep3));
    _mm_store_ps(v[1], _mm_and_ps(lmax, keep3));
    _mm_store_ps(v[2], _mm_and_ps(rmin, keep3));
    _mm_store_ps(v[3], _mm_and_ps(rmax, keep3));
    memcpy(nodes[left].min, v[0], 12);
    memcpy(nodes[left].max, v[1], 12);
    memcpy(nodes[left + 1].min, v[2], 12);
    memcpy(nodes[left + 1].max, v[3], 12);
    nodes[t.node].left_first = left;
    nodes[t.node].count = 0;
    u32 other = t.buffer ^ 1;
    stack[top++] = {rcmin, rcmax, left + 1, t.first + left_count, t.count - left_count, t.depth + 1, other};
    stack[top++] = {lcmin, lcmax, left, t.first, left_count, t.depth + 1, other};
  };
  while (top > 0) {
    BuildTask t = stack[--top];
    if (deferred && t.count < defer_below && t.node != root.node) {
      deferred[deferred_count++] = t;
      continue;
    }
    Node& node = nodes[t.node];
    const Fragment* f0 = buffers[t.buffer] + t.first;
    Fragment* out = buffers[t.buffer ^ 1] + t.first;
    auto make_leaf = [&] {
      node.left_first = t.first;
      node.count = t.count;
      for (u32 k = 0; k < t.count; ++k) indices[t.first + k] = f0[k].prim;
    };
    if (t.count <= 1 || t.depth >= kMaxDepth) {
      make_leaf();
      continue;
    }
    if (t.count == 2) {
      // Every cut on every axis parts the same pair, so the first axis decides the order.
      __m128 mn0 = _mm_load_ps(f0[0].min), mx0 = _mm_load_ps(f0[0].max);
      __m128 mn1 = _mm_load_ps(f0[1].min), mx1 = _mm_load_ps(f0[1].max);
      double area = area_d(node.min, node.max);
      double cost = area_of(mn0, mx0) + area_of(mn1, mx1);
      double split_cost = cost_traversal + (area > 0 ? cost_intersect * cost / area : 0.0);
      if (split_cost >= cost_intersect * 2) {
        make_leaf();
        continue;
      }
      if (f0[0].min[0] + f0[0].max[0] > f0[1].min[0] + f0[1].max[0]) std::swap(mn0, mn1), std::swap(mx0, mx1);
      __m128 c0 = _mm_add_ps(mn0, mx0), c1 = _mm_add_ps(mn1, mx1);
      _mm_store_ps(out[0].min, mn0), _mm_store_ps(out[0].max, mx0);
      _mm_store_ps(out[1].min, mn1), _mm_store_ps(out[1].max, mx1);
      split(t, 1, mn0, mx0, mn1, mx1, c0, c0, c1, c1);
      continue;
    }
    if (t.count <= kSmallNode) {
      // Few primitives: every split between neighbours along each axis, priced exactly.
      const u32 cnt = t.count;
      double best = INFINITY;
      int best_axis = -1;
      u32 best_at = 0;
      u8 order[3][kSmallNode];
      for (int a = 0; a < 3; ++a) {
        const u8* o = order[a];
        order_on_axis(f0, cnt, a, order[a]);
        double larea[kSmallNode];
        __m128 gmin = big, gmax = nbig;
        for (u32 k = 0; k + 1 < cnt; ++k) {
          gmin = _mm_min_ps(gmin, _mm_load_ps(f0[o[k]].min));
          gmax = _mm_max_ps(gmax, _mm_load_ps(f0[o[k]].max));
          larea[k] = area_of(gmin, gmax);
        }
        gmin = big, gmax = nbig;
        for (u32 k = cnt - 1; k >= 1; --k) {
          gmin = _mm_min_ps(gmin, _mm_load_ps(f0[o[k]].min));
          gmax = _mm_max_ps(gmax, _mm_load_ps(f0[o[k]].max));
          double cost = larea[k - 1] * k + area_of(gmin, gmax) * (cnt - k);
          if (cost < best) best = cost, best_axis = a, best_at = k;
        }
      }
      double area = area_d(node.min, node.max);
      double split_cost = cost_traversal + (area > 0 ? cost_intersect * best / area : 0.0);
      if (best_axis < 0 || split_cost >= cost_intersect * cnt) {
        make_leaf();
        continue;
      }
      __m128 b[4] = {big, nbig, big, nbig}, c[4] = {big, nbig, big, nbig};
      for (u32 k = 0; k < cnt; ++k) {
        int side = k < best_at ? 0 : 2;
        const Fragment& f = f0[order[best_axis][k]];
        __m128 mn = _mm_load_ps(f.min), mx = _mm_load_ps(f.max), cc = _mm_add_ps(mn, mx);
        _mm_store_ps(out[k].min, mn);
        _mm_store_ps(out[k].max, mx);
        b[side] = _mm_min_ps(b[side], mn), b[side + 1] = _mm_max_ps(b[side + 1], mx);
        c[side] = _mm_min_ps(c[side], cc), c[side + 1] = _mm_max_ps(c[side + 1], cc);
      }
      split(t, best_at, b[0], b[1], b[2], b[3], c[0], c[1], c[2], c[3]);
      continue;
    }
    alignas(16) float cmn[4], cmx[4], sc[4];
    _mm_store_ps(cmn, t.cmin);
    _mm_store_ps(cmx, t.cmax);
    bool axis_ok[3];
    for (int a = 0; a < 3; ++a) {
      float extent = cmx[a] - cmn[a];
      axis_ok[a] = extent > 1e-20f;
      sc[a] = axis_ok[a] ? (float)kBins / extent : 0.0f;
    }
    sc[3] = 0;
    if (!axis_ok[0] && !axis_ok[1] && !axis_ok[2]) {
      make_leaf();
      continue;
    }
    const __m128 scale = _mm_load_ps(sc);
    const bool chunked = chunks && t.count >= kChunkedNode;
    BinSet bins;
    if (chunked) {
      chunks->f0 = f0, chunks->out = out, chunks->cnt = t.count, chunks->cmin = t.cmin, chunks->scale = scale;
      workers->run(kChunks, bin_chunk, chunks, workers->context);
      bins = chunks->bins[0];
      for (u32 j = 1; j < kChunks; ++j) bins.merge(chunks->bins[j]);
    } else {
      bins.clear();
      bins.add(f0, t.count, t.cmin, scale);
    }
    const auto& bin_min = bins.min;
    const auto& bin_max = bins.max;
    const auto& bin_count = bins.count;
    double best = INFINITY;
    int best_axis = -1;
    u32 best_split = 0;
    __m128 best_lmin = big, best_lmax = nbig, best_rmin = big, best_rmax = nbig;
    for (int a = 0; a < 3; ++a) {
      if (!axis_ok[a]) continue;
      __m128 lmin[kBins], lmax[kBins];
      double larea[kBins];
      u32 lcount[kBins];
      __m128 gmin = big, gmax = nbig;
      u32 running = 0;
      for (u32 b = 0; b < kBins - 1; ++b) {
        running += bin_count[a][b];
        gmin = _mm_min_ps(gmin, bin_min[a][b]);
        gmax = _mm_max_ps(gmax, bin_max[a][b]);
        lmin[b] = gmin, lmax[b] = gmax, lcount[b] = running;
        larea[b] = running ? area_of(gmin, gmax) : 0.0;
      }
      gmin = big, gmax = nbig;
      running = 0;
      for (u32 b = kBins - 1; b >= 1; --b) {
        running += bin_count[a][b];
        gmin = _mm_min_ps(gmin, bin_min[a][b]);
        gmax = _mm_max_ps(gmax, bin_max[a][b]);
        u32 lc = lcount[b - 1];
        if (lc == 0 || running == 0) continue;
        double cost = larea[b - 1] * lc + area_of(gmin, gmax) * running;
        if (cost < best) {
          best = cost;
          best_axis = a;
          best_split = b;
          best_lmin = lmin[b - 1], best_lmax = lmax[b - 1], best_rmin = gmin, best_rmax = gmax;
        }
      }
    }
    if (best_axis < 0) {
      make_leaf();
      continue;
    }
    double area = area_d(node.min, node.max);
    double split_cost = cost_traversal + (area > 0 ? cost_intersect * best / area : 0.0);
    if (split_cost >= cost_intersect * t.count) {
      make_leaf();
      continue;
    }
    // Partition into the other buffer, left from the front and right from the back.
    const __m128 cut = _mm_set1_ps((float)best_split);
    const u32 cnt = t.count;
    SideBounds sides = {big, nbig, big, nbig};
    u32 nl = 0;
    bool parted = false;
    if (chunked) {
      // Each part's left count is in its bins, so each knows where to write.
      u32 lefts = 0, rights = 0;
      for (u32 j = 0; j < kChunks; ++j) {
        u32 l = 0;
        for (u32 b = 0; b < best_split; ++b) l += chunks->bins[j].count[best_axis][b];
        chunks->nl[j] = lefts, chunks->nr[j] = rights;
        lefts += l, rights += chunks->begin(j + 1) - chunks->begin(j) - l;
      }
      chunks->cut = cut, chunks->axis = best_axis;
      workers->run(kChunks, partition_chunk, chunks, workers->context);
      parted = true;
      for (u32 j = 0; j < kChunks; ++j) {
        // What each part wrote must match its bins, or the parts overlapped: then again here.
        parted = parted && chunks->went_left[j] + chunks->nl[j] == (j + 1 < kChunks ? chunks->nl[j + 1] : lefts);
        sides.lcmin = _mm_min_ps(sides.lcmin, chunks->sides[j].lcmin);
        sides.lcmax = _mm_max_ps(sides.lcmax, chunks->sides[j].lcmax);
        sides.rcmin = _mm_min_ps(sides.rcmin, chunks->sides[j].rcmin);
        sides.rcmax = _mm_max_ps(sides.rcmax, chunks->sides[j].rcmax);
      }
      nl = lefts;
    }
    if (!parted) {
      sides = {big, nbig, big, nbig};
      nl = partition_part(f0, 0, cnt, out, cnt, 0, 0, t.cmin, scale, cut, best_axis, sides);
    }
    if (nl == 0 || nl == cnt) {
      make_leaf();
      continue;
    }
    split(t, nl, best_lmin, best_lmax, best_rmin, best_rmax, sides.lcmin, sides.lcmax, sides.rcmin, sides.rcmax);
  }
}

// Below this many primitives a build runs on the calling thread alone.
constexpr u32 kParallelBuild = 16384;
// The top of a parallel build splits nodes down to 1 / kTopShare of the primitives.
constexpr u32 kTopShare = 16;
// No more nodes than this hold kTopShare-th of the primitives or more: at most kTopShare
// at each level.
constexpr u32 kTopNodes = kTopShare * (kMaxDepth + 1);

struct SubtreeJobs {
  BuildPass* pass;
  const u32* order;  // largest first
  u32 base;          // first node slot of the subtrees
};

void build_subtree(u32 index, void* user) {
  SubtreeJobs& jobs = *(SubtreeJobs*)user;
  BuildPass pass = *jobs.pass;
  pass.deferred = nullptr;
  const BuildTask& t = jobs.pass->deferred[jobs.order[index]];
  // Each subtree takes its node pairs from a range of its own, by where its fragments lie.
  u32 next = jobs.base + 2 * t.first;
  pass.run(t, next);
}

}  // namespace

// Binned SAH over primitive boxes given as min/max float triples 8 floats apart. With
// workers, the top levels are split here and the subtrees below them built on the workers,
// each in a node range of its own; compact() then numbers the nodes as the one-thread build
// does, so the tree is the same whatever the number of workers.
void Tree::build_from(const float* pmin, const float* pmax, u32 count) {
  prim_count = count;
  const bool parallel = workers.run && count >= kParallelBuild;
  reserve(count, parallel ? 2 * kTopNodes + 2 : 0);
  used_nodes = 0;
  wide_count = 0;
  index_count = 0;
  empty_bounds(bmin, bmax);
  if (!nodes || !indices) return;
  Fragment* frags = (Fragment*)_allocation.allocate((u64)(count ? count : 1) * 2 * sizeof(Fragment), _allocation.user);
  if (!frags) return;
  const __m128 big = _mm_set1_ps(kBig), nbig = _mm_set1_ps(-kBig);
  __m128 rmin = big, rmax = nbig, cmin = big, cmax = nbig;
  u32 n = 0;
  for (u32 i = 0; i < count; ++i) {
    const float* mn = pmin + (u64)i * 8;
    const float* mx = pmax + (u64)i * 8;
    if (!finite_box(mn, mx)) continue;
    Fragment& f = frags[n++];
    f.min[0] = mn[0], f.min[1] = mn[1], f.min[2] = mn[2], f.prim = i;
    f.max[0] = mx[0], f.max[1] = mx[1], f.max[2] = mx[2], f.pad = 0;
    __m128 a = _mm_load_ps(f.min), b = _mm_load_ps(f.max);
    rmin = _mm_min_ps(rmin, a);
    rmax = _mm_max_ps(rmax, b);
    __m128 c = _mm_add_ps(a, b);
    cmin = _mm_min_ps(cmin, c);
    cmax = _mm_max_ps(cmax, c);
  }
  index_count = n;
  if (n == 0) {  // nothing to build: no tree
    _allocation.release(frags, _allocation.user);
    return;
  }
  {
    alignas(16) float a[4], b[4];
    _mm_store_ps(a, rmin);
    _mm_store_ps(b, rmax);
    memcpy(nodes[0].min, a, 12);
    memcpy(nodes[0].max, b, 12);
    memcpy(bmin, a, 12);
    memcpy(bmax, b, 12);
  }
  memset(&nodes[1], 0, sizeof(Node));
  BuildPass pass{nodes, indices, {frags, frags + n}, cost_traversal, cost_intersect};
  const BuildTask root = {cmin, cmax, 0, 0, n, 0, 0};
  u32 next = 2;
  BuildTask* deferred = nullptr;
  u32* order = nullptr;
  if (parallel && n >= kParallelBuild) {
    deferred = (BuildTask*)_allocation.allocate((u64)2 * kTopNodes * sizeof(BuildTask), _allocation.user);
    order = (u32*)_allocation.allocate((u64)2 * kTopNodes * sizeof(u32), _allocation.user);
  }
  ChunkJobs* chunks = deferred && order ? (ChunkJobs*)_allocation.allocate(sizeof(ChunkJobs), _allocation.user) : nullptr;
  if (deferred && order) {
    pass.deferred = deferred;
    pass.defer_below = n / kTopShare;
    pass.workers = &workers;
    pass.chunks = chunks;
    pass.run(root, next);
    pass.chunks = nullptr;
    const u32 jobs = pass.deferred_count;
    for (u32 j = 0; j < jobs; ++j) order[j] = j;
    std::sort(order, order + jobs, [&](u32 a, u32 b) { return deferred[a].count > deferred[b].count; });
    SubtreeJobs sj{&pass, order, next};
    workers.run(jobs, build_subtree, &sj, workers.context);
    used_nodes = next + 2 * n;
    if (!compact()) {
      // The tree still has unused slots between the subtrees, and the fragment buffers are
      // reordered: build again from the boxes on this thread.
      _allocation.release(deferred, _allocation.user);
      _allocation.release(order, _allocation.user);
      _allocation.release(frags, _allocation.user);
      if (chunks) _allocation.release(chunks, _allocation.user);
      Workers keep = workers;
      workers = Workers{};
      build_from(pmin, pmax, count);
      workers = keep;
      return;
    }
  } else {
    pass.run(root, next);
    used_nodes = next;
  }
  if (deferred) _allocation.release(deferred, _allocation.user);
  if (order) _allocation.release(order, _allocation.user);
  if (chunks) _allocation.release(chunks, _allocation.user);
  _allocation.release(frags, _allocation.user);
}

bool Tree::compact() {
  if (used_nodes == 0 || !nodes) return true;
  Node* fresh = (Node*)_allocation.allocate((u64)allocated_nodes * sizeof(Node), _allocation.user);
  u32* pending = (u32*)_allocation.allocate((u64)allocated_nodes * 2 * sizeof(u32), _allocation.user);
  if (!fresh || !pending) {
    if (fresh) _allocation.release(fresh, _allocation.user);
    if (pending) _allocation.release(pending, _allocation.user);
    return false;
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
  return true;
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

// Tree rotations: at each interior node, swap one child with a grandchild on the other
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
  if (wide_count > 0) build_wide();
}

// Each wide node takes a binary node's children and keeps opening the inner child of the
// largest area until it holds four; inner lanes become wide nodes of their own, made in
// order after their parent.
void Tree::build_wide() {
  wide_count = 0;
  if (used_nodes == 0 || !nodes) return;
  // Wide nodes never outnumber the binary inner nodes (plus one for a leaf root).
  const u32 want = used_nodes;
  if (want > _allocated_wide) {
    if (wide) _allocation.release(wide, _allocation.user);
    wide = (WideNode*)_allocation.allocate((u64)want * sizeof(WideNode), _allocation.user);
    _allocated_wide = wide ? want : 0;
    if (!wide) return;
  }
  u32* source = (u32*)_allocation.allocate((u64)want * sizeof(u32), _allocation.user);
  if (!source) return;
  u32 made = 1;
  source[0] = 0;
  for (u32 w = 0; w < made; ++w) {
    const Node& from = nodes[source[w]];
    u32 lane[4];
    u32 lanes = 0;
    if (from.leaf()) {
      lane[lanes++] = source[w];
    } else {
      lane[lanes++] = from.left_first;
      lane[lanes++] = from.left_first + 1;
    }
    while (lanes < 4) {
      int open = -1;
      double widest = -1.0;
      for (u32 i = 0; i < lanes; ++i) {
        const Node& c = nodes[lane[i]];
        if (c.leaf()) continue;
        double a = area_d(c.min, c.max);
        if (a > widest) widest = a, open = (int)i;
      }
      if (open < 0) break;
      u32 first = nodes[lane[open]].left_first;
      lane[open] = first;
      lane[lanes++] = first + 1;
    }
    WideNode& out = wide[w];
    for (u32 i = 0; i < 4; ++i) {
      const Node* c = i < lanes ? &nodes[lane[i]] : nullptr;
      if (!c || c->min[0] > c->max[0] || c->min[1] > c->max[1] || c->min[2] > c->max[2]) {
        out.min_x[i] = out.min_y[i] = out.min_z[i] = out.max_x[i] = out.max_y[i] = out.max_z[i] = NAN;
        out.child[i] = out.count[i] = 0;
        continue;
      }
      out.min_x[i] = c->min[0], out.min_y[i] = c->min[1], out.min_z[i] = c->min[2];
      out.max_x[i] = c->max[0], out.max_y[i] = c->max[1], out.max_z[i] = c->max[2];
      if (c->leaf()) {
        out.child[i] = c->left_first;
        out.count[i] = c->count;
      } else {
        out.child[i] = made;
        out.count[i] = 0;
        source[made++] = lane[i];
      }
    }
  }
  _allocation.release(source, _allocation.user);
  wide_count = made;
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

// One leaf's primitives against the ray. Equal distances go to the lower primitive among
// the hits of this walk (`found`), so the answer does not hang on the walk's order.
bool Tree::intersect_leaf(Ray& ray, u32 first, u32 count, bool found) const {
  const float* O = ray.origin;
  const float* D = ray.direction;
  const u32 end = first + count < index_count ? first + count : index_count;
  for (u32 k = first; k < end; ++k) {
    u32 p = indices[k];
    if (layout == Layout::boxes) {
      const Box& b = _boxes[p];
      float t = ray_box(ray, b.min, b.max, kBig);
      if (t >= kBig) continue;
      t = t > 0 ? t : 0;
      if (t < ray.hit.t || (found && t == ray.hit.t && p < ray.hit.prim)) {
        ray.hit.t = t;
        ray.hit.u = ray.hit.v = 0;
        ray.hit.prim = p;
        found = true;
      }
      continue;
    }
    const float* v0 = _leaf_vertices + (u64)k * 12;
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
    if (t > 0 && (t < ray.hit.t || (found && t == ray.hit.t && p < ray.hit.prim))) {
      ray.hit.t = t;
      ray.hit.u = u;
      ray.hit.v = v;
      ray.hit.prim = p;
      found = true;
    }
  }
  return found;
}

bool Tree::intersect_triangles(Ray& ray) const {
  bool found = false;
  if (wide_count > 0) {
    const WideRay lanes(ray.origin, ray.rdirection);
    walk_wide(wide, lanes, ray.hit.t, [&](u32 first, u32 count) { found = intersect_leaf(ray, first, count, found); });
    return found;
  }
  // Without the wide copy: the binary nodes, nearer child first, ties walked too.
  u32 stack[kStackSize];
  u32 top = 0;
  const RayLanes lanes(ray);
  auto enter = [&](const Node& n) { return slab_enter_upto(lanes, n.min, n.max, ray.hit.t); };
  if (enter(nodes[0]) >= kBig) return false;
  stack[top++] = 0;
  while (top > 0) {
    const Node& n = nodes[stack[--top]];
    if (n.leaf()) {
      found = intersect_leaf(ray, n.left_first, n.count, found);
      continue;
    }
    u32 a = n.left_first, b = a + 1;
    float da = enter(nodes[a]);
    float db = enter(nodes[b]);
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
  auto leaf = [&](u32 first, u32 count) {
    const u32 end = first + count < index_count ? first + count : index_count;
    for (u32 k = first; k < end; ++k) {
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
  };
  if (wide_count > 0) {
    const WideRay lanes(ray.origin, ray.rdirection);
    walk_wide(wide, lanes, ray.hit.t, leaf);
    return found;
  }
  u32 stack[kStackSize];
  u32 top = 0;
  const RayLanes lanes(ray);
  if (node_enter(lanes, nodes[0], ray.hit.t) >= kBig) return false;
  stack[top++] = 0;
  while (top > 0) {
    const Node& n = nodes[stack[--top]];
    if (n.leaf()) {
      leaf(n.left_first, n.count);
      continue;
    }
    u32 a = n.left_first, b = a + 1;
    float da = node_enter(lanes, nodes[a], ray.hit.t);
    float db = node_enter(lanes, nodes[b], ray.hit.t);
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
