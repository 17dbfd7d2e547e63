// Cube maps to and from latitude-longitude and octahedral maps. These share no texels with
// the faces: each result texel becomes a direction and samples the source there, in RGBA32F;
// the result is encoded back to the source's format and has alpha 1.

#include <algorithm>
#include <cmath>

#include "core/runtime/assets/images/vorn.image.internal.h"

namespace vorn::image {

using detail::Level;
using detail::level_of;
using detail::level_size;

namespace detail {

void sample(float out[3], const Level& level, float px, float py, bool bilinear) {
  float max_x = (float)(level.width - 1), max_y = (float)(level.height - 1);
  px = px > 0.0f ? std::min(px, max_x) : 0.0f;  // NaN lands on 0
  py = py > 0.0f ? std::min(py, max_y) : 0.0f;
  u32 x0 = (u32)px, y0 = (u32)py;
  const float* c00 = level.texels + 4 * ((u64)y0 * level.width + x0);
  if (!bilinear) {
    out[0] = c00[0], out[1] = c00[1], out[2] = c00[2];
    return;
  }
  u32 x1 = std::min(x0 + 1, level.width - 1), y1 = std::min(y0 + 1, level.height - 1);
  const float* c10 = level.texels + 4 * ((u64)y0 * level.width + x1);
  const float* c01 = level.texels + 4 * ((u64)y1 * level.width + x0);
  const float* c11 = level.texels + 4 * ((u64)y1 * level.width + x1);
  float fx = px - (float)x0, fy = py - (float)y0;
  for (int i = 0; i < 3; ++i)
    out[i] = (1 - fx) * (1 - fy) * c00[i] + fx * (1 - fy) * c10[i] + (1 - fx) * fy * c01[i] + fx * fy * c11[i];
}

}  // namespace detail

namespace {

constexpr float kPi = 3.14159265358979323846f;
constexpr float kTwoPi = 2.0f * kPi;

// i / (n - 1), the middle for a single texel.
float ratio(u32 i, u32 n) { return n > 1 ? (float)i / (float)(n - 1) : 0.5f; }
float sign(float v) { return v < 0.0f ? -1.0f : 1.0f; }

// The normalised direction through the top-left corner of face texel (i, j).
glm::vec3 face_texel_direction(u32 face, u32 i, u32 j, u32 f) {
  float s = 2.0f * (float)i / (float)f - 1.0f, t = 2.0f * (float)j / (float)f - 1.0f;
  const float(*b)[3] = kFaceUvBasis[face];
  glm::vec3 d(b[2][0] + b[0][0] * s + b[1][0] * t, b[2][1] + b[0][1] * s + b[1][1] * t,
              b[2][2] + b[0][2] * s + b[1][2] * t);
  return d / std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

glm::vec3 octahedral_direction(u32 c, u32 r, u32 size) {
  float a = 2.0f * ratio(c, size) - 1.0f, b = 2.0f * ratio(r, size) - 1.0f;
  float y = 1.0f - std::fabs(a) - std::fabs(b);
  float x = a, z = b;
  if (y < 0.0f) {
    x = sign(a) * (1.0f - std::fabs(b));
    z = sign(b) * (1.0f - std::fabs(a));
  }
  glm::vec3 d(x, y, z);
  return d / std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

void store(float* texel, const float rgb[3]) {
  texel[0] = rgb[0], texel[1] = rgb[1], texel[2] = rgb[2], texel[3] = 1.0f;
}

// The source as RGBA32F: borrowed when it already is, else a converted copy.
bool view_rgba32f(ImageRef& view, const Image& src, vn::Allocator* a) {
  if (!holds_layout(src)) return false;
  return ref_or_convert(view, TextureFormat::RGBA32F, src, a);
}

// Six faces of size f from a flat source, each face texel sampling at the position that
// locate gives for its direction.
template <typename Locate>
bool faces_from_flat(Image& dst, const Image& src, bool bilinear, vn::Allocator* a, Locate locate) {
  u32 f = (src.height + 1) / 2;
  ImageRef view;
  if (!view_rgba32f(view, src, a)) return false;
  Image result;
  if (!detail::make_rgba32f(result, f, f, 1, 6, a)) {
    unload(view, a);
    return false;
  }
  Level level = level_of(view.image, 0, 0);
  float* out = (float*)result.data;
  for (u32 k = 0; k < 6; ++k) {
    for (u32 j = 0; j < f; ++j) {
      for (u32 i = 0; i < f; ++i, out += 4) {
        float px, py, rgb[3];
        locate(face_texel_direction(k, i, j, f), level, px, py);
        detail::sample(rgb, level, px, py, bilinear);
        store(out, rgb);
      }
    }
  }
  unload(view, a);
  return detail::finish_as(dst, result, src.format, a);
}

// A one-face image of the given base size with the source's levels, each texel sampling the
// cube in the direction that direction_of gives for (column, row, level width, level height).
template <typename DirectionOf>
bool flat_from_faces(Image& dst, const Image& src, u32 width, u32 height, bool bilinear, vn::Allocator* a,
                     DirectionOf direction_of) {
  ImageRef view;
  if (!view_rgba32f(view, src, a)) return false;
  Image result;
  if (!detail::make_rgba32f(result, width, height, src.num_mips, 1, a)) {
    unload(view, a);
    return false;
  }
  float* out = (float*)result.data;
  for (u32 m = 0; m < src.num_mips; ++m) {
    u32 wm = level_size(width, m), hm = level_size(height, m);
    Level faces[6];
    for (u32 k = 0; k < 6; ++k) faces[k] = level_of(view.image, k, m);
    float last = (float)(faces[0].width - 1);
    for (u32 r = 0; r < hm; ++r) {
      for (u32 c = 0; c < wm; ++c, out += 4) {
        FaceUv at = direction_to_face_uv(direction_of(c, r, wm, hm));
        float rgb[3];
        detail::sample(rgb, faces[at.face], at.s * last, at.t * last, bilinear);
        store(out, rgb);
      }
    }
  }
  unload(view, a);
  return detail::finish_as(dst, result, src.format, a);
}

}  // namespace

bool cubemap_from_latlong(Image& dst, const Image& src, bool bilinear, vn::Allocator* a) {
  if (!is_latlong(src)) return false;
  return faces_from_flat(dst, src, bilinear, a, [](const glm::vec3& d, const Level& level, float& px, float& py) {
    float phi = std::atan2(d.x, d.z);
    float theta = std::acos(std::clamp(d.y, -1.0f, 1.0f));
    px = (phi + kPi) / kTwoPi * (float)(level.width - 1);
    py = theta / kPi * (float)(level.height - 1);
  });
}

bool latlong_from_cubemap(Image& dst, const Image& src, bool bilinear, vn::Allocator* a) {
  if (!is_cubemap(src) || 4ull * src.width > 0xFFFFFFFFull) return false;
  return flat_from_faces(dst, src, 4 * src.width, 2 * src.width, bilinear, a, [](u32 c, u32 r, u32 w, u32 h) {
    float theta = kPi * ratio(r, h), phi = kTwoPi * ratio(c, w);
    return glm::vec3(-std::sin(theta) * std::sin(phi), std::cos(theta), -std::sin(theta) * std::cos(phi));
  });
}

bool cubemap_from_octahedral(Image& dst, const Image& src, bool bilinear, vn::Allocator* a) {
  if (!is_octahedral(src)) return false;
  return faces_from_flat(dst, src, bilinear, a, [](const glm::vec3& d, const Level& level, float& px, float& py) {
    float sum = std::fabs(d.x) + std::fabs(d.y) + std::fabs(d.z);
    float ox = d.x / sum, oz = d.z / sum;
    if (d.y <= 0.0f) {
      float fx = sign(ox) * (1.0f - std::fabs(oz));
      float fz = sign(oz) * (1.0f - std::fabs(ox));
      ox = fx, oz = fz;
    }
    px = (0.5f * ox + 0.5f) * (float)(level.width - 1);
    py = (0.5f * oz + 0.5f) * (float)(level.height - 1);
  });
}

bool octahedral_from_cubemap(Image& dst, const Image& src, bool bilinear, vn::Allocator* a) {
  if (!is_cubemap(src) || 2ull * src.width > 0xFFFFFFFFull) return false;
  u32 size = 2 * src.width;
  return flat_from_faces(dst, src, size, size, bilinear, a,
                         [](u32 c, u32 r, u32 w, u32) { return octahedral_direction(c, r, w); });
}

// ---- In-place forms

bool cubemap_from_latlong(Image& image, bool bilinear, vn::Allocator* a) {
  return detail::in_place(image, a, [&](Image& temp) { return cubemap_from_latlong(temp, image, bilinear, a); });
}

bool latlong_from_cubemap(Image& image, bool bilinear, vn::Allocator* a) {
  return detail::in_place(image, a, [&](Image& temp) { return latlong_from_cubemap(temp, image, bilinear, a); });
}

bool cubemap_from_octahedral(Image& image, bool bilinear, vn::Allocator* a) {
  return detail::in_place(image, a, [&](Image& temp) { return cubemap_from_octahedral(temp, image, bilinear, a); });
}

}  // namespace vorn::image
