// Font compiler suites: page layout, the stepped alpha, glyph placement in a cell, the file
// layout, whole compiles of a packaged TrueType face and the refused inputs.

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime/assets/fonts/vorn.assets.fontcompiler.h"
#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/io/vorn.io.compress.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/io/vorn.io.tests.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("fontcompiler");

namespace {

using namespace vorn::assets::fontcompiler;
using vorn::assets::set_source_cap;
using vorn::assets::source_cap;
using vorn::assets::SourceKind;
using vorn::io::testing::TempDir;
using vorn::test::LogCapture;

constexpr const char* kFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

template <typename T>
T read_at(const std::vector<u8>& bytes, size_t at) {
  T v{};
  if (at + sizeof(T) <= bytes.size()) memcpy(&v, bytes.data() + at, sizeof(T));
  return v;
}

std::vector<u8> file_bytes(const std::string& path) {
  u64 size = 0;
  u8* data = vorn::io::read_file(path.c_str(), &size);
  std::vector<u8> out(data, data + (data ? size : 0));
  free(data);
  return out;
}

// A parsed font file; ok is false when the layout does not add up.
struct ParsedFont {
  bool ok = false;
  u32 compressed = 0;
  std::vector<u8> body;
  std::string name;
  float sdf_radius = 0, line_height = 0, em_size = 0;
  u32 glyph_count = 0, page_count = 0;
  i32 glyph_width = 0, glyph_height = 0;
  u8 pixel_snap = 0;
  u64 glyph_bytes = 0;
  std::vector<FontGlyph> glyphs;
  struct Page {
    u32 width, height;
    u64 size;
    std::vector<u8> pixels;
  };
  std::vector<Page> pages;
};

ParsedFont parse_body(const std::vector<u8>& body) {
  ParsedFont f;
  f.body = body;
  size_t at = 0;
  u64 n = read_at<u64>(body, 0);
  if (n > body.size()) return f;
  f.name.assign((const char*)body.data() + 8, n);
  at = 8 + n + (4 - n % 4) % 4;
  f.sdf_radius = read_at<float>(body, at);
  f.line_height = read_at<float>(body, at + 4);
  f.em_size = read_at<float>(body, at + 8);
  f.glyph_count = read_at<u32>(body, at + 12);
  f.glyph_width = read_at<i32>(body, at + 16);
  f.glyph_height = read_at<i32>(body, at + 20);
  f.pixel_snap = read_at<u8>(body, at + 24);
  f.glyph_bytes = read_at<u64>(body, at + 25);
  f.page_count = read_at<u32>(body, at + 33);
  at += 37;
  if (f.glyph_bytes != (u64)f.glyph_count * 60 || at + f.glyph_bytes > body.size()) return f;
  f.glyphs.resize(f.glyph_count);
  if (f.glyph_count) memcpy(f.glyphs.data(), body.data() + at, f.glyph_bytes);
  at += f.glyph_bytes;
  for (u32 p = 0; p < f.page_count; ++p) {
    ParsedFont::Page page;
    page.width = read_at<u32>(body, at);
    page.height = read_at<u32>(body, at + 4);
    page.size = read_at<u64>(body, at + 8);
    at += 16;
    if (page.size != (u64)page.width * page.height * 4 || at + page.size > body.size()) return f;
    page.pixels.assign(body.begin() + (long)at, body.begin() + (long)(at + page.size));
    at += page.size;
    f.pages.push_back(std::move(page));
  }
  f.ok = at == body.size();
  return f;
}

ParsedFont parse_file(const std::vector<u8>& bytes) {
  ParsedFont bad;
  if (bytes.size() < 12 || memcmp(bytes.data(), "VORNF0NT", 8) != 0) return bad;
  u32 compressed = read_at<u32>(bytes, 8);
  std::vector<u8> body;
  if (compressed == 1) {
    vn::Array<u8> out(vorn::assets::allocator());
    if (vorn::io::zstd_decompress(bytes.data() + 12, bytes.size() - 12, out) != 0) return bad;
    body.assign(out.items, out.items + out.count);
  } else {
    body.assign(bytes.begin() + 12, bytes.end());
  }
  ParsedFont f = parse_body(body);
  f.compressed = compressed;
  return f;
}

u8 page_alpha(const ParsedFont::Page& page, u32 x, u32 y) { return page.pixels[((size_t)y * page.width + x) * 4 + 3]; }

// A closed polygon as one contour of line edges.
vorn::sdf::Outline polygon(const std::vector<vorn::sdf::Coord2>& points) {
  vorn::sdf::Outline outline;
  vorn::sdf::OutlineLoop& loop = outline.add_loop();
  for (size_t i = 0; i < points.size(); ++i) loop.add(vorn::sdf::make_segment(points[i], points[(i + 1) % points.size()]));
  return outline;
}

void register_fontcompiler() {
  vorn::test::register_test("fontcompiler", "pages fill row by row and the last is cut to a power of two", [] {
    vorn::assets::testing::Scope scope;
    struct Case {
      i32 glyphs, page, cell;
      bool ok;
      std::vector<i32> heights;  // every page is `page` wide
    };
    const Case cases[] = {
        {64, 512, 64, true, {512}},
        {65, 512, 64, true, {512, 64}},
        {100, 256, 32, true, {256, 256}},  // 36 glyphs on page 1: 5 rows, 160 rounded to 256
        {70, 256, 32, true, {256, 32}},
        {1, 256, 32, true, {32}},
        {25, 320, 64, true, {512}},  // a full page of 5 rows: 320 rounds past the page size
        {0, 256, 32, false, {}},
        {3, 32, 64, false, {}},  // no cell fits
        {5, 8192, 8192, false, {}},  // 5 × 256 MB of pages: refused before any is made
    };
    for (const Case& c : cases) {
      FontCompile fc;
      fc.glyph_width = fc.glyph_height = c.cell;
      fc.page_width = fc.page_height = c.page;
      for (i32 i = 0; i < c.glyphs; ++i) {
        vn::array::push(fc.glyphs, FontGlyph{});
        fc.outlines.emplace_back();
      }
      LogCapture log(spdlog::level::err);
      bool ok = make_pages(fc);
      std::string what = std::to_string(c.glyphs) + " glyphs, page " + std::to_string(c.page) + ", cell " +
                         std::to_string(c.cell);
      EXPECT(what.c_str(), ok == c.ok);
      if (!c.ok) {
        EXPECT(what.c_str(), fc.pages.count == 0);
        EXPECT(what.c_str(), log.has(c.glyphs > 4 ? "MB limit" : "there appears to be none to generate!"));
        continue;
      }
      EXPECT(what.c_str(), fc.pages.count == c.heights.size());
      for (u64 i = 0; i < fc.pages.count && i < c.heights.size(); ++i) {
        const FontPage& p = fc.pages[i];
        EXPECT(what.c_str(), p.width == c.page && p.height == c.heights[i]);
        EXPECT(what.c_str(), p.size == (i64)p.width * p.height * 4);
        bool zero = true;
        for (i64 k = 0; k < p.size; ++k) zero = zero && p.pixels[k] == 0;
        EXPECT(what.c_str(), zero);
      }
    }
  });

  vorn::test::register_test("fontcompiler", "stepped alpha layers a chessboard distance from the edge", [] {
    // A vertical stroke in the middle of each row: columns [lo, hi] inside.
    auto stroke = [](i32 w, i32 h, i32 lo, i32 hi) {
      std::vector<u8> cell((size_t)w * h * 4, 0);
      for (i32 y = 0; y < h; ++y)
        for (i32 x = 0; x < w; ++x) cell[((size_t)y * w + x) * 4 + 3] = (x >= lo && x <= hi) ? 200 : 40;
      return cell;
    };
    auto alpha = [](const std::vector<u8>& cell, i32 w, i32 x, i32 y) { return cell[((size_t)y * w + x) * 4 + 3]; };
    {
      // Radius 24: 12 layers each side, D = 10, offset -1147.
      const i32 w = 64, h = 4;
      std::vector<u8> cell = stroke(w, h, 20, 43);
      stepped_alpha(cell.data(), w, h, 24);
      struct Want {
        i32 x;
        u8 a;
      };
      const Want wants[] = {
          {20, 133}, {43, 133},  // first inside layer (128)
          {19, 123}, {44, 123},  // first outside layer (127)
          {31, 243}, {32, 243},  // twelfth inside layer (139)
          {8, 13},   {55, 13},   // twelfth outside layer (116)
          {7, 0},    {56, 0},    // beyond the outside layers
          {21, 143}, {18, 113},
      };
      for (const Want& want : wants)
        for (i32 y = 0; y < h; ++y)
          EXPECT(("radius 24, column " + std::to_string(want.x)).c_str(), alpha(cell, w, want.x, y) == want.a);
      bool colours_kept = true;
      for (size_t i = 0; i < cell.size(); i += 4) colours_kept = colours_kept && cell[i] == 0 && cell[i + 1] == 0;
      EXPECT("colour channels untouched", colours_kept);
    }
    {
      // A stroke wider than the radius keeps 255 in its middle.
      const i32 w = 64, h = 3;
      std::vector<u8> cell = stroke(w, h, 10, 53);
      stepped_alpha(cell.data(), w, h, 24);
      EXPECT("wide stroke middle stays 255", alpha(cell, w, 32, 1) == 255 && alpha(cell, w, 22, 1) == 255);
      EXPECT("wide stroke edge is the first layer", alpha(cell, w, 10, 1) == 133);
    }
    {
      // Radius 5: two inside layers, three outside; D = 51, offset -6375.
      const i32 w = 40, h = 2;
      std::vector<u8> cell = stroke(w, h, 14, 25);
      stepped_alpha(cell.data(), w, h, 5);
      EXPECT("radius 5 inside layers", alpha(cell, w, 14, 0) == (u8)(128 * 51 - 6375) &&
                                                     alpha(cell, w, 15, 0) == (u8)(129 * 51 - 6375) &&
                                                     alpha(cell, w, 16, 0) == 255);
      EXPECT("radius 5 outside layers", alpha(cell, w, 13, 0) == (u8)(127 * 51 - 6375) &&
                                                      alpha(cell, w, 11, 0) == (u8)(125 * 51 - 6375) &&
                                                      alpha(cell, w, 10, 0) == 0);
    }
  });

  vorn::test::register_test("fontcompiler", "a glyph is centred in its cell with its top row first", [] {
    // Right triangle, right angle at the bottom left, 10 units: at scale 1 in a 32 cell its
    // bounds cover pixels 11..21; the hypotenuse runs from bottom right to top left.
    struct Case {
      const char* what;
      bool reversed;
    };
    const Case cases[] = {{"as drawn", false}, {"contour reversed", true}};
    for (const Case& c : cases) {
      vorn::sdf::Outline outline = c.reversed ? polygon({{0, 0}, {0, 10}, {10, 0}}) : polygon({{0, 0}, {10, 0}, {0, 10}});
      const i32 cell = 32, page_w = 64;
      std::vector<u8> page((size_t)page_w * cell * 4, 0);
      FontGlyph entry;
      entry.x = 32;
      entry.y = 0;
      render_glyph(outline, page.data(), page_w, entry, cell, cell, false, 8.0, 1.0);
      auto a = [&](i32 x, i32 y) { return page[((size_t)y * page_w + entry.x + x) * 4 + 3]; };
      EXPECT(c.what, entry.scale_x == 1.0f && entry.scale_y == 1.0f);
      // (8.5, 0.5) in outline units: half a pixel inside the bottom edge.
      EXPECT(c.what, a(19, 20) == 144);
      // (8.5, 8.5): far outside, past the hypotenuse.
      EXPECT(c.what, a(19, 12) < 64);
      // (0.5, 0.5): inside the right-angle corner, half a pixel from both legs.
      EXPECT(c.what, a(11, 20) == 144);
      // Just outside the left leg.
      EXPECT(c.what, a(10, 20) == 112);
      bool left_cell_untouched = true;
      for (i32 y = 0; y < cell; ++y)
        for (i32 x = 0; x < 32; ++x) left_cell_untouched = left_cell_untouched && page[((size_t)y * page_w + x) * 4 + 3] == 0;
      EXPECT(c.what, left_cell_untouched);
    }
    // An outline with no edges is placed as a unit square and still draws without fault.
    vorn::sdf::Outline empty;
    std::vector<u8> page(16 * 16 * 4, 0);
    FontGlyph entry;
    entry.x = entry.y = 0;
    render_glyph(empty, page.data(), 16, entry, 16, 16, true, 4.0, 0.5);
    EXPECT("empty outline keeps the scale", entry.scale_x == 0.5f);
  });

  vorn::test::register_test("fontcompiler", "code point texts for log lines", [] {
    struct Case {
      i32 cp;
      std::string text;
    };
    const Case cases[] = {
        {65, "A"},         {-1, "\xff"},     {0x7f, "\x7f"},         {0xE9, "\xc3\xa9"},
        {0x20AC, "\xe2\x82\xac"}, {0x1F600, "\xf0\x9f\x98\x80"}, {0xD800, ""}, {0xDFFF, ""},
        {0x10FFFF, "\xf4\x8f\xbf\xbf"}, {0x110000, ""},
    };
    for (const Case& c : cases) EXPECT(std::to_string(c.cp).c_str(), codepoint_utf8(c.cp) == c.text);
  });

  vorn::test::register_test("fontcompiler", "body layout of a nameless one-glyph font", [] {
    vorn::assets::testing::Scope scope;
    FontCompile fc;
    fc.sdf_radius = 8;
    fc.line_height = 37.25f;
    fc.em_size = 32;
    fc.glyph_width = fc.glyph_height = 64;
    fc.page_width = fc.page_height = 512;
    FontGlyph g;
    g.glyph_index = 7;
    g.codepoint = 65;
    vn::array::push(fc.glyphs, g);
    fc.outlines.emplace_back();
    EXPECT("one page", make_pages(fc) && fc.pages.count == 1);
    if (fc.pages.count != 1) return;
    fc.pages[0].pixels[5] = 77;
    vn::Array<u8> raw(vorn::assets::allocator());
    build_body(fc, raw);
    std::vector<u8> body(raw.items, raw.items + raw.count);
    EXPECT("name length 0, floats at 8", read_at<u64>(body, 0) == 0 && read_at<float>(body, 8) == 8.0f &&
                                                        read_at<float>(body, 12) == 37.25f && read_at<float>(body, 16) == 32.0f);
    EXPECT("glyph bytes and page count", read_at<u64>(body, 8 + 25) == 60 && read_at<u32>(body, 8 + 33) == 1);
    EXPECT("page entry", read_at<u32>(body, 8 + 37 + 60) == 512 && read_at<u32>(body, 8 + 37 + 64) == 64 &&
                                         read_at<u64>(body, 8 + 37 + 68) == 131072);
    EXPECT("total size", body.size() == 8 + 37 + 60 + 16 + 131072);
    EXPECT("pixels copied", body[8 + 37 + 60 + 16 + 5] == 77);
    ParsedFont parsed = parse_body(body);
    EXPECT("glyph record", parsed.ok && parsed.glyphs.size() == 1 && parsed.glyphs[0].glyph_index == 7 &&
                                           parsed.glyphs[0].codepoint == 65 && parsed.glyphs[0].page == -1);
  });

  vorn::test::register_test("fontcompiler", "a packaged face compiles to pages of fields", [] {
    if (!vorn::io::exists(kFontFile)) return VORN_SKIP(kSuite, "compile", "fonts-dejavu-core is not installed");
    vorn::assets::testing::Scope scope;
    TempDir dir;
    std::string out = dir.at("sans.font");
    // 65 code points, all in the face: '!' to 'a'.
    FontSettings settings;
    settings.page_size = 512;
    settings.glyph_size = 64;
    settings.sdf_radius = 8;
    GlyphRange ranges[] = {{33, 97}};
    LogCapture log;
    bool ok = compile(kFontFile, out.c_str(), settings, ranges, 1, nullptr, 0);
    EXPECT("compiled", ok);
    EXPECT("logs the written file", log.has("vorn / assets / font compiler / wrote `" + out + "`"));
    EXPECT("logs both pages", log.has("- page 0 512x512") && log.has("- page 1 512x64"));
    std::vector<u8> bytes = file_bytes(out);
    EXPECT("magic with the digit zero", bytes.size() > 12 && memcmp(bytes.data(), "VORNF0NT", 8) == 0 && bytes[5] == 0x30);
    ParsedFont f = parse_file(bytes);
    EXPECT("compressed and well formed", f.ok && f.compressed == 1);
    if (!f.ok) return;
    EXPECT("face metrics", f.name == "DejaVu Sans" && f.em_size == 32.0f && f.line_height > 32.0f &&
                                           f.sdf_radius == 8.0f && f.glyph_width == 64 && f.glyph_height == 64 &&
                                           f.pixel_snap == 0);
    EXPECT("65 glyphs on two pages", f.glyph_count == 65 && f.page_count == 2);
    if (f.glyph_count != 65 || f.page_count != 2) return;
    EXPECT("page sizes", f.pages[0].width == 512 && f.pages[0].height == 512 && f.pages[1].width == 512 &&
                                         f.pages[1].height == 64);
    bool placed = true, ordered = true, same_scale = true;
    for (u32 i = 0; i < 65; ++i) {
      const FontGlyph& g = f.glyphs[i];
      u32 local = i % 64;
      placed = placed && g.page == (i32)(i / 64) && g.x == (i32)(local % 8) * 64 && g.y == (i32)(local / 8) * 64;
      ordered = ordered && g.codepoint == (i32)(33 + i) && g.glyph_index > 0;
      same_scale = same_scale && g.scale_x == f.glyphs[0].scale_x && g.scale_y == g.scale_x;
    }
    EXPECT("cells row by row", placed);
    EXPECT("code points in range order", ordered);
    EXPECT("one common scale", same_scale && f.glyphs[0].scale_x > 0);
    // The widest glyph fits its cell less the radius.
    float widest = 0;
    for (const FontGlyph& g : f.glyphs) widest = std::max(widest, std::max((float)g.width, (float)g.height) * g.scale_x);
    EXPECT("scale fits the largest glyph", widest <= 56.0f + 1e-3f && widest > 55.0f);
    // 'I' (code point 73, entry 40) is a centred stem: its cell centre is inside, its corner outside.
    const FontGlyph& stem = f.glyphs[73 - 33];
    EXPECT("stem centre inside", page_alpha(f.pages[0], (u32)stem.x + 32, (u32)stem.y + 32) > 128);
    EXPECT("cell corner outside", page_alpha(f.pages[0], (u32)stem.x + 1, (u32)stem.y + 1) == 0);
    // 'T' (84, entry 51): its first inked row (rows run top to bottom) is the wide bar, its
    // last the narrow stem.
    const FontGlyph& tee = f.glyphs[84 - 33];
    auto ink = [&](i32 y) {
      i32 n = 0;
      for (i32 x = 0; x < 64; ++x) n += page_alpha(f.pages[0], (u32)(tee.x + x), (u32)(tee.y + y)) > 128;
      return n;
    };
    i32 top = -1, bottom = -1;
    for (i32 y = 0; y < 64; ++y)
      if (ink(y) > 0) {
        if (top < 0) top = y;
        bottom = y;
      }
    EXPECT("T has its bar at the top of the cell", top >= 0 && ink(top + 1) > 2 * ink(bottom - 1));
    bool rest_blank = true;
    for (u32 y = 0; y < 64; ++y)
      for (u32 x = 64; x < 512; ++x)
        rest_blank = rest_blank && memcmp(&f.pages[1].pixels[((size_t)y * 512 + x) * 4], "\0\0\0\0", 4) == 0;
    EXPECT("pixels outside every cell are 0", rest_blank);
  });

  vorn::test::register_test("fontcompiler", "the compressed payload is the raw body", [] {
    if (!vorn::io::exists(kFontFile)) return VORN_SKIP(kSuite, "payload", "fonts-dejavu-core is not installed");
    vorn::assets::testing::Scope scope;
    TempDir dir;
    std::string out = dir.at("steps.font");
    FontCompile fc;
    fc.source = kFontFile;
    fc.output = out.c_str();
    EXPECT("opened", open_font(fc));
    if (!fc.face) return;
    fc.sdf_radius = 24;
    fc.glyph_width = fc.glyph_height = 64;
    fc.page_width = fc.page_height = 128;
    fc.pixel_snap = true;
    GlyphRange ranges[] = {{65, 69}};
    EXPECT("gathered", add_glyphs_by_codepoint(fc, ranges, 1) && fc.glyphs.count == 5);
    dedupe_glyphs(fc);
    EXPECT("paged", make_pages(fc) && fc.pages.count == 2);
    render_pages(fc);
    EXPECT("written", write_font(fc));
    vn::Array<u8> raw(vorn::assets::allocator());
    build_body(fc, raw);
    std::vector<u8> bytes = file_bytes(out);
    EXPECT("flag says compressed", read_at<u32>(bytes, 8) == 1);
    vn::Array<u8> payload(vorn::assets::allocator());
    bool inflated = bytes.size() > 12 && vorn::io::zstd_decompress(bytes.data() + 12, bytes.size() - 12, payload) == 0;
    EXPECT("payload equals body",
               inflated && payload.count == raw.count && memcmp(payload.items, raw.items, raw.count) == 0);
    ParsedFont f = parse_file(bytes);
    EXPECT("pixel snap flag", f.ok && f.pixel_snap == 1);
    // Power-of-two scale, and only the stepped alpha values at radius 24 on the pages.
    bool pow2 = true;
    for (const FontGlyph& g : f.glyphs) pow2 = pow2 && g.scale_x > 0 && std::exp2(std::round(std::log2(g.scale_x))) == g.scale_x;
    EXPECT("scale is a power of two", pow2 && !f.glyphs.empty());
    bool allowed[256] = {};
    allowed[0] = allowed[255] = true;
    for (int k = 0; k < 12; ++k) {
      allowed[(128 + k) * 10 - 1147] = true;
      allowed[(127 - k) * 10 - 1147] = true;
    }
    bool stepped = true, has_edge = false;
    for (const ParsedFont::Page& p : f.pages)
      for (size_t i = 3; i < p.pixels.size(); i += 4) {
        stepped = stepped && allowed[p.pixels[i]];
        has_edge = has_edge || p.pixels[i] == 133;
      }
    EXPECT("alpha holds only the stepped values", stepped && has_edge);
  });

  vorn::test::register_test("fontcompiler", "glyph selection by code point and by index", [] {
    if (!vorn::io::exists(kFontFile)) return VORN_SKIP(kSuite, "selection", "fonts-dejavu-core is not installed");
    vorn::assets::testing::Scope scope;
    struct Gathered {
      bool ok;
      std::vector<FontGlyph> glyphs;
    };
    auto gather = [](std::vector<GlyphRange> codepoints, std::vector<GlyphRange> indices) {
      FontCompile fc;
      fc.source = kFontFile;
      Gathered g{open_font(fc), {}};
      if (!g.ok) return g;
      g.ok = add_glyphs_by_codepoint(fc, codepoints.data(), (u32)codepoints.size()) &&
             add_glyphs_by_index(fc, indices.data(), (u32)indices.size());
      dedupe_glyphs(fc);
      g.glyphs.assign(fc.glyphs.begin(), fc.glyphs.end());
      return g;
    };
    {
      // Two code points missing from the face fall on glyph 0; the first one keeps it.
      LogCapture log(spdlog::level::debug);
      Gathered g = gather({{65, 66}, {0x10FFF0, 0x10FFF2}}, {});
      EXPECT("missing code points dedupe to one", g.ok && g.glyphs.size() == 3);
      if (g.glyphs.size() == 3)
        EXPECT("first missing code point wins",
                   g.glyphs[0].codepoint == 65 && g.glyphs[1].codepoint == 66 && g.glyphs[2].glyph_index == 0 &&
                       g.glyphs[2].codepoint == 0x10FFF0);
      EXPECT("dedupe logged", log.has("deduped font glyphs 5 -> 3"));
    }
    {
      Gathered one = gather({{65, 65}}, {});
      EXPECT("a one-value range", one.ok && one.glyphs.size() == 1 && one.glyphs[0].codepoint == 65 &&
                                                  one.glyphs[0].advance > 0 && one.glyphs[0].width > 0);
    }
    {
      Gathered by_index = gather({{65, 66}}, {{3, 5}});
      EXPECT("index glyphs follow code-point glyphs with code point -1",
                 by_index.ok && by_index.glyphs.size() == 5 && by_index.glyphs[2].glyph_index == 3 &&
                     by_index.glyphs[2].codepoint == -1 && by_index.glyphs[4].glyph_index == 5);
    }
    {
      Gathered all = gather({}, {{0, -1}});
      Gathered all_more = gather({}, {{0, -1}, {5, 7}});
      EXPECT("every glyph of the face", all.ok && all.glyphs.size() > 3000);
      EXPECT("later entries ignored", all_more.ok && all_more.glyphs.size() == all.glyphs.size());
    }
  });

  vorn::test::register_test("fontcompiler", "refused settings, sources and ranges write nothing", [] {
    vorn::assets::testing::Scope scope;
    TempDir dir;
    std::string junk = dir.at("junk.ttf");
    vorn::io::testing::put(junk, std::string(300, 'x'));
    bool have_font = vorn::io::exists(kFontFile);
    struct Case {
      const char* what;
      std::string source;
      std::string output;
      FontSettings settings;
      std::vector<GlyphRange> codepoints;
      bool needs_font;
      std::string log;
    };
    FontSettings good;
    good.page_size = 64;
    good.glyph_size = 32;
    good.sdf_radius = 4;
    FontSettings zero_glyph = good, negative_page = good, zero_radius = good, huge_page = good;
    zero_glyph.glyph_size = 0;
    negative_page.page_size = -64;
    zero_radius.sdf_radius = 0;
    huge_page.page_size = 1 << 20;
    const std::string out = dir.at("out.font");
    const Case cases[] = {
        {"glyph size 0", kFontFile, out, zero_glyph, {{65, 66}}, false, "must be above 0"},
        {"page size below 0", kFontFile, out, negative_page, {{65, 66}}, false, "must be above 0"},
        {"radius 0", kFontFile, out, zero_radius, {{65, 66}}, false, "must be above 0"},
        {"page too large", kFontFile, out, huge_page, {{65, 66}}, false, "must be above 0"},
        {"missing output folder", kFontFile, dir.at("no/such/out.font"), good, {{65, 66}}, false, "is missing"},
        {"not a font", junk, out, good, {{65, 66}}, false, "Failed to load font file " + junk},
        {"missing source", dir.at("none.ttf"), out, good, {{65, 66}}, false, "Failed to load font file " + dir.at("none.ttf")},
        {"range end below start", kFontFile, out, good, {{66, 65}}, true, "the end value must be larger or equal"},
        {"range too long", kFontFile, out, good, {{0, 0x7fffffff}}, true, "refused"},
        {"ranges too long together", kFontFile, out, good, {{0, 0x10ffff}, {0, 10}}, true, "refused"},
        {"no glyph left", kFontFile, out, good, {}, true, "none to generate"},
    };
    for (const Case& c : cases) {
      if (c.needs_font && !have_font) continue;
      LogCapture log(spdlog::level::err);
      bool ok = compile(c.source.c_str(), c.output.c_str(), c.settings, c.codepoints.data(), (u32)c.codepoints.size(),
                        nullptr, 0);
      EXPECT(c.what, !ok);
      EXPECT(c.what, log.has(c.log));
      EXPECT(c.what, !vorn::io::exists(c.output.c_str()));
      EXPECT(c.what, !log.has("wrote `"));
    }
  });

  vorn::test::register_test("fontcompiler", "a source past the source cap is refused before it is opened", [] {
    if (!vorn::io::exists(kFontFile)) return VORN_SKIP(kSuite, "source cap", "fonts-dejavu-core is not installed");
    vorn::assets::testing::Scope scope;
    TempDir dir;
    const std::vector<u8> face = file_bytes(kFontFile);
    const u64 size = face.size();
    struct Case {
      const char* what;
      u64 file_size;  // the face, then sparse zeros up to this size
      u64 limit;      // 0: the default cap
      bool compiles;
      u64 grown = 0;  // the size it is given right after its size check (0: none)
    };
    const Case cases[] = {
        {"a face with a sparse tail one byte past the default cap", kMaxSourceBytes + 1, 0, false},
        {"a face of exactly the cap set", size + 4096, size + 4096, true},
        {"a face one byte past the cap set", size + 4096, size + 4095, false},
        {"a face within the cap set at its check, a sparse GiB right after", size, size + 4096, false, u64(1) << 30},
    };
    FontSettings good;
    good.page_size = 64;
    good.glyph_size = 32;
    good.sdf_radius = 4;
    const GlyphRange ab[] = {{65, 66}};
    const u64 saved = source_cap(SourceKind::font);
    for (const Case& c : cases) {
      const std::string source = dir.at("big.ttf"), out = dir.at("big.font");
      vorn::io::testing::put(source, std::string(face.begin(), face.end()));
      std::error_code e;
      std::filesystem::resize_file(source, c.file_size, e);
      if (e) {
        VORN_SKIP(kSuite, c.what, "the temporary folder takes no sparse file");
        continue;
      }
      set_source_cap(SourceKind::font, c.limit ? c.limit : kMaxSourceBytes);
      const std::string line = "vorn / assets / font compiler / `" + source + "` is " +
                               std::to_string(c.grown ? c.grown : c.file_size) + " bytes, more than the font source cap of " +
                               std::to_string(source_cap(SourceKind::font)) + " bytes: not compiled\n";
      LogCapture log(spdlog::level::err);
      bool wrote = false, made = false;
      u64 read = 0;
      {
        vorn::test::CountedReads reads(source);
        for (int i = 0; i < 2; ++i) {
          // Each compile's check finds the face as it was made.
          std::filesystem::resize_file(source, c.file_size, e);
          std::unique_ptr<vorn::test::GrowAfterSizeCheck> grow;
          if (c.grown) grow = std::make_unique<vorn::test::GrowAfterSizeCheck>(source, c.grown);
          vn::Array<u8> bytes(vorn::assets::allocator());
          if (i == 0) wrote = compile(source.c_str(), out.c_str(), good, ab, 1, nullptr, 0);
          else made = compile_bytes(source.c_str(), good, ab, 1, bytes);
        }
        read = reads.bytes();
      }
      EXPECT(std::string(c.what) + (c.compiles ? ": compiles to a file and to memory" : ": refused with its line, nothing written") +
                 (log.text().empty() ? "" : "\n" + log.text()),
             wrote == c.compiles && made == c.compiles && vorn::io::exists(out.c_str()) == c.compiles &&
                 (c.compiles ? !log.has("font source cap") : log.count(line) == 2 && !log.has("Failed to load")));
      EXPECT(std::string(c.what) + ": no more than the cap and one byte read by each compile (" + std::to_string(read) + ")",
             read <= 2 * (source_cap(SourceKind::font) + 1));
      vorn::io::remove_file(out.c_str());
      std::filesystem::remove(source, e);
    }
    set_source_cap(SourceKind::font, saved);
  });

  // The output and its debug pages are written into the project by descriptor: with a link out
  // on their way (a folder swapped right before its open, or the pages' folder a link from the
  // start) nothing lands where it leads; the font is still written when only the pages' way is
  // cut, and the compile fails when the output's is.
  vorn::test::register_test("fontcompiler", "the output and its debug pages past a link out", [] {
    if (!vorn::io::exists(kFontFile)) return VORN_SKIP(kSuite, "links out", "fonts-dejavu-core is not installed");
    FontSettings settings;
    settings.page_size = 64;
    settings.glyph_size = 32;
    settings.sdf_radius = 4;
    settings.debug = true;
    const GlyphRange ab[] = {{'A', 'B'}};
    for (const vorn::assets::testing::LinkOnTheWay& way :
         vorn::assets::testing::links_on_the_way("fonts/a.font.glyphs.debug/page0.png")) {
      vorn::assets::testing::OwnFilesProject p;
      const std::string out = p.project + "/fonts/a.font";
      std::filesystem::create_directories(p.project + "/fonts");
      const bool output_cut = way.folder == "fonts";
      bool compiled = !output_cut;
      LogCapture log(spdlog::level::warn);
      const std::string fault = p.past_link(way, [&] { compiled = compile(kFontFile, out.c_str(), settings, ab, 1, nullptr, 0); });
      EXPECT(way.name() + ": nothing lands outside" + (fault.empty() ? "" : " (" + fault + ")"), fault.empty());
      EXPECT(way.name() + (output_cut ? ": the compile fails" : ": the font is written, its page is not") +
                 ", the refusal in its line",
             compiled == !output_cut && vorn::io::exists(out.c_str()) == !output_cut &&
                 !vorn::io::exists((out + ".glyphs.debug/page0.png").c_str()) &&
                 log.count("vorn / assets / font compiler / `") == 1 && log.count("is not written through it") == 1 &&
                 log.has("could not write `" + out + ".glyphs.debug/page0.png`"));
    }
  });

  vorn::test::register_test("fontcompiler", "requests run as jobs and report in order", [] {
    if (!vorn::io::exists(kFontFile)) return VORN_SKIP(kSuite, "requests", "fonts-dejavu-core is not installed");
    vorn::assets::testing::Scope scope;
    TempDir dir;
    FontRequest good;
    good.source = kFontFile;
    good.output = dir.at("a.font");
    good.settings.page_size = 64;
    good.settings.glyph_size = 32;
    good.settings.sdf_radius = 4;
    good.glyph_ranges = {{36, 38}};  // index glyphs only: the empty code-point list is a note
    FontRequest bad = good;
    bad.source = dir.at("missing.ttf");
    bad.output = dir.at("b.font");
    FontRequest requests[] = {good, bad};
    requests[1].result = true;
    LogCapture log(spdlog::level::warn);
    compile_requests(requests, 2, false, true);
    EXPECT("results in request order", requests[0].result && !requests[1].result);
    EXPECT("empty code-point list noted", log.has("note that this font has no ranges"));
    EXPECT("debug page written", vorn::io::exists((good.output + ".glyphs.debug/page0.png").c_str()));
    ParsedFont f = parse_file(file_bytes(good.output));
    EXPECT("three index glyphs", f.ok && f.glyph_count == 3 && f.glyphs[0].codepoint == -1 &&
                                                 f.glyphs[0].glyph_index == 36 && f.page_count == 1);
  });
}

}  // namespace

VORN_TEST_REGISTRAR(register_fontcompiler);

}}  // namespace VORN_UNIT
