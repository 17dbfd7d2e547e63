#pragma once

#include <string>

#include "core/runtime/core/vorn.id.h"

namespace vorn {
struct VNNode;
}

// Flat store of typed values keyed by the ID32 of dotted names ("engine.render.vsync").
// Setters take from_file last: off (program, scripts, plugins) pins the key, and loading
// from settings files never overwrites a pinned key. Main thread only.
namespace vorn::settings {

enum class ValueType : u32 { none = 0, boolean = 1, number = 2, string = 3, float2 = 4, float3 = 5, float4 = 6 };

struct Float2 {
  double x, y;
};
struct Float3 {
  double x, y, z;
};
struct Float4 {
  double x, y, z, w;
};

struct Value {
  ID32 key;
  u32 type;
  u64 size;
  union {
    u8 boolean;
    double number;
    char* string;
    double v[4];
  } payload;
};

void init();
void shutdown();
bool initialized();

u32 get_type(ID32 key);
bool get_bool(ID32 key, bool def);
double get_number(ID32 key, double def);
i32 get_int32(ID32 key, i32 def);
u8 get_uint8(ID32 key, u8 def);
// The stored text (valid until the key is set again or removed) or def.
const char* get_string(ID32 key, const char* def, u64* out_length = nullptr);
Float2 get_float2(ID32 key, Float2 def);
Float3 get_float3(ID32 key, Float3 def);
Float4 get_float4(ID32 key, Float4 def);

void set_bool(ID32 key, bool value, bool from_file);
void set_number(ID32 key, double value, bool from_file);
void set_int32(ID32 key, i32 value, bool from_file);
void set_string(ID32 key, const char* text, u64 length, bool from_file);
void set_float2(ID32 key, double x, double y, bool from_file);
void set_float3(ID32 key, double x, double y, double z, bool from_file);
void set_float4(ID32 key, double x, double y, double z, double w, bool from_file);
// True when the key had a value. A pinned key stays pinned.
bool remove(ID32 key);
bool is_pinned(ID32 key);

// Parses VN text and loads its entries; nested nodes give dotted keys.
void load(const char* source_name, const char* text, u64 length);
void load_vn_node(const char* prefix, const VNNode& node);
void load_vn_value(ID32 key, const char* key_text, const VNNode& value);
void load_vn_list(ID32 key, const char* key_text, const VNNode& list);

// Settings texts of settings assets. The asset database's loader for settings assets
// calls remember_text once per asset with its bytes and the text handle it keeps for
// that asset (0 when it has none yet); the result is the handle to keep (0 when the
// bytes were not taken). A changed text of an applied handle is applied again at once.
u32 remember_text(const char* asset_name, u32 handle, const void* data, u64 length);
// Loads the remembered text of a handle and marks it applied.
void apply(u32 handle);
// The remembered text of a handle, or null.
const char* text_of(u32 handle);

// A number from 0 to max (a whole one when `whole`): true with it in *value. Otherwise false,
// with what the key holds instead in *given, for a line about it ("" when it holds nothing): its
// number, `the text "..."`, true or false, or "a vector".
bool number_in_range(ID32 key, double max, bool whole, double* value, std::string* given);

// Saturating conversion of a number to a 32-bit integer, truncating toward zero; NaN gives 0.
i32 number_to_int32(double value);

}  // namespace vorn::settings
