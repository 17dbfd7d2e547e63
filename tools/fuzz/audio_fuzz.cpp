// WAVE and Ogg Vorbis decoding of any bytes: a stream that opens has a channel count and a
// rate, reads a bounded number of frames, seeks within itself and reads again.
#include <vector>

#include "core/runtime/audio/mixer/vorn.mixer.decode.h"
#include "tools/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vorn::fuzz::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn::mixer;
  std::vector<uint8_t> bytes = vorn::fuzz::copy(data, size);
  Decoder d;
  if (d.open(bytes.data(), bytes.size(), "fuzz") != OK) return 0;
  if (d.channels == 0 || d.channels > kMaxChannels) __builtin_trap();
  std::vector<f32> frames((size_t)d.channels * 256);
  u64 total = 0;
  // At most 64k frames: a long valid stream is not what is looked for here.
  for (int i = 0; i < 256; ++i) {
    u64 n = d.read(frames.data(), 256);
    if (n > 256) __builtin_trap();
    if (n == 0) break;
    total += n;
  }
  d.seek(total / 2);
  d.read(frames.data(), 256);
  return 0;
}
