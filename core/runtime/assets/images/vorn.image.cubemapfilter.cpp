// The radiance and irradiance filters, in order: face tables and texel table, the lobe of a
// level, filter boxes across face edges, the weighted sum (a four-wide inner loop), the
// radiance filter with its task items, the irradiance filter, layout detection and
// authored faces. The harmonics live in vorn.image.sh.cpp.

#include "core/runtime/assets/images/vorn.image.cubemapfilter.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "core/runtime/assets/images/vorn.image.internal.h"
#include "core/runtime/core/vorn.tasks.h"

namespace vorn::image {

const FaceEdge kFaceNeighbours[6][4] = {
    {{4, 1}, {5, 0}, {2, 1}, {3, 1}},  // +X
    {{5, 1}, {4, 0}, {2, 0}, {3, 0}},  // -X
    {{1, 2}, {0, 2}, {5, 2}, {4, 2}},  // +Y
    {{1, 3}, {0, 3}, {4, 3}, {5, 3}},  // -Y
    {{1, 1}, {0, 0}, {2, 3}, {3, 2}},  // +Z
    {{0, 1}, {1, 0}, {2, 2}, {3, 3}},  // -Z
};

const u8 kAuthoredFaceFlip[2][6] = {{1, 1, 0, 0, 1, 1}, {0, 0, 1, 1, 0, 0}};

namespace filter_detail {

constexpr float kPiF = 3.14159265358979323846f;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

glm::vec3 texel_direction(u32 face, u32 column, u32 row, u32 n) {
  float s = (float)(2 * column + 1) / (float)n - 1.0f, t = (float)(2 * row + 1) / (float)n - 1.0f;
  const float(*b)[3] = kFaceUvBasis[face];
  glm::vec3 d(b[2][0] + s * b[0][0] + t * b[1][0], b[2][1] + s * b[0][1] + t * b[1][1],
              b[2][2] + s * b[0][2] + t * b[1][2]);
  return d / std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

double area_element(double a, double b) { return std::atan2(a * b, std::sqrt(a * a + b * b + 1.0)); }

void grow(FaceArea& box, float u, float v) {
  box.min_u = std::min(box.min_u, u);
  box.min_v = std::min(box.min_v, v);
  box.max_u = std::max(box.max_u, u);
  box.max_v = std::max(box.max_v, v);
}

void clamp_box(FaceArea& box) {
  box.min_u = std::max(box.min_u, 0.0f);
  box.min_v = std::max(box.min_v, 0.0f);
  box.max_u = std::min(box.max_u, 1.0f);
  box.max_v = std::min(box.max_v, 1.0f);
}

bool used(const FaceArea& box) {
  return box.min_u != kFaceAreaEmpty && box.min_v != kFaceAreaEmpty && box.max_u != -kFaceAreaEmpty &&
         box.max_v != -kFaceAreaEmpty;
}

// Weighted sums of (r, g, b) and of the weights over rows of source texels.
struct Sums {
  float r = 0, g = 0, b = 0, w = 0;
};

// One row of the planes: texels [first, last] of a row starting at index `row`.
struct Row {
  const float* x;
  const float* y;
  const float* z;
  const float* solid;
  const float* r;
  const float* g;
  const float* b;
};

Row row_of(const float* planes, u64 plane, u64 row) {
  return {planes + row, planes + plane + row, planes + 2 * plane + row, planes + 3 * plane + row,
          planes + 4 * plane + row, planes + 5 * plane + row, planes + 6 * plane + row};
}

// The texels [c, last] one at a time: weight pow(q, power) times the solid angle for every
// texel whose cosine q to d reaches the threshold.
void add_texels(Sums& sums, const Row& row, u32 c, u32 last, const glm::vec3& d, float power, float threshold) {
  for (; c <= last; ++c) {
    float q = row.x[c] * d.x + row.y[c] * d.y + row.z[c] * d.z;
    if (!(q >= threshold)) continue;
    float w = std::pow(q, power) * row.solid[c];
    sums.r += w * row.r[c], sums.g += w * row.g[c], sums.b += w * row.b[c], sums.w += w;
  }
}

#if defined(__x86_64__) || defined(__i386__)
// ln of eight values in (0, 1]; zero gives a very negative number. The mantissa is kept in
// [sqrt(1/2), sqrt(2)) so that values near 1 keep their relative precision.
__attribute__((target("avx2,fma"))) inline __m256 ln8(__m256 q) {
  q = _mm256_max_ps(q, _mm256_set1_ps(1e-30f));
  __m256i bits = _mm256_castps_si256(q);
  __m256i exponent = _mm256_sub_epi32(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(127));
  __m256 m = _mm256_castsi256_ps(
      _mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi32(0x007FFFFF)), _mm256_set1_epi32(0x3F800000)));
  __m256 big = _mm256_cmp_ps(m, _mm256_set1_ps(1.41421356f), _CMP_GT_OQ);
  m = _mm256_blendv_ps(m, _mm256_mul_ps(m, _mm256_set1_ps(0.5f)), big);
  exponent = _mm256_sub_epi32(exponent, _mm256_castps_si256(big));  // big is -1 where set
  // t = (m - 1) / (m + 1) through the reciprocal estimate and one Newton step.
  __m256 den = _mm256_add_ps(m, _mm256_set1_ps(1.0f));
  __m256 inv = _mm256_rcp_ps(den);
  inv = _mm256_mul_ps(inv, _mm256_fnmadd_ps(den, inv, _mm256_set1_ps(2.0f)));
  __m256 t = _mm256_mul_ps(_mm256_sub_ps(m, _mm256_set1_ps(1.0f)), inv);
  __m256 t2 = _mm256_mul_ps(t, t);
  __m256 p = _mm256_set1_ps(1.0f / 11.0f);
  p = _mm256_fmadd_ps(p, t2, _mm256_set1_ps(1.0f / 9.0f));
  p = _mm256_fmadd_ps(p, t2, _mm256_set1_ps(1.0f / 7.0f));
  p = _mm256_fmadd_ps(p, t2, _mm256_set1_ps(1.0f / 5.0f));
  p = _mm256_fmadd_ps(p, t2, _mm256_set1_ps(1.0f / 3.0f));
  p = _mm256_fmadd_ps(p, t2, _mm256_set1_ps(1.0f));
  __m256 ln_m = _mm256_mul_ps(_mm256_mul_ps(p, t), _mm256_set1_ps(2.0f));
  return _mm256_fmadd_ps(_mm256_cvtepi32_ps(exponent), _mm256_set1_ps(0.69314718056f), ln_m);
}

// ln of eight values in [0.9, 1] (others give some negative number) as the series of
// ln(1 - u) in u = 1 - q: cheaper than ln8, and where a lobe's weight still counts
// (power times u at most about 60) its error stays below 1e-6.
__attribute__((target("avx2,fma"))) inline __m256 ln_near_one8(__m256 q) {
  __m256 u = _mm256_sub_ps(_mm256_set1_ps(1.0f), q);
  __m256 p = _mm256_set1_ps(1.0f / 7.0f);
  p = _mm256_fmadd_ps(p, u, _mm256_set1_ps(1.0f / 6.0f));
  p = _mm256_fmadd_ps(p, u, _mm256_set1_ps(1.0f / 5.0f));
  p = _mm256_fmadd_ps(p, u, _mm256_set1_ps(1.0f / 4.0f));
  p = _mm256_fmadd_ps(p, u, _mm256_set1_ps(1.0f / 3.0f));
  p = _mm256_fmadd_ps(p, u, _mm256_set1_ps(1.0f / 2.0f));
  p = _mm256_fmadd_ps(p, u, _mm256_set1_ps(1.0f));
  return _mm256_sub_ps(_mm256_setzero_ps(), _mm256_mul_ps(p, u));
}

// e^x of eight values at or below 0; below -60 gives 0, so that neither the result nor its
// product with a solid angle is ever a subnormal (slow to compute with), and such a weight
// is far below anything a lobe keeps.
__attribute__((target("avx2,fma"))) inline __m256 exp8(__m256 x) {
  __m256 tiny = _mm256_cmp_ps(x, _mm256_set1_ps(-60.0f), _CMP_LT_OQ);
  x = _mm256_max_ps(x, _mm256_set1_ps(-60.0f));
  __m256 n = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504089f)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693145751953125f), x);
  r = _mm256_fnmadd_ps(n, _mm256_set1_ps(1.428606765330187e-06f), r);
  __m256 p = _mm256_set1_ps(1.0f / 5040.0f);
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f / 720.0f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f / 120.0f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f / 24.0f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f / 6.0f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(0.5f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f));
  __m256i scale = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
  return _mm256_andnot_ps(tiny, _mm256_mul_ps(p, _mm256_castsi256_ps(scale)));
}

