// The PLY reader: any bytes are read or refused with a reason, promptly; values come only
// from a header that read.
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.io.ply.h"
#include "tools/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vorn::fuzz::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn::io::ply;
  std::vector<uint8_t> bytes = vorn::fuzz::copy(data, size);
  Header header(vn::default_allocator());
  vn::Array<double> values(vn::default_allocator());
  if (!parse_header(bytes.data(), bytes.size(), header)) {
    if (!header.error[0]) __builtin_trap();  // a refusal always says why
    return 0;
  }
  static const char* const kNames[] = {"x", "y", "z", "red"};
  for (u32 n = 1; n <= 4; ++n) {
    bool read = read_properties(bytes.data(), bytes.size(), header, "vertex", kNames, n, values);
    if (!read && (!header.error[0] || values.count != 0)) __builtin_trap();
    values.count = 0;
  }
  if (header.elements.count > 0)
    read_properties(bytes.data(), bytes.size(), header, header.elements.items[0].name, kNames, 1, values);
  return 0;
}
