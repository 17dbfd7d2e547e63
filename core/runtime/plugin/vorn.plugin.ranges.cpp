// Output ranges: what the engine appends to a plugin's vnRange (a separate file, so that the
// ranges fuzz target links it without the plugin host).
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/runtime/plugin/vorn.plugin.h"

namespace vorn::plugin {

bool range_append(vnRange* out, const void* elements, u64 n, u64 size, const char* entry) {
  if (!out) return false;
  if (out->element_size != size) {
    static std::vector<std::string> logged;
    std::string key(entry ? entry : "");
    bool seen = false;
    for (const std::string& k : logged) seen = seen || k == key;
    if (!seen) {
      logged.push_back(key);
      spdlog::error("vorn / plugin / {}: element_size {} where {} is expected, nothing written\n", key,
                    out->element_size, size);
    }
    return false;
  }
  if (n == 0) return true;
  if (size == 0) return false;
  // What the range says it holds must be storage that can exist before anything is added.
  if (out->count > out->capacity || out->capacity > UINT64_MAX / size || (out->capacity && !out->data)) return false;
  if (out->count > UINT64_MAX - n || n > UINT64_MAX / size) return false;
  u64 need = out->count + n;
  if (need > out->capacity) {
    u64 cap = out->capacity ? out->capacity : 8;
    while (cap < need) {
      if (cap > UINT64_MAX / 2) return false;
      cap *= 2;
    }
    if (cap > UINT64_MAX / size) return false;
    void* grown = realloc(out->data, cap * size);
    if (!grown) return false;
    out->data = grown;
    out->capacity = cap;
  }
  memcpy((u8*)out->data + out->count * size, elements, n * size);
  out->count = need;
  return true;
}

}  // namespace vorn::plugin
