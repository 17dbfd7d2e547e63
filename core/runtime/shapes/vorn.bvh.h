#pragma once

// The BVH module: any number of independent box trees. Each entry is a box with a caller's
// 64-bit id and a 32-bit mask; callers hold 32-bit handles for trees and entries. The kit
// (vorn.bvh.kit.h) builds and optimises the trees; this module owns the boxes, the dirty
// state, the refit and every walk: rays, boxes, points, spheres, frusta, nearest entries,
// bounds, and the query a block record describes. One thread at a time, no locks.
//
// Boxes holding NaN or infinity stay out of the tree and are never found.

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/core/vorn.float3.h"
#include "core/runtime/core/vn/parray.h"
#include "core/runtime/render/vorn.render.frustum.h"
#include "core/runtime/shapes/vorn.bvh.kit.h"

namespace vorn::blocks {
struct BlockStruct;
}  // namespace vorn::blocks

namespace vorn::bvh {

using Bvh = u32;

struct Item {
  u32 id = 0;
};

struct Entry {
  float3 min{0.0f};
  float3 max{0.0f};
  u64 id = 0;
  u32 mask = 0xffff;
};

using Node = bvh_kit::Node;
using Box = bvh_kit::Box;

struct Hit {
  u64 id;
  Item item;
  f32 distance;
  float3 point;
  float3 normal;
};

struct RayHit {
  bool hit;
  u64 id;
  Item item;
  f32 distance;
  float3 point;
  float3 normal;
};

struct Record {
  parray<Entry> entries;
  vn::Array<Box> boxes;  // box i mirrors dense entry i + 1 as of the last sync
  vn::Array<Box> slot_boxes;  // the refit's copy of the boxes in the order of the tree's index slots
  bvh_kit::Tree tree;
  bool structure_dirty = false;
  bool refit_dirty = false;
  bool auto_sync = true;
  vn::Allocator* allocator;

