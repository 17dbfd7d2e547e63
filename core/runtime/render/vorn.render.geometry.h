#pragma once

// Geometries: the unit the renderer draws. A geometry holds one material, one vertex bundle
// (vorn.render.vertices.h), a primitive type and vertex range, a world matrix with local and
// world bounds and a bounding sphere, and draw-time settings: stencil references (511 = keep
// the material's), a scissor (used when width and height are above 0), an instance count, an
// optional indirect draw, per-geometry input buffers and render-layer overrides. Render sets
// hold geometries for culling and gathering (vorn.render.set.h); geometries whose material is
// instanced carry instance rows (vorn.render.instances.h).
//
// Handles live in `Renderer::_geo`. Setters ignore a dead handle; getters give the zero value.
// Main thread only; nothing here may change a geometry while a layer gather reads it.

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.vertices.h"

namespace vorn::render {

namespace instancing {
struct Ref;
}
struct SetBVHData;

// A geometry's place in the tree of one set that lists it: the slot, -1 while the tree leaves
// it out (or is not built), and with a slot the set's tree data (freed only with the set, which
// first leaves every owner list).
struct SetSlot {
  i32 slot = -1;
  SetBVHData* tree = nullptr;
};

using GeometryIndirect = backend::IndirectArgs;

// A per-geometry input buffer: replaces a material's input block of that name when drawing.
struct GeometryInputBuffer {
  ID32 name;
  InputBuffer buffer;
  u32 index;
  u32 count;
};

// Stencil reference meaning "not set": the draw keeps its material's reference.
constexpr u32 kStencilNotSet = 511;
// Flag bit: the geometry never shares an instanced draw.
constexpr u32 kGeometryNoBatching = 1u;

struct GeometryData {
  float4x4 world;
  float4x4 local;
  Bounds bounds{};        // local box
  Bounds world_bounds{};  // the local box carried into world space
  f32 sphere[4] = {0, 0, 0, 0};
  u32 view_metrics[4] = {0, 0, 0, 0};  // slot 0: the geometry's own record
  PrimitiveType primitive = PrimitiveType::triangles;
  Material material = 0;
  MaterialBasis basis = 0;
  u64 vert_count = 0;
  u64 vert_start = 0;
  u64 instance_count = 1;
  // Beside material, basis and instance count: the line a layer's encoder reads of every
  // instanced item.
  instancing::Ref* instancing = nullptr;
  Geometry self = 0;
  u32 flags = 0;
  GeometryIndirect indirect{};  // all zero: a direct draw
  bool material_owned = false;
  bool material_check_pending = false;  // the material's check waits for the bundle's last buffer
  Vertices check_listed_on = 0;          // the bundle whose waiting list holds it while it waits
  u32 stencil_back = kStencilNotSet;
  u32 stencil_front = kStencilNotSet;
  f32 scissor[4] = {0, 0, 0, 0};  // x, y, width, height
  Vertices vertices = 0;
  bool vertices_owned = false;
  vn::Array<GeometryInputBuffer> input_buffers;
  vn::Array<ID32> layer_include;
  vn::Array<ID32> layer_exclude;
  vn::Array<u32> sets;  // the tracked render sets that hold it
  vn::Array<SetSlot> set_slots;  // beside `sets`, entry for entry
  u8 bounds_warned = 0;  // the render sets warned once that its bounds are not finite
  u32 instance_group = 0;
  ID32 debug_names[2] = {0, 0};  // what the render debug view shows

