#pragma once

// Frustum culling of render sets: `cull_frustum_bvh` walks each set's tree (large walks spread
// over the task workers, with one state per task thread made on first use and freed at renderer
// shutdown), `cull_frustum` tests every member on its own and is the reference the tree walk
// matches. Both append to the caller's list and never cull a geometry whose bounds cannot be
// trusted (not finite, or zero local extent). Called on the main thread; nothing may change
// sets, geometries or the frustum while a call runs.

#include "core/runtime/core/vn/array.h"
#include "core/runtime/render/vorn.render.frustum.h"
#include "core/runtime/render/vorn.render.h"

namespace vorn::render {

// One member that passed a walk: the index of its set in the walked list and its slot in that
// set's `geo_index`.
struct SetBVHWalkHit {
  u32 first;
  u32 second;
};

// Walks below this many tree members in all run on the calling thread.
constexpr i32 kFrustumInlineLimit = 4096;

// Appends the visible members of the set's visible tree that may be seen through the frustum,
// once per set holding them; members whose "gets_culled" state is off in `set` are always
// listed. Returns the number of visible members of the tree (0 for a dead frustum or set, or a
// hidden set, with nothing appended).
i32 cull_frustum_bvh(Frustum frustum, RenderSet set, vn::Array<Geometry>& out);
// The same list without trees; returns the length of set_get_geometry's list (0 for a dead
// frustum).
i32 cull_frustum(Frustum frustum, RenderSet set, vn::Array<Geometry>& out);
// Appends the pairs of tree members of `sets` that pass the planes (boxes, and with `obb` the
// members' oriented boxes). Walks of fewer than `inline_limit` members run on the calling
// thread, others on the task workers (inline when the task system is not running).
void set_bvh_frustum_walk(const vn::Array<RenderSet>& sets, const FrustumPlanes& planes, int obb, int inline_limit,
                          vn::Array<SetBVHWalkHit>& out);
// Frees the per-thread walk states (renderer shutdown); the next worker walk makes them again.
void frustum_workers_destroy();
// The number of per-thread walk states (0 before the first worker walk).
i32 frustum_worker_count();

}  // namespace vorn::render
