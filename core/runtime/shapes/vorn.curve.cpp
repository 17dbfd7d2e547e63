#include "core/runtime/shapes/vorn.curve.h"

#include <cmath>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.color_atlas.h"
#include "core/runtime/core/vorn.core.h"
#include "core/runtime/core/vn/parray.h"
#include "core/runtime/shapes/vorn.curve.internal.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::curve {

using detail::CurveData;

namespace {

constexpr f64 kDegrees = 57.29577951308232;
constexpr f64 kRadians = 0.017453292519943295;
constexpr f64 kSpacing = 1e-5;

struct State {
  vn::Allocator* allocator;
  parray<CurveData*> store;
  explicit State(vn::Allocator* a) : allocator(a), store(a) {}
};

State* g = nullptr;

CurveData* new_record() { return VN_NEW_TAG(g->allocator, "CurveData", CurveData, g->allocator); }

void free_record(CurveData* d) { VN_DELETE(d->allocator, d); }

// --- gradient rows ---

void release_gradient_row(CurveData* d) {
  if (d->gradient_row < 0) return;
  color_atlas::release_gradient_row(d->gradient_row);
  d->gradient_row = -1;
}

void mark_row_dirty(CurveData* d) {
  if (d->gradient_row >= 0) color_atlas::mark_row_dirty(d->gradient_row);
}

void update_gradient_row(Curve c, CurveData* d) {
  if (d->mode != CurveMode::gradient) {
    release_gradient_row(d);
    return;
  }
  if (d->gradient_row < 0) d->gradient_row = color_atlas::claim_gradient_row(c.id);
  mark_row_dirty(d);
}

// --- handles ---

struct Side {
  f32* slope;
  f32* weight;
};

void set_handle(Side s, f64 x, f64 y) {
  f64 length = std::sqrt(x * x + y * y);
  if (length > 0.0) {
    *s.slope = (f32)(std::atan2(-y, x) * kDegrees);
    *s.weight = (f32)length;
  } else {
    *s.slope = 0.0f;
    *s.weight = 0.0f;
  }
}

void compute_handle(CurveKey& k, const CurveKey* prev, const CurveKey* next, bool out) {
  CurveTangent mode = out ? k.tangent_out : k.tangent_in;
  if (mode == CurveTangent::free || mode == CurveTangent::aligned) return;
  Side side = out ? Side{&k.slope_out, &k.weight_out} : Side{&k.slope_in, &k.weight_in};
  const CurveKey* n = out ? next : prev;
  if (!n) {
    *side.slope = 0.0f;
    *side.weight = 0.0f;
    return;
  }
  if (mode == CurveTangent::vector) {
    f64 dt = n->time - k.time, dv = n->value - k.value;
    set_handle(side, dt / 3.0, dv / 3.0);
    return;
  }
  f64 h, m;
  if (prev && next) {
    h = next->time - prev->time;
    m = next->value - prev->value;
    if (mode == CurveTangent::auto_clamped) {
      bool peak = prev->value <= k.value && next->value <= k.value;
      bool dip = prev->value >= k.value && next->value >= k.value;
      if (peak || dip) m = 0.0;
    }
  } else if (prev) {
    h = k.time - prev->time;
    m = k.value - prev->value;
  } else {
    h = next->time - k.time;
    m = next->value - k.value;
  }
  if (!(h > 0.0)) {
    *side.slope = 0.0f;
    *side.weight = 0.0f;
    return;
  }
  f64 o = std::fabs(n->time - k.time) / 3.0;
  if (out)
    set_handle(side, o, o * m / h);
  else
    set_handle(side, -o, -o * m / h);
}

void update_handles(CurveData* d) {
  u64 n = d->keys.count;
  for (u64 i = 0; i < n; ++i) {
    CurveKey& k = d->keys.items[i];
    const CurveKey* prev = i > 0 ? &d->keys.items[i - 1] : nullptr;
    const CurveKey* next = i + 1 < n ? &d->keys.items[i + 1] : nullptr;
    compute_handle(k, prev, next, false);
    compute_handle(k, prev, next, true);
    bool in_aligned = k.tangent_in == CurveTangent::aligned;
    bool out_aligned = k.tangent_out == CurveTangent::aligned;
    if (out_aligned && !in_aligned) {
      k.slope_out = k.slope_in;
    } else if (in_aligned && !out_aligned) {
      k.slope_in = k.slope_out;
    } else if (in_aligned && out_aligned) {
      if (k.weight_in > 0.0f && k.weight_out > 0.0f) {
        f32 s = (k.slope_in + k.slope_out) / 2.0f;
        k.slope_in = s;
        k.slope_out = s;
      } else if (k.weight_out > 0.0f) {
        k.slope_in = k.slope_out;
      } else if (k.weight_in > 0.0f) {
        k.slope_out = k.slope_in;
      }
    }
  }
}

// --- element edits shared by keys and stops ---

template <typename T>
i32 insert_sorted(vn::Array<T>& a, const T& e) {
  u64 at = a.count;
  for (u64 i = 0; i < a.count; ++i)
    if (a.items[i].time > e.time) {
      at = i;
      break;
    }
  vn::array::push(a, e);
  if (at + 1 < a.count) {
    memmove((void*)(a.items + at + 1), (const void*)(a.items + at), (a.count - 1 - at) * sizeof(T));
    a.items[at] = e;
  }
  return (i32)at;
}

template <typename T>
void replace_spaced(vn::Array<T>& a, i32 i, const T& e) {
  i32 n = (i32)a.count;
  f64 t = e.time;
  bool has_lo = i > 0, has_hi = i < n - 1;
  f64 lo = has_lo ? a.items[i - 1].time + kSpacing : 0.0;
  f64 hi = has_hi ? a.items[i + 1].time - kSpacing : 0.0;
  if (has_lo && has_hi && lo > hi) {
    t = (a.items[i - 1].time + a.items[i + 1].time) * 0.5;
  } else {
    if (has_lo && t < lo) t = lo;
    if (has_hi && t > hi) t = hi;
  }
  a.items[i] = e;
  a.items[i].time = t;
}

// --- evaluation ---

f64 cubic(f64 a, f64 b, f64 c, f64 d, f64 s) {
  f64 r = 1.0 - s;
  return a * r * r * r + 3.0 * b * s * r * r + 3.0 * c * s * s * r + d * s * s * s;
}

f64 weighted_cubic(const CurveKey& k0, const CurveKey& k1, f64 t) {
  f64 t0 = k0.time, y0 = k0.value, t1 = k1.time, y1 = k1.value;
  f64 a = std::tan((f64)k0.slope_out * kRadians);
  f64 b = std::tan((f64)k1.slope_in * kRadians);
  f64 ca = 1.0 / std::sqrt(1.0 + a * a);
  f64 cb = 1.0 / std::sqrt(1.0 + b * b);
  f64 p1x = t0 + (f64)k0.weight_out * ca, p1y = y0 - a * (f64)k0.weight_out * ca;
  f64 p2x = t1 - (f64)k1.weight_in * cb, p2y = y1 + b * (f64)k1.weight_in * cb;
  f64 span = t1 - t0;
  f64 sum = std::fmax(0.0, p1x - t0) + std::fmax(0.0, t1 - p2x);
  if (sum > span) {
    f64 k = span / sum;
    p1x = t0 + k * (p1x - t0);
    p1y = y0 + k * (p1y - y0);
    p2x = t1 + k * (p2x - t1);
    p2y = y1 + k * (p2y - y1);
  }
  f64 s = (t - t0) / span;
  bool solved = false;
  for (i32 i = 0; i < 12; ++i) {
    f64 x = cubic(t0, p1x, p2x, t1, s);
    if (std::fabs(x - t) < 1e-9) {
      solved = true;
      break;
    }
    f64 r = 1.0 - s;
    f64 dx = 3.0 * r * r * (p1x - t0) + 6.0 * s * r * (p2x - p1x) + 3.0 * s * s * (t1 - p2x);
    if (std::fabs(dx) < 1e-12) break;
    f64 next = s - (x - t) / dx;
    next = next < 0.0 ? 0.0 : next > 1.0 ? 1.0 : next;
    if (std::fabs(next - s) < 1e-12) {
      s = next;
      solved = true;
      break;
    }
    s = next;
  }
  if (!solved) {
    f64 lo = 0.0, hi = 1.0;
    for (i32 i = 0; i < 40; ++i) {
      f64 mid = (lo + hi) / 2.0;
      if (cubic(t0, p1x, p2x, t1, mid) < t)
        lo = mid;
      else
        hi = mid;
    }
    s = (lo + hi) / 2.0;
  }
  return cubic(y0, p1y, p2y, y1, s);
}

f64 evaluate_span(const CurveData* d, const CurveKey& k0, const CurveKey& k1, f64 t) {
  if (!(k1.time - k0.time > 0.0)) return k0.value;
  CurveInterp interp = k0.interp == CurveInterp::unknown ? d->default_interp : k0.interp;
  f64 u = (t - k0.time) / (k1.time - k0.time);
  switch (interp) {
    case CurveInterp::linear:
    case CurveInterp::unknown: return k0.value + u * (k1.value - k0.value);
    case CurveInterp::curve: return weighted_cubic(k0, k1, t);
    default: return k0.value;
  }
}

f64 end_slope(const CurveKey& a, const CurveKey& b) {
  f64 dt = b.time - a.time;
  return dt > 0.0 ? (b.value - a.value) / dt : 0.0;
}

f64 evaluate_keys(const CurveData* d, f64 t) {
  u64 n = d->keys.count;
  if (n == 0) return 0.0;
  const CurveKey* k = d->keys.items;
  if (n == 1) return k[0].value;
  const CurveKey& first = k[0];
  const CurveKey& last = k[n - 1];
  bool pre = t < first.time, post = t > last.time;
  if (pre || post) {
    f64 wrapped = t;
    WrapOutcome o = resolve_wrap(first.time, last.time, pre ? d->pre_wrap : d->post_wrap, t, pre, &wrapped);
    switch (o) {
      case WrapOutcome::first: return first.value;
      case WrapOutcome::last: return last.value;
      case WrapOutcome::extrapolate:
        if (pre) return first.value + end_slope(k[0], k[1]) * (t - first.time);
        return last.value + end_slope(k[n - 2], k[n - 1]) * (t - last.time);
      case WrapOutcome::wrapped: t = wrapped; break;
    }
  }
  if (t <= first.time) return first.value;
  if (t >= last.time) return last.value;
  for (u64 i = 0; i + 1 < n; ++i)
    if (k[i].time <= t && t < k[i + 1].time) return evaluate_span(d, k[i], k[i + 1], t);
  return last.value;
}

f64 evaluate_easing(const CurveData* d, f64 t) {
  if (t < 0.0 || t > 1.0) {
    bool pre = t < 0.0;
    f64 wrapped = t;
    WrapOutcome o = resolve_wrap(0.0, 1.0, pre ? d->pre_wrap : d->post_wrap, t, pre, &wrapped);
    if (o != WrapOutcome::wrapped) return pre ? 0.0 : 1.0;
    t = wrapped;
  }
  return (f64)easing::evaluate(d->easing.shape, d->easing.dir, (f32)t);
}

void set_defaults(CurveData* d) {
  vn::array::clear(d->keys);
  vn::array::clear(d->stops);
  d->pre_wrap = CurveWrap::clamp;
  d->post_wrap = CurveWrap::clamp;
  d->default_interp = CurveInterp::curve;
  d->mode = CurveMode::keys;
  d->easing = CurveEasing{};
}

}  // namespace

