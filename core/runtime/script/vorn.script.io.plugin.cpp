// IO.plugin_load_(path, name) and IO.plugin_unload_(name): a script's explicit load of a native
// plugin (the host checks the path), under the name's id as both plugin and module id.

#include <cstring>

#include "core/runtime/core/vorn.id.h"
#include "core/runtime/plugin/vorn.plugin.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/script/vorn.script.io.h"

namespace vorn::script::io {

namespace {

void vorn_io_IO_plugin_load(WrenVM* vm) {
  const char* path = nullptr;
  const char* name = nullptr;
  if (!read_string(vm, 1, "path", &path) || !read_string(vm, 2, "name", &name)) return;
  ID32 id = core::id32(name);
  plugin::load(path, id, id);
  wrenSetSlotNull(vm, 0);
}

void vorn_io_IO_plugin_unload(WrenVM* vm) {
  const char* name = nullptr;
  if (!read_string(vm, 1, "name", &name)) return;
  wrenSetSlotBool(vm, 0, plugin::unload(core::id32(name)));
}

WrenForeignMethodFn bind_plugin(const char* class_name, bool is_static, const char* signature) {
  if (!is_static || strcmp(class_name, "IO") != 0) return nullptr;
  if (strcmp(signature, "plugin_load_(_,_)") == 0) return vorn_io_IO_plugin_load;
  if (strcmp(signature, "plugin_unload_(_)") == 0) return vorn_io_IO_plugin_unload;
  return nullptr;
}

}  // namespace

VORN_IO_SECTION(plugin_section, "plugin", bind_plugin, nullptr, nullptr);

}  // namespace vorn::script::io
