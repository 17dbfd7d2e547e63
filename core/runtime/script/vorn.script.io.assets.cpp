// IO statics for the project's asset database: the default database on the project folder
// and the roots of the project's modules. Module names "<module>: path" resolve through the
// roots of the default database.

#include <cstring>
#include <iterator>
#include <string>

#include "core/runtime/assets/vorn.assets.db.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/script/vorn.script.io.h"
#include "core/runtime/vorn.runtime.usage.h"

namespace vorn::script::io {

u32 init_default_asset_db(const char* project_folder) {
  if (!assets::initialized()) assets::init();
  u32 db = assets::db::init();
  assets::db::set_mode(db, 0);
  assets::db::set_default(db);
  assets::db::define_root(db, project_folder, "", "");
  // What the engine writes into a project is no asset of it: its log folder and release parcels.
  const std::string parcels = std::string(runtime::kReleaseParcelFolder) + "/*";
  const char* outputs[] = {"vorn.project/logs/*", parcels.c_str()};
  assets::db::add_ignore(db, outputs, (i32)std::size(outputs));
  return db;
}

namespace {

// "init_default_asset_db(_)": a new database, mode 0, made the default, with the project
// folder as root 0 (no subpath, no prefix) and the engine's outputs in it ignored. The handle
// as a number.
void vorn_io_IO_init_default_asset_db(WrenVM* vm) {
  const char* project = slot_text(vm, 1);
  if (!project) {
    abort_fiber(vm, "vorn / io / init_default_asset_db expects the project folder as a string");
    return;
  }
  wrenSetSlotDouble(vm, 0, (double)init_default_asset_db(project));
}

// "db_define_root(_,_,_,_)": database handle, path, subpath, prefix; the root's index (-1
// for a handle that is not live).
void vorn_io_IO_db_define_root(WrenVM* vm) {
  const char* message = "vorn / io / db_define_root expects a database handle";
  u32 db = 0;
  if (wrenGetSlotType(vm, 1) != WREN_TYPE_NUM) {
    abort_fiber(vm, message);
    return;
  }
  if (!slot_plain(vm, 1, message, &db)) return;
  const char* path = slot_text(vm, 2);
  const char* subpath = slot_text(vm, 3);
  const char* prefix = slot_text(vm, 4);
  if (!path || !subpath || !prefix) {
    abort_fiber(vm, "vorn / io / db_define_root expects the path, subpath and prefix as strings");
    return;
  }
  wrenSetSlotDouble(vm, 0, (double)assets::db::define_root(db, path, subpath, prefix));
}

WrenForeignMethodFn assets_method(const char* class_name, bool is_static, const char* signature) {
  if (!is_static || strcmp(class_name, "IO") != 0) return nullptr;
  if (strcmp(signature, "init_default_asset_db(_)") == 0) return vorn_io_IO_init_default_asset_db;
  if (strcmp(signature, "db_define_root(_,_,_,_)") == 0) return vorn_io_IO_db_define_root;
  return nullptr;
}

// The host asks the default database for the folder of a module prefix ("vorn: ").
const char* default_root_folder(const char* prefix) {
  return assets::db::root_path(assets::db::get_default(), prefix);
}

const bool g_roots_installed = [] {
  ModuleSources sources = module_sources();
  sources.root_folder = default_root_folder;
  set_module_sources(sources);
  return true;
}();

}  // namespace

VORN_IO_SECTION(assets, "assets", assets_method, nullptr, nullptr);

}  // namespace vorn::script::io
