// Font glyph data: the glyph-rect geometry, the bounded body reader (maps, pages, refusals),
// and fonts the font compiler wrote, loaded through the font face and font loaders.

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime/assets/fonts/vorn.assets.fontcompiler.h"
#include "core/runtime/assets/vorn.assets.build.h"
#include "core/runtime/assets/vorn.assets.db.h"
#include "core/runtime/assets/vorn.assets.tests.h"
#include "core/runtime/io/vorn.fontlib.h"
#include "core/runtime/io/vorn.io.compress.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/render/vorn.render.font.h"
#include "core/runtime/render/vorn.render.image.h"
#include "core/runtime/render/vorn.render.loaders.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.fonts");

namespace {

using namespace vorn;
using namespace vorn::render;

constexpr const char* kFntDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

ID32 fnt_id(const char* text) { return strings::initialized() ? strings::add(text) : core::hash_32(text, strlen(text)); }

FontGlyph fnt_glyph(i32 x, i32 y, i32 page, i32 index, i32 codepoint, i32 w, i32 h, f32 sx = 1, f32 sy = 1) {
  FontGlyph g{};
  g.x = x, g.y = y, g.page = page, g.glyph_index = index, g.codepoint = codepoint, g.width = w, g.height = h;
  g.scale_x = sx, g.scale_y = sy;
  return g;
}

// A font body laid out as the font compiler writes it.
struct FntBody {
  std::string name;
  f32 radius = 8, value_a = 40, base = 32;
  i32 padding = 4, value_b = 64;
  u8 flag = 1;
  std::vector<FontGlyph> glyphs;
  struct Page {
    i32 w, h;
    std::vector<u8> pixels;
  };
  std::vector<Page> pages;
  i64 glyph_bytes_override = -1;

