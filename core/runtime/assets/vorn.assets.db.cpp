#include "core/runtime/assets/vorn.assets.db.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/parray.h"
#include "core/runtime/strings/vorn.strings.intern.h"

namespace vorn::assets {

namespace {

constexpr char kTimesFolder[] = "/.vorn";
constexpr char kTimesFile[] = "/.vorn.assets.times.vn";

struct State {
  vn::Allocator* allocator = nullptr;
  parray<DBData*>* databases = nullptr;
  u32 default_db = 0;
};

State g;
std::mutex g_pool_lock;

// The stable interned copy of a text (null when interning is not running).
const char* intern(const char* text, u64 length) {
  if (!strings::initialized()) return nullptr;
  return strings::find_text(strings::add(text, (u32)length));
}
const char* intern(const char* text) { return intern(text, strlen(text)); }

// path, then "/" and subpath when the subpath is not empty; malloc'd.
char* folder_text(const DBRoot& root) {
  size_t path_length = strlen(root.path), sub_length = strlen(root.subpath);
  char* out = (char*)malloc(path_length + sub_length + 2);
  memcpy(out, root.path, path_length);
  size_t o = path_length;
  if (sub_length) {
    out[o++] = '/';
    memcpy(out + o, root.subpath, sub_length);
    o += sub_length;
  }
  out[o] = 0;
  return out;
}

const DBRoot* find_root(u32 handle, const char* prefix) {
  DBData* db = db::data(handle);
  if (!db || !prefix) return nullptr;
  for (const DBRoot& root : db->roots)
    if (strcmp(root.prefix, prefix) == 0) return &root;
  return nullptr;
}

}  // namespace

void init() {
  std::lock_guard<std::mutex> lock(g_pool_lock);
  if (g.databases) return;
  g.allocator = vn::create_scoped("assets", "core/runtime/assets/vorn.assets", __LINE__);
  g.databases = VN_NEW(g.allocator, parray<DBData*>, g.allocator);
  g.default_db = 0;
}

void shutdown() {
  std::lock_guard<std::mutex> lock(g_pool_lock);
  if (!g.databases) return;
  for (DBData* db : *g.databases) VN_DELETE(g.allocator, db);
  VN_DELETE(g.allocator, g.databases);
  g.databases = nullptr;
  g.default_db = 0;
  vn::destroy_scoped(g.allocator);
  g.allocator = nullptr;
}

bool initialized() { return g.databases != nullptr; }
vn::Allocator* alloc() { return g.allocator; }

namespace db {

u32 init() {
  std::lock_guard<std::mutex> lock(g_pool_lock);
  if (!g.databases) return 0;
  DBData* db = VN_NEW(g.allocator, DBData, g.allocator);
  u32 handle = parray<DBData*>::add(*g.databases, db);
  if (!handle) {
    VN_DELETE(g.allocator, db);
    return 0;
  }
  db->handle = handle;
  if (g.default_db == 0) g.default_db = handle;
  return handle;
}

bool destroy(u32 handle) {
  std::lock_guard<std::mutex> lock(g_pool_lock);
  if (!g.databases || !parray<DBData*>::valid(*g.databases, handle)) return false;
  DBData* db = (*g.databases)[handle];
  parray<DBData*>::remove(*g.databases, handle, nullptr);
  VN_DELETE(g.allocator, db);
  return true;
}

DBData* data(u32 handle) {
  if (!g.databases || !parray<DBData*>::valid(*g.databases, handle)) return nullptr;
  return (*g.databases)[handle];
}

void collect(vn::Array<DBData*>& out) {
  vn::array::clear(out);
  std::lock_guard<std::mutex> lock(g_pool_lock);
  if (!g.databases) return;
  for (DBData* db : *g.databases)
    if (db) vn::array::push(out, db);
}

u32 get_default() { return g.default_db; }
void set_default(u32 handle) { g.default_db = handle; }

void set_mode(u32 handle, i32 mode) {
  if (DBData* db = data(handle)) db->mode = mode;
}

i32 define_root(u32 handle, const char* path, const char* subpath, const char* prefix) {
  DBData* db = data(handle);
  if (!db || !path || !subpath || !prefix) return -1;
  DBRoot root;
  root.index = (i32)vn::array::size(db->roots);
  root.path = intern(path);
  root.subpath = intern(subpath);
  root.prefix = intern(prefix);
  if (!root.path || !root.subpath || !root.prefix) {
    spdlog::error("vorn / assets / define root `{}` needs the string table\n", path);
    return -1;
  }
  // The times folder exists from the start, even before the root folder does; a failure is
  // logged and the root is still defined.
  size_t path_length = strlen(path);
  char* times = (char*)malloc(path_length + sizeof(kTimesFolder) + sizeof(kTimesFile));
  memcpy(times, path, path_length);
  memcpy(times + path_length, kTimesFolder, sizeof(kTimesFolder));
  if (io::make_directory(times) != 0)
    spdlog::error("vorn / assets / failed to create the times folder `{}`\n", times);
  memcpy(times + path_length + sizeof(kTimesFolder) - 1, kTimesFile, sizeof(kTimesFile));
  root.times_path = intern(times);
  free(times);
  vn::array::push(db->roots, root);
  spdlog::debug("vorn / assets / define root `{}` `{}` subpath `{}` prefix `{}` times `{}`\n", root.index, root.path,
                root.subpath, root.prefix, root.times_path);
  return root.index;
}

i32 root_index(u32 handle, const char* prefix) {
  const DBRoot* root = find_root(handle, prefix);
  return root ? root->index : -1;
}

const char* root_path(u32 handle, const char* prefix) {
  const DBRoot* root = find_root(handle, prefix);
  if (!root) return nullptr;
  char* text = folder_text(*root);
  const char* interned = intern(text);
  free(text);
  return interned;
}

}  // namespace db
}  // namespace vorn::assets
