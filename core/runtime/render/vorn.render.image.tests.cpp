// Engine image files: every refusal of the reader with its line, the sizes slices must hold,
// loads and reloads onto the recording device (uploads, mip generation), region uploads and
// the image list.

#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "core/runtime/assets/images/vorn.assets.imagefile.h"
#include "core/runtime/io/vorn.io.compress.h"
#include "core/runtime/render/vorn.render.image.h"
#include "core/runtime/render/vorn.render.readers.h"
#include "core/runtime/render/vorn.render.tests.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("render.image_files");

namespace {

using namespace vorn;
using namespace vorn::render;

ID32 imgf_id(const char* text) {
  return strings::initialized() ? strings::add(text) : core::hash_32(text, strlen(text));
}

// Little-endian words and bytes of a hand-made file.
struct ImgfBytes {
  std::vector<u8> b;
  ImgfBytes& w(u32 v) {
    for (int i = 0; i < 4; ++i) b.push_back((u8)(v >> (8 * i)));
    return *this;
  }
  ImgfBytes& fill(u32 n, u8 value) {
    b.insert(b.end(), n, value);
    return *this;
  }
  ImgfBytes& raw(const std::vector<u8>& more) {
    b.insert(b.end(), more.begin(), more.end());
    return *this;
  }
};

// Header: magic, compressed, type 2D, format, mips, levels, layers, last word.
ImgfBytes imgf_header(u32 format, u32 levels, u32 layers, u32 compressed = 0, u32 mips = 0) {
  ImgfBytes f;
  f.b = {'V', 'O', 'R', 'N', 'I', 'M', 'A', 'G'};
  f.w(compressed).w((u32)ImageType::image2D).w(format).w(mips).w(levels).w(layers).w(0x100);
  return f;
}

// A level record: first word, width, height, depth, slice count.
ImgfBytes& imgf_level(ImgfBytes& f, u32 w, u32 h, u32 d, u32 slices) { return f.w(0).w(w).w(h).w(d).w(slices); }

// A whole file through the image compiler's writer: `levels` levels halving from w x h, each
// with `slices` slices whose bytes count up from `seed`.
std::vector<u8> imgf_written(u32 format, u32 w, u32 h, u32 levels, u32 slices, u8 mips, u8 seed,
                             std::vector<std::vector<u8>>* kept = nullptr) {
  std::vector<std::vector<u8>> store;
  assets::image::ImageLevel table[8];
  for (u32 l = 0; l < levels; ++l) {
    u32 lw = w >> l ? w >> l : 1, lh = h >> l ? h >> l : 1;
    u32 n = (u32)pixel_format_data_size(format, (i32)lw, (i32)lh);
    table[l].bytes = n;
    table[l].width = lw;
    table[l].height = lh;
    table[l].depth = 1;
    table[l].slice_count = slices;
    for (u32 s = 0; s < slices; ++s) {
      std::vector<u8> bytes(n);
      for (u32 i = 0; i < n; ++i) bytes[i] = (u8)(seed + l * 31 + s * 7 + i);
      store.push_back(bytes);
    }
  }
  for (u32 l = 0, k = 0; l < levels; ++l)
    for (u32 s = 0; s < slices; ++s, ++k) {
      table[l].slices[s].data = store[k].data();
      table[l].slices[s].bytes = (u32)store[k].size();
    }
  vn::Array<u8> out(vn::default_allocator());
  assets::image::write_image(out, (u32)ImageType::image2DArray, format, mips, 0, slices, table, levels);
  if (kept) *kept = store;
  return std::vector<u8>(out.items, out.items + out.count);
}

struct ImgfParse {
  bool ok = false;
  ImageDesc desc;
  ImageFileLevel levels[kImageFileLevels];
  bool mips = false;
  std::string log;
  vn::Array<u8> buffer{vn::default_allocator()};  // the slices of a compressed file point into it
};

ImgfParse imgf_parse(const u8* bytes, i32 length) {
  ImgfParse p;
  vorn::test::LogCapture log(spdlog::level::err);
  p.ok = render::image::parse_file(bytes, length, imgf_id("test: image/file"), p.desc, p.levels, &p.mips, p.buffer);
  p.log = log.text();
  return p;
}

// Lines of the image layer (the zstd layer adds a line of its own on a bad frame), or of any
// part of the engine with the prefix "vorn / ".
i32 imgf_lines(const std::string& text, const char* prefix = "vorn / render / image / ") {
  i32 n = 0;
  for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) n += 1;
  return n;
}

