#pragma once

// Noise images: a noise description held in a block row becomes single samples, warped
// coordinates, grids of samples and image bytes (r8, rgba8, r32f or a normal map). The
// keys, enum texts and output fields are listed in docs/noise.md. Main thread; grids of
// 4,096 samples or more are sampled and remapped on the task workers.

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/types.h"
#include "core/runtime/io/vorn.noise.gen.h"
#include "core/runtime/blocks/vorn.blocks.h"

namespace vorn::noise {

// Generator settings; the enum fields hold the numbers of the generator's enums.
struct Settings {
  i32 seed = 1337;
  f32 frequency = 0.01f;
  u8 type = (u8)NoiseType::OpenSimplex2;
  u8 rotation_type_3d = (u8)RotationType3D::None;
  u8 fractal_type = (u8)FractalType::None;
  i32 fractal_octaves = 3;
  f32 fractal_lacunarity = 2.0f;
  f32 fractal_gain = 0.5f;
  f32 fractal_weighted_strength = 0.0f;
  f32 fractal_ping_pong_strength = 2.0f;
  u8 cellular_distance_func = (u8)CellularDistanceFunc::EuclideanSq;
  u8 cellular_return_type = (u8)CellularReturnType::Distance;
  f32 cellular_jitter = 1.0f;
  u8 domain_warp_type = (u8)DomainWarpType::OpenSimplex2;
  f32 domain_warp_amp = 1.0f;
};

// The grid: sample (i, j, k) lies at origin + step * (i, j, k).
struct ImageOptions {
  i32 width = 1;
  i32 height = 1;
  i32 depth = 1;
  f32 origin[3] = {0.0f, 0.0f, 0.0f};
  f32 step[3] = {1.0f, 1.0f, 1.0f};
  bool in_3d_space = false;
  bool normalize = true;
  bool invert = false;
  bool seamless = false;
  f32 seamless_blend_skirt = 0.1f;
};

// Byte formats of encode and to_bytes; a normal map reports kFormatRGBA8.
enum : i32 { kFormatR8 = 0, kFormatRGBA8 = 1, kFormatR32F = 2 };

// Grids above this many samples (the tile plus its seamless overhang) are refused.
constexpr u64 kMaxSamples = 1ull << 26;
// Each side read from a block is cut to 1..kMaxSide before the sample count is checked.
constexpr i32 kMaxSide = 1 << 16;

// Block keys of the description (ids of the key texts).
constexpr ID32 kKeyKind = core::id32("kind");
constexpr ID32 kKindVolume = core::id32("volume");
constexpr ID32 kKindPoint = core::id32("point");
constexpr ID32 kKeyValues = core::id32("values");
constexpr ID32 kKeyRawMin = core::id32("raw_min");
constexpr ID32 kKeyRawMax = core::id32("raw_max");
constexpr ID32 kKeyElapsedMs = core::id32("elapsed_ms");

Settings settings_from(blocks::BlockStruct block, blocks::BlockInstance instance);
ImageOptions options_from(blocks::BlockStruct block, blocks::BlockInstance instance);
// The generator configured field by field from the settings (unknown enum numbers give
// the defaults).
Generator generator_from(const Settings& settings);

f32 get2D(const Settings& settings, f32 x, f32 y);
f32 get3D(const Settings& settings, f32 x, f32 y, f32 z);
void domain_warp2D(const Settings& settings, f32& x, f32& y);
void domain_warp3D(const Settings& settings, f32& x, f32& y, f32& z);

// The remapped grid (x fastest, then y, then slices) and the generator's raw range. An
// empty grid leaves the output empty and the range 0, 0.
void fill(const Settings& settings, const ImageOptions& options, vn::Array<f32>& out, f32& raw_min, f32& raw_max);
// fill, then bytes: r8, rgba8 (grey, opaque), r32f, or a normal map of the field as a
// height map (four bytes a sample whatever the format).
void encode(const Settings& settings, const ImageOptions& options, i32 format, bool normal_map, f32 bump_strength,
            vn::Array<u8>& out, f32& raw_min, f32& raw_max);

// Fills the row's output fields; returns the sample count (0 when the row is not live).
i32 query(blocks::BlockStruct block, blocks::BlockInstance instance);
// Encodes the row's description; returns the byte count (0 and all outputs 0 when the row
// is not live).
i32 to_bytes(blocks::BlockStruct block, blocks::BlockInstance instance, vn::Array<u8>& out, i32& width, i32& height,
             i32& depth, i32& format);

}  // namespace vorn::noise
