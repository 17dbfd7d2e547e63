#pragma once

// Asset databases: a pool of databases addressed by 32-bit handles, the default database, the
// database mode and the roots (folder, subfolder, prefix) with their lookup by prefix. The
// script host resolves "<module>: path" module names through the roots of the default
// database. Main thread only, except creating, destroying and collecting, which take the pool
// lock.

#include "core/runtime/core/vn/allocator.h"
#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/types.h"

namespace vorn::assets {

// One root of a database: the folder, the subfolder whose content is the root's content
// ("" for none), the prefix of its asset texts ("" for none, "<module>: " for a module) and
// its compile-times file ("<path>/.vorn/.vorn.assets.times.vn"). Texts are interned.
struct DBRoot {
  i32 index = 0;
  i32 indexed = 0;
  const char* path = nullptr;
  const char* subpath = nullptr;
  const char* prefix = nullptr;
  const char* times_path = nullptr;
};

struct DBData {
  u32 handle = 0;
  // 1 keeps commits from writing the memory and times files; other values behave as 0.
  i32 mode = 0;
  // In definition order: a root's position is its index. Roots are never removed.
  vn::Array<DBRoot> roots;

  explicit DBData(vn::Allocator* a) : roots(a) {}
};

// Module start-up and shutdown: the allocator "assets" and the database pool. Shutdown
// destroys every database left and clears the default.
void init();
void shutdown();
bool initialized();
vn::Allocator* alloc();

namespace db {

// A new empty database (mode 0); the first one created while there is no default becomes
// the default. 0 when the module is not started.
u32 init();
// False when the handle is not live.
bool destroy(u32 handle);
// The database of a live handle; null for 0, a stale handle or before start-up.
DBData* data(u32 handle);
// Every live database, in pool order (the array is cleared first).
void collect(vn::Array<DBData*>& out);

// The default database handle (0 when none); set_default does not check the handle.
u32 get_default();
void set_default(u32 handle);
void set_mode(u32 handle, i32 mode);

// Interns the texts, creates "<path>/.vorn" (with its parents) and appends the root; the
// new root's index, or -1 when the handle is not live or a text is null.
i32 define_root(u32 handle, const char* path, const char* subpath, const char* prefix);
// The first root whose prefix equals the text byte for byte: its index (-1 when none) or
// its interned folder text, path and "/" subpath when the subpath is not empty (null when
// none or when the handle is not live).
i32 root_index(u32 handle, const char* prefix);
const char* root_path(u32 handle, const char* prefix);

}  // namespace db
}  // namespace vorn::assets
