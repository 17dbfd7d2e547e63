// The plugin host: library loading with its checks (the ABI record read from the library's file
// first), the registry and its broadcasts, the request protocol with the module directory, and
// the output-range helper of the entries.

#include "core/runtime/plugin/vorn.plugin.h"

#include <dlfcn.h>
#include <link.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/runtime/assets/vorn.assets.parcel.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/plugin/vorn.plugin.elf.h"
#include "core/runtime/plugin/vorn.plugin.testing.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/vorn.config.h"
#include "core/runtime/world/vorn.world.transform.plugin.h"

namespace vorn::plugin {

static_assert(core::id32(VN_PLUGIN_SLOT_LIST_TEXT) == VN_PLUGIN_SLOT_HASH,
              "the slot lists changed: update VN_PLUGIN_SLOT_HASH in vorn_plugin.h");
static_assert(core::id32("runtime") == kRuntimeId && core::id32("wren") == kWrenId);
static_assert(core::id32("world_transform") == kWorldTransformTableId);

namespace {

struct Registration {
  const PluginRecord* plugin;
  RemoveFn remove;
  u32 owner;
  u32 handle;
};

struct Host {
  vn::Allocator* allocator = nullptr;
  std::vector<PluginRecord*>* registry = nullptr;  // registry order: removal moves the last entry in
  std::vector<Registration>* registrations = nullptr;
  PluginRecord* loading = nullptr;  // the record whose init runs, not yet in the registry
  bool ready = false;
};
Host g;
// Records of plugins still loaded at shutdown: their libraries stay mapped and their code may
// still be bound in the VM, so they live on for the rest of the process (a list never freed, so
// they stay reachable after static destructors too).
std::vector<PluginRecord*>* const g_retired = new std::vector<PluginRecord*>();
std::atomic<u64> g_read_limit{kLibraryReadLimit};

void free_methods(PluginRecord* r) {
  for (i32 i = 0; i < r->method_count; ++i) {
    free(r->methods[i].class_name);
    free(r->methods[i].signature);
  }
  r->method_count = 0;
}

i32 index_of(u32 id) {
  if (!g.registry) return -1;
  for (size_t i = 0; i < g.registry->size(); ++i)
    if ((*g.registry)[i]->plugin_id == id) return (i32)i;
  return -1;
}

void remove_at(i32 i) {
  auto& r = *g.registry;
  r[(size_t)i] = r.back();
  r.pop_back();
}

// The plugin folder under `base` ("<base>/bin/x64") by its real path with a '/' at its end,
// empty when it is missing. When that real path lies outside every folder of `bounds`, `link`
// names the link on the way that leads out (`bin`, else `x64`).
std::string folder(const std::string& base, const io::LinkBounds& bounds, io::LinkOut& link) {
  if (base.empty()) return {};
  std::string dir = base + "/bin/x64", real;
  if (!io::real_path(dir.c_str(), real)) return {};
  link = io::LinkOut{};
  if (!bounds.holds(real.c_str())) {
    for (const std::string& step : {base + "/bin", dir}) {
      struct stat st;
      if (lstat(step.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && io::link_leads_out(step.c_str(), bounds, &link))
        break;
    }
    if (link.path.empty()) link = io::LinkOut{dir, real, true};
  }
  return real + "/";
}

std::string dirname_of(const std::string& path) {
  size_t cut = path.rfind('/');
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

}  // namespace

u64 library_read_limit() { return g_read_limit.load(std::memory_order_relaxed); }
void set_library_read_limit(u64 bytes) { g_read_limit.store(bytes, std::memory_order_relaxed); }

// A unit asset's library loads under the unit's id, its methods for the unit's "module".
static void install_hooks() {
  assets::set_plugin_loader(
      [](const char* path, ID32 unit, ID32 module) { return load(path, unit, module).handle != nullptr; });
  script::set_plugin_binder(find_method);
}

std::string checked_library_path(const char* path, std::string* why) {
  auto refuse = [&](const char* reason) {
    if (why) *why = reason;
    return std::string();
  };
  if (!path || path[0] != '/') return refuse("not in a plugin folder");
  char resolved[PATH_MAX];
  if (!realpath(path, resolved)) return refuse("not in a plugin folder");
  std::string file(resolved);
  char* exe = io::process_path();
  std::string exe_dir = exe ? dirname_of(exe) : std::string();
  free(exe);
  const char* project = config::project_root();
  std::string project_dir = project && project[0] ? dirname_of(std::string(project) + "/") : std::string();
  // A plugin folder counts only while its real path lies beside the executable or in the project.
  io::LinkBounds bounds;
  for (const std::string& base : {exe_dir, project_dir})
    if (!base.empty()) bounds.add(base.c_str());
  bool inside = false;
  io::LinkOut out_link;
  for (const std::string& base : {exe_dir, project_dir}) {
    io::LinkOut link;
    std::string dir = folder(base, bounds, link);
    if (dir.empty() || file.size() <= dir.size() || file.compare(0, dir.size(), dir) != 0 ||
        file.find('/', dir.size()) != std::string::npos)
      continue;
    if (link.path.empty())
      inside = true;
    else if (out_link.path.empty())
      out_link = link;
  }
  if (!inside && !out_link.path.empty()) {
    if (why)
      *why = "`" + out_link.path + "` links to `" + out_link.target +
             "`, outside the project and the executable's folder: not followed, no library there is loaded. Put the "
             "plugin libraries in the project's own `bin/x64` folder (a folder, not a link) or in the one beside the "
             "executable";
    return std::string();
  }
  if (!inside) return refuse("not in a plugin folder");
  std::string name = file.substr(file.rfind('/') + 1);
  if (name.size() <= 6 || name.compare(0, 3, "lib") != 0 || name.compare(name.size() - 3, 3, ".so") != 0)
    return refuse("a plugin library is named lib*.so");
  struct stat st;
  if (stat(resolved, &st) != 0 || !S_ISREG(st.st_mode)) return refuse("not a regular file");
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return refuse("writable by group or others");
  return file;
}

// Whether `size` bytes from `ops` lie inside the object or section of the mapped library that
// holds `ops` (found in the library's file `image`); `why` says what is wrong otherwise.
static bool ops_object_fits(void* handle, const void* ops, ElfSource& image, u32 size, std::string& why) {
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map) {
    why = "cannot be placed in the library";
    return false;
  }
  const uintptr_t at = (uintptr_t)ops - (uintptr_t)map->l_addr;
  u64 start = 0, end = 0;
  if (!object_extent(image, at, start, end, why)) return false;
  if (end - at < size) {
    why = "holds " + std::to_string(end - at) + " bytes where the record says " + std::to_string(size);
    return false;
  }
  return true;
}

void init() {
  if (g.registry) return;
  g.allocator = VN_CREATE_SCOPED("plugin");
  g.registry = new std::vector<PluginRecord*>();
  g.registrations = new std::vector<Registration>();
  g.ready = false;
  install_hooks();
}

bool initialized() { return g.registry != nullptr; }

vn::Allocator* alloc() { return g.allocator; }

void call_ready(PluginRecord* r) {
  if (r && r->handle && r->ops && r->ops->ready) r->ops->ready(r);
}
void call_tick(PluginRecord* r) {
  if (r && r->handle && r->ops && r->ops->tick) r->ops->tick(r);
}
void call_shutdown(PluginRecord* r) {
  if (r && r->handle && r->ops && r->ops->shutdown) r->ops->shutdown(r);
}

void ready() {
  g.ready = true;
  if (!g.registry) return;
  for (size_t i = 0; i < g.registry->size(); ++i) call_ready((*g.registry)[i]);
}

void tick() {
  if (!g.registry) return;
  for (size_t i = 0; i < g.registry->size(); ++i) call_tick((*g.registry)[i]);
}

void shutdown() {
  if (!g.registry) return;
  for (size_t i = 0; i < g.registry->size(); ++i) call_shutdown((*g.registry)[i]);
  for (PluginRecord* r : *g.registry) g_retired->push_back(r);
  delete g.registry;
  g.registry = nullptr;
  // The libraries stay mapped: what they registered stays valid.
  delete g.registrations;
  g.registrations = nullptr;
  vn::destroy_scoped(g.allocator);
  g.allocator = nullptr;
  g.ready = false;
  assets::set_plugin_loader(nullptr);
  script::set_plugin_binder(nullptr);
}

const PluginRecord* find(u32 plugin_id) {
  i32 i = index_of(plugin_id);
  return i < 0 ? nullptr : (*g.registry)[(size_t)i];
}

PluginRecord load(const char* path, u32 plugin_id, u32 module) {
  PluginRecord none;
  memset(&none, 0, sizeof none);
  if (!g.registry) {
    spdlog::error("vorn / plugin / no plugin registry: `{}` not loaded\n", path ? path : "");
    return none;
  }
  // Id 0 names no plugin: unload refuses it, so a record under it could never go.
  if (plugin_id == 0) {
    spdlog::error("vorn / plugin / refused `{}`: plugin id 0 is reserved\n", path ? path : "");
    return none;
  }
  std::string why;
  std::string file = checked_library_path(path, &why);
  if (file.empty()) {
    spdlog::error("vorn / plugin / refused `{}`: {}\n", path ? path : "", why);
    return none;
  }
  // The record is read from the file, so a library of another ABI never runs a line of its code.
  // Only the headers and the sections they name are read, under the read limit.
  vnPluginAbi abi;
  ElfFile image(file.c_str(), library_read_limit());
  if (!image.opened()) why = "cannot be read";
  if (!image.opened() || !read_abi_record(image, abi, why)) {
    spdlog::error("vorn / plugin / refused `{}`: {}\n", path, why);
    return none;
  }
  const vnPluginAbi want{VN_PLUGIN_ABI_MAGIC, VN_PLUGIN_INTERFACE_VERSION, VN_PLUGIN_SLOT_HASH,
                         (u32)sizeof(vnPluginOps), (u32)sizeof(void*)};
  if (memcmp(&abi, &want, sizeof want) != 0) {
    spdlog::error(
        "vorn / plugin / refused `{}`: ABI magic {:#x} version {} slots {:#x} ops {} pointer {}, the engine has "
        "magic {:#x} version {} slots {:#x} ops {} pointer {}\n",
        path, abi.magic, abi.interface_version, abi.slot_hash, abi.ops_size, abi.pointer_size, want.magic,
        want.interface_version, want.slot_hash, want.ops_size, want.pointer_size);
    return none;
  }
  spdlog::info("vorn / plugin / loading `{}`\n", path);
  dlerror();
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* err = dlerror();
    spdlog::error("{}\n", err ? err : "");
    spdlog::error("vorn / plugin / failed to load `{}`\n", path);
    return none;
  }
  dlerror();
  using InitFn = const vnPluginOps* (*)(int);
  InitFn entry = (InitFn)dlsym(handle, "vorn_plugin_init");
  if (!entry) {
    const char* err = dlerror();
    spdlog::error("unable to load plugin `{}`, vorn_plugin_init not found\n", path);
    spdlog::error("{}\n", err ? err : "");
    dlclose(handle);
    return none;
  }
  // The ops object must hold the record's ops_size bytes within what holds it in the library
  // (its symbol, else its section), before the host reads a field of it.
  const vnPluginOps* ops = entry(0);
  if (ops && !ops_object_fits(handle, ops, image, abi.ops_size, why)) {
    spdlog::error("vorn / plugin / refused `{}`: the ops object vorn_plugin_init answers {}\n", path, why);
    dlclose(handle);
    return none;
  }
  // A plugin under the same id goes first, with its registrations.
  if (index_of(plugin_id) >= 0) unload(plugin_id);

