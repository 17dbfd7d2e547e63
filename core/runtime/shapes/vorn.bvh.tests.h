#pragma once

// Helpers shared by the "bvh" suite's sources.

#include "core/runtime/shapes/vorn.bvh.internal.h"

namespace vorn::bvh::test {

// Starts the BVH module when it is not running and stops it again at the end, so a case
// leaves the module as it found it.
struct ModuleScope {
  bool started;
  ModuleScope() : started(state() == nullptr) { init(); }
  ~ModuleScope() {
    if (started) shutdown();
  }
  ModuleScope(const ModuleScope&) = delete;
  ModuleScope& operator=(const ModuleScope&) = delete;
};

// A unit box centred at c.
inline void unit_at(const float3& c, float3& min, float3& max) {
  min = c - float3(0.5f);
  max = c + float3(0.5f);
}

}  // namespace vorn::bvh::test
