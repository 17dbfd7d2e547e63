#pragma once

// Test support for the plugin suites: the executable's plugin folder, where the build puts the
// test plugin and its variants, a project whose bin/x64/ holds copies of them, the lookup
// of a loaded plugin's exports, and the rows of the table-forwarding cases.

#include <dlfcn.h>

#include <filesystem>
#include <string>

#include "core/runtime/test/vorn.test.h"

#include <glm/glm.hpp>

#include "core/runtime/core/vorn.id.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/plugin/vorn.plugin.h"
#include "core/runtime/vorn.config.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

namespace vorn::plugin::testing {

namespace fs = std::filesystem;

// The executable's plugin folder, where the build puts the test plugin and its variants.
inline std::string exe_plugins() {
  char* exe = io::process_path();
  std::string path = exe ? exe : "";
  free(exe);
  return path.substr(0, path.rfind('/')) + "/bin/x64/";
}

// A project under a temporary folder whose bin/x64/ is the second plugin folder; each copy of
// the test plugin there is a library of its own (own counters), removed with the folder.
struct Project {
  vorn::test::TempDir tmp;
  std::string saved_root;
  std::string bin;

  Project() : saved_root(config::project_root() ? config::project_root() : "") {
    bin = tmp.path + "/bin/x64/";
    fs::create_directories(bin);
    config::set_project_root(tmp.path.c_str());
  }
  ~Project() { config::set_project_root(saved_root.c_str()); }

  std::string copy(const char* variant, const char* name, fs::perms perms = fs::perms(0755)) {
    std::string to = bin + name;
    fs::copy_file(exe_plugins() + variant, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, perms);
    return to;
  }
};

// An export of a loaded plugin, null when the plugin or the export is missing.
template <typename Fn>
Fn symbol(u32 plugin, const char* name) {
  const PluginRecord* r = find(plugin);
  return r ? (Fn)dlsym(r->handle, name) : nullptr;
}

// One slot's check in a table-forwarding case: its name and whether its effect matched the
// engine's own function called the same way.
struct Slot {
  const char* name;
  bool (*same)();
};

inline void check_rows(const char* table, const Slot* rows, size_t count) {
  for (size_t i = 0; i < count; ++i)
    VORN_CHECK("plugin.tables", std::string(table) + " / " + rows[i].name + ": the engine's own answer", rows[i].same());
}
template <size_t N>
void check_rows(const char* table, const Slot (&rows)[N]) {
  check_rows(table, rows, N);
}

// The table a plugin receives from request(id, 0).
template <typename Table>
const Table* requested(u32 id) {
  return (const Table*)api_request(id, 0);
}

// A slot's check over a case's own fixture, for rows that share one scene.
template <typename Scene>
struct SceneSlot {
  const char* name;
  bool (*same)(Scene&);
};
template <typename Scene, size_t N>
void check_rows(Scene& s, const char* table, const SceneSlot<Scene> (&rows)[N]) {
  for (const SceneSlot<Scene>& r : rows)
    VORN_CHECK("plugin.tables", std::string(table) + " / " + r.name + ": the engine's own answer", r.same(s));
}

// A table's four floats against the engine's vector, exactly.
inline bool same4(vnFloat4 a, glm::vec4 b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }
// A table's uuid against the engine's, word for word.
inline bool same_uuid(vnUUID a, const core::UUID& b) { return a.a == b.hi && a.b == b.lo; }

}  // namespace vorn::plugin::testing
