#pragma once

// The material-input file record shared by the engine's material files, and the material
// input block file ("VORNMATb"). Both read through the bounded byte reader: counts are
// checked against their limits and lengths against the bytes left before anything is read
// or allocated. No renderer is needed: image elements keep the file's (image type, sampler
// name, image asset id) until the caller resolves them.

#include <string>
#include <string_view>

#include "core/runtime/core/vn/allocator.h"
#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vorn.byte_reader.h"
#include "core/runtime/render/vorn.render.backend.h"
#include "core/runtime/render/vorn.render.types.h"

namespace vorn::render {

constexpr char kMaterialBlockMagic[8] = {'V', 'O', 'R', 'N', 'M', 'A', 'T', 'b'};
// Elements of one input record (an array of mat4 at most fills this many bytes twice over).
constexpr i32 kMaterialInputElements = 65536;

// One element of a type's default value: zeros, the identity for mat4.
void material_input_type_default(MaterialInputType type, u8* element);

// Reads one record (name, type, stored count, elements) at the reader's cursor into `out`
// with values from `a` (site "read_material_input"); buffer, field and entry are 0. An unknown
// type, a negative count or elements past the end fail the reader and leave `out` empty.
bool read_material_input(vn::Allocator* a, ByteReader& in, MaterialInput& out);

// Frees an input's values (nothing when none).
void material_input_free(vn::Allocator* a, MaterialInput& in);

struct MaterialBlockFile {
  std::string_view input_type, library, input;  // inside the file's bytes
  vn::Array<MaterialInput> inputs;
  explicit MaterialBlockFile(vn::Allocator* a) : inputs(a, 8) {}
};

// Reads a "VORNMATb" file of `length` bytes. On failure `error` says why ("<why> at offset N")
// and `out` holds nothing.
bool read_material_block_file(vn::Allocator* a, const u8* bytes, u64 length, MaterialBlockFile& out,
                              std::string& error);
// Frees the inputs' values and empties the list.
void material_block_file_free(vn::Allocator* a, MaterialBlockFile& file);

constexpr char kMaterialInstanceMagic[8] = {'V', 'O', 'R', 'N', 'M', 'A', 'T', 'I'};

// A material instance file ("VORNMATI"): the basis it instances, its source id, stencil
// references and the input values that differ from the basis.
struct MaterialInstanceFile {
  ID32 basis = 0;
  u32 source_id = 0;
  u32 stencil_back = 0, stencil_front = 0;
  vn::Array<MaterialInput> inputs;
  explicit MaterialInstanceFile(vn::Allocator* a) : inputs(a, 8) {}
};

// Reads a "VORNMATI" file of `length` bytes: at most 128 inputs, every record whole, nothing
// after the last one. On failure `error` says why ("<why> at offset N") and `out` holds nothing.
bool read_material_instance_file(vn::Allocator* a, const u8* bytes, u64 length, MaterialInstanceFile& out,
                                 std::string& error);
void material_instance_file_free(vn::Allocator* a, MaterialInstanceFile& file);

constexpr char kBasisFileMagic[8] = {'V', 'O', 'R', 'N', 'M', 'A', 'T', 'B'};
constexpr u64 kBasisFileHeader = 200;

// A basis file ("VORNMATB") read into a description with id `name`. Shared blocks stay names
// (asset ids) until the caller resolves them. Counts above their limits (32 layers, 128 inputs,
// 128 blocks, 16 replace pairs, 16 pass usages) or beyond the bytes left, and bytes after the
// last section, refuse the file; `out` then holds no input values.
struct BasisFile {
  backend::RenderStateDesc desc;
  u32 block_names[backend::kBasisBlocks] = {};
};
bool read_basis_file(vn::Allocator* a, ID32 name, const u8* bytes, u64 length, BasisFile& out, std::string& error);
// Frees the description's input values.
void basis_file_free(vn::Allocator* a, BasisFile& file);

}  // namespace vorn::render