namespace detail {

CurveData* get(Curve c) {
  if (!g || !parray<CurveData*>::valid(g->store, c.id)) return nullptr;
  return g->store[c.id];
}

CurveData* rebuild(Curve c) {
  CurveData* old = get(c);
  if (!old) return nullptr;
  CurveData* d = new_record();
  d->gradient_row = old->gradient_row;
  g->store[c.id] = d;
  free_record(old);
  return d;
}

}  // namespace detail

using detail::get;

WrapOutcome resolve_wrap(f64 start, f64 end, CurveWrap wrap, f64 t, bool is_pre, f64* wrapped) {
  f64 span = end - start;
  switch (wrap) {
    case CurveWrap::linear_extrapolation: return WrapOutcome::extrapolate;
    case CurveWrap::pingpong: {
      if (!(span > 0.0)) return WrapOutcome::first;
      f64 r = std::fmod(t - start, 2.0 * span);
      if (r < 0.0) r += 2.0 * span;
      if (r > span) r = 2.0 * span - r;
      *wrapped = start + r;
      return WrapOutcome::wrapped;
    }
    case CurveWrap::loop: {
      if (!(span > 0.0)) return WrapOutcome::first;
      f64 r = std::fmod(t - start, span);
      if (r < 0.0) r += span;
      *wrapped = start + r;
      return WrapOutcome::wrapped;
    }
    default: return is_pre ? WrapOutcome::first : WrapOutcome::last;
  }
}

