#pragma once

// Fixtures shared by the io suites.

#include <string>

#include "core/runtime/vorn.test.support.h"

namespace vorn::io::testing {

// The shared temporary folder, under the name the io and assets suites know.
using vorn::test::TempDir;

bool put(const std::string& path, const std::string& bytes);
std::string get(const std::string& path);
bool is_link(const std::string& path);

}  // namespace vorn::io::testing
