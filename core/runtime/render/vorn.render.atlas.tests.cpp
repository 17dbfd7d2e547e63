// Atlases: the "VORNATLS" reader (padding, refusals, every cut), atlases from files against the
// asset registry, rect operations, regions in both modes with pivots, and fitting.

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/render/vorn.render.atlas.h"
#include "core/runtime/render/vorn.render.loaders.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.atlases");

namespace {

using namespace vorn;
using namespace vorn::render;

ID32 atl_id(const char* text) { return strings::initialized() ? strings::add(text) : core::hash_32(text, strlen(text)); }

struct AtlRect {
  const char* name;
  f32 rect[4];
  f32 frame[4];
  u32 rotated, has_pivot;
  f32 pivot[2];
};

struct AtlBytes {
  std::vector<u8> b;
  AtlBytes& w(u32 v) {
    for (int i = 0; i < 4; ++i) b.push_back((u8)(v >> (8 * i)));
    return *this;
  }
  AtlBytes& f(f32 v) {
    u32 u;
    memcpy(&u, &v, 4);
    return w(u);
  }
  AtlBytes& text(const char* s) {
    u32 n = (u32)strlen(s);
    w(n);
    b.insert(b.end(), s, s + n);
    b.insert(b.end(), (4 - n % 4) % 4, 0);
    return *this;
  }
};

std::vector<u8> atl_file(const char* image, f32 width, f32 height, const std::vector<AtlRect>& rects) {
  AtlBytes out;
  out.b = {'V', 'O', 'R', 'N', 'A', 'T', 'L', 'S'};
  out.text(image).f(width).f(height).w((u32)rects.size());
  for (const AtlRect& r : rects) {
    out.text(r.name);
    for (f32 v : r.rect) out.f(v);
    for (f32 v : r.frame) out.f(v);
    out.w(r.rotated).w(r.has_pivot).f(r.pivot[0]).f(r.pivot[1]);
  }
  return out.b;
}

const std::vector<AtlRect> kAtlRects = {
    {"hero", {0, 0, 16, 14}, {2, 3, 20, 18}, 0, 1, {0.5f, 0.5f}},
    {"tall", {16, 0, 10, 20}, {0, 0, 0, 0}, 1, 0, {0, 0}},
    {"plain", {32, 32, 32, 16}, {0, 0, 0, 0}, 0, 0, {0, 0}},
};

bool atl_near(f32 a, f32 b) { return std::fabs(a - b) < 1e-5f; }
bool atl_near(glm::vec2 a, glm::vec2 b) { return atl_near(a.x, b.x) && atl_near(a.y, b.y); }
bool atl_near(glm::vec4 a, glm::vec4 b) { return atl_near(a.x, b.x) && atl_near(a.y, b.y) && atl_near(a.z, b.z) && atl_near(a.w, b.w); }

void atlas_file_reading() {
  std::vector<u8> file = atl_file("img.a", 256, 128, kAtlRects);
  AtlasFile out;
  out.rects = vn::Array<AtlasRect>(vn::default_allocator());
  std::string why;
  bool ok = read_atlas_file(file.data(), file.size(), out, &why);
  EXPECT("a five-byte image id is followed by three bytes of padding before the width",
         ok && file[8] == 5 && file[17] == 0 && file[18] == 0 && file[19] == 0 && out.size[0] == 256 &&
             out.size[1] == 128 && out.image == atl_id("img.a"));
  bool same = ok && out.rects.count == 3;
  for (u64 i = 0; same && i < 3; ++i) {
    const AtlasRect& r = out.rects.items[i];
    const AtlRect& e = kAtlRects[i];
    same = r.name == atl_id(e.name) && memcmp(r.rect, e.rect, 16) == 0 && memcmp(r.frame, e.frame, 16) == 0 &&
           r.rotated == e.rotated && r.has_pivot == e.has_pivot && memcmp(r.pivot, e.pivot, 8) == 0;
  }
  EXPECT("rects read in file order with every word", same);

  struct Bad {
    const char* what;
    std::vector<u8> bytes;
    const char* why;
  };
  std::vector<Bad> bad;
  std::vector<u8> magic = file;
  magic[0] = 'X';
  bad.push_back({"a wrong magic", magic, "magic"});
  std::vector<u8> count = file;
  u32 at_count = 8 + 4 + 8 + 8;
  count[at_count] = 0xff, count[at_count + 1] = 0xff, count[at_count + 2] = 0xff, count[at_count + 3] = 0xff;
  bad.push_back({"a negative rect count", count, "negative rect count"});
  std::vector<u8> many = file;
  many[at_count] = 4;
  bad.push_back({"more rects than bytes", many, "do not fit"});
  std::vector<u8> long_text = file;
  long_text[8] = 0xff, long_text[9] = 0xff;
  bad.push_back({"an image id text past the end", long_text, "an image id of 65535 bytes"});
  std::vector<u8> tail = file;
  tail.push_back(0);
  bad.push_back({"a byte after the last rect", tail, "1 bytes after the last rect"});
  std::vector<u8> name_len = file;
  u32 at_name = at_count + 4;
  name_len[at_name] = 200;
  bad.push_back({"a rect name reaching past the end", name_len, "rect 0"});
  for (const Bad& c : bad) {
    bool refused = !read_atlas_file(c.bytes.data(), c.bytes.size(), out, &why);
    EXPECT(std::string(c.what) + " is refused (" + why + ")",
           refused && why.find(c.why) != std::string::npos && out.rects.count == 0);
  }
  bool cuts = true;
  for (size_t n = 0; n < file.size(); ++n) {
    std::vector<u8> cut(file.begin(), file.begin() + (long)n);
    cuts = cuts && !read_atlas_file(cut.data(), cut.size(), out, &why);
  }
  EXPECT("every shorter prefix is refused", cuts && !read_atlas_file(nullptr, 100, out, &why));
}

void atlas_from_files() {
  assets::testing::ScopedRegistry registry;
  render::test::RecordingRenderer fx;
  std::vector<u8> file = atl_file("test: image/sheet", 256, 128, kAtlRects);
  {
    vorn::test::LogCapture log(spdlog::level::err);
    EXPECT("an atlas whose image is not loaded is refused with a line",
           create_atlas(file.data(), file.size()) == 0 && log.has("test: image/sheet") && log.has("is not loaded"));
  }
  {
    vorn::test::LogCapture log(spdlog::level::err);
    EXPECT("a malformed atlas file is refused with a line",
           create_atlas(file.data(), 20) == 0 && log.has("refused an atlas file of 20 bytes"));
  }
  Image sheet = 0;
  u8 px[4] = {};
  render::image::create_from_data(sheet, px, 4, 1, 1, PixelFormat::rgba8Unorm, 0);
  assets::set_handle(kImageAssetType, atl_id("test: image/sheet"), sheet);
  Atlas a = create_atlas(file.data(), file.size());
  EXPECT("a file atlas names its image, size and rects, with no material",
         atlas::valid(a) && atlas::get_image(a) == sheet && atlas::get_material(a) == 0 &&
             atlas::get_size(a) == glm::vec2(256, 128) && atlas::rect_count(a) == 3 &&
             atlas::rect_id_at(a, 1) == atl_id("tall") && atlas::rect_id_at(a, 3) == 0 && atlas::rect_id_at(a, -1) == 0);
  EXPECT("the file's pivot is kept", atlas::rect_get_pivot(a, atl_id("hero")) == glm::vec4(0.5f, 0.5f, 1, 0) &&
                                         atlas::rect_get_pivot(a, atl_id("tall")).z == 0);
  atlas::destroy(a);
  EXPECT("destroy ends the atlas and leaves its image", !atlas::valid(a) && render::image::valid(sheet));
}

void atlas_rect_operations() {
  render::test::RecordingRenderer fx;
  Atlas a = atlas::create(glm::vec2(64, 64), 7);
  EXPECT("create makes an empty atlas of that size and material without an image",
         atlas::valid(a) && atlas::rect_count(a) == 0 && atlas::get_material(a) == 7 && atlas::get_image(a) == 0);
  for (const char* n : {"one", "two", "three"})
    atlas::rect_add(a, atl_id(n), glm::vec4(0), glm::vec4(1, 2, 3, 4), false);
  {
    vorn::test::LogCapture log(spdlog::level::err);
    atlas::rect_add(a, atl_id("two"), glm::vec4(0), glm::vec4(9, 9, 9, 9), true);
    EXPECT("adding a name that exists leaves the list unchanged",
           atlas::rect_count(a) == 3 && atlas::rect_get_rect(a, atl_id("two")) == glm::vec4(1, 2, 3, 4) &&
               !atlas::rect_get_rotated(a, atl_id("two")) && log.has("already in the atlas"));
  }
  EXPECT("a rect added in code has no pivot",
         atlas::rect_get_pivot(a, atl_id("one")) == glm::vec4(0.5f, 0.5f, 0, 0));
  EXPECT("removing the first of three moves the third to index 0",
         atlas::rect_remove(a, atl_id("one")) && atlas::rect_id_at(a, 0) == atl_id("three") &&
             atlas::rect_id_at(a, 1) == atl_id("two") && atlas::rect_count(a) == 2);
  EXPECT("removing an absent name answers false", !atlas::rect_remove(a, atl_id("one")) && !atlas::rect_exists(a, atl_id("one")));
  EXPECT("absent names read as zero", atlas::rect_get_frame(a, atl_id("none")) == glm::vec4(0) &&
                                          atlas::rect_get_rect(a, atl_id("none")) == glm::vec4(0));
  atlas::destroy(a);
  {
    vorn::test::LogCapture log(spdlog::level::err);
    atlas::destroy(a);
    EXPECT("a dead handle reads as defaults and destroying it again is logged",
           !atlas::valid(a) && atlas::rect_count(a) == 0 && !atlas::rect_get_region(a, atl_id("two"), 1).found &&
               log.has("dead atlas"));
  }
}

void atlas_regions() {
  render::test::RecordingRenderer fx;
  Atlas a = atlas::create(glm::vec2(256, 128), 0);
  AtlasData* d = atlas::data(a);
  for (const AtlRect& e : kAtlRects) {
    AtlasRect r{};
    r.name = atl_id(e.name);
    memcpy(r.rect, e.rect, 16);
    memcpy(r.frame, e.frame, 16);
    r.rotated = e.rotated;
    r.has_pivot = e.has_pivot;
    memcpy(r.pivot, e.pivot, 8);
    vn::array::push(d->rects, r);
  }
  // A frame with one side 0 is no frame: the content is its own bounds, at no offset.
  for (const AtlRect& e : {AtlRect{"no frame width", {64, 0, 8, 12}, {0, 0, 0, 12}, 0, 0, {0, 0}},
                           AtlRect{"no frame height", {72, 0, 8, 12}, {3, 4, 10, 0}, 0, 0, {0, 0}}}) {
    AtlasRect r{};
    r.name = atl_id(e.name);
    memcpy(r.rect, e.rect, 16);
    memcpy(r.frame, e.frame, 16);
    vn::array::push(d->rects, r);
  }
  struct Case {
    const char* what;
    const char* name;
    i32 mode;
    glm::vec4 uv;
    glm::vec2 bounds, offset, size, pivot;
    u8 rotated, has_pivot;
  };
  const Case cases[] = {
      {"a rotated 10x20 rect, trimmed", "tall", 1, {16 / 256.f, 0, 26 / 256.f, 20 / 128.f}, {20, 10}, {0, 0},
       {20, 10}, {0.5f, 0.5f}, 1, 0},
      {"an untrimmed rect, full", "plain", 0, {32 / 256.f, 32 / 128.f, 64 / 256.f, 48 / 128.f}, {32, 16}, {0, 0},
       {32, 16}, {0.5f, 0.5f}, 0, 0},
      {"an untrimmed rect, trimmed", "plain", 1, {32 / 256.f, 32 / 128.f, 64 / 256.f, 48 / 128.f}, {32, 16}, {0, 0},
       {32, 16}, {0.5f, 0.5f}, 0, 0},
      {"a trimmed rect, trimmed: pivot carried to the content, (10 - 2) / 16 and 1 - (9 - 3) / 14", "hero", 1,
       {0, 0, 16 / 256.f, 14 / 128.f}, {16, 14}, {0, 0}, {16, 14}, {0.5f, 1.0f - 6.0f / 14}, 0, 1},
      {"a trimmed rect, full: the frame's bounds and offset", "hero", 0, {0, 0, 16 / 256.f, 14 / 128.f}, {20, 18},
       {2, 3}, {16, 14}, {0.5f, 0.5f}, 0, 1},
      {"a frame of width 0, full: the content's bounds", "no frame width", 0, {64 / 256.f, 0, 72 / 256.f, 12 / 128.f},
       {8, 12}, {0, 0}, {8, 12}, {0.5f, 0.5f}, 0, 0},
      {"a frame of height 0, full: the content's bounds, no offset", "no frame height", 0,
       {72 / 256.f, 0, 80 / 256.f, 12 / 128.f}, {8, 12}, {0, 0}, {8, 12}, {0.5f, 0.5f}, 0, 0},
  };
  for (const Case& c : cases) {
    AtlasRegion r = atlas::rect_get_region(a, atl_id(c.name), c.mode);
    EXPECT(c.what, r.found == 1 && r.rotated == c.rotated && r.has_pivot == c.has_pivot && atl_near(r.uv, c.uv) &&
                       atl_near(r.bounds, c.bounds) && atl_near(r.offset, c.offset) && atl_near(r.size, c.size) &&
                       atl_near(r.pivot, c.pivot));
  }
  // An off-centre pivot moves between frame and content.
  d->rects.items[0].pivot[0] = 0.25f;
  d->rects.items[0].pivot[1] = 0.75f;
  AtlasRegion moved = atlas::rect_get_region(a, atl_id("hero"), 1);
  EXPECT("a pivot of (0.25, 0.75) in the 20 x 18 frame is ((5 - 2) / 16, 1 - (4.5 - 3) / 14) in the content",
         atl_near(moved.pivot, glm::vec2(3.0f / 16, 1.0f - 1.5f / 14)) &&
             atl_near(atlas::rect_get_region(a, atl_id("hero"), 0).pivot, glm::vec2(0.25f, 0.75f)));
  AtlasRegion none = atlas::rect_get_region(a, atl_id("missing"), 1);
  EXPECT("an absent name gives the defaults", !none.found && none.uv == glm::vec4(0, 0, 1, 1) &&
                                                  none.pivot == glm::vec2(0.5f, 0.5f) && none.size == glm::vec2(0));
  EXPECT("region modes by name", atlas::region_is_trimmed(core::id32("trimmed")) == 1 &&
                                     atlas::region_is_trimmed(core::id32("full")) == 0 &&
                                     std::string(atlas::region_mode_name(1)) == "trimmed" &&
                                     std::string(atlas::region_mode_name(0)) == "full");
  AtlasSource s = atlas::region_source(atlas::rect_get_region(a, atl_id("tall"), 1));
  EXPECT("a region source copies the region", s.rotated == 1 && s.bounds == glm::vec2(20, 10) &&
                                                  atl_near(s.uv, glm::vec4(16 / 256.f, 0, 26 / 256.f, 20 / 128.f)));
  AtlasSource img = atlas::image_source(glm::vec2(200, 100), glm::vec4(0.5f, 0.25f, 0.25f, 1));
  EXPECT("an image source spans |uv| of the image: 0.25 of 200 by 0.75 of 100",
         !img.rotated && img.bounds == glm::vec2(50, 75) && img.size == glm::vec2(50, 75) && img.offset == glm::vec2(0));
}

void atlas_fitting() {
  AtlasSource src;
  src.bounds = src.size = glm::vec2(100, 50);
  src.uv = glm::vec4(0, 0, 1, 1);
  struct Case {
    const char* what;
    ID32 mode;
    glm::vec2 target;
    u8 visible;
    glm::vec2 out_target;
    glm::vec4 placed, clipped, uv;
  };
  const Case cases[] = {
      {"contain", kFitContain, {100, 100}, 1, {100, 100}, {0, 25, 100, 50}, {0, 25, 100, 50}, {0, 0, 1, 1}},
      {"cover: scale 2, the middle half of the source", kFitCover, {100, 100}, 1, {100, 100}, {-50, 0, 200, 100},
       {0, 0, 100, 100}, {0.25f, 0, 0.75f, 1}},
      {"width kept: the target height follows", kFitWidth, {50, 100}, 1, {50, 25}, {0, 0, 50, 25}, {0, 0, 50, 25},
       {0, 0, 1, 1}},
      {"height kept: the target width follows", kFitHeight, {50, 100}, 1, {200, 100}, {0, 0, 200, 100},
       {0, 0, 200, 100}, {0, 0, 1, 1}},
      {"stretch", core::id32("stretch"), {30, 40}, 1, {30, 40}, {0, 0, 30, 40}, {0, 0, 30, 40}, {0, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    FittedQuad q = atlas::fit_source(src, c.target, c.mode);
    EXPECT(c.what, q.visible == c.visible && atl_near(q.target, c.out_target) && atl_near(q.placed, c.placed) &&
                       atl_near(q.clipped, c.clipped) && atl_near(q.uv, c.uv));
  }
  // A trimmed 10 x 8 content in 20 x 10 bounds, stretched into 40 x 10 (scales 2 and 1) and
  // placed partly outside the target, not rotated and rotated.
  AtlasSource trimmed;
  trimmed.bounds = glm::vec2(20, 10);
  trimmed.offset = glm::vec2(-5, 0);
  trimmed.size = glm::vec2(10, 8);
  trimmed.uv = glm::vec4(0.5f, 0.5f, 1.0f, 1.0f);
  const glm::vec2 wide(40, 10);
  FittedQuad q = atlas::fit_source(trimmed, wide, core::id32("stretch"));
  EXPECT("a quad placed at (-10, 0, 20 x 8) and clipped on its left keeps the right half of the uv",
         q.visible && atl_near(q.placed, glm::vec4(-10, 0, 20, 8)) && atl_near(q.clipped, glm::vec4(0, 0, 10, 8)) &&
             atl_near(q.uv, glm::vec4(0.75f, 0.5f, 1, 1)));
  trimmed.rotated = 1;
  q = atlas::fit_source(trimmed, wide, core::id32("stretch"));
  EXPECT("a rotated quad clipped on its left loses the uv's bottom half along v",
         q.visible && atl_near(q.uv, glm::vec4(0.5f, 0.75f, 1, 1)));
  // Clipped on the left (half) and the bottom (3 of 8): each uv edge follows its own quad edge.
  trimmed.offset = glm::vec2(-5, 5);
  q = atlas::fit_source(trimmed, wide, core::id32("stretch"));
  EXPECT("a rotated quad clipped left and below maps its edges across the axes",
         q.visible && atl_near(q.clipped, glm::vec4(0, 5, 10, 5)) &&
             atl_near(q.uv, glm::vec4(0.5f + 0.375f * 0.5f, 0.75f, 1, 1)));
  trimmed.rotated = 0;
  q = atlas::fit_source(trimmed, wide, core::id32("stretch"));
  EXPECT("an upright quad clipped left and below keeps the uv's right half and top five eighths",
         q.visible && atl_near(q.uv, glm::vec4(0.75f, 0.5f, 1, 0.5f + 0.625f * 0.5f)));
  trimmed.offset = glm::vec2(20, 0);
  q = atlas::fit_source(trimmed, wide, core::id32("stretch"));
  EXPECT("a quad wholly outside is not visible", !q.visible && q.clipped.z == 0 && q.clipped.w == 0);
  AtlasSource empty;
  q = atlas::fit_source(empty, glm::vec2(8, 6), kFitContain);
  EXPECT("empty bounds fill the target", q.visible && q.clipped == glm::vec4(0, 0, 8, 6) && q.placed == q.clipped);
  q = atlas::fit_source(empty, glm::vec2(0, 6), kFitContain);
  EXPECT("empty bounds into an empty target are not visible", !q.visible);
  // A side of 0 is empty bounds too; a side of 1 is a real source (a one-texel ramp).
  AtlasSource flat;
  flat.bounds = flat.size = glm::vec2(10, 0);
  q = atlas::fit_source(flat, glm::vec2(8, 6), kFitContain);
  EXPECT("bounds 10 x 0 fill the target as empty bounds do",
         q.visible && q.clipped == glm::vec4(0, 0, 8, 6) && q.placed == q.clipped);
  AtlasSource strip;
  strip.bounds = strip.size = glm::vec2(16, 1);
  strip.uv = glm::vec4(0, 0, 1, 1);
  q = atlas::fit_source(strip, glm::vec2(32, 8), kFitContain);
  EXPECT("a 16 x 1 strip contained in 32 x 8 is scaled 2 and centred: (0, 3, 32 x 2)",
         q.visible && atl_near(q.placed, glm::vec4(0, 3, 32, 2)) && atl_near(q.clipped, glm::vec4(0, 3, 32, 2)));
}

}  // namespace

static void register_render_atlases() {
  vorn::test::register_test("render.atlases", "reading atlas files", atlas_file_reading);
  vorn::test::register_test("render.atlases", "atlases from files and their image", atlas_from_files);
  vorn::test::register_test("render.atlases", "rect operations", atlas_rect_operations);
  vorn::test::register_test("render.atlases", "regions, modes and pivots", atlas_regions);
  vorn::test::register_test("render.atlases", "fitting sources into targets", atlas_fitting);
}
VORN_TEST_REGISTRAR(register_render_atlases);

}}  // namespace VORN_UNIT