__attribute__((target("avx2,fma"))) float hsum8(__m256 v) {
  __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  s = _mm_add_ps(s, _mm_movehl_ps(s, s));
  s = _mm_add_ss(s, _mm_shuffle_ps(s, s, 1));
  return _mm_cvtss_f32(s);
}

// The same sums as add_texels over rows [r0, r1] and columns [c0, c1] of face f, eight
// texels at a time; the last few of a row are loaded under a mask.
__attribute__((target("avx2,fma"))) void add_box_avx2(Sums& sums, const float* planes, u64 plane, u32 n, u32 f, u32 r0,
                                                      u32 r1, u32 c0, u32 c1, const glm::vec3& d, float power,
                                                      float threshold) {
  __m256 dx = _mm256_set1_ps(d.x), dy = _mm256_set1_ps(d.y), dz = _mm256_set1_ps(d.z);
  __m256 vp = _mm256_set1_ps(power), vc = _mm256_set1_ps(threshold);
  __m256 sr = _mm256_setzero_ps(), sg = _mm256_setzero_ps(), sb = _mm256_setzero_ps(), sw = _mm256_setzero_ps();
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  u32 width = c1 - c0 + 1, tail = width % 8;
  bool near_one = threshold >= 0.9f;
  __m256i tail_mask = _mm256_cmpgt_epi32(_mm256_set1_epi32((int)tail), lanes);
  for (u32 r = r0; r <= r1; ++r) {
    Row row = row_of(planes, plane, ((u64)f * n + r) * n + c0);
    for (u32 c = 0; c < width; c += 8) {
      bool partial = width - c < 8;
      __m256 x, y, z;
      if (!partial) {
        x = _mm256_loadu_ps(row.x + c), y = _mm256_loadu_ps(row.y + c), z = _mm256_loadu_ps(row.z + c);
      } else {
        x = _mm256_maskload_ps(row.x + c, tail_mask), y = _mm256_maskload_ps(row.y + c, tail_mask);
        z = _mm256_maskload_ps(row.z + c, tail_mask);
      }
      __m256 q = _mm256_fmadd_ps(z, dz, _mm256_fmadd_ps(y, dy, _mm256_mul_ps(x, dx)));
      __m256 pass = _mm256_cmp_ps(q, vc, _CMP_GE_OQ);
      if (partial) pass = _mm256_and_ps(pass, _mm256_castsi256_ps(tail_mask));
      if (_mm256_movemask_ps(pass) == 0) continue;
      __m256i load = _mm256_castps_si256(pass);
      __m256 ln = near_one ? ln_near_one8(q) : ln8(q);
      __m256 w = _mm256_and_ps(pass, _mm256_mul_ps(exp8(_mm256_mul_ps(vp, ln)), _mm256_maskload_ps(row.solid + c, load)));
      sw = _mm256_add_ps(sw, w);
      sr = _mm256_fmadd_ps(w, _mm256_maskload_ps(row.r + c, load), sr);
      sg = _mm256_fmadd_ps(w, _mm256_maskload_ps(row.g + c, load), sg);
      sb = _mm256_fmadd_ps(w, _mm256_maskload_ps(row.b + c, load), sb);
    }
  }
  sums.r += hsum8(sr), sums.g += hsum8(sg), sums.b += hsum8(sb), sums.w += hsum8(sw);
}