  explicit Record(vn::Allocator* a);
};

// The kit's build workers on the engine's task system; jobs run on the calling thread while
// the task system is not running. Every record's tree builds through them.
bvh_kit::Workers task_workers();

// Module
void init();
void shutdown();
i32 live_count();

// Records
Bvh create();
void destroy(Bvh bvh);
bool valid(Bvh bvh);
Record* get(Bvh bvh);
i32 get_count(Bvh bvh);

// Entries
Item add(Bvh bvh, const float3& min, const float3& max, u64 id, u32 mask = 0xffff);
void remove(Bvh bvh, Item item);
bool valid_item(Bvh bvh, Item item);
void set_box(Bvh bvh, Item item, const float3& min, const float3& max);
bool get_box(Bvh bvh, Item item, float3& out_min, float3& out_max);
void set_mask(Bvh bvh, Item item, u32 mask);
u32 get_mask(Bvh bvh, Item item);
void set_id(Bvh bvh, Item item, u64 id);
u64 get_id(Bvh bvh, Item item);
void clear(Bvh bvh);
i32 build(Bvh bvh, const vn::Array<Entry>& entries, vn::Array<Item>& out_items);
i32 get_entries(Bvh bvh, vn::Array<Entry>& out);

// Tree maintenance and read-outs
void sync(Bvh bvh);
bool is_dirty(Bvh bvh);
void set_auto_sync(Bvh bvh, bool on);
bool get_auto_sync(Bvh bvh);
void optimize(Bvh bvh, i32 iterations);
i32 node_count(Bvh bvh);
i32 leaf_count(Bvh bvh);
f32 sah_cost(Bvh bvh);
i32 get_nodes(Bvh bvh, vn::Array<Node>& out);
i32 get_items(Bvh bvh, vn::Array<Item>& out);
i32 get_leaf_indices(Bvh bvh, vn::Array<u32>& out);

// Queries. Collecting queries append to the caller's list and return how many they added;
// an entry takes part only when its mask shares a bit with the query's.
bool ray_closest(Bvh bvh, const float3& origin, const float3& direction, f32 max_dist, RayHit& out, u32 mask = 0xffff);
i32 ray_all(Bvh bvh, const float3& origin, const float3& direction, f32 max_dist, vn::Array<RayHit>& out,
            u32 mask = 0xffff);
bool ray_any(Bvh bvh, const float3& origin, const float3& direction, f32 max_dist, u32 mask = 0xffff);
i32 query_aabb(Bvh bvh, const float3& min, const float3& max, vn::Array<Hit>& out, u32 mask = 0xffff);
bool any_aabb(Bvh bvh, const float3& min, const float3& max, u32 mask = 0xffff);
i32 query_point(Bvh bvh, const float3& point, vn::Array<Hit>& out, u32 mask = 0xffff);
i32 query_sphere(Bvh bvh, const float3& center, f32 radius, vn::Array<Hit>& out, u32 mask = 0xffff);
bool any_sphere(Bvh bvh, const float3& center, f32 radius, u32 mask = 0xffff);
i32 query_frustum(Bvh bvh, render::Frustum frustum, vn::Array<Hit>& out, u32 mask = 0xffff);
bool any_frustum(Bvh bvh, render::Frustum frustum, u32 mask = 0xffff);
i32 nearest(Bvh bvh, const float3& point, f32 max_dist, i32 max_count, vn::Array<Hit>& out, u32 mask = 0xffff);
bool bounds(Bvh bvh, float3& out_min, float3& out_max);

// The query a block row describes (kind, shape, filters, limit), its results written back
// into the row's result arrays; returns how many. Field ids of the record:
constexpr ID32 kFieldKind = core::id32("kind");
constexpr ID32 kFieldMask = core::id32("mask");
constexpr ID32 kFieldLimit = core::id32("limit");
constexpr ID32 kFieldMaxDist = core::id32("max_dist");
constexpr ID32 kFieldSort = core::id32("sort_by_distance");
constexpr ID32 kFieldCenter = core::id32("center");
constexpr ID32 kFieldRadius = core::id32("radius");
constexpr ID32 kFieldOrigin = core::id32("origin");
constexpr ID32 kFieldDirection = core::id32("direction");
constexpr ID32 kFieldMin = core::id32("min");
constexpr ID32 kFieldMax = core::id32("max");
constexpr ID32 kFieldFrustum = core::id32("frustum");
constexpr ID32 kFieldConsider = core::id32("consider");
constexpr ID32 kFieldExclude = core::id32("exclude");
constexpr ID32 kFieldResults = core::id32("results");
constexpr ID32 kFieldResultItems = core::id32("result_items");
constexpr ID32 kFieldResultDistances = core::id32("result_distances");
constexpr ID32 kFieldResultPoints = core::id32("result_points");
constexpr ID32 kFieldResultNormals = core::id32("result_normals");
constexpr ID32 kFieldResultTime = core::id32("result_time_ms");
// Kinds (the value of "kind"); a missing kind or the empty text's id is a box query.
constexpr ID32 kKindPoint = core::id32("point");
constexpr ID32 kKindRay = core::id32("ray");
constexpr ID32 kKindFrustum = core::id32("frustum");
constexpr ID32 kKindAabb = core::id32("aabb");
constexpr ID32 kKindSphere = core::id32("sphere");
static_assert(kFieldSort == 0xd65535efu && kKindRay == 0x3dff097fu && kKindAabb == 0x63e91357u &&
              kKindSphere == 0xafd98518u);
static_assert(kFieldResults == 0x6c4f4af5u && kFieldResultItems == 0xb09df1ebu && kFieldResultDistances == 0x932cbbb7u &&
              kFieldResultPoints == 0xcef2a82au && kFieldResultNormals == 0xe05e0c47u && kFieldResultTime == 0xc6822411u);

i32 query(Bvh bvh, blocks::BlockStruct block, u32 instance);

}  // namespace vorn::bvh
