#include "core/runtime/core/vorn.settings.h"

#include <cmath>
#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/hash.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vn/str.h"
#include "core/runtime/core/vorn.core.h"
#include "core/runtime/core/vn/parray.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vn/vorn.vn.h"

namespace vorn::settings {

namespace {

struct State {
  vn::Allocator* allocator;
  vn::Hash<Value> values;
  parray<char*> texts;
  vn::Hash<u8> applied;
  vn::Hash<u8> pinned;

  explicit State(vn::Allocator* a) : allocator(a), values(a), texts(a), applied(a), pinned(a) {}
};

State* g_state = nullptr;

bool ready(const char* operation) {
  if (g_state) return true;
  spdlog::error("vorn / settings / {} called before init\n", operation);
  return false;
}

const Value* find(ID32 key) { return g_state ? vn::hash::get_ptr(g_state->values, key) : nullptr; }

// Record of key ready for a new value: pins when asked, frees an old string.
Value& store(ID32 key, bool from_file, ValueType type, u64 size) {
  if (!from_file) vn::hash::set(g_state->pinned, key, (u8)1);
  Value* v = vn::hash::get_ptr(g_state->values, key);
  if (!v) {
    Value fresh{};
    fresh.key = key;
    vn::hash::set(g_state->values, key, fresh);
    v = vn::hash::get_ptr(g_state->values, key);
  } else if (v->type == (u32)ValueType::string && v->payload.string) {
    g_state->allocator->deallocate(v->payload.string);
    v->payload.string = nullptr;
  }
  v->key = key;
  v->type = (u32)type;
  v->size = size;
  return *v;
}

}  // namespace

void init() {
  if (g_state) return;
  vn::Allocator* a = core::alloc() ? core::alloc() : vn::default_allocator();
  g_state = VN_NEW_TAG(a, "init", State, a);
}

void shutdown() {
  if (!g_state) return;
  vn::Allocator* a = g_state->allocator;
  for (auto& e : g_state->values)
    if (e.value.type == (u32)ValueType::string && e.value.payload.string) a->deallocate(e.value.payload.string);
  for (char* text : g_state->texts)
    if (text) a->deallocate(text);
  VN_DELETE(a, g_state);
  g_state = nullptr;
}

bool initialized() { return g_state != nullptr; }

bool number_in_range(ID32 key, double max, bool whole, double* value, std::string* given) {
  given->clear();
  switch ((ValueType)get_type(key)) {
    case ValueType::none:
      return false;
    case ValueType::number: {
      const double n = get_number(key, 0.0);
      if (n >= 0.0 && n <= max && (!whole || std::floor(n) == n)) {
        *value = n;
        return true;
      }
      *given = fmt::format("{}", n);
      return false;
    }
    case ValueType::string:
      *given = fmt::format("the text \"{}\"", get_string(key, ""));
      return false;
    case ValueType::boolean:
      *given = get_bool(key, false) ? "true" : "false";
      return false;
    default:
      *given = "a vector";
      return false;
  }
}

i32 number_to_int32(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return (i32)value;
}

// --- getters -------------------------------------------------------------------------

u32 get_type(ID32 key) {
  if (!ready("get_type")) return 0;
  const Value* v = find(key);
  return v ? v->type : (u32)ValueType::none;
}

bool get_bool(ID32 key, bool def) {
  if (!ready("get_bool")) return def;
  const Value* v = find(key);
  return v && v->type == (u32)ValueType::boolean ? v->payload.boolean != 0 : def;
}

double get_number(ID32 key, double def) {
  if (!ready("get_number")) return def;
  const Value* v = find(key);
  return v && v->type == (u32)ValueType::number ? v->payload.number : def;
}

i32 get_int32(ID32 key, i32 def) { return number_to_int32(get_number(key, (double)def)); }

u8 get_uint8(ID32 key, u8 def) {
  if (!ready("get_uint8")) return def;
  const Value* v = find(key);
  if (!v || v->type != (u32)ValueType::number) return def;
  return (u8)(u32)number_to_int32(v->payload.number);
}

const char* get_string(ID32 key, const char* def, u64* out_length) {
  const Value* v = ready("get_string") ? find(key) : nullptr;
  if (v && v->type == (u32)ValueType::string) {
    if (out_length) *out_length = v->size;
    return v->payload.string;
  }
  if (def && out_length) *out_length = strlen(def);
  return def;
}

Float2 get_float2(ID32 key, Float2 def) {
  if (!ready("get_float2")) return def;
  const Value* v = find(key);
  return v && v->type == (u32)ValueType::float2 ? Float2{v->payload.v[0], v->payload.v[1]} : def;
}

Float3 get_float3(ID32 key, Float3 def) {
  if (!ready("get_float3")) return def;
  const Value* v = find(key);
  return v && v->type == (u32)ValueType::float3 ? Float3{v->payload.v[0], v->payload.v[1], v->payload.v[2]} : def;
}

Float4 get_float4(ID32 key, Float4 def) {
  if (!ready("get_float4")) return def;
  const Value* v = find(key);
  return v && v->type == (u32)ValueType::float4
             ? Float4{v->payload.v[0], v->payload.v[1], v->payload.v[2], v->payload.v[3]}
             : def;
}

// --- setters -------------------------------------------------------------------------

void set_bool(ID32 key, bool value, bool from_file) {
  if (!ready("set_bool")) return;
  store(key, from_file, ValueType::boolean, 1).payload.boolean = value ? 1 : 0;
}

void set_number(ID32 key, double value, bool from_file) {
  if (!ready("set_number")) return;
  store(key, from_file, ValueType::number, 8).payload.number = value;
}

void set_int32(ID32 key, i32 value, bool from_file) {
  if (!ready("set_int32")) return;
  store(key, from_file, ValueType::number, 8).payload.number = (double)value;
}

void set_string(ID32 key, const char* text, u64 length, bool from_file) {
  if (!ready("set_string")) return;
  if (!text) length = 0;
  // Copy before storing: the text may be the key's own current string.
  char* copy = (char*)VN_ALLOC_TAG(g_state->allocator, length + 1, 1, "set_string");
  if (!copy) return;
  if (length) memcpy(copy, text, length);
  copy[length] = 0;
  store(key, from_file, ValueType::string, length).payload.string = copy;
}

void set_float2(ID32 key, double x, double y, bool from_file) {
  if (!ready("set_float2")) return;
  Value& v = store(key, from_file, ValueType::float2, 16);
  v.payload.v[0] = x;
  v.payload.v[1] = y;
}

void set_float3(ID32 key, double x, double y, double z, bool from_file) {
  if (!ready("set_float3")) return;
  Value& v = store(key, from_file, ValueType::float3, 24);
  v.payload.v[0] = x;
  v.payload.v[1] = y;
  v.payload.v[2] = z;
}

void set_float4(ID32 key, double x, double y, double z, double w, bool from_file) {
  if (!ready("set_float4")) return;
  Value& v = store(key, from_file, ValueType::float4, 32);
  v.payload.v[0] = x;
  v.payload.v[1] = y;
  v.payload.v[2] = z;
  v.payload.v[3] = w;
}

bool remove(ID32 key) {
  if (!ready("remove")) return false;
  Value* v = vn::hash::get_ptr(g_state->values, key);
  if (!v) return false;
  if (v->type == (u32)ValueType::string && v->payload.string) g_state->allocator->deallocate(v->payload.string);
  vn::hash::remove(g_state->values, key);
  return true;
}

bool is_pinned(ID32 key) { return g_state && vn::hash::has(g_state->pinned, key); }

// --- loading -------------------------------------------------------------------------

void load(const char* source_name, const char* text, u64 length) {
  if (!ready("load")) return;
  if (!source_name) source_name = "";
  spdlog::info("vorn / settings / loading settings `{}`\n", source_name);
  ID32 source = strings::add(source_name);
  VNParser vn(source, text, length, 0);
  if (vn.root.is_node()) load_vn_node(nullptr, vn.root);
}

void load_vn_node(const char* prefix, const VNNode& node) {
  if (!ready("load_vn_node")) return;
  if (!node.is_node()) return;
  node.each_value([&](i32, const char* key, i32 key_length, ID32, const VNNode& value) {
    vn::Array<char> full(vn::scratch_allocator());
    if (prefix)
      vn::str::appendf(full, "%s.%.*s", prefix, key_length, key);
    else
      vn::str::appendf(full, "%.*s", key_length, key);
    const char* full_text = vn::str::c_str(full);
    if (value.is_value()) {
      load_vn_value(strings::add(full_text), full_text, value);
    } else if (value.is_list()) {
      load_vn_list(strings::add(full_text), full_text, value);
    } else if (value.is_node()) {
      load_vn_node(full_text, value);
    }
  });
}

void load_vn_value(ID32 key, const char* key_text, const VNNode& value) {
  if (!ready("load_vn_value")) return;
  if (is_pinned(key)) return;
  if (!key_text) key_text = "";
  if (value.is_string()) {
    set_string(key, value.as_string(), (u64)value.length, true);
    spdlog::debug("vorn / settings / `{}` = `{}` (string)\n", key_text, value.as_string());
  } else if (value.is_number()) {
    set_number(key, value.as_number(), true);
    spdlog::debug("vorn / settings / `{}` = {} (number)\n", key_text, value.as_number());
  } else if (value.is_boolean()) {
    set_bool(key, value.as_boolean(), true);
    spdlog::debug("vorn / settings / `{}` = {} (bool)\n", key_text, value.as_boolean());
  }
}

void load_vn_list(ID32 key, const char* key_text, const VNNode& list) {
  if (!ready("load_vn_list")) return;
  if (is_pinned(key) || !list.is_list()) return;
  if (!key_text) key_text = "";
  double v[4] = {0, 0, 0, 0};
  i32 count = 0;
  bool numbers = true;
  list.each_value([&](i32, const VNNode& item) {
    if (item.is_value()) {
      if (!item.is_number())
        numbers = false;
      else if (count < 4)
        v[count] = item.as_number();
    }
    ++count;
  });
  if (!numbers || count < 2 || count > 4) {
    spdlog::warn("vorn / settings / `{}` list must be 2 to 4 numbers, got {}, skipping\n", key_text, count);
    return;
  }
  if (count == 2) set_float2(key, v[0], v[1], true);
  if (count == 3) set_float3(key, v[0], v[1], v[2], true);
  if (count == 4) set_float4(key, v[0], v[1], v[2], v[3], true);
  spdlog::debug("vorn / settings / `{}` = [{} numbers] (float{})\n", key_text, count, count);
}

// --- settings texts ------------------------------------------------------------------

u32 remember_text(const char* asset_name, u32 handle, const void* data, u64 length) {
  if (!ready("remember_text")) return 0;
  if (!asset_name) asset_name = "";
  if (!data || length < 1) {
    spdlog::error("vorn / settings loader / no data for `{}` (length={})\n", asset_name, length);
    return 0;
  }
  char* text = (char*)VN_ALLOC_TAG(g_state->allocator, length + 1, 1, "settings_loader");
  if (!text) return 0;
  memcpy(text, data, length);
  text[length] = 0;
  u32 kept = 0;
  if (handle == 0) {
    kept = parray<char*>::add(g_state->texts, text);
    if (!kept) g_state->allocator->deallocate(text);
  } else if (parray<char*>::valid(g_state->texts, handle)) {
    char*& slot = parray<char*>::get(g_state->texts, handle);
    g_state->allocator->deallocate(slot);
    slot = text;
    kept = handle;
    // A changed settings file takes effect when it reloads.
    if (vn::hash::has(g_state->applied, handle)) apply(handle);
  } else {
    g_state->allocator->deallocate(text);
  }
  spdlog::info("vorn / settings loader / remembered `{}` -> handle {} ({} bytes)\n", asset_name, kept ? kept : handle,
               length);
  return kept;
}

void apply(u32 handle) {
  if (!ready("apply")) return;
  if (handle == 0 || !parray<char*>::valid(g_state->texts, handle)) {
    spdlog::error("vorn / settings / apply / invalid settings handle `{}`\n", handle);
    return;
  }
  const char* text = parray<char*>::get(g_state->texts, handle);
  load("settings", text, strlen(text));
  vn::hash::set(g_state->applied, handle, (u8)1);
}

const char* text_of(u32 handle) {
  if (!g_state || handle == 0 || !parray<char*>::valid(g_state->texts, handle)) return nullptr;
  return parray<char*>::get(g_state->texts, handle);
}

}  // namespace vorn::settings
