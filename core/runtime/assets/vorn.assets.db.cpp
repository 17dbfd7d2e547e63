#include "core/runtime/assets/vorn.assets.db.h"
#include "core/runtime/assets/vorn.assets.internal.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/core/vn/parray.h"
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
  return strings::keep(text, (u32)length);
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

template <typename T>
void free_owned_arrays(vn::Allocator* a, vn::Hash<vn::Array<T>*>& map) {
  for (auto& e : map) VN_DELETE(a, e.value);
  vn::hash::clear(map);
}

// Everything a database owns beyond its containers, then the database.
void free_database(DBData* db) {
  for (DBItem& item : db->items) db_free_item(item);
  free_owned_arrays(g.allocator, db->references);
  free_owned_arrays(g.allocator, db->referenced_by);
  free_owned_arrays(g.allocator, db->dependencies);
  free_owned_arrays(g.allocator, db->dependents);
  free_owned_arrays(g.allocator, db->tag_assets);
  free_owned_arrays(g.allocator, db->tag_descendants);
  for (DBBrokenRef& b : db->broken) free(b.text);
  VN_DELETE(g.allocator, db);
}

// A heap copy of `length` bytes and a NUL.
char* copy_text(const char* text, i32 length) {
  char* out = (char*)malloc((size_t)length + 1);
  memcpy(out, text, (size_t)length);
  out[length] = 0;
  return out;
}

// The extension of a text: the bytes after the last '.' of its last segment; -1 for none.
i32 extension_at(const char* text, i32 length) {
  for (i32 i = length - 1; i >= 0; --i) {
    if (text[i] == '/' || text[i] == '\\') return -1;
    if (text[i] == '.') return i + 1;
  }
  return -1;
}

ID32 key_of(const char* text, i32 length) {
  return strings::initialized() ? strings::add(text, (u32)length) : core::hash_32(text, (u64)length);
}

const DBRoot* find_root(u32 handle, const char* prefix) {
  DBData* db = db::data(handle);
  if (!db || !prefix) return nullptr;
  for (const DBRoot& root : db->roots)
    if (strcmp(root.prefix, prefix) == 0) return &root;
  return nullptr;
}

}  // namespace

char kEmptyText[1] = {0};

void db_free_item(DBItem& item) {
  free(item.path);
  free(item.id);
  free(item.asset);
  free(item.subtype);
  if (item.ext != kEmptyText) free(item.ext);
  item = DBItem{};
}

namespace detail {

const char* db_intern(const char* text, u64 length) { return intern(text, length); }
char* db_root_folder(const DBRoot& root) { return folder_text(root); }
char* db_copy_text(const char* text, i32 length) { return copy_text(text, length); }
ID32 db_key(const char* text, i32 length) { return key_of(text, length); }

DBData* db_live(u32 handle, const char* what) {
  DBData* d = db::data(handle);
  if (!d) spdlog::error("vorn / assets / db / {} refused: database handle {} is not live\n", what, handle);
  return d;
}

const char* db_text_of(ID32 key) {
  const char* t = strings::initialized() ? strings::find_text(key) : nullptr;
  return t ? t : "<unknown>";
}

void db_pool_init(vn::Allocator* allocator) {
  std::lock_guard<std::mutex> lock(g_pool_lock);
  if (g.databases) return;
  g.allocator = allocator;
  g.databases = VN_NEW(g.allocator, parray<DBData*>, g.allocator);
  g.default_db = 0;
}

// Databases still open are destroyed with the pool, so nothing outlives the allocator.
void db_pool_shutdown() {
  std::lock_guard<std::mutex> lock(g_pool_lock);
  if (!g.databases) return;
  for (DBData* db : *g.databases)
    if (db) free_database(db);
  VN_DELETE(g.allocator, g.databases);
  g.databases = nullptr;
  g.default_db = 0;
  g.allocator = nullptr;
}

}  // namespace detail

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
  free_database(db);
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
  DBData* db = detail::db_live(handle, "define root");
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
  // The times folder exists from the start, even before the root folder does (made once the
  // root counts among the bounds); a failure is logged and the root is still defined.
  size_t path_length = strlen(path);
  char* times = (char*)malloc(path_length + sizeof(kTimesFolder) + sizeof(kTimesFile));
  memcpy(times, path, path_length);
  memcpy(times + path_length, kTimesFolder, sizeof(kTimesFolder));
  const std::string folder = times;
  memcpy(times + path_length + sizeof(kTimesFolder) - 1, kTimesFile, sizeof(kTimesFile));
  root.times_path = intern(times);
  free(times);
  vn::array::push(db->roots, root);
  if (!db::make_own_directory(folder.c_str(), "assets / db"))
    spdlog::error("vorn / assets / failed to create the times folder `{}`\n", folder);
  db_load_times(*db, root.times_path, root.index);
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

void id_parts(DBItem& item, bool is_folder) {
  const char* text = item.asset ? item.asset : "";
  i32 length = item.asset ? item.asset_len : 0;
  i32 ext_at = is_folder ? -1 : extension_at(text, length);
  i32 ext_len = ext_at < 0 ? 0 : length - ext_at;
  i32 stem_len = ext_len ? length - ext_len - 1 : length;
  i32 sub_at = extension_at(text, stem_len);
  i32 sub_len = sub_at < 0 ? 0 : stem_len - sub_at;

  item.ext = ext_len ? copy_text(text + ext_at, ext_len) : kEmptyText;
  item.ext_len = ext_len;
  item.ext_key = key_of(item.ext, ext_len);
  item.subtype = copy_text(text + (sub_at < 0 ? stem_len : sub_at), sub_len);
  item.subtype_len = sub_len;
  item.subtype_key = key_of(item.subtype, sub_len);

  i32 id_len = stem_len;
  static const ID32 kVn = core::id32("vn");
  if (!is_folder && item.ext_key == kVn && sub_len > 0) {
    id_len = length - ext_len - sub_len - 2;
    if (id_len < 1) id_len = 0;
  }
  item.id = copy_text(text, id_len);
  item.id_len = id_len;
  item.id_key = key_of(item.id, id_len);
}

}  // namespace db
}  // namespace vorn::assets
