// Filled SVG shapes as triangles: reference drawings give known areas per colour and the same
// extent librsvg measures, fill rules and crossings come out right, the flattening follows the
// tolerance and the subdivision limit, and hostile or broken text is refused with a reason.

#include <cmath>
#include <cstdio>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "core/runtime/io/vorn.svg.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("io.svg.mesh");

namespace {

using namespace vorn;

std::string svgmt_wrap(const std::string& body, const char* size = "width=\"20\" height=\"20\"") {
  return std::string("<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" ") +
         size + ">" + body + "</svg>";
}

struct SvgmtResult {
  bool ok = false;
  std::string warnings;
  svg::Mesh mesh;
  std::map<u32, double> area;  // per RGBA colour
  double total = 0;
  bool well_formed = true;  // indices in range, clockwise in y-down numbers, one colour a triangle
  double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
};

SvgmtResult svgmt_run(const std::string& text, double tolerance = 0.01, int limit = 16, const char* units = "px",
                      double dpi = 96) {
  SvgmtResult r;
  r.ok = svg::tessellate(text.data(), text.size(), units, dpi, tolerance, limit, r.mesh,
                         [&](std::string_view line) { r.warnings.append(line).push_back('\n'); });
  const svg::Mesh& m = r.mesh;
  if (m.xy.size() != 2 * m.rgba.size() || m.indices.size() % 3 != 0) r.well_formed = false;
  for (size_t i = 0; r.well_formed && i + 2 < m.indices.size(); i += 3) {
    u32 a = m.indices[i], b = m.indices[i + 1], c = m.indices[i + 2];
    if (a >= m.rgba.size() || b >= m.rgba.size() || c >= m.rgba.size()) {
      r.well_formed = false;
      break;
    }
    double ax = m.xy[2 * a], ay = m.xy[2 * a + 1], bx = m.xy[2 * b], by = m.xy[2 * b + 1];
    double cx = m.xy[2 * c], cy = m.xy[2 * c + 1];
    double twice = (bx - ax) * (cy - ay) - (cx - ax) * (by - ay);
    if (!(twice < 0) || m.rgba[a] != m.rgba[b] || m.rgba[a] != m.rgba[c]) r.well_formed = false;
    r.area[m.rgba[a]] += -twice / 2;
    r.total += -twice / 2;
  }
  for (size_t i = 0; i + 1 < m.xy.size(); i += 2) {
    r.x0 = std::min(r.x0, (double)m.xy[i]);
    r.x1 = std::max(r.x1, (double)m.xy[i]);
    r.y0 = std::min(r.y0, (double)m.xy[i + 1]);
    r.y1 = std::max(r.y1, (double)m.xy[i + 1]);
  }
  return r;
}

constexpr u32 kSvgmtBlack = 0xff000000u;
constexpr double kSvgmtPi = 3.14159265358979323846;

void register_svg_mesh_tests() {
  vorn::test::register_test("io.svg.mesh", "reference drawings give known areas and librsvg's extent", [] {
    struct Case {
      const char* what;
      std::string text;
      const char* units;
      std::map<u32, double> area;  // per colour, to within `eps`
      double eps;
      // librsvg measures hidden shapes, transformed boxes and the strokes of unfilled lines
      // loosely (the last from the origin).
      bool same_extent = true;
    };
    const double circle = kSvgmtPi * 100;
    const Case cases[] = {
        {"two rectangles, one colour each",
         svgmt_wrap("<rect width='2' height='3' fill='#ff0000'/><rect x='4' y='1' width='5' height='1' fill='rgb(0,0,255)'/>"),
         "px", {{0xff0000ffu, 6}, {0xffff0000u, 5}}, 1e-9},
        {"a viewBox scales into the document's size",
         svgmt_wrap("<rect width='2' height='1' fill='lime'/>", "width='20' height='10' viewBox='0 0 2 1'"), "px",
         {{0xff00ff00u, 200}}, 1e-6},
        {"group transforms compose",
         svgmt_wrap("<g transform='translate(5,5)'><rect transform='scale(2 3)' width='1' height='1'/></g>"), "px",
         {{kSvgmtBlack, 6}}, 1e-9},
        {"a rotated square keeps its area",
         svgmt_wrap("<rect x='5' y='5' width='4' height='4' transform='rotate(30 7 7)'/>"), "px", {{kSvgmtBlack, 16}},
         0.01, false},
        {"a circle at a fine tolerance", svgmt_wrap("<circle cx='10' cy='10' r='10' fill='#00f'/>"), "px",
         {{0xffff0000u, circle}}, 0.7},
        {"an ellipse and a rounded rectangle",
         svgmt_wrap("<ellipse cx='5' cy='5' rx='4' ry='2'/><rect x='10' width='10' height='10' rx='2' fill='red'/>"),
         "px", {{kSvgmtBlack, kSvgmtPi * 8}, {0xff0000ffu, 100 - (4 - kSvgmtPi) * 4}}, 0.3},
        {"relative path commands, quadratic and smooth curves",
         svgmt_wrap("<path d='m0 0h10v10h-10z'/><path fill='red' d='M12 0 Q16 0 16 4 T20 8 L12 8 z'/>"), "px",
         {{kSvgmtBlack, 100}, {0xff0000ffu, 32}}, 0.05},
        {"an arc command draws a half disc", svgmt_wrap("<path d='M0 10 A10 10 0 0 1 20 10 Z'/>"), "px",
         {{kSvgmtBlack, circle / 2}}, 0.4},
        {"fill none, display none and hidden shapes draw nothing",
         svgmt_wrap("<rect width='5' height='5' fill='none'/><g style='display:none'><rect width='5' height='5'/></g>"
                    "<rect width='5' height='5' visibility='hidden'/><rect x='10' width='2' height='2'/>"),
         "px", {{kSvgmtBlack, 4}}, 1e-9, false},
        {"opacities multiply into alpha",
         svgmt_wrap("<g opacity='0.5'><rect width='2' height='2' fill='white' fill-opacity='0.5'/></g>"), "px",
         {{0x40ffffffu, 4}}, 1e-9},
        {"a gradient paints its first stop",
         svgmt_wrap("<defs><linearGradient id='g'><stop offset='0' stop-color='#00ff00'/>"
                    "<stop offset='1' stop-color='red'/></linearGradient></defs>"
                    "<rect width='3' height='3' style='fill:url(#g)'/>"),
         "px", {{0xff00ff00u, 9}}, 1e-9},
        {"use repeats an element at its offset",
         svgmt_wrap("<defs><rect id='r' width='2' height='2'/></defs><use href='#r' x='3'/><use xlink:href='#r' y='5'/>"),
         "px", {{kSvgmtBlack, 8}}, 1e-9},
        {"millimetres at the dpi", svgmt_wrap("<rect width='96' height='48'/>"), "mm", {{kSvgmtBlack, 25.4 * 12.7}},
         0.01},
        {"polygon and polyline fill", svgmt_wrap("<polygon points='0,0 10,0 0,10'/><polyline points='10,10 20,10 20,20'/>"),
         "px", {{kSvgmtBlack, 100}}, 1e-9},
        {"a stroke with butt caps", svgmt_wrap("<path d='M2 5 H12' stroke='red' stroke-width='2'/>"), "px",
         {{0xff0000ffu, 20}}, 1e-9, false},
        {"a stroke with square caps", svgmt_wrap("<line x1='2' y1='5' x2='12' y2='5' stroke='red' stroke-width='2' "
                                                 "stroke-linecap='square'/>"),
         "px", {{0xff0000ffu, 24}}, 1e-9, false},
        {"a stroke with round caps", svgmt_wrap("<line x1='2' y1='5' x2='12' y2='5' stroke='red' stroke-width='2' "
                                                "stroke-linecap='round' stroke-opacity='0.5'/>"),
         "px", {{0x800000ffu, 20 + kSvgmtPi}}, 0.07, false},
        {"a filled square under its mitred outline",
         svgmt_wrap("<rect x='2' y='2' width='10' height='10' fill='lime' stroke='blue' stroke-width='2'/>"), "px",
         {{0xff00ff00u, 100}, {0xffff0000u, 80}}, 1e-9},
        {"bevel joins", svgmt_wrap("<rect x='2' y='2' width='10' height='10' fill='none' stroke='blue' stroke-width='2' "
                                   "stroke-linejoin='bevel'/>"),
         "px", {{0xffff0000u, 78}}, 1e-9, false},
        {"a miter past its limit is bevelled",
         svgmt_wrap("<rect x='2' y='2' width='10' height='10' fill='none' stroke='blue' stroke-width='2' "
                    "stroke-miterlimit='1.2'/>"),
         "px", {{0xffff0000u, 78}}, 1e-9, false},
        {"round joins", svgmt_wrap("<rect x='2' y='2' width='10' height='10' fill='none' stroke='blue' stroke-width='2' "
                                   "stroke-linejoin='round'/>"),
         "px", {{0xffff0000u, 80 - (4 - kSvgmtPi)}}, 0.07},
        {"the stroke width follows the transform",
         svgmt_wrap("<g transform='scale(2)'><path d='M1 1 H6' stroke='black' fill='none'/></g>"), "px",
         {{kSvgmtBlack, 20}}, 1e-9, false},
        {"broken path data draws what came before",
         svgmt_wrap("<path d='M0 0 L10 0 L10 10 L oops 3'/>"), "px", {{kSvgmtBlack, 50}}, 1e-9},
        {"a polyline of two points is stroked, one of one point is not",
         svgmt_wrap("<polyline points='2,5 12,5' stroke='red' stroke-width='2' stroke-linecap='square'/>"
                    "<polyline points='15,15' stroke='red' stroke-width='2' stroke-linecap='square'/>"),
         "px", {{0xff0000ffu, 24}}, 1e-9, false},
        {"a use naming no id draws nothing",
         svgmt_wrap("<defs><rect id='' width='2' height='2'/></defs><use href='#' x='5'/><rect x='10' width='1' height='1'/>"),
         "px", {{kSvgmtBlack, 1}}, 1e-9},
        // View boxes: sizing a document given no width or height, each alignment, nested viewports.
        {"a view box alone sizes the document", svgmt_wrap("<rect x='1' y='2' width='4' height='2'/>", "viewBox='1 2 4 2'"),
         "px", {{kSvgmtBlack, 8}}, 1e-9},
        // Stretched, so a height or width taken from the wrong ratio changes the area.
        {"a width and a view box", svgmt_wrap("<rect x='1' y='2' width='4' height='2'/>", "width='8' viewBox='1 2 4 2' preserveAspectRatio='none'"),
         "px", {{kSvgmtBlack, 32}}, 1e-9, false},
        {"a height and a view box", svgmt_wrap("<rect x='1' y='2' width='4' height='2'/>", "height='8' viewBox='1 2 4 2' preserveAspectRatio='none'"),
         "px", {{kSvgmtBlack, 128}}, 1e-9, false},
        {"a square view box centred in a wide viewport",
         svgmt_wrap("<rect x='1' y='2' width='4' height='4'/>", "width='20' height='10' viewBox='1 2 4 4'"), "px",
         {{kSvgmtBlack, 100}}, 1e-9},
        {"xMinYMin", svgmt_wrap("<rect x='1' y='2' width='4' height='4'/>",
                                "width='20' height='10' viewBox='1 2 4 4' preserveAspectRatio='xMinYMin'"), "px",
         {{kSvgmtBlack, 100}}, 1e-9},
        {"xMaxYMax", svgmt_wrap("<rect x='1' y='2' width='4' height='4'/>",
                                "width='20' height='10' viewBox='1 2 4 4' preserveAspectRatio='xMaxYMax meet'"), "px",
         {{kSvgmtBlack, 100}}, 1e-9},
        {"slice", svgmt_wrap("<rect x='1' y='2' width='4' height='4'/>",
                             "width='20' height='10' viewBox='1 2 4 4' preserveAspectRatio='xMidYMid slice'"), "px",
         {{kSvgmtBlack, 400}}, 1e-9, false},
        {"none", svgmt_wrap("<rect x='1' y='2' width='4' height='4'/>",
                            "width='20' height='10' viewBox='1 2 4 4' preserveAspectRatio='none'"), "px",
         {{kSvgmtBlack, 200}}, 1e-9},
        {"a wide view box in a tall viewport",
         svgmt_wrap("<rect x='1' y='2' width='4' height='2'/>", "width='10' height='20' viewBox='1 2 4 2'"), "px",
         {{kSvgmtBlack, 50}}, 1e-9},
        {"YMin", svgmt_wrap("<rect x='1' y='2' width='4' height='2'/>",
                            "width='10' height='20' viewBox='1 2 4 2' preserveAspectRatio='xMidYMin'"), "px",
         {{kSvgmtBlack, 50}}, 1e-9},
        {"YMax", svgmt_wrap("<rect x='1' y='2' width='4' height='2'/>",
                            "width='10' height='20' viewBox='1 2 4 2' preserveAspectRatio='xMinYMax'"), "px",
         {{kSvgmtBlack, 50}}, 1e-9},
        {"a tall view box in a wide viewport",
         svgmt_wrap("<rect x='1' y='2' width='2' height='4'/>", "width='20' height='10' viewBox='1 2 2 4'"), "px",
         {{kSvgmtBlack, 50}}, 1e-9},
        {"a nested viewport at its place",
         svgmt_wrap("<svg x='3' y='4' width='4' height='2' viewBox='0 0 2 1'><rect width='2' height='1'/></svg>"), "px",
         {{kSvgmtBlack, 8}}, 1e-9},
        {"a view box of no width is not read", svgmt_wrap("<rect width='2' height='1'/>", "width='20' height='10' viewBox='0 0 0 1'"), "px",
         {{kSvgmtBlack, 2}}, 1e-9},
        {"a view box of no height is not read", svgmt_wrap("<rect width='2' height='1'/>", "width='20' height='10' viewBox='0 0 2 0'"), "px",
         {{kSvgmtBlack, 2}}, 1e-9},
        {"a fifth number after a view box", svgmt_wrap("<rect width='2' height='1'/>", "width='20' height='10' viewBox='0 0 2 1 7'"),
         "px", {{kSvgmtBlack, 200}}, 1e-9},
        // Paint references: quoted, and a chain of gradients each naming the next.
        {"a quoted gradient reference",
         svgmt_wrap("<defs><linearGradient id='g'><stop stop-color='#00ff00'/></linearGradient></defs>"
                    "<rect width='3' height='3' fill=\"url('#g')\"/><rect x='5' width='2' height='2' fill='url(\"#g\")'/>"),
         "px", {{0xff00ff00u, 13}}, 1e-9},
        {"a stop seven references away",
         svgmt_wrap("<defs><linearGradient id='g7'><stop stop-color='#00ff00'/></linearGradient>"
                    "<linearGradient id='g6' href='#g7'/><linearGradient id='g5' href='#g6'/>"
                    "<linearGradient id='g4' href='#g5'/><linearGradient id='g3' href='#g4'/>"
                    "<linearGradient id='g2' href='#g3'/><linearGradient id='g1' href='#g2'/>"
                    "<linearGradient id='g0' href='#g1'/><linearGradient id='gx' href='#g0'/></defs>"
                    "<rect width='3' height='3' fill='url(#g0)'/><rect x='5' width='2' height='2' fill='url(#gx)'/>"),
         "px", {{0xff00ff00u, 9}}, 1e-9, false},
        // Percentages of the viewport's diagonal over the square root of 2: 10% of 30 x 10 is sqrt(5).
        {"a stroke width in percent", svgmt_wrap("<path d='M2 5 H12' stroke='red' stroke-width='10%'/>", "width='30' height='10'"),
         "px", {{0xff0000ffu, 10 * std::sqrt(5.0)}}, 0.01, false},
        {"a circle's radius in percent", svgmt_wrap("<circle cx='15' cy='5' r='20%' fill='#00f'/>", "width='30' height='10'"),
         "px", {{0xffff0000u, kSvgmtPi * 20}}, 0.2},
        // Arcs: each pair of flags from (0,10) to (10,0) on a circle of radius 10, negative radii,
        // and an ellipse turned upright.
        {"a small arc clockwise", svgmt_wrap("<path d='M0 10 A10 10 0 0 1 10 0 Z'/>"), "px",
         {{kSvgmtBlack, kSvgmtPi * 25 - 50}}, 0.02, false},
        {"a small arc counter-clockwise", svgmt_wrap("<path d='M0 10 A10 10 0 0 0 10 0 Z'/>"), "px",
         {{kSvgmtBlack, kSvgmtPi * 25 - 50}}, 0.02, false},
        {"a large arc clockwise", svgmt_wrap("<path d='M0 10 A10 10 0 1 1 10 0 Z'/>", "width='30' height='30'"), "px",
         {{kSvgmtBlack, kSvgmtPi * 75 + 50}}, 0.05, false},
        {"a large arc counter-clockwise", svgmt_wrap("<path d='M0 10 A10 10 0 1 0 10 0 Z'/>", "width='30' height='30'"), "px",
         {{kSvgmtBlack, kSvgmtPi * 75 + 50}}, 0.05, false},
        {"a half disc counter-clockwise past the left", svgmt_wrap("<path d='M10 0 A10 10 0 0 0 10 20 Z'/>"), "px",
         {{kSvgmtBlack, kSvgmtPi * 50}}, 0.4},
        {"negative arc radii", svgmt_wrap("<path d='M0 10 A-10 -10 0 0 1 20 10 Z'/>"), "px",
         {{kSvgmtBlack, kSvgmtPi * 50}}, 0.4},
        {"an arc of an ellipse turned upright",
         svgmt_wrap("<path d='M100 0 A100 10 90 0 1 100 200 Z'/>", "width='200' height='200'"), "px",
         {{kSvgmtBlack, kSvgmtPi * 500}}, 2},
        // A smooth cubic mirrors the last control point: lobes of 57 and 57.45 on either side of
        // y = 10, every number distinct (librsvg's box stops short of the bulge past x = 20).
        {"a cubic and its smooth mirror",
         svgmt_wrap("<path d='M0 10 C1 19 9 21 10 10 S21 2 20 10 Z'/>", "width='30' height='30'"), "px",
         {{kSvgmtBlack, 114.45}}, 0.3, false},
        // Corner radii clamp to half the side: a fully rounded rectangle is an ellipse.
        {"corner radii past half the sides", svgmt_wrap("<rect width='10' height='4' rx='8' fill='red'/>"), "px",
         {{0xff0000ffu, kSvgmtPi * 10}}, 0.05},
    };
    for (const Case& c : cases) {
      SvgmtResult r = svgmt_run(c.text, 0.01, 16, c.units);
      EXPECT(std::string(c.what) + ": tessellated (" + r.warnings + ")", r.ok);
      EXPECT(std::string(c.what) + ": triangles in range, clockwise, one colour each", r.well_formed);
      bool colours = r.area.size() == c.area.size();
      for (const auto& [rgba, want] : c.area) {
        double got = r.area.count(rgba) ? r.area.at(rgba) : -1;
        EXPECT(std::string(c.what) + ": colour " + std::to_string(rgba) + " covers " + std::to_string(want) +
                   " (got " + std::to_string(got) + ")",
               std::fabs(got - want) <= c.eps);
      }
      EXPECT(std::string(c.what) + ": no other colours", colours);
      // The same text measured by librsvg: a fill-only drawing spans its ink box.
      std::string rw;
      svg::DrawingPtr d = svg::parse(c.text.data(), c.text.size(), c.units, 96,
                                     [&](std::string_view line) { rw.append(line); });
      svg::Bounds b = d ? svg::bounds(*d) : svg::Bounds{};
      double tol = 0.02 + 1e-4 * std::fabs(b.x1);
      EXPECT(std::string(c.what) + ": the extent matches librsvg's (" + std::to_string(r.x0) + "," +
                 std::to_string(r.y0) + "," + std::to_string(r.x1) + "," + std::to_string(r.y1) + " against " +
                 std::to_string(b.x0) + "," + std::to_string(b.y0) + "," + std::to_string(b.x1) + "," +
                 std::to_string(b.y1) + ")",
             !c.same_extent || (d && std::fabs(r.x0 - b.x0) < tol && std::fabs(r.y0 - b.y0) < tol && std::fabs(r.x1 - b.x1) < tol &&
                 std::fabs(r.y1 - b.y1) < tol));
    }
  });

  vorn::test::register_test("io.svg.mesh", "each transform function and each length unit alone", [] {
    struct Case {
      const char* what;
      std::string body;
      double x0, y0, x1, y1, area;
    };
    auto square = [](const std::string& transform) {
      return "<rect width='1' height='1' transform='" + transform + "'/>";
    };
    auto wide = [](const std::string& width) { return "<rect width='" + width + "' height='1'/>"; };
    const Case cases[] = {
        {"translate(3)", square("translate(3)"), 3, 0, 4, 1, 1},
        {"translate(3 5)", square("translate(3 5)"), 3, 5, 4, 6, 1},
        {"scale(2)", square("scale(2)"), 0, 0, 2, 2, 4},
        {"scale(2 3)", square("scale(2 3)"), 0, 0, 2, 3, 6},
        {"rotate(90)", square("rotate(90)"), -1, 0, 0, 1, 1},
        {"rotate(90 1 2)", square("rotate(90 1 2)"), 2, 1, 3, 2, 1},
        {"skewX(45)", square("skewX(45)"), 0, 0, 2, 1, 1},
        {"skewY(45)", square("skewY(45)"), 0, 0, 1, 2, 1},
        {"matrix(1 2 3 4 5 6)", square("matrix(1 2 3 4 5 6)"), 5, 6, 9, 12, 2},
        // Applied right to left: every term of the product counts.
        {"matrix(1 2 3 4 5 6) matrix(2 1 1 3 1 2)", square("matrix(1 2 3 4 5 6) matrix(2 1 1 3 1 2)"), 12, 16, 27, 38, 10},
        {"translate(10) scale(2)", square("translate(10) scale(2)"), 10, 0, 12, 2, 4},
        {"3", wide("3"), 0, 0, 3, 1, 3},
        {"3px", wide("3px"), 0, 0, 3, 1, 3},
        {"1in at 96 dpi", wide("1in"), 0, 0, 96, 1, 96},
        {"2.54cm", wide("2.54cm"), 0, 0, 96, 1, 96},
        {"25.4mm", wide("25.4mm"), 0, 0, 96, 1, 96},
        {"72pt", wide("72pt"), 0, 0, 96, 1, 96},
        {"6pc", wide("6pc"), 0, 0, 96, 1, 96},
        {"50% of a width of 20", wide("50%"), 0, 0, 10, 1, 10},
        {"1em", wide("1em"), 0, 0, 16, 1, 16},
    };
    for (const Case& c : cases) {
      SvgmtResult r = svgmt_run(svgmt_wrap(c.body));
      const double eps = 1e-3;
      EXPECT(std::string(c.what) + ": spans " + std::to_string(r.x0) + "," + std::to_string(r.y0) + " to " +
                 std::to_string(r.x1) + "," + std::to_string(r.y1) + " and covers " + std::to_string(r.total) + " (" +
                 r.warnings + ")",
             r.ok && r.well_formed && std::fabs(r.x0 - c.x0) < eps && std::fabs(r.y0 - c.y0) < eps &&
                 std::fabs(r.x1 - c.x1) < eps && std::fabs(r.y1 - c.y1) < eps && std::fabs(r.total - c.area) < eps);
    }
    // A function given a count of numbers it does not take skips its element, with a line.
    for (const char* transform : {"matrix(1 2 3 4 5)", "matrix(1 2 3 4 5 6 7)", "translate()", "translate(1 2 3)",
                                  "scale(1 2 3)", "rotate(1 2)", "rotate(1 2 3 4)", "skewX(1 2)", "skewY()", "spin(3)"}) {
      SvgmtResult r = svgmt_run(svgmt_wrap(square(transform)));
      EXPECT(std::string(transform) + ": the square is skipped (" + r.warnings + ")",
             r.ok && r.mesh.indices.empty() && r.warnings.find("a transform that is not read") != std::string::npos);
    }
  });

  vorn::test::register_test("io.svg.mesh", "hex colours, one digit at a time", [] {
    // #ddd for each hex digit d: every channel d x 17; bytes next to the digit ranges are no
    // colour, drawn black with a line.
    const std::string digits = "0123456789abcdefABCDEF";
    for (size_t i = 0; i < digits.size(); ++i) {
      const u32 v = (u32)(i < 16 ? i : i - 6) * 17;
      const std::string fill(3, digits[i]);
      SvgmtResult r = svgmt_run(svgmt_wrap("<rect width='2' height='2' fill='#" + fill + "'/>"));
      const u32 want = 0xff000000u | v << 16 | v << 8 | v;
      EXPECT("#" + fill + " is grey " + std::to_string(v) + " (" + r.warnings + ")",
             r.ok && r.area.size() == 1 && r.area.count(want) && r.warnings.empty());
    }
    for (std::string fill : {"#///", "#:::", "#```", "#ggg", "#@@@", "#GGG", "#12345", "rgb(1, 2)", "rgba(1, 2, 3, 0.5, 7)"}) {
      SvgmtResult r = svgmt_run(svgmt_wrap("<rect width='2' height='2' fill='" + fill + "'/>"));
      EXPECT(fill + " is no colour: black, with a line (" + r.warnings + ")",
             r.ok && r.area.size() == 1 && r.area.count(kSvgmtBlack) &&
                 r.warnings.find("is not a colour read here") != std::string::npos);
    }
    // Each digit's place in the longer forms; a form without alpha is opaque (0.6 of 255 is 153).
    const std::pair<const char*, u32> forms[] = {{"#1a2B3c", 0xff3c2b1au},
                                                 {"#1a2B3c' fill-opacity='0.6", 0x993c2b1au},
                                                 {"#1a2B3c' fill-opacity='60%", 0x993c2b1au},
                                                 {"red' style='fill: #1a2B3c", 0xff3c2b1au},
                                                 {"#1234", 0x44332211u},
                                                 {"#1A2b3C4d", 0x4d3c2b1au},
                                                 {"rgb(51, 85, 200)", 0xffc85533u},
                                                 {"rgba(51,85,119,0.6)", 0x99775533u},
                                                 {"rgb(20%, 40%, 60%)", 0xff996633u},
                                                 {"rgba(10%, 20%, 30%, 50%)", 0x804d331au}};
    for (const auto& [fill, want] : forms) {
      SvgmtResult r = svgmt_run(svgmt_wrap(std::string("<rect width='2' height='2' fill='") + fill + "'/>"));
      EXPECT(std::string(fill) + " reads each digit in its place", r.ok && r.area.size() == 1 && r.area.count(want));
    }
    // An attribute's value is read trimmed: " inherit " takes the group's colour.
    SvgmtResult r = svgmt_run(svgmt_wrap("<g fill='#1a2B3c'><rect width='2' height='2' fill=' inherit '/></g>"));
    EXPECT("fill=' inherit ' takes the group's fill (" + r.warnings + ")",
           r.ok && r.area.size() == 1 && r.area.count(0xff3c2b1au));
  });

  vorn::test::register_test("io.svg.mesh", "the default miter limit is 4", [] {
    // Corners of 33 and 26 degrees: miter ratios of 3.5 and 4.4, on either side of 4.
    auto corner = [](double degrees, const char* limit) {
      const double t = degrees * kSvgmtPi / 180;
      return svgmt_run(svgmt_wrap("<path d='M0 10 L10 10 L" + std::to_string(10 - 10 * std::cos(t)) + " " +
                                  std::to_string(10 + 10 * std::sin(t)) + "' fill='none' stroke='black'" + limit + "/>"))
          .total;
    };
    for (double degrees : {33.0, 26.0}) {
      const double unset = corner(degrees, ""), four = corner(degrees, " stroke-miterlimit='4'");
      EXPECT(std::to_string(degrees) + " degrees: no limit given draws as 4 (" + std::to_string(unset) + ", " +
                 std::to_string(four) + ")",
             std::fabs(unset - four) < 1e-6);
    }
    EXPECT("and 3 or 5 would draw them otherwise",
           std::fabs(corner(33, " stroke-miterlimit='3'") - corner(33, "")) > 0.1 &&
               std::fabs(corner(26, " stroke-miterlimit='5'") - corner(26, "")) > 0.1);
  });

  vorn::test::register_test("io.svg.mesh", "round caps and joins take the fewest chords within the tolerance", [] {
    // A lone point with round caps is a disc of n chords; a line turning back on itself at
    // (10, 0) has a half disc there, n - 1 of its points right of x = 10. Between the clamps
    // n is the fewest chords whose sagitta keeps within the tolerance (23 for a radius of 1 and
    // 0.01: 22 would stray by 0.0102); a radius within the tolerance takes quarter turns.
    struct Case {
      const char* what;
      const char* d;
      const char* cap;
      double tolerance;
      u32 points;  // every vertex of the point's disc, or those right of the turn
    };
    const Case cases[] = {
        {"a point at a coarse tolerance: 8 chords at least", "M1 1 L1 1", "round", 0.5, 8},
        {"a point at 0.01", "M1 1 L1 1", "round", 0.01, 23},
        {"a point at 1e-6: 1024 chords at most", "M1 1 L1 1", "round", 1e-6, 1024},
        {"a turn back at 0.01", "M0 0 L10 0 L0 0", "butt", 0.01, 11},
        {"a turn back with the radius within the tolerance: two quarter turns", "M0 0 L10 0 L0 0", "butt", 1, 1},
        {"a turn back at 1e-7: 1024 chords at most", "M0 0 L10 0 L0 0", "butt", 1e-7, 1023},
    };
    for (const Case& c : cases) {
      SvgmtResult r = svgmt_run(svgmt_wrap(std::string("<path d='") + c.d + "' fill='none' stroke='black' stroke-width='2' "
                                           "stroke-linejoin='round' stroke-linecap='" + c.cap + "'/>"),
                                c.tolerance, 16);
      const bool turn = c.d[1] == '0';
      u32 points = 0;
      for (size_t i = 0; i + 1 < r.mesh.xy.size(); i += 2) points += !turn || r.mesh.xy[i] > 10 + 1e-4;
      EXPECT(std::string(c.what) + ": " + std::to_string(c.points) + " points (got " + std::to_string(points) + ", " +
                 r.warnings + ")",
             r.ok && r.well_formed && points == c.points);
    }
  });

  vorn::test::register_test("io.svg.mesh", "corners snap to a power of two within a sixteenth of the tolerance", [] {
    // A corner at x = 1/32: at a tolerance of 1 the grid is 1/16 and it rounds up to 1/16; just
    // under 1 the grid is 1/32 and it stays.
    const std::pair<double, double> cases[] = {{1, 0.0625}, {0.99, 0.03125}, {0.5, 0.03125}};
    for (const auto& [tolerance, x0] : cases) {
      SvgmtResult r = svgmt_run(svgmt_wrap("<rect x='0.03125' width='1' height='1'/>"), tolerance, 16);
      EXPECT("at tolerance " + std::to_string(tolerance) + " the corner lies at " + std::to_string(x0) + " (got " +
                 std::to_string(r.x0) + ", " + r.warnings + ")",
             r.ok && r.well_formed && r.x0 == x0);
    }
  });

  vorn::test::register_test("io.svg.mesh", "triangles come in painting order", [] {
    // The fill of each shape, then its stroke, then the next shape.
    SvgmtResult r = svgmt_run(svgmt_wrap("<rect width='4' height='4' fill='lime' stroke='blue'/>"
                                         "<rect x='10' width='4' height='4' fill='red'/>"));
    std::vector<u32> order;
    for (size_t i = 0; i < r.mesh.indices.size(); i += 3) {
      u32 c = r.mesh.rgba[r.mesh.indices[i]];
      if (order.empty() || order.back() != c) order.push_back(c);
    }
    EXPECT("green fill, blue stroke, red fill, each in one run",
           r.ok && order == std::vector<u32>({0xff00ff00u, 0xffff0000u, 0xff0000ffu}));
  });

  vorn::test::register_test("io.svg.mesh", "fill rules, holes and crossings", [] {
    // Outer square 10 x 10 clockwise; inner 6 x 6 drawn the same way or reversed.
    const std::string same = "M0 0 H10 V10 H0 Z M2 2 H8 V8 H2 Z";
    const std::string reversed = "M0 0 H10 V10 H0 Z M2 2 V8 H8 V2 Z";
    // A pentagram: nonzero fills the middle pentagon, even-odd leaves it open.
    const std::string star = "M10 0 L15.878 18.09 L0.489 6.91 L19.511 6.91 L4.122 18.09 Z";
    struct Case {
      const char* what;
      std::string d;
      const char* rule;
      double area;
      double eps;
    };
    const Case cases[] = {
        {"nonzero, inner drawn the same way: no hole", same, "nonzero", 100, 1e-9},
        {"nonzero, inner reversed: a hole", reversed, "nonzero", 64, 1e-9},
        {"even-odd: a hole either way", same, "evenodd", 64, 1e-9},
        {"a bow tie is split where it crosses", "M0 0 L10 10 L10 0 L0 10 Z", "nonzero", 50, 1e-6},
        {"a pentagram, nonzero", star, "nonzero", 112.257, 0.05},
        {"a pentagram, even-odd", star, "evenodd", 112.257 - 34.689, 0.05},
        {"an edge shared in opposite directions is no boundary", "M0 0 H5 V10 H0 Z M5 0 H10 V10 H5 Z", "nonzero", 100,
         1e-9},
        {"a point touching an edge", "M0 0 H10 V10 H0 Z M5 0 L8 5 L2 5 Z", "evenodd", 100 - 15, 1e-9},
        {"overlapping squares, even-odd", "M0 0 H6 V6 H0 Z M3 3 H9 V9 H3 Z", "evenodd", 72 - 18, 1e-9},
    };
    for (const Case& c : cases) {
      SvgmtResult r = svgmt_run(svgmt_wrap("<path fill-rule='" + std::string(c.rule) + "' d='" + c.d + "'/>"));
      EXPECT(std::string(c.what) + ": tessellated (" + r.warnings + ")", r.ok && r.warnings.empty());
      EXPECT(std::string(c.what) + ": well formed", r.well_formed);
      EXPECT(std::string(c.what) + ": area " + std::to_string(c.area) + " (got " + std::to_string(r.total) + ")",
             std::fabs(r.total - c.area) <= c.eps);
    }
    // A subpath of two points encloses nothing: it adds no corner where it touches the square.
    SvgmtResult line = svgmt_run(svgmt_wrap("<path d='M0 0 H10 V10 H0 Z M5 0 L5 5'/>"));
    EXPECT("a two-point subpath adds no vertex (" + std::to_string(line.mesh.vertex_count()) + ")",
           line.ok && line.mesh.vertex_count() == 4 && std::fabs(line.total - 100) < 1e-9);
  });

  vorn::test::register_test("io.svg.mesh", "snapped crossings settle within six rounds", [] {
    // Tangles of thin edges, found by search, whose crossings (each cut at its nearest grid
    // point, which can make new ones) settle only in the sixth splitting round, and only in a
    // seventh: the first is drawn, the second left out, saying so.
    const std::string sixth =
        "M9.599131 9.820659 L9.919070 9.653648 L10.155076 9.468267 L10.573655 10.224179 L10.266601 9.720677 "
        "L9.513166 9.794367 L10.399812 10.422191 L10.381343 10.603260 L9.940965 10.499036 L10.476067 9.668420 "
        "L10.192522 10.336576 L10.036530 9.568569 L10.121770 9.976756 L10.593269 9.965522 L10.365222 10.587780 "
        "L10.036354 9.580177 L10.610460 10.588624 L9.435531 10.232252 L10.218307 9.866758 L9.589581 9.932834 "
        "L9.617360 9.890194 L10.462881 9.823527 L10.328791 10.483036 L10.375743 10.090943 L10.235337 9.580609 "
        "L9.572171 9.532146 L9.956679 9.955155 L9.793300 9.575245 L10.118938 9.495408Z";
    const std::string seventh =
        "M10.106968 10.118035 L9.865034 9.866255 L9.991110 9.953531 L10.093378 10.130974 L9.939225 9.907042 "
        "L10.047446 10.042766 L9.917402 9.881035 L9.852545 10.040699 L9.876100 10.069216 L10.136612 10.005057 "
        "L10.112978 10.015050 L9.922462 9.975792 L9.997205 9.964977 L10.029609 9.973256 L9.939089 10.041396 "
        "L10.105173 10.060096 L9.932841 9.890112 L10.115916 9.914142 L10.102391 9.912976 L10.100503 9.926647 "
        "L9.908473 10.029216 L10.107307 10.002228Z";
    SvgmtResult six = svgmt_run(svgmt_wrap("<path fill-rule='evenodd' d='" + sixth + "'/>"));
    EXPECT("settling in the sixth round: drawn (" + six.warnings + ")", six.ok && six.well_formed && six.total > 0);
    SvgmtResult seven = svgmt_run(svgmt_wrap("<path fill-rule='evenodd' d='" + seventh + "'/>"));
    EXPECT("needing a seventh round: left out, saying so (" + seven.warnings + ")",
           seven.ok && seven.mesh.vertex_count() == 0 &&
               seven.warnings == "svg: a shape is left out: the shape's crossings did not settle\n");
  });

  vorn::test::register_test("io.svg.mesh", "crowded edges stay within the work budget", [] {
    // Each case is a single path whose edges pile up on a few lines: tested pair by pair they
    // take billions of steps, so only a search that merges them fits kSvgWorkBudget at all.
    auto path = [](const std::string& d) { return svgmt_wrap("<path d='" + d + "'/>", "width='50000' height='50'"); };
    std::string zigzag = "M0 0", copies, strips;
    for (int i = 0; i < 50000; ++i) zigzag += " L1 1 L2 0";
    for (int i = 0; i < 20000; ++i) copies += "M0 0 L4 0 L2 3 Z ";
    for (int i = 0; i < 20000; ++i) strips += "M" + std::to_string(i) + " 0 h20000 v1 h-20000 Z ";
    struct Case {
      const char* what;
      std::string d, same_as;
      double area;
    } cases[] = {
        {"a path going back and forth over one edge 50,000 times", zigzag + " Z", "M0 0 L1 1 L2 0 Z", 1},
        {"20,000 copies of one triangle", copies, "M0 0 L4 0 L2 3 Z", 6},
        {"20,000 strips overlapping along two lines", strips, "", 39999},
    };
    for (const Case& c : cases) {
      SvgmtResult r = svgmt_run(path(c.d), 0.5);
      EXPECT(std::string(c.what) + ": meshed (" + r.warnings.substr(0, 200) + ")", r.ok && r.warnings.empty());
      EXPECT(std::string(c.what) + ": area " + std::to_string(c.area) + " (got " + std::to_string(r.total) + ")",
             r.well_formed && std::fabs(r.total - c.area) < 1e-6 * c.area);
      if (!c.same_as.empty()) {
        SvgmtResult once = svgmt_run(path(c.same_as), 0.5);
        EXPECT(std::string(c.what) + ": the same triangles as the edge drawn once",
               r.mesh.xy == once.mesh.xy && r.mesh.indices == once.mesh.indices);
      }
    }

    // A star whose every edge crosses nearly every other makes millions of pieces: refused whole,
    // with the cap named, before it is split.
    std::string star;
    const int n = 2001;
    for (int i = 0; i < n; ++i) {
      double a = 2 * 3.14159265358979 * (double)((i * 1000) % n) / n;
      star += (i ? " L" : "M") + std::to_string(25 + 20 * std::cos(a)) + " " + std::to_string(25 + 20 * std::sin(a));
    }
    SvgmtResult refused = svgmt_run(svgmt_wrap("<path d='" + star + " Z'/><rect width='1' height='1'/>", "width='50' height='50'"));
    EXPECT("a star of 2,001 crossing edges is refused whole",
           !refused.ok && refused.mesh.indices.empty() &&
               refused.warnings == "svg: the drawing is refused: its crossings make more than " +
                                       std::to_string(svg::kMaxSvgEdges) + " edges\n");
  });

  vorn::test::register_test("io.svg.mesh", "flattening follows the tolerance and the limit", [] {
    const std::string disc = svgmt_wrap("<circle cx='10' cy='10' r='10'/>");
    // Limit 0: only the four segment ends, a square of area 2 r^2.
    SvgmtResult coarse = svgmt_run(disc, 0.01, 0);
    EXPECT("limit 0 keeps only the segment ends", coarse.ok && coarse.mesh.vertex_count() == 4 &&
                                                      std::fabs(coarse.total - 200) < 1e-6);
    // Every point on the circle; every chord's middle within the tolerance of it.
    for (double tol : {1.0, 0.1, 0.001}) {
      SvgmtResult r = svgmt_run(disc, tol, 16);
      double worst_point = 0;
      for (size_t i = 0; i + 1 < r.mesh.xy.size(); i += 2)
        worst_point = std::max(worst_point, std::fabs(std::hypot(r.mesh.xy[i] - 10.0, r.mesh.xy[i + 1] - 10.0) - 10));
      // Boundary chords: the edges of exactly one triangle.
      std::map<std::pair<u32, u32>, int> uses;
      for (size_t i = 0; i + 2 < r.mesh.indices.size(); i += 3)
        for (int k = 0; k < 3; ++k) {
          u32 a = r.mesh.indices[i + k], b = r.mesh.indices[i + (k + 1) % 3];
          ++uses[{std::min(a, b), std::max(a, b)}];
        }
      double worst_chord = 0;
      for (const auto& [edge, n] : uses) {
        if (n != 1) continue;
        double mx = (r.mesh.xy[2 * edge.first] + r.mesh.xy[2 * edge.second]) / 2.0;
        double my = (r.mesh.xy[2 * edge.first + 1] + r.mesh.xy[2 * edge.second + 1]) / 2.0;
        worst_chord = std::max(worst_chord, 10 - std::hypot(mx - 10, my - 10));
      }
      std::string at = " at tolerance " + std::to_string(tol);
      EXPECT("points lie on the circle" + at + " (off by " + std::to_string(worst_point) + ")",
             r.ok && worst_point < 3e-3 + tol / 8);
      EXPECT("boundary chords stay within the tolerance" + at + " (" + std::to_string(worst_chord) + ")",
             worst_chord <= tol + 3e-3);
      EXPECT("finer tolerances give more points" + at, r.mesh.vertex_count() > coarse.mesh.vertex_count());
    }
    // An arc is cut into a cubic a quarter turn or less; a sweep past a whole number of quarters
    // by no more than 1e-9 of one is float noise and adds none. Limit 0 keeps one point a cubic:
    // a pie slice of a 100 px circle has its centre, its start and one point a cubic.
    struct Sweep {
      double past;  // of a quarter turn
      const char* what;
      u32 points;
    };
    for (const Sweep& w : {Sweep{0, "0", 3}, Sweep{5e-10, "5e-10", 3}, Sweep{5e-9, "5e-9", 4}}) {
      const double a = kSvgmtPi / 2 * (1 + w.past);
      char d[200];
      snprintf(d, sizeof d, "<path d='M0 0 L100 0 A100 100 0 0 1 %.17g %.17g Z'/>", 100 * std::cos(a), 100 * std::sin(a));
      SvgmtResult r = svgmt_run(svgmt_wrap(d), 0.01, 0);
      EXPECT(std::string("an arc a quarter turn and ") + w.what + " of one: " + std::to_string(w.points - 2) +
                 " cubics (" + std::to_string(r.mesh.vertex_count()) + " points)",
             r.ok && r.mesh.vertex_count() == w.points);
    }
    {
      // 400 round-capped dashes, one over another: each its 2 points, a segment's 4 and two caps of
      // 1024 (the most a disc takes), 821,600 points in all, under the cap.
      std::string dashes;
      for (int i = 0; i < 400; ++i) dashes += "M0 0 L10 0 ";
      SvgmtResult r = svgmt_run(svgmt_wrap("<path d='" + dashes + "' fill='none' stroke='black' stroke-width='10' stroke-linecap='round'/>"), 1e-6, 16);
      EXPECT("400 round-capped dashes under the point cap are meshed (" + r.warnings + ")",
             r.ok && std::fabs(r.total - (100 + 25 * kSvgmtPi)) < 0.01);
    }
    SvgmtResult capped = svgmt_run(disc, 1e-9, 3);
    EXPECT("the limit caps the halving of each segment", capped.ok && capped.mesh.vertex_count() == 4 * 8);
    // One cubic closed by its chord: 2^16 pieces at most, whatever limit is asked.
    const std::string arch = svgmt_wrap("<path d='M0 0 C0 10 10 10 10 0'/>");
    SvgmtResult over = svgmt_run(arch, 1e-9, 1000);
    SvgmtResult at_max = svgmt_run(arch, 1e-9, svg::kMaxSubdivision);
    EXPECT("a limit past the kit's maximum is the maximum",
           over.ok && at_max.ok && over.mesh.vertex_count() == (1u << svg::kMaxSubdivision) + 1 &&
               over.mesh.indices == at_max.mesh.indices);
  });

  vorn::test::register_test("io.svg.mesh", "hostile and broken drawings are refused with a reason", [] {
    std::string circles;
    for (int i = 0; i < 20; ++i) circles += "<circle cx='" + std::to_string(i * 30) + "' cy='50' r='10'/>";
    std::string nested;
    for (int i = 0; i < 80; ++i) nested += "<g>";
    for (int i = 0; i < 80; ++i) nested += "</g>";
    struct Case {
      const char* what;
      std::string text;
      double tolerance;
      int limit;
      const char* reason;
    };
    const Case cases[] = {
        {"a zero tolerance", svgmt_wrap("<rect width='1' height='1'/>"), 0, 8, "tolerance"},
        {"a NaN tolerance", svgmt_wrap("<rect width='1' height='1'/>"), NAN, 8, "tolerance"},
        {"a negative tolerance", svgmt_wrap("<rect width='1' height='1'/>"), -1, 8, "tolerance"},
        {"more points than the cap", svgmt_wrap(circles), 1e-12, 16, "more than 1048576 points"},
        {"a file reference", svgmt_wrap("<image href='/etc/passwd' width='2' height='2'/>"), 0.1, 8,
         "refers outside the drawing"},
        {"text that is not XML", "<svg><rect></svg>", 0.1, 8, "not well-formed"},
        {"a root that is not svg", "<html/>", 0.1, 8, "root is not <svg>"},
        {"nesting past the cap", svgmt_wrap(nested), 0.1, 8, "deeper than"},
    };
    for (const Case& c : cases) {
      SvgmtResult r = svgmt_run(c.text, c.tolerance, c.limit);
      EXPECT(std::string(c.what) + ": refused", !r.ok && r.mesh.vertex_count() == 0 && r.mesh.indices.empty());
      EXPECT(std::string(c.what) + ": says why (" + r.warnings + ")", r.warnings.find(c.reason) != std::string::npos);
    }
    // Kept going with a warning: a transform that is not read skips its element only, text is not drawn.
    SvgmtResult skipped = svgmt_run(svgmt_wrap("<rect width='2' height='2' transform='twist(3)'/>"
                                               "<text x='1' y='1'>hi</text><rect x='5' width='1' height='1'/>"));
    EXPECT("an unread transform skips its element only", skipped.ok && std::fabs(skipped.total - 1) < 1e-9);
    EXPECT("and says so", skipped.warnings.find("twist(3)") != std::string::npos &&
                              skipped.warnings.find("text is not turned into triangles") != std::string::npos);
    SvgmtResult empty = svgmt_run(svgmt_wrap(""));
    EXPECT("a drawing with nothing to fill gives an empty mesh", empty.ok && empty.mesh.indices.empty());
    SvgmtResult flat = svgmt_run(svgmt_wrap("<rect width='2' height='2'/>", "width='0' height='5'"));
    EXPECT("a document of zero width shows nothing", flat.ok && flat.mesh.indices.empty());
  });
}
VORN_TEST_REGISTRAR(register_svg_mesh_tests);

}  // namespace

}}  // namespace VORN_UNIT
