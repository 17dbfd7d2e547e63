// How the engine writes KTX 1.1 textures: level sizes, header fields, read-back.

#include <spdlog/spdlog.h>

#include <cstring>
#include <string>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.io.ktx.h"
#include "core/runtime/test/vorn.test.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("ktx");

namespace {

namespace ktx = vorn::io::ktx;

void log_error(const char* message, void*) { spdlog::warn("vorn / ktx / tests / tinyktx says `{}`\n", message); }

void write_ktx(vn::Array<u8>& file, u32 w, u32 h, u32 d, u32 format, u32 internal_format, u32 type, u32 type_size,
               u32 bytes_per_texel) {
  vn::Array<u8> texels(vn::default_allocator());
  u64 n = (u64)bytes_per_texel * w * h * d;
  vn::array::resize(texels, n);
  for (u64 i = 0; i < n; ++i) texels.items[i] = (u8)(i % 256);
  const void* level[1] = {texels.items};
  ktx::Image image = {w, h, d, 1, 1, 1, format, internal_format, format, type, type_size, &n, level};
  ktx::write(image, file, log_error);
}

i32 header_i32(const vn::Array<u8>& file, int i) {
  i32 v = 0;
  if (file.count >= 12 + 4 * (u64)i + 4) memcpy(&v, file.items + 12 + 4 * i, 4);
  return v;
}

u32 declared_level_size(const vn::Array<u8>& file) {
  if (file.count < 68) return 0;
  u32 v;
  memcpy(&v, file.items + 64, 4);
  return v;
}

constexpr u32 kRed = 6403, kRgba = 6408, kR8 = 33321, kRgba8 = 32856, kR32f = 33326, kUbyte = 5121, kFloat = 5126;

void _vorn_test_register_ktx() {
  vorn::test::register_test("ktx", "ktx", [] {
    vn::Array<u8> file(vn::default_allocator());
    write_ktx(file, 4, 4, 4, kRed, kR8, kUbyte, 1, 1);
    EXPECT("write/r8_volume_level_size", declared_level_size(file) == 4 * 4 * 4);
    EXPECT("write/r8_volume_file_size", vn::array::size(file) == 64 + 4 + (4 * 4 * 4));

    vn::array::clear(file);
    write_ktx(file, 4, 4, 4, kRgba, kRgba8, kUbyte, 1, 4);
    EXPECT("write/rgba8_volume_level_size", declared_level_size(file) == 4 * 4 * 4 * 4);

    vn::array::clear(file);
    write_ktx(file, 8, 8, 1, kRed, kR8, kUbyte, 1, 1);
    EXPECT("write/r8_flat_level_size", declared_level_size(file) == 8 * 8);

    vn::array::clear(file);
    write_ktx(file, 4, 4, 4, kRed, kR32f, kFloat, 4, 4);
    EXPECT("write/r32f_volume_level_size", declared_level_size(file) == 4 * 4 * 4 * 4);

    vn::array::clear(file);
    write_ktx(file, 4, 4, 4, kRed, kR8, kUbyte, 1, 1);
    const u8* magic = ktx::kIdentifier;
    EXPECT("header/magic", file.count >= 12 && memcmp(vn::array::begin(file), magic, 12) == 0);
    EXPECT("header/little_endian", header_i32(file, 0) == 0x04030201);
    EXPECT("header/type_size_is_readable", header_i32(file, 2) == 1);
    EXPECT("header/width", header_i32(file, 6) == 4);
    EXPECT("header/height", header_i32(file, 7) == 4);
    EXPECT("header/depth_marks_a_volume", header_i32(file, 8) == 4);
    EXPECT("header/one_face", header_i32(file, 10) == 1);

    vn::Array<u8> flat(vn::default_allocator());
    write_ktx(flat, 8, 8, 1, kRed, kR8, kUbyte, 1, 1);
    EXPECT("header/flat_has_no_depth", header_i32(flat, 8) == 0);

    vn::Array<u8> volume(vn::default_allocator());
    write_ktx(volume, 4, 4, 4, kRed, kR8, kUbyte, 1, 1);
    ktx::Reader ctx;
    const char* error = nullptr;
    bool read_ok = ktx::read(ctx, volume.items, volume.count, &error);
    if (!read_ok) log_error(error, nullptr);
    EXPECT("roundtrip/reads_its_own_header", read_ok);
    if (read_ok) {
      u32 w = 0, h = 0, d = 0, s = 0;
      ktx::dimensions(ctx, &w, &h, &d, &s);
      EXPECT("roundtrip/dimensions", w == 4 && h == 4 && d == 4);
      EXPECT("roundtrip/one_mip", ktx::mip_count(ctx) == 1);
      EXPECT("roundtrip/image_size", ktx::image_size(ctx, 0) == 4 * 4 * 4);
      const u8* data = ktx::image_data(ctx, 0);
      EXPECT("roundtrip/has_data", data != nullptr);
      if (data) {
        const u8* bytes = data;
        EXPECT("roundtrip/data_survives", bytes[0] == 0 && bytes[1] == 1 && bytes[63] == 63);
      }
    }
  });
}

// A valid file with one header field (index into the 13 after the identifier) or the first
// level's size replaced, then cut to `keep` bytes (0: whole).
struct Patch {
  const char* what;
  int field;  // -1: none; 13: the first level's size
  u32 value;
  u64 keep;
  const char* error;
};

void case_hostile_headers() {
  vn::Array<u8> good(vn::default_allocator());
  write_ktx(good, 4, 4, 4, kRed, kR8, kUbyte, 1, 1);  // 64 header bytes, 4 of size, 64 of pixels
  const Patch patches[] = {
      {"shorter than a header", -1, 0, 40, "the data is shorter than a KTX header"},
      {"another identifier", -2, 0, 0, "not a KTX 1.1 file"},
      {"big-endian", 0, 0x01020304, 0, "only little-endian KTX files are read"},
      {"width 0", 6, 0, 0, "the width is 0"},
      {"a volume without height", 7, 0, 0, "a volume needs a height"},
      {"three faces", 10, 3, 0, "the face count is neither 1 nor 6"},
      {"33 levels", 11, 33, 0, "more than 32 mipmap levels"},
      {"key/value bytes past the end", 12, 0xFFFFFFF0u, 0, "the key/value data runs past the end"},
      {"a level larger than the file", 13, 0xFFFFFFFFu, 0, "a level runs past the end of the data"},
      {"a level one byte past the end", 13, 65, 0, "a level runs past the end of the data"},
      {"a second level whose size is missing", 11, 2, 0, "a level's size runs past the end"},
      {"a cube whose six faces are not all there", 10, 6, 0, "a level runs past the end of the data"},
  };
  for (const Patch& p : patches) {
    vn::Array<u8> file(vn::default_allocator());
    vn::array::append(file, good.items, good.count);
    if (p.field == -2) file.items[1] = 'X';
    if (p.field >= 0) {
      u32 v = p.value;
      memcpy(file.items + 12 + 4 * p.field, &v, 4);
    }
    u64 size = p.keep ? p.keep : file.count;
    ktx::Reader r;
    const char* error = "";
    bool ok = ktx::read(r, file.items, size, &error);
    std::string what = std::string("read refuses ") + p.what + " (`" + error + "`)";
    EXPECT(what.c_str(), !ok && strcmp(error, p.error) == 0);
  }
  // A file the patches start from reads, so each refusal is the patch's.
  ktx::Reader r;
  const char* error = "";
  EXPECT("the unpatched file reads", ktx::read(r, good.items, good.count, &error));
  // A missing pad after the last level is tolerated; a missing pixel is not.
  EXPECT("a file cut one byte into the last level is refused", !ktx::read(r, good.items, good.count - 1, &error));

  // Writing refuses what it cannot describe, each for its own reason: the level sizes fit the
  // rows otherwise (a 4 x 2 cube's 48 bytes split into its 12 rows).
  u64 bytes[33];
  for (u64& b : bytes) b = 16;
  u64 cube_bytes[1] = {48}, deep_cube_bytes[1] = {192};
  u8 texels[192] = {};
  const void* level[33];
  for (const void*& l : level) l = texels;
  struct Bad {
    const char* what;
    ktx::Image image;
    const char* error;
  };
  const Bad bad[] = {
      {"a zero dimension", {0, 4, 1, 1, 1, 1, kRed, kR8, kRed, kUbyte, 1, bytes, level}, "every dimension must be at least 1"},
      {"five faces", {4, 4, 1, 1, 5, 1, kRed, kR8, kRed, kUbyte, 1, bytes, level}, "an image has 1 face, or 6 for a cube map"},
      {"a cube that is not square", {4, 2, 1, 1, 6, 1, kRed, kR8, kRed, kUbyte, 1, cube_bytes, level},
       "cube maps are square and flat"},
      {"a cube that is not flat", {4, 4, 2, 1, 6, 1, kRed, kR8, kRed, kUbyte, 1, deep_cube_bytes, level},
       "cube maps are square and flat"},
      {"no levels", {4, 4, 1, 1, 1, 0, kRed, kR8, kRed, kUbyte, 1, bytes, level}, "between 1 and 32 mipmap levels"},
      {"33 levels", {4, 4, 1, 1, 1, 33, kRed, kR8, kRed, kUbyte, 1, bytes, level}, "between 1 and 32 mipmap levels"},
      {"a level that is not whole rows", {4, 3, 1, 1, 1, 1, kRed, kR8, kRed, kUbyte, 1, bytes, level},
       "a level's byte count does not split into whole rows"},
  };
  for (const Bad& b : bad) {
    vn::Array<u8> out(vn::default_allocator());
    vn::array::append(out, (const u8*)"keep", 4);
    std::string said;
    const bool written = ktx::write(b.image, out, [](const char* m, void* user) { *(std::string*)user = m; }, &said);
    std::string what = std::string("write refuses ") + b.what + " (`" + b.error + "`) and leaves the array as it was";
    EXPECT(what.c_str(), !written && said == b.error && out.count == 4 && memcmp(out.items, "keep", 4) == 0);
  }
}

// Mip chains of a wide and a tall image: each level's rows are its own height, padded to 4
// bytes, so a width and a height taken for each other show in the declared sizes.
void case_mip_chains() {
  u8 texels[16] = {};
  const void* level[4] = {texels, texels, texels, texels};
  u64 tight[4] = {16, 4, 2, 1};
  const struct {
    u32 w, h;
    u64 declared[4];
  } chains[] = {{8, 2, {16, 4, 4, 4}}, {2, 8, {32, 16, 8, 4}}};
  for (const auto& c : chains) {
    ktx::Image image = {c.w, c.h, 1, 1, 1, 4, kRed, kR8, kRed, kUbyte, 1, tight, level};
    vn::Array<u8> file(vn::default_allocator());
    ktx::Reader r;
    const char* error = "";
    bool ok = ktx::write(image, file, log_error) && ktx::read(r, file.items, file.count, &error) && r.levels == 4;
    for (u32 l = 0; ok && l < 4; ++l) ok = ktx::image_size(r, l) == c.declared[l];
    EXPECT("a " + std::to_string(c.w) + " x " + std::to_string(c.h) + " chain of 4 levels declares each level's padded rows", ok);
  }
  // A square, flat cube writes, its six faces in one level.
  u8 faces[4 * 4 * 6] = {};
  u64 cube_bytes[1] = {sizeof(faces)};
  const void* cube_level[1] = {faces};
  ktx::Image cube = {4, 4, 1, 1, 6, 1, kRed, kR8, kRed, kUbyte, 1, cube_bytes, cube_level};
  vn::Array<u8> file(vn::default_allocator());
  ktx::Reader r;
  const char* error = "";
  EXPECT("a 4 x 4 cube writes and reads back with six faces",
         ktx::write(cube, file, log_error) && ktx::read(r, file.items, file.count, &error) && r.header.faces == 6 &&
             ktx::image_size(r, 0) == sizeof(faces));
}

}  // namespace

static void register_ktx_hostile() {
  vorn::test::register_test("ktx", "hostile files are refused", case_hostile_headers);
  vorn::test::register_test("ktx", "mip chains of wide and tall images", case_mip_chains);
}
VORN_TEST_REGISTRAR(_vorn_test_register_ktx);
VORN_TEST_REGISTRAR(register_ktx_hostile);

}}  // namespace VORN_UNIT
