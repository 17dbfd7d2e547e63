// libFuzzer entry over font face loading and the font compiler's glyph path: any bytes must
// open as a face or be refused, and a face that opens must gather, lay out and render its
// glyphs into a body whose size adds up, without reading or writing outside its buffers.
#include <cstdint>
#include <cstring>

#include "core/runtime/assets/fonts/vorn.assets.fontcompiler.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.tasks.h"
#include "tools/fuzz/fuzz_support.h"

#ifndef VORN_FUZZ_IN_ENGINE  // the engine's own services when linked with it
// The glyph jobs run on the calling thread here, and nothing is written to disk.
namespace vorn::tasks {
bool initialized() { return false; }
void run_wait(JobFn, u32, void*) { __builtin_trap(); }
}  // namespace vorn::tasks
namespace vorn::assets {
vn::Allocator* allocator() { return vn::default_allocator(); }
}  // namespace vorn::assets
namespace vorn::io {
bool is_directory(const char*) { return true; }
void* image_encode(u32, const void*, i32, i32, i32, u32, u64*) { return nullptr; }
// Faces are fuzzed from memory: no source file is read.
u8* read_file_within(const char*, u64, u64*, bool*) { return nullptr; }
}  // namespace vorn::io
#endif  // VORN_FUZZ_IN_ENGINE

using namespace vorn::assets::fontcompiler;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vorn::fuzz::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes = vorn::fuzz::copy(data, size);  // outlives the face below
  FontCompile fc;
  fc.source = "fuzz";
  fc.output = "fuzz.font";
  fc.library = vorn::sdf::freetype_start();
  if (!fc.library) __builtin_trap();
  fc.font = vorn::sdf::open_face_memory(fc.library, bytes.data(), bytes.size());
  if (!fc.font) return 0;
  fc.face = vorn::sdf::font_face(fc.font);
  fc.sdf_radius = 4;
  fc.glyph_width = fc.glyph_height = 16;
  fc.page_width = fc.page_height = 64;
  fc.pixel_snap = size % 2 == 1;
  const GlyphRange codepoints[] = {{32, 70}};
  const GlyphRange indices[] = {{0, 11}};
  if (!add_glyphs_by_codepoint(fc, codepoints, 1) || !add_glyphs_by_index(fc, indices, 1)) __builtin_trap();
  dedupe_glyphs(fc);
  if (fc.glyphs.count == 0) return 0;
  if (!make_pages(fc)) __builtin_trap();
  render_pages(fc);
  u64 pixels = 0;
  for (const FontPage& p : fc.pages) pixels += 16 + (u64)p.size;
  for (const FontGlyph& g : fc.glyphs)
    if (g.page < 0 || g.page >= (i32)fc.pages.count || g.x < 0 || g.y < 0 || g.x + 16 > 64 ||
        g.y + 16 > fc.pages[(u64)g.page].height)
      __builtin_trap();
  vn::Array<u8> body(vn::default_allocator());
  build_body(fc, body);
  const char* name = fc.face->family_name ? fc.face->family_name : "";
  u64 n = strlen(name);
  if (body.count != 8 + n + (4 - n % 4) % 4 + 37 + fc.glyphs.count * 60 + pixels) __builtin_trap();
  return 0;
}