bool have_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return yes;
}
#endif

void add_box(Sums& sums, const float* planes, u64 plane, u32 n, u32 f, u32 r0, u32 r1, u32 c0, u32 c1,
             const glm::vec3& d, float power, float threshold) {
#if defined(__x86_64__) || defined(__i386__)
  if (have_avx2()) {
    add_box_avx2(sums, planes, plane, n, f, r0, r1, c0, c1, d, power, threshold);
    return;
  }
#endif
  for (u32 r = r0; r <= r1; ++r) add_texels(sums, row_of(planes, plane, ((u64)f * n + r) * n), c0, c1, d, power, threshold);
}

// Level m of a radiance chain of `levels` levels at destination size D.
struct Lobe {
  float power;
  float cos_threshold;
  float filter_size;
};

Lobe lobe_of(u32 m, u32 levels, u32 dst_size, u8 lighting_model, u8 gloss_scale, u8 gloss_bias) {
  u32 n = detail::level_size(dst_size, m);
  float a_min = std::atan2(1.0f, (float)n);
  float k = 1.0f / (2.0f * (float)n * a_min);
  float p = apply_lighting_model(specular_power(m, levels, gloss_scale, gloss_bias), lighting_model);
  float angle = cosine_power_filter_angle(p);
  angle = angle > kPiF / 2 ? kPiF / 2 : std::max(a_min, angle);
  return {p, std::max(0.0f, std::cos(angle)), std::max(1.0f / (float)n, k * angle)};
}

}  // namespace filter_detail

