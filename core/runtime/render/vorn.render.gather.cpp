// Gathering a geometry list into the draw items of a path's render layers: the serial range
// walk, the chunked task jobs with their per-chunk caches, the merge in chunk order, the
// view-metrics slots measured on the way, and the stale-geometry report.

#include "core/runtime/render/vorn.render.gather.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>

#include <glm/glm.hpp>
#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/assert.h"
#include "core/runtime/core/vorn.tasks.h"
#include "core/runtime/render/vorn.render.basis.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.instancing.h"
#include "core/runtime/profiler/vorn.profiler.h"
#include "core/runtime/vorn.runtime.clock.h"

namespace vorn::render {

namespace {

vn::Array<GatherChunk*>* g_gather_chunks = nullptr;

struct GatherZone {
  explicit GatherZone(const char* name) { profiler::push(name); }
  ~GatherZone() { profiler::pop(); }
  GatherZone(const GatherZone&) = delete;
  GatherZone& operator=(const GatherZone&) = delete;
};

// One gather run, on the caller's stack; the jobs only read it (and the claim array).
struct GatherContext {
  Renderer* r;
  const vn::Array<PathLayer*>* layers;
  const Geometry* geometries;
  const RenderViewData* view;
  u32 layer_count;
  u64 basis_positions;
  u32 frame;
  bool metrics;
  bool orthographic;
  ViewMetricsParams params;
  std::atomic<u32>* claims;  // one per view-metrics pool position, or null
  GatherChunk** chunks;
};

// The caches and destinations one range walk works with.
struct GatherCaches {
  vn::Array<i32>* first;
  vn::Array<i32>* count;
  vn::Array<u32>* layer_indices;
  vn::Array<DrawItem>** destinations;  // per layer; null for layers that take no items
  vn::Array<StaleEntry>* stale;
};

bool gather_is_render_layer(const PathLayer* layer) { return layer && layer->kind == kLayerKindRender; }

void gather_metrics_update(const GatherContext& c, const GeometryData& g) {
  for (u32 handle : g.view_metrics) {
    if (handle == 0 || !parray<ViewMetricsData>::valid(c.r->_view_metrics, handle)) continue;
    if (c.claims) {
      u32 p = parray<ViewMetricsData>::dense_index(c.r->_view_metrics, handle);
      if (c.claims[p].exchange(1, std::memory_order_relaxed) != 0) continue;
    }
    ViewMetricsData& d = parray<ViewMetricsData>::get(c.r->_view_metrics, handle);
    f32 screen = 0, pixel = 0;
    view_metrics_measure(c.params, d.bounds, 1, &screen, &pixel, false);
    view_metrics_write_slot(d, c.view->handle, c.frame, screen, pixel);
  }
}

// The draw-item depth (view_depth) of a local point: the view's z row over the world point.
inline f32 gather_depth(const float4x4& view, const float4x4& world, const f32 p[3]) {
  f32 w[4];
  for (int row = 0; row < 4; ++row)
    w[row] = world.m[0][row] * p[0] + world.m[1][row] * p[1] + world.m[2][row] * p[2] + world.m[3][row];
  return -(view.m[0][2] * w[0] + view.m[1][2] * w[1] + view.m[2][2] * w[2] + view.m[3][2] * w[3]);
}

// The pool position of a live geometry handle, 0 for a dead one (position 0 is the
// placeholder no handle reaches).
inline u32 gather_position(const parray<GeometryData*>& pool, Geometry h) {
  const u32 index = h & parray<GeometryData*>::kIndexMask;
  if (index == 0 || index >= pool._generations.count ||
      (h >> parray<GeometryData*>::kIndexBits) != pool._generations.items[index])
    return 0;
  return pool._sparse_to_dense.items[index];
}

void gather_range(const GatherContext& c, i32 first, i32 end, GatherCaches& k) {
  vn::array::resize(*k.first, c.basis_positions);
  vn::array::resize(*k.count, c.basis_positions);
  for (u64 i = 0; i < c.basis_positions; ++i) {
    k.first->items[i] = -1;
    k.count->items[i] = 0;
  }
  vn::array::clear(*k.layer_indices);
  Renderer* r = c.r;
  // Room for every geometry in every render layer: each list grows at most once per run.
  const u64 span = end > first ? (u64)(end - first) : 0;
  for (u32 l = 0; l < c.layer_count; ++l) {
    vn::Array<DrawItem>& dest = *k.destinations[l];
    if (gather_is_render_layer(c.layers->items[l]) && dest.capacity < dest.count + span)
      vn::array::set_capacity(dest, dest.count + span);
  }
  const parray<GeometryData*>& pool = r->_geo;
  GeometryData* const* records = pool._items.items;
  // The dense draw records (centre, z, flags) stand beside the pool; when the allocator left
  // them short, every field is read from the geometry record instead.
  const GeometryDrawRecord* draws = r->_geo_draw.count == pool._items.count ? r->_geo_draw.items : nullptr;
  const float4x4& view = c.view->view;
  // The few geometry-record fields read below (basis, material, counts, view metrics) share
  // one or two cache lines: fetch them, and the draw record, a few geometries ahead.
  constexpr i32 kAhead = 16;
  auto fetch = [&](i32 i) {
    const u32 at = gather_position(pool, c.geometries[i]);
    if (!at) return;
    const char* p = (const char*)records[at];
    __builtin_prefetch(p + offsetof(GeometryData, material));
    __builtin_prefetch(p + offsetof(GeometryData, instance_count));
    if (draws) {
      __builtin_prefetch(&draws[at]);
      if (c.metrics) __builtin_prefetch(p + offsetof(GeometryData, view_metrics));
    } else {
      __builtin_prefetch(p + offsetof(GeometryData, world));
      __builtin_prefetch(p + offsetof(GeometryData, world) + 48);
      __builtin_prefetch(p + offsetof(GeometryData, bounds));
      __builtin_prefetch(p + offsetof(GeometryData, layer_include));
      __builtin_prefetch(p + offsetof(GeometryData, layer_exclude));
      __builtin_prefetch(p + offsetof(GeometryData, instancing));
    }
  };
  for (i32 i = first; i < end && i < first + kAhead; ++i) fetch(i);
  for (i32 i = first; i < end; ++i) {
    if (i + kAhead < end) fetch(i + kAhead);
    const Geometry handle = c.geometries[i];
    const u32 at = gather_position(pool, handle);
    if (!at) {
      vn::array::push(*k.stale, StaleEntry{handle, 0, 1});
      continue;
    }
    const GeometryData* g = records[at];
    if (g->vert_count == 0) continue;
    if (!parray<BasisData*>::valid(r->_bases, g->basis)) {
      vn::array::push(*k.stale, StaleEntry{handle, g->basis, 0});
      continue;
    }
    const u32 pos = parray<BasisData*>::dense_index(r->_bases, g->basis);
    const BasisData* basis = r->_bases[g->basis];
    if (c.metrics) gather_metrics_update(c, *g);

    VORN_ASSERT_MSG(basis->index <= 0xfff, "mat_data->idx <= 0xfff");
    DrawItem item;
    bool own_layers;
    if (draws) {
      const GeometryDrawRecord& d = draws[at];
      item.depth_key = float_order_key(
          -(view.m[0][2] * d.centre[0] + view.m[1][2] * d.centre[1] + view.m[2][2] * d.centre[2] + view.m[3][2] * d.centre[3]));
      item.z = d.z;
      item.group = (d.flags & kGeometryDrawInstanced) && g->instance_count ? g->instancing->group : nullptr;
      own_layers = (d.flags & kGeometryDrawOwnLayers) != 0;
    } else {
      item.depth_key = float_order_key(gather_depth(view, g->world, g->bounds.center));
      item.z = g->world.m[3][2];
      item.group = g->instancing && g->instance_count ? g->instancing->group : nullptr;
      own_layers = g->layer_include.count || g->layer_exclude.count;
    }
    item.basis_index = basis->index;
    item.material = g->material;
    item.geometry = handle;

    if (k.first->items[pos] < 0) {
      k.first->items[pos] = (i32)k.layer_indices->count;
      i32 n = 0;
      for (u32 l = 0; l < c.layer_count; ++l) {
        const PathLayer* layer = c.layers->items[l];
        if (gather_is_render_layer(layer) && layer_takes_basis(*layer, g->basis)) {
          vn::array::push(*k.layer_indices, l);
          n += 1;
        }
      }
      k.count->items[pos] = n;
    }

    if (own_layers) {
      for (u32 l = 0; l < c.layer_count; ++l) {
        const PathLayer* layer = c.layers->items[l];
        if (!gather_is_render_layer(layer)) continue;
        if (vn::array::index_of(g->layer_exclude, layer->id) >= 0) continue;
        if (vn::array::index_of(g->layer_include, layer->id) >= 0 || layer_takes_basis(*layer, g->basis))
          vn::array::push(*k.destinations[l], item);
      }
    } else {
      const i32 first_layer = k.first->items[pos];
      for (i32 j = 0; j < k.count->items[pos]; ++j)
        vn::array::push(*k.destinations[k.layer_indices->items[first_layer + j]], item);
    }
  }
}

// The job: chunks [first_chunk, end_chunk), each into its own lists.
void gather_worker(u32 first_chunk, u32 end_chunk, u32, void* user) {
  GatherZone zone("gather worker");
  const GatherContext& c = *(const GatherContext*)user;
  for (u32 ci = first_chunk; ci < end_chunk; ++ci) {
    GatherChunk* chunk = c.chunks[ci];
    while (chunk->lists.count < c.layer_count) {
      auto* list = (vn::Array<DrawItem>*)chunk->arena.allocate(sizeof(vn::Array<DrawItem>), alignof(vn::Array<DrawItem>),
                                                               __FILE__, "gather_task", __LINE__);
      new (list) vn::Array<DrawItem>(&chunk->arena, 8);
      vn::array::push(chunk->lists, list);
    }
    for (u32 l = 0; l < c.layer_count; ++l) vn::array::clear(*chunk->lists.items[l]);
    vn::array::clear(chunk->stale);
    GatherCaches k{&chunk->first, &chunk->count, &chunk->layer_indices, chunk->lists.items, &chunk->stale};
    gather_range(c, chunk->start, chunk->end, k);
  }
}

// Copies chunks' lists into the layers at the offsets worked out before.
struct GatherMergeJob {
  const vn::Array<PathLayer*>* layers;
  u32 layer_count;
  GatherChunk** chunks;
  const u64* at;  // per chunk and layer: where its list starts in the layer
};

void gather_merge_worker(u32 first_chunk, u32 end_chunk, u32, void* user) {
  const GatherMergeJob& m = *(const GatherMergeJob*)user;
  for (u32 ci = first_chunk; ci < end_chunk; ++ci)
    for (u32 l = 0; l < m.layer_count; ++l) {
      const vn::Array<DrawItem>& list = *m.chunks[ci]->lists.items[l];
      if (list.count)
        memcpy((void*)(m.layers->items[l]->items.items + m.at[(u64)ci * m.layer_count + l]), (const void*)list.items,
               list.count * sizeof(DrawItem));
    }
}

}  // namespace

void gather_chunks_ensure(i32 count) {
  Renderer* r = current();
  if (!r) return;
  vn::Allocator* a = r->_allocator;
  if (!g_gather_chunks) g_gather_chunks = VN_NEW_TAG(a, "gather_chunks_ensure", vn::Array<GatherChunk*>, a);
  while ((i64)g_gather_chunks->count < (i64)count)
    vn::array::push(*g_gather_chunks, VN_NEW_TAG(a, "gather_chunks_ensure", GatherChunk, a));
}

i32 gather_chunk_count() { return g_gather_chunks ? (i32)g_gather_chunks->count : 0; }

void report_stale(u64 count, const StaleEntry* entries) {
  for (u64 i = 0; i < count; ++i) {
    const StaleEntry& e = entries[i];
    if (e.stale_geometry)
      spdlog::warn("vorn / render / submit / skipping stale geometry handle {}\n", e.geometry);
    else
      spdlog::warn("vorn / render / submit / skipping geometry {} (stale material_basis {})\n", e.geometry, e.basis);
  }
}

i32 gather(RenderPath path, const vn::Array<Geometry>& geometries, const RenderViewData* view,
           const GatherSettings& settings) {
  GatherZone zone("gather");
  Renderer* r = current();
  const vn::Array<PathLayer*>* layers = path_layers(path);
  if (!r || !layers || !view || geometries.count == 0) return 0;
  const u32 layer_count = (u32)layers->count;

  GatherContext c{};
  c.r = r;
  c.layers = layers;
  c.geometries = geometries.items;
  c.view = view;
  c.layer_count = layer_count;
  c.basis_positions = (u64)parray<BasisData*>::size(r->_bases) + 1;
  c.frame = (u32)frame::index();
  c.metrics = view->handle != 0;
  c.orthographic = view->projection.m[3][3] == 1.0f;
  if (c.metrics) {
    glm::mat4 v;
    memcpy(static_cast<void*>(&v), &view->view, sizeof v);  // same 16 floats, column-major
    const glm::mat4 inverse = glm::inverse(v);
    c.params.camera[0] = inverse[3][0];
    c.params.camera[1] = inverse[3][1];
    c.params.camera[2] = inverse[3][2];
    const f32 p0 = view->projection.m[0][0], p5 = view->projection.m[1][1];
    c.params.scale = 2.0f * std::max(0.5f * p0, 0.5f * p5);
    c.params.orthographic = c.orthographic;
    c.params.pixel_width = view_target_width(view->target, view->region[2]);
  }

  const u64 n = geometries.count;
  i32 jobs = 0;
  if ((i64)n >= (i64)settings.threshold) {
    const u64 per_job = settings.items_per_job > 1 ? (u64)settings.items_per_job : 1;
    const u64 threads = tasks::initialized() ? tasks::thread_count() : 0;
    const u64 wanted = (n + per_job - 1) / per_job;
    jobs = (i32)std::min<u64>(wanted, 4 * threads);
  }

  if (jobs > 1) {
    gather_chunks_ensure(jobs);
    const u64 m = (n + (u64)jobs - 1) / (u64)jobs;
    for (i32 i = 0; i < jobs; ++i) {
      GatherChunk* chunk = g_gather_chunks->items[i];
      chunk->start = (i32)std::min<u64>((u64)i * m, n);
      chunk->end = (i32)std::min<u64>((u64)(i + 1) * m, n);
    }
    c.chunks = g_gather_chunks->items;
    vn::Allocator* scratch = vn::scratch_allocator();
    u64 claim_count = 0;
    if (c.metrics) {
      claim_count = (u64)parray<ViewMetricsData>::size(r->_view_metrics) + 1;
      c.claims = (std::atomic<u32>*)scratch->allocate(sizeof(std::atomic<u32>) * claim_count,
                                                      alignof(std::atomic<u32>), __FILE__, __func__, __LINE__);
      for (u64 i = 0; i < claim_count; ++i) new (&c.claims[i]) std::atomic<u32>(0);
    }
    tasks::Task* task = tasks::create(gather_worker, (u32)jobs, &c);
    tasks::add(task);
    tasks::wait(task);
    tasks::destroy(task);
    if (c.claims) scratch->deallocate(c.claims);

    {
      // Each layer grows once; every chunk then copies its lists to their places in chunk order.
      GatherZone merge("gather merge");
      vn::Array<u64> at(r->_allocator);
      vn::array::resize(at, (u64)jobs * layer_count);
      for (u32 l = 0; l < layer_count; ++l) {
        PathLayer* layer = layers->items[l];
        u64 total = layer->items.count;
        for (i32 i = 0; i < jobs; ++i) {
          at.items[(u64)i * layer_count + l] = total;
          total += g_gather_chunks->items[i]->lists.items[l]->count;
        }
        if (layer->items.capacity < total) vn::array::set_capacity(layer->items, total);
        layer->items.count = total;
      }
      GatherMergeJob merge_job{layers, layer_count, g_gather_chunks->items, at.items};
      tasks::Task* copy = tasks::create(gather_merge_worker, (u32)jobs, &merge_job);
      tasks::add(copy);
      tasks::wait(copy);
      tasks::destroy(copy);
    }
    for (i32 i = 0; i < jobs; ++i) {
      const GatherChunk* chunk = g_gather_chunks->items[i];
      report_stale(chunk->stale.count, chunk->stale.items);
    }
    return jobs;
  }

  vn::Array<i32> first(r->_allocator), count(r->_allocator);
  vn::Array<u32> layer_indices(r->_allocator);
  vn::Array<StaleEntry> stale(r->_allocator);
  vn::Array<vn::Array<DrawItem>*> destinations(r->_allocator);
  for (u32 l = 0; l < layer_count; ++l) vn::array::push(destinations, &layers->items[l]->items);
  GatherCaches k{&first, &count, &layer_indices, destinations.items, &stale};
  gather_range(c, 0, (i32)n, k);
  report_stale(stale.count, stale.items);
  return 0;
}

namespace internal {

void gather_chunks_free(Renderer* r) {
  if (!g_gather_chunks) return;
  vn::Allocator* a = r->_allocator;
  for (GatherChunk* chunk : *g_gather_chunks) {
    for (vn::Array<DrawItem>* list : chunk->lists) list->~Array();
    VN_DELETE(a, chunk);
  }
  VN_DELETE(a, g_gather_chunks);
  g_gather_chunks = nullptr;
}

}  // namespace internal

}  // namespace vorn::render
