// "vorn: settings", "vorn: config" and "vorn: id": the settings map, configuration records
// and id makers for scripts.

#include <cmath>
#include <cstdlib>
#include <cstring>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>
#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/io/vorn.random.h"
#include "core/runtime/script/vorn.script.core.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.config.h"

namespace vorn::script {

namespace cc = core_classes;

namespace {

AssetHandleFn g_asset_handle = nullptr;

u32 asset_handle(ID32 type, ID32 id) { return g_asset_handle ? g_asset_handle(type, id) : 0; }

// Key text hashed without interning (the setters).
bool key_hash(WrenVM* vm, ID32* out) {
  const char* key = nullptr;
  int length = 0;
  if (!read_string(vm, 1, "key", &key, &length)) return false;
  *out = core::hash_32(key, (u64)length);
  return true;
}

// Key text interned (get, has, forget).
bool key_interned(WrenVM* vm, ID32* out) {
  const char* key = nullptr;
  int length = 0;
  if (!read_string(vm, 1, "key", &key, &length)) return false;
  *out = vorn::strings::add(key, (u32)length);
  return true;
}

bool read_numbers(WrenVM* vm, int first, int count, double* out) {
  for (int i = 0; i < count; ++i)
    if (!read_number(vm, first + i, "value", &out[i])) return false;
  return true;
}

// --- Settings ------------------------------------------------------------------------------------

void vorn_settings_Settings_apply1(WrenVM* vm) {
  const char* text = nullptr;
  if (!read_string(vm, 1, "id", &text)) return;
  ID32 id = vorn::strings::add(text);
  u32 handle = asset_handle(kSettingsAssetType, id);
  spdlog::info("vorn / settings / applying `{}` (`{}`) handle {}\n", text, id, handle);
  settings::apply(handle);
}

void vorn_settings_Settings_apply2(WrenVM* vm) {
  const char* name = nullptr;
  const char* text = nullptr;
  int length = 0;
  if (!read_string(vm, 1, "name", &name) || !read_string(vm, 2, "vn", &text, &length)) return;
  spdlog::info("vorn / settings / applying from vn `{}`\n", name);
  settings::load(name, text, (u64)length);
}

void vorn_settings_Settings_forget(WrenVM* vm) {
  ID32 key = 0;
  if (key_interned(vm, &key)) wrenSetSlotBool(vm, 0, settings::remove(key));
}

void vorn_settings_Settings_has(WrenVM* vm) {
  ID32 key = 0;
  if (key_interned(vm, &key)) wrenSetSlotBool(vm, 0, settings::get_type(key) != 0);
}

void vorn_settings_Settings_get(WrenVM* vm) {
  wrenEnsureSlots(vm, 3);
  ID32 key = 0;
  if (!key_interned(vm, &key)) return;
  switch ((settings::ValueType)settings::get_type(key)) {
    case settings::ValueType::boolean: {
      bool def = wrenGetSlotType(vm, 2) == WREN_TYPE_BOOL && wrenGetSlotBool(vm, 2);
      wrenSetSlotBool(vm, 0, settings::get_bool(key, def));
      return;
    }
    case settings::ValueType::number: {
      double def = wrenGetSlotType(vm, 2) == WREN_TYPE_NUM ? wrenGetSlotDouble(vm, 2) : 0.0;
      wrenSetSlotDouble(vm, 0, settings::get_number(key, def));
      return;
    }
    case settings::ValueType::string: {
      const char* def = nullptr;
      if (wrenGetSlotType(vm, 2) == WREN_TYPE_STRING) def = wrenGetSlotString(vm, 2);
      u64 length = 0;
      const char* text = settings::get_string(key, def, &length);
      if (!text)
        wrenSetSlotNull(vm, 0);
      else
        wrenSetSlotBytes(vm, 0, text, text == def ? strlen(def) : (size_t)length);
      return;
    }
    case settings::ValueType::float2: {
      float2 d{};
      if (!read_float2(vm, 2, &d)) return;
      settings::Float2 v = settings::get_float2(key, {d.x, d.y});
      double out[2] = {v.x, v.y};
      write_number_list(vm, out, 2);
      return;
    }
    case settings::ValueType::float3: {
      float3 d{};
      if (!read_float3(vm, 2, &d)) return;
      settings::Float3 v = settings::get_float3(key, {d.x, d.y, d.z});
      double out[3] = {v.x, v.y, v.z};
      write_number_list(vm, out, 3);
      return;
    }
    case settings::ValueType::float4: {
      float4 d{};
      if (!read_float4(vm, 2, &d)) return;
      settings::Float4 v = settings::get_float4(key, {d.x, d.y, d.z, d.w});
      double out[4] = {v.x, v.y, v.z, v.w};
      write_number_list(vm, out, 4);
      return;
    }
    default: {
      // No entry: the default itself, whatever it is.
      WrenHandle* def = wrenGetSlotHandle(vm, 2);
      wrenSetSlotHandle(vm, 0, def);
      wrenReleaseHandle(vm, def);
      return;
    }
  }
}

void vorn_settings_Settings_set_number(WrenVM* vm) {
  ID32 key = 0;
  double v = 0.0;
  if (key_hash(vm, &key) && read_number(vm, 2, "value", &v)) settings::set_number(key, v, false);
}

void vorn_settings_Settings_set_string(WrenVM* vm) {
  ID32 key = 0;
  const char* text = nullptr;
  int length = 0;
  if (key_hash(vm, &key) && read_string(vm, 2, "value", &text, &length))
    settings::set_string(key, text, (u64)length, false);
}

void vorn_settings_Settings_set_bool(WrenVM* vm) {
  ID32 key = 0;
  bool v = false;
  if (key_hash(vm, &key) && read_bool(vm, 2, "value", &v)) settings::set_bool(key, v, false);
}

void vorn_settings_Settings_set_float2(WrenVM* vm) {
  ID32 key = 0;
  double v[2];
  if (key_hash(vm, &key) && read_numbers(vm, 2, 2, v)) settings::set_float2(key, v[0], v[1], false);
}

void vorn_settings_Settings_set_float3(WrenVM* vm) {
  ID32 key = 0;
  double v[3];
  if (key_hash(vm, &key) && read_numbers(vm, 2, 3, v)) settings::set_float3(key, v[0], v[1], v[2], false);
}

void vorn_settings_Settings_set_float4(WrenVM* vm) {
  ID32 key = 0;
  double v[4];
  if (key_hash(vm, &key) && read_numbers(vm, 2, 4, v)) settings::set_float4(key, v[0], v[1], v[2], v[3], false);
}

// --- Config --------------------------------------------------------------------------------------

bool config_key(WrenVM* vm, const char** out) { return read_string(vm, 1, "key", out); }

void vorn_config_Config_apply1(WrenVM* vm) {
  const char* text = nullptr;
  if (!read_string(vm, 1, "id", &text)) return;
  ID32 id = vorn::strings::add(text);
  u32 handle = asset_handle(kConfigAssetType, id);
  spdlog::info("vorn / config / applying `{}` (`{}`) handle {}\n", text, id, handle);
  config::apply(handle);
}

void vorn_config_Config_apply2(WrenVM* vm) {
  const char* name = nullptr;
  const char* text = nullptr;
  int length = 0;
  if (!read_string(vm, 1, "name", &name) || !read_string(vm, 2, "vn", &text, &length)) return;
  spdlog::info("vorn / config / applying from vn `{}`\n", name);
  config::apply_text(name, text, (u64)length);
}

void vorn_config_Config_count(WrenVM* vm) { wrenSetSlotDouble(vm, 0, (double)config::config_count()); }

// The index argument; false (nothing aborted) when it is outside 0..count-1.
bool config_index(WrenVM* vm, i32* out, bool* ok) {
  double v = 0.0;
  *ok = false;
  if (!read_number(vm, 1, "index", &v)) return false;
  double t = std::trunc(v);
  if (t >= 0.0 && t < (double)config::config_count()) {
    *out = (i32)t;
    *ok = true;
  }
  return true;
}

void vorn_config_Config_id_at(WrenVM* vm) {
  i32 i = 0;
  bool ok = false;
  if (!config_index(vm, &i, &ok)) return;
  const char* id = ok ? config::id_at(i) : nullptr;
  if (id)
    wrenSetSlotString(vm, 0, id);
  else
    wrenSetSlotNull(vm, 0);
}

void vorn_config_Config_block_at(WrenVM* vm) {
  i32 i = 0;
  bool ok = false;
  if (config_index(vm, &i, &ok)) wrenSetSlotDouble(vm, 0, ok ? (double)config::block_at(i) : 0.0);
}

void vorn_config_Config_instance_at(WrenVM* vm) {
  i32 i = 0;
  bool ok = false;
  if (config_index(vm, &i, &ok)) wrenSetSlotDouble(vm, 0, ok ? (double)config::instance_at(i) : 0.0);
}

void vorn_config_Config_get_number(WrenVM* vm) {
  const char* key = nullptr;
  double def = 0.0;
  if (config_key(vm, &key) && read_number(vm, 2, "default", &def))
    wrenSetSlotDouble(vm, 0, config::get_number(key, def));
}

void vorn_config_Config_get_bool(WrenVM* vm) {
  const char* key = nullptr;
  bool def = false;
  if (config_key(vm, &key) && read_bool(vm, 2, "default", &def)) wrenSetSlotBool(vm, 0, config::get_bool(key, def));
}

void vorn_config_Config_get_string(WrenVM* vm) {
  const char* key = nullptr;
  if (!config_key(vm, &key)) return;
  const char* def = nullptr;
  int def_length = 0;
  if (wrenGetSlotType(vm, 2) != WREN_TYPE_NULL && !read_string(vm, 2, "default", &def, &def_length)) return;
  i32 length = 0;
  const char* text = config::get_string(key, def, &length);
  if (!text)
    wrenSetSlotNull(vm, 0);
  else
    wrenSetSlotBytes(vm, 0, text, text == def ? (size_t)def_length : (size_t)length);
}

void vorn_config_Config_get_float2(WrenVM* vm) {
  const char* key = nullptr;
  double d[2];
  if (!config_key(vm, &key) || !read_numbers(vm, 2, 2, d)) return;
  glm::dvec2 v = config::get_float2(key, glm::dvec2(d[0], d[1]));
  double out[2] = {v.x, v.y};
  write_number_list(vm, out, 2);
}

void vorn_config_Config_get_float3(WrenVM* vm) {
  const char* key = nullptr;
  double d[3];
  if (!config_key(vm, &key) || !read_numbers(vm, 2, 3, d)) return;
  glm::dvec3 v = config::get_float3(key, glm::dvec3(d[0], d[1], d[2]));
  double out[3] = {v.x, v.y, v.z};
  write_number_list(vm, out, 3);
}

void vorn_config_Config_get_float4(WrenVM* vm) {
  const char* key = nullptr;
  double d[4];
  if (!config_key(vm, &key) || !read_numbers(vm, 2, 4, d)) return;
  glm::dvec4 v = config::get_float4(key, glm::dvec4(d[0], d[1], d[2], d[3]));
  double out[4] = {v.x, v.y, v.z, v.w};
  write_number_list(vm, out, 4);
}

void vorn_config_Config_get_color(WrenVM* vm) {
  const char* key = nullptr;
  double d[4];
  if (!config_key(vm, &key) || !read_numbers(vm, 2, 4, d)) return;
  glm::vec4 v = config::get_color(key, glm::vec4((float)d[0], (float)d[1], (float)d[2], (float)d[3]));
  double out[4] = {v.x, v.y, v.z, v.w};
  write_number_list(vm, out, 4);
}

void vorn_config_Config_set_number(WrenVM* vm) {
  const char* key = nullptr;
  double v = 0.0;
  if (config_key(vm, &key) && read_number(vm, 2, "value", &v)) config::set_number(key, v);
}

void vorn_config_Config_set_bool(WrenVM* vm) {
  const char* key = nullptr;
  bool v = false;
  if (config_key(vm, &key) && read_bool(vm, 2, "value", &v)) config::set_bool(key, v);
}

void vorn_config_Config_set_string(WrenVM* vm) {
  const char* key = nullptr;
  const char* v = nullptr;
  if (config_key(vm, &key) && read_string(vm, 2, "value", &v)) config::set_string(key, v);
}

void vorn_config_Config_set_float2(WrenVM* vm) {
  const char* key = nullptr;
  double v[2];
  if (config_key(vm, &key) && read_numbers(vm, 2, 2, v)) config::set_float2(key, glm::dvec2(v[0], v[1]));
}

void vorn_config_Config_set_float3(WrenVM* vm) {
  const char* key = nullptr;
  double v[3];
  if (config_key(vm, &key) && read_numbers(vm, 2, 3, v)) config::set_float3(key, glm::dvec3(v[0], v[1], v[2]));
}

void vorn_config_Config_set_float4(WrenVM* vm) {
  const char* key = nullptr;
  double v[4];
  if (config_key(vm, &key) && read_numbers(vm, 2, 4, v))
    config::set_float4(key, glm::dvec4(v[0], v[1], v[2], v[3]));
}

void vorn_config_Config_set_color(WrenVM* vm) {
  const char* key = nullptr;
  double v[4];
  if (config_key(vm, &key) && read_numbers(vm, 2, 4, v))
    config::set_color(key, glm::vec4((float)v[0], (float)v[1], (float)v[2], (float)v[3]));
}

// --- ID ------------------------------------------------------------------------------------------

constexpr char kBase62[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr i64 kMaxUniqueLength = 1 << 20;

void vorn_id_ID_unique0(WrenVM* vm) {
  char buf[16] = {};
  core::to_base62_u32(random::below(4294967294u), buf, 0, (i32)sizeof(buf));
  wrenSetSlotString(vm, 0, buf);
}

void vorn_id_ID_unique1(WrenVM* vm) {
  i64 n = 0;
  if (!read_integer(vm, 1, "length", &n)) return;
  if (n <= 0) {
    wrenSetSlotString(vm, 0, "");
    return;
  }
  if (n > kMaxUniqueLength) {
    abort_fiber(vm, "length out of bounds.");
    return;
  }
  vn::Array<char> buf(vn::scratch_allocator());
  vn::array::resize(buf, (u64)n + 1);
  core::random_base62(buf.items, (u32)n);
  wrenSetSlotBytes(vm, 0, buf.items, (size_t)n);
}

void vorn_id_ID_index(WrenVM* vm) {
  u64 bits = 0;
  if (!cc::read_wrapped(vm, 1, "value", &bits)) return;
  u32 v = (u32)bits;
  u8 le[4] = {(u8)v, (u8)(v >> 8), (u8)(v >> 16), (u8)(v >> 24)};
  u64 h = core::hash_64(le, 4);
  char out[7];
  for (int i = 0; i < 6; ++i) {
    out[i] = kBase62[h % 62];
    h /= 62;
  }
  out[6] = 0;
  wrenSetSlotString(vm, 0, out);
}

void write_uuid(WrenVM* vm, const UUID& u) {
  char text[37];
  core::uuid_to_string(u, text);
  wrenSetSlotString(vm, 0, text);
}

void vorn_id_ID_uuid0(WrenVM* vm) { write_uuid(vm, core::uuid_random()); }

void vorn_id_ID_uuid1(WrenVM* vm) {
  const char* name = nullptr;
  if (read_string(vm, 1, "name", &name)) write_uuid(vm, core::uuid_from_name(name));
}

void vorn_id_ID_uuid_base62(WrenVM* vm) {
  char* text = core::uuid_to_base62(core::uuid_random());
  wrenSetSlotString(vm, 0, text ? text : "");
  free(text);
}

void vorn_id_ID_uuid_combine(WrenVM* vm) {
  const char* a = nullptr;
  const char* b = nullptr;
  if (!read_string(vm, 1, "a", &a) || !read_string(vm, 2, "b", &b)) return;
  write_uuid(vm, core::uuid_combine(core::uuid_parse(a), core::uuid_parse(b)));
}

const CoreBinding kBindings[] = {
    {"vorn: settings", "Settings", "apply(_)", vorn_settings_Settings_apply1},
    {"vorn: settings", "Settings", "apply(_,_)", vorn_settings_Settings_apply2},
    {"vorn: settings", "Settings", "forget(_)", vorn_settings_Settings_forget},
    {"vorn: settings", "Settings", "has(_)", vorn_settings_Settings_has},
    {"vorn: settings", "Settings", "get(_,_)", vorn_settings_Settings_get},
    {"vorn: settings", "Settings", "set_number(_,_)", vorn_settings_Settings_set_number},
    {"vorn: settings", "Settings", "set_string(_,_,_)", vorn_settings_Settings_set_string},
    {"vorn: settings", "Settings", "set_bool(_,_)", vorn_settings_Settings_set_bool},
    {"vorn: settings", "Settings", "set_float2(_,_,_)", vorn_settings_Settings_set_float2},
    {"vorn: settings", "Settings", "set_float3(_,_,_,_)", vorn_settings_Settings_set_float3},
    {"vorn: settings", "Settings", "set_float4(_,_,_,_,_)", vorn_settings_Settings_set_float4},
    {"vorn: config", "Config", "apply(_)", vorn_config_Config_apply1},
    {"vorn: config", "Config", "apply(_,_)", vorn_config_Config_apply2},
    {"vorn: config", "Config", "count", vorn_config_Config_count},
    {"vorn: config", "Config", "id_at(_)", vorn_config_Config_id_at},
    {"vorn: config", "Config", "block_at(_)", vorn_config_Config_block_at},
    {"vorn: config", "Config", "instance_at(_)", vorn_config_Config_instance_at},
    {"vorn: config", "Config", "get_number(_,_)", vorn_config_Config_get_number},
    {"vorn: config", "Config", "get_bool(_,_)", vorn_config_Config_get_bool},
    {"vorn: config", "Config", "get_string(_,_)", vorn_config_Config_get_string},
    {"vorn: config", "Config", "get_float2(_,_,_)", vorn_config_Config_get_float2},
    {"vorn: config", "Config", "get_float3(_,_,_,_)", vorn_config_Config_get_float3},
    {"vorn: config", "Config", "get_float4(_,_,_,_,_)", vorn_config_Config_get_float4},
    {"vorn: config", "Config", "get_color(_,_,_,_,_)", vorn_config_Config_get_color},
    {"vorn: config", "Config", "set_number(_,_)", vorn_config_Config_set_number},
    {"vorn: config", "Config", "set_bool(_,_)", vorn_config_Config_set_bool},
    {"vorn: config", "Config", "set_string(_,_)", vorn_config_Config_set_string},
    {"vorn: config", "Config", "set_float2(_,_,_)", vorn_config_Config_set_float2},
    {"vorn: config", "Config", "set_float3(_,_,_,_)", vorn_config_Config_set_float3},
    {"vorn: config", "Config", "set_float4(_,_,_,_,_)", vorn_config_Config_set_float4},
    {"vorn: config", "Config", "set_color(_,_,_,_,_)", vorn_config_Config_set_color},
    {"vorn: id", "ID", "unique()", vorn_id_ID_unique0},
    {"vorn: id", "ID", "unique(_)", vorn_id_ID_unique1},
    {"vorn: id", "ID", "index(_)", vorn_id_ID_index},
    {"vorn: id", "ID", "uuid()", vorn_id_ID_uuid0},
    {"vorn: id", "ID", "uuid(_)", vorn_id_ID_uuid1},
    {"vorn: id", "ID", "uuid_base62()", vorn_id_ID_uuid_base62},
    {"vorn: id", "ID", "uuid_combine(_,_)", vorn_id_ID_uuid_combine},
};

}  // namespace

namespace core_classes {
Table settings_table() { return {kBindings, (u32)(sizeof(kBindings) / sizeof(kBindings[0]))}; }
}  // namespace core_classes

void set_asset_handle_fn(AssetHandleFn fn) { g_asset_handle = fn; }

}  // namespace vorn::script
