#pragma once

// The sprite modifier's data: the block fields the system reads and writes (one table of
// dotted paths, resolved against the sprite block's layout), the per-world storage
// (`SpriteWorldData`, a sub-record of `WorldData`), the per-sprite runtime record, the shape
// cache, the block write-back helpers and the material inputs a sprite sends. Geometry
// (vorn.sprite.geometry.cpp) and shared materials with the gradient, palette and world-time
// inputs (vorn.sprite.material.cpp) build on it. Input names are listed in docs/sprites.md.
// Main thread only.

#include <optional>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/hash.h"
#include "core/runtime/core/vn/parray.h"
#include "core/runtime/render/vorn.render.instances.h"
#include "core/runtime/render/vorn.render.types.h"
#include "core/runtime/shapes/vorn.curve.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/geometry/vorn.geometry.slice.h"
#include "core/runtime/world/vorn.anim.h"
#include "core/runtime/world/vorn.world.h"
#include "core/runtime/world/vorn.world.modifier.h"
#include "core/runtime/world/vorn.world.render.h"

namespace vorn::world {
struct WorldData;
}

namespace vorn::world::sprite {

constexpr const char* kModifierName = "vorn: system/sprite.modifier";
constexpr ID32 kModifier = core::id32("vorn: system/sprite.modifier");
constexpr ID32 kBasis = core::id32("vorn: material_basis/sprite");
// Whole-unit placement of quads (a bool setting, off by default).
constexpr ID32 kSettingPixelSnap = core::id32("engine.world.sprite.pixel_snap");
// A shape whose outlines hold more points than this is drawn as the quad.
constexpr i32 kMaxShapePoints = 65536;
// The sprite vertex format: slot 0 position, 1 colour, 2 uv, one float4 each.
constexpr ID32 kVertexFormat = core::id32("vorn: vertex_format/sprite");

// Material inputs (names shared with the sprite basis, docs/sprites.md).
namespace input {
constexpr ID32 color = core::id32("sprite.color");
constexpr ID32 image = core::id32("sprite.image");
constexpr ID32 skew = core::id32("sprite.skew");
constexpr ID32 uv = core::id32("sprite.uv");
constexpr ID32 rect = core::id32("sprite.rect");
constexpr ID32 flip = core::id32("sprite.flip");
constexpr ID32 rotated = core::id32("sprite.rotated");
constexpr ID32 geometry_mode = core::id32("sprite.geometry_mode");
constexpr ID32 pixelated = core::id32("sprite.pixelated");
constexpr ID32 pixelated_aa = core::id32("sprite.pixelated_aa");
constexpr ID32 distance_field = core::id32("sprite.distance_field");
constexpr ID32 distance_range = core::id32("sprite.distance_range");
constexpr ID32 outline_enabled = core::id32("sprite.outline_enabled");
constexpr ID32 outline_color = core::id32("sprite.outline_color");
constexpr ID32 outline_thickness = core::id32("sprite.outline_thickness");
constexpr ID32 shadow_enabled = core::id32("sprite.shadow_enabled");
constexpr ID32 shadow_offset = core::id32("sprite.shadow_offset");
constexpr ID32 shadow_color = core::id32("sprite.shadow_color");
constexpr ID32 shadow_softness = core::id32("sprite.shadow_softness");
constexpr ID32 dissolve_enabled = core::id32("sprite.dissolve_enabled");
constexpr ID32 dissolve_uv = core::id32("sprite.dissolve_uv");
constexpr ID32 dissolve_value = core::id32("sprite.dissolve_value");
constexpr ID32 hsv_enabled = core::id32("sprite.hsv_enabled");
constexpr ID32 hsv = core::id32("sprite.hsv");
constexpr ID32 shine_enabled = core::id32("sprite.shine_enabled");
constexpr ID32 shine_color = core::id32("sprite.shine_color");
constexpr ID32 shine_direction = core::id32("sprite.shine_direction");
constexpr ID32 shine_width = core::id32("sprite.shine_width");
constexpr ID32 shine_speed = core::id32("sprite.shine_speed");
constexpr ID32 shine_spacing = core::id32("sprite.shine_spacing");
constexpr ID32 shine_world_time = core::id32("sprite.shine_world_time");
constexpr ID32 billboard = core::id32("sprite.billboard");
constexpr ID32 billboard_lock = core::id32("sprite.billboard_lock");
constexpr ID32 dissolve_image = core::id32("sprite.dissolve_image");
constexpr ID32 world_time = core::id32("sprite.world_time");
constexpr ID32 gradient = core::id32("sprite.gradient");
constexpr ID32 gradient_transform = core::id32("sprite.gradient_transform");
constexpr ID32 gradient_params = core::id32("sprite.gradient_params");
constexpr ID32 palette = core::id32("sprite.palette");
constexpr ID32 palette_params = core::id32("sprite.palette_params");
constexpr ID32 slice_edges = core::id32("sprite.slice_edges");
}  // namespace input

// Geometry modes (the geometry-mode input).
constexpr u32 kModeOwn = 0;
constexpr u32 kModeQuad = 1;
constexpr u32 kModeShape = 2;

// The block fields, in the order of their dotted names (kFieldNames).
enum class Field : u8 {
  image, material, icon, shape, slice, atlas, atlas_image_id, atlas_region, fit, size, color, blend, uv, origin,
  skew, flip_x, flip_y, pixelated, billboard, billboard_lock, auto_size, pixelated_aa, material_input, color_space,
  hsv_enabled, hsv_hue_change, hsv_mode, hsv_saturation, hsv_value, outline_enabled, outline_color,
  outline_thickness, shadow_enabled, shadow_offset, shadow_color, shadow_softness, dissolve_enabled, dissolve_image,
  dissolve_uv, dissolve_value, shine_enabled, shine_color, shine_direction, shine_width, shine_speed,
  shine_spacing, shine_world_time, gradient_enabled, gradient_shape, gradient_repeat, gradient_angle,
  gradient_center, gradient_scale, gradient_offset, gradient_speed, gradient_world_time, gradient_deband,
  palette_indexed, palette_palette, palette_cycle_start, palette_cycle_count, palette_cycle_speed,
  palette_world_time,
  count
};
constexpr i32 kFieldCount = (i32)Field::count;
static_assert(kFieldCount == 63);
static_assert(kFieldCount + 1 <= blocks::kMaxResolvedPaths, "every snapshot path is resolved");
extern const char* const kFieldNames[kFieldCount];

// The origin of a change: the script or plugin interface, the sprite's attach, or the block
// itself (applied, never written back).
enum class SpriteSource : u8 { api = 1, attach = 2, block = 3 };

// The modifier block's definition (VN text), which init defines when no asset did.
const char* block_definition(u64* length);

// The process-wide paths, resolved against the sprite block of `stamp` (0: none yet).
struct SpriteFieldPaths {
  blocks::BlockFieldPath paths[kFieldCount];
  blocks::BlockFieldPath gradient_curve;  // "advanced.gradient.curve", read once at an attach
  // What a SpriteReads snapshot holds: the paths of the fields an attach and a full input write
  // read (no array field), and each field's place among them (-1: read through its path); then
  // the gradient curve at `curve_slot` (-1: not in it).
  blocks::BlockFieldPath snapshot_paths[kFieldCount + 1];
  i32 snapshot_count = 0;
  i8 snapshot_slot[kFieldCount];
  i32 curve_slot = -1;
  // The snapshot paths resolved against the last block read (made again for another block).
  blocks::ResolvedPaths snapshot_resolved;
  u64 stamp = 0;
};
SpriteFieldPaths& field_paths();
const blocks::BlockFieldPath& path(Field f);
// Resolves every path again when the block's layout stamp moved (or none is stored).
void bind_paths(blocks::BlockStruct block, blocks::BlockInstance instance);
// Forgets the stored paths: write-backs stop until the next bind.
void reset_paths();

struct SpriteShapeMesh {
  glm::vec2* points;
  i32 point_count;
  render::IndexBuffer index_buffer;
  u32 index_count;
};

struct SpriteShapeEntry {
  SpriteShapeMesh* mesh;
  render::VertexBuffer buffers[3];
  u32 vertices;  // render::Vertices
};

struct SpriteInputBatch;

struct SpriteRecord {
  blocks::BlockStruct block = 0;
  blocks::BlockInstance instance = 0;
  u32 in_render_set = 1;
  render::Geometry geometry = 0;
  SpriteShapeMesh* shape_mesh = nullptr;
  SpriteShapeEntry* shape_entry = nullptr;
  ID32 shape = 0;
  ID32 slice = 0;
  render::Image image = 0;
  glm::vec2 auto_size{0, 0};
  render::Image auto_size_image = 0;
  render::Material shared_material = 0;
  render::Material material = 0;
  u32 atlas = 0;  // render::Atlas
  render::VertexBuffer vertex_buffers[3] = {0, 0, 0};
  render::Image icon_restore_image = 0;
  glm::vec4 icon_restore_uv{0, 0, 1, 1};
  glm::vec4 icon_uv{0, 0, 1, 1};
  u32 icon_active = 0;
  f32 icon_range = 0;
  render::Image dissolve_image = 0;
  curve::Curve gradient_curve = {};
  u32 srgb = 1;
  i32 gradient_row = -1;
  i32 palette_row = -1;
  // The size of the last whole layout (update_geometry, or the attach's), kept (laid 1) while
  // nothing came since that may lay the quad out otherwise (a write-back, an applied field, an
  // image, a quad, rect or slice placed): a change of the size to it is the setter's echo.
  glm::vec2 laid_size{0, 0};
  u32 laid = 0;
  // Reports made for this sprite (one per kind and input), made on first report.
  vn::Hash<u8>* reported = nullptr;
  // The snapshot fields' values (by snapshot slot) while a SpriteReads holds the record (reads
  // come from it; a write-back through the record reads the written field into it again, or
  // drops it for a path outside the field table), else null.
  blocks::BlockFieldValue* values = nullptr;
  // The input writes queued while a SpriteInputBatch holds the record, else null.
  SpriteInputBatch* batch = nullptr;

