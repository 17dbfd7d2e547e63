#pragma once

// The mesh system's levels of detail per view, internal to the mesh code and its suites: the
// per-world LOD state (settings, budget cursors, running fades, chunk records, emit caches and
// the sets lod_for answered), the level logic (budget windows, slot claims, decisions, timed
// fades and blend bands, emitted levels with their fade values), and the chunked passes that
// classify a set's geometry into meshes, decide and emit on the task workers. Jobs write only
// their own chunk records and index ranges; every join runs on the calling thread in chunk
// order, so results never depend on the chunking.

#include <atomic>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/world/mesh/vorn.world.mesh.h"

namespace vorn::world::mesh {

// Shared-block settings (row 0 of "vorn: system/mesh.modifier.shared"), by field name.
constexpr ID32 kSettingBudget = core::id32("lod_budget");
constexpr ID32 kSettingStatsWindow = core::id32("lod_stats_window");
constexpr ID32 kSettingIntervals = core::id32("lod_decide_intervals");
constexpr ID32 kSettingBands = core::id32("lod_band_distances");
constexpr ID32 kSettingDebugLabels = core::id32("lod_debug_labels");
constexpr ID32 kSettingTrace = core::id32("lod_trace");
constexpr ID32 kSettingDebugColour = core::id32("lod_debug_colour");
constexpr ID32 kSettingParallel = core::id32("lod_parallel_threshold");
// Request fields of lod_for_ rows.
constexpr ID32 kRequestDecide = core::id32("decide");
constexpr ID32 kRequestFade = core::id32("fade");
constexpr ID32 kRequestBias = core::id32("bias");
constexpr ID32 kRequestLevelMin = core::id32("level_min");
constexpr ID32 kRequestLevelForced = core::id32("level_forced");
constexpr ID32 kRequestLevelTag = core::id32("level_tag");
constexpr ID32 kRequestTagMin = core::id32("tag_min");
// The per-instance field the mesh shaders read as {level, debug colour, lod levels, 0}.
constexpr ID32 kLodInfoField = core::id32("lod_info");
constexpr i32 kLodChunkSize = 512;
constexpr u32 kLodEmitCacheMax = 16;
constexpr u32 kLodOrphanFrames = 9;

struct LodSettings {
  i32 budget = 8192;
  i32 stats_window = 4;
  i32 intervals[4] = {1, 2, 4, 8};
  f32 bands[3] = {20.0f, 80.0f, 200.0f};
  bool debug_labels = true;
  bool trace = false;
  bool debug_colour = false;
  i32 parallel_threshold = 1024;
};

struct LodWindow {
  u32 slices = 1;
  u32 phase = 0;
};

struct LodViewContext {
  u32 view = 0;
  f32 position[3] = {0, 0, 0};
  f32 size_factor = 0.0f;
  u8 ortho = 0;
  u32 frame = 0;
  const i32* intervals = nullptr;
  const f32* band_edges = nullptr;
};

struct LodLevels {
  i32 levels[3] = {-1, -1, -1};
  i32 count = 0;
};

struct LodFadeSet {
  i32 levels[3] = {-1, -1, -1};
  f32 values[3] = {0, 0, 0};
  i32 count = 0;
};

struct LodFade {
  u32 entity;
  u32 view;
  u32 frame;
};

struct LodChunk {
  vn::MallocAllocator allocator;
  vn::Array<MeshData*> meshes{&allocator, 8};
  vn::Array<u32> items{&allocator, 4};
  vn::Array<u32> left_out{&allocator, 4};
  i32 begin = 0, end = 0;
  u64 signature = 0;
};

struct LodEmitCache {
  u32 view = 0;
  u64 signature = 0;
  u32 frame_used = 0;
  u32 built_frame = 0;
  i32 bias = 0, level_min = 0, level_forced = -1;
  ID32 tag = 0;
  i32 tag_min = 0;
  u8 fade = 1;
  vn::Array<u32> items;
  explicit LodEmitCache(vn::Allocator* a) : items(a, 4) {}
};

// What the last deciding call saw (the mesh statistics read it).
struct LodStats {
  i64 set_count = 0;
  i32 mesh_count = 0;
  i32 decided = 0;
  i32 fades = 0;
  i32 bands = 0;
  i32 started = 0;
};

struct LodState {
  vn::Allocator* allocator;
  LodSettings settings;
  vn::Hash<u32> cursors;          // view -> budget cursor
  vn::Hash<u64> last_signatures;  // view -> classification signature (while tracing)
  vn::Array<LodFade> fades;
  vn::Array<LodChunk*> chunks;
  vn::Array<LodEmitCache*> caches;
  vn::Hash<u32> answered;  // (view << 32 | source set) -> the set lod_for answered
  LodStats stats;
  explicit LodState(vn::Allocator* a)
      : allocator(a), cursors(a), last_signatures(a), fades(a, 4), chunks(a, 8), caches(a, 8), answered(a) {}
};

LodState* lod_state_create(vn::Allocator* a);
// Destroys the answered sets, the chunk records and the caches.
void lod_state_destroy(vn::Allocator* a, LodState*& state);

// --- level logic ----------------------------------------------------------------------------------

LodWindow lod_window_for(i32 budget, i32 mesh_count, u32 cursor);
u64 lod_entity_hash(u32 entity);
bool lod_in_window(const LodWindow& window, u32 entity);
// Finds the view's slot or claims one (a free one, else the least recently used). View 0
// never takes a slot: null.
LodSlot* lod_slot_for_view(MeshData& m, u32 view, u32 frame);
LodSlot* lod_slot_find(MeshData& m, u32 view);
// The mesh's own state as a settled slot of view 0: what a call without a view emits.
LodSlot lod_own_slot(const MeshData& m);
i32 lod_count_of(const MeshData& m);
f32 lod_screen_size(const LodViewContext& ctx, const glm::vec4& sphere);
i32 lod_level_for_size(f32 size, const vn::Array<LodMetric>* table, i32 lod_count, i32 current);
i32 decide_for_view(MeshData& m, LodSlot& slot, const LodViewContext& ctx, i32 bias);
bool lod_apply_decision(const vn::Array<LodMetric>* table, LodSlot& slot, i32 level);
bool lod_find_band(const vn::Array<LodMetric>& table, i32 lod_count, f32 distance, f32 size_times_distance, i32& from,
                   i32& to, f32& t);
bool lod_band_update(MeshData& m, LodSlot& slot, const LodViewContext& ctx);
void lod_transition_advance(LodSlot& slot, f32 dt);
void lod_transition_settle(i32 level_count, LodSlot& slot);
LodLevels lod_levels_for(const LodSlot& slot, i32 level_count);
bool lod_levels_has(const LodLevels& levels, i32 level);
u64 lod_emit_key(const LodLevels& levels);
bool lod_emit_set_changed(const LodSlot& before, const LodSlot& after, i32 level_count);
LodFadeSet lod_fade_set_for(const LodSlot& slot, i32 level_count);
// The share of pixels a level with fade value v keeps, and the dither rule the shaders follow.
f32 lod_keep_fraction(f32 v);
bool lod_keeps_pixel(f32 v, f32 d);
void lod_apply_instance_data(const MeshData& m, const LodSlot& slot, bool debug_colour);
void lod_read_settings(WorldMeshes& wm, World world);
u32 lod_view_for_entity(Entity e);
LodViewContext lod_view_context(u32 view, u32 frame, const LodSettings& settings);
bool lod_plain(const LodRequest& request);

// --- chunks, classification, decide and emission -----------------------------------------------

// The meshes of a world's pool and its geometry -> entity map, as the classification reads them.
struct LodSource {
  WorldMeshes* meshes;
  const vn::Hash<Entity>* geometry_entities;
};

using LodJob = void (*)(u32 first, u32 end, u32 thread, void* context);
i32 lod_chunks_prepare(LodState& state, i32 count, i32 threshold, i32 chunk_size);
void lod_run_chunks(LodJob job, i32 count, void* context);
// Fills the meshes (each once, at its first item), the passthrough items and the signature;
// returns the chunk count (0 for no item).
i32 classify_items(LodState& state, const LodSource& source, const u32* items, u32 count, vn::Array<MeshData*>& meshes,
                   vn::Array<u32>& passthrough, u64& signature, i32 threshold, i32 chunk_size);

struct LodDecidePass {
  MeshData* const* meshes = nullptr;
  u32 mesh_count = 0;
  LodViewContext ctx;
  i32 bias = 0;
  f32 dt = 0.0f;
  LodWindow window;
  bool decide = true;
  u32* changed = nullptr;
  u32* started = nullptr;
  std::atomic<u32> changed_count{0};
  std::atomic<u32> started_count{0};
  std::atomic<u32> decided_count{0};
};
void lod_decide_range(u32 first, u32 end, u32 thread, void* context);

i32 lod_emit_set(LodState& state, MeshData* const* meshes, u32 count, u32 view, const LodRequest& request,
                 const vn::Array<u32>& passthrough, vn::Array<u32>& out, i32 threshold, i32 chunk_size);
// The decide pass and the emission in one chunked pass: each chunk decides its meshes, then
// emits them. The emitted items hold while no slot of the view changes before the join
// (lod_emit_join); otherwise lod_emit_set emits again. Returns the chunk count.
i32 lod_decide_emit(LodState& state, LodDecidePass& pass, const LodRequest& request, i32 threshold, i32 chunk_size);
// The passthrough items, then every chunk's emitted items in chunk order.
void lod_emit_join(const LodState& state, i32 chunks, const vn::Array<u32>& passthrough, vn::Array<u32>& out);
void lod_emit_levels(const MeshData& m, const LodSlot& slot, vn::Array<u32>& out);
void lod_emit_request_level(const MeshData& m, i32 active, const LodRequest& request, vn::Array<u32>& out);
i32 lod_request_level(const MeshData& m, i32 active, const LodRequest& request);
i32 lod_tagged_level(const MeshData& m, i32 level, ID32 tag, i32 tag_start);
LodEmitCache* lod_emit_cache_for(LodState& state, u32 view, u64 signature, u32 frame);

// --- debug labels and trace -----------------------------------------------------------------------

void lod_draw_label(const MeshData& m, const LodSlot& slot, const LodViewContext& ctx, u32 view);
// The label text of a slot (what lod_draw_label writes beside the ring).
void lod_label_text(const MeshData& m, const LodSlot& slot, f32 size, f32 pixels, char* out, u32 capacity);
void lod_trace_set(MeshData* const* meshes, u32 count, const LodEmitCache& entry, const LodRequest& request, u32 frame);

}  // namespace vorn::world::mesh
