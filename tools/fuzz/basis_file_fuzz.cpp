// libFuzzer entry over the basis file reader ("VORNMATB"): every input is read whole or
// refused with a reason, counts stay inside the description's arrays, and nothing is left
// allocated.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/vorn.render.material_file.h"
#include "tools/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn::render;
  vorn::fuzz::init();
  std::vector<uint8_t> bytes = vorn::fuzz::copy(data, size);
  vn::Allocator* a = vn::default_allocator();
  auto file = std::make_unique<BasisFile>();
  std::string error;
  bool ok = read_basis_file(a, 7, size ? bytes.data() : nullptr, size, *file, error);
  const auto& d = file->desc;
  if (!ok) {
    if (error.empty() || d.input_count != 0 || d.id != 7) __builtin_trap();
    return 0;
  }
  if (size < kBasisFileHeader || memcmp(bytes.data(), "VORNMATB", 8) != 0) __builtin_trap();
  if (d.layer_count > vorn::render::backend::kBasisLayers || d.input_count > kMaterialInputs ||
      d.block_count > vorn::render::backend::kBasisBlocks || d.replace_count > vorn::render::backend::kBasisReplaces ||
      d.pass_usage_count > vorn::render::backend::kBasisPassUsages)
    __builtin_trap();
  for (uint32_t i = 0; i < d.input_count; ++i)
    if (!d.inputs[i].values || d.inputs[i].element_size == 0) __builtin_trap();
  basis_file_free(a, *file);
  return 0;
}