using namespace filter_detail;

TexelSample* build_texel_table(u32 n, vn::Allocator* a) {
  TexelSample* table = (TexelSample*)detail::allocate(a, 6ull * n * n * sizeof(TexelSample));
  VORN_IMAGE_ASSERT(table, "mem");
  double h = 1.0 / (double)n;
  TexelSample* out = table;
  for (u32 f = 0; f < 6; ++f)
    for (u32 r = 0; r < n; ++r)
      for (u32 c = 0; c < n; ++c, ++out) {
        glm::vec3 d = texel_direction(f, c, r, n);
        double s = (double)((float)(2 * c + 1) / (float)n - 1.0f), t = (double)((float)(2 * r + 1) / (float)n - 1.0f);
        double area = area_element(s + h, t + h) - area_element(s - h, t + h) - area_element(s + h, t - h) +
                      area_element(s - h, t - h);
        *out = {d.x, d.y, d.z, (float)area};
      }
  return table;
}

float* build_radiance_planes(const TexelSample* table, const u8* source, u32 n, const u32 face_offsets[6],
                             vn::Allocator* a) {
  u64 plane = 6ull * n * n;
  float* planes = (float*)detail::allocate(a, 7 * plane * sizeof(float));
  VORN_IMAGE_ASSERT(planes, "mem");
  for (u32 f = 0; f < 6; ++f) {
    const float* texels = (const float*)(source + face_offsets[f]);
    for (u64 i = 0; i < (u64)n * n; ++i) {
      u64 at = (u64)f * n * n + i;
      const TexelSample& s = table[at];
      planes[at] = s.x, planes[plane + at] = s.y, planes[2 * plane + at] = s.z, planes[3 * plane + at] = s.solid_angle;
      for (u32 c = 0; c < 3; ++c) planes[(4 + c) * plane + at] = texels[4 * i + c];
    }
  }
  return planes;
}

// ---- Lobes

float specular_power(u32 level, u32 mip_count, u8 gloss_scale, u8 gloss_bias) {
  float g = std::max(0.0f, 1.0f - (float)level / ((float)mip_count - 1.0000001f));
  return std::exp2((float)gloss_scale * g + (float)gloss_bias);
}

float apply_lighting_model(float power, u8 lighting_model) {
  switch (lighting_model) {
    case 1: return power + 1.0f;
    case 2: return power / 4.0f;
    case 3: return power / 4.0f + 1.0f;
    default: return power;
  }
}

float cosine_power_filter_angle(float power) { return std::acos(std::pow(0.00001f, 1.0f / power)); }

// ---- Filter boxes

void determine_filter_area(FaceArea areas[6], const glm::vec3& d, float w) {
  FaceUv at = direction_to_face_uv(d);
  float u = at.s, v = at.t;
  FaceArea& home = areas[at.face];
  grow(home, u - w, v - w);
  grow(home, u + w, v + w);
  clamp_box(home);
  struct Bleed {
    float amount, lo, hi;
  };
  const Bleed sides[4] = {{w - u, home.min_v, home.max_v},
                          {u + w - 1.0f, home.min_v, home.max_v},
                          {w - v, home.min_u, home.max_u},
                          {v + w - 1.0f, home.min_u, home.max_u}};
  for (u32 side = 0; side < 4; ++side) {
    float amount = sides[side].amount;
    u32 face = at.face;
    // A filter cannot reach round more than the four faces of one belt; the bound only
    // guards against a non-finite size.
    for (u32 step = 0; amount > 0.0f && step < 4; ++step, amount -= 1.0f) {
      FaceEdge next = kFaceNeighbours[face][side];
      face = next.face;
      float lo = sides[side].lo, hi = sides[side].hi;
      if (next.edge == side || next.edge + side == 3) lo = 1.0f - lo, hi = 1.0f - hi;
      FaceArea& box = areas[face];
      switch (next.edge) {
        case 0: grow(box, 0.0f, lo), grow(box, amount, hi); break;
        case 1: grow(box, 1.0f - amount, lo), grow(box, 1.0f, hi); break;
        case 2: grow(box, lo, 0.0f), grow(box, hi, amount); break;
        default: grow(box, lo, 1.0f - amount), grow(box, hi, 1.0f); break;
      }
      clamp_box(box);
    }
  }
}

