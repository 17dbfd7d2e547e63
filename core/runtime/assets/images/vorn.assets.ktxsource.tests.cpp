// "ktxsource": the KTX 1 source reader: parsing, its refusals, and faces read as floats.

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/assets/images/vorn.assets.imagecompile.tests.h"
#include "core/runtime/assets/images/vorn.assets.imagecompiler.h"
#include "core/runtime/assets/images/vorn.assets.imagefile.h"
#include "core/runtime/assets/images/vorn.assets.ktxsource.h"
#include "core/runtime/assets/images/vorn.image.tests.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("ktxsource");

namespace {

using namespace vorn::assets::image;
using namespace vorn::assets::image::testing;
using vorn::render::ImageType;
using vorn::render::PixelFormat;

void ktx_reading() {
  KtxFile cube;
  cube.width = cube.height = 4, cube.faces = 6, cube.mip_levels = 3;
  cube.level_bytes = {64, 16, 6};  // the last pads to 8
  std::vector<u8> bytes = cube.bytes();
  KtxInfo info;
  bool ok = ktx_read(bytes.data(), (i64)bytes.size(), info);
  bool laid = ok && info.level_count == 3 && info.target == kKtxCubeMap && info.dimension == 2;
  const u8* expect = bytes.data() + 64;
  for (i32 m = 0; laid && m < 3; ++m) {
    expect += 4;
    const KtxLevel& l = info.levels[m];
    u32 padded = (cube.level_bytes[m] + 3) & ~3u;
    laid = l.slice_count == 6 && l.image_size == (i32)cube.level_bytes[m] && l.width == (4u >> m ? 4u >> m : 1);
    for (u32 f = 0; laid && f < 6; ++f, expect += padded) laid = l.slices[f].data == expect && l.slices[f].bytes == padded;
  }
  EXPECT("a cube of 3 levels gives 3 levels of 6 consecutive padded slices", laid && expect == bytes.data() + bytes.size());
  EXPECT("the format of the file is its internal format", ktx_pixel_format(info) == F(PixelFormat::rgba8Unorm));

  KtxFile gen;
  gen.mip_levels = 0;
  bytes = gen.bytes();
  ok = ktx_read(bytes.data(), (i64)bytes.size(), info);
  EXPECT("mip levels 0 parses one level and asks for generated mips",
         ok && info.level_count == 1 && info.generate_mips == 1 && info.mip_levels == 1);

  KtxFile many;
  many.width = many.height = 1, many.mip_levels = 40, many.level_bytes.assign(32, 4);
  bytes = many.bytes();
  ok = ktx_read(bytes.data(), (i64)bytes.size(), info);
  EXPECT("mip levels 40 yields 32 levels", ok && info.level_count == 32 && info.levels[31].width == 1);

  KtxFile layers;
  layers.array_elements = 3, layers.height = 2, layers.width = 2, layers.level_bytes = {48};
  bytes = layers.bytes();
  ok = ktx_read(bytes.data(), (i64)bytes.size(), info);
  EXPECT("an array level splits into one equal slice per layer, its height kept",
         ok && info.levels[0].slice_count == 3 && info.levels[0].slices[2].bytes == 16 && info.levels[0].height == 2 &&
             info.levels[0].slices[1].data == bytes.data() + 68 + 16);

  struct Refusal {
    const char* what;
    KtxFile file;
    const char* reason;
  };
  auto with = [](auto edit) {
    KtxFile f;
    edit(f);
    return f;
  };
  const Refusal refusals[] = {
      {"a width of 0", with([](KtxFile& f) { f.width = 0; }), "width"},
      {"six faces without a height", with([](KtxFile& f) { f.faces = 6, f.height = 0; }), "face count"},
      {"three faces", with([](KtxFile& f) { f.faces = 3; }), "face count"},
      {"big-endian byte order", with([](KtxFile& f) { f.endianness = 0x01020304u; }), "big-endian"},
      {"a broken endianness word", with([](KtxFile& f) { f.endianness = 7; }), "endianness"},
      {"type size 3", with([](KtxFile& f) { f.gl_type_size = 3; }), "type size"},
      {"type size 4 for bytes", with([](KtxFile& f) { f.gl_type_size = 4; }), "type size"},
      {"a type without a format", with([](KtxFile& f) { f.gl_format = 0; }), "only one"},
      {"a negative height", with([](KtxFile& f) { f.height = -4; }), "negative"},
      {"key and value bytes past the end", with([](KtxFile& f) { f.declared_key_value_bytes = 1 << 20; }), "key and value"},
      {"a level size past the end", with([](KtxFile& f) { f.level_bytes = {64}, f.mip_levels = 2; }), "truncated"},
      {"33 array layers", with([](KtxFile& f) { f.array_elements = 33, f.level_bytes = {33 * 4}; }), "32 array"},
      {"layers that do not split", with([](KtxFile& f) { f.array_elements = 3, f.level_bytes = {64}; }), "equal layers"},
  };
  for (const Refusal& r : refusals) {
    bytes = r.file.bytes();
    const char* why = nullptr;
    ok = ktx_read(bytes.data(), (i64)bytes.size(), info, &why);
    EXPECT(std::string("a file with ") + r.what + " is refused with its reason",
           !ok && why && std::string(why).find(r.reason) != std::string::npos);
  }
  bytes = KtxFile{}.bytes();
  bytes[3] = 'Y';
  EXPECT("a bad identifier is refused", !ktx_read(bytes.data(), (i64)bytes.size(), info));
  // Every truncation of a valid cube is refused, and nothing is read past the kept bytes
  // (each prefix lives in its own exact-size buffer).
  std::vector<u8> whole = cube.bytes();
  bool all_refused = true;
  for (u64 n = 0; n < whole.size(); ++n) {
    std::vector<u8> prefix(whole.begin(), whole.begin() + n);
    all_refused = all_refused && !ktx_read(prefix.data(), (i64)n, info);
  }
  EXPECT("every truncated copy of a cube file is refused", all_refused);
}

void ktx_faces() {
  std::vector<u8> rgb(12);
  for (int i = 0; i < 12; ++i) rgb[i] = (u8)(i * 20);
  EXPECT("2x2 rgb bytes with 11 bytes fails", ktx_face_to_float(rgb.data(), 11, 2, 2, 0x1401, 0x1907) == nullptr);
  float* f = ktx_face_to_float(rgb.data(), 12, 2, 2, 0x1401, 0x1907);
  EXPECT("with 12 bytes it yields RGBA floats with alpha 1",
         f && f[3] == 1.0f && f[15] == 1.0f && f[4] == 60 * 0.003921569f && f[14] == 220 * 0.003921569f);
  free(f);
  const u16 halves[4] = {0x3C00, 0x0001, 0x7C00, 0xC000};
  f = ktx_face_to_float((const u8*)halves, 8, 1, 1, 0x140B, 0x1908);
  EXPECT("halves convert exactly, denormals to 0, infinities kept",
         f && f[0] == 1.0f && f[1] == 0.0f && std::isinf(f[2]) && f[3] == -2.0f);
  free(f);
  const float floats[4] = {0.25f, -1.0f, 8.0f, 0.5f};
  f = ktx_face_to_float((const u8*)floats, 16, 1, 1, 0x1406, 0x1908);
  EXPECT("floats are copied", f && memcmp(f, floats, 16) == 0);
  free(f);
  EXPECT("other formats and types fail", !ktx_face_to_float(rgb.data(), 12, 1, 1, 0x1401, 0x1903) &&
                                             !ktx_face_to_float(rgb.data(), 12, 1, 1, 0x1405, 0x1908));
  EXPECT("a size whose byte count overflows fails",
         !ktx_face_to_float(rgb.data(), 12, 0x10000, 0x10000, 0x1401, 0x1908));
}

void register_ktxsource_tests() {
  vorn::test::register_test("ktxsource", "parsing and refusals", ktx_reading);
  vorn::test::register_test("ktxsource", "faces as floats", ktx_faces);
}

}  // namespace

VORN_TEST_REGISTRAR(register_ktxsource_tests);

}}  // namespace VORN_UNIT
