#pragma once

// Grid slicing: a destination rectangle and a texture window cut into a grid of quads whose
// columns and rows keep their pixel size ("fixed"), repeat ("tile") or stretch (any other mode).
// Nine-slice is the 3 x 3 shorthand. Rectangles are (x, y, w, h).

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vorn.id.h"

namespace vorn::geometry {

struct SliceSegment {
  f32 size;   // share of the texture window, as a weight
  ID32 mode;  // id32("fixed"), id32("tile"), anything else stretches
};

struct SliceSpan {
  f32 pos, size, uv_pos, uv_size;
};

struct SliceQuad {
  glm::vec4 dest;
  glm::vec4 uv;
};
static_assert(sizeof(SliceSegment) == 8 && sizeof(SliceQuad) == 32);

// The most spans one axis yields (tiles included); more are cut off with one warning.
constexpr i32 kMaxSliceSpans = 1024;

// The spans of one axis: start position, length, uv start, uv length, source pixels, segments,
// scale. out is cleared first.
void grid_slice_axis(f32 pos, f32 length, f32 uv_pos, f32 uv_length, f32 source_pixels, const SliceSegment* segments,
                     i32 count, f32 scale, vn::Array<SliceSpan>& out);

// Quads row by row (rows outer, columns inner). A positive inset (source texels) pulls every
// quad's texture rectangle inwards. out is cleared first.
void grid_slice(glm::vec4 dest, glm::vec4 uv, const SliceSegment* columns, i32 column_count, const SliceSegment* rows,
                i32 row_count, glm::vec2 source_size, f32 scale, f32 inset, vn::Array<SliceQuad>& out);

// margins: left, right, top, bottom as fractions of the uv window; the middle column and row
// take middle_mode, the borders are fixed.
void nine_slice(glm::vec4 dest, glm::vec4 uv, glm::vec4 margins, ID32 middle_mode, glm::vec2 source_size, f32 scale,
                f32 inset, vn::Array<SliceQuad>& out);

// The asset type of slice assets ("vorn: type/slice.asset"; rows of "vorn: asset/slice.block").
inline constexpr const char* kSliceAssetType = "slice";

// The columns, rows and scale of a slice asset, read from its data row: every element of the
// "columns" and "rows" arrays gives a number "size" (0 when absent) and an id "fill" ("stretch"
// when absent); "scale" is 1 when absent. False, with nothing read, when the asset has no
// valid row. The lists are cleared first.
bool slice_asset(ID32 asset, vn::Array<SliceSegment>& columns, vn::Array<SliceSegment>& rows, f32* scale);
// The development build reads "<id>.slice.vn" rows onto slice assets (once the asset module runs).
void register_slice_compiler();

}  // namespace vorn::geometry
