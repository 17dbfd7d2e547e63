#pragma once

// KTX 1 sources of the image compiler: an in-memory parse whose levels point into the
// caller's buffer (nothing is copied or allocated), the engine pixel format of a file, and
// one uncompressed face as RGBA floats. Every size in the file is checked against what is
// left of the buffer before it is used.

#include "core/runtime/core/vn/types.h"

namespace vorn::assets::image {

inline constexpr u32 kKtxMaxLevels = 32;
inline constexpr u32 kKtxMaxSlices = 32;

// GL targets.
inline constexpr u32 kKtxTexture1D = 0x0DE0;
inline constexpr u32 kKtxTexture2D = 0x0DE1;
inline constexpr u32 kKtxTexture3D = 0x806F;
inline constexpr u32 kKtxCubeMap = 0x8513;

struct KtxSlice {
  const u8* data = nullptr;
  u32 bytes = 0;  // padded to 4
};

struct KtxLevel {
  i32 image_size = 0;
  u32 width = 0;
  u32 height = 0;
  u32 depth = 0;
  KtxSlice slices[kKtxMaxSlices];
  u32 slice_count = 0;
};

struct KtxInfo {
  i32 gl_type = 0;
  i32 gl_type_size = 0;
  i32 gl_format = 0;
  i32 gl_internal_format = 0;
  i32 gl_base_internal_format = 0;
  i32 pixel_width = 0;
  i32 pixel_height = 0;
  i32 pixel_depth = 0;
  i32 array_elements = 0;
  i32 faces = 0;
  i32 mip_levels = 0;
  i32 key_value_bytes = 0;
  KtxLevel levels[kKtxMaxLevels];
  i32 level_count = 0;
  u8 compressed = 0;
  u8 generate_mips = 0;
  u32 target = kKtxTexture1D;
  u32 dimension = 1;
};

// False for a file that is short, misnamed, of the other byte order, inconsistent, or whose
// levels do not fit in `size`; *error (when given) then names the reason. Slices: the faces of
// a level, or for an array file its layers (elements × faces, at most 32), each of equal size.
bool ktx_read(const u8* bytes, i64 size, KtxInfo& out, const char** error = nullptr);
// The renderer pixel format of the file's internal format (0 when there is none).
u32 ktx_pixel_format(const KtxInfo& info);
// width × height RGBA floats (malloc) from GL_RGB or GL_RGBA faces of unsigned bytes, half
// floats or floats; null for other layouts and too few bytes.
float* ktx_face_to_float(const u8* face, i32 byte_count, u32 width, u32 height, i32 gl_type, i32 gl_format);

}  // namespace vorn::assets::image
