#pragma once

// A VM configured like the host's that holds the engine's world module files, for the world
// binding benchmarks.

#include <string>

#include "core/runtime/script/vorn.script.h"
#include "core/runtime/vorn.blocks.tests.h"
#include "core/runtime/world/vorn.world.tests.h"

namespace vorn::bench {

// The new VM; *ok is false when a module did not load.
inline WrenVM* new_world_script_vm(bool* ok) {
  WrenConfiguration config;
  script::configure(config);
  WrenVM* vm = wrenNewVM(&config);
  *ok = true;
  for (const auto& m : world::test_support::kWorldModuleFiles) {
    std::string source = test::blocks_fixture::read_source(m[1]);
    *ok = *ok && !source.empty() && wrenInterpret(vm, m[0], source.c_str()) == WREN_RESULT_SUCCESS;
  }
  return vm;
}

}  // namespace vorn::bench
