// libFuzzer entry over the shader library reader: every input must be read or refused
// without touching a byte outside it or leaking, and a library that reads must hold together.
#include <cstdint>
#include <cstring>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/render/vorn.render.library.h"
#include "tools/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn::render;
  vorn::fuzz::init();
  std::vector<uint8_t> bytes = vorn::fuzz::copy(data, size);
  vn::Allocator* a = vn::default_allocator();
  const vorn::ID32 id = vorn::core::id32("fuzz: shader/library");
  ZedeReadResult r = zede_library_read(a, id, size ? bytes.data() : nullptr, (int64_t)size);
  if (!r.library) {
    if (r.error.empty()) __builtin_trap();
    return 0;
  }
  if (r.wrong_version || r.library->id != id || memcmp(bytes.data(), "EMSLMETA", 8) != 0) __builtin_trap();
  for (const auto& section : r.library->backends)
    for (const auto& f : section.value->functions) {
      const ZEDEFunction* fn = f.value;
      if (fn->code_size < 0 || (uint64_t)fn->code_size > size || fn->code[fn->code_size] != 0) __builtin_trap();
      for (const ZEDEInput* in : fn->inputs)
        if (in->library_id != id || in->rate > 3) __builtin_trap();
    }
  log_zede_library(r.library);
  zede_library_free(a, r.library);
  return 0;
}
