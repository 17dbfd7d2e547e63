#pragma once

// Cube-map results of the image compiler: a plain cube, a radiance chain (as a cube or an
// octahedral map) and an irradiance cube, from one float RGBA image in one of the layouts or
// from six authored faces. Each operation fills a CubeResult, whose data it hands over
// together with the allocator that made it, and returns true; on failure the result stays
// unfilled and nothing stays allocated.

#include "core/runtime/assets/images/vorn.image.cubemaps.h"
#include "core/runtime/core/vn/allocator.h"
#include "core/runtime/core/vn/types.h"

namespace vorn::assets {

namespace image {

// Float RGBA texels of every face and level; a one-face (octahedral) result sets only
// face 0's offset slots.
struct CubeResult {
  u8* data = nullptr;
  vn::Allocator* allocator = nullptr;
  u64 byte_size = 0;
  u32 face_size = 0;
  u32 level_count = 0;
  u32 offsets[6 * 16] = {};  // slot face * 16 + level
  u32 level_sizes[16] = {};  // 0: face_size >> level
};

// Frees the data through its allocator and empties the record.
void release(CubeResult& result);

}  // namespace image

struct RadianceSettings {
  u32 face_size = 0;       // cube face, or edge of the octahedral map
  u32 mip_count = 0;       // low 8 bits; 0 is the full chain
  u8 lighting_model = 1;   // 0 Phong, 1 Phong normalised, 2 Blinn, 3 Blinn normalised
  u8 gloss_scale = 10;
  u8 gloss_bias = 1;
  u8 exclude_base = 0;     // 1: level 0 is a box resample of the source
  u8 edge_fixup = 0;
};

// Layout codes of one source image.
enum CubeLayout : u8 {
  kLayoutDetect = 0,
  kLayoutLatlong = 1,
  kLayoutCrossH = 2,
  kLayoutCrossV = 3,
  kLayoutStripH = 4,
  kLayoutStripV = 5,
  kLayoutFaces = 6,  // six square faces one after another (height = 6 × width)
  kLayoutNone = 7,
  kLayoutOctahedral = 8,
};

// The caller's pixels as a one-face RGBA32F image, not copied. An empty record (no data)
// when the sizes are zero or their bytes exceed 32 bits.
vorn::image::Image wrap_pixels(const float* pixels, u32 width, u32 height, u8 layout);
// Code 0 detects the layout from the aspect ratio. False for codes outside the table, 7 and
// failed conversions.
bool cubemap_from_layout(vorn::image::Image& dst, const vorn::image::Image& src, u8 layout, vn::Allocator* a);
// Moves the cube's texels (RGBA32F) into the result with its offsets; the cube is emptied.
void cube_to_output(image::CubeResult& out, vorn::image::Image& cube, vn::Allocator* a);

// Face size 0 keeps the converted size.
bool compile_cube(const float* pixels, u32 width, u32 height, u8 layout, u32 face_size, image::CubeResult& out,
                  vn::Allocator* a);
bool compile_radiance_cube(const float* pixels, u32 width, u32 height, u8 layout, const RadianceSettings& settings,
                           image::CubeResult& out, vn::Allocator* a);
bool compile_radiance_octahedral(const float* pixels, u32 width, u32 height, u8 layout,
                                 const RadianceSettings& settings, image::CubeResult& out, vn::Allocator* a);
bool compile_irradiance_cube(const float* pixels, u32 width, u32 height, u8 layout, u32 face_size,
                             image::CubeResult& out, vn::Allocator* a);
bool compile_radiance_faces(const float* const faces[6], u32 size, const RadianceSettings& settings,
                            image::CubeResult& out, vn::Allocator* a);
bool compile_irradiance_faces(const float* const faces[6], u32 size, u32 face_size, image::CubeResult& out,
                              vn::Allocator* a);

}  // namespace vorn::assets
