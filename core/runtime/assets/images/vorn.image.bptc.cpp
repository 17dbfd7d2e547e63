// BC7 (mode 6) and BC6H (mode 11) block codecs. Both encoders fit a line through the block's
// colours (principal axis), quantise its ends, pick each pixel's index by exhaustive search of
// the 16 palette entries the decoder will rebuild, then refit the ends by least squares over
// those indices and keep whichever pass erred least.

#include "core/runtime/assets/images/vorn.image.bptc.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace vorn::image::bptc {

namespace {

constexpr int kWeights[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

struct BitWriter {
  u8* out;
  u32 pos = 0;
  void put(u32 value, u32 bits) {
    for (u32 i = 0; i < bits; ++i, ++pos)
      if ((value >> i) & 1u) out[pos >> 3] |= (u8)(1u << (pos & 7));
  }
};

struct BitReader {
  const u8* in;
  u32 pos = 0;
  u32 get(u32 bits) {
    u32 v = 0;
    for (u32 i = 0; i < bits; ++i, ++pos) v |= (u32)((in[pos >> 3] >> (pos & 7)) & 1u) << i;
    return v;
  }
};

int interpolate(int e0, int e1, int w) { return ((64 - w) * e0 + w * e1 + 32) >> 6; }

// The principal axis of n points of C channels, and the range of their projections on it.
template <int C>
void fit_line(const float (*points)[C], int n, float lo[C], float hi[C]) {
  float mean[C] = {};
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < C; ++c) mean[c] += points[i][c] / (float)n;
  float cov[C][C] = {};
  float axis[C], min_c[C], max_c[C];
  for (int c = 0; c < C; ++c) min_c[c] = max_c[c] = points[0][c];
  for (int i = 0; i < n; ++i)
    for (int a = 0; a < C; ++a) {
      float da = points[i][a] - mean[a];
      min_c[a] = std::fmin(min_c[a], points[i][a]);
      max_c[a] = std::fmax(max_c[a], points[i][a]);
      for (int b = 0; b < C; ++b) cov[a][b] += da * (points[i][b] - mean[b]);
    }
  for (int c = 0; c < C; ++c) axis[c] = max_c[c] - min_c[c];
  for (int iteration = 0; iteration < 8; ++iteration) {
    float next[C] = {}, length = 0;
    for (int a = 0; a < C; ++a) {
      for (int b = 0; b < C; ++b) next[a] += cov[a][b] * axis[b];
      length += next[a] * next[a];
    }
    if (length < 1e-12f) break;
    length = std::sqrt(length);
    for (int c = 0; c < C; ++c) axis[c] = next[c] / length;
  }
  float length = 0;
  for (int c = 0; c < C; ++c) length += axis[c] * axis[c];
  if (length < 1e-12f) {
    for (int c = 0; c < C; ++c) lo[c] = hi[c] = mean[c];
    return;
  }
  length = std::sqrt(length);
  for (int c = 0; c < C; ++c) axis[c] /= length;
  float tmin = 0, tmax = 0;
  for (int i = 0; i < n; ++i) {
    float t = 0;
    for (int c = 0; c < C; ++c) t += (points[i][c] - mean[c]) * axis[c];
    tmin = std::fmin(tmin, t);
    tmax = std::fmax(tmax, t);
  }
  for (int c = 0; c < C; ++c) {
    lo[c] = mean[c] + axis[c] * tmin;
    hi[c] = mean[c] + axis[c] * tmax;
  }
}

// Least-squares ends for fixed indices; false when the indices do not span a line.
template <int C>
bool refit(const float (*points)[C], const u8 index[16], float lo[C], float hi[C]) {
  float aa = 0, ab = 0, bb = 0, ax[C] = {}, bx[C] = {};
  for (int i = 0; i < 16; ++i) {
    float b = kWeights[index[i]] / 64.0f, a = 1.0f - b;
    aa += a * a, ab += a * b, bb += b * b;
    for (int c = 0; c < C; ++c) ax[c] += a * points[i][c], bx[c] += b * points[i][c];
  }
  float det = aa * bb - ab * ab;
  if (std::fabs(det) < 1e-6f) return false;
  for (int c = 0; c < C; ++c) {
    lo[c] = (ax[c] * bb - bx[c] * ab) / det;
    hi[c] = (bx[c] * aa - ax[c] * ab) / det;
  }
  return true;
}

// ---- BC7 mode 6

struct Bc7Candidate {
  int q[2][4];  // 7-bit ends
  int p[2];     // p-bits
  u8 index[16];
  long error;
};

// Nearest of the 16 weights for a position t in 0..64 along the ends.
struct WeightTable {
  u8 nearest[65];
  constexpr WeightTable() : nearest{} {
    for (int t = 0; t <= 64; ++t) {
      int best = 0;
      for (int w = 1; w < 16; ++w)
        if ((t - kWeights[w]) * (t - kWeights[w]) < (t - kWeights[best]) * (t - kWeights[best])) best = w;
      nearest[t] = (u8)best;
    }
  }
};
constexpr WeightTable kNearestWeight;

// Indices by projection on the line through the palette's ends (its entries lie on it), each
// checked against its neighbours.
void bc7_assign(const u8 rgba[64], Bc7Candidate& c) {
  int palette[16][4];
  int e0[4], d[4], dd = 0;
  for (int ch = 0; ch < 4; ++ch) {
    e0[ch] = c.q[0][ch] << 1 | c.p[0];
    d[ch] = (c.q[1][ch] << 1 | c.p[1]) - e0[ch];
    dd += d[ch] * d[ch];
  }
  float scale = dd > 0 ? 64.0f / (float)dd : 0.0f;
  for (int w = 0; w < 16; ++w)
    for (int ch = 0; ch < 4; ++ch) palette[w][ch] = interpolate(e0[ch], e0[ch] + d[ch], kWeights[w]);
  c.error = 0;
  for (int i = 0; i < 16; ++i) {
    const u8* x = rgba + 4 * i;
    int guess = 0;
    if (dd > 0) {
      int dot = 0;
      for (int ch = 0; ch < 4; ++ch) dot += (x[ch] - e0[ch]) * d[ch];
      int t = (int)((float)dot * scale + 0.5f);
      guess = kNearestWeight.nearest[t < 0 ? 0 : (t > 64 ? 64 : t)];
    }
    long best = 1L << 40;
    for (int w = guess > 0 ? guess - 1 : 0; w <= (guess < 15 ? guess + 1 : 15); ++w) {
      long e = 0;
      for (int ch = 0; ch < 4; ++ch) {
        int diff = palette[w][ch] - x[ch];
        e += diff * diff;
      }
      if (e < best) best = e, c.index[i] = (u8)w;
    }
    c.error += best;
  }
}

int bc7_quantize(float v, int p) { return (int)std::lround(std::fmin(std::fmax((v - p) / 2.0f, 0.0f), 127.0f)); }

// The p-bit whose 8-bit grid lies closest to an end.
int bc7_pbit(const float end[4]) {
  float error[2] = {};
  for (int p = 0; p < 2; ++p)
    for (int ch = 0; ch < 4; ++ch) {
      float d = (float)(bc7_quantize(end[ch], p) << 1 | p) - end[ch];
      error[p] += d * d;
    }
  return error[1] < error[0] ? 1 : 0;
}

void bc7_try(const u8 rgba[64], const float lo[4], const float hi[4], Bc7Candidate& best) {
  Bc7Candidate c;
  c.p[0] = bc7_pbit(lo), c.p[1] = bc7_pbit(hi);
  for (int ch = 0; ch < 4; ++ch) {
    c.q[0][ch] = bc7_quantize(lo[ch], c.p[0]);
    c.q[1][ch] = bc7_quantize(hi[ch], c.p[1]);
  }
  bc7_assign(rgba, c);
  if (c.error < best.error) best = c;
}

// ---- BC6H mode 11

int bc6_unquantize(int q, bool is_signed) {
  if (!is_signed) {
    if (q == 0) return 0;
    if (q == 1023) return 0xFFFF;
    return ((q << 16) + 0x8000) >> 10;
  }
  bool negative = q < 0;
  int c = negative ? -q : q;
  int u;
  if (c == 0)
    u = 0;
  else if (c >= 511)
    u = 0x7FFF;
  else
    u = ((c << 15) + 0x4000) >> 9;
  return negative ? -u : u;
}

// Half bits of an interpolated, unquantised value.
u16 bc6_finish(int v, bool is_signed) {
  if (!is_signed) return (u16)((v * 31) >> 6);
  if (v < 0) return (u16)(0x8000 | (((-v) * 31) >> 5));
  return (u16)((v * 31) >> 5);
}

// A half's position on the codec's integer scale (signed for signed blocks).
int half_value(u16 h, bool is_signed) {
  int magnitude = h & 0x7FFF;
  if (magnitude > 0x7BFF) magnitude = 0x7BFF;  // infinities and NaNs
  if (h & 0x8000) return is_signed ? -magnitude : 0;
  return magnitude;
}

struct Bc6Candidate {
  int q[2][3];
  u8 index[16];
  double error;
};

void bc6_assign(const int values[16][3], bool is_signed, Bc6Candidate& c) {
  int palette[16][3];
  for (int w = 0; w < 16; ++w)
    for (int ch = 0; ch < 3; ++ch) {
      u16 h = bc6_finish(
          interpolate(bc6_unquantize(c.q[0][ch], is_signed), bc6_unquantize(c.q[1][ch], is_signed), kWeights[w]),
          is_signed);
      palette[w][ch] = half_value(h, is_signed);
    }
  c.error = 0;
  for (int i = 0; i < 16; ++i) {
    double best = 1e300;
    for (int w = 0; w < 16; ++w) {
      double e = 0;
      for (int ch = 0; ch < 3; ++ch) {
        double d = palette[w][ch] - values[i][ch];
        e += d * d;
      }
      if (e < best) best = e, c.index[i] = (u8)w;
    }
    c.error += best;
  }
}

// Ends on the unquantised scale to 10-bit codes.
int bc6_quantize(float u, bool is_signed) {
  if (!is_signed) return (int)std::lround(std::fmin(std::fmax((u - 32.0f) / 64.0f, 0.0f), 1023.0f));
  float magnitude = std::fmin(std::fmax((std::fabs(u) - 32.0f) / 64.0f, 0.0f), 511.0f);
  int c = (int)std::lround(magnitude);
  return u < 0 ? -c : c;
}

}  // namespace

