// The image loader over any bytes: the stb decoders, tinyexr and KTX level 0 through
// image_decode, and the stb probe and loader; a picture that decodes has its stated size, and
// the stb decoders never hold more than the decode cap.
#include <cstdlib>

#include "core/runtime/io/vorn.io.image.h"
#include "tools/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vorn::fuzz::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn::io;
  std::vector<uint8_t> bytes = vorn::fuzz::copy(data, size);
  i32 w = 0, h = 0, c = 0;
  u32 type = 0;
  u64 n = 0;
  void* pixels = image_decode(bytes.data(), (i64)bytes.size(), &w, &h, &c, &type, &n);
  if (image_decode_peak() > image_decode_limit()) __builtin_trap();
  if (pixels) {
    if (w <= 0 || h <= 0 || n == 0 || (u64)w * (u64)h > kImageMaxPixels) __builtin_trap();
    volatile u8 sink = ((u8*)pixels)[0] ^ ((u8*)pixels)[n - 1];
    (void)sink;
    free(pixels);
  }
  i32 iw = 0, ih = 0, ic = 0;
  if (image_info(bytes.data(), (i64)bytes.size(), &iw, &ih, &ic)) {
    bool is_float = false;
    u64 m = 0;
    void* loaded = image_load(bytes.data(), (i64)bytes.size(), 0, &iw, &ih, &ic, &is_float, &m);
    if (image_decode_peak() > image_decode_limit()) __builtin_trap();
    if (loaded) {
      if (m == 0) __builtin_trap();
      volatile u8 sink = ((u8*)loaded)[m - 1];
      (void)sink;
      free(loaded);
    }
  }
  return 0;
}
