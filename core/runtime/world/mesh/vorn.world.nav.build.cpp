// The nav mesh build: the checks on settings and the tile grid, the tiled Detour mesh over a
// render mesh's level 0, and the Recast pipeline of one tile over every usable element.

#include <spdlog/spdlog.h>

#include <DetourAlloc.h>
#include <DetourNavMeshBuilder.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/runtime/render/vorn.render.mesh.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/world/mesh/vorn.world.nav.internal.h"

namespace vorn::world::nav {

namespace {

constexpr i32 kTileBitsMax = 14;
constexpr i32 kIdBits = 22;

bool finite_positive(f32 v) { return std::isfinite(v) && v > 0.0f; }

// Bits of the smallest power of two not below v (v >= 1).
i32 bits_for(i64 v) {
  i32 bits = 0;
  while (((i64)1 << bits) < v) ++bits;
  return bits;
}

rcConfig tile_config(const NavSettings& s, const glm::vec3& bmin, const glm::vec3& bmax) {
  rcConfig c;
  memset(&c, 0, sizeof c);
  c.cs = s.cell_size;
  c.ch = s.cell_height;
  c.walkableSlopeAngle = s.agent_max_slope;
  c.walkableHeight = (int)std::ceil(s.agent_height / c.ch);
  c.walkableClimb = (int)std::floor(s.agent_max_climb / c.ch);
  c.walkableRadius = (int)std::ceil(s.agent_radius / c.cs);
  c.maxEdgeLen = (int)(s.max_edge_length / c.cs);
  c.maxSimplificationError = s.max_edge_error;
  c.minRegionArea = (int)(s.min_region_size * s.min_region_size);
  c.mergeRegionArea = (int)(s.merged_region_size * s.merged_region_size);
  c.maxVertsPerPoly = (int)s.verts_per_poly;
  c.tileSize = (int)s.tile_size;
  c.borderSize = c.walkableRadius + 3;
  c.width = c.tileSize + c.borderSize * 2;
  c.height = c.tileSize + c.borderSize * 2;
  c.detailSampleDist = s.detail_sample_distance < 0.9f ? 0.0f : c.cs * s.detail_sample_distance;
  c.detailSampleMaxError = c.ch * s.detail_sample_max_error;
  c.bmin[0] = bmin.x - (f32)c.borderSize * c.cs;
  c.bmin[1] = bmin.y;
  c.bmin[2] = bmin.z - (f32)c.borderSize * c.cs;
  c.bmax[0] = bmax.x + (f32)c.borderSize * c.cs;
  c.bmax[1] = bmax.y;
  c.bmax[2] = bmax.z + (f32)c.borderSize * c.cs;
  return c;
}

// The positions of an element as float triples (copied out of float4 streams into `scratch`)
// and their count; null when the element cannot be used, with the reason's log line.
const f32* element_positions(const render::MeshElement& el, u32 index, u32 level_id, vn::Array<f32>& scratch, i32& nverts) {
  const render::MeshAttribute* pos = el.attributes.count ? &el.attributes[0] : nullptr;
  const char* mesh_name = "";
  if (!pos || (pos->value_type != render::kMeshFloat3 && pos->value_type != render::kMeshFloat4)) {
    spdlog::info("vorn / nav / meshing / skipping element {} of mesh {} level {} because it's position attribute (0) isn't float3 or float4\n",
                 index, mesh_name, level_id);
    return nullptr;
  }
  if (el.index_format == render::kMeshIndexNone) {
    spdlog::info("vorn / nav / meshing / skipping element {} of mesh {} level {} because it isn't indexed (wip)\n", index,
                 mesh_name, level_id);
    return nullptr;
  }
  const u64 stride = pos->value_type == render::kMeshFloat3 ? 12 : 16;
  const u64 count = pos->size / stride;
  if (count > (u64)INT32_MAX / 3 || !pos->data) return nullptr;
  nverts = (i32)count;
  if (pos->value_type == render::kMeshFloat3) return (const f32*)pos->data;
  vn::array::resize(scratch, count * 3);
  const f32* src = (const f32*)pos->data;
  for (u64 v = 0; v < count; ++v)
    for (u64 k = 0; k < 3; ++k) scratch[(u32)(v * 3 + k)] = src[v * 4 + k];
  return scratch.items;
}

// Index data fit for Recast: a whole number of triangles, every index below the vertex count.
bool indices_sound(const render::MeshElement& el, i32 nverts, u32 index, u32 level_id) {
  const u64 n = el.indices.count;
  bool ok = n % 3 == 0 && n / 3 <= (u64)INT32_MAX;
  for (u64 i = 0; ok && i < n; ++i) ok = el.indices[(u32)i] < (u32)nverts;
  if (!ok)
    spdlog::info("vorn / nav / meshing / skipping element {} of level {}: {} indices are not whole triangles over its {} vertices\n",
                 index, level_id, n, nverts);
  return ok;
}

bool usable(const render::MeshElement& el) {
  if (el.primitive != (u32)render::PrimitiveType::triangles) return false;
  if (!el.attributes.count) return false;
  const u32 t = el.attributes[0].value_type;
  return (t == render::kMeshFloat3 || t == render::kMeshFloat4) && el.index_format != render::kMeshIndexNone;
}

}  // namespace

bool tile_grid(const NavSettings& s, const glm::vec3& min, const glm::vec3& max, TileGrid& out, const char** why) {
  const char* reason = nullptr;
  if (!finite_positive(s.cell_size)) reason = "the cell size must be above 0";
  else if (!finite_positive(s.cell_height)) reason = "the cell height must be above 0";
  else if (!std::isfinite(s.tile_size) || s.tile_size < 1.0f) reason = "the tile size must be at least 1";
  else if (!(s.verts_per_poly >= 3.0f && s.verts_per_poly < 7.0f)) reason = "vertices per polygon must be from 3 to 6";
  else if (!std::isfinite(s.agent_height) || !std::isfinite(s.agent_radius) || !std::isfinite(s.agent_max_climb) ||
           s.agent_radius < 0.0f || s.agent_height < 0.0f || s.agent_max_climb < 0.0f)
    reason = "the agent's height, radius and climb must be finite and not below 0";
  else if (!std::isfinite(min.x) || !std::isfinite(min.z) || !std::isfinite(max.x) || !std::isfinite(max.z))
    reason = "the level's bounds are not finite";
  if (!reason) {
    const f64 gw = std::floor(((f64)max.x - min.x) / s.cell_size + 0.5), gh = std::floor(((f64)max.z - min.z) / s.cell_size + 0.5);
    const f64 ts = std::trunc((f64)s.tile_size);
    const f64 tw = std::floor((gw + ts - 1.0) / ts), th = std::floor((gh + ts - 1.0) / ts);
    if (tw * th > (f64)((i64)1 << kTileBitsMax)) {
      reason = "the grid needs more tiles than Detour's 22 id bits leave room for";
    } else {
      out.tiles_x = (i32)std::max(tw, 0.0);
      out.tiles_z = (i32)std::max(th, 0.0);
      out.tile_bits = std::min(bits_for(std::max<i64>((i64)out.tiles_x * out.tiles_z, 1)), kTileBitsMax);
      out.poly_bits = kIdBits - out.tile_bits;
    }
  }
  if (why) *why = reason;
  return reason == nullptr;
}

void build_tiled_navigation(Entity e, u32 mesh) {
  EntityNav* r = record(e);
  if (!r) return;
  r->mesh = mesh;
  if (!render::mesh_valid(mesh) || render::mesh_level_count(mesh) == 0) return;
  build_level(*r, *render::mesh_level(mesh, 0));
}

void build_level(EntityNav& record, const render::MeshLevel& level) {
  EntityNav* r = &record;
  const Entity e = r->entity;
  r->free_intermediates();
  r->free_detour();
  r->tiles_built = 0;

  const glm::vec3 bmin = level.center - level.extent, bmax = level.center + level.extent;
  TileGrid grid;
  const char* why = nullptr;
  if (!tile_grid(r->settings, bmin, bmax, grid, &why)) {
    spdlog::error("vorn / nav / build / refused the settings of `{}`: {}\n", e, why);
    return;
  }
  r->navmesh = dtAllocNavMesh();
  r->query = dtAllocNavMeshQuery();
  if (!r->navmesh || !r->query) {
    r->free_detour();
    return;
  }
  const f32 tcs = r->settings.tile_size * r->settings.cell_size;
  dtNavMeshParams params;
  memset(&params, 0, sizeof params);
  params.orig[0] = bmin.x;
  params.orig[1] = bmin.y;
  params.orig[2] = bmin.z;
  params.tileWidth = tcs;
  params.tileHeight = tcs;
  params.maxTiles = 1 << grid.tile_bits;
  params.maxPolys = 1 << grid.poly_bits;
  if (dtStatusFailed(r->navmesh->init(&params))) {
    spdlog::error("buildTiledNavigation: Could not init navmesh.\n");
    r->free_detour();
    return;
  }
  if (dtStatusFailed(r->query->init(r->navmesh, 2048))) {
    spdlog::error("buildTiledNavigation: Could not init Detour navmesh query\n");
    r->free_detour();
    return;
  }
  const f64 start = runtime::now();
  i32 with_data = 0;
  for (i32 y = 0; y < grid.tiles_z; ++y) {
    for (i32 x = 0; x < grid.tiles_x; ++x) {
      const glm::vec3 tmin(bmin.x + (f32)x * tcs, bmin.y, bmin.z + (f32)y * tcs);
      const glm::vec3 tmax(bmin.x + (f32)(x + 1) * tcs, bmax.y, bmin.z + (f32)(y + 1) * tcs);
      i32 size = 0;
      u8* data = r->build_navigation(level, x, y, tmin, tmax, size);
      if (!data) continue;
      ++with_data;
      if (dtTileRef old = r->navmesh->getTileRefAt(x, y, 0)) r->navmesh->removeTile(old, nullptr, nullptr);
      if (dtStatusFailed(r->navmesh->addTile(data, size, DT_TILE_FREE_DATA, 0, nullptr))) dtFree(data);
    }
  }
  r->tiles_built = with_data;
  spdlog::info("vorn / world / nav / built `{}` in {} x {} tiles, {} with data, took {:.3f}ms\n", e, grid.tiles_x,
               grid.tiles_z, with_data, (runtime::now() - start) * 1000.0);
}

u8* EntityNav::build_navigation(const render::MeshLevel& level, i32 tx, i32 ty, const glm::vec3& bmin,
                                const glm::vec3& bmax, i32& out_size) {
  rcContext* ctx = context;
  const rcConfig cfg = tile_config(settings, bmin, bmax);
  // The intermediates describe the last tile.
  free_intermediates();

  solid = rcAllocHeightfield();
  if (!solid) {
    spdlog::error("buildNavigation: Out of memory 'solid'.\n");
    return nullptr;
  }
  if (!rcCreateHeightfield(ctx, *solid, cfg.width, cfg.height, cfg.bmin, cfg.bmax, cfg.cs, cfg.ch)) {
    spdlog::error("buildNavigation: Could not create solid heightfield.\n");
    return nullptr;
  }
  u64 max_tris = 0, total_indices = 0;
  for (const render::MeshElement* el : level.elements) {
    if (!usable(*el)) continue;
    max_tris = std::max<u64>(max_tris, el->indices.count / 3);
    total_indices += el->indices.count;
  }
  spdlog::info("Building navigation:\n");
  spdlog::info(" - {} x {} cells\n", cfg.width, cfg.height);
  spdlog::info(" - {}K verts, {}K tris\n", (f32)total_indices / 1000.0f, (f32)(total_indices / 3) / 1000.0f);

  triangle_areas = (u8*)rcAlloc(std::max<u64>(max_tris, 1), RC_ALLOC_PERM);
  if (!triangle_areas) return nullptr;
  vn::Array<f32> scratch(vn::default_allocator());
  for (u32 i = 0; i < level.elements.count; ++i) {
    const render::MeshElement& el = *level.elements[i];
    if (el.primitive != (u32)render::PrimitiveType::triangles) continue;
    i32 nverts = 0;
    const f32* verts = element_positions(el, i, level.name, scratch, nverts);
    if (!verts || !indices_sound(el, nverts, i, level.name)) continue;
    const i32 ntris = (i32)(el.indices.count / 3);
    if (ntris == 0) continue;
    const int* tris = (const int*)el.indices.items;
    // Each element starts from unwalkable: marking only sets walkable triangles.
    memset(triangle_areas, 0, (size_t)ntris);
    rcMarkWalkableTriangles(ctx, cfg.walkableSlopeAngle, verts, nverts, tris, ntris, triangle_areas);
    if (!rcRasterizeTriangles(ctx, verts, nverts, tris, triangle_areas, ntris, *solid, cfg.walkableClimb)) return nullptr;
  }
  if (!settings.keep_intermediate_results) {
    rcFree(triangle_areas);
    triangle_areas = nullptr;
  }
  if (settings.filter_low_hanging_obstacles) rcFilterLowHangingWalkableObstacles(ctx, cfg.walkableClimb, *solid);
  if (settings.filter_ledge_spans) rcFilterLedgeSpans(ctx, cfg.walkableHeight, cfg.walkableClimb, *solid);
  if (settings.filter_low_height_spans) rcFilterWalkableLowHeightSpans(ctx, cfg.walkableHeight, *solid);

  chf = rcAllocCompactHeightfield();
  if (!chf) {
    spdlog::error("buildNavigation: Out of memory 'chf'.\n");
    return nullptr;
  }
  if (!rcBuildCompactHeightfield(ctx, cfg.walkableHeight, cfg.walkableClimb, *solid, *chf)) {
    spdlog::error("buildNavigation: Could not build compact data.\n");
    return nullptr;
  }
  if (!settings.keep_intermediate_results) {
    rcFreeHeightField(solid);
    solid = nullptr;
  }
  if (!rcErodeWalkableArea(ctx, cfg.walkableRadius, *chf)) {
    spdlog::error("buildNavigation: Could not erode.\n");
    return nullptr;
  }
  if (settings.partition == 1) {
    if (!rcBuildRegionsMonotone(ctx, *chf, cfg.borderSize, cfg.minRegionArea, cfg.mergeRegionArea)) {
      spdlog::error("buildNavigation: Could not build monotone regions.\n");
      return nullptr;
    }
  } else if (settings.partition == 0) {
    if (!rcBuildDistanceField(ctx, *chf)) {
      spdlog::error("buildNavigation: Could not build distance field.\n");
      return nullptr;
    }
    if (!rcBuildRegions(ctx, *chf, cfg.borderSize, cfg.minRegionArea, cfg.mergeRegionArea)) {
      spdlog::error("buildNavigation: Could not build watershed regions.\n");
      return nullptr;
    }
  } else if (!rcBuildLayerRegions(ctx, *chf, cfg.borderSize, cfg.minRegionArea)) {
    spdlog::error("buildNavigation: Could not build layer regions.\n");
    return nullptr;
  }
  cset = rcAllocContourSet();
  if (!cset) {
    spdlog::error("buildNavigation: Out of memory 'cset'.\n");
    return nullptr;
  }
  if (!rcBuildContours(ctx, *chf, cfg.maxSimplificationError, cfg.maxEdgeLen, *cset, RC_CONTOUR_TESS_WALL_EDGES)) {
    spdlog::error("buildNavigation: Could not create contours.\n");
    return nullptr;
  }
  if (cset->nconts == 0) return nullptr;
  pmesh = rcAllocPolyMesh();
  if (!pmesh) {
    spdlog::error("buildNavigation: Out of memory 'pmesh'.\n");
    return nullptr;
  }
  if (!rcBuildPolyMesh(ctx, *cset, cfg.maxVertsPerPoly, *pmesh)) {
    spdlog::error("buildNavigation: Could not triangulate contours.\n");
    return nullptr;
  }
  dmesh = rcAllocPolyMeshDetail();
  if (!dmesh) {
    spdlog::error("buildNavigation: Out of memory 'dmesh'.\n");
    return nullptr;
  }
  if (!rcBuildPolyMeshDetail(ctx, *pmesh, *chf, cfg.detailSampleDist, cfg.detailSampleMaxError, *dmesh)) {
    spdlog::error("buildNavigation: Could not build polymesh detail.\n");
    return nullptr;
  }
  if (!settings.keep_intermediate_results) {
    rcFreeCompactHeightfield(chf);
    chf = nullptr;
    rcFreeContourSet(cset);
    cset = nullptr;
  }
  if (cfg.maxVertsPerPoly > DT_VERTS_PER_POLYGON) return nullptr;
  if (pmesh->nverts >= 0xffff) {
    spdlog::error("Too many vertices per tile {} (max: {}).\n", pmesh->nverts, 0xffff);
    return nullptr;
  }
  for (int i = 0; i < pmesh->npolys; ++i) {
    pmesh->areas[i] = RC_WALKABLE_AREA;
    pmesh->flags[i] = 1;
  }
  dtNavMeshCreateParams p;
  memset(&p, 0, sizeof p);
  p.verts = pmesh->verts;
  p.vertCount = pmesh->nverts;
  p.polys = pmesh->polys;
  p.polyAreas = pmesh->areas;
  p.polyFlags = pmesh->flags;
  p.polyCount = pmesh->npolys;
  p.nvp = pmesh->nvp;
  p.detailMeshes = dmesh->meshes;
  p.detailVerts = dmesh->verts;
  p.detailVertsCount = dmesh->nverts;
  p.detailTris = dmesh->tris;
  p.detailTriCount = dmesh->ntris;
  p.userId = 0;
  p.tileX = tx;
  p.tileY = ty;
  p.tileLayer = 0;
  rcVcopy(p.bmin, pmesh->bmin);
  rcVcopy(p.bmax, pmesh->bmax);
  p.walkableHeight = settings.agent_height;
  p.walkableRadius = settings.agent_radius;
  p.walkableClimb = settings.agent_max_climb;
  p.cs = cfg.cs;
  p.ch = cfg.ch;
  p.buildBvTree = true;
  u8* data = nullptr;
  int size = 0;
  if (!dtCreateNavMeshData(&p, &data, &size)) {
    spdlog::error("Could not build Detour navmesh.\n");
    return nullptr;
  }
  out_size = size;
  return data;
}

}  // namespace vorn::world::nav
