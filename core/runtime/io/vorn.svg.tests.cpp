// The SVG layer: a reference drawing rasterises to known pixels at two scales, bounds come
// out in the units asked for, and hostile text (sizes, nesting, <use> repeats, references
// outside the document, other encodings) is refused with a reason before librsvg reads it.

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/runtime/io/vorn.svg.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("io.svg");

namespace {

using namespace vorn;

// Red square top left, half-transparent blue square bottom right, nothing elsewhere.
constexpr const char* kSvgTestReference =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\">"
    "<rect x=\"0\" y=\"0\" width=\"2\" height=\"2\" fill=\"#ff0000\"/>"
    "<rect x=\"2\" y=\"2\" width=\"2\" height=\"2\" fill=\"#0000ff\" fill-opacity=\"0.5\"/></svg>";

struct SvgTestWarnings {
  std::string text;
  svg::Warn sink() {
    return [this](std::string_view line) {
      text.append(line);
      text.push_back('\n');
    };
  }
};

svg::DrawingPtr svg_test_parse(const std::string& text, SvgTestWarnings& w, const char* units = "px",
                               double dpi = 96) {
  return svg::parse(text.data(), text.size(), units, dpi, w.sink());
}

std::string svg_test_wrap(const std::string& body) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"10\" "
         "height=\"10\">" +
         body + "</svg>";
}

