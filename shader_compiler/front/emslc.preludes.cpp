// Prelude texts. Pieces shared by several targets are written once and joined
// on first use.

#include "shader_compiler/front/emslc.preludes.h"

#include <string>

namespace emslc {

namespace {

constexpr const char* kFlags = R"ZEDE(
bool check_flag(uint flags, uint wanted) {
    return (flags & wanted) == wanted;
}

bool instance_overrides(uint flags, uint bit) {
    return ((flags >> bit) & 1u) != 0u;
}
)ZEDE";

constexpr const char* kBits = R"ZEDE(
uint bit_extract(uint value, int offset, int bits) {
    if (bits <= 0) {
        return 0u;
    }
    if (bits >= 32) {
        return value >> uint(offset);
    }
    return (value >> uint(offset)) & ((1u << uint(bits)) - 1u);
}

uint bit_insert(uint base, uint insert, int offset, int bits) {
    if (bits <= 0) {
        return base;
    }
    uint mask = 0xFFFFFFFFu;
    if (bits < 32) {
        mask = ((1u << uint(bits)) - 1u) << uint(offset);
    }
    return (base & (mask ^ 0xFFFFFFFFu)) | ((insert << uint(offset)) & mask);
}

uint bit_reverse(uint value) {
    uint v = value;
    v = ((v >> 1u) & 0x55555555u) | ((v & 0x55555555u) << 1u);
    v = ((v >> 2u) & 0x33333333u) | ((v & 0x33333333u) << 2u);
    v = ((v >> 4u) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4u);
    v = ((v >> 8u) & 0x00FF00FFu) | ((v & 0x00FF00FFu) << 8u);
    return (v >> 16u) | (v << 16u);
}
)ZEDE";

constexpr const char* kHalf = R"ZEDE(
uint pack_half_bits_(float f) {
    uint u = floatBitsToUint(f);
    uint sign = (u >> 16u) & 0x8000u;
    int exponent = int((u >> 23u) & 0xFFu) - 112;
    uint mantissa = u & 0x7FFFFFu;
    if (exponent <= 0) {
        return sign;
    }
    if (exponent >= 31) {
        return sign | 0x7C00u;
    }
    return sign | (uint(exponent) << 10u) | (mantissa >> 13u);
}

float unpack_half_bits_(uint h) {
    uint sign = (h >> 15u) & 1u;
    uint exponent = (h >> 10u) & 0x1Fu;
    uint mantissa = h & 0x3FFu;
    float value = (1.0 + float(mantissa) * (1.0 / 1024.0)) * exp2(float(exponent) - 15.0);
    if (exponent == 0u) {
        value = float(mantissa) * (1.0 / 16777216.0);
    }
    if (sign != 0u) {
        value = -value;
    }
    return value;
}

uint packHalf2x16(float2 v) {
    return pack_half_bits_(v.x) | (pack_half_bits_(v.y) << 16u);
}

float2 unpackHalf2x16(uint v) {
    return float2(unpack_half_bits_(v & 0xFFFFu), unpack_half_bits_(v >> 16u));
}
)ZEDE";

constexpr const char* kPack8 = R"ZEDE(
uint packUnorm4x8(float4 v) {
    uint x = uint(round(saturate(v.x) * 255.0));
    uint y = uint(round(saturate(v.y) * 255.0));
    uint z = uint(round(saturate(v.z) * 255.0));
    uint w = uint(round(saturate(v.w) * 255.0));
    return x | (y << 8u) | (z << 16u) | (w << 24u);
}

uint packSnorm4x8(float4 v) {
    uint x = uint(int(round(clamp(v.x, -1.0, 1.0) * 127.0)) & 0xFF);
    uint y = uint(int(round(clamp(v.y, -1.0, 1.0) * 127.0)) & 0xFF);
    uint z = uint(int(round(clamp(v.z, -1.0, 1.0) * 127.0)) & 0xFF);
    uint w = uint(int(round(clamp(v.w, -1.0, 1.0) * 127.0)) & 0xFF);
    return x | (y << 8u) | (z << 16u) | (w << 24u);
}

float4 unpackUnorm4x8(uint v) {
    float4 bytes = float4(float(v & 0xFFu), float((v >> 8u) & 0xFFu), float((v >> 16u) & 0xFFu), float(v >> 24u));
    return bytes * (1.0 / 255.0);
}

