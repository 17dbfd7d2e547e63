#pragma once

// Shared libraries the engine does not link but opens together on first use, and the table of
// functions it calls through: the versioned file names a link would record, with per-library
// overrides; one load attempt, kept (failed or not) until a file name changes; and the reason a
// load failed. The handles stay open for the life of the process. Any thread.

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace vorn::io {

struct LibraryName {
  const char* key;   // the name callers and tests use ("freetype")
  const char* file;  // the name a link against the headers records
};

template <class Api, int N>
class LibrarySet {
 public:
  // Looks the functions up through `symbol` and finishes the table; false when one is missing.
  using Fill = bool (*)(LibrarySet& set, void* const handles[N], Api& api);

  // `what` names the libraries in the reasons ("the font library ... could not be loaded").
  LibrarySet(const char* what, const LibraryName (&names)[N], Fill fill) : what_(what), names_(names), fill_(fill) {}

  // The table, opening the libraries on first use; null with the reason in *why (valid until a
  // file name changes) when a library is missing or lacks a function.
  const Api* get(const char** why = nullptr) {
    if (const Api* loaded = api_.load(std::memory_order_acquire)) return loaded;
    std::lock_guard<std::mutex> lock(mutex_);
    const Api* loaded = api_.load(std::memory_order_relaxed);
    if (!loaded && !failed_) {
      loaded = open();
      failed_ = loaded == nullptr;
      api_.store(loaded, std::memory_order_release);
    }
    if (!loaded && why) *why = why_;
    return loaded;
  }

  // The file a library is opened from; null for an unknown key.
  const char* file(const char* key) {
    int i = index(key);
    if (i < 0) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    return file_at(i);
  }

  // Points a library at another file (null: the usual name) and drops the table, unless `keep`
  // (checked under the set's lock) says the table is in use. False for an unknown key or kept.
  bool set_file(const char* key, const char* file, bool (*keep)() = nullptr) {
    int i = index(key);
    if (i < 0) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (keep && keep()) return false;
    files_[i] = file;
    failed_ = false;
    why_[0] = 0;
    api_.store(nullptr, std::memory_order_release);
    return true;
  }

  // For Fill: the function `name` of library `library`, or null after writing the reason.
  void* symbol(void* const handles[N], int library, const char* name) {
    void* found = dlsym(handles[library], name);
    if (!found) snprintf(why_, sizeof why_, "the %s library %s has no function %s", what_, file_at(library), name);
    return found;
  }

 private:
  int index(const char* key) const {
    for (int i = 0; i < N; ++i)
      if (key && strcmp(key, names_[i].key) == 0) return i;
    return -1;
  }
  const char* file_at(int i) const { return files_[i] ? files_[i] : names_[i].file; }

  // Opens the libraries in order and fills the table; null with the reason in why_.
  const Api* open() {
    void* handles[N] = {};
    for (int i = 0; i < N; ++i) {
      handles[i] = dlopen(file_at(i), RTLD_NOW | RTLD_LOCAL);
      if (!handles[i]) {
        const char* error = dlerror();
        snprintf(why_, sizeof why_, "the %s library %s could not be loaded (%s)", what_, file_at(i),
                 error ? error : "no reason given");
        return nullptr;
      }
    }
    Api api;
    if (!fill_(*this, handles, api)) return nullptr;
    table_ = api;
    return &table_;
  }

  const char* what_;
  const LibraryName (&names_)[N];
  Fill fill_;
  std::mutex mutex_;
  std::atomic<const Api*> api_{nullptr};
  bool failed_ = false;
  char why_[512] = {};
  const char* files_[N] = {};
  Api table_;
};

}  // namespace vorn::io
