#pragma once

// For suites of the plugin host: a fresh host for the life of a case, the engine's own host
// put back afterwards.

#include <string>

namespace vorn::plugin {

struct ScopedHost {
  ScopedHost();
  ~ScopedHost();
  ScopedHost(const ScopedHost&) = delete;
  ScopedHost& operator=(const ScopedHost&) = delete;

 private:
  void* saved_;
};

}  // namespace vorn::plugin