void encode_bc7(const u8 rgba[64], u8 block[16]) {
  float points[16][4];
  for (int i = 0; i < 16; ++i)
    for (int c = 0; c < 4; ++c) points[i][c] = rgba[4 * i + c];
  float lo[4], hi[4];
  fit_line<4>(points, 16, lo, hi);
  Bc7Candidate best;
  best.error = 1L << 62;
  bc7_try(rgba, lo, hi, best);
  for (int pass = 0; pass < 2; ++pass) {
    if (!refit<4>(points, best.index, lo, hi)) break;
    long before = best.error;
    bc7_try(rgba, lo, hi, best);
    if (best.error >= before) break;
  }
  // The first index is stored without its top bit: swap the ends when it is set.
  if (best.index[0] >= 8) {
    for (int ch = 0; ch < 4; ++ch) std::swap(best.q[0][ch], best.q[1][ch]);
    std::swap(best.p[0], best.p[1]);
    for (u8& index : best.index) index = (u8)(15 - index);
  }
  memset(block, 0, 16);
  BitWriter w{block};
  w.put(1u << 6, 7);
  for (int ch = 0; ch < 4; ++ch) {
    w.put((u32)best.q[0][ch], 7);
    w.put((u32)best.q[1][ch], 7);
  }
  w.put((u32)best.p[0], 1);
  w.put((u32)best.p[1], 1);
  for (int i = 0; i < 16; ++i) w.put(best.index[i], i == 0 ? 3 : 4);
}

