#pragma once

// Test support for suites that drive the input module: a fresh module for one case.

#include "core/runtime/input/vorn.input.h"

namespace vorn::input::testing {

// A fresh input module for one case. When start-up already runs the module it is
// restarted clean and left running; otherwise the case owns it and ends it.
struct Fresh {
  bool owned;
  Fresh() : owned(!initialized()) {
    if (!owned) shutdown();
    init();
  }
  ~Fresh() {
    if (owned) shutdown();
  }
  Fresh(const Fresh&) = delete;
  Fresh& operator=(const Fresh&) = delete;
};

}  // namespace vorn::input::testing