float4 unpackSnorm4x8(uint v) {
    int x = int(v << 24u) >> 24;
    int y = int(v << 16u) >> 24;
    int z = int(v << 8u) >> 24;
    int w = int(v) >> 24;
    return max(float4(float(x), float(y), float(z), float(w)) * (1.0 / 127.0), -1.0);
}
)ZEDE";

// Both conventions of matrix indexing take the same body: the inverse of the
// transpose is the transpose of the inverse.
constexpr const char* kInverse = R"ZEDE(
// float3x3 inverse via cofactor matrix and adjugate
float3x3 inverse(float3x3 m) {
    float a00 = m[1][1] * m[2][2] - m[2][1] * m[1][2];
    float a01 = m[2][0] * m[1][2] - m[1][0] * m[2][2];
    float a02 = m[1][0] * m[2][1] - m[2][0] * m[1][1];
    float det = m[0][0] * a00 + m[0][1] * a01 + m[0][2] * a02;
    float3x3 adj;
    adj[0][0] = a00;
    adj[1][0] = a01;
    adj[2][0] = a02;
    adj[0][1] = m[2][1] * m[0][2] - m[0][1] * m[2][2];
    adj[1][1] = m[0][0] * m[2][2] - m[2][0] * m[0][2];
    adj[2][1] = m[2][0] * m[0][1] - m[0][0] * m[2][1];
    adj[0][2] = m[0][1] * m[1][2] - m[1][1] * m[0][2];
    adj[1][2] = m[1][0] * m[0][2] - m[0][0] * m[1][2];
    adj[2][2] = m[0][0] * m[1][1] - m[1][0] * m[0][1];
    return adj * (1.0 / det);
}

// float4x4 inverse via 2x2 sub determinants, Cramer's rule
float4x4 inverse(float4x4 m) {
    float s0 = m[0][0] * m[1][1] - m[1][0] * m[0][1];
    float s1 = m[0][0] * m[1][2] - m[1][0] * m[0][2];
    float s2 = m[0][0] * m[1][3] - m[1][0] * m[0][3];
    float s3 = m[0][1] * m[1][2] - m[1][1] * m[0][2];
    float s4 = m[0][1] * m[1][3] - m[1][1] * m[0][3];
    float s5 = m[0][2] * m[1][3] - m[1][2] * m[0][3];
    float c5 = m[2][2] * m[3][3] - m[3][2] * m[2][3];
    float c4 = m[2][1] * m[3][3] - m[3][1] * m[2][3];
    float c3 = m[2][1] * m[3][2] - m[3][1] * m[2][2];
    float c2 = m[2][0] * m[3][3] - m[3][0] * m[2][3];
    float c1 = m[2][0] * m[3][2] - m[3][0] * m[2][2];
    float c0 = m[2][0] * m[3][1] - m[3][0] * m[2][1];
    float det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
    float4x4 r;
    r[0][0] = (m[1][1] * c5 - m[1][2] * c4 + m[1][3] * c3) / det;
    r[0][1] = (-m[0][1] * c5 + m[0][2] * c4 - m[0][3] * c3) / det;
    r[0][2] = (m[3][1] * s5 - m[3][2] * s4 + m[3][3] * s3) / det;
    r[0][3] = (-m[2][1] * s5 + m[2][2] * s4 - m[2][3] * s3) / det;
    r[1][0] = (-m[1][0] * c5 + m[1][2] * c2 - m[1][3] * c1) / det;
    r[1][1] = (m[0][0] * c5 - m[0][2] * c2 + m[0][3] * c1) / det;
    r[1][2] = (-m[3][0] * s5 + m[3][2] * s2 - m[3][3] * s1) / det;
    r[1][3] = (m[2][0] * s5 - m[2][2] * s2 + m[2][3] * s1) / det;
    r[2][0] = (m[1][0] * c4 - m[1][1] * c2 + m[1][3] * c0) / det;
    r[2][1] = (-m[0][0] * c4 + m[0][1] * c2 - m[0][3] * c0) / det;
    r[2][2] = (m[3][0] * s4 - m[3][1] * s2 + m[3][3] * s0) / det;
    r[2][3] = (-m[2][0] * s4 + m[2][1] * s2 - m[2][3] * s0) / det;
    r[3][0] = (-m[1][0] * c3 + m[1][1] * c1 - m[1][2] * c0) / det;
    r[3][1] = (m[0][0] * c3 - m[0][1] * c1 + m[0][2] * c0) / det;
    r[3][2] = (-m[3][0] * s3 + m[3][1] * s1 - m[3][2] * s0) / det;
    r[3][3] = (m[2][0] * s3 - m[2][1] * s1 + m[2][2] * s0) / det;
    return r;
}
)ZEDE";

