// The renderer's shader library table: defining libraries from file bytes, removing them,
// section look-up and compute dispatch.

#include <cstring>

#include <spdlog/spdlog.h>

#include "core/runtime/render/vorn.render.h"
#include "core/runtime/render/vorn.render.internal.h"
#include "core/runtime/render/vorn.render.library.h"
#include "core/runtime/render/vorn.render.tick.h"

namespace vorn::render {

bool define_zede_library(ID32 id, const u8* bytes, i32 length) {
  Renderer* r = current();
  const char* name = internal::text_of(id);
  if (!r) {
    spdlog::error("vorn / render / shaders / library `{}` refused: no renderer\n", name);
    return false;
  }
  ZedeReadResult read = zede_library_read(r->_allocator, id, bytes, length);
  if (read.wrong_version) {
    spdlog::error("vorn / render / shaders / library `{}` meta version {} is not the expected {}, recompile shaders\n",
                  name, read.version, kZedeMetaVersion);
    return false;
  }
  if (!read.library) {
    spdlog::error("vorn / render / shaders / library `{}` refused: {}\n", name, read.error);
    return false;
  }
  spdlog::debug("vorn / render / shaders / loading zede library `{}`\n", name);
  ZEDELibrary* old = vn::hash::get(r->_libs, id, (ZEDELibrary*)nullptr);
  vn::hash::set(r->_libs, id, read.library);
  if (id == kMipmapLibrary) r->device->set_mipmap_library(read.library);
  if (id == kBuiltinLibrary) internal::define_gradient_atlas_block(r);
  // Users of the old records look them up again after a reload.
  zede_library_free(r->_allocator, old);
  log_zede_library(read.library);
  return true;
}

ID32 library_table_id(const Renderer* r, ID32 asset) {
  if (asset != kBuiltinLibrary && asset != kBuiltinFullLibrary) return asset;
  const bool full = r && r->_pass_full_draw_constants;
  return (asset == kBuiltinFullLibrary) == full ? kBuiltinLibrary : 0;
}

bool undefine_zede_library(ID32 id) {
  Renderer* r = current();
  ZEDELibrary* lib = r ? vn::hash::get(r->_libs, id, (ZEDELibrary*)nullptr) : nullptr;
  if (!lib) {
    spdlog::error("vorn / render / shaders / undefine: no library `{}`\n", internal::text_of(id));
    return false;
  }
  vn::hash::remove(r->_libs, id);
  if (id == kMipmapLibrary) r->device->set_mipmap_library(nullptr);
  zede_library_free(r->_allocator, lib);
  return true;
}

const ZEDELibrary* zede_library(ID32 id) {
  Renderer* r = current();
  return r ? vn::hash::get(r->_libs, id, (ZEDELibrary*)nullptr) : nullptr;
}

const ZEDEBackend* zede_library_section(ID32 backend, const ZEDELibrary* library) {
  const ZEDEBackend* section = library ? vn::hash::get(library->backends, backend, (ZEDEBackend*)nullptr) : nullptr;
  if (!section) {
    const char* b = internal::text_of(backend);
    const char* l = library ? internal::text_of(library->id) : "<none>";
    spdlog::error("failed to find backend `{:{}s}`, in library `{:{}s}`!\n", b, strlen(b), l, strlen(l));
  }
  return section;
}

bool dispatch(ID32 library, ID32 function, i32 x, i32 y, i32 z) {
  const ZEDELibrary* lib = zede_library(library);
  if (!lib) {
    spdlog::error("vorn / render / shaders / dispatch: no library `{}`\n", internal::text_of(library));
    return false;
  }
  current()->device->compute_dispatch(lib, function, x, y, z);
  return true;
}

}  // namespace vorn::render
