// Frustum culling of render sets: the reference cull, the tree cull with its `outside` members
// and "gets_culled" exemptions, and the tree walk shared by the calling thread and the task
// workers (work items split until each thread has about eight, per-thread outputs merged in
// thread order).

#include "core/runtime/render/vorn.render.cull.h"

#include <cmath>
#include <new>

#include "core/runtime/core/vn/assert.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.tasks.h"
#include "core/runtime/render/vorn.render.set.internal.h"

namespace vorn::render {

using set_internal::geo_of;
using set_internal::record_of;
using set_internal::Zone;

namespace {

constexpr ID32 kGetsCulled = core::id32("gets_culled");
// Instance ranges are halved while they hold at least this many instances.
constexpr u32 kRangeSplitMin = 512;
constexpr u32 kItemsPerThread = 8;

// A unit of walk work: a subtree (count 0, `first` a node) or a range of instances of a
// triangle-tree set (`count` instances from `first`), with the planes still to test.
struct FrustumWalkItem {
  u32 set;
  u32 first;
  u32 count;
  u32 mask;
};

// One task thread's state: its own tracked allocator, output and stack (node in the low 32
// bits, plane mask in the high 32), kept between walks.
struct FrustumWorker {
  vn::MallocAllocator* allocator;
  vn::Array<SetBVHWalkHit> out;
  vn::Array<u64> stack;

