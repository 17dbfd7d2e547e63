// libFuzzer entry over the atlas file reader ("VORNATLS"): every input is read whole or refused
// with a reason and no rects; an accepted file's rects fit in its bytes.
#include <cstdint>
#include <cstring>
#include <string>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/vorn.render.readers.h"
#include "tools/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn::render;
  vorn::fuzz::init();
  std::vector<uint8_t> bytes = vorn::fuzz::copy(data, size);
  AtlasFile file;
  file.rects = vn::Array<AtlasRect>(vn::default_allocator());
  std::string why;
  bool ok = read_atlas_file(size ? bytes.data() : nullptr, size, file, &why);
  if (!ok) {
    if (why.empty() || file.rects.count != 0) __builtin_trap();
    return 0;
  }
  if (size < 8 + 4 + 12 || memcmp(bytes.data(), "VORNATLS", 8) != 0 || !why.empty()) __builtin_trap();
  if (file.rects.count * 52 > size) __builtin_trap();
  return 0;
}
