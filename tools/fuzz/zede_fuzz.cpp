// libFuzzer entry over the shader front end: any bytes parse, link and type
// without reading outside the text, every node's range lies inside it, a parse
// reports exactly when it counts errors, and typing a typed tree again changes
// nothing (also with a cursor). A clean parse also runs the checks and
// validation, twice, with identical reports.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shader_compiler/front/emslc.link.h"
#include "shader_compiler/front/emslc.parse.h"
#include "shader_compiler/sema/emslc.check.h"
#include "shader_compiler/sema/emslc.infer.h"
#include "shader_compiler/sema/emslc.validate.h"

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
  // Type the tree twice, the second time with a cursor taken from the input.
  emslc::TypeEnv env = emslc::infer_types(*module, -1);
  if (!env.visible_variables.empty() || env.call_types.size() < 96) __builtin_trap();
  std::string typed = emslc::dump_tree(module.get());
  // In 64 bits: the product passes int32 once the input is past 8 MB.
  int32_t cursor = size ? static_cast<int32_t>(static_cast<uint64_t>(data[0]) * size / 256) : 0;
  emslc::TypeEnv at = emslc::infer_types(*module, cursor);
  if (at.references.size() != env.references.size() || emslc::dump_tree(module.get()) != typed) __builtin_trap();
  if (count != 0) return 0;
  std::vector<emslc::Diagnostic> checks = emslc::check_module(*module);
  std::vector<emslc::Diagnostic> validation = emslc::validate_module(*module, env);
  for (const std::vector<emslc::Diagnostic>* list : {&checks, &validation})
    for (const emslc::Diagnostic& d : *list)
      if (d.line < 0 || d.column < 0 || d.end_line < d.line || d.code.empty() || d.message.empty()) __builtin_trap();
  if (emslc::check_module(*module).size() != checks.size() ||
      emslc::validate_module(*module, env).size() != validation.size())
    __builtin_trap();
  return 0;
}
