// Render views (the view table, targets and data rows) and view metrics (spheres, the merge of
// many spheres, and the per-view measuring of a render set's records with its dedupe and
// measuring jobs).

#include "core/runtime/render/vorn.render.view.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.tasks.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/profiler/vorn.profiler.h"
#include "core/runtime/vorn.runtime.clock.h"

namespace vorn::render {

namespace {

parray<RenderViewData>* view_table() {
  Renderer* r = current();
  return r ? &r->_views : nullptr;
}

RenderViewData* view_record(RenderView view) {
  parray<RenderViewData>* t = view_table();
  if (view == 0 || !t || !parray<RenderViewData>::valid(*t, view)) return nullptr;
  return &parray<RenderViewData>::get(*t, view);
}

ViewMetricsData* metrics_record(ViewMetrics metrics) {
  Renderer* r = current();
  if (metrics == 0 || !r || !parray<ViewMetricsData>::valid(r->_view_metrics, metrics)) return nullptr;
  return &parray<ViewMetricsData>::get(r->_view_metrics, metrics);
}

void identity_into(float4x4& m) {
  memset(&m, 0, sizeof(m));
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
}

// Inverse of a 4x4 matrix (column-major); identity when singular.
void view_invert(const float4x4& in, float4x4& out) {
  const float* m = &in.m[0][0];
  float inv[16];
  inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
           m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
  inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
           m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
  inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
           m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
  inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
            m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
  inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
           m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
  inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
           m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
  inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
           m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
  inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
            m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
  inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
           m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
  inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
           m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
  inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
            m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
  inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
            m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
  inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
           m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
  inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
           m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
  inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
            m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
  inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
            m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
  float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
  if (det == 0.0f) {
    identity_into(out);
    return;
  }
  float* o = &out.m[0][0];
  for (int i = 0; i < 16; ++i) o[i] = inv[i] / det;
}

// One entry of the unique list: a record and a copy of its sphere.
struct MetricsEntry {
  ViewMetrics handle;
  f32 bounds[4];
};

struct MetricsDedupeJob {
  const Geometry* geometries;
  Renderer* r;
  std::atomic<u32>* flags;
  std::atomic<u32>* unique_count;
  MetricsEntry* unique;
  u32 capacity;  // entries `unique` holds
};

// A profiler zone for one scope.
struct MetricsZone {
  explicit MetricsZone(const char* name) { profiler::push(name); }
  ~MetricsZone() { profiler::pop(); }
  MetricsZone(const MetricsZone&) = delete;
  MetricsZone& operator=(const MetricsZone&) = delete;
};

void metrics_dedupe_range(u32 start, u32 end, u32, void* user) {
  MetricsZone zone("record_view_metrics dedupe worker");
  auto* job = (MetricsDedupeJob*)user;
  Renderer* r = job->r;
  // Entries are gathered here and claimed in blocks, so workers rarely touch the shared count.
  constexpr u32 kBatch = 256;
  MetricsEntry batch[kBatch];
  u32 held = 0;
  auto flush = [&] {
    u32 at = job->unique_count->fetch_add(held, std::memory_order_relaxed);
    // Claims past the list's end are dropped, never written past it.
    if (at < job->capacity) memcpy(job->unique + at, batch, sizeof(MetricsEntry) * std::min(held, job->capacity - at));
    held = 0;
  };
  // Chunks in three sweeps, so each sweep's loads are independent and overlap: handles to
  // geometry records, records to their metrics records, then the claims.
  constexpr u32 kChunk = 64;
  const GeometryData* records[kChunk];
  u32 handles[kChunk * 4];
  u32 positions[kChunk * 4];
  parray<ViewMetricsData>& pool = r->_view_metrics;
  for (u32 base = start; base < end; base += kChunk) {
    const u32 n = end - base < kChunk ? end - base : kChunk;
    for (u32 i = 0; i < n; ++i) {
      const GeometryData* g = geometry::data(job->geometries[base + i]);
      records[i] = g;
      if (g) {
        __builtin_prefetch(&g->view_metrics[0]);
        __builtin_prefetch(&g->vert_count);
      }
    }
    u32 listed = 0;
    for (u32 i = 0; i < n; ++i) {
      const GeometryData* g = records[i];
      if (!g || g->vert_count == 0) continue;
      for (u32 handle : g->view_metrics) {
        if (handle == 0 || !parray<ViewMetricsData>::valid(pool, handle)) continue;
        u32 p = parray<ViewMetricsData>::dense_index(pool, handle);
        if (p == 0) continue;
        __builtin_prefetch(&job->flags[p]);
        __builtin_prefetch(pool._items.items + p);
        handles[listed] = handle;
        positions[listed] = p;
        listed += 1;
      }
    }
    for (u32 k = 0; k < listed; ++k) {
      const u32 p = positions[k];
      if (job->flags[p].load(std::memory_order_relaxed) != 0 ||
          job->flags[p].exchange(1, std::memory_order_relaxed) != 0)
        continue;
      batch[held].handle = handles[k];
      memcpy(batch[held].bounds, pool._items.items[p].bounds, 16);
      if (++held == kBatch) flush();
    }
  }
  if (held) flush();
}

struct MetricsDispatchJob {
  MetricsEntry* unique;
  Renderer* r;
  ViewMetricsParams params;
  u32 frame;
  RenderView view;
};

void metrics_write_slot(ViewMetricsData& d, RenderView view, u32 frame, f32 screen, f32 pixel) {
  i32 at = -1;
  for (i32 s = 0; s < 4 && at < 0; ++s)
    if (d.slots[s].view == view) at = s;
  for (i32 s = 0; s < 4 && at < 0; ++s)
    if (d.slots[s].view == 0) at = s;
  if (at < 0) {
    at = 0;
    for (i32 s = 1; s < 4; ++s)
      if (d.slots[s].frame < d.slots[at].frame) at = s;
  }
  d.slots[at] = ViewMetricsSlot{view, frame, screen, pixel};
}

void metrics_dispatch_range(u32 start, u32 end, u32, void* user) {
  MetricsZone zone("record_view_metrics worker");
  auto* job = (MetricsDispatchJob*)user;
  constexpr u32 kChunk = 64;
  f32 spheres[kChunk * 4], screen[kChunk], pixel[kChunk];
  for (u32 base = start; base < end; base += kChunk) {
    u32 n = end - base < kChunk ? end - base : kChunk;
    // The records are found (and fetched) before measuring, and written after.
    ViewMetricsData* records[kChunk];
    for (u32 i = 0; i < n; ++i) {
      records[i] = &parray<ViewMetricsData>::get(job->r->_view_metrics, job->unique[base + i].handle);
      __builtin_prefetch(records[i]->slots);
      memcpy(&spheres[i * 4], job->unique[base + i].bounds, 16);
    }
    view_metrics_measure(job->params, spheres, n, screen, pixel, true);
    for (u32 i = 0; i < n; ++i) metrics_write_slot(*records[i], job->view, job->frame, screen[i], pixel[i]);
  }
}

// Runs a range job inline below the threshold, else across the task workers.
void metrics_run(tasks::JobFn fn, u32 count, void* user, i32 threshold) {
  if ((i64)count < (i64)threshold || !tasks::initialized())
    fn(0, count, 0, user);
  else
    tasks::run_wait(fn, count, user);
}

}  // namespace

// ---------------------------------------------------------------------------
// Views

RenderViewData default_render_view() {
  RenderViewData d;
  memset(&d, 0, sizeof(d));
  identity_into(d.projection);
  identity_into(d.view);
  identity_into(d.prev_projection);
  identity_into(d.prev_view);
  return d;
}

RenderView create_render_view(const RenderViewData& data) {
  parray<RenderViewData>* t = view_table();
  if (!t) return 0;
  RenderView v = parray<RenderViewData>::add(*t, data);
  if (!v) return 0;
  RenderViewData& d = parray<RenderViewData>::get(*t, v);
  d.handle = v;
  d.prev_projection = d.projection;
  d.prev_view = d.view;
  return v;
}

void destroy_render_view(RenderView view) {
  if (view_record(view)) parray<RenderViewData>::remove(*view_table(), view, nullptr);
}

bool render_view_valid(RenderView view) { return view_record(view) != nullptr; }

const RenderViewData* get_render_view(RenderView view) {
  static const RenderViewData fallback = default_render_view();
  const RenderViewData* d = view_record(view);
  return d ? d : &fallback;
}

void render_view_set(RenderView view, const RenderViewData& data) {
  RenderViewData* d = view_record(view);
  if (!d) return;
  float4x4 prev_projection = d->prev_projection, prev_view = d->prev_view;
  *d = data;
  d->prev_projection = prev_projection;
  d->prev_view = prev_view;
  d->handle = view;
}

void render_view_set_target(RenderView view, ID32 target, glm::vec4 region, i32 flags) {
  RenderViewData* d = view_record(view);
  if (!d) return;
  d->target = target;
  for (int i = 0; i < 4; ++i) d->region[i] = region[i];
  d->flags = flags;
}

void view_set_data(RenderView view, u32 row, glm::vec4 value) {
  RenderViewData* d = view_record(view);
  if (!d || row > 3) return;
  for (int i = 0; i < 4; ++i) d->data[row][i] = value[i];
}

void view_set_data(RenderView view, u32 row, u32 component, f32 value) {
  RenderViewData* d = view_record(view);
  if (!d || row > 3 || component > 3) return;
  d->data[row][component] = value;
}

glm::vec4 view_get_data(RenderView view, u32 row) {
  const RenderViewData* d = view_record(view);
  if (!d || row > 3) return glm::vec4(0.0f);
  return glm::vec4(d->data[row][0], d->data[row][1], d->data[row][2], d->data[row][3]);
}

void render_view_submitted(RenderView view) {
  RenderViewData* d = view_record(view);
  if (!d) return;
  d->prev_projection = d->projection;
  d->prev_view = d->view;
}

i32 render_view_count() {
  parray<RenderViewData>* t = view_table();
  return t ? parray<RenderViewData>::size(*t) : 0;
}

// ---------------------------------------------------------------------------
// View-metrics records

void view_metrics_set_bounds(ViewMetrics metrics, glm::vec4 sphere) {
  if (ViewMetricsData* d = metrics_record(metrics))
    for (int i = 0; i < 4; ++i) d->bounds[i] = sphere[i];
}

glm::vec4 view_metrics_get(ViewMetrics metrics) {
  const ViewMetricsData* d = metrics_record(metrics);
  return d ? glm::vec4(d->bounds[0], d->bounds[1], d->bounds[2], d->bounds[3]) : glm::vec4(0.0f);
}

ViewMetricsResult view_metrics_get_for_view(ViewMetrics metrics, RenderView view) {
  const ViewMetricsData* d = metrics_record(metrics);
  if (d)
    for (const ViewMetricsSlot& s : d->slots)
      if (s.view == view) return ViewMetricsResult{s.frame, s.screen_size, s.pixel_size};
  return ViewMetricsResult{0, 0.0f, 0.0f};
}

void view_metrics_set_from_geometry(ViewMetrics metrics, Geometry geometry) {
  ViewMetricsData* d = metrics_record(metrics);
  const GeometryData* g = geometry::data(geometry);
  if (d && g) memcpy(d->bounds, g->sphere, 16);
}

void view_metrics_set_from_geometries(ViewMetrics metrics, const vn::Array<Geometry>& geometries) {
  ViewMetricsData* d = metrics_record(metrics);
  if (!d) return;
  f32 a[4] = {0, 0, 0, 0};
  bool taken = false;
  for (Geometry geo : geometries) {
    const GeometryData* g = geometry::data(geo);
    if (!g) continue;
    const f32* s = g->sphere;
    if (!taken || a[3] <= 0.0f) {
      memcpy(a, s, 16);
      taken = true;
      continue;
    }
    if (s[3] <= 0.0f) continue;
    f32 dx = s[0] - a[0], dy = s[1] - a[1], dz = s[2] - a[2];
    f32 dist = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (a[3] >= dist + s[3]) continue;
    if (s[3] >= dist + a[3]) {
      memcpy(a, s, 16);
      continue;
    }
    f32 radius = 0.5f * (dist + a[3] + s[3]);
    f32 t = (radius - a[3]) / std::max(1e-6f, dist);
    a[0] += dx * t;
    a[1] += dy * t;
    a[2] += dz * t;
    a[3] = radius;
  }
  memcpy(d->bounds, a, 16);
}

namespace geometry {

bool metrics_add(Geometry geometry, ViewMetrics metrics) {
  GeometryData* g = geometry_record(geometry);
  if (!g || !metrics_record(metrics)) return false;
  for (u32 h : g->view_metrics)
    if (h == metrics) return true;
  for (u32& h : g->view_metrics)
    if (!metrics_record(h)) {
      h = metrics;
      return true;
    }
  return false;
}

void metrics_remove(Geometry geometry, ViewMetrics metrics) {
  GeometryData* g = geometry_record(geometry);
  if (!g) return;
  for (u32& h : g->view_metrics)
    if (h == metrics) {
      h = 0;
      return;
    }
}

ViewMetrics get_view_metrics(Geometry geometry) {
  const GeometryData* g = data(geometry);
  return g ? g->view_metrics[0] : 0;
}

ViewMetricsResult get_metrics_for_view(Geometry geometry, RenderView view) {
  const GeometryData* g = data(geometry);
  return g ? view_metrics_get_for_view(g->view_metrics[0], view) : ViewMetricsResult{0, 0.0f, 0.0f};
}

}  // namespace geometry

// ---------------------------------------------------------------------------
// Measuring

void view_metrics_measure(const ViewMetricsParams& p, const f32* spheres, u32 count, f32* screen_out, f32* pixel_out,
                          bool wide) {
  u32 i = 0;
#if defined(__SSE2__)
  if (wide) {
    const __m128 cx = _mm_set1_ps(p.camera[0]), cy = _mm_set1_ps(p.camera[1]), cz = _mm_set1_ps(p.camera[2]);
    const __m128 k = _mm_set1_ps(p.scale), w = _mm_set1_ps(p.pixel_width);
    const __m128 tiny = _mm_set1_ps(1e-6f), one = _mm_set1_ps(1.0f);
    // Four spheres (xyzr each) to their sizes.
    auto four = [&](const f32* s, f32* screen, f32* pixel) {
      __m128 r0 = _mm_loadu_ps(s), r1 = _mm_loadu_ps(s + 4), r2 = _mm_loadu_ps(s + 8), r3 = _mm_loadu_ps(s + 12);
      _MM_TRANSPOSE4_PS(r0, r1, r2, r3);  // r0 = x, r1 = y, r2 = z, r3 = radius
      __m128 size;
      if (p.orthographic) {
        size = _mm_mul_ps(k, r3);
      } else {
        __m128 dx = _mm_sub_ps(r0, cx), dy = _mm_sub_ps(r1, cy), dz = _mm_sub_ps(r2, cz);
        __m128 d2 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz));
        __m128 far_size = _mm_div_ps(_mm_mul_ps(k, r3), _mm_sqrt_ps(d2));
        __m128 close = _mm_cmplt_ps(d2, tiny);
        size = _mm_or_ps(_mm_and_ps(close, one), _mm_andnot_ps(close, far_size));
      }
      _mm_storeu_ps(screen, size);
      _mm_storeu_ps(pixel, _mm_mul_ps(w, size));
    };
    for (; i + 8 <= count; i += 8) {
      four(spheres + i * 4, screen_out + i, pixel_out + i);
      four(spheres + i * 4 + 16, screen_out + i + 4, pixel_out + i + 4);
    }
    if (i + 4 <= count) {
      four(spheres + i * 4, screen_out + i, pixel_out + i);
      i += 4;
    }
  }