void init() {
  if (g) return;
  vn::Allocator* a = core::alloc();
  g = VN_NEW_TAG(a, "init", State, a);
  // The texts of the setting ids, so that saved forms and displays can name them.
  static const char* const names[] = {"clamp",   "loop",     "pingpong",  "linear_extrapolation",
                                      "keys",    "easing",   "gradient",  "curve",
                                      "linear",  "discrete", "unknown",   "free",
                                      "aligned", "vector",   "automatic", "auto_clamped",
                                      "sine",    "quad",     "cubic",     "expo",
                                      "circ",    "back",     "elastic",   "bounce",
                                      "ease_in", "ease_out", "ease_in_out"};
  if (strings::initialized())
    for (const char* n : names) strings::add(n);
  register_asset_loader();
}

void shutdown() {
  if (!g) return;
  for (CurveData* d : g->store) free_record(d);
  VN_DELETE(g->allocator, g);
  g = nullptr;
}

bool initialized() { return g != nullptr; }

Curve create() {
  if (!g) return Curve{};
  CurveData* d = new_record();
  u32 h = parray<CurveData*>::add(g->store, d);
  if (h == 0) {
    free_record(d);
    return Curve{};
  }
  return Curve{h};
}

Curve create_easing(easing::EasingShape shape, easing::EasingDir dir) {
  Curve c = create();
  if (CurveData* d = get(c)) {
    d->mode = CurveMode::easing;
    d->easing = CurveEasing{shape, dir};
  }
  return c;
}