  PluginRecord* r = (PluginRecord*)calloc(1, sizeof(PluginRecord));
  r->plugin_id = plugin_id;
  r->module = module;
  r->handle = handle;
  snprintf(r->path, sizeof r->path, "%s", file.c_str());
  Dl_info where;
  r->base = dladdr((const void*)entry, &where) ? where.dli_fbase : nullptr;
  r->ops = ops;
  if (r->ops && r->ops->init) {
    spdlog::info("vorn / plugin / init `{}`\n", path);
    g.loading = r;
    r->ops->init(r, &api_request);
    g.loading = nullptr;
    spdlog::info("vorn / plugin / init done `{}`\n", path);
  } else {
    spdlog::info("vorn / plugin / no init fn `{}`\n", path);
  }
  if (g.ready) {
    spdlog::info("vorn / plugin / ready (immediate) `{}`\n", path);
    call_ready(r);
  }
  g.registry->push_back(r);
  return *r;
}

bool unload(u32 plugin_id) {
  i32 i = index_of(plugin_id);
  if (i < 0 || plugin_id == 0) {
    spdlog::error("plugin not found to have been loaded? {}\n", plugin_id);
    return false;
  }
  PluginRecord* r = (*g.registry)[(size_t)i];
  remove_at(i);
  call_shutdown(r);
  free_methods(r);
  // What it registered and did not remove itself goes before its code does.
  auto& regs = *g.registrations;
  std::vector<Registration> left;
  for (size_t k = 0; k < regs.size();) {
    if (regs[k].plugin == r) {
      left.push_back(regs[k]);
      regs[k] = regs.back();
      regs.pop_back();
    } else {
      ++k;
    }
  }
  for (const Registration& reg : left) reg.remove(reg.owner, reg.handle);
  // A method the VM bound may still be called: keep such a library mapped.
  if (r->bound) {
    void* pin = dlopen(r->path, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    if (pin) dlclose(pin);
  }
  dlclose(r->handle);
  free(r);
  return true;
}

void* api_request(u32 module, u32 version) {
  spdlog::debug("vorn / runtime / API requested {} @ {}\n", module, (i32)version);
  if (module == kRuntimeId) return nullptr;
  if (module == kWrenId) return (void*)wren_table(version);
  return api_table(module, version);
}

// Each table answers null for a version it does not know.
void* api_table(u32 module, u32 version) {
  switch (module) {
    case kWorldTransformTableId:
      return version == 0 ? (void*)&world_transform_table() : nullptr;
    case VN_ASSETS_ID:
      return (void*)assets_table(version);
    case VN_ASSETS_DB_ID:
      return (void*)assets_db_table(version);
    case VN_ASSETS_GET_ID:
      return (void*)assets_get_table(version);
    case VN_AUDIO_ID:
      return (void*)audio_table(version);
    case VN_BLOCKS_ANIM_ID:
      return (void*)blocks_anim_table(version);
    case VN_COLORS_ID:
      return (void*)colors_table(version);
    case VN_CONFIG_ID:
      return (void*)config_table(version);
    case VN_CORE_ID:
      return (void*)core_table(version);
    case VN_CURVE_ID:
      return (void*)curve_table(version);
    case VN_EASING_ID:
      return (void*)easing_table(version);
    case VN_FRAME_ID:
      return (void*)frame_table(version);
    case VN_GEOMETRY_ID:
      return (void*)geometry_table(version);
    case VN_BYTES_ID:
      return (void*)bytes_table(version);
    case VN_BLOCKS_ID:
      return (void*)blocks_table(version);
    case VN_WORLD_ANIM_ID:
      return (void*)world_anim_table(version);
    case VN_WORLD_ID:
      return (void*)world_table(version);
    case VN_WORLD_CAMERA_ID:
      return (void*)world_camera_table(version);
    case VN_WORLD_ENTITY_ID:
      return (void*)world_entity_table(version);
    case VN_WORLD_MODIFIER_ID:
      return (void*)world_modifier_table(version);
    case VN_WORLD_PROTOTYPE_ID:
      return (void*)world_prototype_table(version);
    case VN_WORLD_SCENE_ID:
      return (void*)world_scene_table(version);
    case VN_RENDER_ID:
      return (void*)render_table(version);
    case VN_RENDER_ATLAS_ID:
      return (void*)render_atlas_table(version);
    case VN_RENDER_CLIP_ID:
      return (void*)render_clip_table(version);
    case VN_RENDER_FONT_ID:
      return (void*)render_font_table(version);
    case VN_RENDER_GEOMETRY_ID:
      return (void*)render_geometry_table(version);
    case VN_RENDER_IMAGE_ID:
      return (void*)render_image_table(version);
    case VN_RENDER_MATERIAL_ID:
      return (void*)render_material_table(version);
    case VN_RENDER_MATERIAL_INPUT_BLOCK_ID:
      return (void*)render_material_input_block_table(version);
    case VN_RENDER_POSE_ID:
      return (void*)render_pose_table(version);
    case VN_RENDER_POSE_GRAPH_ID:
      return (void*)render_pose_graph_table(version);
    case VN_RENDER_POSE_NODE_ID:
      return (void*)render_pose_node_table(version);
    case VN_RENDER_SKELETON_ID:
      return (void*)render_skeleton_table(version);
    case VN_RENDER_SKIN_ID:
      return (void*)render_skin_table(version);
    case VN_ASSETS_MESH_CONTENT_ID:
      return (void*)assets_mesh_content_table(version);
    case VN_EDIT_ID:
      return (void*)edit_table(version);
    case VN_INPUT_ID:
      return (void*)input_table(version);
    case VN_IO_ID:
      return (void*)io_table(version);
    case VN_NET_ID:
      return (void*)net_table(version);
    case VN_PROCESS_ID:
      return (void*)process_table(version);
    case VN_STREAM_ID:
      return (void*)stream_table(version);
    case VN_RANDOM_ID:
      return (void*)random_table(version);
    case VN_LOC_ID:
      return (void*)loc_table(version);
    case VN_MARKS_ID:
      return (void*)marks_table(version);
    case VN_PLOT_ID:
      return (void*)plot_table(version);
    case VN_SET_ID:
      return (void*)set_table(version);
    case VN_SETTINGS_ID:
      return (void*)settings_table(version);
    case VN_STRINGS_ID:
      return (void*)strings_table(version);
    case VN_TASKS_ID:
      return (void*)tasks_table(version);
    case VN_TOGGLE_ID:
      return (void*)toggle_table(version);
    case VN_WIRE_ID:
      return (void*)wire_table(version);
    case VN_WORLD_NAV_ID:
      return (void*)world_nav_table(version);
    case VN_WORLD_SHAPE_ID:
      return (void*)world_shape_table(version);
    case VN_WORLD_SKELETON_ID:
      return (void*)world_skeleton_table(version);
    case VN_WORLD_SKIN_ID:
      return (void*)world_skin_table(version);
    case VN_WORLD_TAGS_ID:
      return (void*)world_tags_table(version);
    case VN_WORLD_VFX_ID:
      return (void*)world_vfx_table(version);
    case VN_WORLD_VOLUME_ID:
      return (void*)world_volume_table(version);
    case VN_WORLD_SPRITE_ID:
      return (void*)world_sprite_table(version);
    case VN_WORLD_TEXT_ID:
      return (void*)world_text_table(version);
    case VN_WORLD_TILES_ID:
      return (void*)world_tiles_table(version);
    case VN_RENDER_TEXT_ID:
      return (void*)render_text_table(version);
    case VN_RENDER_TEXT_STYLE_ID:
      return (void*)render_text_style_table(version);
    case VN_DRAW_ID:
      return (void*)draw_table(version);
    case VN_WORLD_MESH_ID:
      return (void*)world_mesh_table(version);
    case VN_WORLD_UI_ID:
      return (void*)world_ui_table(version);
    default:
      return nullptr;  // modules whose tables are not built yet
  }
}

void track(const void* callback, RemoveFn remove, u32 owner, u32 handle) {
  if (!g.registrations || !callback || !remove || !handle) return;
  Dl_info where;
  if (!dladdr(callback, &where) || !where.dli_fbase) return;
  const PluginRecord* plugin = nullptr;
  if (g.loading && g.loading->base == where.dli_fbase) plugin = g.loading;
  for (size_t i = 0; !plugin && i < g.registry->size(); ++i)
    if ((*g.registry)[i]->base == where.dli_fbase) plugin = (*g.registry)[i];
  if (plugin) g.registrations->push_back({plugin, remove, owner, handle});
}

void untrack(RemoveFn remove, u32 owner, u32 handle) {
  if (!g.registrations) return;
  auto& regs = *g.registrations;
  for (size_t k = 0; k < regs.size(); ++k)
    if (regs[k].remove == remove && regs[k].owner == owner && regs[k].handle == handle) {
      regs[k] = regs.back();
      regs.pop_back();
      return;
    }
}

u32 tracked_count(u32 plugin_id) {
  const PluginRecord* r = find(plugin_id);
  u32 n = 0;
  if (r && g.registrations)
    for (const Registration& reg : *g.registrations) n += reg.plugin == r;
  return n;
}


}  // namespace vorn::plugin

namespace vorn::plugin {

// The registry's record at an index in registry order, null past the end (the script lookup).
const PluginRecord* registry_at(u32 index) {
  if (!g.registry || index >= g.registry->size()) return nullptr;
  return (*g.registry)[index];
}

ScopedHost::ScopedHost() {
  saved_ = new Host(g);
  g = Host{};
  init();
}

ScopedHost::~ScopedHost() {
  shutdown();
  g = *static_cast<Host*>(saved_);
  delete static_cast<Host*>(saved_);
  if (g.registry) install_hooks();
}

void mark_bound(const PluginRecord* record) { const_cast<PluginRecord*>(record)->bound = true; }

}  // namespace vorn::plugin

