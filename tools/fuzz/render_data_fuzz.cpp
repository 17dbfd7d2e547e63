// libFuzzer entry over the render data file reader: every input must be read or refused
// without touching a byte outside it, and a file that reads must keep the fixed limits.
#include <cstdint>
#include <cstring>

#include "core/runtime/render/vorn.render.data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn::render;
  // A copy of exactly `size` bytes, so that any read past the end is caught.
  uint8_t* bytes = new uint8_t[size ? size : 1];
  if (size) memcpy(bytes, data, size);
  RenderDataFile file;
  bool ok = parse_render_data(bytes, size, file);
  if (ok) {
    if (file.pass_names.size() != file.passes.size()) __builtin_trap();
    for (const PassDesc& p : file.passes)
      if (p.color_count > (u32)kPassColors || p.valid != 1) __builtin_trap();
    for (const SamplerStateDesc& s : file.samplers)
      if (s.compare != 0 || s.compare_function != 1) __builtin_trap();
    if (memcmp(bytes, "VORNRNDR", 8) != 0) __builtin_trap();
  } else if (file.error.empty()) {
    __builtin_trap();
  }
  delete[] bytes;
  return 0;
}
