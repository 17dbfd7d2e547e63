#pragma once

#include "core/runtime/shapes/vorn.curve.h"

// Shared between the curve sources; not for other modules.
namespace vorn::curve::detail {

struct CurveData {
  vn::Array<CurveKey> keys;
  vn::Array<GradientStop> stops;
  CurveWrap pre_wrap = CurveWrap::clamp;
  CurveWrap post_wrap = CurveWrap::clamp;
  CurveInterp default_interp = CurveInterp::curve;
  CurveMode mode = CurveMode::keys;
  CurveEasing easing;
  i32 gradient_row = -1;
  vn::Allocator* allocator = nullptr;

  explicit CurveData(vn::Allocator* a) : keys(a, 8), stops(a, 8), allocator(a) {}
};

// The record of a live curve, or null.
CurveData* get(Curve c);
// Replaces the record of a live curve by a fresh one with the creation defaults, keeping
// the handle and the gradient row; null when the curve is not live.
CurveData* rebuild(Curve c);

}  // namespace vorn::curve::detail
