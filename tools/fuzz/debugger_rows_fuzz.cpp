// The engine-side rows of the script debugger: block field references and setVar. The input
// is one command: a first byte picking the call and how the reference is made, a field and
// an element index, then a name and a value text separated by a zero byte (or, for a raw
// reference, the reference text first). Over a block of many field types:
// - a refused setVar, and every varDetail, leaves every field of the row as it was;
// - an accepted setVar given again leaves the row as the first gave it;
// - the rows never read outside the row's fields or the input.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/lib/wren/wren.h"
#include "core/runtime/script/vorn.script.debugger.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "tools/fuzz/fuzz_support.h"

namespace {

const char* kBlockText = R"(block = {
  fields = [
    { name = "hp" type = "number" }
    { name = "pos" type = "f32vec2" }
    { name = "marks" type = "[number]" }
    { name = "key" type = "id64" }
    { name = "guid" type = "uuid" }
    { name = "small" type = "int8" }
    { name = "big" type = "uint64" }
    { name = "count" type = "int32" }
    { name = "on" type = "boolean" }
    { name = "label" type = "string" }
    { name = "flags" type = "bvec3" }
    { name = "tint" type = "color" }
    { name = "target" type = "link" }
    { name = "steps" type = "[int16]" }
    { name = "names" type = "[id32]" }
  ]
})";

WrenVM* g_vm = nullptr;
vorn::blocks::BlockStruct g_block = 0;
vorn::blocks::BlockInstance g_row = 0;

// Every field of the row as the debugger shows it.
std::string row_text() {
  std::string out;
  for (int32_t f = 0; f < vorn::blocks::field_count(g_block); ++f) {
    vn::Array<char> text(vn::default_allocator());
    vorn::script::debugger::field_text(g_block, g_row, f, -1, text);
    out.append(text.items, text.count);
    out += '\n';
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vorn::fuzz::init();
  vorn::blocks::init();
  WrenConfiguration config;
  wrenInitConfiguration(&config);
  config.debuggerEnabled = 1;
  g_vm = wrenNewVM(&config);
  vorn::ID32 type = vorn::strings::add("vorn: fuzz/debugger_rows.block");
  if (!vorn::blocks::define(type, kBlockText, strlen(kBlockText))) __builtin_trap();
  g_block = vorn::blocks::create(type);
  g_row = vorn::blocks::add(g_block);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn::script;
  if (size < 3) return -1;
  uint8_t op = data[0];
  int32_t field = (int32_t)(int8_t)data[1];
  int32_t element = (int32_t)(int8_t)data[2];
  std::string rest(reinterpret_cast<const char*>(data + 3), size - 3);
  std::string reference;
  if (op & 2) {
    // The reference is the input's own text, up to the first zero byte.
    size_t end = rest.find('\0');
    reference = rest.substr(0, end);
    rest = end == std::string::npos ? std::string() : rest.substr(end + 1);
  } else {
    char text[96];
    snprintf(text, sizeof(text), "BField(%x,%x,%i,%i)", (unsigned)g_block, (unsigned)g_row, field, element);
    reference = text;
  }
  size_t split = rest.find('\0');
  std::string name = rest.substr(0, split);
  std::string value = split == std::string::npos ? std::string() : rest.substr(split + 1);
  std::string before = row_text();
  if (op & 1) {
    debugger::var_detail(g_vm, reference.c_str());
    if (row_text() != before) __builtin_trap();
    return 0;
  }
  // The value as a buffer of exactly its length, so a read past it is caught.
  std::vector<char> bytes(value.begin(), value.end());
  bool ok = debugger::set_var(g_vm, reference.c_str(), name.c_str(), bytes.data(), (int)bytes.size());
  std::string after = row_text();
  if (!ok && after != before) __builtin_trap();
  if (ok) {
    if (!debugger::set_var(g_vm, reference.c_str(), name.c_str(), bytes.data(), (int)bytes.size())) __builtin_trap();
    if (row_text() != after) __builtin_trap();
  }
  return 0;
}
