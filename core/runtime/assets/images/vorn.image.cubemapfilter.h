#pragma once

// Filtered lighting maps from cube maps: the specular (cosine-power) radiance chain, the
// diffuse irradiance cube through spherical harmonics, the harmonic projection itself with
// its deringing window, the layout codes of single source images and the flips of authored
// faces.
//
// The filters read level 0 of a six-face square image (any format; worked on as RGBA32F)
// and write six faces in the source's format with alpha 1. The radiance filter spreads its
// work over the task workers (one item per level, face and band of rows); everything else
// runs on the calling thread. Nothing keeps state between calls.

#include <glm/vec3.hpp>

#include "core/runtime/assets/images/vorn.image.cubemaps.h"
#include "core/runtime/core/vn/allocator.h"
#include "core/runtime/core/vn/types.h"

namespace vorn::image {

// Largest destination face (and octahedral map edge) the filters and compiles accept; a
// full radiance chain of this size stays well below the 32-bit byte limit.
inline constexpr u32 kMaxFilterFaceSize = 4096;

// Direction (unit length) and solid angle (steradians) of one cube texel.
struct TexelSample {
  float x, y, z;
  float solid_angle;
};

// A box on one face in face units (0 to 1). Empty while any value is still at its start.
struct FaceArea {
  float min_u, min_v, max_u, max_v;
};

inline constexpr float kFaceAreaEmpty = 3.4028235e38f;
inline constexpr FaceArea kEmptyFaceArea = {kFaceAreaEmpty, kFaceAreaEmpty, -kFaceAreaEmpty, -kFaceAreaEmpty};

// Edges of a face: 0 left (u = 0), 1 right (u = 1), 2 top (v = 0), 3 bottom (v = 1).
struct FaceEdge {
  u8 face;
  u8 edge;
};
// For each face and edge: the neighbouring face and its edge that touches this one.
extern const FaceEdge kFaceNeighbours[6][4];

// Row 0: left-right flips of the authored faces +X .. -Z; row 1: top-bottom flips.
extern const u8 kAuthoredFaceFlip[2][6];

// One item of the radiance filter: a band of rows of one face at one level.
struct RadianceTask {
  float* texels;       // the level's face, row 0
  u32 face_size;       // of the level
  u32 row_begin;       // rows [row_begin, row_end)
  u32 row_end;
  u8 face;
  float filter_size;   // half-width of the filter square in face units
  float power;         // specular power
  float cos_threshold; // texels below this cosine do not count
};

// What every item reads: the source level 0 (RGBA32F), its texel table, and both again as
// planes for the inner loop (see build_radiance_planes).
struct RadianceContext {
  const RadianceTask* items;
  const TexelSample* table;
  const u8* source;
  u32 source_size;
  u32 face_offsets[6];
  const float* planes;
};

// Seven planes of 6 n² floats in texel-table order: direction x, y, z, solid angle, red,
// green, blue. Release with a->deallocate.
float* build_radiance_planes(const TexelSample* table, const u8* source, u32 n, const u32 face_offsets[6],
                             vn::Allocator* a);

// Twenty-five coefficients (bands 0 to 4), each (r, g, b); k = l (l + 1) + m.
struct ShCoefficients {
  double c[25][3];
};

// ---- Geometry

// 6 n² samples, face-major then row-major. Release with a->deallocate.
TexelSample* build_texel_table(u32 n, vn::Allocator* a);

// ---- Radiance

// 2^(gloss_scale g + gloss_bias) with the glossiness g of level m among mip_count levels.
float specular_power(u32 level, u32 mip_count, u8 gloss_scale, u8 gloss_bias);
// 0 Phong, 1 Phong normalised, 2 Blinn, 3 Blinn normalised; other values count as Phong.
float apply_lighting_model(float power, u8 lighting_model);
// The angle at which the cosine lobe of this power falls to 0.00001.
float cosine_power_filter_angle(float power);
// Grows the six boxes (start them empty) by the square of half-width w around d, reaching
// into neighbouring faces where it crosses an edge.
void determine_filter_area(FaceArea areas[6], const glm::vec3& d, float w);
// Solid-angle and lobe weighted mean (r, g, b) of the source texels inside the boxes.
glm::vec3 process_filter_area(const FaceArea areas[6], const glm::vec3& d, float power, float cos_threshold,
                              const RadianceContext& context);
void radiance_filter_face(const RadianceTask& item, const RadianceContext& context);
// Job callback over the items [start, end) of a RadianceContext.
void radiance_task_run(u32 start, u32 end, u32 thread, void* context);

// Destination face size 0 means the source's; mip count 0 means the full chain. False when
// the source is not a cube map or the size is above kMaxFilterFaceSize (destination
// untouched).
bool radiance_filter(Image& dst, u32 dst_face_size, u8 lighting_model, u8 exclude_base, u8 mip_count,
                     u8 gloss_scale, u8 gloss_bias, const Image& src, vn::Allocator* a);

// ---- Irradiance and harmonics

void sh_basis(double out[25], const glm::vec3& d);
// Projects level 0 of six RGBA32F faces of size n (at the given byte offsets of texels).
void sh_project(ShCoefficients& out, const u8* texels, u32 n, const u32 face_offsets[6], vn::Allocator* a);
// Face size 0 means the source's. False when the source is not a cube map or the size is
// above kMaxFilterFaceSize.
bool irradiance_filter(Image& dst, u32 dst_face_size, const Image& src, vn::Allocator* a);

// Window factor of band l at window size w.
float sh_window(u32 band, float w);
// Estimated minimum over the sphere of the function of nine band 0 to 2 coefficients;
// not a number when its band-1 axis is undefined.
float sh_l2_minimum(const float c[9]);
// Rotates (c1, c2, c3) so that the band-1 axis becomes z: returns its weight w.
float sh_rotate_band1(const float band1[3]);
// Band 2 expressed in an orthonormal frame whose z axis is `axis` (unit length).
void sh_rotate_band2(float out[5], const float band2[5], const glm::vec3& axis);
// Damps bands 1 and 2 with the widest window under which no channel rings.
void sh_dering(ShCoefficients& sh);

// False when the image is not a cube map; level 0 only.
bool sh_from_cubemap(ShCoefficients& out, const Image& cube, vn::Allocator* a);
// Float RGBA pixels of one image in a layout (layout codes as detect_layout); 75 floats,
// value 3k + c. False (result untouched) when the layout does not convert.
bool sh_from_image(const float* pixels, u32 width, u32 height, u8 layout, float result[75], vn::Allocator* a);
// Six authored faces of size n. Allocates through the given allocator (the asset module's
// when null).
bool sh_from_faces(const float* const faces[6], u32 n, float result[75], vn::Allocator* a = nullptr);

// ---- Layouts of source images

// 1 lat-long, 2 horizontal cross, 3 vertical cross, 4 horizontal strip, 5 vertical strip,
// 8 octahedral; 0 when no aspect ratio matches.
u8 detect_layout(u32 width, u32 height);
// Six authored n × n RGBA32F faces into one cube, each face flipped as kAuthoredFaceFlip says.
// False when n is 0 or above kMaxFilterFaceSize.
bool cubemap_from_authored_faces(Image& dst, const float* const faces[6], u32 n, vn::Allocator* a);

}  // namespace vorn::image
