#pragma once

// KTX 1.1 containers (OpenGL format enums): a writer of uncompressed images and a reader
// over a buffer in memory that checks every level against the buffer.

#include "core/runtime/core/vn/array.h"

namespace vorn::io::ktx {

inline constexpr u8 kIdentifier[12] = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x31, 0x31, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};
inline constexpr u32 kEndianness = 0x04030201;
inline constexpr u32 kHeaderBytes = 64;
inline constexpr u32 kMaxLevels = 32;

// OpenGL enumerations the io module writes.
inline constexpr u32 kGlUnsignedByte = 0x1401, kGlHalfFloat = 0x140B, kGlFloat = 0x1406;
inline constexpr u32 kGlRed = 0x1903, kGlRg = 0x8227, kGlRgb = 0x1907, kGlRgba = 0x1908;

struct Header {
  u32 endianness;
  u32 gl_type;
  u32 gl_type_size;
  u32 gl_format;
  u32 gl_internal_format;
  u32 gl_base_internal_format;
  u32 pixel_width;
  u32 pixel_height;
  u32 pixel_depth;
  u32 array_elements;
  u32 faces;
  u32 mip_levels;
  u32 key_value_bytes;
};

// What the writer stores: dimensions as the image has them (1 for a missing dimension),
// and per level its bytes with tightly packed rows. Rows are padded to 4 bytes in the file.
struct Image {
  u32 width, height, depth;
  u32 slices;  // array elements; 1 for a plain image
  u32 faces;   // 1, or 6 for a cube map
  u32 levels;
  u32 gl_format, gl_internal_format, gl_base_internal_format, gl_type, gl_type_size;
  const u64* level_bytes;       // per level: bytes of every slice and face together
  const void* const* level_data;
};

using ErrorFn = void (*)(const char* message, void* user);

// Appends one file; false (after reporting why) for dimensions or levels it cannot store.
bool write(const Image& image, vn::Array<u8>& out, ErrorFn error = nullptr, void* user = nullptr);

struct Reader {
  const u8* data;
  u64 size;
  Header header;
  u32 levels;
  u64 level_offset[kMaxLevels];  // first byte of each level's pixels
  u64 level_size[kMaxLevels];    // bytes of each level (all faces of a cube map)
};

// Reads and checks the header and the level table; false with a reason in *error.
bool read(Reader& reader, const void* data, u64 size, const char** error);
// Dimensions with missing ones reported as 1 (slices as at least 1).
void dimensions(const Reader& reader, u32* width, u32* height, u32* depth, u32* slices);
inline u32 mip_count(const Reader& reader) { return reader.levels; }
u64 image_size(const Reader& reader, u32 level);
const u8* image_data(const Reader& reader, u32 level);

}  // namespace vorn::io::ktx
