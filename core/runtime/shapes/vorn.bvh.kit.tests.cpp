// Suite "bvh", the kit's own cases: the node layout every caller walks (root, unused slot,
// children after parents, each primitive in exactly one leaf, bounds that hold their
// contents) through builds, optimisation and compaction; closest-hit rays over triangles
// against a brute-force scan; instances with their update, masks and top-level tree; the
// four-wide copy that ray walks use, and the rule for equal distances; builds on workers give
// the tree one thread builds.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <random>
#include <vector>

#include "core/runtime/shapes/vorn.bvh.h"
#include "core/runtime/shapes/vorn.bvh.kit.h"
#include "core/runtime/test/vorn.test.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("bvh");

using namespace vorn;
using namespace vorn::bvh_kit;

namespace {


bool contains(const float* mn, const float* mx, const float* bmn, const float* bmx) {
  for (int a = 0; a < 3; ++a)
    if (bmn[a] < mn[a] || bmx[a] > mx[a]) return false;
  return true;
}

// The layout rules, with each listed primitive's box given by box(p, mn, mx).
template <typename BoxOf>
bool layout_holds(const Tree& t, u32 prims, const std::vector<bool>& in_tree, BoxOf box) {
  if (t.used_nodes < 2 || t.used_nodes > t.allocated_nodes) return false;
  std::vector<int> seen(prims, 0);
  std::vector<u32> todo{0};
  u32 visited = 0;
  while (!todo.empty()) {
    u32 k = todo.back();
    todo.pop_back();
    if (k == 1 || k >= t.used_nodes) return false;
    visited += 1;
    const Node& n = t.nodes[k];
    if (n.leaf()) {
      if (n.left_first + n.count > t.index_count) return false;
      for (u32 i = n.left_first; i < n.left_first + n.count; ++i) {
        u32 p = t.indices[i];
        if (p >= prims) return false;
        seen[p] += 1;
        float mn[3], mx[3];
        box(p, mn, mx);
        if (!contains(n.min, n.max, mn, mx)) return false;
      }
      continue;
    }
    if (n.left_first <= k) return false;  // children after their parent
    for (u32 c : {n.left_first, n.left_first + 1}) {
      if (c >= t.used_nodes || !contains(n.min, n.max, t.nodes[c].min, t.nodes[c].max)) return false;
      todo.push_back(c);
    }
  }
  for (u32 p = 0; p < prims; ++p)
    if (seen[p] != (in_tree[p] ? 1 : 0)) return false;
  // Builds and compaction leave no slot unused but slot 1.
  return visited + 1 == t.used_nodes && visited == (u32)t.node_count() && t.bmin[0] == t.nodes[0].min[0] && t.bmax[2] == t.nodes[0].max[2];
}

// Blocks as the default hands them out (64-byte aligned, sizes rounded up to 64), every word
// first set to the float `fill` points at: what a build reads before writing reads that.
Allocation filled_blocks(float* fill) {
  Allocation a;
  a.allocate = [](u64 bytes, void* user) -> void* {
    const u64 rounded = bytes ? (bytes + 63) / 64 * 64 : 64;
    float* p = (float*)aligned_alloc(64, rounded);
    if (p) std::fill(p, p + rounded / sizeof(float), *(const float*)user);
    return p;
  };
  a.release = [](void* p, void*) { free(p); };
  a.user = fill;
  return a;
}

void kit_layout() {
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> pos(-100, 100), size(0.01f, 10);
  for (u32 count : {1u, 2u, 3u, 17u, 1000u}) {
    std::vector<Box> boxes(count);
    std::vector<bool> in_tree(count, true);
    for (u32 i = 0; i < count; ++i) {
      float c[3] = {pos(rng), pos(rng), pos(rng)};
      for (int a = 0; a < 3; ++a) {
        float h = size(rng);
        boxes[i].min[a] = c[a] - h;
        boxes[i].max[a] = c[a] + h;
      }
      boxes[i].pad0 = boxes[i].pad1 = 0;
    }
    if (count > 3) {  // a few boxes that are not finite stay out
      boxes[1].min[0] = NAN;
      boxes[2].max[1] = INFINITY;
      in_tree[1] = in_tree[2] = false;
    }
    auto box = [&](u32 p, float* mn, float* mx) {
      memcpy(mn, boxes[p].min, 12);
      memcpy(mx, boxes[p].max, 12);
    };
    Tree t;
    t.build_boxes(boxes.data(), count);
    std::string n = std::to_string(count) + " boxes";
    bool built = layout_holds(t, count, in_tree, box);
    bool counts = t.leaf_count() >= 1 && t.node_count() == 2 * t.leaf_count() - 1 &&
                  t.index_count == (count > 3 ? count - 2 : count);
    float before = t.sah_cost();
    t.optimize(4);
    bool optimised = layout_holds(t, count, in_tree, box) && t.sah_cost() <= before * 1.0001f && t.max_depth() <= kMaxDepth;
    counts = counts && ((uintptr_t)t.nodes & 63) == 0 && ((uintptr_t)t.indices & 63) == 0;
    vorn::test::check("bvh", ("kit: " + n + " build into the node layout").c_str(), "layout_holds", built && counts,
                      __FILE__, __LINE__);
    vorn::test::check("bvh", ("kit: " + n + " keep the layout through optimize and compact").c_str(),
                      "layout_holds && cost not raised", optimised, __FILE__, __LINE__);
  }
  {
    // Overlapping random boxes: the build leaves rotations that pay.
    std::vector<Box> boxes(1000);
    for (Box& x : boxes) {
      for (int a = 0; a < 3; ++a) {
        float c = pos(rng), h = size(rng) * 3;
        x.min[a] = c - h;
        x.max[a] = c + h;
      }
      x.pad0 = x.pad1 = 0;
    }
    Tree t;
    t.build_boxes(boxes.data(), 1000);
    float before = t.sah_cost();
    t.optimize(4);
    EXPECT("kit: optimize lowers the cost of a built tree",
           t.sah_cost() < before && t.node_count() == 2 * t.leaf_count() - 1 && t.max_depth() <= kMaxDepth);
  }
  {
    // A tree at the depth cap, set by hand as a caller's refit leaves one: a chain of 46 nodes,
    // each with a leaf three times further out than all below it, ending in a node with two
    // pairs of leaves at depth 48. One pair's leaves lie far apart, the other's beside one of
    // them: swapping the far leaf for the near pair would pay, but takes two leaves to 49.
    // Blocks come zeroed, so a depth never written reads 0.
    std::vector<Box> boxes(50);
    auto place = [&](u32 i, float x) { boxes[i] = Box{{x, 0, 0}, 0, {x + 0.05f, 1, 1}, 0}; };
    for (u32 i = 0; i < 46; ++i) place(i, std::pow(3.0f, (float)(47 - i)));
    place(46, 0), place(47, 1), place(48, 0.1f), place(49, 0.2f);
    float zero = 0.0f;
    Tree t(filled_blocks(&zero));
    t.build_boxes(boxes.data(), 50);
    u32 next = 2;
    auto inner = [&](u32 slot) {
      t.nodes[slot].left_first = next, t.nodes[slot].count = 0;
      next += 2;
      return next - 2;
    };
    auto leaf = [&](u32 slot, u32 prim) {
      t.nodes[slot].left_first = prim, t.nodes[slot].count = 1;
      t.indices[prim] = prim;
    };
    u32 chain = 0;
    for (u32 i = 0; i < 46; ++i) {
      const u32 kids = inner(chain);
      leaf(kids, i);
      chain = kids + 1;
    }
    const u32 pairs = inner(chain);
    for (u32 side = 0; side < 2; ++side) {
      const u32 kids = inner(pairs + side);
      leaf(kids, 46 + 2 * side), leaf(kids + 1, 47 + 2 * side);
    }
    t.used_nodes = next;
    std::function<void(u32)> refit = [&](u32 k) {
      Node& n = t.nodes[k];
      if (n.leaf()) {
        memcpy(n.min, boxes[n.left_first].min, 12), memcpy(n.max, boxes[n.left_first].max, 12);
        return;
      }
      refit(n.left_first), refit(n.left_first + 1);
      for (int a = 0; a < 3; ++a)
        n.min[a] = std::min(t.nodes[n.left_first].min[a], t.nodes[n.left_first + 1].min[a]),
        n.max[a] = std::max(t.nodes[n.left_first].max[a], t.nodes[n.left_first + 1].max[a]);
    };
    refit(0);
    t.drop_wide();
    const bool at_cap = next <= t.allocated_nodes && t.max_depth() == kMaxDepth;
    t.optimize(1);
    EXPECT("kit: optimize leaves a tree at the depth cap within it",
           at_cap && t.max_depth() == kMaxDepth && t.leaf_count() == 50);
  }
  {
    Box nan_box{{NAN, 0, 0}, 0, {1, 1, 1}, 0};
    Tree t;
    t.build_boxes(&nan_box, 1);
    float o[3] = {0.5f, 0.5f, -5}, d[3] = {0, 0, 1};
    Ray r = make_ray(o, d);
    EXPECT("kit: a build of boxes that are all not finite leaves no tree",
           t.used_nodes == 0 && t.node_count() == 0 && t.sah_cost() == 0.0f && !t.intersect(r));
  }
  {
    // Reciprocals follow the kit's rule.
    float o[3] = {0, 0, 0}, d[3] = {2, 0, -1e-13f};
    Ray r = make_ray(o, d, 7.0f, 3);
    // ray_box reads each axis on its own: boxes apart on every axis, flat boxes hit, boxes
    // inverted on one axis missed.
    struct BoxCase {
      float lo[3], hi[3], o[3], d[3], t;
    } box_cases[] = {
        {{0, 0, 5}, {1, 2, 6}, {0.5f, 1.5f, 0}, {0, 0, 1}, 5},
        {{3, 0, 5}, {4, 2, 6}, {3.5f, 1.5f, 0}, {0, 0, 1}, 5},
        {{0, 3, 5}, {1, 4, 6}, {0.5f, 3.5f, 0}, {0, 0, 1}, 5},
        {{0, 7, 5}, {1, 8, 6}, {0.5f, 7.5f, 0}, {0, 0, 1}, 5},
        {{0, 0, 5}, {1, 2, 5}, {0.5f, 1.5f, 0}, {0, 0, 1}, 5},
        {{0.5f, 0, 5}, {0.5f, 2, 6}, {-1, 1.5f, 5.5f}, {1, 0, 0}, 1.5f},
        {{0, 1, 5}, {1, 1, 6}, {0.5f, -1, 5.5f}, {0, 1, 0}, 2},
        {{1, 0, 5}, {0, 2, 6}, {0.5f, 1.5f, 0}, {0, 0, 1}, 1e30f},
        {{0, 2, 5}, {1, 0, 6}, {0.5f, 1.5f, 0}, {0, 0, 1}, 1e30f},
        {{0, 0, 6}, {1, 2, 5}, {0.5f, 1.5f, 0}, {0, 0, 1}, 1e30f},
    };
    bool boxes_ok = true;
    for (const BoxCase& b : box_cases) boxes_ok = boxes_ok && ray_box(make_ray(b.o, b.d), b.lo, b.hi, 1e30f) == b.t;
    EXPECT("kit: ray_box takes each axis on its own", boxes_ok);
    EXPECT("kit: make_ray keeps t_max and mask and takes 1/c or +-1e30",
           r.hit.t == 7.0f && r.mask == 3 && r.rdirection[0] == 0.5f && r.rdirection[1] == 1e30f &&
               r.rdirection[2] == -1e30f);
  }
}

// Closest hit of a ray over a triangle list, by scanning every triangle.
float scan_triangles(const std::vector<float>& v, u32 tris, const float* o, const float* d, u32& prim) {
  float best = 1e30f;
  prim = ~0u;
  for (u32 i = 0; i < tris; ++i) {
    const float* a = &v[i * 12];
    const float *b = a + 4, *c = a + 8;
    double e1[3], e2[3], s[3], h[3], q[3];
    for (int k = 0; k < 3; ++k) {
      e1[k] = b[k] - a[k];
      e2[k] = c[k] - a[k];
      s[k] = o[k] - a[k];
    }
    h[0] = d[1] * e2[2] - d[2] * e2[1], h[1] = d[2] * e2[0] - d[0] * e2[2], h[2] = d[0] * e2[1] - d[1] * e2[0];
    double det = e1[0] * h[0] + e1[1] * h[1] + e1[2] * h[2];
    if (std::fabs(det) < 1e-12) continue;
    double u = (s[0] * h[0] + s[1] * h[1] + s[2] * h[2]) / det;
    if (u < 0 || u > 1) continue;
    q[0] = s[1] * e1[2] - s[2] * e1[1], q[1] = s[2] * e1[0] - s[0] * e1[2], q[2] = s[0] * e1[1] - s[1] * e1[0];
    double w = (d[0] * q[0] + d[1] * q[1] + d[2] * q[2]) / det;
    if (w < 0 || u + w > 1) continue;
    double t = (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) / det;
    if (t > 0 && t < best) {
      best = (float)t;
      prim = i;
    }
  }
  return best;
}

void kit_triangles() {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> pos(-20, 20), edge(-2, 2), unit(-1, 1);
  const u32 tris = 2000;
  std::vector<float> v(tris * 12);
  for (u32 i = 0; i < tris; ++i) {
    float c[3] = {pos(rng), pos(rng), pos(rng)};
    for (int k = 0; k < 3; ++k) {
      for (int a = 0; a < 3; ++a) v[i * 12 + k * 4 + a] = c[a] + edge(rng);
      v[i * 12 + k * 4 + 3] = 0;
    }
  }
  Tree t;
  t.build_triangles(v.data(), tris);
  std::vector<bool> in_tree(tris, true);
  auto box = [&](u32 p, float* mn, float* mx) {
    for (int a = 0; a < 3; ++a) {
      mn[a] = std::min(v[p * 12 + a], std::min(v[p * 12 + 4 + a], v[p * 12 + 8 + a]));
      mx[a] = std::max(v[p * 12 + a], std::max(v[p * 12 + 4 + a], v[p * 12 + 8 + a]));
    }
  };
  EXPECT("kit: a triangle build keeps the node layout", layout_holds(t, tris, in_tree, box));
  int agree = 0, hits = 0;
  const int rays = 300;
  for (int i = 0; i < rays; ++i) {
    float o[3] = {pos(rng) * 2, pos(rng) * 2, pos(rng) * 2};
    float d[3] = {unit(rng), unit(rng), unit(rng)};
    if (i % 7 == 0) d[0] = d[1] = 0, d[2] = 1;  // axis-parallel
    u32 prim;
    float want = scan_triangles(v, tris, o, d, prim);
    Ray r = make_ray(o, d);
    bool got = t.intersect(r);
    bool same = got == (prim != ~0u) && (!got || (std::fabs(r.hit.t - want) < 1e-3f * (1 + want) && r.hit.instance == ~0u));
    agree += same ? 1 : 0;
    hits += got ? 1 : 0;
  }
  EXPECT("kit: closest hits over 2,000 triangles equal a scan", agree == rays && hits > 10);
  float before = t.sah_cost();
  t.optimize(2);
  int agree_after = 0;
  for (int i = 0; i < 100; ++i) {
    float o[3] = {pos(rng) * 2, pos(rng) * 2, pos(rng) * 2};
    float d[3] = {unit(rng), unit(rng), unit(rng)};
    u32 prim;
    float want = scan_triangles(v, tris, o, d, prim);
    Ray r = make_ray(o, d);
    bool got = t.intersect(r);
    agree_after += (got == (prim != ~0u) && (!got || std::fabs(r.hit.t - want) < 1e-3f * (1 + want))) ? 1 : 0;
  }
  EXPECT("kit: and after optimisation, at no higher cost", agree_after == 100 && t.sah_cost() <= before * 1.0001f);
  float o[3] = {0, 0, -100}, d[3] = {NAN, 0, 1};
  Ray r = make_ray(o, d);
  EXPECT("kit: a ray holding NaN finds nothing", !t.intersect(r));
}

// A unit cube of twelve triangles around the origin.
std::vector<float> cube() {
  const float p[8][3] = {{-.5f, -.5f, -.5f}, {.5f, -.5f, -.5f}, {.5f, .5f, -.5f}, {-.5f, .5f, -.5f},
                         {-.5f, -.5f, .5f},  {.5f, -.5f, .5f},  {.5f, .5f, .5f},  {-.5f, .5f, .5f}};
  const int f[12][3] = {{0, 1, 2}, {0, 2, 3}, {4, 6, 5}, {4, 7, 6}, {0, 4, 5}, {0, 5, 1},
                        {3, 2, 6}, {3, 6, 7}, {0, 3, 7}, {0, 7, 4}, {1, 5, 6}, {1, 6, 2}};
  std::vector<float> v;
  for (auto& tri : f)
    for (int k : tri) v.insert(v.end(), {p[k][0], p[k][1], p[k][2], 0.0f});
  return v;
}

struct KitRefusal {
  u32 calls = 0, refuse_at = 0;
};
void* kit_refusing_allocate(u64 bytes, void* user) {
  KitRefusal& r = *(KitRefusal*)user;
  if (++r.calls == r.refuse_at) return nullptr;
  return default_allocation().allocate(bytes, nullptr);
}
void kit_refusing_release(void* pointer, void*) { default_allocation().release(pointer, nullptr); }

// The instance's transform times its inverse is the identity.
bool inverse_holds(const Instance& i) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      float sum = 0;
      for (int k = 0; k < 4; ++k) sum += i.transform[r * 4 + k] * i.inverse[k * 4 + c];
      if (std::fabs(sum - (r == c ? 1.0f : 0.0f)) >= 1e-5f) return false;
    }
  return true;
}

