// The image compiler's KTX source reader: a file that reads has every slice inside the buffer
// (each slice's first and last bytes are touched, so ASan catches a table that points past
// the end), and the face conversion never reads past the bytes it is given.
#include <cstdlib>
#include <cstring>

#include "core/runtime/assets/images/vorn.assets.ktxsource.h"
#include "tools/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vorn::fuzz::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn::assets::image;
  std::vector<uint8_t> bytes = vorn::fuzz::copy(data, size);
  static KtxInfo info;
  const char* why = nullptr;
  if (!ktx_read(bytes.data(), (i64)bytes.size(), info, &why)) {
    if (!why) __builtin_trap();
    return 0;
  }
  if (info.level_count < 1 || info.level_count > (i32)kKtxMaxLevels) __builtin_trap();
  (void)ktx_pixel_format(info);
  volatile u8 sink = 0;
  for (i32 m = 0; m < info.level_count; ++m) {
    const KtxLevel& level = info.levels[m];
    if (level.slice_count > kKtxMaxSlices || level.width == 0 || level.height == 0 || level.depth == 0) __builtin_trap();
    for (u32 s = 0; s < level.slice_count; ++s) {
      const KtxSlice& slice = level.slices[s];
      if (slice.data < bytes.data() || slice.data + slice.bytes > bytes.data() + bytes.size()) __builtin_trap();
      if (slice.bytes) sink = sink ^ slice.data[0] ^ slice.data[slice.bytes - 1];
    }
  }
  // Level 0's first face as floats, kept small so that the search stays quick.
  const KtxLevel& first = info.levels[0];
  if ((u64)first.width * first.height <= 65536) {
    float* f = ktx_face_to_float(first.slices[0].data, (i32)first.slices[0].bytes, first.width, first.height,
                                 info.gl_type, info.gl_format);
    if (f) {
      u32 bits;
      memcpy(&bits, &f[4 * (u64)first.width * first.height - 1], 4);
      sink = sink ^ (u8)bits;
    }
    free(f);
  }
  return 0;
}
