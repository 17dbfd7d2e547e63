#pragma once

// The BVH kit: our own bounding-volume-hierarchy builder in one place. It builds binned-SAH
// trees (8 bins per axis) over 32-byte box records, over float4 triangle lists and over
// 192-byte instance records (a top-level tree over triangle trees), optimises and compacts
// them, counts them, prices them by surface area and traces closest-hit rays.
//
// Node layout, which callers walk and refit themselves: 32-byte nodes {min, left-or-first,
// max, count}; node 0 is the root, node 1 is never used, an interior node (count 0) has its
// children at left and left + 1, always after their parent; a leaf lists the primitive
// positions indices[first .. first + count - 1]. Builds stop splitting at kMaxDepth, so
// every walk fits a 64-entry stack. Primitives holding a value that is not finite stay out
// of the index list and out of every bound.
//
// Ray walks use a four-wide copy of the tree (WideNode, made by build_wide): the binary
// nodes collapsed so that one node tests four child boxes at once.

#include <xmmintrin.h>

#include "core/runtime/core/vn/types.h"

namespace vorn::bvh_kit {

// Deepest level a build or an optimisation leaves a node at (the root is level 0).
constexpr u32 kMaxDepth = 48;
constexpr u32 kStackSize = 64;
constexpr u32 kBins = 8;

// One input box: min with a pad, max with a pad (four-float vectors).
struct Box {
  float min[3];
  float pad0;
  float max[3];
  float pad1;
};
static_assert(sizeof(Box) == 32);

struct Node {
  float min[3];
  u32 left_first;
  float max[3];
  u32 count;
  bool leaf() const { return count > 0; }
};
static_assert(sizeof(Node) == 32);

// Four child boxes side by side, one vector per bound. A lane with count 0 is an inner
// node (child: its wide node), count > 0 a leaf (child: its first index slot). Unused lanes
// and emptied boxes hold NaN bounds, which no ray enters.
struct alignas(64) WideNode {
  float min_x[4], min_y[4], min_z[4];
  float max_x[4], max_y[4], max_z[4];
  u32 child[4];
  u32 count[4];
};
static_assert(sizeof(WideNode) == 128);
// Each wide level leaves at most three lanes waiting, and no tree is deeper than kMaxDepth.
constexpr u32 kWideStackSize = 3 * kMaxDepth + 4;

// A placed triangle tree: row-major transform and its inverse, the world box, the index of
// its tree in the list given to the top-level build, and the ray mask it answers to.
struct Instance {
  float transform[16];
  float inverse[16];
  float world_min[3];
  u32 blas;
  float world_max[3];
  u32 mask;
  u8 reserved[32];
};
static_assert(sizeof(Instance) == 192);

struct Hit {
  float t;
  float u, v;
  u32 prim;      // triangle of the tree that was hit
  u32 instance;  // instance of a top-level tree, else ~0
};

struct Ray {
  float origin[3];
  u32 mask;
  float direction[3];
  float pad0;
  float rdirection[3];
  float pad1;
  Hit hit;
};

// A ray up to t_max: the reciprocal per axis is 1 / c when |c| > 1e-12, else ±1e30.
Ray make_ray(const float origin[3], const float direction[3], float t_max = 1e30f, u32 mask = 0xffffffffu);

// Memory for node and index arrays; the default returns 64-byte-aligned blocks whose size
// is rounded up to a multiple of 64.
struct Allocation {
  void* (*allocate)(u64 bytes, void* user) = nullptr;
  void (*release)(void* pointer, void* user) = nullptr;
  void* user = nullptr;
};
Allocation default_allocation();

// Runs job(i, user) for every i below count, on any threads, and returns when all are done.
struct Workers {
  void (*run)(u32 count, void (*job)(u32 index, void* user), void* user, void* context) = nullptr;
  void* context = nullptr;
};

enum class Layout : u8 { none, boxes, triangles, instances };

class Tree {
 public:
  explicit Tree(Allocation allocation = default_allocation());
  ~Tree();
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  // Builds over count boxes (count >= 1; the boxes must outlive the tree's queries).
  void build_boxes(const Box* boxes, u32 count);
  // Builds over tri_count triangles of three float4 vertices each (w ignored); the tree keeps
  // its own copy of them in leaf order.
  void build_triangles(const float* vertices4, u32 tri_count);
  // Builds over instances whose world boxes are set (see update_instance); blas[i] is the
  // tree instance records name by index i.
  void build_instances(const Instance* instances, u32 count, Tree* const* blas, u32 blas_count);

