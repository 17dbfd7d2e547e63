#pragma once

// Gathering: a set's geometry list turned into the draw items of a render path's render
// layers. Large lists are split into contiguous chunks gathered by task jobs and merged in
// chunk order, so every layer receives its items in list order either way. Main thread,
// except the jobs, which only read the renderer (and write view-metrics slots they claim).

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/vorn.render.h"

namespace vorn::render {

// A geometry skipped by a gather: a dead handle (stale_geometry 1) or a dead basis.
struct StaleEntry {
  u32 geometry;
  u32 basis;
  u8 stale_geometry;
};

struct GatherSettings {
  i32 threshold = 4096;     // geometries from which the gather runs as jobs
  i32 items_per_job = 512;  // about this many geometries per job
};

// The state of one parallel job, kept and reused for the renderer's lifetime.
struct GatherChunk {
  vn::ArenaAllocator<4096> arena;          // the per-layer lists and their storage
  vn::Array<i32> first;                    // per basis position: start in layer_indices, -1 unknown
  vn::Array<i32> count;                    // per basis position: accepted layers
  vn::Array<u32> layer_indices;            // accepted-layer lists, one after another
  vn::Array<vn::Array<DrawItem>*> lists;   // one item list per layer of the path
  vn::Array<StaleEntry> stale;             // geometries skipped in this run
  i32 start = 0, end = 0;                  // the chunk's range of the geometry list
  explicit GatherChunk(vn::Allocator* a)
      : arena(a), first(a), count(a), layer_indices(a), lists(a), stale(a) {}
};

// Fills the render layers' items from the list; the number of jobs used, 0 when serial.
// Layers keep any items they hold already; the new ones are appended.
i32 gather(RenderPath path, const vn::Array<Geometry>& geometries, const RenderViewData* view,
           const GatherSettings& settings);
// Makes sure at least `count` chunks exist (allocation tag "gather_chunks_ensure").
void gather_chunks_ensure(i32 count);
i32 gather_chunk_count();
// Logs each stale entry at warn level.
void report_stale(u64 count, const StaleEntry* entries);

namespace internal {
// Frees every chunk (renderer shutdown).
void gather_chunks_free(Renderer* r);
}  // namespace internal

}  // namespace vorn::render
