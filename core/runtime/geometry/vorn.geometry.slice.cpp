#include "core/runtime/geometry/vorn.geometry.slice.h"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"

namespace vorn::geometry {

namespace {

constexpr ID32 kSliceFixed = core::id32("fixed");
constexpr ID32 kSliceTile = core::id32("tile");
constexpr f32 kSliceEpsilon = 1e-5f;

// Appends a span unless the axis is full; false once it is.
bool push_span(vn::Array<SliceSpan>& out, const SliceSpan& span, bool& warned) {
  if ((i64)out.count >= kMaxSliceSpans) {
    if (!warned)
      spdlog::warn("vorn / geometry / grid_slice: an axis yields more than {} spans; the rest are left out\n",
                   kMaxSliceSpans);
    warned = true;
    return false;
  }
  vn::array::push(out, span);
  return true;
}

}  // namespace

void grid_slice_axis(f32 pos, f32 length, f32 uv_pos, f32 uv_length, f32 source_pixels, const SliceSegment* segments,
                     i32 count, f32 scale, vn::Array<SliceSpan>& out) {
  vn::array::clear(out);
  if (!segments) count = 0;
  f32 total = 0.0f;
  for (i32 i = 0; i < count; ++i) total += segments[i].size;
  if (count <= 0 || !(total > kSliceEpsilon)) {
    vn::array::push(out, SliceSpan{pos, length, uv_pos, uv_length});
    return;
  }
  f32 fixed_total = 0.0f, flex = 0.0f;
  for (i32 i = 0; i < count; ++i) {
    if (segments[i].mode == kSliceFixed) fixed_total += scale * source_pixels * (segments[i].size / total);
    else flex += segments[i].size;
  }
  f32 remaining = length - fixed_total;
  bool warned = false;
  f32 p = pos, u = uv_pos;
  for (i32 i = 0; i < count; ++i) {
    const SliceSegment& s = segments[i];
    f32 natural = scale * source_pixels * (s.size / total);
    f32 uv_len = (s.size / total) * uv_length;
    f32 len;
    if (s.mode == kSliceFixed) {
      if (remaining >= 0.0f) len = natural;
      else len = fixed_total > kSliceEpsilon ? natural * length / fixed_total : 0.0f;
    } else {
      len = (flex > kSliceEpsilon && remaining >= 0.0f) ? (s.size / flex) * remaining : 0.0f;
    }
    if (s.mode == kSliceTile && natural > kSliceEpsilon) {
      // Whole tiles, the last cut short together with its texture window.
      f32 rest = len, tp = p;
      while (rest >= kSliceEpsilon) {
        f32 piece = std::min(rest, natural);
        if (!push_span(out, SliceSpan{tp, piece, u, uv_len * piece / natural}, warned)) break;
        tp += piece;
        rest -= piece;
      }
    } else if (len > kSliceEpsilon) {
      push_span(out, SliceSpan{p, len, u, uv_len}, warned);
    }
    p += len;
    u += uv_len;
    if (warned) break;
  }
}

void grid_slice(glm::vec4 dest, glm::vec4 uv, const SliceSegment* columns, i32 column_count, const SliceSegment* rows,
                i32 row_count, glm::vec2 source_size, f32 scale, f32 inset, vn::Array<SliceQuad>& out) {
  vn::array::clear(out);
  vn::Array<SliceSpan> xs(vn::scratch_allocator(), 4), ys(vn::scratch_allocator(), 4);
  grid_slice_axis(dest.x, dest.z, uv.x, uv.z, source_size.x, columns, column_count, scale, xs);
  grid_slice_axis(dest.y, dest.w, uv.y, uv.w, source_size.y, rows, row_count, scale, ys);
  f32 ix = 0.0f, iy = 0.0f;
  if (inset > 0.0f) {
    if (source_size.x > 0.0f) ix = inset * uv.z / source_size.x;
    if (source_size.y > 0.0f) iy = inset * uv.w / source_size.y;
  }
  vn::array::set_capacity(out, xs.count * ys.count);
  for (const SliceSpan& y : ys) {
    for (const SliceSpan& x : xs) {
      SliceQuad q;
      q.dest = glm::vec4(x.pos, y.pos, x.size, y.size);
      if (inset > 0.0f) {
        f32 w = 2.0f * ix < x.uv_size ? x.uv_size - 2.0f * ix : 0.0f;
        f32 h = 2.0f * iy < y.uv_size ? y.uv_size - 2.0f * iy : 0.0f;
        q.uv = glm::vec4(x.uv_pos + ix, y.uv_pos + iy, w, h);
      } else {
        q.uv = glm::vec4(x.uv_pos, y.uv_pos, x.uv_size, y.uv_size);
      }
      vn::array::push(out, q);
    }
  }
}

void nine_slice(glm::vec4 dest, glm::vec4 uv, glm::vec4 margins, ID32 middle_mode, glm::vec2 source_size, f32 scale,
                f32 inset, vn::Array<SliceQuad>& out) {
  SliceSegment columns[3] = {{margins.x, kSliceFixed},
                             {std::max(0.0f, 1.0f - margins.x - margins.y), middle_mode},
                             {margins.y, kSliceFixed}};
  SliceSegment rows[3] = {{margins.z, kSliceFixed},
                          {std::max(0.0f, 1.0f - margins.z - margins.w), middle_mode},
                          {margins.w, kSliceFixed}};
  grid_slice(dest, uv, columns, 3, rows, 3, source_size, scale, inset, out);
}

}  // namespace vorn::geometry