void kit_instances() {
  std::vector<float> v = cube();
  Tree mesh;
  mesh.build_triangles(v.data(), 12);
  Instance inst[4] = {};
  // Row-major: translation in the last column; the third one is scaled by 2.
  auto place = [](Instance& i, float x, float s, u32 mask) {
    float m[16] = {s, 0, 0, x, 0, s, 0, 0, 0, 0, s, 0, 0, 0, 0, 1};
    memcpy(i.transform, m, sizeof(m));
    i.blas = 0;
    i.mask = mask;
  };
  place(inst[0], 0, 1, 0x1);
  place(inst[1], 5, 1, 0x2);
  place(inst[2], 12, 2, 0x4);
  // Turned a quarter about z after a stretch of 3 along x: its inverse needs a row swap.
  const float turned[16] = {0, -1, 0, 20, 3, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  memcpy(inst[3].transform, turned, sizeof(turned));
  inst[3].mask = 0x10;
  for (Instance& i : inst) Tree::update_instance(i, mesh);
  bool inverse_ok = true;
  for (Instance& i : inst) inverse_ok = inverse_ok && inverse_holds(i);
  EXPECT("kit: update_instance fills the inverse", inverse_ok);
  EXPECT("kit: and the world box",
         inst[1].world_min[0] == 4.5f && inst[1].world_max[0] == 5.5f && inst[2].world_min[0] == 11.0f &&
             inst[2].world_max[0] == 13.0f && inst[2].world_max[1] == 1.0f && inst[3].world_min[0] == 19.5f &&
             inst[3].world_max[1] == 1.5f && inst[3].world_min[2] == -0.5f);
  Tree* list[1] = {&mesh};
  Tree top;
  top.build_instances(inst, 4, list, 1);
  struct Case {
    const char* description;
    float origin[3];
    u32 mask;
    bool hit;
    u32 instance;
    float t;
    float d[3] = {1, 0, 0};
  };
  const Case cases[] = {
      {"kit: an instance ray hits the nearest instance", {-10, 0.1f, 0.1f}, 0xffffffffu, true, 0, 9.5f},
      {"kit: the mask skips instances it shares no bit with", {-10, 0.1f, 0.1f}, 0x2, true, 1, 14.5f},
      {"kit: a scaled instance is hit at its world distance", {-10, 0.1f, 0.1f}, 0x4, true, 2, 21.0f},
      {"kit: a mask no instance shares finds nothing", {-10, 0.1f, 0.1f}, 0x8, false, 0, 0},
      {"kit: a ray beside every instance finds nothing", {-10, 3, 0}, 0xffffffffu, false, 0, 0},
      {"kit: a turned and stretched instance is hit where it lies", {-10, 1.2f, 0.1f}, 0x10, true, 3, 29.5f},
      {"kit: a ray climbing in y and z meets an instance where it lies", {-10, -1.4f, -0.6f}, 0x2, true, 1, 14.5f, {1, 0.1f, 0.05f}},
  };
  for (const Case& c : cases) {
    Ray r = make_ray(c.origin, c.d, 1e30f, c.mask);
    bool got = top.intersect(r);
    bool ok = got == c.hit && (!got || (r.hit.instance == c.instance && std::fabs(r.hit.t - c.t) < 1e-4f));
    vorn::test::check("bvh", c.description, "intersect(ray) gives the instance and distance", ok, __FILE__, __LINE__);
  }
  // A cube raised to z = 10 beside one whose world box is inverted on one axis alone: the
  // inverted one is left out, the raised one is traced (its box's z lies above its y and x).
  bool raised_ok = true;
  for (int axis = 0; axis < 3; ++axis) {
    Instance pair[2] = {};
    place(pair[0], 0, 1, 0x1);
    pair[0].transform[11] = 10;
    place(pair[1], 3, 1, 0x1);
    for (Instance& i : pair) Tree::update_instance(i, mesh);
    std::swap(pair[1].world_min[axis], pair[1].world_max[axis]);
    Tree raised;
    raised.build_instances(pair, 2, list, 1);
    const float o[3] = {0.1f, 0.2f, -10}, up[3] = {0, 0, 1};
    Ray r = make_ray(o, up);
    raised_ok = raised_ok && raised.index_count == 1 && raised.intersect(r) && r.hit.instance == 0 && r.hit.t == 19.5f;
  }
  EXPECT("kit: an instance box inverted on any one axis is left out, one high in z is traced", raised_ok);
  // Memory refused at each request of the top build: no tree, or one that traces alike (with
  // the wide copy refused, through the binary walk).
  KitRefusal none;
  {
    Tree t(Allocation{kit_refusing_allocate, kit_refusing_release, &none});
    t.build_instances(inst, 4, list, 1);
  }
  bool alike = true, binary_walked = false;
  for (u32 k = 1; k <= none.calls; ++k) {
    KitRefusal refusal;
    refusal.refuse_at = k;
    Tree t(Allocation{kit_refusing_allocate, kit_refusing_release, &refusal});
    t.build_instances(inst, 4, list, 1);
    if (t.used_nodes == 0) continue;
    binary_walked = binary_walked || t.wide_count == 0;
    for (const Case& c : cases) {
      Ray r = make_ray(c.origin, c.d, 1e30f, c.mask);
      bool got = t.intersect(r);
      alike = alike && got == c.hit && (!got || (r.hit.instance == c.instance && std::fabs(r.hit.t - c.t) < 1e-4f));
    }
  }
  EXPECT("kit: a top tree built with memory refused traces alike", alike && binary_walked);
}

// The wide copy's rules: from its root every index slot is reached once, each lane's box
// holds what lies below it, inner lanes name a later wide node reached once, and an unused
// lane is NaN throughout.
template <typename BoxOf>
bool wide_holds(const Tree& t, BoxOf box) {
  if (t.wide_count == 0 || t.wide_count > t.used_nodes || ((uintptr_t)t.wide & 63) != 0) return false;
  std::vector<int> slots(t.index_count, 0), reached(t.wide_count, 0);
  std::vector<u32> todo{0};
  reached[0] = 1;
  while (!todo.empty()) {
    u32 w = todo.back();
    todo.pop_back();
    const WideNode& n = t.wide[w];
    for (int i = 0; i < 4; ++i) {
      float mn[3] = {n.min_x[i], n.min_y[i], n.min_z[i]}, mx[3] = {n.max_x[i], n.max_y[i], n.max_z[i]};
      if (std::isnan(mn[0])) {
        for (int a = 0; a < 3; ++a)
          if (!std::isnan(mn[a]) || !std::isnan(mx[a])) return false;
        continue;
      }
      if (n.count[i] > 0) {
        for (u32 k = n.child[i]; k < n.child[i] + n.count[i]; ++k) {
          if (k >= t.index_count) return false;
          slots[k] += 1;
          float bmn[3], bmx[3];
          box(t.indices[k], bmn, bmx);
          if (!contains(mn, mx, bmn, bmx)) return false;
        }
        continue;
      }
      u32 c = n.child[i];
      if (c <= w || c >= t.wide_count) return false;
      reached[c] += 1;
      const WideNode& below = t.wide[c];
      for (int j = 0; j < 4; ++j) {
        float cmn[3] = {below.min_x[j], below.min_y[j], below.min_z[j]};
        float cmx[3] = {below.max_x[j], below.max_y[j], below.max_z[j]};
        if (!std::isnan(cmn[0]) && !contains(mn, mx, cmn, cmx)) return false;
      }
      todo.push_back(c);
    }
  }
  return std::all_of(slots.begin(), slots.end(), [](int x) { return x == 1; }) &&
         std::all_of(reached.begin(), reached.end(), [](int x) { return x == 1; });
}

// Closest-hit rays through the wide copy and through the binary nodes (the copy dropped)
// against a scan; equal distances go to the lower primitive. Boxes on a small grid tie
// often; duplicated triangles tie exactly.
void kit_wide() {
  std::mt19937 rng(9);
  std::vector<Box> boxes(800);
  std::vector<bool> in_tree(boxes.size(), true);
  for (size_t i = 0; i < boxes.size(); ++i) {
    for (int a = 0; a < 3; ++a) {
      boxes[i].min[a] = (float)(rng() % 8);
      boxes[i].max[a] = boxes[i].min[a] + (float)(1 + rng() % 3);
    }
    boxes[i].pad0 = boxes[i].pad1 = 0;
  }
  boxes[5].max[2] = NAN;
  in_tree[5] = false;
  auto box = [&](u32 p, float* mn, float* mx) {
    memcpy(mn, boxes[p].min, 12);
    memcpy(mx, boxes[p].max, 12);
  };
  // The scan: least max(entry, 0) strictly below t_max, ties to the lower box.
  auto scan_boxes = [&](const Ray& r, u32& prim) {
    float best = r.hit.t;
    prim = ~0u;
    for (u32 p = 0; p < boxes.size(); ++p) {
      if (!in_tree[p]) continue;
      float t = ray_box(r, boxes[p].min, boxes[p].max, 1e30f);
      if (t >= 1e30f) continue;
      t = t > 0 ? t : 0;
      if (t < best) best = t, prim = p;
    }
    return best;
  };
  Tree t;
  t.build_boxes(boxes.data(), (u32)boxes.size());
  bool made_on_demand = t.wide_count == 0;
  t.build_wide();
  EXPECT("kit: a box tree makes its wide copy on demand, and it holds the tree", made_on_demand && wide_holds(t, box));
  for (int round = 0; round < 2; ++round) {
    if (round == 1) t.optimize(4);
    int same = 0, tied = 0;
    const int rays = 300;
    for (int q = 0; q < rays; ++q) {
      float o[3] = {(float)(rng() % 12) - 1.5f, (float)(rng() % 12) - 1.5f, (float)(rng() % 12) - 1.5f};
      float d[3] = {0, 0, 0};
      d[q % 3] = q % 2 ? 1.0f : -1.0f;
      o[(q + 1) % 3] = (float)(rng() % 10);  // on a face plane
      Ray wide_ray = make_ray(o, d, q % 4 == 0 ? 3.0f : 1e30f), binary_ray = wide_ray;
      u32 want_prim;
      float want = scan_boxes(wide_ray, want_prim);
      int at_best = 0;
      for (u32 p = 0; p < boxes.size(); ++p) {
        float tb = ray_box(wide_ray, boxes[p].min, boxes[p].max, 1e30f);
        at_best += in_tree[p] && want_prim != ~0u && tb < 1e30f && (tb > 0 ? tb : 0) == want ? 1 : 0;
      }
      tied += at_best > 1 ? 1 : 0;
      bool got_wide = t.intersect(wide_ray);
      u32 keep = t.wide_count;
      t.drop_wide();
      bool got_binary = t.intersect(binary_ray);
      t.wide_count = keep;
      bool ok = got_wide == (want_prim != ~0u) && got_binary == got_wide &&
                (!got_wide || (wide_ray.hit.prim == want_prim && wide_ray.hit.t == want &&
                               binary_ray.hit.prim == want_prim && binary_ray.hit.t == want));
      same += ok ? 1 : 0;
    }
    std::string when = round == 0 ? "after the build" : "after optimize(4)";
    vorn::test::check("bvh", ("kit: box rays through the wide and the binary nodes equal a scan, " + when).c_str(),
                      "same == rays && tied > 20", same == rays && tied > 20, __FILE__, __LINE__);
  }
  EXPECT("kit: optimize makes the wide copy again", t.wide_count > 0 && wide_holds(t, box));

  // Triangles, each listed twice (prim i and i + half): the lower one answers.
  const u32 half = 500;
  std::vector<float> v(half * 2 * 12);
  std::uniform_real_distribution<float> pos(-10, 10), edge(-2, 2), unit(-1, 1);
  for (u32 i = 0; i < half; ++i) {
    float c[3] = {pos(rng), pos(rng), pos(rng)};
    for (int k = 0; k < 3; ++k) {
      for (int a = 0; a < 3; ++a) v[i * 12 + k * 4 + a] = c[a] + edge(rng);
      v[i * 12 + k * 4 + 3] = 0;
    }
    memcpy(&v[(i + half) * 12], &v[i * 12], 12 * sizeof(float));
  }
  Tree tris;
  tris.build_triangles(v.data(), half * 2);
  auto tri_box = [&](u32 p, float* mn, float* mx) {
    for (int a = 0; a < 3; ++a) {
      mn[a] = std::min(v[p * 12 + a], std::min(v[p * 12 + 4 + a], v[p * 12 + 8 + a]));
      mx[a] = std::max(v[p * 12 + a], std::max(v[p * 12 + 4 + a], v[p * 12 + 8 + a]));
    }
  };
  bool held = wide_holds(tris, tri_box);
  int agree = 0, hits = 0;
  const int rays = 300;
  for (int q = 0; q < rays; ++q) {
    float o[3] = {pos(rng) * 2, pos(rng) * 2, pos(rng) * 2};
    float d[3] = {unit(rng), unit(rng), unit(rng)};
    u32 prim;
    float want = scan_triangles(v, half * 2, o, d, prim);
    Ray wide_ray = make_ray(o, d), binary_ray = wide_ray;
    bool got = tris.intersect(wide_ray);
    u32 keep = tris.wide_count;
    tris.drop_wide();
    bool got_binary = tris.intersect(binary_ray);
    tris.wide_count = keep;
    bool ok = got == (prim != ~0u) && got_binary == got &&
              (!got || (std::fabs(wide_ray.hit.t - want) < 1e-3f * (1 + want) && wide_ray.hit.prim < half &&
                        binary_ray.hit.prim == wide_ray.hit.prim && binary_ray.hit.t == wide_ray.hit.t));
    agree += ok ? 1 : 0;
    hits += got ? 1 : 0;
  }
  EXPECT("kit: a triangle build makes its wide copy, and it holds the tree", held);
  EXPECT("kit: triangle rays through the wide and the binary nodes agree, ties to the lower triangle",
         agree == rays && hits > 20);
}


// Builds on workers: runners that hand the subtree jobs out in another order on this thread,
// and the engine's task workers. Each counts the jobs it was given.
u32 g_kit_jobs_run = 0;

void kit_jobs_reversed(u32 count, void (*job)(u32, void*), void* user, void*) {
  for (u32 i = count; i-- > 0;) job(i, user), ++g_kit_jobs_run;
}
void kit_jobs_shuffled(u32 count, void (*job)(u32, void*), void* user, void*) {
  std::vector<u32> order(count);
  for (u32 i = 0; i < count; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(count));
  for (u32 i : order) job(i, user), ++g_kit_jobs_run;
}
void kit_jobs_on_tasks(u32 count, void (*job)(u32, void*), void* user, void* context) {
  g_kit_jobs_run += count;
  bvh::task_workers().run(count, job, user, context);
}

bool same_tree(const Tree& a, const Tree& b) {
  return a.used_nodes == b.used_nodes && a.index_count == b.index_count && a.used_nodes > 0 &&
         memcmp(a.nodes, b.nodes, (size_t)a.used_nodes * sizeof(Node)) == 0 &&
         memcmp(a.indices, b.indices, (size_t)a.index_count * sizeof(u32)) == 0 && memcmp(a.bmin, b.bmin, 12) == 0 &&
         memcmp(a.bmax, b.bmax, 12) == 0;
}

// Memory that refuses the n-th request.

void kit_workers() {
  const u32 n = 20000;  // above the size that builds on workers
  std::mt19937 rng(90);
  std::uniform_real_distribution<float> pos(-300, 300), size(0.05f, 3);
  auto random_box = [&](Box& b) {
    for (int a = 0; a < 3; ++a) {
      float c = pos(rng), h = size(rng);
      b.min[a] = c - h, b.max[a] = c + h;
    }
    b.pad0 = b.pad1 = 0;
  };
  struct Scene {
    const char* name;
    std::vector<Box> boxes;
  };
  std::vector<Scene> scenes(3);
  scenes[0].name = "random boxes, a few not finite";
  scenes[0].boxes.resize(n);
  for (Box& b : scenes[0].boxes) random_box(b);
  scenes[0].boxes[7].min[1] = NAN, scenes[0].boxes[4000].max[2] = INFINITY;
  scenes[1].name = "most boxes at one point";
  scenes[1].boxes.resize(n);
  for (u32 i = 0; i < n; ++i) {
    if (i % 10 < 3)
      random_box(scenes[1].boxes[i]);
    else
      scenes[1].boxes[i] = Box{{1, 2, 3}, 0, {1, 2, 3}, 0};
  }
  // Splits can only peel the outermost box off: the cap is reached while the nodes are large.
  scenes[2].name = "boxes at 8^i out along each axis around a cluster";
  scenes[2].boxes.resize(n);
  for (u32 i = 0; i < n; ++i) {
    Box& b = scenes[2].boxes[i];
    random_box(b);
    float c[3] = {0, 0, 0};
    if (i < 252) c[(i % 6) % 3] = (i % 6 < 3 ? 1.0f : -1.0f) * std::ldexp(1.0f, 3 * (i / 6));
    for (int a = 0; a < 3; ++a) {
      float h = i < 252 ? 0.5f : 1e-3f * (b.max[a] - b.min[a]);
      b.min[a] = c[a] + (i < 252 ? 0 : 1e-3f * b.min[a]) - h;
      b.max[a] = b.min[a] + 2 * h;
    }
  }

  struct Runner {
    const char* name;
    void (*run)(u32, void (*)(u32, void*), void*, void*);
  };
  const Runner runners[] = {{"jobs in reverse", kit_jobs_reversed},
                            {"jobs shuffled", kit_jobs_shuffled},
                            {"the task workers", kit_jobs_on_tasks}};
  for (const Scene& scene : scenes) {
    Tree one;
    one.build_boxes(scene.boxes.data(), n);
    for (const Runner& runner : runners) {
      g_kit_jobs_run = 0;
      Tree t;
      t.workers.run = runner.run;
      t.build_boxes(scene.boxes.data(), n);
      bool same = same_tree(t, one) && g_kit_jobs_run > 1;
      // Built again by the same tree: nothing of the last build leaks into the next.
      t.build_boxes(scene.boxes.data(), n);
      same = same && same_tree(t, one);
      vorn::test::check("bvh", (std::string("kit: ") + scene.name + " on workers (" + runner.name +
                                ") build the tree one thread builds")
                                   .c_str(),
                        "same_tree", same, __FILE__, __LINE__);
    }
    std::vector<bool> in_tree(n);
    for (u32 i = 0; i < n; ++i) {
      const Box& b = scene.boxes[i];
      in_tree[i] = std::isfinite(b.min[0] + b.min[1] + b.min[2] + b.max[0] + b.max[1] + b.max[2]);
    }
    auto box = [&](u32 p, float* mn, float* mx) {
      memcpy(mn, scene.boxes[p].min, 12);
      memcpy(mx, scene.boxes[p].max, 12);
    };
    vorn::test::check("bvh", (std::string("kit: ") + scene.name + ": the tree holds the layout below the depth cap").c_str(),
                      "layout_holds", layout_holds(one, n, in_tree, box) && one.max_depth() <= kMaxDepth, __FILE__,
                      __LINE__);
    if (&scene == &scenes[2]) EXPECT("kit: the peeled scene reaches the depth cap", one.max_depth() == kMaxDepth);
  }
  {
    // Triangles take the same path.
    std::vector<float> v((size_t)n * 12);
    for (u32 i = 0; i < n; ++i) {
      float c[3] = {pos(rng), pos(rng), pos(rng)};
      for (int k = 0; k < 3; ++k)
        for (int a = 0; a < 3; ++a) v[(size_t)i * 12 + k * 4 + a] = c[a] + size(rng);
    }
    Tree one, t;
    one.build_triangles(v.data(), n);
    t.workers.run = kit_jobs_shuffled;
    g_kit_jobs_run = 0;
    t.build_triangles(v.data(), n);
    EXPECT("kit: a triangle build on workers builds the tree one thread builds",
           same_tree(t, one) && g_kit_jobs_run > 1 && t.wide_count == one.wide_count &&
               memcmp(t.wide, one.wide, (size_t)one.wide_count * sizeof(WideNode)) == 0);
  }
  {
    // Blocks handed over dirty, every word the float 3: nothing of a build on workers reads
    // memory it has not written. Two layers far apart in z, half of each at the low end of x
    // and in step, so the x side of a stale cut would count as the z split does in every part.
    const u32 layered = 16384;
    std::vector<Box> boxes(layered);
    for (u32 i = 0; i < layered; ++i) {
      Box& b = boxes[i];
      const float c[3] = {(i / 2) % 2 ? 100.0f : 0.0f, pos(rng) / 3 + 100, i % 2 ? 1000.0f : 0.0f};
      for (int a = 0; a < 3; ++a) b.min[a] = c[a] + size(rng) / 3, b.max[a] = b.min[a] + size(rng) / 3;
      b.pad0 = b.pad1 = 0;
    }
    float three = 3.0f;
    Tree one, t(filled_blocks(&three));
    one.build_boxes(boxes.data(), layered);
    t.workers.run = kit_jobs_shuffled;
    g_kit_jobs_run = 0;
    t.build_boxes(boxes.data(), layered);
    EXPECT("kit: a build on workers in dirty blocks builds the tree one thread builds",
           same_tree(t, one) && g_kit_jobs_run > 1);
  }
  {
    // Memory refused at each request of a build on workers: no tree, or the same tree; a
    // refusal while numbering the nodes at the end builds again on this thread.
    const Scene& scene = scenes[0];
    Tree one;
    one.build_boxes(scene.boxes.data(), n);
    KitRefusal none;
    Allocation counting{kit_refusing_allocate, kit_refusing_release, &none};
    {
      Tree t(counting);
      t.workers.run = kit_jobs_reversed;
      t.build_boxes(scene.boxes.data(), n);
    }
    const u32 requests = none.calls;
    bool sound = requests >= 6, last_rebuilt = false;
    for (u32 k = 1; k <= requests; ++k) {
      KitRefusal refusal;
      refusal.refuse_at = k;
      Tree t(Allocation{kit_refusing_allocate, kit_refusing_release, &refusal});
      t.workers.run = kit_jobs_reversed;
      t.build_boxes(scene.boxes.data(), n);
      bool same = same_tree(t, one);
      sound = sound && (same || t.used_nodes == 0);
      if (k == requests) last_rebuilt = same && refusal.calls > requests;
    }
    EXPECT("kit: memory refused at any point of a build on workers leaves no tree or the same tree", sound);
    EXPECT("kit: memory refused for the final numbering builds the same tree again on this thread", last_rebuilt);
  }
}
}  // namespace

