// libFuzzer entry over the sprite reader: any bytes must parse or be refused without reading
// outside them, and a parse that succeeds must hand out a canvas for every frame.
#include <cstdint>
#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/assets/aseprite/vorn.assets.aseprite.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/strings/vorn.strings.intern.h"

#ifndef VORN_FUZZ_IN_ENGINE  // the engine's own services when linked with it
namespace vorn::core {
vn::Allocator* alloc() { return vn::default_allocator(); }
}  // namespace vorn::core

// The reader's file entry is not fuzzed; this keeps the io module out of the link.
namespace vorn::io {
u8* read_file(const char*, u64*) { return nullptr; }
}  // namespace vorn::io
#endif  // VORN_FUZZ_IN_ENGINE

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vn::memory_init(16u << 20);
  vorn::strings::init();
  spdlog::set_level(spdlog::level::off);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Canvases of many megabytes only slow the search down; the size cap itself has a test.
  if (size >= 14) {
    uint64_t frames = data[6] | (data[7] << 8), w = data[8] | (data[9] << 8), h = data[10] | (data[11] << 8);
    if (frames * w * h * 8 > (32u << 20)) return 0;
  }
  vn::Allocator* a = vn::default_allocator();
  vorn::assets::AsepriteData out(a);
  bool ok = vorn::assets::parse_aseprite_bytes(a, data, size, "fuzz", out);
  if (ok) {
    for (const vorn::assets::AsepriteFrame& f : out.frames) {
      if (!f.pixels || (out.depth == 8) != (f.indices != nullptr)) __builtin_trap();
      uint64_t n = (uint64_t)out.width * out.height * 4;
      uint32_t sum = 0;
      for (uint64_t i = 0; i < n; i += 97) sum += f.pixels[i];
      (void)sum;
    }
  } else {
    for (const vorn::assets::AsepriteFrame& f : out.frames)
      if (f.pixels || f.indices) __builtin_trap();
  }
  vorn::assets::free_aseprite(a, out);
  return 0;
}
