#pragma once

// Coherent noise generator: gradient, simplex, value and cellular noise with fractal
// layering, 3D rotations and domain warping. Every kind is deterministic per seed.
// Samples lie in about -1 to 1. A generator is a plain value: build it once, read it from
// any number of threads.

#include "core/runtime/core/vn/types.h"

namespace vorn::noise {

enum class NoiseType : u8 { OpenSimplex2 = 0, OpenSimplex2S = 1, Cellular = 2, Perlin = 3, ValueCubic = 4, Value = 5 };
enum class RotationType3D : u8 { None = 0, ImproveXYPlanes = 1, ImproveXZPlanes = 2 };
enum class FractalType : u8 {
  None = 0,
  FBm = 1,
  Ridged = 2,
  PingPong = 3,
  DomainWarpProgressive = 4,
  DomainWarpIndependent = 5,
};
enum class CellularDistanceFunc : u8 { Euclidean = 0, EuclideanSq = 1, Manhattan = 2, Hybrid = 3 };
enum class CellularReturnType : u8 {
  CellValue = 0,
  Distance = 1,
  Distance2 = 2,
  Distance2Add = 3,
  Distance2Sub = 4,
  Distance2Mul = 5,
  Distance2Div = 6,
};
enum class DomainWarpType : u8 { OpenSimplex2 = 0, OpenSimplex2Reduced = 1, BasicGrid = 2 };

struct Generator {
  i32 seed = 1337;
  f32 frequency = 0.01f;
  NoiseType noise_type = NoiseType::OpenSimplex2;
  RotationType3D rotation_type_3d = RotationType3D::None;
  FractalType fractal_type = FractalType::None;
  i32 octaves = 3;
  f32 lacunarity = 2.0f;
  f32 gain = 0.5f;
  f32 weighted_strength = 0.0f;
  f32 ping_pong_strength = 2.0f;
  CellularDistanceFunc cellular_distance = CellularDistanceFunc::EuclideanSq;
  CellularReturnType cellular_return = CellularReturnType::Distance;
  f32 cellular_jitter = 1.0f;
  DomainWarpType warp_type = DomainWarpType::OpenSimplex2;
  f32 warp_amp = 1.0f;

  // Noise at a point, fractal layering included.
  f32 noise(f32 x, f32 y) const;
  f32 noise(f32 x, f32 y, f32 z) const;
  // Moves the point by the warp field; progressive and independent fractals layer it.
  void warp(f32& x, f32& y) const;
  void warp(f32& x, f32& y, f32& z) const;
};

// 1 over the sum of the octave amplitudes (keeps fractal sums within the single range).
f32 fractal_bounding(i32 octaves, f32 gain);

}  // namespace vorn::noise
