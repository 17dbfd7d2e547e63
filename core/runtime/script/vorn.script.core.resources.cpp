// "vorn: palette", "vorn: curve" and "vorn: toggle": script access to palettes, curves and
// toggles held by handle. The services own the data and refuse dead handles; the binding side
// is argument conversion, the curve key map and curve items read from and written to block rows.

#include <cstring>

#include <glm/vec4.hpp>
#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/core/vorn.palette.h"
#include "core/runtime/core/vorn.toggle.h"
#include "core/runtime/script/vorn.script.core.h"
#include "core/runtime/script/vorn.script.rows.h"
#include "core/runtime/shapes/vorn.curve.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"

namespace vorn::script {

namespace cc = core_classes;

namespace {

using vorn::blocks::BlockFieldType;
using vorn::blocks::BlockFieldValue;
using vorn::blocks::BlockInstance;
using vorn::blocks::BlockStruct;
using curve::Curve;
using palette::Palette;

// --- shared reads and writes ---------------------------------------------------------------------

// An optional name: null or "" name nothing (0); other text is interned.
bool read_name(WrenVM* vm, int slot, ID32* out) {
  *out = 0;
  if (wrenGetSlotType(vm, slot) == WREN_TYPE_NULL) return true;
  const char* text = nullptr;
  int length = 0;
  if (!read_string(vm, slot, "name", &text, &length)) return false;
  if (length > 0) *out = strings::add(text, (u32)length);
  return true;
}

// Enumerations travel as texts and are kept as the hash of the text.
bool read_enum(WrenVM* vm, int slot, const char* role, u32* out) {
  const char* text = nullptr;
  int length = 0;
  if (!read_string(vm, slot, role, &text, &length)) return false;
  *out = core::hash_32(text, (u64)length);
  return true;
}

void write_color(WrenVM* vm, const glm::vec4& c) {
  const float v[4] = {c.x, c.y, c.z, c.w};
  write_vector(vm, v, 4);
}

// Every text a curve enumeration can hold, for the way back from id to text.
constexpr const char* kCurveTexts[] = {
    "clamp",    "loop",     "pingpong", "linear_extrapolation", "keys",     "easing",       "gradient",
    "curve",    "linear",   "discrete", "unknown",              "free",     "aligned",      "vector",
    "automatic", "auto_clamped", "sine", "quad",                "cubic",    "expo",         "circ",
    "back",     "elastic",  "bounce",   "ease_in",              "ease_out", "ease_in_out",
};

const char* curve_text(u32 id, const char* fallback) {
  for (const char* t : kCurveTexts)
    if (core::hash_32(t, strlen(t)) == id) return t;
  return fallback;
}

// --- Palette -------------------------------------------------------------------------------------

bool read_palette(WrenVM* vm, Palette* out) { return read_handle(vm, 1, "palette", &out->id); }

void vorn_palette_create(WrenVM* vm) {
  i32 count = 0;
  if (read_int32(vm, 1, "count", &count)) wrenSetSlotDouble(vm, 0, palette::create(count).id);
}

void vorn_palette_destroy(WrenVM* vm) {
  Palette p;
  if (read_palette(vm, &p)) palette::destroy(p);
}

void vorn_palette_valid(WrenVM* vm) {
  Palette p;
  if (read_palette(vm, &p)) wrenSetSlotBool(vm, 0, palette::valid(p));
}

void vorn_palette_count(WrenVM* vm) {
  Palette p;
  if (read_palette(vm, &p)) wrenSetSlotDouble(vm, 0, palette::count(p));
}

void vorn_palette_add_color(WrenVM* vm) {
  Palette p;
  ID32 name = 0;
  float4 c;
  if (!read_palette(vm, &p) || !read_name(vm, 2, &name) || !read_float4(vm, 3, &c)) return;
  wrenSetSlotDouble(vm, 0, palette::valid(p) ? palette::add_color(p, name, glm::vec4(c.x, c.y, c.z, c.w)) : -1);
}

void vorn_palette_remove_color(WrenVM* vm) {
  Palette p;
  i32 index = 0;
  if (read_palette(vm, &p) && read_int32(vm, 2, "index", &index)) palette::remove_color(p, index);
}

void vorn_palette_clear_colors(WrenVM* vm) {
  Palette p;
  if (read_palette(vm, &p)) palette::clear_colors(p);
}

void vorn_palette_color_at(WrenVM* vm) {
  Palette p;
  i32 index = 0;
  if (read_palette(vm, &p) && read_int32(vm, 2, "index", &index)) write_color(vm, palette::color_at(p, index));
}

void vorn_palette_set_color_at(WrenVM* vm) {
  Palette p;
  i32 index = 0;
  float4 c;
  if (read_palette(vm, &p) && read_int32(vm, 2, "index", &index) && read_float4(vm, 3, &c))
    palette::set_color_at(p, index, glm::vec4(c.x, c.y, c.z, c.w));
}

void vorn_palette_name_at(WrenVM* vm) {
  Palette p;
  i32 index = 0;
  if (!read_palette(vm, &p) || !read_int32(vm, 2, "index", &index)) return;
  ID32 name = palette::name_at(p, index);
  u32 length = 0;
  const char* text = name ? strings::find(name, &length) : nullptr;
  if (text)
    wrenSetSlotBytes(vm, 0, text, length);
  else
    wrenSetSlotNull(vm, 0);
}

void vorn_palette_set_name_at(WrenVM* vm) {
  Palette p;
  i32 index = 0;
  ID32 name = 0;
  if (read_palette(vm, &p) && read_int32(vm, 2, "index", &index) && read_name(vm, 3, &name))
    palette::set_name_at(p, index, name);
}

void vorn_palette_index_of(WrenVM* vm) {
  Palette p;
  ID32 name = 0;
  if (!read_palette(vm, &p) || !read_name(vm, 2, &name)) return;
  wrenSetSlotDouble(vm, 0, name ? palette::index_of(p, name) : -1);
}

void vorn_palette_get_slot(WrenVM* vm) {
  Palette p;
  if (read_palette(vm, &p)) wrenSetSlotDouble(vm, 0, palette::get_slot(p));
}

// --- Curve: key maps -----------------------------------------------------------------------------

bool read_curve(WrenVM* vm, int slot, Curve* out) { return read_handle(vm, slot, "curve", &out->id); }

// The key map in `slot`: each of the nine keys taken when it holds the right kind, else its
// default. Uses two slots from `scratch`.
bool read_key_map(WrenVM* vm, int slot, int scratch, curve::CurveKey* out) {
  *out = curve::CurveKey{};
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_MAP) {
    abort_fiber(vm, "key must be a map.");
    return false;
  }
  wrenEnsureSlots(vm, scratch + 2);
  auto value = [&](const char* key) -> WrenType {
    wrenSetSlotString(vm, scratch, key);
    if (!wrenGetMapContainsKey(vm, slot, scratch)) return WREN_TYPE_NULL;
    wrenGetMapValue(vm, slot, scratch, scratch + 1);
    return wrenGetSlotType(vm, scratch + 1);
  };
  auto number = [&](const char* key) { return value(key) == WREN_TYPE_NUM ? wrenGetSlotDouble(vm, scratch + 1) : 0.0; };
  auto text = [&](const char* key, u32 fallback) -> u32 {
    if (value(key) != WREN_TYPE_STRING) return fallback;
    int length = 0;
    const char* t = wrenGetSlotBytes(vm, scratch + 1, &length);
    return strings::add(t, (u32)length);
  };
  out->time = number("time");
  out->value = number("value");
  out->slope_in = (f32)number("slope_in");
  out->weight_in = (f32)number("weight_in");
  out->slope_out = (f32)number("slope_out");
  out->weight_out = (f32)number("weight_out");
  out->interp = (curve::CurveInterp)text("interp", (u32)curve::CurveInterp::unknown);
  out->tangent_in = (curve::CurveTangent)text("tangent_in", (u32)curve::CurveTangent::free);
  out->tangent_out = (curve::CurveTangent)text("tangent_out", (u32)curve::CurveTangent::free);
  return true;
}

void write_key_map(WrenVM* vm, const curve::CurveKey& k) {
  wrenEnsureSlots(vm, 3);
  wrenSetSlotNewMap(vm, 0);
  auto put_number = [&](const char* key, double v) {
    wrenSetSlotString(vm, 1, key);
    wrenSetSlotDouble(vm, 2, v);
    wrenSetMapValue(vm, 0, 1, 2);
  };
  auto put_text = [&](const char* key, const char* v) {
    wrenSetSlotString(vm, 1, key);
    wrenSetSlotString(vm, 2, v);
    wrenSetMapValue(vm, 0, 1, 2);
  };
  put_number("time", k.time);
  put_number("value", k.value);
  put_number("slope_in", k.slope_in);
  put_number("weight_in", k.weight_in);
  put_number("slope_out", k.slope_out);
  put_number("weight_out", k.weight_out);
  put_text("interp", curve_text((u32)k.interp, "unknown"));
  put_text("tangent_in", curve_text((u32)k.tangent_in, "free"));
  put_text("tangent_out", curve_text((u32)k.tangent_out, "free"));
}

// --- Curve: items in block rows -----------------------------------------------------------------

constexpr ID32 kItemKey = core::id32("key");
constexpr ID32 kItemStop = core::id32("stop");

// Reads and writes of named fields; a field the row lacks (or of another kind) is skipped.
struct Row {
  BlockStruct block;
  BlockInstance x;

