#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.core.h"
#include "core/runtime/core/vorn.tasks.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/io/vorn.noise.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/test/vorn.test.support.h"

#include <spdlog/spdlog.h>

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("noise");

namespace {

using namespace vorn;
using noise::ImageOptions;
using noise::Settings;


vn::Allocator* a() { return io::alloc() ? io::alloc() : vn::default_allocator(); }

bool approx(f32 x, f32 y, f32 tolerance = 0.0001f) { return x - y < tolerance && y - x < tolerance; }

Settings suite_settings() {
  Settings s;
  s.seed = 4242;
  s.frequency = 0.05f;
  s.type = 3;
  return s;
}

ImageOptions make_grid(i32 w, i32 h) {
  ImageOptions o;
  o.width = w;
  o.height = h;
  o.depth = 1;
  return o;
}

// Largest difference across the wrap edges, and the largest step between neighbours inside.
f32 edge_error(const vn::Array<f32>& v, i32 n) {
  f32 e = 0.0f;
  for (i32 y = 0; y < n; ++y) e = std::max(e, std::fabs(v[(u64)y * n] - v[(u64)y * n + n - 1]));
  for (i32 x = 0; x < n; ++x) e = std::max(e, std::fabs(v[(u64)x] - v[(u64)(n - 1) * n + x]));
  return e;
}
f32 interior_step(const vn::Array<f32>& v, i32 n) {
  f32 e = 0.0f;
  for (i32 y = 0; y < n; ++y)
    for (i32 x = 0; x + 1 < n; ++x) e = std::max(e, std::fabs(v[(u64)y * n + x] - v[(u64)y * n + x + 1]));
  return e;
}

void spread(const vn::Array<f32>& v, f32& lo, f32& hi) {
  lo = 1.0f;
  hi = 0.0f;
  for (f32 x : v) {
    lo = std::min(lo, x);
    hi = std::max(hi, x);
  }
}

void case_noise() {
  Settings s = suite_settings();
  f32 lo = 0.0f, hi = 0.0f;

  f32 a1 = noise::get2D(s, 3.5f, 7.25f);
  f32 b1 = noise::get2D(s, 3.5f, 7.25f);
  EXPECT("sample/is_stable", approx(a1, b1));
  Settings other = s;
  other.seed = 4243;
  EXPECT("sample/seed_changes_the_field", !approx(a1, noise::get2D(other, 3.5f, 7.25f)));

  {
    ImageOptions grid = make_grid(16, 16);
    grid.normalize = false;
    vn::Array<f32> values(a());
    noise::fill(s, grid, values, lo, hi);
    EXPECT("fill/covers_the_grid", vn::array::size(values) == 16 * 16);
    f32 direct = noise::get2D(s, 5, 9);
    f32 from_fill = values.count == 256 ? values[9 * 16 + 5] * 2 - 1 : 99.0f;
    EXPECT("fill/matches_single_samples", approx(direct, from_fill, 1e-3f));
    EXPECT("fill/reports_the_raw_range", lo <= hi && lo >= -1.0f && hi <= 1.0f);
  }
  {
    vn::Array<f32> values(a());
    noise::fill(s, make_grid(32, 32), values, lo, hi);
    f32 seen_lo, seen_hi;
    spread(values, seen_lo, seen_hi);
    EXPECT("normalize/reaches_zero", approx(seen_lo, 0.0f, 1e-3f));
    EXPECT("normalize/reaches_one", approx(seen_hi, 1.0f, 1e-3f));
  }
  {
    ImageOptions grid = make_grid(8, 8);
    vn::Array<f32> plain(a()), inverted(a());
    noise::fill(s, grid, plain, lo, hi);
    grid.invert = true;
    noise::fill(s, grid, inverted, lo, hi);
    bool mirrored = plain.count == inverted.count;
    for (u64 i = 0; mirrored && i < plain.count; ++i) mirrored = approx(plain[i] + inverted[i], 1.0f, 0.001f);
    EXPECT("invert/mirrors_every_sample", mirrored);
  }
  {
    ImageOptions grid = make_grid(64, 64);
    vn::Array<f32> plain(a()), tiled(a());
    noise::fill(s, grid, plain, lo, hi);
    grid.seamless = true;
    noise::fill(s, grid, tiled, lo, hi);
    EXPECT("seamless/keeps_the_size", vn::array::size(tiled) == 64 * 64);
    if (plain.count == 64 * 64 && tiled.count == 64 * 64) {
      f32 plain_error = edge_error(plain, 64), tiled_error = edge_error(tiled, 64), inside = interior_step(tiled, 64);
      spdlog::info("noise / tests / wrap error plain {} tiled {} interior step {}\n", plain_error, tiled_error, inside);
      EXPECT("seamless/edges_match_better", tiled_error < plain_error);
      EXPECT("seamless/seam_is_as_smooth_as_the_field", tiled_error <= inside * 1.5f);
    }
    f32 seen_lo, seen_hi;
    spread(tiled, seen_lo, seen_hi);
    EXPECT("seamless/keeps_its_range", tiled.count > 0 && (seen_hi - seen_lo) > 0.5f);
  }
  {
    ImageOptions grid = make_grid(16, 16);
    vn::Array<u8> bytes(a(), 1);
    noise::encode(s, grid, noise::kFormatR8, false, 8.0f, bytes, lo, hi);
    EXPECT("bytes/r8_is_one_channel", vn::array::size(bytes) == 16 * 16);
    noise::encode(s, grid, noise::kFormatRGBA8, false, 8.0f, bytes, lo, hi);
    EXPECT("bytes/rgba8_is_four_channels", vn::array::size(bytes) == 16 * 16 * 4);
    bool grey_with_alpha = bytes.count == 1024;
    for (u64 i = 0; grey_with_alpha && i < 256; ++i) {
      const u8* p = bytes.items + i * 4;
      grey_with_alpha = p[0] == p[1] && p[1] == p[2] && p[3] == 255;
    }
    EXPECT("bytes/rgba8_is_opaque_grey", grey_with_alpha);
    noise::encode(s, grid, noise::kFormatR32F, false, 8.0f, bytes, lo, hi);
    EXPECT("bytes/r32f_is_four_bytes_a_sample", vn::array::size(bytes) == 16 * 16 * (int32_t)sizeof(float));
    // The floats are the filled values themselves.
    vn::Array<f32> values(a());
    noise::fill(s, grid, values, lo, hi);
    EXPECT("bytes/r32f_holds_the_values",
           bytes.count == 1024 && values.count == 256 && memcmp(bytes.items, values.items, 1024) == 0);
  }
  {
    vn::Array<u8> bytes(a(), 1);
    noise::encode(s, make_grid(16, 16), noise::kFormatR8, true, 8.0f, bytes, lo, hi);
    EXPECT("normal_map/is_always_four_channels", vn::array::size(bytes) == 16 * 16 * 4);
    bool pointing_out = bytes.count == 1024;
    for (u64 i = 0; pointing_out && i < 256; ++i) pointing_out = bytes[i * 4 + 2] >= 128 && bytes[i * 4 + 3] == 255;
    EXPECT("normal_map/points_away_from_the_surface", pointing_out);
    // Each channel against its formula over the filled field, neighbours wrapping: red from the
    // slope along x, green from the slope along y, blue from their length.
    vn::Array<f32> v(a());
    noise::fill(s, make_grid(16, 16), v, lo, hi);
    bool per_channel = bytes.count == 1024 && v.count == 256;
    auto at = [&](i32 x, i32 y) { return v[(u64)(((y + 16) % 16) * 16 + (x + 16) % 16)]; };
    for (i32 y = 0; per_channel && y < 16; ++y)
      for (i32 x = 0; per_channel && x < 16; ++x) {
        const f32 dx = (at(x - 1, y) - at(x + 1, y)) * 8.0f, dy = (at(x, y - 1) - at(x, y + 1)) * 8.0f;
        const f32 u = 1.0f / std::sqrt(dx * dx + dy * dy + 1.0f);
        const f32 want[3] = {255.0f * (0.5f * dx * u + 0.5f), 255.0f * (0.5f * dy * u + 0.5f), 255.0f * (0.5f * u + 0.5f)};
        for (i32 k = 0; k < 3; ++k)
          per_channel = per_channel && std::fabs((f32)bytes[(u64)((y * 16 + x) * 4 + k)] - std::clamp(want[k], 0.0f, 255.0f)) <= 1.0f;
      }
    EXPECT("normal_map/red follows the slope along x, green along y, blue their length", per_channel);
  }
  {
    Settings flat = s;
    flat.frequency = 0.0f;
    vn::Array<f32> values(a());
    noise::fill(flat, make_grid(8, 8), values, lo, hi);
    bool finite = true;
    for (f32 v : values) finite = finite && v >= 0.0f && v <= 1.0f;
    EXPECT("normalize/survives_a_flat_field", finite);
    bool half = values.count == 64;
    for (f32 v : values) half = half && v == 0.5f;
    EXPECT("normalize/a_flat_field_is_one_half", half);
    vn::Array<u8> bytes(a(), 1);
    noise::encode(flat, make_grid(8, 8), noise::kFormatR8, true, 8.0f, bytes, lo, hi);
    bool flat_normal = bytes.count == 256;
    for (u64 i = 0; flat_normal && i < 64; ++i)
      flat_normal = bytes[i * 4] == 127 && bytes[i * 4 + 1] == 127 && bytes[i * 4 + 2] == 255 && bytes[i * 4 + 3] == 255;
    EXPECT("normal_map/a_flat_field_faces_up", flat_normal);
  }
  {
    vn::Array<f32> values(a());
    lo = hi = 5.0f;
    noise::fill(s, make_grid(0, 0), values, lo, hi);
    EXPECT("fill/empty_grid_is_empty", vn::array::size(values) == 0);
    EXPECT("fill/empty_grid_has_no_range", lo == 0.0f && hi == 0.0f);
  }
}

// Every noise kind, fractal, rotation and warp: stable, seed-dependent, within -1..1, and
// not constant over a small patch.
void case_kinds() {
  struct Kind {
    const char* name;
    u8 type, fractal, rotation, distance, ret;
  };
  const Kind kinds[] = {
      {"opensimplex2", 0, 0, 0, 1, 1},     {"opensimplex2s", 1, 0, 0, 1, 1}, {"cellular euclidean_sq", 2, 0, 0, 1, 1},
      {"cellular euclidean", 2, 0, 0, 0, 2}, {"cellular manhattan", 2, 0, 0, 2, 3}, {"cellular hybrid", 2, 0, 0, 3, 4},
      {"cellular cell_value", 2, 0, 0, 1, 0}, {"cellular distance2_mul", 2, 0, 0, 1, 5}, {"cellular distance2_div", 2, 0, 0, 1, 6},
      {"perlin", 3, 0, 0, 1, 1},           {"value_cubic", 4, 0, 0, 1, 1},   {"value", 5, 0, 0, 1, 1},
      {"fbm", 0, 1, 0, 1, 1},              {"ridged", 3, 2, 0, 1, 1},        {"pingpong", 5, 3, 0, 1, 1},
      {"improve_xy_planes", 0, 0, 1, 1, 1}, {"improve_xz_planes", 3, 1, 2, 1, 1},
  };
  for (const Kind& k : kinds) {
    Settings s;
    s.seed = 77;
    s.frequency = 0.37f;
    s.type = k.type;
    s.fractal_type = k.fractal;
    s.rotation_type_3d = k.rotation;
    s.cellular_distance_func = k.distance;
    s.cellular_return_type = k.ret;
    Settings other = s;
    other.seed = 78;
    bool stable = true, in_range = true, seeded = false;
    f32 lo2 = 2, hi2 = -2, lo3 = 2, hi3 = -2;
    for (i32 i = 0; i < 64; ++i) {
      f32 x = (f32)(i % 8) * 1.37f - 3.1f, y = (f32)(i / 8) * 0.91f + 2.2f, z = (f32)i * 0.29f;
      f32 v2 = noise::get2D(s, x, y), v3 = noise::get3D(s, x, y, z);
      stable = stable && v2 == noise::get2D(s, x, y) && v3 == noise::get3D(s, x, y, z);
      in_range = in_range && v2 >= -1.0f && v2 <= 1.0f && v3 >= -1.0f && v3 <= 1.0f;
      seeded = seeded || v2 != noise::get2D(other, x, y) || v3 != noise::get3D(other, x, y, z);
      lo2 = std::min(lo2, v2), hi2 = std::max(hi2, v2), lo3 = std::min(lo3, v3), hi3 = std::max(hi3, v3);
    }
    std::string n = k.name;
    EXPECT((n + " is stable").c_str(), stable);
    EXPECT((n + " stays within -1..1").c_str(), in_range);
    EXPECT((n + " depends on the seed").c_str(), seeded);
    EXPECT((n + " varies in 2D and 3D").c_str(), hi2 - lo2 > 0.05f && hi3 - lo3 > 0.05f);
  }

  // Warps: deterministic, seed-dependent, bounded by the amplitude, and the fractal forms differ.
  for (u8 warp_type = 0; warp_type < 3; ++warp_type)
    for (u8 fractal : {(u8)0, (u8)4, (u8)5}) {
      Settings s;
      s.frequency = 0.1f;
      s.domain_warp_type = warp_type;
      s.fractal_type = fractal;
      s.domain_warp_amp = 10.0f;
      bool stable = true, bounded = true, moved = false;
      for (i32 i = 0; i < 32; ++i) {
        f32 x0 = (f32)i * 3.3f, y0 = (f32)i * -1.7f, z0 = (f32)i * 0.5f;
        f32 x = x0, y = y0, x2 = x0, y2 = y0;
        noise::domain_warp2D(s, x, y);
        noise::domain_warp2D(s, x2, y2);
        stable = stable && x == x2 && y == y2;
        f32 u = x0, v = y0, w = z0;
        noise::domain_warp3D(s, u, v, w);
        // The amplitude bounds each octave's offset; octave amplitudes sum to 1 at most.
        bounded = bounded && std::fabs(x - x0) <= 10.001f && std::fabs(y - y0) <= 10.001f && std::fabs(u - x0) <= 10.001f &&
                  std::fabs(w - z0) <= 10.001f;
        moved = moved || std::fabs(x - x0) > 0.01f || std::fabs(w - z0) > 0.01f;
      }
      std::string n = "warp type " + std::to_string(warp_type) + " fractal " + std::to_string(fractal);
      EXPECT((n + " is stable").c_str(), stable);
      EXPECT((n + " stays within the amplitude").c_str(), bounded);
      EXPECT((n + " moves points").c_str(), moved);
    }
  {
    Settings p, i;
    p.frequency = i.frequency = 0.1f;
    p.domain_warp_amp = i.domain_warp_amp = 10.0f;
    p.fractal_type = 4;
    i.fractal_type = 5;
    f32 px = 12.5f, py = -3.25f, ix = 12.5f, iy = -3.25f;
    noise::domain_warp2D(p, px, py);
    noise::domain_warp2D(i, ix, iy);
    EXPECT("warp/progressive and independent octaves differ", px != ix || py != iy);
  }
  {
    // An enum number outside the generator's range falls back to the default kind.
    Settings bad, good;
    bad.type = 42;
    EXPECT("settings/unknown noise type is the default", noise::get2D(bad, 4.5f, 1.5f) == noise::get2D(good, 4.5f, 1.5f));
  }
}

// Skirts, volumes, points and the sample limit.
void case_grids() {
  Settings s = suite_settings();
  f32 lo, hi;
  {
    // A skirt above one half is clamped: it gives the one-half result and never writes past
    // the tile (the address sanitizer build would stop here).
    for (i32 n : {2, 3, 5, 16, 33}) {
      ImageOptions big = make_grid(n, n), half = make_grid(n, n);
      big.seamless = half.seamless = true;
      big.seamless_blend_skirt = 0.95f;
      half.seamless_blend_skirt = 0.5f;
      vn::Array<f32> vb(a()), vh(a());
      noise::fill(s, big, vb, lo, hi);
      noise::fill(s, half, vh, lo, hi);
      bool same = vb.count == (u64)n * n && vh.count == vb.count && memcmp(vb.items, vh.items, vb.count * 4) == 0;
      EXPECT(("seamless/skirt above one half is clamped " + std::to_string(n)).c_str(), same);
    }
    ImageOptions wide = make_grid(16, 16);
    wide.seamless = true;
    wide.seamless_blend_skirt = 1e9f;
    vn::Array<f32> v(a());
    noise::fill(s, wide, v, lo, hi);
    EXPECT("seamless/huge skirt keeps the size", v.count == 256);
  }
  {
    // A seamless volume: every slice tiles, and the slices wrap in depth.
    ImageOptions vol = make_grid(24, 24);
    vol.depth = 8;
    vol.seamless = true;
    vol.seamless_blend_skirt = 0.25f;
    vn::Array<f32> v(a());
    noise::fill(s, vol, v, lo, hi);
    EXPECT("seamless/volume keeps the size", v.count == 24u * 24u * 8u);
    bool in_range = v.count > 0;
    for (f32 x : v) in_range = in_range && x >= 0.0f && x <= 1.0f;
    EXPECT("seamless/volume stays within 0..1", in_range);
    if (v.count == 24u * 24u * 8u) {
      f32 wrap = 0.0f, inside = 0.0f;
      for (u64 i = 0; i < 576; ++i) {
        wrap = std::max(wrap, std::fabs(v[i] - v[7 * 576 + i]));
        for (u64 k = 0; k + 1 < 8; ++k) inside = std::max(inside, std::fabs(v[k * 576 + i] - v[(k + 1) * 576 + i]));
      }
      EXPECT("seamless/volume wraps in depth like a step inside", wrap <= inside * 1.5f);
    }
  }
  {
    // Slices of a 3D fill match single 3D samples at origin + index * step.
    ImageOptions o = make_grid(5, 4);
    o.depth = 3;
    o.normalize = false;
    o.origin[0] = 2.0f;
    o.origin[1] = -1.0f;
    o.origin[2] = 0.5f;
    o.step[0] = 0.5f;
    o.step[1] = 2.0f;
    o.step[2] = 3.0f;
    vn::Array<f32> v(a());
    noise::fill(s, o, v, lo, hi);
    bool match = v.count == 60;
    for (i32 k = 0; match && k < 3; ++k)
      for (i32 j = 0; j < 4; ++j)
        for (i32 i = 0; i < 5; ++i) {
          f32 d = noise::get3D(s, 2.0f + 0.5f * i, -1.0f + 2.0f * j, 0.5f + 3.0f * k);
          match = match && approx(v[(u64)(k * 20 + j * 5 + i)], 0.5f * d + 0.5f, 1e-5f);
        }
    EXPECT("fill/volume slices match 3D samples", match);
  }
  {
    // Grids past the sample limit are refused without touching memory.
    ImageOptions huge = make_grid(1 << 30, 1 << 30);
    huge.depth = 1 << 30;
    vn::Array<f32> v(a());
    test::LogCapture log(spdlog::level::warn);
    noise::fill(s, huge, v, lo, hi);
    EXPECT("limits/an overflowing grid is refused", v.count == 0 && lo == 0.0f && hi == 0.0f);
    EXPECT("limits/the refusal is logged", log.has("above the limit"));
    ImageOptions tall = make_grid(2, 0x7fffffff);
    tall.seamless = true;
    noise::fill(s, tall, v, lo, hi);
    EXPECT("limits/a seamless grid near the integer limit is refused", v.count == 0);
  }
}

// The parallel fill gives exactly the single-thread result and range.
void case_parallel() {
  bool started = false;
  if (!tasks::initialized() && vorn::core::alloc()) {
    tasks::init();
    started = true;
  }
  if (!tasks::initialized() || tasks::thread_count() < 2) {
    VORN_SKIP("noise", "parallel fill", "the task system has no workers here");
    if (started) tasks::shutdown();
    return;
  }
  Settings s = suite_settings();
  s.fractal_type = 1;
  ImageOptions o = make_grid(160, 96);
  o.depth = 2;
  vn::Array<f32> par(a());
  f32 plo, phi;
  noise::fill(s, o, par, plo, phi);
  // The same grid on this thread alone.
  noise::Generator g = noise::generator_from(s);
  f32 lo = INFINITY, hi = -INFINITY;
  bool same = par.count == 160u * 96u * 2u;
  std::vector<f32> raw(160 * 96 * 2);
  for (i32 k = 0; k < 2; ++k)
    for (i32 j = 0; j < 96; ++j)
      for (i32 i = 0; i < 160; ++i) {
        f32 v = g.noise((f32)i, (f32)j, (f32)k);
        raw[(u64)(k * 96 + j) * 160 + i] = v;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
  for (u64 i = 0; same && i < raw.size(); ++i) same = par[i] == std::clamp((raw[i] - lo) / (hi - lo), 0.0f, 1.0f);
  EXPECT("parallel/range matches one thread", plo == lo && phi == hi);
  EXPECT("parallel/values match one thread", same);
  if (started) tasks::shutdown();
}

// Descriptions read from block rows, outputs written back.
constexpr const char* kNoiseBlock = R"(block = {
  fields = [
    { name = "seed" type = "number" default = 1337 }
    { name = "frequency" type = "number" default = 0.01 }
    { name = "type" type = "id32" }
    { name = "fractal_type" type = "id32" }
    { name = "fractal_octaves" type = "number" default = 3 }
    { name = "cellular_distance_func" type = "id32" }
    { name = "cellular_return_type" type = "id32" }
    { name = "domain_warp_type" type = "id32" }
    { name = "rotation_type_3d" type = "id32" }
    { name = "kind" type = "id32" }
    { name = "size" type = "float3" default = [16 16 1] }
    { name = "origin" type = "float3" default = [0 0 0] }
    { name = "step" type = "float3" default = [1 1 1] }
    { name = "normalize" type = "boolean" default = true }
    { name = "invert" type = "boolean" default = false }
    { name = "seamless" type = "boolean" default = false }
    { name = "seamless_blend_skirt" type = "number" default = 0.1 }
    { name = "as_normal_map" type = "boolean" default = false }
    { name = "format" type = "id32" }
    { name = "values" type = "[number]" }
    { name = "raw_min" type = "number" default = 0 }
    { name = "raw_max" type = "number" default = 0 }
    { name = "elapsed_ms" type = "number" default = -1 }
  ]
})";

