// Wren declarations of the core-module classes, stored in the executable, and the install
// step of their binding tables.

#include <cstring>

#include "core/runtime/script/vorn.script.core.h"

namespace vorn::script {

namespace {

constexpr const char kFrameSource[] = R"wren(class Frame {
  foreign static end(fn)
  foreign static next(fn)
  foreign static queue(fn)
  foreign static schedule(interval, count, fn)
  foreign static unschedule(handle)
  foreign static once(section, order, fn)
  foreign static on(section, order, fn)
  foreign static before(section, order, fn)
  foreign static after(section, order, fn)
  foreign static off(handle)
  foreign static mark(id, display)
  foreign static get_marks(frame)
  foreign static index
  foreign static delta
  foreign static delta_average
}
)wren";

constexpr const char kSettingsSource[] = R"wren(class Settings {
  foreign static apply(id)
  foreign static apply(name, vn)
  foreign static forget(key)
  foreign static has(key)
  foreign static get(key, default)
  foreign static set_number(key, value)
  foreign static set_string(key, value, unused)
  foreign static set_bool(key, value)
  foreign static set_float2(key, x, y)
  foreign static set_float3(key, x, y, z)
  foreign static set_float4(key, x, y, z, w)
}
)wren";

constexpr const char kConfigSource[] = R"wren(class Config {
  foreign static apply(id)
  foreign static apply(name, vn)
  foreign static count
  foreign static id_at(index)
  foreign static block_at(index)
  foreign static instance_at(index)
  foreign static get_number(key, default)
  foreign static get_bool(key, default)
  foreign static get_string(key, default)
  foreign static get_float2(key, x, y)
  foreign static get_float3(key, x, y, z)
  foreign static get_float4(key, x, y, z, w)
  foreign static get_color(key, r, g, b, a)
  foreign static set_number(key, value)
  foreign static set_bool(key, value)
  foreign static set_string(key, value)
  foreign static set_float2(key, x, y)
  foreign static set_float3(key, x, y, z)
  foreign static set_float4(key, x, y, z, w)
  foreign static set_color(key, r, g, b, a)
}
)wren";

constexpr const char kIdSource[] = R"wren(class ID {
  foreign static unique()
  foreign static unique(length)
  foreign static index(value)
  foreign static uuid()
  foreign static uuid(name)
  foreign static uuid_base62()
  foreign static uuid_combine(a, b)
}
)wren";

constexpr const char kBytesSource[] = R"wren(foreign class Floats {
  construct new(count) {}
  foreign resize(count)
  foreign get(index)
  foreign set(index, value)
  foreign set(list)
  foreign set(list, to, from, count)
  foreign length_()
  foreign capacity_()
  foreign size_()
  foreign ortho(left, top, right, bottom, near, far)
  foreign perspective(fov, aspect, near, far)
  foreign transform(px, py, pz, rx, ry, rz, sx, sy, sz)
}

foreign class Uint16 {
  construct new(count) {}
  foreign get(index)
  foreign set(index, value)
  foreign set(list)
  foreign set(list, to, from, count)
  foreign length_()
}

foreign class Uint32 {
  construct new(count) {}
  foreign get(index)
  foreign set(index, value)
  foreign set(list)
  foreign set(list, to, from, count)
  foreign length_()
}

foreign class Bytes {
  construct new(size) {}
  foreign static from_handle(handle)
  foreign static destroy_handle(handle)
  foreign set_from(other)
  foreign copy(other, at, length)
  foreign copy(other, to, from, length)
  foreign clear()
  foreign get(offset)
  foreign set(offset, value)
  foreign length_()
  foreign bytes()
  foreign set_string(at, text)
  foreign set_string(at, text, length)
  foreign get_string(at, length)
  foreign set_int8(offset, value)
  foreign set_int16(offset, value)
  foreign set_int32(offset, value)
  foreign set_int64(offset, value)
  foreign set_uint8(offset, value)
  foreign set_uint16(offset, value)
  foreign set_uint32(offset, value)
  foreign set_uint64(offset, value)
  foreign set_float32(offset, value)
  foreign set_float64(offset, value)
  foreign get_int8(offset)
  foreign get_int16(offset)
  foreign get_int32(offset)
  foreign get_int64(offset)
  foreign get_uint8(offset)
  foreign get_uint16(offset)
  foreign get_uint32(offset)
  foreign get_uint64(offset)
  foreign get_float32(offset)
  foreign get_float64(offset)
}
)wren";

constexpr const char kMathSource[] = R"wren(class Math {
  foreign static rotate_by_quat(v, q)
  foreign static quat_from_euler(e)
  foreign static quat_from_to(a, b)
  foreign static quat_mul(a, b)
  foreign static quat_inverse(q)
  foreign static look_rotation(forward, up)
  foreign static rotate(v, axis, degrees)
  foreign static slerp(a, b, t)
}
)wren";

constexpr const char kStringSource[] = R"wren(class Loc {
  foreign static set_primary(language)
  foreign static get_primary()
  foreign static set_language(language)
  foreign static get_language()
  foreign static add_language_(language, plural_forms)
  foreign static add(language, space, key, text)
  foreign static add_plural(language, space, key, texts)
  foreign static has(language, space, key)
  foreign static get(language, space, key)
  foreign static get_plural(language, space, key, count)
  foreign static get(space, key)
}

class Str {
  foreign static strip_markup(text)
  foreign static icons_apply(text)
  foreign static icons_font(name)
  foreign static fixed(value, decimals)
  foreign static upper(text)
  foreign static lower(text)
  foreign static wrap(text, width)
  foreign static path_normalize(path)
  foreign static compare_(a, b)
  foreign static compare_natural_(a, b)
}
)wren";

struct CoreModule {
  const char* name;
  const char* source;
  u64 size;
};

#define ROW(name, text) {name, text, sizeof(text) - 1}
constexpr CoreModule kModules[] = {
    ROW("vorn: frame", kFrameSource),   ROW("vorn: settings", kSettingsSource), ROW("vorn: config", kConfigSource),
    ROW("vorn: id", kIdSource),         ROW("vorn: bytes", kBytesSource),       ROW("vorn: math", kMathSource),
    ROW("vorn: string", kStringSource),
};
#undef ROW

}  // namespace

const char* core_module_source(const char* module, u64* out_size) {
  for (const CoreModule& m : kModules)
    if (module && strcmp(m.name, module) == 0) {
      if (out_size) *out_size = m.size;
      return m.source;
    }
  if (out_size) *out_size = 0;
  return nullptr;
}

void add_core_classes() {
  using namespace core_classes;
  for (Table t : {frame_table(), settings_table(), bytes_table(), math_table()}) add_core_bindings(t.rows, t.count);
  set_class_binder(Binder::bytes, bytes_class);
}

}  // namespace vorn::script