void image_file_refusals() {
  struct Case {
    const char* what;
    std::vector<u8> bytes;
    i32 length;  // -1: the bytes' own length
    bool null;
    std::string line;
  };
  std::vector<Case> cases;
  auto add = [&](const char* what, ImgfBytes f, const std::string& line, i32 length = -1, bool null = false) {
    cases.push_back({what, f.b, length, null, line});
  };
  ImgfBytes full = imgf_header(1, 1, 1);
  imgf_level(full, 4, 4, 1, 1).w(64).fill(64, 9);
  ImgfBytes short35 = full;
  short35.b.resize(35);
  add("35 bytes", short35, "is not valid image data, or is truncated (length 35)");
  ImgfBytes magic = full;
  magic.b[3] = 'X';
  add("a wrong magic", magic, "is not valid image data, or is truncated (length 124)");
  add("a null pointer", full, "is not valid image data, or is truncated (length 124)", -1, true);
  ImgfBytes junk = imgf_header(1, 1, 1, 1);
  junk.fill(40, 0x5a);
  add("a compressed payload that is not a zstd frame", junk, "could not be decompressed");
  for (u32 format : {0u, 57u}) {
    ImgfBytes f = imgf_header(format, 1, 1);
    imgf_level(f, 4, 4, 1, 0);
    add(format ? "pixel format 57" : "pixel format 0", f,
        format ? "has an out of range pixel format (57)" : "has an out of range pixel format (0)");
  }
  struct Counts {
    u32 levels, layers;
    const char* line;
  };
  for (const Counts& c : {Counts{0, 1, "out of range level count (0) or array length (1)"},
                          Counts{33, 1, "out of range level count (33) or array length (1)"},
                          Counts{1, 0, "out of range level count (1) or array length (0)"}}) {
    ImgfBytes f = imgf_header(1, c.levels, c.layers);
    imgf_level(f, 4, 4, 1, 0);
    add(c.line, f, c.line);
  }
  ImgfBytes no_level = imgf_header(1, 1, 1);
  no_level.fill(19, 0);
  add("19 payload bytes", no_level, "ends inside the header for level 0");
  ImgfBytes second = imgf_header(1, 2, 1);
  imgf_level(second, 4, 4, 1, 1).w(64).fill(64, 1).fill(12, 0);
  add("a second level record cut short", second, "ends inside the header for level 1");
  ImgfBytes depth0 = imgf_header(1, 1, 1);
  imgf_level(depth0, 4, 4, 0, 1).w(64).fill(64, 1);
  add("depth 0", depth0, "level 0 is invalid, 4x4x0 with 1 slices");
  ImgfBytes slices33 = imgf_header(1, 1, 1);
  imgf_level(slices33, 4, 4, 1, 33);
  add("33 slices", slices33, "level 0 is invalid, 4x4x1 with 33 slices");
  ImgfBytes width0 = imgf_header(1, 1, 1);
  imgf_level(width0, 0, 4, 1, 0);
  add("width 0", width0, "level 0 is invalid, 0x4x1 with 0 slices");
  ImgfBytes no_count = imgf_header(1, 1, 1);
  imgf_level(no_count, 4, 4, 1, 2).w(64).fill(64, 1).fill(3, 0);
  add("a slice count field cut short", no_count, "ends inside level 0 slice 1");
  ImgfBytes negative = imgf_header(1, 1, 1);
  imgf_level(negative, 4, 4, 1, 1).w(0xffffffffu).fill(70, 1);
  add("a byte count of -1", negative, "level 0 slice 0 claims -1 bytes, only 70 remain");
  ImgfBytes past = imgf_header(1, 1, 1);
  imgf_level(past, 4, 4, 1, 1).w(65).fill(64, 1);
  add("a byte count past the end", past, "level 0 slice 0 claims 65 bytes, only 64 remain");
  ImgfBytes small = imgf_header(1, 1, 1);
  imgf_level(small, 4, 4, 1, 1).w(63).fill(63, 1);
  add("63 bytes for 4x4 rgba8", small, "level 0 slice 0 has 63 bytes, 4x4 needs 64");
  struct Need {
    PixelFormat format;
    u32 edge;
    u32 needs;
  };
  for (const Need& n : {Need{PixelFormat::bc1_rgba, 5, 32}, Need{PixelFormat::astc6x6_rgba, 6, 16},
                        Need{PixelFormat::astc8x8_rgba, 9, 64}}) {
    ImgfBytes f = imgf_header((u32)n.format, 1, 1);
    imgf_level(f, n.edge, n.edge, 1, 1).w(n.needs - 1).fill(n.needs - 1, 1);
    std::string line = "has " + std::to_string(n.needs - 1) + " bytes, " + std::to_string(n.edge) + "x" +
                       std::to_string(n.edge) + " needs " + std::to_string(n.needs);
    add(pixel_format_name((u32)n.format), f, line);
  }
  for (const Case& c : cases) {
    i32 length = c.length < 0 ? (i32)c.bytes.size() : c.length;
    ImgfParse p = imgf_parse(c.null ? nullptr : c.bytes.data(), length);
    EXPECT(std::string(c.what) + " is refused with one line holding \"" + c.line + "\"",
           !p.ok && p.log.find(c.line) != std::string::npos && imgf_lines(p.log) == 1);
  }
}