void destroy(Curve c) {
  CurveData* d = get(c);
  if (!d) return;
  release_gradient_row(d);
  parray<CurveData*>::remove(g->store, c.id, nullptr);
  free_record(d);
}

Curve clone(Curve c) {
  CurveData* s = get(c);
  if (!s) return Curve{};
  Curve out = create();
  CurveData* d = get(out);
  if (!d) return Curve{};
  s = get(c);  // the store may have moved
  d->pre_wrap = s->pre_wrap;
  d->post_wrap = s->post_wrap;
  d->default_interp = s->default_interp;
  d->mode = s->mode;
  d->easing = s->easing;
  vn::array::append(d->keys, s->keys);
  vn::array::append(d->stops, s->stops);
  update_gradient_row(out, d);
  return out;
}

void reset(Curve c) {
  CurveData* d = get(c);
  if (!d) return;
  set_defaults(d);
  release_gradient_row(d);
}

bool valid(Curve c) { return get(c) != nullptr; }

i32 count() { return g ? parray<CurveData*>::size(g->store) : 0; }

i32 key_count(Curve c) {
  CurveData* d = get(c);
  return d ? (i32)d->keys.count : 0;
}

i32 stop_count(Curve c) {
  CurveData* d = get(c);
  return d ? (i32)d->stops.count : 0;
}

CurveKey get_key(Curve c, i32 index) {
  CurveData* d = get(c);
  if (!d || index < 0 || (u64)index >= d->keys.count) return CurveKey{};
  return d->keys.items[index];
}

GradientStop get_stop(Curve c, i32 index) {
  CurveData* d = get(c);
  if (!d || index < 0 || (u64)index >= d->stops.count) return GradientStop{};
  return d->stops.items[index];
}

i32 add_key(Curve c, const CurveKey& key) {
  CurveData* d = get(c);
  if (!d) return -1;
  i32 at = insert_sorted(d->keys, key);
  update_handles(d);
  return at;
}

void set_key(Curve c, i32 index, const CurveKey& key) {
  CurveData* d = get(c);
  if (!d || index < 0 || (u64)index >= d->keys.count) return;
  replace_spaced(d->keys, index, key);
  update_handles(d);
}

void remove_key(Curve c, i32 index) {
  CurveData* d = get(c);
  if (!d || index < 0 || (u64)index >= d->keys.count) return;
  vn::array::remove_ordered(d->keys, (u64)index);
  update_handles(d);
}

void clear_keys(Curve c) {
  if (CurveData* d = get(c)) vn::array::clear(d->keys);
}

void set_keys(Curve c, const CurveKey* keys, i32 n) {
  CurveData* d = get(c);
  if (!d) return;
  vn::array::clear(d->keys);
  for (i32 i = 0; keys && i < n; ++i) vn::array::push(d->keys, keys[i]);
  update_handles(d);
}

i32 add_stop(Curve c, const GradientStop& stop) {
  CurveData* d = get(c);
  if (!d) return -1;
  i32 at = insert_sorted(d->stops, stop);
  mark_row_dirty(d);
  return at;
}