glm::vec3 process_filter_area(const FaceArea areas[6], const glm::vec3& d, float power, float cos_threshold,
                              const RadianceContext& context) {
  u32 n = context.source_size;
  u64 plane = 6ull * n * n;
  float last = (float)(n - 1);
  Sums sums;
  for (u32 f = 0; f < 6; ++f) {
    const FaceArea& box = areas[f];
    if (!used(box)) continue;
    i64 c0 = (i64)(box.min_u * last), c1 = (i64)(box.max_u * last);
    i64 r0 = (i64)(box.min_v * last), r1 = (i64)(box.max_v * last);
    if (c1 < c0 || r1 < r0) continue;
    add_box(sums, context.planes, plane, n, f, (u32)r0, (u32)r1, (u32)c0, (u32)c1, d, power, cos_threshold);
  }
  if (sums.w != 0.0f) return {sums.r / sums.w, sums.g / sums.w, sums.b / sums.w};
  FaceUv at = direction_to_face_uv(d);
  u32 c = std::min((u32)std::max(at.s * (float)n, 0.0f), n - 1), r = std::min((u32)std::max(at.t * (float)n, 0.0f), n - 1);
  const float* t = (const float*)(context.source + context.face_offsets[at.face]) + 4 * ((u64)r * n + c);
  return {t[0], t[1], t[2]};
}

void radiance_filter_face(const RadianceTask& item, const RadianceContext& context) {
  u32 n = item.face_size;
  for (u32 r = item.row_begin; r < item.row_end; ++r) {
    float* out = item.texels + 4 * (u64)r * n;
    for (u32 c = 0; c < n; ++c, out += 4) {
      glm::vec3 d = texel_direction(item.face, c, r, n);
      FaceArea areas[6] = {kEmptyFaceArea, kEmptyFaceArea, kEmptyFaceArea,
                           kEmptyFaceArea, kEmptyFaceArea, kEmptyFaceArea};
      determine_filter_area(areas, d, item.filter_size);
      glm::vec3 rgb = process_filter_area(areas, d, item.power, item.cos_threshold, context);
      out[0] = rgb.x, out[1] = rgb.y, out[2] = rgb.z, out[3] = 1.0f;
    }
  }
}

void radiance_task_run(u32 start, u32 end, u32, void* user) {
  const RadianceContext& context = *(const RadianceContext*)user;
  for (u32 i = start; i < end; ++i) radiance_filter_face(context.items[i], context);
}

namespace filter_detail {

bool is_filter_source(const Image& src) { return is_cubemap(src) && holds_layout(src); }

// The six faces of level 0 of the destination, box-averaged from the source.
void box_resample_base(const Image& dst, const u32 offsets[kMaxFaces][kMaxMips], const Image& src,
                       const u32 src_faces[6]) {
  u32 S = src.width, D = dst.width;
  float ratio = (float)S / (float)D;
  u32 b = std::max(1u, (u32)ratio);
  for (u32 f = 0; f < 6; ++f) {
    const float* in = (const float*)(src.data + src_faces[f]);
    float* out = (float*)(dst.data + offsets[f][0]);
    for (u32 y = 0; y < D; ++y)
      for (u32 x = 0; x < D; ++x, out += 4) {
        u32 x0 = std::min((u32)(ratio * (float)x), S - b), y0 = std::min((u32)(ratio * (float)y), S - b);
        float sum[3] = {0, 0, 0};
        for (u32 j = 0; j < b; ++j)
          for (u32 i = 0; i < b; ++i) {
            const float* t = in + 4 * ((u64)(y0 + j) * S + x0 + i);
            sum[0] += t[0], sum[1] += t[1], sum[2] += t[2];
          }
        float count = (float)(b * b);
        out[0] = sum[0] / count, out[1] = sum[1] / count, out[2] = sum[2] / count, out[3] = 1.0f;
      }
  }
}

// Bands of rows per face of each level, so that the items carry similar work: a level's work
// grows with its texels times the source texels its filter boxes cover.
void plan_bands(u32 bands[kMaxMips], const Lobe lobes[kMaxMips], u32 first, u32 levels, u32 D, u32 S) {
  double cost[kMaxMips] = {}, total = 0;
  for (u32 m = first; m < levels; ++m) {
    double n = detail::level_size(D, m), box = 2.0 * lobes[m].filter_size * S;
    cost[m] = n * n * std::clamp(box * box, 1.0, 6.0 * S * S);
    total += cost[m];
  }
  u32 workers = vorn::tasks::initialized() ? vorn::tasks::thread_count() : 1;
  double target = 24.0 * std::max(1u, workers);  // items over all levels and faces
  for (u32 m = first; m < levels; ++m) {
    u32 n = detail::level_size(D, m);
    double want = total > 0 ? std::ceil(cost[m] / total * target / 6.0) : 1.0;
    bands[m] = (u32)std::clamp(want, 1.0, (double)n);
  }
}

void run_items(vorn::tasks::JobFn fn, u32 count, void* user) {
  if (count == 0) return;
  if (vorn::tasks::initialized())
    vorn::tasks::run_wait(fn, count, user);
  else
    fn(0, count, 0, user);
}

}  // namespace filter_detail