void image_file_accepts() {
  // 65 bytes for 4x4 rgba8: accepted, the extra byte kept in the count.
  ImgfBytes big = imgf_header(1, 1, 1);
  imgf_level(big, 4, 4, 1, 1).w(65).fill(65, 3).fill(5, 0xee);
  ImgfParse p = imgf_parse(big.b.data(), (i32)big.b.size());
  EXPECT("a 65-byte slice of 4x4 rgba8 is accepted, trailing bytes ignored",
         p.ok && p.log.empty() && p.levels[0].slices[0].bytes == 65 && p.levels[0].slices[0].data[64] == 3);
  EXPECT("the description starts from the file: size of level 0, usage and samples 1, last word",
         p.desc.width == 4 && p.desc.height == 4 && p.desc.depth == 1 && p.desc.usage == 1 && p.desc.samples == 1 &&
             p.desc.file_flags == 0x100 && p.desc.format == 1 && p.desc.levels == 1 && p.desc.layers == 1);
  ImgfBytes empty = imgf_header(1, 1, 1, 0, 1);
  imgf_level(empty, 8, 2, 1, 0);
  p = imgf_parse(empty.b.data(), (i32)empty.b.size());
  EXPECT("a level without slices is accepted; the mipmaps flag comes out",
         p.ok && p.levels[0].slice_count == 0 && p.desc.width == 8 && p.desc.height == 2 && p.mips);

  // What the image compiler writes: zstd for rgba8, raw for BC7.
  std::vector<std::vector<u8>> kept;
  std::vector<u8> file = imgf_written((u32)PixelFormat::rgba8Unorm, 8, 4, 3, 2, 0, 10, &kept);
  EXPECT("the compiler compresses rgba8 files", file.size() > 12 && file[8] == 1);
  p = imgf_parse(file.data(), (i32)file.size());
  bool same = p.ok && p.desc.levels == 3 && p.desc.layers == 2 && p.desc.type == (u32)ImageType::image2DArray;
  for (u32 l = 0, k = 0; same && l < 3; ++l)
    for (u32 s = 0; s < 2; ++s, ++k)
      same = same && p.levels[l].slice_count == 2 && p.levels[l].slices[s].bytes == (i32)kept[k].size() &&
             memcmp(p.levels[l].slices[s].data, kept[k].data(), kept[k].size()) == 0;
  EXPECT("a compressed compiler file reads back level by level, slice by slice", same);
  file = imgf_written((u32)PixelFormat::bc7_rgba, 8, 8, 2, 1, 0, 50, &kept);
  p = imgf_parse(file.data(), (i32)file.size());
  EXPECT("a raw BC7 compiler file reads back",
         file[8] == 0 && p.ok && p.levels[1].width == 4 && p.levels[1].slices[0].bytes == 16 &&
             memcmp(p.levels[1].slices[0].data, kept[1].data(), 16) == 0);
  // Every cut of a valid file is refused without reading past it.
  file = imgf_written((u32)PixelFormat::bc7_rgba, 8, 8, 2, 2, 0, 50);
  bool all_refused = true;
  for (size_t n = 0; n < file.size(); ++n) {
    std::vector<u8> cut(file.begin(), file.begin() + (long)n);
    all_refused = all_refused && !imgf_parse(cut.data(), (i32)cut.size()).ok;
  }
  EXPECT("every shorter prefix of a raw file is refused", all_refused);
}

