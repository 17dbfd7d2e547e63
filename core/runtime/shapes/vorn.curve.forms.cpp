#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/shapes/vorn.curve.h"
#include "core/runtime/shapes/vorn.curve.internal.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vn/vorn.vn.h"

// Saved forms of a curve body: the binary body of blocks and assets, and the text body.
namespace vorn::curve {

namespace {

// --- binary ---

template <typename T>
void put(vn::Array<u8>& out, const T& v) {
  u64 at = out.count;
  vn::array::resize(out, at + sizeof(T));
  memcpy(out.items + at, &v, sizeof(T));
}

struct Reader {
  const u8* data;
  u64 length;
  u64 at = 0;

  u64 left() const { return length - at; }
  template <typename T>
  bool get(T* v) {
    if (left() < sizeof(T)) return false;
    memcpy(v, data + at, sizeof(T));
    at += sizeof(T);
    return true;
  }
};

struct BodyHead {
  u32 mode, pre_wrap, post_wrap, default_interp, shape, dir;
};

// Where the keys and stops of a body lie; false when the bytes cannot hold what the
// counts promise.
struct BodyLayout {
  BodyHead head;
  u32 keys = 0;
  u64 keys_at = 0;
  u32 stops = 0;
  u64 stops_at = 0;
  u64 end = 0;
};

bool measure(const u8* data, u64 length, u32 kind, BodyLayout* out) {
  if (!data && length > 0) return false;
  Reader r{data, length};
  BodyHead& h = out->head;
  if (!r.get(&h.mode) || !r.get(&h.pre_wrap) || !r.get(&h.post_wrap) || !r.get(&h.default_interp) ||
      !r.get(&h.shape) || !r.get(&h.dir))
    return false;
  if (!r.get(&out->keys) || out->keys > r.left() / kKeyBytes) return false;
  out->keys_at = r.at;
  r.at += (u64)out->keys * kKeyBytes;
  if (kind == 3) {
    if (!r.get(&out->stops) || out->stops > r.left() / kStopBytes) return false;
    out->stops_at = r.at;
    r.at += (u64)out->stops * kStopBytes;
  }
  out->end = r.at;
  return true;
}

CurveKey key_at(const u8* p) {
  CurveKey k;
  memcpy(&k.time, p, 8);
  memcpy(&k.value, p + 8, 8);
  memcpy(&k.slope_in, p + 16, 4);
  memcpy(&k.weight_in, p + 20, 4);
  memcpy(&k.slope_out, p + 24, 4);
  memcpy(&k.weight_out, p + 28, 4);
  memcpy(&k.interp, p + 32, 4);
  memcpy(&k.tangent_in, p + 36, 4);
  memcpy(&k.tangent_out, p + 40, 4);
  return k;
}

GradientStop stop_at(const u8* p) {
  GradientStop s;
  memcpy(&s.time, p, 8);
  memcpy(&s.value.r, p + 8, 4);
  memcpy(&s.value.g, p + 12, 4);
  memcpy(&s.value.b, p + 16, 4);
  memcpy(&s.value.a, p + 20, 4);
  memcpy(&s.mid, p + 24, 4);
  memcpy(&s.interp, p + 28, 4);
  return s;
}

void apply_settings(Curve c, CurveMode mode, CurveWrap pre, CurveWrap post, CurveInterp interp, CurveEasing e) {
  set_mode(c, mode);
  set_pre_wrap(c, pre);
  set_post_wrap(c, post);
  set_default_interp(c, interp);
  set_easing(c, e);
}

void apply_body(Curve c, const u8* data, const BodyLayout& b) {
  const BodyHead& h = b.head;
  apply_settings(c, (CurveMode)h.mode, (CurveWrap)h.pre_wrap, (CurveWrap)h.post_wrap, (CurveInterp)h.default_interp,
                 CurveEasing{(easing::EasingShape)h.shape, (easing::EasingDir)h.dir});
  for (u32 i = 0; i < b.keys; ++i) add_key(c, key_at(data + b.keys_at + (u64)i * kKeyBytes));
  for (u32 i = 0; i < b.stops; ++i) add_stop(c, stop_at(data + b.stops_at + (u64)i * kStopBytes));
}

// --- text ---

void text(vn::Array<char>& out, const char* s, u64 n) {
  u64 at = out.count;
  vn::array::resize(out, at + n);
  memcpy(out.items + at, s, n);
}
void text(vn::Array<char>& out, const char* s) { text(out, s, strlen(s)); }

void indent(vn::Array<char>& out, i32 depth) {
  for (i32 i = 0; i < depth; ++i) text(out, "  ", 2);
}

// Shortest text that reads back to the same value; non-finite values have no text form
// and are written as 0.
template <typename F>
void number(vn::Array<char>& out, F v) {
  if (!std::isfinite(v)) v = 0;
  char buf[64];
  std::to_chars_result r = std::to_chars(buf, buf + sizeof(buf), v);
  text(out, buf, (u64)(r.ptr - buf));
}

void quoted(vn::Array<char>& out, const char* s) {
  text(out, "\"", 1);
  for (const char* p = s; *p; ++p) {
    unsigned char ch = (unsigned char)*p;
    if (ch == '"' || ch == '\\') {
      char e[2] = {'\\', (char)ch};
      text(out, e, 2);
    } else if (ch == '\n') {
      text(out, "\\n", 2);
    } else if (ch == '\t') {
      text(out, "\\t", 2);
    } else if (ch == '\r') {
      text(out, "\\r", 2);
    } else if (ch < 0x20) {
      char e[8];
      snprintf(e, sizeof(e), "\\u%04x", ch);
      text(out, e, 6);
    } else {
      text(out, p, 1);
    }
  }
  text(out, "\"", 1);
}

// The interned text of a setting id, or the fallback for an id without text.
void id_text(vn::Array<char>& out, u32 id, const char* fallback) {
  const char* s = strings::initialized() ? strings::find_text(id) : nullptr;
  quoted(out, s ? s : fallback);
}

u32 id_of(const VNNode& node, const char* key, u32 fallback) {
  const VNNode& v = node[key];
  if (!v.is_string()) return fallback;
  return strings::initialized() ? strings::add(v.as_string()) : core::id32(v.as_string());
}

f64 number_of(const VNNode& node, const char* key, f64 fallback) {
  const VNNode& v = node[key];
  return v.is_number() ? v.as_number() : fallback;
}

CurveKey key_from(const VNNode& e) {
  CurveKey k;
  k.time = number_of(e, "time", 0.0);
  k.value = number_of(e, "value", 0.0);
  k.slope_in = (f32)number_of(e, "slope_in", 0.0);
  k.weight_in = (f32)number_of(e, "weight_in", 0.0);
  k.slope_out = (f32)number_of(e, "slope_out", 0.0);
  k.weight_out = (f32)number_of(e, "weight_out", 0.0);
  k.interp = (CurveInterp)id_of(e, "interp", (u32)CurveInterp::unknown);
  k.tangent_in = (CurveTangent)id_of(e, "tangent_in", (u32)CurveTangent::free);
  k.tangent_out = (CurveTangent)id_of(e, "tangent_out", (u32)CurveTangent::free);
  return k;
}

// A colour needs four entries; numbers among them replace white's components.
GradientStop stop_from(const VNNode& e) {
  GradientStop s;
  s.time = number_of(e, "time", 0.0);
  const VNNode& v = e["value"];
  if (v.is_list() && v.list_count() > 3) {
    for (i32 j = 0; j < 4; ++j)
      if (v[j].is_number()) s.value[j] = (f32)v[j].as_number();
  }
  s.mid = (f32)number_of(e, "mid", 0.5);
  s.interp = (CurveInterp)id_of(e, "interp", (u32)CurveInterp::unknown);
  return s;
}

void apply_node(Curve c, const VNNode& node) {
  u32 shape = id_of(node, "shape", (u32)easing::EasingShape::linear);
  u32 dir = id_of(node, "dir", (u32)easing::EasingDir::ease_out);
  apply_settings(c, (CurveMode)id_of(node, "mode", (u32)CurveMode::keys),
                 (CurveWrap)id_of(node, "pre_wrap", (u32)CurveWrap::clamp),
                 (CurveWrap)id_of(node, "post_wrap", (u32)CurveWrap::clamp),
                 (CurveInterp)id_of(node, "default_interp", (u32)CurveInterp::curve),
                 CurveEasing{(easing::EasingShape)shape, (easing::EasingDir)dir});
  const VNNode& keys = node["keys"];
  if (keys.is_list()) {
    for (i32 i = 0; i < keys.list_count(); ++i) {
      const VNNode& e = keys[i];
      if (!e.is_node()) continue;
      add_key(c, key_from(e));
    }
  }
  const VNNode& stops = node["stops"];
  if (stops.is_list()) {
    for (i32 i = 0; i < stops.list_count(); ++i) {
      const VNNode& e = stops[i];
      if (!e.is_node()) continue;
      add_stop(c, stop_from(e));
    }
  }
}

}  // namespace

void write_bytes(Curve c, vn::Array<u8>& out) {
  const detail::CurveData* d = detail::get(c);
  if (!d) return;
  put(out, (u32)d->mode);
  put(out, (u32)d->pre_wrap);
  put(out, (u32)d->post_wrap);
  put(out, (u32)d->default_interp);
  put(out, (u32)d->easing.shape);
  put(out, (u32)d->easing.dir);
  put(out, (u32)d->keys.count);
  for (const CurveKey& k : d->keys) {
    put(out, k.time);
    put(out, k.value);
    put(out, k.slope_in);
    put(out, k.weight_in);
    put(out, k.slope_out);
    put(out, k.weight_out);
    put(out, (u32)k.interp);
    put(out, (u32)k.tangent_in);
    put(out, (u32)k.tangent_out);
  }
  put(out, (u32)d->stops.count);
  for (const GradientStop& s : d->stops) {
    put(out, s.time);
    put(out, s.value.r);
    put(out, s.value.g);
    put(out, s.value.b);
    put(out, s.value.a);
    put(out, s.mid);
    put(out, (u32)s.interp);
  }
}

Curve read_bytes(const u8* data, u64 length, u32 kind, u64* used) {
  if (used) *used = 0;
  BodyLayout b;
  if (!initialized() || !measure(data, length, kind, &b)) return Curve{};
  Curve c = create();
  if (!valid(c)) return Curve{};
  apply_body(c, data, b);
  if (used) *used = b.end;
  return c;
}

void write_vn(Curve c, vn::Array<char>& out, i32 depth) {
  const detail::CurveData* d = detail::get(c);
  if (!d) {
    text(out, "null");
    return;
  }
  bool is_easing = d->mode == CurveMode::easing;
  text(out, "{\n");
  if (is_easing) {
    indent(out, depth + 1);
    text(out, "dir = ");
    id_text(out, (u32)d->easing.dir, "ease_out");
    text(out, "\n");
  } else {
    indent(out, depth + 1);
    text(out, "default_interp = ");
    id_text(out, (u32)d->default_interp, "curve");
    text(out, "\n");
    if (d->mode == CurveMode::keys) {
      indent(out, depth + 1);
      text(out, "keys = [\n");
      for (const CurveKey& k : d->keys) {
        indent(out, depth + 2);
        text(out, "{ interp = ");
        id_text(out, (u32)k.interp, "unknown");
        text(out, " slope_in = ");
        number(out, k.slope_in);
        text(out, " slope_out = ");
        number(out, k.slope_out);
        text(out, " tangent_in = ");
        id_text(out, (u32)k.tangent_in, "free");
        text(out, " tangent_out = ");
        id_text(out, (u32)k.tangent_out, "free");
        text(out, " time = ");
        number(out, k.time);
        text(out, " value = ");
        number(out, k.value);
        text(out, " weight_in = ");
        number(out, k.weight_in);
        text(out, " weight_out = ");
        number(out, k.weight_out);
        text(out, " }\n");
      }
      indent(out, depth + 1);
      text(out, "]\n");
    }
  }
  indent(out, depth + 1);
  text(out, "mode = ");
  id_text(out, (u32)d->mode, "keys");
  text(out, "\n");
  indent(out, depth + 1);
  text(out, "post_wrap = ");
  id_text(out, (u32)d->post_wrap, "clamp");
  text(out, "\n");
  indent(out, depth + 1);
  text(out, "pre_wrap = ");
  id_text(out, (u32)d->pre_wrap, "clamp");
  text(out, "\n");
  if (is_easing) {
    indent(out, depth + 1);
    text(out, "shape = ");
    id_text(out, (u32)d->easing.shape, "linear");
    text(out, "\n");
  }
  if (d->mode == CurveMode::gradient) {
    indent(out, depth + 1);
    text(out, "stops = [\n");
    for (const GradientStop& s : d->stops) {
      indent(out, depth + 2);
      text(out, "{");
      if (s.interp != CurveInterp::unknown) {
        text(out, " interp = ");
        id_text(out, (u32)s.interp, "unknown");
      }
      text(out, " mid = ");
      number(out, s.mid);
      text(out, " time = ");
      number(out, s.time);
      text(out, " value = [");
      for (i32 j = 0; j < 4; ++j) {
        if (j) text(out, " ", 1);
        number(out, s.value[j]);
      }
      text(out, "] }\n");
    }
    indent(out, depth + 1);
    text(out, "]\n");
  }
  indent(out, depth);
  text(out, "}");
}

Curve from_vn(const VNNode& node) {
  if (!node.is_node()) return Curve{};
  Curve c = create();
  if (valid(c)) apply_node(c, node);
  return c;
}

// --- curve assets ---

namespace {

// The curve an asset load fills: a new one, or a loaded asset's curve rebuilt in place.
// A loaded asset whose curve is gone stays a dead handle, so every edit after is inert.
Curve asset_curve(Curve existing) {
  if (existing.id == 0) return create();
  detail::rebuild(existing);
  return existing;
}

void asset_settings(Curve c, CurveWrap pre, CurveWrap post, CurveInterp interp, CurveMode mode, CurveEasing e) {
  set_pre_wrap(c, pre);
  set_post_wrap(c, post);
  set_default_interp(c, interp);
  set_mode(c, mode);
  set_easing(c, e);
}

void log_loaded(const char* name, Curve c, i32 keys) {
  spdlog::debug("vorn / curve / asset loaded `{}` handle={} keys={}\n", name ? name : "<unknown>", c.id, keys);
}

}  // namespace

Curve load_asset(const char* name, Curve existing, const VNNode* row) {
  Curve c = asset_curve(existing);
  bool usable = row && row->is_node();
  const VNNode& r = usable ? *row : VNNode::invalid();
  asset_settings(c, (CurveWrap)id_of(r, "pre_wrap", (u32)CurveWrap::clamp),
                 (CurveWrap)id_of(r, "post_wrap", (u32)CurveWrap::clamp),
                 (CurveInterp)id_of(r, "default_interp", (u32)CurveInterp::curve),
                 (CurveMode)id_of(r, "mode", (u32)CurveMode::keys),
                 CurveEasing{(easing::EasingShape)id_of(r, "shape", (u32)easing::EasingShape::linear),
                             (easing::EasingDir)id_of(r, "dir", (u32)easing::EasingDir::ease_out)});
  const VNNode& keys = r["keys"];
  i32 key_elements = keys.is_list() ? keys.list_count() : 0;
  for (i32 i = 0; i < key_elements; ++i) {
    const VNNode& e = keys[i];
    add_key(c, e.is_node() ? key_from(e) : CurveKey{});
  }
  const VNNode& stops = r["stops"];
  for (i32 i = 0; stops.is_list() && i < stops.list_count(); ++i) {
    const VNNode& e = stops[i];
    add_stop(c, e.is_node() ? stop_from(e) : GradientStop{});
  }
  log_loaded(name, c, key_elements);
  return c;
}

Curve load_asset_bytes(const char* name, Curve existing, const u8* data, u64 length) {
  Curve c = asset_curve(existing);
  BodyLayout b;
  if (measure(data, length, 3, &b)) {
    const BodyHead& h = b.head;
    asset_settings(c, (CurveWrap)h.pre_wrap, (CurveWrap)h.post_wrap, (CurveInterp)h.default_interp, (CurveMode)h.mode,
                   CurveEasing{(easing::EasingShape)h.shape, (easing::EasingDir)h.dir});
    for (u32 i = 0; i < b.keys; ++i) add_key(c, key_at(data + b.keys_at + (u64)i * kKeyBytes));
    for (u32 i = 0; i < b.stops; ++i) add_stop(c, stop_at(data + b.stops_at + (u64)i * kStopBytes));
  } else {
    asset_settings(c, CurveWrap::clamp, CurveWrap::clamp, CurveInterp::curve, CurveMode::keys, CurveEasing{});
  }
  log_loaded(name, c, (i32)b.keys);
  return c;
}

}  // namespace vorn::curve
