#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.core.h"
#include "core/runtime/core/vorn.memory.capture.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/vorn.runtime.streams.h"

namespace vorn::core {
vn::Allocator* g_core_alloc = nullptr;
vn::Allocator* alloc() { return g_core_alloc; }
}  // namespace vorn::core

namespace vorn::io {
vn::Allocator* g_io_alloc = nullptr;
vn::Allocator* alloc() { return g_io_alloc; }
}  // namespace vorn::io

namespace vorn::engine {

namespace {
constexpr u32 kScratchSize = 16777216;
constexpr u32 kBuddySize = 16777216;

bool tracking_requested() {
  const char* env = getenv("VORN_MEMORY_TRACK");
  if (env && env[0]) return true;
  struct stat sb;
  return stat("vorn.memory.track", &sb) == 0;
}
}  // namespace

int main(int argc, char** argv) {
  // Before anything opens a file: a closed standard stream must not lend its number to one.
  vorn::runtime::keep_standard_streams();
  vn::memory_init(kScratchSize);
  vn::create_buddy(kBuddySize);
  vorn::core::g_core_alloc = vn::create_scoped("core", "core/runtime/core/vorn.core", __LINE__);
  vorn::io::g_io_alloc = vn::create_scoped("io", "core/runtime/io/vorn.io", __LINE__);
  vorn::memory::install_hook();
  if (tracking_requested()) {
    printf("vorn / memory / tracking from process start (env or file)\n");
    vn::set_tracking(true);
  }

  int code = 0;
  {
    vn::ArenaAllocator<1024> arena(vn::scratch_allocator());
    u64 length = 0;
    for (int i = 0; i < argc; ++i) length += strlen(argv[i]) + 3;
    char* joined = (char*)arena.allocate(length + 1, 1, __FILE__, __func__, __LINE__);
    u64 o = 0;
    for (int i = 0; i < argc; ++i) {
      if (i > 0) joined[o++] = ' ';
      joined[o++] = '"';
      size_t n = strlen(argv[i]);
      memcpy(joined + o, argv[i], n);
      o += n;
      joined[o++] = '"';
    }
    joined[o] = 0;
    vorn::runtime::init(argc, argv, joined);
    code = vorn::runtime::exit_code();
  }
  return code;
}

void shutdown() {
  vorn::runtime::destroy();
  vn::destroy_scoped(vorn::io::g_io_alloc);
  vorn::io::g_io_alloc = nullptr;
  vn::destroy_scoped(vorn::core::g_core_alloc);
  vorn::core::g_core_alloc = nullptr;
  vn::memory_shutdown();
}

int run(int argc, char** argv) {
  int code = main(argc, argv);
  shutdown();
  return code;
}

}  // namespace vorn::engine
