// libFuzzer entry over the module roots reader: any bytes as a project's "vorn.project/modules.vn"
// (written into a private folder) are collected as search roots, or skipped with a log line,
// promptly. Every root collected is an absolute, simplified path, and each one only once.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.io.h"
#include "tools/fuzz/fuzz_support.h"

#ifndef VORN_FUZZ_IN_ENGINE  // the engine's own folders when linked with it
// No application or preferences folder: only the project's file is read.
namespace vorn::io {
const char* app_directory() { return nullptr; }
char* prefs_directory(const char*, const char*) { return nullptr; }
}  // namespace vorn::io
#endif  // VORN_FUZZ_IN_ENGINE

namespace {

std::string g_root;  // the private project folder
std::string g_file;  // its vorn.project/modules.vn

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vorn::fuzz::init();
  g_root = vorn::fuzz::temp_folder("vorn_module_roots_fuzz");
  vorn::io::make_directory((g_root + "/vorn.project").c_str());
  g_file = g_root + "/vorn.project/modules.vn";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = fopen(g_file.c_str(), "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  vn::Array<vorn::io::ModuleRoot> roots(vn::default_allocator());
  vorn::io::modules::collect_source(g_file.c_str(), g_root.c_str(), "project", roots);
  std::set<std::string> seen;
  for (const vorn::io::ModuleRoot& r : roots) {
    if (!r.path || r.path[0] != '/' || strstr(r.path, "/../") || strstr(r.path, "/./")) __builtin_trap();
    if (!seen.insert(r.path).second) __builtin_trap();
  }
  return 0;
}
