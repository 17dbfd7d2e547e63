#include "core/runtime/io/vorn.noise.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.tasks.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/vorn.runtime.clock.h"

namespace vorn::noise {

namespace {

using blocks::BlockFieldType;
using blocks::BlockFieldValue;
using blocks::BlockInstance;
using blocks::BlockStruct;

// --- enum texts -------------------------------------------------------------------------------

struct EnumText {
  ID32 id;
  u8 value;
};

constexpr EnumText kNoiseTypes[] = {
    {core::id32("opensimplex2"), 0}, {core::id32("opensimplex2s"), 1}, {core::id32("cellular"), 2},
    {core::id32("perlin"), 3},       {core::id32("value_cubic"), 4},   {core::id32("value"), 5},
};
constexpr EnumText kRotationTypes[] = {
    {core::id32("none"), 0}, {core::id32("improve_xy_planes"), 1}, {core::id32("improve_xz_planes"), 2}};
constexpr EnumText kFractalTypes[] = {
    {core::id32("none"), 0},    {core::id32("fbm"), 1},
    {core::id32("ridged"), 2},  {core::id32("pingpong"), 3},
    {core::id32("domain_warp_progressive"), 4}, {core::id32("domain_warp_independent"), 5},
};
constexpr EnumText kDistanceFuncs[] = {
    {core::id32("euclidean"), 0}, {core::id32("euclidean_sq"), 1}, {core::id32("manhattan"), 2}, {core::id32("hybrid"), 3}};
constexpr EnumText kReturnTypes[] = {
    {core::id32("cell_value"), 0},    {core::id32("distance"), 1},      {core::id32("distance2"), 2},
    {core::id32("distance2_add"), 3}, {core::id32("distance2_sub"), 4}, {core::id32("distance2_mul"), 5},
    {core::id32("distance2_div"), 6},
};
constexpr EnumText kWarpTypes[] = {
    {core::id32("opensimplex2"), 0}, {core::id32("opensimplex2_reduced"), 1}, {core::id32("basic_grid"), 2}};

template <size_t N>
u8 enum_of(const EnumText (&table)[N], ID32 id, u8 fallback) {
  for (const EnumText& e : table)
    if (e.id == id) return e.value;
  return fallback;
}

// --- block reads ----------------------------------------------------------------------------

bool live(BlockStruct block, BlockInstance instance) {
  return blocks::valid_block(block) && blocks::valid_instance(block, instance);
}

// The field's value when the block has it and it is a scalar.
bool scalar(BlockStruct block, BlockInstance instance, ID32 key, BlockFieldValue& out) {
  i32 field = blocks::get_field_index(block, key);
  if (field < 0 || blocks::field_is_array(block, field)) return false;
  out = blocks::field_value(block, instance, field);
  return true;
}

f64 number(BlockStruct block, BlockInstance instance, ID32 key, f64 fallback) {
  BlockFieldValue v;
  f64 n = fallback;
  return scalar(block, instance, key, v) && blocks::scalar_number(v, &n) ? n : fallback;
}

bool boolean(BlockStruct block, BlockInstance instance, ID32 key, bool fallback) {
  BlockFieldValue v;
  if (!scalar(block, instance, key, v) || v.type != BlockFieldType::boolean) return fallback;
  return v.as.boolean != 0;
}

// An id field; 0 (unset) gives 0 so that the caller keeps its default.
ID32 id_of(BlockStruct block, BlockInstance instance, ID32 key) {
  BlockFieldValue v;
  if (!scalar(block, instance, key, v)) return 0;
  if (v.type == BlockFieldType::id32 || v.type == BlockFieldType::string || v.type == BlockFieldType::option)
    return v.as.id_32;
  return 0;
}

bool vec3(BlockStruct block, BlockInstance instance, ID32 key, f32 out[3]) {
  BlockFieldValue v;
  if (!scalar(block, instance, key, v)) return false;
  if (v.type == BlockFieldType::float3 || v.type == BlockFieldType::f32vec3) {
    out[0] = v.as.f32vec3.x;
    out[1] = v.as.f32vec3.y;
    out[2] = v.as.f32vec3.z;
    return true;
  }
  if (v.type == BlockFieldType::f64vec3) {
    out[0] = (f32)v.as.f64vec3.x;
    out[1] = (f32)v.as.f64vec3.y;
    out[2] = (f32)v.as.f64vec3.z;
    return true;
  }
  return false;
}

// A number cut to an integer that fits: NaN gives the fallback, the rest is clamped.
i32 cut(f64 v, i32 lo, i32 hi, i32 fallback) {
  if (std::isnan(v)) return fallback;
  if (v <= (f64)lo) return lo;
  if (v >= (f64)hi) return hi;
  return (i32)v;
}

u8 id_enum(BlockStruct block, BlockInstance instance, ID32 key, const auto& table, u8 fallback) {
  ID32 id = id_of(block, instance, key);
  return id == 0 ? fallback : enum_of(table, id, fallback);
}

void set_number(BlockStruct block, BlockInstance instance, ID32 key, f64 value) {
  i32 field = blocks::get_field_index(block, key);
  if (field < 0 || blocks::field_is_array(block, field)) return;
  BlockFieldType t = blocks::field_type(block, field);
  if (t != BlockFieldType::number && t != BlockFieldType::float64) return;
  blocks::field_set<f64>(block, instance, field, -1, value);
}

// --- grid work --------------------------------------------------------------------------------

constexpr u64 kParallelSamples = 4096;

bool parallel(u64 samples) { return samples >= kParallelSamples && tasks::initialized() && tasks::thread_count() > 1; }

struct RangeSlot {
  f32 lo;
  f32 hi;
  u8 pad[56];
};

struct SampleJob {
  const Generator* g;
  const ImageOptions* o;
  i32 w, h, z;
  bool three_d;
  f32* dst;
  RangeSlot* slots;
  u32 slot_count;
};

void sample_rows(u32 start, u32 end, u32 thread, void* user) {
  SampleJob& j = *(SampleJob*)user;
  RangeSlot& slot = j.slots[thread < j.slot_count ? thread : j.slot_count - 1];
  f32 lo = slot.lo, hi = slot.hi;
  const ImageOptions& o = *j.o;
  for (u32 r = start; r < end; ++r) {
    f32 y = o.origin[1] + o.step[1] * (f32)(r % (u32)j.h);
    f32 z = o.origin[2] + o.step[2] * (f32)(r / (u32)j.h);
    f32* row = j.dst + (u64)r * (u64)j.w;
    for (i32 i = 0; i < j.w; ++i) {
      f32 x = o.origin[0] + o.step[0] * (f32)i;
      f32 v = j.three_d ? j.g->noise(x, y, z) : j.g->noise(x, y);
      row[i] = v;
      lo = v < lo ? v : lo;
      hi = v > hi ? v : hi;
    }
  }
  slot.lo = lo;
  slot.hi = hi;
}

// Raw samples of a w x h x z grid into dst; reports the range (0, 0 when nothing was taken).
void sample_raw(const Generator& g, const ImageOptions& o, i32 w, i32 h, i32 z, f32* dst, f32& lo, f32& hi) {
  u64 samples = (u64)w * (u64)h * (u64)z;
  u32 rows = (u32)h * (u32)z;
  bool par = parallel(samples);
  u32 slot_count = par ? std::min<u32>(tasks::thread_count(), 255) + 1 : 1;
  RangeSlot local[1];
  vn::Array<RangeSlot> many(io::alloc() ? io::alloc() : vn::default_allocator(), 64);
  RangeSlot* slots = local;
  if (par) {
    vn::array::resize(many, slot_count);
    if (many.count != slot_count) {
      par = false;
      slot_count = 1;
    } else {
      slots = many.items;
    }
  }
  for (u32 i = 0; i < slot_count; ++i) {
    slots[i].lo = INFINITY;
    slots[i].hi = -INFINITY;
  }
  SampleJob job{&g, &o, w, h, z, o.in_3d_space || z > 1, dst, slots, slot_count};
  if (par)
    tasks::run_wait(sample_rows, rows, &job);
  else
    sample_rows(0, rows, 0, &job);
  lo = INFINITY;
  hi = -INFINITY;
  for (u32 i = 0; i < slot_count; ++i) {
    lo = std::min(lo, slots[i].lo);
    hi = std::max(hi, slots[i].hi);
  }
  if (lo > hi) lo = hi = 0.0f;
}

struct RemapJob {
  f32* values;
  u32 row_length;
  u64 count;
  f32 lo, hi;
  bool normalize, invert;
};

void remap_rows(u32 start, u32 end, u32, void* user) {
  RemapJob& j = *(RemapJob*)user;
  f32 range = j.hi - j.lo;
  bool flat = !(range > 1e-9f);
  u64 first = (u64)start * j.row_length;
  u64 last = std::min<u64>((u64)end * j.row_length, j.count);
  for (u64 i = first; i < last; ++i) {
    f32 v = j.values[i];
    if (j.normalize)
      v = flat ? 0.5f : (v - j.lo) / range;
    else
      v = 0.5f * v + 0.5f;
    v = v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
    if (std::isnan(v)) v = 0.5f;
    j.values[i] = j.invert ? 1.0f - v : v;
  }
}

void remap(f32* values, u64 count, u32 row_length, f32 lo, f32 hi, const ImageOptions& o) {
  if (count == 0 || row_length == 0) return;
  RemapJob job{values, row_length, count, lo, hi, o.normalize, o.invert};
  u32 rows = (u32)((count + row_length - 1) / row_length);
  if (parallel(count))
    tasks::run_wait(remap_rows, rows, &job);
  else
    remap_rows(0, rows, 0, &job);
}

// Blend weight across a skirt: 1 at the seam, near 1 for its first tenth, 0 from nine tenths.
inline f32 skirt_weight(f32 r) {
  f32 x = (r - 0.1f) / 0.8f;
  x = x < 0.0f ? 0.0f : x > 1.0f ? 1.0f : x;
  return 1.0f - x * x * (3.0f - 2.0f * x);
}

inline f32 lerp(f32 a, f32 b, f32 t) { return a + t * (b - a); }

// Makes one W x H slice (a w x h tile plus its overhang) tileable into a w x h slice. The
// tile's wrap seams move to the middle, where the overhang (which continues the field past
// the far edges) fades back into the tile. tx <= w / 2 and ty <= h / 2 keep every write
// inside the tile.
void seamless_slice(const f32* S, i32 W, i32 H, f32* T, i32 w, i32 h, i32 tx, i32 ty) {
  (void)H;
  i32 gx = w / 2, gy = h / 2;
  auto s_at = [&](i32 y, i32 x) { return S[(u64)y * (u64)W + (u64)x]; };
  auto wx = [&](i32 x) { return skirt_weight((f32)(x - gx) / (f32)tx); };
  auto wy = [&](i32 y) { return skirt_weight((f32)(y - gy) / (f32)ty); };
  for (i32 y = 0; y < h; ++y)
    for (i32 x = 0; x < w; ++x) T[(u64)y * w + x] = s_at((y + gy) % h, (x + gx) % w);
  for (i32 x = gx; x < gx + tx; ++x)
    for (i32 y = 0; y < h; ++y) {
      if (y >= gy && y < gy + ty) continue;
      f32& t = T[(u64)y * w + x];
      t = lerp(t, s_at((y + gy) % h, (x + gx) % W), wx(x));
    }
  for (i32 y = gy; y < gy + ty; ++y)
    for (i32 x = 0; x < w; ++x) {
      if (x >= gx && x < gx + tx) continue;
      f32& t = T[(u64)y * w + x];
      t = lerp(t, s_at((y + gy) % H, (x + gx) % w), wy(y));
    }
  for (i32 y = gy; y < gy + ty; ++y)
    for (i32 x = gx; x < gx + tx; ++x) {
      f32 a = s_at((y + gy) % h, (x + gx) % w);
      f32 b = s_at((y + gy) % h, (x + gx) % W);
      f32 c = s_at((y + gy) % H, (x + gx) % w);
      f32 d = s_at((y + gy) % H, (x + gx) % W);
      T[(u64)y * w + x] = lerp(lerp(a, b, wx(x)), lerp(c, d, wx(x)), wy(y));
    }
}

// w * h * d, or kMaxSamples + 1 when that is larger (no product can overflow).
u64 grid_samples(u64 w, u64 h, u64 d) {
  if (w > kMaxSamples || h > kMaxSamples || d > kMaxSamples) return kMaxSamples + 1;
  u64 wh = w * h;
  if (wh > kMaxSamples) return kMaxSamples + 1;
  u64 whd = wh * d;
  return whd > kMaxSamples ? kMaxSamples + 1 : whd;
}

vn::Allocator* grid_alloc() { return io::alloc() ? io::alloc() : vn::default_allocator(); }

}  // namespace

// --- settings ---------------------------------------------------------------------------------

Settings settings_from(BlockStruct block, BlockInstance instance) {
  Settings s;
  if (!live(block, instance)) return s;
  s.seed = cut(number(block, instance, core::id32("seed"), s.seed), INT32_MIN, INT32_MAX, s.seed);
  s.frequency = (f32)number(block, instance, core::id32("frequency"), s.frequency);
  s.type = id_enum(block, instance, core::id32("type"), kNoiseTypes, s.type);
  s.rotation_type_3d = id_enum(block, instance, core::id32("rotation_type_3d"), kRotationTypes, s.rotation_type_3d);
  s.fractal_type = id_enum(block, instance, core::id32("fractal_type"), kFractalTypes, s.fractal_type);
  s.fractal_octaves = cut(number(block, instance, core::id32("fractal_octaves"), s.fractal_octaves), INT32_MIN, INT32_MAX,
                          s.fractal_octaves);
  s.fractal_lacunarity = (f32)number(block, instance, core::id32("fractal_lacunarity"), s.fractal_lacunarity);
  s.fractal_gain = (f32)number(block, instance, core::id32("fractal_gain"), s.fractal_gain);
  s.fractal_weighted_strength =
      (f32)number(block, instance, core::id32("fractal_weighted_strength"), s.fractal_weighted_strength);
  s.fractal_ping_pong_strength =
      (f32)number(block, instance, core::id32("fractal_ping_pong_strength"), s.fractal_ping_pong_strength);
  s.cellular_distance_func =
      id_enum(block, instance, core::id32("cellular_distance_func"), kDistanceFuncs, s.cellular_distance_func);
  s.cellular_return_type = id_enum(block, instance, core::id32("cellular_return_type"), kReturnTypes, s.cellular_return_type);
  s.cellular_jitter = (f32)number(block, instance, core::id32("cellular_jitter"), s.cellular_jitter);
  s.domain_warp_type = id_enum(block, instance, core::id32("domain_warp_type"), kWarpTypes, s.domain_warp_type);
  s.domain_warp_amp = (f32)number(block, instance, core::id32("domain_warp_amp"), s.domain_warp_amp);
  return s;
}

ImageOptions options_from(BlockStruct block, BlockInstance instance) {
  ImageOptions o;
  if (!live(block, instance)) {
    o.width = 0;
    o.height = 0;
    return o;
  }
  f32 size[3] = {1.0f, 1.0f, 1.0f};
  vec3(block, instance, core::id32("size"), size);
  ID32 kind = id_of(block, instance, kKeyKind);
  vec3(block, instance, core::id32("origin"), o.origin);
  vec3(block, instance, core::id32("step"), o.step);
  o.in_3d_space = boolean(block, instance, core::id32("in_3d_space"), o.in_3d_space);
  o.normalize = boolean(block, instance, core::id32("normalize"), o.normalize);
  o.invert = boolean(block, instance, core::id32("invert"), o.invert);
  o.seamless = boolean(block, instance, core::id32("seamless"), o.seamless);
  o.seamless_blend_skirt = (f32)number(block, instance, core::id32("seamless_blend_skirt"), o.seamless_blend_skirt);
  if (kind == kKindPoint) {
    o.width = o.height = o.depth = 1;
  } else {
    // Each side is cut into range first, so the product below cannot overflow.
    o.width = cut(size[0], 1, kMaxSide, 1);
    o.height = cut(size[1], 1, kMaxSide, 1);
    o.depth = 1;
    if (kind == kKindVolume) {
      o.depth = cut(size[2], 1, kMaxSide, 1);
      o.in_3d_space = true;
    }
  }
  u64 samples = (u64)o.width * (u64)o.height * (u64)o.depth;
  if (samples > kMaxSamples) {
    spdlog::warn("vorn / noise / options / size `{}x{}x{}` is above the limit of {} samples, refused\n", o.width, o.height,
                 o.depth, kMaxSamples);
    o.width = o.height = 0;
    o.depth = 1;
    samples = 0;
  }
  if (samples < 2) o.normalize = false;
  return o;
}

Generator generator_from(const Settings& s) {
  Generator g;
  g.seed = s.seed;
  g.frequency = s.frequency;
  if (s.type <= (u8)NoiseType::Value) g.noise_type = (NoiseType)s.type;
  if (s.rotation_type_3d <= (u8)RotationType3D::ImproveXZPlanes) g.rotation_type_3d = (RotationType3D)s.rotation_type_3d;
  if (s.fractal_type <= (u8)FractalType::DomainWarpIndependent) g.fractal_type = (FractalType)s.fractal_type;
  g.octaves = s.fractal_octaves;
  g.lacunarity = s.fractal_lacunarity;
  g.gain = s.fractal_gain;
  g.weighted_strength = s.fractal_weighted_strength;
  g.ping_pong_strength = s.fractal_ping_pong_strength;
  if (s.cellular_distance_func <= (u8)CellularDistanceFunc::Hybrid)
    g.cellular_distance = (CellularDistanceFunc)s.cellular_distance_func;
  if (s.cellular_return_type <= (u8)CellularReturnType::Distance2Div)
    g.cellular_return = (CellularReturnType)s.cellular_return_type;
  g.cellular_jitter = s.cellular_jitter;
  if (s.domain_warp_type <= (u8)DomainWarpType::BasicGrid) g.warp_type = (DomainWarpType)s.domain_warp_type;
  g.warp_amp = s.domain_warp_amp;
  return g;
}

// --- samples ----------------------------------------------------------------------------------

f32 get2D(const Settings& settings, f32 x, f32 y) { return generator_from(settings).noise(x, y); }
f32 get3D(const Settings& settings, f32 x, f32 y, f32 z) { return generator_from(settings).noise(x, y, z); }
void domain_warp2D(const Settings& settings, f32& x, f32& y) { generator_from(settings).warp(x, y); }
void domain_warp3D(const Settings& settings, f32& x, f32& y, f32& z) { generator_from(settings).warp(x, y, z); }

// --- grids ------------------------------------------------------------------------------------

void fill(const Settings& settings, const ImageOptions& options, vn::Array<f32>& out, f32& raw_min, f32& raw_max) {
  raw_min = raw_max = 0.0f;
  out.count = 0;
  i32 w = options.width, h = options.height;
  if (w <= 0 || h <= 0) return;
  i32 d = std::max(options.depth, 1);
  u64 samples = grid_samples(w, h, d);
  bool seamless = options.seamless && w >= 2 && h >= 2;
  // The skirt is at most half the tile, so the seams' blends stay inside it.
  f32 skirt = options.seamless_blend_skirt;
  skirt = std::isnan(skirt) || skirt < 0.0f ? 0.0f : skirt > 0.5f ? 0.5f : skirt;
  i32 tx = seamless ? std::max(1, (i32)(skirt * (f32)w)) : 0;
  i32 ty = seamless ? std::max(1, (i32)(skirt * (f32)h)) : 0;
  i32 tz = seamless && d >= 2 ? std::max(1, (i32)(skirt * (f32)d)) : 0;
  u64 sampled = samples > kMaxSamples ? samples : grid_samples((u64)w + tx, (u64)h + ty, (u64)d + tz);
  if (samples > kMaxSamples || sampled > kMaxSamples) {
    spdlog::warn("vorn / noise / fill / grid `{}x{}x{}` is above the limit of {} samples, refused\n", w, h, d, kMaxSamples);
    return;
  }
  vn::array::resize(out, samples);
  if (out.count != samples) {
    out.count = 0;
    return;
  }
  Generator g = generator_from(settings);
  if (!seamless) {
    sample_raw(g, options, w, h, d, out.items, raw_min, raw_max);
    remap(out.items, samples, (u32)w, raw_min, raw_max, options);
    return;
  }
  i32 W = w + tx, H = h + ty, Z = d + tz;
  vn::Array<f32> big(grid_alloc());
  vn::Array<f32> tiles(grid_alloc());
  vn::array::resize(big, sampled);
  vn::array::resize(tiles, (u64)w * h * Z);
  if (big.count != sampled || tiles.count != (u64)w * h * Z) {
    out.count = 0;
    return;
  }
  // The overhang needs 3D samples whenever the tile does.
  ImageOptions o = options;
  if (d > 1) o.in_3d_space = true;
  sample_raw(g, o, W, H, Z, big.items, raw_min, raw_max);
  remap(big.items, sampled, (u32)W, raw_min, raw_max, options);
  u64 big_slice = (u64)W * H, tile_slice = (u64)w * h;
  for (i32 k = 0; k < Z; ++k) seamless_slice(big.items + k * big_slice, W, H, tiles.items + k * tile_slice, w, h, tx, ty);
  if (d == 1) {
    memcpy(out.items, tiles.items, tile_slice * sizeof(f32));
    return;
  }
  for (i32 n = 0; n < d; ++n)
    memcpy(out.items + n * tile_slice, tiles.items + (u64)((d / 2 + n) % d) * tile_slice, tile_slice * sizeof(f32));
  for (i32 f = 0; f < tz; ++f) {
    f32 weight = skirt_weight((f32)f / (f32)tz);
    f32* dst = out.items + (u64)((d / 2 + f) % d) * tile_slice;
    const f32* src = tiles.items + (u64)(d + f) * tile_slice;
    for (u64 i = 0; i < tile_slice; ++i) dst[i] = lerp(dst[i], src[i], weight);
  }
}

void encode(const Settings& settings, const ImageOptions& options, i32 format, bool normal_map, f32 bump_strength,
            vn::Array<u8>& out, f32& raw_min, f32& raw_max) {
  out.count = 0;
  vn::Array<f32> values(grid_alloc());
  fill(settings, options, values, raw_min, raw_max);
  u64 n = values.count;
  if (n == 0) return;
  auto byte = [](f32 v) -> u8 {
    f32 b = 255.0f * v;
    return (u8)(b < 0.0f ? 0.0f : b > 255.0f ? 255.0f : b);
  };
  if (normal_map) {
    vn::array::resize(out, n * 4);
    if (out.count != n * 4) {
      out.count = 0;
      return;
    }
    i32 w = options.width, h = options.height;
    u64 slice = (u64)w * h;
    for (u64 k = 0; k < n / slice; ++k) {
      const f32* v = values.items + k * slice;
      u8* px = out.items + k * slice * 4;
      for (i32 y = 0; y < h; ++y)
        for (i32 x = 0; x < w; ++x) {
          i32 xl = (x + w - 1) % w, xr = (x + 1) % w, yu = (y + h - 1) % h, yd = (y + 1) % h;
          f32 dx = (v[(u64)y * w + xl] - v[(u64)y * w + xr]) * bump_strength;
          f32 dy = (v[(u64)yu * w + x] - v[(u64)yd * w + x]) * bump_strength;
          f32 u = 1.0f / std::sqrt(dx * dx + dy * dy + 1.0f);
          u8* p = px + ((u64)y * w + x) * 4;
          p[0] = byte(0.5f * dx * u + 0.5f);
          p[1] = byte(0.5f * dy * u + 0.5f);
          p[2] = byte(0.5f * u + 0.5f);
          p[3] = 255;
        }
    }
    return;
  }
  u64 per = format == kFormatRGBA8 || format == kFormatR32F ? 4 : 1;
  vn::array::resize(out, n * per);
  if (out.count != n * per) {
    out.count = 0;
    return;
  }
  if (format == kFormatR32F) {
    memcpy(out.items, values.items, n * sizeof(f32));
  } else if (format == kFormatRGBA8) {
    for (u64 i = 0; i < n; ++i) {
      u8 g = byte(values.items[i]);
      u8* p = out.items + i * 4;
      p[0] = p[1] = p[2] = g;
      p[3] = 255;
    }
  } else {
    for (u64 i = 0; i < n; ++i) out.items[i] = byte(values.items[i]);
  }
}

// --- block rows -------------------------------------------------------------------------------

i32 query(BlockStruct block, BlockInstance instance) {
  if (!live(block, instance)) return 0;
  f64 start = runtime::now();
  i32 values_field = blocks::get_field_index(block, kKeyValues);
  bool has_values = values_field >= 0 && blocks::field_is_array(block, values_field) &&
                    (blocks::field_type(block, values_field) == BlockFieldType::number ||
                     blocks::field_type(block, values_field) == BlockFieldType::float64);
  if (has_values) blocks::field_array_resize(block, instance, values_field, 0);
  Settings s = settings_from(block, instance);
  ImageOptions o = options_from(block, instance);
  vn::Array<f32> values(grid_alloc());
  f32 lo = 0.0f, hi = 0.0f;
  fill(s, o, values, lo, hi);
  i32 count = (i32)values.count;
  if (has_values) {
    blocks::field_array_resize(block, instance, values_field, count);
    for (i32 i = 0; i < count; ++i) blocks::field_set<f64>(block, instance, values_field, i, values.items[i]);
  }
  set_number(block, instance, kKeyRawMin, lo);
  set_number(block, instance, kKeyRawMax, hi);
  set_number(block, instance, kKeyElapsedMs, (runtime::now() - start) * 1000.0);
  return count;
}

i32 to_bytes(BlockStruct block, BlockInstance instance, vn::Array<u8>& out, i32& width, i32& height, i32& depth,
             i32& format) {
  width = height = depth = format = 0;
  out.count = 0;
  if (!live(block, instance)) return 0;
  f64 start = runtime::now();
  Settings s = settings_from(block, instance);
  ImageOptions o = options_from(block, instance);
  bool normal_map = boolean(block, instance, core::id32("as_normal_map"), false);
  f32 bump = (f32)number(block, instance, core::id32("bump_strength"), 8.0);
  i32 code = kFormatR8;
  if (normal_map) {
    code = kFormatRGBA8;
  } else {
    ID32 f = id_of(block, instance, core::id32("format"));
    if (f == core::id32("rgba8")) code = kFormatRGBA8;
    if (f == core::id32("r32f")) code = kFormatR32F;
  }
  f32 lo = 0.0f, hi = 0.0f;
  encode(s, o, code, normal_map, bump, out, lo, hi);
  width = o.width;
  height = o.height;
  depth = o.depth;
  format = code;
  set_number(block, instance, kKeyRawMin, lo);
  set_number(block, instance, kKeyRawMax, hi);
  set_number(block, instance, kKeyElapsedMs, (runtime::now() - start) * 1000.0);
  return (i32)out.count;
}

}  // namespace vorn::noise
