// The per-frame libuv loop and the file watches on it.
#include <uv.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <unordered_map>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/runtime/assets/vorn.assets.db.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.core.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/strings/vorn.strings.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/profiler/vorn.profiler.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/wire/vorn.wire.h"

namespace vorn::runtime {

namespace {

struct Watch {
  char* path;
  i32 length;
  uv_fs_event_t* handle;
};

struct Recent {
  char path[4096];
  u8 code;
};

uv_loop_t* g_loop = nullptr;
u32 g_uv_tick = 0;
vn::Array<Watch>* g_watches = nullptr;
// For each folder, the watches at it or below it: a new watch is refused when there is one, a
// look-up instead of a pass over every watch (adding n folders took n² steps).
std::unordered_map<std::string, i32>* g_below = nullptr;
vn::Array<Recent>* g_recent = nullptr;
// The folders given to filewatch_add: the trees whose walks follow links only within them.
std::vector<std::string>* g_trees = nullptr;
i32 g_idle = 0;
blocks::BlockStruct g_changes = 0;

const char* const kEventText[5] = {"", "removed", "created", "changed", "renamed"};

constexpr const char kChangeType[] =
    "block = { fields = [\n"
    "  { name = \"path\" type = \"id32\" }\n"
    "  { name = \"root\" type = \"id32\" }\n"
    "  { name = \"name\" type = \"id32\" }\n"
    "  { name = \"event\" type = \"id32\" }\n"
    "] }\n";

void close_cb(uv_handle_t* handle) { free(handle); }

// The added folder a watched path lies in (the longest that holds it; the path itself when none).
std::string tree_of(const char* path) {
  std::string tree;
  if (g_trees)
    for (const std::string& t : *g_trees)
      if (t.size() > tree.size() && io::path_below(t.c_str(), path)) tree = t;
  return tree.empty() ? std::string(path) : tree;
}

// Whether the watch leaves out `path`, at or below the added folder `tree`: a dot name below
// `tree` and the project's deploy folder at its top, each with what lies below it. The folders
// above `tree` do not count (a project in "/home/me/.work/game" is watched).
bool left_out(const std::string& tree, const char* path) {
  const bool below = io::path_below(tree.c_str(), path);
  const char* rest = path + (below && tree != "/" ? tree.size() : 0);
  if (strstr(rest, "/.") != nullptr) return true;
  static constexpr char kDeploy[] = "/_vorn.deploy";
  constexpr size_t n = sizeof kDeploy - 1;
  return below && strncmp(rest, kDeploy, n) == 0 && (rest[n] == 0 || rest[n] == '/');
}

// A path that is a link the walk of its tree does not follow (assets::db::walk_follows, the
// asset index's own rule) gets no watch and no change row: warned, and true.
bool link_out_of_bounds(const char* path) {
  struct stat st;
  if (lstat(path, &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  io::LinkOut link;
  const std::string tree = tree_of(path);
  if (assets::db::walk_follows(tree.c_str(), path, &link)) return false;
  assets::db::warn_link_outside("io / filewatch", link, tree.c_str());
  return true;
}

// Counts a watch at `path` (delta 1) or takes it away (-1) for the folder and each one above.
void note_watch(const char* path, i32 delta) {
  std::string key(path);
  for (;;) {
    auto it = g_below->try_emplace(key, 0).first;
    it->second += delta;
    if (it->second <= 0) g_below->erase(it);
    const size_t slash = key.rfind('/');
    if (slash == std::string::npos || key == "/") break;
    key.resize(slash == 0 ? 1 : slash);
  }
}

void stop_watch(Watch& w) {
  note_watch(w.path, -1);
  spdlog::debug("vorn / io / filewatch / removed filewatch on `{}`\n", w.path);
  free(w.path);
  uv_fs_event_stop(w.handle);
  uv_close((uv_handle_t*)w.handle, close_cb);
}

void on_fs_event(uv_fs_event_t* handle, const char* filename, int events, int status);

}  // namespace

// --- loop --------------------------------------------------------------------------------------

bool init_uv() {
  if (g_loop) return true;
  uv_loop_t* loop = (uv_loop_t*)malloc(sizeof(uv_loop_t));
  int r = uv_loop_init(loop);
  if (r != 0) {
    spdlog::error("vorn / Engine / failed to initialize uv {}\n", uv_strerror(r));
    free(loop);
    return false;
  }
  g_loop = loop;
  g_uv_tick = frame::tick_on(frame::kSectionInternal, [](double) { tick_uv(); });
  spdlog::debug("vorn / Engine / initialized uv\n");
  return true;
}

void tick_uv() {
  if (!g_loop) return;
  profiler::push("vorn::runtime::tick_uv");
  uv_run(g_loop, UV_RUN_NOWAIT);
  profiler::pop();
}

void* uv_loop() { return g_loop; }

void init_filewatch() {
  if (g_watches) return;
  g_watches = VN_NEW_TAG(core::alloc(), "init", vn::Array<Watch>, core::alloc());
  g_below = new std::unordered_map<std::string, i32>();
  g_recent = VN_NEW_TAG(core::alloc(), "init", vn::Array<Recent>, core::alloc());
  g_trees = new std::vector<std::string>();
  g_idle = 0;
}

void shutdown_filewatch() {
  if (g_watches) {
    for (Watch& w : *g_watches) stop_watch(w);
    VN_DELETE(core::alloc(), g_watches);
    g_watches = nullptr;
    delete g_below;
    g_below = nullptr;
    delete g_trees;
    g_trees = nullptr;
  }
  if (g_recent) {
    VN_DELETE(core::alloc(), g_recent);
    g_recent = nullptr;
  }
  if (g_loop) {
    if (g_uv_tick && frame::ticks_initialized()) frame::tick_off(g_uv_tick);
    g_uv_tick = 0;
    // Let the close callbacks run, then release the loop.
    uv_run(g_loop, UV_RUN_NOWAIT);
    if (uv_loop_close(g_loop) == 0) free(g_loop);
    g_loop = nullptr;
  }
  if (blocks::initialized() && blocks::valid_block(g_changes)) blocks::destroy(g_changes);
  g_changes = 0;
}

// --- watches -----------------------------------------------------------------------------------

i32 watch_count() { return g_watches ? (i32)g_watches->count : 0; }
const char* watch_path(i32 i) { return g_watches && i >= 0 && i < (i32)g_watches->count ? (*g_watches)[i].path : nullptr; }

bool add_watch(const char* folder) {
  if (!g_watches || !g_loop || !folder) return false;
  char* path = strings::path_normalize(folder);
  if (!path) return false;
  u64 n = strlen(path);
  while (n > 1 && path[n - 1] == '/') path[--n] = 0;
  // A watch at the folder or below it already.
  if (g_below->count(path) != 0) {
    spdlog::debug("vorn / io / filewatch / filewatch on `{}` already present, skipping!\n", path);
    free(path);
    return false;
  }
  uv_fs_event_t* handle = (uv_fs_event_t*)malloc(sizeof(uv_fs_event_t));
  uv_fs_event_init(g_loop, handle);
  int r = uv_fs_event_start(handle, on_fs_event, path, 0);
  if (r != 0) {
    // Typically the inotify watch limit.
    spdlog::error("vorn / io / filewatch / failed to watch `{}`: {}\n", path, uv_strerror(r));
    uv_close((uv_handle_t*)handle, close_cb);
    free(path);
    return false;
  }
  spdlog::debug("vorn / io / filewatch / added filewatch on `{}`\n", path);
  vn::array::push(*g_watches, Watch{path, (i32)n, handle});
  note_watch(path, 1);
  return true;
}

bool remove_watch(const char* folder) {
  if (!g_watches || !folder) return false;
  spdlog::debug("vorn / io / filewatch / remove filewatch attempt on `{}`\n", folder);
  for (u64 i = 0; i < g_watches->count; ++i) {
    Watch& w = (*g_watches)[i];
    spdlog::debug("vorn / io / filewatch / check remove filewatch on `{}`\n", w.path);
    if (strcmp(w.path, folder) != 0) continue;
    stop_watch(w);
    vn::array::remove_swap(*g_watches, i);
    return true;
  }
  return false;
}

void filewatch_add(const char* folder) {
  if (!folder || !g_watches) return;
  spdlog::info("vorn / io / filewatch / adding ... `{}`\n", folder);
  add_watch(folder);
  char* norm = strings::path_normalize(folder);
  std::string tree = norm ? norm : folder;
  free(norm);
  while (tree.size() > 1 && tree.back() == '/') tree.pop_back();
  if (std::find(g_trees->begin(), g_trees->end(), tree) == g_trees->end()) g_trees->push_back(tree);
  // Links are followed only within the folder, as the asset index follows them; what cannot be
  // listed is left out, the rest watched.
  vn::Array<io::DirEntry> entries(core::alloc());
  std::vector<io::LinkOut> outside;
  std::vector<io::Unlisted> unlisted;
  io::list_directory_within(folder, true, entries, false, assets::db::walk_bounds(tree.c_str()), &outside, &unlisted);
  for (const io::LinkOut& link : outside)
    if (!left_out(tree, link.path.c_str())) assets::db::warn_link_outside("io / filewatch", link, tree.c_str());
  for (const io::Unlisted& u : unlisted)
    if (!left_out(tree, u.path.c_str())) assets::db::warn_unlisted("io / filewatch", u);
  for (const io::DirEntry& e : entries) {
    if (left_out(tree, e.path)) continue;
    spdlog::trace("vorn / io / filewatch / potential - `{}`\n", e.path);
    if (e.is_directory) {
      spdlog::trace("vorn / io / filewatch /   added potential - `{}`\n", e.path);
      add_watch(e.path);
    }
  }
  spdlog::info("vorn / io / filewatch / added `{}` paths\n", g_watches->count);
}

i32 filewatch_remove(const char* path) {
  if (!path || !g_watches) return 0;
  spdlog::info("vorn / io / filewatch / removing ... `{}`\n", path);
  char* norm = strings::path_normalize(path);
  if (!norm) return 0;
  i32 removed = 0;
  for (u64 i = 0; i < g_watches->count;) {
    Watch& w = (*g_watches)[i];
    // The folder itself, folders below it and the folders above it.
    if (io::path_below(norm, w.path) || io::path_below(w.path, norm)) {
      stop_watch(w);
      vn::array::remove_swap(*g_watches, i);
      ++removed;
    } else {
      ++i;
    }
  }
  for (size_t i = 0; g_trees && i < g_trees->size();) {
    const std::string& tree = (*g_trees)[i];
    if (io::path_below(norm, tree.c_str()) || io::path_below(tree.c_str(), norm))
      g_trees->erase(g_trees->begin() + (std::ptrdiff_t)i);
    else
      ++i;
  }
  free(norm);
  spdlog::info("vorn / io / filewatch / removed `{}` paths, now at `{}`\n", removed, g_watches->count);
  return removed;
}

// --- change rows -------------------------------------------------------------------------------

namespace {
constexpr ID32 kChangeTypeId = core::id32("vorn: runtime/filewatch.block");

bool ensure_change_block() {
  if (!blocks::initialized()) return false;
  if (blocks::valid_block(g_changes)) return true;
  if (!blocks::has_block(kChangeTypeId)) blocks::define(kChangeTypeId, kChangeType, sizeof(kChangeType) - 1);
  g_changes = blocks::create(kChangeTypeId);
  return blocks::valid_block(g_changes);
}
}  // namespace

u32 filewatch_block() { return blocks::initialized() && blocks::valid_block(g_changes) ? (u32)g_changes : 0; }

void record_change(const char* path, const char* root, const char* name, const char* text) {
  if (!path || !path[0] || !strings::initialized() || !ensure_change_block()) return;
  ID32 id = strings::add(path);
  if (!strings::get(id)) return;
  if (blocks::get_instance_index(g_changes, id) >= 0) return;
  spdlog::info("vorn / io / filewatch / changed `{}` ({})\n", path, text);
  blocks::BlockInstance inst = blocks::add(g_changes, id);
  auto set = [&](const char* field, ID32 value) {
    i32 f = blocks::get_field_index(g_changes, core::hash_32(field, (u32)strlen(field)));
    if (f >= 0) blocks::field_set<u32>(g_changes, inst, f, -1, value);
  };
  set("path", id);
  set("root", strings::add(root ? root : ""));
  set("name", strings::add(name ? name : ""));
  set("event", strings::add(text ? text : ""));
}

void filewatch_send_changes() {
  if (!blocks::initialized() || !blocks::valid_block(g_changes)) return;
  i32 count = blocks::instance_count(g_changes);
  if (count <= 0 || !wire::running()) return;
  spdlog::debug("vorn / io / filewatch / sending `vorn.assets.watch` for {} file(s)\n", count);
  wire::send(wire::make_id("vorn.assets.watch"), 0, (u32)g_changes, 0, 0);
}

void filewatch_clear_changes() {
  if (!blocks::initialized() || !blocks::valid_block(g_changes)) return;
  blocks::clear(g_changes);
  blocks::ensure_current_layout(g_changes);
}

void filewatch_idle_step() {
  i32 taken = g_idle++;
  if (taken > 0) {
    if (g_recent) vn::array::clear(*g_recent);
    g_idle = 0;
  }
}

namespace {

void on_fs_event(uv_fs_event_t* handle, const char* filename, int events, int status) {
  (void)status;
  char folder[4096];
  size_t size = sizeof folder;
  if (uv_fs_event_getpath(handle, folder, &size) != 0) return;
  folder[size < sizeof folder ? size : sizeof folder - 1] = 0;
  const char* name = filename ? filename : "";
  if (strncmp(name, ".log.", 5) == 0) return;
  char* joined = strings::path_join(folder, name);
  char* full = joined ? strings::path_normalize(joined) : nullptr;
  free(joined);
  if (!full) return;
  bool exists = io::exists(full);
  bool is_dir = exists && io::is_directory(full);
  bool rename = (events & UV_RENAME) != 0, change = (events & UV_CHANGE) != 0;
  u8 code = 4;
  bool removal = false;
  if (rename && !change) {
    code = exists ? 2 : 1;
    removal = !exists;
  } else if (change) {
    code = 3;
  }
  // The watched folder's own change (its mode) comes named by the folder's name, as if a file
  // inside it: no such file, so no row.
  const char* base = strrchr(folder, '/');
  if (code == 3 && !exists && strcmp(name, base ? base + 1 : folder) == 0) {
    free(full);
    return;
  }
  spdlog::trace("vorn / io / filewatch / path `{}` - event `{}`\n", full, kEventText[code]);
  if (g_recent) {
    for (const Recent& r : *g_recent) {
      bool same_path = strncmp(r.path, full, 4096) == 0, same_code = r.code == code;
      spdlog::trace(
          "vorn / io / filewatch / check path `{}` - event `{}` - (`{}`) same path? `{}` same type? `{}` against `{}` - "
          "`{}`\n",
          full, kEventText[code], code, same_path, same_code, r.path, r.code);
      if (same_path && same_code) {
        free(full);
        return;
      }
    }
    // A removal ends what was made at the path, and a creation what was removed: the folder
    // made again at once is a new one, to be watched, not a repeat.
    if (code == 1 || code == 2)
      for (u64 i = 0; i < g_recent->count;) {
        const Recent& r = g_recent->items[i];
        if (r.code == 3 - code && strncmp(r.path, full, 4096) == 0)
          vn::array::remove_swap(*g_recent, i);
        else
          ++i;
      }
    Recent rec{};
    strncpy(rec.path, full, sizeof rec.path - 1);
    rec.code = code;
    vn::array::push(*g_recent, rec);
  }
  // A link that leads out of the watched folders and the asset roots is not followed (a
  // repeat of its event was folded above, so it is warned about once).
  if (code != 1 && link_out_of_bounds(full)) {
    g_idle = 0;
    free(full);
    return;
  }
  if ((code == 3 || code == 2) && !is_dir) record_change(full, folder, name, kEventText[code]);
  // A new folder the listing would leave out gets no watch either.
  if (code == 2 && is_dir && !left_out(tree_of(full), full))
    add_watch(full);
  else if (removal)
    remove_watch(full);
  g_idle = 0;
  free(full);
}

}  // namespace

}  // namespace vorn::runtime
