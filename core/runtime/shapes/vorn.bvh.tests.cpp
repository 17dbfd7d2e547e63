// Suite "bvh": the BVH module's walk-through (handles, entries across removal, every query
// with its hit records, masks, syncing, clearing, bulk builds, flat nodes, optimisation),
// the refit of each member of a leaf alone, then the query edge cases, the safety cases (depth
// cap, non-finite boxes and rays, stale positions with auto sync off), seeded random scenes
// against a brute-force scan, and the query described by a block record. The kit's own checks are in vorn.bvh.kit.tests.cpp.

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <glm/geometric.hpp>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/shapes/vorn.bvh.internal.h"
#include "core/runtime/shapes/vorn.bvh.tests.h"
#include "core/runtime/test/vorn.test.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("bvh");

using namespace vorn;
using namespace vorn::bvh;
using vorn::bvh::test::ModuleScope;
using vorn::bvh::test::unit_at;

namespace {


bool has_id(const vn::Array<Hit>& hits, u64 id) {
  for (const Hit& h : hits)
    if (h.id == id) return true;
  return false;
}
bool approx(float a, float b) { return a - b < 0.0001f && b - a < 0.0001f; }

Item add_unit(Bvh b, float x, float y, float z, u64 id, u32 mask = 0xffff) {
  float3 mn, mx;
  unit_at(float3(x, y, z), mn, mx);
  return add(b, mn, mx, id, mask);
}

void add_grid(Bvh b) {
  for (int i = 0; i < 64; ++i) add_unit(b, (float)(i % 8) * 3, (float)(i / 8) * 3, 0, (u64)i);
}

// The walk-through: sixteen sections, each on a fresh tree.
void walkthrough() {
  ModuleScope scope;
  vn::ArenaAllocator<4096> arena(vn::scratch_allocator());
  vn::Array<Hit> hits(&arena, 8);
  vn::Array<RayHit> all(&arena, 8);
  vn::Array<Item> items(&arena, 4);
  vn::Array<Node> nodes(&arena, 4);
  RayHit hit;
  float3 mn, mx;
  auto reset = [&] { vn::array::resize(hits, 0); };

  {  // 1. handle lifecycle
    Bvh b = create();
    EXPECT("create returns a valid handle", valid(b));
    EXPECT("a new bvh is empty", get_count(b) == 0);
    destroy(b);
    EXPECT("destroyed handle is no longer valid", !valid(b));
  }
  {  // 2. an empty tree
    Bvh b = create();
    EXPECT("empty aabb query finds nothing", query_aabb(b, vorn::float3(-99, -99, -99), vorn::float3(99, 99, 99), hits) == 0);
    EXPECT("empty ray finds nothing", !ray_closest(b, vorn::float3(0, 0, -10), vorn::float3(0, 0, 1), 100.0f, hit));
    EXPECT("empty bvh has no bounds", !bounds(b, mn, mx));
    destroy(b);
  }
  {  // 3. removal keeps the other items
    Bvh b = create();
    Item first = add_unit(b, 0, 0, 0, 11);
    Item second = add_unit(b, 10, 0, 0, 22);
    Item third = add_unit(b, 20, 0, 0, 33);
    EXPECT("three entries are counted", get_count(b) == 3);
    EXPECT("an item is valid", valid_item(b, second));
    remove(b, second);
    EXPECT("removed item is no longer valid", !valid_item(b, second));
    EXPECT("the entry before it survives", valid_item(b, first));
    EXPECT("the entry that got swapped survives", valid_item(b, third));
    EXPECT("its id is still its own", get_id(b, third) == 33);
    EXPECT("count dropped by one", get_count(b) == 2);
    reset();
    query_aabb(b, float3(19, -1, -1), float3(21, 1, 1), hits);
    EXPECT("the swapped entry still reports its own id", (int32_t)vn::array::size(hits) == 1 && hits[0].id == 33);
    EXPECT("and its own item handle", (int32_t)vn::array::size(hits) == 1 && hits[0].item.id == third.id);
    destroy(b);
  }
  {  // 4. box queries
    Bvh b = create();
    add_unit(b, 0, 0, 0, 1);
    add_unit(b, 5, 0, 0, 2);
    add_unit(b, 10, 0, 0, 3);
    reset();
    i32 found = query_aabb(b, float3(-1, -1, -1), float3(6, 1, 1), hits);
    EXPECT("aabb query finds the two overlapping", found == 2);
    EXPECT("aabb query found the first", has_id(hits, 1));
    EXPECT("aabb query found the second", has_id(hits, 2));
    EXPECT("aabb query skipped the far one", !has_id(hits, 3));
    EXPECT("any_aabb sees something", any_aabb(b, vorn::float3(-1, -1, -1), vorn::float3(1, 1, 1)));
    EXPECT("any_aabb sees nothing out there", !any_aabb(b, vorn::float3(90, 90, 90), vorn::float3(99, 99, 99)));
    destroy(b);
  }
  {  // 5. bounds: a spread of its own on each axis, so a swapped axis shows
    Bvh b = create();
    add_unit(b, 0, 0, 0, 1);
    add_unit(b, 10, 3, -2, 2);
    EXPECT("bounds reports something", bounds(b, mn, mx));
    EXPECT("bounds min is the left, lower, far corner (-0.5, -0.5, -2.5)",
           approx(mn.x, -0.5f) && approx(mn.y, -0.5f) && approx(mn.z, -2.5f));
    EXPECT("bounds max is the right, upper, near corner (10.5, 3.5, 0.5)",
           approx(mx.x, 10.5f) && approx(mx.y, 3.5f) && approx(mx.z, 0.5f));
    destroy(b);
  }
  {  // 5b. a box that meets an item on two axes and misses on the third finds nothing
    Bvh b = create();
    add_unit(b, 2, 5, -3, 7);  // (1.5, 4.5, -3.5) to (2.5, 5.5, -2.5)
    struct BoxCase {
      const char* what;
      float3 qmin, qmax;
      bool found;
    };
    const BoxCase cases[] = {
        {"a box over the item on every axis", float3(2, 5, -3), float3(3, 6, -2), true},
        {"a box past it on x alone", float3(2.6f, 4, -4), float3(4, 6, -2), false},
        {"a box past it on y alone", float3(1, 5.6f, -4), float3(3, 7, -2), false},
        {"a box past it on z alone", float3(1, 4, -2.4f), float3(3, 6, 0), false},
        {"a box short of it on x alone", float3(0, 4, -4), float3(1.4f, 6, -2), false},
        {"a box short of it on y alone", float3(1, 3, -4), float3(3, 4.4f, -2), false},
        {"a box short of it on z alone", float3(1, 4, -5), float3(3, 6, -3.6f), false},
    };
    for (const BoxCase& c : cases) {
      reset();
      const i32 found = query_aabb(b, c.qmin, c.qmax, hits);
      EXPECT(std::string(c.what) + (c.found ? " finds it" : " finds nothing"),
             (found == 1) == c.found && any_aabb(b, c.qmin, c.qmax) == c.found);
    }
    destroy(b);
  }
  {  // 6. rays
    Bvh b = create();
    add_unit(b, 0, 0, 0, 1);
    add_unit(b, 5, 0, 0, 2);
    add_unit(b, 10, 0, 0, 3);
    bool got = ray_closest(b, float3(-10, 0, 0), float3(1, 0, 0), 100, hit);
    EXPECT("ray hits", got);
    EXPECT("ray hits the nearest", got && hit.id == 1);
    EXPECT("ray distance is to the near face", got && approx(hit.distance, 9.5f));
    EXPECT("ray normal faces back down the ray", got && approx(hit.normal.x, -1.0f));
    i32 count = ray_all(b, float3(-10, 0, 0), float3(1, 0, 0), 100, all);
    EXPECT("ray_all finds all three", count == 3);
    EXPECT("ray_all is sorted nearest first", count == 3 && all[0].id == 1 && all[1].id == 2 && all[2].id == 3);
    EXPECT("ray_any sees the row", ray_any(b, vorn::float3(-10, 0, 0), vorn::float3(1, 0, 0), 100.0f));
    EXPECT("ray_any misses when aimed away", !ray_any(b, vorn::float3(-10, 50, 0), vorn::float3(1, 0, 0), 100.0f));
    EXPECT("ray_any respects max_dist", !ray_any(b, vorn::float3(-10, 0, 0), vorn::float3(1, 0, 0), 1.0f));
    destroy(b);
  }
  {  // 7. spheres and points
    Bvh b = create();
    add_unit(b, 0, 0, 0, 1);
    add_unit(b, 5, 0, 0, 2);
    reset();
    EXPECT("sphere finds the one it covers", query_sphere(b, vorn::float3(0, 0, 0), 1.0f, hits) == 1);
    reset();
    EXPECT("a bigger sphere finds both", query_sphere(b, vorn::float3(0, 0, 0), 5.0f, hits) == 2);
    EXPECT("any_sphere sees it", any_sphere(b, vorn::float3(5, 0, 0), 0.1f));
    EXPECT("any_sphere misses the gap", !any_sphere(b, vorn::float3(2.5f, 0, 0), 0.5f));
    reset();
    EXPECT("point query finds what contains it", query_point(b, vorn::float3(5, 0, 0), hits) == 1 && hits[0].id == 2);
    reset();
    EXPECT("point query in empty space finds nothing", query_point(b, vorn::float3(2.5f, 0, 0), hits) == 0);
    destroy(b);
  }
  {  // 8. the closest point of a hit
    Bvh b = create();
    add_unit(b, 0, 0, 0, 1);
    reset();
    query_sphere(b, float3(5, 0, 0), 10, hits);
    EXPECT("closest point sits on the box face", (int32_t)vn::array::size(hits) == 1 && approx(hits[0].point.x, 0.5f));
    EXPECT("normal points out at the query", (int32_t)vn::array::size(hits) == 1 && approx(hits[0].normal.x, 1.0f));
    EXPECT("distance is to the face", (int32_t)vn::array::size(hits) == 1 && approx(hits[0].distance, 4.5f));
    reset();
    query_point(b, float3(0, 0, 0), hits);
    EXPECT("a point inside has no face to name",
           (int32_t)vn::array::size(hits) == 1 && approx(hits[0].normal.x, 0.0f) && approx(hits[0].normal.y, 0.0f) &&
               approx(hits[0].normal.z, 0.0f));
    destroy(b);
  }
  {  // 9. nearest
    Bvh b = create();
    add_unit(b, 0, 0, 0, 1);
    add_unit(b, 5, 0, 0, 2);
    add_unit(b, 10, 0, 0, 3);
    reset();
    i32 found = nearest(b, float3(11, 0, 0), 0, 2, hits);
    EXPECT("nearest honours max_count", found == 2);
    EXPECT("nearest is sorted", found == 2 && hits[0].id == 3 && hits[1].id == 2);
    reset();
    EXPECT("nearest honours max_dist", nearest(b, vorn::float3(11, 0, 0), 1.0f, 0, hits) == 1);
    destroy(b);
  }
  {  // 10. channel masks
    Bvh b = create();
    add(b, float3(-1, -1, -1), float3(1, 1, 1), 1, 0x1);
    Item second = add(b, float3(-1, -1, -1), float3(1, 1, 1), 2, 0x2);
    reset();
    EXPECT("mask selects one channel", query_aabb(b, vorn::float3(-1, -1, -1), vorn::float3(1, 1, 1), hits, 0x1) == 1);
    reset();
    EXPECT("both channels together", query_aabb(b, vorn::float3(-1, -1, -1), vorn::float3(1, 1, 1), hits, 0x3) == 2);
    set_mask(b, second, 0x1);
    reset();
    EXPECT("a mask change needs no rebuild", query_aabb(b, vorn::float3(-1, -1, -1), vorn::float3(1, 1, 1), hits, 0x1) == 2);
    destroy(b);
  }
  {  // 11. dirty flag and refit
    Bvh b = create();
    Item first = add_unit(b, 0, 0, 0, 1);
    add_unit(b, 5, 0, 0, 2);
    sync(b);
    EXPECT("synced bvh is not dirty", !is_dirty(b));
    set_box(b, first, float3(19.5f, -0.5f, -0.5f), float3(20.5f, 0.5f, 0.5f));
    EXPECT("moving a box marks it dirty", is_dirty(b));
    reset();
    EXPECT("it is gone from where it was", query_point(b, vorn::float3(0, 0, 0), hits) == 0);
    reset();
    EXPECT("and found where it went", query_point(b, vorn::float3(20, 0, 0), hits) == 1 && hits[0].id == 1);
    EXPECT("a query synced it on the way past", !is_dirty(b));
    bounds(b, mn, mx);
    EXPECT("the refit grew the root bounds", approx(mx.x, 20.5f));
    destroy(b);
  }
  {  // 12. manual sync
    Bvh b = create();
    add_unit(b, 0, 0, 0, 1);
    sync(b);
    EXPECT("a new bvh syncs itself", get_auto_sync(b));
    set_auto_sync(b, false);
    EXPECT("until told not to", !get_auto_sync(b) && !get_auto_sync(0));
    add_unit(b, 10, 0, 0, 2);
    reset();
    EXPECT("without a sync the new entry is not there yet", query_point(b, vorn::float3(10, 0, 0), hits) == 0);
    sync(b);
    reset();
    EXPECT("after an explicit sync it is", query_point(b, vorn::float3(10, 0, 0), hits) == 1);
    destroy(b);
  }
  {  // 13. clear
    Bvh b = create();
    add_unit(b, 0, 0, 0, 1);
    add_unit(b, 5, 0, 0, 2);
    clear(b);
    EXPECT("clear empties it", get_count(b) == 0);
    reset();
    EXPECT("a cleared bvh finds nothing", query_aabb(b, vorn::float3(-99, -99, -99), vorn::float3(99, 99, 99), hits) == 0);
    add_unit(b, 0, 0, 0, 7);
    reset();
    EXPECT("and fills again", query_point(b, vorn::float3(0, 0, 0), hits) == 1 && hits[0].id == 7);
    destroy(b);
  }
  {  // 14. bulk build
    Bvh b = create();
    vn::Array<Entry> boxes(&arena, 8);
    for (int i = 0; i < 8; ++i) {
      Entry e;
      e.min = float3((float)i - 0.5f, -0.5f, -0.5f);
      e.max = float3((float)i + 0.5f, 0.5f, 0.5f);
      e.id = 100 + (u64)i;
      e.mask = 0xffff;
      vn::array::push(boxes, e);
    }
    vn::array::resize(items, 0);
    EXPECT("build reports what it took", build(b, boxes, items) == 8);
    EXPECT("build hands back one item each", (int32_t)vn::array::size(items) == 8);
    EXPECT("the items are in the order given", get_id(b, items[3]) == 103);
    reset();
    EXPECT("all of them are in the tree", query_aabb(b, vorn::float3(-1, -1, -1), vorn::float3(8, 1, 1), hits) == 8);
    destroy(b);
  }
  {  // 15. tree shape
    Bvh b = create();
    add_grid(b);
    sync(b);
    EXPECT("a 64 entry tree has interior nodes", node_count(b) > 1);
    EXPECT("and leaves", leaf_count(b) > 0);
    EXPECT("nodes come out flat", get_nodes(b, nodes) > 1);
    vn::array::resize(items, 0);
    EXPECT("one item per entry", get_items(b, items) == 64);
    reset();
    EXPECT("a corner query finds only the corner", query_point(b, vorn::float3(21, 21, 0), hits) == 1);
    Record* r = get(b);
    EXPECT("tree blocks are 64-byte aligned and the boxes 32",
           ((uintptr_t)r->tree.nodes & 63) == 0 && ((uintptr_t)r->tree.indices & 63) == 0 &&
               ((uintptr_t)r->boxes.items & 31) == 0);
    destroy(b);
  }
  {  // 16. optimisation
    Bvh b = create();
    add_grid(b);
    sync(b);
    optimize(b, 4);
    reset();
    EXPECT("optimize leaves every entry findable", query_aabb(b, vorn::float3(-9, -9, -9), vorn::float3(99, 99, 9), hits) == 64);
    reset();
    EXPECT("optimize leaves point queries right", query_point(b, vorn::float3(21, 21, 0), hits) == 1);
    EXPECT("optimize leaves rays right", ray_closest(b, vorn::float3(-10, 0, 0), vorn::float3(1, 0, 0), 100.0f, hit) && hit.id == 0);
    destroy(b);
  }
}

// Three equal boxes make one leaf of three (no split of them pays), beside a leaf far off.
// Each of the three grown alone by a refit widens its leaf, the root and the bounds, each
// corner on every axis.
void refit_leaf_members() {
  ModuleScope scope;
  vn::ArenaAllocator<4096> arena(vn::scratch_allocator());
  vn::Array<Hit> hits(&arena, 8);
  vn::Array<Node> nodes(&arena, 8);
  const float3 grown_min(-1.5f, -2.5f, -3.5f), grown_max(4.5f, 5.5f, 6.5f);
  for (int k = 0; k < 3; ++k) {
    Bvh b = create();
    Item items[3];
    for (int i = 0; i < 3; ++i) items[i] = add_unit(b, 0, 0, 0, (u64)i + 1);
    const Item far = add_unit(b, 40, 0, 0, 9);
    sync(b);
    vn::array::resize(nodes, 0);
    get_nodes(b, nodes);
    const bool leaf_of_three = std::any_of(nodes.begin(), nodes.end(), [](const Node& n) { return n.count == 3; });
    set_box(b, items[k], grown_min, grown_max);
    sync(b);
    bool found = true;
    for (const float3& p : {float3(4.2f, 5.2f, 6.2f), float3(-1.2f, -2.2f, -3.2f)}) {
      vn::array::resize(hits, 0);
      found = found && query_point(b, p, hits) == 1 && hits[0].id == (u64)k + 1;
    }
    float3 mn, mx;
    const bool bounded = bounds(b, mn, mx) && mn == grown_min && mx == float3(40.5f, 5.5f, 6.5f);
    EXPECT("refit: member " + std::to_string(k) + " of a leaf of three grown alone is found at both far corners, and bounds grow",
           leaf_of_three && found && bounded);
    for (Item it : items) remove(b, it);
    remove(b, far);
    sync(b);
    if (k == 2) EXPECT("refit: a tree emptied by removes is clean after its sync", get_count(b) == 0 && !is_dirty(b));
    destroy(b);
  }
}

// Query edge cases beyond the walk-through.
void query_edges() {
  ModuleScope scope;
  vn::ArenaAllocator<4096> arena(vn::scratch_allocator());
  vn::Array<Hit> hits(&arena, 8);
  vn::Array<RayHit> all(&arena, 8);
  Bvh b = create();
  add_unit(b, 0, 0, 0, 1);
  add_unit(b, 5, 0, 0, 2);
  add_unit(b, 10, 0, 0, 3);
  RayHit hit;

  // An entry whose entry distance equals max_dist: ray_all and ray_any report it, ray_closest not.
  EXPECT("ray_all takes an entry at exactly max_dist", ray_all(b, float3(-10, 0, 0), float3(1, 0, 0), 9.5f, all) == 1 && all[0].id == 1);
  EXPECT("ray_any takes it too", ray_any(b, float3(-10, 0, 0), float3(1, 0, 0), 9.5f));
  EXPECT("ray_closest needs it strictly nearer", !ray_closest(b, float3(-10, 0, 0), float3(1, 0, 0), 9.5f, hit));

  // Ray details: direction scale, origin inside, face normals per axis.
  struct RayCase {
    const char* description;
    float3 origin, direction;
    u64 id;
    float distance;
    float3 normal;
  };
  const RayCase rays[] = {
      {"a long direction is normalised", float3(-10, 0, 0), float3(7, 0, 0), 1, 9.5f, float3(-1, 0, 0)},
      {"from inside a box: distance 0", float3(5, 0.2f, 0), float3(1, 0, 0), 2, 0.0f, float3(-1, 0, 0)},
      {"down onto a top face", float3(10, 20, 0), float3(0, -1, 0), 3, 19.5f, float3(0, 1, 0)},
      {"back along -x", float3(30, 0, 0), float3(-1, 0, 0), 3, 19.5f, float3(1, 0, 0)},
      {"along +z", float3(5, 0, -4), float3(0, 0, 1), 2, 3.5f, float3(0, 0, -1)},
  };
  for (const RayCase& c : rays) {
    bool got = ray_closest(b, c.origin, c.direction, 100, hit);
    float3 expect_point = c.origin + glm::normalize(c.direction) * c.distance;
    vorn::test::check("bvh", c.description, "ray_closest(...) gives id, distance, point and normal",
                      got && hit.id == c.id && approx(hit.distance, c.distance) && approx(hit.point.x, expect_point.x) &&
                          approx(hit.point.y, expect_point.y) && approx(hit.point.z, expect_point.z) &&
                          hit.normal == c.normal,
                      __FILE__, __LINE__);
  }

  // Collecting queries append: what was in the list stays, the return counts the new ones.
  vn::array::resize(hits, 0);
  vn::array::push(hits, Hit{99, Item{}, 0, float3(0), float3(0)});
  EXPECT("a query appends and counts only what it added",
         query_aabb(b, float3(-1, -1, -1), float3(11, 1, 1), hits) == 3 && hits.count == 4 && hits[0].id == 99);
  vn::array::resize(all, 0);
  vn::array::push(all, RayHit{true, 99, Item{}, 1000.0f, float3(0), float3(0)});
  EXPECT("ray_all sorts only its own hits",
         ray_all(b, float3(-10, 0, 0), float3(1, 0, 0), 100, all) == 3 && all[0].id == 99 && all[1].id == 1);
  vn::array::resize(hits, 0);
  vn::array::push(hits, Hit{99, Item{}, 1000.0f, float3(0), float3(0)});
  EXPECT("nearest truncates only its own hits",
         nearest(b, float3(11, 0, 0), 0, 1, hits) == 1 && hits.count == 2 && hits[0].id == 99 && hits[1].id == 3);

  // Getters and setters of entries.
  Item it = add_unit(b, 50, 0, 0, 77, 0x4);
  set_id(b, it, 0x1234567890ull);
  float3 mn, mx;
  EXPECT("set_id is read back without a sync", get_id(b, it) == 0x1234567890ull && get_mask(b, it) == 0x4);
  EXPECT("get_box gives the stored box", get_box(b, it, mn, mx) && mn == float3(49.5f, -0.5f, -0.5f) && mx == float3(50.5f, 0.5f, 0.5f));
  vn::array::resize(hits, 0);
  EXPECT("queries report the new id", query_point(b, float3(50, 0, 0), hits) == 1 && hits[0].id == 0x1234567890ull);
  vn::Array<Entry> entries(&arena, 8);
  EXPECT("get_entries copies every live entry", get_entries(b, entries) == 4 && entries[3].id == 0x1234567890ull);

  // Invalid handles: no effect, neutral answers.
  Bvh stale = create();
  destroy(stale);
  for (Bvh bad : {Bvh(0), stale, Bvh(0x7fffffff)}) {
    hit.hit = true;
    hit.id = 5;
    vn::array::resize(hits, 0);
    bool neutral = add(bad, float3(0), float3(1), 1).id == 0 && get_count(bad) == 0 && !valid(bad) &&
                   query_aabb(bad, float3(-99), float3(99), hits) == 0 && !bounds(bad, mn, mx) &&
                   !ray_closest(bad, float3(-10, 0, 0), float3(1, 0, 0), 100, hit) && !hit.hit && hit.id == 0 &&
                   node_count(bad) == 0 && sah_cost(bad) == 0.0f && get(bad) == nullptr && !is_dirty(bad);
    destroy(bad);
    sync(bad);
    optimize(bad, 4);
    EXPECT("an invalid bvh handle answers neutrally", neutral);
  }
  Item removed = add_unit(b, 60, 0, 0, 8);
  remove(b, removed);
  remove(b, removed);  // a second remove is ignored
  set_box(b, removed, float3(0), float3(1));
  set_mask(b, removed, 1);
  EXPECT("an invalid item answers neutrally",
         !valid_item(b, removed) && get_id(b, removed) == 0 && get_mask(b, removed) == 0 && !get_box(b, removed, mn, mx) &&
             get_count(b) == 4 && !valid_item(b, Item{}));

  // An invalid frustum handle finds nothing.
  vn::array::resize(hits, 0);
  EXPECT("an invalid frustum finds nothing", query_frustum(b, 0, hits) == 0 && !any_frustum(b, 12345));
  destroy(b);

  // The module counts live records and is started by the first create.
  i32 before = live_count();
  Bvh x = create(), y = create();
  EXPECT("live_count follows create and destroy", live_count() == before + 2);
  destroy(x);
  destroy(y);
  EXPECT("and comes back", live_count() == before);
}

}  // namespace

static void register_bvh() {
  vorn::test::register_test("bvh", "bvh", walkthrough);
  vorn::test::register_test("bvh", "query edges", query_edges);
  vorn::test::register_test("bvh", "refit", refit_leaf_members);
}
VORN_TEST_REGISTRAR(register_bvh);

}}  // namespace VORN_UNIT
