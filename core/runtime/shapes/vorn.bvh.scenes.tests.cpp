// Suite "bvh", continued: the safety cases (trees deeper than a walk's stack would allow,
// boxes and rays holding NaN or infinity, stale leaf positions with auto sync off),
// seeded random scenes whose every query must equal a brute-force scan of the entries, and
// ray_closest's rule for equal distances.

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <glm/common.hpp>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/shapes/vorn.bvh.tests.h"
#include "core/runtime/test/vorn.test.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("bvh");

using namespace vorn;
using namespace vorn::bvh;
using vorn::bvh::test::ModuleScope;

namespace {


// Deepest node level of the flat node list (root 0), or -1 when a child index is out of range.
i32 tree_depth(const vn::Array<Node>& nodes) {
  std::vector<std::pair<u32, i32>> todo{{0u, 0}};
  i32 deepest = 0;
  while (!todo.empty()) {
    auto [n, d] = todo.back();
    todo.pop_back();
    if (n >= nodes.count) return -1;
    deepest = std::max(deepest, d);
    if (nodes[n].count == 0) {
      todo.push_back({nodes[n].left_first, d + 1});
      todo.push_back({nodes[n].left_first + 1, d + 1});
    }
  }
  return deepest;
}

i32 depth_of(Bvh b, vn::Allocator* a) {
  vn::Array<Node> nodes(a, 4);
  get_nodes(b, nodes);
  return tree_depth(nodes);
}

bool has(const vn::Array<Hit>& hits, u64 id) {
  for (const Hit& h : hits)
    if (h.id == id) return true;
  return false;
}

std::vector<u64> sorted_ids(const vn::Array<Hit>& hits, u64 from = 0) {
  std::vector<u64> ids;
  for (u64 i = from; i < hits.count; ++i) ids.push_back(hits[i].id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Trees that would be deeper than a 64-entry walk stack are capped; nothing goes missing.
void depth_cap() {
  ModuleScope scope;
  vn::ArenaAllocator<4096> arena(vn::scratch_allocator());
  vn::Array<Hit> hits(&arena, 8);
  vn::Array<RayHit> all(&arena, 8);

  struct Scene {
    const char* name;
    i32 count;
    // Box i of the scene.
    void (*box)(i32 i, float3& mn, float3& mx);
    bool share_point;  // every box holds `inside`; otherwise each is probed at its centre
    float3 inside;
  };
  const Scene scenes[] = {
      {"10,000 boxes at one point", 10000,
       [](i32, float3& mn, float3& mx) {
         mn = float3(2.5f, 2.5f, 2.5f);
         mx = float3(3.5f, 3.5f, 3.5f);
       },
       true, float3(3, 3, 3)},
      {"a long line of nested boxes", 3000,
       [](i32 i, float3& mn, float3& mx) {
         mn = float3(0, 0, 0);
         mx = float3(1.0f + (float)i, 1, 1);
       },
       true, float3(0.5f, 0.5f, 0.5f)},
      {"nested boxes growing by half each", 150,
       [](i32 i, float3& mn, float3& mx) {
         mn = float3(0, 0, 0);
         mx = float3(std::pow(1.5f, (float)i), 1, 1);
       },
       true, float3(0.5f, 0.5f, 0.5f)},
      // Each split can only peel an outermost box: 81 levels without the cap.
      {"boxes at 8^i out along each axis", 252,
       [](i32 i, float3& mn, float3& mx) {
         float3 c(0.0f);
         c[(i % 6) % 3] = (i % 6 < 3 ? 1.0f : -1.0f) * std::ldexp(1.0f, 3 * (i / 6));
         mn = c - float3(0.5f);
         mx = c + float3(0.5f);
       },
       false, float3(0.0f)},
  };
  for (const Scene& s : scenes) {
    Bvh b = create();
    for (i32 i = 0; i < s.count; ++i) {
      float3 mn, mx;
      s.box(i, mn, mx);
      add(b, mn, mx, (u64)i + 1);
    }
    sync(b);
    for (int round = 0; round < 2; ++round) {
      if (round == 1) optimize(b, 8);
      const char* when = round == 0 ? "after the build" : "after optimize(8)";
      i32 depth = depth_of(b, &arena);
      vn::array::resize(hits, 0);
      i32 everywhere = query_aabb(b, float3(-3e38f), float3(3e38f), hits);
      std::vector<u64> ids = sorted_ids(hits);
      bool every = everywhere == s.count && (i32)ids.size() == s.count;
      for (i32 i = 0; every && i < s.count; ++i) every = ids[(size_t)i] == (u64)i + 1;
      bool probes = true;
      if (s.share_point) {
        vn::array::resize(all, 0);
        i32 rays = ray_all(b, s.inside - float3(0, 0, 10), float3(0, 0, 1), 100, all);
        vn::array::resize(hits, 0);
        i32 at_point = query_point(b, s.inside, hits);
        vn::array::resize(hits, 0);
        i32 near = nearest(b, s.inside, 0.5f, 0, hits);
        // Every box is entered at the same distance: the first position wins.
        RayHit first;
        bool closest = ray_closest(b, s.inside - float3(0, 0, 10), float3(0, 0, 1), 100, first) && first.id == 1;
        probes = rays == s.count && at_point == s.count && near == s.count && closest;
      } else {
        for (i32 i = 0; probes && i < s.count; ++i) {
          float3 mn, mx;
          s.box(i, mn, mx);
          vn::array::resize(hits, 0);
          probes = query_point(b, (mn + mx) * 0.5f, hits) >= 1 && has(hits, (u64)i + 1) &&
                   ray_any(b, (mn + mx) * 0.5f - float3(0, 0, 0.25f), float3(0, 0, 1), 0.5f);
          // Far out the unit boxes round flat, and a ray lying in a flat box's plane misses it
          // (the slab rule); the closest hit is probed where they keep their extent.
          RayHit hit;
          if (probes && std::fabs(mn.x) < 1e6f && std::fabs(mn.y) < 1e6f && std::fabs(mn.z) < 1e6f)
            probes = ray_closest(b, (mn + mx) * 0.5f - float3(0, 0, 1), float3(0, 0, 1), 1, hit) && hit.id == (u64)i + 1;
        }
      }
      std::string what = std::string(s.name) + ", " + when;
      vorn::test::check("bvh", (what + ": the tree fits the walk stack").c_str(), "0 <= depth <= 63",
                        depth >= 0 && depth < (i32)bvh_kit::kStackSize, __FILE__, __LINE__);
      vorn::test::check("bvh", (what + ": a box over everything finds every entry once").c_str(), "ids == 1..count",
                        every, __FILE__, __LINE__);
      vorn::test::check("bvh", (what + ": point, ray and nearest probes find their entries").c_str(), "probes",
                        probes, __FILE__, __LINE__);
    }
    destroy(b);
  }
}

// Boxes holding NaN or infinity stay out of the tree and its bounds, and are never found;
// everything else still is, through builds and refits.
void non_finite_boxes() {
  ModuleScope scope;
  vn::ArenaAllocator<4096> arena(vn::scratch_allocator());
  vn::Array<Hit> hits(&arena, 8);
  vn::Array<RayHit> all(&arena, 8);
  const float inf = INFINITY, nan = NAN;
  Bvh b = create();
  std::vector<Item> good;
  for (int i = 0; i < 40; ++i) good.push_back(add(b, float3((float)i * 2, 0, 0), float3((float)i * 2 + 1, 1, 1), (u64)i));
  struct Bad {
    float3 mn, mx;
  };
  const Bad bad[] = {
      {float3(nan, 0, 0), float3(1, 1, 1)},       {float3(0, 0, 0), float3(1, nan, 1)},
      {float3(-inf, -inf, -inf), float3(inf, inf, inf)}, {float3(0, 0, -inf), float3(1, 1, 1)},
      {float3(nan, nan, nan), float3(nan, nan, nan)},
  };
  for (const Bad& x : bad) add(b, x.mn, x.mx, 1000);
  float3 mn, mx;
  auto only_good = [&](const char* when) {
    vn::array::resize(hits, 0);
    i32 box = query_aabb(b, float3(-1e6f), float3(1e6f), hits);
    bool no_bad = !std::count_if(hits.begin(), hits.end(), [](const Hit& h) { return h.id == 1000; });
    vn::array::resize(hits, 0);
    i32 near = nearest(b, float3(0, 0, 0), 0, 0, hits);
    vn::array::resize(hits, 0);
    i32 sphere = query_sphere(b, float3(40, 0, 0), 1e6f, hits);
    vn::array::resize(all, 0);
    i32 rays = ray_all(b, float3(-5, 0.5f, 0.5f), float3(1, 0, 0), 1e6f, all);
    bool bounded = bounds(b, mn, mx) && mn == float3(0, 0, 0) && mx == float3(79, 1, 1);
    std::string w = when;
    vorn::test::check("bvh", (w + ": only the finite boxes are found").c_str(), "every query finds the 40 finite boxes",
                      box == 40 && no_bad && near == 40 && sphere == 40 && rays == 40, __FILE__, __LINE__);
    vorn::test::check("bvh", (w + ": the bounds hold the finite boxes only").c_str(), "bounds == (0,0,0)-(79,1,1)",
                      bounded, __FILE__, __LINE__);
  };
  only_good("after the build");
  EXPECT("a non-finite box never reaches the leaf list",
         [&] {
           vn::Array<u32> indices(&arena, 4);
           return get_leaf_indices(b, indices) == 40;
         }());

  // A box that turns NaN leaves the answers; one that turns finite comes back.
  set_box(b, good[3], float3(nan, 0, 0), float3(7, 1, 1));
  vn::array::resize(hits, 0);
  EXPECT("a box moved to NaN is no longer found",
         query_aabb(b, float3(-1e6f), float3(1e6f), hits) == 39 && !std::count_if(hits.begin(), hits.end(), [](const Hit& h) {
           return h.id == 3;
         }));
  EXPECT("and the bounds stay finite", bounds(b, mn, mx) && std::isfinite(mn.x) && std::isfinite(mx.x));
  set_box(b, good[3], float3(6, 0, 0), float3(7, 1, 1));
  only_good("after the box came back");
  // The same for a box whose height alone becomes infinite, then whose depth alone does.
  for (const float3& top : {float3(11, inf, 1), float3(11, 1, inf)}) {
    set_box(b, good[5], float3(10, 0, 0), top);
    vn::array::resize(hits, 0);
    EXPECT("a box moved to an infinite side is no longer found",
           query_aabb(b, float3(-1e6f), float3(1e6f), hits) == 39 &&
               !std::count_if(hits.begin(), hits.end(), [](const Hit& h) { return h.id == 5; }) && bounds(b, mn, mx) &&
               std::isfinite(mx.y) && std::isfinite(mx.z));
    set_box(b, good[5], float3(10, 0, 0), float3(11, 1, 1));
  }
  only_good("after the box came back again");
  // A query box holding NaN on either corner finds nothing.
  EXPECT("a query box holding NaN finds nothing",
         !any_aabb(b, float3(nan, 0, 0), float3(100, 1, 1), ~0u) && !any_aabb(b, float3(0, 0, 0), float3(100, nan, 1), ~0u));
  // A refit that moves boxes keeps the non-finite ones out.
  for (size_t i = 0; i < good.size(); ++i) set_box(b, good[i], float3((float)i * 2, 0, 0), float3((float)i * 2 + 1, 1, 1));
  only_good("after a refit");
  destroy(b);
}

// Rays of zero length or holding NaN find nothing (and reach no box test).
void bad_rays() {
  ModuleScope scope;
  Bvh b = create();
  add(b, float3(-1), float3(1), 1);
  const float inf = INFINITY, nan = NAN;
  struct RayCase {
    const char* description;
    float3 origin, direction;
    float max_dist;
  };
  const RayCase cases[] = {
      {"a zero direction", float3(0, 0, -5), float3(0, 0, 0), 100},
      {"a NaN direction", float3(0, 0, -5), float3(0, nan, 1), 100},
      {"a NaN origin", float3(nan, 0, -5), float3(0, 0, 1), 100},
      {"an infinite direction", float3(0, 0, -5), float3(0, 0, inf), 100},
      {"a NaN max_dist", float3(0, 0, -5), float3(0, 0, 1), nan},
      {"a direction too short to normalise", float3(0, 0, -5), float3(0, 0, 1e-30f), 100},
  };
  vn::ArenaAllocator<4096> arena(vn::scratch_allocator());
  vn::Array<RayHit> all(&arena, 8);
  for (const RayCase& c : cases) {
    RayHit hit;
    vn::array::resize(all, 0);
    bool none = !ray_closest(b, c.origin, c.direction, c.max_dist, hit) && !hit.hit &&
                ray_all(b, c.origin, c.direction, c.max_dist, all) == 0 &&
                !ray_any(b, c.origin, c.direction, c.max_dist);
    vorn::test::check("bvh", c.description, "no ray query finds anything", none, __FILE__, __LINE__);
  }
  RayHit hit;
  EXPECT("the same box is hit by a sound ray", ray_closest(b, float3(0, 0, -5), float3(0, 0, 1), 100, hit) && hit.id == 1);
  vn::Array<Hit> hits(&arena, 8);
  EXPECT("box, sphere and nearest queries at NaN find nothing",
         query_aabb(b, float3(nan), float3(1), hits) == 0 && query_sphere(b, float3(0), nan, hits) == 0 &&
             nearest(b, float3(nan, 0, 0), 0, 0, hits) == 0 && !any_sphere(b, float3(nan), 5));
  destroy(b);
}

// With auto sync off, removals shrink the live entries under a tree that still lists their
// old positions: those are skipped, never read.
void stale_positions() {
  ModuleScope scope;
  vn::ArenaAllocator<4096> arena(vn::scratch_allocator());
  vn::Array<Hit> hits(&arena, 8);
  Bvh b = create();
  std::vector<Item> items;
  for (int i = 0; i < 20; ++i) items.push_back(add(b, float3(0), float3(1), (u64)i));
  sync(b);
  set_auto_sync(b, false);
  for (int i = 10; i < 20; ++i) remove(b, items[(size_t)i]);
  remove(b, items[2]);  // the last live entry moves into position 2
  i32 n = query_aabb(b, float3(-1), float3(2), hits);
  bool live = true, removed_seen = false;
  std::vector<u64> ids;
  for (const Hit& h : hits) {
    live = live && valid_item(b, h.item) && get_id(b, h.item) == h.id;
    removed_seen = removed_seen || h.id >= 10 || h.id == 2;
    ids.push_back(h.id);
  }
  std::sort(ids.begin(), ids.end());
  EXPECT("stale positions are skipped: every hit is a live entry",
         n <= 9 && live && !removed_seen && std::adjacent_find(ids.begin(), ids.end()) == ids.end());
  vn::Array<Item> listed(&arena, 4);
  get_items(b, listed);
  bool listed_live = listed.count <= 9;
  for (Item it : listed) listed_live = listed_live && valid_item(b, it);
  EXPECT("get_items lists only live handles", listed_live);
  sync(b);
  vn::array::resize(hits, 0);
  EXPECT("after a sync the nine live entries are found", query_aabb(b, float3(-1), float3(2), hits) == 9);
  destroy(b);
}

// ---------------------------------------------------------------------------
// Seeded random scenes against a brute-force scan

struct Scan {
  std::vector<Entry> entries;  // as the tree should see them, by item
  std::vector<Item> items;
};

bool shares(u32 a, u32 b) { return (a & b) != 0; }

float point_box_distance(const float3& c, const Entry& e) {
  float3 p = glm::clamp(c, e.min, e.max);
  float3 d = c - p;
  return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

// Entry distance of a ray into a box, or -1 on a miss (the slab rule in doubles).
double brute_ray(const float3& o, const float3& dir, double max_dist, const Entry& e) {
  double len = std::sqrt((double)dir.x * dir.x + (double)dir.y * dir.y + (double)dir.z * dir.z);
  double tnear = -1e300, tfar = 1e300;
  for (int a = 0; a < 3; ++a) {
    double d = dir[a] / len;
    if (std::fabs(d) < 1e-12) {
      if (o[a] < e.min[a] || o[a] > e.max[a]) return -1;
      continue;
    }
    double t1 = (e.min[a] - o[a]) / d, t2 = (e.max[a] - o[a]) / d;
    tnear = std::max(tnear, std::min(t1, t2));
    tfar = std::min(tfar, std::max(t1, t2));
  }
  if (tnear > max_dist || tnear > tfar || tfar < 0) return -1;
  return std::max(tnear, 0.0);
}

void random_scenes() {
  ModuleScope scope;
  vn::ArenaAllocator<4096> arena(vn::scratch_allocator());
  vn::Array<Hit> hits(&arena, 8);
  vn::Array<RayHit> all(&arena, 8);
  for (u32 seed : {7u, 1234u, 99991u}) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> pos(-50, 50), size(0.1f, 8), unit(-1, 1);
    auto random_box = [&](Entry& e) {
      float3 c(pos(rng), pos(rng), pos(rng));
      float3 h(size(rng), size(rng), size(rng));
      e.min = c - h * 0.5f;
      e.max = c + h * 0.5f;
    };
    Scan scan;
    Bvh b = create();
    for (int i = 0; i < 400; ++i) {
      Entry e;
      random_box(e);
      e.id = 1000 + (u64)i;
      e.mask = 1u << (rng() % 4);
      scan.entries.push_back(e);
      scan.items.push_back(add(b, e.min, e.max, e.id, e.mask));
    }
    bool ray_ok = true, aabb_ok = true, sphere_ok = true, nearest_ok = true, closest_ok = true;
    auto compare = [&] {
      for (int q = 0; q < 60; ++q) {
        u32 mask = q % 3 == 0 ? 0xffffu : (1u + rng() % 15);
        // ray_all and ray_closest
        float3 o(pos(rng) * 1.5f, pos(rng) * 1.5f, pos(rng) * 1.5f);
        float3 d(unit(rng), unit(rng), unit(rng));
        if (q % 10 == 0) d = float3(0, 0, 1);  // axis-parallel rays too
        float max_dist = 40 + 100 * (float)(rng() % 2);
        std::vector<std::pair<double, u64>> expect;
        for (const Entry& e : scan.entries) {
          if (!shares(e.mask, mask)) continue;
          double t = brute_ray(o, d, max_dist, e);
          if (t >= 0) expect.push_back({t, e.id});
        }
        std::sort(expect.begin(), expect.end());
        vn::array::resize(all, 0);
        i32 n = ray_all(b, o, d, max_dist, all, mask);
        bool same = n == (i32)expect.size();
        std::vector<u64> got_ids, want_ids;
        for (i32 i = 0; same && i < n; ++i) {
          same = std::fabs(all[(u64)i].distance - expect[(size_t)i].first) < 1e-3 &&
                 (i == 0 || all[(u64)i - 1].distance <= all[(u64)i].distance);
          got_ids.push_back(all[(u64)i].id);
          want_ids.push_back(expect[(size_t)i].second);
        }
        std::sort(got_ids.begin(), got_ids.end());
        std::sort(want_ids.begin(), want_ids.end());
        ray_ok = ray_ok && same && got_ids == want_ids;
        RayHit hit;
        bool got = ray_closest(b, o, d, max_dist, hit, mask);
        // The brute-force nearest that is strictly inside max_dist.
        double best = -1;
        for (auto& [t, id] : expect)
          if (t < max_dist) {
            best = t;
            break;
          }
        closest_ok = closest_ok && got == (best >= 0) && (!got || std::fabs(hit.distance - best) < 1e-3);

        // query_aabb
        Entry qb;
        random_box(qb);
        qb.max += float3(size(rng) * 2);
        std::vector<u64> want;
        for (const Entry& e : scan.entries)
          if (shares(e.mask, mask) && !(e.min.x > qb.max.x || e.min.y > qb.max.y || e.min.z > qb.max.z ||
                                        qb.min.x > e.max.x || qb.min.y > e.max.y || qb.min.z > e.max.z))
            want.push_back(e.id);
        std::sort(want.begin(), want.end());
        vn::array::resize(hits, 0);
        query_aabb(b, qb.min, qb.max, hits, mask);
        aabb_ok = aabb_ok && sorted_ids(hits) == want;

        // query_sphere
        float3 c(pos(rng), pos(rng), pos(rng));
        float radius = size(rng) * 2;
        want.clear();
        for (const Entry& e : scan.entries)
          if (shares(e.mask, mask) && point_box_distance(c, e) <= radius) want.push_back(e.id);
        std::sort(want.begin(), want.end());
        vn::array::resize(hits, 0);
        query_sphere(b, c, radius, hits, mask);
        sphere_ok = sphere_ok && sorted_ids(hits) == want;

        // nearest
        i32 max_count = (i32)(rng() % 6);
        float near_dist = q % 2 ? 0.0f : 15.0f;
        std::vector<float> dists;
        for (const Entry& e : scan.entries) {
          float dd = point_box_distance(c, e);
          if (shares(e.mask, mask) && dd <= (near_dist > 0 ? near_dist : 1e30f)) dists.push_back(dd);
        }
        std::sort(dists.begin(), dists.end());
        if (max_count >= 1 && (i32)dists.size() > max_count) dists.resize((size_t)max_count);
        vn::array::resize(hits, 0);
        i32 got_near = nearest(b, c, near_dist, max_count, hits, mask);
        bool near_same = got_near == (i32)dists.size();
        for (i32 i = 0; near_same && i < got_near; ++i) near_same = hits[(u64)i].distance == dists[(size_t)i];
        nearest_ok = nearest_ok && near_same;
      }
    };
    compare();
    std::string s = "seed " + std::to_string(seed);
    // Move a third of the boxes: a refit, not a rebuild.
    for (size_t i = 0; i < scan.entries.size(); i += 3) {
      random_box(scan.entries[i]);
      set_box(b, scan.items[i], scan.entries[i].min, scan.entries[i].max);
    }
    Record* r = get(b);
    bool refit_only = r->refit_dirty && !r->structure_dirty;
    compare();
    sync(b);
    float before = sah_cost(b);
    optimize(b, 4);
    float after = sah_cost(b);
    compare();
    vorn::test::check("bvh", (s + ": moving boxes asks for a refit only").c_str(), "refit_dirty && !structure_dirty",
                      refit_only, __FILE__, __LINE__);
    vorn::test::check("bvh", (s + ": ray_all and ray_closest equal the scan").c_str(), "ray_ok && closest_ok",
                      ray_ok && closest_ok, __FILE__, __LINE__);
    vorn::test::check("bvh", (s + ": query_aabb equals the scan").c_str(), "aabb_ok", aabb_ok, __FILE__, __LINE__);
    vorn::test::check("bvh", (s + ": query_sphere equals the scan").c_str(), "sphere_ok", sphere_ok, __FILE__, __LINE__);
    vorn::test::check("bvh", (s + ": nearest equals the scan").c_str(), "nearest_ok", nearest_ok, __FILE__, __LINE__);
    vorn::test::check("bvh", (s + ": optimize does not raise the cost").c_str(), "after <= before",
                      after <= before * 1.0001f && after > 0, __FILE__, __LINE__);
    destroy(b);
  }
}

// Equal distances in ray_closest go to the lowest position, whatever the tree's shape:
// boxes on a small grid (duplicates, shared faces, nesting), rays along the axes from inside
// and outside, after removals, a refit and optimize. The expected answer comes from ray_all.
void closest_ties() {
  ModuleScope scope;
  vn::ArenaAllocator<4096> arena(vn::scratch_allocator());
  vn::Array<RayHit> all(&arena, 8);
  vn::Array<Item> listed(&arena, 8);
  std::mt19937 rng(77);
  auto grid_box = [&](float3& mn, float3& mx) {
    mn = float3((float)(rng() % 8), (float)(rng() % 8), (float)(rng() % 8));
    mx = mn + float3((float)(1 + rng() % 3), (float)(1 + rng() % 3), (float)(1 + rng() % 3));
  };
  Bvh b = create();
  std::vector<Item> items;
  for (int i = 0; i < 600; ++i) {
    float3 mn, mx;
    grid_box(mn, mx);
    items.push_back(add(b, mn, mx, (u64)i + 1));
  }
  const char* stages[] = {"after the build", "after removals", "after a refit", "after optimize(4)"};
  for (int stage = 0; stage < 4; ++stage) {
    if (stage == 1)
      for (size_t i = 0; i < items.size(); i += 7) remove(b, items[i]);
    if (stage == 2)
      for (size_t i = 1; i < items.size(); i += 5) {
        float3 mn, mx;
        grid_box(mn, mx);
        set_box(b, items[i], mn, mx);
      }
    if (stage == 3) optimize(b, 4);
    bool refit_only = stage != 2 || (get(b)->refit_dirty && !get(b)->structure_dirty);
    vn::array::resize(listed, 0);
    get_items(b, listed);
    std::map<u32, u32> position_of;
    for (u32 p = 0; p < listed.count; ++p) position_of[listed[p].id] = p;
    bool same = refit_only;
    int tied = 0;
    for (int q = 0; q < 300; ++q) {
      int axis = q % 3;
      float3 o((float)(rng() % 12) - 1.5f, (float)(rng() % 12) - 1.5f, (float)(rng() % 12) - 1.5f);
      o[(axis + 1) % 3] = (float)(rng() % 10);  // on a face plane: more ties
      float3 d(0.0f);
      d[axis] = q % 2 ? 1.0f : -1.0f;
      if (q % 10 == 9) d = float3(0.3f, -0.6f, 0.74f);
      float max_dist = q % 4 == 0 ? 3.0f : 100.0f;
      vn::array::resize(all, 0);
      ray_all(b, o, d, max_dist, all);
      const RayHit* want = nullptr;
      int at_best = 0;
      for (const RayHit& h : all) {
        if (!(h.distance < max_dist)) continue;
        if (!want || h.distance < want->distance) {
          want = &h;
          at_best = 1;
        } else if (h.distance == want->distance) {
          at_best += 1;
          if (position_of.at(h.item.id) < position_of.at(want->item.id)) want = &h;
        }
      }
      tied += at_best > 1 ? 1 : 0;
      RayHit got;
      bool hit = ray_closest(b, o, d, max_dist, got);
      same = same && hit == (want != nullptr) &&
             (!hit || (got.item.id == want->item.id && got.distance == want->distance && got.id == want->id &&
                       got.normal == want->normal && got.point == want->point));
    }
    std::string what = std::string("closest ties ") + stages[stage];
    vorn::test::check("bvh", (what + ": ray_closest gives the lowest position at the nearest distance").c_str(),
                      "got == first of ray_all at its least distance", same && tied > 20, __FILE__, __LINE__);
  }
  destroy(b);
}

}  // namespace

static void register_bvh_scenes() {
  vorn::test::register_test("bvh", "depth cap", depth_cap);
  vorn::test::register_test("bvh", "non-finite boxes", non_finite_boxes);
  vorn::test::register_test("bvh", "bad rays", bad_rays);
  vorn::test::register_test("bvh", "stale positions", stale_positions);
  vorn::test::register_test("bvh", "random scenes", random_scenes);
  vorn::test::register_test("bvh", "closest ties", closest_ties);
}
VORN_TEST_REGISTRAR(register_bvh_scenes);

}}  // namespace VORN_UNIT
