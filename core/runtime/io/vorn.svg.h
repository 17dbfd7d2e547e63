#pragma once

// Vector drawings from SVG text: parsing with caps checked first (text size, nesting, elements
// counted with what each <use> repeats, turbulence octaves, filter work), no reference outside
// the document (no files, no network, no embedded data), bounds in a chosen unit, and
// rasterising into straight-alpha RGBA8 pixels. librsvg does the drawing underneath; nothing else in the engine
// sees it (docs/svg.md).

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "core/runtime/core/vn/types.h"

namespace vorn::svg {

// Caps checked before anything is parsed or allocated.
inline constexpr u64 kMaxTextBytes = 4ull << 20;
inline constexpr u32 kMaxElements = 8192;  // elements, each <use> adding what it repeats
inline constexpr u32 kMaxDepth = 64;       // element nesting, <use> hops included
inline constexpr u32 kMaxImageSide = 8192;
inline constexpr u64 kMaxImagePixels = 16ull << 20;
// Filter work: an element drawn through a filter costs its filter's steps on every pixel of
// the surface and a fixed number for each of its passes (a step is about what a simple
// primitive costs a pixel; the table is in docs/svg.md). Measuring a drawing (at its own size)
// and drawing it (at the raster's size) may each take at most this many steps, so a drawing at
// the bound is measured and drawn within a frame.
inline constexpr u64 kMaxFilterWork = 1ull << 19;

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
// pixels an inch. Null, with a warning, for text that is refused or does not parse, and for a
// drawing whose filters pass kMaxFilterWork when it is measured at its own size (or that has
// filters and no size or viewBox to measure at).
DrawingPtr parse(const void* text, u64 size, std::string_view units, f64 dpi, const Warn& warn = nullptr);

Bounds bounds(const Drawing& drawing);

// The steps drawing through the drawing's filters takes at width x height (0: it has none).
u64 filter_work(const Drawing& drawing, u64 width, u64 height);

// Whether a width x height RGBA8 raster fits the caps (warns when not).
bool raster_size_ok(u32 width, u32 height, const Warn& warn = nullptr);

// Rasterises into `rgba` (rows of `stride` bytes, a multiple of 4 and at least width x 4): the
// rows are cleared, then a point p of the drawing (in its units) lands at (x, y) + p x scale.
// Refused (false, warned, nothing written) for sizes past the caps, a short stride, a scale or
// offset that is not finite, or filters that would pass kMaxFilterWork at width x height.
bool rasterize(const Drawing& drawing, u8* rgba, u32 width, u32 height, u64 stride, f64 x, f64 y, f64 scale,
               const Warn& warn = nullptr);

// The checks parse runs before reading anything: text size and encoding, units and dpi, the
// XML caps and references. On success `px_per_unit` is the pixels in one unit at the dpi.
bool check(const void* text, u64 size, std::string_view units, f64 dpi, f64* px_per_unit, const Warn& warn = nullptr);

// --- Filled shapes as triangles (vorn.svg.mesh.cpp) ------------------------------------------

// Deepest halving of one curve segment, and the most points a drawing may flatten into.
inline constexpr i32 kMaxSubdivision = 16;
inline constexpr u64 kMaxMeshPoints = 1ull << 20;
// Steps of work the crossing search of one drawing may take (pairs tested, segments looked at
// or made), and the edges its splitting may make; past either the drawing is refused.
inline constexpr u64 kSvgWorkBudget = 50ull * 1000 * 1000;
inline constexpr u64 kMaxSvgEdges = 1ull << 21;

// Coloured triangles in the drawing's frame (y down), in the units asked for.
struct Mesh {
  std::vector<f32> xy;       // two a vertex
  std::vector<u32> rgba;     // one a vertex: red in the low byte, alpha in the high byte
  std::vector<u32> indices;  // three a triangle, in painting order, clockwise in these y-down numbers
  u32 vertex_count() const { return (u32)rgba.size(); }
};

// Reads the shapes of the text (paths, rectangles, circles, ellipses, polygons, lines, with
// their transforms, the root's viewBox, <use>, fill and stroke colours, opacities, fill rules,
// stroke widths, joins and caps) and fills them and their strokes (docs/svg.md).
// Curves are flattened by halving each segment until its control points lie within `tolerance`
// of its chord, at most min(limit, kMaxSubdivision) times; points are snapped to a grid finer
// than the tolerance, crossings are split and each path is triangulated by the geometry kit's
// constrained triangulation. False (warned, `out` empty) for text that check refuses, a
// tolerance that is not a number above 0 or more points than kMaxMeshPoints.
bool tessellate(const void* text, u64 size, std::string_view units, f64 dpi, f64 tolerance, i32 limit, Mesh& out,
                const Warn& warn = nullptr);

}  // namespace vorn::svg
