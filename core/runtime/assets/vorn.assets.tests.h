#pragma once

// Test support for the asset registry: a private registry for one test, and the test data
// under core/runtime/assets/fixtures.

#include <filesystem>
#include <string>

#include "core/runtime/assets/vorn.assets.h"
#include "core/runtime/assets/vorn.assets.internal.h"
#include "core/runtime/vorn.test.h"

namespace vorn::assets::testing {

// Sets the live registry (and its loaders) aside for an empty one, and puts it back at the
// end: handles, marks and loaders made by the test go with the private registry. Starts
// the module when the runtime has not.
struct ScopedRegistry {
  bool owned_module = !initialized();
  detail::Registry* saved = nullptr;

  ScopedRegistry() {
    if (owned_module) init();
    saved = detail::swap_registry(detail::create_registry(allocator()));
  }
  ~ScopedRegistry() {
    detail::destroy_registry(allocator(), detail::swap_registry(saved));
    if (owned_module) shutdown();
  }
  ScopedRegistry(const ScopedRegistry&) = delete;
  ScopedRegistry& operator=(const ScopedRegistry&) = delete;
};

// A file of the source tree by its path from the root: from the working folder when it is
// the tree, else from the tree's root.
inline std::string source_path(const char* relative) {
  if (std::filesystem::exists(relative)) return std::filesystem::absolute(relative).string();
  return (std::filesystem::path(vorn::test::source_root()) / relative).string();
}

}  // namespace vorn::assets::testing