// Inputs whose axes differ, flat boxes and the far end of a ray: an instance's world box per
// axis and under turns (its inverse too), an empty tree's and a singular transform's answers,
// a NaN in each coordinate of a triangle, triangles in one z plane traced through the wide
// copy, a box leaf missed by a ray without limit (and a box hit's u and v), the surface-area
// cost of a two-box tree worked by hand, and a row of boxes along each axis in turn.
void kit_edges() {
  // A tree box of distinct extents on each axis, moved by (10, 20, 30).
  const float blas_tris[] = {1, 2, 3, 0, 4, 6, 9, 0, 1, 6, 3, 0};
  Tree blas;
  blas.build_triangles(blas_tris, 1);
  Instance inst{};
  const float move[16] = {1, 0, 0, 10, 0, 1, 0, 20, 0, 0, 1, 30, 0, 0, 0, 1};
  memcpy(inst.transform, move, sizeof(move));
  Tree::update_instance(inst, blas);
  const float want_min[3] = {11, 22, 33}, want_max[3] = {14, 26, 39};
  bool box_ok = true;
  for (int a = 0; a < 3; ++a) box_ok = box_ok && inst.world_min[a] == want_min[a] && inst.world_max[a] == want_max[a];
  EXPECT("kit: an instance's world box is its tree's box moved, axis by axis", box_ok);
  EXPECT("kit: and its inverse moves back", inst.inverse[3] == -10 && inst.inverse[7] == -20 && inst.inverse[11] == -30);
  // Turned 45 degrees about z, the box's far corners are off its diagonal; turned about no
  // axis, each of six corners alone gives one bound (the first row's signs +++ take the far
  // corner, +-+ and the rest the others).
  const float h = std::sqrt(0.5f), k = 1.0f / 3;
  struct Turn {
    float m[16], lo[3], hi[3];
  } turns[] = {
      {{h, -h, 0, 0, h, h, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {-5 * h, 3 * h, 3}, {2 * h, 10 * h, 9}},
      {{k, 2 * k, 2 * k, 0, 2 * k, k, -2 * k, 0, -2 * k, 2 * k, -k, 0, 0, 0, 0, 1}, {11 * k, -14 * k, -13 * k}, {34 * k, 8 * k, 7 * k}},
  };
  bool turned_ok = true;
  for (const Turn& turn : turns) {
    memcpy(inst.transform, turn.m, sizeof(turn.m));
    Tree::update_instance(inst, blas);
    turned_ok = turned_ok && inverse_holds(inst);
    for (int a = 0; a < 3; ++a)
      turned_ok = turned_ok && std::fabs(inst.world_min[a] - turn.lo[a]) < 1e-5f && std::fabs(inst.world_max[a] - turn.hi[a]) < 1e-5f;
  }
  EXPECT("kit: and turned, the box of all eight corners and the inverse", turned_ok);

  Tree empty;
  const float nan_tri[12] = {NAN, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0};
  empty.build_triangles(blas_tris, 1);
  empty.build_triangles(nan_tri, 1);
  Instance none{};
  for (float& v : none.inverse) v = 7.0f;
  none.blas = 3, none.mask = 0x20;
  const float flat[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  memcpy(none.transform, flat, sizeof(flat));
  Tree::update_instance(none, empty);
  bool empty_ok = true, zero_inverse = true;
  for (int a = 0; a < 3; ++a) empty_ok = empty_ok && none.world_min[a] > none.world_max[a] && empty.bmin[a] > empty.bmax[a];
  for (float v : none.inverse) zero_inverse = zero_inverse && v == 0.0f;
  EXPECT("kit: a tree left empty by a rebuild, and an instance of it, have boxes empty on every axis", empty_ok);
  EXPECT("kit: a singular transform's inverse is all zero, and the record's tree and mask are kept",
         zero_inverse && none.blas == 3 && none.mask == 0x20);
  // A NaN in each of a triangle's nine coordinates alone leaves that triangle out (fmin and
  // fmax would drop it from the box); the other one stays.
  bool nan_out = true;
  for (int at = 0; at < 9; ++at) {
    float two[24] = {1, 2, 3, 0, 4, 6, 9, 0, 1, 6, 3, 0, 5, 1, 2, 0, 7, 2, 2, 0, 5, 4, 8, 0};
    two[12 + (at / 3) * 4 + at % 3] = NAN;
    Tree t;
    t.build_triangles(two, 2);
    nan_out = nan_out && t.index_count == 1 && t.indices[0] == 0 && t.bmax[0] == 4;
  }
  EXPECT("kit: a triangle with a NaN in any one coordinate stays out of the tree", nan_out);

  // A 4 x 4 grid of quads in the plane 2 across each axis: every leaf box is flat on it.
  for (int axis = 0; axis < 3; ++axis) {
    const int ua = (axis + 1) % 3, va = (axis + 2) % 3;
    std::vector<float> plane;
    auto corner = [&](float u, float v) {
      float p[4] = {0, 0, 0, 0};
      p[axis] = 2, p[ua] = u, p[va] = v;
      plane.insert(plane.end(), p, p + 4);
    };
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        const float x0 = (float)x, y0 = (float)y, x1 = x0 + 1, y1 = y0 + 1;
        corner(x0, y0), corner(x1, y0), corner(x1, y1), corner(x0, y0), corner(x1, y1), corner(x0, y1);
      }
    Tree flat_tree;
    flat_tree.build_triangles(plane.data(), 32);
    u32 hits = 0;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        float o[3], d[3] = {0, 0, 0};
        o[axis] = 10, o[ua] = x + 0.3f, o[va] = y + 0.6f, d[axis] = -1;
        Ray r = make_ray(o, d);
        hits += flat_tree.intersect(r) && r.hit.t == 8.0f ? 1 : 0;
      }
    EXPECT("kit: triangles in one plane across axis " + std::to_string(axis) + " are hit through the wide copy",
           flat_tree.wide_count > 0 && hits == 16);
  }

  // Two overlapping boxes price as one leaf; a ray inside the leaf's box misses both.
  const Box pair[2] = {{{0, 0, 0}, 0, {2, 2, 1}, 0}, {{1, 1, 0}, 0, {3, 3, 1}, 0}};
  Tree boxes;
  boxes.build_boxes(pair, 2);
  const float o[3] = {0.5f, 2.5f, 5}, d[3] = {0, 0, -1};
  Ray miss = make_ray(o, d, INFINITY);
  const float o2[3] = {2.5f, 2.5f, 5};
  Ray hit = make_ray(o2, d, INFINITY);
  hit.hit.u = hit.hit.v = 0.25f;  // what a triangle hit leaves in a record cast again
  EXPECT("kit: a ray without limit through a leaf's box that misses its boxes hits nothing",
         boxes.leaf_count() == 1 && !boxes.intersect(miss) && miss.hit.prim == ~0u && boxes.intersect(hit) && hit.hit.prim == 1 &&
             hit.hit.t == 4.0f);
  EXPECT("kit: a box hit has no place on a face: u and v read 0", hit.hit.u == 0 && hit.hit.v == 0);

  // Unit boxes 10 apart on x: a root of area 23 over two leaves of area 3; the cost is a
  // ratio of areas, so the same tree a tenth the size (a root of area below 1) costs the same.
  // With both costs 1 the pair's split (1 + 6 / 23) pays against a leaf of two (2) but not
  // against one primitive's test.
  struct PairCase {
    float size, traversal, intersect;
  };
  for (const PairCase& c : {PairCase{1, 2, 3}, PairCase{0.1f, 2, 3}, PairCase{1, 1, 1}}) {
    const float size = c.size;
    // Away from the origin, where an unused slot's zero bounds would also fit.
    const float x = 1, y = 2, z = 3;
    const Box apart[2] = {{{x, y, z}, 0, {x + size, y + size, z + size}, 0}, {{x + 10 * size, y, z}, 0, {x + 11 * size, y + size, z + size}, 0}};
    Tree two;
    two.cost_traversal = c.traversal;
    two.cost_intersect = c.intersect;
    two.build_boxes(apart, 2);
    const float want_cost = (c.traversal * 23 + c.intersect * 3 * 2) / 23;
    EXPECT("kit: the surface-area cost of two leaves under a root, boxes of size " + std::to_string(size) + ", costs " +
               std::to_string((int)c.traversal) + " and " + std::to_string((int)c.intersect),
           two.leaf_count() == 2 && std::fabs(two.sah_cost() - want_cost) < 1e-5f);
  }
  // One row of boxes laid along each axis in turn (integer bounds, so every area is exact,
  // and given out of order, so no other axis's order prices the same): the builds are the
  // same tree turned, so each costs what the row along x costs.
  float row_cost[3] = {0, 0, 0};
  i32 row_leaves[3] = {0, 0, 0};
  for (int axis = 0; axis < 3; ++axis) {
    std::vector<Box> row(40);
    for (u32 i = 0; i < 40; ++i) {
      Box& b = row[i];
      for (int a = 0; a < 3; ++a) b.min[a] = 0, b.max[a] = 1;
      const u32 at = (i * 17) % 40;
      b.min[axis] = (float)(3 * at + (at * 7) % 5);
      b.max[axis] = b.min[axis] + (float)(1 + i % 3);
      b.pad0 = b.pad1 = 0;
    }
    Tree t;
    t.build_boxes(row.data(), 40);
    row_cost[axis] = t.sah_cost();
    row_leaves[axis] = t.leaf_count();
  }
  EXPECT("kit: a row of boxes along y or z builds the tree the row along x builds",
         row_leaves[0] > 1 && row_cost[1] == row_cost[0] && row_cost[2] == row_cost[0] && row_leaves[1] == row_leaves[0] &&
             row_leaves[2] == row_leaves[0]);
  // Three boxes on one point: a root without area costs each primitive's test.
  const Box point = {{4, 5, 6}, 0, {4, 5, 6}, 0};
  const Box points[3] = {point, point, point};
  Tree dot;
  dot.cost_intersect = 3.0f;
  dot.build_boxes(points, 3);
  EXPECT("kit: a tree of no area costs its primitives' tests", dot.used_nodes > 0 && dot.sah_cost() == 9.0f);
  Tree dot_leaf;
  dot_leaf.cost_traversal = 100.0f;
  dot_leaf.cost_intersect = 3.0f;
  dot_leaf.build_boxes(points, 3);
  EXPECT("kit: and so does one leaf of no area", dot_leaf.leaf_count() == 1 && dot_leaf.sah_cost() == 9.0f);
}

static void register_bvh_kit() {
  vorn::test::register_test("bvh", "kit layout", kit_layout);
  vorn::test::register_test("bvh", "kit triangles", kit_triangles);
  vorn::test::register_test("bvh", "kit instances", kit_instances);
  vorn::test::register_test("bvh", "kit wide nodes", kit_wide);
  vorn::test::register_test("bvh", "kit workers", kit_workers);
  vorn::test::register_test("bvh", "kit edges", kit_edges);
}
VORN_TEST_REGISTRAR(register_bvh_kit);

}}  // namespace VORN_UNIT
