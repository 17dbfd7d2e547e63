// WAVE and Ogg Vorbis decoding of any bytes: a stream that opens has a channel count and a
// rate, reads a bounded number of frames, seeks within itself and reads again; decoded whole
// under a small cap it holds no more frames than it claims or the cap allows.
#include <vector>

#include "core/runtime/audio/mixer/vorn.mixer.decode.h"
#include "core/runtime/core/vn/memory.h"
#include "tools/fuzz/fuzz_support.h"

namespace {

// A long valid stream is not what is looked for here.
constexpr u64 kWholeCap = 1u << 20;

void decode_whole_capped(const std::vector<uint8_t>& bytes) {
  using namespace vorn::mixer;
  Decoder d;
  if (d.open(bytes.data(), bytes.size(), "fuzz") != OK) return;
  f32* out = nullptr;
  u64 frames = 0;
  if (decode_whole(d, vn::default_allocator(), kWholeCap, "fuzz", out, frames) == OK) {
    if (frames > d.frames || frames * d.channels * sizeof(f32) > kWholeCap || (frames > 0) != (out != nullptr))
      __builtin_trap();
    // Every frame written is read back: a short buffer shows under the sanitizers.
    volatile f32 sum = 0;
    for (u64 i = 0; i < frames * d.channels; ++i) sum = sum + out[i];
  }
  if (out) vn::default_allocator()->deallocate(out);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vorn::fuzz::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn::mixer;
  std::vector<uint8_t> bytes = vorn::fuzz::copy(data, size);
  decode_whole_capped(bytes);
  Decoder d;
  if (d.open(bytes.data(), bytes.size(), "fuzz") != OK) return 0;
  if (d.channels == 0 || d.channels > kMaxChannels) __builtin_trap();
  std::vector<f32> frames((size_t)d.channels * 256);
  u64 total = 0;
  // At most 64k frames.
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