  // Tree rotations that lower the surface-area cost, `iterations` passes, then compact.
  void optimize(i32 iterations);
  // Renumbers the nodes depth first from the root, dropping unreachable slots; false (and
  // nothing changed) when memory is refused.
  bool compact();

  i32 node_count() const;  // nodes reachable from the root
  i32 leaf_count() const;
  float sah_cost() const;  // 0 without a tree
  u32 max_depth() const;

  // Closest hit along the ray, below ray.hit.t; true when the hit record changed. A ray
  // holding a value that is not a number finds nothing.
  bool intersect(Ray& ray) const;

  // Fills an instance's inverse transform and world box from its triangle tree.
  static void update_instance(Instance& instance, const Tree& blas);

  // The four-wide copy of the current nodes that ray walks use. Triangle and instance
  // builds and optimize make it; box trees make it on demand. A caller that changes the
  // nodes itself (a refit) drops it. It stays empty when memory is refused.
  void build_wide();
  void drop_wide() { wide_count = 0; }

  Node* nodes = nullptr;
  u32 allocated_nodes = 0;
  u32 used_nodes = 0;  // node slots in use, slot 1 included
  u32* indices = nullptr;
  u32 index_count = 0;  // primitives in leaves (the finite ones)
  u32 prim_count = 0;
  float bmin[3] = {0, 0, 0};
  float bmax[3] = {0, 0, 0};
  float cost_traversal = 1.0f;
  float cost_intersect = 1.0f;
  Layout layout = Layout::none;
  // When set, builds of many primitives split the top levels on the calling thread and
  // build the subtrees below them through it. The tree is the same without it.
  Workers workers;
  WideNode* wide = nullptr;
  u32 wide_count = 0;

 private:
  struct Prim;
  void release_arrays();
  void reserve(u32 prims, u32 extra_nodes);
  void build_from(const float* prim_min, const float* prim_max, u32 count);
  bool intersect_triangles(Ray& ray) const;
  bool intersect_leaf(Ray& ray, u32 first, u32 count, bool found) const;
  bool intersect_instances(Ray& ray) const;