bool decode_bc7(const u8 block[16], u8 rgba[64]) {
  if ((block[0] & 0x7F) != 0x40) return false;
  BitReader r{block};
  r.get(7);
  int q[2][4], p[2];
  for (int ch = 0; ch < 4; ++ch) {
    q[0][ch] = (int)r.get(7);
    q[1][ch] = (int)r.get(7);
  }
  p[0] = (int)r.get(1);
  p[1] = (int)r.get(1);
  for (int i = 0; i < 16; ++i) {
    int index = (int)r.get(i == 0 ? 3 : 4);
    for (int ch = 0; ch < 4; ++ch)
      rgba[4 * i + ch] = (u8)interpolate(q[0][ch] << 1 | p[0], q[1][ch] << 1 | p[1], kWeights[index]);
  }
  return true;
}

void encode_bc6h(const u16 rgb[48], bool is_signed, u8 block[16]) {
  int values[16][3];
  float points[16][3];
  // Fit on the unquantised scale, where a half value h sits at h * 64 / 31 (32 / 31 signed).
  const float scale = is_signed ? 32.0f / 31.0f : 64.0f / 31.0f;
  for (int i = 0; i < 16; ++i)
    for (int c = 0; c < 3; ++c) {
      values[i][c] = half_value(rgb[3 * i + c], is_signed);
      points[i][c] = (float)values[i][c] * scale;
    }
  float lo[3], hi[3];
  fit_line<3>(points, 16, lo, hi);
  Bc6Candidate best;
  best.error = 1e300;
  auto attempt = [&](const float* a, const float* b) {
    Bc6Candidate c;
    for (int ch = 0; ch < 3; ++ch) c.q[0][ch] = bc6_quantize(a[ch], is_signed), c.q[1][ch] = bc6_quantize(b[ch], is_signed);
    bc6_assign(values, is_signed, c);
    if (c.error < best.error) best = c;
  };
  attempt(lo, hi);
  for (int pass = 0; pass < 2; ++pass) {
    float a[3], b[3];
    if (!refit<3>(points, best.index, a, b)) break;
    double before = best.error;
    attempt(a, b);
    if (best.error >= before) break;
  }
  if (best.index[0] >= 8) {
    for (int ch = 0; ch < 3; ++ch) std::swap(best.q[0][ch], best.q[1][ch]);
    for (u8& index : best.index) index = (u8)(15 - index);
  }
  memset(block, 0, 16);
  BitWriter w{block};
  w.put(0x03, 5);
  for (int e = 0; e < 2; ++e)
    for (int ch = 0; ch < 3; ++ch) w.put((u32)best.q[e][ch] & 0x3FFu, 10);
  for (int i = 0; i < 16; ++i) w.put(best.index[i], i == 0 ? 3 : 4);
}

bool decode_bc6h(const u8 block[16], bool is_signed, u16 rgb[48]) {
  BitReader r{block};
  if (r.get(5) != 0x03) return false;
  int q[2][3];
  for (int e = 0; e < 2; ++e)
    for (int ch = 0; ch < 3; ++ch) {
      int v = (int)r.get(10);
      if (is_signed && (v & 0x200)) v -= 0x400;
      q[e][ch] = v;
    }
  for (int i = 0; i < 16; ++i) {
    int index = (int)r.get(i == 0 ? 3 : 4);
    for (int ch = 0; ch < 3; ++ch)
      rgb[3 * i + ch] = bc6_finish(
          interpolate(bc6_unquantize(q[0][ch], is_signed), bc6_unquantize(q[1][ch], is_signed), kWeights[index]),
          is_signed);
  }
  return true;
}

}  // namespace vorn::image::bptc
