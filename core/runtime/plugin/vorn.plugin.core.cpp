// The plugin tables "bytes", "colors", "config" and "core": byte buffers under handles, colour
// conversions, configuration keys and records, and UUIDs, base-62 texts, hashes and tagged handles.
// An owned buffer a plugin hands in is copied into the io allocator, which the engine frees it
// through (the plugin's memory is never freed by the engine). The base-62 and UUID entries
// check what the engine functions assert, so plugin input never reaches an assertion.

#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vorn.bytes.h"
#include "core/runtime/core/vorn.color.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/io/vorn.random.h"
#include "core/runtime/plugin/vorn.plugin.h"
#include "core/runtime/plugin/vorn.plugin.tables.h"
#include "core/runtime/vorn.config.h"

namespace vorn::plugin {

namespace {

static_assert(core::id32("bytes") == VN_BYTES_ID);
static_assert(core::id32("colors") == VN_COLORS_ID && core::id32("config") == VN_CONFIG_ID &&
              core::id32("core") == VN_CORE_ID);
static_assert(sizeof(random::State) == 17 * sizeof(u32) && alignof(random::State) == alignof(u32));

using color::Color3;

Color3 c_in(vnFloat3 v) { return {v.x, v.y, v.z}; }
vnFloat3 c_out(Color3 c) { return {c.r, c.g, c.b}; }
glm::dvec2 d_in(vnDouble2 v) { return {v.x, v.y}; }
glm::dvec3 d_in(vnDouble3 v) { return {v.x, v.y, v.z}; }
glm::dvec4 d_in(vnDouble4 v) { return {v.x, v.y, v.z, v.w}; }
vnDouble2 d_out(const glm::dvec2& v) { return {v.x, v.y}; }
vnDouble3 d_out(const glm::dvec3& v) { return {v.x, v.y, v.z}; }
vnDouble4 d_out(const glm::dvec4& v) { return {v.x, v.y, v.z, v.w}; }

// The data a byte record keeps: an owned buffer becomes an io-allocator copy (null when it could
// not be made, with the size then 0).
void* bytes_in(const void* data, u64& size, bool owned) {
  if (!owned || !data) return const_cast<void*>(data);
  void* copy = VN_ALLOC(io::alloc(), size ? size : 1, 16);
  if (!copy) {
    spdlog::error("vorn / plugin / bytes: no memory for a copy of {} bytes\n", size);
    size = 0;
    return nullptr;
  }
  memcpy(copy, data, size);
  return copy;
}

// Base-62 digits of a 32-bit value (at least one).
i32 base62_digits(u32 value) {
  i32 n = 1;
  while (value >= 62) {
    value /= 62;
    ++n;
  }
  return n;
}

void base62_u32(uint32_t value, char* out, int offset, int max) {
  if (!out || offset < 0 || (i64)offset + base62_digits(value) > (i64)max - 1) {
    spdlog::error("vorn / plugin / core_base62_u32: {} digits from {} do not fit below {}, nothing written\n",
                  base62_digits(value), offset, (i64)max - 1);
    return;
  }
  core::to_base62_u32(value, out, offset, max);
}

vnUUID uuid_from_base62(const char* text) {
  if (!text || !strchr(text, '-')) {
    spdlog::error("vorn / plugin / core_uuid_from_base62: `{}` has no '-'\n", text ? text : "");
    return {0, 0};
  }
  return uuid_out(core::uuid_from_base62(text));
}

}  // namespace

const vnColorsTable* colors_table(u32 version) {
  static const vnColorsTable table = {
      [](float h) { return c_out(color::hue_to_rgb(h)); },
      [](float h, float s, float v) { return c_out(color::hsv_to_rgb(h, s, v)); },
      [](vnFloat3 c) { return c_out(color::linear_to_srgb(c_in(c))); },
      [](vnFloat3 c) { return c_out(color::srgb_to_linear(c_in(c))); },
      [](vnFloat3 c) { return c_out(color::linear_to_oklab(c_in(c))); },
      [](vnFloat3 c) { return c_out(color::oklab_to_linear(c_in(c))); },
      [](float l, float c, float h) { return c_out(color::oklch_to_srgb(l, c, h)); },
      [](vnFloat3 a, vnFloat3 b, float t) { return c_out(color::oklab_mix(c_in(a), c_in(b), t)); },
  };
  return version == 0 ? &table : nullptr;
}

const vnConfigTable* config_table(u32 version) {
  static const vnConfigTable table = {
      [](const char* key, int fallback) -> int { return config::get_int32(key, fallback); },
      [](const char* key, double fallback) -> double { return config::get_number(key, fallback); },
      [](const char* key, bool fallback) { return config::get_bool(key, fallback); },
      [](const char* key, const char* fallback, int* length) -> const char* {
        i32 n = 0;
        const char* text = config::get_string(key, fallback, &n);
        if (length) *length = n;
        return text;
      },
      [](const char* key, vnDouble2 fallback) { return d_out(config::get_float2(key, d_in(fallback))); },
      [](const char* key, vnDouble3 fallback) { return d_out(config::get_float3(key, d_in(fallback))); },
      [](const char* key, vnDouble4 fallback) { return d_out(config::get_float4(key, d_in(fallback))); },
      [](const char* key, vnFloat4 fallback) { return f4(config::get_color(key, v4(fallback))); },
      [](const char* key, double value) { config::set_number(key, value); },
      [](const char* key, int value) { config::set_int32(key, value); },
      [](const char* key, bool value) { config::set_bool(key, value); },
      [](const char* key, const char* value) { config::set_string(key, value); },
      [](const char* key, vnFloat4 value) { config::set_color(key, v4(value)); },
      [](const char* key, vnDouble2 value) { config::set_float2(key, d_in(value)); },
      [](const char* key, vnDouble3 value) { config::set_float3(key, d_in(value)); },
      [](const char* key, vnDouble4 value) { config::set_float4(key, d_in(value)); },
      [](const char* name) -> vnBlockStruct { return config::get_block(name); },
      [](const char* name) { config::log(name); },
      []() -> int { return config::config_count(); },
      [](int index) { return config::id_at(index); },
      [](int index) -> vnBlockStruct { return config::block_at(index); },
      [](int index) -> vnBlockInstance { return config::instance_at(index); },
  };
  return version == 0 ? &table : nullptr;
}

const vnBytesTable* bytes_table(u32 version) {
  static const vnBytesTable table = {
      [](const void* data, uint64_t size, bool owned) -> vnHandle32 {
        u64 n = size;
        void* kept = bytes_in(data, n, owned);
        return bytes::create(kept, n, owned && kept);
      },
      [](vnHandle32 h, const void* data, uint64_t size, bool owned) {
        if (!bytes::valid(h)) return;
        u64 n = size;
        void* kept = bytes_in(data, n, owned);
        bytes::set(h, kept, n, owned && kept);
      },
      [](vnHandle32 h) {
        if (!bytes::valid(h)) return false;
        bytes::destroy(h);
        return true;
      },
      [](vnHandle32 h) -> const void* { return bytes::valid(h) ? bytes::data(h) : nullptr; },
      [](vnHandle32 h) -> uint64_t { return bytes::valid(h) ? bytes::size(h) : 0; },
      [](vnHandle32 h) { return bytes::valid(h); },
  };
  return version == 0 ? &table : nullptr;
}

const vnCoreTable* core_table(u32 version) {
  static const vnCoreTable table = {
      []() { return uuid_out(core::uuid_random()); },
      []() -> uint64_t { return core::uuid_random().hi; },
      [](vnUUID u, char* out) -> int { return out ? core::uuid_to_string(uuid_in(u), out) : 0; },
      [](const char* text) { return text ? uuid_out(core::uuid_parse(text)) : vnUUID{0, 0}; },
      [](const char* name) { return uuid_out(core::uuid_from_name(name ? name : "")); },
      [](vnUUID u) { return core::uuid_cstr(uuid_in(u)); },
      [](vnUUID u) { return core::uuid_to_base62(uuid_in(u)); },
      uuid_from_base62,
      [](vnUUID u) -> uint64_t { return core::uuid_hash(uuid_in(u)); },
      [](vnUUID u) { return core::uuid_valid(uuid_in(u)); },
      [](vnUUID a, vnUUID b) { return uuid_out(core::uuid_combine(uuid_in(a), uuid_in(b))); },
      base62_u32,
      [](uint64_t value, char* out, int offset, int max) {
        if (out && offset >= 0) core::to_base62(value, out, offset, max);
      },
      []() -> vnID32 { return core::random_id32(); },
      [](char* out, uint32_t length) {
        if (out) core::random_base62(out, length);
      },
      [](uint32_t* state, char* out, uint32_t length) {
        if (state && out) core::random_base62_with((random::State*)state, out, length);
      },
      [](const char* in, int length, char* out) {
        if (in && out && length > 0) core::scramble(in, length, out);
      },
      [](const void* data, uint64_t length) -> vnID32 { return data ? core::hash_32((const char*)data, length) : core::hash_32("", 0); },
      [](const void* data, uint64_t length) -> uint64_t { return data ? core::hash_64(data, length) : core::hash_64("", 0); },
      [](const void* data, uint64_t length, uint64_t* low, uint64_t* high) {
        u64 hi = 0, lo = 0;
        if (data || length == 0) core::hash_128(data ? data : "", length, &hi, &lo);
        if (low) *low = lo;
        if (high) *high = hi;
      },
      [](uint32_t a, uint32_t b) -> uint32_t { return core::hash_32_combine(a, b); },
      [](uint64_t a, uint64_t b) -> uint64_t { return core::hash_64_combine(a, b); },
      [](const char* text) { core::log_text(text ? text : ""); },
      [](vnHandle32 handle, int t) -> uint64_t { return core::tag(handle, (core::Tag)(i8)(u8)t); },
      [](uint64_t tagged) -> vnHandle32 { return (vnHandle32)core::untag(tagged); },
      [](uint64_t tagged, int t) { return core::check_tag(tagged, (core::Tag)(i8)(u8)t); },
  };
  return version == 0 ? &table : nullptr;
}

}  // namespace vorn::plugin