void image_load_and_reload() {
  render::test::RecordingRenderer fx;
  auto& dev = fx.device;
  ID32 id = imgf_id("test: image/loaded");
  std::vector<std::vector<u8>> kept;
  std::vector<u8> file = imgf_written((u32)PixelFormat::rgba8Unorm, 4, 4, 2, 2, 0, 20, &kept);
  u32 before = render::image::count();
  dev.image_uploads.clear();
  Image img = 0;
  render::image::load(img, file.data(), (i32)file.size(), id);
  ImageDesc d = render::image::get_desc(img);
  EXPECT("load creates the image from the file's description",
         img != 0 && render::image::valid(img) && render::image::count() == before + 1 && d.width == 4 && d.levels == 2 &&
             d.layers == 2 && d.format == (u32)PixelFormat::rgba8Unorm && d.id == id);
  bool order = dev.image_uploads.size() == 4;
  for (size_t k = 0; order && k < 4; ++k) {
    const auto& u = dev.image_uploads[k];
    order = u.image == img && u.level == (i32)(k / 2) && u.slice == (i32)(k % 2) && u.x == 0 && u.y == 0 &&
            u.width == (k < 2 ? 4 : 2) && u.height == (k < 2 ? 4 : 2) && u.bytes == (i32)kept[k].size();
  }
  EXPECT("every slice of every level is uploaded at (0, 0) with its level's size", order);
  i32 bytes = 0;
  char* level0 = render::image::get_bytes(img, &bytes, 0);
  // An array reads back every layer of level 0, in order.
  EXPECT("level 0 holds the file's texels, slice 0 then slice 1",
         level0 && bytes == 128 && memcmp(level0, kept[0].data(), 64) == 0 && memcmp(level0 + 64, kept[1].data(), 64) == 0);
  free(level0);
  EXPECT("no mip generation without the flag", dev.mipmaps_generated.empty());

  // A refused reload changes nothing; an accepted one keeps the handle with a new definition.
  std::vector<u8> broken = file;
  broken.resize(30);
  dev.image_uploads.clear();
  {
    vorn::test::LogCapture log(spdlog::level::err);
    EXPECT("a refused reload answers false with the reader's line",
           !render::image::reload(img, broken.data(), (i32)broken.size(), id) && log.has("is not valid image data"));
  }
  d = render::image::get_desc(img);
  EXPECT("a refused reload leaves the image as it was", d.width == 4 && d.levels == 2 && dev.image_uploads.empty());
  std::vector<u8> one = imgf_written((u32)PixelFormat::rgba8Unorm, 8, 2, 1, 1, 1, 90, &kept);
  EXPECT("reload keeps the handle", render::image::reload(img, one.data(), (i32)one.size(), id) && render::image::valid(img));
  d = render::image::get_desc(img);
  level0 = render::image::get_bytes(img, &bytes, 0);
  EXPECT("reload redefines the image and uploads the new texels",
         d.width == 8 && d.height == 2 && d.levels == 1 && d.layers == 1 && level0 && bytes == 64 &&
             memcmp(level0, kept[0].data(), 64) == 0 && render::image::count() == before + 1);
  free(level0);
  EXPECT("reload with the flag generates mipmaps whatever the level count",
         dev.mipmaps_generated.size() == 1 && dev.mipmaps_generated[0] == img);

  // Load with the flag: one level logs and generates nothing; two levels generate.
  dev.mipmaps_generated.clear();
  Image single = 0;
  {
    vorn::test::LogCapture log(spdlog::level::err);
    render::image::load(single, one.data(), (i32)one.size(), id);
    EXPECT("a one-level file asking for mipmaps at load is made, logged, and not generated",
           single && log.has("asks for mipmaps at load but carries one level") && dev.mipmaps_generated.empty());
  }
  std::vector<u8> chain = imgf_written((u32)PixelFormat::rgba8Unorm, 4, 4, 3, 1, 1, 5);
  Image with_chain = 0;
  render::image::load(with_chain, chain.data(), (i32)chain.size(), id);
  EXPECT("a chained file asking for mipmaps at load generates them",
         with_chain && dev.mipmaps_generated.size() == 1 && dev.mipmaps_generated[0] == with_chain);
  Image refused = 123;
  u32 live = render::image::count();
  {
    render::test::Quiet quiet;
    render::image::load(refused, broken.data(), (i32)broken.size(), id);
  }
  EXPECT("a refused load writes handle 0 and creates nothing", refused == 0 && render::image::count() == live);
}

