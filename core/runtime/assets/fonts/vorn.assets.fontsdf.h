#pragma once

// The distance-field calls the font compiler makes, under the names it uses, each mapped
// onto the glyph generator in fonts/sdf. Outline units are font units / 64, y up.

#include "core/runtime/assets/fonts/sdf/vorn.sdf.field.h"
#include "core/runtime/assets/fonts/sdf/vorn.sdf.font.h"

namespace vorn::sdf {

using Outline = GlyphOutline;
using PixelMapping = PlaneMap;
using DistanceRange = DistRange;

inline FontLibrary* freetype_start() { return open_font_library(); }
inline void freetype_stop(FontLibrary* library) { close_font_library(library); }
inline FaceRef* font_open_bytes(FontLibrary* library, const void* bytes, u64 size) {
  return open_face_memory(library, bytes, (size_t)size);
}
inline FT_Face font_face(FaceRef* font) { return face_handle(font); }
inline void font_close(FaceRef* font) { close_face(font); }

// Unscaled glyph loads; the advance comes back in outline units.
inline bool glyph_load_index(Outline& outline, FaceRef* font, u32 index, double* advance) {
  return read_glyph_outline(outline, font, index, kSixtyFourths, advance);
}
inline bool glyph_load_codepoint(Outline& outline, FaceRef* font, u32 code_point, double* advance) {
  return read_char_outline(outline, font, code_point, kSixtyFourths, advance);
}

inline bool outline_validate(const Outline& outline) { return outline.check_closed(); }
inline void outline_orient(Outline& outline) { outline.orient_loops(); }
inline void outline_normalise(Outline& outline) { outline.tidy(); }
inline Box outline_bounds(const Outline& outline, double border, double miter_limit, int polarity) {
  return outline.bounding_box(border, miter_limit, polarity);
}
inline void color_edges(Outline& outline, double angle, u64 seed) { assign_colors_basic(outline, angle, seed); }

// Row 0 of the view is the bottom row.
inline bool generate_field4(FieldView<4> view, const Outline& outline, const PixelMapping& mapping,
                            DistanceRange range, const GeneratorSettings& settings) {
  return generate_channels_true(view, outline, mapping, range, settings);
}
// The true signed distance at a point (every edge of every contour with its neighbours).
inline double evaluate_distance(const Outline& outline, Coord2 point) { return outline_distance_at(outline, point); }
inline void correct_sign(FieldView<4> view, const Outline& outline, const PixelMapping& mapping, i32 fill_rule) {
  fix_signs(view, outline, mapping, fill_rule);
}
inline bool correct_errors(FieldView<4> view, const Outline& outline, const PixelMapping& mapping,
                           DistanceRange range, const GeneratorSettings& settings) {
  return correct_field(view, outline, mapping, range, settings);
}

}  // namespace vorn::sdf
