#include "tools/fuzz/fuzz_support.h"

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/strings/vorn.strings.intern.h"

#ifdef VORN_FUZZ_IN_ENGINE
// Linked with the engine: its allocators, which the engine's start-up sets.
namespace vorn::core {
extern vn::Allocator* g_core_alloc;
}  // namespace vorn::core
namespace vorn::io {
extern vn::Allocator* g_io_alloc;
}  // namespace vorn::io
#else
namespace vorn::core {
vn::Allocator* alloc() { return vn::default_allocator(); }
}  // namespace vorn::core
namespace vorn::io {
vn::Allocator* alloc() { return vn::default_allocator(); }
}  // namespace vorn::io
#endif

namespace vorn::fuzz {

void init() {
  static bool done = false;
  if (done) return;
  done = true;
  vn::memory_init(16u << 20);
  vorn::strings::init();
#ifdef VORN_FUZZ_IN_ENGINE
  if (!vorn::core::g_core_alloc) vorn::core::g_core_alloc = vn::default_allocator();
  if (!vorn::io::g_io_alloc) vorn::io::g_io_alloc = vn::default_allocator();
#endif
  spdlog::set_level(spdlog::level::off);
}

}  // namespace vorn::fuzz