void image_replace_and_list() {
  {
    Renderer* saved = current();
    set_current(nullptr);
    EXPECT("fallback images are 0 without a renderer",
           render::image::white() == 0 && render::image::zero() == 0 && get_gradient_atlas() == 0);
    set_current(saved);
  }
  render::test::RecordingRenderer fx;
  auto& dev = fx.device;
  EXPECT("the renderer's fallback images exist after ready",
         render::image::white() && render::image::zero() && get_gradient_atlas() && render::image::white() != render::image::zero());
  i32 size[2];
  render::image::size(render::image::white(), size);
  EXPECT("the white image is 1x1", size[0] == 1 && size[1] == 1);
  Image img = 0;
  u8 pixels[64] = {};
  render::image::create_from_data(img, pixels, 64, 4, 4, PixelFormat::rgba8Unorm, imgf_id("test: image/replace"));
  dev.image_uploads.clear();
  struct Skip {
    const char* what;
    const void* data;
    u32 w, h;
    u64 bytes;
    const char* line;
    spdlog::level::level_enum level;
  };
  const Skip skips[] = {
      {"null data", nullptr, 1, 1, 4, "skipped, 4 bytes of null for a 1x1 copy", spdlog::level::warn},
      {"width 0", pixels, 0, 1, 4, "skipped, 4 bytes of data for a 0x1 copy", spdlog::level::warn},
      {"no bytes", pixels, 1, 1, 0, "skipped, 0 bytes of data for a 1x1 copy", spdlog::level::warn},
      {"too few bytes", pixels, 2, 2, 15, "has 15 bytes for a 2x2 copy that needs 16, skipping", spdlog::level::err},
  };
  for (const Skip& s : skips) {
    vorn::test::LogCapture log(spdlog::level::warn);
    render::image::replace(img, 0, 0, s.w, s.h, 0, 0, s.data, s.bytes);
    EXPECT(std::string(s.what) + ": one line, the device not called",
           log.has(s.line) && imgf_lines(log.text(), "vorn / ") == 1 && dev.image_uploads.empty());
  }
  render::image::replace(img, 1, 1, 2, 2, 0, 0, pixels, 20);
  EXPECT("more bytes than needed are passed on unchanged",
         dev.image_uploads.size() == 1 && dev.image_uploads[0].bytes == 20 && dev.image_uploads[0].x == 1);

  // The image list: destroy swaps the last entry into the removed one's place.
  Image a = 0, b = 0, c = 0;
  render::image::create_from_data(a, pixels, 4, 1, 1, PixelFormat::rgba8Unorm, 0);
  render::image::create_from_data(b, pixels, 4, 1, 1, PixelFormat::rgba8Unorm, 0);
  render::image::create_from_data(c, pixels, 4, 1, 1, PixelFormat::rgba8Unorm, 0);
  i64 at_a = vn::array::index_of(fx.r->_images, a);
  render::image::destroy(a);
  EXPECT("destroy removes the handle; the last entry takes its place",
         !render::image::valid(a) && vn::array::index_of(fx.r->_images, a) < 0 && fx.r->_images.items[at_a] == c);
  Image outside = 0;
  fx.device.create_image(&outside, ImageDesc{});
  u64 listed = fx.r->_images.count;
  render::image::destroy(outside);
  EXPECT("destroying an image outside the list destroys it and leaves the list",
         !fx.device.valid_image(outside) && fx.r->_images.count == listed);
  ImageDesc redefined = render::image::get_desc(b);
  redefined.width = 16;
  redefined.height = 8;
  render::image::redefine(b, redefined);
  render::image::generate_mipmaps(b);
  render::image::size(b, size);
  EXPECT("redefine and generate_mipmaps reach the device",
         size[0] == 16 && size[1] == 8 && !dev.mipmaps_generated.empty() && dev.mipmaps_generated.back() == b);
}

