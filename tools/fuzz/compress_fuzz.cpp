// zstd and zlib decompression of any bytes: output stays within the limit asked for, and what
// decompresses compresses and comes back the same.
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.io.compress.h"
#include "tools/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vorn::fuzz::init();
  return 0;
}

namespace {

constexpr u64 kLimit = 1u << 20;

// `done` is the decompressor's code for a whole stream.
template <typename Decompress, typename Compress>
void check(const std::vector<uint8_t>& bytes, int done, Decompress decompress, Compress compress) {
  vn::Array<u8> out(vn::default_allocator());
  int code = decompress(bytes.data(), bytes.size(), out, kLimit);
  if (out.count > kLimit) __builtin_trap();
  if (code != done) return;
  vn::Array<u8> packed(vn::default_allocator()), back(vn::default_allocator());
  if (compress(out.items, out.count, packed) != 0) __builtin_trap();
  if (decompress(packed.items, packed.count, back, kLimit) != done || back.count != out.count ||
      (out.count && memcmp(back.items, out.items, out.count) != 0))
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn::io;
  std::vector<uint8_t> bytes = vorn::fuzz::copy(data, size);
  check(bytes, 0, [](const void* p, u64 n, vn::Array<u8>& o, u64 m) { return zstd_decompress(p, n, o, m); },
        [](const void* p, u64 n, vn::Array<u8>& o) { return zstd_compress(p, n, o, 3); });
  check(bytes, 1, [](const void* p, u64 n, vn::Array<u8>& o, u64 m) { return zlib_decompress(p, n, o, m); },
        [](const void* p, u64 n, vn::Array<u8>& o) { return zlib_compress(p, n, o); });
  return 0;
}
