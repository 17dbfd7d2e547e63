// libFuzzer entry over the VN parser: every input must parse (in VN and in JSON mode)
// without reading outside its bytes, and every node of a clean parse must answer lookups.
#include <cstdint>
#include <cstring>
#include <string>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vn/str.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vn/vorn.vn.h"

#ifndef VORN_FUZZ_IN_ENGINE  // the engine's own services when linked with it
namespace vorn::core {
vn::Allocator* alloc() { return vn::default_allocator(); }
}  // namespace vorn::core
#endif  // VORN_FUZZ_IN_ENGINE

namespace {

vorn::ID32 g_source = 0;

void walk(const vorn::VNNode& node, int depth) {
  using namespace vorn;
  if (depth > kVNMaxDepth + 2) __builtin_trap();
  if (node.is_list()) {
    for (i32 i = 0; i < node.list_count(); ++i) walk(node[i], depth + 1);
    node.each_value([&](i32, const VNNode& v) { (void)v.is_valid(); });
    return;
  }
  if (node.is_node()) {
    std::string key;
    node.each_entry([&](i32 i, const VNASTNode& k, const VNNode& v) {
      key.assign(k.text, (size_t)k.length);
      if (node.get_key(i) != core::hash_32(k.text, (u64)k.length)) __builtin_trap();
      if (key.find('\0') == std::string::npos) {
        // Tagged entries are variants; untagged ones must be found by their key.
        if (!k.tags() && !node.has_key(key.c_str())) __builtin_trap();
        if (k.tags() && k.tags_length() > 0) {
          std::string tags(k.tags(), (size_t)k.tags_length());
          if (!node.has_tagged(key.c_str(), tags.c_str())) __builtin_trap();
          node.each_tagged(key.c_str(), [](const char*, i32, u64, const VNNode&) {});
        }
      }
      walk(v, depth + 1);
    });
    return;
  }
  if (node.is_string()) {
    if ((i64)strlen(node.as_string()) > node.length) __builtin_trap();
  } else if (node.is_number()) {
    (void)node.as_number();
  } else if (node.is_boolean()) {
    (void)node.as_boolean();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vn::memory_init(16u << 20);
  vorn::strings::init();
  g_source = vorn::strings::add("<fuzz>");
  spdlog::set_level(spdlog::level::off);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = (const char*)data;
  for (u32 flags = 0; flags < 2; ++flags) {
    vorn::VNParser vn(g_source, text, size, flags);
    if (vn.errors.count == 0) {
      walk(vn.root, 0);
    } else {
      if (vn.root.is_valid()) __builtin_trap();
      vn::Array<char> line(vn::default_allocator());
      vorn::vn_format_error(line, g_source, vn.errors.items[0]);
    }
  }
  char out[64];
  u64 hash = 0;
  vorn::vn_canonical_tags(text, size > 200 ? 200 : (i32)size, out, sizeof out, &hash);
  double number = 0;
  vorn::vn_read_number(text, (i64)size, &number);
  return 0;
}
