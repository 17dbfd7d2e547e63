#pragma once

// Material instancing on the render core: draw groups and refs, instanced materials, input
// overrides at material and instance level, and the CPU side of instanced drawing (draw maps,
// layer marks, statistics).
//
// Geometries whose material sits on an instanced basis share draw groups: a group lives in its
// basis's group map under the key (material batch, geometry tag) and holds the rows of every
// geometry placed in it. Each geometry holds one ref; a ref owns its instances (one implicit
// row while automatic, else the rows added to it), addressed by 32-bit instance ids. Rows move
// when a geometry's tag, material or basis changes; groups that stay empty are freed after the
// reclaim window. Schemas, stores and instanced bases live in
// vorn.render.instancing.{schema,store,basis}.h. Main thread only.

#include "core/runtime/core/vn/parray.h"
#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.instancing.basis.h"
#include "core/runtime/render/vorn.render.instancing.store.h"

namespace vorn::render {
struct BasisData;
struct MaterialData;
struct GeometryData;
}  // namespace vorn::render

namespace vorn::render::instancing {

using InstanceId = u32;

// The reclaim window in frames ("engine.render.instancing.reclaim_frames", read once; 0 turns
// reclaiming off).
constexpr ID32 kSettingReclaimFrames = core::id32("engine.render.instancing.reclaim_frames");
constexpr i32 kReclaimFramesDefault = 300;
// Ids a ref may hold: its handle array has 2^21 - 1 slots.
constexpr i32 kMaxRefIds = (1 << 21) - 2;
// Bytes one block or map buffer of a group may hold (capacity x stride).
constexpr i64 kMaxGroupBufferBytes = i64(1) << 30;

struct InstancedMaterial;

struct Group {
  Store store;                     // one payload per block of the basis
  vn::Array<InputBuffer> buffers;  // one per block, 0 until the first upload
  i32 buffer_capacity = 0;
  InstancedBasis* basis = nullptr;
  u64 batch = 0;  // the material batch it was created for
  u64 key = 0;    // its key in the basis's group map
  // Draw map: one buffer per map slot, the slot in use and the frame the slots count from.
  vn::Array<InputBuffer> map_buffers;
  vn::Array<i32> map_capacity;
  i32 map_slot = -1;
  u64 map_frame = 0;
  vn::Array<u32> map_rows;
  i32 map_count = 0;
  u64 map_mark = 0;   // collect mark of the last map begun
  u64 draw_mark = 0;  // draw mark of the last draw
  u64 stats_frame = 0;
  i32 stats_calls = 0;
  i64 stats_instances = 0;
  i32 stats_largest = 0;
  i32 attached = 0;      // refs whose group this is
  u64 empty_since = 0;   // frame index + 1 when it lost its last row; 0 while it has rows
  i32 emptied_at = -1;   // its place in the basis's `emptied` while listed there
  bool refused_reported = false;  // its buffers were refused (said once until they fit)
  explicit Group(vn::Allocator* a);
};

// The id a new ref's first instance takes (index 1, generation 1 of its id pool).
constexpr InstanceId kFirstRefId = 1u | (1u << 21);

// A ref of a destroyed geometry waits in its renderer's spares for the next one, its fields
// set as a new ref's (vorn.render.instancing.cpp, inst_ref_release): a new field is reset there.
// The fields every attach and collect reads come first, on one line.
struct Ref {
  Group* group = nullptr;
  // The row while the ref holds exactly one instance, else 0: the layer collect reads it
  // without the lists of `ids`. Every change to `ids` ends with ref_ids_changed.
  RowHandle single_row = 0;
  InstancedMaterial* material = nullptr;
  i32 material_at = -1;  // position in the material's refs
  u64 tag = 0;
  InstanceId own_id = 0;  // the implicit row while automatic
  i32 active = 0;
  bool automatic = true;
  // Whether `ids` has given no id since the ref was new.
  bool ids_fresh = true;
  // A new ref's own row is held in `single_row` alone, as id kFirstRefId, `ids` left untouched;
  // ref_unlone writes it into `ids` (as a new ref's first add) before anything else changes them.
  bool lone = false;
  parray<RowHandle> ids;  // instance id -> row handle in the group's store; dense order is add order
  explicit Ref(vn::Allocator* a);
};

struct InstancedMaterial {
  Bag bag;  // material-level values of single-value fields, by full name
  vn::Array<Ref*> refs;
  i32 index = -1;  // entry in the basis's material arrays
  u64 own_id = 0;  // unique per material, from 1
  u64 batch = 0;   // key of its groups; starts as own_id
  MaterialData* owner = nullptr;  // the render core's record (images and stencil for batching)
  vn::Allocator* allocator;
  explicit InstancedMaterial(vn::Allocator* a);
};

// An instanced field and the block that holds it.
struct FieldAt {
  i32 block = -1;
  const SchemaField* field = nullptr;
  explicit operator bool() const { return field != nullptr; }
};

// The trace setting ("engine.render.debug.instancing").
bool trace_on();
// Raised whenever a ref is made, freed or changes group: a writer opened under another value
// may be addressing a state that is gone.
u64 state_epoch();

// ---------------------------------------------------------------------------
// Groups

u64 group_key(const InstancedMaterial& material, u64 tag);
Group* group_find(InstancedBasis& basis, const InstancedMaterial& material, u64 tag);
// The group of that key, made (and initialised for the basis) on first use.
Group* group_for(InstancedBasis& basis, const InstancedMaterial& material, u64 tag);
void group_init(Group& group, InstancedBasis& basis);
i32 group_count(const Group& group);
i32 group_blocks(const Group& group);
RowHandle group_alloc_row(Group& group);
// Frees a row; the group's last row stamps `empty_since`.
void group_free_row(Group& group, RowHandle row);
// Destroys the block and map buffers and the store's payloads.
void group_clear(Group& group);

// ---------------------------------------------------------------------------
// Refs (id 0 is the own row)

// Inline, as the collect of every instanced item in a layer reads them: the row of an id in
// the ref's ids (0 when it has none), the row of id or the own row, the ids in dense order.
inline RowHandle ref_id_row(const Ref& ref, InstanceId id) {
  if (ref.lone) return id == kFirstRefId ? ref.single_row : 0;
  auto& ids = const_cast<parray<RowHandle>&>(ref.ids);
  return parray<RowHandle>::valid(ids, id) ? ids[id] : 0;
}
inline RowHandle ref_slot(const Ref& ref, InstanceId id) {
  if (id == 0) id = ref.own_id;
  return id ? ref_id_row(ref, id) : 0;
}
bool ref_has(const Ref& ref, InstanceId id);
inline i32 ref_count(const Ref& ref) { return ref.lone ? 1 : parray<RowHandle>::size(ref.ids); }
inline InstanceId ref_at(const Ref& ref, i32 index) {
  if (ref.lone) return index == 0 ? kFirstRefId : 0;
  return index >= 0 && index < ref_count(ref) ? ref.ids.handle_at((u32)index + 1) : 0;
}
i32 ref_active(const Ref& ref);
inline void ref_ids_changed(Ref& ref) {
  if (!ref.lone) ref.single_row = ref_count(ref) == 1 ? ref.ids._items.items[1] : 0;
}
// Writes a lone own row into `ids`; its id stays kFirstRefId (the row goes when `ids` refuses it).
void ref_unlone(Ref& ref);
inline i32 ref_dense(const Ref& ref, InstanceId id = 0) {
  if (!ref.group) return -1;
  const RowHandle row = ref_slot(ref, id);
  return row ? store_dense(ref.group->store, row) : -1;
}
// Instances [first, first + count) clipped to the ref's: the store row handle of the first one
// left, the others following it in dense order; null when none is left. `count` becomes the
// number left and `skip` the number clipped from the front.
const RowHandle* ref_rows(const Ref& ref, i32 first, i32& count, i64& skip);
// A new instance (an automatic ref first drops its implicit row); 0 without a group or when
// the ref or the store is full.
InstanceId ref_add(Ref& ref);
void ref_remove(Ref& ref, InstanceId id);
void ref_clear(Ref& ref);
// Adds instances up to n, collapses the world of instances that stop being active; the new
// active count.
i32 ref_set_active(Ref& ref, i32 n);
void ref_set_automatic(Ref& ref, bool on);
void ref_write_world(Ref& ref, const float4x4& world, InstanceId id = 0);
// The world of `count` instances from dense position `first` (clipped to the ref's rows), each
// from the next matrix; the instances written.
i32 ref_write_world_rows(Ref& ref, i32 first, i32 count, const float4x4* worlds);
void ref_set_material(Ref& ref, InstancedMaterial* material);
void ref_detach(Ref& ref);
// Places the ref in the group of (basis, material, tag), carrying its rows.
void ref_migrate(Ref& ref, InstancedMaterial& material, InstancedBasis& basis, u64 tag);
// Drops every row, then joins the group of (basis, material, tag).
void ref_attach(Ref& ref, InstancedMaterial& material, InstancedBasis& basis, u64 tag);
// Copies the owned fields of an old row to a row of another basis, by full name.
void carry_row(const InstancedBasis& old_basis, Group& old_group, i32 old_dense, const InstancedBasis& new_basis,
               Group& new_group, i32 new_dense);

// ---------------------------------------------------------------------------
// Geometries and materials

u64 geo_tag(const GeometryData& geometry);
// Attaches or refreshes the geometry's ref, or detaches it when its material or basis is not
// instanced.
void geo_refresh_tag(Renderer* r, GeometryData& geometry);
void geo_detach(GeometryData& geometry);
// Writes world x local into the geometry's implicit row (after either changes).
void geo_write_world(GeometryData& geometry);

void material_from_basis(MaterialData& material, InstancedBasis& basis);
u64 material_batch_key(const InstancedMaterial& material, const InstancedBasis& basis);
bool material_batch_update(InstancedMaterial& material, const InstancedBasis& basis);
void material_rebind_refs(InstancedBasis& basis, InstancedMaterial& material);
void material_refresh_batch(Renderer* r, Material material);
// Detaches every ref of the material and frees its batch's empty groups.
void material_release(InstancedMaterial& material);
void material_release_index(InstancedMaterial& material, InstancedBasis* basis);
// Moves a material's instancing state to a new basis (null when it has none).
void material_rebase(MaterialData& material, InstancedBasis* old_basis, InstancedBasis* new_basis);
// Releases and frees a material's instancing state.
void material_instancing_free(MaterialData& material);
void material_stamp_row(const InstancedMaterial& material, const InstancedBasis& basis, Group& group, i32 dense);
void stamp_mat_index(i32 index, const InstancedBasis& basis, Group& group, i32 dense);

void basis_reclaim_groups(InstancedBasis& basis, u64 frame, u64 window);
void basis_free_batch_groups(InstancedBasis& basis, u64 batch);
void basis_release_groups(InstancedBasis& basis);
// Once per frame from the render tick.
void reclaim_tick(Renderer* r);
// Frees the renderer's spare refs (those of destroyed geometries, kept for the next ones).
void spares_free(Renderer* r);
// The reclaim window in ticks, read from its setting once (0 or negative: never reclaimed).
i32 reclaim_window();
// Forgets the window read, so that the next reclaim reads the setting again.
void forget_reclaim_window();

// ---------------------------------------------------------------------------
// Overrides

bool material_values_set(InstancedMaterial& material, InstancedBasis& basis, ID32 name, const void* data);
bool material_values_clear(InstancedMaterial& material, InstancedBasis& basis, ID32 name, const void* def);
// The field exists and the bag (or the owner's list of set inputs) holds the name.
bool material_input_overrides(const InstancedMaterial& material, const InstancedBasis& basis, ID32 name);

bool ref_input_set(Ref& ref, ID32 name, const void* data, InstanceId id = 0);
bool ref_write_field_at(Ref& ref, const SchemaField& field, i32 block, const void* data, i32 dense);
// A field of `count` instances from dense position `first` (clipped to the ref's rows), the
// value of instance first + i at data + i * data_stride; the instances written.
i32 ref_write_field_rows(Ref& ref, const SchemaField& field, i32 block, i32 first, i32 count, const void* data,
                         i64 data_stride);
bool ref_input_clear(InstancedMaterial* material, Ref& ref, ID32 name, InstanceId id = 0);
bool ref_input_overrides(const Ref& ref, ID32 name, InstanceId id = 0);
bool ref_input_get(Ref& ref, ID32 name, void* out, i32 out_size, bool* owned, InstanceId id = 0);
void ref_write_input(Ref& ref, i32 block, ID32 bare_name, const void* data, InstanceId id = 0);
FieldAt ref_field(const Ref& ref, ID32 name);

// Renderer entry points (handles).
InstancedMaterial* material_lookup(Renderer* r, Material material, InstancedBasis** basis);
FieldAt material_find_field(Renderer* r, Material material, ID32 name);
bool material_input_set(Renderer* r, Material material, ID32 name, const void* data);
bool material_input_clear(Renderer* r, Material material, ID32 name);
bool material_input_overrides(Renderer* r, Material material, ID32 name);
Ref* geometry_ref(Renderer* r, Geometry geometry);
FieldAt geometry_find_field(Renderer* r, Geometry geometry, ID32 name);
GeometryData* geometry_instanced(Renderer* r, Geometry geometry, ID32 name);
bool geometry_input_set(Renderer* r, Geometry geometry, ID32 name, const void* data, InstanceId id = 0);
bool geometry_input_clear(Renderer* r, Geometry geometry, ID32 name, InstanceId id = 0);
bool geometry_input_overrides(Renderer* r, Geometry geometry, ID32 name, InstanceId id = 0);
bool geometry_input_get(Renderer* r, Geometry geometry, ID32 name, void* out, i32 out_size, bool* owned,
                        InstanceId id = 0);

// ---------------------------------------------------------------------------
// Draw maps and layer marks

void group_map_begin(Group& group);
void group_map_push(Group& group, i32 dense);
// Pushes the geometry's visible rows (a world with an all-zero upper 3x3 is hidden).
void geo_collect_rows(const GeometryData& geometry);
// Begins the group's map once per mark (appending it to `collected`), then pushes the rows.
Group* geo_group_collect(const GeometryData& geometry, vn::Array<Group*>& collected, u64 mark);
// geo_collect_rows, geo_group_collect and geo_group_drawn given the geometry's instancing
// record (its `instancing`), for callers that keep it and spare the geometry record's line.
void ref_collect_rows(const Ref* ref);
Group* ref_group_collect(const Ref* ref, vn::Array<Group*>& collected, u64 mark);
bool ref_group_drawn(const Ref* ref, u64 mark);
// Hints for a collect loop, a few records ahead: stage 0 fetches the instancing record, stage 1
// (later, once it has arrived) the lists the collect reads through it.
void ref_collect_prefetch(const Ref* ref, int stage);
u64 collect_mark_next();
// The group when this geometry draws it under the mark; null (covered) when another did.
Group* geo_group_first_draw(const GeometryData& geometry, u64 mark, bool* covered);
bool geo_group_drawn(const GeometryData& geometry, u64 mark);
void group_draw_stats(const GeometryData& geometry, i32 instances);

// ---------------------------------------------------------------------------
// Uploads and bindings (vorn.render.instancing.upload.cpp)

// Writes the dirty spans of every block into the group's buffers, recreating them (capacity
// doubled, every row written) when the rows outgrow them. False when the buffers the rows need
// are past the cap: nothing is written and the group must not draw.
bool group_upload_blocks(Group& group);
// Writes the current map slot's rows (padded to four) into its buffer, grown as needed.
void group_map_upload(Group& group);
InputBuffer group_map_buffer(const Group& group);
// Blocks, then the map; a group whose blocks are refused maps nothing.
void group_upload(Group& group);
void groups_upload(const vn::Array<Group*>& collected);
InputBinding group_map_binding(const Group& group);
bool geo_map_binding(const GeometryData& geometry, InputBinding* out);
InputBinding group_block_binding(const Group& group, i32 block);
// The draw block's buffer, which stands in for the per-draw constants.
bool geo_draw_block_binding(const GeometryData& geometry, InputBinding* out);
// The bindings of every bound block and the instance count (the mapped rows); false when
// nothing is mapped.
bool group_bind(const Group* group, vn::Array<InputBinding>& bindings, i32* instances);
bool geo_group_bind(const GeometryData& geometry, u64 mark, vn::Array<InputBinding>& bindings, i32* instances,
                    bool* covered);
bool geo_bind(const GeometryData& geometry, vn::Array<InputBinding>& bindings, i32* instances);

struct InstancingStats {
  i32 materials = 0;
  i32 groups = 0;
  i32 empty_groups = 0;
  i64 rows = 0;
  i32 buffers = 0;
  i32 largest = 0;
};
void instancing_stats(Renderer* r, InstancingStats& out);

struct GroupReport {
  ID32 basis_name = 0;
  u64 key = 0;
  i32 rows = 0;
  i32 calls = 0;  // draw statistics of the current or previous frame, else 0
  i64 instances = 0;
  i32 largest = 0;
  i32 capacity = 0;
  i32 blocks = 0;
  i64 bytes = 0;
  i32 materials = 0;  // distinct materials of the geometries drawing through it
  Material first_material = 0;
  ID32 first_basis_name = 0;
  u32 vertices = 0;  // Vertices handle
  u64 vert_count = 0;
};
void instancing_group_report(Renderer* r, vn::Array<GroupReport>& out);

}  // namespace vorn::render::instancing
