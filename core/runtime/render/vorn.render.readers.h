#pragma once

// Readers of the render core's compiled files, with no renderer behind them (the fuzz targets
// link these alone): the engine image file ("VORNIMAG") into a description and a level table,
// the atlas file ("VORNATLS") into a size and a rect list, and the font body (what follows a
// font file's flag word, decompressed) into metrics, glyphs and page pixels. Every read goes
// through vorn::ByteReader; counts and sizes are checked before anything is allocated.

#include <string>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vorn.byte_reader.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/render/vorn.render.types.h"

namespace vorn::render {

// ---------------------------------------------------------------------------
// Engine images

constexpr u32 kImageFileHeader = 36;
constexpr u32 kImageFileLevels = 32;
constexpr u32 kImageFileSlices = 32;
// Most bytes a compressed payload may expand to.
constexpr u64 kImageFileMaxPayload = 1ull << 30;

struct ImageFileSlice {
  i32 bytes = 0;
  const u8* data = nullptr;  // into the file or the decompression buffer
};

struct ImageFileLevel {
  u32 width = 0, height = 0, depth = 0, slice_count = 0;
  ImageFileSlice slices[kImageFileSlices];
};

namespace image {
// Reads a "VORNIMAG" file: `desc` gets type, format, levels, layers, the last word and the
// size of level 0 (usage, samples 1); `levels` (kImageFileLevels entries) the slices, which
// point into the bytes or into `buffer` (the decompressed payload). False with one error line
// naming `id` when the file is refused.
bool parse_file(const u8* bytes, i32 length, ID32 id, ImageDesc& desc, ImageFileLevel* levels, bool* mipmaps_at_load,
                vn::Array<u8>& buffer);
}  // namespace image

// ---------------------------------------------------------------------------
// Atlases

struct AtlasRect {
  ID32 name;
  f32 rect[4];   // x, y, w, h in the image, as packed
  f32 frame[4];  // trimmed content's offset and the untrimmed size; w or h <= 0: untrimmed
  u32 rotated;
  u32 has_pivot;
  f32 pivot[2];
};
static_assert(sizeof(AtlasRect) == 52, "atlas rects hold the file's words");

constexpr i32 kAtlasFileMaxRects = 1 << 20;
constexpr u32 kAtlasFileMaxText = 4096;

struct AtlasFile {
  ID32 image = 0;
  f32 size[2] = {0, 0};
  vn::Array<AtlasRect> rects;
};

// Reads a "VORNATLS" file of `length` bytes; names are interned (hashed when no string table
// runs). False with the reason in `why` when the file is refused; `out.rects` is then empty.
bool read_atlas_file(const u8* bytes, u64 length, AtlasFile& out, std::string* why);

// ---------------------------------------------------------------------------
// Font bodies

struct FontGlyph {
  i32 x, y, page, glyph_index, codepoint, width, height;
  f32 scale_x, scale_y;
  f32 metrics[6];  // for text layout
};
static_assert(sizeof(FontGlyph) == 60, "glyph records are stored as held");

constexpr i32 kFontMaxGlyphs = 1 << 20;
constexpr i32 kFontMaxPages = 1024;
constexpr i32 kFontMaxPageEdge = 16384;
constexpr u64 kFontMaxName = 4096;
// Most bytes a compressed font body may expand to.
constexpr u64 kFontMaxBody = 1ull << 30;
// A font file: magic, flag word, body.
constexpr u64 kFontFileHeader = 12;

struct FontBodyPage {
  i32 width = 0, height = 0;
  const u8* pixels = nullptr;  // into the body
  u64 bytes = 0;
};

struct FontBody {
  std::string name;
  f32 sdf_radius = 0, value_a = 0, base_size = 0;
  i32 atlas_padding = 0, value_b = 0;
  bool flag_a = false;
  vn::Array<FontGlyph> glyphs;
  vn::Array<FontBodyPage> pages;
};

// Reads a font body: every count and size is checked against its limit and the bytes left,
// and each page must hold width x height rgba8 pixels. False with the reason in `why`.
bool read_font_body(ByteReader& in, FontBody& out, std::string* why);
// A whole font file: the magic, the flag word (non-zero: the rest is one zstd frame,
// decompressed into `buffer`) and the body. `stage` tells a refusal's kind: 1 the magic or
// size, 2 decompression, 3 the body.
bool read_font_file(const u8* bytes, u64 length, vn::Array<u8>& buffer, FontBody& out, i32* stage, std::string* why);

}  // namespace vorn::render
