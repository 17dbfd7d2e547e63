#pragma once

// Glyph outlines from font faces through FreeType, and the face queries around them.

#include <ft2build.h>
#include FT_FREETYPE_H

#include <string>
#include <vector>

#include "core/runtime/assets/fonts/sdf/vorn.sdf.h"

namespace vorn::sdf {

struct FontLibrary {
  FT_Library library = nullptr;
};

struct FaceRef {
  FT_Face face = nullptr;
  bool owned = false;
};

using GlyphId = u32;

// Factor applied to font units.
enum CoordScale : i32 { kUnits = 0, kPerEm = 1, kSixtyFourths = 2 };

struct FaceMetrics {
  double em_size;
  double ascender;
  double descender;
  double line_height;
  double underline_y;
  double underline_thickness;
};

struct FaceAxis {
  char tag[4];
  std::string name;
  double minimum;
  double maximum;
  double default_value;
};

FontLibrary* open_font_library();
void close_font_library(FontLibrary* library);
FaceRef* open_face_file(FontLibrary* library, const char* path);
// The data must outlive the face.
FaceRef* open_face_memory(FontLibrary* library, const void* data, size_t size);
// Wraps a face that the caller keeps owning.
FaceRef* adopt_face(FT_Face face);
FT_Face face_handle(FaceRef* face);
void close_face(FaceRef* face);

double coord_scale(FT_Face face, i32 scale);

// Reads a glyph's outline (all segments white); false when the face is null or FreeType
// refuses the glyph.
bool read_glyph_outline(GlyphOutline& outline, FaceRef* face, GlyphId index, i32 scale = kSixtyFourths,
                        double* advance = nullptr);
bool read_char_outline(GlyphOutline& outline, FaceRef* face, u32 code_point, i32 scale = kSixtyFourths,
                       double* advance = nullptr);
// Replaces the outline's loops by those of a FreeType outline; FreeType's error code.
int outline_from_ft(GlyphOutline& outline, FT_Outline* ft, double scale);

bool face_metrics(FaceMetrics& out, FaceRef* face, i32 scale);
bool face_blank_widths(double& space, double& tab, FaceRef* face, i32 scale);
bool face_glyph_count(int& out, FaceRef* face);
bool face_glyph_id(GlyphId& out, FaceRef* face, u32 code_point);
bool face_kerning(double& out, FaceRef* face, GlyphId left, GlyphId right, i32 scale);
bool face_kerning_chars(double& out, FaceRef* face, u32 left, u32 right, i32 scale);

// Variation axes; false (face untouched) when the face has none or the axis is unknown.
bool set_face_axis(FontLibrary* library, FaceRef* face, u32 tag, double value);
bool set_face_axis_named(FontLibrary* library, FaceRef* face, const char* name, double value);
bool list_face_axes(std::vector<FaceAxis>& out, FontLibrary* library, FaceRef* face);
// Up to four characters in memory order, zero-filled.
u32 pack_tag(const char* text);

}  // namespace vorn::sdf