// The RGBA of pixel (x, y) of a w-wide raster.
std::vector<int> svg_test_pixel(const std::vector<u8>& rgba, u32 w, u32 x, u32 y) {
  const u8* p = rgba.data() + ((size_t)y * w + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

bool svg_test_near(const svg::Bounds& b, double x0, double y0, double x1, double y1) {
  const double e = 1e-6;
  return std::fabs(b.x0 - x0) < e && std::fabs(b.y0 - y0) < e && std::fabs(b.x1 - x1) < e && std::fabs(b.y1 - y1) < e;
}

void register_svg_tests() {
  vorn::test::register_test("io.svg", "a reference drawing rasterises to known pixels", [] {
    SvgTestWarnings w;
    svg::DrawingPtr d = svg_test_parse(kSvgTestReference, w);
    EXPECT("the reference drawing parses (" + w.text + ")", d != nullptr);
    if (!d) return;
    EXPECT("its bounds are its two squares", svg_test_near(svg::bounds(*d), 0, 0, 4, 4));
    struct Probe {
      u32 x, y;
      std::vector<int> rgba;
    };
    struct Case {
      const char* what;
      u32 size;
      double scale;
      std::vector<Probe> probes;
    };
    const std::vector<int> red = {255, 0, 0, 255}, blue = {0, 0, 255, 128}, clear = {0, 0, 0, 0};
    const Case cases[] = {
        {"at scale 1", 4, 1, {{0, 0, red}, {1, 1, red}, {2, 2, blue}, {3, 3, blue}, {3, 0, clear}, {0, 3, clear}}},
        {"at scale 2 each square covers 4 x 4",
         8,
         2,
         {{0, 0, red}, {3, 3, red}, {4, 4, blue}, {7, 7, blue}, {4, 3, clear}, {7, 0, clear}, {0, 7, clear}}},
    };
    for (const Case& c : cases) {
      // Old contents must not show through the transparent parts.
      std::vector<u8> rgba((size_t)c.size * c.size * 4, 0xAB);
      bool ok = svg::rasterize(*d, rgba.data(), c.size, c.size, (u64)c.size * 4, 0, 0, c.scale, w.sink());
      EXPECT(std::string(c.what) + ": rasterises", ok);
      for (const Probe& p : c.probes) {
        std::vector<int> got = svg_test_pixel(rgba, c.size, p.x, p.y);
        EXPECT(std::string(c.what) + ": pixel " + std::to_string(p.x) + "," + std::to_string(p.y) + " is " +
                   std::to_string(got[0]) + " " + std::to_string(got[1]) + " " + std::to_string(got[2]) + " " +
                   std::to_string(got[3]),
               got == p.rgba);
      }
    }
    // Straight colours back from the premultiplied raster, rounded: each channel of its own,
    // odd values, and alphas where the rounding of the division decides the byte.
    {
      struct Pixel {
        const char* fill;
        const char* opacity;
        std::vector<int> rgba;
      };
      const Pixel pixels[] = {
          {"#335577", "1", {51, 85, 119, 255}},    {"#335577", "0.6", {50, 85, 118, 153}},
          {"#ee7711", "0.1", {235, 118, 10, 26}},  {"#ee7711", "0.3", {238, 119, 17, 77}},
          {"#99ccff", "0.05", {137, 196, 255, 13}}, {"#123456", "0.7", {17, 52, 86, 178}},
          {"#fedcba", "0.45", {253, 220, 186, 115}}, {"#010203", "0.2", {0, 0, 0, 51}},
      };
      const u32 n = (u32)std::size(pixels);
      std::string text = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(n) + "\" height=\"1\">";
      for (u32 i = 0; i < n; ++i)
        text += "<rect x=\"" + std::to_string(i) + "\" width=\"1\" height=\"1\" fill=\"" + pixels[i].fill +
                "\" fill-opacity=\"" + pixels[i].opacity + "\"/>";
      svg::DrawingPtr row = svg_test_parse(text + "</svg>", w);
      std::vector<u8> rgba(n * 4, 0xAB);
      EXPECT("a row of translucent colours rasterises (" + w.text + ")",
             row && svg::rasterize(*row, rgba.data(), n, 1, n * 4, 0, 0, 1, w.sink()));
      for (u32 i = 0; i < n; ++i) {
        std::vector<int> got = svg_test_pixel(rgba, n, i, 0);
        EXPECT(std::string(pixels[i].fill) + " at " + pixels[i].opacity + " is " + std::to_string(got[0]) + " " +
                   std::to_string(got[1]) + " " + std::to_string(got[2]) + " " + std::to_string(got[3]),
               got == pixels[i].rgba);
      }
    }
    // An offset moves the drawing; a wider stride leaves the padding alone.
    std::vector<u8> padded(4 * 24, 0x11);
    EXPECT("an offset raster with padded rows draws", svg::rasterize(*d, padded.data(), 4, 4, 24, 2, 0, 1, w.sink()));
    EXPECT("offset by 2 the red square starts at column 2", padded[2 * 4] == 255 && padded[2 * 4 + 3] == 255 &&
                                                                padded[1 * 4 + 3] == 0);
    EXPECT("the padding after each row is untouched", padded[16] == 0x11 && padded[23] == 0x11 && padded[24 + 20] == 0x11);
  });

  vorn::test::register_test("io.svg", "bounds in units, view boxes and references inside the drawing", [] {
    struct Case {
      const char* what;
      std::string text;
      const char* units;
      double dpi;
      double x0, y0, x1, y1;
    };
    const std::string offset = svg_test_wrap("<rect x=\"1\" y=\"2\" width=\"3\" height=\"4\" fill=\"red\"/>");
    const Case cases[] = {
        {"pixels", offset, "px", 96, 1, 2, 4, 6},
        {"empty units are pixels", offset, "", 96, 1, 2, 4, 6},
        {"inches at 96 dpi", offset, "in", 96, 1 / 96.0, 2 / 96.0, 4 / 96.0, 6 / 96.0},
        {"millimetres at 72 dpi", offset, "mm", 72, 25.4 / 72, 50.8 / 72, 4 * 25.4 / 72, 6 * 25.4 / 72},
        {"points at 72 dpi equal pixels", offset, "pt", 72, 1, 2, 4, 6},
        {"centimetres at 96 dpi", offset, "cm", 96, 2.54 / 96, 5.08 / 96, 4 * 2.54 / 96, 6 * 2.54 / 96},
        {"picas at 72 dpi", offset, "pc", 72, 1 / 12.0, 2 / 12.0, 4 / 12.0, 6 / 12.0},
        {"a document sized in inches follows the dpi",
         "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1in\" height=\"1in\" viewBox=\"0 0 10 10\">"
         "<rect width=\"10\" height=\"10\"/></svg>",
         "px", 50, 0, 0, 50, 50},
        {"a view box scales the content",
         "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"20\" height=\"20\" viewBox=\"0 0 10 10\">"
         "<rect x=\"5\" width=\"5\" height=\"5\"/></svg>",
         "px", 96, 10, 0, 20, 10},
        {"a stroke widens the bounds",
         svg_test_wrap("<rect x=\"2\" y=\"2\" width=\"4\" height=\"4\" fill=\"none\" stroke=\"black\" stroke-width=\"2\"/>"),
         "px", 96, 1, 1, 7, 7},
        {"a <use> of a local element draws it again",
         svg_test_wrap("<defs><rect id=\"r\" width=\"2\" height=\"2\"/></defs><use xlink:href=\"#r\" x=\"5\" y=\"6\"/>"),
         "px", 96, 5, 6, 7, 8},
        {"a gradient fill by url(#id)",
         svg_test_wrap("<linearGradient id=\"g\"><stop offset=\"0\" stop-color=\"red\"/></linearGradient>"
                       "<rect width=\"3\" height=\"3\" style=\"fill: url( '#g' )\"/>"),
         "px", 96, 0, 0, 3, 3},
        {"nothing drawn has empty bounds", svg_test_wrap(""), "px", 96, 0, 0, 0, 0},
        {"no size of its own: what it paints",
         "<svg xmlns=\"http://www.w3.org/2000/svg\"><rect x=\"1\" width=\"3\" height=\"2\"/></svg>", "px", 96, 1, 0, 4, 2},
    };
    for (const Case& c : cases) {
      SvgTestWarnings w;
      svg::DrawingPtr d = svg_test_parse(c.text, w, c.units, c.dpi);
      EXPECT(std::string(c.what) + ": parses (" + w.text + ")", d != nullptr);
      if (!d) continue;
      svg::Bounds b = svg::bounds(*d);
      EXPECT(std::string(c.what) + ": bounds " + std::to_string(b.x0) + " " + std::to_string(b.y0) + " " +
                 std::to_string(b.x1) + " " + std::to_string(b.y1),
             svg_test_near(b, c.x0, c.y0, c.x1, c.y1));
    }
    // No height: nothing shows, and the filter inside is never given an empty surface.
    {
      SvgTestWarnings w;
      svg::DrawingPtr flat = svg_test_parse(
          "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"20\" height=\"0\"><filter id=\"f\"><feGaussianBlur "
          "stdDeviation=\"1\"/></filter><rect width=\"10\" height=\"10\" filter=\"url(#f)\"/></svg>",
          w);
      std::vector<u8> rgba(4 * 4 * 4, 0x77);
      EXPECT("a drawing of no height parses (" + w.text + ")", flat != nullptr);
      EXPECT("and has empty bounds", flat && svg_test_near(svg::bounds(*flat), 0, 0, 0, 0));
      EXPECT("and rasterises clear", flat && svg::rasterize(*flat, rgba.data(), 4, 4, 16, 0, 0, 1, w.sink()) &&
                                         rgba == std::vector<u8>(rgba.size(), 0));
    }
    // The same drawing in millimetres rasterises like the pixel one at the matching scale.
    SvgTestWarnings w;
    svg::DrawingPtr px = svg_test_parse(kSvgTestReference, w, "px", 96);
    svg::DrawingPtr mm = svg_test_parse(kSvgTestReference, w, "mm", 96);
    std::vector<u8> a(4 * 4 * 4), b(4 * 4 * 4);
    bool drawn = px && mm && svg::rasterize(*px, a.data(), 4, 4, 16, 0, 0, 1, w.sink()) &&
                 svg::rasterize(*mm, b.data(), 4, 4, 16, 0, 0, 96 / 25.4, w.sink());
    EXPECT("millimetres scaled back to pixels draw the same pixels", drawn && a == b);
  });

  vorn::test::register_test("io.svg", "hostile or broken text is refused with a reason", [] {
    std::string deep;
    for (u32 i = 0; i < svg::kMaxDepth + 1; ++i) deep += "<g>";
    for (u32 i = 0; i < svg::kMaxDepth + 1; ++i) deep += "</g>";
    std::string many;
    for (u32 i = 0; i < svg::kMaxElements; ++i) many += "<path d=\"M0 0h1\"/>";
    // Ten levels each using the level below ten times: 10^10 elements drawn from 100 written.
    std::string bomb = "<defs><rect id=\"l0\" width=\"1\" height=\"1\"/>";
    for (int level = 1; level <= 10; ++level) {
      bomb += "<g id=\"l" + std::to_string(level) + "\">";
      for (int k = 0; k < 10; ++k) bomb += "<use href=\"#l" + std::to_string(level - 1) + "\"/>";
      bomb += "</g>";
    }
    bomb += "</defs><use href=\"#l10\"/>";
    // A group 40 deep, counted first where it stands, then used again under 40 more groups.
    std::string reused = "<defs><g id=\"d\">";
    for (int i = 0; i < 40; ++i) reused += "<g>";
    for (int i = 0; i < 40; ++i) reused += "</g>";
    reused += "</g></defs>";
    for (int i = 0; i < 40; ++i) reused += "<g>";
    reused += "<use href=\"#d\"/>";
    for (int i = 0; i < 40; ++i) reused += "</g>";
    std::string huge(svg::kMaxTextBytes + 1, ' ');
    huge.replace(0, 5, "<svg>");
    struct Case {
      const char* what;
      std::string text;
      const char* reason;
      const char* units = "px";
      double dpi = 96;
    };
    const Case cases[] = {
        {"empty text", "", "empty"},
        {"not XML", "this is not a drawing", "not well-formed"},
        {"unclosed element", "<svg xmlns=\"http://www.w3.org/2000/svg\"><g>", "not well-formed"},
        {"another root", "<html><svg/></html>", "root is not <svg>"},
        {"text past the size cap", huge, "more than"},
        {"nesting past the cap", svg_test_wrap(deep), "nest deeper"},
        {"too many elements", svg_test_wrap(many), "more than 8192 elements"},
        {"<use> repeats past the element cap", svg_test_wrap(bomb), "with what <use> repeats"},
        {"a <use> cycle", svg_test_wrap("<g id=\"a\"><use href=\"#a\"/></g>"), "holds it"},
        {"a deep group used again deeper", svg_test_wrap(reused), "references nest deeper"},
        {"an image file", svg_test_wrap("<image href=\"/etc/passwd\" width=\"1\" height=\"1\"/>"), "refers outside"},
        {"an image by file URL", svg_test_wrap("<image xlink:href=\"file:///etc/hostname\"/>"), "refers outside"},
        {"embedded image data", svg_test_wrap("<image href=\"data:image/png;base64,AAAA\"/>"), "refers outside"},
        {"a <use> of another document", svg_test_wrap("<use href=\"other.svg#a\"/>"), "refers outside"},
        {"a fill from the network", svg_test_wrap("<rect fill=\"url(http://example.invalid/a#g)\"/>"),
         "reference outside"},
        {"a url( ending a value", svg_test_wrap("<rect fill=\"url(\"/>"), "reference outside"},
        {"a short url(a)", svg_test_wrap("<rect fill=\"url(a)\"/>"), "reference outside"},
        {"a style attribute pointing out", svg_test_wrap("<rect style=\"fill:URL(x.svg#g)\"/>"), "reference outside"},
        {"a style sheet import", svg_test_wrap("<style>@import url(#x);</style>"), "imports"},
        {"a style sheet url", svg_test_wrap("<style>rect { fill: url(a.svg#b) }</style>"), "reference outside"},
        {"a CSS escape", svg_test_wrap("<rect fill=\"u\\72l(a.svg#b)\"/>"), "backslash"},
        {"an entity declaration", "<!DOCTYPE svg [<!ENTITY a \"b\">]><svg>&a;</svg>", "entity"},
        {"an outside style sheet", "<?xml-stylesheet href=\"a.css\"?><svg/>", "style sheets outside"},
        {"an include", svg_test_wrap("<xi:include xmlns:xi=\"http://www.w3.org/2001/XInclude\" href=\"#a\"/>"),
         "include another"},
        {"another declared encoding", "<?xml version=\"1.0\" encoding=\"UTF-7\"?><svg/>", "encoding 'utf-7'"},
        {"a zero byte", std::string("<svg/>") + '\0' + "<image href=\"/etc/passwd\"/>", "zero byte"},
        {"UTF-16 text", std::string("\xFF\xFE<\0s\0", 6), "not UTF-8"},
        {"a byte-order mark and another declared encoding",
         "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-7\"?><svg/>", "encoding 'utf-7'"},
        {"unknown units", kSvgTestReference, "unknown units 'furlong'", "furlong"},
        {"a dpi of 0", kSvgTestReference, "dpi", "px", 0},
        {"a NaN dpi", kSvgTestReference, "dpi", "px", std::nan("")},
        {"a turbulence of a billion octaves",
         svg_test_wrap("<filter id=\"t\"><feTurbulence baseFrequency=\"0.05\" numOctaves=\"1000000000\"/></filter>"
                       "<rect width=\"9\" height=\"9\" filter=\"url(#t)\"/>"),
         "more than 10 octaves"},
        {"a turbulence of 11 octaves",
         svg_test_wrap("<filter id=\"t\"><feTurbulence numOctaves=\"11\"/></filter><rect width=\"9\" height=\"9\" "
                       "filter=\"url(#t)\"/>"),
         "more than 10 octaves"},
        {"a huge document size", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1e9\" height=\"1\"/>",
         "larger than"},
    };
    for (const Case& c : cases) {
      SvgTestWarnings w;
      svg::DrawingPtr d = svg_test_parse(c.text, w, c.units, c.dpi);
      EXPECT(std::string(c.what) + ": refused", d == nullptr);
      EXPECT(std::string(c.what) + ": says why (" + w.text + ")", w.text.find(c.reason) != std::string::npos);
    }
  });

  vorn::test::register_test("io.svg", "a referenced file is never read", [] {
    // Even a readable file next to nothing: the drawing is refused, and with it the file unread.
    test::TempDir dir;
    std::string file = dir.at("fill.svg");
    std::ofstream(file) << svg_test_wrap("<linearGradient id=\"g\"><stop stop-color=\"red\"/></linearGradient>");
    SvgTestWarnings w;
    svg::DrawingPtr d = svg_test_parse(svg_test_wrap("<rect width=\"5\" height=\"5\" fill=\"url(file://" + file + "#g)\"/>"), w);
    EXPECT("a fill from a file on disk is refused", d == nullptr && w.text.find("outside") != std::string::npos);
  });

  vorn::test::register_test("io.svg", "rasters past the caps or with short rows are refused untouched", [] {
    SvgTestWarnings w;
    svg::DrawingPtr d = svg_test_parse(kSvgTestReference, w);
    if (!d) {
      EXPECT("the reference drawing parses", false);
      return;
    }
    struct Case {
      const char* what;
      u32 width, height;
      u64 stride;
      double scale;
      const char* reason;
    };
    const Case cases[] = {
        {"no width", 0, 4, 16, 1, "empty or past the caps"},
        {"wider than the side cap", svg::kMaxImageSide + 1, 1, (u64)(svg::kMaxImageSide + 1) * 4, 1, "past the caps"},
        {"more pixels than the cap", svg::kMaxImageSide, svg::kMaxImageSide, (u64)svg::kMaxImageSide * 4, 1,
         "past the caps"},
        {"rows too short", 4, 4, 15, 1, "cannot hold"},
        {"rows not a multiple of 4", 4, 4, 18, 1, "cannot hold"},
        {"rows of three bytes a pixel", 4, 4, 12, 1, "cannot hold"},
        {"an infinite scale", 4, 4, 16, INFINITY, "finite"},
        {"a NaN scale", 4, 4, 16, NAN, "finite"},
    };
    std::vector<u8> small(4 * 4 * 4 + 8, 0x5A);
    for (const Case& c : cases) {
      w.text.clear();
      // Cases past the caps fail before any byte is touched, so a small buffer serves them all.
      bool ok = svg::rasterize(*d, small.data(), c.width, c.height, c.stride, 0, 0, c.scale, w.sink());
      EXPECT(std::string(c.what) + ": refused", !ok);
      EXPECT(std::string(c.what) + ": says why (" + w.text + ")", w.text.find(c.reason) != std::string::npos);
    }
    bool untouched = true;
    for (u8 b : small) untouched = untouched && b == 0x5A;
    EXPECT("nothing was written by a refused raster", untouched);
    EXPECT("the caps allow a full-side strip", svg::raster_size_ok(svg::kMaxImageSide, 16));
    // Drawings librsvg stops: at a scale so small that cairo refuses its matrix (the product of
    // its two factors is 0), before anything is drawn; and at 40000 pixels a unit, after a red
    // band, at a pattern whose tile of one unit is too large for a cairo surface. Each row's
    // pixels are cleared, the bytes between and past the rows left.
    const std::string tile = "<rect width=\"10\" height=\"5\" fill=\"red\"/><pattern id=\"p\" width=\"1\" height=\"1\" "
                             "patternUnits=\"userSpaceOnUse\"><rect width=\"1\" height=\"1\" fill=\"blue\"/></pattern>"
                             "<rect y=\"5\" width=\"10\" height=\"5\" fill=\"url(#p)\"/>";
    w.text.clear();
    svg::DrawingPtr banded = svg_test_parse(svg_test_wrap(tile), w);
    EXPECT("a red band over a pattern of one unit parses (" + w.text + ")", banded != nullptr);
    struct Stopped {
      const char* what;
      const svg::Drawing* drawing;
      double scale;
    };
    const Stopped stopped[] = {
        {"a scale cairo cannot invert", d.get(), 1e-200},
        {"a pattern tile too large for cairo, after a red band", banded.get(), 40000},
    };
    for (const Stopped& c : stopped) {
      if (!c.drawing) continue;
      const u32 side = 4;
      const u64 stride = side * 4 + 20;
      std::vector<u8> rows(side * stride + side * 8, 0x5A);
      w.text.clear();
      const bool drawn = svg::rasterize(*c.drawing, rows.data(), side, side, stride, 0, 0, c.scale, w.sink());
      bool cleared = true, left = true;
      for (size_t i = 0; i < rows.size(); ++i) {
        const bool pixel = i < side * stride && i % stride < side * 4;
        if (pixel) cleared = cleared && rows[i] == 0;
        else left = left && rows[i] == 0x5A;
      }
      const std::string what = c.what;
      EXPECT(what + ": refused, saying so (" + w.text + ")", !drawn && w.text.find("cannot draw") != std::string::npos);
      EXPECT(what + ": each row's pixels cleared", cleared);
      EXPECT(what + ": the bytes between and past the rows left", left);
    }
  });

  // The drawing in small: full-size rectangles through a filter, on a drawing of w x h.
  auto filtered = [](int count, int w, int h, const std::string& primitive) {
    std::string text = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(w) + "\" height=\"" +
                       std::to_string(h) + "\"><filter id=\"f\">" + primitive + "</filter>";
    for (int i = 0; i < count; ++i)
      text += "<rect width=\"" + std::to_string(w) + "\" height=\"" + std::to_string(h) + "\" filter=\"url(#f)\"/>";
    return text + "</svg>";
  };
  const std::string offset = "<feOffset dx=\"1\"/>";
  const std::string turbulence = "<feTurbulence baseFrequency=\"0.05\" numOctaves=\"10\"/>";

  // An feOffset costs 2 steps a pixel applied, and 3 passes of 192 steps: 256 rectangles on
  // 32 x 23 pixels take 256 x (2 x 736 + 576) = 2^19 steps, the bound itself.
  vorn::test::register_test("io.svg", "filter work is bounded where a drawing is measured and drawn", [=] {
    const std::string bound = std::to_string(svg::kMaxFilterWork);
    {
      // The cost in the elements: measuring at the drawing's own size runs every filter.
      SvgTestWarnings w;
      svg::DrawingPtr at = svg_test_parse(filtered(256, 32, 23, offset), w);
      EXPECT("256 filtered rectangles at 32 x 23 are the bound itself and parse (" + w.text + ")",
             at && svg::filter_work(*at, 32, 23) == svg::kMaxFilterWork);
      std::vector<u8> rgba(32 * 23 * 4);
      EXPECT("and draw at their own size", at && svg::rasterize(*at, rgba.data(), 32, 23, 32 * 4, 0, 0, 1, w.sink()));
      SvgTestWarnings over;
      EXPECT("257 are refused", svg_test_parse(filtered(257, 32, 23, offset), over) == nullptr);
      EXPECT("with one line naming the drawing and its work",
             over.text == "svg: the drawing is refused: measured at its size of 32 x 23 pixels its filters would take "
                          "526336 steps (514 a pixel and 192 for each of 771 passes), more than the bound of " +
                              bound + "\n");
    }
    {
      // The cost in the pixels: a drawing of 8 x 8 through a 10-octave turbulence (33 steps a
      // pixel, 3 passes) drawn at 115 x 138 takes 524286 steps; one row more passes the bound.
      SvgTestWarnings w;
      svg::DrawingPtr d = svg_test_parse(filtered(1, 8, 8, turbulence), w);
      EXPECT("a small turbulence drawing parses (" + w.text + ")", d != nullptr);
      if (!d) return;
      std::vector<u8> rgba(115 * 139 * 4, 0x5A);
      const bool drawn = svg::rasterize(*d, rgba.data(), 115, 138, 115 * 4, 0, 0, 14, w.sink());
      u64 painted = 0;
      for (size_t i = 3; i < 115 * 138 * 4; i += 4) painted += rgba[i] != 0;
      EXPECT("it draws at 115 x 138 (" + w.text + ")", drawn && w.text.empty() && painted > 115 * 100);
      rgba.assign(rgba.size(), 0x5A);
      bool ok = svg::rasterize(*d, rgba.data(), 115, 139, 115 * 4, 0, 0, 14, w.sink());
      EXPECT("at 115 x 139 it is refused, nothing written",
             !ok && rgba == std::vector<u8>(rgba.size(), 0x5A));
      EXPECT("with one line naming the drawing and its work",
             w.text == "svg: the drawing is refused: drawn at 115 x 139 pixels its filters would take 528081 steps (33 "
                       "a pixel and 192 for each of 3 passes), more than the bound of " +
                           bound + "\n");
    }
  });

  vorn::test::register_test("io.svg", "filter work counts each time a filtered element is drawn", [=] {
    // At 10 x 10 an feOffset filter applied once takes 2 x 100 + 3 x 192 = 776 steps.
    const std::string f = "<filter id=\"f\">" + offset + "</filter>";
    const std::string rect = "<rect width=\"10\" height=\"10\"";
    struct Case {
      const char* what;
      std::string body;
      u64 work;
    };
    const Case cases[] = {
        {"no filter", rect + "/>", 0},
        {"a filtered rectangle", f + rect + " filter=\"url(#f)\"/>", 776},
        {"a filter named in the style", f + rect + " style=\"fill:red; filter : url('#f')\"/>", 776},
        {"a group through the filter, once for all it holds",
         f + "<g filter=\"url(#f)\">" + rect + "/>" + rect + "/>" + rect + "/></g>", 776},
        {"two filters in a row", f + rect + " filter=\"url(#f) url(#f)\"/>", 2 * 776},
        {"a filter that names nothing draws nothing", f + rect + " filter=\"url(#nothing)\"/>", 0},
        {"each <use> draws it again", f + rect + " id=\"r\" filter=\"url(#f)\"/><use href=\"#r\"/><use href=\"#r\"/>",
         3 * 776},
        {"a <use> of what holds it", f + "<g id=\"g\">" + rect + " filter=\"url(#f)\"/></g><use href=\"#g\"/>", 2 * 776},
        {"each mask that draws it", f + "<mask id=\"m\">" + rect + " filter=\"url(#f)\"/></mask>" + rect +
                                        " mask=\"url(#m)\"/>" + rect + " style=\"mask:url(#m)\"/>",
         3 * 776},
        // feImage: its own step and pass, and the filtered rectangle it draws (2 and 3).
        {"an feImage of a filtered element", f + rect + " id=\"a\" filter=\"url(#f)\"/><filter id=\"g\"><feImage href=\"#a\"/>"
                                             "</filter>" + rect + " filter=\"url(#g)\"/>",
         776 + (4 * 100 + 6 * 192)},
        {"ten octaves of turbulence", "<filter id=\"f\">" + turbulence + "</filter>" + rect + " filter=\"url(#f)\"/>",
         33 * 100 + 3 * 192},
        {"a blur function", rect + " style=\"filter: blur(2px)\"/>", 14 * 100 + 3 * 192},
        // A style sheet may filter anything: the root and both rectangles at the costliest
        // filter, here the drop-shadow function (22 steps, 3 passes).
        {"a style sheet that names filters", f + "<style>rect { filter: url(#f) }</style>" + rect + "/>" + rect + "/>",
         3 * (22 * 100 + 3 * 192)},
        // A filter of two primitives costlier than that (181 steps and 2 passes, applied 182
        // and 4): the root and the rectangle at its cost.
        {"a style sheet and a filter costlier than any function",
         "<filter id=\"m\"><feMorphology/><feOffset/></filter><style>rect { filter: url(#m) }</style>" + rect + "/>",
         2 * (182 * 100 + 4 * 192)},
    };
    for (const Case& c : cases) {
      SvgTestWarnings w;
      svg::DrawingPtr d = svg_test_parse(svg_test_wrap(c.body), w);
      const u64 work = d ? svg::filter_work(*d, 10, 10) : 0;
      w.text = w.text.empty() ? "" : ", " + w.text;
      EXPECT(std::string(c.what) + ": " + std::to_string(work) + " steps at 10 x 10" + w.text, d && work == c.work);
    }
    struct Refused {
      const char* what;
      std::string text;
      const char* line;
    };
    const Refused refused[] = {
        {"a filter inside a marker",
         svg_test_wrap(f + "<marker id=\"m\">" + rect + " filter=\"url(#f)\"/></marker><path d=\"M0 0 L5 5\" marker-mid=\"url(#m)\"/>"),
         "svg: a filter inside the marker #m: a marker is drawn at every vertex, so its work has no bound\n"},
        {"filters without a size or viewBox",
         "<svg xmlns=\"http://www.w3.org/2000/svg\">" + f + rect + " filter=\"url(#f)\"/></svg>",
         "svg: the drawing is refused: it has filters but no size or viewBox, so their work has no bound\n"},
        {"an feImage of what its filter is applied to",
         svg_test_wrap("<g id=\"a\" filter=\"url(#g)\">" + rect + "/></g><filter id=\"g\"><feImage href=\"#a\"/></filter>"),
         "svg: a reference through filters refers to an element that holds it\n"},
    };
    for (const Refused& c : refused) {
      SvgTestWarnings w;
      const bool none = svg_test_parse(c.text, w) == nullptr;
      EXPECT(std::string(c.what) + ": refused with its line (" + w.text + ")", none && w.text == c.line);
    }
    // Forty patterns, each painting the one below twice: each pattern is counted once and its
    // figure reused, so the work is known without walking every draw (a walk that would also
    // pass the reference nesting cap). Pattern k is drawn 2^(40 - k) times through the last one
    // and 2^k - 1 through those in place: 3 x 2^40 - 1 draws of 776 steps in all.
    std::string chain = f + "<defs><pattern id=\"p0\">" + rect + " filter=\"url(#f)\"/></pattern>";
    for (int k = 1; k <= 40; ++k)
      chain += "<pattern id=\"p" + std::to_string(k) + "\">" + rect + " fill=\"url(#p" + std::to_string(k - 1) +
               ")\"/>" + rect + " fill=\"url(#p" + std::to_string(k - 1) + ")\"/></pattern>";
    chain += "</defs>" + rect + " fill=\"url(#p40)\"/>";
    SvgTestWarnings w;
    const u64 draws = 3 * (1ull << 40) - 1;
    EXPECT("patterns painting each other twice over 40 levels are refused for their work (" + w.text + ")",
           svg_test_parse(svg_test_wrap(chain), w) == nullptr &&
               w.text == "svg: the drawing is refused: measured at its size of 10 x 10 pixels its filters would take " +
                             std::to_string(776 * draws) + " steps (" + std::to_string(2 * draws) +
                             " a pixel and 192 for each of " + std::to_string(3 * draws) +
                             " passes), more than the bound of " + std::to_string(svg::kMaxFilterWork) + "\n");
  });

  // Each kind of the step table alone, measured at 10 x 7: a rectangle through a filter of one
  // primitive P takes (1 + steps(P)) x 70 + 3 x 192; a function F, (1 + steps(F)) x 70 + 3 x 192.
  vorn::test::register_test("io.svg", "filter work of each primitive, function and drawn element alone", [] {
    const std::string rect = "<rect width=\"10\" height=\"7\"";
    auto one = [&](const std::string& primitive) {
      return "<filter id=\"f\">" + primitive + "</filter>" + rect + " filter=\"url(#f)\"/>";
    };
    auto applied = [](u64 steps) { return (1 + steps) * 70 + 3 * 192; };
    struct Case {
      std::string what, body;
      u64 work;
    };
    const std::string merge3 = "<feMerge><feMergeNode/><feMergeNode/><feMergeNode/></feMerge>";
    std::vector<Case> cases = {
        {"feOffset", one("<feOffset dx=\"1\"/>"), applied(1)},
        {"feTurbulence of one octave", one("<feTurbulence baseFrequency=\"0.1\"/>"), applied(5)},
        {"feTurbulence of 0 octaves", one("<feTurbulence numOctaves=\"0\"/>"), applied(2)},
        {"feTurbulence of 2.5 octaves", one("<feTurbulence numOctaves=\"2.5\"/>"), applied(11)},
        {"feGaussianBlur of 1", one("<feGaussianBlur stdDeviation=\"1\"/>"), applied(13)},
        {"feGaussianBlur of 2", one("<feGaussianBlur stdDeviation=\"2\"/>"), applied(4)},
        {"feGaussianBlur of 0", one("<feGaussianBlur stdDeviation=\"0\"/>"), applied(4)},
        {"feGaussianBlur of 3 and 1", one("<feGaussianBlur stdDeviation=\"3 1\"/>"), applied(13)},
        {"feGaussianBlur of 3 and 2", one("<feGaussianBlur stdDeviation=\"3 2\"/>"), applied(4)},
        {"feGaussianBlur of 3, 2 and 1: two are read", one("<feGaussianBlur stdDeviation=\"3 2 1\"/>"), applied(4)},
        {"feMorphology", one("<feMorphology radius=\"1\"/>"), applied(180)},
        {"feDisplacementMap", one("<feDisplacementMap scale=\"2\"/>"), applied(37)},
        {"feDropShadow", one("<feDropShadow dx=\"1\"/>"), applied(21)},
        {"feConvolveMatrix of order 3", one("<feConvolveMatrix/>"), applied(6)},
        {"feConvolveMatrix of order 4", one("<feConvolveMatrix order=\"4\"/>"), applied(7)},
        {"feConvolveMatrix of order 8 by 3", one("<feConvolveMatrix order=\"8 3\"/>"), applied(9)},
        {"feMerge of three", one(merge3), applied(5)},
        {"feFlood", one("<feFlood/>"), applied(1)},
        {"blur()", rect + " style=\"filter: blur(1px)\"/>", applied(13)},
        {"drop-shadow()", rect + " style=\"filter: drop-shadow(1px 1px)\"/>", applied(21)},
        {"grayscale()", rect + " style=\"filter: grayscale(1)\"/>", applied(3)},
    };
    for (const char* three : {"feColorMatrix", "feComponentTransfer", "feComposite", "feBlend", "feDiffuseLighting",
                              "feSpecularLighting"})
      cases.push_back({three, one(std::string("<") + three + "/>"), applied(3)});
    // The separators between two numbers, and one that is none (8 alone: order 8 by 8).
    for (const char* sep : {" ", ",", "\t", "\r", "\n", ", "})
      cases.push_back({std::string("order 8 and 3 apart by ") + (sep[0] == ' ' ? "a space" : sep[0] == ',' ? "a comma" : "a control"),
                       one(std::string("<feConvolveMatrix order=\"8") + sep + "3\"/>"), applied(9)});
    cases.push_back({"order 8;3", one("<feConvolveMatrix order=\"8;3\"/>"), applied(3 + (64 + 3) / 4)});
    // What may stand around the id in url(...), and what may not.
    for (const char* ref : {" #f", "\t#f", "\n#f", "\r#f", "'#f'", "&quot;#f&quot;", "#f ", "#f\t"})
      cases.push_back({std::string("url(") + ref + ")",
                       "<filter id=\"f\"><feOffset/></filter>" + rect + " filter=\"url(" + ref + ")\"/>", applied(1)});
    // A style sheet filters any element that draws: each of them is counted at the costliest
    // filter (here drop-shadow's 21), beside the root; others are not.
    const std::string sheet = "<style>* { filter: blur(1px) }</style>";
    for (const char* drawn : {"g", "a", "switch", "use", "path", "rect", "circle", "ellipse", "line", "polyline",
                              "polygon", "text", "image", "svg"})
      cases.push_back({std::string("a sheet and <") + drawn + ">", sheet + "<" + drawn + "/>", 2 * applied(21)});
    for (const char* other : {"defs", "desc", "title", "symbol"})
      cases.push_back({std::string("a sheet and <") + other + ">", sheet + "<" + other + "/>", applied(21)});
    for (const Case& c : cases) {
      SvgTestWarnings w;
      svg::DrawingPtr d = svg_test_parse(svg_test_wrap(c.body), w);
      const u64 work = d ? svg::filter_work(*d, 10, 7) : 0;
      EXPECT(c.what + ": " + std::to_string(work) + " steps at 10 x 7, " + std::to_string(c.work) + " wanted" +
                 (w.text.empty() ? "" : ", " + w.text),
             d && work == c.work);
    }
    SvgTestWarnings outside;
    EXPECT("url(x#f) is a reference outside the drawing: refused",
           !svg_test_parse(svg_test_wrap("<filter id=\"f\"><feOffset/></filter>" + rect + " filter=\"url(x#f)\"/>"), outside) &&
               outside.text.find("a reference outside the drawing") != std::string::npos);
  });
}
VORN_TEST_REGISTRAR(register_svg_tests);

}  // namespace

}}  // namespace VORN_UNIT
