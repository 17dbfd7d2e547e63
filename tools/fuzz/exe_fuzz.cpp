// The executable rewrite: any file is refused with a log line or rewritten in place, never
// read or written outside its bytes. The version-block writer also takes the input as a name
// and a version text.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.io.exe.h"
#include "tools/fuzz/fuzz_support.h"

namespace {
std::string g_path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vorn::fuzz::init();
  g_path = vorn::fuzz::temp_folder("vorn_exe_fuzz") + "/game.exe";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* file = fopen(g_path.c_str(), "wb");
  if (!file) abort();
  if (size && fwrite(data, 1, size, file) != size) abort();
  fclose(file);
  (void)vorn::io::modify_exe(g_path.c_str(), "Fuzz", "1.2.3-next.4", nullptr);

  std::string text((const char*)data, size < 512 ? size : 512);
  text = text.c_str();
  vn::Array<u8> block(vn::default_allocator());
  (void)vorn::io::exe_version_info(text.c_str(), text.c_str(), block);
  u16 numbers[4];
  vorn::io::parse_version_numbers(text.c_str(), numbers);
  return 0;
}
