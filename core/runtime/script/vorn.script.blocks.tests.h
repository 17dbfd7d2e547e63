#pragma once

// Test helpers of the "vorn: blocks" suites: the block store with its fixture types and a VM
// holding the module compiled from the engine's module file, and tables of script cases.

#include <cstring>
#include <string>

#include "core/runtime/script/vorn.script.h"
#include "core/runtime/script/vorn.script.io.tests.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.tests.h"
#include "core/runtime/test/vorn.test.h"

namespace vorn::script::blocks::testing {

inline constexpr const char* kBlocksImport = "import \"vorn: blocks\" for Block, BlockAnim\n";

struct BlocksScript {
  vorn::test::blocks_fixture::Scope scope;
  vorn::script::io::testing::ScriptVM script;
  bool module_ok = false;
  int cases = 0;
  BlocksScript() {
    std::string source = vorn::test::blocks_fixture::read_source("modules/vorn/assets/blocks.wren");
    module_ok = !source.empty() && script.interpret("vorn: blocks", source);
  }
  // Script functions that listeners still hold are released before the VM goes.
  ~BlocksScript() { release_script_functions(script.vm); }
  static void define(const char* name, const char* text) { vorn::blocks::define(vorn::strings::add(name), text, strlen(text)); }
  // The text of the last line's value after the lines before it ran in a fiber;
  // "<error: ...>" with the fiber's error.
  std::string eval(const std::string& lines) {
    std::string module = "blocks_case_" + std::to_string(cases++);
    if (!script.interpret(module, kBlocksImport + vorn::script::io::testing::eval_source(lines))) return "<compile error>";
    return script.text_of(module, "R");
  }
  // Runs lines as a module of their own (module variables stay for later reads).
  bool run(const std::string& module, const std::string& lines) { return script.interpret(module, kBlocksImport + lines); }
};

// A script case: lines run after a shared setup, and the text the last line's value gives.
struct EvalCase {
  const char* lines;
  const char* expect;
};

inline void check_cases(const char* suite, BlocksScript& t, const std::string& setup, const EvalCase* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    std::string got = t.eval(setup + cases[i].lines);
    VORN_CHECK(suite, std::string(cases[i].lines) + " -> " + cases[i].expect + " (got " + got + ")", got == cases[i].expect);
  }
}

}  // namespace vorn::script::blocks::testing
