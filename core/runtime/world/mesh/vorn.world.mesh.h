#pragma once

// The mesh modifier: an entity's mesh as levels of elements, each element one render geometry
// with its material. Levels come from a loaded mesh asset or from a registered generator; the
// records live in the world's mesh state, the hooks keep them in step with the modifier's
// block, and the transform sync hands them the entity's world matrix. Generators, their
// outputs and the per-world cache of generated buffers live here too
// (vorn.world.mesh.gen.cpp). Main thread only. Field and asset names: docs/world_mesh.md.

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/hash.h"
#include "core/runtime/core/vn/parray.h"
#include "core/runtime/render/vorn.render.types.h"
#include "core/runtime/render/vorn.render.vertices.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/geometry/vorn.geometry.primitives.h"
#include "core/runtime/world/vorn.world.modifier.h"

#include <vector>

namespace vorn::render {
struct GeneratedMesh;
}
namespace vorn::world {
struct WorldData;
}

namespace vorn::world::mesh {

constexpr const char* kModifierName = "vorn: system/mesh.modifier";
constexpr ID32 kModifier = core::id32("vorn: system/mesh.modifier");
constexpr ID32 kMaterialAssetType = core::id32("vorn: type/material.asset");

// Block fields, by the id of their name.
constexpr ID32 kFieldMesh = core::id32("mesh");
constexpr ID32 kFieldMaterial = core::id32("material");
constexpr ID32 kFieldOwnMaterials = core::id32("own_materials");
constexpr ID32 kFieldInstanced = core::id32("instanced");
constexpr ID32 kFieldKind = core::id32("kind");
constexpr ID32 kFieldBuilding = core::id32("building");
constexpr ID32 kFieldGenerator = core::id32("generator");
constexpr ID32 kFieldSettings = core::id32("settings");
constexpr ID32 kFieldLod = core::id32("lod");
constexpr ID32 kFieldLodPreset = core::id32("lod_preset");
constexpr ID32 kFieldLodTagMin = core::id32("lod_tag_min");
constexpr ID32 kFieldLodFadeInput = core::id32("lod_fade_input");
constexpr ID32 kFieldLodForcedLevel = core::id32("lod_forced_level");
constexpr ID32 kFieldLodDebug = core::id32("lod_debug");
// Editor-only fields: the mesh code never reads them and ignores their changes.
constexpr ID32 kFieldEditorLabel = core::id32("editor_label");
constexpr ID32 kFieldEditorColor = core::id32("editor_color");
constexpr ID32 kFieldEditorLocked = core::id32("editor_locked");
// Shared-block field: the auto-instancing grid size.
constexpr ID32 kFieldAutoUnits = core::id32("instanced_auto_units");

constexpr ID32 kKindAsset = core::id32("asset");
constexpr ID32 kKindGenerated = core::id32("generated");
constexpr ID32 kInstancedNone = core::id32("none");
constexpr ID32 kInstancedAuto = core::id32("auto");
constexpr ID32 kInstancedCustom = core::id32("custom");
constexpr ID32 kTagVisual = core::id32("visual");
constexpr ID32 kLevelDefault = core::id32("default");
constexpr ID32 kModeSnap = core::id32("snap");
constexpr ID32 kModeFade = core::id32("fade");
constexpr ID32 kModeBlend = core::id32("blend");
// LOD-settings assets ("<id>.lod_settings.vn"): rows of "vorn: asset/lod_settings.block",
// each with an `lod` list that a mesh naming it in `lod_preset` takes when its own is empty.
constexpr ID32 kLodSettingsAssetType = core::id32("vorn: type/lod_settings.asset");
// The instance input that receives a mesh's fade value.
constexpr ID32 kDefaultFadeInput = core::id32("lod_fade");
// Settings key: draws the auto-instancing grid when true.
constexpr ID32 kSettingDebugAutoGrid = core::id32("engine.world.mesh.debug_auto_grid");
// Generator settings flags read by the post-processing passes.
constexpr ID32 kSettingFlip = core::id32("flip_normals");
constexpr ID32 kSettingFlat = core::id32("flat_shading");

// A kind of 3 applies a block change; any other kind is a direct call and writes back.
constexpr i32 kKindBlock = 3;
constexpr i32 kKindApi = 1;

struct LodMetric {
  f32 threshold = 0.5f;
  ID32 mode = kModeSnap;
  f32 band = 1.5f;
  f32 fade_time = 0.3f;
  f32 hysteresis = 0.05f;
};

struct LodTransition {
  i32 from = -1;
  i32 to = -1;
  f32 t = 0.0f;
  f32 rate = 0.0f;
};

// One view's LOD state of a mesh (four per mesh, vorn.world.mesh.lod.h): view 0 marks a free
// slot; level_committed -1 forces the next commit to write the instance data.
struct LodSlot {
  u32 view = 0;
  u32 frame_used = 0;
  u32 decided_frame = 0;
  i32 level_active = 0;
  i32 level_committed = -1;
  LodTransition transition;
};

// The options of one lod_for call; the defaults are lod_for's.
struct LodRequest {
  bool decide = true;
  bool fade = true;
  i32 bias = 0;
  i32 level_min = 0;
  i32 level_forced = -1;
  ID32 tag = 0;
  i32 tag_min = 0;
};

struct LodState;

struct LodTagMin {
  ID32 tag;
  i32 min;
};

struct TagRange {
  ID32 tag;
  i32 start;
  i32 count;
};

struct MeshElement {
  render::Geometry geometry = 0;
  render::Material material = 0;
  ID32 label = 0;
  ID32 slot = 0;
  u8 owns_buffers = 0;
  u8 external = 0;  // handed in by set_geometry: never destroyed by the mesh
  u8 owns_material = 0;  // a copy the mesh made (own materials): destroyed with the element
  u32 buffers[5] = {};
  u64 generated_key = 0;
};

struct MeshLevel {
  ID32 name = 0;
  i32 enabled = 0;
  vn::Array<MeshElement>* elements = nullptr;
  u32 metrics = 0;
  ID32 tags[8] = {};
  i32 tag_count = 0;
};

struct MeshData {
  Entity entity = 0;
  u32 source = 0;  // render::Mesh
  ID32 source_id = 0;       // a generated mesh's: the low half of generated_key
  u64 generated_key = 0;    // a generated mesh's whole key (generator and settings)
  ID32 instanced_mode = kInstancedNone;
  ID32 instanced_group = 0;
  render::Material default_material = 0;
  u32 own_materials = 0;
  i32 shown = 1;
  i32 level_count = 0;
  i32 lod_level_count = 0;
  i32 active_level = 0;
  vn::Array<MeshLevel>* levels = nullptr;
  vn::Array<LodMetric>* lod_metrics = nullptr;
  vn::Array<i32>* tag_levels = nullptr;
  vn::Array<TagRange>* tag_ranges = nullptr;
  vn::Array<LodTagMin>* tag_minimums = nullptr;
  ID32 fade_input = 0;
  LodTransition transition;
  i32 blend = 0;
  i32 forced_level = -1;
  i32 lod_debug = 0;
  glm::mat4 world_matrix{1.0f};
  i32 has_world_matrix = 0;
  LodSlot slots[4];
  u8 metrics_dirty = 0;  // moved since the measured level's view-metrics record was fitted
  u8 moved_listed = 0;   // in WorldMeshes::moved_entities
  u8 built_pending = 0;   // changes older than built_change may still come (a generated mesh's creation)
  u32 built_change = 0;  // the change counter when the pre hook read the row
};

// One emitted buffer of a generator.
struct GenBuffer {
  geometry::PrimitiveMesh mesh;  // positions, uvs, colors, normals, indices, primitive, bounds
  i32 level = 0;                 // negative: kept out of the mesh
  render::Material material = 0;  // 0: the mesh's material
  explicit GenBuffer(vn::Allocator* a) : mesh(a) {}
};

struct GenOutput {
  vn::Array<GenBuffer*>* buffers = nullptr;
};

// A cached upload of one generated buffer, shared by every element made from the same key.
struct GenEntry {
  i32 use_count = 0;
  u32 index_count = 0;
  i32 primitive = 3;
  i32 index_format = 2;
  u32 index_buffer = 0;
  u32 position_buffer = 0;
  u32 uv_buffer = 0;
  u32 color_buffer = 0;
  u32 normal_buffer = 0;
  vn::Array<u64>* vertices = nullptr;  // (format << 32 | bundle) per vertex format met
  glm::vec3 center{0.0f};
  glm::vec3 extents{0.0f};
};

// The world's mesh state (WorldData::_meshes).
struct WorldMeshes {
  i32 auto_units = 0;
  vn::Hash<u32> _items;  // entity -> mesh record handle
  parray<MeshData> meshes;
  vn::Array<u32> lod_debug_entities;
  vn::Array<u32> blend_entities;
  vn::Array<u32> moved_entities;  // meshes moved since a LOD step last refitted them (entries may be stale)
  vn::Hash<GenEntry*> cache;  // generated-buffer cache
  vn::Hash<u8> reported;      // entities told once that a call needs a mesh
  u32 asset_change_connection = 0;
  u32 debug_draw = 0;  // draw context of the auto-grid drawing, 0 when none
  vn::Hash<i32> lod_bias;  // view entity -> its LOD bias
  LodState* lod = nullptr;  // the per-view LOD state (vorn.world.mesh.lod.cpp)
  explicit WorldMeshes(vn::Allocator* a)
      : _items(a), meshes(a), lod_debug_entities(a, 4), blend_entities(a, 4), moved_entities(a, 4), cache(a), reported(a), lod_bias(a) {}
};

// --- lifecycle (the world-systems table) ----------------------------------------------------

void register_system();
void init(WorldData& world);
void shutdown(WorldData& world);
void forget_entity(WorldData& world, Entity e);
// The mesh step of the world tick: the auto-grid drawing while its setting is on.
void tick(World world, double dt);
// Draws the grid cells of the auto-instanced meshes into the world's render set.
void draw_auto_grid(World world);
// The distinct (x, z) grid cells of the auto-instanced meshes with a world matrix, in
// first-seen order: what draw_auto_grid draws.
void auto_grid_cells(World world, vn::Array<glm::ivec2>& out);

// --- operations -------------------------------------------------------------------------------
// Operations that need a mesh report "no mesh attached to entity?" once per entity and change
// nothing for an entity without one; a level or element out of range is refused the same way.

void create(Entity e);
void create(Entity e, render::Material material, ID32 mesh);
void destroy(Entity e);
bool has(Entity e);
void remove(Entity e);
void clear(Entity e);
void set_asset(Entity e, ID32 mesh, i32 kind);
void set_asset_direct(Entity e, u32 render_mesh);
ID32 get_source_id(Entity e);
u32 get_source(Entity e);
render::Material get_default_material(Entity e);
void set_default_material(Entity e, render::Material material, i32 kind);
void set_own_materials(Entity e, bool value, i32 kind);
i32 level_get_count(Entity e);
i32 lod_get_level_count(Entity e);
i32 level_get_element_count(Entity e, i32 level);
bool level_has_tag(Entity e, i32 level, ID32 tag);
i32 get_tagged_levels(Entity e, i32 start, ID32 tag, vn::Array<i32>& out);
i32 get_tagged_level_range(Entity e, i32 start, ID32 tag, vn::Array<i32>& out);
void level_set_enabled(Entity e, i32 level, bool value);
bool level_get_enabled(Entity e, i32 level);
void element_set_enabled(Entity e, i32 level, i32 element, bool value);
void level_set_active(Entity e, i32 level, bool disable_previous);
i32 level_get_active(Entity e);
LodTransition get_transition(Entity e);
render::Geometry get_geometry(Entity e, i32 level, i32 element);
void set_geometry(Entity e, i32 level, i32 element, render::Geometry geometry);
bool obb_intersect_ray(Entity e, glm::vec3 origin, glm::vec3 direction, f32& distance);
void set_instanced_auto_units(World world, i32 units);
i32 get_instanced_auto_units(World world);
void set_instanced_mode(Entity e, ID32 mode, i32 kind);
ID32 get_instanced_mode(Entity e);
void set_instanced_group(Entity e, ID32 group);
ID32 get_instanced_group(Entity e);
void set_lod(Entity e, const LodMetric* metrics, u32 count);
void set_lod_tag_min(Entity e, const LodTagMin* entries, u32 count);
void set_lod_fade_input(Entity e, ID32 input);
void apply_lod_settings(Entity e);
void set_hidden(World world, bool hidden, const Entity* entities, u32 count);
void apply_world_matrix(Entity e, const glm::mat4& matrix);
// The same for an entity known to live in world w (its entity slot is not read).
void apply_world_matrix(WorldData& w, Entity e, const glm::mat4& matrix);
// The record of an entity with a mesh, null otherwise (do not keep it across calls).
const MeshData* find(Entity e);

// --- levels of detail per view (vorn.world.mesh.lod.cpp) ----------------------------------------
// lod_for decides the levels of the meshes of `source` for the view of the camera entity and
// answers a render set holding only the chosen levels' geometry (0 for a dead source set). The
// answered set belongs to the mesh system: it stays valid until the next call for the same view
// and source set, which destroys it, or the world's end.

render::RenderSet lod_for(World world, Entity camera, render::RenderSet source);
render::RenderSet lod_for_with(World world, Entity camera, render::RenderSet source, const LodRequest& request);
// The level in the camera's view slot, else the mesh's active level; -1 without a mesh.
i32 level_get_active_for(Entity camera, Entity e);
// The camera's view slot's transition, else the mesh's own.
LodTransition get_lod_transition(Entity camera, Entity e);

// The mesh system's statistics of one world (32 words; the mesh debug window and the plugin table
// read them). A mesh is drawn when its most recently used view slot (the later slot on a tie; a
// free slot 0 stands in with frame 0, the mesh's own level and transition) was used within the
// stats window; that slot's level is counted in `drawn_levels` (levels 0 to 7) and its
// transition tested for `in_transition`. The last eight fields and the LOD ones come from the
// world's LOD state and settings (the defaults without one).
struct MeshStats {
  i32 total = 0;
  i32 active = 0;           // shown
  i32 drawn = 0;
  i32 with_thresholds = 0;  // a level-of-detail table of at least one entry
  i32 forced = 0;           // forced_level >= 0
  i32 in_transition = 0;    // drawn, its transition from a level >= 0
  i32 drawn_levels[8] = {};
  i32 auto_grouped = 0;
  i32 custom = 0;
  i32 grid_units = 0;
  // The last deciding LOD call: the source set's geometry, the meshes classified, decided,
  // fades ticked, fades started, meshes blending by distance.
  i32 lod_sources = 0;
  i32 lod_meshes = 0;
  i32 lod_slice = 0;
  i32 lod_ticked = 0;
  i32 lod_new = 0;
  i32 lod_blend = 0;
  i32 decide_budget = 0;
  i32 stale_frames = 0;  // the stats window
  i32 decide_intervals[4] = {};
  f32 band_distances[3] = {};
};
static_assert(sizeof(MeshStats) == 32 * 4);
// Zero counters for a dead world.
MeshStats get_stats(World world);

// The mesh's screen size in the camera's view; 0 without a mesh, a measured level or a view.
f32 get_screen_size(Entity e, Entity camera);
// A negative or NaN bias reads as 0.
void set_lod_bias(Entity view_entity, f64 bias);
i32 get_lod_bias(Entity view_entity);
// The same table of a given world under any key (a plugin's id); nothing for a dead world.
void set_lod_bias(World world, u64 key, f64 bias);
i32 get_lod_bias(World world, u64 key);
// The level whose bounds stand for the mesh: the active level when it has elements, else the
// first level with one; -1 when none has.
i32 measure_level(const MeshData& m);
// Refits the measured level's view-metrics record (made on first use) to its geometries,
// linking each to it. Moves only mark a record for this; the LOD step refits marked ones.
void fit_measure_metrics(MeshData& m);

// --- hooks ------------------------------------------------------------------------------------

void on_pre(World world, blocks::BlockStruct data, const EventSets& sets);
void on_attach(World world, blocks::BlockStruct data, const EventSets& sets);
void on_detach(World world, blocks::BlockStruct data, const EventSets& sets);
void on_changed(World world, blocks::BlockStruct data, const EventSets& sets);
// Builds a generated mesh from its block row.
void run_generator(Entity e);

// --- generators (vorn.world.mesh.gen.cpp) ------------------------------------------------------

using GeneratorFn = void (*)(blocks::BlockStruct settings, blocks::BlockInstance row, u32 output);

// The generator asset ids of the built-ins, in registration order.
constexpr u32 kBuiltinCount = 13;
extern const char* const kBuiltinGeneratorNames[kBuiltinCount];

void register_generator(ID32 id, GeneratorFn fn);
GeneratorFn generator_find(ID32 id);
bool generator_unregister(ID32 id);
// Registers the thirteen built-ins once; later calls do nothing, whatever else was registered.
void register_builtin_generators();

u32 gen_output_create();
void gen_output_destroy(u32 output);
GenOutput* gen_output_get(u32 output);
GenBuffer* gen_emit(u32 output);
i32 gen_emit_index(u32 output);
u32 gen_buffer_count(u32 output);
GenBuffer* gen_buffer_get(u32 output, i32 index);
void gen_set_positions(u32 output, i32 index, const glm::vec4* items, u64 count);
void gen_set_uvs(u32 output, i32 index, const glm::vec4* items, u64 count);
void gen_set_colors(u32 output, i32 index, const glm::vec4* items, u64 count);
void gen_set_normals(u32 output, i32 index, const glm::vec3* items, u64 count);
void gen_set_indices(u32 output, i32 index, const u32* items, u64 count);
void gen_set_info(u32 output, i32 index, i32 primitive, i32 level, render::Material material);
void gen_set_bounds(u32 output, i32 index, glm::vec3 center, glm::vec3 extents);

// The mesh compile bridge's entry: runs a registered generator with its post passes and
// hands back every buffer that passes the checks; false for an unknown id.
bool run_for_compile(ID32 id, blocks::BlockStruct settings, blocks::BlockInstance row, std::vector<render::GeneratedMesh>& out);

void gen_post_process(blocks::BlockStruct settings, blocks::BlockInstance row, u32 output);
void apply_generator_buffers(Entity e, u32 output, render::Material material, u64 key);
// Null for a buffer without positions or indices, or one refused by the checks below.
GenEntry* gen_entry_for(WorldMeshes& meshes, const GenBuffer& buffer, u64 key);
// Why a buffer may not be uploaded (null when it may): triangle indices not a multiple of 3,
// an index at or above the position count.
const char* gen_buffer_problem(const GenBuffer& buffer);
render::Material gen_fit_material(Entity e, GenEntry& entry, render::Material material);
render::Vertices gen_vertices_for(GenEntry& entry, ID32 format);
ID32 material_vertex_format(render::Material material);
// Drops one use of a cache entry; the last use releases its buffers and bundles.
void gen_entry_release(WorldMeshes& meshes, u64 key);
void gen_cache_release_all(WorldMeshes& meshes);

// Between the modifier and the generator code.
namespace detail {
MeshData* record_of(Entity e);
void destroy_levels(Entity e);  // destroy_mesh_data, keeping the level array
void refresh_tags(Entity e);
void follow(Entity e);  // applies the entity's transform when it has one
// The material an element of `m` draws: a copy of `base` the element owns when the mesh owns
// its materials (el.owns_material set), else `base` itself.
render::Material element_material(const MeshData& m, render::Material base, MeshElement& el);
// Destroys the copy an element owns, if any.
void release_owned_material(MeshElement& el);
}  // namespace detail
void destroy_mesh_data(WorldData& world, MeshData& m, bool and_levels);

}  // namespace vorn::world::mesh
