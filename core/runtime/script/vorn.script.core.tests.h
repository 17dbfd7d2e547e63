#pragma once

// Test harness for the core-module classes: a VM configured like the host's with the core
// classes installed, module runs and fiber evaluations, and readers of printed number lists.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "core/runtime/script/vorn.script.h"
#include "core/runtime/test/vorn.test.support.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.runtime.h"

namespace vorn::script::core_tests {

using vorn::test::ArgumentSweep;
using vorn::test::one_bad_argument;
using vorn::test::sweep_call;

inline int g_quit_code = -1;
inline void capture_quit(int code) { g_quit_code = code; }

inline constexpr const char* kImports =
    "import \"vorn: bytes\" for Bytes, Floats, Uint16, Uint32\n"
    "import \"vorn: math\" for Math\n"
    "import \"vorn: string\" for Str, Loc\n"
    "import \"vorn: id\" for ID\n"
    "import \"vorn: settings\" for Settings\n"
    "import \"vorn: config\" for Config\n"
    "import \"vorn: frame\" for Frame\n";

// A VM configured like the host's with the core classes installed; quits are recorded.
struct CoreVM {
  WrenVM* vm;
  int cases = 0;
  CoreVM() {
    if (!vorn::strings::initialized()) vorn::strings::init();
    g_quit_code = -1;
    set_quit_fn(capture_quit);
    add_core_classes();
    WrenConfiguration config;
    configure(config);
    vm = wrenNewVM(&config);
  }
  ~CoreVM() {
    release_frame_callbacks(vm);
    wrenFreeVM(vm);
    set_quit_fn(nullptr);
  }
  // Runs a module body after the imports.
  bool run(const char* module, const std::string& body) {
    std::string src = std::string(kImports) + body;
    return wrenInterpret(vm, module, src.c_str()) == WREN_RESULT_SUCCESS;
  }
  // The toString of a fiber running `body` (a function body), or "!" and the fiber's error.
  // `prelude` is module-level code before the fiber (imports of other test modules).
  std::string eval(const std::string& body, const std::string& prelude = "") {
    char module[32];
    snprintf(module, sizeof(module), "core_case_%d", cases++);
    std::string src = prelude + "\nvar CaseFiber_ = Fiber.new {\n" + body +
                      "\n}\nvar CaseResult_ = CaseFiber_.try()\n"
                      "var Out = CaseFiber_.error != null ? \"!\" + CaseFiber_.error.toString : CaseResult_.toString\n";
    if (!run(module, src)) return "<compile error>";
    std::string out = get(module, "Out");
    wrenUnloadModule(vm, module);
    return out;
  }
  std::string get(const char* module, const char* name) {
    wrenEnsureSlots(vm, 1);
    wrenGetVariable(vm, module, name, 0);
    switch (wrenGetSlotType(vm, 0)) {
      case WREN_TYPE_STRING: {
        int length = 0;
        const char* text = wrenGetSlotBytes(vm, 0, &length);
        return std::string(text, (size_t)length);
      }
      case WREN_TYPE_NUM: {
        char buf[64];
        snprintf(buf, sizeof(buf), "%.17g", wrenGetSlotDouble(vm, 0));
        return buf;
      }
      case WREN_TYPE_BOOL:
        return wrenGetSlotBool(vm, 0) ? "true" : "false";
      case WREN_TYPE_NULL:
        return "null";
      default:
        return "<other>";
    }
  }
  double number(const char* module, const char* name) {
    wrenEnsureSlots(vm, 1);
    wrenGetVariable(vm, module, name, 0);
    return wrenGetSlotType(vm, 0) == WREN_TYPE_NUM ? wrenGetSlotDouble(vm, 0) : NAN;
  }
};

// Each call runs with its good arguments, and aborts its fiber with any one argument replaced
// by `bad`; `setup` runs in the fiber before each call, `prelude` at module level.
inline void check_argument_sweep(const char* suite, CoreVM& t, const vorn::test::ArgumentSweep& c, const std::string& bad,
                                 const std::string& setup = "", const std::string& prelude = "") {
  std::string good = t.eval(setup + "return " + vorn::test::sweep_call(c), prelude);
  VORN_CHECK(suite, vorn::test::sweep_call(c) + " runs (got " + good + ")", good.rfind("!", 0) != 0 && good != "<compile error>");
  for (const std::string& call : vorn::test::one_bad_argument(c, bad)) {
    std::string got = t.eval(setup + "return " + call, prelude);
    VORN_CHECK(suite, call + " aborts (got " + got + ")", got.rfind("!", 0) == 0);
  }
}

inline void step(double dt) {
  vorn::runtime::advance_clock(dt);
  vorn::runtime::tick_callbacks(dt);
}

// Parses "[a, b, c]" into numbers; "nan" entries give NaN.
inline std::vector<double> numbers(const std::string& list) {
  std::vector<double> out;
  if (list.size() < 2 || list.front() != '[') return out;
  std::string inner = list.substr(1, list.size() - 2);
  std::stringstream ss(inner);
  std::string item;
  while (std::getline(ss, item, ',')) out.push_back(item.find("nan") != std::string::npos ? NAN : atof(item.c_str()));
  return out;
}

inline bool near(const std::string& list, std::vector<double> expect, double tolerance = 1e-6) {
  std::vector<double> got = numbers(list);
  if (got.size() != expect.size()) return false;
  for (size_t i = 0; i < got.size(); ++i)
    if (!(std::fabs(got[i] - expect[i]) <= tolerance)) return false;
  return true;
}

}  // namespace vorn::script::core_tests
