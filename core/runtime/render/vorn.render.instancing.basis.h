#pragma once

// Instanced bases: what `basis_from_inputs` makes of a material basis's shader inputs when it
// is defined. One block per `#instanced` input block (its schema laid out std140), the draw
// map input ("InstanceMap"), the draw-rate block with its `world` field, and for a block that
// is the `_inst` twin of a uniform block, the `_mat` array through which each instance reads
// its material's values (one entry per material index). Also whether the basis's materials
// may share draw groups (batching). Main thread only.

#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.instancing.schema.h"

namespace vorn::render {
struct BasisData;
}  // namespace vorn::render

namespace vorn::render::instancing {

struct Group;

// Limits on blocks read from shader libraries: a field past them drops the instanced basis.
constexpr i32 kMaxArrayCount = 4096;
constexpr i32 kMaxRowBytes = 65536;

struct InstancedBlock {
  Schema schema;
  ID32 library = 0, block_type = 0, input = 0;
  i32 binding = -1;
  bool inherit = false;  // the input is the `_inst` twin of a uniform block
  ID32 twin = 0;         // the input name without `_inst`
  ID32 array_input = 0;  // the `_mat` array input, 0 for none
  i32 array_binding = -1;
  InputBuffer array_buffer = 0;
  explicit InstancedBlock(vn::Allocator* a) : schema(a) {}
};

struct InstancedBasis {
  vn::Allocator* allocator;
  vn::Array<InstancedBlock*> blocks;  // owned, in input order
  vn::Hash<Group*> groups;            // draw groups by key, owned
  vn::Array<Group*> emptied;          // the groups stamped `empty_since`, which reclaim looks at
  bool batches = false;
  i32 draw_block = -1;
  i32 world_offset = -1;
  SchemaField world{};
  i32 map_binding = -1;
  ID32 map_library = 0, map_block_type = 0, map_input = 0;
  i32 mat_count = 0;     // material indices ever handed out
  i32 mat_capacity = 0;  // entries every material array holds
  vn::Array<i32> free_mat;
  bool layout_reported = false;  // a block buffer's element size differed from its stride
  u64 serial = 0;  // differs between any two records ever made: holders of rows laid out for one
                   // tell a redefined basis by it
  // basis_find's index, full name -> block << 32 | field: rebuilt when the block count or the
  // newest schema revision over the blocks differs from what it was built for.
  mutable vn::Hash<u64> by_name;
  mutable u64 by_name_blocks = ~0ull, by_name_revision = 0;
  explicit InstancedBasis(vn::Allocator* a) : allocator(a), blocks(a), groups(a), emptied(a), free_mat(a), by_name(a) {}
};

// Builds the basis's instancing state from its stage inputs (the basis has none yet): sets
// `basis.instancing`, or leaves it null when nothing is instanced or a block cannot be laid out.
void basis_from_inputs(Renderer* r, BasisData& basis, const vn::Array<const ZEDEInput*>& inputs);
// The library's description of a block type; null for a zero type, an unknown library or type.
const ZEDEInputBlock* library_input_block(Renderer* r, ID32 library, ID32 block_type);

i32 basis_add_block(InstancedBasis& basis, ID32 library, ID32 block_type, ID32 input, i32 binding);
i32 basis_block_count(const InstancedBasis& basis);
Schema& basis_schema(InstancedBasis& basis, i32 block);
const Schema& basis_schema(const InstancedBasis& basis, i32 block);
// The newest schema revision over the blocks (0 for none): with the serial and the block count
// it tells a holder of a field's place whether the layout it was found in still stands.
inline u64 basis_layout(const InstancedBasis& basis) {
  u64 revision = 0;
  for (const InstancedBlock* k : basis.blocks)
    if (k->schema.revision > revision) revision = k->schema.revision;
  return revision;
}
// The first field of that full name over the blocks in order, and its block (-1 when none); an
// index by name answers, made again on the first look-up after a block or field was added.
const SchemaField* basis_find(const InstancedBasis& basis, ID32 full_name, i32* block);
// The draw block's mat4 `world`, null when there is none.
const SchemaField* basis_world_field(const InstancedBasis& basis);
// The input is the map input, an instanced block's input or one of their material arrays.
bool basis_has_instanced_input(const InstancedBasis& basis, ID32 library, ID32 block_type, ID32 input);
// The inheriting block whose twin is this input has a material array with a buffer.
bool basis_twin_has_array(const InstancedBasis& basis, ID32 library, ID32 block_type, ID32 input);

// "name_inst" -> "name" / "name_mat" -> "name"; false for null, no suffix, the suffix alone,
// or a remainder that does not fit the buffer with its zero.
bool twin_name_of(const char* name, char* out, u64 out_size);
bool mat_name_of(const char* name, char* out, u64 out_size);

// Material indices: the last freed one first, else the next new one; the arrays grow to hold it.
i32 mat_index_alloc(InstancedBasis& basis);
void mat_index_free(InstancedBasis& basis, i32 index);
void mat_array_grow(InstancedBasis& basis, i32 needed);
// Where a material's value of an inheriting block's field goes: that block's array buffer,
// the field's "array.field" name and the material's entry. False otherwise.
bool mat_array_route(const InstancedBasis& basis, i32 mat_index, ID32 full_name, InputBuffer* buffer, ID32* field,
                     i32* entry);

// Whether the basis's materials share groups (`batches`), with the line that says why.
void basis_decide_batching(BasisData& basis);
// Releases the groups, destroys the blocks and their material arrays; the record stays usable, empty.
void basis_clear(InstancedBasis& basis);
// basis_clear, then frees the record.
void basis_destroy(InstancedBasis* basis);

}  // namespace vorn::render::instancing
