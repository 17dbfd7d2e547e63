// libFuzzer entry over the shader front end: any bytes parse and link without
// reading outside the text, every node's range lies inside it, and a parse
// reports exactly when it counts errors.
#include <cstdint>
#include <string_view>
#include <vector>

#include "shader_compiler/front/emslc.link.h"
#include "shader_compiler/front/emslc.parse.h"

namespace {

void check_ranges(const emslc::Node& n, size_t size) {
  if (n.start_byte > n.end_byte || n.end_byte > size) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  emslc::NodePtr module;
  int count = -1;
  std::vector<emslc::CompileError> errors;
  emslc::parse_module(module, text, 0, count, &errors);
  if (!module || count < 0) __builtin_trap();
  if ((count == 0) != errors.empty()) __builtin_trap();
  check_ranges(*module, size);
  for (const emslc::NodePtr& d : module->as<emslc::Module>().declarations) check_ranges(*d, size);
  for (const emslc::CompileError& e : errors)
    if (e.line < 0 || e.column < 0 || e.end_line < e.line) __builtin_trap();
  (void)emslc::dump_tree(module.get());
  std::vector<emslc::Diagnostic> diagnostics;
  emslc::link_namespaces(*module, diagnostics);
  (void)emslc::dump_tree(module.get());
  return 0;
}
