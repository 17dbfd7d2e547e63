#include "core/runtime/assets/vorn.assets.sources.h"

#include <sys/stat.h>

#include <atomic>

namespace vorn::assets {

namespace {

constexpr size_t kKinds = sizeof kSourceCaps / sizeof kSourceCaps[0];

std::atomic<u64> g_caps[kKinds] = {
    kSourceCaps[0].default_bytes, kSourceCaps[1].default_bytes, kSourceCaps[2].default_bytes,
    kSourceCaps[3].default_bytes, kSourceCaps[4].default_bytes,
};
static_assert(kKinds == 5, "a cap for each kind");

}  // namespace

u64 source_cap(SourceKind kind) { return g_caps[(size_t)kind].load(std::memory_order_relaxed); }
void set_source_cap(SourceKind kind, u64 bytes) { g_caps[(size_t)kind].store(bytes, std::memory_order_relaxed); }

std::string source_past_cap(SourceKind kind, const char* path) {
  struct stat st;
  if (!path || stat(path, &st) != 0) return {};
  const u64 cap = source_cap(kind);
  if ((u64)st.st_size <= cap) return {};
  return "`" + std::string(path) + "` is " + std::to_string((u64)st.st_size) + " bytes, more than the " +
         source_cap_row(kind).name + " source cap of " + std::to_string(cap) + " bytes";
}

}  // namespace vorn::assets
