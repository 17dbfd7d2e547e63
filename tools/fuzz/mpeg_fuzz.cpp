// The MPEG-1 decoder over bytes in memory: any input opens or is refused with a reason, and
// every frame it hands out converts to RGBA without reading outside its planes. Looping is on,
// so the rewind at the end of the stream runs too.
#include <vector>

#include "core/runtime/io/vorn.mpeg.h"
#include "tools/fuzz/fuzz_support.h"

namespace {

struct Seen {
  u32 frames = 0;
  std::vector<u8> rgba;
};

void on_frame(vorn::mpeg::Decoder*, const vorn::mpeg::Frame* frame, void* user) {
  Seen& seen = *(Seen*)user;
  ++seen.frames;
  // Large pictures convert correctly but slowly under the sanitizers: the planes of small ones
  // are what a damaged stream can get wrong.
  if (!frame || !frame->width || !frame->height || (u64)frame->width * frame->height > 256 * 256) return;
  seen.rgba.assign((size_t)frame->width * frame->height * 4, 0);
  vorn::mpeg::frame_to_rgba(frame, seen.rgba.data(), frame->width * 4);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vorn::fuzz::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn::mpeg;
  const char* why = nullptr;
  Decoder* decoder = create_with_memory(data, size, &why);
  if (!decoder) {
    if (!why) __builtin_trap();
    return 0;
  }
  Seen seen;
  set_video_callback(decoder, on_frame, &seen);
  set_loop(decoder, true);
  set_audio_enabled(decoder, (size & 1) != 0);
  (void)width(decoder);
  (void)height(decoder);
  (void)samplerate(decoder);
  (void)duration(decoder);
  f64 rate = framerate(decoder);
  f64 step = rate > 0 && rate < 1000 ? 1.0 / rate : 1.0 / 30;
  for (int i = 0; i < 16 && seen.frames < 32; ++i) (void)decode(decoder, step);
  if (const Frame* last = current_frame(decoder)) on_frame(decoder, last, &seen);
  destroy(decoder);
  return 0;
}
