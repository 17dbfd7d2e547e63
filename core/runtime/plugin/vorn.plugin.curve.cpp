// The plugin tables "curve" and "easing": curves of keys, easing curves and gradients from the
// curve module, and the easing functions. Keys and easings are copied in and returned by value;
// set_keys reads an input range.

#include <cstring>

#include "core/runtime/core/vorn.id.h"
#include "core/runtime/plugin/vorn.plugin.h"
#include "core/runtime/plugin/vorn.plugin.tables.h"
#include "core/runtime/shapes/vorn.curve.h"
#include "core/runtime/shapes/vorn.easing.h"

namespace vorn::plugin {

namespace {

namespace cv = vorn::curve;
using cv::Curve;
using cv::CurveKey;

static_assert(core::id32("curve") == VN_CURVE_ID && core::id32("easing") == VN_EASING_ID);
static_assert(sizeof(vnCurveKey) == sizeof(CurveKey) && sizeof(vnCurveKey) == 48);
static_assert(offsetof(vnCurveKey, value) == offsetof(CurveKey, value) &&
              offsetof(vnCurveKey, slope_in) == offsetof(CurveKey, slope_in) &&
              offsetof(vnCurveKey, weight_out) == offsetof(CurveKey, weight_out) &&
              offsetof(vnCurveKey, interp) == offsetof(CurveKey, interp) &&
              offsetof(vnCurveKey, tangent_out) == offsetof(CurveKey, tangent_out));
static_assert(sizeof(vnEasing) == sizeof(cv::CurveEasing) && offsetof(vnEasing, dir) == offsetof(cv::CurveEasing, dir));

Curve c_in(vnHandle32 h) { return Curve{h}; }

CurveKey key_in(const vnCurveKey* key) {
  CurveKey out;
  if (key) memcpy((void*)&out, key, sizeof out);
  return out;
}

vnCurveKey key_out(const CurveKey& key) {
  vnCurveKey out;
  memcpy(&out, &key, sizeof out);
  out.reserved = 0;
  return out;
}

cv::CurveEasing easing_in(vnEasing e) { return {(easing::EasingShape)e.shape, (easing::EasingDir)e.dir}; }

using easing::EasingDir;
using easing::EasingShape;

// One easing curve as a plain function.
template <EasingShape S, EasingDir D>
float eased(float t) {
  return easing::eval(S, D, t);
}

vnEasing easing_out(easing::Easing e) { return {(vnID32)e.shape, (vnID32)e.dir}; }

}  // namespace

const vnCurveTable* curve_table(u32 version) {
  static const vnCurveTable table = {
      [] { cv::init(); },
      [] { cv::shutdown(); },
      []() -> vnHandle32 { return cv::create().id; },
      [](vnEasing e) -> vnHandle32 {
        cv::CurveEasing in = easing_in(e);
        return cv::create_easing(in.shape, in.dir).id;
      },
      [](vnHandle32 c) { cv::destroy(c_in(c)); },
      [](vnHandle32 c) -> vnHandle32 { return cv::clone(c_in(c)).id; },
      [](vnHandle32 c) { return cv::valid(c_in(c)); },
      []() -> int { return cv::count(); },
      [](vnHandle32 c) -> int { return cv::key_count(c_in(c)); },
      [](vnHandle32 c, int index) { return key_out(cv::get_key(c_in(c), index)); },
      [](vnHandle32 c, int index, const vnCurveKey* key) {
        if (key) cv::set_key(c_in(c), index, key_in(key));
      },
      [](vnHandle32 c, const vnCurveKey* key) -> int { return key ? cv::add_key(c_in(c), key_in(key)) : -1; },
      [](vnHandle32 c, int index) { cv::remove_key(c_in(c), index); },
      [](vnHandle32 c) { cv::clear_keys(c_in(c)); },
      [](vnHandle32 c, const vnRange* keys) {
        vn::Array<CurveKey> in = temp_array<CurveKey>();
        if (copy_in(keys, in, "curve_set_keys")) cv::set_keys(c_in(c), in);
      },
      [](vnHandle32 c) { cv::reset(c_in(c)); },
      [](vnHandle32 c, vnID32 wrap) { cv::set_pre_wrap(c_in(c), (cv::CurveWrap)wrap); },
      [](vnHandle32 c, vnID32 wrap) { cv::set_post_wrap(c_in(c), (cv::CurveWrap)wrap); },
      [](vnHandle32 c) -> vnID32 { return (vnID32)cv::get_pre_wrap(c_in(c)); },
      [](vnHandle32 c) -> vnID32 { return (vnID32)cv::get_post_wrap(c_in(c)); },
      [](vnHandle32 c, vnID32 interp) { cv::set_default_interp(c_in(c), (cv::CurveInterp)interp); },
      [](vnHandle32 c) -> vnID32 { return (vnID32)cv::get_default_interp(c_in(c)); },
      [](vnHandle32 c, int max_keys) { cv::bake_easing(c_in(c), max_keys); },
      [](vnHandle32 c, vnID32 mode) { cv::set_mode(c_in(c), (cv::CurveMode)mode); },
      [](vnHandle32 c) -> vnID32 { return (vnID32)cv::get_mode(c_in(c)); },
      [](vnHandle32 c, vnEasing e) { cv::set_easing(c_in(c), easing_in(e)); },
      [](vnHandle32 c) {
        cv::CurveEasing e = cv::get_easing(c_in(c));
        return vnEasing{(vnID32)e.shape, (vnID32)e.dir};
      },
      [](vnHandle32 c, double t) -> double { return cv::evaluate(c_in(c), t); },
  };
  return version == 0 ? &table : nullptr;
}

const vnEasingTable* easing_table(u32 version) {
  using S = EasingShape;
  using D = EasingDir;
  static const vnEasingTable table = {
      eased<S::linear, D::ease_out>,
      eased<S::sine, D::ease_in>,
      eased<S::sine, D::ease_out>,
      eased<S::sine, D::ease_in_out>,
      eased<S::quad, D::ease_in>,
      eased<S::quad, D::ease_out>,
      eased<S::quad, D::ease_in_out>,
      eased<S::cubic, D::ease_in>,
      eased<S::cubic, D::ease_out>,
      eased<S::cubic, D::ease_in_out>,
      eased<S::circ, D::ease_in>,
      eased<S::circ, D::ease_out>,
      eased<S::circ, D::ease_in_out>,
      eased<S::expo, D::ease_in>,
      eased<S::expo, D::ease_out>,
      eased<S::expo, D::ease_in_out>,
      eased<S::back, D::ease_in>,
      eased<S::back, D::ease_out>,
      eased<S::back, D::ease_in_out>,
      [](float t) { return easing::bounce_out(t); },
      [](float t) { return easing::bounce_in(t); },
      [](float t) { return easing::bounce_in_out(t); },
      [](float t) { return easing::elastic_in(t); },
      [](float t) { return easing::elastic_out(t); },
      [](float t) { return easing::elastic_in_out(t); },
      [](vnID32 shape, vnID32 dir, float t) { return easing::evaluate((S)shape, (D)dir, t); },
      [](vnEasing e, float t) { return easing::evaluate((S)e.shape, (D)e.dir, t); },
      [](const char* name) { return easing_out(easing::from_string(name)); },
  };
  return version == 0 ? &table : nullptr;
}

}  // namespace vorn::plugin
