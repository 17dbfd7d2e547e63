// The cube-map compile operations: wrapping and converting the source, the plain resampled
// cube, radiance and irradiance cubes (from one image or authored faces) and the octahedral
// radiance map encoded level by level from a filtered cube.

#include "core/runtime/assets/images/vorn.assets.cubecompile.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/runtime/assets/images/vorn.image.cubemapfilter.h"
#include "core/runtime/assets/images/vorn.image.internal.h"
#include "core/runtime/io/vorn.io.image.h"

namespace vorn::assets {

using vorn::image::Image;
using vorn::image::ImageRef;
using vorn::image::kMaxFilterFaceSize;
using vorn::image::TextureFormat;

namespace image {

void release(CubeResult& result) {
  if (result.data && result.allocator) result.allocator->deallocate(result.data);
  result = CubeResult{};
}

}  // namespace image

namespace cube_detail {

// Six square faces stored one after another: copied into a cube of their own.
bool cubemap_from_six_faces(Image& dst, const Image& src, vn::Allocator* a) {
  if (!src.data || src.width == 0 || (u64)src.height != 6ull * src.width) return false;
  Image faces = src;
  faces.height = src.width;
  faces.num_faces = 6;
  if (!vorn::image::is_cubemap(faces) || !vorn::image::holds_layout(faces)) return false;
  Image copied;
  vorn::image::copy(copied, faces, a);
  if (!copied.data) return false;
  vorn::image::move(dst, copied, a);
  return true;
}

bool convert_source(Image& cube, const float* pixels, u32 width, u32 height, u8 layout, vn::Allocator* a) {
  Image wrapped = wrap_pixels(pixels, width, height, layout);
  if (!wrapped.data) return false;
  return cubemap_from_layout(cube, wrapped, layout, a);
}

// Filters a converted cube and hands the result over; the cube is released either way.
bool filter_radiance(Image& cube, const RadianceSettings& s, image::CubeResult& out, vn::Allocator* a) {
  Image filtered;
  bool ok = vorn::image::radiance_filter(filtered, s.face_size, s.lighting_model, s.exclude_base,
                                         (u8)(s.mip_count & 0xFF), s.gloss_scale, s.gloss_bias, cube, a);
  vorn::image::unload(cube, a);
  if (!ok) return false;
  cube_to_output(out, filtered, a);
  return true;
}

bool filter_irradiance(Image& cube, u32 face_size, image::CubeResult& out, vn::Allocator* a) {
  Image filtered;
  bool ok = vorn::image::irradiance_filter(filtered, face_size, cube, a);
  vorn::image::unload(cube, a);
  if (!ok) return false;
  cube_to_output(out, filtered, a);
  return true;
}

// Folds a coordinate back into [-1, 1] across the map's edge, mirroring its partner.
void fold(float& value, float& partner) {
  if (value > 1.0f) value = 2.0f - value, partner = -partner;
  if (value < -1.0f) value = -2.0f - value, partner = -partner;
}

float sign_of(float v) { return v < 0.0f ? -1.0f : 1.0f; }

void sample_bilinear(float out[4], const float* face, u32 n, float u, float v) {
  float fx = std::clamp(u, 0.0f, 1.0f) * (float)(n - 1), fy = std::clamp(v, 0.0f, 1.0f) * (float)(n - 1);
  u32 x0 = std::min((u32)fx, n - 1), y0 = std::min((u32)fy, n - 1);
  u32 x1 = std::min(x0 + 1, n - 1), y1 = std::min(y0 + 1, n - 1);
  float wx = fx - (float)x0, wy = fy - (float)y0;
  const float* t00 = face + 4 * ((u64)y0 * n + x0);
  const float* t10 = face + 4 * ((u64)y0 * n + x1);
  const float* t01 = face + 4 * ((u64)y1 * n + x0);
  const float* t11 = face + 4 * ((u64)y1 * n + x1);
  for (u32 i = 0; i < 4; ++i) {
    float top = t00[i] + (t10[i] - t00[i]) * wx, bottom = t01[i] + (t11[i] - t01[i]) * wx;
    out[i] = top + (bottom - top) * wy;
  }
}

// One level of the octahedral map, of edge w, from cube level m.
void encode_octahedral_level(float* out, u32 w, const Image& cube, u32 m) {
  u32 offsets[vorn::image::kMaxFaces][vorn::image::kMaxMips];
  vorn::image::mip_offsets(offsets, cube);
  u32 n = vorn::image::detail::level_size(cube.width, m);
  const float* faces[6];
  for (u32 f = 0; f < 6; ++f) faces[f] = (const float*)(cube.data + offsets[f][m]);
  if (w <= 3) {
    double sum[4] = {0, 0, 0, 0};
    for (u32 f = 0; f < 6; ++f)
      for (u64 i = 0; i < (u64)n * n; ++i)
        for (u32 c = 0; c < 4; ++c) sum[c] += faces[f][4 * i + c];
    float mean[4];
    for (u32 c = 0; c < 4; ++c) mean[c] = (float)(sum[c] / (6.0 * n * n));
    for (u64 i = 0; i < (u64)w * w; ++i) memcpy(out + 4 * i, mean, 16);
    return;
  }
  float inner = (float)(w - 2), s = 2.0f / inner;
  for (u32 r = 0; r < w; ++r)
    for (u32 c = 0; c < w; ++c, out += 4) {
      float p = 2.0f * ((float)c - 0.5f) / inner - 1.0f, q = 2.0f * ((float)r - 0.5f) / inner - 1.0f;
      fold(q, p);
      fold(p, q);
      float sum[4] = {0, 0, 0, 0};
      for (u32 i = 0; i < 4; ++i)
        for (u32 j = 0; j < 4; ++j) {
          float qs = q + (((float)i + 0.5f) / 4.0f - 0.5f) * s, ps = p + (((float)j + 0.5f) / 4.0f - 0.5f) * s;
          fold(qs, ps);
          fold(ps, qs);
          float x = ps, z = qs, y = 1.0f - std::fabs(x) - std::fabs(z);
          if (y < 0.0f) {
            float ox = x, oz = z;
            x = (1.0f - std::fabs(oz)) * sign_of(ox);
            z = (1.0f - std::fabs(ox)) * sign_of(oz);
          }
          float length = std::sqrt(x * x + y * y + z * z);
          vorn::image::FaceUv at = vorn::image::direction_to_face_uv(glm::vec3(x, y, z) / length);
          float texel[4];
          sample_bilinear(texel, faces[at.face], n, at.s, at.t);
          for (u32 k = 0; k < 4; ++k) sum[k] += texel[k];
        }
      for (u32 k = 0; k < 4; ++k) out[k] = sum[k] / 16.0f;
    }
}

}  // namespace cube_detail

using namespace cube_detail;

Image wrap_pixels(const float* pixels, u32 width, u32 height, u8) {
  Image image;
  u64 bytes = (u64)width * height * 16;
  if (!pixels || width == 0 || height == 0 || bytes > 0xFFFFFFFFull) return image;
  image.width = width;
  image.height = height;
  image.data_size = (u32)bytes;
  image.format = TextureFormat::RGBA32F;
  image.num_mips = 1;
  image.num_faces = 1;
  image.data = (u8*)pixels;
  return image;
}

bool cubemap_from_layout(Image& dst, const Image& src, u8 layout, vn::Allocator* a) {
  if (layout == kLayoutDetect) layout = vorn::image::detect_layout(src.width, src.height);
  switch (layout) {
    case kLayoutLatlong: return vorn::image::cubemap_from_latlong(dst, src, true, a);
    case kLayoutCrossH:
    case kLayoutCrossV: return vorn::image::cubemap_from_cross(dst, src, a);
    case kLayoutStripH:
    case kLayoutStripV: return vorn::image::cubemap_from_strip(dst, src, a);
    case kLayoutFaces: return cubemap_from_six_faces(dst, src, a);
    case kLayoutOctahedral: return vorn::image::cubemap_from_octahedral(dst, src, true, a);
    default: return false;
  }
}

void cube_to_output(image::CubeResult& out, Image& cube, vn::Allocator* a) {
  out = image::CubeResult{};
  u32 bpp = vorn::image::format_info(cube.format).bytes_per_pixel;
  u64 offset = 0;
  for (u32 f = 0; f < cube.num_faces; ++f)
    for (u32 m = 0; m < cube.num_mips; ++m) {
      out.offsets[f * 16 + m] = (u32)offset;
      u64 w = vorn::image::detail::level_size(cube.width, m);
      offset += w * w * bpp;
    }
  out.data = cube.data;
  out.allocator = a;
  out.byte_size = cube.data_size;
  out.face_size = cube.width;
  out.level_count = cube.num_mips;
  cube.data = nullptr;
}

bool compile_cube(const float* pixels, u32 width, u32 height, u8 layout, u32 face_size, image::CubeResult& out,
                  vn::Allocator* a) {
  if (face_size > kMaxFilterFaceSize) return false;
  Image cube;
  if (!convert_source(cube, pixels, width, height, layout, a)) return false;
  if (face_size == 0 || face_size == cube.width) {
    cube_to_output(out, cube, a);
    return true;
  }
  Image resized;
  if (!vorn::image::detail::make_rgba32f(resized, face_size, face_size, 1, 6, a)) {
    vorn::image::unload(cube, a);
    return false;
  }
  u32 from[6], to[6];
  vorn::image::face_offsets(from, cube);
  vorn::image::face_offsets(to, resized);
  for (u32 f = 0; f < 6; ++f)
    if (!vorn::io::image_resize_rgba32f((const float*)(cube.data + from[f]), (i32)cube.width, (i32)cube.width,
                                        (float*)(resized.data + to[f]), (i32)face_size, (i32)face_size)) {
      vorn::image::unload(cube, a);
      vorn::image::unload(resized, a);
      return false;
    }
  vorn::image::unload(cube, a);
  cube_to_output(out, resized, a);
  return true;
}

bool compile_radiance_cube(const float* pixels, u32 width, u32 height, u8 layout, const RadianceSettings& settings,
                           image::CubeResult& out, vn::Allocator* a) {
  Image cube;
  if (!convert_source(cube, pixels, width, height, layout, a)) return false;
  return filter_radiance(cube, settings, out, a);
}

bool compile_irradiance_cube(const float* pixels, u32 width, u32 height, u8 layout, u32 face_size,
                             image::CubeResult& out, vn::Allocator* a) {
  Image cube;
  if (!convert_source(cube, pixels, width, height, layout, a)) return false;
  return filter_irradiance(cube, face_size, out, a);
}

bool compile_radiance_faces(const float* const faces[6], u32 size, const RadianceSettings& settings,
                            image::CubeResult& out, vn::Allocator* a) {
  Image cube;
  if (!vorn::image::cubemap_from_authored_faces(cube, faces, size, a)) return false;
  return filter_radiance(cube, settings, out, a);
}

bool compile_irradiance_faces(const float* const faces[6], u32 size, u32 face_size, image::CubeResult& out,
                              vn::Allocator* a) {
  Image cube;
  if (!vorn::image::cubemap_from_authored_faces(cube, faces, size, a)) return false;
  return filter_irradiance(cube, face_size, out, a);
}

bool compile_radiance_octahedral(const float* pixels, u32 width, u32 height, u8 layout,
                                 const RadianceSettings& settings, image::CubeResult& out, vn::Allocator* a) {
  u32 E = settings.face_size;
  if (E > kMaxFilterFaceSize) return false;
  Image cube;
  if (!convert_source(cube, pixels, width, height, layout, a)) return false;
  RadianceSettings cube_settings = settings;
  cube_settings.face_size = std::max(1u, E / 3);
  Image filtered;
  bool ok = vorn::image::radiance_filter(filtered, cube_settings.face_size, settings.lighting_model,
                                         settings.exclude_base, (u8)(settings.mip_count & 0xFF), settings.gloss_scale,
                                         settings.gloss_bias, cube, a);
  vorn::image::unload(cube, a);
  if (!ok) return false;
  ImageRef view;
  if (!vorn::image::ref_or_convert(view, TextureFormat::RGBA32F, filtered, a)) {
    vorn::image::unload(filtered, a);
    return false;
  }
  u32 C = view.image.num_mips;
  u32 t = std::max(1u, E);
  u32 L = 1;
  if (E >= 2) {
    u32 log2e = 31 - (u32)__builtin_clz(E);
    L = std::min(16u, 1 + log2e);
  }
  u32 level_offsets[16] = {};
  u64 total = 0;
  for (u32 k = 0; k < L; ++k) {
    level_offsets[k] = (u32)total;
    u64 w = vorn::image::detail::level_size(t, k);
    total += w * w * 16;
  }
  u8* data = vorn::image::detail::allocate(a, total);
  if (!data) {
    vorn::image::unload(view, a);
    vorn::image::unload(filtered, a);
    return false;
  }
  for (u32 k = 0; k < L; ++k)
    encode_octahedral_level((float*)(data + level_offsets[k]), vorn::image::detail::level_size(t, k), view.image,
                            std::min(k, C - 1));
  vorn::image::unload(view, a);
  vorn::image::unload(filtered, a);
  out = image::CubeResult{};
  out.data = data;
  out.allocator = a;
  out.byte_size = total;
  out.face_size = t;
  out.level_count = L;
  for (u32 k = 0; k < L; ++k) out.offsets[k] = level_offsets[k];
  return true;
}

}  // namespace vorn::assets