void set_stop(Curve c, i32 index, const GradientStop& stop) {
  CurveData* d = get(c);
  if (!d || index < 0 || (u64)index >= d->stops.count) return;
  replace_spaced(d->stops, index, stop);
  mark_row_dirty(d);
}

void remove_stop(Curve c, i32 index) {
  CurveData* d = get(c);
  if (!d || index < 0 || (u64)index >= d->stops.count) return;
  vn::array::remove_ordered(d->stops, (u64)index);
  mark_row_dirty(d);
}

void clear_stops(Curve c) {
  CurveData* d = get(c);
  if (!d) return;
  vn::array::clear(d->stops);
  mark_row_dirty(d);
}

void set_stops(Curve c, const GradientStop* stops, i32 n) {
  CurveData* d = get(c);
  if (!d) return;
  vn::array::clear(d->stops);
  for (i32 i = 0; stops && i < n; ++i) vn::array::push(d->stops, stops[i]);
  mark_row_dirty(d);
}

void set_pre_wrap(Curve c, CurveWrap wrap) {
  if (CurveData* d = get(c)) {
    d->pre_wrap = wrap;
    mark_row_dirty(d);
  }
}

void set_post_wrap(Curve c, CurveWrap wrap) {
  if (CurveData* d = get(c)) {
    d->post_wrap = wrap;
    mark_row_dirty(d);
  }
}

void set_default_interp(Curve c, CurveInterp interp) {
  if (CurveData* d = get(c)) {
    d->default_interp = interp;
    mark_row_dirty(d);
  }
}

CurveWrap get_pre_wrap(Curve c) {
  CurveData* d = get(c);
  return d ? d->pre_wrap : CurveWrap::clamp;
}

CurveWrap get_post_wrap(Curve c) {
  CurveData* d = get(c);
  return d ? d->post_wrap : CurveWrap::clamp;
}

CurveInterp get_default_interp(Curve c) {
  CurveData* d = get(c);
  return d ? d->default_interp : CurveInterp::curve;
}

void set_mode(Curve c, CurveMode mode) {
  CurveData* d = get(c);
  if (!d) return;
  d->mode = mode;
  update_gradient_row(c, d);
}

CurveMode get_mode(Curve c) {
  CurveData* d = get(c);
  return d ? d->mode : CurveMode::keys;
}

void set_easing(Curve c, CurveEasing e) {
  if (CurveData* d = get(c)) d->easing = e;
}

CurveEasing get_easing(Curve c) {
  CurveData* d = get(c);
  return d ? d->easing : CurveEasing{};
}

i32 get_gradient_row(Curve c) {
  CurveData* d = get(c);
  return d ? d->gradient_row : -1;
}

f64 evaluate(Curve c, f64 t) {
  CurveData* d = get(c);
  if (!d) return 0.0;
  if (d->mode == CurveMode::easing) return evaluate_easing(d, t);
  return evaluate_keys(d, t);
}

void bake_easing(Curve c, i32 budget) {
  CurveData* d = get(c);
  if (!d || d->mode != CurveMode::easing) return;
  CurveEasing e = d->easing;
  u64 limit = budget >= 3 ? (u64)budget : 2;
  auto make_key = [&](f64 t) {
    CurveKey k;
    k.time = t;
    k.value = (f64)easing::evaluate(e.shape, e.dir, (f32)t);
    k.interp = CurveInterp::curve;
    k.tangent_in = CurveTangent::auto_clamped;
    k.tangent_out = CurveTangent::auto_clamped;
    return k;
  };
  vn::Array<CurveKey> list(vn::scratch_allocator(), 8);
  vn::array::push(list, make_key(0.0));
  vn::array::push(list, make_key(1.0));
  Curve scratch = create();
  for (;;) {
    set_keys(scratch, list);
    f64 worst = 0.0, worst_t = -1.0;
    for (i32 i = 1; i < 128; ++i) {
      f64 t = i / 128.0;
      f64 err = std::fabs((f64)easing::evaluate(e.shape, e.dir, (f32)t) - evaluate(scratch, t));
      if (err > worst) {
        worst = err;
        worst_t = t;
      }
    }
    if (worst <= 0.002 || list.count >= limit || worst_t < 0.0) break;
    insert_sorted(list, make_key(worst_t));
  }
  destroy(scratch);
  d = get(c);
  d->mode = CurveMode::keys;
  set_keys(c, list);
}

}  // namespace vorn::curve
