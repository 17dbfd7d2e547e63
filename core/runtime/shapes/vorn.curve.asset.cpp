// Curve assets: the loader that turns the data rows of the curve asset type into curves,
// rebuilding a loaded asset's curve in place.

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"

#include "core/runtime/assets/vorn.assets.build.h"
#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/shapes/vorn.curve.h"
#include "core/runtime/shapes/vorn.curve.internal.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"

namespace vorn::curve {

namespace {

using blocks::BlockInstance;
using blocks::BlockStruct;

// One row of a block, read field by name; a missing field gives the default.
struct Row {
  BlockStruct block = 0;
  BlockInstance instance = 0;

  bool usable() const { return blocks::valid_block(block) && blocks::valid_instance(block, instance); }
  i32 field(const char* name) const { return usable() ? blocks::get_field_index(block, core::id32(name)) : -1; }
  u32 id(const char* name, u32 fallback) const {
    i32 f = field(name);
    return f < 0 ? fallback : blocks::field_get<u32>(block, instance, f);
  }
  f64 number(const char* name, f64 fallback) const {
    i32 f = field(name);
    return f < 0 ? fallback : blocks::field_get<f64>(block, instance, f);
  }
  glm::vec4 color(const char* name, glm::vec4 fallback) const {
    i32 f = field(name);
    return f < 0 ? fallback : blocks::field_get<glm::vec4>(block, instance, f);
  }
  i32 count(const char* name) const {
    i32 f = field(name);
    if (f < 0) return 0;
    i32 n = blocks::field_array_count(block, instance, f);
    return n < 0 ? 0 : n;
  }
  // Row 0 of the object at an element of an array field.
  Row element(const char* name, i32 index) const {
    Row out;
    i32 f = field(name);
    if (f < 0 || blocks::field_type(block, f) != blocks::BlockFieldType::object) return out;
    out.block = blocks::field_get<BlockStruct>(block, instance, f, index);
    out.instance = blocks::valid_block(out.block) ? blocks::get_instance_at(out.block, 0) : 0;
    return out;
  }
};

CurveKey key_of(const Row& r) {
  CurveKey k;
  k.interp = CurveInterp::unknown;
  if (!r.usable()) return k;
  k.time = r.number("time", 0.0);
  k.value = r.number("value", 0.0);
  k.slope_in = (f32)r.number("slope_in", 0.0);
  k.weight_in = (f32)r.number("weight_in", 0.0);
  k.slope_out = (f32)r.number("slope_out", 0.0);
  k.weight_out = (f32)r.number("weight_out", 0.0);
  k.interp = (CurveInterp)r.id("interp", (u32)CurveInterp::unknown);
  k.tangent_in = (CurveTangent)r.id("tangent_in", (u32)CurveTangent::free);
  k.tangent_out = (CurveTangent)r.id("tangent_out", (u32)CurveTangent::free);
  return k;
}

GradientStop stop_of(const Row& r) {
  GradientStop s;
  s.interp = CurveInterp::unknown;
  if (!r.usable()) return s;
  s.time = r.number("time", 0.0);
  s.value = r.color("value", glm::vec4(1.0f));
  s.mid = (f32)r.number("mid", 0.5);
  s.interp = (CurveInterp)r.id("interp", (u32)CurveInterp::unknown);
  return s;
}

void load_one(ID32 type, ID32 asset) {
  Row row;
  row.block = assets::get_block(type);
  row.instance = blocks::valid_block(row.block) ? blocks::get_instance(row.block, asset) : 0;
  bool loaded = assets::is_loaded(type, asset);
  // A loaded asset is rebuilt in place; one whose curve is gone stays a dead handle.
  Curve c = loaded ? Curve{assets::get_handle(type, asset)} : create();
  if (loaded && valid(c)) detail::rebuild(c);
  set_pre_wrap(c, (CurveWrap)row.id("pre_wrap", (u32)CurveWrap::clamp));
  set_post_wrap(c, (CurveWrap)row.id("post_wrap", (u32)CurveWrap::clamp));
  set_default_interp(c, (CurveInterp)row.id("default_interp", (u32)CurveInterp::curve));
  set_mode(c, (CurveMode)row.id("mode", (u32)CurveMode::keys));
  set_easing(c, CurveEasing{(easing::EasingShape)row.id("shape", (u32)easing::EasingShape::linear),
                            (easing::EasingDir)row.id("dir", (u32)easing::EasingDir::ease_out)});
  i32 keys = row.count("keys");
  for (i32 i = 0; i < keys; ++i) add_key(c, key_of(row.element("keys", i)));
  i32 stops = row.count("stops");
  for (i32 i = 0; i < stops; ++i) add_stop(c, stop_of(row.element("stops", i)));
  if (!loaded && c.id) assets::set_handle(type, asset, c.id);
  spdlog::debug("vorn / curve / asset loaded `{}` handle={} keys={}\n", strings::initialized() ? strings::get(asset) : "",
                c.id, keys);
}

}  // namespace

void curve_asset_loader(ID32 type, const vn::Array<ID32>& rows, const vn::Array<ID32>& data, ID32) {
  // The assets with rows, then those listed only with bytes (they load from no row).
  vn::Array<ID32> assets(vn::default_allocator());
  vn::array::append(assets, rows);
  for (ID32 asset : data) vn::array::push_unique(assets, asset);
  for (ID32 asset : assets) load_one(type, asset);
}

void register_asset_loader() {
  if (assets::initialized() && !assets::has_loader(kCurveAssetType))
    assets::register_loader(kCurveAssetType, curve_asset_loader);
  // The development build reads "<id>.curve.vn" rows.
  assets::register_row_compiler("curve_row", "curve", "vorn: type/curve.asset", "vorn: asset/curve.block");
}

}  // namespace vorn::curve