  i32 field(const char* name) const { return row_field(block, name); }
  f64 number(const char* name, f64 fallback) const {
    i32 f = field(name);
    f64 n = fallback;
    return f >= 0 && vorn::blocks::scalar_number(vorn::blocks::field_value(block, x, f), &n) ? n : fallback;
  }
  u32 id(const char* name, u32 fallback) const {
    i32 f = field(name);
    if (f < 0 || vorn::blocks::field_type(block, f) != BlockFieldType::id32) return fallback;
    ID32 v = vorn::blocks::field_value(block, x, f).as.id_32;
    return v ? v : fallback;
  }
  glm::vec4 vec4(const char* name, glm::vec4 fallback) const {
    i32 f = field(name);
    if (f < 0) return fallback;
    BlockFieldType t = vorn::blocks::field_type(block, f);
    if (t != BlockFieldType::float4 && t != BlockFieldType::color && t != BlockFieldType::f32vec4) return fallback;
    return vorn::blocks::field_value(block, x, f).as.f32vec4;
  }
  void set_number(const char* name, f64 v) const {
    i32 f = field(name);
    if (f < 0) return;
    BlockFieldType t = vorn::blocks::field_type(block, f);
    if (t == BlockFieldType::number || t == BlockFieldType::float64)
      vorn::blocks::field_set<f64>(block, x, f, -1, v);
    else if (t == BlockFieldType::float32)
      vorn::blocks::field_set<f32>(block, x, f, -1, (f32)v);
  }
  void set_id(const char* name, u32 v) const {
    i32 f = field(name);
    if (f >= 0 && vorn::blocks::field_type(block, f) == BlockFieldType::id32) vorn::blocks::field_set<ID32>(block, x, f, -1, v);
  }
  void set_vec4(const char* name, const glm::vec4& v) const {
    i32 f = field(name);
    if (f < 0) return;
    BlockFieldType t = vorn::blocks::field_type(block, f);
    if (t == BlockFieldType::float4 || t == BlockFieldType::color || t == BlockFieldType::f32vec4)
      vorn::blocks::field_set<glm::vec4>(block, x, f, -1, v);
  }
  // The row of the object field `name`; with `make`, a child of the declared type is made
  // when the field holds none. An invalid Row when there is none.
  Row object(const char* name, bool make) const {
    i32 f = field(name);
    if (f < 0 || vorn::blocks::field_type(block, f) != BlockFieldType::object) return Row{0, 0};
    BlockStruct child = vorn::blocks::field_value(block, x, f).as.object;
    if (!child || !vorn::blocks::valid_block(child)) {
      vorn::blocks::BlockTypeKey declared = vorn::blocks::field_type_id(block, f);
      if (!make || declared.source == 0) return Row{0, 0};
      child = vorn::blocks::type_create(declared.key());
      if (!child) return Row{0, 0};
      BlockFieldValue v = vorn::blocks::field_value(block, x, f);
      v.as.object = child;
      vorn::blocks::field_set_value(block, x, f, -1, v);
    }
    if (vorn::blocks::instance_count(child) == 0) {
      if (!make) return Row{0, 0};
      vorn::blocks::add(child);
    }
    return Row{child, vorn::blocks::get_instance_at(child, 0)};
  }
  bool live() const { return block && vorn::blocks::valid_block(block) && vorn::blocks::valid_instance(block, x); }
};

curve::CurveKey key_from_row(const Row& r) {
  curve::CurveKey k;
  k.time = r.number("time", 0);
  k.value = r.number("value", 0);
  k.slope_in = (f32)r.number("slope_in", 0);
  k.weight_in = (f32)r.number("weight_in", 0);
  k.slope_out = (f32)r.number("slope_out", 0);
  k.weight_out = (f32)r.number("weight_out", 0);
  k.interp = (curve::CurveInterp)r.id("interp", (u32)curve::CurveInterp::unknown);
  k.tangent_in = (curve::CurveTangent)r.id("tangent_in", (u32)curve::CurveTangent::free);
  k.tangent_out = (curve::CurveTangent)r.id("tangent_out", (u32)curve::CurveTangent::free);
  return k;
}

curve::GradientStop stop_from_row(const Row& r) {
  curve::GradientStop s;
  s.time = r.number("time", 0);
  s.value = r.vec4("value", glm::vec4(1.0f));
  s.mid = (f32)r.number("mid", 0.5);
  s.interp = (curve::CurveInterp)r.id("interp", (u32)curve::CurveInterp::unknown);
  return s;
}

void key_to_row(const Row& r, const curve::CurveKey& k) {
  r.set_number("time", k.time);
  r.set_number("value", k.value);
  r.set_number("slope_in", k.slope_in);
  r.set_number("weight_in", k.weight_in);
  r.set_number("slope_out", k.slope_out);
  r.set_number("weight_out", k.weight_out);
  r.set_id("interp", (u32)k.interp);
  r.set_id("tangent_in", (u32)k.tangent_in);
  r.set_id("tangent_out", (u32)k.tangent_out);
}

void stop_to_row(const Row& r, const curve::GradientStop& s) {
  r.set_number("time", s.time);
  r.set_vec4("value", s.value);
  r.set_number("mid", s.mid);
  r.set_id("interp", (u32)s.interp);
}

// Slots: 1 the curve, then (for get/set) the index, then block and instance.
bool read_item_target(WrenVM* vm, int first, Curve* c, Row* row) {
  u32 block = 0, instance = 0;
  if (!read_curve(vm, 1, c) || !read_handle(vm, first, "block", &block) ||
      !read_handle(vm, first + 1, "instance", &instance))
    return false;
  *row = Row{block, instance};
  return true;
}

bool item_usable(Curve c, const Row& row) { return curve::valid(c) && row.live(); }

// The row's item kind against the curve's mode: false (with the warning) when they differ.
bool kind_matches(Curve c, const Row& row, const char* method) {
  u32 kind = row.id("kind", kItemKey);
  bool gradient = curve::get_mode(c) == curve::CurveMode::gradient;
  if ((kind == kItemStop) == gradient && (kind == kItemStop || kind == kItemKey)) return true;
  u32 length = 0;
  const char* text = strings::find(kind, &length);
  spdlog::warn("vorn / curve / {} `{}` does not match the curve mode\n", method,
               text ? std::string(text, length) : std::string(curve_text(kind, "")));
  return false;
}

void vorn_curve_get_item(WrenVM* vm) {
  Curve c;
  Row row;
  i32 index = 0;
  if (!read_int32(vm, 2, "index", &index) || !read_item_target(vm, 3, &c, &row)) return;
  wrenSetSlotBool(vm, 0, false);
  if (!item_usable(c, row)) return;
  bool gradient = curve::get_mode(c) == curve::CurveMode::gradient;
  i32 count = gradient ? curve::stop_count(c) : curve::key_count(c);
  if (index < 0 || index >= count) return;
  Row item = row.object(gradient ? "stop" : "key", true);
  if (!item.live()) return;
  row.set_id("kind", gradient ? kItemStop : kItemKey);
  if (gradient)
    stop_to_row(item, curve::get_stop(c, index));
  else
    key_to_row(item, curve::get_key(c, index));
  wrenSetSlotBool(vm, 0, true);
}

void vorn_curve_set_item(WrenVM* vm) {
  Curve c;
  Row row;
  i32 index = 0;
  if (!read_int32(vm, 2, "index", &index) || !read_item_target(vm, 3, &c, &row)) return;
  wrenSetSlotBool(vm, 0, false);
  if (!item_usable(c, row) || !kind_matches(c, row, "set_item")) return;
  bool gradient = curve::get_mode(c) == curve::CurveMode::gradient;
  Row item = row.object(gradient ? "stop" : "key", false);
  if (gradient)
    curve::set_stop(c, index, item.live() ? stop_from_row(item) : curve::GradientStop{});
  else
    curve::set_key(c, index, item.live() ? key_from_row(item) : curve::CurveKey{});
  wrenSetSlotBool(vm, 0, true);
}

void vorn_curve_add_item(WrenVM* vm) {
  Curve c;
  Row row;
  if (!read_item_target(vm, 2, &c, &row)) return;
  wrenSetSlotDouble(vm, 0, -1);
  if (!item_usable(c, row) || !kind_matches(c, row, "add_item")) return;
  bool gradient = curve::get_mode(c) == curve::CurveMode::gradient;
  Row item = row.object(gradient ? "stop" : "key", false);
  i32 at = gradient ? curve::add_stop(c, item.live() ? stop_from_row(item) : curve::GradientStop{})
                    : curve::add_key(c, item.live() ? key_from_row(item) : curve::CurveKey{});
  wrenSetSlotDouble(vm, 0, at);
}

// --- Curve: the rest ------------------------------------------------------------------------------

void vorn_curve_create(WrenVM* vm) { wrenSetSlotDouble(vm, 0, curve::create().id); }

void vorn_curve_destroy(WrenVM* vm) {
  Curve c;
  if (read_curve(vm, 1, &c)) curve::destroy(c);
}

void vorn_curve_valid(WrenVM* vm) {
  Curve c;
  if (read_curve(vm, 1, &c)) wrenSetSlotBool(vm, 0, curve::valid(c));
}

void vorn_curve_clone(WrenVM* vm) {
  Curve c;
  if (read_curve(vm, 1, &c)) wrenSetSlotDouble(vm, 0, curve::clone(c).id);
}

void vorn_curve_count(WrenVM* vm) { wrenSetSlotDouble(vm, 0, curve::count()); }

void vorn_curve_reset(WrenVM* vm) {
  Curve c;
  if (read_curve(vm, 1, &c)) curve::reset(c);
}

void vorn_curve_evaluate(WrenVM* vm) {
  Curve c;
  double t = 0;
  if (read_curve(vm, 1, &c) && read_number(vm, 2, "t", &t)) wrenSetSlotDouble(vm, 0, curve::evaluate(c, t));
}

void vorn_curve_key_count(WrenVM* vm) {
  Curve c;
  if (read_curve(vm, 1, &c)) wrenSetSlotDouble(vm, 0, curve::key_count(c));
}

void vorn_curve_get_key(WrenVM* vm) {
  Curve c;
  i32 index = 0;
  if (!read_curve(vm, 1, &c) || !read_int32(vm, 2, "index", &index)) return;
  bool inside = curve::valid(c) && index >= 0 && index < curve::key_count(c);
  write_key_map(vm, inside ? curve::get_key(c, index) : curve::CurveKey{});
}

void vorn_curve_set_key(WrenVM* vm) {
  Curve c;
  i32 index = 0;
  curve::CurveKey k;
  if (read_curve(vm, 1, &c) && read_int32(vm, 2, "index", &index) && read_key_map(vm, 3, 4, &k))
    curve::set_key(c, index, k);
}

void vorn_curve_add_key(WrenVM* vm) {
  Curve c;
  curve::CurveKey k;
  if (read_curve(vm, 1, &c) && read_key_map(vm, 2, 3, &k)) wrenSetSlotDouble(vm, 0, curve::add_key(c, k));
}

void vorn_curve_remove_key(WrenVM* vm) {
  Curve c;
  i32 index = 0;
  if (read_curve(vm, 1, &c) && read_int32(vm, 2, "index", &index)) curve::remove_key(c, index);
}

void vorn_curve_clear_keys(WrenVM* vm) {
  Curve c;
  if (read_curve(vm, 1, &c)) curve::clear_keys(c);
}

void vorn_curve_set_keys(WrenVM* vm) {
  Curve c;
  if (!read_curve(vm, 1, &c)) return;
  if (wrenGetSlotType(vm, 2) != WREN_TYPE_LIST) {
    abort_fiber(vm, "keys must be a list of maps.");
    return;
  }
  wrenEnsureSlots(vm, 6);
  int count = wrenGetListCount(vm, 2);
  vn::Array<curve::CurveKey> keys(vn::scratch_allocator());
  vn::array::resize(keys, (u64)count);
  for (int i = 0; i < count; ++i) {
    wrenGetListElement(vm, 2, i, 3);
    if (!read_key_map(vm, 3, 4, &keys.items[i])) return;
  }
  curve::set_keys(c, keys);
}

void set_wrap(WrenVM* vm, bool pre) {
  Curve c;
  u32 wrap = 0;
  if (!read_curve(vm, 1, &c) || !read_enum(vm, 2, "wrap", &wrap)) return;
  if (pre)
    curve::set_pre_wrap(c, (curve::CurveWrap)wrap);
  else
    curve::set_post_wrap(c, (curve::CurveWrap)wrap);
}
void vorn_curve_set_pre_wrap(WrenVM* vm) { set_wrap(vm, true); }
void vorn_curve_set_post_wrap(WrenVM* vm) { set_wrap(vm, false); }

void vorn_curve_get_pre_wrap(WrenVM* vm) {
  Curve c;
  if (read_curve(vm, 1, &c)) wrenSetSlotString(vm, 0, curve_text((u32)curve::get_pre_wrap(c), "clamp"));
}

void vorn_curve_get_post_wrap(WrenVM* vm) {
  Curve c;
  if (read_curve(vm, 1, &c)) wrenSetSlotString(vm, 0, curve_text((u32)curve::get_post_wrap(c), "clamp"));
}

void vorn_curve_set_default_interp(WrenVM* vm) {
  Curve c;
  u32 interp = 0;
  if (read_curve(vm, 1, &c) && read_enum(vm, 2, "interp", &interp))
    curve::set_default_interp(c, (curve::CurveInterp)interp);
}

void vorn_curve_get_default_interp(WrenVM* vm) {
  Curve c;
  if (read_curve(vm, 1, &c)) wrenSetSlotString(vm, 0, curve_text((u32)curve::get_default_interp(c), "curve"));
}

void vorn_curve_set_mode(WrenVM* vm) {
  Curve c;
  u32 mode = 0;
  if (read_curve(vm, 1, &c) && read_enum(vm, 2, "mode", &mode)) curve::set_mode(c, (curve::CurveMode)mode);
}

void vorn_curve_get_mode(WrenVM* vm) {
  Curve c;
  if (read_curve(vm, 1, &c)) wrenSetSlotString(vm, 0, curve_text((u32)curve::get_mode(c), "keys"));
}

void vorn_curve_bake_easing(WrenVM* vm) {
  Curve c;
  i32 budget = 0;
  if (read_curve(vm, 1, &c) && read_int32(vm, 2, "budget", &budget)) curve::bake_easing(c, budget);
}

bool read_easing(WrenVM* vm, int first, curve::CurveEasing* out) {
  u32 shape = 0, dir = 0;
  if (!read_enum(vm, first, "shape", &shape) || !read_enum(vm, first + 1, "direction", &dir)) return false;
  *out = curve::CurveEasing{(easing::EasingShape)shape, (easing::EasingDir)dir};
  return true;
}

void vorn_curve_set_easing(WrenVM* vm) {
  Curve c;
  curve::CurveEasing e;
  if (read_curve(vm, 1, &c) && read_easing(vm, 2, &e)) curve::set_easing(c, e);
}

void vorn_curve_get_easing_shape(WrenVM* vm) {
  Curve c;
  if (read_curve(vm, 1, &c)) wrenSetSlotString(vm, 0, curve_text((u32)curve::get_easing(c).shape, "linear"));
}

void vorn_curve_get_easing_dir(WrenVM* vm) {
  Curve c;
  if (read_curve(vm, 1, &c)) wrenSetSlotString(vm, 0, curve_text((u32)curve::get_easing(c).dir, "ease_out"));
}

void vorn_curve_create_easing(WrenVM* vm) {
  curve::CurveEasing e;
  if (read_easing(vm, 1, &e)) wrenSetSlotDouble(vm, 0, curve::create_easing(e.shape, e.dir).id);
}

void vorn_curve_evaluate_color(WrenVM* vm) {
  Curve c;
  double t = 0;
  if (!read_curve(vm, 1, &c) || !read_number(vm, 2, "t", &t)) return;
  write_color(vm, curve::valid(c) ? curve::evaluate_color(c, t) : glm::vec4(1.0f));
}

void vorn_curve_stop_count(WrenVM* vm) {
  Curve c;
  if (read_curve(vm, 1, &c)) wrenSetSlotDouble(vm, 0, curve::stop_count(c));
}

void vorn_curve_get_gradient_row(WrenVM* vm) {
  Curve c;
  if (read_curve(vm, 1, &c)) wrenSetSlotDouble(vm, 0, curve::get_gradient_row(c));
}

void vorn_curve_remove_stop(WrenVM* vm) {
  Curve c;
  i32 index = 0;
  if (read_curve(vm, 1, &c) && read_int32(vm, 2, "index", &index)) curve::remove_stop(c, index);
}

void vorn_curve_clear_stops(WrenVM* vm) {
  Curve c;
  if (read_curve(vm, 1, &c)) curve::clear_stops(c);
}

// --- Toggle --------------------------------------------------------------------------------------

bool read_toggle(WrenVM* vm, u32* out) { return read_handle(vm, 1, "toggle", out); }

void vorn_toggle_create(WrenVM* vm) { wrenSetSlotDouble(vm, 0, toggle::create()); }

void vorn_toggle_valid(WrenVM* vm) {
  u32 t = 0;
  if (read_toggle(vm, &t)) wrenSetSlotBool(vm, 0, toggle::valid(t));
}

void vorn_toggle_destroy(WrenVM* vm) {
  u32 t = 0;
  if (read_toggle(vm, &t)) toggle::destroy(t);
}

void vorn_toggle_set(WrenVM* vm) {
  u32 t = 0;
  u64 element = 0;
  bool on = false;
  if (read_toggle(vm, &t) && cc::read_wrapped(vm, 2, "element", &element) && read_bool(vm, 3, "on", &on))
    toggle::set(t, element, on);
}

void vorn_toggle_get2(WrenVM* vm) {
  u32 t = 0;
  u64 element = 0;
  if (read_toggle(vm, &t) && cc::read_wrapped(vm, 2, "element", &element)) wrenSetSlotBool(vm, 0, toggle::get(t, element));
}

void vorn_toggle_get1(WrenVM* vm) {
  u32 t = 0;
  if (read_toggle(vm, &t)) wrenSetSlotBool(vm, 0, toggle::get_all(t));
}

void vorn_toggle_filter(WrenVM* vm) {
  u32 t = 0;
  if (!read_toggle(vm, &t)) return;
  if (wrenGetSlotType(vm, 2) != WREN_TYPE_LIST) {
    abort_fiber(vm, "elements must be a list.");
    return;
  }
  wrenEnsureSlots(vm, 4);
  int count = wrenGetListCount(vm, 2);
  vn::Array<u64> in(vn::scratch_allocator()), on(vn::scratch_allocator());
  for (int i = 0; i < count; ++i) {
    u64 element = 0;
    wrenGetListElement(vm, 2, i, 3);
    if (!cc::read_wrapped(vm, 3, "element", &element)) return;
    vn::array::push(in, element);
  }
  toggle::filter(t, in, on);
  wrenSetSlotNewList(vm, 0);
  for (u64 e : on) {
    wrenSetSlotDouble(vm, 3, (double)e);
    wrenInsertInList(vm, 0, -1, 3);
  }
}

void vorn_toggle_link(WrenVM* vm) {
  u32 t = 0;
  u64 from = 0, to = 0;
  if (read_toggle(vm, &t) && cc::read_wrapped(vm, 2, "element", &from) && cc::read_wrapped(vm, 3, "element", &to))
    toggle::link(t, from, to);
}

#define P(sig, fn) {"vorn: palette", "Palette", sig, fn}
#define C(sig, fn) {"vorn: curve", "Curve", sig, fn}
#define T(sig, fn) {"vorn: toggle", "Toggle", sig, fn}
const CoreBinding kResourceBindings[] = {
    P("create(_)", vorn_palette_create),
    P("destroy(_)", vorn_palette_destroy),
    P("valid(_)", vorn_palette_valid),
    P("count(_)", vorn_palette_count),
    P("add_color(_,_,_)", vorn_palette_add_color),
    P("remove_color(_,_)", vorn_palette_remove_color),
    P("clear_colors(_)", vorn_palette_clear_colors),
    P("color_at(_,_)", vorn_palette_color_at),
    P("set_color_at(_,_,_)", vorn_palette_set_color_at),
    P("name_at(_,_)", vorn_palette_name_at),
    P("set_name_at(_,_,_)", vorn_palette_set_name_at),
    P("index_of(_,_)", vorn_palette_index_of),
    P("get_slot(_)", vorn_palette_get_slot),
    C("create()", vorn_curve_create),
    C("destroy(_)", vorn_curve_destroy),
    C("valid(_)", vorn_curve_valid),
    C("clone(_)", vorn_curve_clone),
    C("count()", vorn_curve_count),
    C("reset(_)", vorn_curve_reset),
    C("evaluate(_,_)", vorn_curve_evaluate),
    C("key_count(_)", vorn_curve_key_count),
    C("get_key(_,_)", vorn_curve_get_key),
    C("set_key(_,_,_)", vorn_curve_set_key),
    C("add_key(_,_)", vorn_curve_add_key),
    C("remove_key(_,_)", vorn_curve_remove_key),
    C("clear_keys(_)", vorn_curve_clear_keys),
    C("set_keys(_,_)", vorn_curve_set_keys),
    C("set_pre_wrap(_,_)", vorn_curve_set_pre_wrap),
    C("set_post_wrap(_,_)", vorn_curve_set_post_wrap),
    C("get_pre_wrap(_)", vorn_curve_get_pre_wrap),
    C("get_post_wrap(_)", vorn_curve_get_post_wrap),
    C("set_default_interp(_,_)", vorn_curve_set_default_interp),
    C("get_default_interp(_)", vorn_curve_get_default_interp),
    C("set_mode(_,_)", vorn_curve_set_mode),
    C("get_mode(_)", vorn_curve_get_mode),
    C("bake_easing(_,_)", vorn_curve_bake_easing),
    C("set_easing(_,_,_)", vorn_curve_set_easing),
    C("get_easing_shape(_)", vorn_curve_get_easing_shape),
    C("get_easing_dir(_)", vorn_curve_get_easing_dir),
    C("create_easing(_,_)", vorn_curve_create_easing),
    C("evaluate_color(_,_)", vorn_curve_evaluate_color),
    C("stop_count(_)", vorn_curve_stop_count),
    C("get_gradient_row(_)", vorn_curve_get_gradient_row),
    C("remove_stop(_,_)", vorn_curve_remove_stop),
    C("clear_stops(_)", vorn_curve_clear_stops),
    C("get_item(_,_,_,_)", vorn_curve_get_item),
    C("set_item(_,_,_,_)", vorn_curve_set_item),
    C("add_item(_,_,_)", vorn_curve_add_item),
    T("create()", vorn_toggle_create),
    T("valid(_)", vorn_toggle_valid),
    T("destroy(_)", vorn_toggle_destroy),
    T("set(_,_,_)", vorn_toggle_set),
    T("get(_,_)", vorn_toggle_get2),
    T("get(_)", vorn_toggle_get1),
    T("filter(_,_)", vorn_toggle_filter),
    T("link(_,_,_)", vorn_toggle_link),
};
#undef P
#undef C
#undef T

}  // namespace

namespace core_classes {
Table resources_table() { return {kResourceBindings, (u32)(sizeof(kResourceBindings) / sizeof(kResourceBindings[0]))}; }
}  // namespace core_classes

}  // namespace vorn::script
