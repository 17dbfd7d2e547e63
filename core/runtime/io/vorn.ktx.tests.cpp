// How the engine writes KTX 1.1 textures: level sizes, header fields, read-back.

#include <spdlog/spdlog.h>

#include <cstring>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.io.ktx.h"
#include "core/runtime/vorn.test.h"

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
    VORN_CHECK("ktx", "write/r8_volume_level_size", declared_level_size(file) == 4 * 4 * 4);
    VORN_CHECK("ktx", "write/r8_volume_file_size", vn::array::size(file) == 64 + 4 + (4 * 4 * 4));

    vn::array::clear(file);
    write_ktx(file, 4, 4, 4, kRgba, kRgba8, kUbyte, 1, 4);
    VORN_CHECK("ktx", "write/rgba8_volume_level_size", declared_level_size(file) == 4 * 4 * 4 * 4);

    vn::array::clear(file);
    write_ktx(file, 8, 8, 1, kRed, kR8, kUbyte, 1, 1);
    VORN_CHECK("ktx", "write/r8_flat_level_size", declared_level_size(file) == 8 * 8);

    vn::array::clear(file);
    write_ktx(file, 4, 4, 4, kRed, kR32f, kFloat, 4, 4);
    VORN_CHECK("ktx", "write/r32f_volume_level_size", declared_level_size(file) == 4 * 4 * 4 * 4);

    vn::array::clear(file);
    write_ktx(file, 4, 4, 4, kRed, kR8, kUbyte, 1, 1);
    const u8* magic = ktx::kIdentifier;
    VORN_CHECK("ktx", "header/magic", file.count >= 12 && memcmp(vn::array::begin(file), magic, 12) == 0);
    VORN_CHECK("ktx", "header/little_endian", header_i32(file, 0) == 0x04030201);
    VORN_CHECK("ktx", "header/type_size_is_readable", header_i32(file, 2) == 1);
    VORN_CHECK("ktx", "header/width", header_i32(file, 6) == 4);
    VORN_CHECK("ktx", "header/height", header_i32(file, 7) == 4);
    VORN_CHECK("ktx", "header/depth_marks_a_volume", header_i32(file, 8) == 4);
    VORN_CHECK("ktx", "header/one_face", header_i32(file, 10) == 1);

    vn::Array<u8> flat(vn::default_allocator());
    write_ktx(flat, 8, 8, 1, kRed, kR8, kUbyte, 1, 1);
    VORN_CHECK("ktx", "header/flat_has_no_depth", header_i32(flat, 8) == 0);

    vn::Array<u8> volume(vn::default_allocator());
    write_ktx(volume, 4, 4, 4, kRed, kR8, kUbyte, 1, 1);
    ktx::Reader ctx;
    const char* error = nullptr;
    bool read_ok = ktx::read(ctx, volume.items, volume.count, &error);
    if (!read_ok) log_error(error, nullptr);
    VORN_CHECK("ktx", "roundtrip/reads_its_own_header", read_ok);
    if (read_ok) {
      u32 w = 0, h = 0, d = 0, s = 0;
      ktx::dimensions(ctx, &w, &h, &d, &s);
      VORN_CHECK("ktx", "roundtrip/dimensions", w == 4 && h == 4 && d == 4);
      VORN_CHECK("ktx", "roundtrip/one_mip", ktx::mip_count(ctx) == 1);
      VORN_CHECK("ktx", "roundtrip/image_size", ktx::image_size(ctx, 0) == 4 * 4 * 4);
      const u8* data = ktx::image_data(ctx, 0);
      VORN_CHECK("ktx", "roundtrip/has_data", data != nullptr);
      if (data) {
        const u8* bytes = data;
        VORN_CHECK("ktx", "roundtrip/data_survives", bytes[0] == 0 && bytes[1] == 1 && bytes[63] == 63);
      }
    }
  });
}

}  // namespace

VORN_TEST_REGISTRAR(_vorn_test_register_ktx);
