// Levels of detail per view: the LOD state of a world, the level logic (budget windows, slots,
// decisions, timed fades, blend bands, emitted levels and fade values), the chunked passes on
// the task workers (classification, decide, emission) and the lod_for step that ties them
// together and answers a render set of the chosen levels. Labels and the trace are in
// vorn.world.mesh.lod.debug.cpp.

#include "core/runtime/world/mesh/vorn.world.mesh.lod.h"

#include <spdlog/spdlog.h>

#include <cmath>

#include <glm/gtc/type_ptr.hpp>
#include <glm/mat4x4.hpp>

#include "core/runtime/core/vorn.tasks.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.instances.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/render/vorn.render.view.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/profiler/vorn.profiler.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/world/vorn.camera.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/vorn.world.render.h"

namespace vorn::world::mesh {

namespace {

// A number from a block row: NaN or negative reads as 0, huge values clamp.
i32 non_negative(f64 v) {
  if (!(v > 0.0)) return 0;
  return v > 2147483647.0 ? 2147483647 : (i32)v;
}

// A script number truncated toward zero into an i32, saturated; 0 for NaN.
i32 truncated_i32(f64 v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return (i32)v;
}

// a + bias without overflow, clamped into [0, count - 1] (0 for no levels).
i32 biased_level(i64 a, i32 bias, i32 count) {
  const i64 b = a + (i64)bias;
  return (i32)std::max<i64>(0, std::min<i64>(b, (i64)count - 1));
}

MeshData* mesh_of(WorldMeshes& wm, Entity e) {
  u32 h = vn::hash::get(wm._items, (u64)e, 0u);
  return h && parray<MeshData>::valid(wm.meshes, h) ? &wm.meshes[h] : nullptr;
}

bool valid_level(const MeshData& m, i32 level) {
  return m.levels && level >= 0 && level < m.level_count && (u64)level < m.levels->count;
}

// Measured sphere of a mesh: false without a measured level or a valid metrics record.
bool measured_sphere(const MeshData& m, glm::vec4& sphere) {
  const i32 level = measure_level(m);
  if (level < 0) return false;
  const u32 metrics = m.levels->items[level].metrics;
  if (!metrics || !render::view_metrics_valid(metrics)) return false;
  sphere = render::view_metrics_get(metrics);
  return true;
}

f32 distance_to(const LodViewContext& ctx, const glm::vec4& s) {
  const f32 dx = s.x - ctx.position[0], dy = s.y - ctx.position[1], dz = s.z - ctx.position[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

f32 trace_size(const MeshData& m, const LodViewContext& ctx) {
  glm::vec4 sphere;
  return measured_sphere(m, sphere) ? lod_screen_size(ctx, sphere) : -1.0f;
}

u64 mix_item(u64 g, u64 i) {
  u64 x = g * 0x9E3779B97F4A7C15ull + i * 0xC2B2AE3D27D4EB4Full;
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 31;
  return x;
}

}  // namespace

// --- state -------------------------------------------------------------------------------------

LodState* lod_state_create(vn::Allocator* a) { return VN_NEW_TAG(a, "lod_state_create", LodState, a); }

void lod_state_destroy(vn::Allocator* a, LodState*& state) {
  if (!state) return;
  for (const auto& e : state->answered) render::destroy_set(e.value);
  for (LodChunk* c : state->chunks) VN_DELETE(a, c);
  for (LodEmitCache* c : state->caches) VN_DELETE(a, c);
  VN_DELETE(a, state);
  state = nullptr;
}

// --- level logic -------------------------------------------------------------------------------

LodWindow lod_window_for(i32 budget, i32 mesh_count, u32 cursor) {
  LodWindow w;
  if (budget > 0 && mesh_count > budget) {
    const u32 q = (u32)((mesh_count + (i64)budget - 1) / budget);
    while (w.slices < q) w.slices <<= 1;
  }
  w.phase = cursor & (w.slices - 1);
  return w;
}

u64 lod_entity_hash(u32 entity) {
  const u64 j = (u64)entity * 0x9E3779B97F4A7C15ull;
  const u64 k = (j ^ (j >> 29)) * 0xBF58476D1CE4E5B9ull;
  return k ^ (k >> 32);
}

bool lod_in_window(const LodWindow& window, u32 entity) {
  return (lod_entity_hash(entity) & (window.slices - 1)) == window.phase;
}

LodSlot* lod_slot_find(MeshData& m, u32 view) {
  if (!view) return nullptr;
  for (LodSlot& s : m.slots)
    if (s.view == view) return &s;
  return nullptr;
}

LodSlot* lod_slot_for_view(MeshData& m, u32 view, u32 frame) {
  if (!view) return nullptr;
  if (LodSlot* s = lod_slot_find(m, view)) {
    s->frame_used = frame;
    return s;
  }
  LodSlot* pick = nullptr;
  for (LodSlot& s : m.slots)
    if (s.view == 0) {
      pick = &s;
      break;
    }
  if (!pick) {
    pick = &m.slots[0];
    for (LodSlot& s : m.slots)
      if (s.frame_used < pick->frame_used) pick = &s;
  }
  *pick = LodSlot{view, frame, 0, m.active_level, -1, m.transition};
  return pick;
}

LodSlot lod_own_slot(const MeshData& m) { return LodSlot{0, 0, 0, m.active_level, -1, m.transition}; }

i32 lod_count_of(const MeshData& m) { return m.lod_level_count > 0 ? m.lod_level_count : m.level_count; }

f32 lod_screen_size(const LodViewContext& ctx, const glm::vec4& s) {
  if (ctx.ortho) return 2.0f * ctx.size_factor * s.w;
  const f32 dx = s.x - ctx.position[0], dy = s.y - ctx.position[1], dz = s.z - ctx.position[2];
  const f32 d2 = dx * dx + dy * dy + dz * dz;
  return d2 < 1e-6f ? 1.0f : 2.0f * ctx.size_factor * s.w / std::sqrt(d2);
}

i32 lod_level_for_size(f32 size, const vn::Array<LodMetric>* table, i32 n, i32 current) {
  const i32 entries = table ? (i32)table->count : 0;
  const i32 m = std::max(0, std::min(entries, n - 1));
  for (i32 i = 0; i < m; ++i) {
    const LodMetric& e = table->items[i];
    const f32 h = 0.5f * e.hysteresis;
    const f32 threshold = i < current ? e.threshold + h : e.threshold - h;
    if (threshold < size) return i;
  }
  return std::min(m, std::max(n - 1, 0));
}

i32 decide_for_view(MeshData& m, LodSlot& slot, const LodViewContext& ctx, i32 bias) {
  if (m.forced_level >= 0) {
    const i32 level = std::max(0, std::min(m.forced_level, lod_count_of(m) - 1));
    return level == slot.level_active ? -1 : level;
  }
  if (!m.lod_metrics || !m.levels || m.level_count == 0 || m.lod_level_count < 2 || ctx.view == 0) return -1;
  if (slot.transition.from >= 0 && slot.transition.rate > 0.0f) return -1;
  if (slot.level_active < 0 || slot.level_active >= m.level_count) return -1;
  glm::vec4 sphere;
  if (!measured_sphere(m, sphere)) return -1;
  const f32 s = lod_screen_size(ctx, sphere);
  const f32 d = distance_to(ctx, sphere);
  static const i32 kIntervals[4] = {1, 2, 4, 8};
  static const f32 kEdges[3] = {20.0f, 80.0f, 200.0f};
  const i32* intervals = ctx.intervals ? ctx.intervals : kIntervals;
  const f32* edges = ctx.band_edges ? ctx.band_edges : kEdges;
  const i32 band = d < edges[0] ? 0 : d < edges[1] ? 1 : d < edges[2] ? 2 : 3;
  const i32 k = intervals[band];
  if (k >= 2 && ctx.frame - slot.decided_frame < (u32)k) return -1;
  slot.decided_frame = ctx.frame;
  const i32 a = biased_level(lod_level_for_size(s, m.lod_metrics, m.lod_level_count, slot.level_active), bias, m.lod_level_count);
  return a == slot.level_active ? -1 : a;
}

bool lod_apply_decision(const vn::Array<LodMetric>* table, LodSlot& slot, i32 a) {
  if (a < 0) return false;
  LodTransition& t = slot.transition;
  if (t.from >= 0 && t.rate > 0.0f) {
    if (a != t.to) {
      if (a == t.from) {
        std::swap(t.from, t.to);
        t.t = 1.0f - t.t;
      } else {
        t.to = a;
      }
    }
    return false;
  }
  if (a == slot.level_active) return false;
  const i32 at = std::min(a, slot.level_active);
  if (table && slot.level_active >= 0 && at >= 0 && (u64)at < table->count && table->items[at].mode == kModeFade &&
      table->items[at].fade_time > 0.0f) {
    t = LodTransition{slot.level_active, a, 0.0f, 1.0f / table->items[at].fade_time};
    return true;
  }
  slot.level_active = a;
  t = LodTransition{-1, -1, 0.0f, 0.0f};
  return false;
}

bool lod_find_band(const vn::Array<LodMetric>& table, i32 n, f32 d, f32 c, i32& from, i32& to, f32& t) {
  for (i32 i = 0; i < (i32)table.count; ++i) {
    const LodMetric& e = table.items[i];
    if (e.mode != kModeBlend || !(e.band > 0.0f) || i + 1 >= n || !(e.threshold > 0.0f)) continue;
    const f32 centre = c / e.threshold;
    const f32 lo = centre - e.band * 0.5f, hi = centre + e.band * 0.5f;
    if (d < lo || d > hi) continue;
    from = i;
    to = i + 1;
    t = (d - lo) / e.band;
    return true;
  }
  return false;
}

bool lod_band_update(MeshData& m, LodSlot& slot, const LodViewContext& ctx) {
  if (!m.blend || (slot.transition.from >= 0 && slot.transition.rate > 0.0f) || !m.lod_metrics) return false;
  if (m.level_count == 0 || (u32)slot.level_active >= (u32)m.level_count) return false;
  glm::vec4 sphere;
  if (!measured_sphere(m, sphere)) return false;
  const f32 s = lod_screen_size(ctx, sphere);
  if (!(s > 0.0f)) return false;
  const LodSlot before = slot;
  const f32 d = distance_to(ctx, sphere);
  i32 from = -1, to = -1;
  f32 t = 0.0f;
  if (lod_find_band(*m.lod_metrics, m.lod_level_count, d, s * d, from, to, t)) {
    slot.transition = LodTransition{from, to, t, 0.0f};
  } else if (slot.transition.from >= 0) {
    if (slot.transition.to >= 0) slot.level_active = slot.transition.t < 0.5f ? slot.transition.from : slot.transition.to;
    slot.transition = LodTransition{-1, -1, 0.0f, 0.0f};
  }
  return lod_emit_set_changed(before, slot, m.level_count);
}

void lod_transition_advance(LodSlot& slot, f32 dt) {
  LodTransition& t = slot.transition;
  if (t.from < 0 || t.rate <= 0.0f) return;
  t.t = std::fma(dt, t.rate, t.t);
  if (t.t >= 1.0f) {
    slot.level_active = t.to;
    t = LodTransition{-1, -1, 0.0f, 0.0f};
  }
}

void lod_transition_settle(i32 level_count, LodSlot& slot) {
  if (slot.transition.to >= 0 && slot.transition.to < level_count) slot.level_active = slot.transition.to;
  slot.transition = LodTransition{-1, -1, 0.0f, 0.0f};
}

LodLevels lod_levels_for(const LodSlot& slot, i32 level_count) {
  LodLevels out;
  auto add = [&](i32 level) {
    if (level < 0 || level >= level_count || lod_levels_has(out, level)) return;
    out.levels[out.count++] = level;
  };
  add(slot.level_active);
  add(slot.transition.from);
  add(slot.transition.to);
  return out;
}

bool lod_levels_has(const LodLevels& levels, i32 level) {
  for (i32 i = 0; i < levels.count && i < 3; ++i)
    if (levels.levels[i] == level) return true;
  return false;
}

u64 lod_emit_key(const LodLevels& l) {
  auto field = [&](i32 i) -> u64 { return i < l.count ? (u64)(l.levels[i] + 1) & 0xFFFFFull : 0ull; };
  return field(0) << 40 | field(1) << 20 | field(2);
}

bool lod_emit_set_changed(const LodSlot& before, const LodSlot& after, i32 level_count) {
  return lod_emit_key(lod_levels_for(before, level_count)) != lod_emit_key(lod_levels_for(after, level_count));
}

LodFadeSet lod_fade_set_for(const LodSlot& slot, i32 level_count) {
  const LodLevels levels = lod_levels_for(slot, level_count);
  LodFadeSet out;
  out.count = levels.count;
  const LodTransition& t = slot.transition;
  const bool pair = t.from >= 0 && t.to >= 0 && t.from != t.to;
  const f32 keep = std::min(std::max(1.0f - t.t, 0.0f), 1.0f);
  for (i32 i = 0; i < levels.count; ++i) {
    out.levels[i] = levels.levels[i];
    out.values[i] = !pair ? 1.0f : levels.levels[i] == t.from ? keep : levels.levels[i] == t.to ? keep - 1.0f : 1.0f;
  }
  return out;
}

f32 lod_keep_fraction(f32 v) { return std::min(std::max(v >= 0.0f ? v : -v, 0.0f), 1.0f); }

bool lod_keeps_pixel(f32 v, f32 d) { return v >= 0.0f ? d < v : d >= v + 1.0f; }

void lod_apply_instance_data(const MeshData& m, const LodSlot& slot, bool debug_colour) {
  const LodFadeSet fades = lod_fade_set_for(slot, m.level_count);
  for (i32 i = 0; i < fades.count; ++i) {
    if (!valid_level(m, fades.levels[i])) continue;
    const vn::Array<MeshElement>* els = m.levels->items[fades.levels[i]].elements;
    if (!els) continue;
    const f32 info[4] = {(f32)fades.levels[i], debug_colour ? 1.0f : 0.0f, (f32)m.lod_level_count, 0.0f};
    for (const MeshElement& el : *els) {
      if (!render::geometry::valid(el.geometry)) continue;
      if (m.fade_input) render::geometry::input_set(el.geometry, m.fade_input, &fades.values[i], 4, true);
      render::geometry::input_set(el.geometry, kLodInfoField, info, 16, true);
    }
  }
}

bool lod_plain(const LodRequest& r) {
  return r.fade && r.bias == 0 && r.level_min == 0 && r.tag == 0 && r.level_forced < 0;
}

void lod_read_settings(WorldMeshes& wm, World world) {
  LodState& st = *wm.lod;
  LodSettings& s = st.settings;
  ModifierBlocks b = modifier::get_blocks(world, kModifier);
  if (!b.shared || !blocks::valid_block(b.shared)) return;
  const blocks::BlockInstance row = blocks::get_instance_at(b.shared, 0);
  if (!blocks::valid_instance(b.shared, row)) return;
  auto value = [&](ID32 name, blocks::BlockFieldValue& out) {
    const i32 f = blocks::get_field_index(b.shared, name);
    if (f < 0) return false;
    out = blocks::field_value(b.shared, row, f);
    return true;
  };
  blocks::BlockFieldValue v{};
  f64 n = 0.0;
  if (value(kSettingBudget, v) && blocks::scalar_number(v, &n)) s.budget = non_negative(n);
  if (value(kSettingStatsWindow, v) && blocks::scalar_number(v, &n)) s.stats_window = non_negative(n);
  if (value(kSettingParallel, v) && blocks::scalar_number(v, &n)) s.parallel_threshold = non_negative(n);
  using T = blocks::BlockFieldType;
  if (value(kSettingIntervals, v) && (v.type == T::f32vec4 || v.type == T::float4))
    for (i32 i = 0; i < 4; ++i) s.intervals[i] = non_negative(v.as.f32vec4[i]);
  if (value(kSettingBands, v) && (v.type == T::f32vec3 || v.type == T::float3))
    for (i32 i = 0; i < 3; ++i) s.bands[i] = std::isfinite(v.as.f32vec3[i]) ? v.as.f32vec3[i] : s.bands[i];
  if (value(kSettingDebugLabels, v) && v.type == blocks::BlockFieldType::boolean) s.debug_labels = v.as.boolean != 0;
  if (value(kSettingTrace, v) && v.type == blocks::BlockFieldType::boolean) s.trace = v.as.boolean != 0;
  if (value(kSettingDebugColour, v) && v.type == blocks::BlockFieldType::boolean) {
    const bool colour = v.as.boolean != 0;
    if (colour != s.debug_colour)
      for (MeshData& m : wm.meshes)
        for (LodSlot& slot : m.slots) slot.level_committed = -1;
    s.debug_colour = colour;
  }
  if (value(kFieldAutoUnits, v) && blocks::scalar_number(v, &n) && non_negative(n) != 0) wm.auto_units = non_negative(n);
}

u32 lod_view_for_entity(Entity e) {
  if (!entity::valid(e) || !camera::has(e)) return 0;
  const render::RenderView view = camera::get_render_view(e);
  return render::render_view_valid(view) ? view : 0;
}

LodViewContext lod_view_context(u32 view, u32 frame, const LodSettings& settings) {
  LodViewContext ctx;
  ctx.view = view;
  ctx.frame = frame;
  ctx.intervals = settings.intervals;
  ctx.band_edges = settings.bands;
  if (!view) return ctx;
  const render::RenderViewData* v = render::get_render_view(view);
  glm::mat4 view_matrix, projection;
  memcpy((void*)&view_matrix, &v->view, sizeof view_matrix);
  memcpy((void*)&projection, &v->projection, sizeof projection);
  const glm::mat4 inverse = glm::inverse(view_matrix);
  ctx.position[0] = inverse[3][0];
  ctx.position[1] = inverse[3][1];
  ctx.position[2] = inverse[3][2];
  ctx.size_factor = std::max(0.5f * projection[0][0], 0.5f * projection[1][1]);
  ctx.ortho = projection[3][3] == 1.0f ? 1 : 0;
  return ctx;
}

// --- chunks ------------------------------------------------------------------------------------

i32 lod_chunks_prepare(LodState& state, i32 n, i32 threshold, i32 chunk_size) {
  i32 count = 1;
  if (n >= threshold) {
    const i64 wanted = ((i64)n + chunk_size - 1) / std::max(chunk_size, 1);
    count = (i32)std::min<i64>(wanted, 4 * (i64)tasks::thread_count());
    if (count < 2) count = 1;
  }
  while ((i32)state.chunks.count < count) vn::array::push(state.chunks, VN_NEW_TAG(state.allocator, "lod_chunks_prepare", LodChunk));
  const i64 per = n > 0 ? ((i64)n + count - 1) / count : 0;
  for (i32 i = 0; i < count; ++i) {
    LodChunk& c = *state.chunks.items[i];
    c.begin = (i32)std::min<i64>(i * per, n);
    c.end = (i32)std::min<i64>((i + 1) * per, n);
    c.signature = 0;
    vn::array::clear(c.meshes);
    vn::array::clear(c.items);
    vn::array::clear(c.left_out);
  }
  return count;
}

void lod_run_chunks(LodJob job, i32 count, void* context) {
  if (count <= 1) {
    job(0, 1, 0, context);
    return;
  }
  tasks::Task* task = tasks::create(job, (u32)count, context);
  tasks::add(task);
  tasks::wait(task);
  tasks::destroy(task);
}

// --- classification ----------------------------------------------------------------------------

namespace {

struct ClassifyJob {
  const LodSource* source;
  const u32* items;
  i32* classes;
  std::atomic<u32>* first;
  LodChunk* const* chunks;
};

void lod_classify_resolve(u32 first, u32 end, u32, void* context) {
  ProfileZone zone("classify_set resolve worker");
  ClassifyJob& job = *(ClassifyJob*)context;
  WorldMeshes& wm = *job.source->meshes;
  for (u32 c = first; c < end; ++c) {
    LodChunk& chunk = *job.chunks[c];
    u64 sig = 0;
    for (i32 i = chunk.begin; i < chunk.end; ++i) {
      const u32 g = job.items[i];
      const Entity e = job.source->geometry_entities ? vn::hash::get(*job.source->geometry_entities, (u64)g, (Entity)0) : 0;
      const u32 h = e ? vn::hash::get(wm._items, (u64)e, 0u) : 0u;
      if (h && parray<MeshData>::valid(wm.meshes, h)) {
        const u32 m = parray<MeshData>::dense_index(wm.meshes, h);
        job.classes[i] = (i32)m;
        const u32 mine = (u32)i + 1;
        u32 seen = job.first[m].load(std::memory_order_relaxed);
        while ((seen == 0 || mine < seen) && !job.first[m].compare_exchange_weak(seen, mine, std::memory_order_relaxed)) {
        }
      } else {
        job.classes[i] = render::geometry::valid(g) && render::geometry::get_instance_count(g) == 0 ? -1 : 0;
      }
      sig += mix_item(g, (u64)i);
    }
    chunk.signature = sig;
  }
}

void lod_classify_collect(u32 first, u32 end, u32, void* context) {
  ProfileZone zone("classify_set collect worker");
  ClassifyJob& job = *(ClassifyJob*)context;
  WorldMeshes& wm = *job.source->meshes;
  for (u32 c = first; c < end; ++c) {
    LodChunk& chunk = *job.chunks[c];
    for (i32 i = chunk.begin; i < chunk.end; ++i) {
      const i32 k = job.classes[i];
      if (k < 0) vn::array::push(chunk.left_out, job.items[i]);
      else if (k == 0) vn::array::push(chunk.items, job.items[i]);
      else if (job.first[k].load(std::memory_order_relaxed) == (u32)i + 1)
        vn::array::push(chunk.meshes, &wm.meshes._items.items[k]);
    }
  }
}

}  // namespace

i32 classify_items(LodState& state, const LodSource& source, const u32* items, u32 count, vn::Array<MeshData*>& meshes,
                   vn::Array<u32>& passthrough, u64& signature, i32 threshold, i32 chunk_size) {
  ProfileZone zone("classify_set");
  signature = 0;
  vn::array::clear(meshes);
  vn::array::clear(passthrough);
  if (count == 0) return 0;
  const i32 chunks = lod_chunks_prepare(state, (i32)count, threshold, chunk_size);
  const u32 live = (u32)parray<MeshData>::size(source.meshes->meshes);
  vn::Array<i32> classes(vn::scratch_or_default(), 4);
  vn::array::resize(classes, count);
  vn::Array<std::atomic<u32>> first(vn::scratch_or_default(), alignof(std::atomic<u32>));
  vn::array::resize(first, (u64)live + 1);
  for (std::atomic<u32>& f : first) f.store(0, std::memory_order_relaxed);
  ClassifyJob job{&source, items, classes.items, first.items, state.chunks.items};
  lod_run_chunks(lod_classify_resolve, chunks, &job);
  lod_run_chunks(lod_classify_collect, chunks, &job);
  u64 mesh_total = 0, item_total = 0;
  for (i32 c = 0; c < chunks; ++c) {
    mesh_total += state.chunks.items[c]->meshes.count;
    item_total += state.chunks.items[c]->items.count;
  }
  vn::array::set_capacity(meshes, mesh_total);
  vn::array::set_capacity(passthrough, item_total);
  u64 sum = 0, left = 0;
  for (i32 c = 0; c < chunks; ++c) {
    const LodChunk& chunk = *state.chunks.items[c];
    vn::array::append(meshes, chunk.meshes.items, chunk.meshes.count);
    vn::array::append(passthrough, chunk.items.items, chunk.items.count);
    sum += chunk.signature;
    for (u32 g : chunk.left_out) left = core::hash_64_combine(left, g);
  }
  signature = core::hash_64_combine(sum, left);
  return chunks;
}

// --- decide pass -------------------------------------------------------------------------------

void lod_decide_range(u32 first, u32 end, u32, void* context) {
  ProfileZone zone("lod_for worker");
  LodDecidePass& pass = *(LodDecidePass*)context;
  u32 decided = 0;
  for (u32 j = first; j < end; ++j) {
    MeshData& m = *pass.meshes[j];
    LodSlot* slot = lod_slot_for_view(m, pass.ctx.view, pass.ctx.frame);
    if (!slot) continue;
    if (pass.decide && lod_in_window(pass.window, m.entity)) {
      const i32 level = decide_for_view(m, *slot, pass.ctx, pass.bias);
      const bool started = lod_apply_decision(m.lod_metrics, *slot, level);
      ++decided;
      if (started) pass.started[pass.started_count.fetch_add(1, std::memory_order_relaxed)] = j;
    }
    if (slot->level_committed != slot->level_active) pass.changed[pass.changed_count.fetch_add(1, std::memory_order_relaxed)] = j;
  }
  pass.decided_count.fetch_add(decided, std::memory_order_relaxed);
}

// --- emission ----------------------------------------------------------------------------------

namespace {

struct EmitJob {
  MeshData* const* meshes;
  u32 view;
  const LodRequest* request;
  bool plain;
  LodChunk* const* chunks;
};

void append_level(const MeshData& m, i32 level, vn::Array<u32>& out) {
  if (!valid_level(m, level) || !m.levels->items[level].elements) return;
  for (const MeshElement& el : *m.levels->items[level].elements)
    if (render::geometry::valid(el.geometry)) vn::array::push(out, el.geometry);
}

void lod_emit_range(u32 first, u32 end, u32, void* context) {
  ProfileZone zone("lod_for emit worker");
  EmitJob& job = *(EmitJob*)context;
  for (u32 c = first; c < end; ++c) {
    LodChunk& chunk = *job.chunks[c];
    for (i32 i = chunk.begin; i < chunk.end; ++i) {
      MeshData& m = *job.meshes[i];
      LodSlot own;
      const LodSlot* slot = job.view ? lod_slot_find(m, job.view) : &(own = lod_own_slot(m));
      if (!slot) continue;
      if (job.plain) lod_emit_levels(m, *slot, chunk.items);
      else lod_emit_request_level(m, slot->level_active, *job.request, chunk.items);
    }
  }
}

}  // namespace

void lod_emit_levels(const MeshData& m, const LodSlot& slot, vn::Array<u32>& out) {
  if (!m.levels) return;
  const LodLevels levels = lod_levels_for(slot, m.level_count);
  for (i32 i = 0; i < levels.count; ++i) append_level(m, levels.levels[i], out);
}

void lod_emit_request_level(const MeshData& m, i32 active, const LodRequest& request, vn::Array<u32>& out) {
  append_level(m, lod_request_level(m, active, request), out);
}

i32 lod_request_level(const MeshData& m, i32 a, const LodRequest& request) {
  const i32 n = lod_count_of(m);
  if (n > 0) {
    const i64 b = request.level_forced >= 0 ? (i64)request.level_forced : (i64)a + request.bias;
    a = (i32)std::max<i64>(std::min<i64>(std::max<i64>(request.level_min, b), n - 1), 0);
  }
  const i32 r = lod_tagged_level(m, a, request.tag, request.tag_min);
  return r >= 0 ? r : a;
}

i32 lod_tagged_level(const MeshData& m, i32 a, ID32 tag, i32 tag_start) {
  if (!tag || !m.tag_ranges || !m.tag_levels) return -1;
  const TagRange* range = nullptr;
  for (const TagRange& r : *m.tag_ranges)
    if (r.tag == tag) range = &r;
  const i32 n = lod_count_of(m);
  if (!range || range->count <= 0 || n <= 0) return -1;
  i32 e = tag_start;
  if (m.tag_minimums)
    for (const LodTagMin& t : *m.tag_minimums)
      if (t.tag == tag) e = t.min;
  if (e < 0) return -1;
  if (e >= n) e = n - 1;
  if (a < e) return -1;
  const i32 k = range->count;
  i32 i = (i32)((i64)k * (a - e) / std::max(n - e, 1));
  i = std::max(0, std::min(i, k - 1));
  const i32 at = range->start + i;
  return at >= 0 && (u64)at < m.tag_levels->count ? m.tag_levels->items[at] : -1;
}

i32 lod_emit_set(LodState& state, MeshData* const* meshes, u32 count, u32 view, const LodRequest& request,
                 const vn::Array<u32>& passthrough, vn::Array<u32>& out, i32 threshold, i32 chunk_size) {
  const i32 chunks = lod_chunks_prepare(state, (i32)count, threshold, chunk_size);
  EmitJob job{meshes, view, &request, lod_plain(request), state.chunks.items};
  if (count > 0) lod_run_chunks(lod_emit_range, chunks, &job);
  lod_emit_join(state, chunks, passthrough, out);
  return chunks;
}

void lod_emit_join(const LodState& state, i32 chunks, const vn::Array<u32>& passthrough, vn::Array<u32>& out) {
  vn::array::clear(out);
  u64 total = passthrough.count;
  for (i32 c = 0; c < chunks; ++c) total += state.chunks.items[c]->items.count;
  if (out.capacity < total) vn::array::set_capacity(out, total);
  vn::array::append(out, passthrough.items, passthrough.count);
  for (i32 c = 0; c < chunks; ++c) vn::array::append(out, state.chunks.items[c]->items.items, state.chunks.items[c]->items.count);
}

namespace {

struct DecideEmitJob {
  LodDecidePass* pass;
  EmitJob emit;
};

void lod_decide_emit_range(u32 first, u32 end, u32 thread, void* context) {
  DecideEmitJob& job = *(DecideEmitJob*)context;
  for (u32 c = first; c < end; ++c) {
    const LodChunk& chunk = *job.emit.chunks[c];
    lod_decide_range((u32)chunk.begin, (u32)chunk.end, thread, job.pass);
    lod_emit_range(c, c + 1, thread, &job.emit);
  }
}

}  // namespace

i32 lod_decide_emit(LodState& state, LodDecidePass& pass, const LodRequest& request, i32 threshold, i32 chunk_size) {
  const i32 chunks = lod_chunks_prepare(state, (i32)pass.mesh_count, threshold, chunk_size);
  DecideEmitJob job{&pass, EmitJob{pass.meshes, pass.ctx.view, &request, lod_plain(request), state.chunks.items}};
  if (pass.mesh_count > 0) lod_run_chunks(lod_decide_emit_range, chunks, &job);
  return chunks;
}

LodEmitCache* lod_emit_cache_for(LodState& state, u32 view, u64 signature, u32 frame) {
  LodEmitCache* oldest = nullptr;
  for (LodEmitCache* c : state.caches) {
    if (c->view == view && c->signature == signature) {
      c->frame_used = frame;
      return c;
    }
    if (!oldest || c->frame_used < oldest->frame_used) oldest = c;
  }
  LodEmitCache* entry = oldest;
  if (state.caches.count >= kLodEmitCacheMax) {
    vn::array::clear(entry->items);
  } else {
    entry = VN_NEW_TAG(state.allocator, "lod_emit_cache_for", LodEmitCache, state.allocator);
    vn::array::push(state.caches, entry);
  }
  entry->view = view;
  entry->signature = signature;
  entry->frame_used = frame;
  return entry;
}

// --- lod_for -----------------------------------------------------------------------------------

render::RenderSet lod_for(World world, Entity camera, render::RenderSet source) {
  return lod_for_with(world, camera, source, LodRequest{});
}

render::RenderSet lod_for_with(World world, Entity camera_entity, render::RenderSet source, const LodRequest& request_in) {
  ProfileZone zone("vorn::world::mesh::lod_for");
  WorldData* w = get_data_live(world);
  if (!w || !w->_meshes || !w->_meshes->lod) {
    spdlog::error("vorn / world / mesh / lod_for: world `{}` is an invalid world?!\n", world);
    return 0;
  }
  if (!render::valid_set(source)) {
    spdlog::error("vorn / world / mesh / lod_for: render set `{}` is not a live set\n", source);
    return 0;
  }
  WorldMeshes& wm = *w->_meshes;
  LodState& st = *wm.lod;
  lod_read_settings(wm, world);
  const LodSettings& settings = st.settings;
  const LodRequest& request = request_in;

  vn::Array<u32> items(vn::scratch_or_default(), 4);
  render::set_get_geometry(source, items);
  vn::Array<MeshData*> meshes(vn::scratch_or_default(), 8);
  vn::Array<u32> passthrough(vn::scratch_or_default(), 4);
  u64 signature = 0;
  const LodSource src{&wm, w->_render ? &w->_render->_render_entities : nullptr};
  classify_items(st, src, items.items, (u32)items.count, meshes, passthrough, signature, settings.parallel_threshold,
                 kLodChunkSize);
  const u32 mesh_count = (u32)meshes.count;
  if (wm.moved_entities.count) {
    for (MeshData* m : meshes)
      if (m->metrics_dirty) fit_measure_metrics(*m);  // render records: on this thread, before the jobs
    for (u64 i = wm.moved_entities.count; i-- > 0;) {
      MeshData* m = mesh_of(wm, wm.moved_entities.items[i]);
      if (m && m->metrics_dirty) continue;
      if (m) m->moved_listed = 0;
      vn::array::remove_swap(wm.moved_entities, i);
    }
  }
  if (request.decide) {
    st.stats.set_count = render::set_get_count(source);
    st.stats.mesh_count = (i32)mesh_count;
  }

  const u32 view = lod_view_for_entity(camera_entity);
  const u32 frame = (u32)frame::index();
  const f32 dt = (f32)frame::delta();
  const LodViewContext ctx = lod_view_context(view, frame, settings);
  const i32 bias = vn::hash::get(wm.lod_bias, (u64)camera_entity, 0);
  const u32 cursor = vn::hash::get(st.cursors, (u64)view, 0u);

  vn::Array<u32> changed(vn::scratch_or_default(), 4), started(vn::scratch_or_default(), 4);
  vn::array::resize(changed, mesh_count);
  vn::array::resize(started, mesh_count);
  LodDecidePass pass;
  pass.meshes = meshes.items;
  pass.mesh_count = mesh_count;
  pass.ctx = ctx;
  pass.bias = bias;
  pass.dt = dt;
  pass.window = lod_window_for(settings.budget, (i32)mesh_count, cursor);
  pass.decide = request.decide;
  pass.changed = changed.items;
  pass.started = started.items;
  // Each chunk emits right after deciding; a slot of this view changed later (blend bands,
  // fades advancing or settling) has the set emitted again.
  i32 emitted_chunks = 0;
  bool slots_changed = false;
  {
    ProfileZone decide_zone("lod_for decide+apply");
    emitted_chunks = lod_decide_emit(st, pass, request, settings.parallel_threshold, kLodChunkSize);
  }
  const u32 changed_count = pass.changed_count.load(), started_count = pass.started_count.load();

  vn::Array<MeshData*> commits(vn::scratch_or_default(), 8);
  {
    ProfileZone enrol_zone("lod_for enrol");
    for (u32 i = 0; i < changed_count; ++i) {
      MeshData& m = *meshes.items[changed.items[i]];
      vn::array::push(commits, &m);
      if (const LodSlot* slot = lod_slot_find(m, view)) lod_apply_instance_data(m, *slot, settings.debug_colour);
    }
    for (u32 i = 0; i < started_count; ++i) {
      MeshData& m = *meshes.items[started.items[i]];
      vn::array::push(st.fades, LodFade{m.entity, view, frame});
      const LodSlot* slot = lod_slot_find(m, view);
      if (!slot) continue;
      lod_apply_instance_data(m, *slot, settings.debug_colour);
      if (settings.trace)
        spdlog::debug("vorn / lod / trace / `{}` view `{}` fade start {} -> {} rate {:.3f} - screen size {:.4f} - frame {}\n",
                      name_or(m.entity, "?"), view, slot->transition.from, slot->transition.to, slot->transition.rate,
                      trace_size(m, ctx), frame);
    }
    if (request.decide) {
      st.stats.decided = (i32)pass.decided_count.load();
      st.stats.started = (i32)started_count;
    }
  }

  bool band_changed = false;
  if (request.decide && view) {
    ProfileZone blend_zone("lod_for blend");
    st.stats.bands = (i32)wm.blend_entities.count;
    for (u64 i = wm.blend_entities.count; i-- > 0;) {
      MeshData* m = mesh_of(wm, wm.blend_entities.items[i]);
      if (!m || !m->blend) {
        vn::array::remove_swap(wm.blend_entities, i);
        continue;
      }
      if (m->metrics_dirty) fit_measure_metrics(*m);
      LodSlot* slot = lod_slot_for_view(*m, view, frame);
      if (lod_band_update(*m, *slot, ctx)) {
        band_changed = true;
        if (settings.trace)
          spdlog::debug("vorn / lod / trace / `{}` view `{}` blend band {} -> {} t {:.3f} active {} - screen size {:.4f} - frame {}\n",
                        name_or(m->entity, "?"), view, slot->transition.from, slot->transition.to, slot->transition.t,
                        slot->level_active, trace_size(*m, ctx), frame);
      }
      lod_apply_instance_data(*m, *slot, settings.debug_colour);
    }
  }

  if (request.decide) {
    ProfileZone tick_zone("lod_for tick");
    st.stats.fades = (i32)st.fades.count;
    for (u64 i = st.fades.count; i-- > 0;) {
      const LodFade entry = st.fades.items[i];
      MeshData* m = mesh_of(wm, entry.entity);
      LodSlot* slot = m ? lod_slot_find(*m, entry.view) : nullptr;
      if (!slot) {
        vn::array::remove_swap(st.fades, i);
        continue;
      }
      if (entry.view == view) {
        st.fades.items[i].frame = frame;
        const LodSlot before = *slot;
        lod_transition_advance(*slot, dt);
        slots_changed = slots_changed || slot->level_active != before.level_active ||
                        lod_emit_set_changed(before, *slot, m->level_count);
        lod_apply_instance_data(*m, *slot, settings.debug_colour);
        if (slot->level_committed != slot->level_active) vn::array::push(commits, m);
        if (!(slot->transition.from >= 0 && slot->transition.rate > 0.0f)) {
          vn::array::remove_swap(st.fades, i);
          if (settings.trace)
            spdlog::debug("vorn / lod / trace / `{}` view `{}` fade done at level {} - frame {}\n", name_or(m->entity, "?"),
                          entry.view, slot->level_active, frame);
        }
      } else if (frame - entry.frame >= kLodOrphanFrames) {
        const LodTransition was = slot->transition;
        lod_transition_settle(m->level_count, *slot);
        lod_apply_instance_data(*m, *slot, settings.debug_colour);
        vn::array::remove_swap(st.fades, i);
        if (settings.trace)
          spdlog::debug(
              "vorn / lod / trace / `{}` view `{}` orphan fade settled {} -> {} t {:.3f} - idle {} frames, deciding view `{}` - frame {}\n",
              name_or(m->entity, "?"), entry.view, was.from, was.to, was.t, frame - entry.frame, view, frame);
      }
    }
  }
  if (request.decide && mesh_count > 0) vn::hash::set(st.cursors, (u64)view, cursor + 1);

  u32 committed = 0;
  if (view) {
    ProfileZone commit_zone("lod_for commit");
    for (MeshData* m : commits) {
      LodSlot* slot = lod_slot_find(*m, view);
      if (!slot || slot->level_committed == slot->level_active) continue;
      if (settings.trace)
        spdlog::debug("vorn / lod / trace / `{}` view `{}` level {} -> {} - screen size {:.4f} decide {} - frame {}\n",
                      name_or(m->entity, "?"), view, slot->level_committed, slot->level_active, trace_size(*m, ctx),
                      request.decide, frame);
      slot->level_committed = slot->level_active;
      ++committed;
    }
  }

  LodEmitCache& entry = *lod_emit_cache_for(st, view, signature, frame);
  const bool request_differs = entry.bias != request.bias || entry.level_min != request.level_min ||
                               entry.level_forced != request.level_forced || entry.tag != request.tag ||
                               entry.tag_min != request.tag_min || entry.fade != (u8)request.fade;
  const bool was_empty = entry.items.count == 0;
  const bool rebuilt = started_count > 0 || committed > 0 || request_differs || band_changed || was_empty;

  if (settings.debug_labels && view && view == lod_view_for_entity(camera::get_default(world))) {
    ProfileZone debug_zone("lod_for debug");
    for (u64 i = wm.lod_debug_entities.count; i-- > 0;) {
      MeshData* m = mesh_of(wm, wm.lod_debug_entities.items[i]);
      if (!m || !m->lod_debug) {
        vn::array::remove_swap(wm.lod_debug_entities, i);
        continue;
      }
      if (m->metrics_dirty) fit_measure_metrics(*m);
      slots_changed = true;
      lod_draw_label(*m, *lod_slot_for_view(*m, view, frame), ctx, view);
    }
  }

  {
    ProfileZone emit_zone("lod_for emit");
    if (slots_changed || band_changed)
      lod_emit_set(st, meshes.items, mesh_count, view, request, passthrough, entry.items, settings.parallel_threshold,
                   kLodChunkSize);
    else
      lod_emit_join(st, emitted_chunks, passthrough, entry.items);
    entry.bias = request.bias;
    entry.level_min = request.level_min;
    entry.level_forced = request.level_forced;
    entry.tag = request.tag;
    entry.tag_min = request.tag_min;
    entry.fade = request.fade ? 1 : 0;
    entry.built_frame = frame;
  }

  if (settings.trace) {
    if (request.decide) {
      const u64 previous = vn::hash::get(st.last_signatures, (u64)view, (u64)0);
      if (rebuilt)
        spdlog::trace(
            "vorn / lod / trace / view `{}` set rebuilt - sig {:#x} was {:#x} - committed {} fades {} blend {} empty {} request {} - meshes {} emitted {} - frame {}\n",
            view, signature, previous, committed, started_count, band_changed, was_empty, request_differs, mesh_count,
            entry.items.count, frame);
      else if (previous != signature)
        spdlog::trace(
            "vorn / lod / trace / view `{}` source change, set {} - sig {:#x} was {:#x} - built frame {} now {} ({} frames old) - meshes {} emitted {}\n",
            view, "rebuilt, reuse is off", signature, previous, entry.built_frame, frame, frame - entry.built_frame,
            mesh_count, entry.items.count);
      vn::hash::set(st.last_signatures, (u64)view, signature);
    }
    lod_trace_set(meshes.items, mesh_count, entry, request, frame);
  }

  // The set answered last time for this view and source goes; this one stays until the next.
  const u64 key = (u64)view << 32 | source;
  const render::RenderSet previous = vn::hash::get(st.answered, key, (u32)0);
  render::RenderSet out = 0;
  render::create_set_from_replacing(out, entry.items.items, entry.items.count, source, previous);
  if (out) vn::hash::set(st.answered, key, out);
  else vn::hash::remove(st.answered, key);
  return out;
}

// --- per-view getters ----------------------------------------------------------------------------

i32 level_get_active_for(Entity camera_entity, Entity e) {
  WorldData* w = entity_world_data(e);
  MeshData* m = w && w->_meshes ? mesh_of(*w->_meshes, e) : nullptr;
  if (!m) return -1;
  const LodSlot* slot = lod_slot_find(*m, lod_view_for_entity(camera_entity));
  return slot ? slot->level_active : m->active_level;
}

LodTransition get_lod_transition(Entity camera_entity, Entity e) {
  WorldData* w = entity_world_data(e);
  MeshData* m = w && w->_meshes ? mesh_of(*w->_meshes, e) : nullptr;
  if (!m) return LodTransition{};
  const LodSlot* slot = lod_slot_find(*m, lod_view_for_entity(camera_entity));
  return slot ? slot->transition : m->transition;
}

f32 get_screen_size(Entity e, Entity camera_entity) {
  WorldData* w = entity_world_data(e);
  MeshData* m = w && w->_meshes ? mesh_of(*w->_meshes, e) : nullptr;
  const u32 view = lod_view_for_entity(camera_entity);
  if (m && m->metrics_dirty) fit_measure_metrics(*m);
  glm::vec4 sphere;
  if (!m || !view || !measured_sphere(*m, sphere)) return 0.0f;
  return lod_screen_size(lod_view_context(view, 0, w->_meshes->lod->settings), sphere);
}

static void set_bias(WorldData* w, u64 key, f64 bias) {
  if (w && w->_meshes) vn::hash::set(w->_meshes->lod_bias, key, truncated_i32(bias));
}

static i32 get_bias(WorldData* w, u64 key) { return w && w->_meshes ? vn::hash::get(w->_meshes->lod_bias, key, 0) : 0; }

void set_lod_bias(Entity view_entity, f64 bias) { set_bias(entity_world_data(view_entity), (u64)view_entity, bias); }
i32 get_lod_bias(Entity view_entity) { return get_bias(entity_world_data(view_entity), (u64)view_entity); }
void set_lod_bias(World world, u64 key, f64 bias) { set_bias(get_data_live(world), key, bias); }
i32 get_lod_bias(World world, u64 key) { return get_bias(get_data_live(world), key); }

// --- statistics ------------------------------------------------------------------------------

MeshStats get_stats(World world) {
  MeshStats s;
  WorldData* w = get_data_live(world);
  const LodState* lod = w && w->_meshes ? w->_meshes->lod : nullptr;
  const LodSettings defaults;
  const LodSettings& settings = lod ? lod->settings : defaults;
  if (w && w->_meshes) {
    WorldMeshes& wm = *w->_meshes;
    const u64 frame = (u32)frame::index();
    const u64 window = (u64)(settings.stats_window > 0 ? settings.stats_window : 0);
    for (const MeshData& m : wm.meshes) {
      ++s.total;
      s.active += m.shown != 0;
      s.with_thresholds += m.lod_metrics && m.lod_metrics->count > 0;
      s.forced += m.forced_level >= 0;
      s.auto_grouped += m.instanced_mode == kInstancedAuto;
      s.custom += m.instanced_mode == kInstancedCustom;
      // The most recently used slot. A free slot 0 stands in as the mesh's own state at frame 0:
      // any slot in use wins over it (the later slot wins a tie), so it counts only when every
      // slot is free. Branch-free: the panel takes these every frame.
      i32 last = -1;
      u32 used = 0;
      for (i32 i = 0; i < 4; ++i) {
        const bool later = m.slots[i].view != 0 && m.slots[i].frame_used >= used;
        last = later ? i : last;
        used = later ? m.slots[i].frame_used : used;
      }
      const i32 level = last >= 0 ? m.slots[last].level_active : m.active_level;
      const i32 from = last >= 0 ? m.slots[last].transition.from : m.transition.from;
      const i32 drawn = (u64)used + window >= frame;
      s.drawn += drawn;
      s.drawn_levels[level & 7] += drawn & (level >= 0 && level < 8);
      s.in_transition += drawn & (from >= 0);
    }
    s.grid_units = wm.auto_units;
  }
  if (lod) {
    s.lod_sources = (i32)lod->stats.set_count;
    s.lod_meshes = lod->stats.mesh_count;
    s.lod_slice = lod->stats.decided;
    s.lod_ticked = lod->stats.fades;
    s.lod_new = lod->stats.started;
    s.lod_blend = lod->stats.bands;
  }
  s.decide_budget = settings.budget;
  s.stale_frames = settings.stats_window;
  for (i32 i = 0; i < 4; ++i) s.decide_intervals[i] = settings.intervals[i];
  for (i32 i = 0; i < 3; ++i) s.band_distances[i] = settings.bands[i];
  return s;
}

}  // namespace vorn::world::mesh