// Every caller's upload passes image::replace: an out-of-range region is one error line and no
// device call, on the recording device, the null device and the CPU table alike.
struct RegionCase {
  const char* what;
  u32 x, y, w, h, level, slice;
  const char* line;  // null: accepted
};

// `device_calls` counts what reached the device (null: the device shows nothing).
void region_table(const char* device, Image img, const RegionCase* cases, size_t count,
                  const std::function<u64()>& device_calls) {
  static const u8 pixels[256] = {};
  for (size_t i = 0; i < count; ++i) {
    const RegionCase& c = cases[i];
    const u64 before = device_calls ? device_calls() : 0;
    vorn::test::LogCapture log(spdlog::level::warn);
    vorn::test::LogCapture errors(spdlog::level::err);
    errors.sink->set_level(spdlog::level::err);
    const bool ok = render::image::replace(img, c.x, c.y, c.w, c.h, c.level, c.slice, pixels, sizeof pixels);
    const u64 calls = device_calls ? device_calls() - before : (ok ? 1 : 0);
    const std::string what = std::string(device) + ": " + c.what;
    if (!c.line) {
      EXPECT(what + " is uploaded without a line", ok && log.text().empty() && calls == 1);
      continue;
    }
    EXPECT(what + " is refused with one error line and no device call",
           !ok && errors.has(c.line) && imgf_lines(log.text(), "vorn / ") == 1 && calls == 0);
  }
}

// An image made from data that is wider than tall: its size and every texel in place.
void image_from_data_not_square() {
  render::test::RecordingRenderer fx;
  u8 texels[4 * 2 * 4];
  for (u32 i = 0; i < sizeof(texels); ++i) texels[i] = (u8)(i * 5 + 1);
  Image img = 0;
  const bool made = render::image::create_from_data(img, texels, sizeof(texels), 4, 2, PixelFormat::rgba8Unorm,
                                            imgf_id("test: image/from data 4x2"));
  i32 w = 0, h = 0, n = 0;
  render::image::get_size(img, &w, &h);
  char* back = render::image::get_bytes(img, &n, 0);
  EXPECT("a 4 x 2 image from data keeps its size and its texels in place",
         made && w == 4 && h == 2 && back && n == (i32)sizeof(texels) && memcmp(back, texels, sizeof(texels)) == 0);
  free(back);
  render::image::destroy(img);
}

