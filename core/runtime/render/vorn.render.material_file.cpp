// Reading material-input records and "VORNMATb" files through the bounded byte reader.

#include "core/runtime/render/vorn.render.material_file.h"

#include <cstring>

#include "core/runtime/core/vn/memory.h"

namespace vorn::render {

void material_input_type_default(MaterialInputType type, u8* element) {
  i32 size = material_input_type_size(type);
  if (size <= 0) return;
  memset(element, 0, (size_t)size);
  if (type == MaterialInputType::mat4) {
    f32* m = (f32*)(void*)element;
    m[0] = m[5] = m[10] = m[15] = 1.0f;
  }
}

bool read_material_input(vn::Allocator* a, ByteReader& in, MaterialInput& out) {
  out = MaterialInput{};
  u32 name = 0, type = 0;
  i32 count = 0;
  if (!in.u32_(name) || !in.u32_(type) || !in.i32_(count)) return false;
  i32 size = material_input_type_size((MaterialInputType)type);
  if (type == 0 || size <= 0) return in.fail("an input of unknown type " + std::to_string(type));
  if (count < 0) return in.fail("a negative element count");
  if (count > kMaterialInputElements) return in.fail("too many elements in an input");
  u64 elements = count > 1 ? (u64)count : 1;
  const u8* bytes = nullptr;
  if (!in.bytes(bytes, elements * (u64)size, "the input's elements reach past the end")) return false;
  u8* values = (u8*)VN_ALLOC_TAG(a, elements * (u64)size, 8, "read_material_input");
  if (!values) return in.fail("out of memory");
  memcpy(values, bytes, elements * (u64)size);
  out.name = name;
  out.type = (MaterialInputType)type;
  out.element_size = (u32)size;
  out.count = count;
  out.values = values;
  return true;
}

void material_input_free(vn::Allocator* a, MaterialInput& in) {
  if (in.values) a->deallocate(in.values);
  in.values = nullptr;
}

void material_block_file_free(vn::Allocator* a, MaterialBlockFile& file) {
  for (MaterialInput& in : file.inputs) material_input_free(a, in);
  vn::array::clear(file.inputs);
}

// Reads the file's magic; false with the error set when it is short or another file's.
template <size_t N>
static bool material_file_magic(ByteReader& in, const char (&expected)[N], const char* kind, std::string& error) {
  const u8* magic = nullptr;
  if (!in.bytes(magic, N, "the file is shorter than its magic")) {
    error = in.error();
    return false;
  }
  if (memcmp(magic, expected, N) != 0) {
    error = std::string("not a ") + kind + " file (magic)";
    return false;
  }
  return true;
}

bool read_material_block_file(vn::Allocator* a, const u8* bytes, u64 length, MaterialBlockFile& out,
                              std::string& error) {
  material_block_file_free(a, out);
  ByteReader in(bytes, length);
  if (!bytes) {
    error = "no bytes";
    return false;
  }
  if (!material_file_magic(in, kMaterialBlockMagic, "material input block", error)) return false;
  in.sized_text<u32>(out.input_type, 4);
  in.sized_text<u32>(out.library, 4);
  in.sized_text<u32>(out.input, 4);
  i32 count = 0;
  // The smallest record is a scalar: 12 bytes of header and one 4-byte element.
  in.count(count, 16, "input", kMaterialInputs);
  for (i32 i = 0; i < count && in.ok(); ++i) {
    MaterialInput input;
    if (read_material_input(a, in, input)) vn::array::push(out.inputs, input);
  }
  if (in.ok() && !in.at_end()) in.fail("bytes after the last input");
  if (!in.ok()) {
    error = in.error();
    material_block_file_free(a, out);
    out.input_type = out.library = out.input = {};
    return false;
  }
  return true;
}

void material_instance_file_free(vn::Allocator* a, MaterialInstanceFile& file) {
  for (MaterialInput& in : file.inputs) material_input_free(a, in);
  vn::array::clear(file.inputs);
}

bool read_material_instance_file(vn::Allocator* a, const u8* bytes, u64 length, MaterialInstanceFile& out,
                                 std::string& error) {
  material_instance_file_free(a, out);
  out.basis = out.source_id = out.stencil_back = out.stencil_front = 0;
  if (!bytes) {
    error = "no bytes";
    return false;
  }
  ByteReader in(bytes, length);
  if (!material_file_magic(in, kMaterialInstanceMagic, "material instance", error)) return false;
  u32 basis = 0, source = 0, back = 0, front = 0;
  i32 count = 0;
  // The smallest record is a scalar: 12 bytes of header and one 4-byte element.
  if (in.u32_(basis) && in.u32_(source) && in.u32_(back) && in.u32_(front)) in.count(count, 16, "input", kMaterialInputs);
  for (i32 i = 0; i < count && in.ok(); ++i) {
    MaterialInput input;
    if (read_material_input(a, in, input)) vn::array::push(out.inputs, input);
  }
  if (in.ok() && !in.at_end()) in.fail("bytes after the last input");
  if (!in.ok()) {
    error = in.error();
    material_instance_file_free(a, out);
    return false;
  }
  out.basis = basis;
  out.source_id = source;
  out.stencil_back = back;
  out.stencil_front = front;
  return true;
}

void basis_file_free(vn::Allocator* a, BasisFile& file) {
  for (u32 i = 0; i < file.desc.input_count && i < kMaterialInputs; ++i) material_input_free(a, file.desc.inputs[i]);
  file.desc.input_count = 0;
}

// Back to a default description with id `name`.
static void basis_file_reset(BasisFile& out, ID32 name) {
  backend::RenderStateDesc fresh;
  fresh.id = name;
  out.desc = fresh;
  memset(out.block_names, 0, sizeof(out.block_names));
}

bool read_basis_file(vn::Allocator* a, ID32 name, const u8* bytes, u64 length, BasisFile& out, std::string& error) {
  basis_file_reset(out, name);
  if (!bytes) {
    error = "no bytes";
    return false;
  }
  ByteReader in(bytes, length);
  if (!material_file_magic(in, kBasisFileMagic, "basis", error)) return false;
  const u8* header = nullptr;
  if (!in.bytes(header, kBasisFileHeader - 8, "the file is shorter than its header")) {
    error = in.error();
    return false;
  }
  backend::RenderStateDesc& d = out.desc;
  u32 w[48];
  memcpy(w, header, sizeof(w));
  d.vertex_format = w[0];
  d.vertex = {w[1], w[2]};
  d.fragment = {w[3], w[4]};
  d.geometry = {w[5], w[6]};
  static_assert(sizeof(backend::DepthStencilDesc) == 84 && sizeof(backend::ColorTarget) == 32);
  memcpy(&d.depth_stencil, header + 28, 84);
  backend::ColorTarget target;
  memcpy(&target, header + 112, 32);
  for (backend::ColorTarget& t : d.targets) t = target;
  memcpy(d.blend_color, header + 144, 16);
  d.cull = w[40];
  d.winding = w[41];
  d.instanced = w[42];
  i32 counts[5];
  memcpy(counts, header + 172, sizeof(counts));
  const char* what[5] = {"layer", "input", "block", "replace pair", "pass usage"};
  const u32 limits[5] = {backend::kBasisLayers, kMaterialInputs, backend::kBasisBlocks, backend::kBasisReplaces,
                         backend::kBasisPassUsages};
  // The smallest entry of each section: a name, a scalar record, a name, a pair, a name.
  const u64 smallest[5] = {4, 16, 4, 8, 4};
  u64 least = 0;
  for (int i = 0; i < 5; ++i) {
    if (counts[i] < 0) in.fail(std::string("a negative ") + what[i] + " count");
    else if ((u32)counts[i] > limits[i])
      in.fail(std::string("too many ") + what[i] + "s (" + std::to_string(counts[i]) + ", at most " +
              std::to_string(limits[i]) + ")");
    else least += (u64)counts[i] * smallest[i];
    if (!in.ok()) break;
  }
  if (in.ok() && least > in.remaining()) in.fail("the sections do not fit in the bytes left");
  for (i32 i = 0; in.ok() && i < counts[0]; ++i) in.u32_(d.layers[i]);
  if (in.ok()) d.layer_count = (u32)counts[0];
  for (i32 i = 0; in.ok() && i < counts[1]; ++i)
    if (read_material_input(a, in, d.inputs[d.input_count])) d.input_count += 1;
  for (i32 i = 0; in.ok() && i < counts[2]; ++i) in.u32_(out.block_names[i]);
  for (i32 i = 0; in.ok() && i < counts[3]; ++i)
    if (in.u32_(d.replace[i].tag)) in.u32_(d.replace[i].basis);
  for (i32 i = 0; in.ok() && i < counts[4]; ++i) in.u32_(d.pass_usage[i]);
  if (in.ok() && !in.at_end()) in.fail("bytes after the last section");
  if (!in.ok()) {
    error = in.error();
    basis_file_free(a, out);
    basis_file_reset(out, name);
    return false;
  }
  d.block_count = (u32)counts[2];
  d.replace_count = (u32)counts[3];
  d.pass_usage_count = (u32)counts[4];
  return true;
}

}  // namespace vorn::render
