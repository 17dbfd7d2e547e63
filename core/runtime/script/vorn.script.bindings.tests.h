#pragma once

// Test support of the input, wire, net and process binding suites: a host-like VM that loads
// the engine's own module files (modules/vorn/assets) under their module names, and the text
// of an expression evaluated in a fiber with the modules imported.

#include <string>

#include "core/runtime/script/vorn.script.io.tests.h"
#include "core/runtime/blocks/vorn.blocks.tests.h"

namespace vorn::script::bindings_testing {

// "vorn: wire" -> "modules/vorn/assets/wire.wren".
inline std::string module_file(const std::string& name) {
  return "modules/vorn/assets/" + name.substr(6) + ".wren";
}

struct ModuleVM : io::testing::ScriptVM {
  std::string imports;  // import lines every eval starts with
  bool ok = true;       // every module loaded (so every foreign method bound)

  // Loads each module file in order; a dependency goes before its users.
  explicit ModuleVM(std::initializer_list<const char*> modules, std::string import_lines) : imports(std::move(import_lines)) {
    for (const char* name : modules) {
      std::string text = test::blocks_fixture::read_source(module_file(name).c_str());
      ok = ok && !text.empty() && interpret(name, text);
    }
    ok = ok && interpret("bindings_keep", "var Got = []\n");
  }
  // Runs source after the imports in a module of its own; false on any error.
  bool run(const std::string& source) {
    return interpret("bindings_run_" + std::to_string(next++), imports + "import \"bindings_keep\" for Got\n" + source);
  }
  // The text of the last line's expression after the lines before it ran, or "<error: ...>".
  std::string eval(const std::string& expr) {
    std::string module = "bindings_eval_" + std::to_string(next++);
    std::string source = imports + "import \"bindings_keep\" for Got\n" + io::testing::eval_source(expr);
    if (!interpret(module, source)) return "<compile or runtime error>";
    return text_of(module, "R");
  }
  double number(const std::string& expr) { return atof(eval(expr).c_str()); }
};

}  // namespace vorn::script::bindings_testing
