// Shared start-up of the fuzz targets: the engine's default allocators, interned strings and
// a silent logger. Built into every target except the VN and blocks ones, which carry their own.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace vorn::fuzz {

// Memory, interning and logging, once per process (linked with the engine, its allocators too).
void init();

// A copy of exactly the input's bytes (plus the zero byte when asked), so that a read one past
// the end is caught.
inline std::vector<uint8_t> copy(const uint8_t* data, size_t size, bool zero = false) {
  std::vector<uint8_t> out(data, data + size);
  if (zero) out.push_back(0);
  out.shrink_to_fit();
  return out;
}

// A new private folder "<name>-XXXXXX" under TMPDIR (the seed runner's own folder), else /tmp;
// the process stops when it cannot be made.
inline std::string temp_folder(const char* name) {
  const char* tmp = getenv("TMPDIR");
  std::string p = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/" + name + "-XXXXXX";
  if (!mkdtemp(p.data())) abort();
  return p;
}

}  // namespace vorn::fuzz
