#include "tools/fuzz/fuzz_support.h"

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::core {
vn::Allocator* alloc() { return vn::default_allocator(); }
}  // namespace vorn::core
namespace vorn::io {
vn::Allocator* alloc() { return vn::default_allocator(); }
}  // namespace vorn::io

namespace vorn::fuzz {

void init() {
  static bool done = false;
  if (done) return;
  done = true;
  vn::memory_init(16u << 20);
  vorn::strings::init();
  spdlog::set_level(spdlog::level::off);
}

}  // namespace vorn::fuzz
