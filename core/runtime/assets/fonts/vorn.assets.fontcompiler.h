#pragma once

// The font compiler: a TrueType or OpenType face to the engine font file "VORNF0NT"
// (face metrics, the glyph table and square RGBA8 pages of four-channel distance fields),
// with the glyph field rendering and the file writer. See docs/fonts.md.

#include <string>
#include <vector>

#include "core/runtime/assets/fonts/vorn.assets.fontsdf.h"
#include "core/runtime/assets/vorn.assets.sources.h"
#include "core/runtime/core/vn/array.h"

namespace vorn::assets::fontcompiler {

// Both ends inclusive.
struct GlyphRange {
  i32 start;
  i32 end;
};

// Written to the file byte for byte.
struct FontGlyph {
  i32 x = -1;
  i32 y = -1;
  i32 page = -1;
  i32 glyph_index = -1;
  i32 codepoint = -1;
  i32 width = 0;
  i32 height = 0;
  float scale_x = 1.0f;
  float scale_y = 1.0f;
  float bearing_x = 0;
  float bearing_y = 0;
  float advance = 0;
  float vertical_bearing_x = 0;
  float vertical_bearing_y = 0;
  float vertical_advance = 0;
};
static_assert(sizeof(FontGlyph) == 60, "glyph records are 60 bytes");

struct FontPage {
  i32 width = 0;
  i32 height = 0;
  i64 size = 0;
  u8* pixels = nullptr;
};

struct FontSettings {
  i32 page_size = 512;
  i32 glyph_size = 64;
  i32 sdf_radius = 8;
  bool pixel_snap = false;
  bool verbose = false;
  bool debug = false;
};

// One request of a batch compile.
struct FontRequest {
  std::string source;
  std::string output;
  FontSettings settings;
  std::vector<GlyphRange> codepoint_ranges;
  std::vector<GlyphRange> glyph_ranges;
  bool result = false;
};

// Largest number of values one range list may expand to (checked before expanding).
constexpr i64 kMaxRangeValues = 0x110000;
// Largest page and glyph size in pixels.
constexpr i32 kMaxPageSize = 8192;
// Largest sum of page pixel bytes one compile makes (checked before any page is made).
constexpr i64 kMaxPageBytes = i64(1) << 30;
// Largest font source file in bytes, by default: the font row of the build's source caps.
constexpr u64 kMaxSourceBytes = source_cap_row(SourceKind::font).default_bytes;
constexpr char kMagic[8] = {'V', 'O', 'R', 'N', 'F', '0', 'N', 'T'};
constexpr int kZstdLevel = 9;

struct FontCompile {
  const char* source = nullptr;
  const char* output = nullptr;
  sdf::FontLibrary* library = nullptr;
  sdf::FaceRef* font = nullptr;
  u8* face_bytes = nullptr;  // the source's bytes, which the face reads from (malloc)
  u64 face_size = 0;
  FT_Face face = nullptr;
  float line_height = 0;
  float em_size = 0;
  float sdf_radius = 0;
  i32 glyph_width = 0, glyph_height = 0;
  i32 page_width = 0, page_height = 0;
  bool pixel_snap = false, verbose = false, debug = false;
  vn::Allocator* allocator = nullptr;
  vn::Array<FontGlyph> glyphs;
  std::vector<sdf::Outline> outlines;  // outlines[i] belongs to glyphs[i]
  vn::Array<FontPage> pages;

  FontCompile();
  ~FontCompile();
  FontCompile(const FontCompile&) = delete;
  FontCompile& operator=(const FontCompile&) = delete;
};

// Whether the font file at `source` is at most the font source cap (`source_cap`,
// kMaxSourceBytes until set); false with one error line naming the file, its size and the cap.
// A file whose size cannot be read passes (opening it fails).
bool source_within_limit(const char* source);

// The whole compile; true when the font file was written. Bad settings, a missing output
// folder, a source past the source cap, a face FreeType refuses or an over-long range list fail
// before anything is written.
bool compile(const char* source, const char* output, const FontSettings& settings, const GlyphRange* codepoints,
             u32 codepoint_count, const GlyphRange* glyph_ranges, u32 glyph_range_count);
// The same compile from code-point ranges into `out` (the whole font file), writing nothing.
bool compile_bytes(const char* source, const FontSettings& settings, const GlyphRange* codepoints, u32 codepoint_count,
                   vn::Array<u8>& out);
// One compile per request on the task workers; each request's result is set.
void compile_requests(FontRequest* requests, u32 count, bool verbose, bool debug);

bool open_font(FontCompile& fc);
bool add_glyphs_by_codepoint(FontCompile& fc, const GlyphRange* ranges, u32 count);
bool add_glyphs_by_index(FontCompile& fc, const GlyphRange* ranges, u32 count);
void dedupe_glyphs(FontCompile& fc);
bool make_pages(FontCompile& fc);
double common_scale(const FontCompile& fc);
void render_pages(FontCompile& fc);
bool write_font(FontCompile& fc);
// The font file's bytes (header and payload) into `file`.
void font_file(FontCompile& fc, vn::Array<u8>& file);
// Appends the body of the font file (what follows the 12-byte header when uncompressed).
void build_body(const FontCompile& fc, vn::Array<u8>& body);

// Draws one glyph's field into its cell of the page and stores the scale in the entry.
void render_glyph(sdf::Outline& outline, u8* page_pixels, i32 page_width, FontGlyph& entry, i32 glyph_width,
                  i32 glyph_height, bool pixel_snap, double sdf_radius, double scale);
// The outline's signed distance at a point, positive inside.
double distance_at(const sdf::Outline& outline, sdf::Coord2 point);
// Replaces the alpha of w × h RGBA8 pixels by the stepped distance on the pixel grid.
void stepped_alpha(u8* rgba, i32 width, i32 height, double radius);
void copy_block(const u8* source, u8* destination, i64 source_stride, i64 destination_stride, i32 source_x,
                i32 source_y, i32 destination_x, i32 destination_y, i32 width, i32 height, i32 bytes_per_pixel);
std::string codepoint_utf8(i32 codepoint);

}  // namespace vorn::assets::fontcompiler