  // Block write-back; source 3 never writes, nor does anything before the first bind.
  void write_asset(SpriteSource source, const blocks::BlockFieldPath& path, ID32 asset_id);
  void write_id(SpriteSource source, const blocks::BlockFieldPath& path, ID32 value);
  void write_bool(SpriteSource source, const blocks::BlockFieldPath& path, bool value);
  void write_number(SpriteSource source, const blocks::BlockFieldPath& path, f32 value);
  // True when the value was written (the block held another).
  bool write_float2(const blocks::BlockFieldPath& path, glm::vec2 value);
  void write_float3(const blocks::BlockFieldPath& path, glm::vec3 value);
  void write_float4(const blocks::BlockFieldPath& path, glm::vec4 value);

  // Typed reads at a field's path (zero values when the path does not resolve).
  bool read_bool(Field f) const;
  f64 read_number(Field f) const;
  ID32 read_id(Field f) const;
  glm::vec2 read_float2(Field f) const;
  glm::vec4 read_float4(Field f) const;
  blocks::BlockAsset read_asset(Field f) const;

  // Sends one material input to the geometry's instance data, its instance rows or its own
  // material (never to the shared one); true when it was written (or queued, while a batch
  // holds the record). Sizes 4, 8 and 16 bytes.
  bool set_input(ID32 name, const void* value, u32 size);
  // What set_input does after the geometry's answer: reports a size mismatch, refuses the
  // shared material, else writes the record's own material.
  bool input_answer(ID32 name, const void* value, u32 size, render::geometry::InputWrite put);
  template <typename T>
  bool set_input(ID32 name, const T& value) {
    static_assert(sizeof(T) == 4 || sizeof(T) == 8 || sizeof(T) == 16);
    return set_input(name, &value, sizeof(T));
  }