  std::vector<u8> bytes() const {
    std::vector<u8> b;
    auto put = [&](const void* p, size_t n) { b.insert(b.end(), (const u8*)p, (const u8*)p + n); };
    u64 n = name.size();
    put(&n, 8);
    put(name.data(), n);
    b.insert(b.end(), (4 - n % 4) % 4, 0);
    put(&radius, 4);
    put(&value_a, 4);
    put(&base, 4);
    i32 count = (i32)glyphs.size();
    put(&count, 4);
    put(&padding, 4);
    put(&value_b, 4);
    put(&flag, 1);
    u64 gb = glyph_bytes_override >= 0 ? (u64)glyph_bytes_override : glyphs.size() * sizeof(FontGlyph);
    put(&gb, 8);
    i32 pc = (i32)pages.size();
    put(&pc, 4);
    put(glyphs.data(), glyphs.size() * sizeof(FontGlyph));
    for (const Page& p : pages) {
      put(&p.w, 4);
      put(&p.h, 4);
      u64 size = p.pixels.size();
      put(&size, 8);
      put(p.pixels.data(), p.pixels.size());
    }
    return b;
  }
};

FntBody fnt_sample() {
  FntBody body;
  body.name = "Sample Sans";
  body.glyphs = {fnt_glyph(10, 20, 0, 36, 'A', 8, 16), fnt_glyph(40, 20, 1, 37, 'B', 8, 16),
                 fnt_glyph(0, 0, 0, 3, ' ', 0, 0), fnt_glyph(70, 20, 0, 38, 'A', 6, 6)};
  std::vector<u8> px(8 * 4 * 4);
  for (size_t i = 0; i < px.size(); ++i) px[i] = (u8)i;
  body.pages = {{8, 4, px}, {4, 8, std::vector<u8>(px.rbegin(), px.rend())}};
  return body;
}

void font_glyph_rects() {
  FontData data;
  data.glyphs = vn::Array<FontGlyph>(vn::default_allocator(), 4);
  data.pages = vn::Array<FontPage>(vn::default_allocator(), 4);
  data.atlas_padding = 4;
  vn::array::push(data.glyphs, fnt_glyph(10, 20, 0, 1, 'a', 8, 16));
  vn::array::push(data.glyphs, fnt_glyph(10, 20, 0, 2, 'b', 8, 16, 2, 0.5f));
  vn::array::push(data.glyphs, fnt_glyph(0, 0, 0, 3, ' ', 0, 12));
  vn::array::push(data.glyphs, fnt_glyph(0, 0, 1, 4, 'c', 4, 4));
  vn::array::push(data.pages, FontPage{0, 256, 256, 0});
  glm::vec4 uv;
  glm::vec2 size;
  i32 page = -1;
  bool ok = font::glyph_rect(&data, 0, uv, page, size);
  EXPECT("atlas (10, 20), box 8x16, padding 4, page 256: size (8, 16), rect (8, 14, 16, 30) / 256",
         ok && page == 0 && size == glm::vec2(8, 16) && uv == glm::vec4(8 / 256.f, 14 / 256.f, 16 / 256.f, 30 / 256.f));
  ok = font::glyph_rect(&data, 1, uv, page, size);
  EXPECT("scales multiply the box: (16, 8), centred on the padded position",
         ok && size == glm::vec2(16, 8) && uv == glm::vec4(4 / 256.f, 18 / 256.f, 20 / 256.f, 26 / 256.f));
  struct Miss {
    const char* what;
    const FontData* d;
    i32 g;
  };
  for (const Miss& m : {Miss{"a glyph with an empty box", &data, 2}, Miss{"a glyph on a page past the count", &data, 3},
                        Miss{"index -1", &data, -1}, Miss{"index past the table", &data, 4},
                        Miss{"no data", nullptr, 0}})
    EXPECT(std::string(m.what) + " has no rect", !font::glyph_rect(m.d, m.g, uv, page, size));
}

void font_body_reading() {
  render::test::RecordingRenderer fx;
  FontBody probe;
  FntBody sample = fnt_sample();
  std::vector<u8> bytes = sample.bytes();
  FontData* data = font::data_new(fx.r->_allocator, fnt_id("test: font/sample"));
  u32 images_before = render::image::count();
  ByteReader in(bytes.data(), bytes.size());
  std::string why;
  bool ok = font::read_data(in, fnt_id("test: font/sample"), *data, &why);
  EXPECT("a body reads whole: name, metrics, switches",
         ok && data->name == fnt_id("Sample Sans") && data->sdf_radius == 8 && data->value_a == 40 &&
             data->base_size == 32 && data->atlas_padding == 4 && data->value_b == 64 && data->flag_a &&
             data->glyphs.count == 4 && in.at_end());
  EXPECT("a later glyph with the same codepoint replaces the earlier in the map",
         vn::hash::get(data->by_codepoint, (u64)'A', -1) == 3 && vn::hash::get(data->by_glyph_index, (u64)36, -1) == 0 &&
             vn::hash::get(data->by_codepoint, (u64)' ', -1) == 2);
  bool pages = data->pages.count == 2 && render::image::count() == images_before + 2;
  for (u64 p = 0; pages && p < 2; ++p) {
    const FontPage& page = data->pages.items[p];
    ImageDesc d = render::image::get_desc(page.image);
    i32 n = 0;
    char* px = render::image::get_bytes(page.image, &n, 0);
    pages = page.page == (i32)p && page.width == sample.pages[p].w && d.format == (u32)PixelFormat::rgba8Unorm &&
            d.id == fnt_id("test: font/sample") && d.width == (u32)sample.pages[p].w && px && n == 128 &&
            memcmp(px, sample.pages[p].pixels.data(), 128) == 0;
    free(px);
  }
  EXPECT("one rgba8 image per page holding its pixels, the font's id as the image id", pages);

  // Refusals: every cut, and counts that do not agree.
  bool cuts = true;
  for (size_t n = 0; n < bytes.size(); ++n) {
    ByteReader cut(bytes.data(), n);
    cuts = cuts && !font::read_data(cut, 0, *data, &why) && data->glyphs.count == 0 && data->pages.count == 0;
  }
  EXPECT("every shorter prefix is refused and leaves no glyphs, pages or images",
         cuts && render::image::count() == images_before);
  struct Bad {
    const char* what;
    FntBody body;
    const char* why;
  };
  std::vector<Bad> bad;
  bad.push_back({"a glyph table size that is not 60 per glyph", sample, "a glyph table of"});
  bad.back().body.glyph_bytes_override = 61;
  bad.push_back({"a page smaller than its pixels", sample, "page 1 has 127 bytes, 128 needed"});
  bad.back().body.pages[1].pixels.resize(127);
  bad.push_back({"a page of width 0", sample, "page 0 is 0x4"});
  bad.back().body.pages[0].w = 0;
  for (Bad& b : bad) {
    std::vector<u8> body = b.body.bytes();
    ByteReader r(body.data(), body.size());
    EXPECT(std::string(b.what) + " is refused (" + why + ")",
           !font::read_data(r, 0, *data, &why) && why.find(b.why) != std::string::npos && data->pages.count == 0);
  }
  std::vector<u8> negative = bytes;
  u64 at_count = 8 + 12 + 12;  // name length, "Sample Sans" padded, three floats
  memset(&negative[at_count], 0xff, 4);
  ByteReader r(negative.data(), negative.size());
  EXPECT("a negative glyph count is refused", !font::read_data(r, 0, *data, &why) && why.find("glyph count of -1") != std::string::npos);
  FntBody nameless = sample;
  nameless.name.clear();
  std::vector<u8> plain = nameless.bytes();
  ByteReader rn(plain.data(), plain.size());
  EXPECT("an empty stored name gives name 0", font::read_data(rn, 0, *data, &why) && data->name == 0);
  font::data_free(fx.r->_allocator, data);
  EXPECT("freeing the glyph data destroys its page images", render::image::count() == images_before);
}

// A whole font file around a body: flag 1 compresses it.
std::vector<u8> fnt_file(const std::vector<u8>& body, u32 flag) {
  std::vector<u8> f = {'V', 'O', 'R', 'N', 'F', '0', 'N', 'T'};
  for (int i = 0; i < 4; ++i) f.push_back((u8)(flag >> (8 * i)));
  if (!flag) {
    f.insert(f.end(), body.begin(), body.end());
    return f;
  }
  vn::Array<u8> packed(vn::default_allocator());
  io::zstd_compress(body.data(), body.size(), packed, 3);
  f.insert(f.end(), packed.items, packed.items + packed.count);
  return f;
}

// A font row type without "kerning": that switch takes the loader's default.
const std::string kFntRowType =
    "block = { fields = [ { name = \"face\" type = \"asset\" }\n"
    "  { name = \"ligatures\" type = \"boolean\" } { name = \"contextual_ligatures\" type = \"boolean\" } ] }";

struct FntRows {
  blocks::ScopedWriteKind kind{blocks::BlockFieldModifiedKind::set};
  blocks::BlockStruct block = 0;
  FntRows() {
    ID32 type = fnt_id("test: block/font");
    if (!blocks::has_block(type)) blocks::define(type, kFntRowType.data(), kFntRowType.size());
    block = blocks::create(type);
  }
  ~FntRows() {
    if (block) blocks::destroy(block);
  }
  void add(ID32 asset, ID32 face, bool ligatures) {
    blocks::BlockInstance inst = blocks::add(block, asset);
    i32 f = blocks::get_field_index(block, core::id32("face"));
    blocks::BlockFieldValue value = blocks::field_value(block, inst, f);
    value.as.asset.asset = face;
    blocks::field_set_value(block, inst, f, 0, value);
    blocks::field_set<bool>(block, inst, blocks::get_field_index(block, core::id32("ligatures")), 0, ligatures);
  }
};

void fnt_run(ID32 type, ID32 asset, bool rows) {
  vn::Array<ID32> list(vn::default_allocator());
  if (asset) vn::array::push(list, asset);
  vn::Array<ID32> none(vn::default_allocator());
  assets::run_loaders(type, rows ? list : none, list, 0);
}

// The development build's two "*.ttf" compilers (the face, a copy of the file, and the font)
// over a face with a sparse tail past the font source cap: each refuses it with the cap's line,
// and nothing in the build folder is as large as the face.
void font_source_cap_in_build() {
  if (!io::exists(kFntDejaVu)) return VORN_SKIP("render.fonts", "source cap in the build", "fonts-dejavu-core is not installed");
  assets::testing::TestDb db;
  render::test::NullRenderer fx;
  vorn::test::TempDir temp;
  const std::string root = temp.at("root"), big = root + "/fonts/big.ttf";
  std::error_code e;
  std::filesystem::create_directories(root + "/fonts", e);
  std::filesystem::copy_file(kFntDejaVu, big, e);
  const u64 face = std::filesystem::file_size(kFntDejaVu, e);
  std::filesystem::resize_file(big, face + (1u << 20), e);
  if (e) return VORN_SKIP("render.fonts", "source cap in the build", "the temporary folder takes no sparse file");
  const u64 saved = assets::source_cap(assets::SourceKind::font);
  assets::set_source_cap(assets::SourceKind::font, face);
  assets::db::define_root(db.handle, root.c_str(), "", "");
  vorn::test::LogCapture log(spdlog::level::err);
  assets::DevBuildReport report = assets::dev_build(db.handle, fnt_id("test: font source cap"));
  assets::set_source_cap(assets::SourceKind::font, saved);
  const std::string line = "big.ttf` is " + std::to_string(face + (1u << 20)) +
                           " bytes, more than the font source cap of " + std::to_string(face) + " bytes\n";
  size_t lines = 0;
  for (size_t at = log.text().find(line); at != std::string::npos; at = log.text().find(line, at + 1)) ++lines;
  u64 largest = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root + "/.vorn", e))
    if (entry.is_regular_file(e)) largest = std::max<u64>(largest, entry.file_size(e));
  EXPECT("every compile of the face past the cap (the face's and the font's) fails with the cap's line (" +
             std::to_string(lines) + " lines, " + std::to_string(report.failed) + " failed), and the build folder "
             "holds nothing its size (largest " + std::to_string(largest) + " bytes)",
         report.failed >= 2 && report.compiled == 0 && lines == (size_t)report.failed && largest < face);
}