bool radiance_filter(Image& dst, u32 dst_face_size, u8 lighting_model, u8 exclude_base, u8 mip_count,
                     u8 gloss_scale, u8 gloss_bias, const Image& src, vn::Allocator* a) {
  if (!is_filter_source(src)) {
    spdlog::warn("cubemap / radiance / input image is not a cubemap\n");
    return false;
  }
  u32 S = src.width, D = dst_face_size ? dst_face_size : src.width;
  if (D > kMaxFilterFaceSize) {
    spdlog::warn("cubemap / radiance / face size {} is above the limit of {}\n", D, kMaxFilterFaceSize);
    return false;
  }
  ImageRef view;
  if (!ref_or_convert(view, TextureFormat::RGBA32F, src, a)) return false;
  u32 M = (u8)(u32)(std::log2((float)D) + 1.0f);
  if (mip_count != 0 && mip_count < M) M = mip_count;
  M = std::min(M, kMaxMips);
  u32 base = exclude_base ? 1 : 0;
  Image result;
  VORN_IMAGE_ASSERT(detail::make_rgba32f(result, D, D, M, 6, a), "dstData");
  spdlog::info("cubemap / radiance / filter srcFaceSize={} dstFaceSize={} mipCount={} excludeBase={}\n", S, D, M,
               base);
  u32 offsets[kMaxFaces][kMaxMips], src_faces[kMaxFaces];
  mip_offsets(offsets, result);
  face_offsets(src_faces, view.image);
  if (base) box_resample_base(result, offsets, view.image, src_faces);
  if (M > base) {
    TexelSample* table = build_texel_table(S, a);
    auto start = std::chrono::steady_clock::now();
    Lobe lobes[kMaxMips];
    for (u32 m = base; m < M; ++m) lobes[m] = lobe_of(m, M, D, lighting_model, gloss_scale, gloss_bias);
    u32 bands[kMaxMips];
    plan_bands(bands, lobes, base, M, D, S);
    u32 count = 0;
    for (u32 m = base; m < M; ++m) count += 6 * bands[m];
    RadianceTask* items = (RadianceTask*)detail::allocate(a, (u64)count * sizeof(RadianceTask));
    VORN_IMAGE_ASSERT(items, "tasks");
    RadianceTask* item = items;
    for (u32 m = base; m < M; ++m) {
      u32 n = detail::level_size(D, m), rows = (n + bands[m] - 1) / bands[m];
      for (u32 f = 0; f < 6; ++f)
        for (u32 r = 0; r < n; r += rows, ++item)
          *item = {(float*)(result.data + offsets[f][m]), n, r, std::min(n, r + rows), (u8)f,
                   lobes[m].filter_size, lobes[m].power, lobes[m].cos_threshold};
    }
    count = (u32)(item - items);
    float* planes = build_radiance_planes(table, view.image.data, S, src_faces, a);
    RadianceContext context{items, table, view.image.data, S, {}, planes};
    memcpy(context.face_offsets, src_faces, sizeof(context.face_offsets));
    run_items(radiance_task_run, count, &context);
    if ((D >> (M - 1)) < 2) {
      float mean[3] = {0, 0, 0};
      for (u32 f = 0; f < 6; ++f) {
        const float* t = (const float*)(result.data + offsets[f][M - 1]);
        for (u32 i = 0; i < 3; ++i) mean[i] += t[i];
      }
      for (u32 i = 0; i < 3; ++i) mean[i] /= 6.0f;
      for (u32 f = 0; f < 6; ++f) memcpy(result.data + offsets[f][M - 1], mean, sizeof(mean));
    }
    spdlog::info("cubemap / radiance / done tasks={} time={:.3f}s\n", count, seconds_since(start));
    a->deallocate(items);
    a->deallocate(planes);
    a->deallocate(table);
  }
  unload(view, a);
  return detail::finish_as(dst, result, src.format, a);
}

