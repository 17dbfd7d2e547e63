// The BVH module: records, entries and their handles, sync (build or refit), read-outs and
// the walks of every query. The record-described query lives in vorn.bvh.query.cpp.

#include "core/runtime/shapes/vorn.bvh.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include <emmintrin.h>

#include "core/runtime/core/vn/assert.h"
#include "core/runtime/core/vorn.core.h"
#include "core/runtime/core/vorn.tasks.h"
#include "core/runtime/shapes/vorn.bvh.internal.h"

namespace vorn::bvh {

namespace {

State* g_state = nullptr;

constexpr float kFar = 1e30f;

void* tree_allocate(u64 bytes, void* user) {
  u64 size = (bytes + 63) & ~u64(63);
  if (size == 0) size = 64;
  return ((vn::Allocator*)user)->allocate(size, 64, __FILE__, "tree", __LINE__);
}
void tree_release(void* pointer, void* user) { ((vn::Allocator*)user)->deallocate(pointer); }

bvh_kit::Allocation tree_allocation(vn::Allocator* a) {
  bvh_kit::Allocation out;
  out.allocate = tree_allocate;
  out.release = tree_release;
  out.user = a;
  return out;
}

inline bool finite3(const float3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
inline bool finite_entry(const Entry& e) { return finite3(e.min) && finite3(e.max); }
inline bool nan3(const float3& v) { return std::isnan(v.x) || std::isnan(v.y) || std::isnan(v.z); }

// Both corners finite: x * 0 is NaN for an infinity or a NaN (boxes are 32-byte aligned).
inline bool finite_box(const Box& b) {
  const __m128 z = _mm_setzero_ps();
  __m128 ok = _mm_and_ps(_mm_cmpord_ps(_mm_mul_ps(_mm_load_ps(b.min), z), z),
                         _mm_cmpord_ps(_mm_mul_ps(_mm_load_ps(b.max), z), z));
  return (_mm_movemask_ps(ok) & 7) == 7;
}

inline float3 box_min(const Box& b) { return float3(b.min[0], b.min[1], b.min[2]); }
inline float3 box_max(const Box& b) { return float3(b.max[0], b.max[1], b.max[2]); }

// A box overlaps another unless one lies beyond the other on some axis; touching overlaps.
inline bool overlap(const float* mn, const float* mx, const float3& qmin, const float3& qmax) {
  return !(mn[0] > qmax.x || mn[1] > qmax.y || mn[2] > qmax.z || qmin.x > mx[0] || qmin.y > mx[1] || qmin.z > mx[2]);
}

inline float3 clamp_to(const float3& c, const float* mn, const float* mx) {
  return float3(std::min(std::max(c.x, mn[0]), mx[0]), std::min(std::max(c.y, mn[1]), mx[1]),
                std::min(std::max(c.z, mn[2]), mx[2]));
}

// Closest point of a box to c, its distance and the normal from the point towards c.
Hit closest_hit(const float3& c, const Box& b) {
  Hit h{};
  h.point = clamp_to(c, b.min, b.max);
  float3 d = c - h.point;
  h.distance = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  h.normal = h.distance > 1e-6f ? d / h.distance : float3(0.0f);
  return h;
}

inline float box_distance(const float3& c, const float* mn, const float* mx) {
  float3 p = clamp_to(c, mn, mx);
  float3 d = c - p;
  return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

// A ray with a normalised direction and the per-axis reciprocal rule of the queries.
struct QueryRay {
  float3 origin;
  float3 dir;
  float r[3];
};

// False for a zero-length direction or any value that is not a number.
bool make_query_ray(const float3& origin, const float3& direction, QueryRay& out) {
  if (nan3(origin) || !finite3(direction)) return false;
  float length = std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
  if (!(length > 0.0f) || !std::isfinite(length)) return false;
  out.origin = origin;
  out.dir = direction * (1.0f / length);
  for (int a = 0; a < 3; ++a) out.r[a] = std::fabs(out.dir[a]) > 1e-9f ? 1.0f / out.dir[a] : 1e9f;
  return true;
}

// Slab test: false on a miss; otherwise the entry distance, the exit distance and the
// entry axis (largest entry value, ties to the lower axis).
inline bool slab(const QueryRay& ray, const float* mn, const float* mx, float limit, float& tnear, int& axis) {
  if (mn[0] > mx[0] || mn[1] > mx[1] || mn[2] > mx[2]) return false;  // an emptied node
  float entry[3], tfar = kFar * 10.0f;
  tnear = -kFar * 10.0f;
  axis = 0;
  for (int a = 0; a < 3; ++a) {
    float t1 = (mn[a] - ray.origin[a]) * ray.r[a];
    float t2 = (mx[a] - ray.origin[a]) * ray.r[a];
    entry[a] = std::min(t1, t2);
    float exit = std::max(t1, t2);
    if (exit < tfar) tfar = exit;
  }
  tnear = entry[0];
  if (entry[1] > tnear) {
    tnear = entry[1];
    axis = 1;
  }
  if (entry[2] > tnear) {
    tnear = entry[2];
    axis = 2;
  }
  if (tnear > limit || tnear > tfar || tfar < 0) return false;
  return true;
}

// The shared walk: node_ok(node) rejects a node; entry(position, entry, box) returns false
// to stop. Positions at or above the synced box count, positions whose dense entry lies at
// or past the live count, masked-out entries and boxes that are not finite are skipped.
template <typename NodeOk, typename EntryFn>
void walk(Record* r, u32 mask, NodeOk node_ok, EntryFn entry) {
  const bvh_kit::Tree& t = r->tree;
  const u32 boxes = (u32)r->boxes.count;
  const u32 dense = (u32)r->entries._items.count;
  u32 stack[bvh_kit::kStackSize];
  u32 top = 0;
  stack[top++] = 0;
  while (top > 0) {
    const Node& n = t.nodes[stack[--top]];
    if (!node_ok(n)) continue;
    if (n.leaf()) {
      for (u32 k = n.left_first; k < n.left_first + n.count && k < t.index_count; ++k) {
        u32 p = t.indices[k];
        if (p >= boxes || p + 1 >= dense) continue;
        const Entry& e = r->entries._items.items[p + 1];
        if ((e.mask & mask) == 0) continue;
        const Box& b = r->boxes.items[p];
        if (!finite_box(b)) continue;
        if (!entry(p, e, b)) return;
      }
      continue;
    }
    // top + 1 numbers were on the stack before this node was taken off.
    if (top + 1 < bvh_kit::kStackSize) {
      stack[top++] = n.left_first;
      stack[top++] = n.left_first + 1;
    }
  }
}

// The walk of closest-hit rays: children are tested when their parent is taken and the
// nearer one is walked first (enter(node) gives the entry distance, 1e30 or more for a
// miss), so the best distance prunes the farther one early; a node whose entry distance has
// passed `limit` by the time it is taken is skipped.
template <typename Enter, typename EntryFn>
void walk_nearest_first(Record* r, u32 mask, const float& limit, Enter enter, EntryFn entry) {
  const bvh_kit::Tree& t = r->tree;
  const u32 boxes = (u32)r->boxes.count;
  const u32 dense = (u32)r->entries._items.count;
  float root = enter(t.nodes[0]);
  if (root >= kFar) return;
  u32 stack[bvh_kit::kStackSize];
  float dist[bvh_kit::kStackSize];
  u32 top = 0;
  stack[top] = 0, dist[top++] = root;
  while (top > 0) {
    --top;
    if (dist[top] > limit) continue;
    const Node& n = t.nodes[stack[top]];
    if (n.leaf()) {
      for (u32 k = n.left_first; k < n.left_first + n.count && k < t.index_count; ++k) {
        u32 p = t.indices[k];
        if (p >= boxes || p + 1 >= dense) continue;
        const Entry& e = r->entries._items.items[p + 1];
        if ((e.mask & mask) == 0) continue;
        const Box& b = r->boxes.items[p];
        if (!finite_box(b)) continue;
        entry(p, e, b);
      }
      continue;
    }
    if (top + 1 >= bvh_kit::kStackSize) continue;
    u32 a = n.left_first, b = a + 1;
    float da = enter(t.nodes[a]), db = enter(t.nodes[b]);
    if (db < da) {
      std::swap(a, b);
      std::swap(da, db);
    }
    if (db < kFar) stack[top] = b, dist[top++] = db;
    if (da < kFar) stack[top] = a, dist[top++] = da;
  }
}

inline Item item_at(Record* r, u32 position) { return Item{r->entries._handles.items[position + 1]}; }

// Resolve, sync when auto sync is on and a flag is set, and answer whether there is a tree.
Record* prologue(Bvh bvh) {
  Record* r = get(bvh);
  if (!r) return nullptr;
  if (r->auto_sync && (r->structure_dirty || r->refit_dirty)) sync(bvh);
  if (!r->tree.nodes || r->tree.used_nodes == 0 || r->boxes.count == 0) return nullptr;
  return r;
}

// The refit. Leaves name boxes in no memory order, so the boxes are first gathered into
// the order of the index slots (one pass that can fetch ahead), a box that is not finite as
// an empty one; then one pass over the nodes from the last made to the root, where children
// always lie after their parent, reads the leaves' boxes nearly in sequence. Needs
// r->slot_boxes sized to the index slots.
void refit(Record* r) {
  bvh_kit::Tree& t = r->tree;
  if (!t.nodes || !t.indices || t.used_nodes == 0) return;
  // Locals: vector stores may alias anything, so members would be reloaded on every node.
  Node* const nodes = t.nodes;
  const u32* const slots = t.indices;
  const Box* const boxes = r->boxes.items;
  Box* const gathered = r->slot_boxes.items;
  const u32 box_count = (u32)r->boxes.count, slot_count = t.index_count, used = t.used_nodes;
  const __m128 keep3 = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
  const __m128 far = _mm_set1_ps(kFar), nfar = _mm_set1_ps(-kFar), zero = _mm_setzero_ps();
  constexpr u32 kAhead = 64;
  for (u32 s = 0; s < slot_count; ++s) {
    if (s + kAhead < slot_count && slots[s + kAhead] < box_count)
      _mm_prefetch((const char*)&boxes[slots[s + kAhead]], _MM_HINT_T0);
    const u32 p = slots[s];
    __m128 mn = far, mx = nfar;
    if (p < box_count) {
      __m128 bmn = _mm_load_ps(boxes[p].min), bmx = _mm_load_ps(boxes[p].max);
      // x * 0 is NaN for an infinity or a NaN.
      __m128 ok = _mm_and_ps(_mm_cmpord_ps(_mm_mul_ps(bmn, zero), zero), _mm_cmpord_ps(_mm_mul_ps(bmx, zero), zero));
      if ((_mm_movemask_ps(ok) & 7) == 7) mn = bmn, mx = bmx;
    }
    _mm_store_ps(gathered[s].min, mn);
    _mm_store_ps(gathered[s].max, mx);
  }
  // Nodes and boxes share a shape: min at 0, max at 16, 32 bytes apart.
  static_assert(sizeof(Node) == 32 && sizeof(Box) == 32 && offsetof(Node, max) == 16 && offsetof(Box, max) == 16);
  for (u32 k = used; k-- > 0;) {
    if (k == 1) continue;
    Node& n = nodes[k];
    const u32 first = n.left_first, count = n.count;
    __m128 mn = far, mx = nfar;
    if (count <= 2 && (count == 0 || first + count <= slot_count)) {
      // Two records, read alike: an inner node's children, or a leaf's one or two boxes. The
      // choice is data, not a branch, as leaves and inner nodes come in no pattern.
      const char* at = (const char*)(count ? (const void*)gathered : (const void*)nodes) + (u64)first * 32;
      const char* second = at + (count == 1 ? 0 : 32);
      mn = _mm_min_ps(_mm_load_ps((const float*)at), _mm_load_ps((const float*)second));
      mx = _mm_max_ps(_mm_load_ps((const float*)(at + 16)), _mm_load_ps((const float*)(second + 16)));
    } else {
      for (u32 i = first, e = std::min(first + count, slot_count); i < e; ++i) {
        mn = _mm_min_ps(mn, _mm_load_ps(gathered[i].min));
        mx = _mm_max_ps(mx, _mm_load_ps(gathered[i].max));
      }
    }
    // Lane 3 holds the node's integers: keep them.
    _mm_store_ps(n.min, _mm_or_ps(_mm_and_ps(mn, keep3), _mm_andnot_ps(keep3, _mm_load_ps(n.min))));
    _mm_store_ps(n.max, _mm_or_ps(_mm_and_ps(mx, keep3), _mm_andnot_ps(keep3, _mm_load_ps(n.max))));
  }
  memcpy(t.bmin, nodes[0].min, 12);
  memcpy(t.bmax, nodes[0].max, 12);
  t.drop_wide();  // its boxes are the old ones; the next ray walk makes it again
}

void destroy_record(Record* r) {
  vn::Allocator* a = r->allocator;
  VN_DELETE(a, r);
}

}  // namespace

State* state() { return g_state; }

Record::Record(vn::Allocator* a)
    : entries(a), boxes(a, 32), slot_boxes(a, 32), tree(tree_allocation(a)), allocator(a) {
  tree.workers = task_workers();
}

namespace {

struct BvhTaskJob {
  void (*job)(u32 index, void* user);
  void* user;
};

void run_bvh_jobs(u32 start, u32 end, u32, void* user) {
  const BvhTaskJob& j = *(const BvhTaskJob*)user;
  for (u32 i = start; i < end; ++i) j.job(i, j.user);
}

void run_on_tasks(u32 count, void (*job)(u32 index, void* user), void* user, void*) {
  if (!tasks::initialized()) {
    for (u32 i = 0; i < count; ++i) job(i, user);
    return;
  }
  BvhTaskJob j{job, user};
  tasks::run_wait(run_bvh_jobs, count, &j);
}

}  // namespace

bvh_kit::Workers task_workers() {
  bvh_kit::Workers w;
  w.run = run_on_tasks;
  return w;
}

State::State(vn::Allocator* a) : records(a), warned_types(a, 8), allocator(a) {}

// ---------------------------------------------------------------------------
// Module

void init() {
  if (g_state) return;
  vn::Allocator* a = core::alloc();
  if (!a) return;  // the core allocator is made at process start; nothing to build on before
  g_state = VN_NEW_TAG(a, "init", State, a);
}

void shutdown() {
  if (!g_state) return;
  while (parray<Record*>::size(g_state->records) > 0) {
    u32 handle = g_state->records.handle_at(1);
    Record* r = g_state->records._items.items[1];
    parray<Record*>::remove(g_state->records, handle, nullptr);
    destroy_record(r);
  }
  vn::Allocator* a = g_state->allocator;
  VN_DELETE(a, g_state);
  g_state = nullptr;
}

i32 live_count() { return g_state ? parray<Record*>::size(g_state->records) : 0; }

// ---------------------------------------------------------------------------
// Records

Bvh create() {
  init();
  if (!g_state) return 0;
  vn::Allocator* a = g_state->allocator;
  Record* r = VN_NEW_TAG(a, "create", Record, a);
  if (!r) return 0;
  Bvh h = parray<Record*>::add(g_state->records, r);
  if (h == 0) destroy_record(r);
  return h;
}

void destroy(Bvh bvh) {
  Record* r = get(bvh);
  if (!r) return;
  parray<Record*>::remove(g_state->records, bvh, nullptr);
  destroy_record(r);
}

bool valid(Bvh bvh) { return g_state && bvh != 0 && parray<Record*>::valid(g_state->records, bvh); }

Record* get(Bvh bvh) { return valid(bvh) ? parray<Record*>::get(g_state->records, bvh) : nullptr; }

i32 get_count(Bvh bvh) {
  Record* r = get(bvh);
  return r ? parray<Entry>::size(r->entries) : 0;
}

// ---------------------------------------------------------------------------
// Entries

Item add(Bvh bvh, const float3& min, const float3& max, u64 id, u32 mask) {
  Record* r = get(bvh);
  if (!r) return Item{};
  Entry e;
  e.min = min;
  e.max = max;
  e.id = id;
  e.mask = mask;
  u32 h = parray<Entry>::add(r->entries, e);
  if (h != 0) r->structure_dirty = true;
  return Item{h};
}

bool valid_item(Bvh bvh, Item item) {
  Record* r = get(bvh);
  return r && item.id != 0 && parray<Entry>::valid(r->entries, item.id);
}

void remove(Bvh bvh, Item item) {
  if (!valid_item(bvh, item)) return;
  Record* r = get(bvh);
  parray<Entry>::remove(r->entries, item.id, nullptr);
  r->structure_dirty = true;
}

void set_box(Bvh bvh, Item item, const float3& min, const float3& max) {
  if (!valid_item(bvh, item)) return;
  Record* r = get(bvh);
  Entry& e = parray<Entry>::get(r->entries, item.id);
  bool was_finite = finite_entry(e);
  e.min = min;
  e.max = max;
  // A box that is not finite is left out of the tree; one that turns finite needs a
  // build to get back in, which a refit cannot do.
  if (was_finite != finite_entry(e))
    r->structure_dirty = true;
  else
    r->refit_dirty = true;
}

bool get_box(Bvh bvh, Item item, float3& out_min, float3& out_max) {
  if (!valid_item(bvh, item)) return false;
  Entry& e = parray<Entry>::get(get(bvh)->entries, item.id);
  out_min = e.min;
  out_max = e.max;
  return true;
}

void set_mask(Bvh bvh, Item item, u32 mask) {
  if (!valid_item(bvh, item)) return;
  parray<Entry>::get(get(bvh)->entries, item.id).mask = mask;
}

u32 get_mask(Bvh bvh, Item item) {
  if (!valid_item(bvh, item)) return 0;
  return parray<Entry>::get(get(bvh)->entries, item.id).mask;
}

void set_id(Bvh bvh, Item item, u64 id) {
  if (!valid_item(bvh, item)) return;
  parray<Entry>::get(get(bvh)->entries, item.id).id = id;
}

u64 get_id(Bvh bvh, Item item) {
  if (!valid_item(bvh, item)) return 0;
  return parray<Entry>::get(get(bvh)->entries, item.id).id;
}

void clear(Bvh bvh) {
  Record* r = get(bvh);
  if (!r) return;
  for (u32 d = (u32)r->entries._items.count; d-- > 1;) parray<Entry>::remove(r->entries, r->entries.handle_at(d), nullptr);
  vn::array::resize(r->boxes, 0);
  r->structure_dirty = true;
  r->refit_dirty = false;
}

i32 build(Bvh bvh, const vn::Array<Entry>& entries, vn::Array<Item>& out_items) {
  Record* r = get(bvh);
  if (!r) return 0;
  clear(bvh);
  for (const Entry& e : entries) vn::array::push(out_items, add(bvh, e.min, e.max, e.id, e.mask));
  r->structure_dirty = true;
  return (i32)entries.count;
}

i32 get_entries(Bvh bvh, vn::Array<Entry>& out) {
  Record* r = get(bvh);
  if (!r) return 0;
  i32 n = parray<Entry>::size(r->entries);
  vn::array::append(out, r->entries.begin(), (u64)n);
  return n;
}

// ---------------------------------------------------------------------------
// Tree maintenance and read-outs

void sync(Bvh bvh) {
  Record* r = get(bvh);
  if (!r || (!r->structure_dirty && !r->refit_dirty)) return;
  u32 c = (u32)parray<Entry>::size(r->entries);
  if (c == 0) {
    vn::array::resize(r->boxes, 0);
    r->structure_dirty = r->refit_dirty = false;
    return;
  }
  const bool refitting = !r->structure_dirty && r->tree.nodes && r->tree.used_nodes > 0;
  vn::array::resize(r->boxes, c);
  if (refitting) vn::array::resize(r->slot_boxes, r->tree.index_count);
  // The allocator refused: stay dirty.
  if (r->boxes.count != c || (refitting && r->slot_boxes.count != r->tree.index_count)) return;
  // Each corner is read as four floats (min with max.x, max with the id's first word) and
  // written with a 0.0 fourth component.
  static_assert(offsetof(Entry, max) == 12 && offsetof(Entry, id) == 24);
  const __m128 keep3 = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
  const Entry* const from = r->entries._items.items + 1;
  Box* const to = r->boxes.items;
  for (u32 i = 0; i < c; ++i) {
    _mm_store_ps(to[i].min, _mm_and_ps(_mm_loadu_ps(&from[i].min.x), keep3));
    _mm_store_ps(to[i].max, _mm_and_ps(_mm_loadu_ps(&from[i].max.x), keep3));
  }
  if (refitting)
    refit(r);
  else
    r->tree.build_boxes(r->boxes.items, c);
  r->structure_dirty = r->refit_dirty = false;
}

bool is_dirty(Bvh bvh) {
  Record* r = get(bvh);
  return r && (r->structure_dirty || r->refit_dirty);
}

void set_auto_sync(Bvh bvh, bool on) {
  if (Record* r = get(bvh)) r->auto_sync = on;
}

bool get_auto_sync(Bvh bvh) {
  Record* r = get(bvh);
  return r && r->auto_sync;
}

void optimize(Bvh bvh, i32 iterations) {
  Record* r = get(bvh);
  if (!r || iterations <= 0 || r->tree.used_nodes == 0 || r->boxes.count == 0) return;
  r->tree.optimize(iterations);
}

i32 node_count(Bvh bvh) {
  Record* r = prologue(bvh);
  return r ? r->tree.node_count() : 0;
}

i32 leaf_count(Bvh bvh) {
  Record* r = prologue(bvh);
  return r ? r->tree.leaf_count() : 0;
}

f32 sah_cost(Bvh bvh) {
  Record* r = prologue(bvh);
  return r ? r->tree.sah_cost() : 0.0f;
}

i32 get_nodes(Bvh bvh, vn::Array<Node>& out) {
  Record* r = prologue(bvh);
  if (!r) return 0;
  vn::array::append(out, r->tree.nodes, r->tree.used_nodes);
  return (i32)r->tree.used_nodes;
}

i32 get_items(Bvh bvh, vn::Array<Item>& out) {
  Record* r = prologue(bvh);
  if (!r) return 0;
  u32 n = std::min((u32)r->boxes.count, (u32)parray<Entry>::size(r->entries));
  for (u32 p = 0; p < n; ++p) vn::array::push(out, item_at(r, p));
  return (i32)n;
}

i32 get_leaf_indices(Bvh bvh, vn::Array<u32>& out) {
  Record* r = prologue(bvh);
  if (!r) return 0;
  vn::array::append(out, r->tree.indices, r->tree.index_count);
  return (i32)r->tree.index_count;
}

// ---------------------------------------------------------------------------
// Queries

bool ray_closest(Bvh bvh, const float3& origin, const float3& direction, f32 max_dist, RayHit& out, u32 mask) {
  out = RayHit{};
  Record* r = prologue(bvh);
  QueryRay ray;
  if (!r || std::isnan(max_dist) || !make_query_ray(origin, direction, ray)) return false;
  // Entries strictly inside max_dist; equal distances go to the lower position, so the
  // answer does not hang on the walk's order.
  float best = max_dist;
  u32 best_position = ~0u;
  const bvh_kit::RayLanes lanes(&ray.origin.x, ray.r);
  auto entry = [&](u32 p, const Entry& e, const Box& b) {
    float tnear = bvh_kit::slab_enter_upto(lanes, b.min, b.max, best);
    if (tnear >= kFar || (e.mask & mask) == 0) return;
    float d = std::max(tnear, 0.0f);
    if (!(d < max_dist)) return;
    if (out.hit && !(d < best || (d == best && p < best_position))) return;
    // The entry face, by the scalar test (only for a new best).
    int axis = 0;
    if (!slab(ray, b.min, b.max, kFar, tnear, axis)) axis = 0;
    best = d;
    best_position = p;
    out.hit = true;
    out.id = e.id;
    out.item = item_at(r, p);
    out.distance = d;
    out.point = ray.origin + ray.dir * d;
    out.normal = float3(0.0f);
    out.normal[axis] = ray.r[axis] > 0 ? -1.0f : 1.0f;
  };
  bvh_kit::Tree& t = r->tree;
  if (t.wide_count == 0) t.build_wide();
  if (t.wide_count > 0) {
    const u32 boxes = (u32)r->boxes.count;
    const u32 dense = (u32)r->entries._items.count;
    const bvh_kit::WideRay wide_ray(&ray.origin.x, ray.r);
    bvh_kit::walk_wide(t.wide, wide_ray, best, [&](u32 first, u32 count) {
      const u32 end = std::min(first + count, t.index_count);
      for (u32 k = first; k < end; ++k) {
        u32 p = t.indices[k];
        if (p >= boxes || p + 1 >= dense) continue;
        const Box& b = r->boxes.items[p];
        if (!finite_box(b)) continue;
        entry(p, r->entries._items.items[p + 1], b);
      }
    });
    return out.hit;
  }
  // Memory for the wide copy was refused: the binary nodes.
  walk_nearest_first(
      r, mask, best, [&](const Node& n) { return bvh_kit::slab_enter_upto(lanes, n.min, n.max, best); },
      [&](u32 p, const Entry& e, const Box& b) { entry(p, e, b); });
  return out.hit;
}

i32 ray_all(Bvh bvh, const float3& origin, const float3& direction, f32 max_dist, vn::Array<RayHit>& out, u32 mask) {
  Record* r = prologue(bvh);
  QueryRay ray;
  if (!r || std::isnan(max_dist) || !make_query_ray(origin, direction, ray)) return 0;
  u64 start = out.count;
  walk(
      r, mask,
      [&](const Node& n) {
        float t;
        int axis;
        return slab(ray, n.min, n.max, max_dist, t, axis);
      },
      [&](u32 p, const Entry& e, const Box& b) {
        float tnear;
        int axis;
        if (!slab(ray, b.min, b.max, max_dist, tnear, axis)) return true;
        RayHit h{};
        h.hit = true;
        h.id = e.id;
        h.item = item_at(r, p);
        h.distance = std::max(tnear, 0.0f);
        h.point = ray.origin + ray.dir * h.distance;
        h.normal[axis] = ray.r[axis] > 0 ? -1.0f : 1.0f;
        vn::array::push(out, h);
        return true;
      });
  i32 n = (i32)(out.count - start);
  if (n >= 2)
    std::sort(out.items + start, out.items + out.count,
              [](const RayHit& a, const RayHit& b) { return a.distance < b.distance; });
  return n;
}

bool ray_any(Bvh bvh, const float3& origin, const float3& direction, f32 max_dist, u32 mask) {
  Record* r = prologue(bvh);
  QueryRay ray;
  if (!r || std::isnan(max_dist) || !make_query_ray(origin, direction, ray)) return false;
  bool found = false;
  walk(
      r, mask,
      [&](const Node& n) {
        float t;
        int axis;
        return slab(ray, n.min, n.max, max_dist, t, axis);
      },
      [&](u32, const Entry&, const Box& b) {
        float tnear;
        int axis;
        found = slab(ray, b.min, b.max, max_dist, tnear, axis);
        return !found;
      });
  return found;
}

i32 query_aabb(Bvh bvh, const float3& min, const float3& max, vn::Array<Hit>& out, u32 mask) {
  Record* r = prologue(bvh);
  if (!r || nan3(min) || nan3(max)) return 0;
  float3 c = (min + max) * 0.5f;
  i32 n = 0;
  walk(
      r, mask, [&](const Node& node) { return overlap(node.min, node.max, min, max); },
      [&](u32 p, const Entry& e, const Box& b) {
        if (!overlap(b.min, b.max, min, max)) return true;
        Hit h = closest_hit(c, b);
        h.id = e.id;
        h.item = item_at(r, p);
        vn::array::push(out, h);
        n += 1;
        return true;
      });
  return n;
}

bool any_aabb(Bvh bvh, const float3& min, const float3& max, u32 mask) {
  Record* r = prologue(bvh);
  if (!r || nan3(min) || nan3(max)) return false;
  bool found = false;
  walk(
      r, mask, [&](const Node& node) { return overlap(node.min, node.max, min, max); },
      [&](u32, const Entry&, const Box& b) {
        found = overlap(b.min, b.max, min, max);
        return !found;
      });
  return found;
}

i32 query_point(Bvh bvh, const float3& point, vn::Array<Hit>& out, u32 mask) {
  return query_aabb(bvh, point, point, out, mask);
}

i32 query_sphere(Bvh bvh, const float3& center, f32 radius, vn::Array<Hit>& out, u32 mask) {
  Record* r = prologue(bvh);
  if (!r || nan3(center) || !(radius >= 0.0f)) return 0;
  float3 qmin = center - float3(radius), qmax = center + float3(radius);
  i32 n = 0;
  walk(
      r, mask, [&](const Node& node) { return overlap(node.min, node.max, qmin, qmax); },
      [&](u32 p, const Entry& e, const Box& b) {
        Hit h = closest_hit(center, b);
        if (!(h.distance <= radius)) return true;
        h.id = e.id;
        h.item = item_at(r, p);
        vn::array::push(out, h);
        n += 1;
        return true;
      });
  return n;
}

bool any_sphere(Bvh bvh, const float3& center, f32 radius, u32 mask) {
  Record* r = prologue(bvh);
  if (!r || nan3(center) || !(radius >= 0.0f)) return false;
  float3 qmin = center - float3(radius), qmax = center + float3(radius);
  bool found = false;
  walk(
      r, mask, [&](const Node& node) { return overlap(node.min, node.max, qmin, qmax); },
      [&](u32, const Entry&, const Box& b) {
        found = box_distance(center, b.min, b.max) <= radius;
        return !found;
      });
  return found;
}

namespace {
inline bool frustum_box(const render::FrustumPlanes& planes, const float* mn, const float* mx) {
  return render::frustum_test_aabb(float3(mn[0], mn[1], mn[2]), float3(mx[0], mx[1], mx[2]), planes);
}
}  // namespace

i32 query_frustum(Bvh bvh, render::Frustum frustum, vn::Array<Hit>& out, u32 mask) {
  const render::FrustumPlanes* planes = render::frustum_valid(frustum) ? render::frustum_get(frustum) : nullptr;
  if (!planes) return 0;
  Record* r = prologue(bvh);
  if (!r) return 0;
  i32 n = 0;
  walk(
      r, mask, [&](const Node& node) { return frustum_box(*planes, node.min, node.max); },
      [&](u32 p, const Entry& e, const Box& b) {
        if (!frustum_box(*planes, b.min, b.max)) return true;
        Hit h{};
        h.id = e.id;
        h.item = item_at(r, p);
        h.point = (box_min(b) + box_max(b)) * 0.5f;
        vn::array::push(out, h);
        n += 1;
        return true;
      });
  return n;
}

bool any_frustum(Bvh bvh, render::Frustum frustum, u32 mask) {
  const render::FrustumPlanes* planes = render::frustum_valid(frustum) ? render::frustum_get(frustum) : nullptr;
  if (!planes) return false;
  Record* r = prologue(bvh);
  if (!r) return false;
  bool found = false;
  walk(
      r, mask, [&](const Node& node) { return frustum_box(*planes, node.min, node.max); },
      [&](u32, const Entry&, const Box& b) {
        found = frustum_box(*planes, b.min, b.max);
        return !found;
      });
  return found;
}

i32 nearest(Bvh bvh, const float3& point, f32 max_dist, i32 max_count, vn::Array<Hit>& out, u32 mask) {
  Record* r = prologue(bvh);
  if (!r || nan3(point)) return 0;
  float limit = max_dist > 0 ? max_dist : kFar;
  u64 start = out.count;
  walk(
      r, mask, [&](const Node& node) { return box_distance(point, node.min, node.max) <= limit; },
      [&](u32 p, const Entry& e, const Box& b) {
        Hit h = closest_hit(point, b);
        if (!(h.distance <= limit)) return true;
        h.id = e.id;
        h.item = item_at(r, p);
        vn::array::push(out, h);
        return true;
      });
  i32 n = (i32)(out.count - start);
  if (n >= 2)
    std::sort(out.items + start, out.items + out.count, [](const Hit& a, const Hit& b) { return a.distance < b.distance; });
  if (max_count >= 1 && n > max_count) {
    out.count = start + (u64)max_count;
    n = max_count;
  }
  return n;
}

bool bounds(Bvh bvh, float3& out_min, float3& out_max) {
  Record* r = prologue(bvh);
  if (!r) return false;
  const bvh_kit::Tree& t = r->tree;
  if (t.bmin[0] > t.bmax[0]) return false;  // every box left the tree
  out_min = float3(t.bmin[0], t.bmin[1], t.bmin[2]);
  out_max = float3(t.bmax[0], t.bmax[1], t.bmax[2]);
  return true;
}

}  // namespace vorn::bvh