constexpr const char* kGlslHead = R"ZEDE(
// ZEDE GLSL stdlib, functions not native to GLSL.
// prepended before user source when targeting GLSL
)ZEDE";

constexpr const char* kGlslOwn = R"ZEDE(
float saturate(float x) { return clamp(x, 0.0, 1.0); }
float2 saturate(float2 x) { return clamp(x, 0.0, 1.0); }
float3 saturate(float3 x) { return clamp(x, 0.0, 1.0); }
float4 saturate(float4 x) { return clamp(x, 0.0, 1.0); }
)ZEDE";

constexpr const char* kHlslHead = R"ZEDE(
// ZEDE HLSL stdlib, functions not native to HLSL.
// prepended before user source when targeting HLSL.
// matrix indexing here uses HLSL row major m[row][col], matching HLSL output.
// this file only ever compiles for HLSL targets
)ZEDE";

constexpr const char* kHlslRound = R"ZEDE(
float roundEven(float x) { return round(x); }
float2 roundEven(float2 x) { return round(x); }
float3 roundEven(float3 x) { return round(x); }
float4 roundEven(float4 x) { return round(x); }
)ZEDE";

constexpr const char* kWgslHead = R"ZEDE(
// ZEDE WGSL stdlib, functions not native to WGSL.
// prepended before user source when targeting WGSL
)ZEDE";

constexpr const char* kWgslOwn = R"ZEDE(
float mod(float x, float y) { return x - y * floor(x / y); }
float2 mod(float2 x, float2 y) { return x - y * floor(x / y); }
float3 mod(float3 x, float3 y) { return x - y * floor(x / y); }
float4 mod(float4 x, float4 y) { return x - y * floor(x / y); }
float2 mod(float2 x, float y) { return x - y * floor(x / y); }
float3 mod(float3 x, float y) { return x - y * floor(x / y); }
float4 mod(float4 x, float y) { return x - y * floor(x / y); }

// WGSL has no matrix inverse builtin
mat3 inverse(mat3 m) {
    float a = m[1][1] * m[2][2] - m[2][1] * m[1][2];
    float b = m[2][1] * m[0][2] - m[0][1] * m[2][2];
    float c = m[0][1] * m[1][2] - m[1][1] * m[0][2];
    float inv = 1.0 / (m[0][0] * a + m[1][0] * b + m[2][0] * c);
    return mat3(inv * a, inv * b, inv * c,
                inv * (m[2][0] * m[1][2] - m[1][0] * m[2][2]),
                inv * (m[0][0] * m[2][2] - m[2][0] * m[0][2]),
                inv * (m[1][0] * m[0][2] - m[0][0] * m[1][2]),
                inv * (m[1][0] * m[2][1] - m[2][0] * m[1][1]),
                inv * (m[2][0] * m[0][1] - m[0][0] * m[2][1]),
                inv * (m[0][0] * m[1][1] - m[1][0] * m[0][1]));
}

