// The SVG layer: any text parses or is refused with a reason; a parsed drawing has finite,
// ordered bounds and rasterises (or is refused with a reason) inside its rows, never touching
// the padding between them. The same text tessellates or is refused with a reason; a mesh
// has finite points, in-range indices and one colour a triangle.
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "core/runtime/io/vorn.svg.h"
#include "tools/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vorn::fuzz::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  std::vector<uint8_t> text = vorn::fuzz::copy(data, size);
  u32 warnings = 0;
  const svg::Warn count = [&](std::string_view line) { warnings += line.empty() ? 0 : 1; };
  // The first byte picks the units, so every conversion is reached.
  static const char* const kUnits[] = {"px", "pt", "pc", "mm", "cm", "in", "", "em"};
  const char* units = size > 0 ? kUnits[data[0] % 8] : "px";
  // Our own reading of the shapes: the second byte picks the tolerance and the limit.
  {
    static const double kTolerances[] = {1, 0.25, 0.01, 1e-6};
    double tolerance = size > 1 ? kTolerances[data[1] % 4] : 0.25;
    int limit = size > 1 ? (data[1] >> 2) % 20 : 8;
    svg::Mesh mesh;
    warnings = 0;
    bool ok = svg::tessellate(text.data(), text.size(), units, 96, tolerance, limit, mesh, count);
    if (!ok && (warnings == 0 || !mesh.indices.empty() || !mesh.xy.empty())) __builtin_trap();
    if (mesh.xy.size() != 2 * mesh.rgba.size() || mesh.indices.size() % 3 != 0) __builtin_trap();
    for (f32 v : mesh.xy)
      if (!std::isfinite(v)) __builtin_trap();
    for (size_t i = 0; i < mesh.indices.size(); ++i) {
      if (mesh.indices[i] >= mesh.rgba.size()) __builtin_trap();
      if (mesh.rgba[mesh.indices[i]] != mesh.rgba[mesh.indices[i - i % 3]]) __builtin_trap();
    }
  }
  warnings = 0;
  svg::DrawingPtr d = svg::parse(text.data(), text.size(), units, 96, count);
  if (!d) {
    if (warnings == 0) __builtin_trap();  // a refusal always says why
    return 0;
  }
  svg::Bounds b = svg::bounds(*d);
  if (!std::isfinite(b.x0) || !std::isfinite(b.y0) || !std::isfinite(b.x1) || !std::isfinite(b.y1) || b.x1 < b.x0 ||
      b.y1 < b.y0)
    __builtin_trap();
  // A 24 x 16 raster in rows of 28 pixels; the last 4 of each row are a guard.
  constexpr u32 kW = 24, kH = 16, kStride = 28 * 4;
  std::vector<u8> rows(kStride * kH, 0xC3);
  double extent = std::fmax(b.x1, b.y1);
  double scale = extent > 0 ? kW / extent : 0;
  warnings = 0;
  bool drawn = svg::rasterize(*d, rows.data(), kW, kH, kStride, 0, 0, scale, count);
  if (!drawn && warnings == 0) __builtin_trap();
  for (u32 y = 0; y < kH; ++y)
    for (u32 i = kW * 4; i < kStride; ++i)
      if (rows[y * kStride + i] != 0xC3) __builtin_trap();
  return 0;
}
