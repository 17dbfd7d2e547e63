#include "core/runtime/bind/vorn.gl.loader.h"

#include <cstring>

namespace vorn::gl {
// A named namespace: the batched builds compile several sources as one.
namespace loader_detail {

Functions loader_real = {};     // what the driver gave
Functions loader_counted = {};  // the same entry points behind a counting call
Functions loader_fn = {};       // one of the two, as the switch says
bool loader_loaded = false;
bool loader_counting = false;
i32 loader_version = 0;
u64 loader_calls = 0;

const Entry kLoaderEntries[] = {
#define VORN_GL_ROW(name, ret, params, version, extension) {"gl" #name, version, extension},
    VORN_GL_FUNCTIONS(VORN_GL_ROW)
#undef VORN_GL_ROW
};

template <auto Slot, typename F>
struct LoaderCounted;
template <auto Slot, typename R, typename... A>
struct LoaderCounted<Slot, R (*)(A...)> {
  static R call(A... a) {
    loader_calls += 1;
    return (loader_real.*Slot)(a...);
  }
};

void loader_build_counted() {
#define VORN_GL_COUNTED(name, ret, params, version, extension) \
  loader_counted.name = loader_real.name ? &LoaderCounted<&Functions::name, decltype(Functions::name)>::call : nullptr;
  VORN_GL_FUNCTIONS(VORN_GL_COUNTED)
#undef VORN_GL_COUNTED
}

void** loader_slot(Functions& f, i32 index) {
  // Functions holds one pointer per row, in row order.
  static_assert(sizeof(Functions) == sizeof(kLoaderEntries) / sizeof(kLoaderEntries[0]) * sizeof(void*));
  return reinterpret_cast<void**>(&f) + index;
}

bool loader_listed(const Functions& f, const char* name) {
  if (!f.GetIntegerv || !f.GetStringi || !name) return false;
  GLint count = 0;
  f.GetIntegerv(kNumExtensions, &count);
  for (GLint i = 0; i < count; ++i) {
    const u8* ext = f.GetStringi(kExtensions, (GLuint)i);
    if (ext && strcmp((const char*)ext, name) == 0) return true;
  }
  return false;
}

}  // namespace loader_detail
using namespace loader_detail;

const Entry* entries() { return kLoaderEntries; }
i32 entry_count() { return (i32)(sizeof(kLoaderEntries) / sizeof(kLoaderEntries[0])); }

bool load(GetProc get_proc) {
  unload();
  if (!get_proc) return false;
  Functions got = {};
  for (i32 i = 0; i < entry_count(); ++i) {
    *loader_slot(got, i) = get_proc(kLoaderEntries[i].name);
    if (!*loader_slot(got, i) && kLoaderEntries[i].version == 0) return false;
  }
  GLint major = 0, minor = 0;
  got.GetIntegerv(kMajorVersion, &major);
  got.GetIntegerv(kMinorVersion, &minor);
  i32 version = major * 10 + (minor > 9 ? 9 : minor);
  for (i32 i = 0; i < entry_count(); ++i) {
    const Entry& e = kLoaderEntries[i];
    if (e.version == 0 || version >= e.version) continue;
    if (!e.extension || !loader_listed(got, e.extension)) *loader_slot(got, i) = nullptr;
  }
  loader_real = got;
  loader_build_counted();
  loader_version = version;
  loader_loaded = true;
  loader_fn = loader_counting ? loader_counted : loader_real;
  return true;
}

void unload() {
  loader_real = {};
  loader_counted = {};
  loader_fn = {};
  loader_loaded = false;
  loader_version = 0;
}

Snapshot snapshot() { return Snapshot{loader_real, loader_version, loader_loaded}; }

void restore(const Snapshot& saved) {
  loader_real = saved.real;
  loader_build_counted();
  loader_version = saved.version;
  loader_loaded = saved.loaded;
  loader_fn = loader_counting ? loader_counted : loader_real;
}

bool loaded() { return loader_loaded; }
const Functions& fn() { return loader_fn; }
i32 context_version() { return loader_version; }
bool has_extension(const char* name) { return loader_listed(loader_real, name); }

void set_counting(bool on) {
  loader_counting = on;
  loader_fn = on ? loader_counted : loader_real;
}
bool counting() { return loader_counting; }
u64 calls() { return loader_calls; }
void reset_calls() { loader_calls = 0; }

}  // namespace vorn::gl