void font_loaders() {
  if (!io::exists(kFntDejaVu)) return VORN_SKIP("render.fonts", "loaders", "fonts-dejavu-core is not installed");
  assets::testing::ScopedRegistry registry;
  // The face: the font file itself; it outlives the renderer, whose faces read it.
  u64 face_size = 0;
  std::unique_ptr<u8, void (*)(void*)> face_owner(io::read_file(kFntDejaVu, &face_size), free);
  u8* face_bytes = face_owner.get();
  render::test::RecordingRenderer fx;
  vorn::test::TempDir dir;
  FntRows rows;
  assets::register_asset_block(kFontAssetType, rows.block, false);

  const ID32 kFace = fnt_id("test: font.face/dejavu");
  assets::set_parcel_data(kFontFaceAssetType, kFace, face_bytes, face_size);
  u32 epoch = text_epoch();
  fnt_run(kFontFaceAssetType, kFace, false);
  FontFace face = assets::get_handle(kFontFaceAssetType, kFace);
  FontFaceRecord* rec = font::face_record(face);
  EXPECT("the face loader opens both faces over the asset's bytes, without a copy",
         rec && rec->font && rec->ft_face && rec->bytes == face_bytes && rec->byte_count == face_size &&
             text_epoch() == epoch + 1);
  hb_codepoint_t z_glyph = 0;
  bool has_z = rec && vorn::fontlib::api()->hb_font_get_nominal_glyph(rec->font, 'Z', &z_glyph);

  // A font compiled from it: A to C by codepoint, and Z's glyph by index only.
  assets::fontcompiler::FontSettings settings;
  settings.page_size = 128;
  settings.glyph_size = 32;
  settings.sdf_radius = 4;
  assets::fontcompiler::GlyphRange codepoints[] = {{'A', 'C'}, {' ', ' '}};
  assets::fontcompiler::GlyphRange indices[] = {{(i32)z_glyph, (i32)z_glyph}};
  std::string out = dir.at("dejavu.font");
  bool compiled;
  {
    render::test::Quiet quiet;
    compiled = assets::fontcompiler::compile(kFntDejaVu, out.c_str(), settings, codepoints, 2, indices, 1);
  }
  u64 file_size = 0;
  u8* file = io::read_file(out.c_str(), &file_size);
  EXPECT("the compiler wrote a font", has_z && compiled && file && file_size > 12);
  if (!file) return;
  const ID32 kFont = fnt_id("test: font/dejavu");
  rows.add(kFont, kFace, true);
  assets::set_parcel_data(kFontAssetType, kFont, file, file_size);
  epoch = text_epoch();
  fnt_run(kFontAssetType, kFont, true);
  Font f = assets::get_handle(kFontAssetType, kFont);
  FontRecord* fr = font::record(f);
  GlyphInfo a, z, space;
  EXPECT("the font loader reads the compiler's file: name, radius, face and switches",
         font::valid(f) && font::get_name(f) == fnt_id("DejaVu Sans") && font::get_sdf_radius(f) == 4 && fr &&
             fr->face == face && fr->face_asset == kFace && fr->kerning == 1 && fr->ligatures == 1 &&
             fr->contextual == 0 && text_epoch() == epoch + 1);
  EXPECT("a compiled codepoint has a glyph on a live page",
         font::get_glyph(f, 'A', a) && render::image::valid(font::get_page_image(f, a.page)) && a.size.x > 0 &&
             a.uv.z > a.uv.x && a.uv.w > a.uv.y);
  EXPECT("a codepoint compiled only by its glyph index is found through the face",
         font::get_glyph(f, 'Z', z) && (z.uv.x != a.uv.x || z.uv.y != a.uv.y));
  EXPECT("the space is in the map but has no rect, and an unknown codepoint has none",
         vn::hash::has(fr->data->by_codepoint, (u64)' ') && !font::get_glyph(f, ' ', space) &&
             !font::get_glyph(f, 0x4e00, space));
  EXPECT("page images by number, 0 outside", font::get_page_image(f, -1) == 0 &&
                                                 font::get_page_image(f, (i32)fr->data->pages.count) == 0);
  u64 count = 0;
  EXPECT("the face bytes of the font", font::get_face_bytes(f, &count) == face_bytes && count == face_size);

  // Reloads keep handles; the epoch rises once per call, an empty batch included.
  std::vector<u8> body;
  {
    vn::Array<u8> unpacked(vn::default_allocator());
    io::zstd_decompress(file + 12, file_size - 12, unpacked);
    body.assign(unpacked.items, unpacked.items + unpacked.count);
  }
  std::vector<u8> raw = fnt_file(body, 0);
  assets::set_parcel_data(kFontAssetType, kFont, raw.data(), raw.size());
  epoch = text_epoch();
  fnt_run(kFontAssetType, kFont, true);
  EXPECT("a file with flag 0 is read from byte 12 and reloads under the same handle",
         assets::get_handle(kFontAssetType, kFont) == f && font::get_glyph(f, 'B', a) && text_epoch() == epoch + 1);
  fnt_run(kFontAssetType, 0, true);
  fnt_run(kFontFaceAssetType, 0, false);
  EXPECT("an empty batch still raises the epoch once per loader", text_epoch() == epoch + 3);
  fnt_run(kFontFaceAssetType, kFace, false);
  EXPECT("a face reload keeps the handle and its bytes", assets::get_handle(kFontFaceAssetType, kFace) == face &&
                                                             font::face_record(face) &&
                                                             font::face_record(face)->bytes == face_bytes);

  {
    vorn::test::LogCapture log(spdlog::level::err);
    const ID32 kEmpty = fnt_id("test: font.face/empty");
    fnt_run(kFontFaceAssetType, kEmpty, false);
    FontFaceRecord* empty = font::face_record(assets::get_handle(kFontFaceAssetType, kEmpty));
    EXPECT("a face without bytes is logged and kept without faces",
           log.has("no data for `test: font.face/empty`") && empty && !empty->font && !empty->ft_face);
  }

  struct Bad {
    const char* what;
    std::vector<u8> bytes;
    const char* line;
  };
  std::vector<u8> magic = raw;
  magic[5] = 'O';
  std::vector<u8> junk = fnt_file(body, 1);
  junk.resize(40);
  std::vector<u8> cut = raw;
  cut.resize(raw.size() - 1);
  const Bad bad[] = {{"a wrong magic", magic, "is not a font file (no VORNF0NT magic)"},
                     {"11 bytes", std::vector<u8>(raw.begin(), raw.begin() + 11), "is not a font file (too short)"},
                     {"a broken zstd frame", junk, "could not be decompressed"},
                     {"a body one byte short", cut, "refused: page"}};
  for (const Bad& b : bad) {
    assets::set_parcel_data(kFontAssetType, kFont, b.bytes.data(), b.bytes.size());
    vorn::test::LogCapture log(spdlog::level::err);
    fnt_run(kFontAssetType, kFont, true);
    FontRecord* now = font::record(f);
    EXPECT(std::string(b.what) + ": one line, the record kept with empty glyph data",
           log.has(b.line) && log.has("test: font/dejavu") && now && now->data && now->data->glyphs.count == 0 &&
               font::get_page_image(f, 0) == 0 && !font::get_glyph(f, 'A', a));
  }
  assets::set_parcel_data(kFontAssetType, kFont, nullptr, 0);
  assets::set_parcel_data(kFontFaceAssetType, kFace, nullptr, 0);
  free(file);
}

}  // namespace

static void register_render_fonts() {
  vorn::test::register_test("render.fonts", "glyph rects", font_glyph_rects);
  vorn::test::register_test("render.fonts", "reading font bodies", font_body_reading);
  vorn::test::register_test("render.fonts", "font face and font loaders", font_loaders);
  vorn::test::register_test("render.fonts", "a face past the font source cap in the development build",
                            font_source_cap_in_build);
}
VORN_TEST_REGISTRAR(register_render_fonts);

}}  // namespace VORN_UNIT
