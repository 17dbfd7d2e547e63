// Settings files: any text is loaded (or refused by the VN parser) without touching memory
// outside it, and the keys it set read back.
#include <string>

#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/core/vorn.id.h"
#include "tools/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vorn::fuzz::init();
  vorn::settings::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes = vorn::fuzz::copy(data, size);
  vorn::settings::load("fuzz.settings.vn", (const char*)bytes.data(), bytes.size());
  for (const char* key : {"a", "a.b", "engine.render.vsync", "x"}) {
    vorn::ID32 id = vorn::core::id32(key);
    (void)vorn::settings::get_number(id, 0.0);
    u64 n = 0;
    if (const char* s = vorn::settings::get_string(id, nullptr, &n))
      if (strlen(s) > n) __builtin_trap();
  }
  return 0;
}