// ---- Irradiance

bool irradiance_filter(Image& dst, u32 dst_face_size, const Image& src, vn::Allocator* a) {
  if (!is_filter_source(src)) return false;
  u32 S = src.width, D = dst_face_size ? dst_face_size : src.width;
  if (D > kMaxFilterFaceSize) {
    spdlog::warn("cubemap / irradiance / face size {} is above the limit of {}\n", D, kMaxFilterFaceSize);
    return false;
  }
  ImageRef view;
  if (!ref_or_convert(view, TextureFormat::RGBA32F, src, a)) return false;
  u32 src_faces[kMaxFaces];
  face_offsets(src_faces, view.image);
  ShCoefficients sh;
  sh_project(sh, view.image.data, S, src_faces, a);
  Image result;
  VORN_IMAGE_ASSERT(detail::make_rgba32f(result, D, D, 1, 6, a), "dstData");
  TexelSample* table = build_texel_table(D, a);
  auto start = std::chrono::steady_clock::now();
  spdlog::info("cubemap / irradiance / filter srcFaceSize={} dstFaceSize={}\n", S, D);
  const double band_weight[5] = {1.0, (double)(2.0f / 3.0f), 0.25, 0.0, (double)(-1.0f / 24.0f)};
  double weight[25];
  for (u32 l = 0, k = 0; l < 5; ++l)
    for (u32 m = 0; m < 2 * l + 1; ++m, ++k) weight[k] = band_weight[l];
  float* out = (float*)result.data;
  u64 texels = 6ull * D * D;
  for (u64 i = 0; i < texels; ++i, out += 4) {
    double y[25], e[3] = {0, 0, 0};
    sh_basis(y, glm::vec3(table[i].x, table[i].y, table[i].z));
    for (u32 k = 0; k < 25; ++k)
      for (u32 c = 0; c < 3; ++c) e[c] += weight[k] * sh.c[k][c] * y[k];
    out[0] = (float)e[0], out[1] = (float)e[1], out[2] = (float)e[2], out[3] = 1.0f;
  }
  spdlog::info("cubemap / irradiance / done {:.3f}s\n", seconds_since(start));
  a->deallocate(table);
  unload(view, a);
  return detail::finish_as(dst, result, src.format, a);
}

// ---- Source layouts

u8 detect_layout(u32 width, u32 height) {
  if (width == 0 || height == 0) return 0;
  float ratio = (float)width / (float)height;
  if (std::fabs(ratio - 2.0f) < 0.00001f) return 1;
  if (std::fabs(ratio - 4.0f / 3.0f) < 0.0001f) return 2;
  if (std::fabs(ratio - 0.75f) < 0.0001f) return 3;
  if ((u64)width == 6ull * height) return 4;
  if ((u64)height == 6ull * width) return 5;
  if (width == height) return 8;
  return 0;
}

bool cubemap_from_authored_faces(Image& dst, const float* const faces[6], u32 n, vn::Allocator* a) {
  if (n == 0 || n > kMaxFilterFaceSize) return false;
  for (u32 f = 0; f < 6; ++f)
    if (!faces[f]) return false;
  Image result;
  VORN_IMAGE_ASSERT(detail::make_rgba32f(result, n, n, 1, 6, a), "data");
  float* out = (float*)result.data;
  for (u32 f = 0; f < 6; ++f)
    for (u32 y = 0; y < n; ++y)
      for (u32 x = 0; x < n; ++x, out += 4) {
        u32 sx = kAuthoredFaceFlip[0][f] ? n - 1 - x : x, sy = kAuthoredFaceFlip[1][f] ? n - 1 - y : y;
        memcpy(out, faces[f] + 4 * ((u64)sy * n + sx), 16);
      }
  move(dst, result, a);
  return true;
}

}  // namespace vorn::image
