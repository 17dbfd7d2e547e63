// libFuzzer entry over the engine font file reader ("VORNF0NT": magic, flag word, body): every
// input is read whole or refused with a reason and nothing kept; an accepted body's glyph table
// and pages lie inside it, each page holding its width x height rgba8 pixels.
#include <cstdint>
#include <cstring>
#include <string>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/vorn.render.readers.h"
#include "tools/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn::render;
  vorn::fuzz::init();
  std::vector<uint8_t> bytes = vorn::fuzz::copy(data, size);
  vn::Allocator* a = vn::default_allocator();
  vn::Array<uint8_t> buffer(a);
  FontBody body;
  body.glyphs = vn::Array<FontGlyph>(a);
  body.pages = vn::Array<FontBodyPage>(a);
  int32_t stage = 0;
  std::string why;
  bool ok = read_font_file(size ? bytes.data() : nullptr, size, buffer, body, &stage, &why);
  if (!ok) {
    if (why.empty() || body.glyphs.count != 0 || body.pages.count != 0 || stage < 1 || stage > 3) __builtin_trap();
    return 0;
  }
  const uint8_t* base = bytes[8] | bytes[9] | bytes[10] | bytes[11] ? buffer.items : bytes.data() + 12;
  uint64_t length = bytes[8] | bytes[9] | bytes[10] | bytes[11] ? buffer.count : size - 12;
  if (body.glyphs.count > (uint64_t)kFontMaxGlyphs || body.glyphs.count * sizeof(FontGlyph) > length) __builtin_trap();
  volatile uint8_t sink = 0;
  for (const FontBodyPage& p : body.pages) {
    uint64_t need = (uint64_t)p.width * (uint64_t)p.height * 4;
    if (p.bytes < need || p.pixels < base || p.bytes > length || (uint64_t)(p.pixels - base) > length - p.bytes)
      __builtin_trap();
    sink = sink + p.pixels[0] + p.pixels[p.bytes - 1];
  }
  return 0;
}