  void write_color();
  void write_color(const glm::vec4& color);
  // The billboard kind (through the BillboardKind table) and its per-axis lock with w = 0.
  void write_billboard_inputs();
  // The effect inputs of the advanced fields (booleans as u32 0 or 1, numbers as f32).
  void write_outline_inputs();
  void write_shadow_inputs();
  void write_dissolve_inputs();
  void write_hsv_inputs();
  void write_shine_inputs();
  // Every input the block decides: skew, sampling, distance field, billboard, the effects,
  // gradient and palette.
  void write_all_inputs();
  void write_gradient_inputs();
  void write_gradient_shape_input();
  void write_palette_inputs();
  i32 gradient_row_of() const;
  i32 palette_row_of() const;

  bool draws_shared() const { return shared_material != 0 && shared_material == material; }
  // True the first time `key` is reported for this sprite.
  bool report_once(u64 key);
};

// Reads the snapshot fields of the record's block row at once (stepping into each advanced
// object once) and serves the record's reads from them for the scope's length; a no-op when another
// scope already holds the record. Only for stretches that write the block through the record
// alone: any other block write inside the scope would go unseen.
struct SpriteReads {
  explicit SpriteReads(SpriteRecord& r);
  ~SpriteReads();
  SpriteReads(const SpriteReads&) = delete;
  SpriteReads& operator=(const SpriteReads&) = delete;

