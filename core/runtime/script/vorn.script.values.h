#pragma once

#include "core/runtime/script/vorn.script.h"

namespace vorn {
struct VNNode;
}

// VN text and script values (internal to the host and the io bindings).
namespace vorn::script {

// Longest map key a VN parse hands to scripts; longer keys fail the parse.
constexpr u64 kMaxKeyBytes = 1022;

// Converts a parsed tree into slot out_slot; every object made is appended to the list in
// holder_slot so that a collection during the conversion keeps it. Slots from
// first_free_slot up are used as scratch.
void vn_to_wren(WrenVM* vm, const VNNode& root, int out_slot, int holder_slot, int first_free_slot);

// Writer state: appends VN or JSON text to output.
struct StringifyState {
  WrenVM* vm;
  vn::Array<char> output;
  i32 width = 2;
  char indent_char = ' ';
  bool json = false;
  i32 depth = 0;

  StringifyState(WrenVM* v, vn::Allocator* a) : vm(v), output(a) {}
  void stringify_value(int slot);
  void stringify_list(int slot);
  void stringify_map(int slot, bool braces);
  void stringify_string(const char* text, u64 length);
  void indent();
};

// Text of a primitive value in a slot (numbers through number_text) appended to out.
void primitive_text(WrenVM* vm, int slot, vn::Array<char>& out, bool json);
// Six decimals when they read back equal, else the shortest text that does; "nan",
// "infinity", "-infinity". Returns the length written into out (NUL-terminated).
u64 number_text(double value, char* out, u64 size);
// Escaped copy for JSON text (malloc'd; free with free()).
char* json_escape(const char* text, u64 length);
bool key_needs_quotes(bool json, const char* key);
// "name[tags]" -> name (into a 1,024-byte buffer) and the raw tags.
bool split_key_tags(const char* key, char* name, const char** tags, i32* tags_length);
// Options in slots; both assert that the slot holds an Option.
bool option_is_some(WrenVM* vm, int slot);
// The Some's value into out_slot (null for None).
void option_value(WrenVM* vm, int slot, int out_slot);

}  // namespace vorn::script
