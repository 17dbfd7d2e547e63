#include "core/runtime/io/vorn.fontlib.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace vorn::fontlib {

namespace {

struct FontLibraryName {
  const char* key;
  const char* file;  // the name a link against these libraries records
};
constexpr FontLibraryName kFontLibraries[kLibraryCount] = {
    {"freetype", "libfreetype.so.6"},
    {"harfbuzz", "libharfbuzz.so.0"},
};

struct FontLoader {
  std::mutex mutex;
  std::atomic<const Api*> api{nullptr};
  bool failed = false;  // the last load failed; kept until a library name changes
  char why[512] = {};
  const char* files[kLibraryCount] = {};  // overrides; null for the usual name
  Api table;
};

FontLoader& font_loader() {
  static FontLoader loader;
  return loader;
}

const char* file_of(const FontLoader& l, int library) {
  return l.files[library] ? l.files[library] : kFontLibraries[library].file;
}

int library_index(const char* key) {
  for (int i = 0; i < kLibraryCount; ++i)
    if (key && strcmp(key, kFontLibraries[i].key) == 0) return i;
  return -1;
}

// Opens the libraries and fills the table; null with the reason in l.why.
const Api* open_font_libraries(FontLoader& l) {
  void* handles[kLibraryCount] = {};
  for (int i = 0; i < kLibraryCount; ++i) {
    const char* file = file_of(l, i);
    handles[i] = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!handles[i]) {
      const char* error = dlerror();
      snprintf(l.why, sizeof l.why, "the font library %s could not be loaded (%s)", file, error ? error : "no reason given");
      return nullptr;
    }
  }
  Api api;
#define VORN_FONTLIB_LOOKUP(library, name)                                                                   \
  api.name = (decltype(api.name))dlsym(handles[library], #name);                                             \
  if (!api.name) {                                                                                           \
    snprintf(l.why, sizeof l.why, "the font library %s has no function %s", file_of(l, library), #name);     \
    return nullptr;                                                                                          \
  }
  VORN_FONTLIB_FUNCTIONS(VORN_FONTLIB_LOOKUP)
#undef VORN_FONTLIB_LOOKUP
  // The handles stay open for the life of the process: faces and fonts point into them.
  l.table = api;
  return &l.table;
}

}  // namespace

const Api* api(const char** why) {
  FontLoader& l = font_loader();
  if (const Api* loaded = l.api.load(std::memory_order_acquire)) return loaded;
  std::lock_guard<std::mutex> lock(l.mutex);
  const Api* loaded = l.api.load(std::memory_order_relaxed);
  if (!loaded && !l.failed) {
    loaded = open_font_libraries(l);
    l.failed = loaded == nullptr;
    l.api.store(loaded, std::memory_order_release);
  }
  if (!loaded && why) *why = l.why;
  return loaded;
}

const char* library_file(const char* library) {
  int i = library_index(library);
  if (i < 0) return nullptr;
  FontLoader& l = font_loader();
  std::lock_guard<std::mutex> lock(l.mutex);
  return file_of(l, i);
}

bool set_library_file(const char* library, const char* file) {
  int i = library_index(library);
  if (i < 0) return false;
  FontLoader& l = font_loader();
  std::lock_guard<std::mutex> lock(l.mutex);
  l.files[i] = file;
  l.failed = false;
  l.why[0] = 0;
  l.api.store(nullptr, std::memory_order_release);
  return true;
}

}  // namespace vorn::fontlib
