#pragma once

// Materials: one instance of a material basis with its own copy of every material input, the
// input buffers that feed them to the shaders, a source id and two stencil references.
// Creating from a basis (or a basis name and alt), switching among the alts of one basis,
// cloning, writing inputs, the material instance file ("VORNMATI") and destruction. Main
// thread only.

#include "core/runtime/render/vorn.render.basis.h"

namespace vorn::render {

struct MaterialData {
  u32 source_id = 0;
  MaterialBasis basis = 0;
  u32 stencil_back = 0, stencil_front = 0;
  vn::Array<MaterialInput> inputs;  // one per basis input, in its order; each owns its values
  vn::Array<ID32> overridden;       // inputs written after creation, each once
  vn::Array<BasisSlot> slots;       // the basis's slots with the material's own buffers filled in
  vn::Array<BasisBinding> bindings;
  void* instancing = nullptr;  // the instancing record; none until material instancing exists
  u8* values = nullptr;        // one block holding every input's values (each 8-aligned)
  u64 values_size = 0;         // values outside the block are owned by their input

  explicit MaterialData(vn::Allocator* a) : inputs(a, 8), overridden(a, 4), slots(a, 4), bindings(a, 4) {}
};

// Creates a material from a live basis; `out` is 0 (with an error line) for a dead basis.
void create_material_from_basis(Material& out, Renderer& render, MaterialBasis basis);
// Copies values into an input (element size x max(count, 1) bytes) and pushes them to the
// input's buffer when it has one. Nothing for an input of type 0 or null elements.
void material_input_write(MaterialInput& input, const void* elements);
// Points every input of a material at the buffer, field and entry that hold it under `basis`
// and writes its current values there.
void bind_material_inputs(MaterialData& material, const BasisData& basis);
// After its basis is redefined: every input the material never wrote takes the basis's value
// of the same name, type, element size and count; written inputs keep theirs.
void material_follow_defaults(MaterialData& material, const BasisData& basis);
// A new material of the source's basis with new buffers and the source's values.
void material_clone(Material& out, Material source);
// The renderer's fallback material, 0 without a renderer.
Material get_default_material();
// Reads a "VORNMATI" file of `length` bytes; `out` is 0 when the file or its basis is refused
// (one error line). Records naming inputs the material lacks are ignored.
void load_material_instance(Material& out, const u8* bytes, u64 length);

namespace material {
// Resolves the alt (0: the base) and creates a material; 0 with a log line for an unknown basis.
void create(Material& out, ID32 basis, ID32 alt);
bool valid(Material material);
// The record of a live material, null otherwise.
MaterialData* data(Material material);
// Switches to another alt of the same base; false for a dead material or basis, or a basis of
// another root (warned). True without work for the current basis.
bool set_basis(Material material, MaterialBasis basis);
// The first input of that name, null when absent or the material is dead.
MaterialInput* find_input(Material material, ID32 name);
void set_stencil_references(Material material, u32 back, u32 front);
void set_source_id(Material material, u32 source_id);
// Destroys the material's own buffers and its record; a stale handle is refused with a line.
void destroy(Material material);
// Exchanges the records behind two live handles once the submit worker is idle (a reload keeps
// the asset's handle this way).
void swap_records(Material a, Material b);

// Input access.
bool has_input(Material material, ID32 name);
// The basis and source id of a live material (0 for a dead one, with an error line).
MaterialBasis basis_of(Material material);
ID32 get_source_id(Material material);
// Appends, in input order, every input a script may see: not hidden ('_' first or "._" inside)
// and not the "<image>_flags" companion of an image input.
void get_input_list(Material material, vn::Array<ID32>& out);
// The element size of the first input of that name; 0 when absent.
u32 get_input_element_size(Material material, ID32 name);
// Writes `element_size`-byte elements into an input and marks it overridden. An absent input
// or another element size changes nothing (the size mismatch logs an error).
void set_input(Material material, ID32 name, const void* data, i32 element_size, bool allow_missing);
// Puts an image into the first word of element 0 (of element i for the list form, at most the
// input's element count); absent or non-image inputs only log.
void set_input_image(Material material, ID32 name, Image image);
void set_input_images(Material material, ID32 name, const Image* images, i32 count);
// The first word of the input's first element; 0 when absent.
Image get_input_image(Material material, ID32 name);
// Appends the name to the overridden inputs unless it is there.
void mark_overridden(Material material, ID32 name);
// One input's debug line; every input of a material under one label.
void dump_input(const char* label, const MaterialInput* input);
void dump_inputs(const char* label, Material material);
// Reports a required input the material lacks.
void missing_input(Material material, ID32 name);
// The typed setter for inputs a material must have: a missing input is reported, another
// element size is an error; both write nothing.
template <typename T>
void set_input_typed(Material material, ID32 name, const T* elements) {
  MaterialInput* in = find_input(material, name);
  if (!in) {
    missing_input(material, name);
    return;
  }
  set_input(material, name, elements, (i32)sizeof(T), false);
}
}  // namespace material

// The first input of that name in a shared block, null when absent.
MaterialInput* material_input_block_find_input(MaterialInputBlock block, ID32 name);
// A key telling material variants apart: a and b combined, then each value in order.
u64 material_key(u32 a, u32 b, const u32* values, i32 count);
// Type names of material inputs as messages print them ("unknown" outside 1 to 14).
const char* material_input_type_name(MaterialInputType type);

}  // namespace vorn::render