  Allocation _allocation;
  u32 _allocated_indices = 0;
  u32 _allocated_wide = 0;
  // Triangle vertices copied in leaf order (12 floats each), so a leaf reads them in a row.
  float* _leaf_vertices = nullptr;
  const Box* _boxes = nullptr;
  const Instance* _instances = nullptr;
  Tree* const* _blas = nullptr;
  u32 _blas_count = 0;
};

// Surface-area measure of a box (0 for an empty one).
float box_area(const float min[3], const float max[3]);
// Slab test: entry distance of a ray into a box, 1e30 on a miss or past t_max.
float ray_box(const Ray& ray, const float min[3], const float max[3], float t_max);

// A ray's origin and reciprocal direction as vectors (lane 3 zero) for the slab test.
struct RayLanes {
  __m128 o, rd;
  RayLanes(const float origin[3], const float rdirection[3])
      : o(_mm_set_ps(0, origin[2], origin[1], origin[0])), rd(_mm_set_ps(0, rdirection[2], rdirection[1], rdirection[0])) {}
  explicit RayLanes(const Ray& r) : RayLanes(r.origin, r.rdirection) {}
};

// Slab test of a box stored as two 16-byte-aligned four-float vectors (a Node or a Box; lane
// 3 is never read): the entry distance (negative when the origin is inside), or 1e30 on a
// miss, at or past t_max, or for an emptied box (min above max).
inline bool slab_span(const RayLanes& r, const float* min16, const float* max16, float& tnear, float& tfar) {
  __m128 mn = _mm_load_ps(min16), mx = _mm_load_ps(max16);
  if (_mm_movemask_ps(_mm_cmpgt_ps(mn, mx)) & 7) return false;
  __m128 t1 = _mm_mul_ps(_mm_sub_ps(mn, r.o), r.rd), t2 = _mm_mul_ps(_mm_sub_ps(mx, r.o), r.rd);
  __m128 lo = _mm_min_ps(t1, t2), hi = _mm_max_ps(t1, t2);
  tnear = _mm_cvtss_f32(_mm_max_ss(_mm_max_ss(lo, _mm_shuffle_ps(lo, lo, 0x55)), _mm_shuffle_ps(lo, lo, 0xAA)));
  tfar = _mm_cvtss_f32(_mm_min_ss(_mm_min_ss(hi, _mm_shuffle_ps(hi, hi, 0x55)), _mm_shuffle_ps(hi, hi, 0xAA)));
  return true;
}
inline float slab_enter(const RayLanes& r, const float* min16, const float* max16, float t_max) {
  float tnear, tfar;
  if (!slab_span(r, min16, max16, tnear, tfar)) return 1e30f;
  return (tfar >= tnear && tnear < t_max && tfar >= 0) ? tnear : 1e30f;
}
inline float node_enter(const RayLanes& r, const Node& n, float t_max) { return slab_enter(r, n.min, n.max, t_max); }

// The slab test of a wide node's four boxes, by the same operations as slab_enter: the lane
// bits entered at a distance at or below t_max with an exit at or past 0, and the entry
// distances in tnear.
struct WideRay {
  __m128 ox, oy, oz, rx, ry, rz;
  WideRay(const float origin[3], const float rdirection[3])
      : ox(_mm_set1_ps(origin[0])), oy(_mm_set1_ps(origin[1])), oz(_mm_set1_ps(origin[2])),
        rx(_mm_set1_ps(rdirection[0])), ry(_mm_set1_ps(rdirection[1])), rz(_mm_set1_ps(rdirection[2])) {}
};
inline int wide_enter(const WideRay& r, const WideNode& n, float t_max, float tnear[4]) {
  __m128 x1 = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(n.min_x), r.ox), r.rx);
  __m128 x2 = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(n.max_x), r.ox), r.rx);
  __m128 y1 = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(n.min_y), r.oy), r.ry);
  __m128 y2 = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(n.max_y), r.oy), r.ry);
  __m128 z1 = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(n.min_z), r.oz), r.rz);
  __m128 z2 = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(n.max_z), r.oz), r.rz);
  __m128 tn = _mm_max_ps(_mm_max_ps(_mm_min_ps(x1, x2), _mm_min_ps(y1, y2)), _mm_min_ps(z1, z2));
  __m128 tf = _mm_min_ps(_mm_min_ps(_mm_max_ps(x1, x2), _mm_max_ps(y1, y2)), _mm_max_ps(z1, z2));
  // Every comparison with a NaN lane is false.
  __m128 ok = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(tf, tn), _mm_cmple_ps(tn, _mm_set1_ps(t_max))),
                         _mm_cmpge_ps(tf, _mm_setzero_ps()));
  _mm_storeu_ps(tnear, tn);
  return _mm_movemask_ps(ok);
}

// Nearest-first walk of a wide tree: leaf(first, count) runs for each leaf entered at a
// distance at or below `limit`, which it may lower (ties are walked, so a caller can break
// them by its own rule). Lanes are taken nearest first, ties in lane order.
template <typename LeafFn>
void walk_wide(const WideNode* wide, const WideRay& ray, const float& limit, LeafFn leaf) {
  u32 item[kWideStackSize], items[kWideStackSize];
  float dist[kWideStackSize];
  item[0] = 0, items[0] = 0, dist[0] = -1e30f;
  u32 top = 1;
  while (top > 0) {
    --top;
    if (dist[top] > limit) continue;
    if (items[top] > 0) {
      leaf(item[top], items[top]);
      continue;
    }
    const WideNode& n = wide[item[top]];
    float t[4];
    int bits = wide_enter(ray, n, limit, t);
    if (bits == 0) continue;
    // Farthest first on the stack, so the nearest is taken next.
    int order[4], m = 0;
    for (int i = 0; i < 4; ++i) {
      if (!(bits & (1 << i))) continue;
      int j = m++;
      while (j > 0 && t[order[j - 1]] <= t[i]) {
        order[j] = order[j - 1];
        --j;
      }
      order[j] = i;
    }
    if (top + (u32)m > kWideStackSize) continue;  // cannot happen below the depth cap
    for (int k = 0; k < m; ++k) {
      int i = order[k];
      item[top] = n.child[i], items[top] = n.count[i], dist[top++] = t[i];
    }
  }
}

// slab_enter that also takes an entry exactly at t_max.
inline float slab_enter_upto(const RayLanes& r, const float* min16, const float* max16, float t_max) {
  float tnear, tfar;
  if (!slab_span(r, min16, max16, tnear, tfar)) return 1e30f;
  return (tfar >= tnear && tnear <= t_max && tfar >= 0) ? tnear : 1e30f;
}

}  // namespace vorn::bvh_kit