#else
  (void)wide;
#endif
  for (; i < count; ++i) {
    const f32* s = spheres + i * 4;
    f32 size;
    if (p.orthographic) {
      size = p.scale * s[3];
    } else {
      f32 dx = s[0] - p.camera[0], dy = s[1] - p.camera[1], dz = s[2] - p.camera[2];
      f32 d2 = dx * dx + dy * dy + dz * dz;
      size = d2 < 1e-6f ? 1.0f : p.scale * s[3] / std::sqrt(d2);
    }
    screen_out[i] = size;
    pixel_out[i] = p.pixel_width * size;
  }
}

void record_view_metrics_for(RenderView view, const vn::Array<Geometry>& geometries, i32 dedupe_threshold,
                             i32 dispatch_threshold) {
  MetricsZone zone("vorn::render::record_view_metrics_for");
  const RenderViewData* v = view_record(view);
  Renderer* r = current();
  if (!v || !r) return;
  float4x4 inverse;
  view_invert(v->view, inverse);
  ViewMetricsParams params{};
  params.camera[0] = inverse.m[3][0];
  params.camera[1] = inverse.m[3][1];
  params.camera[2] = inverse.m[3][2];
  const f32 p0 = v->projection.m[0][0], p5 = v->projection.m[1][1];
  params.scale = 2.0f * std::max(0.5f * p0, 0.5f * p5);
  params.orthographic = v->projection.m[3][3] == 1.0f;
  params.pixel_width = view_target_width(v->target, v->region[2]);
  const u32 frame_now = (u32)frame::index();
  if (geometries.count == 0) return;

  profiler::push("record_view_metrics setup");
  vn::Allocator* scratch = vn::scratch_allocator();
  // Each record is listed once, so the list never outgrows the pool.
  const u64 positions = (u64)parray<ViewMetricsData>::size(r->_view_metrics) + 1;
  const u64 unique_capacity = std::min<u64>(geometries.count * 4, positions);
  auto* unique = (MetricsEntry*)scratch->allocate(sizeof(MetricsEntry) * unique_capacity, alignof(MetricsEntry),
                                                  __FILE__, __func__, __LINE__);
  auto* flags = (std::atomic<u32>*)scratch->allocate(sizeof(std::atomic<u32>) * positions, alignof(std::atomic<u32>),
                                                     __FILE__, __func__, __LINE__);
  for (u64 i = 0; i < positions; ++i) new (&flags[i]) std::atomic<u32>(0);
  std::atomic<u32> unique_count{0};
  profiler::pop();
  {
    MetricsZone dedupe_zone("record_view_metrics dedupe");
    MetricsDedupeJob dedupe{geometries.items, r, flags, &unique_count, unique, (u32)unique_capacity};
    metrics_run(metrics_dedupe_range, (u32)geometries.count, &dedupe, dedupe_threshold);
  }
  scratch->deallocate(flags);

  const u32 count = std::min(unique_count.load(), (u32)unique_capacity);
  if (count > 0) {
    MetricsDispatchJob dispatch{unique, r, params, frame_now, view};
    if ((i64)count >= (i64)dispatch_threshold) {
      MetricsZone dispatch_zone("record_view_metrics dispatch");
      metrics_run(metrics_dispatch_range, count, &dispatch, dispatch_threshold);
    } else {
      metrics_run(metrics_dispatch_range, count, &dispatch, dispatch_threshold);
    }
  }
  scratch->deallocate(unique);
}

void view_metrics_write_slot(ViewMetricsData& record, RenderView view, u32 frame, f32 screen_size, f32 pixel_size) {
  metrics_write_slot(record, view, frame, screen_size, pixel_size);
}

void record_view_metrics(RenderView view, RenderSet set) {
  MetricsZone zone("vorn::render::record_view_metrics");
  if (!valid_set(set)) return;
  vn::Array<Geometry> list(vn::scratch_allocator(), 0);
  {
    MetricsZone gather_zone("record_view_metrics get_geometry");
    vn::array::set_capacity(list, (u64)set_get_count(set));
    set_get_geometry(set, list);
  }
  record_view_metrics_for(view, list, 512, 512);
  vn::array::set_capacity(list, 0);
}

}  // namespace vorn::render
