// libFuzzer entry over the material instance file reader ("VORNMATI"): every input is read
// whole or refused with a reason, never read past its end, and leaves nothing allocated.
#include <cstdint>
#include <cstring>
#include <string>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/vorn.render.material_file.h"
#include "tools/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn::render;
  vorn::fuzz::init();
  std::vector<uint8_t> bytes = vorn::fuzz::copy(data, size);
  vn::Allocator* a = vn::default_allocator();
  MaterialInstanceFile file(a);
  std::string error;
  bool ok = read_material_instance_file(a, size ? bytes.data() : nullptr, size, file, error);
  if (!ok) {
    if (error.empty() || file.inputs.count != 0) __builtin_trap();
    return 0;
  }
  if (size < 28 || memcmp(bytes.data(), "VORNMATI", 8) != 0 || file.inputs.count > kMaterialInputs) __builtin_trap();
  uint64_t total = 28;
  for (const MaterialInput& in : file.inputs) {
    if (!in.values || in.element_size == 0 || in.count < 0) __builtin_trap();
    total += (uint64_t)in.element_size * material_input_elements(in) + 12;
  }
  if (total != size) __builtin_trap();
  material_instance_file_free(a, file);
  return 0;
}