void image_replace_regions() {
  const RegionCase chained[] = {
      {"the whole level 0", 0, 0, 4, 4, 0, 0, nullptr},
      {"the last level's texel on slice 1", 0, 0, 1, 1, 2, 1, nullptr},
      {"x + width past the width", 3, 0, 2, 1, 0, 0, "region 3,0 2x1 is outside level 0 (4x4)"},
      {"y + height past the height", 0, 2, 1, 3, 0, 0, "region 0,2 1x3 is outside level 0 (4x4)"},
      {"level 0's size on level 1", 0, 0, 4, 4, 1, 0, "region 0,0 4x4 is outside level 1 (2x2)"},
      {"a negative x", 0xffffffffu, 0, 1, 1, 0, 0, "region -1,0 1x1 is outside level 0"},
      {"a width above INT32_MAX", 0, 0, 0x80000000u, 1, 0, 0, "is outside level 0"},
      {"x + width past 32 bits", 0x7fffffffu, 0, 2, 1, 0, 0, "is outside level 0"},
      {"a level past the chain", 0, 0, 1, 1, 3, 0, "level 3 slice 0 is out of range, image has 3 levels 2 layers"},
      {"a level above INT32_MAX", 0, 0, 1, 1, 0x80000000u, 0, "is out of range"},
      {"a slice past the layers", 0, 0, 1, 1, 0, 2, "level 0 slice 2 is out of range"},
      {"a negative slice", 0, 0, 1, 1, 0, 0xffffffffu, "level 0 slice -1 is out of range"},
  };
  ImageDesc desc;
  desc.id = imgf_id("test: image/regions");
  desc.type = (u32)ImageType::image2DArray;
  desc.format = (u32)PixelFormat::rgba8Unorm;
  desc.width = desc.height = 4;
  desc.levels = 2;
  desc.layers = 2;
  {
    render::test::RecordingRenderer fx;
    auto uploads = [&] { return (u64)fx.device.image_uploads.size(); };
    Image img = 0;
    render::image::create(img, desc);
    region_table("recording", img, chained, std::size(chained), uploads);
    render::image::destroy(img);
    const u64 before = uploads();
    vorn::test::LogCapture log(spdlog::level::warn);
    EXPECT("recording: a dead image is refused with one error line and no device call",
           !render::image::replace(img, 0, 0, 1, 1, 0, 0, &desc, 4) && log.has("is not a live image") &&
               imgf_lines(log.text(), "vorn / ") == 1 && uploads() == before);
  }
  {
    // The null device keeps descriptions only: the front end's answer is all a caller sees.
    render::test::NullRenderer fx;
    Image img = 0;
    render::image::create(img, desc);
    region_table("null", img, chained, std::size(chained), nullptr);
    render::image::destroy(img);
  }
  {
    // Without a renderer the CPU table holds one-level 2D images and counts their uploads.
    Renderer* saved = current();
    set_current(nullptr);
    const RegionCase flat[] = {
        {"the whole image", 0, 0, 4, 4, 0, 0, nullptr},
        {"x + width past the width", 3, 0, 2, 1, 0, 0, "region 3,0 2x1 is outside level 0 (4x4)"},
        {"a negative y", 0, 0xfffffff0u, 1, 1, 0, 0, "region 0,-16 1x1 is outside level 0"},
        {"a second level", 0, 0, 1, 1, 1, 0, "level 1 slice 0 is out of range, image has 1 levels 1 layers"},
        {"a second slice", 0, 0, 1, 1, 0, 1, "level 0 slice 1 is out of range"},
    };
    Image img = 0;
    const u8 pixels[64] = {};
    render::image::create_from_data(img, pixels, 64, 4, 4, PixelFormat::rgba8Unorm, desc.id);
    region_table("no renderer", img, flat, std::size(flat), [&] { return render::image::revision(img); });
    render::image::destroy(img);
    set_current(saved);
  }
}

}  // namespace

static void register_render_image_files() {
  vorn::test::register_test("render.image_files", "reader refusals, one line each", image_file_refusals);
  vorn::test::register_test("render.image_files", "accepted files and compiler output", image_file_accepts);
  vorn::test::register_test("render.image_files", "load and reload on the device", image_load_and_reload);
  vorn::test::register_test("render.image_files", "region uploads, fallbacks and the image list",
                            image_replace_and_list);
  vorn::test::register_test("render.image_files", "out-of-range regions on every device", image_replace_regions);
  vorn::test::register_test("render.image_files", "an image from data that is not square", image_from_data_not_square);
}
VORN_TEST_REGISTRAR(register_render_image_files);

}}  // namespace VORN_UNIT
