// The nav modifier: its block type, the per-world records with their build context and debug
// drawer, the per-entity operations, and the pre, change, tick and detach hooks.

#include <spdlog/spdlog.h>

#include <DetourDebugDraw.h>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/render/vorn.render.basis.row.h"
#include "core/runtime/render/vorn.render.geometry.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.mesh.h"
#include "core/runtime/render/vorn.render.set.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/profiler/vorn.profiler.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/mesh/vorn.world.nav.internal.h"
#include "core/runtime/world/vorn.world.render.h"
#include "core/runtime/world/vorn.world.transform.system.h"

namespace vorn::world::nav {

namespace {

namespace rows = render::rows;

const char kNavBlock[] =
    "block = {\n"
    "  fields = [\n"
    "    { name = \"mesh\" type = \"id32\" }\n"
    "    { name = \"tile_size\" type = \"number\" default = 32 }\n"
    "    { name = \"cell_size\" type = \"number\" default = 0.3 }\n"
    "    { name = \"cell_height\" type = \"number\" default = 0.2 }\n"
    "    { name = \"height\" type = \"number\" default = 2 }\n"
    "    { name = \"radius\" type = \"number\" default = 0.6 }\n"
    "    { name = \"max_climb\" type = \"number\" default = 0.9 }\n"
    "    { name = \"max_slope\" type = \"number\" default = 45 }\n"
    "    { name = \"min_region_size\" type = \"number\" default = 8 }\n"
    "    { name = \"merged_region_size\" type = \"number\" default = 20 }\n"
    "    { name = \"max_edge_length\" type = \"number\" default = 12 }\n"
    "    { name = \"max_edge_error\" type = \"number\" default = 1.3 }\n"
    "    { name = \"verts_per_poly\" type = \"number\" default = 6 }\n"
    "    { name = \"detail_sample_distance\" type = \"number\" default = 6 }\n"
    "    { name = \"detail_sample_max_error\" type = \"number\" default = 1 }\n"
    "    { name = \"partition\" type = \"id32\" default = \"watershed\" }\n"
    "    { name = \"filter_low_hanging_obstacles\" type = \"boolean\" default = true }\n"
    "    { name = \"filter_ledge_spans\" type = \"boolean\" default = true }\n"
    "    { name = \"filter_low_height_spans\" type = \"boolean\" default = true }\n"
    "    { name = \"debug_draw\" type = \"boolean\" default = false }\n"
    "    { name = \"keep_intermediate_results\" type = \"boolean\" default = true }\n"
    "    { name = \"rebuild\" type = \"number\" default = 0 }\n"
    "  ]\n"
    "}\n";

constexpr ID32 kFieldMesh = core::id32("mesh");
constexpr ID32 kFieldPartition = core::id32("partition");
constexpr ID32 kFieldDebugDraw = core::id32("debug_draw");
constexpr ID32 kFieldKeep = core::id32("keep_intermediate_results");
constexpr ID32 kFieldRebuild = core::id32("rebuild");

// The number fields in the order the pre hook reads them.
struct NumberField {
  ID32 name;
  f32 NavSettings::*member;
};
constexpr NumberField kNumberFields[] = {
    {core::id32("tile_size"), &NavSettings::tile_size},
    {core::id32("cell_size"), &NavSettings::cell_size},
    {core::id32("cell_height"), &NavSettings::cell_height},
    {core::id32("height"), &NavSettings::agent_height},
    {core::id32("radius"), &NavSettings::agent_radius},
    {core::id32("max_climb"), &NavSettings::agent_max_climb},
    {core::id32("max_slope"), &NavSettings::agent_max_slope},
    {core::id32("min_region_size"), &NavSettings::min_region_size},
    {core::id32("merged_region_size"), &NavSettings::merged_region_size},
    {core::id32("max_edge_length"), &NavSettings::max_edge_length},
    {core::id32("max_edge_error"), &NavSettings::max_edge_error},
    {core::id32("verts_per_poly"), &NavSettings::verts_per_poly},
    {core::id32("detail_sample_distance"), &NavSettings::detail_sample_distance},
    {core::id32("detail_sample_max_error"), &NavSettings::detail_sample_max_error},
};
struct FlagField {
  ID32 name;
  bool NavSettings::*member;
};
constexpr FlagField kFlagFields[] = {
    {core::id32("filter_low_hanging_obstacles"), &NavSettings::filter_low_hanging_obstacles},
    {core::id32("filter_ledge_spans"), &NavSettings::filter_ledge_spans},
    {core::id32("filter_low_height_spans"), &NavSettings::filter_low_height_spans},
    {kFieldDebugDraw, &NavSettings::debug_draw},
    {kFieldKeep, &NavSettings::keep_intermediate_results},
};

const char* id_text(ID32 id) {
  const char* s = strings::initialized() ? strings::find(id) : nullptr;
  return s ? s : "<unknown>";
}

// An unrecognised name leaves the method.
void set_partition(NavSettings& s, ID32 name) {
  if (name == core::id32("watershed")) s.partition = 0;
  else if (name == core::id32("monotone")) s.partition = 1;
  else if (name == core::id32("layers")) s.partition = 2;
}

WorldNav* world_nav(WorldData& w, bool make) {
  if (!w._nav && make) w._nav = new WorldNav(w._allocator);
  return w._nav;
}

EntityNav* record_in(WorldData& w, Entity e) {
  WorldNav* n = world_nav(w, false);
  if (!n) return nullptr;
  const u32 h = vn::hash::get(n->map, (u64)e, 0u);
  return h && parray<EntityNav*>::valid(n->records, h) ? n->records[h] : nullptr;
}

void free_record(EntityNav* r) {
  r->free_intermediates();
  r->free_detour();
  delete r->context;
  delete r->debug;
  delete r;
}

void destroy_record(WorldData& w, Entity e) {
  WorldNav* n = world_nav(w, false);
  EntityNav* r = record_in(w, e);
  if (!n || !r) return;
  const u32 h = r->handle;
  free_record(r);
  i32 moved = 0;
  parray<EntityNav*>::remove(n->records, h, &moved);
  vn::hash::remove(n->map, (u64)e);
}

render::Mesh resolve_mesh(ID32 asset) { return asset ? assets::get_handle(render::kMeshAssetType, asset) : 0; }

// Creates the record, then copies the row's settings into it.
EntityNav* attach(World world, Entity e, const assets::AssetView& row, ID32* mesh_asset) {
  create(e);
  EntityNav* r = nav::record(e);
  if (!r) return nullptr;
  *mesh_asset = rows::row_id(row, kFieldMesh, 0);
  for (const NumberField& f : kNumberFields)
    if (rows::row_field(row, f.name) >= 0) r->settings.*f.member = (f32)rows::row_num(row, f.name, r->settings.*f.member);
  set_partition(r->settings, rows::row_id(row, kFieldPartition, 0));
  for (const FlagField& f : kFlagFields)
    if (rows::row_field(row, f.name) >= 0) r->settings.*f.member = rows::row_bool(row, f.name, r->settings.*f.member);
  (void)world;
  return r;
}

render::float4x4 to_render(const glm::mat4& m) {
  render::float4x4 out{};
  for (int c = 0; c < 4; ++c)
    for (int k = 0; k < 4; ++k) out.m[c][k] = m[c][k];
  return out;
}

void replace(render::VertexBuffer buffer, const vn::Array<glm::vec4>& data) {
  render::Renderer* r = render::current();
  if (!buffer || !r || !r->device || data.count == 0) return;
  vorn::profiler::push("vb replace");
  r->device->vertex_buffer_replace(buffer, (const char*)data.items, (i32)(data.count * 16));
  vorn::profiler::pop();
}

render::VertexBuffer make_buffer(const vn::Array<glm::vec4>& data) {
  render::VertexBuffer vb = 0;
  render::create_vertex_buffer(&vb, data.items, (i32)(data.count * 16));
  return vb;
}

render::Geometry make_geometry(u32 world, render::PrimitiveType primitive, render::Material material) {
  if (!material) return 0;
  render::Geometry g = render::geometry::create(primitive, material, 0);
  if (!g) return 0;
  render::geometry::set_flags(g, 1);
  render::geometry::set_aabb(g, glm::vec3(0.0f), glm::vec3(0.0f));
  if (render::RenderSet set = get_render_set(world)) render::set_add(set, g);
  return g;
}

void release_geometry(u32 world, render::Geometry g) {
  if (!g) return;
  if (render::RenderSet set = get_render_set(world)) render::set_remove(set, g);
  render::geometry::destroy(g);
}

}  // namespace

// --- the debug drawer ------------------------------------------------------------------------

// Without a loaded material its geometry is left out, and nothing of that side is drawn.
NavDebugDraw::NavDebugDraw(u32 w)
    : world(w),
      tri_positions(vn::default_allocator()),
      tri_colors(vn::default_allocator()),
      line_positions(vn::default_allocator()),
      line_colors(vn::default_allocator()) {
  if (!render::current()) return;
  tri_material = assets::get::material(kDebugTrianglesMaterial);
  tri_geometry = make_geometry(world, render::PrimitiveType::triangles, tri_material);
  line_material = assets::get::material(kDebugLinesMaterial);
  line_geometry = make_geometry(world, render::PrimitiveType::lines, line_material);
}

NavDebugDraw::~NavDebugDraw() {
  release_geometry(world, tri_geometry);
  release_geometry(world, line_geometry);
  if (render::current()) {
    for (render::VertexBuffer vb : {tri_positions_vb, tri_colors_vb, line_positions_vb, line_colors_vb})
      if (vb) render::destroy_vertex_buffer(vb);
  }
}

void NavDebugDraw::push(f32 x, f32 y, f32 z, u32 color) {
  const glm::vec4 c((f32)(color & 0xff) / 255.0f, (f32)((color >> 8) & 0xff) / 255.0f,
                    (f32)((color >> 16) & 0xff) / 255.0f, (f32)((color >> 24) & 0xff) / 255.0f);
  const bool lines = primitive == DU_DRAW_LINES;
  vn::array::push(lines ? line_positions : tri_positions, glm::vec4(x, y, z, 1.0f));
  vn::array::push(lines ? line_colors : tri_colors, c);
}

void NavDebugDraw::flush(const glm::mat4& world_matrix) {
  begin(DU_DRAW_LINES, 1.0f);
  const u32 triangles = tri_positions.count / 3;
  for (u32 t = 0; t < triangles; ++t) {
    for (u32 k : {0u, 1u, 2u, 0u}) {
      const glm::vec4 p = tri_positions[t * 3 + k];
      push(p.x, p.y, p.z, 0x807c00f6u);
    }
  }
  end();
  // Nothing is uploaded before there is something to draw.
  if (render::current() && (tri_positions_vb || tri_positions.count || line_positions.count)) {
    if (tri_positions_vb) {
      replace(tri_positions_vb, tri_positions);
      replace(tri_colors_vb, tri_colors);
      replace(line_positions_vb, line_positions);
      replace(line_colors_vb, line_colors);
    } else {
      tri_positions_vb = make_buffer(tri_positions);
      tri_colors_vb = make_buffer(tri_colors);
      line_positions_vb = make_buffer(line_positions);
      line_colors_vb = make_buffer(line_colors);
      if (tri_geometry) {
        render::geometry::set_vertex_buffer(tri_geometry, 0, tri_positions_vb, render::BufferKind::vertex);
        render::geometry::set_vertex_buffer(tri_geometry, 1, tri_colors_vb, render::BufferKind::vertex);
      }
      if (line_geometry) {
        render::geometry::set_vertex_buffer(line_geometry, 0, line_positions_vb, render::BufferKind::vertex);
        render::geometry::set_vertex_buffer(line_geometry, 1, line_colors_vb, render::BufferKind::vertex);
      }
    }
  }
  const bool follow = !settings::initialized() || settings::get_bool(kSettingDebugFollow, true);
  const render::float4x4 m = to_render(follow ? world_matrix : glm::mat4(1.0f));
  for (render::Geometry g : {tri_geometry, line_geometry})
    if (g) render::geometry::set_world(g, m);
  if (tri_geometry) render::geometry::set_vert_count(tri_geometry, tri_positions.count);
  if (line_geometry) render::geometry::set_vert_count(line_geometry, line_positions.count);
  vn::array::clear(tri_positions);
  vn::array::clear(tri_colors);
  vn::array::clear(line_positions);
  vn::array::clear(line_colors);
}

void NavDebugDraw::clear() {
  if (tri_geometry) render::geometry::set_vert_count(tri_geometry, 0);
  if (line_geometry) render::geometry::set_vert_count(line_geometry, 0);
}

// --- records ---------------------------------------------------------------------------------

void EntityNav::free_intermediates() {
  rcFree(triangle_areas);
  triangle_areas = nullptr;
  rcFreeHeightField(solid);
  solid = nullptr;
  rcFreeCompactHeightfield(chf);
  chf = nullptr;
  rcFreeContourSet(cset);
  cset = nullptr;
  rcFreePolyMesh(pmesh);
  pmesh = nullptr;
  rcFreePolyMeshDetail(dmesh);
  dmesh = nullptr;
}

void EntityNav::free_detour() {
  dtFreeNavMeshQuery(query);
  query = nullptr;
  dtFreeNavMesh(navmesh);
  navmesh = nullptr;
}

EntityNav* record(Entity e) {
  WorldData* w = entity_world_data(e);
  return w ? record_in(*w, e) : nullptr;
}

// --- system ----------------------------------------------------------------------------------

void on_pre(World world, blocks::BlockStruct data, const EventSets& sets);
void on_tick(World world, blocks::BlockStruct data, const EventSets& sets, double);
void on_changed(World world, blocks::BlockStruct data, const EventSets& sets);
void on_detach(World world, blocks::BlockStruct data, const EventSets& sets);

void init() {
  define_block_if_missing(kModifierName, kNavBlock, sizeof(kNavBlock) - 1);
  modifier::on_pre(kModifier, on_pre);
  modifier::on_tick(kModifier, on_tick);
  modifier::on_changed(kModifier, on_changed);
  modifier::on_detach(kModifier, on_detach);
}

void init_world(WorldData& world) { world_nav(world, true); }

void release_world(WorldData& world) {
  WorldNav* n = world_nav(world, false);
  if (!n) return;
  while (parray<EntityNav*>::size(n->records) > 0) {
    const u32 h = n->records.handle_at(1);
    free_record(n->records[h]);
    i32 moved = 0;
    parray<EntityNav*>::remove(n->records, h, &moved);
  }
  delete n;
  world._nav = nullptr;
}

// --- per entity ------------------------------------------------------------------------------

void create(Entity e) {
  WorldData* w = entity_world_data(e);
  if (!w) return;
  destroy_record(*w, e);
  WorldNav* n = world_nav(*w, true);
  EntityNav* r = new EntityNav();
  r->entity = e;
  r->context = new NavBuildContext();
  r->debug = new NavDebugDraw(w->_handle);
  const u32 h = parray<EntityNav*>::add(n->records, r);
  if (!h) {
    free_record(r);
    return;
  }
  r->handle = h;
  vn::hash::set(n->map, (u64)e, h);
}

void destroy(Entity e) {
  if (WorldData* w = entity_world_data(e)) destroy_record(*w, e);
}

bool has(Entity e) { return entity::valid(e) && record(e) != nullptr; }

u32 get_mesh(Entity e) {
  const EntityNav* r = record(e);
  return r ? r->mesh : 0;
}

const dtNavMesh* get_navmesh(Entity e) {
  const EntityNav* r = record(e);
  return r ? r->navmesh : nullptr;
}

NavSettings* settings(Entity e) {
  EntityNav* r = record(e);
  return r ? &r->settings : nullptr;
}

i32 built_tiles(Entity e) {
  const EntityNav* r = record(e);
  return r ? r->tiles_built : 0;
}

// --- hooks -----------------------------------------------------------------------------------

void on_pre(World world, blocks::BlockStruct data, const EventSets& sets) {
  for (u32 i = 0; i < sets.count(); ++i) {
    const ModifierInstViewItem item = sets.item((i32)i);
    const Entity e = (Entity)item.entity;
    ID32 asset = 0;
    if (!attach(world, e, assets::AssetView(data, item.instance), &asset)) continue;
    const render::Mesh mesh = resolve_mesh(asset);
    if (render::mesh_valid(mesh))
      build_tiled_navigation(e, mesh);
    else if (asset)  // a row that names no mesh yet is not missing one
      spdlog::info("vorn / modifier / nav / mesh not found `{}` on entity `{}`\n", id_text(asset), e);
    spdlog::info("attached nav to `{}` in world `{}`\n", e, world);
  }
}

void on_changed(World world, blocks::BlockStruct data, const EventSets& sets) {
  ProfileZone zone("vorn::world::nav::on_changed");
  ModifierInstView view{world, data, sets};
  view.each_changed([](Entity e, const ModifierChangedItem& item) {
    EntityNav* r = record(e);
    if (!r) return;
    const assets::AssetView row(item.block, item.instance);
    for (const NumberField& f : kNumberFields)
      if (item.field == f.name) r->settings.*f.member = (f32)rows::row_num(row, f.name, r->settings.*f.member);
    for (const FlagField& f : kFlagFields) {
      if (item.field != f.name || f.name == kFieldKeep) continue;
      r->settings.*f.member = rows::row_bool(row, f.name, r->settings.*f.member);
      if (f.name == kFieldDebugDraw && r->debug) r->debug->clear();
    }
    if (item.field == kFieldPartition) set_partition(r->settings, rows::row_id(row, kFieldPartition, 0));
    if (item.field == kFieldMesh) {
      const render::Mesh mesh = resolve_mesh(rows::row_id(row, kFieldMesh, 0));
      if (render::mesh_valid(mesh)) build_tiled_navigation(e, mesh);
    }
    if (item.field == kFieldRebuild) build_tiled_navigation(e, r->mesh);
  });
}

void on_tick(World world, blocks::BlockStruct, const EventSets& sets, double) {
  ProfileZone zone("vorn::world::nav::on_tick");
  WorldData* w = get_data(world);
  if (!w) return;
  for (u32 i = 0; i < sets.count(); ++i) {
    const Entity e = (Entity)sets.item((i32)i).entity;
    EntityNav* r = record_in(*w, e);
    if (!r || !r->settings.debug_draw || !r->debug || !r->navmesh) continue;
    const glm::mat4 m = transform::has(e) ? transform::get_world_matrix(e) : glm::mat4(1.0f);
    duDebugDrawNavMeshPolysWithFlags(r->debug, *r->navmesh, 0xffff, 0x807c00f6u);
    r->debug->flush(m);
  }
}

void on_detach(World world, blocks::BlockStruct, const EventSets& sets) {
  WorldData* w = get_data_live(world);
  if (!w) return;
  for (u32 i = 0; i < sets.count(); ++i) {
    const Entity e = (Entity)sets.item((i32)i).entity;
    destroy_record(*w, e);
    log_detached(*w, "nav", e);
  }
}

}  // namespace vorn::world::nav
