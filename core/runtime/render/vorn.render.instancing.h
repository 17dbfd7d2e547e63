#pragma once

// The least of material instancing that geometries and their instance rows need, until the
// material-instancing service replaces this file: a basis's instancing schema (the fields of
// its instanced material-rate blocks), a material's instanced variant (one value per field,
// with overrides), a geometry's instancing ref (instance rows with a world matrix and
// per-row overrides, an automatic row, an active count, geometry-level overrides) and the
// groups that geometries with equal instancing keys share. Nothing is uploaded here.
// Main thread only.

#include "core/runtime/render/vorn.render.h"

namespace vorn::render {
struct BasisData;
struct MaterialData;
struct GeometryData;
}  // namespace vorn::render

namespace vorn::render::instancing {

using RenderInstance = u32;

// One instanced input: a field of an instanced block, found by its name.
struct Field {
  ID32 name;
  ID32 block_type;
  ID32 library;
  ID32 input;
  MaterialInputType type;
  u32 element_size;
  i32 count;
  u32 offset;  // within a row's values
};

// Fields are kept in basis input order; at most 64 (one override bit each).
constexpr u32 kMaxFields = 64;

struct Schema {
  vn::Array<Field> fields;
  u32 row_bytes = 0;
  explicit Schema(vn::Allocator* a) : fields(a, 4) {}
};

// The instancing schema of a basis from its inputs and material-slot inputs: every non-image
// input held by an instanced material-rate block. Null when nothing is instanced.
Schema* basis_from_inputs(vn::Allocator* a, const BasisData& basis, const vn::Array<const ZEDEInput*>& slot_inputs);
void schema_free(vn::Allocator* a, Schema* schema);
// The field of that name and its index; null (index -1) when absent or no schema.
const Field* basis_find(const Schema* schema, ID32 name, i32* index);
// Bytes of a field's values: element size x max(count, 1).
u32 field_packed_size(const Field& field);

// A material's instanced variant: its own copy of the basis schema and one value per field.
struct MaterialVariant {
  MaterialBasis basis = 0;
  Schema schema;
  vn::Array<u8> values;
  u64 overridden = 0;  // bit per field
  explicit MaterialVariant(vn::Allocator* a) : schema(a), values(a, 8) {}
};

// Attaches a material to its basis's schema (replacing a variant of another basis) and copies
// the material's values into it; releases the variant when the basis has no schema.
void material_from_basis(Material material, MaterialBasis basis);
void material_release(vn::Allocator* a, MaterialData& material);
// Copies the material's input values into its variant (fields the variant overrides keep theirs).
void refresh_from_material(Material material);
// A clone's variant: the source's values and overrides (same schema only).
void material_copy_overrides(Material to, Material from);
MaterialVariant* material_variant(Material material);

// Groups: geometries whose instancing keys (and bases) are equal share one instanced draw.
struct Group {
  u64 key = 0;
  MaterialBasis basis = 0;
  vn::Array<Geometry> members;
  explicit Group(vn::Allocator* a) : members(a, 4) {}
};

// A geometry's instancing state.
struct Ref {
  Geometry geometry = 0;
  MaterialBasis basis = 0;
  Group* group = nullptr;
  Schema schema;
  parray<u32> rows;             // instance ids; items unused, dense order = store order
  vn::Array<float4x4> worlds;   // per store slot
  vn::Array<u8> values;         // per store slot, schema.row_bytes each (row overrides)
  vn::Array<u64> overridden;    // per store slot, bit per field
  vn::Array<u8> geo_values;     // geometry-level overrides
  u64 geo_overridden = 0;
  bool automatic = true;
  RenderInstance automatic_row = 0;
  i32 active = 0;
  explicit Ref(vn::Allocator* a)
      : schema(a), rows(a), worlds(a, 16), values(a, 8), overridden(a, 8), geo_values(a, 8) {}
};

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
bool ref_write_field(Ref& ref, RenderInstance row, i32 field, const void* data);
// The same by store slot (a row's dense index): what writers address.
void ref_write_world_at(Ref& ref, i32 slot, const float4x4& world);
bool ref_write_field_at(Ref& ref, i32 slot, i32 field, const void* data);
bool ref_clear_field(Ref& ref, RenderInstance row, i32 field);
bool ref_row_overridden(const Ref& ref, RenderInstance row, i32 field);
// The value a row draws with: its own override, else the geometry's, else the material's.
const u8* ref_row_value(const Ref& ref, RenderInstance row, i32 field);
const float4x4* ref_row_world(const Ref& ref, RenderInstance row);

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
