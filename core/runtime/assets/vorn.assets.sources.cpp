#include "core/runtime/assets/vorn.assets.sources.h"

#include <sys/stat.h>

#include <atomic>

#include "core/runtime/io/vorn.io.h"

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

std::atomic<void (*)(const char*)> g_checked{nullptr};

std::string past_cap(SourceKind kind, const char* path, u64 size, u64 cap) {
  return "`" + std::string(path) + "` is " + std::to_string(size) + " bytes, more than the " +
         source_cap_row(kind).name + " source cap of " + std::to_string(cap) + " bytes";
}

}  // namespace

u64 source_cap(SourceKind kind) { return cap_of(kind).load(std::memory_order_relaxed); }
void set_source_cap(SourceKind kind, u64 bytes) { cap_of(kind).store(bytes, std::memory_order_relaxed); }

std::string source_past_cap(SourceKind kind, const char* path) {
  struct stat st;
  if (!path || stat(path, &st) != 0) return {};
  const u64 cap = source_cap(kind);
  if ((u64)st.st_size > cap) return past_cap(kind, path, (u64)st.st_size, cap);
  if (void (*hook)(const char*) = g_checked.load()) hook(path);
  return {};
}

u8* read_source(SourceKind kind, const char* path, u64* out_size, std::string* why, bool* past) {
  const u64 cap = source_cap(kind);
  u64 size = 0;
  bool over = false;
  u8* bytes = path ? io::read_file_within(path, cap, &size, &over) : nullptr;
  if (out_size) *out_size = bytes ? size : 0;
  if (past) *past = over;
  if (!bytes && why)
    *why = over ? past_cap(kind, path, size, cap) : "`" + std::string(path ? path : "(null)") + "` cannot be read";
  return bytes;
}

void set_size_checked_hook(void (*hook)(const char* path)) { g_checked.store(hook); }

}  // namespace vorn::assets
