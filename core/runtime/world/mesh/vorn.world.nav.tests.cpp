// Suite "world.nav": nav meshes built from fixture meshes the cases write and load through the
// mesh loader on a recording renderer: the tile grid and its refusals, which elements count,
// raycasts, nearest points and paths, answers of a moved entity, the modifier's hooks with the
// debug drawing, and what detaching and world teardown free.

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/assets/vorn.assets.parcel.h"
#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/blocks/vorn.blocks.tests.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/profiler/vorn.profiler.tests.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.geometry.testing.h"
#include "core/runtime/render/vorn.render.mesh.h"
#include "core/runtime/script/vorn.script.project.tests.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/mesh/vorn.world.nav.internal.h"
#include "core/runtime/world/mesh/vorn.world.nav.plugin.h"
#include "core/runtime/world/mesh/vorn.world.nav.tests.h"
#include "core/runtime/world/vorn.world.tests.h"
#include "core/runtime/world/vorn.world.transform.system.h"
#include "core/runtime/world/mesh/vorn.world.volume.h"

namespace vorn::world::nav_test {
namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("world.nav");

using namespace vorn::world::nav;
using namespace vorn::world::nav_fixture;
using test_support::ScopedUniverse;
using vorn::test::LogCapture;

bool near3(const glm::vec3& a, const glm::vec3& b, f32 eps = 1e-3f) { return glm::length(a - b) <= eps; }
// Path points lie on the detail mesh, up to a cell height above the floor.
bool on_floor_at(const glm::vec3& p, const glm::vec3& at) {
  return glm::length(glm::vec2(p.x - at.x, p.z - at.z)) < 0.05f && std::fabs(p.y - at.y) < 0.3f;
}

std::string text(const vn::Array<glm::vec3>& points) {
  std::string out;
  for (u32 i = 0; i < points.count && i < 12; ++i)
    out += " (" + std::to_string(points[i].x) + " " + std::to_string(points[i].y) + " " + std::to_string(points[i].z) + ")";
  return out;
}

// --- the grid -------------------------------------------------------------------------------

void grid_and_refusals() {
  NavSettings s;
  TileGrid g;
  const char* why = nullptr;
  // 100 tiles of 32 cells of 0.3 on each side.
  EXPECT("a 100 x 100-tile level gets tile bits 14 and polygon bits 8",
         tile_grid(s, glm::vec3(0.0f), glm::vec3(960.0f, 1.0f, 960.0f), g, &why) && g.tiles_x == 100 && g.tiles_z == 100 &&
             g.tile_bits == 14 && g.poly_bits == 8);
  EXPECT("a level smaller than a tile is one tile with no tile bits",
         tile_grid(s, glm::vec3(0.0f), glm::vec3(5.0f, 1.0f, 5.0f), g, &why) && g.tiles_x == 1 && g.tiles_z == 1 &&
             g.tile_bits == 0 && g.poly_bits == 22);
  struct Refusal {
    const char* what;
    f32 NavSettings::*field;
    f32 value;
    const char* reason;  // a part of the reason given
  };
  const Refusal refusals[] = {
      {"a cell size of 0", &NavSettings::cell_size, 0.0f, "cell size"},
      {"a negative cell height", &NavSettings::cell_height, -0.2f, "cell height"},
      {"a NaN cell size", &NavSettings::cell_size, NAN, "cell size"},
      {"a tile size below 1", &NavSettings::tile_size, 0.5f, "tile size"},
      {"vertices per polygon of 7", &NavSettings::verts_per_poly, 7.0f, "vertices per polygon"},
      {"vertices per polygon of 2", &NavSettings::verts_per_poly, 2.0f, "vertices per polygon"},
      {"a NaN agent height", &NavSettings::agent_height, NAN, "agent's height, radius and climb"},
      {"a NaN agent radius", &NavSettings::agent_radius, NAN, "agent's height, radius and climb"},
      {"an infinite agent climb", &NavSettings::agent_max_climb, INFINITY, "agent's height, radius and climb"},
      {"a negative agent radius", &NavSettings::agent_radius, -0.1f, "agent's height, radius and climb"},
      {"a negative agent height", &NavSettings::agent_height, -2.0f, "agent's height, radius and climb"},
      {"a negative agent climb", &NavSettings::agent_max_climb, -0.5f, "agent's height, radius and climb"},
      // 20 units of 0.001 cells are 625 tiles a side: past 2^14 tiles.
      {"a grid beyond 22 id bits", &NavSettings::cell_size, 0.001f, "22 id bits"},
  };
  for (const Refusal& r : refusals) {
    NavSettings bad;
    bad.*r.field = r.value;
    why = nullptr;
    EXPECT(std::string(r.what) + " is refused with its reason",
           !tile_grid(bad, glm::vec3(0.0f), glm::vec3(20.0f, 1.0f, 20.0f), g, &why) && why && std::strstr(why, r.reason));
  }
  EXPECT("an agent of zero height, radius and climb is allowed",
         tile_grid([] { NavSettings z; z.agent_height = z.agent_radius = z.agent_max_climb = 0.0f; return z; }(),
                   glm::vec3(0.0f), glm::vec3(20.0f, 1.0f, 20.0f), g, &why));
  const f32 nan = NAN;
  bool bounds = true;
  const glm::vec3 mins[] = {{nan, 0, 0}, {0, 0, nan}, {0, 0, 0}, {0, 0, 0}};
  const glm::vec3 maxs[] = {{20, 1, 20}, {20, 1, 20}, {INFINITY, 1, 20}, {20, 1, -INFINITY}};
  for (int i = 0; i < 4; ++i) {
    why = nullptr;
    bounds = bounds && !tile_grid(NavSettings{}, mins[i], maxs[i], g, &why) && why && std::strstr(why, "bounds are not finite");
  }
  EXPECT("bounds not finite along x or z, at either end, are refused with their reason", bounds);
}

// --- builds ---------------------------------------------------------------------------------

void elements_and_tiles() {
  NavStage st;
  Entity e = st.nav_entity("floor");
  build_tiled_navigation(e, st.load("test: mesh/small", {floor_element(-4, -4, 4, 4)}));
  EXPECT("a level smaller than one tile builds one tile with data",
         get_navmesh(e) && get_navmesh(e)->getParams()->maxTiles == 1 && built_tiles(e) == 1);
  EXPECT("the record keeps the mesh it was built from", get_mesh(e) == st.mesh("test: mesh/small"));

  struct ElementCase {
    const char* what;
    Element element;
    const char* logged;  // null: skipped without a line
  };
  Element lines = floor_element(-4, -4, 4, 4);
  lines.primitive = (u32)render::PrimitiveType::lines;
  Element flat = floor_element(-4, -4, 4, 4);
  flat.index_format = render::kMeshIndexNone;
  Element two = floor_element(-4, -4, 4, 4);
  two.as_float2();
  const ElementCase cases[] = {
      {"a line element", lines, nullptr},
      {"a non-indexed element", flat, "because it isn't indexed (wip)"},
      {"a float2 element", two, "because it's position attribute (0) isn't float3 or float4"},
  };
  for (const ElementCase& c : cases) {
    Entity f = st.nav_entity(c.what);
    LogCapture log;
    build_tiled_navigation(f, st.load(std::string("test: mesh/") + c.what, {c.element}));
    EXPECT(std::string(c.what) + " contributes nothing", get_navmesh(f) && built_tiles(f) == 0);
    if (c.logged) EXPECT(std::string(c.what) + " is logged as skipped", log.has(c.logged));
    else EXPECT(std::string(c.what) + " is skipped without a line", !log.has("skipping element"));
  }

  Element four = floor_element(-4, -4, 4, 4);
  four.as_float4();
  Entity f4 = st.nav_entity("float4");
  build_tiled_navigation(f4, st.load("test: mesh/float4", {four}));
  const dtMeshTile* a = get_navmesh(e)->getTile(0);
  const dtMeshTile* b = get_navmesh(f4)->getTile(0);
  EXPECT("a float4 position stream builds the same mesh as float3",
         a && b && a->header && b->header && a->header->polyCount == b->header->polyCount &&
             a->header->vertCount == b->header->vertCount);

  Element broken = floor_element(-4, -4, 4, 4);
  broken.indices.push_back(0);  // not whole triangles
  Element reaching = floor_element(-4, -4, 4, 4);
  reaching.indices[1] = 99;  // past the vertex count
  // Sixteen vertices, one index naming the seventeenth, as float3 and as float4.
  Element one_past = floor_element(-4, -4, 4, 4);
  for (int i = 0; i < 3; ++i) one_past.add_quad({-4, 0, -4}, {4, 0, -4}, {4, 0, 4}, {-4, 0, 4});
  one_past.indices[1] = 16;
  Element one_past4 = one_past;
  one_past4.as_float4();
  i32 n = 0;
  for (const Element& bad : {broken, reaching, one_past, one_past4}) {
    Entity g = st.nav_entity("bad");
    LogCapture log;
    build_tiled_navigation(g, st.load("test: mesh/bad " + std::to_string(n++), {bad, floor_element(10, 10, 12, 12)}));
    EXPECT("an element whose indices are not whole triangles below the vertex count is skipped with a line",
           log.has("indices are not whole triangles over its") && built_tiles(g) == 0);
  }
}

// Each element's triangles start unwalkable: a ramp steeper than the slope limit after a flat
// floor with as many triangles gets no polygons.
void steep_after_flat() {
  NavStage st;
  Entity e = st.nav_entity("ramp");
  Element ramp = quad_element({12, 0, -4}, {22, 17.32f, -4}, {22, 17.32f, 4}, {12, 0, 4});  // 60 degrees
  build_tiled_navigation(e, st.load("test: mesh/ramp", {floor_element(-10, -4, 10, 4), ramp}));
  glm::vec3 out;
  EXPECT("the floor is walkable: its nearest point lies on the floor below the query",
         nearest_point(e, {0, 0, 0}, {0.5f, 0.5f, 0.5f}, out) && std::fabs(out.x) < 0.01f && std::fabs(out.z) < 0.01f &&
             std::fabs(out.y) < 0.3f);
  EXPECT("the steep ramp is not", !nearest_point(e, {17, 8.66f, 0}, {0.5f, 0.5f, 0.5f}, out));
}

// The build's options, each away from its default: every partition method and span filter
// setting builds a mesh whose path goes around the wall; a level of one tile keeps that tile's
// intermediates unless they are dropped, and then only its polygon meshes stay.
void build_options() {
  NavStage st;
  const render::Mesh small = st.load("test: mesh/small", {floor_element(-4, -4, 4, 4)});
  struct Option {
    const char* what;
    void (*set)(NavSettings&);
    bool kept;  // the intermediates stay
  };
  const Option options[] = {
      {"the defaults", [](NavSettings&) {}, true},
      {"no span filters", [](NavSettings& s) { s.filter_low_height_spans = s.filter_ledge_spans = s.filter_low_hanging_obstacles = false; },
       true},
      {"monotone regions", [](NavSettings& s) { s.partition = 1; }, true},
      {"layer regions", [](NavSettings& s) { s.partition = 2; }, true},
      {"intermediates dropped", [](NavSettings& s) { s.keep_intermediate_results = false; }, false},
  };
  const glm::vec3 ext(2, 2, 2);
  for (const Option& o : options) {
    Entity e = st.nav_entity(o.what);
    o.set(*settings(e));
    build_tiled_navigation(e, small);
    const EntityNav* r = record(e);
    const bool kept = r->triangle_areas && r->solid && r->chf && r->cset && r->pmesh && r->dmesh;
    const bool freed = !r->triangle_areas && !r->solid && !r->chf && !r->cset && r->pmesh && r->dmesh;
    EXPECT(std::string("build options/") + o.what + ": the intermediates " + (o.kept ? "kept" : "freed but the polygon meshes"),
           built_tiles(e) == 1 && (o.kept ? kept : freed));
    Entity w = st.nav_entity((std::string(o.what) + " walled").c_str());
    o.set(*settings(w));
    build_tiled_navigation(w, st.walled());
    vn::Array<glm::vec3> path(vn::default_allocator());
    bool around = get_path(w, {-6, 0, 0}, {6, 0, 0}, ext, path) && path.count > 5 && on_floor_at(path[path.count - 1], {6, 0, 0});
    for (const glm::vec3& q : path) around = around && !(std::fabs(q.x) < 1.0f && q.z < 5.0f);
    EXPECT(std::string("build options/") + o.what + ": the path goes around the wall" + text(path), around);
  }
  // The small floor's outline edges (6.8 long inside the agent's radius) are split at a length of
  // 1.5, not at the default 12.
  i32 verts[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    Entity e = st.nav_entity(i ? "short edges" : "long edges");
    settings(e)->max_edge_length = i ? 1.5f : 12.0f;
    build_tiled_navigation(e, small);
    verts[i] = record(e)->pmesh ? record(e)->pmesh->nverts : 0;
  }
  EXPECT("build options/edges past the longest edge length are split (" + std::to_string(verts[0]) + ", " +
             std::to_string(verts[1]) + " vertices)",
         verts[0] == 4 && verts[1] > 8);
}

void refused_builds_leave_nothing() {
  NavStage st;
  const render::Mesh mesh = st.load("test: mesh/floor", {floor_element(-10, -10, 10, 10)});
  Entity e = st.nav_entity("refused");
  build_tiled_navigation(e, mesh);
  EXPECT("a first build made a mesh and query", get_navmesh(e) && record(e)->query);
  struct Setting {
    const char* what;
    f32 NavSettings::*field;
    f32 value;
  };
  const Setting bad[] = {
      {"cell size 0", &NavSettings::cell_size, 0.0f},
      {"tile size 0", &NavSettings::tile_size, 0.0f},
      {"vertices per polygon 7", &NavSettings::verts_per_poly, 7.0f},
      {"a grid past 22 bits", &NavSettings::cell_size, 0.001f},
  };
  for (const Setting& s : bad) {
    NavSettings saved = *settings(e);
    settings(e)->*s.field = s.value;
    LogCapture log;
    build_tiled_navigation(e, mesh);
    const EntityNav* r = record(e);
    EXPECT(std::string(s.what) + " is refused with a message and leaves no mesh, query or intermediates",
           log.has("vorn / nav / build / refused the settings") && !log.has("Building navigation:") && r && !r->navmesh &&
               !r->query && !r->triangle_areas && !r->solid && !r->chf && !r->cset && !r->pmesh && !r->dmesh);
    glm::vec3 out;
    EXPECT(std::string(s.what) + ": queries fail", !nearest_point(e, {0, 0, 0}, {1, 1, 1}, out));
    *settings(e) = saved;
  }
}

// The grid's edges: the smallest tile size and both ends of the vertices per polygon are
// taken; a side of 32.6 cells rounds to 33 cells (two tiles of 32) and one of 32.4 to 32.
void grid_edges() {
  TileGrid g;
  const char* why = nullptr;
  struct Allowed {
    const char* what;
    f32 NavSettings::*field;
    f32 value;
  };
  const Allowed allowed[] = {
      {"a tile size of 1", &NavSettings::tile_size, 1.0f},
      {"3 vertices per polygon", &NavSettings::verts_per_poly, 3.0f},
      {"6 vertices per polygon", &NavSettings::verts_per_poly, 6.0f},
  };
  for (const Allowed& a : allowed) {
    NavSettings s;
    s.*a.field = a.value;
    why = nullptr;
    EXPECT(std::string("grid edges/") + a.what + " is allowed", tile_grid(s, glm::vec3(0.0f), glm::vec3(20.0f, 1.0f, 20.0f), g, &why) && !why);
  }
  // 128 x 128 tiles are exactly 2^14: the most the tile bits hold; one column more is refused.
  const bool most = tile_grid(NavSettings{}, glm::vec3(0.0f), glm::vec3(1228.8f, 1.0f, 1228.8f), g, &why);
  EXPECT("grid edges/128 x 128 tiles are allowed with tile bits 14 (got " + std::to_string(g.tiles_x) + " x " + std::to_string(g.tiles_z) + ")",
         most && g.tiles_x == 128 && g.tiles_z == 128 && g.tile_bits == 14 && g.poly_bits == 8);
  why = nullptr;
  EXPECT("grid edges/129 x 128 tiles are refused",
         !tile_grid(NavSettings{}, glm::vec3(0.0f), glm::vec3(1238.4f, 1.0f, 1228.8f), g, &why) && why && std::strstr(why, "22 id bits"));
  struct Rounding {
    f32 x, z;
    i32 tiles_x, tiles_z;
  };
  const Rounding rounding[] = {{9.78f, 9.72f, 2, 1}, {9.72f, 9.78f, 1, 2}, {9.78f, 9.78f, 2, 2}};
  for (const Rounding& c : rounding) {
    const bool ok = tile_grid(NavSettings{}, glm::vec3(0.0f), glm::vec3(c.x, 1.0f, c.z), g, &why);
    EXPECT("grid edges/" + std::to_string(c.x) + " x " + std::to_string(c.z) + " rounds to " + std::to_string(c.tiles_x) + " x " +
               std::to_string(c.tiles_z) + " tiles (got " + std::to_string(g.tiles_x) + " x " + std::to_string(g.tiles_z) + ")",
           ok && g.tiles_x == c.tiles_x && g.tiles_z == c.tiles_z);
  }
}

// What a build counts and keeps: only usable elements count toward the logged totals, an
// element of one triangle builds, and a steep ramp stays unwalkable with the ledge filter off.
void build_counts() {
  NavStage st;
  // Each element of its own index count: 12 for the lines, 24 for the float2 positions.
  Element lines = floor_element(-4, -4, 4, 4);
  lines.add_quad({-4, 0, -4}, {4, 0, -4}, {4, 0, 4}, {-4, 0, 4});
  lines.primitive = (u32)render::PrimitiveType::lines;
  Element two = floor_element(-4, -4, 4, 4);
  for (int i = 0; i < 3; ++i) two.add_quad({-4, 0, -4}, {4, 0, -4}, {4, 0, 4}, {-4, 0, 4});
  two.as_float2();
  Entity e = st.nav_entity("counted");
  LogCapture log;
  build_tiled_navigation(e, st.load("test: mesh/counted", {lines, floor_element(-4, -4, 4, 4), two}));
  EXPECT("build counts/the log counts the 6 indices and 2 triangles of the one usable element",
         log.has(" - 0.006K verts, 0.002K tris") && built_tiles(e) == 1);

  Element one;
  one.positions = {-4, 0, -4, 4, 0, -4, 4, 0, 4};
  one.indices = {0, 2, 1};
  Entity t = st.nav_entity("one triangle");
  build_tiled_navigation(t, st.load("test: mesh/one triangle", {one}));
  glm::vec3 out;
  EXPECT("build counts/an element of one triangle builds a walkable tile",
         built_tiles(t) == 1 && nearest_point(t, {2, 0, -2}, {0.5f, 0.5f, 0.5f}, out) && std::fabs(out.x - 2) < 0.01f);

  Entity ramp = st.nav_entity("ramp without ledges");
  settings(ramp)->filter_ledge_spans = false;
  Element steep = quad_element({12, 0, -4}, {22, 17.32f, -4}, {22, 17.32f, 4}, {12, 0, 4});  // 60 degrees
  build_tiled_navigation(ramp, st.load("test: mesh/ramp", {floor_element(-10, -4, 10, 4), steep}));
  EXPECT("build counts/with the ledge filter off the floor is walkable and the steep ramp still is not",
         nearest_point(ramp, {0, 0, 0}, {0.5f, 0.5f, 0.5f}, out) && !nearest_point(ramp, {17, 8.66f, 0}, {0.5f, 0.5f, 0.5f}, out));

  // Slabs over a floor, 1.4 and 2.6 above it: the agent of height 2 stands only under the higher.
  Entity slabs = st.nav_entity("slabs");
  build_tiled_navigation(slabs, st.load("test: mesh/slabs", {floor_element(-8, -4, 8, 4), box_element({-6, 1.4f, -3}, {-1, 1.6f, 3}),
                                                            box_element({1, 2.6f, -3}, {6, 2.8f, 3})}));
  EXPECT("build counts/the floor under a slab lower than the agent is not walkable, under a higher one it is",
         !nearest_point(slabs, {-3.5f, 0, 0}, {0.5f, 0.5f, 0.5f}, out) && nearest_point(slabs, {3.5f, 0, 0}, {0.5f, 0.5f, 0.5f}, out));
}

// Each tile's bounds are its cell of the grid, along x and along z; the partition methods
// give meshes of their own.
void tile_bounds_and_partitions() {
  NavStage st;
  const render::Mesh walled = st.walled();
  Entity e = st.nav_entity("tiled");
  build_tiled_navigation(e, walled);
  const dtNavMesh* m = get_navmesh(e);
  bool bounded = m != nullptr;
  i32 seen = 0;
  std::string where;
  for (i32 y = 0; bounded && y < 3; ++y)
    for (i32 x = 0; bounded && x < 3; ++x) {
      const dtMeshTile* t = m->getTileAt(x, y, 0);
      if (!t || !t->header) continue;
      ++seen;
      const f32* o = m->getParams()->orig;
      const f32 w = m->getParams()->tileWidth, h = m->getParams()->tileHeight;
      const dtMeshHeader& hd = *t->header;
      bounded = std::fabs(hd.bmin[0] - (o[0] + x * w)) < 1e-3f && std::fabs(hd.bmax[0] - (o[0] + (x + 1) * w)) < 1e-3f &&
                std::fabs(hd.bmin[2] - (o[2] + y * h)) < 1e-3f && std::fabs(hd.bmax[2] - (o[2] + (y + 1) * h)) < 1e-3f;
      if (!bounded)
        where = " tile " + std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(hd.bmin[0]) + ".." + std::to_string(hd.bmax[0]) +
                " x " + std::to_string(hd.bmin[2]) + ".." + std::to_string(hd.bmax[2]);
    }
  EXPECT("tiles/each of the 4 tiles with data spans its grid cell along x and z" + where + " seen " + std::to_string(seen), bounded && seen == 4);
  // Floor with four pillars: each partition method cuts it its own way.
  const render::Mesh pillars = st.load("test: mesh/pillars", {floor_element(-10, -10, 10, 10), box_element({-6, 0, -6}, {-4, 3, 6}),
                                                              box_element({-1, 0, -2}, {1, 3, 1}), box_element({3, 0, 2}, {7, 3, 3}),
                                                              box_element({4, 0, -8}, {5, 3, -3})});
  auto shape = [](Entity n) {
    std::pair<i32, i32> pv{0, 0};
    const dtNavMesh* nm = get_navmesh(n);
    for (i32 i = 0; nm && i < nm->getMaxTiles(); ++i)
      if (const dtMeshTile* t = nm->getTile(i); t && t->header) pv.first += t->header->polyCount, pv.second += t->header->vertCount;
    return pv;
  };
  std::pair<i32, i32> shapes[3];
  for (i32 method = 0; method < 3; ++method) {
    Entity p = st.nav_entity(("partition " + std::to_string(method)).c_str());
    settings(p)->partition = method;
    build_tiled_navigation(p, pillars);
    shapes[method] = shape(p);
  }
  // Each tile reads the agent's radius and 3 cells past its edges: that border shapes the regions
  // near its seams, and so the polygons there.
  Entity boxed = st.nav_entity("three boxes");
  build_tiled_navigation(boxed, st.load("test: mesh/three boxes", {floor_element(-10, -10, 10, 10), box_element({5.9f, 0, -3.02f}, {6.21f, 3, -0.73f}),
                                                                   box_element({4.28f, 0, 6.25f}, {6.25f, 3, 8.36f}),
                                                                   box_element({-4.61f, 0, 1.24f}, {-2.59f, 3, 1.55f})}));
  EXPECT("tiles/the floor with three boxes builds 14 polygons over 32 vertices (" + std::to_string(shape(boxed).first) + ", " +
             std::to_string(shape(boxed).second) + ")",
         shape(boxed) == std::make_pair(14, 32));
  EXPECT("partitions/watershed, monotone and layers give three different meshes of the pillared floor",
         shapes[0].first > 0 && shapes[1].first > 0 && shapes[2].first > 0 && shapes[0] != shapes[1] && shapes[1] != shapes[2] && shapes[0] != shapes[2]);
  // Regions under the merged size join a neighbour: with no merging the floor keeps more pieces.
  Entity unmerged = st.nav_entity("unmerged");
  settings(unmerged)->merged_region_size = 0;
  build_tiled_navigation(unmerged, pillars);
  EXPECT("partitions/without region merging the pillared floor has more polygons than with the default merge size (" +
             std::to_string(shape(unmerged).first) + " against " + std::to_string(shapes[0].first) + ")",
         shapes[0].first > 0 && shape(unmerged).first > shapes[0].first);
  Entity named = st.modifier_entity("layered", "mesh = \"test: mesh/pillars\" partition = \"layers\"");
  EXPECT("partitions/a row naming layers builds its first mesh with that method", shape(named) == shapes[2]);
}

// --- queries --------------------------------------------------------------------------------

void raycasts_and_nearest() {
  NavStage st;
  Entity e = st.nav_entity("walled");
  build_tiled_navigation(e, st.walled());
  const glm::vec3 ext(2, 2, 2);
  glm::vec3 hit;
  // 21 units of 0.3 cells in tiles of 32: 3 x 3 tiles, 4 tile bits.
  EXPECT("the Detour mesh is made with the grid's tile and polygon bits",
         get_navmesh(e) && get_navmesh(e)->getParams()->maxTiles == 16 && get_navmesh(e)->getParams()->maxPolys == 1 << 18);
  EXPECT("a raycast along open floor answers the given end", raycast(e, {-6, 0, 6}, {-6, 0, 8}, ext, hit) &&
                                                                  near3(hit, {-6, 0, 8}));
  const bool walled = raycast(e, {-6, 0, 0}, {6, 0, 0}, ext, hit);
  EXPECT("a raycast into the wall stops before it, on the segment",
         walled && hit.x < -1.0f && hit.x > -3.0f && std::fabs(hit.z) < 1e-3f && std::fabs(hit.y) < 1e-3f);
  EXPECT("a raycast from no polygon answers its start point",
         raycast(e, {500, 0, 500}, {6, 0, 0}, ext, hit) && hit == glm::vec3(500, 0, 500));
  glm::vec3 p;
  EXPECT("nearest_point within the extents finds the floor below", nearest_point(e, {-6, 1.5f, -6}, {1, 2, 1}, p) &&
                                                                         std::fabs(p.x + 6) < 1e-3f && std::fabs(p.y) < 0.3f);
  EXPECT("nearest_point with tiny extents answers null", !nearest_point(e, {-6, 1.5f, -6}, {0.01f, 0.01f, 0.01f}, p));
  const f32 nan = NAN, inf = INFINITY;
  vn::Array<glm::vec3> path(vn::default_allocator());
  EXPECT("points and extents that are not finite answer null",
         !nearest_point(e, {nan, 0, 0}, ext, p) && !nearest_point(e, {0, 0, 0}, {inf, 1, 1}, p) &&
             !raycast(e, {0, 0, 0}, {0, nan, 0}, ext, hit) && !get_path(e, {0, 0, 0}, {inf, 0, 0}, ext, path) && path.count == 0);
  {
    // Each argument of each query not finite, on a different axis: false, the output untouched.
    struct Bad {
      const char* what;
      std::function<bool(glm::vec3&)> call;
    };
    const glm::vec3 ok(-6, 0, 6), to(-6, 0, 8);
    const Bad bad[] = {
        {"raycast start", [&](glm::vec3& out) { return raycast(e, {nan, 0, 6}, to, ext, out); }},
        {"raycast end", [&](glm::vec3& out) { return raycast(e, ok, {-6, 0, inf}, ext, out); }},
        {"raycast extents", [&](glm::vec3& out) { return raycast(e, ok, to, {1, nan, 1}, out); }},
        {"nearest_point point", [&](glm::vec3& out) { return nearest_point(e, {-6, inf, 6}, ext, out); }},
        {"nearest_point extents", [&](glm::vec3& out) { return nearest_point(e, ok, {1, 1, -inf}, out); }},
        {"get_path start", [&](glm::vec3&) { return get_path(e, {-6, 0, nan}, to, ext, path) || path.count != 0; }},
        {"get_path end", [&](glm::vec3&) { return get_path(e, ok, {-6, -inf, 8}, ext, path) || path.count != 0; }},
        {"get_path extents", [&](glm::vec3&) { return get_path(e, ok, to, {nan, 1, 1}, path) || path.count != 0; }},
    };
    for (const Bad& b : bad) {
      glm::vec3 out(7, 7, 7);
      EXPECT(std::string("not finite/") + b.what + " answers false and leaves the output", !b.call(out) && out == glm::vec3(7, 7, 7));
    }
    EXPECT("not finite/the same queries with finite arguments answer",
           raycast(e, ok, to, ext, hit) && nearest_point(e, ok, ext, p) && get_path(e, ok, to, ext, path) && path.count > 0);
    vn::array::clear(path);
  }
  Entity none = st.nav_entity("unbuilt");
  EXPECT("a record without a mesh answers false", !nearest_point(none, {0, 0, 0}, ext, p) && !raycast(none, {0, 0, 0}, {1, 0, 0}, ext, hit));
}

void paths() {
  NavStage st;
  Entity e = st.nav_entity("walled");
  build_tiled_navigation(e, st.walled());
  const glm::vec3 ext(2, 2, 2);
  vn::Array<glm::vec3> path(vn::default_allocator());
  const bool short_ok = get_path(e, {-6, 0, -6}, {-5, 0, -6}, ext, path);
  EXPECT("a short path on one polygon has two points" + text(path),
         short_ok && path.count == 2 && on_floor_at(path[0], {-6, 0, -6}) && on_floor_at(path[1], {-5, 0, -6}));
  vn::array::clear(path);
  const bool half_ok = get_path(e, {-6, 0, -6}, {-5.5f, 0, -6}, ext, path);
  EXPECT("a path of half a unit has its start and its end" + text(path),
         half_ok && path.count == 2 && on_floor_at(path[0], {-6, 0, -6}) && on_floor_at(path[1], {-5.5f, 0, -6}));
  vn::array::clear(path);
  EXPECT("a path from a start off the mesh answers false and adds no points",
         !get_path(e, {-6, 0, 40}, {-6, 0, 6}, ext, path) && path.count == 0);
  for (const f32 height : {5.0f, -5.0f}) {
    // Off height 0: the arrival compares heights, not their sum, and the heightfield starts at
    // the level's own lowest point.
    const std::string h = std::to_string((i32)height);
    Entity raised = st.nav_entity(("floor at " + h).c_str());
    build_tiled_navigation(raised, st.load("test: mesh/floor at " + h,
                                           {quad_element({-8, height, -8}, {8, height, -8}, {8, height, 8}, {-8, height, 8})}));
    vn::Array<glm::vec3> up(vn::default_allocator());
    const bool up_ok = get_path(raised, {-4, height, 0}, {3, height, 0}, ext, up);
    EXPECT("a path on a floor at height " + h + " steps to its end and stops there" + text(up),
           up_ok && up.count == 5 && on_floor_at(up[up.count - 1], {3, height, 0}));
  }
  {
    // Up a ramp rising 1 in 4 along x: every point stands on the ramp, not at the start's height.
    Entity ramp = st.nav_entity("ramp");
    build_tiled_navigation(ramp, st.load("test: mesh/ramp", {quad_element({-8, 0, -8}, {8, 4, -8}, {8, 4, 8}, {-8, 0, 8})}));
    vn::Array<glm::vec3> up(vn::default_allocator());
    bool on_ramp = get_path(ramp, {-6, 0.5f, 1}, {6, 3.5f, -1}, ext, up) && up.count >= 5;
    for (const glm::vec3& q : up) on_ramp = on_ramp && std::fabs(q.y - (q.x + 8) / 4) < 0.3f;
    EXPECT("a path up a ramp keeps each point on the ramp" + text(up), on_ramp && on_floor_at(up[up.count - 1], {6, 3.5f, -1}));
  }
  {
    // From (0.2, 0.2, 0.2), where x, z and the path's height over the floor (0.2) are alike:
    // straight on, and round a box, each step 2.0 long but the last.
    Entity boxed = st.nav_entity("boxed");
    build_tiled_navigation(boxed, st.load("test: mesh/boxed", {floor_element(-10, -10, 10, 10), box_element({2, 0, -4}, {4, 3, 4})}));
    for (const glm::vec3& end : {glm::vec3(0.2f, 0, 7), glm::vec3(7, 0, 0.2f)}) {
      vn::Array<glm::vec3> from(vn::default_allocator());
      bool stepped = get_path(boxed, {0.2f, 0, 0.2f}, end, ext, from) && from.count >= 5 && on_floor_at(from[from.count - 1], end);
      for (u32 i = 1; stepped && i + 1 < from.count; ++i) stepped = std::fabs(glm::length(from[i] - from[i - 1]) - 2.0f) < 0.02f;
      EXPECT("a path from (0.2, 0, 0.2) to (" + std::to_string(end.x) + ", 0, " + std::to_string(end.z) +
                 ") steps by 2.0 to its end" + text(from),
             stepped);
    }
  }
  bool steps = get_path(e, {-6, 0, -8}, {-6, 0, 8}, ext, path) && path.count == 9;
  for (u32 i = 1; steps && i + 1 < path.count; ++i) steps = std::fabs(glm::length(path[i] - path[i - 1]) - 2.0f) < 0.02f;
  EXPECT("a long straight path steps by 2.0 and ends at the end" + text(path),
         steps && on_floor_at(path[path.count - 1], {-6, 0, 8}) && glm::length(path[path.count - 1] - path[path.count - 2]) <= 2.0f);
  vn::array::clear(path);
  const bool around_ok = get_path(e, {-6, 0, 0}, {6, 0, 0}, ext, path);
  EXPECT("a path around the wall reaches the far side" + text(path),
         around_ok && path.count > 5 && on_floor_at(path[path.count - 1], {6, 0, 0}));
  bool around = true;
  for (const glm::vec3& q : path) around = around && !(std::fabs(q.x) < 1.0f && q.z < 5.0f);
  EXPECT("and no point of it crosses the wall", around);

  // 19,000 units of floor: about 9,500 steps.
  Entity longe = st.nav_entity("long");
  NavSettings& s = *settings(longe);
  s.cell_size = 5.0f;
  s.tile_size = 64.0f;
  s.max_edge_length = 0.0f;
  build_tiled_navigation(longe, st.load("test: mesh/long", {floor_element(0, -20, 19100, 20)}));
  vn::array::clear(path);
  const bool long_ok = get_path(longe, {30, 0, 0}, {19050, 0, 0}, {10, 2, 10}, path);
  EXPECT("a path of more than 8,192 steps is cut at 8,192 points and still true (" + std::to_string(path.count) + ")",
         long_ok && path.count == (u32)kMaxPathPoints);
}

// Boxes on a floor, the east one standing across the straight line: the path rounds its corner,
// and the step past the corner leaves the corridor for a polygon that touches one further along
// it, which the corridor then takes as its next. From there the path heads west and never turns
// back east; with nothing else in the way it runs on one straight line to its end.
void paths_past_a_corner() {
  NavStage st;
  const std::vector<Element> two = {floor_element(-10, -10, 10, 10), box_element({-6, 0, -6}, {-4, 3, 4}),
                                    box_element({2, 0, -4}, {4, 3, 6})};
  std::vector<Element> three = two;
  three.push_back(box_element({-2, 0, 1}, {-1, 3, 2}));
  struct Case {
    const char* name;
    const std::vector<Element>& mesh;
    glm::vec3 start, end;
    bool straight;
  };
  const Case cases[] = {
      {"two boxes", two, {7, 0, 9}, {-1, 0, -8}, true},
      {"three boxes", three, {8, 0, 8}, {-1, 0, 0}, false},
  };
  for (const Case& c : cases) {
    Entity e = st.nav_entity(c.name);
    build_tiled_navigation(e, st.load(std::string("test: mesh/") + c.name, c.mesh));
    vn::Array<glm::vec3> path(vn::default_allocator());
    const bool ok = get_path(e, c.start, c.end, {2, 2, 2}, path);
    // The first point past the east box's north face (z 6, and the agent's radius 0.6).
    u32 turned = 0;
    while (turned < path.count && path[turned].z >= 6.5f) ++turned;
    const bool ends = ok && path.count > turned + 2 && on_floor_at(path[0], c.start) && on_floor_at(path[path.count - 1], c.end);
    bool west = ends, straight = ends;
    for (u32 i = turned + 1; ends && i < path.count; ++i) {
      west = west && path[i].x <= path[i - 1].x + 1e-3f;
      const glm::vec2 a(path[turned].x, path[turned].z), b(path[path.count - 1].x, path[path.count - 1].z), p(path[i].x, path[i].z);
      const glm::vec2 along = glm::normalize(b - a);
      straight = straight && glm::length((p - a) - glm::dot(p - a, along) * along) < 0.02f;
    }
    EXPECT(std::string(c.name) + ": the path past the corner heads west to its end" + text(path), west);
    if (c.straight) EXPECT(std::string(c.name) + ": on one straight line", straight);
  }
}

// Boxes on a floor and a path among them, compared point by point: after each move the corridor
// is cut where a polygon up to five ahead touches the current one. In the first row the
// polygon five ahead does, and from (0.15, 0.13) the path runs straight to its end; in the second
// only one six ahead does, which is left, and the path turns back east once. In the third (a mesh
// of triangles) the corridor is three long and its last polygon touches the first: it is cut to
// those two, and the path turns once on its way north; kept whole, it overshoots and turns back.
void corridor_shortcuts() {
  NavStage st;
  struct Row {
    const char* name;
    std::vector<glm::vec4> boxes;  // x0, z0, x1, z1
    glm::vec3 start, end;
    std::vector<glm::vec2> points;
    f32 verts_per_poly = 6.0f;
  };
  const Row rows[] = {
      {"five ahead",
       {{7.16f, -0.65f, 7.79f, 0.49f}, {3.53f, 1.10f, 4.41f, 2.23f}, {7.12f, -1.50f, 9.56f, -0.59f}, {-0.87f, -2.82f, 0.83f, -1.94f},
        {-4.11f, -7.79f, -2.60f, -4.92f}, {5.58f, 0.15f, 7.52f, 0.95f}},
       {5.43f, 5, -5.88f},
       {-4.88f, 5, 0.77f},
       {{5.43f, -5.88f}, {4.109f, -4.379f}, {2.788f, -2.877f}, {1.466f, -1.376f}, {0.145f, 0.126f}, {-1.839f, 0.380f},
        {-3.822f, 0.634f}, {-4.88f, 0.77f}}},
      {"six ahead",
       {{4.31f, 4.10f, 5.05f, 5.84f}, {4.61f, -8.69f, 7.49f, -7.20f}, {4.66f, 0.18f, 5.99f, 1.74f}, {7.29f, -5.21f, 8.46f, -3.54f},
        {5.85f, -5.50f, 7.28f, -2.89f}, {-8.06f, 4.07f, -6.02f, 6.37f}, {1.31f, -0.96f, 2.03f, -0.39f}},
       {2.80f, 5, 1.29f},
       {-5.29f, 5, -7.08f},
       {{2.80f, 1.29f}, {0.940f, 0.555f}, {-0.920f, -0.180f}, {0.657f, -1.026f}, {-0.745f, -2.453f}, {-2.146f, -3.880f},
        {-3.548f, -5.307f}, {-4.949f, -6.733f}, {-5.29f, -7.08f}}},
      {"two ahead",
       {{1.93f, 3.23f, 4.55f, 4.33f}, {3.24f, -4.26f, 6.14f, -3.38f}, {-2.91f, 1.39f, -1.90f, 3.37f}, {-7.61f, -2.42f, -5.41f, 0.53f},
        {1.58f, -0.59f, 3.63f, 2.39f}, {-1.14f, -3.08f, 0.39f, -0.75f}},
       {-4.46f, 5, -2.38f},
       {-3.34f, 5, 0.41f},
       {{-4.46f, -2.38f}, {-3.743f, -0.513f}, {-3.34f, 0.41f}},
       3.0f},
  };
  for (const Row& r : rows) {
    // On a floor at height 5: every point stands on it, the one where a move was blocked at a
    // polygon's edge as well.
    std::vector<Element> mesh = {quad_element({-10, 5, -10}, {10, 5, -10}, {10, 5, 10}, {-10, 5, 10})};
    for (const glm::vec4& b : r.boxes) mesh.push_back(box_element({b.x, 5, b.y}, {b.z, 8, b.w}));
    Entity e = st.nav_entity(r.name);
    settings(e)->verts_per_poly = r.verts_per_poly;
    build_tiled_navigation(e, st.load(std::string("test: mesh/") + r.name, mesh));
    vn::Array<glm::vec3> path(vn::default_allocator());
    bool same = get_path(e, r.start, r.end, {2, 2, 2}, path) && path.count == r.points.size();
    for (u32 i = 0; same && i < path.count; ++i) same = on_floor_at(path[i], {r.points[i].x, 5.0f, r.points[i].y});
    EXPECT(std::string(r.name) + ": the path takes its points" + text(path), same);
  }
}

// A mesh corner the path must turn at, nearer the start than 0.01 but not on it: the look-ahead
// past it reaches the end, so the path goes on from there.
void path_from_beside_a_corner() {
  NavStage st;
  Entity e = st.nav_entity("beside a corner");
  build_tiled_navigation(e, st.load("test: mesh/beside a corner", {floor_element(-10, -10, 10, 10), box_element({2, 0, -4}, {4, 3, 6})}));
  // The mesh's corner off the box's north-east corner (4, 6), past the agent's radius.
  const dtNavMesh* mesh = get_navmesh(e);
  glm::vec3 corner(0.0f);
  f32 best = 1e9f;
  for (int t = 0; mesh && t < mesh->getMaxTiles(); ++t) {
    const dtMeshTile* tile = mesh->getTile(t);
    for (int v = 0; tile && tile->header && v < tile->header->vertCount; ++v) {
      const glm::vec3 p(tile->verts[v * 3], tile->verts[v * 3 + 1], tile->verts[v * 3 + 2]);
      const f32 d = glm::length(glm::vec2(p.x - 4.6f, p.z - 6.6f));
      if (d < best) best = d, corner = p;
    }
  }
  const glm::vec3 start = corner + glm::vec3(-0.005f, 0.0f, 0.005f), end(7, 0, -8);
  vn::Array<glm::vec3> path(vn::default_allocator());
  const bool ok = get_path(e, start, end, {2, 2, 2}, path);
  EXPECT("a path from beside the corner it turns at goes on to its end" + text(path),
         best < 0.5f && ok && path.count > 2 && on_floor_at(path[path.count - 1], end));
  // Past the corner nothing stands in the way: the first step is 2.0 straight at the end.
  const glm::vec2 along = glm::normalize(glm::vec2(end.x - start.x, end.z - start.z));
  EXPECT("and its first step heads straight at the end" + text(path),
         path.count > 1 && glm::length(glm::vec2(path[1].x, path[1].z) - (glm::vec2(start.x, start.z) + 2.0f * along)) < 0.02f);
}

void translated_entity() {
  NavStage st;
  const render::Mesh mesh = st.walled();
  Entity plain = st.nav_entity("plain");
  build_tiled_navigation(plain, mesh);
  Entity moved = st.nav_entity("moved");
  const glm::vec3 d(100, 5, -40);
  transform::make_with(moved, d, glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
  test_support::settle_world(st.w);
  build_tiled_navigation(moved, mesh);
  const glm::vec3 ext(2, 2, 2);
  glm::vec3 a, b;
  EXPECT("raycast answers shift by the translation",
         raycast(plain, {-6, 0, 0}, {6, 0, 0}, ext, a) && raycast(moved, glm::vec3(-6, 0, 0) + d, glm::vec3(6, 0, 0) + d, ext, b) &&
             near3(a + d, b));
  EXPECT("nearest points shift by the translation",
         nearest_point(plain, {-6, 1, 3}, ext, a) && nearest_point(moved, glm::vec3(-6, 1, 3) + d, ext, b) && near3(a + d, b));
  vn::Array<glm::vec3> pa(vn::default_allocator()), pb(vn::default_allocator());
  bool same = get_path(plain, {-6, 0, 0}, {6, 0, 0}, ext, pa) && get_path(moved, glm::vec3(-6, 0, 0) + d, glm::vec3(6, 0, 0) + d, ext, pb) &&
              pa.count == pb.count && pa.count > 2;
  for (u32 i = 0; same && i < pa.count; ++i) same = near3(pa[i] + d, pb[i], 2e-3f);
  EXPECT("every path point shifts by the translation", same);
  EXPECT("the untranslated query at the moved entity's local points finds nothing there",
         !nearest_point(moved, {-6, 1, 3}, {0.5f, 0.5f, 0.5f}, b));
}


// The plugin entry points: plain floats in and out, the path into a bounded array.
void plugin_entry_points() {
  NavStage st;
  const render::Mesh mesh = st.walled();
  Entity e = entity::create(st.w);
  plugin::world_nav_init_world(st.w);
  plugin::world_nav_create(e);
  plugin::world_nav_build_tiled(e, mesh);
  EXPECT("create and build through the plugin", plugin::world_nav_has(e) && plugin::world_nav_get_mesh(e) == mesh && get_navmesh(e));
  const f32 start[3] = {-6, 0, 0}, end[3] = {6, 0, 0}, ext[3] = {2, 2, 2};
  f32 hit[3] = {0, 0, 0}, near_point[3] = {0, 0, 0};
  EXPECT("raycast and nearest point write three floats",
         plugin::world_nav_raycast(e, start, end, ext, hit) && hit[0] < -1.0f &&
             plugin::world_nav_nearest_point(e, start, ext, near_point) && std::fabs(near_point[0] + 6.0f) < 1e-3f);
  std::vector<f32> out(3 * 3, -99.0f);
  vn::Array<glm::vec3> whole(vn::default_allocator());
  get_path(e, {-6, 0, 0}, {6, 0, 0}, {2, 2, 2}, whole);
  const i32 n = plugin::world_nav_get_path(e, start, end, ext, out.data(), 3);
  EXPECT("get_path answers the whole count and writes only as many points as fit",
         n == (i32)whole.count && n > 3 && out[0] == whole[0].x && out[8] == whole[2].z);
  EXPECT("null points answer false", !plugin::world_nav_nearest_point(e, nullptr, ext, near_point) &&
                                         plugin::world_nav_get_path(e, start, nullptr, ext, out.data(), 3) == -1);
  EXPECT("a raycast that hits, given no hit buffer, answers false", !plugin::world_nav_raycast(e, start, end, ext, nullptr));
  // Missing and short buffers: the whole count comes back and nothing lands past the capacity.
  struct BufferCase {
    const char* what;
    bool buffer;
    i32 capacity, written;
  };
  const BufferCase buffers[] = {{"no buffer", false, 3, 0}, {"capacity 0", true, 0, 0}, {"capacity -2", true, -2, 0}, {"capacity 1", true, 1, 1}};
  for (const BufferCase& c : buffers) {
    std::vector<f32> b(3 * 3, -99.0f);
    const i32 got = plugin::world_nav_get_path(e, start, end, ext, c.buffer ? b.data() : nullptr, c.capacity);
    i32 written = 0;
    while (written < 3 && b[(size_t)written * 3] != -99.0f) ++written;
    EXPECT(std::string("get_path with ") + c.what + " answers the whole count and writes " + std::to_string(c.written) + " points",
           got == (i32)whole.count && written == c.written && (c.written == 0 || b[0] == whole[0].x));
  }
  plugin::world_nav_destroy(e);
  EXPECT("destroy through the plugin", !plugin::world_nav_has(e) && !plugin::world_nav_raycast(e, start, end, ext, hit));
}

// Entities holding no nav record: a live one without nav, a destroyed one, one of a destroyed
// world. Each answers the empty values; a build or a destroy through one makes no record.
void entities_without_nav() {
  NavStage st;
  const render::Mesh mesh = st.load("test: mesh/small", {floor_element(-4, -4, 4, 4)});
  Entity plain = entity::create_named(st.w, strings::add("plain"));
  Entity dead = st.nav_entity("dead");
  build_tiled_navigation(dead, mesh);
  const bool built = has(dead) && built_tiles(dead) == 1;
  entity::destroy(dead);
  test_support::settle_world(st.w);
  process_pending_destroys();
  const World gone = world::create(strings::add("nav.gone"));
  Entity orphan = entity::create_named(gone, strings::add("orphan"));
  nav::create(orphan);
  build_tiled_navigation(orphan, mesh);
  const bool orphan_built = has(orphan) && get_mesh(orphan) == mesh;
  world::destroy(gone);
  process_pending_destroys();
  EXPECT("the destroyed entity and the entity of the destroyed world had nav meshes", built && orphan_built);
  const std::pair<const char*, Entity> cases[] = {{"a live entity without nav", plain}, {"a destroyed entity", dead},
                                                  {"an entity of a destroyed world", orphan}};
  for (auto [what, e] : cases) {
    build_tiled_navigation(e, mesh);
    nav::destroy(e);
    glm::vec3 out(0.0f);
    vn::Array<glm::vec3> path(vn::default_allocator());
    EXPECT(std::string(what) + ": no nav, mesh, settings or tiles, and no answers",
           !has(e) && get_mesh(e) == 0 && settings(e) == nullptr && built_tiles(e) == 0 && get_navmesh(e) == nullptr &&
               record(e) == nullptr && !nearest_point(e, {0, 0, 0}, {2, 2, 2}, out) && !get_path(e, {-3, 0, 0}, {3, 0, 0}, {2, 2, 2}, path) &&
               path.count == 0);
  }
}

// The script class Nav on a built mesh: points and paths come back as lists.
void script_queries() {
  NavStage st;
  const render::Mesh mesh = st.walled();
  Entity e = st.nav_entity("walled");
  build_tiled_navigation(e, mesh);
  test_support::BindingVM script{"nav_bind_case_", "import \"vorn: system/nav/nav.modifier\" for Nav\n"};
  const std::string source = test::blocks_fixture::read_source("modules/vorn/assets/system/nav/nav.modifier.wren");
  EXPECT("the nav module declares", !source.empty() && script.declare(kModifierName, source.c_str()));
  const std::string E = test_support::script_entity(e);
  const test_support::ScriptCase cases[] = {
      {"the nearest point lies on the floor below the query",
       "var p = Nav.nearest_point(" + E + ", [-6, 1, 2], [2, 2, 2])\nreturn [p.count, p[0].round, p[1].abs < 0.3, p[2].round]",
       "[3, -6, true, 2]"},
      {"the raycast stops at the wall",
       "var h = Nav.raycast(" + E + ", [-6, 0, 0], [6, 0, 0], [2, 2, 2])\nreturn [h.count, h[0] > -3 && h[0] < -1, h[2].abs < 0.01]",
       "[3, true, true]"},
      {"a raycast along open floor reaches its end",
       "var h = Nav.raycast(" + E + ", [-6, 0, 8], [6, 0, 8], [2, 2, 2])\nreturn [h[0].round, h[2].round]", "[6, 8]"},
      {"the path goes around the wall to the goal",
       "var p = Nav.get_path(" + E + ", [-6, 0, 0], [6, 0, 0], [2, 2, 2])\nvar wide = 0\nfor (q in p) wide = wide.max(q[2])\n"
       "return [p.count > 5, wide > 5, p[0][0].round, p[-1][0].round, p[-1][2].round]",
       "[true, true, -6, 6, 0]"},
      {"a point far off the mesh has none", "return Nav.nearest_point(" + E + ", [0, 50, 0], [1, 1, 1])", "null"},
  };
  for (const test_support::ScriptCase& c : cases) {
    const std::string got = script.run(c.body);
    EXPECT(c.what + ": " + c.expect + " (got " + got + ")", got == c.expect);
  }
}

// --- the modifier ---------------------------------------------------------------------------

void modifier_hooks() {
  NavStage st;
  st.walled();
  LogCapture log;
  Entity missing = st.modifier_entity("missing", "mesh = \"test: mesh/none\"");
  EXPECT("a mesh that is not loaded logs mesh not found, then attached, and builds nothing",
         log.has("vorn / modifier / nav / mesh not found `test: mesh/none` on entity `" + std::to_string(missing) + "`") &&
             log.has("attached nav to `" + std::to_string(missing) + "`") && has(missing) && !get_navmesh(missing));
  Entity unset = st.modifier_entity("unset", "");
  EXPECT("a row that names no mesh yet attaches without a mesh-not-found line",
         has(unset) && !get_navmesh(unset) && log.has("attached nav to `" + std::to_string(unset) + "`") &&
             !log.has("mesh not found `<unknown>`"));
  Entity e = st.modifier_entity("walled", "mesh = \"test: mesh/walled\" cell_size = 0.25 partition = \"monotone\" debug_draw = true");
  EXPECT("the pre hook copies the row and builds", has(e) && get_navmesh(e) && settings(e)->cell_size == 0.25f &&
                                                       settings(e)->partition == 1 && settings(e)->debug_draw);
  const EntityNav* r = record(e);
  EXPECT("the debug drawer holds two geometries in the world's render set",
         r && r->debug && render::geometry::valid(r->debug->tri_geometry) && render::geometry::valid(r->debug->line_geometry));
  modifier_tick(st.w, kModifier, 0.016);
  EXPECT("a tick draws the mesh: triangles and their outlines",
         render::geometry::get_vert_count(r->debug->tri_geometry) > 0 &&
             render::geometry::get_vert_count(r->debug->line_geometry) >= render::geometry::get_vert_count(r->debug->tri_geometry) / 3 * 4 &&
             r->debug->tri_positions_vb && r->debug->line_colors_vb);

  // The drawing is placed by the entity's transform; with the follow setting off it stays at
  // the origin.
  transform::make_with(e, {3, 0, -2}, glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
  test_support::settle_world(st.w);
  modifier_tick(st.w, kModifier, 0.016);
  const render::float4x4 placed = render::geometry::get_world(r->debug->line_geometry);
  if (!settings::initialized()) {
    VORN_SKIP("world.nav", "the debug drawing's follow setting", "settings are not initialised in this process");
  } else {
    const bool was = settings::get_bool(kSettingDebugFollow, true);
    settings::set_bool(kSettingDebugFollow, false, false);
    modifier_tick(st.w, kModifier, 0.016);
    const render::float4x4 still = render::geometry::get_world(r->debug->tri_geometry);
    settings::set_bool(kSettingDebugFollow, was, false);
    EXPECT("with the follow setting off the debug drawing stays at the origin", still.m[3][0] == 0.0f && still.m[3][2] == 0.0f);
  }
  EXPECT("the debug drawing follows the entity's transform", placed.m[3][0] == 3.0f && placed.m[3][2] == -2.0f);
  st.edit(e, "partition = \"layers\"");
  const i32 layers = settings(e)->partition;
  st.edit(e, "partition = \"watershed\"");
  const i32 watershed = settings(e)->partition;
  st.edit(e, "partition = \"monotone\"");
  EXPECT("the partition names layers and watershed pick their methods", layers == 2 && watershed == 0 && settings(e)->partition == 1);

  const dtNavMesh* before = get_navmesh(e);
  st.edit(e, "max_slope = 10 partition = \"nonsense\" debug_draw = false");
  EXPECT("number changes are stored without a rebuild; an unknown partition keeps the method",
         settings(e)->agent_max_slope == 10.0f && settings(e)->partition == 1 && get_navmesh(e) == before);
  EXPECT("switching debug_draw off empties both geometries at once",
         render::geometry::get_vert_count(r->debug->tri_geometry) == 0 && render::geometry::get_vert_count(r->debug->line_geometry) == 0);
  modifier_tick(st.w, kModifier, 0.016);
  EXPECT("... and the ticks after it draw nothing while the drawer is kept",
         r->debug && render::geometry::get_vert_count(r->debug->tri_geometry) == 0 &&
             render::geometry::get_vert_count(r->debug->line_geometry) == 0);
  const bool keep = settings(e)->keep_intermediate_results, ledges = settings(e)->filter_ledge_spans;
  st.edit(e, std::string("filter_ledge_spans = ") + (ledges ? "false" : "true") +
                 " keep_intermediate_results = " + (keep ? "false" : "true"));
  EXPECT("a filter flag change is stored; keep_intermediate_results is read at attach only",
         settings(e)->filter_ledge_spans == !ledges && settings(e)->keep_intermediate_results == keep);
  // Debug drawing switched on before any mesh is built draws nothing.
  st.edit(unset, "debug_draw = true");
  modifier_tick(st.w, kModifier, 0.016);
  EXPECT("debug_draw on an entity without a nav mesh draws nothing",
         settings(unset)->debug_draw && !get_navmesh(unset) && record(unset)->debug &&
             render::geometry::get_vert_count(record(unset)->debug->tri_geometry) == 0 &&
             render::geometry::get_vert_count(record(unset)->debug->line_geometry) == 0);
  st.edit(e, "rebuild = 1");
  EXPECT("a change of rebuild builds again", get_navmesh(e) != nullptr && get_mesh(e) == st.mesh("test: mesh/walled"));

  const render::Geometry tri = r->debug->tri_geometry, line = r->debug->line_geometry;
  modifier_destroy(kModifier, e);
  test_support::deliver_queued();
  test_support::settle_world(st.w);
  EXPECT("detaching frees the record, its mesh and its debug geometries",
         !has(e) && !get_navmesh(e) && !render::geometry::valid(tri) && !render::geometry::valid(line));
}

// The debug drawing's buffers as the device holds them: each geometry reads positions from
// slot 0 and colours from slot 1; the outlines are every triangle's corners in order, closed;
// a second draw replaces the data instead of adding to it; the drawing takes the entity's whole
// world matrix.
std::vector<glm::vec4> device_vec4s(render::VertexBuffer vb) {
  render::backend::Device* d = render::current() ? render::current()->device : nullptr;
  const i32 bytes = d && vb ? d->vertex_buffer_get_size(vb) : 0;
  std::vector<glm::vec4> out((size_t)std::max(bytes, 0) / 16);
  if (!out.empty()) d->vertex_buffer_get_data(vb, out.data(), (i32)(out.size() * 16), 0);
  return out;
}

void debug_drawing() {
  NavStage st;
  st.walled();
  Entity e = st.modifier_entity("drawn", "mesh = \"test: mesh/walled\" debug_draw = true");
  const glm::quat turn = glm::angleAxis(0.6f, glm::normalize(glm::vec3(0.3f, 1.0f, -0.2f)));
  transform::make_with(e, {4, 1, -3}, turn, glm::vec3(1.5f, 2.0f, 0.5f));
  test_support::settle_world(st.w);
  const EntityNav* r = record(e);
  EXPECT("debug drawing/the entity has a drawer and a mesh", r && r->debug && get_navmesh(e));
  if (!r || !r->debug) return;
  const NavDebugDraw& d = *r->debug;
  // The third tick draws another mesh, of fewer triangles: each buffer takes the new data.
  st.load("test: mesh/small", {floor_element(-4, -4, 4, 4)});
  u64 first_verts = 0;
  for (int pass = 0; pass < 3; ++pass) {
    if (pass == 2) st.edit(e, "mesh = \"test: mesh/small\"");
    bool balanced = false;
    {
      vorn::test::LaneWatch watch;
      modifier_tick(st.w, kModifier, 0.016);
      balanced = watch.balanced() && watch.opened() > 0;
    }
    const std::string at = pass == 0 ? "after a tick/" : pass == 1 ? "after a second tick/" : "after a tick of another mesh/";
    EXPECT("debug drawing/" + at + "the tick closes every profiler zone it opens", balanced);
    const u64 tri_verts = render::geometry::get_vert_count(d.tri_geometry);
    if (pass == 0) first_verts = tri_verts;
    if (pass == 2)
      EXPECT("debug drawing/" + at + "the other mesh draws fewer triangles", tri_verts > 0 && tri_verts < first_verts);
    struct Side {
      const char* what;
      render::Geometry g;
      render::VertexBuffer positions, colors;
    };
    const Side sides[] = {{"triangles", d.tri_geometry, d.tri_positions_vb, d.tri_colors_vb},
                          {"lines", d.line_geometry, d.line_positions_vb, d.line_colors_vb}};
    for (const Side& s : sides) {
      const u64 verts = render::geometry::get_vert_count(s.g);
      EXPECT("debug drawing/" + at + s.what + ": positions in slot 0 and colours in slot 1, each as many as the drawn vertices",
             s.positions && s.colors && s.positions != s.colors && render::geometry::get_vertex_buffer(s.g, 0) == s.positions &&
                 render::geometry::get_vertex_buffer(s.g, 1) == s.colors && verts > 0 &&
                 device_vec4s(s.positions).size() == verts && device_vec4s(s.colors).size() == verts);
    }
    const std::vector<glm::vec4> tri = device_vec4s(d.tri_positions_vb), line = device_vec4s(d.line_positions_vb);
    const std::vector<glm::vec4> line_colors = device_vec4s(d.line_colors_vb);
    bool outlines = tri.size() % 3 == 0 && line.size() == tri.size() / 3 * 4 && line_colors.size() == line.size();
    const glm::vec4 outline_color(0xf6 / 255.0f, 0.0f, 0x7c / 255.0f, 0x80 / 255.0f);
    for (size_t t = 0; outlines && t < tri.size() / 3; ++t)
      for (size_t k = 0; k < 4; ++k)
        outlines = outlines && line[t * 4 + k] == tri[t * 3 + k % 3] && glm::length(line_colors[t * 4 + k] - outline_color) < 1e-6f;
    EXPECT("debug drawing/" + at + "the lines are each triangle's corners 0 1 2 0 in the outline colour", outlines);
    const render::float4x4 world = render::geometry::get_world(d.line_geometry);
    const glm::mat4 want = transform::get_world_matrix(e);
    bool same = render::test::geo_same_matrix(world, render::geometry::get_world(d.tri_geometry));
    for (int c = 0; c < 4; ++c)
      for (int k = 0; k < 4; ++k) same = same && world.m[c][k] == want[c][k];
    EXPECT("debug drawing/" + at + "both geometries take the entity's whole world matrix", same && want[0][0] != 1.0f && want[3][0] == 4.0f);
  }
  // Four distinct bytes: each channel read from its own.
  NavDebugDraw probe(st.w);
  probe.begin(DU_DRAW_TRIS, 1.0f);
  probe.vertex(1.0f, 2.0f, 3.0f, 0x40302010u);
  EXPECT("debug drawing/a vertex's colour takes red, green, blue and alpha from its low to its high byte",
         probe.tri_colors.count == 1 && probe.tri_colors[0] == glm::vec4(0x10, 0x20, 0x30, 0x40) / 255.0f &&
             probe.tri_positions[0] == glm::vec4(1, 2, 3, 1));
}

// Flags are read from the row at attach too: keep_intermediate_results, which later changes do
// not touch, set off in the row drops the intermediates of the first build.
void attach_reads_flags() {
  NavStage st;
  st.load("test: mesh/small", {floor_element(-4, -4, 4, 4)});
  Entity e = st.modifier_entity("dropped", "mesh = \"test: mesh/small\" keep_intermediate_results = false filter_ledge_spans = false");
  const EntityNav* r = record(e);
  EXPECT("attach flags/keep_intermediate_results and a filter flag are copied from the row",
         r && !settings(e)->keep_intermediate_results && !settings(e)->filter_ledge_spans && settings(e)->filter_low_height_spans);
  Entity sized = st.modifier_entity("sized", "mesh = \"test: mesh/small\" cell_size = 0.25 tile_size = 20");
  EXPECT("attach flags/the first build takes the row's cell and tile sizes: 2 x 2 tiles 5 wide",
         get_navmesh(sized) && std::fabs(get_navmesh(sized)->getParams()->tileWidth - 5.0f) < 1e-5f && built_tiles(sized) == 4);
  EXPECT("attach flags/the first build freed its intermediates but kept the polygon meshes",
         r && get_navmesh(e) && !r->triangle_areas && !r->solid && !r->chf && !r->cset && r->pmesh && r->dmesh);
  // A change of one field leaves the other settings as the game set them.
  settings(e)->cell_size = 0.4f;
  settings(e)->agent_radius = 0.25f;
  st.edit(e, "max_slope = 30");
  EXPECT("attach flags/a row change of one number leaves the others set through settings()",
         settings(e)->agent_max_slope == 30.0f && settings(e)->cell_size == 0.4f && settings(e)->agent_radius == 0.25f);
}

void world_teardown_frees() {
  NavStage st;
  st.walled();
  Entity e = st.modifier_entity("walled", "mesh = \"test: mesh/walled\" debug_draw = true");
  modifier_tick(st.w, kModifier, 0.016);
  const render::Geometry tri = record(e)->debug->tri_geometry;
  // A record made through create, not the modifier, is freed by the world's teardown itself.
  Entity plain = st.nav_entity("plain");
  build_tiled_navigation(plain, st.mesh("test: mesh/walled"));
  const render::Geometry plain_tri = record(plain)->debug->tri_geometry, plain_line = record(plain)->debug->line_geometry;
  EXPECT("the world's nav storage holds the records", get_data(st.w)->_nav && has(e) && has(plain) && get_navmesh(plain));
  world::destroy(st.w);
  process_pending_destroys();
  EXPECT("destroying the world frees the debug geometries", tri && !render::geometry::valid(tri));
  EXPECT("and those of a record made without the modifier", plain_tri && plain_line && !render::geometry::valid(plain_tri) &&
                                                                  !render::geometry::valid(plain_line));
  st.w = 0;
}

// With allocation tracking on, a world destroyed with nav meshes and volumes leaves nothing
// live in the "world" and "render" allocators.
void teardown_leaves_no_leaks() {
  LeakWatch watch;
  NavStage st;
  st.walled();
  auto populate = [&](World w) {
    Entity e = st.modifier_entity("walled", "mesh = \"test: mesh/walled\" debug_draw = true", w);
    transform::make_with(e, {1, 0, 1}, glm::quat(1, 0, 0, 0), glm::vec3(1.0f));
    for (i32 i = 0; i < 4; ++i) {
      Entity v = entity::create(w);
      transform::make_with(v, {(f32)i, 0, 0}, glm::quat(1, 0, 0, 0), glm::vec3(2.0f));
      modifier_create(volume::kModifier, v);
    }
    test_support::deliver_queued();
    test_support::settle_world(w);
    modifier_tick(w, kModifier, 0.016);
    modifier_tick(w, kModifier, 0.016);
  };
  // A first world grows the pools that stay.
  populate(st.w);
  world::destroy(st.w);
  process_pending_destroys();
  st.w = world::create(strings::add("nav.leaks"));
  watch.arm(get_data(st.w)->_allocator);
  populate(st.w);
  EXPECT("the world made nav and volume records", get_data(st.w)->_nav && get_data(st.w)->_volumes);
  world::destroy(st.w);
  process_pending_destroys();
  st.w = 0;
  const std::vector<std::string> left = watch.sites();
  std::string list;
  for (const std::string& s : left) list += " " + s;
  EXPECT("nothing made during the world's life is left in \"world\" or \"render\" (" + std::to_string(left.size()) + ":" + list + ")",
         left.empty() && watch.seen > 0);
}


// A game that builds a nav mesh from its own mesh asset of a floor with a wall: at ready it
// compiles the project's OBJ source through Assets.compile_mesh and loads the output through a
// dev parcel naming it as "vorn: type/mesh.asset" `level`; then it asks for a path around the
// wall each tick and queries the volumes at its end. Run headless as a child engine with
// allocation tracking on, so world teardown reports any leak.
const char kLevelObj[] =
    "o level\n"
    "v -10 0 -10\nv 10 0 -10\nv 10 0 10\nv -10 0 10\n"
    "v -1 3 -10\nv 1 3 -10\nv 1 3 5\nv -1 3 5\nv -1 0 -10\nv 1 0 -10\nv 1 0 5\nv -1 0 5\n"
    "f 1 3 2\nf 1 4 3\n"
    "f 5 7 6\nf 5 8 7\n"
    "f 9 10 6\nf 9 6 5\nf 12 11 7\nf 12 7 8\nf 9 5 8\nf 9 8 12\nf 10 11 7\nf 10 7 6\n";

const char kNavGame[] = R"GAME(import "vorn/io" for IO, Set
import "vorn: assets" for Assets
import "vorn: world" for World, Entity
import "vorn: world/modifier" for Modifier
import "vorn: blocks" for Block
import "vorn: system/transform.modifier" for Transform
import "vorn: system/nav/nav.modifier" for Nav
import "vorn: system/volume.modifier" for Volume

class Game {
  construct new(handler) {
    _ticks = 0
    _paths = 0
  }

  attach(type, entity, fields) {
    Modifier.create_(type, entity)
    var block = World.get_modifier_block(_world, type)
    Block.parse_fields_vn(block, Block.get(block, entity, 10), fields)
  }

  // The level mesh asset: the OBJ source compiled to level.mesh, which the dev parcel names.
  load_level() {
    var source = Assets.db_asset_from_path(Assets.db_default(), IO.cwd() + "/level.obj")
    var row = Block.create("vorn: asset/mesh.block")
    var x = Block.add(row, 1)
    Block.parse_fields_vn(row, x, "levels = [ { id = \"lod0\" from = \"%(source["asset"])\" node = \"<root>\" } ]")
    var compiled = Assets.compile_mesh("level", row, x, "level.mesh")
    Block.destroy(row)
    var parcel = Assets.dev_load_parcel("level.parcel", "fixture")
    var handle = Assets.get_handle("vorn: type/mesh.asset", "level")
    Sys.print("fixture / nav / level compiled %(compiled) parcel %(parcel == null ? null : parcel["vorn: type/mesh.asset"]["artifacts"]) loaded %(handle != 0)")
  }

  ready() {
    load_level()
    if (!Block.has("vorn: system/transform.modifier")) {
      Block.define("vorn: system/transform.modifier", """block = { fields = [
        { name = "pos" type = "f64vec3" default = [0, 0, 0] }
        { name = "rotation" type = "float3" default = [0, 0, 0] }
        { name = "scale" type = "float3" default = [1, 1, 1] }
        { name = "link" type = "link" }
      ] }""")
    }
    _world = World.create_("nav.fixture")
    _level = Entity.create(_world, "level")
    attach("vorn: system/nav/nav.modifier", _level, "{ mesh = \"level\" }")
    _goal = Entity.create(_world, "goal")
    Transform.create(_goal)
    attach("vorn: system/volume.modifier", _goal, "{ kind = \"sphere\" blend_distance = 1 }")
  }

  tick(delta) {
    _ticks = _ticks + 1
    World.tick_(_world, delta)
    // The transform is attached once the world resolved.
    if (_ticks == 1) Transform.set_pos(_goal, 6, 0, 0)
    var path = Nav.get_path(_level, [-6, 0, 0], [6, 0, 0], [2, 2, 2])
    var end = [6, 0, 0]
    var round = path != null && path.count > 2
    if (round) {
      _paths = _paths + 1
      end = path[-1]
    }
    var found = Volume.get_volumes_at_point(_world, end, true)
    var count = Set.count(found)
    Set.destroy(found)
    if (_ticks == 3) {
      var widest = 0
      if (round) for (p in path) widest = widest.max(p[2].abs)
      Sys.print("fixture / nav / tick 3: path %(path == null ? "null" : path.count) points, past the wall's end %(widest > 5), ends at x %(end[0].round), %(count) volume(s) at its end")
    }
    if (_paths == 3 || _ticks > 30) {
      Sys.print("fixture / nav / paths %(_paths) in %(_ticks) ticks")
      World.destroy_(_world)
      IO.shutdown()
    }
  }

  destroy() {}
}
)GAME";

void nav_fixture_game() {
  namespace pt = script::project_testing;
  if (!pt::dev_runtime_runs_projects()) {
    VORN_SKIP("world.nav", "a game builds a nav mesh, walks paths and queries volumes", "the stored development runtime does not run projects yet");
    return;
  }
  pt::TempDir t;
  std::string project = pt::copy_sample(t);
  pt::put(project + "/level.obj", kLevelObj);
  // The dev parcel the game loads once it compiled level.mesh.
  vn::Array<u8> parcel(vn::default_allocator());
  assets::ParcelWriter w{parcel};
  w.dev_head(1);
  w.text("vorn: type/mesh.asset");
  w.u32_(0);
  w.u64_(1);
  w.text("level");
  w.text(project + "/level.mesh");
  pt::put(project + "/level.parcel", std::string((const char*)parcel.items, parcel.count));
  pt::put(project + "/vorn.memory.track", "");
  pt::put(project + "/game.wren", kNavGame);
  pt::ChildRun r = pt::run_engine(project, {"run"});
  EXPECT("the nav game exits by itself with 0 (got " + std::to_string(r.exit_code) + ")", r.exit_code == 0 && !r.timed_out);
  EXPECT("allocation tracking was on", pt::has(r, "vorn / memory / tracking from process start"));
  EXPECT("the game compiled its level mesh and loaded it as a mesh asset",
         pt::has(r, "fixture / nav / level compiled true parcel [level] loaded true"));
  // The row's fields are parsed after the modifier is made, so the first resolve sees no mesh
  // yet; the change that sets it builds.
  EXPECT("the nav modifier found the mesh asset and built the level's nav mesh",
         !pt::has(r, "vorn / modifier / nav / mesh not found `level`") && pt::has(r, "vorn / world / nav / built"));
  EXPECT("its paths went round the wall", pt::has(r, "fixture / nav / paths 3 in"));
  EXPECT("the path passed the wall's end and reached the goal, where the volume query found the volume",
         pt::has(r, "past the wall's end true, ends at x 6, 1 volume(s) at its end"));
  EXPECT("no method was missing and nothing leaked in world or render",
         !pt::has(r, "missing bind method") && !pt::has(r, "Could not find foreign method") && !pt::has(r, "leaks in `world`") &&
             !pt::has(r, "leaks in `render`"));
  if (r.exit_code != 0 || !pt::has(r, "fixture / nav / paths 3 in")) spdlog::info("{}\n", r.out);
}

// A rebuild asked for by the row builds with the settings changed since the last build: a wider
// agent keeps further from the floor's edge, by about the growth of its radius.
void rebuild_takes_changed_settings() {
  NavStage st;
  st.walled();
  Entity e = st.modifier_entity("walled", "mesh = \"test: mesh/walled\"");
  auto reach = [&] {  // the furthest polygon vertex along +x
    f32 far = -1e9f;
    const dtNavMesh* m = get_navmesh(e);
    for (i32 i = 0; m && i < m->getMaxTiles(); ++i)
      if (const dtMeshTile* t = m->getTile(i); t && t->header)
        for (i32 v = 0; v < t->header->vertCount; ++v) far = std::max(far, t->verts[v * 3]);
    return far;
  };
  const f32 built = reach();
  st.edit(e, "radius = 2");
  const f32 stored = reach();
  st.edit(e, "rebuild = 1");
  const f32 rebuilt = reach();
  EXPECT("a radius change waits for the rebuild, which moves the mesh's edge in by about the 1.4 of growth (reach " + std::to_string(built) +
             ", " + std::to_string(stored) + ", " + std::to_string(rebuilt) + ")",
         built > 9.0f && stored == built && rebuilt > built - 2.0f && rebuilt < built - 1.2f);
}

void register_nav_tests() {
  vorn::test::register_test("world.nav", "grid", grid_and_refusals);
  vorn::test::register_test("world.nav", "elements", elements_and_tiles);
  vorn::test::register_test("world.nav", "steep after flat", steep_after_flat);
  vorn::test::register_test("world.nav", "build options", build_options);
  vorn::test::register_test("world.nav", "refused builds", refused_builds_leave_nothing);
  vorn::test::register_test("world.nav", "raycast and nearest", raycasts_and_nearest);
  vorn::test::register_test("world.nav", "paths", paths);
  vorn::test::register_test("world.nav", "paths past a corner", paths_past_a_corner);
  vorn::test::register_test("world.nav", "path from beside a corner", path_from_beside_a_corner);
  vorn::test::register_test("world.nav", "corridor shortcuts", corridor_shortcuts);
  vorn::test::register_test("world.nav", "translated", translated_entity);
  vorn::test::register_test("world.nav", "plugin", plugin_entry_points);
  vorn::test::register_test("world.nav", "entities without nav", entities_without_nav);
  vorn::test::register_test("world.nav", "script queries", script_queries);
  vorn::test::register_test("world.nav", "modifier", modifier_hooks);
  vorn::test::register_test("world.nav", "grid edges", grid_edges);
  vorn::test::register_test("world.nav", "build counts", build_counts);
  vorn::test::register_test("world.nav", "tile bounds", tile_bounds_and_partitions);
  vorn::test::register_test("world.nav", "debug drawing", debug_drawing);
  vorn::test::register_test("world.nav", "attach flags", attach_reads_flags);
  vorn::test::register_test("world.nav", "world teardown", world_teardown_frees);
  vorn::test::register_test("world.nav", "leaks", teardown_leaves_no_leaks);
  vorn::test::register_test("world.nav", "fixture game", nav_fixture_game);
  vorn::test::register_test("world.nav", "rebuild with changed settings", rebuild_takes_changed_settings);
}
VORN_TEST_REGISTRAR(register_nav_tests);

}}  // namespace VORN_UNIT

}  // namespace vorn::world::nav_test
