// Nav queries on an entity's navigation mesh: a raycast along the surface, the nearest point,
// and a followed path that steps along the polygon corridor. Points cross into the entity's
// local space and back.

#include <DetourCommon.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/world/mesh/vorn.world.nav.internal.h"
#include "core/runtime/world/vorn.world.transform.system.h"

namespace vorn::world::nav {

namespace {

constexpr f32 kSlop = 0.01f;
constexpr f32 kArriveHeight = 1.0f;
constexpr f32 kSteerHeight = 1000.0f;
constexpr i32 kSteerLookahead = 3;
constexpr i32 kMaxVisited = 16;
constexpr i32 kMaxNeighbours = 16;
constexpr i32 kShortcutLookahead = 6;

bool finite3(const glm::vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The record and the filter of one query, with the points taken into local space.
struct Prepared {
  EntityNav* r = nullptr;
  bool local = false;
  dtQueryFilter filter;
  glm::vec3 to_local(const glm::vec3& p) const { return local ? transform::world_point_to_local(r->entity, p, true) : p; }
  glm::vec3 to_world(const glm::vec3& p) const { return local ? transform::local_point_to_world(r->entity, p, true) : p; }
};

bool prepare(Entity e, Prepared& q) {
  q.r = record(e);
  if (!q.r || !q.r->navmesh || !q.r->query) return false;
  q.local = transform::has(e);
  q.filter.setIncludeFlags(0xffff);
  q.filter.setExcludeFlags(0);
  return true;
}

bool in_range(const f32* a, const f32* b, f32 r, f32 h) {
  const f32 dx = b[0] - a[0], dy = b[1] - a[1], dz = b[2] - a[2];
  return dx * dx + dz * dz < r * r && std::fabs(dy) < h;
}

bool steer_target(const dtNavMeshQuery& query, const f32* start, const f32* end, const dtPolyRef* path, i32 npath,
                  f32* steer_pos, u8& steer_flag, dtPolyRef& steer_ref) {
  f32 points[kSteerLookahead * 3];
  u8 flags[kSteerLookahead];
  dtPolyRef polys[kSteerLookahead];
  int n = 0;
  query.findStraightPath(start, end, path, npath, points, flags, polys, &n, kSteerLookahead);
  if (n == 0) return false;
  int ns = 0;
  while (ns < n) {
    if ((flags[ns] & DT_STRAIGHTPATH_OFFMESH_CONNECTION) || !in_range(&points[ns * 3], start, kSlop, kSteerHeight)) break;
    ++ns;
  }
  if (ns >= n) return false;
  dtVcopy(steer_pos, &points[ns * 3]);
  steer_pos[1] = start[1];
  steer_flag = flags[ns];
  steer_ref = polys[ns];
  return true;
}

// Joins the polygons visited by a move onto the corridor.
i32 merge_corridor(dtPolyRef* path, i32 npath, i32 max_path, const dtPolyRef* visited, i32 nvisited) {
  i32 furthest_path = -1, furthest_visited = -1;
  for (i32 i = npath - 1; i >= 0; --i) {
    bool found = false;
    for (i32 j = nvisited - 1; j >= 0; --j) {
      if (path[i] == visited[j]) {
        furthest_path = i;
        furthest_visited = j;
        found = true;
      }
    }
    if (found) break;
  }
  if (furthest_path == -1 || furthest_visited == -1) return npath;
  const i32 req = nvisited - furthest_visited;
  const i32 orig = std::min(furthest_path + 1, npath);
  i32 size = std::max(0, npath - orig);
  if (req + size > max_path) size = max_path - req;
  if (size > 0) memmove(path + req, path + orig, (size_t)size * sizeof(dtPolyRef));
  for (i32 i = 0; i < req; ++i) path[i] = visited[(nvisited - 1) - i];
  return req + size;
}

// Drops corridor polygons when one a few steps ahead touches the first.
i32 shortcut_corridor(dtPolyRef* path, i32 npath, const dtNavMesh& mesh) {
  if (npath < 3) return npath;
  dtPolyRef neighbours[kMaxNeighbours];
  i32 count = 0;
  const dtMeshTile* tile = nullptr;
  const dtPoly* poly = nullptr;
  if (dtStatusFailed(mesh.getTileAndPolyByRef(path[0], &tile, &poly))) return npath;
  for (unsigned int k = poly->firstLink; k != DT_NULL_LINK; k = tile->links[k].next) {
    const dtLink& link = tile->links[k];
    if (link.ref != 0 && count < kMaxNeighbours) neighbours[count++] = link.ref;
  }
  i32 cut = 0;
  for (i32 i = std::min(kShortcutLookahead, npath) - 1; i > 1 && cut == 0; --i) {
    for (i32 j = 0; j < count; ++j) {
      if (path[i] == neighbours[j]) {
        cut = i;
        break;
      }
    }
  }
  if (cut > 1) {
    const i32 offset = cut - 1;
    npath -= offset;
    for (i32 i = 1; i < npath; ++i) path[i] = path[i + offset];
  }
  return npath;
}

// The height of the polygon under p; p's own height where the query finds none (a point on the
// polygon's edge, where a blocked move stops).
f32 poly_height(const dtNavMeshQuery& query, dtPolyRef ref, const f32* p) {
  f32 h = 0.0f;
  return dtStatusSucceed(query.getPolyHeight(ref, p, &h)) ? h : p[1];
}

}  // namespace

bool raycast(Entity e, const glm::vec3& start, const glm::vec3& end, const glm::vec3& extents, glm::vec3& hit) {
  Prepared q;
  if (!finite3(start) || !finite3(end) || !finite3(extents) || !prepare(e, q)) return false;
  const glm::vec3 ls = q.to_local(start), le = q.to_local(end);
  dtPolyRef start_ref = 0, end_ref = 0;
  f32 sp[3] = {ls.x, ls.y, ls.z}, ep[3] = {le.x, le.y, le.z};
  q.r->query->findNearestPoly(&ls.x, &extents.x, &q.filter, &start_ref, sp);
  q.r->query->findNearestPoly(&le.x, &extents.x, &q.filter, &end_ref, ep);
  // Only the hit fraction counts: a start off the mesh leaves it at 0 (the start point).
  dtRaycastHit rh;
  memset(&rh, 0, sizeof rh);
  rh.path = nullptr;
  rh.maxPath = 0;
  q.r->query->raycast(start_ref, sp, ep, &q.filter, 0, &rh, 0);
  glm::vec3 out;
  if (rh.t >= 0.0f && rh.t <= 1.0f) out = ls + rh.t * (le - ls);
  else if (rh.t == FLT_MAX) out = le;
  else return false;
  hit = q.to_world(out);
  return true;
}

bool nearest_point(Entity e, const glm::vec3& point, const glm::vec3& extents, glm::vec3& out) {
  Prepared q;
  if (!finite3(point) || !finite3(extents) || !prepare(e, q)) return false;
  const glm::vec3 lp = q.to_local(point);
  dtPolyRef ref = 0;
  f32 np[3];
  const dtStatus status = q.r->query->findNearestPoly(&lp.x, &extents.x, &q.filter, &ref, np);
  if (dtStatusFailed(status) || !ref) return false;
  out = q.to_world(glm::vec3(np[0], np[1], np[2]));
  return true;
}

bool get_path(Entity e, const glm::vec3& start, const glm::vec3& end, const glm::vec3& extents, vn::Array<glm::vec3>& out) {
  Prepared q;
  if (!finite3(start) || !finite3(end) || !finite3(extents) || !prepare(e, q)) return false;
  dtNavMeshQuery& query = *q.r->query;
  const glm::vec3 ls = q.to_local(start), le = q.to_local(end);
  dtPolyRef start_ref = 0, end_ref = 0;
  f32 sp[3], ep[3];
  query.findNearestPoly(&ls.x, &extents.x, &q.filter, &start_ref, sp);
  query.findNearestPoly(&le.x, &extents.x, &q.filter, &end_ref, ep);
  dtPolyRef polys[kMaxCorridor];
  int npolys = 0;
  query.findPath(start_ref, end_ref, sp, ep, &q.filter, polys, &npolys, kMaxCorridor);
  if (npolys <= 0) return false;

  // On the heap: a thread-local array this size would be static TLS every thread carries.
  vn::Array<f32> points(vn::default_allocator());
  i32 n = 0;
  auto store = [&](const f32* p) {
    if (n >= kMaxPathPoints) return;
    for (i32 k = 0; k < 3; ++k) vn::array::push(points, p[k]);
    ++n;
  };
  f32 iter[3], target[3];
  query.closestPointOnPoly(start_ref, &ls.x, iter, nullptr);
  query.closestPointOnPoly(polys[npolys - 1], &le.x, target, nullptr);
  store(iter);

  // While the straight path runs to the end without a corner and each move arrives where it
  // aimed, the next straight path is the same segment: its end is kept instead of walking the
  // whole corridor again.
  bool straight_to_end = false;
  f32 kept_end[3] = {0.0f, 0.0f, 0.0f};
  while (npolys > 0 && n < kMaxPathPoints) {
    f32 steer[3];
    u8 steer_flag = 0;
    dtPolyRef steer_ref = 0;
    if (straight_to_end) {
      dtVcopy(steer, kept_end);
      steer[1] = iter[1];
      steer_flag = DT_STRAIGHTPATH_END;
    } else if (!steer_target(query, iter, target, polys, npolys, steer, steer_flag, steer_ref)) {
      break;
    }
    const bool end_of_path = (steer_flag & DT_STRAIGHTPATH_END) != 0;
    const bool off_mesh = (steer_flag & DT_STRAIGHTPATH_OFFMESH_CONNECTION) != 0;
    f32 delta[3];
    dtVsub(delta, steer, iter);
    f32 len = dtVlen(delta);
    len = (end_of_path || off_mesh) && len < kPathStep ? 1.0f : kPathStep / len;
    f32 move_target[3];
    dtVmad(move_target, iter, delta, len);

    f32 result[3];
    dtPolyRef visited[kMaxVisited];
    int nvisited = 0;
    query.moveAlongSurface(polys[0], iter, move_target, &q.filter, result, visited, &nvisited, kMaxVisited);
    straight_to_end = end_of_path && !off_mesh && result[0] == move_target[0] && result[2] == move_target[2];
    if (straight_to_end) dtVcopy(kept_end, steer);
    npolys = merge_corridor(polys, npolys, kMaxCorridor, visited, nvisited);
    npolys = shortcut_corridor(polys, npolys, *q.r->navmesh);
    result[1] = poly_height(query, polys[0], result);
    dtVcopy(iter, result);

    if (end_of_path && in_range(iter, steer, kSlop, kArriveHeight)) {
      dtVcopy(iter, target);
      store(iter);
      break;
    }
    if (off_mesh && in_range(iter, steer, kSlop, kArriveHeight)) {
      dtPolyRef prev = 0, ref = polys[0];
      i32 npos = 0;
      while (npos < npolys && ref != steer_ref) {
        prev = ref;
        ref = polys[npos];
        ++npos;
      }
      for (i32 i = npos; i < npolys; ++i) polys[i - npos] = polys[i];
      npolys -= npos;
      f32 link_start[3], link_end[3];
      if (dtStatusSucceed(q.r->navmesh->getOffMeshConnectionPolyEndPoints(prev, ref, link_start, link_end))) {
        store(link_start);
        if (n & 1) store(link_start);
        dtVcopy(iter, link_end);
        iter[1] = npolys > 0 ? poly_height(query, polys[0], iter) : iter[1];
      }
    }
    store(iter);
  }
  if (out.count + (u64)n > vn::array::capacity(out)) vn::array::grow(out, out.count + (u64)n);
  for (i32 i = 0; i < n; ++i) vn::array::push(out, q.to_world(glm::vec3(points[i * 3], points[i * 3 + 1], points[i * 3 + 2])));
  return true;
}

}  // namespace vorn::world::nav