  explicit FrustumWorker(vn::MallocAllocator* a) : allocator(a), out(a, 4), stack(a, 8) {}
};

struct FrustumWalk {
  Renderer* renderer;
  const FrustumPlanes* planes;
  int obb;
  const SetData* const* sets;  // in walked-list order, null for a dead handle
  const FrustumWalkItem* items;
  FrustumWorker* const* workers;
  i32 worker_count;
};

struct WorkerLists {
  vn::Array<FrustumWorker*>* workers = nullptr;
  vn::Array<vn::MallocAllocator*>* allocators = nullptr;
  vn::Allocator* from = nullptr;  // what the lists and the worker records came from
};
WorkerLists g_lists;

// Makes the lists on first use, and a state for every task thread not yet covered (the task
// system may have been restarted with more threads).
void frustum_workers_ensure() {
  const u32 threads = tasks::thread_count();
  if (g_lists.workers && g_lists.workers->count >= threads) return;
  if (!g_lists.workers) {
    vn::Allocator* a = render::allocator();
    g_lists.from = a;
    g_lists.workers = VN_NEW(a, vn::Array<FrustumWorker*>, a, 8);
    g_lists.allocators = VN_NEW(a, vn::Array<vn::MallocAllocator*>, a, 8);
  }
  while (g_lists.workers->count < threads) {
    auto* tracked = new vn::MallocAllocator();
    vn::array::push(*g_lists.allocators, tracked);
    vn::array::push(*g_lists.workers, VN_NEW(g_lists.from, FrustumWorker, tracked));
  }
}

template <typename T>
void reserve_room(vn::Array<T>& a, u64 n) {
  if (a.capacity < n) vn::array::set_capacity(a, n);
}

bool box_passes(const FrustumPlanes& planes, const float* mn, const float* mx, int& mask) {
  return frustum_test_aabb_masked(planes, float3(mn[0], mn[1], mn[2]), float3(mx[0], mx[1], mx[2]), mask);
}

// The member at `slot` passes: its box against the mask, membership in `visible`, and with the
// oriented-box flag and planes left its oriented box.
bool slot_passes(const FrustumWalk& w, const SetData& s, const SetBVHData& d, u32 slot, int mask) {
  if (slot >= d.geo_index.count || slot >= d.aabbs.count) return false;
  const bvh_kit::Box& box = d.aabbs.items[slot];
  if (mask && !box_passes(*w.planes, box.min, box.max, mask)) return false;
  const Geometry g = d.geo_index.items[slot];
  if (!vn::hash::has(s.visible, g)) return false;
  if (mask && w.obb) {
    const GeometryData* rec = geo_of(w.renderer, g);
    if (rec && !frustum_test_obb(float3(rec->bounds.center[0], rec->bounds.center[1], rec->bounds.center[2]),
                                 float3(rec->bounds.radius[0], rec->bounds.radius[1], rec->bounds.radius[2]), rec->world,
                                 *w.planes, mask))
      return false;
  }
  return true;
}

void walk_item(const FrustumWalk& w, const FrustumWalkItem& item, vn::Array<u64>& stack, vn::Array<SetBVHWalkHit>& out) {
  const SetData* s = w.sets[item.set];
  if (!s || !s->bvh_data) return;
  const SetBVHData& d = *s->bvh_data;
  if (item.count > 0) {
    for (u32 k = item.first; k < item.first + item.count; ++k)
      if (slot_passes(w, *s, d, k, (int)item.mask)) vn::array::push(out, SetBVHWalkHit{item.set, k});
    return;
  }
  const bvh_kit::Tree& t = d.bvh;
  vn::array::push(stack, (u64)item.mask << 32 | item.first);
  while (stack.count > 0) {
    const u64 entry = vn::array::pop(stack);
    const u32 index = (u32)entry;
    int mask = (int)(entry >> 32);
    if (index >= t.used_nodes) continue;
    const bvh_kit::Node& n = t.nodes[index];
    if (mask && !box_passes(*w.planes, n.min, n.max, mask)) continue;
    if (n.leaf()) {
      for (u32 j = 0; j < n.count; ++j) {
        if ((u64)n.left_first + j >= t.index_count) break;
        const u32 slot = t.indices[n.left_first + j];
        if (slot_passes(w, *s, d, slot, mask)) vn::array::push(out, SetBVHWalkHit{item.set, slot});
      }
    } else {
      vn::array::push(stack, (u64)mask << 32 | n.left_first);
      vn::array::push(stack, (u64)mask << 32 | (n.left_first + 1));
    }
  }
}

void walk_job(u32 start, u32 end, u32 thread, void* user) {
  Zone zone("render.set_bvh_frustum_walk worker");
  const FrustumWalk* walk = (const FrustumWalk*)user;
  VORN_ASSERT((int32_t)thread < walk->worker_count);
  if ((i32)thread >= walk->worker_count) return;
  FrustumWorker& worker = *walk->workers[thread];
  for (u32 i = start; i < end; ++i) {
    walk_item(*walk, walk->items[i], worker.stack, worker.out);
    vn::array::clear(worker.stack);
  }
}

// One splitting pass; false when it changed nothing.
bool split_items(const FrustumWalk& w, const vn::Array<FrustumWalkItem>& items, vn::Array<FrustumWalkItem>& next) {
  bool changed = false;
  for (const FrustumWalkItem& item : items) {
    if (item.count > 0) {
      if (item.count < kRangeSplitMin) {
        vn::array::push(next, item);
        continue;
      }
      const u32 half = item.count / 2;
      vn::array::push(next, FrustumWalkItem{item.set, item.first, half, item.mask});
      vn::array::push(next, FrustumWalkItem{item.set, item.first + half, item.count - half, item.mask});
      changed = true;
      continue;
    }
    const bvh_kit::Tree& t = w.sets[item.set]->bvh_data->bvh;
    if (item.first >= t.used_nodes || t.nodes[item.first].leaf()) {
      vn::array::push(next, item);
      continue;
    }
    const bvh_kit::Node& n = t.nodes[item.first];
    int mask = (int)item.mask;
    changed = true;
    if (mask && !box_passes(*w.planes, n.min, n.max, mask)) continue;
    vn::array::push(next, FrustumWalkItem{item.set, n.left_first, 0, (u32)mask});
    vn::array::push(next, FrustumWalkItem{item.set, n.left_first + 1, 0, (u32)mask});
  }
  return changed;
}

// The twelve floats of the local and world boxes are finite and the local extent is not zero.
bool cullable(const GeometryData& g) {
  const Bounds& b = g.bounds;
  return set_internal::bounds_finite(g) &&
         std::sqrt(b.radius[0] * b.radius[0] + b.radius[1] * b.radius[1] + b.radius[2] * b.radius[2]) > 0.0f;
}

float3 center_of(const Bounds& b) { return float3(b.center[0], b.center[1], b.center[2]); }
float3 radius_of(const Bounds& b) { return float3(b.radius[0], b.radius[1], b.radius[2]); }

}  // namespace

void set_bvh_frustum_walk(const vn::Array<RenderSet>& sets, const FrustumPlanes& planes, int obb, int inline_limit,
                          vn::Array<SetBVHWalkHit>& out) {
  Zone zone("vorn::render::set_bvh_frustum_walk");
  Renderer* r = current();
  if (!r) return;
  vn::Array<const SetData*> records(vn::scratch_allocator(), 8);
  vn::Array<FrustumWalkItem> items(vn::scratch_allocator(), 4);
  i64 total = 0;
  for (u64 i = 0; i < sets.count; ++i) {
    SetData* s = record_of(r, sets.items[i]);
    vn::array::push(records, (const SetData*)s);
    if (!s) continue;
    const SetBVHData* d = set_bvh_internal::sync_if_needed(sets.items[i], *s);
    if (!d || d->geo_index.count == 0) continue;
    FrustumWalkItem item{(u32)i, 0, 0, (u32)kFrustumAllPlanes};
    if (d->type == RenderSetBVHType::full)
      item.count = (u32)d->geo_index.count;
    else if (!d->bvh.used_nodes || !d->bvh.nodes)
      continue;
    vn::array::push(items, item);
    total += (i64)d->geo_index.count;
  }
  if (items.count == 0) return;
  FrustumWalk walk{r, &planes, obb, records.items, nullptr, nullptr, 0};

  if (total < (i64)inline_limit || !tasks::initialized()) {
    vn::Array<u64> stack(vn::scratch_allocator(), 8);
    for (const FrustumWalkItem& item : items) {
      walk_item(walk, item, stack, out);
      vn::array::clear(stack);
    }
    return;
  }

  frustum_workers_ensure();
  const u32 workers = (u32)g_lists.workers->count;
  const u64 target = (u64)kItemsPerThread * workers;
  while (items.count < target) {
    vn::Array<FrustumWalkItem> next(vn::scratch_allocator(), 4);
    reserve_room(next, items.count * 2);
    const bool changed = split_items(walk, items, next);
    items = std::move(next);
    if (!changed) break;
  }
  if (items.count == 0) return;
  walk.items = items.items;
  walk.workers = g_lists.workers->items;
  walk.worker_count = (i32)workers;
  tasks::Task* task = tasks::create(walk_job, (u32)items.count, &walk);
  tasks::add(task);
  tasks::wait(task);
  tasks::destroy(task);

  u64 produced = 0;
  for (FrustumWorker* w : *g_lists.workers) produced += w->out.count;
  reserve_room(out, out.count + produced);
  for (FrustumWorker* w : *g_lists.workers) {
    vn::array::append(out, w->out);
    vn::array::clear(w->out);
  }
}

i32 cull_frustum_bvh(Frustum frustum, RenderSet set, vn::Array<Geometry>& out) {
  Zone zone("vorn::render::cull_frustum_bvh");
  Renderer* r = current();
  const FrustumPlanes* planes = frustum_get(frustum);
  if (!planes) return 0;
  const SetData* root = record_of(r, set);
  if (!root || !root->self_visible) return 0;
  const FrustumPlanes frozen = *planes;

  vn::ArenaAllocator<128> arena(vn::scratch_allocator());
  vn::Array<RenderSet> tree(&arena, 4);
  set_bvh_internal::gather_synced(set, true, tree);
  i32 considered = 0;
  for (RenderSet s : tree) considered += (i32)vn::hash::size(r->_sets[s]->visible);

  // Members exempt from culling in the culled set, in the order they were switched off.
  vn::Hash<Geometry> exempt(vn::scratch_allocator());
  for (const auto& e : root->states_off)
    if ((ID32)(e.key >> 32) == kGetsCulled && geo_of(r, e.value)) vn::hash::set(exempt, e.value, e.value);
  for (const auto& e : exempt)
    for (RenderSet s : tree)
      if (vn::hash::has(r->_sets[s]->visible, e.value)) vn::array::push(out, e.value);

  // Members kept out of the trees: tested by their oriented box when their bounds allow it.
  for (RenderSet s : tree) {
    const SetData& d = *r->_sets[s];
    for (const auto& e : d.outside) {
      const Geometry g = e.value;
      if (!vn::hash::has(d.visible, g) || vn::hash::has(exempt, g)) continue;
      const GeometryData* rec = geo_of(r, g);
      if (!rec) continue;
      if (cullable(*rec) &&
          !frustum_test_obb(center_of(rec->bounds), radius_of(rec->bounds), rec->world, frozen, kFrustumAllPlanes))
        continue;
      vn::array::push(out, g);
    }
  }

  vn::Array<SetBVHWalkHit> hits(vn::scratch_allocator(), 4);
  set_bvh_frustum_walk(tree, frozen, 1, kFrustumInlineLimit, hits);
  reserve_room(out, out.count + hits.count);
  for (const SetBVHWalkHit& h : hits) {
    const SetData* d = record_of(r, tree.items[h.first]);
    if (!d || !d->bvh_data || h.second >= d->bvh_data->geo_index.count) continue;
    const Geometry g = d->bvh_data->geo_index.items[h.second];
    if (geo_of(r, g) && !vn::hash::has(exempt, g)) vn::array::push(out, g);
  }
  return considered;
}

i32 cull_frustum(Frustum frustum, RenderSet set, vn::Array<Geometry>& out) {
  Renderer* r = current();
  const FrustumPlanes* planes = frustum_get(frustum);
  if (!planes) return 0;
  vn::Array<Geometry> list(vn::scratch_allocator(), 4);
  set_get_geometry(set, list);
  const SetData* root = record_of(r, set);
  for (Geometry g : list) {
    const GeometryData* rec = geo_of(r, g);
    if (!rec) continue;
    if (root && vn::hash::has(root->states_off, (u64)kGetsCulled << 32 | g)) {
      vn::array::push(out, g);
      continue;
    }
    if (cullable(*rec)) {
      vn::Array<glm::vec3> corners(vn::scratch_allocator(), 4);
      reserve_room(corners, 8);
      geometry::get_world_obb(g, corners);
      if (corners.count == 8 && !frustum_test_points(*planes, corners.items)) continue;
    }
    vn::array::push(out, g);
  }
  return (i32)list.count;
}

void frustum_workers_destroy() {
  if (!g_lists.workers) return;
  for (FrustumWorker* w : *g_lists.workers) VN_DELETE(g_lists.from, w);
  for (vn::MallocAllocator* a : *g_lists.allocators) delete a;
  VN_DELETE(g_lists.from, g_lists.workers);
  VN_DELETE(g_lists.from, g_lists.allocators);
  g_lists = WorkerLists{};
}

i32 frustum_worker_count() { return g_lists.workers ? (i32)g_lists.workers->count : 0; }

}  // namespace vorn::render
