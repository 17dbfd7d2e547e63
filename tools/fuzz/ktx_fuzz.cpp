// The KTX reader: a file that reads has every level inside the buffer; each level's bytes are
// touched so that ASan catches a table that points past the end.
#include "core/runtime/io/vorn.io.ktx.h"
#include "tools/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vorn::fuzz::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn::io::ktx;
  std::vector<uint8_t> bytes = vorn::fuzz::copy(data, size);
  Reader reader{};
  const char* error = nullptr;
  if (!read(reader, bytes.data(), bytes.size(), &error)) {
    if (!error) __builtin_trap();
    return 0;
  }
  u32 w = 0, h = 0, d = 0, s = 0;
  dimensions(reader, &w, &h, &d, &s);
  if (mip_count(reader) > kMaxLevels) __builtin_trap();
  volatile u8 sink = 0;
  for (u32 level = 0; level < mip_count(reader); ++level) {
    u64 n = image_size(reader, level);
    const u8* p = image_data(reader, level);
    if (n && !p) __builtin_trap();
    if (p && (p < bytes.data() || p + n > bytes.data() + bytes.size())) __builtin_trap();
    if (n) sink = sink ^ p[0] ^ p[n - 1];
  }
  return 0;
}
