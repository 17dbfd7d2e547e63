// The light modifier: unit conversions, the per-type settings block and the intensities
// kept between it and the canonical "intensity", the light shapes and the per-world light
// index with the hooks and the transform-change listener that keep it current.

#include "core/runtime/world/vorn.light.h"

#include <spdlog/spdlog.h>

#include <cmath>
#include <cstring>
#include <string>

#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/profiler/vorn.profiler.h"
#include "core/runtime/wire/vorn.wire.h"
#include "core/runtime/world/vorn.world.internal.h"
#include "core/runtime/world/vorn.world.transform.h"
#include "core/runtime/world/vorn.world.transform.system.h"

namespace vorn::world::light {

namespace {

constexpr f64 kLightFourPi = 12.566370614359172;
constexpr f64 kLightPi = 3.141592653589793;
constexpr const char* kLightUnitNames[] = {"simple", "lumens", "candela", "lux", "ev", "nits"};
constexpr const char* kLightIntensityPrefix = "settings.intensity_";

// One connection shared by every live universe (a suite's universe may sit beside the
// runtime's): made by the first init, dropped by the last shutdown.
struct LightListenerState {
  i32 connection = 0;
  u32 users = 0;
};
LightListenerState g_light_listener;

const char* light_text(ID32 id) {
  const char* t = id && strings::initialized() ? strings::find(id) : nullptr;
  return t ? t : "";
}

bool light_has_field(blocks::BlockStruct data, ID32 name) { return blocks::get_field_index(data, name) >= 0; }

ID32 light_read_id(blocks::BlockStruct data, blocks::BlockInstance row, ID32 name) {
  i32 f = blocks::get_field_index(data, name);
  return f >= 0 ? blocks::field_value(data, row, f).as.id_32 : 0;
}

bool light_read_number(blocks::BlockStruct data, blocks::BlockInstance row, ID32 name, f64& out) {
  i32 f = blocks::get_field_index(data, name);
  return f >= 0 && blocks::scalar_number(blocks::field_value(data, row, f), &out);
}

// A number through a dotted path from the light's row; false when the path does not resolve
// or holds no number.
bool light_path_number(blocks::BlockStruct data, blocks::BlockInstance row, const char* path, f64& out) {
  blocks::BlockFieldPath p = blocks::field_path_from_cstr(data, row, path);
  if (p.count == 0) return false;
  return blocks::scalar_number(blocks::field_path_value(data, row, p), &out);
}

bool light_path_write_number(blocks::BlockStruct data, blocks::BlockInstance row, const char* path, f64 value) {
  blocks::BlockFieldPath p = blocks::field_path_from_cstr(data, row, path);
  if (p.count == 0) return false;
  blocks::BlockFieldValue v;
  v.type = blocks::BlockFieldType::float64;
  v.as.float64 = value;
  if (blocks::field_path_type(data, row, p) != blocks::BlockFieldType::float64 &&
      blocks::field_path_type(data, row, p) != blocks::BlockFieldType::number)
    return false;
  blocks::field_path_set(data, row, p, v);
  return true;
}

bool light_units_of(blocks::BlockStruct data, blocks::BlockInstance row, LightUnits& out) {
  blocks::BlockFieldPath p = blocks::field_path_from_cstr(data, row, "settings.units");
  if (p.count == 0) return false;
  blocks::BlockFieldValue v = blocks::field_path_value(data, row, p);
  return units_from_name(strings::initialized() ? strings::find(v.as.id_32) : nullptr, out);
}

std::string light_intensity_path(LightUnits unit) { return std::string(kLightIntensityPrefix) + units_name(unit); }

LightUnitKind light_kind_of(ID32 type) { return type == kTypeDirectional ? LightUnitKind::directional : LightUnitKind::punctual; }

// Writes "intensity" and leaves it marked as never authored.
void light_write_intensity(blocks::BlockStruct data, blocks::BlockInstance row, f64 value) {
  i32 f = blocks::get_field_index(data, kFieldIntensity);
  if (f < 0) return;
  blocks::field_set<f64>(data, row, f, -1, value);
  blocks::field_set_modified(data, row, f, false);
}

void sync_intensity_from_settings(blocks::BlockStruct data, blocks::BlockInstance row, ID32 type) {
  if (!light_has_field(data, kFieldIntensity)) return;
  LightUnits unit;
  if (!light_units_of(data, row, unit)) return;
  f64 v = 0.0;
  if (light_path_number(data, row, light_intensity_path(unit).c_str(), v))
    light_write_intensity(data, row, units_to_canonical(unit, light_kind_of(type), v));
}

void push_intensity_to_settings(blocks::BlockStruct data, blocks::BlockInstance row, ID32 type) {
  f64 intensity = 0.0;
  LightUnits unit;
  if (!light_read_number(data, row, kFieldIntensity, intensity) || !light_units_of(data, row, unit)) return;
  light_path_write_number(data, row, light_intensity_path(unit).c_str(), units_from_canonical(unit, light_kind_of(type), intensity));
}

void apply_default_intensity(blocks::BlockStruct data, blocks::BlockInstance row) {
  i32 f = blocks::get_field_index(data, kFieldIntensity);
  if (f < 0 || blocks::field_get_modified(data, row, f) != blocks::BlockFieldModified::none) return;
  f64 v = 0.0;
  if (light_path_number(data, row, "settings.default_intensity", v)) light_write_intensity(data, row, v);
}

void light_write_settings(blocks::BlockStruct data, blocks::BlockInstance row, blocks::BlockStruct settings) {
  i32 f = blocks::get_field_index(data, kFieldSettings);
  blocks::BlockFieldValue v;
  v.type = blocks::BlockFieldType::object;
  v.as.object = settings;
  blocks::field_set_value(data, row, f, -1, v);
}

u32 light_mask(blocks::BlockStruct data, blocks::BlockInstance row) {
  u32 mask = 0;
  i32 shadows = blocks::get_field_index(data, kFieldShadows);
  bool none = shadows >= 0 && blocks::field_value(data, row, shadows).as.id_32 == kShadowsNone;
  mask |= none ? kMaskNoShadows : kMaskCasts;
  ID32 type = light_read_id(data, row, kFieldLight);
  if (!light_has_field(data, kFieldLight) || (type != kTypeSpot && type != kTypeDirectional)) mask |= kMaskOtherType;
  if (light_has_field(data, kFieldLight) && type == kTypeSpot) mask |= kMaskSpot;
  if (light_has_field(data, kFieldLight) && type == kTypeDirectional) mask |= kMaskDirectional;
  return mask;
}

// The type id a block was made from (a defined type's key carries its id as the source).
ID32 light_block_type(blocks::BlockStruct b) {
  blocks::BlockTypeKey k = blocks::get_type(b);
  return k.type ? k.type : k.source;
}

bool light_starts_with(const char* text, const char* prefix) { return text && strncmp(text, prefix, strlen(prefix)) == 0; }

void light_on_pre(World world, blocks::BlockStruct data, const EventSets& sets) {
  for (u32 i = 0; i < sets.count(); ++i) {
    ModifierInstViewItem row = sets.item((i32)i);
    sync_settings(data, row.instance);
    update_item(world, (Entity)row.entity);
  }
}

void light_on_detach(World world, blocks::BlockStruct, const EventSets& sets) {
  WorldData* wd = get_data(world);
  if (!wd) return;
  for (u32 i = 0; i < sets.count(); ++i) remove_item(*wd, (Entity)sets.item((i32)i).entity);
}

void light_on_changed(World world, blocks::BlockStruct data, const EventSets& sets) {
  ProfileZone zone("vorn::world::light::on_changed");
  ModifierInstView view{world, data, sets};
  view.each_changed([world, data](Entity e, const ModifierChangedItem& item) {
    ID32 p = item.field;
    if (p == kFieldLight) {
      sync_settings(data, item.instance);
      update_item(world, e);
      return;
    }
    const char* text = light_text(p);
    if (p == kFieldSettings || p == kFieldShadows || p == kFieldRange || light_starts_with(text, "settings.")) update_item(world, e);
    LightUnits unit;
    if (!light_units_of(item.block, item.instance, unit)) return;
    LightUnitKind kind = light_kind_of(light_read_id(item.block, item.instance, kFieldLight));
    if (p == core::id32("settings.units")) {
      f64 intensity = 0.0;
      if (light_read_number(item.block, item.instance, kFieldIntensity, intensity))
        light_path_write_number(item.block, item.instance, light_intensity_path(unit).c_str(), units_from_canonical(unit, kind, intensity));
      return;
    }
    if (light_starts_with(text, kLightIntensityPrefix) && strcmp(text + strlen(kLightIntensityPrefix), units_name(unit)) == 0) {
      LightUnits named;
      if (!units_from_name(text + strlen(kLightIntensityPrefix), named) || named != unit) return;
      f64 v = 0.0;
      if (blocks::scalar_number(blocks::field_path_value(item.block, item.instance, item.path), &v)) {
        i32 f = blocks::get_field_index(item.block, kFieldIntensity);
        if (f >= 0) blocks::field_set<f64>(item.block, item.instance, f, -1, units_to_canonical(unit, kind, v));
      }
    }
  });
}

void light_on_transform_change(u64 handle, u32 block, u32) {
  ProfileZone zone("vorn::world::light::on_transform_change");
  World world = (World)handle;
  WorldData* wd = get_data(world);
  if (!wd || !blocks::initialized() || !blocks::valid_block(block) || vn::hash::size(wd->_light_items) == 0) return;
  i32 n = blocks::instance_count(block);
  for (i32 i = 0; i < n; ++i) {
    Entity e = (Entity)blocks::get_handle(block, blocks::get_instance_at(block, i));
    if (!(wd = get_data(world))) return;
    if (vn::hash::has(wd->_light_items, (u64)e)) update_item(world, e);
  }
}

}  // namespace

// --- units ----------------------------------------------------------------------------------

f64 units_to_canonical(LightUnits unit, LightUnitKind kind, f64 x) {
  switch (unit) {
    case LightUnits::candela: return kind == LightUnitKind::punctual ? kLightFourPi * x : x;
    case LightUnits::lux:
      if (kind == LightUnitKind::punctual) return kLightFourPi * x;
      return kind == LightUnitKind::environment ? x / kLightPi : x;
    case LightUnits::ev:
      if (kind == LightUnitKind::punctual) return kLightFourPi * 2.5 * std::exp2(x);
      if (kind == LightUnitKind::directional) return 2.5 * std::exp2(x);
      return std::exp2(x - 3.0);
    default: return x;
  }
}

f64 units_from_canonical(LightUnits unit, LightUnitKind kind, f64 y) {
  switch (unit) {
    case LightUnits::candela: return kind == LightUnitKind::punctual ? y / kLightFourPi : y;
    case LightUnits::lux:
      if (kind == LightUnitKind::punctual) return y / kLightFourPi;
      return kind == LightUnitKind::environment ? kLightPi * y : y;
    case LightUnits::ev:
      if (kind == LightUnitKind::punctual) {
        f64 c = y / kLightFourPi;
        return c <= 0.0 ? 0.0 : std::log2(c / 2.5);
      }
      if (kind == LightUnitKind::directional) return y <= 0.0 ? 0.0 : std::log2(y / 2.5);
      return y <= 0.0 ? 0.0 : std::log2(y) + 3.0;
    default: return y;
  }
}

const char* units_name(LightUnits unit) { return (u8)unit > 5 ? "simple" : kLightUnitNames[(u8)unit]; }

bool units_from_id(ID32 id, LightUnits& out) {
  for (u8 i = 0; i < 6; ++i)
    if (core::id32(kLightUnitNames[i]) == id) {
      out = (LightUnits)i;
      return true;
    }
  return false;
}

bool units_from_name(const char* name, LightUnits& out) { return name && units_from_id(core::id32(name), out); }

bool unit_kind_from_id(ID32 id, LightUnitKind& out) {
  if (id == core::id32("punctual")) out = LightUnitKind::punctual;
  else if (id == core::id32("directional")) out = LightUnitKind::directional;
  else if (id == core::id32("environment")) out = LightUnitKind::environment;
  else return false;
  return true;
}

f64 script_units_to_canonical(const char* unit, const char* kind, f64 value) {
  LightUnits u;
  LightUnitKind k;
  if (!units_from_name(unit, u) || !kind || !unit_kind_from_id(core::id32(kind), k)) return value;
  return units_to_canonical(u, k, value);
}

f64 script_units_from_canonical(const char* unit, const char* kind, f64 value) {
  LightUnits u;
  LightUnitKind k;
  if (!units_from_name(unit, u) || !kind || !unit_kind_from_id(core::id32(kind), k)) return value;
  return units_from_canonical(u, k, value);
}

// --- settings -------------------------------------------------------------------------------

void sync_settings(blocks::BlockStruct data, blocks::BlockInstance row) {
  if (!light_has_field(data, kFieldLight) || !light_has_field(data, kFieldSettings)) return;
  ID32 type = light_read_id(data, row, kFieldLight);
  blocks::BlockStruct current = blocks::field_value(data, row, blocks::get_field_index(data, kFieldSettings)).as.object;
  if (current && blocks::valid_block(current)) {
    ID32 current_type = light_block_type(current);
    if (current_type == type) {
      sync_intensity_from_settings(data, row, type);
      return;
    }
    bool was = blocks::get_transient(data, row);
    blocks::set_transient(data, row, true);
    light_write_settings(data, row, 0);
    blocks::set_transient(data, row, was);
    blocks::destroy(current);
    spdlog::info("vorn / light / settings / type changed to `{}`, was `{}`\n", light_text(type), light_text(current_type));
  }
  if (type == 0) {
    light_write_settings(data, row, 0);
    return;
  }
  blocks::BlockStruct made = blocks::has_block(type) ? blocks::create(type) : blocks::BlockStruct(0);
  if (made && blocks::valid_block(made)) {
    blocks::add(made);
  } else {
    made = 0;
    spdlog::warn("vorn / light / settings / no block for light type `{}`, the light has no per type properties to author\n", light_text(type));
  }
  light_write_settings(data, row, made);
  apply_default_intensity(data, row);
  push_intensity_to_settings(data, row, type);
}

void set_type(Entity e, ID32 type) {
  ModifierView v = modifier::get_view(kModifier, e);
  if (!v.valid || !light_has_field(v.data, kFieldLight)) return;
  blocks::field_set<ID32>(v.data, v.instance, blocks::get_field_index(v.data, kFieldLight), -1, type);
  sync_settings(v.data, v.instance);
}

// --- shapes and the index ---------------------------------------------------------------------

bool get_shape(blocks::BlockStruct data, blocks::BlockInstance row, Entity e, LightShape& out) {
  if (!entity::valid(e) || !light_has_field(data, kFieldRange)) return false;
  if (light_has_field(data, kFieldLight) && light_read_id(data, row, kFieldLight) == kTypeDirectional) return false;
  f64 range = 0.0;
  light_read_number(data, row, kFieldRange, range);
  if (range <= 0.0) return false;
  out = LightShape{};
  out.position = transform::get_pos_world(e);
  out.range = (f32)range;
  f64 angle = 0.0;
  if (light_path_number(data, row, "settings.outer_cone_angle", angle) && angle > 0.0 && angle < 90.0) {
    out.direction = transform::get_forward(e);
    f32 a = (f32)(angle * 0.017453292519943295);
    out.cone_cos = std::cos(a);
    out.cone_sin = std::sin(a);
    out.cone = true;
  }
  return true;
}

void shape_box(const LightShape& s, glm::vec3& min, glm::vec3& max) {
  if (!s.cone) {
    min = s.position - glm::vec3(s.range);
    max = s.position + glm::vec3(s.range);
    return;
  }
  f32 r = s.range * s.cone_sin / std::max(s.cone_cos, 0.0001f);
  glm::vec3 cap = s.position + s.range * s.direction;
  glm::vec3 ext;
  for (i32 k = 0; k < 3; ++k) ext[k] = r * std::sqrt(std::max(1.0f - s.direction[k] * s.direction[k], 0.0f));
  min = glm::min(cap - ext, s.position);
  max = glm::max(cap + ext, s.position);
}

bvh::Bvh get_bvh(World world) {
  WorldData* wd = get_data(world);
  if (!wd) return 0;
  if (!wd->_light_bvh || !bvh::valid(wd->_light_bvh)) {
    // Made again (a script may destroy the index it is handed): every light goes back in, since
    // moves only update the lights the index holds.
    const bool again = wd->_light_bvh != 0;
    wd->_light_bvh = bvh::create();
    vn::hash::clear(wd->_light_items);
    blocks::BlockStruct data = again ? modifier::get_blocks(world, kModifier).data : blocks::BlockStruct{};
    if (data && blocks::valid_block(data)) {
      const i32 n = blocks::instance_count(data);
      for (i32 i = 0; i < n; ++i) update_item(world, (Entity)blocks::get_handle(data, blocks::get_instance_at(data, i)));
    }
    if (!(wd = get_data(world))) return 0;
  }
  return wd->_light_bvh;
}

void update_item(World world, Entity e) {
  WorldData* wd = get_data(world);
  if (!wd) return;
  blocks::BlockStruct data = modifier::get_blocks(world, kModifier).data;
  if (!data || !blocks::valid_block(data)) return;
  blocks::BlockInstance row = blocks::get_instance(data, e);
  LightShape shape;
  if (row && blocks::valid_instance(data, row) && get_shape(data, row, e, shape)) {
    glm::vec3 mn, mx;
    shape_box(shape, mn, mx);
    u32 mask = light_mask(data, row);
    bvh::Bvh index = get_bvh(world);
    bvh::Item item{vn::hash::get(wd->_light_items, (u64)e, 0u)};
    float3 fmin{mn.x, mn.y, mn.z}, fmax{mx.x, mx.y, mx.z};
    if (item.id && bvh::valid_item(index, item)) {
      bvh::set_box(index, item, fmin, fmax);
      bvh::set_mask(index, item, mask);
    } else {
      item = bvh::add(index, fmin, fmax, (u64)e, mask);
      vn::hash::set(wd->_light_items, (u64)e, item.id);
    }
    return;
  }
  remove_item(*wd, e);
}

void remove_item(WorldData& world, Entity e) {
  if (!world._light_bvh || !bvh::valid(world._light_bvh) || !vn::hash::has(world._light_items, (u64)e)) return;
  bvh::remove(world._light_bvh, bvh::Item{vn::hash::get(world._light_items, (u64)e, 0u)});
  vn::hash::remove(world._light_items, (u64)e);
}

// --- system ---------------------------------------------------------------------------------

void init() {
  modifier::on_pre(kModifier, light_on_pre);
  modifier::on_detach(kModifier, light_on_detach);
  modifier::on_changed(kModifier, light_on_changed);
  g_light_listener.users += 1;
  if (wire::running() && !g_light_listener.connection)
    g_light_listener.connection = wire::connect(wire::make_id(transform::kChangeChannel), light_on_transform_change).id;
}

void shutdown_system() {
  if (g_light_listener.users > 0) g_light_listener.users -= 1;
  if (g_light_listener.users > 0) return;
  if (g_light_listener.connection && wire::running()) wire::disconnect(g_light_listener.connection);
  g_light_listener.connection = 0;
}

void release_world(WorldData& world) {
  if (world._light_bvh && bvh::valid(world._light_bvh)) bvh::destroy(world._light_bvh);
  world._light_bvh = 0;
  vn::hash::clear(world._light_items);
}

namespace {

const char kLightBlockText[] =
    "block = { fields = [\n"
    "  { name = \"light\" type = \"id32\" tags = [] }\n"
    "  { name = \"settings\" type = \"object\" tags = [] }\n"
    "  { name = \"intensity\" type = \"number\" default = 0 tags = [] }\n"
    "  { name = \"range\" type = \"number\" default = 10 tags = [] }\n"
    "  { name = \"shadows\" type = \"id32\" tags = [] }\n"
    "] }\n";

}  // namespace

void define_block() {
  if (!blocks::initialized() || !strings::initialized()) return;
  strings::add(kModifierName);
  blocks::define(kModifier, kLightBlockText, sizeof(kLightBlockText) - 1);
}

}  // namespace vorn::world::light
