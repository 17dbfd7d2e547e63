// Suite "cubemapfilter": the texel table and neighbour table against the face geometry, the
// radiance filter against a brute-force lobe sum, the irradiance filter against a function
// whose convolution is known, the harmonic projection, the deringing windows and bound, the
// layout codes and authored-face flips.

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/assets/images/vorn.image.cubemapfilter.h"
#include "core/runtime/assets/images/vorn.image.tests.h"
#include "core/runtime/core/vorn.core.h"
#include "core/runtime/core/vorn.tasks.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("cubemapfilter");

namespace {

using namespace vorn::image;
using vorn::image::testing::CountingAllocator;

constexpr double kPi = 3.141592653589793;


glm::vec3 unit(glm::vec3 v) { return v / std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
float dot3(const glm::vec3& a, const glm::vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The direction through the centre of texel (c, r) of a face of size n.
glm::vec3 centre(u32 face, u32 c, u32 r, u32 n) {
  return unit(face_uv_to_direction(face, ((float)c + 0.5f) / (float)n, ((float)r + 0.5f) / (float)n));
}

// A six-face RGBA32F cube of size n whose texel colour is fn(direction).
template <class Fn>
Image cube_of(u32 n, vn::Allocator* a, Fn fn) {
  Image image;
  create(image, n, n, 0, 1, 6, TextureFormat::RGBA32F, a);
  float* t = (float*)image.data;
  for (u32 f = 0; f < 6; ++f)
    for (u32 r = 0; r < n; ++r)
      for (u32 c = 0; c < n; ++c, t += 4) {
        glm::vec3 rgb = fn(centre(f, c, r, n));
        t[0] = rgb.x, t[1] = rgb.y, t[2] = rgb.z, t[3] = 0.25f;
      }
  return image;
}

const float* level_texels(const Image& image, u32 face, u32 level) {
  u32 offsets[kMaxFaces][kMaxMips];
  mip_offsets(offsets, image);
  return (const float*)(image.data + offsets[face][level]);
}

// Largest difference of r, g, b from a colour over every texel of every face and level.
float spread_from(const Image& image, const glm::vec3& colour, bool* alpha_one) {
  float worst = 0;
  *alpha_one = true;
  for (u32 f = 0; f < 6; ++f)
    for (u32 m = 0; m < image.num_mips; ++m) {
      u32 n = std::max(1u, image.width >> m);
      const float* t = level_texels(image, f, m);
      for (u64 i = 0; i < (u64)n * n; ++i, t += 4) {
        worst = std::max({worst, std::fabs(t[0] - colour.x), std::fabs(t[1] - colour.y), std::fabs(t[2] - colour.z)});
        if (t[3] != 1.0f) *alpha_one = false;
      }
    }
  return worst;
}

// ---- Geometry

void geometry() {
  CountingAllocator a;
  for (u32 n : {1u, 3u, 16u}) {
    TexelSample* table = build_texel_table(n, &a);
    double total = 0, worst_length = 0;
    bool in_order = true;
    for (u32 f = 0; f < 6; ++f)
      for (u32 r = 0; r < n; ++r)
        for (u32 c = 0; c < n; ++c) {
          const TexelSample& s = table[((u64)f * n + r) * n + c];
          total += s.solid_angle;
          worst_length = std::max(worst_length, std::fabs(std::sqrt((double)s.x * s.x + s.y * s.y + s.z * s.z) - 1));
          if (dot3(glm::vec3(s.x, s.y, s.z), centre(f, c, r, n)) < 0.99999f) in_order = false;
        }
    std::string size = " (n = " + std::to_string(n) + ")";
    EXPECT("texel solid angles cover the sphere" + size, std::fabs(total - 4 * kPi) < 1e-4);
    EXPECT("texel directions are unit length" + size, worst_length < 1e-6);
    EXPECT("texel directions run face-major then row-major through texel centres" + size, in_order);
    a.deallocate(table);
  }
  TexelSample* table = build_texel_table(8, &a);
  EXPECT("a corner texel covers less solid angle than a centre texel", table[0].solid_angle < table[3 * 8 + 3].solid_angle);
  a.deallocate(table);

  // Each edge meets its neighbour's edge along the same line of directions, and the table
  // is symmetric.
  const float at[4][2] = {{0, 0.25f}, {1, 0.25f}, {0.25f, 0}, {0.25f, 1}};
  for (u32 f = 0; f < 6; ++f)
    for (u32 e = 0; e < 4; ++e) {
      FaceEdge n = kFaceNeighbours[f][e];
      std::string where = "face " + std::to_string(f) + " edge " + std::to_string(e);
      EXPECT("neighbour table is symmetric: " + where,
            kFaceNeighbours[n.face][n.edge].face == f && kFaceNeighbours[n.face][n.edge].edge == e);
      glm::vec3 p = unit(face_uv_to_direction(f, at[e][0], at[e][1]));
      float fixed = 0.25f, flipped = 0.75f;
      bool ok = false;
      for (float k : {fixed, flipped}) {
        float u = n.edge == 0 ? 0 : n.edge == 1 ? 1 : k, v = n.edge == 2 ? 0 : n.edge == 3 ? 1 : k;
        if (dot3(p, unit(face_uv_to_direction(n.face, u, v))) > 0.99999f) ok = true;
      }
      EXPECT("a point on the edge lies on the neighbour's edge: " + where, ok);
    }

  // Boxes: a small square stays on its face; a wide one reaches round the belt.
  {
    FaceArea areas[6] = {kEmptyFaceArea, kEmptyFaceArea, kEmptyFaceArea, kEmptyFaceArea, kEmptyFaceArea, kEmptyFaceArea};
    determine_filter_area(areas, glm::vec3(1, 0, 0), 0.1f);
    u32 used = 0;
    for (u32 f = 0; f < 6; ++f) used += areas[f].min_u != kFaceAreaEmpty;
    EXPECT("a small square at a face centre covers its own face only",
          used == 1 && std::fabs(areas[0].min_u - 0.4f) < 1e-6f && std::fabs(areas[0].max_v - 0.6f) < 1e-6f);
  }
  {
    FaceArea areas[6] = {kEmptyFaceArea, kEmptyFaceArea, kEmptyFaceArea, kEmptyFaceArea, kEmptyFaceArea, kEmptyFaceArea};
    determine_filter_area(areas, unit(face_uv_to_direction(0, 0.2f, 0.5f)), 1.4f);
    // Left of +X is +Z (its right edge), then -X (its right edge): 1.2 face widths; right
    // of +X is -Z (its left edge): 0.6.
    EXPECT("a wide square covers the first neighbour whole", areas[4].min_u == 0.0f && areas[4].max_u == 1.0f);
    EXPECT("a wide square walks on into the second neighbour by the rest",
          std::fabs(areas[1].min_u - 0.8f) < 1e-5f && areas[1].max_u == 1.0f);
    EXPECT("the other side reaches only as far as its amount",
          areas[5].min_u == 0.0f && std::fabs(areas[5].max_u - 0.6f) < 1e-5f);
  }
  {
    // Near the left edge of +X: the box spills onto the right edge of +Z.
    FaceArea areas[6] = {kEmptyFaceArea, kEmptyFaceArea, kEmptyFaceArea, kEmptyFaceArea, kEmptyFaceArea, kEmptyFaceArea};
    glm::vec3 d = unit(face_uv_to_direction(0, 0.05f, 0.5f));
    determine_filter_area(areas, d, 0.1f);
    EXPECT("a square over an edge spills into the neighbour's facing edge",
          std::fabs(areas[4].min_u - 0.95f) < 1e-4f && areas[4].max_u == 1.0f && areas[0].min_u == 0.0f &&
              areas[5].min_u == kFaceAreaEmpty);
  }
  EXPECT("no allocation outlives the table", a.live() == 0 && !a.odd_request);
}

// ---- Radiance

// The filtered value of one direction summed over every source texel (no boxes).
glm::vec3 brute_force(const Image& src, const glm::vec3& d, float power, float threshold) {
  u32 n = src.width;
  CountingAllocator a;
  TexelSample* table = build_texel_table(n, &a);
  double sum[3] = {0, 0, 0}, weights = 0;
  for (u32 f = 0; f < 6; ++f) {
    const float* t = level_texels(src, f, 0);
    for (u64 i = 0; i < (u64)n * n; ++i) {
      const TexelSample& s = table[f * n * n + i];
      double q = s.x * d.x + s.y * d.y + s.z * d.z;
      if (q < threshold) continue;
      double w = std::pow(q, (double)power) * s.solid_angle;
      for (u32 c = 0; c < 3; ++c) sum[c] += w * t[4 * i + c];
      weights += w;
    }
  }
  a.deallocate(table);
  return {(float)(sum[0] / weights), (float)(sum[1] / weights), (float)(sum[2] / weights)};
}

void radiance() {
  CountingAllocator a;
  const glm::vec3 colour(0.25f, 0.5f, 2.0f);
  Image uniform = cube_of(8, &a, [&](const glm::vec3&) { return colour; });

  {
    vorn::test::LogCapture log;
    Image out;
    bool ok = radiance_filter(out, 0, 1, 0, 0, 10, 1, uniform, &a);
    bool alpha_one = false;
    EXPECT("a uniform source gives a uniform chain at the source size",
          ok && out.width == 8 && out.num_mips == 4 && out.num_faces == 6 && spread_from(out, colour, &alpha_one) < 1e-5f);
    EXPECT("every radiance texel has alpha 1", alpha_one);
    EXPECT("the filter logs its sizes and its end",
          log.has("cubemap / radiance / filter srcFaceSize=8 dstFaceSize=8 mipCount=4 excludeBase=0") &&
              log.has("cubemap / radiance / done tasks="));
    unload(out, &a);
  }

  struct Levels {
    u32 size;
    u8 limit;
    u32 levels;
  } levels[] = {{256, 0, 9}, {100, 0, 7}, {256, 4, 4}, {1, 0, 1}, {3, 0, 2}};
  Image tiny = cube_of(2, &a, [&](const glm::vec3& d) { return glm::vec3(d.x + 1, d.y + 1, d.z + 1); });
  for (const Levels& c : levels) {
    Image out;
    bool ok = radiance_filter(out, c.size, 0, 0, c.limit, 10, 1, tiny, &a);
    EXPECT("level count of size " + std::to_string(c.size) + " limit " + std::to_string(c.limit),
          ok && out.num_mips == c.levels && out.width == c.size);
    if (ok && (c.size >> (c.levels - 1)) < 2) {
      const float* first = level_texels(out, 0, c.levels - 1);
      bool same = true;
      for (u32 f = 1; f < 6; ++f)
        if (memcmp(level_texels(out, f, c.levels - 1), first, 12) != 0) same = false;
      EXPECT("the six 1x1 texels share one colour (size " + std::to_string(c.size) + ")", same);
    }
    unload(out, &a);
  }

  // A light around +Z: bright there at every level, dark opposite at the sharp levels.
  Image filtered;
  Image spot = cube_of(16, &a, [](const glm::vec3& d) { return d.z > 0.9f ? glm::vec3(10, 10, 10) : glm::vec3(0); });
  bool ok = radiance_filter(filtered, 16, 0, 0, 0, 10, 1, spot, &a);
  const float* plus_z = ok ? level_texels(filtered, 4, 0) + 4 * (8 * 16 + 8) : nullptr;
  const float* minus_z = ok ? level_texels(filtered, 5, 0) + 4 * (8 * 16 + 8) : nullptr;
  EXPECT("a light at +Z stays at +Z", ok && plus_z[0] > 9.0f && minus_z[0] == 0.0f);
  const float* coarse = ok ? level_texels(filtered, 4, 3) : nullptr;
  const float* coarse_back = ok ? level_texels(filtered, 5, 3) : nullptr;
  EXPECT("coarse levels spread it but keep it brightest at +Z", ok && coarse[0] > 0.0f && coarse[0] > coarse_back[0]);
  unload(filtered, &a);

  // Exclude base: level 0 averages 2x2 source texels; one level means no job at all.
  Image marked = cube_of(8, &a, [](const glm::vec3& d) { return glm::vec3(d.x * 3 + 4, d.y * d.y, d.z); });
  {
    vorn::test::LogCapture log;
    ok = radiance_filter(filtered, 4, 0, 1, 1, 10, 1, marked, &a);
    bool averaged = ok && filtered.num_mips == 1;
    for (u32 f = 0; averaged && f < 6; ++f)
      for (u32 y = 0; y < 4; ++y)
        for (u32 x = 0; x < 4; ++x) {
          const float* src = level_texels(marked, f, 0);
          const float* got = level_texels(filtered, f, 0) + 4 * (y * 4 + x);
          for (u32 c = 0; c < 3; ++c) {
            float want = (src[4 * ((2 * y) * 8 + 2 * x) + c] + src[4 * ((2 * y) * 8 + 2 * x + 1) + c] +
                          src[4 * ((2 * y + 1) * 8 + 2 * x) + c] + src[4 * ((2 * y + 1) * 8 + 2 * x + 1) + c]) /
                         4;
            if (std::fabs(got[c] - want) > 1e-5f) averaged = false;
          }
          if (got[3] != 1.0f) averaged = false;
        }
    EXPECT("exclude base at half size averages 2x2 source texels", averaged);
    EXPECT("exclude base with one level runs no job", ok && !log.has("cubemap / radiance / done"));
    unload(filtered, &a);
  }

  // Refusals leave the destination alone; a stored format comes back in that format.
  {
    vorn::test::LogCapture log;
    Image one_face;
    create(one_face, 8, 8, 0xFFFFFFFF, 1, 1, TextureFormat::RGBA32F, &a);
    Image keep = uniform;
    EXPECT("a one-face source is refused with a warning",
          !radiance_filter(keep, 0, 0, 0, 0, 10, 1, one_face, &a) && keep.data == uniform.data &&
              log.has("cubemap / radiance / input image is not a cubemap"));
    EXPECT("a face size above the limit is refused",
          !radiance_filter(keep, kMaxFilterFaceSize + 1, 0, 0, 0, 10, 1, uniform, &a) && keep.data == uniform.data);
    Image short_data = uniform;
    short_data.data_size = 16;
    EXPECT("a source whose data is too short is refused", !radiance_filter(keep, 0, 0, 0, 0, 10, 1, short_data, &a));
    unload(one_face, &a);
    Image half;
    convert(half, TextureFormat::RGBA16F, uniform, &a);
    ok = radiance_filter(filtered, 4, 0, 0, 0, 10, 1, half, &a);
    EXPECT("a half-float source gives a half-float chain", ok && filtered.format == TextureFormat::RGBA16F);
    unload(filtered, &a);
    unload(half, &a);
  }
  for (Image* image : {&uniform, &tiny, &spot, &marked}) unload(*image, &a);
  EXPECT("every buffer is released", a.live() == 0 && !a.odd_request);
}

// Against the lobe summed over the whole sphere: the boxes must find every texel that
// carries weight, across edges and corners. Run on the task workers (started here when they
// are not running), the bands of every face and level must add up to the same result as
// on this thread alone.
void radiance_on_workers() {
  CountingAllocator a;
  Image smooth = cube_of(16, &a, [](const glm::vec3& d) {
    return glm::vec3(1.5f + d.x + 0.5f * d.y * d.z, 1.0f + 0.8f * d.y * d.y, 2.0f - d.z + 0.3f * d.x * d.y);
  });
  Image alone;
  bool alone_ok;
  {
    // The single-thread result, with a running task system paused and put back as it was.
    bool was_running = vorn::tasks::initialized();
    const vorn::tasks::FrameHooks* hooks = vorn::tasks::frame_hooks();
    if (was_running) vorn::tasks::shutdown();
    alone_ok = radiance_filter(alone, 8, 1, 0, 0, 10, 1, smooth, &a);
    if (was_running) {
      vorn::tasks::init();
      vorn::tasks::set_frame_hooks(hooks);
    }
  }
  bool started = false;
  if (!vorn::tasks::initialized() && vorn::core::alloc()) {
    vorn::tasks::init();
    started = true;
  }
  if (!vorn::tasks::initialized() || vorn::tasks::thread_count() < 2)
    VORN_SKIP(kSuite, "radiance on the task workers", "the task system has no workers here");
  Image filtered;
  bool ok = radiance_filter(filtered, 8, 1, 0, 0, 10, 1, smooth, &a);
  if (started) vorn::tasks::shutdown();
  EXPECT("a smooth source filters", ok && filtered.num_mips == 4);
  EXPECT("the workers give exactly the single-thread result",
        ok && alone_ok && filtered.data_size == alone.data_size && memcmp(filtered.data, alone.data, alone.data_size) == 0);
  float worst = 0;
  for (u32 m = 0; ok && m < 3; ++m) {
    u32 n = 8 >> m;
    float p = apply_lighting_model(specular_power(m, 4, 10, 1), 1);
    float angle = cosine_power_filter_angle(p), a_min = std::atan2(1.0f, (float)n);
    angle = angle > (float)kPi / 2 ? (float)kPi / 2 : std::max(a_min, angle);
    for (u32 f = 0; f < 6; ++f)
      for (u32 r = 0; r < n; ++r)
        for (u32 c = 0; c < n; ++c) {
          glm::vec3 want = brute_force(smooth, centre(f, c, r, n), p, std::max(0.0f, std::cos(angle)));
          const float* got = level_texels(filtered, f, m) + 4 * (r * n + c);
          worst = std::max({worst, std::fabs(got[0] - want.x) / want.x, std::fabs(got[1] - want.y) / want.y,
                            std::fabs(got[2] - want.z) / want.z});
        }
  }
  EXPECT("levels 0 to 2 match the lobe summed over every texel (worst " + std::to_string(worst) + ")",
        ok && worst < 0.01f);
  unload(filtered, &a);
  unload(alone, &a);
  unload(smooth, &a);
  EXPECT("every buffer is released", a.live() == 0 && !a.odd_request);
}

// The weighted sum over given boxes against the same sum in double precision with the
// library pow: the inner loop's own ln and exp must keep the weights within 1e-5.
void weighted_sums() {
  CountingAllocator a;
  const u32 S = 64;
  Image source = cube_of(S, &a, [](const glm::vec3& d) {
    return glm::vec3(1.0f + 0.9f * std::sin(9 * d.x + 3 * d.y), 2.0f + std::cos(7 * d.z), 0.5f + 0.4f * d.x * d.y);
  });
  TexelSample* table = build_texel_table(S, &a);
  u32 faces[6];
  face_offsets(faces, source);
  float* planes = build_radiance_planes(table, source.data, S, faces, &a);
  RadianceContext context{nullptr, table, source.data, S, {}, planes};
  memcpy(context.face_offsets, faces, sizeof(faces));
  struct Lobe {
    float power, threshold, size;
  } lobes[] = {{2049, 0.99437f, 0.06f}, {440, 0.9740f, 0.12f}, {45, 0.7735f, 0.35f}, {3, 0.0f, 1.0f}};
  const glm::vec3 directions[] = {unit({1, 0.2f, -0.1f}), unit({0.7f, 0.7f, 0.1f}), unit({-0.3f, -0.5f, 0.8f}),
                                  unit({0.577f, -0.577f, 0.577f})};
  float worst = 0;
  for (const Lobe& lobe : lobes)
    for (const glm::vec3& d : directions) {
      FaceArea areas[6] = {kEmptyFaceArea, kEmptyFaceArea, kEmptyFaceArea, kEmptyFaceArea, kEmptyFaceArea, kEmptyFaceArea};
      determine_filter_area(areas, d, lobe.size);
      glm::vec3 got = process_filter_area(areas, d, lobe.power, lobe.threshold, context);
      double sum[3] = {0, 0, 0}, weights = 0;
      for (u32 f = 0; f < 6; ++f) {
        const FaceArea& box = areas[f];
        if (box.min_u == kFaceAreaEmpty) continue;
        u32 c0 = (u32)(box.min_u * (S - 1)), c1 = (u32)(box.max_u * (S - 1));
        u32 r0 = (u32)(box.min_v * (S - 1)), r1 = (u32)(box.max_v * (S - 1));
        const float* texels = level_texels(source, f, 0);
        for (u32 r = r0; r <= r1; ++r)
          for (u32 c = c0; c <= c1; ++c) {
            const TexelSample& t = table[((u64)f * S + r) * S + c];
            float q = t.x * d.x + t.y * d.y + t.z * d.z;
            if (!(q >= lobe.threshold)) continue;
            double w = std::pow((double)q, (double)lobe.power) * t.solid_angle;
            for (u32 k = 0; k < 3; ++k) sum[k] += w * texels[4 * ((u64)r * S + c) + k];
            weights += w;
          }
      }
      for (u32 k = 0; k < 3; ++k) worst = std::max(worst, (float)std::fabs(got[k] / (sum[k] / weights) - 1.0));
    }
  EXPECT("weighted sums match double precision pow (worst relative " + std::to_string(worst) + ")", worst < 1e-5f);
  // No texel reaches the threshold: the nearest source texel, the last column for a
  // direction on the edge between +X and -Z.
  {
    FaceArea areas[6] = {kEmptyFaceArea, kEmptyFaceArea, kEmptyFaceArea, kEmptyFaceArea, kEmptyFaceArea, kEmptyFaceArea};
    glm::vec3 d = unit({1, 0, -1});
    determine_filter_area(areas, d, 0.05f);
    glm::vec3 got = process_filter_area(areas, d, 8.0f, 2.0f, context);
    const float* want = level_texels(source, 0, 0) + 4 * (32 * S + S - 1);
    EXPECT("with no texel over the threshold the nearest texel is copied (last column on an edge)",
          got.x == want[0] && got.y == want[1] && got.z == want[2]);
  }
  a.deallocate(planes);
  a.deallocate(table);
  unload(source, &a);
  EXPECT("every buffer is released", a.live() == 0 && !a.odd_request);
}

// ---- Lobe helpers

void lobes() {
  EXPECT("gloss 10/1: level 0 of 10 has power 2048", std::fabs(specular_power(0, 10, 10, 1) - 2048.0f) < 0.01f);
  EXPECT("gloss 10/1: the last level has power 2", std::fabs(specular_power(9, 10, 10, 1) - 2.0f) < 1e-4f);
  EXPECT("a single level counts as glossy", std::fabs(specular_power(0, 1, 10, 1) - 2048.0f) < 0.01f);
  struct Model {
    u8 model;
    float want;
  } models[] = {{0, 64}, {1, 65}, {2, 16}, {3, 17}, {9, 64}};
  for (const Model& m : models)
    EXPECT("lighting model " + std::to_string(m.model), apply_lighting_model(64, m.model) == m.want);
  for (float p : {2.0f, 64.0f, 2048.0f}) {
    float angle = cosine_power_filter_angle(p);
    EXPECT("the lobe falls to 0.00001 at its filter angle (power " + std::to_string(p) + ")",
          std::fabs(std::pow(std::cos(angle), p) - 0.00001f) < 1e-6f);
  }
}

// ---- Irradiance and harmonics

void irradiance() {
  CountingAllocator a;
  const glm::vec3 colour(0.3f, 1.0f, 4.0f);
  Image uniform = cube_of(32, &a, [&](const glm::vec3&) { return colour; });
  Image out;
  bool ok = irradiance_filter(out, 0, uniform, &a);
  bool alpha_one = false;
  EXPECT("a uniform source gives a uniform irradiance cube of its colour at the source size",
        ok && out.width == 32 && out.num_mips == 1 && spread_from(out, colour, &alpha_one) < 1e-4f * 4 && alpha_one);
  unload(out, &a);

  // 1 + z/2 convolves (divided by pi) to 1 + z/3.
  Image linear = cube_of(32, &a, [](const glm::vec3& d) { return glm::vec3(1 + 0.5f * d.z, 1 - 0.5f * d.x, 2); });
  ok = irradiance_filter(out, 6, linear, &a);
  float worst = 0;
  for (u32 f = 0; ok && f < 6; ++f)
    for (u32 r = 0; r < 6; ++r)
      for (u32 c = 0; c < 6; ++c) {
        glm::vec3 d = centre(f, c, r, 6);
        const float* t = level_texels(out, f, 0) + 4 * (r * 6 + c);
        worst = std::max({worst, std::fabs(t[0] - (1 + d.z / 3)), std::fabs(t[1] - (1 - d.x / 3)), std::fabs(t[2] - 2)});
      }
  EXPECT("a linear source convolves to a third of its slope (worst " + std::to_string(worst) + ")", ok && worst < 2e-3f);
  unload(out, &a);

  // A light around +Z: brightest at +Z, falling off smoothly towards the side; far from it
  // only the small ripple of the five bands is left (it may dip below 0).
  Image spot = cube_of(16, &a, [](const glm::vec3& d) { return d.z > 0.9f ? glm::vec3(10, 10, 10) : glm::vec3(0); });
  ok = irradiance_filter(out, 16, spot, &a);
  bool falling = ok;
  float last = 1e30f, peak = 0, ripple = 0;
  for (int i = 0; ok && i <= 16; ++i) {
    float angle = (float)kPi * i / 16;
    glm::vec3 d(std::sin(angle), 0, std::cos(angle));
    float value[4];
    get_texel_in_direction(value, TextureFormat::RGBA32F, d, 0, out);
    if (i == 0) peak = value[0];
    if (i <= 10 && value[0] > last + 1e-4f) falling = false;
    if (i > 10) ripple = std::max(ripple, std::fabs(value[0]));
    last = value[0];
  }
  falling = falling && peak > 1.0f && ripple < 0.02f * peak;
  EXPECT("irradiance of a light at +Z falls from +Z to -Z", falling);
  unload(out, &a);

  {
    vorn::test::LogCapture log(spdlog::level::debug);
    Image one_face, keep;
    create(one_face, 8, 8, 0xFFFFFFFF, 1, 1, TextureFormat::RGBA32F, &a);
    EXPECT("a one-face source is refused without a message",
          !irradiance_filter(keep, 0, one_face, &a) && !keep.data && log.text().empty());
    unload(one_face, &a);
  }
  for (Image* image : {&uniform, &linear, &spot}) unload(*image, &a);
  EXPECT("every buffer is released", a.live() == 0 && !a.odd_request);
}

void harmonics() {
  CountingAllocator a;
  // Orthonormal basis: the projection of a single basis function gives back that function.
  for (u32 k : {0u, 2u, 5u, 8u, 13u, 20u, 24u}) {
    Image cube = cube_of(48, &a, [&](const glm::vec3& d) {
      double y[25];
      sh_basis(y, d);
      return glm::vec3((float)y[k], 0, 0);
    });
    ShCoefficients sh;
    bool ok = sh_from_cubemap(sh, cube, &a);
    double off = 0;
    for (u32 j = 0; j < 25; ++j)
      if (j != k) off = std::max(off, std::fabs(sh.c[j][0]));
    EXPECT("projecting basis function " + std::to_string(k) + " gives it back",
          ok && std::fabs(sh.c[k][0] - 1) < 0.01 && off < 0.01);
    unload(cube, &a);
  }
  const glm::vec3 c(1.0f, 2.0f, 0.5f);
  Image constant = cube_of(48, &a, [&](const glm::vec3&) { return c; });
  ShCoefficients sh;
  bool ok = sh_from_cubemap(sh, constant, &a);
  double low = 0, band4 = 0;
  for (u32 k = 1; k < 25; ++k)
    for (u32 ch = 0; ch < 3; ++ch) (k < 16 ? low : band4) = std::max(k < 16 ? low : band4, std::fabs(sh.c[k][ch]));
  EXPECT("a constant c projects to 2 sqrt(pi) c in coefficient 0 and nothing in bands 1 to 3",
        ok && std::fabs(sh.c[0][0] - 3.5449077) < 1e-5 && std::fabs(sh.c[0][1] - 2 * 3.5449077) < 1e-5 &&
            std::fabs(sh.c[0][2] - 0.5 * 3.5449077) < 1e-5 && low < 1e-6);
  // Band 4 holds the cube's own symmetric pattern, which texel-centre sums of a fine cube
  // nearly cancel.
  EXPECT("a constant on a fine cube leaves band 4 near 0", ok && band4 < 2e-3);
  Image one_face;
  create(one_face, 8, 8, 0, 1, 1, TextureFormat::RGBA32F, &a);
  EXPECT("a one-face image has no harmonics", !sh_from_cubemap(sh, one_face, &a));
  unload(one_face, &a);
  unload(constant, &a);
  EXPECT("every buffer is released", a.live() == 0 && !a.odd_request);
}

void deringing() {
  EXPECT("window of band 0 is 1 and bands at or past the window are 0",
        sh_window(0, 3) == 1.0f && sh_window(3, 3) == 0.0f && sh_window(5, 4.5f) == 0.0f);
  EXPECT("window at 3: band 1 about 0.468, band 2 about 0.029",
        std::fabs(sh_window(1, 3) - 0.468f) < 0.001f && std::fabs(sh_window(2, 3) - 0.029f) < 0.001f);

  // The bound against minima found by sampling the sphere.
  struct Bound {
    const char* name;
    float c[9];
    float minimum;  // the true minimum over the sphere
  } bounds[] = {
      {"a constant", {1, 0, 0, 0, 0, 0, 0, 0, 0}, 0.28209479f},
      {"band 1 along z", {0, 0, 1, 0, 0, 0, 0, 0, 0}, -0.4886025f},
      {"band 1 along y alone", {0, 1, 0, 0, 0, 0, 0, 0, 0}, -0.4886025f},
      {"band 2 (3z^2 - 1)", {0, 0, 0, 0, 0, 0, 1, 0, 0}, -0.31539157f},
      {"band 0 lifting band 1 clear of 0", {2, 0.3f, 0.2f, -0.1f, 0, 0, 0, 0, 0}, 0.381371f},
  };
  for (const Bound& b : bounds) {
    float m = sh_l2_minimum(b.c);
    EXPECT(std::string("minimum of ") + b.name + " (got " + std::to_string(m) + ")",
          std::isfinite(m) && m <= b.minimum + 1e-4f && m >= b.minimum - 0.15f && (m < 0) == (b.minimum < 0));
  }
  // Awkward inputs end (the Newton step has a cap and leaves on a non-number).
  const float awkward[][9] = {{1e30f, 1e30f, -1e30f, 1e30f, 1e30f, -1e30f, 1e30f, 1e30f, 1e30f},
                              {0, 1e-30f, 0, 0, 3e30f, 0, -1e30f, 1e30f, 0},
                              {NAN, 1, 0, 0, 0, 0, 0, 0, 0},
                              {-1, 0, 0, 0, 0, 1e-38f, 0, 1e-38f, 0}};
  for (const auto& c : awkward) {
    float m = sh_l2_minimum(c);
    EXPECT("an awkward function ends with a value or not a number", std::isfinite(m) || std::isnan(m));
  }

  // A constant never rings: the windows end near their upper bounds (b at about 12.7675).
  ShCoefficients sh{};
  for (u32 ch = 0; ch < 3; ++ch) sh.c[0][ch] = 3.5449077, sh.c[2][ch] = 0.01, sh.c[6][ch] = 0.01, sh.c[12][ch] = 0.5;
  sh_dering(sh);
  EXPECT("a function that never rings is damped about 0.960 in band 1 and 0.850 in band 2",
        std::fabs(sh.c[2][0] / 0.01 - 0.960) < 0.001 && std::fabs(sh.c[6][1] / 0.01 - 0.850) < 0.001 &&
            sh.c[0][2] == 3.5449077 && sh.c[12][0] == 0.5);
  // A tiny bright spot rings at every window: each search ends at 3.
  CountingAllocator a;
  Image spot = cube_of(16, &a, [](const glm::vec3& d) { return d.z > 0.99f ? glm::vec3(1000) : glm::vec3(0); });
  ShCoefficients raw;
  sh_from_cubemap(raw, spot, &a);
  ShCoefficients windowed = raw;
  sh_dering(windowed);
  EXPECT("a tiny bright spot is damped by the window of 3",
        std::fabs(windowed.c[2][0] / raw.c[2][0] - 0.468) < 0.001 && std::fabs(windowed.c[6][2] / raw.c[6][2] - 0.029) < 0.001);
  unload(spot, &a);
  // Nesting: a channel that rings less than an earlier one still takes the smaller window.
  ShCoefficients mixed{};
  mixed.c[0][0] = 0.1, mixed.c[2][0] = 1.0;  // r rings
  mixed.c[0][1] = 5.0, mixed.c[0][2] = 5.0;  // g and b never do
  mixed.c[2][1] = 0.5, mixed.c[2][2] = 0.5;
  sh_dering(mixed);
  EXPECT("the windows nest: g and b take r's smaller window",
        std::fabs(mixed.c[2][1] / 0.5 - mixed.c[2][0] / 1.0) < 1e-9 && mixed.c[2][0] < 0.9);
}

void sources() {
  struct Detect {
    u32 w, h;
    u8 code;
  } detect[] = {{64, 32, 1}, {64, 48, 2}, {48, 64, 3}, {96, 16, 4}, {16, 96, 5}, {32, 32, 8},
                {50, 30, 0}, {0, 0, 0},   {2, 1, 1},   {6, 1, 4},   {1, 6, 5}};
  for (const Detect& d : detect)
    EXPECT("layout of " + std::to_string(d.w) + "x" + std::to_string(d.h), detect_layout(d.w, d.h) == d.code);

  CountingAllocator a;
  const u32 n = 4;
  std::vector<float> faces[6];
  const float* pointers[6];
  for (u32 f = 0; f < 6; ++f) {
    faces[f].resize(4 * n * n);
    for (u32 y = 0; y < n; ++y)
      for (u32 x = 0; x < n; ++x) {
        float* t = &faces[f][4 * (y * n + x)];
        t[0] = (float)f, t[1] = (float)x, t[2] = (float)y, t[3] = 1;
      }
    pointers[f] = faces[f].data();
  }
  Image cube;
  bool ok = cubemap_from_authored_faces(cube, pointers, n, &a);
  bool flips = ok;
  for (u32 f = 0; ok && f < 6; ++f)
    for (u32 y = 0; y < n; ++y)
      for (u32 x = 0; x < n; ++x) {
        const float* t = level_texels(cube, f, 0) + 4 * (y * n + x);
        float want_x = kAuthoredFaceFlip[0][f] ? (float)(n - 1 - x) : (float)x;
        float want_y = kAuthoredFaceFlip[1][f] ? (float)(n - 1 - y) : (float)y;
        if (t[0] != (float)f || t[1] != want_x || t[2] != want_y) flips = false;
      }
  EXPECT("authored +X, -X, +Z, -Z are mirrored left to right and +Y, -Y top to bottom",
        flips && kAuthoredFaceFlip[0][0] == 1 && kAuthoredFaceFlip[0][2] == 0 && kAuthoredFaceFlip[1][2] == 1);
  unload(cube, &a);
  Image keep;
  EXPECT("authored faces of size 0 or above the limit are refused",
        !cubemap_from_authored_faces(keep, pointers, 0, &a) &&
            !cubemap_from_authored_faces(keep, pointers, kMaxFilterFaceSize + 1, &a) && !keep.data);

  // Harmonics from faces and from an image in a layout agree for a uniform environment.
  std::vector<float> latlong(64 * 32 * 4);
  for (u64 i = 0; i < 64 * 32; ++i) latlong[4 * i] = 1, latlong[4 * i + 1] = 2, latlong[4 * i + 2] = 0.5f, latlong[4 * i + 3] = 1;
  float from_image[75], from_faces[75];
  for (u32 f = 0; f < 6; ++f)
    for (u64 i = 0; i < n * n; ++i) memcpy(&faces[f][4 * i], &latlong[0], 16);
  bool image_ok = sh_from_image(latlong.data(), 64, 32, 0, from_image, &a);
  bool faces_ok = sh_from_faces(pointers, n, from_faces, &a);
  float rest = 0;
  for (u32 i = 3; i < 48; ++i) rest = std::max({rest, std::fabs(from_image[i]), std::fabs(from_faces[i])});
  EXPECT("a uniform environment: coefficient 0 is 3.5449 c from an image and from faces, bands 1 to 3 near 0",
        image_ok && faces_ok && std::fabs(from_image[0] - 3.5449077f) < 1e-3f && std::fabs(from_image[1] - 7.0898154f) < 2e-3f &&
            std::fabs(from_faces[2] - 1.7724539f) < 1e-4f && rest < 1e-3f);
  float untouched[75];
  for (float& v : untouched) v = -7;
  struct Refusal {
    const char* name;
    u32 w, h;
    u8 layout;
  } refusals[] = {{"an aspect no layout has", 48, 20, 0}, {"layout 7", 64, 32, 7}, {"layout 9", 64, 32, 9},
                  {"layout 6 without six faces", 8, 40, 6}, {"a lat-long code on a square", 32, 32, 1}};
  for (const Refusal& r : refusals)
    EXPECT(std::string("sh_from_image refuses ") + r.name + " and leaves the result alone",
          !sh_from_image(latlong.data(), r.w, r.h, r.layout, untouched, &a) && untouched[0] == -7 && untouched[74] == -7);
  EXPECT("layout 6 reads six faces stored one after another", sh_from_image(latlong.data(), 8, 48, 6, from_image, &a) &&
                                                               std::fabs(from_image[0] - 3.5449077f) < 1e-4f);
  EXPECT("every buffer is released", a.live() == 0 && !a.odd_request);
}

void register_cubemapfilter() {
  vorn::test::register_test("cubemapfilter", "texel table, neighbours and filter boxes", geometry);
  vorn::test::register_test("cubemapfilter", "lobes", lobes);
  vorn::test::register_test("cubemapfilter", "radiance", radiance);
  vorn::test::register_test("cubemapfilter", "radiance on the task workers", radiance_on_workers);
  vorn::test::register_test("cubemapfilter", "weighted sums", weighted_sums);
  vorn::test::register_test("cubemapfilter", "irradiance", irradiance);
  vorn::test::register_test("cubemapfilter", "harmonic projection", harmonics);
  vorn::test::register_test("cubemapfilter", "deringing", deringing);
  vorn::test::register_test("cubemapfilter", "source layouts and authored faces", sources);
}

}  // namespace

VORN_TEST_REGISTRAR(register_cubemapfilter);

}}  // namespace VORN_UNIT
