#include "core/runtime/io/vorn.noise.gen.h"

#include <cmath>

namespace vorn::noise {

namespace {

// --- hashing --------------------------------------------------------------------------------

inline u32 mix(u32 h) {
  h ^= h >> 16;
  h *= 0x7feb352du;
  h ^= h >> 15;
  h *= 0x846ca68bu;
  h ^= h >> 16;
  return h;
}

inline u32 hash2(i32 seed, i32 x, i32 y) {
  u32 h = (u32)seed * 0x9E3779B1u;
  h ^= (u32)x * 0x85EBCA77u;
  h = (h << 13) | (h >> 19);
  h ^= (u32)y * 0xC2B2AE3Du;
  return mix(h);
}

inline u32 hash3(i32 seed, i32 x, i32 y, i32 z) {
  u32 h = (u32)seed * 0x9E3779B1u;
  h ^= (u32)x * 0x85EBCA77u;
  h = (h << 13) | (h >> 19);
  h ^= (u32)y * 0xC2B2AE3Du;
  h = (h << 11) | (h >> 21);
  h ^= (u32)z * 0x27D4EB2Fu;
  return mix(h);
}

// A value in -1..1 from the low 24 bits.
inline f32 unit(u32 h) { return (f32)(h & 0xFFFFFFu) * (2.0f / 16777215.0f) - 1.0f; }

inline i32 fast_floor(f32 v) {
  i32 i = (i32)v;
  return v < (f32)i ? i - 1 : i;
}

inline f32 quintic(f32 t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }
inline f32 lerp(f32 a, f32 b, f32 t) { return a + t * (b - a); }

// Cubic through b and c; a and d are the outer neighbours (it overshoots the four values).
inline f32 cubic(f32 a, f32 b, f32 c, f32 d, f32 t) {
  f32 p = (d - c) - (a - b);
  return t * t * t * p + t * t * ((a - b) - p) + t * (c - a) + b;
}

inline f32 clamp1(f32 v) { return v < -1.0f ? -1.0f : v > 1.0f ? 1.0f : v; }

// --- gradient tables ------------------------------------------------------------------------

constexpr i32 kGrad2Count = 24;
constexpr i32 kGrad3Count = 12;

struct Tables {
  f32 g2[kGrad2Count][2];
  f32 g2_reduced[8][2];
  f32 g3[kGrad3Count][3];
  Tables() {
    const f64 pi = 3.14159265358979323846;
    for (i32 i = 0; i < kGrad2Count; ++i) {
      f64 a = (i + 0.5) * 2.0 * pi / kGrad2Count;
      g2[i][0] = (f32)std::cos(a);
      g2[i][1] = (f32)std::sin(a);
    }
    for (i32 i = 0; i < 8; ++i) {
      f64 a = i * 2.0 * pi / 8;
      g2_reduced[i][0] = (f32)std::cos(a);
      g2_reduced[i][1] = (f32)std::sin(a);
    }
    // Edge directions of a cube, unit length.
    const f32 s = (f32)(1.0 / std::sqrt(2.0));
    const f32 e[kGrad3Count][3] = {{1, 1, 0}, {-1, 1, 0}, {1, -1, 0}, {-1, -1, 0}, {1, 0, 1}, {-1, 0, 1},
                                   {1, 0, -1}, {-1, 0, -1}, {0, 1, 1}, {0, -1, 1}, {0, 1, -1}, {0, -1, -1}};
    for (i32 i = 0; i < kGrad3Count; ++i)
      for (i32 k = 0; k < 3; ++k) g3[i][k] = e[i][k] * s;
  }
};

const Tables g_tables;

inline const f32* grad2(u32 h) { return g_tables.g2[(h >> 8) % kGrad2Count]; }
inline const f32* grad3(u32 h) { return g_tables.g3[(h >> 8) % kGrad3Count]; }

// Scale factors that bring each kernel's extreme values to about 1 (measured over dense
// sampling; results are clamped to -1..1 afterwards).
constexpr f32 kSimplex2Scale = 99.0f;
constexpr f32 kSimplex2SScale = 18.0f;
constexpr f32 kSimplex3Scale = 45.5f;
constexpr f32 kSimplex3SScale = 12.5f;
constexpr f32 kPerlin2Scale = 1.42f;
constexpr f32 kPerlin3Scale = 1.40f;
constexpr f32 kValueCubic2Scale = 0.62f;
constexpr f32 kValueCubic3Scale = 0.66f;

constexpr f32 kF2 = 0.36602540378f;  // (sqrt(3) - 1) / 2
constexpr f32 kG2 = 0.21132486540f;  // (3 - sqrt(3)) / 6
constexpr f32 kF3 = 1.0f / 3.0f;
constexpr f32 kG3 = 1.0f / 6.0f;

// --- simplex lattice --------------------------------------------------------------------------

// Sums a^4 * dot(gradient, offset) over the triangle lattice; the smooth form reaches
// further (radius^2 2/3 instead of 1/2) and visits every corner in range.
f32 simplex2(i32 seed, f32 x, f32 y, bool smooth) {
  f32 s = (x + y) * kF2;
  i32 i = fast_floor(x + s), j = fast_floor(y + s);
  f32 t = (f32)(i + j) * kG2;
  f32 x0 = x - ((f32)i - t), y0 = y - ((f32)j - t);
  f32 sum = 0.0f;
  if (!smooth) {
    i32 i1 = x0 > y0 ? 1 : 0, j1 = 1 - i1;
    const i32 ci[3] = {0, i1, 1}, cj[3] = {0, j1, 1};
    for (i32 c = 0; c < 3; ++c) {
      f32 dx = x0 - (f32)ci[c] + (f32)(ci[c] + cj[c]) * kG2;
      f32 dy = y0 - (f32)cj[c] + (f32)(ci[c] + cj[c]) * kG2;
      f32 a = 0.5f - dx * dx - dy * dy;
      if (a <= 0.0f) continue;
      const f32* g = grad2(hash2(seed, i + ci[c], j + cj[c]));
      a *= a;
      sum += a * a * (g[0] * dx + g[1] * dy);
    }
    return clamp1(sum * kSimplex2Scale);
  }
  for (i32 di = -1; di <= 2; ++di)
    for (i32 dj = -1; dj <= 2; ++dj) {
      f32 dx = x0 - (f32)di + (f32)(di + dj) * kG2;
      f32 dy = y0 - (f32)dj + (f32)(di + dj) * kG2;
      f32 a = (2.0f / 3.0f) - dx * dx - dy * dy;
      if (a <= 0.0f) continue;
      const f32* g = grad2(hash2(seed, i + di, j + dj));
      a *= a;
      sum += a * a * (g[0] * dx + g[1] * dy);
    }
  return clamp1(sum * kSimplex2SScale);
}

f32 simplex3(i32 seed, f32 x, f32 y, f32 z, bool smooth) {
  f32 s = (x + y + z) * kF3;
  i32 i = fast_floor(x + s), j = fast_floor(y + s), k = fast_floor(z + s);
  f32 t = (f32)(i + j + k) * kG3;
  f32 x0 = x - ((f32)i - t), y0 = y - ((f32)j - t), z0 = z - ((f32)k - t);
  f32 sum = 0.0f;
  if (!smooth) {
    // The tetrahedron holding the point: walk the axes in decreasing order of offset.
    i32 i1, j1, k1, i2, j2, k2;
    if (x0 >= y0) {
      if (y0 >= z0) { i1 = 1; j1 = 0; k1 = 0; i2 = 1; j2 = 1; k2 = 0; }
      else if (x0 >= z0) { i1 = 1; j1 = 0; k1 = 0; i2 = 1; j2 = 0; k2 = 1; }
      else { i1 = 0; j1 = 0; k1 = 1; i2 = 1; j2 = 0; k2 = 1; }
    } else {
      if (y0 < z0) { i1 = 0; j1 = 0; k1 = 1; i2 = 0; j2 = 1; k2 = 1; }
      else if (x0 < z0) { i1 = 0; j1 = 1; k1 = 0; i2 = 0; j2 = 1; k2 = 1; }
      else { i1 = 0; j1 = 1; k1 = 0; i2 = 1; j2 = 1; k2 = 0; }
    }
    const i32 ci[4] = {0, i1, i2, 1}, cj[4] = {0, j1, j2, 1}, ck[4] = {0, k1, k2, 1};
    for (i32 c = 0; c < 4; ++c) {
      f32 o = (f32)(ci[c] + cj[c] + ck[c]) * kG3;
      f32 dx = x0 - (f32)ci[c] + o, dy = y0 - (f32)cj[c] + o, dz = z0 - (f32)ck[c] + o;
      f32 a = 0.6f - dx * dx - dy * dy - dz * dz;
      if (a <= 0.0f) continue;
      const f32* g = grad3(hash3(seed, i + ci[c], j + cj[c], k + ck[c]));
      a *= a;
      sum += a * a * (g[0] * dx + g[1] * dy + g[2] * dz);
    }
    return clamp1(sum * kSimplex3Scale);
  }
  for (i32 di = -1; di <= 2; ++di)
    for (i32 dj = -1; dj <= 2; ++dj)
      for (i32 dk = -1; dk <= 2; ++dk) {
        f32 o = (f32)(di + dj + dk) * kG3;
        f32 dx = x0 - (f32)di + o, dy = y0 - (f32)dj + o, dz = z0 - (f32)dk + o;
        f32 a = 0.75f - dx * dx - dy * dy - dz * dz;
        if (a <= 0.0f) continue;
        const f32* g = grad3(hash3(seed, i + di, j + dj, k + dk));
        a *= a;
        sum += a * a * (g[0] * dx + g[1] * dy + g[2] * dz);
      }
  return clamp1(sum * kSimplex3SScale);
}

// --- grid noises ----------------------------------------------------------------------------

f32 perlin2(i32 seed, f32 x, f32 y) {
  i32 i = fast_floor(x), j = fast_floor(y);
  f32 fx = x - (f32)i, fy = y - (f32)j;
  auto corner = [&](i32 di, i32 dj) {
    const f32* g = grad2(hash2(seed, i + di, j + dj));
    return g[0] * (fx - (f32)di) + g[1] * (fy - (f32)dj);
  };
  f32 u = quintic(fx), v = quintic(fy);
  f32 a = lerp(corner(0, 0), corner(1, 0), u);
  f32 b = lerp(corner(0, 1), corner(1, 1), u);
  return clamp1(lerp(a, b, v) * kPerlin2Scale);
}

f32 perlin3(i32 seed, f32 x, f32 y, f32 z) {
  i32 i = fast_floor(x), j = fast_floor(y), k = fast_floor(z);
  f32 fx = x - (f32)i, fy = y - (f32)j, fz = z - (f32)k;
  auto corner = [&](i32 di, i32 dj, i32 dk) {
    const f32* g = grad3(hash3(seed, i + di, j + dj, k + dk));
    return g[0] * (fx - (f32)di) + g[1] * (fy - (f32)dj) + g[2] * (fz - (f32)dk);
  };
  f32 u = quintic(fx), v = quintic(fy), w = quintic(fz);
  f32 a = lerp(lerp(corner(0, 0, 0), corner(1, 0, 0), u), lerp(corner(0, 1, 0), corner(1, 1, 0), u), v);
  f32 b = lerp(lerp(corner(0, 0, 1), corner(1, 0, 1), u), lerp(corner(0, 1, 1), corner(1, 1, 1), u), v);
  return clamp1(lerp(a, b, w) * kPerlin3Scale);
}

f32 value2(i32 seed, f32 x, f32 y) {
  i32 i = fast_floor(x), j = fast_floor(y);
  f32 u = quintic(x - (f32)i), v = quintic(y - (f32)j);
  f32 a = lerp(unit(hash2(seed, i, j)), unit(hash2(seed, i + 1, j)), u);
  f32 b = lerp(unit(hash2(seed, i, j + 1)), unit(hash2(seed, i + 1, j + 1)), u);
  return lerp(a, b, v);
}

f32 value3(i32 seed, f32 x, f32 y, f32 z) {
  i32 i = fast_floor(x), j = fast_floor(y), k = fast_floor(z);
  f32 u = quintic(x - (f32)i), v = quintic(y - (f32)j), w = quintic(z - (f32)k);
  auto at = [&](i32 di, i32 dj, i32 dk) { return unit(hash3(seed, i + di, j + dj, k + dk)); };
  f32 a = lerp(lerp(at(0, 0, 0), at(1, 0, 0), u), lerp(at(0, 1, 0), at(1, 1, 0), u), v);
  f32 b = lerp(lerp(at(0, 0, 1), at(1, 0, 1), u), lerp(at(0, 1, 1), at(1, 1, 1), u), v);
  return lerp(a, b, w);
}

f32 value_cubic2(i32 seed, f32 x, f32 y) {
  i32 i = fast_floor(x), j = fast_floor(y);
  f32 fx = x - (f32)i, fy = y - (f32)j;
  f32 rows[4];
  for (i32 r = 0; r < 4; ++r) {
    i32 jj = j - 1 + r;
    rows[r] = cubic(unit(hash2(seed, i - 1, jj)), unit(hash2(seed, i, jj)), unit(hash2(seed, i + 1, jj)),
                    unit(hash2(seed, i + 2, jj)), fx);
  }
  return clamp1(cubic(rows[0], rows[1], rows[2], rows[3], fy) * kValueCubic2Scale);
}

f32 value_cubic3(i32 seed, f32 x, f32 y, f32 z) {
  i32 i = fast_floor(x), j = fast_floor(y), k = fast_floor(z);
  f32 fx = x - (f32)i, fy = y - (f32)j, fz = z - (f32)k;
  f32 slices[4];
  for (i32 s = 0; s < 4; ++s) {
    i32 kk = k - 1 + s;
    f32 rows[4];
    for (i32 r = 0; r < 4; ++r) {
      i32 jj = j - 1 + r;
      rows[r] = cubic(unit(hash3(seed, i - 1, jj, kk)), unit(hash3(seed, i, jj, kk)), unit(hash3(seed, i + 1, jj, kk)),
                      unit(hash3(seed, i + 2, jj, kk)), fx);
    }
    slices[s] = cubic(rows[0], rows[1], rows[2], rows[3], fy);
  }
  return clamp1(cubic(slices[0], slices[1], slices[2], slices[3], fz) * kValueCubic3Scale);
}

// --- cellular -------------------------------------------------------------------------------

inline f32 cell_distance(CellularDistanceFunc f, f32 dx, f32 dy, f32 dz) {
  switch (f) {
    case CellularDistanceFunc::Manhattan: return std::fabs(dx) + std::fabs(dy) + std::fabs(dz);
    case CellularDistanceFunc::Hybrid: return std::fabs(dx) + std::fabs(dy) + std::fabs(dz) + dx * dx + dy * dy + dz * dz;
    default: return dx * dx + dy * dy + dz * dz;  // Euclidean takes the root at the end
  }
}

f32 cellular_result(const Generator& g, f32 d0, f32 d1, u32 nearest_hash) {
  if (g.cellular_distance == CellularDistanceFunc::Euclidean) {
    d0 = std::sqrt(d0);
    d1 = std::sqrt(d1);
  }
  switch (g.cellular_return) {
    case CellularReturnType::CellValue: return unit(mix(nearest_hash ^ 0x5bd1e995u));
    case CellularReturnType::Distance: return d0 - 1.0f;
    case CellularReturnType::Distance2: return d1 - 1.0f;
    case CellularReturnType::Distance2Add: return (d1 + d0) * 0.5f - 1.0f;
    case CellularReturnType::Distance2Sub: return d1 - d0 - 1.0f;
    case CellularReturnType::Distance2Mul: return d1 * d0 * 0.5f - 1.0f;
    case CellularReturnType::Distance2Div: return d1 > 0.0f ? d0 / d1 - 1.0f : -1.0f;
  }
  return 0.0f;
}

// Feature points sit at cell centre + jitter * (offset in -0.5..0.5) per axis; the 3 x 3
// (x 3) cells around the point are searched for the nearest two.
f32 cellular2(const Generator& g, i32 seed, f32 x, f32 y) {
  i32 i = fast_floor(x), j = fast_floor(y);
  f32 d0 = 1e30f, d1 = 1e30f;
  u32 nearest = 0;
  for (i32 di = -1; di <= 1; ++di)
    for (i32 dj = -1; dj <= 1; ++dj) {
      u32 h = hash2(seed, i + di, j + dj);
      f32 px = (f32)(i + di) + 0.5f + 0.5f * g.cellular_jitter * unit(h);
      f32 py = (f32)(j + dj) + 0.5f + 0.5f * g.cellular_jitter * unit(mix(h));
      f32 d = cell_distance(g.cellular_distance, px - x, py - y, 0.0f);
      if (d < d0) {
        d1 = d0;
        d0 = d;
        nearest = h;
      } else if (d < d1) {
        d1 = d;
      }
    }
  return cellular_result(g, d0, d1, nearest);
}

f32 cellular3(const Generator& g, i32 seed, f32 x, f32 y, f32 z) {
  i32 i = fast_floor(x), j = fast_floor(y), k = fast_floor(z);
  f32 d0 = 1e30f, d1 = 1e30f;
  u32 nearest = 0;
  for (i32 di = -1; di <= 1; ++di)
    for (i32 dj = -1; dj <= 1; ++dj)
      for (i32 dk = -1; dk <= 1; ++dk) {
        u32 h = hash3(seed, i + di, j + dj, k + dk);
        u32 h2 = mix(h), h3 = mix(h2);
        f32 px = (f32)(i + di) + 0.5f + 0.5f * g.cellular_jitter * unit(h);
        f32 py = (f32)(j + dj) + 0.5f + 0.5f * g.cellular_jitter * unit(h2);
        f32 pz = (f32)(k + dk) + 0.5f + 0.5f * g.cellular_jitter * unit(h3);
        f32 d = cell_distance(g.cellular_distance, px - x, py - y, pz - z);
        if (d < d0) {
          d1 = d0;
          d0 = d;
          nearest = h;
        } else if (d < d1) {
          d1 = d;
        }
      }
  return cellular_result(g, d0, d1, nearest);
}

// --- single layers --------------------------------------------------------------------------

f32 single2(const Generator& g, i32 seed, f32 x, f32 y) {
  switch (g.noise_type) {
    case NoiseType::OpenSimplex2: return simplex2(seed, x, y, false);
    case NoiseType::OpenSimplex2S: return simplex2(seed, x, y, true);
    case NoiseType::Cellular: return cellular2(g, seed, x, y);
    case NoiseType::Perlin: return perlin2(seed, x, y);
    case NoiseType::ValueCubic: return value_cubic2(seed, x, y);
    case NoiseType::Value: return value2(seed, x, y);
  }
  return 0.0f;
}

f32 single3(const Generator& g, i32 seed, f32 x, f32 y, f32 z) {
  switch (g.noise_type) {
    case NoiseType::OpenSimplex2: return simplex3(seed, x, y, z, false);
    case NoiseType::OpenSimplex2S: return simplex3(seed, x, y, z, true);
    case NoiseType::Cellular: return cellular3(g, seed, x, y, z);
    case NoiseType::Perlin: return perlin3(seed, x, y, z);
    case NoiseType::ValueCubic: return value_cubic3(seed, x, y, z);
    case NoiseType::Value: return value3(seed, x, y, z);
  }
  return 0.0f;
}

// Rotations that stand the lattice's main diagonal along z (xy planes) or y (xz planes).
constexpr f32 kInvSqrt2 = 0.70710678118f;
constexpr f32 kInvSqrt6 = 0.40824829046f;
constexpr f32 kInvSqrt3 = 0.57735026919f;

inline void rotate(RotationType3D r, f32& x, f32& y, f32& z) {
  if (r == RotationType3D::None) return;
  f32 a = x, b = r == RotationType3D::ImproveXYPlanes ? y : z, c = r == RotationType3D::ImproveXYPlanes ? z : y;
  // columns u = (1, -1, 0)/sqrt2, v = (1, 1, -2)/sqrt6, w = (1, 1, 1)/sqrt3
  x = a * kInvSqrt2 + b * kInvSqrt6 + c * kInvSqrt3;
  y = -a * kInvSqrt2 + b * kInvSqrt6 + c * kInvSqrt3;
  z = -2.0f * b * kInvSqrt6 + c * kInvSqrt3;
}

inline f32 ping_pong(f32 t) {
  t -= std::floor(t * 0.5f) * 2.0f;
  return t < 1.0f ? t : 2.0f - t;
}

template <typename Sample>
f32 layered(const Generator& g, Sample sample) {
  f32 bounding = fractal_bounding(g.octaves, g.gain);
  f32 sum = 0.0f, amp = bounding, scale = 1.0f;
  i32 seed = g.seed;
  i32 octaves = g.octaves < 1 ? 1 : g.octaves;
  for (i32 o = 0; o < octaves; ++o) {
    f32 n = sample(seed++, scale);
    switch (g.fractal_type) {
      case FractalType::Ridged: {
        f32 r = std::fabs(n);
        sum += (1.0f - 2.0f * r) * amp;
        amp *= lerp(1.0f, 1.0f - r, g.weighted_strength);
        break;
      }
      case FractalType::PingPong: {
        f32 p = ping_pong((n + 1.0f) * g.ping_pong_strength);
        sum += (p - 0.5f) * 2.0f * amp;
        amp *= lerp(1.0f, p, g.weighted_strength);
        break;
      }
      default: {
        sum += n * amp;
        f32 w = (n + 1.0f) * 0.5f;
        amp *= lerp(1.0f, w < 1.0f ? w : 1.0f, g.weighted_strength);
        break;
      }
    }
    amp *= g.gain;
    scale *= g.lacunarity;
  }
  return sum;
}

bool layers_noise(FractalType t) { return t == FractalType::FBm || t == FractalType::Ridged || t == FractalType::PingPong; }

// --- warp fields ----------------------------------------------------------------------------

void warp_field2(const Generator& g, i32 seed, f32 x, f32 y, f32& vx, f32& vy) {
  if (g.warp_type == DomainWarpType::BasicGrid) {
    i32 i = fast_floor(x), j = fast_floor(y);
    f32 u = quintic(x - (f32)i), v = quintic(y - (f32)j);
    f32 cx[4], cy[4];
    for (i32 c = 0; c < 4; ++c) {
      u32 h = hash2(seed, i + (c & 1), j + (c >> 1));
      cx[c] = unit(h);
      cy[c] = unit(mix(h));
    }
    vx = lerp(lerp(cx[0], cx[1], u), lerp(cx[2], cx[3], u), v);
    vy = lerp(lerp(cy[0], cy[1], u), lerp(cy[2], cy[3], u), v);
    return;
  }
  bool reduced = g.warp_type == DomainWarpType::OpenSimplex2Reduced;
  f32 s = (x + y) * kF2;
  i32 i = fast_floor(x + s), j = fast_floor(y + s);
  f32 t = (f32)(i + j) * kG2;
  f32 x0 = x - ((f32)i - t), y0 = y - ((f32)j - t);
  i32 i1 = x0 > y0 ? 1 : 0, j1 = 1 - i1;
  const i32 ci[3] = {0, i1, 1}, cj[3] = {0, j1, 1};
  f32 sx = 0.0f, sy = 0.0f;
  for (i32 c = 0; c < 3; ++c) {
    f32 dx = x0 - (f32)ci[c] + (f32)(ci[c] + cj[c]) * kG2;
    f32 dy = y0 - (f32)cj[c] + (f32)(ci[c] + cj[c]) * kG2;
    f32 a = 0.5f - dx * dx - dy * dy;
    if (a <= 0.0f) continue;
    u32 h = hash2(seed, i + ci[c], j + cj[c]);
    a *= a;
    a *= a;
    if (reduced) {
      // One gradient per corner from eight directions; y takes it turned a quarter.
      const f32* gr = g_tables.g2_reduced[h & 7];
      sx += a * (gr[0] * dx + gr[1] * dy);
      sy += a * (-gr[1] * dx + gr[0] * dy);
    } else {
      const f32* ga = grad2(h);
      const f32* gb = grad2(mix(h));
      sx += a * (ga[0] * dx + ga[1] * dy);
      sy += a * (gb[0] * dx + gb[1] * dy);
    }
  }
  vx = clamp1(sx * kSimplex2Scale);
  vy = clamp1(sy * kSimplex2Scale);
}

void warp_field3(const Generator& g, i32 seed, f32 x, f32 y, f32 z, f32& vx, f32& vy, f32& vz) {
  if (g.warp_type == DomainWarpType::BasicGrid) {
    i32 i = fast_floor(x), j = fast_floor(y), k = fast_floor(z);
    f32 u = quintic(x - (f32)i), v = quintic(y - (f32)j), w = quintic(z - (f32)k);
    f32 c[8][3];
    for (i32 n = 0; n < 8; ++n) {
      u32 h = hash3(seed, i + (n & 1), j + ((n >> 1) & 1), k + (n >> 2));
      u32 h2 = mix(h);
      c[n][0] = unit(h);
      c[n][1] = unit(h2);
      c[n][2] = unit(mix(h2));
    }
    f32 out[3];
    for (i32 a = 0; a < 3; ++a)
      out[a] = lerp(lerp(lerp(c[0][a], c[1][a], u), lerp(c[2][a], c[3][a], u), v),
                    lerp(lerp(c[4][a], c[5][a], u), lerp(c[6][a], c[7][a], u), v), w);
    vx = out[0];
    vy = out[1];
    vz = out[2];
    return;
  }
  // Three simplex layers on one lattice; the reduced form shares one hash across them.
  bool reduced = g.warp_type == DomainWarpType::OpenSimplex2Reduced;
  f32 s = (x + y + z) * kF3;
  i32 i = fast_floor(x + s), j = fast_floor(y + s), k = fast_floor(z + s);
  f32 t = (f32)(i + j + k) * kG3;
  f32 x0 = x - ((f32)i - t), y0 = y - ((f32)j - t), z0 = z - ((f32)k - t);
  f32 sum[3] = {0, 0, 0};
  for (i32 di = 0; di <= 1; ++di)
    for (i32 dj = 0; dj <= 1; ++dj)
      for (i32 dk = 0; dk <= 1; ++dk) {
        f32 o = (f32)(di + dj + dk) * kG3;
        f32 dx = x0 - (f32)di + o, dy = y0 - (f32)dj + o, dz = z0 - (f32)dk + o;
        f32 a = 0.6f - dx * dx - dy * dy - dz * dz;
        if (a <= 0.0f) continue;
        u32 h = hash3(seed, i + di, j + dj, k + dk);
        a *= a;
        a *= a;
        for (i32 c = 0; c < 3; ++c) {
          const f32* gr = reduced ? g_tables.g3[(h >> (c * 4)) % kGrad3Count] : grad3(h);
          sum[c] += a * (gr[0] * dx + gr[1] * dy + gr[2] * dz);
          if (!reduced) h = mix(h);
        }
      }
  vx = clamp1(sum[0] * kSimplex3Scale);
  vy = clamp1(sum[1] * kSimplex3Scale);
  vz = clamp1(sum[2] * kSimplex3Scale);
}

}  // namespace

f32 fractal_bounding(i32 octaves, f32 gain) {
  f32 amp = 1.0f, total = 0.0f;
  i32 n = octaves < 1 ? 1 : octaves;
  for (i32 o = 0; o < n; ++o) {
    total += std::fabs(amp);
    amp *= gain;
  }
  return total > 0.0f ? 1.0f / total : 1.0f;
}

f32 Generator::noise(f32 x, f32 y) const {
  x *= frequency;
  y *= frequency;
  if (!layers_noise(fractal_type)) return single2(*this, seed, x, y);
  return layered(*this, [&](i32 s, f32 scale) { return single2(*this, s, x * scale, y * scale); });
}

f32 Generator::noise(f32 x, f32 y, f32 z) const {
  x *= frequency;
  y *= frequency;
  z *= frequency;
  rotate(rotation_type_3d, x, y, z);
  if (!layers_noise(fractal_type)) return single3(*this, seed, x, y, z);
  return layered(*this, [&](i32 s, f32 scale) { return single3(*this, s, x * scale, y * scale, z * scale); });
}

void Generator::warp(f32& x, f32& y) const {
  bool progressive = fractal_type == FractalType::DomainWarpProgressive;
  bool independent = fractal_type == FractalType::DomainWarpIndependent;
  i32 octaves_used = progressive || independent ? (octaves < 1 ? 1 : octaves) : 1;
  f32 amp = warp_amp * (octaves_used > 1 ? fractal_bounding(octaves_used, gain) : 1.0f);
  f32 freq = frequency;
  f32 ox = x, oy = y;  // independent octaves all read the unwarped point
  i32 s = seed;
  for (i32 o = 0; o < octaves_used; ++o) {
    f32 px = (independent ? ox : x) * freq, py = (independent ? oy : y) * freq;
    f32 vx, vy;
    warp_field2(*this, s++, px, py, vx, vy);
    x += amp * vx;
    y += amp * vy;
    amp *= gain;
    freq *= lacunarity;
  }
}

void Generator::warp(f32& x, f32& y, f32& z) const {
  bool progressive = fractal_type == FractalType::DomainWarpProgressive;
  bool independent = fractal_type == FractalType::DomainWarpIndependent;
  i32 octaves_used = progressive || independent ? (octaves < 1 ? 1 : octaves) : 1;
  f32 amp = warp_amp * (octaves_used > 1 ? fractal_bounding(octaves_used, gain) : 1.0f);
  f32 freq = frequency;
  f32 ox = x, oy = y, oz = z;
  i32 s = seed;
  for (i32 o = 0; o < octaves_used; ++o) {
    f32 px = (independent ? ox : x) * freq, py = (independent ? oy : y) * freq, pz = (independent ? oz : z) * freq;
    rotate(rotation_type_3d, px, py, pz);
    f32 vx, vy, vz;
    warp_field3(*this, s++, px, py, pz, vx, vy, vz);
    x += amp * vx;
    y += amp * vy;
    z += amp * vz;
    amp *= gain;
    freq *= lacunarity;
  }
}

}  // namespace vorn::noise
