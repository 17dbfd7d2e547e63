// Suite "cubecompile": the cube-map compile operations from float pixels: layout detection
// and refusals, the plain cube with and without resampling, the output offsets, radiance
// and irradiance results from one image and from authored faces, and the octahedral
// radiance map (level chain, flat levels, gutters, orientation).

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/assets/images/vorn.assets.cubecompile.h"
#include "core/runtime/assets/images/vorn.image.cubemapfilter.h"
#include "core/runtime/assets/images/vorn.image.tests.h"
#include "core/runtime/test/vorn.test.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("cubecompile");

namespace {

using namespace vorn::assets;
using vorn::assets::image::CubeResult;
using vorn::image::Image;
using vorn::image::TextureFormat;
using vorn::image::testing::CountingAllocator;



// Float RGBA pixels of one colour.
std::vector<float> flat(u32 w, u32 h, float r, float g, float b) {
  std::vector<float> out(4ull * w * h);
  for (u64 i = 0; i < (u64)w * h; ++i) out[4 * i] = r, out[4 * i + 1] = g, out[4 * i + 2] = b, out[4 * i + 3] = 0.5f;
  return out;
}

// A lat-long picture that is bright (10) in its top quarter of rows (around +Y) and 0 below.
std::vector<float> sky(u32 w, u32 h) {
  std::vector<float> out = flat(w, h, 0, 0, 0);
  for (u32 y = 0; y < h / 4; ++y)
    for (u32 x = 0; x < w; ++x) out[4 * ((u64)y * w + x)] = 10;
  return out;
}

const float* texel(const CubeResult& r, u32 face, u32 level, u32 x, u32 y) {
  u32 n = std::max(1u, r.face_size >> level);
  return (const float*)(r.data + r.offsets[face * 16 + level]) + 4 * ((u64)y * n + x);
}

// Largest difference of r, g, b from a colour over every face and level.
float spread(const CubeResult& r, u32 faces, float cr, float cg, float cb) {
  float worst = 0;
  for (u32 f = 0; f < faces; ++f)
    for (u32 m = 0; m < r.level_count; ++m) {
      u32 n = std::max(1u, r.face_size >> m);
      for (u32 y = 0; y < n; ++y)
        for (u32 x = 0; x < n; ++x) {
          const float* t = texel(r, f, m, x, y);
          worst = std::max({worst, std::fabs(t[0] - cr), std::fabs(t[1] - cg), std::fabs(t[2] - cb)});
        }
    }
  return worst;
}

// Offsets running face-major then level-major over one-face-per-level sizes.
bool offsets_follow(const CubeResult& r, u32 faces) {
  u64 at = 0;
  for (u32 f = 0; f < 6; ++f)
    for (u32 m = 0; m < 16; ++m) {
      bool set = f < faces && m < r.level_count;
      if (!set) {
        if (r.offsets[f * 16 + m] != 0) return false;
        continue;
      }
      if (r.offsets[f * 16 + m] != at) return false;
      u64 n = std::max(1u, r.face_size >> m);
      at += n * n * 16;
    }
  return at == r.byte_size;
}

void plain_cubes() {
  CountingAllocator a;
  std::vector<float> latlong = sky(64, 32);
  struct Source {
    const char* name;
    u32 w, h;
    u8 layout;
    u32 face;
  } sources[] = {{"a 2:1 source detected as lat-long", 64, 32, 0, 16},
                 {"a 4:3 source detected as a horizontal cross", 32, 24, 0, 8},
                 {"a 3:4 source detected as a vertical cross", 24, 32, 0, 8},
                 {"a 6:1 source detected as a horizontal strip", 48, 8, 0, 8},
                 {"a 1:6 source detected as a vertical strip", 8, 48, 0, 8},
                 {"a square source detected as an octahedral map", 32, 32, 0, 16},
                 {"a lat-long source named by its code", 64, 32, 1, 16},
                 {"six faces one after another", 8, 48, 6, 8}};
  for (const Source& s : sources) {
    CubeResult r;
    bool ok = compile_cube(latlong.data(), s.w, s.h, s.layout, 0, r, &a);
    EXPECT(std::string(s.name) + " converts to faces of " + std::to_string(s.face),
          ok && r.face_size == s.face && r.level_count == 1 && r.allocator == &a && offsets_follow(r, 6));
    image::release(r);
  }

  // The requested size: 0 or the converted size keeps the converted texels; any other size
  // resamples each face.
  Image reference, wrapped = wrap_pixels(latlong.data(), 64, 32, 1);
  vorn::image::cubemap_from_latlong(reference, wrapped, true, &a);
  for (u32 size : {0u, 16u}) {
    CubeResult r;
    bool ok = compile_cube(latlong.data(), 64, 32, 0, size, r, &a);
    EXPECT("requested size " + std::to_string(size) + " hands over the converted faces unchanged",
          ok && r.byte_size == reference.data_size && memcmp(r.data, reference.data, reference.data_size) == 0);
    image::release(r);
  }
  vorn::image::unload(reference, &a);
  std::vector<float> uniform = flat(64, 32, 0.25f, 1.5f, 3.0f);
  for (u32 size : {5u, 8u, 40u}) {
    CubeResult r;
    bool ok = compile_cube(uniform.data(), 64, 32, 0, size, r, &a);
    EXPECT("requested size " + std::to_string(size) + " gives six resampled faces of that size",
          ok && r.face_size == size && r.level_count == 1 && r.byte_size == 6ull * size * size * 16 &&
              offsets_follow(r, 6) && spread(r, 6, 0.25f, 1.5f, 3.0f) < 1e-5f);
    image::release(r);
  }
  CubeResult sharp;
  bool ok = compile_cube(latlong.data(), 64, 32, 0, 8, sharp, &a);
  EXPECT("a resampled cube keeps its light above (+Y bright, -Y dark)",
        ok && texel(sharp, 2, 0, 4, 4)[0] > 9.0f && texel(sharp, 3, 0, 4, 4)[0] < 0.01f);
  image::release(sharp);

  struct Refusal {
    const char* name;
    const float* pixels;
    u32 w, h;
    u8 layout;
    u32 size;
  } refusals[] = {{"an aspect no layout has", latlong.data(), 50, 30, 0, 0},
                  {"layout 7", latlong.data(), 64, 32, 7, 0},
                  {"a layout code above 8", latlong.data(), 64, 32, 9, 0},
                  {"a cross code on a lat-long picture", latlong.data(), 64, 32, 2, 0},
                  {"six faces that are not six squares", latlong.data(), 8, 40, 6, 0},
                  {"no pixels", nullptr, 64, 32, 0, 0},
                  {"zero sizes", latlong.data(), 0, 0, 1, 0},
                  {"a face size above the limit", latlong.data(), 64, 32, 0, vorn::image::kMaxFilterFaceSize + 1}};
  for (const Refusal& f : refusals) {
    CubeResult r;
    EXPECT(std::string("compile_cube refuses ") + f.name + " and fills nothing",
          !compile_cube(f.pixels, f.w, f.h, f.layout, f.size, r, &a) && !r.data && r.face_size == 0);
  }
  EXPECT("every buffer is released", a.live() == 0 && !a.odd_request);
}

void filtered_cubes() {
  CountingAllocator a;
  std::vector<float> uniform = flat(64, 32, 0.5f, 1.0f, 2.0f);
  RadianceSettings s;
  s.face_size = 8;
  CubeResult r;
  bool ok = compile_radiance_cube(uniform.data(), 64, 32, 0, s, r, &a);
  EXPECT("a uniform lat-long gives a uniform radiance chain of four levels at face 8",
        ok && r.face_size == 8 && r.level_count == 4 && offsets_follow(r, 6) && spread(r, 6, 0.5f, 1.0f, 2.0f) < 1e-5f &&
            texel(r, 5, 3, 0, 0)[3] == 1.0f);
  image::release(r);
  s.mip_count = 0x102;  // only the low 8 bits count
  ok = compile_radiance_cube(uniform.data(), 64, 32, 0, s, r, &a);
  EXPECT("the mip count uses its low 8 bits", ok && r.level_count == 2);
  image::release(r);

  ok = compile_irradiance_cube(uniform.data(), 64, 32, 0, 6, r, &a);
  EXPECT("a uniform lat-long gives a uniform irradiance cube at the asked size",
        ok && r.face_size == 6 && r.level_count == 1 && offsets_follow(r, 6) && spread(r, 6, 0.5f, 1.0f, 2.0f) < 2e-3f);
  image::release(r);

  // Authored faces: a uniform colour comes out the same; the authored +X face is mirrored
  // left to right, so a light in its left column lands in the cube's right column.
  const u32 n = 8;
  std::vector<float> faces[6];
  const float* pointers[6];
  for (u32 f = 0; f < 6; ++f) {
    faces[f] = flat(n, n, 0.5f, 1.0f, 2.0f);
    pointers[f] = faces[f].data();
  }
  RadianceSettings fs;
  ok = compile_radiance_faces(pointers, n, fs, r, &a);
  EXPECT("uniform authored faces give a uniform radiance chain at their own size",
        ok && r.face_size == n && r.level_count == 4 && spread(r, 6, 0.5f, 1.0f, 2.0f) < 1e-5f);
  image::release(r);
  ok = compile_irradiance_faces(pointers, n, 4, r, &a);
  EXPECT("uniform authored faces give a uniform irradiance cube",
        ok && r.face_size == 4 && spread(r, 6, 0.5f, 1.0f, 2.0f) < 0.02f);
  image::release(r);
  for (u32 y = 0; y < n; ++y) faces[0][4 * (y * n + 0)] = 50;  // left column of authored +X
  fs.exclude_base = 1;
  fs.mip_count = 1;
  ok = compile_radiance_faces(pointers, n, fs, r, &a);
  EXPECT("the authored +X face is mirrored left to right before filtering",
        ok && texel(r, 0, 0, n - 1, 3)[0] == 50 && texel(r, 0, 0, 0, 3)[0] == 0.5f);
  image::release(r);
  EXPECT("authored faces of size 0 are refused", !compile_radiance_faces(pointers, 0, fs, r, &a) && !r.data);
  RadianceSettings huge;
  huge.face_size = vorn::image::kMaxFilterFaceSize * 2;
  EXPECT("a radiance face size above the limit is refused before allocating",
        !compile_radiance_cube(uniform.data(), 64, 32, 0, huge, r, &a) && !r.data);
  EXPECT("an irradiance face size above the limit is refused",
        !compile_irradiance_cube(uniform.data(), 64, 32, 0, vorn::image::kMaxFilterFaceSize + 1, r, &a) && !r.data);
  EXPECT("every buffer is released", a.live() == 0 && !a.odd_request);
}

void octahedral() {
  CountingAllocator a;
  std::vector<float> uniform = flat(64, 32, 0.5f, 1.0f, 2.0f);
  struct Chain {
    u32 edge;
    std::vector<u32> levels;
  } chains[] = {{5, {5, 2, 1}}, {4, {4, 2, 1}}, {1, {1}}, {0, {1}}, {48, {48, 24, 12, 6, 3, 1}}};
  for (const Chain& c : chains) {
    RadianceSettings s;
    s.face_size = c.edge;
    CubeResult r;
    bool ok = compile_radiance_octahedral(uniform.data(), 64, 32, 0, s, r, &a);
    bool sizes = ok && r.level_count == c.levels.size() && r.face_size == std::max(1u, c.edge);
    u64 at = 0;
    for (u32 k = 0; sizes && k < r.level_count; ++k) {
      if (r.offsets[k] != at || std::max(1u, r.face_size >> k) != c.levels[k]) sizes = false;
      at += (u64)c.levels[k] * c.levels[k] * 16;
    }
    for (u32 slot = 16; slot < 96; ++slot)
      if (ok && r.offsets[slot] != 0) sizes = false;
    EXPECT("edge " + std::to_string(c.edge) + ": levels, offsets and size", sizes && at == r.byte_size);
    EXPECT("edge " + std::to_string(c.edge) + ": a uniform source stays uniform", ok && spread(r, 1, 0.5f, 1.0f, 2.0f) < 1e-5f);
    image::release(r);
  }

  // Orientation and gutters on a picture lit from above.
  std::vector<float> lit = sky(128, 64);
  RadianceSettings s;
  s.face_size = 48;
  CubeResult r;
  bool ok = compile_radiance_octahedral(lit.data(), 128, 64, 0, s, r, &a);
  EXPECT("the centre of the map is +Y and its corners -Y",
        ok && texel(r, 0, 0, 24, 24)[0] > 9.0f && texel(r, 0, 0, 1, 1)[0] < 0.01f && texel(r, 0, 0, 46, 46)[0] < 0.01f);
  bool gutters = ok;
  for (u32 k = 0; ok && k < r.level_count; ++k) {
    u32 w = std::max(1u, r.face_size >> k);
    if (w <= 3) continue;
    auto at = [&](u32 x, u32 y) { return texel(r, 0, k, x, y); };
    auto same = [](const float* p, const float* q) {
      return std::fabs(p[0] - q[0]) <= 1e-5f * (1 + std::fabs(q[0])) && std::fabs(p[1] - q[1]) <= 1e-5f &&
             std::fabs(p[2] - q[2]) <= 1e-5f;
    };
    for (u32 c = 1; c + 1 < w; ++c) {
      if (!same(at(c, 0), at(w - 1 - c, 1))) gutters = false;           // top
      if (!same(at(c, w - 1), at(w - 1 - c, w - 2))) gutters = false;   // bottom
      if (!same(at(0, c), at(1, w - 1 - c))) gutters = false;           // left
      if (!same(at(w - 1, c), at(w - 2, w - 1 - c))) gutters = false;   // right
    }
    if (!same(at(0, 0), at(w - 2, w - 2)) || !same(at(w - 1, w - 1), at(1, 1))) gutters = false;
  }
  EXPECT("every gutter texel repeats the mirrored interior texel", gutters);
  image::release(r);

  // Edge 5: the cube is filtered at face 1, so every level is that one texel's colour; the
  // two small levels are flat means.
  s.face_size = 5;
  ok = compile_radiance_octahedral(lit.data(), 128, 64, 0, s, r, &a);
  bool flat_levels = ok;
  for (u32 k = 1; ok && k < 3; ++k) {
    u32 w = std::max(1u, 5u >> k);
    for (u32 i = 1; i < w * w; ++i)
      if (memcmp(texel(r, 0, k, i % w, i / w), texel(r, 0, k, 0, 0), 16) != 0) flat_levels = false;
  }
  EXPECT("edge 5: levels 1 and 2 are flat", flat_levels && r.level_count == 3);
  image::release(r);

  // A mip limit of 1: every level of the map samples cube level 0, so the flat last level is
  // the mean of that level rather than of the cube's last.
  s.face_size = 12;
  s.mip_count = 1;
  ok = compile_radiance_octahedral(lit.data(), 128, 64, 0, s, r, &a);
  CubeResult cube;
  RadianceSettings cs;
  cs.face_size = 4;
  cs.mip_count = 1;
  bool cube_ok = compile_radiance_cube(lit.data(), 128, 64, 0, cs, cube, &a);
  double mean = 0;
  for (u32 f = 0; cube_ok && f < 6; ++f)
    for (u32 i = 0; i < 16; ++i) mean += texel(cube, f, 0, i % 4, i / 4)[0];
  mean /= 96;
  EXPECT("with a mip limit of 1 the map keeps its level count and its last level is the mean of cube level 0",
        ok && cube_ok && r.level_count == 4 && std::fabs(texel(r, 0, 3, 0, 0)[0] - mean) < 1e-4);
  image::release(r);
  image::release(cube);
  RadianceSettings big;
  big.face_size = vorn::image::kMaxFilterFaceSize + 1;
  EXPECT("an edge above the limit is refused", !compile_radiance_octahedral(lit.data(), 128, 64, 0, big, r, &a) && !r.data);
  EXPECT("every buffer is released", a.live() == 0 && !a.odd_request);
}

void register_cubecompile() {
  vorn::test::register_test("cubecompile", "plain cubes and layouts", plain_cubes);
  vorn::test::register_test("cubecompile", "radiance and irradiance cubes", filtered_cubes);
  vorn::test::register_test("cubecompile", "octahedral radiance maps", octahedral);
}

}  // namespace

VORN_TEST_REGISTRAR(register_cubecompile);

}}  // namespace VORN_UNIT
