#include "core/runtime/bind/vorn.gl.loader.h"

#include <cstring>

namespace vorn::gl {
namespace {
Functions g_fn = {};
}

bool load(void* (*get_proc)(const char* name)) {
  if (!get_proc) return false;
  struct Entry {
    const char* name;
    void** slot;
  };
  const Entry entries[] = {
      {"glClearColor", (void**)&g_fn.ClearColor},         {"glClear", (void**)&g_fn.Clear},
      {"glGetString", (void**)&g_fn.GetString},           {"glGetStringi", (void**)&g_fn.GetStringi},
      {"glGetIntegerv", (void**)&g_fn.GetIntegerv},       {"glGenVertexArrays", (void**)&g_fn.GenVertexArrays},
      {"glBindVertexArray", (void**)&g_fn.BindVertexArray}, {"glEnable", (void**)&g_fn.Enable},
  };
  bool ok = true;
  for (const Entry& e : entries) {
    *e.slot = get_proc(e.name);
    if (!*e.slot) ok = false;
  }
  return ok;
}

const Functions& fn() { return g_fn; }

bool has_extension(const char* name) {
  if (!g_fn.GetIntegerv || !g_fn.GetStringi || !name) return false;
  GLint count = 0;
  g_fn.GetIntegerv(kNumExtensions, &count);
  for (GLint i = 0; i < count; ++i) {
    const u8* ext = g_fn.GetStringi(kExtensions, (GLuint)i);
    if (ext && strcmp((const char*)ext, name) == 0) return true;
  }
  return false;
}

}  // namespace vorn::gl
