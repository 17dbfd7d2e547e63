#pragma once

// Basis asset rows: the description a basis asset's data row gives (shaders, fixed-function
// state, lists, default inputs), its override and alt rows derived into bases of their own
// ("%s.override.%s", "%s.alt.%s"), and the loader that defines them all.

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/render/vorn.render.basis.h"

namespace vorn::render {

// Reads of one field of an asset row; a row without the field (or an invalid row) gives the
// default.
namespace rows {
i32 row_field(const assets::AssetView& v, ID32 key);
blocks::BlockFieldValue row_value(const assets::AssetView& v, ID32 key, i32 element = -1);
// The element count of an array field; 0 when absent or not an array.
i32 row_count(const assets::AssetView& v, ID32 key);
f64 row_number(const blocks::BlockFieldValue& value, f64 def);
ID32 row_id_value(const blocks::BlockFieldValue& value);
bool row_bool(const assets::AssetView& v, ID32 key, bool def);
f64 row_num(const assets::AssetView& v, ID32 key, f64 def);
ID32 row_id(const assets::AssetView& v, ID32 key, ID32 def);
// A number truncated to an integer, low 32 bits kept.
u32 row_word(const assets::AssetView& v, ID32 key, u32 def);
bool row_authored(const assets::AssetView& v, const char* key);
// A three- or four-float field (either precision); `def` when the row lacks it or it is
// another type.
glm::vec3 row_vec3(const assets::AssetView& v, ID32 key, glm::vec3 def);
glm::vec4 row_vec4(const assets::AssetView& v, ID32 key, glm::vec4 def);
}  // namespace rows

constexpr ID32 kBasisAssetType = core::id32("vorn: type/basis.asset");
// Key texts the row format leaves to the engine.
constexpr ID32 kBasisKeyOverrides = core::id32("overrides");
constexpr ID32 kBasisKeyAlts = core::id32("alts");
constexpr ID32 kBasisKeyColors = core::id32("colors");
// The engine's solid-geometry vertex format: the layout a row without "vertex_format" names.
constexpr ID32 kSolidVertexFormat = core::id32("vorn: vertex_format/solid");
// The sampler state an image input uses when its row names none.
constexpr ID32 kDefaultSamplerState = core::id32("vorn: sampler/linear_clamp");

// Reads one input object of a row (name, count, values) as `type`; values from `values` when
// given (a material's row), else from `row`. The name is 0 when the row has none; the values
// stay null for a type outside 1 to 14. Values come from `a`.
void read_input_elements(vn::Allocator* a, const assets::AssetView& row, MaterialInput& out, MaterialInputType type,
                         const assets::AssetView* values = nullptr);

// A basis row into a fresh description with id `name` (every key at its value or default).
void read_basis_row(vn::Allocator* a, const assets::AssetView& row, ID32 name, backend::RenderStateDesc& out);
// Writes the keys a derived row authors into a copy of its parent's description.
void basis_apply_override(vn::Allocator* a, const assets::AssetView& row, backend::RenderStateDesc& desc);
// Logs every block a tag replacement of the basis declares that the basis lacks.
void basis_check_tag_blocks(Renderer* render, ID32 basis);
// The basis asset loader: each asset's row gated on "requires", then the base, its alts and its
// overrides defined.
void basis_loader(ID32 type, const vn::Array<ID32>& assets);
constexpr ID32 kMaterialInputAssetType = core::id32("vorn: type/material_input.asset");
// The material input block loader: each asset's row ("library", "input_type", "input", "inputs")
// into a block behind a stable handle; a row missing a required field is skipped with an error.
void material_input_loader(ID32 type, const vn::Array<ID32>& assets);
constexpr ID32 kMaterialAssetType = core::id32("vorn: type/material.asset");
// Stencil-reference keys of a material row (511 each when absent).
constexpr ID32 kMaterialKeyStencilBack = core::id32("stencil_back");
constexpr ID32 kMaterialKeyStencilFront = core::id32("stencil_front");
// The material loader: each asset's row ("basis", "alt", stencil references, "inputs" whose
// counts come from the basis row's inputs of the same name) into a material. A reload keeps the
// asset's handle (the records swap) and the values scripts set on the old material.
void material_loader(ID32 type, const vn::Array<ID32>& assets);
// Reads a basis file ("VORNMATB") of `length` bytes and defines the basis `name` from it (built
// inline). Shared blocks resolve by name now (0 when not defined yet). A file that does not
// read whole defines nothing and writes one error line; 0 then, else the basis.
MaterialBasis load_basis_file(ID32 name, const u8* bytes, u64 length);
// Frees the input values a description read from a row holds.
void basis_desc_free_inputs(vn::Allocator* a, backend::RenderStateDesc& desc);

}  // namespace vorn::render
