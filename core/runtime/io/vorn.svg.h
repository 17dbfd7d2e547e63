#pragma once

// Vector drawings from SVG text: parsing with caps checked first (text size, nesting, elements
// counted with what each <use> repeats, turbulence octaves), no reference outside the document
// (no files, no network, no embedded data), bounds in a chosen unit, and rasterising into
// straight-alpha RGBA8 pixels. librsvg does the drawing underneath; nothing else in the engine
// sees it (docs/svg.md).

#include <functional>
#include <memory>
#include <string_view>

#include "core/runtime/core/vn/types.h"

namespace vorn::svg {

// Caps checked before anything is parsed or allocated.
inline constexpr u64 kMaxTextBytes = 4ull << 20;
inline constexpr u32 kMaxElements = 8192;  // elements, each <use> adding what it repeats
inline constexpr u32 kMaxDepth = 64;       // element nesting, <use> hops included
inline constexpr u32 kMaxImageSide = 8192;
inline constexpr u64 kMaxImagePixels = 16ull << 20;

// Each problem found, as one line of text. Null: the engine log at info level.
using Warn = std::function<void(std::string_view)>;

// The drawing's painted area (strokes included) in the units it was parsed with.
struct Bounds {
  f64 x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct Drawing;
struct DrawingFree {
  void operator()(Drawing* d) const;
};
using DrawingPtr = std::unique_ptr<Drawing, DrawingFree>;

// Parses the text. Units are "px", "pt", "pc", "mm", "cm" or "in" (empty: "px"), taken at `dpi`
// pixels an inch. Null, with a warning, for text that is refused or does not parse.
DrawingPtr parse(const void* text, u64 size, std::string_view units, f64 dpi, const Warn& warn = nullptr);

Bounds bounds(const Drawing& drawing);

// Whether a width x height RGBA8 raster fits the caps (warns when not).
bool raster_size_ok(u32 width, u32 height, const Warn& warn = nullptr);

// Rasterises into `rgba` (rows of `stride` bytes, a multiple of 4 and at least width x 4): the
// rows are cleared, then a point p of the drawing (in its units) lands at (x, y) + p x scale.
// Refused (false, warned, nothing written) for sizes past the caps, a short stride or a
// scale or offset that is not finite.
bool rasterize(const Drawing& drawing, u8* rgba, u32 width, u32 height, u64 stride, f64 x, f64 y, f64 scale,
               const Warn& warn = nullptr);

}  // namespace vorn::svg
