// libFuzzer entry over the engine image file reader ("VORNIMAG"): every input is read or
// refused; an accepted file's slices lie inside the input or the decompressed payload and hold
// what their level's size needs.
#include <cstdint>
#include <cstring>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/vorn.render.readers.h"
#include "tools/fuzz/fuzz_support.h"

namespace {
bool image_fuzz_inside(const uint8_t* p, uint64_t n, const uint8_t* base, uint64_t size) {
  return n == 0 || (base && p >= base && n <= size && (uint64_t)(p - base) <= size - n);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn::render;
  vorn::fuzz::init();
  std::vector<uint8_t> bytes = vorn::fuzz::copy(data, size);
  ImageDesc desc;
  ImageFileLevel levels[kImageFileLevels];
  bool mips = false;
  vn::Array<uint8_t> buffer(vn::default_allocator());
  if (size > 0x7fffffff) return 0;
  if (!image::parse_file(size ? bytes.data() : nullptr, (int32_t)size, 7, desc, levels, &mips, buffer)) return 0;
  if (desc.levels < 1 || desc.levels > kImageFileLevels || desc.layers < 1 || desc.format < 1 ||
      desc.format >= kPixelFormatCount)
    __builtin_trap();
  volatile uint8_t sink = 0;
  for (uint32_t l = 0; l < desc.levels; ++l) {
    const ImageFileLevel& level = levels[l];
    if (level.slice_count > kImageFileSlices || level.width < 1 || level.height < 1) __builtin_trap();
    uint64_t needed = pixel_format_data_size(desc.format, (int32_t)level.width, (int32_t)level.height);
    for (uint32_t s = 0; s < level.slice_count; ++s) {
      const ImageFileSlice& slice = level.slices[s];
      if (slice.bytes < 0 || (needed && (uint64_t)slice.bytes < needed)) __builtin_trap();
      if (!image_fuzz_inside(slice.data, (uint64_t)slice.bytes, bytes.data(), bytes.size()) &&
          !image_fuzz_inside(slice.data, (uint64_t)slice.bytes, buffer.items, buffer.count))
        __builtin_trap();
      if (slice.bytes > 0) sink = sink + slice.data[0] + slice.data[slice.bytes - 1];
    }
  }
  return 0;
}