  explicit GeometryData(vn::Allocator* a);
};

// Adds a record whose first 16 bytes are `key`; 0 without a renderer.
u32 view_metrics_create(const u8 key[16]);
bool view_metrics_valid(u32 handle);
void view_metrics_destroy(u32 handle);
// The sphere of a record: view_metrics_get (vorn.render.view.h).

// Slab test of a ray against a local box; false for a box with an all-zero radius. `t` is
// the entry distance along the (normalised) direction, negative when the origin is inside.
bool bounds_intersect_ray(const Bounds& box, glm::vec3 origin, glm::vec3 direction, f32& t);

// Sets the material (a private copy when `clone`), warns when the bundle cannot feed its
// basis (the material is set all the same), caches the basis, refreshes instancing. A bundle
// whose layout fits but that still lacks a buffer the basis reads is checked when a later
// set_vertex_buffer or set_vertices completes it (nothing is logged before).
void geometry_set_material(Geometry geometry, Material material, bool clone);

namespace geometry {

// A geometry with its own bundle in the basis's vertex layout and a view-metrics record.
// 0 (with an error line) for a dead material or without a renderer.
Geometry create(PrimitiveType primitive, Material material, u64 vert_count);
// As create, drawing from `vertices`, a bundle it does not own and leaves as it is (a dead
// bundle handle makes one of its own, as create does). No group of its own in passing: many
// geometries on one bundle place their rows in one instancing group from the start.
Geometry create_on(PrimitiveType primitive, Material material, u64 vert_count, Vertices vertices);
// Where a geometry starts: its world and local matrices and its local box.
struct Placement {
  float4x4 world;
  float4x4 local;
  Bounds bounds;
};
// As create_on followed by set_aabb, set_local and set_world with `at`, in one step: the
// instance row's world and the world bounds are written once.
Geometry create_on_at(PrimitiveType primitive, Material material, u64 vert_count, Vertices vertices,
                      const Placement& at);
// As create, with the bundle's index buffer (not owned) and index type (1 16-bit, 2 32-bit).
Geometry create_indexed(PrimitiveType primitive, Material material, u64 vert_count, u32 index_type,
                        IndexBuffer index_buffer);
// Leaves every set, frees the owned material copy, bundle and view-metrics record, detaches
// instancing. A dead handle does nothing.
void destroy(Geometry geometry);
bool valid(Geometry geometry);
// The record of a live geometry, null otherwise (for the draw encoder; do not keep it).
const GeometryData* data(Geometry geometry);
// A copy sharing the bundle and material (owning neither), with no view-metrics record, in no
// set, identity local matrix and zero world bounds until its world or bounds are next set.
Geometry clone(Geometry geometry);

void set_flags(Geometry geometry, u32 flags);
u32 get_flags(Geometry geometry);
bool has_flag(Geometry geometry, u32 mask);
Material get_material(Geometry geometry);
MaterialBasis get_basis(Geometry geometry);
PrimitiveType get_primitive(Geometry geometry);

void set_world(Geometry geometry, const float4x4& world);
// Asks for the lines set_world reads and writes, for a caller about to move many geometries one
// after another, each stage reading only what the one before it brought: stage 2 the pool's
// entries of the handle, stage 3 the cell holding the record's address, stage 0 the geometry's
// record, stage 1 the records it points at.
void prefetch(Geometry geometry, int stage = 0);
float4x4 get_world(Geometry geometry);
void set_local(Geometry geometry, const float4x4& local);
float4x4 get_local(Geometry geometry);
void set_aabb(Geometry geometry, glm::vec3 center, glm::vec3 radius);
Bounds get_aabb(Geometry geometry);
Bounds get_world_aabb(Geometry geometry);
// Centre and radius of the bounding sphere of the world bounds.
glm::vec4 get_sphere(Geometry geometry);
// Appends the 8 world corners: signs (x, y, z) -,-,+ +,-,+ +,+,+ -,+,+ -,-,- +,-,- +,+,- -,+,-.
void get_world_obb(Geometry geometry, vn::Array<glm::vec3>& out);
// Tests a world ray against the local box; on a hit `distance` is the world distance from the
// origin to the entry point, on a miss 0.
bool obb_intersect_ray(Geometry geometry, glm::vec3 origin, glm::vec3 direction, f32& distance);

void set_vert_count(Geometry geometry, u64 count);
u64 get_vert_count(Geometry geometry);
void set_vert_start(Geometry geometry, u64 start);
u64 get_vert_start(Geometry geometry);
void set_instance_count(Geometry geometry, u64 count);
u64 get_instance_count(Geometry geometry);
void set_instance_group(Geometry geometry, u32 group);
u32 get_instance_group(Geometry geometry);
void set_stencil_references(Geometry geometry, u32 back, u32 front);
// back, front.
void get_stencil_references(Geometry geometry, u32 out[2]);
void set_scissor(Geometry geometry, glm::vec4 scissor);
glm::vec4 get_scissor(Geometry geometry);

Vertices get_vertices(Geometry geometry);
// Replaces the bundle (destroying the previous one when owned).
void set_vertices(Geometry geometry, Vertices vertices, bool owned);
// Binds a buffer at a bundle slot, not owned; a device vertex buffer the device does not know
// is refused with an error line. Makes an owned bundle without a layout when there is none.
void set_vertex_buffer(Geometry geometry, i32 slot, u32 buffer, BufferKind kind);
u32 get_vertex_buffer(Geometry geometry, i32 slot);
// Appends, in slot order, every slot buffer the device reports as a live vertex buffer.
void get_vertex_buffers(Geometry geometry, vn::Array<u32>& out);
// Appends the slot numbers of those buffers.
void get_vertex_buffer_slots(Geometry geometry, vn::Array<i32>& out);
// The bundle's index buffer; 0 when the bundle is missing, not indexed, or holds a buffer the
// device does not know.
IndexBuffer get_index_buffer(Geometry geometry);
// Replaces the index buffer of an indexed bundle (type and ownership stay); a buffer the
// device does not know, or a bundle that is not indexed, is refused with an error line.
void set_index_buffer(Geometry geometry, IndexBuffer buffer);
// "invalid geometry handle", null without a bundle, else the slot binding check.
const char* compatibility_error(Geometry geometry, Material material);

// Indirect draws. A null buffer, a buffer without BufferUsage::indirect or a missing device
// capability is refused with an error line and leaves the record as it was.
void set_indirect(Geometry geometry, InputBuffer args, u64 offset, u64 draw_count, u64 stride);
void set_indirect_count(Geometry geometry, InputBuffer args, u64 args_offset, InputBuffer count, u64 count_offset,
                        u64 max_draws, u64 stride);
void clear_indirect(Geometry geometry);
GeometryIndirect get_indirect(Geometry geometry);

// Per-geometry input buffers: a name of 0 does nothing, a buffer of 0 clears; an entry of that
// name is replaced in place, else appended.
void set_input_buffer(Geometry geometry, ID32 name, InputBuffer buffer, u32 index, u32 count);
void clear_input_buffer(Geometry geometry, ID32 name);

// Render layers in addition to the basis's, and layers never drawn on (exclude wins).
void layer_include_add(Geometry geometry, ID32 layer);
void layer_exclude_add(Geometry geometry, ID32 layer);
void layer_include_remove(Geometry geometry, ID32 layer);
void layer_exclude_remove(Geometry geometry, ID32 layer);
// Whether the geometry draws on a layer: its basis lists it or it is included, and it is not
// excluded.
bool on_layer(Geometry geometry, ID32 layer);

// Two geometries may share one instanced draw only when their keys (and bases) are equal.
u64 instancing_key(Geometry geometry);
// The geometry's instancing schema has a field of that name; its size in bytes (0 when absent).
bool has_instanced_input(Geometry geometry, ID32 input);
u32 instanced_input_size(Geometry geometry, ID32 input);
// Geometry-level overrides of instanced inputs (declared with the instance rows' operations in
// vorn.render.instances.h).

}  // namespace geometry

// The geometry record behind a live handle for the render core's own sources; null otherwise.
GeometryData* geometry_record(Geometry geometry);

}  // namespace vorn::render