 private:
  SpriteRecord& record;
  bool holds = false;
  // By snapshot slot; left unset until the read fills it (the values carry no destructor).
  union {
    blocks::BlockFieldValue snapshot[kFieldCount + 1];
  };
};

// Queues the record's input writes to its geometry (one slot each) for the scope's length and
// sends them in order, all at once, when full, before a write it cannot queue, and at its end;
// a no-op when another scope already holds the record. A failed write is answered as set_input
// would answer it, when sent. Nothing inside the scope may read the geometry's inputs back.
struct SpriteInputBatch {
  explicit SpriteInputBatch(SpriteRecord& r);
  ~SpriteInputBatch();
  SpriteInputBatch(const SpriteInputBatch&) = delete;
  SpriteInputBatch& operator=(const SpriteInputBatch&) = delete;
  // False for a value over 16 bytes (written at once by the caller).
  bool add(render::geometry::InputSlot* slot, const void* value, u32 size);
  void send();

 private:
  static constexpr i32 kMaxQueued = 48;
  struct Queued {
    alignas(16) u8 bytes[16];
  };
  SpriteRecord& record;
  bool holds = false;
  i32 count = 0;
  Queued queued[kMaxQueued];
  render::geometry::SlotWrite writes[kMaxQueued];
};

// Per-world storage, made on first use with the world's allocator.
struct SpriteWorldData {
  EntityMap sprite_of_entity;
  parray<SpriteRecord> sprites;
  vn::Allocator* alloc;
  render::VertexBuffer identity_buffer = 0;
  vn::Hash<render::Material> shared_materials;
  vn::Hash<u8> world_time_materials;
  vn::Hash<u8> gradient_entities;
  vn::Hash<u8> palette_entities;
  vn::Hash<SpriteShapeEntry*> shape_cache;
  u32 quad_vertices = 0;  // render::Vertices
  render::VertexBuffer quad_buffers[3] = {0, 0, 0};
  vn::Hash<u8> refused_shapes;  // shapes refused in this world, each warned about once
  explicit SpriteWorldData(vn::Allocator* a);
};

// The world's storage, made when missing (with the identity buffer and the shared unit quad
// when a renderer runs).
SpriteWorldData* storage(WorldData& world);
// The record of an entity's sprite; null when it has none.
SpriteRecord* find(Entity e);
// find for an entity of the world w, without reading the entity's slot.
SpriteRecord* find(WorldData& w, Entity e);

// A record for the entity on its block row: a geometry drawing `material`, or the shared
// material of the record's image when 0, at the entity's world and in the world's render set,
// built once. Null when the entity has a sprite or no world, or without a renderer. With
// `keep_reads`, the snapshot the build read from stays there for the caller (reset when no
// record was made).
SpriteRecord* add_record(Entity e, blocks::BlockStruct block, blocks::BlockInstance instance, render::Image image,
                         render::Material material, std::optional<SpriteReads>* keep_reads = nullptr);
// Releases the entity's record: its geometry (out of the render set), own buffers, reports
// and gradient or palette membership; true when the entity had one. The block row stays.
bool destroy(Entity e);
// The world's entity teardown: nothing of the entity stays in `sprite_of_entity`.
void forget_entity(WorldData& world, Entity e);

// Releases every record, shared material and shape-cache entry, the unit quad and the
// identity buffer (world teardown).
void destroy_world_data(WorldData& world);
// Defines the modifier's block type when no asset defined it first and registers the
// modifier's pre, detach, change and tick hooks and the colour-space wire (world module start).
void init();

// --- hooks (vorn.sprite.system.cpp) -------------------------------------------------------------

void on_pre(World world, blocks::BlockStruct block, const EventSets& sets);
void on_detach(World world, blocks::BlockStruct block, const EventSets& sets);
void on_changed(World world, blocks::BlockStruct block, const EventSets& sets);
void on_tick(World world, blocks::BlockStruct block, const EventSets& sets, double dt);
void on_color_space_change(u64 payload);
void refresh_color_space(WorldData& world);
void refresh_gradient(WorldData& world, Entity e, SpriteRecord& record);
// Shows the glyph of an icon ("icon.<name>" settings) in place of the image, or clears it
// (icon 0, or one that does not resolve), restoring the image and uv saved when it first showed.
void set_icon(Entity e, SpriteRecord& record, ID32 icon, SpriteSource source);

// --- operations (vorn.sprite.ops.cpp) ----------------------------------------------------------

// Creation attaches the modifier (its pre hook builds the record at once), then sets the image
// or material and, for the sized forms, the size, all with source 1.
void create(Entity e, render::Image image);
void create_with(Entity e, render::Material material);
void create_at(Entity e, render::Image image, f32 width, f32 height);
void create_with_at(Entity e, render::Material material, f32 width, f32 height);
void create_sized(Entity e, render::Image image, f32 width, f32 height);
void create_with_sized(Entity e, render::Material material, f32 width, f32 height);
// The image create is attaching the entity's sprite on (0 outside that create): the pre hook
// builds the record on it when the row names no image yet.
render::Image creating_image(Entity e);
// The entity is valid and has a sprite record.
bool has(Entity e);
// Hit test of a world point along the sprite's z axis against its oriented box.
bool contains(Entity e, glm::vec2 point);
// World matrix of the geometry and, for a slice, of each instance row.
void set_world(Entity e, const render::float4x4& matrix);
// The same for a record find gave (a caller that looked it up already).
void set_world(SpriteRecord& r, const render::float4x4& matrix);
render::Geometry get_geometry(Entity e);
// Replaces the handle only: the old geometry keeps its render set and vertices.
void set_geometry(Entity e, render::Geometry geometry);

// The record of the entity's modifier row (the white image for an image that is not live).
void attach_image(Entity e, render::Image image);
void attach_material(Entity e, render::Material material);
void pick_shared_material(SpriteWorldData& storage, SpriteRecord& record);
void track_world_time(SpriteWorldData& storage, render::Material material);
// With `lay_out` false an auto-size leaves the quad unlaid, for the caller's own layout.
void apply_image(Entity e, SpriteRecord& record, SpriteSource source, bool explicit_size, bool lay_out = true);

void set_image(Entity e, render::Image image, SpriteSource source, bool explicit_size);
// set_image, with `lay_out` false leaving the quad for the caller to lay out (a size set next).
void set_image_laid(Entity e, render::Image image, SpriteSource source, bool explicit_size, bool lay_out);
void set_material(Entity e, render::Material material, SpriteSource source);
// Shows one rect of an atlas: its uv, pivot and image (an atlas that is not live is refused).
void set_atlas(Entity e, u32 atlas, ID32 rect, SpriteSource source);  // render::Atlas
// The atlas rect's trimmed or full region: its pivot and, with auto-size, its size.
void set_atlas_region(Entity e, bool trimmed, SpriteSource source);
// A new shape (0: none) rebuilds the sprite's geometry as a new geometry on the same material.
void set_shape(Entity e, ID32 shape, SpriteSource source);
// A slice drops the shape (a shaped sprite gets a new six-vertex geometry); clearing it turns
// the geometry's automatic instancing back on.
void set_slice(Entity e, ID32 slice, SpriteSource source);
void set_material_input(Entity e, ID32 name, SpriteSource source);
void set_blend(Entity e, ID32 blend, SpriteSource source);
void set_size(Entity e, glm::vec2 size, SpriteSource source);
void set_width(Entity e, f32 width, SpriteSource source);
void set_height(Entity e, f32 height, SpriteSource source);
void set_origin(Entity e, glm::vec2 origin, SpriteSource source);
void set_fit(Entity e, ID32 fit, SpriteSource source);
void set_auto_size(Entity e, bool on, SpriteSource source);
void set_flip_h(Entity e, bool on, SpriteSource source);
void set_flip_v(Entity e, bool on, SpriteSource source);
// While an icon shows, the uv also becomes the one restored when the icon is cleared.
void set_uv(Entity e, glm::vec4 uv, SpriteSource source);
void set_color(Entity e, glm::vec4 color, SpriteSource source);
void set_alpha(Entity e, f32 alpha, SpriteSource source);
void set_skew(Entity e, glm::vec2 skew, SpriteSource source);
void set_pixelated(Entity e, bool on, SpriteSource source);
void set_pixelated_aa(Entity e, bool on, SpriteSource source);
void set_billboard(Entity e, BillboardKind kind, glm::vec3 lock, SpriteSource source);

// Effects (the inputs each sends are listed in docs/sprites.md). The dissolve image also picks
// the shared material of the new (image, blend, dissolve image) key.
void set_outline(Entity e, bool enabled, glm::vec4 color, f32 thickness, SpriteSource source);
void set_shadow(Entity e, bool enabled, glm::vec2 offset, glm::vec4 color, f32 softness, SpriteSource source);
void set_dissolve(Entity e, bool enabled, render::Image image, glm::vec4 uv, f32 value, SpriteSource source);
void set_hsv(Entity e, bool enabled, f32 hue_change, f32 saturation, f32 value, bool relative, SpriteSource source);
void set_shine(Entity e, bool enabled, glm::vec4 color, glm::vec2 direction, f32 width, f32 speed, f32 spacing,
               SpriteSource source);
void set_shine_world_time(Entity e, bool on, SpriteSource source);
// The gradient's fields and its curve (kept on the record, not in the block).
struct GradientSettings {
  bool enabled = false;
  curve::Curve curve = {};
  ID32 shape = 0;
  ID32 repeat = 0;
  f32 angle = 0;
  glm::vec2 center{0.5f, 0.5f};
  f32 scale = 1;
  f32 offset = 0;
  f32 speed = 0;
  bool world_time = false;
  f32 deband = 0;
};
void set_gradient(Entity e, const GradientSettings& gradient, SpriteSource source);
// "inherit" follows the world's colour space.
void set_color_space(Entity e, ID32 space, SpriteSource source);

// Getters read the block, except image and material (the record) and uv (the icon's while one
// shows); zero values for an entity without a sprite.
render::Image get_image(Entity e);
render::Material get_material(Entity e);
glm::vec2 get_size(Entity e);
glm::vec2 get_origin(Entity e);
glm::vec2 get_skew(Entity e);
glm::vec4 get_color(Entity e);
f32 get_alpha(Entity e);
glm::vec4 get_uv(Entity e);
bool get_flip_h(Entity e);
bool get_flip_v(Entity e);
BillboardKind get_billboard(Entity e);
ID32 get_blend(Entity e);
ID32 get_fit(Entity e);
bool get_atlas_trimmed(Entity e);
bool get_auto_size(Entity e);
ID32 get_color_space(Entity e);

// --- geometry (vorn.sprite.geometry.cpp) ----------------------------------------------------

// The laid-out quad of a sprite: top-left corner relative to the entity, content size, uv.
struct QuadLayout {
  f64 x0 = 0, y0 = 0;
  f32 w = 0, h = 0;
  glm::vec4 uv{0, 0, 1, 1};
  u8 rotated = 0;
  // The block's flips, read with the layout.
  u8 flip_x = 0, flip_y = 0;
  // The block's size, read with the layout.
  glm::vec2 box{0, 0};
};

// Whole units, halves away from zero (the pixel snap).
f64 snap(f64 v);
QuadLayout layout_quad(const SpriteRecord& record);
void update_geometry(WorldData& world, SpriteWorldData& storage, SpriteRecord& record);
void select_vertices(SpriteWorldData& storage, SpriteRecord& record);
void ensure_own_buffers(SpriteWorldData& storage, SpriteRecord& record);
// May the sprite draw from the shared unit quad (no shape mesh; the shared material or one
// with the geometry-mode input)?
bool may_use_quad(const SpriteRecord& record);
void update_quad(SpriteRecord& record, const QuadLayout& layout);
// The box and local matrix update_quad gives the geometry for a layout.
void quad_placement(const SpriteRecord& record, const QuadLayout& layout, render::Bounds& bounds,
                    render::float4x4& local);
void update_uvs(SpriteRecord& record, const QuadLayout& layout);
void update_rect(SpriteRecord& record, const QuadLayout& layout);
// A slice asset's columns, rows and scale for a sprite: a negative or NaN size reads as 0, a
// scale of 0 or less as 1. A slice sprite that may use the unit quad draws one instance row a
// cell; otherwise six vertices a cell from its own buffers.
void read_slice(ID32 slice, vn::Array<geometry::SliceSegment>& columns, vn::Array<geometry::SliceSegment>& rows,
                f32& scale);
// Gives each active instance row of a slice sprite `world` times the placement of the unit
// quad on the row's cell (its rect input).
void write_row_worlds(SpriteRecord& record, const render::float4x4& world);
// Finds or builds the cache entry of the record's shape.
void build_mesh(WorldData& world, SpriteWorldData& storage, SpriteRecord& record);
// Frees one cache entry (buffers, bundle, index buffer, mesh, memory).
void free_shape_entry(SpriteWorldData& storage, SpriteShapeEntry* entry);

// --- shared materials and effect inputs (vorn.sprite.material.cpp) ---------------------------

// Option ids of the gradient shape (codes 1 to 4), the repeat modes, the HSV modes, blends and
// atlas regions.
constexpr ID32 kGradientShapes[4] = {core::id32("linear"), core::id32("radial"), core::id32("angular"),
                                     core::id32("diamond")};
constexpr ID32 kRepeatClamp = core::id32("clamp");
constexpr ID32 kRepeatRepeat = core::id32("repeat");
constexpr ID32 kHsvRelative = core::id32("relative");
constexpr ID32 kHsvAbsolute = core::id32("absolute");
constexpr ID32 kBlendAlpha = core::id32("alpha");
constexpr ID32 kRegionTrimmed = core::id32("trimmed");
constexpr ID32 kRegionFull = core::id32("full");

u32 gradient_shape_code(ID32 shape);
u32 repeat_code(ID32 repeat);
u64 shared_key(ID32 alt, render::Image image, render::Image dissolve_image, ID32 image_input);
// A sprite draws effects when it has a gradient row, is indexed (palette) or has an effect
// switched on; one that draws none takes the plain alt of its blend and sampling ("plain",
// "pixelated", "pixelated_aa", each also "additive_" and "alpha_premultiplied_"), one that does
// its blend's own alt (alpha: 0), which samples as the sprite's inputs ask.
bool draws_effects(const SpriteRecord& record);
// 0 as the sampler filters, 1 pixelated, 2 pixelated and anti-aliased (the flag alone is nothing).
u32 sampling_of(const SpriteRecord& record);
// The alt of a blend, effects and a sampling of sampling_of (0 to 2).
ID32 shared_alt(ID32 blend, bool effects, u32 sampling);
void get_shared_material(render::Material& out, SpriteWorldData& storage, SpriteRecord& record);
void resolve_color_space(WorldData& world, SpriteRecord& record);
// The palette row and the world's indexed-sprite set (warning once when indexed without a
// valid palette); refresh_palette also writes the palette inputs.
void track_palette(WorldData& world, Entity e, SpriteRecord& record);
void refresh_palette(WorldData& world, Entity e, SpriteRecord& record);
void write_world_time(render::Material material, f32 time);

// The packed gradient and palette inputs.
struct GradientInput {
  i32 row;
  u32 shape;
  u32 repeat;
  u32 flags;
};
struct PaletteInput {
  i32 row;
  f32 cycle_start;
  f32 cycle_count;
  u32 flags;
};
static_assert(sizeof(GradientInput) == 16 && sizeof(PaletteInput) == 16);

// --- the frames track (vorn.sprite.frames.cpp) -------------------------------------------------

constexpr const char* kFramesTrackName = "vorn: type/anim/sprite.frames.anim_track";
constexpr ID32 kFramesTrack = core::id32("vorn: type/anim/sprite.frames.anim_track");
// A track whose runs would expand past this many keys is refused.
constexpr u32 kMaxFrameKeys = 65536;

enum class SpriteFramesKind : u8 { none = 0, grid = 1, images = 2, atlas = 3 };

struct SpriteFrameRun {
  i32 index;
  i32 end;  // 0: the index alone; -1: index + frame count - 1
  f64 duration;
};

// One clip's instance of a frames track: what it shows and the look it restores.
struct SpriteFramesTrack {
  Entity entity = 0;
  SpriteFramesKind kind = SpriteFramesKind::none;
  render::Image restore_image = 0;
  glm::vec2 grid{1, 1};
  render::Image grid_image = 0;
  glm::vec4 restore_uv{0, 0, 1, 1};
  glm::vec2 restore_size{0, 0};
  vn::Array<blocks::BlockAsset> images;
  u32 atlas = 0;  // render::Atlas
  vn::Array<ID32> rects;
  vn::Array<SpriteFrameRun> frames;
  explicit SpriteFramesTrack(vn::Allocator* a);
};

// Defines the track's block type when no asset defined it first.
void define_frames_track();
// The track type's operations (registered by init). The parse rewrites the track's keys from
// its runs (discrete, frame numbers as values) and is null for an entity without a sprite or
// a refused track.
void* anim_track_parse_sprite_image(WorldData& world, blocks::BlockStruct data, vn::Allocator* allocator, Entity entity,
                                    vn::Array<anim::AnimKey>& keys, f64 blend);
void anim_track_tick_sprite_image(WorldData& world, const vn::Array<anim::AnimSample>& samples);
void anim_track_restore_sprite_image(WorldData& world, Entity entity, void* data);
void anim_track_free_sprite_image(WorldData& world, vn::Allocator* allocator, Entity entity, void* data);
// Shows frame `value` (rounded up) of the track on its entity.
void show_frame(const SpriteFramesTrack& track, f64 value);

}  // namespace vorn::world::sprite
