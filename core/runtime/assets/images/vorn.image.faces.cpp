// Cube-map face geometry (directions to face positions and back) and the tests that
// recognise the flat layouts a cube map arrives in.

#include <cmath>
#include <cstring>

#include "core/runtime/assets/images/vorn.image.internal.h"

namespace vorn::image {

const float kFaceUvBasis[6][3][3] = {
    {{0, 0, -1}, {0, -1, 0}, {1, 0, 0}},   // +X
    {{0, 0, 1}, {0, -1, 0}, {-1, 0, 0}},   // -X
    {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}},     // +Y
    {{1, 0, 0}, {0, 0, -1}, {0, -1, 0}},   // -Y
    {{1, 0, 0}, {0, -1, 0}, {0, 0, 1}},    // +Z
    {{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}},  // -Z
};

namespace {

float dot3(const glm::vec3& d, const float* axis) { return d.x * axis[0] + d.y * axis[1] + d.z * axis[2]; }

float aspect(const Image& image) { return (float)(i32)image.width / (float)(i32)image.height; }

// Near black, alpha not looked at.
bool is_black(const u8* texel, TextureFormat format) {
  switch (format) {
    case TextureFormat::BGR8:
    case TextureFormat::RGB8:
    case TextureFormat::BGRA8:
    case TextureFormat::RGBA8:
      return (texel[0] | texel[1] | texel[2]) < 2;
    case TextureFormat::RGB16:
    case TextureFormat::RGBA16: {
      u16 v[3];
      memcpy(v, texel, 6);
      return (v[0] | v[1] | v[2]) < 2;
    }
    case TextureFormat::RGBE:
      if (texel[3] == 0) return true;
      [[fallthrough]];
    default: {
      float rgba[4];
      texel_to_rgba32f(rgba, format, texel);
      return rgba[0] < 0.01f && rgba[1] < 0.01f && rgba[2] < 0.01f;
    }
  }
}

constexpr u32 kHorizontalEmpty[6][2] = {{0, 0}, {2, 0}, {3, 0}, {0, 2}, {2, 2}, {3, 2}};
constexpr u32 kVerticalEmpty[6][2] = {{0, 0}, {2, 0}, {0, 2}, {2, 2}, {0, 3}, {2, 3}};

}  // namespace

FaceUv direction_to_face_uv(const glm::vec3& d) {
  float ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
  float m = std::fmax(ax, std::fmax(ay, az));
  if (!(m > 0.0f) || !std::isfinite(m)) return {0, 0.5f, 0.5f};
  u32 face;
  if (ax == m)
    face = d.x >= 0.0f ? 0 : 1;
  else if (ay == m)
    face = d.y >= 0.0f ? 2 : 3;
  else
    face = d.z >= 0.0f ? 4 : 5;
  glm::vec3 n = d / m;
  const float(*basis)[3] = kFaceUvBasis[face];
  return {face, (dot3(n, basis[0]) + 1.0f) * 0.5f, (dot3(n, basis[1]) + 1.0f) * 0.5f};
}

glm::vec3 face_uv_to_direction(u32 face, float s, float t) {
  const float(*b)[3] = kFaceUvBasis[face < 6 ? face : 0];
  float u = 2.0f * s - 1.0f, v = 2.0f * t - 1.0f;
  return {b[2][0] + b[0][0] * u + b[1][0] * v, b[2][1] + b[0][1] * u + b[1][1] * v,
          b[2][2] + b[0][2] * u + b[1][2] * v};
}

void get_texel_in_direction(void* out, TextureFormat format, const glm::vec3& direction, u32 level,
                            const Image& image) {
  FaceUv at = direction_to_face_uv(direction);
  u32 last = detail::level_size(image.width, level) - 1;
  float s = std::fmin(std::fmax(at.s, 0.0f), 1.0f), t = std::fmin(std::fmax(at.t, 0.0f), 1.0f);
  get_texel(out, format, (u32)(s * (float)last), (u32)(t * (float)last), at.face, level, image);
}

// ---- Layout tests

bool is_valid(const Image& image) { return image.data != nullptr; }

bool is_cubemap(const Image& image) { return image.num_faces == 6 && image.width == image.height; }

bool is_latlong(const Image& image) { return std::fabs(aspect(image) - 2.0f) < 0.00001f; }

bool is_hstrip(const Image& image) { return image.height && image.width == 6ull * image.height; }

bool is_vstrip(const Image& image) { return image.width && image.height == 6ull * image.width; }

bool is_octahedral(const Image& image) { return image.width && image.width == image.height; }

bool is_cross(const Image& image, bool fast) {
  if (image.num_faces != 1) return false;
  float a = aspect(image);
  bool horizontal = std::fabs(a - 4.0f / 3.0f) < 0.0001f;
  bool vertical = std::fabs(a - 3.0f / 4.0f) < 0.0001f;
  if (!horizontal && !vertical) return false;
  if (fast) return true;
  if (!holds_layout(image)) return false;
  u32 f = (u32)((float)image.width / (vertical ? 3.0f : 4.0f));
  const u32(*cells)[2] = vertical ? kVerticalEmpty : kHorizontalEmpty;
  u32 step = detail::bpp(image.format);
  for (u32 i = 0; i < 6; ++i) {
    u64 x = (u64)cells[i][0] * f + f / 2, y = (u64)cells[i][1] * f + f / 2;
    if (x >= image.width || y >= image.height) return false;
    if (!is_black(image.data + (y * image.width + x) * step, image.format)) return false;
  }
  return true;
}

bool is_cubemap_source(const Image& image, bool fast) {
  if (is_cubemap(image) || is_latlong(image) || is_hstrip(image) || is_vstrip(image)) return true;
  return is_cross(image, fast);
}

u32 face_size(const Image& image) {
  if (is_latlong(image)) return image.width / 4;
  if (is_hstrip(image)) return image.height;
  if (is_cross(image, true)) return std::fabs(aspect(image) - 0.75f) < 0.0001f ? image.height / 4 : image.width / 4;
  return image.width;
}

bool is_face_list(const Image faces[6]) {
  const Image& first = faces[0];
  if (first.width != first.height) return false;
  for (u32 k = 1; k < 6; ++k) {
    if (faces[k].width != first.width || faces[k].height != first.width) return false;
    if (faces[k].num_mips != first.num_mips) return false;
  }
  return true;
}

}  // namespace vorn::image