mat4 inverse(mat4 m) {
    float c00 = m[2][2] * m[3][3] - m[3][2] * m[2][3];
    float c02 = m[1][2] * m[3][3] - m[3][2] * m[1][3];
    float c03 = m[1][2] * m[2][3] - m[2][2] * m[1][3];
    float c04 = m[2][1] * m[3][3] - m[3][1] * m[2][3];
    float c06 = m[1][1] * m[3][3] - m[3][1] * m[1][3];
    float c07 = m[1][1] * m[2][3] - m[2][1] * m[1][3];
    float c08 = m[2][1] * m[3][2] - m[3][1] * m[2][2];
    float c10 = m[1][1] * m[3][2] - m[3][1] * m[1][2];
    float c11 = m[1][1] * m[2][2] - m[2][1] * m[1][2];
    float c12 = m[2][0] * m[3][3] - m[3][0] * m[2][3];
    float c14 = m[1][0] * m[3][3] - m[3][0] * m[1][3];
    float c15 = m[1][0] * m[2][3] - m[2][0] * m[1][3];
    float c16 = m[2][0] * m[3][2] - m[3][0] * m[2][2];
    float c18 = m[1][0] * m[3][2] - m[3][0] * m[1][2];
    float c19 = m[1][0] * m[2][2] - m[2][0] * m[1][2];
    float c20 = m[2][0] * m[3][1] - m[3][0] * m[2][1];
    float c22 = m[1][0] * m[3][1] - m[3][0] * m[1][1];
    float c23 = m[1][0] * m[2][1] - m[2][0] * m[1][1];
    float4 f0 = float4(c00, c00, c02, c03);
    float4 f1 = float4(c04, c04, c06, c07);
    float4 f2 = float4(c08, c08, c10, c11);
    float4 f3 = float4(c12, c12, c14, c15);
    float4 f4 = float4(c16, c16, c18, c19);
    float4 f5 = float4(c20, c20, c22, c23);
    float4 v0 = float4(m[1][0], m[0][0], m[0][0], m[0][0]);
    float4 v1 = float4(m[1][1], m[0][1], m[0][1], m[0][1]);
    float4 v2 = float4(m[1][2], m[0][2], m[0][2], m[0][2]);
    float4 v3 = float4(m[1][3], m[0][3], m[0][3], m[0][3]);
    float4 sign_a = float4(1.0, -1.0, 1.0, -1.0);
    float4 sign_b = float4(-1.0, 1.0, -1.0, 1.0);
    float4 i0 = (v1 * f0 - v2 * f1 + v3 * f2) * sign_a;
    float4 i1 = (v0 * f0 - v2 * f3 + v3 * f4) * sign_b;
    float4 i2 = (v0 * f1 - v1 * f3 + v3 * f5) * sign_a;
    float4 i3 = (v0 * f2 - v1 * f4 + v2 * f5) * sign_b;
    float d = m[0][0] * i0.x + m[0][1] * i1.x + m[0][2] * i2.x + m[0][3] * i3.x;
    return mat4(i0, i1, i2, i3) * (1.0 / d);
}
)ZEDE";

constexpr const char* kMslHead = R"ZEDE(
// ZEDE MSL stdlib, functions not native to MSL.
// prepended before user source when targeting MSL.
// matrix indexing uses column major m[col][row], matching MSL's native
// column major float4x4 layout
)ZEDE";

constexpr const char* kMslRound = R"ZEDE(
float roundEven(float x) { return rint(x); }
float2 roundEven(float2 x) { return rint(x); }
float3 roundEven(float3 x) { return rint(x); }
float4 roundEven(float4 x) { return rint(x); }
)ZEDE";

constexpr const char* kFx = R"ZEDE(
float random() { return 0.0; }
float4 random4() { return float4(0.0, 0.0, 0.0, 0.0); }
float spawn(float count) { return count; }
float kill(float which) { return which; }
float print(float4 value) { return value.x; }
float4 oklab_mix(float4 a, float4 b, float t) { return a; }
float id(float name) { return name; }
)ZEDE";

// Pieces each begin and end with a line feed, so joined they keep a blank
// line between them.
std::string join(std::initializer_list<const char*> pieces) {
  std::string out;
  for (const char* p : pieces) out += p;
  return out;
}

}  // namespace

const char* glsl_prelude() {
  static const std::string text = join({kGlslHead, kFlags, kGlslOwn, kBits});
  return text.c_str();
}

const char* hlsl_prelude() {
  static const std::string text = join({kHlslHead, kFlags, kHlslRound, kInverse, kBits, kHalf, kPack8});
  return text.c_str();
}

const char* wgsl_prelude() {
  static const std::string text = join({kWgslHead, kFlags, kWgslOwn});
  return text.c_str();
}

const char* msl_prelude() {
  static const std::string text = join({kMslHead, kFlags, kMslRound, kInverse, kHalf});
  return text.c_str();
}

const char* fx_prelude() { return kFx; }

const char* prelude_for_target(std::string_view target) {
  if (target.starts_with("glsl")) return glsl_prelude();
  if (target.starts_with("hlsl")) return hlsl_prelude();
  if (target.starts_with("wgsl")) return wgsl_prelude();
  if (target.starts_with("msl")) return msl_prelude();
  if (target == "fx") return fx_prelude();
  return nullptr;
}

}  // namespace emslc
