#include "core/runtime/assets/vorn.assets.sources.h"

#include <sys/stat.h>

#include <atomic>

namespace vorn::assets {

namespace {

constexpr size_t kKinds = sizeof kSourceCaps / sizeof kSourceCaps[0];

struct Caps {
  std::atomic<u64> bytes[kKinds];
  Caps() {
    for (size_t i = 0; i < kKinds; ++i) bytes[i].store(kSourceCaps[i].default_bytes, std::memory_order_relaxed);
  }
};

std::atomic<u64>& cap_of(SourceKind kind) {
  static Caps caps;
  return caps.bytes[(size_t)kind];
}

}  // namespace

u64 source_cap(SourceKind kind) { return cap_of(kind).load(std::memory_order_relaxed); }
void set_source_cap(SourceKind kind, u64 bytes) { cap_of(kind).store(bytes, std::memory_order_relaxed); }

std::string source_past_cap(SourceKind kind, const char* path) {
  struct stat st;
  if (!path || stat(path, &st) != 0) return {};
  const u64 cap = source_cap(kind);
  if ((u64)st.st_size <= cap) return {};
  return "`" + std::string(path) + "` is " + std::to_string((u64)st.st_size) + " bytes, more than the " +
         source_cap_row(kind).name + " source cap of " + std::to_string(cap) + " bytes";
}

}  // namespace vorn::assets
