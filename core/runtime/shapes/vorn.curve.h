#pragma once

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/shapes/vorn.easing.h"

namespace vorn {
struct VNNode;
}

// Curves: keyed curves with weighted tangent handles, easing curves and colour gradients,
// kept in one store and addressed by 32-bit handles. Gradient curves own a row of the
// colour atlas. Main thread only; every call is inert before init and after shutdown.
namespace vorn::curve {

struct Curve {
  u32 id = 0;
};
constexpr bool operator==(Curve a, Curve b) { return a.id == b.id; }
constexpr bool operator!=(Curve a, Curve b) { return a.id != b.id; }

// Enumerations hold the ID32 of their lower-case name; any other id is kept as given.
enum class CurveWrap : u32 {
  clamp = core::id32("clamp"),
  loop = core::id32("loop"),
  pingpong = core::id32("pingpong"),
  linear_extrapolation = core::id32("linear_extrapolation"),
};
enum class CurveMode : u32 {
  keys = core::id32("keys"),
  easing = core::id32("easing"),
  gradient = core::id32("gradient"),
};
// unknown: the curve's default_interp applies.
enum class CurveInterp : u32 {
  curve = core::id32("curve"),
  linear = core::id32("linear"),
  discrete = core::id32("discrete"),
  unknown = core::id32("unknown"),
};
enum class CurveTangent : u32 {
  free = core::id32("free"),
  aligned = core::id32("aligned"),
  vector = core::id32("vector"),
  automatic = core::id32("automatic"),
  auto_clamped = core::id32("auto_clamped"),
};

// Slopes are degrees: a handle at angle a points along (cos a, -sin a) in (time, value),
// so a positive slope falls in value. Weights are handle lengths in (time, value) units.
struct CurveKey {
  f64 time = 0.0;
  f64 value = 0.0;
  f32 slope_in = 0.0f;
  f32 weight_in = 0.0f;
  f32 slope_out = 0.0f;
  f32 weight_out = 0.0f;
  CurveInterp interp = CurveInterp::unknown;
  CurveTangent tangent_in = CurveTangent::free;
  CurveTangent tangent_out = CurveTangent::free;
};

// value is rgba, not clamped; mid is where in the span to the next stop the halfway colour sits.
struct GradientStop {
  f64 time = 0.0;
  glm::vec4 value = glm::vec4(1.0f);
  f32 mid = 0.5f;
  CurveInterp interp = CurveInterp::unknown;
};

struct CurveEasing {
  easing::EasingShape shape = easing::EasingShape::linear;
  easing::EasingDir dir = easing::EasingDir::ease_out;
};

// Creates the store (once); shutdown frees every curve.
void init();
void shutdown();
bool initialized();

Curve create();
Curve create_easing(easing::EasingShape shape, easing::EasingDir dir);
void destroy(Curve c);
// A copy with its own keys, stops and (for a gradient) its own atlas row; {} for an invalid source.
Curve clone(Curve c);
// Back to the creation defaults; the handle stays valid.
void reset(Curve c);
bool valid(Curve c);
// Live curves.
i32 count();

i32 key_count(Curve c);
i32 stop_count(Curve c);
// Out of range: the default key / stop.
CurveKey get_key(Curve c, i32 index);
GradientStop get_stop(Curve c, i32 index);

// Inserted after every key of an equal or earlier time; the index, -1 when invalid.
i32 add_key(Curve c, const CurveKey& key);
// The time is kept 1e-5 inside its neighbours; the first key is free below, the last above.
void set_key(Curve c, i32 index, const CurveKey& key);
void remove_key(Curve c, i32 index);
void clear_keys(Curve c);
// Stored in the given order.
void set_keys(Curve c, const CurveKey* keys, i32 count);
inline void set_keys(Curve c, const vn::Array<CurveKey>& keys) { set_keys(c, keys.items, (i32)keys.count); }

i32 add_stop(Curve c, const GradientStop& stop);
void set_stop(Curve c, i32 index, const GradientStop& stop);
void remove_stop(Curve c, i32 index);
void clear_stops(Curve c);
void set_stops(Curve c, const GradientStop* stops, i32 count);
inline void set_stops(Curve c, const vn::Array<GradientStop>& stops) { set_stops(c, stops.items, (i32)stops.count); }

void set_pre_wrap(Curve c, CurveWrap wrap);
void set_post_wrap(Curve c, CurveWrap wrap);
void set_default_interp(Curve c, CurveInterp interp);
CurveWrap get_pre_wrap(Curve c);
CurveWrap get_post_wrap(Curve c);
CurveInterp get_default_interp(Curve c);
// Entering gradient mode claims an atlas row, leaving it gives the row back.
void set_mode(Curve c, CurveMode mode);
CurveMode get_mode(Curve c);
// The mode is not changed.
void set_easing(Curve c, CurveEasing e);
inline void set_easing(Curve c, u64 packed) {
  easing::Easing e = easing::unpack(packed);
  set_easing(c, CurveEasing{e.shape, e.dir});
}
CurveEasing get_easing(Curve c);
i32 get_gradient_row(Curve c);

// 0 for an invalid curve or a keys curve without keys.
f64 evaluate(Curve c, f64 t);
// Turns an easing curve into at most max(budget, 2) auto-clamped keys; other modes untouched.
void bake_easing(Curve c, i32 budget);

// Wrap of t outside [start, end].
enum class WrapOutcome : u8 { first, last, extrapolate, wrapped };
WrapOutcome resolve_wrap(f64 start, f64 end, CurveWrap wrap, f64 t, bool is_pre, f64* wrapped);

// --- gradients ---------------------------------------------------------------------------

// Opaque white for an invalid curve or no stops. The first form uses the project colour space
// ("vorn.project.color_space"), read at every call.
glm::vec4 evaluate_color(Curve c, f64 t);
glm::vec4 evaluate_color(Curve c, f64 t, u32 space);
// One wrap on both sides instead of the curve's.
glm::vec4 evaluate_color(Curve c, f64 t, u32 space, CurveWrap wrap);
// Linear texels for an atlas row owned by a gradient curve: texel i is the colour at i/(count-1).
// False (nothing written) for a null pointer, count < 2 or a row no live gradient owns.
bool bake_gradient_row(i32 row, glm::vec4* texels, i32 count);
i32 gradient_row_count();
// Appends the atlas's dirty rows and clears them.
void take_dirty_rows(vn::Array<i32>& out);

// --- saved forms ---------------------------------------------------------------------------

// Binary inline curve body, little-endian, no padding: u32 mode, pre wrap, post wrap,
// default interp, easing shape, easing dir; u32 key count and 44-byte keys; u32 stop count
// and 32-byte stops. The kind word before it (3 with stops, 2 without) is the caller's.
constexpr u64 kKeyBytes = 44;
constexpr u64 kStopBytes = 32;
void write_bytes(Curve c, vn::Array<u8>& out);
// Reads a body of `kind` (3 reads stops, any other kind stops after the keys) from at most
// `length` bytes. Every count is checked against the bytes left before a curve is made, so
// a short or corrupt body gives {} and *used 0 with nothing created. On success the new
// curve belongs to the caller and *used holds the bytes read.
Curve read_bytes(const u8* data, u64 length, u32 kind, u64* used);

// Text form of a curve body: "{", one line per setting its mode uses (keys sorted
// alphabetically), "}" at `depth` (2 blanks a level); no trailing newline.
void write_vn(Curve c, vn::Array<char>& out, i32 depth);
// A new curve from a node with mode, wraps, default_interp, shape, dir, keys and stops;
// {} when the node is not a node.
Curve from_vn(const VNNode& node);

// The curve of a curve asset from its data row in text form (the fields of from_vn; a key or
// stop element that is not a node adds a default one). `existing` {} makes a new curve; a
// live `existing` is rebuilt in place, keeping its handle and gradient row; a dead one is
// left dead. A missing row gives the defaults. `name` is the asset id's text for the log.
Curve load_asset(const char* name, Curve existing, const VNNode* row);
// The same from a binary body of kind 3; a short or corrupt body gives the defaults.
Curve load_asset_bytes(const char* name, Curve existing, const u8* data, u64 length);

// The asset type of curve assets.
constexpr ID32 kCurveAssetType = core::id32("vorn: type/curve.asset");

// The loader of "vorn: type/curve.asset": one curve per listed asset from its row in the
// type's asset block (a missing row or field gives the defaults); a loaded asset's curve is
// rebuilt in place, keeping its handle and gradient row. init registers it once.
void curve_asset_loader(ID32 type, const vn::Array<ID32>& rows, const vn::Array<ID32>& data, ID32 tag);
void register_asset_loader();

}  // namespace vorn::curve

namespace vorn::colors {

enum class ColorSpace : u32 {
  inherit = core::id32("inherit"),
  linear = core::id32("linear"),
  srgb = core::id32("srgb"),
};

// The project colour space option ("vorn.project.color_space", srgb by default).
ColorSpace project_space();
// inherit resolves to the parent, or to the project space without one.
ColorSpace resolve_space(ColorSpace space);
ColorSpace resolve_space(ColorSpace space, ColorSpace parent);
// Perceptual mix of rgb in OKLab; in a resolved srgb space both colours are decoded to
// linear first and the mix encoded back.
glm::vec3 mix_in_space(ColorSpace space, glm::vec3 a, glm::vec3 b, f32 t);

}  // namespace vorn::colors
