// Spherical harmonics of cube maps: the basis of bands 0 to 4, the projection, the lower
// bound of a band 0 to 2 function used to find a deringing window, and the entry points
// that turn an image or six faces into 75 coefficients.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/runtime/assets/images/vorn.assets.cubecompile.h"
#include "core/runtime/assets/images/vorn.image.cubemapfilter.h"
#include "core/runtime/assets/images/vorn.image.internal.h"
#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/core/vn/memory.h"

namespace vorn::image {

namespace sh_detail {

constexpr double kPiD = 3.141592653589793;
constexpr float kBand1 = 0.4886025f;
constexpr float kXy = 1.0925484f;   // xy, yz, xz terms of band 2
constexpr float kZz = 0.31539157f;  // (3z² - 1)
constexpr float kXx = 0.5462742f;   // (x² - y²)
// Newton steps before the bound gives up on a minimum; it converges in a handful.
constexpr u32 kNewtonSteps = 64;

// A unit vector orthogonal to n (unit length), chosen away from n's largest component.
glm::vec3 orthogonal(const glm::vec3& n) {
  glm::vec3 helper = std::fabs(n.x) < 0.9f ? glm::vec3(1, 0, 0) : glm::vec3(0, 1, 0);
  glm::vec3 t(helper.y * n.z - helper.z * n.y, helper.z * n.x - helper.x * n.z, helper.x * n.y - helper.y * n.x);
  return t / std::sqrt(t.x * t.x + t.y * t.y + t.z * t.z);
}

// The band-1 axis (-c3, -c1, c2) / n of a channel, or z when band 1 is zero.
glm::vec3 band1_axis(const float c[9]) {
  glm::vec3 a(-c[3], -c[1], c[2]);
  float n = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
  if (!(n > 0.0f) || !std::isfinite(n)) return glm::vec3(0, 0, 1);
  return a / n;
}

}  // namespace sh_detail

using namespace sh_detail;

void sh_basis(double y[25], const glm::vec3& d) {
  double x = d.x, yy = d.y, z = d.z;
  double x2 = x * x, y2 = yy * yy, z2 = z * z;
  y[0] = 0.28209479177387814;
  y[1] = -0.4886025119029199 * yy;
  y[2] = 0.4886025119029199 * z;
  y[3] = -0.4886025119029199 * x;
  y[4] = 1.0925484305920792 * x * yy;
  y[5] = -1.0925484305920792 * yy * z;
  y[6] = 0.31539156525252005 * (3 * z2 - 1);
  y[7] = -1.0925484305920792 * x * z;
  y[8] = 0.5462742152960396 * (x2 - y2);
  y[9] = -0.5900435899266435 * yy * (3 * x2 - y2);
  y[10] = 2.890611442640554 * x * yy * z;
  y[11] = -0.4570457994644658 * yy * (5 * z2 - 1);
  y[12] = 0.3731763325901154 * z * (5 * z2 - 3);
  y[13] = -0.4570457994644658 * x * (5 * z2 - 1);
  y[14] = 1.445305721320277 * z * (x2 - y2);
  y[15] = -0.5900435899266435 * x * (x2 - 3 * y2);
  y[16] = 2.5033429417967046 * x * yy * (x2 - y2);
  y[17] = -1.7701307697799304 * yy * z * (3 * x2 - y2);
  y[18] = 0.9461746957575601 * x * yy * (7 * z2 - 1);
  y[19] = -0.6690465435572892 * yy * z * (7 * z2 - 3);
  y[20] = 0.10578554691520431 * (35 * z2 * z2 - 30 * z2 + 3);
  y[21] = -0.6690465435572892 * x * z * (7 * z2 - 3);
  y[22] = 0.47308734787878004 * (x2 - y2) * (7 * z2 - 1);
  y[23] = -1.7701307697799304 * x * z * (x2 - 3 * y2);
  y[24] = 0.6258357354491761 * (x2 * x2 - 6 * x2 * y2 + y2 * y2);
}

void sh_project(ShCoefficients& out, const u8* texels, u32 n, const u32 offsets[6], vn::Allocator* a) {
  memset(&out, 0, sizeof(out));
  TexelSample* table = build_texel_table(n, a);
  double total = 0;
  const TexelSample* sample = table;
  for (u32 f = 0; f < 6; ++f) {
    const float* t = (const float*)(texels + offsets[f]);
    for (u64 i = 0; i < (u64)n * n; ++i, ++sample, t += 4) {
      double y[25];
      sh_basis(y, glm::vec3(sample->x, sample->y, sample->z));
      double w = sample->solid_angle;
      for (u32 k = 0; k < 25; ++k) {
        double yw = y[k] * w;
        out.c[k][0] += yw * t[0], out.c[k][1] += yw * t[1], out.c[k][2] += yw * t[2];
      }
      total += w;
    }
  }
  double scale = 4.0 * kPiD / total;
  for (u32 k = 0; k < 25; ++k)
    for (u32 c = 0; c < 3; ++c) out.c[k][c] *= scale;
  a->deallocate(table);
}

// ---- Deringing

float sh_window(u32 band, float w) {
  if (band == 0) return 1.0f;
  if ((float)band >= w) return 0.0f;
  float x = 3.1415927f * (float)band / w;
  float s = std::sin(x) / x;
  return s * s * s * s;
}

float sh_rotate_band1(const float band1[3]) {
  return kBand1 * std::sqrt(band1[0] * band1[0] + band1[1] * band1[1] + band1[2] * band1[2]);
}

void sh_rotate_band2(float out[5], const float c[5], const glm::vec3& axis) {
  // Band 2 as the traceless quadratic form d^T Q d, turned into the frame (ex, ey, axis).
  float q[3][3];
  q[0][1] = q[1][0] = 0.5f * kXy * c[0];
  q[1][2] = q[2][1] = -0.5f * kXy * c[1];
  q[0][2] = q[2][0] = -0.5f * kXy * c[3];
  q[2][2] = 2.0f * kZz * c[2];
  q[0][0] = -kZz * c[2] + kXx * c[4];
  q[1][1] = -kZz * c[2] - kXx * c[4];
  glm::vec3 ex = orthogonal(axis);
  glm::vec3 ey(axis.y * ex.z - axis.z * ex.y, axis.z * ex.x - axis.x * ex.z, axis.x * ex.y - axis.y * ex.x);
  const glm::vec3 frame[3] = {ex, ey, axis};
  float r[3][3];  // r[i][j] = frame_i^T Q frame_j
  for (u32 i = 0; i < 3; ++i)
    for (u32 j = 0; j < 3; ++j) {
      float sum = 0;
      for (u32 p = 0; p < 3; ++p)
        for (u32 k = 0; k < 3; ++k) sum += frame[i][p] * q[p][k] * frame[j][k];
      r[i][j] = sum;
    }
  out[0] = 2.0f * r[0][1] / kXy;
  out[1] = -2.0f * r[1][2] / kXy;
  out[2] = r[2][2] / (2.0f * kZz);
  out[3] = -2.0f * r[0][2] / kXy;
  out[4] = (r[0][0] - r[1][1]) / (2.0f * kXx);
}

float sh_l2_minimum(const float c[9]) {
  for (u32 i = 0; i < 9; ++i)
    if (!std::isfinite(c[i])) return NAN;
  glm::vec3 axis = band1_axis(c);
  const float band1[3] = {c[1], c[2], c[3]};
  float w = sh_rotate_band1(band1);
  float rotated[5];
  sh_rotate_band2(rotated, c + 4, axis);
  float u = kXx * std::sqrt(rotated[0] * rotated[0] + rotated[4] * rotated[4]);
  float v = kXy * std::sqrt(rotated[1] * rotated[1] + rotated[3] * rotated[3]);
  float A = 0.94617474f * rotated[2] + u;
  float base = 0.28209478f * c[0] - 0.31539157f * rotated[2] - u;
  auto q = [&](float z) { return base + w * z + A * z * z; };
  float edges = std::min(q(-1.0f), q(1.0f));
  float estimate = (A > 0.0f && std::fabs(w / (2.0f * A)) <= 1.0f) ? q(-w / (2.0f * A)) : edges;
  estimate -= 0.5f * v;
  if (!(estimate < 0.0f)) return estimate;
  float z = -0.70710677f;
  for (u32 step = 0; step < kNewtonSteps; ++step) {
    float s = std::sqrt(std::max(0.0f, 1.0f - z * z));
    float delta = (z * z - 1.0f) * (s * (2.0f * A * z + w) + v - 2.0f * v * z * z) /
                  (-2.0f * A * s * s * s + 3.0f * v * z - 2.0f * v * z * z * z);
    if (!std::isfinite(delta) || std::fabs(z - delta) > 1.0f) return edges;
    if (std::fabs(delta) <= 0.00001f) return q(z) + v * z * s;
    z -= delta;
  }
  return edges;
}

void sh_dering(ShCoefficients& sh) {
  float windows[3];
  for (u32 ch = 0; ch < 3; ++ch) {
    float lo = 3.0f, hi = ch == 0 ? 13.0f : windows[ch - 1];
    if (ch > 0 && !(windows[ch - 1] > 3.1f)) {
      windows[ch] = std::min(3.0f, windows[ch - 1]);
      continue;
    }
    float start_hi = hi;
    for (u32 step = 0; step < 16 && hi > lo + 0.1f; ++step) {
      float mid = (lo + hi) / 2.0f;
      float c[9];
      for (u32 k = 0; k < 9; ++k) c[k] = (float)sh.c[k][ch] * sh_window(k == 0 ? 0 : k < 4 ? 1 : 2, mid);
      float m = sh_l2_minimum(c);
      if (m < 0.0f)
        hi = mid;
      else
        lo = mid;
    }
    windows[ch] = std::min(lo, start_hi);
  }
  float w = windows[2];
  double band1 = sh_window(1, w), band2 = sh_window(2, w);
  for (u32 ch = 0; ch < 3; ++ch) {
    for (u32 k = 1; k < 4; ++k) sh.c[k][ch] *= band1;
    for (u32 k = 4; k < 9; ++k) sh.c[k][ch] *= band2;
  }
}

// ---- Entry points

bool sh_from_cubemap(ShCoefficients& out, const Image& cube, vn::Allocator* a) {
  if (!is_cubemap(cube) || !holds_layout(cube)) return false;
  ImageRef view;
  if (!ref_or_convert(view, TextureFormat::RGBA32F, cube, a)) return false;
  u32 offsets[kMaxFaces];
  face_offsets(offsets, view.image);
  sh_project(out, view.image.data, view.image.width, offsets, a);
  unload(view, a);
  return true;
}

namespace sh_detail {

bool finish(const Image& cube, float result[75], vn::Allocator* a) {
  ShCoefficients sh;
  if (!sh_from_cubemap(sh, cube, a)) return false;
  sh_dering(sh);
  for (u32 k = 0; k < 25; ++k)
    for (u32 c = 0; c < 3; ++c) result[3 * k + c] = (float)sh.c[k][c];
  return true;
}

}  // namespace sh_detail

bool sh_from_image(const float* pixels, u32 width, u32 height, u8 layout, float result[75], vn::Allocator* a) {
  Image wrapped = assets::wrap_pixels(pixels, width, height, layout);
  if (!wrapped.data) return false;
  Image cube;
  if (!assets::cubemap_from_layout(cube, wrapped, layout, a)) return false;
  bool ok = finish(cube, result, a);
  unload(cube, a);
  return ok;
}

bool sh_from_faces(const float* const faces[6], u32 n, float result[75], vn::Allocator* a) {
  if (!a) a = assets::initialized() ? assets::allocator() : vn::default_allocator();
  Image cube;
  if (!cubemap_from_authored_faces(cube, faces, n, a)) return false;
  bool ok = finish(cube, result, a);
  unload(cube, a);
  return ok;
}

}  // namespace vorn::image
