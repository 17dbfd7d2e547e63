#pragma once

// The tiles modifier: one tilemap per entity, a grid of cells where tiles stack by depth.
// Every tile shows a visual (uv rect and default size), every visual is drawn by a source (a
// material), and sources of one material share one render geometry whose three vertex streams
// the tilemap keeps on the CPU. Tile edits only queue handles (`added`, `changed`,
// `removed`); `commit` turns the queues into vertices. Records and the lazy indexes live in
// vorn.tiles.cpp with the tilemap operations; tile operations in vorn.tiles.tile.cpp; commit
// and the GPU writers in vorn.tiles.geometry.cpp; tiles assets and the modifier's hooks in
// vorn.tiles.system.cpp. A failed precondition logs one error line with its text and changes
// nothing (see `take_failure`). Main thread only. See docs/tiles.md.

#include <cfloat>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/hash.h"
#include "core/runtime/core/vn/parray.h"
#include "core/runtime/render/vorn.render.types.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/vorn.runtime.events.h"
#include "core/runtime/world/vorn.world.h"
#include "core/runtime/world/vorn.world.modifier.h"

namespace vorn::world {
struct WorldData;
}

namespace vorn::world::tiles {

constexpr const char* kModifierName = "vorn: system/tiles.modifier";
constexpr ID32 kModifier = core::id32("vorn: system/tiles.modifier");
constexpr const char* kTilesAssetName = "vorn: type/tiles.asset";
constexpr ID32 kTilesAsset = core::id32("vorn: type/tiles.asset");
constexpr const char* kVisualAssetName = "vorn: type/tiles.visual.asset";
constexpr ID32 kVisualAsset = core::id32("vorn: type/tiles.visual.asset");
// The row block types the two asset kinds compile onto.
constexpr const char* kTilesRowBlock = "vorn: asset/tiles.block";
constexpr const char* kVisualRowBlock = "vorn: asset/tiles_visual.block";
// The visual id rows store when they name none (no known text).
constexpr ID32 kDefaultVisualId = 0xdef37147u;
constexpr ID32 kEditTag = core::id32("edit");
// A size component equal to this follows the visual's "size".
constexpr f32 kFollowVisual = FLT_MAX;
constexpr u32 kVertsPerTile = 6;
constexpr glm::vec2 kDefaultGrid{32.0f, 32.0f};
// Visual props read by the geometry.
constexpr ID32 kPropSize = core::id32("size");
constexpr ID32 kPropUv = core::id32("uv");
// Value kinds of tile values and visual props.
constexpr u8 kBool = runtime::kEventBool, kNumber = runtime::kEventNumber, kString = runtime::kEventText;
constexpr u8 kFloat2 = runtime::kEventFloat2, kFloat3 = runtime::kEventFloat3, kFloat4 = runtime::kEventFloat4;
// A 64-bit integer (tile values only, 8 bytes).
constexpr u8 kU64 = 9;

// Caps on what one tiles asset may build; an asset over any of them is refused whole.
constexpr u64 kMaxAssetTiles = 1000000;
constexpr u64 kMaxAssetVisuals = 65536;  // visuals over all its visual assets
constexpr u64 kMaxAssetSources = 4096;   // sources over all its visual assets
constexpr u64 kMaxAssetVisualAssets = 4096;

struct TileData {
  u32 id = 0;
  i16 x = 0;
  i16 y = 0;
  u8 flip_x = 0;
  u8 flip_y = 0;
  glm::vec2 offset{0, 0};
  glm::vec2 size{kFollowVisual, kFollowVisual};
  glm::vec4 color{1, 1, 1, 1};
  f32 depth = 0;
  f32 angle = 0;
  u32 visual = 0;
};

struct TileVisual {
  u32 id;
  u32 source;
  runtime::EventData props;
  TileVisual(u32 i, u32 s, vn::Allocator* a) : id(i), source(s), props(a) {}
};

struct TileSource {
  u32 id = 0;
  render::Material material = 0;
  u32 verts_per_tile = kVertsPerTile;
};

// The CPU copy of one geometry's streams: slot i holds tile tiles[i], 24 floats a stream.
struct TileVerts {
  vn::Array<u32> tiles;
  vn::Array<f32> pos;  // x, y, depth, 1 per vertex
  vn::Array<f32> col;  // r, g, b, a
  vn::Array<f32> uvs;  // u, v, 0, 0
  explicit TileVerts(vn::Allocator* a) : tiles(a, 4), pos(a, 4), col(a, 4), uvs(a, 4) {}
};

struct TileRange {
  i32 x = 0;  // first float
  i32 y = 0;  // float count
};

// Where a tile's vertices lie; `owner` is the TileVerts holding them.
struct TileLoc {
  bool valid = false;
  i32 tile_idx = -1;
  TileRange pos, col, uvs;
  TileVerts* owner = nullptr;
};

using TileSet = vn::Hash<u32>;  // tile -> the same tile

struct Tilemap {
  vn::Allocator* allocator;
  u32 asset = 0;
  Entity entity = 0;
  u32 handle = 0;
  u8 reload_pending = 0;
  glm::vec2 grid_size = kDefaultGrid;
  parray<TileData> tiles;
  vn::Array<u32> changed;
  vn::Array<u32> removed;
  vn::Array<u32> added;
  vn::Hash<TileVisual*> visuals;
  vn::Hash<TileSource> sources;
  vn::Hash<TileVerts*> source_to_verts;
  vn::Hash<render::Geometry> source_to_geometry;
  vn::Hash<TileVerts*> geometry_to_verts;
  vn::Hash<TileLoc> tile_locs;
  vn::Hash<TileSet*> tiles_for_tag;
  vn::Hash<TileSet*> tiles_for_visual;
  vn::Hash<vn::Array<ID32>*> tile_tags;
  vn::Hash<runtime::EventData*> tile_values;
  vn::Hash<vn::Array<u32>*> cell_stacks;
  vn::Hash<vn::Array<u32>*> depth_stacks;
  vn::Array<render::Material> owned_materials;  // made by the asset loader, destroyed with the map
  explicit Tilemap(vn::Allocator* a);
};

struct TilesWorld {
  vn::Hash<u32> entity_to_map;
  parray<Tilemap*> maps;
  vn::Hash<Entity> attached;
  blocks::BlockStruct listened = 0;  // the tiles asset block the world listens on
  u32 listener = 0;
  explicit TilesWorld(vn::Allocator* a) : entity_to_map(a), maps(a), attached(a) {}
};

// --- failures ------------------------------------------------------------------------------------

// The text of the last failed precondition since the previous take, then cleared; null when
// none failed. The script bindings turn it into a fiber error.
const char* take_failure();
// Logs "vorn / world / tiles / <op>: <text>" and records the text; false.
bool fail(const char* op, const char* text);

// --- keys and storage (vorn.tiles.cpp) -----------------------------------------------------------

inline u64 cell_key(i32 x, i32 y) { return (u64)(((u32)x << 16) | ((u32)y & 0xffffu)); }
u64 depth_key(f32 depth);

// The world's storage, made on first use.
TilesWorld* storage(WorldData& world);
// The entity is valid and carries a tilemap.
bool has(Entity e);
// The same for an entity known to be valid and to live in world w (its slot is not read).
bool has(WorldData& w, Entity e);
u32 map_get_handle(Entity e);
// The record of an entity; null after a "has(entity)" failure line for `op`.
Tilemap* map_of(Entity e, const char* op);
// The record of an entity, null when none (no line).
Tilemap* find(Entity e);

Tilemap* create_tilemap(WorldData& world, Entity e, glm::vec2 grid);
bool attach_empty(Entity e, glm::vec2 grid);
void map_release(WorldData& world, Entity e);
void map_destroy(WorldData& world, Tilemap& map);
void destroy(Entity e);
// World creation: the storage and the listener on the tiles asset block (when it has one); a
// later call keeps the listener there.
void init_world(WorldData& world);
// World teardown: every tilemap, the listener, the storage.
void destroy_world(WorldData& world);
// Entity teardown.
void forget_entity(WorldData& world, Entity e);

vn::Array<u32>* map_get_tiles_at(Tilemap& map, i32 x, i32 y, bool create);
vn::Array<u32>* map_get_tiles_at_depth(Tilemap& map, f32 depth, bool create);
TileSet* map_get_tiles_for_visual(Tilemap& map, u32 visual, bool create);
TileSet* map_get_tiles_for_tag(Tilemap& map, ID32 tag, bool create);
vn::Array<ID32>* tile_get_tags(Tilemap& map, u32 tile, bool create);
runtime::EventData* tile_get_values(Tilemap& map, u32 tile, bool create);

// --- tilemap operations (vorn.tiles.cpp) ---------------------------------------------------------

void create_with_grid(Entity e, glm::vec2 grid);
void set_asset_id(Entity e, u32 asset);
u32 get_asset_id(Entity e);
void set_grid_size(Entity e, glm::vec2 grid);
glm::vec2 get_grid_size(Entity e);
void clear(Entity e);
bool has_source(Entity e, u32 source);
bool has_visual(Entity e, u32 visual);
void define_source(Entity e, u32 source, render::Material material);
void undefine_source(Entity e, u32 source);
void define_visual(Entity e, u32 source, u32 visual, const runtime::EventData& props);
void undefine_visual(Entity e, u32 source, u32 visual);
void set_world_matrix(Entity e, const render::float4x4& matrix);

// --- tile operations (vorn.tiles.tile.cpp) -------------------------------------------------------

// The live record of a tile (handle 0 refused); null after a "parray::valid(*this, i)" line.
TileData* tile_of(Tilemap& map, u32 tile, const char* op);
bool tile_removed(const Tilemap& map, u32 tile);

u32 tile_create(Entity e, i32 x, i32 y, f32 depth, u32 visual);
void tile_destroy(Entity e, u32 tile);
void tile_destroy_at(Entity e, i32 x, i32 y, f32 depth);
u32 tile_get_at(Entity e, i32 x, i32 y, f32 depth);
bool tile_exists_at(Entity e, i32 x, i32 y, f32 depth);
void tile_get_all_at(Entity e, i32 x, i32 y, vn::Array<u32>& out);
void tile_get_all_at_depth(Entity e, f32 depth, vn::Array<u32>& out);
void tile_get_all(Entity e, vn::Array<u32>& out);
void tile_get_all_with_visual(Entity e, u32 visual, vn::Array<u32>& out);
void tile_get_all_with_tag(Entity e, ID32 tag, vn::Array<u32>& out);
void tile_set_visual(Entity e, u32 tile, u32 visual);
void tile_set_coord(Entity e, u32 tile, u32 packed);
void tile_set_coord_x(Entity e, u32 tile, i16 x);
void tile_set_coord_y(Entity e, u32 tile, i16 y);
void tile_set_depth(Entity e, u32 tile, f32 depth);
void tile_add_tag(Entity e, u32 tile, ID32 tag);
void tile_remove_tag(Entity e, u32 tile, ID32 tag);
bool tile_has_tag(Entity e, u32 tile, ID32 tag);
void tile_copy_tags(Entity e, u32 tile, vn::Array<ID32>& out);
void tile_clear_tags(Entity e, u32 tile);

void tile_set_offset(Entity e, u32 tile, glm::vec2 offset);
void tile_set_offset_x(Entity e, u32 tile, f32 x);
void tile_set_offset_y(Entity e, u32 tile, f32 y);
f32 tile_get_offset_x(Entity e, u32 tile);
f32 tile_get_offset_y(Entity e, u32 tile);
void tile_reset_size(Entity e, u32 tile);
void tile_set_size(Entity e, u32 tile, glm::vec2 size);
void tile_set_size_x(Entity e, u32 tile, f32 x);
void tile_set_size_y(Entity e, u32 tile, f32 y);
f32 tile_get_size_x(Entity e, u32 tile);
f32 tile_get_size_y(Entity e, u32 tile);
void tile_set_flip(Entity e, u32 tile, bool x, bool y);
void tile_set_flip_x(Entity e, u32 tile, bool x);
void tile_set_flip_y(Entity e, u32 tile, bool y);
bool tile_get_flip_x(Entity e, u32 tile);
bool tile_get_flip_y(Entity e, u32 tile);
void tile_set_angle(Entity e, u32 tile, f32 angle);
f32 tile_get_angle(Entity e, u32 tile);
void tile_set_color(Entity e, u32 tile, glm::vec4 color);
glm::vec4 tile_get_color(Entity e, u32 tile);
i16 tile_get_coord_x(Entity e, u32 tile);
i16 tile_get_coord_y(Entity e, u32 tile);
f32 tile_get_depth(Entity e, u32 tile);
u32 tile_get_visual(Entity e, u32 tile);

// Named values of a tile; no change mark.
void tile_set_value_bool(Entity e, u32 tile, ID32 key, bool value);
void tile_set_value_number(Entity e, u32 tile, ID32 key, f64 value);
void tile_set_value_string(Entity e, u32 tile, ID32 key, const char* bytes, u32 length);
void tile_set_value_float2(Entity e, u32 tile, ID32 key, glm::vec2 value);
void tile_set_value_float3(Entity e, u32 tile, ID32 key, glm::vec3 value);
void tile_set_value_float4(Entity e, u32 tile, ID32 key, glm::vec4 value);
void tile_set_value_u64(Entity e, u32 tile, ID32 key, u64 value);
// A number reads as a bool through its whole integer part (toward zero).
bool tile_get_value_bool(Entity e, u32 tile, ID32 key, bool def);
f64 tile_get_value_number(Entity e, u32 tile, ID32 key, f64 def);
// The stored bytes (NUL-terminated) and their length; `def` and 0 when none.
const char* tile_get_value_string(Entity e, u32 tile, ID32 key, const char* def, u32* length);
glm::vec2 tile_get_value_float2(Entity e, u32 tile, ID32 key, glm::vec2 def);
glm::vec3 tile_get_value_float3(Entity e, u32 tile, ID32 key, glm::vec3 def);
glm::vec4 tile_get_value_float4(Entity e, u32 tile, ID32 key, glm::vec4 def);
u64 tile_get_value_u64(Entity e, u32 tile, ID32 key, u64 def);
u8 tile_get_value_type(Entity e, u32 tile, ID32 key);

// The visual's "size" (float2), (0, 0) when missing.
glm::vec2 visual_size(const TileVisual& visual);

// --- geometry (vorn.tiles.geometry.cpp) ----------------------------------------------------------

void commit(Entity e);
TileVerts* geometry_get_vert_data(Tilemap& map, u32 source);
render::Geometry source_geometry(Tilemap& map, u32 source);
// The source that draws a tile, 0 when it does not resolve.
u32 tile_source(Tilemap& map, const TileData& tile);
void tile_write_verts(Tilemap& map, const TileData& tile);
void tile_add_verts(Tilemap& map, const TileData& tile);
void upload_source(Tilemap& map, u32 source);
void upload_tile(Tilemap& map, u32 tile);
void update_bounds(Tilemap& map);
void verts_move(TileVerts& verts, const TileLoc& from, const TileLoc& to);
void geometry_replace_verts(render::Geometry geometry, TileVerts& verts);
void geometry_update_tile_verts(render::Geometry geometry, TileVerts& verts, const TileLoc& loc);
// A new geometry of the material with three empty vertex buffers (slots 0 to 2); 0 without a
// renderer or for a dead material.
render::Geometry make_geometry(render::Material material);
// Out of the render set, its buffers and the geometry destroyed.
void release_geometry(WorldData& world, Entity e, render::Geometry geometry);

// --- assets and the modifier's hooks (vorn.tiles.system.cpp) ------------------------------------

// Builds the entity's tilemap from a tiles asset (the entity has no record at the call).
void load_asset(WorldData& world, Entity e, u32 asset);
void attach_asset(Entity e, u32 asset);
void set_asset(Entity e, u32 asset);
void create_from_asset(Entity e, u32 asset);
// The full id of a visual: the interned text "<local id> > <visual id>".
ID32 full_visual_id(ID32 local_id, ID32 visual_id);

void on_pre(World world, blocks::BlockStruct block, const EventSets& sets);
void on_detach(World world, blocks::BlockStruct block, const EventSets& sets);
void on_changed(World world, blocks::BlockStruct block, const EventSets& sets);
// World module start: the modifier block (unless defined), the hooks, the row compilers.
void register_system();

}  // namespace vorn::world::tiles
