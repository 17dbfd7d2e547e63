#pragma once

// What geometries and their instance rows need of material instancing until draw groups and
// refs replace it: a material's instanced values (a one-row store over its basis's blocks,
// with overrides), a geometry's instancing ref (instance rows in a store with one payload per
// block and a world matrix each, an automatic row, an active count, geometry-level overrides)
// and the groups that geometries with equal instancing keys share. Schemas, stores and the
// instanced basis itself live in vorn.render.instancing.{schema,store,basis}.h. Nothing is
// uploaded here. Main thread only.

#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.instancing.basis.h"
#include "core/runtime/render/vorn.render.instancing.store.h"

namespace vorn::render {
struct BasisData;
struct MaterialData;
struct GeometryData;
}  // namespace vorn::render

namespace vorn::render::instancing {

using RenderInstance = u32;

// An instanced field and the block that holds it.
struct FieldAt {
  i32 block = -1;
  const SchemaField* field = nullptr;
  explicit operator bool() const { return field != nullptr; }
};

// The live instancing state of a basis handle, null when it has none.
const InstancedBasis* basis_instancing(MaterialBasis basis);
// The field of that full name in a basis handle's instancing state.
FieldAt basis_field(MaterialBasis basis, ID32 full_name);

// A material's instanced values: one row per block of its basis (a store with one row), whose
// flags mark the values set on the instanced path.
struct MaterialVariant {
  MaterialBasis basis = 0;
  u64 serial = 0;  // the instancing state the rows are laid out for
  Store values;
  explicit MaterialVariant(vn::Allocator* a) : values(a) {}
};

// Attaches a material to its basis's instancing state (replacing a variant of another basis or
// layout) and copies the material's values into it; releases the variant when the basis has none.
void material_from_basis(Material material, MaterialBasis basis);
void material_release(vn::Allocator* a, MaterialData& material);
// Copies the material's input values into its variant (fields the variant overrides keep theirs).
void refresh_from_material(Material material);
// A clone's variant: the source's values and overrides (same layout only).
void material_copy_overrides(Material to, Material from);
MaterialVariant* material_variant(Material material);

// Groups: geometries whose instancing keys (and bases) are equal share one instanced draw.
struct Group {
  u64 key = 0;
  MaterialBasis basis = 0;
  vn::Array<Geometry> members;
  explicit Group(vn::Allocator* a) : members(a, 4) {}
};

// A geometry's instancing state. Both stores hold one payload per block of the basis; the
// rows store has one more, the rows' world matrices (64 bytes each).
struct Ref {
  Geometry geometry = 0;
  MaterialBasis basis = 0;
  u64 serial = 0;  // the instancing state the stores are laid out for
  Group* group = nullptr;
  Store rows;      // instance rows, in dense order
  Store geo;       // one row: geometry-level overrides
  bool automatic = true;
  RenderInstance automatic_row = 0;
  i32 active = 0;
  explicit Ref(vn::Allocator* a) : rows(a), geo(a) {}
};

// The instancing state a ref's stores are laid out for, null when its basis changed since.
const InstancedBasis* ref_basis(const Ref& ref);
// The field of that full name for a ref, empty when absent or stale.
FieldAt ref_field(const Ref& ref, ID32 full_name);

// Attaches the geometry when its material has an instanced variant and its basis a schema
// (creating the ref in automatic mode and placing it in the group of its key), else detaches
// it. A basis whose schema changed gives a fresh ref.
void geo_refresh(GeometryData& geometry);
void geo_detach(GeometryData& geometry);
// The key of the group a geometry's draws share (see geometry::instancing_key).
u64 geometry_key(const GeometryData& geometry);

// Row operations of a ref.
bool ref_row_valid(const Ref& ref, RenderInstance row);
i32 ref_row_count(const Ref& ref);
// Adds a row: world of the geometry, no overrides. 0 when the pool refuses.
RenderInstance ref_add(Ref& ref);
void ref_remove(Ref& ref, RenderInstance row);
void ref_clear(Ref& ref);
i32 ref_active(const Ref& ref);
RenderInstance ref_at(const Ref& ref, i32 dense);
// The row's store slot, -1 when none.
i32 ref_dense(const Ref& ref, RenderInstance row);
void ref_write_world(Ref& ref, RenderInstance row, const float4x4& world);
// Writes a field of a row and marks it overridden there.
bool ref_write_field(Ref& ref, RenderInstance row, const FieldAt& field, const void* data);
// The same by store slot (a row's dense index): what writers address.
void ref_write_world_at(Ref& ref, i32 slot, const float4x4& world);
bool ref_write_field_at(Ref& ref, i32 slot, const FieldAt& field, const void* data);
bool ref_clear_field(Ref& ref, RenderInstance row, const FieldAt& field);
bool ref_row_overridden(const Ref& ref, RenderInstance row, const FieldAt& field);
// The value a row draws with: its own override, else the geometry's, else the material's.
const u8* ref_row_value(Ref& ref, RenderInstance row, const FieldAt& field);
bool ref_row_world(Ref& ref, RenderInstance row, float4x4* out);

// Geometry- and material-level overrides (names not in the schema are warned about).
bool geometry_input_set(GeometryData& geometry, ID32 input, const void* data);
bool geometry_input_clear(GeometryData& geometry, ID32 input);
bool geometry_input_overridden(const GeometryData& geometry, ID32 input);
bool material_input_set(Material material, ID32 input, const void* data);
bool material_input_clear(Material material, ID32 input);
bool material_input_overridden(Material material, ID32 input);

// Logging of attach decisions (off by default).
void set_logging(bool on);
bool logging();

// Raised whenever a ref is made, freed or changes group: a writer opened under another value
// may be addressing a state that is gone.
u64 state_epoch();

// The geometries that share a group with `geometry` (itself included); 0 when not attached.
i32 group_size(Geometry geometry);

}  // namespace vorn::render::instancing
