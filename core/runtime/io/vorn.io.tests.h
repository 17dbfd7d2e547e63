#pragma once

// Fixtures shared by the io suites.

#include <string>

#include "core/runtime/test/vorn.test.support.h"

namespace vorn::io::testing {

// The shared temporary folder, under the name the io and assets suites know.
using vorn::test::TempDir;

// Whole-file writes and reads, and whether a path is a symbolic link (vorn.test.support.h).
inline bool put(const std::string& path, const std::string& bytes) { return vorn::test::put_file(path, bytes); }
inline std::string get(const std::string& path) { return vorn::test::get_file(path); }
inline bool is_link(const std::string& path) { return vorn::test::is_link(path); }

}  // namespace vorn::io::testing
