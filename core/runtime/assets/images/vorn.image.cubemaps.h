#pragma once

// Images of one or six faces, each with a chain of mip levels, in eleven texel formats:
// the image record and its texel codecs, the cube-map face convention and layout tests,
// and the conversions between cube maps and the flat layouts they are authored in
// (crosses, strips, face lists, latitude-longitude and octahedral maps).
//
// Nothing here keeps state: every operation works on records the caller owns and takes
// the caller's allocator (last argument) for every allocation and free. Destinations are
// written by value (their old data is freed first) and must differ from the source; the
// one-image forms convert in place. Conversions build their result in a temporary and
// move it into the destination only when they succeed.
//
// Sources may come from files and scripts: an operation that reads a whole image first
// checks that its data holds every texel its fields describe and that every byte total
// fits in 32 bits, and refuses (returns false, destination untouched) otherwise.

#include <glm/vec3.hpp>

#include "core/runtime/core/vn/allocator.h"
#include "core/runtime/core/vn/types.h"

namespace vorn::image {

enum class TextureFormat : i8 {
  None = -1,
  BGR8 = 0,
  RGB8 = 1,
  RGB16 = 2,
  RGB16F = 3,
  RGB32F = 4,
  RGBE = 5,
  BGRA8 = 6,
  RGBA8 = 7,
  RGBA16 = 8,
  RGBA16F = 9,
  RGBA32F = 10,
  Count = 11,
};

enum class ChannelType : u8 { UNORM8 = 0, UNORM16 = 1, HALF = 3, FLOAT = 4 };

struct FormatInfo {
  u8 bytes_per_pixel;
  u8 num_channels;
  u8 has_alpha;
  u8 channel_type;  // a ChannelType
};

inline constexpr u32 kMaxFaces = 6;
inline constexpr u32 kMaxMips = 16;

// Texels face-major, then level-major; level m is max(1, width >> m) by max(1, height >> m),
// rows top down. An empty record: zero sizes, format None, no levels, no faces, no data.
struct Image {
  u32 width = 0;
  u32 height = 0;
  u32 data_size = 0;
  TextureFormat format = TextureFormat::None;
  u8 num_mips = 0;
  u8 num_faces = 0;
  u8* data = nullptr;
};

// A view used while converting: borrows another image's data (is_ref 1) or owns its own.
struct ImageRef {
  Image image;
  u8 is_ref = 0;
};

// A view that can take the borrowed data away from its owner on move.
struct ImageTakeRef {
  Image image;
  u8** owner_data = nullptr;
};

// ---- Formats and texels

const FormatInfo& format_info(TextureFormat format);
u32 bytes_per_channel(TextureFormat format);
float half_to_float(u16 half);
// Truncating; finite values beyond the half range give the largest half of their sign.
u16 float_to_half(float value);
void texel_to_rgba32f(float out[4], TextureFormat format, const void* texel);
// Writes exactly the format's bytes_per_pixel bytes.
void texel_from_rgba32f(void* out, TextureFormat format, const float rgba[4]);

// ---- Records

// Bytes of a layout, computed in 64 bits; 0 for a format outside the table.
u64 layout_bytes(u32 width, u32 height, u32 num_mips, u32 num_faces, TextureFormat format);
// The record describes a layout (sizes above 0, 1 to 6 faces, 1 to 16 levels, a known format)
// whose bytes its data holds.
bool holds_layout(const Image& image);

void unload(Image& image, vn::Allocator* a);
void move(Image& dst, Image& src, vn::Allocator* a);
void copy(Image& dst, const Image& src, vn::Allocator* a);
// A level or face count of 0 means 1. False (nothing allocated) for zero sizes, more than
// 16 levels or 6 faces, or more than 32 bits of bytes.
bool create(Image& dst, u32 width, u32 height, u32 rgba, u32 levels, u32 faces, TextureFormat format,
            vn::Allocator* a);
u64 num_texels(const Image& image);
void mip_offsets(u32 out[kMaxFaces][kMaxMips], const Image& image);
void face_offsets(u32 out[kMaxFaces], const Image& image);

bool to_rgba32f(Image& dst, const Image& src, vn::Allocator* a);
bool to_rgba32f(Image& image, vn::Allocator* a);
bool from_rgba32f(Image& dst, TextureFormat format, const Image& src, vn::Allocator* a);
bool from_rgba32f(Image& image, TextureFormat format, vn::Allocator* a);
bool convert(Image& dst, TextureFormat format, const Image& src, vn::Allocator* a);
bool convert(Image& image, TextureFormat format, vn::Allocator* a);

// One texel of a level, in the requested format.
void get_texel(void* out, TextureFormat format, u32 x, u32 y, u32 face, u32 level, const Image& image);

// ---- Views

void ref(ImageRef& view, const Image& image);
void ref(ImageTakeRef& view, Image& image);
// Borrows when the formats match, else holds a converted copy.
bool ref_or_convert(ImageRef& view, TextureFormat format, const Image& image, vn::Allocator* a);
bool ref_or_convert(ImageTakeRef& view, TextureFormat format, Image& image, vn::Allocator* a);
void unload(ImageRef& view, vn::Allocator* a);
void unload(ImageTakeRef& view, vn::Allocator* a);
// Hands the view's texels to dst; a borrowing ImageRef cannot give them away.
void move(Image& dst, ImageRef& view, vn::Allocator* a);
void move(Image& dst, ImageTakeRef& view, vn::Allocator* a);

// ---- Face geometry: faces +X, -X, +Y, -Y, +Z, -Z

// Per face: u axis (columns grow), v axis (rows grow), normal.
extern const float kFaceUvBasis[6][3][3];

struct FaceUv {
  u32 face;
  float s;  // 0 at the left edge, 1 at the right
  float t;  // 0 at the top edge, 1 at the bottom
};

// Ties go to x, then y, then z; a zero component counts as positive. A zero or
// non-finite direction gives the centre of face 0.
FaceUv direction_to_face_uv(const glm::vec3& direction);
// Not normalised.
glm::vec3 face_uv_to_direction(u32 face, float s, float t);
// The nearest-lower texel of the level that the direction hits.
void get_texel_in_direction(void* out, TextureFormat format, const glm::vec3& direction, u32 level,
                            const Image& image);

// ---- Layout tests

bool is_valid(const Image& image);
bool is_cubemap(const Image& image);
bool is_latlong(const Image& image);
bool is_hstrip(const Image& image);
bool is_vstrip(const Image& image);
bool is_octahedral(const Image& image);
// Without the fast check the empty cells must hold near-black texels.
bool is_cross(const Image& image, bool fast);
bool is_cubemap_source(const Image& image, bool fast);
u32 face_size(const Image& image);
bool is_face_list(const Image faces[6]);

// ---- Cross, strip and face-list layouts (texels copied, never filtered)

// A cross must hold whole cells.
bool cubemap_from_cross(Image& dst, const Image& src, vn::Allocator* a);
bool cubemap_from_cross(Image& image, vn::Allocator* a);
bool cross_from_cubemap(Image& dst, const Image& src, bool vertical, vn::Allocator* a);
bool cross_from_cubemap(Image& image, bool vertical, vn::Allocator* a);
bool cubemap_from_strip(Image& dst, const Image& src, vn::Allocator* a);
bool cubemap_from_strip(Image& image, vn::Allocator* a);
bool strip_from_cubemap(Image& dst, const Image& src, bool vertical, vn::Allocator* a);
bool strip_from_cubemap(Image& image, bool vertical, vn::Allocator* a);
bool face_list_from_cubemap(Image faces[6], const Image& src, vn::Allocator* a);
// The six must also share one format.
bool cubemap_from_face_list(Image& dst, const Image faces[6], vn::Allocator* a);
// Rotates the base level of one face by 180 degrees.
void face_rotate_180(Image& image, u32 face);
// Any recognised single image (cube map, cross, latitude-longitude, strip) to a cube map.
bool to_cubemap(Image& dst, const Image& src, vn::Allocator* a);
bool to_cubemap(Image& image, vn::Allocator* a);
// Borrows a cube map; converts anything else into the view.
bool to_cubemap(ImageRef& view, const Image& src, vn::Allocator* a);

// ---- Latitude-longitude and octahedral layouts (resampled; results have alpha 1)

bool cubemap_from_latlong(Image& dst, const Image& src, bool bilinear, vn::Allocator* a);
bool cubemap_from_latlong(Image& image, bool bilinear, vn::Allocator* a);
bool latlong_from_cubemap(Image& dst, const Image& src, bool bilinear, vn::Allocator* a);
bool latlong_from_cubemap(Image& image, bool bilinear, vn::Allocator* a);
bool cubemap_from_octahedral(Image& dst, const Image& src, bool bilinear, vn::Allocator* a);
bool cubemap_from_octahedral(Image& image, bool bilinear, vn::Allocator* a);
bool octahedral_from_cubemap(Image& dst, const Image& src, bool bilinear, vn::Allocator* a);

}  // namespace vorn::image