void case_blocks() {
  bool own_strings = !strings::initialized();
  if (own_strings) strings::init();
  bool own_blocks = !blocks::initialized();
  if (own_blocks) blocks::init();
  ID32 type = strings::add("vorn: noise/test.block");
  if (!blocks::has_block(type)) blocks::define(type, kNoiseBlock, strlen(kNoiseBlock));
  blocks::BlockStruct b = blocks::create(type);
  blocks::BlockInstance r = b ? blocks::add(b) : 0;
  auto field = [&](const char* n) { return blocks::get_field_index(b, core::id32(n)); };
  auto set_id = [&](const char* f, const char* text) { blocks::field_set<u32>(b, r, field(f), -1, core::id32(text)); };
  auto set_num = [&](const char* f, f64 v) { blocks::field_set<f64>(b, r, field(f), -1, v); };
  EXPECT("blocks/test type defined", b != 0 && r != 0);
  if (b == 0 || r == 0) return;

  {
    // Defaults for ids left at 0; each text selects its enum number; unknown text -> default.
    Settings d = noise::settings_from(b, r);
    EXPECT("settings/defaults", d.seed == 1337 && d.type == 0 && d.fractal_type == 0 && d.cellular_distance_func == 1 &&
                                    d.cellular_return_type == 1 && d.domain_warp_type == 0 && approx(d.frequency, 0.01f));
    struct Row {
      const char* field;
      const char* text;
      u8 want;
    };
    const Row rows[] = {
        {"type", "opensimplex2s", 1},          {"type", "cellular", 2},
        {"type", "perlin", 3},                 {"type", "value_cubic", 4},
        {"type", "value", 5},                  {"type", "simplex", 0},
        {"fractal_type", "fbm", 1},            {"fractal_type", "ridged", 2},
        {"fractal_type", "pingpong", 3},       {"fractal_type", "domain_warp_progressive", 4},
        {"fractal_type", "domain_warp_independent", 5},
        {"rotation_type_3d", "improve_xy_planes", 1}, {"rotation_type_3d", "improve_xz_planes", 2},
        {"cellular_distance_func", "euclidean", 0},   {"cellular_distance_func", "manhattan", 2},
        {"cellular_distance_func", "hybrid", 3},      {"cellular_distance_func", "nope", 1},
        {"cellular_return_type", "cell_value", 0},    {"cellular_return_type", "distance2", 2},
        {"cellular_return_type", "distance2_add", 3}, {"cellular_return_type", "distance2_sub", 4},
        {"cellular_return_type", "distance2_mul", 5}, {"cellular_return_type", "distance2_div", 6},
        {"domain_warp_type", "opensimplex2_reduced", 1}, {"domain_warp_type", "basic_grid", 2},
    };
    for (const Row& row : rows) {
      set_id(row.field, row.text);
      Settings s = noise::settings_from(b, r);
      u8 got = !strcmp(row.field, "type")                     ? s.type
               : !strcmp(row.field, "fractal_type")           ? s.fractal_type
               : !strcmp(row.field, "rotation_type_3d")       ? s.rotation_type_3d
               : !strcmp(row.field, "cellular_distance_func") ? s.cellular_distance_func
               : !strcmp(row.field, "cellular_return_type")   ? s.cellular_return_type
                                                              : s.domain_warp_type;
      EXPECT((std::string("settings/") + row.field + " " + row.text).c_str(), got == row.want);
    }
    set_num("seed", 4e12);
    EXPECT("settings/a huge seed is clamped, not undefined", noise::settings_from(b, r).seed == INT32_MAX);
    set_num("seed", 7.9);
    EXPECT("settings/seed is cut", noise::settings_from(b, r).seed == 7);
  }
  {
    i32 size = field("size");
    blocks::field_set<glm::vec3>(b, r, size, -1, glm::vec3(12.7f, 0.2f, 9.0f));
    ImageOptions o = noise::options_from(b, r);
    EXPECT("options/image sizes are cut to at least 1", o.width == 12 && o.height == 1 && o.depth == 1);
    set_id("kind", "volume");
    o = noise::options_from(b, r);
    EXPECT("options/volume reads depth and goes 3D", o.depth == 9 && o.in_3d_space);
    set_id("kind", "point");
    o = noise::options_from(b, r);
    EXPECT("options/point is one sample, not normalised", o.width == 1 && o.height == 1 && o.depth == 1 && !o.normalize);
    set_id("kind", "volume");
    blocks::field_set<glm::vec3>(b, r, size, -1, glm::vec3(3e9f, 3e9f, 3e9f));
    test::LogCapture log(spdlog::level::warn);
    o = noise::options_from(b, r);
    EXPECT("options/overflowing sizes are refused", o.width == 0 && o.height == 0);
    EXPECT("options/the refusal names the size", log.has("65536x65536x65536"));
    blocks::field_set<glm::vec3>(b, r, size, -1, glm::vec3(NAN, -5.0f, 2.0f));
    o = noise::options_from(b, r);
    EXPECT("options/NaN and negative sizes give 1", o.width == 1 && o.height == 1 && o.depth == 2);
  }
  {
    set_id("kind", "image");
    blocks::field_set<glm::vec3>(b, r, field("size"), -1, glm::vec3(8.0f, 4.0f, 1.0f));
    set_num("seed", 9);
    set_id("type", "perlin");
    set_id("fractal_type", "none");
    set_num("frequency", 0.2);
    i32 count = noise::query(b, r);
    i32 values = field("values");
    EXPECT("query/returns the sample count", count == 32);
    EXPECT("query/stores every sample", blocks::field_array_count(b, r, values) == 32);
    Settings s = noise::settings_from(b, r);
    vn::Array<f32> v(a());
    f32 lo, hi;
    noise::fill(s, noise::options_from(b, r), v, lo, hi);
    bool same = v.count == 32;
    for (i32 i = 0; same && i < 32; ++i) same = blocks::field_get<f64>(b, r, values, i) == (f64)v[i];
    EXPECT("query/samples are the fill", same);
    EXPECT("query/raw range stored", blocks::field_get<f64>(b, r, field("raw_min"), -1) == (f64)lo &&
                                         blocks::field_get<f64>(b, r, field("raw_max"), -1) == (f64)hi && lo < hi);
    EXPECT("query/elapsed time stored", blocks::field_get<f64>(b, r, field("elapsed_ms"), -1) >= 0.0);
    // A second query with a smaller grid replaces the samples.
    set_id("kind", "point");
    EXPECT("query/point gives one sample", noise::query(b, r) == 1 && blocks::field_array_count(b, r, values) == 1);
    set_id("kind", "image");

    vn::Array<u8> bytes(a(), 1);
    i32 w, h, d, format;
    set_id("format", "rgba8");
    EXPECT("to_bytes/rgba8", noise::to_bytes(b, r, bytes, w, h, d, format) == 128 && w == 8 && h == 4 && d == 1 &&
                                 format == noise::kFormatRGBA8);
    set_id("format", "r32f");
    EXPECT("to_bytes/r32f", noise::to_bytes(b, r, bytes, w, h, d, format) == 128 && format == noise::kFormatR32F);
    set_id("format", "bgr");
    EXPECT("to_bytes/unknown format is r8", noise::to_bytes(b, r, bytes, w, h, d, format) == 32 && format == noise::kFormatR8);
    blocks::field_set<bool>(b, r, field("as_normal_map"), -1, true);
    set_id("format", "r32f");
    EXPECT("to_bytes/normal map reports rgba8",
           noise::to_bytes(b, r, bytes, w, h, d, format) == 128 && format == noise::kFormatRGBA8);
  }
  {
    // Rows that are not live are refused.
    blocks::BlockInstance gone = blocks::add(b);
    blocks::remove(b, gone);
    vn::Array<u8> bytes(a(), 1);
    vn::array::push(bytes, (u8)1);
    i32 w = 7, h = 7, d = 7, format = 7;
    EXPECT("dead/query of a removed row is 0", noise::query(b, gone) == 0);
    EXPECT("dead/to_bytes of a removed row is 0 with zero outputs",
           noise::to_bytes(b, gone, bytes, w, h, d, format) == 0 && bytes.count == 0 && w == 0 && h == 0 && d == 0 &&
               format == 0);
    ImageOptions o = noise::options_from(b, gone);
    EXPECT("dead/options of a removed row are empty", o.width == 0 && o.height == 0);
    blocks::BlockStruct dead = blocks::create(type);
    blocks::destroy(dead);
    EXPECT("dead/query of a destroyed block is 0", noise::query(dead, 1) == 0);
    EXPECT("dead/settings of a destroyed block are the defaults", noise::settings_from(dead, 1).seed == 1337);
  }
  blocks::destroy(b);
  if (own_blocks) blocks::shutdown();
  if (own_strings) strings::shutdown();
}

void register_noise() {
  test::register_test("noise", "noise", case_noise);
  test::register_test("noise", "kinds", case_kinds);
  test::register_test("noise", "grids", case_grids);
  test::register_test("noise", "parallel", case_parallel);
  test::register_test("noise", "blocks", case_blocks);
}
VORN_TEST_REGISTRAR(register_noise);

}  // namespace

}}  // namespace VORN_UNIT
